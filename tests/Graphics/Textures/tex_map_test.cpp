/*
 * Checks the texture map classes against a controllable clock and, for environment maps, a real
 * device. Diffuse and light maps take a CGlobalDebugTimer at construction. Setting that timer
 * before and after building a map fixes which frame, UV transform or change flag the map reports.
 * The environment map test creates a cube texture on the GraphicsTest fixture's device. It follows
 * the cube's reference count through TakeCube, Assign and SetCubeTexture, then drives Update with
 * and without a fixed camera view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "TexMap.h"
#include "graphics_fixture.h"

namespace {

// Frames are only handed back, never used, so fake pointers stand in.
IDirect3DTexture9* FakeTexture(uintptr_t i) { return reinterpret_cast<IDirect3DTexture9*>(0x1000 * i); }

class MapClockTest : public ::testing::Test {
 protected:
  // Shared by every map in a test; SetTime moves it, so frame and UV results depend only on the
  // times the test sets.
  CGlobalDebugTimer clock_;
};

TEST_F(MapClockTest, NoisePhasesStayWithinAThousand) {
  // The C library draws up to 2^31 - 1; the phases are meant for 0..1000.
  std::srand(7);
  float largest = 0;
  for (int i = 0; i < 50; ++i) {
    DiffuseMap map(&clock_);
    for (int k = 0; k < 3; ++k) {
      // Each map holds three first and three second phases, and all six are checked.
      for (float phase : {map.GetUVNoise().phase1[k], map.GetUVNoise().phase2[k]}) {
        EXPECT_GE(phase, 0.0f);
        EXPECT_LE(phase, 1000.0f);
        largest = std::max(largest, phase);
      }
    }
  }
  EXPECT_GT(largest, 500.0f);  // spread over the range, not squeezed near 0
}

TEST(ScaleUVAnimation, ScalesTheSpeedsOnly) {
  // The fields in order are rotation speed, centre U and V, scroll U and V, and scale U and V;
  // halving changes only the rotation speed and the two scrolls.
  const UVAnimation a{0.5f, 0.25f, 0.75f, 2.0f, -4.0f, 3.0f, 5.0f};
  const UVAnimation b = ScaleUVAnimation(a, 0.5f);
  EXPECT_FLOAT_EQ(b.rotationSpeed, 0.25f);
  EXPECT_FLOAT_EQ(b.scrollU, 1.0f);
  EXPECT_FLOAT_EQ(b.scrollV, -2.0f);
  EXPECT_FLOAT_EQ(b.centerU, 0.25f);
  EXPECT_FLOAT_EQ(b.centerV, 0.75f);
  EXPECT_FLOAT_EQ(b.scaleU, 3.0f);
  EXPECT_FLOAT_EQ(b.scaleV, 5.0f);
}

TEST_F(MapClockTest, FrameFollowsItsOwnClock) {
  struct Case {
    float delay;     // animation delay set at clock time 0 (0 = none)
    float clockAt;   // base clock time when read
    int frame;
  } cases[] = {
      {0, 0.45f, 0},   // 4.5 frames truncate to 4: frame 0 of 4
      {0, 0.5f, 1},    // 5 frames: frame 1
      {0, 0.0f, 0},
      {1, 0.95f, 0},   // -0.5 truncates to 0
      {1, 0.85f, 3},   // -1.5 truncates to -1, wrapping to frame 3
  };
  for (const auto& c : cases) {
    // Each case restarts the clock at 0 before building its map, so the delay and the frame count
    // are measured from 0.
    clock_.SetTime(0);
    DiffuseMap map(&clock_);
    // Textures 1 to 4 become frames 0 to 3, so frame n returns FakeTexture(n + 1).
    for (uintptr_t i = 1; i <= 4; ++i) map.AddTexture(FakeTexture(i));
    // At 10 frames per second, clock time t gives t × 10 frames, truncated and then wrapped over
    // the 4 frames.
    map.SetFrameRate(10);
    if (c.delay) map.SetAnimationDelay(c.delay);
    clock_.SetTime(c.clockAt);
    EXPECT_EQ(map.GetCurrentFrame(), c.frame) << "delay " << c.delay << " at " << c.clockAt;
    EXPECT_EQ(map.GetTexture(), FakeTexture(c.frame + 1));
  }
}

TEST_F(MapClockTest, ChangingTheRateKeepsTheFrame) {
  clock_.SetTime(0);
  DiffuseMap map(&clock_);
  for (uintptr_t i = 1; i <= 8; ++i) map.AddTexture(FakeTexture(i));
  map.SetFrameRate(10);
  clock_.SetTime(0.25f);
  const int before = map.GetCurrentFrame();
  // At 0.25 s and 10 fps the map is on frame 2 (2.5 truncated). After switching to 2 fps it must
  // still show frame 2, counting on from there.
  map.ChangeFrameRate(2);
  EXPECT_EQ(map.GetCurrentFrame(), before);
  clock_.SetTime(0.25f + 1.0f);  // two more frames at 2 fps
  EXPECT_EQ(map.GetCurrentFrame(), before + 2);
}

TEST_F(MapClockTest, AddressModesFromFlags) {
  struct Case {
    uint16_t flags;
    DWORD u, v;
  } cases[] = {{0x14, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR},
               {0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
               {0x28, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
               {0x3C, D3DTADDRESS_BORDER, D3DTADDRESS_BORDER},
               {0x04, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP}};
  for (const auto& c : cases) {
    LightMap map(&clock_);
    // Zero flags leave both axes on wrap; the last case shows that U and V can be set apart.
    map.SetFlags(c.flags);
    EXPECT_EQ(map.GetAddressU(), c.u) << c.flags;
    EXPECT_EQ(map.GetAddressV(), c.v) << c.flags;
  }
}

TEST_F(MapClockTest, ChangedFlagAndFixedFrames) {
  DiffuseMap still(&clock_);
  EXPECT_FALSE(still.HasChanged());
  still.AddTexture(FakeTexture(1));
  // HasChanged clears itself when read: it is true once after AddTexture, then false.
  EXPECT_TRUE(still.HasChanged());
  EXPECT_FALSE(still.HasChanged());
  still.SetFixedFrame(5);  // beyond the frames: no texture, but animating
  EXPECT_EQ(still.GetTexture(), nullptr);
  // With a fixed frame set, the flag stays true on every read instead of clearing.
  EXPECT_TRUE(still.HasChanged());
  EXPECT_TRUE(still.HasChanged());

  DiffuseMap animated(&clock_);
  animated.AddTexture(FakeTexture(1));
  animated.SetFrameRate(5);
  // A map with a frame rate also reports a change on every read.
  EXPECT_TRUE(animated.HasChanged());
  EXPECT_TRUE(animated.HasChanged());

  DiffuseMap empty(&clock_);
  EXPECT_EQ(empty.GetTexture(), nullptr);
  // With no texture, the texture transform is disabled.
  EXPECT_EQ(empty.GetTextureTransformFlags(), static_cast<DWORD>(D3DTTFF_DISABLE));
}

TEST_F(MapClockTest, UVAnimationScrollsAndRotatesOnItsClock) {
  clock_.SetTime(0);
  DiffuseMap map(&clock_);
  UVAnimation anim;
  anim.scrollU = 0.25f;
  anim.scrollV = -0.5f;
  // Without frames the update leaves matrix and flag alone.
  map.SetUVAnimation(anim, 0);
  // Reading the flag here clears it, so the next check sees only what Update sets.
  map.HasChanged();
  clock_.SetTime(1);
  map.Update();
  EXPECT_FALSE(map.HasChanged());
  EXPECT_FLOAT_EQ(map.GetTextureMatrix()._31, 0);

  map.AddTexture(FakeTexture(1));
  map.HasChanged();
  // With one frame present, Update at t = 1 writes the scroll as translation into _31 and _32
  // (0.25 × 1 and -0.5 × 1) and switches on two-coordinate transforms.
  map.Update();
  EXPECT_TRUE(map.HasChanged());
  EXPECT_EQ(map.GetTextureTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
  const D3DXMATRIX& m = map.GetTextureMatrix();
  EXPECT_NEAR(m._31, 0.25f, 1e-6);
  EXPECT_NEAR(m._32, -0.5f, 1e-6);

  // A quarter turn per second about (0.5, 0.5): at t = 1 the point (1, 0.5)
  // goes to (0.5, 1).
  DiffuseMap rot(&clock_);
  rot.AddTexture(FakeTexture(1));
  UVAnimation spin;
  spin.rotationSpeed = D3DX_PI / 2;
  spin.centerU = spin.centerV = 0.5f;
  clock_.SetTime(0);
  rot.SetUVAnimation(spin, 0);
  clock_.SetTime(1);
  rot.Update();
  const D3DXMATRIX& r = rot.GetTextureMatrix();
  // Transforms (1, 0.5) as the row vector (u, v, 1), the form Direct3D uses for two texture
  // coordinates, so the third row carries the translation.
  const float u = 1 * r._11 + 0.5f * r._21 + r._31;
  const float v = 1 * r._12 + 0.5f * r._22 + r._32;
  EXPECT_NEAR(u, 0.5f, 1e-5);
  EXPECT_NEAR(v, 1.0f, 1e-5);
}

struct FixedCamera : SceneCameraView {
  D3DXMATRIX view;
  // Returns the view matrix the test sets, so Update sees a known camera.
  const D3DXMATRIX& GetViewMatrix() const override { return view; }
};

class EnvironmentMapTest : public gfxtest::GraphicsTest {};

TEST_F(EnvironmentMapTest, CubeDecidesCoordinatesAndIsHeldOncePerMap) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  {
    EnvironmentMap plain;
    plain.SetTexCoordIndex(2);
    // With no cube, the index set above is not used: the map reports camera-space normals and two
    // coordinates.
    EXPECT_EQ(plain.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACENORMAL));
    EXPECT_EQ(plain.GetTextureTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));

    // Exposes the protected TakeCube to the test.
    struct Holder : EnvironmentMap {
      using EnvironmentMap::TakeCube;
    } a;
    a.TakeCube(cube);
    a.TakeCube(cube);  // the same cube: no second reference
    EXPECT_EQ(a.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
    EXPECT_EQ(a.GetTextureTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT3));
    EXPECT_EQ(a.GetTexture(), cube);
    EnvironmentMap b;
    // Assign makes b hold its own reference to a's cube.
    b.Assign(a);
    EXPECT_EQ(b.GetCubeTexture(), cube);
    // AddRef followed by Release returns the count left after the release, which reads the count
    // without changing it.
    cube->AddRef();
    EXPECT_EQ(cube->Release(), 3u);  // ours, a's and b's

    // A cube handed over directly is held once and counts as complete.
    EnvironmentMap c;
    c.SetCubeTexture(cube);
    c.SetCubeTexture(cube);
    EXPECT_TRUE(c.IsCubeComplete());
    EXPECT_EQ(c.GetTexture(), cube);
    cube->AddRef();
    EXPECT_EQ(cube->Release(), 4u);
    // Passing null releases c's reference and marks the cube incomplete, dropping the count back
    // to 3.
    c.SetCubeTexture(nullptr);
    EXPECT_FALSE(c.IsCubeComplete());
    cube->AddRef();
    EXPECT_EQ(cube->Release(), 3u);

    // Without a camera the matrix stays; with one it follows the view.
    SetCurrentCamera(nullptr);
    // No current camera, so Update leaves the identity in place.
    a.Update();
    EXPECT_FLOAT_EQ(a.GetTextureMatrix()._11, 1);
    FixedCamera cam;
    // A quarter turn about Y with a translation of 5; the texture matrix takes none of the
    // translation (_41 stays near 0) but its _11 moves far from 1.
    D3DXMatrixRotationY(&cam.view, D3DX_PI / 2);
    cam.view._41 = 5;
    SetCurrentCamera(&cam);
    a.Update();
    // Cleared so that no later code sees a camera that is about to go out of scope.
    SetCurrentCamera(nullptr);
    EXPECT_NEAR(a.GetTextureMatrix()._41, 0, 1e-6);
    EXPECT_GT(std::fabs(a.GetTextureMatrix()._11 - 1), 0.5f);
  }
  // Reaching 0 here shows that a, b and c each released their reference when destroyed.
  EXPECT_EQ(cube->Release(), 0u);
}

}  // namespace
