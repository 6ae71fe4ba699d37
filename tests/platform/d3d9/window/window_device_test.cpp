// The device on an SDL window of the window layer, on a private X server
// (Xvfb started by the test program; skipped when it is not installed): the
// same frame as headless, seen in the window and in the front buffer, in a
// window and full screen, and again after a simulated loss and Reset; a
// device whose window went first ends cleanly; Present hands a frame over
// before it is drawn and the window shows it soon after, as the program
// looks for messages, sleeps, waits or loads, and the last one when the
// device ends; a second
// device on the window is not overdrawn by the first one's last frame; the
// driver is opened once; a minute of frames with render-target passes right after each
// Present, with freed memory filled, ends well.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <thread>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>

#include "../scene_fixture.h"
#include "d3d9/device_hooks.h"
#include "platform/window_host.h"
#include "present_parameters.h"
#include "waiting.h"
#include "windows.h"
#include "xvfb_environment.h"

namespace d3d9test {
namespace {

int ColorDistance(D3DCOLOR a, D3DCOLOR b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  return worst;
}

// One 640 x 480 screen.
const bool kScreen = [] {
  xvfbtest::ServerScreenArguments() = {"-screen", "0", "640x480x24"};
  return true;
}();

// What the X server shows in the window, top-down.
bool ReadWindow(SDL_Window* window, std::vector<D3DCOLOR>& px, int& w, int& h) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes)) return false;
  w = attributes.width;
  h = attributes.height;
  XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return false;
  px.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = XGetPixel(image, x, y) & 0xFFFFFF;
  XDestroyImage(image);
  return true;
}

// Reads the window until check(px, w, h) holds, within the load limit,
// looking for messages in between as a program's loop does (pump: false, the
// window is read only): a frame reaches the window soon after Present
// returns. px, w and h keep the last picture read (for the test's messages).
template <typename Check>
bool WindowShows(SDL_Window* window, std::vector<D3DCOLOR>& px, int& w, int& h, Check check, bool pump = true) {
  return bqtest::Within(bqtest::kLoadLimit, [&] {
    if (pump) bqtest::PumpMessages();
    return ReadWindow(window, px, w, h) && check(px, w, h);
  });
}

// A visible popup window of the test class at the top-left corner, its
// first messages handled; nullptr when it cannot be made.
HWND ShownWindow(const char* title, int w, int h) {
  HWND hwnd = CreateWindowExA(0, "BqD3d9WindowTest", title, WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                              nullptr, nullptr);
  bqtest::PumpMessages();
  return hwnd;
}

// States for layers of transformed quads in their vertices' colour, each
// blended over the one before by its alpha.
void DrawBlendedDiffuseQuads(IDirect3DDevice9* device) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcA(hwnd, msg, wp, lp); }

// One window class for the program's tests, on the test program's server.
class WindowDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kScreen);
    if (!xvfbtest::g_display) GTEST_SKIP() << xvfbtest::g_skip;
    if (!platform::VideoAvailable()) GTEST_SKIP() << "SDL cannot open the X server";
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = WindowProc;
      wc.lpszClassName = "BqD3d9WindowTest";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
  }
};

