// The controls: Button, Static, Edit, ComboBox, trackbar and list view
// window classes. Each keeps its state here, so that dialog logic runs and
// can be tested without widgets; with a display a GTK widget mirrors it.
//
// Sections: state table, classes, common messages, per-kind messages, what
// the user does, helpers for tests.

#include <algorithm>
#include <cstring>
#include <map>
#include <strings.h>

#include "platform/log.h"
#include "platform/window_host.h"
#include "ui_internal.h"
#include "win32/errors.h"

namespace platform::ui {
namespace {

std::map<HWND, std::shared_ptr<ControlState>>& Controls() {
  static auto* m = new std::map<HWND, std::shared_ptr<ControlState>>();
  return *m;
}

HWND ParentOf(HWND hwnd) { return GetParent(hwnd); }

WPARAM CommandParam(HWND hwnd, WORD code) {
  return MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code);
}

void Notify(HWND control, WORD code) {
  if (HWND parent = ParentOf(control))
    SendMessageA(parent, WM_COMMAND, CommandParam(control, code), reinterpret_cast<LPARAM>(control));
}

std::string TextOf(HWND hwnd) {
  int n = GetWindowTextLengthA(hwnd);
  std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

// visibility: -1 from the style, else the state the window is about to take
// (WM_SHOWWINDOW comes before the style changes).
void Sync(HWND hwnd, int visibility = -1) {
  auto c = Control(hwnd);
  if (!c || !c->widget) return;
  std::string text = c->kind == ControlKind::ComboBox ? std::string() : TextOf(hwnd);
  bool enabled = IsWindowEnabled(hwnd) != FALSE;
  bool visible = visibility >= 0 ? visibility != 0 : (GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
  c->syncing++;
  ToolkitSync(*c, text, enabled, visible);
  c->syncing--;
}

LRESULT CopyOut(const std::string& text, LPSTR buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = std::min(size - 1, text.size());
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<LRESULT>(n);
}

// ---------------------------------------------------------------------------
// Combo boxes
// ---------------------------------------------------------------------------

LRESULT ComboMessage(HWND hwnd, ControlState& c, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  auto valid = [&](WPARAM i) { return i < c.items.size(); };
  auto find = [&](WPARAM startAfter, const char* text, bool exact) -> LRESULT {
    if (!text || c.items.empty()) return CB_ERR;
    size_t n = c.items.size();
    size_t start = (static_cast<INT_PTR>(startAfter) < 0 || startAfter >= n) ? 0 : startAfter + 1;
    size_t len = std::strlen(text);
    for (size_t k = 0; k < n; ++k) {
      size_t i = (start + k) % n;
      const std::string& t = c.items[i].text;
      bool match = exact ? strcasecmp(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, len) == 0;
      if (match) return static_cast<LRESULT>(i);
    }
    return CB_ERR;
  };
  switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      const char* text = reinterpret_cast<const char*>(lParam);
      ComboItem item{text && !IS_INTRESOURCE(text) ? text : "", 0};
      size_t index = c.items.size();
      if (msg == CB_INSERTSTRING && static_cast<INT_PTR>(wParam) >= 0) {
        if (wParam > c.items.size()) return CB_ERR;
        index = wParam;
      } else if (msg == CB_ADDSTRING && (c.style & CBS_SORT)) {
        index = 0;
        while (index < c.items.size() && strcasecmp(c.items[index].text.c_str(), item.text.c_str()) <= 0) ++index;
      }
      c.items.insert(c.items.begin() + static_cast<ptrdiff_t>(index), item);
      if (c.selection >= static_cast<int>(index)) c.selection++;
      return static_cast<LRESULT>(index);
    }
    case CB_DELETESTRING:
      if (!valid(wParam)) return CB_ERR;
      c.items.erase(c.items.begin() + static_cast<ptrdiff_t>(wParam));
      if (c.selection == static_cast<int>(wParam)) c.selection = -1;
      else if (c.selection > static_cast<int>(wParam)) c.selection--;
      return static_cast<LRESULT>(c.items.size());
    case CB_RESETCONTENT:
      c.items.clear();
      c.selection = -1;
      return CB_OKAY;
    case CB_GETCOUNT:
      return static_cast<LRESULT>(c.items.size());
    case CB_GETCURSEL:
      return c.selection;
    case CB_SETCURSEL:
      if (static_cast<INT_PTR>(wParam) < 0 || !valid(wParam)) {
        c.selection = -1;
        return CB_ERR;
      }
      c.selection = static_cast<int>(wParam);
      return c.selection;
    case CB_GETLBTEXT:
      if (!valid(wParam) || !lParam) return CB_ERR;
      std::memcpy(reinterpret_cast<char*>(lParam), c.items[wParam].text.c_str(), c.items[wParam].text.size() + 1);
      return static_cast<LRESULT>(c.items[wParam].text.size());
    case CB_GETLBTEXTLEN:
      return valid(wParam) ? static_cast<LRESULT>(c.items[wParam].text.size()) : CB_ERR;
    case CB_GETITEMDATA:
      return valid(wParam) ? c.items[wParam].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!valid(wParam)) return CB_ERR;
      c.items[wParam].data = lParam;
      return CB_OKAY;
    case CB_FINDSTRING:
      return find(wParam, reinterpret_cast<const char*>(lParam), false);
    case CB_FINDSTRINGEXACT:
      return find(wParam, reinterpret_cast<const char*>(lParam), true);
    case CB_SELECTSTRING: {
      LRESULT i = find(wParam, reinterpret_cast<const char*>(lParam), false);
      if (i != CB_ERR) c.selection = static_cast<int>(i);
      return i;
    }
    case CB_SHOWDROPDOWN:
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return FALSE;
    case WM_GETTEXT:
      return c.selection >= 0 ? CopyOut(c.items[static_cast<size_t>(c.selection)].text, reinterpret_cast<LPSTR>(lParam), wParam) : CopyOut("", reinterpret_cast<LPSTR>(lParam), wParam);
    case WM_GETTEXTLENGTH:
      return c.selection >= 0 ? static_cast<LRESULT>(c.items[static_cast<size_t>(c.selection)].text.size()) : 0;
    default:
      handled = false;
      (void)hwnd;
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Trackbars
// ---------------------------------------------------------------------------

LRESULT TrackbarMessage(ControlState& c, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  auto clamp = [&] { c.pos = std::clamp(c.pos, c.rangeMin, std::max(c.rangeMin, c.rangeMax)); };
  switch (msg) {
    case TBM_GETPOS: return c.pos;
    case TBM_GETRANGEMIN: return c.rangeMin;
    case TBM_GETRANGEMAX: return c.rangeMax;
    case TBM_SETPOS:
      c.pos = static_cast<int>(lParam);
      clamp();
      return 0;
    case TBM_SETRANGE:
      c.rangeMin = static_cast<int>(LOWORD(lParam));
      c.rangeMax = static_cast<int>(HIWORD(lParam));
      clamp();
      return 0;
    case TBM_SETRANGEMIN:
      c.rangeMin = static_cast<int>(lParam);
      clamp();
      return 0;
    case TBM_SETRANGEMAX:
      c.rangeMax = static_cast<int>(lParam);
      clamp();
      return 0;
    case TBM_SETPAGESIZE: {
      int old = c.pageSize;
      c.pageSize = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETPAGESIZE: return c.pageSize;
    case TBM_SETLINESIZE: {
      int old = c.lineSize;
      c.lineSize = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETLINESIZE: return c.lineSize;
    case TBM_SETTICFREQ:
    case TBM_CLEARTICS:
    case TBM_SETSEL:
      return 0;
    case TBM_SETTIC:
    case TBM_GETTIC:
      return -1;
    default:
      handled = false;
      (void)wParam;
      return 0;
  }
}

// ---------------------------------------------------------------------------
// List views
// ---------------------------------------------------------------------------

void EnsureTexts(ListRow& row, size_t subItem) {
  if (row.texts.size() <= subItem) row.texts.resize(subItem + 1);
}

std::string ItemText(const LVITEMA* item) {
  if (!item->pszText || item->pszText == reinterpret_cast<LPSTR>(-1)) return {};
  return item->pszText;
}

LRESULT ListMessage(ControlState& c, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  auto valid = [&](WPARAM i) { return static_cast<INT_PTR>(i) >= 0 && i < c.rows.size(); };
  auto* item = reinterpret_cast<LVITEMA*>(lParam);
  auto* column = reinterpret_cast<LVCOLUMNA*>(lParam);
  auto singleSelect = [&](size_t keep) {
    if (!(c.style & LVS_SINGLESEL)) return;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      if (i != keep) c.rows[i].state &= ~LVIS_SELECTED;
    }
  };
  switch (msg) {
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(c.rows.size());
    case LVM_INSERTITEMA: {
      if (!item || item->iSubItem != 0 || item->iItem < 0) return -1;
      size_t index = std::min(static_cast<size_t>(item->iItem), c.rows.size());
      ListRow row;
      row.texts.resize(std::max<size_t>(1, c.columns.size()));
      if (item->mask & LVIF_TEXT) row.texts[0] = ItemText(item);
      if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
      if (item->mask & LVIF_PARAM) row.param = item->lParam;
      c.rows.insert(c.rows.begin() + static_cast<ptrdiff_t>(index), row);
      if (row.state & LVIS_SELECTED) singleSelect(index);
      return static_cast<LRESULT>(index);
    }
    case LVM_GETITEMA:
    case LVM_SETITEMA: {
      if (!item || !valid(static_cast<WPARAM>(item->iItem)) || item->iSubItem < 0) return FALSE;
      ListRow& row = c.rows[static_cast<size_t>(item->iItem)];
      size_t sub = static_cast<size_t>(item->iSubItem);
      if (msg == LVM_GETITEMA) {
        if (item->mask & LVIF_TEXT) CopyOut(sub < row.texts.size() ? row.texts[sub] : "", item->pszText, static_cast<size_t>(std::max(item->cchTextMax, 0)));
        if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
        if (item->mask & LVIF_PARAM) item->lParam = row.param;
      } else {
        if (item->mask & LVIF_TEXT) {
          EnsureTexts(row, sub);
          row.texts[sub] = ItemText(item);
        }
        if (item->mask & LVIF_STATE) {
          row.state = (row.state & ~item->stateMask) | (item->state & item->stateMask);
          if (row.state & LVIS_SELECTED) singleSelect(static_cast<size_t>(item->iItem));
        }
        if (item->mask & LVIF_PARAM) row.param = item->lParam;
      }
      return TRUE;
    }
    case LVM_DELETEITEM:
      if (!valid(wParam)) return FALSE;
      c.rows.erase(c.rows.begin() + static_cast<ptrdiff_t>(wParam));
      return TRUE;
    case LVM_DELETEALLITEMS:
      c.rows.clear();
      return TRUE;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(c.rows.begin(), c.rows.end(), [](const ListRow& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM: {
      int start = static_cast<int>(static_cast<INT_PTR>(wParam));
      UINT flags = LOWORD(lParam);
      for (size_t i = static_cast<size_t>(std::max(start + 1, 0)); i < c.rows.size(); ++i) {
        UINT need = flags & (LVNI_SELECTED | LVNI_FOCUSED);
        if ((c.rows[i].state & need) == need) return static_cast<LRESULT>(i);
      }
      return -1;
    }
    case LVM_SETITEMSTATE: {
      if (!item) return FALSE;
      auto apply = [&](size_t i) { c.rows[i].state = (c.rows[i].state & ~item->stateMask) | (item->state & item->stateMask); };
      if (static_cast<INT_PTR>(wParam) == -1) {
        for (size_t i = 0; i < c.rows.size(); ++i) apply(i);
        return TRUE;
      }
      if (!valid(wParam)) return FALSE;
      apply(wParam);
      if (c.rows[wParam].state & LVIS_SELECTED) singleSelect(wParam);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      return valid(wParam) ? static_cast<LRESULT>(c.rows[wParam].state & static_cast<UINT>(lParam)) : 0;
    case LVM_GETITEMTEXTA: {
      if (!item || !valid(wParam) || item->iSubItem < 0) return 0;
      const ListRow& row = c.rows[wParam];
      size_t sub = static_cast<size_t>(item->iSubItem);
      return CopyOut(sub < row.texts.size() ? row.texts[sub] : "", item->pszText, static_cast<size_t>(std::max(item->cchTextMax, 0)));
    }
    case LVM_SETITEMTEXTA: {
      if (!item || !valid(wParam) || item->iSubItem < 0) return FALSE;
      EnsureTexts(c.rows[wParam], static_cast<size_t>(item->iSubItem));
      c.rows[wParam].texts[static_cast<size_t>(item->iSubItem)] = ItemText(item);
      return TRUE;
    }
    case LVM_INSERTCOLUMNA: {
      if (!column || static_cast<INT_PTR>(wParam) < 0) return -1;
      size_t index = std::min(static_cast<size_t>(wParam), c.columns.size());
      ListColumn col;
      if (column->mask & LVCF_FMT) col.fmt = column->fmt;
      if (column->mask & LVCF_WIDTH) col.cx = column->cx;
      if ((column->mask & LVCF_TEXT) && column->pszText) col.text = column->pszText;
      col.subItem = (column->mask & LVCF_SUBITEM) ? column->iSubItem : static_cast<int>(index);
      c.columns.insert(c.columns.begin() + static_cast<ptrdiff_t>(index), col);
      return static_cast<LRESULT>(index);
    }
    case LVM_GETCOLUMNA:
    case LVM_SETCOLUMNA: {
      if (!column || wParam >= c.columns.size()) return FALSE;
      ListColumn& col = c.columns[wParam];
      if (msg == LVM_GETCOLUMNA) {
        if (column->mask & LVCF_FMT) column->fmt = col.fmt;
        if (column->mask & LVCF_WIDTH) column->cx = col.cx;
        if (column->mask & LVCF_TEXT) CopyOut(col.text, column->pszText, static_cast<size_t>(std::max(column->cchTextMax, 0)));
        if (column->mask & LVCF_SUBITEM) column->iSubItem = col.subItem;
      } else {
        if (column->mask & LVCF_FMT) col.fmt = column->fmt;
        if (column->mask & LVCF_WIDTH) col.cx = column->cx;
        if ((column->mask & LVCF_TEXT) && column->pszText) col.text = column->pszText;
        if (column->mask & LVCF_SUBITEM) col.subItem = column->iSubItem;
      }
      return TRUE;
    }
    case LVM_DELETECOLUMN:
      if (wParam >= c.columns.size()) return FALSE;
      c.columns.erase(c.columns.begin() + static_cast<ptrdiff_t>(wParam));
      return TRUE;
    case LVM_GETCOLUMNWIDTH:
      return wParam < c.columns.size() ? c.columns[wParam].cx : 0;
    case LVM_SETCOLUMNWIDTH:
      if (wParam >= c.columns.size()) return FALSE;
      c.columns[wParam].cx = static_cast<int>(static_cast<short>(LOWORD(lParam)));
      return TRUE;
    case LVM_GETSTRINGWIDTHA: {
      const char* text = reinterpret_cast<const char*>(lParam);
      return text ? ToolkitTextWidth(text) : 0;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return 0;
    case LVM_ENSUREVISIBLE:
      return TRUE;
    default:
      handled = false;
      return 0;
  }
}

// ---------------------------------------------------------------------------
// The procedure of every control class
// ---------------------------------------------------------------------------

bool ChangesWidget(UINT msg) {
  switch (msg) {
    case BM_SETCHECK: case BM_CLICK:
    case CB_ADDSTRING: case CB_INSERTSTRING: case CB_DELETESTRING: case CB_RESETCONTENT: case CB_SETCURSEL:
    case CB_SELECTSTRING:
    case TBM_SETPOS: case TBM_SETRANGE: case TBM_SETRANGEMIN: case TBM_SETRANGEMAX:
    case LVM_INSERTITEMA: case LVM_SETITEMA: case LVM_DELETEITEM: case LVM_DELETEALLITEMS: case LVM_SETITEMSTATE:
    case LVM_SETITEMTEXTA: case LVM_INSERTCOLUMNA: case LVM_SETCOLUMNA: case LVM_DELETECOLUMN:
    case WM_SETTEXT: case WM_ENABLE: case WM_SHOWWINDOW:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto c = std::make_shared<ControlState>();
    c->hwnd = hwnd;
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof(cls));
    c->style = static_cast<DWORD>(cs ? cs->style : 0);
    c->kind = KindOf(cls, c->style);
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    Controls()[hwnd] = c;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  auto c = Control(hwnd);
  if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      auto dialog = Dialog(GetParent(hwnd));
      if (dialog && dialog->fixed && cs) {
        RECT px{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy};
        ToolkitCreateControl(*c, dialog->fixed, px, cs->lpszName && !IS_INTRESOURCE(cs->lpszName) ? cs->lpszName : "");
        Sync(hwnd);
      }
      return 0;
    }
    case WM_NCDESTROY: {
      void* widget = c->widget;
      c->widget = nullptr;
      {
        std::lock_guard<std::recursive_mutex> lock(UiMutex());
        Controls().erase(hwnd);
      }
      ToolkitDestroy(widget);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_GETDLGCODE:
      return 0;
    default:
      break;
  }
  LRESULT result = 0;
  bool handled = false;
  {
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    switch (c->kind) {
      case ControlKind::ComboBox: result = ComboMessage(hwnd, *c, msg, wParam, lParam, handled); break;
      case ControlKind::Trackbar: result = TrackbarMessage(*c, msg, wParam, lParam, handled); break;
      case ControlKind::ListView: result = ListMessage(*c, msg, wParam, lParam, handled); break;
      case ControlKind::CheckBox:
      case ControlKind::AutoCheckBox:
      case ControlKind::RadioButton:
      case ControlKind::PushButton:
      case ControlKind::DefPushButton:
        if (msg == BM_GETCHECK) {
          handled = true;
          result = c->check;
        } else if (msg == BM_SETCHECK) {
          handled = true;
          c->check = static_cast<UINT>(wParam) & (BST_CHECKED | BST_INDETERMINATE);
        } else if (msg == BM_GETSTATE) {
          handled = true;
          result = c->check | (GetFocus() == hwnd ? BST_FOCUS : 0);
        } else if (msg == BM_SETSTYLE) {
          handled = true;
          c->style = (c->style & ~0xFFFFu) | LOWORD(wParam);
        }
        break;
      case ControlKind::Edit:
        if (msg == EM_LIMITTEXT) {
          handled = true;
          c->textLimit = wParam ? wParam : 0x7FFFFFFE;
        }
        break;
      default:
        break;
    }
  }
  if (msg == BM_CLICK) {
    UserClick(hwnd);
    return 0;
  }
  if (!handled) result = DefWindowProcA(hwnd, msg, wParam, lParam);
  if (c->kind == ControlKind::ListView && (msg == LVM_INSERTITEMA || msg == LVM_DELETEITEM)) {
    // One row changed: the widget follows with that row, so filling a list
    // row by row takes time in proportion to its length.
    const bool changed = msg == LVM_INSERTITEMA ? result >= 0 : result != FALSE;
    if (changed && c->widget) {
      c->syncing++;
      if (msg == LVM_INSERTITEMA) {
        ToolkitListRowInserted(*c, static_cast<size_t>(result));
      } else {
        ToolkitListRowDeleted(*c, static_cast<size_t>(wParam));
      }
      c->syncing--;
    }
    return result;
  }
  if (ChangesWidget(msg)) Sync(hwnd, msg == WM_SHOWWINDOW ? static_cast<int>(wParam != 0) : -1);
  return result;
}

}  // namespace

std::recursive_mutex& UiMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

std::shared_ptr<ControlState> Control(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(UiMutex());
  auto it = Controls().find(hwnd);
  return it == Controls().end() ? nullptr : it->second;
}

ControlKind KindOf(const std::string& cls, DWORD style) {
  if (strcasecmp(cls.c_str(), "Button") == 0) {
    switch (style & BS_TYPEMASK) {
      case BS_DEFPUSHBUTTON: return ControlKind::DefPushButton;
      case BS_CHECKBOX:
      case BS_3STATE: return ControlKind::CheckBox;
      case BS_AUTOCHECKBOX:
      case BS_AUTO3STATE: return ControlKind::AutoCheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: return ControlKind::RadioButton;
      case BS_GROUPBOX: return ControlKind::GroupBox;
      default: return ControlKind::PushButton;
    }
  }
  if (strcasecmp(cls.c_str(), "Edit") == 0) return ControlKind::Edit;
  if (strcasecmp(cls.c_str(), "ComboBox") == 0) return ControlKind::ComboBox;
  if (strcasecmp(cls.c_str(), TRACKBAR_CLASSA) == 0) return ControlKind::Trackbar;
  if (strcasecmp(cls.c_str(), WC_LISTVIEWA) == 0) return ControlKind::ListView;
  return ControlKind::Static;
}

const char* ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Static: return "Static";
    case ControlKind::Edit: return "Edit";
    case ControlKind::ComboBox: return "ComboBox";
    case ControlKind::Trackbar: return TRACKBAR_CLASSA;
    case ControlKind::ListView: return WC_LISTVIEWA;
    default: return "Button";
  }
}

DWORD StyleOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton: return BS_PUSHBUTTON | WS_TABSTOP;
    case ControlKind::DefPushButton: return BS_DEFPUSHBUTTON | WS_TABSTOP;
    case ControlKind::CheckBox: return BS_CHECKBOX | WS_TABSTOP;
    case ControlKind::AutoCheckBox: return BS_AUTOCHECKBOX | WS_TABSTOP;
    case ControlKind::RadioButton: return BS_AUTORADIOBUTTON | WS_TABSTOP;
    case ControlKind::GroupBox: return BS_GROUPBOX;
    case ControlKind::Static: return SS_LEFT;
    case ControlKind::Edit: return ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    case ControlKind::ComboBox: return CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    case ControlKind::Trackbar: return TBS_HORZ | WS_TABSTOP;
    case ControlKind::ListView: return LVS_REPORT | WS_BORDER | WS_TABSTOP;
  }
  return 0;
}

void EnsureControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* classes[] = {"Button", "Static", "Edit", "ComboBox", TRACKBAR_CLASSA, WC_LISTVIEWA};
    for (const char* name : classes) {
      WNDCLASSA wc{};
      wc.style = CS_GLOBALCLASS;
      wc.lpfnWndProc = ControlProc;
      wc.lpszClassName = name;
      if (!RegisterClassA(&wc)) platform::Log("ui: control class %s could not be registered", name);
      platform::MarkClassToolkitHosted(name);
    }
  });
}

