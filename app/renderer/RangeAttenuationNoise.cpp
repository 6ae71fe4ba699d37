#include "RangeAttenuationNoise.h"

#include <cmath>

#include "Light.h"
#include "Utils/Utils.h"

CRangeAttenuationNoise::CRangeAttenuationNoise() : m_pTimer(std::make_unique<CLocalTimer>(1.0f, 0.0f, GetGlobalTimer())) {}

void CRangeAttenuationNoise::Apply(Object* object) {
  if (!object || object->GetType() != Object::kLight) return;
  D3DLIGHT9 light = static_cast<Light*>(object)->GetLight();
  if (m_bFirstApply) {
    // A light without linear attenuation gets an infinite base distance and
    // from then on no attenuation at all.
    m_fBaseDistance = 0.01f / light.Attenuation1;
    m_bFirstApply = false;
  }
  const double t = m_pTimer->GetTime();
  const auto x = static_cast<float>(static_cast<double>(m_fFrequency) * t + static_cast<double>(m_fSeed[0]));
  const float n = PerlinNoise3(x, m_fSeed[1], m_fSeed[2]);
  m_fValue = n * m_fStrength;
  const float d = m_fValue + m_fBaseDistance;
  // Noise that reaches below the base distance would give a zero or negative
  // distance: the attenuation would divide by zero or turn the light into a
  // sink. The light keeps its last attenuation for such a frame.
  if (!(d > 0.0f)) return;
  light.Attenuation1 = static_cast<float>(0.01 / static_cast<double>(d));
  light.Attenuation2 = static_cast<float>(0.5 / std::pow(static_cast<double>(d), 2.0));
  static_cast<Light*>(object)->GetLight() = light;
}
