// Window classes and windows: the table of handles, creation and
// destruction, geometry, styles and window longs, hierarchy, enumeration,
// text, properties.
//
// Sections: table, classes, creation, destruction, show and geometry,
// longs and text, hierarchy and enumeration, painting state.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/window_host.h"
#include "user_desktop_x11.h"
#include "user_internal.h"
#include "win32/errors.h"
#include "win32/thread.h"

namespace platform::user {
namespace {

// ---------------------------------------------------------------------------
// Table
// ---------------------------------------------------------------------------

struct Table {
  // Owns every window by handle value: local windows, published windows of other processes and the
  // desktop window. A window leaves the program's view when its entry is erased here, though a
  // WindowPtr already taken by a caller keeps the object alive until it is dropped.
  std::map<uintptr_t, WindowPtr> windows;
  // Holds only local windows that have no parent and are not message-only; neither the desktop
  // window nor windows of other processes are put here.
  std::vector<HWND> topLevel;  // z-order, top first
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Handed out by NewHandle in steps of two, so every handle is even and none is given twice, even
  // after its window is destroyed.
  uintptr_t nextHandle = 0x00010020;
  // Each RegisterClassExA takes the next value, and atoms are not reused after UnregisterClassA.
  ATOM nextAtom = 0xC100;
  // Lets RemoteHandle give the same handle again for the same (process id, remote id) pair while
  // the window stays in the table.
  std::map<std::pair<int, uint32_t>, HWND> remotes;
  // Stays null until GetDesktopWindow first runs; CreateWindowExA and SetParent treat a parent
  // equal to it as no parent.
  HWND desktop = nullptr;
  // Kept even before the desktop window exists, so that GetDesktopWindow can size it when it is
  // made; ShowWindow also uses it to maximize a top-level window that has no SDL window.
  RECT desktopRect{0, 0, 1024, 768};
};

// The table is made on the heap and never deleted, so it stays usable while static objects are
// being destroyed. Callers must hold TableMutex while they touch it.
Table& T() {
  static Table* table = new Table();
  return *table;
}

// Takes no lock of its own, so the caller must hold TableMutex. For example, the first call
// returns 0x00010020 and the second returns 0x00010022.
HWND NewHandle() {
  Table& t = T();
  HWND h = reinterpret_cast<HWND>(t.nextHandle);
  t.nextHandle += 2;
  return h;
}

// A null name matches nothing, so FindClass never passes a null pointer to strcasecmp.
bool EqualNoCase(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }

// An integer-resource name is matched against the atom through its low word, and a string is
// matched by class name without regard to case. The first match in registration order wins. The
// caller holds TableMutex.
std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
  Table& t = T();
  for (const auto& c : t.classes) {
    if (IS_INTRESOURCE(name) ? c->atom == LOWORD(reinterpret_cast<uintptr_t>(name)) : EqualNoCase(c->name, name))
      return c;
  }
  return nullptr;
}

// Removes every occurrence of the handle and leaves the list as it was if the handle is absent.
void RemoveFrom(std::vector<HWND>& list, HWND h) { list.erase(std::remove(list.begin(), list.end(), h), list.end()); }

// Z-order lists: the siblings of a window.
std::vector<HWND>* SiblingList(const WindowPtr& w) {
  // The returned pointer points into the table, so it is only valid while the caller holds
  // TableMutex. It is null for a message-only window, or for a child whose parent is no longer in
  // the table.
  if (w->parent) {
    WindowPtr p = Find(w->parent);
    return p ? &p->children : nullptr;
  }
  return w->messageOnly ? nullptr : &T().topLevel;
}

}  // namespace

// The mutex is recursive because Find locks it itself, and most functions here call Find while
// they already hold it.
std::recursive_mutex& TableMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

// Windows of other processes are hidden unless allowRemote is set. As a result, most calls fail on
// their handles, while calls that pass true, such as GetClassNameA, GetWindowTextA and IsWindow,
// accept them.
WindowPtr Find(HWND hwnd, bool allowRemote) {
  if (!hwnd) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto it = T().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == T().windows.end()) return nullptr;
  if (it->second->kind == WindowKind::Remote && !allowRemote) return nullptr;
  return it->second;
}

// Returns a copy, so a caller can walk it without the lock while windows are created or destroyed.
// The caller must then check each handle again.
std::vector<HWND> TopLevelWindows() {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  return T().topLevel;
}

// Only local windows are counted, and children are counted along with top-level windows.
std::vector<HWND> WindowsOfThread(DWORD threadId) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  std::vector<HWND> result;
  for (const auto& [key, w] : T().windows) {
    if (w->kind == WindowKind::Local && w->threadId == threadId) result.push_back(w->hwnd);
  }
  return result;
}

// Each rect is kept relative to its parent's client area, and windows have no frame, so summing
// left and top up the parent chain gives screen coordinates. For example, a child at (10,5) inside
// a top-level window at (100,50) has its origin at (110,55).
POINT ClientOriginOnScreen(const WindowPtr& w) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  POINT pt{w->rect.left, w->rect.top};
  WindowPtr p = w->parent ? Find(w->parent) : nullptr;
  while (p) {
    pt.x += p->rect.left;
    pt.y += p->rect.top;
    p = p->parent ? Find(p->parent) : nullptr;
  }
  return pt;
}

// Reads the procedure under the lock but calls it after the lock is released, so a window
// procedure run from another thread does not hold the table. Unknown and remote handles get 0, and
// a null procedure falls back to DefWindowProcA.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    WindowPtr w = Find(hwnd);
    if (!w || w->kind != WindowKind::Local) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

// If the pair is already known, its title is refreshed and the same handle is returned. If the
// pair is known but its window has left the table, a new handle is made and the map is
// overwritten.
HWND RemoteHandle(int pid, uint32_t remoteId, const std::string& cls, const std::string& title) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  Table& t = T();
  auto key = std::make_pair(pid, remoteId);
  auto it = t.remotes.find(key);
  if (it != t.remotes.end()) {
    WindowPtr w = Find(it->second, true);
    if (w) {
      w->title = title;
      return it->second;
    }
  }
  auto w = std::make_shared<Window>();
  w->hwnd = NewHandle();
  w->kind = WindowKind::Remote;
  w->remotePid = pid;
  w->remoteId = remoteId;
  w->title = title;
  // The class object is private to this window and never placed in the class list, so FindClass
  // cannot find it and no windowCount changes.
  w->cls = std::make_shared<WindowClass>();
  w->cls->name = cls;
  w->style = WS_VISIBLE;
  t.windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
  t.remotes[key] = w->hwnd;
  return w->hwnd;
}

