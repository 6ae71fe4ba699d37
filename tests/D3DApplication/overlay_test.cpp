// The desktop output's packers against a table of known colours (both byte
// orders, rows at their own pitches), and the overlay shader "Overlay.psh"
// on the layer's headless device: its YUV against the studio-range formula,
// and the CPU packing of its output against the CPU's own conversion. The
// overlay renderer on DirectDraw's test hardware: set-up by caps and
// formats, frames packed at the locked pitch and flipped to the screen, the
// colour key, lost surfaces restored; and the whole desktop output's frame
// on the device.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <d3dx9.h>
#include <ddraw.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "ManagedTexture.h"
#include "present_parameters.h"
#include "RenderToDesktop.h"
#include "test_app.h"
#include "source_tree.h"

namespace d3dapptest {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// X8R8G8B8 bytes in memory: blue, green, red, unused.
void PutPixel(uint8_t* at, Rgb c) {
  at[0] = c.b;
  at[1] = c.g;
  at[2] = c.r;
  at[3] = 0xEE;
}

TEST(OverlayPackerTest, KnownColoursInBothLayoutsAtTheirPitches) {
  struct Case {
    Rgb colour;
    uint8_t y, u, v;
  };
  const Case cases[] = {{{255, 255, 255}, 233, 129, 129},
                        {{0, 0, 0}, 16, 128, 128},
                        {{255, 0, 0}, 79, 91, 239},
                        {{0, 0, 255}, 41, 239, 111}};
  // Two rows of four pixels: each row one pair of a colour and one pair of
  // the next, the source rows 8 bytes longer than the pixels and the
  // destination rows 4 bytes longer than the words.
  for (size_t first = 0; first < 4; ++first) {
    const Case& a = cases[first];
    const Case& b = cases[(first + 1) % 4];
    const size_t sourcePitch = 4 * 4 + 8, destPitch = 2 * 4 + 4;
    std::vector<uint8_t> source(sourcePitch * 2, 0x5A);
    for (int row = 0; row < 2; ++row) {
      for (int x = 0; x < 4; ++x) PutPixel(&source[row * sourcePitch + x * 4], x < 2 ? a.colour : b.colour);
    }
    for (OverlayLayout layout : {OverlayLayout::Uyvy, OverlayLayout::Yuy2}) {
      std::vector<uint8_t> dest(destPitch * 2, 0xC3);
      PackRgbPairs(source.data(), sourcePitch, dest.data(), destPitch, 4, 2, layout);
      for (int row = 0; row < 2; ++row) {
        for (int pair = 0; pair < 2; ++pair) {
          const Case& c = pair == 0 ? a : b;
          const uint8_t* w = &dest[row * destPitch + pair * 4];
          const uint8_t expected[2][4] = {{c.u, c.y, c.v, c.y}, {c.y, c.u, c.y, c.v}};
          const int order = layout == OverlayLayout::Uyvy ? 0 : 1;
          EXPECT_EQ(std::memcmp(w, expected[order], 4), 0)
              << "colour " << first << " row " << row << " pair " << pair << " layout " << order << ": "
              << int(w[0]) << " " << int(w[1]) << " " << int(w[2]) << " " << int(w[3]);
        }
        EXPECT_EQ(dest[row * destPitch + 8], 0xC3) << "the row's padding is left alone";
      }
    }
  }
  // Two different pixels of a pair: chroma averaged, each Y kept.
  std::vector<uint8_t> pair(8);
  PutPixel(&pair[0], {255, 255, 255});
  PutPixel(&pair[4], {0, 0, 0});
  uint8_t word[4] = {};
  PackRgbPairs(pair.data(), 8, word, 4, 2, 1, OverlayLayout::Uyvy);
  EXPECT_EQ(word[0], (129 + 128) >> 1);
  EXPECT_EQ(word[1], 233);
  EXPECT_EQ(word[2], (129 + 128) >> 1);
  EXPECT_EQ(word[3], 16);
  // Converted pixels (Y red, V green, U blue): only averaged and ordered.
  const uint8_t converted[8] = {100, 200, 50, 0, 110, 210, 60, 0};
  PackConvertedPairs(converted, 8, word, 4, 2, 1, OverlayLayout::Uyvy);
  EXPECT_EQ(word[0], 105);
  EXPECT_EQ(word[1], 50);
  EXPECT_EQ(word[2], 205);
  EXPECT_EQ(word[3], 60);
  PackConvertedPairs(converted, 8, word, 4, 2, 1, OverlayLayout::Yuy2);
  EXPECT_EQ(word[0], 50);
  EXPECT_EQ(word[1], 105);
  EXPECT_EQ(word[2], 60);
  EXPECT_EQ(word[3], 205);
}

// A headless device of w x h pixels in X8R8G8B8, with a depth-stencil buffer
// when asked, made the state cache's device.
void CreateHeadlessDevice(UINT w, UINT h, bool depth, IDirect3DDevice9** device) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(w, h, depth ? D3DFMT_D24S8 : D3DFMT_UNKNOWN);
  const HRESULT created =
      d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, device);
  d3d->Release();
  ASSERT_EQ(created, D3D_OK);
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->NotifyDeviceLost();  // what an earlier device left in the shared buffers
  cache->SetDeviceAndDefaults(*device);
}

