/*
 * Moves a geometry object's vertices through raw pointers into its mesh vertex data.
 * CaptureRestPositions records, per mesh, one pointer per vertex and a copy of each position, with
 * optional distance weights. Apply then advances the noise time, works out the camera fade and
 * writes new positions through those pointers. The setters for phase and weighting clear the
 * capture so that the next Apply redoes it.
 */
#include "MaxNoiseModifier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "DeformableGeometry.h"
#include "Object.h"
#include "Utils/Utils.h"

namespace {

// One camera shared by every instance; SetCamera replaces it for all modifiers at once.
Camera* g_camera = nullptr;

}  // namespace

MaxNoiseModifier::MaxNoiseModifier() : m_clock(1.0f) {}

void MaxNoiseModifier::SetCamera(Camera* camera) { g_camera = camera; }
Camera* MaxNoiseModifier::GetCamera() { return g_camera; }

void MaxNoiseModifier::SetPhase(float phase) {
  m_phase = phase;
  // Forces a fresh capture at the next Apply.
  m_captured = false;
}

void MaxNoiseModifier::SetDistanceWeighted(bool weighted) {
  m_distanceWeighted = weighted;
  m_captured = false;
}

void MaxNoiseModifier::SetNoise(float scale, float speed, float phase, const D3DXVECTOR3& strength,
                                bool distanceWeighted) {
  // Only phase and weighting invalidate the capture; scale, speed and strength are read afresh at
  // each Apply.
  if (phase != m_phase || distanceWeighted != m_distanceWeighted) m_captured = false;
  m_scale = scale;
  m_speed = speed;
  m_phase = phase;
  m_strength = strength;
  m_distanceWeighted = distanceWeighted;
}

void MaxNoiseModifier::SetCameraFade(bool on, float fadeNear, float fadeFar) {
  m_cameraFade = on;
  m_fadeNear = fadeNear;
  m_fadeFar = fadeFar;
}

void MaxNoiseModifier::SetDrift(const D3DXVECTOR3& speed, float rate) {
  m_driftSpeed = speed;
  m_driftRate = rate;
}

void MaxNoiseModifier::CaptureRestPositions(Object* object) {
  m_captured = true;
  m_restPositions.clear();
  auto* geometry = dynamic_cast<DeformableGeometry*>(object);
  if (!geometry) return;
  const int meshes = geometry->GetDeformableMeshCount();
  // Only the first capture sizes the pointer table and switches each mesh buffer to dynamic; later
  // captures keep that mesh count.
  const bool first = m_vertexPointers.empty();
  if (first) m_vertexPointers.resize(static_cast<size_t>(std::max(meshes, 0)));
  m_restPositions.resize(m_vertexPointers.size());
  for (size_t m = 0; m < m_vertexPointers.size(); ++m) {
    const int index = static_cast<int>(m);
    if (first) geometry->MakeMeshBufferDynamic(index);
    const DeformableGeometry::MeshVertices vertices = geometry->GetMeshVertices(index, false);
    std::vector<float*>& pointers = m_vertexPointers[m];
    pointers.clear();
    // A mesh with no data, no vertices or a stride too short for three floats keeps empty pointer
    // and rest lists, so Apply leaves it untouched.
    if (!vertices.data || vertices.count <= 0 || vertices.stride < static_cast<int>(3 * sizeof(float))) continue;
    for (int v = 0; v < vertices.count; ++v)
      pointers.push_back(reinterpret_cast<float*>(vertices.data + static_cast<size_t>(v) * vertices.stride));

    std::vector<RestVertex>& rest = m_restPositions[m];
    float largest = 0.0f;
    for (float* p : pointers) {
      RestVertex r{};
      std::memcpy(&r.x, p, 3 * sizeof(float));
      if (m_distanceWeighted) {
        // Mesh vertices are in the object's own frame: its origin is 0.
        r.distance = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
        largest = std::max(largest, r.distance);
      }
      rest.push_back(r);
    }
    if (m_distanceWeighted) {
      for (RestVertex& r : rest) {
        const float w = largest > 0.0f ? r.distance / largest : 0.0f;
        // The weight grows with the square of the relative distance: with the largest distance at
        // 4, a vertex at 2 gets 0.25 and the farthest gets 1.
        r.weight = w * w;
      }
    }
  }
}

void MaxNoiseModifier::Apply(Object* object) {
  if (object->GetType() != Object::kGeomObject) return;
  auto* geometry = dynamic_cast<DeformableGeometry*>(object);
  if (!geometry) return;
  if (!m_captured) CaptureRestPositions(object);

  const float t = static_cast<float>(m_clock.GetTime());
  // A second Apply at the same clock time changes nothing, so the noise time and drift advance at
  // most once per distinct time.
  if (std::fabs(m_lastTime - t) < FLT_EPSILON) return;
  m_noiseTime += static_cast<float>(m_clock.GetFrameTime()) * m_speed;
  m_lastTime = t;

  float q = 1.0f;
  if (m_cameraFade) {
    // With fading on but no camera published, the vertices are left as they are.
    if (!g_camera) return;
    const D3DXVECTOR3 a(object->GetWorldPosition());
    const D3DXVECTOR3 b(g_camera->GetWorldPosition());
    const D3DXVECTOR3 d = a - b;
    const float distance = D3DXVec3Length(&d);
    if (distance > m_fadeNear) {
      if (distance < m_fadeFar)
        q = (m_fadeFar - distance) / (m_fadeFar - m_fadeNear);
      else
        return;
    }
  }

  // Drift accumulates once per call that gets this far, whatever the frame time.
  m_offset += m_driftRate * m_driftSpeed;

  const float time = m_noiseTime + m_phase;
  for (size_t m = 0; m < m_restPositions.size(); ++m) {
    const DeformableGeometry::MeshVertices vertices = geometry->GetMeshVertices(static_cast<int>(m), true);
    std::vector<float*>& pointers = m_vertexPointers[m];
    // The copy may have moved since the capture (a rebuilt buffer).
    if (!pointers.empty() && reinterpret_cast<uint8_t*>(pointers.front()) != vertices.data) {
      for (size_t v = 0; v < pointers.size(); ++v)
        pointers[v] = reinterpret_cast<float*>(vertices.data + v * static_cast<size_t>(vertices.stride));
    }
    const std::vector<RestVertex>& rest = m_restPositions[m];
    // The smallest of the three counts keeps the loop inside the rest list, the pointers and the
    // current vertex data even if the mesh changed since the capture.
    const size_t count = std::min({rest.size(), pointers.size(), static_cast<size_t>(std::max(vertices.count, 0))});
    for (size_t v = 0; v < count; ++v) {
      const RestVertex& r = rest[v];
      const float X = m_scale * r.x + m_offset.x;
      const float Y = m_scale * r.y + m_offset.y;
      const float Z = m_scale * r.z + m_offset.z;
      const float w = (m_distanceWeighted ? r.weight : 1.0f) * q;
      float* p = pointers[v];
      // Each axis takes noise of the other two scaled coordinates: x moves by the noise of (Y, Z),
      // y by (X, Z), z by (X, Y).
      p[0] = r.x + PerlinNoise3(Y, Z, time) * m_strength.x * w;
      p[1] = r.y + PerlinNoise3(X, Z, time) * m_strength.y * w;
      p[2] = r.z + PerlinNoise3(X, Y, time) * m_strength.z * w;
    }
  }
}
