// Helper process for the kernel tests. Usage:
//   kernel_child mutex-hold <mutex> <ready-event>   take the mutex, signal, wait to be killed
//   kernel_child mutex-probe <mutex>                exit 10 + (1 if it existed) * 2 + (1 if it could be taken)
//   kernel_child event-set <event>                  open the event and set it (exit 0, 3 when missing)
//   kernel_child argv <out-file> [args...]          write every argument, one per line, and exit 0
//   kernel_child sleep <ready-event>                signal, then wait to be killed
//   kernel_child exit <code>                        exit with that code
//   kernel_child term-poll <ready-event>            signal, exit 5 once SIGTERM (or SIGHUP) is seen (polled)
//   kernel_child term-busy <ready-event>            signal, then keep busy without polling SIGTERM
//   kernel_child term-wait <ready-event>            signal, exit 6 when a 60 s pause ends by SIGTERM
//   kernel_child saver-running <ready-event>        set the screensaver-running flag, signal, wait to be killed
//   kernel_child start-programs <folder>            make the software rasteriser's thread choice, start
//                                                   <folder>/xdg-open <folder>/started (CreateProcess) and open
//                                                   <folder>/opened (ShellExecute, xdg-open found on PATH);
//                                                   wait for <folder>/opened.env; write its own LP_NUM_THREADS
//                                                   to <folder>/own; exit 0
#include <windows.h>

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/software_rasteriser.h"
#include "platform/termination.h"

namespace {

void Signal(const char* eventName) {
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
  if (ready) {
    SetEvent(ready);
    CloseHandle(ready);
  }
}

// ThreadSanitizer runs a signal's handler only when the thread that got the
// signal next calls into the sanitizer in a way that lets it, which a thread
// busy in its own code, or (seen on a loaded machine) waiting on a condition
// variable, may not do for a long time: under it the signals go to the
// layer's watcher thread instead, which waits for them in such a call.
void TerminationSignalsToTheWatcher() {
#ifdef BQ_TSAN
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);
#endif
}

[[noreturn]] void WaitForever() {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, INFINITE);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  if (!std::strcmp(mode, "term-wait") && argc == 3) {
    platform::InstallTerminationHandler(300);
    TerminationSignalsToTheWatcher();
    Signal(argv[2]);
    return platform::WaitForTerminationRequest(60000) ? 6 : 1;
  }
  if ((!std::strcmp(mode, "term-poll") || !std::strcmp(mode, "term-busy")) && argc == 3) {
    platform::InstallTerminationHandler(300);
    TerminationSignalsToTheWatcher();
    Signal(argv[2]);
    const bool poll = !std::strcmp(mode, "term-poll");
    for (int i = 0; i < 3000; ++i) {
      if (poll && platform::TerminationRequested()) return 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
  }
  if (!std::strcmp(mode, "mutex-hold") && argc == 4) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[2]);
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    Signal(argv[3]);
    WaitForever();
  }
  if (!std::strcmp(mode, "saver-running") && argc == 3) {
    if (!SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0)) return 3;
    Signal(argv[2]);
    WaitForever();
  }
  if (!std::strcmp(mode, "mutex-probe") && argc == 3) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[2]);
    if (!mutex) return 3;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    const bool taken = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
    return 10 + (existed ? 2 : 0) + (taken ? 1 : 0);
  }
  if (!std::strcmp(mode, "event-set") && argc == 3) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!event) return 3;
    SetEvent(event);
    CloseHandle(event);
    return 0;
  }
  if (!std::strcmp(mode, "argv") && argc >= 3) {
    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 3;
    for (int i = 3; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return 0;
  }
  if (!std::strcmp(mode, "sleep") && argc == 3) {
    Signal(argv[2]);
    WaitForever();
  }
  if (!std::strcmp(mode, "start-programs") && argc == 3) {
    const std::string folder = argv[2];
    platform::ChooseSoftwareRasteriserThreads(1280 * 720);
    std::string line = "\"" + folder + "/xdg-open\" \"" + folder + "/started\"";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", (folder + "/opened").c_str(), nullptr, nullptr,
                                                SW_SHOWNORMAL)) <= 32)
      return 4;
    // The opener runs on its own; its note is there once it has run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(folder + "/opened.env")) {
      if (std::chrono::steady_clock::now() > until) return 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FILE* out = std::fopen((folder + "/own").c_str(), "w");
    if (!out) return 6;
    const char* own = std::getenv("LP_NUM_THREADS");
    std::fputs(own ? own : "unset", out);
    std::fclose(out);
    return 0;
  }
  if (!std::strcmp(mode, "exit") && argc == 3) return std::atoi(argv[2]);
  return 2;
}
