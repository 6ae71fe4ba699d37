/*
 * Helpers for the device test fixture: creating a HAL device with chosen back-buffer and depth
 * formats, reading the render target back as 32-bit colours, sampling pixels, drawing
 * pre-transformed quads and filling textures. SetUp creates a kSize square device, and TearDown
 * expects the device and the interface to drop to zero references, so a test must release every
 * object it creates first. Pixel and Quadrants each copy the whole target through ReadTarget.
 */
#include "d3d9_fixture.h"

#include <cstdlib>
#include <cstring>

#include "present_parameters.h"

namespace d3d9test {

namespace {
// Each test runs in its own process and the suite runs them in parallel: a
// small software-renderer thread pool per process keeps them from starving
// each other (an explicit setting wins).
const int g_rendererThreads = setenv("LP_NUM_THREADS", "2", 0);
}  // namespace

std::string Hex(D3DCOLOR c) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", c);
  return b;
}

int ColorDistance(D3DCOLOR a, D3DCOLOR b, bool withAlpha) {
  int worst = 0;
  // Largest difference of any one 8-bit channel, alpha (the top byte) only with withAlpha:
  // 0x00FF0000 against 0x00F00010 gives red 15, blue 16, so 16.
  for (int shift = 0; shift < (withAlpha ? 32 : 24); shift += 8) {
    const int d = std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff));
    worst = std::max(worst, d);
  }
  return worst;
}

void DeviceTest::SetUp() { ASSERT_TRUE(CreateDevice(kSize, kSize, D3DFMT_X8R8G8B8, D3DFMT_D24S8)); }

void DeviceTest::TearDown() {
  if (device_) {
    EXPECT_EQ(device_->Release(), 0u) << "objects of the device were leaked";
  }
  if (d3d_) {
    EXPECT_EQ(d3d_->Release(), 0u);
  }
  device_ = nullptr;
  d3d_ = nullptr;
}

bool DeviceTest::CreateDevice(UINT width, UINT height, D3DFORMAT format, D3DFORMAT depth) {
  // Can be called again to rebuild the device at another size or format; the interface is kept,
  // and width_ and height_ are set even when creation fails.
  if (device_) device_->Release();
  device_ = nullptr;
  if (!d3d_) d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  EXPECT_NE(d3d_, nullptr);
  if (!d3d_) return false;
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(width, height, depth);
  pp.BackBufferFormat = format;
  const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                        D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_);
  EXPECT_EQ(hr, D3D_OK);
  width_ = width;
  height_ = height;
  return SUCCEEDED(hr) && device_;
}

std::vector<D3DCOLOR> DeviceTest::ReadTarget() {
  std::vector<D3DCOLOR> out;
  IDirect3DSurface9* rt = nullptr;
  if (FAILED(device_->GetRenderTarget(0, &rt))) return out;
  D3DSURFACE_DESC desc;
  rt->GetDesc(&desc);
  IDirect3DSurface9* sys = nullptr;
  // The render target is copied into a system-memory surface of the same size and format, which
  // can then be locked read-only; any failure leaves the result empty.
  if (SUCCEEDED(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                     nullptr)) &&
      SUCCEEDED(device_->GetRenderTargetData(rt, sys))) {
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      out.resize(static_cast<size_t>(desc.Width) * desc.Height);
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&out[y * desc.Width], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, desc.Width * 4);
      sys->UnlockRect();
    }
  }
  if (sys) sys->Release();
  rt->Release();
  return out;
}

D3DCOLOR DeviceTest::Pixel(int x, int y) {
  const auto all = ReadTarget();
  IDirect3DSurface9* rt = nullptr;
  device_->GetRenderTarget(0, &rt);
  D3DSURFACE_DESC desc{};
  rt->GetDesc(&desc);
  rt->Release();
  // A marker colour when the read-back failed; x and y are not bounds-checked.
  if (all.empty()) return 0xDEADBEEF;
  return all[static_cast<size_t>(y) * desc.Width + x];
}

std::vector<D3DCOLOR> DeviceTest::Quadrants() {
  const auto all = ReadTarget();
  if (all.empty()) return {0, 0, 0, 0};
  const UINT w = width_, h = height_;
  auto at = [&](UINT x, UINT y) { return all[y * w + x]; };
  // The centres of the four quarters, top-left, top-right, bottom-left, bottom-right: on a 64 by
  // 64 target (16,16), (48,16), (16,48), (48,48).
  return {at(w / 4, h / 4), at(3 * w / 4, h / 4), at(w / 4, 3 * h / 4), at(3 * w / 4, 3 * h / 4)};
}

void DeviceTest::DrawRhwQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z) {
  // A two-triangle strip over the corners in the order the strip needs, with rhw 1.
  const RhwVertex v[4] = {{x0, y0, z, 1.0f, color}, {x1, y0, z, 1.0f, color}, {x0, y1, z, 1.0f, color},
                          {x1, y1, z, 1.0f, color}};
  device_->SetFVF(kRhwFvf);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwVertex)), D3D_OK);
}

void DeviceTest::DrawRhwTexQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z) {
  const RhwTexVertex v[4] = {{x0, y0, z, 1.0f, color, 0.0f, 0.0f}, {x1, y0, z, 1.0f, color, 1.0f, 0.0f},
                             {x0, y1, z, 1.0f, color, 0.0f, 1.0f}, {x1, y1, z, 1.0f, color, 1.0f, 1.0f}};
  device_->SetFVF(kRhwTexFvf);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
}

IDirect3DTexture9* DeviceTest::SolidTexture(D3DCOLOR color, D3DFORMAT format, UINT size) {
  IDirect3DTexture9* tex = nullptr;
  // One managed level, so it can be locked; the caller owns the returned reference and must
  // release it.
  EXPECT_EQ(device_->CreateTexture(size, size, 1, 0, format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  if (!tex) return nullptr;
  D3DLOCKED_RECT lr;
  EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < size; ++y) {
    auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
    for (UINT x = 0; x < size; ++x) row[x] = color;
  }
  tex->UnlockRect(0);
  return tex;
}

}  // namespace d3d9test
