// COctreeManager, OctreeNode and StaticObjectEntry.
#include "Octree.h"

#include <algorithm>
#include <cfloat>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "GeomObject.h"
#include "GeometryScene.h"
#include "GeometryUtils.h"
#include "Mesh.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

// ---------------------------------------------------------------------------
// StaticObjectEntry
// ---------------------------------------------------------------------------

void StaticObjectEntry::UpdateBounds() {
  // An object without meshes gets a zero box at the origin, so the root box in Build still takes
  // in the origin.
  if (object->GetMeshCount() == 0) {
    LogMessage(GetProgramLog(),
               "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
               object->GetName().c_str());
    boundsMax = boundsMin = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return;
  }
  object->GetWorldBoundsMax(&boundsMax, false);
  object->GetWorldBoundsMin(&boundsMin, false);
}

void StaticObjectEntry::DrawDebug() const {
  D3DXVECTOR3 corners[8];
  AxisBoxCorners(boundsMin, boundsMax, corners);
  GetDebugInfo()->AddBoxFromCorners(corners, D3DXCOLOR(1, 1, 1, 1));
}

// ---------------------------------------------------------------------------
// OctreeNode
// ---------------------------------------------------------------------------

int OctreeNode::GetChildCount(int subdivision) {
  // Any other subdivision value gives no children, and Build uses this to stop.
  return subdivision == kOctree ? 8 : subdivision == kQuadtree ? 4 : 0;
}

void OctreeNode::ComputeChildBox(int subdivision, int index, D3DXVECTOR3* childMin, D3DXVECTOR3* childMax) const {
  // Children split the box at its centre c. Example: for box (0,0,0)-(10,10,10), octree index 1
  // takes the high half on every axis, giving (5,5,5)-(10,10,10).
  const D3DXVECTOR3 c = (m_boxMax + m_boxMin) * 0.5f;
  // Per child: whether it takes the high half in x, y and z.
  static constexpr bool kOctants[8][3] = {{false, true, true},  {true, true, true},  {false, false, true},
                                          {true, false, true},  {false, true, false}, {true, true, false},
                                          {false, false, false}, {true, false, false}};
  // Quadtree children split only x and y. Z keeps the parent's full range, so quadtree index 2 of
  // the box above is (0,0,0)-(5,5,10).
  static constexpr bool kQuadrants[4][2] = {{false, true}, {true, true}, {false, false}, {true, false}};
  // An out-of-range index or an unknown subdivision leaves every flag low with z split, which
  // gives the low octant.
  bool high[3] = {false, false, false};
  bool splitZ = true;
  if (subdivision == kOctree && index >= 0 && index < 8) {
    std::copy(kOctants[index], kOctants[index] + 3, high);
  } else if (subdivision == kQuadtree && index >= 0 && index < 4) {
    high[0] = kQuadrants[index][0];
    high[1] = kQuadrants[index][1];
    splitZ = false;
  }
  const float lo[3] = {m_boxMin.x, m_boxMin.y, m_boxMin.z};
  const float hi[3] = {m_boxMax.x, m_boxMax.y, m_boxMax.z};
  const float mid[3] = {c.x, c.y, c.z};
  float outMin[3], outMax[3];
  for (int a = 0; a < 3; ++a) {
    if (a == 2 && !splitZ) {
      outMin[a] = lo[a];
      outMax[a] = hi[a];
    } else {
      outMin[a] = high[a] ? mid[a] : lo[a];
      outMax[a] = high[a] ? hi[a] : mid[a];
    }
  }
  *childMin = D3DXVECTOR3(outMin[0], outMin[1], outMin[2]);
  *childMax = D3DXVECTOR3(outMax[0], outMax[1], outMax[2]);
}

void OctreeNode::Build(const std::vector<StaticObjectEntry*>& entries, int subdivision, OctreeNode* parent,
                       int depth) {
  // Both lists are cleared first, so Build({}, 0, nullptr, 0) leaves a root with no entries and no
  // children.
  m_children.clear();
  m_entries.clear();
  if (!parent) {
    m_entries = entries;
    // The root box starts inverted and grows to the union of the entry boxes. With no entries it
    // stays inverted.
    m_boxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    m_boxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const StaticObjectEntry* e : entries) {
      D3DXVec3Maximize(&m_boxMax, &m_boxMax, &e->boundsMax);
      D3DXVec3Minimize(&m_boxMin, &m_boxMin, &e->boundsMin);
    }
  } else {
    for (StaticObjectEntry* e : entries) {
      // Only entries wholly inside the child's box, edges included, move down. An entry that
      // straddles a split stays in the parent alone, and every node's entries are a subset of its
      // parent's.
      if (m_boxMax.x >= e->boundsMax.x && m_boxMax.y >= e->boundsMax.y && m_boxMax.z >= e->boundsMax.z &&
          e->boundsMin.x >= m_boxMin.x && e->boundsMin.y >= m_boxMin.y && e->boundsMin.z >= m_boxMin.z)
        m_entries.push_back(e);
    }
  }
  // Every built node has eight corners. TestVisibility treats an empty corner list as not visible.
  m_corners.resize(8);
  AxisBoxCorners(m_boxMin, m_boxMax, m_corners.data());
  // Depth counts the levels still to make. Depth 2 with an octree gives the root, 8 children and
  // 64 grandchildren, whether or not they hold entries.
  if (depth <= 0) return;
  const int count = GetChildCount(subdivision);
  for (int i = 0; i < count; ++i) {
    auto child = std::make_unique<OctreeNode>();
    ComputeChildBox(subdivision, i, &child->m_boxMin, &child->m_boxMax);
    child->Build(m_entries, subdivision, this, depth - 1);
    m_children.push_back(std::move(child));
  }
}

