// Tangent frames of a mesh: computed with crease splitting, or read from the
// optional cache files ("<object><mesh>.mend" mapping and ".tbn" records, an
// "s" appended for smoothed normals).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Effects/Material.h"
#include "Mesh.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"
#include "Utils/Utils.h"

namespace {

// The tangent caches are read through a storage of their own: files there
// never stand in for program resources of the same name.
std::string& CacheFolder() {
  // SetTangentCacheFolder changes this value, and both loading and saving read it.
  static std::string folder = "Tangents";
  return folder;
}

Storage::CDiskStorage* CacheStorage() {
  static std::unique_ptr<Storage::CDiskStorage> storage;
  static std::string root;
  // The storage is rebuilt whenever the folder differs from the root it was made for, so a folder
  // change takes effect at the next read. The previous storage is destroyed at that point.
  if (!storage || root != CacheFolder()) {
    storage = std::make_unique<Storage::CDiskStorage>();
    storage->SetRoot(CacheFolder().c_str());
    root = CacheFolder();
  }
  return storage.get();
}

// Reads in native byte order. Returns true only when all four bytes were read.
bool ReadU32(Storage::IStorageFile* file, uint32_t* value) { return file->Read(value, 4) == 4; }

}  // namespace

void Mesh::SetTangentCacheFolder(const std::string& folder) { CacheFolder() = folder; }

void Mesh::PrepareTangents() {
  bool loaded = false;
  // When the cache is off, or a cache file is missing or does not fit, BuildTangents computes the
  // frames itself.
  if (s_tangentCache) loaded = LoadTangents(m_smoothNormals);
  BuildTangents(m_smoothNormals, loaded);
}

void Mesh::EnsureTangents() {
  // Tangents are prepared only when the material asks for them and neither the plain nor the
  // smoothed tangent buffer exists yet.
  if (!m_tangents && !m_tangentsSmoothed && m_material && m_material->NeedsTangents()) PrepareTangents();
}

void Mesh::FillMenderVertices(bool smoothed, std::vector<TangentVertex>& out) const {
  // Output slot j takes source vertex m_tangentMapping[j], or vertex j when no mapping is set. A
  // source index past the vertex count leaves the slot at its default.
  const std::vector<uint8_t>& source = smoothed && !m_smoothedVertices.empty() ? m_smoothedVertices : *m_vertices;
  const bool firstSet = m_material && m_material->GetBumpMap().GetTexCoordIndex() == 0;
  // Texture coordinates start at byte 24, right after position and normal, when the bump map uses
  // set 0; otherwise they start at byte 32. They are read only if they lie within the stride.
  const uint32_t uvOffset = firstSet ? 24 : 32;
  const uint32_t sourceCount = m_stride ? static_cast<uint32_t>(source.size() / m_stride) : 0;
  for (size_t j = 0; j < out.size(); ++j) {
    const uint32_t from = m_tangentMapping.empty() ? static_cast<uint32_t>(j) : m_tangentMapping[j];
    if (from >= sourceCount) continue;
    const uint8_t* v = source.data() + static_cast<size_t>(from) * m_stride;
    TangentVertex& k = out[j];
    std::memcpy(k.position, v, 12);
    if (m_stride >= 24) std::memcpy(k.normal, v + 12, 12);
    const float length2 = k.normal[0] * k.normal[0] + k.normal[1] * k.normal[1] + k.normal[2] * k.normal[2];
    // A missing normal is replaced by +Z. So is one whose squared length is at most FLT_EPSILON²,
    // and a NaN length fails the test too.
    if (!(m_fvf & D3DFVF_NORMAL) || !(length2 > 1.1920929e-7f * 1.1920929e-7f)) {
      k.normal[0] = k.normal[1] = 0.0f;
      k.normal[2] = 1.0f;
    }
    if (uvOffset + 8 <= m_stride) {
      std::memcpy(&k.u, v + uvOffset, 4);
      std::memcpy(&k.v, v + uvOffset + 4, 4);
    }
  }
}

