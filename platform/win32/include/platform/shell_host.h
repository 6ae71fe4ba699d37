// The seam between the layer's tray icons and a toolkit that can show them.
#pragma once

#include <string>

#include "win32/base.h"

namespace platform {

struct TrayIcon {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  std::string tip;
  bool hidden = false;
  UINT balloonTimeoutMs = 0;  // the last balloon's time-out (0: the desktop's own)
  HICON icon = nullptr;       // the icon shown (NIF_ICON; null: none given)
};

struct TrayPresenter {
  // Called on the thread that called Shell_NotifyIcon.
  void (*show)(const TrayIcon& icon);  // added or changed
  void (*remove)(HWND owner, UINT id);
  void (*balloon)(const TrayIcon& icon, const std::string& title, const std::string& text);
};

// Installs a presenter (nullptr: none, icons are only kept). Returns the old one.
const TrayPresenter* SetTrayPresenter(const TrayPresenter* presenter);

// The icons the layer holds, in the order they were added.
size_t TrayIconCount();
bool GetTrayIcon(size_t index, TrayIcon& out);

}  // namespace platform
