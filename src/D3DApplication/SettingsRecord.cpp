/*
 * Reads and writes one program's settings tree under a per-title registry key, and maps a few
 * stored texts and numbers to the values the programs use. A tree is filled in order: base
 * defaults, then any product defaults, then the stored record, so stored values override both
 * default layers. Saving goes through one registry transaction. In the dialog path, a failed save
 * is reported to the program log, the debugger output and a message box.
 */
#include "SettingsRecord.h"

#include <cstdio>

#include "Log.h"
#include "SystemInfo.h"

namespace settings {

std::string SettingsKey(const std::string& title) { return std::string(kMakerKey) + "\\" + title; }

void ApplyBaseSettingDefaults(Node& settings) {
  settings["EnableMultiMonitorMode"] = 1;
  settings["ShowBlackScreens"] = 1;
  settings["ShowFPS"] = 0;
  settings["GammaControl"] = 50;
  settings["DisableOnMouseActivate"] = 1;
  settings["SoundsVolumePercentage"] = 100;
  settings["MusicVolumePercentage"] = 100;
  settings["DisableSound"] = 0;
  settings["DisableMusic"] = 0;
  settings["MonitorAspectRatio"] = 4;
  settings["WidescreenMode"] = 0;
  settings["HighQualityTextures"] = 1;
}

bool LoadSettingsRecord(Node& settings, const std::string& title) {
  return settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, SettingsKey(title));
}

bool SaveSettingsRecord(const Node& settings, const std::string& title) {
  // One change of the store: every value or, when any write fails, none.
  platform::RegistryTransaction transaction;
  // Returning here skips Commit, so none of the writes are committed.
  if (!settings.SaveToRegistry(HKEY_LOCAL_MACHINE, SettingsKey(title))) return false;
  // Commit's code becomes the thread's last error, which SaveSettingsToRegistry reads through
  // GetLastError to explain the failure.
  const LONG committed = transaction.Commit();
  if (committed != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(committed));
  return committed == ERROR_SUCCESS;
}

HRESULT WriteSettingValue(const std::string& name, unsigned value, const std::string& title) {
  char text[32];
  // The buffer fits the longest result: 4294967295 gives "2: 4294967295", 13 characters.
  std::snprintf(text, sizeof text, "2: %u", value);
  return WriteRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(title), name, text, IsWow64());
}

std::string ReadSettingsKeyText(const std::string& name, const std::string& title) {
  std::string text;
  ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(title), name, text, IsWow64());
  return text;
}

// There is no special case: ("GammaControl", 0) gives "GammaControl0" and ("GammaControl", 2)
// gives "GammaControl2".
std::string PerMonitorName(const std::string& name, int adapter) { return name + std::to_string(adapter); }

std::string LanguageFromRegistryText(const std::string& raw) {
  if (raw == "3: de") return "de";
  if (raw == "3: fr") return "fr";
  if (raw == "3: ru") return "ru";
  return "en";
}

float AspectRatioForSetting(int value, UINT desktopWidth, UINT desktopHeight, float sceneAspect) {
  switch (value) {
    case 0: return 1.25f;
    case 1: return 4.0f / 3.0f;
    case 2: return 16.0f / 9.0f;
    case 3: return 1.6f;
    case 4:
      // A 1920 by 1080 desktop gives 1.777...; a zero height falls back to the scene's ratio
      // instead of dividing by zero.
      return desktopHeight != 0 ? static_cast<float>(desktopWidth) / static_cast<float>(desktopHeight) : sceneAspect;
    case 5: return 7.0f / 3.0f;
    default: return sceneAspect;
  }
}

void LoadDialogSettings(Node& settings, D3DCAPS9* caps, D3DADAPTER_IDENTIFIER9* identifier,
                        const std::function<void(Node&)>& productDefaults, const std::string& title) {
  if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
    // caps and identifier are left untouched when Direct3DCreate9 returns null.
    if (caps) d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, caps);
    if (identifier) d3d->GetAdapterIdentifier(0, 0, identifier);
    d3d->Release();
  }
  ApplyBaseSettingDefaults(settings);
  if (productDefaults) productDefaults(settings);
  // The result is ignored: with no stored record, the defaults set above remain.
  LoadSettingsRecord(settings, title);
}

HRESULT SaveSettingsToRegistry(const Node& settings, HWND owner,
                               const std::function<std::string(const std::string&)>& translate,
                               const std::string& title) {
  const bool saved = SaveSettingsRecord(settings, title);
  if (!saved) {
    const DWORD error = GetLastError();
    // The system's reason (a full or read-only disk says so), one line.
    char reason[256] = {};
    std::string why;
    // MAX_WIDTH_MASK joins the text onto one line but can leave trailing blanks or line ends,
    // which the loop strips.
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, error, 0, reason, sizeof reason, nullptr) > 0) {
      why = reason;
      while (!why.empty() && (why.back() == ' ' || why.back() == '\r' || why.back() == '\n')) why.pop_back();
    }
    // When the system has no text for the code, the error's name from DXGetErrorString is used
    // instead.
    if (why.empty()) why = DXGetErrorString(static_cast<HRESULT>(error));
    // Standard error (the desktop session's log) gets the line too: the
    // log's file may sit on the same full or read-only disk.
    const std::string line = "Saving the settings failed: " + why + "\n";
    LogMessage(GetProgramLog(), "%s", line.c_str());
    OutputDebugStringA(line.c_str());
    // With no translate function, the English key text is shown as is.
    auto text = [&](const char* key) { return translate ? translate(key) : std::string(key); };
    const std::string message = text("Error writing to the system registry. Please NOTE: You need to have "
                                     "sufficient administrative rights to run this program successfully.") +
                                "\n" + why;
    MessageBoxA(owner, message.c_str(), text("Error!").c_str(), MB_ICONERROR);
  }
  return saved ? S_OK : E_FAIL;
}

}  // namespace settings