// Keeps the low 32 bits of the handle. HandleFromLocalId turns it back into a handle by looking it
// up, which works while the handle counter stays below 2^32.
uint32_t LocalId(HWND hwnd) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)); }

// Returns null for any id that does not name a local window in the table, including ids of windows
// of other processes.
HWND HandleFromLocalId(uint32_t id) {
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
  WindowPtr w = Find(h);
  return w ? h : nullptr;
}

// Runs in two phases. Under the lock it erases the thread's local windows and unlinks them from
// every list; after the lock is released it calls WindowGone, destroys their SDL windows and
// publishes the window list. No WM_DESTROY or WM_NCDESTROY is sent to the dropped windows.
void DropWindowsOfThread(DWORD threadId) {
  std::vector<SDL_Window*> sdlWindows;
  std::vector<HWND> dropped;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    Table& t = T();
    for (auto it = t.windows.begin(); it != t.windows.end();) {
      WindowPtr w = it->second;
      if (w->kind == WindowKind::Local && w->threadId == threadId) {
        if (w->sdl) sdlWindows.push_back(w->sdl);
        // The field is cleared before the window leaves the table, so any other holder of this
        // WindowPtr no longer sees an SDL window that is about to be destroyed.
        w->sdl = nullptr;
        // Lowering the count lets UnregisterClassA remove the class once all of its windows are
        // dropped.
        w->cls->windowCount--;
        dropped.push_back(w->hwnd);
        it = t.windows.erase(it);
      } else {
        ++it;
      }
    }
    // Dropped handles are also taken out of every surviving window's child list, so no list keeps
    // a handle that is no longer in the table.
    for (HWND h : dropped) RemoveFrom(t.topLevel, h);
    for (auto& [key, w] : t.windows) {
      for (HWND h : dropped) RemoveFrom(w->children, h);
    }
  }
  // When the thread owned no windows, nothing is logged and nothing is published.
  if (dropped.empty()) return;
  platform::Log("window: a thread ended with %zu window(s) still open; they are removed", dropped.size());
  for (HWND h : dropped) WindowGone(h, true);
  for (SDL_Window* s : sdlWindows) DestroySdlWindow(s);
  PublishWindows();
}

// Called by SetPrimaryScreenRect. It updates the stored rect and, if the desktop window has
// already been made, that window's rect as well.
void SetDesktopRect(const RECT& rc) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  T().desktopRect = rc;
  if (WindowPtr d = Find(T().desktop)) d->rect = rc;
}

}  // namespace platform::user

namespace platform {

// Has no effect on a class name that is not registered yet, so it must be called after the class
// is registered. Windows of such a class get no SDL window, children of them do get one, and
// WindowFromPoint passes over them.
void user::MarkClassDesktopShell(const char* className) {
  std::lock_guard<std::recursive_mutex> lock(user::TableMutex());
  if (auto cls = user::FindClass(className)) cls->desktopShell = true;
}

// CreateWindowExA makes no SDL window for windows of a class marked here. A name that is not
// registered is ignored.
void MarkClassToolkitHosted(const char* className) {
  std::lock_guard<std::recursive_mutex> lock(user::TableMutex());
  if (auto c = user::FindClass(className)) c->toolkitHosted = true;
}

}  // namespace platform

using namespace platform::user;

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  // The class name must be a non-empty string rather than an atom, and both extra sizes must lie
  // between 0 and 40000 bytes.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName ||
      wc->cbWndExtra < 0 || wc->cbClsExtra < 0 || wc->cbWndExtra > 40000 || wc->cbClsExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  Table& t = T();
  // A name that differs only in case counts as a duplicate, whatever instance registers it.
  if (FindClass(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->atom = t.nextAtom++;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  // hIconSm is read only when cbSize covers the whole structure; a smaller cbSize leaves the small
  // icon null.
  c->iconSmall = wc->cbSize >= sizeof(WNDCLASSEXA) ? wc->hIconSm : nullptr;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // Class extra bytes start zeroed, and their count is what GetClassInfoExA reports as cbClsExtra.
  c->classExtra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  t.classes.push_back(c);
  return c->atom;
}

// Converts the call into a RegisterClassExA call. hIconSm stays null from the value-initialised
// structure, and the menu name is copied but RegisterClassExA does not store it.
ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExA(&ex);
}

// The instance is ignored. A class cannot be removed while any window made from it is still in the
// table.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto c = FindClass(name);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windowCount > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  T().classes.erase(std::remove(T().classes.begin(), T().classes.end(), c), T().classes.end());
  return TRUE;
}

// A null output is reported with the same error as an unknown class. The atom is returned as the
// BOOL result, and lpszClassName echoes the caller's pointer, which may be an atom. cbSize is
// neither read nor written.
BOOL GetClassInfoExA(HINSTANCE, LPCSTR name, LPWNDCLASSEXA out) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto c = FindClass(name);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = static_cast<int>(c->classExtra.size());
  out->cbWndExtra = c->wndExtra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hIconSm = c->iconSmall;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszMenuName = nullptr;
  out->lpszClassName = name;
  return c->atom;
}

// Fills a WNDCLASSEXA through GetClassInfoExA and copies every field except the small icon.
BOOL GetClassInfoA(HINSTANCE inst, LPCSTR name, LPWNDCLASSA out) {
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  if (!out || !GetClassInfoExA(inst, name, &ex)) return FALSE;
  out->style = ex.style;
  out->lpfnWndProc = ex.lpfnWndProc;
  out->cbClsExtra = ex.cbClsExtra;
  out->cbWndExtra = ex.cbWndExtra;
  out->hInstance = ex.hInstance;
  out->hIcon = ex.hIcon;
  out->hCursor = ex.hCursor;
  out->hbrBackground = ex.hbrBackground;
  out->lpszMenuName = nullptr;
  out->lpszClassName = name;
  return TRUE;
}

