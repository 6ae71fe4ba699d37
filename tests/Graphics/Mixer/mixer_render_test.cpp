// Mixed frames on the headless device: two banded sources scroll across a
// render-target texture; the target is read back at two times of the test
// clock and every texel away from a band edge is compared with the blend
// each technique promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "TextureMixer.h"
#include "graphics_fixture.h"

namespace {

using gfxtest::ColorDistance;
using gfxtest::Hex;

constexpr UINT kTexSize = 64;  // sources and target
constexpr int kBands = 4;      // 16 texels each
// Source 1 has bands across u, source 2 across v; the alphas of source 1
// drive technique 3.
constexpr D3DCOLOR kBands1[kBands] = {0xFFFF0000, 0x00FFFF00, 0x800000FF, 0x4000FF00};
constexpr D3DCOLOR kBands2[kBands] = {0xFFFFFFFF, 0xFF808080, 0xFF00FFFF, 0xFFFF00FF};

constexpr float kStep = 0.5f;                       // seconds per frame of the test clock
constexpr float kExtent1 = 1.0f, kExtent2 = -2.0f;  // as the lava uses them
constexpr float kScrollU1 = 0.25f, kScrollV2 = -0.25f;
constexpr uint8_t kFactor = 64;  // far from one half, so that 4 and 5 differ

float Channel(D3DCOLOR c, int shift) { return static_cast<float>((c >> shift) & 0xFF); }

// Band index of a coordinate, or -1 within `margin` texels of a band edge.
int BandAt(float coord, float margin) {
  float texel = std::fmod(coord * kTexSize, static_cast<float>(kTexSize));
  if (texel < 0) texel += kTexSize;
  const float band = static_cast<float>(kTexSize) / kBands;
  const float into = std::fmod(texel, band);
  if (into < margin || into > band - margin) return -1;
  return static_cast<int>(texel / band) % kBands;
}

// What a technique writes for source colours s1 and s2 (f = factor / 255).
D3DCOLOR Blend(int technique, D3DCOLOR s1, D3DCOLOR s2) {
  const float f = kFactor / 255.0f, a1 = Channel(s1, 24) / 255.0f;
  D3DCOLOR out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float c1 = Channel(s1, shift), c2 = Channel(s2, shift);
    float c = 0;
    switch (technique) {
      case 1:
        c = c1 * c2 / 255.0f;
        break;
      case 3:
        c = c2 * a1 + c1 * (1 - a1);
        break;
      case 4:
        c = c2 * f + c1 * (1 - f);
        break;
      case 5:
        c = c2 * (1 - f) + c1 * f;
        break;
    }
    out |= static_cast<D3DCOLOR>(std::lround(c)) << shift;
  }
  return out;
}

class MixerRenderTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    if (HasFatalFailure()) return;
    source1_ = MakeBands(kBands1, true);
    source2_ = MakeBands(kBands2, false);
    ASSERT_EQ(real_->CreateTexture(kTexSize, kTexSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                   &target_, nullptr),
              D3D_OK);
    clock_.SetSpeed(kStep);
  }
  void TearDown() override {
    for (DWORD stage = 0; stage < 8; ++stage) real_->SetTexture(stage, nullptr);
    for (IDirect3DTexture9* t : {source1_, source2_, target_})
      if (t) t->Release();
    GraphicsTest::TearDown();
  }

  IDirect3DTexture9* MakeBands(const D3DCOLOR* bands, bool acrossU) {
    IDirect3DTexture9* t = nullptr;
    if (FAILED(real_->CreateTexture(kTexSize, kTexSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)))
      return nullptr;
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(t->LockRect(0, &lr, nullptr, 0))) {
      for (UINT y = 0; y < kTexSize; ++y) {
        auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (UINT x = 0; x < kTexSize; ++x) row[x] = bands[(acrossU ? x : y) * kBands / kTexSize];
      }
      t->UnlockRect(0);
    }
    return t;
  }

  std::vector<D3DCOLOR> ReadTexture(IDirect3DTexture9* texture) {
    std::vector<D3DCOLOR> out;
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* sys = nullptr;
    if (SUCCEEDED(texture->GetSurfaceLevel(0, &level)) &&
        SUCCEEDED(real_->CreateOffscreenPlainSurface(kTexSize, kTexSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys,
                                                     nullptr)) &&
        SUCCEEDED(real_->GetRenderTargetData(level, sys))) {
      D3DLOCKED_RECT lr;
      if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        out.resize(kTexSize * kTexSize);
        for (UINT y = 0; y < kTexSize; ++y)
          std::memcpy(&out[y * kTexSize], static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch, kTexSize * 4);
        sys->UnlockRect();
      }
    }
    if (sys) sys->Release();
    if (level) level->Release();
    return out;
  }

  // Compares every texel whose source coordinates lie clear of band edges
  // with the technique's blend at time t; returns the texels compared.
  int ExpectFrame(const std::vector<D3DCOLOR>& frame, int technique, float t) {
    int compared = 0, wrong = 0;
    for (UINT y = 0; y < kTexSize; ++y) {
      for (UINT x = 0; x < kTexSize; ++x) {
        const float u1 = kExtent1 * x / kTexSize + kScrollU1 * t;
        const float v2 = kExtent2 * y / kTexSize + kScrollV2 * t;
        const int b1 = BandAt(u1, 2.5f), b2 = BandAt(v2, 2.5f);
        if (b1 < 0 || b2 < 0) continue;
        ++compared;
        const D3DCOLOR got = frame[y * kTexSize + x], want = Blend(technique, kBands1[b1], kBands2[b2]);
        bool ok = ColorDistance(got, want) <= 4;
        if (technique == 1) ok = ok && std::abs(static_cast<int>(got >> 24) - kFactor) <= 2;  // alpha = factor
        if (!ok && ++wrong <= 5)
          ADD_FAILURE() << "technique " << technique << " t " << t << " texel (" << x << ", " << y << ") got "
                        << Hex(got) << " expected " << Hex(want);
      }
    }
    return compared;
  }

  IDirect3DTexture9* source1_ = nullptr;
  IDirect3DTexture9* source2_ = nullptr;
  IDirect3DTexture9* target_ = nullptr;
  CGlobalDebugTimer clock_;
};

TEST_F(MixerRenderTest, BlendedSourcesMoveAcrossTheTarget) {
  struct Case {
    int mode;
    bool currentAlpha;
    int technique;
  } cases[] = {{1, false, 4}, {0, false, 1}, {0, true, 3}, {2, false, 5}};
  ASSERT_NE(source1_, nullptr);
  ASSERT_NE(source2_, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "technique " << c.technique);
    // The back buffer is what the device draws to before and after.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
    TextureMixer mixer(source1_, source2_, target_, kExtent1, kExtent2, &clock_);
    mixer.SetMode(c.mode);
    mixer.SetCurrentAlpha(c.currentAlpha);
    mixer.SetBlendFactor(kFactor);
    mixer.SetSource1Scroll(kScrollU1, 0.0f);
    mixer.SetSource2Scroll(0.0f, kScrollV2);

    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(mixer.Mix(device_), S_OK);
    ASSERT_EQ(mixer.GetTechnique(), c.technique);
    const std::vector<D3DCOLOR> early = ReadTexture(target_);
    ASSERT_EQ(early.size(), kTexSize * kTexSize);
    EXPECT_GT(ExpectFrame(early, c.technique, kStep), 300);

    ASSERT_EQ(mixer.Mix(device_), S_OK);
    ASSERT_EQ(mixer.Mix(device_), S_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const std::vector<D3DCOLOR> late = ReadTexture(target_);
    ASSERT_EQ(late.size(), kTexSize * kTexSize);
    EXPECT_GT(ExpectFrame(late, c.technique, 3 * kStep), 300);
    // Source 1 moved by a whole band: the middle of the target changed.
    EXPECT_GT(ColorDistance(early[32 * kTexSize + 16], late[32 * kTexSize + 16]), 20)
        << Hex(early[32 * kTexSize + 16]) << " then " << Hex(late[32 * kTexSize + 16]);

    const std::vector<D3DCOLOR> back = ReadTarget();
    ASSERT_FALSE(back.empty());
    EXPECT_COLOR(PixelAt(back, kSize / 2, kSize / 2), 0xFF102030u, 1);
    EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
  }
}

