// An effect file of any content, read as the catalogue reads it: listed
// (name and condition), chosen by its own condition, loaded (plain effect
// parsed with its shaders created, or meta effect split), and a chosen meta
// effect expanded and compiled as a material does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "EffectManager.h"
#include "fuzz_effects_kit.h"

static void Read(fuzzfx::MemoryStorage& storage) {
  EffectManager manager(&storage);
  manager.FindEffect({"None"}, "Basic.*");  // lists the catalogue
  if (manager.GetEntries().empty()) return;
  const std::vector<std::string> kinds = manager.GetEntries().front().GetConditions();
  if (Effect* chosen = manager.FindEffect(kinds, ".*")) fuzzfx::CompileForMaterial(*chosen);
  manager.GetEffectByName(manager.GetEntries().front().GetEffectName());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzzfx::Setup& setup = fuzzfx::GetSetup();
  {
    fuzzfx::MemoryStorage storage;
    setup.AddLibraries(storage);
    storage.files["Fuzz.xml"] = std::string(reinterpret_cast<const char*>(data), size);
    Read(storage);
  }
  setup.EndInput();
  return 0;
}
