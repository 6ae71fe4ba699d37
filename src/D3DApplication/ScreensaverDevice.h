// The rules of the screensaver layer's device objects, as pure functions:
// the widescreen letter-box, the widescreen emulation choice, the gamma
// curve, which hot keys are registered, the frame-rate cap text, the font
// enlargement and the mip filter exception list.
#pragma once

#include <d3d9.h>

#include <string>

#include "D3DApplication.h"
#include "D3DHelpers.h"
#include "Node.h"

struct WidescreenGeometry {
  float widescreenAspect = 1.6f;  // 16/9 when the viewport is wider than that
  bool forced = false;            // the viewport is wider than 16:9
  D3DVIEWPORT9 scene{};           // the letter-boxed scene viewport
};

// The scene viewport for a full viewport, the monitor's aspect ratio and
// the emulated aspect (bars top and bottom or left and right).
WidescreenGeometry ComputeWidescreenGeometry(const D3DVIEWPORT9& full, float monitorAspect, float widescreenAspect);

// Whether a screensaver emulates the wide picture: "WidescreenMode" on and
// the monitor set to 5:4 or 4:3, or to automatic with a desktop narrower
// than 1.59. A monitor number without a record or a desktop of height 0
// is not emulated.
bool WidescreenEmulationWanted(bool wallpaper, Node& settings, const AdapterRecord* records, unsigned recordCount);

// The gamma of a "GammaControl" value (value / 100 + 0.5) and its curve:
// none for 50 (the ramp stays), scaling up to 1.0, a power curve above.
GammaCurve GammaCurveForSetting(int setting, float* gamma);

// Whether the hot key with that virtual-key code is registered.
bool HotKeyWanted(int key, bool wideMonitor, bool fpsKeyDisabled, bool wallpaper, bool videoRecording);

// The frame-rate cap from the text of "CustomFPSLimit": its leading decimal
// number when above 0, else the refresh rate (60 when that is unknown).
// parsed tells whether the text began with a number.
float FrameRateLimitFromText(const std::string& text, float refreshRate, bool* parsed);

// The text enlargement for a back-buffer width: factors[0..3] up to 640,
// 800, 1024 and 1280 pixels, 1.0 above.
float FontSizeFactorForWidth(UINT width, const float factors[4]);

// False for the adapters whose linear mip filter is not used.
bool MipFilterLinearAllowed(DWORD pciDeviceId);