// A program that destroys the device's window first: a texture that still
// holds the device ends it afterwards, when the window's GL context is no
// longer current (the first GL deletions of the process happen there).
TEST_F(WindowDevice, ADeviceWhoseWindowWentFirstEndsCleanly) {
  HWND hwnd = CreateWindowExA(0, "BqD3d9WindowTest", "Direct3D window test", WS_POPUP | WS_VISIBLE, 0, 0, 128, 128,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_D24S8, hwnd);
  pp.BackBufferFormat = D3DFMT_UNKNOWN;  // the display's, sized from the client area
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  IDirect3DTexture9* tex = CreateSceneTexture(device);
  ASSERT_NE(tex, nullptr);
  ASSERT_TRUE(DrawScene(device, tex));
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  DestroyWindow(hwnd);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(device->Release(), 1u);  // the texture keeps it
  EXPECT_EQ(tex->Release(), 0u);     // and ends it here
  EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(WindowDevice, SceneInAWindowAndFullScreenThroughLossAndReset) {
  HWND hwnd = CreateWindowExA(0, "BqD3d9WindowTest", "Direct3D window test", WS_POPUP | WS_VISIBLE, 0, 0, 128, 128,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(platform::GetSdlWindow(hwnd), nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_D24S8, hwnd);
  pp.BackBufferFormat = D3DFMT_UNKNOWN;  // the display's, sized from the client area
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  EXPECT_EQ(pp.BackBufferWidth, 128u);
  IDirect3DTexture9* tex = CreateSceneTexture(device);
  ASSERT_NE(tex, nullptr);

  SDL_Window* window = platform::GetSdlWindow(hwnd);
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    // Two frames: a window that just changed size shows the second.
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_TRUE(DrawScene(device, tex));
      ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    std::vector<D3DCOLOR> px;
    int w = 0, h = 0;
    auto quadrants = [](const std::vector<D3DCOLOR>& px, int w, int h, int i) {
      const int xs[4] = {w / 4, 3 * w / 4, w / 4, 3 * w / 4}, ys[4] = {h / 4, h / 4, 3 * h / 4, 3 * h / 4};
      return px[static_cast<size_t>(ys[i]) * w + xs[i]];
    };
    WindowShows(window, px, w, h, [&](const std::vector<D3DCOLOR>& px, int w, int h) {
      for (int i = 0; i < 4; ++i)
        if (w <= 0 || ColorDistance(quadrants(px, w, h, i), kSceneExpected[i]) > 2) return false;
      return true;
    });
    ASSERT_GT(w, 0);
    for (int i = 0; i < 4; ++i) {
      const D3DCOLOR got = quadrants(px, w, h, i);
      EXPECT_LE(ColorDistance(got, kSceneExpected[i]), 2) << "quadrant " << i << " got " << std::hex << got;
    }
    // The front buffer holds the same frame.
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(pp.BackBufferWidth, pp.BackBufferHeight, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_SYSTEMMEM, &front, nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    D3DLOCKED_RECT lr;
    front->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    const D3DCOLOR first = *reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) +
                                                        (pp.BackBufferHeight / 4) * lr.Pitch +
                                                        (pp.BackBufferWidth / 4) * 4);
    EXPECT_LE(ColorDistance(first, kSceneExpected[0]), 2);
    front->UnlockRect();
    front->Release();
  };
  check("windowed");

  // Loss, then a Reset to full screen at the display's size.
  ASSERT_TRUE(bqd3d9::SimulateDeviceLost(device));
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  pp.Windowed = FALSE;
  pp.BackBufferWidth = mode.Width;
  pp.BackBufferHeight = mode.Height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  check("full screen after Reset");

  tex->Release();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}

