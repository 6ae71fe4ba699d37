// Dialog templates as data in code, and the hooks that let tests (and
// headless runs) drive dialogs without a display.
//
// A program registers its templates once (e.g. at start-up) under the id or
// name its code passes to DialogBoxParam / CreateDialogParam:
//
//   platform::ui::RegisterDialogTemplate(2003, {
//       "Settings", 356, 251, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0,
//       {{1, platform::ui::ControlKind::DefPushButton, "OK", 296, 11, 53, 14},
//        {1012, platform::ui::ControlKind::AutoCheckBox, "Use desktop settings", 10, 16, 114, 10}}});
//
// Positions and sizes are dialog units, as in the platform's templates.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32/window.h"

namespace platform::ui {

enum class ControlKind {
  PushButton,
  DefPushButton,
  CheckBox,      // checked only by code (BM_SETCHECK)
  AutoCheckBox,  // toggles when clicked
  RadioButton,   // an automatic radio button
  GroupBox,
  Static,
  Edit,
  ComboBox,  // a drop-down list
  Trackbar,
  ListView,
};

struct DialogControl {
  int id = -1;  // -1 (0xFFFF) for controls without an id
  ControlKind kind = ControlKind::Static;
  std::string text;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;  // added to the kind's own style (WS_CHILD and WS_VISIBLE always)
  DWORD exStyle = 0;
};

struct DialogTemplate {
  std::string caption;
  int cx = 0, cy = 0;  // dialog units; the dialog is centred on its owner or the screen
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  DWORD exStyle = 0;
  std::vector<DialogControl> controls;
  std::string font = "MS Shell Dlg";
  int pointSize = 8;
};

// Registers (or replaces) a template under an id (MAKEINTRESOURCE) or name
// (compared without regard to case).
void RegisterDialogTemplate(int id, DialogTemplate dialog);
void RegisterDialogTemplate(const std::string& name, DialogTemplate dialog);
// False when no template of that id or name exists.
bool FindDialogTemplate(LPCSTR name, DialogTemplate& out);

// Dialog units to pixels (what MapDialogRect gives): a horizontal unit is a
// quarter of the dialog font's average character width, a vertical one an
// eighth of its height. With a display the font is the one the toolkit
// draws the controls with; without one, 6 x 13 pixels.
RECT DialogUnitsToPixels(const RECT& dlu);
// Those two base units in pixels.
SIZE DialogBaseUnits();

// Called for every dialog after WM_INITDIALOG, on the dialog's thread, inside
// the modal loop (or right after CreateDialogParam). Tests use it to work the
// controls; with no driver and no display a modal dialog is cancelled
// (WM_COMMAND IDCANCEL) once its start-up messages are handled.
using DialogDriver = std::function<void(HWND dialog, LPCSTR templateName)>;
DialogDriver SetDialogDriver(DialogDriver driver);

// What a user does, sent the way the control would report it.
// A click on a button or check box (check boxes toggle first).
void ClickButton(HWND control);
// Chooses a combo-box entry (CBN_SELENDOK then CBN_SELCHANGE to the parent).
void ChooseComboItem(HWND control, int index);
// Moves a trackbar (WM_HSCROLL / WM_VSCROLL to the parent).
void MoveTrackbar(HWND control, int position);
// Types into an edit control (EN_CHANGE to the parent).
void TypeText(HWND control, const std::string& text);
// Selects list-view rows (LVN_ITEMCHANGED notifications to the parent).
void SelectListRows(HWND control, const std::vector<int>& rows);

// The open-file dialog without a display: a chooser returns the chosen
// paths (false = cancelled). Without one, GetOpenFileName is cancelled.
using FileChooser = std::function<bool(const std::vector<std::pair<std::string, std::string>>& filters,
                                       bool multiple, std::vector<std::string>& chosen)>;
FileChooser SetFileChooser(FileChooser chooser);

// What the toolkit made of a control (with a display only), in pixels of
// the dialog window: the area its widget was given, the size its content
// asks for at that width, the area of a group box's title (the whole area
// for other controls), and the text it shows (UTF-8, without mnemonics).
// Pending toolkit work is done first. False when the control has no widget.
struct ControlGeometry {
  RECT allocated{};
  SIZE natural{};
  RECT textArea{};
  std::string text;
};
bool GetControlGeometry(HWND control, ControlGeometry& out);

// The size of a dialog's window as the toolkit shows it (its client area,
// without the window manager's frame), after pending toolkit work. False
// when the dialog has no toolkit window.
bool GetDialogClientSize(HWND dialog, SIZE& out);

// True when dialogs and message boxes appear as GTK windows (a display
// exists and GTK started on this thread).
bool ToolkitAvailable();

}  // namespace platform::ui
