// The renderer program as a user starts it, on an X screen of 1494 x 480
// divided into two monitors (854 x 480 and 640 x 480, side by side) with a
// window manager: "/TESTINGMODE" at a 640 x 480 mode, below the main
// monitor's and of another aspect, with multi-monitor mode on and off. The
// screen is read from the X server while the renderer runs; the shots are
// read from their files.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_environment.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kScreenW = 1494, kScreenH = 480;
constexpr const char* kMonitors = "854x480,640x480";

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool quiet) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!replaced) env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The screen of this program's X server, and the window manager on it.
const bool kScreen = [] {
  xvfbtest::ServerScreenArguments() = {"-screen", "0", std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24"};
  return true;
}();
const bool kManaged = xvfbtest::UseWindowManager();

// The whole screen as 0xRRGGBB, row by row.
std::vector<unsigned long> Screen() {
  std::vector<unsigned long> px;
  XImage* image = XGetImage(xvfbtest::g_display, DefaultRootWindow(xvfbtest::g_display), 0, 0, kScreenW, kScreenH,
                            AllPlanes, ZPixmap);
  if (!image) return px;
  px.resize(static_cast<size_t>(kScreenW) * kScreenH);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) px[static_cast<size_t>(y) * kScreenW + x] = XGetPixel(image, x, y) & 0xFFFFFF;
  XDestroyImage(image);
  return px;
}

// The desktop's colour: what shows where no window is, or a window that is
// never painted.
constexpr unsigned long kDesktop = 0xFF00FF;

// Over a grid of points in a rectangle: how many are not black, and how
// many show the desktop.
struct Region {
  int lit = 0, desktop = 0, points = 0;
};
Region Sample(const std::vector<unsigned long>& px, int x0, int y0, int x1, int y1) {
  Region r;
  for (int y = y0 + 4; y < y1; y += 16) {
    for (int x = x0 + 4; x < x1; x += 16) {
      const unsigned long p = px[static_cast<size_t>(y) * kScreenW + x];
      ++r.points;
      if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) > 24) ++r.lit;
      if (p == kDesktop) ++r.desktop;
    }
  }
  return r;
}
// The main monitor shows a picture: most of its middle is lit, none of it
// is the desktop.
bool PictureShown(const std::vector<unsigned long>& px) {
  const Region middle = Sample(px, 227, 120, 627, 360);
  return middle.lit * 2 > middle.points && middle.desktop == 0;
}

// Width and height of a baseline JPEG file (0 when unreadable).
bool JpegSize(const fs::path& path, int& w, int& h) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 2; i + 9 < d.size();) {
    if (d[i] != 0xFF) return false;
    const unsigned char marker = d[i + 1];
    const size_t length = (static_cast<size_t>(d[i + 2]) << 8) | d[i + 3];
    if (marker >= 0xC0 && marker <= 0xC2) {
      h = (d[i + 5] << 8) | d[i + 6];
      w = (d[i + 7] << 8) | d[i + 8];
      return true;
    }
    i += 2 + length;
  }
  return false;
}

