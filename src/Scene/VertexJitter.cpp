/*
 * Moves a deformable geometry object's mesh vertices in place, frame by frame. Capture records
 * each vertex's rest position and a weight from its distance to the object's local position, then
 * draws a first random amplitude and speed per axis. Apply captures on first use and steps each
 * enabled axis's offset toward its target by speed times the frame's milliseconds. It then writes
 * rest plus offset into the mesh buffer.
 */
#include "VertexJitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DeformableGeometry.h"
#include "NoiseModifiers.h"
#include "Object.h"
#include "Utils/Utils.h"

VertexJitter::VertexJitter() : m_clock(1.0f) {}

void VertexJitter::SetAxes(bool x, bool y, bool z) {
  m_axes[0] = x;
  m_axes[1] = y;
  m_axes[2] = z;
}

void VertexJitter::SetAmplitudeRange(float minimum, float maximum) {
  m_amplitude[0] = minimum;
  m_amplitude[1] = maximum;
}

void VertexJitter::SetSpeedRange(float minimum, float maximum) {
  m_speed[0] = minimum;
  m_speed[1] = maximum;
}

void VertexJitter::Capture(Object* object) {
  // Set before the type check, so an object that is not deformable leaves no meshes and is not
  // captured again until Recapture.
  m_captured = true;
  m_vertices.clear();
  auto* geometry = dynamic_cast<DeformableGeometry*>(object);
  if (!geometry) return;
  const float* origin = object->GetLocalPosition();
  const int meshes = geometry->GetDeformableMeshCount();
  m_vertices.resize(static_cast<size_t>(std::max(meshes, 0)));
  for (int m = 0; m < meshes; ++m) {
    geometry->MakeMeshBufferDynamic(m);
    const DeformableGeometry::MeshVertices v = geometry->GetMeshVertices(m, false);
    // A vertex shorter than three floats has no position to read, so that mesh keeps an empty
    // state list.
    if (!v.data || v.stride < static_cast<int>(3 * sizeof(float))) continue;
    std::vector<VertexState>& states = m_vertices[static_cast<size_t>(m)];
    float largest = 0.0f;
    for (int i = 0; i < v.count; ++i) {
      VertexState s{};
      std::memcpy(s.rest, v.data + static_cast<size_t>(i) * v.stride, sizeof s.rest);
      const float dx = s.rest[0] - origin[0], dy = s.rest[1] - origin[1], dz = s.rest[2] - origin[2];
      s.weight = std::sqrt(dx * dx + dy * dy + dz * dz);
      largest = std::max(largest, s.weight);
      states.push_back(s);
    }
    for (VertexState& s : states) {
      // Weights run from 0 to 1: distances 2 and 4 give 0.5 and 1. When every vertex sits on the
      // local position, all weights are 0, so amplitudes and speeds are 0 and nothing moves.
      s.weight = largest > 0.0f ? s.weight / largest : 0.0f;
      for (AxisState& a : s.axis) {
        a.amplitude = RandomFloat(m_amplitude[0], m_amplitude[1]) * s.weight;
        a.speed = RandomFloat(m_speed[0], m_speed[1]) * s.weight;
      }
    }
  }
}

void VertexJitter::Apply(Object* object) {
  if (object->GetType() != Object::kGeomObject) return;
  auto* geometry = dynamic_cast<DeformableGeometry*>(object);
  if (!geometry) return;
  if (!m_captured) Capture(object);
  const float elapsedMs = static_cast<float>(m_clock.GetFrameTime()) * 1000.0f;
  // A zero, negative or NaN frame time leaves the buffers untouched.
  if (!(elapsedMs > 0.0f)) return;
  for (size_t m = 0; m < m_vertices.size(); ++m) {
    const DeformableGeometry::MeshVertices v = geometry->GetMeshVertices(static_cast<int>(m), true);
    if (!v.data) continue;
    std::vector<VertexState>& states = m_vertices[m];
    // Only vertices present both in the capture and in the current buffer are written.
    const size_t count = std::min(states.size(), static_cast<size_t>(std::max(v.count, 0)));
    for (size_t i = 0; i < count; ++i) {
      VertexState& s = states[i];
      auto* p = reinterpret_cast<float*>(v.data + i * static_cast<size_t>(v.stride));
      for (int k = 0; k < 3; ++k) {
        if (!m_axes[k]) continue;
        AxisState& a = s.axis[k];
        const float direction = Sign(a.amplitude - a.offset);
        // With speed 0.001 per millisecond and a 16 ms frame, the offset moves 0.016 toward its
        // target.
        a.offset += elapsedMs * a.speed * direction;
        if (Sign(a.amplitude - a.offset) != direction || a.offset == a.amplitude) {
          // Passed the target: stop there and turn round.
          a.offset = a.amplitude;
          const float sign = -Sign(a.amplitude);
          a.amplitude = sign * RandomFloat(m_amplitude[0], m_amplitude[1]) * s.weight;
          a.speed = RandomFloat(m_speed[0], m_speed[1]) * s.weight;
        }
        p[k] = s.rest[k] + a.offset;
      }
    }
  }
}
