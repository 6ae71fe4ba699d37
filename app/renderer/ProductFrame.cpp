// The product's frame: the per-frame step (start-up fade, music start, the
// timed effects), the scene update in its fixed order (cameras, clock,
// candle halo, flames, heat-haze capture and grid, lava mixer, fire bed,
// particles, room, halo), the clock hands at the local time, the candle halo
// and the candle flame's frame ranges.
#include "BrasmoreQuellinApp.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "RenderToTexture.h"
#include "Scene.h"
#include "Smoke.h"
#include "TextureMixer.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Node.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl.h"
#include "Utils/Utils.h"

// Runs once a frame before drawing. The fade follows t, the clock's time in seconds; with no clock
// t is taken as 3, so the fade is skipped and the full volume applies at once.
HRESULT CBrasmoreQuellinApp::FrameMove() {
  const double t = m_pClock ? m_pClock->GetTime() : 3.0;
  auto musicVolume = [&] { return m_Settings["MusicVolumePercentage"].GetInt(); };
  if (t < 3.0) {
    // A quarter sine over the first 3 s: at t = 1.5, f = sin(π/4) ≈ 0.71, so the sounds play at 70
    // % and the music at 0.71 of its set percentage.
    const float f = std::sin(3.1415927f / 2.0f * static_cast<float>(t) / 3.0f);
    m_fFadeLevel = f;
    SetSoundsVolume(static_cast<int>(100.0f * f));
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(static_cast<int>(static_cast<float>(musicVolume()) * f));
  } else {
    m_fFadeLevel = 1.0f;
    // Set once, on the first frame past the fade, and the flag is then cleared so later frames
    // leave the volumes alone here.
    if (m_bFullVolumePending) {
      SetSoundsVolume(100);
      if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(musicVolume());
      m_bFullVolumePending = false;
    }
  }
  // Play is called on one frame only; the flag keeps it from being called again by this method.
  if (m_bMusicStartPending) {
    if (m_pMusicPlayer) m_pMusicPlayer->Play(false, false);
    m_bMusicStartPending = false;
  }
  // The timed effects run in this order each frame: cracks, smoke columns (only when both columns
  // exist), hour chime, candle flame, then the music player's own update.
  UpdateCracks();
  if (m_pSmoke1 && m_pSmoke2) UpdateSmokeEmitters(static_cast<float>(m_SceneTimer.GetFrameTime()));
  UpdateChimes();
  AnimateCandleFlames();
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
  return S_OK;
}

// On the first call looks up the flame and its dummy and turns three frame ranges into
// milliseconds. Afterwards, each time the flame's mesh animation has stopped, picks a range
// through CandleRangeIndex and plays it on the flame and the dummy at the CandleFlameAnimSpeed
// leaf.
void CBrasmoreQuellinApp::AnimateCandleFlames() {
  CandleFlames& c = m_Candle;
  if (!m_pMainScene) return;
  if (!c.looked) {
    c.looked = true;
    c.flame = m_pMainScene->FindGeomObject("Candle_flame01");
    c.dummy = m_pMainScene->FindObject("Dummy_flame01", 3);
    // f is one frame in milliseconds, taken from the flame or 1/30 s without it: at 30 frames a
    // second f ≈ 33.3, so the first range runs from 0 to 666 ms (frames 0 to 20).
    const float f = (c.flame ? c.flame->GetFrameTime() : 1.0f / 30.0f) * 1000.0f;
    const float table[3][2] = {{0, 20 * f}, {41 * f, 60 * f}, {60 * f, 80 * f}};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 2; ++k) c.ranges[i][k] = static_cast<uint32_t>(table[i][k]);
    c.index = Rand15() % 5;
  }
  if (!c.flame) return;
  c.index = CandleRangeIndex(c.index);
  // The first range starts at once, without waiting for an animation to end; the dummy is not
  // started on this path.
  if (c.first) {
    c.first = false;
    PlayFlameAnimationRange(c.ranges[c.index][0], c.ranges[c.index][1], Leaf("CandleFlameAnimSpeed"));
  }
  // While a range is still playing nothing changes, so each range plays to its end before the next
  // one is chosen.
  if (c.flame->IsMeshAnimationPlaying()) return;
  c.index = CandleRangeIndex(Rand15() % 5);
  const float speed = Leaf("CandleFlameAnimSpeed");
  const uint32_t start = c.ranges[c.index][0], end = c.ranges[c.index][1];
  PlayFlameAnimationRange(start, end, speed);
  if (c.dummy)
    c.dummy->PlayAnimation(0.0f, static_cast<int>(start), static_cast<int>(end), speed, 1, true, false);
}

