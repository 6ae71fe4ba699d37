// SDL windows behind top-level windows, and SDL events turned into window
// messages. Every SDL call here runs under the video mutex; window
// procedures run without it.
//
// Sections: key map, windows, event pump, mouse and cursor, injection.

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include "platform/interface_text.h"
#include "platform/log.h"
#include "platform/software_rasteriser.h"
#include "platform/window_host.h"
#include "user_desktop_x11.h"
#include "user_internal.h"
#include "win32/thread.h"

namespace platform {

// ---------------------------------------------------------------------------
// Key map
// ---------------------------------------------------------------------------

namespace {

// Pairs one SDL scancode with one Windows virtual-key code; kKeys is searched in both directions,
// so where several pairs share a value the first one in the table wins.
struct KeyPair {
  SDL_Scancode scancode;
  UINT vk;
};

// Keys whose virtual key follows their position on the keyboard.
constexpr KeyPair kKeys[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},      {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},     {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},        {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6}, {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5},    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},   {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},        {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT}, {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},        {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},          {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},      {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},      {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},          {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},              {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},   {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},  {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0},       {SDL_SCANCODE_KP_1, VK_NUMPAD1},
    {SDL_SCANCODE_KP_2, VK_NUMPAD2},       {SDL_SCANCODE_KP_3, VK_NUMPAD3},
    {SDL_SCANCODE_KP_4, VK_NUMPAD4},       {SDL_SCANCODE_KP_5, VK_NUMPAD5},
    {SDL_SCANCODE_KP_6, VK_NUMPAD6},       {SDL_SCANCODE_KP_7, VK_NUMPAD7},
    {SDL_SCANCODE_KP_8, VK_NUMPAD8},       {SDL_SCANCODE_KP_9, VK_NUMPAD9},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102}, {SDL_SCANCODE_APPLICATION, VK_APPS},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL},     {SDL_SCANCODE_LSHIFT, VK_LSHIFT},
    {SDL_SCANCODE_LALT, VK_LMENU},         {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RCTRL, VK_RCONTROL},     {SDL_SCANCODE_RSHIFT, VK_RSHIFT},
    {SDL_SCANCODE_RALT, VK_RMENU},         {SDL_SCANCODE_RGUI, VK_RWIN},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE},   {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP}, {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK},
    {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK}, {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP},
    {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE}, {SDL_SCANCODE_SLEEP, VK_SLEEP},
    {SDL_SCANCODE_HELP, VK_HELP},          {SDL_SCANCODE_SELECT, VK_SELECT},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE},    {SDL_SCANCODE_CLEAR, VK_CLEAR},
};

}  // namespace

// Letters come from the keycode first, so they follow the keyboard layout. For example, keycode
// 'q' on the A-key scancode gives 'Q'. Digits, F1 to F24 and the table's keys follow the
// scancode's position. Anything else gives 0, and the caller treats 0 as unmapped.
UINT VirtualKeyFromSdl(int scancode, int keycode) {
  if (keycode >= 'a' && keycode <= 'z') return static_cast<UINT>(keycode - 'a' + 'A');
  // Used when the keycode is not a letter, for example on a layout where the key's character is
  // outside 'a' to 'z'.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return static_cast<UINT>('A' + (scancode - SDL_SCANCODE_A));
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return static_cast<UINT>('1' + (scancode - SDL_SCANCODE_1));
  if (scancode == SDL_SCANCODE_0) return '0';
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return static_cast<UINT>(VK_F1 + (scancode - SDL_SCANCODE_F1));
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return static_cast<UINT>(VK_F13 + (scancode - SDL_SCANCODE_F13));
  // A linear search over the table; scancodes not listed fall through to 0.
  for (const KeyPair& k : kKeys) {
    if (k.scancode == scancode) return k.vk;
  }
  return 0;
}

