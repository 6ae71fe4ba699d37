// The drawable geometry of one material part of a scene object.
//
//   construction   from a pack mesh (Init): blend-data split, pooled vertex
//                  and index pieces, optional load-time reordering, the
//                  material; copies share the buffers, Clone owns its
//                  vertices
//   drawing        Render (one pushed state level per material pass, tangent
//                  and bone streams), RenderWireframe (debug)
//   culling        IsInFrustum (cached per world matrix and planes),
//                  IsOccluded, IsBoxInFrustum
//   queries        bounds, Pick (triangle octree or every triangle),
//                  SortTrianglesByDistance, CopyVertices, ChangeVertexFormat
//   tangents       PrepareTangents: tangent frames with crease splitting
//                  (TangentSpace.h), optionally read from cache files
//   skinning       SetSkinning, ApplyBoneMatrices ("BoneMatrices")
//   morphing       InterpolateFrames between two SoftwareMesh frames
//
// The mesh keeps a CPU copy of its vertices and 16-bit indices for picking,
// sorting and conversion; the pooled pieces (BufferManager.h) hold the
// copies that are drawn and are uploaded lazily after every change.
//
// Pack content is checked while loading: a mesh whose vertex or index bytes
// are short, whose indices point past its vertices or that has more than
// 65,535 vertices is logged and left empty (it draws and picks nothing).
//
// Render thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "Effects/EffectVariable.h"
#include "MeshSeams.h"
#include "SoftwareMesh.h"
#include "TangentSpace.h"
#include "Utils/RefCounter.h"

namespace ScenePack {
class Mesh;
}

class Material;
class Object;
class Technique;

using VertexPiece = CManagedBuffer<IDirect3DVertexBuffer9>;
using IndexPiece = CManagedBuffer<IDirect3DIndexBuffer9>;

// A cube of the picking octree of one mesh: the triangles that meet it
// (leaves) or eight children (inner nodes).
class TriangleOctreeNode {
 public:
  struct Triangle {
    uint32_t i0, i1, i2;
  };

  // Keeps the triangles meeting the cube (centre, edge); a node with at most
  // one of them, or deeper than 5, is a leaf.
  void Build(float edge, const D3DXVECTOR3& centre, const std::vector<Triangle>& triangles,
             const std::vector<D3DXVECTOR3>& positions, int depth);
  // The first triangle hit in this cube (children nearest first).
  bool Intersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const std::vector<D3DXVECTOR3>& positions,
                 D3DXVECTOR3* point) const;

  const std::vector<Triangle>& GetTriangles() const { return m_triangles; }
  const std::vector<TriangleOctreeNode>& GetChildren() const { return m_children; }
  const D3DXVECTOR3& GetCentre() const { return m_centre; }
  float GetEdge() const { return m_edge; }

 private:
  std::vector<Triangle> m_triangles;
  std::vector<TriangleOctreeNode> m_children;
  D3DXVECTOR3 m_centre{0, 0, 0};
  float m_edge = 0.0f;
};

// Möller-Trumbore test of the whole line through origin along direction
// against the triangle ABC; a hit behind the origin counts.
bool IntersectRayTriangle(D3DXVECTOR3* point, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);

// The bind-pose world matrix of an object: its first key frame times the
// first key frames of its ancestors, parent first.
D3DXMATRIX ComposeWorldMatrix(const Object* object);

class Mesh : public RefCounter {
 public:
  struct Bone {
    std::string name;
    uint8_t index;
  };
  // Per-vertex skinning data: three weights, four bone indices (255: none).
  struct BlendRecord {
    float weights[3];
    uint8_t bones[4];
  };
  static_assert(sizeof(BlendRecord) == 16);
  // One record of the tangent stream (stride 32).
  struct TangentRecord {
    float tangent[3];
    float one;
    float binormal[3];
    float last;
  };
  static_assert(sizeof(TangentRecord) == 32);

