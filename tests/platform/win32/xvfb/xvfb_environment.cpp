// Starts Xvfb for the process and points DISPLAY at it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "xvfb_environment.h"

extern char** environ;

// LeakSanitizer's exit-time scan faults now and then on the threads of the
// software GL renderer, D-Bus and GTK in these processes, and those libraries
// keep buffers until exit; the layer's own leaks are checked by the headless
// suites.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace xvfbtest {

Display* g_display = nullptr;
std::string g_skip;

namespace {

pid_t g_server = -1;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    // Xvfb chooses a free display itself and writes its number to the pipe,
    // so parallel test processes never share a server.
    int fds[2];
    if (pipe(fds) != 0) {
      g_skip = "no pipe";
      return;
    }
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                     "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      g_skip = "Xvfb cannot be started";
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!number.empty() && number.back() == '\n') {
      std::string display = ":" + number.substr(0, number.size() - 1);
      g_display = XOpenDisplay(display.c_str());
      if (g_display) setenv("DISPLAY", display.c_str(), 1);
    }
    if (g_display) {
      g_server = pid;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      g_skip = "no display could be started";
    }
  }
  void TearDown() override {
    if (g_display) XCloseDisplay(g_display);
    if (g_server > 0) {
      kill(g_server, SIGTERM);
      waitpid(g_server, nullptr, 0);
    }
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

Window FindTopLevel(const std::string& title) {
  Window root = DefaultRootWindow(g_display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(g_display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    if (XGetWindowAttributes(g_display, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(g_display, children[i], &name) && name) {
      if (title == name) found = children[i];
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

Window ParentOf(Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(g_display, window, &root, &parent, &children, &count)) return 0;
  if (children) XFree(children);
  return parent;
}

unsigned long Pixel(Window window, int x, int y) {
  XImage* image = XGetImage(g_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

int WaitExit(int pid, int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace xvfbtest
