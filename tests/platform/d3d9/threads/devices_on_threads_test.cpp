// Devices made on two threads at the same time, each on a window of its own
// (Xvfb started by the test program; skipped when it is not installed): both
// show their frames, and nothing the two threads do at once shares memory
// without a lock (the program runs under ThreadSanitizer with the threads
// label).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <d3d9.h>
#include <windows.h>

#include "platform/window_host.h"
#include "present_parameters.h"
#include "xvfb_environment.h"

namespace {

using xvfbtest::g_display;

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

Window XWindowOf(HWND hwnd) {
  SDL_Window* sdl = platform::GetSdlWindow(hwnd);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

// A step both threads reach before either goes on.
class Meeting {
 public:
  explicit Meeting(int parties) : m_left(parties) {}
  void Arrive() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (--m_left == 0) m_met.notify_all();
    m_met.wait(lock, [this] { return m_left == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_met;
  int m_left;
};

// Each thread makes its device on its window at the same moment, presents a
// frame of its own colour (the first frame of a device on a window sets up
// the window's shared-memory picture and its presenting thread) and keeps
// the device until the main thread has seen both windows.
TEST(DevicesOnThreads, TwoDevicesMadeAtOnceShowTheirFrames) {
  if (!g_display) GTEST_SKIP() << xvfbtest::g_skip;
  ASSERT_TRUE(platform::VideoAvailable());
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "BqD3d9Threads";
  ASSERT_NE(RegisterClassA(&wc), 0);
  constexpr int kDevices = 2;
  const D3DCOLOR colours[kDevices] = {0xFFC03010, 0xFF1030C0};
  HWND windows[kDevices] = {};
  for (int i = 0; i < kDevices; ++i) {
    windows[i] = CreateWindowExA(0, "BqD3d9Threads", "Direct3D threads test", WS_POPUP | WS_VISIBLE, 20 + 200 * i, 20,
                                 96, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(windows[i], nullptr);
    ASSERT_NE(XWindowOf(windows[i]), 0u);
  }
  Pump();

  Meeting start(kDevices);
  std::mutex mutex;
  std::condition_variable changed;
  int presented = 0;
  bool seen = false;
  HRESULT results[kDevices] = {E_FAIL, E_FAIL};
  std::thread threads[kDevices];
  for (int i = 0; i < kDevices; ++i) {
    threads[i] = std::thread([&, i] {
      // Each thread has a Direct3D object of its own, as two programs'
      // libraries would.
      IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
      D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_UNKNOWN, windows[i]);
      IDirect3DDevice9* device = nullptr;
      start.Arrive();
      HRESULT hr = d3d ? d3d->CreateDevice(0, D3DDEVTYPE_HAL, windows[i], D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)
                       : E_FAIL;
      if (SUCCEEDED(hr)) hr = device->Clear(0, nullptr, D3DCLEAR_TARGET, colours[i], 1.0f, 0);
      if (SUCCEEDED(hr)) hr = device->Present(nullptr, nullptr, nullptr, nullptr);
      std::unique_lock<std::mutex> lock(mutex);
      results[i] = hr;
      ++presented;
      changed.notify_all();
      changed.wait(lock, [&] { return seen; });
      lock.unlock();
      if (device) device->Release();
      if (d3d) d3d->Release();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return presented == kDevices; });
  }
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], D3D_OK);
    const unsigned long want = colours[i] & 0xFFFFFF;
    unsigned long got = 0;
    EXPECT_TRUE(xvfbtest::Within(xvfbtest::kLoadLimit, [&] {
      Pump();
      got = xvfbtest::Pixel(XWindowOf(windows[i]), 48, 32);
      return got == want;
    })) << "the window shows " << std::hex << got << ", not " << want;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    seen = true;
    changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  for (HWND w : windows) DestroyWindow(w);
  Pump();
}

}  // namespace
