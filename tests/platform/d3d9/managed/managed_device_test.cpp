// The device on windows of an X server with a window manager (Xvfb and
// openbox started by the test program; skipped when either is not
// installed): windows made while an off-screen device exists, a chain's
// front buffer read at the screen's size, and the gamma ramp on windowed and
// full-screen pictures, each read back from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

#include <d3d9.h>
#include <windows.h>

#include "platform/window_host.h"
#include "present_parameters.h"
#include "xvfb_environment.h"

namespace {

using xvfbtest::g_display;

const bool kManaged = xvfbtest::UseWindowManager();

// Per-channel distance of two 0xRRGGBB colours.
int Distance(unsigned long a, unsigned long b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  return worst;
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

class ManagedDevice : public xvfbtest::WithWindowManager {
 protected:
  void SetUp() override {
    xvfbtest::WithWindowManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(kManaged);
    ASSERT_TRUE(platform::VideoAvailable());
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "BqD3d9Managed";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
  }
  void TearDown() override {
    for (IDirect3DDevice9* d : devices_) EXPECT_EQ(d->Release(), 0u);
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    for (HWND w : windows_) DestroyWindow(w);
    Pump();
  }

  // A shown top-level window, once the manager has mapped it.
  HWND MakeWindow(const char* title, int x, int y, int width, int height) {
    HWND hwnd = CreateWindowExA(0, "BqD3d9Managed", title, WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                                nullptr, nullptr, nullptr);
    EXPECT_NE(hwnd, nullptr);
    if (!hwnd) return nullptr;
    windows_.push_back(hwnd);
    EXPECT_NE(XWindowOf(hwnd), 0u);
    EXPECT_TRUE(xvfbtest::Within(xvfbtest::kLoadLimit, [&] {
      Pump();
      XWindowAttributes a{};
      return XGetWindowAttributes(g_display, XWindowOf(hwnd), &a) && a.map_state == IsViewable;
    })) << title << " is not mapped";
    return hwnd;
  }
  static Window XWindowOf(HWND hwnd) {
    SDL_Window* sdl = platform::GetSdlWindow(hwnd);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
  }
  // A point of the window's client area on the screen, as the server places it.
  static POINT OnScreen(HWND hwnd, int x, int y) {
    int sx = 0, sy = 0;
    Window child = 0;
    XTranslateCoordinates(g_display, XWindowOf(hwnd), DefaultRootWindow(g_display), x, y, &sx, &sy, &child);
    return POINT{sx, sy};
  }
  static unsigned long Screen(POINT p) { return xvfbtest::Pixel(DefaultRootWindow(g_display), p.x, p.y); }

  // A device on the window (nullptr: off-screen), its back buffer sized from
  // the window when width is 0.
  IDirect3DDevice9* MakeDevice(HWND hwnd, UINT width, UINT height, BOOL windowed) {
    D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(width, height, D3DFMT_UNKNOWN, hwnd);
    pp.Windowed = windowed;
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    if (device) devices_.push_back(device);
    return device;
  }
  // Presents until the screen at p shows one of the colours (a window the
  // manager just mapped or resized can miss frames); the colour shown, or
  // what the screen showed last.
  static unsigned long PresentUntilShown(const std::function<void()>& present, POINT p,
                                         std::initializer_list<unsigned long> colours) {
    unsigned long seen = 0;
    xvfbtest::Within(xvfbtest::kLoadLimit, [&] {
      present();
      Pump();
      seen = Screen(p);
      for (unsigned long c : colours)
        if (Distance(seen, c) <= 2) {
          seen = c;
          return true;
        }
      return false;
    });
    return seen;
  }
  static unsigned long PresentUntilShown(IDirect3DDevice9* d, POINT p, std::initializer_list<unsigned long> colours) {
    return PresentUntilShown([d] { EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK); }, p, colours);
  }
  // The chain's front buffer read into a width x height surface (empty when
  // refused), as 0xRRGGBB.
  static std::vector<unsigned long> Front(IDirect3DDevice9* d, IDirect3DSwapChain9* chain, UINT width, UINT height) {
    std::vector<unsigned long> px;
    IDirect3DSurface9* s = nullptr;
    if (FAILED(d->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &s, nullptr))) return px;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(chain->GetFrontBufferData(s)) && SUCCEEDED(s->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (UINT x = 0; x < width; ++x) px.push_back(row[x] & 0xFFFFFF);
      }
      s->UnlockRect();
    }
    s->Release();
    return px;
  }

  IDirect3D9* d3d_ = nullptr;
  std::vector<IDirect3DDevice9*> devices_;
  std::vector<HWND> windows_;
};

