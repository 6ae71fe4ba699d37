// The reload message: to the renderer's window of another process when it
// runs, to every top-level window otherwise; the search through descendants.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ReloadNotification.h"
#include "file_text.h"
#include "waiting.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using settingstest::ReadFile;

struct Peer {
  pid_t pid = -1;
  fs::path report;
  Peer(const char* windowClass, const std::string& name, bool child = false) {
    report = fs::path(getenv("XDG_STATE_HOME")) / (name + ".txt");
    fs::remove(report);
    std::string cls = windowClass, file = report.string(), form = "child";
    std::vector<char*> argv = {const_cast<char*>(BQ_RELOAD_PEER), cls.data(), file.data()};
    if (child) argv.push_back(form.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, BQ_RELOAD_PEER, nullptr, nullptr, argv.data(), environ), 0);
    bqtest::Within(std::chrono::seconds(10), [&] { return ReadFile(report).find("ready") != std::string::npos; });
  }
  // The peer's report once it ended (it ends on the message, or after 10 s).
  std::string Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    return ReadFile(report);
  }
};

TEST(Reload, ReachesTheRendererOfAnotherProcess) {
  Peer renderer("Direct3D Window", "renderer");
  HWND found = nullptr;
  FindRendererWindows(nullptr, nullptr, nullptr, &found);
  EXPECT_NE(found, nullptr);
  PostReloadSettingsMessage();
  EXPECT_NE(renderer.Wait().find("reload 0 0\n"), std::string::npos);
}

// The wallpaper form: the renderer's window is a child window of another
// process, found among the descendants of that process's top-level window.
TEST(Reload, ReachesTheWallpaperRendererBelowAWindowOfAnotherProcess) {
  Peer wallpaper("Direct3D Window", "wallpaper", true);
  HWND found = nullptr;
  FindRendererWindows(nullptr, nullptr, nullptr, &found);
  EXPECT_NE(found, nullptr);
  PostReloadSettingsMessage();
  EXPECT_NE(wallpaper.Wait().find("reload 0 0\n"), std::string::npos);
}

TEST(Reload, WithoutARendererEveryTopLevelWindowHearsIt) {
  Peer other("SomeOtherProgram", "other");
  HWND found = nullptr;
  FindRendererWindows(nullptr, nullptr, nullptr, &found);
  EXPECT_EQ(found, nullptr);
  PostReloadSettingsMessage();
  EXPECT_NE(other.Wait().find("reload 0 0\n"), std::string::npos);
}

HWND Make(const char* cls, HWND parent) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = cls;
  RegisterClassA(&wc);
  return CreateWindowExA(0, cls, "", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
}

TEST(Reload, ARendererAmongTheDesktopsDescendantsIsFound) {
  // The wallpaper form: the renderer's window below the desktop's windows.
  HWND worker = Make("WorkerW", nullptr);
  HWND view = Make("SHELLDLL_DefView", worker);
  HWND icons = Make("SysListView32", view);
  HWND renderer = Make("Direct3D Window", Make("WorkerW", nullptr));
  HWND progman = nullptr, shellView = nullptr, iconList = nullptr, found = nullptr;
  FindRendererWindows(&progman, &shellView, &iconList, &found);
  EXPECT_EQ(shellView, view);
  EXPECT_EQ(iconList, icons);
  EXPECT_EQ(found, renderer);
  DestroyWindow(GetParent(renderer));
  DestroyWindow(worker);
}

}  // namespace
