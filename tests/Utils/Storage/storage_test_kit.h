// Shared pieces of the storage tests: a temporary folder, an in-memory
// storage that keeps count of its open files, and a view of what was logged.
#pragma once

#include "Log.h"
#include "SSSFile.h"
#include "Storage.h"
#include "StorageNamePattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace storage_test {

// A folder under the temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bq-storage-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_Path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  const std::string& Path() const { return m_Path; }
  // Writes bytes to a file under the folder, making its folders.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path full = std::filesystem::path(m_Path) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
    return full.string();
  }

 private:
  std::string m_Path;
};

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
  int64_t GetFileTime(const char* name) override { return times.count(name) ? times.at(name) : 0; }

  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> times;
  std::set<Storage::IStorageFile*> open;
  int closeCalls = 0;
};

// The whole content of a file, read from its start.
inline std::string ReadAll(Storage::IStorageFile* file) {
  std::string text(file->GetSize(), '\0');
  file->Seek(0);
  text.resize(file->Read(text.data(), static_cast<uint32_t>(text.size())));
  return text;
}

// What the program log received since construction.
class LogWatch {
 public:
  LogWatch() : m_nStart(GetProgramLog()->GetText().size()) {}
  std::string Text() const { return GetProgramLog()->GetText().substr(m_nStart); }

 private:
  size_t m_nStart;
};

}  // namespace storage_test
