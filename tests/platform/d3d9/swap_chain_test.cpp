// Swap chains and display modes on virtual monitors: the adapter group (one
// adapter per monitor), a group device with a swap chain per monitor, an
// additional swap chain, and a full-screen mode other than the monitor's,
// which the adapter reports while it runs and the front buffer gives at its
// own size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "d3d9_fixture.h"
#include "display/monitors.h"
#include "present_parameters.h"
#include "windows.h"

namespace d3d9test {
namespace {

// The monitors come from BQ_VIRTUAL_MONITORS; a real display on the
// developer's machine must not leak in.
const int g_headless = setenv("SDL_VIDEODRIVER", "dummy", 0);

class VirtualMonitorDevice : public ::testing::Test {
 protected:
  void Use(const char* spec) {
    setenv("BQ_VIRTUAL_MONITORS", spec, 1);
    platform::display::InvalidateMonitorCache();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
  }
  void TearDown() override {
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    unsetenv("BQ_VIRTUAL_MONITORS");
    platform::display::InvalidateMonitorCache();
  }
  static D3DPRESENT_PARAMETERS Params(UINT w, UINT h, BOOL windowed) {
    D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(w, h);
    pp.Windowed = windowed;
    return pp;
  }
  // The front image of swap chain `chain` read into a w x h surface; empty
  // when the read is refused (hr tells why).
  std::vector<D3DCOLOR> Front(IDirect3DSwapChain9* chain, UINT w, UINT h, HRESULT* hr = nullptr) {
    std::vector<D3DCOLOR> px;
    IDirect3DSurface9* s = nullptr;
    if (FAILED(device_->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &s, nullptr))) return px;
    const HRESULT r = chain->GetFrontBufferData(s);
    if (hr) *hr = r;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(r) && SUCCEEDED(s->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
        px.insert(px.end(), row, row + w);
      }
      s->UnlockRect();
    }
    s->Release();
    return px;
  }
  D3DDISPLAYMODE AdapterMode(UINT adapter) {
    D3DDISPLAYMODE mode{};
    EXPECT_EQ(d3d_->GetAdapterDisplayMode(adapter, &mode), D3D_OK);
    return mode;
  }
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};

