// A scene loaded from packs built in code and drawn headless: what the
// loader builds (hooks, progress, ambient, parents, broken and oversized
// packs, the texture folder), and on real pixels the frame's draw order
// (opaque by buffer group, translucent far to near) and its light limit.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Effects/EffectManager.h"
#include "Effects/Material.h"
#include "GeomObject.h"
#include "Light.h"
#include "LightSet.h"
#include "Object.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "ScenePackIO.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl.h"
#include "graphics_fixture.h"
#include "scene_pack_fixture.h"

namespace gfxtest {
namespace {

// A drawable square that keys itself the way geometry parts do: opaque in
// group 100000 + its buffer group, nearest first; translucent in group
// 200000, farthest first.
class alignas(16) Panel : public Object, public RenderQueueObject {
 public:
  Panel(const std::string& name, D3DCOLOR color, float half, bool translucent, int bufferGroup, bool lit = false)
      : Object(name),
        m_part(this),
        m_color(color),
        m_half(half),
        m_translucent(translucent),
        m_bufferGroup(bufferGroup),
        m_lit(lit) {}
  int GetType() override { return kGeomObject; }
  int GetPartCount() override { return 1; }
  RenderQueueObjectPart* GetPart(int) override { return &m_part; }

  static std::vector<std::string>& DrawOrder() {
    static std::vector<std::string> order;
    return order;
  }

 private:
  struct Part : RenderQueueObjectPart {
    explicit Part(Panel* owner) : owner(owner) {}
    void UpdateSortKey() override {
      const float* eye = Camera::GetAppliedCamera()->GetWorldPosition();
      const float distance = owner->GetDistanceToWorldPosition(eye[0], eye[1], eye[2]);
      m_sortGroup = owner->m_translucent ? 200000 : 100000 + owner->m_bufferGroup;
      m_sortDistance = owner->m_translucent ? -distance : distance;
    }
    void Render(IDirect3DDevice9* device) override { owner->Draw(device); }
    Panel* owner;
  };

  void Draw(IDirect3DDevice9* device) {
    DrawOrder().push_back(GetName());
    DeviceStateManager* cache = DeviceStateManager::GetInstance();
    cache->PushStateLevel();
    cache->SetTransform(D3DTS_WORLD, &GetWorldMatrix());
    cache->SetRenderState(D3DRS_ZENABLE, FALSE);
    cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    cache->SetRenderState(D3DRS_LIGHTING, m_lit ? TRUE : FALSE);
    cache->SetRenderState(D3DRS_AMBIENT, 0);
    cache->SetRenderState(D3DRS_ALPHABLENDENABLE, m_translucent ? TRUE : FALSE);
    cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetTexture(0, nullptr);
    const float h = m_half;
    if (m_lit) {
      D3DMATERIAL9 material{};
      material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
      device->SetMaterial(&material);
      struct V {
        float x, y, z, nx, ny, nz;
      } quad[4] = {{-h, h, 0, 0, 0, 1}, {h, h, 0, 0, 0, 1}, {-h, -h, 0, 0, 0, 1}, {h, -h, 0, 0, 0, 1}};
      device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    } else {
      struct V {
        float x, y, z;
        D3DCOLOR color;
      } quad[4] = {{-h, h, 0, m_color}, {h, h, 0, m_color}, {-h, -h, 0, m_color}, {h, -h, 0, m_color}};
      device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    }
    cache->PopStateLevel();
  }

  Part m_part;
  D3DCOLOR m_color;
  float m_half;
  bool m_translucent;
  int m_bufferGroup;
  bool m_lit;
};

class Progress : public Scene::CLoadingProgressHandler {
 public:
  int OnLoadingProgress(unsigned index, unsigned total) override {
    calls.emplace_back(index, total);
    return index >= stopAt ? 1 : 0;
  }
  std::vector<std::pair<unsigned, unsigned>> calls;
  unsigned stopAt = ~0u;  // from this item on the answer asks to stop
};

class ScenePixelsTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    SetClockMode(1);
    GetGlobalTimer()->SetTime(0.0);
    Panel::DrawOrder().clear();
  }
  void TearDown() override {
    Scene::SetPackBytesLimit(0);
    Camera::ClearAppliedCamera();
    GraphicsTest::TearDown();
  }
  // Clears to white and draws one frame of the scene.
  std::vector<D3DCOLOR> Frame(Scene& scene) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    device_->BeginScene();
    scene.Render();
    device_->EndScene();
    return ReadTarget();
  }
  // A scene with the small pack's camera alone.
  void LoadCameraOnly(Scene& scene) {
    ScenePack::Scene pack;
    scenepack::AddCamera(pack, "Camera01", scenepack::Translation(0, 0, 0));
    storage_.Add("camera.sss", pack);
    scene.Load("camera.sss", nullptr);
    ASSERT_NE(scene.GetCurrentCamera(), nullptr);
  }
  // Registers a panel at (x, y, z).
  Panel* AddPanel(Scene& scene, Panel* panel, float x, float y, float z) {
    panel->GetLocalMatrix() = scenepack::Translation(x, y, z);
    scene.AddObject(panel);
    return panel;
  }

  scenepack::PackStorage storage_;
};

