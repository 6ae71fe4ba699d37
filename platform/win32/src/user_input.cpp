// Keyboard and mouse: activation and focus, key state, turning input into
// window messages, TranslateMessage, the cursor, and input injection.
//
// Sections: activation and focus, key state, input to messages, character
// translation, scan codes, cursor, injection.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "platform/log.h"
#include "platform/window_host.h"
#include "user_internal.h"
#include "win32/errors.h"
#include "win32/power.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace platform::user {
namespace {

std::recursive_mutex& FocusMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

HWND g_active = nullptr;
HWND g_focus = nullptr;
HWND g_capture = nullptr;
bool g_appActive = false;

// Sends to a window: directly on its own thread, without waiting otherwise.
void Tell(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowPtr w = Find(hwnd);
  if (!w) return;
  if (w->threadId == GetCurrentThreadId())
    CallProc(hwnd, msg, wParam, lParam);
  else
    SendNotify(hwnd, msg, wParam, lParam);
}

void TellAllTopLevel(UINT msg, WPARAM wParam, LPARAM lParam) {
  for (HWND h : TopLevelWindows()) Tell(h, msg, wParam, lParam);
}

HWND TopLevelOf(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  while (w && w->parent) w = Find(w->parent);
  return w ? w->hwnd : nullptr;
}

}  // namespace

