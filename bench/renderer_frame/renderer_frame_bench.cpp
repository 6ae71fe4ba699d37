// The real renderer program ("Brasmore Quellin 3D Screensaver.exe /s") full
// screen at its frame cap, per settings tier ("low", "shaders", "top", as in
// bench/product_frame) and screen size (1280 x 720, 1920 x 1080), on a test
// display: Xvfb of that size with openbox on it, started by this program
// (headless, with a virtual monitor of that size, where Xvfb or openbox is
// not installed or BQ_BENCH_HEADLESS is set). Sound and music are off, as in
// the frame benchmark, and the textures at their full size.
//
// Each tier and size runs twice: at the frame cap ("capped") and without it
// ("uncapped": the renderer's CustomFPSLimit setting at 1000 frames a second,
// the regime of every machine that cannot reach the cap).
//
// Each benchmark starts the renderer, waits until the room has faded in,
// lets it settle, and then watches it for kMeasure seconds. It reports:
//   proc_ms      CPU time of the renderer's process per frame shown,
//   main_ms      CPU time of its main thread (building the frame) per frame,
//   rast_ms      CPU time of the software rasteriser's threads per frame,
//   present_ms   CPU time of the presenting thread (the layer's thread that
//                puts a software rasteriser's frames into the window) per
//                frame,
//   fps          frames shown a second (on the display: frames that reached
//                the screen, counted by the X server's damage reports;
//                headless: the renderer's own average over its run),
//   cores        CPU time of the process over wall time,
//   rast_threads the software rasteriser's threads in the process (0 with
//                a hardware driver).
// Beside them, the frame benchmark (bench_product_frame, a separate process,
// same tier and size, same environment, its virtual monitor of the screen's
// size) for the same picture:
//   bench_ms     its proc_ms, bench_main_ms its main_ms, bench_fps its
//                uncapped frames a second,
//   ratio        proc_ms / bench_ms.
//
// BQ_BENCH_FPS_LIMIT sets another frame cap for the capped runs (the
// renderer's CustomFPSLimit setting) for a machine that cannot hold the
// screen's.
// BQ_BENCH_RENDERER and BQ_BENCH_FRAME_PROGRAM name other builds of the two
// programs (to compare two builds in alternating runs).
//
// Run it on an idle set of cores, e.g. taskset -c 2-7 (the renderer, the X
// server and the frame benchmark inherit them). BQ_BENCH_SECONDS sets the
// measuring time (10 unless set). LP_NUM_THREADS, when set, reaches both
// programs; otherwise the frame benchmark draws with as many software
// rasteriser threads as the renderer chose for the tier (its log says).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <windows.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#undef None
#undef Bool
#undef Status

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr auto kLoadLimit = std::chrono::seconds(180);
constexpr auto kSettle = std::chrono::seconds(3);

double MeasureSeconds() {
  const char* text = std::getenv("BQ_BENCH_SECONDS");
  const double s = text ? std::atof(text) : 0.0;
  return s > 0.0 ? s : 10.0;
}

struct Tier {
  const char* name;
  int shaders;
  int haze;
};
constexpr Tier kTiers[] = {{"low", 0, 0}, {"shaders", 1, 0}, {"top", 1, 1}};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FindProgram(const std::string& name) {
  std::stringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts a program quietly (its standard output into `output` when given);
// it ends with this one. -1 when it did not start.
pid_t Spawn(const std::string& program, std::vector<std::string> args, int keepFd = -1, const char* output = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int quiet = open("/dev/null", O_WRONLY);
    const int out = output ? open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600) : quiet;
    if (out >= 0) dup2(out, 1);
    if (quiet >= 0) dup2(quiet, 2);
    for (int f = 3; f < 256; ++f)
      if (f != keepFd) close(f);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  return pid;
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// The folders of this program's runs: settings, logs, runtime files.
const fs::path& Root() {
  // Never destroyed: the clean-up at exit runs after the statics' ends.
  static const fs::path& root = *new fs::path([] {
    const fs::path r = fs::temp_directory_path() / ("bq_bench_renderer_" + std::to_string(getpid()));
    fs::create_directories(r / "run");
    fs::permissions(r / "run", fs::perms::owner_all);
    setenv("BQ_REGISTRY_DIR", (r / "registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (r / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (r / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (r / "cache").c_str(), 1);
    unsetenv("XSCREENSAVER_WINDOW");
    unsetenv("WAYLAND_DISPLAY");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Root(), ec);
    });
    return r;
  }());
  return root;
}

