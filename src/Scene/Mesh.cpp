/*
 * Holds one indexed triangle mesh: CPU copies of its vertices and 16-bit indices, the matching
 * device buffers, and what it needs to draw, cull and query itself. Init checks and loads a pack
 * mesh, splits blend data out of the vertices, optionally reorders faces and vertices, creates the
 * buffers and uploads plain or smoothed-normal vertices. Render draws every pass of the material
 * with optional tangent and bone streams; culling, picking, sorting and frame blending read the
 * CPU copies or the buffer data. Copies share vertex and index storage until Init, Clone or
 * ChangeVertexFormat gives a mesh its own.
 */
#include "Mesh.h"

#include <d3dx9mesh.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "Debug/DeviceStateDump.h"
#include "Effects/Material.h"
#include "Effects/Technique.h"
#include "GeometryUtils.h"
#include "Graphics/DeviceStateManager.h"
#include "Object.h"
#include "ScenePack/Scene.pb.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

// Running totals across all meshes; nothing here resets them.
uint32_t Mesh::s_drawnTriangles = 0;
uint32_t Mesh::s_drawCalls = 0;
// When false, LoadFromPack skips the reordering for every mesh.
bool Mesh::s_optimizeMeshes = true;
bool Mesh::s_tangentCache = false;
// Scale applied to the normal, tangent and binormal lines that RenderWireframe adds.
float Mesh::s_debugVectorLength = 0.01f;

