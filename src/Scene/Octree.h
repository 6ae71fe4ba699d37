// The static-object octree: the scene's static geometry objects in a tree of
// boxes, culled once per frame against the applied camera's six frustum
// planes. A node wholly inside (or outside) decides its whole subtree; only
// partly visible nodes visit their children.
//
//   COctreeManager    the static set, exclusions, Build / RebuildTree, Cull,
//                     RemoveObject, debug drawing and dump
//   OctreeNode        one box: its entries, corners, children and verdict
//   StaticObjectEntry a static object and its world box
//
// Render thread only.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

class GeomObject;
class GeometryScene;
class Object;

struct StaticObjectEntry {
  explicit StaticObjectEntry(GeomObject* object) : object(object) {}

  // The object's world box (without children); zero for an object without
  // meshes (logged).
  void UpdateBounds();
  void DrawDebug() const;

  GeomObject* object;
  D3DXVECTOR3 boundsMax{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 boundsMin{0.0f, 0.0f, 0.0f};
};

class OctreeNode {
 public:
  // Subdivision kinds.
  enum { kOctree = 1, kQuadtree = 2 };

  OctreeNode() = default;
  OctreeNode(const OctreeNode&) = delete;
  OctreeNode& operator=(const OctreeNode&) = delete;
  ~OctreeNode() = default;

  // The root (no parent) takes every entry and their union box; a child
  // takes the parent's entries that fit wholly in its box. Children are
  // made down to depth levels.
  void Build(const std::vector<StaticObjectEntry*>& entries, int subdivision, OctreeNode* parent, int depth);
  // Marks the objects of the node culled or not (see TestVisibility);
  // partly visible nodes visit their children.
  void Cull(const D3DXPLANE planes[6]);
  // The plane test alone: visible when every plane has a corner strictly
  // inside; fully inside when all 48 corner tests are.
  void TestVisibility(const D3DXPLANE planes[6]);
  bool IsVisible() const { return m_visible; }
  bool IsFullyInside() const { return m_fullyInside; }
  // Takes the entry out of this node and every descendant.
  void RemoveObject(StaticObjectEntry* entry);
  static int GetChildCount(int subdivision);
  void ComputeChildBox(int subdivision, int index, D3DXVECTOR3* childMin, D3DXVECTOR3* childMax) const;
  const D3DXVECTOR3& GetMax() const { return m_boxMax; }
  const D3DXVECTOR3& GetMin() const { return m_boxMin; }
  void SetMax(const D3DXVECTOR3& max) { m_boxMax = max; }
  void SetMin(const D3DXVECTOR3& min) { m_boxMin = min; }
  // The edges of every leaf without entries, in red.
  void DrawDebug() const;

  const std::vector<std::unique_ptr<OctreeNode>>& GetChildren() const { return m_children; }
  const std::vector<StaticObjectEntry*>& GetEntries() const { return m_entries; }
  const std::vector<D3DXVECTOR3>& GetCorners() const { return m_corners; }

 private:
  std::vector<std::unique_ptr<OctreeNode>> m_children;
  std::vector<StaticObjectEntry*> m_entries;  // not owned
  std::vector<D3DXVECTOR3> m_corners;
  D3DXVECTOR3 m_boxMax{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_boxMin{0.0f, 0.0f, 0.0f};
  bool m_visible = true;
  bool m_fullyInside = false;
};

class COctreeManager {
 public:
  explicit COctreeManager(GeometryScene* scene);
  COctreeManager(const COctreeManager&) = delete;
  COctreeManager& operator=(const COctreeManager&) = delete;
  ~COctreeManager();

  // Collects the static objects, takes their boxes and builds the tree.
  void Build(int subdivision, int depth);
  // Boxes and tree again, over the same static set.
  void RebuildTree(int subdivision, int depth);
  void CollectStaticObjects();
  // The per-frame step against the applied camera's planes.
  void Cull();
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return m_enabled; }
  void RemoveObject(GeomObject* object);
  void RemoveObject(Object* object);
  void AddExcludedStaticObject(GeomObject* object);
  void AddExcludedStaticObject(const std::string& name);
  int CountCulled() const;
  void ResetCulled();
  void SetMeshVisibilityTests(bool enabled);
  void DrawDebug();
  void DrawStats();
  void DumpStaticObjects() const;

  const std::vector<std::unique_ptr<StaticObjectEntry>>& GetStaticEntries() const { return m_staticEntries; }
  const std::vector<GeomObject*>& GetExcluded() const { return m_excluded; }
  OctreeNode* GetRoot() const { return m_root.get(); }

 private:
  GeometryScene* m_scene;
  std::vector<std::unique_ptr<StaticObjectEntry>> m_staticEntries;
  std::vector<GeomObject*> m_excluded;
  std::unique_ptr<OctreeNode> m_root;
  bool m_enabled = true;
};
