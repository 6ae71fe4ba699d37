// Render-to-texture targets: size rules, Begin and End, a drawn round trip
// probed on real pixels, and the helpers.
#include <d3d9.h>

#include <cstring>

#include "DeviceStateManager.h"
#include "RenderToTexture.h"
#include "graphics_fixture.h"

namespace gfxtest {
namespace {

using RenderTargetTest = GraphicsTest;

void DrawQuad(IDirect3DDevice9* device, float x0, float y0, float x1, float y1, D3DCOLOR color) {
  const RhwVertex v[4] = {{x0, y0, 0.5f, 1, color}, {x1, y0, 0.5f, 1, color}, {x0, y1, 0.5f, 1, color},
                          {x1, y1, 0.5f, 1, color}};
  device->SetFVF(kRhwFvf);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwVertex));
}

void DrawTexturedQuad(IDirect3DDevice9* device, float x0, float y0, float x1, float y1) {
  const RhwTexVertex v[4] = {{x0, y0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                             {x1, y0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                             {x0, y1, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                             {x1, y1, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  device->SetFVF(kRhwTexFvf);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex));
}

TEST_F(RenderTargetTest, SizeRules) {
  struct Case {
    const char* what;
    UINT width, height;
    bool pow2Required, allowExact;
    UINT expectedWidth, expectedHeight;
    bool exact;
  };
  const Case cases[] = {
      {"powers of two required", 1280, 960, true, true, 1024, 1024, false},
      {"exact size allowed", 1280, 960, false, true, 1280, 960, true},
      {"exact size not asked", 1280, 960, false, false, 1280, 960, false},
      {"already powers of two", 512, 256, false, true, 512, 256, false},
      {"already powers of two, required", 512, 256, true, false, 512, 256, false},
      {"back buffer size", 0, 0, true, false, kSize, kSize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_->capsHook = [&](D3DCAPS9& caps) {
      caps.TextureCaps &= ~static_cast<DWORD>(D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
      caps.TextureCaps |= c.pow2Required ? D3DPTEXTURECAPS_POW2 : D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    };
    CRenderToTexture target;
    ASSERT_EQ(target.Initialize(device_, c.width, c.height, false, c.allowExact), D3D_OK);
    EXPECT_TRUE(target.IsInitialised());
    EXPECT_EQ(target.GetWidth(), c.expectedWidth);
    EXPECT_EQ(target.GetHeight(), c.expectedHeight);
    EXPECT_EQ(target.IsExactSize(), c.exact);
    D3DSURFACE_DESC desc{};
    target.GetTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.expectedWidth);
    EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8) << "the back buffer's format";
    EXPECT_EQ(target.GetViewport().Width, c.expectedWidth);
  }
  EXPECT_NE(NewLog().find(" RenderToTexture: Creating render target (NONPOW2CONDITIONAL) 1280 x 960 x "
                          "D3DFMT_X8R8G8B8... real params 1280 x 960\n"),
            std::string::npos)
      << NewLog();
}

TEST_F(RenderTargetTest, ATextureOfAnotherSizeIsCreatedAgainAtThePowersOfTwo) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  int created = 0;
  device_->renderTargetSizeHook = [&](UINT& width, UINT& height) {
    if (created++ == 0) {
      width = 300;
      height = 200;
    }
  };
  CRenderToTexture target;
  ASSERT_EQ(target.Initialize(device_, 100, 60, false, false), D3D_OK);
  EXPECT_EQ(target.GetWidth(), 128u);
  EXPECT_EQ(target.GetHeight(), 64u);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(cache->GetCreatedTextureBytes(), 300u * 200 * 4 + 128u * 64 * 4) << "both creations counted";
  EXPECT_NE(
      NewLog().find(" RenderToTexture:  adjusting params to 128 x 64 x D3DFMT_X8R8G8B8... real params 128 x 64\n"),
      std::string::npos)
      << NewLog();
}

TEST_F(RenderTargetTest, FailuresAreReportedWithTheirStep) {
  CRenderToTexture target;
  EXPECT_EQ(target.Begin(), E_FAIL);
  EXPECT_EQ(target.End(), E_FAIL);
  EXPECT_EQ(target.Clear(), E_FAIL);
  EXPECT_NE(NewLog().find("Error in src\\Graphics\\RenderToTexture, line 368\n"), std::string::npos) << NewLog();

  device_->FailNext("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(target.Initialize(device_, 64, 64, false, false), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(target.IsInitialised());
  EXPECT_NE(NewLog().find("x D3DFMT_X8R8G8B8... error 8876017c - D3DERR_OUTOFVIDEOMEMORY\n"), std::string::npos)
      << NewLog();
  EXPECT_NE(NewLog().find("Error in src\\Graphics\\RenderToTexture, line 559\n"), std::string::npos);

  // Binding fails: the device keeps drawing where it did.
  ASSERT_EQ(target.Initialize(device_, 32, 32, false, false), D3D_OK);
  IDirect3DSurface9* backBuffer = nullptr;
  real_->GetRenderTarget(0, &backBuffer);
  device_->FailNext("SetDepthStencilSurface", D3DERR_INVALIDCALL);
  EXPECT_EQ(target.Begin(), D3DERR_INVALIDCALL);
  EXPECT_FALSE(target.IsInitialised());
  IDirect3DSurface9* now = nullptr;
  real_->GetRenderTarget(0, &now);
  EXPECT_EQ(now, backBuffer);
  now->Release();
  backBuffer->Release();
  EXPECT_NE(NewLog().find("line 414\n"), std::string::npos);
}

// Draw into the target, then draw the target onto the back buffer and probe
// the pixels; Begin and End leave render target, depth surface and viewport
// as they were.
TEST_F(RenderTargetTest, RoundTripThroughTheTexture) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  CRenderToTexture target;
  ASSERT_EQ(target.Initialize(device_, 32, 32, false, false), D3D_OK);
  EXPECT_EQ(ChooseRenderTargetFormat(device_), D3DFMT_X8R8G8B8);

  IDirect3DSurface9* backBuffer = nullptr;
  IDirect3DSurface9* depth = nullptr;
  real_->GetRenderTarget(0, &backBuffer);
  real_->GetDepthStencilSurface(&depth);
  real_->BeginScene();
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

  target.SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  ASSERT_EQ(target.Begin(), D3D_OK);
  IDirect3DSurface9* bound = nullptr;
  real_->GetDepthStencilSurface(&bound);
  EXPECT_EQ(bound, nullptr) << "the target renders without a depth surface";
  D3DVIEWPORT9 viewport{};
  real_->GetViewport(&viewport);
  EXPECT_EQ(viewport.Width, 32u);
  DrawQuad(device_, 0, 0, 16, 32, D3DCOLOR_XRGB(255, 0, 0));  // left half red, right half blue
  ASSERT_EQ(target.End(), D3D_OK);

  IDirect3DSurface9* restored = nullptr;
  IDirect3DSurface9* restoredDepth = nullptr;
  real_->GetRenderTarget(0, &restored);
  real_->GetDepthStencilSurface(&restoredDepth);
  EXPECT_EQ(restored, backBuffer);
  EXPECT_EQ(restoredDepth, depth);
  real_->GetViewport(&viewport);
  EXPECT_EQ(viewport.Width, kSize);
  for (IDirect3DSurface9* s : {backBuffer, depth, restored, restoredDepth}) s->Release();

  real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0);
  cache->PushStateLevel();
  real_->SetTexture(0, target.GetTexture());
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  DrawTexturedQuad(device_, 0, 0, kSize, kSize / 2.0f);  // top half of the screen
  real_->SetTexture(0, nullptr);
  cache->PopStateLevel();
  real_->EndScene();

  const auto pixels = ReadTarget();
  ASSERT_EQ(pixels.size(), kSize * kSize);
  EXPECT_COLOR(PixelAt(pixels, kSize / 4, kSize / 4), D3DCOLOR_XRGB(255, 0, 0), 8);
  EXPECT_COLOR(PixelAt(pixels, 3 * kSize / 4, kSize / 4), D3DCOLOR_XRGB(0, 0, 255), 8);
  EXPECT_COLOR(PixelAt(pixels, kSize / 2, 3 * kSize / 4), D3DCOLOR_XRGB(0, 255, 0), 8);
}

// A target of the back buffer's size asked to share the primary depth keeps
// it bound: what is drawn into it hides what is drawn behind it afterwards
// on the screen. A target of another size asked to share draws with a depth
// surface of its own, one not asked without depth; neither leaves depth on
// the screen.
TEST_F(RenderTargetTest, ABackBufferSizedTargetSharesThePrimaryDepth) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  struct Case {
    const char* what;
    UINT size;
    bool share;
    bool shared;
    bool own;
  } cases[] = {{"back-buffer size, shared", 0, true, true, false},
               {"back-buffer size, not asked", 0, false, false, false},
               {"another size", 32, true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRenderToTexture target;
    ASSERT_EQ(target.Initialize(device_, c.size, c.size, c.share, false), D3D_OK);
    IDirect3DSurface9* depth = nullptr;
    real_->GetDepthStencilSurface(&depth);
    real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    real_->BeginScene();
    cache->PushStateLevel();
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    ASSERT_EQ(target.Begin(), D3D_OK);
    EXPECT_EQ(target.IsSharingDepth(), c.shared);
    EXPECT_EQ(target.HasOwnDepth(), c.own);
    IDirect3DSurface9* bound = nullptr;
    real_->GetDepthStencilSurface(&bound);
    if (c.own) {
      ASSERT_NE(bound, nullptr);
      EXPECT_NE(bound, depth);
      D3DSURFACE_DESC desc{};
      bound->GetDesc(&desc);
      EXPECT_EQ(desc.Width, 32u);
      EXPECT_EQ(desc.Height, 32u);
    } else {
      EXPECT_EQ(bound, c.shared ? depth : nullptr);
    }
    if (bound) bound->Release();
    const float half = static_cast<float>(target.GetWidth()) / 2.0f;
    DrawQuad(device_, 0, 0, half, static_cast<float>(target.GetHeight()), D3DCOLOR_XRGB(255, 0, 0));  // z 0.5
    ASSERT_EQ(target.End(), D3D_OK);
    // Behind it (z 0.9), over the whole screen.
    const RhwVertex far[4] = {{0, 0, 0.9f, 1, 0xFF00FF00}, {kSize, 0, 0.9f, 1, 0xFF00FF00},
                              {0, kSize, 0.9f, 1, 0xFF00FF00}, {kSize, kSize, 0.9f, 1, 0xFF00FF00}};
    device_->SetFVF(kRhwFvf);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, far, sizeof(RhwVertex));
    cache->PopStateLevel();
    real_->EndScene();
    depth->Release();
    const auto pixels = ReadTarget();
    // Left of the screen: the near quad's depth stops the far one when shared.
    EXPECT_COLOR(PixelAt(pixels, kSize / 8, kSize / 2), c.shared ? D3DCOLOR_XRGB(0, 0, 0) : D3DCOLOR_XRGB(0, 255, 0), 8);
    EXPECT_COLOR(PixelAt(pixels, 7 * kSize / 8, kSize / 2), D3DCOLOR_XRGB(0, 255, 0), 8);
  }
}

