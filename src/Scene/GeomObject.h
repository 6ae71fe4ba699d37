// The drawable node of the scene graph: an Object that owns one Mesh per
// material part, can morph between the pack's mesh frames, carries
// render-state overrides and light exclusions, and hands its meshes to the
// scene's render-part list as GeomObjectPart items. It is listed in the
// object-information overlay for its whole life.
//
//   construction   by name (no meshes), from a pack object, as a copy
//   drawing        RenderMesh, parts (GetPartCount, GetPart), overrides,
//                  excluded lights and the light range test, debug drawing
//   queries        bounds, frustum, screen rectangle, pick, ray
//   animation      mesh-frame look-up, morph, time-keyed events
//   over meshes    material, cull mode, skinning, triangle sort, octrees
//   Clone          copies, with their materials and subtrees when asked
//
// Render thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeformableGeometry.h"
#include "MeshSeams.h"
#include "Object.h"
#include "ObjectInformation.h"
#include "RenderQueue.h"
#include "Utils/Timer.h"

namespace ScenePack {
class GeomObject;
}

class COctreeManager;
class GeomObject;
class Light;
class Material;
class Mesh;
class GeometryScene;
class SoftwareMesh;

// One mesh of a geometry object as a sortable draw item.
class GeomObjectPart : public RenderQueueObjectPart {
 public:
  static constexpr int kOpaqueGroup = 100000;
  static constexpr int kTranslucentGroup = 200000;

  GeomObjectPart(GeomObject* owner, int meshIndex, bool translucent);

  // Blending for its kind, then the owner draws the mesh.
  void Render(IDirect3DDevice9* device) override;
  // Distance from the applied camera (negated for translucent parts); an
  // opaque part takes its render group once.
  void UpdateSortKey() override;

  void SetSortGroup(int group) {
    m_sortGroup = group;
    m_groupAssigned = true;
  }
  void SetTranslucent(bool translucent) { m_translucent = translucent; }
  bool IsTranslucent() const { return m_translucent; }
  bool IsGroupAssigned() const { return m_groupAssigned; }
  int GetMeshIndex() const { return m_meshIndex; }
  GeomObject* GetOwner() const { return m_owner; }
  Mesh* GetMesh();

 private:
  GeomObject* m_owner;
  int m_meshIndex;
  bool m_groupAssigned = false;
  bool m_translucent;
};

