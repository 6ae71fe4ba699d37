// The product's scene load on a pack that carries the objects it looks up:
// the heat-haze sheet hidden, the cameras, the candle's and the clock
// shadows' blending, the fireplace metal drawn ahead of the scene, the
// shader maps switched off on request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BrasmoreQuellinApp.h"
#include "Camera.h"
#include "Effects/Material.h"
#include "Effects/MaterialEffect.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Utils/Log.h"
#include "Utils/Node.h"
#include "ScenePackIO.h"
#include "Smoke.h"
#include "SoundObject.h"
#include "Utils/Timer.h"
#include "graphics_fixture.h"
#include "scene_pack_fixture.h"

namespace {

class LoadingApp : public CBrasmoreQuellinApp {
 public:
  LoadingApp() : CBrasmoreQuellinApp("/s") {}
  void SetSoundsVolume(int percent, bool filter) override { (void)filter, volumes.push_back(percent); }
  void UseClock(CTimer* clock) { m_pClock = clock; }
  float FadeLevel() const { return m_fFadeLevel; }
  std::vector<int> volumes;
  void Use(IDirect3DDevice9* device, float aspect) {
    m_pd3dDevice = device;
    m_fSceneAspect = aspect;
    m_PresentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
  }
  void Release() {
    DeleteSounds();
    DeleteSceneResources();
    DeleteMainScene();
    m_pd3dDevice = nullptr;
  }
  Scene* GetScene() const { return m_pMainScene; }
  Node& Settings() { return m_Settings; }
  void SetLeaf(const std::string& name, float value) { *m_Tuning.GetValuePtr(name) = value; }
  using CBrasmoreQuellinApp::m_CrackleSounds;
  using CBrasmoreQuellinApp::m_FireBed;
  using CBrasmoreQuellinApp::m_bSoundsOn;
  using CBrasmoreQuellinApp::m_pMusicPlayer;
  using CBrasmoreQuellinApp::m_Sounds;
  using CBrasmoreQuellinApp::m_LavaMaterials;
  using CBrasmoreQuellinApp::m_LavaMixerTarget;
  using CBrasmoreQuellinApp::m_pLavaTexMixer;
  using CBrasmoreQuellinApp::m_pCracks01;
  using CBrasmoreQuellinApp::m_pCracks02;
  using CBrasmoreQuellinApp::m_pCracks03;
  using CBrasmoreQuellinApp::m_pSmoke1;
  using CBrasmoreQuellinApp::m_pSmoke2;
  using CBrasmoreQuellinApp::m_SmokeA;
  using CBrasmoreQuellinApp::m_SmokeB;
  using CBrasmoreQuellinApp::m_pEmitter1;
  using CBrasmoreQuellinApp::m_FireplaceMetalObjects;
};

class LoadSceneTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    SetClockMode(1);
    ScenePack::Scene pack = scenepack::BuildSmallPack();
    ScenePack::Material* bumped = ScenePack::AddMaterial(pack, "Bricks 01");
    ScenePack::AddTextureMap(*bumped, "Diffuse", {"glass.tga"});
    ScenePack::AddTextureMap(*bumped, "Bump", {"glass.tga"});
    scenepack::AddSquareObject(pack, "Wall01", "Bricks 01", scenepack::Translation(0, 0, -8), 1.0f);
    ScenePack::Material* lava = ScenePack::AddMaterial(pack, "Lava 01");
    ScenePack::AddTextureMap(*lava, "Diffuse", {"glass.tga"});
    for (const char* name : {"Airplane01", "Halo01", "Candle_flame01", "Arrow_hour_shadow01", "Arrow_min_shadow01",
                             "Rebro01_01", "Rebro02", "Firescreen01"})
      scenepack::AddSquareObject(pack, name, "White", scenepack::Translation(0, 0, -5), 1.0f);
    scenepack::AddCamera(pack, "Camera01_rt", scenepack::Translation(0, 0, 0));
    storage_.Add("brasmore.sss", pack);
  }
  void TearDown() override {
    app_->Release();
    app_.reset();  // the lava mixer's target holds the device
    SetClockMode(0);
    GraphicsTest::TearDown();
  }

  scenepack::PackStorage storage_;
  std::unique_ptr<LoadingApp> app_ = std::make_unique<LoadingApp>();
};

