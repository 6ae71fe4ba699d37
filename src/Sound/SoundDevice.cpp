// The sound device and listener.
//
// Sections: process-wide state, set-up and release, caps and speakers,
// listener, volume scale.
#include "SoundDevice.h"

#include <objbase.h>

#include <cmath>
#include <cstring>

#include "SoundInternal.h"
#include "Utils/Log.h"

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------
LPDIRECTSOUND8 g_pDS = nullptr;
LPDIRECTSOUNDBUFFER g_pDSBPrimary = nullptr;
LPDIRECTSOUND3DLISTENER8 g_pDSListener = nullptr;
D3DVECTOR g_vListenerPosition = {0.0f, 0.0f, 0.0f};
D3DVECTOR g_vListenerVelocity = {0.0f, 0.0f, 0.0f};

namespace {

using sound_internal::ErrorName;
using sound_internal::SwapYZ;

DSCAPS g_dsCaps = {};
DS3DLISTENER g_dsListenerParams = {};  // DirectSound axes
D3DVECTOR g_vListenerEnginePosition = {0.0f, 0.0f, 0.0f};
LONG g_lSavedPrimaryVolume = 0;
bool g_bPrimaryMuted = false;

void LogCapsFlags(const DSCAPS& caps) {
  struct Flag {
    DWORD bit;
    const char* text;
  };
  static const Flag kFlags[] = {
      {DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n"},
      {DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n"},
      {DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n"},
      {DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"},
      {DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n"},
  };
  CLog* log = GetProgramLog();
  LogMessage(log, " Sound device parameters:\n");
  for (const Flag& f : kFlags) {
    if (caps.dwFlags & f.bit) LogMessage(log, "%s", f.text);
  }
  LogMessage(log, "  supports sample rates from %u Hz to %u Hz\n", unsigned(caps.dwMinSecondarySampleRate),
             unsigned(caps.dwMaxSecondarySampleRate));
  LogMessage(log, "  number of unallocated static buffers %u\n", unsigned(caps.dwFreeHwMixingStaticBuffers));
  LogMessage(log, "  maximum number of static buffers %u\n", unsigned(caps.dwMaxHwMixingStaticBuffers));
  LogMessage(log, "  number of unallocated 3-D buffers %u\n", unsigned(caps.dwFreeHw3DStaticBuffers));
  LogMessage(log, "  maximum number of static 3-D buffers %u\n", unsigned(caps.dwMaxHw3DStaticBuffers));
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and release
// ---------------------------------------------------------------------------
BOOL CALLBACK EnumSoundDevicesCallback(LPGUID, LPCSTR lpcstrDescription, LPCSTR lpcstrModule, LPVOID) {
  LogMessage(GetProgramLog(), " Sound device: %s\n", lpcstrDescription ? lpcstrDescription : "");
  LogMessage(GetProgramLog(), " Device module: %s\n", lpcstrModule ? lpcstrModule : "");
  return TRUE;
}

HRESULT InitDirectSound(HWND hWnd) {
  CLog* log = GetProgramLog();
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    LogMessage(log, "  InitDirectSound error: CoInitialize returned %s\n", ErrorName(hr));
    return hr;
  }
  DirectSoundEnumerateA(EnumSoundDevicesCallback, nullptr);

  hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
  if (FAILED(hr)) {
    LogMessage(log, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", ErrorName(hr));
    return hr;
  }
  GetSoundDeviceBufferCaps(g_dsCaps);
  LogCapsFlags(g_dsCaps);
  LogMessage(log, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

  hr = g_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    LogMessage(log, "  InitDirectSound error: SetCooperativeLevel returned %s\n", ErrorName(hr));
    return hr;
  }

  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
  if (FAILED(hr)) {
    LogMessage(log, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
               ErrorName(hr));
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
      LogMessage(log, "  InitDirectSound error: CreateSoundBuffer returned %s\n", ErrorName(hr));
      return hr;
    }
  }

  hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener8, reinterpret_cast<void**>(&g_pDSListener));
  if (FAILED(hr)) {
    LogMessage(log, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
               ErrorName(hr));
    return hr;
  }
  std::memset(&g_dsListenerParams, 0, sizeof(g_dsListenerParams));
  g_dsListenerParams.dwSize = sizeof(DS3DLISTENER);
  g_pDSListener->GetAllParameters(&g_dsListenerParams);
  g_vListenerEnginePosition = D3DVECTOR{0.0f, 0.0f, 0.0f};

  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.nAvgBytesPerSec = 176400;
  wfx.nBlockAlign = 4;
  wfx.wBitsPerSample = 16;
  hr = g_pDSBPrimary->SetFormat(&wfx);
  if (FAILED(hr)) {
    LogMessage(log, "  InitDirectSound error: SetFormat returned %s\n", ErrorName(hr));
    return hr;
  }
  g_pDSBPrimary->GetVolume(&g_lSavedPrimaryVolume);
  return S_OK;
}

HRESULT ReleaseDirectSound() {
  CLog* log = GetProgramLog();
  if (g_bPrimaryMuted && g_pDSBPrimary) g_pDSBPrimary->SetVolume(g_lSavedPrimaryVolume);
  g_bPrimaryMuted = false;
  LogMessage(log, " Release g_pDSBPrimary\n");
  SAFE_RELEASE(g_pDSBPrimary);
  LogMessage(log, " Release g_pDSListener\n");
  SAFE_RELEASE(g_pDSListener);
  LogMessage(log, " Release g_pDS\n");
  SAFE_RELEASE(g_pDS);
  std::memset(&g_dsCaps, 0, sizeof(g_dsCaps));
  CoUninitialize();
  return S_OK;
}

LPDIRECTSOUND8 GetDirectSound() { return g_pDS; }

// ---------------------------------------------------------------------------
// Caps and speakers
// ---------------------------------------------------------------------------
DSCAPS& GetSoundDeviceBufferCaps(DSCAPS& caps) {
  caps.dwSize = sizeof(DSCAPS);
  if (g_pDS) {
    HRESULT hr = g_pDS->GetCaps(&caps);
    if (FAILED(hr)) {
      LogMessage(GetProgramLog(), "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", ErrorName(hr));
    }
  }
  return caps;
}

const DSCAPS& GetSoundDeviceCaps() { return g_dsCaps; }

std::string GetSoundDeviceSpeakerConfig() {
  static const char kUnknown[] = "unknown speaker config";
  if (!g_pDS) return kUnknown;
  DWORD config = 0;
  HRESULT hr = g_pDS->GetSpeakerConfig(&config);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n",
               ErrorName(hr));
    return kUnknown;
  }
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
      return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
      return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
      return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string text = "The audio is played through stereo speakers.\n";
      switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_MIN:
          text += "The speakers are directed over an arc of 5 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_NARROW:
          text += "The speakers are directed over an arc of 10 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_WIDE:
          text += "The speakers are directed over an arc of 20 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_MAX:
          text += "The speakers are directed over an arc of 180 degrees.";
          break;
        default:
          break;
      }
      return text;
    }
    case DSSPEAKER_SURROUND:
      return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
      return kUnknown;
  }
}

