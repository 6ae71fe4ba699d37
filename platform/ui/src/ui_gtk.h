// What the toolkit's files share (ui_gtk.cpp, ui_tray.cpp): the program's
// icon as a picture, popup menus built from menu items, and the menus that
// other threads ask for, which a StatusNotifier item takes as its own.
// Everything here runs on the toolkit's thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/menu_host.h"

namespace platform::ui {

// The largest picture of one of the program's icons (its .ico file), as a
// new reference; null for other icons and unreadable files.
GdkPixbuf* ProgramIconPicture(HICON icon);

// The choice of one shown menu: the chosen item's id (0 for none), and
// whether the menu has closed.
struct MenuRun {
  UINT_PTR chosen = 0;
  bool done = false;
};

// A menu of the items; activating an item stores its id in run->chosen.
GtkWidget* BuildMenu(const std::vector<platform::MenuItem>& items, MenuRun* run);
// Gives a menu of BuildMenu the items' texts, states and ids where they have
// the same entries of the same kinds (separator, check, plain) as it has;
// false, and the menu untouched, where they differ.
bool RefreshMenu(GtkWidget* menu, const std::vector<platform::MenuItem>& items);

// A menu asked for by another thread (a tray-menu thread): built and shown
// on the toolkit's thread by its event pump, without holding up that
// thread's own loop; the asking thread waits for the choice.
struct RemoteMenu {
  std::vector<platform::MenuItem> items;
  int x = 0, y = 0;  // screen point the menu opens at
  MenuRun run;
  bool answered = false;
  GtkWidget* menu = nullptr;
  bool forItem = false;  // becomes the menu of the StatusNotifier item below
  HWND itemOwner = nullptr;
  UINT itemId = 0;
};

// The menus waiting for the toolkit's thread, and the asks of StatusNotifier
// items; any thread, under the mutex.
struct RemoteMenus {
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<RemoteMenu*> waiting;
  // A StatusNotifier item asked its owner for a menu (see the tray icons):
  // the next menu asked for from another thread becomes the item's.
  bool itemMenuAsked = false;
  HWND askingOwner = nullptr;  // the item that asked
  UINT askingId = 0;
  std::chrono::steady_clock::time_point askedAt;

  // An ask the owner never answered does not catch a later, unrelated menu:
  // one is waiting for its menu for this long at most.
  static constexpr std::chrono::seconds kItemAskLifetime{30};
  // True while an item's ask waits for its menu (under the mutex).
  bool ItemAskWaiting() const {
    return itemMenuAsked && std::chrono::steady_clock::now() - askedAt < kItemAskLifetime;
  }
};

RemoteMenus& RemoteMenuQueue();
// Ends the asking thread's wait (its choice is request->run.chosen).
void AnswerRemoteMenu(RemoteMenu* request);

// Makes a menu asked for with forItem the item's menu (ui_tray.cpp); an item
// that is gone answers the request at once.
void InstallItemMenu(RemoteMenu* request);

}  // namespace platform::ui