void Mesh::BuildTangents(bool smoothed, bool loaded) {
  // This runs once per mesh. The flag is set before the early return, so an empty mesh is never
  // retried.
  if (m_tangentsPrepared) return;
  m_tangentsPrepared = true;
  if (m_vertexCount == 0 || !m_vertexBuffer) return;
  if (smoothed && m_smoothedVertices.empty()) BuildSmoothedVertices();
  // A loaded cache already fixes the vertex count after splitting. Otherwise the count starts as
  // the mesh's own, and ComputeTangentFrames gets the cleared mapping and the copied 32-bit
  // indices to fill.
  std::vector<TangentVertex> vertices(loaded ? m_tangentMapping.size() : m_vertexCount, TangentVertex{});
  if (!loaded) {
    m_tangentMapping.clear();
    m_tangentIndices.assign(m_indices->begin(), m_indices->end());
  }
  FillMenderVertices(smoothed, vertices);
  if (!loaded) {
    const TangentSpaceResult result = ComputeTangentFrames(vertices, m_tangentIndices, m_tangentMapping, kMaxVertices);
    if (result.splitSkipped) {
      // The 16-bit indices could not reach the split vertices.
      LogMessage(GetProgramLog(),
                 "Mesh %u of object %s: splitting its tangent frames would pass 65535 vertices; frames averaged per "
                 "vertex\n",
                 m_meshIndex, GetOwnerName().c_str());
    }
  }
  // Order matters here. RemapVertexBuffer reads the CPU vertices in their old order through the
  // mapping, and ReorderVertices then rewrites them in the new order. Swapping the two would apply
  // the mapping twice.
  RemapVertexBuffer(smoothed);
  RebuildIndexBuffer();
  // Counts change only after the buffers are rebuilt. Bounds are recomputed only when the vertex
  // count changed.
  const bool grew = vertices.size() != m_vertexCount;
  m_vertexCount = static_cast<uint32_t>(vertices.size());
  m_triangleCount = static_cast<uint32_t>(m_tangentIndices.size() / 3);
  ReorderVertices();
  if (grew) ComputeBounds();
  // A loaded cache already installed its tangent buffer in LoadTangents.
  if (!loaded) CreateTangentBuffer(smoothed, vertices);
}

void Mesh::RemapVertexBuffer(bool smoothed) {
  const std::vector<uint8_t>& source = smoothed && !m_smoothedVertices.empty() ? m_smoothedVertices : *m_vertices;
  // Slot i of the new buffer copies source vertex m_tangentMapping[i], so a split vertex is a
  // duplicate of its source.
  const uint32_t count = static_cast<uint32_t>(m_tangentMapping.size());
  auto piece = CVertexBufferManager::GetInstance()->CreateBuffer(m_stride * count, m_fvf,
                                                                 VertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                                 false, BufferName().c_str());
  uint8_t* data = piece->GetData(true);
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(data + static_cast<size_t>(i) * m_stride, source.data() + static_cast<size_t>(m_tangentMapping[i]) * m_stride,
                m_stride);
  }
  // Blend records follow the same mapping. The bone-info stream is rebuilt only if it already
  // existed, and the bone offsets are invalidated.
  if (!m_blendData.empty()) {
    std::vector<BlendRecord> blend(count);
    for (uint32_t i = 0; i < count; ++i) blend[i] = m_blendData[m_tangentMapping[i]];
    m_blendData = std::move(blend);
    if (m_boneInfo) CreateBoneInfoBuffer();
    m_boneOffsetsValid = false;
  }
  m_vertexBuffer = piece;
  // Records whether the uploaded vertices came from the smoothed copy.
  m_uploadedSmoothed = smoothed && !m_smoothedVertices.empty();
}