// Inverse of VirtualKeyFromSdl for injection. Where the table holds two scancodes for one virtual
// key, the first listed is returned: VK_OEM_5 gives SDL_SCANCODE_BACKSLASH and VK_RETURN gives
// SDL_SCANCODE_RETURN, never the keypad or non-US keys.
int SdlScancodeFromVirtualKey(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') return SDL_SCANCODE_A + static_cast<int>(vk - 'A');
  if (vk >= '1' && vk <= '9') return SDL_SCANCODE_1 + static_cast<int>(vk - '1');
  if (vk == '0') return SDL_SCANCODE_0;
  if (vk >= VK_F1 && vk <= VK_F12) return SDL_SCANCODE_F1 + static_cast<int>(vk - VK_F1);
  if (vk >= VK_F13 && vk <= VK_F24) return SDL_SCANCODE_F13 + static_cast<int>(vk - VK_F13);
  // The side-neutral modifier codes are absent from the table, so they are sent as the left-hand
  // key.
  if (vk == VK_SHIFT) return SDL_SCANCODE_LSHIFT;
  if (vk == VK_CONTROL) return SDL_SCANCODE_LCTRL;
  if (vk == VK_MENU) return SDL_SCANCODE_LALT;
  for (const KeyPair& k : kKeys) {
    if (k.vk == vk) return k.scancode;
  }
  // 0 tells InjectThroughSdl that the key cannot be injected.
  return 0;
}

// Returns nullptr for an unknown handle and for a window without an SDL window. The pointer is
// read under the table mutex because CreateSdlWindow and ForgetSdlWindow write it under that lock.
SDL_Window* GetSdlWindow(HWND hWnd) {
  user::WindowPtr w = user::Find(hWnd);
  if (!w) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(user::TableMutex());
  return w->sdl;
}

}  // namespace platform

