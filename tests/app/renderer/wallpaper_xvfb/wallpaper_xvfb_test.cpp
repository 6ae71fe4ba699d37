// The real renderer started with "/w" on an X server with a window manager
// (Xvfb and openbox started by this program): its window is a desktop-type
// window below a normal window, and the room is drawn in it; the tray menu's
// Stop and Start (chosen with the keyboard in the real menu) stop and resume
// the drawing; a screensaver started beside it pauses it and its end (also
// when it is killed) resumes it; DPMS switching the monitor off stops the drawing; where the session
// bus has a StatusNotifier watcher (a fake one of this program on a bus of
// its own) the tray icon is a StatusNotifier item whose menu shows the
// states and whose Stop and Start work; the tray icon, as an item and as a
// status icon (in a notification area of this program), is the program's
// own picture; OK in the settings dialog reloads its settings, also beside a
// window record left by a renderer that did not end by its own close.
// Skipped when Xvfb or openbox is not installed.
#include <windows.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session_bus_daemon.h"
#include "xvfb_environment.h"

#include <X11/Xatom.h>
#include "source_tree.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using xvfbtest::g_display;
using xvfbtest::kLoadLimit;
using xvfbtest::ReadFile;
using xvfbtest::Within;

const bool kManaged = xvfbtest::UseWindowManager();

const int kChildLeakRules = (InheritLeakRules(), 0);

// CPU time (user and system, in clock ticks) a process has used.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// A D-Bus call's limit: the renderer's toolkit thread answers its tray
// item's calls, which can take many seconds on a busy machine.
const int kCallLimitMs = static_cast<int>(std::chrono::milliseconds(kLoadLimit).count());

// How long the processor time of the renderer is measured for.
constexpr std::chrono::milliseconds kShareTime{1500};

// The share of one core the process used over the period.
double CoreShare(pid_t pid, std::chrono::milliseconds period) {
  const long long before = CpuTicks(pid);
  std::this_thread::sleep_for(period);
  const long long after = CpuTicks(pid);
  return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
         (static_cast<double>(period.count()) / 1000.0);
}

Atom AtomOf(const char* name) { return XInternAtom(g_display, name, False); }

std::vector<unsigned long> AtomList(Window window, const char* property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(g_display, window, AtomOf(property), 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + count);
    XFree(data);
  }
  return out;
}

bool Shown(Window window) {
  XWindowAttributes attributes{};
  return window && XGetWindowAttributes(g_display, window, &attributes) && attributes.map_state == IsViewable;
}

// The number of distinct colours on a grid over the rectangle.
size_t Colours(Window window, int left, int top, int right, int bottom) {
  std::set<unsigned long> seen;
  for (int y = top; y < bottom; y += (bottom - top) / 8)
    for (int x = left; x < right; x += (right - left) / 8) seen.insert(xvfbtest::Pixel(window, x, y));
  return seen.size();
}

// How often text occurs in the log.
size_t Occurrences(const std::string& log, const std::string& text) {
  size_t found = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
  return found;
}

// The window's picture on a grid.
std::vector<unsigned long> Grid(Window window) {
  std::vector<unsigned long> grid;
  for (int y = 20; y < 600; y += 40)
    for (int x = 20; x < 800; x += 40) grid.push_back(xvfbtest::Pixel(window, x, y));
  return grid;
}

// Whether the picture in the window changes twice in a row, each time
// within a second: the fire moves in every frame, while a window that only
// comes into view again changes once.
bool FramesMove(Window window) {
  std::vector<unsigned long> last = Grid(window);
  for (int change = 0; change < 2; ++change) {
    std::vector<unsigned long> now;
    if (!Within(std::chrono::seconds(1), [&] { return (now = Grid(window)) != last; })) return false;
    last = now;
  }
  return true;
}

