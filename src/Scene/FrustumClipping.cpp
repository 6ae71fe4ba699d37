/*
 * Clips a mesh's 16-bit-indexed triangles to the set camera's frustum on the CPU, into its own
 * dynamic system-memory vertex and index buffers sized at about 1.5 times the source. The
 * constructor takes the vertex layout and copies the index list once. Each CullTrianglesToFrustum
 * call copies the source vertices whole, keeps triangles that lie wholly inside, and passes the
 * rest to ClipTriangle. ClipTriangle cuts them plane by plane, appends interpolated vertices after
 * the source ones, and the resulting polygons are fanned back into triangles. A camera must be set
 * first; the polygon scratch arrays are shared by all instances.
 */
#include "FrustumClipping.h"

#include <algorithm>
#include <cstring>

#include "Camera.h"
#include "Utils/Log.h"

namespace {

// The two polygons of the clipper: a triangle clipped by six planes has at
// most nine vertices.
int g_polygonIn[16];
// ClipTriangle swaps between these two arrays after each plane. Each plane adds at most one
// vertex, so nine entries is the most ever used.
int g_polygonOut[16];

// 16-bit indices reach 65,536 vertices.
constexpr int kMaxVertices = 65536;

// Floats of texture-coordinate set i of an FVF code.
int TexCoordFloats(DWORD fvf, int i) {
  // Each texture set has two bits from bit 16 giving its float count; 0, the default, means 2
  // floats.
  switch ((fvf >> (16 + 2 * i)) & 3) {
    case 1:
      return 3;
    case 2:
      return 4;
    case 3:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

FrustumClipping::FrustumClipping(const std::shared_ptr<VertexPiece>& vertices,
                                 const std::shared_ptr<IndexPiece>& indices)
    : m_source(vertices) {
  if (vertices) {
    m_fvf = vertices->GetFormat();
    m_vertexSize = vertices->GetElementSize();
    // A zero element size falls back to the FVF's size; the vertex count is the data bytes divided
    // by that size.
    if (m_vertexSize == 0) m_vertexSize = GetFVFVertexSize(m_fvf);
    if (m_vertexSize) m_sourceVertexCount = static_cast<int>(vertices->GetDataLength() / m_vertexSize);
  }
  if (indices) {
    m_sourceIndexCount = static_cast<int>(indices->GetDataLength() / 2);
    m_sourceIndices.resize(m_sourceIndexCount);
    if (m_sourceIndexCount) std::memcpy(m_sourceIndices.data(), indices->GetData(false), m_sourceIndexCount * 2);
  }
  DescribeFVF(m_layout, m_fvf);
  // Never below the mesh itself, whose vertices are copied whole.
  m_vertexCapacity = std::max(m_sourceVertexCount, std::min(static_cast<int>(1.5 * m_sourceVertexCount), kMaxVertices));
  m_indexCapacity = static_cast<int>(1.5 * m_sourceIndexCount);
  // At least 1 byte and 2 bytes, so an empty mesh still gets its buffers.
  m_vertices = CVertexBufferManager::GetInstance()->CreateBuffer(
      std::max<UINT>(1, static_cast<UINT>(m_vertexCapacity) * m_vertexSize), m_fvf, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM,
      true, "FrustumClipping");
  m_indices =
      CIndexBufferManager::GetInstance()->CreateBuffer(std::max<UINT>(2, m_indexCapacity * 2), D3DFMT_INDEX16,
                                                       D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
}

FrustumClipping::~FrustumClipping() = default;

void FrustumClipping::Interpolate(BYTE* vertices, int to, int a, int b, float t) const {
  BYTE* out = vertices + static_cast<size_t>(to) * m_vertexSize;
  const BYTE* va = vertices + static_cast<size_t>(a) * m_vertexSize;
  const BYTE* vb = vertices + static_cast<size_t>(b) * m_vertexSize;
  // Copying a first means that colours and any other elements not interpolated below keep a's
  // values.
  std::memcpy(out, va, m_vertexSize);
  auto lerp = [&](size_t offset, int floats) {
    // An element that would run past the end of the vertex is skipped rather than read out of
    // bounds.
    if (offset + floats * sizeof(float) > m_vertexSize) return;
    for (int i = 0; i < floats; ++i) {
      float fa, fb;
      std::memcpy(&fa, va + offset + i * sizeof(float), sizeof fa);
      std::memcpy(&fb, vb + offset + i * sizeof(float), sizeof fb);
      const float f = fa + (fb - fa) * t;
      std::memcpy(out + offset + i * sizeof(float), &f, sizeof f);
    }
  };
  lerp(0, 3);
  if (m_layout.hasNormal) lerp(m_layout.normalOffset, 3);
  size_t offset = m_layout.texCoordOffset;
  // At most three texture sets are interpolated, each advancing the offset by its own float count.
  for (int set = 0; set < std::min<int>(m_layout.texCoordCount, 3); ++set) {
    const int floats = TexCoordFloats(m_fvf, set);
    lerp(offset, floats);
    offset += floats * sizeof(float);
  }
}

int FrustumClipping::ClipTriangle(uint16_t* outIndices, const uint16_t triangle[3], const D3DXPLANE planes[6],
                                  BYTE* vertices) {
  // Inside means strictly positive distance. For each edge a to b, a is kept if inside, and a
  // crossing adds a point at t = da/(da-db); with da 2 and db -1, t is 2/3.
  auto distance = [&](int v, const D3DXPLANE& plane) {
    float p[3];
    std::memcpy(p, vertices + static_cast<size_t>(v) * m_vertexSize, sizeof p);
    return PlaneDistance(plane, D3DXVECTOR3(p));
  };
  int* in = g_polygonIn;
  int* out = g_polygonOut;
  int n = 3;
  for (int i = 0; i < 3; ++i) in[i] = triangle[i];
  for (int p = 0; p < 6; ++p) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const int a = in[i];
      const int b = in[(i + 1) % n];
      const float da = distance(a, planes[p]);
      const float db = distance(b, planes[p]);
      const bool insideA = da > 0.0f;
      const bool insideB = db > 0.0f;
      if (insideA) out[m++] = a;
      if (insideA != insideB) {
        // Out of room, the whole triangle is dropped; vertices already added for it stay in the
        // buffer unused.
        if (m_nextVertex >= m_vertexCapacity || m_nextVertex >= kMaxVertices) {
          if (!m_reportedFull) {
            LogMessage(GetProgramLog(), "FrustumClipping: more than %d vertices needed; triangles dropped\n",
                       m_vertexCapacity);
            m_reportedFull = true;
          }
          return 0;
        }
        Interpolate(vertices, m_nextVertex, a, b, da / (da - db));
        out[m++] = m_nextVertex++;
      }
    }
    // Each plane's output feeds the next plane, and an empty polygon ends clipping early.
    std::swap(in, out);
    n = m;
    if (n == 0) return 0;
  }
  // After six passes, an even number of swaps, the result is back in the in array.
  for (int i = 0; i < n; ++i) outIndices[i] = static_cast<uint16_t>(in[i]);
  return n;
}

void FrustumClipping::CullTrianglesToFrustum(const D3DXMATRIX& world) {
  // New vertices start after the source vertices, and the index count restarts on every call.
  m_nextVertex = m_sourceVertexCount;
  m_indexCount = 0;
  if (!m_camera) {
    LogMessage(GetProgramLog(), "FrustumClipping: no camera set; nothing culled\n");
    return;
  }
  if (!m_source || m_sourceVertexCount == 0) return;

  D3DXPLANE planes[6];
  const D3DXMATRIX m = world * m_camera->GetViewMatrix() * m_camera->GetProjectionMatrix();
  // The planes come from world x view x projection, so they can be tested against the
  // untransformed source positions.
  ExtractFrustumPlanes(planes, m);

  BYTE* vertices = m_vertices->GetData(true);
  uint16_t* indices = reinterpret_cast<uint16_t*>(m_indices->GetData(true));
  // The source vertices are copied whole so that the original indices stay valid in the output.
  std::memcpy(vertices, m_source->GetData(false), static_cast<size_t>(m_sourceVertexCount) * m_vertexSize);

  auto inside = [&](int v) {
    float p[3];
    std::memcpy(p, vertices + static_cast<size_t>(v) * m_vertexSize, sizeof p);
    const D3DXVECTOR3 point(p);
    for (int i = 0; i < 6; ++i)
      if (PlaneDistance(planes[i], point) < 0.0f) return false;
    return true;
  };
  auto room = [&](int count) {
    if (m_indexCount + count <= m_indexCapacity) return true;
    if (!m_reportedFull) {
      LogMessage(GetProgramLog(), "FrustumClipping: more than %d indices needed; triangles dropped\n", m_indexCapacity);
      m_reportedFull = true;
    }
    return false;
  };

  for (int i = 0; i + 2 < m_sourceIndexCount; i += 3) {
    const uint16_t triangle[3] = {m_sourceIndices[i], m_sourceIndices[i + 1], m_sourceIndices[i + 2]};
    // A triangle with an index past the vertex count is skipped.
    if (triangle[0] >= m_sourceVertexCount || triangle[1] >= m_sourceVertexCount || triangle[2] >= m_sourceVertexCount)
      continue;
    if (inside(triangle[0]) && inside(triangle[1]) && inside(triangle[2])) {
      if (!room(3)) break;
      for (uint16_t v : triangle) indices[m_indexCount++] = v;
      continue;
    }
    uint16_t polygon[16];
    const int n = ClipTriangle(polygon, triangle, planes, vertices);
    // An n-gon becomes n-2 triangles sharing vertex 0; five vertices give (0,1,2), (0,2,3) and
    // (0,3,4).
    for (int k = 1; k + 1 < n; ++k) {
      // Running out of index room here ends the whole pass, as the break above does for unclipped
      // triangles.
      if (!room(3)) return;
      indices[m_indexCount++] = polygon[0];
      indices[m_indexCount++] = polygon[k];
      indices[m_indexCount++] = polygon[k + 1];
    }
  }
}
