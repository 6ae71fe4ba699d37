// The product's own frames on the real headless device, from the built room:
// smoke above the fire bed, sparks, the fire bed kept with the heat haze on,
// the candle flame's frames, the loading total. Time runs on the fixed-step
// clock and the random generator starts from a fixed seed, so each frame is
// the same on every run.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BrasmoreQuellinApp.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Smoke.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "Utils/Utils.h"
#include "product_frame_harness.h"

namespace {

constexpr UINT kWidth = 640, kHeight = 480;

using Frame = std::vector<D3DCOLOR>;

int Channel(D3DCOLOR c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
int Brightness(D3DCOLOR c) { return Channel(c, 16) + Channel(c, 8) + Channel(c, 0); }

// A screen rectangle in units of the 640 x 480 frame.
struct Box {
  UINT left, top, right, bottom;
};

// Pixels of the box whose colour differs by more than `threshold` (sum of
// the three channels) between two frames.
int ChangedPixels(const Frame& a, const Frame& b, const Box& box, int threshold) {
  int changed = 0;
  for (UINT y = box.top; y < box.bottom; ++y)
    for (UINT x = box.left; x < box.right; ++x) {
      const D3DCOLOR p = a[y * kWidth + x], q = b[y * kWidth + x];
      int d = 0;
      for (int shift = 0; shift < 24; shift += 8) d += std::abs(Channel(p, shift) - Channel(q, shift));
      if (d > threshold) ++changed;
    }
  return changed;
}

double MeanBrightness(const Frame& f, const Box& box) {
  double sum = 0;
  for (UINT y = box.top; y < box.bottom; ++y)
    for (UINT x = box.left; x < box.right; ++x) sum += Brightness(f[y * kWidth + x]);
  return sum / ((box.right - box.left) * (box.bottom - box.top));
}

using productframe::FrameApp;

class ProductFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_ = std::make_unique<productframe::HeadlessRoom>(kWidth, kHeight);
    ASSERT_TRUE(room_->ok());
  }
  void TearDown() override { room_.reset(); }

  // The room loaded and run for `frames` frames (null when it did not load).
  FrameApp* Start(int shaders, int haze, int frames) {
    FrameApp* app = room_->Load(shaders, haze, 4.0f / 3.0f);
    EXPECT_NE(app, nullptr);
    for (int i = 0; app && i < frames; ++i) app->DrawFrame();
    return app;
  }

  Frame Read() { return room_->Read().pixels; }

  // The same frame drawn again with the systems the filter leaves out
  // hidden for it (their particles kept as they are).
  Frame WithoutSystems(FrameApp& app, const std::function<bool(Smoke*)>& hide) {
    Smoke* const systems[3] = {app.m_pEmitter1, app.m_pSmoke1, app.m_pSmoke2};
    Smoke* kept[3];
    for (int i = 0; i < 3; ++i) {
      kept[i] = systems[i];
      if (systems[i] && hide(systems[i])) (i == 0 ? app.m_pEmitter1 : i == 1 ? app.m_pSmoke1 : app.m_pSmoke2) = nullptr;
    }
    GetGlobalTimer()->SetSpeed(0.0f);  // the same moment
    app.DrawFrame();
    GetGlobalTimer()->SetSpeed(0.04f);
    app.m_pEmitter1 = kept[0];
    app.m_pSmoke1 = kept[1];
    app.m_pSmoke2 = kept[2];
    return Read();
  }

  std::unique_ptr<productframe::HeadlessRoom> room_;
};

// The firebox opening and the air above the bed in the 640 x 480 frame of
// "Camera01" at 4:3.
const Box kFirebox{240, 235, 400, 370};
const Box kAboveBed{255, 240, 385, 300};
const Box kBed{265, 315, 375, 360};

