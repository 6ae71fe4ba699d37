#include "scene_test_util.h"

#include <cmath>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DeviceStateManager.h"
#include "Object.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace scenetest {

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m, int count) {
  out->clear_values();
  for (int i = 0; i < count; ++i) out->add_values((&m._11)[i]);
}

ScenePack::ObjectProperties Props(const std::string& name, std::initializer_list<std::pair<int, D3DXMATRIX>> frames,
                                  int animTimeEnd) {
  ScenePack::ObjectProperties p;
  p.set_name(name);
  if (animTimeEnd) p.set_animtimeend(animTimeEnd);
  for (const auto& [time, matrix] : frames) {
    ScenePack::MatrixFrame* f = p.add_matrixframe();
    f->set_time(time);
    SetMatrix(f->mutable_matrix(), matrix);
  }
  return p;
}

::testing::AssertionResult MatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance) {
  for (int i = 0; i < 16; ++i) {
    const float x = (&a._11)[i], y = (&b._11)[i];
    if (!(std::fabs(x - y) <= tolerance))
      return ::testing::AssertionFailure() << "element " << i / 4 + 1 << i % 4 + 1 << ": " << x << " vs " << y;
  }
  return ::testing::AssertionSuccess();
}

void SceneTest::SetUp() {
  SetClockMode(1);
  SetClock(0.0f);
  device_ = bqd3d9::testing::RecordingDevice::Create(800, 600);
  DeviceStateManager::SetInstance(new DeviceStateManager());
  DeviceStateManager::GetInstance()->SetDeviceAndDefaults(device_);
  logMark_ = GetProgramLog()->GetText().size();
}

void SceneTest::TearDown() {
  ReleaseDebugInfo();
  CBufferManager<IDirect3DVertexBuffer9>::ReleaseInstance();
  CBufferManager<IDirect3DIndexBuffer9>::ReleaseInstance();
  Object::SetBillboardCamera(nullptr);
  Camera::ClearAppliedCamera();
  DeviceStateManager::SetInstance(nullptr);
  device_->Release();
}

void SceneTest::SetClock(float seconds) { GetGlobalTimer()->SetTime(seconds); }

std::string SceneTest::NewLog() const { return GetProgramLog()->GetText().substr(logMark_); }

}  // namespace scenetest
