// The in-memory storage of the tests and the fuzz targets (it needs no test
// framework).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SSSFile.h"
#include "Storage.h"
#include "StorageNamePattern.h"

namespace storage_test {

// The names of files (pairs of name and bytes) that pattern matches, in the
// files' own order; false when none does or the pattern is not valid.
template <class Files>
bool FindMatchingFiles(const Files& files, const char* pattern, std::vector<std::string>* names) {
  std::regex regex;
  if (!Storage::CompileNamePattern(pattern, regex)) return false;
  bool found = false;
  for (const auto& [name, bytes] : files) {
    if (!Storage::NameMatches(regex, name)) continue;
    found = true;
    if (names) names->push_back(name);
  }
  return found;
}

// Name -> bytes, with every open file tracked until it is closed.
class MemoryStorage : public Storage::IStorage {
 public:
  MemoryStorage() = default;
  MemoryStorage(std::initializer_list<std::pair<const std::string, std::string>> list) : files(list) {}
  MemoryStorage(const MemoryStorage&) = delete;
  MemoryStorage& operator=(const MemoryStorage&) = delete;
  ~MemoryStorage() override {
    for (Storage::IStorageFile* f : open) delete f;
  }
  Storage::IStorageFile* OpenFile(const char* name) override {
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    auto* file = new Storage::CSSSFile(std::vector<uint8_t>(it->second.begin(), it->second.end()));
    open.insert(file);
    return file;
  }
  void CloseFile(Storage::IStorageFile* file) override {
    if (!file) return;
    ++closeCalls;
    if (open.erase(file)) delete file;
  }
  bool FindFiles(const char* pattern, std::vector<std::string>* names) override {
    return FindMatchingFiles(files, pattern, names);
  }
  int64_t GetFileTime(const char* name) override { return times.count(name) ? times.at(name) : 0; }

  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> times;
  std::set<Storage::IStorageFile*> open;
  int closeCalls = 0;
};

}  // namespace storage_test
