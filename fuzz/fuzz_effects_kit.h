// Shared set-up of the effect fuzz targets: a recording device behind the
// process-wide state cache (shaders are assembled and created on it), the
// shipped Lua libraries in the tests' in-memory storage as the catalogue
// lists them, a small instruction budget for Lua blocks, and a log that keeps
// no text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DeviceStateManager.h"
#include "Effect.h"
#include "Log.h"
#include "LuaMetaText.h"
#include "d3d9/recording_device.h"
#include "memory_storage.h"

namespace fuzzfx {

using storage_test::MemoryStorage;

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
constexpr size_t kFuzzLuaAllocationBudget = 16u << 20;

// Once per process: device, state cache, quiet log, budget, the libraries.
class Setup {
 public:
  Setup() {
    m_pDevice = bqd3d9::testing::RecordingDevice::Create(64, 64);
    DeviceStateManager::SetInstance(new DeviceStateManager());
    DeviceStateManager::GetInstance()->SetDeviceAndDefaults(m_pDevice);
    GetProgramLog()->SetMaxLines(0);  // the last few messages only
    SetLuaInstructionBudget(kFuzzLuaBudget);
    SetLuaAllocationBudget(kFuzzLuaAllocationBudget);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(EffectsFolder(), ec)) {
      if (entry.path().extension() == ".lua")
        m_Libraries.emplace_back(entry.path().filename().string(), ReadWhole(entry.path()));
    }
    std::sort(m_Libraries.begin(), m_Libraries.end());
  }
  // The shipped libraries into a storage.
  void AddLibraries(MemoryStorage& storage) const {
    for (const auto& [name, text] : m_Libraries) storage.files[name] = text;
  }
  // At the end of an input: forgets the device calls and empties the Lua
  // context, so that an input leaves the heap as it found it (the leak check
  // then runs only when something really stayed behind).
  void EndInput(CLuaState* lua = nullptr) {
    m_pDevice->ClearCalls();
    if (lua) lua->Reset();
    CLuaMetaText empty;
    empty.Update(LuaVariableMap());
    SetLuaSourceName(std::string());
  }

 private:
  bqd3d9::testing::RecordingDevice* m_pDevice = nullptr;
  std::vector<std::pair<std::string, std::string>> m_Libraries;
};

inline Setup& GetSetup() {
  static Setup setup;
  return setup;
}

// What a material does with a chosen meta effect: a copy, split again,
// expanded the material's way until every value its Lua code reads is known
// (a few values that the shipped effects switch on, the name's length for
// the rest), then compiled.
inline void CompileForMaterial(const Effect& chosen) {
  if (!chosen.IsMeta()) return;
  Effect copy = chosen;
  copy.GetMetaText().Split();
  static const std::map<std::string, uint32_t> kValues = {
      {"SpecularPow", 16}, {"MatDiffMixType", 2}, {"MatDiffMixIndex", 1}, {"BumpTexCoordIndex", 1}};
  std::map<std::string, uint32_t> values;
  LuaVariableMap map;
  ExpandMetaEffect(copy, map, [&](const std::string& name) {
    auto it = kValues.find(name);
    return &(values[name] = it == kValues.end() ? static_cast<uint32_t>(name.size()) : it->second);
  });
  copy.CompileGeneratedText();
}

}  // namespace fuzzfx