// Also accepts windows of other processes, whose class name comes from RemoteHandle. The name is
// cut to size-1 characters, and the copied length is returned. For example, with size 4 and the
// class "Button", the buffer gets "But" and the call returns 3.
int GetClassNameA(HWND hWnd, LPSTR buffer, int size) {
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!buffer || size <= 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  size_t n = std::min(static_cast<size_t>(size - 1), w->cls->name.size());
  std::memcpy(buffer, w->cls->name.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

// Negative indices name class fields. A non-negative index reads a ULONG_PTR from the class extra
// bytes. For example, with 16 extra bytes and an 8-byte ULONG_PTR, indices 0 to 8 are valid and
// index 9 fails with ERROR_INVALID_INDEX.
ULONG_PTR GetClassLongPtrA(HWND hWnd, int index) {
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  const WindowClass& c = *w->cls;
  switch (index) {
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.iconSmall);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE: return c.style;
    default: break;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= c.classExtra.size()) {
    ULONG_PTR v;
    std::memcpy(&v, c.classExtra.data() + index, sizeof(v));
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// The old value is read through GetClassLongPtrA while the lock is held, which the recursive mutex
// allows. A change to GCLP_WNDPROC affects only windows created later, because CreateWindowExA
// copies the class procedure into each window.
ULONG_PTR SetClassLongPtrA(HWND hWnd, int index, LONG_PTR value) {
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  WindowClass& c = *w->cls;
  ULONG_PTR old = GetClassLongPtrA(hWnd, index);
  switch (index) {
    case GCLP_HICON: c.icon = reinterpret_cast<HICON>(value); break;
    case GCLP_HICONSM: c.iconSmall = reinterpret_cast<HICON>(value); break;
    case GCLP_HCURSOR: c.cursor = reinterpret_cast<HCURSOR>(value); break;
    case GCLP_HBRBACKGROUND: c.background = reinterpret_cast<HBRUSH>(value); break;
    case GCLP_WNDPROC: c.proc = reinterpret_cast<WNDPROC>(value); break;
    case GCL_STYLE: c.style = static_cast<UINT>(value); break;
    default:
      // Uses the same bounds as the read path, so the write never goes past the class extra bytes.
      if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= c.classExtra.size()) {
        std::memcpy(c.classExtra.data() + index, &value, sizeof(value));
      } else {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
  }
  return old;
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

HWND GetDesktopWindow(void) {
  // The desktop window is made on first call. It uses a class of its own that is never registered,
  // is not added to topLevel, and takes its size from desktopRect.
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  Table& t = T();
  if (!t.desktop) {
    auto w = std::make_shared<Window>();
    w->hwnd = NewHandle();
    w->kind = WindowKind::Desktop;
    w->cls = std::make_shared<WindowClass>();
    w->cls->name = "#32769";
    w->style = WS_VISIBLE | WS_CLIPCHILDREN | WS_POPUP;
    w->rect = t.desktopRect;
    t.windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
    t.desktop = w->hwnd;
  }
  return t.desktop;
}

// Destruction runs the whole WM_DESTROY and WM_NCDESTROY sequence for a window whose creation was
// refused by its procedure.
static void DestroyAfterFailedCreate(HWND hwnd) { DestroyWindow(hwnd); }

// Under the lock, the window is checked, built and linked into the table and z-order. After the
// lock is released, the SDL window is made and the creation messages are sent. A procedure may
// destroy the window during any message, so the window is looked up again after each step.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  WindowPtr w = std::make_shared<Window>();
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    auto cls = className ? FindClass(className) : nullptr;
    if (!cls) {
      if (className && !IS_INTRESOURCE(className))
        platform::Log("window: CreateWindowEx: no window class \"%s\"", className);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // A message-only window has no parent, is kept out of topLevel, gets no SDL window and is not
    // published.
    bool messageOnly = parent == HWND_MESSAGE;
    if (messageOnly) parent = nullptr;
    if (parent == T().desktop) parent = nullptr;
    if (parent && !Find(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A child style needs a real parent unless the window is message-only.
    if ((style & WS_CHILD) && !parent && !messageOnly) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    w->hwnd = NewHandle();
    w->cls = cls;
    w->proc = cls->proc;
    // WS_VISIBLE is removed here and applied at the end through ShowWindow, so that a window
    // created visible still gets WM_SHOWWINDOW and activation.
    w->style = style & ~WS_VISIBLE;
    if (!(style & WS_CHILD)) w->style |= WS_CLIPSIBLINGS;
    w->exStyle = exStyle;
    w->title = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
    w->messageOnly = messageOnly;
    // For a child, the menu argument becomes its control id. For a non-child with a parent, the
    // parent's top-level ancestor becomes the owner.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (parent) {
      WindowPtr p = Find(parent);
      // The owner of a top-level window is itself top-level.
      while (p && p->parent) p = Find(p->parent);
      w->owner = p ? p->hwnd : nullptr;
    }
    // CW_USEDEFAULT in x places a top-level window at (64,64). A child gets x=0, and its y is kept
    // as passed.
    if (x == CW_USEDEFAULT) {
      x = (style & WS_CHILD) ? 0 : 64;
      if (!(style & WS_CHILD)) y = 64;
    }
    // A default width gives a top-level window 800x600 and a child 0x0. The height argument is
    // replaced in both cases.
    if (width == CW_USEDEFAULT) {
      width = (style & WS_CHILD) ? 0 : 800;
      height = (style & WS_CHILD) ? 0 : 600;
    }
    // Negative sizes become zero. For example, x=10 with width -5 gives left=10 and right=10.
    width = std::max(width, 0);
    height = std::max(height, 0);
    w->rect = RECT{x, y, x + width, y + height};
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    w->threadId = GetCurrentThreadId();
    // The count is what lets UnregisterClassA refuse a class that still has windows.
    cls->windowCount++;
    T().windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
    if (w->parent) {
      // New children go to the bottom, so siblings keep their creation
      // order (a dialog's controls in template order).
      Find(w->parent)->children.push_back(w->hwnd);
    } else if (!messageOnly) {
      // A new top-level window goes to the front of the z-order.
      T().topLevel.insert(T().topLevel.begin(), w->hwnd);
    }
  }
  CurrentQueue();
  HWND hwnd = w->hwnd;
  // A child of a desktop-shell window is a window of its own on the display:
  // the desktop window behind all others.
  bool desktopChild = false;
  // desktopChild is true only for a direct child of a desktop-shell window whose own class is not
  // a desktop shell.
  if (w->parent && !w->cls->desktopShell) {
    WindowPtr p = Find(w->parent);
    desktopChild = p && p->cls && p->cls->desktopShell;
  }
  const bool virtualShell = w->cls->desktopShell;
  // An SDL window is made only for a top-level window or a desktop-shell child. Desktop-shell
  // classes, message-only windows and toolkit-hosted classes are left out, as is any process
  // without a display.
  if ((!w->parent || desktopChild) && !virtualShell && !w->messageOnly && !w->cls->toolkitHosted &&
      platform::VideoAvailable()) {
    // SDL windows can only be made on the thread that started video. Windows made on other threads
    // stay virtual, and this is logged only once.
    if (platform::IsVideoThread()) {
      CreateSdlWindow(w, desktopChild);
    } else {
      platform::LogOnce("window-sdl-thread",
                        "window: windows made outside the thread that started the display stay virtual");
    }
  }

  // The structure carries the caller's original style, WS_VISIBLE included, even though the stored
  // style lacks it at this point. hwndParent carries the parent or, for a top-level window, its
  // owner.
  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = w->parent ? w->parent : w->owner;
  cs.cx = w->rect.right - w->rect.left;
  cs.cy = w->rect.bottom - w->rect.top;
  cs.x = w->rect.left;
  cs.y = w->rect.top;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // A zero reply to WM_NCCREATE aborts creation: the window is destroyed and null is returned.
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyAfterFailedCreate(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The procedure may have destroyed the window itself while handling the message.
  if (!Find(hwnd)) return nullptr;
  // Only -1 from WM_CREATE aborts creation; any other value lets it go on.
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyAfterFailedCreate(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!Find(hwnd)) return nullptr;
  // Positions are relative to the parent, and the size is the whole window, because windows have
  // no frame.
  CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cs.cx, cs.cy));
  CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(cs.x, cs.y));
  if (!w->messageOnly) PublishWindows();
  // The requested show state is applied from the original style: maximized is checked before
  // minimized, and anything else gets SW_SHOW.
  if (style & WS_VISIBLE) {
    if (style & WS_MAXIMIZE)
      ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    else if (style & WS_MINIMIZE)
      ShowWindow(hwnd, SW_SHOWMINIMIZED);
    else
      ShowWindow(hwnd, SW_SHOW);
  }
  return Find(hwnd) ? hwnd : nullptr;
}

// ---------------------------------------------------------------------------
// Destruction
// ---------------------------------------------------------------------------

static void DestroyTree(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) return;
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    // The child list is copied, because the procedures called below may change it.
    children = w->children;
  }
  for (HWND c : children) {
    WindowPtr cw = Find(c);
    if (!cw) continue;
    {
      std::lock_guard<std::recursive_mutex> lock(TableMutex());
      cw->destroying = true;
    }
    DestroyTree(c);
  }
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  SDL_Window* sdl = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    // The handle is taken out of its sibling list and also out of topLevel.
    if (std::vector<HWND>* siblings = SiblingList(w)) RemoveFrom(*siblings, hwnd);
    RemoveFrom(T().topLevel, hwnd);
    w->cls->windowCount--;
    sdl = w->sdl;
    w->sdl = nullptr;
    T().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
  }
  ForgetWindow(hwnd, w->threadId);
  // The SDL window is destroyed after the table lock is released.
  if (sdl) DestroySdlWindow(sdl);
}

