// The process-wide state of the screensaver layer's overlays and hot-key
// help, reset for a new run (tests start each case from a clean state).
#pragma once

#include "Timer.h"

class CachedText;

// The frame's first-call marks: the first frame starts the statistics and
// logs the video memory; the first frame rate above 1 sets both extremes.
extern bool g_bFirstRender;
extern bool g_bFirstFpsSample;

// The frame-rate counter: "FPS: %4.1f" in black at (8, 8) x the screen
// scale, and again in the logo colour (0-255 each) shifted up and left by
// the shadow shift x the screen scale.
void AddFrameRateText(CachedText& batch, float fps, float scaleX, float scaleY, float shiftX, float shiftY,
                      const float logoColour[3], float textScale);

// Forgets the help list's timer and marks (the next timer runs on base).
void ResetHotKeyHelp(CTimer* base = GetGlobalTimer());
// Forgets the frame's first-call marks and the tuning values it read once.
void ResetFrameOverlays();
// Forgets the loading screen's colours, percentage, time and logo.
void ResetLoadingScreenState();
// Lets go of the loading screen's logo texture (the device is about to go);
// the screen does not load it again.
void ReleaseLoadingScreenLogo();
