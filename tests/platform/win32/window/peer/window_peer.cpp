// A second process for the cross-process window tests:
//   window_peer <class> <title> <registered message name> [<parent class>]
// opens a window (with a parent class: a child of a top-level window of that
// class), prints "ready", and waits for the registered message.
// Exit code 0: it came with wParam 7 and lParam 9; 3: other parameters;
// 2: nothing within 20 seconds.

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace {

UINT g_message = 0;
int g_exit = 2;

LRESULT CALLBACK PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_message && msg == g_message) {
    g_exit = (wParam == 7 && lParam == 9) ? 0 : 3;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void CALLBACK GiveUp(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 64;
  WNDCLASSA wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = argv[1];
  if (!RegisterClassA(&wc)) return 65;
  HWND parent = nullptr;
  if (argc == 5) {
    WNDCLASSA pc{};
    pc.lpfnWndProc = DefWindowProcA;
    pc.lpszClassName = argv[4];
    if (!RegisterClassA(&pc)) return 65;
    parent = CreateWindowExA(0, argv[4], "parent", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!parent) return 66;
  }
  HWND hwnd = CreateWindowExA(0, argv[1], argv[2], parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent, nullptr,
                              nullptr, nullptr);
  if (!hwnd) return 66;
  g_message = RegisterWindowMessageA(argv[3]);
  SetTimer(nullptr, 0, 20000, GiveUp);
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  DestroyWindow(hwnd);
  if (parent) DestroyWindow(parent);
  return g_exit;
}
