// Shared pieces of the storage tests: a temporary folder, an in-memory
// storage that keeps count of its open files (memory_storage.h), and a view
// of what was logged.
#pragma once

#include "Log.h"
#include "Storage.h"
#include "memory_storage.h"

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

// The whole content of a file, read from its start.
inline std::string ReadAll(Storage::IStorageFile* file) {
  std::string text(file->GetSize(), '\0');
  file->Seek(0);
  text.resize(file->Read(text.data(), static_cast<uint32_t>(text.size())));
  return text;
}

// A file's whole content through the storage, or "(none)" when it does not
// open; the file is closed again.
inline std::string OpenAndRead(Storage::IStorage& storage, const char* name) {
  Storage::IStorageFile* file = storage.OpenFile(name);
  if (!file) return "(none)";
  std::string text = ReadAll(file);
  storage.CloseFile(file);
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
