// DirectSound over OpenAL.
//
// A device is a thin COM object over a shared core (cooperative level, the
// listener, the primary format and volume, the 3-D buffers). A secondary
// buffer keeps its PCM in memory; while it plays, its OpenAL source is fed
// chunk by chunk from that memory a little ahead of the play cursor (the
// write cursor is the end of what was fed), so data written ahead of the
// write cursor is heard, as on the platform. Lock hands out a private copy
// of the region and Unlock copies it back under the engine lock: the mixing
// thread never reads bytes that a writer is still filling, and a region
// locked while the play cursor runs through it (an underrun) plays what it
// held before until it is unlocked.
// 2-D buffers are fed as stereo straight to the outputs (pan applied while
// feeding); 3-D buffers are mono sources positioned by OpenAL with the
// inverse-distance-clamped model. Direct3D's left-handed vectors become
// OpenAL's right-handed ones by negating z, here and nowhere else.
//
// Sections: failure hooks, device core, buffer, 3-D buffer and listener
// tear-offs, device, free functions and hooks.
#include <dsound.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audio_engine.h"
#include "platform/audio.h"
#include "platform/log.h"

namespace platform::dsound {
namespace {

using platform::audio::EngineMutex;
using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------------------
// Failure hooks
// ---------------------------------------------------------------------------
std::map<std::string, std::pair<HRESULT, int>>& Faults() {
  static auto* faults = new std::map<std::string, std::pair<HRESULT, int>>();
  return *faults;
}

// S_OK, or the injected failure for this operation (consumed).
HRESULT Fault(const char* operation) {
  Guard lock(EngineMutex());
  auto& faults = Faults();
  auto it = faults.find(operation);
  if (it == faults.end() || it->second.second <= 0) return S_OK;
  HRESULT hr = it->second.first;
  if (--it->second.second == 0) faults.erase(it);
  return hr;
}

bool Finite(const D3DVECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsZero(const D3DVECTOR& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

class Buffer;

// ---------------------------------------------------------------------------
// Device core
// ---------------------------------------------------------------------------
struct ListenerParams {
  D3DVECTOR position{0, 0, 0};
  D3DVECTOR velocity{0, 0, 0};
  D3DVECTOR front{0, 0, 1};
  D3DVECTOR top{0, 1, 0};
  float distanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  float rolloff = DS3D_DEFAULTROLLOFFFACTOR;
  float doppler = DS3D_DEFAULTDOPPLERFACTOR;
};

struct DeviceCore {
  DeviceCore() = default;
  ~DeviceCore() { platform::audio::Release(); }

  DWORD coopLevel = 0;
  DWORD speakerConfig = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
  WAVEFORMATEX primaryFormat{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
  LONG primaryVolume = 0;
  LONG primaryPan = 0;
  ListenerParams pending;  // what the application set last
  ListenerParams applied;  // what OpenAL has
  bool listenerDirty = false;
  std::vector<Buffer*> buffers3D;

  void PushListener();
  void Commit();
};

void DeviceCore::PushListener() {
  const ListenerParams& l = applied;
  alListener3f(AL_POSITION, l.position.x, l.position.y, -l.position.z);
  alListener3f(AL_VELOCITY, l.velocity.x, l.velocity.y, -l.velocity.z);
  const ALfloat orientation[6] = {l.front.x, l.front.y, -l.front.z, l.top.x, l.top.y, -l.top.z};
  alListenerfv(AL_ORIENTATION, orientation);
  alDopplerFactor(l.doppler);
  alSpeedOfSound(343.3f / std::max(l.distanceFactor, FLT_MIN * 1e6f));
  alListenerf(AL_GAIN, platform::audio::MillibelsToGain(primaryVolume));
}

// ---------------------------------------------------------------------------
// Buffer
// ---------------------------------------------------------------------------
class Buffer;

class Buffer3D final : public IDirectSound3DBuffer {
 public:
  explicit Buffer3D(Buffer* owner) : m_owner(owner) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetAllParameters)(LPDS3DBUFFER p) override;
  STDMETHOD(GetConeAngles)(LPDWORD pIn, LPDWORD pOut) override;
  STDMETHOD(GetConeOrientation)(D3DVECTOR* p) override;
  STDMETHOD(GetConeOutsideVolume)(LPLONG p) override;
  STDMETHOD(GetMaxDistance)(D3DVALUE* p) override;
  STDMETHOD(GetMinDistance)(D3DVALUE* p) override;
  STDMETHOD(GetMode)(LPDWORD p) override;
  STDMETHOD(GetPosition)(D3DVECTOR* p) override;
  STDMETHOD(GetVelocity)(D3DVECTOR* p) override;
  STDMETHOD(SetAllParameters)(LPCDS3DBUFFER p, DWORD apply) override;
  STDMETHOD(SetConeAngles)(DWORD in, DWORD out, DWORD apply) override;
  STDMETHOD(SetConeOrientation)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHOD(SetConeOutsideVolume)(LONG v, DWORD apply) override;
  STDMETHOD(SetMaxDistance)(D3DVALUE d, DWORD apply) override;
  STDMETHOD(SetMinDistance)(D3DVALUE d, DWORD apply) override;
  STDMETHOD(SetMode)(DWORD mode, DWORD apply) override;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

 private:
  Buffer* m_owner;
};

class Listener final : public IDirectSound3DListener {
 public:
  explicit Listener(Buffer* owner) : m_owner(owner) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetAllParameters)(LPDS3DLISTENER p) override;
  STDMETHOD(GetDistanceFactor)(D3DVALUE* p) override;
  STDMETHOD(GetDopplerFactor)(D3DVALUE* p) override;
  STDMETHOD(GetOrientation)(D3DVECTOR* pFront, D3DVECTOR* pTop) override;
  STDMETHOD(GetPosition)(D3DVECTOR* p) override;
  STDMETHOD(GetRolloffFactor)(D3DVALUE* p) override;
  STDMETHOD(GetVelocity)(D3DVECTOR* p) override;
  STDMETHOD(SetAllParameters)(LPCDS3DLISTENER p, DWORD apply) override;
  STDMETHOD(SetDistanceFactor)(D3DVALUE f, DWORD apply) override;
  STDMETHOD(SetDopplerFactor)(D3DVALUE f, DWORD apply) override;
  STDMETHOD(SetOrientation)(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt,
                            DWORD apply) override;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHOD(SetRolloffFactor)(D3DVALUE f, DWORD apply) override;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHOD(CommitDeferredSettings)() override;

 private:
  HRESULT Set(const ListenerParams& next, DWORD apply);
  Buffer* m_owner;
};

class Buffer final : public IDirectSoundBuffer8, public platform::audio::Streamer {
 public:
  Buffer(std::shared_ptr<DeviceCore> core, DWORD flags) : m_core(std::move(core)), m_flags(flags) {}
  ~Buffer();

  // Secondary buffer set-up; false when OpenAL has no source left.
  HRESULT InitSecondary(const WAVEFORMATEX& format, DWORD bytes, std::shared_ptr<std::vector<uint8_t>> data);
  bool IsPrimary() const { return (m_flags & DSBCAPS_PRIMARYBUFFER) != 0; }
  bool Is3D() const { return (m_flags & DSBCAPS_CTRL3D) != 0; }
  DeviceCore& Core() { return *m_core; }
  void MakeLost(int failingRestores);
  HRESULT Duplicate(Buffer** out);

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override;
  // IDirectSoundBuffer
  STDMETHOD(GetCaps)(LPDSBCAPS caps) override;
  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override;
  STDMETHOD(GetFormat)(LPWAVEFORMATEX wfx, DWORD size, LPDWORD written) override;
  STDMETHOD(GetVolume)(LPLONG v) override;
  STDMETHOD(GetPan)(LPLONG v) override;
  STDMETHOD(GetFrequency)(LPDWORD v) override;
  STDMETHOD(GetStatus)(LPDWORD v) override;
  STDMETHOD(Initialize)(IDirectSound*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
  STDMETHOD(Lock)(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2, DWORD flags) override;
  STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) override;
  STDMETHOD(SetCurrentPosition)(DWORD position) override;
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX wfx) override;
  STDMETHOD(SetVolume)(LONG v) override;
  STDMETHOD(SetPan)(LONG v) override;
  STDMETHOD(SetFrequency)(DWORD v) override;
  STDMETHOD(Stop)() override;
  STDMETHOD(Unlock)(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override;
  STDMETHOD(Restore)() override;
  // IDirectSoundBuffer8
  STDMETHOD(SetFX)(DWORD, void*, LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
  STDMETHOD(AcquireResources)(DWORD, DWORD, LPDWORD) override { return DS_OK; }
  STDMETHOD(GetObjectInPath)(REFGUID, DWORD, REFGUID, LPVOID* pp) override {
    if (pp) *pp = nullptr;
    return DSERR_OBJECTNOTFOUND;
  }

  void Pump() override;

  // 3-D state: what the application set last, and what OpenAL has.
  DS3DBUFFER m_3dPending{};
  DS3DBUFFER m_3dApplied{};
  bool m_3dDirty = false;
  HRESULT Set3D(const DS3DBUFFER& next, DWORD apply);
  void Push3D();

 private:
  uint32_t PlayFrame();  // frame the listener hears now
  void StartFeeding(uint64_t frame);

  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<DeviceCore> m_core;
  DWORD m_flags;
  Buffer3D m_buffer3D{this};
  Listener m_listener{this};

  WAVEFORMATEX m_format{};
  platform::audio::PcmLayout m_layout;
  std::shared_ptr<std::vector<uint8_t>> m_data;  // shared with duplicates
  // Regions handed out by Lock and not yet unlocked: the copy the caller
  // writes, where its two parts go, and their sizes.
  struct LockedRegion {
    std::unique_ptr<uint8_t[]> bytes;
    DWORD offset;
    DWORD first;
    DWORD second;
  };
  std::vector<LockedRegion> m_locked;
  DWORD m_bytes = 0;
  uint32_t m_frames = 0;
  platform::audio::SourceQueue m_queue;
  std::vector<float> m_scratch;

  bool m_playing = false;
  bool m_looping = false;
  bool m_lost = false;
  int m_failingRestores = 0;
  uint32_t m_position = 0;  // where playing resumes (frames) while stopped
  uint64_t m_nextFeed = 0;  // next frame to feed while playing
  LONG m_volume = 0;
  LONG m_pan = 0;
  DWORD m_frequency = 0;
};

Buffer::~Buffer() {
  Guard lock(EngineMutex());
  platform::audio::Unregister(this);
  auto& list = m_core->buffers3D;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  m_queue.Destroy();
}

HRESULT Buffer::InitSecondary(const WAVEFORMATEX& format, DWORD bytes, std::shared_ptr<std::vector<uint8_t>> data) {
  m_format = format;
  m_format.cbSize = 0;
  m_layout.channels = format.nChannels;
  m_layout.bitsPerSample = format.wBitsPerSample;
  m_layout.isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  m_bytes = bytes;
  m_frames = bytes / format.nBlockAlign;
  m_frequency = format.nSamplesPerSec;
  if (data) {
    m_data = std::move(data);
  } else {
    try {
      m_data = std::make_shared<std::vector<uint8_t>>(bytes, format.wBitsPerSample == 8 ? 0x80 : 0x00);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
  }
  if (!m_queue.Create(!Is3D())) return DSERR_ALLOCATED;
  if (Is3D()) {
    m_3dPending = DS3DBUFFER{sizeof(DS3DBUFFER), {0, 0, 0}, {0, 0, 0}, DS3D_DEFAULTCONEANGLE, DS3D_DEFAULTCONEANGLE,
                             {0, 0, 1}, DS3D_DEFAULTCONEOUTSIDEVOLUME, DS3D_DEFAULTMINDISTANCE,
                             DS3D_DEFAULTMAXDISTANCE, DS3DMODE_NORMAL};
    m_3dApplied = m_3dPending;
    m_core->buffers3D.push_back(this);
    Push3D();
  }
  platform::audio::Register(this);
  return DS_OK;
}

HRESULT Buffer::Duplicate(Buffer** out) {
  auto* copy = new Buffer(m_core, m_flags);
  HRESULT hr = copy->InitSecondary(m_format, m_bytes, m_data);
  if (FAILED(hr)) {
    copy->Release();
    return hr;
  }
  copy->m_volume = m_volume;
  copy->m_pan = m_pan;
  copy->m_frequency = m_frequency;
  alSourcef(copy->m_queue.Source(), AL_GAIN, platform::audio::MillibelsToGain(m_volume));
  alSourcef(copy->m_queue.Source(), AL_PITCH, static_cast<float>(m_frequency) / m_format.nSamplesPerSec);
  if (Is3D()) {
    copy->m_3dPending = m_3dPending;
    copy->m_3dApplied = m_3dApplied;
    copy->Push3D();
  }
  *out = copy;
  return DS_OK;
}

HRESULT Buffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (HRESULT hr = Fault("QueryInterface"); FAILED(hr)) return hr;
  if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer || riid == IID_IDirectSoundBuffer8) {
    *ppv = static_cast<IDirectSoundBuffer8*>(this);
  } else if (riid == IID_IDirectSound3DBuffer && !IsPrimary() && Is3D()) {
    *ppv = &m_buffer3D;
  } else if (riid == IID_IDirectSound3DListener && IsPrimary() && Is3D()) {
    *ppv = &m_listener;
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Buffer::Release() {
  ULONG n = --m_refs;
  if (n == 0) delete this;
  return n;
}

void Buffer::MakeLost(int failingRestores) {
  Guard lock(EngineMutex());
  if (m_playing) Stop();
  m_lost = true;
  m_failingRestores = std::max(0, failingRestores);
}

void Buffer::StartFeeding(uint64_t frame) {
  m_queue.Flush();
  m_nextFeed = frame;
  Pump();
}

void Buffer::Pump() {
  if (!m_playing || m_lost || !m_queue.Valid() || m_frames == 0) return;
  m_queue.Reclaim();
  const int outChannels = Is3D() ? 1 : 2;
  const uint32_t chunk = std::max<uint32_t>(256, m_format.nSamplesPerSec / 50);
  const uint64_t target = static_cast<uint64_t>(std::ceil(m_frequency * platform::audio::kQueueAheadSeconds));
  uint64_t ahead = m_queue.QueuedFrames() - m_queue.PlayedFrames();
  float left = 1.0f, right = 1.0f;
  if (m_pan > 0) left = platform::audio::MillibelsToGain(-m_pan);
  if (m_pan < 0) right = platform::audio::MillibelsToGain(m_pan);
  while (ahead < target) {
    if (m_nextFeed >= m_frames) {
      if (!m_looping) break;
      m_nextFeed = 0;
    }
    // A looping chunk runs on across the end (short loops still fill whole
    // chunks); a one-shot chunk stops at it.
    const uint32_t n = m_looping ? chunk : static_cast<uint32_t>(std::min<uint64_t>(chunk, m_frames - m_nextFeed));
    m_scratch.resize(static_cast<size_t>(n) * outChannels);
    uint64_t pos = m_nextFeed;
    for (uint32_t done = 0; done < n;) {
      if (pos >= m_frames) pos = 0;
      const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(n - done, m_frames - pos));
      platform::audio::ConvertToFloat(m_data->data() + pos * m_format.nBlockAlign, m_layout, run,
                                      m_scratch.data() + static_cast<size_t>(done) * outChannels, outChannels, left,
                                      right);
      done += run;
      pos += run;
    }
    m_queue.Push(m_scratch.data(), n, outChannels, static_cast<int>(m_format.nSamplesPerSec), m_nextFeed);
    m_nextFeed = m_looping ? pos % m_frames : pos;
    ahead += n;
  }
  if (m_queue.Queued().empty()) {
    // A one-shot buffer played to its end stops and rewinds.
    m_playing = false;
    m_position = 0;
    m_queue.Flush();
    return;
  }
  m_queue.Play();
}

uint32_t Buffer::PlayFrame() {
  if (!m_playing) return m_position;
  uint64_t played = m_queue.PlayedFrames();
  for (const auto& c : m_queue.Queued()) {
    if (played < c.frames) return static_cast<uint32_t>((c.tag + played) % m_frames);
    played -= c.frames;
  }
  return static_cast<uint32_t>(m_nextFeed % m_frames);
}

HRESULT Buffer::GetCaps(LPDSBCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  Guard lock(EngineMutex());
  caps->dwFlags = (m_flags & ~DSBCAPS_LOCHARDWARE) | DSBCAPS_LOCSOFTWARE;
  caps->dwBufferBytes = IsPrimary() ? static_cast<DWORD>(platform::audio::OutputRate() / 10 * 4) : m_bytes;
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}

HRESULT Buffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  Guard lock(EngineMutex());
  if (IsPrimary()) {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  Pump();
  const DWORD align = m_format.nBlockAlign;
  DWORD p = PlayFrame() * align;
  if (play) *play = p;
  if (write) *write = m_playing ? static_cast<DWORD>((m_nextFeed % m_frames) * align) : p;
  return DS_OK;
}

HRESULT Buffer::GetFormat(LPWAVEFORMATEX wfx, DWORD size, LPDWORD written) {
  Guard lock(EngineMutex());
  const WAVEFORMATEX& f = IsPrimary() ? m_core->primaryFormat : m_format;
  if (!wfx) {
    if (!written) return DSERR_INVALIDPARAM;
    *written = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
  std::memcpy(wfx, &f, n);
  if (written) *written = n;
  return DS_OK;
}

HRESULT Buffer::GetVolume(LPLONG v) {
  if (!v) return DSERR_INVALIDPARAM;
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  Guard lock(EngineMutex());
  *v = IsPrimary() ? m_core->primaryVolume : m_volume;
  return DS_OK;
}

HRESULT Buffer::SetVolume(LONG v) {
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  if (HRESULT hr = Fault("SetVolume"); FAILED(hr)) return hr;
  Guard lock(EngineMutex());
  if (IsPrimary()) {
    m_core->primaryVolume = v;
    alListenerf(AL_GAIN, platform::audio::MillibelsToGain(v));
  } else {
    m_volume = v;
    alSourcef(m_queue.Source(), AL_GAIN, platform::audio::MillibelsToGain(v));
  }
  return DS_OK;
}

HRESULT Buffer::GetPan(LPLONG v) {
  if (!v) return DSERR_INVALIDPARAM;
  if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  Guard lock(EngineMutex());
  *v = IsPrimary() ? m_core->primaryPan : m_pan;
  return DS_OK;
}

HRESULT Buffer::SetPan(LONG v) {
  if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (v < DSBPAN_LEFT || v > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  Guard lock(EngineMutex());
  // Applied to what is fed from now on (about a tenth of a second later).
  (IsPrimary() ? m_core->primaryPan : m_pan) = v;
  return DS_OK;
}

HRESULT Buffer::GetFrequency(LPDWORD v) {
  if (!v) return DSERR_INVALIDPARAM;
  Guard lock(EngineMutex());
  *v = IsPrimary() ? m_core->primaryFormat.nSamplesPerSec : m_frequency;
  return DS_OK;
}

HRESULT Buffer::SetFrequency(DWORD v) {
  if (IsPrimary() || !(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  if (v == DSBFREQUENCY_ORIGINAL) v = m_format.nSamplesPerSec;
  if (v < DSBFREQUENCY_MIN || v > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  Guard lock(EngineMutex());
  m_frequency = v;
  alSourcef(m_queue.Source(), AL_PITCH, static_cast<float>(v) / m_format.nSamplesPerSec);
  return DS_OK;
}

HRESULT Buffer::GetStatus(LPDWORD v) {
  if (!v) return DSERR_INVALIDPARAM;
  Guard lock(EngineMutex());
  Pump();
  DWORD s = 0;
  if (m_playing) s |= DSBSTATUS_PLAYING | (m_looping ? DSBSTATUS_LOOPING : 0);
  if (m_lost) s |= DSBSTATUS_BUFFERLOST;
  *v = s;
  return DS_OK;
}

HRESULT Buffer::Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2, DWORD flags) {
  if (!p1 || !n1) return DSERR_INVALIDPARAM;
  *p1 = nullptr;
  *n1 = 0;
  if (p2) *p2 = nullptr;
  if (n2) *n2 = 0;
  Guard lock(EngineMutex());
  if (IsPrimary()) return DSERR_PRIOLEVELNEEDED;
  if (m_lost) return DSERR_BUFFERLOST;
  if (HRESULT hr = Fault("Lock"); FAILED(hr)) return hr;
  if (flags & DSBLOCK_FROMWRITECURSOR) {
    DWORD write = 0;
    GetCurrentPosition(nullptr, &write);
    offset = write;
  }
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = m_bytes;
  if (offset >= m_bytes || bytes == 0 || bytes > m_bytes) return DSERR_INVALIDPARAM;
  const DWORD first = std::min(bytes, m_bytes - offset);
  const DWORD second = p2 && n2 && bytes > first ? bytes - first : 0;
  LockedRegion region{std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[first + second]), offset, first, second};
  if (!region.bytes) return DSERR_OUTOFMEMORY;
  std::memcpy(region.bytes.get(), m_data->data() + offset, first);
  if (second) std::memcpy(region.bytes.get() + first, m_data->data(), second);
  *p1 = region.bytes.get();
  *n1 = first;
  if (second) {
    *p2 = region.bytes.get() + first;
    *n2 = second;
  }
  m_locked.push_back(std::move(region));
  return DS_OK;
}

HRESULT Buffer::Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) {
  Guard lock(EngineMutex());
  if (IsPrimary()) return DSERR_INVALIDCALL;
  auto it = std::find_if(m_locked.begin(), m_locked.end(),
                         [&](const LockedRegion& r) { return r.bytes.get() == p1; });
  if (!p1 || it == m_locked.end() || n1 > it->first) return DSERR_INVALIDPARAM;
  if (p2 && (it->second == 0 || p2 != it->bytes.get() + it->first || n2 > it->second)) return DSERR_INVALIDPARAM;
  // Only the bytes the caller says it wrote are handed over. The buffer
  // memory cannot have moved: its size is fixed at creation.
  std::memcpy(m_data->data() + it->offset, it->bytes.get(), n1);
  if (p2 && n2) std::memcpy(m_data->data(), it->bytes.get() + it->first, n2);
  m_locked.erase(it);
  return DS_OK;
}

HRESULT Buffer::Play(DWORD reserved, DWORD, DWORD flags) {
  if (reserved != 0) return DSERR_INVALIDPARAM;
  Guard lock(EngineMutex());
  if (IsPrimary()) return (flags & DSBPLAY_LOOPING) ? DS_OK : DSERR_INVALIDPARAM;
  if (m_lost) return DSERR_BUFFERLOST;
  if (HRESULT hr = Fault("Play"); FAILED(hr)) return hr;
  m_looping = (flags & DSBPLAY_LOOPING) != 0;
  if (!m_playing) {
    m_playing = true;
    StartFeeding(m_position);
  }
  return DS_OK;
}

HRESULT Buffer::Stop() {
  Guard lock(EngineMutex());
  if (IsPrimary() || !m_playing) return DS_OK;
  m_queue.Reclaim();
  m_position = PlayFrame();
  m_queue.Flush();
  m_playing = false;
  return DS_OK;
}

HRESULT Buffer::SetCurrentPosition(DWORD position) {
  Guard lock(EngineMutex());
  if (IsPrimary()) return DSERR_INVALIDCALL;
  if (position >= m_bytes) return DSERR_INVALIDPARAM;
  uint32_t frame = std::min(position / m_format.nBlockAlign, m_frames - 1);
  if (m_playing) {
    StartFeeding(frame);
  } else {
    m_position = frame;
  }
  return DS_OK;
}

HRESULT Buffer::SetFormat(LPCWAVEFORMATEX wfx) {
  if (!IsPrimary()) return DSERR_INVALIDCALL;
  if (!wfx) return DSERR_INVALIDPARAM;
  if (HRESULT hr = Fault("SetFormat"); FAILED(hr)) return hr;
  Guard lock(EngineMutex());
  if (m_core->coopLevel < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  platform::audio::PcmLayout l{wfx->nChannels, wfx->wBitsPerSample, wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT};
  if ((wfx->wFormatTag != WAVE_FORMAT_PCM && wfx->wFormatTag != WAVE_FORMAT_IEEE_FLOAT) ||
      !platform::audio::IsSupportedLayout(l) || wfx->nBlockAlign != l.BlockAlign() ||
      wfx->nSamplesPerSec < DSBFREQUENCY_MIN || wfx->nSamplesPerSec > DSBFREQUENCY_MAX) {
    return DSERR_BADFORMAT;
  }
  // The mixer runs at the output's own rate; the format is kept for GetFormat.
  m_core->primaryFormat = *wfx;
  m_core->primaryFormat.cbSize = 0;
  return DS_OK;
}

HRESULT Buffer::Restore() {
  Guard lock(EngineMutex());
  if (!m_lost) return DS_OK;
  if (m_failingRestores > 0) {
    --m_failingRestores;
    return DSERR_BUFFERLOST;
  }
  m_lost = false;
  std::fill(m_data->begin(), m_data->end(), m_format.wBitsPerSample == 8 ? 0x80 : 0x00);
  m_position = 0;
  return DS_OK;
}

// 3-D: the pending record becomes OpenAL state.
void Buffer::Push3D() {
  const ALuint s = m_queue.Source();
  if (!s) return;
  const DS3DBUFFER& p = m_3dApplied;
  if (p.dwMode == DS3DMODE_DISABLE) {
    alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(s, AL_POSITION, 0, 0, 0);
    alSource3f(s, AL_VELOCITY, 0, 0, 0);
    alSourcef(s, AL_ROLLOFF_FACTOR, 0.0f);
  } else {
    alSourcei(s, AL_SOURCE_RELATIVE, p.dwMode == DS3DMODE_HEADRELATIVE ? AL_TRUE : AL_FALSE);
    alSource3f(s, AL_POSITION, p.vPosition.x, p.vPosition.y, -p.vPosition.z);
    alSource3f(s, AL_VELOCITY, p.vVelocity.x, p.vVelocity.y, -p.vVelocity.z);
    alSourcef(s, AL_ROLLOFF_FACTOR, m_core->applied.rolloff);
  }
  alSourcef(s, AL_REFERENCE_DISTANCE, p.flMinDistance);
  alSourcef(s, AL_MAX_DISTANCE, std::max(p.flMaxDistance, p.flMinDistance));
  alSourcef(s, AL_CONE_INNER_ANGLE, static_cast<float>(p.dwInsideConeAngle));
  alSourcef(s, AL_CONE_OUTER_ANGLE, static_cast<float>(p.dwOutsideConeAngle));
  alSourcef(s, AL_CONE_OUTER_GAIN, platform::audio::MillibelsToGain(p.lConeOutsideVolume));
  alSource3f(s, AL_DIRECTION, p.vConeOrientation.x, p.vConeOrientation.y, -p.vConeOrientation.z);
}

HRESULT Buffer::Set3D(const DS3DBUFFER& next, DWORD apply) {
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  if (!Finite(next.vPosition) || !Finite(next.vVelocity) || !Finite(next.vConeOrientation) ||
      !std::isfinite(next.flMinDistance) || !std::isfinite(next.flMaxDistance) || next.flMinDistance <= 0.0f ||
      next.flMaxDistance <= 0.0f || next.dwInsideConeAngle > DS3D_MAXCONEANGLE ||
      next.dwOutsideConeAngle > DS3D_MAXCONEANGLE || next.dwInsideConeAngle > next.dwOutsideConeAngle ||
      next.lConeOutsideVolume < DSBVOLUME_MIN || next.lConeOutsideVolume > DSBVOLUME_MAX ||
      next.dwMode > DS3DMODE_DISABLE) {
    return DSERR_INVALIDPARAM;
  }
  Guard lock(EngineMutex());
  if (apply == DS3D_DEFERRED) {
    m_3dPending = next;
    m_3dDirty = true;
    return DS_OK;
  }
  // Immediate: this change takes effect now; other deferred ones wait.
  auto merge = [](DS3DBUFFER& into, const DS3DBUFFER& before, const DS3DBUFFER& after) {
    if (std::memcmp(&before.vPosition, &after.vPosition, sizeof(D3DVECTOR))) into.vPosition = after.vPosition;
    if (std::memcmp(&before.vVelocity, &after.vVelocity, sizeof(D3DVECTOR))) into.vVelocity = after.vVelocity;
    if (before.dwInsideConeAngle != after.dwInsideConeAngle) into.dwInsideConeAngle = after.dwInsideConeAngle;
    if (before.dwOutsideConeAngle != after.dwOutsideConeAngle) into.dwOutsideConeAngle = after.dwOutsideConeAngle;
    if (std::memcmp(&before.vConeOrientation, &after.vConeOrientation, sizeof(D3DVECTOR)))
      into.vConeOrientation = after.vConeOrientation;
    if (before.lConeOutsideVolume != after.lConeOutsideVolume) into.lConeOutsideVolume = after.lConeOutsideVolume;
    if (before.flMinDistance != after.flMinDistance) into.flMinDistance = after.flMinDistance;
    if (before.flMaxDistance != after.flMaxDistance) into.flMaxDistance = after.flMaxDistance;
    if (before.dwMode != after.dwMode) into.dwMode = after.dwMode;
  };
  if (m_3dDirty) {
    merge(m_3dApplied, m_3dPending, next);
  } else {
    m_3dApplied = next;
  }
  m_3dApplied.dwSize = sizeof(DS3DBUFFER);
  m_3dPending = next;
  m_3dPending.dwSize = sizeof(DS3DBUFFER);
  Push3D();
  return DS_OK;
}

void DeviceCore::Commit() {
  if (listenerDirty) {
    applied = pending;
    listenerDirty = false;
  }
  PushListener();
  for (Buffer* b : buffers3D) {
    if (b->m_3dDirty) {
      b->m_3dApplied = b->m_3dPending;
      b->m_3dDirty = false;
    }
    b->Push3D();  // also carries the listener's roll-off factor
  }
}

// ---------------------------------------------------------------------------
// 3-D buffer and listener tear-offs
// ---------------------------------------------------------------------------
HRESULT Buffer3D::QueryInterface(REFIID riid, void** ppv) { return m_owner->QueryInterface(riid, ppv); }
ULONG Buffer3D::AddRef() { return m_owner->AddRef(); }
ULONG Buffer3D::Release() { return m_owner->Release(); }

#define BQ_GET3D(expr)                   \
  do {                                   \
    Guard lock(EngineMutex());           \
    const DS3DBUFFER& b = m_owner->m_3dPending; \
    expr;                                \
  } while (0)

HRESULT Buffer3D::GetAllParameters(LPDS3DBUFFER p) {
  if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b);
  p->dwSize = sizeof(DS3DBUFFER);
  return DS_OK;
}
HRESULT Buffer3D::GetConeAngles(LPDWORD pIn, LPDWORD pOut) {
  if (!pIn && !pOut) return DSERR_INVALIDPARAM;
  BQ_GET3D(if (pIn) *pIn = b.dwInsideConeAngle; if (pOut) *pOut = b.dwOutsideConeAngle);
  return DS_OK;
}
HRESULT Buffer3D::GetConeOrientation(D3DVECTOR* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b.vConeOrientation);
  return DS_OK;
}
HRESULT Buffer3D::GetConeOutsideVolume(LPLONG p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b.lConeOutsideVolume);
  return DS_OK;
}
HRESULT Buffer3D::GetMaxDistance(D3DVALUE* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b.flMaxDistance);
  return DS_OK;
}
HRESULT Buffer3D::GetMinDistance(D3DVALUE* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b.flMinDistance);
  return DS_OK;
}
HRESULT Buffer3D::GetMode(LPDWORD p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b.dwMode);
  return DS_OK;
}
HRESULT Buffer3D::GetPosition(D3DVECTOR* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b.vPosition);
  return DS_OK;
}
HRESULT Buffer3D::GetVelocity(D3DVECTOR* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_GET3D(*p = b.vVelocity);
  return DS_OK;
}
#undef BQ_GET3D

