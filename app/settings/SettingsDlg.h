// The settings dialog (template 2003): the shared settings record in check
// boxes, sliders and lists; OK saves it and tells a running renderer.
//
// Sections of SettingsDlg.cpp: message map, initialisation, handlers, texts
// and rules. The display tables and their lists are in
// DisplayEnumeration.cpp.
//
// The dialog runs over the layer's dialogs: with a display its controls are
// GTK widgets, without one they are the layer's control states, which the
// tests work through the layer's dialog driver.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <string>

#include "D3DApplication.h"
#include "Node.h"

// Control ids of template 2003.
enum : int {
  IDC_VIDEO_MODE_GROUP = 1014,
  IDC_USE_DESKTOP = 1012,
  IDC_VIDEO_MODE = 1001,
  IDC_MONITOR_GROUP = 1015,
  IDC_BLANK_SCREENS = 1013,
  IDC_MONITOR = 1002,
  IDC_HIGH_QUALITY = 1030,
  IDC_EXIT_ON_MOUSE = 1023,
  IDC_WIDESCREEN = 1059,
  IDC_GAMMA_LABEL = 1042,
  IDC_GAMMA = 1043,
  IDC_ASPECT_RATIO = 1058,
  IDC_SHADERS = 1065,
  IDC_AIR_REFRACTION = 1066,
  IDC_ENABLE_SOUNDS = 1022,
  IDC_SOUNDS_LABEL = 1046,
  IDC_SOUNDS_VOLUME = 1047,
  IDC_ENABLE_MUSIC = 1032,
  IDC_MUSIC_LABEL = 1045,
  IDC_MUSIC_VOLUME = 1044,
  IDC_EDIT_PLAYLIST = 4,
  IDC_PRODUCTS_TEXT = 1027,
  IDC_VISIT = 6,
};
constexpr int kSettingsDialogTemplate = 2003;
constexpr int kPlaylistDialogTemplate = 162;
constexpr const char* kSettingsTextBlock = "Screensaver Settings Dialog";
constexpr unsigned kMultiMonitorItemBase = 1000;

// Registers templates 2003 and 162 with the dialog layer (once).
void RegisterSettingsTemplates();

// The second of the non-empty parts between backslashes; empty when none.
std::wstring GetSecondPathPart(const std::wstring& text);
// The monitor's own name (from its EDID) for a monitor device, matched by
// the hardware id in its DeviceID; at most 63 characters, empty when unknown.
std::string GetMonitorFriendlyNames(const DISPLAY_DEVICEA& monitorDevice);

// A wider mode first, then a higher one, then the smaller format number.
int CompareDisplayModesDescending(const void* a, const void* b);

class CSettingsDlg {
 public:
  CSettingsDlg();
  virtual ~CSettingsDlg() = default;
  CSettingsDlg(const CSettingsDlg&) = delete;
  CSettingsDlg& operator=(const CSettingsDlg&) = delete;

  // Runs the dialog modally; 0 in every case.
  INT_PTR DoModal(HWND hParent, LPARAM initParam = 0);
  // The message map; TRUE when handled.
  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Accepts every device.
  virtual HRESULT ConfirmDevice(D3DCAPS9* pCaps, DWORD dwBehavior, D3DFORMAT format);

  // ---- handlers
  BOOL OnInitDialog();
  void OnOK();
  void OnHScroll(HWND hScrollBar);
  void OnUseDesktopSettings();
  void OnShowBlankScreens();
  void OnEnableSounds();
  void OnExitOnMouseMove();
  void OnHighQualityTextures();
  void OnEnableMusic();
  void OnWidescreenMode();
  void OnEnableShaders();
  void OnAirRefraction();
  void OnEditPlaylist();
  void OnVisitWebsite();
  void OnVideoModeChanged();
  void OnMonitorSelected();
  void OnAspectRatioChanged();
  void OnAspectRatioSelChange();

