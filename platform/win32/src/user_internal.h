// Internals shared by the window, message, input and SDL files of the layer.
//
// Sections: window classes and windows, the window table, message queues,
// activation and focus, input, SDL backing, cross-process windows.
//
// Locking: one table mutex guards the class list, the window table and
// every Window's fields; window procedures are never called with it held.
// Each Queue has its own mutex.
#pragma once

#include "wait_work.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/window.h"

struct SDL_Window;

namespace platform::user {

// ---------------------------------------------------------------------------
// Window classes and windows
// ---------------------------------------------------------------------------

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::vector<uint8_t> classExtra;
  int windowCount = 0;
  bool toolkitHosted = false;  // drawn by another toolkit: no SDL window
  // A window of the desktop shell (user_desktop_shell.cpp): virtual, and its
  // children are desktop windows behind all others.
  bool desktopShell = false;
};

enum class WindowKind { Local, Remote, Desktop };

struct Window {
  HWND hwnd = nullptr;
  WindowKind kind = WindowKind::Local;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string title;
  HWND parent = nullptr;  // WS_CHILD windows only
  HWND owner = nullptr;   // top-level windows only
  bool messageOnly = false;
  std::vector<HWND> children;  // z-order, top first
  RECT rect{};                 // in the parent's client coordinates (screen for top-level)
  HINSTANCE instance = nullptr;
  LONG_PTR id = 0;  // GWLP_ID: the control id of a child
  LONG_PTR userData = 0;
  std::vector<uint8_t> extra;
  std::map<std::string, HANDLE> props;
  DWORD threadId = 0;
  bool destroying = false;
  bool invalid = false;  // needs WM_PAINT
  bool erase = false;
  BYTE alpha = 255;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  SDL_Window* sdl = nullptr;
  uint32_t sdlId = 0;
  // Remote windows (another process of the user).
  int remotePid = 0;
  uint32_t remoteId = 0;
};

using WindowPtr = std::shared_ptr<Window>;

std::recursive_mutex& TableMutex();

// Lookup of a live window (nullptr for unknown, destroyed or remote handles
// unless allowRemote).
WindowPtr Find(HWND hwnd, bool allowRemote = false);
// Every live local top-level window (no message-only windows), z-order.
std::vector<HWND> TopLevelWindows();
// Every live local window of a thread.
std::vector<HWND> WindowsOfThread(DWORD threadId);
// Screen position of a window's client origin.
POINT ClientOriginOnScreen(const WindowPtr& w);
// The window procedure call, with no lock held.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// A proxy handle for a window of another process (kept while this process
// lives; the same remote window gives the same handle).
HWND RemoteHandle(int pid, uint32_t remoteId, const std::string& cls, const std::string& title);
// The local id the layer publishes for a local window.
uint32_t LocalId(HWND hwnd);
HWND HandleFromLocalId(uint32_t id);
// Whether a handle came from LoadIcon/LoadCursor/LoadImage, and which kind.
bool IconHandleKind(HICON handle, bool& cursor);
// A thread ended: its windows leave the table without their procedures
// being called (nothing runs on a thread that is gone).
void DropWindowsOfThread(DWORD threadId);
// Rect of the desktop window (the primary monitor's bounds as last seen).
void SetDesktopRect(const RECT& rc);
// The desktop shell's windows (user_desktop_shell.cpp).
void MarkClassDesktopShell(const char* className);
// "Progman": its look-up makes the shell's windows.
bool IsDesktopShellEntryClassName(const char* name);
// Makes the shell's windows on the calling thread, once per process.
void EnsureDesktopShell();

// ---------------------------------------------------------------------------
// Message queues
// ---------------------------------------------------------------------------

struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  bool waited = true;  // false for SendNotifyMessage
  std::shared_ptr<struct Queue> sender;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  uint64_t due = 0;  // GetTickCount64 scale
};

struct QueuedMessage {
  MSG msg{};
  bool input = false;  // keyboard or mouse input (gets WM_SETCURSOR on retrieval)
};

struct Queue {
  DWORD threadId = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QueuedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  int inSend = 0;  // depth of sent messages being processed
  DWORD lastTime = 0;
  POINT lastPoint{};
  void Notify();
};

using QueuePtr = std::shared_ptr<Queue>;