  static constexpr DWORD kTangentFVF = 0xa0200;  // two four-float texture sets
  static constexpr DWORD kBoneInfoFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
  static constexpr uint32_t kMaxVertices = 65535;

  // Meshes are made with new and shared by reference count: each holder
  // calls AddRef, and Release after its last use.
  // An empty mesh with no owner and no scene.
  Mesh();
  // Init from the pack mesh.
  Mesh(const ScenePack::Mesh& packMesh, MeshScene* scene, MeshOwner* owner, uint32_t meshIndex, bool optimise);
  Mesh(const Mesh& source);
  Mesh& operator=(const Mesh& source);
  ~Mesh() override;

  // Construction from a pack mesh (owner may be null: name ""); optimise
  // reorders faces and vertices for the vertex cache.
  void Init(const ScenePack::Mesh& packMesh, MeshScene* scene, MeshOwner* owner, uint32_t meshIndex, bool optimise);
  // A copy with its own vertex copy and vertex piece; like a mesh made with
  // new it has no holder yet (the first AddRef is the caller's).
  Mesh* Clone() const;

  // ---- drawing
  void Render(IDirect3DDevice9* device);
  void RenderWireframe();
  void WriteMeshInfo(const std::string& folder);

  // ---- culling
  bool IsInFrustum(bool update);
  bool IsOccluded(IDirect3DDevice9* device);
  bool IsBoxInFrustum(const D3DXPLANE planes[6]) const;
  bool WasOccluded() const { return m_occluded; }

