// The monitor's power state from the X server's DPMS extension, as the
// window layer's power notifications read it (win32/power.h).
#include <mutex>

#include "display/dpms.h"
#include "dpms_x11.h"
#include "platform/log.h"
#include "win32/power.h"

namespace platform::display {
namespace {

bool Query(bool* on, int* offTimeoutSeconds) {
  const DpmsReading reading = ReadDpms(on, offTimeoutSeconds);
  if (reading == DpmsReading::NoExtension) {
    platform::Log("display: the X server has no DPMS; the monitor counts as always on");
  }
  return reading == DpmsReading::Read;
}

const MonitorPowerSource kDpms{&Query};

}  // namespace

bool MonitorPowerStateFromDpms(bool enabled, unsigned level) { return MonitorShowsPicture(enabled, level); }

void InstallDpmsMonitorPower() {
  static std::once_flag once;
  std::call_once(once, [] { platform::SetMonitorPowerSource(&kDpms); });
}

}  // namespace platform::display
