// Meta-effect text of any content, as a loaded effect file's text: split
// into plain parts and Lua blocks, its name and condition blocks read, then
// expanded with a material's values until every value read is known, and the
// generated text parsed into techniques; the catalogue's shader-free
// expansion runs on it as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "EffectManager.h"
#include "fuzz_effects_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzzfx::Setup& setup = fuzzfx::GetSetup();
  // One catalogue for the whole run, as in the program.
  static fuzzfx::MemoryStorage* storage = [&setup] {
    auto* libraries = new fuzzfx::MemoryStorage;
    setup.AddLibraries(*libraries);
    return libraries;
  }();
  static EffectManager* manager = new EffectManager(storage);  // the Lua state as the catalogue sets it up
  Effect effect;
  effect.GetMetaText().SetLuaState(&manager->GetLuaState());
  effect.SetFile("Fuzz.xml");
  if (!effect.LoadMetaText(reinterpret_cast<const char*>(data), size)) return 0;
  fuzzfx::CompileForMaterial(effect);
  Effect bare = effect;
  bare.GetMetaText().Split();
  MakeMetaEffectWithoutStaticVariables(&bare);
  setup.EndInput(&manager->GetLuaState());
  return 0;
}
