#include "BrasmoreQuellinApp.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ctime>
#include <regex>

#include "Camera.h"
#include "D3DHelpers.h"
#include "DeviceStateManager.h"
#include "Effects/Material.h"
#include "Effects/MaterialEffect.h"
#include "GeomObject.h"
#include "Light.h"
#include "LightSet.h"
#include "Mesh.h"
#include "RenderToTexture.h"
#include "Smoke.h"
#include "TextureMixer.h"
#include "Sound/MusicPlayer.h"
#include "Sound/Playlist.h"
#include "Sound/SoundObject.h"
#include "Scene.h"
#include "Utils/Log.h"
#include "SettingsRecord.h"
#include "SystemInfo.h"
#include "Utils/Node.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl.h"

namespace {
// The particle systems are Smoke objects, deleted through their own type
// (Smoke has no virtual destructor; nothing derives from it in the program).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
void DeleteSmoke(Smoke*& system) {
  delete system;
  system = nullptr;
}
#pragma GCC diagnostic pop
}  // namespace

CBrasmoreQuellinApp::CBrasmoreQuellinApp(const std::string& commandLine) : CScreensaverApp(commandLine) {
  m_strProductName = "Brasmore Quellin";
  m_strScreensaverTitle = m_strProductName + " 3D Screensaver";
  m_strWallpaperTitle = m_strProductName + " 3D Animated Wallpaper";
  m_strShortName = "brasmore";
  m_strVersion = "1.1";
  m_strProductNumber = "23";
}

// The pack built into the program ("BRASMORE.SSS"); a "brasmore.sss" in the
// working folder takes its place.
HRESULT CBrasmoreQuellinApp::LoadScene() {
  m_bFullSizeTextures = m_Settings["HighQualityTextures"].GetInt();
  if (!m_pMainScene) m_pMainScene = new Scene(m_pd3dDevice);
  // The sounds' share of the progress total: the pack's item count is added
  // when the pack is parsed, before its objects are built.
  if (m_Settings["DisableSound"].GetInt() == 0) m_nTotalSteps += kSoundLoadingSteps;
  LogMessage(GetProgramLog(), "Loading scene...\n");
  // Index buffers may be reordered for the objects up to and including the
  // heat-haze sheet, whose grid relies on its index order, and not after it.
  m_pMainScene->AddLoadHook("Airplane01", [](bool begin) { Mesh::SetOptimizeMeshes(begin); });
  if (!LoadScenePack("brasmore.sss")) return E_FAIL;
  m_pMainScene->GetRootObject()->UpdateHierarchy();
  LogMessage(GetProgramLog(), "Loading scene completed\n");
  LogMessage(GetProgramLog(), "Starting flames...\n");

  // The heat-haze sheet is never drawn as it is.
  if (auto* airplane = dynamic_cast<GeomObject*>(m_pMainScene->FindObject("Airplane01", 3)))
    airplane->SetVisible(false, true);
  // The scene camera fills the scene viewport; a 16:9 monitor, or a scene
  // wider than 16:10, sees the fire a little closer.
  auto* camera = dynamic_cast<Camera*>(m_pMainScene->FindObject("Camera01", 3));
  auto* captureCamera = dynamic_cast<Camera*>(m_pMainScene->FindObject("Camera01_rt", 3));
  if (camera) {
    camera->SetAspectRatio(m_fSceneAspect);
    if (m_Settings["MonitorAspectRatio"].GetInt() == 2 || m_fSceneAspect > 1.6000001f)
      camera->SetFieldOfView(camera->GetFieldOfView() * Leaf("Camera1.78FOVScale"));
  }
  if (captureCamera) captureCamera->SetAspectRatio(4.0f / 3.0f);

  // The heat haze: a grid between the two dummies shaped by the sheet.
  Object* corner1 = m_pMainScene->FindObject("Dummy01", 3);
  Object* corner2 = m_pMainScene->FindObject("Dummy02", 3);
  m_pAirRefractionGrid.reset();
  if (m_Settings["EnableAirRefraction"].GetInt() != 0) {
    auto* sheet = dynamic_cast<GeomObject*>(m_pMainScene->FindObject("Airplane01", 3));
    const Mesh* shape = sheet && sheet->GetMeshCount() > 0 ? sheet->GetMesh(0) : nullptr;
    auto cells = [&](const char* leaf) { return static_cast<uint16_t>(std::clamp(Leaf(leaf), 0.0f, 1000.0f)); };
    m_pAirRefractionGrid = AirRefractionGrid::Build(m_pStateManager, cells("ARWidth"), cells("ARHeight"), corner1,
                                                    corner2, shape);
    // The grid's texture coordinates come from the camera the capture is
    // drawn with (the scene camera, at the scene's aspect ratio), so the fire
    // lands where the room around it is drawn.
    m_pAirRefractionGrid->SetCamera(camera);
  }
  SetUpFlames();

  LogMessage(GetProgramLog(), "Trying to create m_AirTexture\n");
  D3DDISPLAYMODE mode{};
  IDirect3DSwapChain9* chain = nullptr;
  if (m_pd3dDevice && SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &chain)) && chain) {
    chain->GetDisplayMode(&mode);
    chain->Release();
  }
  const uint32_t side = mode.Width >= 1280 ? 1280 : 0, tall = mode.Width >= 1280 ? 960 : 0;
  m_bAirRefractionFailed = false;
  delete m_pAirTexture;
  m_pAirTexture = new CRenderToTexture();
  if (FAILED(m_pAirTexture->Initialize(m_pd3dDevice, side, tall, true, true)) &&
      FAILED(m_pAirTexture->Initialize(m_pd3dDevice, 512, 256, true, false))) {
    LogMessage(GetProgramLog(), "Creation of m_AirTexture failed. Disabling air refraction.\n");
    m_bAirRefractionFailed = true;
  }
  LogMessage(GetProgramLog(), "m_AirTexture params: %u x %u x %u\n", m_pAirTexture->GetWidth(),
             m_pAirTexture->GetHeight(), static_cast<unsigned>(m_pAirTexture->GetFormat()));
  LogMessage(GetProgramLog(), "Starting flames completed\n");

  LogMessage(GetProgramLog(), "Setting cameras...\n");
  if (Camera* current = m_pMainScene->FindCamera("Camera01")) {
    m_pMainScene->SetCurrentCamera(current);
    current->SetAspectRatio(m_fSceneAspect);
  }
  LogMessage(GetProgramLog(), "Settings cameras completed\n");

  LogMessage(GetProgramLog(), "Initializing particles...\n");
  SetUpParticleSystems();
  LogMessage(GetProgramLog(), "Initializing particles completed...\n");

  LogMessage(GetProgramLog(), "Initializing texture mixers...\n");
  SetUpLavaMixer();
  LogMessage(GetProgramLog(), "Initializing texture mixers completed...\n");

  LogMessage(GetProgramLog(), "Initializing flames...\n");
  SetUpFlameSets();

  // The candle's flame and halo glow: added to what is behind, no depth.
  // The halo is drawn by itself after the scene.
  for (const char* name : {"Halo01", "Candle_flame01"}) {
    if (auto* glow = dynamic_cast<GeomObject*>(m_pMainScene->FindObject(name, 3))) {
      glow->SetZWrite(FALSE);
      glow->SetDestBlendOverride(D3DBLEND_ONE);
      if (std::string(name) == "Halo01") glow->SetVisible(false, true);
    }
  }

  if (m_Settings["EnableShaders"].GetInt() == 0) DisableShaderMaps();
  // Bump-mapped materials take the product's lit bump effects.
  const auto specular = static_cast<DWORD>(static_cast<int>(Leaf("SpecularPowGeneral")));
  m_pMainScene->ForEachGeomObject(".*", [&](GeomObject* object) {
    for (int i = 0; i < object->GetMeshCount(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      Material* material = mesh ? mesh->GetMaterial() : nullptr;
      if (!material || !material->IsMapPresent(kBumpMapSlot)) continue;
      material->SetProductEffectName();
      material->SetVariable("SpecularPow", specular);
    }
  });

  SetUpNoisePositionModifiers();
  SetUpNoiseRotationModifiers();
  CollectFireplaceObjects();
  SetUpTreeNoise();

  // The clock hands' shadows multiply what is behind them; without a
  // 24- or 32-bit back buffer they are left out.
  const D3DFORMAT format = m_PresentParams.BackBufferFormat;
  const bool deep = format == D3DFMT_R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
  for (const char* name : {"Arrow_hour_shadow01", "Arrow_min_shadow01", "Arrow_sec_shadow01"}) {
    GeomObject* shadow = m_pMainScene->FindGeomObject(name);
    if (!shadow) continue;
    if (deep) {
      shadow->SetSrcBlendOverride(D3DBLEND_DESTCOLOR);
      shadow->SetDestBlendOverride(D3DBLEND_SRCCOLOR);
    } else {
      shadow->SetVisible(false, true);
    }
  }
  LogMessage(GetProgramLog(), "Initializing flames completed...\n");

  // The picture over the mantel: its painting and the canvas's bump map.
  if (Material* picture = m_pMainScene->FindMaterial("Baby 01")) {
    IDirect3DTexture9* painting = LoadTextureFromStorage("Baby01.tga");
    IDirect3DTexture9* bump = LoadTextureFromStorage("Baby01_bump.tga");
    if (painting && bump) {
      picture->GetDiffuseMap().ClearTextures();
      picture->GetDiffuseMap().AddTexture(painting);
      picture->GetBumpMap().ClearTextures();
      picture->GetBumpMap().AddTexture(bump);
      m_PictureTextures = {painting, bump};
    } else {
      if (painting) painting->Release();
      if (bump) bump->Release();
    }
  }
  return 0;
}

