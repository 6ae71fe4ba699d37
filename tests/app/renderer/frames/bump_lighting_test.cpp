// The bump-mapped materials (the chimney breast's bricks and the painting's
// canvas) lit by the fire with shaders on about as brightly as with the
// fixed-function lights: their per-light passes add each light over the
// ambient pass. Their light sum is the fixed-function lights': with a flat
// normal map the two tiers draw the bricks equally bright (the normal map's
// slopes, lit at a grazing angle from the fire below, make the bricks of the
// upper chimney about 1.6 times as bright: the slopes facing the fire gain
// more than those facing away lose, as these cannot go below black). A light pass that draws nothing (its depth bias putting it
// behind its own surface, a light vector in the wrong space, a missing
// tangent frame) leaves these surfaces black or nearly so.
#include <gtest/gtest.h>

#include <string>

#include "Effects/Material.h"
#include "Scene.h"
#include "product_frame_harness.h"

namespace {

using namespace productframe;

// Regions of the reduced (320 x 180) frame, and how bright the shader tier's
// picture of each may be against the low tier's (the per-pixel normals and
// highlights make the bricks somewhat brighter).
struct Region {
  const char* name;
  int x0, y0, x1, y1;
};
const Region kRegions[] = {
    {"chimney breast left of the clock", 102, 5, 125, 50},
    {"chimney breast right of the candle", 196, 5, 218, 50},
    {"chimney breast left of the opening", 102, 95, 121, 140},
    {"painting", 38, 14, 70, 60},
};
constexpr double kLeastRatio = 0.7, kMostRatio = 2.0;

double MeanBrightness(const Image& image, const Region& r) {
  double sum = 0.0;
  int n = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      const size_t i = (static_cast<size_t>(y) * image.width + x) * 3;
      sum += image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2];
      ++n;
    }
  return n ? sum / (3.0 * n) : 0.0;
}

TEST(BumpLighting, TheShaderTierLightsTheBumpMappedSurfacesAsTheLowTier) {
#if defined(BQ_SANITIZE) || defined(BQ_TSAN)
  // Two loads of the room take about twenty seconds unoptimised and
  // checked; the normal build runs this.
  GTEST_SKIP() << "left to the normal build";
#endif
  const Image low = ReferenceMoment(kTiers[0]);
  ASSERT_EQ(low.width, static_cast<int>(kReferenceWidth) / kReferenceFactor) << "no frame was drawn";
  const Image shaders = ReferenceMoment(kTiers[1]);
  ASSERT_EQ(shaders.width, low.width) << "no frame was drawn";
  for (const Region& r : kRegions) {
    SCOPED_TRACE(r.name);
    const double withoutShaders = MeanBrightness(low, r), withShaders = MeanBrightness(shaders, r);
    ASSERT_GT(withoutShaders, 10.0) << "the low tier's picture lost this surface";
    EXPECT_GE(withShaders, kLeastRatio * withoutShaders) << "mean brightness with shaders " << withShaders
                                                          << ", without " << withoutShaders;
    EXPECT_LE(withShaders, kMostRatio * withoutShaders) << "mean brightness with shaders " << withShaders
                                                         << ", without " << withoutShaders;
  }
}

// The shader tier's frame with the bricks' normal map replaced by a flat one
// (every normal straight out of the surface), reduced as the references are.
Image ShaderTierWithFlatBricks() {
  HeadlessRoom room(kReferenceWidth, kReferenceHeight);
  if (!room.ok()) return {};
  FrameApp* app = room.Load(kTiers[1]);
  if (!app) return {};
  IDirect3DTexture9* flat = nullptr;
  if (FAILED(room.device()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &flat, nullptr))) return {};
  D3DLOCKED_RECT locked{};
  if (SUCCEEDED(flat->LockRect(0, &locked, nullptr, 0))) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        reinterpret_cast<DWORD*>(static_cast<char*>(locked.pBits) + y * locked.Pitch)[x] = 0xFF8080FF;
    flat->UnlockRect(0);
  }
  Material* bricks = app->GetScene()->FindMaterial("Brick 01");
  if (!bricks || !bricks->GetBumpMap().GetFirstTexture()) {
    flat->Release();
    return {};
  }
  bricks->GetBumpMap().ClearTextures();
  bricks->GetBumpMap().AddTexture(flat);
  for (int i = 0; i < kSettleFrames; ++i) app->DrawFrame();
  Image frame = Downscale(ToImage(room.Read()), kReferenceFactor);
  bricks->GetBumpMap().ClearTextures();
  flat->Release();
  return frame;
}