// The test display of one screen size: Xvfb and openbox, or nothing
// (headless).
class TestDisplay {
 public:
  TestDisplay(UINT width, UINT height) {
    Root();
    const std::string xvfb = FindProgram("Xvfb"), openbox = FindProgram("openbox");
    const char* headless = std::getenv("BQ_BENCH_HEADLESS");
    if (xvfb.empty() || openbox.empty() || (headless && *headless)) {
      StartHeadless(width, height);
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    m_server = Spawn(xvfb, {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                            "-noreset"},
                     fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') return;
    const std::string name = ":" + number.substr(0, number.size() - 1);
    m_x = XOpenDisplay(name.c_str());
    if (!m_x) return;
    setenv("DISPLAY", name.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("BQ_VIRTUAL_MONITORS");
    setenv("GDK_BACKEND", "x11", 1);
    m_openbox = Spawn(openbox, {"openbox", "--sm-disable"});
    // openbox manages the screen once it names its check window.
    const Atom check = XInternAtom(m_x, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 1000; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, rest = 0;
      unsigned char* data = nullptr;
      const bool named = XGetWindowProperty(m_x, DefaultRootWindow(m_x), check, 0, 1, False, AnyPropertyType, &type,
                                            &format, &count, &rest, &data) == Success &&
                         count == 1;
      if (data) XFree(data);
      if (named) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int error = 0;
    if (!XDamageQueryExtension(m_x, &m_damageEvent, &error)) m_damageEvent = -1;
  }
  ~TestDisplay() {
    Stop(m_openbox);
    if (m_x) XCloseDisplay(m_x);
    Stop(m_server);
  }
  bool headless() const { return m_headless; }
  bool ok() const { return m_headless || (m_x && m_damageEvent >= 0); }

  // Frames that reach the screen during `seconds`: the X server reports
  // damage to the screen; the reports of one frame come within a few
  // milliseconds of each other, frames at least a frame time apart.
  long CountFrames(double seconds) {
    Damage damage = XDamageCreate(m_x, DefaultRootWindow(m_x), XDamageReportNonEmpty);
    XSync(m_x, False);
    long frames = 0;
    auto last = std::chrono::steady_clock::time_point{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const int fd = ConnectionNumber(m_x);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(m_x)) {
        XEvent event;
        XNextEvent(m_x, &event);
        if (event.type != m_damageEvent + XDamageNotify) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now - last > std::chrono::milliseconds(4)) ++frames;
        last = now;
        XDamageSubtract(m_x, damage, 0, 0);
      }
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 5);
    }
    XDamageDestroy(m_x, damage);
    XSync(m_x, False);
    return frames;
  }

 private:
  void StartHeadless(UINT width, UINT height) {
    m_headless = true;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    const std::string monitor = std::to_string(width) + "x" + std::to_string(height) + "@60";
    setenv("BQ_VIRTUAL_MONITORS", monitor.c_str(), 1);
  }

  bool m_headless = false;
  pid_t m_server = -1, m_openbox = -1;
  ::Display* m_x = nullptr;
  int m_damageEvent = -1;
};

void SetSetting(HKEY key, const char* name, int value) {
  const std::string text = "2: " + std::to_string(value);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
}

// The frame cap of the uncapped runs: above any rate the renderer reaches.
constexpr char kUncappedLimit[] = "1000";

bool StoreSettings(const Tier& tier, bool uncapped) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline\\Brasmore Quellin 3D Screensaver", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  SetSetting(key, "EnableShaders", tier.shaders);
  SetSetting(key, "EnableAirRefraction", tier.haze);
  SetSetting(key, "HighQualityTextures", 1);
  SetSetting(key, "UseDesktopRes", 1);
  SetSetting(key, "DisableSound", 1);
  SetSetting(key, "DisableMusic", 1);
  RegCloseKey(key);
  // Another cap than the screen's (a busy machine's runs at a cap it holds),
  // or none.
  const char* cap = uncapped ? kUncappedLimit : std::getenv("BQ_BENCH_FPS_LIMIT");
  if (cap && *cap) {
    HKEY maker = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &maker,
                        nullptr) != ERROR_SUCCESS)
      return false;
    RegSetValueExA(maker, "CustomFPSLimit", 0, REG_SZ, reinterpret_cast<const BYTE*>(cap),
                   static_cast<DWORD>(std::strlen(cap) + 1));
    RegCloseKey(maker);
  }
  return true;
}

