// The mixer against the recording device: which technique is chosen for
// which mode and validation result, how the coordinates scroll, wrap and
// rotate on a test clock, and what a failing device call leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DeviceStateManager.h"
#include "TextureMixer.h"
#include "Utils/Log.h"
#include "d3d9/recording_device.h"

namespace {

using bqd3d9::testing::RecordingDevice;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MixerLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logMark_ = GetProgramLog()->GetText().size();
    dev_ = RecordingDevice::Create(256, 256);
    DeviceStateManager::SetInstance(new DeviceStateManager());
    DeviceStateManager::GetInstance()->SetDeviceAndDefaults(dev_);
    ASSERT_EQ(dev_->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source1_, nullptr), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source2_, nullptr), D3D_OK);
    target_ = MakeTarget(64, 32);
    clock_.SetSpeed(0.5f);  // every frame lasts half a second
  }
  void TearDown() override {
    for (DWORD stage = 0; stage < 8; ++stage) dev_->SetTexture(stage, nullptr);
    for (IDirect3DTexture9* t : {source1_, source2_, target_})
      if (t) t->Release();
    DeviceStateManager::SetInstance(nullptr);
    EXPECT_EQ(dev_->Release(), 0u);
  }

  IDirect3DTexture9* MakeTarget(UINT width, UINT height) {
    IDirect3DTexture9* t = nullptr;
    dev_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr);
    return t;
  }
  IDirect3DSurface9* BoundRenderTarget() {
    IDirect3DSurface9* s = nullptr;
    dev_->GetRenderTarget(0, &s);
    if (s) s->Release();
    return s;
  }
  std::string NewLog() const { return GetProgramLog()->GetText().substr(logMark_); }

  RecordingDevice* dev_ = nullptr;
  IDirect3DTexture9* source1_ = nullptr;
  IDirect3DTexture9* source2_ = nullptr;
  IDirect3DTexture9* target_ = nullptr;
  CGlobalDebugTimer clock_;
  size_t logMark_ = 0;
};

TEST_F(MixerLogicTest, TechniqueFollowsModeAndValidation) {
  struct Case {
    int mode;
    bool currentAlpha;
    bool withSource2;
    int refusals;         // validations refused before the device accepts again
    int technique;        // chosen after the first Mix (0: none yet)
    size_t validations;   // ValidateDevice calls of the first Mix
    const char* message;  // logged by the first Mix ("" for none)
    size_t draws;         // quads drawn per mixed frame (by the retried choice
                          // when the first was refused)
  } cases[] = {
      {0, false, true, 0, 1, 1, "", 1},
      {0, false, true, 1, 2, 3,
       "TextureMixer: ValidateDevice on tech 1 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)\n", 2},
      {0, false, true, 2, 0, 2, "TextureMixer: this device doesn't support mix two textures in two stages\n", 1},
      {0, true, true, 0, 3, 1, "", 1},
      {1, false, true, 0, 4, 1, "", 2},
      {2, false, true, 0, 5, 2, "", 2},
      {2, false, true, 1, 0, 1,
       "TextureMixer: ValidateDevice on tech 5 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)\n", 2},
      // One source: everything validates without asking the device, and
      // the drawings use source 1 alone.
      {0, false, false, 1, 1, 0, "", 1},
      {1, false, false, 1, 4, 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " alpha " << c.currentAlpha << " source 2 "
                                      << c.withSource2 << " refusals " << c.refusals);
    logMark_ = GetProgramLog()->GetText().size();
    TextureMixer mixer(source1_, c.withSource2 ? source2_ : nullptr, target_, 1.0f, -2.0f, &clock_);
    mixer.SetMode(c.mode);
    mixer.SetCurrentAlpha(c.currentAlpha);
    if (c.refusals) dev_->FailNext("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION, c.refusals);
    dev_->ClearCalls();

    const HRESULT first = mixer.Mix(dev_);
    EXPECT_EQ(first, c.technique ? S_OK : E_FAIL);
    EXPECT_EQ(mixer.GetTechnique(), c.technique);
    EXPECT_EQ(mixer.IsChoicePending(), c.technique == 0);
    EXPECT_EQ(dev_->Count("ValidateDevice"), c.validations);
    if (*c.message) {
      EXPECT_EQ(Occurrences(NewLog(), c.message), 1u) << NewLog();
    }
    EXPECT_EQ(dev_->Count("DrawIndexedPrimitiveUP"), c.technique ? c.draws : 0u);
    EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);

    // A chosen technique is not validated again; a refused choice is retried
    // and, with the device accepting now, made.
    dev_->ClearCalls();
    EXPECT_EQ(mixer.Mix(dev_), S_OK);
    EXPECT_EQ(dev_->Count("ValidateDevice") > 0, c.technique == 0 && c.withSource2);
    EXPECT_FALSE(mixer.IsChoicePending());
    EXPECT_EQ(dev_->Count("DrawIndexedPrimitiveUP"), c.draws);
    DWORD passes = 0;
    while (dev_->ValidateDevice(&passes) != D3D_OK) {
    }  // refusals left unused
  }
}