// Each setter edits a copy of the pending record and hands it to Set3D.
#define BQ_SET3D(edit)                          \
  DS3DBUFFER next;                              \
  {                                             \
    Guard lock(EngineMutex());                  \
    next = m_owner->m_3dPending;                \
  }                                             \
  edit;                                         \
  return m_owner->Set3D(next, apply)

HRESULT Buffer3D::SetAllParameters(LPCDS3DBUFFER p, DWORD apply) {
  if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  if (HRESULT hr = Fault("SetAllParameters"); FAILED(hr)) return hr;
  return m_owner->Set3D(*p, apply);
}
HRESULT Buffer3D::SetConeAngles(DWORD in, DWORD out, DWORD apply) {
  BQ_SET3D((next.dwInsideConeAngle = in, next.dwOutsideConeAngle = out));
}
HRESULT Buffer3D::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  BQ_SET3D((next.vConeOrientation = D3DVECTOR{x, y, z}));
}
HRESULT Buffer3D::SetConeOutsideVolume(LONG v, DWORD apply) { BQ_SET3D(next.lConeOutsideVolume = v); }
HRESULT Buffer3D::SetMaxDistance(D3DVALUE d, DWORD apply) { BQ_SET3D(next.flMaxDistance = d); }
HRESULT Buffer3D::SetMinDistance(D3DVALUE d, DWORD apply) { BQ_SET3D(next.flMinDistance = d); }
HRESULT Buffer3D::SetMode(DWORD mode, DWORD apply) { BQ_SET3D(next.dwMode = mode); }
HRESULT Buffer3D::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  BQ_SET3D((next.vPosition = D3DVECTOR{x, y, z}));
}
HRESULT Buffer3D::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  BQ_SET3D((next.vVelocity = D3DVECTOR{x, y, z}));
}
#undef BQ_SET3D

