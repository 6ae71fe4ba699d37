// The lights of a scene and, each frame, which of them hold the device's
// eight fixed-function light slots. Apply switches every slot that was on
// off and gives the first eight enabled lights, in list order, slots 0 to 7;
// the material passes read the same active lights for shader lighting.
//
// Render thread only.
#pragma once

#include <vector>

class DeviceStateManager;
class Light;

class LightSet {
 public:
  static constexpr int kMaxActiveLights = 8;

  // Over the state-cache singleton.
  LightSet();
  LightSet(const LightSet&) = delete;
  LightSet& operator=(const LightSet&) = delete;

  // Appends (not owned); renumber runs RenumberLights.
  void AddLight(Light* light, bool renumber);
  // Enabled lights get consecutive device indices in list order, disabled
  // ones -1. Returns the number of enabled lights.
  int RenumberLights();
  // The frame's device lighting; records this set as the cache's current one.
  void Apply();

  int GetLightCount() const { return static_cast<int>(m_lights.size()); }
  // Null when index is out of range.
  Light* GetLight(int index) const;
  Light* GetActiveLight(int index) const;
  int GetActiveLightCount() const { return static_cast<int>(m_activeLights.size()); }
  const std::vector<Light*>& GetActiveLights() const { return m_activeLights; }

 private:
  std::vector<Light*> m_lights;
  std::vector<Light*> m_activeLights;
  DeviceStateManager* m_stateManager;
};