// The shader on the headless device, read back and packed on the CPU, gives
// what the CPU's own conversion gives (within the rounding of both).
TEST(OverlayShaderTest, ConvertsToStudioRangeYuvOnTheDevice) {
  const UINT w = 16, h = 4;
  IDirect3DDevice9* device = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateHeadlessDevice(w, h, false, &device));

  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  ASSERT_EQ(D3DXAssembleShaderFromFileA(SourceTreePath("app/renderer/content/Overlay.psh").c_str(), nullptr, nullptr, 0, &code,
                                        &errors),
            D3D_OK)
      << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  code->Release();

  // The source: 16 colours across, the same on every row.
  const Rgb colours[w] = {{255, 255, 255}, {0, 0, 0},       {255, 0, 0},     {0, 0, 255},     {0, 255, 0},
                          {128, 128, 128}, {200, 100, 50},  {10, 220, 180},  {64, 32, 16},    {16, 32, 64},
                          {250, 250, 10},  {90, 0, 160},    {33, 66, 99},    {180, 180, 40},  {1, 2, 3},
                          {254, 128, 1}};
  IDirect3DTexture9* source = nullptr;
  ASSERT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &source, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(source->LockRect(0, &locked, nullptr, 0), D3D_OK);
  std::vector<uint8_t> cpu(w * 4 * h);
  for (UINT y = 0; y < h; ++y) {
    for (UINT x = 0; x < w; ++x) {
      PutPixel(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, colours[x]);
      PutPixel(&cpu[(y * w + x) * 4], colours[x]);
    }
  }
  source->UnlockRect(0);

  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->PushStateLevel();
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  cache->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->BeginScene();
  device->SetPixelShader(shader);
  DXUtil::DrwaRect(device, w, h, source);
  device->EndScene();
  device->SetPixelShader(nullptr);
  cache->PopStateLevel();

  IDirect3DSurface9* readback = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &readback, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTargetData(surface, readback), D3D_OK);
  ASSERT_EQ(readback->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto* gpu = static_cast<const uint8_t*>(locked.pBits);
  for (UINT x = 0; x < w; ++x) {
    const uint8_t* p = gpu + (h / 2) * locked.Pitch + x * 4;
    const double r = colours[x].r / 255.0, g = colours[x].g / 255.0, b = colours[x].b / 255.0;
    const double y = 0.257 * r + 0.504 * g + 0.098 * b + 0.062;
    const double v = 0.439 * r - 0.368 * g - 0.071 * b + 0.5;
    const double u = -0.148 * r - 0.291 * g + 0.439 * b + 0.5;
    EXPECT_NEAR(p[2], y * 255.0, 2.0) << "Y of colour " << x;
    EXPECT_NEAR(p[1], v * 255.0, 2.0) << "V of colour " << x;
    EXPECT_NEAR(p[0], u * 255.0, 2.0) << "U of colour " << x;
  }
  // Packed: the shader's path against the CPU's integer path.
  std::vector<uint8_t> fromShader(w * 2 * h), fromCpu(w * 2 * h);
  PackConvertedPairs(gpu, static_cast<size_t>(locked.Pitch), fromShader.data(), w * 2, w, h, OverlayLayout::Uyvy);
  PackRgbPairs(cpu.data(), w * 4, fromCpu.data(), w * 2, w, h, OverlayLayout::Uyvy);
  for (size_t i = 0; i < fromCpu.size(); ++i) EXPECT_NEAR(fromShader[i], fromCpu[i], 4) << "byte " << i;
  readback->UnlockRect();

  readback->Release();
  surface->Release();
  target->Release();
  source->Release();
  shader->Release();
  cache->NotifyDeviceLost();  // the screen quad's buffers live on this device
  cache->SetDeviceAndDefaults(nullptr);
  device->Release();
}


// DirectDraw with overlay hardware of the test's making, for the life of
// the object.
class TestOverlayHardware {
 public:
  explicit TestOverlayHardware(const platform::ddraw::TestHardware& hardware) {
    platform::ddraw::UseTestHardware(&hardware);
  }
  ~TestOverlayHardware() { platform::ddraw::UseTestHardware(nullptr); }
};

