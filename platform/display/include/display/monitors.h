// Monitors and display modes of the machine, as the platform layer sees them.
// With a real display they come from SDL video (names from the monitors' EDID
// under /sys/class/drm where readable); without one there is a virtual list:
// one 1024 x 768 monitor at 60 Hz, or the list given by the environment
// variable BQ_VIRTUAL_MONITORS, e.g. "1920x1080@60,1280x1024@75" (monitors
// side by side from left to right, the first one primary). When that
// variable is set on a real display, its monitors are laid out on the
// display's screen instead (sdlDisplayIndex -1): one X screen then stands for
// several monitors.
//
// Monitor i is display device "\\.\DISPLAY<i+1>" and Direct3D adapter i.
// The Win32 calls over this list (EnumDisplayDevices, EnumDisplaySettings,
// EnumDisplayMonitors, GetMonitorInfo, MonitorFrom*) are declared in
// win32/window.h and implemented in this library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/base.h"

namespace platform::display {

struct Mode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 32;
  uint32_t refreshRate = 60;  // Hz, never 0 (an unknown rate reads 60)
  bool operator==(const Mode&) const = default;
};

struct Monitor {
  std::string deviceName;       // GDI device name, "\\.\DISPLAY1"
  std::string adapterString;    // the display adapter's description
  std::string monitorName;      // the monitor's name (EDID), else "Generic monitor"
  std::string monitorDeviceId;  // "MONITOR\<hardware id>\{class}\0000"
  RECT rect{};                  // place on the virtual desktop
  RECT workArea{};              // the same (no panels are subtracted)
  bool primary = false;
  Mode current;                 // the mode in use
  std::vector<Mode> modes;      // every mode offered: width, height asc, refresh desc
  HMONITOR handle = nullptr;
  int sdlDisplayIndex = -1;     // -1 for virtual monitors
};

// The current list, primary first. Re-read when the display configuration
// changed; otherwise cached.
std::vector<Monitor> GetMonitors();
size_t GetMonitorCount();
// False when index is out of range.
bool GetMonitor(size_t index, Monitor& out);

// Handle <-> index; -1 / nullptr for unknown values.
int MonitorIndexFromHandle(HMONITOR hMonitor);
HMONITOR MonitorHandleFromIndex(size_t index);

// Index of the monitor that contains the point, or the nearest one when
// nearest is true (else -1).
int MonitorIndexFromPoint(POINT pt, bool nearest);
// Index of the monitor with the largest intersection with the rectangle; when
// none intersects: the nearest when nearest is true, else -1.
int MonitorIndexFromRect(const RECT& rc, bool nearest);

// True when the list comes from real displays.
bool UsesRealDisplays();

// Parses a virtual monitor list ("1920x1080@60,1280x1024"; a missing or zero
// rate means 60). False, with nothing appended, for malformed text.
bool ParseVirtualMonitorSpec(const std::string& spec, std::vector<Mode>& out);

// Builds the virtual list from a spec (falls back to 1024x768@60 with a log
// line when the list text is malformed). Used for the headless list.
std::vector<Monitor> BuildVirtualMonitors(const std::string& spec);

// The monitor name stored in an EDID block (descriptor 0xFC), or the
// manufacturer code and product number when there is none; empty when the
// block is not a valid EDID.
std::string MonitorNameFromEdid(const uint8_t* data, size_t size);
// The hardware id of an EDID block ("ABC1234": three-letter manufacturer and
// the product code in hex); empty when invalid.
std::string HardwareIdFromEdid(const uint8_t* data, size_t size);

// Forces a re-read at the next call (tests change BQ_VIRTUAL_MONITORS).
void InvalidateMonitorCache();

}  // namespace platform::display
