// The process a crash filter starts (the report process): prepared before
// any crash, started from inside the signal handler with async-signal-safe
// calls only.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/minidump.h"

namespace platform::dbghelp {
namespace {

constexpr size_t kCrashProcessTextBytes = 32 * 1024;
constexpr size_t kCrashProcessMaxArguments = 15;

// Filled before any crash, read by the filter: ready is cleared while the
// texts change.
std::atomic<bool> g_crashProcessReady{false};
char g_crashProcessText[kCrashProcessTextBytes];
char g_crashProcessProgram[kCrashProcessTextBytes];
char* g_crashProcessArguments[kCrashProcessMaxArguments + 1];

}  // namespace

bool PrepareCrashProcess(const std::string& program, const std::vector<std::string>& arguments) {
  g_crashProcessReady.store(false);
  size_t bytes = 0;
  for (const std::string& argument : arguments) bytes += argument.size() + 1;
  if (program.empty() || arguments.empty() || arguments.size() > kCrashProcessMaxArguments ||
      bytes > kCrashProcessTextBytes || program.size() + 1 > kCrashProcessTextBytes) {
    return false;
  }
  std::memcpy(g_crashProcessProgram, program.c_str(), program.size() + 1);
  char* at = g_crashProcessText;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::memcpy(at, arguments[i].c_str(), arguments[i].size() + 1);
    g_crashProcessArguments[i] = at;
    at += arguments[i].size() + 1;
  }
  g_crashProcessArguments[arguments.size()] = nullptr;
  g_crashProcessReady.store(true);
  return true;
}

bool StartCrashProcess() {
  if (!g_crashProcessReady.load()) return false;
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return false;
  // _Fork runs no fork handlers: the C library's take the allocator's locks,
  // which the crashed thread may hold.
  const pid_t child = _Fork();
  if (child < 0) {
    close(status[0]);
    close(status[1]);
    return false;
  }
  if (child == 0) {
    close(status[0]);
    // The crashed thread's mask (it is inside a signal handler) would carry
    // over into the new program: it starts with none blocked. Signals with
    // handlers are reset by execve. A raw call: nothing in between.
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    execve(g_crashProcessProgram, g_crashProcessArguments, environ);
    const int error = errno;
    ssize_t ignored = write(status[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(status[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(status[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  if (got != static_cast<ssize_t>(sizeof error)) return true;  // the pipe closed at execve
  waitpid(child, nullptr, 0);
  return false;
}

}  // namespace platform::dbghelp