// Every monitor is an adapter of one group led by adapter 0; a device
// created for the group has a swap chain per monitor, each with its own back
// buffer and front image; Present shows every chain.
TEST_F(VirtualMonitorDevice, GroupDeviceHasASwapChainPerMonitor) {
  Use("320x240,256x192");
  ASSERT_EQ(d3d_->GetAdapterCount(), 2u);
  D3DCAPS9 caps0{}, caps1{};
  ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps0), D3D_OK);
  ASSERT_EQ(d3d_->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps1), D3D_OK);
  EXPECT_EQ(caps0.NumberOfAdaptersInGroup, 2u);
  EXPECT_EQ(caps1.NumberOfAdaptersInGroup, 0u);
  EXPECT_EQ(caps0.MasterAdapterOrdinal, 0u);
  EXPECT_EQ(caps1.MasterAdapterOrdinal, 0u);
  EXPECT_EQ(caps0.AdapterOrdinalInGroup, 0u);
  EXPECT_EQ(caps1.AdapterOrdinalInGroup, 1u);

  // The second head runs at a mode below its monitor's.
  D3DPRESENT_PARAMETERS pp[2] = {Params(320, 240, FALSE), Params(128, 96, FALSE)};
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                               D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device_),
            D3D_OK);
  EXPECT_EQ(device_->GetNumberOfSwapChains(), 2u);
  IDirect3DSwapChain9 *chain0 = nullptr, *chain1 = nullptr, *none = nullptr;
  ASSERT_EQ(device_->GetSwapChain(0, &chain0), D3D_OK);
  ASSERT_EQ(device_->GetSwapChain(1, &chain1), D3D_OK);
  EXPECT_EQ(device_->GetSwapChain(2, &none), D3DERR_INVALIDCALL);
  EXPECT_EQ(AdapterMode(1).Width, 128u);
  EXPECT_EQ(AdapterMode(1).Height, 96u);
  D3DDISPLAYMODE chainMode{};
  ASSERT_EQ(chain1->GetDisplayMode(&chainMode), D3D_OK);
  EXPECT_EQ(chainMode.Width, 128u);

  // As the framework copies to the other monitors: the main back buffer,
  // left half red and right half blue, stretched onto head 1's.
  IDirect3DSurface9 *bb0 = nullptr, *bb1 = nullptr, *viaDevice = nullptr;
  ASSERT_EQ(chain0->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb0), D3D_OK);
  ASSERT_EQ(chain1->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb1), D3D_OK);
  ASSERT_EQ(device_->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &viaDevice), D3D_OK);
  EXPECT_EQ(viaDevice, bb1);
  viaDevice->Release();
  D3DSURFACE_DESC desc{};
  bb1->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 128u);
  EXPECT_EQ(desc.Height, 96u);
  const RECT left = {0, 0, 160, 240}, right = {160, 0, 320, 240};
  ASSERT_EQ(device_->ColorFill(bb0, &left, 0xFFFF0000), D3D_OK);
  ASSERT_EQ(device_->ColorFill(bb0, &right, 0xFF0000FF), D3D_OK);
  ASSERT_EQ(device_->StretchRect(bb0, nullptr, bb1, nullptr, D3DTEXF_LINEAR), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(chain1->Present(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  const auto front0 = Front(chain0, 320, 240);
  const auto front1 = Front(chain1, 128, 96);
  ASSERT_EQ(front0.size(), 320u * 240u);
  ASSERT_EQ(front1.size(), 128u * 96u);
  EXPECT_COLOR(front0[120 * 320 + 40], 0xFFFF0000, 0);
  EXPECT_COLOR(front0[120 * 320 + 280], 0xFF0000FF, 0);
  EXPECT_COLOR(front1[48 * 128 + 16], 0xFFFF0000, 0);
  EXPECT_COLOR(front1[48 * 128 + 112], 0xFF0000FF, 0);
  // The device reads head 1 by its number too.
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(128, 96, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &s, nullptr), D3D_OK);
  EXPECT_EQ(device_->GetFrontBufferData(1, s), D3D_OK);
  EXPECT_EQ(device_->GetFrontBufferData(2, s), D3DERR_INVALIDCALL);
  s->Release();

  // Drawing goes to head 0's back buffer.
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
  } quad[4] = {{0, 0, 0.5f, 1, 0xFF00FFFF}, {320, 0, 0.5f, 1, 0xFF00FFFF}, {0, 240, 0.5f, 1, 0xFF00FFFF},
               {320, 240, 0.5f, 1, 0xFF00FFFF}};
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_COLOR(Front(chain0, 320, 240)[120 * 320 + 160], 0xFF00FFFF, 0);

  // A chain presented on its own shows only itself.
  ASSERT_EQ(device_->ColorFill(bb1, nullptr, 0xFF00FF00), D3D_OK);
  ASSERT_EQ(device_->ColorFill(bb0, nullptr, 0xFFFFFFFF), D3D_OK);
  ASSERT_EQ(chain1->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_COLOR(Front(chain1, 128, 96)[0], 0xFF00FF00, 0);
  EXPECT_COLOR(Front(chain0, 320, 240)[0], 0xFF00FFFF, 0);

  bb0->Release();
  bb1->Release();
  chain0->Release();
  chain1->Release();
  EXPECT_EQ(device_->Release(), 0u);
  device_ = nullptr;
  // The monitor's own mode again once the device is gone.
  EXPECT_EQ(AdapterMode(1).Width, 256u);
  EXPECT_EQ(AdapterMode(1).Height, 192u);
}

// An additional swap chain has its own back buffer and front image; it holds
// the device, is windowed only, and keeps the device from a Reset while it
// lives.
TEST_F(VirtualMonitorDevice, AdditionalSwapChainPresentsOnItsOwn) {
  Use("320x240");
  D3DPRESENT_PARAMETERS pp = Params(64, 64, TRUE);
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_), D3D_OK);
  EXPECT_EQ(device_->GetNumberOfSwapChains(), 1u);
  D3DPRESENT_PARAMETERS extra = Params(32, 16, TRUE);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device_->CreateAdditionalSwapChain(&extra, &chain), D3D_OK);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(device_->GetNumberOfSwapChains(), 1u);  // implicit chains only
  D3DPRESENT_PARAMETERS fullScreen = Params(32, 16, FALSE);
  IDirect3DSwapChain9* refused = nullptr;
  EXPECT_EQ(device_->CreateAdditionalSwapChain(&fullScreen, &refused), D3DERR_INVALIDCALL);
  EXPECT_EQ(refused, nullptr);

  IDirect3DSurface9 *bb = nullptr, *main = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  ASSERT_EQ(device_->GetRenderTarget(0, &main), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Drawn into as a render target, then presented by the chain.
  ASSERT_EQ(device_->SetRenderTarget(0, bb), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, main), D3D_OK);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  const auto front = Front(chain, 32, 16);
  ASSERT_EQ(front.size(), 32u * 16u);
  EXPECT_COLOR(front[8 * 32 + 16], 0xFF00FF00, 0);
  IDirect3DSwapChain9* chain0 = nullptr;
  ASSERT_EQ(device_->GetSwapChain(0, &chain0), D3D_OK);
  EXPECT_COLOR(Front(chain0, 64, 64)[0], 0xFF0000FF, 0);  // the device's own chain is untouched
  chain0->Release();
  D3DPRESENT_PARAMETERS got{};
  ASSERT_EQ(chain->GetPresentParameters(&got), D3D_OK);
  EXPECT_EQ(got.BackBufferWidth, 32u);
  bb->Release();
  main->Release();

  D3DPRESENT_PARAMETERS reset = Params(64, 64, TRUE);
  EXPECT_EQ(device_->Reset(&reset), D3DERR_INVALIDCALL);
  // The chain holds a reference on the device.
  device_->AddRef();
  EXPECT_EQ(device_->Release(), 2u);
  EXPECT_EQ(chain->Release(), 0u);
  EXPECT_EQ(device_->Reset(&reset), D3D_OK);
}

