// The scene's side of its geometry objects and culling objects. Until the
// geometry-object classes join the scene library, a pack geometry object is
// a node of type geometry that carries its transform and animation but no
// meshes, and the culling objects cull nothing.
#include "SceneGeometry.h"

#include <algorithm>

#include "Object.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "ScenePack/Scene.pb.h"

namespace {

class alignas(16) PackGeometryNode : public Object {
 public:
  explicit PackGeometryNode(const ScenePack::GeomObject& message) : Object(message.object()) {}
  int GetType() override { return kGeomObject; }
};

}  // namespace

Object* CreateSceneRoot() { return new Object("SceneRoot"); }

Object* CreateSceneGeomObject(const ScenePack::GeomObject& message, Scene* /*scene*/) {
  return new PackGeometryNode(message);
}

void SetGeomAmbientOverride(Object* /*object*/, D3DCOLOR /*color*/) {}

void AddGeomExcludedLight(Object* /*object*/, Light* /*light*/) {}

struct SceneCulling::Parts {
  Scene* scene;
};

SceneCulling::SceneCulling(Scene* scene) : m_parts(new Parts{scene}) {}

SceneCulling::~SceneCulling() { delete m_parts; }

bool SceneCulling::RegisterGeometry(Object* object, RenderPartList& parts) {
  if (object->GetType() != Object::kGeomObject) return false;
  auto* drawable = dynamic_cast<RenderQueueObject*>(object);
  if (!drawable || drawable->GetPartCount() <= 0) return false;
  parts.AddObject(drawable);
  return true;
}

void SceneCulling::UnregisterGeometry(Object* object, RenderPartList& parts) {
  if (object->GetType() != Object::kGeomObject) return;
  auto* drawable = dynamic_cast<RenderQueueObject*>(object);
  if (!drawable) return;
  for (int i = 0; i < drawable->GetPartCount(); ++i) {
    RenderQueueObjectPart* part = drawable->GetPart(i);
    parts.erase(std::remove(parts.begin(), parts.end(), part), parts.end());
  }
}

void SceneCulling::CullOctree() {}
void SceneCulling::UpdateOcclusion(Camera* /*camera*/) {}
void SceneCulling::BuildOctree(int /*subdivision*/, int /*depth*/) {}
void SceneCulling::SetOctreeEnabled(bool /*enabled*/) {}
void SceneCulling::RemoveStaticObject(Object* /*object*/) {}
void SceneCulling::RemoveStaticObject(const std::string& /*name*/) {}
void SceneCulling::AddExcludedStaticObject(Object* /*object*/) {}
void SceneCulling::AddExcludedStaticObject(const std::string& /*name*/) {}
int SceneCulling::CountCulled() { return 0; }
void SceneCulling::DrawOctreeDebug() {}
void SceneCulling::DumpStaticObjects() {}
void SceneCulling::SetOcclusionEnabled(bool /*enabled*/) {}