void CBrasmoreQuellinApp::DisableShaderMaps() {
  if (!m_pMainScene) return;
  m_pMainScene->ForEachGeomObject(".*", [](GeomObject* object) {
    for (int i = 0; i < object->GetMeshCount(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      Material* material = mesh ? mesh->GetMaterial() : nullptr;
      if (!material) continue;
      material->SetMapEnabled(kBumpMapSlot, false);
      material->SetMapEnabled(kEnvironmentAlphaMapSlot, false);
    }
  });
}

void CBrasmoreQuellinApp::CollectFireplaceObjects() {
  if (!m_pMainScene) return;
  for (const char* name : {"Rebro01_01", "Rebro01_02", "Rebro02", "Rebro03", "Rebro04", "Okantovka01", "Okantovka02",
                           "Okantovka_top01", "Firescreen01"})
    if (GeomObject* object = m_pMainScene->FindGeomObject(name)) m_FireplaceMetalObjects.push_back(object);
  const auto specular = static_cast<DWORD>(static_cast<int>(Leaf("SpecularPowMetal")));
  for (GeomObject* object : m_FireplaceMetalObjects)
    for (int i = 0; i < object->GetMeshCount(); ++i)
      if (Mesh* mesh = object->GetMesh(i))
        if (Material* material = mesh->GetMaterial()) material->SetVariable("SpecularPow", specular);
}

namespace {
// The object's geometry children, and theirs, shown or hidden.
void SetChildrenVisible(Object* object, bool visible) {
  for (Object* child : object->GetChildren()) {
    if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->SetVisible(visible, false);
    SetChildrenVisible(child, visible);
  }
}
}  // namespace

void CBrasmoreQuellinApp::DrawFireplaceObjects() {
  DeviceStateManager* states = m_pStateManager;
  if (states) {
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  for (GeomObject* object : m_FireplaceMetalObjects) {
    object->SetVisible(true, false);
    SetChildrenVisible(object, true);
    for (int i = 0; i < object->GetMeshCount(); ++i) object->RenderMesh(m_pd3dDevice, i);
    object->SetVisible(false, false);
    SetChildrenVisible(object, false);
  }
}

HRESULT CBrasmoreQuellinApp::FrameMove() {
  const double t = m_pClock ? m_pClock->GetTime() : 3.0;
  auto musicVolume = [&] { return m_Settings["MusicVolumePercentage"].GetInt(); };
  if (t < 3.0) {
    const float f = std::sin(3.1415927f / 2.0f * static_cast<float>(t) / 3.0f);
    m_fFadeLevel = f;
    SetSoundsVolume(static_cast<int>(100.0f * f));
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(static_cast<int>(static_cast<float>(musicVolume()) * f));
  } else {
    m_fFadeLevel = 1.0f;
    if (m_bFullVolumePending) {
      SetSoundsVolume(100);
      if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(musicVolume());
      m_bFullVolumePending = false;
    }
  }
  if (m_bMusicStartPending) {
    if (m_pMusicPlayer) m_pMusicPlayer->Play(false, false);
    m_bMusicStartPending = false;
  }
  UpdateCracks();
  if (m_pSmoke1 && m_pSmoke2) UpdateSmokeEmitters(static_cast<float>(m_SceneTimer.GetFrameTime()));
  UpdateChimes();
  AnimateCandleFlames();
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
  return 0;
}

void CBrasmoreQuellinApp::AnimateCandleFlames() {
  CandleFlames& c = m_Candle;
  if (!m_pMainScene) return;
  if (!c.looked) {
    c.looked = true;
    c.flame = m_pMainScene->FindGeomObject("Candle_flame01");
    c.dummy = m_pMainScene->FindObject("Dummy_flame01", 3);
    const float f = (c.flame ? c.flame->GetFrameTime() : 1.0f / 30.0f) * 1000.0f;
    const float table[3][2] = {{0, 20 * f}, {41 * f, 60 * f}, {60 * f, 80 * f}};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 2; ++k) c.ranges[i][k] = static_cast<uint32_t>(table[i][k]);
    c.index = Rand15() % 5;
  }
  if (!c.flame) return;
  c.index = CandleRangeIndex(c.index);
  if (c.first) {
    c.first = false;
    PlayFlameAnimationRange(c.ranges[c.index][0], c.ranges[c.index][1], Leaf("CandleFlameAnimSpeed"));
  }
  if (c.flame->IsMeshAnimationPlaying()) return;
  c.index = CandleRangeIndex(Rand15() % 5);
  const float speed = Leaf("CandleFlameAnimSpeed");
  const uint32_t start = c.ranges[c.index][0], end = c.ranges[c.index][1];
  PlayFlameAnimationRange(start, end, speed);
  if (c.dummy)
    c.dummy->PlayAnimation(0.0f, static_cast<int>(start), static_cast<int>(end), speed, 1, true, false);
}

void CBrasmoreQuellinApp::PlayFlameAnimationRange(uint32_t start, uint32_t end, float speed) {
  GeomObject* flame = m_Candle.flame;
  if (!flame || flame->GetMeshFrameTimeCount() < 2 || start >= end) return;
  const float s = static_cast<float>(start) * 0.001f, e = static_cast<float>(end) * 0.001f;
  if (e != s) flame->PlayMeshAnimation(s, e, speed, 0.0f);
  if (flame->IsStatic()) flame->MakeDynamic();
  // The flame's meshes take a second texture-coordinate set.
  for (int i = 0; i < flame->GetMeshCount(); ++i) {
    Mesh* mesh = flame->GetMesh(i);
    if (!mesh) continue;
    const DWORD format = mesh->GetVertexFormat();
    if (((format & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) < 2)
      mesh->ChangeVertexFormat((format & ~static_cast<DWORD>(D3DFVF_TEXCOUNT_MASK)) | D3DFVF_TEX2);
  }
}

void CBrasmoreQuellinApp::UpdateScene() {
  if (!m_pMainScene) return;
  if (Camera* capture = m_pMainScene->FindCamera("Camera01_rt")) capture->SetAspectRatio(1.3333334f);
  if (Camera* camera = m_pMainScene->FindCamera("Camera01")) {
    camera->Apply(m_pd3dDevice);
    m_pMainScene->SetCurrentCamera(camera);
  }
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
  if (air()) {
    if (FAILED(m_pAirTexture->Begin())) {
      m_bAirRefractionFailed = true;
    } else if (Camera* current = m_pMainScene->GetCurrentCamera()) {
      current->Apply(m_pd3dDevice);
    }
  }
  DrawFireBedObjects();
  for (Smoke* system : {m_pEmitter1, m_pSmoke1, m_pSmoke2})
    if (system) system->Update(static_cast<float>(m_SceneTimer.GetFrameTime()));
  if (air()) {
    m_pAirTexture->End();
    if (m_pStateManager) m_pStateManager->PushStateLevel();
    if (m_pAirTexture->IsExactSize()) m_pAirTexture->ApplySamplerStates();
    m_pAirRefractionGrid->Draw(m_pAirTexture->GetTexture());
    if (m_pStateManager) m_pStateManager->PopStateLevel();
  }
  if (m_pStateManager) {
    m_pStateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_pStateManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_pStateManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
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
  const std::time_t now = static_cast<std::time_t>(GetWallClockTime());
  std::tm local{};
  localtime_r(&now, &local);
  const int hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
  const double s = m_SceneTimer.GetTime();
  if (first) {
    c.base = s;
    c.start = hour * 3600.0 + minute * 60.0 + second;
    c.startSecond = second;
  }
  if (!c.synchronised && second != c.startSecond) {
    c.synchronised = true;
    c.base = s - 1.05;
  }
  float angles[3];
  ClockHandAngles(hour, minute, second, std::fmod(s - c.base + c.start, 60.0), angles);
  for (int i = 0; i < 6; ++i) {
    D3DXMATRIX turn, local;
    D3DXMatrixRotationZ(&turn, -angles[i % 3]);
    D3DXMatrixMultiply(&local, &turn, &c.rest[i]);
    c.hands[i]->SetLocalMatrix(local);
  }
}

void CBrasmoreQuellinApp::ClockHandAngles(int hour, int minute, int second, double seconds, float angles[3]) {
  // 6.28 / 12 and 6.28 / 60 per hour and minute; the second hand moves in
  // steps of 0.2 s.
  angles[0] = (static_cast<float>(hour) + static_cast<float>(minute) / 60.0f) * 0.52333337f + 0.04f;
  angles[1] = (static_cast<float>(minute) + static_cast<float>(second) / 60.0f) * 0.10466667f + 0.03f;
  angles[2] = static_cast<float>(seconds - std::fmod(seconds, 0.2)) * 0.10466667f;
}

void CBrasmoreQuellinApp::UpdateCandleHalo() {
  CandleHalo& h = m_Halo;
  if (!m_pMainScene) return;
  if (!h.looked) {
    h.looked = true;
    h.halo = m_pMainScene->FindGeomObject("Halo01");
    if (h.halo) h.rest = h.halo->GetLocalMatrix();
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

void CBrasmoreQuellinApp::ApplyFlameLeaves(FlameSet& flames, const std::string& x) {
  const float lifeMin = Leaf(x + "LifeTimeMin"), lifeMax = Leaf(x + "LifeTimeMax");
  flames.SetLifeTime(lifeMin, lifeMax);
  const float showMin = Leaf(x + "ShowTimeMin"), showMax = Leaf(x + "ShowTimeMax");
  flames.SetShowTime(showMin, showMax);
  const float hideMin = Leaf(x + "HideTimeMin"), hideMax = Leaf(x + "HideTimeMax");
  flames.SetHideTime(hideMin, hideMax);
  // Frame rates and counts below 0 or beyond the integer range are kept to
  // 0 .. 1000: the leaf range allows any number.
  auto whole = [](float v) { return static_cast<int32_t>(std::clamp(v, 0.0f, 1000.0f)); };
  const float fpsMin = Leaf(x + "MapAnimationFPSMin"), fpsMax = Leaf(x + "MapAnimationFPSMax");
  flames.SetAnimationFPSRange(static_cast<uint32_t>(whole(fpsMin)), static_cast<uint32_t>(whole(fpsMax)));
  const float numMin = Leaf(x + "NumSimultaneousFlamesMin"), numMax = Leaf(x + "NumSimultaneousFlamesMax");
  flames.SetCount(whole(numMin), whole(numMax));
  const float amplitude = Leaf(x + "ScalingNoiseAmplitude"), frequency = Leaf(x + "ScalingNoiseFrequency");
  flames.SetScalingNoise(amplitude, frequency);
  flames.SetStartScale(Leaf(x + "StartScale"));
  const float nFreq = Leaf(x + "RotationNoiseFrequency"), nScale = Leaf(x + "RotationNoiseScale"),
              nSeed = Leaf(x + "RotationNoiseSeed"), nx = Leaf(x + "RotationNoiseAmplitudeX"),
              ny = Leaf(x + "RotationNoiseAmplitudeY"), nz = Leaf(x + "RotationNoiseAmplitudeZ");
  flames.SetNoise(nFreq, nScale, nSeed, nx, ny, nz);
}

void CBrasmoreQuellinApp::SetUpFlameSets() {
  if (!m_pMainScene) return;
  struct Family {
    FlameSet* set;
    const char* objects;
    const char* materials;
    const char* prefix;
  } families[] = {{&m_SmallFlames, "Flamesmall\\d\\d", "Flamesmall \\d\\d", "FS"},
                  {&m_BigFlames, "Flamebig\\d\\d", "Flamebig \\d\\d", "FB"}};
  for (const Family& f : families) {
    f.set->AddMatchingObjects(m_pMainScene, f.objects, f.materials);
    ApplyFlameLeaves(*f.set, f.prefix);
    for (float remaining = 60.0f; remaining > 0.0f; remaining -= 0.1f) f.set->Update(0.1f);
  }
}

float CBrasmoreQuellinApp::Leaf(const std::string& name) {
  return *m_Tuning.GetNodeLocator().GetNode(name)->GetValuePtr();
}

namespace {

// The scene's name index may hold several objects of one name; the maps
// keep one modifier per name, so only the first object of a name gets one
// (a second would leave the first one's modifier without an owner).
bool FirstOfName(const std::map<std::string, bool>& seen, const std::string& name, const char* kind) {
  if (!seen.count(name)) return true;
  LogMessage(GetProgramLog(), "Noise modifiers: a second %s \"%s\" gets none\n", kind, name.c_str());
  return false;
}

}  // namespace

void CBrasmoreQuellinApp::ApplyNoiseLeaves(CNoiseCoord& noise, const std::string& p) {
  const float freq = Leaf(p + "_Freq"), seed = Leaf(p + "_Seed");
  const float x = Leaf(p + "_StrengthX"), y = Leaf(p + "_StrengthY"), z = Leaf(p + "_StrengthZ");
  noise.SetFrequency(freq);
  noise.SetSeed(seed);
  noise.SetStrength(x, y, z);
}

void CBrasmoreQuellinApp::ApplyRangeLeaves(CRangeAttenuationNoise& range, const std::string& p) {
  const float freq = Leaf(p + "_Freq"), seed = Leaf(p + "_Seed"), strength = Leaf(p + "_Strength");
  range.SetFrequency(freq);
  range.SetSeed(seed);
  range.SetStrength(strength);
}

void CBrasmoreQuellinApp::ApplyTreeLeaves(CNoiseCoord* rotation, CNoiseCoord* translation) {
  if (rotation) {
    const float freq = Leaf("NoiseRotationTree_Frequency"), seed = Leaf("NoiseRotationTree_Seed");
    const float strength = Leaf("NoiseRotationTree_Strength");
    rotation->SetFrequency(freq);
    rotation->SetSeed(seed);
    rotation->SetStrength(0.0f, 0.0f, strength);  // the trees sway about z only
  }
  if (translation) {
    const float freq = Leaf("NoiseTranslationTree_Frequency"), seed = Leaf("NoiseTranslationTree_Seed");
    const float x = Leaf("NoiseTranslationTree_StrengthX"), y = Leaf("NoiseTranslationTree_StrengthY"),
                z = Leaf("NoiseTranslationTree_StrengthZ");
    translation->SetFrequency(freq);
    translation->SetSeed(seed);
    translation->SetStrength(x, y, z);
  }
}

void CBrasmoreQuellinApp::SetUpNoisePositionModifiers() {
  if (!m_pMainScene) return;
  std::map<std::string, bool> seen;
  m_pMainScene->ForEachLight(".*", [&](Light* light) {
    const std::string& n = light->GetName();
    if (!FirstOfName(seen, n, "light")) return;
    seen[n] = true;
    m_NoiseLights.push_back(light);

    auto position = std::make_shared<CNoiseTranslation>();
    ApplyNoiseLeaves(position->GetNoise(), "NoisePosition" + n);
    m_NoiseTranslations[n] = position;
    light->AddModifier(position.get());

    auto range = std::make_shared<CRangeAttenuationNoise>();
    ApplyRangeLeaves(*range, "NoiseRange" + n);
    m_NoiseRanges[n] = range;
    light->AddModifier(range.get());
  });
}

void CBrasmoreQuellinApp::SetUpNoiseRotationModifiers() {
  if (!m_pMainScene) return;
  std::map<std::string, bool> seen;
  m_pMainScene->ForEachGeomObject("(Socks|Thread|Bow)..", [&](GeomObject* object) {
    const std::string& n = object->GetName();
    if (!FirstOfName(seen, n, "object")) return;
    seen[n] = true;
    m_NoiseRotationObjects.push_back(object);
    auto rotation = std::make_shared<CNoiseRotation>();
    ApplyNoiseLeaves(rotation->GetNoise(), "NoiseRotation" + n);
    m_NoiseRotations[n] = rotation;
    object->AddModifier(rotation.get());
  });
}

void CBrasmoreQuellinApp::SetUpTreeNoise() {
  if (!m_pMainScene) return;
  m_pMainScene->ForEachGeomObject("Tree..", [&](GeomObject* object) {
    auto rotation = std::make_shared<CNoiseRotation>();
    ApplyTreeLeaves(&rotation->GetNoise(), nullptr);
    object->AddModifier(rotation.get());
    m_TreeRotations.push_back(rotation);

    auto translation = std::make_shared<CNoiseTranslation>();
    ApplyTreeLeaves(nullptr, &translation->GetNoise());
    object->AddModifier(translation.get());
    m_TreeTranslations.push_back(translation);
  });
}

void CBrasmoreQuellinApp::UpdateTreeNoise() {
  for (const auto& rotation : m_TreeRotations) ApplyTreeLeaves(&rotation->GetNoise(), nullptr);
  for (const auto& translation : m_TreeTranslations) ApplyTreeLeaves(nullptr, &translation->GetNoise());
}

void CBrasmoreQuellinApp::OnTuningValueChanged(const std::string& path, float& value) {
  (void)value;
  auto starts = [&](const char* prefix) { return path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; };
  if (starts("FS")) {
    ApplyFlameLeaves(m_SmallFlames, "FS");
    return;
  }
  if (starts("FB")) {
    ApplyFlameLeaves(m_BigFlames, "FB");
    return;
  }
  if (starts("Lava0")) {
    ApplyBedAnimation({{"Lava 01", "Lava01"}, {"Lava 02", "Lava02"}, {"Lava 03", "Lava03"}});
    return;
  }
  if (starts("Ugli_blink01")) {
    ApplyBedAnimation({{"Ugli_blink 01", "Ugli_blink01"}});
    return;
  }
  if (starts("Ugolek_blink01")) {
    ApplyBedAnimation({{"Ugolek_blink 01", "Ugolek_blink01"}});
    return;
  }
  if (starts("FP1")) {
    if (m_pEmitter1) ApplyParticleLeaves(*m_pEmitter1, "FP1", true);
    return;
  }
  if (starts("LavaMixerTex")) {
    if (m_pLavaTexMixer) {
      const float u1 = Leaf("LavaMixerTex1AnimX"), v1 = Leaf("LavaMixerTex1AnimY");
      m_pLavaTexMixer->SetSource1Scroll(u1, v1);
      const float u2 = Leaf("LavaMixerTex2AnimX"), v2 = Leaf("LavaMixerTex2AnimY");
      m_pLavaTexMixer->SetSource2Scroll(u2, v2);
    }
    return;
  }
  if (starts("SP1")) {
    if (m_pSmoke1) ApplyParticleLeaves(*m_pSmoke1, "SP1", false);
    return;
  }
  if (starts("CP1")) {
    for (Smoke* crack : {m_pCracks01, m_pCracks02, m_pCracks03})
      if (crack) ApplyParticleLeaves(*crack, "CP1", true);
    return;
  }

  static const std::regex position("^NoisePosition([[:alnum:]]+)_.*$");
  static const std::regex rotation("^NoiseRotation([[:alnum:]]+)_.*$");
  static const std::regex range("^NoiseRange([[:alnum:]]+)_.*$");
  std::smatch match;
  if (starts("NoisePosition")) {
    if (!std::regex_match(path, match, position)) return;
    const std::string n = match[1];
    auto it = m_NoiseTranslations.find(n);
    if (it == m_NoiseTranslations.end()) return;
    ApplyNoiseLeaves(it->second->GetNoise(), "NoisePosition" + n);
  } else if (starts("NoiseRotation")) {
    if (!std::regex_match(path, match, rotation)) return;
    const std::string n = match[1];
    if (n == "Tree") {
      UpdateTreeNoise();
      return;
    }
    auto it = m_NoiseRotations.find(n);
    if (it == m_NoiseRotations.end()) return;
    ApplyNoiseLeaves(it->second->GetNoise(), "NoiseRotation" + n);
  } else if (starts("NoiseRange")) {
    if (!std::regex_match(path, match, range)) return;
    const std::string n = match[1];
    auto it = m_NoiseRanges.find(n);
    if (it == m_NoiseRanges.end()) return;
    ApplyRangeLeaves(*it->second, "NoiseRange" + n);
  }
}

void CBrasmoreQuellinApp::DeleteSceneResources() {
  struct Row {
    const char* line;
    std::function<void()> remove;
  } rows[] = {
      {"Delete m_pEmitter1\n", [&] { DeleteSmoke(m_pEmitter1); }},
      {"Delete m_pCracks01\n", [&] { DeleteSmoke(m_pCracks01); }},
      {"Delete m_pCracks02\n", [&] { DeleteSmoke(m_pCracks02); }},
      {"Delete m_pCracks03\n", [&] { DeleteSmoke(m_pCracks03); }},
      {"Delete m_pSmoke1\n", [&] { DeleteSmoke(m_pSmoke1); }},
      {"Delete m_pSmoke2\n", [&] { DeleteSmoke(m_pSmoke2); }},
      {"Delete m_pLavaTexMixer\n", [&] { delete m_pLavaTexMixer, m_pLavaTexMixer = nullptr; }},
      {"Delete m_pAirTexture\n", [&] { delete m_pAirTexture, m_pAirTexture = nullptr; }},
  };
  for (const Row& row : rows) {
    LogMessage(GetProgramLog(), "%s", row.line);
    row.remove();
  }
  for (IDirect3DTexture9*& texture : m_PictureTextures) {
    if (texture) texture->Release();
    texture = nullptr;
  }
}

namespace {

UVNoise NewUVNoise() {
  UVNoise noise;
  for (float& phase : noise.phase1) phase = static_cast<float>(Rand15()) / 32767.0f * 1000.0f;
  for (float& phase : noise.phase2) phase = static_cast<float>(Rand15()) / 32767.0f * 1000.0f;
  noise.reserved = 0;
  return noise;
}

// Names of the stand-ins of the particle systems in the fire-bed list.
const char* const kPlaceholders[6] = {"ps_Smoke1", "ps_Smoke2", "ps_Emitter1", "ps_Cracks01", "ps_Cracks02", "ps_Cracks03"};

}  // namespace

bool CompareByDistanceDescending(const CBrasmoreQuellinApp::FireBedEntry& a, const CBrasmoreQuellinApp::FireBedEntry& b) {
  return a.key > b.key;
}

void CBrasmoreQuellinApp::SetUpFlames() {
  if (!m_pMainScene) return;
  const char* names[5] = {"Lava 01", "Lava 02", "Lava 03", "Ugli_blink 01", "Ugolek_blink 01"};
  const char* leaves[5] = {"Lava01", "Lava02", "Lava03", "Ugli_blink01", "Ugolek_blink01"};
  Material* materials[5];
  for (int i = 0; i < 5; ++i) materials[i] = m_pMainScene->FindMaterial(names[i]);
  // The lava and the glowing coals read their second texture-coordinate set.
  for (int i = 0; i < 4; ++i) {
    if (!materials[i]) continue;
    materials[i]->GetDiffuseMap().SetTexCoordIndex(1);
    materials[i]->GetAlphaMap().SetTexCoordIndex(1);
  }
  auto scroll = [&](int i) {
    UVAnimation animation;
    animation.scrollU = Leaf(std::string(leaves[i]) + "AnimX");
    animation.scrollV = Leaf(std::string(leaves[i]) + "AnimY");
    materials[i]->GetDiffuseMap().SetUVAnimation(animation, 0.0f);
  };
  auto wobble = [&](int i, UVNoise noise) {
    const std::string x = leaves[i];
    noise.amplitudeU = Leaf(x + "AnimNoiseAmpX");
    noise.amplitudeV = Leaf(x + "AnimNoiseAmpY");
    noise.frequencyU = Leaf(x + "AnimNoiseFreqX");
    noise.frequencyV = Leaf(x + "AnimNoiseFreqY");
    materials[i]->GetDiffuseMap().SetUVTransform(noise);
  };
  for (int i = 0; i < 4; ++i)
    if (materials[i]) scroll(i);
  UVNoise noises[4];
  for (UVNoise& noise : noises) noise = NewUVNoise();
  for (int i = 0; i < 4; ++i)
    if (materials[i]) wobble(i, noises[i]);
  if (materials[4]) {
    scroll(4);
    wobble(4, NewUVNoise());
  }
  for (const char* name : {"Lava01", "Lava02", "Lava03", "Ugli_blink01", "Ugolek_blink01"})
    if (GeomObject* object = m_pMainScene->FindGeomObject(name)) object->SetVisible(false, true);

  m_FireBed.clear();
  for (const char* name : {"Ugli01", "Ugolek01", "Stonesplaneback01", "Poleno01", "Poleno02", "Poleno03"})
    if (GeomObject* object = m_pMainScene->FindGeomObject(name)) m_FireBed.push_back({object, 0.0f});
  m_FireBedPlaceholders.clear();
  for (const char* name : kPlaceholders) {
    m_FireBedPlaceholders.push_back(std::make_unique<GeomObject>(name));
    m_FireBed.push_back({m_FireBedPlaceholders.back().get(), 0.0f});
  }
  for (const auto& [format, count] : {std::pair<const char*, int>{"Flamebig%02i", 50}, {"Flamesmall%02i", 59}}) {
    for (int i = 1; i <= count; ++i) {
      const std::string name = FormatString(format, i);
      if (GeomObject* object = m_pMainScene->FindGeomObject(name))
        m_FireBed.push_back({object, 0.0f});
      else
        LogMessage(GetProgramLog(), "Can't find flame object: %s\n", name.c_str());
    }
  }
  for (FireBedEntry& entry : m_FireBed) entry.key = entry.object->GetWorldMatrix()._42;
}

void CBrasmoreQuellinApp::DrawFireBedObjects() {
  DeviceStateManager* dsm = m_pStateManager ? m_pStateManager : DeviceStateManager::GetInstance();
  if (!dsm || !m_pMainScene) return;
  dsm->PushStateLevel();
  // The alpha test is on only for the glow pass below; the device's
  // default states have it on (with reference 0), which with reference 254
  // would discard every smoke, spark and flame texel that is not opaque.
  dsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  dsm->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  dsm->SetRenderState(D3DRS_ALPHAREF, 254);
  dsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Smoke* const systems[6] = {m_pSmoke1, m_pSmoke2, m_pEmitter1, m_pCracks01, m_pCracks02, m_pCracks03};
  auto placeholder = [&](const std::string& name) {
    for (int i = 0; i < 6; ++i)
      if (name == kPlaceholders[i]) return i;
    return -1;
  };
  for (FireBedEntry& entry : m_FireBed) {
    const int p = placeholder(entry.object->GetName());
    if (p >= 0 && systems[p]) entry.key = systems[p]->GetStartTransform()._42;
  }
  std::sort(m_FireBed.begin(), m_FireBed.end(), CompareByDistanceDescending);
  if (LightSet* lights = m_pMainScene->GetLightSet()) lights->Apply();
  const DWORD factor = D3DCOLOR_ARGB(255, static_cast<int>(Leaf("TFactorR")) & 255,
                                     static_cast<int>(Leaf("TFactorG")) & 255, static_cast<int>(Leaf("TFactorB")) & 255);
  for (FireBedEntry& entry : m_FireBed) {
    GeomObject* object = entry.object;
    const std::string& name = object->GetName();
    dsm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    for (int i = 0; i < object->GetMeshCount(); ++i) object->RenderMesh(m_pd3dDevice, i);
    const int p = placeholder(name);
    if (p >= 0 && systems[p]) {
      if (p < 2)
        systems[p]->RenderBlended();
      else
        systems[p]->Render();
    }
    Material* glow = nullptr;
    if (name.rfind("Poleno", 0) == 0)
      glow = m_pMainScene->FindMaterial("Lava " + name.substr(6, 2));
    else if (name == "Ugli01")
      glow = m_pMainScene->FindMaterial("Ugli_blink 01");
    else if (name == "Ugolek01")
      glow = m_pMainScene->FindMaterial("Ugolek_blink 01");
    if (!glow || object->GetMeshCount() == 0 || !object->GetMesh(0)) continue;

    // The glow pass: the glow texture, its alpha choosing between it and the
    // texture factor, multiplied twice onto what the first pass drew.
    Mesh* first = object->GetMesh(0);
    Material* kept = first->GetMaterial();
    first->SetMaterial(nullptr);
    glow->GetDiffuseMap().Update(m_pd3dDevice, 0);
    glow->GetAlphaMap().Update(m_pd3dDevice, 1);
    m_pd3dDevice->SetTexture(0, glow->GetDiffuseMap().GetFirstTexture());
    m_pd3dDevice->SetTexture(1, glow->GetAlphaMap().GetFirstTexture());
    dsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    dsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    dsm->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    dsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    dsm->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD sampler : {0u, 1u}) {
      dsm->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
      dsm->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    dsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dsm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    dsm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    dsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
    dsm->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    dsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dsm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    dsm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    dsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    object->SetZWrite(0);
    for (int i = 0; i < object->GetMeshCount(); ++i) object->RenderMesh(m_pd3dDevice, i);
    object->SetZWrite(1);
    dsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    first->SetMaterial(kept);
    dsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dsm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  dsm->PopStateLevel();
}

namespace {
// A leaf truncated toward zero, kept to 0 .. 16,383 (a particle count or size).
uint32_t Whole(float value) { return static_cast<uint32_t>(std::clamp(value, 0.0f, 16383.0f)); }
}  // namespace

void CBrasmoreQuellinApp::SetUpParticleSystems() {
  if (!m_pMainScene) return;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);

  // FP1: sparks rising from the fire bed.
  DeleteSmoke(m_pEmitter1);
  if (Object* dummy = m_pMainScene->FindObject("Dummy_sparcle01", 3)) {
    const std::string p = "FP1";
    auto leaf = [&](const char* suffix) { return Leaf(p + suffix); };
    const float live = leaf("LiveTime"), birth = leaf("BirthTime"), hide = leaf("HideTime");
    m_pEmitter1 = new Smoke(m_pd3dDevice, "Fireparticle.jpg", 10.0f, dummy->GetWorldMatrix(), identity, identity, live,
                            birth, hide);
    ApplyParticleLeaves(*m_pEmitter1, "FP1", false);
    m_pEmitter1->SetAngles(360, 0.0f, 0.0f);
    m_pEmitter1->Reset();
    for (float remaining = 3.0f; remaining > 0.0f; remaining -= 0.1f) m_pEmitter1->Update(0.1f);
  } else {
    LogMessage(GetProgramLog(), "Scene: no \"Dummy_sparcle01\": the fire has no sparks\n");
  }

  // SP1: the two smoke columns, which the smoke emitters move between the
  // smoke dummies; run for a minute so both columns stand at the first frame.
  DeleteSmoke(m_pSmoke1);
  DeleteSmoke(m_pSmoke2);
  if (Object* dummy = m_pMainScene->FindObject("Dummy_smoke01", 3)) {
    const float live = Leaf("SP1LiveTime"), birth = Leaf("SP1BirthTime"), hide = Leaf("SP1HideTime");
    m_pSmoke1 = new Smoke(m_pd3dDevice, "Smoke.jpg", 0.0f, dummy->GetWorldMatrix(), identity, identity, live, birth, hide);
    m_pSmoke2 = new Smoke(m_pd3dDevice, "Smoke.jpg", 0.0f, dummy->GetWorldMatrix(), identity, identity, live, birth, hide);
    for (float remaining = 60.0f; remaining > 0.0f; remaining -= 0.1f) {
      UpdateSmokeEmitters(0.1f);
      m_pSmoke1->Update(0.1f);
      m_pSmoke2->Update(0.1f);
    }
  } else {
    LogMessage(GetProgramLog(), "Scene: no \"Dummy_smoke01\": the fire has no smoke\n");
  }

  // CP1: three crack-burst systems, placed and fired by the crack logic.
  for (Smoke** crack : {&m_pCracks01, &m_pCracks02, &m_pCracks03}) {
    DeleteSmoke(*crack);
    const std::string p = "CP1";
    auto leaf = [&](const char* suffix) { return Leaf(p + suffix); };
    const float live = leaf("LiveTime"), birth = leaf("BirthTime"), hide = leaf("HideTime");
    *crack = new Smoke(m_pd3dDevice, "Fireparticle.jpg", 10.0f, identity, identity, identity, live, birth, hide);
    // Their capacity stays the one they were made with (10 x live time).
    ApplyParticleLeaves(**crack, p, true);
    (*crack)->SetAngles(360, 0.0f, 0.0f);
    (*crack)->SetEmission(false);
  }
}

void CBrasmoreQuellinApp::ApplyBedAnimation(const std::vector<std::pair<const char*, const char*>>& materials) {
  if (!m_pMainScene) return;
  for (const auto& [material, leaves] : materials) {
    Material* m = m_pMainScene->FindMaterial(material);
    if (!m) continue;
    UVAnimation animation;
    animation.scrollU = Leaf(std::string(leaves) + "AnimX");
    animation.scrollV = Leaf(std::string(leaves) + "AnimY");
    m->GetDiffuseMap().SetUVAnimation(animation, 0.0f);
  }
  for (const auto& [material, leaves] : materials) {
    Material* m = m_pMainScene->FindMaterial(material);
    if (!m) continue;
    UVNoise noise = NewUVNoise();
    const std::string x = leaves;
    noise.amplitudeU = Leaf(x + "AnimNoiseAmpX");
    noise.amplitudeV = Leaf(x + "AnimNoiseAmpY");
    noise.frequencyU = Leaf(x + "AnimNoiseFreqX");
    noise.frequencyV = Leaf(x + "AnimNoiseFreqY");
    m->GetDiffuseMap().SetUVTransform(noise);
  }
}

void CBrasmoreQuellinApp::ApplyParticleLeaves(Smoke& s, const std::string& p, bool startPosition) {
  const bool smoke = p.rfind("SP", 0) == 0, crack = p == "CP1";
  auto leaf = [&](const char* suffix) { return Leaf(p + suffix); };
  if (startPosition) {
    const float x = leaf("StartPosX"), y = leaf("StartPosY"), z = leaf("StartPosZ");
    s.SetStartPosition(x, y, z);
  }
  const float vx = leaf("StartVelX"), vy = leaf("StartVelY"), vz = leaf("StartVelZ");
  s.SetStartVelocity(vx, vy, vz);
  const float gx = leaf("GravityX"), gy = leaf("GravityY"), gz = leaf("GravityZ");
  s.SetAcceleration(gx, gy, gz);
  s.SetLiveTimeNoise(leaf("NoiseLiveTime"));
  const float live = leaf("LiveTime"), birth = leaf("BirthTime"), hide = leaf("HideTime");
  s.SetTimes(live, birth, hide);
  const float reduce = leaf("ReduceinTime");
  s.SetShrink(crack ? reduce != 0.0f : reduce > 0.0f);
  if (!crack) {
    s.SetMaxParticles(Whole(leaf("LiveTime") * leaf("ParticlesPerSecond")));
    s.SetParticlesPerSecond(leaf("ParticlesPerSecond"));
  }
  s.SetParticleSize(Whole(leaf("ParticleSize")));
  if (!crack) s.SetParticlesPerSecondNoise(leaf("NoiseParticlesPerSecond"));
  s.SetParticleSizeNoise(leaf("NoiseParticleSize"));
  const float px = leaf("NoiseStartPosX"), py = leaf("NoiseStartPosY"), pz = leaf("NoiseStartPosZ");
  s.SetStartPositionNoise(px, py, pz);
  const float nvx = leaf("NoiseStartVelX"), nvy = leaf("NoiseStartVelY"), nvz = leaf("NoiseStartVelZ");
  s.SetStartVelocityNoise(nvx, nvy, nvz);
  if (crack) {
    const float ngx = leaf("NoiseGravityX"), ngy = leaf("NoiseGravityY"), ngz = leaf("NoiseGravityZ");
    s.SetGravityNoise(ngx, ngy, ngz);
  }
  const float ax = leaf("PerlinNoiseAmplitudeX"), ay = leaf("PerlinNoiseAmplitudeY"), az = leaf("PerlinNoiseAmplitudeZ");
  const float fx = leaf("PerlinNoiseFreqX"), fy = leaf("PerlinNoiseFreqY"), fz = leaf("PerlinNoiseFreqZ");
  s.SetDrift(true, D3DXVECTOR3(ax, ay, az), D3DXVECTOR3(fx, fy, fz));
  if (smoke) {
    const float lo = leaf("NoiseAngleVelMin"), hi = leaf("NoiseAngleVelMax");
    s.SetAngles(360, lo, hi);
  }
}

void CBrasmoreQuellinApp::UpdateSmokeEmitters(float dt) {
  if (!m_pMainScene || !m_pSmoke1 || !m_pSmoke2) return;
  if (m_bSmokeFirstCall) {
    for (int i = 1; i <= 5; ++i)
      if (Object* dummy = m_pMainScene->FindObject(FormatString("Dummy_smoke%02i", i), 3)) m_SmokeDummies.Add(dummy);
    m_bSmokeFirstCall = false;
  }
  SmokeChannel& a = m_SmokeA;
  SmokeChannel& b = m_SmokeB;
  const bool outA = (a.cycleLength - a.time) < a.fadeLength, inA = a.time < a.fadeLength;
  const bool outB = (b.cycleLength - b.time) < b.fadeLength, inB = b.time < b.fadeLength;
  // A column due to shrink stands still while the other one grows or shrinks.
  if (!((b.fadeIn || b.fadeOut) && outA)) {
    a.time += dt;
    if (!a.firstCycle) a.fadeIn = inA, a.fadeOut = outA;
  }
  if (!((a.fadeIn || a.fadeOut) && outB)) {
    b.time += dt;
    if (!b.firstCycle) b.fadeIn = inB, b.fadeOut = outB;
  }
  const float factor = Leaf("Smoke1ChangeTimeFactor");
  // A zero fade length (both change times 0) gives no fade at all.
  auto ratio = [](float part, float whole) { return whole > 0.0f ? part / whole : 1.0f; };
  for (auto [channel, system] : {std::pair<SmokeChannel*, Smoke*>{&a, m_pSmoke1}, {&b, m_pSmoke2}}) {
    if (channel->time > channel->cycleLength) MoveSmoke(*channel, *system);
    if (channel->fadeIn) FadeSmoke(*channel, *system, std::pow(ratio(channel->time, channel->fadeLength), factor));
    if (channel->fadeOut)
      FadeSmoke(*channel, *system,
                std::pow(ratio(channel->cycleLength - channel->time, channel->fadeLength), factor));
  }
}

void CBrasmoreQuellinApp::FadeSmoke(const SmokeChannel& channel, Smoke& system, float k) {
  const std::string& p = channel.prefix;
  system.SetTimes(k * Leaf(p + "LiveTime"), Leaf(p + "BirthTime"), Leaf(p + "HideTime"));
  system.SetShrink(Leaf(p + "ReduceinTime") > 0.0f);
}

void CBrasmoreQuellinApp::MoveSmoke(SmokeChannel& channel, Smoke& s) {
  auto r = [] { return static_cast<float>(Rand15()) / 32767.0f; };
  const float changeMin = Leaf("Smoke1ChangeTimeMin"), changeMax = Leaf("Smoke1ChangeTimeMax");
  channel.fadeLength = changeMin + r() * (changeMax - changeMin);
  if (channel.firstCycle) {
    channel.cycleLength = 2.0f * channel.fadeLength + r() * Leaf("Smoke1TimeMax");
    channel.firstCycle = false;
  } else {
    const float timeMin = Leaf("Smoke1TimeMin"), timeMax = Leaf("Smoke1TimeMax");
    channel.cycleLength = 2.0f * channel.fadeLength + timeMin + r() * (timeMax - timeMin);
  }
  Object* dummy = m_SmokeDummies.Size() ? m_SmokeDummies.Next() : nullptr;
  if (!dummy) {  // no smoke dummy in the scene: the column stays where it is
    channel.time = 0.0f;
    return;
  }
  s.SetStartTransform(static_cast<const float*>(dummy->GetWorldMatrix()));
  const std::string& name = dummy->GetName();
  channel.prefix = "SP" + name.substr(name.size() - 1);
  // The current rate takes the noise of the previous move.
  const float previousNoise = s.GetParticlesPerSecondNoise();
  ApplyParticleLeaves(s, channel.prefix, false);
  s.SetCurrentRate(s.GetParticlesPerSecond() + (2.0f * r() - 1.0f) * previousNoise);
  s.Reset();
  channel.time = 0.0f;
}

SoundObject* CBrasmoreQuellinApp::NextCrackleSound() { return m_Cracks.sounds.Next(); }

void CBrasmoreQuellinApp::UpdateCracks() {
  if (!m_pMainScene) return;
  Cracks& c = m_Cracks;
  if (!c.filled) {
    for (int i = 1; i <= 19; ++i)
      if (Object* dummy = m_pMainScene->FindObject(FormatString("Dummy_crack%02i", i), 3)) c.dummies.Add(dummy);
    for (SoundObject* sound : m_CrackleSounds) c.sounds.Add(sound);
    for (int n = 0; n < 3; ++n) {
      c.timers[n] = std::make_unique<CAdjustableLocalTimer>(GetGlobalTimer());
      c.intervals[n] = RandomFloat(Leaf(FormatString("Cracks%dTimeMin", n + 1)), Leaf(FormatString("Cracks%dTimeMax", n + 1)));
    }
    c.filled = true;
  }
  Smoke* const systems[3] = {m_pCracks01, m_pCracks02, m_pCracks03};
  for (int n = 0; n < 3; ++n) {
    if (c.timers[n]->GetTime() <= c.intervals[n]) continue;
    c.intervals[n] = RandomFloat(Leaf(FormatString("Cracks%dTimeMin", n + 1)), Leaf(FormatString("Cracks%dTimeMax", n + 1)));
    Object* dummy = c.dummies.Size() ? c.dummies.Next() : nullptr;
    Smoke* system = systems[n];
    if (system && dummy) system->SetStartTransform(static_cast<const float*>(dummy->GetWorldMatrix()));
    const auto count = static_cast<int32_t>(std::clamp(
        RandomFloat(Leaf("CP1NumParticlesMin"), Leaf("CP1NumParticlesMax")), 0.0f, 16383.0f));
    if (system) {
      system->SetMaxParticles(static_cast<uint32_t>(count));
      system->SetPendingCount(count);
      system->Reset();
    }
    c.timers[n]->SetTime(0.0f);
    if (c.sounds.Size() && dummy) {
      if (SoundObject* sound = NextCrackleSound()) {
        const D3DXMATRIX& world = dummy->GetWorldMatrix();
        sound->SetPosition(D3DVECTOR{world._41, world._42, world._43});
        sound->PlayBuffer(false);
      }
    }
  }
  for (Smoke* system : systems)
    if (system) system->Update(static_cast<float>(m_SceneTimer.GetFrameTime()));
}

void CBrasmoreQuellinApp::SetUpLavaMixer() {
  if (!m_pMainScene) return;
  delete m_pLavaTexMixer;
  m_pLavaTexMixer = nullptr;
  m_LavaMaterials.clear();
  if (FAILED(m_LavaMixerTarget.Initialize(m_pd3dDevice, 128, 128, false, false))) return;
  m_pLavaMixerTexture = m_LavaMixerTarget.GetTexture();
  Material* lava = m_pMainScene->FindMaterial("Lava 01");
  IDirect3DTexture9* source = lava ? lava->GetDiffuseMap().GetFirstTexture() : nullptr;
  m_pLavaTexMixer = new TextureMixer(source, source, m_pLavaMixerTexture, 1.0f, -2.0f);
  const float u1 = Leaf("LavaMixerTex1AnimX"), v1 = Leaf("LavaMixerTex1AnimY");
  m_pLavaTexMixer->SetSource1Scroll(u1, v1);
  const float u2 = Leaf("LavaMixerTex2AnimX"), v2 = Leaf("LavaMixerTex2AnimY");
  m_pLavaTexMixer->SetSource2Scroll(u2, v2);
  m_pLavaTexMixer->SelectModulateMode();
  for (const char* name : {"Lava 01", "Lava 02", "Lava 03", "Ugli_blink 01", "Ugolek_blink 01"})
    if (Material* material = m_pMainScene->FindMaterial(name)) m_LavaMaterials.push_back(material);
  ApplyLavaMixerTexture();
}

void CBrasmoreQuellinApp::ApplyLavaMixerTexture() {
  for (Material* material : m_LavaMaterials) {
    material->GetDiffuseMap().ClearTextures();
    material->GetDiffuseMap().AddTexture(m_LavaMixerTarget.GetTexture());
  }
}

void CBrasmoreQuellinApp::ApplySettingDefaults() {
  CScreensaverApp::ApplySettingDefaults();
  const AdapterRecord& adapter = m_AdapterRecords[0];
  // The texture capabilities of adapter 0's hardware device (its first
  // device when it has none).
  D3DCAPS9 caps = m_DeviceCaps;
  int device = 0;
  for (UINT i = 0; i < adapter.dwNumDevices && i < kMaxDevicesPerAdapter; ++i)
    if (adapter.devices[i].DeviceType == D3DDEVTYPE_HAL) {
      device = static_cast<int>(i);
      break;
    }
  caps.TextureCaps = adapter.devices[device].d3dCaps.TextureCaps;
  ApplyHardwareDefaults(m_Settings, HardwareFactsFrom(GetVideoMemory(), caps, adapter.d3dAdapterIdentifier.VendorId));
}

HRESULT CBrasmoreQuellinApp::InitSounds() {
  CScreensaverApp::InitSounds();
  if (m_bSoundsOn) {
    m_pFireSound = LoadSound(200, "fire_loop01.ogg", false, false);
    m_pClockSound = LoadSound(213, "clocks01.ogg", true, false);
    m_pAmbientSound = LoadSound(214, "quellin-8_01.ogg", false, false);
    m_pChimeSound = LoadSound(215, "quellin-1_01.ogg", false, false);
    m_pAmbientSound->SetVolumeRange(0, 50);
    m_pAmbientSound->SetVolume(m_pAmbientSound->GetVolume());
    const D3DVECTOR zero{0, 0, 0};
    if (Object* ball = m_pMainScene ? m_pMainScene->FindObject("Ball03", 3) : nullptr) {
      const float* p = ball->GetWorldPosition();
      m_pClockSound->SetObjectProperties(Leaf("SoundCracklingMinDist"), D3DVECTOR{p[0], p[1], p[2]}, zero,
                                         Leaf("SoundCracklingMaxDist"));
    }
    for (int i = 0; i < 10; ++i) {
      const std::string name = FormatString("crackles-%i_01.ogg", i);
      // The tenth crackle comes from the clock's resource.
      SoundObject* crackle = LoadSound(i == 9 ? 213u : static_cast<DWORD>(204 + i), name.c_str(), true, false);
      const float lo = Leaf("SoundCracklingMinDist"), hi = Leaf("SoundCracklingMaxDist");
      crackle->SetObjectProperties(lo, zero, zero, hi);
      m_CrackleSounds.push_back(crackle);
    }
  }
  if (m_bMusicOn && m_pMusicPlayer) {
    std::string list;
    ReadRegistryString(HKEY_LOCAL_MACHINE, std::string(settings::kMakerKey) + "\\" + m_strScreensaverTitle, "PlayList",
                       list, IsWow64());
    // The shared play-list rule: comments and empty lines skipped, entries
    // written with '\' or in another letter case found as the file layer
    // finds them, entries that are no regular file left out with a log line.
    PlayList tracks;
    SplitPlaylistText(tracks, "", list);
    for (const std::string& path : tracks) {
      const bool ogg = path.size() >= 3 && path.compare(path.size() - 3, 3, "ogg") == 0;
      m_pMusicPlayer->AddTrack(path, 0, ogg ? 1 : 2, 0, 100);
    }
  }
  return 0;
}

void CBrasmoreQuellinApp::UpdateSounds() {
  CScreensaverApp::UpdateSounds();
  if (m_bLoopsStarted) return;
  m_bLoopsStarted = true;
  for (SoundObject* loop : {m_pFireSound, m_pClockSound, m_pAmbientSound})
    if (loop) loop->PlayBuffer(true);
}

int CBrasmoreQuellinApp::ChimeVolume(int s, int l, int p) {
  int v = p;
  if (s >= 3570 && s < 3600) v = static_cast<int>(static_cast<float>(p) * (1.0f - static_cast<float>(s - 3570) / 30.0f));
  if (s < l)
    v = 0;
  else if (s < l + 30)
    v = (s - l) * p / 30;
  return v;
}

void CBrasmoreQuellinApp::UpdateChimes() {
  Chimes& c = m_Chimes;
  if (!m_bSoundsOn || m_Settings["EnableChimes"].GetInt() == 0) return;
  const int64_t now = GetWallClockTime();
  if (!c.started) {
    c.started = true;
    c.previous = now - 1;
  }
  std::tm local{}, before{};
  const auto nowT = static_cast<std::time_t>(now), beforeT = static_cast<std::time_t>(c.previous);
  localtime_r(&nowT, &local);
  localtime_r(&beforeT, &before);
  if (local.tm_hour != before.tm_hour) {
    c.pending = true;
    c.played = false;
  }
  if (c.pending && m_pChimeSound && !m_pChimeSound->IsPlaying()) {
    if (!c.played) {
      m_pChimeSound->PlayBuffer(false);
      c.played = true;
    } else {
      c.pending = false;
    }
  }
  const int s = local.tm_min * 60 + local.tm_sec;
  const int l = m_pChimeSound ? static_cast<int>(m_pChimeSound->GetLength()) : 0;
  if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(ChimeVolume(s, l, m_Settings["MusicVolumePercentage"].GetInt()));
  if (m_pAmbientSound)
    m_pAmbientSound->SetVolume(
        static_cast<DWORD>(std::max(0, ChimeVolume(s, l, m_Settings["SoundsVolumePercentage"].GetInt()))));
  c.previous = now;
}