// An off-screen device draws with a GL context of its own; windows made
// after it (SDL makes a context of the window system current while it
// prepares GL for the first one) and a device on such a window work, and
// both devices go on drawing one after the other.
TEST_F(ManagedDevice, WindowsCanBeMadeWhileAnOffScreenDeviceExists) {
  IDirect3DDevice9* offscreen = MakeDevice(nullptr, 32, 32, TRUE);
  ASSERT_NE(offscreen, nullptr);
  auto offscreenShows = [&](D3DCOLOR colour) {
    EXPECT_EQ(offscreen->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
    EXPECT_EQ(offscreen->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSwapChain9* chain = nullptr;
    if (FAILED(offscreen->GetSwapChain(0, &chain))) return false;
    const auto front = Front(offscreen, chain, 32, 32);
    chain->Release();
    return front.size() == 32u * 32u && front[16 * 32 + 16] == (colour & 0xFFFFFF);
  };
  ASSERT_TRUE(offscreenShows(0xFFFF0000));

  HWND first = MakeWindow("after an off-screen device", 100, 80, 160, 120);
  ASSERT_NE(first, nullptr);
  IDirect3DDevice9* onWindow = MakeDevice(first, 0, 0, TRUE);
  ASSERT_NE(onWindow, nullptr);
  const POINT centre = OnScreen(first, 80, 60);
  ASSERT_EQ(onWindow->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  ASSERT_EQ(PresentUntilShown(onWindow, centre, {0x00FF00}), 0x00FF00u);

  EXPECT_TRUE(offscreenShows(0xFF0000FF));
  ASSERT_EQ(onWindow->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFF00, 1.0f, 0), D3D_OK);
  EXPECT_EQ(PresentUntilShown(onWindow, centre, {0xFFFF00}), 0xFFFF00u);
  // Another window once both kinds of context have been in use.
  EXPECT_NE(MakeWindow("after both devices", 300, 80, 64, 64), nullptr);
  EXPECT_TRUE(offscreenShows(0xFF00FF00));
}

// An additional chain's front buffer read at the screen's size holds its
// picture where its window sits on the screen, black elsewhere, whether the
// device draws into windows on the display or off-screen.
TEST_F(ManagedDevice, ScreenSizedFrontBufferHasAChainsPictureAtItsWindowsPlace) {
  HWND deviceWindow = MakeWindow("device window", 40, 40, 96, 72);
  HWND chainWindow = MakeWindow("chain window", 420, 260, 128, 96);
  ASSERT_NE(deviceWindow, nullptr);
  ASSERT_NE(chainWindow, nullptr);
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  for (HWND focus : {deviceWindow, static_cast<HWND>(nullptr)}) {
    SCOPED_TRACE(focus ? "device on a window" : "off-screen device");
    IDirect3DDevice9* device = MakeDevice(focus, 64, 64, TRUE);
    ASSERT_NE(device, nullptr);
    D3DPRESENT_PARAMETERS extra{};
    extra.BackBufferFormat = D3DFMT_X8R8G8B8;
    extra.SwapEffect = D3DSWAPEFFECT_DISCARD;
    extra.hDeviceWindow = chainWindow;
    extra.Windowed = TRUE;
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->CreateAdditionalSwapChain(&extra, &chain), D3D_OK);
    ASSERT_EQ(extra.BackBufferWidth, 128u);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    ASSERT_EQ(device->ColorFill(bb, nullptr, 0xFF00FFFF), D3D_OK);
    bb->Release();
    if (focus) {
      EXPECT_EQ(PresentUntilShown([&] { chain->Present(nullptr, nullptr, nullptr, nullptr, 0); },
                                  OnScreen(chainWindow, 64, 48), {0x00FFFF}),
                0x00FFFFu);
    } else {
      ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
    }
    const auto screen = Front(device, chain, mode.Width, mode.Height);
    ASSERT_EQ(screen.size(), static_cast<size_t>(mode.Width) * mode.Height);
    auto at = [&](int x, int y) {
      const POINT p = OnScreen(chainWindow, x, y);
      return screen[static_cast<size_t>(p.y) * mode.Width + p.x];
    };
    EXPECT_EQ(at(0, 0), 0x00FFFFu);
    EXPECT_EQ(at(127, 95), 0x00FFFFu);
    EXPECT_EQ(at(-1, 0), 0u);
    EXPECT_EQ(at(0, -1), 0u);
    EXPECT_EQ(at(128, 95), 0u);
    EXPECT_EQ(at(127, 96), 0u);
    EXPECT_EQ(chain->Release(), 0u);
  }
}

// The gamma ramp is the monitor's: a windowed picture shows as drawn, a
// full-screen one through the ramp.
TEST_F(ManagedDevice, GammaRampChangesFullScreenPicturesOnly) {
  HWND hwnd = MakeWindow("gamma", 100, 100, 160, 120);
  ASSERT_NE(hwnd, nullptr);
  IDirect3DDevice9* device = MakeDevice(hwnd, 0, 0, TRUE);
  ASSERT_NE(device, nullptr);
  D3DGAMMARAMP ramp{};
  for (int i = 0; i < 256; ++i) {
    ramp.red[i] = static_cast<WORD>((255 - i) * 257);
    ramp.green[i] = static_cast<WORD>(i * 257);
    ramp.blue[i] = static_cast<WORD>(i / 2 * 257);
  }
  constexpr unsigned long kDrawn = 0x40C0FF, kRamped = 0xBFC07F;
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | kDrawn, 1.0f, 0), D3D_OK);
  EXPECT_EQ(PresentUntilShown(device, OnScreen(hwnd, 80, 60), {kDrawn, kRamped}), kDrawn);

  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(mode.Width, mode.Height, D3DFMT_UNKNOWN, hwnd);
  pp.Windowed = FALSE;
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | kDrawn, 1.0f, 0), D3D_OK);
  const POINT middle{static_cast<LONG>(mode.Width / 2), static_cast<LONG>(mode.Height / 2)};
  EXPECT_EQ(PresentUntilShown(device, middle, {kDrawn, kRamped}), kRamped);
}

}  // namespace
