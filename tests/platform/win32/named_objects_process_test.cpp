// Named events and mutexes seen from two processes.
#include <windows.h>

#include "kernel_test_util.h"
#include "platform/termination.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

namespace {

#ifdef BQ_TSAN
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

using kernel_test::SpawnChild;
using kernel_test::WaitChild;

class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override { m_env.Set("XDG_RUNTIME_DIR", m_dir.path()); }
  kernel_test::TempDir m_dir;
  kernel_test::ScopedEnv m_env;
};

TEST_F(CrossProcess, ChildSeesOurMutexAsExistingAndCannotTakeIt) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Cross mutex");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitChild(SpawnChild({"mutex-probe", "Cross mutex"})), 10 + 2 + 0);
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitChild(SpawnChild({"mutex-probe", "Cross mutex"})), 10 + 2 + 1);
  CloseHandle(mutex);
  // No holder left: a new process creates it afresh.
  EXPECT_EQ(WaitChild(SpawnChild({"mutex-probe", "Cross mutex"})), 10 + 0 + 1);
}

TEST_F(CrossProcess, ChildSetsOurNamedEvent) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Cross event");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitChild(SpawnChild({"event-set", "Cross event"})), 0);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  EXPECT_EQ(WaitChild(SpawnChild({"event-set", "Cross event"})), 3);  // gone with the last handle
}

TEST_F(CrossProcess, MutexOfAKilledHolderIsFreeAgain) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Holder ready");
  ASSERT_NE(ready, nullptr);
  pid_t holder = SpawnChild({"mutex-hold", "Held mutex", "Holder ready"});
  ASSERT_GT(holder, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);

  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Held mutex");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);

  kill(holder, SIGKILL);
  EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
  EXPECT_EQ(WaitForSingleObject(mutex, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  CloseHandle(ready);
}

// Whether a process holds a named mutex is asked of this user's runtime
// folder: a holder in another folder (another login session) holds another
// object of the same name.
TEST_F(CrossProcess, AMutexHolderIsKnownInItsOwnRuntimeFolderOnly) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Holder ready");
  ASSERT_NE(ready, nullptr);
  pid_t holder = SpawnChild({"mutex-hold", "Instance mutex", "Holder ready"});
  ASSERT_GT(holder, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  const DWORD pid = static_cast<DWORD>(holder);
  EXPECT_TRUE(platform::ProcessHoldsNamedMutex(pid, "Instance mutex"));
  EXPECT_FALSE(platform::ProcessHoldsNamedMutex(pid, "Another mutex"));
  EXPECT_FALSE(platform::ProcessHoldsNamedMutex(static_cast<DWORD>(getpid()), "Instance mutex"));
  {
    kernel_test::TempDir other;
    kernel_test::ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", other.path());
    HANDLE own = CreateMutexA(nullptr, TRUE, "Instance mutex");  // this folder's object
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(platform::ProcessHoldsNamedMutex(pid, "Instance mutex"));
    CloseHandle(own);
  }
  kill(holder, SIGKILL);
  EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
  EXPECT_FALSE(platform::ProcessHoldsNamedMutex(pid, "Instance mutex"));
  CloseHandle(ready);
}

// The screensaver-running flag stands for the processes that set it: it
// reads as set while any of them holds it, and a holder that is killed takes
// its part with it.
TEST_F(CrossProcess, ScreensaverRunningFlagEndsWithTheProcessThatSetIt) {
  auto running = [] {
    BOOL value = TRUE;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &value, 0));
    return value != FALSE;
  };
  EXPECT_FALSE(running());
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0));
  EXPECT_TRUE(running());

  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Saver ready");
  ASSERT_NE(ready, nullptr);
  pid_t saver = SpawnChild({"saver-running", "Saver ready"});
  ASSERT_GT(saver, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  // Our clear leaves the other holder's flag set.
  BOOL before = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, &before, 0));
  EXPECT_TRUE(before);
  EXPECT_TRUE(running());

  kill(saver, SIGKILL);
  EXPECT_EQ(WaitChild(saver), 128 + SIGKILL);
  EXPECT_FALSE(running()) << "the killed saver left the flag set";
  CloseHandle(ready);
}