// Only the thread that created a window may destroy it. A second call during destruction returns
// TRUE at once. Owned windows are destroyed first, then the window is hidden without
// WM_SHOWWINDOW, and then the whole tree goes.
BOOL DestroyWindow(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool published;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    published = !w->messageOnly;
  }
  // Owned windows go first, as on the platform.
  std::vector<HWND> owned;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    for (const auto& [key, other] : T().windows) {
      // Only owners that are still live and not already being destroyed are collected, so the
      // recursion ends even if ownership loops.
      if (other->kind == WindowKind::Local && other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
    }
  }
  for (HWND o : owned) DestroyWindow(o);
  // The visible flag is cleared directly, so no WM_SHOWWINDOW is sent to a window that is being
  // destroyed.
  if (IsWindowVisible(hwnd)) {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    w->style &= ~WS_VISIBLE;
  }
  WindowGone(hwnd, true);
  DestroyTree(hwnd);
  if (published) PublishWindows();
  return TRUE;
}

// A handle of another process's window counts as a window only while RemoteAlive holds for it.
BOOL IsWindow(HWND hWnd) {
  WindowPtr w = Find(hWnd, true);
  if (!w) return FALSE;
  return w->kind != WindowKind::Remote || RemoteAlive(w);
}

// ---------------------------------------------------------------------------
// Show and geometry
// ---------------------------------------------------------------------------

BOOL IsWindowVisible(HWND hWnd) {
  // A window counts as visible only if it and every ancestor carry WS_VISIBLE. A parent that is
  // missing from the table makes the result FALSE.
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  WindowPtr w = Find(hWnd, true);
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  WindowPtr w = Find(hWnd);
  return w && !(w->style & WS_DISABLED);
}

// Unknown handles and handles of other processes' windows give FALSE.
BOOL IsIconic(HWND hWnd) {
  WindowPtr w = Find(hWnd);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hWnd) {
  WindowPtr w = Find(hWnd);
  return w && (w->style & WS_MAXIMIZE);
}

