// Power policies and suspend of the Win32 subset (see win32/power.h: the layer
// has no power policies and never suspends the machine).
#pragma once

#include "win32/base.h"

typedef enum {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject
} POWER_ACTION;

typedef enum {
  PowerSystemUnspecified = 0,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  PowerSystemMaximum
} SYSTEM_POWER_STATE;

typedef struct {
  POWER_ACTION Action;
  DWORD Flags;
  DWORD EventCode;
} POWER_ACTION_POLICY;

// The per-user part of a power scheme (timeouts in seconds, 0 = never).
typedef struct _USER_POWER_POLICY {
  DWORD Revision;
  POWER_ACTION_POLICY IdleAc;
  POWER_ACTION_POLICY IdleDc;
  DWORD IdleTimeoutAc;
  DWORD IdleTimeoutDc;
  BYTE IdleSensitivityAc;
  BYTE IdleSensitivityDc;
  BYTE ThrottlePolicyAc;
  BYTE ThrottlePolicyDc;
  SYSTEM_POWER_STATE MaxSleepAc;
  SYSTEM_POWER_STATE MaxSleepDc;
  DWORD Reserved[2];
  DWORD VideoTimeoutAc;
  DWORD VideoTimeoutDc;
  DWORD SpindownTimeoutAc;
  DWORD SpindownTimeoutDc;
  BOOLEAN OptimizeForPowerAc;
  BOOLEAN OptimizeForPowerDc;
  BYTE FanThrottleToleranceAc;
  BYTE FanThrottleToleranceDc;
  BYTE ForcedThrottleAc;
  BYTE ForcedThrottleDc;
} USER_POWER_POLICY, *PUSER_POWER_POLICY;

typedef struct _MACHINE_POWER_POLICY {
  DWORD Revision;
  SYSTEM_POWER_STATE MinSleepAc;
  SYSTEM_POWER_STATE MinSleepDc;
  SYSTEM_POWER_STATE ReducedLatencySleepAc;
  SYSTEM_POWER_STATE ReducedLatencySleepDc;
  DWORD DozeTimeoutAc;
  DWORD DozeTimeoutDc;
  DWORD DozeS4TimeoutAc;
  DWORD DozeS4TimeoutDc;
  BYTE MinThrottleAc;
  BYTE MinThrottleDc;
  BYTE pad1[2];
  POWER_ACTION_POLICY OverThrottledAc;
  POWER_ACTION_POLICY OverThrottledDc;
} MACHINE_POWER_POLICY, *PMACHINE_POWER_POLICY;

typedef struct _POWER_POLICY {
  USER_POWER_POLICY user;
  MACHINE_POWER_POLICY mach;
} POWER_POLICY, *PPOWER_POLICY;

typedef struct _GLOBAL_POWER_POLICY GLOBAL_POWER_POLICY, *PGLOBAL_POWER_POLICY;

// FALSE with ERROR_NOT_SUPPORTED: there are no power policies.
BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY pGlobalPowerPolicy, PPOWER_POLICY pPowerPolicy);
// FALSE with ERROR_ACCESS_DENIED: the layer never suspends the machine.
BOOLEAN SetSuspendState(BOOLEAN bHibernate, BOOLEAN bForce, BOOLEAN bWakeupEventsDisabled);
