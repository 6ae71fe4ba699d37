// The frame limiter over the fixed-step clock, the loop's pure helpers,
// format names, screenshot names and the DirectInput mouse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DirectInputMouse.h"
#include "Screenshot.h"
#include "SystemReport.h"
#include "Timer.h"
#include "platform/window_host.h"
#include "test_app.h"

namespace d3dapptest {
namespace {

// Frames the limiter lets through in `seconds` of clock time advancing in
// steps of `step` seconds.
int FramesIn(CD3DApplication& app, double seconds, float step) {
  // The global clock moves by step seconds per Update, and the limiter is asked once per step;
  // each true answer counts one frame.
  CTimer* clock = GetGlobalTimer();
  clock->SetSpeed(step);
  int frames = 0;
  // Adding 0.5 rounds the float quotient, which can land just under 10000 for 10 s at 0.001, so
  // the step count is not one short.
  const int steps = static_cast<int>(seconds / step + 0.5);
  for (int i = 0; i < steps; ++i) {
    clock->Update();
    frames += app.IsTimeForNextFrame();
  }
  return frames;
}

TEST(FrameLimiterTest, KeepsTheAverageRateWithoutDrift) {
  struct Row {
    float limit;
    int expected;
  };
  // 1 ms steps: a limiter that restarted at each frame would lose up to a
  // step per frame (30 fps would give about 294 frames in 10 s).
  for (const Row& row : {Row{30.0f, 300}, Row{25.0f, 250}, Row{0.0f, 600}, Row{-5.0f, 600}}) {
    TestApp app;
    app.m_fFrameRateLimit = row.limit;
    app.IsTimeForNextFrame();  // starts the limiter's timer
    // A limit of zero or below is expected to give 600 frames in 10 s, the same for 0 and -5; the
    // tolerance of one frame covers the first and last step.
    EXPECT_NEAR(FramesIn(app, 10.0, 0.001f), row.expected, 1) << row.limit;
  }
}

TEST(FrameLimiterTest, LimitFromRefreshRate) {
  // Each pair is a refresh rate and its expected limit; 25 and 30 both occur below and above 60
  // Hz, so the rule is not a single threshold on the rate.
  const std::pair<UINT, float> rows[] = {{75, 25.0f}, {60, 30.0f}, {100, 25.0f}, {50, 25.0f}, {144, 30.0f}, {59, 30.0f}};
  for (const auto& [hz, limit] : rows) EXPECT_EQ(FrameRateLimitForRefresh(hz), limit) << hz;
}

TEST(LoopHelpersTest, StretchSourceKeepsTheDestinationAspect) {
  // 1920x1080 into 1280x1024 (aspect 1.25): a full-height band 1080 * 1.25 = 1350 wide, centred
  // with (1920 - 1350) / 2 = 285 on each side.
  const RECT wide = StretchSourceRect(1920, 1080, 1280, 1024);
  EXPECT_EQ(wide.left, 285);
  EXPECT_EQ(wide.right, 1635);
  EXPECT_EQ(wide.top, 0);
  EXPECT_EQ(wide.bottom, 1080);
  // 1024x768 into 16:9: full width, 1024 * 9 / 16 = 576 rows, starting at (768 - 576) / 2 = 96.
  const RECT tall = StretchSourceRect(1024, 768, 1920, 1080);
  EXPECT_EQ(tall.left, 0);
  EXPECT_EQ(tall.right, 1024);
  EXPECT_EQ(tall.top, 96);
  EXPECT_EQ(tall.bottom, 672);
}

TEST(LoopHelpersTest, FadeColourClampedAndRounded) {
  // Components are clamped to 0..1 and rounded into ARGB: alpha 2 gives FF, green 0.5 gives 127.5
  // rounded to 0x80, blue -1 gives 00; 0.25 alpha gives 63.75 rounded to 0x40.
  EXPECT_EQ(PackFadeColor(D3DXCOLOR(1.0f, 0.5f, -1.0f, 2.0f)), 0xFFFF8000u);
  EXPECT_EQ(PackFadeColor(D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.25f)), 0x40000000u);
}

TEST(LoopHelpersTest, TestingModeSwitch) {
  int n = -1, a = -1, b = -1;
  EXPECT_TRUE(ParseTestingMode("/s /TESTINGMODE=3,10,5", n, a, b));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 5);
  // Two numbers are refused, and so is the switch in lower case.
  EXPECT_FALSE(ParseTestingMode("/s /TESTINGMODE=3,10", n, a, b));
  EXPECT_FALSE(ParseTestingMode("/testingmode=1,2,3", n, a, b));
  // A malformed first occurrence does not end the search; the later well-formed one is taken.
  EXPECT_TRUE(ParseTestingMode("/TESTINGMODE=x /TESTINGMODE=7,0,12", n, a, b));
  EXPECT_EQ(n, 7);
  EXPECT_EQ(b, 12);
  // Without the switch the app is not in testing mode and takes no shots.
  TestApp plain("/s");
  EXPECT_FALSE(plain.m_bTestingMode);
  EXPECT_EQ(plain.m_nTestShots, 0);
}

