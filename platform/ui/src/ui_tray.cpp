// Tray icons over the toolkit: a StatusNotifier item where the desktop has a
// host for them, else a status icon (an XEmbed tray); balloon notices as
// desktop notifications. On the toolkit's thread, like the rest of GTK
// (ui_gtk.cpp); an item's menu comes from its owner's tray-menu thread
// through the popup menus of ui_gtk.cpp.
//
// Sections: the icon's picture, status icons, StatusNotifier items, the
// layer's tray presenter (show, remove, balloon notices), the kind of tray
// icon.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "platform/log.h"
#include "platform/shell_host.h"
#include "platform/window_host.h"
#include "ui/tray_kind.h"
#include "ui_gtk.h"
#include "ui_internal.h"
#include "win32/file.h"

namespace platform::ui {

namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// ---------------------------------------------------------------------------
// The icon's picture
// ---------------------------------------------------------------------------

// The program's icon by the name it is installed under where the desktop's
// icon theme has it; else the program's own picture (its icon resource),
// which a StatusNotifier host reads from an icon folder of this program.
struct TrayPicture {
  std::string name;              // the icon's name (in the theme, or in folder)
  std::string folder;            // the icon folder holding it; empty: the theme
  GdkPixbuf* picture = nullptr;  // the program's picture (not in the theme), a reference of the caller's
};

constexpr char kGenericIcon[] = "applications-graphics";

// The program's icon folder, under its private temporary folder (empty
// when there is none).
std::string IconFolder() {
  char temp[MAX_PATH] = {};
  if (!GetTempPathA(sizeof temp, temp) || !temp[0]) return {};
  return std::string(temp) + (temp[std::strlen(temp) - 1] == '/' ? "" : "/") + "icons";
}

// Whether the desktop's icon theme has an icon of the name (the program's
// own icon folder, which this process's theme also searches, not counted).
bool InstalledInTheme(const std::string& name) {
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), name.c_str(), 48, GtkIconLookupFlags(0));
  if (!info) return false;
  const char* file = gtk_icon_info_get_filename(info);
  const std::string own = IconFolder() + "/";
  const bool installed = file && (own.size() < 2 || std::strncmp(file, own.c_str(), own.size()) != 0);
  g_object_unref(info);
  return installed;
}

// Writes the picture as folder/hicolor/<n>x<n>/apps/<name>.png (the form a
// host's icon lookup reads) into the program's icon folder; the folder, or
// empty when it cannot be written. This process's icon theme searches the
// folder too: the indicator library, when the host goes and it falls back
// to a status icon, looks the folder up in that theme's search path and
// reads past the path's end where the folder is not in it.
std::string WriteIconFolder(GdkPixbuf* picture, const std::string& name) {
  const std::string folder = IconFolder();
  if (folder.empty()) return {};
  const int width = gdk_pixbuf_get_width(picture);
  const std::string apps =
      folder + "/hicolor/" + std::to_string(width) + "x" + std::to_string(gdk_pixbuf_get_height(picture)) + "/apps";
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool ok = g_mkdir_with_parents(apps.c_str(), 0700) == 0 &&
            gdk_pixbuf_save_to_buffer(picture, &png, &size, "png", &error, nullptr) &&
            g_file_set_contents((apps + "/" + name + ".png").c_str(), png, static_cast<gssize>(size), &error);
  if (!ok) {
    platform::Log("tray: the icon's picture cannot be written to %s (%s)", apps.c_str(),
                  error ? error->message : "no folder");
  }
  if (error) g_error_free(error);
  g_free(png);
  if (!ok) return {};
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** searched = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &searched, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = folder == searched[i];
  g_strfreev(searched);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
  return folder;
}

