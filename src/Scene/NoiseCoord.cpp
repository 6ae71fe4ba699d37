/*
 * Produces a three-axis noise offset. Each axis samples PerlinNoise3 with two of the scaled
 * position coordinates plus its own clock's time and phase, and each axis puts the time in a
 * different argument. SetStrength scales signed noise, SetLimits maps 0..1 noise onto a
 * lower-to-upper range, and FadeAmplitude ramps a final multiplier over the fade clock. Evaluate
 * seeds the phases on its first call and writes into one file-level array shared by every
 * instance, so each call overwrites the values a previous call returned.
 */
#include "NoiseCoord.h"

#include <cfloat>
#include <cmath>

#include "Utils/Utils.h"

namespace {

// The phase value that marks "not seeded yet": the smallest normal float.
constexpr float kUnsetPhase = FLT_MIN;
// An axis switches on only when a strength or limit exceeds this in magnitude. Nothing here
// switches an axis off again.
constexpr float kEnableThreshold = 0.000001f;

float g_noiseResult[3];

}  // namespace

CNoiseCoord::CNoiseCoord()
    : m_clockX(1.0f),
      m_clockY(1.0f),
      m_clockZ(1.0f),
      m_phase{kUnsetPhase, kUnsetPhase, kUnsetPhase},
      m_fadeClock(1.0f, 0.0f) {}

const float* CNoiseCoord::Evaluate() {
  // Only the first phase is checked. Seeds set after the first Evaluate no longer change the
  // phases.
  if (m_phase[0] == kUnsetPhase) {
    for (int i = 0; i < 3; ++i) m_phase[i] = m_seed[i];
  }
  const float tx = static_cast<float>(m_clockX.GetTime());
  const float ty = static_cast<float>(m_clockY.GetTime());
  const float tz = static_cast<float>(m_clockZ.GetTime());
  const float* p = m_position;
  const float* s = m_axisScale;
  float v[3];
  v[0] = m_enabled[0] ? PerlinNoise3(p[1] * s[1], p[2] * s[2], tx + m_phase[0]) : 0.0f;
  v[1] = m_enabled[1] ? PerlinNoise3(p[0] * s[0], ty + m_phase[1], p[2] * s[2]) : 0.0f;
  v[2] = m_enabled[2] ? PerlinNoise3(tz + m_phase[2], p[0] * s[0], p[1] * s[1]) : 0.0f;
  if (!m_signedOutput) {
    // Without signed output, noise in -1..1 is mapped to 0..1.
    for (float& c : v) c = (c + 1.0f) * 0.5f;
  }
  for (int i = 0; i < 3; ++i) {
    if (!m_enabled[i]) continue;
    // Limited mode interpolates from lower to upper: lower 2, upper 6 and noise 0.25 give 3.
    v[i] = m_limited ? (m_strength[i] - m_lower[i]) * v[i] + m_lower[i] : v[i] * m_strength[i];
  }
  if (m_fading) {
    const float f = static_cast<float>(m_fadeClock.GetTime());
    // The amplitude moves linearly from the start value to the target as the fade clock goes from
    // 0 to 1. Then the fade ends and holds the target exactly.
    if (f < 1.0f) {
      m_amplitude = f * (m_fadeTo - m_fadeFrom) + m_fadeFrom;
    } else {
      m_fading = false;
      m_amplitude = m_fadeTo;
    }
  }
  for (int i = 0; i < 3; ++i) g_noiseResult[i] = v[i] * m_amplitude;
  return g_noiseResult;
}

void CNoiseCoord::SetFrequency(float frequency) { SetFrequencies(frequency, frequency, frequency); }

void CNoiseCoord::SetFrequencies(float x, float y, float z) {
  m_clockX.SetSpeed(x);
  m_clockY.SetSpeed(y);
  m_clockZ.SetSpeed(z);
}

D3DXVECTOR3 CNoiseCoord::GetFrequencies() {
  return D3DXVECTOR3(static_cast<float>(m_clockX.GetSpeed()), static_cast<float>(m_clockY.GetSpeed()),
                     static_cast<float>(m_clockZ.GetSpeed()));
}

void CNoiseCoord::SetAxisScales(float scale) { SetAxisScales(D3DXVECTOR3(scale, scale, scale)); }

void CNoiseCoord::SetAxisScales(const D3DXVECTOR3& scales) {
  m_axisScale[0] = scales.x;
  m_axisScale[1] = scales.y;
  m_axisScale[2] = scales.z;
}

void CNoiseCoord::SetSeed(float seed) { SetSeeds(seed, seed, seed); }

void CNoiseCoord::SetSeeds(float x, float y, float z) {
  m_seed[0] = x;
  m_seed[1] = y;
  m_seed[2] = z;
}

void CNoiseCoord::SetPosition(const D3DXVECTOR3& position) {
  m_position[0] = position.x;
  m_position[1] = position.y;
  m_position[2] = position.z;
}

void CNoiseCoord::SetStrength(float strength) { SetStrength(strength, strength, strength); }

void CNoiseCoord::SetStrength(float x, float y, float z) {
  // SetStrength switches to signed, unlimited output.
  m_signedOutput = true;
  m_limited = false;
  const float s[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    m_strength[i] = s[i];
    if (std::fabs(s[i]) > kEnableThreshold) m_enabled[i] = true;
  }
}

void CNoiseCoord::SetLimits(const D3DXVECTOR3& upper, const D3DXVECTOR3& lower) {
  // SetLimits switches to 0..1 output, and the upper limits share the strength array.
  m_signedOutput = false;
  m_limited = true;
  const float u[3] = {upper.x, upper.y, upper.z};
  const float l[3] = {lower.x, lower.y, lower.z};
  for (int i = 0; i < 3; ++i) {
    m_strength[i] = u[i];
    m_lower[i] = l[i];
    if (std::fabs(u[i]) > kEnableThreshold || std::fabs(l[i]) > kEnableThreshold) m_enabled[i] = true;
  }
}

void CNoiseCoord::GetLimits(D3DXVECTOR3* lower, D3DXVECTOR3* upper) const {
  if (lower) *lower = D3DXVECTOR3(m_lower);
  // The upper limits are read from the strength array, so after SetStrength they report the
  // strengths.
  if (upper) *upper = D3DXVECTOR3(m_strength);
}

void CNoiseCoord::FadeAmplitude(float target, float seconds) {
  if (seconds < FLT_EPSILON) {
    m_amplitude = target;
    m_fading = false;  // a running fade would take it back
    return;
  }
  m_fadeFrom = m_amplitude;
  m_fadeTo = target;
  m_fading = true;
  // The fade clock's speed is the inverse of the duration, so a 2-second fade uses speed 0.5. The
  // amplitude only moves when Evaluate runs.
  m_fadeClock.SetSpeed(1.0f / seconds);
  m_fadeClock.SetTime(0.0f);
}