namespace {

D3DXMATRIX MeshIdentityMatrix() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Treats the first twelve bytes of vertex i as its position.
D3DXVECTOR3 PositionAt(const uint8_t* vertices, uint32_t stride, uint32_t i) {
  D3DXVECTOR3 p;
  std::memcpy(&p, vertices + static_cast<size_t>(i) * stride, sizeof(p));
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Mesh::Mesh()
    : m_vertices(std::make_shared<std::vector<uint8_t>>()), m_indices(std::make_shared<std::vector<uint16_t>>()) {
  // Gives the visibility cache and the box corners defined values before any load.
  D3DXMatrixIdentity(&m_cachedWorld);
  for (D3DXPLANE& plane : m_cachedPlanes) plane = D3DXPLANE(0, 0, 0, 0);
  for (D3DXVECTOR3& corner : m_corners) corner = D3DXVECTOR3(0, 0, 0);
}

Mesh::Mesh(const ScenePack::Mesh& packMesh, MeshScene* scene, MeshOwner* owner, uint32_t meshIndex, bool optimise)
    : Mesh() {
  Init(packMesh, scene, owner, meshIndex, optimise);
}

// RefCounter's own copy runs first, then assignment copies the mesh data; vertex and index storage
// are shared, not duplicated.
Mesh::Mesh(const Mesh& source) : RefCounter(source) { *this = source; }

Mesh& Mesh::operator=(const Mesh& source) {
  if (this == &source) return *this;
  // Shares the source's vertex array, so writes made through the pointer by either mesh reach
  // both.
  m_vertices = source.m_vertices;
  m_smoothedVertices = source.m_smoothedVertices;
  m_vertexCount = source.m_vertexCount;
  m_indices = source.m_indices;
  m_triangleCount = source.m_triangleCount;
  m_material = source.m_material;
  m_defaultMaterial = source.m_defaultMaterial;
  m_cachedTechnique = source.m_cachedTechnique;
  m_omniPass = source.m_omniPass;
  m_fvf = source.m_fvf;
  m_blendData = source.m_blendData;
  m_translucent = source.m_translucent;
  // The device buffers are shared pointers too, so a copy draws from the same vertex and index
  // buffers.
  m_vertexBuffer = source.m_vertexBuffer;
  m_stride = source.m_stride;
  m_indexBuffer = source.m_indexBuffer;
  m_cullMode = source.m_cullMode;
  m_boundsMin = source.m_boundsMin;
  m_boundsMax = source.m_boundsMax;
  std::memcpy(m_corners, source.m_corners, sizeof(m_corners));
  std::memcpy(m_cachedPlanes, source.m_cachedPlanes, sizeof(m_cachedPlanes));
  m_cachedWorld = source.m_cachedWorld;
  m_visible = source.m_visible;
  m_visibilityCached = source.m_visibilityCached;
  m_cullable = source.m_cullable;
  m_useFVF = source.m_useFVF;
  m_useMaterial = source.m_useMaterial;
  m_bones = source.m_bones;
  m_dumpRenderInformation = source.m_dumpRenderInformation;
  m_owner = source.m_owner;
  m_meshIndex = source.m_meshIndex;
  m_tangentsPrepared = source.m_tangentsPrepared;
  m_tangents = source.m_tangents;
  m_tangentsSmoothed = source.m_tangentsSmoothed;
  m_uploadedSmoothed = source.m_uploadedSmoothed;
  m_occlusion = source.m_occlusion;
  m_occluded = source.m_occluded;
  m_tangentMapping = source.m_tangentMapping;
  m_tangentIndices = source.m_tangentIndices;
  m_usageOverride = source.m_usageOverride;
  m_usage = source.m_usage;
  m_octreePositions = source.m_octreePositions;
  m_octree = source.m_octree;
  m_scene = source.m_scene;
  m_boneInfo = source.m_boneInfo;
  m_boneOffsets = source.m_boneOffsets;
  m_boneObjects = source.m_boneObjects;
  m_boneRows = source.m_boneRows;
  m_skinning = source.m_skinning;
  m_lastBoneMaterial = nullptr;  // the variable points at the source's rows
  m_boneVariable.reset();
  m_boneOffsetsValid = source.m_boneOffsetsValid;
  m_smoothNormals = source.m_smoothNormals;
  return *this;
}

Mesh::~Mesh() {
  // The bone variable may still point at this mesh's rows.
  if (auto variable = m_boneVariable.lock()) {
    // Detaches only when the variable still points at this mesh's rows, so rows another mesh has
    // since installed are left alone.
    if (variable->GetVectorArray() == m_boneRows.data()) variable->SetVectorArray(nullptr, 0);
  }
}

std::string Mesh::GetOwnerName() const {
  // With no owner or no owner object the name is empty, so buffer names then start with their
  // suffix.
  Object* object = m_owner ? m_owner->GetMeshOwnerObject() : nullptr;
  return object ? object->GetName() : std::string();
}

D3DXMATRIX Mesh::OwnerWorld() const {
  Object* object = m_owner ? m_owner->GetMeshOwnerObject() : nullptr;
  // Identity when there is no owner object, so culling and wireframe lines fall back to mesh-local
  // space.
  return object ? object->GetWorldMatrix() : MeshIdentityMatrix();
}

// Example: owner "Box" and mesh index 3 give "Box_mesh03".
std::string Mesh::BufferName() const { return GetOwnerName() + FormatString("_mesh%02u", m_meshIndex); }

DWORD Mesh::VertexUsage() const {
  if (m_usageOverride) return m_usage;
  // An explicit SetBufferUsage wins; otherwise only meshes with blend data get dynamic buffers.
  return m_blendData.empty() ? 0 : D3DUSAGE_DYNAMIC;
}

void Mesh::Init(const ScenePack::Mesh& packMesh, MeshScene* scene, MeshOwner* owner, uint32_t meshIndex,
                bool optimise) {
  m_owner = owner;
  m_meshIndex = meshIndex;
  m_scene = scene;
  // Every flag is reset so that a reused mesh keeps no state from an earlier load.
  m_useMaterial = m_useFVF = m_cullable = true;
  m_translucent = m_dumpRenderInformation = m_tangentsPrepared = m_uploadedSmoothed = false;
  m_skinning = m_boneOffsetsValid = m_occluded = m_visibilityCached = false;
  // Smoothed normals are chosen once here, by whether the scene's name pattern matches the owner's
  // name.
  m_smoothNormals = scene && scene->MatchesMeshNamePattern(GetOwnerName());
  // Fresh arrays detach this mesh from any copies that shared its old data.
  m_vertices = std::make_shared<std::vector<uint8_t>>();
  m_indices = std::make_shared<std::vector<uint16_t>>();
  // A refused mesh ends empty with no buffers, and Render then returns before drawing.
  if (!LoadFromPack(packMesh, optimise)) ClearGeometry();
  // With no vertices the bounds stay at FLT_MAX and -FLT_MAX, an inverted box.
  ComputeBounds();
}

void Mesh::ClearGeometry() {
  m_vertices = std::make_shared<std::vector<uint8_t>>();
  m_indices = std::make_shared<std::vector<uint16_t>>();
  m_smoothedVertices.clear();
  m_blendData.clear();
  m_bones.clear();
  m_vertexCount = 0;
  m_triangleCount = 0;
  m_vertexBuffer.reset();
  m_indexBuffer.reset();
}

void Mesh::ComputeBounds() {
  const D3DXMATRIX identity = MeshIdentityMatrix();
  GetBoundsMin(&m_boundsMin, identity);
  GetBoundsMax(&m_boundsMax, identity);
  const D3DXVECTOR3& n = m_boundsMin;
  const D3DXVECTOR3& x = m_boundsMax;
  // Corners 0 and 1 are the minimum and the maximum, and the other six mix their components, all
  // in mesh-local space.
  m_corners[0] = {n.x, n.y, n.z};
  m_corners[1] = {x.x, x.y, x.z};
  m_corners[2] = {n.x, n.y, x.z};
  m_corners[3] = {n.x, x.y, x.z};
  m_corners[4] = {x.x, n.y, x.z};
  m_corners[5] = {x.x, n.y, n.z};
  m_corners[6] = {x.x, x.y, n.z};
  m_corners[7] = {n.x, x.y, n.z};
}

// Returns false (after logging why) for a mesh the pack describes wrongly;
// the caller then leaves it empty.
bool Mesh::LoadFromPack(const ScenePack::Mesh& packMesh, bool optimise) {
  const std::string owner = GetOwnerName();
  m_fvf = static_cast<DWORD>(packMesh.vertexformat());
  if (m_fvf & D3DFVF_DIFFUSE) LogMessage(GetProgramLog(), "Object %s[%u] have vertex color.\n", owner.c_str(), m_meshIndex);
  // The stride comes from the format alone, so the vertex bytes must follow that layout.
  m_stride = D3DXGetFVFVertexSize(m_fvf);
  const int32_t numVertices = packMesh.numvertices();
  if (numVertices > static_cast<int32_t>(kMaxVertices)) {
    // 16-bit indices cannot reach the vertices above 65,535.
    LogMessage(GetProgramLog(), "ERROR: Object %s contain more than 65535 vertices\n", owner.c_str());
    LogMessage(GetProgramLog(), "Mesh %u of object %s refused: %d vertices\n", m_meshIndex, owner.c_str(), numVertices);
    return false;
  }
  const std::string& bytes = packMesh.vertices();
  // A negative count, a stride too short for a position, or fewer bytes than count x stride
  // refuses the mesh; extra trailing bytes are ignored.
  if (numVertices < 0 || m_stride < 12 || bytes.size() < static_cast<size_t>(numVertices) * m_stride) {
    LogMessage(GetProgramLog(),
               "Mesh %u of object %s refused: %d vertices of %u bytes (format 0x%x) need more than its %zu bytes\n",
               m_meshIndex, owner.c_str(), numVertices, m_stride, static_cast<unsigned>(m_fvf), bytes.size());
    return false;
  }
  // Integer division drops a trailing partial triangle: 10 indices give 3 triangles and the tenth
  // index goes unused.
  const uint32_t triangles = packMesh.numindices() > 0 ? static_cast<uint32_t>(packMesh.numindices()) / 3 : 0;
  const std::string& indexBytes = packMesh.indices();
  // Each triangle needs three 16-bit indices, six bytes.
  if (indexBytes.size() < static_cast<size_t>(triangles) * 6) {
    LogMessage(GetProgramLog(), "Mesh %u of object %s refused: %u triangles need more than its %zu index bytes\n",
               m_meshIndex, owner.c_str(), triangles, indexBytes.size());
    return false;
  }
  std::vector<uint16_t> indices(static_cast<size_t>(triangles) * 3);
  if (!indices.empty()) std::memcpy(indices.data(), indexBytes.data(), indices.size() * 2);
  // Every index must name a loaded vertex; the later loops index the vertex array with these
  // values without checking them.
  for (uint16_t index : indices) {
    if (index >= numVertices) {
      LogMessage(GetProgramLog(), "Mesh %u of object %s refused: index %u of its %d vertices\n", m_meshIndex,
                 owner.c_str(), index, numVertices);
      return false;
    }
  }

  m_vertexCount = static_cast<uint32_t>(numVertices);
  m_vertices->assign(bytes.begin(), bytes.begin() + static_cast<size_t>(numVertices) * m_stride);
  // Must run before the buffers are made, since it can change the format and the stride.
  ExtractBlendData();

  m_triangleCount = triangles;
  *m_indices = std::move(indices);

  // Reordering is skipped for meshes with blend data, and whenever the caller or the global switch
  // says no.
  CreateBuffers(optimise && m_blendData.empty() && s_optimizeMeshes);
  // The buffer already holds the plain vertices, so this changes it only when smoothed normals are
  // wanted.
  UploadVertices(m_smoothNormals);

  Material* material = m_scene ? m_scene->FindMaterial(packMesh.materialname()) : nullptr;
  if (!material) {
    // Not added to the scene: the mesh and its copies keep it.
    m_defaultMaterial = std::make_shared<Material>();
    material = m_defaultMaterial.get();
    material->SetName(packMesh.materialname());
  } else if (material->IsMapPresent(6)) {
    FvfLayout layout{};
    DescribeFVF(layout, m_fvf);
    if (layout.texCoordCount == 1) material->GetLightMap().SetTexCoordIndex(0);
  }
  SetMaterial(material);

  if (!m_blendData.empty()) {
    // Bone names and indices are kept only for meshes whose vertices carried blend data.
    m_bones.reserve(packMesh.bone_size());
    for (const auto& bone : packMesh.bone()) m_bones.push_back({bone.name(), static_cast<uint8_t>(bone.index())});
  }
  return true;
}

void Mesh::ExtractBlendData() {
  // Formats with none of the tested bits carry no blend data and are left unchanged.
  if ((m_fvf & 0x100c) == 0) return;
  const DWORD fvf = (m_fvf & ~static_cast<DWORD>(0x100e)) | D3DFVF_XYZ;
  const uint32_t stride = D3DXGetFVFVertexSize(fvf);
  // The split expects 16 blend bytes right after the 12-byte position: for a reduced stride of 32
  // the pack stride must be 48. Any other size is logged and the vertices stay as loaded.
  if (stride + 16 != m_stride) {
    LogMessage(GetProgramLog(), "Mesh %u of object %s: blend format 0x%x not split\n", m_meshIndex,
               GetOwnerName().c_str(), static_cast<unsigned>(m_fvf));
    return;
  }
  std::vector<uint8_t> vertices(static_cast<size_t>(m_vertexCount) * stride);
  m_blendData.resize(m_vertexCount);
  for (uint32_t i = 0; i < m_vertexCount; ++i) {
    const uint8_t* src = m_vertices->data() + static_cast<size_t>(i) * m_stride;
    uint8_t* dst = vertices.data() + static_cast<size_t>(i) * stride;
    // Position first, then bytes 12 to 27 go to m_blendData, and the rest of the vertex moves down
    // to offset 12.
    std::memcpy(dst, src, 12);
    std::memcpy(&m_blendData[i], src + 12, 16);
    std::memcpy(dst + 12, src + 28, stride - 12);
  }
  *m_vertices = std::move(vertices);
  m_fvf = fvf;
  m_stride = stride;
}

void Mesh::CreateBuffers(bool optimise) {
  const std::string name = BufferName();
  // Works on copies so that the optimised order ends up in both the device buffers and the CPU
  // arrays.
  std::vector<uint8_t> vertices = *m_vertices;
  std::vector<uint16_t> indices = *m_indices;
  if (optimise && m_triangleCount > 0) OptimizeOrder(vertices, indices);

  m_indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
      static_cast<UINT>(indices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, name.c_str());
  if (!indices.empty()) std::memcpy(m_indexBuffer->GetData(true), indices.data(), indices.size() * 2);

  // Usage comes from VertexUsage, so an override from SetBufferUsage applies here too.
  m_vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(m_stride * m_vertexCount, m_fvf,
                                                                     VertexUsage() | D3DUSAGE_WRITEONLY,
                                                                     D3DPOOL_DEFAULT, false, name.c_str());
  if (!vertices.empty()) std::memcpy(m_vertexBuffer->GetData(true), vertices.data(), vertices.size());
  *m_vertices = std::move(vertices);
  *m_indices = std::move(indices);
}

void Mesh::OptimizeOrder(std::vector<uint8_t>& vertices, std::vector<uint16_t>& indices) {
  const std::string owner = GetOwnerName();
  // faceRemap[t] names the old face that moves to slot t.
  std::vector<DWORD> faceRemap(m_triangleCount);
  HRESULT hr = D3DXOptimizeFaces(indices.data(), m_triangleCount, m_vertexCount, FALSE, faceRemap.data());
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "FAILED to optimize mesh (parent object %s) index buffer: %s\n", owner.c_str(),
               DXGetErrorString(hr));
    return;
  }
  std::vector<uint16_t> reordered(indices.size());
  for (uint32_t t = 0; t < m_triangleCount; ++t) {
    // An out-of-range entry keeps the face where it was.
    const uint32_t from = faceRemap[t] < m_triangleCount ? faceRemap[t] : t;
    std::copy_n(indices.begin() + from * 3, 3, reordered.begin() + t * 3);
  }
  indices = std::move(reordered);

