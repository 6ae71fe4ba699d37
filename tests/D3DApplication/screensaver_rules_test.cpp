// The screensaver layer's device objects, loading screen, input rules and
// on-screen messages as rules: widescreen geometry, gamma, hot keys, the
// frame-rate cap, loading percent and logo, the input decisions, the help
// list and the message fades on a test clock.
#include <gtest/gtest.h>

#include "CachedText.h"
#include "LoadingScreen.h"
#include "OnScreenMessages.h"
#include "ScreensaverApp.h"
#include "ScreensaverDevice.h"
#include "ScreensaverInput.h"
#include "SettingsRecord.h"
#include "SystemInfo.h"
#include "platform/window_host.h"
#include "test_app.h"

namespace d3dapptest {
namespace {

// A clock the test sets.
class TestClock : public CTimer {
 public:
  double GetTime() override { return now; }
  double now = 0.0;
};

class RulesSaver : public CScreensaverApp {
 public:
  RulesSaver() : CScreensaverApp("/s") {}
  HRESULT FrameMove() override { return S_OK; }
  HRESULT LoadScene() override { return S_OK; }
  void DeleteSceneResources() override {}
  void UpdateScene() override {}
  // Registers keys the way the device objects do.
  void Register(std::initializer_list<std::pair<int, const char*>> keys) {
    for (const auto& [key, name] : keys) {
      AddHotKey(key, WM_KEYDOWN, name, std::string("- ") + name, [this](intptr_t p) { return HandleHotKey(p); }, key);
    }
  }
};

D3DVIEWPORT9 Viewport(DWORD w, DWORD h) { return D3DVIEWPORT9{0, 0, w, h, 0.0f, 1.0f}; }

TEST(WidescreenTest, GeometryTable) {
  struct Row {
    DWORD w, h;
    float monitorAspect;
    bool forced;
    float aspect;
    D3DVIEWPORT9 scene;
  };
  const Row rows[] = {
      // Wider than 16:9: forced to 16:9 with bars left and right.
      {2560, 1080, 2560.0f / 1080.0f, true, 16.0f / 9.0f, {320, 0, 1920, 1080, 0.0f, 1.0f}},
      // 4:3 emulating 16:10: bars top and bottom.
      {1024, 768, 4.0f / 3.0f, false, 1.6f, {0, 64, 1024, 640, 0.0f, 1.0f}},
      // 5:4 mode on a 4:3 monitor (non-square pixels).
      {1280, 1024, 4.0f / 3.0f, false, 1.6f, {0, 85, 1280, 853, 0.0f, 1.0f}},
      // 16:9 is narrower than nothing: bars left and right at 16:10.
      {1920, 1080, 16.0f / 9.0f, false, 1.6f, {96, 0, 1728, 1080, 0.0f, 1.0f}},
      // Pixels stretched wider than the emulated shape: the whole screen
      // (the bars' size came out negative).
      {1024, 768, 16.0f / 9.0f, false, 1.6f, {0, 0, 1024, 768, 0.0f, 1.0f}},
      {1920, 1080, 4.0f / 3.0f, false, 1.6f, {0, 0, 1920, 1080, 0.0f, 1.0f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    const WidescreenGeometry g = ComputeWidescreenGeometry(Viewport(row.w, row.h), row.monitorAspect, 1.6f);
    EXPECT_EQ(g.forced, row.forced);
    EXPECT_FLOAT_EQ(g.widescreenAspect, row.aspect);
    EXPECT_EQ(g.scene.X, row.scene.X);
    EXPECT_EQ(g.scene.Y, row.scene.Y);
    EXPECT_EQ(g.scene.Width, row.scene.Width);
    EXPECT_EQ(g.scene.Height, row.scene.Height);
  }
  // An empty viewport changes nothing.
  const WidescreenGeometry empty = ComputeWidescreenGeometry(Viewport(0, 0), 4.0f / 3.0f, 1.6f);
  EXPECT_FALSE(empty.forced);
  EXPECT_EQ(empty.scene.Width, 0u);
}

TEST(WidescreenTest, EmulationChoice) {
  AdapterRecord records[2]{};
  records[0].d3ddmDesktop = {1280, 1024, 60, D3DFMT_X8R8G8B8};
  records[1].d3ddmDesktop = {1920, 1080, 60, D3DFMT_X8R8G8B8};
  struct Row {
    bool wallpaper;
    int mode;
    const char* aspect;  // "" for no integer
    int monitor;
    bool emulated;
  };
  const Row rows[] = {
      {false, 1, "2", 0, false},  // 16:9 never
      {false, 1, "3", 0, false},  // 16:10 never
      {false, 1, "1", 0, true},   // 4:3
      {false, 1, "0", 0, true},   // 5:4
      {false, 1, "", 0, true},    // not an integer
      {false, 0, "1", 0, false},  // switched off
      {true, 1, "1", 0, false},   // wallpaper ignores it
      {false, 1, "4", 0, true},   // automatic, 1280 x 1024
      {false, 1, "4", 1, false},  // automatic, 1920 x 1080
      {false, 1, "4", 7, false},  // monitor without a record
  };
  for (const Row& row : rows) {
    Node settings;
    settings["WidescreenMode"] = row.mode;
    if (*row.aspect) settings["MonitorAspectRatio"] = std::atoi(row.aspect);
    settings["CurMonitor"] = row.monitor;
    EXPECT_EQ(WidescreenEmulationWanted(row.wallpaper, settings, records, 2), row.emulated)
        << row.wallpaper << " " << row.mode << " '" << row.aspect << "' " << row.monitor;
  }
  // A desktop of height 0 is not divided by.
  records[0].d3ddmDesktop.Height = 0;
  Node settings;
  settings["WidescreenMode"] = 1;
  settings["MonitorAspectRatio"] = 4;
  settings["CurMonitor"] = 0;
  EXPECT_FALSE(WidescreenEmulationWanted(false, settings, records, 2));
}

TEST(GammaTest, CurveTable) {
  struct Row {
    int setting;
    float gamma;
    GammaCurve curve;
    WORD in, out;
  };
  const Row rows[] = {{50, 1.0f, nullptr, 0, 0},
                      {80, 1.3f, PowerGammaCurve, 32768, PowerGammaCurve(32768, 1.3f)},
                      {20, 0.7f, LinearGammaCurve, 40000, 28000},
                      {0, 0.5f, LinearGammaCurve, 65535, 32767},
                      {100, 1.5f, PowerGammaCurve, 65535, 65535}};
  for (const Row& row : rows) {
    float gamma = 0.0f;
    const GammaCurve curve = GammaCurveForSetting(row.setting, &gamma);
    EXPECT_FLOAT_EQ(gamma, row.gamma) << row.setting;
    EXPECT_EQ(curve, row.curve) << row.setting;
    if (curve) {
      EXPECT_NEAR(curve(row.in, gamma), row.out, 1) << row.setting;
    }
  }
  // The power curve brightens the middle.
  EXPECT_GT(PowerGammaCurve(32768, 1.3f), 32768);
}

TEST(HotKeyTest, RegistrationConditions) {
  struct Row {
    bool wideMonitor, fpsKeyDisabled, wallpaper, video;
    const char* keys;  // first letters of the registered keys, in order
  };
  const Row rows[] = {{false, false, false, true, "1WFMPS9"},
                      {true, true, false, false, "1MPS"},
                      {false, true, true, false, "1WMP"},
                      {true, false, true, true, "1FMP9"}};
  const std::pair<int, char> keys[] = {{0x70, '1'}, {0x57, 'W'}, {0x46, 'F'}, {0x4D, 'M'},
                                       {0x50, 'P'}, {0x53, 'S'}, {0x78, '9'}};
  for (const Row& row : rows) {
    std::string got;
    for (const auto& [key, letter] : keys) {
      if (HotKeyWanted(key, row.wideMonitor, row.fpsKeyDisabled, row.wallpaper, row.video)) got += letter;
    }
    EXPECT_EQ(got, row.keys);
  }
}

TEST(FrameRateCapTest, CustomLimitText) {
  struct Row {
    const char* text;
    float refresh;
    float limit;
    bool parsed;
  };
  const Row rows[] = {{"60", 75.0f, 60.0f, true},   {"0", 75.0f, 75.0f, true},   {"-5", 75.0f, 75.0f, true},
                      {"abc", 75.0f, 75.0f, false}, {"", 75.0f, 75.0f, false},   {" 42fps", 60.0f, 42.0f, true},
                      {"0", 0.0f, 60.0f, true},     {"+24", 60.0f, 24.0f, true}};
  for (const Row& row : rows) {
    bool parsed = !row.parsed;
    EXPECT_FLOAT_EQ(FrameRateLimitFromText(row.text, row.refresh, &parsed), row.limit) << row.text;
    EXPECT_EQ(parsed, row.parsed) << row.text;
  }
}

TEST(FontSizeTest, FactorByWidthAndMipException) {
  const float factors[4] = {1.5f, 1.35f, 1.2f, 1.1f};
  EXPECT_FLOAT_EQ(FontSizeFactorForWidth(640, factors), 1.5f);
  EXPECT_FLOAT_EQ(FontSizeFactorForWidth(800, factors), 1.35f);
  EXPECT_FLOAT_EQ(FontSizeFactorForWidth(1024, factors), 1.2f);
  EXPECT_FLOAT_EQ(FontSizeFactorForWidth(1280, factors), 1.1f);
  EXPECT_FLOAT_EQ(FontSizeFactorForWidth(1920, factors), 1.0f);
  EXPECT_FALSE(MipFilterLinearAllowed(0x0028));
  EXPECT_TRUE(MipFilterLinearAllowed(0x1234));
}

// Runs the loading reports through the decision with the screen's own
// bookkeeping; returns the percentages drawn.
struct LoadingRun {
  unsigned loaded = 0;
  uint8_t lastShown = 255;
  float lastDraw = -1.0f;
  std::vector<int> drawn;
  int released = 0;
  void Step(unsigned steps, unsigned total, float now) {
    loaded += steps;
    const LoadingStepDecision d = DecideLoadingStep(loaded, total, lastShown, lastDraw, now);
    if (d.action == LoadingStepDecision::kReleaseLogo) ++released;
    if (d.action != LoadingStepDecision::kDraw) return;
    lastDraw = now;
    lastShown = d.percent;
    drawn.push_back(d.percent);
  }
};

TEST(LoadingScreenTest, PercentAndThrottle) {
  {  // 200 of 200, one report every 60 ms: every percentage once, 100 last.
    LoadingRun run;
    for (int i = 0; i < 200; ++i) run.Step(1, 200, 0.06f * static_cast<float>(i + 1));
    ASSERT_EQ(run.drawn.size(), 101u);  // 0 % (the first half step) to 100 %
    for (size_t i = 0; i < run.drawn.size(); ++i) EXPECT_EQ(run.drawn[i], static_cast<int>(i));
    run.Step(100000, 200, 100.0f);
    run.Step(1, 200, 101.0f);
    EXPECT_EQ(run.drawn.size(), 101u);
    EXPECT_EQ(run.released, 2);
  }
  {  // 180 of 200, then the final report draws 100 %.
    LoadingRun run;
    for (int i = 0; i < 180; ++i) run.Step(1, 200, 0.06f * static_cast<float>(i + 1));
    EXPECT_EQ(run.drawn.back(), 90);
    run.Step(100000, 200, 11.0f);
    EXPECT_EQ(run.drawn.back(), 100);
    EXPECT_EQ(run.released, 0);
  }
  {  // No total: nothing, ever.
    LoadingRun run;
    for (int i = 0; i < 10; ++i) run.Step(1, 0, static_cast<float>(i));
    run.Step(100000, 0, 20.0f);
    EXPECT_TRUE(run.drawn.empty());
    EXPECT_EQ(run.released, 0);
  }
  {  // Within 50 ms of the last drawing a new percentage waits; 100 % does not.
    LoadingRun run;
    run.Step(1, 4, 1.0f);
    run.Step(1, 4, 1.02f);
    run.Step(1, 4, 1.04f);
    run.Step(1, 4, 1.045f);
    EXPECT_EQ(run.drawn, (std::vector<int>{25, 100}));
  }
}

TEST(LoadingScreenTest, LogoRectanglesAndColours) {
  const RECT full = LogoRectangle(1920, 1080, 480, 480, 16.0f / 9.0f, static_cast<int>(450.0f * 1080 / 600));
  EXPECT_EQ(full.left, 720);
  EXPECT_EQ(full.top, 330);
  EXPECT_EQ(full.right, 1200);
  EXPECT_EQ(full.bottom, 810);
  const RECT small = LogoRectangle(1024, 768, 480, 480, 4.0f / 3.0f, static_cast<int>(450.0f * 768 / 600));
  EXPECT_EQ(small.right - small.left, 341);
  EXPECT_EQ(small.left, 341);
  EXPECT_EQ(small.bottom, 576);
  EXPECT_EQ(small.top, 235);
  const RECT narrow = LogoRectangle(1920, 1080, 480, 480, 1.0f, 10000);  // width rule, no clamp
  EXPECT_EQ(narrow.top, 540);
  EXPECT_EQ(narrow.bottom, 1020);
  const float colour[4] = {1.2f, 0.549f, -0.1f, 1.0f};
  EXPECT_EQ(LoadingColorToArgb(colour), 0xFFFF8C00u);
}

class InputRulesTest : public ::testing::Test {
 protected:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "InputRulesTest";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "InputRulesTest", "keys", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    SetFocus(window);
    ResetHotKeyHelp(&clock);
    SetOnScreenMessages(new OnScreenMessages(&clock));
    saver.m_Settings["DisableOnMouseActivate"] = 1;
    saver.m_bActive = true;
    saver.m_bFirstFrameDrawn = true;
    saver.m_bFpsKeyDisabled = false;
    *saver.m_Tuning.GetValuePtr("Tuning.EnableDraw") = 1.0f;
    DrainMessages();
  }
  void TearDown() override {
    SetOnScreenMessages(nullptr);
    ResetHotKeyHelp();
    SetControl(false);
    if (window) DestroyWindow(window);
    DrainMessages();
  }
  // Whether a WM_CLOSE was posted since the last look.
  bool ClosePosted() {
    bool posted = false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) posted |= msg.message == WM_CLOSE;
    return posted;
  }
  void DrainMessages() { ClosePosted(); }
  // The key state as the message queue last reported it.
  void SetControl(bool down) {
    platform::InjectKey(VK_LCONTROL, down);
    DrainMessages();
  }
  bool Key(WPARAM key) { return saver.OnInputEvent(nullptr, WM_KEYDOWN, key, 0); }

  TestClock clock;
  RulesSaver saver;
  HWND window = nullptr;
};

TEST_F(InputRulesTest, KeyDecisionTable) {
  saver.Register({{0x70, "F1"}, {0x57, "W"}, {0x4D, "M"}, {0x53, "S"}, {0x78, "F9"}});
  struct Row {
    const char* what;
    bool firstFrame, wallpaperOutput, control;
    WPARAM key;
    float enableDraw;
    bool closes;
  };
  const Row rows[] = {
      {"any key before the first frame", false, false, false, 'Q', 1.0f, false},
      {"Print Screen", true, false, false, VK_SNAPSHOT, 1.0f, false},
      {"F1", true, false, false, 0x70, 1.0f, false},
      {"Ctrl+F1", true, false, true, 0x70, 1.0f, true},
      {"F9", true, false, false, 0x78, 1.0f, false},
      {"M", true, false, false, 0x4D, 1.0f, false},
      {"W with the panel switch on", true, false, false, 0x57, 1.0f, true},
      {"W with the panel switch off", true, false, false, 0x57, 0.0f, false},
      {"F unregistered", true, false, false, 0x46, 1.0f, true},
      {"other key", true, false, false, 'Q', 1.0f, true},
      {"wallpaper on the desktop", true, true, false, 'Q', 1.0f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    saver.m_bFirstFrameDrawn = row.firstFrame;
    saver.m_bWallpaper = saver.m_bDesktopOutput = row.wallpaperOutput;
    saver.m_bActive = true;
    *saver.m_Tuning.GetValuePtr("Tuning.EnableDraw") = row.enableDraw;
    SetControl(row.control);
    Key(row.key);
    EXPECT_EQ(ClosePosted(), row.closes);
    EXPECT_EQ(saver.m_bActive, !row.closes);
  }
  SetControl(false);
  // W without the panel switch toggled the letter-box and marks it for saving.
  EXPECT_TRUE(saver.m_bWidescreenEmulation);
  EXPECT_TRUE(saver.m_bWidescreenChanged);
  EXPECT_FLOAT_EQ(saver.m_fSceneAspect, saver.m_fWidescreenAspect);
}

TEST_F(InputRulesTest, SettingsKeyClosesAndOpensTheSettings) {
  saver.Register({{0x53, "S"}});
  EXPECT_FALSE(Key(0x53));
  EXPECT_TRUE(ClosePosted());
  EXPECT_TRUE(saver.m_bOpenSettingsOnExit);
  EXPECT_TRUE(saver.m_bRestoreOnExit);
}

TEST_F(InputRulesTest, FrameRateKeyTogglesTheCounter) {
  saver.Register({{0x46, "F"}});
  EXPECT_TRUE(Key(0x46));
  EXPECT_EQ(saver.m_bShowFPS, 1);
  EXPECT_TRUE(Key(0x46));
  EXPECT_EQ(saver.m_bShowFPS, 0);
  EXPECT_TRUE(saver.m_bShowFPSChanged);
  EXPECT_FALSE(ClosePosted());
  saver.m_bFpsKeyDisabled = true;
  EXPECT_FALSE(saver.HandleHotKey(0x46));
}

TEST_F(InputRulesTest, MouseRules) {
  auto move = [&](int x, int y) {
    return saver.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, static_cast<LPARAM>(MAKELONG(x & 0xFFFF, y & 0xFFFF)));
  };
  // Closing by mouse switched off (the default): never.
  move(10, 10);
  move(500, 300);
  EXPECT_FALSE(ClosePosted());
  // Switched on: the first position is taken, the same one again stays, one
  // pixel off closes.
  saver.m_Settings["DisableOnMouseActivate"] = 0;
  saver.m_bFirstFrameDrawn = false;
  EXPECT_TRUE(move(3, 4));
  EXPECT_EQ(saver.m_ptFirstMouse.x, -1);
  saver.m_bFirstFrameDrawn = true;
  move(-2, 4);  // sign-extended from 16 bits
  EXPECT_EQ(saver.m_ptFirstMouse.x, -2);
  EXPECT_EQ(saver.m_ptFirstMouse.y, 4);
  move(-2, 4);
  EXPECT_FALSE(ClosePosted());
  move(-2, 5);
  EXPECT_TRUE(ClosePosted());
  EXPECT_FALSE(saver.m_bActive);
  // The wallpaper on the desktop never closes.
  saver.m_bActive = true;
  saver.m_bWallpaper = saver.m_bDesktopOutput = true;
  move(100, 100);
  EXPECT_FALSE(ClosePosted());
}

TEST_F(InputRulesTest, HelpListTiming) {
  saver.Register({{0x70, "F1"}, {0x4D, "M"}, {0x50, "P"}});
  *saver.m_Tuning.GetValuePtr("LogoColorR") = 192.0f;
  OnScreenMessages* messages = GetOnScreenMessages();
  EXPECT_TRUE(Key(0x70));
  ASSERT_EQ(messages->Count(), 6u);
  EXPECT_FLOAT_EQ(messages->GetMessages()[0].color[0], 192.0f / 255.0f);
  EXPECT_FLOAT_EQ(messages->GetMessages()[2].start, 0.1f);
  EXPECT_FLOAT_EQ(messages->GetMessages()[4].duration, 6.5f);
  EXPECT_EQ(messages->GetMessages()[1].text, "- F1");
  // During the fade-in a second F1 changes nothing.
  clock.now = 0.3;
  Key(0x70);
  EXPECT_FLOAT_EQ(messages->GetEntryValue(0), 0.0f);
  // Fully shown: the list is moved on to its fade-out.
  clock.now = 3.0;
  Key(0x70);
  const float remaining = 6.25f - (3.0f - (0.25f + 0.3f)) - 0.25f;
  EXPECT_NEAR(messages->GetEntryValue(0), -remaining, 1e-5);
  EXPECT_NEAR(messages->GetEntryValue(5), 0.2f - remaining, 1e-5);
  EXPECT_EQ(messages->Count(), 6u);
  // Within 7 s of the (moved) start nothing is added; after them the list
  // is shown again.
  clock.now = 3.4;
  Key(0x70);
  EXPECT_EQ(messages->Count(), 6u);
  clock.now = 3.0 + (7.0 - (3.0 + remaining)) + 0.1;
  Key(0x70);
  EXPECT_EQ(messages->Count(), 12u);
}

TEST(OnScreenMessagesTest, FadesExpiryAndDelay) {
  TestClock clock;
  OnScreenMessages messages(&clock);
  CachedText batch;
  messages.Add("full", 100.0f, 50.0f, 1.0f, 0.5f, 0.25f, 1.0f, 2.0f, 0.0f, 3.0f);
  struct Row {
    double t;
    int alpha;
    size_t entries;
  };
  const Row rows[] = {{0.0, 0, 0}, {0.125, 127, 2}, {0.25, 255, 2}, {2.75, 255, 2}, {2.875, 127, 2}};
  for (const Row& row : rows) {
    clock.now = row.t;
    batch.Clear();
    messages.Draw(batch);
    EXPECT_NEAR(messages.GetMessages()[0].lastAlpha, row.alpha, 1) << row.t;
    EXPECT_EQ(batch.GetEntries().size(), row.entries) << row.t;
  }
  // The shadow is black at the place, the text shifted up and left.
  ASSERT_EQ(batch.GetEntries().size(), 2u);
  EXPECT_FLOAT_EQ(batch.GetEntries()[0].color[0], 0.0f);
  EXPECT_FLOAT_EQ(batch.GetEntries()[0].x, 100.5f);  // the batch snaps to pixel centres
  EXPECT_FLOAT_EQ(batch.GetEntries()[1].x, 99.5f);   // 100 - 0.8
  EXPECT_FLOAT_EQ(batch.GetEntries()[0].y, 50.5f);
  EXPECT_FLOAT_EQ(batch.GetEntries()[1].y, 49.5f);   // 50 - 0.9
  EXPECT_FLOAT_EQ(batch.GetEntries()[1].scale, 2.0f);
  clock.now = 3.01;
  messages.Draw(batch);
  EXPECT_EQ(messages.Count(), 0u);

  // Short messages: the two fades multiply.
  EXPECT_NEAR(OnScreenMessages::FadeAlpha(0.2f, 0.4f, 1.0f, 0.25f, 0.25f), 0.64f, 1e-5);
  // A delayed message is kept and not drawn until its start.
  clock.now = 10.0;
  messages.Add("later", 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 3.0f);
  clock.now = 10.5;
  batch.Clear();
  messages.Draw(batch);
  EXPECT_EQ(messages.Count(), 1u);
  EXPECT_TRUE(batch.GetEntries().empty());
  EXPECT_FLOAT_EQ(messages.GetEntryValue(0), 11.0f);
  EXPECT_FLOAT_EQ(messages.GetEntryValue(3), 0.0f);
  clock.now = 14.5;
  messages.Draw(batch);
  EXPECT_EQ(messages.Count(), 0u);
}

TEST(FrameRateCounterTest, TextTwiceWithTheShadowBelowRight) {
  CachedText batch;
  const float logo[3] = {192.0f, 61.0f, 26.0f};
  AddFrameRateText(batch, 60.0f, 2.0f, 1.5f, 0.8f, 0.9f, logo, 1.25f);
  ASSERT_EQ(batch.GetEntries().size(), 2u);
  const CachedText::TextEntry& shadow = batch.GetEntries()[0];
  const CachedText::TextEntry& text = batch.GetEntries()[1];
  EXPECT_EQ(shadow.text, "FPS: 60.0");
  EXPECT_EQ(text.text, "FPS: 60.0");
  EXPECT_FLOAT_EQ(shadow.color[0], 0.0f);
  EXPECT_FLOAT_EQ(shadow.color[3], 1.0f);
  EXPECT_FLOAT_EQ(text.color[0], 192.0f / 255.0f);
  EXPECT_FLOAT_EQ(text.color[2], 26.0f / 255.0f);
  // (16, 12) for the shadow, (14.4, 10.65) for the text, both snapped to
  // pixel centres by the batch.
  EXPECT_FLOAT_EQ(shadow.x, 16.5f);
  EXPECT_FLOAT_EQ(shadow.y, 12.5f);
  EXPECT_FLOAT_EQ(text.x, 14.5f);
  EXPECT_FLOAT_EQ(text.y, 10.5f);
  EXPECT_FLOAT_EQ(text.scale, 1.25f);
}

}  // namespace
}  // namespace d3dapptest
