// The real renderer program ("Brasmore Quellin 3D Screensaver.exe") as a
// user or a screen-saver host starts it, on an X server with a window manager
// (Xvfb and openbox started by this test program): full screen it ends on a
// key (W too), on a mouse move only where the settings ask for it, and on
// SIGTERM; inside a host's window (XSCREENSAVER_WINDOW or
// -window-id) it draws the room there, outlives the loss of the keyboard
// focus and ends on SIGTERM; SIGTERM while it loads (the GL driver too) and
// SIGHUP end it too, and the layer's grace-time exit leaves no window records
// behind; the settings program's preview draws in a host's window until the
// window goes.
// Every end is clean: exit code 0, no crash dump, no crash-report relaunch;
// a SIGTERM while it loads is seen by the program itself (its line in the
// log), which then leaves out the rest and closes; whether that close is done
// within the layer's grace time depends on the machine's load: how long a
// close takes is measured in bench/renderer_exit.
// Skipped only when Xvfb or openbox is not installed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "renderer_on_a_desktop.h"
#include "source_tree.h"

namespace fs = std::filesystem;

namespace {

using namespace rendererdesktop;
using xvfbtest::g_display;
using xvfbtest::Pixel;
using xvfbtest::WaitExit;

const bool kManaged = xvfbtest::UseWindowManager();

const int kChildLeakRules = (InheritLeakRules(), 0);

// Moves the pointer across the screen (once a frame was drawn: input
// before the first one is ignored).
void MoveTheMouse() {
  for (int i = 0; i < 10; ++i) {
    XTestFakeMotionEvent(g_display, -1, 100 + 40 * i, 100 + 30 * i, CurrentTime);
    XFlush(g_display);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

// Full screen on a 4:3 screen: W (which the hot-key list names for the
// widescreen emulation) ends it like any other key, and a mouse move does
// not, unless "Exit on mouse move" is checked in the settings; SIGTERM ends
// it too.
TEST_F(RendererOnADesktop, FullScreenEndsOnAKeyAndOnSigterm) {
  enum class End { kKey, kMouse, kSigterm };
  for (const End end : {End::kKey, End::kMouse, End::kSigterm}) {
    SCOPED_TRACE(end == End::kKey ? "W" : end == End::kMouse ? "a mouse move" : "SIGTERM");
    fs::remove_all(m_folder / "state");
    SetSetting("DisableOnMouseActivate", end == End::kMouse ? 0 : 1);
    pid_t pid = Start({"/s"});
    ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }))
        << Log();
    // The room is on the screen.
    const Window root = DefaultRootWindow(g_display);
    EXPECT_TRUE(Within(kLoadLimit, [&] { return RoomPixel(Pixel(root, 400, 300), 0x000000); }))
        << std::hex << Pixel(root, 400, 300);
    if (end == End::kSigterm) {
      EndWithSigterm(pid);
      continue;
    }
    int code = -1;
    if (end == End::kKey) {
      // With the stored default a mouse move is no reason to end.
      MoveTheMouse();
      EXPECT_EQ(WaitExit(pid, 1500), -1) << "a mouse move ended it\n" << Log();
    }
    // Pressed or moved until it ends.
    const KeyCode w = XKeysymToKeycode(g_display, XK_w);
    Within(kLoadLimit, [&] {
      if (end == End::kKey) {
        XTestFakeKeyEvent(g_display, w, True, CurrentTime);
        XTestFakeKeyEvent(g_display, w, False, CurrentTime);
        XFlush(g_display);
      } else {
        MoveTheMouse();
      }
      code = WaitExit(pid, 200);
      return code != -1;
    });
    ASSERT_NE(code, -1) << "it did not end\n" << Log();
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
    ASSERT_TRUE(Within(kLoadLimit, [&] { return xvfbtest::FindWindowNamed("Screen-saver host"); }));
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
    ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }))
        << Log();
    // The room fills the host's window, corners included.
    EXPECT_TRUE(Within(kLoadLimit, [&] {
      return RoomPixel(Pixel(host, 200, 150), magenta) && !(Pixel(host, 3, 3) == magenta) &&
             !(Pixel(host, 396, 296) == magenta);
    })) << std::hex << Pixel(host, 200, 150) << " " << Pixel(host, 3, 3);

    // Another window takes the keyboard focus, as a host's own window does:
    // the renderer keeps drawing.
    Window other = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 500, 400, 200, 150, 0, 0, 0x336699);
    XStoreName(g_display, other, "Another window");
    XMapWindow(g_display, other);
    XSync(g_display, False);
    ASSERT_TRUE(Within(kLoadLimit, [&] { return xvfbtest::FindWindowNamed("Another window"); }));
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