HRESULT Listener::QueryInterface(REFIID riid, void** ppv) { return m_owner->QueryInterface(riid, ppv); }
ULONG Listener::AddRef() { return m_owner->AddRef(); }
ULONG Listener::Release() { return m_owner->Release(); }

HRESULT Listener::Set(const ListenerParams& next, DWORD apply) {
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  if (!Finite(next.position) || !Finite(next.velocity) || !Finite(next.front) || !Finite(next.top) ||
      IsZero(next.front) || IsZero(next.top) || !(next.distanceFactor >= DS3D_MINDISTANCEFACTOR) ||
      !(next.distanceFactor <= DS3D_MAXDISTANCEFACTOR) || !(next.rolloff >= DS3D_MINROLLOFFFACTOR) ||
      !(next.rolloff <= DS3D_MAXROLLOFFFACTOR) || !(next.doppler >= DS3D_MINDOPPLERFACTOR) ||
      !(next.doppler <= DS3D_MAXDOPPLERFACTOR)) {
    return DSERR_INVALIDPARAM;
  }
  Guard lock(EngineMutex());
  DeviceCore& core = m_owner->Core();
  if (apply == DS3D_DEFERRED) {
    core.pending = next;
    core.listenerDirty = true;
    return DS_OK;
  }
  // Immediate: only what differs from the pending state takes effect now.
  const ListenerParams& before = core.pending;
  ListenerParams& a = core.applied;
  if (!core.listenerDirty) {
    a = next;
  } else {
    auto differs = [](const D3DVECTOR& u, const D3DVECTOR& v) { return std::memcmp(&u, &v, sizeof u) != 0; };
    if (differs(before.position, next.position)) a.position = next.position;
    if (differs(before.velocity, next.velocity)) a.velocity = next.velocity;
    if (differs(before.front, next.front) || differs(before.top, next.top)) {
      a.front = next.front;
      a.top = next.top;
    }
    if (before.distanceFactor != next.distanceFactor) a.distanceFactor = next.distanceFactor;
    if (before.rolloff != next.rolloff) a.rolloff = next.rolloff;
    if (before.doppler != next.doppler) a.doppler = next.doppler;
  }
  core.pending = next;
  core.PushListener();
  for (Buffer* b : core.buffers3D) b->Push3D();  // they carry the roll-off factor
  return DS_OK;
}