// Example: a box with 4 of its 8 corners inside one plane and all 8 inside the other five gives n
// = 44. It is visible but not fully inside, so Cull visits its children.
void OctreeNode::TestVisibility(const D3DXPLANE planes[6]) {
  m_visible = true;
  m_fullyInside = false;
  if (m_corners.empty()) {
    m_visible = false;
    return;
  }
  int n = 0;
  for (int p = 0; p < 6; ++p) {
    int inside = 0;
    for (const D3DXVECTOR3& corner : m_corners)
      if (PlaneDistance(planes[p], corner) > 0.0f) ++inside;
    n += inside;
    if (inside == 0) {
      m_visible = false;
      return;
    }
  }
  m_fullyInside = n == 48;
}

void OctreeNode::Cull(const D3DXPLANE planes[6]) {
  // A node without entries returns at once, leaving its flags and its subtree untouched.
  if (m_entries.empty()) return;
  TestVisibility(planes);
  // Children hold subsets of this node's entries, so marking this node's list decides every entry
  // below it too.
  if (m_fullyInside) {
    for (StaticObjectEntry* e : m_entries) e->object->SetCulled(false);
  } else if (!m_visible) {
    for (StaticObjectEntry* e : m_entries) e->object->SetCulled(true);
  } else {
    // At a partly visible node, entries that straddle a child boundary, and those of a partly
    // visible leaf, are not marked. COctreeManager::Cull has already set them not culled, so they
    // are drawn.
    for (auto& child : m_children) child->Cull(planes);
  }
}

void OctreeNode::RemoveObject(StaticObjectEntry* entry) {
  m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
  for (auto& child : m_children) child->RemoveObject(entry);
}

void OctreeNode::DrawDebug() const {
  if (m_children.empty() && m_entries.empty() && m_corners.size() == 8)
    GetDebugInfo()->AddBoxFromCorners(m_corners.data(), D3DXCOLOR(1, 0, 0, 1));
  for (const auto& child : m_children) child->DrawDebug();
}

// ---------------------------------------------------------------------------
// COctreeManager
// ---------------------------------------------------------------------------

COctreeManager::COctreeManager(GeometryScene* scene) : m_scene(scene), m_root(std::make_unique<OctreeNode>()) {}

COctreeManager::~COctreeManager() = default;

void COctreeManager::Build(int subdivision, int depth) {
  CollectStaticObjects();
  // CollectStaticObjects must run first: it clears the tree and frees the old entries before
  // RebuildTree takes the new set's boxes.
  RebuildTree(subdivision, depth);
}

void COctreeManager::RebuildTree(int subdivision, int depth) {
  std::vector<StaticObjectEntry*> entries;
  for (auto& entry : m_staticEntries) {
    // Bounds are refreshed for every entry, so a static object moved since the last build gets its
    // new box.
    entry->UpdateBounds();
    entries.push_back(entry.get());
  }
  m_root->Build(entries, subdivision, nullptr, depth);
}

void COctreeManager::CollectStaticObjects() {
  // Without a scene, the previous static set and tree are kept as they are.
  if (!m_scene) return;
  // Every collection starts from an empty set, so that an object has one
  // entry however often the tree is built (an object made dynamic then
  // leaves it for good). No node keeps a pointer to the entries let go.
  for (auto& entry : m_staticEntries) entry->object->SetCulled(false);
  m_root->Build({}, 0, nullptr, 0);
  m_staticEntries.clear();
  std::vector<GeomObject*> geometry;
  m_scene->ForEachObject([&](Object* object) {
    if (object->GetType() == Object::kGeomObject) geometry.push_back(static_cast<GeomObject*>(object));
  });

  std::vector<GeomObject*> boneObjects;
  for (GeomObject* object : geometry) {
    // Every geometry object gets the manager, including excluded ones and those with bones.
    object->SetOctreeManager(this);
    bool hasBones = false;
    // Billboards and objects without meshes count as boneless, so they become static unless
    // excluded. Each geometry object named by a bone is recorded once, to be made dynamic below.
    if (object->GetMeshCount() > 0 && !object->IsBillboard()) {
      for (int m = 0; m < object->GetMeshCount(); ++m) {
        Mesh* mesh = object->GetMesh(m);
        for (uint32_t b = 0; b < mesh->GetBoneCount(); ++b) {
          hasBones = true;
          const std::string& name = mesh->GetBone(b).name;
          for (GeomObject* candidate : geometry)
            if (candidate->GetName() == name &&
                std::find(boneObjects.begin(), boneObjects.end(), candidate) == boneObjects.end())
              boneObjects.push_back(candidate);
        }
      }
    }
    if (hasBones || std::find(m_excluded.begin(), m_excluded.end(), object) != m_excluded.end()) continue;
    object->SetStatic(true);
    m_staticEntries.push_back(std::make_unique<StaticObjectEntry>(object));
  }

  // Objects serving as bones are made dynamic after the loop, whatever the loop decided for them.
  for (GeomObject* bone : boneObjects) bone->MakeDynamic();
  if (Object* root = m_scene->GetRootObject()) {
    // A copy of the root's child list is walked, so changes to that list during MakeDynamic do not
    // disturb the loop. Only the root's direct children are checked.
    for (Object* child : std::vector<Object*>(root->GetChildren()))
      if (!child->IsStatic()) child->MakeDynamic();
  }
}

