// Devices on two monitors of one X screen (Xvfb started by the test program,
// divided by BQ_VIRTUAL_MONITORS; skipped when Xvfb is not installed): a
// group device draws a swap chain into a window on each monitor with one GL
// context, and a full-screen mode of another aspect than the monitor's is
// shown scaled to the monitor with black bars while the front buffer keeps
// the mode's size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "d3d9.h"
#include "display/monitors.h"
#include "platform/window_host.h"
#include "present_parameters.h"
#include "waiting.h"
#include "windows.h"
#include "xvfb_environment.h"

namespace {

int ColorDistance(unsigned long a, unsigned long b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  return worst;
}

// One 576 x 240 screen.
const bool kScreen = [] {
  xvfbtest::ServerScreenArguments() = {"-screen", "0", "576x240x24"};
  return true;
}();

// Gives the desktop a colour of its own, so that what no window paints is
// told apart from black.
void PaintDesktop(unsigned long rgb) {
  Display* x = xvfbtest::g_display;
  XSetWindowBackground(x, DefaultRootWindow(x), rgb);
  XClearWindow(x, DefaultRootWindow(x));
  XSync(x, False);
}

// What the screen shows at (x, y), as 0xRRGGBB.
unsigned long ScreenPixel(int x, int y) {
  XSync(xvfbtest::g_display, False);
  return xvfbtest::Pixel(DefaultRootWindow(xvfbtest::g_display), x, y);
}

class MonitorsOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("BQ_VIRTUAL_MONITORS", "320x240,256x192", 1); }
  void SetUp() override {
    ASSERT_TRUE(kScreen);
    if (!xvfbtest::g_display) GTEST_SKIP() << xvfbtest::g_skip;
    if (!platform::VideoAvailable()) GTEST_SKIP() << "SDL cannot open the X server";
    platform::display::InvalidateMonitorCache();
    ASSERT_EQ(platform::display::GetMonitorCount(), 2u);
    PaintDesktop(0xFF00FF);
    static bool registered = false;
    if (!registered) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "BqD3d9MonitorsTest";
      ASSERT_NE(RegisterClassA(&wc), 0);
      registered = true;
    }
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    ASSERT_EQ(d3d_->GetAdapterCount(), 2u);
  }
  void TearDown() override {
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    for (HWND w : windows_) DestroyWindow(w);
    Pump();
  }
  HWND WindowOn(UINT monitor) {
    platform::display::Monitor m;
    EXPECT_TRUE(platform::display::GetMonitor(monitor, m));
    HWND w = CreateWindowExA(WS_EX_TOPMOST, "BqD3d9MonitorsTest", "monitor window", WS_POPUP | WS_VISIBLE, m.rect.left,
                             m.rect.top, m.rect.right - m.rect.left, m.rect.bottom - m.rect.top, nullptr, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    windows_.push_back(w);
    Pump();
    return w;
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  static D3DPRESENT_PARAMETERS Params(HWND w, UINT width, UINT height) {
    D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(width, height, D3DFMT_UNKNOWN, w);
    pp.Windowed = FALSE;
    return pp;
  }
  // Draws and presents a frame twice (a window that just changed size
  // shows the second; after Present a discarded back buffer's content is
  // undefined, so each frame is drawn anew).
  void PresentFrames(const std::function<void()>& draw) {
    for (int i = 0; i < 2; ++i) {
      draw();
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      Pump();
    }
  }
  // The screen shows the colour at (x, y) soon after Present.
  void ExpectScreen(int x, int y, unsigned long rgb) {
    unsigned long got = 0;
    bqtest::Within(bqtest::kLoadLimit, [&] { return ColorDistance(got = ScreenPixel(x, y), rgb) <= 2; });
    EXPECT_LE(ColorDistance(got, rgb), 2) << "screen " << x << ", " << y << " shows " << std::hex << got
                                          << " not " << rgb;
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::vector<HWND> windows_;
};

// One device for the group: the main monitor's frame, left half red and
// right half blue, copied to the second monitor's back buffer as the
// framework does, and both shown on their monitors.
TEST_F(MonitorsOnXvfb, GroupDeviceDrawsOnEveryMonitor) {
  HWND w0 = WindowOn(0), w1 = WindowOn(1);
  D3DPRESENT_PARAMETERS pp[2] = {Params(w0, 320, 240), Params(w1, 256, 192)};
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, w0,
                               D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device_),
            D3D_OK);
  Pump();
  IDirect3DSurface9 *bb0 = nullptr, *bb1 = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb0), D3D_OK);
  ASSERT_EQ(device_->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &bb1), D3D_OK);
  const RECT left = {0, 0, 160, 240}, right = {160, 0, 320, 240};
  PresentFrames([&] {
    ASSERT_EQ(device_->ColorFill(bb0, &left, 0xFFFF0000), D3D_OK);
    ASSERT_EQ(device_->ColorFill(bb0, &right, 0xFF0000FF), D3D_OK);
    ASSERT_EQ(device_->StretchRect(bb0, nullptr, bb1, nullptr, D3DTEXF_LINEAR), D3D_OK);
  });
  ExpectScreen(40, 120, 0xFF0000);
  ExpectScreen(280, 120, 0x0000FF);
  ExpectScreen(320 + 32, 96, 0xFF0000);
  ExpectScreen(320 + 224, 96, 0x0000FF);
  // Below the second monitor the screen is no monitor's: the desktop shows.
  ExpectScreen(320 + 128, 220, 0xFF00FF);
  bb0->Release();
  bb1->Release();
}