constexpr DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Set-up by the hardware's caps and formats: which lines the log gets and
// which layout the overlay has.
TEST(OverlayRendererTest, SetUpFollowsCapsAndFormats) {
  struct Case {
    const char* name;
    DWORD caps, colorKeyCaps;
    std::vector<DWORD> fourCCs;
    bool ok;
    const char* logLine;
    DWORD fourCC;
  };
  const DWORD all = DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH;
  const Case cases[] = {
      {"both formats", all, DDCKEYCAPS_DESTOVERLAY, {kYuy2, kUyvy}, true, "Overlay initialized correctly.\n", kUyvy},
      {"YUY2 only", all, DDCKEYCAPS_DESTOVERLAY, {kYuy2}, true, "Overlay initialized correctly.\n", kYuy2},
      {"no colour key", all, 0, {kUyvy}, false, "Overlay.DestCKey(false).\n", 0},
      {"no stretching", DDCAPS_OVERLAY, DDCKEYCAPS_DESTOVERLAY, {kUyvy}, false, "Overlay.Stretch(false).\n", 0},
      {"no format", all, DDCKEYCAPS_DESTOVERLAY, {}, false, "no overlay formats support.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ddraw::TestHardware hardware;
    hardware.caps = c.caps;
    hardware.colorKeyCaps = c.colorKeyCaps;
    hardware.fourCCs = c.fourCCs;
    TestOverlayHardware installed(hardware);
    LogMark mark;
    OverlayRenderer renderer;
    const HRESULT hr = InitOverlayRenderer(&renderer, 8, 4);
    EXPECT_EQ(SUCCEEDED(hr), c.ok);
    EXPECT_EQ(renderer.IsInitialized(), c.ok);
    EXPECT_NE(mark.Text().find(c.logLine), std::string::npos) << mark.Text();
    EXPECT_EQ(renderer.m_pOverlay != nullptr, c.ok);
    EXPECT_EQ(renderer.m_pOverlayBack != nullptr, c.ok);
    if (c.ok) {
      EXPECT_EQ(renderer.m_PixelFormat.dwFourCC, c.fourCC);
    }
  }
}

// A frame reaches the screen only with the colour key set; it is packed at
// the overlay's own pitch in its layout and flipped to the front; after a
// display mode change the lost surfaces are restored and the overlay shown
// again with the same key.
TEST(OverlayRendererTest, FramesAreFlippedToTheKeyedOverlayAndSurviveSurfaceLoss) {
  for (DWORD fourCC : {kUyvy, kYuy2}) {
    SCOPED_TRACE(fourCC == kUyvy ? "UYVY" : "YUY2");
    platform::ddraw::TestHardware hardware;
    hardware.fourCCs = {fourCC};
    hardware.pitchPadding = 24;
    TestOverlayHardware installed(hardware);
    constexpr unsigned w = 4, h = 2;
    OverlayRenderer renderer;
    ASSERT_EQ(InitOverlayRenderer(&renderer, w, h), S_OK);
    // Row 0: white, white, red, red; row 1: black, black, blue, blue.
    std::vector<uint8_t> frame(w * h * 4);
    const Rgb colours[] = {{255, 255, 255}, {255, 0, 0}, {0, 0, 0}, {0, 0, 255}};
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) PutPixel(&frame[(y * w + x) * 4], colours[y * 2 + x / 2]);
    }
    // Y, U, V of each pair, as the packers' table has them.
    const uint8_t yuv[4][3] = {{233, 129, 129}, {79, 91, 239}, {16, 128, 128}, {41, 239, 111}};

    ASSERT_EQ(renderer.Present(frame.data()), S_OK);
    EXPECT_TRUE(platform::ddraw::GetShownOverlay().bytes.empty()) << "nothing is shown before the colour key";
    ASSERT_EQ(renderer.SetColorKey(kDesktopColorKey), S_OK);
    auto check = [&](const platform::ddraw::ShownOverlay& shown) {
      ASSERT_EQ(shown.pitch, LONG(w * 2 + 24));
      EXPECT_EQ(shown.colorKey, kDesktopColorKey);
      EXPECT_EQ(shown.fourCC, fourCC);
      for (unsigned y = 0; y < h; ++y) {
        for (unsigned pair = 0; pair < w / 2; ++pair) {
          const uint8_t* word = &shown.bytes[y * shown.pitch + pair * 4];
          const uint8_t* want = yuv[y * 2 + pair];
          const uint8_t expected[2][4] = {{want[1], want[0], want[2], want[0]}, {want[0], want[1], want[0], want[2]}};
          const uint8_t* e = expected[fourCC == kUyvy ? 0 : 1];
          EXPECT_EQ(std::vector<uint8_t>(word, word + 4), std::vector<uint8_t>(e, e + 4)) << "row " << y << " pair " << pair;
        }
      }
    };
    auto shown = platform::ddraw::GetShownOverlay();
    EXPECT_EQ(shown.flips, 1);
    check(shown);

    // Lost: the overlay is off the screen until the next frame restores
    // the surfaces and shows it again with its key.
    platform::ddraw::LoseSurfaces();
    EXPECT_TRUE(platform::ddraw::GetShownOverlay().bytes.empty());
    ASSERT_EQ(renderer.Present(frame.data()), S_OK);
    shown = platform::ddraw::GetShownOverlay();
    EXPECT_EQ(shown.flips, 2);
    check(shown);

    renderer.Release();
    EXPECT_TRUE(platform::ddraw::GetShownOverlay().bytes.empty()) << "released with its renderer";
  }
}

