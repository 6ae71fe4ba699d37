// CControlledCamera: the process-wide instance and its timer, the view, one
// input tick, the saved views and their file.
#include "ControlledCamera.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Utils/Log.h"

// WriteStates writes m_savedStates as raw memory and ReadStates reads it back the same way, so the
// in-memory byte order has to be the file's little-endian order.
static_assert(std::endian::native == std::endian::little, "the states file is written as the memory image");
// These offsets fix the record layout. Position, centre, up axis and rotation are 25 floats, which
// is 100 bytes; 8 reserved bytes follow, so valid sits at byte 108. The flag and 3 padding bytes
// put farPlane at 112, and four floats then end the record at 128.
static_assert(offsetof(CControlledCamera::SavedState, valid) == 108);
static_assert(offsetof(CControlledCamera::SavedState, farPlane) == 112);

namespace {

constexpr float kPi = 3.1415927f;

// The single input source for every controlled camera; SetInput replaces all of it at once, and
// IsDown, PollMouse and ProcessInput read it on each tick.
ControlledCameraInput g_input;
// GetWorldPosition returns this buffer when swapYZ is on, so each such call overwrites what the
// previous caller received.
float g_controlledSwappedPosition[3];

// Owns the process-wide camera; destroys it at exit (which writes the
// states file).
struct InstanceHolder {
  // Set by CreateInstance or SetInstance; deleting it at static destruction runs
  // ~CControlledCamera, which writes the states file if m_saveStatesOnExit is set.
  CControlledCamera* camera = nullptr;
  ~InstanceHolder() {
    delete camera;
    camera = nullptr;
  }
};
// A function-local static, so the holder exists from its first use, however early that comes in
// start-up.
InstanceHolder& Holder() {
  static InstanceHolder holder;
  return holder;
}

// Fired by the 20 ms SetTimer with no window; it does nothing until an instance exists.
void CALLBACK InputTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (CControlledCamera* camera = CControlledCamera::GetInstance()) camera->ProcessInput();
}

