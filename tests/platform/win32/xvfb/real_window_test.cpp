// A real window on an X server (Xvfb started by the test on a free display):
// the window is an SDL window, the monitor list comes from the server, keys
// and mouse moves made through the X server reach the window procedure with
// the platform's codes, and a Direct3D frame presented into the window is on
// the screen. Skipped when Xvfb cannot start.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <d3d9.h>
#include <windows.h>

#include "display/monitors.h"
#include "platform/window_host.h"
#include "present_parameters.h"
#include "ui/foreign_window.h"
#include "xvfb_environment.h"


namespace {

using xvfbtest::g_display;
using xvfbtest::PumpUntil;
using xvfbtest::g_skip;

std::vector<MSG> g_messages;
HWND g_closed = nullptr;  // the last window that got WM_CLOSE

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN)
    g_messages.push_back(MSG{hwnd, msg, wParam, lParam, 0, {}});
  if (msg == WM_CLOSE) {
    g_closed = hwnd;
    return 0;  // the fixture destroys it
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool Got(UINT msg, WPARAM wParam) {
  for (const MSG& m : g_messages) {
    if (m.message == msg && m.wParam == wParam) return true;
  }
  return false;
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    ASSERT_TRUE(platform::VideoAvailable());
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = "Direct3D Window";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    hwnd = CreateWindowExA(0, "Direct3D Window", "Xvfb test", WS_POPUP | WS_VISIBLE, 100, 100, 320, 240, nullptr,
                           nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    sdl = platform::GetSdlWindow(hwnd);
    ASSERT_NE(sdl, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info));
    xwindow = info.info.x11.window;
    // Mapped and ready for input.
    XWindowAttributes attributes{};
    ASSERT_TRUE(PumpUntil([&] {
      XGetWindowAttributes(g_display, xwindow, &attributes);
      return attributes.map_state == IsViewable;
    }));
    ASSERT_TRUE(HaveFocus());
    g_messages.clear();
  }
  // Gives the window the keyboard focus of the server (and so the layer's
  // activation) if it does not have it.
  bool HaveFocus() {
    auto focused = [&] {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(g_display, &focus, &revert);
      return focus == xwindow && GetActiveWindow() == hwnd && GetFocus() == hwnd;
    };
    if (focused()) return true;
    SDL_SetWindowInputFocus(sdl);
    XSync(g_display, False);
    return PumpUntil(focused);
  }
  void TearDown() override {
    if (hwnd) DestroyWindow(hwnd);
  }
  HWND hwnd = nullptr;
  SDL_Window* sdl = nullptr;
  Window xwindow = 0;
};

TEST_F(RealWindow, MonitorsComeFromTheServer) {
  ASSERT_TRUE(platform::display::UsesRealDisplays());
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  DEVMODEA dm{};
  dm.dmSize = sizeof(dm);
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_NE(dm.dmDisplayFrequency, 0u);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL));
}

TEST_F(RealWindow, InputThroughTheServerReachesTheWindow) {
  // The pointer moves into the window; keys go where the focus is.
  XTestFakeMotionEvent(g_display, DefaultScreen(g_display), 150, 130, CurrentTime);
  XFlush(g_display);
  EXPECT_TRUE(PumpUntil([] {
    for (const MSG& m : g_messages) {
      if (m.message == WM_MOUSEMOVE && GET_X_LPARAM(m.lParam) == 50 && GET_Y_LPARAM(m.lParam) == 30) return true;
    }
    return false;
  }));
  const struct {
    KeySym sym;
    UINT vk;
  } keys[] = {{XK_F5, VK_F5}, {XK_KP_1, VK_NUMPAD1}, {XK_minus, VK_OEM_MINUS}, {XK_w, 'W'}};
  for (const auto& k : keys) {
    ASSERT_TRUE(HaveFocus()) << "the window lost the keyboard focus";
    KeyCode code = XKeysymToKeycode(g_display, k.sym);
    ASSERT_NE(code, 0);
    XTestFakeKeyEvent(g_display, code, True, CurrentTime);
    XTestFakeKeyEvent(g_display, code, False, CurrentTime);
    XFlush(g_display);
    EXPECT_TRUE(PumpUntil([&] { return Got(WM_KEYUP, k.vk); }))
        << std::hex << k.vk << " active " << GetActiveWindow() << " focus " << GetFocus();
    EXPECT_TRUE(Got(WM_KEYDOWN, k.vk)) << std::hex << k.vk;
  }
  // Injected input takes the same road.
  platform::InjectKey(VK_F9, true);
  EXPECT_TRUE(PumpUntil([] { return Got(WM_KEYDOWN, VK_F9); }));
  platform::InjectKey(VK_F9, false);
}

