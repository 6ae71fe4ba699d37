// Geometry utilities: vertex formats, frustum planes, triangle-cube, ray-box,
// sphere-box and light-range tests, angles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GeometryUtils.h"
#include "Graphics/D3DHelpers.h"
#include "scene_test_util.h"

namespace {

using scenetest::kPi;

TEST(DescribeFVF, LayoutsOfTheSceneFormats) {
  struct Case {
    DWORD fvf;
    FvfLayout expected;
  };
  // Each expected layout lists, in the order compared below, the normal flag and offset, the
  // diffuse flag and offset, and the texture-coordinate count and offset.
  const Case cases[] = {
      {0x112, {1, 12, 0, 24, 1, 24}}, {0x212, {1, 12, 0, 24, 2, 24}}, {0x152, {1, 12, 1, 24, 1, 28}},
      {0x052, {1, 12, 0, 24, 0, 24}},  // colour without texture coordinates: not reported
      {0x1C2, {0, 12, 1, 12, 1, 20}},  // colour and specular before the coordinates
  };
  for (const Case& c : cases) {
    FvfLayout l;
    DescribeFVF(l, c.fvf);
    // Copying the fields into flat arrays lets one loop compare all six, and lets a failure name
    // the field index.
    const uint8_t got[6] = {l.hasNormal,     l.normalOffset,  l.hasDiffuse,
                            l.diffuseOffset, l.texCoordCount, l.texCoordOffset};
    const uint8_t want[6] = {c.expected.hasNormal,     c.expected.normalOffset,  c.expected.hasDiffuse,
                             c.expected.diffuseOffset, c.expected.texCoordCount, c.expected.texCoordOffset};
    // std::hex prints the format under test in hexadecimal in the failure message.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << std::hex << c.fvf << " field " << i;
  }
}

TEST(ExtractFrustumPlanes, IdentityGivesTheClipCube) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  D3DXPLANE p[6];
  ExtractFrustumPlanes(p, m);
  // With the identity the planes bound the clip volume -1..1 in x and y and 0..1 in z: plane 0 is
  // x + 1 >= 0, plane 2 is 1 - y >= 0, plane 4 is z >= 0 and plane 5 is 1 - z >= 0.
  const float want[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p[i].a, want[i][0]) << i;
    EXPECT_EQ(p[i].b, want[i][1]) << i;
    EXPECT_EQ(p[i].c, want[i][2]) << i;
    EXPECT_EQ(p[i].d, want[i][3]) << i;
  }
}

TEST(ExtractFrustumPlanes, PerspectivePlanesSeparateInsideFromOutside) {
  // Eye at the origin looking along +z, 90 degrees, near 1, far 100.
  D3DXMATRIX proj;
  // At 90 degrees with aspect 1 the half-width at depth z is z, so at z = 50 the points x = ±60
  // lie outside and (49, 49, 50) lies inside.
  D3DXMatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 1.0f, 100.0f);
  D3DXPLANE p[6];
  ExtractFrustumPlanes(p, proj);
  struct Case {
    D3DXVECTOR3 point;
    int failingPlane;  // -1 inside
  };
  const Case cases[] = {
      {{0, 0, 50}, -1},  {{-60, 0, 50}, 0}, {{60, 0, 50}, 1}, {{0, 60, 50}, 2},
      {{0, -60, 50}, 3}, {{0, 0, 0.5f}, 4}, {{0, 0, 150}, 5}, {{49, 49, 50}, -1},
  };
  for (const Case& c : cases) {
    int failing = -1;
    // The loop stops at the first negative distance, so each case names the lowest-index plane it
    // fails.
    for (int i = 0; i < 6 && failing < 0; ++i)
      if (PlaneDistance(p[i], c.point) < 0) failing = i;
    EXPECT_EQ(failing, c.failingPlane) << c.point.x << "," << c.point.y << "," << c.point.z;
    // IsPointInFrustum must agree with the plane-by-plane check: true exactly when no plane
    // failed.
    EXPECT_EQ(IsPointInFrustum(p, c.point), c.failingPlane < 0);
  }
}