// Frames that differ from one Present to the next each reach the window
// whole, at its size and in the window's own byte order, whichever way the
// layer puts them there (a software rasteriser's through the X server's
// shared memory, from the layer's presenting thread): the window shows each
// soon after Present returns, as the program looks for messages; the frame
// presented last before the device ends is in the window once it has ended,
// with no message looked for.
TEST_F(WindowDevice, EachPresentShowsItsOwnFrame) {
  HWND hwnd = CreateWindowExA(0, "BqD3d9WindowTest", "Direct3D frames test", WS_POPUP | WS_VISIBLE, 0, 0, 96, 64,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_UNKNOWN, hwnd);  // sized from the client area
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  // Top half and bottom half in different colours, so that a picture upside
  // down or with its channels swapped shows.
  const D3DCOLOR colours[][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFF00}, {0x102030, 0xC08040}};
  SDL_Window* window = platform::GetSdlWindow(hwnd);
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    const D3DCOLOR* c = colours[frame % 3];
    const D3DRECT top{0, 0, 96, 32}, bottom{0, 32, 96, 64};
    ASSERT_EQ(device->Clear(1, &top, D3DCLEAR_TARGET, c[0], 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Clear(1, &bottom, D3DCLEAR_TARGET, c[1], 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const std::tuple<int, int, int> points[] = {{0, 0, 0}, {95, 31, 0}, {48, 16, 0}, {0, 32, 1}, {95, 63, 1}, {48, 50, 1}};
    std::vector<D3DCOLOR> px;
    int w = 0, h = 0;
    WindowShows(window, px, w, h, [&](const std::vector<D3DCOLOR>& px, int w, int h) {
      if (w != 96 || h != 64) return false;
      for (const auto& [x, y, half] : points)
        if (px[static_cast<size_t>(y) * w + x] != c[half]) return false;
      return true;
    });
    ASSERT_EQ(w, 96);
    ASSERT_EQ(h, 64);
    for (const auto& [x, y, half] : points)
      EXPECT_EQ(px[static_cast<size_t>(y) * w + x], c[half]) << x << "," << y << " got " << std::hex << px[y * w + x];
  }
  // The last frame, and the device ends at once.
  const D3DCOLOR last = 0x4080C0;
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, last, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(device->Release(), 0u);
  std::vector<D3DCOLOR> px;
  int w = 0, h = 0;
  const bool shown = WindowShows(
      window, px, w, h,
      [&](const std::vector<D3DCOLOR>& px, int w, int h) { return w == 96 && h == 64 && px[32 * 96 + 48] == last; },
      false);
  EXPECT_TRUE(shown) << "the window shows " << std::hex << (px.size() > 32 * 96 + 48 ? px[32 * 96 + 48] : 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}

// A frame that keeps the rasteriser busy (many blended layers over the
// window): Present hands it over and returns before it is drawn, as a
// driver's Present does (an event issued just before Present has not yet
// come, seen on at least one of the frames), and the window still shows
// every frame, whole, soon after as the program looks for messages; the front buffer
// read at once holds the frame. Each frame's layers converge on its own
// colour.
TEST_F(WindowDevice, PresentReturnsBeforeTheFrameIsDrawnAndTheWindowShowsEveryFrame) {
  constexpr int kW = 320, kH = 240, kLayers = 400, kFrames = 6;
  HWND hwnd = ShownWindow("Direct3D queued frames test", kW, kH);
  ASSERT_NE(hwnd, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  SDL_Window* window = platform::GetSdlWindow(hwnd);

  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  const D3DCOLOR colours[2] = {0x3060C0, 0xC06030};
  IDirect3DVertexBuffer9* quads = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(Vertex), D3DUSAGE_WRITEONLY, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
                                       D3DPOOL_MANAGED, &quads, nullptr),
            D3D_OK);
  Vertex* v = nullptr;
  ASSERT_EQ(quads->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
  for (int q = 0; q < 2; ++q) {
    const D3DCOLOR c = 0x80000000u | colours[q];
    v[q * 4 + 0] = {-0.5f, -0.5f, 0.5f, 1.0f, c};
    v[q * 4 + 1] = {kW - 0.5f, -0.5f, 0.5f, 1.0f, c};
    v[q * 4 + 2] = {-0.5f, kH - 0.5f, 0.5f, 1.0f, c};
    v[q * 4 + 3] = {kW - 0.5f, kH - 0.5f, 0.5f, 1.0f, c};
  }
  quads->Unlock();
  DrawBlendedDiffuseQuads(device);
  device->SetStreamSource(0, quads, 0, sizeof(Vertex));
  IDirect3DQuery9* drawn = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &drawn), D3D_OK);

  int returnedFirst = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    const int q = frame % 2;
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    for (int layer = 0; layer < kLayers; ++layer)
      ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(q * 4), 2), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(drawn->Issue(D3DISSUE_END), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    if (drawn->GetData(nullptr, 0, 0) == S_FALSE) ++returnedFirst;
    if (frame == kFrames - 1) {
      IDirect3DSurface9* front = nullptr;
      ASSERT_EQ(device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
                D3D_OK);
      ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      const D3DCOLOR centre =
          *reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(lr.pBits) + (kH / 2) * lr.Pitch + kW / 2 * 4);
      EXPECT_LE(ColorDistance(centre, colours[q]), 2) << "the front buffer holds " << std::hex << centre;
      front->UnlockRect();
      front->Release();
    }
    const std::tuple<int, int> points[] = {{0, 0}, {kW - 1, 0}, {kW / 2, kH / 2}, {0, kH - 1}, {kW - 1, kH - 1}};
    std::vector<D3DCOLOR> px;
    int w = 0, h = 0;
    const bool shown = WindowShows(window, px, w, h, [&](const std::vector<D3DCOLOR>& px, int w, int h) {
      if (w != kW || h != kH) return false;
      for (const auto& [x, y] : points)
        if (ColorDistance(px[static_cast<size_t>(y) * w + x], colours[q]) > 2) return false;
      return true;
    });
    EXPECT_TRUE(shown) << "the window shows " << std::hex << (px.empty() ? 0u : px[px.size() / 2] & 0xFFFFFFu)
                       << ", not " << colours[q];
  }
  EXPECT_GT(returnedFirst, 0) << "every Present returned only once its frame was drawn";
  drawn->Release();
  quads->Release();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}

