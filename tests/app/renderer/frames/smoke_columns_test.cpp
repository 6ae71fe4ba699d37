// The two smoke columns over a minute of the product's own frames: each
// column is found by drawing the same moment without it, and the two stand
// apart (their centres a column's width or more from each other) and show
// over the flames most of the time.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <cstdlib>

#include "Smoke.h"
#include "Utils/Timer.h"
#include "product_frame_harness.h"

namespace smokecolumns {
namespace {

using namespace productframe;

constexpr UINT kWidth = 1280, kHeight = 720;

// Where a column changes the frame: how many pixels of the firebox and the
// air above it, and their mean x.
struct Column {
  int pixels = 0;
  double x = 0.0;
};

Column Find(const productframe::Frame& with, const productframe::Frame& without) {
  Column c;
  double sum = 0.0;
  for (UINT y = 230; y < 520; ++y)
    for (UINT x = 400; x < 880; ++x) {
      const D3DCOLOR a = with.at(x, y), b = without.at(x, y);
      int d = 0;
      for (int shift = 0; shift < 24; shift += 8)
        d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
      if (d > 12) {
        ++c.pixels;
        sum += x;
      }
    }
  if (c.pixels) c.x = sum / c.pixels;
  return c;
}

TEST(SmokeColumns, TwoColumnsStandApartOverAMinute) {
  HeadlessRoom room(kWidth, kHeight);
  ASSERT_TRUE(room.ok());
  FrameApp* app = room.Load(kTiers[0]);
  ASSERT_NE(app, nullptr);
  ASSERT_NE(app->m_pSmoke1, nullptr);
  ASSERT_NE(app->m_pSmoke2, nullptr);
  app->DrawFrame();
  constexpr int kSamples = 12;
  int apart = 0;
  std::string seen;
  for (int sample = 0; sample < kSamples; ++sample) {
    app->AdvanceSmoke(5.0f);
    GetGlobalTimer()->SetSpeed(0.0f);  // three frames of one moment
    app->DrawFrame();
    const productframe::Frame both = room.Read();
    Smoke* const first = app->m_pSmoke1;
    Smoke* const second = app->m_pSmoke2;
    app->m_pSmoke1 = nullptr;
    app->DrawFrame();
    const productframe::Frame withoutFirst = room.Read();
    app->m_pSmoke1 = first;
    app->m_pSmoke2 = nullptr;
    app->DrawFrame();
    const productframe::Frame withoutSecond = room.Read();
    app->m_pSmoke2 = second;
    GetGlobalTimer()->SetSpeed(0.04f);
    const Column a = Find(both, withoutFirst), b = Find(both, withoutSecond);
    // Each column shows (a few hundred pixels or more) and their centres
    // are 40 pixels (about 130 mm at the fire) or more apart.
    const bool separate = a.pixels > 300 && b.pixels > 300 && std::abs(a.x - b.x) >= 40.0;
    if (separate) ++apart;
    seen += " (" + std::to_string(a.pixels) + " px at x " + std::to_string(static_cast<int>(a.x)) + ", " +
            std::to_string(b.pixels) + " px at x " + std::to_string(static_cast<int>(b.x)) + ")";
  }
  EXPECT_GE(apart, kSamples * 2 / 3) << "the two columns read as one:" << seen;
}

}  // namespace
}  // namespace smokecolumns
