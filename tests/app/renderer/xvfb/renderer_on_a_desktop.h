// The real renderer program on the test program's X display with its window
// manager: a fixture giving each test its own settings, log and runtime
// folders, starting the program, reading its log, and ending it (SIGTERM and
// a clean end: exit code 0, no crash dump, no crash-report relaunch).
// Include after the layer's headers (xvfb_environment.h brings Xlib).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_environment.h"

extern char** environ;

namespace rendererdesktop {

namespace fs = std::filesystem;

using xvfbtest::g_display;
using xvfbtest::kLoadLimit;
using xvfbtest::ReadFile;
using xvfbtest::Within;
using xvfbtest::Pixel;
using xvfbtest::WaitExit;

// A pixel of the room: neither the host's background nor black.
inline bool RoomPixel(unsigned long p, unsigned long background) {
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

  // One value of the settings record, as the settings program stores it.
  static void SetSetting(const char* name, int value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline\\Brasmore Quellin 3D Screensaver", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string text = "2: " + std::to_string(value);
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string Log() const {
    std::string text;
    if (!fs::exists(m_folder / "state")) return text;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "state")) {
      // The crash report's copy of a crashed run's lines (in the private
      // temporary folder) would show them twice.
      if (entry.path().extension() == ".log" && entry.path().parent_path().filename() != "temp")
        text += ReadFile(entry.path());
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

  // SIGTERM: the renderer ends, without SIGKILL, and cleanly. The test's
  // limit is the load limit because a busy machine can take many seconds to
  // schedule the exit of a process with a GL driver's threads, and a
  // sanitizer build adds its own work at exit (the leak scan). How long the
  // close takes, and whether it is done within the termination watcher's
  // grace time, is measured in bench/renderer_exit; where a test needs the
  // program's own close, it looks for that close's lines in the log.
  void EndWithSigterm(pid_t pid) {
    kill(pid, SIGTERM);
    const int code = WaitExit(pid, kLoadLimit);
    EXPECT_NE(code, -1) << "still running " << kLoadLimit.count() << " s after SIGTERM\n" << Log();
    if (code == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    ExpectCleanEnd(code);
  }

  // The line of the layer's grace-time exit.
  static constexpr char kGraceExit[] = "did not end within its grace time";

  fs::path m_folder;
  std::vector<pid_t> m_started;
};

// The frames run once the first one has been drawn and the memory report
// written after it.
inline constexpr char kFramesRun[] = "Total video memory used";

}  // namespace rendererdesktop
