// Windows of other programs as parents: a GDK foreign window behind a
// handle of the layer, and X child windows that show the pixels the layer's
// child windows painted.

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/log.h"
#include "platform/window_host.h"
#include "ui/foreign_window.h"
#include "ui_internal.h"

// Xlib's macros come last, after the layer's headers.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace platform::ui {
namespace {

constexpr const char* kForeignClass = "BQForeignWindow";

struct Foreign {
  uint32_t xid = 0;
  GdkWindow* window = nullptr;             // the other program's window
  std::map<HWND, GdkWindow*> children;     // our windows inside it
};

std::map<HWND, Foreign>& Hosts() {
  static auto* m = new std::map<HWND, Foreign>();
  return *m;
}

HWND HostOf(HWND hwnd) {
  for (HWND h = hwnd; h; h = GetParent(h)) {
    if (Hosts().count(h)) return h;
  }
  return nullptr;
}

GdkFilterReturn OnHostEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* e = static_cast<XEvent*>(xevent);
  HWND host = static_cast<HWND>(data);
  if (e->type == DestroyNotify && e->xdestroywindow.window == e->xdestroywindow.event) {
    PostMessageA(host, WM_CLOSE, 0, 0);
  } else if (e->type == ConfigureNotify) {
    SetWindowPos(host, nullptr, 0, 0, e->xconfigure.width, e->xconfigure.height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return GDK_FILTER_CONTINUE;
}

GdkFilterReturn OnChildEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* e = static_cast<XEvent*>(xevent);
  HWND child = static_cast<HWND>(data);
  if (e->type == Expose && e->xexpose.count == 0 && IsWindow(child)) InvalidateRect(child, nullptr, TRUE);
  return GDK_FILTER_CONTINUE;
}

void DestroyQuietly(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(display);
  gdk_window_destroy(window);
  gdk_x11_display_error_trap_pop_ignored(display);
}

LRESULT CALLBACK ForeignProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCDESTROY) {
    auto it = Hosts().find(hwnd);
    if (it != Hosts().end()) {
      for (auto& [child, window] : it->second.children) {
        gdk_window_remove_filter(window, OnChildEvent, child);
        DestroyQuietly(window);
      }
      gdk_window_remove_filter(it->second.window, OnHostEvent, hwnd);
      g_object_unref(it->second.window);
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
  RECT hostRect{}, rect{};
  GetWindowRect(host, &hostRect);
  GetWindowRect(hwnd, &rect);
  GdkWindow*& window = f.children[hwnd];
  if (!window) {
    GdkWindowAttr attr{};
    attr.x = rect.left - hostRect.left;
    attr.y = rect.top - hostRect.top;
    attr.width = std::max<int>(1, rect.right - rect.left);
    attr.height = std::max<int>(1, rect.bottom - rect.top);
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.window_type = GDK_WINDOW_CHILD;
    attr.event_mask = GDK_EXPOSURE_MASK | GDK_STRUCTURE_MASK;
    window = gdk_window_new(f.window, &attr, GDK_WA_X | GDK_WA_Y);
    if (!window) {
      f.children.erase(hwnd);
      platform::Log("ui: no window could be made inside window 0x%x", f.xid);
      return;
    }
    gdk_window_add_filter(window, OnChildEvent, hwnd);
    gdk_window_show(window);
  }
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(const_cast<void*>(bits)), CAIRO_FORMAT_RGB24, width, height, static_cast<int>(stride));
  cairo_region_t* region = cairo_region_create_rectangle(nullptr);
  cairo_rectangle_int_t all{0, 0, width, height};
  cairo_region_union_rectangle(region, &all);
  GdkDrawingContext* context = gdk_window_begin_draw_frame(window, region);
  cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  gdk_window_end_draw_frame(window, context);
  cairo_region_destroy(region);
  cairo_surface_destroy(image);
  gdk_display_flush(gdk_window_get_display(window));
}

}  // namespace

HWND AttachForeignWindow(uint32_t xid) {
  if (!xid || !ToolkitAvailable()) {
    platform::Log("ui: window 0x%x cannot be used without a display", xid);
    return nullptr;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    platform::Log("ui: window 0x%x is an X window, and the display is not X", xid);
    return nullptr;
  }
  gdk_x11_display_error_trap_push(display);
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!window) {
    platform::Log("ui: there is no window 0x%x", xid);
    return nullptr;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ForeignProc;
    wc.lpszClassName = kForeignClass;
    RegisterClassA(&wc);
    platform::MarkClassToolkitHosted(kForeignClass);
    platform::SetPaintPresenter(PresentPaint);
  });
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  HWND hwnd = CreateWindowExA(0, kForeignClass, "", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                              nullptr, nullptr);
  if (!hwnd) {
    g_object_unref(window);
    return nullptr;
  }
  Foreign& f = Hosts()[hwnd];
  f.xid = xid;
  f.window = window;
  gdk_window_set_events(window, static_cast<GdkEventMask>(gdk_window_get_events(window) | GDK_STRUCTURE_MASK));
  gdk_window_add_filter(window, OnHostEvent, hwnd);
  return hwnd;
}

uint32_t ForeignWindowId(HWND hwnd) {
  auto it = Hosts().find(hwnd);
  return it == Hosts().end() ? 0 : it->second.xid;
}

}  // namespace platform::ui
