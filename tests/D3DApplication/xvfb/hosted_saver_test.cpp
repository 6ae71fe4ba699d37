// The renderer under an X screen-saver host (Xvfb started by the test): given
// the host's window in XSCREENSAVER_WINDOW (hexadecimal or decimal) or with
// -window-id, it draws its frames into that window at its size, a reload
// message from the settings program reaches it there, and SIGTERM ends it
// promptly; the real renderer of another program in the runtime folder this
// program was started with takes nothing from it. Skipped when Xvfb cannot
// start.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReloadNotification.h"
#include "xvfb_environment.h"
#include "source_tree.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using xvfbtest::g_display;
using xvfbtest::kLoadLimit;

const int kChildLeakRules = (InheritLeakRules(), 0);

// The runtime folder the program was started with, which the user's own
// renderers and the other test programs on the machine share (the user's
// session folder, or the layer's folder in /tmp where there is none): here
// a folder of this program, made before the display fixture gives the
// program its own, so that the user's real one is left alone.
struct SStartingRuntimeFolder {
  fs::path path;
  SStartingRuntimeFolder() {
    char pattern[] = "/tmp/bq-shared-runtime-XXXXXX";
    if (const char* made = mkdtemp(pattern)) {
      path = made;
      setenv("XDG_RUNTIME_DIR", made, 1);
    }
  }
  ~SStartingRuntimeFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};
const SStartingRuntimeFolder kStartingRuntimeFolder;

using xvfbtest::ReadFile;

int Lines(const fs::path& path) {
  const std::string text = ReadFile(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

using xvfbtest::Pixel;
using xvfbtest::WaitExit;
using xvfbtest::Within;

bool Near(unsigned long pixel, unsigned long rgb) {
  for (int shift : {0, 8, 16}) {
    const long a = static_cast<long>((pixel >> shift) & 0xFF), b = static_cast<long>((rgb >> shift) & 0xFF);
    if (std::labs(a - b) > 4) return false;
  }
  return true;
}

class HostedSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
    char pattern[] = "/tmp/bq-hosted-saver-XXXXXX";
    m_folder = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", m_folder.c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
    m_report = m_folder / "report";
    setenv("BQ_HOSTED_SAVER_REPORT", m_report.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XSCREENSAVER_WINDOW");
    if (!m_folder.empty()) fs::remove_all(m_folder);
  }

  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {BQ_HOSTED_SAVER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, BQ_HOSTED_SAVER, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  // The renderer's own log, for a failure message.
  std::string RendererLog() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder)) {
      if (entry.path().extension() == ".log") text += ReadFile(entry.path());
    }
    return text;
  }

  fs::path m_folder, m_report;
};

TEST_F(HostedSaverTest, DrawsIntoTheHostsWindowHearsTheReloadAndEndsOnSigterm) {
  const unsigned long magenta = 0xFF00FF, green = 0x1EC83C;
  struct SForm {
    const char* name;
    bool environment;  // the window in XSCREENSAVER_WINDOW, else after -window-id
    const char* format;
  };
  const SForm forms[] = {{"variable, hexadecimal", true, "0x%lx"},
                         {"variable, decimal, with -root", true, "%lu"},
                         {"-window-id", false, "%lu"}};
  for (const SForm& form : forms) {
    SCOPED_TRACE(form.name);
    fs::remove(m_report);
    Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 40, 30, 360, 270, 0, 0, magenta);
    XMapWindow(g_display, host);
    XSync(g_display, False);
    char id[32];
    std::snprintf(id, sizeof(id), form.format, host);
    std::vector<std::string> args;
    if (form.environment) {
      setenv("XSCREENSAVER_WINDOW", id, 1);
      if (std::string(form.name).find("-root") != std::string::npos) args.push_back("-root");
    } else {
      unsetenv("XSCREENSAVER_WINDOW");
      args = {"-window-id", id};
    }
    pid_t pid = Start(args);

    // The frames cover the host's window, corners included.
    EXPECT_TRUE(Within(kLoadLimit, [&] {
      return Near(Pixel(host, 180, 135), green) && Near(Pixel(host, 4, 4), green) && Near(Pixel(host, 355, 265), green);
    })) << std::hex << Pixel(host, 180, 135);

    // The settings program's reload message finds it and it reads its settings again.
    const int reads = Lines(m_report);
    EXPECT_GE(reads, 1);
    PostReloadSettingsMessage();
    EXPECT_TRUE(Within(kLoadLimit, [&] { return Lines(m_report) > reads; })) << ReadFile(m_report);

    kill(pid, SIGTERM);
    int code = WaitExit(pid, kLoadLimit);
    if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    EXPECT_NE(code, -1) << "still running after SIGTERM\n" << RendererLog();
    XDestroyWindow(g_display, host);
    XSync(g_display, False);
  }
}

