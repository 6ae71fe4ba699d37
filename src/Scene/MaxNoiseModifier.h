// Deforms the vertices of a geometry object's meshes by noise each frame:
// every vertex moves from its captured rest position by Perlin noise of its
// (scaled, drifting) other two coordinates and a running noise time, per
// axis times a strength, optionally weighted by its distance from the
// object's origin and faded out with the distance from the camera.
//
// The rest positions are captured at the first Apply and again after a
// change of phase or weighting; capturing switches the meshes to dynamic
// buffers for good. Objects that are not geometry are left alone.
#pragma once

#include <d3dx9math.h>

#include <vector>

#include "ObjectModifier.h"
#include "Utils/Timer.h"

class Camera;

class MaxNoiseModifier : public ObjectModifier {
 public:
  MaxNoiseModifier();

  void Apply(Object* object) override;
  void CaptureRestPositions(Object* object);

  void SetScale(float scale) { m_scale = scale; }
  void SetSpeed(float speed) { m_speed = speed; }
  // There is no default strength: set one before the first Apply.
  void SetStrength(const D3DXVECTOR3& strength) { m_strength = strength; }
  void SetPhase(float phase);
  void SetDistanceWeighted(bool weighted);
  void SetNoise(float scale, float speed, float phase, const D3DXVECTOR3& strength, bool distanceWeighted);
  // Full effect up to fadeNear from the camera, none from fadeFar on (the
  // vertices then keep their last positions).
  void SetCameraFade(bool on, float fadeNear, float fadeFar);
  // offset += rate x speed at every Apply (per call, not per second).
  void SetDrift(const D3DXVECTOR3& speed, float rate);

  bool IsCaptured() const { return m_captured; }
  const D3DXVECTOR3& GetOffset() const { return m_offset; }

  // The camera the scene publishes for this kind each frame (may be null).
  static void SetCamera(Camera* camera);
  static Camera* GetCamera();

 private:
  struct RestVertex {
    float x, y, z;
    float distance;
    float weight;
  };

  float m_scale = 1.0f;
  float m_speed = 1.0f;
  float m_phase = 0.0f;
  D3DXVECTOR3 m_strength{0.0f, 0.0f, 0.0f};
  std::vector<std::vector<RestVertex>> m_restPositions;
  std::vector<std::vector<float*>> m_vertexPointers;
  bool m_captured = false;
  bool m_distanceWeighted = false;
  float m_noiseTime = 0.0f;
  CLocalTimer m_clock;
  bool m_cameraFade = false;
  float m_fadeNear = 0.0f;
  float m_fadeFar = 100.0f;
  float m_lastTime = 0.0f;
  D3DXVECTOR3 m_offset{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_driftSpeed{0.0f, 0.0f, 0.0f};
  float m_driftRate = 0.0f;
};
