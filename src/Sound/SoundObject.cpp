// Sound objects.
//
// Sections: process-wide state, creation and data, playing, volume, 3-D,
// frequency and caps, per-frame update, process-wide helpers.
#include "SoundObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "OggSoundRead.h"
#include "SoundInternal.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"
#include "WaveSoundRead.h"

// --- process-wide state --------------------------------------------------------------------
namespace {

using sound_internal::ErrorName;
using sound_internal::SwapYZ;

constexpr DWORD kReadBlock = 100000;
// A lost buffer is tried this many times, 10 ms apart, before giving up.
constexpr int kMaxRestoreAttempts = 100;
// Memory set aside before decoding; longer sounds grow as they decode, so
// a header that lies about the length allocates nothing up front.
constexpr DWORD kMaxReserve = 16u << 20;
// The largest sound file read by name. A sound is decoded whole into one
// buffer of at most DSBSIZE_MAX bytes: a WAVE file holds that PCM as it is,
// an Ogg Vorbis file far less. Twice that leaves room for headers and other
// chunks; a larger file cannot be a sound the buffer holds.
constexpr uint64_t kMaxSoundFileBytes = 2 * (uint64_t{DSBSIZE_MAX} + 1);

std::vector<SoundObject*>& SoundList() {
  static auto* list = new std::vector<SoundObject*>();
  return *list;
}
float g_fSoundPositionScale = 1.0f;
SoundObject::CDistanceAttenuation* g_pDefaultDistanceAttenuation = nullptr;
SoundObject::CLoadingProgressHandler* g_pLoadingProgressHandler = nullptr;

}  // namespace

SoundObject::SoundObject() { SoundList().push_back(this); }

