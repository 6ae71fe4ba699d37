// Resources: texture formats as sampled, locks and read-back, surface copies,
// render-to-texture, cube maps, mip levels, address modes, vertex and index
// buffers with their lock flags, several streams.
#include <cstring>

#include "d3d9_fixture.h"

namespace d3d9test {
namespace {

class ResourceTest : public DeviceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDevice(kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8));
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  }
  D3DCOLOR DrawTextured(IDirect3DBaseTexture9* tex) {
    device_->SetTexture(0, tex);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawRhwTexQuad(0, 0, kSize, kSize, 0xFFFFFFFF);
    device_->SetTexture(0, nullptr);
    return Pixel(kSize / 2, kSize / 2);
  }
};

// Each format filled with the bytes of one texel and sampled: the colour and
// alpha the platform reads for it.
TEST_F(ResourceTest, TextureFormatsAsSampled) {
  struct Case {
    const char* name;
    D3DFORMAT format;
    std::vector<uint8_t> texel;  // one texel, or one 4x4 block
    D3DCOLOR expected;
  } cases[] = {
      {"A8R8G8B8", D3DFMT_A8R8G8B8, {0x00, 0x40, 0xFF, 0x80}, 0x80FF4000},
      {"X8R8G8B8", D3DFMT_X8R8G8B8, {0x00, 0x40, 0xFF, 0x00}, 0xFFFF4000},
      {"R5G6B5", D3DFMT_R5G6B5, {0x1F, 0xF8}, 0xFFFF00FF},
      {"X1R5G5B5", D3DFMT_X1R5G5B5, {0xE0, 0x03}, 0xFF00FF00},
      {"A1R5G5B5", D3DFMT_A1R5G5B5, {0x1F, 0x7C}, 0x00FF00FF},
      {"A4R4G4B4", D3DFMT_A4R4G4B4, {0xF0, 0x8F}, 0x88FFFF00},
      {"A8", D3DFMT_A8, {0x80}, 0x80000000},
      {"L8", D3DFMT_L8, {0x80}, 0xFF808080},
      {"A8L8", D3DFMT_A8L8, {0xC0, 0x40}, 0x40C0C0C0},
      {"A8B8G8R8", D3DFMT_A8B8G8R8, {0xFF, 0x40, 0x00, 0x80}, 0x80FF4000},
      {"R32F", D3DFMT_R32F, {0x00, 0x00, 0x00, 0x3F}, 0xFF80FFFF},
      {"A16B16G16R16F", D3DFMT_A16B16G16R16F, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3C}, 0xFFFF8000},
      // 4x4 blocks: colour 0 = red (565), every index 0.
      {"DXT1", D3DFMT_DXT1, {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}, 0xFFFF0000},
      {"DXT3", D3DFMT_DXT3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0x07, 0, 0, 0, 0, 0, 0}, 0xFF00FF00},
      {"DXT5", D3DFMT_DXT5, {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0, 0, 0, 0, 0, 0}, 0x800000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    const bool block = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5;
    const size_t n = c.texel.size();
    for (int y = 0; y < (block ? 1 : 4); ++y)
      for (int x = 0; x < (block ? 1 : 4); ++x)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * n, c.texel.data(), n);
    tex->UnlockRect(0);
    const D3DCOLOR got = DrawTextured(tex);
    EXPECT_LE(ColorDistance(got, c.expected, true), 2) << "got " << Hex(got) << " expected " << Hex(c.expected);
    tex->Release();
  }
}

TEST_F(ResourceTest, UnsupportedFormatsAndBadArgumentsAreRefused) {
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &tex, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(tex, nullptr);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT5), D3D_OK);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                    D3DFMT_DXT5),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                    D3DFMT_D24S8),
            D3D_OK);
}

