// The registry store with a large hive (about 10 MB, 46,000 values): the
// reads a program makes at start-up (open the key, count, enumerate every
// value, query some by name) once the hive is known, the first read of the
// file, and one saved change. The hive's text form: many values in one key
// and many sibling keys read in time linear in their count.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "registry_store.h"

namespace {

constexpr int kValues = 46000;
const std::string kKey = "Software\\Torvelline\\Big";

// A registry folder with the large hive, made once for the process.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/bq-bench-registry-XXXXXX";
    std::string dir = mkdtemp(pattern);
    setenv("BQ_REGISTRY_DIR", dir.c_str(), 1);
    platform::RegistryTransaction transaction;
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const std::string text(200, 'x');
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "Value" + std::to_string(i);
      RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
    transaction.Commit();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return dir;
  }();
  return folder;
}

// What a program's start does with its settings key.
void StartupReads() {
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_READ, &key);
  DWORD count = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                   nullptr);
  char name[256];
  BYTE data[512];
  for (DWORD i = 0; i < count; ++i) {
    DWORD nameChars = sizeof name;
    DWORD bytes = sizeof data;
    RegEnumValueA(key, i, name, &nameChars, nullptr, nullptr, data, &bytes);
  }
  for (int i = 0; i < 20; ++i) {
    DWORD bytes = sizeof data;
    RegQueryValueExA(key, ("Value" + std::to_string(i * 2000)).c_str(), nullptr, nullptr, data, &bytes);
  }
  RegCloseKey(key);
  benchmark::DoNotOptimize(count);
}

void BM_StartupReadsOfAKnownHive(benchmark::State& state) {
  Folder();
  StartupReads();
  for (auto _ : state) StartupReads();
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_StartupReadsOfAKnownHive)->Unit(benchmark::kMillisecond);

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
