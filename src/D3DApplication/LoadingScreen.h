// The loading screen's rules as pure functions: which loading step is drawn
// and the logo's rectangle.
#pragma once

#include <windows.h>

#include <cstdint>

struct LoadingStepDecision {
  enum Action { kNothing, kReleaseLogo, kDraw };
  Action action = kNothing;
  uint8_t percent = 0;
};

// What a loading step does with loaded of total steps, the percentage shown
// last (255 before the first) and the seconds of the last drawing and of
// now: a percentage is drawn when it changed and 50 ms have passed, 100 %
// always; past the total the step draws 100 % once and afterwards releases
// the logo. Without a total nothing is drawn.
LoadingStepDecision DecideLoadingStep(unsigned loaded, unsigned total, uint8_t lastShown, float lastDrawTime,
                                      float now);

// The logo's rectangle on a backBufferWidth x backBufferHeight back buffer:
// scaled by the height (against 1080) for a scene aspect above 1, else by
// the width (against 1920); centred, its top at the middle, its bottom at
// most at lowestBottom.
RECT LogoRectangle(UINT backBufferWidth, UINT backBufferHeight, UINT imageWidth, UINT imageHeight, float sceneAspect,
                   int lowestBottom);

// A colour of the loading screen as ARGB: each component clamped to
// [0, 1], x 255 and rounded.
DWORD LoadingColorToArgb(const float rgba[4]);
