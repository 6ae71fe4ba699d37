// The real renderer program crashing on an X server with a window manager
// (Xvfb and openbox started by this test program), as a call through a freed
// object crashes it: a jump to an address without code, on the main thread
// and on a thread of its own, full screen and as the wallpaper (the test hook
// BQ_TEST_CRASH makes the call once the first frame is drawn); and SIGSEGV,
// SIGABRT and SIGBUS sent back to back, or the last two while the first is
// being handled; and SIGSEGV sent to a thread busy drawing. Every crash ends
// the program with exit code 1 and leaves one log line, a whole dump of its
// own in place of the previous one, and the report process, whose dialog
// waits for the user's answer while later crashes come and go. So do an
// illegal instruction, a stack overflow and a stack pointer at no memory on
// a thread started as the GL driver starts its own.
// Skipped only when Xvfb or openbox is not installed.
#include <gtest/gtest.h>

#include <windows.h>

#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "renderer_on_a_desktop.h"
#include "source_tree.h"

namespace {

using namespace rendererdesktop;

const bool kManaged = xvfbtest::UseWindowManager();

const int kChildLeakRules = (InheritLeakRules(), 0);

// The report processes (started by the crashed renderers, which end at once)
// become this program's children, so that their exit codes can be read.
const bool kSubreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

constexpr char kReportTitle[] = "Error";

void SetMakerValue(const char* name, const char* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The value of a "name value" line of the dump's head.
std::string DumpField(const std::string& dump, const std::string& name) {
  const size_t at = dump.find("\n" + name + " ");
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 2;
  return dump.substr(start, dump.find('\n', start) - start);
}

// The lines of the dump's backtrace.
size_t BacktraceLines(const std::string& dump) {
  const size_t at = dump.find("\n[backtrace]\n");
  const size_t end = dump.find("\n[stack]\n");
  if (at == std::string::npos || end == std::string::npos) return 0;
  const std::string lines = dump.substr(at + 13, end + 1 - (at + 13));
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// Viewable windows named title, by the process that made them (_NET_WM_PID).
std::map<int, Window> WindowsNamed(const std::string& title) {
  std::map<int, Window> found;
  const Atom pidAtom = XInternAtom(g_display, "_NET_WM_PID", False);
  std::vector<Window> pending = {DefaultRootWindow(g_display)};
  while (!pending.empty()) {
    const Window w = pending.back();
    pending.pop_back();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(g_display, w, &root, &parent, &children, &count)) continue;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(g_display, children[i], &a) || a.map_state != IsViewable) continue;
      pending.push_back(children[i]);
      char* name = nullptr;
      const bool match = XFetchName(g_display, children[i], &name) && name && title == name;
      if (name) XFree(name);
      if (!match) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(g_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1 && format == 32) {
        found[static_cast<int>(*reinterpret_cast<unsigned long*>(data))] = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  return found;
}

// Closes a window as its title bar's close button does.
void Close(Window window) {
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

class RendererCrash : public RendererOnADesktop {
 protected:
  void SetUp() override {
    RendererOnADesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(kSubreaper);
    // With the report's mail settings the report process asks the user.
    SetMakerValue("CrashReportRelay", "127.0.0.1:2525");
    SetMakerValue("CrashReportMailbox", "support@maker.test");
    SetMakerValue("CrashReportMailDomain", "reports.maker.test");
    fs::create_directories(DumpPath().parent_path());
  }
  void TearDown() override {
    for (int pid : m_reports) {
      if (WaitExit(pid, 0) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    unsetenv("BQ_TEST_CRASH");
    RendererOnADesktop::TearDown();
  }

  fs::path DumpPath() const { return m_folder / "state" / "torvelline" / "temp" / "minidump.dmp"; }

  // This run's log only (the earlier runs' report processes keep theirs open
  // only to attach them when sent).
  void RemoveTheLogs() {
    if (!fs::exists(m_folder / "state")) return;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "state")) {
      if (entry.path().extension() == ".log") logs.push_back(entry.path());
    }
    for (const fs::path& log : logs) fs::remove(log);
  }

  // After a crash of the renderer pid that logged marker first: exit code 1,
  // one log line (with exception, when given, as its code and address), a
  // whole dump of this process with at least frames lines of backtrace, and
  // a new report process showing its dialog (added to m_reports).
  void ExpectTheCrashHandled(pid_t pid, const std::string& marker, const std::string& exception, size_t frames = 2) {
    m_lastDump.clear();
    m_lastException.clear();
    const int code = WaitExit(pid, kLoadLimit);
    EXPECT_EQ(code, 1) << Log();
    if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    const std::string log = Log();
    const size_t from = log.find(marker);
    ASSERT_NE(from, std::string::npos) << log;
    const size_t line = log.find(" - Unhandled exception ", from);
    ASSERT_NE(line, std::string::npos) << log.substr(from);
    const std::string text = log.substr(line, log.find('\n', line) + 1 - line);
    const std::string written = "; crash dump written to " + DumpPath().string() + "\n";
    ASSERT_GT(text.size(), written.size()) << text;
    EXPECT_EQ(text.substr(text.size() - written.size()), written) << text;
    m_lastException = text.substr(23, text.size() - written.size() - 23);
    if (!exception.empty()) {
      EXPECT_EQ(m_lastException, exception);
    }
    EXPECT_EQ(log.find(" - Unhandled exception ", line + 1), std::string::npos) << log.substr(from);

    const std::string dump = ReadFile(DumpPath());
    ASSERT_EQ(dump.rfind("BQDUMP 1\n", 0), 0u) << dump.substr(0, 200);
    EXPECT_EQ(DumpField(dump, "pid"), std::to_string(pid));
    EXPECT_EQ(dump.substr(dump.size() - 6), "[end]\n");
    EXPECT_GE(BacktraceLines(dump), frames) << dump.substr(0, 3000);
    m_lastDump = dump;

    // The report process shows its dialog and waits for the answer.
    int report = -1;
    EXPECT_TRUE(Within(kLoadLimit, [&] {
      for (const auto& [owner, window] : WindowsNamed(kReportTitle)) {
        if (std::find(m_reports.begin(), m_reports.end(), owner) == m_reports.end()) report = owner;
      }
      return report != -1;
    })) << "no report dialog\n" << Log();
    if (report != -1) m_reports.push_back(report);
  }

  // Every report process still asks; each ends with exit code 1 once its
  // dialog is closed ("Don't send").
  void AnswerTheReports() {
    const std::map<int, Window> dialogs = WindowsNamed(kReportTitle);
    for (int report : m_reports) {
      SCOPED_TRACE("report process " + std::to_string(report));
      ASSERT_EQ(WaitExit(report, 0), -1) << "the report ended before it was answered";
      const auto dialog = dialogs.find(report);
      ASSERT_NE(dialog, dialogs.end()) << "its dialog is gone";
      Close(dialog->second);
      EXPECT_EQ(WaitExit(report, kLoadLimit), 1);
    }
    m_reports.clear();
  }

  std::vector<int> m_reports;
  std::string m_lastDump;
  std::string m_lastException;  // "<code> at <address>" of the log line
};

// A jump to an address without code, full screen on the main thread and on a
// thread of its own, and as the wallpaper: each replaces the previous dump
// with its own, and the dialogs of the earlier crashes wait for their answer
// while the later ones come.
TEST_F(RendererCrash, ACallToNoCodeEndsWithTheDumpTheLogLineAndTheReport) {
  std::ofstream(DumpPath()) << "the previous dump";
  struct SRow {
    const char* mode;
    const char* where;
    const char* marker;
  };
  const SRow rows[] = {
      {"/s", "main", "Crash test: a call to an address without code on the main thread"},
      {"/s", "thread", "Crash test: a call to an address without code on a thread of its own"},
      {"/w", "main", "Crash test: a call to an address without code on the main thread"},
  };
  for (const SRow& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + row.where);
    RemoveTheLogs();
    setenv("BQ_TEST_CRASH", row.where, 1);
    const pid_t pid = Start({row.mode});
    unsetenv("BQ_TEST_CRASH");
    ExpectTheCrashHandled(pid, row.marker, "c0000005 at 0x10");
    EXPECT_EQ(DumpField(m_lastDump, "exception_address"), "0x0000000000000010");
    EXPECT_EQ(DumpField(m_lastDump, "access"), "execute");
  }
  AnswerTheReports();
}

// Faults on a thread that a GL vendor library starts as the GL driver starts
// its threads (with SIGILL, SIGABRT, SIGBUS and SIGFPE blocked, and no
// alternate signal stack) end as on any other thread: the program starts
// every thread with the signals of a fault unblocked and with an alternate
// signal stack. Without the first the kernel ends the process with SIGILL at
// the illegal instruction; without the second, with SIGSEGV when the thread's
// stack is used up or its stack pointer points at no memory, since the
// signal then has no stack to be handled on. Either way: no dump, no log
// line, no report.
TEST_F(RendererCrash, FaultsOnAThreadStartedAsTheDriverStartsItsThreads) {
#if BQ_SANITIZE || BQ_TSAN
  GTEST_SKIP() << "the sanitizers' builds start threads through the sanitizer's own pthread_create, "
                  "which the program does not wrap";
#endif
  struct SRow {
    const char* fault;   // BQ_TEST_VENDOR_FAULT
    const char* code;    // the exception code the log line starts with
    const char* signal;  // the dump's
    size_t frames;       // the backtrace's lines at least
  };
  // With the stack pointer at no memory (and no frame pointer) there is
  // nothing to walk: the backtrace holds the faulting instruction alone.
  const SRow rows[] = {
      {"illegal-instruction", "c000001d ", "4 SIGILL", 2},
      {"stack-overflow", "c00000fd ", "11 SIGSEGV", 2},
      {"bad-stack-pointer", "c0000005 ", "11 SIGSEGV", 1},
  };
  const fs::path vendor = m_folder / "faulting_vendor.json";
  std::ofstream(vendor) << "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \""
                        << BQ_FAULTING_GL_VENDOR << "\"}}\n";
  for (const SRow& row : rows) {
    SCOPED_TRACE(row.fault);
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", vendor.c_str(), 1);
    setenv("BQ_TEST_VENDOR_FAULT", row.fault, 1);
    RemoveTheLogs();
    const pid_t pid = Start({"/s"});
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    unsetenv("BQ_TEST_VENDOR_FAULT");
    ExpectTheCrashHandled(pid, "Build Hash: ", "", row.frames);
    EXPECT_EQ(m_lastException.substr(0, 9), row.code) << m_lastException;
    EXPECT_EQ(DumpField(m_lastDump, "signal"), row.signal);
    EXPECT_NE(DumpField(m_lastDump, "tid"), std::to_string(pid));
    EXPECT_NE(m_lastDump.find("\n[backtrace]\n#0 " + DumpField(m_lastDump, "exception_address") + "\n"),
              std::string::npos)
        << "the backtrace starts elsewhere than at the fault\n"
        << m_lastDump.substr(0, 3000);
  }
  AnswerTheReports();
}

// Whether the process's main thread blocks signal: it does while it runs the
// handler of a fatal signal (the process ended: false).
bool MainThreadBlocks(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// SIGSEGV, SIGABRT and SIGBUS sent back to back, and SIGABRT and SIGBUS sent
// while the renderer handles SIGSEGV: the first to arrive is handled, the
// others wait until it has ended the process.
TEST_F(RendererCrash, SignalsSentTogetherEndWithOneDumpAndOneReport) {
  for (const bool duringTheHandler : {false, true, true}) {
    SCOPED_TRACE(duringTheHandler ? "SIGABRT and SIGBUS during the handler of SIGSEGV" : "back to back");
    RemoveTheLogs();
    const pid_t pid = Start({"/s"});
    ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; })) << Log();
    kill(pid, SIGSEGV);
    if (duringTheHandler) {
      // Asked without a pause: the handler runs for milliseconds.
      const auto end = std::chrono::steady_clock::now() + kLoadLimit;
      while (!MainThreadBlocks(pid, SIGSEGV) && std::chrono::steady_clock::now() < end &&
             fs::exists("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid))) {
      }
    }
    kill(pid, SIGABRT);
    kill(pid, SIGBUS);
    ExpectTheCrashHandled(pid, kFramesRun, "");
    // Which one comes first is the kernel's choice; the log line and the
    // dump name the same.
    const std::string signal = DumpField(m_lastDump, "signal");
    const std::map<std::string, std::string> codes = {
        {"11 SIGSEGV", "c0000005"}, {"6 SIGABRT", "40000015"}, {"7 SIGBUS", "c0000006"}};
    ASSERT_EQ(codes.count(signal), 1u) << signal;
    EXPECT_EQ(m_lastException.substr(0, 8), codes.at(signal));
    EXPECT_EQ(DumpField(m_lastDump, "exception_code"), "0x" + codes.at(signal));
  }
  AnswerTheReports();
}

// A thread of the process other than the main one that is running or ready
// to run (the software rasteriser's, of which the layer starts at least one,
// while a frame is drawn); 0 if none.
pid_t RunningThreadBesidesTheMain(pid_t pid) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string stat = ReadFile(entry.path() / "stat");
    const size_t name = stat.rfind(')');
    const pid_t tid = std::atoi(entry.path().filename().c_str());
    if (tid != pid && name != std::string::npos && stat.compare(name, 4, ") R ") == 0) return tid;
  }
  return 0;
}

// SIGSEGV sent to a thread busy drawing (most often in the shader code the
// GL driver generated, which has no unwind tables): the dump's backtrace
// still goes on past the interrupted instruction. Two rounds: a walk that
// stops there failed nearly every round.
TEST_F(RendererCrash, ASignalSentToADrawingThreadEndsWithABacktrace) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RemoveTheLogs();
    const pid_t pid = Start({"/s"});
    ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; })) << Log();
    pid_t thread = 0;
    const auto end = std::chrono::steady_clock::now() + kLoadLimit;
    while (!(thread = RunningThreadBesidesTheMain(pid)) && std::chrono::steady_clock::now() < end &&
           fs::exists("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid))) {
    }
    ASSERT_NE(thread, 0) << "no thread besides the main one ran\n" << Log();
    syscall(SYS_tgkill, pid, thread, SIGSEGV);
    ExpectTheCrashHandled(pid, kFramesRun, "");
    EXPECT_EQ(DumpField(m_lastDump, "signal"), "11 SIGSEGV");
    EXPECT_EQ(DumpField(m_lastDump, "tid"), std::to_string(thread));
  }
  AnswerTheReports();
}

}  // namespace
