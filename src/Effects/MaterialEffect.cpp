// Sections: the slot table and process-wide switches, construction and copy,
// slots, effect choice, technique set-up and selection.
#include "MaterialEffect.h"

#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Log.h"
#include "Material.h"
#include "Scene/LightSet.h"
#include "Storage.h"

namespace {

// A slot's two names differ only for slot 7 (kind "Diffuse", pack type "DiffuseAlpha") and slot 8
// (kind "EnvironmentAlpha", pack type "EnvAlpha"), so effects see slot 7 as a plain diffuse map.
struct SlotNames {
  const char* kind;
  const char* packType;
};

// Indexed by MapSlotIndex; the order must match the enum and the map array built in
// RegisterMapKinds, or kinds and maps land in the wrong slots.
constexpr SlotNames kSlotNames[kMapSlotCount] = {
    {"Diffuse", "Diffuse"},   {"Diffuse2", "Diffuse2"},       {"Diffuse3", "Diffuse3"},
    {"Bump", "Bump"},         {"Environment", "Environment"}, {"Alpha", "Alpha"},
    {"Light", "Light"},       {"Diffuse", "DiffuseAlpha"},    {"EnvironmentAlpha", "EnvAlpha"},
    {"Projection", "Projection"}, {"Specular", "Specular"},
};

// A function-local static, built on first use; it holds entries only for slots that were switched
// explicitly.
std::map<int, bool>& MapKindTable() {
  static std::map<int, bool> table;
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// The slot table and process-wide switches
// ---------------------------------------------------------------------------

const char* GetMapSlotKindName(int slot) { return slot >= 0 && slot < kMapSlotCount ? kSlotNames[slot].kind : ""; }

const char* GetMapSlotPackTypeName(int slot) {
  return slot >= 0 && slot < kMapSlotCount ? kSlotNames[slot].packType : "";
}

// Exact comparison in slot order, so "Diffuse" gives 0 and "DiffuseAlpha" gives 7; any other text
// gives kMapSlotCount (11), which is not a valid slot and must be checked before indexing.
int MapIdToSlot(const std::string& typeName) {
  for (int slot = 0; slot < kMapSlotCount; ++slot)
    if (typeName == kSlotNames[slot].packType) return slot;
  return kMapSlotCount;
}

// The slot is not range-checked; operator[] inserts an entry for any int.
void SetMapKindEnabled(int slot, bool enabled) { MapKindTable()[slot] = enabled; }

// find rather than operator[], so a query never inserts; a slot with no entry counts as enabled.
bool IsMapKindEnabled(int slot) {
  auto it = MapKindTable().find(slot);
  return it == MapKindTable().end() || it->second;
}

void SetDumpCompiledMetaEffects(bool on) { SetCompiledMetaEffectDump(on); }

// ---------------------------------------------------------------------------
// Construction and copy
// ---------------------------------------------------------------------------

MaterialEffect::MaterialEffect(Material* material)
    : m_pStateManager(DeviceStateManager::GetInstance()),
      m_pMaterial(material),
      m_Clock(1.0f, 0.0f, GetGlobalTimer()),
      m_AlphaMap(GetGlobalTimer(), kAlphaMapSlot),
      m_EnvironmentAlphaMap(GetGlobalTimer(), kEnvironmentAlphaMapSlot) {
  // Runs in the body, after every map member is constructed, so the pointers stored in the slot
  // table point at live maps.
  RegisterMapKinds();
}

MaterialEffect::~MaterialEffect() = default;

void MaterialEffect::RegisterMapKinds() {
  // resize keeps existing entries, so present flags survive a repeated call.
  m_MapSlots.resize(kMapSlotCount);
  // Same order as kSlotNames and MapSlotIndex.
  Map* maps[kMapSlotCount] = {&m_DiffuseMap,     &m_Diffuse2Map,     &m_Diffuse3Map,         &m_BumpMap,
                              &m_EnvironmentMap, &m_AlphaMap,        &m_LightMap,            &m_DiffuseAlphaMap,
                              &m_EnvironmentAlphaMap, &m_ProjectionMap, &m_SpecularMap};
  for (int slot = 0; slot < kMapSlotCount; ++slot) {
    m_MapSlots[slot].kindName = kSlotNames[slot].kind;
    m_MapSlots[slot].map = maps[slot];
  }
}

// The slot table's map pointers are not copied, only the present flags and map contents, so each
// slot keeps pointing at this object's own maps.
void MaterialEffect::CopyFrom(const MaterialEffect& source) {
  if (&source == this) return;
  // The copied Effect holds its own techniques, so the selected-technique pointer and bindings
  // copied from the source would name the source's objects; they are dropped below.
  m_Effect = source.m_Effect;
  m_bFound = source.m_bFound;
  m_bNewEffect = source.m_bNewEffect;
  m_bReportMissing = source.m_bReportMissing;
  m_strEffectName = source.m_strEffectName;
  m_pDevice = source.m_pDevice;
  m_pStateManager = source.m_pStateManager;
  m_Clock = source.m_Clock;
  for (int slot = 0; slot < kMapSlotCount; ++slot) {
    m_MapSlots[slot].present = source.m_MapSlots[slot].present;
    GetMap(slot)->Assign(*source.GetMap(slot));
  }
  m_bOmniPass = source.m_bOmniPass;
  // The ambient effect pointer is shared with the source; it refers to the catalogue's effect, not
  // the source's.
  m_pAmbientEffect = source.m_pAmbientEffect;
  m_strChosenAmbientEffect = source.m_strChosenAmbientEffect;
  m_AmbientTechnique = source.m_AmbientTechnique;
  m_strAmbientEffectName = source.m_strAmbientEffectName;
  m_nPassCount = source.m_nPassCount;
  m_bReady = source.m_bReady;
  m_bTexCoordChanged = source.m_bTexCoordChanged;
  m_TexCoordIndices = source.m_TexCoordIndices;
  m_strSelectedTechniqueName = source.m_strSelectedTechniqueName;
  // Whatever names the source's techniques is rebuilt by the next update.
  DropTechniqueReferences();
  // Ambient bindings and the texture factor refer to the source's ambient technique, and the light
  // buffers hold the source's per-light values, so all are emptied too.
  for (MapBinding& binding : m_AmbientBindings) binding.Clear();
  m_pAmbientTextureFactor.reset();
  for (auto& buffer : m_LightBuffers) buffer.clear();
}

// Ambient bindings are not touched here; CopyFrom and the non-multi-pass branch of SetupTechnique
// clear them separately.
void MaterialEffect::DropTechniqueReferences() {
  m_pSelectedTechnique = nullptr;
  for (MapBinding& binding : m_MapBindings) binding.Clear();
  m_AutomaticVariables.clear();
  for (auto& slot : m_LightVariables)
    for (EffectVariablePtr& variable : slot) variable.reset();
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

bool MaterialEffect::IsMapPresent(int slot) const {
  // Range-checked against the table size, so the 11 returned by MapIdToSlot for unknown text reads
  // as absent.
  return slot >= 0 && slot < static_cast<int>(m_MapSlots.size()) && m_MapSlots[slot].present;
}

void MaterialEffect::SetMapPresent(int slot, bool present) {
  if (slot >= 0 && slot < static_cast<int>(m_MapSlots.size())) m_MapSlots[slot].present = present;
}

// Bit n stands for slot n; with diffuse (0) and bump (3) present the mask is 1 + 8 = 9. All eleven
// slots fit in 32 bits.
uint32_t MaterialEffect::GetPresentMapMask() const {
  uint32_t mask = 0;
  for (int slot = 0; slot < static_cast<int>(m_MapSlots.size()); ++slot)
    if (m_MapSlots[slot].present) mask |= 1u << slot;
  return mask;
}

bool MaterialEffect::HasAlphaMap() const { return IsMapPresent(kDiffuseAlphaMapSlot) || IsMapPresent(kAlphaMapSlot); }

void MaterialEffect::SetMapAnimationSpeed(unsigned framesPerSecond, int slot) {
  // An out-of-range slot yields no map and is ignored.
  if (Map* map = GetMap(slot)) map->SetFrameRate(static_cast<float>(framesPerSecond));
}

Map* MaterialEffect::GetMap(int slot) const {
  return slot >= 0 && slot < static_cast<int>(m_MapSlots.size()) ? m_MapSlots[slot].map : nullptr;
}

bool MaterialEffect::NeedsTangents() const { return m_pSelectedTechnique && m_pSelectedTechnique->NeedsTangents(); }

// ---------------------------------------------------------------------------
// Effect choice
// ---------------------------------------------------------------------------

void MaterialEffect::ChooseEffect() {
  // Reset before choosing; SetupTechnique sets it again only for an "OmniPass" technique.
  m_bOmniPass = false;
  // Kinds are collected in slot order; slots 0 and 7 both contribute "Diffuse", so a material with
  // both offers that kind twice.
  std::vector<std::string> kinds;
  for (const MapSlot& slot : m_MapSlots)
    if (slot.present) kinds.push_back(slot.kindName);

  Effect* found = GetEffectManager(GetMainStorage())->FindEffect(kinds, m_strEffectName);
  if (found) {
    // Must come before the assignment: pointers into the old effect's techniques would dangle once
    // m_Effect is overwritten.
    DropTechniqueReferences();
    m_bFound = true;
    m_bNewEffect = true;
    m_Effect = *found;
    if (m_Effect.IsMeta()) {
      CLuaMetaText& text = m_Effect.GetMetaText();
      text.Split();
      // The catalogue's effect may carry text expanded for another material
      // (an ambient effect is compiled in place): this material expands it
      // with its own values.
      text.ClearGenerated();
      m_Effect.ClearCompiled();
    }
    // Clearing the name lets SetTechnique select a technique with the same name in the new effect.
    m_strSelectedTechniqueName.clear();
  } else {
    CLogFile* log = GetProgramLog();
    LogMessage(log, "%s: FAILED to find suitable effect \"%s\" with maps:",
               m_pMaterial ? m_pMaterial->GetName().c_str() : "", m_strEffectName.c_str());
    for (const std::string& kind : kinds) LogMessage(log, " %s", kind.c_str());
    LogMessage(log, "\n");
  }
  // Cleared on both branches, so SetupTechnique must run again before the material is ready.
  m_bReady = false;
}

void MaterialEffect::ChooseEffectWithDevice() {
  m_pStateManager = DeviceStateManager::GetInstance();
  // A device already held is kept; only a missing one is taken from the state manager.
  if (!m_pDevice) m_pDevice = m_pStateManager->GetDevice();
  ChooseEffect();
}

// ---------------------------------------------------------------------------
// Technique set-up and selection
// ---------------------------------------------------------------------------

void MaterialEffect::SetupTechnique() {
  m_pStateManager = DeviceStateManager::GetInstance();
  if (!m_bFound) return;
  // Every return after this point pops the level, including the early return for an effect without
  // techniques.
  m_pStateManager->PushStateLevel();
  if (m_Effect.GetTechniqueCount() == 0) {
    LogMessage(GetProgramLog(), "Can't find valid technique in selected effect %s\n%s", m_Effect.GetName().c_str(), "");
    m_bReady = false;
    m_pStateManager->PopStateLevel();
    return;
  }
  // Set-up always starts from technique 0 and leaves the selected name empty.
  m_pSelectedTechnique = m_Effect.GetTechnique(0);
  BindMaps();
  m_AutomaticVariables.clear();
  BindAutomaticVariables(*m_pSelectedTechnique, m_AutomaticVariables);

  // Only this exact technique name turns on multi-pass lighting with an ambient effect.
  if (m_pSelectedTechnique->GetName() == "OmniPass") {
    m_bOmniPass = true;
    BindLightVariables();
    ChooseAmbientEffect();
    const auto* lights = static_cast<const LightSet*>(m_pStateManager->GetCurrentLightSet());
    // Light 0 is written into slot 0 only when the current light set has active lights; slots 1
    // onward are zeroed so they add nothing to the pass.
    if (lights && lights->GetActiveLightCount() > 0) SetLightParameters(0);
    for (int slot = 1; slot < GetLightsPerPass(); ++slot) ClearLightParameters(slot);
  } else {
    m_AmbientTechnique.Reset();
    for (MapBinding& binding : m_AmbientBindings) binding.Clear();
    m_pAmbientTextureFactor.reset();
  }

  UpdateAutomaticVariables(0);
  // The pass count is taken after the light variables and ambient effect are set up, since a
  // multi-pass count includes the ambient passes.
  const int passes = GetPassCount();
  PrepareAutomaticVariables(0);
  // Every pass once, so that shaders and states exist before the first frame;
  // the level undoes the states.
  for (int i = 0; i < passes; ++i) m_pSelectedTechnique->ApplyPass(i);
  m_bReady = true;
  m_pStateManager->PopStateLevel();
}

bool MaterialEffect::SetTechnique(const char* name) {
  // A name equal to the one selected by name last returns false without rebinding.
  if (!m_bFound || !name || m_strSelectedTechniqueName == name) return false;
  // The first technique with an exactly equal name wins.
  for (Technique& technique : m_Effect.GetTechniques()) {
    if (technique.GetName() != name) continue;
    m_pSelectedTechnique = &technique;
    BindMaps();
    m_AutomaticVariables.clear();
    BindAutomaticVariables(technique, m_AutomaticVariables);
    m_strSelectedTechniqueName = name;
    return true;
  }
  return false;
}
