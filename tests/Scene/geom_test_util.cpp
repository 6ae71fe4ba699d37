/*
 * Backs the geometry tests with an in-memory scene and builders for flat quads. TestScene answers
 * lookups from a plain vector of object pointers and keeps the materials it is handed in a map of
 * unique pointers, so it deletes them. QuadMesh packs four position-and-normal vertices and six
 * 16-bit indices as raw bytes into a pack mesh. QuadObject stacks one such quad per requested z
 * into timed mesh frames, and MakeQuad turns that message into a GeomObject tied to the scene and
 * places it by translation.
 */
#include "geom_test_util.h"

#include <cstring>

#include "Effects/Material.h"
#include "GeomObject.h"

namespace geomtest {

TestScene::~TestScene() = default;

// Uses find rather than operator[], so an unknown name gives nullptr and adds no empty entry.
Material* TestScene::FindMaterial(const std::string& name) {
  auto it = materials.find(name);
  return it == materials.end() ? nullptr : it->second.get();
}

// Scans in insertion order and returns the first name match; Object::kObject accepts any type,
// while any other value must equal the object's type exactly.
Object* TestScene::FindObject(const std::string& name, int type) {
  for (Object* object : objects)
    if (object->GetName() == name && (type == Object::kObject || object->GetType() == type)) return object;
  return nullptr;
}

void TestScene::ForEachObject(const std::function<void(Object*)>& function) {
  for (Object* object : objects) function(object);
}

// operator[] makes an empty slot on first use; reset deletes any material already held under that
// name, and the scene now owns the raw pointer.
void TestScene::AddMaterial(const std::string& name, Material* material) { materials[name].reset(material); }

void TestScene::AddFlatMaterial() {
  auto* flat = new Material();
  flat->SetName("Flat");
  AddMaterial("Flat", flat);
}

ScenePack::Mesh QuadMesh(float size, float z, float cx, float cy, const std::string& material) {
  const float h = size * 0.5f;
  // Position and normal (+z) per vertex.
  const float vertices[4][6] = {{cx - h, cy - h, z, 0, 0, 1},
                                {cx + h, cy - h, z, 0, 0, 1},
                                {cx + h, cy + h, z, 0, 0, 1},
                                {cx - h, cy + h, z, 0, 0, 1}};
  const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
  ScenePack::Mesh mesh;
  mesh.set_materialname(material);
  mesh.set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL);
  mesh.set_numvertices(4);
  // The float table goes in byte for byte: 4 vertices of 6 floats make 96 bytes, which matches the
  // position-and-normal format set above; the indices add 12 bytes.
  mesh.set_vertices(std::string(reinterpret_cast<const char*>(vertices), sizeof vertices));
  mesh.set_numindices(6);
  mesh.set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
  return mesh;
}

ScenePack::GeomObject QuadObject(const std::string& name, float size, std::vector<float> frameZ) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  for (size_t i = 0; i < frameZ.size(); ++i) {
    ScenePack::MeshFrame* frame = message.add_meshframe();
    // Frame i is timed at i * 1000, so three z values give frames at 0, 1000 and 2000.
    frame->set_time(static_cast<int>(i) * 1000);
    *frame->add_mesh() = QuadMesh(size, frameZ[i]);
  }
  return message;
}

std::unique_ptr<GeomObject> MakeQuad(TestScene& scene, const std::string& name, float size, float x, float y,
                                     float z) {
  auto object = std::make_unique<GeomObject>(QuadObject(name, size), &scene);
  D3DXMatrixTranslation(&object->GetLocalMatrix(), x, y, z);
  // World is copied straight from local, with no hierarchy update, so the placement holds even for
  // an object with no parent.
  object->GetWorldMatrix() = object->GetLocalMatrix();
  return object;
}

}  // namespace geomtest
