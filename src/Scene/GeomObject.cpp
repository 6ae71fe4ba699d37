// GeomObject and GeomObjectPart: construction, drawing, overrides and
// lights, queries, mesh animation, operations over meshes, Clone.
#include "GeomObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "Effects/Material.h"
#include "GeometryScene.h"
#include "GeometryUtils.h"
#include "Graphics/D3DHelpers.h"
#include "Graphics/DeviceStateManager.h"
#include "Light.h"
#include "LightSet.h"
#include "Mesh.h"
#include "Octree.h"
#include "ScenePack/Scene.pb.h"
#include "SoftwareMesh.h"
#include "Utils/Log.h"

namespace {

// Shared by every GeomObject; DrawDebugInfo scales each normalized world axis by this length, so
// an axis line is this many world units long whatever the object's scale.
float g_debugAxisLength = 30.0f;

std::vector<std::shared_ptr<GeomObject::RegistryRecord>>& Registry() {
  // The vector is allocated once and never destroyed, so it stays usable even while other statics
  // are being torn down; records stay in it after their objects die.
  static auto* records = new std::vector<std::shared_ptr<GeomObject::RegistryRecord>>;
  return *records;
}

// Render states such as D3DRS_DEPTHBIAS and D3DRS_FOGDENSITY take a float's raw bits in a DWORD;
// memcpy copies the bits without breaking aliasing rules.
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

D3DXMATRIX IdentityMatrix() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Returns false, leaving width and height untouched, when there is no device state manager, no
// device, or GetViewport fails.
bool ViewportSize(float* width, float* height) {
  DeviceStateManager* dsm = DeviceStateManager::PeekInstance();
  IDirect3DDevice9* device = dsm ? dsm->GetDevice() : nullptr;
  D3DVIEWPORT9 viewport{};
  if (!device || FAILED(device->GetViewport(&viewport))) return false;
  *width = static_cast<float>(viewport.Width);
  *height = static_cast<float>(viewport.Height);
  return true;
}

// The edges between the corners of AxisBoxCorners.
constexpr int kBoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                  {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};

}  // namespace

// ---------------------------------------------------------------------------
// GeomObjectPart
// ---------------------------------------------------------------------------

GeomObjectPart::GeomObjectPart(GeomObject* owner, int meshIndex, bool translucent)
    : m_owner(owner), m_meshIndex(meshIndex), m_translucent(translucent) {
  // Translucent parts keep this group for good; opaque parts start here and are moved once by
  // UpdateSortKey.
  m_sortGroup = translucent ? kTranslucentGroup : kOpaqueGroup;
}

Mesh* GeomObjectPart::GetMesh() { return m_owner->GetMesh(m_meshIndex); }