class alignas(16) GeomObject : public Object,
                                public CObjectInformation,
                                public RenderQueueObject,
                                public DeformableGeometry,
                                public MeshOwner {
 public:
  // debugFlags bits.
  enum DebugFlag : uint32_t {
    kDebugAxes = 0x01,
    kDebugBox = 0x02,
    kDebugName = 0x08,
    kDebugNameAtEdge = 0x10,
    kDebugWireframe = 0x20,
    kDebugAll = 0x3F,
  };

  using AnimationEventCallback = std::function<void(int value, GeomObject* object, float time)>;
  struct AnimationEvent {
    float time;  // seconds
    AnimationEventCallback callback;
    int value;
  };
  struct MeshFrame {
    float time;  // seconds
    std::vector<SoftwareMesh*> softwareMeshes;  // counted references
  };
  struct MeshAnimation {
    float duration = 0.0f;   // seconds
    float startTime = 0.0f;  // seconds
    int loopCount = -1;      // -1: without end
    bool playing = false;
    bool stopAtStart = false;  // the last loop ends at startTime, not at the end
    CLocalTimer timer;
    std::vector<float> keyTimes;  // seconds, one per mesh frame
  };

  // An empty object: no meshes, no frames.
  explicit GeomObject(const std::string& name);
  // From a pack object; the scene supplies materials and mesh settings.
  GeomObject(const ScenePack::GeomObject& message, GeometryScene* scene);
  // The copy used by Clone: every member of source, without children,
  // modifiers or registry record; meshes copied (ownBuffers: with vertex
  // buffers of their own, else sharing source's).
  GeomObject(GeomObject& source, const std::string& name, bool ownBuffers);
  ~GeomObject() override;

  // ---- Object
  int GetType() override { return kGeomObject; }
  bool IsGeometry() override { return true; }
  bool IsTranslucent() override;
  // The mesh animation: frame look-up, events, morph.
  void Animate() override;
  bool IsVisible() override { return m_visible; }
  const float* GetWorldPosition() override { return &m_world._41; }
  // Made dynamic: leaves the static-object octree when it is in it.
  void LeaveStaticSet() override;

  // ---- CObjectInformation
  const std::string& GetName() const override { return Object::GetName(); }
  unsigned GetVertexCount() override;
  unsigned GetTriangleCount() override;
  bool Pick(int x, int y, float* distance) override;

  // ---- RenderQueueObject
  int GetPartCount() override { return static_cast<int>(m_meshes.size()); }
  // The part of mesh index, made on first request. Indices outside the
  // meshes give null; parts up to index are made in order.
  GeomObjectPart* GetPart(int index) override;

  // ---- MeshOwner
  Object* GetMeshOwnerObject() override { return this; }

  // ---- DeformableGeometry
  int GetDeformableMeshCount() override { return static_cast<int>(m_meshes.size()); }
  void MakeMeshBufferDynamic(int mesh) override;
  MeshVertices GetMeshVertices(int mesh, bool markChanged) override;

  // ---- drawing
  void RenderMesh(IDirect3DDevice9* device, int meshIndex);
  void ApplyRenderStates();
  void ApplyRenderStateOverrides();
  // Switches off the excluded lights and (under OmniPass materials) those
  // whose range misses the object; they are appended to switchedOff.
  void DisableExcludedLights(std::vector<Light*>& switchedOff);
  void DrawDebugInfo(int meshIndex);
  // The object whose RenderMesh ran last.
  static GeomObject* GetDrawnObject();

  // ---- visibility and state
  // With recursive, every GeomObject descendant too (lights and cameras in
  // the subtree are left alone).
  void SetVisible(bool visible, bool recursive);
  void SetAmbientOverride(D3DCOLOR color) { m_ambient = {true, color}; }
  void ClearAmbientOverride() { m_ambient.set = false; }
  bool HasAmbientOverride() const { return m_ambient.set; }
  D3DCOLOR GetAmbientOverride() const { return m_ambient.value; }
  void SetZWrite(DWORD zWrite) { m_zWrite = zWrite; }
  DWORD GetZWrite() const { return m_zWrite; }
  void SetDepthBiasOverride(float bias) { m_depthBias = {true, bias}; }
  void SetSrcBlendOverride(DWORD blend) { m_srcBlend = {true, blend}; }
  void SetDestBlendOverride(DWORD blend) { m_destBlend = {true, blend}; }
  void SetFogColorOverride(D3DCOLOR color) { m_fogColor = {true, color}; }
  D3DCOLOR GetFogColorOverride() const { return m_fogColor.value; }
  void SetAlphaTestOverride(DWORD enable) { m_alphaTest = {true, enable}; }
  void SetAlphaBlendOverride(bool enable) { m_alphaBlend = {true, enable}; }
  void SetFogEnableOverride(bool enable) { m_fogEnable = {true, enable}; }
  void SetFogDensityOverride(float density) { m_fogDensity = {true, density}; }
  void SetRenderStateOverride(int state, DWORD value) { m_renderStateOverrides[state] = value; }
  void RemoveRenderStateOverride(int state) { m_renderStateOverrides.erase(state); }
  void AddExcludedLight(Light* light);
  const std::vector<Light*>& GetExcludedLights() const { return m_excludedLights; }
  void SetLightRangeTest(bool test) { m_lightRangeTest = test; }
  void SetOcclusionTested(bool tested = true) { m_occlusionTested = tested; }
  void ClearOcclusionTested() { m_occlusionTested = false; }
  bool IsOcclusionTested() const override { return m_occlusionTested; }
  uint32_t GetDebugFlags() const { return m_debugFlags; }
  void SetDebugFlags(uint32_t flags) { m_debugFlags = flags; }
  void ShowAllDebugInfo() { m_debugFlags |= kDebugAll; }
  void HideAllDebugInfo() { m_debugFlags &= ~static_cast<uint32_t>(kDebugAll); }
  static void SetDebugAxisLength(float length);
  static float GetDebugAxisLength();

  // ---- culling links
  void SetOctreeManager(COctreeManager* manager) { m_octreeManager = manager; }
  COctreeManager* GetOctreeManager() const { return m_octreeManager; }
  void SetCullable(bool cullable) { m_cullable = cullable; }
  bool IsCullable() const { return m_cullable; }
  void SetCulled(bool culled) { m_culled = culled; }
  bool IsCulled() const { return m_culled; }

  // ---- geometry queries
  void GetWorldBoundsMin(D3DXVECTOR3* out, bool includeChildren);
  void GetWorldBoundsMax(D3DXVECTOR3* out, bool includeChildren);
  void GetLocalBoundsMin(D3DXVECTOR3* out);
  void GetLocalBoundsMax(D3DXVECTOR3* out);
  void GetBoundsSize(D3DXVECTOR3* out);
  // The box computed at construction (object space).
  const D3DXVECTOR3& GetStoredLocalBoundsMin() const { return m_localBoundsMin; }
  const D3DXVECTOR3& GetStoredLocalBoundsMax() const { return m_localBoundsMax; }
  bool IsInFrustum(bool refresh);
  bool IntersectRay(D3DXVECTOR3* nearest, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
  void GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY);

  // ---- mesh animation
  void PlayMeshAnimation(float from, float to, float speed, float timerStart);
  void StopMeshAnimation() { m_meshAnimation.playing = false; }
  bool IsMeshAnimationPlaying() const { return m_meshAnimation.playing; }
  void SetMeshAnimationSpeed(float speed) { m_meshAnimation.timer.SetSpeed(speed); }
  MeshAnimation& GetMeshAnimation() { return m_meshAnimation; }
  // frame index, fraction towards the next frame and animation time (s).
  void LookupMeshFrame(int* frameIndex, float* fraction, float* time);
  void AddAnimationEvent(int timeMs, AnimationEventCallback callback, int value);
  int GetMeshFrameCount() const { return static_cast<int>(m_meshFrames.size()); }
  MeshFrame& GetMeshFrame(int index) { return m_meshFrames[index]; }
  // Takes a reference to every software mesh.
  void AddMeshFrame(int timeMs, const std::vector<SoftwareMesh*>& softwareMeshes);
  void AddMeshFrameTime(float seconds) { m_meshAnimation.keyTimes.push_back(seconds); }
  int GetMeshFrameTimeCount() const { return static_cast<int>(m_meshAnimation.keyTimes.size()); }
  int GetFirstMeshFrameTimeMs() const;
  int GetLastMeshFrameTimeMs() const;
  int GetCurrentMeshFrameTime();

  // ---- meshes and materials
  int GetMeshCount() const { return static_cast<int>(m_meshes.size()); }
  Mesh* GetMesh(int index) const;
  // Takes a reference (the mesh gets this owner and its index).
  void AddMesh(Mesh* mesh);
  void RemoveMesh(Mesh* mesh);
  void ReplaceMaterial(Material* newMaterial, Material* oldMaterial);
  void SetMapFrameRate(unsigned frameRate, int slot);
  void SetAlphaRef(DWORD alphaRef);
  void SetCullMode(D3DCULL mode);
  DWORD GetCullMode() const { return m_cullMode; }
  void SetRenderLogging(bool enable);
  void SetSkinning(bool enable);
  bool IsSkinned() const;
  void SortTriangles(const D3DXVECTOR3& point, bool farFirst);
  void BuildMeshOctrees();

  GeomObject* Clone(const std::string& suffix, GeometryScene* scene, Object* parent, bool copyMaterials, bool ownBuffers,
                    bool attach, bool recursive);

  // ---- process-wide registry
  struct RegistryRecord {
    GeomObject* object;
  };
  void Register();
  RegistryRecord* GetRegistryRecord() const { return m_registryRecord; }
  void ClearRegistryRecord() { m_registryRecord = nullptr; }

 private:
  template <class T>
  struct Override {
    bool set = false;
    T value{};
  };

  void ReleaseMeshes();
  // Componentwise minimum (maximum) of the meshes' boxes under matrix, with
  // every geometry descendant's world box when asked.
  void MeshBounds(D3DXVECTOR3* out, const D3DXMATRIX& matrix, bool maximum, bool includeChildren);
  void ComputeStoredBounds();
  bool RangeTestApplies() const;
  void SwitchLightOff(Light* light, std::vector<Light*>& switchedOff);

  std::vector<Mesh*> m_meshes;  // counted references
  std::vector<Light*> m_excludedLights;
  bool m_hasExcludedLights = false;
  MeshAnimation m_meshAnimation;
  std::vector<MeshFrame> m_meshFrames;
  bool m_visible = true;
  Override<D3DCOLOR> m_ambient;
  DWORD m_zWrite = TRUE;
  Override<float> m_depthBias;
  Override<DWORD> m_srcBlend;
  Override<DWORD> m_destBlend;
  Override<D3DCOLOR> m_fogColor;
  Override<DWORD> m_alphaTest;
  Override<bool> m_alphaBlend;
  Override<bool> m_fogEnable{false, true};
  DWORD m_cullMode = 1;
  float m_lastAnimationTime = 0.0f;
  std::vector<AnimationEvent> m_animationEvents;
  uint32_t m_debugFlags = 0;
  bool m_occlusionTested = true;
  COctreeManager* m_octreeManager = nullptr;
  bool m_cullable = true;
  bool m_culled = false;
  D3DXVECTOR3 m_localBoundsMin{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_localBoundsMax{0.0f, 0.0f, 0.0f};
  bool m_lightRangeTest = true;
  Override<float> m_fogDensity;
  std::map<int, DWORD> m_renderStateOverrides;
  RegistryRecord* m_registryRecord = nullptr;
  std::vector<std::shared_ptr<GeomObjectPart>> m_parts;
};

// The 8 corners of the box: 0-3 around the low-z face (min, +x, +x+y, +y),
// 4-7 above them in the same order.
void AxisBoxCorners(const D3DXVECTOR3& min, const D3DXVECTOR3& max, D3DXVECTOR3 corners[8]);
