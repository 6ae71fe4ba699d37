// Scene construction, the pack loader, registration, look-ups, tuning
// binding and destruction. The frame is in SceneRender.cpp.
//
//   helpers                 SceneEnvironment, AmbientColorToD3D,
//                           StorageFileInputStream, MakeControlName,
//                           IsDirectory
//   construction            Scene::Scene, Scene::~Scene
//   loading                 ParseSceneFile, Load, load hooks
//   registration, look-ups  AddObject, RemoveObject, Find*, ForEach*
//   lights and tuning       SetLightSet, Bind*Controls, OnEffectUpdate
#include "Scene.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <unordered_map>

#include "Camera.h"
#include "ControlledCamera.h"
#include "Effects/Material.h"
#include "GeomObject.h"
#include "Light.h"
#include "LightSet.h"
#include "Object.h"
#include "RenderQueue.h"
#include "SceneGeometry.h"
#include "ScenePack/Scene.pb.h"
#include "ScenePackIO.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"
#include "Utils/TuningControl.h"

namespace {

// Shared by every Scene in the process. SetPackBytesLimit changes it for all later parses.
int g_packBytesLimit = Scene::kPackBytesLimit;

// A whole-name, case-sensitive match; a malformed pattern matches nothing
// and is logged. A pattern without special characters is compared as it
// stands; any other is compiled once, when it first meets a name (a walk
// over the scene's objects meets each of them).
class NamePattern {
 public:
  // For example, "Box01" is compared as text, while "Box.*" goes to the regex engine.
  explicit NamePattern(const std::string& pattern)
      : m_pattern(pattern), m_plain(pattern.find_first_of("\\^$.|?*+()[]{}") == std::string::npos) {}

  bool Matches(const std::string& name) {
    if (m_plain) return m_pattern == name;
    // Compilation is tried only once. After a failure m_regex stays empty, so later calls return
    // false with no retry and no further log.
    if (!m_compiled) {
      m_compiled = true;
      try {
        m_regex.emplace(m_pattern, std::regex::ECMAScript);
      } catch (const std::regex_error&) {
        LogMessage(GetProgramLog(), "Scene: malformed name pattern \"%s\"\n", m_pattern.c_str());
      }
    }
    return m_regex && std::regex_match(name, *m_regex);
  }

