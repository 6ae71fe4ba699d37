// The whole frame headless: drawn, presented, read back as the front buffer,
// then again after a simulated device loss and Reset.
#include "d3d9/device_hooks.h"
#include "d3d9_fixture.h"
#include "present_parameters.h"
#include "scene_fixture.h"

namespace d3d9test {
namespace {

std::vector<D3DCOLOR> FrontQuadrants(IDirect3DDevice9* device, UINT w, UINT h) {
  IDirect3DSurface9* front = nullptr;
  std::vector<D3DCOLOR> q;
  if (FAILED(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr))) return q;
  if (SUCCEEDED(device->GetFrontBufferData(0, front))) {
    D3DLOCKED_RECT lr;
    front->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    auto at = [&](UINT x, UINT y) { return reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x]; };
    q = {at(w / 4, h / 4), at(3 * w / 4, h / 4), at(w / 4, 3 * h / 4), at(3 * w / 4, 3 * h / 4)};
    front->UnlockRect();
  }
  front->Release();
  return q;
}

TEST_F(DeviceTest, SceneSurvivesLossAndReset) {
  IDirect3DTexture9* tex = CreateSceneTexture(device_);
  ASSERT_NE(tex, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first frame" : "after Reset");
    ASSERT_TRUE(DrawScene(device_, tex));
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const auto q = FrontQuadrants(device_, kSize, kSize);
    ASSERT_EQ(q.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_COLOR(q[i], kSceneExpected[i], 2) << "quadrant " << i;
    if (round == 0) {
      ASSERT_TRUE(bqd3d9::SimulateDeviceLost(device_));
      EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
      EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
      D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(kSize, kSize, D3DFMT_D24S8);
      ASSERT_EQ(device_->Reset(&pp), D3D_OK);
    }
  }
  tex->Release();
}

}  // namespace
}  // namespace d3d9test