TEST_F(ScenePixelsTest, SmallPackLoadsWithHooksProgressAmbientAndParents) {
  storage_.Add("small.sss", scenepack::BuildSmallPack());
  Scene scene(device_);
  EXPECT_EQ(scene.ParseSceneFile("small.sss"), 10u);  // 1 image, 2 materials, 4 objects, 2 lights, 1 camera

  std::vector<bool> lampCalls, spinCalls, whiteCalls, bareCalls;
  scene.AddLoadHook("Lamp.*", [&](bool begin) { lampCalls.push_back(begin); });
  scene.AddLoadHook("Spin.*", [&](bool begin) { spinCalls.push_back(begin); });
  scene.AddLoadHook("White", [&](bool begin) { whiteCalls.push_back(begin); });
  scene.AddLoadHook("Spin", [&](bool begin) { bareCalls.push_back(begin); });
  Progress progress;
  scene.Load("small.sss", &progress);

  EXPECT_EQ(lampCalls, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(spinCalls, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(whiteCalls, (std::vector<bool>{true, false}));
  EXPECT_TRUE(bareCalls.empty());
  ASSERT_EQ(progress.calls.size(), 10u);
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(progress.calls[i], std::make_pair(i, 10u));

  EXPECT_EQ(scene.GetAmbient(), 0xFF804000u);
  EXPECT_EQ(scene.GetMaterialCount(), 2u);
  EXPECT_EQ(scene.GetMaterialByIndex(0)->GetName(), "Glass");
  EXPECT_NE(scene.FindMaterial("White"), nullptr);
  ASSERT_NE(scene.FindCamera("Camera01"), nullptr);
  EXPECT_EQ(scene.GetCurrentCamera(), scene.FindCamera("Camera01"));
  EXPECT_EQ(scene.FindCamera("Floor"), nullptr);
  EXPECT_NE(scene.FindGeomObject("Floor"), nullptr);
  ASSERT_EQ(scene.GetLights().size(), 2u);
  EXPECT_TRUE(scene.FindLight("Lamp01")->IsEnabled());
  EXPECT_EQ(scene.GetLightSet()->GetLightCount(), 2);

  // "Scene Root" names nothing: the objects hang under the root, the cap
  // under its parent.
  Object* spinner = scene.FindGeomObject("Spinner");
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->GetParent(), scene.GetRoot());
  EXPECT_EQ(scene.FindObject("SpinnerCap", 3)->GetParent(), spinner);

  std::vector<std::string> matched;
  scene.ForEachObjectMatching(
      "Spin.*", [&](Object* o, int value) { matched.push_back(o->GetName() + std::to_string(value)); }, 7);
  EXPECT_EQ(matched, (std::vector<std::string>{"Spinner7", "SpinnerCap7"}));

  // The hierarchy is valid before the first frame, and the key frames move
  // the child with the parent.
  EXPECT_NEAR(scene.FindObject("SpinnerCap", 3)->GetWorldMatrix()._41, -2.0f, 1e-4f);
  spinner->PlayAnimation(0.0f, 0, 1000, 1.0f, -1, false, false);
  GetGlobalTimer()->SetTime(0.5);
  Frame(scene);
  EXPECT_NEAR(scene.FindObject("SpinnerCap", 3)->GetWorldMatrix()._41, 0.0f, 0.05f);
  EXPECT_NEAR(scene.FindObject("SpinnerCap", 3)->GetWorldMatrix()._42, 1.0f, 1e-4f);

  // One part an object; the glass pane's comes last, in the translucent
  // group, the others in opaque groups.
  const RenderPartList& parts = scene.GetRenderParts();
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts.back(), scene.FindGeomObject("Pane")->GetPart(0));
  EXPECT_EQ(parts.back()->GetSortGroup(), 200000);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    EXPECT_GE(parts[i]->GetSortGroup(), 100000);
    EXPECT_LT(parts[i]->GetSortGroup(), 200000);
  }
}

// A handler that asks to stop (the program is ending) ends the loading after
// that item: what was built stays, linked and drawable, the rest is left out.
TEST_F(ScenePixelsTest, HandlerStopsTheLoadingBetweenItems) {
  storage_.Add("small.sss", scenepack::BuildSmallPack());
  Scene scene(device_);
  Progress progress;
  progress.stopAt = 4;  // the image, both materials and both lights are built
  scene.Load("small.sss", &progress);
  EXPECT_EQ(progress.calls.size(), 5u);
  EXPECT_EQ(scene.GetMaterialCount(), 2u);
  EXPECT_EQ(scene.GetLights().size(), 2u);
  EXPECT_EQ(scene.FindGeomObject("Floor"), nullptr);
  EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
  EXPECT_NE(NewLog().find("Loading of small.sss stopped after 5 of 10 items"), std::string::npos) << NewLog();
  Frame(scene);  // what was built draws
}

TEST_F(ScenePixelsTest, PacksThatCannotBeReadLeaveTheSceneAsItWas) {
  storage_.Add("empty.sss", std::string());
  Scene scene(device_);
  EXPECT_EQ(scene.ParseSceneFile("empty.sss"), 0u);
  scene.Load("empty.sss", nullptr);
  EXPECT_TRUE(scene.GetObjects().empty());
  EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
  EXPECT_EQ(NewLog().find("FAILED"), std::string::npos) << NewLog();
  Frame(scene);  // a frame without camera or parts

  scene.Load("missing.sss", nullptr);
  EXPECT_NE(NewLog().find("FAILED to load scene file: missing.sss"), std::string::npos);

  // Over the byte limit: the parse stops there and nothing past it loads.
  const ScenePack::Scene pack = scenepack::BuildSmallPack();
  storage_.Add("big.sss", pack);
  Scene::SetPackBytesLimit(static_cast<int>(pack.ByteSizeLong() / 2));
  scene.Load("big.sss", nullptr);
  EXPECT_NE(NewLog().find("FAILED to parse scene file: big.sss"), std::string::npos);
  EXPECT_EQ(scene.FindCamera("Camera01"), nullptr);
  EXPECT_EQ(scene.FindLight("Lamp02"), nullptr);
  EXPECT_EQ(storage_.open.size(), 0u);
}