class WallpaperOnX : public xvfbtest::WithWindowManager {
 protected:
  void SetUp() override {
    xvfbtest::WithWindowManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // One folder for the process: this program reaches the renderer's
    // windows through the same private runtime folder, which the layer
    // reads once.
    static const fs::path folder = [] {
      char pattern[] = "/tmp/bq-wallpaper-xvfb-XXXXXX";
      const char* made = mkdtemp(pattern);
      return made ? fs::path(made) : fs::path();
    }();
    ASSERT_FALSE(folder.empty());
    m_folder = folder;
    fs::create_directories(m_folder / "run");
    fs::permissions(m_folder / "run", fs::perms::owner_all);
    fs::create_directories(m_folder / "config");
    setenv("XDG_RUNTIME_DIR", (m_folder / "run").c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
    std::error_code ec;
    fs::remove_all(m_folder / "state", ec);
    // The test program's own bus unless a test gives another.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_busAddress = address;
  }
  void TearDown() override {
    for (pid_t pid : m_children) {
      if (waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD) continue;  // the test waited for it
      kill(pid, SIGTERM);
      if (xvfbtest::WaitExit(pid, 10000) < 0) {
        kill(pid, SIGKILL);
        xvfbtest::WaitExit(pid, 5000);
      }
    }
  }

  pid_t Start(const std::vector<std::string>& args, const char* program = BQ_RENDERER_PATH) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      bool ours = false;
      for (const char* name : {"BQ_REGISTRY_DIR=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=",
                               "DBUS_SESSION_BUS_ADDRESS="})
        ours = ours || v.rfind(name, 0) == 0;
      if (!m_dataDirs.empty()) ours = ours || v.rfind("XDG_DATA_DIRS=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0;
      if (!ours) env.push_back(v);
    }
    // The desktop's shared data (its icon theme) only from the test's folder.
    if (!m_dataDirs.empty()) {
      env.push_back("XDG_DATA_DIRS=" + m_dataDirs.string());
      env.push_back("XDG_DATA_HOME=" + (m_dataDirs / "home").string());
    }
    // A bus of the test only.
    if (!m_busAddress.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_busAddress);
    env.push_back("BQ_REGISTRY_DIR=" + (m_folder / "registry").string());
    env.push_back("XDG_STATE_HOME=" + (m_folder / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (m_folder / "run").string());
    env.push_back("XDG_CONFIG_HOME=" + (m_folder / "config").string());
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()), 0);
    if (pid > 0) m_children.push_back(pid);
    return pid;
  }

  std::string Log() const { return ReadFile(m_folder / "state" / "torvelline" / "Brasmore Quellin.log"); }

  static std::string WallpaperTitle() {
    const time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    return "Brasmore Quellin 3D Animated Wallpaper (c) " + std::to_string(1900 + utc.tm_year) + " Torvelline";
  }

  // A normal window of the test in the top left corner, in one colour.
  Window NormalWindow() {
    Window window = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 240, 180, 0, 0, 0x3060C0);
    XStoreName(g_display, window, "Normal window");
    XMapWindow(g_display, window);
    XSync(g_display, False);
    return window;
  }

  // The renderer's window in the layer's window table, seen from here: a
  // child of that process's "Progman".
  static HWND RendererWindow(pid_t pid) {
    struct Search {
      DWORD pid;
      HWND found;
    } search{static_cast<DWORD>(pid), nullptr};
    EnumWindows(
        [](HWND top, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(top, &owner);
          if (owner != s->pid) return TRUE;
          EnumChildWindows(
              top,
              [](HWND child, LPARAM data2) -> BOOL {
                char name[64] = {};
                GetClassNameA(child, name, sizeof name);
                if (std::string(name) != "Direct3D Window") return TRUE;
                *reinterpret_cast<HWND*>(data2) = child;
                return FALSE;
              },
              reinterpret_cast<LPARAM>(&s->found));
          return s->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // Right-click on the tray icon, then the first item that can be chosen:
  // "Stop" while the wallpaper runs, "Start" while it is stopped.
  // A toolkit popup menu is mapped on the screen.
  static bool MenuShown() {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(g_display, DefaultRootWindow(g_display), &rootReturn, &parent, &children, &count)) return false;
    bool shown = false;
    const unsigned long popup = AtomOf("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    for (unsigned int i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(g_display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      for (unsigned long type : AtomList(children[i], "_NET_WM_WINDOW_TYPE", XA_ATOM)) shown = shown || type == popup;
    }
    if (children) XFree(children);
    return shown;
  }

  // Opens the tray menu as a right-click on the icon does and chooses its
  // first item with the keyboard, once the menu is on the screen (the
  // program may take a while to build it on a loaded machine).
  static void ChooseFirstTrayItem(HWND window) {
    ASSERT_TRUE(PostMessageA(window, 2024, 15, WM_RBUTTONUP));
    ASSERT_TRUE(Within(kLoadLimit, [] { return MenuShown() && KeyboardGrabbed(); })) << "the tray menu did not open";
    // The keys go to the menu in their order through its grab.
    for (KeySym key : {XK_Down, XK_Return}) {
      const KeyCode code = XKeysymToKeycode(g_display, key);
      XTestFakeKeyEvent(g_display, code, True, 0);
      XTestFakeKeyEvent(g_display, code, False, 0);
    }
    XSync(g_display, False);
    EXPECT_TRUE(Within(kLoadLimit, [] { return !MenuShown(); })) << "the tray menu stayed open";
  }

  // Whether another program holds the keyboard (an open menu grabs it).
  static bool KeyboardGrabbed() {
    const int result =
        XGrabKeyboard(g_display, DefaultRootWindow(g_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(g_display, CurrentTime);
    XSync(g_display, False);
    return result == AlreadyGrabbed;
  }

  fs::path m_folder;
  std::vector<pid_t> m_children;
  std::string m_busAddress;  // the session bus the renderer gets
  fs::path m_dataDirs;       // the renderer's XDG_DATA_DIRS (empty: the desktop's)
};

TEST_F(WallpaperOnX, DesktopWindowBelowOthersDrawsTheRoomAndFollowsTheTrayAndTheScreensaver) {
  const Window normal = NormalWindow();
  const pid_t wallpaper = Start({"/w"});
  ASSERT_GT(wallpaper, 0);
  Window desktop = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] { return (desktop = xvfbtest::FindWindowNamed(WallpaperTitle())); }))
      << Log();

  // A desktop-type window, on every workspace, below the normal window.
  const std::vector<unsigned long> type = AtomList(desktop, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  ASSERT_EQ(type.size(), 1u);
  EXPECT_EQ(type[0], AtomOf("_NET_WM_WINDOW_TYPE_DESKTOP"));
  const std::vector<unsigned long> state = AtomList(desktop, "_NET_WM_STATE", XA_ATOM);
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), AtomOf(name)), state.end()) << name;
  const std::vector<unsigned long> desktops = AtomList(desktop, "_NET_WM_DESKTOP", XA_CARDINAL);
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(desktops[0] & 0xFFFFFFFFul, 0xFFFFFFFFul);
  XRaiseWindow(g_display, desktop);  // the manager keeps it down all the same
  // The manager handles the requests in their order: once the normal window
  // has its new width, it has handled the raise.
  XResizeWindow(g_display, normal, 241, 180);
  XSync(g_display, False);
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(g_display, normal, &a) && a.width == 241;
  }));
  const std::vector<unsigned long> stacking =
      AtomList(DefaultRootWindow(g_display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  const auto below = std::find(stacking.begin(), stacking.end(), desktop);
  const auto above = std::find(stacking.begin(), stacking.end(), normal);
  ASSERT_NE(below, stacking.end());
  ASSERT_NE(above, stacking.end());
  EXPECT_LT(below - stacking.begin(), above - stacking.begin());
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(g_display, desktop, &attributes));
  EXPECT_EQ(attributes.width, 800);
  EXPECT_EQ(attributes.height, 600);

  // The room: many colours where the normal window does not cover it, and
  // the normal window still shows on top.
  ASSERT_TRUE(Within(kLoadLimit, [&] { return Colours(desktop, 300, 220, 800, 600) >= 12; }))
      << Colours(desktop, 300, 220, 800, 600) << "\n" << Log();
  int normalX = 0, normalY = 0;
  Window child = 0;
  XTranslateCoordinates(g_display, normal, DefaultRootWindow(g_display), 120, 90, &normalX, &normalY, &child);
  EXPECT_EQ(xvfbtest::Pixel(DefaultRootWindow(g_display), normalX, normalY), 0x3060C0ul) << normalX << "," << normalY;
  const double running = CoreShare(wallpaper, kShareTime);
  EXPECT_GT(running, 0.1);

  // The tray menu: Stop hides the window and the drawing stops; Start
  // brings both back.
  HWND window = nullptr;
  ASSERT_TRUE(Within(kLoadLimit, [&] { return (window = RendererWindow(wallpaper)) != nullptr; }));
  ChooseFirstTrayItem(window);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return !Shown(desktop); })) << Log();
  double stopped = 0;  // (measured again until the last frame has ended)
  EXPECT_TRUE(Within(kLoadLimit, [&] { return (stopped = CoreShare(wallpaper, kShareTime)) < running / 4; }))
      << "no frames while stopped: " << stopped << " against " << running;
  ChooseFirstTrayItem(window);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Shown(desktop); })) << Log();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return CoreShare(wallpaper, kShareTime) > 0.05; })) << "drawing again";

  // A screensaver beside it: paused within about a second of its start,
  // running again within about a second of its end.
  const pid_t saver = Start({});
  ASSERT_GT(saver, 0);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Log().find("Pausing wallpaper") != std::string::npos; }))
      << Log();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return CoreShare(wallpaper, kShareTime) < running / 4; }))
      << "no frames while paused";
  kill(saver, SIGTERM);
  EXPECT_GE(xvfbtest::WaitExit(saver, kLoadLimit), 0);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Log().find("Resuming wallpaper") != std::string::npos; })) << Log();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return CoreShare(wallpaper, kShareTime) > 0.05; })) << "drawing again";
  XDestroyWindow(g_display, normal);
  XSync(g_display, False);
}