// References a holder has on an object, besides the caller's.
ULONG Refs(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// The wallpaper's desktop output on the headless device over the test
// overlay hardware: a frame drawn into its target goes through the overlay
// shader, is read back and shown, keyed from the second frame on; the
// frame's own target and the depth surface are set again after each frame,
// and no surface keeps a reference that a frame took.
TEST(RenderToDesktopTest, FramesReachTheOverlayAndLeaveNoReferencesBehind) {
  constexpr UINT w = 8, h = 4;
  platform::ddraw::TestHardware hardware;
  hardware.fourCCs = {kUyvy};
  TestOverlayHardware installed(hardware);
  TestApp app;  // owns the device
  ASSERT_NO_FATAL_FAILURE(CreateHeadlessDevice(w, h, true, &app.m_pd3dDevice));
  IDirect3DDevice9* device = app.m_pd3dDevice;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  app.m_BackBufferDesc.Width = w;
  app.m_BackBufferDesc.Height = h;
  g_bColorKeyLatch = true;  // as at the start of the process

  RenderToDesktop output(&app);
  ASSERT_EQ(output.Init(), S_OK);
  ASSERT_TRUE(output.IsInitialized());
  if (!output.m_pOverlayShader) {  // not beside the test program: the renderer's own
    ID3DXBuffer* code = nullptr;
    ASSERT_EQ(D3DXAssembleShaderFromFileA(SourceTreePath("app/renderer/content/Overlay.psh").c_str(), nullptr, nullptr, 0,
                                          &code, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &output.m_pOverlayShader),
              D3D_OK);
    code->Release();
    output.m_pRenderer->SetShaderConverted(true);
  }

  IDirect3DSurface9 *frame = nullptr, *converted = nullptr, *readback = nullptr, *depth = nullptr;
  ASSERT_EQ(output.GetRenderTargetTexture()->GetSurfaceLevel(0, &frame), D3D_OK);
  ASSERT_EQ(output.m_pConvertTarget->GetTexture()->GetSurfaceLevel(0, &converted), D3D_OK);
  ASSERT_EQ(output.m_pReadback->GetSurfaceLevel(0, &readback), D3D_OK);
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
  IDirect3DSurface9* const surfaces[] = {frame, converted, readback, depth};
  std::vector<ULONG> before;
  for (IDirect3DSurface9* surface : surfaces) before.push_back(Refs(surface));

  ASSERT_EQ(device->SetRenderTarget(0, frame), D3D_OK);
  const Rgb red = {255, 0, 0};
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(red.r, red.g, red.b), 1.0f, 0), D3D_OK);
    ASSERT_EQ(output.Present(), S_OK);
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* currentDepth = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
    ASSERT_EQ(device->GetDepthStencilSurface(&currentDepth), D3D_OK);
    EXPECT_EQ(target, frame);
    EXPECT_EQ(currentDepth, depth);
    target->Release();
    currentDepth->Release();
  }
  const platform::ddraw::ShownOverlay shown = platform::ddraw::GetShownOverlay();
  EXPECT_EQ(shown.colorKey, kDesktopColorKey);
  EXPECT_EQ(shown.flips, 2);
  ASSERT_GE(shown.bytes.size(), size_t(4));
  // Red as U, Y, V, Y, within the rounding of the shader and the CPU table.
  const uint8_t expected[4] = {91, 79, 239, 79};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(shown.bytes[i], expected[i], 4) << "byte " << i;
  for (size_t i = 0; i < std::size(surfaces); ++i) EXPECT_EQ(Refs(surfaces[i]), before[i]) << "surface " << i;
  for (IDirect3DSurface9* surface : surfaces) surface->Release();
  cache->NotifyDeviceLost();
}

}  // namespace
}  // namespace d3dapptest
