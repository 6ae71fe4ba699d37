// Stands in for the renderer: writes what it was started with to the file
// named by BQ_STANDIN_REPORT (working folder, arguments, host window), waits
// BQ_STANDIN_WAIT_MS, and exits with BQ_STANDIN_EXIT; a termination signal
// ends it with 143 after writing "terminated".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {
volatile sig_atomic_t g_terminated = 0;
void OnTerm(int) { g_terminated = 1; }
}  // namespace

int main(int argc, char** argv) {
  signal(SIGTERM, OnTerm);
  const char* report = std::getenv("BQ_STANDIN_REPORT");
  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof(cwd))) cwd[0] = 0;
  if (report) {
    std::ofstream out(report);
    out << "cwd=" << cwd << "\n";
    out << "argc=" << argc << "\n";
    for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    const char* window = std::getenv("XSCREENSAVER_WINDOW");
    out << "window=" << (window ? window : "") << "\n";
  }
  int waitMs = std::getenv("BQ_STANDIN_WAIT_MS") ? std::atoi(std::getenv("BQ_STANDIN_WAIT_MS")) : 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!g_terminated && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (g_terminated) {
    if (report) std::ofstream(report, std::ios::app) << "terminated\n";
    return 143;
  }
  return std::getenv("BQ_STANDIN_EXIT") ? std::atoi(std::getenv("BQ_STANDIN_EXIT")) : 0;
}
