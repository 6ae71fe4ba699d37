// The real renderer program ("Brasmore Quellin 3D Screensaver.exe") as a
// user or a screen-saver host starts it, on an X server with a window manager
// (Xvfb and openbox started by this test program): full screen it ends on a
// key and on SIGTERM; inside a host's window (XSCREENSAVER_WINDOW or
// -window-id) it draws the room there, outlives the loss of the keyboard
// focus and ends on SIGTERM; SIGTERM while it loads ends it
// too; the settings program's preview draws in a host's window until the
// window goes. Every end is clean: exit code 0, no crash dump, no crash-report
// relaunch. Skipped only when Xvfb or openbox is not installed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "xvfb_environment.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using xvfbtest::g_display;
using xvfbtest::Pixel;
using xvfbtest::WaitExit;

const bool kManaged = xvfbtest::UseWindowManager();

// The programs these tests start are built with the same sanitizers as the
// tests; they inherit the leak rules for the desktop libraries they load.
const int kChildLeakRules = [] {
  setenv("LSAN_OPTIONS", "suppressions=" BQ_SOURCE_ROOT "/tests/lsan.supp", 0);
  return 0;
}();

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename Pred>
bool Within(std::chrono::milliseconds limit, Pred pred) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A pixel of the room: neither the host's background nor black.
bool RoomPixel(unsigned long p, unsigned long background) {
  auto near = [](unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16}) {
      if (std::labs(static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF)) > 6) return false;
    }
    return true;
  };
  return !near(p, background) && !near(p, 0);
}

class RendererOnADesktop : public xvfbtest::WithWindowManager {
 protected:
  void SetUp() override {
    WithWindowManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(kManaged && kChildLeakRules == 0);
    char pattern[] = "/tmp/bq-renderer-xvfb-XXXXXX";
    m_folder = mkdtemp(pattern);
    // Settings, log, crash files and the named objects of this test only.
    setenv("XDG_STATE_HOME", (m_folder / "state").c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
    fs::create_directories(m_folder / "runtime");
    fs::permissions(m_folder / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
    unsetenv("XSCREENSAVER_WINDOW");
  }
  void TearDown() override {
    for (pid_t pid : m_started) {
      if (WaitExit(pid, 0) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    unsetenv("XSCREENSAVER_WINDOW");
    if (!m_folder.empty()) fs::remove_all(m_folder);
  }

  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {BQ_RENDERER_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, BQ_RENDERER_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
    m_started.push_back(pid);
    return pid;
  }

  std::string Log() const {
    std::string text;
    if (!fs::exists(m_folder / "state")) return text;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "state")) {
      if (entry.path().extension() == ".log") text += ReadFile(entry.path());
    }
    return text;
  }
  bool LogHas(const std::string& line) const { return Log().find(line) != std::string::npos; }

  // Processes started for this test's folders (a crash-report relaunch
  // inherits them) other than the ones the test started and waited for.
  std::vector<int> OtherProcessesOfTheTest() const {
    std::vector<int> found;
    const std::string marker = "XDG_STATE_HOME=" + (m_folder / "state").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string cmdline = ReadFile(entry.path() / "cmdline");
      if (env.find(marker + '\0') != std::string::npos && cmdline.find("Screensaver") != std::string::npos)
        found.push_back(std::stoi(name));
    }
    return found;
  }

  // A clean end: exit code 0, no crash dump, no crash-report relaunch.
  void ExpectCleanEnd(int code) {
    EXPECT_EQ(code, 0) << Log();
    EXPECT_FALSE(fs::exists(m_folder / "state" / "torvelline" / "temp" / "minidump.dmp")) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(OtherProcessesOfTheTest().empty()) << "a crash report was started\n" << Log();
  }

  // SIGTERM: the renderer ends by itself, without SIGKILL. Its own limit is
  // the termination watcher's grace time (under a second); the test's limit
  // is wider because a machine running many test programs at once can take
  // seconds to schedule the exit of a process with a GL driver's threads, and
  // a sanitizer build adds its own work at exit (the leak scan).
  void EndWithSigterm(pid_t pid) {
#if defined(BQ_SANITIZE) || defined(BQ_TSAN)
    const int limitMs = 10000;
#else
    const int limitMs = 5000;
#endif
    kill(pid, SIGTERM);
    const int code = WaitExit(pid, limitMs);
    EXPECT_NE(code, -1) << "still running " << limitMs << " ms after SIGTERM\n" << Log();
    if (code == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    ExpectCleanEnd(code);
  }

  fs::path m_folder;
  std::vector<pid_t> m_started;
};

// The frames run once the first one has been drawn and the memory report
// written after it.
const char kFramesRun[] = "Total video memory used";

TEST_F(RendererOnADesktop, FullScreenEndsOnAKeyAndOnSigterm) {
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "a key" : "SIGTERM");
    fs::remove_all(m_folder / "state");
    pid_t pid = Start({"/s"});
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }))
        << Log();
    // The room is on the screen.
    const Window root = DefaultRootWindow(g_display);
    EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return RoomPixel(Pixel(root, 400, 300), 0x000000); }))
        << std::hex << Pixel(root, 400, 300);
    if (!byKey) {
      EndWithSigterm(pid);
      continue;
    }
    // A key that is not a hot key ends it (pressed until it does: input
    // before the first frame is ignored).
    const KeyCode q = XKeysymToKeycode(g_display, XK_q);
    int code = -1;
    Within(std::chrono::seconds(10), [&] {
      XTestFakeKeyEvent(g_display, q, True, CurrentTime);
      XTestFakeKeyEvent(g_display, q, False, CurrentTime);
      XFlush(g_display);
      code = WaitExit(pid, 200);
      return code != -1;
    });
    ASSERT_NE(code, -1) << "a key did not end it\n" << Log();
    ExpectCleanEnd(code);
  }
}

