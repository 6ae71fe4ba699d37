// Shared pieces of the window tests: headless set-up, a window class whose
// procedure records every message, and queue helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace wintest {

struct Record {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

inline std::mutex& RecordMutex() {
  static std::mutex m;
  return m;
}

inline std::vector<Record>& Records() {
  static std::vector<Record> r;
  return r;
}

inline void ClearRecords() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  Records().clear();
}

// Messages of one window, optionally only those in the list.
inline std::vector<UINT> MessagesOf(HWND hwnd, const std::vector<UINT>& only = {}) {
  std::lock_guard<std::mutex> lock(RecordMutex());
  std::vector<UINT> out;
  for (const auto& r : Records()) {
    if (r.hwnd != hwnd) continue;
    if (!only.empty() && std::find(only.begin(), only.end(), r.msg) == only.end()) continue;
    out.push_back(r.msg);
  }
  return out;
}

inline std::vector<Record> RecordsOf(HWND hwnd, UINT msg) {
  std::lock_guard<std::mutex> lock(RecordMutex());
  std::vector<Record> out;
  for (const auto& r : Records()) {
    if (r.hwnd == hwnd && r.msg == msg) out.push_back(r);
  }
  return out;
}

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Records().push_back(Record{hwnd, msg, wParam, lParam});
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline const char* RecordingClass() {
  static const char* name = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = "BQ Recording Window";
    RegisterClassA(&wc);
    return "BQ Recording Window";
  }();
  return name;
}

inline HWND MakeWindow(DWORD style = WS_POPUP | WS_VISIBLE, RECT rc = {100, 100, 420, 340}, HWND parent = nullptr,
                       const char* title = "test window") {
  return CreateWindowExA(0, RecordingClass(), title, style, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                         parent, nullptr, nullptr, nullptr);
}

// Removes and dispatches everything that is waiting.
inline int Drain(HWND filter = nullptr) {
  MSG msg;
  int n = 0;
  while (PeekMessageA(&msg, filter, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    ++n;
  }
  return n;
}

// Windows are virtual in these tests, whatever the developer's machine has.
class HeadlessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    char dir[] = "/tmp/bq-window-test-XXXXXX";
    if (mkdtemp(dir)) {
      runtimeDir = dir;
      setenv("XDG_RUNTIME_DIR", dir, 1);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!runtimeDir.empty()) std::filesystem::remove_all(runtimeDir, ec);
  }
  std::string runtimeDir;
};

// Registered once for the whole program, whichever test files include this.
inline const auto* const g_headlessEnv = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

}  // namespace wintest
