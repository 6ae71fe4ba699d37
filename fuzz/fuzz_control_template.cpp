// A control-effect template of any content, read as the control effects read
// theirs: the techniques are parsed, the first valid one is chosen on the
// device, its variables are filled and every pass is applied.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ControlEffectTechnique.h"
#include "fuzz_effects_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzzfx::Setup& setup = fuzzfx::GetSetup();
  setup.NextInput();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ControlEffectTechniqueList list;
  LoadControlEffectTechniques(list, in);
  IDirect3DDevice9* device = DeviceStateManager::GetInstance()->GetDevice();
  ControlEffectTechnique technique = SelectValidControlTechnique(list, device);
  for (int i = 0; i < technique.GetVariableCount(); ++i) technique.SetVariableValue(i, 0x80808080u + i);
  technique.SetTextureVariable("Texture0", nullptr);
  technique.SetStateVariable("ATF", 0xFF00FF00u);
  for (int pass = 0; pass < technique.GetPassCount(); ++pass) technique.ApplyPass(device, pass);
  return 0;
}
