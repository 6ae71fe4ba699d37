// Occlusion by occluder quads: objects whose name contains "Occluder" are
// never drawn; each frame every occluder in view gives a five-plane volume
// of the space it hides from the eye, and a mesh whose box lies wholly
// inside one volume is not drawn (the test itself is Mesh::IsOccluded).
//
// Render thread only.
#pragma once

#include <d3dx9math.h>

#include <vector>

#include "MeshSeams.h"

class Camera;
class GeomObject;

class OcclusionCuller : public OcclusionVolumes {
 public:
  struct Occluder {
    D3DXVECTOR3 corners[4];  // the quad: object space in the occluder list, world space in a volume
    GeomObject* object = nullptr;
    D3DXPLANE planes[5] = {};  // zero in the occluder list
  };

  OcclusionCuller() = default;
  OcclusionCuller(const OcclusionCuller&) = delete;
  OcclusionCuller& operator=(const OcclusionCuller&) = delete;

  // The quad of the object's first mesh box (flat in local z).
  void AddOccluder(GeomObject* object);
  void AddOccluderRecord(const Occluder& record);
  // Rebuilds the volumes for the camera just applied.
  void Update(Camera* camera);
  // No volume hides anything until the next Update.
  void ClearVolumes() { m_volumes.clear(); }

  // ---- OcclusionVolumes
  size_t GetOccluderVolumeCount() const override { return m_volumes.size(); }
  const D3DXPLANE* GetOccluderVolume(size_t index) const override { return m_volumes[index].planes; }

  bool HasOccluders() const { return m_hasOccluders; }
  const std::vector<Occluder>& GetOccluders() const { return m_occluders; }
  const std::vector<Occluder>& GetVolumes() const { return m_volumes; }
  const D3DXVECTOR3& GetEye() const { return m_eye; }
  Camera* GetCamera() const { return m_camera; }

 private:
  std::vector<Occluder> m_occluders;
  std::vector<Occluder> m_volumes;
  bool m_hasOccluders = false;
  const D3DXPLANE* m_planes = nullptr;
  D3DXVECTOR3 m_eye{0.0f, 0.0f, 0.0f};
  Camera* m_camera = nullptr;
};
