// The crash path from a child process's point of view: a crash on a worker
// thread, a stack overflow on a layer thread and on a sound worker, and a
// crash inside the allocator while the log's lock is held each leave the
// dump, the log line in the log file and reach the report step (the crash
// callback), without hanging. The text filter's report gets there the same
// way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CrashHandler.h"
#include "Log.h"
#include "WorkerThread.h"
#include "waiting.h"

#if BQ_MALLOC_INTERPOSED
#include "interposed/malloc_interposer.h"
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------
// The child's side
// ---------------------------------------------------------------------------

char g_markerPath[512];

// The report step's stand-in: only async-signal-safe calls.
void MarkReportStep() {
  const int fd = open(g_markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const char kText[] = "report step reached\n";
  ssize_t ignored = write(fd, kText, sizeof(kText) - 1);
  (void)ignored;
  close(fd);
}

volatile uintptr_t g_badAddress = 24;

DWORD WINAPI CrashingWorker(LPVOID) {
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;
  return 0;
}

volatile bool g_keepGoing = true;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return g_keepGoing ? Recurse(depth + 1) + frame[0] : 0;
}

DWORD WINAPI OverflowingWorker(LPVOID) { return static_cast<DWORD>(Recurse(0)); }

class COverflowingSoundWorker : public CThreadImpl<COverflowingSoundWorker> {
 public:
  ~COverflowingSoundWorker() override { StopThread(); }
  DWORD Run() { return static_cast<DWORD>(Recurse(0)); }
};

enum class ECrash {
  WorkerThread,
  LayerThreadOverflow,
  SoundThreadOverflow,
  InsideMallocUnderLogLock,
  WorkerThreadAfterTheBudget
};

void Crash(ECrash kind) {
  switch (kind) {
    case ECrash::WorkerThreadAfterTheBudget:
      // One more message uses the budget up; the next one is held back.
      GetProgramLog()->SetMaxLines(1);
      LogMessage(GetProgramLog(), "the last message within the budget\n");
      LogMessage(GetProgramLog(), "a message held back\n");
      [[fallthrough]];
    case ECrash::WorkerThread:
    case ECrash::LayerThreadOverflow: {
      HANDLE thread = CreateThread(nullptr, kind == ECrash::LayerThreadOverflow ? 256 * 1024 : 0,
                                   kind == ECrash::LayerThreadOverflow ? OverflowingWorker : CrashingWorker, nullptr, 0,
                                   nullptr);
      WaitForSingleObject(thread, INFINITE);
      break;
    }
    case ECrash::SoundThreadOverflow: {
      COverflowingSoundWorker worker;
      worker.Resume();
      for (;;) pause();
    }
    case ECrash::InsideMallocUnderLogLock:
#if BQ_MALLOC_INTERPOSED
      ArmCrashInsideMalloc();
      // Formatting the message allocates while the log's lock is held.
      LogMessage(GetProgramLog(), "a message long enough to need its own buffer: %s\n",
                 "0123456789012345678901234567890123456789");
#endif
      break;
  }
}

class CrashPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() / ("bq-crash-path-" + std::to_string(getpid()));
    fs::create_directories(m_folder);
    m_marker = m_folder / "marker";
    m_log = m_folder / "program.log";
    std::snprintf(g_markerPath, sizeof(g_markerPath), "%s", m_marker.c_str());
    // The dump goes to the private temporary folder under the state folder:
    // one of this test's own, so that tests run side by side never share it.
    const char* tmp = std::getenv("XDG_STATE_HOME");
    m_savedTmp = tmp ? tmp : "";
    m_hadTmp = tmp != nullptr;
    setenv("XDG_STATE_HOME", m_folder.c_str(), 1);
    fs::remove(GetCrashDumpPath());
  }
  void TearDown() override {
    fs::remove_all(m_folder);
    if (m_hadTmp) {
      setenv("XDG_STATE_HOME", m_savedTmp.c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
  }

  // Runs the crash in a child; true when the child died by signal within
  // the time limit (else it is killed and the test fails).
  void RunChild(ECrash kind, int expectedSignal, LPTOP_LEVEL_EXCEPTION_FILTER filter = WriteMiniDump) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OpenLogFile(m_log.c_str());
      LogMessage(GetProgramLog(), "child started\n");
      if (filter == WriteMiniDump) {
        InstallCrashHandler();
      } else {
        SetUnhandledExceptionFilter(filter);
      }
      CrashCallback = MarkReportStep;
      Crash(kind);
      _exit(0);
    }
    int status = 0;
    if (!bqtest::Within(std::chrono::seconds(20), [&] { return waitpid(child, &status, WNOHANG) != 0; })) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the crashed child hung";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), expectedSignal);
  }

  void ExpectDumpLineAndReport(const char* code) {
    const std::string dump = ReadFile(GetCrashDumpPath());
    EXPECT_EQ(dump.rfind("BQDUMP 1\n", 0), 0u) << dump.substr(0, 200);
    EXPECT_NE(dump.find("\nexception_code 0x" + std::string(code) + "\n"), std::string::npos) << dump.substr(0, 400);
    EXPECT_NE(dump.find("\n[end]\n"), std::string::npos);
    const std::string log = ReadFile(m_log);
    const size_t line = log.find("Unhandled exception " + std::string(code) + " at 0x");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("; crash dump written to " + GetCrashDumpPath() + "\n", line), std::string::npos) << log;
    // Stamped like every line: "hh:mm:ss:mmmm - ".
    ASSERT_GE(line, 16u);
    EXPECT_EQ(log.substr(line - 3, 3), " - ") << log;
    EXPECT_EQ(ReadFile(m_marker), "report step reached\n");
  }

  // The text filter's report in the log file, every line stamped.
  void ExpectTextReport(const char* code) {
    const std::string log = ReadFile(m_log);
    const size_t address = log.find("Exception Address: <0x");
    ASSERT_NE(address, std::string::npos) << log;
    ASSERT_GE(address, 16u);
    EXPECT_EQ(log.substr(address - 3, 3), " - ") << log;
    EXPECT_NE(log.find(" - Exception Code: " + std::string(code) + "\n", address), std::string::npos) << log;
    const size_t stack = log.find(" - Stack:\n", address);
    ASSERT_NE(stack, std::string::npos) << log;
    // A row of ten stack words, then the empty line that ends the rows.
    const size_t row = log.find(" - 0x", stack);
    ASSERT_NE(row, std::string::npos) << log;
    const size_t rowEnd = log.find('\n', row);
    EXPECT_EQ(log.substr(row + 3, rowEnd - row - 3).size(), 10 * (2 + 2 * sizeof(uintptr_t) + 1)) << log;
    const size_t registers = log.find(" - Registers: \n", row);
    ASSERT_NE(registers, std::string::npos) << log;
    EXPECT_NE(log.rfind(" - \n", registers), std::string::npos) << log;
#if defined(__x86_64__)
    EXPECT_NE(log.find(" - RAX: 0x", registers), std::string::npos) << log;
    EXPECT_NE(log.find("\tRIP: 0x", registers), std::string::npos) << log;
    EXPECT_NE(log.find(" - SegCS: 0x", registers), std::string::npos) << log;
#endif
    EXPECT_FALSE(fs::exists(GetCrashDumpPath()));
    EXPECT_EQ(ReadFile(m_marker), "report step reached\n");
  }

  fs::path m_folder, m_marker, m_log;
  std::string m_savedTmp;
  bool m_hadTmp = false;
};

TEST_F(CrashPathTest, ACrashOnAWorkerThread) {
  RunChild(ECrash::WorkerThread, SIGSEGV);
  ExpectDumpLineAndReport("c0000005");
}

// Without an alternate stack of its own, a thread that overflows its stack
// dies before the handler can run.
TEST_F(CrashPathTest, AStackOverflowOnALayerThread) {
  RunChild(ECrash::LayerThreadOverflow, SIGSEGV);
  ExpectDumpLineAndReport("c00000fd");
}

TEST_F(CrashPathTest, AStackOverflowOnASoundWorker) {
  RunChild(ECrash::SoundThreadOverflow, SIGSEGV);
  ExpectDumpLineAndReport("c00000fd");
}

// The crashed thread holds the log's lock and the allocator: the line goes
// straight to the log file, nothing waits for either.
TEST_F(CrashPathTest, ACrashInsideMallocWhileHoldingTheLogLock) {
#if !BQ_MALLOC_INTERPOSED
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#endif
  RunChild(ECrash::InsideMallocUnderLogLock, SIGSEGV);
  ExpectDumpLineAndReport("c0000005");
}

// The text filter formats nothing through stdio and allocates nothing either.
TEST_F(CrashPathTest, TheTextReportOfACrashInsideMallocWhileHoldingTheLogLock) {
#if !BQ_MALLOC_INTERPOSED
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#endif
  RunChild(ECrash::InsideMallocUnderLogLock, SIGSEGV, LogExceptionInfo);
  ExpectTextReport("c0000005");
}

// With the budget used up, the held message comes out before the report.
TEST_F(CrashPathTest, TheTextReportAfterTheBudgetWasUsedUp) {
  RunChild(ECrash::WorkerThreadAfterTheBudget, SIGSEGV, LogExceptionInfo);
  ExpectTextReport("c0000005");
  const std::string log = ReadFile(m_log);
  const size_t held = log.find("a message held back\n");
  ASSERT_NE(held, std::string::npos) << log;
  EXPECT_LT(held, log.find("Exception Address: <0x")) << log;
  EXPECT_LT(log.find(CLogFile::kBudgetWarning), held) << log;
}

}  // namespace