  std::vector<DWORD> vertexRemap(m_vertexCount);
  // Computed on the reordered faces. If this fails, the new face order stays with the original
  // vertices, and the indices still match them.
  hr = D3DXOptimizeVertices(indices.data(), m_triangleCount, m_vertexCount, FALSE, vertexRemap.data());
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", owner.c_str(),
               DXGetErrorString(hr));
    return;
  }
  // Old vertex i moves to position remap[i].
  std::vector<uint8_t> moved(vertices.size());
  for (uint32_t i = 0; i < m_vertexCount; ++i) {
    std::memcpy(moved.data() + static_cast<size_t>(vertexRemap[i]) * m_stride,
                vertices.data() + static_cast<size_t>(i) * m_stride, m_stride);
  }
  // Remapped so that each index still names the same vertex after the move: with remap[5] = 0,
  // index 5 becomes 0.
  for (uint16_t& k : indices) k = static_cast<uint16_t>(vertexRemap[k]);
  vertices = std::move(moved);
}

void Mesh::UploadVertices(bool smoothed) {
  // Does nothing when the buffer already holds the requested set. The flag starts false, so a
  // first call for plain vertices is a no-op.
  if (smoothed == m_uploadedSmoothed) return;
  if (smoothed && m_smoothedVertices.empty()) BuildSmoothedVertices();
  // Without a buffer the flag is not updated, so a later call tries the upload again.
  if (!m_vertexBuffer) return;
  const std::vector<uint8_t>& source = smoothed ? m_smoothedVertices : *m_vertices;
  // Copies no more than the buffer holds.
  const size_t bytes = std::min<size_t>(source.size(), m_vertexBuffer->GetDataLength());
  if (bytes) std::memcpy(m_vertexBuffer->GetData(true), source.data(), bytes);
  m_uploadedSmoothed = smoothed;
}