// Inside a target of another size than the screen asked to share depth, a
// far quad drawn after a near one stays behind it (its own depth surface,
// cleared at each Begin); a target not asked draws in order of drawing, and
// so does one whose depth surface cannot be made (tried once, not at every
// Begin).
TEST_F(RenderTargetTest, ATargetOfAnotherSizeKeepsTheDepthOrderOfWhatIsDrawnIntoIt) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  struct Case {
    const char* what;
    bool share, failing;
  } cases[] = {{"asked to share", true, false}, {"not asked", false, false}, {"no depth surface to be had", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool share = c.share && !c.failing;
    CRenderToTexture target;
    ASSERT_EQ(target.Initialize(device_, 32, 32, c.share, false), D3D_OK);
    device_->ClearCalls();
    if (c.failing) device_->FailNext("CreateDepthStencilSurface", E_OUTOFMEMORY);
    for (int round = 0; round < 2; ++round) {  // the second Begin starts from a cleared depth again
      real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
      real_->BeginScene();
      cache->PushStateLevel();
      cache->SetRenderState(D3DRS_LIGHTING, FALSE);
      cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
      cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
      cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
      ASSERT_EQ(target.Begin(), D3D_OK);
      DrawQuad(device_, 0, 0, 16, 32, D3DCOLOR_XRGB(255, 0, 0));  // z 0.5, left half
      const RhwVertex far[4] = {{0, 0, 0.9f, 1, 0xFF0000FF}, {32, 0, 0.9f, 1, 0xFF0000FF},
                                {0, 32, 0.9f, 1, 0xFF0000FF}, {32, 32, 0.9f, 1, 0xFF0000FF}};
      device_->SetFVF(kRhwFvf);
      device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, far, sizeof(RhwVertex));
      ASSERT_EQ(target.End(), D3D_OK);
      real_->SetTexture(0, target.GetTexture());
      cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      DrawTexturedQuad(device_, 0, 0, kSize, kSize);
      real_->SetTexture(0, nullptr);
      cache->PopStateLevel();
      real_->EndScene();
      const auto pixels = ReadTarget();
      ASSERT_EQ(pixels.size(), kSize * kSize);
      EXPECT_COLOR(PixelAt(pixels, kSize / 8, kSize / 2), share ? D3DCOLOR_XRGB(255, 0, 0) : D3DCOLOR_XRGB(0, 0, 255), 8);
      EXPECT_COLOR(PixelAt(pixels, 7 * kSize / 8, kSize / 2), D3DCOLOR_XRGB(0, 0, 255), 8);
      EXPECT_EQ(target.HasOwnDepth(), share);
    }
    EXPECT_EQ(device_->Count("CreateDepthStencilSurface"), c.share ? 1u : 0u);
  }
}

