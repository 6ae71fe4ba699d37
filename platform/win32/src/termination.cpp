// SIGTERM, SIGINT and SIGHUP: a flag for the program to poll, and a watcher
// thread that wakes the program's pauses and ends the process when the
// program does not end within its grace time; or, for a launcher, the
// requests passed on to the process it waits for.
#include "platform/termination.h"
#include "wait_work.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "user_internal.h"

namespace platform {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_exiting{false};  // the program is ending its own way
std::atomic<TerminationNotice> g_notice{nullptr};
sem_t g_signalled;  // posted by the handler (sem_post is async-signal-safe)
std::atomic<bool> g_watched{false};  // g_signalled is set up and its watcher runs
unsigned g_graceMs = 0;

// Wakes WaitForTerminationRequest. Never destroyed: the watcher thread may
// use them while the statics of the program are being destroyed.
std::mutex& WakeMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::condition_variable& WakeCondition() {
  static auto* condition = new std::condition_variable();
  return *condition;
}

void WakeWaiters() {
  { std::lock_guard<std::mutex> lock(WakeMutex()); }
  WakeCondition().notify_all();
}

extern "C" void OnTerminationSignal(int) {
  g_requested.store(true);
  if (g_watched.load()) sem_post(&g_signalled);
}

void WatchTermination() {
  while (sem_wait(&g_signalled) != 0 && errno == EINTR) {
  }
  WakeWaiters();
  std::this_thread::sleep_for(std::chrono::milliseconds(g_graceMs));
  // A program already on its way out keeps its own exit code, however long
  // its exit takes (sanitizers' exit work, slow destructors).
  if (g_exiting.load()) return;
  static const char kLine[] = "Termination requested: the program did not end within its grace time; it ends now\n";
  if (TerminationNotice notice = g_notice.load()) notice(kLine);
  // The main thread may be past main already, destroying the statics that
  // the log and the clocks use: only a plain write is safe here.
  ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  // The exit handlers do not run: the window records and the message socket
  // other processes find this process by go now.
  user::RemoveOwnWindowFilesNow();
  std::_Exit(0);
}

}  // namespace

// Without its semaphore there is nothing for the watcher to wait on: a
// request then only sets the flag (the pauses see it when they end) and no
// grace time runs. A signal whose handler cannot be set keeps its own.
void InstallTerminationHandler(unsigned graceMs) {
  static std::once_flag once;
  std::call_once(once, [graceMs] {
    g_graceMs = graceMs;
    WakeMutex();
    WakeCondition();
    std::atexit([] { g_exiting.store(true); });
    if (sem_init(&g_signalled, 0, 0) == 0) {
      g_watched.store(true);
      std::thread(WatchTermination).detach();
    } else {
      LogOnce("termination-semaphore", "termination: no watcher, its semaphore cannot be made: %s",
              std::strerror(errno));
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // A program started to outlive its terminal (nohup) keeps ignoring it.
      struct sigaction current {};
      if (signal == SIGHUP && sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      if (sigaction(signal, &action, nullptr) != 0)
        LogOnce("termination-sigaction", "termination: the handler of signal %d cannot be set: %s", signal,
                std::strerror(errno));
    }
  });
}

bool TerminationRequested() { return g_requested.load(); }

void RequestTermination() {
  g_requested.store(true);
  WakeWaiters();
}

bool WaitForTerminationRequest(unsigned milliseconds) {
  // The thread's wait work (SetWaitWork) gets the pause first (a paused
  // program's last frame goes into its window once drawn).
  if (milliseconds != 0 && !g_requested.load() && user::HasWaitWork())
    milliseconds = user::RunWaitWorkAndLeft(milliseconds);
  std::unique_lock<std::mutex> lock(WakeMutex());
  return WakeCondition().wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return g_requested.load(); });
}

void SetGraceExitNotice(TerminationNotice notice) { g_notice.store(notice); }

// ---------------------------------------------------------------------------
// Forwarding to a child process
// ---------------------------------------------------------------------------

namespace {

std::atomic<pid_t> g_forwardTo{0};
std::atomic<int> g_forwardSignal{0};

int ForwardedSignal(int signal) { return signal == SIGINT ? SIGINT : SIGTERM; }

extern "C" void OnForwardedSignal(int signal) {
  g_forwardSignal.store(signal);
  const pid_t pid = g_forwardTo.load();
  if (pid > 0) kill(pid, ForwardedSignal(signal));
}

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kForwardedCount = sizeof kForwardedSignals / sizeof kForwardedSignals[0];


}  // namespace

struct TerminationForwarding::Saved {
  struct sigaction old[kForwardedCount] {};
  bool set[kForwardedCount] = {};
};

TerminationForwarding::TerminationForwarding() : m_saved(new Saved()) {
  g_forwardSignal.store(0);
  g_forwardTo.store(0);
  struct sigaction forward {};
  forward.sa_handler = OnForwardedSignal;
  sigemptyset(&forward.sa_mask);
  for (size_t i = 0; i < kForwardedCount; ++i) {
    // A launcher started to outlive its terminal (nohup) keeps ignoring it,
    // and so does the process it starts, which inherits that.
    struct sigaction current {};
    if (kForwardedSignals[i] == SIGHUP && sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    m_saved->set[i] = sigaction(kForwardedSignals[i], &forward, &m_saved->old[i]) == 0;
    if (!m_saved->set[i])
      LogOnce("termination-forward", "termination: signal %d cannot be passed on to the process waited for: %s",
              kForwardedSignals[i], std::strerror(errno));
  }
}

TerminationForwarding::~TerminationForwarding() {
  for (size_t i = 0; i < kForwardedCount; ++i) {
    if (m_saved->set[i] && sigaction(kForwardedSignals[i], &m_saved->old[i], nullptr) != 0)
      LogOnce("termination-put-back", "termination: the handling of signal %d cannot be put back: %s",
              kForwardedSignals[i], std::strerror(errno));
  }
  g_forwardTo.store(0);
  delete m_saved;
}

bool TerminationForwarding::Requested() const { return g_forwardSignal.load() != 0; }

void TerminationForwarding::ForwardTo(DWORD processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  g_forwardTo.store(pid);
  if (const int signal = g_forwardSignal.load()) kill(pid, ForwardedSignal(signal));
}

}  // namespace platform