void Mesh::BuildSmoothedVertices() {
  m_smoothedVertices = *m_vertices;
  // Without normals or vertices, the smoothed set is a plain copy.
  if (!(m_fvf & D3DFVF_NORMAL) || m_vertexCount == 0) return;
  using Key = std::tuple<int, int, int>;
  auto key = [&](uint32_t i) {
    const D3DXVECTOR3 p = PositionAt(m_vertices->data(), m_stride, i);
    // Positions are scaled by 10000 and truncated toward zero, so nearby vertices share a key:
    // 0.00012 and 0.00019 both give 1.
    return Key{static_cast<int>(p.x * 10000.0f), static_cast<int>(p.y * 10000.0f), static_cast<int>(p.z * 10000.0f)};
  };
  std::map<Key, D3DXVECTOR3> sums;
  for (uint32_t t = 0; t < m_triangleCount; ++t) {
    const uint16_t* tri = m_indices->data() + t * 3;
    const D3DXVECTOR3 a = PositionAt(m_vertices->data(), m_stride, tri[0]);
    const D3DXVECTOR3 b = PositionAt(m_vertices->data(), m_stride, tri[1]);
    const D3DXVECTOR3 c = PositionAt(m_vertices->data(), m_stride, tri[2]);
    // Each face normal is normalised before summing, so every face counts the same whatever its
    // area.
    D3DXVECTOR3 ca = c - a, ba = b - a, n;
    D3DXVec3Cross(&n, &ca, &ba);
    D3DXVec3Normalize(&n, &n);
    for (int k = 0; k < 3; ++k) {
      // Summing by position key gives one shared normal to vertices that sit at the same position
      // but differ in other attributes.
      auto [it, added] = sums.try_emplace(key(tri[k]), D3DXVECTOR3(0, 0, 0));
      it->second += n;
    }
  }
  for (uint32_t i = 0; i < m_vertexCount; ++i) {
    auto it = sums.find(key(i));
    if (it == sums.end()) continue;
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &it->second);
    // The normal is written at byte 12, straight after the position.
    std::memcpy(m_smoothedVertices.data() + static_cast<size_t>(i) * m_stride + 12, &n, 12);
  }
}

void Mesh::SetMaterial(Material* material) {
  m_material = material;
  // Translucency follows only the alpha map; a null material counts as opaque.
  m_translucent = material && material->HasAlphaMap();
}

Mesh* Mesh::Clone() const {
  Mesh* clone = new Mesh(*this);
  // The clone gets its own vertex array and vertex buffer, while the index data, the index buffer
  // and the material stay shared with this mesh.
  clone->m_vertices = std::make_shared<std::vector<uint8_t>>(*m_vertices);
  clone->m_vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
      m_stride * m_vertexCount, m_fvf, VertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      (GetOwnerName() + FormatString("_mesh%02u_clone", m_meshIndex)).c_str());
  // The new buffer gets whichever set is uploaded now, smoothed or plain.
  const std::vector<uint8_t>& source = m_uploadedSmoothed ? m_smoothedVertices : *m_vertices;
  const size_t bytes = std::min<size_t>(source.size(), clone->m_vertexBuffer->GetDataLength());
  if (bytes) std::memcpy(clone->m_vertexBuffer->GetData(true), source.data(), bytes);
  return clone;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

bool Mesh::TechniqueNeedsTangents() const {
  Technique* technique = m_material ? m_material->GetSelectedTechnique() : nullptr;
  if (!technique) return false;
  // True as soon as any pass of the selected technique needs tangents.
  for (const Pass& pass : technique->GetPasses()) {
    if (pass.NeedsTangents()) return true;
  }
  return false;
}

