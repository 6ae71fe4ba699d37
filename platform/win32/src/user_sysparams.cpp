// System parameters kept by the layer, and icon and cursor handles.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kernel_paths.h"
#include "platform/desktop_profile.h"
#include "platform/log.h"
#include "platform/window_host.h"
#include "user_internal.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/power.h"
#include "win32/registry.h"
#include "win32/resource.h"

namespace {

std::mutex g_mutex;
std::string g_wallpaper;
bool g_wallpaperSet = false;

// The user profile's wallpaper ("WallPaper" of the registry store).
std::string ProfileWallpaper() {
  char text[260] = {};
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, platform::kDesktopProfileKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::string();
  const LONG result = RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return std::string();
  return std::string(text, strnlen(text, sizeof text));
}
RECT g_primary{0, 0, 1024, 768};

// The screensaver-running flag, shared by the user's processes. A process
// sets it by holding a shared lock on the flag file (an open-file-description
// lock, so that it is this process's own and is never given up by another
// descriptor of the file closing) and clears it by letting go. The kernel
// lets go for a process that ends in any way, killed or crashed included, so
// the flag never outlives the saver that set it. It reads as set while any
// process, this one included, holds such a lock. Guarded by g_mutex.
int g_runningHold = -1;

std::string RunningFlagPath() {
  std::string dir = platform::kernel::RuntimeDir();
  return dir.empty() ? std::string() : dir + "/screensaver-running";
}

// The flag file, not followed when it is a link and accepted only as a
// regular file of this user; -1 when it is missing or refused.
int OpenRunningFlagFile(bool create) {
  const std::string path = RunningFlagPath();
  if (path.empty()) return -1;
  return platform::OpenRegularFile(
      path.c_str(), (create ? platform::kOpenRead | platform::kOpenWrite | platform::kOpenCreate : platform::kOpenRead) |
                        platform::kOpenOwnFile);
}

struct flock WholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however long
  range.l_pid = 0;
  return range;
}

bool ReadRunningFlag() {
  if (g_runningHold >= 0) return true;
  const int fd = OpenRunningFlagFile(false);
  if (fd < 0) return false;
  // Asks whether an exclusive lock could be had, without taking one: it
  // could not while somebody holds the flag.
  struct flock probe = WholeFile(F_WRLCK);
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

bool WriteRunningFlag(bool running) {
  if (!running) {
    if (g_runningHold >= 0) close(g_runningHold);
    g_runningHold = -1;
    return true;
  }
  if (g_runningHold >= 0) return true;
  const int fd = OpenRunningFlagFile(true);
  if (fd < 0) {
    platform::LogOnce("spi-running-open", "window: cannot open the screensaver-running flag %s: %s",
                      RunningFlagPath().c_str(), std::strerror(errno));
    return false;
  }
  // Holders share the lock; nobody takes it exclusively, so this never waits.
  struct flock hold = WholeFile(F_RDLCK);
  while (fcntl(fd, F_OFD_SETLK, &hold) != 0) {
    if (errno == EINTR) continue;
    platform::LogOnce("spi-running-lock", "window: cannot hold the screensaver-running flag: %s",
                      std::strerror(errno));
    close(fd);
    return false;
  }
  g_runningHold = fd;
  return true;
}

}  // namespace

namespace platform {

void SetPrimaryScreenRect(const RECT& rc) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_primary = rc;
  }
  user::SetDesktopRect(rc);
}

}  // namespace platform

BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  std::unique_lock<std::mutex> lock(g_mutex);
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
    case SPI_GETPOWEROFFACTIVE:
    case SPI_GETLOWPOWERACTIVE: {
      if (!pvParam) break;
      BOOL active = action == SPI_GETSCREENSAVEACTIVE ? TRUE : FALSE;
      int timeout = 0;
      if (action == SPI_GETPOWEROFFACTIVE && platform::QueryMonitorPower(nullptr, &timeout)) active = timeout > 0;
      *static_cast<BOOL*>(pvParam) = active;
      return TRUE;
    }
    case SPI_GETSCREENSAVETIMEOUT:
    case SPI_GETPOWEROFFTIMEOUT:
    case SPI_GETLOWPOWERTIMEOUT: {
      if (!pvParam) break;
      // The power-off time is the display's own (DPMS) switch-off time.
      int timeout = action == SPI_GETSCREENSAVETIMEOUT ? 600 : 0;
      if (action == SPI_GETPOWEROFFTIMEOUT) platform::QueryMonitorPower(nullptr, &timeout);
      *static_cast<int*>(pvParam) = timeout;
      return TRUE;
    }
    case SPI_SETSCREENSAVEACTIVE:
    case SPI_SETSCREENSAVETIMEOUT:
      return TRUE;
    case SPI_GETSCREENSAVERRUNNING:
      if (!pvParam) break;
      *static_cast<BOOL*>(pvParam) = ReadRunningFlag() ? TRUE : FALSE;
      return TRUE;
    case SPI_SETSCREENSAVERRUNNING: {
      bool before = ReadRunningFlag();
      if (pvParam) *static_cast<BOOL*>(pvParam) = before ? TRUE : FALSE;
      return WriteRunningFlag(uiParam != 0) ? TRUE : FALSE;
    }
    case SPI_GETDESKWALLPAPER: {
      if (!pvParam || uiParam == 0) break;
      const std::string wallpaper = g_wallpaperSet ? g_wallpaper : ProfileWallpaper();
      char* out = static_cast<char*>(pvParam);
      size_t n = std::min<size_t>(uiParam - 1, wallpaper.size());
      std::memcpy(out, wallpaper.data(), n);
      out[n] = 0;
      return TRUE;
    }
    case SPI_SETDESKWALLPAPER: {
      // The layer's desktop: the wallpaper of this session, and the user
      // profile's "WallPaper" in the registry store when asked to write it.
      // The real desktop's wallpaper is never changed.
      g_wallpaper = pvParam ? static_cast<const char*>(pvParam) : "";
      g_wallpaperSet = true;
      const std::string written = g_wallpaper;
      lock.unlock();
      if (fWinIni & SPIF_UPDATEINIFILE) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, platform::kDesktopProfileKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr) == ERROR_SUCCESS) {
          const LSTATUS set = RegSetValueExA(key, "WallPaper", 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(written.c_str()),
                                             static_cast<DWORD>(written.size() + 1));
          if (set != ERROR_SUCCESS)
            platform::LogOnce("spi-wallpaper-write", "window: cannot store the profile's WallPaper: error %ld",
                              static_cast<long>(set));
          RegCloseKey(key);
        }
      }
      if (fWinIni & SPIF_SENDCHANGE) {
        for (HWND h : platform::user::TopLevelWindows())
          platform::user::SendNotify(h, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
      }
      return TRUE;
    }
    case SPI_GETWORKAREA:
      if (!pvParam) break;
      *static_cast<RECT*>(pvParam) = g_primary;
      return TRUE;
    default:
      platform::LogOnce(("spi-" + std::to_string(action)).c_str(), "window: SystemParametersInfo action 0x%04X is not supported", action);
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Icons and cursors: handles that name what was asked for.
// ---------------------------------------------------------------------------

namespace {

std::mutex g_iconMutex;
std::map<std::string, uintptr_t>& IconHandles() {
  static auto* m = new std::map<std::string, uintptr_t>();
  return *m;
}

HANDLE IconHandle(const char* kind, HINSTANCE instance, LPCSTR name) {
  std::string key = std::string(kind) + ":" + std::to_string(reinterpret_cast<uintptr_t>(instance)) + ":" +
                    (IS_INTRESOURCE(name) ? "#" + std::to_string(LOWORD(reinterpret_cast<uintptr_t>(name)))
                                          : std::string(name ? name : ""));
  std::lock_guard<std::mutex> lock(g_iconMutex);
  auto& m = IconHandles();
  auto it = m.find(key);
  if (it != m.end()) return reinterpret_cast<HANDLE>(it->second);
  uintptr_t h = 0x00C10000 + 2 * m.size();
  m[key] = h;
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

namespace platform::user {

bool IconHandleKind(HICON handle, bool& cursor) {
  std::lock_guard<std::mutex> lock(g_iconMutex);
  for (const auto& [key, value] : IconHandles()) {
    if (value == reinterpret_cast<uintptr_t>(handle)) {
      cursor = key.rfind("cursor:", 0) == 0;
      return true;
    }
  }
  return false;
}

}  // namespace platform::user

bool platform::GetIconFile(HICON icon, const void** data, size_t* size) {
  if (!icon || !data || !size) return false;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_iconMutex);
    for (const auto& [key, value] : IconHandles()) {
      if (value != reinterpret_cast<uintptr_t>(icon)) continue;
      if (key.rfind("icon:", 0) != 0) return false;
      size_t colon = key.find(':', 5);
      if (colon == std::string::npos) return false;
      name = key.substr(colon + 1);
      break;
    }
  }
  if (name.empty()) return false;
  HRSRC found = FindResourceA(nullptr, name.c_str(), RT_GROUP_ICON);
  if (!found) return false;
  *data = LockResource(LoadResource(nullptr, found));
  *size = SizeofResource(nullptr, found);
  return *data != nullptr && *size > 0;
}

namespace {
std::mutex g_iconNameMutex;
std::string& IconName() {
  static auto* name = new std::string();
  return *name;
}
}  // namespace

void platform::SetProgramIconName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_iconNameMutex);
  IconName() = name;
}

std::string platform::ProgramIconName() {
  std::lock_guard<std::mutex> lock(g_iconNameMutex);
  return IconName();
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  return static_cast<HICON>(IconHandle("icon", hInstance, lpIconName));
}

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  return static_cast<HCURSOR>(IconHandle("cursor", hInstance, lpCursorName));
}

HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int, int, UINT) {
  switch (type) {
    case IMAGE_ICON: return IconHandle("icon", hInst, name);
    case IMAGE_CURSOR: return IconHandle("cursor", hInst, name);
    default:
      platform::LogOnce("window-loadimage", "window: LoadImage of bitmaps is not supported");
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
  }
}

BOOL DestroyIcon(HICON hIcon) { return hIcon != nullptr; }
BOOL DestroyCursor(HCURSOR hCursor) { return hCursor != nullptr; }