TEST_F(ResourceTest, LockRectRoundTripAndSubRectangles) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF000000 | (y << 8) | x;
  EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
  EXPECT_EQ(tex->UnlockRect(0), D3DERR_INVALIDCALL);
  const RECT r = {2, 3, 4, 5};
  ASSERT_EQ(tex->LockRect(0, &lr, &r, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(*static_cast<D3DCOLOR*>(lr.pBits), 0xFF000302u);
  tex->UnlockRect(0);
  const RECT outside = {6, 6, 9, 9};
  EXPECT_EQ(tex->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  tex->Release();
}

// Drawn into a texture, the texture then drawn to the screen: the picture
// keeps its orientation; GetRenderTargetData reads what was drawn.
TEST_F(ResourceTest, RenderToTextureKeepsOrientation) {
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  IDirect3DSurface9 *surface = nullptr, *backBuffer = nullptr;
  target->GetSurfaceLevel(0, &surface);
  device_->GetRenderTarget(0, &backBuffer);
  ASSERT_EQ(device_->SetRenderTarget(0, surface), D3D_OK);
  D3DVIEWPORT9 vp{};
  device_->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 32u);  // SetRenderTarget resets the viewport
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  DrawRhwQuad(0, 0, 32, 16, 0xFFFF0000);  // top half red
  device_->SetRenderTarget(0, backBuffer);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device_->SetTexture(0, target);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  DrawRhwTexQuad(0, 0, kSize, kSize, 0xFFFFFFFF);
  device_->SetTexture(0, nullptr);
  const auto q = Quadrants();
  EXPECT_COLOR(q[0], 0xFFFF0000, 0);
  EXPECT_COLOR(q[2], 0xFF0000FF, 0);
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device_->GetRenderTargetData(surface, sys), D3D_OK);
  D3DLOCKED_RECT lr;
  sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  EXPECT_EQ(static_cast<D3DCOLOR*>(lr.pBits)[0], 0xFFFF0000u);
  EXPECT_EQ(reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + 31 * lr.Pitch)[0], 0xFF0000FFu);
  sys->UnlockRect();
  sys->Release();
  surface->Release();
  backBuffer->Release();
  target->Release();
}