// Range ends arrive in milliseconds and are passed on in seconds, so 666 ms becomes 0.666 s. A
// flame with fewer than two mesh frame times, or an empty or reversed range, is left as it is.
void CBrasmoreQuellinApp::PlayFlameAnimationRange(uint32_t start, uint32_t end, float speed) {
  GeomObject* flame = m_Candle.flame;
  if (!flame || flame->GetMeshFrameTimeCount() < 2 || start >= end) return;
  const float s = static_cast<float>(start) * 0.001f, e = static_cast<float>(end) * 0.001f;
  if (e != s) flame->PlayMeshAnimation(s, e, speed, 0.0f);
  // A static flame is made dynamic before its vertex formats are changed.
  if (flame->IsStatic()) flame->MakeDynamic();
  // The flame's meshes take a second texture-coordinate set.
  for (int i = 0; i < flame->GetMeshCount(); ++i) {
    Mesh* mesh = flame->GetMesh(i);
    if (!mesh) continue;
    const DWORD format = mesh->GetVertexFormat();
    // The texture-count field is read out of the vertex format; only when it is below 2 is that
    // field alone replaced by two sets, and the other format bits are kept. This check runs on
    // every call, so a mesh that already has two or more sets is left unchanged.
    if (((format & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) < 2)
      mesh->ChangeVertexFormat((format & ~static_cast<DWORD>(D3DFVF_TEXCOUNT_MASK)) | D3DFVF_TEX2);
  }
}

// Sets the cameras and poses the animated parts, then draws in this order: the fire bed (into the
// capture when the haze is on), the grid, the fireplace objects and the scene, and the halo last.
void CBrasmoreQuellinApp::UpdateScene() {
  if (!m_pMainScene) return;
  // The capture camera keeps a 4:3 aspect ratio (1.3333334) whatever the screen's shape.
  if (Camera* capture = m_pMainScene->FindCamera("Camera01_rt")) capture->SetAspectRatio(1.3333334f);
  if (Camera* camera = m_pMainScene->FindCamera("Camera01")) {
    camera->Apply(m_pd3dDevice);
    m_pMainScene->SetCurrentCamera(camera);
  }
  // The clock hands and the halo set their local matrices before the hierarchy update, so their
  // world matrices are current for this frame's drawing.
  UpdateClockHands();
  UpdateCandleHalo();
  m_pMainScene->GetRootObject()->UpdateHierarchy();
  // The fire bed is shown only while it is drawn here, sorted.
  auto showFireBed = [&](bool visible) {
    for (const FireBedEntry& entry : m_FireBed) {
      entry.object->SetVisible(visible, false);
      for (Object* child : entry.object->GetChildren())
        if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->SetVisible(visible, true);
    }
  };
  showFireBed(true);
  m_BigFlames.Update(static_cast<float>(m_SceneTimer.GetFrameTime()));
  m_SmallFlames.Update(static_cast<float>(m_SceneTimer.GetFrameTime()));
  const bool hazeOn = m_Settings["EnableAirRefraction"].GetInt() != 0;
  if (hazeOn && m_pAirRefractionGrid) {
    const float scale = Leaf("ARNoiseScale"), frequency = Leaf("ARNoiseFreq"), amplitude = Leaf("ARNoiseAmp"),
                speed = Leaf("ARNoiseMoveSpeed");
    Leaf("ARNoiseSeed");  // read, as the tuning panel lists it; the grid has no seed
    m_pAirRefractionGrid->Update(static_cast<float>(m_SceneTimer.GetFrameTime()), scale, frequency, amplitude, speed);
  }
  if (m_pLavaTexMixer) {
    IDirect3DTexture9* texture = m_LavaMixerTarget.GetTexture();
    // The lava material is pointed at the mixer's target texture again only when that texture
    // object has changed.
    if (texture != m_pLavaMixerTexture) {
      m_pLavaMixerTexture = texture;
      ApplyLavaMixerTexture();
    }
    m_pLavaTexMixer->SetSourceTexture(texture);
    m_pLavaTexMixer->Mix(m_pd3dDevice);
  }
  // With the haze the fire bed is drawn into the capture and reaches the
  // screen through the grid.
  auto air = [&] {
    return m_Settings["EnableAirRefraction"].GetInt() != 0 && !m_bAirRefractionFailed && m_pAirRefractionGrid &&
           m_pAirRefractionGrid->IsReady() && m_pAirTexture;
  };
  // air() is asked again after drawing. If Begin failed, the failure flag makes it false, so End
  // and the grid are skipped for a capture that never began.
  if (air()) {
    if (FAILED(m_pAirTexture->Begin())) {
      m_bAirRefractionFailed = true;
    } else if (Camera* current = m_pMainScene->GetCurrentCamera()) {
      current->Apply(m_pd3dDevice);
    }
  }
  // With the haze on, the fire bed drawing and the three particle updates fall between Begin and
  // End.
  DrawFireBedObjects();
  for (Smoke* system : {m_pEmitter1, m_pSmoke1, m_pSmoke2})
    if (system) system->Update(static_cast<float>(m_SceneTimer.GetFrameTime()));
  if (air()) {
    m_pAirTexture->End();
    // The grid's state changes are kept inside a pushed state level, and the pop undoes them.
    if (m_pStateManager) m_pStateManager->PushStateLevel();
    if (m_pAirTexture->IsExactSize()) m_pAirTexture->ApplySamplerStates();
    m_pAirRefractionGrid->Draw(m_pAirTexture->GetTexture());
    if (m_pStateManager) m_pStateManager->PopStateLevel();
    // A capture of another size than the screen (1280 x 960 on wide modes)
    // draws without the screen's depth: the fire bed's depth is laid down
    // here, so that the room drawn next does not cover the coals and logs.
    if (!m_pAirTexture->IsSharingDepth()) DrawFireBedDepth();
  }
  // Source-alpha blending is set for the fireplace objects and the scene that are drawn next.
  if (m_pStateManager) {
    m_pStateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_pStateManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_pStateManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  // Hidden before the scene's render, so the render does not draw the fire bed a second time.
  showFireBed(false);
  DrawFireplaceObjects();
  m_pMainScene->Render();
  // The candle halo, last: its first mesh only.
  if (GeomObject* halo = m_pMainScene->FindGeomObject("Halo01")) {
    halo->SetVisible(true, true);
    halo->RenderMesh(m_pd3dDevice, 0);
    halo->SetVisible(false, true);
  }
}

// Looks up the six hands once and keeps their rest matrices. Each frame it turns every hand from
// its rest matrix, so turns never add up. If any one hand is missing, none of the six moves.
void CBrasmoreQuellinApp::UpdateClockHands() {
  ClockHands& c = m_Clock;
  if (!m_pMainScene) return;
  const bool first = !c.looked;
  if (first) {
    c.looked = true;
    const char* names[6] = {"Arrow_hour01", "Arrow_min01", "Arrow_sec01",
                            "Arrow_hour_shadow01", "Arrow_min_shadow01", "Arrow_sec_shadow01"};
    c.found = true;
    for (int i = 0; i < 6; ++i) {
      c.hands[i] = m_pMainScene->FindGeomObject(names[i]);
      if (!c.hands[i]) c.found = false;
    }
    if (c.found)
      for (int i = 0; i < 6; ++i) c.rest[i] = c.hands[i]->GetLocalMatrix();
  }
  if (!c.found) return;
  // Hour and minute come from the local wall-clock time; the second hand instead runs on the scene
  // timer from the starting time.
  const std::time_t now = static_cast<std::time_t>(GetWallClockTime());
  std::tm local{};
  localtime_r(&now, &local);
  const int hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
  const double s = m_SceneTimer.GetTime();
  if (first) {
    c.base = s;
    // start is the second of the day at the first call, so 10:15:42 gives 36942. Its hours and
    // minutes are whole minutes, so fmod by 60 keeps only 42 plus the time that has passed.
    c.start = hour * 3600.0 + minute * 60.0 + second;
    c.startSecond = second;
  }
  // On the first change of the wall-clock second, the base is reset so that s - base is 1.05. The
  // hand then shows startSecond + 1.05, which the 0.2 s step draws as startSecond + 1.0, in line
  // with the wall clock's new second.
  if (!c.synchronised && second != c.startSecond) {
    c.synchronised = true;
    c.base = s - 1.05;
  }
  float angles[3];
  ClockHandAngles(hour, minute, second, std::fmod(s - c.base + c.start, 60.0), angles);
  for (int i = 0; i < 6; ++i) {
    D3DXMATRIX turn, local;
    // Hands i and i + 3 (a hand and its shadow) share one angle. The angle is negated for the z
    // rotation, and the turn comes ahead of the rest matrix in the product.
    D3DXMatrixRotationZ(&turn, -angles[i % 3]);
    D3DXMatrixMultiply(&local, &turn, &c.rest[i]);
    c.hands[i]->SetLocalMatrix(local);
  }
}

// At 3:30:15 the hour angle is 3.5 × 0.5233 + 0.04 ≈ 1.87 rad and the minute angle is 30.25 ×
// 0.1047 + 0.03 ≈ 3.20 rad; the small constants are added to every reading.
void CBrasmoreQuellinApp::ClockHandAngles(int hour, int minute, int second, double seconds, float angles[3]) {
  // 6.28 / 12 and 6.28 / 60 per hour and minute; the second hand moves in
  // steps of 0.2 s.
  angles[0] = (static_cast<float>(hour) + static_cast<float>(minute) / 60.0f) * 0.52333337f + 0.04f;
  angles[1] = (static_cast<float>(minute) + static_cast<float>(second) / 60.0f) * 0.10466667f + 0.03f;
  // The seconds value is cut down to a multiple of 0.2, so 42.37 becomes 42.2, about 4.42 rad.
  angles[2] = static_cast<float>(seconds - std::fmod(seconds, 0.2)) * 0.10466667f;
}

// Scales the halo about its rest matrix by 1 + noise × CandleHaloScaleFactor, with the noise read
// from the Omni09 light's range modifier: a value of 0.2 and a factor of 0.5 give 1.1. Without
// that modifier the scale stays 1.
void CBrasmoreQuellinApp::UpdateCandleHalo() {
  CandleHalo& h = m_Halo;
  if (!m_pMainScene) return;
  if (!h.looked) {
    h.looked = true;
    h.halo = m_pMainScene->FindGeomObject("Halo01");
    if (h.halo) h.rest = h.halo->GetLocalMatrix();
    // Looked up only once, so the noise ranges must already be set up by the first call; a missing
    // entry is not looked for again.
    auto it = m_NoiseRanges.find("Omni09");
    h.range = it == m_NoiseRanges.end() ? nullptr : it->second.get();
  }
  if (!h.halo) return;
  const float k = (h.range ? h.range->GetValue() : 0.0f) * Leaf("CandleHaloScaleFactor") + 1.0f;
  D3DXMATRIX scaling, local;
  D3DXMatrixScaling(&scaling, k, k, k);
  D3DXMatrixMultiply(&local, &scaling, &h.rest);
  h.halo->SetLocalMatrix(local);
}