// These blend states are set before RenderMesh pushes its state level, so object-level blend
// overrides applied inside RenderMesh can still replace them for this draw.
void GeomObjectPart::Render(IDirect3DDevice9* device) {
  DeviceStateManager* dsm = DeviceStateManager::GetInstance();
  if (m_translucent) {
    dsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  } else {
    dsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
  m_owner->RenderMesh(device, m_meshIndex);
}

// The key is the camera-to-object distance plus a small per-mesh offset, so parts of one object
// keep a stable order; without an applied camera the distance is 0.
void GeomObjectPart::UpdateSortKey() {
  float d = 0.0f;
  if (Camera* camera = Camera::GetAppliedCamera()) {
    const float* c = camera->GetWorldPosition();
    const float* o = m_owner->GetWorldPosition();
    const float dx = c[0] - o[0], dy = c[1] - o[1], dz = c[2] - o[2];
    d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A NaN distance would break any ordering by key, so it is treated as 0.
    if (std::isnan(d)) d = 0.0f;
  }
  // Example: distance 10 and mesh index 3 give 10.0003; for a translucent part the key becomes
  // -10.0003, so ascending order puts farther translucent parts first.
  m_sortDistance = d + static_cast<float>(m_meshIndex) * 0.0001f;
  if (m_translucent) m_sortDistance = -m_sortDistance;
  if (m_translucent || m_groupAssigned) return;
  // The flag is set before the mesh checks, so a part whose mesh has no vertex buffer on the first
  // call stays in kOpaqueGroup for good.
  m_groupAssigned = true;
  Mesh* mesh = GetMesh();
  if (!mesh || !mesh->GetVertexBuffer()) return;
  // Update runs before the buffer id is read, so the render-group lookup sees the buffer's current
  // id.
  mesh->GetVertexBuffer()->Update();
  m_sortGroup = kOpaqueGroup + LookupRenderGroup(mesh->GetVertexBuffer()->GetBufferId());
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

GeomObject::GeomObject(const std::string& name) : Object(name) {}

// Only frame 0 creates the Mesh objects; each frame, when there are at least two, also gets its
// own SoftwareMesh copies for morphing. Zero frames leave the object without meshes.
GeomObject::GeomObject(const ScenePack::GeomObject& message, GeometryScene* scene) : Object(message.object()) {
  const int frames = message.meshframe_size();
  // A single frame gets no frame list and no key times, so PlayMeshAnimation refuses to start on
  // such an object.
  if (frames >= 2) m_meshFrames.resize(frames);
  for (int c = 0; c < frames; ++c) {
    const ScenePack::MeshFrame& frame = message.meshframe(c);
    // Frame times arrive in milliseconds and are stored in seconds.
    const float t = static_cast<float>(frame.time()) * 0.001f;
    if (c == 0) {
      m_meshes.reserve(frame.mesh_size());
      for (int i = 0; i < frame.mesh_size(); ++i) {
        // The last argument is true only when the object has exactly one frame.
        Mesh* mesh = new Mesh(frame.mesh(i), scene, this, static_cast<uint32_t>(i), frames == 1);
        mesh->AddRef();
        m_meshes.push_back(mesh);
      }
    } else if (frame.mesh_size() != message.meshframe(0).mesh_size()) {
      LogMessage(GetProgramLog(), "Object %s: mesh frame %d has %d meshes, the first has %d; morphing uses the fewer\n",
                 m_name.c_str(), c, frame.mesh_size(), message.meshframe(0).mesh_size());
    }
    if (frames >= 2) {
      m_meshAnimation.keyTimes.push_back(t);
      MeshFrame& entry = m_meshFrames[c];
      entry.time = t;
      for (int i = 0; i < frame.mesh_size(); ++i) {
        // Each software mesh gets one reference here, which the destructor gives back.
        auto* software = new SoftwareMesh(frame.mesh(i));
        software->AddRef();
        entry.softwareMeshes.push_back(software);
      }
    }
  }
  // Runs after every mesh exists, since the stored bounds come from the meshes.
  ComputeStoredBounds();
}

// Parts and the registry record are not among the copied members, so the copy starts without them
// and builds parts on request.
GeomObject::GeomObject(GeomObject& source, const std::string& name, bool ownBuffers)
    : Object(source, name),
      m_excludedLights(source.m_excludedLights),
      m_hasExcludedLights(source.m_hasExcludedLights),
      m_meshAnimation(source.m_meshAnimation),
      m_meshFrames(source.m_meshFrames),
      m_visible(source.m_visible),
      m_ambient(source.m_ambient),
      m_zWrite(source.m_zWrite),
      m_depthBias(source.m_depthBias),
      m_srcBlend(source.m_srcBlend),
      m_destBlend(source.m_destBlend),
      m_fogColor(source.m_fogColor),
      m_alphaTest(source.m_alphaTest),
      m_alphaBlend(source.m_alphaBlend),
      m_fogEnable(source.m_fogEnable),
      m_cullMode(source.m_cullMode),
      m_lastAnimationTime(source.m_lastAnimationTime),
      m_animationEvents(source.m_animationEvents),
      m_debugFlags(source.m_debugFlags),
      m_occlusionTested(source.m_occlusionTested),
      m_octreeManager(source.m_octreeManager),
      m_cullable(source.m_cullable),
      m_culled(source.m_culled),
      m_localBoundsMin(source.m_localBoundsMin),
      m_localBoundsMax(source.m_localBoundsMax),
      m_lightRangeTest(source.m_lightRangeTest),
      m_fogDensity(source.m_fogDensity),
      m_renderStateOverrides(source.m_renderStateOverrides) {
  // The copied frame list shares the source's SoftwareMesh pointers, and both destructors release
  // them, so each needs one more reference.
  for (MeshFrame& frame : m_meshFrames)
    for (SoftwareMesh* software : frame.softwareMeshes) software->AddRef();
  m_meshes.reserve(source.m_meshes.size());
  for (Mesh* from : source.m_meshes) {
    // A clone and a copy both start without holders: this object is the first.
    Mesh* mesh = ownBuffers ? from->Clone() : new Mesh(*from);
    mesh->AddRef();
    // The owner index is the mesh's position in m_meshes, which RemoveMesh keeps in step.
    mesh->SetOwner(this, static_cast<uint32_t>(m_meshes.size()));
    m_meshes.push_back(mesh);
  }
}

GeomObject::~GeomObject() {
  // The registry keeps its record after this object dies, so the back pointer is cleared to leave
  // no dangling object pointer in it.
  if (m_registryRecord) m_registryRecord->object = nullptr;
  if (GetDrawnObject() == this) SetObjectBeingDrawn(nullptr);
  // Parts hold a pointer back to this object, so they go before the meshes they draw through it.
  m_parts.clear();
  ReleaseMeshes();
  for (MeshFrame& frame : m_meshFrames)
    for (SoftwareMesh* software : frame.softwareMeshes) software->Release();
  m_meshFrames.clear();
}

void GeomObject::ReleaseMeshes() {
  for (Mesh* mesh : m_meshes) mesh->Release();
  m_meshes.clear();
}

void GeomObject::ComputeStoredBounds() {
  // MeshBounds over no meshes would give an inverted box of plus and minus FLT_MAX, so the stored
  // bounds keep their initial values instead.
  if (m_meshes.empty()) return;  // an empty box at the origin
  GetLocalBoundsMin(&m_localBoundsMin);
  GetLocalBoundsMax(&m_localBoundsMax);
}

// ---------------------------------------------------------------------------
// Object slots
// ---------------------------------------------------------------------------

bool GeomObject::IsTranslucent() {
  // Only the first mesh's material decides; other meshes are not looked at.
  if (m_meshes.empty() || !m_meshes[0]->GetMaterial()) return false;
  return m_meshes[0]->GetMaterial()->HasAlphaMap();
}

void GeomObject::LeaveStaticSet() {
  if (m_octreeManager) m_octreeManager->RemoveObject(this);
}

unsigned GeomObject::GetVertexCount() {
  unsigned n = 0;
  for (Mesh* mesh : m_meshes) n += mesh->GetVertexCount();
  return n;
}

unsigned GeomObject::GetTriangleCount() {
  unsigned n = 0;
  for (Mesh* mesh : m_meshes) n += mesh->GetTriangleCount();
  return n;
}

// ---------------------------------------------------------------------------
// Parts and deformable geometry
// ---------------------------------------------------------------------------

GeomObjectPart* GeomObject::GetPart(int index) {
  // Parts are made lazily in index order up to the one asked for. Each part takes its mesh's
  // translucency at creation and keeps it. The returned pointer is owned by m_parts.
  if (index < 0 || index >= static_cast<int>(m_meshes.size())) return nullptr;
  while (static_cast<int>(m_parts.size()) <= index) {
    const int i = static_cast<int>(m_parts.size());
    m_parts.push_back(std::make_shared<GeomObjectPart>(this, i, m_meshes[i]->IsTranslucent()));
  }
  return m_parts[index].get();
}

void GeomObject::MakeMeshBufferDynamic(int mesh) {
  Mesh* m = GetMesh(mesh);
  // The dynamic flag is added to the mesh's current usage bits, keeping the others.
  if (m) m->SetBufferUsage(m->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
}

// Gives an empty result when the mesh, its vertex buffer or its data is missing.
DeformableGeometry::MeshVertices GeomObject::GetMeshVertices(int mesh, bool markChanged) {
  MeshVertices out;
  Mesh* m = GetMesh(mesh);
  if (!m || !m->GetVertexBuffer()) return out;
  out.data = m->GetVertexBuffer()->GetData(markChanged);
  if (!out.data) return out;
  out.stride = static_cast<int>(m->GetStride());
  // The count is clamped to what the data holds: 100 vertices with stride 32 and 2400 bytes of
  // data give 75.
  out.count = out.stride > 0 ? static_cast<int>(std::min<size_t>(m->GetVertexCount(),
                                                                  m->GetVertexBuffer()->GetDataLength() / out.stride))
                             : 0;
  return out;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

GeomObject* GeomObject::GetDrawnObject() { return dynamic_cast<GeomObject*>(GetObjectBeingDrawn()); }

// Hidden, culled or missing meshes draw only their debug info. The world transform is set before
// the mesh's frustum and occlusion tests, which both run against it. An early return here comes
// before any state level is pushed.
void GeomObject::RenderMesh(IDirect3DDevice9* device, int meshIndex) {
  DeviceStateManager* dsm = DeviceStateManager::GetInstance();
  Mesh* mesh = GetMesh(meshIndex);
  if (m_meshes.empty() || !m_visible || (m_cullable && m_culled) || !mesh) {
    if (m_debugFlags != 0) {
      dsm->PushStateLevel();
      dsm->SetTransform(D3DTS_WORLD, &m_world);
      DrawDebugInfo(meshIndex);
      dsm->PopStateLevel();
    }
    return;
  }
  SetObjectBeingDrawn(this);
  dsm->SetTransform(D3DTS_WORLD, &m_world);
  if (mesh->IsCullable()) {
    if (!mesh->IsInFrustum(true)) return;
    if (mesh->IsOccluded(device)) return;
  }
  dsm->PushStateLevel();
  ApplyRenderStates();
  // Lights switched off for this mesh are turned back on after it is drawn and before the pop, but
  // only if they are still enabled and have a valid device index.
  std::vector<Light*> switchedOff;
  DisableExcludedLights(switchedOff);
  mesh->Render(device);
  if (m_debugFlags != 0) DrawDebugInfo(meshIndex);
  for (Light* light : switchedOff) {
    const int index = light->GetDeviceIndex();
    if (light->IsEnabled() && index >= 0 && index < static_cast<int>(DeviceStateManager::kLightCount))
      dsm->LightEnable(static_cast<DWORD>(index), TRUE);
  }
  dsm->PopStateLevel();
}

// Z-write is always set; every other state is written only when the object has set it, and the
// generic overrides go last so they win over everything before them.
void GeomObject::ApplyRenderStates() {
  DeviceStateManager* dsm = DeviceStateManager::GetInstance();
  dsm->SetRenderState(D3DRS_ZWRITEENABLE, m_zWrite);
  if (m_ambient.set) dsm->SetRenderState(D3DRS_AMBIENT, m_ambient.value);
  if (m_srcBlend.set) dsm->SetRenderState(D3DRS_SRCBLEND, m_srcBlend.value);
  if (m_destBlend.set) dsm->SetRenderState(D3DRS_DESTBLEND, m_destBlend.value);
  if (m_fogColor.set) dsm->SetRenderState(D3DRS_FOGCOLOR, m_fogColor.value);
  if (m_alphaTest.set) dsm->SetRenderState(D3DRS_ALPHATESTENABLE, m_alphaTest.value);
  if (m_fogEnable.set) dsm->SetRenderState(D3DRS_FOGENABLE, m_fogEnable.value ? TRUE : FALSE);
  if (m_depthBias.set) dsm->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(m_depthBias.value));
  if (m_alphaBlend.set) dsm->SetRenderState(D3DRS_ALPHABLENDENABLE, m_alphaBlend.value ? TRUE : FALSE);
  if (m_fogDensity.set) dsm->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fogDensity.value));
  ApplyRenderStateOverrides();
}

// Overrides are applied in the container's iteration order, so a later entry for the same state
// would win.
void GeomObject::ApplyRenderStateOverrides() {
  DeviceStateManager* dsm = DeviceStateManager::GetInstance();
  for (const auto& [state, value] : m_renderStateOverrides)
    dsm->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

void GeomObject::AddExcludedLight(Light* light) {
  // The flag lets DisableExcludedLights skip the loop for objects that never had an exclusion.
  m_hasExcludedLights = true;
  m_excludedLights.push_back(light);
}

// The light is recorded even when its index is out of range or it was already off, so the
// duplicate check in DisableExcludedLights still skips it.
void GeomObject::SwitchLightOff(Light* light, std::vector<Light*>& switchedOff) {
  const int index = light->GetDeviceIndex();
  if (index >= 0 && index < static_cast<int>(DeviceStateManager::kLightCount)) {
    DeviceStateManager* dsm = DeviceStateManager::GetInstance();
    if (dsm->IsLightEnabled(static_cast<DWORD>(index))) dsm->LightEnable(static_cast<DWORD>(index), FALSE);
  }
  switchedOff.push_back(light);
}

// Applies only when the flag is on and every mesh that has a material uses an omni-pass one;
// meshes without a material do not block it, and with no meshes it applies whenever the flag is
// on.
bool GeomObject::RangeTestApplies() const {
  if (!m_lightRangeTest) return false;
  for (Mesh* mesh : m_meshes)
    if (mesh->GetMaterial() && !mesh->GetMaterial()->IsOmniPass()) return false;
  return true;
}

// Excluded lights go off first; then, if the range test applies, each enabled non-directional
// light is dropped when its shader range cannot reach the object's stored local box under the
// world matrix.
void GeomObject::DisableExcludedLights(std::vector<Light*>& switchedOff) {
  if (m_hasExcludedLights) {
    for (Light* light : m_excludedLights)
      if (light && light->IsEnabled()) SwitchLightOff(light, switchedOff);
  }
  if (!RangeTestApplies()) return;
  // The current light set is taken to be a LightSet without checking.
  auto* lights = static_cast<LightSet*>(DeviceStateManager::GetInstance()->GetCurrentLightSet());
  if (!lights) return;
  for (int i = 0; i < lights->GetLightCount(); ++i) {
    Light* light = lights->GetLight(i);
    // A directional light has no range: it reaches everything.
    if (!light || !light->IsEnabled() || light->GetLight().Type == D3DLIGHT_DIRECTIONAL) continue;
    // A light already switched off as excluded is not recorded a second time.
    if (std::find(switchedOff.begin(), switchedOff.end(), light) != switchedOff.end()) continue;
    const float* p = light->GetWorldPosition();
    if (!LightRangeReachesBox(m_localBoundsMin, m_localBoundsMax, light->GetShaderRange(), m_world,
                              D3DXVECTOR3(p[0], p[1], p[2])))
      SwitchLightOff(light, switchedOff);
  }
}

void GeomObject::SetDebugAxisLength(float length) { g_debugAxisLength = length; }
float GeomObject::GetDebugAxisLength() { return g_debugAxisLength; }

// Each debug flag is drawn on its own. The name is drawn only for mesh 0, so it appears once per
// object; the box uses the stored local bounds.
void GeomObject::DrawDebugInfo(int meshIndex) {
  CDebugInfo* debug = GetDebugInfo();
  if (!debug) return;
  Mesh* mesh = GetMesh(meshIndex);
  if ((m_debugFlags & kDebugWireframe) && mesh) mesh->RenderWireframe();
  const D3DXVECTOR3 position(m_world._41, m_world._42, m_world._43);
  if (m_debugFlags & kDebugAxes) {
    const D3DXCOLOR colors[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(0, 0, 1, 1)};
    for (int a = 0; a < 3; ++a) {
      D3DXVECTOR3 axis(a == 0 ? 1.0f : 0.0f, a == 1 ? 1.0f : 0.0f, a == 2 ? 1.0f : 0.0f);
      D3DXVec3TransformNormal(&axis, &axis, &m_world);
      D3DXVec3Normalize(&axis, &axis);
      debug->AddLine(position, position + axis * g_debugAxisLength, colors[a]);
    }
  }
  // A position in front of the camera but off screen is clamped to the viewport edge when
  // kDebugNameAtEdge is set.
  if ((m_debugFlags & (kDebugName | kDebugNameAtEdge)) && meshIndex == 0) {
    float w = 0, h = 0;
    if (ViewportSize(&w, &h)) {
      const D3DXVECTOR3 s = ProjectToScreen(position);
      if (s.x >= 0 && s.x < w && s.y >= 0 && s.y < h && s.z > 0) {
        if (m_debugFlags & kDebugName)
          debug->AddText(static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y), m_name, D3DXCOLOR(1, 1, 1, 1));
      } else if ((m_debugFlags & kDebugNameAtEdge) && s.z > 0) {
        const float x = std::clamp(s.x, 0.0f, w), y = std::clamp(s.y, 0.0f, h);
        // Text is aligned right or bottom when it would run past the edge. With width 800 and text
        // 100 wide, x clamped to 800 gives 900 > 800, so alignX is 1.
        const float alignX = x + static_cast<float>(debug->GetTextWidth(m_name)) > w ? 1.0f : 0.0f;
        const float alignY = y + static_cast<float>(debug->GetLineHeight()) > h ? 1.0f : 0.0f;
        debug->AddAlignedText(static_cast<uint32_t>(x), static_cast<uint32_t>(y), alignX, alignY, m_name,
                              D3DXCOLOR(1, 0.7f, 0.7f, 1));
      }
    }
  }
  if (m_debugFlags & kDebugBox) {
    D3DXVECTOR3 c[8];
    AxisBoxCorners(m_localBoundsMin, m_localBoundsMax, c);
    // The stored local corners are moved to world space so the box follows the object's world
    // transform.
    for (D3DXVECTOR3& p : c) D3DXVec3TransformCoord(&p, &p, &m_world);
    debug->AddBoxFromCorners(c, D3DXCOLOR(1, 1, 1, 1));
  }
}

// ---------------------------------------------------------------------------
// Visibility
// ---------------------------------------------------------------------------

void GeomObject::SetVisible(bool visible, bool recursive) {
  m_visible = visible;
  if (!recursive) return;
  // Recursion goes only through GeomObject children, so geometry below any other kind of child is
  // left as it is.
  for (Object* child : m_children)
    if (child->GetType() == kGeomObject) static_cast<GeomObject*>(child)->SetVisible(visible, true);
}

// ---------------------------------------------------------------------------
// Geometry queries
// ---------------------------------------------------------------------------

void GeomObject::MeshBounds(D3DXVECTOR3* out, const D3DXMATRIX& matrix, bool maximum, bool includeChildren) {
  // The result starts inverted, so any merged point replaces it. With no meshes and no children it
  // stays inverted, which GetScreenRect checks for.
  const float start = maximum ? -FLT_MAX : FLT_MAX;
  D3DXVECTOR3 result(start, start, start), p;
  auto merge = [&] {
    if (maximum)
      D3DXVec3Maximize(&result, &result, &p);
    else
      D3DXVec3Minimize(&result, &result, &p);
  };
  for (Mesh* mesh : m_meshes) {
    if (maximum)
      mesh->GetBoundsMax(&p, matrix);
    else
      mesh->GetBoundsMin(&p, matrix);
    merge();
  }
  if (includeChildren) {
    for (Object* child : m_children) {
      if (child->GetType() != kGeomObject) continue;
      auto* geometry = static_cast<GeomObject*>(child);
      // Each child is measured under its own world matrix, not the matrix passed in.
      geometry->MeshBounds(&p, geometry->m_world, maximum, true);
      merge();
    }
  }
  *out = result;
}

void GeomObject::GetWorldBoundsMin(D3DXVECTOR3* out, bool includeChildren) {
  MeshBounds(out, m_world, false, includeChildren);
}

void GeomObject::GetWorldBoundsMax(D3DXVECTOR3* out, bool includeChildren) {
  MeshBounds(out, m_world, true, includeChildren);
}

// Local bounds are taken under the identity matrix, without children.
void GeomObject::GetLocalBoundsMin(D3DXVECTOR3* out) { MeshBounds(out, IdentityMatrix(), false, false); }

void GeomObject::GetLocalBoundsMax(D3DXVECTOR3* out) { MeshBounds(out, IdentityMatrix(), true, false); }

void GeomObject::GetBoundsSize(D3DXVECTOR3* out) {
  D3DXVECTOR3 mn, mx;
  GetLocalBoundsMin(&mn);
  GetLocalBoundsMax(&mx);
  *out = mx - mn;
}

bool GeomObject::IsInFrustum(bool refresh) {
  // Each mesh's frustum test works against the device world transform, so it is set first.
  DeviceStateManager::GetInstance()->SetTransform(D3DTS_WORLD, &m_world);
  bool any = false;
  // The |= keeps every mesh's test running, so each mesh refreshes its result even after one has
  // passed.
  for (Mesh* mesh : m_meshes) any |= mesh->IsInFrustum(refresh);
  return any;
}

// Returns the first mesh hit in mesh order, not the nearest one. Cullable meshes outside their
// last frustum result (not refreshed) are skipped.
bool GeomObject::Pick(int x, int y, float* distance) {
  DeviceStateManager* dsm = DeviceStateManager::GetInstance();
  float w = 0, h = 0;
  if (!ViewportSize(&w, &h) || w <= 0 || h <= 0) return false;
  const D3DXMATRIX view = *dsm->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX projection = *dsm->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX viewProjection, inverse, inverseView;
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) || !D3DXMatrixInverse(&inverseView, nullptr, &view))
    return false;
  // The pixel is mapped to normalized device coordinates with y flipped; x = 400 of 800 gives 0. A
  // depth of 2 sets the point on the same line through the eye, beyond the depth range.
  D3DXVECTOR3 q(2.0f * static_cast<float>(x) / w - 1.0f, 1.0f - 2.0f * static_cast<float>(y) / h, 2.0f);
  D3DXVec3TransformCoord(&q, &q, &inverse);
  D3DXVECTOR3 eye(0, 0, 0);
  D3DXVec3TransformCoord(&eye, &eye, &inverseView);
  const D3DXVECTOR3 direction = eye - q;
  for (Mesh* mesh : m_meshes) {
    if (mesh->IsCullable() && !mesh->IsInFrustum(false)) continue;
    D3DXVECTOR3 hit;
    uint32_t triangle = 0;
    if (!mesh->Pick(&hit, &triangle, eye, direction, m_world)) continue;
    if (distance) {
      const D3DXVECTOR3 toHit = hit - eye, toQ = q - eye;
      *distance = D3DXVec3Length(&toHit);
      // The distance is negated when the hit lies on the same side of the eye as q.
      if (D3DXVec3Dot(&toHit, &toQ) >= 0.0f) *distance = -*distance;
    }
    return true;
  }
  return false;
}