// Reset of a group device takes a parameter set per head, as its creation
// does, and each head gets its own: its back buffer, the mode its adapter
// reports and the size its front buffer is read at. A set that one head
// cannot take refuses the whole Reset.
TEST_F(VirtualMonitorDevice, ResetGivesEveryHeadItsOwnParameters) {
  Use("320x240,320x240");
  D3DPRESENT_PARAMETERS pp[2] = {Params(320, 240, FALSE), Params(320, 240, FALSE)};
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                               D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device_),
            D3D_OK);
  const struct {
    UINT width, height;
    BOOL windowed;
    UINT adapterWidth;  // the mode adapter 1 reports
  } heads[] = {{160, 120, FALSE, 160}, {128, 96, TRUE, 320}, {200, 150, FALSE, 200}};
  for (const auto& h : heads) {
    SCOPED_TRACE(testing::Message() << "head 1 at " << h.width << " x " << h.height);
    D3DPRESENT_PARAMETERS reset[2] = {Params(320, 240, FALSE), Params(h.width, h.height, h.windowed)};
    reset[1].BackBufferCount = 0;
    ASSERT_EQ(device_->Reset(reset), D3D_OK);
    EXPECT_EQ(reset[1].BackBufferCount, 1u);  // each set is written back
    IDirect3DSwapChain9* chain1 = nullptr;
    ASSERT_EQ(device_->GetSwapChain(1, &chain1), D3D_OK);
    D3DPRESENT_PARAMETERS got{};
    ASSERT_EQ(chain1->GetPresentParameters(&got), D3D_OK);
    EXPECT_EQ(got.BackBufferWidth, h.width);
    EXPECT_EQ(got.Windowed, h.windowed);
    IDirect3DSurface9* bb1 = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &bb1), D3D_OK);
    D3DSURFACE_DESC desc{};
    bb1->GetDesc(&desc);
    EXPECT_EQ(desc.Width, h.width);
    EXPECT_EQ(desc.Height, h.height);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(device_->GetDisplayMode(1, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, h.adapterWidth);
    EXPECT_EQ(AdapterMode(1).Width, h.adapterWidth);
    EXPECT_EQ(AdapterMode(0).Width, 320u);
    ASSERT_EQ(device_->ColorFill(bb1, nullptr, 0xFF00FF00), D3D_OK);
    bb1->Release();
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    HRESULT hr = E_FAIL;
    const auto front = Front(chain1, h.width, h.height, &hr);
    EXPECT_EQ(hr, D3D_OK);
    ASSERT_EQ(front.size(), static_cast<size_t>(h.width) * h.height);
    EXPECT_COLOR(front.back(), 0xFF00FF00, 0);
    chain1->Release();
  }
  D3DPRESENT_PARAMETERS refused[2] = {Params(320, 240, FALSE), Params(160, 120, FALSE)};
  refused[1].MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  EXPECT_EQ(device_->Reset(refused), D3DERR_INVALIDCALL);
}