#define BQ_LISTENER_GET(expr)                    \
  do {                                           \
    Guard lock(EngineMutex());                   \
    const ListenerParams& l = m_owner->Core().pending; \
    expr;                                        \
  } while (0)

HRESULT Listener::GetAllParameters(LPDS3DLISTENER p) {
  if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  BQ_LISTENER_GET((p->vPosition = l.position, p->vVelocity = l.velocity, p->vOrientFront = l.front,
                   p->vOrientTop = l.top, p->flDistanceFactor = l.distanceFactor, p->flRolloffFactor = l.rolloff,
                   p->flDopplerFactor = l.doppler));
  return DS_OK;
}
HRESULT Listener::GetDistanceFactor(D3DVALUE* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_LISTENER_GET(*p = l.distanceFactor);
  return DS_OK;
}
HRESULT Listener::GetDopplerFactor(D3DVALUE* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_LISTENER_GET(*p = l.doppler);
  return DS_OK;
}
HRESULT Listener::GetOrientation(D3DVECTOR* pFront, D3DVECTOR* pTop) {
  if (!pFront || !pTop) return DSERR_INVALIDPARAM;
  BQ_LISTENER_GET((*pFront = l.front, *pTop = l.top));
  return DS_OK;
}
HRESULT Listener::GetPosition(D3DVECTOR* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_LISTENER_GET(*p = l.position);
  return DS_OK;
}
HRESULT Listener::GetRolloffFactor(D3DVALUE* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_LISTENER_GET(*p = l.rolloff);
  return DS_OK;
}
HRESULT Listener::GetVelocity(D3DVECTOR* p) {
  if (!p) return DSERR_INVALIDPARAM;
  BQ_LISTENER_GET(*p = l.velocity);
  return DS_OK;
}
#undef BQ_LISTENER_GET