// withFolder: the picture is wanted in an icon folder (for a host that
// reads icons by name); else the picture itself is kept.
TrayPicture TrayPictureOf(HICON icon, bool withFolder) {
  TrayPicture p;
  GdkPixbuf* picture = ProgramIconPicture(icon);
  if (!picture) {
    p.name = kGenericIcon;
    return p;
  }
  const std::string installed = platform::ProgramIconName();
  if (!installed.empty() && InstalledInTheme(installed)) {
    p.name = installed;
    g_object_unref(picture);
    return p;
  }
  p.name = installed.empty() ? std::string("program-icon") : installed;
  if (withFolder) {
    p.folder = WriteIconFolder(picture, p.name);
    if (p.folder.empty()) p.name = kGenericIcon;
    g_object_unref(picture);
  } else {
    p.picture = picture;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Status icons
// ---------------------------------------------------------------------------

struct StatusIcon {
  HWND owner;
  UINT id;
  UINT message;
  GtkStatusIcon* icon;
  HICON shown;
};

// Shows the picture in the status icon.
void SetStatusPicture(GtkStatusIcon* icon, HICON program) {
  TrayPicture p = TrayPictureOf(program, false);
  if (p.picture) {
    gtk_status_icon_set_from_pixbuf(icon, p.picture);
    g_object_unref(p.picture);
  } else {
    gtk_status_icon_set_from_icon_name(icon, p.name.c_str());
  }
}

std::vector<StatusIcon>& StatusIcons() {
  static auto* icons = new std::vector<StatusIcon>();
  return *icons;
}

StatusIcon* FindStatusIcon(HWND owner, UINT id) {
  for (auto& s : StatusIcons()) {
    if (s.owner == owner && s.id == id) return &s;
  }
  return nullptr;
}

void PostClick(GtkStatusIcon* icon, UINT mouseMessage) {
  for (const auto& s : StatusIcons()) {
    if (s.icon == icon && s.message) PostMessageA(s.owner, s.message, s.id, mouseMessage);
  }
}

void OnTrayActivate(GtkStatusIcon* icon, gpointer) { PostClick(icon, WM_LBUTTONUP); }
void OnTrayPopup(GtkStatusIcon* icon, guint, guint, gpointer) {
  PostClick(icon, WM_RBUTTONDOWN);
  PostClick(icon, WM_RBUTTONUP);
}

// ---------------------------------------------------------------------------
// StatusNotifier items
// ---------------------------------------------------------------------------

// The item's menu must exist before the host shows it, and a host asks for
// no menu at a click. So the item asks its owner for one as a right-click
// on the icon would: the owner's menu thread builds the menu and waits in
// TrackPopupMenu; that menu becomes the item's menu, and the thread's wait
// ends with the item chosen from it (or with 0 when a newer menu replaces
// it). After every choice and every change of the icon the owner is asked
// again, so the menu shows the states after the command.
struct ItemMenu {
  GtkWidget* menu = nullptr;
  MenuRun run;
  RemoteMenu* request = nullptr;  // still waiting for the choice
};

struct Item {
  HWND owner;
  UINT id;
  UINT message;
  AppIndicator* indicator;
  HICON shown;
  ItemMenu* menu = nullptr;
};

// Shows the picture as the item's icon: by name, from its icon folder where
// it is not in the theme.
void SetItemPicture(AppIndicator* indicator, HICON program, const std::string& tip) {
  const TrayPicture p = TrayPictureOf(program, true);
  app_indicator_set_icon_theme_path(indicator, p.folder.empty() ? nullptr : p.folder.c_str());
  app_indicator_set_icon_full(indicator, p.name.c_str(), tip.c_str());
}

std::vector<Item>& Items() {
  static auto* items = new std::vector<Item>();
  return *items;
}

Item* FindItem(HWND owner, UINT id) {
  for (auto& i : Items()) {
    if (i.owner == owner && i.id == id) return &i;
  }
  return nullptr;
}

void AskOwnerForMenu(const Item& item) {
  if (!item.message) return;
  {
    std::lock_guard<std::mutex> lock(RemoteMenuQueue().mutex);
    RemoteMenuQueue().itemMenuAsked = true;
    RemoteMenuQueue().askingOwner = item.owner;
    RemoteMenuQueue().askingId = item.id;
    RemoteMenuQueue().askedAt = std::chrono::steady_clock::now();
  }
  PostMessageA(item.owner, item.message, item.id, WM_RBUTTONDOWN);
  PostMessageA(item.owner, item.message, item.id, WM_RBUTTONUP);
}

// Ends the wait of the menu's thread (chosen: the item, 0 for none).
void AnswerItemMenu(ItemMenu* m, UINT_PTR chosen) {
  if (!m || !m->request) return;
  m->request->run.chosen = chosen;
  RemoteMenu* request = m->request;
  m->request = nullptr;
  AnswerRemoteMenu(request);
}

void DropItemMenu(ItemMenu* m) {
  if (!m) return;
  AnswerItemMenu(m, 0);
  if (m->menu) {
    gtk_widget_destroy(m->menu);
    g_object_unref(m->menu);
  }
  delete m;
}

// The owner is asked for the next menu a little after the choice, so that
// the command posted with the choice is handled first.
gboolean AskAgain(gpointer data) {
  const auto id = static_cast<UINT>(GPOINTER_TO_UINT(data));
  for (const Item& item : Items()) {
    if (item.id == id) AskOwnerForMenu(item);
  }
  return G_SOURCE_REMOVE;
}

void OnItemMenuChoice(GtkMenuItem*, gpointer data) {
  auto* m = static_cast<ItemMenu*>(data);
  // OnMenuItem, connected first, stored the choice.
  AnswerItemMenu(m, m->run.chosen);
  for (const Item& item : Items()) {
    if (item.menu == m) g_timeout_add(250, AskAgain, GUINT_TO_POINTER(item.id));
  }
}

void SetItemMenu(const Item& item, GtkMenu* menu);

}  // namespace

void InstallItemMenu(RemoteMenu* request) {
  Item* item = FindItem(request->itemOwner, request->itemId);
  if (!item) {
    AnswerRemoteMenu(request);
    return;
  }
  // The host may show the entries it read a moment ago: a fresh menu with
  // the same entries keeps them (and their ids on the bus), so a click on
  // an entry read before the refresh still reaches the owner.
  if (item->menu && item->menu->menu && RefreshMenu(item->menu->menu, request->items)) {
    AnswerItemMenu(item->menu, 0);
    item->menu->run = MenuRun();
    item->menu->request = request;
    return;
  }
  auto* m = new ItemMenu();
  m->menu = BuildMenu(request->items, &m->run);
  m->request = request;
  gtk_container_foreach(
      GTK_CONTAINER(m->menu),
      [](GtkWidget* w, gpointer data) {
        if (!GTK_IS_SEPARATOR_MENU_ITEM(w)) g_signal_connect(w, "activate", G_CALLBACK(OnItemMenuChoice), data);
      },
      m);
  gtk_widget_show_all(m->menu);
  g_object_ref_sink(m->menu);
  SetItemMenu(*item, GTK_MENU(m->menu));
  DropItemMenu(item->menu);
  item->menu = m;
}

namespace {

// A host asks the item's menu to get ready before it shows it: the owner is
// asked for a fresh one (the host shows it when it comes), so the states
// are the ones of the moment the menu opened.
gboolean OnHostAboutToShow(gpointer, gpointer data) {
  const auto id = static_cast<UINT>(GPOINTER_TO_UINT(data));
  bool asked;
  {
    RemoteMenus& remote = RemoteMenuQueue();
    std::lock_guard<std::mutex> lock(remote.mutex);
    asked = remote.ItemAskWaiting();
  }
  if (!asked) {
    for (const Item& item : Items()) {
      if (item.id == id) AskOwnerForMenu(item);
    }
  }
  return FALSE;
}

// Sets the item's menu and listens for its host's about-to-show on the
// menu's root as the item exports it.
void SetItemMenu(const Item& item, GtkMenu* menu) {
  app_indicator_set_menu(item.indicator, menu);
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(item.indicator), "dbus-menu-server")) return;
  GObject* server = nullptr;
  g_object_get(item.indicator, "dbus-menu-server", &server, nullptr);
  if (!server) return;
  GObject* root = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(server), "root-node")) {
    g_object_get(server, "root-node", &root, nullptr);
  }
  if (root) {
    g_signal_connect(root, "about-to-show", G_CALLBACK(OnHostAboutToShow), GUINT_TO_POINTER(item.id));
    g_object_unref(root);
  }
  g_object_unref(server);
}

