// Light and LightSet: pack lights, transform-driven position and direction,
// the eight device slots on the recording device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Graphics/DeviceStateManager.h"
#include "Light.h"
#include "LightSet.h"
#include "scene_test_util.h"

namespace {

using scenetest::Translation;

// Builds a named pack light at the origin whose colour channels differ (r = v, g = v / 2, b = v /
// 4), so the tests can tell them apart. Range, attenuation and spot values are set whatever the
// type.
ScenePack::Light PackLight(const std::string& name, ScenePack::Light::Type type) {
  ScenePack::Light l;
  *l.mutable_object() = scenetest::Props(name, {{0, Translation(0, 0, 0)}});
  l.set_type(type);
  auto color = [](ScenePack::Color* c, float v) {
    c->set_r(v);
    c->set_g(v / 2);
    c->set_b(v / 4);
    c->set_a(1);
  };
  color(l.mutable_diffuse(), 0.8f);
  color(l.mutable_specular(), 0.4f);
  color(l.mutable_ambient(), 0.2f);
  l.set_range(250);
  l.set_attenconst(1);
  l.set_attenlinear(0.01f);
  l.set_attenquad(0.001f);
  l.set_falloff(2);
  l.set_theta(0.5f);
  l.set_phi(1.0f);
  return l;
}

class LightTest : public scenetest::SceneTest {
 protected:
  // Lights at x = 0, 1, 2 ..., enabled, added to the set.
  void MakeLights(int n) {
    for (int i = 0; i < n; ++i) {
      lights_.push_back(std::make_unique<Light>(PackLight("Omni" + std::to_string(i), ScenePack::Light::POINT)));
      Light* l = lights_.back().get();
      l->Enable();
      root_.AddChild(l);
      set_->AddLight(l, true);
    }
    // Positions are set after a first hierarchy update and take effect through the second, so
    // light i ends at x = i.
    root_.UpdateHierarchy();
    for (int i = 0; i < n; ++i) lights_[i]->SetLocalPosition(static_cast<float>(i), 0, 0);
    root_.UpdateHierarchy();
  }
  // Counts recorded device calls of that method on the given slot. When flag is zero or more, the
  // second argument must also equal it; the default -1 accepts any.
  size_t Calls(const char* method, DWORD index, int64_t flag = -1) const {
    size_t n = 0;
    for (const auto& c : device_->Calls())
      if (c.method == method && c.args[0] == index && (flag < 0 || c.args[1] == static_cast<uint64_t>(flag))) ++n;
    return n;
  }
  void SetUp() override {
    scenetest::SceneTest::SetUp();
    set_ = std::make_unique<LightSet>();  // over this test's state cache
  }
  void TearDown() override {
    // lights_ is declared after root_ and so is destroyed first; detaching here keeps root_ from
    // still listing freed lights.
    for (auto& l : lights_) root_.RemoveChild(l.get());
    scenetest::SceneTest::TearDown();
  }