// A frame still being drawn when Present returns reaches the window while
// the program goes on with a second of other work and does not look for
// messages: asleep, waiting for an object, or loading (texture uploads).
// Another connection to the server watches the window meanwhile; the frame
// is there before the work ends, soon after the rasteriser has finished it.
TEST_F(WindowDevice, AFrameReachesTheWindowWhileTheProgramWaitsOrLoads) {
  constexpr int kW = 320, kH = 240;
  HWND hwnd = ShownWindow("Direct3D waiting program test", kW, kH);
  ASSERT_NE(hwnd, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(platform::GetSdlWindow(hwnd), &info) && info.subsystem == SDL_SYSWM_X11);
  const ::Window xwindow = info.info.x11.window;

  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  DrawBlendedDiffuseQuads(device);
  IDirect3DQuery9* drawn = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &drawn), D3D_OK);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(never, nullptr);

  // Each kind of work for a second, with no look for messages.
  const auto busy = [&](const std::function<void()>& step) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) step();
  };
  const struct {
    const char* name;
    std::function<void()> work;
  } cases[] = {
      {"asleep", [] { Sleep(1000); }},
      {"waiting for an object", [&] { WaitForSingleObject(never, 1000); }},
      {"loading",
       [&] {
         busy([&] {
           IDirect3DTexture9* texture = nullptr;
           if (FAILED(device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
             return;
           D3DLOCKED_RECT lr;
           if (SUCCEEDED(texture->LockRect(0, &lr, nullptr, 0))) {
             for (int y = 0; y < 256; ++y) std::memset(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, y, 256 * 4);
             texture->UnlockRect(0);
           }
           texture->Release();
         });
       }},
  };
  const D3DCOLOR colours[] = {0x2080E0, 0xE08020, 0x20E080};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const D3DCOLOR colour = colours[index++];
    // Layers enough that the frame is still being drawn when Present
    // returns (twice as many each time it was not).
    bool stillDrawing = false;
    for (int layers = 1000; !stillDrawing && layers <= 64000; layers *= 2) {
      const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1.0f, 0x80000000u | colour},
                              {kW - 0.5f, -0.5f, 0.5f, 1.0f, 0x80000000u | colour},
                              {-0.5f, kH - 0.5f, 0.5f, 1.0f, 0x80000000u | colour},
                              {kW - 0.5f, kH - 0.5f, 0.5f, 1.0f, 0x80000000u | colour}};
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      for (int layer = 0; layer < layers; ++layer)
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
      ASSERT_EQ(device->EndScene(), D3D_OK);
      ASSERT_EQ(drawn->Issue(D3DISSUE_END), D3D_OK);
      // The program has looked for messages before (as every program's
      // loop does), so Present does not wait for the frame.
      bqtest::PumpMessages();
      ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      stillDrawing = drawn->GetData(nullptr, 0, 0) == S_FALSE;
    }
    ASSERT_TRUE(stillDrawing) << "every frame was drawn before Present returned";

    // The watcher: the window's centre, read until it shows the colour.
    std::atomic<bool> seen{false}, stop{false};
    std::thread watcher([&] {
      Display* x = XOpenDisplay(nullptr);
      if (!x) return;
      while (!stop && !seen) {
        if (XImage* image = XGetImage(x, xwindow, kW / 2, kH / 2, 1, 1, AllPlanes, ZPixmap)) {
          if (ColorDistance(XGetPixel(image, 0, 0) & 0xFFFFFF, colour) <= 2) seen = true;
          XDestroyImage(image);
        }
      }
      XCloseDisplay(x);
    });
    c.work();
    const bool seenDuringWork = seen;
    stop = true;
    watcher.join();
    EXPECT_TRUE(seenDuringWork) << "the frame reached the window only after the work";
    // The next case starts with its frame not yet in the window.
    bqtest::PumpMessages();
  }
  CloseHandle(never);
  drawn->Release();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}