TEST(TriangleCubeIntersect, Cases) {
  struct Case {
    const char* what;
    D3DXVECTOR3 a, b, c;
    int expected;  // 0 meets
  };
  // The cases fit a cube spanning -0.5..0.5 on each axis. For example, the plane x + y + z = 1.4
  // passes below the corner (0.5, 0.5, 0.5), whose sum is 1.5, so it cuts; at 1.6 it passes
  // beyond. A result of 0 means the triangle meets the cube.
  const Case cases[] = {
      {"vertex on a face (strict test)", {0.5f, 0, 0}, {2, 0, 0}, {2, 1, 0}, 0},
      {"all beyond x = 0.5", {0.6f, -2, 0}, {3, 2, 0}, {0.6f, 2, 1}, 1},
      {"big triangle through the middle", {-2, -2, 0}, {2, -2, 0}, {0, 3, 0}, 0},
      {"an edge pierces the cube", {-2, 0, 0}, {2, 0, 0}, {0, 5, 5}, 0},
      {"beyond one edge plane", {1.1f, 0, 0}, {0, 1.1f, 0}, {0.6f, 0.6f, 0}, 1},
      {"plane cutting a corner off", {1.4f, 0, 0}, {0, 1.4f, 0}, {0, 0, 1.4f}, 0},
      {"plane just missing that corner", {1.6f, 0, 0}, {0, 1.6f, 0}, {0, 0, 1.6f}, 1},
      {"vertex inside", {0, 0, 0}, {5, 5, 5}, {5, 6, 5}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TriangleCubeIntersect(c.a, c.b, c.c), c.expected) << c.what;
}

TEST(TriangleCubeIntersect, BoxFormsMapIntoTheUnitCube) {
  const BoundingBox box{{10, 10, 10}, {12, 12, 12}};
  // The first triangle lies at z = 11 and covers (11, 11) inside the box. The second has every x
  // at 13 or more, past the box's x = 12.
  const float through[9] = {8, 8, 11, 14, 8, 11, 11, 16, 11};
  const float beside[9] = {13, 8, 11, 14, 8, 11, 13.5f, 16, 11};
  EXPECT_TRUE(TriangleIntersectsBox(box, through));
  EXPECT_FALSE(TriangleIntersectsBox(box, beside));
  // The corner form takes the box's max corner before its min, then three corners read from
  // successive triples of the array.
  EXPECT_TRUE(TriangleIntersectsBoxCorners(box.max, box.min, D3DXVECTOR3(through), D3DXVECTOR3(through + 3),
                                           D3DXVECTOR3(through + 6)));
}

TEST(RayIntersectsBox, Cases) {
  const BoundingBox box{{-1, -1, -1}, {1, 1, 1}};
  struct Case {
    const char* what;
    D3DXVECTOR3 origin, direction;
    bool expected;
  };
  // A ray starting inside always hits, whatever its direction. A ray lying exactly on a slab bound
  // counts as a hit, while a near-parallel one just outside the y slab misses.
  const Case cases[] = {
      {"from inside, any way", {0.5f, 0, 0}, {0, 0, -1}, true},
      {"from inside, backwards too", {0, 0, 0}, {-0.3f, 0.9f, 0.1f}, true},
      {"straight ahead", {-5, 0, 0}, {1, 0, 0}, true},
      {"box behind the origin", {5, 0, 0}, {1, 0, 0}, false},
      {"parallel outside the y slab", {-5, 2, 0}, {1, 0.000001f, 0}, false},
      {"parallel on the slab's bound", {-5, 1, 0}, {1, 0, 0}, true},
      {"diagonal miss", {-5, 0, 0}, {1, 1, 0}, false},
      {"diagonal hit", {-3, -3, -3}, {1, 1, 1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(RayIntersectsBox(box, c.origin, c.direction), c.expected) << c.what;
}

TEST(SphereIntersectsBox, TouchingCountsAndDistanceIsEuclidean) {
  const D3DXVECTOR3 lo(0, 0, 0), hi(1, 1, 1);
  // The centre (2, 0.5, 0.5) is exactly 1 from the face x = 1, so a radius of 1 touches and
  // counts, and 0.99 falls short.
  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 1.0f, D3DXVECTOR3(2, 0.5f, 0.5f)));
  EXPECT_FALSE(SphereIntersectsBox(lo, hi, 0.99f, D3DXVECTOR3(2, 0.5f, 0.5f)));
  // Off a corner: the distance is sqrt(3) * 1, not 1 per axis.
  EXPECT_FALSE(SphereIntersectsBox(lo, hi, 1.5f, D3DXVECTOR3(2, 2, 2)));
  // The distance to the corner (1, 1, 1) is sqrt(3), about 1.732, so 1.75 reaches it.
  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 1.75f, D3DXVECTOR3(2, 2, 2)));
  // A centre inside the box intersects even with radius zero.
  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 0.0f, D3DXVECTOR3(0.5f, 0.5f, 0.5f)));
}

TEST(LightRangeReachesBox, RangeIsCarriedIntoObjectSpace) {
  // The object is scaled by 2 and moved to x = 10: its box [-1, 1] covers
  // world x 8..12.
  D3DXMATRIX scale, move, world;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  D3DXMatrixTranslation(&move, 10, 0, 0);
  // D3DX multiplies row vectors, so scale is applied first and then the move.
  world = scale * move;
  const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
  // The light at x = 15 is 3 from the box's world face at x = 12, so a range of 3 reaches it and
  // 2.9 does not.
  EXPECT_TRUE(LightRangeReachesBox(lo, hi, 3.0f, world, D3DXVECTOR3(15, 0, 0)));
  EXPECT_FALSE(LightRangeReachesBox(lo, hi, 2.9f, world, D3DXVECTOR3(15, 0, 0)));
  D3DXMATRIX singular;
  D3DXMatrixScaling(&singular, 0, 0, 0);
  // With a singular world matrix the light is reported as reaching the box, even from 100 away
  // with range 1.
  EXPECT_TRUE(LightRangeReachesBox(lo, hi, 1.0f, singular, D3DXVECTOR3(100, 0, 0)));
}

