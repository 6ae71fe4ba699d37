// Dialog boxes: templates registered in code, the dialog window class, the
// modal loop, EndDialog and the default dialog procedure.
//
// Sections: templates, dialog state, dialog window procedure, creation,
// modal loop, Win32 calls.

#include <algorithm>
#include <cctype>
#include <map>
#include <strings.h>

#include "platform/log.h"
#include "platform/window_host.h"
#include "ui_internal.h"
#include "win32/errors.h"

namespace platform::ui {
namespace {

// ---------------------------------------------------------------------------
// Templates
// ---------------------------------------------------------------------------

std::string TemplateKey(LPCSTR name) {
  // Builds the lookup key shared by registration and lookup. A null name gives an empty key.
  // Integer resources and all-digit "#" names both become "#" plus the low 16 bits, so
  // MAKEINTRESOURCE(2003), "#2003" and "#02003" match, and "#70000" becomes "#4464". Any other
  // name is lowercased, so string names match regardless of case.
  if (!name) return {};
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(LOWORD(reinterpret_cast<uintptr_t>(name)));
  std::string key = name;
  if (key.size() > 1 && key[0] == '#') {
    // "#2003" names the id 2003.
    bool digits = std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (digits) return "#" + std::to_string(std::stoul(key.substr(1)) & 0xFFFF);
  }
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Allocated once and never freed, so the registry stays usable even while other static objects are
// being destroyed at exit.
std::map<std::string, DialogTemplate>& Templates() {
  static auto* m = new std::map<std::string, DialogTemplate>();
  return *m;
}

// Maps each live dialog window to its state. Entries are added in CreateFromTemplate and removed
// on WM_NCDESTROY.
std::map<HWND, std::shared_ptr<DialogState>>& Dialogs() {
  static auto* m = new std::map<HWND, std::shared_ptr<DialogState>>();
  return *m;
}

DialogDriver& Driver() {
  static auto* d = new DialogDriver();
  return *d;
}

constexpr const char* kDialogClass = "#32770";
// Size of the per-window extra bytes that hold the DWLP_* slots read and written through
// Get/SetWindowLongPtrA.
constexpr int kDialogExtra = 64;  // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER and room

// Messages whose dialog-procedure result is the message result itself.
bool ReturnsDirectly(UINT msg) {
  // DialogWndProc uses this test: for these messages a nonzero dialog-procedure return is passed
  // back as is, and for all others the value stored in DWLP_MSGRESULT is returned.
  return msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_QUERYENDSESSION;
}

// Walks the children in z-order and takes the first enabled DefPushButton. With none, IDOK is
// assumed even if no such control exists.
int DefaultButtonId(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    auto state = Control(c);
    if (state && state->kind == ControlKind::DefPushButton && IsWindowEnabled(c)) return GetDlgCtrlID(c);
  }
  return IDOK;
}

// ---------------------------------------------------------------------------
// Dialog window procedure
// ---------------------------------------------------------------------------

LRESULT DefaultDialogHandling(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto d = Dialog(hwnd);
  switch (msg) {
    case WM_CLOSE: {
      // As a press on Cancel, when there is an enabled Cancel button or none at all.
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      // With a disabled Cancel button the close request is swallowed and the dialog stays open.
      if (!cancel || IsWindowEnabled(cancel))
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SHOWWINDOW:
      if (d && d->window) {
        RECT rc{};
        GetWindowRect(hwnd, &rc);
        // Mirrors visibility onto the toolkit window, passing the current screen rectangle so it
        // appears where the HWND is placed.
        ToolkitShowDialog(d->window, wParam != 0, rc);
      }
      return 0;
    case WM_SETTEXT: {
      // The default handler runs first so the HWND keeps the text, then the toolkit title follows.
      LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
      if (d && d->window && lParam) ToolkitSetTitle(d->window, reinterpret_cast<const char*>(lParam));
      return r;
    }
    case WM_ENABLE:
      if (d && d->window) ToolkitSetSensitive(d->window, wParam != 0);
      return 0;
    case WM_SETICON: {
      LRESULT old = DefWindowProcA(hwnd, msg, wParam, lParam);
      if (d && d->window && lParam) ToolkitSetIcon(d->window, reinterpret_cast<HICON>(lParam));
      return old;
    }
    // Detaches the state under the lock but destroys the toolkit window after releasing it.
    // Clearing window and fixed makes any other holder of the shared state, such as RunModal, see
    // that the toolkit side is gone.
    case WM_NCDESTROY: {
      void* window = nullptr;
      {
        std::lock_guard<std::recursive_mutex> lock(UiMutex());
        auto it = Dialogs().find(hwnd);
        if (it != Dialogs().end()) {
          window = it->second->window;
          it->second->window = nullptr;
          it->second->fixed = nullptr;
          Dialogs().erase(it);
        }
      }
      ToolkitDestroy(window);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK DialogWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The slot is still zero until CreateFromTemplate stores the procedure, so messages sent during
  // CreateWindowExA go straight to the default handling.
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
  // WM_NCDESTROY never reaches the dialog procedure, so the cleanup above always runs.
  if (proc && msg != WM_NCCREATE && msg != WM_NCDESTROY) {
    INT_PTR handled = proc(hwnd, msg, wParam, lParam);
    // A zero return means unhandled and falls through to the default handling.
    if (handled) {
      if (ReturnsDirectly(msg)) return handled;
      return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
    }
  }
  return DefaultDialogHandling(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterDialogTemplate(int id, DialogTemplate dialog) {
  std::lock_guard<std::recursive_mutex> lock(UiMutex());
  // Registering the same id twice replaces the earlier template.
  Templates()[TemplateKey(MAKEINTRESOURCEA(id))] = std::move(dialog);
}

void RegisterDialogTemplate(const std::string& name, DialogTemplate dialog) {
  std::lock_guard<std::recursive_mutex> lock(UiMutex());
  Templates()[TemplateKey(name.c_str())] = std::move(dialog);
}

bool FindDialogTemplate(LPCSTR name, DialogTemplate& out) {
  std::lock_guard<std::recursive_mutex> lock(UiMutex());
  auto it = Templates().find(TemplateKey(name));
  if (it == Templates().end()) return false;
  // Copies the template, so the caller's copy is unaffected by later registrations.
  out = it->second;
  return true;
}

SIZE DialogBaseUnits() {
  // The toolkit's font where there is one; else those of the 8-point dialog
  // font the templates were made for, 6 x 13 pixels.
  int cx = 6, cy = 13;
  // Resetting here discards anything a failed ToolkitBaseUnits call may have written.
  if (!ToolkitAvailable() || !ToolkitBaseUnits(cx, cy)) cx = 6, cy = 13;
  return SIZE{cx, cy};
}

RECT DialogUnitsToPixels(const RECT& dlu) {
  const SIZE base = DialogBaseUnits();
  // Horizontal units are quarters of the base width and vertical units eighths of the base height.
  // With 6 x 13, a 100 x 50 unit box becomes 150 x 81 pixels, since 50 * 13 / 8 truncates from
  // 81.25. The 64-bit product keeps large values from overflowing.
  auto x = [&](LONG v) { return static_cast<LONG>((static_cast<long long>(v) * base.cx) / 4); };
  auto y = [&](LONG v) { return static_cast<LONG>((static_cast<long long>(v) * base.cy) / 8); };
  return RECT{x(dlu.left), y(dlu.top), x(dlu.right), y(dlu.bottom)};
}

DialogDriver SetDialogDriver(DialogDriver driver) {
  std::lock_guard<std::recursive_mutex> lock(UiMutex());
  // Returns the previous driver so a caller can put it back afterwards.
  DialogDriver old = Driver();
  Driver() = std::move(driver);
  return old;
}

std::shared_ptr<DialogState> Dialog(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(UiMutex());
  auto it = Dialogs().find(hwnd);
  return it == Dialogs().end() ? nullptr : it->second;
}

void EnsureClasses() {
  EnsureControlClasses();
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS | CS_SAVEBITS;
    wc.lpfnWndProc = DialogWndProc;
    wc.cbWndExtra = kDialogExtra;
    wc.lpszClassName = kDialogClass;
    // A failed registration is only logged, and the class is still marked as toolkit hosted.
    if (!RegisterClassA(&wc)) platform::Log("ui: the dialog class could not be registered");
    platform::MarkClassToolkitHosted(kDialogClass);
  });
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

static HWND CreateFromTemplate(LPCSTR name, HWND owner, DLGPROC proc, LPARAM param, bool modal,
                               std::shared_ptr<DialogState>& stateOut) {
  DialogTemplate t;
  if (!FindDialogTemplate(name, t)) {
    platform::Log("ui: no dialog template %s", TemplateKey(name).c_str());
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  EnsureClasses();
  bool toolkit = ToolkitAvailable();

  RECT size = DialogUnitsToPixels(RECT{0, 0, t.cx, t.cy});
  int width = size.right, height = size.bottom;
  // Fallback area in case neither the owner's rectangle nor the work-area query fills it in.
  RECT area{0, 0, 1024, 768};
  if (owner && IsWindowVisible(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  // Centres on the owner or the work area: a 300 x 200 dialog in a 1920 x 1080 area lands at 810,
  // 440.
  int x = area.left + ((area.right - area.left) - width) / 2;
  int y = area.top + ((area.bottom - area.top) - height) / 2;

  auto state = std::make_shared<DialogState>();
  state->proc = proc;
  state->modal = modal;
  state->templateName = TemplateKey(name);
  // WS_VISIBLE is held back so the dialog can only appear after WM_INITDIALOG, and WS_CHILD is
  // removed because a dialog is always a popup.
  DWORD style = (t.style | WS_POPUP) & ~(WS_VISIBLE | WS_CHILD);
  HWND dlg = CreateWindowExA(t.exStyle, kDialogClass, t.caption.c_str(), style, x, y, width, height, owner, nullptr,
                             nullptr, nullptr);
  if (!dlg) {
    platform::Log("ui: dialog %s could not be created", state->templateName.c_str());
    return nullptr;
  }
  state->hwnd = dlg;
  if (toolkit) {
    state->window = ToolkitCreateDialog(dlg, t.caption, width, height, (t.exStyle & WS_EX_TOOLWINDOW) != 0, &state->fixed);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    // Registered before the procedure is stored and before any control exists, so Dialog(dlg)
    // already works during control creation and WM_INITDIALOG.
    Dialogs()[dlg] = state;
  }
  SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));

  HWND firstTab = nullptr;
  for (const DialogControl& c : t.controls) {
    RECT px = DialogUnitsToPixels(RECT{c.x, c.y, c.x + c.cx, c.y + c.cy});
    DWORD controlStyle = WS_CHILD | WS_VISIBLE | StyleOf(c.kind) | c.style;
    HWND h = CreateWindowExA(c.exStyle, ClassOf(c.kind), c.text.c_str(), controlStyle, px.left, px.top,
                             px.right - px.left, px.bottom - px.top, dlg,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id < 0 ? 0xFFFF : c.id)), nullptr, nullptr);
    if (!h) {
      platform::Log("ui: control %d of dialog %s could not be created", c.id, state->templateName.c_str());
      // A control that fails to create is skipped and the rest of the dialog is still built.
      continue;
    }
    // The focus candidate is the first control successfully created that has WS_TABSTOP and lacks
    // WS_DISABLED.
    if (!firstTab && (controlStyle & WS_TABSTOP) && !(controlStyle & WS_DISABLED)) firstTab = h;
  }
  // A nonzero WM_INITDIALOG result, which ReturnsDirectly passes through from the procedure, asks
  // for focus on that first tab stop.
  if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param) && firstTab && IsWindow(firstTab))
    SetFocus(firstTab);
  // A dialog that called EndDialog or was destroyed during WM_INITDIALOG is not shown.
  if (IsWindow(dlg) && (t.style & WS_VISIBLE) && !Dialog(dlg)->ended) ShowWindow(dlg, SW_SHOW);
  // The state is returned even if the window is gone, so DialogBoxParamA can still report a result
  // set during initialisation.
  stateOut = state;
  return IsWindow(dlg) ? dlg : nullptr;
}

// ---------------------------------------------------------------------------
// Modal loop
// ---------------------------------------------------------------------------

static INT_PTR RunModal(HWND dlg, const std::shared_ptr<DialogState>& state, HWND owner) {
  // The owner is re-enabled at the end only if this call disabled it.
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  if (!state->ended && !IsWindowVisible(dlg)) ShowWindow(dlg, SW_SHOW);

  DialogDriver driver;
  {
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    // A copy is taken so that a SetDialogDriver call made while the dialog runs does not change
    // this loop.
    driver = Driver();
  }
  bool toolkit = state->window != nullptr;
  bool driven = false;
  // Each pass drains one queued message first. Once the queue is empty the driver runs once, then
  // a dialog with no toolkit window is cancelled, and otherwise the loop waits up to 10 ms for
  // input.
  while (!state->ended && IsWindow(dlg)) {
    if (toolkit) ToolkitPump();
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Reposted so the loop outside the dialog still sees the quit request.
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside the dialog
        break;
      }
      if (!IsDialogMessageA(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      continue;
    }
    if (driver && !driven) {
      driven = true;
      driver(dlg, state->templateName.c_str());
      continue;
    }
    if (!toolkit) {
      // Nobody can work this dialog: it ends as if cancelled.
      platform::Log("ui: dialog %s has no display and no driver; it is cancelled", state->templateName.c_str());
      SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      // Ends the dialog if the procedure did not handle the cancel itself.
      if (!state->ended) EndDialog(dlg, IDCANCEL);
      break;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  // Leaving without EndDialog, for example through WM_QUIT or after the window was destroyed,
  // yields 0.
  INT_PTR result = state->ended ? state->result : 0;
  if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  // Destruction triggers WM_NCDESTROY, which removes the dialog's entry from the registry.
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

// A program that links the dialogs gets real message boxes wherever a
// display exists (the box itself starts GTK on first use), and the system's
// control classes exist from the start, as they do on the platform.
const bool g_messageBoxInstalled = (InstallToolkitMessageBox(), InstallToolkitTray(), EnsureControlClasses(), true);

}  // namespace platform::ui

using namespace platform::ui;

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  std::shared_ptr<DialogState> state;
  HWND dlg = CreateFromTemplate(lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, true, state);
  // -1 when creation failed, unless the dialog ended during initialisation, in which case its
  // result is returned.
  if (!dlg) return state && state->ended ? state->result : -1;
  return RunModal(dlg, state, hWndParent);
}

HWND CreateDialogParamA(HINSTANCE, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  std::shared_ptr<DialogState> state;
  HWND dlg = CreateFromTemplate(lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, false, state);
  if (!dlg) return nullptr;
  DialogDriver driver;
  {
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    driver = Driver();
  }
  // A modeless dialog gets one synchronous driver call. If the driver destroys the window, null is
  // returned.
  if (driver) driver(dlg, state->templateName.c_str());
  return IsWindow(dlg) ? dlg : nullptr;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  auto state = Dialog(hDlg);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only records the result and hides the window. The modal loop notices the flag and destroys the
  // dialog, while a modeless dialog stays hidden until it is destroyed.
  state->ended = true;
  state->result = nResult;
  ShowWindow(hDlg, SW_HIDE);
  PostMessageA(hDlg, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return DefaultDialogHandling(hDlg, Msg, wParam, lParam);
}

namespace platform::ui {

bool DialogKeyDown(HWND dialog, UINT vk, HWND focus) {
  // Escape always sends IDCANCEL, passing the Cancel control's handle, which may be null.
  if (vk == VK_ESCAPE) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    return true;
  }
  if (vk != VK_RETURN) return false;
  auto control = Control(focus);
  // A multiline edit keeps Enter for itself.
  if (control && control->kind == ControlKind::Edit && (control->style & ES_MULTILINE)) return false;
  // A focused push button receives the click. Otherwise the default button does, and if that id
  // has no window, IDOK is sent with a null control handle.
  HWND button = control && (control->kind == ControlKind::PushButton || control->kind == ControlKind::DefPushButton)
                    ? focus
                    : GetDlgItem(dialog, DefaultButtonId(dialog));
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(button ? GetDlgCtrlID(button) : IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
  return true;
}

}  // namespace platform::ui

BOOL IsDialogMessageA(HWND hDlg, LPMSG msg) {
  // Only windows created as dialogs here qualify, and only for messages addressed to the dialog or
  // one of its descendants.
  if (!msg || !hDlg || !Dialog(hDlg)) return FALSE;
  if (msg->hwnd != hDlg && !IsChild(hDlg, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN && DialogKeyDown(hDlg, static_cast<UINT>(msg->wParam), GetFocus())) return TRUE;
  // Messages that are not handled as dialog keys are translated and dispatched here and still
  // report TRUE, so callers must not dispatch them again.
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
  if (!lpRect || !Dialog(hDlg)) return FALSE;
  *lpRect = DialogUnitsToPixels(*lpRect);
  return TRUE;
}

LONG GetDialogBaseUnits(void) {
  const SIZE base = DialogBaseUnits();
  // Width goes in the low word and height in the high word: 6 x 13 becomes 0x000D0006.
  return MAKELONG(base.cx, base.cy);
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  // Only the structure size is checked. The requested control classes are not examined, and the
  // toolkit check's result is discarded.
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  EnsureClasses();
  ToolkitAvailable();
  return TRUE;
}

void InitCommonControls(void) { EnsureClasses(); }
