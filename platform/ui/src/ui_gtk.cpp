// GTK widgets behind dialogs and controls, the file chooser and popup
// menus. Used only with a display and only on the thread that started SDL
// video (GTK is started there too); everywhere else these are no-ops and
// the dialog logic runs on the controls' own state. The tray icons are in
// ui_tray.cpp.
//
// Sections: start-up and the event pump, dialogs (with the window's icon),
// controls (creation, sync, text measures, geometry), file chooser, popup
// menus (also those a tray-menu thread asks for).

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/interface_text.h"
#include "platform/log.h"
#include "platform/menu_host.h"
#include "platform/window_host.h"
#include "ui_gtk.h"
#include "ui_internal.h"

namespace platform::ui {
namespace {

bool g_started = false;
bool g_ok = false;

HWND HwndOf(gpointer widget) { return static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "bq-hwnd")); }

// Win32 mnemonics ("&Add") to GTK ones ("_Add").
std::string Mnemonic(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') out += "__";
    else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (c == '&') out += '_';
    else out += c;
  }
  return out;
}

// Texts of the layer are in the program's interface code page; GTK wants UTF-8.
std::string Utf8(const std::string& text) { return platform::InterfaceTextToUtf8(text); }

UINT_PTR PopupMenu(const std::vector<platform::MenuItem>& items, int x, int y, UINT flags);

// The session bus connection that GDBus shares in the process (the tray
// item, its menu and the toolkit's own services use it) raises SIGTERM in
// the program when the bus goes away, by default: a bus that ends before the
// program (the session ends first, its daemon crashes, a bus started for the
// display ends) would end it as if it had been told to. The program goes on
// without the bus instead. The connection is taken once the toolkit starts,
// before those users, and kept for the process's life, so that all of them
// get this one.
void GoOnWithoutTheSessionBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    platform::LogOnce("ui-session-bus", "ui: no session bus: %s", error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
}

}  // namespace

