// The controlled camera: creation from a source camera, from saved view 1
// and with defaults, one input tick with scripted keys and mouse, the saved
// views and their file (in a temporary working folder).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "ControlledCamera.h"
#include "RoundControlledCamera.h"
#include "scene_test_util.h"

namespace scenetest {
namespace {

// Scripted input: keys held down, Caps Lock toggled, the mouse totals.
std::set<int> g_down;
// When true, FakeKeyState also sets the low bit for Caps Lock, the toggled bit that GetKeyState
// reports.
bool g_caps = false;
// Running mouse totals that FakePoll copies out. The tests only ever add to them, so each tick
// sees the totals grow by that test's amount. Index 0 and 1 drive yaw and pitch, and index 2
// carries the wheel.
int32_t g_mouse[4];
POINT g_cursor;
// Counts how often the camera moved the cursor through FakeSetCursor, so a test can check that the
// cursor was pinned.
int g_setCursorCalls = 0;

SHORT FakeKeyState(int vk) {
  // 0xFF80 sets the sign bit, which is how GetKeyState reports a key that is held down.
  SHORT s = g_down.count(vk) ? static_cast<SHORT>(0xFF80) : 0;
  if (vk == VK_CAPITAL && g_caps) s = static_cast<SHORT>(s | 1);
  return s;
}
void FakePoll(int32_t totals[4]) {
  for (int i = 0; i < 4; ++i) totals[i] = g_mouse[i];
}
BOOL FakeGetCursor(POINT* p) {
  *p = g_cursor;
  return TRUE;
}
BOOL FakeSetCursor(int x, int y) {
  g_cursor = {x, y};
  ++g_setCursorCalls;
  return TRUE;
}

// Each test runs in a fresh temporary folder, so ControlledCameraStates.bin is read and written
// there. The fake input is installed before any camera instance exists.
class ControlledCameraTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    previous_ = std::filesystem::current_path();
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer;
    // TMPDIR falls back to /tmp when it is unset or empty.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bq-camera-XXXXXX";
    // mkdtemp returns null on failure; the assertion then stops SetUp before the working folder is
    // changed.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder_ = pattern;
    // The states file is opened by a relative name, so it lands in the current working folder.
    std::filesystem::current_path(folder_);
    // Reset all scripted input so that keys, mouse totals and cursor calls never carry over from a
    // previous test.
    g_down.clear();
    g_caps = false;
    for (int32_t& t : g_mouse) t = 0;
    g_cursor = {100, 100};
    g_setCursorCalls = 0;
    ControlledCameraInput input;
    input.getKeyState = FakeKeyState;
    input.pollMouse = FakePoll;
    input.getCursorPos = FakeGetCursor;
    input.setCursorPos = FakeSetCursor;
    CControlledCamera::SetInput(input);
  }
  void TearDown() override {
    // Must run before the working folder is restored and removed, because destroying the instance
    // writes the states file into the current folder.
    CControlledCamera::SetInstance(nullptr);  // writes the file here
    CControlledCamera::SetInput(ControlledCameraInput());
    // The error_code overloads keep teardown from throwing if the folder is already gone.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(folder_, ec);
    SceneTest::TearDown();
  }
  // Replaces the held keys completely, so any key not listed counts as released during this single
  // ProcessInput.
  static void Tick(std::set<int> keys) {
    g_down = std::move(keys);
    CControlledCamera::GetInstance()->ProcessInput();
  }
  static D3DXVECTOR3 Position() { return CControlledCamera::GetInstance()->GetPosition(); }

  std::filesystem::path previous_;
  std::string folder_;
};

