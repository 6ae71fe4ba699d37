// Device life cycle and device-level state: loss and Reset, presentation with
// the gamma ramp and the front buffer, queries, ValidateDevice, shader
// constant registers, state blocks, depth, stencil, scissor and write masks.
#include <chrono>
#include <cstring>
#include <thread>

#include "d3d9/device_hooks.h"
#include "d3d9_fixture.h"
#include "present_parameters.h"
#include "waiting.h"

namespace d3d9test {
namespace {

// Present is refused inside a scene, through the device and its swap chain,
// and the back buffer is not shown; after EndScene it presents.
TEST_F(DeviceTest, PresentIsRefusedInsideAScene) {
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  IDirect3DSurface9* front = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(width_, height_, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->GetFrontBufferData(0, front), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_COLOR(*static_cast<const D3DCOLOR*>(lr.pBits), 0xFF0000FF, 0);  // still the first frame
  front->UnlockRect();
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  ASSERT_EQ(device_->GetFrontBufferData(0, front), D3D_OK);
  ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_COLOR(*static_cast<const D3DCOLOR*>(lr.pBits), 0xFFFF0000, 0);
  front->UnlockRect();
  front->Release();
  chain->Release();
}

TEST_F(DeviceTest, LostDeviceResetsOnlyWithoutDefaultPoolResources) {
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  ASSERT_TRUE(bqd3d9::SimulateDeviceLost(device_, 2));
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

  IDirect3DTexture9 *managed = nullptr, *target = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);

  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(32, 16, D3DFMT_D24S8);
  EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL);  // a default-pool texture and the back buffer live
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  target->Release();
  EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL);  // the back buffer still
  backBuffer->Release();
  ASSERT_EQ(device_->Reset(&pp), D3D_OK);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);

  // New back buffer, default state, managed resources kept.
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
  D3DSURFACE_DESC desc{};
  backBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 32u);
  EXPECT_EQ(desc.Height, 16u);
  backBuffer->Release();
  DWORD lighting = 0;
  device_->GetRenderState(D3DRS_LIGHTING, &lighting);
  EXPECT_EQ(lighting, static_cast<DWORD>(TRUE));
  D3DLOCKED_RECT lr;
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
  managed->UnlockRect(0);
  managed->Release();
  width_ = 32;
  height_ = 16;
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  EXPECT_COLOR(Pixel(31, 15), 0xFF00FF00, 0);
}

TEST_F(DeviceTest, ForcedResultsFromTheHooks) {
  DWORD passes = 0;
  EXPECT_EQ(device_->ValidateDevice(&passes), D3D_OK);
  EXPECT_EQ(passes, 1u);
  ASSERT_TRUE(bqd3d9::SetValidateDeviceResult(device_, D3DERR_UNSUPPORTEDCOLOROPERATION));
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  bqd3d9::SetValidateDeviceResult(device_, D3D_OK);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, 99);
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  ASSERT_TRUE(bqd3d9::SetResetResult(device_, D3DERR_DEVICELOST));
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 16;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  EXPECT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  bqd3d9::SetResetResult(device_, D3D_OK);
  EXPECT_EQ(device_->Reset(&pp), D3D_OK);
}