TEST_F(LoadSceneTest, ObjectsGetTheirPartsInTheScene) {
  app_->Use(device_, 16.0f / 9.0f);
  app_->SetLeaf("Camera1.78FOVScale", 0.5f);
  app_->Settings()["EnableShaders"] = 1;
  const size_t mark = GetProgramLog()->GetText().size();
  ASSERT_EQ(app_->LoadScene(), 0);
  const std::string log = GetProgramLog()->GetText().substr(mark);
  Scene* scene = app_->GetScene();
  ASSERT_NE(scene, nullptr);

  EXPECT_FALSE(scene->FindGeomObject("Airplane01")->IsVisible());
  EXPECT_NE(app_->m_pLavaTexMixer, nullptr);
  Camera* camera = scene->FindCamera("Camera01");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(scene->GetCurrentCamera(), camera);
  EXPECT_NEAR(camera->GetFieldOfView(), 1.5707964f * 0.5f, 1e-5f);  // wider than 16:10

  std::vector<std::string> metal;
  for (GeomObject* object : app_->m_FireplaceMetalObjects) metal.push_back(object->GetName());
  EXPECT_EQ(metal, (std::vector<std::string>{"Rebro01_01", "Rebro02", "Firescreen01"}));
  app_->DrawFireplaceObjects();
  for (GeomObject* object : app_->m_FireplaceMetalObjects) EXPECT_FALSE(object->IsVisible());  // drawn, then hidden

  EXPECT_FALSE(scene->FindGeomObject("Halo01")->IsVisible());  // drawn by itself after the scene
  EXPECT_EQ(scene->FindGeomObject("Candle_flame01")->GetZWrite(), static_cast<DWORD>(FALSE));
  EXPECT_TRUE(scene->FindGeomObject("Arrow_hour_shadow01")->IsVisible());
  // A frame: the clock stays as it is without its hands (two of six are
  // here), the halo is drawn by itself and hidden again.
  const D3DXMATRIX shadowBefore = scene->FindGeomObject("Arrow_hour_shadow01")->GetLocalMatrix();
  app_->UpdateScene();
  EXPECT_EQ(std::memcmp(&shadowBefore, &scene->FindGeomObject("Arrow_hour_shadow01")->GetLocalMatrix(),
                        sizeof shadowBefore),
            0);
  EXPECT_FALSE(scene->FindGeomObject("Halo01")->IsVisible());
  // The fire-bed list: the particle stand-ins (this pack has no coals, logs
  // or flames: every flame name is logged), drawn sorted back to front.
  size_t missing = 0;
  for (size_t at = log.find("Can't find flame object: "); at != std::string::npos;
       at = log.find("Can't find flame object: ", at + 1))
    ++missing;
  EXPECT_EQ(missing, 109u);
  EXPECT_NE(log.find("Can't find flame object: Flamebig01\n"), std::string::npos);
  ASSERT_EQ(app_->m_FireBed.size(), 6u);
  EXPECT_EQ(app_->m_FireBed[2].object->GetName(), "ps_Emitter1");
  // Stand-ins of systems that exist take their keys from the systems' emission
  // points (the crack systems here, at 0); the others keep theirs.
  app_->m_FireBed[1].key = 50.0f;
  app_->m_FireBed[4].key = 70.0f;
  app_->DrawFireBedObjects();
  EXPECT_EQ(app_->m_FireBed[0].object->GetName(), "ps_Smoke2");
  EXPECT_NE(log.find("no \"Dummy_sparcle01\""), std::string::npos);
  for (size_t i = 1; i < app_->m_FireBed.size(); ++i)
    EXPECT_FALSE(CompareByDistanceDescending(app_->m_FireBed[i], app_->m_FireBed[i - 1]));

  // The lava material shows the mixer's target, mixed every frame.
  ASSERT_EQ(app_->m_LavaMaterials.size(), 1u);
  EXPECT_EQ(app_->m_LavaMaterials[0]->GetDiffuseMap().GetFirstTexture(), app_->m_LavaMixerTarget.GetTexture());

  // Deleting the scene's resources logs each of them, also a second time;
  // the mixer's target lets go of the device with them.
  const size_t before = GetProgramLog()->GetText().size();
  app_->DeleteSceneResources();
  app_->DeleteSceneResources();
  const std::string deleted = GetProgramLog()->GetText().substr(before);
  size_t lines = 0;
  for (size_t at = deleted.find("Delete m_p"); at != std::string::npos; at = deleted.find("Delete m_p", at + 1)) ++lines;
  EXPECT_EQ(lines, 16u);
  EXPECT_LT(deleted.find("Delete m_pEmitter1\n"), deleted.find("Delete m_pAirTexture\n"));
  EXPECT_FALSE(app_->m_LavaMixerTarget.IsInitialised());

  // A bump-mapped material keeps its bump map (shaders on).
  EXPECT_TRUE(scene->FindGeomObject("Wall01")->GetMesh(0)->GetMaterial()->IsMapPresent(kBumpMapSlot));
}

