// Cameras (projection matrix, transform frames), each the only item of a pack
// loaded as the program loads "brasmore.sss" (Scene::ParseSceneFile,
// Scene::Load), then played.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scene_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pack = fuzzscene::PackWith(data, size, &ScenePack::Scene::add_camera);
  if (!pack.empty()) fuzzscene::LoadPack(pack);
  return 0;
}