bool ToolkitStart() {
  if (g_started) return g_ok;
  if (!platform::IsVideoThread()) return false;
  g_started = true;
  g_ok = gtk_init_check(nullptr, nullptr);
  if (!g_ok) {
    platform::Log("ui: GTK could not start; dialogs work without windows");
    return false;
  }
  GoOnWithoutTheSessionBus();
  InstallToolkitMessageBox();
  // Dialog templates give controls the sizes of the platform's compact
  // controls: a check box or a label one line of text high, a push button
  // a little more. The theme's padding is trimmed to fit them, in template
  // dialogs only.
  GtkCssProvider* css = gtk_css_provider_new();
  static const char kCompact[] =
      ".bq-dialog button { min-height: 0; min-width: 0; padding: 1px 6px; }"
      ".bq-dialog checkbutton, .bq-dialog radiobutton { min-height: 0; padding: 0; margin: 0; }"
      ".bq-dialog check, .bq-dialog radio { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; padding: 0; }"
      ".bq-dialog combobox button { padding: 1px 4px; }"
      ".bq-dialog combobox arrow { min-width: 12px; min-height: 12px; }"
      ".bq-dialog scale { min-height: 0; padding: 4px 8px; }"
      ".bq-dialog scale slider { min-width: 14px; min-height: 14px; margin: -6px; }"
      ".bq-dialog frame > label { margin: 0 2px; }";
  gtk_css_provider_load_from_data(css, kCompact, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  platform::SetPopupMenuPresenter(PopupMenu);
  platform::SetToolkitEventPump(ToolkitPump);
  return true;
}

bool ToolkitAvailable() { return platform::VideoAvailable() && platform::IsVideoThread() && ToolkitStart(); }

namespace {
void ShowRemoteMenus();
}  // namespace

void ToolkitPump() {
  if (!g_ok || !platform::IsVideoThread()) return;
  ShowRemoteMenus();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// ---------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------

namespace {

gboolean OnDialogDelete(GtkWidget* widget, GdkEvent*, gpointer) {
  HWND dlg = HwndOf(widget);
  if (IsWindow(dlg)) SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;  // the window stays until the dialog ends
}

// The dialog's client area: a fixed layout whose natural size is its
// minimum (the template's size, or more where a control needs more), so a
// control that would like more room than the template gives it (a drop-down
// list's longest entry) does not widen the dialog past its controls.
struct BqDialogLayout {
  GtkFixed parent;
};
struct BqDialogLayoutClass {
  GtkFixedClass parent;
};
G_DEFINE_TYPE(BqDialogLayout, bq_dialog_layout, GTK_TYPE_FIXED)

void DialogLayoutPreferredWidth(GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(bq_dialog_layout_parent_class)->get_preferred_width(widget, minimum, natural);
  *natural = *minimum;
}
void DialogLayoutPreferredHeight(GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(bq_dialog_layout_parent_class)->get_preferred_height(widget, minimum, natural);
  *natural = *minimum;
}
void bq_dialog_layout_class_init(BqDialogLayoutClass* c) {
  GTK_WIDGET_CLASS(c)->get_preferred_width = DialogLayoutPreferredWidth;
  GTK_WIDGET_CLASS(c)->get_preferred_height = DialogLayoutPreferredHeight;
}
void bq_dialog_layout_init(BqDialogLayout*) {}

// The control whose widget (or a part of it) has the keyboard focus.
HWND FocusedControl(GtkWindow* window) {
  for (GtkWidget* w = gtk_window_get_focus(window); w && w != GTK_WIDGET(window); w = gtk_widget_get_parent(w)) {
    if (HWND hwnd = HwndOf(w)) return hwnd;
  }
  return nullptr;
}

// Escape and Return are the dialog's before the focused widget sees them,
// as in the platform's dialog loop.
gboolean OnDialogKey(GtkWidget* widget, GdkEventKey* event, gpointer) {
  HWND dlg = HwndOf(widget);
  if (!IsWindow(dlg) || (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) return FALSE;
  UINT vk = 0;
  switch (event->keyval) {
    case GDK_KEY_Escape: vk = VK_ESCAPE; break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: vk = VK_RETURN; break;
    default: return FALSE;
  }
  return DialogKeyDown(dlg, vk, FocusedControl(GTK_WINDOW(widget))) ? TRUE : FALSE;
}

}  // namespace

void* ToolkitCreateDialog(HWND dialog, const std::string& title, int width, int height, bool toolWindow,
                          void** fixedOut) {
  *fixedOut = nullptr;
  if (!ToolkitAvailable()) return nullptr;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(window), "bq-hwnd", dialog);
  gtk_window_set_title(GTK_WINDOW(window), Utf8(title).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), toolWindow ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_widget_set_size_request(window, width, height);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "bq-dialog");
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDialogDelete), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnDialogKey), nullptr);
  GtkWidget* fixed = GTK_WIDGET(g_object_new(bq_dialog_layout_get_type(), nullptr));
  gtk_container_add(GTK_CONTAINER(window), fixed);
  gtk_widget_show(fixed);
  *fixedOut = fixed;
  return window;
}

void ToolkitDestroy(void* widget) {
  if (widget && g_ok) gtk_widget_destroy(GTK_WIDGET(widget));
}

void ToolkitShowDialog(void* window, bool show, const RECT& rc) {
  if (!window) return;
  if (show) {
    gtk_window_move(GTK_WINDOW(window), rc.left, rc.top);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(GTK_WINDOW(window));
  } else {
    gtk_widget_hide(GTK_WIDGET(window));
  }
}

void ToolkitSetTitle(void* window, const std::string& title) {
  if (window) gtk_window_set_title(GTK_WINDOW(window), Utf8(title).c_str());
}