void COctreeManager::Cull() {
  if (m_staticEntries.empty() || !m_enabled) return;
  const D3DXPLANE* planes = Camera::GetFrustumPlanes();
  // Without frustum planes (no camera applied), the flags from the previous frame are kept.
  if (!planes) return;
  // All entries start not culled, so only objects in nodes found wholly outside end up culled.
  for (auto& entry : m_staticEntries) entry->object->SetCulled(false);
  m_root->Cull(planes);
}

void COctreeManager::SetEnabled(bool enabled) {
  // Turning off clears every culled flag, so objects hidden by the last Cull do not stay hidden.
  if (m_enabled && !enabled) ResetCulled();
  m_enabled = enabled;
}

void COctreeManager::RemoveObject(GeomObject* object) {
  auto it = std::find_if(m_staticEntries.begin(), m_staticEntries.end(),
                         [object](const std::unique_ptr<StaticObjectEntry>& e) { return e->object == object; });
  if (it == m_staticEntries.end()) return;
  // The tree lets go of the entry before the entry is destroyed. The object is then marked not
  // culled so that it is drawn.
  m_root->RemoveObject(it->get());
  m_staticEntries.erase(it);
  object->SetCulled(false);
}

void COctreeManager::RemoveObject(Object* object) {
  if (object && object->GetType() == Object::kGeomObject) RemoveObject(static_cast<GeomObject*>(object));
}

// Exclusions are read only by CollectStaticObjects, so they take effect at the next Build. A
// repeated object is simply kept twice.
void COctreeManager::AddExcludedStaticObject(GeomObject* object) { m_excluded.push_back(object); }

void COctreeManager::AddExcludedStaticObject(const std::string& name) {
  Object* object = m_scene ? m_scene->FindObject(name, Object::kGeomObject) : nullptr;
  // The name must resolve to a geometry object; otherwise the failure is logged and nothing is
  // added.
  if (!object || object->GetType() != Object::kGeomObject) {
    LogMessage(GetProgramLog(), "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
               name.c_str());
    return;
  }
  m_excluded.push_back(static_cast<GeomObject*>(object));
}

int COctreeManager::CountCulled() const {
  int n = 0;
  for (const auto& entry : m_staticEntries) n += entry->object->IsCulled() ? 1 : 0;
  return n;
}

void COctreeManager::ResetCulled() {
  for (auto& entry : m_staticEntries) entry->object->SetCulled(false);
}

void COctreeManager::SetMeshVisibilityTests(bool enabled) {
  // This reaches only objects now in the static set. Objects added by a later Build keep their own
  // setting.
  for (auto& entry : m_staticEntries)
    for (int m = 0; m < entry->object->GetMeshCount(); ++m) entry->object->GetMesh(m)->SetCullable(enabled);
}

void COctreeManager::DrawStats() {
  CDebugInfo* debug = GetDebugInfo();
  debug->AddText(200, 100, FormatString("Total object count: %zu", m_staticEntries.size()), D3DXCOLOR(1, 1, 1, 1));
  debug->AddText(200, 120, FormatString("Cctree occluded count: %d", CountCulled()), D3DXCOLOR(1, 1, 1, 1));
}

void COctreeManager::DrawDebug() {
  DrawStats();
  m_root->DrawDebug();
  // After the stats come red boxes for empty leaves, then a white box for each static object.
  for (const auto& entry : m_staticEntries) entry->DrawDebug();
}

void COctreeManager::DumpStaticObjects() const {
  CLog* log = GetProgramLog();
  LogMessage(log, "==================================================\n");
  LogMessage(log, "= Scene static objects (%d)\n", static_cast<int>(m_staticEntries.size()));
  int i = 1;
  for (const auto& entry : m_staticEntries)
    LogMessage(log, "(% 4i) Static object: \"%s\"\n", i++, entry->object->GetName().c_str());
  LogMessage(log, "==================================================\n");
}