  // ---- display enumeration
  HRESULT EnumerateDisplays();
  UINT FindDisplayModeIndex(UINT monitor, UINT width, UINT height, UINT refreshRate, D3DFORMAT format);
  bool ChooseDepthStencilFormat(IDirect3D9* pD3D, UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                D3DFORMAT* pDepthStencilFormat);
  void FillMonitorCombo();
  void FillVideoModeCombo();
  void FillAspectRatioCombo(HWND hCombo);
  // Video memory in bytes of the monitor stored as "CurMonitor"; 0 when unknown.
  uint64_t GetMonitorVideoMemory();
  // The record as the renderer reads it (m_LoadSettings by default).
  void LoadRecord(Node& settings, D3DCAPS9& caps);

  // ---- texts and rules
  // The gamma label text of a slider value: v / 100 + 0.5 with two decimals.
  std::string GammaText(int value) const;
  std::string VolumeText(const char* key, int value) const;
  // Enables "Widescreen emulation" for aspect value 0 or 1, or 4 when the
  // "CurMonitor" adapter's desktop is narrower than 1.59; disables it
  // otherwise. The check mark stays.
  void ApplyWidescreenRule(int aspect);
  // The per-monitor name to store for monitor m: the plain name for m <= 0.
  static std::string MonitorSettingName(const std::string& name, int monitor);
  // The per-monitor value of monitor m: its numbered name, else the plain one.
  Node::Value& MonitorSetting(const std::string& name, int monitor);
  int GetInt(const std::string& name) { return m_Settings[name].GetInt(); }
  void SetInt(const std::string& name, int value) { m_Settings[name] = Node::Value(value); }

  // ---- seams (tests replace them)
  // The Direct3D object of the enumeration (Direct3DCreate9 by default).
  std::function<IDirect3D9*()> m_CreateDirect3D;
  // Fills m_Settings and m_Caps (the shared record's dialog start by default).
  std::function<void(Node&, D3DCAPS9&)> m_LoadSettings;
  // Writes m_Settings, reporting its own failure (the shared record's by default).
  std::function<void(const Node&, HWND)> m_SaveSettings;
  // The interface language code ("en", "de", "fr", "ru").
  std::function<std::string()> m_GetLanguage;

  HWND m_hWnd = nullptr;
  Node m_Settings;
  D3DCAPS9 m_Caps{};
  AdapterRecord m_AdapterRecords[kMaxAdapters];
  UINT m_nAdapterCount = 0;
  MonitorRecord m_MonitorRecords[kMaxMonitors];
  UINT m_nMonitorCount = 0;
  HICON m_hIcon = nullptr;

  HWND m_hMonitorCombo = nullptr, m_hBlankScreens = nullptr, m_hVideoModeCombo = nullptr, m_hUseDesktop = nullptr;
  HWND m_hGammaSlider = nullptr, m_hGammaLabel = nullptr, m_hEnableSounds = nullptr, m_hSoundsSlider = nullptr;
  HWND m_hSoundsLabel = nullptr, m_hEnableMusic = nullptr, m_hMusicSlider = nullptr, m_hMusicLabel = nullptr;
  HWND m_hExitOnMouse = nullptr, m_hHighQuality = nullptr, m_hShaders = nullptr, m_hAspectRatio = nullptr;
  HWND m_hWidescreen = nullptr, m_hAirRefraction = nullptr, m_hEditPlaylist = nullptr;

 private:
  bool IsChecked(HWND hControl) const;
  void SetChecked(HWND hControl, bool checked);
  // The item data of a list's chosen entry; -1 when nothing is chosen.
  LRESULT SelectedItemData(HWND hCombo) const;
};

// The program's one settings dialog, made on first use.
CSettingsDlg& GetSettingsDlg();

// Settings mode: the dialog owned by parent (may be null). Returns 0.
int RunSettingsDialog(HWND parent);
