// Power management stand-ins and the user idle time (see win32/power.h and
// powrprof.h): nothing here can change the machine's power state.
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/log.h"
#include "powrprof.h"
#include "win32/errors.h"
#include "win32/power.h"
#include "win32/time.h"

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

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE, LPCGUID, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  if (!handle) SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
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