// Reset of the group device with the second head at a mode of 8:3: that
// monitor shows the head's new frame scaled to its width with black bars,
// the main monitor its own frame as before.
TEST_F(MonitorsOnXvfb, ResetShowsEveryHeadAtItsOwnMode) {
  HWND w0 = WindowOn(0), w1 = WindowOn(1);
  D3DPRESENT_PARAMETERS pp[2] = {Params(w0, 320, 240), Params(w1, 256, 192)};
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, w0,
                               D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device_),
            D3D_OK);
  Pump();
  D3DPRESENT_PARAMETERS reset[2] = {Params(w0, 320, 240), Params(w1, 128, 48)};
  ASSERT_EQ(device_->Reset(reset), D3D_OK);
  Pump();
  IDirect3DSurface9* bb1 = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &bb1), D3D_OK);
  PresentFrames([&] {
    ASSERT_EQ(device_->ColorFill(bb1, nullptr, 0xFF00FF00), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  });
  bb1->Release();
  ExpectScreen(160, 120, 0xFF0000);
  // Scaled by 2 to 256 x 96, rows 48..143 of the second monitor.
  ExpectScreen(320 + 128, 24, 0x000000);
  ExpectScreen(320 + 128, 96, 0x00FF00);
  ExpectScreen(320 + 128, 168, 0x000000);
}

// A full-screen mode of 8:3 on a 4:3 monitor: the frame fills the monitor's
// width with black bars above and below; the adapter reports the mode and
// the front buffer gives the frame at its size.
TEST_F(MonitorsOnXvfb, ModeOfAnotherAspectIsLetterboxed) {
  HWND w0 = WindowOn(0);
  D3DPRESENT_PARAMETERS pp = Params(w0, 160, 60);
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, w0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_), D3D_OK);
  Pump();
  const D3DRECT right = {80, 0, 160, 60};
  PresentFrames([&] {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Clear(1, &right, D3DCLEAR_TARGET, 0xFFFF00FF, 1.0f, 0), D3D_OK);
  });
  // Scaled by 2 to 320 x 120, rows 60..179 of the monitor.
  ExpectScreen(80, 30, 0x000000);
  ExpectScreen(80, 120, 0x00FF00);
  ExpectScreen(240, 120, 0xFF00FF);
  ExpectScreen(80, 210, 0x000000);
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 160u);
  EXPECT_EQ(mode.Height, 60u);
  IDirect3DSurface9* shot = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot,
                                                 nullptr),
            D3D_OK);
  ASSERT_EQ(device_->GetFrontBufferData(0, shot), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(lr.pBits) + 30 * lr.Pitch);
  EXPECT_LE(ColorDistance(row[40], 0x00FF00), 2);
  EXPECT_LE(ColorDistance(row[120], 0xFF00FF), 2);
  shot->UnlockRect();
  shot->Release();
}

}  // namespace