// ---------------------------------------------------------------------------
// Listener
// ---------------------------------------------------------------------------
HRESULT SetRolloffFactor(float factor) {
  if (!g_pDSListener) return E_FAIL;
  HRESULT hr = g_pDSListener->SetRolloffFactor(factor, DS3D_IMMEDIATE);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SetRolloffFactor error: SetRolloffFactor returned %s\n", ErrorName(hr));
  }
  g_dsListenerParams.flRolloffFactor = factor;
  return hr;
}

HRESULT SetDistanceFactor(float metresPerUnit) {
  if (!g_pDSListener) return E_FAIL;
  HRESULT hr = g_pDSListener->SetDistanceFactor(metresPerUnit, DS3D_IMMEDIATE);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  SetDistanceFactor error: SetDistanceFactor returned %s\n", ErrorName(hr));
  }
  g_dsListenerParams.flDistanceFactor = metresPerUnit;
  return hr;
}

float GetDistanceFactor() {
  if (!g_pDSListener) return 0.0f;
  float factor = 0.0f;
  HRESULT hr = g_pDSListener->GetDistanceFactor(&factor);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "  GetDistanceFactor error: GetDistanceFactor returned %s\n", ErrorName(hr));
    return 0.0f;
  }
  return factor;
}

// The caller's vectors are swapped as copies: a caller that keeps its front
// and top vectors from frame to frame sends the same orientation each time.
HRESULT SetListenerParameters(const D3DVECTOR& vFront, const D3DVECTOR& vTop, float dopplerFactor) {
  if (!g_pDSListener) return E_FAIL;
  g_vListenerEnginePosition = g_vListenerPosition;
  g_dsListenerParams.dwSize = sizeof(DS3DLISTENER);
  g_dsListenerParams.vPosition = SwapYZ(g_vListenerPosition);
  g_dsListenerParams.vVelocity = SwapYZ(g_vListenerVelocity);
  g_dsListenerParams.vOrientFront = SwapYZ(vFront);
  g_dsListenerParams.vOrientTop = SwapYZ(vTop);
  g_dsListenerParams.flDopplerFactor = dopplerFactor;
  return g_pDSListener->SetAllParameters(&g_dsListenerParams, DS3D_IMMEDIATE);
}

const D3DVECTOR& GetListenerPosition() { return g_vListenerEnginePosition; }

void ToggleMutePrimaryBuffer() {
  if (!g_pDSBPrimary) return;
  if (g_bPrimaryMuted) {
    g_pDSBPrimary->SetVolume(g_lSavedPrimaryVolume);
    g_bPrimaryMuted = false;
  } else {
    g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
    g_bPrimaryMuted = true;
  }
}

// ---------------------------------------------------------------------------
// Volume scale
// ---------------------------------------------------------------------------
LONG PercentToMillibels(DWORD percent) {
  if (percent == 0) return DSBVOLUME_MIN;
  // Above 100 % DirectSound would refuse the positive volume: full volume.
  if (percent > 100) percent = 100;
  const float mb = std::floor(5000.0f * std::log10(static_cast<float>(percent) * 0.01f) + 0.5f);
  return mb < static_cast<float>(DSBVOLUME_MIN) ? DSBVOLUME_MIN : static_cast<LONG>(mb);
}

DWORD MillibelsToPercent(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0;
  const float p = std::floor(100.0f * std::pow(10.0f, static_cast<float>(volume) * 0.0002f) + 0.5f);
  return static_cast<DWORD>(p);
}