// The gamma ramp is the monitor's: it changes what a full-screen Present
// shows (read back as the front buffer), never the back buffer, and leaves a
// windowed picture as drawn.
TEST_F(DeviceTest, GammaRampAppliesToFullScreenFramesOnly) {
  D3DGAMMARAMP ramp{};
  for (int i = 0; i < 256; ++i) {
    ramp.red[i] = static_cast<WORD>((255 - i) * 257);
    ramp.green[i] = static_cast<WORD>(i * 257);
    ramp.blue[i] = static_cast<WORD>(i / 2 * 257);
  }
  const struct {
    BOOL windowed;
    D3DCOLOR shown;
  } cases[] = {{TRUE, 0xFF40C0FF}, {FALSE, 0xFFBFC07F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowed ? "windowed" : "full screen");
    D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(kSize, kSize);
    pp.Windowed = c.windowed;
    ASSERT_EQ(device_->Reset(&pp), D3D_OK);
    device_->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    D3DGAMMARAMP back{};
    device_->GetGammaRamp(0, &back);
    EXPECT_EQ(std::memcmp(&back, &ramp, sizeof ramp), 0);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF40C0FF, 1.0f, 0);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->GetFrontBufferData(0, front), D3D_OK);
    D3DLOCKED_RECT lr;
    front->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_COLOR(static_cast<D3DCOLOR*>(lr.pBits)[kSize * 10 + 10], c.shown, 1);
    front->UnlockRect();
    front->Release();
    EXPECT_COLOR(Pixel(10, 10), 0xFF40C0FF, 0);
  }
}

// A screen-sized destination gets the frame at the window's place (the
// origin headless) on black.
TEST_F(DeviceTest, FrontBufferIntoAScreenSizedSurface) {
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  device_->Present(nullptr, nullptr, nullptr, nullptr);
  IDirect3DSurface9* screen = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &screen,
                                                 nullptr),
            D3D_OK);
  ASSERT_EQ(device_->GetFrontBufferData(0, screen), D3D_OK);
  D3DLOCKED_RECT lr;
  screen->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  auto at = [&](int x, int y) { return reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x]; };
  EXPECT_COLOR(at(5, 5), 0xFF00FF00, 0);
  EXPECT_COLOR(at(kSize + 5, 5), 0xFF000000, 0);
  screen->UnlockRect();
  screen->Release();
  IDirect3DSurface9* wrong = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(7, 7, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &wrong, nullptr), D3D_OK);
  EXPECT_EQ(device_->GetFrontBufferData(0, wrong), D3DERR_INVALIDCALL);
  wrong->Release();
}

TEST_F(DeviceTest, OcclusionAndEventQueries) {
  EXPECT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3D_OK);
  EXPECT_EQ(device_->CreateQuery(D3DQUERYTYPE_PIPELINETIMINGS, nullptr), D3DERR_NOTAVAILABLE);
  IDirect3DQuery9 *occlusion = nullptr, *event = nullptr;
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &occlusion), D3D_OK);
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_EVENT, &event), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  occlusion->Issue(D3DISSUE_BEGIN);
  DrawRhwQuad(-0.5f, -0.5f, 9.5f, 9.5f, 0xFFFFFFFF);  // exactly 10 x 10 pixels
  occlusion->Issue(D3DISSUE_END);
  event->Issue(D3DISSUE_END);
  DWORD samples = 0;
  HRESULT hr;
  // A loaded machine may take a while to finish the draw: the queries are
  // asked until they answer, within a few seconds.
  bqtest::Within(std::chrono::seconds(5),
                 [&] { return (hr = occlusion->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH)) != S_FALSE; });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(samples, 100u);
  BOOL done = FALSE;
  bqtest::Within(std::chrono::seconds(5),
                 [&] { return (hr = event->GetData(&done, sizeof done, D3DGETDATA_FLUSH)) != S_FALSE; });
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(done);
  occlusion->Release();
  event->Release();
}