GdkPixbuf* ProgramIconPicture(HICON icon) {
  const void* data = nullptr;
  size_t size = 0;
  if (!platform::GetIconFile(icon, &data, &size)) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (!loader) {
    platform::LogOnce("ui-icon-loader", "ui: the toolkit reads no icon files; windows keep the default icon");
    return nullptr;
  }
  GdkPixbuf* picture = nullptr;
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    // The loader gives the file's largest picture.
    picture = gdk_pixbuf_loader_get_pixbuf(loader);
    if (picture) g_object_ref(picture);
  } else {
    platform::Log("ui: the program's icon cannot be read (%s)", error ? error->message : "unknown error");
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
  return picture;
}

void ToolkitSetIcon(void* window, HICON icon) {
  if (!window) return;
  if (GdkPixbuf* picture = ProgramIconPicture(icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), picture);
    g_object_unref(picture);
  }
}

void ToolkitSetSensitive(void* widget, bool enabled) {
  if (widget) gtk_widget_set_sensitive(GTK_WIDGET(widget), enabled);
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

namespace {

bool Syncing(HWND hwnd) {
  auto c = Control(hwnd);
  return !c || c->syncing > 0;
}

void OnClicked(GtkWidget* widget, gpointer) {
  HWND hwnd = HwndOf(widget);
  if (Syncing(hwnd)) return;
  UserClick(hwnd);
  // A check box the program did not change goes back to its state.
  if (auto c = Control(hwnd); c && c->widget && GTK_IS_TOGGLE_BUTTON(c->widget)) {
    c->syncing++;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->widget), c->check == BST_CHECKED);
    c->syncing--;
  }
}

void OnEntryChanged(GtkEditable* editable, gpointer) {
  HWND hwnd = HwndOf(editable);
  if (Syncing(hwnd)) return;
  UserType(hwnd, gtk_entry_get_text(GTK_ENTRY(editable)));
}

void OnComboChanged(GtkComboBox* combo, gpointer) {
  HWND hwnd = HwndOf(combo);
  if (Syncing(hwnd)) return;
  UserChooseCombo(hwnd, gtk_combo_box_get_active(combo));
}

void OnScaleChanged(GtkRange* range, gpointer) {
  HWND hwnd = HwndOf(range);
  if (Syncing(hwnd)) return;
  UserMoveTrackbar(hwnd, static_cast<int>(gtk_range_get_value(range) + 0.5));
}

void OnSelectionChanged(GtkTreeSelection* selection, gpointer data) {
  HWND hwnd = static_cast<HWND>(data);
  if (Syncing(hwnd)) return;
  std::vector<int> rows;
  GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* p = paths; p; p = p->next) rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(p->data))[0]);
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  UserSelectRows(hwnd, rows);
}

GtkTreeView* TreeOf(ControlState& c) {
  return GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(c.widget)));
}

gint ListColumns(const ControlState& c) { return static_cast<gint>(std::max<size_t>(1, c.columns.size())); }

// The texts of row r of the state into the store's row at iter.
void FillListRow(const ControlState& c, size_t r, GtkListStore* store, GtkTreeIter* iter) {
  const auto& texts = c.rows[r].texts;
  for (gint i = 0; i < ListColumns(c); ++i) {
    std::string text = static_cast<size_t>(i) < texts.size() ? Utf8(texts[static_cast<size_t>(i)]) : std::string();
    gtk_list_store_set(store, iter, i, text.c_str(), -1);
  }
}