// The sparks are made at their dummy; a changed particle leaf reaches the
// running systems.
TEST_F(LoadSceneTest, ParticleLeavesReachTheSystems) {
  ScenePack::Scene pack = scenepack::BuildSmallPack();
  scenepack::AddSquareObject(pack, "Dummy_sparcle01", "White", scenepack::Translation(1, 2, 3), 0.1f);
  storage_.Add("brasmore.sss", pack);
  app_->Use(device_, 4.0f / 3.0f);
  app_->SetLeaf("FP1LiveTime", 2.0f);
  app_->SetLeaf("FP1ParticlesPerSecond", 3.0f);
  app_->SetLeaf("FP1ParticleSize", 2.5f);
  ASSERT_EQ(app_->LoadScene(), 0);
  ASSERT_NE(app_->m_pEmitter1, nullptr);
  EXPECT_FLOAT_EQ(app_->m_pEmitter1->GetStartTransform()._42, 2.0f);
  EXPECT_EQ(app_->m_pEmitter1->GetMaxParticles(), 6u);
  EXPECT_EQ(app_->m_pEmitter1->GetParticleSize(), 2u);

  float v = 0;
  app_->SetLeaf("FP1LiveTime", 2.5f);
  app_->SetLeaf("FP1ParticlesPerSecond", 41.0f);
  app_->SetLeaf("FP1ParticleSize", 7.9f);
  app_->OnTuningValueChanged("FP1ParticleSize", v);
  EXPECT_EQ(app_->m_pEmitter1->GetMaxParticles(), 102u);  // 102.5 truncated
  EXPECT_EQ(app_->m_pEmitter1->GetParticleSize(), 7u);
  app_->SetLeaf("FP1ParticleSize", -0.5f);
  app_->SetLeaf("CP1ParticleSize", 1e9f);
  app_->OnTuningValueChanged("FP1Anything", v);
  app_->OnTuningValueChanged("CP1ParticleSize", v);
  EXPECT_EQ(app_->m_pEmitter1->GetParticleSize(), 0u);
  EXPECT_EQ(app_->m_pCracks02->GetParticleSize(), 16383u);  // kept to the particle limits
  EXPECT_FALSE(app_->m_pCracks02->IsEmitting());
}

