// Power management stand-ins and the user idle time (see win32/power.h and
// powrprof.h): nothing here can change the machine's power state.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/log.h"
#include "powrprof.h"
#include "win32/errors.h"
#include "win32/power.h"
#include "win32/time.h"
#include "win32/window.h"

namespace {

// GetTickCount of the last input; the first reading stands for the start.
std::atomic<DWORD>& LastInputTick() {
  static std::atomic<DWORD> tick{GetTickCount()};
  return tick;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

namespace platform {
void NoteUserInput() { LastInputTick().store(GetTickCount()); }
}  // namespace platform

BOOL GetLastInputInfo(PLASTINPUTINFO plii) {
  if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  plii->dwTime = LastInputTick().load();
  return TRUE;
}

namespace platform {
namespace {

std::atomic<const MonitorPowerSource*> g_powerSource{nullptr};

// The settings sent with PBT_POWERSETTINGCHANGE live for the whole process:
// the notification is sent without waiting.
const POWERBROADCAST_SETTING kMonitorOff{GUID_MONITOR_POWER_ON, 1, {0}};
const POWERBROADCAST_SETTING kMonitorOn{GUID_MONITOR_POWER_ON, 1, {1}};

// One registration: a thread that reads the source and tells the window.
struct MonitorPowerWatch {
  HWND window = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;

  void Tell(bool on) {
    if (!on) SendNotifyMessageA(window, WM_USER, 1, 0);
    SendNotifyMessageA(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                       reinterpret_cast<LPARAM>(on ? &kMonitorOn : &kMonitorOff));
    if (on) SendNotifyMessageA(window, WM_USER, 0, 0);
  }
  // The display has no event for its power state: it is read once a second
  // while the monitor is on (a program drawing for it stops within that
  // second), four times a second while it is off (it comes back promptly).
  void Run(bool on) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, std::chrono::milliseconds(on ? 1000 : 250), [this] { return stop; })) {
      lock.unlock();
      bool now = on;
      int timeout = 0;
      if (QueryMonitorPower(&now, &timeout) && now != on) {
        on = now;
        platform::Log("power: the monitor is %s", on ? "on" : "off");
        Tell(on);
      }
      lock.lock();
    }
  }
};

}  // namespace

const MonitorPowerSource* SetMonitorPowerSource(const MonitorPowerSource* source) {
  return g_powerSource.exchange(source);
}

bool QueryMonitorPower(bool* on, int* offTimeoutSeconds) {
  const MonitorPowerSource* source = g_powerSource.load();
  bool state = true;
  int timeout = 0;
  if (!source || !source->query || !source->query(&state, &timeout)) return false;
  if (on) *on = state;
  if (offTimeoutSeconds) *offTimeoutSeconds = timeout;
  return true;
}

}  // namespace platform

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) {
  bool on = true;
  if (!recipient || !setting || *setting != GUID_MONITOR_POWER_ON || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
      !platform::QueryMonitorPower(&on, nullptr)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* watch = new platform::MonitorPowerWatch();
  watch->window = static_cast<HWND>(recipient);
  if (!on) watch->Tell(false);
  watch->thread = std::thread([watch, on] { watch->Run(on); });
  return watch;
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* watch = static_cast<platform::MonitorPowerWatch*>(handle);
  {
    std::lock_guard<std::mutex> lock(watch->mutex);
    watch->stop = true;
  }
  watch->wake.notify_all();
  if (watch->thread.joinable()) watch->thread.join();
  delete watch;
  return TRUE;
}

BOOL GetDevicePowerState(HANDLE, BOOL* pfOn) {
  if (pfOn) *pfOn = TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(status, 0, sizeof *status);
  status->BatteryLifePercent = 255;
  status->BatteryLifeTime = 0xFFFFFFFF;
  status->BatteryFullLifeTime = 0xFFFFFFFF;
  bool mainsOnline = false, battery = false;
  const std::string root = "/sys/class/power_supply";
  if (DIR* dir = opendir(root.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string base = root + "/" + e->d_name;
      const std::string type = ReadFirstLine(base + "/type");
      if (type == "Mains" && ReadFirstLine(base + "/online") == "1") mainsOnline = true;
      if (type == "Battery") battery = true;
    }
    closedir(dir);
  }
  status->ACLineStatus = (mainsOnline || !battery) ? 1 : 0;
  status->BatteryFlag = battery ? 0 : 128;  // 128: no system battery
  return TRUE;
}

BOOL SetSystemPowerState(BOOL, BOOL) {
  platform::LogOnce("power-set-state", "power: a request to change the system power state was refused");
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY, PPOWER_POLICY) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOLEAN SetSuspendState(BOOLEAN, BOOLEAN, BOOLEAN) {
  platform::LogOnce("power-suspend", "power: a request to suspend the machine was refused");
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
