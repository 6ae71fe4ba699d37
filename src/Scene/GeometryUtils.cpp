/*
 * Implements the routines declared in GeometryUtils.h: a flexible-vertex-format layout reader,
 * frustum-plane extraction, a triangle-against-unit-cube test, ray, sphere and light-range box
 * tests, yaw and pitch conversions and small vector helpers. The triangle test classifies each
 * vertex against the six cube faces, then twelve edge planes and eight corner planes, and rejects
 * the triangle when all three vertices lie beyond one shared plane. Next it checks whether any
 * triangle edge crosses a face inside the cube, then whether any cube diagonal pierces the
 * triangle. The box tests map their input into the unit cube's space and call it.
 */
#include "GeometryUtils.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kGeometryPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

}  // namespace

// ---------------------------------------------------------------------------
// Vertex formats
// ---------------------------------------------------------------------------

FvfLayout& DescribeFVF(FvfLayout& out, DWORD fvf) {
  // The defaults assume a 12-byte position with nothing after it, so the colour and
  // texture-coordinate offsets both start right after the position.
  out.hasNormal = 0;
  out.normalOffset = 12;
  out.hasDiffuse = 0;
  out.diffuseOffset = 12;
  out.texCoordOffset = 12;
  if (fvf & D3DFVF_NORMAL) {
    // A normal is three floats, so it moves the colour and texture coordinates 12 bytes further,
    // to offset 24.
    out.hasNormal = 1;
    out.diffuseOffset = 24;
    out.texCoordOffset = 24;
  }
  // The texture-coordinate count sits in bits 8 to 11 of the format.
  out.texCoordCount = static_cast<uint8_t>((fvf >> 8) & 0xF);
  if (out.texCoordCount == 0) return out;
  if (fvf & D3DFVF_DIFFUSE) {
    out.hasDiffuse = 1;
    // Diffuse and specular are each a 4-byte colour; specular moves the texture coordinates but is
    // not reported. Example: XYZ | NORMAL | DIFFUSE | TEX1 gives normal 12, diffuse 24, texture
    // coordinates 28.
    out.texCoordOffset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) out.texCoordOffset += 4;
  return out;
}

// ---------------------------------------------------------------------------
// Frustums
// ---------------------------------------------------------------------------

void ExtractFrustumPlanes(D3DXPLANE planes[6], const D3DXMATRIX& m) {
  // Direct3D clip space keeps 0 <= z <= w, so the near plane is the third column alone, not a sum
  // with the fourth.
  planes[0] = D3DXPLANE(m._14 + m._11, m._24 + m._21, m._34 + m._31, m._44 + m._41);  // left
  planes[1] = D3DXPLANE(m._14 - m._11, m._24 - m._21, m._34 - m._31, m._44 - m._41);  // right
  planes[2] = D3DXPLANE(m._14 - m._12, m._24 - m._22, m._34 - m._32, m._44 - m._42);  // top
  planes[3] = D3DXPLANE(m._14 + m._12, m._24 + m._22, m._34 + m._32, m._44 + m._42);  // bottom
  planes[4] = D3DXPLANE(m._13, m._23, m._33, m._43);                                  // near
  planes[5] = D3DXPLANE(m._14 - m._13, m._24 - m._23, m._34 - m._33, m._44 - m._43);  // far
}

// ---------------------------------------------------------------------------
// Triangle against the unit cube
// ---------------------------------------------------------------------------

uint32_t CubeFaceBits(const D3DXVECTOR3& p) {
  // The comparisons are strict, so a point exactly on a face plane gets no bit and counts as
  // inside.
  uint32_t bits = 0;
  if (p.x > 0.5f) bits |= 0x01;
  if (p.x < -0.5f) bits |= 0x02;
  if (p.y > 0.5f) bits |= 0x04;
  if (p.y < -0.5f) bits |= 0x08;
  if (p.z > 0.5f) bits |= 0x10;
  if (p.z < -0.5f) bits |= 0x20;
  return bits;
}