#define BQ_LISTENER_SET(edit)                 \
  ListenerParams next;                        \
  {                                           \
    Guard lock(EngineMutex());                \
    next = m_owner->Core().pending;           \
  }                                           \
  edit;                                       \
  return Set(next, apply)

HRESULT Listener::SetAllParameters(LPCDS3DLISTENER p, DWORD apply) {
  if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  if (HRESULT hr = Fault("SetAllParameters"); FAILED(hr)) return hr;
  BQ_LISTENER_SET((next.position = p->vPosition, next.velocity = p->vVelocity, next.front = p->vOrientFront,
                   next.top = p->vOrientTop, next.distanceFactor = p->flDistanceFactor,
                   next.rolloff = p->flRolloffFactor, next.doppler = p->flDopplerFactor));
}
HRESULT Listener::SetDistanceFactor(D3DVALUE f, DWORD apply) { BQ_LISTENER_SET(next.distanceFactor = f); }
HRESULT Listener::SetDopplerFactor(D3DVALUE f, DWORD apply) { BQ_LISTENER_SET(next.doppler = f); }
HRESULT Listener::SetOrientation(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt,
                                 DWORD apply) {
  BQ_LISTENER_SET((next.front = D3DVECTOR{xf, yf, zf}, next.top = D3DVECTOR{xt, yt, zt}));
}
HRESULT Listener::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  BQ_LISTENER_SET((next.position = D3DVECTOR{x, y, z}));
}
HRESULT Listener::SetRolloffFactor(D3DVALUE f, DWORD apply) { BQ_LISTENER_SET(next.rolloff = f); }
HRESULT Listener::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  BQ_LISTENER_SET((next.velocity = D3DVECTOR{x, y, z}));
}
#undef BQ_LISTENER_SET

