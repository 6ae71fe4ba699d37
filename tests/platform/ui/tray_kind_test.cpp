// The tray icon's kind by what the session bus offers: a StatusNotifier item
// when a watcher owns "org.kde.StatusNotifierWatcher", the status icon
// without one or without a bus. A private session bus of its own
// (dbus-daemon) plays the desktop.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ui/tray_kind.h"

extern char** environ;

namespace {

// A session bus for the test's life; its address is in
// DBUS_SESSION_BUS_ADDRESS meanwhile.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address"), nullptr};
    if (posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[512];
    std::string line;
    ssize_t n;
    while (line.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0) line.append(buffer, n);
    close(out[0]);
    m_address = line.substr(0, line.find('\n'));
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_old = old, m_hadOld = true;
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
  }
  ~PrivateSessionBus() {
    if (m_hadOld) {
      setenv("DBUS_SESSION_BUS_ADDRESS", m_old.c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Running() const { return m_pid > 0 && !m_address.empty(); }
  const std::string& Address() const { return m_address; }

 private:
  pid_t m_pid = -1;
  std::string m_address, m_old;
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
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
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
