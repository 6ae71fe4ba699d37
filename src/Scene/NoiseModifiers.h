// Modifiers that shake an object's world matrix by a CNoiseCoord once per
// frame, after the matrix was computed from the local one: the effect never
// accumulates and the children inherit it.
//
//   CNoiseRotation     world = Ry x Rx x Rz x world (turns about its own axes)
//   CNoiseTranslation  world = world x T (moves along the world axes)
//   CNoiseScaling      world = S x world (scales in its own frame)
//   NoisePoint, Sign   small helpers of the family
#pragma once

#include <d3dx9math.h>

#include <string>

#include "NoiseCoord.h"
#include "ObjectModifier.h"

class CNoiseRotation : public ObjectModifier {
 public:
  // Looks the noise up at the object's world position; angles in radians.
  void Apply(Object* object) override;
  std::string GetName() override { return "NoiseRotation"; }
  CNoiseCoord& GetNoise() { return m_noise; }

 protected:
  CNoiseCoord m_noise;
};

class CNoiseTranslation : public ObjectModifier {
 public:
  // Looks the noise up at the position last set on the noise.
  void Apply(Object* object) override;
  std::string GetName() override { return "NoiseTranslation"; }
  CNoiseCoord& GetNoise() { return m_noise; }

 protected:
  CNoiseCoord m_noise;
};

class CNoiseScaling : public ObjectModifier {
 public:
  // Scales by the noise vector itself: give it limits around 1.
  void Apply(Object* object) override;
  CNoiseCoord& GetNoise() { return m_noise; }

 protected:
  CNoiseCoord m_noise;
};

struct NoisePointParameters {
  float scale = 1.0f;      // multiplies the coordinates looked up
  float frequency = 1.0f;  // multiplies the time
  float strength[3] = {0, 0, 0};
};

// The point displaced per axis by noise of its other two coordinates
// (scaled) and time x frequency, times that axis's strength.
D3DXVECTOR3 NoisePoint(const D3DXVECTOR3& point, float time, const NoisePointParameters& parameters);

// -1 for negative x, else 1.
inline float Sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }
