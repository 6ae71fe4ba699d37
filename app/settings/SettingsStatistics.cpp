// The statistics session of the settings program.

#include "SettingsStatistics.h"

#include <string>
#include <vector>

#include "AnalyticsSession.h"
#include "ProductTitle.h"
#include "SettingsDlg.h"
#include "SettingsRecord.h"
#include "Utils.h"

std::shared_ptr<GoogleAnalytics4> g_pStatistics;

namespace {

constexpr const char* kStatisticsVersion = "1.1.32";

std::string ApplicationName() {
  std::string name = "Brasmore Quellin";
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

// The text of a locale or geography query: first the size, then the text.
template <typename Query>
std::string QueryText(Query query) {
  int size = query(nullptr, 0);
  if (size <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  if (query(buffer.data(), size) <= 0) return {};
  return std::string(buffer.data());
}

}  // namespace

void StartSettingsStatistics(const CSettingsDlg& dialog) {
  if (IsAnalyticsDisabled()) return;
  // With no collection host nothing would be sent: no client id is made either.
  if (!ReadAnalyticsConfig().bEnabled) return;
  SClientGuid client = GetClientGuid();
  if (client.strId.empty()) return;
  auto statistics = std::make_shared<GoogleAnalytics4>(IncrementSessionCount(), client.bCreated, client.strId);
  g_pStatistics = statistics;

  std::string language =
      settings::LanguageFromRegistryText(settings::ReadSettingsKeyText("Language", kScreensaverTitle));
  statistics->SetAppName(ApplicationName());
  statistics->SetAppVersion(kStatisticsVersion);
  statistics->SetScreenResolution(
      FormatString("%ux%u", static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN)), static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN))));
  statistics->SetUserLanguage(language);
  statistics->SetUserProperty("language", language);

  if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
    using RtlGetVersionFn = NTSTATUS (*)(PRTL_OSVERSIONINFOW);
    if (auto getVersion = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"))) {
      RTL_OSVERSIONINFOEXW version{};
      version.dwOSVersionInfoSize = sizeof(version);
      getVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version));
      statistics->SetUserProperty("os_version", FormatString("%i.%i.%i", static_cast<int>(version.dwMajorVersion),
                                                              static_cast<int>(version.dwMinorVersion),
                                                              static_cast<int>(version.dwBuildNumber)));
    }
    FreeLibrary(ntdll);
  }

  statistics->SetUserProperty("screen_count", FormatString("%u", dialog.m_nMonitorCount));
  for (UINT i = 0; i < dialog.m_nMonitorCount; ++i) {
    const RECT& rc = dialog.m_MonitorRecords[i].rcScreen;
    std::string size = FormatString("%ix%i", static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
    if (i == 0) statistics->SetUserProperty("screen_size", size);
    statistics->SetUserProperty(FormatString("screen_size%i", static_cast<int>(i + 1)), size);
  }

  GEOID nation = GetUserGeoID(GEOCLASS_NATION);
  std::string country = QueryText([&](char* buffer, int size) { return GetGeoInfoA(nation, GEO_ISO2, buffer, size, 0); });
  if (!country.empty()) statistics->SetUserProperty("country", country);
  LANGID uiLanguage = GetUserDefaultUILanguage();
  if (uiLanguage != 0x1400) {
    std::string iso = QueryText(
        [&](char* buffer, int size) { return GetLocaleInfoA(MAKELCID(uiLanguage, SORT_DEFAULT), LOCALE_SISO639LANGNAME, buffer, size); });
    if (!iso.empty()) statistics->SetUserProperty("os_language", iso);
  }
  statistics->SendScreenView(FormatString("%s/%s", ApplicationName().c_str(), "Settings"));
}