void Mesh::RebuildIndexBuffer() {
  auto piece = CIndexBufferManager::GetInstance()->CreateBuffer(static_cast<UINT>(m_tangentIndices.size() * 2),
                                                                D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                                false, BufferName().c_str());
  auto* data = reinterpret_cast<uint16_t*>(piece->GetData(true));
  // Indices are cut to their low 16 bits to fit D3DFMT_INDEX16.
  for (size_t i = 0; i < m_tangentIndices.size(); ++i) data[i] = static_cast<uint16_t>(m_tangentIndices[i] & 0xFFFF);
  m_indexBuffer = piece;
  // The CPU copy follows the drawn indices (picking and sorting read it).
  m_indices = std::make_shared<std::vector<uint16_t>>(data, data + m_tangentIndices.size());
}

void Mesh::ReorderVertices() {
  // Builds a copy in which slot i is old vertex m_tangentMapping[i], the same order the GPU buffer
  // got.
  auto reorder = [&](const std::vector<uint8_t>& from) {
    std::vector<uint8_t> to(m_tangentMapping.size() * m_stride);
    for (size_t i = 0; i < m_tangentMapping.size(); ++i) {
      std::memcpy(to.data() + i * m_stride, from.data() + static_cast<size_t>(m_tangentMapping[i]) * m_stride, m_stride);
    }
    return to;
  };
  // m_vertices gets a new vector, so holders of the previous shared pointer keep the old order.
  m_vertices = std::make_shared<std::vector<uint8_t>>(reorder(*m_vertices));
  if (!m_smoothedVertices.empty()) m_smoothedVertices = reorder(m_smoothedVertices);
}

void Mesh::CreateTangentBuffer(bool smoothed, const std::vector<TangentVertex>& vertices) {
  auto piece = CVertexBufferManager::GetInstance()->CreateBuffer(
      static_cast<UINT>(vertices.size() * sizeof(TangentRecord)), kTangentFVF, VertexUsage() | D3DUSAGE_WRITEONLY,
      D3DPOOL_DEFAULT, false, BufferName().c_str());
  auto* records = reinterpret_cast<TangentRecord*>(piece->GetData(true));
  // Each record holds the tangent with w = 1, then the binormal, then the frame's last value.
  for (size_t i = 0; i < vertices.size(); ++i) {
    std::memcpy(records[i].tangent, vertices[i].tangent, 12);
    records[i].one = 1.0f;
    std::memcpy(records[i].binormal, vertices[i].binormal, 12);
    records[i].last = vertices[i].last;
  }
  (smoothed ? m_tangentsSmoothed : m_tangents) = piece;
}

bool Mesh::ReadTangentMapping(const std::string& fileName) {
  Storage::CDiskStorage* storage = CacheStorage();
  Storage::IStorageFile* file = storage->OpenFile(fileName.c_str());
  if (!file) return false;
  // Checked whole before anything is taken: a mapping that does not fit
  // this mesh is ignored.
  bool ok = false;
  uint32_t n = 0, m = 0;
  std::vector<uint32_t> mapping, indices;
  do {
    const uint32_t size = file->GetSize();
    // The file holds u32 n, then n u32 source vertices, then u32 m, then m u32 indices. n must be
    // in 1..kMaxVertices, m a multiple of 3, and the file exactly 8 + 4n + 4m bytes; for example n
    // = 4 and m = 6 need 48 bytes.
    if (!ReadU32(file, &n) || n == 0 || n > kMaxVertices || size < 8 + 4ull * n) break;
    mapping.resize(n);
    if (file->Read(mapping.data(), 4 * n) != 4 * n || !ReadU32(file, &m)) break;
    if (m % 3 != 0 || size != 8 + 4ull * n + 4ull * m) break;
    indices.resize(m);
    if (m && file->Read(indices.data(), 4 * m) != 4 * m) break;
    // Every source vertex must exist in the current mesh, and every index must name one of the n
    // mapped vertices.
    ok = std::all_of(mapping.begin(), mapping.end(), [&](uint32_t v) { return v < m_vertexCount; }) &&
         std::all_of(indices.begin(), indices.end(), [&](uint32_t i) { return i < n; });
  } while (false);
  storage->CloseFile(file);
  if (!ok) {
    LogMessage(GetProgramLog(), "Tangent cache %s does not fit mesh %u of object %s; ignored\n", fileName.c_str(),
               m_meshIndex, GetOwnerName().c_str());
    return false;
  }
  m_tangentMapping = std::move(mapping);
  m_tangentIndices = std::move(indices);
  return true;
}