// The calling thread's queue, created on first use.
QueuePtr CurrentQueue();
// The queue of a thread; nullptr when the thread has none.
QueuePtr QueueOf(DWORD threadId);
// Posts to the window's thread queue (window checked by the caller).
bool PostToQueue(const QueuePtr& q, const MSG& msg, bool input);
// Drops a destroyed window's posted messages and timers.
void ForgetWindow(HWND hwnd, DWORD threadId);
// Sends without waiting for a result (SendNotifyMessage semantics).
void SendNotify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Keeps a waiting GetMessage of another thread going round again.
void WakeAllQueues();

// ---------------------------------------------------------------------------
// Activation, focus and input
// ---------------------------------------------------------------------------

void ActivateWindow(HWND hwnd);
// The application lost the focus to another program.
void DeactivateApp();
// Called while a window is hidden or destroyed.
void WindowGone(HWND hwnd, bool destroyed);

struct InputEvent {
  enum Kind { Key, MouseMove, MouseButton, MouseWheel } kind = Key;
  UINT vk = 0;
  bool down = false;
  bool extended = false;
  int x = 0, y = 0;   // screen (mouse move, buttons)
  int button = 0;     // 0 left, 1 right, 2 middle, 3 x1, 4 x2
  int wheel = 0;      // WHEEL_DELTA units
  HWND target = nullptr;  // the SDL window the event came from (may be null)
};

// Updates key and cursor state and posts the resulting message.
void DispatchInput(const InputEvent& e);
void AddRelativeMotion(int dx, int dy, int dwheel);
// An input message left the queue: the key state of GetKeyState follows.
void NoteRetrievedInput(const MSG& msg);
// Set before each mouse message is returned, as the platform does.
void SendSetCursor(const MSG& msg);
// Mouse position without the SDL query (last known).
POINT LastCursorPos();
void SetLastCursorPos(POINT pt);

// ---------------------------------------------------------------------------
// SDL backing
// ---------------------------------------------------------------------------

uint32_t SdlWindowFlags();
// Runs the guard of SetGlWindowGuard (video thread, before SDL_CreateWindow).
void BeforeGlWindow();
// Creates the SDL window of a top-level window, or of a child of a
// desktop-shell window as a desktop window (video thread only).
void CreateSdlWindow(const WindowPtr& w, bool desktop = false);
void DestroySdlWindow(SDL_Window* sdl);
void SdlShow(SDL_Window* sdl, int cmd);
void SdlSetGeometry(SDL_Window* sdl, const RECT& rc, bool move, bool size);
void SdlSetTitle(SDL_Window* sdl, const std::string& title);
void SdlSetTopmost(SDL_Window* sdl, bool topmost);
void SdlSetOpacity(SDL_Window* sdl, BYTE alpha);
// Turns pending SDL events into messages (video thread only).
void PumpSdlEvents();
// RunWaitWork and HasWaitWork: wait_work.h.
// With a display, queues the event as SDL input (so it takes the path of
// real input) and returns true; false headless.
bool InjectThroughSdl(const InputEvent& e);
bool SdlGetGlobalMouse(POINT& pt);
void SdlWarpMouse(int x, int y);
void SdlShowCursor(bool show);

// ---------------------------------------------------------------------------
// Cross-process windows
// ---------------------------------------------------------------------------

// Publishes the local top-level windows and their descendants for
// FindWindow and EnumChildWindows of other processes (called after creation,
// destruction and title changes).
void PublishWindows();
// Finds a window of another process of the user.
HWND FindRemoteWindow(LPCSTR cls, LPCSTR title);
// Every published top-level window of the other processes of the user.
std::vector<HWND> RemoteTopLevelWindows();
// The published descendants of a window of another process, parents first.
std::vector<HWND> RemoteDescendants(const WindowPtr& w);
// Whether the other process still has the window.
bool RemoteAlive(const WindowPtr& w);
// Sends a posted message to a window of another process; false when the
// peer is gone.
bool PostRemote(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts to every top-level window of every other process of the user.
void BroadcastRemote(UINT msg, WPARAM wParam, LPARAM lParam);
// Removes this process's published list and message socket at once, for an
// end without the exit handlers (the termination watcher's last resort):
// only unlink() on paths made when the socket was bound, so it may run while
// the rest of the program is stuck anywhere.
void RemoveOwnWindowFilesNow();

}  // namespace platform::user
