// The README's xscreensaver steps, followed as a user follows them, with
// xscreensaver itself on the test's X server: xscreensaver-settings opened
// and closed unchanged writes no ~/.xscreensaver; with the README's two
// lines as ~/.xscreensaver the fireplace is the first display mode:
// xscreensaver's full-screen preview of it goes on through a mouse move and
// ends on a key (W among them), when xscreensaver blanks the screen with it
// a mouse move ends it, and xscreensaver-settings names it by the entry's
// label and runs it in its preview. The programs run as a
// normal user (xscreensaver refuses root: a test run by root runs them as
// "nobody"), the display mode under the name the install gives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_environment.h"
#include "source_tree.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using xvfbtest::g_display;
using xvfbtest::kLoadLimit;
using xvfbtest::ReadFile;
using xvfbtest::Within;

const bool kManaged = xvfbtest::UseWindowManager();

const int kChildLeakRules = (InheritLeakRules(), 0);

// The README's ~/.xscreensaver lines and what its programs line names.
struct ReadmeLines {
  std::string text;     // the lines as the user writes them
  std::string label;    // the name in quotes
  std::string program;  // the command's program
};

ReadmeLines FromTheReadme() {
  std::istringstream readme(ReadFile(SourceTreePath("README.md")));
  const std::regex entry(R"re(^    ( +"([^"]+)" +(\S+) -root \\n\\)$)re");
  ReadmeLines lines;
  std::string previous, line;
  std::smatch m;
  while (std::getline(readme, line)) {
    if (previous == "    programs: \\" && std::regex_match(line, m, entry)) {
      lines.text = "programs: \\\n" + m[1].str() + "\n";
      lines.label = m[2];
      lines.program = m[3];
      break;
    }
    previous = line;
  }
  return lines;
}

// Every process of the test's programs whose command line holds part.
std::vector<pid_t> Processes(const fs::path& marker, const std::string& part) {
  std::vector<pid_t> found;
  const std::string mark = "XDG_STATE_HOME=" + marker.string() + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadFile(entry.path() / "environ").find(mark) == std::string::npos) continue;
    std::string command = ReadFile(entry.path() / "cmdline");
    if (command.find(part) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// The window a process was given to draw in (its XSCREENSAVER_WINDOW).
Window HostWindowOf(pid_t pid) {
  const std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string key = "XSCREENSAVER_WINDOW=";
  size_t at = 0;
  while (at < env.size()) {
    const size_t end = env.find('\0', at);
    const std::string v = env.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (v.rfind(key, 0) == 0) return std::strtoul(v.c_str() + key.size(), nullptr, 0);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return 0;
}

// Different colours on a grid over a window (a picture of the room has many).
size_t Colours(Window window) {
  XWindowAttributes a{};
  if (!window || !XGetWindowAttributes(g_display, window, &a) || a.width < 16 || a.height < 16) return 0;
  std::set<unsigned long> seen;
  for (int y = a.height / 10; y < a.height; y += a.height / 10)
    for (int x = a.width / 10; x < a.width; x += a.width / 10) seen.insert(xvfbtest::Pixel(window, x, y));
  return seen.size();
}

class XScreenSaverSteps : public xvfbtest::WithWindowManager {
 protected:
  void SetUp() override {
    xvfbtest::WithWindowManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* program : {"xscreensaver", "xscreensaver-settings", "xscreensaver-command"}) {
      if (xvfbtest::FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed (package xscreensaver)";
    }
    char pattern[] = "/tmp/bq-xscreensaver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // xscreensaver refuses root: a test run by root runs it as "nobody".
    if (geteuid() == 0) m_uid = m_gid = 65534;
    else m_uid = getuid(), m_gid = getgid();
    for (const char* d : {"home", "bin", "state", "registry", "runtime"}) {
      fs::create_directories(m_folder / d);
      ASSERT_EQ(chown((m_folder / d).c_str(), m_uid, m_gid), 0);
    }
    fs::permissions(m_folder / "runtime", fs::perms::owner_all);
    // The display mode under the name the install gives it.
    fs::create_symlink(BQ_SETTINGS_PROGRAM, m_folder / "bin" / "brasmore-quellin-3d");
    std::ofstream(m_folder / "registry" / "HKEY_LOCAL_MACHINE.txt")
        << "; bq-registry 1\n[Software]\n[Software\\Torvelline]\n\"DisableAnalytics\"=sz:\"1\"\n";
    chown((m_folder / "registry" / "HKEY_LOCAL_MACHINE.txt").c_str(), m_uid, m_gid);
    m_env = {"HOME=" + (m_folder / "home").string(),
             std::string("DISPLAY=") + std::getenv("DISPLAY"),
             "PATH=" + (m_folder / "bin").string() + ":/usr/local/bin:/usr/bin:/bin",
             "XDG_STATE_HOME=" + (m_folder / "state").string(),
             "XDG_RUNTIME_DIR=" + (m_folder / "runtime").string(),
             "BQ_REGISTRY_DIR=" + (m_folder / "registry").string(),
             // No session bus, and none started on the display's behalf.
             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
             "LP_NUM_THREADS=2"};
    for (const char* keep : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LANG"}) {
      if (const char* v = std::getenv(keep)) m_env.push_back(std::string(keep) + "=" + v);
    }
  }
  void TearDown() override {
    if (m_daemon > 0) {
      Run({"xscreensaver-command", "-exit"});
      if (xvfbtest::WaitExit(m_daemon, 10000) < 0) kill(m_daemon, SIGKILL), waitpid(m_daemon, nullptr, 0);
    }
    for (pid_t pid : m_started) {
      if (xvfbtest::WaitExit(pid, 0) < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
    if (!m_folder.empty()) {
      for (pid_t pid : Processes(m_folder / "state", "Screensaver")) kill(pid, SIGKILL);
      std::error_code ec;
      fs::remove_all(m_folder, ec);
    }
  }

  // Starts a program (found on the test's PATH) as the test's user, in its
  // home folder, with the test's environment; its output goes to the file
  // output.txt.
  pid_t Start(const std::vector<std::string>& args) {
    const std::string program = xvfbtest::FindProgram(args[0]);
    std::vector<std::string> all = args;
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : m_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string home = (m_folder / "home").string(), output = (m_folder / "output.txt").string();
    const bool root = geteuid() == 0;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    const pid_t pid = fork();
    if (pid == 0) {
      // Only system calls until exec.
      if (root && (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0))
        _exit(126);
      if (chdir(home.c_str()) != 0) _exit(126);
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (pid > 0) m_started.push_back(pid);
    return pid;
  }
  // Runs a program to its end; its exit code.
  int Run(const std::vector<std::string>& args) {
    const pid_t pid = Start(args);
    const int code = xvfbtest::WaitExit(pid, 30000);
    if (code < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    return code;
  }
  std::string Output() const { return ReadFile((m_folder / "output.txt").string()); }

  // The renderer processes of this test.
  std::vector<pid_t> Renderers() const {
    return Processes(m_folder / "state", "Brasmore Quellin 3D Screensaver.exe");
  }

  // The room on the whole screen (xscreensaver's window over it).
  static bool RoomOnTheScreen() { return Colours(DefaultRootWindow(g_display)) > 12; }

  // Closes a window as its title bar's close button does.
  static void Close(Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(g_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(g_display, window, False, NoEventMask, &e);
    XSync(g_display, False);
  }

  static void MoveTheMouse() {
    for (int i = 0; i < 10; ++i) {
      XTestFakeMotionEvent(g_display, -1, 100 + 50 * i, 100 + 40 * i, CurrentTime);
      XFlush(g_display);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static void Press(KeySym key) {
    const KeyCode code = XKeysymToKeycode(g_display, key);
    XTestFakeKeyEvent(g_display, code, True, CurrentTime);
    XTestFakeKeyEvent(g_display, code, False, CurrentTime);
    XSync(g_display, False);
  }

  fs::path m_folder;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  std::vector<std::string> m_env;
  std::vector<pid_t> m_started;
  pid_t m_daemon = -1;
};

TEST_F(XScreenSaverSteps, TheReadmesStepsWork) {
  // The README's lines name the entry's label and its program.
  const ReadmeLines lines = FromTheReadme();
  ASSERT_FALSE(lines.text.empty()) << "the README gives no programs line";
  const std::string entry = ReadFile(BQ_XSCREENSAVER_ENTRY);
  EXPECT_NE(entry.find("<screensaver name=\"" + lines.program + "\" _label=\"" + lines.label + "\">"),
            std::string::npos)
      << lines.label << " / " << lines.program << " in\n" << entry;
  EXPECT_EQ(lines.label, "Brasmore Quellin 3D");

  m_daemon = Start({"xscreensaver", "-no-splash"});
  ASSERT_GT(m_daemon, 0);
  // The settings window names the chosen display mode: "XScreenSaver: <name>
  // Settings".
  auto settingsWindow = [] {
    Window root = DefaultRootWindow(g_display);
    std::vector<Window> pending = {root};
    while (!pending.empty()) {
      Window w = pending.back(), r = 0, parent = 0, *children = nullptr;
      pending.pop_back();
      unsigned int count = 0;
      if (!XQueryTree(g_display, w, &r, &parent, &children, &count)) continue;
      for (unsigned int i = 0; i < count; ++i) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XGetWindowAttributes(g_display, children[i], &a) && a.map_state == IsViewable &&
            XFetchName(g_display, children[i], &name) && name) {
          const std::string title = name;
          XFree(name);
          if (title.rfind("XScreenSaver: ", 0) == 0 && title.size() > 23 &&
              title.compare(title.size() - 9, 9, " Settings") == 0) {
            const Window found = children[i];
            XFree(children);
            return std::make_pair(found, title.substr(14, title.size() - 23));
          }
        }
        pending.push_back(children[i]);
      }
      if (children) XFree(children);
    }
    return std::make_pair(Window(0), std::string());
  };

  // Opened and closed without a change, xscreensaver-settings writes no
  // ~/.xscreensaver.
  {
    const pid_t settings = Start({"xscreensaver-settings"});
    std::pair<Window, std::string> window;
    ASSERT_TRUE(Within(kLoadLimit, [&] { return (window = settingsWindow()).first != 0; })) << Output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Close(window.first);
    EXPECT_NE(xvfbtest::WaitExit(settings, 30000), -1) << "xscreensaver-settings did not close";
    EXPECT_FALSE(fs::exists(m_folder / "home" / ".xscreensaver"));
  }

  // The README's two lines as ~/.xscreensaver.
  std::ofstream(m_folder / "home" / ".xscreensaver") << lines.text;
  chown((m_folder / "home" / ".xscreensaver").c_str(), m_uid, m_gid);

  // xscreensaver's preview of the first mode, the fireplace (what the
  // "Preview" button asks for): full screen; a mouse move does not end it,
  // a key does (W as any other).
  ASSERT_EQ(Run({"xscreensaver-command", "-demo", "1"}), 0) << Output();
  ASSERT_TRUE(Within(kLoadLimit, [&] { return !Renderers().empty() && RoomOnTheScreen(); })) << Output();
  MoveTheMouse();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(Renderers().empty()) << "a mouse move ended the preview";
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
    Press(XK_w);
    return Within(std::chrono::seconds(2), [&] { return Renderers().empty(); });
  })) << "a key did not end the preview";

  // Blanked by xscreensaver itself (with the first mode): a mouse move ends
  // it.
  ASSERT_EQ(Run({"xscreensaver-command", "-select", "1"}), 0) << Output();
  ASSERT_TRUE(Within(kLoadLimit, [&] { return !Renderers().empty() && RoomOnTheScreen(); })) << Output();
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
    MoveTheMouse();
    return Within(std::chrono::seconds(2), [&] { return Renderers().empty(); });
  })) << "a mouse move did not end it";

  // xscreensaver-settings chooses the mode that ran last, the fireplace: it
  // names it by its label and runs it in its preview.
  const pid_t settings = Start({"xscreensaver-settings"});
  std::pair<Window, std::string> window;
  ASSERT_TRUE(Within(kLoadLimit, [&] { return (window = settingsWindow()).first != 0; })) << Output();
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return (window = settingsWindow()).second == lines.label; }))
      << "the list names the chosen mode \"" << window.second << "\"";
  // The preview starts a renderer beside the settings program, which keeps
  // drawing its own window: on a busy machine a sanitizer build's start there
  // takes longer than a start on its own (twice the load limit, as for the
  // testing mode's runs).
  Window preview = 0;
  EXPECT_TRUE(Within(2 * kLoadLimit, [&] {
    const auto running = Renderers();
    preview = running.empty() ? 0 : HostWindowOf(running.front());
    return preview != 0 && Colours(preview) > 12;
  })) << "no room in the preview\n" << Output();
  Close(window.first);
  EXPECT_NE(xvfbtest::WaitExit(settings, 30000), -1) << "xscreensaver-settings did not close";
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return Renderers().empty(); })) << "the preview goes on";
}

}  // namespace