// Unlike Pick, every mesh is tried with no frustum check, and the closest hit wins; nearest is
// written only when a closer hit is found.
bool GeomObject::IntersectRay(D3DXVECTOR3* nearest, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
  bool found = false;
  float best = FLT_MAX;
  for (Mesh* mesh : m_meshes) {
    D3DXVECTOR3 hit;
    uint32_t triangle = 0;
    if (!mesh->Pick(&hit, &triangle, origin, direction, m_world)) continue;
    const D3DXVECTOR3 d = hit - origin;
    const float length = D3DXVec3Length(&d);
    if (!found || length < best) {
      best = length;
      if (nearest) *nearest = hit;
      found = true;
    }
  }
  return found;
}

// Corners inside the frustum project directly. An outside corner adds the points where its three
// edges cross a side plane, if those points are on the positive side of planes[4], clamped to the
// viewport. Each edge is seen from both ends. With nothing to add, the rectangle keeps its initial
// values.
void GeomObject::GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY) {
  *minX = *minY = FLT_MAX;
  *maxX = *maxY = FLT_MIN;
  float w = 0, h = 0;
  if (!camera || !ViewportSize(&w, &h)) return;
  D3DXMATRIX viewProjection;
  D3DXMatrixMultiply(&viewProjection, &camera->GetViewMatrix(), &camera->GetProjectionMatrix());
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, viewProjection);

  auto extend = [&](const D3DXVECTOR3& p, bool clamp) {
    D3DXVECTOR4 c;
    D3DXVec3Transform(&c, &p, &viewProjection);
    // A zero w would divide by zero, so that point is dropped.
    if (c.w == 0.0f) return;
    float x = (c.x / c.w * 0.5f + 0.5f) * w;
    float y = (0.5f - c.y / c.w * 0.5f) * h;
    if (clamp) {
      x = std::clamp(x, 0.0f, w);
      y = std::clamp(y, 0.0f, h);
    }
    *minX = std::min(*minX, x);
    *minY = std::min(*minY, y);
    *maxX = std::max(*maxX, x);
    *maxY = std::max(*maxY, y);
  };
  // A point counts as inside only when it is strictly on the positive side of all six planes.
  auto inside = [&](const D3DXVECTOR3& p) {
    for (const D3DXPLANE& plane : planes)
      if (PlaneDistance(plane, p) <= 0.0f) return false;
    return true;
  };

  D3DXVECTOR3 mn, mx, c[8];
  GetWorldBoundsMin(&mn, false);
  GetWorldBoundsMax(&mx, false);
  if (mn.x > mx.x) return;  // no meshes
  AxisBoxCorners(mn, mx, c);
  for (int i = 0; i < 8; ++i) {
    if (inside(c[i])) {
      extend(c[i], false);
      continue;
    }
    for (const auto& e : kBoxEdges) {
      if (e[0] != i && e[1] != i) continue;
      const D3DXVECTOR3& a = c[i];
      const D3DXVECTOR3& b = c[e[0] == i ? e[1] : e[0]];
      for (int p = 0; p < 4; ++p) {  // the four side planes
        const float da = PlaneDistance(planes[p], a), db = PlaneDistance(planes[p], b);
        // Edges that do not cross plane p are skipped, as are edges with equal distances, which
        // would divide by zero.
        if ((da > 0.0f) == (db > 0.0f) || da == db) continue;
        // With da = 2 and db = -1, t = 2/3, where the distance along the edge reaches 0.
        const float t = da / (da - db);
        const D3DXVECTOR3 point = a + (b - a) * t;
        if (PlaneDistance(planes[4], point) > 0.0f) extend(point, true);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Mesh animation
// ---------------------------------------------------------------------------

void GeomObject::PlayMeshAnimation(float from, float to, float speed, float timerStart) {
  // Needs at least two key times and a nonzero span. A negative span (to < from) leaves duration
  // at or below 0, so LookupMeshFrame pins the time to startTime.
  if (m_meshAnimation.keyTimes.size() <= 1 || from == to) return;
  m_meshAnimation.duration = to - from;
  m_meshAnimation.startTime = from;
  // One loop; LookupMeshFrame then stops the animation and holds the end pose, since stopAtStart
  // is false.
  m_meshAnimation.loopCount = 1;
  m_meshAnimation.timer.SetSpeed(speed);
  m_meshAnimation.playing = true;
  m_meshAnimation.stopAtStart = false;
  m_meshAnimation.timer.SetTime(timerStart);
}

// The timer is wrapped into one loop and offset by startTime. The frame is first guessed as if key
// times were evenly spaced, then searched forward or backward. With keys 0, 1, 2, 3 and T = 1.5,
// the guess is 1 and the result is frame 1, fraction 0.5.
void GeomObject::LookupMeshFrame(int* frameIndex, float* fraction, float* time) {
  MeshAnimation& a = m_meshAnimation;
  *frameIndex = 0;
  if (!a.playing) return;
  const float t = static_cast<float>(a.timer.GetTime());
  float t0 = a.duration > 0.0f ? std::fmod(t, a.duration) : 0.0f;
  // A loopCount of -1 never stops. With duration 2, t = 4.5 and one loop, floor(2.25) = 2 ≥ 1, so
  // playing stops and t0 becomes 2.
  if (a.loopCount != -1 && a.duration > 0.0f && std::floor(t / a.duration) >= static_cast<float>(a.loopCount)) {
    a.playing = false;
    t0 = a.stopAtStart ? 0.0f : a.duration;
  }
  const float T = t0 + a.startTime;
  if (time) *time = T;

  int k = 0;
  float f = 0.0f;
  const std::vector<float>& K = a.keyTimes;
  const int n = static_cast<int>(K.size());
  const int m = n - 1;
  if (n >= 2 && K[m] != K[0]) {
    const float guess = (T - K[0]) * static_cast<float>(m) / (K[m] - K[0]);
    // A NaN or huge guess would make the int cast undefined, so it becomes -1 and is handled as
    // out of range.
    const int g = std::isfinite(guess) && std::fabs(guess) < 2e9f ? static_cast<int>(guess) : -1;
    auto between = [&](int j) { return K[j] <= T && T <= K[j + 1]; };
    auto fractionAt = [&](int j) { return K[j + 1] > K[j] ? (T - K[j]) / (K[j + 1] - K[j]) : 0.0f; };
    if (g < 0 || g > m) {
      // outside the key times
    } else if (g == m) {
      k = m - 1;
      f = 1.0f;
    } else if (T >= K[g]) {
      for (int j = g; j < m; ++j)
        if (between(j)) {
          k = j;
          f = fractionAt(j);
          break;
        }
    } else {
      for (int j = g - 1; j > -1; --j)
        if (between(j)) {
          k = j;
          f = fractionAt(j);
          break;
        }
    }
  }
  *frameIndex = k;
  if (fraction) *fraction = f;
}

void GeomObject::Animate() {
  // Static objects and stopped animations neither fire events nor morph.
  if (m_isStatic || !m_meshAnimation.playing) return;
  int k = 0;
  float f = 0.0f, T = 0.0f;
  LookupMeshFrame(&k, &f, &T);

  const float last = m_lastAnimationTime;
  const float start = m_meshAnimation.startTime, end = start + m_meshAnimation.duration;
  for (const AnimationEvent& event : m_animationEvents) {
    const float e = event.time;
    // Events outside the played range never fire.
    if (e < start || e > end) continue;
    // An event fires when the time passes it going forward, or, when the time went backward after
    // a loop wrap, when it lies after the last time or at or before the new one. Example: last
    // 1.8, T 0.2: events at 1.9 and 0.1 fire.
    const bool fire = (T > last && last < e && e <= T) || (last > T && (e > last || e <= T)) || e == T;
    if (fire && event.callback) event.callback(event.value, this, T);
  }
  m_lastAnimationTime = T;

  // Morphing needs frame k and the one after it.
  if (k + 1 >= static_cast<int>(m_meshFrames.size())) return;
  const std::vector<SoftwareMesh*>& a = m_meshFrames[k].softwareMeshes;
  const std::vector<SoftwareMesh*>& b = m_meshFrames[k + 1].softwareMeshes;
  // Frames with other mesh counts than the object's morph the meshes they share.
  const size_t n = std::min({b.size(), a.size(), m_meshes.size()});
  // Blends each shared mesh between frames k and k+1 by the fraction f from LookupMeshFrame.
  for (size_t i = 0; i < n; ++i) m_meshes[i]->InterpolateFrames(f, *a[i], *b[i]);
}

void GeomObject::AddAnimationEvent(int timeMs, AnimationEventCallback callback, int value) {
  m_animationEvents.push_back({static_cast<float>(timeMs) * 0.001f, std::move(callback), value});
}

// Only the frame list grows; the key times used by LookupMeshFrame are not changed here.
void GeomObject::AddMeshFrame(int timeMs, const std::vector<SoftwareMesh*>& softwareMeshes) {
  for (SoftwareMesh* software : softwareMeshes) software->AddRef();
  m_meshFrames.push_back({static_cast<float>(timeMs) * 0.001f, softwareMeshes});
}

int GeomObject::GetFirstMeshFrameTimeMs() const {
  const std::vector<float>& K = m_meshAnimation.keyTimes;
  // Key times are stored in seconds, so they are scaled back to milliseconds and truncated.
  return K.empty() ? 0 : static_cast<int>(K.front() * 1000.0f);
}

int GeomObject::GetLastMeshFrameTimeMs() const {
  const std::vector<float>& K = m_meshAnimation.keyTimes;
  return K.empty() ? 0 : static_cast<int>(K.back() * 1000.0f);
}

int GeomObject::GetCurrentMeshFrameTime() {
  const std::vector<float>& K = m_meshAnimation.keyTimes;
  if (K.empty()) return 0;
  int k = 0;
  float f = 0.0f, T = 0.0f;
  LookupMeshFrame(&k, &f, &T);
  // Returns the key time of frame k truncated to an int in the stored units (seconds), unlike the
  // two Ms getters.
  return static_cast<int>(K[std::clamp(k, 0, static_cast<int>(K.size()) - 1)]);
}

// ---------------------------------------------------------------------------
// Meshes and materials
// ---------------------------------------------------------------------------

Mesh* GeomObject::GetMesh(int index) const {
  if (index < 0 || index >= static_cast<int>(m_meshes.size())) return nullptr;
  return m_meshes[index];
}

void GeomObject::AddMesh(Mesh* mesh) {
  if (!mesh) return;
  mesh->AddRef();
  // The new mesh's owner index is its position at the end of the list.
  mesh->SetOwner(this, static_cast<uint32_t>(m_meshes.size()));
  m_meshes.push_back(mesh);
}

void GeomObject::RemoveMesh(Mesh* mesh) {
  auto it = std::find(m_meshes.begin(), m_meshes.end(), mesh);
  if (it == m_meshes.end()) return;
  m_meshes.erase(it);
  // Later meshes move down one place; parts are made again on request.
  for (size_t i = 0; i < m_meshes.size(); ++i) m_meshes[i]->SetOwner(this, static_cast<uint32_t>(i));
  if (m_parts.size() > m_meshes.size()) m_parts.resize(m_meshes.size());
  // The reference is given up only after the list no longer holds the mesh.
  mesh->Release();
}

void GeomObject::ReplaceMaterial(Material* newMaterial, Material* oldMaterial) {
  // Materials are matched by pointer; a null oldMaterial matches meshes that have no material.
  for (Mesh* mesh : m_meshes)
    if (mesh->GetMaterial() == oldMaterial) mesh->SetMaterial(newMaterial);
}

void GeomObject::SetMapFrameRate(unsigned frameRate, int slot) {
  for (Mesh* mesh : m_meshes)
    if (mesh->GetMaterial()) mesh->GetMaterial()->SetMapAnimationSpeed(frameRate, slot);
}

void GeomObject::SetAlphaRef(DWORD alphaRef) {
  for (Mesh* mesh : m_meshes)
    if (mesh->GetMaterial()) mesh->GetMaterial()->SetAlphaRef(alphaRef);
}

void GeomObject::SetCullMode(D3DCULL mode) {
  m_cullMode = static_cast<DWORD>(mode);
  for (Mesh* mesh : m_meshes) mesh->SetCullMode(m_cullMode);
}

void GeomObject::SetRenderLogging(bool enable) {
  for (Mesh* mesh : m_meshes) mesh->SetDumpRenderInformation(enable);
}

void GeomObject::SetSkinning(bool enable) {
  for (Mesh* mesh : m_meshes) mesh->SetSkinning(enable);
}

bool GeomObject::IsSkinned() const {
  // True only when every mesh skins, which includes an object with no meshes.
  for (Mesh* mesh : m_meshes)
    if (!mesh->IsSkinning()) return false;
  return true;
}

void GeomObject::SortTriangles(const D3DXVECTOR3& point, bool farFirst) {
  for (Mesh* mesh : m_meshes) mesh->SortTrianglesByDistance(point, m_world, farFirst);
}

void GeomObject::BuildMeshOctrees() {
  for (Mesh* mesh : m_meshes) mesh->BuildTriangleOctree();
}

GeomObject* GeomObject::Clone(const std::string& suffix, GeometryScene* scene, Object* parent, bool copyMaterials,
                              bool ownBuffers, bool attach, bool recursive) {
  // The copy constructor copies or clones the meshes according to ownBuffers.
  auto* copy = new GeomObject(*this, m_name + suffix, ownBuffers);
  if (copyMaterials && scene) {
    for (Mesh* mesh : copy->m_meshes) {
      Material* source = mesh->GetMaterial();
      if (!source) continue;
      const std::string name = source->GetName() + suffix;
      // Copied materials are found by suffixed name first, so meshes sharing a material also share
      // its copy, and a later clone with the same suffix reuses it.
      Material* material = scene->FindMaterial(name);
      if (!material) {
        material = new Material(*source, name);
        scene->AddMaterial(name, material);
      }
      mesh->SetMaterial(material);
    }
  }
  if (attach) {
    // Without a given parent, the copy goes next to the original under its parent; with neither,
    // it stays unattached.
    Object* target = parent ? parent : m_parent;
    if (target) target->AddChild(copy);
  }
  if (recursive) {
    // The loop runs over a snapshot of the children, so changes to this object's child list during
    // cloning do not disturb it. Child clones attach to the copy.
    for (Object* child : std::vector<Object*>(m_children))
      if (child->GetType() == kGeomObject)
        static_cast<GeomObject*>(child)->Clone(suffix, scene, copy, copyMaterials, ownBuffers, attach, recursive);
  }
  // Cloned children reach the scene before their parent copy does.
  if (scene && attach) scene->AddObject(copy);
  return copy;
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------

void GeomObject::Register() {
  // Registering is idempotent. The registry owns the record; the object keeps a raw pointer, which
  // its destructor uses to clear the record's back pointer.
  if (m_registryRecord) return;
  auto record = std::make_shared<RegistryRecord>(RegistryRecord{this});
  m_registryRecord = record.get();
  Registry().push_back(std::move(record));
}

// Corners 0 to 3 go round the min-z face and 4 to 7 round the max-z face in the same order;
// kBoxEdges depends on this numbering.
void AxisBoxCorners(const D3DXVECTOR3& mn, const D3DXVECTOR3& mx, D3DXVECTOR3 c[8]) {
  c[0] = D3DXVECTOR3(mn.x, mn.y, mn.z);
  c[1] = D3DXVECTOR3(mx.x, mn.y, mn.z);
  c[2] = D3DXVECTOR3(mx.x, mx.y, mn.z);
  c[3] = D3DXVECTOR3(mn.x, mx.y, mn.z);
  c[4] = D3DXVECTOR3(mn.x, mn.y, mx.z);
  c[5] = D3DXVECTOR3(mx.x, mn.y, mx.z);
  c[6] = D3DXVECTOR3(mx.x, mx.y, mx.z);
  c[7] = D3DXVECTOR3(mn.x, mx.y, mx.z);
}