// TRUE for any descendant, not only a direct child. A window is not counted as its own child.
BOOL IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  WindowPtr w = Find(hWnd);
  while (w && w->parent) {
    if (w->parent == hWndParent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

// Returns whether the window was visible before the call. Style, SDL window and flags are
// snapshotted under the lock, because the window procedure runs between the steps and may change
// them.
BOOL ShowWindow(HWND hwnd, int cmd) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasVisible, topLevel, noActivate;
  SDL_Window* sdl;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = !w->parent && !w->messageOnly;
    noActivate = (w->exStyle & WS_EX_NOACTIVATE) != 0;
    sdl = w->sdl;
  }
  switch (cmd) {
    case SW_HIDE:
      // Hiding a window that is already hidden sends nothing.
      if (!wasVisible) return FALSE;
      CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
      {
        std::lock_guard<std::recursive_mutex> lock(TableMutex());
        w->style &= ~WS_VISIBLE;
      }
      if (sdl) SdlShow(sdl, SW_HIDE);
      WindowGone(hwnd, false);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: {
      {
        std::lock_guard<std::recursive_mutex> lock(TableMutex());
        // Minimizing also makes the window visible and clears the maximized state.
        w->style = (w->style | WS_MINIMIZE | WS_VISIBLE) & ~WS_MAXIMIZE;
      }
      if (!wasVisible) CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
      if (sdl) SdlShow(sdl, SW_MINIMIZE);
      CallProc(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
      WindowGone(hwnd, false);
      // The call returns here, so minimizing never activates the window.
      return wasVisible;
    }
    default:
      break;
  }
  if (!wasVisible) {
    CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
    // The window procedure may have destroyed the window while handling WM_SHOWWINDOW.
    if (!Find(hwnd)) return FALSE;
  }
  bool maximize = (cmd == SW_SHOWMAXIMIZED);
  // A restore is done only for SW_RESTORE or SW_SHOWNORMAL on a window that is minimized or
  // maximized; a plain SW_SHOW keeps its state.
  bool restore = (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && (w->style & (WS_MINIMIZE | WS_MAXIMIZE));
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    w->style |= WS_VISIBLE;
    if (maximize) w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
    if (restore) w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
  }
  if (sdl) SdlShow(sdl, maximize ? SW_SHOWMAXIMIZED : (restore ? SW_RESTORE : SW_SHOW));
  // Without an SDL window, a maximized top-level window takes desktopRect. A child keeps its rect
  // and only gains the maximized style.
  if (maximize && !sdl && topLevel) {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    w->rect = T().desktopRect;
  }
  // WM_SIZE carries the client size, which here equals the window size.
  if (maximize) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    CallProc(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(rc.right, rc.bottom));
  } else if (restore) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
  }
  // Only visible top-level windows are activated, and not when the window has WS_EX_NOACTIVATE or
  // the command is SW_SHOWNA or SW_SHOWNOACTIVATE.
  bool activate = topLevel && !noActivate && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE;
  if (activate) ActivateWindow(hwnd);
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    // The whole window is marked for repaint with erase.
    w->invalid = true;
    w->erase = true;
  }
  return wasVisible;
}

// WM_WINDOWPOSCHANGING may rewrite the WINDOWPOS, so position, size, insert-after handle and flags
// are all read back from it. A move keeps the size, and a resize keeps the left and top. For
// example, rect (10,10,110,60) moved with SWP_NOSIZE to (20,30) becomes (20,30,120,80).
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Negative sizes passed in become zero before the procedure sees them.
  WINDOWPOS wp{hwnd, after, x, y, std::max(cx, 0), std::max(cy, 0), flags};
  if (!(flags & SWP_NOSENDCHANGING)) CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  if (!Find(hwnd)) return FALSE;
  flags = wp.flags;
  bool topLevel, moved = false, sized = false, topmostChanged = false, topmost = false;
  SDL_Window* sdl;
  RECT rc;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    topLevel = !w->parent && !w->messageOnly;
    RECT old = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      LONG width = old.right - old.left, height = old.bottom - old.top;
      w->rect = RECT{wp.x, wp.y, wp.x + width, wp.y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
      w->rect.right = w->rect.left + std::max(wp.cx, 0);
      w->rect.bottom = w->rect.top + std::max(wp.cy, 0);
    }
    moved = old.left != w->rect.left || old.top != w->rect.top;
    sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
            (old.bottom - old.top) != (w->rect.bottom - w->rect.top);
    // The window is taken out of its sibling list and then reinserted. HWND_BOTTOM puts it at the
    // back, and a sibling handle puts it after that sibling. HWND_TOP, HWND_TOPMOST,
    // HWND_NOTOPMOST, the window's own handle and unknown handles all put it at the front.
    if (!(flags & SWP_NOZORDER)) {
      std::vector<HWND>* siblings = SiblingList(w);
      if (wp.hwndInsertAfter == HWND_TOPMOST || wp.hwndInsertAfter == HWND_NOTOPMOST) {
        bool want = wp.hwndInsertAfter == HWND_TOPMOST;
        topmostChanged = ((w->exStyle & WS_EX_TOPMOST) != 0) != want;
        topmost = want;
        w->exStyle = want ? (w->exStyle | WS_EX_TOPMOST) : (w->exStyle & ~WS_EX_TOPMOST);
      }
      if (siblings) {
        RemoveFrom(*siblings, hwnd);
        if (wp.hwndInsertAfter == HWND_BOTTOM) {
          siblings->push_back(hwnd);
        } else {
          auto it = std::find(siblings->begin(), siblings->end(), wp.hwndInsertAfter);
          siblings->insert(it == siblings->end() ? siblings->begin() : it + 1, hwnd);
        }
      }
    }
    rc = w->rect;
    sdl = w->sdl;
    // Only an actual change of rect marks the window for repaint.
    if (sized || moved) w->invalid = true;
  }
  // SDL needs screen coordinates, so a window with a parent, such as a desktop-shell child, is
  // shifted by its parent's screen origin.
  if (sdl) {
    RECT screen = rc;
    WindowPtr parent = topLevel ? nullptr : Find(GetParent(hwnd));
    if (parent) {
      const POINT origin = ClientOriginOnScreen(parent);
      screen = RECT{rc.left + origin.x, rc.top + origin.y, rc.right + origin.x, rc.bottom + origin.y};
    }
    if (moved || sized) SdlSetGeometry(sdl, screen, moved, sized);
    if (topmostChanged) SdlSetTopmost(sdl, topmost);
  }
  // Showing and hiding happen after the geometry change, and before WM_WINDOWPOSCHANGED.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  WINDOWPOS done{hwnd, after, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, flags};
  // SWP_NOMOVE and SWP_NOSIZE are added whenever nothing changed, even if the caller did not pass
  // them.
  if (!moved) done.flags |= SWP_NOMOVE;
  if (!sized) done.flags |= SWP_NOSIZE;
  CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
  if (topLevel && !(flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW)) && IsWindowVisible(hwnd)) ActivateWindow(hwnd);
  return TRUE;
}