TEST_F(ScenePixelsTest, BrokenObjectsAreSkippedAndLoopsBroken) {
  ScenePack::Scene pack = scenepack::BuildSmallPack();
  // Indices past the last vertex, a camera matrix of 15 values, an object
  // without transform frames.
  ScenePack::Mesh* floorMesh = pack.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0);
  std::string indices = floorMesh->indices();
  indices[0] = 9;
  floorMesh->set_indices(indices);
  pack.mutable_camera(0)->mutable_projectionmatrix()->mutable_values()->RemoveLast();
  ScenePack::Light* bare = pack.add_light();
  bare->CopyFrom(pack.light(0));
  bare->mutable_object()->set_name("Bare");
  bare->mutable_object()->clear_matrixframe();
  // Two objects naming each other as parents, and one naming itself.
  scenepack::AddSquareObject(pack, "LoopA", "White", scenepack::Translation(0, 0, -5), 1, 1, "LoopB");
  scenepack::AddSquareObject(pack, "LoopB", "White", scenepack::Translation(0, 0, -5), 1, 1, "LoopA");
  scenepack::AddSquareObject(pack, "Selfish", "White", scenepack::Translation(0, 0, -5), 1, 1, "Selfish");
  // Key frames at equal times and a track end past the last key.
  ScenePack::GeomObject* stutter =
      scenepack::AddSquareObject(pack, "Stutter", "White", scenepack::Translation(0, 0, -5), 1);
  stutter->mutable_object()->clear_matrixframe();
  scenepack::SetProperties(stutter->mutable_object(), "Stutter", "Scene Root",
                           {{0, scenepack::Translation(0, 0, -5)},
                            {0, scenepack::Translation(1, 0, -5)},
                            {100, scenepack::Translation(2, 0, -5)}});
  stutter->mutable_object()->set_animtimeend(100000);
  // A name taken twice: the light comes first.
  scenepack::AddSquareObject(pack, "Lamp01", "White", scenepack::Translation(0, 0, -5), 1);
  storage_.Add("broken.sss", pack);

  Scene scene(device_);
  scene.Load("broken.sss", nullptr);
  const std::string log = NewLog();
  EXPECT_NE(log.find("object \"Floor\" skipped: object Floor: index 9 past the last vertex"), std::string::npos) << log;
  EXPECT_NE(log.find("camera \"Camera01\" skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("light \"Bare\" skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: object \"Lamp01\" already exists in the scene!"), std::string::npos) << log;
  EXPECT_EQ(scene.FindObject("Floor", 3), nullptr);
  EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
  EXPECT_NE(scene.FindGeomObject("Spinner"), nullptr);
  EXPECT_EQ(scene.FindGeomObject("Lamp01"), nullptr);
  EXPECT_NE(scene.FindLight("Lamp01"), nullptr);

  // Every object ends in the root's tree, none is its own ancestor.
  for (const char* name : {"LoopA", "LoopB", "Selfish"}) {
    Object* object = scene.FindObject(name, 3);
    ASSERT_NE(object, nullptr) << name;
    int depth = 0;
    Object* o = object;
    while (o->GetParent() && depth < 10) o = o->GetParent(), ++depth;
    EXPECT_EQ(o, scene.GetRoot()) << name;
  }
  EXPECT_EQ(scene.FindObject("LoopA", 3)->GetParent(), scene.FindObject("LoopB", 3));
  EXPECT_EQ(scene.FindObject("LoopB", 3)->GetParent(), scene.GetRoot());
  EXPECT_NE(log.find("\"LoopB\" under \"LoopA\" would close a loop"), std::string::npos) << log;
  EXPECT_NE(log.find("\"Selfish\" under \"Selfish\" would close a loop"), std::string::npos) << log;

  // The stuttering track plays through frames without harm.
  Object* played = scene.FindObject("Stutter", 3);
  ASSERT_NE(played, nullptr);
  played->PlayAnimation(0.0f, 0, 100000, 1.0f, -1, false, false);
  for (double t : {0.0, 0.05, 0.1, 50.0, 99.9}) {
    GetGlobalTimer()->SetTime(t);
    scene.Render();
  }
}

TEST_F(ScenePixelsTest, TextureFolderServesOnlyItsOwnLoad) {
  storage_test::TempFolder folder;
  folder.Write("pack.textures/extra.tga", "TGA");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());

  ScenePack::Scene pack;
  ScenePack::AddMaterial(pack, "Probe");
  storage_.Add("pack.sss", pack);
  Scene scene(device_);
  bool seenDuringLoad = false;
  scene.AddLoadHook("Probe", [&](bool begin) {
    if (!begin) return;
    Storage::IStorageFile* file = GetMainStorage()->OpenFile("extra.tga");
    seenDuringLoad = file != nullptr;
    // Left open on purpose: unmounting closes it.
    (void)file;
  });
  const size_t openBefore = GetMainStorage()->GetOpenFileCount();
  scene.Load("pack.sss", nullptr);
  EXPECT_TRUE(seenDuringLoad);
  EXPECT_EQ(GetMainStorage()->OpenFile("extra.tga"), nullptr);
  EXPECT_EQ(GetMainStorage()->GetOpenFileCount(), openBefore);
  std::filesystem::current_path(previous);
}

TEST_F(ScenePixelsTest, OpaqueByBufferGroupThenTranslucentFarToNear) {
  Scene scene(device_);
  LoadCameraOnly(scene);
  // Opaque: the first two share a buffer group (near red, far green, both
  // covering the probe at the right); blue, small in the middle, comes from
  // a buffer met later, so it draws last whatever its distance.
  AddPanel(scene, new Panel("Blue", 0xFF0000FF, 0.6f, false, 1), 0, 0, -3);
  AddPanel(scene, new Panel("Green", 0xFF00FF00, 16.0f, false, 0), 0, 0, -20);
  AddPanel(scene, new Panel("Red", 0xFFFF0000, 4.0f, false, 0), 0, 0, -5);
  // Translucent, added nearest first: drawn far red, then near blue.
  AddPanel(scene, new Panel("NearGlass", 0x800000FF, 8.0f, true, 0), 0, 0, -8);
  AddPanel(scene, new Panel("FarGlass", 0x80FF0000, 15.0f, true, 0), 0, 0, -15);

  const std::vector<D3DCOLOR> target = Frame(scene);
  EXPECT_EQ(Panel::DrawOrder(), (std::vector<std::string>{"Red", "Green", "Blue", "FarGlass", "NearGlass"}));
  // Middle: blue, then half red, then half blue over it.
  EXPECT_COLOR(PixelAt(target, 32, 32), 0xFF4000BF, 4);
  // Right of the middle: green (drawn after the nearer red), then the glass.
  EXPECT_COLOR(PixelAt(target, 46, 32), 0xFF403F80, 4);
}

