// Geometry objects (meshes of any vertex format, mesh frames, bones), each the
// only item of a pack loaded as the program loads "brasmore.sss"
// (Scene::ParseSceneFile, Scene::Load), then played and morphed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scene_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pack = fuzzscene::PackWith(data, size, &ScenePack::Scene::add_geomobject);
  if (!pack.empty()) fuzzscene::LoadPack(pack);
  return 0;
}