// A screensaver that does not end by its own close (killed, crashed) leaves
// no "screensaver running" behind: the wallpaper it paused draws again
// within about two seconds, and costs as little as before while paused.
TEST_F(WallpaperOnX, AKilledScreensaverLeavesTheWallpaperDrawing) {
  const pid_t wallpaper = Start({"/w"});
  ASSERT_GT(wallpaper, 0);
  Window desktop = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] { return (desktop = xvfbtest::FindWindowNamed(WallpaperTitle())); })) << Log();
  ASSERT_TRUE(Within(kLoadLimit, [&] { return FramesMove(desktop); })) << Log();
  const double running = CoreShare(wallpaper, kShareTime);

  // The saver draws, and the wallpaper pauses.
  const pid_t saver = Start({});
  ASSERT_GT(saver, 0);
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    const std::string log = Log();
    return Occurrences(log, "Pausing wallpaper") == 1 && Occurrences(log, "Total video memory used") >= 2;
  })) << Log();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return CoreShare(wallpaper, kShareTime) < running / 4; }))
      << "no frames while paused";

  kill(saver, SIGKILL);
  EXPECT_EQ(xvfbtest::WaitExit(saver, kLoadLimit), 128 + SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return FramesMove(desktop); }))
      << "the wallpaper stayed frozen\n" << Log();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  RecordProperty("SecondsUntilTheFramesMoveAgain", std::to_string(seconds));
  std::printf("frames moved again %.2f s after the kill\n", seconds);
  EXPECT_NE(Log().find("Resuming wallpaper"), std::string::npos) << Log();
}