// The one-pass MODULATE2X drawing: source 1 times source 2, doubled and
// clamped, drawn into whatever target is bound.
TEST_F(MixerRenderTest, Modulate2xDrawsTwiceTheProductIntoTheBoundTarget) {
  ASSERT_NE(source1_, nullptr);
  ASSERT_NE(source2_, nullptr);
  TextureMixer mixer(source1_, source2_, target_, kExtent1, kExtent2, &clock_);
  IDirect3DSurface9* saved = nullptr;
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(real_->GetRenderTarget(0, &saved), D3D_OK);
  ASSERT_EQ(target_->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, level), D3D_OK);
  const D3DVIEWPORT9 viewport{0, 0, kTexSize, kTexSize, 0.0f, 1.0f};
  device_->SetViewport(&viewport);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(mixer.RenderModulate2x(device_), S_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  device_->SetRenderTarget(0, saved);
  level->Release();
  saved->Release();
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);

  const std::vector<D3DCOLOR> frame = ReadTexture(target_);
  ASSERT_EQ(frame.size(), kTexSize * kTexSize);
  int compared = 0;
  for (UINT y = 2; y < kTexSize; y += 8) {
    for (UINT x = 2; x < kTexSize; x += 8) {
      const int b1 = BandAt(kExtent1 * x / kTexSize, 1.5f), b2 = BandAt(kExtent2 * y / kTexSize, 1.5f);
      if (b1 < 0 || b2 < 0) continue;
      D3DCOLOR want = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const float c = 2.0f * Channel(kBands1[b1], shift) * Channel(kBands2[b2], shift) / 255.0f;
        want |= static_cast<D3DCOLOR>(std::lround(std::min(c, 255.0f))) << shift;
      }
      ++compared;
      EXPECT_LE(ColorDistance(frame[y * kTexSize + x] & 0xFFFFFF, want), 4)
          << "(" << x << ", " << y << ") got " << Hex(frame[y * kTexSize + x]) << " expected " << Hex(want);
    }
  }
  EXPECT_GT(compared, 20);
}

// The preview shows the target at (600, 0), twice its size, over what was
// drawn before.
TEST_F(MixerRenderTest, TargetPreviewShowsTheTargetTwiceItsSizeAt600) {
  TextureMixer mixer(source1_, source2_, target_, kExtent1, kExtent2, &clock_);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(target_->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(real_->ColorFill(level, nullptr, 0xFF40C080), D3D_OK);
  level->Release();

  constexpr UINT kWide = 800, kHigh = 160;
  IDirect3DTexture9* screen = nullptr;
  ASSERT_EQ(real_->CreateTexture(kWide, kHigh, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &screen,
                                 nullptr),
            D3D_OK);
  IDirect3DSurface9* saved = nullptr;
  IDirect3DSurface9* savedDepth = nullptr;
  IDirect3DSurface9* screenLevel = nullptr;
  ASSERT_EQ(real_->GetRenderTarget(0, &saved), D3D_OK);
  real_->GetDepthStencilSurface(&savedDepth);  // smaller than the wide target: unbound meanwhile
  ASSERT_EQ(screen->GetSurfaceLevel(0, &screenLevel), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, screenLevel), D3D_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(nullptr), D3D_OK);
  const D3DVIEWPORT9 viewport{0, 0, kWide, kHigh, 0.0f, 1.0f};
  device_->SetViewport(&viewport);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(mixer.DrawTargetPreview(device_), S_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  device_->SetRenderTarget(0, saved);
  device_->SetDepthStencilSurface(savedDepth);
  saved->Release();
  if (savedDepth) savedDepth->Release();

  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(real_->CreateOffscreenPlainSurface(kWide, kHigh, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(real_->GetRenderTargetData(screenLevel, sys), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto at = [&](UINT x, UINT y) {
    return reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
  };
  EXPECT_COLOR(at(664, 64), 0xFF40C080u, 2);   // the middle of the preview (600..728, 0..128)
  EXPECT_COLOR(at(602, 2), 0xFF40C080u, 2);
  EXPECT_COLOR(at(724, 124), 0xFF40C080u, 2);
  EXPECT_COLOR(at(300, 64), 0xFF102030u, 1);   // left of it
  EXPECT_COLOR(at(760, 64), 0xFF102030u, 1);   // right of it
  EXPECT_COLOR(at(664, 150), 0xFF102030u, 1);  // below it
  sys->UnlockRect();
  sys->Release();
  screenLevel->Release();
  screen->Release();
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
}

}  // namespace