// With shaders on (as the settings program stores it), the chimney's
// bump-mapped bricks are lit by the fire's light passes about as brightly as
// the fixed-function lights light them with shaders off; passes that draw
// nothing (or draw black) leave them dark. Read in a host's 480 x 270 window.
TEST_F(RendererOnADesktop, WithShadersOnTheBumpMappedBricksAreLitLikeWithout) {
  const unsigned long magenta = 0xFF00FF;
  auto bricks = [&](bool shaders) {
    SetSetting("EnableShaders", shaders ? 1 : 0);
    fs::remove_all(m_folder / "state");
    Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 40, 30, 480, 270, 0, 0, magenta);
    XStoreName(g_display, host, "Screen-saver host");
    XMapWindow(g_display, host);
    XSync(g_display, False);
    EXPECT_TRUE(Within(kLoadLimit, [&] { return xvfbtest::FindWindowNamed("Screen-saver host"); }));
    char id[32];
    std::snprintf(id, sizeof(id), "0x%lx", host);
    const pid_t pid = Start({"-window-id", id});
    double mean = -1.0;
    if (Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }) &&
        // The loading screen is black but for its middle: the room is there
        // once the wall at the left shows.
        Within(kLoadLimit, [&] { return RoomPixel(Pixel(host, 30, 100), magenta); })) {
      // The bricks left of the fireplace's opening, once the loading screen
      // has faded out: three readings half a second apart agree.
      auto bricksMean = [&] {
        double sum = 0.0;
        int n = 0;
        for (int y = 145; y < 205; y += 4)
          for (int x = 155; x < 180; x += 3) {
            const unsigned long p = Pixel(host, x, y);
            sum += static_cast<double>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
            ++n;
          }
        return sum / (3.0 * n);
      };
      std::vector<double> readings = {bricksMean()};
      const auto end = std::chrono::steady_clock::now() + kLoadLimit;
      auto settled = [&] {
        if (readings.size() < 3) return false;
        const auto [low, high] = std::minmax_element(readings.end() - 3, readings.end());
        return *high - *low <= 0.05 * *high;
      };
      while (!settled() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        readings.push_back(bricksMean());
      }
      mean = readings.back();
      // Bump-mapped meshes get their tangent buffers only where the shaders
      // draw them: the stored setting took effect.
      EXPECT_EQ(LogHas("\"Chimney01_mesh00\""), shaders) << Log();
    }
    EndWithSigterm(pid);
    XDestroyWindow(g_display, host);
    XSync(g_display, False);
    return mean;
  };
  const double without = bricks(false);
  const double with = bricks(true);
  ASSERT_GT(without, 10.0) << "the room did not show with shaders off\n" << Log();
  EXPECT_GT(with, 0.7 * without) << with << " with shaders, " << without << " without\n" << Log();
  EXPECT_LT(with, 2.0 * without) << with << " with shaders, " << without << " without\n" << Log();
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
  ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(first, 0) != -1; }))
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
  const int code = WaitExit(second, kLoadLimit);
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
  ASSERT_TRUE(Within(kLoadLimit, [&] { return xvfbtest::FindWindowNamed("Preview host"); }));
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
  EXPECT_TRUE(Within(kLoadLimit, drawn));
  Window other = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 500, 400, 200, 150, 0, 0, 0x336699);
  XStoreName(g_display, other, "Another window");
  XMapWindow(g_display, other);
  XSync(g_display, False);
  ASSERT_TRUE(Within(kLoadLimit, [&] { return xvfbtest::FindWindowNamed("Another window"); }));
  XSetInputFocus(g_display, other, RevertToParent, CurrentTime);
  XSync(g_display, False);
  EXPECT_EQ(WaitExit(pid, 1000), -1) << "the focus loss ended the preview";
  EXPECT_TRUE(drawn());
  XDestroyWindow(g_display, host);
  XSync(g_display, False);
  EXPECT_EQ(WaitExit(pid, kLoadLimit), 0);
  XDestroyWindow(g_display, other);
  XSync(g_display, False);
}