HRESULT Listener::CommitDeferredSettings() {
  Guard lock(EngineMutex());
  m_owner->Core().Commit();
  return DS_OK;
}

// ---------------------------------------------------------------------------
// Device
// ---------------------------------------------------------------------------
bool ValidSecondaryFormat(const WAVEFORMATEX& f, HRESULT* why) {
  platform::audio::PcmLayout l{f.nChannels, f.wBitsPerSample, f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT};
  if (f.wFormatTag != WAVE_FORMAT_PCM && f.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) {
    *why = DSERR_BADFORMAT;
    return false;
  }
  if (!platform::audio::IsSupportedLayout(l) || f.nBlockAlign != l.BlockAlign() ||
      f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) {
    *why = DSERR_BADFORMAT;
    return false;
  }
  return true;
}

class Device final : public IDirectSound8 {
 public:
  Device() : m_core(std::make_shared<DeviceCore>()) {
    Guard lock(EngineMutex());
    m_core->applied = m_core->pending;
    m_core->PushListener();
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectSound || riid == IID_IDirectSound8) {
      *ppv = static_cast<IDirectSound8*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --m_refs;
    if (n == 0) {
      Guard lock(EngineMutex());
      delete this;
    }
    return n;
  }

  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC desc, IDirectSoundBuffer** pp, LPUNKNOWN outer) override {
    if (!pp) return DSERR_INVALIDPARAM;
    *pp = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || desc->dwSize < offsetof(DSBUFFERDESC, lpwfxFormat) + sizeof(LPWAVEFORMATEX)) {
      return DSERR_INVALIDPARAM;
    }
    if (HRESULT hr = Fault("CreateSoundBuffer"); FAILED(hr)) return hr;
    const DWORD flags = desc->dwFlags;
    if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    Guard lock(EngineMutex());
    if (flags & DSBCAPS_PRIMARYBUFFER) {
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat || (flags & (DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLFX |
                                                                         DSBCAPS_STATIC | DSBCAPS_CTRLPOSITIONNOTIFY))) {
        return DSERR_INVALIDPARAM;
      }
      if (flags & DSBCAPS_CTRLVOLUME) {
        if (HRESULT hr = Fault("CreatePrimaryBufferWithVolume"); FAILED(hr)) return hr;
      }
      *pp = new Buffer(m_core, flags);
      return DS_OK;
    }
    if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    HRESULT why = DSERR_INVALIDPARAM;
    if (!ValidSecondaryFormat(f, &why)) return why;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes < f.nBlockAlign) {
      return DSERR_INVALIDPARAM;
    }
    // 3-D buffers are mono, and have no pan.
    if ((flags & DSBCAPS_CTRL3D) && (f.nChannels != 1 || (flags & DSBCAPS_CTRLPAN))) return DSERR_INVALIDPARAM;
    auto* buffer = new Buffer(m_core, flags);
    HRESULT hr = buffer->InitSecondary(f, desc->dwBufferBytes, nullptr);
    if (FAILED(hr)) {
      buffer->Release();
      return hr;
    }
    *pp = buffer;
    return DS_OK;
  }

  STDMETHOD(GetCaps)(LPDSCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    if (HRESULT hr = Fault("GetCaps"); FAILED(hr)) return hr;
    std::memset(reinterpret_cast<char*>(caps) + sizeof(DWORD), 0, sizeof(DSCAPS) - sizeof(DWORD));
    // Every buffer is mixed in software by OpenAL: no hardware buffers.
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
  }

  STDMETHOD(DuplicateSoundBuffer)(IDirectSoundBuffer* original, IDirectSoundBuffer** pp) override {
    if (!pp) return DSERR_INVALIDPARAM;
    *pp = nullptr;
    if (!original) return DSERR_INVALIDPARAM;
    Guard lock(EngineMutex());
    auto* source = dynamic_cast<Buffer*>(original);
    if (!source) return DSERR_INVALIDPARAM;
    if (source->IsPrimary()) return DSERR_INVALIDCALL;
    Buffer* copy = nullptr;
    HRESULT hr = source->Duplicate(&copy);
    if (SUCCEEDED(hr)) *pp = copy;
    return hr;
  }

  STDMETHOD(SetCooperativeLevel)(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    if (HRESULT hr = Fault("SetCooperativeLevel"); FAILED(hr)) return hr;
    Guard lock(EngineMutex());
    m_core->coopLevel = level;
    return DS_OK;
  }
  STDMETHOD(Compact)() override { return DS_OK; }
  STDMETHOD(GetSpeakerConfig)(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    if (HRESULT hr = Fault("GetSpeakerConfig"); FAILED(hr)) return hr;
    Guard lock(EngineMutex());
    *config = m_core->speakerConfig;
    return DS_OK;
  }
  STDMETHOD(SetSpeakerConfig)(DWORD config) override {
    Guard lock(EngineMutex());
    m_core->speakerConfig = config;
    return DS_OK;
  }
  STDMETHOD(Initialize)(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
  STDMETHOD(VerifyCertification)(LPDWORD certified) override {
    if (!certified) return DSERR_INVALIDPARAM;
    *certified = 1;  // DS_UNCERTIFIED
    return DS_OK;
  }

 private:
  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<DeviceCore> m_core;
};