TEST_F(RendererOnADesktop, InsideAHostsWindowItDrawsOutlivesTheFocusLossAndEndsOnSigterm) {
  const unsigned long magenta = 0xFF00FF;
  for (const bool variable : {true, false}) {
    SCOPED_TRACE(variable ? "XSCREENSAVER_WINDOW" : "-window-id");
    fs::remove_all(m_folder / "state");
    Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 40, 30, 400, 300, 0, 0, magenta);
    XStoreName(g_display, host, "Screen-saver host");
    XMapWindow(g_display, host);
    XSync(g_display, False);
    ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return xvfbtest::FindWindowNamed("Screen-saver host"); }));
    char id[32];
    std::snprintf(id, sizeof(id), "0x%lx", host);
    std::vector<std::string> args;
    if (variable) {
      setenv("XSCREENSAVER_WINDOW", id, 1);
    } else {
      unsetenv("XSCREENSAVER_WINDOW");
      args = {"-window-id", id};
    }
    pid_t pid = Start(args);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }))
        << Log();
    // The room fills the host's window, corners included.
    EXPECT_TRUE(Within(std::chrono::seconds(10), [&] {
      return RoomPixel(Pixel(host, 200, 150), magenta) && !(Pixel(host, 3, 3) == magenta) &&
             !(Pixel(host, 396, 296) == magenta);
    })) << std::hex << Pixel(host, 200, 150) << " " << Pixel(host, 3, 3);

    // Another window takes the keyboard focus, as a host's own window does:
    // the renderer keeps drawing.
    Window other = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 500, 400, 200, 150, 0, 0, 0x336699);
    XStoreName(g_display, other, "Another window");
    XMapWindow(g_display, other);
    XSync(g_display, False);
    ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return xvfbtest::FindWindowNamed("Another window"); }));
    XSetInputFocus(g_display, other, RevertToParent, CurrentTime);
    XSync(g_display, False);
    EXPECT_EQ(WaitExit(pid, 1500), -1) << "the focus loss ended it\n" << Log();
    EXPECT_FALSE(LogHas("WM_ACTIVATE received")) << Log();
    EXPECT_TRUE(RoomPixel(Pixel(host, 200, 150), magenta));

    EndWithSigterm(pid);
    XDestroyWindow(g_display, other);
    XDestroyWindow(g_display, host);
    XSync(g_display, False);
  }
}

