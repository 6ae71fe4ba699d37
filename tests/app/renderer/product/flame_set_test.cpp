// Flame sets on a pack of flame cards: how many flames show, their times,
// fades and scales, the frame rates and material clones they hand out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Effects/Material.h"
#include "FlameSet.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "graphics_fixture.h"
#include "scene_pack_fixture.h"

namespace {

class FlameSetTest : public gfxtest::GraphicsTest {
 protected:
  // `count` cards "Flamesmall01".. with the material "Flamesmall 01", plus
  // one card that is no flame.
  void Load(int count) {
    ScenePack::Scene pack = scenepack::BuildSmallPack();
    ScenePack::Material* flameMaterial = pack.add_material();
    *flameMaterial = pack.material(0);
    flameMaterial->set_name("Flamesmall 01");
    for (int i = 1; i <= count; ++i) {
      const std::string name = (i < 10 ? "Flamesmall0" : "Flamesmall") + std::to_string(i);
      scenepack::AddSquareObject(pack, name, "Flamesmall 01", scenepack::Translation(0, 0, -5), 1.0f);
    }
    scenepack::AddSquareObject(pack, "Flamesmall1", "Flamesmall 01", scenepack::Translation(0, 0, -5), 1.0f);
    storage_.Add("flames.sss", pack);
    scene_ = std::make_unique<Scene>(device_);
    scene_->ParseSceneFile("flames.sss");
    scene_->Load("flames.sss", nullptr);
  }
  void TearDown() override {
    scene_.reset();
    GraphicsTest::TearDown();
  }
  static void Configure(FlameSet& set) {
    set.SetLifeTime(5, 9);
    set.SetShowTime(3, 7);
    set.SetHideTime(3, 7);
    set.SetAnimationFPSRange(29, 35);
    set.SetScalingNoise(0.3f, 1.5f);
    set.SetStartScale(0.5f);
  }

