// The tray icon's kind by what the session bus offers: a StatusNotifier item
// when a watcher owns "org.kde.StatusNotifierWatcher", the status icon
// without one or without a bus. A private session bus of its own
// (dbus-daemon) plays the desktop.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../win32/xvfb/session_bus_daemon.h"
#include "ui/tray_kind.h"

namespace {

// A session bus for the test's life; its address is in
// DBUS_SESSION_BUS_ADDRESS meanwhile.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_old = old, m_hadOld = true;
    setenv("DBUS_SESSION_BUS_ADDRESS", m_daemon.Address().c_str(), 1);
  }
  ~PrivateSessionBus() {
    if (m_hadOld) {
      setenv("DBUS_SESSION_BUS_ADDRESS", m_old.c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  bool Running() const { return m_daemon.Running(); }
  const std::string& Address() const { return m_daemon.Address(); }

 private:
  SessionBusDaemon m_daemon;
  std::string m_old;
  bool m_hadOld = false;
};

// Owns a name on the bus at the address while it lives.
class NameOwner {
 public:
  NameOwner(const std::string& address, const char* name) {
    m_bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!m_bus) return;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      m_owned = result == 1;  // the primary owner
      g_variant_unref(reply);
    }
  }
  ~NameOwner() {
    if (m_bus) {
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
      g_object_unref(m_bus);
    }
  }
  bool Owned() const { return m_owned; }

 private:
  GDBusConnection* m_bus = nullptr;
  bool m_owned = false;
};

TEST(TrayKindTest, StatusNotifierItemOnlyWhereAWatcherIsOnTheSessionBus) {
  using platform::ui::ChooseTrayKind;
  using platform::ui::TrayKind;
  {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = old ? old : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(ChooseTrayKind(), TrayKind::StatusIcon) << "no session bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bq-bus", 1);
    EXPECT_EQ(ChooseTrayKind(), TrayKind::StatusIcon) << "a bus that does not answer";
    if (old) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.Running()) << "dbus-daemon (package dbus-daemon) did not start";
  EXPECT_EQ(ChooseTrayKind(), TrayKind::StatusIcon) << "a bus without a watcher";
  {
    NameOwner other(bus.Address(), "org.kde.StatusNotifierHost-1");
    ASSERT_TRUE(other.Owned());
    EXPECT_EQ(ChooseTrayKind(), TrayKind::StatusIcon) << "a host is not a watcher";
    NameOwner watcher(bus.Address(), "org.kde.StatusNotifierWatcher");
    ASSERT_TRUE(watcher.Owned());
    EXPECT_EQ(ChooseTrayKind(), TrayKind::StatusNotifierItem);
  }
  EXPECT_EQ(ChooseTrayKind(), TrayKind::StatusIcon) << "the watcher went away";
}

}  // namespace
