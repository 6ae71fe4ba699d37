// The scene's frame: tree update, camera, culling, lights, then the
// render-part list sorted and drawn; and the culling switches.
#include <algorithm>

#include "Camera.h"
#include "LightSet.h"
#include "MaxNoiseModifier.h"
#include "Object.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "SceneGeometry.h"
#include "Utils/Log.h"

// Orders by sort group and only within a group by distance, both ascending: a group-0 part at
// distance 10 comes before a group-1 part at distance 2.
bool CompareRenderParts(const RenderQueueObjectPart* lhs, const RenderQueueObjectPart* rhs) {
  if (lhs->GetSortGroup() != rhs->GetSortGroup()) return lhs->GetSortGroup() < rhs->GetSortGroup();
  return lhs->GetSortDistance() < rhs->GetSortDistance();
}

// Appends every part in part order; a null object adds nothing, and an object added twice has its
// parts listed twice.
void RenderPartList::AddObject(RenderQueueObject* object) {
  if (!object) return;
  for (int i = 0; i < object->GetPartCount(); ++i) push_back(object->GetPart(i));
}

// With no current camera nothing is published, so the billboard, current, projector and
// noise-modifier cameras keep whatever was set last.
void Scene::PublishCameras() {
  if (!m_currentCamera) return;
  Object::SetBillboardCamera(m_currentCamera);
  ::SetCurrentCamera(m_currentCamera);
  SetProjectorCamera(m_currentCamera);
  MaxNoiseModifier::SetCamera(m_currentCamera);
}

void Scene::Render() {
  PublishCameras();
  m_root->UpdateHierarchy();
  if (m_currentCamera) m_currentCamera->Apply(m_device);
  // Runs after Apply because the octree pass tests against the applied frustum.
  m_culling->CullOctree();
  m_culling->UpdateOcclusion(m_currentCamera);
  m_lightSet->Apply();
  // The sort keys are distances from the applied camera: without one there
  // is no view to draw the parts in.
  if (!Camera::GetAppliedCamera()) {
    // Static, so the message is written at most once per process across every scene; the flag is
    // set even on a frame with no parts, after which nothing is logged.
    static bool logged = false;
    if (!logged && !m_renderParts.empty())
      LogMessage(GetProgramLog(), "Scene: no camera has been applied; the scene's parts are not drawn\n");
    logged = true;
    return;
  }
  // Keys are refreshed before the sort because they are distances from this frame's applied
  // camera.
  for (RenderQueueObjectPart* part : m_renderParts) part->UpdateSortKey();
  std::sort(m_renderParts.begin(), m_renderParts.end(), CompareRenderParts);
  for (RenderQueueObjectPart* part : m_renderParts) part->Render(m_device);
}

// Same steps as Render without drawing, except that the octree pass runs only with a current
// camera and occlusion is updated after the lights.
void Scene::PrepareFrame() {
  PublishCameras();
  m_root->UpdateHierarchy();
  if (m_currentCamera) {
    m_currentCamera->Apply(m_device);
    m_culling->CullOctree();
  }
  m_lightSet->Apply();
  m_culling->UpdateOcclusion(m_currentCamera);
}

void Scene::BuildStaticOctree(int subdivision, int depth) { m_culling->BuildOctree(subdivision, depth); }
void Scene::SetOctreeCullingEnabled(bool enabled) { m_culling->SetOctreeEnabled(enabled); }
void Scene::CullStaticObjects() { m_culling->CullOctree(); }
void Scene::RemoveStaticObject(Object* object) { m_culling->RemoveStaticObject(object); }
void Scene::RemoveStaticObject(const std::string& name) { m_culling->RemoveStaticObject(name); }
void Scene::AddExcludedStaticObject(Object* object) { m_culling->AddExcludedStaticObject(object); }
void Scene::AddExcludedStaticObject(const std::string& name) { m_culling->AddExcludedStaticObject(name); }
int Scene::CountCulledStaticObjects() { return m_culling->CountCulled(); }
void Scene::DrawOctreeDebug() { m_culling->DrawOctreeDebug(); }
void Scene::DumpStaticObjects() { m_culling->DumpStaticObjects(); }
void Scene::SetOcclusionCullingEnabled(bool enabled) { m_culling->SetOcclusionEnabled(enabled); }