// One load of the room (it takes seconds), then: the loading total, the
// candle flame over four seconds, the fire bed under the heat haze, the smoke
// and the sparks.
TEST_F(ProductFramesTest, SmokeSparksTheFireBedUnderTheHazeAndTheCandleFlame) {
  FrameApp* started = Start(1, 1, 0);
  ASSERT_NE(started, nullptr);
  FrameApp& app = *started;
  // The sounds' share: the bar cannot reach 100 % before the sounds load.
  EXPECT_LT(app.m_nLoadedSteps, app.m_nTotalSteps);
  EXPECT_EQ(app.m_nTotalSteps - app.m_nLoadedSteps, 191u);

  GeomObject* flame = app.GetScene()->FindGeomObject("Candle_flame01");
  ASSERT_NE(flame, nullptr);
  ASSERT_GE(flame->GetMeshFrameCount(), 2);
  app.DrawFrame();
  EXPECT_TRUE(flame->IsMeshAnimationPlaying());
  // The flame's meshes carry a second texture-coordinate set.
  EXPECT_EQ(flame->GetMesh(0)->GetVertexFormat() & D3DFVF_TEXCOUNT_MASK, static_cast<DWORD>(D3DFVF_TEX2));
  // Over four seconds the flame passes through many of its mesh frames and
  // starts new ranges.
  std::set<int> frames;
  std::set<float> starts;
  for (int i = 0; i < 100; ++i) {
    app.DrawFrame();
    int k = 0;
    float fraction = 0.0f, time = 0.0f;
    flame->LookupMeshFrame(&k, &fraction, &time);
    frames.insert(k);
    starts.insert(flame->GetMeshAnimation().startTime);
  }
  EXPECT_GT(frames.size(), 8u) << "the candle flame stands still";
  EXPECT_GE(starts.size(), 2u) << "no second range was played";

  // The fire bed with the haze, and the same moment drawn straight.
  const Frame haze = Read();
  ASSERT_EQ(haze.size(), static_cast<size_t>(kWidth) * kHeight);
  app.Settings()["EnableAirRefraction"] = 0;
  GetGlobalTimer()->SetSpeed(0.0f);
  app.DrawFrame();
  GetGlobalTimer()->SetSpeed(0.04f);
  const Frame plain = Read();
  // The coals and logs are there with the haze, only shimmering (about an
  // eighth of the bed's pixels move): the firebox floor drawn over them
  // changes more than a quarter.
  const int area = static_cast<int>((kBed.right - kBed.left) * (kBed.bottom - kBed.top));
  EXPECT_GT(MeanBrightness(plain, kBed), 60.0);
  const int changed = ChangedPixels(plain, haze, kBed, 60);
  EXPECT_LT(changed, area * 19 / 100) << changed << " of " << area << " pixels of the fire bed changed under the haze";

  // The same moment without the smoke: the smoke columns stand above the bed.
  ASSERT_NE(app.m_pSmoke1, nullptr);
  ASSERT_NE(app.m_pEmitter1, nullptr);
  const Frame noSmoke = WithoutSystems(app, [&](Smoke* s) { return s == app.m_pSmoke1 || s == app.m_pSmoke2; });
  EXPECT_GT(ChangedPixels(plain, noSmoke, kAboveBed, 12), 150) << "no smoke above the fire bed";
  // Without the sparks, over ten frames: the few sparks in flight cover more
  // than a few pixels of the firebox (about 700 here; sparks of half a pixel
  // about 200).
  int sparkPixels = 0;
  for (int i = 0; i < 10; ++i) {
    for (int k = 0; k < 3; ++k) app.DrawFrame();
    const Frame now = Read();
    const Frame noSparks = WithoutSystems(app, [&](Smoke* s) { return s == app.m_pEmitter1; });
    sparkPixels += ChangedPixels(now, noSparks, kFirebox, 20);
  }
  EXPECT_GT(sparkPixels, 400) << "the sparks are (nearly) invisible";
}

// The range chooser: draws of rand() 0 to 4 give the ranges 0, 1, 2, 1, 2, so
// under a seeded generator the three ranges come with chances of about 1/5,
// 2/5 and 2/5.
TEST(CandleRanges, ChoiceUnderASeededGenerator) {
  EXPECT_EQ(CBrasmoreQuellinApp::CandleRangeIndex(0), 0);
  EXPECT_EQ(CBrasmoreQuellinApp::CandleRangeIndex(1), 1);
  EXPECT_EQ(CBrasmoreQuellinApp::CandleRangeIndex(2), 2);
  EXPECT_EQ(CBrasmoreQuellinApp::CandleRangeIndex(3), 1);
  EXPECT_EQ(CBrasmoreQuellinApp::CandleRangeIndex(4), 2);
  std::srand(7);
  int counts[3] = {};
  for (int i = 0; i < 5000; ++i) ++counts[CBrasmoreQuellinApp::CandleRangeIndex(Rand15() % 5)];
  EXPECT_NEAR(counts[0], 1000, 120);
  EXPECT_NEAR(counts[1], 2000, 150);
  EXPECT_NEAR(counts[2], 2000, 150);
}

}  // namespace
