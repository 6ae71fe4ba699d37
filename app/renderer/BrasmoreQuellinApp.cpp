// The product's application class: its names, the scene load with the
// order of its steps (cameras, heat-haze grid and capture, flames, particle
// systems, lava mixer, candle, shader maps, noise, clock shadows, the
// picture), the fireplace metal drawn ahead of the room, and the scene's
// resources deleted at the end.
//
// The other parts of the class: ProductFrame.cpp (per-frame update, clock,
// candle), ProductFireBed.cpp (flames and fire bed, lava mixer),
// ProductParticles.cpp (sparks, smoke, cracks), ProductSounds.cpp (sounds,
// chimes, music), ProductTuning.cpp (noise modifiers and the tuning
// reaction), ProductDefaults.cpp (hardware-dependent defaults and the
// software rasteriser's workload).
#include "BrasmoreQuellinApp.h"

#include <functional>

#include "Camera.h"
#include "D3DHelpers.h"
#include "DeviceStateManager.h"
#include "Effects/Material.h"
#include "Effects/MaterialEffect.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "ProductTitle.h"
#include "RenderToTexture.h"
#include "Scene.h"
#include "Smoke.h"
#include "TextureMixer.h"
#include "Utils/Log.h"
#include "Utils/Node.h"
#include "Utils/TuningControl.h"

CBrasmoreQuellinApp::CBrasmoreQuellinApp(const std::string& commandLine) : CScreensaverApp(commandLine) {
  m_strProductName = kProductName;
  m_strScreensaverTitle = kScreensaverTitle;
  m_strWallpaperTitle = m_strProductName + " 3D Animated Wallpaper";
  m_strShortName = "brasmore";
  m_strVersion = "1.1";
  m_strProductNumber = "23";
}

HRESULT CBrasmoreQuellinApp::LoadScene() {
  const HRESULT loaded = LoadProductPack();
  if (loaded != S_OK) return loaded;

  LogMessage(GetProgramLog(), "Starting flames...\n");
  SetUpHeatHaze(SetUpSceneCameras());
  SetUpFlames();
  CreateHeatHazeTarget();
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
  SetUpCandleGlow();
  if (m_Settings["EnableShaders"].GetInt() == 0) DisableShaderMaps();
  SetUpBumpMaterials();
  SetUpNoisePositionModifiers();
  SetUpNoiseRotationModifiers();
  CollectFireplaceObjects();
  SetUpTreeNoise();
  SetUpClockShadows();
  LogMessage(GetProgramLog(), "Initializing flames completed...\n");

  SetUpPicture();
  return S_OK;
}

// The pack built into the program ("BRASMORE.SSS"); a "brasmore.sss" in the
// working folder takes its place.
HRESULT CBrasmoreQuellinApp::LoadProductPack() {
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
  // The program is ending: the scene is not set up further.
  if (LoadingCancelled()) return E_ABORT;
  m_pMainScene->GetRootObject()->UpdateHierarchy();
  LogMessage(GetProgramLog(), "Loading scene completed\n");
  return S_OK;
}

// The scene camera fills the scene viewport; a 16:9 monitor, or a scene
// wider than 16:10, sees the fire a little closer.
Camera* CBrasmoreQuellinApp::SetUpSceneCameras() {
  auto* camera = dynamic_cast<Camera*>(m_pMainScene->FindObject("Camera01", 3));
  auto* captureCamera = dynamic_cast<Camera*>(m_pMainScene->FindObject("Camera01_rt", 3));
  if (camera) {
    camera->SetAspectRatio(m_fSceneAspect);
    if (m_Settings["MonitorAspectRatio"].GetInt() == 2 || m_fSceneAspect > 1.6000001f)
      camera->SetFieldOfView(camera->GetFieldOfView() * Leaf("Camera1.78FOVScale"));
  }
  if (captureCamera) captureCamera->SetAspectRatio(4.0f / 3.0f);
  return camera;
}

