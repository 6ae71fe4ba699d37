#include "device_fixture.h"

#include "present_parameters.h"

#include <cstring>

namespace d3dxtest {

using d3dx::RgbaImage;

void DeviceTest::SetUp() {
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d_, nullptr);
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(kSize, kSize);
  ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                               &device_),
            D3D_OK);
}

void DeviceTest::TearDown() {
  if (device_) {
    EXPECT_EQ(device_->Release(), 0u) << "objects of the device were leaked";
  }
  if (d3d_) d3d_->Release();
  device_ = nullptr;
  d3d_ = nullptr;
}

RgbaImage DeviceTest::ReadLevel(IDirect3DBaseTexture9* t, UINT level, UINT face) {
  RgbaImage img;
  D3DSURFACE_DESC d{};
  D3DLOCKED_RECT lr{};
  HRESULT hr;
  if (t->GetType() == D3DRTYPE_CUBETEXTURE) {
    auto* c = static_cast<IDirect3DCubeTexture9*>(t);
    c->GetLevelDesc(level, &d);
    hr = c->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &lr, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr)) {
      d3dx::ReadSurface(static_cast<const uint8_t*>(lr.pBits), lr.Pitch, d.Format, d.Width, d.Height, nullptr, &img);
      c->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level);
    }
  } else {
    auto* x = static_cast<IDirect3DTexture9*>(t);
    x->GetLevelDesc(level, &d);
    hr = x->LockRect(level, &lr, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr)) {
      d3dx::ReadSurface(static_cast<const uint8_t*>(lr.pBits), lr.Pitch, d.Format, d.Width, d.Height, nullptr, &img);
      x->UnlockRect(level);
    }
  }
  EXPECT_EQ(hr, D3D_OK) << "lock of level " << level;
  return img;
}

RgbaImage DeviceTest::ReadTarget() {
  RgbaImage img;
  IDirect3DSurface9* rt = nullptr;
  if (FAILED(device_->GetRenderTarget(0, &rt))) return img;
  D3DSURFACE_DESC d{};
  rt->GetDesc(&d);
  IDirect3DSurface9* sys = nullptr;
  if (SUCCEEDED(device_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)) &&
      SUCCEEDED(device_->GetRenderTargetData(rt, sys))) {
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      d3dx::ReadSurface(static_cast<const uint8_t*>(lr.pBits), lr.Pitch, d.Format, d.Width, d.Height, nullptr, &img);
      sys->UnlockRect();
    }
  }
  if (sys) sys->Release();
  rt->Release();
  return img;
}

IDirect3DTexture9* DeviceTest::MakeTexture(const RgbaImage& img, D3DFORMAT fmt, UINT levels) {
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(device_->CreateTexture(img.width, img.height, levels, 0, fmt, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  if (!t) return nullptr;
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  d3dx::WriteSurface(img, fmt, static_cast<uint8_t*>(lr.pBits), lr.Pitch, false);
  t->UnlockRect(0);
  return t;
}

void ExpectPixel(const RgbaImage& img, UINT x, UINT y, const float rgba[4], float tol, const std::string& what) {
  ASSERT_LT(x, img.width) << what;
  ASSERT_LT(y, img.height) << what;
  const float* p = img.At(x, y);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(p[k], rgba[k], tol) << what << ": channel " << "rgba"[k] << " at (" << x << ", " << y << ") got (" << p[0]
                                    << ", " << p[1] << ", " << p[2] << ", " << p[3] << ")";
}

}  // namespace d3dxtest
