// What a mesh needs of the objects around it, as small interfaces they
// implement: the scene that builds it (mesh-name patterns, materials, bone
// objects), the geometry object that owns it (name, world matrix, whether its
// meshes run the occlusion test) and the scene's occlusion culler (the
// occluder volumes built for the current camera).
#pragma once

#include <d3dx9math.h>

#include <cstddef>
#include <string>

class Material;
class Object;

// The scene that builds the meshes.
class MeshScene {
 public:
  // True when the object name fully matches one of the scene's mesh-name
  // patterns: its meshes then draw multi-pass lighting with smoothed normals.
  virtual bool MatchesMeshNamePattern(const std::string& name) = 0;
  // The material of that name, or null.
  virtual Material* FindMaterial(const std::string& name) = 0;
  // The first object of that name and type (0 geometry, 1 light, 2 camera,
  // 3 any), or null.
  virtual Object* FindObject(const std::string& name, int type) = 0;

 protected:
  ~MeshScene() = default;
};

// The geometry object that owns a mesh.
class MeshOwner {
 public:
  // The owner as a scene object: its name and world matrix.
  virtual Object* GetMeshOwnerObject() = 0;
  // Whether the owner's meshes run the occlusion test.
  virtual bool IsOcclusionTested() const = 0;

 protected:
  ~MeshOwner() = default;
};

// The occluder volumes of the scene's occlusion culler for the current
// camera: five planes each, a box is hidden by one when no corner lies
// strictly inside all five.
class OcclusionVolumes {
 public:
  static constexpr int kPlaneCount = 5;
  virtual size_t GetOccluderVolumeCount() const = 0;
  // Five planes.
  virtual const D3DXPLANE* GetOccluderVolume(size_t index) const = 0;

 protected:
  ~OcclusionVolumes() = default;
};
