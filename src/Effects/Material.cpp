// Sections: construction, deferred work (map loading, diffuse mix, meta
// compilation), variables, queries and settings, the blank material.
#include "Material.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceStateManager.h"
#include "Log.h"
#include "ScenePack/Scene.pb.h"
#include "Storage.h"
#include "TuningControl.h"

namespace {

// Copies the pack colour channel by channel in r, g, b, a order.
D3DCOLORVALUE ColorValue(const ScenePack::Color& color) { return D3DCOLORVALUE{color.r(), color.g(), color.b(), color.a()}; }

// Holds the compiled-effect cache that CompileMetaEffect looks up and fills, keyed by effect file
// and variable values.
EffectManager* Manager() { return GetEffectManager(GetMainStorage()); }

// Only a pointer for the setter and getter below; this file neither owns nor dereferences it.
Object* g_pObjectBeingDrawn = nullptr;

// Mix modes of the diffuse colour mix, built on first use.
const std::map<std::string, DWORD>& DiffuseMixModes() {
  // A function-local static, so the table is built once on the first call. Each value is what
  // MatDiffMixType receives for that name. MULTIPLY's 1 is also the fallback ApplyDiffuseMix keeps
  // for an unknown or mistyped mode.
  static const std::map<std::string, DWORD> modes = {
      {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5}};
  return modes;
}

// A JSON number (or boolean) as the 32-bit value the Lua code reads: a
// boolean is 0 or 1, an integer its low 32 bits, a floating value its
// truncation clamped to the 32-bit range. False for other types.
bool JsonToIndex(const nlohmann::json& value, DWORD& out) {
  // Worked values: true gives 1, unsigned 4294967301 keeps its low bits and gives 5, integer -1
  // gives 0xFFFFFFFF, 3.9 gives 3, -2.5 gives 0xFFFFFFFE, 1e12 gives 2147483647, NaN gives 0. A
  // string returns false and leaves out untouched.
  if (value.is_boolean()) {
    out = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_integer() && value.is_number_unsigned()) {
    out = static_cast<DWORD>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    out = static_cast<DWORD>(static_cast<uint64_t>(value.get<int64_t>()));
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // NaN is mapped to 0 before clamping, because std::clamp passes NaN through and converting NaN
    // to an integer is undefined.
    double t = std::isnan(d) ? 0.0 : std::trunc(d);
    t = std::clamp(t, static_cast<double>(std::numeric_limits<int32_t>::min()),
                   static_cast<double>(std::numeric_limits<int32_t>::max()));
    // The conversion goes through int32_t, so a negative result keeps its two's-complement bits in
    // the DWORD.
    out = static_cast<DWORD>(static_cast<int32_t>(t));
  } else {
    return false;
  }
  return true;
}

}  // namespace

void SetObjectBeingDrawn(Object* object) { g_pObjectBeingDrawn = object; }
Object* GetObjectBeingDrawn() { return g_pObjectBeingDrawn; }

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Material::Material() : m_Effect(this) {
  // Diffuse and ambient start as opaque white. CreateBlankMaterial later overwrites the whole
  // struct with zeros.
  m_Material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  m_Material.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
}

// Delegates to the default constructor first, so m_Effect is bound to this object before the pack
// fields and maps are loaded.
Material::Material(const ScenePack::Material& message, const SceneImageIndex& images, const SceneLoadContext& scene)
    : Material() {
  m_strName = message.name();
  m_Material.Ambient = ColorValue(message.ambient());
  m_Material.Diffuse = ColorValue(message.diffuse());
  m_Material.Specular = ColorValue(message.specular());
  m_Material.Emissive = ColorValue(message.emissive());
  m_Material.Power = message.power();
  if (message.has_metadata()) {
    // Broken metadata must not cost the material: it is logged and dropped.
    try {
      // If parsing throws, m_Metadata becomes null. ApplyDiffuseMix then returns at its is_object
      // test.
      m_Metadata = nlohmann::json::parse(message.metadata());
    } catch (const nlohmann::json::exception& error) {
      LogMessage(GetProgramLog(), "metadata of %s ignored: %s\n", m_strName.c_str(), error.what());
      m_Metadata = nullptr;
    }
  }
  // Absent fields give an alpha reference of 0 and a one-sided material.
  m_dwAlphaRef = message.has_alpharef() ? static_cast<DWORD>(message.alpharef()) : 0;
  m_bTwoSided = message.has_twosided() ? message.twosided() : false;
  LoadMaps(message, images, scene);
  // Choosing and compiling the effect are left to Update, which the first query or override
  // triggers.
  m_bDirty = true;
}

