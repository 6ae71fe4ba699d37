// DirectShow playback of generated music files through the loopback device:
// formats, completion, rewinding, stopping a waiting thread, volume, files
// that cannot be decoded.
#include <dshow.h>
#include <dsound.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace {

// Rate of the loopback device the tests render on. RenderUntilComplete steps by 441 frames, which
// at this rate is 10 ms, and dividing a frame count by it gives seconds.
constexpr int kRate = 44100;

// Creates a uniquely named directory from the pattern, where mkdtemp fills in the six X characters
// in place. The destructor removes the directory and everything in it when the owning fixture is
// destroyed.
struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/bq_dshow_XXXXXX";
    path = mkdtemp(pattern);
  }
  // The path is quoted for the shell so that it reaches rm as one argument.
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

// A tone (or a ramp, whose samples tell their frame) written with libsndfile.
struct TrackSpec {
  const char* name;
  int format;
  int channels;
  int rate;
  double seconds;
  bool lossy = false;  // loudness compared with the file's own decoding
};

// Frame 0 gives 1, frame 999 gives 29971 and frame 1000 starts over at 1. The values therefore
// stay inside the 16-bit range and are never zero, so a sample of silence cannot pass for the
// ramp.
int16_t RampValue(size_t frame) { return int16_t((frame % 1000) * 30 + 1); }

// Writes interleaved 16-bit samples with the same value in every channel: the ramp when asked,
// otherwise a 440 Hz sine of amplitude 12000. Returns false if libsndfile cannot create the file
// or writes fewer frames than asked.
bool WriteTrack(const std::string& path, const TrackSpec& spec, bool ramp = false) {
  SF_INFO info{};
  info.samplerate = spec.rate;
  info.channels = spec.channels;
  info.format = spec.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // The count is truncated, so 0.5 s at 11025 Hz gives 5512 frames and the track may be a fraction
  // of a frame shorter than spec.seconds.
  const size_t frames = size_t(spec.seconds * spec.rate);
  std::vector<short> data(frames * spec.channels);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < spec.channels; ++c) {
      data[i * spec.channels + c] =
          ramp ? RampValue(i) : short(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / spec.rate)));
    }
  }
  bool ok = sf_writef_short(f, data.data(), sf_count_t(frames)) == sf_count_t(frames);
  sf_close(f);
  return ok;
}

// Each byte becomes one wide character of the same value, which carries ASCII names through
// unchanged.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Loudness of the first channel as libsndfile decodes the file itself (for
// lossy codecs, whose output differs a little from what was encoded).
double ReferenceRms(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1.0;
  // sf_readf_float gives samples scaled to about ±1, the same scale as the loopback output, so the
  // result compares directly with Rms of what was played.
  std::vector<float> data(size_t(info.frames) * info.channels);
  const sf_count_t n = sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  double sum = 0;
  // Only channel 0 of each frame counts, matching Rms(out, 0) on the played output.
  for (sf_count_t i = 0; i < n; ++i) sum += double(data[size_t(i) * info.channels]) * data[size_t(i) * info.channels];
  // A result of -1 for an unreadable or empty file can never lie within 0.02 of a measured RMS, so
  // the comparison fails rather than passes.
  return n > 0 ? std::sqrt(sum / double(n)) : -1.0;
}