TEST_F(ResourceTest, StretchRectColorFillAndUpdateSurface) {
  IDirect3DSurface9 *rt = nullptr, *backBuffer = nullptr, *sys = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
  device_->GetRenderTarget(0, &backBuffer);
  const RECT left = {0, 0, 8, 16};
  ASSERT_EQ(device_->ColorFill(rt, nullptr, 0xFF00FF00), D3D_OK);
  ASSERT_EQ(device_->ColorFill(rt, &left, 0xFFFF0000), D3D_OK);
  ASSERT_EQ(device_->StretchRect(rt, nullptr, backBuffer, nullptr, D3DTEXF_POINT), D3D_OK);
  auto q = Quadrants();
  EXPECT_COLOR(q[0], 0xFFFF0000, 0);
  EXPECT_COLOR(q[1], 0xFF00FF00, 0);
  // UpdateSurface copies system memory into a default-pool surface.
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device_->ColorFill(sys, nullptr, 0xFF0000FF), D3D_OK);
  const RECT part = {0, 0, 4, 4};
  const POINT at = {12, 12};
  ASSERT_EQ(device_->UpdateSurface(sys, &part, rt, &at), D3D_OK);
  ASSERT_EQ(device_->StretchRect(rt, nullptr, backBuffer, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_COLOR(Pixel(60, 60), 0xFF0000FF, 0);
  EXPECT_COLOR(Pixel(40, 40), 0xFF00FF00, 0);
  EXPECT_EQ(device_->UpdateSurface(rt, nullptr, sys, nullptr), D3DERR_INVALIDCALL);  // wrong direction
  sys->Release();
  rt->Release();
  backBuffer->Release();
}

// What StretchRect copies between kinds of default-pool surfaces: an
// off-screen plain surface is written only from another plain surface.
TEST_F(ResourceTest, StretchRectSourceAndDestinationKinds) {
  IDirect3DSurface9 *rt = nullptr, *plain = nullptr, *plain2 = nullptr, *backBuffer = nullptr, *level = nullptr;
  IDirect3DTexture9 *rtTexture = nullptr, *texture = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain2, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtTexture,
                                   nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
  IDirect3DSurface9* rtLevel = nullptr;
  rtTexture->GetSurfaceLevel(0, &rtLevel);
  texture->GetSurfaceLevel(0, &level);
  device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  struct Case {
    const char* name;
    IDirect3DSurface9* src;
    IDirect3DSurface9* dst;
    HRESULT expected;
  } cases[] = {
      {"render target to plain", rt, plain, D3DERR_INVALIDCALL},
      {"back buffer to plain", backBuffer, plain, D3DERR_INVALIDCALL},
      {"render-target texture to plain", rtLevel, plain, D3DERR_INVALIDCALL},
      {"texture to plain", level, plain, D3DERR_INVALIDCALL},
      {"render target to texture", rt, level, D3DERR_INVALIDCALL},
      {"plain to plain", plain2, plain, D3D_OK},
      {"plain to render target", plain, rt, D3D_OK},
      {"render target to back buffer", rt, backBuffer, D3D_OK},
      {"render target to render-target texture", rt, rtLevel, D3D_OK},
      {"texture to render target", level, rt, D3D_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_->StretchRect(c.src, nullptr, c.dst, nullptr, D3DTEXF_POINT), c.expected) << c.name;
  }
  // The content of a plain surface copied on does arrive.
  ASSERT_EQ(device_->ColorFill(plain2, nullptr, 0xFF00FF00), D3D_OK);
  ASSERT_EQ(device_->StretchRect(plain2, nullptr, plain, nullptr, D3DTEXF_POINT), D3D_OK);
  ASSERT_EQ(device_->StretchRect(plain, nullptr, backBuffer, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_COLOR(Pixel(32, 32), 0xFF00FF00, 0);
  for (IDirect3DSurface9* s : {rt, plain, plain2, backBuffer, level, rtLevel}) s->Release();
  rtTexture->Release();
  texture->Release();
}

TEST_F(ResourceTest, UpdateTextureFromSystemMemory) {
  IDirect3DTexture9 *src = nullptr, *dst = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  src->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF12AB34;
  src->UnlockRect(0);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  EXPECT_COLOR(DrawTextured(dst), 0xFF12AB34, 0);
  src->Release();
  dst->Release();
}

TEST_F(ResourceTest, CubeFacesAndAutomaticMips) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  const D3DCOLOR faces[6] = {0xFFFF0000, 0xFF800000, 0xFF00FF00, 0xFF008000, 0xFF0000FF, 0xFF000080};
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = faces[f];
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  struct V {
    float x, y, z, rhw;
    float u, v, w;
  };
  device_->SetTexture(0, cube);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const float* d = dirs[f];
    const V q[4] = {{0, 0, 0.5f, 1, d[0], d[1], d[2]}, {kSize, 0, 0.5f, 1, d[0], d[1], d[2]},
                    {0, kSize, 0.5f, 1, d[0], d[1], d[2]}, {kSize, kSize, 0.5f, 1, d[0], d[1], d[2]}};
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
    EXPECT_COLOR(Pixel(32, 32), faces[f], 0) << "face " << f;
  }
  device_->SetTexture(0, nullptr);
  cube->Release();

  // An automatic-mip texture shows one level; its smaller levels follow level 0.
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr),
            D3D_OK);
  EXPECT_EQ(tex->GetLevelCount(), 1u);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFFFFFF00;
  tex->UnlockRect(0);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  device_->SetTexture(0, tex);
  device_->SetFVF(kRhwTexFvf);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  DrawRhwTexQuad(0, 0, 4, 4, 0xFFFFFFFF);  // minified 16 times: a small level
  EXPECT_COLOR(Pixel(2, 2), 0xFFFFFF00, 0);
  device_->SetTexture(0, nullptr);
  tex->Release();
}

// The small levels of an automatic-mip texture follow every change of level
// 0: new content uploaded after the texture was drawn with, and content drawn
// into it as a render target.
TEST_F(ResourceTest, AutomaticMipsFollowUploadsAndDrawing) {
  auto minified = [&](IDirect3DTexture9* tex) {
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    device_->SetTexture(0, tex);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawRhwTexQuad(0, 0, 4, 4, 0xFFFFFFFF);  // minified 16 times
    device_->SetTexture(0, nullptr);
    return Pixel(2, 2);
  };
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr),
            D3D_OK);
  for (D3DCOLOR color : {0xFFFFFF00u, 0xFF00FFFFu}) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = color;
    tex->UnlockRect(0);
    EXPECT_COLOR(minified(tex), color, 0);
  }
  tex->Release();

  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(64, 64, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                   D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  IDirect3DSurface9 *surface = nullptr, *backBuffer = nullptr;
  target->GetSurfaceLevel(0, &surface);
  device_->GetRenderTarget(0, &backBuffer);
  for (D3DCOLOR color : {0xFFFF0000u, 0xFF0000FFu}) {
    ASSERT_EQ(device_->SetRenderTarget(0, surface), D3D_OK);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    DrawRhwQuad(0, 0, 64, 64, color);
    device_->SetRenderTarget(0, backBuffer);
    EXPECT_COLOR(minified(target), color, 0);
  }
  surface->Release();
  backBuffer->Release();
  target->Release();
}