// A second device made on the window while the first one's last frame is
// not yet in it: that frame never lands over the second device's frames (it
// goes into the window before the second device draws).
TEST_F(WindowDevice, ASecondDeviceIsNotOverdrawnByTheFirstOnesLastFrame) {
  constexpr int kW = 160, kH = 120;
  HWND hwnd = ShownWindow("Direct3D second device test", kW, kH);
  ASSERT_NE(hwnd, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* first = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &first), D3D_OK);
  ASSERT_EQ(first->Clear(0, nullptr, D3DCLEAR_TARGET, 0xC03020, 1.0f, 0), D3D_OK);
  ASSERT_EQ(first->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  pp = bqtest::PresentParameters(0, 0, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* second = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &second), D3D_OK);
  const D3DCOLOR colour = 0x20A0E0;
  ASSERT_EQ(second->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
  ASSERT_EQ(second->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  SDL_Window* window = platform::GetSdlWindow(hwnd);
  std::vector<D3DCOLOR> px;
  int w = 0, h = 0;
  auto shows = [&](const std::vector<D3DCOLOR>& px, int w, int h) {
    return w == kW && h == kH && px[static_cast<size_t>(kH / 2) * kW + kW / 2] == colour;
  };
  ASSERT_TRUE(WindowShows(window, px, w, h, shows));
  // Messages looked for again, and the first device gone: still the second
  // device's frame.
  bqtest::PumpMessages();
  EXPECT_EQ(first->Release(), 0u);
  ASSERT_TRUE(ReadWindow(window, px, w, h));
  EXPECT_TRUE(shows(px, w, h)) << "the window shows " << std::hex << px[static_cast<size_t>(kH / 2) * kW + kW / 2];
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}

// The software rasteriser's threads of the process: one rasteriser (the
// window system's, which the window device draws through) after the layer
// has looked at the driver (the adapter's identity, its video memory) with
// a short-lived context of its own, and a window device has shown a frame.
TEST_F(WindowDevice, TheDriverIsOpenedOnceForAWindowDevice) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  if (!std::strstr(id.Description, "llvmpipe")) {
    d3d->Release();
    GTEST_SKIP() << "the driver is not the software rasteriser: " << id.Description;
  }
  HWND hwnd = CreateWindowExA(0, "BqD3d9WindowTest", "Direct3D driver test", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  bqtest::PumpMessages();
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(0, 0, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  EXPECT_GT(device->GetAvailableTextureMem(), 0u);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2040C0, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<D3DCOLOR> px;
  int w = 0, h = 0;
  EXPECT_TRUE(WindowShows(platform::GetSdlWindow(hwnd), px, w, h, [](const std::vector<D3DCOLOR>& px, int w, int h) {
    return w == 64 && h == 48 && px[static_cast<size_t>(h / 2) * w + w / 2] == 0x2040C0;
  }));
  // The rasteriser's threads are named llvmpipe-<n>, n from 0.
  std::vector<std::string> names;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind("llvmpipe-", 0) == 0) names.push_back(name);
    }
    closedir(tasks);
  }
  const char* chosen = std::getenv("LP_NUM_THREADS");
  ASSERT_NE(chosen, nullptr) << "the layer sets the rasteriser's thread count";
  EXPECT_EQ(names.size(), static_cast<size_t>(std::atoi(chosen))) << "rasteriser threads: " << ::testing::PrintToString(names);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}

