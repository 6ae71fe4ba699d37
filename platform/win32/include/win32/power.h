// Power management and user idle time of the Win32 subset.
//
// Nothing here may suspend, hibernate or blank the machine: the layer reports
// no power policies, notifies only the monitor's power state (when the
// display layer can read it), cannot read a device's power state and refuses every request to change the system's
// power state (ERROR_NOT_SUPPORTED / ERROR_ACCESS_DENIED), so callers take
// the paths they have for a machine without power management. The idle time
// counts from the last input the window layer saw (the process start when
// there was none).
#pragma once

#include "win32/base.h"
#include "win32/com.h"

// ---------------------------------------------------------------------------
// Idle time
// ---------------------------------------------------------------------------
typedef struct tagLASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;  // GetTickCount of the last input
} LASTINPUTINFO, *PLASTINPUTINFO;

// FALSE with ERROR_INVALID_PARAMETER when cbSize is not sizeof(LASTINPUTINFO).
BOOL GetLastInputInfo(PLASTINPUTINFO plii);

namespace platform {
// The window layer (and tests) report user input here.
void NoteUserInput();
}  // namespace platform

// ---------------------------------------------------------------------------
// Power setting notifications
// ---------------------------------------------------------------------------
typedef void* HPOWERNOTIFY;
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001

BQ_DEFINE_GUID(GUID_MONITOR_POWER_ON, 0x02731015, 0x4510, 0x4526, 0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA);

// The data of WM_POWERBROADCAST / PBT_POWERSETTINGCHANGE.
typedef struct {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;

namespace platform {
// Where the monitor's power state comes from (the display layer's DPMS
// watch). query: false when the state cannot be read; on: the monitor shows
// a picture; offTimeoutSeconds: the display's own switch-off time (0: none).
struct MonitorPowerSource {
  bool (*query)(bool* on, int* offTimeoutSeconds);
};
// Installs the source (nullptr: none). Returns the old one.
const MonitorPowerSource* SetMonitorPowerSource(const MonitorPowerSource* source);
// Reads it; false without a source or when it cannot be read.
bool QueryMonitorPower(bool* on, int* offTimeoutSeconds);
}  // namespace platform

// GUID_MONITOR_POWER_ON for a window, when a monitor power source can be
// read: the window is sent WM_POWERBROADCAST / PBT_POWERSETTINGCHANGE (data
// one byte: 0 off, 1 on) and the signal WM_USER (wParam 1 when the monitor
// went off, 0 when it came back) whenever the state changes, and once at
// once when it is off. A watch thread reads the source four times a second.
// NULL with ERROR_NOT_SUPPORTED otherwise.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid, DWORD Flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY Handle);

// FALSE with ERROR_NOT_SUPPORTED: a monitor's power state cannot be read.
BOOL GetDevicePowerState(HANDLE hDevice, BOOL* pfOn);

// ---------------------------------------------------------------------------
// System power status
// ---------------------------------------------------------------------------
typedef struct _SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 offline (battery), 1 online, 255 unknown
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;

// From /sys/class/power_supply: online when a mains supply is online or no
// battery is present, offline when only batteries are there.
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);

// FALSE with ERROR_ACCESS_DENIED: the layer never suspends the machine.
BOOL SetSystemPowerState(BOOL fSuspend, BOOL fForce);