::testing::AssertionResult Near(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 1e-3f) {
  const D3DXVECTOR3 d = a - b;
  // Compares the length of the difference vector, so the tolerance is a distance and not a
  // per-component bound.
  if (D3DXVec3Length(&d) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

TEST_F(ControlledCameraTest, WithoutSourceOrSavedViewTheDefaultsHold) {
  CControlledCamera* camera = CControlledCamera::CreateInstance(nullptr);
  ASSERT_NE(camera, nullptr);
  // A second CreateInstance returns the existing instance rather than making a new one.
  EXPECT_EQ(CControlledCamera::CreateInstance(nullptr), camera);
  EXPECT_EQ(camera->GetName(), "ControlledCamera");
  EXPECT_FLOAT_EQ(camera->GetNearPlane(), 100.0f);
  EXPECT_FLOAT_EQ(camera->GetFarPlane(), 260000.0f);
  EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 1.0471976f);
  EXPECT_FLOAT_EQ(camera->GetMoveSpeed(), 40.0f);
}

TEST_F(ControlledCameraTest, TakesPositionPlanesAndSpeedFromTheSourceCamera) {
  Camera source("scene camera");
  source.SetWorldMatrix(Translation(100.0f, 200.0f, 300.0f));
  CControlledCamera* camera = CControlledCamera::CreateInstance(&source);
  // The z-up world translation (x, y, z) becomes the camera's own y-up position (x, z, y).
  EXPECT_TRUE(Near(camera->GetPosition(), D3DXVECTOR3(100.0f, 300.0f, 200.0f)));
  EXPECT_NEAR(camera->GetNearPlane(), source.GetNearPlane(), 1e-3f);
  EXPECT_NEAR(camera->GetFarPlane(), source.GetFarPlane(), 1.0f);
  // The speed is derived from the far plane times 0.005, for example 260000 gives 1300.
  EXPECT_NEAR(camera->GetMoveSpeed(), source.GetFarPlane() * 0.005f, 0.01f);
  float yaw, pitch;
  camera->GetAngles(&yaw, &pitch);
  EXPECT_NEAR(yaw, 1.5707964f, 1e-5f);
  EXPECT_NEAR(pitch, 0.0f, 1e-6f);
  // The own y-up position becomes a z-up world translation.
  camera->UpdateView();
  EXPECT_TRUE(MatrixNear(camera->GetWorldMatrix(), Translation(100.0f, 200.0f, 300.0f)));
}

TEST_F(ControlledCameraTest, KeysMovePerTickWithTheirPriorities) {
  CControlledCamera::CreateInstance(nullptr);
  struct Case {
    std::set<int> keys;
    int32_t wheel;
    bool caps;
    D3DXVECTOR3 move;
  };
  // Each case gives the keys, the wheel delta, the Caps Lock state and the expected displacement
  // for one tick at the default speed of 40.
  const Case cases[] = {
      {{VK_UP}, 0, false, {0, 0, 40}},
      {{VK_UP}, 0, true, {0, 0, 8}},             // Caps Lock: a fifth of the speed
      {{VK_UP, VK_DOWN}, 0, false, {0, 0, 40}},  // forward wins
      {{VK_DOWN}, 0, false, {0, 0, -40}},
      {{VK_LEFT, VK_RIGHT}, 0, false, {-40, 0, 0}},  // left wins
      {{VK_RIGHT}, 0, false, {40, 0, 0}},
      {{VK_END, VK_INSERT}, 0, false, {0, 0, 0}},  // rise and sink both apply
      {{VK_END}, 0, false, {0, 40, 0}},
      {{VK_UP}, 3, false, {0, 0, 6}},  // the wheel replaces the keys: 40 x 3 x 0.05
      {{'W'}, 0, false, {0, 0, 0}},    // letters only in the letter mode
  };
  for (const Case& c : cases) {
    g_caps = c.caps;
    // Adding to the running total means the camera sees exactly this case's wheel delta.
    g_mouse[2] += c.wheel;
    const D3DXVECTOR3 before = Position();
    Tick(c.keys);
    // A std::set iterates in order, so the message names the smallest key code in the case.
    EXPECT_TRUE(Near(Position() - before, c.move)) << "keys " << *c.keys.begin() << " wheel " << c.wheel;
  }
}

TEST_F(ControlledCameraTest, MouseLookKeepsTheYawAndDropsAPitchPastTheLimit) {
  CControlledCamera* camera = CControlledCamera::CreateInstance(nullptr);
  // At 0.002 radians per count, 100 counts give 0.2 radians and 2000 counts give 4 radians.
  g_mouse[0] = 100;   // yaw 0.2
  g_mouse[1] = 2000;  // pitch 4 radians: past straight down
  Tick({VK_LBUTTON});
  D3DXMATRIX yawOnly;
  D3DXMatrixRotationY(&yawOnly, 0.2f);
  // Pure yaw shows that the pitch past the limit was dropped, not clamped to it.
  EXPECT_TRUE(MatrixNear(camera->GetRotation(), yawOnly, 1e-5f));
  // The cursor is pinned while looking.
  EXPECT_GT(g_setCursorCalls, 0);

  // A small pitch is taken: the view direction tilts by it.
  g_mouse[1] += 100;  // 0.2 radians
  Tick({VK_LBUTTON});
  D3DXVECTOR3 f;
  const D3DXVECTOR3 z(0, 0, 1);
  D3DXVec3TransformNormal(&f, &z, &camera->GetRotation());
  // The forward vector starts level, at an angle of pi/2 from world y; a further 0.2 means it
  // tilted by 0.2 radians.
  EXPECT_NEAR(std::acos(f.y), 1.5707964f + 0.2f, 1e-4f);
  EXPECT_TRUE(Near(camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));  // the left button does not orbit
}

TEST_F(ControlledCameraTest, NoMotionIsTakenWhileInputIsDisabled) {
  CControlledCamera* camera = CControlledCamera::CreateInstance(nullptr);
  camera->SetInputDisabled(true);
  // The wheel total rises by 10 while input is disabled; the later tick shows this delta was
  // thrown away, not saved up.
  g_mouse[2] = 10;
  Tick({VK_UP});
  EXPECT_TRUE(Near(Position(), D3DXVECTOR3(0, 0, 0)));
  camera->SetInputDisabled(false);
  Tick({VK_UP});  // the wheel motion was consumed while disabled
  EXPECT_TRUE(Near(Position(), D3DXVECTOR3(0, 0, 40)));
}

TEST_F(ControlledCameraTest, DigitsSaveRestoreAndClearViews) {
  CControlledCamera* camera = CControlledCamera::CreateInstance(nullptr);
  Tick({VK_UP});
  // Control with a digit saves the view, a digit alone restores it, and Shift with a digit clears
  // it.
  Tick({VK_CONTROL, '3'});
  const CControlledCamera::SavedState& saved = camera->GetSavedState(3);
  EXPECT_EQ(saved.valid, 1);
  EXPECT_FLOAT_EQ(saved.position[2], 40.0f);
  EXPECT_FLOAT_EQ(saved.farPlane, 260000.0f);

  camera->SetFieldOfView(0.9f);
  Tick({VK_RIGHT});
  Tick({'3'});
  EXPECT_TRUE(Near(Position(), D3DXVECTOR3(0, 0, 40)));
  // Restoring brings back the saved field of view as well, undoing the 0.9.
  EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 1.0471976f);

  Tick({VK_SHIFT, '3'});
  EXPECT_EQ(camera->GetSavedState(3).valid, 0);
  Tick({VK_RIGHT});
  Tick({'3'});  // cleared: nothing restored
  // The right key moved 40 along x from (0, 0, 40), and digit 3 left the camera there.
  EXPECT_TRUE(Near(Position(), D3DXVECTOR3(40, 0, 40)));
}

