// Clips a mesh's triangles to a camera's view frustum on the CPU. It keeps
// its own copy of the mesh's vertices (plus room for the new vertices that
// clipping makes) and its own 16-bit index list, both in pooled system-memory
// buffers that a draw can use directly.
//
// A triangle wholly inside is kept as it is; one that crosses a plane is
// clipped (Sutherland-Hodgman, planes in frustum order) and written back as
// a fan. The buffers hold 1.5 times the mesh's vertices and indices; a cull
// that needs more keeps what fits and logs it.
//
// Render thread only (the clipping scratch polygons are shared).
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "GeometryUtils.h"
#include "Graphics/BufferManager.h"

class Camera;

class FrustumClipping {
 public:
  using VertexPiece = CManagedBuffer<IDirect3DVertexBuffer9>;
  using IndexPiece = CManagedBuffer<IDirect3DIndexBuffer9>;

  // From a mesh's vertex and index pieces (16-bit indices, triangle list).
  FrustumClipping(const std::shared_ptr<VertexPiece>& vertices, const std::shared_ptr<IndexPiece>& indices);
  ~FrustumClipping();
  FrustumClipping(const FrustumClipping&) = delete;
  FrustumClipping& operator=(const FrustumClipping&) = delete;

  void SetCamera(Camera* camera) { m_camera = camera; }
  // Rewrites the own buffers for the mesh under the world matrix. Without a
  // camera nothing is written (index count 0).
  void CullTrianglesToFrustum(const D3DXMATRIX& world);
  // Clips one triangle against the planes, appending the new vertices to
  // `vertices` (the own vertex data); the polygon's vertex numbers go to
  // outIndices (room for 16). Returns the polygon's vertex count (0 when the
  // triangle is wholly outside or the buffer is full).
  int ClipTriangle(uint16_t* outIndices, const uint16_t triangle[3], const D3DXPLANE planes[6], BYTE* vertices);

  std::shared_ptr<VertexPiece> GetVertexBuffer() const { return m_vertices; }
  std::shared_ptr<IndexPiece> GetIndexBuffer() const { return m_indices; }
  // Indices written by the last cull, and the vertices in use after it.
  int GetIndexCount() const { return m_indexCount; }
  int GetVertexCount() const { return m_nextVertex; }

 private:
  // A new vertex at t along a -> b (a's other members copied).
  void Interpolate(BYTE* vertices, int to, int a, int b, float t) const;

  Camera* m_camera = nullptr;
  std::shared_ptr<VertexPiece> m_source;
  int m_sourceVertexCount = 0;
  std::vector<uint16_t> m_sourceIndices;
  int m_sourceIndexCount = 0;
  FvfLayout m_layout{};
  DWORD m_fvf = 0;
  UINT m_vertexSize = 0;
  int m_vertexCapacity = 0;
  int m_indexCapacity = 0;
  std::shared_ptr<VertexPiece> m_vertices;
  std::shared_ptr<IndexPiece> m_indices;
  int m_nextVertex = 0;
  int m_indexCount = 0;
  bool m_reportedFull = false;
};
