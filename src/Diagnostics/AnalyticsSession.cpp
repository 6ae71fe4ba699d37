// The usage-statistics session set-up.
//
// Sections: registry values, the session start, the keep-alive rule.
#include "AnalyticsSession.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "Log.h"
#include "SystemInfo.h"
#include "Utils.h"

namespace {

// ---------------------------------------------------------------------------
// Registry values
// ---------------------------------------------------------------------------

bool ReadMakerValue(const char* name, std::string& out) {
  return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, out, true));
}

bool WriteMakerValue(const char* name, const std::string& text) {
  return SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, text, true));
}

// A random (version 4) GUID from the system (CoCreateGuid); a zero GUID
// when none can be had.
GUID CreateGuid() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) guid = GUID{};
  return guid;
}

std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace

bool IsAnalyticsDisabled() {
  std::string value;
  return ReadMakerValue("DisableAnalytics", value);
}

SClientGuid GetClientGuid() {
  SClientGuid result;
  if (ReadMakerValue("ClientGuid", result.strId)) return result;
  std::string id = FormatGuid();
  if (!WriteMakerValue("ClientGuid", id)) return SClientGuid{};
  result.strId = id;
  result.bCreated = true;
  return result;
}

int IncrementSessionCount() {
  std::string stored;
  int session = 1;
  if (ReadMakerValue("SessionCount", stored) && IsDigitString(stored)) {
    errno = 0;
    long long value = std::strtoll(stored.c_str(), nullptr, 10);
    // A count that no longer fits starts again at 1.
    if (errno == 0 && value < INT_MAX) session = static_cast<int>(value) + 1;
  }
  WriteMakerValue("SessionCount", std::to_string(session));
  return session;
}

std::string FormatGuid() { return GuidText(CreateGuid()); }

std::string GetWindowsVersionFromRegistry() {
  const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
  DWORD major = 0, minor = 0;
  if (SUCCEEDED(ReadRegistryDword(key, "CurrentMajorVersionNumber", major)) &&
      SUCCEEDED(ReadRegistryDword(key, "CurrentMinorVersionNumber", minor))) {
    return std::to_string(major) + "." + std::to_string(minor);
  }
  std::string version;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "CurrentVersion", version, true))) return version;
  return "Unknown";
}

// ---------------------------------------------------------------------------
// The session start
// ---------------------------------------------------------------------------

namespace {

void SetOsVersion(GoogleAnalytics4& client) {
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  if (!ntdll) return;
  using RtlGetVersionFn = NTSTATUS (*)(PRTL_OSVERSIONINFOW);
  auto getVersion = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
  if (getVersion) {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (getVersion(&info) == 0) {
      char text[48];
      std::snprintf(text, sizeof(text), "%i.%i.%i", static_cast<int>(info.dwMajorVersion),
                    static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber));
      client.SetUserProperty("os_version", text);
    }
  }
  FreeLibrary(ntdll);
}

// The text of a size-then-fill query, without its terminating zero; empty
// when either call fails.
template <class Query>
std::string QueryText(Query query) {
  int size = query(nullptr, 0);
  if (size <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  if (query(buffer.data(), size) == 0) return std::string();
  return std::string(buffer.data());
}

}  // namespace

void StartAnalyticsSession(IAnalyticsApplication& app) {
  // Without a collection host nothing would be sent: leave the installation's
  // identity and count alone too.
  SAnalyticsConfig config = ReadAnalyticsConfig();
  if (!config.bEnabled) return;

  std::string product = app.GetProductName();
  std::string build = app.GetBuildHash();
  std::string version = app.GetVersion();
  for (char& c : product) {
    if (c == ' ') c = '_';
  }

  SClientGuid guid = GetClientGuid();
  if (guid.strId.empty()) return;

  int session = IncrementSessionCount();
  SAnalyticsSessionState& state = app.GetAnalyticsState();
  state.pAnalytics = std::make_shared<GoogleAnalytics4>(session, guid.bCreated, guid.strId, config);
  GoogleAnalytics4& client = *state.pAnalytics;

  client.SetAppName(product);
  size_t underscore = build.rfind('_');
  client.SetAppVersion(version + "." + (underscore == std::string::npos ? build : build.substr(underscore + 1)));

  UINT width = 0, height = 0;
  app.GetBackBufferSize(width, height);
  char text[64];
  std::snprintf(text, sizeof(text), "%ux%u", width, height);
  client.SetScreenResolution(text);

  std::string language = app.GetLanguage();
  client.SetUserLanguage(language);
  client.SetUserProperty("language", language);

  SetOsVersion(client);
  client.SetUserProperty("is_wallpaper", app.IsWallpaperMode() ? "True" : "False");

  std::vector<RECT> monitors = app.GetMonitorRects();
  std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(monitors.size()));
  client.SetUserProperty("screen_count", text);
  for (size_t i = 0; i < monitors.size(); ++i) {
    const RECT& r = monitors[i];
    std::snprintf(text, sizeof(text), "%ix%i", static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
    client.SetUserProperty(i == 0 ? std::string("screen_size") : "screen_size" + std::to_string(i + 1), text);
  }

  GEOID geo = GetUserGeoID(GEOCLASS_NATION);
  std::string country = QueryText([&](LPSTR buffer, int size) { return GetGeoInfoA(geo, GEO_ISO2, buffer, size, 0); });
  if (!country.empty()) client.SetUserProperty("country", country);

  LANGID uiLanguage = GetUserDefaultUILanguage();
  if (uiLanguage != LOCALE_CUSTOM_UI_DEFAULT) {
    std::string osLanguage = QueryText(
        [&](LPSTR buffer, int size) { return GetLocaleInfoA(uiLanguage, LOCALE_SISO639LANGNAME, buffer, size); });
    if (!osLanguage.empty()) client.SetUserProperty("os_language", osLanguage);
  }

  state.strScreenName = product + "/" + (app.IsWallpaperMode() ? "Wallpaper" : "Screensaver");

  double now = app.GetAppTime();
  double milliseconds = now * 1000.0;
  client.SendTiming(milliseconds > 0.0 && milliseconds < 4294967295.0 ? static_cast<DWORD>(milliseconds) : 0);
  client.SendScreenView(state.strScreenName);
  state.fLastAnalyticsTime = static_cast<float>(now);
}

// ---------------------------------------------------------------------------
// The keep-alive rule
// ---------------------------------------------------------------------------

void AnalyticsKeepAlive(SAnalyticsSessionState& state, double now) {
  if (!state.pAnalytics) return;
  double idle = now - state.fLastAnalyticsTime;
  if (idle <= 300.0) return;
  if (idle > 1800.0) {
    state.pAnalytics->SendScreenView(state.strScreenName);
  } else {
    state.pAnalytics->SendSimpleEvent("supportSession");
  }
  state.fLastAnalyticsTime = static_cast<float>(now);
}
