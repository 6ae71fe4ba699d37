/*
 * Keeps an ordered list of lights it does not own and, each frame, hands the enabled ones device
 * slots through the shared state cache. RenumberLights only assigns indices. Apply also uploads
 * each light, switches its slot on and rebuilds the active list that GetActiveLight and
 * GetActiveLights read.
 */
#include "LightSet.h"

#include "Graphics/DeviceStateManager.h"
#include "Light.h"

LightSet::LightSet() : m_stateManager(DeviceStateManager::GetInstance()) {}

void LightSet::AddLight(Light* light, bool renumber) {
  if (!light) return;
  m_lights.push_back(light);
  if (renumber) RenumberLights();
}

int LightSet::RenumberLights() {
  int enabled = 0;
  // Example: lights that are enabled, disabled and enabled get 0, -1 and 1, and the call returns
  // 2.
  for (Light* light : m_lights) light->SetDeviceIndex(light->IsEnabled() ? enabled++ : -1);
  return enabled;
}

void LightSet::Apply() {
  m_stateManager->SetCurrentLightSet(this);
  // The cache makes the device call only for slots that are on, and keeps
  // the flag and the count only when the call succeeds.
  for (DWORD slot = 0; slot < kMaxActiveLights; ++slot)
    if (m_stateManager->IsLightEnabled(slot)) m_stateManager->LightEnable(slot, FALSE);
  m_activeLights.clear();

  DWORD slot = 0;
  for (Light* light : m_lights) {
    // Enabled lights after the eighth keep whatever index they had before.
    if (slot >= kMaxActiveLights) break;
    if (!light->IsEnabled()) continue;
    light->SetDeviceIndex(static_cast<int>(slot));
    D3DLIGHT9& d3dLight = light->GetLight();
    const float* position = light->GetWorldPosition();
    // The position is taken from the node's world position here and replaces the one
    // UpdateTransform stored.
    d3dLight.Position = D3DVECTOR{position[0], position[1], position[2]};
    m_stateManager->SetLight(slot, &d3dLight);
    if (!m_stateManager->IsLightEnabled(slot)) m_stateManager->LightEnable(slot, TRUE);
    m_activeLights.push_back(light);
    ++slot;
  }
}

Light* LightSet::GetLight(int index) const {
  if (index < 0 || index >= static_cast<int>(m_lights.size())) return nullptr;
  return m_lights[index];
}

Light* LightSet::GetActiveLight(int index) const {
  if (index < 0 || index >= static_cast<int>(m_activeLights.size())) return nullptr;
  return m_activeLights[index];
}
