// A renderer stand-in in another process: a top-level window of the class
// given as argv[1] (with "child" as argv[3]: a child of a top-level window,
// as the wallpaper's window is) that writes "ready" to the file argv[2] once
// it exists, then "reload <wParam> <lParam>" when the reload message
// arrives, and ends (or after 10 s).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {
UINT g_reload = 0;
const char* g_report = nullptr;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == g_reload && g_reload) {
    std::ofstream(g_report, std::ios::app) << "reload " << wParam << " " << lParam << "\n";
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_report = argv[2];
  g_reload = RegisterWindowMessageA("TorvellineReloadRegInfoMessage");
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = argv[1];
  RegisterClassA(&wc);
  HWND parent = nullptr;
  if (argc > 3 && std::string(argv[3]) == "child") {
    WNDCLASSA desktop{};
    desktop.lpfnWndProc = DefWindowProcA;
    desktop.lpszClassName = "WorkerW";
    RegisterClassA(&desktop);
    parent = CreateWindowExA(0, "WorkerW", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!parent) return 3;
  }
  HWND hwnd = CreateWindowExA(0, argv[1], "peer", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent, nullptr,
                              nullptr, nullptr);
  if (!hwnd) return 3;
  std::ofstream(g_report, std::ios::app) << "ready\n";
  SetTimer(parent ? parent : hwnd, 1, 10000, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    DispatchMessageA(&msg);
  }
  return 0;
}
