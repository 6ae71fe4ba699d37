// Moves every vertex of a geometry object's meshes back and forth along the
// enabled axes: each vertex runs toward rest + amplitude at its own speed,
// and on reaching it turns round with a new random amplitude of the other
// sign and a new random speed, both scaled by the vertex's distance weight
// (its distance from the object's local position over the largest). Nothing
// in the product creates one.
#pragma once

#include <vector>

#include "ObjectModifier.h"
#include "Utils/Timer.h"

class VertexJitter : public ObjectModifier {
 public:
  VertexJitter();

  void Apply(Object* object) override;
  void SetAxes(bool x, bool y, bool z);
  void SetAmplitudeRange(float minimum, float maximum);
  // Units per millisecond.
  void SetSpeedRange(float minimum, float maximum);
  // Forgets the rest positions; the next Apply records them again.
  void Recapture() { m_captured = false; }

 private:
  struct AxisState {
    float offset = 0.0f;     // from the rest position
    float amplitude = 0.0f;  // signed target offset
    float speed = 0.0f;
  };
  struct VertexState {
    float rest[3];
    float weight;
    AxisState axis[3];
  };
  void Capture(Object* object);

  bool m_axes[3] = {true, true, true};
  float m_amplitude[2] = {0.0f, 1.0f};
  float m_speed[2] = {0.0f, 0.001f};
  bool m_captured = false;
  std::vector<std::vector<VertexState>> m_vertices;
  CLocalTimer m_clock;
};