namespace platform::user {
namespace {

// Maps SDL window IDs to the handles of the windows behind them. It is read and written only under
// TableMutex. It is allocated once and never freed, so it outlives static destruction.
std::map<uint32_t, HWND>& SdlIds() {
  static auto* ids = new std::map<uint32_t, HWND>();
  return *ids;
}

// Yields nullptr for IDs never registered or already erased, so events still queued for a
// destroyed window resolve to no window.
HWND HwndOfSdlId(uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  auto it = SdlIds().find(id);
  return it == SdlIds().end() ? nullptr : it->second;
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------

void CreateSdlWindow(const WindowPtr& w, bool desktop) {
  // Copied under the table lock and used after it is released, so the slow SDL calls below do not
  // hold the table.
  std::string title;
  RECT rc;
  DWORD style, exStyle;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    title = w->title;
    rc = w->rect;
    style = w->style;
    exStyle = w->exStyle;
  }
  if (desktop) {
    // Its place on the screen: the parent's origin plus its own.
    const POINT origin = ClientOriginOnScreen(w);
    // For example, a parent client origin of (100,50) and a rect of {0,0,800,600} become
    // {100,50,900,650}.
    rc = RECT{origin.x, origin.y, origin.x + (rc.right - rc.left), origin.y + (rc.bottom - rc.top)};
  }
  // Created hidden; showing is left to SdlShow.
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL | SdlWindowFlags();
  if (desktop) flags |= SDL_WINDOW_SKIP_TASKBAR;
  // WS_CAPTION is two style bits, so a window with only one of them is still borderless.
  if ((style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_UTILITY;
  // An empty or inverted rect still gives a 1x1 window, because SDL needs a positive size.
  int width = std::max<int>(1, rc.right - rc.left), height = std::max<int>(1, rc.bottom - rc.top);
  // The video mutex is taken before the table mutex here, in DestroySdlWindow and in
  // ForgetSdlWindow; keeping that order everywhere matters when both are held.
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  // The first GL window opens the GL driver's screen: a software rasteriser
  // takes its thread count then, for the largest monitor's pictures.
  uint64_t largest = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // For example, an 800x600 window on a 1920x1080 monitor passes 2073600, the monitor's area, not
  // 480000. Displays whose mode cannot be read are skipped.
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(i, &mode) == 0)
      largest = std::max<uint64_t>(largest, static_cast<uint64_t>(mode.w) * static_cast<uint64_t>(mode.h));
  }
  ChooseSoftwareRasteriserThreads(largest);
  BeforeGlWindow();
  SDL_Window* sdl = SDL_CreateWindow(title.c_str(), rc.left, rc.top, width, height, flags);
  // Only the OpenGL flag is dropped on the retry; every other flag is kept.
  if (!sdl && (flags & SDL_WINDOW_OPENGL)) {
    platform::LogOnce("window-sdl-gl", "window: no OpenGL window (%s); trying without", SDL_GetError());
    sdl = SDL_CreateWindow(title.c_str(), rc.left, rc.top, width, height, flags & ~SDL_WINDOW_OPENGL);
  }
  // On failure w->sdl and w->sdlId are not set, so the window has no entry in SdlIds and gets no
  // SDL events.
  if (!sdl) {
    platform::Log("window: SDL window for \"%s\" failed (%s); the window is virtual", title.c_str(), SDL_GetError());
    return;
  }
  // Failing to mark the window is only logged; the window is kept as an ordinary one.
  if (desktop && !MarkSdlWindowAsDesktop(sdl)) {
    platform::LogOnce("window-desktop-type", "window: the display has no desktop-type windows; the window behind "
                                             "the icons is an ordinary window");
  }
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  w->sdl = sdl;
  w->sdlId = SDL_GetWindowID(sdl);
  // Registering the ID lets HwndOfSdlId route this window's events to its handle.
  SdlIds()[w->sdlId] = w->hwnd;
}

namespace {

// Hides the window. A shown full-screen window is withdrawn on the X server
// first: SDL leaves full screen on the way (also when it destroys a shown
// window), and for a window still on the screen it waits up to 100 ms for
// the window manager to move it, which it never does when the window's
// size stays the same; a window no longer on the screen leaves at once.
void HideSdlWindow(SDL_Window* sdl) {
  const Uint32 flags = SDL_GetWindowFlags(sdl);
  if (!(flags & SDL_WINDOW_SHOWN)) return;
  if ((flags & SDL_WINDOW_FULLSCREEN) && !(flags & SDL_WINDOW_FOREIGN)) WithdrawSdlWindow(sdl);
  SDL_HideWindow(sdl);
}

}  // namespace

// The ID is erased first, so events already queued for this window resolve to no handle in
// HandleEvent. Hiding runs before destruction so that the full-screen withdrawal in HideSdlWindow
// also applies here.
void DestroySdlWindow(SDL_Window* sdl) {
  if (!sdl) return;
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    SdlIds().erase(SDL_GetWindowID(sdl));
  }
  // SDL hides its own windows before it destroys them, never a foreign one.
  if (!(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FOREIGN)) HideSdlWindow(sdl);
  SDL_DestroyWindow(sdl);
}

// Takes a ShowWindow-style command. SW_MINIMIZE does not show a hidden window, while maximize and
// restore show the window first, because SDL acts on the state of a shown window.
void SdlShow(SDL_Window* sdl, int cmd) {
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  switch (cmd) {
    case SW_HIDE: HideSdlWindow(sdl); break;
    case SW_MINIMIZE: SDL_MinimizeWindow(sdl); break;
    case SW_SHOWMAXIMIZED:
      SDL_ShowWindow(sdl);
      SDL_MaximizeWindow(sdl);
      break;
    case SW_RESTORE:
      SDL_ShowWindow(sdl);
      SDL_RestoreWindow(sdl);
      break;
    // Every other command, SW_SHOW and SW_SHOWNORMAL among them, only shows the window without
    // changing its state.
    default: SDL_ShowWindow(sdl); break;
  }
}

// move and size are independent, so a caller can change one without touching the other. The size
// is clamped to at least 1x1, as at creation.
void SdlSetGeometry(SDL_Window* sdl, const RECT& rc, bool move, bool size) {
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  if (move) SDL_SetWindowPosition(sdl, rc.left, rc.top);
  if (size) SDL_SetWindowSize(sdl, std::max<int>(1, rc.right - rc.left), std::max<int>(1, rc.bottom - rc.top));
}

void SdlSetTitle(SDL_Window* sdl, const std::string& title) {
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  // Titles are kept as interface text and converted to UTF-8 for SDL.
  SDL_SetWindowTitle(sdl, platform::InterfaceTextToUtf8(title).c_str());
}

void SdlSetTopmost(SDL_Window* sdl, bool topmost) {
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  SDL_SetWindowAlwaysOnTop(sdl, topmost ? SDL_TRUE : SDL_FALSE);
}

void SdlSetOpacity(SDL_Window* sdl, BYTE alpha) {
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  // Maps 0 to 255 onto 0.0 to 1.0; for example, an alpha of 128 gives about 0.502.
  SDL_SetWindowOpacity(sdl, static_cast<float>(alpha) / 255.0f);
}

// ---------------------------------------------------------------------------
// Event pump
// ---------------------------------------------------------------------------

namespace {

// Turns a window-relative SDL position into screen coordinates. For a window with no handle the
// point is returned unchanged.
POINT ScreenPoint(uint32_t windowId, int x, int y) {
  HWND hwnd = HwndOfSdlId(windowId);
  POINT pt{x, y};
  if (hwnd) ClientToScreen(hwnd, &pt);
  return pt;
}

// Brings SDL's changes to the stored rect and style, then calls the window procedure. Each case
// returns early when nothing changed, so repeated SDL events cause no duplicate messages. Every
// CallProc runs after the table lock is released.
void OnWindowEvent(const SDL_WindowEvent& e, bool& focusChanged) {
  HWND hwnd = HwndOfSdlId(e.windowID);
  WindowPtr w = Find(hwnd);
  if (!w) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_MOVED: {
      // A desktop window behind the icons is a child: its place is kept in
      // its parent's coordinates.
      int x = e.data1, y = e.data2;
      // For example, a move to (300,200) under a parent whose client origin is (100,50) is stored
      // as (200,150).
      if (WindowPtr parent = w->parent ? Find(w->parent) : nullptr) {
        const POINT origin = ClientOriginOnScreen(parent);
        x -= origin.x;
        y -= origin.y;
      }
      {
        std::lock_guard<std::recursive_mutex> lock(TableMutex());
        LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        // The width and height are kept, so only the origin moves.
        if (w->rect.left == x && w->rect.top == y) return;
        w->rect = RECT{x, y, x + width, y + height};
      }
      CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
      break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      {
        std::lock_guard<std::recursive_mutex> lock(TableMutex());
        // The left and top stay as they are; the window is flagged invalid so that it is repainted
        // at its new size.
        if (w->rect.right - w->rect.left == e.data1 && w->rect.bottom - w->rect.top == e.data2) return;
        w->rect.right = w->rect.left + e.data1;
        w->rect.bottom = w->rect.top + e.data2;
        w->invalid = true;
      }
      // The wParam comes from the current maximized state, so a resize while maximized reports
      // SIZE_MAXIMIZED.
      CallProc(hwnd, WM_SIZE, IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED, MAKELPARAM(e.data1, e.data2));
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED: {
      {
        std::lock_guard<std::recursive_mutex> lock(TableMutex());
        // Minimizing also clears WS_MAXIMIZE, so a later restore event reports SIZE_RESTORED.
        if (w->style & WS_MINIMIZE) return;
        w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
      }
      CallProc(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
      break;
    }
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: {
      RECT rc;
      {
        std::lock_guard<std::recursive_mutex> lock(TableMutex());
        DWORD before = w->style;
        w->style &= ~WS_MINIMIZE;
        if (e.event == SDL_WINDOWEVENT_MAXIMIZED)
          w->style |= WS_MAXIMIZE;
        else
          w->style &= ~WS_MAXIMIZE;
        // Compares the whole style word, so a restore of a window that is neither minimized nor
        // maximized sends nothing.
        if (before == w->style) return;
        rc = w->rect;
      }
      CallProc(hwnd, WM_SIZE, e.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
               MAKELPARAM(rc.right - rc.left, rc.bottom - rc.top));
      break;
    }
    // Only noted here; PumpSdlEvents settles activation once the whole batch is handled.
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      focusChanged = true;
      break;
    // Goes through WM_SYSCOMMAND, not WM_CLOSE, so the window procedure sees the same path as a
    // close from the system menu.
    case SDL_WINDOWEVENT_CLOSE:
      CallProc(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    // The whole window is invalidated without erasing the background.
    case SDL_WINDOWEVENT_EXPOSED:
      InvalidateRect(hwnd, nullptr, FALSE);
      break;
    default:
      break;
  }
}

// Reads display 0's current mode; if that fails, the size sent is 0x0. The wParam of 32 is the
// bits per pixel. The mode is read under the video mutex, but messages are sent after it is
// released.
void OnDisplayChange() {
  platform::NotifyDisplayConfigChanged();
  int w = 0, h = 0;
  {
    std::lock_guard<std::recursive_mutex> video(VideoMutex());
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0) {
      w = mode.w;
      h = mode.h;
    }
  }
  for (HWND top : TopLevelWindows()) SendNotify(top, WM_DISPLAYCHANGE, 32, MAKELPARAM(w, h));
}

// Turns one SDL event into an input event or a window message. Input events carry the target
// handle taken from the SDL window ID, which is nullptr if the window is gone.
void HandleEvent(const SDL_Event& ev, bool& focusChanged) {
  switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      InputEvent e;
      e.kind = InputEvent::Key;
      e.vk = VirtualKeyFromSdl(ev.key.keysym.scancode, ev.key.keysym.sym);
      e.down = ev.type == SDL_KEYDOWN;
      // Keypad Enter shares VK_RETURN with the main Enter key, so it is told apart only by the
      // extended flag.
      e.extended = ev.key.keysym.scancode == SDL_SCANCODE_KP_ENTER;
      e.target = HwndOfSdlId(ev.key.windowID);
      // Keys without a virtual-key code are dropped, and the log is written once only.
      if (e.vk == 0) {
        platform::LogOnce("input-unmapped-key", "input: SDL key %d has no virtual-key code; dropped",
                          static_cast<int>(ev.key.keysym.scancode));
        return;
      }
      DispatchInput(e);
      break;
    }
    case SDL_MOUSEMOTION: {
      // Mouse events that SDL makes up from touch input are ignored, so a touch is not reported
      // twice.
      if (ev.motion.which == SDL_TOUCH_MOUSEID) return;
      // Relative motion is recorded before the absolute move is dispatched.
      AddRelativeMotion(ev.motion.xrel, ev.motion.yrel, 0);
      InputEvent e;
      e.kind = InputEvent::MouseMove;
      POINT pt = ScreenPoint(ev.motion.windowID, ev.motion.x, ev.motion.y);
      e.x = pt.x;
      e.y = pt.y;
      e.target = HwndOfSdlId(ev.motion.windowID);
      DispatchInput(e);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (ev.button.which == SDL_TOUCH_MOUSEID) return;
      // Indexed by SDL button number: 1 (left) gives 0, 2 (middle) gives 2, 3 (right) gives 1, and
      // 4 and 5 give 3 and 4. Index 0 gives -1, which is not dispatched.
      static const int kButtons[] = {-1, 0, 2, 1, 3, 4};
      // Buttons above X2 are ignored. The cursor position is still updated for button 0, before
      // the -1 check.
      if (ev.button.button >= 6) return;
      SetLastCursorPos(ScreenPoint(ev.button.windowID, ev.button.x, ev.button.y));
      InputEvent e;
      e.kind = InputEvent::MouseButton;
      e.button = kButtons[ev.button.button];
      e.down = ev.type == SDL_MOUSEBUTTONDOWN;
      e.target = HwndOfSdlId(ev.button.windowID);
      if (e.button >= 0) DispatchInput(e);
      break;
    }
    case SDL_MOUSEWHEEL: {
      // A flipped wheel is negated so that positive means away from the user. For example, y = 2
      // gives 240 (2 × WHEEL_DELTA).
      int notches = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y;
      // Events with no vertical movement, such as horizontal-only scrolling, are dropped.
      if (notches == 0) return;
      AddRelativeMotion(0, 0, notches * WHEEL_DELTA);
      InputEvent e;
      e.kind = InputEvent::MouseWheel;
      e.wheel = notches * WHEEL_DELTA;
      e.target = HwndOfSdlId(ev.wheel.windowID);
      DispatchInput(e);
      break;
    }
    case SDL_WINDOWEVENT:
      OnWindowEvent(ev.window, focusChanged);
      break;
    case SDL_DISPLAYEVENT:
      OnDisplayChange();
      break;
    default:
      break;
  }
}

}  // namespace