TEST_F(ScenePixelsTest, OnlyTheFirstEightEnabledLightsLightTheFrame) {
  ScenePack::Scene pack;
  scenepack::AddCamera(pack, "Camera01", scenepack::Translation(0, 0, 0));
  // Directional lights shining down -z onto a square facing +z: eight dim
  // green ones, then a red one.
  for (int i = 1; i <= 8; ++i)
    scenepack::AddLight(pack, "Green " + std::to_string(i), ScenePack::Light::DIRECTIONAL,
                        scenepack::Translation(0, 0, 0), 0.0f, 0.1f, 0.0f);
  scenepack::AddLight(pack, "Red", ScenePack::Light::DIRECTIONAL, scenepack::Translation(0, 0, 0), 1.0f, 0.0f, 0.0f);
  storage_.Add("lights.sss", pack);
  Scene scene(device_);
  scene.Load("lights.sss", nullptr);
  AddPanel(scene, new Panel("Lit", 0, 20.0f, false, 0, true), 0, 0, -10);

  std::vector<D3DCOLOR> target = Frame(scene);
  EXPECT_COLOR(PixelAt(target, 32, 32), 0xFF00CC00, 4);
  EXPECT_EQ(scene.GetLightSet()->GetActiveLightCount(), 8);

  // Switching one green light off through its tuning leaf lets the red in.
  TuningControl tuning;
  scene.BindControls(&tuning, "Scene.");
  *tuning.GetValuePtr("Scene.Green_1.Enable") = 0.0f;
  tuning.NotifyAllCallbacks();
  target = Frame(scene);
  EXPECT_COLOR(PixelAt(target, 32, 32), 0xFFFFB300, 4);

  // The colour leaves drive the light.
  *tuning.GetValuePtr("Scene.Red.Color.r") = 0.0f;
  *tuning.GetValuePtr("Scene.Red.Color.b") = 1.0f;
  tuning.NotifyAllCallbacks();
  target = Frame(scene);
  EXPECT_COLOR(PixelAt(target, 32, 32), 0xFF00B3FF, 4);
}

TEST_F(ScenePixelsTest, NamesDecideBillboardsAndOccluders) {
  ScenePack::Scene pack = scenepack::BuildSmallPack();
  scenepack::AddSquareObject(pack, "WallOccluder", "White", scenepack::Translation(0, 0, -20), 4.0f);
  storage_.Add("named.sss", pack);
  Scene scene(device_);
  scene.Load("named.sss", nullptr);
  GeomObject* wall = scene.FindGeomObject("WallOccluder");
  ASSERT_NE(wall, nullptr);
  EXPECT_FALSE(wall->IsVisible());
  EXPECT_FALSE(wall->IsOcclusionTested());
  EXPECT_TRUE(scene.FindGeomObject("Floor")->IsVisible());

  auto* flat = new Object("bb_Flame");
  auto* full = new Object("bb2_Halo");
  auto* plain = new Object("xbb_Plain");
  for (Object* o : {flat, full, plain}) scene.AddObject(o);
  EXPECT_TRUE(flat->IsBillboard());
  EXPECT_TRUE(full->IsBillboard());
  EXPECT_FALSE(full->IsViewAligned());
  EXPECT_FALSE(plain->IsBillboard());
  EXPECT_EQ(plain->GetParent(), scene.GetRoot());
  // Registered under its name: found, and removed again without being freed.
  EXPECT_EQ(scene.FindObject("bb_Flame", 3), flat);
  scene.RemoveObject(plain);
  EXPECT_EQ(scene.FindObject("xbb_Plain", 3), nullptr);
  scene.GetRoot()->RemoveChild(plain);
  delete plain;
}

