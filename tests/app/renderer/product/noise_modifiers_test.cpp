// The product's noise modifiers: which objects get which modifier from which
// tuning leaves, and the light-range flicker's attenuation rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BrasmoreQuellinApp.h"
#include "GeomObject.h"
#include "Light.h"
#include "Scene.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl.h"
#include "graphics_fixture.h"
#include "scene_pack_fixture.h"

namespace {

class ProductApp : public CBrasmoreQuellinApp {
 public:
  ProductApp() : CBrasmoreQuellinApp("/s") {}
  void Use(Scene* scene) { m_pMainScene = scene; }
  void SetLeaf(const std::string& name, float value) { *m_Tuning.GetValuePtr(name) = value; }
  Scene* GetScene() const { return m_pMainScene; }
  TuningControl& GetTuning() { return m_Tuning; }
  using CBrasmoreQuellinApp::m_BigFlames;
  using CBrasmoreQuellinApp::m_NoiseLights;
  using CBrasmoreQuellinApp::m_SmallFlames;
  using CBrasmoreQuellinApp::m_NoiseRanges;
  using CBrasmoreQuellinApp::m_NoiseRotationObjects;
  using CBrasmoreQuellinApp::m_NoiseRotations;
  using CBrasmoreQuellinApp::m_NoiseTranslations;
  using CBrasmoreQuellinApp::m_TreeRotations;
  using CBrasmoreQuellinApp::m_TreeTranslations;
};

class NoiseModifierTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    SetClockMode(1);
    GetGlobalTimer()->SetTime(0.0f);
    ScenePack::Scene pack = scenepack::BuildSmallPack();
    auto* omni = scenepack::AddLight(pack, "Omni01", ScenePack::Light::POINT, scenepack::Translation(0, 0, 0), 1, 1, 1);
    omni->set_attenlinear(0.002f);
    auto* dark = scenepack::AddLight(pack, "Omni08", ScenePack::Light::POINT, scenepack::Translation(0, 0, 0), 1, 1, 1);
    dark->set_attenlinear(0.0f);
    for (const char* name : {"Socks01", "Socks1", "Socks001", "Thread03", "Bow01", "Bowl01", "Tree01", "Tree1",
                             "Tree001"})
      scenepack::AddSquareObject(pack, name, "White", scenepack::Translation(0, 0, -5), 1.0f);
    ScenePack::Material* flame = pack.add_material();
    *flame = pack.material(0);
    flame->set_name("Flamesmall 01");
    for (const char* name : {"Flamesmall01", "Flamesmall02", "Flamesmall03"})
      scenepack::AddSquareObject(pack, name, "Flamesmall 01", scenepack::Translation(0, 0, -5), 1.0f);
    storage_.Add("product.sss", pack);
    auto* scene = new Scene(device_);
    scene->ParseSceneFile("product.sss");
    scene->Load("product.sss", nullptr);
    app_.Use(scene);
    scene_ = scene;
  }
  void TearDown() override {
    app_.Use(nullptr);
    delete scene_;
    SetClockMode(0);
    GraphicsTest::TearDown();
  }
  Scene* scene() { return app_.GetScene(); }

  scenepack::PackStorage storage_;
  ProductApp app_;
  Scene* scene_ = nullptr;
};

TEST_F(NoiseModifierTest, ObjectsAndLightsGetTheirModifiersByName) {
  app_.SetUpNoisePositionModifiers();
  app_.SetUpNoiseRotationModifiers();
  app_.SetUpTreeNoise();

  std::vector<std::string> lights;
  for (Light* light : app_.m_NoiseLights) lights.push_back(light->GetName());
  EXPECT_EQ(lights, (std::vector<std::string>{"Lamp01", "Lamp02", "Omni01", "Omni08"}));
  EXPECT_EQ(app_.m_NoiseTranslations.size(), 4u);
  EXPECT_EQ(app_.m_NoiseRanges.size(), 4u);
  Light* omni = scene()->FindLight("Omni01");
  ASSERT_NE(omni, nullptr);
  ASSERT_EQ(omni->GetModifierCount(), 2);  // moves first, then flickers
  EXPECT_EQ(omni->GetModifier(0), app_.m_NoiseTranslations["Omni01"].get());
  EXPECT_EQ(omni->GetModifier(1), app_.m_NoiseRanges["Omni01"].get());

  std::vector<std::string> swaying;
  for (const auto& [name, modifier] : app_.m_NoiseRotations) swaying.push_back(name);
  EXPECT_EQ(swaying, (std::vector<std::string>{"Bow01", "Socks01", "Thread03"}));
  EXPECT_EQ(app_.m_NoiseRotationObjects.size(), 3u);
  for (const char* name : {"Socks1", "Socks001", "Bowl01", "Tree1", "Tree001"})
    EXPECT_EQ(scene()->FindGeomObject(name)->GetModifierCount(), 0) << name;
  EXPECT_EQ(scene()->FindGeomObject("Socks01")->GetModifierCount(), 1);
  EXPECT_EQ(scene()->FindGeomObject("Tree01")->GetModifierCount(), 2);
  EXPECT_EQ(app_.m_TreeRotations.size(), 1u);
  EXPECT_EQ(app_.m_TreeTranslations.size(), 1u);

  // The leaves named after each object exist now (as 0 where the text had
  // none), and a tree leaf changed later reaches the trees.
  TuningControl::CNodeLocator& leaves = app_.GetTuning().GetNodeLocator();
  for (const char* leaf : {"NoisePositionOmni01_StrengthZ", "NoiseRangeOmni08_Strength", "NoiseRotationBow01_Seed",
                           "NoiseRotationTree_Strength", "NoiseTranslationTree_StrengthY"})
    EXPECT_TRUE(leaves.HasNode(leaf)) << leaf;
  EXPECT_FALSE(leaves.HasNode("NoiseRotationBowl01_Seed"));
  app_.SetLeaf("NoiseRotationTree_Strength", 0.02f);
  app_.UpdateTreeNoise();
  EXPECT_FLOAT_EQ(app_.m_TreeRotations[0]->GetNoise().GetStrength().z, 0.02f);
  EXPECT_FLOAT_EQ(app_.m_TreeRotations[0]->GetNoise().GetStrength().x, 0.0f);
}