SoundObject::~SoundObject() {
  Release();
  auto& list = SoundList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void SoundObject::Release() {
  m_pSoundRead.reset();
  SAFE_RELEASE(m_pDS3DBuffer);
  SAFE_RELEASE(m_pDSBuffer);
}

// --- creation and data ---------------------------------------------------------------------
HRESULT SoundObject::Create(DWORD resourceId, LPCSTR name, DWORD format, bool b3D, bool bFrequencyControl) {
  if (!g_pDS) {
    LogMessage(GetProgramLog(), "  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  HRESULT hr = CreateStaticBuffer(resourceId, name, format, b3D, bFrequencyControl);
  if (FAILED(hr)) return hr;
  hr = FillBuffer();
  if (FAILED(hr)) {
    // A buffer that could not be filled would only ever play silence.
    Release();
    return hr;
  }
  m_pSoundRead->Close();
  if (name && *name) {
    m_strName = name;
  } else {
    char text[32];
    std::snprintf(text, sizeof(text), "Sound id %u", unsigned(resourceId));
    m_strName = text;
  }
  return S_OK;
}

HRESULT SoundObject::CreateStaticBuffer(DWORD resourceId, LPCSTR name, DWORD format, bool b3D,
                                        bool bFrequencyControl) {
  CLog* log = GetProgramLog();
  if (!g_pDS || !g_pDSListener) {
    LogMessage(log, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  Release();
  m_Pcm.clear();
  m_bPlaying = m_bSilenced = false;
  m_dwRepeatCount = 0;
  switch (format) {
    case kFormatWave:
      m_pSoundRead = std::make_unique<CWaveSoundRead>();
      break;
    case kFormatOgg:
      m_pSoundRead = std::make_unique<COggSoundRead>();
      break;
    default:
      LogMessage(log, "  SoundObject::CreateStaticBuffer error: unknown sound format %u\n", unsigned(format));
      return E_FAIL;
  }
  // A file far too large is not opened: reading it would only take memory
  // or time (the Ogg reader looks for the stream's last page from the end).
  uint64_t fileSize = 0;
  int64_t modified = 0;
  if (!FindSoundResource(resourceId, name) && name && *name && platform::GetFileInfo(name, fileSize, modified) &&
      !Storage::IsWithinSizeLimit(name, fileSize, kMaxSoundFileBytes, "sound")) {
    return E_FAIL;
  }
  HRESULT hr = m_pSoundRead->Open(resourceId, name);
  if (FAILED(hr)) return hr;

  // Decoded before the buffer is made, so that the buffer holds exactly the
  // sound there is (a truncated source gives a shorter sound).
  char source[48];
  std::snprintf(source, sizeof(source), "sound id %u", unsigned(resourceId));
  hr = DecodeSource(name && *name ? name : source);
  if (FAILED(hr)) return hr;

  WAVEFORMATEX wfx;
  m_pSoundRead->GetFormat(&wfx);
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
  if (b3D) desc.dwFlags |= DSBCAPS_CTRL3D;
  if (bFrequencyControl) desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
  desc.dwBufferBytes = static_cast<DWORD>(m_Pcm.size());
  desc.lpwfxFormat = &wfx;
  desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
  if (FAILED(hr)) {
    LogMessage(log, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
               m_strName.c_str(), ErrorName(hr));
    return hr;
  }
  m_dwDataSize = desc.dwBufferBytes;
  m_fLength = static_cast<float>(m_dwDataSize) / static_cast<float>(wfx.nAvgBytesPerSec);
  m_pDSBuffer->GetFrequency(&m_dwInitialFrequency);

  if (b3D) {
    if (hr == DS_NO_VIRTUALIZATION) {
      LogMessage(log, "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    }
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
    if (FAILED(hr)) {
      LogMessage(log, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n",
                 m_strName.c_str(), ErrorName(hr));
      return hr;
    }
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    hr = m_pDS3DBuffer->GetAllParameters(&m_dsBufferParams);
    if (FAILED(hr)) {
      LogMessage(log, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
                 m_strName.c_str(), ErrorName(hr));
    }
    m_dsBufferParams.dwMode = DS3DMODE_NORMAL;
    hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    if (FAILED(hr)) {
      LogMessage(log, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
                 m_strName.c_str(), ErrorName(hr));
    }
    if (g_pDefaultDistanceAttenuation) m_pDistanceAttenuation = g_pDefaultDistanceAttenuation;
  }
  return S_OK;
}

// Reads the whole source in blocks into m_Pcm. Reading stops at the end of
// the data, at a read that delivers nothing and at a broken block (keeping
// the good bytes before it), so a source that lies about its length can
// neither hang nor over-read.
HRESULT SoundObject::DecodeSource(const char* source) {
  CLog* log = GetProgramLog();
  WAVEFORMATEX wfx;
  m_pSoundRead->GetFormat(&wfx);
  const DWORD align = std::max<DWORD>(1, wfx.nBlockAlign);
  const DWORD expected = m_pSoundRead->GetSize();
  const DWORD limit = std::min<DWORD>(expected, DSBSIZE_MAX - DSBSIZE_MAX % align);
  m_Pcm.clear();
  m_Pcm.reserve(std::min(limit, kMaxReserve));
  DWORD offset = 0;
  HRESULT failure = S_OK;
  while (offset < limit) {
    const DWORD block = std::min(kReadBlock, limit - offset);
    m_Pcm.resize(offset + block);
    DWORD got = 0;
    HRESULT hr = m_pSoundRead->Read(block, m_Pcm.data() + offset, &got);
    offset += std::min(got, block);
    if (g_pLoadingProgressHandler && g_pLoadingProgressHandler->OnLoadingProgress(0, 0) != 0) {
      m_Pcm.clear();
      m_pSoundRead->Reset();
      return E_ABORT;
    }
    if (FAILED(hr)) {
      failure = hr;
      break;
    }
    if (got == 0) break;
  }
  offset -= offset % align;
  m_Pcm.resize(offset);
  m_Pcm.shrink_to_fit();
  m_pSoundRead->Reset();
  if (offset == 0) {
    LogMessage(log, "  SoundObject::FillBuffer error: no sound data in %s\n", source);
    return FAILED(failure) ? failure : E_FAIL;
  }
  if (offset < expected) {
    LogMessage(log, "  SoundObject::FillBuffer warning: %s ends after %u of %u bytes\n", source, unsigned(offset),
               unsigned(expected));
  }
  return S_OK;
}

HRESULT SoundObject::FillBuffer() {
  if (!m_pDSBuffer) return E_FAIL;
  if (m_Pcm.empty()) {
    if (!m_pSoundRead) return E_FAIL;
    HRESULT hr = DecodeSource(m_strName.c_str());
    if (FAILED(hr)) return hr;
  }
  void* p = nullptr;
  DWORD n = 0;
  HRESULT hr = m_pDSBuffer->Lock(0, m_dwDataSize, &p, &n, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n",
               m_strName.c_str(), ErrorName(hr));
    return hr;
  }
  const size_t bytes = std::min<size_t>(n, m_Pcm.size());
  std::memcpy(p, m_Pcm.data(), bytes);
  if (bytes < n) std::memset(static_cast<BYTE*>(p) + bytes, 0, n - bytes);
  m_pDSBuffer->Unlock(p, n, nullptr, 0);
  return S_OK;
}

HRESULT SoundObject::RestoreBuffers() {
  if (!m_pDSBuffer) return S_OK;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
               m_strName.c_str(), ErrorName(hr));
    return hr;
  }
  if (!(status & DSBSTATUS_BUFFERLOST)) return S_OK;
  for (int attempt = 1;; ++attempt) {
    hr = m_pDSBuffer->Restore();
    if (SUCCEEDED(hr)) break;
    if (attempt >= kMaxRestoreAttempts) {
      LogMessage(GetProgramLog(), "  SoundObject::RestoreBuffers error: Restore for %s returned %s\n",
                 m_strName.c_str(), ErrorName(hr));
      return hr;
    }
    Sleep(10);
  }
  hr = FillBuffer();
  return FAILED(hr) ? hr : S_OK;
}

// --- playing -------------------------------------------------------------------------------
HRESULT SoundObject::StartPlay(bool bLoop, DWORD repeatCount) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD status = 0;
  hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
               m_strName.c_str(), ErrorName(hr));
    return hr;
  }
  const DWORD flags = bLoop ? DSBPLAY_LOOPING : 0;
  if (m_bSilenced || (status & DSBSTATUS_PLAYING)) {
    SetPlayPosition(0.0f);
    // A playing buffer takes the new loop flag without restarting.
    if (!m_bSilenced) m_pDSBuffer->Play(0, 0, flags);
  } else {
    hr = m_pDSBuffer->Play(0, 0, flags);
    if (FAILED(hr)) return hr;
  }
  m_dwRepeatCount = repeatCount;
  m_bLooping = bLoop;
  m_bPlaying = true;
  return S_OK;
}

HRESULT SoundObject::PlayBuffer(bool bLoop) { return StartPlay(bLoop, 1); }

HRESULT SoundObject::PlayBufferTimes(DWORD count) { return StartPlay(false, count); }

HRESULT SoundObject::Stop() {
  if (!m_pDSBuffer) return E_FAIL;
  if (!m_bSilenced) {
    HRESULT hr = m_pDSBuffer->Stop();
    if (FAILED(hr)) return hr;
  }
  m_bPlaying = false;
  m_bSilenced = false;
  m_dwRepeatCount = 0;  // a stopped sound owes no more plays
  return m_pDSBuffer->SetCurrentPosition(0);
}

bool SoundObject::IsPlaying() {
  if (!m_pDSBuffer) return false;
  if (m_bPlaying && m_bSilenced) return true;
  DWORD status = 0;
  if (FAILED(m_pDSBuffer->GetStatus(&status))) return false;
  return (status & DSBSTATUS_PLAYING) != 0;
}

float SoundObject::GetPlayPosition() {
  if (!m_pDSBuffer || !m_pDS3DBuffer || m_dwDataSize == 0) return -1.0f;
  DWORD play = 0, write = 0;
  if (FAILED(m_pDSBuffer->GetCurrentPosition(&play, &write))) return -1.0f;
  return static_cast<float>(static_cast<double>(play) / m_dwDataSize * m_fLength);
}

HRESULT SoundObject::SetPlayPosition(float seconds) {
  if (!m_pDSBuffer || !m_pDS3DBuffer) return E_FAIL;
  if (!(seconds >= 0.0f && seconds < m_fLength)) return E_FAIL;
  const double bytes = static_cast<double>(seconds) / m_fLength * m_dwDataSize;
  const DWORD position = std::min<DWORD>(static_cast<DWORD>(bytes), m_dwDataSize - 1);
  HRESULT hr = m_pDSBuffer->SetCurrentPosition(position);
  if (m_bSilenced) {
    m_fSilencedPosition = seconds;
    m_dwSilencedTime = timeGetTime();
  }
  return hr;
}

// --- volume --------------------------------------------------------------------------------
HRESULT SoundObject::SetVolume(DWORD percent) {
  m_dwVolume = percent;
  if (!m_pDSBuffer) return E_FAIL;
  DWORD v = percent;
  if (m_dwMinVolume != 0 || m_dwMaxVolume != 100) {
    const float scaled = static_cast<float>(percent) * 0.01f *
                             (static_cast<float>(m_dwMaxVolume) - static_cast<float>(m_dwMinVolume)) +
                         static_cast<float>(m_dwMinVolume);
    v = scaled > 0.0f ? static_cast<DWORD>(scaled) : 0;
  }
  if (m_pDistanceAttenuation) {
    const float attenuated = static_cast<float>(v) * m_fAttenuationGain;
    v = attenuated > 0.0f ? static_cast<DWORD>(std::min(attenuated, 100.0f)) : 0;
  }
  if (m_bMuted) return E_FAIL;
  HRESULT hr = m_pDSBuffer->SetVolume(PercentToMillibels(v));
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_strName.c_str(),
               ErrorName(hr));
  }
  return hr;
}

