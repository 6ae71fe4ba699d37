// What the vertex-deforming modifiers need of a geometry object: its meshes'
// CPU copies of their vertex buffers. A geometry object implements it next
// to Object; the modifiers reach it by dynamic_cast from the Object they are
// applied to.
#pragma once

#include <cstdint>

class DeformableGeometry {
 public:
  struct MeshVertices {
    uint8_t* data = nullptr;  // vertex 0; each vertex begins with x, y, z floats
    int count = 0;
    int stride = 0;  // bytes from one vertex to the next
  };

  virtual int GetDeformableMeshCount() = 0;
  // Switches the mesh's vertex buffer to D3DUSAGE_DYNAMIC (it is rewritten
  // every frame from now on).
  virtual void MakeMeshBufferDynamic(int mesh) = 0;
  // The mesh's CPU vertex copy; with markChanged it is marked for upload
  // before the next draw.
  virtual MeshVertices GetMeshVertices(int mesh, bool markChanged) = 0;

 protected:
  ~DeformableGeometry() = default;
};