HRESULT CreateDevice(LPCGUID guid, IDirectSound8** pp, LPUNKNOWN outer) {
  if (!pp) return DSERR_INVALIDPARAM;
  *pp = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  if (guid && *guid != GUID_NULL) return DSERR_NODRIVER;
  if (HRESULT hr = Fault("DirectSoundCreate8"); FAILED(hr)) return hr;
  if (!platform::audio::Acquire()) {
    platform::LogOnce("dsound.nodriver", "dsound: no audio output could be opened");
    return DSERR_NODRIVER;
  }
  *pp = new Device();  // its core releases the output
  return DS_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free functions and hooks
// ---------------------------------------------------------------------------
bool LoseBuffer(IDirectSoundBuffer* buffer, int failingRestores) {
  auto* b = dynamic_cast<Buffer*>(buffer);
  if (!b || b->IsPrimary()) return false;
  b->MakeLost(failingRestores);
  return true;
}

void InjectFailure(const char* operation, HRESULT hr, int times) {
  if (!operation || times <= 0) return;
  Guard lock(EngineMutex());
  Faults()[operation] = {hr, times};
}

void ClearInjectedFailures() {
  Guard lock(EngineMutex());
  Faults().clear();
}

}  // namespace platform::dsound

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  callback(nullptr, "Primary Sound Driver", "", context);
  return DS_OK;
}

HRESULT WINAPI DirectSoundCreate8(LPCGUID guid, LPDIRECTSOUND8* pp, LPUNKNOWN outer) {
  return platform::dsound::CreateDevice(guid, pp, outer);
}

HRESULT WINAPI DirectSoundCreate(LPCGUID guid, LPDIRECTSOUND* pp, LPUNKNOWN outer) {
  if (!pp) return DSERR_INVALIDPARAM;
  IDirectSound8* device = nullptr;
  HRESULT hr = platform::dsound::CreateDevice(guid, &device, outer);
  *pp = device;
  return hr;
}
