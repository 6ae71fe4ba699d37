/*
 * Builds the transform matrices and triangle meshes the content generator writes. Matrices act on
 * row vectors, so a point is multiplied on the left and Mul(a, b) applies a first. Each builder
 * appends vertices through Mesh::Add, which hands out 16-bit indices. It then emits triangles
 * through Mesh::Tri, which orders the corners against an outward direction. The builders share no
 * state beyond the Mesh they are given, so several shapes can go into one mesh and the whole can
 * be moved afterwards with Mesh::Transform.
 */
#include "Geometry.h"

#include <stdexcept>

#include "Noise.h"

namespace content {

// The offset sits in the fourth row, which TransformPoint adds and TransformVector skips.
M4 Translation(V3 t) {
  M4 r;
  r.m[3][0] = t.x, r.m[3][1] = t.y, r.m[3][2] = t.z;
  return r;
}

// With p times the matrix, y' = y cos a - z sin a and z' = y sin a + z cos a; a = pi/2 takes (0,
// 1, 0) to (0, 0, 1).
M4 RotationX(float a) {
  M4 r;
  r.m[1][1] = std::cos(a), r.m[1][2] = std::sin(a);
  r.m[2][1] = -std::sin(a), r.m[2][2] = std::cos(a);
  return r;
}

// x' = x cos a + z sin a and z' = z cos a - x sin a; a = pi/2 takes (1, 0, 0) to (0, 0, -1).
M4 RotationY(float a) {
  M4 r;
  r.m[0][0] = std::cos(a), r.m[0][2] = -std::sin(a);
  r.m[2][0] = std::sin(a), r.m[2][2] = std::cos(a);
  return r;
}

// x' = x cos a - y sin a and y' = x sin a + y cos a; a = pi/2 takes (1, 0, 0) to (0, 1, 0).
M4 RotationZ(float a) {
  M4 r;
  r.m[0][0] = std::cos(a), r.m[0][1] = std::sin(a);
  r.m[1][0] = -std::sin(a), r.m[1][1] = std::cos(a);
  return r;
}

// The translation row stays zero, so this scales about the origin.
M4 Scaling(float s) {
  M4 r;
  r.m[0][0] = r.m[1][1] = r.m[2][2] = s;
  return r;
}

// Plain product a times b; since p * a * b applies a first, Mul(Scaling(s), Translation(t)) scales
// and then moves.
M4 Mul(const M4& a, const M4& b) {
  M4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// The fourth column stays 0, 0, 0, 1 from the identity, so local (1, 0, 0) maps to o + x.
M4 FromAxes(V3 x, V3 y, V3 z, V3 o) {
  M4 r;
  const V3 rows[4] = {x, y, z, o};
  for (int i = 0; i < 4; ++i) r.m[i][0] = rows[i].x, r.m[i][1] = rows[i].y, r.m[i][2] = rows[i].z;
  return r;
}

// Transposing the 3x3 part inverts it only when it is orthonormal; the offset then becomes minus t
// times that transpose, undoing p' = p R + t.
M4 RigidInverse(const M4& a) {
  M4 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  const V3 t = Origin(a);
  for (int j = 0; j < 3; ++j) r.m[3][j] = -(t.x * r.m[0][j] + t.y * r.m[1][j] + t.z * r.m[2][j]);
  return r;
}

// The fourth column is ignored, so there is no perspective divide.
V3 TransformPoint(V3 p, const M4& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

V3 TransformVector(V3 v, const M4& m) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

uint16_t Mesh::Add(const Vertex& v) {
  // Capping the count at 65535 keeps every returned index within 0..65534; the message names the
  // material so the mesh can be found.
  if (vertices.size() >= 65535) throw std::runtime_error("mesh for " + material + " has more than 65535 vertices");
  vertices.push_back(v);
  return static_cast<uint16_t>(vertices.size() - 1);
}

void Mesh::Tri(uint16_t a, uint16_t b, uint16_t c, V3 outward) {
  // n is unnormalised; only its sign against outward matters.
  const V3 n = Cross(vertices[b].p - vertices[a].p, vertices[c].p - vertices[a].p);
  // Seen from the side `outward` points to, a clockwise triangle has its
  // right-handed cross product pointing away from the viewer.
  if (Dot(n, outward) > 0) std::swap(b, c);
  // After the swap, Cross(b - a, c - a) points against outward; if n is zero or perpendicular to
  // outward, the given order is kept.
  indices.insert(indices.end(), {a, b, c});
}

void Mesh::Quad(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
  // Four fresh vertices every call, shared with nothing, so neighbouring quads keep their own
  // normals and texture coordinates.
  const uint16_t i0 = Add(a), i1 = Add(b), i2 = Add(c), i3 = Add(d);
  Tri(i0, i1, i2, a.n);
  Tri(i0, i2, i3, a.n);
}

void Mesh::Transform(const M4& m) {
  for (auto& v : vertices) {
    v.p = TransformPoint(v.p, m);
    // Normals pass through the 3x3 part only and are renormalised, so a uniform Scaling leaves
    // them unit length.
    v.n = Normalize(TransformVector(v.n, m));
  }
}

void AddPanel(Mesh& mesh, V3 origin, V3 along, V3 up, V3 normal, int nu, int nv, float tile) {
  const float lu = Length(along), lv = Length(up);
  // Grid of (nu + 1) x (nv + 1) indices, row by row, so corner (i, j) is idx[j * (nu + 1) + i].
  std::vector<uint16_t> idx;
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) {
      const float fu = static_cast<float>(i) / nu, fv = static_cast<float>(j) / nv;
      Vertex v;
      v.p = origin + along * fu + up * fv;
      v.n = normal;
      // u counts tiles along the panel, and v counts them down from the top edge: along 2000 mm
      // with tile 500 gives u from 0 to 4, and fv = 1 gives v = 0.
      v.u = fu * lu / tile;
      v.v = (1 - fv) * lv / tile;
      v.u2 = fu;
      v.v2 = 1 - fv;
      idx.push_back(mesh.Add(v));
    }
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const uint16_t a = idx[j * (nu + 1) + i], b = idx[j * (nu + 1) + i + 1];
      const uint16_t c = idx[(j + 1) * (nu + 1) + i + 1], d = idx[(j + 1) * (nu + 1) + i];
      // Each cell splits along its a-c diagonal; Tri turns both halves to face normal, whichever
      // way along and up are handed.
      mesh.Tri(a, b, c, normal);
      mesh.Tri(a, c, d, normal);
    }
}

void AddBox(Mesh& mesh, V3 lo, V3 hi, float tile, int faces) {
  const V3 s = hi - lo;
  // One quad per face, and no vertex is shared between faces, so each face keeps its flat normal.
  const int n = 1;
  // The four side faces use +z as up, so their v runs down from the top; the +z and -z faces use
  // y.
  if (faces & 1) AddPanel(mesh, {hi.x, lo.y, lo.z}, {0, s.y, 0}, {0, 0, s.z}, {1, 0, 0}, n, n, tile);
  if (faces & 2) AddPanel(mesh, {lo.x, hi.y, lo.z}, {0, -s.y, 0}, {0, 0, s.z}, {-1, 0, 0}, n, n, tile);
  if (faces & 4) AddPanel(mesh, {hi.x, hi.y, lo.z}, {-s.x, 0, 0}, {0, 0, s.z}, {0, 1, 0}, n, n, tile);
  if (faces & 8) AddPanel(mesh, {lo.x, lo.y, lo.z}, {s.x, 0, 0}, {0, 0, s.z}, {0, -1, 0}, n, n, tile);
  if (faces & 16) AddPanel(mesh, {lo.x, lo.y, hi.z}, {s.x, 0, 0}, {0, s.y, 0}, {0, 0, 1}, n, n, tile);
  if (faces & 32) AddPanel(mesh, {lo.x, hi.y, lo.z}, {s.x, 0, 0}, {0, -s.y, 0}, {0, 0, -1}, n, n, tile);
}

void AddTube(Mesh& mesh, V3 a, V3 b, float r0, float r1, int segments, float wrapU, float tile, bool capA, bool capB) {
  const V3 axis = Normalize(b - a);
  // Cross(axis, hint) would vanish for a hint along the axis, so a near-vertical axis takes x as
  // its hint.
  const V3 hint = std::fabs(axis.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0};
  const V3 side = Normalize(Cross(axis, hint));
  const V3 other = Cross(side, axis);
  const float len = Length(b - a);
  // Adding axis * slope makes each normal perpendicular to the cone's side: r0 = 20 and r1 = 10
  // over len = 100 give slope 0.1, tilting the normals toward b.
  const float slope = (r0 - r1) / len;
  std::vector<uint16_t> ring0, ring1;
  // segments + 1 vertices per ring: the last one repeats the first position but carries u = wrapU,
  // so the texture does not run backwards across the seam.
  for (int i = 0; i <= segments; ++i) {
    const float t = static_cast<float>(i) / segments * 2 * kPi;
    const V3 dir = side * std::cos(t) + other * std::sin(t);
    const V3 n = Normalize(dir + axis * slope);
    Vertex v0{a + dir * r0, n, static_cast<float>(i) / segments * wrapU, 0, static_cast<float>(i) / segments, 0};
    Vertex v1{b + dir * r1, n, static_cast<float>(i) / segments * wrapU, len / tile, static_cast<float>(i) / segments, 1};
    ring0.push_back(mesh.Add(v0));
    ring1.push_back(mesh.Add(v1));
  }
  for (int i = 0; i < segments; ++i) {
    // The average of the edge's two normals, used only to pick the winding.
    const V3 mid = Normalize((mesh.vertices[ring0[i]].n + mesh.vertices[ring0[i + 1]].n));
    mesh.Tri(ring0[i], ring0[i + 1], ring1[i + 1], mid);
    mesh.Tri(ring0[i], ring1[i + 1], ring1[i], mid);
  }
  auto cap = [&](V3 c, float r, V3 n) {
    // A radius of zero or less, as at a pointed end, gets no cap.
    if (r <= 0) return;
    // Cap vertices are separate from the ring's, so they can carry the flat cap normal; texture
    // coordinates centre on 0.5, 0.5.
    Vertex centre{c, n, 0.5f, 0.5f, 0.5f, 0.5f};
    const uint16_t ci = mesh.Add(centre);
    std::vector<uint16_t> ring;
    for (int i = 0; i <= segments; ++i) {
      const float t = static_cast<float>(i) / segments * 2 * kPi;
      Vertex v{c + (side * std::cos(t) + other * std::sin(t)) * r, n, 0.5f + 0.5f * std::cos(t),
               0.5f + 0.5f * std::sin(t), 0.5f + 0.5f * std::cos(t), 0.5f + 0.5f * std::sin(t)};
      ring.push_back(mesh.Add(v));
    }
    for (int i = 0; i < segments; ++i) mesh.Tri(ci, ring[i], ring[i + 1], n);
  };
  // The cap at a faces back along the axis, and the one at b faces forward.
  if (capA) cap(a, r0, axis * -1);
  if (capB) cap(b, r1, axis);
}

void AddSphere(Mesh& mesh, V3 centre, float radius, int segments) {
  // rings = segments / 2 bands; theta runs from +z at j = 0 to -z at j = rings, and phi goes once
  // round.
  const int rings = segments / 2;
  std::vector<uint16_t> idx;
  for (int j = 0; j <= rings; ++j)
    for (int i = 0; i <= segments; ++i) {
      const float th = static_cast<float>(j) / rings * kPi, ph = static_cast<float>(i) / segments * 2 * kPi;
      const V3 n{std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
      Vertex v{centre + n * radius, n, static_cast<float>(i) / segments, static_cast<float>(j) / rings,
               static_cast<float>(i) / segments, static_cast<float>(j) / rings};
      idx.push_back(mesh.Add(v));
    }
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      const uint16_t a = idx[j * (segments + 1) + i], b = idx[j * (segments + 1) + i + 1];
      const uint16_t c = idx[(j + 1) * (segments + 1) + i + 1], d = idx[(j + 1) * (segments + 1) + i];
      const V3 out = Normalize(mesh.vertices[a].n + mesh.vertices[c].n);
      // Row 0 is all at the +z pole, so a and b coincide there and that half is skipped; on the
      // last band c and d share the -z pole.
      if (j > 0) mesh.Tri(a, b, c, out);
      if (j < rings - 1) mesh.Tri(a, c, d, out);
    }
}

void AddDisc(Mesh& mesh, V3 centre, V3 normal, V3 upHint, float radius, int segments) {
  // upHint must not be parallel to normal: their zero cross product stays zero through Normalize
  // and puts every ring vertex on the centre.
  const V3 right = Normalize(Cross(upHint, normal));
  const V3 up = Cross(normal, right);
  const uint16_t ci = mesh.Add({centre, normal, 0.5f, 0.5f, 0.5f, 0.5f});
  std::vector<uint16_t> ring;
  for (int i = 0; i <= segments; ++i) {
    const float t = static_cast<float>(i) / segments * 2 * kPi;
    const float c = std::cos(t), s = std::sin(t);
    // v falls as s rises, so the texture's top lies toward up.
    ring.push_back(mesh.Add({centre + right * (c * radius) + up * (s * radius), normal, 0.5f + 0.5f * c, 0.5f - 0.5f * s,
                             0.5f + 0.5f * c, 0.5f - 0.5f * s}));
  }
  for (int i = 0; i < segments; ++i) mesh.Tri(ci, ring[i], ring[i + 1], normal);
}

}  // namespace content