// The smoke columns move between the smoke dummies, grow in and shrink out
// by their live time, and stand after the minute of pre-run.
TEST_F(LoadSceneTest, SmokeColumnsMoveBetweenTheDummies) {
  ScenePack::Scene pack = scenepack::BuildSmallPack();
  for (int i = 1; i <= 3; ++i)
    scenepack::AddSquareObject(pack, "Dummy_smoke0" + std::to_string(i), "White",
                               scenepack::Translation(10.0f * i, 0, 0), 0.1f);
  storage_.Add("brasmore.sss", pack);
  app_->Use(device_, 4.0f / 3.0f);
  const struct {
    const char* name;
    float value;
  } leaves[] = {{"Smoke1ChangeTimeMin", 5},  {"Smoke1ChangeTimeMax", 15}, {"Smoke1TimeMin", 10},
                {"Smoke1TimeMax", 70},       {"Smoke1ChangeTimeFactor", 1}, {"SP1LiveTime", 2.7f},
                {"SP1ParticlesPerSecond", 12}, {"SP1ParticleSize", 120},   {"SP2LiveTime", 2.7f},
                {"SP2ParticlesPerSecond", 13}, {"SP3LiveTime", 2.7f},      {"SP3ParticlesPerSecond", 12}};
  for (const auto& leaf : leaves) app_->SetLeaf(leaf.name, leaf.value);
  std::srand(8);
  ASSERT_EQ(app_->LoadScene(), 0);
  ASSERT_TRUE(app_->m_pSmoke1 && app_->m_pSmoke2);
  EXPECT_GT(app_->m_pSmoke1->GetParticleCount() + app_->m_pSmoke2->GetParticleCount(), 0u);
  for (const auto* channel : {&app_->m_SmokeA, &app_->m_SmokeB}) {
    EXPECT_FALSE(channel->firstCycle);
    EXPECT_GE(channel->fadeLength, 5.0f);
    EXPECT_LE(channel->fadeLength, 15.0f);
    EXPECT_EQ(channel->prefix.rfind("SP", 0), 0u);
  }
  // The columns stand on two of the dummies, whose numbers name the leaves.
  for (Smoke* smoke : {app_->m_pSmoke1, app_->m_pSmoke2}) {
    const float x = smoke->GetStartTransform()._41;
    EXPECT_TRUE(x == 10.0f || x == 20.0f || x == 30.0f) << x;
  }
  // A move to a dummy takes its count: trunc(12 x 2.7) = 32 for SP1 (the
  // store only grows, so the largest count so far).
  EXPECT_GE(app_->m_pSmoke1->GetMaxParticles(), 32u);

  // A column due to shrink waits while the other one grows.
  app_->m_SmokeA.time = app_->m_SmokeA.cycleLength - app_->m_SmokeA.fadeLength * 0.5f;
  app_->m_SmokeB.fadeIn = true;
  app_->m_SmokeB.time = 0.1f;
  app_->m_SmokeB.fadeLength = 10.0f;
  const float timeA = app_->m_SmokeA.time;
  app_->UpdateSmokeEmitters(0.1f);
  EXPECT_EQ(app_->m_SmokeA.time, timeA);
}

// Each crack system bursts at a crack dummy once its interval has passed,
// with a burst of CP1NumParticlesMin .. Max particles.
TEST_F(LoadSceneTest, CracksBurstAtTheDummies) {
  ScenePack::Scene pack = scenepack::BuildSmallPack();
  for (int i = 1; i <= 2; ++i)
    scenepack::AddSquareObject(pack, "Dummy_crack0" + std::to_string(i), "White",
                               scenepack::Translation(100.0f * i, 0, 0), 0.1f);
  storage_.Add("brasmore.sss", pack);
  app_->Use(device_, 4.0f / 3.0f);
  for (int n = 1; n <= 3; ++n) {
    app_->SetLeaf("Cracks" + std::to_string(n) + "TimeMin", 3.0f * n);
    app_->SetLeaf("Cracks" + std::to_string(n) + "TimeMax", 3.0f * n + 1.0f);
  }
  app_->SetLeaf("CP1NumParticlesMin", 3);
  app_->SetLeaf("CP1NumParticlesMax", 10);
  app_->SetLeaf("CP1LiveTime", 2);
  GetGlobalTimer()->SetTime(0.0f);
  ASSERT_EQ(app_->LoadScene(), 0);
  app_->UpdateCracks();  // the first call draws the intervals
  EXPECT_EQ(app_->m_pCracks01->GetParticleCount(), 0u);
  GetGlobalTimer()->SetTime(4.5f);  // past crack 1's interval (3 .. 4 s), before the others
  app_->UpdateCracks();
  const size_t burst = app_->m_pCracks01->GetParticleCount() + static_cast<size_t>(app_->m_pCracks01->GetPendingCount());
  EXPECT_GE(burst, 3u);
  EXPECT_LE(burst, 10u);
  const float x = app_->m_pCracks01->GetStartTransform()._41;
  EXPECT_TRUE(x == 100.0f || x == 200.0f) << x;
  EXPECT_EQ(app_->m_pCracks03->GetParticleCount(), 0u);
  EXPECT_EQ(app_->NextCrackleSound(), nullptr);  // no crackle sounds: silent
}

