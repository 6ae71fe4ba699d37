// Camera: pack projections read back, field-of-view animation, horizontal
// field of view, height lock, look-at, Apply with its planes and the applied
// camera.
#include <gtest/gtest.h>

#include <cmath>

#include "Camera.h"
#include "GeometryUtils.h"
#include "Graphics/D3DHelpers.h"
#include "Graphics/DeviceStateManager.h"
#include "Utils/Utils.h"
#include "scene_test_util.h"

namespace {

using scenetest::kPi;
using scenetest::MatrixNear;
using scenetest::Translation;

// Builds a pack camera with a single key frame at the origin. Its projection is written with only
// the first `values` entries of the matrix, so a test can pass fewer than 16 to make a short
// projection, as the "Short" case does with 10.
ScenePack::Camera PackCamera(const std::string& name, const D3DXMATRIX& projection, int values = 16) {
  ScenePack::Camera c;
  *c.mutable_object() = scenetest::Props(name, {{0, Translation(0, 0, 0)}});
  scenetest::SetMatrix(c.mutable_projectionmatrix(), projection, values);
  return c;
}

using CameraTest = scenetest::SceneTest;

// Reads the parameters back out of the projection matrices. The tolerances widen toward the far
// plane because it is recovered by division from float entries.
TEST_F(CameraTest, PackProjectionsReadBack) {
  D3DXMATRIX perspective, ortho;
  D3DXMatrixPerspectiveFovLH(&perspective, 1.0f, 16.0f / 9.0f, 5.0f, 2000.0f);
  D3DXMatrixOrthoLH(&ortho, 200, 100, 1, 500);
  Camera a(PackCamera("Camera01", perspective));
  EXPECT_FALSE(a.IsOrthographic());
  EXPECT_NEAR(a.GetFieldOfView(), 1.0f, 1e-5f);
  EXPECT_NEAR(a.GetAspectRatio(), 16.0f / 9.0f, 1e-5f);
  EXPECT_NEAR(a.GetNearPlane(), 5.0f, 1e-2f);
  EXPECT_NEAR(a.GetFarPlane(), 2000.0f, 1.0f);
  EXPECT_TRUE(MatrixNear(a.GetProjectionMatrix(), perspective, 1e-3f));
  EXPECT_EQ(a.GetType(), Object::kCamera);

  Camera b(PackCamera("Top", ortho));
  EXPECT_TRUE(b.IsOrthographic());
  EXPECT_FLOAT_EQ(b.GetOrthoWidth(), 200.0f);
  EXPECT_FLOAT_EQ(b.GetOrthoHeight(), 100.0f);
  EXPECT_NEAR(b.GetNearPlane(), 1.0f, 1e-4f);
  EXPECT_NEAR(b.GetFarPlane(), 500.0f, 1e-2f);
  EXPECT_TRUE(MatrixNear(b.GetProjectionMatrix(), ortho, 1e-5f));

  // The bare values of a perspective: P33 = 1.001, P43 = -1.001.
  D3DXMATRIX bare(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.001f, 1, 0, 0, -1.001f, 0);
  // A left-handed perspective has P33 = f/(f-n) and P43 = -n·f/(f-n). Near is -P43/P33 =
  // 1.001/1.001 = 1. Far is P43/(1-P33) = -1.001/-0.001 = 1001.
  Camera c(PackCamera("Bare", bare));
  EXPECT_NEAR(c.GetFarPlane(), 1001.0f, 1.0f);
  EXPECT_NEAR(c.GetNearPlane(), 1.0f, 1e-3f);
  EXPECT_EQ(NewLog(), "");
}

// The defaults are a field of view of pi/2, a 4:3 aspect, near 10 and far 10000. A 10-value
// projection is rejected whole, so the camera stays perspective even though the source matrix was
// orthographic.
TEST_F(CameraTest, UnusableProjectionsKeepTheDefaults) {
  D3DXMATRIX ortho;
  D3DXMatrixOrthoLH(&ortho, 200, 100, 1, 500);
  Camera shortOne(PackCamera("Short", ortho, 10));
  EXPECT_FALSE(shortOne.IsOrthographic());
  EXPECT_FLOAT_EQ(shortOne.GetFieldOfView(), 1.5707964f);
  EXPECT_FLOAT_EQ(shortOne.GetNearPlane(), 10.0f);
  EXPECT_FLOAT_EQ(shortOne.GetFarPlane(), 10000.0f);

  // Only the scale values of an orthographic projection: sizes read, the
  // planes (P33 = 0) kept.
  D3DXMATRIX sparse(0.01f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  Camera s(PackCamera("Sparse", sparse));
  EXPECT_TRUE(s.IsOrthographic());
  EXPECT_FLOAT_EQ(s.GetOrthoWidth(), 200.0f);
  EXPECT_FLOAT_EQ(s.GetOrthoHeight(), 100.0f);
  EXPECT_FLOAT_EQ(s.GetNearPlane(), 10.0f);

  // An all-zero matrix must not leak divisions by zero. Aspect and field of view stay at their
  // defaults, and every projection entry stays finite.
  D3DXMATRIX zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  Camera z(PackCamera("Zero", zero));
  EXPECT_FLOAT_EQ(z.GetAspectRatio(), 1.3333334f);
  EXPECT_FLOAT_EQ(z.GetFieldOfView(), 1.5707964f);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&z.GetProjectionMatrix()._11)[i]));

  const std::string log = NewLog();
  EXPECT_NE(log.find("Camera Short: projection has 10 values instead of 16"), std::string::npos) << log;
  EXPECT_NE(log.find("Camera Sparse: projection values unusable in part"), std::string::npos) << log;
  EXPECT_NE(log.find("Camera Zero: projection values unusable in part"), std::string::npos) << log;
}