// The source's name stays in m_strName until the effect has been chosen and rebound. The new name
// is assigned last.
Material::Material(const Material& source, const std::string& name) : Material() {
  m_Material = source.m_Material;
  m_strName = source.m_strName;
  m_bTwoSided = source.m_bTwoSided;
  m_dwAlphaRef = source.m_dwAlphaRef;
  m_Variables = source.m_Variables;
  m_Metadata = source.m_Metadata;
  m_Effect.CopyFrom(source.m_Effect);
  // The copied meta references point into the source: each is pointed at the
  // copy's own value or texture-coordinate record.
  for (const auto& [metaName, reference] : source.m_MetaVariables) {
    // A null reference stays null. A reference to one of the source's texture-coordinate records
    // maps to the copy's record for the same slot; operator[] creates that record if it is absent.
    // Otherwise the reference maps to the copy's variable of that name, or to null, which then
    // reads as 0.
    const uint32_t* own = nullptr;
    if (reference) {
      for (const auto& [slot, index] : source.m_Effect.m_TexCoordIndices)
        if (reference == &index) own = &m_Effect.m_TexCoordIndices[slot];
      if (!own) {
        auto it = m_Variables.find(metaName);
        if (it != m_Variables.end()) own = &it->second.value;
      }
    }
    m_MetaVariables[metaName] = own;
  }
  // SetMaterial(this) follows the copy of the effect, so the effect reports to the copy and not to
  // the source.
  m_Effect.ChooseEffect();
  m_Effect.SetMaterial(this);
  m_Effect.RegisterMapKinds();
  m_strName = name;
  m_bDirty = true;
}

Material::~Material() = default;

void Material::SetMetadata(const nlohmann::json& metadata) { m_Metadata = metadata; }

void Material::OnEffectUpdate(std::shared_ptr<Effect>& effect) {
  if (!effect) return;
  const std::string name = effect->GetName();
  // The empty-name test stops an effect with an empty name from matching when no ambient effect is
  // chosen.
  const bool ambient = !m_Effect.GetChosenAmbientEffectName().empty() && name == m_Effect.GetChosenAmbientEffectName();
  if (name != m_Effect.GetHeldEffectName() && !ambient) return;
  m_bDirty = true;
  // Dropping every bound variable makes ApplyVariableOverrides fetch them again from the reloaded
  // effect's technique.
  for (auto& [variableName, entry] : m_Variables) entry.boundVariable.reset();
}

// ---------------------------------------------------------------------------
// Deferred work
// ---------------------------------------------------------------------------

void Material::Update() {
  // The order matters. The effect is chosen first; the diffuse mix may switch it and set
  // variables; meta compilation needs the final effect and values; setup runs only if compilation
  // left the effect not ready. SetVariable calls made along the way may set m_bDirty, but the flag
  // is cleared at the end, so they do not cause another run.
  if (!m_bDirty) return;
  m_Effect.ChooseEffectWithDevice();
  ApplyDiffuseMix();
  CompileMetaEffect();
  if (!m_Effect.IsReady()) m_Effect.SetupTechnique();
  m_bDirty = false;
}