// A minute of frames as the renderer draws them, with freed memory filled
// (a use of it after it was freed reads garbage instead of the old values):
// a frame of blended textured quads, Present, and right after it a texture
// mixer's passes (a render-target switch with four textured quads, sixteen
// times) while the frame just handed over is still being shown. The program
// lives through it, and the window shows the last frame.
TEST_F(WindowDevice, AMinuteOfFramesWithRenderTargetPassesAfterPresent) {
  constexpr int kW = 160, kH = 120, kLayers = 20, kTargets = 16, kTargetSize = 64;
  constexpr auto kRun = std::chrono::seconds(60);
  struct Perturb {
    Perturb() { mallopt(M_PERTURB, 165); }
    ~Perturb() { mallopt(M_PERTURB, 0); }
  } perturb;
  HWND hwnd = CreateWindowExA(0, "BqD3d9WindowTest", "Direct3D soak test", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  bqtest::PumpMessages();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(kW, kH, D3DFMT_UNKNOWN, hwnd);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  SDL_Window* window = platform::GetSdlWindow(hwnd);

  // The mixer's source (white) and its targets, which the next frame's
  // quads are textured with.
  IDirect3DTexture9* source = nullptr;
  ASSERT_EQ(device->CreateTexture(kTargetSize, kTargetSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < kTargetSize; ++y)
    std::fill_n(reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch), kTargetSize,
                0xFFFFFFFFu);
  source->UnlockRect(0);
  IDirect3DTexture9* targets[kTargets] = {};
  IDirect3DSurface9* targetSurfaces[kTargets] = {};
  for (int i = 0; i < kTargets; ++i) {
    ASSERT_EQ(device->CreateTexture(kTargetSize, kTargetSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                    D3DPOOL_DEFAULT, &targets[i], nullptr),
              D3D_OK);
    ASSERT_EQ(targets[i]->GetSurfaceLevel(0, &targetSurfaces[i]), D3D_OK);
    ASSERT_EQ(device->ColorFill(targetSurfaces[i], nullptr, 0xFFFFFFFF), D3D_OK);
  }
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);

  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
  };
  constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  auto quad = [](float w, float h, D3DCOLOR c, float shift, Vertex* v) {
    v[0] = {-0.5f, -0.5f, 0.5f, 1.0f, c, shift, 0.0f};
    v[1] = {w - 0.5f, -0.5f, 0.5f, 1.0f, c, shift + 1.0f, 0.0f};
    v[2] = {-0.5f, h - 0.5f, 0.5f, 1.0f, c, shift, 1.0f};
    v[3] = {w - 0.5f, h - 0.5f, 0.5f, 1.0f, c, shift + 1.0f, 1.0f};
  };
  const D3DCOLOR colours[2] = {0x3060C0, 0xC06030};
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetFVF(kFvf);

  int frames = 0;
  const auto end = std::chrono::steady_clock::now() + kRun;
  for (; std::chrono::steady_clock::now() < end; ++frames) {
    const D3DCOLOR colour = colours[frames % 2];
    ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    for (int layer = 0; layer < kLayers; ++layer) {
      Vertex v[4];
      quad(kW, kH, 0x80000000u | colour, 0.0f, v);
      device->SetTexture(0, targets[layer % kTargets]);
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The mixer's passes, each into its own target.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTexture(0, source);
    for (int t = 0; t < kTargets; ++t) {
      ASSERT_EQ(device->SetRenderTarget(0, targetSurfaces[t]), D3D_OK);
      for (int q = 0; q < 4; ++q) {
        Vertex v[4];
        quad(kTargetSize, kTargetSize, 0xFFFFFFFFu, 0.25f * q + 0.01f * (frames % 50), v);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
      }
    }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    bqtest::PumpMessages();
  }
  RecordProperty("frames", frames);
  const D3DCOLOR last = colours[(frames - 1) % 2];
  std::vector<D3DCOLOR> px;
  int w = 0, h = 0;
  const bool shown = WindowShows(window, px, w, h, [&](const std::vector<D3DCOLOR>& px, int w, int h) {
    return w == kW && h == kH && ColorDistance(px[static_cast<size_t>(h / 2) * w + w / 2], last) <= 2;
  });
  EXPECT_TRUE(shown) << "after " << frames << " frames the window shows " << std::hex
                     << (px.empty() ? 0u : px[px.size() / 2] & 0xFFFFFFu) << ", not " << last;
  backBuffer->Release();
  for (int i = 0; i < kTargets; ++i) {
    targetSurfaces[i]->Release();
    targets[i]->Release();
  }
  source->Release();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace d3d9test
