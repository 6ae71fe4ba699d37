// The X side of windows behind the desktop icons: a window of the EWMH
// desktop type, kept below every other window, on every workspace, and
// left out of task bars and pagers; and the withdrawal of a window before
// it leaves full screen. Kept apart from the layer's headers (Xlib's macros
// clash with them).

#include <SDL.h>
#include <SDL_syswm.h>

#include "user_desktop_x11.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace platform::user {

bool MarkSdlWindowAsDesktop(SDL_Window* sdl) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  ::Window window = info.info.x11.window;
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };

  Atom type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  XChangeProperty(display, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  Atom states[4] = {atom("_NET_WM_STATE_BELOW"), atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                    atom("_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(display, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states), 4);
  // Every workspace.
  unsigned long allDesktops = 0xFFFFFFFFul;
  XChangeProperty(display, window, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&allDesktops), 1);
  // Never takes the keyboard focus.
  XWMHints* hints = XAllocWMHints();
  if (hints) {
    hints->flags = InputHint;
    hints->input = False;
    XSetWMHints(display, window, hints);
    XFree(hints);
  }
  XFlush(display);
  return true;
#else
  (void)sdl;
  return false;
#endif
}

bool WithdrawSdlWindow(SDL_Window* sdl) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  XWithdrawWindow(display, info.info.x11.window, DefaultScreen(display));
  XSync(display, False);
  return true;
#else
  (void)sdl;
  return false;
#endif
}

void LowerSdlWindow(SDL_Window* sdl) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XLowerWindow(info.info.x11.display, info.info.x11.window);
  XFlush(info.info.x11.display);
#else
  (void)sdl;
#endif
}

}  // namespace platform::user