void Material::LoadMaps(const ScenePack::Material& message, const SceneImageIndex& images,
                        const SceneLoadContext& scene) {
  MaterialEffect& e = m_Effect;
  for (const ScenePack::TextureMap& entry : message.texturemap()) {
    // A slot at or past kMapSlotCount skips the enabled check. Unless a case matches it, it
    // reaches the default branch and is logged.
    const int slot = MapIdToSlot(entry.typename_());
    // Disabled map kinds are skipped silently, with nothing loaded and nothing logged.
    if (slot < kMapSlotCount && !IsMapKindEnabled(slot)) continue;
    switch (slot) {
      case kDiffuseMapSlot:
      case kDiffuse2MapSlot:
      case kDiffuse3MapSlot:
      case kBumpMapSlot:
      case kLightMapSlot:
      case kEnvironmentAlphaMapSlot: {
        Map* map = e.GetMap(slot);
        map->FindAndLoadTexture(entry, images, scene, std::string());
        e.SetMapPresent(slot, map->GetFrameCount() > 0);
        break;
      }
      case kEnvironmentMapSlot: {
        EnvironmentMap& map = e.GetEnvironmentMap();
        map.FindAndLoadTexture(entry, images, scene, std::string());
        // A cube texture alone is enough for the environment map to count as present.
        e.SetMapPresent(slot, map.GetFrameCount() > 0 || map.GetCubeTexture() != nullptr);
        break;
      }
      case kAlphaMapSlot:
        // This depends on entry order. The merge happens only if the diffuse map, with flag bit 2,
        // was loaded by an earlier entry. An alpha entry that comes before the diffuse entry loads
        // into the separate alpha map.
        if (e.IsMapPresent(kDiffuseMapSlot) && (e.GetDiffuseMap().GetFlags() & 2) != 0) {
          // The alpha goes into a copy of the diffuse texture.
          e.GetDiffuseAlphaMap().LoadTextures(entry, images, scene, &e.GetDiffuseMap());
          // The plain diffuse slot is cleared, so only the combined diffuse-alpha map counts as
          // present.
          e.SetMapPresent(kDiffuseMapSlot, false);
          e.SetMapPresent(kDiffuseAlphaMapSlot, e.GetDiffuseAlphaMap().GetFrameCount() > 0);
        } else {
          e.GetAlphaMap().FindAndLoadTexture(entry, images, scene, std::string());
          e.SetMapPresent(kAlphaMapSlot, e.GetAlphaMap().GetFrameCount() > 0);
        }
        break;
      case kDiffuseAlphaMapSlot:
        e.GetDiffuseAlphaMap().LoadTextures(entry, images, scene, nullptr);
        e.SetMapPresent(kDiffuseAlphaMapSlot, e.GetDiffuseAlphaMap().GetFrameCount() > 0);
        break;
      default:
        LogMessage(GetProgramLog(), "ERROR: material %s, unknown map id %s\n", message.name().c_str(),
                   entry.typename_().c_str());
        break;
    }
  }
}

void Material::ApplyDiffuseMix() {
  if (!m_Metadata.get().is_object() || !m_Metadata.get().contains("diffuseMixMode")) return;
  // The effect is switched and chosen again only when the held name lacks MatDiffMix, so the
  // variables below belong to the mix effect.
  if (m_Effect.GetHeldEffectName().find("MatDiffMix") == std::string::npos) {
    m_Effect.SetEffectName("MatDiffMix.*");
    m_Effect.ChooseEffectWithDevice();
  }
  // Marking these first makes a changed value in SetVariable set the dirty flag and create its
  // private bound variable.
  m_Variables["MatDiffMixType"].readByMeta = true;
  m_Variables["MatDiffMixIndex"].readByMeta = true;

  // A value of the wrong JSON type is logged and the defaults are used, so
  // that a broken pack cannot stop the drawing.
  DWORD mode = 1;
  // at() cannot throw here, because contains() was checked above.
  const nlohmann::json& modeValue = m_Metadata.get().at("diffuseMixMode");
  if (!modeValue.is_string()) {
    LogMessage(GetProgramLog(), "Error: diffuseMixMode of material %s ignored: type must be string, but is %s\n",
               m_strName.c_str(), modeValue.type_name());
  } else {
    const std::string text = modeValue.get<std::string>();
    // The lookup is case-sensitive. "multiply" is logged as unknown and the mode stays 1.
    auto it = DiffuseMixModes().find(text);
    if (it != DiffuseMixModes().end())
      mode = it->second;
    else
      LogMessage(GetProgramLog(), "Error: Unknown color mix mode: %s in material %s.\n", text.c_str(),
                 m_strName.c_str());
  }
  SetVariable("MatDiffMixType", mode);

  // Without diffuseMixIndex the index is 0. With a value of 2.7 it becomes 2, and a string is
  // logged and leaves 0.
  DWORD index = 0;
  if (m_Metadata.get().contains("diffuseMixIndex")) {
    const nlohmann::json& indexValue = m_Metadata.get().at("diffuseMixIndex");
    if (!JsonToIndex(indexValue, index)) {
      LogMessage(GetProgramLog(), "Error: diffuseMixIndex of material %s ignored: type must be number, but is %s\n",
                 m_strName.c_str(), indexValue.type_name());
      index = 0;
    }
  }
  SetVariable("MatDiffMixIndex", index);
}

