// Internals of the dialog layer: control and dialog state, and the seam to
// the GTK widgets (ui_gtk.cpp, the tray icons in ui_tray.cpp), which exist
// only with a display.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ui/dialog_template.h"

namespace platform::ui {

struct ComboItem {
  std::string text;
  LPARAM data = 0;
};

struct ListRow {
  std::vector<std::string> texts;  // one per sub-item
  UINT state = 0;
  LPARAM param = 0;
};

struct ListColumn {
  int fmt = LVCFMT_LEFT;
  int cx = 0;
  std::string text;
  int subItem = 0;
};

struct ControlState {
  HWND hwnd = nullptr;
  ControlKind kind = ControlKind::Static;
  DWORD style = 0;
  UINT check = BST_UNCHECKED;                // buttons
  std::vector<ComboItem> items;              // combo boxes
  int selection = -1;
  int rangeMin = 0, rangeMax = 100, pos = 0;  // trackbars
  int lineSize = 1, pageSize = 20;
  std::vector<ListColumn> columns;  // list views
  std::vector<ListRow> rows;
  size_t textLimit = 30000;  // edit controls
  void* widget = nullptr;    // GtkWidget*, null without a display
  int syncing = 0;           // >0 while code updates the widget (its signals are ignored)
};

struct DialogState {
  HWND hwnd = nullptr;
  DLGPROC proc = nullptr;
  std::string templateName;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  void* window = nullptr;  // GtkWidget* (a GtkWindow), null without a display
  void* fixed = nullptr;   // its GtkFixed
};

std::recursive_mutex& UiMutex();
std::shared_ptr<ControlState> Control(HWND hwnd);
std::shared_ptr<DialogState> Dialog(HWND hwnd);

// Registers the control and dialog classes (once).
void EnsureClasses();
void EnsureControlClasses();
// The control kind of a class name and button style.
ControlKind KindOf(const std::string& className, DWORD style);
const char* ClassOf(ControlKind kind);
DWORD StyleOf(ControlKind kind);

// What a user did to a control (from GTK signals or the test helpers).
void UserClick(HWND control);
void UserChooseCombo(HWND control, int index);
void UserMoveTrackbar(HWND control, int position);
void UserType(HWND control, const std::string& text);
void UserSelectRows(HWND control, const std::vector<int>& rows);

// A dialog's own keys, as IsDialogMessage handles them: Escape presses
// Cancel, Return the focused push button or else the default button (not in
// a multi-line edit). focus is the control that has the keyboard focus (may
// be null). True when the key was the dialog's.
bool DialogKeyDown(HWND dialog, UINT vk, HWND focus);

// GTK (ui_gtk.cpp). Every function is a no-op without a toolkit.
bool ToolkitStart();
void ToolkitPump();
void* ToolkitCreateDialog(HWND dialog, const std::string& title, int width, int height, bool toolWindow,
                          void** fixedOut);
void ToolkitDestroy(void* widget);
void ToolkitShowDialog(void* window, bool show, const RECT& rc);
void ToolkitSetTitle(void* window, const std::string& title);
// The window's icon (_NET_WM_ICON) from a program icon (WM_SETICON).
void ToolkitSetIcon(void* window, HICON icon);
void ToolkitSetSensitive(void* widget, bool enabled);
void ToolkitCreateControl(ControlState& c, void* fixed, const RECT& px, const std::string& text);
// Brings a control's widget up to date with its state and text.
void ToolkitSync(ControlState& c, const std::string& text, bool enabled, bool visible);
// A list view's row inserted into, or deleted from, its state at index: the
// widget follows with that row alone (the others are not rebuilt).
void ToolkitListRowInserted(ControlState& c, size_t index);
void ToolkitListRowDeleted(ControlState& c, size_t index);
int ToolkitTextWidth(const std::string& text);
// The toolkit font's dialog base units (average character width of the
// letters, line height); false without a toolkit.
bool ToolkitBaseUnits(int& cx, int& cy);
void InstallToolkitMessageBox();
// The tray icons (ui_tray.cpp).
void InstallToolkitTray();
bool ToolkitChooseFiles(HWND owner, const std::vector<std::pair<std::string, std::string>>& filters, int filterIndex,
                        bool multiple, const std::string& title, std::vector<std::string>& chosen);

}  // namespace platform::ui
