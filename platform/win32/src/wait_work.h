// The work a thread does while it waits (SetWaitWork in
// platform/window_host.h), for the layer's waits outside the window code.
#pragma once

#include "win32/base.h"

namespace platform::user {

// Runs the installed work on the calling thread: milliseconds is how long
// the caller may wait at most (0: not at all, INFINITE: no limit).
void RunWaitWork(DWORD milliseconds);
// Whether a work is installed.
bool HasWaitWork();
// For a wait of `milliseconds` (INFINITE: no limit): runs the work with that
// time and returns what is left of the wait.
DWORD RunWaitWorkAndLeft(DWORD milliseconds);

}  // namespace platform::user