// Runs a GStreamer pipeline description to its end (writing a test file);
// false when an element is not installed or the pipeline fails.
bool RunPipeline(const std::string& description) {
  // Fails when GStreamer cannot initialise. Calling it again after a successful initialisation is
  // allowed, which is why each helper calls it.
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // gst_parse_launch can hand back a pipeline together with an error, so both are released before
  // failure is reported.
  if (error) {
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Blocks for at most 30 seconds. A timeout yields no message and counts as a failure, just like
  // an error message.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  // The pipeline goes to the NULL state before its last reference is dropped. This lets the
  // elements shut down, so filesink has closed the file before the test reads it.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

bool HaveElements(std::initializer_list<const char*> names) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  for (const char* name : names) {
    // A missing factory ends the check at once. Factories that are found are released, since the
    // lookup returns a new reference.
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
  }
  return true;
}

// A 440 Hz tone at the level of the generated tracks (12000 of 32768), as
// GStreamer's test source makes it.
std::string ToneSource(double seconds, int rate) {
  // The source makes 20 buffers per second of rate/20 samples each, so num-buffers sets the
  // length. For example, 0.5 s at 44100 Hz is 10 buffers of 2205 samples, 22050 samples in all.
  // The volume 12000/32768 ≈ 0.366 matches the amplitude WriteTrack uses.
  const int perBuffer = rate / 20;
  return "audiotestsrc wave=sine freq=440 volume=" + std::to_string(12000.0 / 32768.0) +
         " samplesperbuffer=" + std::to_string(perBuffer) + " num-buffers=" +
         std::to_string(int(std::lround(seconds * 20))) + " ! audio/x-raw,format=S16LE,channels=2,rate=" +
         std::to_string(rate);
}

// Gain changes fade in over a short while; measure after it.
std::vector<float> Measure(size_t frames) {
  platform::dsound::RenderLoopback(2048);
  return platform::dsound::RenderLoopback(frames);
}

double Rms(const std::vector<float>& out, int channel) {
  double sum = 0;
  // Steps two floats at a time from the channel index through interleaved stereo and divides by
  // the frame count. A sine of amplitude A gives A/√2, about 0.259 for the 12000 tone.
  for (size_t i = channel; i < out.size(); i += 2) sum += double(out[i]) * out[i];
  return out.empty() ? 0.0 : std::sqrt(sum / double(out.size() / 2));
}

class DirectShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback device is chosen first, before the graph that plays through it exists. All four
    // control interfaces come from the one graph. If an assertion stops SetUp early, the pointers
    // not yet filled stay null and TearDown skips them.
    ASSERT_TRUE(platform::dsound::UseLoopbackDevice(kRate));
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&m_graph)),
              S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)), S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_event)), S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_position)), S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_audio)), S_OK);
  }
  void TearDown() override {
    // Interfaces are released in reverse order of acquisition, the graph last. COM is
    // uninitialised only after every interface is gone.
    for (IUnknown* p : std::initializer_list<IUnknown*>{m_audio, m_position, m_event, m_control, m_graph}) {
      if (p) p->Release();
    }
    CoUninitialize();
    // Every DirectShow object is released by this point, so an output still open means something
    // from the test kept the loopback in use.
    EXPECT_FALSE(platform::dsound::IsLoopbackOpen());
    platform::dsound::UseDefaultDevice();
  }

  std::string Make(const TrackSpec& spec, bool ramp = false) {
    // The file goes into this test's temporary directory. A failed write is recorded with EXPECT
    // rather than ASSERT, so the path is still returned and the following RenderFile fails on it.
    // sf_strerror(nullptr) reports the last sf_open error.
    std::string path = m_dir.path + "/" + spec.name;
    EXPECT_TRUE(WriteTrack(path, spec, ramp)) << path << ": " << sf_strerror(nullptr);
    return path;
  }

  // Renders until the graph reports completion; returns the frames rendered
  // (0 when it never completes within the limit).
  size_t RenderUntilComplete(double limitSeconds, std::vector<float>* all = nullptr) {
    // Polls WaitForCompletion with a zero timeout, where E_ABORT means not yet finished, and
    // renders 441 frames (10 ms) between polls. The count returned is a multiple of 441 and may
    // pass the track's end by up to one step. A limit of 1.0 s allows 100 steps, and an event
    // other than EC_COMPLETE also gives 0.
    size_t rendered = 0;
    while (rendered < size_t(limitSeconds * kRate)) {
      long code = 0;
      HRESULT hr = m_event->WaitForCompletion(0, &code);
      if (hr == S_OK) return code == EC_COMPLETE ? rendered : 0;
      EXPECT_EQ(hr, E_ABORT);
      auto out = platform::dsound::RenderLoopback(441);
      // Output frames are kept only when the caller asks, for loudness checks over the whole
      // track.
      if (all) all->insert(all->end(), out.begin(), out.end());
      rendered += 441;
    }
    return 0;
  }

  // Each test gets a fresh directory, removed when the fixture is destroyed after TearDown.
  TempDir m_dir;
  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEventEx* m_event = nullptr;
  IMediaPosition* m_position = nullptr;
  IBasicAudio* m_audio = nullptr;
};

