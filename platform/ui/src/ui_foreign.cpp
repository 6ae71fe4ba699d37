// Windows of other programs as parents: a handle of the layer that stands
// for the other program's X window, and X child windows of ours inside it
// that show the pixels the layer's child windows painted; or a top-level
// window's own SDL window moved inside the other program's window. The X
// calls go through GDK's connection, whose event pump (the toolkit pump of
// the message loop) hands us every event through a filter.

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/log.h"
#include "platform/window_host.h"
#include "ui/foreign_window.h"
#include "ui_internal.h"

// Xlib's macros come last, after the layer's headers.
#include <SDL.h>
#include <SDL_syswm.h>
#include <cairo/cairo-xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace platform::ui {
namespace {

constexpr const char* kForeignClass = "BQForeignWindow";

struct Foreign {
  Window xid = 0;
  Visual* visual = nullptr;
  std::map<HWND, Window> children;  // our windows inside it
};

std::map<HWND, Foreign>& Hosts() {
  static auto* m = new std::map<HWND, Foreign>();
  return *m;
}

// Top-level windows of ours inside other programs' windows, by those windows.
std::map<Window, HWND>& Embedded() {
  static auto* m = new std::map<Window, HWND>();
  return *m;
}

Display* XDisplayOfToolkit() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

HWND HostOf(HWND hwnd) {
  for (HWND h = hwnd; h; h = GetParent(h)) {
    if (Hosts().count(h)) return h;
  }
  return nullptr;
}

// Every X event of the connection passes here first.
GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type == DestroyNotify || e->type == ConfigureNotify) {
    auto embedded = Embedded().find(e->xany.window);
    if (embedded != Embedded().end()) {
      if (e->type == DestroyNotify && e->xdestroywindow.window == embedded->first) {
        // Our X window went with it.
        platform::ForgetSdlWindow(embedded->second);
        PostMessageA(embedded->second, WM_CLOSE, 0, 0);
        Embedded().erase(embedded);
      } else if (e->type == ConfigureNotify && IsWindow(embedded->second)) {
        SetWindowPos(embedded->second, nullptr, 0, 0, e->xconfigure.width, e->xconfigure.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return GDK_FILTER_CONTINUE;
    }
  }
  for (auto& [host, f] : Hosts()) {
    if (e->type == DestroyNotify && e->xdestroywindow.window == f.xid) {
      PostMessageA(host, WM_CLOSE, 0, 0);
      return GDK_FILTER_CONTINUE;
    }
    if (e->type == ConfigureNotify && e->xconfigure.window == f.xid) {
      SetWindowPos(host, nullptr, 0, 0, e->xconfigure.width, e->xconfigure.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return GDK_FILTER_CONTINUE;
    }
    for (auto& [child, window] : f.children) {
      if (e->type == Expose && e->xexpose.window == window) {
        if (e->xexpose.count == 0 && IsWindow(child)) InvalidateRect(child, nullptr, TRUE);
        return GDK_FILTER_REMOVE;
      }
      if (e->type == DestroyNotify && e->xdestroywindow.window == window) {
        window = 0;  // gone with its parent
        return GDK_FILTER_REMOVE;
      }
    }
  }
  return GDK_FILTER_CONTINUE;
}

LRESULT CALLBACK ForeignProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCDESTROY) {
    auto it = Hosts().find(hwnd);
    if (it != Hosts().end()) {
      GdkDisplay* display = gdk_display_get_default();
      gdk_x11_display_error_trap_push(display);
      for (auto& [child, window] : it->second.children) {
        if (window) XDestroyWindow(XDisplayOfToolkit(), window);
      }
      XSync(XDisplayOfToolkit(), False);
      gdk_x11_display_error_trap_pop_ignored(display);
      Hosts().erase(it);
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Shows a window's painted pixels in its X child window (made on first use).
void PresentPaint(HWND hwnd, const void* bits, int width, int height, size_t stride) {
  HWND host = HostOf(hwnd);
  if (!host || host == hwnd) return;
  Foreign& f = Hosts()[host];
  Display* x = XDisplayOfToolkit();
  GdkDisplay* display = gdk_display_get_default();
  auto found = f.children.find(hwnd);
  if (found != f.children.end() && found->second == 0) return;  // its X window is gone
  if (found == f.children.end()) {
    RECT hostRect{}, rect{};
    GetWindowRect(host, &hostRect);
    GetWindowRect(hwnd, &rect);
    gdk_x11_display_error_trap_push(display);
    Window window = XCreateSimpleWindow(x, f.xid, rect.left - hostRect.left, rect.top - hostRect.top,
                                        static_cast<unsigned>(std::max<LONG>(1, rect.right - rect.left)),
                                        static_cast<unsigned>(std::max<LONG>(1, rect.bottom - rect.top)), 0, 0, 0);
    if (window) {
      XSelectInput(x, window, ExposureMask | StructureNotifyMask);
      XMapWindow(x, window);
    }
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) || !window) {
      platform::Log("ui: no window could be made inside window 0x%lx", f.xid);
      f.children[hwnd] = 0;
      return;
    }
    found = f.children.emplace(hwnd, window).first;
  }
  gdk_x11_display_error_trap_push(display);
  cairo_surface_t* target = cairo_xlib_surface_create(x, found->second, f.visual, width, height);
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(const_cast<void*>(bits)), CAIRO_FORMAT_RGB24, width, height, static_cast<int>(stride));
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(image);
  cairo_surface_destroy(target);
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void SetUpForeignWindows() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ForeignProc;
    wc.lpszClassName = kForeignClass;
    RegisterClassA(&wc);
    platform::MarkClassToolkitHosted(kForeignClass);
    platform::SetPaintPresenter(PresentPaint);
    gdk_window_add_filter(nullptr, OnXEvent, nullptr);
  });
}