// The real renderer of another test program or of the user, in the runtime
// folder this program was started with, running in a host's window beside
// the test's saver and started after it: its single-instance rule does not
// end the test's saver, and the reload message meant for the test's saver
// reaches it, not the other renderer.
TEST_F(HostedSaverTest, ARendererOutsideTheTestProgramTakesNothingFromIt) {
  ASSERT_FALSE(kStartingRuntimeFolder.path.empty());
  const unsigned long magenta = 0xFF00FF, green = 0x1EC83C;
  Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 320, 240, 0, 0, magenta);
  Window otherHost = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 400, 0, 320, 240, 0, 0, magenta);
  XMapWindow(g_display, host);
  XMapWindow(g_display, otherHost);
  XSync(g_display, False);
  char id[32], otherId[32];
  std::snprintf(id, sizeof(id), "%lu", host);
  std::snprintf(otherId, sizeof(otherId), "%lu", otherHost);
  unsetenv("XSCREENSAVER_WINDOW");
  const pid_t saver = Start({"-window-id", id});
  ASSERT_TRUE(Within(kLoadLimit, [&] { return Near(Pixel(host, 160, 120), green) || WaitExit(saver, 0) != -1; }));

  const fs::path otherState = m_folder / "other-state";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("XDG_STATE_HOME=", 0) != 0 &&
        v.rfind("BQ_REGISTRY_DIR=", 0) != 0)
      env.push_back(v);
  }
  env.push_back("XDG_RUNTIME_DIR=" + kStartingRuntimeFolder.path.string());
  env.push_back("XDG_STATE_HOME=" + otherState.string());
  env.push_back("BQ_REGISTRY_DIR=" + (m_folder / "other-registry").string());
  std::vector<std::string> args = {BQ_RENDERER_PROGRAM, "-window-id", otherId};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t other = -1;
  ASSERT_EQ(posix_spawn(&other, BQ_RENDERER_PROGRAM, nullptr, nullptr, argv.data(), envp.data()), 0);
  auto otherLog = [&] { return ReadFile(otherState / "torvelline" / "Brasmore Quellin.log"); };
  EXPECT_TRUE(Within(kLoadLimit, [&] {
    return otherLog().find("Total video memory used") != std::string::npos || WaitExit(other, 0) != -1;
  })) << otherLog();

  EXPECT_EQ(WaitExit(saver, 0), -1) << "the other renderer ended the test's saver\n" << RendererLog();
  const int reads = Lines(m_report);
  PostReloadSettingsMessage();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Lines(m_report) > reads; })) << ReadFile(m_report);

  for (const pid_t pid : {saver, other}) {
    kill(pid, SIGTERM);
    if (WaitExit(pid, kLoadLimit) == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  }
  XDestroyWindow(g_display, host);
  XDestroyWindow(g_display, otherHost);
  XSync(g_display, False);
}

// The host destroys its window: the renderer ends.
TEST_F(HostedSaverTest, EndsWhenTheHostsWindowGoes) {
  Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 200, 150, 0, 0, 0xFF00FF);
  XMapWindow(g_display, host);
  XSync(g_display, False);
  char id[32];
  std::snprintf(id, sizeof(id), "0x%lx", host);
  setenv("XSCREENSAVER_WINDOW", id, 1);
  pid_t pid = Start({});
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Near(Pixel(host, 100, 75), 0x1EC83C); }));
  XDestroyWindow(g_display, host);
  XSync(g_display, False);
  int code = WaitExit(pid, kLoadLimit);
  if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  EXPECT_EQ(code, 0) << "still running after the host's window went\n" << RendererLog();
}

// A window id that names no window: a log line and a clean exit.
TEST_F(HostedSaverTest, AWindowThatDoesNotExistEndsTheRenderer) {
  setenv("XSCREENSAVER_WINDOW", "0x7FFFF01", 1);
  pid_t pid = Start({});
  EXPECT_EQ(WaitExit(pid, kLoadLimit), 0);
}

}  // namespace
