// Shared pieces of the scene tests: pack objects built in code, the
// fixed-step clock set by hand, and the recording device behind a fresh
// state cache.
#pragma once

#include <gtest/gtest.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "ScenePack/Scene.pb.h"
#include "d3d9/recording_device.h"

namespace scenetest {

constexpr float kPi = 3.1415927f;

D3DXMATRIX Translation(float x, float y, float z);
// The first `count` values of m, row by row.
void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m, int count = 16);
// A pack object with frames (time in ms, matrix).
ScenePack::ObjectProperties Props(const std::string& name, std::initializer_list<std::pair<int, D3DXMATRIX>> frames,
                                  int animTimeEnd = 0);
// Element-wise comparison.
::testing::AssertionResult MatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance = 1e-4f);

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets the frame clock (seconds) that every animation clock follows.
  static void SetClock(float seconds);
  std::string NewLog() const;

  bqd3d9::testing::RecordingDevice* device_ = nullptr;
  size_t logMark_ = 0;
};

}  // namespace scenetest