  scenepack::PackStorage storage_;
  std::unique_ptr<Scene> scene_;
};

TEST_F(FlameSetTest, VisibleCountClimbsByOneAndNeverPassesMaxNum) {
  Load(59);
  std::srand(11);
  FlameSet set;
  set.AddMatchingObjects(scene_.get(), "Flamesmall\\d\\d", "Flamesmall \\d\\d");
  ASSERT_EQ(set.Flames().size(), 59u);  // "Flamesmall1" does not match
  Configure(set);
  set.SetCount(15, 17);
  ASSERT_EQ(set.MaterialPoolSize(), 17u);
  EXPECT_EQ(set.MaterialPool().front()->GetName(), "Flamesmall 01 new 0");
  EXPECT_EQ(set.MaterialPool().back()->GetName(), "Flamesmall 01 new 16");
  for (const auto& flame : set.Flames()) EXPECT_FALSE(flame->m_pObject->IsVisible());

  set.Update(0.1f);
  EXPECT_EQ(set.VisibleCount(), 16u);
  set.Update(0.1f);
  EXPECT_EQ(set.VisibleCount(), 17u);
  for (int i = 0; i < 600; ++i) {
    set.Update(0.1f);
    ASSERT_LE(set.VisibleCount(), 17u);
    size_t shown = 0;
    for (const auto& flame : set.Flames()) shown += flame->m_bVisible;
    ASSERT_EQ(shown, set.VisibleCount());
    ASSERT_EQ(set.MaterialPoolSize() + shown, 17u);
  }
  // Every visible flame draws with its own clone.
  std::vector<Material*> used;
  for (const auto& flame : set.Flames())
    if (flame->m_bVisible) used.push_back(flame->m_pObject->GetMesh(0)->GetMaterial());
  std::sort(used.begin(), used.end());
  EXPECT_EQ(std::adjacent_find(used.begin(), used.end()), used.end());
}

TEST_F(FlameSetTest, TimesFadesScalesAndSeeds) {
  Load(3);
  std::srand(4);
  FlameSet set;
  set.AddMatchingObjects(scene_.get(), "Flamesmall\\d\\d", "Flamesmall \\d\\d");
  Configure(set);
  set.SetCount(1, 1);
  // The first start of a flame draws its life time from 0, later ones from the minimum.
  bool sawShortLife = false;
  for (int i = 0; i < 400; ++i) {
    const int32_t seedBefore = GetFlameSeedCounter();
    set.Update(0.5f);
    for (const auto& flame : set.Flames()) {
      if (!flame->m_bVisible || flame->m_fTime != 0.5f) continue;  // just started
      EXPECT_EQ(GetFlameSeedCounter(), seedBefore + 100);
      EXPECT_EQ(flame->m_nNoiseSeed, static_cast<uint32_t>(GetFlameSeedCounter()));
      EXPECT_GE(flame->m_fShowTime, 3.0f);
      EXPECT_LE(flame->m_fShowTime, 7.0f);
      EXPECT_LE(flame->m_fLifeTime, 9.0f);
      sawShortLife = sawShortLife || flame->m_fLifeTime < 5.0f;
    }
  }
  EXPECT_TRUE(sawShortLife);  // a first start below the minimum

  // Show time 0: full strength at once; hide time 0: over right after the life.
  FlameInstance& f = *set.Flames()[0];
  f.m_bVisible = true;
  f.m_fTime = 0.0f;
  f.m_fShowTime = 0.0f;
  f.m_fLifeTime = 1.0f;
  f.m_fHideTime = 0.0f;
  f.m_fStartScale = 0.5f;
  f.m_fScalingNoiseAmplitude = 0.0f;
  EXPECT_TRUE(f.Update(0.5f));
  EXPECT_EQ(f.m_fFade, 1.0f);
  EXPECT_FLOAT_EQ(f.m_pObject->GetLocalMatrix()._11, f.m_BaseTransform._11);  // full size
  EXPECT_FALSE(f.Update(0.6f));
  EXPECT_FALSE(f.m_bVisible);
  EXPECT_TRUE(f.Update(0.1f));  // hidden from then on
  EXPECT_FALSE(f.m_pObject->IsVisible());

  // Noise large and negative enough gives scale 0, never a mirrored flame.
  f.m_bVisible = true;
  f.m_fTime = 0.0f;
  f.m_fShowTime = 1.0f;
  f.m_fLifeTime = 1.0f;
  f.m_fHideTime = 1.0f;
  f.m_fStartScale = 0.0f;
  for (float amplitude : {1e6f, -1e6f}) {
    f.m_fScalingNoiseAmplitude = amplitude;
    for (int i = 0; i < 5; ++i) {
      f.m_fTime = 0.0f;
      f.m_nNoiseSeed = static_cast<uint32_t>(100 * (i + 1)) + 37;
      f.Update(0.21f * static_cast<float>(i + 1));
      EXPECT_GE(f.m_pObject->GetLocalMatrix()._11 * f.m_BaseTransform._11, 0.0f);
    }
  }
}

TEST_F(FlameSetTest, FrameRatesCountsAndEmptySets) {
  Load(2);
  FlameSet set;
  set.AddMatchingObjects(scene_.get(), "Flamesmall\\d\\d", "Flamesmall \\d\\d");
  set.SetAnimationFPSRange(29, 35);
  EXPECT_EQ(set.FrameRates().Size(), 7u);
  set.SetAnimationFPSRange(29, 35);
  EXPECT_EQ(set.FrameRates().Size(), 14u);
  FlameSet reversed;
  reversed.SetAnimationFPSRange(5, 3);
  EXPECT_EQ(reversed.FrameRates().Size(), 1u);

  // More flames asked for than exist: warnings, and the set shows all it has.
  set.SetLifeTime(5, 9);
  set.SetShowTime(3, 7);
  set.SetHideTime(3, 7);
  const size_t mark = GetProgramLog()->GetText().size();
  set.SetCount(3, 4);
  const std::string log = GetProgramLog()->GetText().substr(mark);
  EXPECT_NE(log.find("WARNING: MaxNum > m_Flames.size()\n"), std::string::npos);
  EXPECT_NE(log.find("WARNING: MinNum > m_Flames.size()\n"), std::string::npos);
  for (int i = 0; i < 5; ++i) set.Update(0.1f);
  EXPECT_EQ(set.VisibleCount(), 2u);

  // No objects or no materials: nothing shows, nothing fails.
  FlameSet none;
  none.AddMatchingObjects(scene_.get(), "Nothing\\d\\d", "Flamesmall \\d\\d");
  none.SetCount(2, 3);
  none.Update(0.1f);
  EXPECT_EQ(none.VisibleCount(), 0u);
  FlameSet bare;
  bare.AddMatchingObjects(scene_.get(), "Flamesmall\\d\\d", "Nothing");
  bare.SetCount(1, 2);
  bare.Update(0.1f);
  EXPECT_EQ(bare.VisibleCount(), 0u);
}

}  // namespace