void Mesh::Render(IDirect3DDevice9* device) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  // A null device falls back to the cache's device.
  if (!device) device = cache->GetDevice();
  if (!device || !m_vertexBuffer || !m_indexBuffer || m_triangleCount == 0) return;
  const bool withMaterial = m_material && m_useMaterial;
  const int passCount = withMaterial ? m_material->GetPassCount() : 1;
  if (passCount < 0) return;
  if (withMaterial) {
    Technique* technique = m_material->GetSelectedTechnique();
    // The technique name is checked again only when the selected technique changes.
    if (technique && technique != m_cachedTechnique) {
      m_cachedTechnique = technique;
      m_omniPass = technique->GetName() == "OmniPass";
    }
  }
  // Smoothed vertices are uploaded only for the omni technique on a smoothing mesh; any other
  // technique switches the buffer back to plain vertices.
  UploadVertices(m_smoothNormals && m_omniPass);

  for (int pass = 0; pass < passCount; ++pass) {
    // Paired with the PopStateLevel at the end of each pass.
    cache->PushStateLevel();
    int stream = 1;
    if (m_material && TechniqueNeedsTangents()) {
      std::shared_ptr<VertexPiece>& tangents = m_smoothNormals ? m_tangentsSmoothed : m_tangents;
      // Tangents are prepared on first need, in the set that matches the normals in use.
      if (!tangents) PrepareTangents();
      if (tangents) {
        IDirect3DVertexBuffer9* buffer = tangents->GetBuffer();
        // Stream 1 carries the tangent records, and stream 2 becomes the next free one.
        device->SetStreamSource(1, buffer, tangents->GetOffset(), sizeof(TangentRecord));
        stream = 2;
      }
    }
    // Stream 1 is cleared when no tangents are bound, so an earlier binding does not stay on it.
    if (stream == 1) device->SetStreamSource(1, nullptr, 0, 0);
    // Bone matrices apply only when skinning is on and bone info exists; otherwise the next stream
    // is cleared.
    if (m_skinning && m_boneInfo) {
      stream = ApplyBoneMatrices(device, stream);
    } else {
      device->SetStreamSource(stream, nullptr, 0, 0);
    }
    if (m_useFVF) {
      // Fixed-function format with no vertex shader; the material pass applied next may set a
      // shader of its own.
      device->SetFVF(m_fvf);
      device->SetVertexShader(nullptr);
    }
    if (withMaterial) m_material->RenderPass(device, pass);
    // A cull mode of 0 leaves whatever the pass set.
    if (m_cullMode != 0) cache->SetRenderState(D3DRS_CULLMODE, m_cullMode);
    if (m_dumpRenderInformation) {
      const std::string owner = GetOwnerName();
      LogMessage(GetProgramLog(), "Out render information %u mesh of %s object\n", m_meshIndex, owner.c_str());
      // The object name comes from the pack: it must not lead out of the
      // working folder.
      std::string safe = owner;
      for (char& c : safe) {
        if (c == '/' || c == '\\' || c == ':') c = '_';
      }
      // Example: an owner named "../a:b" becomes ".._a_b" and then "___a_b".
      for (size_t at; (at = safe.find("..")) != std::string::npos;) safe.replace(at, 2, "__");
      const std::string folder = FormatString("%s_Mesh%02u_Pass%02u", safe.c_str(), m_meshIndex, pass);
      DumpDeviceState(folder.c_str());
      WriteMeshInfo(folder);
    }
    IDirect3DIndexBuffer9* indexBuffer = m_indexBuffer->GetBuffer();
    // The start index is the buffer's offset counted in elements: an offset of 600 bytes with
    // 2-byte indices starts at 300.
    const UINT startIndex = m_indexBuffer->GetOffset() / m_indexBuffer->GetElementSize();
    device->SetIndices(indexBuffer);
    IDirect3DVertexBuffer9* vertexBuffer = m_vertexBuffer->GetBuffer();
    device->SetStreamSource(0, vertexBuffer, m_vertexBuffer->GetOffset(), m_stride);
    // When SyncClipPlane returns true, one triangle is drawn and the sync is repeated before the
    // full draw.
    if (cache->SyncClipPlane()) {
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_vertexCount, startIndex, 1);
      cache->SyncClipPlane();
    }
    // Base vertex 0: the stream offset set just above already places the vertex data.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_vertexCount, startIndex, m_triangleCount);
    s_drawnTriangles += m_triangleCount;
    s_drawCalls += 1;
    cache->PopStateLevel();
  }
}

void Mesh::RenderWireframe() {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = cache->GetDevice();
  if (!device || !m_vertexBuffer || !m_indexBuffer) return;
  cache->PushStateLevel();
  device->SetIndices(m_indexBuffer->GetBuffer());
  device->SetStreamSource(0, m_vertexBuffer->GetBuffer(), 0, m_stride);
  device->SetFVF(m_fvf);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  // White, flat wireframe: both stage-0 colour and alpha take the texture factor, and stage 1 is
  // off.
  cache->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  cache->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  cache->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // Here the stream starts at 0 and the buffer offset becomes a base vertex, which reaches the
  // same vertices as Render's stream offset.
  const INT baseVertex = static_cast<INT>(m_vertexBuffer->GetOffset() / std::max<uint32_t>(m_stride, 1));
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, m_vertexCount,
                               m_indexBuffer->GetOffset() / m_indexBuffer->GetElementSize(), m_triangleCount);
  s_drawnTriangles += m_triangleCount;

  const D3DXMATRIX world = OwnerWorld();
  D3DXMATRIX inverseTranspose;
  // Vectors use the inverse transpose of the world matrix; a singular world matrix falls back to
  // the world matrix itself.
  if (D3DXMatrixInverse(&inverseTranspose, nullptr, &world)) {
    D3DXMatrixTranspose(&inverseTranspose, &inverseTranspose);
  } else {
    inverseTranspose = world;
  }
  CDebugInfo* debug = GetDebugInfo();
  const uint8_t* vertices = m_vertexBuffer->GetData(false);
  const std::shared_ptr<VertexPiece>& tangents = m_smoothNormals ? m_tangentsSmoothed : m_tangents;
  const auto* records = tangents ? reinterpret_cast<const TangentRecord*>(tangents->GetData(false)) : nullptr;
  const uint32_t recordCount = tangents ? tangents->GetDataLength() / sizeof(TangentRecord) : 0;
  // Never reads past the buffer's data.
  const uint32_t count = std::min<uint32_t>(m_vertexCount, m_vertexBuffer->GetDataLength() / std::max<uint32_t>(m_stride, 1));
  auto line = [&](const D3DXVECTOR3& p, const float* v, const D3DXCOLOR& color) {
    D3DXVECTOR3 d(v[0], v[1], v[2]);
    D3DXVec3TransformNormal(&d, &d, &inverseTranspose);
    // Each line starts at the world-space vertex and runs along the transformed vector times
    // s_debugVectorLength.
    debug->AddLine(p, p + d * s_debugVectorLength, color);
  };
  // Without a debug-info object no lines are added, but the wireframe above is still drawn.
  for (uint32_t i = 0; debug && i < count; ++i) {
    D3DXVECTOR3 p = PositionAt(vertices, m_stride, i);
    D3DXVec3TransformCoord(&p, &p, &world);
    if (m_fvf & D3DFVF_NORMAL) {
      float n[3];
      std::memcpy(n, vertices + static_cast<size_t>(i) * m_stride + 12, 12);
      line(p, n, D3DXCOLOR(1, 0, 0, 1));
    }
    if (records && i < recordCount) {
      line(p, records[i].tangent, D3DXCOLOR(0, 1, 0, 1));
      line(p, records[i].binormal, D3DXCOLOR(0, 0, 1, 1));
    }
  }
  cache->PopStateLevel();
}