TEST_F(MixerLogicTest, RefusedModulateModeNeverDraws) {
  TextureMixer mixer(source1_, source2_, target_, 1.0f, -2.0f, &clock_);
  mixer.SelectModulateMode();
  mixer.SetSource1Scroll(1.0f, 1.0f);
  dev_->ForceResult("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(mixer.Mix(dev_), E_FAIL);
  EXPECT_EQ(Occurrences(NewLog(),
                        "TextureMixer: ValidateDevice on tech 4 failed(Error: "
                        "D3DERR_UNSUPPORTEDCOLOROPERATION)\n"),
            3u);
  EXPECT_EQ(dev_->Count("DrawIndexedPrimitiveUP"), 0u);
  EXPECT_EQ(dev_->Count("SetRenderTarget"), 0u);
  EXPECT_EQ(mixer.GetVertices()[1].tu1, 1.0f) << "coordinates moved without a drawing";

  // The owner asks again after a mode change: the new mode is validated.
  dev_->ForceResult("ValidateDevice", D3D_OK);
  mixer.SetMode(2);
  mixer.RequestTechniqueChoice();
  EXPECT_EQ(mixer.Mix(dev_), S_OK);
  EXPECT_EQ(mixer.GetTechnique(), 5);
}

TEST_F(MixerLogicTest, DrawsTheQuadIntoTheTargetAndPutsTheDeviceBack) {
  IDirect3DSurface9* backBuffer = BoundRenderTarget();
  D3DVIEWPORT9 viewport{3, 4, 100, 50, 0.0f, 1.0f};
  dev_->SetViewport(&viewport);
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const DWORD zEnable = cache->GetRenderState(D3DRS_ZENABLE);
  TextureMixer mixer(source1_, source2_, target_, 1.0f, -2.0f, &clock_);
  mixer.SelectModulateMode();
  ASSERT_EQ(mixer.Mix(dev_), S_OK);

  const auto* draw = dev_->Last("DrawIndexedPrimitiveUP");
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->args[0], static_cast<uint64_t>(D3DPT_TRIANGLELIST));
  EXPECT_EQ(draw->args[2], 4u);  // vertices
  EXPECT_EQ(draw->args[3], 2u);  // triangles
  EXPECT_EQ(draw->args[5], static_cast<uint64_t>(D3DFMT_INDEX16));
  EXPECT_EQ(draw->args[7], 40u);  // stride
  ASSERT_NE(dev_->Last("SetFVF"), nullptr);
  EXPECT_EQ(dev_->Last("SetFVF")->args[0], 0x2C4u);

  // The viewport set for drawing covers the target.
  EXPECT_EQ(mixer.GetViewport().Width, 64u);
  EXPECT_EQ(mixer.GetViewport().Height, 32u);
  EXPECT_EQ(BoundRenderTarget(), backBuffer);
  D3DVIEWPORT9 after{};
  dev_->GetViewport(&after);
  EXPECT_EQ(after.X, 3u);
  EXPECT_EQ(after.Width, 100u);
  EXPECT_EQ(cache->GetStateLevel(), 0u);
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
  EXPECT_EQ(cache->GetRenderState(D3DRS_ZENABLE), zEnable);
  EXPECT_EQ(dev_->RenderState(D3DRS_ZENABLE), zEnable);
  EXPECT_EQ(dev_->RenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));

  // A device without a depth surface draws as well, and keeps none.
  dev_->SetDepthStencilSurface(nullptr);
  dev_->ClearCalls();
  EXPECT_EQ(mixer.Mix(dev_), S_OK);
  EXPECT_EQ(dev_->Count("DrawIndexedPrimitiveUP"), 2u);
  IDirect3DSurface9* depth = nullptr;
  EXPECT_EQ(dev_->GetDepthStencilSurface(&depth), D3DERR_NOTFOUND);
}