 private:
  // Held by reference: the pattern string must outlive this matcher.
  const std::string& m_pattern;
  const bool m_plain;
  bool m_compiled = false;
  std::optional<std::regex> m_regex;
};

// A new matcher is built on every call, so a regex pattern is compiled again for each name
// checked.
bool MatchesWhole(const std::string& pattern, const std::string& name) { return NamePattern(pattern).Matches(name); }

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The first entry of that name, or null.
Object* FirstNamed(const std::multimap<std::string, Object*>& objects, const std::string& name) {
  // Equal keys of a multimap keep their insertion order, so lower_bound yields the earliest-added
  // object of that name.
  auto it = objects.lower_bound(name);
  return it != objects.end() && it->first == name ? it->second : nullptr;
}

void LogSkipped(const char* kind, const std::string& name, const std::string& reason) {
  LogMessage(GetProgramLog(), "Scene pack: %s \"%s\" skipped: %s\n", kind, name.c_str(), reason.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

SceneEnvironment::SceneEnvironment(const ScenePack::Environment& message) {
  if (message.has_ambient()) {
    m_hasAmbient = true;
    // The ambient colour's alpha is always 1, whatever the pack holds.
    m_ambient = D3DCOLORVALUE{message.ambient().r(), message.ambient().g(), message.ambient().b(), 1.0f};
  }
  m_excluded.assign(message.ambientexcludedobject().begin(), message.ambientexcludedobject().end());
}

bool SceneEnvironment::IsExcluded(const std::string& name) const {
  // The exclusion list matters only when an ambient colour exists; without one no name counts as
  // excluded.
  return m_hasAmbient && std::find(m_excluded.begin(), m_excluded.end(), name) != m_excluded.end();
}

D3DCOLOR AmbientColorToD3D(const D3DCOLORVALUE& color) {
  // Each channel is clamped to 0..255 and rounded, and NaN maps to 0. For example, 0.5 gives 0.5 ×
  // 255 + 0.5 = 128. Alpha is always 0xFF.
  auto channel = [](float v) -> DWORD {
    if (v >= 1.0f) return 255;
    if (v <= 0.0f || v != v) return 0;
    return static_cast<DWORD>(v * 255.0f + 0.5f);
  };
  return 0xFF000000u | (channel(color.r) << 16) | (channel(color.g) << 8) | channel(color.b);
}

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_file(file),
      // A small pack needs no 10 MiB block (sizes stay multiples of 32).
      m_bufferSize(static_cast<uint32_t>(
          std::min<uint64_t>(kBufferSize, (uint64_t{file ? file->GetSize() : 0u} + 31u) / 32u * 32u + 32u))),
      m_buffer(static_cast<uint8_t*>(std::aligned_alloc(32, m_bufferSize))),
      m_left(file ? file->GetSize() : 0) {
  // For example, a 100-byte file gets (100 + 31) / 32 × 32 + 32 = 160 bytes. A null file gets 32
  // bytes and nothing left to read.
  if (m_buffer) std::memset(m_buffer, 0, m_bufferSize);
}

StorageFileInputStream::~StorageFileInputStream() { std::free(m_buffer); }

bool StorageFileInputStream::Next(const void** data, int* size) {
  if (m_left <= 0 || !m_buffer) return false;
  // Each read takes at most a full buffer or whatever remains, whichever is smaller.
  const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(m_bufferSize, m_left));
  const uint32_t got = m_file->Read(m_buffer, want);
  if (got == 0) {
    m_left = 0;  // the file ended before its size said
    return false;
  }
  *data = m_buffer;
  *size = static_cast<int>(got);
  m_consumed += got;
  m_left -= got;
  return true;
}

void StorageFileInputStream::BackUp(int count) {
  if (count <= 0) return;
  // Hands back the unread tail of the last buffer by seeking the file back. A count of zero or
  // less changes nothing.
  m_file->Seek(m_file->Tell() - static_cast<uint32_t>(count));
  m_consumed -= count;
  m_left += count;
}

bool StorageFileInputStream::Skip(int count) {
  // Skipping exactly to the end is a skip that succeeds.
  if (count < 0 || count > m_left) return false;
  m_file->Seek(m_file->Tell() + static_cast<uint32_t>(count));
  m_consumed += count;
  m_left -= count;
  return true;
}

int64_t StorageFileInputStream::ByteCount() const { return m_consumed; }

// For example, "Lamp 01.a" becomes "Lamp_01_a".
std::string MakeControlName(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), ' ', '_');
  std::replace(out.begin(), out.end(), '.', '_');
  return out;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Scene::Scene(IDirect3DDevice9* device)
    : m_root(CreateSceneRoot()), m_device(device), m_lightSet(new LightSet()), m_culling(new SceneCulling(this)) {}

Scene::~Scene() {
  // Objects registered and rejected duplicates are both freed, as are named materials and
  // materials displaced by AddMaterial. The light set is freed only when the scene made it.
  for (auto& [name, object] : m_objects) delete object;
  m_objects.clear();
  for (Object* object : m_rejectedObjects) delete object;
  m_rejectedObjects.clear();
  for (auto& [name, material] : m_materials) delete material;
  m_materials.clear();
  for (Material* material : m_unnamedMaterials) delete material;
  m_unnamedMaterials.clear();
  m_textureCache.Clear();
  if (m_ownsLightSet) delete m_lightSet;
  delete m_root;
  delete m_culling;
  m_renderParts.clear();
  m_packCache.clear();
}

// Zero or a negative value restores the default limit.
void Scene::SetPackBytesLimit(int bytes) { g_packBytesLimit = bytes > 0 ? bytes : kPackBytesLimit; }

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

unsigned Scene::ParseSceneFile(const std::string& name) {
  // Reset first, so any failed parse reports zero items.
  m_itemCount = 0;
  Storage::CMainStorage* storage = GetMainStorage();
  Storage::IStorageFile* file = storage->OpenFile(name.c_str());
  // An unopenable file leaves no cache entry here, but Load's look-up then adds an empty one.
  if (!file) return 0;
  const int64_t size = file->GetSize();
  auto pack = std::make_unique<ScenePack::Scene>();
  std::string reason;
  {
    StorageFileInputStream stream(file);
    google::protobuf::io::CodedInputStream coded(&stream);
    coded.SetTotalBytesLimit(g_packBytesLimit);
    // The size is checked before parsing, so an oversized file is refused without being read.
    if (size > g_packBytesLimit) {
      reason = "the file has " + std::to_string(size) + " bytes, more than the limit of " +
               std::to_string(g_packBytesLimit);
    } else if (!pack->ParsePartialFromCodedStream(&coded)) {
      reason = "reading stopped at byte " + std::to_string(coded.CurrentPosition()) + " of " + std::to_string(size) +
               ": the file is cut short or damaged";
    } else if (coded.CurrentPosition() != size) {
      // A zero tag ends a message early; what follows it would be ignored.
      reason = "the pack ends at byte " + std::to_string(coded.CurrentPosition()) + " of " + std::to_string(size);
    } else if (!pack->IsInitialized()) {
      reason = "required fields are missing: " + pack->InitializationErrorString();
      // Long reasons are cut to 300 characters plus "...".
      if (reason.size() > 300) reason = reason.substr(0, 300) + "...";
    }
  }  // the coded stream hands back what it read ahead before the file closes
  // Closed only after the inner scope, where the coded stream gives back any bytes it read ahead.
  storage->CloseFile(file);
  if (!reason.empty()) {
    // Half a pack draws a broken room: nothing of it is kept.
    LogMessage(GetProgramLog(), "FAILED to parse scene file: %s\n", name.c_str());
    LogMessage(GetProgramLog(), "Scene pack %s refused: %s\n", name.c_str(), reason.c_str());
    // A null entry records the failure, so a later Load of the same name logs it without reading
    // the file again.
    m_packCache[name] = nullptr;
    return 0;
  }
  // The total of the five collections is the denominator for the progress handler.
  m_itemCount = static_cast<unsigned>(pack->textureimage_size() + pack->material_size() + pack->geomobject_size() +
                                      pack->camera_size() + pack->light_size());
  m_packCache[name] = std::move(pack);
  return m_itemCount;
}

void Scene::Load(const std::string& name, CLoadingProgressHandler* handler) {
  m_name = name;
  // Only the first load names the main pack.
  if (m_mainPackName.empty()) m_mainPackName = name;

  // Images the pack lacks may come from the folder beside it, for this load
  // only and behind every other storage.
  std::unique_ptr<Storage::CDiskStorage> textureFolder;
  // The last four characters are dropped: for example, "level.bin" gives "level.textures". Names
  // shorter than four characters are used whole.
  const std::string folder = (name.size() < 4 ? name : name.substr(0, name.size() - 4)) + ".textures";
  if (IsDirectory(folder)) {
    textureFolder = std::make_unique<Storage::CDiskStorage>();
    textureFolder->SetRoot(folder.c_str());
    GetMainStorage()->AddStorage(textureFolder.get(), false);
  }

  unsigned counter = 0;
  bool stopped = false;  // the handler asked to stop
  // Every item visited is counted, skipped ones included. A nonzero answer from the handler ends
  // each later loop before its next item.
  auto progress = [&] {
    if (handler && handler->OnLoadingProgress(counter, m_itemCount) != 0) stopped = true;
    ++counter;
  };

  // A pack already parsed, for example by an earlier ParseSceneFile call, is used without reading
  // the file again.
  if (m_packCache.find(name) == m_packCache.end()) ParseSceneFile(name);
  std::unique_ptr<ScenePack::Scene>& cached = m_packCache[name];
  if (!cached) {
    LogMessage(GetProgramLog(), "FAILED to load scene file: %s\n", name.c_str());
  } else {
    const ScenePack::Scene& pack = *cached;
    std::string reason;

    SceneImageIndex images;
    for (const ScenePack::TextureImage& image : pack.textureimage()) {
      if (stopped) break;
      // A later image with the same name replaces the earlier one in the index.
      images[image.name()] = &image;
      progress();
    }

    for (const ScenePack::Material& message : pack.material()) {
      if (stopped) break;
      if (!ScenePack::CheckMaterial(message, &reason)) {
        LogSkipped("material", message.name(), reason);
      } else {
        // Hooks whose pattern matches the name run with true before the item is built and with
        // false after it.
        RunLoadHooks(message.name(), true);
        // A material whose name already exists displaces the earlier one, which AddMaterial keeps
        // so it is still freed.
        AddMaterial(message.name(), new Material(message, images, GetLoadContext()));
        RunLoadHooks(message.name(), false);
      }
      progress();
    }

    std::unique_ptr<SceneEnvironment> environment;
    if (pack.has_environment()) {
      environment = std::make_unique<SceneEnvironment>(pack.environment());
      if (environment->HasAmbient()) m_ambient = AmbientColorToD3D(environment->GetAmbient());
    }

    // This pack's objects wait here, keyed by name, until LinkPackObjects registers them.
    std::multimap<std::string, Object*> built;
    std::vector<Light*> packLights;
    for (const ScenePack::Light& message : pack.light()) {
      if (stopped) break;
      const std::string& objectName = message.object().name();
      if (!ScenePack::CheckLight(message, &reason)) {
        LogSkipped("light", objectName, reason);
      } else {
        RunLoadHooks(objectName, true);
        // Lights are built before geometry, so each light's exclusion list can be applied to every
        // object below.
        auto* light = new Light(message);
        built.emplace(objectName, light);
        packLights.push_back(light);
        RunLoadHooks(objectName, false);
      }
      progress();
    }

    for (const ScenePack::GeomObject& message : pack.geomobject()) {
      if (stopped) break;
      const std::string& objectName = message.object().name();
      if (!ScenePack::CheckGeomObject(message, &reason)) {
        LogSkipped("object", objectName, reason);
        progress();
        continue;
      }
      RunLoadHooks(objectName, true);
      Object* object = CreateSceneGeomObject(message, this);
      RunLoadHooks(objectName, false);
      // Every pack object gets the pack's ambient colour unless its name is on the exclusion list.
      if (environment && environment->HasAmbient() && !environment->IsExcluded(objectName))
        SetGeomAmbientOverride(object, AmbientColorToD3D(environment->GetAmbient()));
      for (Light* light : packLights)
        if (light->IsObjectExcluded(objectName)) AddGeomExcludedLight(object, light);
      built.emplace(objectName, object);
      progress();
    }

    for (const ScenePack::Camera& message : pack.camera()) {
      if (stopped) break;
      const std::string& objectName = message.object().name();
      if (!ScenePack::CheckCamera(message, &reason)) {
        LogSkipped("camera", objectName, reason);
        progress();
        continue;
      }
      RunLoadHooks(objectName, true);
      auto* camera = new Camera(message);
      built.emplace(objectName, camera);
      RunLoadHooks(objectName, false);
      progress();
      // The first valid camera becomes current only when the scene has no camera yet.
      if (!m_currentCamera) m_currentCamera = camera;
    }

    if (stopped) LogMessage(GetProgramLog(), "Loading of %s stopped after %u of %u items\n", name.c_str(), counter, m_itemCount);
    // A stopped load still links and registers whatever was built.
    LinkPackObjects(built);
    // After a successful load the pack is dropped, so loading the same name again parses the file
    // anew.
    m_packCache.erase(name);
    m_root->UpdateHierarchy();
  }

  // Removed whether or not loading succeeded; the unique_ptr then frees it at scope end.
  if (textureFolder) GetMainStorage()->RemoveStorage(textureFolder.get());
}

void Scene::LinkPackObjects(const std::multimap<std::string, Object*>& built) {
  // Parents by name: this pack's objects first, then earlier ones, else the
  // root.
  std::vector<std::pair<Object*, Object*>> links;  // (object, parent) in name order
  links.reserve(built.size());
  std::unordered_map<const Object*, size_t> linkOf;
  for (const auto& [objectName, object] : built) {
    // A parent name is looked up first among this pack's objects, then among registered ones,
    // taking the earliest of each name.
    Object* parent = FirstNamed(built, object->GetParentName());
    if (!parent) parent = FirstNamed(m_objects, object->GetParentName());
    if (!parent) parent = m_root;
    // Only this pack's objects get an index, so any walk up the parents stops at a parent outside
    // the pack.
    linkOf.emplace(object, links.size());
    links.emplace_back(object, parent);
  }

  // Parent names may form a loop, which the tree cannot hold. Every walk up
  // the intended parents stops at an object of the scene (which has no
  // ancestor in this pack), at one already walked, or on its own path: a
  // loop. The loop's object linked last, the one that would close it, goes
  // under the root instead. Each object is walked once.
  enum : uint8_t { kNew, kOnPath, kDone };
  std::vector<uint8_t> state(links.size(), kNew);
  std::vector<size_t> path;
  std::unordered_map<size_t, size_t> pathPosition;
  for (size_t start = 0; start < links.size(); ++start) {
    if (state[start] != kNew) continue;
    path.clear();
    pathPosition.clear();
    for (size_t i = start;;) {
      state[i] = kOnPath;
      pathPosition[i] = path.size();
      path.push_back(i);
      const auto next = linkOf.find(links[i].second);
      // Reaching an outside parent, or one already finished, ends the walk without finding a loop.
      if (next == linkOf.end() || state[next->second] == kDone) break;
      if (state[next->second] == kOnPath) {
        // The closing object has the highest index on the looping part of the path. For example,
        // A→B→C→A at indices 0, 1, 2 gives path [0, 1, 2]; the loop starts at position 0, so C (2)
        // goes under the root.
        const size_t closing = *std::max_element(path.begin() + static_cast<std::ptrdiff_t>(pathPosition[next->second]),
                                                 path.end());
        Object* object = links[closing].first;
        LogMessage(GetProgramLog(), "Scene pack: object \"%s\" under \"%s\" would close a loop; placed under the root\n",
                   object->GetName().c_str(), object->GetParentName().c_str());
        links[closing].second = m_root;
        break;
      }
      i = next->second;
    }
    // The whole path is marked done, including objects before the loop, so none is walked twice.
    for (size_t i : path) state[i] = kDone;
  }

  for (const auto& [object, parent] : links) {
    // Attaching first gives the object a parent, so AddObject does not also hang it under the
    // root.
    parent->AttachChild(object);
    const size_t before = m_objects.size();
    AddObject(object);
    // A rejected duplicate stays in the tree; the scene still frees it.
    if (m_objects.size() == before) m_rejectedObjects.push_back(object);
  }
}

// There is one hook per pattern: adding the same pattern again replaces its hook.
void Scene::AddLoadHook(const std::string& pattern, LoadHook hook) { m_loadHooks[pattern] = std::move(hook); }

void Scene::RunLoadHooks(const std::string& objectName, bool begin) {
  for (auto& [pattern, hook] : m_loadHooks)
    if (hook && MatchesWhole(pattern, objectName)) hook(begin);
}

// ---------------------------------------------------------------------------
// Registration, look-ups
// ---------------------------------------------------------------------------

void Scene::AddObject(Object* object) {
  // A null object is ignored.
  if (!object) return;
  const std::string& name = object->GetName();
  // A name already present rejects the object whatever its type. The object is neither registered
  // nor freed here.
  if (m_objects.count(name)) {
    LogMessage(GetProgramLog(), "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    return;
  }
  m_objects.emplace(name, object);
  // A "bb_" prefix makes a billboard; "bb2_" makes one that is not view-aligned.
  if (StartsWith(name, "bb_")) object->SetBillboard();
  if (StartsWith(name, "bb2_")) {
    object->SetBillboard();
    object->ClearViewAligned();
  }
  // Objects without a parent go under the root.
  if (!object->GetParent()) m_root->AddChild(object);
  switch (object->GetType()) {
    case Object::kGeomObject:
      m_culling->RegisterGeometry(object, m_renderParts);
      break;
    case Object::kLight: {
      // Lights get the device, are enabled, and join both the light set and m_lights.
      auto* light = static_cast<Light*>(object);
      light->SetDevice(m_device);
      light->Enable();
      m_lightSet->AddLight(light, true);
      m_lights.push_back(light);
      break;
    }
    default:
      break;
  }
}

void Scene::RemoveObject(Object* object) {
  if (!object) return;
  auto range = m_objects.equal_range(object->GetName());
  // Only the map entry pointing at this very object is erased. The object is not deleted, and the
  // culling unregistration runs for every type.
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == object) {
      m_objects.erase(it);
      break;
    }
  }
  m_culling->UnregisterGeometry(object, m_renderParts);
}

