/*
 * Applies a CNoiseCoord's output to an object's world matrix as a rotation, a translation or a
 * scale, and moves single points by Perlin noise. Each Apply evaluates its own noise once and
 * folds one matrix into the world matrix. It then switches a static object and its subtree to
 * dynamic, so that later updates go on recomputing them.
 */
#include "NoiseModifiers.h"

#include <cfloat>
#include <cmath>

#include "Object.h"
#include "Utils/Utils.h"

namespace {

// A rotation about one axis; the identity for an angle of (nearly) zero.
D3DXMATRIX Rotation(D3DXMATRIX* (*make)(D3DXMATRIX*, float), float angle) {
  D3DXMATRIX m;
  if (std::fabs(angle) <= FLT_EPSILON)
    D3DXMatrixIdentity(&m);
  else
    make(&m, angle);
  return m;
}

}  // namespace

void CNoiseRotation::Apply(Object* object) {
  // Only the rotation sets the look-up position, using the world position before its own turn. All
  // three angles are read from Evaluate's shared buffer before any other noise can overwrite it.
  m_noise.SetPosition(D3DXVECTOR3(object->GetWorldPosition()));
  const float* angles = m_noise.Evaluate();
  const D3DXMATRIX rx = Rotation(D3DXMatrixRotationX, angles[0]);
  const D3DXMATRIX ry = Rotation(D3DXMatrixRotationY, angles[1]);
  const D3DXMATRIX rz = Rotation(D3DXMatrixRotationZ, angles[2]);
  D3DXMATRIX& world = object->GetWorldMatrix();
  world = ry * rx * rz * world;
  if (object->IsStatic()) object->MakeDynamic();
}

void CNoiseTranslation::Apply(Object* object) {
  const float* d = m_noise.Evaluate();
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, d[0], d[1], d[2]);
  D3DXMATRIX& world = object->GetWorldMatrix();
  world = world * t;
  if (object->IsStatic()) object->MakeDynamic();
}

void CNoiseScaling::Apply(Object* object) {
  const float* n = m_noise.Evaluate();
  D3DXMATRIX s;
  D3DXMatrixScaling(&s, n[0], n[1], n[2]);
  D3DXMATRIX& world = object->GetWorldMatrix();
  world = s * world;
  if (object->IsStatic()) object->MakeDynamic();
}

D3DXVECTOR3 NoisePoint(const D3DXVECTOR3& point, float time, const NoisePointParameters& parameters) {
  const float s = parameters.scale;
  // Time and frequency only multiply, so a frequency of 2 at time 3 looks up t = 6 on every axis.
  const float t = time * parameters.frequency;
  return D3DXVECTOR3(point.x + PerlinNoise3(point.y * s, point.z * s, t) * parameters.strength[0],
                     point.y + PerlinNoise3(point.x * s, point.z * s, t) * parameters.strength[1],
                     point.z + PerlinNoise3(point.x * s, point.y * s, t) * parameters.strength[2]);
}