void ActivateWindow(HWND hwnd) {
  hwnd = TopLevelOf(hwnd);
  if (!hwnd) return;
  HWND old;
  bool appWasActive;
  {
    std::lock_guard<std::recursive_mutex> lock(FocusMutex());
    if (g_active == hwnd && g_appActive) return;
    old = g_active;
    appWasActive = g_appActive;
    g_active = hwnd;
    g_appActive = true;
  }
  if (old && old != hwnd) {
    Tell(old, WM_NCACTIVATE, FALSE, 0);
    Tell(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  }
  if (!appWasActive) TellAllTopLevel(WM_ACTIVATEAPP, TRUE, 0);
  Tell(hwnd, WM_NCACTIVATE, TRUE, 0);
  Tell(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
}

void DeactivateApp() {
  HWND old, focus;
  {
    std::lock_guard<std::recursive_mutex> lock(FocusMutex());
    if (!g_appActive) return;
    old = g_active;
    focus = g_focus;
    g_active = nullptr;
    g_focus = nullptr;
    g_appActive = false;
  }
  if (old) {
    Tell(old, WM_NCACTIVATE, FALSE, 0);
    Tell(old, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  if (focus) Tell(focus, WM_KILLFOCUS, 0, 0);
  TellAllTopLevel(WM_ACTIVATEAPP, FALSE, 0);
}

void WindowGone(HWND hwnd, bool destroyed) {
  bool wasActive = false, hadFocus = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FocusMutex());
    if (g_capture == hwnd || (g_capture && !Find(g_capture))) g_capture = nullptr;
    if (g_focus && (g_focus == hwnd || IsChild(hwnd, g_focus) || !Find(g_focus))) {
      hadFocus = true;
      if (destroyed) g_focus = nullptr;
    }
    wasActive = g_active == hwnd;
  }
  if (hadFocus && !destroyed) SetFocus(nullptr);
  if (!wasActive) return;
  // Another visible window of the application takes over, else the
  // application is no longer active.
  for (HWND h : TopLevelWindows()) {
    if (h != hwnd && IsWindowVisible(h) && !IsIconic(h) &&
        !(GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
      {
        std::lock_guard<std::recursive_mutex> lock(FocusMutex());
        g_active = nullptr;
      }
      ActivateWindow(h);
      return;
    }
  }
  DeactivateApp();
}

}  // namespace platform::user

using namespace platform::user;

HWND GetActiveWindow(void) {
  std::lock_guard<std::recursive_mutex> lock(FocusMutex());
  return g_active;
}

HWND GetForegroundWindow(void) { return GetActiveWindow(); }

HWND SetActiveWindow(HWND hWnd) {
  if (hWnd && !Find(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = GetActiveWindow();
  if (hWnd)
    ActivateWindow(hWnd);
  else
    DeactivateApp();
  return old;
}

BOOL SetForegroundWindow(HWND hWnd) {
  if (!Find(hWnd)) return FALSE;
  ActivateWindow(hWnd);
  return TRUE;
}

HWND GetFocus(void) {
  std::lock_guard<std::recursive_mutex> lock(FocusMutex());
  return g_focus;
}

HWND SetFocus(HWND hWnd) {
  if (hWnd && !Find(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(FocusMutex());
    old = g_focus;
    if (old == hWnd) return old;
    g_focus = hWnd;
  }
  if (hWnd) {
    HWND top = TopLevelOf(hWnd);
    if (GetActiveWindow() != top) ActivateWindow(top);
  }
  if (old) Tell(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd && GetFocus() == hWnd) Tell(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetCapture(void) {
  std::lock_guard<std::recursive_mutex> lock(FocusMutex());
  return g_capture;
}

HWND SetCapture(HWND hWnd) {
  std::lock_guard<std::recursive_mutex> lock(FocusMutex());
  HWND old = g_capture;
  g_capture = Find(hWnd) ? hWnd : nullptr;
  return old;
}

BOOL ReleaseCapture(void) {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(FocusMutex());
    old = g_capture;
    g_capture = nullptr;
  }
  if (old) Tell(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Key state
// ---------------------------------------------------------------------------

namespace platform::user {
namespace {

// Bit 0x80: down; bit 0x01: toggled (Caps Lock, Num Lock, Scroll Lock).
// The asynchronous state follows input as it happens; the synchronous state
// (GetKeyState) follows the input messages taken from the queues.
using KeyArray = std::array<std::atomic<uint8_t>, 256>;
KeyArray g_keys{};
KeyArray g_syncKeys{};

bool KeyDownIn(const KeyArray& keys, UINT vk) { return vk < 256 && (keys[vk].load() & 0x80) != 0; }
bool KeyDown(UINT vk) { return KeyDownIn(g_keys, vk); }
bool SyncKeyDown(UINT vk) { return KeyDownIn(g_syncKeys, vk); }

void SetKeyIn(KeyArray& keys, UINT vk, bool down) {
  if (vk >= 256) return;
  uint8_t old = keys[vk].load();
  uint8_t value = down ? static_cast<uint8_t>(old | 0x80) : static_cast<uint8_t>(old & ~0x80);
  if (down && !(old & 0x80)) value ^= 0x01;  // toggles on each press
  keys[vk].store(value);
}
void SetKey(UINT vk, bool down) { SetKeyIn(g_keys, vk, down); }

// The generic key of a left/right one and the pair it stands for.
UINT GenericKey(UINT vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

void UpdateKeyStateIn(KeyArray& keys, UINT vk, bool down) {
  UINT generic = GenericKey(vk);
  if (generic == vk && (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU)) {
    // A generic modifier stands for its left key.
    vk = vk == VK_SHIFT ? VK_LSHIFT : (vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU);
  }
  SetKeyIn(keys, vk, down);
  if (generic != vk) {
    bool either;
    switch (generic) {
      case VK_SHIFT: either = KeyDownIn(keys, VK_LSHIFT) || KeyDownIn(keys, VK_RSHIFT); break;
      case VK_CONTROL: either = KeyDownIn(keys, VK_LCONTROL) || KeyDownIn(keys, VK_RCONTROL); break;
      default: either = KeyDownIn(keys, VK_LMENU) || KeyDownIn(keys, VK_RMENU); break;
    }
    SetKeyIn(keys, generic, either);
  }
}
void UpdateKeyState(UINT vk, bool down) { UpdateKeyStateIn(g_keys, vk, down); }

WPARAM MouseKeyFlags() {
  WPARAM f = 0;
  if (KeyDown(VK_LBUTTON)) f |= MK_LBUTTON;
  if (KeyDown(VK_RBUTTON)) f |= MK_RBUTTON;
  if (KeyDown(VK_MBUTTON)) f |= MK_MBUTTON;
  if (KeyDown(VK_XBUTTON1)) f |= MK_XBUTTON1;
  if (KeyDown(VK_XBUTTON2)) f |= MK_XBUTTON2;
  if (KeyDown(VK_SHIFT)) f |= MK_SHIFT;
  if (KeyDown(VK_CONTROL)) f |= MK_CONTROL;
  return f;
}

// ---------------------------------------------------------------------------
// Scan codes (set 1, as a standard keyboard sends them)
// ---------------------------------------------------------------------------

struct ScanEntry {
  UINT vk;
  UINT scan;
  bool extended;
};

constexpr ScanEntry kScanCodes[] = {
    {VK_ESCAPE, 0x01, false}, {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false}, {'4', 0x05, false},
    {'5', 0x06, false}, {'6', 0x07, false}, {'7', 0x08, false}, {'8', 0x09, false}, {'9', 0x0A, false},
    {'0', 0x0B, false}, {VK_OEM_MINUS, 0x0C, false}, {VK_OEM_PLUS, 0x0D, false}, {VK_BACK, 0x0E, false},
    {VK_TAB, 0x0F, false}, {'Q', 0x10, false}, {'W', 0x11, false}, {'E', 0x12, false}, {'R', 0x13, false},
    {'T', 0x14, false}, {'Y', 0x15, false}, {'U', 0x16, false}, {'I', 0x17, false}, {'O', 0x18, false},
    {'P', 0x19, false}, {VK_OEM_4, 0x1A, false}, {VK_OEM_6, 0x1B, false}, {VK_RETURN, 0x1C, false},
    {VK_LCONTROL, 0x1D, false}, {VK_CONTROL, 0x1D, false}, {'A', 0x1E, false}, {'S', 0x1F, false},
    {'D', 0x20, false}, {'F', 0x21, false}, {'G', 0x22, false}, {'H', 0x23, false}, {'J', 0x24, false},
    {'K', 0x25, false}, {'L', 0x26, false}, {VK_OEM_1, 0x27, false}, {VK_OEM_7, 0x28, false},
    {VK_OEM_3, 0x29, false}, {VK_LSHIFT, 0x2A, false}, {VK_SHIFT, 0x2A, false}, {VK_OEM_5, 0x2B, false},
    {'Z', 0x2C, false}, {'X', 0x2D, false}, {'C', 0x2E, false}, {'V', 0x2F, false}, {'B', 0x30, false},
    {'N', 0x31, false}, {'M', 0x32, false}, {VK_OEM_COMMA, 0x33, false}, {VK_OEM_PERIOD, 0x34, false},
    {VK_OEM_2, 0x35, false}, {VK_RSHIFT, 0x36, false}, {VK_MULTIPLY, 0x37, false}, {VK_LMENU, 0x38, false},
    {VK_MENU, 0x38, false}, {VK_SPACE, 0x39, false}, {VK_CAPITAL, 0x3A, false}, {VK_F1, 0x3B, false},
    {VK_F2, 0x3C, false}, {VK_F3, 0x3D, false}, {VK_F4, 0x3E, false}, {VK_F5, 0x3F, false}, {VK_F6, 0x40, false},
    {VK_F7, 0x41, false}, {VK_F8, 0x42, false}, {VK_F9, 0x43, false}, {VK_F10, 0x44, false},
    {VK_NUMLOCK, 0x45, true}, {VK_SCROLL, 0x46, false}, {VK_NUMPAD7, 0x47, false}, {VK_NUMPAD8, 0x48, false},
    {VK_NUMPAD9, 0x49, false}, {VK_SUBTRACT, 0x4A, false}, {VK_NUMPAD4, 0x4B, false}, {VK_NUMPAD5, 0x4C, false},
    {VK_NUMPAD6, 0x4D, false}, {VK_ADD, 0x4E, false}, {VK_NUMPAD1, 0x4F, false}, {VK_NUMPAD2, 0x50, false},
    {VK_NUMPAD3, 0x51, false}, {VK_NUMPAD0, 0x52, false}, {VK_DECIMAL, 0x53, false}, {VK_OEM_102, 0x56, false},
    {VK_F11, 0x57, false}, {VK_F12, 0x58, false}, {VK_RCONTROL, 0x1D, true}, {VK_RMENU, 0x38, true},
    {VK_DIVIDE, 0x35, true}, {VK_SNAPSHOT, 0x37, true}, {VK_HOME, 0x47, true}, {VK_UP, 0x48, true},
    {VK_PRIOR, 0x49, true}, {VK_LEFT, 0x4B, true}, {VK_RIGHT, 0x4D, true}, {VK_END, 0x4F, true},
    {VK_DOWN, 0x50, true}, {VK_NEXT, 0x51, true}, {VK_INSERT, 0x52, true}, {VK_DELETE, 0x53, true},
    {VK_LWIN, 0x5B, true}, {VK_RWIN, 0x5C, true}, {VK_APPS, 0x5D, true}, {VK_PAUSE, 0x45, false},
};

const ScanEntry* ScanOf(UINT vk) {
  for (const auto& e : kScanCodes) {
    if (e.vk == vk) return &e;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Character translation (the US layout)
// ---------------------------------------------------------------------------

int CharOf(UINT vk, bool shift, bool caps, bool ctrl) {
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return static_cast<int>(vk - 'A' + 1);
    bool upper = shift != caps;
    return static_cast<int>(upper ? vk : vk + ('a' - 'A'));
  }
  if (ctrl) return 0;
  if (vk >= '0' && vk <= '9') {
    static const char kShifted[] = ")!@#$%^&*(";
    return shift ? kShifted[vk - '0'] : static_cast<int>(vk);
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<int>('0' + (vk - VK_NUMPAD0));
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return '\b';
    case VK_TAB: return '\t';
    case VK_ESCAPE: return 0x1B;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_7: return shift ? '"' : '\'';
    case VK_OEM_102: return shift ? '|' : '\\';
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Input to messages
// ---------------------------------------------------------------------------

std::mutex g_cursorMutex;
POINT g_cursor{0, 0};
std::mutex g_motionMutex;
int g_relX = 0, g_relY = 0, g_relWheel = 0;

void Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowPtr w = Find(hwnd);
  if (!w) return;
  MSG m{hwnd, msg, wParam, lParam, GetTickCount(), LastCursorPos()};
  PostToQueue(QueueOf(w->threadId), m, true);
}

// The window that gets mouse input at a screen point.
HWND MouseTarget(POINT pt, HWND sdlWindow) {
  if (HWND capture = GetCapture()) return capture;
  HWND h = WindowFromPoint(pt);
  if (!h && sdlWindow) h = sdlWindow;
  return h;
}

LPARAM ClientPoint(HWND hwnd, POINT screen) {
  POINT pt = screen;
  ScreenToClient(hwnd, &pt);
  return MAKELPARAM(static_cast<WORD>(static_cast<short>(pt.x)), static_cast<WORD>(static_cast<short>(pt.y)));
}

void DispatchKey(const InputEvent& e) {
  UINT vk = e.vk;
  if (vk == 0 || vk >= 255) {
    platform::LogOnce("input-unknown-key", "input: a key without a virtual-key code was dropped");
    return;
  }
  bool wasDown = KeyDown(vk);
  UpdateKeyState(vk, e.down);
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (!target) target = e.target;
  if (!target) return;
  UINT generic = GenericKey(vk);
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) generic = vk;
  bool alt = KeyDown(VK_MENU);
  bool sys = generic == VK_MENU || generic == VK_F10 || (alt && !KeyDown(VK_CONTROL));
  const ScanEntry* scan = ScanOf(vk);
  LPARAM lParam = 1;
  if (scan) lParam |= static_cast<LPARAM>(scan->scan) << 16;
  if ((scan && scan->extended) || e.extended) lParam |= 1 << 24;
  if (alt) lParam |= 1 << 29;
  if (e.down && wasDown) lParam |= 1 << 30;
  if (!e.down) lParam |= static_cast<LPARAM>(3u << 30);
  lParam = static_cast<LPARAM>(static_cast<DWORD>(lParam));
  UINT msg = e.down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  Post(target, msg, generic, lParam);
}

void DispatchMouse(const InputEvent& e) {
  POINT pt{e.x, e.y};
  switch (e.kind) {
    case InputEvent::MouseMove: {
      POINT old = LastCursorPos();
      SetLastCursorPos(pt);
      if (old.x == pt.x && old.y == pt.y) return;
      HWND target = MouseTarget(pt, e.target);
      if (target) Post(target, WM_MOUSEMOVE, MouseKeyFlags(), ClientPoint(target, pt));
      return;
    }
    case InputEvent::MouseButton: {
      pt = LastCursorPos();
      static const UINT kVk[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
      static const UINT kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_XBUTTONDOWN, WM_XBUTTONDOWN};
      static const UINT kUp[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP, WM_XBUTTONUP, WM_XBUTTONUP};
      if (e.button < 0 || e.button > 4) return;
      SetKey(kVk[e.button], e.down);
      HWND target = MouseTarget(pt, e.target);
      if (!target) return;
      if (e.down) {
        HWND top = GetAncestor(target, GA_ROOT);
        if (top && GetActiveWindow() != top) {
          WindowPtr w = Find(target);
          LRESULT r = w && w->threadId == GetCurrentThreadId()
                          ? CallProc(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                     MAKELPARAM(HTCLIENT, kDown[e.button]))
                          : MA_ACTIVATE;
          if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) ActivateWindow(top);
          if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return;
        }
      }
      WPARAM wParam = MouseKeyFlags();
      if (e.button >= 3) wParam |= static_cast<WPARAM>(e.button == 3 ? 1 : 2) << 16;
      Post(target, e.down ? kDown[e.button] : kUp[e.button], wParam, ClientPoint(target, pt));
      return;
    }
    case InputEvent::MouseWheel: {
      pt = LastCursorPos();
      HWND target = GetFocus();
      if (!target) target = MouseTarget(pt, e.target);
      if (!target) return;
      WPARAM wParam = static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(MouseKeyFlags(), static_cast<WORD>(static_cast<short>(e.wheel)))));
      Post(target, WM_MOUSEWHEEL, wParam,
           MAKELPARAM(static_cast<WORD>(static_cast<short>(pt.x)), static_cast<WORD>(static_cast<short>(pt.y))));
      return;
    }
    default:
      return;
  }
}

}  // namespace

void DispatchInput(const InputEvent& e) {
  platform::NoteUserInput();
  if (e.kind == InputEvent::Key)
    DispatchKey(e);
  else
    DispatchMouse(e);
}

void AddRelativeMotion(int dx, int dy, int dwheel) {
  std::lock_guard<std::mutex> lock(g_motionMutex);
  g_relX += dx;
  g_relY += dy;
  g_relWheel += dwheel;
}

void SendSetCursor(const MSG& msg) {
  WindowPtr w = Find(msg.hwnd);
  if (!w || w->threadId != GetCurrentThreadId()) return;
  CallProc(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd), MAKELPARAM(HTCLIENT, msg.message));
}

void NoteRetrievedInput(const MSG& msg) {
  UINT m = msg.message;
  if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP) {
    UINT vk = static_cast<UINT>(msg.wParam);
    bool extended = (msg.lParam >> 24) & 1;
    UINT scan = (static_cast<DWORD>(msg.lParam) >> 16) & 0xFF;
    if (vk == VK_CONTROL) vk = extended ? VK_RCONTROL : VK_LCONTROL;
    else if (vk == VK_MENU) vk = extended ? VK_RMENU : VK_LMENU;
    else if (vk == VK_SHIFT) vk = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    UpdateKeyStateIn(g_syncKeys, vk, m == WM_KEYDOWN || m == WM_SYSKEYDOWN);
    return;
  }
  if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && m != WM_MOUSEWHEEL && m != WM_MOUSEHWHEEL) {
    WPARAM f = msg.wParam;
    SetKeyIn(g_syncKeys, VK_LBUTTON, (f & MK_LBUTTON) != 0);
    SetKeyIn(g_syncKeys, VK_RBUTTON, (f & MK_RBUTTON) != 0);
    SetKeyIn(g_syncKeys, VK_MBUTTON, (f & MK_MBUTTON) != 0);
  }
}

POINT LastCursorPos() {
  std::lock_guard<std::mutex> lock(g_cursorMutex);
  return g_cursor;
}

void SetLastCursorPos(POINT pt) {
  std::lock_guard<std::mutex> lock(g_cursorMutex);
  g_cursor = pt;
}

}  // namespace platform::user

// ---------------------------------------------------------------------------
// Win32 keyboard calls
// ---------------------------------------------------------------------------

SHORT GetKeyState(int nVirtKey) {
  if (nVirtKey < 0 || nVirtKey > 255) return 0;
  uint8_t v = platform::user::g_syncKeys[static_cast<size_t>(nVirtKey)].load();
  SHORT result = static_cast<SHORT>(v & 0x01);
  if (v & 0x80) result = static_cast<SHORT>(result | static_cast<SHORT>(0xFF80));
  return result;
}

SHORT GetAsyncKeyState(int vKey) {
  if (vKey < 0 || vKey > 255) return 0;
  return (platform::user::g_keys[static_cast<size_t>(vKey)].load() & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

BOOL GetKeyboardState(PBYTE lpKeyState) {
  if (!lpKeyState) return FALSE;
  for (size_t i = 0; i < 256; ++i) lpKeyState[i] = platform::user::g_syncKeys[i].load();
  return TRUE;
}

UINT MapVirtualKeyA(UINT uCode, UINT uMapType) {
  using platform::user::kScanCodes;
  switch (uMapType) {
    case MAPVK_VK_TO_VSC: {
      const auto* e = platform::user::ScanOf(uCode);
      return e ? e->scan : 0;
    }
    case MAPVK_VK_TO_VSC_EX: {
      const auto* e = platform::user::ScanOf(uCode);
      return e ? (e->scan | (e->extended ? 0xE000u : 0u)) : 0;
    }
    case MAPVK_VSC_TO_VK:
      for (const auto& e : kScanCodes) {
        if (e.scan == uCode && !e.extended) return e.vk == VK_LSHIFT || e.vk == VK_LCONTROL || e.vk == VK_LMENU ? platform::user::GenericKey(e.vk) : e.vk;
      }
      return 0;
    case MAPVK_VK_TO_CHAR: {
      int c = platform::user::CharOf(uCode, false, false, false);
      return c >= 'a' && c <= 'z' ? static_cast<UINT>(c - 'a' + 'A') : static_cast<UINT>(c);
    }
    default:
      return 0;
  }
}

BOOL TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg) return FALSE;
  UINT m = lpMsg->message;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN && m != WM_KEYUP && m != WM_SYSKEYUP) return FALSE;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  using platform::user::SyncKeyDown;
  bool shift = SyncKeyDown(VK_SHIFT);
  bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
  bool ctrl = SyncKeyDown(VK_CONTROL) && !SyncKeyDown(VK_MENU);
  int c = platform::user::CharOf(static_cast<UINT>(lpMsg->wParam), shift, caps, ctrl);
  if (c) PostMessageA(lpMsg->hwnd, m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(c), lpMsg->lParam);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

namespace {
std::mutex g_showMutex;
int g_showCount = 0;
HCURSOR g_currentCursor = nullptr;
bool g_cursorHiddenBySetCursor = false;

void ApplyCursorVisibility() {
  if (!platform::VideoAvailable()) return;
  platform::user::SdlShowCursor(g_showCount >= 0 && !g_cursorHiddenBySetCursor);
}
}  // namespace

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  POINT pt;
  if (platform::VideoAvailable() && platform::user::SdlGetGlobalMouse(pt)) {
    *lpPoint = pt;
    return TRUE;
  }
  *lpPoint = platform::user::LastCursorPos();
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  if (platform::VideoAvailable()) {
    platform::user::SdlWarpMouse(X, Y);
    platform::user::SetLastCursorPos(POINT{X, Y});
    return TRUE;
  }
  platform::user::InputEvent e;
  e.kind = platform::user::InputEvent::MouseMove;
  e.x = X;
  e.y = Y;
  platform::user::DispatchInput(e);
  return TRUE;
}

int ShowCursor(BOOL bShow) {
  std::lock_guard<std::mutex> lock(g_showMutex);
  g_showCount += bShow ? 1 : -1;
  ApplyCursorVisibility();
  return g_showCount;
}

HCURSOR SetCursor(HCURSOR hCursor) {
  std::lock_guard<std::mutex> lock(g_showMutex);
  HCURSOR old = g_currentCursor;
  g_currentCursor = hCursor;
  bool hidden = hCursor == nullptr;
  if (hidden != g_cursorHiddenBySetCursor) {
    g_cursorHiddenBySetCursor = hidden;
    ApplyCursorVisibility();
  }
  return old;
}

HCURSOR GetCursor(void) {
  std::lock_guard<std::mutex> lock(g_showMutex);
  return g_currentCursor;
}

BOOL ClipCursor(const RECT*) {
  platform::LogOnce("input-clip-cursor", "input: ClipCursor is not supported; the cursor moves freely");
  return TRUE;
}

// ---------------------------------------------------------------------------
// Injection
// ---------------------------------------------------------------------------

namespace platform {

void InjectKey(UINT vk, bool down) {
  user::InputEvent e;
  e.kind = user::InputEvent::Key;
  e.vk = vk;
  e.down = down;
  if (!user::InjectThroughSdl(e)) user::DispatchInput(e);
}

void InjectMouseMove(int x, int y) {
  user::InputEvent e;
  e.kind = user::InputEvent::MouseMove;
  e.x = x;
  e.y = y;
  if (!user::InjectThroughSdl(e)) user::DispatchInput(e);
}

void InjectMouseButton(int button, bool down) {
  user::InputEvent e;
  e.kind = user::InputEvent::MouseButton;
  e.button = button;
  e.down = down;
  if (!user::InjectThroughSdl(e)) user::DispatchInput(e);
}

void InjectMouseWheel(int delta) {
  user::InputEvent e;
  e.kind = user::InputEvent::MouseWheel;
  e.wheel = delta;
  if (!user::InjectThroughSdl(e)) user::DispatchInput(e);
}

void InjectRelativeMotion(int dx, int dy, int dwheel) { user::AddRelativeMotion(dx, dy, dwheel); }

void TakeRelativeMotion(int& dx, int& dy, int& dwheel) {
  std::lock_guard<std::mutex> lock(user::g_motionMutex);
  dx = user::g_relX;
  dy = user::g_relY;
  dwheel = user::g_relWheel;
  user::g_relX = user::g_relY = user::g_relWheel = 0;
}

}  // namespace platform
