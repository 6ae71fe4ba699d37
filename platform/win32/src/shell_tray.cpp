// Tray icons: kept by the layer and shown by the installed presenter when
// there is one (the dialog layer's: a StatusNotifier item where the desktop
// has a host for them, else a status icon).

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/log.h"
#include "platform/shell_host.h"
#include "win32/errors.h"
#include "win32/shell.h"

namespace platform {
namespace {

struct Tray {
  std::mutex mutex;
  std::vector<TrayIcon> icons;
  const TrayPresenter* presenter = nullptr;
};

Tray& T() {
  static Tray* t = new Tray();
  return *t;
}

std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

const TrayPresenter* SetTrayPresenter(const TrayPresenter* presenter) {
  std::lock_guard<std::mutex> lock(T().mutex);
  const TrayPresenter* old = T().presenter;
  T().presenter = presenter;
  return old;
}

size_t TrayIconCount() {
  std::lock_guard<std::mutex> lock(T().mutex);
  return T().icons.size();
}

bool GetTrayIcon(size_t index, TrayIcon& out) {
  std::lock_guard<std::mutex> lock(T().mutex);
  if (index >= T().icons.size()) return false;
  out = T().icons[index];
  return true;
}

}  // namespace platform

BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA data) {
  using platform::TrayIcon;
  // The oldest form ends after a 64-character tip.
  constexpr DWORD kSmallest = offsetof(NOTIFYICONDATAA, szTip) + 64;
  if (!data || data->cbSize < kSmallest) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool full = data->cbSize >= offsetof(NOTIFYICONDATAA, guidItem);
  size_t tipSize = data->cbSize >= offsetof(NOTIFYICONDATAA, dwState) ? sizeof(data->szTip) : 64;
  auto& tray = platform::T();
  std::unique_lock<std::mutex> lock(tray.mutex);
  auto it = tray.icons.begin();
  for (; it != tray.icons.end(); ++it) {
    if (it->owner == data->hWnd && it->id == data->uID) break;
  }
  const platform::TrayPresenter* presenter = tray.presenter;
  switch (dwMessage) {
    case NIM_ADD:
    case NIM_MODIFY: {
      if ((dwMessage == NIM_ADD) != (it == tray.icons.end())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (dwMessage == NIM_ADD) {
        tray.icons.push_back(TrayIcon{data->hWnd, data->uID, 0, {}, false, 0, nullptr});
        it = tray.icons.end() - 1;
      }
      if (data->uFlags & NIF_MESSAGE) it->callbackMessage = data->uCallbackMessage;
      if (data->uFlags & NIF_TIP) it->tip = platform::Bounded(data->szTip, tipSize);
      if (data->uFlags & NIF_ICON) it->icon = data->hIcon;
      if ((data->uFlags & NIF_STATE) && full && (data->dwStateMask & NIS_HIDDEN))
        it->hidden = (data->dwState & NIS_HIDDEN) != 0;
      if ((data->uFlags & NIF_INFO) && full) it->balloonTimeoutMs = data->uTimeout;
      TrayIcon icon = *it;
      std::string title, text;
      bool balloon = (data->uFlags & NIF_INFO) && full;
      if (balloon) {
        title = platform::Bounded(data->szInfoTitle, sizeof(data->szInfoTitle));
        text = platform::Bounded(data->szInfo, sizeof(data->szInfo));
      }
      lock.unlock();
      if (presenter) {
        presenter->show(icon);
        if (balloon && !text.empty() && presenter->balloon) presenter->balloon(icon, title, text);
      } else {
        platform::LogOnce("tray-headless", "tray: no notification area without a display; icons are only kept");
        if (balloon && !text.empty()) platform::Log("tray: %s: %s", title.c_str(), text.c_str());
      }
      return TRUE;
    }
    case NIM_DELETE: {
      if (it == tray.icons.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      HWND owner = it->owner;
      UINT id = it->id;
      tray.icons.erase(it);
      lock.unlock();
      if (presenter) presenter->remove(owner, id);
      return TRUE;
    }
    case NIM_SETFOCUS:
    case NIM_SETVERSION:
      return it != tray.icons.end();
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}