// OK in the settings dialog reloads the wallpaper's settings, also when the
// window the settings program finds is a record left by a renderer that did
// not end by its own close, whose process id another process has since
// (here a child of this program started after the wallpaper: the search
// takes the last renderer window it finds, and the other processes come in
// the order of their ids).
TEST_F(WallpaperOnX, OkInTheSettingsReloadsTheWallpaperBesideAStaleRecord) {
  const pid_t wallpaper = Start({"/w"});
  ASSERT_GT(wallpaper, 0);
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    return RendererWindow(wallpaper) && Log().find("Total video memory used") != std::string::npos;
  })) << Log();
  const size_t reads = Occurrences(Log(), "Reading m_Settings");
  const pid_t other = fork();
  if (other == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  ASSERT_GT(other, 0);
  m_children.push_back(other);
  ASSERT_GT(other, wallpaper) << "the process ids wrapped around";
  const fs::path stale = m_folder / "run" / "torvelline" / "windows" / (std::to_string(other) + ".windows");
  std::ofstream(stale) << "7\tDirect3D Window\tBrasmore Quellin 3D Screensaver\t0\n";

  const pid_t settings = Start({}, BQ_SETTINGS_PATH);
  ASSERT_GT(settings, 0);
  Window dialog = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    return (dialog = xvfbtest::FindWindowNamed("Brasmore Quellin 3D Screensaver 1.1 Configuration")) != 0;
  }));
  // Return presses OK, the default button (pressed until the program ends:
  // the dialog may still be starting).
  const KeyCode enter = XKeysymToKeycode(g_display, XK_Return);
  int code = -1;
  Within(kLoadLimit, [&] {
    XSetInputFocus(g_display, dialog, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(g_display, enter, True, CurrentTime);
    XTestFakeKeyEvent(g_display, enter, False, CurrentTime);
    XSync(g_display, False);
    code = xvfbtest::WaitExit(settings, 500);
    return code != -1;
  });
  ASSERT_EQ(code, 0) << "OK did not end the settings program";
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Occurrences(Log(), "Reading m_Settings") > reads; }))
      << "the wallpaper did not read its settings again\n" << Log();
  EXPECT_FALSE(fs::exists(stale));
}

// DPMS switching the monitor off stops the drawing; on again resumes it.
TEST_F(WallpaperOnX, MonitorOffByDpmsStopsTheDrawing) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(g_display, "DPMS", &opcode, &event, &error)) {
    GTEST_SKIP() << "this X server (Xvfb) has no DPMS extension: xset dpms force off cannot reach it";
  }
  const pid_t wallpaper = Start({"/w"});
  ASSERT_GT(wallpaper, 0);
  ASSERT_TRUE(Within(kLoadLimit, [&] { return xvfbtest::FindWindowNamed(WallpaperTitle()) != 0; }));
  // It watches the monitor's power once it has registered for it, and draws
  // once its first frame is out (the memory report follows it).
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    const std::string log = Log();
    return log.find("Register power setting notifications") != std::string::npos &&
           log.find("Total video memory used") != std::string::npos;
  })) << Log();
  ASSERT_EQ(std::system("xset dpms force off"), 0);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Log().find("Monitor Off") != std::string::npos; })) << Log();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return CoreShare(wallpaper, kShareTime) < 0.1; })) << "no frames while off";
  ASSERT_EQ(std::system("xset dpms force on"), 0);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Log().find("Monitor On") != std::string::npos; })) << Log();
  EXPECT_TRUE(Within(kLoadLimit, [&] { return CoreShare(wallpaper, kShareTime) > 0.05; })) << "drawing again";
}