// ---------------------------------------------------------------------------
// Culling
// ---------------------------------------------------------------------------

bool Mesh::IsInFrustum(bool update) {
  // Without update, the result of the last test is returned.
  if (!update) return m_visible;
  const D3DXPLANE* planes = Camera::GetFrustumPlanes();
  const D3DXMATRIX* world = DeviceStateManager::GetInstance()->GetTransform(D3DTS_WORLD);
  // Missing planes or world transform count as visible and leave the cache untouched.
  if (!planes || !world) return true;
  // Byte comparison of the world matrix and all six planes, so any change at all triggers a new
  // test.
  if (m_visibilityCached && std::memcmp(&m_cachedWorld, world, sizeof(D3DXMATRIX)) == 0 &&
      std::memcmp(m_cachedPlanes, planes, sizeof(m_cachedPlanes)) == 0) {
    return m_visible;
  }
  m_cachedWorld = *world;
  std::memcpy(m_cachedPlanes, planes, sizeof(m_cachedPlanes));
  m_visibilityCached = true;
  m_visible = IsBoxInFrustum(planes);
  return m_visible;
}

bool Mesh::IsBoxInFrustum(const D3DXPLANE planes[6]) const {
  const D3DXMATRIX world = OwnerWorld();
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_corners[i], &world);
  for (int p = 0; p < 6; ++p) {
    bool inside = false;
    // A plane rejects the box only when all eight corners lie on its non-positive side, so a box
    // that passes every plane is reported visible even when it lies just outside a frustum edge.
    for (int i = 0; i < 8 && !inside; ++i) inside = PlaneDistance(planes[p], corners[i]) > 0.0f;
    if (!inside) return false;
  }
  return true;
}

bool Mesh::IsOccluded(IDirect3DDevice9* device) {
  (void)device;
  // Cleared first, so every early return reports the mesh as not occluded.
  m_occluded = false;
  if (!m_occlusion || !m_owner || !m_owner->IsOcclusionTested() || m_occlusion->GetOccluderVolumeCount() == 0) {
    return false;
  }
  // Corners are moved by the cache's current world transform, or by identity when it has none.
  const D3DXMATRIX* world = DeviceStateManager::GetInstance()->GetTransform(D3DTS_WORLD);
  const D3DXMATRIX matrix = world ? *world : MeshIdentityMatrix();
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_corners[i], &matrix);
  for (size_t o = 0; o < m_occlusion->GetOccluderVolumeCount(); ++o) {
    const D3DXPLANE* planes = m_occlusion->GetOccluderVolume(o);
    if (!planes) continue;
    bool hidden = true;
    // A volume hides the box only when every corner lies on the non-positive side of each of its
    // planes; the first such volume ends the search.
    for (int p = 0; p < OcclusionVolumes::kPlaneCount && hidden; ++p) {
      for (int i = 0; i < 8; ++i) {
        if (PlaneDistance(planes[p], corners[i]) > 0.0f) {
          hidden = false;
          break;
        }
      }
    }
    if (hidden) {
      m_occluded = true;
      break;
    }
  }
  return m_occluded;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

