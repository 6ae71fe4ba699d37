// The per-frame side of a material: its pass count and what it sets before
// each pass.
//
// A technique named "OmniPass" makes the material a multi-pass lighting
// material: first the A passes of a separately chosen ambient effect, then the
// technique's P passes once per enabled device light (P x L + A passes), or
// once per group of K lights when the technique lights K a pass. Pass
// 0 lays down depth; every later pass only adds colour, slightly depth-biased
// so that it passes the depth test against its own surface.
//
// Sections: settings, Material::RenderPass, pass count and light of a pass,
// applying passes, multi-pass set-up, the fixed-function fallback.
#include <cstring>

#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Log.h"
#include "Material.h"
#include "MaterialEffect.h"
#include "Scene/Object.h"
#include "Storage.h"

namespace {

// Runs a material's passes each frame. Material::RenderPass sets the device material, alpha
// reference and culling, then MaterialEffect::ApplyPass logs a missing effect once, falls back to
// fixed-function diffuse when no technique is selected, records texture-coordinate changes and
// applies either the technique's pass or, for OmniPass, ApplyOmniPass. GetPassCount,
// FindLightForPass and GetTechniquePassIndex share one numbering: ambient passes first, then light
// groups in enabled-light order. Per-pass code writes only through variable pointers that
// BindLightVariables and BindAmbientVariables fill, so nothing reaches a technique whose variables
// were not bound. The bias below is sent for every pass after pass 0.
float g_fMultipassDepthBias = 0.001f;

// Reads the device's current material; with no device from the caller or the state manager it
// returns an all-zero material, so every light colour product built from it is zero.
D3DMATERIAL9 DeviceMaterial(IDirect3DDevice9* device) {
  if (!device) device = DeviceStateManager::GetInstance()->GetDevice();
  D3DMATERIAL9 material{};
  if (device) device->GetMaterial(&material);
  return material;
}

// Component-wise product of two colours, e.g. light diffuse (1, 0.5, 0.5, 1) times material
// diffuse (0.8, 0.8, 0.8, 1) gives (0.8, 0.4, 0.4, 1).
D3DXVECTOR4 Product(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
  return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void SetMultipassDepthBias(float bias) { g_fMultipassDepthBias = bias; }
float GetMultipassDepthBias() { return g_fMultipassDepthBias; }

// The pass used when no technique is selected: stage 0 outputs the interpolated diffuse colour and
// alpha, and stage 1 is disabled so no stage left set by an earlier draw adds to it.
void ApplyFixedFunctionDiffuse() {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// ---------------------------------------------------------------------------
// Material::RenderPass
// ---------------------------------------------------------------------------

HRESULT Material::RenderPass(IDirect3DDevice9* device, int pass) {
  // Update runs before the readiness check, so a dirty material can become ready within this call;
  // m_bDirty is set again below when a texture coordinate index changes.
  if (m_bDirty) Update();
  if (!m_Effect.IsReady()) return E_FAIL;
  if (!device) device = DeviceStateManager::GetInstance()->GetDevice();
  if (device) device->SetMaterial(&m_Material);
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->SetRenderState(D3DRS_ALPHAREF, m_dwAlphaRef);
  // Two-sided materials draw both faces; otherwise counter-clockwise triangles are culled.
  cache->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  ApplyVariableOverrides();
  m_Effect.ApplyPass(pass);
  // ApplyPass raises this flag when a map's texture coordinate index differs from the recorded
  // one; clearing it here and marking the material dirty makes the next RenderPass call Update.
  if (m_Effect.IsTexCoordChanged()) {
    // The Lua code read the old index: it runs again at the next use.
    m_Effect.GetEffect().GetMetaText().ClearGenerated();
    m_Effect.ClearTexCoordChanged();
    m_bDirty = true;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Pass count and light of a pass
// ---------------------------------------------------------------------------

int MaterialEffect::GetPassCount() {
  // No technique means the single fixed-function diffuse pass that ApplyPass falls back to.
  if (!m_pSelectedTechnique) {
    m_nPassCount = 1;
  } else if (!m_bOmniPass) {
    m_nPassCount = m_pSelectedTechnique->GetPassCount();
  } else {
    // Example: 5 enabled lights, 2 lights a pass, a 2-pass technique and 1 ambient pass give
    // groups = (5 + 1) / 2 = 3 and 2 x 3 + 1 = 7 passes; with no enabled lights only the ambient
    // passes remain. GetLightsPerPass is at least 1, so the division is defined.
    const int lights = static_cast<int>(DeviceStateManager::GetInstance()->GetEnabledLightCount());
    const int perPass = GetLightsPerPass();
    const int groups = (lights + perPass - 1) / perPass;
    m_nPassCount = m_pSelectedTechnique->GetPassCount() * groups + m_AmbientTechnique.GetPassCount();
  }
  return m_nPassCount;
}

// Ties the per-pass light slots to the device light count, so a technique can never ask for more
// lights a pass than the device can have enabled.
static_assert(MaterialEffect::kMaxLightsPerPass == static_cast<int>(DeviceStateManager::kLightCount));

// Clamps the technique's request into 1..kMaxLightsPerPass, e.g. 0 gives 1; non-OmniPass materials
// and materials without a technique always take one light a pass.
int MaterialEffect::GetLightsPerPass() const {
  if (!m_bOmniPass || !m_pSelectedTechnique) return 1;
  const int lights = m_pSelectedTechnique->GetLightsPerPass();
  return lights < 1 ? 1 : (lights > kMaxLightsPerPass ? kMaxLightsPerPass : lights);
}

int MaterialEffect::FindLightForPass(int pass) const { return FindLightForPass(pass, 0); }

// Maps a pass and a slot within its light group to a device light index, or -1. Ambient passes are
// counted out first, n is the light group, and wanted is the 1-based rank among enabled lights,
// which the loop counts in device index order. Example: 1 ambient pass, a 2-pass technique, 2
// lights a pass, pass 3, slot 1: n = (3 - 1) / 2 = 1, wanted = 1 x 2 + 1 + 1 = 4, the fourth
// enabled light. Fewer enabled lights than wanted gives -1.
int MaterialEffect::FindLightForPass(int pass, int slot) const {
  const int ambient = m_bOmniPass ? m_AmbientTechnique.GetPassCount() : 0;
  const int passes = m_pSelectedTechnique ? m_pSelectedTechnique->GetPassCount() : 0;
  if (passes == 0) return -1;
  // Truncation gives n = 0 for an ambient pass less than one technique pass count before the first
  // light pass, e.g. (0 - 1) / 2 = 0, so it gets the first group's light; only passes further back
  // give -1.
  const int n = (pass - ambient) / passes;  // truncated toward zero
  if (n < 0 || slot < 0 || slot >= GetLightsPerPass()) return -1;
  const int wanted = n * GetLightsPerPass() + slot + 1;
  const DeviceStateManager* cache = DeviceStateManager::GetInstance();
  int enabled = 0;
  for (DWORD light = 0; light < DeviceStateManager::kLightCount; ++light)
    if (cache->IsLightEnabled(light) && ++enabled == wanted) return static_cast<int>(light);
  return -1;
}

// Turns a material pass into a pass of the technique that runs it: ambient passes keep their index
// into the ambient technique, light passes repeat the technique's passes per group. Example: 1
// ambient pass and a 2-pass technique map pass 3 to (3 - 1) % 2 = 0. A technique without passes
// gives -1.
int MaterialEffect::GetTechniquePassIndex(int pass) const {
  if (!m_bOmniPass) return pass;
  const int ambient = m_AmbientTechnique.GetPassCount();
  if (pass < ambient) return pass;
  const int passes = m_pSelectedTechnique ? m_pSelectedTechnique->GetPassCount() : 0;
  return passes > 0 ? (pass - ambient) % passes : -1;
}

// ---------------------------------------------------------------------------
// Applying passes
// ---------------------------------------------------------------------------

void MaterialEffect::ApplyPass(int pass) {
  // Logged once: m_bReportMissing is cleared after the first report, which lists the kinds of maps
  // present.
  if (!m_bFound && m_bReportMissing) {
    CLogFile* log = GetProgramLog();
    Object* object = GetObjectBeingDrawn();
    LogMessage(log, "%s: FAILED to find suitable effect \"%s\" with maps:", object ? object->GetName().c_str() : "",
               m_strEffectName.c_str());
    for (const MapSlot& slot : m_MapSlots)
      if (slot.present) LogMessage(log, " %s", slot.kindName.c_str());
    LogMessage(log, "\n");
    m_bReportMissing = false;
  }
  // Returns before anything dereferences the technique; the texture-coordinate check and light
  // preparation are skipped as well.
  if (!m_pSelectedTechnique) {
    ApplyFixedFunctionDiffuse();
    return;
  }
  const int index = GetTechniquePassIndex(pass);
  // Compares each map's current texture coordinate index with the recorded one; a difference
  // raises m_bTexCoordChanged, which Material::RenderPass reads and clears after the pass.
  for (auto& [slot, recorded] : m_TexCoordIndices) {
    const Map* map = GetMap(slot);
    if (!map) continue;
    const uint32_t now = map->GetTexCoordIndex();
    if (now == recorded) continue;
    m_bTexCoordChanged = true;
    recorded = now;
  }
  // Runs for every pass, ambient ones included, with -1 when no light is found for the pass.
  PrepareAutomaticVariables(FindLightForPass(pass));
  if (m_bOmniPass) {
    ApplyOmniPass(pass);
    return;
  }
  m_pSelectedTechnique->ApplyPass(index);
}

void MaterialEffect::ApplyOmniPass(int pass) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  // Material passes below the ambient count run the ambient technique's pass of the same index.
  if (pass < m_AmbientTechnique.GetPassCount()) {
    ApplyAmbientPass(cache, pass);
  } else {
    const int light = FindLightForPass(pass);
    if (light < 0)
      LogMessage(GetProgramLog(),
                 "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                 m_pMaterial ? m_pMaterial->GetName().c_str() : "");
    else
      SetLightParameters(light);
    // The other lights of the pass's group; past the last enabled light the
    // slots add nothing.
    for (int slot = 1; slot < GetLightsPerPass(); ++slot) {
      // Clearing rather than skipping matters: otherwise the slot's variables would keep the
      // previous group's light.
      const int other = FindLightForPass(pass, slot);
      if (other < 0)
        ClearLightParameters(slot);
      else
        SetLightParameters(other, slot);
    }
    // Applied with the previous light values when no light was found.
    m_pSelectedTechnique->ApplyPass(GetTechniquePassIndex(pass));
  }
  // D3DRS_DEPTHBIAS takes the float's bit pattern as a DWORD, so the bits are copied rather than
  // the value converted. Both states are set after the pass's own states and so override them;
  // with no ambient passes, pass 0 is the first light pass and is the one that writes depth.
  DWORD bias = 0;
  std::memcpy(&bias, &g_fMultipassDepthBias, sizeof bias);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
  cache->SetRenderState(D3DRS_DEPTHBIAS, pass == 0 ? 0 : bias);
}

void MaterialEffect::UpdateAmbientBinding(AmbientBinding binding, Map* map) {
  m_AmbientBindings[binding].Update(map, true);
}

void MaterialEffect::ApplyAmbientPass(DeviceStateManager* stateManager, int ambientPass) {
  // A diffuse-alpha map with frames is preferred to the plain diffuse map; bump and
  // environment-alpha maps are bound only alongside an environment map, the same conditions
  // ChooseAmbientEffect and BindAmbientVariables use.
  if (m_DiffuseAlphaMap.GetFrameCount() > 0)
    UpdateAmbientBinding(kAmbientDiffuse, &m_DiffuseAlphaMap);
  else if (m_DiffuseMap.GetFrameCount() > 0)
    UpdateAmbientBinding(kAmbientDiffuse, &m_DiffuseMap);
  if (IsMapPresent(kLightMapSlot)) UpdateAmbientBinding(kAmbientLight, &m_LightMap);
  if (IsMapPresent(kEnvironmentMapSlot)) {
    UpdateAmbientBinding(kAmbientEnvironment, &m_EnvironmentMap);
    if (IsMapPresent(kBumpMapSlot)) UpdateAmbientBinding(kAmbientBump, &m_BumpMap);
    if (IsMapPresent(kEnvironmentAlphaMapSlot)) UpdateAmbientBinding(kAmbientEnvironmentAlpha, &m_EnvironmentAlphaMap);
  }
  // The technique's TextureFactor variable receives the current D3DRS_AMBIENT colour.
  if (m_pAmbientTextureFactor) m_pAmbientTextureFactor->SetDWORD(stateManager->GetRenderState(D3DRS_AMBIENT));
  m_AmbientTechnique.ApplyPass(ambientPass);
  // Set after the ambient pass, so they override what its states set: stage 0's second colour
  // argument becomes the texture factor and fixed-function lighting is turned off.
  stateManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  stateManager->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Writes one device light, combined with the device material, into one slot's variables; an
// out-of-range light or slot does nothing, and write skips variables the technique lacks.
void MaterialEffect::SetLightParameters(int deviceLight, int slot) {
  if (deviceLight < 0 || deviceLight >= static_cast<int>(DeviceStateManager::kLightCount)) return;
  if (slot < 0 || slot >= kMaxLightsPerPass) return;
  D3DLIGHT9 light{};
  DeviceStateManager::GetInstance()->GetLight(static_cast<DWORD>(deviceLight), &light);
  const D3DMATERIAL9 material = DeviceMaterial(m_pDevice);
  auto& variables = m_LightVariables[static_cast<size_t>(slot)];
  auto write = [&variables](LightVariable name, const D3DXVECTOR4& value) {
    if (variables[name]) variables[name]->SetVector(D3DXVECTOR4(value));
  };
  write(kLightPosition, D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0));
  write(kLightMaterialAmbient, Product(light.Ambient, material.Ambient));
  write(kLightMaterialDiffuse, Product(light.Diffuse, material.Diffuse));
  write(kLightMaterialSpecular, Product(light.Specular, material.Specular));
  // The range values' w is 0.04 / Attenuation1 computed in double, e.g. Attenuation1 = 0.02 gives
  // 2; the position is written with w = 0.
  write(kLightRangeValues, D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                                       static_cast<float>(0.04 / static_cast<double>(light.Attenuation1))));
  write(kLightAttenuations, D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0));
}

// ---------------------------------------------------------------------------
// Multi-pass set-up
// ---------------------------------------------------------------------------

void MaterialEffect::ClearLightParameters(int slot) {
  // Zero colours make the slot contribute nothing; range values and attenuations hold a constant
  // term of 1 with the other terms 0.
  if (slot < 0 || slot >= kMaxLightsPerPass) return;
  auto& variables = m_LightVariables[static_cast<size_t>(slot)];
  auto write = [&variables](LightVariable name, const D3DXVECTOR4& value) {
    if (variables[name]) variables[name]->SetVector(D3DXVECTOR4(value));
  };
  const D3DXVECTOR4 zero(0, 0, 0, 0);
  write(kLightPosition, zero);
  write(kLightMaterialAmbient, zero);
  write(kLightMaterialDiffuse, zero);
  write(kLightMaterialSpecular, zero);
  write(kLightRangeValues, D3DXVECTOR4(1, 0, 0, 0));
  write(kLightAttenuations, D3DXVECTOR4(1, 0, 0, 0));
}

// Slot 0 binds the plain names ("LightPosition"), slot k > 0 the names with
// k appended ("LightPosition1"), for the lights a pass of the technique takes.
void MaterialEffect::BindLightVariables() {
  // kNames is indexed by the same values that write in SetLightParameters uses as LightVariable
  // names, so its order must match that enum.
  static const char* const kNames[kLightVariableCount] = {
      "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
      "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};
  const int slots = GetLightsPerPass();
  // Every slot is reset first, so slots beyond the current lights-per-pass, or all slots when no
  // technique is selected, stay empty.
  for (int slot = 0; slot < kMaxLightsPerPass; ++slot) {
    for (int i = 0; i < kLightVariableCount; ++i) {
      EffectVariablePtr& variable = m_LightVariables[static_cast<size_t>(slot)][i];
      variable.reset();
      if (!m_pSelectedTechnique || slot >= slots) continue;
      const std::string name = slot == 0 ? std::string(kNames[i]) : kNames[i] + std::to_string(slot);
      // Slot 0 is always looked up by name; slot k > 0 only when a pass uses it, e.g. slot 2 binds
      // LightPosition2 only if HasPassVariable finds it.
      if (slot == 0 || m_pSelectedTechnique->HasPassVariable(name)) variable = m_pSelectedTechnique->GetVariable(name);
    }
  }
}

// Picks the ambient effect by its name and the kinds of maps present, expands it first when it is
// a meta effect, and copies its first technique into m_AmbientTechnique. When no effect is found,
// the previous choice and bindings are left as they were.
void MaterialEffect::ChooseAmbientEffect() {
  std::vector<std::string> kinds;
  if (IsMapPresent(kDiffuseMapSlot) || IsMapPresent(kDiffuseAlphaMapSlot)) kinds.push_back("Diffuse");
  if (IsMapPresent(kLightMapSlot)) kinds.push_back("Light");
  if (IsMapPresent(kEnvironmentMapSlot)) {
    kinds.push_back("Environment");
    if (IsMapPresent(kBumpMapSlot)) kinds.push_back("Bump");
    if (IsMapPresent(kEnvironmentAlphaMapSlot)) kinds.push_back("EnvironmentAlpha");
  }
  const char* materialName = m_pMaterial ? m_pMaterial->GetName().c_str() : "";
  Effect* effect = GetEffectManager(GetMainStorage())->FindEffect(kinds, m_strAmbientEffectName);
  if (!effect) {
    CLogFile* log = GetProgramLog();
    LogMessage(log, "%s: FAILED to find suitable ambient effect \"%s\" with maps:", materialName,
               m_strAmbientEffectName.c_str());
    for (const std::string& kind : kinds) LogMessage(log, " %s", kind.c_str());
    LogMessage(log, "\n");
    return;
  }
  if (effect->IsMeta()) {
    // Expanded in the catalogue's own effect with this material's indices.
    CLuaMetaText& text = effect->GetMetaText();
    // The three indices are passed by address to locals, which stay alive until Update and the
    // compile below have finished.
    text.Split();
    const uint32_t bump = m_BumpMap.GetTexCoordIndex();
    const uint32_t light = m_LightMap.GetTexCoordIndex();
    const uint32_t environmentAlpha = m_EnvironmentAlphaMap.GetTexCoordIndex();
    const LuaVariableMap variables = {{"BumpTexCoordIndex", &bump},
                                      {"LightTexCoordIndex", &light},
                                      {"EnvironmentAlphaTexCoordIndex", &environmentAlpha}};
    SetLuaSourceName(effect->GetFile());
    text.Update(variables);
    effect->CompileGeneratedText();
  }
  m_pAmbientEffect = effect;
  m_strChosenAmbientEffect = effect->GetName();
  if (effect->GetTechniqueCount() == 0) {
    // Nothing to copy: the material draws its light passes only.
    LogMessage(GetProgramLog(), "%s: ambient effect \"%s\" has no technique; drawing without ambient passes\n",
               materialName, effect->GetName().c_str());
    m_AmbientTechnique.Reset();
    for (MapBinding& binding : m_AmbientBindings) binding.Clear();
    m_pAmbientTextureFactor.reset();
    return;
  }
  // A copy: the bindings made below point into m_AmbientTechnique, not into the catalogue effect's
  // technique.
  m_AmbientTechnique = *effect->GetTechnique(0);
  BindAmbientVariables();
}

void MaterialEffect::BindAmbientVariables() {
  // Clears first, so a map removed since the last bind leaves no binding behind; the conditions
  // below match ApplyAmbientPass.
  for (MapBinding& binding : m_AmbientBindings) binding.Clear();
  m_pAmbientTextureFactor.reset();
  if (IsMapPresent(kDiffuseMapSlot) || IsMapPresent(kDiffuseAlphaMapSlot))
    m_AmbientBindings[kAmbientDiffuse].Bind(m_AmbientTechnique, "Diffuse");
  if (IsMapPresent(kLightMapSlot)) m_AmbientBindings[kAmbientLight].Bind(m_AmbientTechnique, "Light");
  const auto& variables = m_AmbientTechnique.GetVariables();
  auto factor = variables.find("TextureFactor");
  if (factor != variables.end()) m_pAmbientTextureFactor = factor->second.variable;
  if (IsMapPresent(kEnvironmentMapSlot)) {
    m_AmbientBindings[kAmbientEnvironment].Bind(m_AmbientTechnique, "Environment");
    if (IsMapPresent(kBumpMapSlot)) m_AmbientBindings[kAmbientBump].Bind(m_AmbientTechnique, "Bump");
    if (IsMapPresent(kEnvironmentAlphaMapSlot))
      m_AmbientBindings[kAmbientEnvironmentAlpha].Bind(m_AmbientTechnique, "EnvironmentAlpha");
  }
  BindAutomaticVariables(m_AmbientTechnique, m_AutomaticVariables);
}