// TransformNormal uses only the upper 3x3 of m, so the vector is turned but not moved by m's
// translation.
D3DXVECTOR3 Carried(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

// False as soon as one of the first count values is NaN or infinite.
bool Finite(const float* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

}  // namespace

// The axes go into the columns and the fourth row holds the negated dot products with the eye, so
// a point p maps to (dot(p-eye, right), dot(p-eye, up), dot(p-eye, forward)). For example, eye
// (0,0,5) with forward (0,0,1) gives _43 = -5, and the eye lands at z 0.
void MatrixFromAxes(D3DXMATRIX* out, const D3DXVECTOR3& right, const D3DXVECTOR3& up, const D3DXVECTOR3& forward,
                    const D3DXVECTOR3& position) {
  D3DXMATRIX& m = *out;
  m._11 = right.x, m._12 = up.x, m._13 = forward.x, m._14 = 0.0f;
  m._21 = right.y, m._22 = up.y, m._23 = forward.y, m._24 = 0.0f;
  m._31 = right.z, m._32 = up.z, m._33 = forward.z, m._34 = 0.0f;
  m._41 = -D3DXVec3Dot(&position, &right);
  m._42 = -D3DXVec3Dot(&position, &up);
  m._43 = -D3DXVec3Dot(&position, &forward);
  m._44 = 1.0f;
}

// ---------------------------------------------------------------------------
// Construction and the process-wide instance
// ---------------------------------------------------------------------------

CControlledCamera::CControlledCamera() : Camera("ControlledCamera") {
  // Identity rotation, so camera-space forward starts as +z; the constructor then overrides the
  // base defaults (field of view about pi/3, near 2, far 70000) and rebuilds the projection to
  // match.
  D3DXMatrixIdentity(&m_rotation);
  m_fieldOfView = 1.0471976f;
  m_nearPlane = 2.0f;
  m_farPlane = 70000.0f;
  UpdateProjection();
}

CControlledCamera::~CControlledCamera() {
  // States are written before the holder is cleared; the pointer is reset only if it still points
  // here, so GetInstance never returns a deleted camera.
  if (m_saveStatesOnExit) WriteStates(kStatesFile);
  if (Holder().camera == this) Holder().camera = nullptr;
}

void CControlledCamera::StartInputTimer() {
  // Only a successful SetTimer sets started, so a failed call leaves later calls free to try
  // again; the timer is never killed.
  static bool started = false;
  if (started) return;
  started = SetTimer(nullptr, 0, 20, InputTimerProc) != 0;
}

CControlledCamera* CControlledCamera::GetInstance() { return Holder().camera; }

// The previous camera is deleted unless it is the one passed in. Passing null destroys the current
// camera, which writes its states file when enabled. Its destructor finds the holder already
// pointing elsewhere and leaves it alone.
void CControlledCamera::SetInstance(CControlledCamera* camera) {
  CControlledCamera* previous = Holder().camera;
  Holder().camera = camera;
  if (previous != camera) delete previous;
}

void CControlledCamera::SetInput(const ControlledCameraInput& input) { g_input = input; }
const ControlledCameraInput& CControlledCamera::GetInput() { return g_input; }

// An existing instance is returned as is, and source is ignored. Otherwise the first view comes
// from saved view 1 if it is valid, else from source, else from the default planes.
CControlledCamera* CControlledCamera::CreateInstance(Camera* source) {
  if (Holder().camera) return Holder().camera;
  auto* camera = new CControlledCamera();
  Holder().camera = camera;
  // The file has to be read before the choice below, because slot 1 from disk takes precedence
  // over source.
  camera->ReadStates(kStatesFile);

  const SavedState& one = camera->m_savedStates[1];
  if (one.valid == 1) {
    camera->m_rotation = D3DXMATRIX(one.rotation);
    camera->UpdateView();
    camera->SetPosition(D3DXVECTOR3(one.position));
    if (one.fieldOfView > 0.0f) camera->m_fieldOfView = one.fieldOfView;
    // m_farPlane is still the constructor's 70000 here, since the slot's planes are not restored,
    // so the speed becomes 175 per tick.
    camera->m_moveSpeed = camera->m_farPlane * 0.0025f;
  } else if (source) {
    source->UpdateView();
    camera->m_projection = source->GetProjectionMatrix();
    const D3DXMATRIX& w = source->GetWorldMatrix();
    // The source's world translation, scene z-up, is turned into camera space with y and z
    // exchanged.
    camera->SetPosition(D3DXVECTOR3(w._41, w._43, w._42));
    float a, b;
    // This reads Euler angles off the rotation rows. Away from the poles (_13 strictly between -1
    // and 1), two atan2 calls are enough. At _13 = +1 or -1, b is pinned to 0 and a is read from
    // _21 and _22, with the sign depending on which pole.
    if (w._13 < 1.0f && w._13 > -1.0f) {
      a = std::atan2(-w._23, w._33);
      b = std::atan2(-w._12, w._11);
    } else if (w._13 >= 1.0f) {
      a = std::atan2(w._21, w._22);
      b = 0.0f;
    } else {
      a = -std::atan2(w._21, w._22);
      b = 0.0f;
    }
    camera->UpdateView();
    // Only GetAngles reads m_yaw and m_pitch. m_rotation stays identity, so the view built from it
    // does not follow these angles.
    camera->m_yaw = a + kPi / 2;
    camera->m_pitch = b;
    const D3DXMATRIX& p = camera->m_projection;
    // For a left-handed D3DX perspective, _33 = f/(f-n) and _43 = -nf/(f-n), which gives n =
    // -_43/_33 and f = _33*n/(_33-1). With n 10 and f 10000, _33 ≈ 1.001 and _43 ≈ -10.01, which
    // give back 10 and 10000. The values 0 and 1 are skipped because they would divide by zero.
    if (p._33 != 0.0f && p._33 != 1.0f) {
      camera->m_nearPlane = -p._43 / p._33;
      camera->m_farPlane = p._33 * camera->m_nearPlane / (p._33 - 1.0f);
    }
    // Speed is 0.5% of the far plane, so a far plane of 10000 gives 50 units per tick.
    camera->m_moveSpeed = camera->m_farPlane * 0.005f;
  } else {
    camera->SetDefaultNear();
    camera->SetDefaultFar();
  }
  StartInputTimer();
  return camera;
}

// ---------------------------------------------------------------------------
// View
// ---------------------------------------------------------------------------

const float* CControlledCamera::GetWorldPosition() {
  // Without the swap this points straight into m_position, which is in camera space with y up.
  if (!m_swapYZ) return &m_position.x;
  g_controlledSwappedPosition[0] = m_position.x;
  g_controlledSwappedPosition[1] = m_position.z;
  g_controlledSwappedPosition[2] = m_position.y;
  return g_controlledSwappedPosition;
}

void CControlledCamera::SetPosition(const D3DXVECTOR3& position) { m_position = position; }

void CControlledCamera::UpdateView() {
  StepFieldOfViewAnimation();
  // R exchanges y and z: a rotation of -pi/2 about x with its third column
  // negated.
  D3DXMATRIX r, t;
  D3DXMatrixRotationX(&r, -kPi / 2);
  // Rows apply left to right: first the rotation, then the move to position, then R, which carries
  // camera space into the scene's z-up space; the view is the inverse of that.
  r._13 = -r._13, r._23 = -r._23, r._33 = -r._33, r._43 = -r._43;
  D3DXMatrixTranslation(&t, m_position.x, m_position.y, m_position.z);
  const D3DXMATRIX m = m_rotation * t * r;
  // If the combined matrix is singular, the view falls back to identity rather than keeping the
  // previous frame's view.
  if (!D3DXMatrixInverse(&m_view, nullptr, &m)) D3DXMatrixIdentity(&m_view);
  if (m_mirrored) m_view = m_mirrorReflect * m_view * m_mirrorScale;
  // The first and second columns of a view matrix are the camera's right and up axes in world
  // space.
  m_up = D3DXVECTOR3(m_view._12, m_view._22, m_view._32);
  m_right = D3DXVECTOR3(m_view._11, m_view._21, m_view._31);
  // The world matrix holds only the swapped translation, not the rotation.
  D3DXMatrixTranslation(&m_world, m_position.x, m_position.z, m_position.y);
}

void CControlledCamera::GetAngles(float* yaw, float* pitch) const {
  if (yaw) *yaw = m_yaw;
  if (pitch) *pitch = m_pitch;
}

void CControlledCamera::SetAngles(float yaw, float pitch) {
  // The view is rebuilt before the angles are stored; the angles never change m_rotation.
  UpdateView();
  m_yaw = yaw;
  m_pitch = pitch;
}

void CControlledCamera::SetRotation(const D3DXMATRIX& rotation) {
  m_rotation = rotation;
  UpdateView();
}

void CControlledCamera::SetInputDisabled(bool disabled) {
  m_inputDisabled = disabled;
  // Clearing the capture flag means that, once input returns, the next look captures the cursor
  // position afresh.
  m_cursorCaptured = false;
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

bool CControlledCamera::IsDown(int virtualKey) {
  // A key counts as down if any of the top four bits of GetKeyState's SHORT is set; GetKeyState
  // marks a pressed key with the high-order bit. With no getKeyState, every key reads as up.
  return g_input.getKeyState && (static_cast<uint16_t>(g_input.getKeyState(virtualKey)) & 0xF000) != 0;
}

CControlledCamera::Keys CControlledCamera::ReadKeys() const {
  Keys k{};
  if (m_wasdMode) {
    k.left = IsDown('A'), k.right = IsDown('D'), k.forward = IsDown('W'), k.back = IsDown('S');
    k.rise = IsDown('R'), k.sink = IsDown('F');
  } else {
    k.left = IsDown(VK_LEFT), k.right = IsDown(VK_RIGHT), k.forward = IsDown(VK_UP), k.back = IsDown(VK_DOWN);
    k.rise = IsDown(VK_END), k.sink = IsDown(VK_INSERT);
  }
  return k;
}

void CControlledCamera::PollMouse(int32_t* dx, int32_t* dy, int32_t* dWheel) {
  int32_t totals[4];
  // The totals start as the last ones, so with no pollMouse or a failed read every delta is 0. For
  // example, a last x of 100 and a new x of 130 give dx 30.
  for (int i = 0; i < 4; ++i) totals[i] = m_lastMouseTotals[i];
  if (g_input.pollMouse) g_input.pollMouse(totals);
  *dx = totals[0] - m_lastMouseTotals[0];
  *dy = totals[1] - m_lastMouseTotals[1];
  *dWheel = totals[2] - m_lastMouseTotals[2];
  for (int i = 0; i < 4; ++i) m_lastMouseTotals[i] = totals[i];
}

// Without a window the cursor counts as inside.
bool CControlledCamera::CursorOutsideWindow() {
  if (!m_window || !g_input.getCursorPos) return false;
  POINT cursor{};
  RECT rect{};
  if (!g_input.getCursorPos(&cursor) || !GetWindowRect(m_window, &rect)) return false;
  // The window rectangle is in screen coordinates and its edges count as inside.
  return cursor.x < rect.left || cursor.x > rect.right || cursor.y < rect.top || cursor.y > rect.bottom;
}

void CControlledCamera::ProcessInput() {
  int32_t dx = 0, dy = 0, dWheel = 0;
  // Outside the window the mouse is still polled, so that motion made there is used up and not
  // applied later as a jump.
  if (CursorOutsideWindow()) {
    PollMouse(&dx, &dy, &dWheel);
    return;
  }
  const Keys keys = ReadKeys();
  float speed = m_moveSpeed;
  // The low-order bits of GetKeyState give Caps Lock's toggle state; while it is on, speed drops
  // to a fifth, for example from 40 to 8.
  if (g_input.getKeyState && (g_input.getKeyState(VK_CAPITAL) & 0x000F)) speed *= 0.2f;

  // Polling comes before the disabled check for the same reason: motion must not pile up while
  // input is off.
  PollMouse(&dx, &dy, &dWheel);
  if (m_inputDisabled) return;
  const bool leftButton = IsDown(VK_LBUTTON), rightButton = IsDown(VK_RBUTTON), middleButton = IsDown(VK_MBUTTON);

  // Look (left or middle button); the middle button also orbits.
  if (leftButton || middleButton) {
    // Each mouse count turns the view by 0.002 rad, so 100 counts turn it by 0.2 rad.
    const float yaw = static_cast<float>(dx) * 0.002f;
    float pitch = static_cast<float>(dy) * 0.002f;
    const D3DXVECTOR3 f = Normalized(Carried(D3DXVECTOR3(0, 0, 1), m_rotation));
    const float polar = std::acos(std::fmax(-1.0f, std::fmin(1.0f, f.y)));
    // The pitch step is dropped if it would take forward's angle from +y outside 0.01 to pi -
    // 0.01; this keeps forward off the vertical, where the side axis would vanish.
    if (polar + pitch < 0.01f || polar + pitch > 3.1315928f) pitch = 0.0f;
    D3DXMATRIX pitchTurn, yawTurn;
    // This is the horizontal axis perpendicular to forward. It is zero only when forward is
    // vertical, and then pitch falls back to identity.
    const D3DXVECTOR3 side(f.z, 0.0f, -f.x);
    if (D3DXVec3Length(&side) > 0.0f) {
      const D3DXVECTOR3 axis = Normalized(side);
      D3DXMatrixRotationAxis(&pitchTurn, &axis, pitch);
    } else {
      D3DXMatrixIdentity(&pitchTurn);
    }
    D3DXMatrixRotationY(&yawTurn, yaw);
    const D3DXMATRIX q = pitchTurn * yawTurn;
    // Pitch about the side axis comes first, then yaw about y, both applied after the current
    // rotation in row-vector order.
    m_rotation = m_rotation * q;
    if (middleButton) {
      D3DXVECTOR3 c(0.0f, 0.0f, 0.0f);
      if (g_input.selectedObject) {
        if (Object* selected = g_input.selectedObject()) {
          const float* p = selected->GetWorldPosition();
          c = D3DXVECTOR3(p[0], p[2], p[1]);
        }
      }
      // Orbiting turns the position about c by the same turn q. The selected object's z-up
      // position is turned back into y-up, and with no selection c is the origin.
      m_position = c + Carried(m_position - c, q);
    }
  }

  // The cursor stays where it was while looking.
  if (leftButton || middleButton) {
    // The cursor is recorded on the first looking tick and put back on every tick, and once more
    // on release, so it ends where looking began.
    if (!m_cursorCaptured) {
      m_cursorCaptured = true;
      POINT cursor{};
      if (g_input.getCursorPos) g_input.getCursorPos(&cursor);
      m_cursorX = cursor.x;
      m_cursorY = cursor.y;
    }
    if (g_input.setCursorPos) g_input.setCursorPos(m_cursorX, m_cursorY);
  } else if (m_cursorCaptured) {
    m_cursorCaptured = false;
    if (g_input.setCursorPos) g_input.setCursorPos(m_cursorX, m_cursorY);
  }

  // f is the unnormalised forward; s is the horizontal side axis used for strafing and panning.
  const D3DXVECTOR3 f = Carried(D3DXVECTOR3(0, 0, 1), m_rotation);
  const D3DXVECTOR3 s = Normalized(D3DXVECTOR3(f.z, 0.0f, -f.x));
  if (rightButton) {
    D3DXVECTOR3 u;
    D3DXVec3Cross(&u, &s, &f);
    u = Normalized(u);
    // A right-button drag pans along the side and up axes by 0.3 times speed per count; at speed
    // 40, dx 10 moves 120 units.
    m_position += s * (speed * static_cast<float>(dx) * 0.3f) + u * (speed * static_cast<float>(dy) * 0.3f);
  }

  // Left wins when both strafe keys are held.
  if (keys.left)
    m_position -= s * speed;
  else if (keys.right)
    m_position += s * speed;

  // In a given tick the wheel overrides the forward and back keys. Each wheel unit moves 0.05
  // times speed, so 120 units at speed 40 cover 240.
  if (dWheel != 0) {
    m_position += Normalized(f) * (speed * static_cast<float>(dWheel) * 0.05f);
  } else if (keys.forward) {
    m_position += Normalized(f) * speed;
  } else if (keys.back) {
    m_position -= Normalized(f) * speed;
  }

  // Rising and sinking move straight along camera-space y, whatever the camera faces.
  if (keys.rise) m_position.y += speed;
  if (keys.sink) m_position.y -= speed;

  RunDigitKeys();
}

void CControlledCamera::RunDigitKeys() {
  // Every held digit acts, and again on each 20 ms tick while it stays down: Ctrl saves, Shift
  // (without Ctrl) clears, and the digit alone restores.
  for (int n = 0; n < kStateCount; ++n) {
    if (!IsDown('0' + n)) continue;
    if (IsDown(VK_CONTROL))
      SaveState(n);
    else if (IsDown(VK_SHIFT))
      ClearState(n);
    else
      RestoreState(n);
  }
}

bool CControlledCamera::HandlesKey(unsigned key) {
  // The numbered cases always answer true, the six letters only in WASD mode, and the digits 0 to
  // 9 always.
  switch (key) {
    case 1:
    case 2:
    case 4:
    case 16:
    case 17:
    case 20:
    case 255:
    case 35:
    case 37:
    case 38:
    case 39:
    case 40:
    case 45:
      return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
      return m_wasdMode;
    default:
      return key >= '0' && key <= '9';
  }
}

// ---------------------------------------------------------------------------
// Saved views
// ---------------------------------------------------------------------------

void CControlledCamera::SaveState(int n) {
  if (n < 0 || n >= kStateCount) return;
  SavedState& s = m_savedStates[static_cast<size_t>(n)];
  // Only position, rotation, the planes and the field of view are written; centre, upAxis and roll
  // keep what they held before.
  std::memcpy(s.position, &m_position.x, sizeof s.position);
  std::memcpy(s.rotation, &m_rotation._11, sizeof s.rotation);
  s.farPlane = m_farPlane;
  s.nearPlane = m_nearPlane;
  s.fieldOfView = m_fieldOfView;
  s.valid = 1;
}

void CControlledCamera::ClearState(int n) {
  if (n < 0 || n >= kStateCount) return;
  m_savedStates[static_cast<size_t>(n)].valid = 0;
}

void CControlledCamera::RestoreState(int n) {
  if (n < 0 || n >= kStateCount) return;
  const SavedState& s = m_savedStates[static_cast<size_t>(n)];
  // Only records marked 1 are restored. The planes are not restored, and the view is not rebuilt
  // here; the next UpdateView uses the new rotation and position.
  if (s.valid != 1) return;
  m_rotation = D3DXMATRIX(s.rotation);
  m_position = D3DXVECTOR3(s.position);
  if (s.fieldOfView > 0.0f) m_fieldOfView = s.fieldOfView;
}

void CControlledCamera::ReadStates(const char* fileName) {
  FILE* file = std::fopen(fileName, "rb");
  if (!file) return;
  std::array<SavedState, kStateCount> image{};
  const size_t read = std::fread(image.data(), 1, sizeof image, file);
  // Reading one more byte finds a file longer than ten records, so only an exact size is accepted.
  const bool longer = std::fgetc(file) != EOF;
  std::fclose(file);
  if (read != sizeof image || longer) {
    LogMessage(GetProgramLog(), "%s: not %u bytes long; the saved views are ignored\n", fileName,
               static_cast<unsigned>(sizeof image));
    return;
  }
  for (int n = 0; n < kStateCount; ++n) {
    SavedState& s = image[static_cast<size_t>(n)];
    const bool numbersOk = Finite(s.position, 3) && Finite(s.centre, 3) && Finite(s.upAxis, 3) &&
                           Finite(s.rotation, 16) && std::isfinite(s.fieldOfView) && std::isfinite(s.roll) &&
                           std::isfinite(s.nearPlane) && std::isfinite(s.farPlane);
    // A flag above 1 marks a damaged record. An empty record (flag 0) is kept as is even with bad
    // numbers, since RestoreState never reads it.
    if (s.valid > 1 || (s.valid == 1 && !numbersOk)) {
      LogMessage(GetProgramLog(), "%s: saved view %d is damaged and ignored\n", fileName, n);
      s.valid = 0;
    }
  }
  // Only a complete, checked image replaces the current views, so a short or long file leaves them
  // untouched.
  m_savedStates = image;
}

void CControlledCamera::WriteStates(const char* fileName) {
  FILE* file = std::fopen(fileName, "wb");
  if (!file) return;
  // The raw image is written in the same layout ReadStates checks.
  std::fwrite(m_savedStates.data(), 1, sizeof m_savedStates, file);
  std::fclose(file);
}
