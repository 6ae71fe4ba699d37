// The settings dialog.
//
// Sections: message map, initialisation, handlers, texts and rules.

#include "SettingsDlg.h"

#include <commctrl.h>

#include <cstdio>

#include "HardwareDefaults.h"
#include "LanguageTable.h"
#include "MakerAddresses.h"
#include "PlaylistDlg.h"
#include "ProductTitle.h"
#include "ReloadNotification.h"
#include "SettingsProgram.h"
#include "SettingsRecord.h"
#include "SettingsStatistics.h"
#include "Utils.h"

namespace {

// Routes every message of the dialog to the one CSettingsDlg from GetSettingsDlg. m_hWnd is set on
// WM_INITDIALOG, so messages sent before it, or for any other window, are left to the default
// handling.
INT_PTR CALLBACK SettingsDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CSettingsDlg& dialog = GetSettingsDlg();
  if (message == WM_INITDIALOG) dialog.m_hWnd = hWnd;
  if (hWnd != dialog.m_hWnd) return FALSE;
  LRESULT result = 0;
  if (!dialog.ProcessWindowMessage(hWnd, message, wParam, lParam, result)) return FALSE;
  // WM_INITDIALOG returns its result directly; other handled messages return theirs through
  // DWLP_MSGRESULT.
  if (message == WM_INITDIALOG) return result;
  SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

CSettingsDlg& GetSettingsDlg() {
  static CSettingsDlg* dialog = new CSettingsDlg();  // lives until exit
  return *dialog;
}

// Always returns 0; the dialog's own result is not used.
int RunSettingsDialog(HWND parent) {
  GetSettingsDlg().DoModal(parent, 0);
  return 0;
}

CSettingsDlg::CSettingsDlg() {
  // The adapter and monitor tables start zeroed, so their fields read 0 until they are filled.
  std::memset(m_AdapterRecords, 0, sizeof(m_AdapterRecords));
  std::memset(m_MonitorRecords, 0, sizeof(m_MonitorRecords));
  m_CreateDirect3D = [] { return Direct3DCreate9(D3D_SDK_VERSION); };
  // OnInitDialog loads through this hook, OnOK saves through m_SaveSettings and the language comes
  // from m_GetLanguage, so replacing a hook changes that step without touching the handlers.
  m_LoadSettings = [this](Node& settings, D3DCAPS9& caps) { LoadRecord(settings, caps); };
  m_SaveSettings = [](const Node& settings, HWND owner) {
    // A failed save shows its own error box; the dialog goes on either way.
    (void)settings::SaveSettingsToRegistry(
        settings, owner, [](const std::string& key) { return Translated(key); }, kScreensaverTitle);
  };
  m_GetLanguage = [] {
    // The language comes from the stored "Language" text, read afresh on each call.
    return settings::LanguageFromRegistryText(settings::ReadSettingsKeyText("Language", kScreensaverTitle));
  };
}

// Accepts every device, behaviour and format.
HRESULT CSettingsDlg::ConfirmDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }

// The base defaults, the product's defaults for adapter 0, then the stored
// values: the record as the renderer reads it on this machine.
void CSettingsDlg::LoadRecord(Node& settings, D3DCAPS9& caps) {
  D3DADAPTER_IDENTIFIER9 identifier{};
  settings::LoadDialogSettings(
      settings, &caps, &identifier,
      [&](Node& defaults) {
        // identifier is captured by reference, so the callback reads whatever LoadDialogSettings
        // has written into it by the time it is called.
        ApplyHardwareDefaults(defaults, HardwareFactsFrom(GetMonitorVideoMemory(), caps, identifier.VendorId));
      },
      kScreensaverTitle);
}

INT_PTR CSettingsDlg::DoModal(HWND hParent, LPARAM initParam) {
  RegisterSettingsTemplates();
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kSettingsDialogTemplate), hParent, SettingsDialogProc,
                  initParam);
  // Cleared once the dialog has ended, so SettingsDialogProc ignores messages until the next
  // WM_INITDIALOG sets it again.
  m_hWnd = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Message map
// ---------------------------------------------------------------------------

BOOL CSettingsDlg::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_INITDIALOG:
      result = OnInitDialog();
      return TRUE;
    case WM_CLOSE:
      EndDialog(m_hWnd, 0);
      return TRUE;
    case WM_DESTROY:
      // The icon loaded in OnInitDialog is freed along with the window. PostQuitMessage leaves
      // WM_QUIT in the thread's queue.
      if (m_hIcon) DestroyIcon(m_hIcon);
      m_hIcon = nullptr;
      PostQuitMessage(0);
      return TRUE;
    case WM_HSCROLL:
      // For trackbars, lParam is the handle of the sending control.
      OnHScroll(reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_COMMAND:
      break;
    default:
      return FALSE;
  }
  // Commands are split by notification: button clicks, confirmed combo choices, and live
  // aspect-ratio changes.
  int id = LOWORD(wParam), code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    switch (id) {
      case IDOK: OnOK(); return TRUE;
      case IDCANCEL: EndDialog(m_hWnd, 0); return TRUE;
      case IDC_USE_DESKTOP: OnUseDesktopSettings(); return TRUE;
      case IDC_BLANK_SCREENS: OnShowBlankScreens(); return TRUE;
      case IDC_ENABLE_SOUNDS: OnEnableSounds(); return TRUE;
      case IDC_EXIT_ON_MOUSE: OnExitOnMouseMove(); return TRUE;
      case IDC_HIGH_QUALITY: OnHighQualityTextures(); return TRUE;
      case IDC_ENABLE_MUSIC: OnEnableMusic(); return TRUE;
      case IDC_WIDESCREEN: OnWidescreenMode(); return TRUE;
      case IDC_SHADERS: OnEnableShaders(); return TRUE;
      case IDC_AIR_REFRACTION: OnAirRefraction(); return TRUE;
      case IDC_EDIT_PLAYLIST: OnEditPlaylist(); return TRUE;
      case IDC_VISIT: OnVisitWebsite(); return TRUE;
      default: break;
    }
  }
  // CBN_SELENDOK means the user confirmed a choice, and only then are stored values changed.
  if (code == CBN_SELENDOK) {
    switch (id) {
      case IDC_VIDEO_MODE: OnVideoModeChanged(); return TRUE;
      case IDC_MONITOR: OnMonitorSelected(); return TRUE;
      case IDC_ASPECT_RATIO: OnAspectRatioChanged(); return TRUE;
      default: break;
    }
  }
  // The aspect-ratio combo also reacts while the selection moves, but only by enabling or
  // disabling the widescreen box; the value itself is stored on CBN_SELENDOK.
  if (code == CBN_SELCHANGE && id == IDC_ASPECT_RATIO) {
    OnAspectRatioSelChange();
    return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

BOOL CSettingsDlg::OnInitDialog() {
  LanguageTable& table = GetLanguageTable();
  // The language is selected before TranslateWindow so the dialog's texts come out in it.
  table.SelectLanguage(m_GetLanguage());
  table.SelectTextBlock(kSettingsTextBlock);
  table.TranslateWindow(m_hWnd);

  m_hMonitorCombo = GetDlgItem(m_hWnd, IDC_MONITOR);
  m_hBlankScreens = GetDlgItem(m_hWnd, IDC_BLANK_SCREENS);
  m_hVideoModeCombo = GetDlgItem(m_hWnd, IDC_VIDEO_MODE);
  m_hUseDesktop = GetDlgItem(m_hWnd, IDC_USE_DESKTOP);
  m_hGammaSlider = GetDlgItem(m_hWnd, IDC_GAMMA);
  m_hGammaLabel = GetDlgItem(m_hWnd, IDC_GAMMA_LABEL);
  m_hEnableSounds = GetDlgItem(m_hWnd, IDC_ENABLE_SOUNDS);
  m_hSoundsSlider = GetDlgItem(m_hWnd, IDC_SOUNDS_VOLUME);
  m_hSoundsLabel = GetDlgItem(m_hWnd, IDC_SOUNDS_LABEL);
  m_hEnableMusic = GetDlgItem(m_hWnd, IDC_ENABLE_MUSIC);
  m_hMusicSlider = GetDlgItem(m_hWnd, IDC_MUSIC_VOLUME);
  m_hMusicLabel = GetDlgItem(m_hWnd, IDC_MUSIC_LABEL);
  m_hExitOnMouse = GetDlgItem(m_hWnd, IDC_EXIT_ON_MOUSE);
  m_hHighQuality = GetDlgItem(m_hWnd, IDC_HIGH_QUALITY);
  m_hShaders = GetDlgItem(m_hWnd, IDC_SHADERS);
  m_hAspectRatio = GetDlgItem(m_hWnd, IDC_ASPECT_RATIO);
  m_hWidescreen = GetDlgItem(m_hWnd, IDC_WIDESCREEN);
  m_hAirRefraction = GetDlgItem(m_hWnd, IDC_AIR_REFRACTION);
  m_hEditPlaylist = GetDlgItem(m_hWnd, IDC_EDIT_PLAYLIST);

  // A fresh record and zeroed caps come before loading, so nothing from an earlier run of the
  // dialog remains.
  m_Settings = Node();
  std::memset(&m_Caps, 0, sizeof(m_Caps));
  m_LoadSettings(m_Settings, m_Caps);
  // Runs before the adapter checks and combo fills below, which read m_AdapterRecords and
  // m_nAdapterCount.
  EnumerateDisplays();

  // The box shows the inverse of the stored flag: checked means DisableOnMouseActivate is 0. The
  // sound and music boxes below work the same way.
  SetChecked(m_hExitOnMouse, GetInt("DisableOnMouseActivate") == 0);

  // Gamma can be changed only when the device reports full-screen gamma support; the slider is
  // still set to the stored value.
  bool gamma = (m_Caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
  EnableWindow(m_hGammaSlider, gamma);
  EnableWindow(m_hGammaLabel, gamma);
  SendMessageA(m_hGammaSlider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendMessageA(m_hGammaSlider, TBM_SETPOS, TRUE, GetInt("GammaControl"));
  SetWindowTextA(m_hGammaLabel, GammaText(GetInt("GammaControl")).c_str());

  SetChecked(m_hWidescreen, GetInt("WidescreenMode") != 0);
  // Enables or disables the widescreen box from the stored aspect ratio before the combo is
  // filled.
  ApplyWidescreenRule(GetInt("MonitorAspectRatio"));
  FillAspectRatioCombo(m_hAspectRatio);

  SetChecked(m_hEnableSounds, GetInt("DisableSound") == 0);
  SendMessageA(m_hSoundsSlider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendMessageA(m_hSoundsSlider, TBM_SETPOS, TRUE, GetInt("SoundsVolumePercentage"));
  SetWindowTextA(m_hSoundsLabel, VolumeText("Sounds volume: %.01i%%", GetInt("SoundsVolumePercentage")).c_str());
  // Disabled sound greys out the slider and label but leaves their values in place.
  if (GetInt("DisableSound") != 0) {
    EnableWindow(m_hSoundsSlider, FALSE);
    EnableWindow(m_hSoundsLabel, FALSE);
  }

  SetChecked(m_hEnableMusic, GetInt("DisableMusic") == 0);
  SendMessageA(m_hMusicSlider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendMessageA(m_hMusicSlider, TBM_SETPOS, TRUE, GetInt("MusicVolumePercentage"));
  SetWindowTextA(m_hMusicLabel, VolumeText("Music volume: %.01i%%", GetInt("MusicVolumePercentage")).c_str());
  if (GetInt("DisableMusic") != 0) {
    EnableWindow(m_hMusicSlider, FALSE);
    EnableWindow(m_hMusicLabel, FALSE);
    // The play-list button follows the music switch as well.
    EnableWindow(m_hEditPlaylist, FALSE);
  }

  SetChecked(m_hHighQuality, GetInt("HighQualityTextures") != 0);
  SetChecked(m_hShaders, GetInt("EnableShaders") != 0);
  // Bits 8 to 15 of PixelShaderVersion hold the major version. A major version of 0 means no pixel
  // shaders, so the box is disabled.
  EnableWindow(m_hShaders, ((m_Caps.PixelShaderVersion >> 8) & 0xFF) != 0);

  // Only the first device of adapter 0 is checked.
  if (m_nAdapterCount > 0 && m_AdapterRecords[0].dwNumDevices > 0) {
    DWORD textureCaps = m_AdapterRecords[0].devices[0].d3dCaps.TextureCaps;
    // A device that needs power-of-two textures and has no conditional support for other sizes
    // gets the box disabled, though it still shows the stored value.
    if ((textureCaps & D3DPTEXTURECAPS_POW2) && !(textureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
      EnableWindow(m_hAirRefraction, FALSE);
  }
  SetChecked(m_hAirRefraction, GetInt("EnableAirRefraction") != 0);

  FillMonitorCombo();
  FillVideoModeCombo();

  std::string caption = FormatString(Translated("%s %s Configuration").c_str(), kProgramBaseName, kProgramVersion);
  SetWindowTextA(m_hWnd, caption.c_str());

  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  // Icon resource 100. The handle is kept so WM_DESTROY can free it.
  m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
  SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------

void CSettingsDlg::OnOK() {
  // The settings are saved, a running renderer is told to reload, and the dialog closes. The
  // reload message is posted even after a failed save, because the save hook only shows its own
  // box.
  m_SaveSettings(m_Settings, m_hWnd);
  PostReloadSettingsMessage();
  EndDialog(m_hWnd, 0);
}

void CSettingsDlg::OnHScroll(HWND hScrollBar) {
  // A WM_HSCROLL from the window's own scroll bar carries no control handle and is ignored.
  if (!hScrollBar) return;
  if (hScrollBar == m_hSoundsSlider) {
    // The slider's position is stored first, and the label is then built from the stored value.
    SetInt("SoundsVolumePercentage", static_cast<int>(SendMessageA(m_hSoundsSlider, TBM_GETPOS, 0, 0)));
    SetWindowTextA(m_hSoundsLabel, VolumeText("Sounds volume: %.01i%%", GetInt("SoundsVolumePercentage")).c_str());
  } else if (hScrollBar == m_hMusicSlider) {
    SetInt("MusicVolumePercentage", static_cast<int>(SendMessageA(m_hMusicSlider, TBM_GETPOS, 0, 0)));
    SetWindowTextA(m_hMusicLabel, VolumeText("Music volume: %.01i%%", GetInt("MusicVolumePercentage")).c_str());
  } else if (hScrollBar == m_hGammaSlider) {
    SetInt("GammaControl", static_cast<int>(SendMessageA(m_hGammaSlider, TBM_GETPOS, 0, 0)));
    SetWindowTextA(m_hGammaLabel, GammaText(GetInt("GammaControl")).c_str());
  }
}

void CSettingsDlg::OnUseDesktopSettings() {
  bool checked = IsChecked(m_hUseDesktop);
  // Setting names are per monitor: monitor 0 uses "UseDesktopRes" and monitor 2 uses
  // "UseDesktopRes2".
  int monitor = GetInt("CurMonitor");
  SetInt(MonitorSettingName("UseDesktopRes", monitor), checked ? 1 : 0);
  SetChecked(m_hUseDesktop, checked);
  EnableWindow(m_hVideoModeCombo, !checked);
  // A monitor outside the enumerated adapters stops here, after the flag has been stored and the
  // combo enabled or disabled.
  if (monitor < 0 || static_cast<UINT>(monitor) >= m_nAdapterCount) return;
  AdapterRecord& adapter = m_AdapterRecords[monitor];
  // When checked, this is the mode matching the desktop's width, height and format, with 0 passed
  // for the refresh rate; when unchecked, it is the device's current mode.
  UINT index = checked ? FindDisplayModeIndex(static_cast<UINT>(monitor), adapter.d3ddmDesktop.Width,
                                              adapter.d3ddmDesktop.Height, 0, adapter.d3ddmDesktop.Format)
                       : adapter.devices[0].dwCurrentMode;
  // The entry whose item data is that mode.
  int count = static_cast<int>(SendMessageA(m_hVideoModeCombo, CB_GETCOUNT, 0, 0));
  // Combo entries carry mode indexes as item data, so the entry is found by value. If none
  // matches, the selection stays as it was.
  for (int i = 0; i < count; ++i) {
    if (static_cast<UINT>(SendMessageA(m_hVideoModeCombo, CB_GETITEMDATA, i, 0)) == index) {
      SendMessageA(m_hVideoModeCombo, CB_SETCURSEL, i, 0);
      break;
    }
  }
}

void CSettingsDlg::OnShowBlankScreens() { SetInt("ShowBlackScreens", IsChecked(m_hBlankScreens) ? 1 : 0); }

void CSettingsDlg::OnEnableSounds() {
  SetInt("DisableSound", IsChecked(m_hEnableSounds) ? 0 : 1);
  // The enabled state follows the value just stored, not the box itself.
  bool on = GetInt("DisableSound") == 0;
  EnableWindow(m_hSoundsSlider, on);
  EnableWindow(m_hSoundsLabel, on);
}

void CSettingsDlg::OnExitOnMouseMove() { SetInt("DisableOnMouseActivate", IsChecked(m_hExitOnMouse) ? 0 : 1); }

void CSettingsDlg::OnHighQualityTextures() { SetInt("HighQualityTextures", IsChecked(m_hHighQuality) ? 1 : 0); }

void CSettingsDlg::OnEnableMusic() {
  SetInt("DisableMusic", IsChecked(m_hEnableMusic) ? 0 : 1);
  bool on = GetInt("DisableMusic") == 0;
  EnableWindow(m_hMusicSlider, on);
  EnableWindow(m_hMusicLabel, on);
  EnableWindow(m_hEditPlaylist, on);
}

void CSettingsDlg::OnWidescreenMode() { SetInt("WidescreenMode", IsChecked(m_hWidescreen) ? 1 : 0); }

void CSettingsDlg::OnEnableShaders() { SetInt("EnableShaders", IsChecked(m_hShaders) ? 1 : 0); }

void CSettingsDlg::OnAirRefraction() { SetInt("EnableAirRefraction", IsChecked(m_hAirRefraction) ? 1 : 0); }

void CSettingsDlg::OnEditPlaylist() {
  CPlaylistDlg playlist(m_Settings, kProgramBaseName);
  playlist.DoModal(GetActiveWindow(), 0);
}

void CSettingsDlg::OnVisitWebsite() {
  // The click is reported only when a statistics object exists.
  if (auto statistics = GetSettingsStatistics()) statistics->SendSimpleEvent("VisitWebsiteClicked");
  std::string tag = GetLanguageTable().GetLanguageTag();
  // The German, French and Russian tags each pick their own site; any other tag gets the default
  // one.
  std::string site = tag == "de"   ? MakerAddresses::kWebSiteGerman
                     : tag == "fr" ? MakerAddresses::kWebSiteFrench
                     : tag == "ru" ? MakerAddresses::kWebSiteRussian
                                   : MakerAddresses::kWebSite;
  std::string address = site + "?source=brasmore&url=settings_more";
  ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CSettingsDlg::OnVideoModeChanged() {
  // The item data is the mode's index in the current monitor's mode list; -1 means nothing is
  // selected.
  LRESULT data = SelectedItemData(m_hVideoModeCombo);
  int monitor = GetInt("CurMonitor");
  if (data < 0 || monitor < 0 || static_cast<UINT>(monitor) >= m_nAdapterCount) return;
  DeviceRecord& device = m_AdapterRecords[monitor].devices[0];
  // Indexes at or past the device's mode count are ignored, so modes[data] stays in range.
  if (static_cast<UINT>(data) >= device.dwNumModes) return;
  // The table's current mode is updated along with the per-monitor width, height and format
  // settings.
  device.dwCurrentMode = static_cast<UINT>(data);
  const ModeRecord& mode = device.modes[data];
  SetInt(MonitorSettingName("ModeWidth", monitor), static_cast<int>(mode.Width));
  SetInt(MonitorSettingName("ModeHeight", monitor), static_cast<int>(mode.Height));
  SetInt(MonitorSettingName("ModeFormat", monitor), static_cast<int>(mode.Format));
}

void CSettingsDlg::OnMonitorSelected() {
  LRESULT data = SelectedItemData(m_hMonitorCombo);
  if (data < 0) return;
  // Item data below kMultiMonitorItemBase names a single monitor. At or above it, multi-monitor
  // mode is on and the monitor is data minus kMultiMonitorItemBase, so kMultiMonitorItemBase + 1
  // selects monitor 1.
  if (data < static_cast<LRESULT>(kMultiMonitorItemBase)) {
    SetInt("EnableMultiMonitorMode", 0);
    SetInt("CurMonitor", static_cast<int>(data));
  } else {
    SetInt("EnableMultiMonitorMode", 1);
    SetInt("CurMonitor", static_cast<int>(data - kMultiMonitorItemBase));
  }
  // Runs after CurMonitor has been stored, so the mode list is refilled for the new choice.
  FillVideoModeCombo();
  // The blank-screens box is enabled only in single-monitor mode.
  EnableWindow(m_hBlankScreens, GetInt("EnableMultiMonitorMode") == 0);
}

void CSettingsDlg::OnAspectRatioChanged() {
  LRESULT data = SelectedItemData(m_hAspectRatio);
  if (data >= 0) SetInt("MonitorAspectRatio", static_cast<int>(data));
}

void CSettingsDlg::OnAspectRatioSelChange() {
  LRESULT data = SelectedItemData(m_hAspectRatio);
  if (data >= 0) ApplyWidescreenRule(static_cast<int>(data));
}

// ---------------------------------------------------------------------------
// Texts and rules
// ---------------------------------------------------------------------------

std::string CSettingsDlg::GammaText(int value) const {
  // Slider positions 0 to 100 map to gamma 0.50 to 1.50; position 37 gives 0.87.
  float gamma = static_cast<float>(value) / 100.0f + 0.5f;
  return FormatString(Translated("Gamma control: %.2f").c_str(), static_cast<double>(gamma));
}

std::string CSettingsDlg::VolumeText(const char* key, int value) const {
  // The key is the untranslated pattern, and its translation receives the value: 80 gives "Sounds
  // volume: 80%" with the English text.
  return FormatString(Translated(key).c_str(), value);
}

void CSettingsDlg::ApplyWidescreenRule(int aspect) {
  bool enable = false;
  // Aspect values 0 and 1 always enable the box and 4 depends on the desktop's shape; any other
  // value disables it.
  if (aspect == 0 || aspect == 1) {
    enable = true;
  } else if (aspect == 4) {
    // A monitor without a record, or a desktop without height, is taken as wide.
    int monitor = GetInt("CurMonitor");
    if (monitor >= 0 && static_cast<UINT>(monitor) < m_nAdapterCount) {
      const D3DDISPLAYMODE& desktop = m_AdapterRecords[monitor].d3ddmDesktop;
      // The box is enabled only for desktops with a width-to-height ratio below 1.59: 1280x1024
      // (1.25) enables it and 1920x1080 (1.78) does not.
      if (desktop.Height != 0)
        enable = static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height) < 1.59f;
    }
  }
  EnableWindow(m_hWidescreen, enable);
}

std::string CSettingsDlg::MonitorSettingName(const std::string& name, int monitor) {
  // Monitor 0 and negative numbers use the bare name: ("ModeWidth", 0) gives "ModeWidth" and
  // ("ModeWidth", 1) gives "ModeWidth1".
  return monitor <= 0 ? name : name + std::to_string(monitor);
}

Node::Value& CSettingsDlg::MonitorSetting(const std::string& name, int monitor) {
  // Unlike MonitorSettingName, this always appends the number, monitor 0 included ("ModeWidth0"),
  // and passes the bare name as the fallback.
  return m_Settings.GetWithFallback(name + std::to_string(monitor), name);
}

bool CSettingsDlg::IsChecked(HWND hControl) const {
  return SendMessageA(hControl, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CSettingsDlg::SetChecked(HWND hControl, bool checked) {
  SendMessageA(hControl, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

LRESULT CSettingsDlg::SelectedItemData(HWND hCombo) const {
  LRESULT selection = SendMessageA(hCombo, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected, and that -1 is passed on so callers
  // can tell.
  if (selection < 0) return -1;
  return SendMessageA(hCombo, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0);
}