TEST_F(ResourceTest, MaxMipLevelAndAddressModes) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  auto* r0 = static_cast<D3DCOLOR*>(lr.pBits);
  auto* r1 = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + lr.Pitch);
  r0[0] = 0xFFFF0000;
  r0[1] = 0xFF00FF00;
  r1[0] = 0xFF0000FF;
  r1[1] = 0xFFFFFFFF;
  tex->UnlockRect(0);
  tex->LockRect(1, &lr, nullptr, 0);
  *static_cast<D3DCOLOR*>(lr.pBits) = 0xFF808080;
  tex->UnlockRect(1);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);
  EXPECT_COLOR(DrawTextured(tex), 0xFF808080, 0);
  device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  // Coordinates 1.25, 1.25 at the probe point under each address mode.
  struct Case {
    DWORD mode;
    D3DCOLOR expected;
  } cases[] = {{D3DTADDRESS_WRAP, 0xFFFF0000}, {D3DTADDRESS_CLAMP, 0xFFFFFFFF}, {D3DTADDRESS_MIRROR, 0xFFFFFFFF},
               {D3DTADDRESS_BORDER, 0xFF123456}};
  device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF123456);
  device_->SetTexture(0, tex);
  for (const Case& c : cases) {
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, c.mode);
    const RhwTexVertex q[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 1.0f, 1.0f}, {kSize, 0, 0.5f, 1, 0xFFFFFFFF, 1.5f, 1.0f},
                               {0, kSize, 0.5f, 1, 0xFFFFFFFF, 1.0f, 1.5f},
                               {kSize, kSize, 0.5f, 1, 0xFFFFFFFF, 1.5f, 1.5f}};
    device_->SetFVF(kRhwTexFvf);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(RhwTexVertex));
    EXPECT_COLOR(Pixel(32, 32), c.expected, 0) << "mode " << c.mode;
  }
  device_->SetTexture(0, nullptr);
  tex->Release();
}

