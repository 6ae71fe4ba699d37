// The scene's side of its geometry objects and culling objects.
#include "SceneGeometry.h"

#include <algorithm>

#include "GeomObject.h"
#include "Mesh.h"
#include "Object.h"
#include "OcclusionCuller.h"
#include "Octree.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "ScenePack/Scene.pb.h"

Object* CreateSceneRoot() { return new GeomObject("SceneRoot"); }

Object* CreateSceneGeomObject(const ScenePack::GeomObject& message, Scene* scene) {
  return new GeomObject(message, scene);
}

// The object must be a GeomObject; the cast is not checked. The same holds for
// AddGeomExcludedLight below.
void SetGeomAmbientOverride(Object* object, D3DCOLOR color) {
  static_cast<GeomObject*>(object)->SetAmbientOverride(color);
}

void AddGeomExcludedLight(Object* object, Light* light) { static_cast<GeomObject*>(object)->AddExcludedLight(light); }

// Holds the occlusion culler and the octree manager, which is built over the scene; SceneCulling
// owns it and deletes it in its destructor.
struct SceneCulling::Parts {
  explicit Parts(Scene* scene) : octree(scene) {}
  OcclusionCuller occlusion;
  COctreeManager octree;
  // Off: no volumes, nothing is hidden behind an occluder.
  bool occlusionEnabled = true;
};

SceneCulling::SceneCulling(Scene* scene) : m_parts(new Parts(scene)) {}

SceneCulling::~SceneCulling() { delete m_parts; }

// Returns true only when the object's parts were appended to the list: not a geometry object, not
// a RenderQueueObject, or no parts gives false and touches nothing. Every mesh of a GeomObject is
// then pointed at the shared occlusion culler.
bool SceneCulling::RegisterGeometry(Object* object, RenderPartList& parts) {
  if (object->GetType() != Object::kGeomObject) return false;
  auto* drawable = dynamic_cast<RenderQueueObject*>(object);
  if (!drawable || drawable->GetPartCount() <= 0) return false;
  parts.AddObject(drawable);
  auto* geometry = dynamic_cast<GeomObject*>(object);
  if (!geometry) return true;
  for (int i = 0; i < geometry->GetMeshCount(); ++i)
    if (Mesh* mesh = geometry->GetMesh(i)) mesh->SetOcclusionData(&m_parts->occlusion);
  // A name containing "Occluder" anywhere, such as "WallOccluder_01", makes the object an occluder
  // for the culler and hides it, so it is not drawn itself.
  if (object->GetName().find("Occluder") != std::string::npos) {
    m_parts->occlusion.AddOccluder(geometry);
    geometry->ClearOcclusionTested();
    geometry->SetVisible(false, false);
  }
  return true;
}

// Takes out every copy of each of the object's parts, so a part appended twice is gone in one
// call. Each part costs a pass over the whole list.
void SceneCulling::UnregisterGeometry(Object* object, RenderPartList& parts) {
  if (object->GetType() != Object::kGeomObject) return;
  auto* drawable = dynamic_cast<RenderQueueObject*>(object);
  if (!drawable) return;
  for (int i = 0; i < drawable->GetPartCount(); ++i) {
    RenderQueueObjectPart* part = drawable->GetPart(i);
    parts.erase(std::remove(parts.begin(), parts.end(), part), parts.end());
  }
}

void SceneCulling::CullOctree() {
  // With no static entries, or with octree culling switched off, there is nothing to cull and the
  // pass is skipped.
  if (m_parts->octree.GetStaticEntries().empty() || !m_parts->octree.IsEnabled()) return;
  m_parts->octree.Cull();
}

void SceneCulling::UpdateOcclusion(Camera* camera) {
  // When disabled, the culler is not updated; SetOcclusionEnabled has already cleared its volumes.
  if (m_parts->occlusionEnabled) m_parts->occlusion.Update(camera);
}

void SceneCulling::BuildOctree(int subdivision, int depth) { m_parts->octree.Build(subdivision, depth); }
void SceneCulling::SetOctreeEnabled(bool enabled) { m_parts->octree.SetEnabled(enabled); }
void SceneCulling::RemoveStaticObject(Object* object) { m_parts->octree.RemoveObject(object); }
void SceneCulling::AddExcludedStaticObject(Object* object) {
  if (auto* geometry = dynamic_cast<GeomObject*>(object)) m_parts->octree.AddExcludedStaticObject(geometry);
}
void SceneCulling::AddExcludedStaticObject(const std::string& name) { m_parts->octree.AddExcludedStaticObject(name); }
int SceneCulling::CountCulled() { return m_parts->octree.CountCulled(); }
void SceneCulling::DrawOctreeDebug() { m_parts->octree.DrawDebug(); }
void SceneCulling::DumpStaticObjects() { m_parts->octree.DumpStaticObjects(); }
void SceneCulling::SetOcclusionEnabled(bool enabled) {
  m_parts->occlusionEnabled = enabled;
  // The volumes of the last view would hide objects from every later one.
  if (!enabled) m_parts->occlusion.ClearVolumes();
}