DWORD SoundObject::GetVolume() {
  if (!m_pDSBuffer) return 0;
  LONG v = 0;
  HRESULT hr = m_pDSBuffer->GetVolume(&v);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_strName.c_str(),
               ErrorName(hr));
    return 0;
  }
  return MillibelsToPercent(v);
}

void SoundObject::SetVolumeRange(DWORD minimum, DWORD maximum) {
  m_dwMinVolume = minimum;
  m_dwMaxVolume = maximum;
}

void SoundObject::SetHalfVolumeRange() {
  SetVolumeRange(0, 50);
  SetVolume(m_dwVolume);
}

void SoundObject::ToggleMute() {
  if (m_bMuted) {
    m_bMuted = false;
    SetVolume(m_dwVolume);
  } else {
    if (m_pDSBuffer) m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = true;
  }
}

// --- 3-D -----------------------------------------------------------------------------------
// The distances go into the record as asked, the smallest one no closer than
// FLT_EPSILON; with an attenuation object DirectSound gets the largest float
// for both, so that it does not attenuate as well.
void SoundObject::SetRecordDistances(float minDistance, float maxDistance) {
  m_fMaxDistance = maxDistance;
  m_fMinDistance = minDistance > FLT_EPSILON ? minDistance : FLT_EPSILON;
  m_dsBufferParams.flMinDistance = m_fMinDistance;
  m_dsBufferParams.flMaxDistance = m_fMaxDistance;
  if (m_pDistanceAttenuation) {
    m_dsBufferParams.flMinDistance = FLT_MAX;
    m_dsBufferParams.flMaxDistance = FLT_MAX;
  }
}