TEST_F(LoadSceneTest, NarrowerScenesKeepTheirViewAndShadersCanBeOff) {
  app_->Use(device_, 1.6f);  // 16:10 exactly: no closer view
  app_->SetLeaf("Camera1.78FOVScale", 0.5f);
  app_->Settings()["EnableShaders"] = 0;
  ASSERT_EQ(app_->LoadScene(), 0);
  Scene* scene = app_->GetScene();
  EXPECT_NEAR(scene->FindCamera("Camera01")->GetFieldOfView(), 1.5707964f, 1e-5f);
  scene->ForEachGeomObject(".*", [](GeomObject* object) {
    for (int i = 0; i < object->GetMeshCount(); ++i) {
      Material* material = object->GetMesh(i)->GetMaterial();
      EXPECT_FALSE(material->IsMapPresent(kBumpMapSlot)) << object->GetName();
      EXPECT_FALSE(material->IsMapPresent(kEnvironmentAlphaMapSlot)) << object->GetName();
    }
  });
}

class SetClock : public CTimer {
 public:
  double GetTime() override { return now; }
  double now = 0.0;
};

// The first three seconds fade the picture and the sounds in; full volume is
// set once afterwards.
TEST(ProductFrameTest, StartUpFade) {
  LoadingApp app;
  SetClock clock;
  app.UseClock(&clock);
  for (double t : {0.0, 1.5, 2.999, 3.0, 4.0}) {
    clock.now = t;
    EXPECT_EQ(app.FrameMove(), 0);
  }
  const int at2999 = static_cast<int>(100.0f * std::sin(3.1415927f / 2.0f * 2.999f / 3.0f));
  EXPECT_EQ(app.volumes, (std::vector<int>{0, 70, at2999, 100}));
  EXPECT_EQ(app.FadeLevel(), 1.0f);
  clock.now = 1.5;
  app.FrameMove();
  EXPECT_NEAR(app.FadeLevel(), 0.70710677f, 1e-6f);
  app.UseClock(nullptr);
}

TEST(ProductFrameTest, ClockHandAngles) {
  float a[3];
  CBrasmoreQuellinApp::ClockHandAngles(12, 0, 0, 0.0, a);
  EXPECT_FLOAT_EQ(a[0], 12 * 0.52333337f + 0.04f);
  EXPECT_FLOAT_EQ(a[1], 0.03f);
  EXPECT_EQ(a[2], 0.0f);
  CBrasmoreQuellinApp::ClockHandAngles(0, 0, 0, 59.99, a);
  EXPECT_FLOAT_EQ(a[0], 0.04f);
  EXPECT_NEAR(a[2], 59.8 * 0.10466667, 1e-4);  // 0.2 s steps
  CBrasmoreQuellinApp::ClockHandAngles(0, 30, 30, 0.39, a);
  EXPECT_FLOAT_EQ(a[0], 0.5f * 0.52333337f + 0.04f);
  EXPECT_FLOAT_EQ(a[1], 30.5f * 0.10466667f + 0.03f);
  EXPECT_NEAR(a[2], 0.2 * 0.10466667, 1e-6);
}

}  // namespace

