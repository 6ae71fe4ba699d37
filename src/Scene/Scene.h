// One loaded 3D scene: every object by name in a tree under a root, the
// materials by name, the lights and their light set, the current camera, the
// render-part list and the culling objects.
//
//   loading        ParseSceneFile (into the pack cache, with the pack's byte
//                  limit), Load (".textures" folder mounted behind the other
//                  storages for the load; images, materials, environment,
//                  lights, geometry, cameras; parents linked by name), the
//                  progress handler and the per-name load hooks
//   registration   AddObject ("bb_" / "bb2_" billboards, parts, lights),
//                  RemoveObject, AddMaterial, shared textures
//   look-ups       FindObject and its kinds, FindMaterial, matching walks
//   tuning         BindControls: light leaves, material variables and the
//                  "BumpMaterials" redirect; OnEffectUpdate binds again
//   frame          Render, PrepareFrame, the culling switches (Scene.cpp,
//                  SceneRender.cpp)
//
// Pack content is checked object by object while it loads: a broken object
// is skipped with one log line, the rest of the pack still loads.
//
// Render thread only; the progress handler may run window procedures nested
// inside Load.
#pragma once

#include <d3d9.h>

#include <google/protobuf/io/zero_copy_stream.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Effects/EffectManager.h"
#include "GeometryScene.h"
#include "Graphics/SceneSeams.h"

namespace ScenePack {
class Environment;
class Scene;
}  // namespace ScenePack
namespace Storage {
class IStorageFile;
}

class Camera;
class Effect;
class GeomObject;
class Light;
class LightSet;
class Material;
class Object;
class RenderQueueObject;
class RenderQueueObjectPart;
class SceneCulling;
class TuningControl;

// The scene ambient of one pack while it loads.
class SceneEnvironment {
 public:
  explicit SceneEnvironment(const ScenePack::Environment& message);
  // True only with an ambient colour and the name on the excluded list.
  bool IsExcluded(const std::string& name) const;
  bool HasAmbient() const { return m_hasAmbient; }
  const D3DCOLORVALUE& GetAmbient() const { return m_ambient; }

 private:
  bool m_hasAmbient = false;
  D3DCOLORVALUE m_ambient{0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<std::string> m_excluded;
};

// The pack's colour as a D3DCOLOR: each channel 255 from 1 up, 0 from 0
// down, else trunc(value x 255 + 0.5); alpha always 255.
D3DCOLOR AmbientColorToD3D(const D3DCOLORVALUE& color);

// The protobuf input over one open storage file, read in blocks of up to
// 10 MiB through one buffer (no larger than the file). The file stays its
// owner's to close.
class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static constexpr uint32_t kBufferSize = 0xA00000;

  explicit StorageFileInputStream(Storage::IStorageFile* file);
  ~StorageFileInputStream() override;
  StorageFileInputStream(const StorageFileInputStream&) = delete;
  StorageFileInputStream& operator=(const StorageFileInputStream&) = delete;

  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override;

 private:
  Storage::IStorageFile* m_file;
  uint32_t m_bufferSize;
  uint8_t* m_buffer;
  int64_t m_consumed = 0;
  int64_t m_left;
};

// Copies name with every space and full stop replaced by an underscore.
std::string MakeControlName(const std::string& name);

// Whether a path names an existing folder.
bool IsDirectory(const std::string& path);

// Sort predicate of the render-part list: group, then distance, ascending.
bool CompareRenderParts(const RenderQueueObjectPart* lhs, const RenderQueueObjectPart* rhs);

// A list of draw items; AddObject appends every part of an object.
class RenderPartList : public std::vector<RenderQueueObjectPart*> {
 public:
  void AddObject(RenderQueueObject* object);
};

class Scene : public EffectUpdateObserver, public GeometryScene {
 public:
  // Told after each item the loader builds.
  class CLoadingProgressHandler {
   public:
    // index counts from 0 over every item; total is the last parse's count.
    // A result other than 0 stops the loading: the items not yet built are
    // left out (those built are kept and linked as usual).
    virtual int OnLoadingProgress(unsigned index, unsigned total) = 0;

   protected:
    ~CLoadingProgressHandler() = default;
  };

  using LoadHook = std::function<void(bool begin)>;
  using ObjectCallback = std::function<void(Object*, int)>;

  // Largest pack the parser reads, in bytes.
  static constexpr int kPackBytesLimit = 0x28000000;

  explicit Scene(IDirect3DDevice9* device);
  ~Scene() override;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // ---- loading
  // Parses the pack into the cache; its item count (images, materials,
  // geometry objects, cameras, lights), 0 when it cannot be opened. A pack
  // that is cut short, damaged, over the byte limit or missing required
  // fields is refused whole with the reason in the log (0; Load then loads
  // nothing of it).
  unsigned ParseSceneFile(const std::string& name);
  void Load(const std::string& name, CLoadingProgressHandler* handler);
  // A second hook under the same pattern text replaces the first.
  void AddLoadHook(const std::string& pattern, LoadHook hook);
  void RunLoadHooks(const std::string& objectName, bool begin);
  const std::string& GetName() const { return m_name; }
  const std::string& GetMainPackName() const { return m_mainPackName; }
  void SetMainPackName(const std::string& name) { m_mainPackName = name; }
  unsigned GetItemCount() const { return m_itemCount; }
  // The parser's byte limit (lowered by tests); 0 restores the default.
  static void SetPackBytesLimit(int bytes);

