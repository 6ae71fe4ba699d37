// Scene packs built in code for the tests of everything that loads a scene:
// a small pack with a few objects, two lights, a camera, an animated object
// and a translucent material, a large pack of many objects for benchmarks,
// and an in-memory storage mounted in front of the main storage that serves
// them by name.
#pragma once

#include <d3dx9math.h>

#include <map>
#include <string>
#include <vector>

#include "ScenePack/Scene.pb.h"
#include "Utils/Storage.h"
#include "storage_test_kit.h"

namespace scenepack {

// Row-vector matrices, as the pack stores them.
D3DXMATRIX Translation(float x, float y, float z);
void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m);
void SetColor(ScenePack::Color* out, float r, float g, float b, float a = 1.0f);
// An object record with one frame per (time ms, matrix).
void SetProperties(ScenePack::ObjectProperties* out, const std::string& name, const std::string& parentName,
                   const std::vector<std::pair<int, D3DXMATRIX>>& frames);

// A geometry object with one static mesh: a square of side `size` in the xy
// plane (FVF 0x112, normal +z), split into `cells` x `cells` quads.
ScenePack::GeomObject* AddSquareObject(ScenePack::Scene& pack, const std::string& name, const std::string& material,
                                       const D3DXMATRIX& matrix, float size, int cells = 1,
                                       const std::string& parentName = "Scene Root");
ScenePack::Light* AddLight(ScenePack::Scene& pack, const std::string& name, ScenePack::Light::Type type,
                           const D3DXMATRIX& matrix, float r, float g, float b);
// A perspective camera at matrix (looking along its -z axis).
ScenePack::Camera* AddCamera(ScenePack::Scene& pack, const std::string& name, const D3DXMATRIX& matrix,
                             float fieldOfView = 1.5707964f, float aspect = 1.0f, float nearPlane = 1.0f,
                             float farPlane = 1000.0f);

// The small pack:
//   materials  "White" (opaque), "Glass" (diffuse alpha 0.5)
//   objects    "Floor" (White), "Spinner" (White; key frames 0 ms at x = -2,
//              1000 ms at x = +2), "SpinnerCap" (child of "Spinner"),
//              "Pane" (Glass)
//   lights     "Lamp01" (point, warm), "Lamp02" (directional, cool; excludes
//              "Floor")
//   camera     "Camera01" at the origin looking down -z
//   environment ambient (0.5, 0.25, 0, 1), "Pane" excluded
ScenePack::Scene BuildSmallPack();

// `objects` squares in a grid, `triangles` triangles spread over them, each
// with its own material of one of eight colours, and a camera.
ScenePack::Scene BuildLargePack(int objects, int triangles);

// Name -> bytes, mounted at the front of the main storage for its life.
class PackStorage : public storage_test::MemoryStorage {
 public:
  PackStorage();
  ~PackStorage() override;

  void Add(const std::string& name, const std::string& bytes) { files[name] = bytes; }
  void Add(const std::string& name, const ScenePack::Scene& pack);
};

}  // namespace scenepack