// A session bus of the test (dbus-daemon) with a fake StatusNotifier
// watcher that records the items registering with it; its connection is
// served by a thread of its own.
class FakeWatcherBus {
 public:
  FakeWatcherBus() {
    if (!m_daemon.Running()) return;
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    m_bus = Connect();
    if (m_bus) {
      static const char kXml[] =
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
          "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
          "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
          "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
          "<property name='ProtocolVersion' type='i' access='read'/>"
          "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
          "</interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable kVTable = {&FakeWatcherBus::Call, &FakeWatcherBus::Property, nullptr, {}};
      g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", info->interfaces[0], &kVTable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          kCallLimitMs, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] {
      g_main_context_push_thread_default(m_context);
      g_main_loop_run(m_loop);
      g_main_context_pop_thread_default(m_context);
    });
  }
  ~FakeWatcherBus() {
    if (m_loop) {
      g_main_loop_quit(m_loop);
      m_thread.join();
      g_main_loop_unref(m_loop);
    }
    if (m_bus) {
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
      g_object_unref(m_bus);
    }
    if (m_context) g_main_context_unref(m_context);
  }
  bool Running() const { return m_bus != nullptr; }

  // Ends the bus daemon: every connection to the bus sees it go.
  void EndDaemon() { m_daemon.Stop(); }

  // The registered item's owner and object path (empty until one came).
  std::pair<std::string, std::string> Item() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_itemOwner, m_itemPath};
  }

  GDBusConnection* Connect() const {
    return g_dbus_connection_new_for_address_sync(
        m_daemon.Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  const std::string& Address() const { return m_daemon.Address(); }

 private:
  static void Call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcherBus*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_itemOwner = sender;
      // The argument is the item's object path (or a bus name, then the
      // standard path).
      self->m_itemPath = (service && service[0] == '/') ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* Property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* self = static_cast<FakeWatcherBus*>(data);
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!self->m_itemOwner.empty()) g_variant_builder_add(&items, "s", (self->m_itemOwner + self->m_itemPath).c_str());
    return g_variant_builder_end(&items);
  }

  SessionBusDaemon m_daemon;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_itemOwner, m_itemPath;
};

// One entry of an item's menu as its host reads it.
struct HostMenuEntry {
  int id = 0;
  std::string label;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
};

std::vector<HostMenuEntry> ReadHostMenu(GDBusConnection* bus, const std::string& owner, const std::string& menuPath) {
  std::vector<HostMenuEntry> entries;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
  if (!reply) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    HostMenuEntry e;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) e.label = text;
    if (g_variant_lookup(props, "type", "&s", &text)) e.separator = std::string(text) == "separator";
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    gint32 state = 0;
    if (g_variant_lookup(props, "toggle-state", "i", &state)) e.checked = state == 1;
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    if (visible) entries.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

std::string Describe(const std::vector<HostMenuEntry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    text += e.separator ? std::string("---") : e.label;
    if (!e.enabled) text += " (greyed)";
    if (e.checked) text += " (checked)";
    text += "\n";
  }
  return text;
}

