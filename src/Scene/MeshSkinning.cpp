// Shader skinning of a mesh ("BoneMatrices" rows and the bone-info stream),
// its triangle octree for picking and the render-dump information file.
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Debug/DebugInfo.h"
#include "Effects/Material.h"
#include "Effects/Technique.h"
#include "GeometryUtils.h"
#include "Mesh.h"
#include "Object.h"
#include "Utils/Log.h"

// ---------------------------------------------------------------------------
// Skinning
// ---------------------------------------------------------------------------

D3DXMATRIX ComposeWorldMatrix(const Object* object) {
  // Builds the bind-pose world matrix from each object's first key frame, not from its current
  // world matrix. A null object gives identity.
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (!object) return m;
  m = object->GetFirstKeyFrame().second;
  // Each ancestor's first key-frame matrix is multiplied on the right while walking upward. With
  // D3DX row vectors, a point passes through the child's matrix first, then its parent's, then the
  // grandparent's.
  for (const Object* parent = object->GetParent(); parent; parent = parent->GetParent()) {
    const D3DXMATRIX p = parent->GetFirstKeyFrame().second;
    D3DXMatrixMultiply(&m, &m, &p);
  }
  return m;
}

void Mesh::SetSkinning(bool on) {
  m_skinning = on;
  if (!on) return;
  // Turning skinning on builds the bone-info stream once, and only when blend records exist. It
  // also forces the bone offsets to be recomputed. Turning skinning off keeps the buffer and
  // leaves m_cullable as it is.
  if (!m_blendData.empty() && !m_boneInfo) {
    CreateBoneInfoBuffer();
    m_boneOffsetsValid = false;
  }
  m_cullable = false;
}

void Mesh::CreateBoneInfoBuffer() {
  m_boneInfo = CVertexBufferManager::GetInstance()->CreateBuffer(
      static_cast<UINT>(m_blendData.size() * sizeof(BlendRecord)), kBoneInfoFVF, 0, D3DPOOL_DEFAULT, false, "BoneInfo");
  // Record i of the stream mirrors blend record i, so it must follow the vertex order.
  // RemapVertexBuffer calls this again after it reorders the blend records.
  auto* out = reinterpret_cast<BlendRecord*>(m_boneInfo->GetData(true));
  for (size_t i = 0; i < m_blendData.size(); ++i) {
    const BlendRecord& in = m_blendData[i];
    // Bone index 255 marks an unused slot. It becomes bone 0 with weight 0, so the slot names a
    // valid row that adds nothing. Example: bones {7,255,255,255} with weights {1,0.4,0.2} give
    // bones {7,0,0,0} and weights {1,0,0}.
    for (int k = 0; k < 3; ++k) out[i].weights[k] = in.bones[k] == 255 ? 0.0f : in.weights[k];
    for (int k = 0; k < 4; ++k) out[i].bones[k] = in.bones[k] == 255 ? 0 : in.bones[k];
  }
}

