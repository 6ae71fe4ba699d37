// OcclusionCuller: occluder quads and the per-frame volumes they hide.
#include "OcclusionCuller.h"

#include "Camera.h"
#include "GeomObject.h"
#include "GeometryUtils.h"
#include "Mesh.h"

void OcclusionCuller::AddOccluder(GeomObject* object) {
  if (!object || !object->GetMesh(0)) return;
  // A null object, or one whose first mesh is missing, adds nothing.
  D3DXMATRIX identity;
  // Bounds are taken with an identity matrix, so the corners stay in object space. Update moves
  // them to world space every frame with the object's world matrix at that time.
  D3DXMatrixIdentity(&identity);
  D3DXVECTOR3 n, m;
  object->GetMesh(0)->GetBoundsMin(&n, identity);
  object->GetMesh(0)->GetBoundsMax(&m, identity);
  // Corners 0 to 3 go round the quad (min x min y, min x max y, max x max y, max x min y), and
  // Update's plane windings depend on this order.
  Occluder record;
  record.corners[0] = D3DXVECTOR3(n.x, n.y, n.z);
  record.corners[1] = D3DXVECTOR3(n.x, m.y, m.z);
  record.corners[2] = D3DXVECTOR3(m.x, m.y, m.z);
  record.corners[3] = D3DXVECTOR3(m.x, n.y, m.z);
  record.object = object;
  AddOccluderRecord(record);
}

void OcclusionCuller::AddOccluderRecord(const Occluder& record) {
  m_occluders.push_back(record);
  // The flag is only ever set, so once one record is added, Update runs every frame.
  m_hasOccluders = true;
}

void OcclusionCuller::Update(Camera* camera) {
  if (!m_hasOccluders) return;
  m_volumes.clear();
  m_camera = camera;
  m_planes = Camera::GetFrustumPlanes();
  // With no camera the volume list stays empty, so nothing is hidden this frame.
  if (!camera) return;
  const float* e = camera->GetWorldPosition();
  m_eye = D3DXVECTOR3(e[0], e[1], e[2]);
  const D3DXVECTOR3& E = m_eye;

  for (const Occluder& occluder : m_occluders) {
    Occluder volume;
    volume.object = occluder.object;
    D3DXVECTOR3* W = volume.corners;
    for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&W[i], &occluder.corners[i], &occluder.object->GetWorldMatrix());

    bool outside = false;
    // An occluder is skipped when all four of its corners lie on or behind one frustum plane.
    // Without frustum planes, every occluder is kept.
    for (int p = 0; p < 6 && !outside && m_planes; ++p) {
      bool anyInside = false;
      for (int i = 0; i < 4; ++i) anyInside |= PlaneDistance(m_planes[p], W[i]) > 0.0f;
      outside = !anyInside;
    }
    if (outside) continue;

    D3DXPLANE front;
    D3DXPlaneFromPoints(&front, &W[0], &W[3], &W[1]);
    // s is the eye's signed distance from the quad's plane. Its sign picks the winding, so the
    // front plane and the four planes through the eye and each quad edge keep one orientation
    // relative to the eye, whichever side of the quad it is on.
    const float s = PlaneDistance(front, E);
    D3DXPLANE* P = volume.planes;
    if (s > 0.0f) {
      P[0] = front;
      D3DXPlaneFromPoints(&P[1], &E, &W[1], &W[0]);
      D3DXPlaneFromPoints(&P[2], &E, &W[3], &W[2]);
      D3DXPlaneFromPoints(&P[3], &E, &W[2], &W[1]);
      D3DXPlaneFromPoints(&P[4], &E, &W[0], &W[3]);
    } else {
      D3DXPlaneFromPoints(&P[0], &W[0], &W[1], &W[3]);
      D3DXPlaneFromPoints(&P[1], &E, &W[2], &W[3]);
      D3DXPlaneFromPoints(&P[2], &E, &W[0], &W[1]);
      D3DXPlaneFromPoints(&P[3], &E, &W[1], &W[2]);
      D3DXPlaneFromPoints(&P[4], &E, &W[3], &W[0]);
    }
    m_volumes.push_back(volume);
  }
}