// Rebuilds the list view's store (and its columns when their number changed).
void SyncList(ControlState& c) {
  GtkTreeView* tree = TreeOf(c);
  gint columns = ListColumns(c);
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(tree));
  if (!store || gtk_tree_model_get_n_columns(GTK_TREE_MODEL(store)) != columns) {
    std::vector<GType> types(static_cast<size_t>(columns), G_TYPE_STRING);
    store = gtk_list_store_newv(columns, types.data());
    gtk_tree_view_set_model(tree, GTK_TREE_MODEL(store));
    g_object_unref(store);
    while (GtkTreeViewColumn* col = gtk_tree_view_get_column(tree, 0)) gtk_tree_view_remove_column(tree, col);
    for (gint i = 0; i < columns; ++i) {
      GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
      GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes("", renderer, "text", i, nullptr);
      gtk_tree_view_append_column(tree, col);
    }
  }
  for (gint i = 0; i < columns; ++i) {
    GtkTreeViewColumn* col = gtk_tree_view_get_column(tree, i);
    if (col && static_cast<size_t>(i) < c.columns.size()) {
      gtk_tree_view_column_set_title(col, Utf8(c.columns[static_cast<size_t>(i)].text).c_str());
      if (c.columns[static_cast<size_t>(i)].cx > 0) gtk_tree_view_column_set_fixed_width(col, c.columns[static_cast<size_t>(i)].cx);
    }
  }
  // The store is filled while the view does not watch it (the view takes
  // the whole store at once when it is given back), then the selection.
  g_object_ref(store);
  gtk_tree_view_set_model(tree, nullptr);
  gtk_list_store_clear(store);
  std::vector<GtkTreeIter> selected;
  for (size_t r = 0; r < c.rows.size(); ++r) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    FillListRow(c, r, store, &iter);
    if (c.rows[r].state & LVIS_SELECTED) selected.push_back(iter);
  }
  gtk_tree_view_set_model(tree, GTK_TREE_MODEL(store));
  g_object_unref(store);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
  for (GtkTreeIter& iter : selected) gtk_tree_selection_select_iter(selection, &iter);
}

// The store of a list view whose columns and rows are those of the state
// but for `change` rows (1: one row more in the state, -1: one less); null
// when it is not (the caller then rebuilds it).
GtkListStore* StoreFollowing(ControlState& c, long change) {
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(TreeOf(c)));
  if (!store || gtk_tree_model_get_n_columns(GTK_TREE_MODEL(store)) != ListColumns(c)) return nullptr;
  const long rows = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr);
  return rows + change == static_cast<long>(c.rows.size()) ? store : nullptr;
}

void SyncCombo(ControlState& c) {
  GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(c.widget);
  gtk_combo_box_text_remove_all(combo);
  for (const auto& item : c.items) gtk_combo_box_text_append_text(combo, Utf8(item.text).c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), c.selection);
}

}  // namespace

void ToolkitCreateControl(ControlState& c, void* fixed, const RECT& px, const std::string& text) {
  if (!fixed || !g_ok) return;
  GtkWidget* w = nullptr;
  int height = px.bottom - px.top;
  switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
      w = gtk_button_new_with_mnemonic(Mnemonic(Utf8(text)).c_str());
      g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), nullptr);
      break;
    case ControlKind::CheckBox:
    case ControlKind::AutoCheckBox:
    case ControlKind::RadioButton:
      w = gtk_check_button_new_with_mnemonic(Mnemonic(Utf8(text)).c_str());
      g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), nullptr);
      break;
    case ControlKind::GroupBox:
      w = gtk_frame_new(Utf8(text).c_str());
      break;
    case ControlKind::Static:
      w = gtk_label_new(Utf8(text).c_str());
      gtk_label_set_xalign(GTK_LABEL(w), (c.style & SS_CENTER) ? 0.5f : 0.0f);
      gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
      break;
    case ControlKind::Edit:
      w = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(w), Utf8(text).c_str());
      gtk_entry_set_visibility(GTK_ENTRY(w), !(c.style & ES_PASSWORD));
      g_signal_connect(w, "changed", G_CALLBACK(OnEntryChanged), nullptr);
      break;
    case ControlKind::ComboBox: {
      w = gtk_combo_box_text_new();
      // The closed list keeps its width and cuts what does not fit, as the
      // platform's does; the open list shows whole entries.
      GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(w));
      for (GList* cell = cells; cell; cell = cell->next) {
        if (GTK_IS_CELL_RENDERER_TEXT(cell->data)) g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      }
      g_list_free(cells);
      g_signal_connect(w, "changed", G_CALLBACK(OnComboChanged), nullptr);
      height = -1;  // the template height is the drop-down's
      break;
    }
    case ControlKind::Trackbar:
      w = gtk_scale_new_with_range((c.style & TBS_VERT) ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
      g_signal_connect(w, "value-changed", G_CALLBACK(OnScaleChanged), nullptr);
      break;
    case ControlKind::ListView: {
      w = gtk_scrolled_window_new(nullptr, nullptr);
      GtkWidget* tree = gtk_tree_view_new();
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), !(c.style & LVS_NOCOLUMNHEADER));
      GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
      gtk_tree_selection_set_mode(selection, (c.style & LVS_SINGLESEL) ? GTK_SELECTION_SINGLE : GTK_SELECTION_MULTIPLE);
      g_signal_connect(selection, "changed", G_CALLBACK(OnSelectionChanged), c.hwnd);
      gtk_container_add(GTK_CONTAINER(w), tree);
      gtk_widget_show(tree);
      break;
    }
  }
  if (!w) return;
  g_object_set_data(G_OBJECT(w), "bq-hwnd", c.hwnd);
  gtk_widget_set_size_request(w, px.right - px.left, height);
  gtk_fixed_put(GTK_FIXED(fixed), w, px.left, px.top);
  c.widget = w;
}