uint32_t CubeEdgeBits(const D3DXVECTOR3& p) {
  uint32_t bits = 0;
  // These bevel planes cut off the cube along its edges; TriangleCubeIntersect shifts the result
  // into bits 8 to 19.
  if (p.x + p.y > 1.0f) bits |= 0x001;
  if (p.x - p.y > 1.0f) bits |= 0x002;
  if (-p.x + p.y > 1.0f) bits |= 0x004;
  if (-p.x - p.y > 1.0f) bits |= 0x008;
  if (p.x + p.z > 1.0f) bits |= 0x010;
  if (p.x - p.z > 1.0f) bits |= 0x020;
  if (-p.x + p.z > 1.0f) bits |= 0x040;
  if (-p.x - p.z > 1.0f) bits |= 0x080;
  if (p.y + p.z > 1.0f) bits |= 0x100;
  if (p.y - p.z > 1.0f) bits |= 0x200;
  if (-p.y + p.z > 1.0f) bits |= 0x400;
  if (-p.y - p.z > 1.0f) bits |= 0x800;
  return bits;
}

uint32_t CubeCornerBits(const D3DXVECTOR3& p) {
  uint32_t bits = 0;
  // Corner bevel planes; TriangleCubeIntersect shifts the result into bits 24 to 31.
  if (p.x + p.y + p.z > 1.5f) bits |= 0x01;
  if (p.x + p.y - p.z > 1.5f) bits |= 0x02;
  if (p.x - p.y + p.z > 1.5f) bits |= 0x04;
  if (p.x - p.y - p.z > 1.5f) bits |= 0x08;
  if (-p.x + p.y + p.z > 1.5f) bits |= 0x10;
  if (-p.x + p.y - p.z > 1.5f) bits |= 0x20;
  if (-p.x - p.y + p.z > 1.5f) bits |= 0x40;
  if (-p.x - p.y - p.z > 1.5f) bits |= 0x80;
  return bits;
}

uint32_t SegmentPointFaceBits(uint32_t mask, float t, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2) {
  const D3DXVECTOR3 p = p1 + (p2 - p1) * t;
  return CubeFaceBits(p) & mask;
}

int SegmentTouchesCube(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, uint32_t code) {
  struct Face {
    uint32_t bit;
    int axis;
    float plane;
    uint32_t mask;
  };
  // Each mask clears its face's own bit, so the point where the segment meets that face is checked
  // only against the other five. Example: 0x3E is every face bit except 0x01.
  static constexpr Face kFaces[6] = {
      {0x01, 0, 0.5f, 0x3E},  {0x02, 0, -0.5f, 0x3D}, {0x04, 1, 0.5f, 0x3B},
      {0x08, 1, -0.5f, 0x37}, {0x10, 2, 0.5f, 0x2F},  {0x20, 2, -0.5f, 0x1F},
  };
  const float* a = p1;
  const float* b = p2;
  for (const Face& f : kFaces) {
    if (!(code & f.bit)) continue;
    const float span = b[f.axis] - a[f.axis];
    // The callers only pass faces that separate the two points, so the span
    // is never zero; a degenerate call is simply not a touch.
    if (span == 0.0f) continue;
    // The t at which the segment reaches this face plane; when that point is beyond none of the
    // other faces, the segment enters the cube and the result is 0.
    const float t = (f.plane - a[f.axis]) / span;
    if (SegmentPointFaceBits(f.mask, t, p1, p2) == 0) return 0;
  }
  return 1;
}

int PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  // A point outside the triangle's axis-aligned box is rejected at once, with no tolerance.
  if (p.x > std::max({a.x, b.x, c.x}) || p.y > std::max({a.y, b.y, c.y}) || p.z > std::max({a.z, b.z, c.z})) return 1;
  if (p.x < std::min({a.x, b.x, c.x}) || p.y < std::min({a.y, b.y, c.y}) || p.z < std::min({a.z, b.z, c.z})) return 1;

  struct V {
    double x, y, z;
  };
  auto sub = [](const D3DXVECTOR3& u, const D3DXVECTOR3& v) {
    return V{static_cast<double>(u.x) - v.x, static_cast<double>(u.y) - v.y, static_cast<double>(u.z) - v.z};
  };
  auto cross = [](const V& u, const V& v) {
    return V{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  };
  // The differences are taken in double precision. For a point in the triangle's plane each cross
  // product is parallel to the normal; the point counts as inside when, on some axis, all three
  // components agree in sign within kEps.
  const V c1 = cross(sub(a, b), sub(a, p));
  const V c2 = cross(sub(b, c), sub(b, p));
  const V c3 = cross(sub(c, a), sub(c, p));
  constexpr double kEps = 1e-4;
  const double comps[3][3] = {{c1.x, c2.x, c3.x}, {c1.y, c2.y, c3.y}, {c1.z, c2.z, c3.z}};
  for (const auto& axis : comps) {
    if (axis[0] > -kEps && axis[1] > -kEps && axis[2] > -kEps) return 0;
    if (axis[0] < kEps && axis[1] < kEps && axis[2] < kEps) return 0;
  }
  return 1;
}

int TriangleCubeIntersect(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  // A vertex with no face bits lies inside the cube, which already means the triangle meets it.
  uint32_t ca = CubeFaceBits(a);
  if (ca == 0) return 0;
  uint32_t cb = CubeFaceBits(b);
  if (cb == 0) return 0;
  uint32_t cc = CubeFaceBits(c);
  if (cc == 0) return 0;
  // All three vertices beyond one common face means the triangle is wholly outside.
  if (ca & cb & cc) return 1;

  // The same rejection with the edge and corner bevel planes catches triangles that sit outside
  // near an edge or a corner.
  ca |= CubeEdgeBits(a) << 8;
  cb |= CubeEdgeBits(b) << 8;
  cc |= CubeEdgeBits(c) << 8;
  if (ca & cb & cc) return 1;

  ca |= CubeCornerBits(a) << 24;
  cb |= CubeCornerBits(b) << 24;
  cc |= CubeCornerBits(c) << 24;
  if (ca & cb & cc) return 1;

  // Only triangle edges whose endpoints share no bit can cross the cube. SegmentTouchesCube
  // examines just the six face bits of the combined code.
  if ((ca & cb) == 0 && SegmentTouchesCube(a, b, ca | cb) == 0) return 0;
  if ((ca & cc) == 0 && SegmentTouchesCube(a, c, ca | cc) == 0) return 0;
  if ((cb & cc) == 0 && SegmentTouchesCube(b, c, cb | cc) == 0) return 0;

  // The cube's four diagonals against the triangle's plane.
  D3DXVECTOR3 n;
  const D3DXVECTOR3 ab = a - b;
  const D3DXVECTOR3 ac = a - c;
  D3DXVec3Cross(&n, &ab, &ac);
  const float d = D3DXVec3Dot(&n, &a);
  static const D3DXVECTOR3 kDiagonals[4] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
  for (const D3DXVECTOR3& s : kDiagonals) {
    const float ns = D3DXVec3Dot(&n, &s);
    // A diagonal parallel to the triangle's plane cannot pierce it and is skipped.
    if (std::fabs(ns) > 1e-4f) {
      const float t = d / ns;
      if (std::fabs(t) <= 0.5f && PointInTriangle(s * t, a, b, c) == 0) return 0;
    }
  }
  // No test found contact, so the triangle misses the cube.
  return 1;
}

namespace {

// Maps a point into the unit cube's space of the box (centre, size).
D3DXVECTOR3 ToCubeSpace(const D3DXVECTOR3& v, const D3DXVECTOR3& centre, const D3DXVECTOR3& size) {
  return D3DXVECTOR3((v.x - centre.x) / size.x, (v.y - centre.y) / size.y, (v.z - centre.z) / size.z);
}

}  // namespace

