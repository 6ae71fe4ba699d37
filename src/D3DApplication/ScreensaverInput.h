// The process-wide state of the screensaver layer's overlays and hot-key
// help, reset for a new run (tests start each case from a clean state).
#pragma once

#include "Timer.h"

// Forgets the help list's timer and marks (the next timer runs on base).
void ResetHotKeyHelp(CTimer* base = GetGlobalTimer());
// Forgets the frame's first-call marks and the tuning values it read once.
void ResetFrameOverlays();
// Forgets the loading screen's colours, percentage, time and logo.
void ResetLoadingScreenState();
