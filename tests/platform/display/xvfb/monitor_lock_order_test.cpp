// The monitor list and a window's switch to full screen on two threads at
// once, on a real X display with a window manager: one thread reads the list
// again and again after display changes while the other switches a Direct3D
// window between a window and full screen. Both take the monitor list's lock
// and the lock of the video calls; neither may hold the other up for good.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <d3d9.h>
#include <windows.h>

#include "display/monitors.h"
#include "platform/window_host.h"
#include "present_parameters.h"
#include "xvfb_environment.h"

namespace {

const bool kManaged = xvfbtest::UseWindowManager();

// How long either thread may go without finishing a step before the two
// count as stuck: a step takes milliseconds; a busy machine may take
// seconds.
constexpr std::chrono::seconds kStuck{60};
constexpr int kRoundTrips = 10;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

[[noreturn]] void Fail(int code, const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  _exit(code);
}

// Runs in a process of its own (the death test's): exits 0 when both threads
// finished, 2 when one of them stopped moving.
[[noreturn]] void SwitchFullScreenWhileTheMonitorsAreRead() {
  static std::atomic<long> switches{0}, reads{0};
  static std::atomic<bool> switching{true};
  std::thread([] {
    long lastSwitches = -1, lastReads = -1;
    auto switchMoved = std::chrono::steady_clock::now(), readMoved = switchMoved;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto now = std::chrono::steady_clock::now();
      if (switches != lastSwitches) lastSwitches = switches, switchMoved = now;
      if (reads != lastReads || !switching) lastReads = reads, readMoved = now;
      if (now - switchMoved > kStuck || now - readMoved > kStuck) {
        std::fprintf(stderr, "stuck: %ld switches, %ld reads of the monitor list\n", switches.load(), reads.load());
        Fail(2, "the two threads hold each other up");
      }
    }
  }).detach();

  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "BqMonitorLockOrder";
  if (!RegisterClassA(&wc)) Fail(3, "no window class");
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "Monitor lock order", WS_POPUP | WS_VISIBLE, 0, 0, 160, 120,
                              nullptr, nullptr, nullptr, nullptr);
  if (!hwnd || !platform::GetSdlWindow(hwnd)) Fail(3, "no window on the display");
  Pump();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) Fail(3, "no Direct3D");
  D3DPRESENT_PARAMETERS windowed = bqtest::PresentParameters(160, 120, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* device = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &windowed, &device) != D3D_OK)
    Fail(3, "no device");
  D3DDISPLAYMODE mode{};
  if (d3d->GetAdapterDisplayMode(0, &mode) != D3D_OK) Fail(3, "no display mode");
  D3DPRESENT_PARAMETERS fullScreen = windowed;
  fullScreen.Windowed = FALSE;
  fullScreen.BackBufferWidth = mode.Width;
  fullScreen.BackBufferHeight = mode.Height;

  // The display changed: each read of the list reads it again.
  std::thread reader([] {
    while (switching) {
      platform::NotifyDisplayConfigChanged();
      if (platform::display::GetMonitors().empty()) Fail(4, "no monitors");
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();
  for (int i = 0; i < kRoundTrips; ++i) {
    D3DPRESENT_PARAMETERS full = fullScreen, back = windowed;
    if (device->Reset(&full) != D3D_OK) Fail(5, "Reset to full screen failed");
    Pump();
    ++switches;
    if (device->Reset(&back) != D3D_OK) Fail(5, "Reset to a window failed");
    Pump();
    ++switches;
  }
  switching = false;
  reader.join();
  device->Release();
  d3d->Release();
  DestroyWindow(hwnd);
  std::fprintf(stderr, "%ld switches, %ld reads of the monitor list\n", switches.load(), reads.load());
  _exit(0);
}

class MonitorListBesideFullScreen : public xvfbtest::WithWindowManager {};

TEST_F(MonitorListBesideFullScreen, ReadingTheListWhileAWindowGoesFullScreenFinishes) {
  // A process of its own (started afresh, with a server of its own): when
  // the threads are stuck, nothing of this process waits on them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SwitchFullScreenWhileTheMonitorsAreRead(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
