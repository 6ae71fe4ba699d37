// A scene light: a scene-graph node carrying one Direct3D light. Its
// position is its world translation and its direction its local -z axis in
// world space, both refreshed while the light is enabled. The scene enables
// a light when it registers it; a LightSet gives the enabled lights the
// device's light slots each frame.
//
// Render thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Object.h"

namespace ScenePack {
class Light;
}

class DeviceStateManager;

class alignas(16) Light : public Object {
 public:
  // From a pack light: colours, and by type the range, attenuation and (for
  // spot lights) the cone values; the excluded object names. Disabled until
  // the scene registers it.
  explicit Light(const ScenePack::Light& message);
  ~Light() override;

  int GetType() override { return kLight; }
  // Nothing while disabled (the world matrix stays as it was); otherwise the
  // object transform, then position and direction from the world matrix.
  void UpdateTransform(const D3DXMATRIX& parentWorld) override;

  // Take effect at the next LightSet::Apply.
  void Enable() { m_enabled = true; }
  void Disable() { m_enabled = false; }
  bool IsEnabled() const { return m_enabled; }
  // Switches this light's device slot through the state cache, only while
  // the light is enabled and holds a slot (0 to 7).
  void SetDeviceLightEnabled(bool enable);

  void SetDevice(IDirect3DDevice9* device) { m_device = device; }
  IDirect3DDevice9* GetDevice() const { return m_device; }
  void SetDeviceIndex(int index) { m_deviceIndex = index; }
  int GetDeviceIndex() const { return m_deviceIndex; }
  void SetDiffuse(const D3DCOLORVALUE& color) { m_light.Diffuse = color; }
  void SetDiffuse(float r, float g, float b) { m_light.Diffuse = D3DCOLORVALUE{r, g, b, 1.0f}; }
  void SetSpecular(const D3DCOLORVALUE& color) { m_light.Specular = color; }
  void SetSpecular(float r, float g, float b) { m_light.Specular = D3DCOLORVALUE{r, g, b, 1.0f}; }
  void SetAttenuation(float constant, float linear, float quadratic);
  // The device light's range (shader lighting has its own).
  void SetRange(float range) { m_light.Range = range; }
  void SetShaderRange(float range) { m_shaderRange = range; }
  float GetShaderRange() const { return m_shaderRange; }
  void SetShaderAttenuationSmooth(float smooth) { m_shaderAttenuationSmooth = smooth; }
  float GetShaderAttenuationSmooth() const { return m_shaderAttenuationSmooth; }
  D3DXVECTOR3 GetDirection() const { return D3DXVECTOR3(m_light.Direction); }
  // Exact, case-sensitive comparison with each excluded name.
  bool IsObjectExcluded(const std::string& name) const;
  const std::vector<std::string>& GetExcludedObjects() const { return m_excludedObjects; }

  D3DLIGHT9& GetLight() { return m_light; }
  const D3DLIGHT9& GetLight() const { return m_light; }

 protected:
  D3DLIGHT9 m_light{};
  bool m_enabled = false;
  int m_deviceIndex = 0;
  IDirect3DDevice9* m_device = nullptr;
  std::vector<std::string> m_excludedObjects;
  DeviceStateManager* m_stateManager = nullptr;
  float m_shaderAttenuationSmooth = 0.0f;
  float m_shaderRange = 0.0f;
};
