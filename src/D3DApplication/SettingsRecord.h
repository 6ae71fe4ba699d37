// The settings record both programs keep in the registry: HKEY_LOCAL_MACHINE
// "Software\Torvelline\<screensaver title>", a settings tree whose values are
// REG_SZ "<type>: <value>" texts, beside the plain texts "AppPath", "PlayList"
// and "LastErrorReportTime". The title is the caller's (each program passes
// its own). Both programs fill the tree with the same defaults before the
// stored values are loaded over them.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <functional>
#include <string>

#include "Node.h"

namespace settings {

constexpr const char* kMakerKey = "Software\\Torvelline";

// "Software\Torvelline\" + title.
std::string SettingsKey(const std::string& title);

// The base defaults, in their order: "EnableMultiMonitorMode" 1,
// "ShowBlackScreens" 1, "ShowFPS" 0, "GammaControl" 50,
// "DisableOnMouseActivate" 1, "SoundsVolumePercentage" 100,
// "MusicVolumePercentage" 100, "DisableSound" 0, "DisableMusic" 0,
// "MonitorAspectRatio" 4, "WidescreenMode" 0, "HighQualityTextures" 1.
void ApplyBaseSettingDefaults(Node& settings);

// The stored record over the tree; false (tree unchanged) when the key
// cannot be opened.
bool LoadSettingsRecord(Node& settings, const std::string& title);

// The whole tree under the settings key (created when missing), written as
// one change of the registry store: all of it or, on failure, none (the
// registry's error code is then the thread's last error).
bool SaveSettingsRecord(const Node& settings, const std::string& title);

// One integer written back as REG_SZ "2: %u" (the renderer's single-value
// write-back); the caller updates its tree.
HRESULT WriteSettingValue(const std::string& name, unsigned value, const std::string& title);

// A plain REG_SZ value of the settings key ("AppPath", "Language" raw text);
// empty when missing.
std::string ReadSettingsKeyText(const std::string& name, const std::string& title);

// The per-monitor name: the plain name for adapter 0 is not special here;
// name + decimal adapter ordinal.
std::string PerMonitorName(const std::string& name, int adapter);

// "de", "fr" or "ru" for the raw registry texts "3: de", "3: fr", "3: ru"
// (exact, case-sensitive); "en" for anything else.
std::string LanguageFromRegistryText(const std::string& raw);

// The aspect ratio a "MonitorAspectRatio" value stands for: 0 5:4, 1 4:3,
// 2 16:9, 3 16:10, 4 the desktop's own, 5 21:9, any other the scene's.
float AspectRatioForSetting(int value, UINT desktopWidth, UINT desktopHeight, float sceneAspect);

// The settings program's start: adapter 0's caps and identifier (when a
// Direct3D object can be created), the base defaults, then productDefaults
// (hardware-dependent values, may be empty), then the stored record.
void LoadDialogSettings(Node& settings, D3DCAPS9* caps, D3DADAPTER_IDENTIFIER9* identifier,
                        const std::function<void(Node&)>& productDefaults, const std::string& title);

// The settings program's OK: the whole record; on failure a line in the
// program log (and on standard error while the log has no file) and an
// error box owned by owner: the table's text passed through translate, and
// under it the system's reason (as FormatMessage gives it, else the error's
// name). S_OK when the record was written, E_FAIL when it was not.
HRESULT SaveSettingsToRegistry(const Node& settings, HWND owner,
                               const std::function<std::string(const std::string&)>& translate,
                               const std::string& title);

}  // namespace settings