TEST_F(NoiseModifierTest, RangeNoiseRewritesTheAttenuation) {
  Light* omni = scene()->FindLight("Omni01");
  Light* dark = scene()->FindLight("Omni08");
  ASSERT_TRUE(omni && dark);
  CRangeAttenuationNoise range;
  EXPECT_EQ(range.GetValue(), 0.0f);
  // Strength 0: the linear attenuation stays, the quadratic one becomes 5000 x A^2.
  range.Apply(omni);
  EXPECT_FLOAT_EQ(omni->GetLight().Attenuation1, 0.002f);
  EXPECT_NEAR(omni->GetLight().Attenuation2, 5000.0f * 0.002f * 0.002f, 1e-6f);
  // No linear attenuation at the first application: none at all from then on.
  CRangeAttenuationNoise unlimited;
  unlimited.SetStrength(10.0f);
  unlimited.Apply(dark);
  EXPECT_EQ(dark->GetLight().Attenuation1, 0.0f);
  EXPECT_EQ(dark->GetLight().Attenuation2, 0.0f);
  // Not a light: nothing happens.
  GeomObject* floor = scene()->FindGeomObject("Floor");
  range.Apply(floor);

  // Noise moves the distance around the base one (5 for A = 0.002); the
  // same clock time gives the same value.
  CRangeAttenuationNoise flicker;
  flicker.SetFrequency(2.0f);
  flicker.SetSeed(5.0f);
  flicker.SetStrength(4.0f);
  float values[2];
  for (float& v : values) {
    GetGlobalTimer()->SetTime(1.37f);
    flicker.Apply(omni);
    v = flicker.GetValue();
  }
  EXPECT_EQ(values[0], values[1]);
  EXPECT_NE(values[0], 0.0f);
  const double d = static_cast<double>(values[0]) + 5.0;
  EXPECT_NEAR(omni->GetLight().Attenuation1, 0.01 / d, 1e-7);
  EXPECT_NEAR(omni->GetLight().Attenuation2, 0.5 / (d * d), 1e-7);

  // Noise deeper than the base distance would make it zero or negative: the
  // light keeps the attenuation it had.
  const D3DLIGHT9 before = omni->GetLight();
  GetGlobalTimer()->SetTime(0.0f);
  CRangeAttenuationNoise deep;
  deep.SetFrequency(2.0f);
  deep.SetSeed(5.0f);
  deep.SetStrength(values[0] > 0 ? -1e6f : 1e6f);
  GetGlobalTimer()->SetTime(1.37f);
  deep.Apply(omni);
  EXPECT_LT(deep.GetValue(), -5.0f);
  EXPECT_EQ(omni->GetLight().Attenuation1, before.Attenuation1);
  EXPECT_EQ(omni->GetLight().Attenuation2, before.Attenuation2);
}