void Material::CompileMetaEffect() {
  MaterialEffect& e = m_Effect;
  Effect& effect = e.m_Effect;
  if (!effect.IsMeta()) {
    m_MetaVariables.clear();  // its references point into the variables
    m_Variables.clear();
    return;
  }
  // For a newly chosen effect, old references and marks are dropped. The expansion below marks
  // again only the names the new blocks read.
  if (e.m_bNewEffect) {
    m_MetaVariables.clear();
    for (auto& [name, entry] : m_Variables) entry.readByMeta = false;
    e.m_bNewEffect = false;
  }
  CLuaMetaText& text = effect.GetMetaText();
  if (!text.IsUpToDate()) {
    // A name the blocks read is one of the material's variables, or the
    // texture-coordinate set of one of its maps.
    auto variableFor = [&](const std::string& name) -> const uint32_t* {
      MaterialVariable& variable = m_Variables[name];
      variable.readByMeta = true;
      for (int slot = 0; slot < kMapSlotCount; ++slot) {
        if (!e.IsMapPresent(slot) || name != e.m_MapSlots[slot].kindName + "TexCoordIndex") continue;
        uint32_t& record = e.m_TexCoordIndices[slot];
        record = e.GetMap(slot)->GetTexCoordIndex();
        return &record;
      }
      return &variable.value;
    };
    // On failure the problem is logged and work continues with whatever text the last run
    // generated.
    if (!ExpandMetaEffect(effect, m_MetaVariables, variableFor))
      LogMessage(GetProgramLog(), "Error: meta effect %s of material %s still reads new variables after %d runs\n",
                 effect.GetName().c_str(), m_strName.c_str(), kMaxMetaEffectRuns);
    DumpCompiledMetaEffect(effect.GetName(), text.GetGeneratedText());
  }
  if (effect.IsCompiled()) return;

  // Only non-null references enter the key, each as its current value read as int32. Materials
  // with the same file and the same values share one compiled effect.
  CompiledEffectValues values;
  for (const auto& [name, reference] : m_MetaVariables)
    if (reference) values[name] = static_cast<int32_t>(*reference);
  EffectManager* manager = Manager();
  const std::string file = effect.GetFile();
  // Technique references are dropped before the effect object is overwritten or recompiled.
  e.DropTechniqueReferences();
  if (Effect* cached = manager->LookupCompiledEffect(file, values)) {
    effect = *cached;
  } else {
    effect.CompileGeneratedText();
    manager->CacheCompiledEffect(file, values, effect);
  }
  // Clearing ready makes Update call SetupTechnique for the new effect.
  e.m_bReady = false;
}

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

void Material::SetVariable(const char* name, DWORD value) {
  if (!name) return;
  MaterialVariable& entry = m_Variables[name];
  const DWORD old = entry.value;
  entry.value = value;
  // The value is always stored for the overrides. The dirty flag is set only for a variable the
  // blocks read whose value actually changed.
  if (!entry.readByMeta || old == value) return;
  m_bDirty = true;
  // From now on the value reaches the effect through its regenerated text
  // only; the overrides write this private variable.
  if (!entry.boundVariable) entry.boundVariable = std::make_shared<EffectVariable>(name, std::string());
}

void Material::ApplyVariableOverrides() {
  for (auto& [name, entry] : m_Variables) {
    // An unbound variable is bound to the selected technique's variable of the same name once the
    // effect is ready. If the technique has no such variable, binding is tried again on the next
    // call.
    if (!entry.boundVariable) {
      if (m_bDirty) Update();
      Technique* technique = m_Effect.GetSelectedTechnique();
      if (m_Effect.IsReady() && technique) entry.boundVariable = technique->GetVariable(name);
    }
    if (entry.boundVariable) entry.boundVariable->SetDWORD(entry.value);
  }
}