// A texture with one level samples that level whatever the mip filter, at
// any minification (top half red, bottom half blue; a missing level would
// read black).
TEST_F(ResourceTest, OneLevelTextureUnderEveryMipFilter) {
  IDirect3DTexture9* tex = nullptr;
  constexpr UINT kTex = 128;
  ASSERT_EQ(device_->CreateTexture(kTex, kTex, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < kTex; ++y) {
    auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
    for (UINT x = 0; x < kTex; ++x) row[x] = y < kTex / 2 ? 0xFFFF0000 : 0xFF0000FF;
  }
  tex->UnlockRect(0);
  device_->SetTexture(0, tex);
  struct Case {
    DWORD mip, minMag;
    float size;  // quad edge in pixels: 64 minifies by 2, 32 by 4, 16 by 8
  } cases[] = {{D3DTEXF_LINEAR, D3DTEXF_LINEAR, 64}, {D3DTEXF_LINEAR, D3DTEXF_LINEAR, 32},
               {D3DTEXF_LINEAR, D3DTEXF_LINEAR, 16}, {D3DTEXF_POINT, D3DTEXF_LINEAR, 32},
               {D3DTEXF_POINT, D3DTEXF_POINT, 16},   {D3DTEXF_LINEAR, D3DTEXF_POINT, 64},
               {D3DTEXF_NONE, D3DTEXF_LINEAR, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mip " << c.mip << " min/mag " << c.minMag << " size " << c.size);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, c.minMag);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, c.minMag);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    DrawRhwTexQuad(0, 0, c.size, c.size, 0xFFFFFFFF);
    const int quarter = static_cast<int>(c.size / 4);
    EXPECT_COLOR(Pixel(2 * quarter, quarter), 0xFFFF0000, 1);
    EXPECT_COLOR(Pixel(2 * quarter, 3 * quarter), 0xFF0000FF, 1);
  }
  device_->SetTexture(0, nullptr);
  tex->Release();
}

// Vertex and index buffers: DISCARD and NOOVERWRITE locks, byte offsets,
// base vertices and start indices, and a declaration over two streams.
TEST_F(ResourceTest, BuffersStreamsAndIndexedDraws) {
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(8 * sizeof(RhwVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kRhwFvf,
                                        D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(12 * sizeof(WORD), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  RhwVertex* v = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), D3DLOCK_DISCARD), D3D_OK);
  const RhwVertex left[4] = {{0, 0, 0.5f, 1, 0xFFFF0000}, {32, 0, 0.5f, 1, 0xFFFF0000}, {0, 64, 0.5f, 1, 0xFFFF0000},
                             {32, 64, 0.5f, 1, 0xFFFF0000}};
  std::memcpy(v, left, sizeof left);
  vb->Unlock();
  ASSERT_EQ(vb->Lock(4 * sizeof(RhwVertex), 4 * sizeof(RhwVertex), reinterpret_cast<void**>(&v), D3DLOCK_NOOVERWRITE),
            D3D_OK);
  const RhwVertex right[4] = {{32, 0, 0.5f, 1, 0xFF00FF00}, {64, 0, 0.5f, 1, 0xFF00FF00},
                              {32, 64, 0.5f, 1, 0xFF00FF00}, {64, 64, 0.5f, 1, 0xFF00FF00}};
  std::memcpy(v, right, sizeof right);
  vb->Unlock();
  WORD* idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
  const WORD indices[12] = {9, 9, 9, 9, 9, 9, 0, 1, 2, 2, 1, 3};
  std::memcpy(idx, indices, sizeof indices);
  ib->Unlock();
  device_->SetFVF(kRhwFvf);
  device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex));
  device_->SetIndices(ib);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 6, 2), D3D_OK);
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 6, 2), D3D_OK);
  auto q = Quadrants();
  EXPECT_COLOR(q[0], 0xFFFF0000, 0);
  EXPECT_COLOR(q[1], 0xFF00FF00, 0);
  // The right half again through a byte offset into the stream.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->SetStreamSource(0, vb, 4 * sizeof(RhwVertex), sizeof(RhwVertex));
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  q = Quadrants();
  EXPECT_COLOR(q[0], 0xFF000000, 0);
  EXPECT_COLOR(q[1], 0xFF00FF00, 0);

  // Draws past the end of the buffer are refused rather than read.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 3, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 10, 2), D3DERR_INVALIDCALL);

  // Positions in stream 0, colours in stream 1.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  IDirect3DVertexBuffer9* colours = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(D3DCOLOR), 0, 0, D3DPOOL_MANAGED, &colours, nullptr), D3D_OK);
  D3DCOLOR* c = nullptr;
  colours->Lock(0, 0, reinterpret_cast<void**>(&c), 0);
  for (int i = 0; i < 4; ++i) c[i] = 0xFF0000FF;
  colours->Unlock();
  device_->SetVertexDeclaration(decl);
  device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex));
  device_->SetStreamSource(1, colours, 0, sizeof(D3DCOLOR));
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  EXPECT_COLOR(Quadrants()[0], 0xFF0000FF, 0);
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetStreamSource(1, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  device_->SetVertexDeclaration(nullptr);
  decl->Release();
  colours->Release();
  vb->Release();
  ib->Release();
}

TEST_F(ResourceTest, DeclarationsMustEndAndBeWellFormed) {
  IDirect3DVertexDeclaration9* decl = nullptr;
  const D3DVERTEXELEMENT9 empty[] = {D3DDECL_END()};
  EXPECT_EQ(device_->CreateVertexDeclaration(empty, &decl), D3DERR_INVALIDCALL);
  const D3DVERTEXELEMENT9 duplicate[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                         {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  EXPECT_EQ(device_->CreateVertexDeclaration(duplicate, &decl), D3DERR_INVALIDCALL);
  const D3DVERTEXELEMENT9 badType[] = {{0, 0, 40, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  EXPECT_EQ(device_->CreateVertexDeclaration(badType, &decl), D3DERR_INVALIDCALL);
  EXPECT_EQ(decl, nullptr);
  const D3DVERTEXELEMENT9 good[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
  ASSERT_EQ(device_->CreateVertexDeclaration(good, &decl), D3D_OK);
  UINT count = 0;
  decl->GetDeclaration(nullptr, &count);
  EXPECT_EQ(count, 3u);
  decl->Release();
}

}  // namespace
}  // namespace d3d9test