namespace {
// Optional hooks, stored atomically so that any thread can set them. A null value means the hook
// is absent.
std::atomic<void (*)()> g_toolkitPump{nullptr};
std::atomic<void (*)(DWORD)> g_waitWork{nullptr};
}  // namespace

// Calls the wait-work hook with the wait budget, if one is set.
void RunWaitWork(DWORD milliseconds) {
  if (auto work = g_waitWork.load()) work(milliseconds);
}

bool HasWaitWork() { return g_waitWork.load() != nullptr; }

// Returns the part of the budget the hook left unused. For example, 100 ms with 30 ms spent gives
// 70, and 150 ms spent gives 0. INFINITE is returned as is, without measuring.
DWORD RunWaitWorkAndLeft(DWORD milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  RunWaitWork(milliseconds);
  if (milliseconds == INFINITE) return INFINITE;
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
}

// Does nothing off the video thread. Events are drained in batches of 64 under the video mutex
// into a local vector, then handled after the lock is released, so the window procedures reached
// through HandleEvent run without the video mutex.
void PumpSdlEvents() {
  if (!platform::IsVideoThread()) return;
  // The toolkit's own pump runs before SDL's queue is read.
  if (auto pump = g_toolkitPump.load()) pump();
  std::vector<SDL_Event> events;
  {
    std::lock_guard<std::recursive_mutex> video(VideoMutex());
    SDL_PumpEvents();
    SDL_Event batch[64];
    for (;;) {
      // Reads until the queue is empty; a negative error count also ends the loop.
      int n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
      if (n <= 0) break;
      events.insert(events.end(), batch, batch + n);
    }
  }
  bool focusChanged = false;
  for (const SDL_Event& ev : events) HandleEvent(ev, focusChanged);
  if (focusChanged) {
    // The activation follows where SDL says the keyboard focus ended up
    // after the whole batch (focus moving between two of our windows comes
    // as a loss and a gain).
    SDL_Window* focus;
    {
      std::lock_guard<std::recursive_mutex> video(VideoMutex());
      focus = SDL_GetKeyboardFocus();
    }
    // No focused SDL window, or one not registered in SdlIds, deactivates the application.
    HWND owner = focus ? HwndOfSdlId(SDL_GetWindowID(focus)) : nullptr;
    if (owner)
      ActivateWindow(owner);
    else
      DeactivateApp();
  }
}

