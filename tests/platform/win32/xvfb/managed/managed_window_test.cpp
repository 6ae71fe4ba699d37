// Windows of the layer on an X server with a window manager (Xvfb and
// openbox started by the test program): the manager frames them, and focus
// moving to another program's window and back reaches the application as
// WM_ACTIVATEAPP. Skipped when Xvfb or openbox is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/window_host.h"
#include "xvfb_environment.h"

namespace {

using xvfbtest::g_display;
using xvfbtest::PumpUntil;

const bool kManaged = xvfbtest::UseWindowManager();

std::vector<WPARAM> g_activations;  // WM_ACTIVATEAPP's wParam, in order

LRESULT CALLBACK ActivationProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_ACTIVATEAPP) g_activations.push_back(wParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class UnderAWindowManager : public xvfbtest::WithWindowManager {};

TEST_F(UnderAWindowManager, TheWindowIsFramedAndFocusChangesReachTheApplication) {
  ASSERT_TRUE(kManaged);
  ASSERT_TRUE(platform::VideoAvailable());
  WNDCLASSA wc{};
  wc.lpfnWndProc = ActivationProc;
  wc.lpszClassName = "Managed Window";
  ASSERT_TRUE(RegisterClassA(&wc) != 0);
  HWND hwnd = CreateWindowExA(0, "Managed Window", "Managed test", WS_POPUP | WS_VISIBLE, 60, 50, 320, 240, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(platform::GetSdlWindow(hwnd), &info));
  const Window xwindow = info.info.x11.window;
  EXPECT_TRUE(PumpUntil([&] {
    const Window parent = xvfbtest::ParentOf(xwindow);
    return parent != 0 && parent != DefaultRootWindow(g_display);
  })) << "the window manager did not frame the window\n"
      << WindowManagerLog();
  EXPECT_EQ(xvfbtest::FindWindowNamed("Managed test"), xwindow);

  auto focusOn = [&](Window w) {
    XSetInputFocus(g_display, w, RevertToParent, CurrentTime);
    XSync(g_display, False);
  };
  focusOn(xwindow);
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == hwnd; }));
  g_activations.clear();

  Window other = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 400, 300, 200, 150, 0, 0, 0x336699);
  XStoreName(g_display, other, "Another program");
  XMapWindow(g_display, other);
  XSync(g_display, False);
  ASSERT_TRUE(PumpUntil([&] { return xvfbtest::FindWindowNamed("Another program") != 0; }));
  focusOn(other);
  EXPECT_TRUE(PumpUntil([] { return !g_activations.empty() && g_activations.back() == FALSE; }));
  EXPECT_EQ(GetActiveWindow(), nullptr);

  focusOn(xwindow);
  EXPECT_TRUE(PumpUntil([] { return !g_activations.empty() && g_activations.back() == TRUE; }));
  EXPECT_EQ(GetActiveWindow(), hwnd);

  XDestroyWindow(g_display, other);
  XSync(g_display, False);
  DestroyWindow(hwnd);
}

}  // namespace
