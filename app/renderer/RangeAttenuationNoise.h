// CRangeAttenuationNoise: a light modifier that makes the light's reach
// flicker by Perlin noise on its own clock. At the first application it
// takes the light's linear attenuation A as its base distance 0.01 / A; each
// frame it sets the linear and quadratic attenuation for that distance plus
// noise x strength.
#pragma once

#include <memory>

#include "ObjectModifier.h"
#include "Utils/Timer.h"

class CRangeAttenuationNoise : public ObjectModifier {
 public:
  CRangeAttenuationNoise();

  void Apply(Object* object) override;

  void SetFrequency(float frequency) { m_fFrequency = frequency; }
  void SetStrength(float strength) { m_fStrength = strength; }
  // The same offset for the three noise arguments.
  void SetSeed(float seed) { m_fSeed[0] = m_fSeed[1] = m_fSeed[2] = seed; }
  // Noise x strength of the last application; 0 before the first.
  float GetValue() const { return m_fValue; }
  float GetFrequency() const { return m_fFrequency; }
  float GetStrength() const { return m_fStrength; }
  float GetSeed() const { return m_fSeed[0]; }

 private:
  std::unique_ptr<CLocalTimer> m_pTimer;
  float m_fFrequency = 0.0f;
  float m_fStrength = 0.0f;
  float m_fBaseDistance = 0.0f;
  bool m_bFirstApply = true;
  float m_fSeed[3] = {0.0f, 0.0f, 0.0f};
  float m_fValue = 0.0f;
};
