// The X server of these tests: Xvfb on a free display number, started once
// per test process (each test runs in its own process under CTest), and, for
// the programs that ask for it, a window manager (openbox) on it.
//
// First the process gets a runtime folder of its own (XDG_RUNTIME_DIR, mode
// 0700, for the test and every program it starts, removed at the end): the
// window records, message sockets and named objects of the programs a test
// starts are shared with no other test program and no program of the user.
//
// Before the server, the process gets a session bus of its own (a
// dbus-daemon in DBUS_SESSION_BUS_ADDRESS, for the test and every program it
// starts), which ends only after the process: nothing starts a bus of the
// desktop's kind for the tests, and nothing outside the test ends it.
//
// A missing Xvfb, openbox or dbus-daemon program skips the tests (g_skip says
// which); a program that is installed but does not start fails them.
// Include after the layer's headers: Xlib's macros would break them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "waiting.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace xvfbtest {

// The tests' waits (waiting.h).
using bqtest::kLoadLimit;
using bqtest::PumpUntil;
using bqtest::Within;

// A connection of the test itself; null when the server did not start
// (then g_skip says why).
extern Display* g_display;
extern std::string g_skip;

// Xvfb's screen arguments ("-screen", "0", "800x600x24" by default). A test
// program may change them in a static initialiser, before the server starts.
std::vector<std::string>& ServerScreenArguments();

// The program's full path when it is an executable file in a folder of PATH;
// empty otherwise.
std::string FindProgram(const std::string& name);

// A mapped top-level window whose name is title; 0 when there is none.
// Without a window manager the top-level windows are children of the root.
Window FindTopLevel(const std::string& title);

// A viewable window whose name is title, at any depth of the tree (under a
// window manager the programs' windows sit inside its frames); 0 when there
// is none.
Window FindWindowNamed(const std::string& title);

// The window's parent on the server (0 when the window is gone).
Window ParentOf(Window window);

// One pixel of a window as 0xRRGGBB (0 when it cannot be read).
unsigned long Pixel(Window window, int x, int y);

// Waits for a child process: its exit code, 128 + the signal that ended it,
// or -1 when it is still running after the limit (milliseconds; with 0 it
// looks once).
int WaitExit(int pid, int limitMs);
inline int WaitExit(int pid, std::chrono::milliseconds limit) { return WaitExit(pid, static_cast<int>(limit.count())); }

// A file's whole text ("" when it cannot be read): the logs and reports of
// the programs the tests start.
std::string ReadFile(const std::string& path);

// Asks for a window manager (openbox) on the server of this test program:
// call it in a static initialiser of the program, as in
//   const bool kManaged = xvfbtest::UseWindowManager();
// The manager starts right after the server, before any test (and so before
// any toolkit of the test process connects: a toolkit that connected to an
// unmanaged screen keeps waiting for events that a manager started later
// handles differently), and runs until the program ends.
bool UseWindowManager();

// The fixture of a group of tests that need the window manager: each test's
// SetUp skips when Xvfb or openbox is not installed, and fails when either is
// installed but did not start, when the program did not ask for the manager,
// or when the manager has ended.
class WithWindowManager : public ::testing::Test {
 protected:
  void SetUp() override;

  // The window manager's process id (-1 when it is not running).
  static int WindowManagerPid();
  // The window manager's own output, for failure messages.
  static std::string WindowManagerLog();
};

}  // namespace xvfbtest