TEST_F(WallpaperOnX, TrayIconIsAStatusNotifierItemWhereTheDesktopHostsOne) {
  FakeWatcherBus bus;
  ASSERT_TRUE(bus.Running()) << "dbus-daemon (package dbus-daemon) did not start";
  m_busAddress = bus.Address();
  const pid_t wallpaper = Start({"/w"});
  ASSERT_GT(wallpaper, 0);
  Window desktop = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] { return (desktop = xvfbtest::FindWindowNamed(WallpaperTitle())); }))
      << Log();
  ASSERT_TRUE(Within(kLoadLimit, [&] { return !bus.Item().first.empty(); }))
      << "no item registered with the watcher\n" << Log();
  const std::pair<std::string, std::string> item = bus.Item();
  const std::string& owner = item.first;  // named, not bound: the menu checks below capture it
  const std::string& path = item.second;
  GDBusConnection* host = bus.Connect();
  ASSERT_NE(host, nullptr);
  GVariant* menuProperty = g_dbus_connection_call_sync(
      host, owner.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallLimitMs, nullptr, nullptr);
  ASSERT_NE(menuProperty, nullptr);
  GVariant* inner = nullptr;
  g_variant_get(menuProperty, "(v)", &inner);
  const std::string menuPath = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  g_variant_unref(menuProperty);

  // The owner's menu: 13 entries in the order of the tray menu, with the
  // running wallpaper's states (the switches are off in a new registry).
  const std::string running =
      "Start (greyed)\nStop\n---\nRestart\n---\nEnable sounds\nEnable music\n---\nSettings...\n---\n"
      "Run at Windows startup\n---\nExit\n";
  const std::string stopped =
      "Start\nStop (greyed)\n---\nRestart\n---\nEnable sounds\nEnable music\n---\nSettings...\n---\n"
      "Run at Windows startup\n---\nExit\n";
  // The host opens the menu as hosts do: it tells the item it is about to
  // show it, then reads it (again when the item says it changed).
  std::vector<HostMenuEntry> menu;
  // (Opened again until it shows the expected states: the renderer may
  // still be starting.)
  auto open = [&](const std::string& expected) {
    return Within(kLoadLimit, [&] {
      GVariant* reply = g_dbus_connection_call_sync(host, owner.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                                    "AboutToShow", g_variant_new("(i)", 0), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the item's menu comes
      return Describe(menu = ReadHostMenu(host, owner, menuPath)) == expected;
    });
  };
  // The host clicks an entry of a menu it read.
  auto click = [&](const std::vector<HostMenuEntry>& shown, const char* label) {
    for (const auto& e : shown) {
      if (e.label != label) continue;
      GVariant* reply = g_dbus_connection_call_sync(
          host, owner.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          kCallLimitMs, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      return true;
    }
    return false;
  };
  ASSERT_TRUE(open(running)) << Describe(menu);
  const std::vector<HostMenuEntry> readWhileRunning = menu;
  ASSERT_TRUE(click(menu, "Stop"));
  EXPECT_TRUE(Within(kLoadLimit, [&] { return !Shown(desktop); })) << Log();
  ASSERT_TRUE(open(stopped)) << Describe(menu);
  // A host may show the entries it read before the item's menu was renewed
  // (the renewal follows every choice and every opening): a click on them
  // still counts.
  ASSERT_TRUE(click(readWhileRunning, "Start"));
  EXPECT_TRUE(Within(kLoadLimit, [&] { return Shown(desktop); })) << Log();
  EXPECT_TRUE(open(running)) << Describe(menu);
  // No status icon was made beside it.
  EXPECT_EQ(Log().find("status icon"), std::string::npos);
  g_dbus_connection_close_sync(host, nullptr, nullptr);
  g_object_unref(host);
}

// The session bus going away under a running wallpaper (the session's bus
// ends first, its daemon crashes) does not end it, also where its tray item
// was on that bus: its tray menu and window go on, and it ends later by its
// own close.
TEST_F(WallpaperOnX, GoesOnWhenItsSessionBusGoesAway) {
  FakeWatcherBus bus;
  ASSERT_TRUE(bus.Running()) << "dbus-daemon (package dbus-daemon) did not start";
  m_busAddress = bus.Address();
  const pid_t wallpaper = Start({"/w"});
  ASSERT_GT(wallpaper, 0);
  Window desktop = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] { return (desktop = xvfbtest::FindWindowNamed(WallpaperTitle())); }))
      << Log();
  ASSERT_TRUE(Within(kLoadLimit, [&] { return !bus.Item().first.empty(); }))
      << "no item registered with the watcher\n" << Log();
  ASSERT_TRUE(Within(kLoadLimit, [&] { return Colours(desktop, 0, 0, 800, 600) >= 12; })) << Log();
  HWND window = nullptr;
  ASSERT_TRUE(Within(kLoadLimit, [&] { return (window = RendererWindow(wallpaper)) != nullptr; }));
  bus.EndDaemon();
  // The tray menu's Stop still works: the program went on past the bus's end.
  ChooseFirstTrayItem(window);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return !Shown(desktop); })) << Log();
  EXPECT_EQ(xvfbtest::WaitExit(wallpaper, 0), -1) << Log();
  EXPECT_EQ(Log().find("Termination requested"), std::string::npos) << Log();
  ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(xvfbtest::WaitExit(wallpaper, kLoadLimit), 0) << Log();
  EXPECT_EQ(Log().find("Termination requested"), std::string::npos) << Log();
}