void Scene::AddMaterial(const std::string& name, Material* material) {
  // operator[] creates an empty slot for a new name. Re-adding the same pointer changes nothing.
  Material*& slot = m_materials[name];
  if (slot && slot != material) m_unnamedMaterials.push_back(slot);
  slot = material;
}

void Scene::AddSharedTexture(const std::string& name, int key, IDirect3DTexture9* texture) {
  m_textureCache.Insert(name, key, texture);
}

IDirect3DTexture9* Scene::FindSharedTexture(const std::string& name, int key) const {
  return m_textureCache.Find(name, key);
}

bool Scene::MatchesMeshNamePattern(const std::string& name) {
  for (const std::string& pattern : m_meshNamePatterns)
    if (MatchesWhole(pattern, name)) return true;
  return false;
}

Material* Scene::FindMaterial(const std::string& name) {
  auto it = m_materials.find(name);
  return it == m_materials.end() ? nullptr : it->second;
}

Object* Scene::FindObject(const std::string& name, int type) {
  // kObject accepts any type and returns the earliest object of the name.
  if (type == Object::kObject) return FirstNamed(m_objects, name);
  auto range = m_objects.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second && it->second->GetType() == type) return it->second;
  return nullptr;
}

GeomObject* Scene::FindGeomObject(const std::string& name) {
  return static_cast<GeomObject*>(FindObject(name, Object::kGeomObject));
}