// SIGTERM: a program that polls the request ends its own way, also from a
// long pause that the request cuts short; one that does not poll is ended by
// the layer with exit code 0 once its grace time (300 ms here) is over. Left
// alone, either would go on for 30 s and end with 1.
TEST_F(CrossProcess, SigtermIsAnsweredByTheProgramOrAfterTheGraceTime) {
  const struct {
    const char* mode;
    int code;
  } cases[] = {{"term-poll", 5}, {"term-wait", 6}, {"term-busy", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Terminated ready");
    ASSERT_NE(ready, nullptr);
    pid_t child = SpawnChild({c.mode, "Terminated ready"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    const auto start = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    EXPECT_EQ(WaitChild(child), c.code);
    // Within the grace time and what a busy machine adds to scheduling the
    // child's end. ThreadSanitizer's own work at the exit can take longer:
    // its build checks the ending and its code only.
    if (!kThreadSanitizer) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    CloseHandle(ready);
  }
}

// Whether the process has a handler for the signal (else, or when it
// ignores it: false), from its signal masks.
bool Caught(pid_t pid, int signal, const char* mask = "SigCgt:") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(mask, 0) == 0) return (std::stoull(line.substr(std::strlen(mask)), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// SIGHUP (the terminal the program was started from closes) is a
// termination request as SIGTERM is; a program started ignoring it (nohup)
// goes on ignoring it.
TEST_F(CrossProcess, SighupIsATerminationRequestUnlessIgnoredFromTheStart) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "started ignoring SIGHUP" : "SIGHUP as it comes");
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Hung up ready");
    ASSERT_NE(ready, nullptr);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    if (ignored) sigaction(SIGHUP, &ignore, &previous);
    const pid_t child = SpawnChild({"term-poll", "Hung up ready"});
    if (ignored) sigaction(SIGHUP, &previous, nullptr);
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(Caught(child, SIGHUP), !ignored);
    EXPECT_EQ(Caught(child, SIGHUP, "SigIgn:"), ignored);
    kill(child, ignored ? SIGTERM : SIGHUP);
    EXPECT_EQ(WaitChild(child), 5);
    CloseHandle(ready);
  }
}

// A launcher passes a termination request on to the process it waits for:
// one that came before the process was known goes as soon as it is; SIGINT
// stays SIGINT, SIGHUP becomes SIGTERM. The handling from before comes back
// with the end of the forwarding.
void HandlingBefore(int) {}

TEST_F(CrossProcess, ALaunchersTerminationRequestReachesTheProcessItWaitsFor) {
  const struct {
    int signal;
    bool beforeTheProcess;
    int childEnd;
  } cases[] = {{SIGHUP, true, 128 + SIGTERM}, {SIGINT, false, 128 + SIGINT}, {SIGTERM, false, 128 + SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.beforeTheProcess ? " before" : " after"));
    struct sigaction own {}, before {}, after {};
    own.sa_handler = HandlingBefore;
    sigaction(c.signal, &own, &before);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Forwarded ready");
    ASSERT_NE(ready, nullptr);
    {
      platform::TerminationForwarding forwarding;
      EXPECT_FALSE(forwarding.Requested());
      if (c.beforeTheProcess) raise(c.signal);
      const pid_t child = SpawnChild({"sleep", "Forwarded ready"});
      ASSERT_GT(child, 0);
      ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
      EXPECT_EQ(forwarding.Requested(), c.beforeTheProcess);
      forwarding.ForwardTo(static_cast<DWORD>(child));
      if (!c.beforeTheProcess) raise(c.signal);
      EXPECT_TRUE(forwarding.Requested());
      EXPECT_EQ(WaitChild(child), c.childEnd);
    }
    sigaction(c.signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, HandlingBefore);
    sigaction(c.signal, &before, nullptr);
    CloseHandle(ready);
  }
}

}  // namespace
