#include "graphics_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "present_parameters.h"
#include "ResourceManager.h"
#include "Utils/Log.h"

namespace gfxtest {

int ColorDistance(D3DCOLOR a, D3DCOLOR b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff));
    worst = std::max(worst, d);
  }
  return worst;
}

std::string Hex(D3DCOLOR c) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", c);
  return b;
}

D3DPRESENT_PARAMETERS GraphicsTest::PresentParameters() const {
  return bqtest::PresentParameters(kSize, kSize, D3DFMT_D24S8);
}

void GraphicsTest::SetUp() {
  logMark_ = GetProgramLog()->GetText().size();
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d_, nullptr);
  D3DPRESENT_PARAMETERS pp = PresentParameters();
  ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                               &real_),
            D3D_OK);
  device_ = CountingDevice::Wrap(real_);
  DeviceStateManager::SetInstance(new DeviceStateManager());
  SetResourceManager(new CResourceManager());
  DeviceStateManager::GetInstance()->SetDeviceAndDefaults(device_);
}

void GraphicsTest::TearDown() {
  CBufferManager<IDirect3DVertexBuffer9>::ReleaseInstance();
  CBufferManager<IDirect3DIndexBuffer9>::ReleaseInstance();
  DeviceStateManager::ReleaseCubeTexture256();
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetDeviceObjectCount(), 0u) << "device objects left registered";
  DeviceStateManager::SetInstance(nullptr);
  if (device_) {
    EXPECT_EQ(device_->Release(), 0u);
  }
  if (real_) {
    EXPECT_EQ(real_->Release(), 0u) << "objects of the device were leaked";
  }
  if (d3d_) d3d_->Release();
  device_ = nullptr;
  real_ = nullptr;
  d3d_ = nullptr;
}

std::vector<D3DCOLOR> GraphicsTest::ReadTarget() {
  std::vector<D3DCOLOR> out;
  IDirect3DSurface9* rt = nullptr;
  if (FAILED(real_->GetRenderTarget(0, &rt))) return out;
  D3DSURFACE_DESC desc{};
  rt->GetDesc(&desc);
  IDirect3DSurface9* sys = nullptr;
  if (SUCCEEDED(real_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                   nullptr)) &&
      SUCCEEDED(real_->GetRenderTargetData(rt, sys))) {
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      out.resize(static_cast<size_t>(desc.Width) * desc.Height);
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&out[y * desc.Width], static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch, desc.Width * 4);
      sys->UnlockRect();
    }
  }
  if (sys) sys->Release();
  rt->Release();
  return out;
}

std::string GraphicsTest::NewLog() const {
  const std::string text = GetProgramLog()->GetText();
  return text.size() > logMark_ ? text.substr(logMark_) : std::string();
}

}  // namespace gfxtest