void Mesh::ComputeBoneOffsets() {
  const size_t count = m_bones.size();
  // Both arrays are sized by the bone count and indexed by Bone::index. A slot that no bone fills
  // keeps a null object and an identity offset.
  m_boneObjects.assign(count, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_boneOffsets.assign(count, identity);
  const D3DXMATRIX ownerBind = ComposeWorldMatrix(m_owner ? m_owner->GetMeshOwnerObject() : nullptr);
  for (const Bone& bone : m_bones) {
    // An index past the bone count is logged and skipped, so nothing is written out of range.
    if (bone.index >= count) {
      LogMessage(GetProgramLog(), "Mesh %u of object %s: bone %s has index %u of %zu bones; ignored\n", m_meshIndex,
                 GetOwnerName().c_str(), bone.name.c_str(), bone.index, count);
      continue;
    }
    // Type 3 accepts an object of any type as the bone.
    Object* object = m_scene ? m_scene->FindObject(bone.name, 3) : nullptr;
    if (!object) {
      // The bone stays at its bind pose: its vertices go to the world
      // through the owner's bind matrix.
      m_boneOffsets[bone.index] = ownerBind;
      LogMessage(GetProgramLog(), "Mesh %u of object %s: no object for bone %s\n", m_meshIndex,
                 GetOwnerName().c_str(), bone.name.c_str());
      continue;
    }
    m_boneObjects[bone.index] = object;
    D3DXMATRIX inverse;
    const D3DXMATRIX bind = ComposeWorldMatrix(object);
    if (!D3DXMatrixInverse(&inverse, nullptr, &bind)) D3DXMatrixIdentity(&inverse);
    // Offset = owner bind × inverse(bone bind). It takes a mesh-local vertex to the world at bind
    // time, then into the bone's bind space. ApplyBoneMatrices then multiplies by the bone's
    // current world matrix, so an unmoved bone yields just the owner bind matrix. A singular bind
    // matrix gets identity as its inverse.
    D3DXMatrixMultiply(&m_boneOffsets[bone.index], &ownerBind, &inverse);
  }
  m_boneOffsetsValid = true;
}

int Mesh::ApplyBoneMatrices(IDirect3DDevice9* device, int stream) {
  // Offsets are computed lazily. Renaming bones, remapping vertices or switching skinning on
  // clears the flag, so the next draw recomputes them.
  if (!m_boneOffsetsValid) ComputeBoneOffsets();
  // The weak handle to "BoneMatrices" is looked up again only when the material changed or the
  // effect variable was released.
  if (m_material != m_lastBoneMaterial || m_boneVariable.expired()) {
    Technique* technique = m_material ? m_material->GetSelectedTechnique() : nullptr;
    m_boneVariable = technique ? technique->GetVariable("BoneMatrices") : EffectVariablePtr();
    m_lastBoneMaterial = m_material;
  }
  EffectVariablePtr variable = m_boneVariable.lock();
  // Without that variable or the bone-info buffer, nothing is bound and the caller's stream index
  // comes back unchanged.
  if (!variable || !m_boneInfo) return stream;
  const size_t count = m_boneOffsets.size();
  // Each bone gets three float4 rows, and row j holds column j of the 4×4 matrix with its
  // translation in w. So dot(float4(position, 1), row j) gives output coordinate j. Example: a
  // pure translation (5, 0, 2) gives rows (1,0,0,5), (0,1,0,0), (0,0,1,2).
  m_boneRows.resize(count * 3);
  for (size_t k = 0; k < count; ++k) {
    D3DXMATRIX m = m_boneOffsets[k];
    // A bone without a scene object uses its offset alone. For a bone whose object was not found,
    // that offset is the owner bind matrix.
    if (m_boneObjects[k]) D3DXMatrixMultiply(&m, &m_boneOffsets[k], &m_boneObjects[k]->GetWorldMatrix());
    m_boneRows[k * 3 + 0] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
    m_boneRows[k * 3 + 1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
    m_boneRows[k * 3 + 2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
  }
  variable->SetVectorArray(m_boneRows.data(), static_cast<uint32_t>(m_boneRows.size()));
  device->SetStreamSource(stream, m_boneInfo->GetBuffer(), m_boneInfo->GetOffset(), sizeof(BlendRecord));
  // The next free stream index is returned, so the caller can bind further streams after the
  // bone-info one.
  return stream + 1;
}

void Mesh::AppendBoneNameSuffix(const std::string& text) {
  // The changed names take effect at the next ApplyBoneMatrices, which resolves the bone objects
  // again.
  for (Bone& bone : m_bones) bone.name += text;
  m_boneOffsetsValid = false;
}

void Mesh::RenameBone(const std::string& oldName, const std::string& newName) {
  for (Bone& bone : m_bones) {
    // Only the first bone with that name is renamed. Offsets are invalidated even when no bone
    // matched.
    if (bone.name == oldName) {
      bone.name = newName;
      break;
    }
  }
  m_boneOffsetsValid = false;
}

void Mesh::DrawBoneBoxes() {
  CDebugInfo* debug = GetDebugInfo();
  if (!debug) return;
  const D3DXVECTOR3 extent = m_boundsMax - m_boundsMin;
  // Boxes are a tenth of the smallest bounds extent: bounds of 2 × 4 × 10 give 0.2-unit boxes. A
  // flat mesh gives zero-size boxes.
  const float size = 0.1f * std::min({extent.x, extent.y, extent.z});
  for (Object* object : m_boneObjects) {
    // Bones that found no scene object get no box.
    if (!object) continue;
    const float* p = object->GetWorldPosition();
    debug->AddAxisBox(D3DXVECTOR3(p[0], p[1], p[2]), size, size, size, D3DXCOLOR(1, 1, 0, 1));
  }
}

// ---------------------------------------------------------------------------
// Render dump
// ---------------------------------------------------------------------------

void Mesh::WriteMeshInfo(const std::string& folder) {
  // A failure to create the folder, such as when it already exists, is ignored; only the open
  // decides. The file is rewritten on each call, and a mesh without a material leaves it empty.
  CreateDirectoryA(folder.c_str(), nullptr);
  FILE* file = std::fopen((folder + "/MeshInfo.txt").c_str(), "wb");
  if (!file) return;
  if (m_material) {
    // The ambient line appears only for omni-pass materials. A missing technique prints "none"
    // with 0 passes.
    if (m_material->IsOmniPass()) {
      Technique* ambient = m_material->GetAmbientTechnique();
      std::fprintf(file, "Ambient effect: %s [%u]\n", ambient ? ambient->GetName().c_str() : "none",
                   ambient ? static_cast<unsigned>(ambient->GetPassCount()) : 0u);
    }
    Technique* technique = m_material->GetSelectedTechnique();
    std::fprintf(file, "Effect: %s; Technique: %s [%u]\n", m_material->GetEffectName().c_str(),
                 technique ? technique->GetName().c_str() : "none",
                 technique ? static_cast<unsigned>(technique->GetPassCount()) : 0u);
  }
  std::fclose(file);
}

// ---------------------------------------------------------------------------
// Triangle octree
// ---------------------------------------------------------------------------

void TriangleOctreeNode::Build(float edge, const D3DXVECTOR3& centre, const std::vector<Triangle>& triangles,
                               const std::vector<D3DXVECTOR3>& positions, int depth) {
  m_centre = centre;
  m_edge = edge;
  m_triangles.clear();
  m_children.clear();
  std::vector<Triangle> kept;
  // Triangles are moved into the node's unit space: centred on the node and divided by its edge,
  // so the node spans -0.5..0.5 on each axis. Only triangles for which TriangleCubeIntersect
  // returns 0 are kept. An edge of 0 collapses every vertex onto the centre.
  const float scale = edge > 0.0f ? 1.0f / edge : 0.0f;
  for (const Triangle& t : triangles) {
    const D3DXVECTOR3 a = (positions[t.i0] - centre) * scale;
    const D3DXVECTOR3 b = (positions[t.i1] - centre) * scale;
    const D3DXVECTOR3 c = (positions[t.i2] - centre) * scale;
    if (TriangleCubeIntersect(a, b, c) == 0) kept.push_back(t);
  }
  // A node with at most one triangle, or at depth 6, becomes a leaf. Triangles are stored only in
  // leaves, and a triangle that crosses child boundaries is kept by every child it passes.
  if (kept.size() <= 1 || depth > 5) {
    m_triangles = std::move(kept);
    return;
  }
  static const float kSigns[8][3] = {{1, 1, 1},   {1, 1, -1},   {-1, 1, -1},  {-1, 1, 1},
                                     {1, -1, 1},  {1, -1, -1},  {-1, -1, -1}, {-1, -1, 1}};
  m_children.resize(8);
  for (int i = 0; i < 8; ++i) {
    const D3DXVECTOR3 offset(kSigns[i][0], kSigns[i][1], kSigns[i][2]);
    // Each child has half the edge and is moved a quarter edge along each axis. Example: a root of
    // edge 8 at the origin gives child 0 an edge of 4, centred at (2, 2, 2) and spanning 0..4.
    m_children[i].Build(edge / 2, centre + offset * (edge / 4), kept, positions, depth + 1);
  }
}

bool TriangleOctreeNode::Intersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                                   const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* point) const {
  const D3DXVECTOR3 half(m_edge / 2, m_edge / 2, m_edge / 2);
  const BoundingBox box{m_centre - half, m_centre + half};
  // The node's cube is tested first, so whole subtrees that the ray misses are skipped.
  if (!RayIntersectsBox(box, origin, direction)) return false;
  if (!m_triangles.empty()) {
    for (const Triangle& t : m_triangles) {
      // In a leaf, the first triangle in stored order that the ray hits is reported, with the hit
      // point written to point.
      if (IntersectRayTriangle(point, positions[t.i0], positions[t.i1], positions[t.i2], origin, direction)) {
        return true;
      }
    }
    return false;
  }
  if (m_children.empty()) return false;
  int order[8];
  float distance[8];
  for (int i = 0; i < 8; ++i) {
    const D3DXVECTOR3 d = m_children[i].m_centre - origin;
    distance[i] = D3DXVec3Length(&d);
    order[i] = i;
  }
  // Children are tried in order of their centre's distance from the ray origin, with ties keeping
  // index order. The first child that reports a hit ends the search.
  std::stable_sort(order, order + 8, [&](int a, int b) { return distance[a] < distance[b]; });
  for (int i : order) {
    if (m_children[i].Intersect(origin, direction, positions, point)) return true;
  }
  return false;
}

void Mesh::BuildTriangleOctree() {
  m_octreePositions.resize(m_vertexCount);
  for (uint32_t i = 0; i < m_vertexCount; ++i) {
    // The first 12 bytes of each vertex are its position. Nodes store only vertex indices, so
    // lookups need these positions.
    std::memcpy(&m_octreePositions[i], m_vertices->data() + static_cast<size_t>(i) * m_stride, 12);
  }
  std::vector<TriangleOctreeNode::Triangle> triangles(m_triangleCount);
  for (uint32_t t = 0; t < m_triangleCount; ++t) {
    triangles[t] = {(*m_indices)[t * 3], (*m_indices)[t * 3 + 1], (*m_indices)[t * 3 + 2]};
  }
  float largest = 0.0f;
  // The root cube is centred on the origin, with an edge twice the largest corner coordinate.
  // Example: corners reaching x = -3 and y = 1.5 give an edge of 6, spanning -3..3 on every axis.
  for (const D3DXVECTOR3& c : m_corners) largest = std::max({largest, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
  auto root = std::make_shared<TriangleOctreeNode>();
  root->Build(2.0f * largest, D3DXVECTOR3(0, 0, 0), triangles, m_octreePositions, 0);
  m_octree = root;
}

void Mesh::DrawTriangleOctree(const D3DXMATRIX& matrix) const {
  CDebugInfo* debug = GetDebugInfo();
  if (!debug || !m_octree) return;
  // Nodes are walked with an explicit stack, and every node is drawn, interior ones included.
  std::vector<const TriangleOctreeNode*> stack{m_octree.get()};
  while (!stack.empty()) {
    const TriangleOctreeNode* node = stack.back();
    stack.pop_back();
    const float h = node->GetEdge() / 2;
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) {
      // Bits 0, 1 and 2 of i pick the x, y and z side of corner i.
      const D3DXVECTOR3 c = node->GetCentre() + D3DXVECTOR3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h);
      D3DXVec3TransformCoord(&corners[i], &c, &matrix);
    }
    for (int i = 0; i < 8; ++i) {
      // Corner i is joined to corner i|bit only when that bit is clear in i, so each of the cube's
      // 12 edges is drawn once.
      for (int bit = 1; bit < 8; bit <<= 1) {
        if (!(i & bit)) debug->AddLine(corners[i], corners[i | bit], D3DXCOLOR(0, 1, 1, 1));
      }
    }
    for (const TriangleOctreeNode& child : node->GetChildren()) stack.push_back(&child);
  }
}