HRESULT SoundObject::SendAllParameters() {
  m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
  HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
               m_strName.c_str(), ErrorName(hr));
  }
  return hr;
}

HRESULT SoundObject::SetObjectProperties(float minDistance, const D3DVECTOR& position, const D3DVECTOR& velocity,
                                         float maxDistance) {
  m_vPosition = position;
  m_dsBufferParams.vPosition = SwapYZ(position);
  m_dsBufferParams.vVelocity = SwapYZ(velocity);
  SetRecordDistances(minDistance, maxDistance);
  if (!m_pDS3DBuffer) return E_FAIL;
  return SendAllParameters();
}

HRESULT SoundObject::SetDistances(float minDistance, float maxDistance) {
  if (!m_pDS3DBuffer) return E_FAIL;
  m_pDS3DBuffer->GetPosition(&m_dsBufferParams.vPosition);
  m_pDS3DBuffer->GetVelocity(&m_dsBufferParams.vVelocity);
  SetRecordDistances(minDistance, maxDistance);
  return SendAllParameters();
}

HRESULT SoundObject::SetDistancesFrom(const DS3DBUFFER& params) {
  return SetDistances(params.flMinDistance, params.flMaxDistance);
}

void SoundObject::GetDistances(float* minDistance, float* maxDistance) const {
  if (minDistance) *minDistance = m_fMinDistance;
  if (maxDistance) *maxDistance = m_fMaxDistance;
}