// CPU time of a process (or, with `task`, of one of its threads).
double ProcessSeconds(pid_t pid, pid_t task = 0) {
  const std::string text = ReadWhole("/proc/" + std::to_string(pid) +
                                     (task ? "/task/" + std::to_string(task) : std::string()) + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's threads of one kind: the software rasteriser's, the
// presenting thread.
struct ThreadKinds {
  int rasterisers = 0;
  double rasteriserSeconds = 0.0, presentingSeconds = 0.0;
};

ThreadKinds ThreadsOfKind(pid_t pid) {
  ThreadKinds kinds;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    const std::string name = ReadWhole(task.path() / "comm");
    const pid_t id = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
    if (name.rfind("llvmpipe", 0) == 0) {
      ++kinds.rasterisers;
      kinds.rasteriserSeconds += ProcessSeconds(pid, id);
    } else if (name.rfind("bq-present", 0) == 0) {
      kinds.presentingSeconds += ProcessSeconds(pid, id);
    }
  }
  return kinds;
}

std::string Program(const char* variable, const char* built) {
  const char* other = std::getenv(variable);
  return other && *other ? other : built;
}

fs::path LogPath() { return Root() / "state" / "torvelline" / "Brasmore Quellin.log"; }

// The frame benchmark's figures for the same tier and size, from its own
// process.
struct BenchFigures {
  double procMs = 0.0, mainMs = 0.0, fps = 0.0;
};
// The software rasteriser's thread count the renderer chose (its log's
// line), or "" (a hardware driver, or the user's LP_NUM_THREADS).
std::string ChosenRasteriserThreads(const std::string& log) {
  const std::string line = "a software rasteriser draws with ";
  const size_t at = log.rfind(line);
  if (at == std::string::npos) return "";
  const size_t start = at + line.size(), end = log.find(' ', start);
  return end == std::string::npos ? "" : log.substr(start, end - start);
}

// `threads`: the renderer's choice, given to the frame benchmark (whose
// settings are not the tier's when its layer chooses) so that both draw
// with the same count.
BenchFigures RunFrameBenchmark(const Tier& tier, UINT width, UINT height, const std::string& threads) {
  const fs::path out = Root() / "product_frame.json";
  const std::string filter = std::string("--benchmark_filter=^ProductFrame/") + tier.name + "/" +
                             std::to_string(width) + "x" + std::to_string(height) + "/";
  const std::string program = Program("BQ_BENCH_FRAME_PROGRAM", BQ_PRODUCT_FRAME_BENCH);
  // Headless, its monitor is the screen's size: the layer sizes the
  // software rasteriser for it as for the renderer on that screen.
  const char* monitors = std::getenv("BQ_VIRTUAL_MONITORS");
  const std::string saved = monitors ? monitors : "";
  const std::string monitor = std::to_string(width) + "x" + std::to_string(height) + "@60";
  setenv("BQ_VIRTUAL_MONITORS", monitor.c_str(), 1);
  if (!threads.empty()) setenv("LP_NUM_THREADS", threads.c_str(), 1);
  const pid_t pid = Spawn(program, {program, filter, "--benchmark_format=json"}, -1, out.c_str());
  if (!threads.empty()) unsetenv("LP_NUM_THREADS");
  if (monitors)
    setenv("BQ_VIRTUAL_MONITORS", saved.c_str(), 1);
  else
    unsetenv("BQ_VIRTUAL_MONITORS");
  if (pid < 0) return {};
  waitpid(pid, nullptr, 0);
  BenchFigures figures;
  try {
    const nlohmann::json report = nlohmann::json::parse(ReadWhole(out));
    for (const auto& b : report.at("benchmarks")) {
      figures.procMs = b.value("proc_ms", 0.0);
      figures.mainMs = b.value("main_ms", 0.0);
      figures.fps = b.value("fps", 0.0);
    }
  } catch (const std::exception&) {
  }
  return figures;
}

void RendererFrame(benchmark::State& state, UINT width, UINT height, Tier tier, bool uncapped) {
  TestDisplay display(width, height);
  if (!display.ok()) {
    state.SkipWithError("the test display did not start");
    return;
  }
  std::error_code ec;
  fs::remove_all(Root() / "state", ec);
  fs::remove_all(Root() / "registry", ec);
  if (!StoreSettings(tier, uncapped)) {
    state.SkipWithError("the settings could not be stored");
    return;
  }
  const std::string renderer = Program("BQ_BENCH_RENDERER", BQ_RENDERER_PATH);
  pid_t pid = Spawn(renderer, {renderer, "/s"});
  if (pid < 0) {
    state.SkipWithError("the renderer did not start");
    return;
  }
  // The room has loaded and faded in.
  const auto loadEnd = std::chrono::steady_clock::now() + kLoadLimit;
  bool loaded = false;
  while (!loaded && std::chrono::steady_clock::now() < loadEnd && waitpid(pid, nullptr, WNOHANG) == 0) {
    loaded = ReadWhole(LogPath()).find("Deleting splash screen") != std::string::npos;
    if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!loaded) {
    Stop(pid);
    state.SkipWithError("the room did not load");
    return;
  }
  std::this_thread::sleep_for(kSettle);
  const double seconds = MeasureSeconds();
  double cpu = 0.0, mainCpu = 0.0, wall = 0.0;
  long frames = 0;
  int threads = 0;
  ThreadKinds kindsBefore, kindsAfter;
  for (auto _ : state) {
    kindsBefore = ThreadsOfKind(pid);
    const double before = ProcessSeconds(pid), mainBefore = ProcessSeconds(pid, pid);
    const auto start = std::chrono::steady_clock::now();
    if (display.headless()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    } else {
      frames = display.CountFrames(seconds);
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = ProcessSeconds(pid) - before;
    mainCpu = ProcessSeconds(pid, pid) - mainBefore;
    kindsAfter = ThreadsOfKind(pid);
    threads = kindsAfter.rasterisers;
    state.SetIterationTime(wall);
  }
  Stop(pid);
  const char* userThreads = std::getenv("LP_NUM_THREADS");
  const std::string chosen =
      userThreads && *userThreads ? std::string() : ChosenRasteriserThreads(ReadWhole(LogPath()));
  double fps = wall > 0.0 ? static_cast<double>(frames) / wall : 0.0;
  if (display.headless()) {
    // The renderer's own average, written as it ends.
    const std::string log = ReadWhole(LogPath());
    const size_t at = log.rfind("Average FPS: ");
    fps = at == std::string::npos ? 0.0 : std::atof(log.c_str() + at + 13);
  }
  state.counters["proc_ms"] = fps > 0.0 ? cpu * 1000.0 / (fps * wall) : 0.0;
  state.counters["main_ms"] = fps > 0.0 ? mainCpu * 1000.0 / (fps * wall) : 0.0;
  const double perFrame = fps > 0.0 ? 1000.0 / (fps * wall) : 0.0;
  state.counters["rast_ms"] = (kindsAfter.rasteriserSeconds - kindsBefore.rasteriserSeconds) * perFrame;
  state.counters["present_ms"] = (kindsAfter.presentingSeconds - kindsBefore.presentingSeconds) * perFrame;
  state.counters["fps"] = fps;
  state.counters["cores"] = wall > 0.0 ? cpu / wall : 0.0;
  state.counters["rast_threads"] = threads;
  const BenchFigures bench = RunFrameBenchmark(tier, width, height, chosen);
  state.counters["bench_ms"] = bench.procMs;
  state.counters["bench_main_ms"] = bench.mainMs;
  state.counters["bench_fps"] = bench.fps;
  state.counters["ratio"] = bench.procMs > 0.0 ? state.counters["proc_ms"] / bench.procMs : 0.0;
  if (display.headless()) state.SetLabel("headless");
}

const bool g_registered = [] {
  const struct {
    UINT width, height;
  } sizes[] = {{1280, 720}, {1920, 1080}};
  for (const auto& size : sizes)
    for (const Tier& tier : kTiers)
      for (const bool uncapped : {false, true}) {
        const std::string name = std::string("RendererFrame/") + tier.name + "/" + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + (uncapped ? "/uncapped" : "/capped");
        benchmark::RegisterBenchmark(name.c_str(), RendererFrame, size.width, size.height, tier, uncapped)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
      }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