// A menu for the item until its owner's own arrives: the tip, greyed.
GtkMenu* PlaceholderMenu(const std::string& tip) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* w = gtk_menu_item_new_with_label(tip.c_str());
  gtk_widget_set_sensitive(w, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  gtk_widget_show_all(menu);
  return GTK_MENU(menu);
}

void ItemShow(const platform::TrayIcon& t) {
  Item* item = FindItem(t.owner, t.id);
  const std::string tip = platform::InterfaceTextToUtf8(t.tip);
  if (!item) {
    const std::string name = std::string(g_get_prgname() ? g_get_prgname() : "tray") + "-" + std::to_string(t.id);
    AppIndicator* indicator =
        app_indicator_new(name.c_str(), kGenericIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    SetItemPicture(indicator, t.icon, tip);
    Items().push_back(Item{t.owner, t.id, t.callbackMessage, indicator, t.icon});
    item = &Items().back();
    SetItemMenu(*item, PlaceholderMenu(tip));
  }
  if (item->shown != t.icon) {
    SetItemPicture(item->indicator, t.icon, tip);
    item->shown = t.icon;
  }
  item->message = t.callbackMessage;
  app_indicator_set_title(item->indicator, tip.c_str());
  app_indicator_set_status(item->indicator, t.hidden ? APP_INDICATOR_STATUS_PASSIVE : APP_INDICATOR_STATUS_ACTIVE);
  AskOwnerForMenu(*item);
}

bool ItemRemove(HWND owner, UINT id) {
  auto& items = Items();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->owner == owner && it->id == id) {
      app_indicator_set_status(it->indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(it->indicator);
      DropItemMenu(it->menu);
      items.erase(it);
      std::lock_guard<std::mutex> lock(RemoteMenuQueue().mutex);
      RemoteMenuQueue().itemMenuAsked = false;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The layer's tray presenter
// ---------------------------------------------------------------------------

void TrayShow(const platform::TrayIcon& t) {
  if (!ToolkitAvailable()) return;
  // The kind is chosen when an icon first appears.
  if (FindItem(t.owner, t.id) ||
      (!FindStatusIcon(t.owner, t.id) && platform::ui::ChooseTrayKind() == platform::ui::TrayKind::StatusNotifierItem)) {
    ItemShow(t);
    return;
  }
  StatusIcon* s = FindStatusIcon(t.owner, t.id);
  if (!s) {
    GtkStatusIcon* icon = gtk_status_icon_new();
    SetStatusPicture(icon, t.icon);
    g_signal_connect(icon, "activate", G_CALLBACK(OnTrayActivate), nullptr);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(OnTrayPopup), nullptr);
    StatusIcons().push_back(StatusIcon{t.owner, t.id, t.callbackMessage, icon, t.icon});
    s = &StatusIcons().back();
  }
  if (s->shown != t.icon) {
    SetStatusPicture(s->icon, t.icon);
    s->shown = t.icon;
  }
  s->message = t.callbackMessage;
  gtk_status_icon_set_tooltip_text(s->icon, platform::InterfaceTextToUtf8(t.tip).c_str());
  gtk_status_icon_set_visible(s->icon, !t.hidden);
}

void TrayRemove(HWND owner, UINT id) {
  if (ItemRemove(owner, id)) return;
  auto& icons = StatusIcons();
  for (auto it = icons.begin(); it != icons.end(); ++it) {
    if (it->owner == owner && it->id == id) {
      gtk_status_icon_set_visible(it->icon, FALSE);
      g_object_unref(it->icon);
      icons.erase(it);
      return;
    }
  }
}

G_GNUC_END_IGNORE_DEPRECATIONS

// A balloon notice becomes a desktop notification through the session
// bus's notification service, sent without waiting for an answer. Without a
// session bus (none is started for it) the notice goes to the log only.
void TrayBalloon(const platform::TrayIcon& icon, const std::string& title, const std::string& text) {
  platform::Log("tray: %s: %s", title.c_str(), text.c_str());
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    platform::LogOnce("tray-notify-bus", "tray: no session bus for notices: %s", error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const gint32 timeout = icon.balloonTimeoutMs > 0 ? static_cast<gint32>(icon.balloonTimeoutMs) : -1;
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", platform::InterfaceTextToUtf8(icon.tip).c_str(), 0u,
                                       "dialog-information", platform::InterfaceTextToUtf8(title).c_str(),
                                       platform::InterfaceTextToUtf8(text).c_str(), &actions, &hints, timeout),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

const platform::TrayPresenter kTray = {TrayShow, TrayRemove, TrayBalloon};

}  // namespace

void InstallToolkitTray() { platform::SetTrayPresenter(&kTray); }

// ---------------------------------------------------------------------------
// The kind of tray icon
// ---------------------------------------------------------------------------

TrayKind ChooseTrayKind() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return TrayKind::StatusIcon;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    platform::LogOnce("tray-kind-bus", "tray: no session bus to look for a StatusNotifier host: %s",
                      error ? error->message : "");
    if (error) g_error_free(error);
    return TrayKind::StatusIcon;
  }
  // The bus daemon answers this itself, late only on a busy machine (and a
  // daemon that does not answer has already held up the connection above):
  // the library's default limit.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else if (error) {
    g_error_free(error);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned ? TrayKind::StatusNotifierItem : TrayKind::StatusIcon;
}


}  // namespace platform::ui