// The heat haze: a grid between the two dummies shaped by the sheet.
void CBrasmoreQuellinApp::SetUpHeatHaze(Camera* camera) {
  // The heat-haze sheet is never drawn as it is.
  if (auto* airplane = dynamic_cast<GeomObject*>(m_pMainScene->FindObject("Airplane01", 3)))
    airplane->SetVisible(false, true);
  Object* corner1 = m_pMainScene->FindObject("Dummy01", 3);
  Object* corner2 = m_pMainScene->FindObject("Dummy02", 3);
  m_pAirRefractionGrid.reset();
  if (m_Settings["EnableAirRefraction"].GetInt() == 0) return;
  auto* sheet = dynamic_cast<GeomObject*>(m_pMainScene->FindObject("Airplane01", 3));
  const Mesh* shape = sheet && sheet->GetMeshCount() > 0 ? sheet->GetMesh(0) : nullptr;
  auto cells = [&](const char* leaf) { return static_cast<uint16_t>(std::clamp(Leaf(leaf), 0.0f, 1000.0f)); };
  m_pAirRefractionGrid =
      AirRefractionGrid::Build(m_pStateManager, cells("ARWidth"), cells("ARHeight"), corner1, corner2, shape);
  // The grid's texture coordinates come from the camera the capture is drawn
  // with (the scene camera, at the scene's aspect ratio), so the fire lands
  // where the room around it is drawn.
  m_pAirRefractionGrid->SetCamera(camera);
}

// The heat haze's capture target: 1280 x 960 on a display at least 1280
// wide, else the back buffer's size; 512 x 256 when that cannot be made.
void CBrasmoreQuellinApp::CreateHeatHazeTarget() {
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
}

// The candle's flame and halo glow: added to what is behind, no depth.
// The halo is drawn by itself after the scene.
void CBrasmoreQuellinApp::SetUpCandleGlow() {
  for (const char* name : {"Halo01", "Candle_flame01"}) {
    if (auto* glow = dynamic_cast<GeomObject*>(m_pMainScene->FindObject(name, 3))) {
      glow->SetZWrite(FALSE);
      glow->SetDestBlendOverride(D3DBLEND_ONE);
      if (std::string(name) == "Halo01") glow->SetVisible(false, true);
    }
  }
}

// Bump-mapped materials take the product's lit bump effects.
void CBrasmoreQuellinApp::SetUpBumpMaterials() {
  const auto specular = static_cast<DWORD>(static_cast<int>(Leaf("SpecularPowGeneral")));
  m_pMainScene->ForEachGeomObject(".*", [&](GeomObject* object) {
    for (int i = 0; i < object->GetMeshCount(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      Material* material = mesh ? mesh->GetMaterial() : nullptr;
      if (!material || !material->IsMapPresent(kBumpMapSlot)) continue;
      material->SetProductEffectName();
      // A material without a specular colour shows no highlight whatever the
      // lights: its shaders leave the highlight's work out.
      const D3DCOLORVALUE& colour = material->GetD3DMaterial().Specular;
      const bool highlight = colour.r != 0.0f || colour.g != 0.0f || colour.b != 0.0f;
      material->SetVariable("SpecularPow", highlight ? specular : 0);
    }
  });
}

// The clock hands' shadows multiply what is behind them; without a 24- or
// 32-bit back buffer they are left out.
void CBrasmoreQuellinApp::SetUpClockShadows() {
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
}

// The picture over the mantel: its painting and the canvas's bump map, both
// or neither.
void CBrasmoreQuellinApp::SetUpPicture() {
  Material* picture = m_pMainScene->FindMaterial("Baby 01");
  if (!picture) return;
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
// The object's geometry children, and theirs, shown or hidden (a walk of
// its own: a pack's tree may be arbitrarily deep).
void SetChildrenVisible(Object* object, bool visible) {
  std::vector<Object*> pending(object->GetChildren().begin(), object->GetChildren().end());
  while (!pending.empty()) {
    Object* child = pending.back();
    pending.pop_back();
    if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->SetVisible(visible, false);
    pending.insert(pending.end(), child->GetChildren().begin(), child->GetChildren().end());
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

float CBrasmoreQuellinApp::Leaf(const std::string& name) {
  return *m_Tuning.GetNodeLocator().GetNode(name)->GetValuePtr();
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
  // The lava mixer's target holds the device: it lets go before the device goes.
  m_pLavaMixerTexture = nullptr;
  m_LavaMixerTarget.Release();
}