// A notification area of the test (the system tray protocol): it owns the
// tray selection and shows the icon window a program docks in a window of
// its own, 48 x 48 pixels on a magenta ground.
class FakeTray {
 public:
  static constexpr int kSize = 48;
  FakeTray() {
    m_window = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 600, 20, kSize, kSize, 0, 0, kMagenta);
    XStoreName(g_display, m_window, "Notification area");
    XMapWindow(g_display, m_window);
    const Atom selection = AtomOf("_NET_SYSTEM_TRAY_S0");
    XSetSelectionOwner(g_display, selection, m_window, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = DefaultRootWindow(g_display);
    e.xclient.message_type = AtomOf("MANAGER");
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = static_cast<long>(selection);
    e.xclient.data.l[2] = static_cast<long>(m_window);
    XSendEvent(g_display, DefaultRootWindow(g_display), False, StructureNotifyMask, &e);
    XSync(g_display, False);
  }
  ~FakeTray() {
    XDestroyWindow(g_display, m_window);
    XSync(g_display, False);
  }
  // Takes a pending dock request: the icon window goes into the area.
  bool Dock() {
    XEvent e{};
    while (XCheckTypedWindowEvent(g_display, m_window, ClientMessage, &e)) {
      if (e.xclient.message_type != AtomOf("_NET_SYSTEM_TRAY_OPCODE") || e.xclient.data.l[1] != 0) continue;
      const Window icon = static_cast<Window>(e.xclient.data.l[2]);
      XReparentWindow(g_display, icon, m_window, 0, 0);
      XResizeWindow(g_display, icon, kSize, kSize);
      XMapWindow(g_display, icon);
      XEvent notify{};
      notify.xclient.type = ClientMessage;
      notify.xclient.window = icon;
      notify.xclient.message_type = AtomOf("_XEMBED");
      notify.xclient.format = 32;
      notify.xclient.data.l[0] = CurrentTime;
      notify.xclient.data.l[1] = 0;  // embedded
      notify.xclient.data.l[3] = static_cast<long>(m_window);
      XSendEvent(g_display, icon, False, NoEventMask, &notify);
      XSync(g_display, False);
      m_docked = true;
    }
    return m_docked;
  }
  // The area's pixels as 0xRRGGBB.
  std::vector<unsigned long> Pixels() const {
    std::vector<unsigned long> px;
    XImage* image = XGetImage(g_display, m_window, 0, 0, kSize, kSize, AllPlanes, ZPixmap);
    if (!image) return px;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) px.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return px;
  }
  static constexpr unsigned long kMagenta = 0xFF00FF;

 private:
  Window m_window = 0;
  bool m_docked = false;
};

// The program's icon as the build made it (48 x 48, with alpha).
GdkPixbuf* ProgramIcon() { return gdk_pixbuf_new_from_file(BQ_CONTENT_DIR "/icon-48.png", nullptr); }

// How far a picture shown in the fake area is from the program's icon
// scaled to the part of the area it covers: the mean difference of a colour
// channel over the icon's opaque pixels (255 when nothing is shown).
double DifferenceFromTheIcon(const std::vector<unsigned long>& shown) {
  const int n = FakeTray::kSize;
  int left = n, top = n, right = -1, bottom = -1;
  for (int y = 0; y < n && !shown.empty(); ++y)
    for (int x = 0; x < n; ++x)
      if (shown[static_cast<size_t>(y * n + x)] != FakeTray::kMagenta)
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
  if (right < left || bottom < top) return 255.0;
  GdkPixbuf* icon = ProgramIcon();
  if (!icon) return 255.0;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, right - left + 1, bottom - top + 1, GDK_INTERP_BILINEAR);
  g_object_unref(icon);
  const guchar* p = gdk_pixbuf_get_pixels(scaled);
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  double sum = 0;
  int count = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const guchar* q = p + (y - top) * stride + (x - left) * 4;
      if (q[3] < 250) continue;
      const unsigned long s = shown[static_cast<size_t>(y * n + x)];
      sum += std::abs(static_cast<int>((s >> 16) & 255) - q[0]) + std::abs(static_cast<int>((s >> 8) & 255) - q[1]) +
             std::abs(static_cast<int>(s & 255) - q[2]);
      count += 3;
    }
  }
  g_object_unref(scaled);
  return count > 0 ? sum / count : 255.0;
}

