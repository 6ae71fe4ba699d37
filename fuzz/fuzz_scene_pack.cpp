// Scene packs of any content, loaded as the program loads "brasmore.sss":
// Scene::ParseSceneFile and Scene::Load (materials, lights, geometry
// objects with their meshes and mesh frames, cameras, linking by parent
// name), then frames of key-frame playback and mesh morphing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scene_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzscene::LoadPack(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
