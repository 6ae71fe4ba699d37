// Object properties of a geometry object without meshes (name, parent,
// transform frames, the tick table built from them, metadata), the only item
// of a pack loaded as the program loads "brasmore.sss" (Scene::ParseSceneFile,
// Scene::Load), then played.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scene_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScenePack::ObjectProperties properties;
  if (!properties.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  ScenePack::Scene pack;
  *pack.add_geomobject()->mutable_object() = properties;
  fuzzscene::LoadPack(pack.SerializePartialAsString());
  return 0;
}
