// The X server of these tests: Xvfb on a free display number, started once
// per test process (each test runs in its own process under CTest).
// Include after the layer's headers: Xlib's macros would break them.
#pragma once

#include <string>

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

// A connection of the test itself; null when the server did not start
// (then g_skip says why).
extern Display* g_display;
extern std::string g_skip;

// A mapped top-level window whose name is title; 0 when there is none.
Window FindTopLevel(const std::string& title);

// The window's parent on the server (0 when the window is gone).
Window ParentOf(Window window);

// One pixel of a window as 0xRRGGBB (0 when it cannot be read).
unsigned long Pixel(Window window, int x, int y);

// Waits for a child process: its exit code, 128 + the signal that ended it,
// or -1 when it is still running after the limit (milliseconds).
int WaitExit(int pid, int limitMs);

}  // namespace xvfbtest