// A windowed chain's front buffer read at the size of the screen holds the
// picture where the chain's window sits on it, black elsewhere; headless,
// the windows are the layer's own and the screen the virtual monitor.
TEST_F(VirtualMonitorDevice, ScreenSizedFrontBufferHasThePictureAtItsWindowsPlace) {
  Use("320x240");
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BqD3d9ChainWindow";
    return RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND deviceWindow = CreateWindowExA(0, "BqD3d9ChainWindow", "device", WS_POPUP | WS_VISIBLE, 40, 30, 64, 64, nullptr,
                                      nullptr, nullptr, nullptr);
  HWND chainWindow = CreateWindowExA(0, "BqD3d9ChainWindow", "chain", WS_POPUP | WS_VISIBLE, 200, 150, 32, 16, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(deviceWindow, nullptr);
  ASSERT_NE(chainWindow, nullptr);
  D3DPRESENT_PARAMETERS pp = Params(0, 0, TRUE);  // sized from the window
  pp.hDeviceWindow = deviceWindow;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, deviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
            D3D_OK);
  D3DPRESENT_PARAMETERS extra = Params(0, 0, TRUE);
  extra.hDeviceWindow = chainWindow;
  IDirect3DSwapChain9 *chain0 = nullptr, *chain = nullptr;
  ASSERT_EQ(device_->GetSwapChain(0, &chain0), D3D_OK);
  ASSERT_EQ(device_->CreateAdditionalSwapChain(&extra, &chain), D3D_OK);
  EXPECT_EQ(extra.BackBufferWidth, 32u);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xFF00FF00), D3D_OK);
  bb->Release();
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  const struct {
    IDirect3DSwapChain9* chain;
    RECT place;  // of the window on the screen
    D3DCOLOR colour;
  } cases[] = {{chain0, {40, 30, 104, 94}, 0xFFFF0000}, {chain, {200, 150, 232, 166}, 0xFF00FF00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain == chain ? "additional chain" : "device chain");
    const auto screen = Front(c.chain, 320, 240);
    ASSERT_EQ(screen.size(), 320u * 240u);
    auto at = [&](LONG x, LONG y) { return screen[static_cast<size_t>(y) * 320 + x]; };
    EXPECT_COLOR(at(c.place.left, c.place.top), c.colour, 0);
    EXPECT_COLOR(at(c.place.right - 1, c.place.bottom - 1), c.colour, 0);
    EXPECT_COLOR(at(c.place.left - 1, c.place.top), 0xFF000000, 0);
    EXPECT_COLOR(at(c.place.right, c.place.bottom - 1), 0xFF000000, 0);
    EXPECT_COLOR(at(c.place.left, c.place.bottom), 0xFF000000, 0);
  }
  chain0->Release();
  EXPECT_EQ(chain->Release(), 0u);
  EXPECT_EQ(device_->Release(), 0u);
  device_ = nullptr;
  DestroyWindow(chainWindow);
  DestroyWindow(deviceWindow);
}