void Scene::ForEachObject(const std::function<void(Object*)>& function) {
  for (const auto& [name, object] : m_objects) function(object);
}

Light* Scene::FindLight(const std::string& name) { return static_cast<Light*>(FindObject(name, Object::kLight)); }

Camera* Scene::FindCamera(const std::string& name) { return static_cast<Camera*>(FindObject(name, Object::kCamera)); }

// Returns the material at position n in name order; n must be less than the number of materials.
Material* Scene::GetMaterialByIndex(unsigned n) const { return std::next(m_materials.begin(), n)->second; }

void Scene::ForEachObjectMatching(const std::string& pattern, const ObjectCallback& callback, int value) const {
  // One matcher serves the whole walk, so a regex is compiled at most once per call.
  NamePattern matching(pattern);
  for (const auto& [name, object] : m_objects)
    if (matching.Matches(name)) callback(object, value);
}

void Scene::ForEachGeomObject(const std::string& pattern, const std::function<void(GeomObject*)>& callback) const {
  NamePattern matching(pattern);
  for (const auto& [name, object] : m_objects)
    if (object->GetType() == Object::kGeomObject && matching.Matches(name))
      callback(static_cast<GeomObject*>(object));
}

void Scene::ForEachLight(const std::string& pattern, const std::function<void(Light*)>& callback) const {
  NamePattern matching(pattern);
  for (const auto& [name, object] : m_objects)
    if (object->GetType() == Object::kLight && matching.Matches(name)) callback(static_cast<Light*>(object));
}