// MoveWindow never changes z-order or activation.
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// HWND_TOP is never found in a sibling list, so the window goes to the front. A visible top-level
// window is also activated.
BOOL BringWindowToTop(HWND hWnd) { return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// A null output is reported as an invalid handle. The rect is in screen coordinates, and its size
// is taken from the stored rect.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  WindowPtr w = Find(hWnd);
  if (!w || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  POINT origin = ClientOriginOnScreen(w);
  *lpRect = RECT{origin.x, origin.y, origin.x + (w->rect.right - w->rect.left), origin.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

// The client area is the whole window, because windows have no frame.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  WindowPtr w = Find(hWnd);
  if (!w || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// Both functions leave the rect unchanged, because the window and client sizes are the same here.
BOOL AdjustWindowRect(LPRECT lpRect, DWORD, BOOL) { return lpRect != nullptr; }
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD, BOOL, DWORD) { return lpRect != nullptr; }

BOOL ClientToScreen(HWND hWnd, LPPOINT pt) {
  WindowPtr w = Find(hWnd);
  if (!w || !pt) return FALSE;
  POINT o = ClientOriginOnScreen(w);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT pt) {
  WindowPtr w = Find(hWnd);
  if (!w || !pt) return FALSE;
  POINT o = ClientOriginOnScreen(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

// A null window stands for the screen. The return value packs dx in the low word and dy in the
// high word. For example, mapping from a window whose origin is (110,55) to one whose origin is
// (100,50) adds (10,5) to each point and returns 0x0005000A.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from && !ClientToScreen(from, &a)) return 0;
  if (to && !ClientToScreen(to, &b)) return 0;
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// At each level, descends into the first visible child in list order whose screen rect holds the
// point. Returns the deepest window reached, which is hwnd itself when no child matches, and null
// only for an unknown hwnd.
static HWND DeepestChildAt(HWND hwnd, POINT screen) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  WindowPtr w = Find(hwnd);
  while (w) {
    HWND next = nullptr;
    for (HWND c : w->children) {
      WindowPtr cw = Find(c);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      POINT o = ClientOriginOnScreen(cw);
      if (screen.x >= o.x && screen.y >= o.y && screen.x < o.x + (cw->rect.right - cw->rect.left) &&
          screen.y < o.y + (cw->rect.bottom - cw->rect.top)) {
        next = c;
        break;
      }
    }
    if (!next) return w->hwnd;
    w = Find(next);
  }
  return nullptr;
}

// Top-level rects are in screen coordinates. Hidden and minimized windows are skipped, but
// disabled ones are not. When a hit lands on a desktop-shell window, the search goes on to the
// windows below it.
HWND WindowFromPoint(POINT pt) {
  std::vector<HWND> tops = TopLevelWindows();
  // Top-most windows first, then the rest in z-order.
  for (int pass = 0; pass < 2; ++pass) {
    for (HWND h : tops) {
      WindowPtr w = Find(h);
      if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) continue;
      if (((w->exStyle & WS_EX_TOPMOST) != 0) != (pass == 0)) continue;
      if (pt.x >= w->rect.left && pt.x < w->rect.right && pt.y >= w->rect.top && pt.y < w->rect.bottom) {
        // The desktop shell's own windows stand for the desktop itself.
        HWND hit = DeepestChildAt(h, pt);
        WindowPtr hw = Find(hit);
        if (hw && hw->cls && hw->cls->desktopShell) continue;
        return hit;
      }
    }
  }
  return nullptr;
}

// pt is in the parent's client coordinates. A point outside the client area gives null, and a
// point inside that hits no child gives the parent itself. Hidden children are matched too, since
// visibility is not checked here.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  WindowPtr w = Find(parent);
  if (!w) return nullptr;
  RECT rc;
  GetClientRect(parent, &rc);
  if (pt.x < 0 || pt.y < 0 || pt.x >= rc.right || pt.y >= rc.bottom) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  for (HWND c : w->children) {
    WindowPtr cw = Find(c);
    if (cw && pt.x >= cw->rect.left && pt.x < cw->rect.right && pt.y >= cw->rect.top && pt.y < cw->rect.bottom)
      return c;
  }
  return parent;
}

// ---------------------------------------------------------------------------
// Longs, text, properties
// ---------------------------------------------------------------------------

static bool ReadExtra(const WindowPtr& w, int index, void* out, size_t size) {
  // For example, with 8 extra bytes, index 4 with size 4 is accepted, and index 4 with size 8 is
  // refused.
  if (index < 0 || static_cast<size_t>(index) + size > w->extra.size()) return false;
  std::memcpy(out, w->extra.data() + index, size);
  return true;
}

static bool WriteExtra(const WindowPtr& w, int index, const void* in, size_t size) {
  if (index < 0 || static_cast<size_t>(index) + size > w->extra.size()) return false;
  std::memcpy(w->extra.data() + index, in, size);
  return true;
}

// Handles of other processes' windows are accepted, and their fields are whatever RemoteHandle
// set. Named negative indices read window fields, and any other index reads a LONG_PTR from the
// window extra bytes.
LONG_PTR GetWindowLongPtrA(HWND hWnd, int index) {
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  LONG_PTR v = 0;
  if (!ReadExtra(w, index, &v, sizeof(v))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return v;
}

// Only local windows can be changed. The old value is returned. GWLP_HWNDPARENT changes only the
// owner of a top-level window. A new style is only stored: no message is sent and no SDL window is
// changed.
LONG_PTR SetWindowLongPtrA(HWND hWnd, int index, LONG_PTR value) {
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  LONG_PTR old = GetWindowLongPtrA(hWnd, index);
  switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); break;
    case GWLP_HWNDPARENT:
      if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
      break;
    case GWLP_ID: w->id = value; break;
    case GWL_STYLE: w->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    default:
      if (!WriteExtra(w, index, &value, sizeof(value))) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
  }
  return old;
}

// A non-negative index reads 4 bytes from the window extra bytes, and a failed read still returns
// 0 with ERROR_INVALID_INDEX. Negative indices go through the pointer-sized read, truncated to a
// LONG.
LONG GetWindowLongA(HWND hWnd, int index) {
  if (index >= 0) {
    WindowPtr w = Find(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    LONG v = 0;
    if (!ReadExtra(w, index, &v, sizeof(v))) SetLastError(ERROR_INVALID_INDEX);
    return v;
  }
  return static_cast<LONG>(GetWindowLongPtrA(hWnd, index));
}

// The old value is read first and kept only if both the read and the write fit in the extra bytes.
LONG SetWindowLongA(HWND hWnd, int index, LONG value) {
  if (index >= 0) {
    WindowPtr w = Find(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    LONG old = 0;
    if (!ReadExtra(w, index, &old, sizeof(old)) || !WriteExtra(w, index, &value, sizeof(value))) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    return old;
  }
  // The value passes through DWORD, so it is zero-extended. For example, -1 stored as a style
  // becomes 0xFFFFFFFF in the LONG_PTR field.
  if (index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_ID || index == GWLP_USERDATA)
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, index, static_cast<DWORD>(value)));
  // Pointers do not fit into 32 bits here.
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR text) {
  if (!Find(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The text is set through WM_SETTEXT, so the window procedure decides what is stored. A null
  // text is sent as an empty string.
  return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}

int GetWindowTextA(HWND hWnd, LPSTR buffer, int size) {
  // The buffer is cleared first, so every failure below leaves an empty string.
  if (buffer && size > 0) buffer[0] = 0;
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!buffer || size <= 0) return 0;
  if (w->kind != WindowKind::Local) {
    // Another process's window: the text it published.
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    size_t n = std::min(static_cast<size_t>(size - 1), w->title.size());
    std::memcpy(buffer, w->title.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  // WM_GETTEXT receives the full buffer size, so the window procedure is the one that truncates
  // the text and ends it.
  return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

// Windows of other processes report the length of their published title, and local windows are
// asked with WM_GETTEXTLENGTH.
int GetWindowTextLengthA(HWND hWnd) {
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->kind != WindowKind::Local) {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    return static_cast<int>(w->title.size());
  }
  return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// Works only on a window with WS_EX_LAYERED. Alpha is stored and sent to the SDL window if there
// is one, while a colour key is only logged.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags) {
  WindowPtr w = Find(hwnd);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  SDL_Window* sdl;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    if (flags & LWA_ALPHA) w->alpha = alpha;
    sdl = w->sdl;
  }
  if (flags & LWA_COLORKEY) platform::LogOnce("window-colorkey", "window: layered colour keys are not supported");
  if (sdl && (flags & LWA_ALPHA)) SdlSetOpacity(sdl, alpha);
  return TRUE;
}

// An integer name becomes "#" followed by its low word, and a string is lowercased. For example,
// "MyProp" and "MYPROP" give the same key.
static std::string PropKey(LPCSTR name) {
  if (!name) return {};
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(LOWORD(reinterpret_cast<uintptr_t>(name)));
  std::string key = name;
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// A second call with the same key overwrites the stored handle.
BOOL SetPropA(HWND hWnd, LPCSTR name, HANDLE data) {
  WindowPtr w = Find(hWnd);
  if (!w || !name) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  w->props[PropKey(name)] = data;
  return TRUE;
}

HANDLE GetPropA(HWND hWnd, LPCSTR name) {
  WindowPtr w = Find(hWnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto it = w->props.find(PropKey(name));
  return it == w->props.end() ? nullptr : it->second;
}

// Returns the handle that was stored, or null if there was none, so a null value that was stored
// cannot be told apart from a missing property.
HANDLE RemovePropA(HWND hWnd, LPCSTR name) {
  WindowPtr w = Find(hWnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto it = w->props.find(PropKey(name));
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

// ---------------------------------------------------------------------------
// Hierarchy and enumeration
// ---------------------------------------------------------------------------

HWND GetParent(HWND hWnd) {
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  // A child reports its parent, and a top-level window reports its owner.
  return w->parent ? w->parent : w->owner;
}

// The desktop as the new parent makes the window top-level, and a parent chain that leads back to
// the child is refused. The child goes to the front of its new list. Style, owner and SDL window
// are left unchanged, and no message is sent. The old parent is returned, or the desktop for a
// top-level window.
HWND SetParent(HWND child, HWND newParent) {
  WindowPtr w = Find(child);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  if (newParent == T().desktop) newParent = nullptr;
  WindowPtr p = newParent ? Find(newParent) : nullptr;
  if (newParent && !p) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (WindowPtr a = p; a; a = a->parent ? Find(a->parent) : nullptr) {
    if (a == w) {  // a window cannot become its own descendant
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  HWND old = w->parent ? w->parent : GetDesktopWindow();
  if (std::vector<HWND>* siblings = SiblingList(w)) RemoveFrom(*siblings, child);
  w->parent = newParent;
  if (p) {
    p->children.insert(p->children.begin(), child);
  } else if (!w->messageOnly) {
    T().topLevel.insert(T().topLevel.begin(), child);
  }
  return old;
}

// GA_PARENT gives the desktop for a top-level window. GA_ROOT climbs parents only, and
// GA_ROOTOWNER then follows owners for as long as they are still in the table.
HWND GetAncestor(HWND hwnd, UINT flags) {
  WindowPtr w = Find(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent : GetDesktopWindow();
    case GA_ROOT:
    case GA_ROOTOWNER: {
      while (w->parent) w = Find(w->parent);
      if (flags == GA_ROOTOWNER) {
        while (w->owner) {
          WindowPtr o = Find(w->owner);
          if (!o) break;
          w = o;
        }
      }
      return w->hwnd;
    }
    default: return nullptr;
  }
}

HWND GetWindow(HWND hWnd, UINT cmd) {
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  // GW_CHILD gives the first child in list order, and GW_OWNER gives the stored owner; all other
  // commands work on the window's sibling list.
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  std::vector<HWND>* siblings = SiblingList(w);
  if (!siblings || siblings->empty()) return nullptr;
  auto it = std::find(siblings->begin(), siblings->end(), hWnd);
  switch (cmd) {
    case GW_HWNDFIRST: return siblings->front();
    case GW_HWNDLAST: return siblings->back();
    case GW_HWNDNEXT: return (it == siblings->end() || it + 1 == siblings->end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == siblings->end() || it == siblings->begin()) ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

// A null window gives the front of the top-level z-order. Otherwise the first child is returned.
HWND GetTopWindow(HWND hWnd) {
  if (!hWnd) {
    std::vector<HWND> tops = TopLevelWindows();
    return tops.empty() ? nullptr : tops.front();
  }
  return GetWindow(hWnd, GW_CHILD);
}

// Local top-level windows are listed in z-order, followed by published windows of other processes.
// Dead handles are skipped. A FALSE reply from proc stops the walk, and the call still returns
// TRUE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  std::vector<HWND> list = TopLevelWindows();
  for (HWND h : RemoteTopLevelWindows()) list.push_back(h);
  for (HWND h : list) {
    if (IsWindow(h) && !proc(h, lParam)) break;
  }
  return TRUE;
}

// Depth-first and pre-order: each child is reported before its own children. The children are
// copied at each level, so proc may change the tree as it runs. A FALSE reply stops the whole
// walk.
static bool EnumDescendants(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    WindowPtr w = Find(parent);
    if (!w) return true;
    children = w->children;
  }
  for (HWND c : children) {
    if (!IsWindow(c)) continue;
    if (!proc(c, lParam)) return false;
    if (!EnumDescendants(c, proc, lParam)) return false;
  }
  return true;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // A null parent lists top-level windows, not their children.
  if (!parent) return EnumWindows(proc, lParam);
  WindowPtr w = Find(parent, true);
  if (w && w->kind == WindowKind::Remote) {
    // The descendants the other process publishes.
    for (HWND c : RemoteDescendants(w)) {
      if (!proc(c, lParam)) break;
    }
    return TRUE;
  }
  EnumDescendants(parent, proc, lParam);
  return TRUE;
}

// Only top-level windows of the thread are reported; their children are not.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (HWND h : TopLevelWindows()) {
    WindowPtr w = Find(h);
    if (w && w->threadId == threadId && !proc(h, lParam)) break;
  }
  return TRUE;
}

// A null class or title matches anything, and both comparisons ignore case. An empty title matches
// only untitled windows.
static bool Matches(const WindowPtr& w, LPCSTR cls, LPCSTR title) {
  if (cls) {
    if (IS_INTRESOURCE(cls)) {
      if (!w->cls || w->cls->atom != LOWORD(reinterpret_cast<uintptr_t>(cls))) return false;
    } else if (!w->cls || strcasecmp(w->cls->name.c_str(), cls) != 0) {
      return false;
    }
  }
  return !title || strcasecmp(w->title.c_str(), title) == 0;
}

// The candidates come from the message-only windows, the top-level list plus remote top-level
// windows, or the parent's children. Matching starts after childAfter; if childAfter is not among
// the candidates, nothing matches. FindRemoteWindow is asked only for a top-level search without
// childAfter.
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR cls, LPCSTR title) {
  if (IsDesktopShellEntryClassName(cls)) EnsureDesktopShell();
  std::vector<HWND> candidates;
  bool topLevel = !parent || parent == GetDesktopWindow();
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    if (parent == HWND_MESSAGE) {
      for (const auto& [key, w] : T().windows) {
        if (w->messageOnly) candidates.push_back(w->hwnd);
      }
    } else if (topLevel) {
      candidates = T().topLevel;
    } else {
      WindowPtr p = Find(parent);
      if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      candidates = p->children;
    }
  }
  if (topLevel) {
    for (HWND h : RemoteTopLevelWindows()) candidates.push_back(h);
  }
  bool started = childAfter == nullptr;
  for (HWND h : candidates) {
    if (!started) {
      started = h == childAfter;
      continue;
    }
    WindowPtr w = Find(h, true);
    if (!w) continue;
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    if (Matches(w, cls, title)) return h;
  }
  if (topLevel && !childAfter) {
    if (HWND remote = FindRemoteWindow(cls, title)) return remote;
  }
  return nullptr;
}

HWND FindWindowA(LPCSTR cls, LPCSTR title) { return FindWindowExA(nullptr, nullptr, cls, title); }

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD pid) {
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // For a window of another process, the process id is its published pid and the thread id is 0.
  if (pid) *pid = w->kind == WindowKind::Remote ? static_cast<DWORD>(w->remotePid) : static_cast<DWORD>(::getpid());
  return w->kind == WindowKind::Remote ? 0 : w->threadId;
}

// Returns the previous disabled state. Messages are sent only when the state changes. Focus is
// taken from a window before it gets WM_ENABLE for being disabled.
BOOL EnableWindow(HWND hWnd, BOOL enable) {
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasDisabled;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // The state changed exactly when the old disabled flag differs from the new one. For example,
  // for an enabled window and enable=FALSE, false differs from true, so WM_ENABLE is sent.
  if (wasDisabled != !enable) {
    if (!enable && GetFocus() == hWnd) SetFocus(nullptr);
    CallProc(hWnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  return wasDisabled;
}

// The window is minimized, not destroyed.
BOOL CloseWindow(HWND hWnd) {
  if (!Find(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ShowWindow(hWnd, SW_MINIMIZE);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Painting state
// ---------------------------------------------------------------------------

static void MarkInvalid(HWND hwnd, bool erase, bool children) {
  // The erase request is sticky: it is only cleared by validation. Children are walked after the
  // lock is released.
  std::vector<HWND> kids;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    WindowPtr w = Find(hwnd);
    if (!w) return;
    w->invalid = true;
    w->erase = w->erase || erase;
    if (children) kids = w->children;
  }
  for (HWND c : kids) MarkInvalid(c, erase, true);
}

// The rect is ignored and the whole window is marked. A null window marks every top-level window
// with its children and wakes every queue. Otherwise only that window is marked, not its children,
// and only the queue of its thread is woken.
BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL bErase) {
  if (!hWnd) {
    for (HWND h : TopLevelWindows()) MarkInvalid(h, bErase, true);
    WakeAllQueues();
    return TRUE;
  }
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  MarkInvalid(hWnd, bErase, false);
  if (QueuePtr q = QueueOf(w->threadId)) q->Notify();
  return TRUE;
}

// A null handle gives TRUE and an unknown non-null handle gives FALSE.
BOOL ValidateRect(HWND hWnd, const RECT*) {
  WindowPtr w = Find(hWnd);
  if (!w) return hWnd == nullptr;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  w->invalid = false;
  w->erase = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
  WindowPtr w = Find(hWnd);
  if (!w) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  // The update area is reported as the whole client area, or an empty rect when nothing is
  // invalid.
  if (lpRect) *lpRect = w->invalid ? RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top} : RECT{};
  return w->invalid;
}

// Painting happens right away through SendMessageA, and then the window is validated. A hidden
// window keeps its invalid flag for later.
BOOL UpdateWindow(HWND hWnd) {
  WindowPtr w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool paint;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    paint = w->invalid && (w->style & WS_VISIBLE);
  }
  if (paint) {
    SendMessageA(hWnd, WM_PAINT, 0, 0);
    ValidateRect(hWnd, nullptr);
  }
  return TRUE;
}

// The rect and region are ignored. A null window applies the flags to every top-level window.
// RDW_UPDATENOW paints only windows that belong to the calling thread.
BOOL RedrawWindow(HWND hWnd, const RECT*, HRGN, UINT flags) {
  if (hWnd && !Find(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::vector<HWND> targets = hWnd ? std::vector<HWND>{hWnd} : TopLevelWindows();
  for (HWND h : targets) {
    if (flags & (RDW_INVALIDATE | RDW_INTERNALPAINT)) MarkInvalid(h, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
    if (flags & RDW_VALIDATE) ValidateRect(h, nullptr);
    if (flags & RDW_UPDATENOW) {
      WindowPtr w = Find(h);
      if (w && w->threadId == GetCurrentThreadId()) UpdateWindow(h);
    }
  }
  WakeAllQueues();
  return TRUE;
}
