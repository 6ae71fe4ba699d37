// What the scene asks of its geometry objects and culling objects: the root,
// a geometry object built from a pack message, its ambient override and
// excluded lights, its registration with the render-part list and the
// occlusion culler, and the octree and occlusion culling of a frame.
//
// Render thread only.
#pragma once

#include <d3d9.h>

#include <string>

namespace ScenePack {
class GeomObject;
}

class Camera;
class Light;
class Object;
class RenderPartList;
class Scene;

// The root of a scene's tree, named "SceneRoot".
Object* CreateSceneRoot();
// A geometry object from its pack message (already checked).
Object* CreateSceneGeomObject(const ScenePack::GeomObject& message, Scene* scene);
void SetGeomAmbientOverride(Object* object, D3DCOLOR color);
void AddGeomExcludedLight(Object* object, Light* light);

// The octree manager and the occlusion culler of one scene.
class SceneCulling {
 public:
  explicit SceneCulling(Scene* scene);
  ~SceneCulling();
  SceneCulling(const SceneCulling&) = delete;
  SceneCulling& operator=(const SceneCulling&) = delete;

  // A geometry object with meshes joins the list; its meshes get the
  // occlusion culler, and an object named with "Occluder" becomes an
  // occluder that is never drawn. Returns whether parts were added.
  bool RegisterGeometry(Object* object, RenderPartList& parts);
  // Removes the object's parts from the list.
  void UnregisterGeometry(Object* object, RenderPartList& parts);

  // The frame's octree pass: with static entries and enabled, clears their
  // culled flags and culls against the applied frustum.
  void CullOctree();
  void UpdateOcclusion(Camera* camera);

  void BuildOctree(int subdivision, int depth);
  void SetOctreeEnabled(bool enabled);
  void RemoveStaticObject(Object* object);
  void RemoveStaticObject(const std::string& name);
  void AddExcludedStaticObject(Object* object);
  void AddExcludedStaticObject(const std::string& name);
  int CountCulled();
  void DrawOctreeDebug();
  void DumpStaticObjects();
  void SetOcclusionEnabled(bool enabled);

 private:
  struct Parts;
  Parts* m_parts;
};
