// Shared pieces of the effect tests: a storage that lists its files in the
// order they were added, a view of what was logged, a recording device behind
// a fresh state cache, and a Lua state set up the way the catalogue sets it.
#pragma once

#include <d3d9.h>
#include <d3d9/recording_device.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DeviceStateManager.h"
#include "Log.h"
#include "LuaMetaText.h"
#include "SSSFile.h"
#include "Storage.h"
#include "memory_storage.h"

namespace fxtest {

// Name -> bytes; FindFiles lists in insertion order (the tie-break order of
// the effect choice). Open files are tracked until they are closed.
class ListStorage : public Storage::IStorage {
 public:
  ListStorage() = default;
  ListStorage(std::initializer_list<std::pair<std::string, std::string>> list) : files(list) {}
  ListStorage(const ListStorage&) = delete;
  ListStorage& operator=(const ListStorage&) = delete;
  ~ListStorage() override {
    for (Storage::IStorageFile* f : open) delete f;
  }
  void Add(const std::string& name, const std::string& bytes) { files.emplace_back(name, bytes); }
  Storage::IStorageFile* OpenFile(const char* name) override {
    for (const auto& [n, bytes] : files) {
      if (n != name) continue;
      auto* file = new Storage::CSSSFile(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      open.push_back(file);
      ++openCalls;
      return file;
    }
    return nullptr;
  }
  void CloseFile(Storage::IStorageFile* file) override {
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i] != file) continue;
      delete file;
      open.erase(open.begin() + static_cast<long>(i));
      return;
    }
  }
  bool FindFiles(const char* pattern, std::vector<std::string>* names) override {
    return storage_test::FindMatchingFiles(files, pattern, names);
  }

  std::vector<std::pair<std::string, std::string>> files;
  std::vector<Storage::IStorageFile*> open;
  int openCalls = 0;
};

// A fresh temporary folder made the current folder for the object's life.
class TempDir {
 public:
  TempDir() : m_Previous(std::filesystem::current_path()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bq-effects-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_Path = pattern;
    std::filesystem::current_path(m_Path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(m_Previous, ec);
    std::filesystem::remove_all(m_Path, ec);
  }
  const std::string& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Previous;
  std::string m_Path;
};

// What the program log received since construction.
class LogWatch {
 public:
  LogWatch() : m_nStart(GetProgramLog()->GetText().size()) {}
  std::string Text() const { return GetProgramLog()->GetText().substr(m_nStart); }
  bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

 private:
  size_t m_nStart;
};

// A recording device held by a fresh process-wide state cache.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = bqd3d9::testing::RecordingDevice::Create(256, 256);
    DeviceStateManager::SetInstance(new DeviceStateManager());
    cache_ = DeviceStateManager::GetInstance();
    cache_->SetDeviceAndDefaults(dev_);
  }
  void TearDown() override {
    // Bound objects hold the device: unbind them so that it goes.
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
    dev_->SetVertexDeclaration(nullptr);
    for (DWORD stage = 0; stage < 8; ++stage) dev_->SetTexture(stage, nullptr);
    DeviceStateManager::SetInstance(nullptr);
    dev_->Release();
  }
  // The methods called since the last ClearCalls, in order, keeping only
  // those named in `filter` (all when empty).
  std::vector<std::string> Methods(const std::vector<std::string>& filter = {}) const {
    std::vector<std::string> out;
    for (const auto& call : dev_->Calls()) {
      if (!filter.empty() && std::find(filter.begin(), filter.end(), call.method) == filter.end()) continue;
      out.push_back(call.method);
    }
    return out;
  }

  bqd3d9::testing::RecordingDevice* dev_ = nullptr;
  DeviceStateManager* cache_ = nullptr;
};

// A Lua state with the table and the functions the catalogue registers, the
// library storage and the two library patterns.
inline void SetUpLuaState(CLuaState& lua, Storage::IStorage* libraries) {
  lua.SetVariableTableName("Variable");
  lua.RegisterFunction(PrintToLog, "PrintToLog");
  lua.RegisterFunction(LoadLuaLibraries, "require");
  lua.RegisterFunction(AppendLuaOutput, "print");
  SetLuaLibraryStorage(libraries);
  if (GetLuaLibraryPatterns().empty()) {
    AddLuaLibraryPattern("?.lua");
    AddLuaLibraryPattern("?");
  }
}

}  // namespace fxtest
