// SIGTERM and SIGINT: a flag for the program to poll, and a watcher thread
// that ends the process when the program does not end within its grace time.
#include "platform/termination.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>


namespace platform {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_exiting{false};  // the program is ending its own way
sem_t g_signalled;  // posted by the handler (sem_post is async-signal-safe)
unsigned g_graceMs = 0;

extern "C" void OnTerminationSignal(int) {
  g_requested.store(true);
  sem_post(&g_signalled);
}

void WatchTermination() {
  while (sem_wait(&g_signalled) != 0 && errno == EINTR) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(g_graceMs));
  // A program already on its way out keeps its own exit code, however long
  // its exit takes (sanitizers' exit work, slow destructors).
  if (g_exiting.load()) return;
  // The main thread may be past main already, destroying the statics that
  // the log and the clocks use: only a plain write is safe here.
  static const char kLine[] = "Termination requested: the program did not end within its grace time; it ends now\n";
  ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  std::_Exit(0);
}

}  // namespace

void InstallTerminationHandler(unsigned graceMs) {
  static std::once_flag once;
  std::call_once(once, [graceMs] {
    g_graceMs = graceMs;
    sem_init(&g_signalled, 0, 0);
    std::atexit([] { g_exiting.store(true); });
    std::thread(WatchTermination).detach();
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  });
}

bool TerminationRequested() { return g_requested.load(); }

void RequestTermination() { g_requested.store(true); }

}  // namespace platform