TEST_F(DeviceTest, ShaderConstantsAreDeviceRegisters) {
  const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(device_->SetVertexShaderConstantF(254, values, 2), D3D_OK);
  EXPECT_EQ(device_->SetVertexShaderConstantF(255, values, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstantF(224, values, 1), D3DERR_INVALIDCALL);
  float back[8] = {};
  ASSERT_EQ(device_->GetVertexShaderConstantF(254, back, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(back, values, sizeof values), 0);
  const BOOL flags[2] = {TRUE, FALSE};
  EXPECT_EQ(device_->SetPixelShaderConstantB(15, flags, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstantB(14, flags, 2), D3D_OK);
  // The registers keep their values across a shader change.
  device_->SetVertexShader(nullptr);
  ASSERT_EQ(device_->GetVertexShaderConstantF(254, back, 2), D3D_OK);
  EXPECT_EQ(back[7], 8.0f);
  IDirect3DVertexShader9* vs = nullptr;
  const DWORD notAShader[] = {0x12345678, 0x0000FFFF};
  EXPECT_EQ(device_->CreateVertexShader(notAShader, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
}

TEST_F(DeviceTest, StateBlocksCaptureAndApply) {
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(device_->CreateStateBlock(D3DSBT_ALL, &block), D3D_OK);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  ASSERT_EQ(block->Apply(), D3D_OK);
  DWORD cull = 0;
  device_->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_NONE));
  block->Release();
}

// A clear of depth alone keeps the stencil, however the stencil got its
// values: a whole clear, a clear of a rectangle, or a draw.
TEST_F(DeviceTest, ADepthClearKeepsTheStencil) {
  enum Way { kWholeClear, kRectClear, kDraw };
  for (Way way : {kWholeClear, kRectClear, kDraw}) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    const D3DRECT top = {0, 0, 64, 32};
    if (way == kWholeClear) device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1);
    if (way == kRectClear) device_->Clear(1, &top, D3DCLEAR_STENCIL, 0, 1.0f, 1);
    if (way == kDraw) {
      device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
      device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
      device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
      device_->SetRenderState(D3DRS_STENCILREF, 1);
      DrawRhwQuad(0, 0, 64, 32, 0xFF000000);
      device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    }
    device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device_->SetRenderState(D3DRS_STENCILREF, 1);
    DrawRhwQuad(0, 0, 64, 64, 0xFF0000FF);
    device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, TRUE);
    const auto q = Quadrants();
    EXPECT_COLOR(q[0], 0xFF0000FF, 0) << way;
    EXPECT_COLOR(q[2], way == kWholeClear ? 0xFF0000FF : 0xFF000000, 0) << way;
  }
}

TEST_F(DeviceTest, DepthStencilScissorAndColorWrites) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Depth: the nearer quad wins whatever the order.
  DrawRhwQuad(0, 0, 32, 64, 0xFFFF0000, 0.25f);
  DrawRhwQuad(0, 0, 64, 64, 0xFF00FF00, 0.5f);
  auto q = Quadrants();
  EXPECT_COLOR(q[0], 0xFFFF0000, 0);
  EXPECT_COLOR(q[1], 0xFF00FF00, 0);
  // Stencil: mark the top half, then draw only where the mark is.
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device_->SetRenderState(D3DRS_STENCILREF, 1);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  DrawRhwQuad(0, 0, 64, 32, 0xFFFFFFFF);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  DrawRhwQuad(0, 0, 64, 64, 0xFF0000FF);
  q = Quadrants();
  EXPECT_COLOR(q[0], 0xFF0000FF, 0);
  EXPECT_COLOR(q[2], 0xFFFF0000, 0);
  device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  // Scissor limits drawing; a colour mask keeps the masked channels.
  const RECT scissor = {32, 32, 64, 64};
  device_->SetScissorRect(&scissor);
  device_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
  DrawRhwQuad(0, 0, 64, 64, 0xFFFFFFFF);
  q = Quadrants();
  EXPECT_COLOR(q[0], 0xFF0000FF, 0);
  EXPECT_COLOR(q[3], 0xFFFFFF00, 0);  // was green: red written, green and blue kept
  device_->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
}

TEST_F(DeviceTest, OutOfRangeStatesAreRefusedNotWritten) {
  EXPECT_EQ(device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(300), 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(33), 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetSamplerState(20, D3DSAMP_MAGFILTER, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, 1), D3D_OK);
  EXPECT_EQ(device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(5), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetClipPlane(6, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTexture(8, nullptr), D3D_OK);  // samplers 8..15 exist for pixel shaders
  EXPECT_EQ(device_->SetStreamSource(16, nullptr, 0, 0), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace d3d9test
