// The X server's DPMS state (dpms_x11.cpp), without Xlib's types.
#pragma once

namespace platform::display {

enum class DpmsReading { Read, NoExtension, Unavailable };

// The monitor's state and the server's switch-off time in seconds (0 when
// DPMS is off); NoExtension once, on the first call, when the server has no
// DPMS, Unavailable after that and without a display.
DpmsReading ReadDpms(bool* on, int* offTimeoutSeconds);

// Whether a monitor shows a picture: DPMS switched off, or at level "on".
bool MonitorShowsPicture(bool enabled, unsigned level);

}  // namespace platform::display
