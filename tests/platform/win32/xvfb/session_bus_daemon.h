// A session bus of a test's own: a dbus-daemon that starts no services
// (no notification, accessibility or file-system daemon of the desktop
// joins it), its address read from --print-address. Nothing in the test's
// environment changes; the test hands the address on where it wants the bus
// used.
//
// It ends when the object goes (or with Stop), and at the latest when the
// thread that made it ends, which for the main thread is the end of the
// test program, also when that is killed: nothing else can end it, and it
// never outlives the test. Make it on the main thread.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class SessionBusDaemon {
 public:
  SessionBusDaemon() {
    // The configuration: a session bus listening on an abstract socket,
    // everyone may own and call anything, no service folders.
    static const char kConfig[] =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const int config = memfd_create("bq-test-session-bus.conf", 0);
    if (config < 0) return;
    const ssize_t written = write(config, kConfig, sizeof kConfig - 1);
    int out[2];
    if (written != static_cast<ssize_t>(sizeof kConfig - 1) || pipe(out) != 0) {
      close(config);
      return;
    }
    std::string option = "--config-file=/proc/self/fd/" + std::to_string(config);
    char* argv[] = {const_cast<char*>("dbus-daemon"), option.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address"), nullptr};
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls until exec.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execvp(argv[0], argv);
      _exit(127);
    }
    close(out[1]);
    close(config);
    std::string line;
    char buffer[512];
    ssize_t n;
    while (m_pid > 0 && line.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
      line.append(buffer, n);
    close(out[0]);
    m_address = line.substr(0, line.find('\n'));
  }
  ~SessionBusDaemon() { Stop(); }
  SessionBusDaemon(const SessionBusDaemon&) = delete;
  SessionBusDaemon& operator=(const SessionBusDaemon&) = delete;

  // Ends the bus now (its clients see it go) and waits for the daemon.
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
  }

  bool Running() const { return m_pid > 0 && !m_address.empty(); }
  // "unix:abstract=...,guid=..." (empty when the daemon did not start).
  const std::string& Address() const { return m_address; }

 private:
  pid_t m_pid = -1;
  std::string m_address;
};
