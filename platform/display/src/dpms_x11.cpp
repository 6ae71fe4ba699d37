// The X side of the DPMS source (see dpms.cpp), kept apart from the layer's
// headers (Xlib's types clash with them).
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <cstdlib>
#include <mutex>

#include "dpms_x11.h"

namespace platform::display {
namespace {

// State shared by every call and guarded by mutex. Because of tried, the display is opened at most
// once, and usable records whether DPMS can be queried on it.
struct DpmsConnection {
  std::mutex mutex;
  Display* display = nullptr;
  bool tried = false;
  bool usable = false;
};

DpmsConnection& Connection() {
  // Allocated on the heap and never deleted, so it stays valid during static destruction.
  static auto* connection = new DpmsConnection();
  return *connection;
}

}  // namespace

DpmsReading ReadDpms(bool* on, int* offTimeoutSeconds) {
  DpmsConnection& c = Connection();
  std::lock_guard<std::mutex> lock(c.mutex);
  DpmsReading reading = DpmsReading::Read;
  if (!c.tried) {
    c.tried = true;
    const char* name = std::getenv("DISPLAY");
    // The display is opened only when DISPLAY is set and non-empty; XOpenDisplay(nullptr) then
    // reads that same variable.
    c.display = (name && *name) ? XOpenDisplay(nullptr) : nullptr;
    int event = 0, error = 0;
    c.usable = c.display && DPMSQueryExtension(c.display, &event, &error) && DPMSCapable(c.display);
    // NoExtension can come only from the first call; every later call on an unusable connection
    // returns Unavailable.
    if (c.display && !c.usable) reading = DpmsReading::NoExtension;
  }
  if (!c.usable) return reading == DpmsReading::NoExtension ? reading : DpmsReading::Unavailable;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (!DPMSInfo(c.display, &level, &enabled)) return DpmsReading::Unavailable;
  CARD16 standby = 0, suspend = 0, off = 0;
  // When the timeouts cannot be read, the off timeout counts as 0, which is also what is reported
  // while DPMS is disabled.
  if (!DPMSGetTimeouts(c.display, &standby, &suspend, &off)) off = 0;
  *on = MonitorShowsPicture(enabled != False, level);
  *offTimeoutSeconds = enabled ? static_cast<int>(off) : 0;
  return DpmsReading::Read;
}

bool MonitorShowsPicture(bool enabled, unsigned level) { return !enabled || level == DPMSModeOn; }

}  // namespace platform::display