TEST(SystemReportTest, FormatNames) {
  EXPECT_STREQ(GetD3DFormatName(D3DFMT_D24S8), "D3DFMT_D24S8");
  EXPECT_STREQ(GetD3DFormatName(D3DFMT_A8R8G8B8), "D3DFMT_A8R8G8B8");
  EXPECT_STREQ(GetD3DFormatName(D3DFMT_CxV8U8), "D3DFMT_CxV8U8");
  EXPECT_STREQ(GetD3DFormatName(static_cast<D3DFORMAT>(12345)), "UNKNOWN FORMAT");
}

TEST(SystemReportTest, CapsReportHasEveryLineInOrder) {
  TestApp app;
  // 63.9 is expected as 63, so the report truncates the float; the shader version is printed as
  // major.minor.
  app.m_DeviceCaps.MaxPointSize = 63.9f;
  app.m_DeviceCaps.PixelShaderVersion = D3DPS_VERSION(2, 0);
  LogMark mark;
  app.LogDeviceCaps();
  const std::string log = mark.Text();
  EXPECT_NE(log.find("MaxPointSize = 63\n"), std::string::npos);
  EXPECT_NE(log.find("PixelShaderVersion = 2.0\n"), std::string::npos);
  // Only log text written after mark is read; 69 counts every line of the report, so adding or
  // dropping a caps field changes this total.
  EXPECT_LT(log.find("Caps = 0\n"), log.find("MaxPixelShader30InstructionSlots = 0\n"));
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(lines, 69u);
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(ScreenshotNameTest, FillsGapsAndGrowsToThreeDigits) {
  const std::string dir = MakeTempDir("shots") + "/";
  // Numbers start at 01 with two digits, and the lowest free number is taken, so 02 is found
  // between 01 and 03.
  EXPECT_EQ(FindFreeScreenshotNameIn(dir, "P"), dir + "P Screenshot 01.jpg");
  Touch(dir + "P Screenshot 01.jpg");
  Touch(dir + "P Screenshot 03.jpg");
  EXPECT_EQ(FindFreeScreenshotNameIn(dir, "P"), dir + "P Screenshot 02.jpg");
  for (int i = 1; i <= 99; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "P Screenshot %02i.jpg", i);
    Touch(dir + name);
  }
  // With 01 to 99 all taken, the number grows to three digits.
  EXPECT_EQ(FindFreeScreenshotNameIn(dir, "P"), dir + "P Screenshot 100.jpg");
  // The pictures folder of this test's home.
  const std::string pictures = std::string(getenv("HOME")) + "/Pictures";
  // The folder is created so that FindFreeScreenshotName, which looks under HOME's Pictures, can
  // return its first name there.
  std::filesystem::create_directories(pictures);
  EXPECT_EQ(FindFreeScreenshotName("Q"), pictures + "/Q Screenshot 01.jpg");
}

TEST(ScreenshotTest, NullDeviceIsReportedAsAnError) {
  try {
    // A null device is reported by throwing ScreenshotError, whose message names the function and
    // the parameter.
    Screenshot(0, false, nullptr, "P", nullptr);
    FAIL() << "no error";
  } catch (const ScreenshotError& error) {
    EXPECT_STREQ(error.what(), "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  }
}

TEST(DirectInputMouseTest, MissingDirectInputLogsOneLineAndLeavesNoDevice) {
  // The holder is released first so that GetDirectInputMouse creates it afresh while DirectInput
  // is unavailable.
  ReleaseDirectInput();
  platform::SetDirectInputAvailable(false);
  LogMark mark;
  DirectInputMouseHolder* mouse = GetDirectInputMouse();
  ASSERT_NE(mouse, nullptr);
  EXPECT_EQ(mouse->pDevice, nullptr);
  // A second call returns the same holder without retrying, and the failure line appears exactly
  // once, as the find and rfind comparison checks.
  EXPECT_EQ(GetDirectInputMouse(), mouse);
  EXPECT_FALSE(mouse->ReadAndAccumulate());
  const std::string log = mark.Text();
  EXPECT_EQ(log.find("Failed to create DirectInput8\n"), log.rfind("Failed to create DirectInput8\n"));
  EXPECT_NE(log.find("Failed to create DirectInput8\n"), std::string::npos);
  // Availability is restored and the holder released so that later tests get a working device.
  platform::SetDirectInputAvailable(true);
  ReleaseDirectInput();
}

TEST(DirectInputMouseTest, MovementAddsToTheTotals) {
  ReleaseDirectInput();
  DirectInputMouseHolder* mouse = GetDirectInputMouse();
  ASSERT_NE(mouse->pDevice, nullptr);
  ASSERT_TRUE(SUCCEEDED(mouse->pDevice->Acquire()));
  mouse->ReadAndAccumulate();  // drains what came before
  const int32_t x = mouse->nTotalX, y = mouse->nTotalY;
  // The injected motion of +5, -3 is checked as the change in the totals since the drain, not as
  // their absolute values.
  platform::InjectRelativeMotion(5, -3, 0);
  ASSERT_TRUE(mouse->ReadAndAccumulate());
  EXPECT_EQ(mouse->nTotalX - x, 5);
  EXPECT_EQ(mouse->nTotalY - y, -3);
  ReleaseDirectInput();
}

}  // namespace
}  // namespace d3dapptest
