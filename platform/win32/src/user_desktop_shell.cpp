// The desktop shell's windows as programs find them: "Progman" titled
// "Program Manager" holding the icon view "SHELLDLL_DefView", and the worker
// windows "WorkerW" that the shell makes behind the icons when Progman
// receives the message 0x052C. The windows are virtual (the real desktop's
// icons belong to whatever desktop the user runs); what a program puts into
// them as a child window becomes a real window of the desktop type behind
// every other window (user_desktop_x11.cpp).
//
// The windows are made on the first look-up of "Progman", on the thread that
// looks (its message loop serves their messages); they never take the
// activation nor the mouse, and they take the
// shape of the system build that "ntdll" reports: from build 26100 the
// worker is a child of Progman and the icon view stays there; before, the
// icon view moves into a top-level worker with a second worker behind it.

#include <mutex>
#include <strings.h>

#include "platform/log.h"
#include "user_internal.h"
#include "win32/module.h"
#include "win32/sysinfo.h"

namespace platform::user {
namespace {

constexpr UINT kSpawnWorker = 0x052C;
constexpr DWORD kModernShellBuild = 26100;

struct Shell {
  HWND progman = nullptr;
  HWND iconView = nullptr;
  bool spawned = false;
};

Shell& S() {
  static Shell* shell = new Shell();
  return *shell;
}

DWORD ReportedBuild() {
  DWORD build = kModernShellBuild;
  if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    auto getVersion = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (getVersion && getVersion(&info) == 0) build = info.dwBuildNumber;
    FreeLibrary(ntdll);
  }
  return build;
}

LRESULT CALLBACK ShellProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// The desktop window's rectangle (the primary monitor as the display layer
// reports it).
RECT VirtualScreen() {
  RECT rc{0, 0, 1024, 768};
  GetWindowRect(GetDesktopWindow(), &rc);
  return rc;
}

// The worker behind the icons, made once.
void SpawnWorker() {
  Shell& shell = S();
  if (shell.spawned) return;
  shell.spawned = true;
  const RECT screen = VirtualScreen();
  const int width = screen.right - screen.left, height = screen.bottom - screen.top;
  if (ReportedBuild() >= kModernShellBuild) {
    CreateWindowExA(0, "WorkerW", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, shell.progman, nullptr, nullptr,
                    nullptr);
    return;
  }
  // Top-level windows are made at the top: the one behind the icons first.
  HWND behind = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE, screen.left, screen.top, width, height,
                                nullptr, nullptr, nullptr, nullptr);
  HWND holder = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE, screen.left, screen.top, width, height,
                                nullptr, nullptr, nullptr, nullptr);
  if (holder && shell.iconView) SetParent(shell.iconView, holder);
  (void)behind;
}

LRESULT CALLBACK ProgmanProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kSpawnWorker) {
    if (wParam == 13) SpawnWorker();
    return 0;
  }
  return ShellProc(hwnd, msg, wParam, lParam);
}

void RegisterShellClass(const char* name, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassA(&wc);
  MarkClassDesktopShell(name);
}

}  // namespace

bool IsDesktopShellEntryClassName(const char* name) {
  return name && !IS_INTRESOURCE(name) && strcasecmp(name, "Progman") == 0;
}

void EnsureDesktopShell() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterShellClass("Progman", ProgmanProc);
    RegisterShellClass("WorkerW", ShellProc);
    RegisterShellClass("SHELLDLL_DefView", ShellProc);
    const RECT screen = VirtualScreen();
    const int width = screen.right - screen.left, height = screen.bottom - screen.top;
    Shell& shell = S();
    shell.progman = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE, screen.left, screen.top,
                                    width, height, nullptr, nullptr, nullptr, nullptr);
    if (!shell.progman) {
      platform::Log("window: the desktop shell's windows could not be made");
      return;
    }
    SetWindowPos(shell.progman, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    shell.iconView = CreateWindowExA(0, "SHELLDLL_DefView", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                     shell.progman, nullptr, nullptr, nullptr);
  });
}

}  // namespace platform::user
