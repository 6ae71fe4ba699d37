// Geometry routines shared by the scene code.
//
//   vertex formats   FvfLayout, DescribeFVF
//   frustums         ExtractFrustumPlanes, PlaneDistance (IsPointInFrustum
//                    lives with the graphics helpers, D3DHelpers.h)
//   triangle-cube    TriangleCubeIntersect and its parts, TriangleIntersectsBox,
//                    TriangleIntersectsBoxCorners
//   rays, spheres    RayIntersectsBox, RaySlabAxis, SphereIntersectsBox,
//                    LightRangeReachesBox
//   angles           DirectionToAngles, AnglesToDirection, LerpAngle,
//                    LerpDirection
//   small helpers    vector and float routines
//
// Planes are (a, b, c, d) with the inner side where a x + b y + c z + d is
// positive; they are never normalised, because every test only compares
// signs. Frustums are six planes: left, right, top, bottom, near, far.
//
// Everything here is free of side effects apart from its outputs and runs on
// the render thread.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>

// ---------------------------------------------------------------------------
// Vertex formats
// ---------------------------------------------------------------------------

// What the scene code needs to know of a flexible vertex format: where the
// normal, the vertex colour and the first texture-coordinate set sit.
struct FvfLayout {
  uint8_t hasNormal;
  uint8_t normalOffset;
  uint8_t hasDiffuse;
  uint8_t diffuseOffset;
  uint8_t texCoordCount;
  uint8_t texCoordOffset;
};

// The position is always taken as three floats. A format without texture
// coordinates reports no colour, and its texture-coordinate offset ignores
// colours. Returns out.
FvfLayout& DescribeFVF(FvfLayout& out, DWORD fvf);

// ---------------------------------------------------------------------------
// Frustums
// ---------------------------------------------------------------------------

// The six planes of a row-vector matrix: left = col4 + col1, right = col4 -
// col1, top = col4 - col2, bottom = col4 + col2, near = col3, far = col4 -
// col3. Given view x projection the planes are in world space; given world x
// view x projection in the object's space.
void ExtractFrustumPlanes(D3DXPLANE planes[6], const D3DXMATRIX& m);

inline float PlaneDistance(const D3DXPLANE& plane, const D3DXVECTOR3& p) {
  return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

// ---------------------------------------------------------------------------
// Triangle against the unit cube (centre 0, edge 1)
// ---------------------------------------------------------------------------

// 0x01 x > 0.5, 0x02 x < -0.5, 0x04 y > 0.5, 0x08 y < -0.5, 0x10 z > 0.5,
// 0x20 z < -0.5. A point on a face is inside.
uint32_t CubeFaceBits(const D3DXVECTOR3& p);
// Twelve bits, one per edge plane (sums of two coordinates above 1).
uint32_t CubeEdgeBits(const D3DXVECTOR3& p);
// Eight bits, one per corner plane (sums of three coordinates above 1.5).
uint32_t CubeCornerBits(const D3DXVECTOR3& p);
// The face bits of p1 + t (p2 - p1), the crossed face's own bit masked out.
uint32_t SegmentPointFaceBits(uint32_t mask, float t, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2);
// 0 when the segment touches the cube through one of the faces in code.
int SegmentTouchesCube(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, uint32_t code);
// 0 when p lies in the triangle (with a small tolerance), else 1.
int PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);
// 0 when the triangle meets the unit cube, 1 when it does not.
int TriangleCubeIntersect(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);

// An axis-aligned box, minimum corner first.
struct BoundingBox {
  D3DXVECTOR3 min;
  D3DXVECTOR3 max;
};

// True when the triangle (nine floats, three points) meets the box.
bool TriangleIntersectsBox(const BoundingBox& box, const float triangle[9]);
// True when the triangle meets the box spanned by the corners a and b.
bool TriangleIntersectsBoxCorners(const D3DXVECTOR3& cornerA, const D3DXVECTOR3& cornerB, const D3DXVECTOR3& a,
                                  const D3DXVECTOR3& b, const D3DXVECTOR3& c);

// ---------------------------------------------------------------------------
// Rays and spheres
// ---------------------------------------------------------------------------

// Slab test of one axis: narrows [tmin, tmax]; false when the ray misses.
// A direction component below 1e-5 counts as parallel.
bool RaySlabAxis(float& tmin, float& tmax, float origin, float direction, float min, float max);
// True when the ray from origin along direction meets the box. A box wholly
// behind the origin is missed; no hit distance is given.
bool RayIntersectsBox(const BoundingBox& box, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
// True when the sphere meets the box (touching counts).
bool SphereIntersectsBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float radius, const D3DXVECTOR3& centre);
// True when a light's range reaches a box given in the object's own space.
// The range is carried into that space along world +z.
bool LightRangeReachesBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float range, const D3DXMATRIX& world,
                          const D3DXVECTOR3& lightPosition);

// ---------------------------------------------------------------------------
// Angles (yaw about z from +x, pitch down from the xy plane)
// ---------------------------------------------------------------------------

// Either output may be null. A direction straight up or down has yaw 0.
void DirectionToAngles(const D3DXVECTOR3& direction, float* yaw, float* pitch);
// (cos pitch cos yaw, cos pitch sin yaw, -sin pitch). Returns out.
D3DXVECTOR3* AnglesToDirection(D3DXVECTOR3* out, float yaw, float pitch);
// a + t d, d being b - a taken the short way round the circle.
float LerpAngle(float a, float b, float t);
// Interpolates yaw and pitch of the two directions. Returns out.
D3DXVECTOR3* LerpDirection(const D3DXVECTOR3& from, D3DXVECTOR3* out, const D3DXVECTOR3& to, float t);

// ---------------------------------------------------------------------------
// Small vector and float helpers
// ---------------------------------------------------------------------------

inline void SubtractVector2(float* v, const float* other) {
  v[0] -= other[0];
  v[1] -= other[1];
}
inline void DivideVector2(float* v, float s) {
  const float r = 1.0f / s;
  v[0] *= r;
  v[1] *= r;
}
inline void DivideVector3(float* v, float s) {
  const float r = 1.0f / s;
  v[0] *= r;
  v[1] *= r;
  v[2] *= r;
}
inline void MultiplyVector3(float* v, const float* other) {
  v[0] *= other[0];
  v[1] *= other[1];
  v[2] *= other[2];
}
inline void AddVector3(float* v, const float* other) {
  v[0] += other[0];
  v[1] += other[1];
  v[2] += other[2];
}
inline void CopyVector3(float* v, const float* other) {
  v[0] = other[0];
  v[1] = other[1];
  v[2] = other[2];
}
// Scales all four floats by 1 / |xyz|. A zero-length vector is left alone.
void NormalizeVector4(float* v);
inline bool IsNearZero(float x) { return x < 1e-5f && x > -1e-5f; }
inline bool IsNaNFloat(float x) { return x != x; }
inline bool IsNaNDouble(double x) { return x != x; }

// Classes of ClassifyFloat.
enum : uint16_t {
  kFloatNaN = 1,
  kFloatInfinite = 2,
  kFloatNormal = 3,
  kFloatSubnormal = 4,
  kFloatZero = 5,
};
uint16_t ClassifyFloat(float x);
