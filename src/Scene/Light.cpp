/*
 * Builds a Direct3D light from a pack message and keeps its D3DLIGHT9 in step with the node's
 * world matrix. The constructor fills colours, type-specific values and excluded names.
 * UpdateTransform refreshes position and direction while the light is enabled.
 * SetDeviceLightEnabled switches the slot that a LightSet hands out through SetDeviceIndex, going
 * through the shared state cache.
 */
#include "Light.h"

#include <algorithm>

#include "Graphics/DeviceStateManager.h"
#include "ScenePack/Scene.pb.h"

Light::Light(const ScenePack::Light& message)
    : Object(message.object()), m_stateManager(DeviceStateManager::GetInstance()) {
  m_light.Ambient = ColorFromPack(message.ambient());
  m_light.Diffuse = ColorFromPack(message.diffuse());
  m_light.Specular = ColorFromPack(message.specular());
  switch (message.type()) {
    case ScenePack::Light::SPOT:
      m_light.Falloff = message.falloff();
      m_light.Theta = message.theta();
      m_light.Phi = message.phi();
      // Spot lights also need the point-light values below, so after their cone values they fall
      // into the point case.
      [[fallthrough]];
    case ScenePack::Light::POINT:
      // Both spot and point lights arrive here, so the type is chosen again from the message.
      m_light.Type = message.type() == ScenePack::Light::SPOT ? D3DLIGHT_SPOT : D3DLIGHT_POINT;
      m_light.Attenuation0 = message.attenconst();
      m_light.Attenuation1 = message.attenlinear();
      m_light.Attenuation2 = message.attenquad();
      m_light.Range = message.range();
      // The shader range starts equal to the device range; SetRange later changes only the device
      // one.
      m_shaderRange = message.range();
      break;
    case ScenePack::Light::DIRECTIONAL:
      // Range and attenuation stay at the zeroes of the value-initialised m_light.
      m_light.Type = D3DLIGHT_DIRECTIONAL;
      break;
  }
  m_excludedObjects.assign(message.excludedobject().begin(), message.excludedobject().end());
}

Light::~Light() = default;

void Light::UpdateTransform(const D3DXMATRIX& parentWorld) {
  if (!m_enabled) return;
  Object::UpdateTransform(parentWorld);
  // _41.._43 is the translation row and _31.._33 the z row of the row-major D3DX matrix.
  m_light.Position = D3DVECTOR{m_world._41, m_world._42, m_world._43};
  m_light.Direction = D3DVECTOR{-m_world._31, -m_world._32, -m_world._33};
}

void Light::SetDeviceLightEnabled(bool enable) {
  // Index -1, which RenumberLights gives disabled lights, and anything from 8 up hold no device
  // slot.
  if (!m_enabled || m_deviceIndex < 0 || m_deviceIndex >= 8) return;
  m_stateManager->LightEnable(static_cast<DWORD>(m_deviceIndex), enable ? TRUE : FALSE);
}

void Light::SetAttenuation(float constant, float linear, float quadratic) {
  m_light.Attenuation0 = constant;
  m_light.Attenuation1 = linear;
  m_light.Attenuation2 = quadratic;
}

bool Light::IsObjectExcluded(const std::string& name) const {
  return std::find(m_excludedObjects.begin(), m_excludedObjects.end(), name) != m_excludedObjects.end();
}
