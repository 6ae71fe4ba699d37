// Message boxes in a GTK window when a display exists. The box keeps the
// caller's message queue going (sent messages, timers, paint) while it waits,
// as the platform's does. Without a display the kernel layer's fallback logs
// the box and returns the default button.

#include <gtk/gtk.h>

#include <cstring>
#include <vector>

#include "platform/interface_text.h"
#include "platform/log.h"
#include "platform/window_host.h"
#include "ui_internal.h"
#include "win32/msgbox.h"

namespace platform::ui {
namespace {

// A button of the box: its GTK label, where the underscore marks the mnemonic key, and the dialog
// result it stands for.
struct Button {
  const char* label;
  int id;
};

// The buttons of a box type's button bits, in the order they appear; an unknown type gives none,
// and ShowMessageBox then returns 0 so that the fallback handles the box.
std::vector<Button> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {{"_OK", IDOK}};
    case MB_OKCANCEL: return {{"_OK", IDOK}, {"_Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}};
    case MB_YESNOCANCEL: return {{"_Yes", IDYES}, {"_No", IDNO}, {"_Cancel", IDCANCEL}};
    case MB_YESNO: return {{"_Yes", IDYES}, {"_No", IDNO}};
    case MB_RETRYCANCEL: return {{"_Retry", IDRETRY}, {"_Cancel", IDCANCEL}};
    case MB_CANCELTRYCONTINUE: return {{"_Cancel", IDCANCEL}, {"_Try Again", IDTRYAGAIN}, {"_Continue", IDCONTINUE}};
    default: return {};
  }
}

GtkMessageType IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONEXCLAMATION: return GTK_MESSAGE_WARNING;
    case MB_ICONASTERISK: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

// Filled by OnResponse from the dialog's response signal; the loop in ShowMessageBox reads it
// after each pump and clears done so a later response is seen on its own.
struct Run {
  int response = 0;
  bool done = false;
};

void OnResponse(GtkDialog*, gint response, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->response = response;
  run->done = true;
}

std::string Utf8(const char* text) { return text ? platform::InterfaceTextToUtf8(text, std::strlen(text)) : std::string(); }

int ShowMessageBox(HWND, const char* text, const char* caption, UINT type) {
  if (!ToolkitAvailable()) return 0;  // the log fallback takes over
  std::vector<Button> buttons = ButtonsOf(type);
  if (buttons.empty()) return 0;
  // The text goes through "%s" so that a percent sign in it is shown as it is, not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, IconOf(type), GTK_BUTTONS_NONE, "%s",
                                             Utf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption ? Utf8(caption).c_str() : "Error");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  bool hasCancel = false;
  for (const Button& b : buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
    hasCancel = hasCancel || b.id == IDCANCEL;
  }
  // Return activates the response of the type's default button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), platform::DefaultMessageBoxButton(type));
  Run run;
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &run);
  gtk_widget_show_all(dialog);
  int result = 0;
  // Each turn pumps GTK first, then handles one message of the caller's queue, and sleeps up to 10
  // ms only when neither had work.
  while (!result) {
    ToolkitPump();
    if (run.done) {
      run.done = false;
      // Button ids are positive; GTK reports closing the window with a negative response, which
      // maps to Cancel, to OK for an OK-only box, or else to nothing, leaving the box waiting.
      if (run.response > 0) {
        result = run.response;
      } else if (hasCancel) {
        result = IDCANCEL;  // closed: as Cancel
      } else if ((type & MB_TYPEMASK) == MB_OK) {
        result = IDOK;
      }
      continue;  // boxes without Cancel cannot be closed otherwise
    }
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT is posted again so the caller's own loop still sees it, and the box ends with its
      // default button.
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        result = platform::DefaultMessageBoxButton(type);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      continue;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  // The pump after destroying lets the window leave the screen before the result is returned.
  gtk_widget_destroy(dialog);
  ToolkitPump();
  return result;
}

}  // namespace

void InstallToolkitMessageBox() { platform::SetMessageBoxHandler(ShowMessageBox); }

}  // namespace platform::ui
