// A three-axis noise source: each output component runs along its own clock
// through a Perlin-noise field, offset by a look-up position, and is scaled
// by a strength (signed mode) or mapped into a [lower, upper] range (limited
// mode). An amplitude multiplies all three and can fade to a new value.
//
// Owners embed it by value (the noise modifiers, the product's own
// modifiers). Render thread only: Evaluate returns one buffer shared by
// every CNoiseCoord, overwritten by the next evaluation.
#pragma once

#include <d3dx9math.h>

#include "Utils/Timer.h"

class CNoiseCoord {
 public:
  CNoiseCoord();

  // The three components of this frame; copy them before the next call.
  const float* Evaluate();

  // Speed of the three time axes (a higher frequency moves faster through
  // the noise).
  void SetFrequency(float frequency);
  void SetFrequencies(float x, float y, float z);
  void SetFrequencies(const D3DXVECTOR3& frequencies) { SetFrequencies(frequencies.x, frequencies.y, frequencies.z); }
  D3DXVECTOR3 GetFrequencies();
  void SetAxisScales(float scale);
  void SetAxisScales(const D3DXVECTOR3& scales);
  D3DXVECTOR3 GetAxisScales() const { return D3DXVECTOR3(m_axisScale); }
  // Seeds become the time offsets at the first evaluation; later seeds have
  // no effect on this object.
  void SetSeed(float seed);
  void SetSeeds(float x, float y, float z);
  void SetSeeds(const D3DXVECTOR3& seeds) { SetSeeds(seeds.x, seeds.y, seeds.z); }
  void SetPosition(const D3DXVECTOR3& position);
  // Signed mode with these multipliers; enables every component whose
  // strength is not (nearly) zero and never disables one.
  void SetStrength(float strength);
  void SetStrength(float x, float y, float z);
  void SetStrength(const D3DXVECTOR3& strength) { SetStrength(strength.x, strength.y, strength.z); }
  D3DXVECTOR3 GetStrength() const { return D3DXVECTOR3(m_strength); }
  // Limited mode: noise mapped from [0, 1] into [lower, upper] per axis.
  void SetLimits(const D3DXVECTOR3& upper, const D3DXVECTOR3& lower);
  // Lower then upper.
  void GetLimits(D3DXVECTOR3* lower, D3DXVECTOR3* upper) const;
  // Moves the amplitude to target over seconds (at once below one float
  // epsilon of a second).
  void FadeAmplitude(float target, float seconds);
  float GetAmplitude() const { return m_amplitude; }
  bool IsFading() const { return m_fading; }

 private:
  CLocalTimer m_clockX, m_clockY, m_clockZ;
  float m_phase[3];
  float m_position[3] = {0, 0, 0};
  float m_axisScale[3] = {0, 0, 0};
  float m_seed[3] = {0, 0, 0};
  float m_strength[3] = {0, 0, 0};
  float m_lower[3] = {0, 0, 0};
  bool m_signedOutput = true;
  bool m_limited = false;
  bool m_enabled[3] = {false, false, false};
  float m_amplitude = 1.0f;
  bool m_fading = false;
  CLocalTimer m_fadeClock;
  float m_fadeFrom = 0.0f;
  float m_fadeTo = 0.0f;
};