void Mesh::GetBoundsMin(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const {
  // With zero vertices the result stays FLT_MAX on every axis.
  D3DXVECTOR3 result(FLT_MAX, FLT_MAX, FLT_MAX);
  for (uint32_t i = 0; i < m_vertexCount; ++i) {
    D3DXVECTOR3 p = PositionAt(m_vertices->data(), m_stride, i);
    D3DXVec3TransformCoord(&p, &p, &matrix);
    result.x = std::min(result.x, p.x);
    result.y = std::min(result.y, p.y);
    result.z = std::min(result.z, p.z);
  }
  *out = result;
}

void Mesh::GetBoundsMax(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const {
  D3DXVECTOR3 result(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (uint32_t i = 0; i < m_vertexCount; ++i) {
    D3DXVECTOR3 p = PositionAt(m_vertices->data(), m_stride, i);
    D3DXVec3TransformCoord(&p, &p, &matrix);
    result.x = std::max(result.x, p.x);
    result.y = std::max(result.y, p.y);
    result.z = std::max(result.z, p.z);
  }
  *out = result;
}

// Möller–Trumbore test: u and w are the hit's barycentric coordinates, and t is how many direction
// lengths it lies from the origin.
bool IntersectRayTriangle(D3DXVECTOR3* point, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
  const D3DXVECTOR3 e1 = b - a;
  const D3DXVECTOR3 e2 = c - a;
  D3DXVECTOR3 p;
  D3DXVec3Cross(&p, &direction, &e2);
  const float det = D3DXVec3Dot(&e1, &p);
  // A determinant this close to zero means the ray runs parallel to the triangle's plane.
  if (std::fabs(det) < 1.1920929e-7f) return false;
  const D3DXVECTOR3 s = origin - a;
  const float u = D3DXVec3Dot(&s, &p) / det;
  if (u < 0.0f || u > 1.0f) return false;
  D3DXVECTOR3 q;
  D3DXVec3Cross(&q, &s, &e1);
  const float w = D3DXVec3Dot(&direction, &q) / det;
  if (w < 0.0f || u + w > 1.0f) return false;
  const float t = D3DXVec3Dot(&e2, &q) / det;
  if (point) *point = origin + direction * t;
  return true;
}

bool Mesh::Pick(D3DXVECTOR3* point, uint32_t* triangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                const D3DXMATRIX& world) const {
  // With an octree, the hit comes from it in mesh-local space, and *triangle is not written.
  if (m_octree) {
    D3DXMATRIX inverse, transpose;
    if (!D3DXMatrixInverse(&inverse, nullptr, &world)) return false;
    D3DXMatrixTranspose(&transpose, &world);
    D3DXVECTOR3 localOrigin, localDirection, hit;
    D3DXVec3TransformCoord(&localOrigin, &origin, &inverse);
    D3DXVec3TransformNormal(&localDirection, &direction, &transpose);
    if (!m_octree->Intersect(localOrigin, localDirection, m_octreePositions, &hit)) return false;
    if (point) D3DXVec3TransformCoord(point, &hit, &world);
    return true;
  }
  // Brute force over every triangle in world space, keeping the hit nearest the origin.
  float best = FLT_MAX;
  bool found = false;
  for (uint32_t t = 0; t < m_triangleCount; ++t) {
    D3DXVECTOR3 corners[3];
    for (int k = 0; k < 3; ++k) {
      corners[k] = PositionAt(m_vertices->data(), m_stride, (*m_indices)[t * 3 + k]);
      D3DXVec3TransformCoord(&corners[k], &corners[k], &world);
    }
    D3DXVECTOR3 hit;
    if (!IntersectRayTriangle(&hit, corners[0], corners[1], corners[2], origin, direction)) continue;
    const D3DXVECTOR3 d = hit - origin;
    const float distance = D3DXVec3Length(&d);
    if (!found || distance < best) {
      best = distance;
      found = true;
      if (point) *point = hit;
      if (triangle) *triangle = t;
    }
  }
  return found;
}

void Mesh::SortTrianglesByDistance(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool farFirst) {
  if (!m_vertexBuffer || !m_indexBuffer) return;
  const uint8_t* vertices = m_vertexBuffer->GetData(false);
  const uint32_t count = m_vertexBuffer->GetDataLength() / std::max<uint32_t>(m_stride, 1);
  // One distance per vertex the buffer's data holds.
  std::vector<float> distance(count);
  for (uint32_t i = 0; i < count; ++i) {
    D3DXVECTOR3 p = PositionAt(vertices, m_stride, i);
    D3DXVec3TransformCoord(&p, &p, &world);
    const D3DXVECTOR3 d = p - eye;
    distance[i] = D3DXVec3Length(&d);
  }
  struct Tri {
    uint16_t i[3];
  };
  // The index data is sorted in place as whole triangles, so the three indices of a triangle stay
  // together.
  auto* tris = reinterpret_cast<Tri*>(m_indexBuffer->GetData(true));
  const uint32_t triCount = m_indexBuffer->GetDataLength() / sizeof(Tri);
  auto key = [&](const Tri& t) {
    float sum = 0;
    // An index past the vertex data adds 0; distances 3, 6 and 9 give a key of 6.
    for (uint16_t k : t.i) sum += k < count ? distance[k] : 0.0f;
    return sum * 0.33333334f;
  };
  if (farFirst) {
    std::sort(tris, tris + triCount, [&](const Tri& a, const Tri& b) { return key(a) > key(b); });
  } else {
    std::sort(tris, tris + triCount, [&](const Tri& a, const Tri& b) { return key(a) < key(b); });
  }
}

void Mesh::InterpolateFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b) {
  if (!m_vertexBuffer) return;
  uint8_t* data = m_vertexBuffer->GetData(true);
  const uint32_t count = std::min<uint32_t>(m_vertexCount, m_vertexBuffer->GetDataLength() / std::max<uint32_t>(m_stride, 1));
  // Only vertices present in both frames can be blended.
  const uint32_t sourceCount = std::min(a.GetVertexCount(), b.GetVertexCount());
  // The position and, where the vertices have one, the normal after it;
  // never more than one vertex holds.
  const bool normalFollows = (m_fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ && (m_fvf & D3DFVF_NORMAL);
  const size_t bytes = std::min<size_t>(m_stride, normalFollows ? sizeof(SoftwareMesh::Vertex) : 12);
  // Linear blend: with t = 0.25, each value is 0.75 of frame a plus 0.25 of frame b.
  const float s = 1.0f - t;
  for (uint32_t i = 0; i < count; ++i) {
    // After tangent splitting the vertices are in mended order: each takes
    // the frame vertex it was made from.
    const uint32_t source = i < m_tangentMapping.size() ? m_tangentMapping[i] : i;
    if (source >= sourceCount) continue;
    const SoftwareMesh::Vertex& va = a.GetVertices()[source];
    const SoftwareMesh::Vertex& vb = b.GetVertices()[source];
    const SoftwareMesh::Vertex v{va.position * s + vb.position * t, va.normal * s + vb.normal * t};
    std::memcpy(data + static_cast<size_t>(i) * m_stride, &v, bytes);
  }
}

void Mesh::CopyVertices(void* dest, uint32_t size, DWORD format) const {
  if (!dest) return;
  if (format == 0 || format == m_fvf) {
    // Same format, or format 0: a raw copy of the smaller of size and the stored bytes.
    std::memcpy(dest, m_vertices->data(), std::min<size_t>(size, m_vertices->size()));
    return;
  }
  // Fields the destination has but the source lacks stay zero.
  std::memset(dest, 0, size);
  const uint32_t destStride = D3DXGetFVFVertexSize(format);
  if (destStride == 0) return;
  FvfLayout from{}, to{};
  DescribeFVF(from, m_fvf);
  DescribeFVF(to, format);
  // Only as many vertices as the destination holds.
  const uint32_t count = std::min(m_vertexCount, size / destStride);
  // Example: a size of 100 with a 24-byte destination stride copies 4 vertices.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* src = m_vertices->data() + static_cast<size_t>(i) * m_stride;
    uint8_t* dst = static_cast<uint8_t*>(dest) + static_cast<size_t>(i) * destStride;
    // The position is taken as the first twelve bytes in both layouts.
    std::memcpy(dst, src, 12);
    if (from.hasNormal && to.hasNormal) std::memcpy(dst + to.normalOffset, src + from.normalOffset, 12);
    if (from.hasDiffuse && to.hasDiffuse) std::memcpy(dst + to.diffuseOffset, src + from.diffuseOffset, 4);
    // Up to three sets, each copied as two floats; a set that either side lacks is skipped.
    for (int set = 0; set < 3; ++set) {
      if (set < from.texCoordCount && set < to.texCoordCount) {
        std::memcpy(dst + to.texCoordOffset + set * 8, src + from.texCoordOffset + set * 8, 8);
      }
    }
  }
}

HRESULT Mesh::FillVertexBuffer(IDirect3DVertexBuffer9* buffer) const {
  if (!buffer) return D3DERR_INVALIDCALL;
  void* data = nullptr;
  // Locks the whole buffer and converts the vertices to the buffer's own format.
  HRESULT hr = buffer->Lock(0, 0, &data, 0);
  if (FAILED(hr)) return hr;
  D3DVERTEXBUFFER_DESC desc{};
  buffer->GetDesc(&desc);
  CopyVertices(data, desc.Size, desc.FVF);
  buffer->Unlock();
  return D3D_OK;
}

void Mesh::CopyIndices(void* dest, uint32_t size) const {
  if (!dest) return;
  // An odd size is rounded down to whole indices: 7 bytes copy 6.
  std::memcpy(dest, m_indices->data(), std::min<size_t>(size / 2 * 2, m_indices->size() * 2));
}

HRESULT Mesh::FillIndexBuffer(IDirect3DIndexBuffer9* buffer) const {
  if (!buffer) return D3DERR_INVALIDCALL;
  void* data = nullptr;
  HRESULT hr = buffer->Lock(0, 0, &data, 0);
  if (FAILED(hr)) return hr;
  D3DINDEXBUFFER_DESC desc{};
  buffer->GetDesc(&desc);
  CopyIndices(data, desc.Size);
  buffer->Unlock();
  return D3D_OK;
}

void Mesh::SetBufferUsage(DWORD usage) {
  // Recorded first, so buffers created later through VertexUsage use it too.
  m_usageOverride = true;
  m_usage = usage;
  const std::string name = BufferName();
  auto replace = [&](std::shared_ptr<VertexPiece>& piece) {
    // Pieces already at this usage are kept.
    if (!piece || piece->GetUsage() == usage) return;
    auto fresh = CVertexBufferManager::GetInstance()->CreateBuffer(piece->GetDataLength(), piece->GetFormat(), usage,
                                                                   piece->GetPool(), piece->IsDedicated(), name.c_str());
    if (piece->GetDataLength()) std::memcpy(fresh->GetData(true), piece->GetData(false), piece->GetDataLength());
    piece = fresh;
  };
  replace(m_vertexBuffer);
  // Only the tangent set that matches the current normals is replaced.
  replace(m_smoothNormals ? m_tangentsSmoothed : m_tangents);
}

void Mesh::ChangeVertexFormat(DWORD format) {
  const UINT stride = D3DXGetFVFVertexSize(format);
  if (format == m_fvf || stride == 0) return;
  std::vector<uint8_t> converted(static_cast<size_t>(stride) * m_vertexCount);
  CopyVertices(converted.data(), static_cast<uint32_t>(converted.size()), format);
  // A copy of its own: meshes assigned from this one keep their format.
  m_vertices = std::make_shared<std::vector<uint8_t>>(std::move(converted));
  // The smoothed data belongs to the old layout; clearing it and the flag makes a later
  // UploadVertices(true) rebuild it from the new vertices.
  m_smoothedVertices.clear();
  m_uploadedSmoothed = false;
  m_fvf = format;
  m_stride = stride;
  // Keeps the old buffer's usage when there is one.
  const DWORD usage = m_vertexBuffer ? m_vertexBuffer->GetUsage() : (VertexUsage() | D3DUSAGE_WRITEONLY);
  m_vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(m_stride * m_vertexCount, m_fvf, usage,
                                                                     D3DPOOL_DEFAULT, false, BufferName().c_str());
  if (m_vertexBuffer && !m_vertices->empty())
    std::memcpy(m_vertexBuffer->GetData(true), m_vertices->data(), m_vertices->size());
}

DWORD Mesh::GetVertexBufferUsage() const { return m_vertexBuffer ? m_vertexBuffer->GetUsage() : 0; }

IDirect3DVertexBuffer9* Mesh::GetDeviceVertexBuffer() const {
  return m_vertexBuffer ? m_vertexBuffer->GetBuffer() : nullptr;
}

bool Mesh::LessByVertexBuffer(const Mesh* a, const Mesh* b) {
  // std::less gives a total order on pointers, so sorting with this groups meshes by device
  // buffer, null included.
  return std::less<IDirect3DVertexBuffer9*>()(a->GetDeviceVertexBuffer(), b->GetDeviceVertexBuffer());
}

void Mesh::ReleaseBuffers() {
  m_vertexBuffer.reset();
  m_indexBuffer.reset();
}

// ---------------------------------------------------------------------------
// Software meshes
// ---------------------------------------------------------------------------

SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& packMesh) {
  const uint32_t stride = D3DXGetFVFVertexSize(static_cast<DWORD>(packMesh.vertexformat()));
  const std::string& bytes = packMesh.vertices();
  // A negative count is taken as 0.
  size_t count = packMesh.numvertices() > 0 ? static_cast<size_t>(packMesh.numvertices()) : 0;
  if (stride < sizeof(Vertex) || bytes.size() < count * stride) {
    // Example: 10 vertices of 32 bytes with only 200 bytes keeps 6.
    const size_t held = stride >= sizeof(Vertex) ? bytes.size() / stride : 0;
    LogMessage(GetProgramLog(), "Mesh frame with %zu vertices of %u bytes holds only %zu of them\n", count, stride,
               held);
    count = held;
  }
  m_vertices.resize(count);
  // Only the first sizeof(Vertex) bytes of each vertex are read; the rest of the stride is
  // skipped.
  for (size_t i = 0; i < count; ++i) std::memcpy(&m_vertices[i], bytes.data() + i * stride, sizeof(Vertex));
}