void Scene::ForEachMaterialMatching(const std::string& pattern, void (*function)(Material*)) const {
  NamePattern matching(pattern);
  for (const auto& [name, material] : m_materials)
    if (matching.Matches(name)) function(material);
}

void Scene::ForEachMaterialMatching(const std::string& pattern, std::vector<Material*>& out) const {
  NamePattern matching(pattern);
  for (const auto& [name, material] : m_materials)
    if (matching.Matches(name)) out.push_back(material);
}

// ---------------------------------------------------------------------------
// Lights and tuning
// ---------------------------------------------------------------------------

void Scene::SetLightSet(LightSet* lightSet) {
  // The old set is freed only if the scene owned it, and the new set is never owned. Existing
  // lights are added to it and the set is renumbered.
  if (m_ownsLightSet) delete m_lightSet;
  m_ownsLightSet = false;
  m_lightSet = lightSet;
  for (Light* light : m_lights) m_lightSet->AddLight(light, false);
  m_lightSet->RenumberLights();
}

void Scene::EnableAllLights() {
  for (Light* light : m_lights) light->Enable();
  m_lightSet->RenumberLights();
}

void Scene::DisableAllLights() {
  for (Light* light : m_lights) light->Disable();
  m_lightSet->RenumberLights();
}

void Scene::SwitchToControlledCamera() { m_currentCamera = CControlledCamera::CreateInstance(m_currentCamera); }