TEST_F(DirectShowTest, FormatsPlayToTheirEnd) {
  const TrackSpec specs[] = {
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.5},
      {"mono-low.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 11025, 0.5},
      {"track.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 0.4},
      {"track.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 0.6},
      {"track.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 0.5, true},
      {"mono.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000, 0.5, true},
      {"track.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 0.5, true},
      {"mono-low.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 22050, 0.5, true},
  };
  for (const TrackSpec& spec : specs) {
    SCOPED_TRACE(spec.name);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    // Each format plays in a new graph. The new graph is swapped into m_graph, its control, event
    // and position interfaces replace the old ones, and then the old graph's own pointer is
    // released. m_audio is not queried again: it stays on the first graph, and TearDown releases
    // it.
    std::swap(graph, m_graph);
    m_control->Release();
    m_event->Release();
    m_position->Release();
    m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_event));
    m_graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_position));
    graph->Release();

    ASSERT_EQ(m_graph->RenderFile(Wide(Make(spec)).c_str(), nullptr), S_OK);
    REFTIME duration = 0;
    ASSERT_EQ(m_position->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, spec.seconds, 0.01);
    ASSERT_EQ(m_control->Run(), S_OK);
    std::vector<float> out;
    size_t frames = RenderUntilComplete(spec.seconds + 1.0, &out);
    // Completion is only seen at 10 ms steps, hence the 30 ms tolerance on the played length.
    EXPECT_NEAR(double(frames) / kRate, spec.seconds, 0.03);
    const std::string path = m_dir.path + "/" + spec.name;
    // Rms divides by every rendered frame, including any after the track ended, and the
    // square-root factor rescales to the track's own length. For a 0.5 s track that completes
    // after 51 steps (22491 frames), the factor is √(22491/22050) ≈ 1.01. Lossless tracks expect
    // the sine's 12000/32768/√2 ≈ 0.259, and lossy ones whatever libsndfile decodes from the same
    // file.
    EXPECT_NEAR(Rms(out, 0) * std::sqrt(double(out.size() / 2) / (spec.seconds * kRate)),
                spec.lossy ? ReferenceRms(path) : 12000.0 / 32768.0 / std::sqrt(2.0), 0.02);
    REFTIME at = 0;
    ASSERT_EQ(m_position->get_CurrentPosition(&at), S_OK);
    // At completion the position stands exactly at the end of the track.
    EXPECT_NEAR(at, duration, 1e-6);
    OAFilterState state = -1;
    ASSERT_EQ(m_control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);  // the graph still runs after completion
  }
}

TEST_F(DirectShowTest, SamplesArriveExactlyAndRewindReplays) {
  std::string path = Make({"ramp.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, 0.25}, true);
  ASSERT_EQ(m_graph->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  // The ramp's samples name their frame. The first 2000 output frames must therefore equal the
  // file's first 2000 frames in both channels, with no delay and no resampling at 44100 Hz.
  auto out = platform::dsound::RenderLoopback(2000);
  for (size_t frame : {0, 1, 999, 1999}) {
    EXPECT_NEAR(out[2 * frame], RampValue(frame) / 32768.0f, 1e-6) << frame;
    EXPECT_NEAR(out[2 * frame + 1], RampValue(frame) / 32768.0f, 1e-6) << frame;
  }
  REFTIME at = 0;
  ASSERT_EQ(m_position->get_CurrentPosition(&at), S_OK);
  // The position follows rendered frames exactly: 2000 frames are 2000/44100 s.
  EXPECT_NEAR(at, 2000.0 / kRate, 1e-9);

  // The rest of the track first plays to completion, so the rewind below starts from the completed
  // state while the graph is still running.
  ASSERT_GT(RenderUntilComplete(1.0), 0u);
  // Back to the start while running: the file plays again and completes again.
  ASSERT_EQ(m_position->put_CurrentPosition(0), S_OK);
  out = platform::dsound::RenderLoopback(10);
  EXPECT_NEAR(out[0], RampValue(0) / 32768.0f, 1e-6);
  // After the 10 frames above, the whole 0.25 s plays again before a second completion.
  EXPECT_NEAR(double(RenderUntilComplete(1.0)) / kRate, 0.25, 0.02);

  // Stop keeps the position; Pause and Run continue from it.
  ASSERT_EQ(m_position->put_CurrentPosition(0.1), S_OK);
  ASSERT_EQ(m_control->Stop(), S_OK);
  platform::dsound::RenderLoopback(1000);
  ASSERT_EQ(m_position->get_CurrentPosition(&at), S_OK);
  EXPECT_NEAR(at, 0.1, 1e-9);
  ASSERT_EQ(m_control->Run(), S_OK);
  out = platform::dsound::RenderLoopback(10);
  EXPECT_NEAR(out[0], RampValue(4410) / 32768.0f, 1e-6);
  ASSERT_EQ(m_control->Pause(), S_OK);
  EXPECT_EQ(Rms(platform::dsound::RenderLoopback(500), 0), 0.0);
  ASSERT_EQ(m_control->Run(), S_OK);
  out = platform::dsound::RenderLoopback(10);
  EXPECT_NEAR(out[0], RampValue(4420) / 32768.0f, 1e-6);
}

TEST_F(DirectShowTest, StopEndsAWaitOnAnotherThread) {
  std::string path = Make({"long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kRate, 1.0});
  ASSERT_EQ(m_graph->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  long code = -1;
  EXPECT_EQ(m_event->WaitForCompletion(INFINITE, &code), VFW_E_WRONG_STATE);  // not running
  ASSERT_EQ(m_control->Run(), S_OK);
  HRESULT waited = S_OK;
  // The worker blocks with an INFINITE timeout. Stop must wake it with VFW_E_WRONG_STATE and leave
  // the code at 0, or the join below never returns. waited and code are read only after join,
  // which orders the worker's writes before the reads.
  std::thread worker([&] { waited = m_event->WaitForCompletion(INFINITE, &code); });
  // Rendering 10 ms of a 1 s track leaves the graph mid-track, not complete, when Stop arrives.
  platform::dsound::RenderLoopback(441);
  ASSERT_EQ(m_control->Stop(), S_OK);
  worker.join();
  EXPECT_EQ(waited, VFW_E_WRONG_STATE);
  EXPECT_EQ(code, 0);
}

TEST_F(DirectShowTest, VolumeInMillibelsAndMute) {
  // Volume is in millibels, from -10000 to 0: -2000 mB is -20 dB, an amplitude factor of
  // 10^(-2000/2000) = 0.1. The bottom of the range is exact silence rather than 10^-5, and values
  // outside the range are refused with E_INVALIDARG.
  std::string path = Make({"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, 1.0});
  ASSERT_EQ(m_graph->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  // No gain has changed yet, so this level needs no fade and is measured directly. The 0.2 bound
  // checks that the tone (RMS about 0.259) is actually playing.
  const double full = Rms(platform::dsound::RenderLoopback(4410), 0);
  ASSERT_GT(full, 0.2);
  ASSERT_EQ(m_audio->put_Volume(-2000), S_OK);
  EXPECT_NEAR(Rms(Measure(4410), 0) / full, 0.1, 1e-3);
  ASSERT_EQ(m_audio->put_Volume(-10000), S_OK);
  EXPECT_EQ(Rms(Measure(4410), 0), 0.0);
  long volume = 0;
  ASSERT_EQ(m_audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, -10000);
  EXPECT_EQ(m_audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(m_audio->put_Volume(-10001), E_INVALIDARG);
}

#if __has_include("win32/thread.h")
TEST_F(DirectShowTest, CompletionSetsTheEventHandle) {
  // The handle stays unsignalled while no event is queued. The 0.05 s track is 2205 frames, and
  // kRate/5 renders 8820, well past its end, so EC_COMPLETE is queued and the handle is signalled.
  // GetEvent takes that only event and the handle resets. A second GetEvent with no wait finds the
  // queue empty and returns E_ABORT.
  std::string path = Make({"short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kRate, 0.05});
  ASSERT_EQ(m_graph->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  OAEVENT handle = 0;
  ASSERT_EQ(m_event->GetEventHandle(&handle), S_OK);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);
  ASSERT_EQ(m_control->Run(), S_OK);
  platform::dsound::RenderLoopback(kRate / 5);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(m_event->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);
  EXPECT_EQ(m_event->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}
#endif

TEST_F(DirectShowTest, FilesThatAreNotAudioFailToRender) {
  // The extension does not decide: text named .mp3 and an empty .wav are both refused as
  // unsupported streams. A missing file and a directory both report file-not-found.
  const std::string text = m_dir.path + "/notes.mp3";
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("these are not the sounds you are looking for\n", f);
  std::fclose(f);
  const std::string empty = m_dir.path + "/empty.wav";
  // Opening with "w" creates a zero-length file, which is closed at once.
  std::fclose(std::fopen(empty.c_str(), "w"));
  EXPECT_EQ(m_graph->RenderFile(Wide(text).c_str(), nullptr), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(m_graph->RenderFile(Wide(empty).c_str(), nullptr), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(m_graph->RenderFile(Wide(m_dir.path + "/missing.wav").c_str(), nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(m_graph->RenderFile(Wide(m_dir.path).c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Windows-style separators reach the same file.
  std::string path = Make({"sub.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kRate, 0.1});
  std::string windowsStyle = path;
  // Every '/' becomes '\\', including the leading one of the absolute temporary path.
  for (char& c : windowsStyle) c = c == '/' ? '\\' : c;
  EXPECT_EQ(m_graph->RenderFile(Wide(windowsStyle).c_str(), nullptr), S_OK);
}

TEST_F(DirectShowTest, MusicAndSoundEffectsShareOneMixer) {
  std::string path = Make({"ramp.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, 0.2}, true);
  ASSERT_EQ(m_graph->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  // An effect buffer of 200 bytes (100 mono frames) loops a constant 8192 while the ramp track
  // plays. Each output frame must be exactly their sum, and because the effect is constant, the
  // two sources' start times do not matter.
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0, 200, 0, &f, DS3DALG_DEFAULT};
  IDirectSoundBuffer* effect = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &effect, nullptr), DS_OK);
  void* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(effect->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  for (DWORD i = 0; i < n / 2; ++i) static_cast<int16_t*>(p)[i] = 8192;
  ASSERT_EQ(effect->Unlock(p, n, nullptr, 0), DS_OK);
  ASSERT_EQ(effect->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  auto out = platform::dsound::RenderLoopback(3000);
  // At frame 2999 the sum is 29971 + 8192 = 38163, above 32768, so the float output is expected to
  // go past 1.0 without clamping.
  for (size_t frame : {0, 500, 2999}) {
    EXPECT_NEAR(out[2 * frame], (RampValue(frame) + 8192) / 32768.0f, 1e-6) << frame;
  }
  effect->Release();
  ds->Release();
}

TEST(ComRuntimeTest, CreationNeedsInitialisationAndAKnownClass) {
  // COM initialisation belongs to a thread, so this new thread starts uninitialised whatever the
  // main thread did. The second CoInitialize returns S_FALSE and must be balanced as well, hence
  // the two CoUninitialize calls at the end.
  std::thread([] {
    IGraphBuilder* graph = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // IID_IUnknown is not a registered class id, so creation fails with REGDB_E_CLASSNOTREG and
    // must leave the out pointer null.
    EXPECT_EQ(CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(graph, nullptr);
    IMediaSeeking* seeking = nullptr;
    // The graph can be created by asking directly for IMediaSeeking, and it offers no video window
    // interface.
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaSeeking,
                               reinterpret_cast<void**>(&seeking)),
              S_OK);
    IUnknown* video = nullptr;
    EXPECT_EQ(seeking->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)), E_NOINTERFACE);
    seeking->Release();
    CoUninitialize();
    CoUninitialize();
  }).join();
}

TEST_F(DirectShowTest, SoundOfVideoAndAacFilesPlays) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> elements;
    std::string pipeline;
  };
  // The files are made with GStreamer, and a case whose elements are missing is reported and
  // skipped rather than failed. The video is 12 frames at 25 fps, 0.48 s, next to 0.5 s of tone,
  // hence the 0.06 s tolerance on duration and played length.
  const std::string dir = m_dir.path + "/";
  const std::string video = "videotestsrc num-buffers=12 ! video/x-raw,width=64,height=48,framerate=25/1 ! ";
  const Case cases[] = {
      {"clip.ogv", {"theoraenc", "vorbisenc", "oggmux"},
       video + "theoraenc ! oggmux name=mux ! filesink location=" + dir + "clip.ogv " + ToneSource(0.5, 44100) +
           " ! audioconvert ! vorbisenc ! mux."},
      {"clip.mkv", {"theoraenc", "opusenc", "matroskamux"},
       video + "theoraenc ! matroskamux name=mux ! filesink location=" + dir + "clip.mkv " +
           ToneSource(0.5, 48000) + " ! audioconvert ! opusenc ! mux."},
      {"track.m4a", {"avenc_aac", "mp4mux", "avdec_aac", "qtdemux"},
       ToneSource(0.5, 44100) + " ! audioconvert ! avenc_aac ! mp4mux ! filesink location=" + dir + "track.m4a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!HaveElements(c.elements)) {
      std::printf("%s: the codecs are not installed, not tried\n", c.name);
      continue;
    }
    ASSERT_TRUE(RunPipeline(c.pipeline));
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    IMediaControl* control = nullptr;
    IMediaEvent* event = nullptr;
    IMediaPosition* position = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&event));
    graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    ASSERT_EQ(graph->RenderFile(Wide(dir + c.name).c_str(), nullptr), S_OK);
    IUnknown* window = nullptr;
    // Only the sound is rendered: the graph offers no video window even after rendering a file
    // that contains video.
    EXPECT_EQ(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)), E_NOINTERFACE);
    REFTIME duration = 0;
    ASSERT_EQ(position->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, 0.5, 0.06);
    ASSERT_EQ(control->Run(), S_OK);
    std::vector<float> out;
    size_t rendered = 0;
    long code = 0;
    // The loop ends at completion or after 2 s of output. code holds what the final
    // WaitForCompletion call wrote, which must be EC_COMPLETE.
    while (event->WaitForCompletion(0, &code) != S_OK && rendered < size_t(2 * kRate)) {
      auto chunk = platform::dsound::RenderLoopback(441);
      out.insert(out.end(), chunk.begin(), chunk.end());
      rendered += 441;
    }
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_NEAR(double(rendered) / kRate, 0.5, 0.06);
    // The tone, at its level, in the middle of the track.
    const std::vector<float> middle(out.begin() + 2 * kRate / 10, out.begin() + 2 * kRate * 4 / 10);
    EXPECT_NEAR(Rms(middle, 0), 12000.0 / 32768.0 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(Rms(middle, 1), 12000.0 / 32768.0 / std::sqrt(2.0), 0.03);
    // Released in reverse order of acquisition.
    for (IUnknown* p : std::initializer_list<IUnknown*>{position, event, control, graph}) p->Release();
  }
}

// Starting over (as a looping track does at its end) restarts the decoder
// cleanly: no click from codecs that need to run in after a seek.
TEST_F(DirectShowTest, CompressedTrackStartsOverWithoutAClick) {
  std::string path = Make({"loop.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000, 0.3});
  ASSERT_EQ(m_graph->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  // Round 0 plays from Run, and the later rounds from the rewind at the end of the round before,
  // with the graph running throughout.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<float> out;
    ASSERT_GT(RenderUntilComplete(1.0, &out), 0u);
    float peak = 0;
    // The peak is taken over every sample. A click would exceed 0.45, while an RMS above 0.2 shows
    // that the tone itself (about 0.259) was heard.
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.45f);  // the tone's peak is 0.37
    EXPECT_GT(Rms(out, 0), 0.2);
    ASSERT_EQ(m_position->put_CurrentPosition(0), S_OK);
  }
}

// Names are taken as the layer's file entry points take them; what is not a
// regular file is refused at once (a FIFO would block the decoder).
TEST_F(DirectShowTest, NamesFollowThePathRulesAndOnlyRegularFilesOpen) {
  // A file written as Music/Night.flac must be found through backslashes and a name that differs
  // only in case, in both the directory and the file name.
  ASSERT_EQ(mkdir((m_dir.path + "/Music").c_str(), 0700), 0);
  // The spec's name is unused, since WriteTrack takes the full path.
  WriteTrack(m_dir.path + "/Music/Night.flac", {"", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, kRate, 0.1});
  std::string windowsStyle = m_dir.path + "\\MUSIC\\night.FLAC";
  EXPECT_EQ(m_graph->RenderFile(Wide(windowsStyle).c_str(), nullptr), S_OK);

  const std::string fifo = m_dir.path + "/pipe.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  // RenderFile runs on another thread so that a blocking open of the FIFO cannot hang the test.
  auto result = std::async(std::launch::async, [&] { return graph->RenderFile(Wide(fifo).c_str(), nullptr); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening the write end pairs with a reader blocked in open and lets RenderFile return.
    // Without it, the future's destructor would wait forever once FAIL leaves the test.
    FILE* writer = std::fopen(fifo.c_str(), "w");
    if (writer) std::fclose(writer);
    FAIL() << "rendering a FIFO blocked";
  }
  // A FIFO is reported as not found, like the missing file and the directory in the earlier test.
  EXPECT_EQ(result.get(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  graph->Release();
}

}  // namespace