bool TriangleIntersectsBoxCorners(const D3DXVECTOR3& cornerA, const D3DXVECTOR3& cornerB, const D3DXVECTOR3& a,
                                  const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  // Dividing by the size maps the box onto the unit cube. Example: for the box (0,0,0) to (2,4,6),
  // the point (1,2,3) maps to the origin and (2,4,6) to (0.5,0.5,0.5).
  const D3DXVECTOR3 centre = (cornerA + cornerB) * 0.5f;
  const D3DXVECTOR3 size = cornerB - cornerA;
  // A flat box has no unit-cube space: it is met by nothing.
  if (size.x == 0.0f || size.y == 0.0f || size.z == 0.0f) return false;
  // TriangleCubeIntersect returns 0 for a hit, hence the comparison.
  return TriangleCubeIntersect(ToCubeSpace(a, centre, size), ToCubeSpace(b, centre, size),
                               ToCubeSpace(c, centre, size)) == 0;
}

bool TriangleIntersectsBox(const BoundingBox& box, const float triangle[9]) {
  return TriangleIntersectsBoxCorners(box.min, box.max, D3DXVECTOR3(triangle), D3DXVECTOR3(triangle + 3),
                                      D3DXVECTOR3(triangle + 6));
}

// ---------------------------------------------------------------------------
// Rays and spheres
// ---------------------------------------------------------------------------

bool RaySlabAxis(float& tmin, float& tmax, float origin, float direction, float min, float max) {
  // A ray parallel to this slab hits only when its origin already lies between min and max.
  if (std::fabs(direction) < 1e-5f) return !(origin < min || origin > max);
  // An origin outside the slab that moves away from it can never enter.
  if ((origin < min && direction < 0.0f) || (origin > max && direction > 0.0f)) return false;
  // Entry and exit distances along the ray; a negative direction reverses them, hence the swap.
  // Example: origin 0, direction 2, slab 4 to 6 gives t1 2 and t2 3.
  float t1 = (min - origin) / direction;
  float t2 = (max - origin) / direction;
  if (t1 > t2) std::swap(t1, t2);
  tmin = std::max(tmin, t1);
  tmax = std::min(tmax, t2);
  // tmax below zero means the whole overlap lies behind the origin.
  return !(tmin > tmax || tmax < 0.0f);
}

bool RayIntersectsBox(const BoundingBox& box, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
  // The interval starts as the whole float range, so the first axis sets it.
  float tmin = -3.4028235e38f;
  float tmax = 3.4028235e38f;
  return RaySlabAxis(tmin, tmax, origin.x, direction.x, box.min.x, box.max.x) &&
         RaySlabAxis(tmin, tmax, origin.y, direction.y, box.min.y, box.max.y) &&
         RaySlabAxis(tmin, tmax, origin.z, direction.z, box.min.z, box.max.z);
}

bool SphereIntersectsBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float radius, const D3DXVECTOR3& centre) {
  // The sum is the squared distance from the centre to the nearest point of the box; only
  // components outside the box add to it. Example: box 0 to 1 and centre (2, 0.5, 0.5) give 1, so
  // radius 1 touches.
  float sum = 0.0f;
  const float* c = centre;
  const float* lo = min;
  const float* hi = max;
  for (int i = 0; i < 3; ++i) {
    if (c[i] < lo[i])
      sum += (c[i] - lo[i]) * (c[i] - lo[i]);
    else if (c[i] > hi[i])
      sum += (c[i] - hi[i]) * (c[i] - hi[i]);
  }
  return sum <= radius * radius;
}

