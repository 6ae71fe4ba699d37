// The shared OpenAL output: opening (default device, null output, or the
// loopback device for tests), the mixing thread that keeps every source
// supplied, loopback rendering, and the source queue and PCM conversion.
//
// Sections: state, output open/close, mixing thread, public switches,
// source queue, conversion.
#include "platform/signal_stack.h"
#include "audio_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/audio.h"
#include "platform/log.h"

namespace platform::audio {
namespace {

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
enum class Output { None, Device, Null, Loopback };

struct Engine {
  std::recursive_mutex mutex;
  int users = 0;
  Output output = Output::None;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  int rate = 44100;
  std::vector<Streamer*> streamers;
  LPALCRENDERSAMPLESSOFT renderSamples = nullptr;

  int requestedLoopbackRate = 0;  // 0: default choice

  std::thread mixer;
  std::mutex stopMutex;
  std::condition_variable stopCv;
  bool stopMixer = false;
  // Guarded by stopMutex: nothing is mixed or supplied while set.
  bool suspended = false;
  bool devicePaused = false;  // the device output is paused (guarded by mutex)
};

Engine& TheEngine() {
  static Engine* engine = new Engine();  // lives for the process: threads may outlive statics
  return *engine;
}

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

void PumpAll(Engine& e) {
  // A pump may unregister its own streamer; walk a copy.
  std::vector<Streamer*> list = e.streamers;
  for (Streamer* s : list) {
    if (std::find(e.streamers.begin(), e.streamers.end(), s) != e.streamers.end()) s->Pump();
  }
}

// Renders frames in short slices, pumping before each so that no source runs
// dry inside a slice.
void RenderSlices(Engine& e, float* out, size_t frames) {
  const size_t slice = std::max(32, e.rate / 200);
  size_t done = 0;
  while (done < frames) {
    size_t n = std::min(slice, frames - done);
    PumpAll(e);
    e.renderSamples(e.device, out ? out + done * 2 : nullptr, static_cast<ALCsizei>(n));
    done += n;
  }
}

// ---------------------------------------------------------------------------
// Output open/close
// ---------------------------------------------------------------------------
bool OpenLoopback(Engine& e, int rate) {
  auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  e.renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!openLoopback || !e.renderSamples) {
    platform::LogOnce("audio.noloopback", "audio: OpenAL has no loopback device (ALC_SOFT_loopback)");
    return false;
  }
  e.device = openLoopback(nullptr);
  if (!e.device) {
    platform::Log("audio: alcLoopbackOpenDeviceSOFT failed");
    return false;
  }
  const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0};
  e.context = alcCreateContext(e.device, attrs);
  if (!e.context) {
    platform::Log("audio: cannot create a loopback context at %d Hz", rate);
    alcCloseDevice(e.device);
    e.device = nullptr;
    return false;
  }
  e.rate = rate;
  return true;
}

bool OpenDefault(Engine& e) {
  e.device = alcOpenDevice(nullptr);
  if (!e.device) return false;
  e.context = alcCreateContext(e.device, nullptr);
  if (!e.context) {
    alcCloseDevice(e.device);
    e.device = nullptr;
    return false;
  }
  ALCint rate = 0;
  alcGetIntegerv(e.device, ALC_FREQUENCY, 1, &rate);
  e.rate = rate > 0 ? rate : 44100;
  return true;
}

// Pauses or resumes the device output's own mixing to follow the
// suspension (the engine mutex is held).
void FollowSuspension(Engine& e, bool suspended) {
  if (e.output != Output::Device || !e.device || e.devicePaused == suspended) return;
  if (!alcIsExtensionPresent(e.device, "ALC_SOFT_pause_device")) return;
  auto pause = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(e.device, "alcDevicePauseSOFT"));
  auto resume = reinterpret_cast<LPALCDEVICERESUMESOFT>(alcGetProcAddress(e.device, "alcDeviceResumeSOFT"));
  if (!pause || !resume) return;
  if (suspended) {
    pause(e.device);
  } else {
    resume(e.device);
  }
  e.devicePaused = suspended;
}

void MixerThread(Engine* e);

bool Open(Engine& e) {
  if (e.requestedLoopbackRate > 0) {
    if (!OpenLoopback(e, e.requestedLoopbackRate)) return false;
    e.output = Output::Loopback;
  } else if (!EnvIs("BQ_AUDIO_OUTPUT", "null") && !EnvIs("BQ_TEST_MODE", "1") && OpenDefault(e)) {
    e.output = Output::Device;
  } else {
    if (!OpenLoopback(e, 44100)) return false;
    platform::LogOnce("audio.null", "audio: no sound output in use; sounds are mixed and discarded");
    e.output = Output::Null;
  }
  alcMakeContextCurrent(e.context);
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  if (!alIsExtensionPresent("AL_EXT_FLOAT32") || !alIsExtensionPresent("AL_SOFT_direct_channels")) {
    platform::LogOnce("audio.ext", "audio: OpenAL lacks AL_EXT_FLOAT32 or AL_SOFT_direct_channels; output may be wrong");
  }
  if (e.output != Output::Loopback) {
    e.stopMixer = false;
    e.mixer = std::thread(MixerThread, &e);
  }
  e.devicePaused = false;
  bool suspended;
  {
    std::lock_guard<std::mutex> lock(e.stopMutex);
    suspended = e.suspended;
  }
  FollowSuspension(e, suspended);
  return true;
}