// Per light: attenuation, the light's colour times the material's, its
// ambient share counted once (the global ambient only in the ambient pass).
TEST(BumpLighting, WithAFlatNormalMapTheLightPassesAddUpToTheFixedFunctionLights) {
#if defined(BQ_SANITIZE) || defined(BQ_TSAN)
  GTEST_SKIP() << "left to the normal build";
#endif
  const Image low = ReferenceMoment(kTiers[0]);
  ASSERT_EQ(low.width, static_cast<int>(kReferenceWidth) / kReferenceFactor) << "no frame was drawn";
  const Image flat = ShaderTierWithFlatBricks();
  ASSERT_EQ(flat.width, low.width) << "no frame was drawn";
  for (const Region& r : kRegions) {
    if (std::string(r.name) == "painting") continue;  // the canvas keeps its own normal map
    SCOPED_TRACE(r.name);
    const double withoutShaders = MeanBrightness(low, r), withShaders = MeanBrightness(flat, r);
    EXPECT_NEAR(withShaders, withoutShaders, 0.06 * withoutShaders + 0.5);
  }
}

// The bricks' slopes facing down, to the fire below, are the lit ones. The
// mortar is lighter than the bricks, so going down the plain (fixed-function)
// picture brightens across a brick's lower edge, where the shader tier's
// picture is brighter than the plain one (the slope faces the fire), and
// darkens across the upper edge of the brick below, where the slope faces
// away and the shader tier's picture is the darker: per pixel of the upper
// chimney, the shader tier's excess and the plain picture's downward
// brightening go together. Normals turned the wrong way round make them go
// against each other.
TEST(BumpLighting, TheBricksSlopesFacingTheFireAreTheLitOnes) {
#if defined(BQ_SANITIZE) || defined(BQ_TSAN)
  GTEST_SKIP() << "left to the normal build";
#endif
  constexpr UINT kWidth = 1920, kHeight = 1080;  // a course of bricks some 30 pixels high
  Frame frames[2];
  for (int t = 0; t < 2; ++t) {
    HeadlessRoom room(kWidth, kHeight);
    ASSERT_TRUE(room.ok());
    FrameApp* app = room.Load(kTiers[t]);
    ASSERT_NE(app, nullptr);
    for (int i = 0; i < 3; ++i) app->DrawFrame();
    frames[t] = room.Read();
    ASSERT_FALSE(frames[t].empty());
  }
  auto luminance = [](D3DCOLOR c) { return static_cast<double>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)); };
  const int scale = static_cast<int>(kWidth) / (static_cast<int>(kReferenceWidth) / kReferenceFactor);
  for (const Region& r : kRegions) {
    // The upper chimney, well above the fire (beside the opening the
    // lights come as much from the side).
    if (std::string(r.name).find("chimney") == std::string::npos || r.y1 > 60) continue;
    SCOPED_TRACE(r.name);
    double together = 0.0, all = 0.0;
    for (int y = r.y0 * scale + 1; y < r.y1 * scale - 1; ++y)
      for (int x = r.x0 * scale; x < r.x1 * scale; ++x) {
        const double plain = luminance(frames[0].at(x, y));
        if (plain < 6.0) continue;
        const double excess = luminance(frames[1].at(x, y)) / plain - 1.0;
        const double downward = luminance(frames[0].at(x, y + 1)) - luminance(frames[0].at(x, y - 1));
        together += excess * downward;
        all += std::abs(excess * downward);
      }
    ASSERT_GT(all, 0.0);
    EXPECT_GT(together / all, 0.5);
  }
}

}  // namespace