// A second start in another login session (another runtime folder) whose
// instance mutex is held by something that does not end: it gives up after
// its retries and leaves the renderer of the first session running.
TEST_F(RendererOnADesktop, ASecondStartEndsOnlyTheRenderersOfItsOwnRuntimeFolder) {
  Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 40, 30, 320, 240, 0, 0, 0xFF00FF);
  XMapWindow(g_display, host);
  XSync(g_display, False);
  char id[32];
  std::snprintf(id, sizeof(id), "0x%lx", host);
  pid_t first = Start({"-window-id", id});
  ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return LogHas(kFramesRun) || WaitExit(first, 0) != -1; }))
      << Log();

  // The other session: its own runtime folder, whose screensaver mutex this
  // test holds.
  const fs::path other = m_folder / "other-runtime";
  fs::create_directories(other);
  fs::permissions(other, fs::perms::owner_all);
  const std::string ownRuntime = std::getenv("XDG_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
  HANDLE held = CreateMutexA(nullptr, TRUE, "Torvelline Screensaver mutex");
  ASSERT_NE(held, nullptr);
  setenv("XDG_STATE_HOME", (m_folder / "other-state").c_str(), 1);
  pid_t second = Start({"/s"});
  const int code = WaitExit(second, 20000);
  setenv("XDG_RUNTIME_DIR", ownRuntime.c_str(), 1);
  setenv("XDG_STATE_HOME", (m_folder / "state").c_str(), 1);
  CloseHandle(held);
  EXPECT_NE(code, -1) << "the second start did not give up";
  EXPECT_EQ(WaitExit(first, 0), -1) << "the first session's renderer was ended\n" << Log();
  EndWithSigterm(first);
  XDestroyWindow(g_display, host);
  XSync(g_display, False);
}

// The settings program's preview ("/p" and the host's window) under the
// window manager: the picture fills the host's window, stays when another
// window takes the focus, and the program ends with 0 when the host's window
// goes.
TEST_F(RendererOnADesktop, ThePreviewDrawsInTheHostsWindowUntilItGoes) {
  const unsigned long magenta = 0xFF00FF;
  Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 20, 20, 304, 224, 0, 0, magenta);
  XStoreName(g_display, host, "Preview host");
  XMapWindow(g_display, host);
  XSync(g_display, False);
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return xvfbtest::FindWindowNamed("Preview host"); }));
  char id[32];
  std::snprintf(id, sizeof(id), "%lu", host);
  std::vector<std::string> all = {BQ_SETTINGS_PROGRAM, "/p", id};
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, BQ_SETTINGS_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
  m_started.push_back(pid);
  auto drawn = [&] {
    return Pixel(host, 152, 112) != magenta && Pixel(host, 8, 8) != magenta && Pixel(host, 296, 216) != magenta;
  };
  EXPECT_TRUE(Within(std::chrono::seconds(20), drawn));
  Window other = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 500, 400, 200, 150, 0, 0, 0x336699);
  XStoreName(g_display, other, "Another window");
  XMapWindow(g_display, other);
  XSync(g_display, False);
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return xvfbtest::FindWindowNamed("Another window"); }));
  XSetInputFocus(g_display, other, RevertToParent, CurrentTime);
  XSync(g_display, False);
  EXPECT_EQ(WaitExit(pid, 1000), -1) << "the focus loss ended the preview";
  EXPECT_TRUE(drawn());
  XDestroyWindow(g_display, host);
  XSync(g_display, False);
  EXPECT_EQ(WaitExit(pid, 10000), 0);
  XDestroyWindow(g_display, other);
  XSync(g_display, False);
}

TEST_F(RendererOnADesktop, SigtermWhileLoadingEndsIt) {
  pid_t pid = Start({"/s"});
  ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return LogHas("Loading scene...\n") || WaitExit(pid, 0) != -1; }))
      << Log();
  ASSERT_FALSE(LogHas(kFramesRun));
  EndWithSigterm(pid);
  EXPECT_FALSE(LogHas(kFramesRun)) << "it did not end while loading\n" << Log();
}

}  // namespace
