// Shared pieces of the geometry-object tests: a scene that hands out
// materials and objects, and flat quads built as pack meshes.
#pragma once

#include <d3dx9math.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GeometryScene.h"
#include "ScenePack/Scene.pb.h"

class GeomObject;
class Material;

namespace geomtest {

// The scene seam over plain containers: objects are not owned, materials are.
class TestScene : public GeometryScene {
 public:
  ~TestScene();
  bool MatchesMeshNamePattern(const std::string&) override { return false; }
  Material* FindMaterial(const std::string& name) override;
  Object* FindObject(const std::string& name, int type) override;
  Object* GetRootObject() override { return root; }
  void ForEachObject(const std::function<void(Object*)>& function) override;
  void AddMaterial(const std::string& name, Material* material) override;
  void AddObject(Object* object) override { objects.push_back(object); }
  // Enters the material "Flat" that the quads use.
  void AddFlatMaterial();

  Object* root = nullptr;
  std::vector<Object*> objects;
  std::map<std::string, std::unique_ptr<Material>> materials;
};

// A square of side `size` in the local xy plane at local z, centred on
// (cx, cy), vertices of position and normal (two triangles, facing +z).
ScenePack::Mesh QuadMesh(float size, float z = 0.0f, float cx = 0.0f, float cy = 0.0f,
                         const std::string& material = "Flat");
// A pack object of that name with one mesh frame per z value (times 0,
// 1000, 2000 ... ms), each one quad.
ScenePack::GeomObject QuadObject(const std::string& name, float size, std::vector<float> frameZ = {0.0f});
// Builds the object and places it at (x, y, z) (local and world matrices).
std::unique_ptr<GeomObject> MakeQuad(TestScene& scene, const std::string& name, float size, float x, float y,
                                     float z);

}  // namespace geomtest
