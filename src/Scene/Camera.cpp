// Camera: construction and the pack projection, view and projection, the
// field-of-view animation, Apply and the frustum planes, queries.
#include "Camera.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "GeometryUtils.h"
#include "Graphics/DeviceStateManager.h"
#include "ScenePack/Scene.pb.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

namespace {

// The camera last passed to Apply. The destructor and ClearAppliedCamera reset it.
Camera* g_appliedCamera = nullptr;
// The frustum planes as of the last Apply, shared through GetFrustumPlanes.
D3DXPLANE g_frustumPlanes[6];
// GetWorldPosition returns this shared buffer for swapped cameras. The next such call on any
// camera overwrites it.
float g_swappedPosition[3];

// Rejects NaN and both infinities.
bool Usable(float x) { return std::isfinite(x); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void Camera::SetDefaults() {
  D3DXMatrixScaling(&m_mirrorScale, 1.0f, -1.0f, 1.0f);
  const D3DXPLANE floor(0.0f, 0.0f, 1.0f, 0.0f);
  // The default mirror reflects in the plane z = 0; SetMirrorPlane replaces it.
  D3DXMatrixReflect(&m_mirrorReflect, &floor);
  D3DXMatrixIdentity(&m_view);
  D3DXMatrixIdentity(&m_projection);
  // The timer runs backwards. AnimateFieldOfView sets it to the duration and it counts down to 0,
  // which StepFieldOfViewAnimation treats as the end.
  m_timer.SetSpeed(-1.0f);
}

Camera::Camera(const std::string& name) : Object(name) {
  SetDefaults();
  UpdateProjection();
}

Camera::Camera(const ScenePack::Camera& message) : Object(message.object()) {
  SetDefaults();
  const ScenePack::Matrix& source = message.projectionmatrix();
  // With fewer than 16 values the whole projection comes from the defaults.
  if (source.values_size() < 16) {
    LogMessage(GetProgramLog(), "Camera %s: projection has %d values instead of 16; default projection used\n",
               m_name.c_str(), source.values_size());
    UpdateProjection();
    return;
  }
  if (source.values_size() > 16) {
    LogMessage(GetProgramLog(), "Camera %s: projection has %d values; the first 16 used\n", m_name.c_str(),
               source.values_size());
  }
  float values[16];
  MatrixFromPack(source, values);
  const D3DXMATRIX p(values);

  // Each value that the projection cannot give (a zero where it divides, a
  // result that is not finite) keeps its default.
  bool failed = false;
  auto take = [&failed](float& field, bool ok, float value) {
    if (ok && Usable(value))
      field = value;
    else
      failed = true;
  };
  // For a left-handed perspective _11 = yScale / aspect and _22 = yScale, so _22 / _11 is the
  // aspect. For example, 2 / 1.5 = 1.3333.
  take(m_aspect, p._11 != 0.0f, p._11 != 0.0f ? p._22 / p._11 : 0.0f);
  if (!(m_aspect > 0.0f)) {
    m_aspect = 1.3333334f;
    failed = true;
  }
  // _44 is 1 in an orthographic projection and 0 in a perspective one.
  m_orthographic = p._44 > 0.0f;
  float nearPlane = 0.0f, farPlane = 0.0f;
  bool planesOk = false;
  if (m_orthographic) {
    take(m_orthoHeight, p._22 != 0.0f, p._22 != 0.0f ? 2.0f / p._22 : 0.0f);
    take(m_orthoWidth, p._11 != 0.0f, p._11 != 0.0f ? 2.0f / p._11 : 0.0f);
    if (p._33 != 0.0f) {
      // Orthographic: _33 = 1 / (far - near) and _43 = -near / (far - near). For example, near 1
      // and far 11 give _33 0.1 and _43 -0.1, which give back 1 and 11.
      nearPlane = -p._43 / p._33;
      farPlane = 1.0f / p._33 + nearPlane;
      planesOk = true;
    }
  } else {
    if (p._33 != 1.0f && p._33 != 0.0f) {
      // Perspective: _33 = far / (far - near) and _43 = -near * far / (far - near). For example,
      // near 100 and far 1100 give _33 1.1 and _43 -110; then far = -110 / -0.1 = 1100 and near =
      // (1 - 1/1.1) * 1100 = 100.
      farPlane = p._43 / (1.0f - p._33);
      nearPlane = (1.0f - 1.0f / p._33) * farPlane;
      planesOk = true;
    }
    m_orthoWidth = 0.0f;
    m_orthoHeight = 0.0f;
  }
  if (planesOk && Usable(nearPlane) && Usable(farPlane) && nearPlane != farPlane) {
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
  } else {
    failed = true;
  }
  // _22 is the cotangent of half the field of view. The value is accepted only strictly between 0
  // and pi.
  const float fov = p._22 != 0.0f ? 2.0f * std::atan(1.0f / p._22) : 0.0f;
  take(m_fieldOfView, fov > 0.0f && fov < 3.1415926f, fov);
  if (failed) {
    LogMessage(GetProgramLog(), "Camera %s: projection values unusable in part; defaults kept there\n", m_name.c_str());
  }
  // The projection is rebuilt from the decoded values, not copied from the pack.
  UpdateProjection();
}

Camera::Camera(Camera& source, const std::string& name)
    : Object(source, name),
      m_target(source.m_target),
      m_targetPoint(source.m_targetPoint),
      m_useTargetPoint(source.m_useTargetPoint),
      m_lockedHeight(source.m_lockedHeight),
      m_heightLocked(source.m_heightLocked),
      m_heightSaved(source.m_heightSaved),
      m_mirrored(source.m_mirrored),
      m_orthographic(source.m_orthographic),
      m_mirrorScale(source.m_mirrorScale),
      m_mirrorReflect(source.m_mirrorReflect),
      m_projection(source.m_projection),
      m_view(source.m_view),
      m_up(source.m_up),
      m_right(source.m_right),
      m_fieldOfView(source.m_fieldOfView),
      m_fovAnimationDuration(source.m_fovAnimationDuration),
      m_timer(source.m_timer),
      m_fovTarget(source.m_fovTarget),
      m_fovStart(source.m_fovStart),
      m_nearPlane(source.m_nearPlane),
      m_farPlane(source.m_farPlane),
      m_aspect(source.m_aspect),
      m_swapYZ(source.m_swapYZ),
      m_cursorCaptured(source.m_cursorCaptured),
      m_cursorX(source.m_cursorX),
      m_cursorY(source.m_cursorY),
      m_horizontalFovMode(source.m_horizontalFovMode),
      m_orthoWidth(source.m_orthoWidth),
      m_orthoHeight(source.m_orthoHeight) {
  for (int i = 0; i < 6; ++i) m_frustumPlanes[i] = source.m_frustumPlanes[i];
}

Camera::~Camera() {
  // Nothing may go on pointing at a deleted camera.
  if (g_appliedCamera == this) g_appliedCamera = nullptr;
  if (Object::GetBillboardCamera() == this) Object::SetBillboardCamera(nullptr);
  if (GetCurrentCamera() == this) SetCurrentCamera(nullptr);
  if (GetProjectorCamera() == this) SetProjectorCamera(nullptr);
}

const float* Camera::GetWorldPosition() {
  if (!m_swapYZ) return &m_world._41;
  // With swapYZ the world y and z are exchanged on the way out.
  g_swappedPosition[0] = m_world._41;
  g_swappedPosition[1] = m_world._43;
  g_swappedPosition[2] = m_world._42;
  return g_swappedPosition;
}

// ---------------------------------------------------------------------------
// Projection and its parameters
// ---------------------------------------------------------------------------

void Camera::UpdateProjection() {
  float fov = m_fieldOfView;
  // The field of view is taken as that of a 4:3 view and widened or narrowed to keep its
  // horizontal extent. At aspect 4/3 it is unchanged; at 16/9, 60 degrees becomes about 46.8.
  if (m_horizontalFovMode) fov = 2.0f * std::atan2(std::tan(fov * 0.5f) * (4.0f / 3.0f), m_aspect);
  if (m_orthographic)
    D3DXMatrixOrthoLH(&m_projection, m_orthoWidth, m_orthoHeight, m_nearPlane, m_farPlane);
  else
    D3DXMatrixPerspectiveFovLH(&m_projection, fov, m_aspect, m_nearPlane, m_farPlane);
}

void Camera::SetFieldOfView(float radians) {
  m_fieldOfView = radians;
  UpdateProjection();
}

void Camera::AnimateFieldOfView(float targetRadians, float durationSeconds) {
  // A duration below FLT_EPSILON jumps straight to the target, and no animation is started.
  if (durationSeconds < FLT_EPSILON) {
    m_fieldOfView = targetRadians;
  } else {
    m_fovStart = m_fieldOfView;
    m_fovTarget = targetRadians;
    m_timer.SetTime(durationSeconds);
    m_fovAnimationDuration = durationSeconds;
  }
  UpdateProjection();
}

void Camera::SetAspectRatio(float aspect) {
  m_aspect = aspect;
  UpdateProjection();
}

void Camera::SetOrthoSize(float width, float height) {
  m_orthoWidth = width;
  m_orthoHeight = height;
  UpdateProjection();
}

void Camera::SetHorizontalFovMode(bool on) {
  m_horizontalFovMode = on;
  UpdateProjection();
}

void Camera::SetDefaultNear() {
  m_nearPlane = 100.0f;
  UpdateProjection();
}

void Camera::SetDefaultFar() {
  m_farPlane = 260000.0f;
  UpdateProjection();
}

void Camera::StepFieldOfViewAnimation() {
  // No animation is running.
  if (!(m_fovAnimationDuration > FLT_EPSILON)) return;
  const float t = static_cast<float>(m_timer.GetTime());
  if (t > 0.0f) {
    // t counts down from the duration, so the fraction falls from 1 to 0, and the eased value e
    // weights the start against the target.
    const float e = CosineEase(t / m_fovAnimationDuration);
    m_fieldOfView = (1.0f - e) * m_fovTarget + e * m_fovStart;
  } else {
    // The timer has run out: the field of view is snapped to the target and the animation stopped.
    m_fieldOfView = m_fovTarget;
    m_fovAnimationDuration = 0.0f;
  }
  UpdateProjection();
}

// ---------------------------------------------------------------------------
// View
// ---------------------------------------------------------------------------

void Camera::UpdateView() {
  // Every view update also advances the field-of-view animation, including the query calls below.
  StepFieldOfViewAnimation();

  if (m_heightLocked) {
    // The first update under the lock records the height; later ones force the world z back to it.
    if (m_heightSaved) {
      m_world._43 = m_lockedHeight;
    } else {
      m_lockedHeight = m_world._43;
      m_heightSaved = true;
    }
  }

  D3DXMATRIX flipped = m_world;
  // Negates the third row, the local z axis, before inverting, so the view looks along the
  // opposite of that axis.
  flipped._31 = -flipped._31;
  flipped._32 = -flipped._32;
  flipped._33 = -flipped._33;
  flipped._34 = -flipped._34;
  // A singular world matrix leaves the view at identity.
  if (!D3DXMatrixInverse(&m_view, nullptr, &flipped)) D3DXMatrixIdentity(&m_view);

  if (m_target || m_useTargetPoint) {
    const D3DXVECTOR3 t = m_target ? D3DXVECTOR3(m_target->GetWorldPosition()) : m_targetPoint;
    // x and y are exchanged in both eye and target for the look-at. The first two rows are swapped
    // back afterwards, which exchanges x and y on the input side again. A target overrides the
    // orientation taken from the world matrix.
    const D3DXVECTOR3 eye(m_world._42, m_world._41, m_world._43);
    const D3DXVECTOR3 at(t.y, t.x, t.z);
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&m_view, &eye, &at, &up);
    std::swap(m_view._11, m_view._21);
    std::swap(m_view._12, m_view._22);
    std::swap(m_view._13, m_view._23);
  }

  // Reflects the world in the mirror plane before the view, then flips y after it.
  if (m_mirrored) m_view = m_mirrorReflect * m_view * m_mirrorScale;

  // The view matrix's columns hold the camera's right and up axes in world space.
  const D3DXVECTOR3 up(m_view._12, m_view._22, m_view._32);
  const D3DXVECTOR3 right(m_view._11, m_view._21, m_view._31);
  D3DXVec3Normalize(&m_up, &up);
  D3DXVec3Normalize(&m_right, &right);
}

void Camera::Apply(IDirect3DDevice9* device) {
  // Recorded before the view is computed, so GetAppliedCamera names this camera from here on.
  g_appliedCamera = this;
  UpdateView();
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  *cache->GetTransformSlot(D3DTS_VIEW) = m_view;
  if (!device) device = cache->GetDevice();
  if (device) device->SetTransform(D3DTS_VIEW, &m_view);
  cache->InvalidateClipPlane();
  cache->SetTransform(D3DTS_PROJECTION, &m_projection);
  ComputeFrustumPlanes();
  // A copy goes to the globals for GetFrustumPlanes, so they stay those of the camera applied
  // last.
  for (int i = 0; i < 6; ++i) g_frustumPlanes[i] = m_frustumPlanes[i];
}

D3DXPLANE* Camera::ComputeFrustumPlanes() {
  const D3DXMATRIX m = m_view * m_projection;
  ExtractFrustumPlanes(m_frustumPlanes, m);
  return m_frustumPlanes;
}

Camera* Camera::GetAppliedCamera() { return g_appliedCamera; }
const D3DXPLANE* Camera::GetFrustumPlanes() { return g_frustumPlanes; }
void Camera::ClearAppliedCamera() { g_appliedCamera = nullptr; }

// ---------------------------------------------------------------------------
// Targets, options, queries
// ---------------------------------------------------------------------------

void Camera::SetPosition(const D3DXVECTOR3& position) {
  // With swapYZ the given y and z are stored exchanged, matching GetWorldPosition.
  if (m_swapYZ)
    SetLocalPosition(position.x, position.z, position.y);
  else
    SetLocalPosition(position.x, position.y, position.z);
  UpdateHierarchy();
}

void Camera::SetTarget(Object* target) {
  m_target = target;
  m_useTargetPoint = false;
}

// A target point and a target object exclude each other; the one set last wins.
void Camera::SetTargetPoint(const D3DXVECTOR3& point) {
  m_targetPoint = point;
  m_useTargetPoint = true;
  m_target = nullptr;
}

void Camera::ClearTarget() {
  m_target = nullptr;
  m_useTargetPoint = false;
}

D3DXVECTOR3 Camera::GetTargetPosition() {
  // The object comes first, then the point, and otherwise the origin.
  if (m_target) return D3DXVECTOR3(m_target->GetWorldPosition());
  if (m_useTargetPoint) return m_targetPoint;
  return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

void Camera::SetMirrorPlane(const D3DXPLANE& plane) { D3DXMatrixReflect(&m_mirrorReflect, &plane); }

D3DXVECTOR3 Camera::GetViewDirection() {
  UpdateView();
  // The third column of the view is the viewing direction in world space.
  return D3DXVECTOR3(m_view._13, m_view._23, m_view._33);
}

D3DXVECTOR3 Camera::GetUpVector() {
  UpdateView();
  if (m_swapYZ) return D3DXVECTOR3(m_up.x, m_up.z, m_up.y);
  return m_up;
}

bool Camera::GetEulerAngles(float* rx, float* ry, float* rz) const {
  const D3DXMATRIX& m = m_world;
  // Here _13 is the sine of the y angle. At plus or minus 1 the x and z rotations cannot be told
  // apart, so rz is set to 0 and false is returned.
  if (m._13 < 1.0f && m._13 > -1.0f) {
    *rx = std::atan2(-m._23, m._33);
    *ry = std::asin(m._13);
    *rz = std::atan2(-m._12, m._11);
    return true;
  }
  const float halfPi = 1.5707964f;
  if (m._13 >= 1.0f) {
    *rx = std::atan2(m._21, m._22);
    *ry = halfPi;
  } else {
    *rx = -std::atan2(m._21, m._22);
    *ry = -halfPi;
  }
  *rz = 0.0f;
  return false;
}

void Camera::ScreenToDirection(float x, float y, D3DXVECTOR3* direction) {
  const D3DXMATRIX m = m_view * m_projection;
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m)) {
    *direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return;
  }
  // x and y run from 0 to 1 from the top left, so (0.5, 0.5) maps to the clip-space centre (0, 0).
  const D3DXVECTOR3 clip(2.0f * x - 1.0f, 1.0f - 2.0f * y, -100.0f);
  D3DXVECTOR3 p;
  D3DXVec3TransformCoord(&p, &clip, &inverse);
  // The direction runs from the world-matrix position, unswapped, to the unprojected point.
  const D3DXVECTOR3 d = p - D3DXVECTOR3(&m_world._41);
  D3DXVec3Normalize(direction, &d);
}
