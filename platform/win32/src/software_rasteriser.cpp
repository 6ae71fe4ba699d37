#include "platform/software_rasteriser.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/log.h"

extern char** environ;

namespace platform {
namespace {

// Where the layer's own choice is noted, so that a child process can tell it
// from the user's.
constexpr char kChoiceVariable[] = "BQ_LP_NUM_THREADS_CHOSEN";

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::atomic<unsigned> g_workload{kReferenceRasteriserWorkload};

// Keeps the choice's two changes of the environment together for the copies
// made for child processes.
std::mutex g_environmentMutex;

// The value of `name` in an environment entry "name=value"; nullptr when the
// entry is another variable's.
const char* ValueIn(const char* entry, const char* name) {
  const size_t length = std::strlen(name);
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1 : nullptr;
}

}  // namespace

unsigned SoftwareRasteriserThreads(uint64_t pixels, unsigned processors, unsigned workload) {
  if (workload == 0) workload = kReferenceRasteriserWorkload;
  const uint64_t work = pixels * workload, perThread = kPixelsPerRasteriserThread * kReferenceRasteriserWorkload;
  const uint64_t wanted = (work + perThread - 1) / perThread;
  // Beyond two processors one is left to the thread that builds the frames
  // and to the display's server: a rasteriser thread on every processor
  // made the frames come later, not sooner.
  const unsigned most = processors > 2 ? processors - 1 : std::max(1u, processors);
  return static_cast<unsigned>(std::clamp<uint64_t>(wanted, 1, most));
}

void SetSoftwareRasteriserWorkload(unsigned workload) {
  g_workload = workload ? workload : kReferenceRasteriserWorkload;
}

void ChooseSoftwareRasteriserThreads(uint64_t pixels) {
  static std::once_flag once;
  std::call_once(once, [pixels] {
    const char* set = std::getenv("LP_NUM_THREADS");
    const char* chosen = std::getenv(kChoiceVariable);
    if (set && *set && !(chosen && std::strcmp(set, chosen) == 0)) return;
    const std::string threads = std::to_string(SoftwareRasteriserThreads(pixels, UsableProcessors(), g_workload));
    {
      std::lock_guard<std::mutex> lock(g_environmentMutex);
      setenv("LP_NUM_THREADS", threads.c_str(), 1);
      setenv(kChoiceVariable, threads.c_str(), 1);
    }
    Log("display: a software rasteriser draws with %s threads (pictures of up to %llu pixels, workload %u%%)",
        threads.c_str(), static_cast<unsigned long long>(pixels), g_workload.load());
  });
}

std::vector<std::string> EnvironmentForChildProcess() {
  std::lock_guard<std::mutex> lock(g_environmentMutex);
  const char* chosen = std::getenv(kChoiceVariable);
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    if (ValueIn(*e, kChoiceVariable)) continue;
    const char* threads = ValueIn(*e, "LP_NUM_THREADS");
    if (threads && chosen && std::strcmp(threads, chosen) == 0) continue;
    entries.emplace_back(*e);
  }
  return entries;
}

}  // namespace platform