// A property of the registered StatusNotifier item, as text.
std::string ItemProperty(GDBusConnection* host, const std::pair<std::string, std::string>& item, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(host, item.first.c_str(), item.second.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return "(none)";
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::string text = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "";
  g_variant_unref(inner);
  g_variant_unref(reply);
  return text;
}

// The tray icon is the program's own picture, not a generic one: where the
// desktop's icon theme has it installed, the StatusNotifier item names it;
// elsewhere the item names it in an icon folder of the program holding the
// program's picture, and the status icon (docked in a notification area of
// this test, where no StatusNotifier host is) draws it.
TEST_F(WallpaperOnX, TrayIconIsTheProgramsOwnPicture) {
  // A desktop whose icon theme holds the installed icon, and one without.
  const fs::path installed = m_folder / "share-installed", bare = m_folder / "share-bare";
  fs::create_directories(installed / "icons" / "hicolor" / "48x48" / "apps");
  fs::create_directories(bare);
  // The rest of the desktop's shared data that the toolkit reads (the file
  // types, the settings schemas) stays as it is.
  for (const fs::path& share : {installed, bare}) {
    for (const char* part : {"mime", "glib-2.0"}) {
      std::error_code ec;
      if (fs::exists(fs::path("/usr/share") / part) && !fs::exists(share / part))
        fs::create_directory_symlink(fs::path("/usr/share") / part, share / part, ec);
    }
  }
  std::ofstream(installed / "icons" / "hicolor" / "index.theme")
      << "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nContext=Applications\n"
         "Type=Threshold\n";
  fs::copy_file(BQ_CONTENT_DIR "/icon-48.png", installed / "icons" / "hicolor" / "48x48" / "apps" / "brasmore-quellin-3d.png",
                fs::copy_options::overwrite_existing);
  for (const bool theme : {true, false}) {
    SCOPED_TRACE(theme ? "StatusNotifier item, icon installed" : "StatusNotifier item, icon not installed");
    FakeWatcherBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon (package dbus-daemon) did not start";
    m_busAddress = bus.Address();
    m_dataDirs = theme ? installed : bare;
    const pid_t wallpaper = Start({"/w"});
    ASSERT_GT(wallpaper, 0);
    ASSERT_TRUE(Within(kLoadLimit, [&] { return !bus.Item().first.empty(); })) << "no item registered\n" << Log();
    GDBusConnection* host = bus.Connect();
    ASSERT_NE(host, nullptr);
    const std::string name = ItemProperty(host, bus.Item(), "IconName");
    const std::string folder = ItemProperty(host, bus.Item(), "IconThemePath");
    g_dbus_connection_close_sync(host, nullptr, nullptr);
    g_object_unref(host);
    if (theme) {
      EXPECT_EQ(name, "brasmore-quellin-3d");
      EXPECT_EQ(folder, "");
    } else {
      // The folder holds the program's picture under the name, as icon
      // themes do.
      [&] {
      ASSERT_FALSE(folder.empty()) << "the icon " << name;
      const fs::path file = fs::path(folder) / "hicolor" / "48x48" / "apps" / (name + ".png");
      GdkPixbuf* written = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
      GdkPixbuf* icon = ProgramIcon();
      ASSERT_NE(written, nullptr) << file;
      ASSERT_NE(icon, nullptr);
      ASSERT_EQ(gdk_pixbuf_get_width(written), 48);
      ASSERT_EQ(gdk_pixbuf_get_height(written), 48);
      ASSERT_EQ(gdk_pixbuf_get_n_channels(written), 4);
      int worst = 0;
      for (int y = 0; y < 48; ++y) {
        const guchar* a = gdk_pixbuf_get_pixels(written) + y * gdk_pixbuf_get_rowstride(written);
        const guchar* b = gdk_pixbuf_get_pixels(icon) + y * gdk_pixbuf_get_rowstride(icon);
        for (int i = 0; i < 48 * 4; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
      }
      EXPECT_LE(worst, 2) << "the picture in " << file << " is not the program's icon";
      g_object_unref(written);
      g_object_unref(icon);
      }();
    }
    kill(wallpaper, SIGTERM);
    xvfbtest::WaitExit(wallpaper, 10000);
  }
  {
    SCOPED_TRACE("status icon");
    // The test program's own bus, where no StatusNotifier host is.
    const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    m_busAddress = own ? own : "";
    m_dataDirs = bare;
    FakeTray tray;
    const pid_t wallpaper = Start({"/w"});
    ASSERT_GT(wallpaper, 0);
    ASSERT_TRUE(Within(kLoadLimit, [&] { return tray.Dock(); })) << "no icon docked\n" << Log();
    double difference = 255.0;
    EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return (difference = DifferenceFromTheIcon(tray.Pixels())) < 24; }))
        << "the status icon differs from the program's icon by " << difference << " a channel";
    // The program ends before the area goes.
    kill(wallpaper, SIGTERM);
    xvfbtest::WaitExit(wallpaper, 10000);
  }
}

}  // namespace