TEST_F(RenderTargetTest, AfterADeviceLossBeginCreatesTheTextureAgain) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  device_->capsHook = [](D3DCAPS9& caps) {
    caps.TextureCaps = (caps.TextureCaps & ~static_cast<DWORD>(D3DPTEXTURECAPS_POW2)) |
                       D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
  };
  CRenderToTexture target;
  ASSERT_EQ(target.Initialize(device_, 48, 40, false, true), D3D_OK);
  ASSERT_TRUE(target.IsExactSize());
  cache->NotifyDeviceLost();
  device_->ClearCalls();
  ASSERT_EQ(target.Begin(), D3D_OK);
  EXPECT_EQ(device_->Count("CreateTexture", {48, 40, 1, D3DUSAGE_RENDERTARGET}), 1u);
  EXPECT_EQ(device_->Count("Clear", {0, D3DCLEAR_TARGET, 0xFF000000}), 1u) << "opaque black by default";
  ASSERT_EQ(target.Clear(), D3D_OK);
  EXPECT_EQ(device_->Count("Clear", {0, D3DCLEAR_TARGET, 0}), 1u) << "Clear: transparent black";
  ASSERT_EQ(target.End(), D3D_OK);

  // An exact-size target samples clamped, without a minification filter.
  cache->PushStateLevel();
  target.ApplySamplerStates();
  EXPECT_EQ(cache->GetSamplerState(0, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(cache->GetSamplerState(0, D3DSAMP_MIPFILTER), static_cast<DWORD>(D3DTEXF_NONE));
  cache->PopStateLevel();
  CRenderToTexture square;
  ASSERT_EQ(square.Initialize(device_, 64, 64, false, true), D3D_OK);
  device_->ClearCalls();
  square.ApplySamplerStates();
  EXPECT_EQ(device_->Calls().size(), 0u) << "nothing for a power-of-two target";
}

TEST(RenderTargetHelpers, PowersOfTwoAndFormatNames) {
  struct Case {
    uint32_t n, nearest, floor;
    bool power;
  };
  const Case cases[] = {{1, 1, 1, true},          {100, 128, 64, false},   {768, 1024, 512, false},
                        {1280, 1024, 1024, false}, {1536, 2048, 1024, false}, {8192, 8192, 8192, true},
                        {32768, 32768, 32768, true}, {1023, 1024, 512, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(NearestPowerOfTwo(c.n), c.nearest) << c.n;
    EXPECT_EQ(FloorPowerOfTwo(c.n), c.floor) << c.n;
    EXPECT_EQ(IsPowerOfTwo(c.n), c.power) << c.n;
  }
  EXPECT_STREQ(GetFormatName(D3DFMT_X8R8G8B8), "D3DFMT_X8R8G8B8");
  EXPECT_STREQ(GetFormatName(D3DFMT_DXT5), "D3DFMT_DXT5");
  EXPECT_STREQ(GetFormatName(D3DFMT_CxV8U8), "D3DFMT_CxV8U8");
  EXPECT_STREQ(GetFormatName(D3DFMT_L16), "D3DFMT_L16");
  EXPECT_STREQ(GetFormatName(D3DFMT_UNKNOWN), "D3DFMT_UNKNOWN");
  EXPECT_STREQ(GetFormatName(D3DFMT_A2B10G10R10), "UNKNOWN FORMAT");
  EXPECT_STREQ(GetFormatName(static_cast<D3DFORMAT>(82)), "UNKNOWN FORMAT");
}

}  // namespace
}  // namespace gfxtest
