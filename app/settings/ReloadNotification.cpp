// Tells a running renderer to read the settings again: the registered
// message posted to its window, found among the top-level windows and their
// descendants, or to every top-level window when there is none or the posts
// to the windows found fail.

#include <cstring>

#include "ReloadNotification.h"

namespace {

constexpr const char* kRendererClass = "Direct3D Window";

struct SRendererSearch {
  HWND hProgman = nullptr;
  HWND hShellView = nullptr;
  HWND hIconList = nullptr;
  HWND hRenderer = nullptr;
};

std::string ClassNameOf(HWND hWnd) {
  char name[1025] = {};
  GetClassNameA(hWnd, name, 1024);
  return name;
}

}  // namespace

BOOL CALLBACK EnumDesktopChildWindow(HWND hWnd, LPARAM lParam) {
  auto* search = reinterpret_cast<SRendererSearch*>(lParam);
  std::string cls = ClassNameOf(hWnd);
  if (cls == "SysListView32") {
    HWND parent = GetParent(hWnd);
    if (parent && ClassNameOf(parent) == "SHELLDLL_DefView") {
      search->hShellView = parent;
      search->hIconList = hWnd;
      return search->hRenderer == nullptr;
    }
    return TRUE;
  }
  if (cls == kRendererClass) {
    search->hRenderer = hWnd;
    return search->hIconList == nullptr;
  }
  return TRUE;
}

BOOL CALLBACK EnumRendererTopWindow(HWND hWnd, LPARAM lParam) {
  auto* search = reinterpret_cast<SRendererSearch*>(lParam);
  if (ClassNameOf(hWnd) == kRendererClass) {
    search->hRenderer = hWnd;
    return !(search->hShellView && search->hIconList);
  }
  EnumChildWindows(hWnd, EnumDesktopChildWindow, lParam);
  return !(search->hShellView && search->hIconList && search->hRenderer);
}

void FindRendererWindows(HWND* phProgman, HWND* phShellView, HWND* phIconList, HWND* phRenderer) {
  SRendererSearch search;
  search.hProgman = FindWindowA("Progman", nullptr);
  EnumWindows(EnumRendererTopWindow, reinterpret_cast<LPARAM>(&search));
  if (phProgman) *phProgman = search.hProgman;
  if (phShellView) *phShellView = search.hShellView;
  if (phIconList) *phIconList = search.hIconList;
  if (phRenderer) *phRenderer = search.hRenderer;
}

void PostReloadSettingsMessage() {
  UINT message = RegisterWindowMessageA(kReloadSettingsMessageName);
  // The window found can be a record left by a renderer that did not end by
  // its own close: a post that fails is forgotten with it, so the search runs
  // once more, and without a renderer the message reaches every top-level
  // window.
  for (int search = 0; search < 2; ++search) {
    HWND renderer = nullptr;
    FindRendererWindows(nullptr, nullptr, nullptr, &renderer);
    if (!renderer) break;
    if (PostMessageA(renderer, message, 0, 0)) return;
  }
  PostMessageA(HWND_BROADCAST, message, 0, 0);
}