TEST_F(ControlledCameraTest, ViewsSurviveThroughTheStatesFile) {
  CControlledCamera* camera = CControlledCamera::CreateInstance(nullptr);
  camera->SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
  camera->SetFieldOfView(0.5f);
  D3DXMATRIX turn;
  D3DXMatrixRotationY(&turn, 0.3f);
  camera->SetRotation(turn);
  camera->SaveState(1);
  CControlledCamera::SetInstance(nullptr);
  // The file holds ten records, 128 bytes each.
  ASSERT_EQ(std::filesystem::file_size("ControlledCameraStates.bin"), 1280u);

  // A new instance loads saved view 1 from the file by itself.
  camera = CControlledCamera::CreateInstance(nullptr);
  EXPECT_TRUE(Near(camera->GetPosition(), D3DXVECTOR3(1.0f, 2.0f, 3.0f)));
  EXPECT_TRUE(MatrixNear(camera->GetRotation(), turn));
  EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 0.5f);
  // Saved view 1 sets the speed from the unchanged far plane.
  EXPECT_FLOAT_EQ(camera->GetMoveSpeed(), 175.0f);
}

TEST_F(ControlledCameraTest, ADamagedStatesFileIsIgnoredWithALogLine) {
  // The record is value-initialised to zero, then made valid with x = 5 and an identity rotation
  // on the diagonal of the 4 x 4 matrix.
  CControlledCamera::SavedState record{};
  record.valid = 1;
  record.position[0] = 5.0f;
  record.rotation[0] = record.rotation[5] = record.rotation[10] = record.rotation[15] = 1.0f;
  {
    std::ofstream out("ControlledCameraStates.bin", std::ios::binary);
    for (int i = 0; i < 3; ++i) out.write(reinterpret_cast<const char*>(&record), sizeof record);
    // 3 records plus 3 bytes: the length check fails, so the whole file is ignored and the
    // defaults hold.
    out.write("xyz", 3);  // neither ten records nor whole ones
  }
  CControlledCamera* camera = CControlledCamera::CreateInstance(nullptr);
  EXPECT_NE(NewLog().find("ControlledCameraStates.bin: not 1280 bytes long; the saved views are ignored"),
            std::string::npos);
  EXPECT_EQ(camera->GetSavedState(1).valid, 0);
  EXPECT_FLOAT_EQ(camera->GetMoveSpeed(), 40.0f);
  EXPECT_TRUE(Near(camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
  // Destroying the instance writes the file, so this must come before the test writes its own file
  // for the next instance to read.
  CControlledCamera::SetInstance(nullptr);

  // A full-size file whose valid view holds no numbers: that view alone goes.
  record.position[1] = std::nanf("");
  {
    std::ofstream out("ControlledCameraStates.bin", std::ios::binary);
    for (int i = 0; i < 10; ++i) out.write(reinterpret_cast<const char*>(&record), sizeof record);
  }
  camera = CControlledCamera::CreateInstance(nullptr);
  EXPECT_NE(NewLog().find("saved view 1 is damaged and ignored"), std::string::npos);
  EXPECT_EQ(camera->GetSavedState(1).valid, 0);
  EXPECT_EQ(camera->GetSavedState(2).valid, 0);
  EXPECT_TRUE(Near(camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
}

TEST_F(ControlledCameraTest, HandlesExactlyItsKeys) {
  CControlledCamera* camera = CControlledCamera::CreateInstance(nullptr);
  std::set<unsigned> handled;
  // Tries every key code from 0 to 255, so the comparison below catches extra handled keys as well
  // as missing ones.
  for (unsigned k = 0; k < 256; ++k)
    if (camera->HandlesKey(k)) handled.insert(k);
  std::set<unsigned> expected = {1, 2, 4, 16, 17, 20, 255, 35, 37, 38, 39, 40, 45};
  for (unsigned d = '0'; d <= '9'; ++d) expected.insert(d);
  EXPECT_EQ(handled, expected);
  camera->SetWasdMode(true);
  // Letter mode only adds keys here; this loop does not check that no other key became handled.
  for (unsigned k : {'A', 'D', 'F', 'R', 'S', 'W'}) EXPECT_TRUE(camera->HandlesKey(k));
}

TEST_F(ControlledCameraTest, TheRoundCameraOrbitsItsCentreWithTheKeys) {
  CRoundControlledCamera* round = CRoundControlledCamera::CreateInstance(false);
  // Creating the round camera also makes it the instance that Tick drives.
  ASSERT_EQ(CControlledCamera::GetInstance(), round);
  round->SetCentre(D3DXVECTOR3(0, 0, 0));
  const float distance = D3DXVec3Length(&round->GetPosition());
  Tick({VK_LEFT});
  Tick({VK_UP});
  // Orbiting keeps the distance to the centre within 0.5, while the position itself moves.
  EXPECT_NEAR(D3DXVec3Length(&round->GetPosition()), distance, 0.5f);
  EXPECT_FALSE(Near(round->GetPosition(), D3DXVECTOR3(0, 0, 20000.0f), 10.0f));
  Tick({VK_END});  // 100 farther out
  EXPECT_NEAR(D3DXVec3Length(&round->GetPosition()), distance + 100.0f, 0.5f);
  // The view looks at the centre: it lands straight ahead.
  round->UpdateView();
  D3DXVECTOR3 centreInView;
  const D3DXVECTOR3 centre(0, 0, 0);
  // Taking the centre into view space, x and y near zero with a positive z equal to the distance
  // show that it is straight ahead.
  D3DXVec3TransformCoord(&centreInView, &centre, &round->GetViewMatrix());
  EXPECT_NEAR(centreInView.x, 0.0f, 0.1f);
  EXPECT_NEAR(centreInView.y, 0.0f, 0.1f);
  EXPECT_NEAR(centreInView.z, distance + 100.0f, 1.0f);  // in front
}

}  // namespace
}  // namespace scenetest