// A windowed device on the window, at the given size.
IDirect3DDevice9* CreateWindowedDevice(IDirect3D9* d3d, HWND hwnd, UINT width, UINT height) {
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(width, height, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* device = nullptr;
  EXPECT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &device),
            D3D_OK);
  return device;
}

// Clears to color, presents, and waits until the X server shows the colour
// at x, y of the X window.
void ExpectFrameShows(IDirect3DDevice9* device, Window window, int x, int y, D3DCOLOR color) {
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  XSync(g_display, False);
  unsigned long pixel = 0;
  bool match = PumpUntil([&] {
    XImage* image = XGetImage(g_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    auto near = [](unsigned long a, unsigned long b) { return (a > b ? a - b : b - a) <= 4; };
    return near((pixel >> 16) & 0xFF, (color >> 16) & 0xFF) && near((pixel >> 8) & 0xFF, (color >> 8) & 0xFF) &&
           near(pixel & 0xFF, color & 0xFF);
  });
  EXPECT_TRUE(match) << std::hex << "expected " << (color & 0xFFFFFF) << " got " << pixel;
}

TEST_F(RealWindow, ADirect3DFrameIsOnTheScreen) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  IDirect3DDevice9* device = CreateWindowedDevice(d3d, hwnd, 320, 240);
  ASSERT_NE(device, nullptr);
  for (D3DCOLOR color : {D3DCOLOR_XRGB(200, 40, 30), D3DCOLOR_XRGB(20, 180, 220)}) {
    ExpectFrameShows(device, xwindow, 160, 120, color);
  }
  device->Release();
  d3d->Release();
}

// A screen-saver host's window: the Direct3D window goes inside it at its
// size, its frames show there, it follows the host's size, and it is closed
// when the host destroys its window. For the layer it stays top-level.
TEST_F(RealWindow, ADirect3DWindowInsideAnotherProgramsWindow) {
  const unsigned long magenta = 0xFF00FF;
  Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 30, 40, 400, 300, 0, 0, magenta);
  XSelectInput(g_display, host, StructureNotifyMask);
  XMapWindow(g_display, host);
  XSync(g_display, False);

  ASSERT_TRUE(platform::ui::EmbedInForeignWindow(hwnd, static_cast<uint32_t>(host)));
  EXPECT_EQ(xvfbtest::ParentOf(xwindow), host);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 300);
  EXPECT_EQ(GetParent(hwnd), nullptr);
  EXPECT_EQ(GetAncestor(hwnd, GA_ROOT), hwnd);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  IDirect3DDevice9* device = CreateWindowedDevice(d3d, hwnd, 400, 300);
  ASSERT_NE(device, nullptr);
  const D3DCOLOR green = D3DCOLOR_XRGB(30, 200, 60);
  // Read from the host's window: the frame covers it, corners included.
  ExpectFrameShows(device, host, 200, 150, green);
  ExpectFrameShows(device, host, 396, 296, green);
  device->Release();
  d3d->Release();

  XResizeWindow(g_display, host, 500, 350);
  XSync(g_display, False);
  EXPECT_TRUE(PumpUntil([&] {
    GetClientRect(hwnd, &client);
    return client.right == 500 && client.bottom == 350;
  }));

  g_closed = nullptr;
  XDestroyWindow(g_display, host);
  XSync(g_display, False);
  EXPECT_TRUE(PumpUntil([&] { return g_closed == hwnd; }));
}

// Another program's window that does not exist cannot take ours.
TEST_F(RealWindow, NoWindowToGoInside) {
  Window gone = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(g_display, gone);
  XSync(g_display, False);
  EXPECT_FALSE(platform::ui::EmbedInForeignWindow(hwnd, static_cast<uint32_t>(gone)));
  EXPECT_EQ(xvfbtest::ParentOf(xwindow), DefaultRootWindow(g_display));
}

}  // namespace
