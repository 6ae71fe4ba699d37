/*
 * Orbits a camera around a centre point. UpdateView builds the view from the rolled centre-to-eye
 * direction, the up axis and the eye position. ProcessInput turns the up axis with mouse motion,
 * and turns the position and up axis together about axes through the origin with the movement
 * keys; it also moves the eye along its line from the centre and changes the roll. SaveState and
 * RestoreState copy position, centre, up axis, roll and projection values to and from numbered
 * slots. CreateInstance reuses the process-wide instance when it is already a round camera.
 */
#include "RoundControlledCamera.h"

#include <cmath>
#include <cstring>

namespace {

// Filled by GetWorldPosition only when Y and Z are swapped. Every such call overwrites it, so a
// pointer kept from an earlier call sees the later values.
float g_roundSwappedPosition[3];

D3DXVECTOR3 NormalizedAxis(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

// Rotation about a zero-length axis gives no usable turn, so the vector comes back unchanged. This
// happens, for example, when the up axis lies along the line of sight and their cross product is
// zero.
D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle) {
  if (D3DXVec3Length(&axis) == 0.0f) return v;
  D3DXMATRIX m;
  D3DXMatrixRotationAxis(&m, &axis, angle);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

}  // namespace

CRoundControlledCamera::CRoundControlledCamera(bool saveStatesOnExit) {
  // The centre defaults to the origin, so the camera starts 20000 units out along +z, looking back
  // at it.
  m_position = D3DXVECTOR3(0.0f, 0.0f, 20000.0f);
  m_saveStatesOnExit = saveStatesOnExit;
}

CRoundControlledCamera::~CRoundControlledCamera() = default;

CRoundControlledCamera* CRoundControlledCamera::CreateInstance(bool saveStatesOnExit) {
  // An existing round instance is returned as it is, and saveStatesOnExit is then ignored.
  if (auto* round = dynamic_cast<CRoundControlledCamera*>(GetInstance())) return round;
  auto* camera = new CRoundControlledCamera(saveStatesOnExit);
  SetInstance(camera);
  if (saveStatesOnExit) {
    camera->ReadStates(kStatesFile);
    // RestoreState leaves the camera as constructed when slot 1 is not marked valid.
    camera->RestoreState(1);
  }
  StartInputTimer();
  return camera;
}

const float* CRoundControlledCamera::GetWorldPosition() {
  // Without the swap, the returned pointer aims straight at m_position's three consecutive floats.
  if (!m_swapYZ) return &m_position.x;
  g_roundSwappedPosition[0] = m_position.x;
  g_roundSwappedPosition[1] = m_position.z;
  g_roundSwappedPosition[2] = m_position.y;
  return g_roundSwappedPosition;
}

D3DXVECTOR3 CRoundControlledCamera::RolledDirection() const {
  // The direction is unit length, centre to eye, turned about the up axis by m_roll radians.
  return Turned(NormalizedAxis(m_position - m_centre), m_upAxis, m_roll);
}

void CRoundControlledCamera::UpdateView() {
  StepFieldOfViewAnimation();
  // d points from the centre to the eye; right = d x up makes the forward
  // axis point back at the centre (up x d would face away from it).
  const D3DXVECTOR3 d = RolledDirection();
  const D3DXVECTOR3 r = NormalizedAxis(Cross(d, m_upAxis));
  const D3DXVECTOR3 f = NormalizedAxis(Cross(r, m_upAxis));
  MatrixFromAxes(&m_view, r, m_upAxis, f, m_position);
  // The reflection is applied before the view matrix and the scale after it.
  if (m_mirrored) m_view = m_mirrorReflect * m_view * m_mirrorScale;
  m_up = m_upAxis;
  m_right = r;
  // The world matrix carries only the eye position, with no rotation.
  D3DXMatrixTranslation(&m_world, m_position.x, m_position.y, m_position.z);
}

void CRoundControlledCamera::TurnAbout(const D3DXVECTOR3& axis, float angle) {
  // A point 1000 units up from the eye is turned along with the eye. The new up axis is the unit
  // vector between them, so up stays fixed relative to the eye as it moves.
  const D3DXVECTOR3 tip = m_position + m_upAxis * 1000.0f;
  m_position = Turned(m_position, axis, angle);
  m_upAxis = NormalizedAxis(Turned(tip, axis, angle) - m_position);
}

void CRoundControlledCamera::ProcessInput() {
  int32_t dx = 0, dy = 0, dWheel = 0;
  if (CursorOutsideWindow()) {
    // The mouse is still polled, so its motion is drained, but neither keys nor mouse act while
    // the cursor is outside.
    PollMouse(&dx, &dy, &dWheel);
    return;
  }
  const Keys keys = ReadKeys();
  PollMouse(&dx, &dy, &dWheel);
  if (m_inputDisabled) return;
  const ControlledCameraInput& input = GetInput();

  const bool look = IsDown(VK_LBUTTON) || !m_lookOnlyWithButton;
  if (look) {
    POINT cursor{};
    if (input.getCursorPos) input.getCursorPos(&cursor);
    // On the first looking frame the cursor is hidden and its position is kept, so it can be put
    // back when looking ends.
    if (!m_looking) {
      m_looking = true;
      ShowCursor(FALSE);
      m_cursorX = cursor.x;
      m_cursorY = cursor.y;
    }
    // A cursor outside 10..400 on an axis is reset to 200 and written back, so the hidden pointer
    // never reaches an edge. For example, x = 405 becomes 200.
    if (cursor.x < 10 || cursor.x > 400) cursor.x = 200;
    if (cursor.y < 10 || cursor.y > 400) cursor.y = 200;
    if (input.setCursorPos) input.setCursorPos(cursor.x, cursor.y);

    const D3DXVECTOR3 d = RolledDirection();
    // Horizontal motion spins up about the line of sight: dx = 100 gives -0.2 rad.
    m_upAxis = Turned(m_upAxis, d, static_cast<float>(dx) * -0.002f);
    const D3DXVECTOR3 before = m_upAxis;
    // Vertical motion tilts up about up × d: dy = 100 gives -0.03 rad.
    m_upAxis = Turned(m_upAxis, Cross(m_upAxis, d), static_cast<float>(dy) * -0.0003f);
    if (m_polarLimits) {
      m_upAxis = NormalizedAxis(m_upAxis);
      // Polar is the angle between up and the eye-to-centre direction. Outside the limits only the
      // tilt is undone, and the horizontal spin stays.
      const float polar = std::acos(std::fmax(-1.0f, std::fmin(1.0f, -D3DXVec3Dot(&d, &m_upAxis))));
      if (polar < m_minPolarAngle || polar > m_maxPolarAngle) m_upAxis = before;
    }
  } else if (m_looking) {
    m_looking = false;
    if (input.setCursorPos) input.setCursorPos(m_cursorX, m_cursorY);
    ShowCursor(TRUE);
  }

  // Unlike the look step, this direction is not rolled.
  const D3DXVECTOR3 d = NormalizedAxis(m_position - m_centre);
  const D3DXVECTOR3 s = Cross(m_upAxis, d);
  // Each key press turns by 0.01 rad per call. Left takes precedence over right, and forward over
  // back.
  if (keys.left)
    TurnAbout(NormalizedAxis(Cross(d, s)), -0.01f);
  else if (keys.right)
    TurnAbout(NormalizedAxis(Cross(d, s)), 0.01f);
  if (keys.forward)
    TurnAbout(NormalizedAxis(s), -0.01f);
  else if (keys.back)
    TurnAbout(NormalizedAxis(s), 0.01f);

  if (m_distanceKeys) {
    const D3DXVECTOR3 out = NormalizedAxis(m_position - m_centre);
    // Each call moves the eye 100 units along the outward line, measured from the eye and not from
    // the centre. Pressing both keys cancels out.
    if (keys.rise) m_position += out * 100.0f;
    if (keys.sink) m_position -= out * 100.0f;
  }
  if (m_rollKeys) {
    // Delete and Page Down change the roll by 0.01 rad per call.
    if (IsDown(VK_DELETE)) m_roll -= 0.01f;
    if (IsDown(VK_NEXT)) m_roll += 0.01f;
  }
  RunDigitKeys();
}

bool CRoundControlledCamera::HandlesKey(unsigned key) {
  switch (key) {
    case 1:
    case 17:
    case 20:
    case 255:
      return true;
    // The letter keys are claimed only in WASD mode. The codes below (Page Down, End, the arrows,
    // Insert, Delete) are claimed only outside it, and the digits always are.
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
      return m_wasdMode;
    case 34:
    case 35:
    case 37:
    case 38:
    case 39:
    case 40:
    case 45:
    case 46:
      return !m_wasdMode;
    default:
      return key >= '0' && key <= '9';
  }
}

void CRoundControlledCamera::SaveState(int n) {
  // An out-of-range slot number is ignored. Otherwise the three vectors are copied raw and the
  // slot is marked valid with 1.
  if (n < 0 || n >= kStateCount) return;
  SavedState& s = m_savedStates[static_cast<size_t>(n)];
  std::memcpy(s.position, &m_position.x, sizeof s.position);
  std::memcpy(s.centre, &m_centre.x, sizeof s.centre);
  std::memcpy(s.upAxis, &m_upAxis.x, sizeof s.upAxis);
  s.roll = m_roll;
  s.fieldOfView = m_fieldOfView;
  s.nearPlane = m_nearPlane;
  s.farPlane = m_farPlane;
  s.valid = 1;
}

void CRoundControlledCamera::RestoreState(int n) {
  if (n < 0 || n >= kStateCount) return;
  const SavedState& s = m_savedStates[static_cast<size_t>(n)];
  // A slot never saved, or one whose valid field is not 1, leaves the camera as it is.
  if (s.valid != 1) return;
  m_position = D3DXVECTOR3(s.position);
  m_centre = D3DXVECTOR3(s.centre);
  m_upAxis = D3DXVECTOR3(s.upAxis);
  m_roll = s.roll;
  m_fieldOfView = s.fieldOfView;
  m_nearPlane = s.nearPlane;
  m_farPlane = s.farPlane;
  // Only the projection is rebuilt here; the view follows at the next UpdateView.
  UpdateProjection();
}

void CRoundControlledCamera::SetPolarLimits(float minimum, float maximum) {
  m_minPolarAngle = minimum;
  m_maxPolarAngle = maximum;
  // Turn the up axis so that the line of sight sits in the middle of the
  // allowed range.
  const D3DXVECTOR3 d = NormalizedAxis(m_position - m_centre);
  const D3DXVECTOR3 axis = Cross(m_upAxis, d);
  // When up lies along the line of sight, the limits are stored but no turn is made.
  if (D3DXVec3Length(&axis) == 0.0f) return;
  auto polarOf = [&d](const D3DXVECTOR3& up) {
    return std::acos(std::fmax(-1.0f, std::fmin(1.0f, -D3DXVec3Dot(&d, &up))));
  };
  const float middle = 0.5f * (minimum + maximum);
  // For example, limits 0.5 and 2.1 give a middle of 1.3; with a current polar of 1.0 the turn is
  // 0.3 rad.
  const float turn = middle - polarOf(m_upAxis);
  // The sense of the turn depends on the handedness of the axis: take the
  // one that lands in the middle.
  const D3DXVECTOR3 a = NormalizedAxis(Turned(m_upAxis, NormalizedAxis(axis), turn));
  const D3DXVECTOR3 b = NormalizedAxis(Turned(m_upAxis, NormalizedAxis(axis), -turn));
  // Both senses of the turn are tried, and the result nearer the middle wins. A tie keeps a.
  m_upAxis = std::fabs(polarOf(a) - middle) <= std::fabs(polarOf(b) - middle) ? a : b;
}

void CRoundControlledCamera::SetOptions(bool lookOnlyWithButton, bool rollKeys, bool distanceKeys, bool polarLimits) {
  m_lookOnlyWithButton = lookOnlyWithButton;
  m_rollKeys = rollKeys;
  m_distanceKeys = distanceKeys;
  m_polarLimits = polarLimits;
}

void CRoundControlledCamera::SetPositionAndUp(const D3DXVECTOR3& position, const D3DXVECTOR3& up) {
  m_position = position;
  m_upAxis = up;
}

// The eye is placed at the distance from the origin along the centre-to-eye direction, not at
// centre plus that offset.
void CRoundControlledCamera::SetDistance(float distance) { m_position = NormalizedAxis(m_position - m_centre) * distance; }