TEST_F(ScenePixelsTest, TuningBindsLightsAndSharesBumpMaterialLeaves) {
  storage_.Add("small.sss", scenepack::BuildSmallPack());
  Scene scene(device_);
  scene.Load("small.sss", nullptr);
  TuningControl tuning;
  scene.BindControls(&tuning, "Scene.");
  // Leaves the tuning text lacked start from the light's own values.
  Light* lamp = scene.FindLight("Lamp01");
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Scene.Lamp01.AttenuationConst"), 1.0f);
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Scene.Lamp01.Color.g"), 0.8f);
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Scene.Lamp01.Enable"), 1.0f);
  EXPECT_EQ(tuning.RedirectPath("Scene.Materials.Bump_Wood_01.Shininess"), "BumpMaterials.Wood.Shininess");
  EXPECT_EQ(tuning.RedirectPath("Scene.Materials.bump_Wood_Floor.Shininess"), "BumpMaterials.Wood.Shininess");
  EXPECT_EQ(tuning.RedirectPath("Scene.Materials.Bumpy_01.Shininess"), "");

  // A reloaded effect sends every value to its callbacks again.
  *tuning.GetValuePtr("Scene.Lamp01.AttenuationLinear") = 0.25f;
  *tuning.GetValuePtr("Scene.Lamp01.Range") = 42.0f;
  std::shared_ptr<Effect> effect;
  scene.OnEffectUpdate(effect);
  EXPECT_FLOAT_EQ(lamp->GetLight().Attenuation1, 0.25f);
  EXPECT_FLOAT_EQ(lamp->GetShaderRange(), 42.0f);
}

// Fixed-function lighting from the device lights, the material's colours.
const char* kLitEffect =
    "<Effect><Name>BasicLit</Name><Technique><Name>Lit</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"True\"/>"
    "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"Diffuse\"/></Stage>"
    "</Pass></Technique></Effect>\n";

TEST_F(ScenePixelsTest, PackGeometryDrawsWithItsLightExclusionAndAmbientOverride) {
  // The catalogue is listed from the main storage, the pack storage first.
  DestroyEffectManager();
  storage_.Add("lit.xml", kLitEffect);
  ScenePack::Scene pack;
  ScenePack::Material* white = ScenePack::AddMaterial(pack, "White");
  scenepack::SetColor(white->mutable_emissive(), 0, 0, 0);
  scenepack::AddSquareObject(pack, "Lit", "White", scenepack::Translation(-3, 0, -10), 4.0f);
  scenepack::AddSquareObject(pack, "Shade", "White", scenepack::Translation(3, 0, -10), 4.0f);
  scenepack::AddLight(pack, "Sun", ScenePack::Light::DIRECTIONAL, scenepack::Translation(0, 0, 0), 1, 0, 0)
      ->add_excludedobject("Shade");
  scenepack::SetColor(pack.mutable_environment()->mutable_ambient(), 0, 0, 0.5f);
  pack.mutable_environment()->add_ambientexcludedobject("Lit");
  scenepack::AddCamera(pack, "Camera01", scenepack::Translation(0, 0, 0));
  storage_.Add("walls.sss", pack);
  {
    Scene scene(device_);
    scene.Load("walls.sss", nullptr);
    ASSERT_EQ(scene.GetRenderParts().size(), 2u);
    const std::vector<D3DCOLOR> target = Frame(scene);
    // Lit by the red sun; the other wall only by its ambient override.
    const D3DCOLOR lit = PixelAt(target, 22, 32);
    EXPECT_GE((lit >> 16) & 0xFF, 250u) << Hex(lit);
    EXPECT_LE((lit >> 8) & 0xFF, 3u) << Hex(lit);
    EXPECT_COLOR(PixelAt(target, 41, 32), 0xFF000080, 3);
    EXPECT_COLOR(PixelAt(target, 32, 5), 0xFFFFFFFF, 0);  // the clear colour between and above
  }
  DestroyEffectManager();
}

TEST(MakeControlName, SpacesAndFullStopsBecomeUnderscores) {
  EXPECT_EQ(MakeControlName("Flamesmall 01"), "Flamesmall_01");
  EXPECT_EQ(MakeControlName("a.b c"), "a_b_c");
}

TEST(AmbientColorToD3D, ChannelsClampAndRound) {
  EXPECT_EQ(AmbientColorToD3D(D3DCOLORVALUE{0, 0, 0, 0}), 0xFF000000u);
  EXPECT_EQ(AmbientColorToD3D(D3DCOLORVALUE{0.5f, 2.0f, -1.0f, 1}), 0xFF80FF00u);
}

}  // namespace
}  // namespace gfxtest