void ToolkitListRowInserted(ControlState& c, size_t index) {
  if (!c.widget || !g_ok) return;
  GtkListStore* store = StoreFollowing(c, 1);
  if (!store || index >= c.rows.size()) {
    SyncList(c);
    return;
  }
  GtkTreeIter iter;
  gtk_list_store_insert(store, &iter, static_cast<gint>(index));
  FillListRow(c, index, store, &iter);
  if (c.rows[index].state & LVIS_SELECTED) gtk_tree_selection_select_iter(gtk_tree_view_get_selection(TreeOf(c)), &iter);
}

void ToolkitListRowDeleted(ControlState& c, size_t index) {
  if (!c.widget || !g_ok) return;
  GtkListStore* store = StoreFollowing(c, -1);
  GtkTreeIter iter;
  if (!store || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, static_cast<gint>(index))) {
    SyncList(c);
    return;
  }
  gtk_list_store_remove(store, &iter);
}

void ToolkitSync(ControlState& c, const std::string& text, bool enabled, bool visible) {
  if (!c.widget || !g_ok) return;
  GtkWidget* w = GTK_WIDGET(c.widget);
  gtk_widget_set_sensitive(w, enabled);
  gtk_widget_set_visible(w, visible);
  switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
      gtk_button_set_label(GTK_BUTTON(w), Mnemonic(Utf8(text)).c_str());
      break;
    case ControlKind::CheckBox:
    case ControlKind::AutoCheckBox:
    case ControlKind::RadioButton:
      gtk_button_set_label(GTK_BUTTON(w), Mnemonic(Utf8(text)).c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.check == BST_CHECKED);
      break;
    case ControlKind::GroupBox:
      gtk_frame_set_label(GTK_FRAME(w), text.empty() ? nullptr : Utf8(text).c_str());
      break;
    case ControlKind::Static:
      gtk_label_set_text(GTK_LABEL(w), Utf8(text).c_str());
      break;
    case ControlKind::Edit:
      if (Utf8(text) != gtk_entry_get_text(GTK_ENTRY(w))) gtk_entry_set_text(GTK_ENTRY(w), Utf8(text).c_str());
      break;
    case ControlKind::ComboBox:
      SyncCombo(c);
      break;
    case ControlKind::Trackbar:
      gtk_range_set_range(GTK_RANGE(w), c.rangeMin, std::max(c.rangeMin + 1, c.rangeMax));
      gtk_range_set_value(GTK_RANGE(w), c.pos);
      break;
    case ControlKind::ListView:
      SyncList(c);
      break;
  }
}