  // ---- queries
  void GetBoundsMin(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const;
  void GetBoundsMax(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const;
  const D3DXVECTOR3* GetBoundingCorners() const { return m_corners; }
  bool Pick(D3DXVECTOR3* point, uint32_t* triangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
            const D3DXMATRIX& world) const;
  void SortTrianglesByDistance(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool farFirst);
  void InterpolateFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b);
  // Copies the vertices into dest (size bytes) in the given format (0: the
  // mesh's own).
  void CopyVertices(void* dest, uint32_t size, DWORD format) const;
  HRESULT FillVertexBuffer(IDirect3DVertexBuffer9* buffer) const;
  void CopyIndices(void* dest, uint32_t size) const;
  HRESULT FillIndexBuffer(IDirect3DIndexBuffer9* buffer) const;
  void SetBufferUsage(DWORD usage);
  // Re-creates the vertex copy and the vertex buffer in another vertex
  // format when it differs (what both formats have is kept, the rest is 0).
  void ChangeVertexFormat(DWORD format);
  void ReleaseBuffers();
  void ExtractBlendData();

  // ---- tangents
  void PrepareTangents();
  void EnsureTangents();
  bool LoadTangents(bool smoothed);
  void BuildTangents(bool smoothed, bool loaded);
  void SaveTangents(bool smoothed);
  bool ReadTangentMapping(const std::string& fileName);
  bool WriteTangentMapping(const std::string& path) const;
  const std::shared_ptr<VertexPiece>& GetTangentBuffer(bool smoothed) const {
    return smoothed ? m_tangentsSmoothed : m_tangents;
  }
  const std::vector<uint32_t>& GetTangentMapping() const { return m_tangentMapping; }
  const std::vector<uint32_t>& GetTangentIndices() const { return m_tangentIndices; }
  bool AreTangentsPrepared() const { return m_tangentsPrepared; }

  // ---- skinning
  void SetSkinning(bool on);
  bool IsSkinning() const { return m_skinning; }
  int ApplyBoneMatrices(IDirect3DDevice9* device, int stream);
  void ComputeBoneOffsets();
  void CreateBoneInfoBuffer();
  void AppendBoneNameSuffix(const std::string& text);
  void RenameBone(const std::string& oldName, const std::string& newName);
  void DrawBoneBoxes();
  const std::vector<BlendRecord>& GetBlendData() const { return m_blendData; }
  const std::shared_ptr<VertexPiece>& GetBoneInfoBuffer() const { return m_boneInfo; }

  // ---- triangle octree
  void BuildTriangleOctree();
  void DrawTriangleOctree(const D3DXMATRIX& matrix) const;
  const TriangleOctreeNode* GetTriangleOctree() const { return m_octree.get(); }

  // ---- accessors
  void SetOwner(MeshOwner* owner, uint32_t meshIndex) {
    m_owner = owner;
    m_meshIndex = meshIndex;
  }
  MeshOwner* GetOwner() const { return m_owner; }
  uint32_t GetMeshIndex() const { return m_meshIndex; }
  // The owner's name ("" without owner).
  std::string GetOwnerName() const;
  void SetDumpRenderInformation(bool dump) { m_dumpRenderInformation = dump; }
  void SetUseShaderDeclaration(bool use) { m_useFVF = !use; }
  void SetUseMaterial(bool use) { m_useMaterial = use; }
  void SetMaterial(Material* material);
  Material* GetMaterial() const { return m_material; }
  void SetCullMode(DWORD cullMode) { m_cullMode = cullMode; }
  DWORD GetCullMode() const { return m_cullMode; }
  void SetTranslucent(bool translucent) { m_translucent = translucent; }
  bool IsTranslucent() const { return m_translucent; }
  void SetCullable(bool cullable) { m_cullable = cullable; }
  bool IsCullable() const { return m_cullable; }
  DWORD GetVertexFormat() const { return m_fvf; }
  uint32_t GetStride() const { return m_stride; }
  uint16_t GetVertexCount() const { return static_cast<uint16_t>(m_vertexCount); }
  uint32_t GetIndexCount() const { return m_triangleCount * 3; }
  uint32_t GetTriangleCount() const { return m_triangleCount; }
  uint16_t GetIndex(uint32_t i) const { return (*m_indices)[i]; }
  uint32_t GetBoneCount() const { return static_cast<uint32_t>(m_bones.size()); }
  const Bone& GetBone(uint32_t i) const { return m_bones[i]; }
  uint8_t GetBoneIndex(uint32_t i) const { return m_bones[i].index; }
  DWORD GetVertexBufferUsage() const;
  IDirect3DVertexBuffer9* GetDeviceVertexBuffer() const;
  const std::shared_ptr<VertexPiece>& GetVertexBuffer() const { return m_vertexBuffer; }
  const std::shared_ptr<IndexPiece>& GetIndexBuffer() const { return m_indexBuffer; }
  // The vertex copy (vertex count x stride bytes) and the index copy.
  const std::vector<uint8_t>& GetVertices() const { return *m_vertices; }
  std::vector<uint8_t>& GetVertices() { return *m_vertices; }
  const std::vector<uint16_t>& GetIndices() const { return *m_indices; }
  const std::vector<uint8_t>& GetSmoothedVertices() const { return m_smoothedVertices; }
  bool HasSmoothNormals() const { return m_smoothNormals; }
  bool IsSmoothedUploaded() const { return m_uploadedSmoothed; }
  void SetOcclusionData(OcclusionVolumes* culler) { m_occlusion = culler; }
  // Orders meshes by their pooled device vertex buffer.
  static bool LessByVertexBuffer(const Mesh* a, const Mesh* b);

  // ---- process-wide counters and switches
  static uint32_t GetDrawnTriangleCount() { return s_drawnTriangles; }
  static void ResetDrawnTriangleCount() { s_drawnTriangles = 0; }
  static void AddDrawnTriangleCount(uint32_t n) { s_drawnTriangles += n; }
  static uint32_t GetDrawCallCount() { return s_drawCalls; }
  static void ResetDrawCallCount() { s_drawCalls = 0; }
  static void SetOptimizeMeshes(bool on) { s_optimizeMeshes = on; }
  static bool GetOptimizeMeshes() { return s_optimizeMeshes; }
  static void SetTangentCacheEnabled(bool on) { s_tangentCache = on; }
  static bool IsTangentCacheEnabled() { return s_tangentCache; }
  static void SetDebugVectorLength(float length) { s_debugVectorLength = length; }
  static float GetDebugVectorLength() { return s_debugVectorLength; }
  // The folder the tangent caches are read from ("Tangents" at start).
  static void SetTangentCacheFolder(const std::string& folder);

 private:
  bool LoadFromPack(const ScenePack::Mesh& packMesh, bool optimise);
  void CreateBuffers(bool optimise);
  void OptimizeOrder(std::vector<uint8_t>& vertices, std::vector<uint16_t>& indices);
  void UploadVertices(bool smoothed);
  void BuildSmoothedVertices();
  void ComputeBounds();
  void ClearGeometry();
  DWORD VertexUsage() const;
  std::string BufferName() const;
  void FillMenderVertices(bool smoothed, std::vector<TangentVertex>& out) const;
  void RemapVertexBuffer(bool smoothed);
  void RebuildIndexBuffer();
  void ReorderVertices();
  void CreateTangentBuffer(bool smoothed, const std::vector<TangentVertex>& vertices);
  bool TechniqueNeedsTangents() const;
  D3DXMATRIX OwnerWorld() const;

  std::shared_ptr<std::vector<uint8_t>> m_vertices;
  std::vector<uint8_t> m_smoothedVertices;
  uint32_t m_vertexCount = 0;
  std::shared_ptr<std::vector<uint16_t>> m_indices;
  uint32_t m_triangleCount = 0;
  Material* m_material = nullptr;
  // The default material made for a name the scene lacks, shared by copies.
  std::shared_ptr<Material> m_defaultMaterial;
  Technique* m_cachedTechnique = nullptr;
  bool m_omniPass = false;
  DWORD m_fvf = 0;
  std::vector<BlendRecord> m_blendData;
  bool m_translucent = false;
  std::shared_ptr<VertexPiece> m_vertexBuffer;
  uint32_t m_stride = 0;
  std::shared_ptr<IndexPiece> m_indexBuffer;
  DWORD m_cullMode = 0;
  D3DXVECTOR3 m_boundsMin{0, 0, 0};
  D3DXVECTOR3 m_boundsMax{0, 0, 0};
  D3DXVECTOR3 m_corners[8];
  D3DXPLANE m_cachedPlanes[6];
  D3DXMATRIX m_cachedWorld;
  bool m_visible = false;
  bool m_visibilityCached = false;
  bool m_cullable = true;
  bool m_useFVF = true;
  bool m_useMaterial = true;
  std::vector<Bone> m_bones;
  bool m_dumpRenderInformation = false;
  MeshOwner* m_owner = nullptr;
  uint32_t m_meshIndex = 0;
  bool m_tangentsPrepared = false;
  std::shared_ptr<VertexPiece> m_tangents;
  std::shared_ptr<VertexPiece> m_tangentsSmoothed;
  bool m_uploadedSmoothed = false;
  OcclusionVolumes* m_occlusion = nullptr;
  bool m_occluded = false;
  std::vector<uint32_t> m_tangentMapping;
  std::vector<uint32_t> m_tangentIndices;
  bool m_usageOverride = false;
  DWORD m_usage = 0;
  std::vector<D3DXVECTOR3> m_octreePositions;
  std::shared_ptr<TriangleOctreeNode> m_octree;
  MeshScene* m_scene = nullptr;
  std::shared_ptr<VertexPiece> m_boneInfo;
  std::vector<D3DXMATRIX> m_boneOffsets;
  std::vector<Object*> m_boneObjects;
  std::vector<D3DXVECTOR4> m_boneRows;
  bool m_skinning = false;
  Material* m_lastBoneMaterial = nullptr;
  std::weak_ptr<EffectVariable> m_boneVariable;
  bool m_boneOffsetsValid = false;
  bool m_smoothNormals = false;

  static uint32_t s_drawnTriangles;
  static uint32_t s_drawCalls;
  static bool s_optimizeMeshes;
  static bool s_tangentCache;
  static float s_debugVectorLength;
};