// The flame sets take the "FS..." and "FB..." leaves; counts and frame rates
// outside 0..1000 are kept to it (a huge count would clone the material
// without end, a negative one turned into an unsigned rate would add rates
// without end).
TEST_F(NoiseModifierTest, FlameSetsFromTheirLeaves) {
  app_.SetLeaf("FSLifeTimeMin", 5);
  app_.SetLeaf("FSLifeTimeMax", 9);
  app_.SetLeaf("FSShowTimeMin", 3);
  app_.SetLeaf("FSShowTimeMax", 7);
  app_.SetLeaf("FSHideTimeMin", 3);
  app_.SetLeaf("FSHideTimeMax", 7);
  app_.SetLeaf("FSMapAnimationFPSMin", -5);
  app_.SetLeaf("FSMapAnimationFPSMax", 3.9f);
  app_.SetLeaf("FSNumSimultaneousFlamesMin", 1.9f);
  app_.SetLeaf("FSNumSimultaneousFlamesMax", 1e12f);
  app_.SetUpFlameSets();
  EXPECT_EQ(app_.m_SmallFlames.Flames().size(), 3u);
  EXPECT_EQ(app_.m_BigFlames.Flames().size(), 0u);
  EXPECT_EQ(app_.m_SmallFlames.MinNum, 1);
  EXPECT_EQ(app_.m_SmallFlames.MaxNum, 1000);
  EXPECT_EQ(app_.m_SmallFlames.FrameRates().Size(), 4u);  // 0, 1, 2, 3
  // After the minute of pre-run every flame burns.
  EXPECT_EQ(app_.m_SmallFlames.VisibleCount(), 3u);
  EXPECT_TRUE(scene()->FindGeomObject("Flamesmall02")->IsVisible());
}

// A changed leaf re-applies its family: a whole flame set, the noise of the
// object its name gives, or the trees; other paths change nothing.
TEST_F(NoiseModifierTest, TuningChangesReachTheirFamily) {
  app_.SetLeaf("FSLifeTimeMin", 5);
  app_.SetLeaf("FSLifeTimeMax", 9);
  app_.SetLeaf("FSMapAnimationFPSMin", 29);
  app_.SetLeaf("FSMapAnimationFPSMax", 35);
  app_.SetLeaf("FSNumSimultaneousFlamesMin", 1);
  app_.SetLeaf("FSNumSimultaneousFlamesMax", 2);
  app_.SetUpFlameSets();
  app_.SetUpNoisePositionModifiers();
  app_.SetUpNoiseRotationModifiers();
  app_.SetUpTreeNoise();
  ASSERT_EQ(app_.m_SmallFlames.FrameRates().Size(), 7u);

  float v = 0;
  app_.SetLeaf("FSNumSimultaneousFlamesMax", 3);
  app_.OnTuningValueChanged("FSLifeTimeMax", v);
  EXPECT_EQ(app_.m_SmallFlames.FrameRates().Size(), 14u);  // the range is added again
  EXPECT_EQ(app_.m_SmallFlames.MaxNum, 3);
  EXPECT_EQ(app_.m_SmallFlames.MaterialPoolSize(), 3u);    // rebuilt: one source material
  app_.OnTuningValueChanged("FSNoSuchLeaf", v);            // any "FS" path re-applies the family
  EXPECT_EQ(app_.m_SmallFlames.FrameRates().Size(), 21u);

  app_.SetLeaf("NoiseRangeOmni01_Strength", 45);
  app_.SetLeaf("NoiseRangeOmni01_Freq", 2);
  app_.OnTuningValueChanged("NoiseRangeOmni01_Strength", v);
  EXPECT_EQ(app_.m_NoiseRanges["Omni01"]->GetStrength(), 45.0f);
  EXPECT_EQ(app_.m_NoiseRanges["Omni01"]->GetFrequency(), 2.0f);
  EXPECT_EQ(app_.m_NoiseRanges["Omni08"]->GetStrength(), 0.0f);

  app_.SetLeaf("NoisePositionOmni08_StrengthY", 6);
  app_.OnTuningValueChanged("NoisePositionOmni08_StrengthY", v);
  EXPECT_EQ(app_.m_NoiseTranslations["Omni08"]->GetNoise().GetStrength().y, 6.0f);

  app_.SetLeaf("NoiseRotationSocks01_StrengthZ", 0.83f);
  app_.OnTuningValueChanged("NoiseRotationSocks01_StrengthZ", v);
  EXPECT_FLOAT_EQ(app_.m_NoiseRotations["Socks01"]->GetNoise().GetStrength().z, 0.83f);

  app_.SetLeaf("NoiseRotationTree_Strength", 0.05f);
  app_.OnTuningValueChanged("NoiseRotationTree_Frequency", v);
  EXPECT_FLOAT_EQ(app_.m_TreeRotations[0]->GetNoise().GetStrength().z, 0.05f);

  // Unknown objects, names with other characters, and other families: nothing.
  app_.SetLeaf("NoiseRotationSocks01_StrengthX", 9);
  for (const char* path : {"NoiseRotationNobody01_Freq", "NoiseRotationSocks-01_Freq", "Smoke1TimeMin", "SP1LiveTime"})
    app_.OnTuningValueChanged(path, v);
  EXPECT_EQ(app_.m_NoiseRotations["Socks01"]->GetNoise().GetStrength().x, 0.0f);
}

}  // namespace
