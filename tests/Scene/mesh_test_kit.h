// What the mesh tests stand in for: the scene that builds a mesh (materials
// and objects by name) and the geometry object that owns it; and a holder
// that releases a mesh's reference.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Scene/Mesh.h"
#include "Scene/Object.h"

namespace meshtest {

class NamedScene : public MeshScene {
 public:
  bool MatchesMeshNamePattern(const std::string&) override { return false; }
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

inline void ReleaseMesh(Mesh* mesh) { mesh->Release(); }
using MeshRef = std::unique_ptr<Mesh, void (*)(Mesh*)>;

// A new mesh holding one reference, released with the holder.
inline MeshRef NewMesh(const ScenePack::Mesh& pack, MeshScene* scene, MeshOwner* owner, bool optimise) {
  auto* mesh = new Mesh(pack, scene, owner, 0, optimise);
  mesh->AddRef();
  return MeshRef(mesh, ReleaseMesh);
}

}  // namespace meshtest
