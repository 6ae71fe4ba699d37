// Vectors, row-vector 4x4 matrices (translation in the fourth row, as the
// scene pack stores them) and triangle-mesh builders. World units are
// millimetres, Z up, y away from the viewer. Front faces wind clockwise as
// seen from outside: the builders take each face's outward normal and order
// the corners to match.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct V3 {
  float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(V3 a) { return std::sqrt(Dot(a, a)); }
inline V3 Normalize(V3 a) {
  const float l = Length(a);
  return l > 0 ? a * (1 / l) : a;
}

struct M4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
M4 Translation(V3 t);
M4 RotationX(float a);  // as D3DXMatrixRotationX: row vectors, left-multiplied
M4 RotationY(float a);
M4 RotationZ(float a);
M4 Scaling(float s);
M4 Mul(const M4& a, const M4& b);  // a then b
// Rows are the local axes in world space and the origin.
M4 FromAxes(V3 x, V3 y, V3 z, V3 origin);
// Inverse of a rotation-and-translation matrix.
M4 RigidInverse(const M4& a);
V3 TransformPoint(V3 p, const M4& m);
V3 TransformVector(V3 v, const M4& m);
inline V3 Origin(const M4& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }

struct Vertex {
  V3 p, n;
  float u = 0, v = 0, u2 = 0, v2 = 0;
};

struct Mesh {
  std::string material;
  bool twoUV = false;  // second texture-coordinate set (format 0x212)
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;

  uint16_t Add(const Vertex& v);
  // One triangle, wound to face along `outward`.
  void Tri(uint16_t a, uint16_t b, uint16_t c, V3 outward);
  // A quad of four corners in order around it; faces along the first corner's normal.
  void Quad(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d);
  void Transform(const M4& m);
};

// A rectangle from `origin` spanning `along` and `up`, cut into nu x nv
// quads, texture coordinates in units of `tile` millimetres (u along, v
// down `up`), facing `normal`. The second set, when used, spans 0..1.
void AddPanel(Mesh& mesh, V3 origin, V3 along, V3 up, V3 normal, int nu, int nv, float tile);
// An axis-aligned box; `faces` is a mask of +x 1, -x 2, +y 4, -y 8, +z 16, -z 32.
void AddBox(Mesh& mesh, V3 lo, V3 hi, float tile, int faces = 63);
// A tube from a to b of radius r0 at a and r1 at b; u runs round (`wrapU`
// times), v along in units of `tile`; optional caps.
void AddTube(Mesh& mesh, V3 a, V3 b, float r0, float r1, int segments, float wrapU, float tile, bool capA, bool capB);
void AddSphere(Mesh& mesh, V3 centre, float radius, int segments);
// A disc facing `normal`, texture spanning it once.
void AddDisc(Mesh& mesh, V3 centre, V3 normal, V3 upHint, float radius, int segments);

}  // namespace content
