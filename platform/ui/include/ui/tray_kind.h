// Which kind of tray icon the desktop can show.
#pragma once

namespace platform::ui {

enum class TrayKind {
  StatusIcon,          // the toolkit's status icon (an XEmbed tray)
  StatusNotifierItem,  // an item for the desktop's StatusNotifier host
};

// A StatusNotifier item when the session bus has a watcher for such items
// (the name "org.kde.StatusNotifierWatcher" has an owner), else the status
// icon. Asks the bus each time (at most one second); without a session bus
// the status icon.
TrayKind ChooseTrayKind();

}  // namespace platform::ui