namespace {

// The chime schedule: fading out over the hour's last 30 s, silent while the
// chime sounds, back over 30 s.
TEST(ChimeTest, VolumeSchedule) {
  struct Row {
    int s, l, p, v;
  } rows[] = {
      {3580, 10, 80, static_cast<int>(80.0f * (1.0f - 10.0f / 30.0f))},  // 15:59:40
      {3569, 10, 80, 80}, {0, 10, 80, 0}, {9, 10, 80, 0}, {10, 10, 80, 0}, {25, 10, 80, 40}, {40, 10, 80, 80},
      {1800, 10, 80, 80},
  };
  for (const Row& r : rows) EXPECT_EQ(CBrasmoreQuellinApp::ChimeVolume(r.s, r.l, r.p), r.v) << r.s;
}

}  // namespace

namespace {

// The application's sounds on the headless sound device: the product's loops,
// chime and ten crackles are made, the volume follows the setting, and the
// monitor going off silences them.
TEST_F(LoadSceneTest, SoundsAreMadeAndFollowTheVolume) {
  app_->Use(device_, 4.0f / 3.0f);
  app_->Settings()["DisableSound"] = 0;
  app_->Settings()["DisableMusic"] = 1;
  app_->Settings()["SoundsVolumePercentage"] = 80;
  ASSERT_EQ(app_->LoadScene(), 0);
  app_->InitSounds();
  if (!app_->m_bSoundsOn) GTEST_SKIP() << "no sound device";
  EXPECT_EQ(app_->m_Sounds.size(), 14u);  // fire, clock, ambient, chime, ten crackles
  EXPECT_EQ(app_->m_CrackleSounds.size(), 10u);
  EXPECT_NE(app_->m_pMusicPlayer, nullptr);
  app_->CScreensaverApp::SetSoundsVolume(50, false);
  EXPECT_EQ(app_->m_Sounds[0]->GetVolume(), 40u);
  // The monitor going off and on (through the product's volume hook here).
  app_->OnMonitorPowerMessage(1, 0);
  app_->OnMonitorPowerMessage(0, 0);
  ASSERT_GE(app_->volumes.size(), 2u);
  EXPECT_EQ(app_->volumes[app_->volumes.size() - 2], 0);
  EXPECT_EQ(app_->volumes.back(), 100);
  app_->DeleteSounds();
  EXPECT_TRUE(app_->m_Sounds.empty());
  EXPECT_EQ(app_->m_pMusicPlayer, nullptr);
}

// A "brasmore.sss" in the working folder that does not load (cut short)
// gives way to the built-in pack, with the reason in the log; nothing of
// the broken pack is kept.
TEST_F(LoadSceneTest, BrokenPackOnDiskFallsBackToTheBuiltInOne) {
  ScenePack::Scene onDisk = scenepack::BuildSmallPack();
  scenepack::AddSquareObject(onDisk, "DiskOnly", "White", scenepack::Translation(0, 0, -5), 1.0f);
  onDisk.mutable_geomobject()->SwapElements(0, onDisk.geomobject_size() - 1);  // read first
  const std::string bytes = ScenePack::WriteScene(onDisk);
  ASSERT_FALSE(bytes.empty());
  namespace fs = std::filesystem;
  const fs::path previous = fs::current_path();
  const fs::path folder = fs::temp_directory_path() / ("bq_broken_pack_" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "brasmore.sss", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 2 / 3));
  }
  fs::current_path(folder);
  app_->Use(device_, 4.0f / 3.0f);
  const size_t mark = GetProgramLog()->GetText().size();
  const HRESULT hr = app_->LoadScene();
  fs::current_path(previous);
  fs::remove_all(folder);
  ASSERT_EQ(hr, 0);
  const std::string log = GetProgramLog()->GetText().substr(mark);
  EXPECT_NE(log.find("Scene pack brasmore.sss refused: reading stopped at byte"), std::string::npos) << log;
  EXPECT_NE(log.find("Scene pack brasmore.sss did not load; the built-in pack brasmore.sss is used"),
            std::string::npos);
  Scene* scene = app_->GetScene();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->FindObject("DiskOnly", 3), nullptr);
  EXPECT_NE(scene->FindObject("Airplane01", 3), nullptr);  // from the pack behind it
}

}  // namespace