bool LightRangeReachesBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float range, const D3DXMATRIX& world,
                          const D3DXVECTOR3& lightPosition) {
  D3DXMATRIX inverse;
  // A world matrix without an inverse has no object space to test in; such
  // an object keeps its light.
  if (!D3DXMatrixInverse(&inverse, nullptr, &world)) return true;
  D3DXVECTOR3 centre, edge;
  // A point one range away along world +z is carried into object space with the light; their
  // distance there becomes the radius. Under non-uniform scale this radius follows the inverse
  // matrix along world z alone.
  const D3DXVECTOR3 reach = lightPosition + D3DXVECTOR3(0.0f, 0.0f, range);
  D3DXVec3TransformCoord(&centre, &lightPosition, &inverse);
  D3DXVec3TransformCoord(&edge, &reach, &inverse);
  const D3DXVECTOR3 r = edge - centre;
  return SphereIntersectsBox(min, max, D3DXVec3Length(&r), centre);
}

// ---------------------------------------------------------------------------
// Angles
// ---------------------------------------------------------------------------

void DirectionToAngles(const D3DXVECTOR3& v, float* yaw, float* pitch) {
  if (yaw) {
    // asin gives yaw in [-pi/2, pi/2], and a negative x mirrors it to pi - y, so yaw lies in
    // [-pi/2, 3pi/2). Example: (-1, 0, 0) gives pi.
    const float h = std::sqrt(v.x * v.x + v.y * v.y);
    float y = h > 0.0f ? std::asin(v.y / h) : 0.0f;
    if (y != y)
      y = 0.0f;
    else if (v.x < 0.0f)
      y = kGeometryPi - y;
    *yaw = y;
  }
  if (pitch) {
    // The sign matches AnglesToDirection's -sin(pitch). A z beyond [-1, 1] gives NaN from asin,
    // and that becomes pitch 0.
    float p = -std::asin(v.z);
    if (p != p) p = 0.0f;
    *pitch = p;
  }
}

D3DXVECTOR3* AnglesToDirection(D3DXVECTOR3* out, float yaw, float pitch) {
  const float cp = std::cos(pitch);
  *out = D3DXVECTOR3(cp * std::cos(yaw), cp * std::sin(yaw), -std::sin(pitch));
  return out;
}

float LerpAngle(float a, float b, float t) {
  float d = b - a;
  // The difference is taken the short way round. Example: a = 0.1, b = 6.2 gives d = 6.1, replaced
  // by about -0.183. The result is not wrapped back into any range.
  if (std::fabs(d) > kGeometryPi) d = d > 0.0f ? -(kTwoPi - std::fabs(d)) : kTwoPi - std::fabs(d);
  return a + t * d;
}

D3DXVECTOR3* LerpDirection(const D3DXVECTOR3& from, D3DXVECTOR3* out, const D3DXVECTOR3& to, float t) {
  D3DXVECTOR3 f, g;
  // Normalising first keeps the asin arguments in DirectionToAngles within [-1, 1].
  D3DXVec3Normalize(&f, &from);
  D3DXVec3Normalize(&g, &to);
  float yawF, pitchF, yawT, pitchT;
  DirectionToAngles(f, &yawF, &pitchF);
  DirectionToAngles(g, &yawT, &pitchT);
  return AnglesToDirection(out, LerpAngle(yawF, yawT, t), LerpAngle(pitchF, pitchT, t));
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

void NormalizeVector4(float* v) {
  // Only xyz makes up the length, yet w is scaled too, so a plane keeps its meaning. Example: (0,
  // 3, 4, 10) becomes (0, 0.6, 0.8, 2).
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The negated test also leaves a NaN length untouched.
  if (!(len > 0.0f)) return;
  const float r = 1.0f / len;
  for (int i = 0; i < 4; ++i) v[i] *= r;
}

uint16_t ClassifyFloat(float x) {
  // Maps the standard fpclassify categories onto this header's codes; any other category counts as
  // normal.
  switch (std::fpclassify(x)) {
    case FP_NAN:
      return kFloatNaN;
    case FP_INFINITE:
      return kFloatInfinite;
    case FP_SUBNORMAL:
      return kFloatSubnormal;
    case FP_ZERO:
      return kFloatZero;
    default:
      return kFloatNormal;
  }
}
