// The settings record in the renderer, the display mode of an adapter, the
// aspect ratio and the interface language.
#include <algorithm>
#include <atomic>

#include "LanguageTable.h"
#include "Log.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "SystemReport.h"

// The base defaults go into m_Settings before ReadSettings loads the stored record.
void CScreensaverApp::ApplySettingDefaults() { settings::ApplyBaseSettingDefaults(m_Settings); }

// Always returns 0; a record that cannot be loaded is only logged.
int CScreensaverApp::ReadSettings() {
  LogMessage(GetProgramLog(), "Reading m_Settings\n");
  ApplySettingDefaults();
  // This is logged before the record loads, so the value shown is the one already present
  // beforehand; OneTimeSceneInit logs it again after loading.
  if (m_Settings.HasValueOfType("GraphicsQuality", Node::Value::TypeInt)) {
    LogMessage(GetProgramLog(), "Autodetected graphics quality: %i\n", m_Settings["GraphicsQuality"].GetInt());
  }
  if (!settings::LoadSettingsRecord(m_Settings, m_strScreensaverTitle)) {
    LogMessage(GetProgramLog(), "Warning: Can't load m_Settings!\n");
  }
  return 0;
}

HRESULT CScreensaverApp::OneTimeSceneInit() {
  ReadSettings();
  if (m_Settings.HasValueOfType("GraphicsQuality", Node::Value::TypeInt)) {
    LogMessage(GetProgramLog(), "Setting graphics quality: %i\n", m_Settings["GraphicsQuality"].GetInt());
  }
  // A missing binding counts as not windowed; the value is truncated, so 0.7 counts as fullscreen
  // and 1.0 as windowed.
  const float* windowed = m_Tuning.BindFloat("Windowed", 0.0f);
  m_bWindowed = windowed && static_cast<int>(*windowed) != 0;
  // Wallpaper mode or a host window forces windowed mode, whatever the tuning value says.
  if (m_bWallpaper || m_nHostWindow) {
    LogMessage(GetProgramLog(), "Switching to windowed mode\n");
    m_bWindowed = true;
  }
  // A stored monitor that no longer exists: the main monitor instead.
  if (m_nCurrentMonitor >= m_nAdapterCount || FindMonitorIndex(static_cast<int>(m_nCurrentMonitor)) < 0) {
    if (m_nCurrentMonitor != 0) {
      LogMessage(GetProgramLog(), "Monitor %u is not available; using the main monitor\n", m_nCurrentMonitor);
    }
    m_nCurrentMonitor = 0;
  }
  ChooseDisplayMode(m_nCurrentMonitor);
  return S_OK;
}