// ---------------------------------------------------------------------------
// What the user does
// ---------------------------------------------------------------------------

void UserClick(HWND control) {
  auto c = Control(control);
  if (!c || !IsWindowEnabled(control)) return;
  switch (c->kind) {
    case ControlKind::AutoCheckBox:
      SendMessageA(control, BM_SETCHECK, c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case ControlKind::RadioButton: {
      HWND parent = GetParent(control);
      for (HWND sibling = GetWindow(parent, GW_CHILD); sibling; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        auto s = Control(sibling);
        if (s && s->kind == ControlKind::RadioButton && sibling != control) SendMessageA(sibling, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      SendMessageA(control, BM_SETCHECK, BST_CHECKED, 0);
      break;
    }
    case ControlKind::GroupBox:
    case ControlKind::Static:
      if (!(c->style & SS_NOTIFY) || c->kind == ControlKind::GroupBox) return;
      break;
    default:
      break;
  }
  Notify(control, BN_CLICKED);
}

void UserChooseCombo(HWND control, int index) {
  auto c = Control(control);
  if (!c || c->kind != ControlKind::ComboBox || !IsWindowEnabled(control)) return;
  {
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    if (index < 0 || static_cast<size_t>(index) >= c->items.size()) return;
    c->selection = index;
  }
  Sync(control);
  Notify(control, CBN_SELENDOK);
  Notify(control, CBN_SELCHANGE);
}

void UserMoveTrackbar(HWND control, int position) {
  auto c = Control(control);
  if (!c || c->kind != ControlKind::Trackbar || !IsWindowEnabled(control)) return;
  int pos;
  {
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    c->pos = std::clamp(position, c->rangeMin, std::max(c->rangeMin, c->rangeMax));
    pos = c->pos;
  }
  Sync(control);
  HWND parent = GetParent(control);
  UINT msg = (c->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  if (!parent) return;
  SendMessageA(parent, msg, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(control));
  SendMessageA(parent, msg, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(control));
}

void UserType(HWND control, const std::string& text) {
  auto c = Control(control);
  if (!c || c->kind != ControlKind::Edit || !IsWindowEnabled(control)) return;
  std::string limited = text.substr(0, c->textLimit);
  if (TextOf(control) == limited) return;
  DefWindowProcA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(limited.c_str()));
  Notify(control, EN_CHANGE);
}

void UserSelectRows(HWND control, const std::vector<int>& rows) {
  auto c = Control(control);
  if (!c || c->kind != ControlKind::ListView || !IsWindowEnabled(control)) return;
  std::vector<std::pair<int, std::pair<UINT, UINT>>> changes;
  {
    std::lock_guard<std::recursive_mutex> lock(UiMutex());
    bool single = (c->style & LVS_SINGLESEL) != 0;
    for (size_t i = 0; i < c->rows.size(); ++i) {
      bool wanted = std::find(rows.begin(), rows.end(), static_cast<int>(i)) != rows.end();
      if (single && wanted && !rows.empty() && rows.front() != static_cast<int>(i)) wanted = false;
      UINT old = c->rows[i].state;
      UINT now = wanted ? (old | LVIS_SELECTED) : (old & ~LVIS_SELECTED);
      if (now != old) {
        c->rows[i].state = now;
        changes.push_back({static_cast<int>(i), {now, old}});
      }
    }
  }
  Sync(control);
  HWND parent = GetParent(control);
  if (!parent) return;
  for (const auto& [index, states] : changes) {
    NMLISTVIEW nm{};
    nm.hdr.hwndFrom = control;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    nm.hdr.code = LVN_ITEMCHANGED;
    nm.iItem = index;
    nm.uNewState = states.first;
    nm.uOldState = states.second;
    nm.uChanged = LVIF_STATE;
    SendMessageA(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  }
}

void ClickButton(HWND control) { UserClick(control); }
void ChooseComboItem(HWND control, int index) { UserChooseCombo(control, index); }
void MoveTrackbar(HWND control, int position) { UserMoveTrackbar(control, position); }
void TypeText(HWND control, const std::string& text) { UserType(control, text); }
void SelectListRows(HWND control, const std::vector<int>& rows) { UserSelectRows(control, rows); }

}  // namespace platform::ui
