// Helpers of the content check: the built scene pack, read once through the
// main storage, with look-ups, world matrices and a camera projection.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "ScenePackIO.h"

namespace contenttest {

// The parsed pack (empty, with a test failure, when it cannot be read).
const ScenePack::Scene& Pack();
std::vector<const ScenePack::ObjectProperties*> AllObjects();
const ScenePack::GeomObject* Geom(const std::string& name);
const ScenePack::Light* Light(const std::string& name);
const ScenePack::Camera* Camera(const std::string& name);
const ScenePack::Material* MaterialByName(const std::string& name);

// Bytes of one vertex for the formats the product uses (0 for others).
int VertexStride(int fvf);
int Index(const ScenePack::Mesh& mesh, int k);

struct V3 {
  float x = 0, y = 0, z = 0;
};
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Length(V3 a) { return std::sqrt(Dot(a, a)); }
inline V3 Normalize(V3 a) {
  const float l = Length(a);
  return {a.x / l, a.y / l, a.z / l};
}

struct M4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
M4 Mul(const M4& a, const M4& b);
M4 RotationZ(float angle);  // row vectors, as D3DXMatrixRotationZ
V3 TransformPoint(V3 p, const M4& m);
inline V3 Row(const M4& m, int i) { return {m.m[i][0], m.m[i][1], m.m[i][2]}; }
inline V3 Origin(const M4& m) { return Row(m, 3); }

M4 ObjectMatrix(const ScenePack::ObjectProperties& object);  // the rest pose
// The rest-pose world matrix of an object, light or camera by name.
M4 World(const std::string& name);
// Vertex positions of a mesh in its object's space.
std::vector<V3> Positions(const ScenePack::Mesh& mesh);

// The firebox: inside the opening, between the breast front and the back wall.
struct FireboxBounds {
  float xMin = -400, xMax = 400, yFront = -450, yBack = 0, zMin = 150, zMax = 800;
  bool Contains(V3 p) const {
    return p.x > xMin && p.x < xMax && p.y > yFront && p.y < yBack && p.z > zMin && p.z < zMax;
  }
};

// A pack camera seen at an aspect ratio and vertical field of view, as the
// scene camera turns its world matrix and projection into a view.
class CameraView {
 public:
  CameraView(const ScenePack::Camera& camera, float aspect, float fovY);
  // Normalised device x and y (-1..1 inside the frame); z is the depth in
  // front of the camera.
  V3 Project(V3 world) const;
  // The share of the object's vertices (all meshes) inside the frame.
  float ShareInFrame(const std::string& name) const;

 private:
  M4 m_View;
  float m_fXScale, m_fYScale, m_fNear;
};

}  // namespace contenttest
