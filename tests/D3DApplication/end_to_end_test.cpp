// A bare framework program on the layer's real headless device: start-up,
// the testing-mode loop through a lost device, and its screenshots read back.
#include <gtest/gtest.h>

#include <d3dx9tex.h>
#include <unistd.h>

#include <filesystem>

#include "d3d9/device_hooks.h"
#include "Log.h"
#include "present_parameters.h"
#include "test_app.h"

namespace d3dapptest {
namespace {

// The colour in the middle of a JPEG file, read through a fresh device.
D3DCOLOR CentreOfPicture(const std::string& path, UINT* width, UINT* height) {
  // If the file cannot be read, this returns 0 and leaves width and height as the caller set them,
  // so the size checks fail.
  D3DXIMAGE_INFO info{};
  if (FAILED(D3DXGetImageInfoFromFileA(path.c_str(), &info))) return 0;
  *width = info.Width;
  *height = info.Height;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // A 16 x 16 device suffices: it only serves to create the scratch surface the picture is loaded
  // into.
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(16, 16);
  IDirect3DDevice9* device = nullptr;
  D3DCOLOR centre = 0;
  if (SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
    IDirect3DSurface9* surface = nullptr;
    // A scratch-pool A8R8G8B8 surface can be locked on the CPU, and loading the JPEG into it
    // converts it to that format.
    device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr);
    if (surface && SUCCEEDED(D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, path.c_str(), nullptr,
                                                      D3DX_FILTER_NONE, 0, nullptr))) {
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        // Rows are Pitch bytes apart, which can exceed four bytes per pixel times width; for 1024
        // x 768 this reads row 384, column 512.
        const auto* row = static_cast<const uint8_t*>(locked.pBits) + locked.Pitch * (info.Height / 2);
        centre = reinterpret_cast<const D3DCOLOR*>(row)[info.Width / 2];
        surface->UnlockRect();
      }
    }
    if (surface) surface->Release();
    device->Release();
  }
  d3d->Release();
  return centre;
}

// In A8R8G8B8, shift 16 gives red, 8 green and 0 blue.
int Channel(D3DCOLOR c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

TEST(EndToEndTest, TestingModeRunsThroughALostDeviceAndWritesItsShots) {
  const std::string dir = MakeTempDir("e2e");
  const std::string previous = std::filesystem::current_path().string();
  // Screenshots are written into the current directory, so the test runs inside its temporary
  // directory and returns to the old one at the end.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  int result = -1;
  {
    TestApp app("/s /TESTINGMODE=2,1,1");
    app.m_nCreationWidth = 1024;
    app.m_nCreationHeight = 768;
    // The centre checks expect E0, 80, 20 for red, green and blue, within 8 for JPEG loss.
    app.clearColor = 0xFFE08020;
    app.onFrameMove = [](TestApp& a) {
      // On the tenth frame move the device is made lost; the loop must recover through exactly one
      // reset.
      if (a.frameMoves == 10) bqd3d9::SimulateDeviceLost(a.m_pd3dDevice, 2);
    };
    LogMark mark;
    ASSERT_EQ(app.CreateApp(nullptr), 0);
    EXPECT_TRUE(app.m_bReady);
    EXPECT_TRUE(app.m_bActive);
    EXPECT_NE(app.m_hWnd, nullptr);
    EXPECT_EQ(app.m_fFrameRateLimit, 30.0f);  // the virtual monitor runs at 60 Hz
    EXPECT_GT(app.m_nVideoMemory, 0);
    result = app.RunApp();
    EXPECT_EQ(app.resets, 1);
    EXPECT_GE(app.frameMoves, 45);
    EXPECT_LE(app.frameMoves, 50);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);  // the testing mode cleans up at its end
    const std::string log = mark.Text();
    EXPECT_NE(log.find("Using device: HAL (hw vp): "), std::string::npos);
    EXPECT_NE(log.find("Adapter description: "), std::string::npos);
    EXPECT_NE(log.find("PixelShaderVersion = "), std::string::npos);
    EXPECT_NE(log.find("Monitor 0 found. l: 0 r: 1024 t: 0 b: 768 60 Hz\n"), std::string::npos);
    // The window is destroyed before the application leaves its scope.
    if (app.m_hWnd) DestroyWindow(app.m_hWnd);
  }
  EXPECT_EQ(result, 0);
  for (const char* name : {"Test01.jpg", "Test02.jpg"}) {
    SCOPED_TRACE(name);
    UINT width = 0, height = 0;
    const D3DCOLOR centre = CentreOfPicture(dir + "/" + name, &width, &height);
    EXPECT_EQ(width, 1024u);
    EXPECT_EQ(height, 768u);
    EXPECT_NEAR(Channel(centre, 16), 0xE0, 8);
    EXPECT_NEAR(Channel(centre, 8), 0x80, 8);
    EXPECT_NEAR(Channel(centre, 0), 0x20, 8);
  }
  // Exactly two shots are taken: no third file may exist.
  EXPECT_FALSE(std::filesystem::exists(dir + "/Test03.jpg"));
  ASSERT_EQ(chdir(previous.c_str()), 0);
}

}  // namespace
}  // namespace d3dapptest
