// The screensaver layer's sounds: DirectSound set up once with the scene's
// scale, the application's sound objects and music player, their volume,
// the listener at the camera, and the monitor going off and on.
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "MusicPlayer.h"
#include "Object.h"
#include "Scene.h"
#include "ScreensaverApp.h"
#include "SoundDevice.h"
#include "SoundObject.h"
#include "Utils/Log.h"

// Each part runs at most once, because its pending flag is cleared before any work; later calls
// only return S_OK.
HRESULT CScreensaverApp::InitSounds() {
  if (m_bSoundInitPending) {
    m_bSoundInitPending = false;
    const bool disabled = m_Settings["DisableSound"].GetInt() != 0;
    // Sound turned off in the settings skips DirectSound entirely. A failed start with sound
    // enabled is logged and sets DisableSound to 1.
    const bool ok = !disabled && SUCCEEDED(InitDirectSound(m_hWnd));
    if (ok) {
      m_bSoundsOn = true;
      // The two markers stand one metre apart: the scene's unit in metres.
      Object* a = m_pMainScene ? m_pMainScene->FindObject("Dummy_meter01", 3) : nullptr;
      Object* b = m_pMainScene ? m_pMainScene->FindObject("Dummy_meter02", 3) : nullptr;
      if (a && b) {
        const float* p = a->GetWorldPosition();
        const float* q = b->GetWorldPosition();
        const float d = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                                  (q[2] - p[2]) * (q[2] - p[2]));
        // The distance factor is 1/d: markers 2.5 units apart give 0.4. Coinciding markers make d
        // 0, so nothing is set and the error is logged. Without both markers, nothing is set or
        // logged.
        const float factor = 1.0f / d;
        if (d > 0.0f && std::isfinite(factor) && SUCCEEDED(SetDistanceFactor(factor)))
          LogMessage(GetProgramLog(), " SetDistanceFactor: %f\n", factor);
        else
          LogMessage(GetProgramLog(), "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      }
    } else if (!disabled) {
      LogMessage(GetProgramLog(), "Warning: DirectSound init failed!\n");
      m_Settings["DisableSound"] = 1;
    }
  }
  if (m_bMusicInitPending) {
    m_bMusicInitPending = false;
    // The player is made even when music is disabled; m_bMusicOn is set only when DirectSound is
    // already on or starts here.
    m_pMusicPlayer = new CMusicPlayer();
    if (m_Settings["DisableMusic"].GetInt() == 0) {
      if (m_bSoundsOn || SUCCEEDED(InitDirectSound(m_hWnd))) {
        m_bMusicOn = true;
      } else if (m_Settings["DisableMusic"].GetInt() == 0) {
        LogMessage(GetProgramLog(), "Warning: DirectSound init failed!\n");
        m_Settings["DisableMusic"] = 1;
      }
    }
  }
  return S_OK;
}

SoundObject* CScreensaverApp::LoadSound(DWORD resourceId, const char* name, bool b3D, bool bFrequencyControl) {
  auto* sound = new SoundObject();
  // Ogg is the default; only a name longer than 4 characters ending in exactly ".wav" or ".WAV"
  // selects wave.
  DWORD format = SoundObject::kFormatOgg;
  // After a termination request the sound stays empty, as with the sounds
  // off: the callers' settings on it still work.
  if (m_bSoundsOn && !LoadingCancelled()) {
    if (name) {
      LogMessage(GetProgramLog(), "Loading sound %s\n", name);
      const size_t n = std::strlen(name);
      if (n > 4 && (std::strcmp(name + n - 4, ".wav") == 0 || std::strcmp(name + n - 4, ".WAV") == 0))
        format = SoundObject::kFormatWave;
    }
    const HRESULT created = sound->Create(resourceId, name, format, b3D, bFrequencyControl);
    if (FAILED(created)) {
      // A creation ended with E_ABORT is not logged.
      if (created != E_ABORT)
        LogMessage(GetProgramLog(), "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
    } else if (FAILED(sound->SetVolume(static_cast<DWORD>(std::max(0, m_Settings["SoundsVolumePercentage"].GetInt()))))) {
      LogMessage(GetProgramLog(), "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
    }
  }
  // Priming runs for the first sound in the list whether or not it loaded. Without a buffer the
  // remembered volume stays 0, and 0 is set back.
  if (m_Sounds.empty()) {
    // The first sound is started once inaudibly, which primes the output.
    DWORD remembered = 0;
    if (LPDIRECTSOUNDBUFFER buffer = sound->GetBuffer()) {
      LONG volume = 0;
      const HRESULT hr = buffer->GetVolume(&volume);
      if (SUCCEEDED(hr))
        remembered = MillibelsToPercent(volume);
      else
        LogMessage(GetProgramLog(), "  SoundObject::GetVolume error: GetVolume for %s returned %s\n",
                   sound->GetName().c_str(), DXGetErrorStringA(hr));
    }
    sound->SetVolume(0);
    sound->PlayBuffer(false);
    if (sound->GetBuffer()) sound->Stop();
    sound->SetVolume(remembered);
  }
  // Every sound is listed, even an empty one, so DeleteSounds deletes it.
  m_Sounds.push_back(sound);
  return sound;
}

SoundObject* CScreensaverApp::LoadSoundByName(const std::string& name, bool b3D, bool bFrequencyControl) {
  return LoadSound(0, name.c_str(), b3D, bFrequencyControl);
}

void CScreensaverApp::SetSoundsVolume(int percent, bool filter) {
  for (SoundObject* sound : m_Sounds) {
    // With filter set, only 3D sounds change.
    if (!sound || (filter && !sound->Is3D())) continue;
    // The level is percent / 100 times the sounds setting: 50 and 80 give 40, and negative results
    // clamp to 0.
    const float level = static_cast<float>(percent) / 100.0f *
                        static_cast<float>(m_Settings["SoundsVolumePercentage"].GetInt());
    sound->SetVolume(static_cast<DWORD>(std::max(0, static_cast<int>(level))));
  }
}

void CScreensaverApp::DeleteSounds() {
  // Taken by reference so each slot is nulled before the list is cleared.
  for (SoundObject*& sound : m_Sounds) {
    if (!sound) continue;
    if (sound->GetBuffer()) sound->Stop();
    delete sound;
    sound = nullptr;
  }
  m_Sounds.clear();
  if (m_pMusicPlayer) {
    m_pMusicPlayer->Stop(false);
    delete m_pMusicPlayer;
    m_pMusicPlayer = nullptr;
  }
}

void CScreensaverApp::UpdateSounds() {
  UpdateAllSounds();
  // UpdateAllSounds runs every call; the listener moves only when there is a current camera.
  Camera* camera = m_pMainScene ? m_pMainScene->GetCurrentCamera() : nullptr;
  if (!camera) return;
  const float* position = camera->GetWorldPosition();
  g_vListenerPosition = D3DVECTOR{position[0], position[1], position[2]};
  camera->UpdateView();
  const D3DXMATRIX& view = camera->GetViewMatrix();
  // UpdateView runs first so this frame's view matrix gives the front vector, taken from its third
  // column.
  const D3DVECTOR front{view._13, view._23, view._33};
  D3DXVECTOR3 up = camera->GetUpVector();
  D3DXVec3Normalize(&up, &up);
  if (camera->GetSwapYZ()) std::swap(up.y, up.z);
  SetListenerParameters(front, D3DVECTOR{up.x, up.y, up.z}, 0.0f);
}

void CScreensaverApp::OnMonitorPowerMessage(WPARAM wParam, LPARAM) {
  // wParam 0 restores the sounds to their full setting and the music to its volume percentage; any
  // other value sets both to 0.
  if (wParam == 0) {
    SetSoundsVolume(100, false);
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(m_Settings["MusicVolumePercentage"].GetInt());
  } else {
    SetSoundsVolume(0, false);
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(0);
  }
}