  // ---- registration
  void AddObject(Object* object) override;
  // Forgets the name and the parts; neither detaches nor deletes.
  void RemoveObject(Object* object);
  void AddMaterial(const std::string& name, Material* material) override;
  void AddSharedTexture(const std::string& name, int key, IDirect3DTexture9* texture);
  IDirect3DTexture9* FindSharedTexture(const std::string& name, int key) const;
  void AddMeshNamePattern(const std::string& pattern) { m_meshNamePatterns.push_back(pattern); }
  bool MatchesMeshNamePattern(const std::string& name) override;

  // ---- look-ups (type: 0 geometry, 1 light, 2 camera, 3 any)
  Material* FindMaterial(const std::string& name) override;
  Object* FindObject(const std::string& name, int type) override;
  GeomObject* FindGeomObject(const std::string& name);
  Light* FindLight(const std::string& name);
  Camera* FindCamera(const std::string& name);
  Object* GetRootObject() override { return m_root; }
  // Every registered object in name order.
  void ForEachObject(const std::function<void(Object*)>& function) override;
  // The n-th material in name order (unchecked).
  Material* GetMaterialByIndex(unsigned n) const;
  unsigned GetMaterialCount() const { return static_cast<unsigned>(m_materials.size()); }
  void ForEachObjectMatching(const std::string& pattern, const ObjectCallback& callback, int value) const;
  // The geometry objects, or the lights, whose whole name matches the pattern
  // (ECMAScript, case-sensitive), in name order.
  void ForEachGeomObject(const std::string& pattern, const std::function<void(GeomObject*)>& callback) const;
  void ForEachLight(const std::string& pattern, const std::function<void(Light*)>& callback) const;
  void ForEachMaterialMatching(const std::string& pattern, void (*function)(Material*)) const;
  void ForEachMaterialMatching(const std::string& pattern, std::vector<Material*>& out) const;

  // ---- lights and camera
  void SetLightSet(LightSet* lightSet);
  LightSet* GetLightSet() const { return m_lightSet; }
  void EnableAllLights();
  void DisableAllLights();
  const std::vector<Light*>& GetLights() const { return m_lights; }
  Camera* GetCurrentCamera() const { return m_currentCamera; }
  void SetCurrentCamera(Camera* camera) { m_currentCamera = camera; }
  void SwitchToControlledCamera();
  D3DCOLOR GetAmbient() const { return m_ambient; }

  // ---- tuning
  void BindControls(TuningControl* tuning, const std::string& prefix);
  void BindLightControls(const std::string& prefix, TuningControl* tuning);
  void BindMaterialControls(const std::string& prefix, TuningControl* tuning);
  void OnEffectUpdate(std::shared_ptr<Effect>& effect) override;

  // ---- frame (SceneRender.cpp)
  void Render();
  void PrepareFrame();
  RenderPartList& GetRenderParts() { return m_renderParts; }
  // Culling switches, forwarded to the octree manager and occlusion culler.
  void BuildStaticOctree(int subdivision, int depth);
  void SetOctreeCullingEnabled(bool enabled);
  void CullStaticObjects();
  void RemoveStaticObject(Object* object);
  void AddExcludedStaticObject(Object* object);
  void AddExcludedStaticObject(const std::string& name);
  int CountCulledStaticObjects();
  void DrawOctreeDebug();
  void DumpStaticObjects();
  void SetOcclusionCullingEnabled(bool enabled);

  // The root, a geometry object named "SceneRoot".
  Object* GetRoot() const { return m_root; }
  IDirect3DDevice9* GetDevice() const { return m_device; }
  const std::multimap<std::string, Object*>& GetObjects() const { return m_objects; }
  SceneCulling* GetCulling() const { return m_culling; }
  // What material and map loading is handed.
  SceneLoadContext GetLoadContext() { return SceneLoadContext{m_device, &m_textureCache}; }

 private:
  void PublishCameras();
  // Attaches a pack's objects to their parents and registers them; a loop
  // of parent names is broken at the object that would close it, which goes
  // under the root. Linear in the number of objects.
  void LinkPackObjects(const std::multimap<std::string, Object*>& built);

  std::string m_name;
  std::multimap<std::string, Object*> m_objects;
  Object* m_root;
  std::map<std::string, Material*> m_materials;
  // Materials that lost their name to a later one; still owned.
  std::vector<Material*> m_unnamedMaterials;
  std::vector<Light*> m_lights;
  Camera* m_currentCamera = nullptr;
  SceneTextureCache m_textureCache;
  IDirect3DDevice9* m_device;
  bool m_ownsLightSet = true;
  LightSet* m_lightSet;
  D3DCOLOR m_ambient = 0;
  std::map<std::string, LoadHook> m_loadHooks;
  SceneCulling* m_culling;
  RenderPartList m_renderParts;
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> m_packCache;
  unsigned m_itemCount = 0;
  TuningControl* m_tuning = nullptr;
  std::string m_mainPackName;
  std::vector<std::string> m_meshNamePatterns;
  // Objects the loader built whose names were taken: in the tree, not
  // registered, still owned.
  std::vector<Object*> m_rejectedObjects;
};
