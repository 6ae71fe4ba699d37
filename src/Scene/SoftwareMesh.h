// The CPU copy of one mesh of a later mesh frame: positions and normals, the
// key poses that Mesh::InterpolateFrames blends between.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

#include "Utils/RefCounter.h"

namespace ScenePack {
class Mesh;
}

// Positions and normals of one mesh of a later mesh frame: the key poses
// InterpolateFrames blends between.
class SoftwareMesh : public RefCounter {
 public:
  struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
  };
  static_assert(sizeof(Vertex) == 24);

  SoftwareMesh() = default;
  // Position and normal of each vertex of the pack mesh; vertices the bytes
  // do not hold are left out (logged).
  explicit SoftwareMesh(const ScenePack::Mesh& packMesh);

  const std::vector<Vertex>& GetVertices() const { return m_vertices; }
  std::vector<Vertex>& GetVertices() { return m_vertices; }
  uint32_t GetVertexCount() const { return static_cast<uint32_t>(m_vertices.size()); }

 private:
  std::vector<Vertex> m_vertices;
};
