// Shared set-up of the effect fuzz targets: a recording device behind the
// process-wide state cache (shaders are assembled and created on it), the
// shipped Lua libraries in a storage as the catalogue lists them, a small
// instruction budget for Lua blocks, and a log that keeps no text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DeviceStateManager.h"
#include "Effect.h"
#include "Log.h"
#include "LuaMetaText.h"
#include "SSSFile.h"
#include "Storage.h"
#include "StorageNamePattern.h"
#include "d3d9/recording_device.h"

namespace fuzzfx {

// Name -> bytes, listed in the order they were added.
class MemoryStorage : public Storage::IStorage {
 public:
  ~MemoryStorage() override {
    for (Storage::IStorageFile* f : m_Open) delete f;
  }
  void Add(const std::string& name, std::string bytes) { m_Files.emplace_back(name, std::move(bytes)); }
  Storage::IStorageFile* OpenFile(const char* name) override {
    for (const auto& [n, bytes] : m_Files) {
      if (n != name) continue;
      auto* file = new Storage::CSSSFile(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      m_Open.push_back(file);
      return file;
    }
    return nullptr;
  }
  void CloseFile(Storage::IStorageFile* file) override {
    auto it = std::find(m_Open.begin(), m_Open.end(), file);
    if (it == m_Open.end()) return;
    delete file;
    m_Open.erase(it);
  }
  bool FindFiles(const char* pattern, std::vector<std::string>* names) override {
    std::regex regex;
    if (!Storage::CompileNamePattern(pattern, regex)) return false;
    bool found = false;
    for (const auto& [name, bytes] : m_Files) {
      if (!Storage::NameMatches(regex, name)) continue;
      found = true;
      if (names) names->push_back(name);
    }
    return found;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_Files;
  std::vector<Storage::IStorageFile*> m_Open;
};

// The renderer's effect folder, found from this file's place in the tree.
inline std::filesystem::path EffectsFolder() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "app" / "renderer" / "effects";
}

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lua blocks of fuzz inputs may loop: a small budget keeps each run short.
constexpr uint32_t kFuzzLuaBudget = 200000;

// Once per process: device, state cache, quiet log, budget, the libraries.
class Setup {
 public:
  Setup() {
    m_pDevice = bqd3d9::testing::RecordingDevice::Create(64, 64);
    DeviceStateManager::SetInstance(new DeviceStateManager());
    DeviceStateManager::GetInstance()->SetDeviceAndDefaults(m_pDevice);
    GetProgramLog()->SetMaxLines(0);  // the last few messages only
    SetLuaInstructionBudget(kFuzzLuaBudget);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(EffectsFolder(), ec)) {
      if (entry.path().extension() == ".lua")
        m_Libraries.emplace_back(entry.path().filename().string(), ReadWhole(entry.path()));
    }
    std::sort(m_Libraries.begin(), m_Libraries.end());
  }
  // The shipped libraries into a storage.
  void AddLibraries(MemoryStorage& storage) const {
    for (const auto& [name, text] : m_Libraries) storage.Add(name, text);
  }
  // Forgets the device calls of the last input.
  void NextInput() { m_pDevice->ClearCalls(); }

 private:
  bqd3d9::testing::RecordingDevice* m_pDevice = nullptr;
  std::vector<std::pair<std::string, std::string>> m_Libraries;
};

inline Setup& GetSetup() {
  static Setup setup;
  return setup;
}

// What a material does with a chosen meta effect: a copy, split again,
// expanded until every value its Lua code reads is known, then compiled.
inline void CompileForMaterial(const Effect& chosen, const std::string& file) {
  if (!chosen.IsMeta()) return;
  Effect copy = chosen;
  copy.GetMetaText().Split();
  static const std::map<std::string, uint32_t> kValues = {
      {"SpecularPow", 16}, {"MatDiffMixType", 2}, {"MatDiffMixIndex", 1}, {"BumpTexCoordIndex", 1}};
  std::vector<uint32_t> storage(64, 0);
  size_t used = 0;
  LuaVariableMap map;
  for (int run = 0; run < 8; ++run) {
    SetLuaSourceName(file);
    const LuaUpdateResult result = copy.GetMetaText().Update(map);
    if (result.missingNames.empty()) break;
    const std::set<std::string> missing = result.missingNames;
    for (const std::string& name : missing) {
      if (used == storage.size()) break;
      auto it = kValues.find(name);
      storage[used] = it == kValues.end() ? static_cast<uint32_t>(name.size()) : it->second;
      map[name] = &storage[used++];
    }
  }
  copy.CompileGeneratedText();
}

}  // namespace fuzzfx