// ---------------------------------------------------------------------------
// Mouse and cursor
// ---------------------------------------------------------------------------

bool SdlGetGlobalMouse(POINT& pt) {
  // Fills the point with SDL's global mouse position in screen coordinates; the result is true on
  // every call.
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  pt = POINT{x, y};
  return true;
}

// Moves the pointer to a position in screen coordinates, not window coordinates.
void SdlWarpMouse(int x, int y) {
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  SDL_WarpMouseGlobal(x, y);
}

void SdlShowCursor(bool show) {
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

// ---------------------------------------------------------------------------
// Injection
// ---------------------------------------------------------------------------

namespace {

// Returns the SDL ID of the root window above the given handle, because SDL windows are created
// behind top-level windows. A null or unknown handle gives 0, which callers treat as no target.
uint32_t SdlIdOf(HWND hwnd) {
  HWND top = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  WindowPtr w = Find(top);
  if (!w) return 0;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  return w->sdlId;
}

}  // namespace

// Injects the event into SDL's queue, so it comes back through PumpSdlEvents and HandleEvent like
// hardware input. Returns false without video, for keys with no scancode, for events with no
// target SDL window, or when SDL does not queue the event.
bool InjectThroughSdl(const InputEvent& e) {
  if (!platform::VideoAvailable()) return false;
  SDL_Event ev{};
  switch (e.kind) {
    case InputEvent::Key: {
      int scancode = platform::SdlScancodeFromVirtualKey(e.vk);
      // Keys go to the focused window, or to the active window when nothing has focus.
      HWND focus = GetFocus() ? GetFocus() : GetActiveWindow();
      uint32_t id = SdlIdOf(focus);
      if (!scancode || !id) return false;
      ev.type = e.down ? SDL_KEYDOWN : SDL_KEYUP;
      ev.key.windowID = id;
      ev.key.state = e.down ? SDL_PRESSED : SDL_RELEASED;
      ev.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
      {
        std::lock_guard<std::recursive_mutex> video(VideoMutex());
        // The keycode is derived from the current layout, so HandleEvent's letter mapping gets
        // back the virtual key that was injected.
        ev.key.keysym.sym = SDL_GetKeyFromScancode(ev.key.keysym.scancode);
      }
      break;
    }
    case InputEvent::MouseMove: {
      // Targets whatever window lies under the point, converting the point to coordinates relative
      // to that root's client origin.
      HWND under = WindowFromPoint(POINT{e.x, e.y});
      uint32_t id = SdlIdOf(under);
      if (!id) return false;
      HWND top = HwndOfSdlId(id);
      POINT origin{0, 0};
      ClientToScreen(top, &origin);
      POINT last = LastCursorPos();
      ev.type = SDL_MOUSEMOTION;
      ev.motion.windowID = id;
      ev.motion.x = e.x - origin.x;
      ev.motion.y = e.y - origin.y;
      // The relative motion is measured from the last cursor position recorded by HandleEvent or
      // the rest of this module.
      ev.motion.xrel = e.x - last.x;
      ev.motion.yrel = e.y - last.y;
      break;
    }
    case InputEvent::MouseButton: {
      // A button is pressed at the last known cursor position, since these button events carry no
      // point.
      POINT pt = LastCursorPos();
      HWND under = WindowFromPoint(pt);
      uint32_t id = SdlIdOf(under);
      if (!id) return false;
      HWND top = HwndOfSdlId(id);
      POINT origin{0, 0};
      ClientToScreen(top, &origin);
      // Reverses kButtons in HandleEvent: 0 is left, 1 right, 2 middle, 3 and 4 are X1 and X2.
      static const Uint8 kSdlButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1,
                                          SDL_BUTTON_X2};
      if (e.button < 0 || e.button > 4) return false;
      ev.type = e.down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      ev.button.windowID = id;
      ev.button.button = kSdlButtons[e.button];
      ev.button.state = e.down ? SDL_PRESSED : SDL_RELEASED;
      ev.button.clicks = 1;
      ev.button.x = pt.x - origin.x;
      ev.button.y = pt.y - origin.y;
      break;
    }
    case InputEvent::MouseWheel: {
      uint32_t id = SdlIdOf(GetFocus() ? GetFocus() : GetActiveWindow());
      if (!id) return false;
      ev.type = SDL_MOUSEWHEEL;
      ev.wheel.windowID = id;
      // Integer division truncates, so an injected delta of 240 gives 2 notches, while 60 gives 0,
      // which HandleEvent then drops.
      ev.wheel.y = e.wheel / WHEEL_DELTA;
      ev.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      break;
    }
  }
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  // SDL_PushEvent returns 1 when the event is queued, 0 when a filter drops it, and a negative
  // value on error.
  return SDL_PushEvent(&ev) == 1;
}

}  // namespace platform::user

namespace platform {
// The pump, or null to remove it, is called at the start of each PumpSdlEvents on the video
// thread.
void SetToolkitEventPump(void (*pump)()) { user::g_toolkitPump.store(pump); }

// The hook, or null to remove it, is read by RunWaitWork and HasWaitWork.
void SetWaitWork(void (*work)(DWORD)) { user::g_waitWork.store(work); }

// Detaches the handle from its SDL window without destroying it. Afterwards GetSdlWindow returns
// nullptr and the window's queued events resolve to no handle.
void ForgetSdlWindow(HWND hWnd) {
  user::WindowPtr w = user::Find(hWnd);
  if (!w) return;
  // Same lock order as CreateSdlWindow: video first, then table.
  std::lock_guard<std::recursive_mutex> video(VideoMutex());
  std::lock_guard<std::recursive_mutex> lock(user::TableMutex());
  if (!w->sdl) return;
  // Left as it is: destroying or hiding it would wait for a window that
  // is no more.
  user::SdlIds().erase(w->sdlId);
  w->sdl = nullptr;
}
}  // namespace platform