bool Mesh::LoadTangents(bool smoothed) {
  const std::string owner = GetOwnerName();
  // ReadTangentMapping replaces these members on success, so copies are kept to restore them if
  // the tangent file then fails.
  const std::vector<uint32_t> mapping = m_tangentMapping;
  const std::vector<uint32_t> indices = m_tangentIndices;
  // Names join the owner name and the mesh index. For example, object "Box" mesh 2 gives
  // "Box2.mend", or "Box2.mends" for smoothed normals.
  const std::string mappingName = FormatString(smoothed ? "%s%u.mends" : "%s%u.mend", owner.c_str(), m_meshIndex);
  if (!ReadTangentMapping(mappingName)) return false;
  const uint32_t n = static_cast<uint32_t>(m_tangentMapping.size());
  const std::string tangentName = FormatString(smoothed ? "%s%u.tbns" : "%s%u.tbn", owner.c_str(), m_meshIndex);
  Storage::CDiskStorage* storage = CacheStorage();
  Storage::IStorageFile* file = storage->OpenFile(tangentName.c_str());
  bool ok = false;
  std::shared_ptr<VertexPiece> piece;
  // The tangent file must hold exactly one TangentRecord per mapped vertex, and it is read
  // straight into the new buffer. A missing file is not logged.
  if (file && file->GetSize() == n * sizeof(TangentRecord)) {
    piece = CVertexBufferManager::GetInstance()->CreateBuffer(n * sizeof(TangentRecord), kTangentFVF,
                                                              VertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                              false, BufferName().c_str());
    ok = file->Read(piece->GetData(true), n * sizeof(TangentRecord)) == n * sizeof(TangentRecord);
  } else if (file) {
    LogMessage(GetProgramLog(), "Tangent cache %s does not hold %u records; ignored\n", tangentName.c_str(), n);
  }
  if (file) storage->CloseFile(file);
  if (!ok) {
    m_tangentMapping = mapping;
    m_tangentIndices = indices;
    return false;
  }
  (smoothed ? m_tangentsSmoothed : m_tangents) = piece;
  return true;
}

bool Mesh::WriteTangentMapping(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const uint32_t n = static_cast<uint32_t>(m_tangentMapping.size());
  const uint32_t m = static_cast<uint32_t>(m_tangentIndices.size());
  // Writes the layout that ReadTangentMapping expects. Returns true only when every write and the
  // close succeed.
  bool ok = std::fwrite(&n, 4, 1, file) == 1 && std::fwrite(m_tangentMapping.data(), 4, n, file) == n &&
            std::fwrite(&m, 4, 1, file) == 1 && std::fwrite(m_tangentIndices.data(), 4, m, file) == m;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

void Mesh::SaveTangents(bool smoothed) {
  // Nothing is saved before tangents are built. The mapping is written even when the tangent
  // buffer is missing, and write failures are ignored.
  if (m_tangentMapping.empty() || m_tangentIndices.empty()) return;
  const std::string folder = CacheFolder();
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string owner = GetOwnerName();
  WriteTangentMapping(folder + "/" + FormatString(smoothed ? "%s%u.mends" : "%s%u.mend", owner.c_str(), m_meshIndex));
  const std::shared_ptr<VertexPiece>& piece = smoothed ? m_tangentsSmoothed : m_tangents;
  if (!piece) return;
  FILE* file =
      std::fopen((folder + "/" + FormatString(smoothed ? "%s%u.tbns" : "%s%u.tbn", owner.c_str(), m_meshIndex)).c_str(),
                 "wb");
  if (!file) return;
  // The raw bytes of the tangent buffer become the .tbn or .tbns file.
  std::fwrite(piece->GetData(false), 1, piece->GetDataLength(), file);
  std::fclose(file);
}