TEST_F(MixerLogicTest, FailingDeviceCallsLogTheirLineAndLeaveTheDeviceAsFound) {
  struct Case {
    const char* method;
    unsigned line;
    size_t draws;  // attempted
  } cases[] = {{"GetRenderTarget", 769, 0}, {"GetDepthStencilSurface", 776, 0},
               {"SetRenderTarget", 789, 0}, {"SetDepthStencilSurface", 789, 0},
               {"SetViewport", 795, 0},     {"DrawIndexedPrimitiveUP", 830, 1}};
  IDirect3DSurface9* backBuffer = BoundRenderTarget();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    logMark_ = GetProgramLog()->GetText().size();
    TextureMixer mixer(source1_, source2_, target_, 1.0f, 1.0f, &clock_);
    dev_->FailNext(c.method, D3DERR_INVALIDCALL);
    dev_->ClearCalls();
    EXPECT_EQ(mixer.Mix(dev_), E_FAIL);
    EXPECT_NE(NewLog().find("Error in src\\Graphics\\TextureMixer, line " + std::to_string(c.line) + "\n"),
              std::string::npos)
        << NewLog();
    EXPECT_EQ(dev_->Count("DrawIndexedPrimitiveUP"), c.draws);
    EXPECT_EQ(BoundRenderTarget(), backBuffer);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(dev_->GetDepthStencilSurface(&depth), D3D_OK);
    depth->Release();
    EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
    // The next frame draws.
    EXPECT_EQ(mixer.Mix(dev_), S_OK);
  }
  // Without a target nothing is touched.
  TextureMixer mixer(source1_, source2_, nullptr, 1.0f, 1.0f, &clock_);
  dev_->ClearCalls();
  EXPECT_EQ(mixer.Mix(dev_), E_FAIL);
  EXPECT_TRUE(dev_->Calls().empty());
}

TEST_F(MixerLogicTest, CoordinatesScrollAndWrapByWholeUnits) {
  clock_.SetSpeed(1.0f / 60.0f);
  TextureMixer mixer(source1_, source2_, target_, 1.0f, -2.0f, &clock_);
  mixer.SetSource1Scroll(1.0f, 0.0f);
  mixer.SetSource2Scroll(-1.0f, 0.0f);
  const float dt = 1.0f / 60.0f;
  bool upperWrapped = false, lowerWrapped = false;
  float lowestFar2 = 0.0f;
  for (int frame = 0; frame < 420; ++frame) {
    const std::vector<MixerVertex> before = mixer.GetVertices();
    ASSERT_EQ(mixer.Mix(dev_), S_OK);
    const std::vector<MixerVertex>& v = mixer.GetVertices();
    // Source 1: the far vertex decides; all four move together.
    const float shift1 = before[1].tu1 > 5.0f ? -5.0f : 0.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i].tu1, before[i].tu1 + dt + shift1, 1e-4f) << frame;
    if (shift1 != 0.0f) {
      upperWrapped = true;
      EXPECT_NEAR(frame * dt, 4.0f, 0.1f);
    }
    // Source 2 runs from 0 to -2: only vertex 0 decides the lower wrap.
    const float shift2 = before[0].tu2 < -5.0f ? 5.0f : 0.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i].tu2, before[i].tu2 - dt + shift2, 1e-4f) << frame;
    if (shift2 != 0.0f) lowerWrapped = true;
    lowestFar2 = std::min(lowestFar2, v[1].tu2);
    // The extents and the v coordinates stay as built.
    EXPECT_NEAR(v[1].tu1 - v[0].tu1, 1.0f, 1e-4f);
    EXPECT_NEAR(v[1].tu2 - v[0].tu2, -2.0f, 1e-4f);
    EXPECT_EQ(v[3].tv1, 1.0f);
  }
  EXPECT_TRUE(upperWrapped);
  EXPECT_TRUE(lowerWrapped);
  EXPECT_LT(lowestFar2, -6.9f);
}

