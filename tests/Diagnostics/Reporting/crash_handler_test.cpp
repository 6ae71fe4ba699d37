// The crash handler: a child process that crashes on purpose leaves the dump
// with its parts, logs one line and runs the crash callback; the text filter's
// report; and how the report process learns the crashed run's log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CrashHandler.h"
#include "Log.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a dump section, up to the next "[".
std::vector<std::string> Section(const std::string& dump, const std::string& name) {
  std::vector<std::string> lines;
  size_t at = dump.find("\n[" + name + "]\n");
  if (at == std::string::npos) return lines;
  std::istringstream in(dump.substr(at + name.size() + 4));
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] != '[')) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------
// The child's side
// ---------------------------------------------------------------------------

char g_logPath[512];

// The application's callback stand-in, async-signal-safe as the callback
// must be (it runs inside the signal handler): it appends its line to the
// program log's file, after what the filter wrote there.
void RecordCrash() {
  const int fd = open(g_logPath, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  static const char kText[] = "callback ran\n";
  ssize_t ignored = write(fd, kText, sizeof kText - 1);
  (void)ignored;
  close(fd);
}

volatile uintptr_t g_badAddress = 24;
__attribute__((noinline)) void CrashByBadWrite() { *reinterpret_cast<volatile int*>(g_badAddress) = 1; }

struct SCrash {
  const char* name;
  void (*crash)();
  int signal;
  const char* signalLine;
  const char* codeText;  // as the log line prints the exception code
};

const SCrash kCrashes[] = {
    {"BadWrite", [] { CrashByBadWrite(); }, SIGSEGV, "signal 11 SIGSEGV", "c0000005"},
    {"Abort", [] { std::abort(); }, SIGABRT, "signal 6 SIGABRT", "40000015"},
};

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = fs::temp_directory_path() / ("bq-crash-log-" + std::to_string(getpid()));
    std::snprintf(g_logPath, sizeof(g_logPath), "%s", m_log.c_str());
    fs::remove(m_log);
    fs::remove(GetCrashDumpPath());
  }
  void TearDown() override {
    fs::remove(m_log);
    fs::remove(GetCrashDumpPath());
  }

  // Forks a child that installs the filter, crashes, and dies by the signal.
  static void RunCrashingChild(LPTOP_LEVEL_EXCEPTION_FILTER filter, void (*crash)(), int signal) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The program log's file: the filter's lines and the callback's go there.
      OpenLogFile(g_logPath);
      if (filter == WriteMiniDump) {
        InstallCrashHandler();
      } else {
        SetUnhandledExceptionFilter(filter);
      }
      CrashCallback = RecordCrash;
      crash();
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
  }

  fs::path m_log;
};

TEST_F(CrashHandlerTest, ACrashLeavesTheDumpALogLineAndRunsTheCallback) {
  const std::string dumpPath = GetCrashDumpPath();
  EXPECT_EQ(fs::path(dumpPath).filename(), "minidump.dmp");
  for (const SCrash& c : kCrashes) {
    SCOPED_TRACE(c.name);
    RunCrashingChild(WriteMiniDump, c.crash, c.signal);

    std::string dump = ReadFile(dumpPath);
    EXPECT_EQ(dump.rfind("BQDUMP 1\n", 0), 0u) << dump.substr(0, 200);
    EXPECT_NE(dump.find("\n" + std::string(c.signalLine) + "\n"), std::string::npos);
    EXPECT_NE(dump.find("\nexception_code 0x" + std::string(c.codeText) + "\n"), std::string::npos);
    EXPECT_FALSE(Section(dump, "registers").empty());
    EXPECT_FALSE(Section(dump, "backtrace").empty());
    EXPECT_FALSE(Section(dump, "maps").empty());
    EXPECT_NE(dump.find("\n[end]\n"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(lstat(dumpPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The filter's line, then the callback's.
    std::string log = ReadFile(m_log);
    const size_t line = log.find("Unhandled exception " + std::string(c.codeText) + " at 0x");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("crash dump written to " + dumpPath + "\ncallback ran\n", line), std::string::npos) << log;
  }
}

TEST_F(CrashHandlerTest, WithoutADumpTheCallbackStillRuns) {
  // A directory where the dump belongs: the file cannot be created.
  fs::create_directories(GetCrashDumpPath());
  RunCrashingChild(WriteMiniDump, kCrashes[0].crash, SIGSEGV);
  std::string log = ReadFile(m_log);
  const size_t line = log.find("crash dump could not be written to");
  EXPECT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.find("\ncallback ran\n", line), std::string::npos) << log;
  fs::remove_all(GetCrashDumpPath());
}

TEST_F(CrashHandlerTest, TextFilterWritesTheExceptionIntoTheLog) {
  RunCrashingChild(LogExceptionInfo, kCrashes[0].crash, SIGSEGV);
  EXPECT_FALSE(fs::exists(GetCrashDumpPath()));
  std::string log = ReadFile(m_log);
  EXPECT_NE(log.find("Exception Address: <0x"), std::string::npos) << log;
  EXPECT_NE(log.find("Exception Code: c0000005\n"), std::string::npos) << log;
  size_t stack = log.find("Stack:\n");
  ASSERT_NE(stack, std::string::npos) << log;
  EXPECT_NE(log.find(" - 0x", stack), std::string::npos) << log;  // a stamped row of stack words
  EXPECT_NE(log.find("Registers: \n"), std::string::npos) << log;
#if defined(__x86_64__)
  EXPECT_NE(log.find("\tRIP: 0x"), std::string::npos) << log;
#endif
}

TEST(CrashReportCommandLine, TheCrashedRunsLogTravelsOnTheCommandLine) {
  const std::string fallback = "/state/Brasmore Quellin.log";
  struct SCase {
    std::string commandLine;
    std::string expected;
  };
  const std::string program = "\"/opt/bq/Brasmore Quellin 3D Screensaver.exe\" ";
  const SCase cases[] = {
      {program + BuildCrashReportParameters("/logs/my \"odd\" folder/Brasmore Quellin.log"),
       "/logs/my \"odd\" folder/Brasmore Quellin.log"},
      {program + BuildCrashReportParameters("C:\\Logs\\Brasmore Quellin.LOG"), "C:\\Logs\\Brasmore Quellin.LOG"},
      {program + BuildCrashReportParameters(""), fallback},
      {program + "/showexception \"/logs/a.log\"", "/logs/a.log"},
      {program + "/SHOWEXCEPTION /home/user/.ssh/id_rsa", fallback},  // only a log file is ever attached
      {program + "/SHOWEXCEPTION /logs/.log", fallback},
      {program + "/w", fallback},
      // The arguments alone, as the renderer's entry hands them on.
      {BuildCrashReportParameters("/logs/my folder/Brasmore Quellin.log"), "/logs/my folder/Brasmore Quellin.log"},
      {"/SHOWEXCEPTION", fallback},
      {"", fallback},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(GetCrashReportLogPath(c.commandLine.c_str(), fallback), c.expected);
  }
  EXPECT_EQ(GetCrashReportLogPath(nullptr, fallback), fallback);
  EXPECT_EQ(BuildCrashReportParameters(""), "/SHOWEXCEPTION");
}

}  // namespace