// The X display of the toolkit and the attributes of the other program's
// window xid, whose structure changes are watched from then on; null (logged)
// without an X display or without such a window.
Display* WatchForeignWindow(uint32_t xid, XWindowAttributes& attributes) {
  if (!xid || !ToolkitAvailable()) {
    platform::Log("ui: window 0x%x cannot be used without a display", xid);
    return nullptr;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    platform::Log("ui: window 0x%x is an X window, and the display is not X", xid);
    return nullptr;
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  Status known = XGetWindowAttributes(x, xid, &attributes);
  if (known) XSelectInput(x, xid, StructureNotifyMask);
  XSync(x, False);
  if (gdk_x11_display_error_trap_pop(display) || !known) {
    platform::Log("ui: there is no window 0x%x", xid);
    return nullptr;
  }
  return x;
}

}  // namespace

HWND AttachForeignWindow(uint32_t xid) {
  XWindowAttributes attributes{};
  Display* x = WatchForeignWindow(xid, attributes);
  if (!x) return nullptr;
  SetUpForeignWindows();
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(x, xid, attributes.root, 0, 0, &left, &top, &child);
  HWND hwnd = CreateWindowExA(0, kForeignClass, "", WS_POPUP | WS_VISIBLE, left, top, attributes.width,
                              attributes.height, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) return nullptr;
  Foreign& f = Hosts()[hwnd];
  f.xid = xid;
  f.visual = attributes.visual;
  return hwnd;
}

uint32_t ForeignWindowId(HWND hwnd) {
  auto it = Hosts().find(hwnd);
  return it == Hosts().end() ? 0 : static_cast<uint32_t>(it->second.xid);
}

bool EmbedInForeignWindow(HWND hwnd, uint32_t xid) {
  SDL_Window* sdl = platform::GetSdlWindow(hwnd);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) {
    platform::Log("ui: window %p has no X window to put inside window 0x%x", static_cast<void*>(hwnd), xid);
    return false;
  }
  XWindowAttributes attributes{};
  Display* x = WatchForeignWindow(xid, attributes);
  if (!x) return false;
  SetUpForeignWindows();
  const Window own = info.info.x11.window;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  // Unmapped first, so that no window manager takes part in the move.
  XUnmapWindow(x, own);
  XReparentWindow(x, own, xid, 0, 0);
  XSync(x, False);
  if (gdk_x11_display_error_trap_pop(display)) {
    platform::Log("ui: window %p cannot be put inside window 0x%x", static_cast<void*>(hwnd), xid);
    return false;
  }
  Embedded()[xid] = hwnd;
  SetWindowPos(hwnd, nullptr, 0, 0, attributes.width, attributes.height, SWP_NOZORDER | SWP_NOACTIVATE);
  gdk_x11_display_error_trap_push(display);
  XMoveResizeWindow(x, own, 0, 0, static_cast<unsigned>(std::max(1, attributes.width)),
                    static_cast<unsigned>(std::max(1, attributes.height)));
  if (IsWindowVisible(hwnd)) XMapWindow(x, own);
  XSync(x, False);
  gdk_x11_display_error_trap_pop_ignored(display);
  return true;
}

}  // namespace platform::ui