namespace {

// A label's layout of text in the toolkit's font: what controls draw with.
void MeasureText(const std::string& text, int& width, int& height) {
  GtkWidget* probe = gtk_label_new(nullptr);
  g_object_ref_sink(probe);
  PangoLayout* layout = gtk_widget_create_pango_layout(probe, text.c_str());
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  g_object_unref(probe);
}

}  // namespace

int ToolkitTextWidth(const std::string& text) {
  // With a display the text's width in the controls' font; without one the
  // average character width of the 8-point dialog font.
  if (!g_ok || !platform::IsVideoThread()) return static_cast<int>(text.size()) * 6;
  int width = 0, height = 0;
  MeasureText(Utf8(text), width, height);
  return width;
}

bool ToolkitBaseUnits(int& cx, int& cy) {
  static int s_cx = 0, s_cy = 0;
  if (!g_ok || !platform::IsVideoThread()) return false;
  if (!s_cx) {
    // As the platform does: the average width of the 52 letters, rounded,
    // and the height of a line.
    int width = 0, height = 0;
    MeasureText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", width, height);
    s_cx = std::max(1, (width / 26 + 1) / 2);
    s_cy = std::max(1, height);
    platform::Log("ui: dialog base units %d x %d pixels", s_cx, s_cy);
  }
  cx = s_cx;
  cy = s_cy;
  return true;
}

namespace {

RECT RectOf(const GtkAllocation& a) { return RECT{a.x, a.y, a.x + a.width, a.y + a.height}; }

std::string LabelText(GtkWidget* w) {
  if (!w) return {};
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  if (GTK_IS_BIN(w)) return LabelText(gtk_bin_get_child(GTK_BIN(w)));
  return {};
}

}  // namespace

bool GetControlGeometry(HWND control, ControlGeometry& out) {
  auto c = Control(control);
  if (!c || !c->widget || !g_ok) return false;
  ToolkitPump();
  GtkWidget* w = GTK_WIDGET(c->widget);
  GtkAllocation a{};
  gtk_widget_get_allocation(w, &a);
  out.allocated = RectOf(a);
  out.textArea = out.allocated;
  int minimum = 0, natural = 0, minimumHeight = 0, naturalHeight = 0;
  gtk_widget_get_preferred_width(w, &minimum, &natural);
  gtk_widget_get_preferred_height_for_width(w, a.width, &minimumHeight, &naturalHeight);
  out.natural = SIZE{natural, naturalHeight};
  out.text.clear();
  switch (c->kind) {
    case ControlKind::GroupBox:
      if (GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(w))) {
        GtkAllocation la{};
        gtk_widget_get_allocation(label, &la);
        out.textArea = RectOf(la);
        out.text = LabelText(label);
      }
      break;
    case ControlKind::ComboBox: {
      gchar* active = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w));
      out.text = active ? active : "";
      g_free(active);
      // What the closed list needs: its frame and arrow, and the chosen entry.
      int widest = 0, textWidth = 0, textHeight = 0;
      for (const auto& item : c->items) {
        MeasureText(Utf8(item.text), textWidth, textHeight);
        widest = std::max(widest, textWidth);
      }
      MeasureText(out.text, textWidth, textHeight);
      out.natural.cx = std::max<LONG>(0, out.natural.cx - widest) + textWidth;
      break;
    }
    case ControlKind::Edit:
      out.text = gtk_entry_get_text(GTK_ENTRY(w));
      break;
    default:
      out.text = LabelText(w);
      break;
  }
  return true;
}

bool GetDialogClientSize(HWND dialog, SIZE& out) {
  auto d = Dialog(dialog);
  if (!d || !d->window || !g_ok) return false;
  ToolkitPump();
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(d->window), &a);
  out = SIZE{a.width, a.height};
  return true;
}

// ---------------------------------------------------------------------------
// File chooser
// ---------------------------------------------------------------------------

