// What the mesh tests stand in for: the scene that builds a mesh (materials
// and objects by name) and the geometry object that owns it; and a holder
// that releases a mesh's reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "ScenePack/Scene.pb.h"

namespace meshtest {

class NamedScene : public MeshScene {
 public:
  bool MatchesMeshNamePattern(const std::string&) override { return smoothNormals; }
  Material* FindMaterial(const std::string& name) override {
    auto it = materials.find(name);
    return it == materials.end() ? nullptr : it->second;
  }
  Object* FindObject(const std::string& name, int) override {
    auto it = objects.find(name);
    return it == objects.end() ? nullptr : it->second;
  }
  std::map<std::string, Material*> materials;
  std::map<std::string, Object*> objects;
  bool smoothNormals = false;  // every object name matches a mesh-name pattern
};

class ObjectOwner : public MeshOwner {
 public:
  explicit ObjectOwner(const std::string& name, bool occlusionTested = true)
      : object(name), occlusionTested(occlusionTested) {}
  Object* GetMeshOwnerObject() override { return &object; }
  bool IsOcclusionTested() const override { return occlusionTested; }
  Object object;
  bool occlusionTested;
};

// A vertex of format 0x112: position, normal, one uv set.
struct PackVertex {
  float position[3];
  float normal[3];
  float uv[2];
};

// A pack mesh of vertexCount vertices in the given bytes and format.
inline ScenePack::Mesh PackMeshBytes(const std::string& material, DWORD fvf, const void* vertices, size_t bytes,
                                     int vertexCount, const std::vector<uint16_t>& indices) {
  ScenePack::Mesh m;
  m.set_materialname(material);
  m.set_vertexformat(static_cast<int32_t>(fvf));
  m.set_numvertices(vertexCount);
  m.set_vertices(std::string(static_cast<const char*>(vertices), bytes));
  m.set_numindices(static_cast<int32_t>(indices.size()));
  m.set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
  return m;
}

template <class Vertex>
ScenePack::Mesh PackMesh(const std::string& material, DWORD fvf, const std::vector<Vertex>& vertices,
                         const std::vector<uint16_t>& indices) {
  return PackMeshBytes(material, fvf, vertices.data(), vertices.size() * sizeof(Vertex),
                       static_cast<int>(vertices.size()), indices);
}

inline void ReleaseMesh(Mesh* mesh) { mesh->Release(); }
using MeshRef = std::unique_ptr<Mesh, void (*)(Mesh*)>;

// A new mesh holding one reference, released with the holder.
inline MeshRef NewMesh(const ScenePack::Mesh& pack, MeshScene* scene, MeshOwner* owner, bool optimise) {
  auto* mesh = new Mesh(pack, scene, owner, 0, optimise);
  mesh->AddRef();
  return MeshRef(mesh, ReleaseMesh);
}

}  // namespace meshtest
