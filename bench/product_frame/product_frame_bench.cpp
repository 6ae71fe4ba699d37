// The product's whole frame on the real headless device: the built room
// loaded with a settings tier ("low": shaders and heat haze off; "shaders":
// shaders on, haze off; "top": both on) at 1280 x 720 and 1920 x 1080, on
// the fixed-step clock (25 frames a second) from the seed 1, so every run
// draws the same frames.
//
// Each benchmark loads the room, draws kSettleFrames frames (the first ones
// also build the shaders), then times kFrames frames drawn and presented as
// the renderer does, one frame in flight at most, uncapped. It reports per
// frame:
//   proc_ms   CPU time of the whole process (the rasteriser's threads too),
//   main_ms   CPU time of the main thread (building the frame),
//   fps       frames a second, wall clock;
// and peak_MB, the process's peak resident memory during the benchmark.
//
// The frame after the settling frames is the frames' reference moment: it is
// compared, reduced to 320 x 180, with the reference picture of the tier
// (tests/app/renderer/frames/reference/<tier>.png, made from 1280 x 720):
//   ref_off_pct  share of pixels with a channel off by more than the frame
//                test's threshold (the test allows kMaxFractionOff there),
//   ref_max      the largest channel difference.
// With BQ_BENCH_FRAMES_DIR set, that frame is also written there as
// <tier>_<width>x<height>.png.
//
// BQ_BENCH_FRAMES sets the number of timed frames (60 unless set), for a
// profiler's longer look at the same frames.
//
// Run it on an idle set of cores, e.g. taskset -c 2-7; the process CPU per
// frame depends least on other load.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "product_frame_harness.h"

namespace {

using productframe::HeadlessRoom;
using productframe::Tier;

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The peak resident size starts again from the current one (where the
// kernel allows it).
void ResetPeakMemory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

double PeakMemoryMegabytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

// The fence of a frame: waited for when the next one has been presented.
class FrameFences {
 public:
  explicit FrameFences(IDirect3DDevice9* device) {
    for (IDirect3DQuery9*& q : queries_) device->CreateQuery(D3DQUERYTYPE_EVENT, &q);
  }
  ~FrameFences() {
    for (IDirect3DQuery9* q : queries_)
      if (q) q->Release();
  }
  void FramePresented() {
    Wait(queries_[(count_ + 1) % 2]);
    if (IDirect3DQuery9* q = queries_[count_ % 2]) q->Issue(D3DISSUE_END);
    ++count_;
  }

 private:
  void Wait(IDirect3DQuery9* q) {
    if (!q || count_ == 0) return;
    BOOL done = FALSE;
    while (q->GetData(&done, sizeof done, D3DGETDATA_FLUSH) == S_FALSE) {
    }
  }
  IDirect3DQuery9* queries_[2] = {};
  unsigned count_ = 0;
};

void CheckFrame(benchmark::State& state, const HeadlessRoom& room, const Tier& tier) {
  const productframe::Image frame = productframe::ToImage(room.Read());
  if (const char* dir = std::getenv("BQ_BENCH_FRAMES_DIR"); dir && *dir) {
    const std::string path = std::string(dir) + "/" + tier.name + "_" + std::to_string(room.width()) + "x" +
                             std::to_string(room.height()) + ".png";
    std::string error;
    if (!productframe::WritePng(path, frame, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  }
  productframe::Image reference;
  if (!productframe::ReadPng(productframe::ReferencePath(BQ_REFERENCE_FRAMES, tier), &reference)) return;
  const int factor = static_cast<int>(room.width()) / reference.width;
  const productframe::Difference d =
      productframe::Compare(productframe::Downscale(frame, factor), reference, productframe::kThreshold);
  state.counters["ref_off_pct"] = d.fractionOff * 100.0;
  state.counters["ref_max"] = d.largest;
}

void ProductFrame(benchmark::State& state, UINT width, UINT height, Tier tier) {
  ResetPeakMemory();
  HeadlessRoom room(width, height);
  if (!room.ok()) {
    state.SkipWithError("no headless device");
    return;
  }
  productframe::FrameApp* app = room.Load(tier);
  if (!app) {
    state.SkipWithError("the room did not load");
    return;
  }
  IDirect3DDevice9* device = room.device();
  for (int i = 0; i < productframe::kSettleFrames; ++i) {
    app->DrawFrame();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  room.Finish();
  CheckFrame(state, room, tier);

  FrameFences fences(device);
  const double wall = Seconds(CLOCK_MONOTONIC), process = Seconds(CLOCK_PROCESS_CPUTIME_ID),
               main = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    app->DrawFrame();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    fences.FramePresented();
  }
  room.Finish();
  const double frames = static_cast<double>(state.iterations());
  const double wallSeconds = Seconds(CLOCK_MONOTONIC) - wall;
  state.counters["proc_ms"] = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - process) * 1000.0 / frames;
  state.counters["main_ms"] = (Seconds(CLOCK_THREAD_CPUTIME_ID) - main) * 1000.0 / frames;
  state.counters["fps"] = wallSeconds > 0.0 ? frames / wallSeconds : 0.0;
  state.counters["peak_MB"] = PeakMemoryMegabytes();
}

// BQ_BENCH_FRAMES sets another number of timed frames (for profiling).
int TimedFrames() {
  const char* text = std::getenv("BQ_BENCH_FRAMES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 60;
}

const bool g_registered = [] {
  const struct {
    UINT width, height;
  } sizes[] = {{1280, 720}, {1920, 1080}};
  for (const auto& size : sizes)
    for (const Tier& tier : productframe::kTiers) {
      const std::string name = std::string("ProductFrame/") + tier.name + "/" + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
      benchmark::RegisterBenchmark(name.c_str(), ProductFrame, size.width, size.height, tier)
          ->Iterations(TimedFrames())
          ->UseRealTime()
          ->MeasureProcessCPUTime()
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