class RendererOnTwoMonitors : public xvfbtest::WithWindowManager {
 protected:
  void SetUp() override {
    xvfbtest::WithWindowManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char pattern[] = "/tmp/bq_renderer_monitors_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* d : {"registry", "state", "run", "shots"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    Display* x = xvfbtest::g_display;
    XSetWindowBackground(x, DefaultRootWindow(x), kDesktop);
    XClearWindow(x, DefaultRootWindow(x));
    XSync(x, False);
    setenv("BQ_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
    SetValue("Software\\Torvelline", "DisableAnalytics", "1");
  }
  void TearDown() override {
    unsetenv("BQ_REGISTRY_DIR");
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  static void SetValue(const char* key, const char* name, const std::string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static void SetSetting(const char* name, int value) {
    SetValue("Software\\Torvelline\\Brasmore Quellin 3D Screensaver", name, "2: " + std::to_string(value));
  }

  // Runs the testing mode (two shots) and samples the screen until the
  // renderer ends; returns the samples taken while the main monitor showed
  // a picture.
  std::vector<std::vector<unsigned long>> RunTestingMode(int& exitStatus) {
    std::vector<std::vector<unsigned long>> shown;
    RunTestingMode(exitStatus, [&](const std::vector<unsigned long>& px) {
      if (PictureShown(px)) shown.push_back(px);
    });
    return shown;
  }
  // The same, handing every screen read to look.
  template <typename Look>
  void RunTestingMode(int& exitStatus, Look look) {
    const std::string cwd = (root_ / "shots").string();
    const std::vector<std::string> env =
        Environment({"BQ_VIRTUAL_MONITORS=" + std::string(kMonitors),
                     "BQ_REGISTRY_DIR=" + (root_ / "registry").string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
                     "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "LP_NUM_THREADS=2", "SDL_VIDEODRIVER=x11"});
    const std::string previous = fs::current_path().string();
    fs::current_path(cwd);
    const pid_t pid = Spawn({BQ_RENDERER_PATH, "/TESTINGMODE=2,1,1"}, env, true);
    fs::current_path(previous);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the renderer did not end";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      const std::vector<unsigned long> px = Screen();
      if (!px.empty()) look(px);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    exitStatus = status;
    EXPECT_TRUE(WIFEXITED(status)) << "the renderer ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

  void ExpectShotsAtTheModesSize() {
    for (const char* name : {"brasmore01.jpg", "brasmore02.jpg"}) {
      int w = 0, h = 0;
      ASSERT_TRUE(JpegSize(root_ / "shots" / name, w, h)) << name;
      EXPECT_EQ(w, 640) << name;
      EXPECT_EQ(h, 480) << name;
    }
  }
  std::string Log() {
    std::ifstream in(root_ / "state" / "torvelline" / "Brasmore Quellin.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

// Multi-monitor mode: the main monitor shows the 640 x 480 frame at its
// height in the middle, black bars left and right; the second monitor shows
// the copy of the frame.
TEST_F(RendererOnTwoMonitors, MultiMonitorModeAtAModeBelowTheMonitors) {
  SetSetting("UseDesktopRes", 0);
  SetSetting("ModeWidth", 640);
  SetSetting("ModeHeight", 480);
  SetSetting("ModeFormat", 22);
  SetSetting("EnableMultiMonitorMode", 1);
  SetSetting("ShowBlackScreens", 1);
  int status = 0;
  const auto shown = RunTestingMode(status);
  ASSERT_FALSE(shown.empty()) << "the main monitor never showed a picture\n" << Log();
  int secondLit = 0;
  for (const auto& px : shown) {
    const Region leftBar = Sample(px, 0, 0, 100, 480), rightBar = Sample(px, 754, 0, 854, 480);
    EXPECT_EQ(leftBar.lit, 0);
    EXPECT_EQ(rightBar.lit, 0);
    const Region second = Sample(px, 854, 0, 1494, 480);
    if (second.lit * 2 > second.points) ++secondLit;
  }
  EXPECT_GT(secondLit, 0) << "the second monitor never showed the copy";
  ExpectShotsAtTheModesSize();
  const std::string log = Log();
  EXPECT_EQ(log.find("Failed to create multihead device"), std::string::npos) << log;
  EXPECT_NE(log.find("Setting video mode: 640x480xD3DFMT_X8R8G8B8\n"), std::string::npos) << log;
}

// Multi-monitor mode with the room on either monitor, with and without
// black screens (which multi-monitor mode leaves out): the main monitor
// shows the frame and the other one its copy; neither is black or the
// desktop. With multi-monitor mode off and without black screens, the room
// on the second monitor leaves the desktop on the first.
TEST_F(RendererOnTwoMonitors, EveryMainMonitorOfTheGroup) {
  struct Case {
    int monitor, multi, black;
    // What the other monitor shows.
    enum { kCopy, kDesktop } other;
  };
  const Case cases[] = {
      {0, 1, 1, Case::kCopy}, {0, 1, 0, Case::kCopy}, {1, 1, 1, Case::kCopy},
      {1, 1, 0, Case::kCopy}, {1, 0, 0, Case::kDesktop},
  };
  // The monitors' rectangles on the screen.
  const RECT monitors[2] = {{0, 0, 854, 480}, {854, 0, 1494, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE("CurMonitor " + std::to_string(c.monitor) + ", EnableMultiMonitorMode " + std::to_string(c.multi) +
                 ", ShowBlackScreens " + std::to_string(c.black));
    std::error_code ec;
    fs::remove_all(root_ / "state", ec);
    fs::create_directories(root_ / "state");
    SetSetting("UseDesktopRes", 1);
    SetSetting("CurMonitor", c.monitor);
    SetSetting("EnableMultiMonitorMode", c.multi);
    SetSetting("ShowBlackScreens", c.black);
    const RECT main = monitors[c.monitor], other = monitors[1 - c.monitor];
    int status = 0;
    int mainShown = 0, otherAsExpected = 0, otherSeen = 0;
    std::string otherWrong;
    RunTestingMode(status, [&](const std::vector<unsigned long>& px) {
      const Region m = Sample(px, main.left, main.top, main.right, main.bottom);
      if (m.lit * 2 <= m.points || m.desktop > 0) return;
      ++mainShown;
      const Region o = Sample(px, other.left, other.top, other.right, other.bottom);
      ++otherSeen;
      bool expected = false;
      switch (c.other) {
        case Case::kCopy: expected = o.lit * 2 > o.points && o.desktop == 0; break;
        case Case::kDesktop: expected = o.desktop == o.points; break;
      }
      if (expected) {
        ++otherAsExpected;
      } else {
        otherWrong = std::to_string(o.lit) + " of " + std::to_string(o.points) + " points lit, " +
                     std::to_string(o.desktop) + " the desktop";
      }
    });
    EXPECT_GT(mainShown, 0) << "the main monitor never showed the room\n" << Log();
    // The copy follows the frame: once it is there it stays.
    EXPECT_GT(otherAsExpected, 0) << "the other monitor: " << otherWrong << "\n" << Log();
    if (c.other != Case::kCopy) {
      EXPECT_EQ(otherAsExpected, otherSeen) << otherWrong;
    }
    const std::string log = Log();
    for (const char* failure : {"GetSwapChain FAILED", "GetBackBuffer FAILED", "StretchRect FAILED",
                                "Failed to create multihead device", "ERROR: Failed to"})
      EXPECT_EQ(log.find(failure), std::string::npos) << log;
  }
}

// Multi-monitor mode off with black screens: the second monitor stays black
// while the main one shows the picture.
TEST_F(RendererOnTwoMonitors, BlackScreenOnTheOtherMonitor) {
  SetSetting("UseDesktopRes", 0);
  SetSetting("ModeWidth", 640);
  SetSetting("ModeHeight", 480);
  SetSetting("ModeFormat", 22);
  SetSetting("EnableMultiMonitorMode", 0);
  SetSetting("ShowBlackScreens", 1);
  int status = 0;
  const auto shown = RunTestingMode(status);
  ASSERT_FALSE(shown.empty()) << "the main monitor never showed a picture\n" << Log();
  for (const auto& px : shown) {
    EXPECT_EQ(Sample(px, 854, 0, 1494, 480).lit, 0) << "the second monitor is not black";
    EXPECT_EQ(Sample(px, 0, 0, 100, 480).lit, 0);
  }
  ExpectShotsAtTheModesSize();
}

}  // namespace