void Scene::BindControls(TuningControl* tuning, const std::string& prefix) {
  // Told after every observer registered so far, the materials among them.
  EffectManager* manager = GetEffectManager(GetMainStorage());
  // Removing before adding keeps a single registration and moves the scene after every observer
  // registered so far.
  manager->RemoveObserver(this);
  manager->AddObserver(this);
  m_tuning = tuning;
  BindLightControls(prefix, tuning);
  BindMaterialControls(prefix, tuning);
}

void Scene::BindLightControls(const std::string& prefix, TuningControl* tuning) {
  if (!tuning) return;
  for (Light* light : m_lights) {
    const std::string path = prefix + MakeControlName(light->GetName()) + ".";
    const D3DLIGHT9& d3dLight = light->GetLight();
    // A leaf the tuning text lacks starts from the light's own value.
    tuning->BindFloat(path + "AttenuationConst", d3dLight.Attenuation0);
    tuning->BindFloat(path + "AttenuationLinear", d3dLight.Attenuation1);
    tuning->BindFloat(path + "AttenuationQuadratic", d3dLight.Attenuation2);
    tuning->BindFloat(path + "Range", light->GetShaderRange());
    // Enable starts at 1, so every light starts switched on.
    tuning->BindFloat(path + "Enable", 1.0f);
    tuning->BindCallback3(path + "AttenuationConst", path + "AttenuationLinear", path + "AttenuationQuadratic",
                          [light](float c, float l, float q) { light->SetAttenuation(c, l, q); });
    tuning->BindCallback1(path + "Range", [light](float v) { light->SetShaderRange(v); });
    // This leaf gets a callback but no starting value from the light.
    tuning->BindCallback1(path + "ShaderAttenuationSmooth", [light](float v) { light->SetShaderAttenuationSmooth(v); });
    tuning->BindCallback1(path + "Enable", [light](float v) {
      // Values above 0.5 enable the light and values at or below disable it, so 1 and 0 act as on
      // and off.
      if (v > 0.5f)
        light->Enable();
      else
        light->Disable();
    });
    tuning->BindFloat(path + "Color.r", d3dLight.Diffuse.r);
    tuning->BindFloat(path + "Color.g", d3dLight.Diffuse.g);
    tuning->BindFloat(path + "Color.b", d3dLight.Diffuse.b);
    // The same three values set both the diffuse and the specular colour.
    tuning->BindCallback3(path + "Color.r", path + "Color.g", path + "Color.b", [light](float r, float g, float b) {
      light->SetDiffuse(r, g, b);
      light->SetSpecular(r, g, b);
    });
  }
}

void Scene::BindMaterialControls(const std::string& prefix, TuningControl* tuning) {
  if (!tuning) return;
  for (auto& [name, material] : m_materials)
    material->BindVariableControls(*tuning, prefix + "Materials." + MakeControlName(name) + ".");
  // Bump materials of one group share their leaves.
  tuning->AddPathRedirect(R"(.*Materials\.[Bb]ump_(.+?)_.+\.(.+))", R"(BumpMaterials.\1.\2)");
}

void Scene::OnEffectUpdate(std::shared_ptr<Effect>& /*effect*/) {
  if (!m_tuning) return;
  // Current values are replayed to every callback, then the materials are bound again under the
  // fixed "Scene." prefix rather than the prefix given to BindControls.
  m_tuning->NotifyAllCallbacks();
  BindMaterialControls("Scene.", m_tuning);
}