HRESULT SoundObject::GetObjectProperties(DS3DBUFFER* params) {
  if (!params) return E_INVALIDARG;
  if (!m_pDS3DBuffer) return E_FAIL;
  params->dwSize = sizeof(DS3DBUFFER);
  HRESULT hr = m_pDS3DBuffer->GetAllParameters(params);
  if (SUCCEEDED(hr) && m_pDistanceAttenuation) {
    params->flMinDistance = m_fMinDistance;
    params->flMaxDistance = m_fMaxDistance;
  }
  return hr;
}

void SoundObject::SetPosition(const D3DVECTOR& position) {
  m_vPosition = position;
  if (!m_pDS3DBuffer) return;
  m_dsBufferParams.vPosition = SwapYZ(position);
  m_pDS3DBuffer->SetPosition(position.x, position.z, position.y, DS3D_IMMEDIATE);
}

D3DVECTOR SoundObject::GetPosition3D() {
  D3DVECTOR v = {0.0f, 0.0f, 0.0f};
  if (m_pDS3DBuffer && SUCCEEDED(m_pDS3DBuffer->GetPosition(&v))) return SwapYZ(v);
  return D3DVECTOR{0.0f, 0.0f, 0.0f};
}

D3DVECTOR SoundObject::GetVelocity() {
  D3DVECTOR v = {0.0f, 0.0f, 0.0f};
  if (m_pDS3DBuffer && SUCCEEDED(m_pDS3DBuffer->GetVelocity(&v))) return SwapYZ(v);
  return D3DVECTOR{0.0f, 0.0f, 0.0f};
}

HRESULT SoundObject::SetVelocity(float x, float y, float z) {
  if (!m_pDS3DBuffer) return E_FAIL;
  HRESULT hr = m_pDS3DBuffer->SetVelocity(x, z, y, DS3D_IMMEDIATE);
  if (SUCCEEDED(hr)) m_dsBufferParams.vVelocity = D3DVECTOR{x, z, y};
  return hr;
}

HRESULT SoundObject::SetConeAngles(DWORD insideAngle, DWORD outsideAngle) {
  if (!m_pDS3DBuffer) return E_FAIL;
  HRESULT hr = m_pDS3DBuffer->SetConeAngles(insideAngle, outsideAngle, DS3D_IMMEDIATE);
  if (SUCCEEDED(hr)) {
    m_dsBufferParams.dwInsideConeAngle = insideAngle;
    m_dsBufferParams.dwOutsideConeAngle = outsideAngle;
  }
  return hr;
}

void SoundObject::AttachToObject(CWorldPositionSource* object) {
  if (!object) return;
  m_pObject = object;
  Update();
}

void SoundObject::UpdatePosition() {
  if (m_pObject) {
    if (const float* p = m_pObject->GetWorldPosition()) m_vPosition = D3DVECTOR{p[0], p[1], p[2]};
  }
  SetPosition(m_vPosition);
}

// --- frequency and caps --------------------------------------------------------------------
DWORD SoundObject::GetFrequency() {
  DWORD hz = 0;
  if (!m_pDSBuffer || FAILED(m_pDSBuffer->GetFrequency(&hz))) return 0;
  return hz;
}

HRESULT SoundObject::SetFrequency(DWORD hz) {
  if (!m_pDSBuffer) return E_FAIL;
  const DSCAPS& caps = GetSoundDeviceCaps();
  DWORD low = caps.dwMinSecondarySampleRate;
  DWORD high = caps.dwMaxSecondarySampleRate;
  if (high == 0 || low > high) {  // caps never read
    low = DSBFREQUENCY_MIN;
    high = DSBFREQUENCY_MAX;
  }
  return m_pDSBuffer->SetFrequency(std::clamp(hz, low, high));
}