// SIGTERM in each loading step (the scene; the sound device and the sounds;
// the last sound, then a long music play list) ends the renderer through its
// own close: the loading step sees the request (its line in the log) and
// the rest of the loading is left out.
TEST_F(RendererOnADesktop, SigtermWhileLoadingEndsItThroughItsOwnClose) {
  // A second of silence, as a music track, 200,000 times in the play list:
  // no track is opened while loading, so only a list of a library's size
  // takes a while (about as long as 200 tracks took when each was opened).
  const fs::path track = m_folder / "track.wav";
  {
    // 16-bit mono PCM at 22050 Hz.
    const uint32_t rate = 22050, bytes = rate * 2;
    const uint32_t header[] = {0x46464952 /* RIFF */, 36 + bytes, 0x45564157 /* WAVE */, 0x20746d66 /* fmt */, 16,
                               0x00010001 /* PCM, mono */, rate, rate * 2, 0x00100002 /* align 2, 16 bits */,
                               0x61746164 /* data */, bytes};
    std::ofstream out(track, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out << std::string(bytes, '\0');
  }
  std::string list;
  for (int i = 0; i < 200000; ++i) list += track.string() + "\n";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline\\Brasmore Quellin 3D Screensaver", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"DisableMusic", "2: 0"}, {"PlayList", list}})
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);

  for (const char* step : {"Loading scene...\n", "Sound initialization...\n", "Loading sound crackles-9_01.ogg\n"}) {
    SCOPED_TRACE(step);
    fs::remove_all(m_folder / "state");
    pid_t pid = Start({"/s"});
    ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(step) || WaitExit(pid, 0) != -1; })) << Log();
    ASSERT_FALSE(LogHas(kFramesRun));
    EndWithSigterm(pid);
    EXPECT_FALSE(LogHas(kFramesRun)) << "it did not end while loading\n" << Log();
    EXPECT_TRUE(LogHas("Termination requested while loading")) << Log();
  }
}

// SIGTERM while the device list waits for the GL driver, whose loading here
// never ends (a vendor library that stalls, as a driver's loading on a busy
// machine takes seconds): the renderer stops waiting and ends through its
// own close, and the exit functions that the driver registered while it
// loads do not run while it is still inside (its own clean-up would free
// what its loading thread uses: a heap corrupted at exit).
TEST_F(RendererOnADesktop, SigtermWhileTheGlDriverLoadsEndsItThroughItsOwnClose) {
  const fs::path vendor = m_folder / "stalled_vendor.json", mark = m_folder / "driver-loading";
  const fs::path cleanUp = m_folder / "driver-clean-up";
  std::ofstream(vendor) << "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \""
                        << BQ_STALLED_GL_VENDOR << "\"}}\n";
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", vendor.c_str(), 1);
  setenv("BQ_STALLED_VENDOR_MARK", mark.c_str(), 1);
  setenv("BQ_STALLED_VENDOR_EXIT_MARK", cleanUp.c_str(), 1);
  const pid_t pid = Start({"/s"});
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  unsetenv("BQ_STALLED_VENDOR_MARK");
  unsetenv("BQ_STALLED_VENDOR_EXIT_MARK");
  ASSERT_TRUE(Within(kLoadLimit, [&] { return fs::exists(mark) || WaitExit(pid, 0) != -1; })) << Log();
  ASSERT_TRUE(fs::exists(mark)) << "the stalled vendor was not loaded\n" << Log();
  EndWithSigterm(pid);
  // The program's own line: the request was seen by the start-up, not only
  // by the layer's grace-time watch.
  EXPECT_TRUE(LogHas("Termination requested\n")) << "the start-up did not look at the request\n" << Log();
  EXPECT_FALSE(fs::exists(cleanUp)) << "the driver's exit functions ran while it was loading\n" << Log();
}

// SIGHUP (the terminal it was started from closes) ends it as SIGTERM does,
// through its own close, while it loads and while it draws.
TEST_F(RendererOnADesktop, SighupEndsItThroughItsOwnClose) {
  for (const char* phase : {"Loading scene...\n", kFramesRun}) {
    SCOPED_TRACE(phase);
    fs::remove_all(m_folder / "state");
    const pid_t pid = Start({"/s"});
    ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(phase) || WaitExit(pid, 0) != -1; })) << Log();
    kill(pid, SIGHUP);
    const int code = WaitExit(pid, kLoadLimit);
    if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    ExpectCleanEnd(code);
    EXPECT_TRUE(LogHas("Termination requested\n") || LogHas("Termination requested while loading"))
        << "the program did not see the request\n" << Log();
  }
}

// The layer's last resort, the grace-time exit (here the X server does not
// answer the renderer's close while this program holds it grabbed), removes
// the renderer's window records and message socket, as its own close does:
// no other program finds a window of it afterwards.
TEST_F(RendererOnADesktop, TheGraceTimeExitRemovesTheWindowRecords) {
  const pid_t pid = Start({"/s"});
  ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; })) << Log();
  const fs::path windows = m_folder / "runtime" / "torvelline" / "windows";
  const fs::path list = windows / (std::to_string(pid) + ".windows"), socket = windows / (std::to_string(pid) + ".sock");
  ASSERT_TRUE(fs::exists(list) && fs::exists(socket)) << "the renderer published no windows";
  XGrabServer(g_display);
  XSync(g_display, False);
  kill(pid, SIGTERM);
  const int code = WaitExit(pid, kLoadLimit);
  XUngrabServer(g_display);
  XSync(g_display, False);
  if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  ExpectCleanEnd(code);
  ASSERT_TRUE(LogHas(kGraceExit)) << "it ended by its own close all the same\n" << Log();
  EXPECT_FALSE(fs::exists(list));
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