// A full-screen device at a mode other than the monitor's: the back buffer
// has the mode's size, the adapter reports the mode while the device runs
// (the monitor itself is left as it is), and the front buffer is read at the
// mode's size, as screenshots do.
TEST_F(VirtualMonitorDevice, FullScreenModeBelowTheMonitors) {
  Use("800x600");
  D3DPRESENT_PARAMETERS pp = Params(640, 480, FALSE);
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_), D3D_OK);
  const D3DDISPLAYMODE mode = AdapterMode(0);
  EXPECT_EQ(mode.Width, 640u);
  EXPECT_EQ(mode.Height, 480u);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  platform::display::Monitor monitor;
  ASSERT_TRUE(platform::display::GetMonitor(0, monitor));
  EXPECT_EQ(monitor.current.width, 800u);  // the monitor's mode is not changed
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  const D3DRECT corner = {600, 440, 640, 480};
  ASSERT_EQ(device_->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
  const auto front = Front(chain, mode.Width, mode.Height);
  ASSERT_EQ(front.size(), 640u * 480u);
  EXPECT_COLOR(front[10 * 640 + 10], 0xFF00FF00, 0);
  EXPECT_COLOR(front[479 * 640 + 639], 0xFFFF0000, 0);  // the whole frame, not a corner of a larger one
  HRESULT hr = D3D_OK;
  EXPECT_TRUE(Front(chain, 800, 600, &hr).empty());
  EXPECT_EQ(hr, D3DERR_INVALIDCALL);
  chain->Release();
  // Windowed again: the monitor's mode.
  D3DPRESENT_PARAMETERS windowed = Params(64, 64, TRUE);
  ASSERT_EQ(device_->Reset(&windowed), D3D_OK);
  EXPECT_EQ(AdapterMode(0).Width, 800u);
}

}  // namespace
}  // namespace d3d9test

namespace d3d9test {
namespace {

// A depth buffer larger than the render target (as a group device uses one
// of the main monitor's size for every head) takes depth tests.
TEST_F(DeviceTest, DepthBufferLargerThanTheTarget) {
  ASSERT_TRUE(CreateDevice(kSize, kSize, D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN));
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(2 * kSize, 2 * kSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth,
                                               nullptr),
            D3D_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(depth), D3D_OK);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  device_->BeginScene();
  DrawRhwQuad(0, 0, kSize, kSize, 0xFFFF0000, 0.5f);
  DrawRhwQuad(0, 0, kSize, kSize / 2, 0xFF00FF00, 0.7f);  // behind the red one
  DrawRhwQuad(0, kSize / 2, kSize, kSize, 0xFF0000FF, 0.3f);  // in front
  device_->EndScene();
  const auto q = Quadrants();
  EXPECT_COLOR(q[0], 0xFFFF0000, 0);
  EXPECT_COLOR(q[2], 0xFF0000FF, 0);
  device_->SetDepthStencilSurface(nullptr);
  depth->Release();
}

// The presented frame read back as the front buffer, for back buffers of
// several formats (the front image takes the back buffer's own format where
// it has 8-bit channels): the colours drawn, alpha read as opaque, frame
// after frame; a second frame replaces the first.
TEST_F(DeviceTest, PresentedFrameReadsBackInEveryBackBufferFormat) {
  const struct {
    D3DFORMAT format;
    bool alpha;  // the back buffer keeps alpha
  } cases[] = {{D3DFMT_X8R8G8B8, false}, {D3DFMT_A8R8G8B8, true}, {D3DFMT_R5G6B5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_TRUE(CreateDevice(kSize, kSize, c.format, D3DFMT_UNKNOWN));
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
              D3D_OK);
    auto frontPixel = [&](int x, int y) {
      D3DCOLOR p = 0;
      D3DLOCKED_RECT lr{};
      if (SUCCEEDED(front->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        p = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
        front->UnlockRect();
      }
      return p;
    };
    for (const D3DCOLOR left : {0x40FF0000u, 0x00FFFF00u}) {
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x800000FF, 1.0f, 0);
      device_->BeginScene();
      DrawRhwQuad(0, 0, kSize / 2, kSize, left);
      device_->EndScene();
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      ASSERT_EQ(device_->GetFrontBufferData(0, front), D3D_OK);
      EXPECT_EQ(frontPixel(kSize / 4, kSize / 2), left | 0xFF000000u);
      EXPECT_EQ(frontPixel(3 * kSize / 4, kSize / 2), 0xFF0000FFu);
      // The back buffer keeps its own alpha.
      if (c.alpha) {
        EXPECT_EQ(Pixel(kSize / 4, kSize / 2) >> 24, left >> 24);
      }
    }
    front->Release();
  }
}

}  // namespace
}  // namespace d3d9test
