// Dialogs and message boxes as real GTK windows: the pointer and the
// keyboard of the X server work them, and the dialog procedure hears it.

#include <gtest/gtest.h>

#include <windows.h>

#include "commctrl.h"
#include "ui/dialog_template.h"
#include "platform/window_host.h"
#include "xvfb_environment.h"

namespace {

using xvfbtest::g_display;

constexpr int kDialog = 5001;
constexpr int kCheck = 100;
HWND g_dialog = nullptr;
int g_ticks = 0;
std::vector<std::string> g_events;

void Click(int x, int y) {
  XTestFakeMotionEvent(g_display, DefaultScreen(g_display), x, y, CurrentTime);
  XTestFakeButtonEvent(g_display, 1, True, CurrentTime);
  XTestFakeButtonEvent(g_display, 1, False, CurrentTime);
  XFlush(g_display);
}

// A control's centre on the screen.
POINT Centre(HWND control) {
  RECT rc{};
  GetWindowRect(control, &rc);
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// Keeps only what the test checks: the first dialog handle, the check box state after each toggle
// and which end button came, then ends the dialog with 55 for OK and 66 for Cancel.
INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    g_dialog = dlg;
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == kCheck) {
    // The auto check box has already toggled when WM_COMMAND arrives, so a single click records
    // "check 1".
    g_events.push_back("check " + std::to_string(IsDlgButtonChecked(dlg, kCheck)));
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    g_events.push_back(LOWORD(wParam) == IDOK ? "ok" : "cancel");
    EndDialog(dlg, LOWORD(wParam) == IDOK ? 55 : 66);
    return TRUE;
  }
  return FALSE;
}

// Works the dialog through the X server once it is on the screen: the check
// box, then OK. Gives up (Cancel) after the load limit.
void CALLBACK Operate(HWND, UINT, UINT_PTR id, DWORD) {
  // Set on the first call and never reset, so the load limit counts from the first tick of the
  // program.
  static const auto start = std::chrono::steady_clock::now();
  ++g_ticks;
  // Past the limit it cancels, so DialogBoxParamA returns 66 and the test fails rather than
  // hanging in the modal loop.
  if (std::chrono::steady_clock::now() - start > xvfbtest::kLoadLimit) {
    KillTimer(nullptr, id);
    PostMessageA(g_dialog, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  // The X window is looked up by caption, so nothing is clicked until the dialog is mapped.
  Window w = g_dialog ? xvfbtest::FindTopLevel("Real dialog") : 0;
  if (!w) return;
  // Clicks the check box every tenth tick (every 500 ms at a 50 ms timer) until its event is
  // heard, so a click lost while the window is not ready is repeated; after that one event it
  // clicks OK once and stops.
  if (g_events.empty() && g_ticks % 10 == 0) {
    POINT p = Centre(GetDlgItem(g_dialog, kCheck));
    Click(p.x, p.y);
  } else if (g_events.size() == 1) {
    POINT p = Centre(GetDlgItem(g_dialog, IDOK));
    Click(p.x, p.y);
    KillTimer(nullptr, id);
  }
}

TEST(ToolkitDialog, ThePointerWorksTheDialog) {
  if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
  ASSERT_TRUE(platform::VideoAvailable());
  platform::ui::DialogTemplate t;
  t.caption = "Real dialog";
  t.cx = 200;
  t.cy = 100;
  t.controls = {{IDOK, platform::ui::ControlKind::DefPushButton, "OK", 10, 70, 50, 14},
                {kCheck, platform::ui::ControlKind::AutoCheckBox, "Option", 10, 10, 100, 10}};
  platform::ui::RegisterDialogTemplate(kDialog, t);
  ASSERT_TRUE(platform::ui::ToolkitAvailable());
  // A timer with no window, run by the dialog's own message loop while DialogBoxParamA blocks.
  SetTimer(nullptr, 0, 50, Operate);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kDialog), nullptr, DialogProc, 0), 55);
  EXPECT_EQ(g_events, (std::vector<std::string>{"check 1", "ok"}));
}

// Presses Return over the message box once it is shown.
void CALLBACK Answer(HWND, UINT, UINT_PTR id, DWORD) {
  Window box = xvfbtest::FindTopLevel("Question");
  if (!box) return;
  XWindowAttributes a{};
  XGetWindowAttributes(g_display, box, &a);
  Window child;
  int x = 0, y = 0;
  // Moves the pointer over the box's centre in root coordinates before Return is pressed.
  XTranslateCoordinates(g_display, box, DefaultRootWindow(g_display), a.width / 2, a.height / 2, &x, &y, &child);
  XTestFakeMotionEvent(g_display, DefaultScreen(g_display), x, y, CurrentTime);
  KeyCode enter = XKeysymToKeycode(g_display, XK_Return);
  XTestFakeKeyEvent(g_display, enter, True, CurrentTime);
  XTestFakeKeyEvent(g_display, enter, False, CurrentTime);
  XFlush(g_display);
  KillTimer(nullptr, id);
}

TEST(ToolkitDialog, MessageBoxAnswersWithTheDefaultButton) {
  if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
  ASSERT_TRUE(platform::VideoAvailable());
  InitCommonControls();
  ASSERT_TRUE(platform::ui::ToolkitAvailable());
  SetTimer(nullptr, 0, 50, Answer);
  // MB_DEFBUTTON2 makes No the default button, so Return answers IDNO.
  EXPECT_EQ(MessageBoxA(nullptr, "Keep the settings?", "Question", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION), IDNO);
}

}  // namespace