namespace {

// The toolkit window of a dialog, or of the dialog a control is on.
GtkWindow* ToolkitWindowOf(HWND hwnd) {
  for (HWND h = hwnd; h; h = GetParent(h)) {
    if (auto d = Dialog(h); d && d->window) return GTK_WINDOW(d->window);
  }
  return nullptr;
}

// Keeps a window within the work area of the monitor it opens on.
void FitToMonitor(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  // Room for the frame the window manager adds.
  const int maxWidth = std::max(200, area.width - 32), maxHeight = std::max(150, area.height - 48);
  if (width > maxWidth || height > maxHeight) gtk_window_resize(GTK_WINDOW(widget), std::min(width, maxWidth), std::min(height, maxHeight));
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const int nx = std::clamp(x, area.x, std::max(area.x, area.x + area.width - std::min(width, maxWidth)));
  const int ny = std::clamp(y, area.y, std::max(area.y, area.y + area.height - std::min(height, maxHeight)));
  if (nx != x || ny != y) gtk_window_move(GTK_WINDOW(widget), nx, ny);
}

}  // namespace

bool ToolkitChooseFiles(HWND owner, const std::vector<std::pair<std::string, std::string>>& filters, int filterIndex,
                        bool multiple, const std::string& title, std::vector<std::string>& chosen) {
  if (!ToolkitAvailable()) return false;
  // Over its owner, modal to it, and no larger than the screen.
  GtkWindow* parent = ToolkitWindowOf(owner);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? "Open" : Utf8(title).c_str(), parent,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (parent) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  g_signal_connect(dialog, "map", G_CALLBACK(FitToMonitor), nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  int index = 1;
  for (const auto& [description, patterns] : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, Utf8(description).c_str());
    size_t start = 0;
    while (start <= patterns.size()) {
      size_t end = patterns.find(';', start);
      std::string pattern = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);
    if (index++ == filterIndex) gtk_file_chooser_set_filter(chooser, filter);
  }
  bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  if (ok) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      chosen.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  ToolkitPump();
  return ok && !chosen.empty();
}

// ---------------------------------------------------------------------------
// Popup menus
// ---------------------------------------------------------------------------

namespace {

void OnMenuItem(GtkMenuItem* item, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  run->chosen = reinterpret_cast<UINT_PTR>(g_object_get_data(G_OBJECT(item), "bq-id"));
}

void OnMenuDone(GtkMenuShell*, gpointer data) { static_cast<MenuRun*>(data)->done = true; }

}  // namespace

GtkWidget* BuildMenu(const std::vector<platform::MenuItem>& items, MenuRun* run) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* w;
    if (item.flags & MF_SEPARATOR) {
      w = gtk_separator_menu_item_new();
    } else if (item.flags & MF_CHECKED) {
      w = gtk_check_menu_item_new_with_mnemonic(Mnemonic(Utf8(item.text)).c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
    } else {
      w = gtk_menu_item_new_with_mnemonic(Mnemonic(Utf8(item.text)).c_str());
    }
    gtk_widget_set_sensitive(w, !(item.flags & (MF_GRAYED | MF_DISABLED)));
    g_object_set_data(G_OBJECT(w), "bq-id", reinterpret_cast<gpointer>(item.id));
    if (!(item.flags & MF_SEPARATOR)) g_signal_connect(w, "activate", G_CALLBACK(OnMenuItem), run);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  return menu;
}

namespace {

enum class EntryKind { kSeparator, kCheck, kPlain };

EntryKind KindOf(const platform::MenuItem& item) {
  if (item.flags & MF_SEPARATOR) return EntryKind::kSeparator;
  return (item.flags & MF_CHECKED) ? EntryKind::kCheck : EntryKind::kPlain;
}

EntryKind KindOf(GtkWidget* w) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(w)) return EntryKind::kSeparator;
  return GTK_IS_CHECK_MENU_ITEM(w) ? EntryKind::kCheck : EntryKind::kPlain;
}

}  // namespace