TEST(Angles, DirectionsAndBack) {
  struct Case {
    D3DXVECTOR3 v;
    float yaw, pitch;
  };
  // Yaw is measured in the xy plane from +x toward +y. Pitch is minus the angle above that plane,
  // so +z gives -pi/2. The zero vector gives 0 and 0.
  const Case cases[] = {
      {{0, 0, 1}, 0, -kPi / 2},        {{-1, 0, 0}, kPi, 0}, {{1, 1, 0}, kPi / 4, 0}, {{0, -1, 0}, -kPi / 2, 0},
      {{-1, -1, 0}, kPi + kPi / 4, 0}, {{0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    // The -9 starting values show that both outputs get written, even for the zero vector.
    float yaw = -9, pitch = -9;
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &c.v);
    DirectionToAngles(n, &yaw, &pitch);
    EXPECT_NEAR(yaw, c.yaw, 1e-5f) << c.v.x << "," << c.v.y << "," << c.v.z;
    EXPECT_NEAR(pitch, c.pitch, 1e-5f);
    // The zero vector has no direction to rebuild, so it skips the round trip.
    if (D3DXVec3Length(&c.v) > 0) {
      D3DXVECTOR3 back;
      AnglesToDirection(&back, yaw, pitch);
      EXPECT_NEAR(back.x, n.x, 1e-5f);
      EXPECT_NEAR(back.y, n.y, 1e-5f);
      EXPECT_NEAR(back.z, n.z, 1e-5f);
    }
  }
  float pitchOnly = 0;
  // A null yaw pointer is accepted and only pitch is written; for z = -0.8 the pitch is asin(0.8),
  // positive.
  DirectionToAngles(D3DXVECTOR3(0.6f, 0, -0.8f), nullptr, &pitchOnly);
  EXPECT_NEAR(pitchOnly, std::asin(0.8f), 1e-6f);
}

TEST(Angles, LerpAngleTakesTheShortWay) {
  struct Case {
    float a, b, t, expected;
  };
  // From 3 to -3 the short way crosses pi: the gap is 2pi - 6, about 0.283, so halfway lands at
  // about 3.14, not at 0. The result is left unwrapped, so going the other way gives below -3.
  const Case cases[] = {
      {3, -3, 0.5f, 3 + (6.2831855f - 6) * 0.5f},
      {-3, 3, 0.5f, -3 - (6.2831855f - 6) * 0.5f},
      {0, 1, 0.25f, 0.25f},
      {1, -1, 1, -1},
  };
  for (const Case& c : cases) EXPECT_NEAR(LerpAngle(c.a, c.b, c.t), c.expected, 1e-5f) << c.a << " " << c.b;
  D3DXVECTOR3 mid;
  // The inputs have lengths 2 and 3, yet the result is the unit vector at 45 degrees, so both ends
  // are taken as directions.
  LerpDirection(D3DXVECTOR3(2, 0, 0), &mid, D3DXVECTOR3(0, 3, 0), 0.5f);
  EXPECT_NEAR(mid.x, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(mid.y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(mid.z, 0, 1e-5f);
}

TEST(VectorHelpers, NormalizeVector4ScalesAllFour) {
  // The length comes from x, y and z only (5 here), but all four components are divided, so w goes
  // from 10 to 2.
  float v[4] = {3, 0, 4, 10};
  NormalizeVector4(v);
  EXPECT_NEAR(v[0], 0.6f, 1e-6f);
  EXPECT_NEAR(v[2], 0.8f, 1e-6f);
  EXPECT_NEAR(v[3], 2.0f, 1e-5f);
  float zero[4] = {0, 0, 0, 5};
  // When x, y and z are all zero the vector is left as it is, and w keeps 5.
  NormalizeVector4(zero);
  EXPECT_EQ(zero[3], 5.0f);
  EXPECT_EQ(ClassifyFloat(std::nanf("")), kFloatNaN);
  // 1e-40 lies below the smallest normal float, and -0.0 classifies as zero, not as negative.
  EXPECT_EQ(ClassifyFloat(1e-40f), kFloatSubnormal);
  EXPECT_EQ(ClassifyFloat(-0.0f), kFloatZero);
  EXPECT_EQ(ClassifyFloat(HUGE_VALF), kFloatInfinite);
  EXPECT_EQ(ClassifyFloat(1.0f), kFloatNormal);
  EXPECT_TRUE(IsNearZero(9e-6f));
  EXPECT_FALSE(IsNearZero(-1e-5f));
}

}  // namespace
