// The monitor's power state from the X server's DPMS extension.
#pragma once

namespace platform::display {

// Makes DPMS the window layer's monitor power source (once; the monitor
// list does it on its first use).
void InstallDpmsMonitorPower();

// Whether a monitor shows a picture for a DPMS state: DPMS switched off, or
// the level "on" (standby, suspend and off do not).
bool MonitorPowerStateFromDpms(bool enabled, unsigned level);

}  // namespace platform::display