bool RefreshMenu(GtkWidget* menu, const std::vector<platform::MenuItem>& items) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  bool same = g_list_length(children) == items.size();
  GList* c = children;
  for (size_t i = 0; same && i < items.size(); ++i, c = c->next) {
    same = KindOf(GTK_WIDGET(c->data)) == KindOf(items[i]);
  }
  if (same) {
    c = children;
    for (const auto& item : items) {
      GtkWidget* w = GTK_WIDGET(c->data);
      c = c->next;
      if (item.flags & MF_SEPARATOR) continue;
      // A check entry is always on (an entry that is off is a plain one), so
      // the kinds being equal leaves every check state as it is.
      const std::string label = Mnemonic(Utf8(item.text));
      const char* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      if (!shown || label != shown) gtk_menu_item_set_label(GTK_MENU_ITEM(w), label.c_str());
      const bool sensitive = !(item.flags & (MF_GRAYED | MF_DISABLED));
      if (gtk_widget_get_sensitive(w) != sensitive) gtk_widget_set_sensitive(w, sensitive);
      g_object_set_data(G_OBJECT(w), "bq-id", reinterpret_cast<gpointer>(item.id));
    }
  }
  g_list_free(children);
  return same;
}

RemoteMenus& RemoteMenuQueue() {
  static auto* remote = new RemoteMenus();
  return *remote;
}

void AnswerRemoteMenu(RemoteMenu* request) {
  RemoteMenus& remote = RemoteMenuQueue();
  std::lock_guard<std::mutex> lock(remote.mutex);
  request->answered = true;
  remote.answered.notify_all();
}

namespace {

gboolean FinishRemoteMenu(gpointer data) {
  auto* request = static_cast<RemoteMenu*>(data);
  if (request->menu) gtk_widget_destroy(request->menu);
  request->menu = nullptr;
  AnswerRemoteMenu(request);
  return G_SOURCE_REMOVE;
}

void OnRemoteMenuDone(GtkMenuShell*, gpointer data) {
  // The "activate" of the chosen item follows "deactivate".
  g_idle_add(FinishRemoteMenu, data);
}

void ShowRemoteMenus() {
  std::vector<RemoteMenu*> requests;
  {
    std::lock_guard<std::mutex> lock(RemoteMenuQueue().mutex);
    requests.swap(RemoteMenuQueue().waiting);
  }
  for (RemoteMenu* request : requests) {
    if (request->forItem) {
      InstallItemMenu(request);
      continue;
    }
    request->menu = BuildMenu(request->items, &request->run);
    g_signal_connect(request->menu, "deactivate", G_CALLBACK(OnRemoteMenuDone), request);
    gtk_widget_show_all(request->menu);
    // No event of this toolkit led here (the click came through the
    // layer): the menu opens at the given point of the screen.
    GdkRectangle at{request->x, request->y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(request->menu), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_visible(request->menu)) FinishRemoteMenu(request);
  }
}

UINT_PTR PopupMenu(const std::vector<platform::MenuItem>& items, int x, int y, UINT) {
  if (!platform::IsVideoThread()) {
    if (!g_ok) return 0;
    RemoteMenu request;
    request.items = items;
    request.x = x;
    request.y = y;
    RemoteMenus& remote = RemoteMenuQueue();
    std::unique_lock<std::mutex> lock(remote.mutex);
    request.forItem = remote.ItemAskWaiting();
    request.itemOwner = remote.askingOwner;
    request.itemId = remote.askingId;
    remote.itemMenuAsked = false;
    remote.waiting.push_back(&request);
    remote.answered.wait(lock, [&] { return request.answered; });
    return request.run.chosen;
  }
  if (!ToolkitAvailable()) return 0;
  MenuRun run;
  GtkWidget* menu = BuildMenu(items, &run);
  g_signal_connect(menu, "deactivate", G_CALLBACK(OnMenuDone), &run);
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  if (!gtk_widget_get_visible(menu)) run.done = true;
  while (!run.done) gtk_main_iteration_do(TRUE);
  ToolkitPump();  // the "activate" of the chosen item follows "deactivate"
  gtk_widget_destroy(menu);
  return run.chosen;
}

}  // namespace

}  // namespace platform::ui
