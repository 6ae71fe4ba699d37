// Templates 2003 (settings) and 162 (play list), in dialog units.

#include <commctrl.h>

#include <mutex>

#include "PlaylistDlg.h"
#include "SettingsDlg.h"
#include "ui/dialog_template.h"

namespace {

using platform::ui::ControlKind;
using platform::ui::DialogControl;
using platform::ui::DialogTemplate;

constexpr DWORD kSlider = TBS_BOTH | TBS_NOTICKS | WS_TABSTOP;
constexpr DWORD kList = WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kTab = WS_TABSTOP;

DialogTemplate SettingsTemplate() {
  DialogTemplate t;
  t.caption = "Brasmore Quellin 3D Screensaver";
  // As large as the controls and the margin around them (7 units on every
  // side): no empty band under the last group.
  t.cx = 356;
  t.cy = 227;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.controls = {
      {IDC_VIDEO_MODE_GROUP, ControlKind::GroupBox, "Video mode selection", 7, 7, 119, 39},
      {IDC_USE_DESKTOP, ControlKind::AutoCheckBox, "Use desktop settings", 10, 16, 114, 10, kTab},
      {IDC_VIDEO_MODE, ControlKind::ComboBox, "", 10, 28, 114, 100, kList},
      {IDC_MONITOR_GROUP, ControlKind::GroupBox, "Monitor selection", 129, 7, 162, 39},
      {IDC_BLANK_SCREENS, ControlKind::AutoCheckBox, "Show a blank screen on all monitors", 132, 16, 154, 10, kTab},
      {IDC_MONITOR, ControlKind::ComboBox, "", 132, 28, 156, 60, kList},
      {IDOK, ControlKind::DefPushButton, "OK", 296, 11, 53, 14, kTab},
      {IDCANCEL, ControlKind::PushButton, "Cancel", 296, 30, 53, 14, kTab},
      {-1, ControlKind::GroupBox, "Options", 7, 45, 342, 54},
      {IDC_HIGH_QUALITY, ControlKind::AutoCheckBox, "High texture quality", 10, 56, 102, 11, kTab},
      {IDC_EXIT_ON_MOUSE, ControlKind::AutoCheckBox, "Exit on mouse move", 10, 70, 110, 10, kTab},
      {IDC_WIDESCREEN, ControlKind::AutoCheckBox, "Widescreen emulation", 10, 84, 104, 8, kTab},
      {IDC_GAMMA_LABEL, ControlKind::Static, "Gamma control: 1.0", 125, 57, 87, 9},
      {IDC_GAMMA, ControlKind::Trackbar, "Slider3", 216, 56, 131, 12, kSlider},
      {-1, ControlKind::Static, "Monitor aspect ratio:", 125, 84, 88, 8},
      {IDC_ASPECT_RATIO, ControlKind::ComboBox, "", 220, 82, 123, 30, kList},
      {-1, ControlKind::GroupBox, "Video options", 7, 100, 342, 40},
      {IDC_SHADERS, ControlKind::AutoCheckBox, "Advanced visual effects (using pixel shaders)", 10, 111, 200, 10, kTab},
      {IDC_AIR_REFRACTION, ControlKind::AutoCheckBox, "Hot air streams simulation", 10, 125, 140, 10, kTab},
      {-1, ControlKind::GroupBox, "Sound options", 7, 142, 342, 55},
      {IDC_ENABLE_SOUNDS, ControlKind::AutoCheckBox, "Enable sounds", 10, 153, 85, 10, kTab},
      {IDC_SOUNDS_LABEL, ControlKind::Static, "Sounds volume: 100%", 125, 154, 90, 8},
      {IDC_SOUNDS_VOLUME, ControlKind::Trackbar, "", 216, 153, 131, 12, kSlider},
      {IDC_ENABLE_MUSIC, ControlKind::AutoCheckBox, "Enable music", 10, 168, 87, 9, kTab},
      {IDC_MUSIC_LABEL, ControlKind::Static, "Music volume: 100%", 125, 169, 90, 8},
      {IDC_MUSIC_VOLUME, ControlKind::Trackbar, "", 216, 168, 131, 12, kSlider},
      {IDC_EDIT_PLAYLIST, ControlKind::PushButton, "Edit Playlist...", 125, 180, 116, 14, kTab, WS_EX_STATICEDGE},
      {-1, ControlKind::GroupBox, "Products", 7, 198, 342, 22},
      {IDC_PRODUCTS_TEXT, ControlKind::Static, "Please take a look at our web site for more great 3D screensavers", 12,
       208, 240, 10},
      {IDC_VISIT, ControlKind::PushButton, "Visit...", 268, 204, 77, 14, kTab, WS_EX_STATICEDGE},
  };
  return t;
}

DialogTemplate PlaylistTemplate() {
  DialogTemplate t;
  t.caption = "Playlist";
  t.cx = 246;
  t.cy = 216;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  t.exStyle = WS_EX_TOOLWINDOW;
  t.controls = {
      {IDOK, ControlKind::DefPushButton, "OK", 68, 195, 50, 14, kTab},
      {IDCANCEL, ControlKind::PushButton, "Cancel", 127, 195, 50, 14, kTab},
      {IDC_PLAYLIST_LIST, ControlKind::ListView, "", 14, 16, 218, 148,
       LVS_REPORT | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT | LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER | WS_BORDER | kTab},
      {IDC_PLAYLIST_ADD, ControlKind::PushButton, "Add...", 14, 170, 54, 12, kTab},
      {IDC_PLAYLIST_REMOVE, ControlKind::PushButton, "Remove", 72, 170, 54, 12, kTab},
      {-1, ControlKind::GroupBox, "", 7, 7, 232, 182},
  };
  return t;
}

}  // namespace

void RegisterSettingsTemplates() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ui::RegisterDialogTemplate(kSettingsDialogTemplate, SettingsTemplate());
    platform::ui::RegisterDialogTemplate(kPlaylistDialogTemplate, PlaylistTemplate());
  });
}
