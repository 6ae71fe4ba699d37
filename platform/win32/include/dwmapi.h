// Desktop composition of the Win32 subset. Linux desktops composite (or not)
// by themselves and are never switched by a program: composition is reported
// on, and the switch the desktop window manager exports by ordinal 102
// ("dwmapi", through LoadLibrary/GetProcAddress) is a logged no-op.
#pragma once

#include "win32/base.h"

// S_OK with *pfEnabled = TRUE; E_INVALIDARG for a null pointer.
HRESULT DwmIsCompositionEnabled(BOOL* pfEnabled);

// The ordinal of the composition switch (argument 0 off, 1 on).
#define DWM_COMPOSITION_SWITCH_ORDINAL 102
