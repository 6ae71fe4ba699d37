// Lua code of any content as the code of a block of an effect text, run the
// way the catalogue runs blocks: a fresh state with the program's globals
// (Variable, print, PrintToLog, require with the shipped libraries), the
// variable map of a material, the instruction budget; the blocks' output
// joins the plain parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "EffectManager.h"
#include "fuzz_effects_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzzfx::Setup& setup = fuzzfx::GetSetup();
  setup.NextInput();
  fuzzfx::MemoryStorage storage;
  setup.AddLibraries(storage);
  EffectManager manager(&storage);
  const std::string code(reinterpret_cast<const char*>(data), size);
  CLuaMetaText text;
  text.SetLuaState(&manager.GetLuaState());
  const std::string source = "<Pass>\n<lua>" + code + "</lua>\n</Pass>";
  text.SetSource(source.data(), source.size());
  text.Split();
  const uint32_t specular = 16, mode = 0xFFFFFFFFu;
  const LuaVariableMap variables = {{"SpecularPow", &specular}, {"MatDiffMixType", &mode}, {"Unset", nullptr}};
  SetLuaSourceName("Fuzz.xml");
  text.Update(variables);
  return 0;
}