  Object root_{"Root"};
  std::unique_ptr<LightSet> set_;
  std::vector<std::unique_ptr<Light>> lights_;
};

TEST_F(LightTest, PackLightsByType) {
  struct Case {
    ScenePack::Light::Type type;
    D3DLIGHTTYPE d3d;
    float range, falloff, atten0;
  };
  // Only what fits the type survives from the pack: a point light drops the falloff, and a
  // directional light has range and constant attenuation of 0.
  const Case cases[] = {
      {ScenePack::Light::POINT, D3DLIGHT_POINT, 250, 0, 1},
      {ScenePack::Light::SPOT, D3DLIGHT_SPOT, 250, 2, 1},
      {ScenePack::Light::DIRECTIONAL, D3DLIGHT_DIRECTIONAL, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScenePack::Light message = PackLight("L", c.type);
    message.add_excludedobject("Poleno01");
    Light l(message);
    const D3DLIGHT9& d = l.GetLight();
    EXPECT_EQ(d.Type, c.d3d);
    EXPECT_EQ(d.Range, c.range);
    EXPECT_EQ(l.GetShaderRange(), c.range);
    EXPECT_EQ(d.Falloff, c.falloff);
    EXPECT_EQ(d.Attenuation0, c.atten0);
    // From PackLight's colours: diffuse g is 0.8 / 2, specular r is 0.4, ambient b is 0.2 / 4.
    EXPECT_FLOAT_EQ(d.Diffuse.g, 0.4f);
    EXPECT_FLOAT_EQ(d.Specular.r, 0.4f);
    EXPECT_FLOAT_EQ(d.Ambient.b, 0.05f);
    // A light built from a pack message starts disabled.
    EXPECT_FALSE(l.IsEnabled());
    EXPECT_EQ(l.GetType(), Object::kLight);
    EXPECT_TRUE(l.IsObjectExcluded("Poleno01"));
    EXPECT_FALSE(l.IsObjectExcluded("Poleno02"));
    // Exclusion matching is case-sensitive.
    EXPECT_FALSE(l.IsObjectExcluded("poleno01"));
  }
}

TEST_F(LightTest, NineLightsEightSlots) {
  MakeLights(9);
  EXPECT_EQ(lights_[8]->GetDeviceIndex(), 8);  // from renumbering
  set_->Apply();
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  EXPECT_EQ(cache->GetCurrentLightSet(), set_.get());
  // The device has eight light slots, so the ninth light gets no active slot even though its index
  // is 8.
  EXPECT_EQ(set_->GetActiveLightCount(), 8);
  EXPECT_EQ(cache->GetEnabledLightCount(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(lights_[i]->GetDeviceIndex(), i);
    EXPECT_EQ(set_->GetActiveLight(i), lights_[i].get());
    D3DLIGHT9 sent{};
    ASSERT_EQ(cache->GetLight(i, &sent), S_OK);
    // The position sent to slot i is light i's world x from MakeLights.
    EXPECT_EQ(sent.Position.x, static_cast<float>(i));
  }
  EXPECT_EQ(set_->GetActiveLight(8), nullptr);
  EXPECT_EQ(lights_[8]->GetDeviceIndex(), 8);  // kept
  // One SetLight for each of the eight filled slots and none for the ninth.
  EXPECT_EQ(device_->Count("SetLight"), 8u);

  // Switching one off: the rest move down a slot; slot 7 goes dark.
  lights_[2]->Disable();
  device_->ClearCalls();
  set_->Apply();
  // Disabling light 2 moves light 3 into slot 2 and moves light 8 down into slot 7.
  EXPECT_EQ(set_->GetActiveLight(2), lights_[3].get());
  EXPECT_EQ(lights_[8]->GetDeviceIndex(), 7);
  EXPECT_EQ(lights_[2]->GetDeviceIndex(), 2);     // a disabled light keeps its index
  EXPECT_EQ(Calls("LightEnable", 0, FALSE), 1u);  // every slot off, then on again
  EXPECT_EQ(Calls("LightEnable", 0, TRUE), 1u);
  EXPECT_EQ(cache->GetEnabledLightCount(), 8);

  // No light enabled: everything off, nothing active.
  for (auto& l : lights_) l->Disable();
  set_->Apply();
  EXPECT_EQ(set_->GetActiveLightCount(), 0);
  EXPECT_EQ(cache->GetEnabledLightCount(), 0);
  // RenumberLights returns how many lights it numbered; with none enabled it numbers none and
  // clears their indices to -1.
  EXPECT_EQ(set_->RenumberLights(), 0);
  EXPECT_EQ(lights_[0]->GetDeviceIndex(), -1);
}

TEST_F(LightTest, FailedDeviceCallsLeaveTheCacheAlone) {
  MakeLights(2);
  // Each failure hits the next such call only, which is slot 0's, so slot 1 goes through.
  device_->FailNext("SetLight", D3DERR_INVALIDCALL);
  device_->FailNext("LightEnable", D3DERR_INVALIDCALL);
  set_->Apply();
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  D3DLIGHT9 slot0{};
  EXPECT_NE(cache->GetLight(0, &slot0), S_OK);  // not enabled: its switch-on failed
  EXPECT_FALSE(cache->IsLightEnabled(0));
  EXPECT_TRUE(cache->IsLightEnabled(1));
  EXPECT_EQ(cache->GetEnabledLightCount(), 1);
  EXPECT_EQ(set_->GetActiveLightCount(), 2);  // still the frame's light for shaders
}

TEST_F(LightTest, FollowsItsParentOnlyWhileEnabled) {
  MakeLights(1);
  Light& l = *lights_[0];
  Object parent("Lamp");
  root_.RemoveChild(&l);
  root_.AddChild(&parent);
  parent.AddChild(&l);
  D3DXMATRIX turn;
  // D3DX order again: the rotation is applied first, then the translation to z = 5.
  D3DXMatrixRotationX(&turn, 3.1415927f / 2);  // local -z becomes world +y
  parent.GetLocalMatrix() = turn * Translation(0, 0, 5);
  root_.UpdateHierarchy();
  EXPECT_FLOAT_EQ(l.GetLight().Position.z, 5.0f);
  EXPECT_NEAR(l.GetDirection().y, 1.0f, 1e-6f);
  EXPECT_NEAR(l.GetDirection().z, 0.0f, 1e-6f);

  l.Disable();
  parent.GetLocalMatrix() = Translation(0, 0, 9);
  root_.UpdateHierarchy();
  // While disabled the light skips the update: both its world matrix and its device position keep
  // z = 5.
  EXPECT_FLOAT_EQ(l.GetWorldMatrix()._43, 5.0f);
  EXPECT_FLOAT_EQ(l.GetLight().Position.z, 5.0f);
  l.Enable();
  root_.UpdateHierarchy();
  // After Enable, one more update catches up with the parent's z = 9.
  EXPECT_FLOAT_EQ(l.GetLight().Position.z, 9.0f);
  // The light is put back under root_ so that TearDown's RemoveChild finds it there.
  parent.RemoveChild(&l);
  root_.RemoveChild(&parent);
  root_.AddChild(&l);
}

TEST_F(LightTest, DeviceSlotSwitchedOnlyForAnEnabledLightWithASlot) {
  MakeLights(1);
  set_->Apply();
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  lights_[0]->SetDeviceLightEnabled(false);
  EXPECT_FALSE(cache->IsLightEnabled(0));
  lights_[0]->SetDeviceLightEnabled(true);
  EXPECT_TRUE(cache->IsLightEnabled(0));
  // Without a slot, the switch sends nothing to the device and leaves the cache's slot 0 as it
  // was.
  lights_[0]->SetDeviceIndex(-1);
  device_->ClearCalls();
  lights_[0]->SetDeviceLightEnabled(false);
  EXPECT_EQ(device_->Count("LightEnable"), 0u);
  EXPECT_TRUE(cache->IsLightEnabled(0));
}

}  // namespace