void Close(Engine& e) {
  if (e.mixer.joinable()) {
    {
      std::lock_guard<std::mutex> lock(e.stopMutex);
      e.stopMixer = true;
    }
    e.stopCv.notify_all();
    // The mixer only try-locks the engine mutex, so it leaves while we hold it.
    e.mixer.join();
  }
  alcMakeContextCurrent(nullptr);
  if (e.context) alcDestroyContext(e.context);
  if (e.device) alcCloseDevice(e.device);
  e.context = nullptr;
  e.device = nullptr;
  e.devicePaused = false;
  e.output = Output::None;
}

// ---------------------------------------------------------------------------
// Mixing thread
// ---------------------------------------------------------------------------

// Keeps sources supplied every 10 ms; for the null output it also mixes in
// real time and throws the result away. While the output is suspended it
// sleeps until it is resumed or stopped, and the null output's clock starts
// again from the resumption (the time in between is not mixed).
void MixerThread(Engine* e) {
  platform::EnsureSignalStack();
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  uint64_t rendered = 0;
  std::vector<float> scratch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(e->stopMutex);
      if (e->suspended) {
        e->stopCv.wait(lock, [e] { return e->stopMixer || !e->suspended; });
        if (e->stopMixer) return;
        start = Clock::now();
        rendered = 0;
      }
      if (e->stopCv.wait_for(lock, std::chrono::milliseconds(10), [e] { return e->stopMixer || e->suspended; })) {
        if (e->stopMixer) return;
        continue;
      }
    }
    std::unique_lock<std::recursive_mutex> lock(e->mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;  // busy (or closing): try again next tick
    if (e->output == Output::Null) {
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      uint64_t due = static_cast<uint64_t>(elapsed * e->rate);
      if (due > rendered + static_cast<uint64_t>(e->rate)) rendered = due - e->rate;  // far behind: skip ahead
      if (due > rendered) {
        size_t n = static_cast<size_t>(due - rendered);
        scratch.resize(n * 2);
        RenderSlices(*e, scratch.data(), n);
        rendered = due;
      }
    } else {
      PumpAll(*e);
    }
  }
}

}  // namespace

std::recursive_mutex& EngineMutex() { return TheEngine().mutex; }

bool Acquire() {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  if (e.users == 0 && !Open(e)) return false;
  ++e.users;
  return true;
}

void Release() {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  if (e.users <= 0) return;
  if (--e.users == 0) Close(e);
}

int OutputRate() { return TheEngine().rate; }


void Register(Streamer* streamer) {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  e.streamers.push_back(streamer);
}

void Unregister(Streamer* streamer) {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  e.streamers.erase(std::remove(e.streamers.begin(), e.streamers.end(), streamer), e.streamers.end());
}

float MillibelsToGain(long millibels) {
  if (millibels <= -10000) return 0.0f;
  if (millibels >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(millibels) / 2000.0));
}

// ---------------------------------------------------------------------------
// Source queue
// ---------------------------------------------------------------------------
SourceQueue::~SourceQueue() { Destroy(); }

bool SourceQueue::Create(bool direct2D) {
  Destroy();
  alGetError();
  alGenSources(1, &m_source);
  if (alGetError() != AL_NO_ERROR) {
    m_source = 0;
    platform::LogOnce("audio.gensource", "audio: out of OpenAL sources");
    return false;
  }
  if (direct2D) {
    alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(m_source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
  }
  return true;
}

void SourceQueue::Destroy() {
  if (!m_source) return;
  Flush();
  alDeleteSources(1, &m_source);
  if (!m_spare.empty()) alDeleteBuffers(static_cast<ALsizei>(m_spare.size()), m_spare.data());
  m_spare.clear();
  m_source = 0;
}

void SourceQueue::Reclaim() {
  if (!m_source) return;
  ALint processed = 0;
  alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0 && !m_queued.empty()) {
    ALuint b = 0;
    alSourceUnqueueBuffers(m_source, 1, &b);
    m_spare.push_back(m_queued.front().buffer);
    m_queued.pop_front();
  }
}

void SourceQueue::Push(const float* data, uint32_t frames, int channels, int rate, uint64_t tag) {
  if (!m_source || frames == 0) return;
  ALuint b = 0;
  if (!m_spare.empty()) {
    b = m_spare.back();
    m_spare.pop_back();
  } else {
    alGenBuffers(1, &b);
  }
  ALenum format = channels == 2 ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32;
  alBufferData(b, format, data, static_cast<ALsizei>(frames * channels * sizeof(float)), rate);
  alSourceQueueBuffers(m_source, 1, &b);
  m_queued.push_back({b, frames, tag});
}

void SourceQueue::Flush() {
  if (!m_source) return;
  alSourceStop(m_source);
  alSourcei(m_source, AL_BUFFER, 0);
  for (const Chunk& c : m_queued) m_spare.push_back(c.buffer);
  m_queued.clear();
  alSourceRewind(m_source);
}

