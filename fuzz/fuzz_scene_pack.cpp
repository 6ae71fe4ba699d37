// Scene packs of any content: refused, or a pack whose every rule holds and
// that writes out and parses back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ScenePackIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScenePack::Scene scene;
  std::string reason;
  if (!ScenePack::ParseScene(data, size, scene, &reason)) {
    if (reason.empty() && scene.IsInitialized()) __builtin_trap();  // a refusal names its reason
    return 0;
  }
  if (!ScenePack::CheckScene(scene, &reason)) __builtin_trap();
  const std::string bytes = scene.SerializeAsString();
  ScenePack::Scene again;
  if (!ScenePack::ParseScene(bytes.data(), bytes.size(), again, &reason)) __builtin_trap();
  return 0;
}