TEST_F(MixerLogicTest, RotationTurnsAboutTheCentreOnlyWithSource1Speed) {
  struct Case {
    float speed1, speed2;
    bool turns;
  } cases[] = {{1.0f, 2.0f, true}, {0.0f, 2.0f, false}, {-1.0f, 2.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed1);
    TextureMixer mixer(source1_, source2_, target_, 1.0f, 1.0f, &clock_);
    mixer.SetRotationSpeeds(c.speed1, c.speed2);
    mixer.SetSource1RotationCentre(0.5f, 0.5f);
    mixer.SetSource2RotationCentre(0.0f, 0.0f);
    ASSERT_EQ(mixer.Mix(dev_), S_OK);               // half a second
    const MixerVertex& v = mixer.GetVertices()[2];  // (1, 1) at the start
    if (!c.turns) {
      EXPECT_EQ(v.tu1, 1.0f);
      EXPECT_EQ(v.tu2, 1.0f);
      continue;
    }
    // Same distance from the centre, turned by 0.5 rad (source 1) and by
    // 1 rad about the origin (source 2).
    const float du = v.tu1 - 0.5f, dv = v.tv1 - 0.5f;
    EXPECT_NEAR(std::hypot(du, dv), std::hypot(0.5f, 0.5f), 1e-5f);
    const float turned1 = std::remainder(std::atan2(dv, du) - std::atan2(0.5f, 0.5f), 2.0f * 3.14159265f);
    EXPECT_NEAR(std::fabs(turned1), 0.5f, 1e-4f);
    const float turned2 = std::remainder(std::atan2(v.tv2, v.tu2) - std::atan2(1.0f, 1.0f), 2.0f * 3.14159265f);
    EXPECT_NEAR(std::fabs(turned2), 1.0f, 1e-4f);
    EXPECT_NEAR(std::hypot(v.tu2, v.tv2), std::sqrt(2.0f), 1e-5f);
  }
}

TEST_F(MixerLogicTest, SourceOffsetsRestartOneSourcesCoordinates) {
  TextureMixer mixer(source1_, source2_, target_, 1.0f, -2.0f, &clock_);
  mixer.SetSource1Scroll(0.3f, 0.1f);
  mixer.SetSource2Scroll(0.2f, 0.4f);
  ASSERT_EQ(mixer.GetVertices().size(), 4u);
  ASSERT_EQ(mixer.Mix(dev_), S_OK);  // moves both sources
  const std::vector<MixerVertex> moved = mixer.GetVertices();
  mixer.SetSource1Offset(0.25f);
  const float u1[4] = {0.25f, 1.25f, 1.25f, 0.25f}, v1[4] = {0.25f, 0.25f, 1.25f, 1.25f};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(mixer.GetVertices()[i].tu1, u1[i]) << i;
    EXPECT_FLOAT_EQ(mixer.GetVertices()[i].tv1, v1[i]) << i;
    EXPECT_FLOAT_EQ(mixer.GetVertices()[i].tu2, moved[i].tu2) << i;  // source 2 untouched
  }
  mixer.SetSource2Offset(-0.5f);
  const float u2[4] = {-0.5f, -2.5f, -2.5f, -0.5f}, v2[4] = {-0.5f, -0.5f, -2.5f, -2.5f};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(mixer.GetVertices()[i].tu2, u2[i]) << i;
    EXPECT_FLOAT_EQ(mixer.GetVertices()[i].tv2, v2[i]) << i;
    EXPECT_FLOAT_EQ(mixer.GetVertices()[i].tu1, u1[i]) << i;
  }
}

TEST_F(MixerLogicTest, NewTargetSizeRestartsTheQuad) {
  TextureMixer mixer(source1_, source2_, target_, 1.0f, -2.0f, &clock_);
  mixer.SetSource1Scroll(0.25f, 0.0f);
  ASSERT_EQ(mixer.Mix(dev_), S_OK);
  EXPECT_FLOAT_EQ(mixer.GetVertices()[1].tu1, 1.125f);

  // Another texture of the same size (a device reset) keeps the scroll.
  IDirect3DTexture9* same = MakeTarget(64, 32);
  mixer.SetTargetTexture(same);
  EXPECT_FLOAT_EQ(mixer.GetVertices()[1].tu1, 1.125f);
  // A new size rebuilds quad and viewport.
  IDirect3DTexture9* larger = MakeTarget(128, 128);
  mixer.SetSourceTexture(larger);
  EXPECT_EQ(mixer.GetVertices()[1].tu1, 1.0f);
  EXPECT_EQ(mixer.GetVertices()[2].x, 128.0f);
  EXPECT_EQ(mixer.GetVertices()[2].tv2, -2.0f);
  EXPECT_EQ(mixer.GetViewport().Width, 128u);
  EXPECT_EQ(mixer.GetViewport().Height, 128u);
  ASSERT_EQ(mixer.Mix(dev_), S_OK);
  same->Release();
  larger->Release();
}

}  // namespace