void SourceQueue::Play() {
  if (m_source && !m_queued.empty() && !IsPlaying()) alSourcePlay(m_source);
}

void SourceQueue::Pause() {
  if (m_source && IsPlaying()) alSourcePause(m_source);
}

bool SourceQueue::IsPlaying() const {
  if (!m_source) return false;
  ALint state = 0;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

bool SourceQueue::IsStopped() const {
  if (!m_source) return true;
  ALint state = 0;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  return state == AL_STOPPED || state == AL_INITIAL;
}

uint32_t SourceQueue::PlayedFrames() const {
  if (!m_source || m_queued.empty()) return 0;
  ALint state = 0;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  if (state == AL_STOPPED) return static_cast<uint32_t>(QueuedFrames());
  ALint offset = 0;
  alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
  return static_cast<uint32_t>(std::min<uint64_t>(offset > 0 ? offset : 0, QueuedFrames()));
}

uint64_t SourceQueue::QueuedFrames() const {
  uint64_t n = 0;
  for (const Chunk& c : m_queued) n += c.frames;
  return n;
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------
bool IsSupportedLayout(const PcmLayout& l) {
  if (l.channels < 1 || l.channels > 2) return false;
  if (l.isFloat) return l.bitsPerSample == 32;
  return l.bitsPerSample == 8 || l.bitsPerSample == 16 || l.bitsPerSample == 24 || l.bitsPerSample == 32;
}

namespace {
float Sample(const uint8_t* p, const PcmLayout& l) {
  switch (l.bitsPerSample) {
    case 8:
      return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))) / 32768.0f;
    case 24: {
      int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                       (static_cast<uint32_t>(p[2]) << 24));
      return static_cast<float>(v / 256) / 8388608.0f;
    }
    case 32: {
      uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      if (l.isFloat) {
        float f;
        std::memcpy(&f, &u, sizeof f);
        return std::isfinite(f) ? f : 0.0f;
      }
      return static_cast<float>(static_cast<double>(static_cast<int32_t>(u)) / 2147483648.0);
    }
    default:
      return 0.0f;
  }
}
}  // namespace

void ConvertToFloat(const uint8_t* src, const PcmLayout& l, uint32_t frames, float* dst, int dstChannels,
                    float leftGain, float rightGain) {
  if (!IsSupportedLayout(l)) {
    std::fill(dst, dst + static_cast<size_t>(frames) * dstChannels, 0.0f);
    return;
  }
  const int bytes = l.bitsPerSample / 8;
  const int align = l.BlockAlign();
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* f = src + static_cast<size_t>(i) * align;
    float left = Sample(f, l);
    float right = l.channels == 2 ? Sample(f + bytes, l) : left;
    if (dstChannels == 1) {
      dst[i] = l.channels == 2 ? 0.5f * (left + right) : left;
    } else {
      dst[2 * i] = left * leftGain;
      dst[2 * i + 1] = right * rightGain;
    }
  }
}

}  // namespace platform::audio

// ---------------------------------------------------------------------------
// Public switches
// ---------------------------------------------------------------------------
namespace platform::dsound {

bool UseLoopbackDevice(int sampleRate) {
  auto& e = platform::audio::TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  if (sampleRate < 8000 || sampleRate > 192000) {
    platform::Log("audio: loopback sample rate %d refused", sampleRate);
    return false;
  }
  if (e.users > 0 && (e.output != platform::audio::Output::Loopback || e.rate != sampleRate)) {
    platform::Log("audio: the output is open; the loopback device is used from its next opening");
    e.requestedLoopbackRate = sampleRate;
    return false;
  }
  e.requestedLoopbackRate = sampleRate;
  return true;
}

void UseDefaultDevice() {
  auto& e = platform::audio::TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  e.requestedLoopbackRate = 0;
}

bool IsLoopbackOpen() {
  auto& e = platform::audio::TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  return e.users > 0 && e.output == platform::audio::Output::Loopback;
}

std::vector<float> RenderLoopback(size_t frames) {
  auto& e = platform::audio::TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  if (e.users == 0 || e.output != platform::audio::Output::Loopback) {
    platform::LogOnce("audio.render", "audio: RenderLoopback without an open loopback device");
    return {};
  }
  std::vector<float> out(frames * 2);
  if (IsOutputSuspended()) return out;  // silence; nothing moves
  platform::audio::RenderSlices(e, out.data(), frames);
  return out;
}

void SuspendOutput(bool suspended) {
  auto& e = platform::audio::TheEngine();
  std::lock_guard<std::recursive_mutex> lock(e.mutex);
  {
    std::lock_guard<std::mutex> stop(e.stopMutex);
    if (e.suspended == suspended) return;
    e.suspended = suspended;
  }
  e.stopCv.notify_all();
  platform::audio::FollowSuspension(e, suspended);
}

bool IsOutputSuspended() {
  auto& e = platform::audio::TheEngine();
  std::lock_guard<std::mutex> lock(e.stopMutex);
  return e.suspended;
}

}  // namespace platform::dsound
