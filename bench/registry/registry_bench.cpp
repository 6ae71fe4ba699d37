// The registry store with a large hive (about 10 MB, 46,000 values): the
// reads a program makes at start-up (open the key, count, enumerate every
// value, query some by name) once the hive is known, beside the same reads
// of a small hive (50 values), each with the number of times the hive file
// was opened; the first read of the file, and one saved change. The hive's
// text form: many values in one key and many sibling keys read in time
// linear in their count.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

#include "registry_store.h"

namespace {

constexpr int kValues = 46000;
constexpr int kSmallValues = 50;
const std::string kKey = "Software\\Torvelline\\Big";

// A registry folder holding a hive of that many values (created once).
std::string MakeFolder(int values) {
  char pattern[] = "/tmp/bq-bench-registry-XXXXXX";
  std::string dir = mkdtemp(pattern);
  setenv("BQ_REGISTRY_DIR", dir.c_str(), 1);
  platform::RegistryTransaction transaction;
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const std::string text(200, 'x');
  for (int i = 0; i < values; ++i) {
    const std::string name = "Value" + std::to_string(i);
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
  }
  RegCloseKey(key);
  transaction.Commit();
  return dir;
}

// The registry folder with the large hive (or the small one), made once for
// the process and made the store's folder.
const std::string& Folder(bool small = false) {
  static const std::string large = MakeFolder(kValues);
  static const std::string few = MakeFolder(kSmallValues);
  static const bool cleanUp = [] {
    std::atexit([] {
      std::filesystem::remove_all(large);
      std::filesystem::remove_all(few);
    });
    return true;
  }();
  (void)cleanUp;
  const std::string& folder = small ? few : large;
  setenv("BQ_REGISTRY_DIR", folder.c_str(), 1);
  return folder;
}

// Counts the opens of files in a folder (the kernel's file events).
class COpenCounter {
 public:
  explicit COpenCounter(const std::string& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_OPEN);
  }
  ~COpenCounter() {
    if (m_fd >= 0) close(m_fd);
  }
  // Opens since the last call. Taken after every call that may open the
  // file: the kernel merges an event into an identical one not yet read.
  int64_t Take() {
    int64_t count = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t n; m_fd >= 0 && (n = read(m_fd, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len && std::string(event->name) == "HKEY_LOCAL_MACHINE.txt") ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int m_fd;
};

// What a program's start does with its settings key. With opens, the hive
// file's opens are added up after every call (not in the timed runs).
void StartupReads(COpenCounter* opens = nullptr, int64_t* opened = nullptr) {
  auto count_opens = [&] {
    if (opens) *opened += opens->Take();
  };
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_READ, &key);
  count_opens();
  DWORD count = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                   nullptr);
  count_opens();
  char name[256];
  BYTE data[512];
  for (DWORD i = 0; i < count; ++i) {
    DWORD nameChars = sizeof name;
    DWORD bytes = sizeof data;
    RegEnumValueA(key, i, name, &nameChars, nullptr, nullptr, data, &bytes);
    count_opens();
  }
  for (int i = 0; i < 20; ++i) {
    DWORD bytes = sizeof data;
    RegQueryValueExA(key, ("Value" + std::to_string(i * 2000)).c_str(), nullptr, nullptr, data, &bytes);
    count_opens();
  }
  RegCloseKey(key);
  benchmark::DoNotOptimize(count);
}

// Argument: the hive's values (46,000: about 10 MB; 50). Counter
// hive_opens: the hive file's opens per start.
void BM_StartupReadsOfAKnownHive(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  const std::string& folder = Folder(values == kSmallValues);
  StartupReads();
  for (auto _ : state) StartupReads();
  // One more start, untimed, counting the opens.
  COpenCounter opens(folder);
  int64_t count = 0;
  StartupReads(&opens, &count);
  state.counters["hive_opens"] = benchmark::Counter(static_cast<double>(count));
  state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_StartupReadsOfAKnownHive)->Arg(kValues)->Arg(kSmallValues)->Unit(benchmark::kMillisecond);

// The first read after the file changed: the whole hive is read and parsed.
void BM_FirstReadAfterAChange(benchmark::State& state) {
  const std::string path = Folder() + "/HKEY_LOCAL_MACHINE.txt";
  for (auto _ : state) {
    state.PauseTiming();
    // Another program's edit: the file is new (the store's own writes are
    // known without a read).
    std::filesystem::copy_file(path, path + ".copy", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(path + ".copy", path);
    state.ResumeTiming();
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_READ, &key);
    RegCloseKey(key);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_FirstReadAfterAChange)->Unit(benchmark::kMillisecond);

// One saved value: the hive is written whole.
void BM_SetOneValue(benchmark::State& state) {
  Folder();
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  DWORD n = 0;
  for (auto _ : state) {
    ++n;
    RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
  }
  RegCloseKey(key);
}
BENCHMARK(BM_SetOneValue)->Unit(benchmark::kMillisecond);

// A hive text of n values in one key (range 1: 0) or n sibling keys (1), read
// whole; the fitted complexity shows whether the time grows linearly.
void BM_ParseManyValuesOrSiblings(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool siblings = state.range(1) != 0;
  std::string text = siblings ? "; bq-registry 1\n" : "; bq-registry 1\n[Big]\n";
  for (int i = 0; i < n; ++i)
    text += siblings ? "[K" + std::to_string(i) + "]\n" : "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  for (auto _ : state) {
    platform::registry::Key root;
    std::string error;
    benchmark::DoNotOptimize(platform::registry::ParseHive(text, root, error));
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ParseManyValuesOrSiblings)
    ->ArgsProduct({{25000, 50000, 100000}, {0}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyValuesOrSiblings)
    ->ArgsProduct({{25000, 50000, 100000}, {1}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
