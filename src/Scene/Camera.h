// The camera: a scene-graph node that turns its world matrix into the view
// and projection of a frame and publishes the six frustum planes culling
// uses.
//
//   construction     by name, from a pack camera (projection read back into
//                    aspect, near, far, field of view), as a copy
//   per frame        Apply, UpdateView (field-of-view animation, height lock,
//                    look-at, mirror), UpdateProjection
//   parameters       field of view and its animation, aspect, ortho size,
//                    horizontal-fov mode, near and far defaults
//   targets, queries look-at target, axes, Euler angles, screen rays,
//                    ComputeFrustumPlanes
//   process-wide     the applied camera and its frustum planes
//
// The camera looks along its local -z axis (the view is the inverse of its
// world matrix with the z axis turned round), with local +y up. Planes are
// (a, b, c, d), inner side positive, not normalised, in the order left,
// right, top, bottom, near, far. IsPointInFrustum is in
// Graphics/D3DHelpers.h.
//
// Render thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>

#include "Graphics/SceneSeams.h"
#include "Object.h"

namespace ScenePack {
class Camera;
}

class alignas(16) Camera : public Object, public SceneCameraView {
 public:
  // Field of view pi/2, near 10, far 10000, aspect 4/3, perspective; the
  // field-of-view timer runs backwards.
  explicit Camera(const std::string& name);
  // From a pack camera: the object part and the projection's aspect, kind,
  // near and far planes and field of view. A projection of fewer than 16
  // values, or one whose values give no usable camera, is logged and the
  // defaults are kept where it fails.
  explicit Camera(const ScenePack::Camera& message);
  Camera(Camera& source, const std::string& name);
  ~Camera() override;

  // ---- Object
  int GetType() override { return kCamera; }
  // The world translation, or with swapYZ a process-wide (x, z, y) copy that
  // the next such call overwrites.
  const float* GetWorldPosition() override;

  // ---- per frame
  // Makes this the applied camera, sends view and projection, and writes the
  // frustum planes here and process-wide.
  virtual void Apply(IDirect3DDevice9* device);
  // Local position (y and z exchanged with swapYZ), then the subtree update.
  virtual void SetPosition(const D3DXVECTOR3& position);
  // Steps the field-of-view animation and rebuilds view, up and right.
  void UpdateView() override;
  void UpdateProjection();

  // ---- parameters (each rebuilds the projection)
  void SetFieldOfView(float radians);
  void AnimateFieldOfView(float targetRadians, float durationSeconds);
  void SetAspectRatio(float aspect);
  void SetOrthoSize(float width, float height);
  void SetHorizontalFovMode(bool on);
  void SetDefaultNear();
  void SetDefaultFar();
  float GetFieldOfView() const { return m_fieldOfView; }
  float GetOrthoWidth() const { return m_orthoWidth; }
  float GetOrthoHeight() const { return m_orthoHeight; }
  float GetNearPlane() const { return m_nearPlane; }
  float GetFarPlane() const { return m_farPlane; }
  float GetAspectRatio() const { return m_aspect; }
  bool IsOrthographic() const { return m_orthographic; }
  bool IsHorizontalFovMode() const { return m_horizontalFovMode; }

  // ---- targets and options
  void SetTarget(Object* target);
  void SetTargetPoint(const D3DXVECTOR3& point);
  void ClearTarget();
  Object* GetTarget() const { return m_target; }
  D3DXVECTOR3 GetTargetPosition();
  void LockHeight() { m_heightLocked = true; }
  void ReleaseHeight() { m_heightLocked = false; }
  void SetSwapYZ(bool swap) { m_swapYZ = swap; }
  bool GetSwapYZ() const { return m_swapYZ; }
  // Mirrors the view about the plane.
  void SetMirrorPlane(const D3DXPLANE& plane);
  void SetMirrored(bool mirrored) { m_mirrored = mirrored; }
  bool IsMirrored() const { return m_mirrored; }

  // ---- queries
  D3DXVECTOR3 GetViewDirection();
  D3DXVECTOR3 GetUpVector();
  D3DXVECTOR3 GetRightVector() const { return m_right; }
  bool GetEulerAngles(float* rx, float* ry, float* rz) const;
  // The world direction through the screen point (0..1 each way).
  void ScreenToDirection(float x, float y, D3DXVECTOR3* direction);
  // The six planes of view x projection, stored in this camera (not sent,
  // not published). Returns them.
  D3DXPLANE* ComputeFrustumPlanes();
  const D3DXPLANE* GetCameraFrustumPlanes() const { return m_frustumPlanes; }
  const D3DXMATRIX& GetViewMatrix() const override { return m_view; }
  const D3DXMATRIX& GetProjectionMatrix() const { return m_projection; }

  // The camera applied last (null before the first Apply) and its planes.
  static Camera* GetAppliedCamera();
  static const D3DXPLANE* GetFrustumPlanes();
  // Forgets the applied camera (when it is deleted, and for tests).
  static void ClearAppliedCamera();

 protected:
  void SetDefaults();
  void StepFieldOfViewAnimation();

  Object* m_target = nullptr;
  D3DXVECTOR3 m_targetPoint;
  bool m_useTargetPoint = false;
  float m_lockedHeight = 0.0f;
  bool m_heightLocked = false;
  bool m_heightSaved = false;
  D3DXPLANE m_frustumPlanes[6];
  bool m_mirrored = false;
  bool m_orthographic = false;
  D3DXMATRIX m_mirrorScale;
  D3DXMATRIX m_mirrorReflect;
  D3DXMATRIX m_projection;
  D3DXMATRIX m_view;
  D3DXVECTOR3 m_up;
  D3DXVECTOR3 m_right;
  float m_fieldOfView = 1.5707964f;
  float m_fovAnimationDuration = 0.0f;
  CLocalTimer m_timer;
  float m_fovTarget = 0.0f;
  float m_fovStart = 0.0f;
  float m_nearPlane = 10.0f;
  float m_farPlane = 10000.0f;
  float m_aspect = 1.3333334f;
  bool m_swapYZ = false;
  bool m_cursorCaptured = false;  // mouse state of the controlled camera
  int m_cursorX = 0;
  int m_cursorY = 0;
  bool m_horizontalFovMode = false;
  float m_orthoWidth = 1.0f;
  float m_orthoHeight = 1.0f;
};