TEST_F(CameraTest, FieldOfViewAnimation) {
  Camera cam("Cam");
  // With a zero duration the field of view is set at once. The next call eases from 0.5 to 1.5
  // over 2 seconds. At clock 1 it is halfway, at 1.0, and from clock 2 on it holds at 1.5.
  cam.AnimateFieldOfView(0.5f, 0.0f);
  EXPECT_FLOAT_EQ(cam.GetFieldOfView(), 0.5f);
  cam.AnimateFieldOfView(1.5f, 2.0f);
  struct Step {
    float clock, fov;
  };
  for (const Step& s : {Step{0.0f, 0.5f}, Step{1.0f, 1.0f}, Step{1.5f, 0.5f + (1 - CosineEase(0.25f))},
                        Step{2.0f, 1.5f}, Step{3.0f, 1.5f}}) {
    SetClock(s.clock);
    cam.UpdateView();
    EXPECT_NEAR(cam.GetFieldOfView(), s.fov, 1e-5f) << s.clock;
  }
  D3DXMATRIX expected;
  // The projection is rebuilt from the animated angle with the default planes of 10 and 10000.
  D3DXMatrixPerspectiveFovLH(&expected, 1.5f, cam.GetAspectRatio(), 10.0f, 10000.0f);
  EXPECT_TRUE(MatrixNear(cam.GetProjectionMatrix(), expected));
}

// At 4:3 the horizontal mode leaves the matrix unchanged. At 16:9 _11, the horizontal scale, is
// kept. Since _11 is _22 divided by the aspect, _22 must grow, which means a narrower vertical
// angle.
TEST_F(CameraTest, HorizontalFieldOfViewMode) {
  Camera cam("Cam");
  cam.SetFieldOfView(1.0f);
  const D3DXMATRIX plain = cam.GetProjectionMatrix();
  cam.SetHorizontalFovMode(true);
  EXPECT_TRUE(MatrixNear(cam.GetProjectionMatrix(), plain));  // 4:3 as it is
  cam.SetAspectRatio(16.0f / 9.0f);
  // Same horizontal extent as the 4:3 view: a smaller vertical angle.
  EXPECT_GT(cam.GetProjectionMatrix()._22, plain._22);
  EXPECT_NEAR(cam.GetProjectionMatrix()._11, plain._11, 1e-5f);
}

TEST_F(CameraTest, HeightLockHoldsTheFirstLockedHeight) {
  Object root("Root");
  Camera cam(PackCamera("Crane", D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.001f, 1, 0, 0, -1.001f, 0)));
  root.AddChild(&cam);
  cam.GetLocalMatrix() = Translation(0, 0, 7);
  root.UpdateHierarchy();
  // The lock takes the height at the moment it is called, 7 here. Later moves keep their x of 3
  // but not their z of 40, until ReleaseHeight and a fresh hierarchy update let z follow again.
  cam.LockHeight();
  cam.UpdateView();
  cam.GetLocalMatrix() = Translation(3, 0, 40);
  root.UpdateHierarchy();
  cam.UpdateView();
  EXPECT_FLOAT_EQ(cam.GetWorldMatrix()._43, 7.0f);
  EXPECT_FLOAT_EQ(cam.GetWorldMatrix()._41, 3.0f);
  cam.ReleaseHeight();
  root.UpdateHierarchy();
  cam.UpdateView();
  EXPECT_FLOAT_EQ(cam.GetWorldMatrix()._43, 40.0f);
  // Both objects live on the stack, so the camera is detached before they go out of scope.
  root.RemoveChild(&cam);
}