void SoundObject::GetBufferCaps(DSBCAPS* caps) {
  if (!caps) return;
  caps->dwSize = sizeof(DSBCAPS);
  if (m_pDSBuffer) m_pDSBuffer->GetCaps(caps);
}

bool SoundObject::IsSoftwareBuffer() {
  if (!m_pDSBuffer) return false;
  DSBCAPS caps = {};
  GetBufferCaps(&caps);
  return (caps.dwFlags & DSBCAPS_LOCHARDWARE) == 0;
}

// --- per-frame update ----------------------------------------------------------------------
void SoundObject::Update() {
  if (m_pObject) UpdatePosition();

  if (m_dwRepeatCount != 0 && !IsPlaying()) {
    --m_dwRepeatCount;
    if (m_dwRepeatCount != 0) PlayBufferTimes(m_dwRepeatCount);
  }

  if (!m_pDistanceAttenuation || !m_pDSBuffer) return;
  const D3DVECTOR& listener = GetListenerPosition();
  const float dx = m_vPosition.x - listener.x;
  const float dy = m_vPosition.y - listener.y;
  const float dz = m_vPosition.z - listener.z;
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float gain = m_pDistanceAttenuation->GetGain(distance, m_fMinDistance, m_fMaxDistance);
  m_fAttenuationGain = gain;
  const bool audible = gain > FLT_MIN;  // NaN is silence too

  if (audible && m_bSilenced) {
    // Resume where the sound would be had it played on unheard.
    m_bSilenced = false;
    const float elapsed = static_cast<float>(static_cast<DWORD>(timeGetTime() - m_dwSilencedTime)) * 0.001f;
    bool resume = true;
    if (m_bLooping) {
      SetPlayPosition(std::fmod(m_fSilencedPosition + elapsed, m_fLength));
    } else if (elapsed > m_fLength - m_fSilencedPosition) {
      m_bPlaying = false;
      m_pDSBuffer->SetCurrentPosition(m_dwDataSize - 1);
      resume = false;
    } else {
      SetPlayPosition(m_fSilencedPosition + elapsed);
    }
    if (resume) {
      m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
      m_pDSBuffer->Play(0, 0, m_bLooping ? DSBPLAY_LOOPING : 0);
    }
  } else if (!audible && !m_bSilenced && m_bPlaying) {
    // Only a sound the buffer still plays is silenced: a one-shot that has
    // ended must not come back when it is heard again.
    DWORD status = 0;
    if (SUCCEEDED(m_pDSBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING)) {
      m_fSilencedPosition = GetPlayPosition();
      m_dwSilencedTime = timeGetTime();
      m_bSilenced = true;
      m_pDSBuffer->Stop();
    }
  }
  SetVolume(m_dwVolume);
}

// --- process-wide helpers ------------------------------------------------------------------
SoundObject* FindSoundForObject(CWorldPositionSource* object) {
  if (!object) return nullptr;
  for (SoundObject* s : SoundList()) {
    if (s->GetAttachedObject() == object) return s;
  }
  return nullptr;
}

const std::vector<SoundObject*>& GetSoundObjects() { return SoundList(); }

void ToggleMuteAllSounds() {
  for (SoundObject* s : SoundList()) s->ToggleMute();
}

void UpdateAllSounds() {
  for (SoundObject* s : SoundList()) s->Update();
}

void SetSoundPositionScale(float scale) {
  g_fSoundPositionScale = scale;
  for (SoundObject* s : SoundList()) s->UpdatePosition();
}

D3DVECTOR ScaleBySoundPositionScale(const D3DVECTOR& v) {
  return D3DVECTOR{v.x * g_fSoundPositionScale, v.y * g_fSoundPositionScale, v.z * g_fSoundPositionScale};
}

void SetDefaultDistanceAttenuation(SoundObject::CDistanceAttenuation* attenuation) {
  g_pDefaultDistanceAttenuation = attenuation;
}

void SetSoundLoadingProgressHandler(SoundObject::CLoadingProgressHandler* handler) {
  g_pLoadingProgressHandler = handler;
}
