// Gives the process a runtime folder of its own in XDG_RUNTIME_DIR, starts a
// session bus of the process's own and points DBUS_SESSION_BUS_ADDRESS at
// it, starts Xvfb and points DISPLAY at it; starts openbox on it for the
// groups of tests that ask for a window manager.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <X11/Xatom.h>

#include "session_bus_daemon.h"
#include "xvfb_environment.h"

extern char** environ;

namespace xvfbtest {

Display* g_display = nullptr;
// The connection left open at the end (see TearDown): reachable, so that a
// leak check does not count it.
Display* g_leftOpen = nullptr;
std::string g_skip;

std::vector<std::string>& ServerScreenArguments() {
  static std::vector<std::string> arguments = {"-screen", "0", "800x600x24"};
  return arguments;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

namespace {

pid_t g_server = -1;

// Starts a program with its standard output and error going to the file (or
// to /dev/null); -1 when it could not be started. The program ends with the
// test program, also when that is killed (no server is left behind).
pid_t SpawnQuiet(const std::string& program, std::vector<std::string> args, const std::string& output,
                 int closeFd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* target = output.empty() ? "/dev/null" : output.c_str();
  // A child that cannot run the program says so through a close-on-exec
  // pipe, which ends without a word once the program runs.
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
    }
    if (closeFd >= 0) close(closeFd);
    execve(program.c_str(), argv.data(), environ);
    const char failed = 1;
    (void)!write(failure[1], &failed, 1);
    _exit(127);
  }
  close(failure[1]);
  char failed = 0;
  ssize_t n = -1;
  if (pid > 0) {
    while ((n = read(failure[0], &failed, 1)) < 0 && errno == EINTR) {
    }
  }
  close(failure[0]);
  if (pid < 0) return -1;
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// The window manager of the program, when it asked for one.
bool g_windowManagerWanted = false;
pid_t g_windowManager = -1;
std::string g_windowManagerLog, g_windowManagerFolder;

// The window that a running EWMH window manager names on the root window
// (_NET_SUPPORTING_WM_CHECK, and the same property on that window); 0 when
// none manages the screen.
Window SupportingWindow() {
  Atom check = XInternAtom(g_display, "_NET_SUPPORTING_WM_CHECK", False);
  auto read = [&](Window w) -> Window {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    Window value = 0;
    if (XGetWindowProperty(g_display, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &rest, &data) ==
            Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
      value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return value;
  };
  // A failed read of a window that is gone must not end the test program.
  XSync(g_display, False);
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window w = read(DefaultRootWindow(g_display));
  Window confirmed = w ? read(w) : 0;
  XSync(g_display, False);
  XSetErrorHandler(previous);
  return w && confirmed == w ? w : 0;
}

std::string ReadWhole(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// Starts openbox on the display and waits until it manages the screen; an
// error text when it could not.
std::string StartWindowManager(const std::string& openbox) {
  // Its configuration and cache files stay in a folder of its own.
  char pattern[] = "/tmp/bq-window-manager-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder) return "no folder for the window manager";
  g_windowManagerFolder = folder;
  g_windowManagerLog = g_windowManagerFolder + "/openbox.log";
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return std::pair<bool, std::string>(v != nullptr, v ? v : "");
  };
  const auto config = saved("XDG_CONFIG_HOME"), cache = saved("XDG_CACHE_HOME");
  setenv("XDG_CONFIG_HOME", folder, 1);
  setenv("XDG_CACHE_HOME", folder, 1);
  g_windowManager = SpawnQuiet(openbox, {"openbox", "--sm-disable"}, g_windowManagerLog);
  auto restore = [](const char* name, const std::pair<bool, std::string>& v) {
    if (v.first)
      setenv(name, v.second.c_str(), 1);
    else
      unsetenv(name);
  };
  restore("XDG_CONFIG_HOME", config);
  restore("XDG_CACHE_HOME", cache);
  if (g_windowManager < 0) return openbox + " is installed but cannot be started";
  // It manages the screen once it has named its check window (the suite may
  // run on a busy machine).
  bool ended = false;
  const bool managing = Within(kLoadLimit, [&] {
    if (SupportingWindow()) return true;
    ended = waitpid(g_windowManager, nullptr, WNOHANG) == g_windowManager;
    return ended;
  });
  if (ended) {
    g_windowManager = -1;
    return "openbox ended at its start:\n" + ReadWhole(g_windowManagerLog);
  }
  if (!managing) {
    kill(g_windowManager, SIGKILL);
    waitpid(g_windowManager, nullptr, 0);
    g_windowManager = -1;
    return "openbox did not manage the screen within the load limit:\n" + ReadWhole(g_windowManagerLog);
  }
  // It names that window early in its start: it is ready once it maps a
  // window that asks to be mapped. A request that reaches it while it
  // starts can wait in its queue until the next event wakes it, so the root
  // window gets a property change now and then until the window is mapped.
  const Window root = DefaultRootWindow(g_display);
  const Atom wake = XInternAtom(g_display, "_BQ_TEST_WAKE", False);
  Window probe = XCreateSimpleWindow(g_display, root, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(g_display, probe);
  XSync(g_display, False);
  long n = 0;
  const bool mapped = Within(kLoadLimit, [&] {
    XWindowAttributes a{};
    if (XGetWindowAttributes(g_display, probe, &a) && a.map_state == IsViewable) return true;
    XChangeProperty(g_display, root, wake, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&n), 1);
    XFlush(g_display);
    ++n;
    return false;
  });
  XDeleteProperty(g_display, root, wake);
  XDestroyWindow(g_display, probe);
  XSync(g_display, False);
  if (!mapped) return "openbox does not map windows:\n" + ReadWhole(g_windowManagerLog);
  return {};
}

void StopWindowManager() {
  if (g_windowManager > 0) {
    kill(g_windowManager, SIGTERM);
    if (WaitExit(g_windowManager, 5000) == -1) {
      kill(g_windowManager, SIGKILL);
      waitpid(g_windowManager, nullptr, 0);
    }
    g_windowManager = -1;
  }
  if (!g_windowManagerFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_windowManagerFolder, ignored);
    g_windowManagerFolder.clear();
  }
}

// The session bus of the test program and of every program it starts.
// Without one, the toolkit and D-Bus libraries start one through dbus-launch
// (where that is installed), tied to the X server: stopping the server then
// ends that bus, and the process's shared D-Bus connection answers with
// SIGTERM. This bus is the process's own, and it ends only after the process
// (the daemon is never stopped here: the kernel ends it when the process has
// gone), so it outlives every connection of the process; the programs the
// tests start end before that (the tests end them). False when the daemon
// did not start.
bool StartSessionBus() {
  static SessionBusDaemon* const bus = new SessionBusDaemon();
  if (!bus->Running()) return false;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
  return true;
}

// The runtime folder of the test program and of every program it starts
// (XDG_RUNTIME_DIR): their window records, message sockets and named objects
// are seen by no other program of the user, and theirs not here. Without it
// every test program would share the folder it was started with, or the
// layer's folder in /tmp where there is none (root on CI): a renderer of
// another test program or of the user would take a test's reload message,
// or its single-instance rule would end a test's saver. Empty until made.
std::string g_runtimeFolder;

bool MakeRuntimeFolder() {
  char pattern[] = "/tmp/bq-display-test-runtime-XXXXXX";  // mode 0700
  const char* folder = mkdtemp(pattern);
  if (!folder) return false;
  g_runtimeFolder = folder;
  setenv("XDG_RUNTIME_DIR", folder, 1);
  return true;
}

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(MakeRuntimeFolder()) << "no runtime folder for the test program: " << std::strerror(errno);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    // The bus first: the server, the window manager and every program
    // started later get its address.
    if (FindProgram("dbus-daemon").empty()) {
      g_skip = "dbus-daemon is not installed";
      return;
    }
    ASSERT_TRUE(StartSessionBus()) << "dbus-daemon is installed but did not start";
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
      g_skip = "Xvfb is not installed";
      return;
    }
    std::string openbox;
    if (g_windowManagerWanted) {
      openbox = FindProgram("openbox");
      if (openbox.empty()) {
        g_skip = "openbox is not installed";
        return;
      }
    }
    // Xvfb chooses a free display itself and writes its number to the pipe,
    // so parallel test processes never share a server.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0) << "no pipe for Xvfb's display number";
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1])};
    for (const std::string& a : ServerScreenArguments()) args.push_back(a);
    for (const char* a : {"-nolisten", "tcp", "-noreset"}) args.push_back(a);
    pid_t pid = SpawnQuiet(xvfb, args, {}, fds[0]);
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      FAIL() << xvfb << " is installed but cannot be started";
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const int limitMs = static_cast<int>(std::chrono::milliseconds(kLoadLimit).count());
    while (number.find('\n') == std::string::npos && poll(&p, 1, limitMs) > 0) {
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
      // Windows of other programs can go at any moment, also while a test
      // reads them: an error on a request is not the end of the test program
      // (the reads report it as "nothing found").
      XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    if (g_display) {
      g_server = pid;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "Xvfb is installed but its display could not be opened";
    }
    if (g_windowManagerWanted) {
      const std::string error = StartWindowManager(openbox);
      ASSERT_TRUE(error.empty()) << error;
    }
  }
  // Every wait here has its limit: a server that does not end on SIGTERM
  // is killed (and reported) rather than holding the test program until its
  // time runs out. The program's own connection is left to the end of the
  // process: closing it waits for the server's answer.
  void TearDown() override {
    StopWindowManager();
    if (g_server > 0) {
      kill(g_server, SIGTERM);
      if (WaitExit(g_server, static_cast<int>(std::chrono::milliseconds(kLoadLimit).count())) == -1) {
        std::fprintf(stderr, "Xvfb (pid %d) did not end within %lld s of SIGTERM (waiting in %s); killed\n",
                     static_cast<int>(g_server), static_cast<long long>(kLoadLimit.count()),
                     ReadWhole("/proc/" + std::to_string(g_server) + "/wchan").c_str());
        kill(g_server, SIGKILL);
        waitpid(g_server, nullptr, 0);
      }
      g_server = -1;
    }
    g_leftOpen = g_display;
    g_display = nullptr;
    if (!g_runtimeFolder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(g_runtimeFolder, ignored);
    }
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

bool UseWindowManager() {
  g_windowManagerWanted = true;
  return true;
}

void WithWindowManager::SetUp() {
  if (!g_skip.empty()) GTEST_SKIP() << g_skip;
  ASSERT_NE(g_display, nullptr) << "the X server did not start";
  ASSERT_TRUE(g_windowManagerWanted) << "the test program did not ask for a window manager (UseWindowManager)";
  ASSERT_GT(g_windowManager, 0);
  int status = 0;
  if (waitpid(g_windowManager, &status, WNOHANG) == g_windowManager) {
    g_windowManager = -1;
    FAIL() << "the window manager has ended:\n" << ReadWhole(g_windowManagerLog);
  }
}

int WithWindowManager::WindowManagerPid() { return g_windowManager; }

std::string WithWindowManager::WindowManagerLog() { return ReadWhole(g_windowManagerLog); }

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

Window FindWindowNamed(const std::string& title) {
  std::vector<Window> pending = {DefaultRootWindow(g_display)};
  while (!pending.empty()) {
    Window w = pending.back();
    pending.pop_back();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(g_display, w, &root, &parent, &children, &count)) continue;
    for (unsigned int i = 0; i < count; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      const bool viewable = XGetWindowAttributes(g_display, children[i], &a) && a.map_state == IsViewable;
      const bool match = viewable && XFetchName(g_display, children[i], &name) && name && title == name;
      if (name) XFree(name);
      if (match) {
        Window found = children[i];
        XFree(children);
        return found;
      }
      if (viewable) pending.push_back(children[i]);
    }
    if (children) XFree(children);
  }
  return 0;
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
  int status = 0;
  if (!Within(std::chrono::milliseconds(limitMs), [&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace xvfbtest