// ---------------------------------------------------------------------------
// Queries and settings
// ---------------------------------------------------------------------------

int Material::GetPassCount() {
  if (m_bDirty) Update();
  // A material whose effect is not ready reports 0 passes.
  return m_Effect.IsReady() ? m_Effect.GetPassCount() : 0;
}

// Changing the technique does not set the dirty flag.
bool Material::SetTechnique(const char* name) { return m_Effect.SetTechnique(name); }

Technique* Material::GetSelectedTechnique() {
  if (m_bDirty) Update();
  return m_Effect.IsReady() ? m_Effect.GetSelectedTechnique() : nullptr;
}

Technique* Material::GetAmbientTechnique() {
  if (m_bDirty) Update();
  // Null unless the effect is ready and in omni-pass mode.
  return m_Effect.IsReady() && m_Effect.IsOmniPass() ? &m_Effect.GetAmbientTechnique() : nullptr;
}

bool Material::NeedsTangents() const { return m_Effect.NeedsTangents(); }

void Material::BindVariableControls(TuningControl& tuning, const std::string& prefix) {
  if (m_bDirty) Update();
  Technique* technique = m_Effect.GetSelectedTechnique();
  if (!m_Effect.IsReady() || !technique) return;
  BindMaterialVariableControls(*technique, this, tuning, prefix);
}

void Material::OnVariableTuned(Material* material, const std::string& name, int component, float value) {
  // component selects x, y, z or w. For example, component 2 with value 0.5 sets only z, and the
  // other three keep their current values.
  if (!material || component < 0 || component > 3) return;
  if (material->m_bDirty) material->Update();
  Technique* technique = material->m_Effect.GetSelectedTechnique();
  // Names the technique lacks as a pass variable are ignored.
  if (!technique || !technique->HasPassVariable(name)) return;
  EffectVariablePtr variable = technique->GetVariable(name);
  D3DXVECTOR4 vector = variable->GetVector();
  static_cast<float*>(vector)[component] = value;
  variable->SetVector(vector);
}

void Material::SetMapAnimationSpeed(unsigned framesPerSecond, int slot) {
  m_Effect.SetMapAnimationSpeed(framesPerSecond, slot);
}

void Material::SetMapPresent(int slot, bool present) {
  // Setting the same presence again does not mark the material dirty.
  if (m_Effect.IsMapPresent(slot) == present) return;
  m_Effect.SetMapPresent(slot, present);
  m_bDirty = true;
}

void Material::SetProductEffectName() {
  m_Effect.SetEffectName("Basic.*Brasmore");
  m_bDirty = true;
}

void Material::SetAmbientEffectName(const char* name) {
  // Null becomes the empty name, which OnEffectUpdate treats as no ambient effect.
  m_Effect.SetAmbientEffectName(name ? name : "");
  m_bDirty = true;
}

// Prints the present maps' pack type names sorted alphabetically and comma-separated. With no map
// present the line is "Maps: " followed by the line end.
void Material::PrintInfo() const {
  CLogFile* log = GetProgramLog();
  LogMessage(log, "Material: %s\n", m_strName.c_str());
  LogMessage(log, "Maps: ");
  std::vector<std::string> names;
  for (int slot = 0; slot < kMapSlotCount; ++slot)
    if (m_Effect.IsMapPresent(slot)) names.push_back(GetMapSlotPackTypeName(slot));
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) LogMessage(log, ", ");
    LogMessage(log, "%s", names[i].c_str());
  }
  LogMessage(log, "\n");
}

// ---------------------------------------------------------------------------
// The blank material
// ---------------------------------------------------------------------------

Material* CreateBlankMaterial() {
  // The caller owns the returned object. Zeroing the D3D material replaces the default white
  // colours and sets power to 0.
  auto* material = new Material();
  material->GetD3DMaterial() = D3DMATERIAL9{};
  return material;
}