void CScreensaverApp::ChooseDisplayMode(UINT adapter) {
  // An adapter outside the record table leaves every record unchanged and logs nothing.
  if (adapter >= kMaxAdapters) return;
  AdapterRecord& record = m_AdapterRecords[adapter];
  record.dwCurrentDevice = 0;
  const int a = static_cast<int>(adapter);
  // Each setting is looked up under its per-monitor name first and the plain name second.
  auto setting = [&](const char* name) {
    return m_Settings.GetWithFallback(settings::PerMonitorName(name, a), name).GetInt();
  };
  UINT width = static_cast<UINT>(setting("ModeWidth"));
  UINT height = static_cast<UINT>(setting("ModeHeight"));
  // No stored mode (a fresh install, or a record without one): the desktop's.
  const bool useDesktop = setting("UseDesktopRes") != 0 || width == 0 || height == 0;
  D3DFORMAT format = static_cast<D3DFORMAT>(setting("ModeFormat"));
  UINT refresh = 0;
  // In wallpaper mode, or when the desktop is wanted, the adapter's current mode replaces the
  // stored size and format and adds the refresh rate; if the query fails, the stored values stay.
  if ((useDesktop || m_bWallpaper) && m_pD3D) {
    D3DDISPLAYMODE mode{};
    if (SUCCEEDED(m_pD3D->GetAdapterDisplayMode(adapter, &mode))) {
      width = mode.Width;
      height = mode.Height;
      refresh = mode.RefreshRate;
      format = mode.Format;
    }
  }
  const DeviceRecord& device = record.devices[0];
  // The count is capped at the table size, so offered never indexes past the modes array.
  const UINT modeCount = std::min<UINT>(device.dwNumModes, kMaxModesPerDevice);
  // An index is offered only when it is in range and matches the width, height and format; the
  // refresh rate is not compared.
  auto offered = [&](UINT index) {
    return index < modeCount && device.modes[index].Width == width && device.modes[index].Height == height &&
           device.modes[index].Format == format;
  };
  // The index found is accepted only through offered; a mismatched or out-of-range one starts the
  // fallback below.
  UINT index = FindDisplayModeIndex(adapter, width, height, refresh, format);
  if (modeCount > 0 && !offered(index)) {
    // A mode the monitor does not list (another monitor's, or one it no
    // longer offers): the desktop's size at 32 bits, else the largest 32-bit
    // mode that fits the desktop.
    LogMessage(GetProgramLog(), "Video mode %ux%ux%s is not offered by this monitor\n", width, height,
               GetD3DFormatName(format));
    const D3DDISPLAYMODE& desktop = record.d3ddmDesktop;
    width = desktop.Width;
    height = desktop.Height;
    format = D3DFMT_X8R8G8B8;
    index = FindDisplayModeIndex(adapter, width, height, 0, format);
    if (!offered(index)) {
      // best == modeCount means none found yet, and ">=" lets a later mode of equal area win. For
      // a 1920x1080 desktop, 1600x900 (1,440,000 pixels) beats 1280x1024 (1,310,720). If nothing
      // fits, the index from the desktop search stays.
      UINT best = modeCount;
      for (UINT m = 0; m < modeCount; ++m) {
        const ModeRecord& r = device.modes[m];
        if (r.Format != D3DFMT_X8R8G8B8 || r.Width > desktop.Width || r.Height > desktop.Height) continue;
        if (best == modeCount || r.Width * r.Height >= device.modes[best].Width * device.modes[best].Height) best = m;
      }
      if (best < modeCount) index = best;
    }
  }
  // Stored even when it is out of range.
  record.devices[0].dwCurrentMode = index;
  // The log names the mode really used; with no mode listed (a desktop
  // below 640 x 480) that is the desktop's.
  if (index < modeCount) {
    width = device.modes[index].Width;
    height = device.modes[index].Height;
    format = device.modes[index].Format;
  } else if (modeCount == 0 && device.bCanDoWindowed) {
    width = device.modes[0].Width;
    height = device.modes[0].Height;
    format = device.modes[0].Format;
  }
  // The monitor line appears only when the adapter has a monitor record.
  const int monitor = FindMonitorIndex(a);
  if (monitor >= 0) LogMessage(GetProgramLog(), "Monitor %s:\n", m_MonitorRecords[monitor].strMonitorName);
  LogMessage(GetProgramLog(), useDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
             width, height, GetD3DFormatName(format));
  LogMessage(GetProgramLog(), "Supported texture formats for %s:\n", GetD3DFormatName(format));
  LogSupportedTextureFormats(0, format);
  LogMessage(GetProgramLog(), "Supported depth/stencil buffer formats for %s:\n", GetD3DFormatName(format));
  LogSupportedDepthFormats(format);
  LogMessage(GetProgramLog(), "Supported render target texture formats for %s:\n", GetD3DFormatName(format));
  LogSupportedTextureFormats(D3DUSAGE_RENDERTARGET, format);
  LogMessage(GetProgramLog(), "\n");
}

// A current monitor outside the table uses adapter 0's desktop size.
float CScreensaverApp::GetMonitorAspectRatio() {
  const D3DDISPLAYMODE& desktop =
      m_AdapterRecords[m_nCurrentMonitor < kMaxAdapters ? m_nCurrentMonitor : 0].d3ddmDesktop;
  return settings::AspectRatioForSetting(m_Settings["MonitorAspectRatio"].GetInt(), desktop.Width, desktop.Height,
                                         m_fSceneAspect);
}

std::string CScreensaverApp::GetLanguage() {
  return settings::LanguageFromRegistryText(settings::ReadSettingsKeyText("Language", m_strScreensaverTitle));
}

std::string CScreensaverApp::GetUIText(const std::string& key) {
  // exchange lets only the first call select the language and text block for the process; every
  // later call only translates.
  static std::atomic<bool> chosen{false};
  LanguageTable& table = GetLanguageTable();
  if (!chosen.exchange(true)) {
    table.SelectLanguage(GetLanguage());
    table.SelectTextBlock("Screensaver");
  }
  return table.TranslateOrKeep(key);
}