// At the default pi/2 and an aspect of 1, the half-width equals the view depth. The expected view
// flips z and adds 100, so a point at world z maps to view depth 100 - z. x = 90 at depth 100 is
// inside and 110 is not. z = 95 gives depth 5, nearer than 10. z = -8900 gives 9000, inside the
// far plane of 10000, while -10000 gives 10100 and falls outside.
TEST_F(CameraTest, ApplyPublishesPlanesThatSeparateInsideFromOutside) {
  Camera cam("Eye");
  cam.SetAspectRatio(1.0f);
  cam.GetWorldMatrix() = Translation(0, 0, 100);  // looking along its local -z
  cam.Apply(nullptr);
  EXPECT_EQ(Camera::GetAppliedCamera(), &cam);

  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const D3DXMATRIX view(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 100, 1);
  EXPECT_TRUE(MatrixNear(cam.GetViewMatrix(), view));
  EXPECT_TRUE(MatrixNear(*cache->GetTransform(D3DTS_VIEW), view));
  EXPECT_TRUE(MatrixNear(device_->Transform(D3DTS_VIEW), view));
  EXPECT_TRUE(MatrixNear(*cache->GetTransform(D3DTS_PROJECTION), cam.GetProjectionMatrix()));

  const D3DXPLANE* planes = Camera::GetFrustumPlanes();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(planes[i], cam.GetCameraFrustumPlanes()[i]) << i;
  struct Case {
    D3DXVECTOR3 p;
    bool inside;
  };
  const Case cases[] = {
      {{0, 0, 0}, true},   {{90, 0, 0}, true},      {{110, 0, 0}, false},  {{0, -110, 0}, false},
      {{0, 0, 95}, false}, {{0, 0, -10000}, false}, {{0, 0, -8900}, true}, {{0, 0, 200}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPointInFrustum(planes, c.p), c.inside) << c.p.x << "," << c.p.y << "," << c.p.z;

  // The camera's own planes can be recomputed without sending anything.
  device_->ClearCalls();
  cam.GetWorldMatrix() = Translation(0, 0, 0);
  cam.UpdateView();
  const D3DXPLANE* own = cam.ComputeFrustumPlanes();
  EXPECT_EQ(device_->Calls().size(), 0u);
  EXPECT_FALSE(IsPointInFrustum(own, D3DXVECTOR3(0, 0, 50)));
  EXPECT_TRUE(IsPointInFrustum(Camera::GetFrustumPlanes(), D3DXVECTOR3(0, 0, 50)));
}

// With an identity matrix the planes bound clip space: x and y in [-1, 1], z in [0, 1]. The test
// is inclusive, so points exactly on a plane pass, and z = -0.001 falls just outside the near
// plane.
TEST(FrustumPoint, APointOnAPlaneCountsAsInside) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, identity);
  EXPECT_TRUE(IsPointInFrustum(planes, D3DXVECTOR3(1, 0, 0.5f)));  // on the right plane
  EXPECT_TRUE(IsPointInFrustum(planes, D3DXVECTOR3(0, 0, 0)));     // on the near plane
  EXPECT_FALSE(IsPointInFrustum(planes, D3DXVECTOR3(0, 0, -0.001f)));
}

TEST_F(CameraTest, LookAtTargetAndAxes) {
  Camera cam("Eye");
  cam.GetWorldMatrix() = Translation(0, -100, 0);
  // From y = -100 toward the origin the camera looks along +y with z up. A target object 100 to
  // the right turns the view to +x. After ClearTarget the target position reads (0,0,0).
  cam.SetTargetPoint(D3DXVECTOR3(0, 0, 0));
  const D3DXVECTOR3 forward = cam.GetViewDirection();
  EXPECT_NEAR(forward.x, 0, 1e-5f);
  EXPECT_NEAR(forward.y, 1, 1e-5f);
  EXPECT_NEAR(forward.z, 0, 1e-5f);
  const D3DXVECTOR3 up = cam.GetUpVector();
  EXPECT_NEAR(up.z, 1, 1e-5f);
  Object target("Target");
  target.GetWorldMatrix() = Translation(100, -100, 0);
  cam.SetTarget(&target);
  EXPECT_EQ(cam.GetTargetPosition(), D3DXVECTOR3(100, -100, 0));
  const D3DXVECTOR3 right = cam.GetViewDirection();
  EXPECT_NEAR(right.x, 1, 1e-5f);
  cam.ClearTarget();
  EXPECT_EQ(cam.GetTargetPosition(), D3DXVECTOR3(0, 0, 0));

  // With the swap on, the world position reports y and z exchanged: (1,2,3) reads back with y 3
  // and z 2.
  cam.SetSwapYZ(true);
  cam.GetWorldMatrix() = Translation(1, 2, 3);
  const float* p = cam.GetWorldPosition();
  EXPECT_EQ(p[1], 3.0f);
  EXPECT_EQ(p[2], 2.0f);
}

TEST_F(CameraTest, EulerAnglesOfTheWorldRotation) {
  Camera cam("Eye");
  D3DXMatrixRotationZ(&cam.GetWorldMatrix(), 0.3f);
  float rx, ry, rz;
  EXPECT_TRUE(cam.GetEulerAngles(&rx, &ry, &rz));
  EXPECT_NEAR(rx, 0, 1e-6f);
  EXPECT_NEAR(ry, 0, 1e-6f);
  // The sign of rz depends on the rotation convention, so only its size is checked.
  EXPECT_NEAR(std::fabs(rz), 0.3f, 1e-6f);
  D3DXMatrixRotationY(&cam.GetWorldMatrix(), -kPi / 2);
  // Forcing _13 to exactly 1 puts the rotation at the pole, where the angles are not unique. The
  // call returns false but still sets ry to pi/2.
  cam.GetWorldMatrix()._13 = 1.0f;  // exactly at the pole
  EXPECT_FALSE(cam.GetEulerAngles(&rx, &ry, &rz));
  EXPECT_FLOAT_EQ(ry, kPi / 2);
}

}  // namespace
