// The per-material instance of an effect.
//
//   MapSlot, slot table          the eleven texture-map slots and their maps
//   effect choice                ChooseEffect (kinds of the present slots and a
//                                requested name pattern), a private copy of the
//                                catalogue's effect
//   technique set-up             SetupTechnique, SetTechnique
//   automatic variables          AutomaticVariable, MapBinding, the per-pass
//                                refresh (AutomaticVariables.cpp)
//   passes                       pass count, ApplyPass, multi-pass lighting of
//                                an "OmniPass" technique with its ambient effect,
//                                the fixed-function fallback (MaterialPasses.cpp)
//
// Every Material owns one MaterialEffect by value; the expensive work (choice,
// Lua expansion, compilation, set-up) runs in Material::Update only, the pass
// road only recomputes variable values.
//
// Render thread only; nothing here locks.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Effect.h"
#include "Graphics/TexMap.h"
#include "Technique.h"
#include "Utils/Timer.h"

class DeviceStateManager;
class Material;

// The slots, in table order. Slot 7 holds a diffuse map with merged alpha and
// is offered to effects under the kind name "Diffuse".
enum MapSlotIndex : int {
  kDiffuseMapSlot = 0,
  kDiffuse2MapSlot = 1,
  kDiffuse3MapSlot = 2,
  kBumpMapSlot = 3,
  kEnvironmentMapSlot = 4,
  kAlphaMapSlot = 5,
  kLightMapSlot = 6,
  kDiffuseAlphaMapSlot = 7,
  kEnvironmentAlphaMapSlot = 8,
  kProjectionMapSlot = 9,
  kSpecularMapSlot = 10,
  kMapSlotCount = 11,
};

// The kind name effects see for a slot, and the map type name of scene packs.
const char* GetMapSlotKindName(int slot);
const char* GetMapSlotPackTypeName(int slot);
// The slot of a pack map type name (exact comparison in slot order); 11 for
// any other text.
int MapIdToSlot(const std::string& typeName);

// Process-wide switch per slot consulted when maps are loaded from a pack; a
// slot never set counts as enabled.
void SetMapKindEnabled(int slot, bool enabled);
bool IsMapKindEnabled(int slot);

// The debug copy of every generated meta-effect text (off by default).
void SetDumpCompiledMetaEffects(bool on);

// Depth bias of the passes after the first of a multi-pass material (0.001
// until changed; the application binds it to the tuning value
// "MultipassDepthBias").
void SetMultipassDepthBias(float bias);
float GetMultipassDepthBias();

// The shared 256 x 256 cube of unit vectors, created on first use by a
// "NormalizationCubeMap" variable. After a failed creation or fill it is
// never created again.
IDirect3DCubeTexture9* CreateNormalizationCubeMap(IDirect3DDevice9* device);
// Writes the six faces; false (and the failed flag set) when a face does not lock.
bool FillNormalizationCubeMap(IDirect3DCubeTexture9* texture);
// The cube (created and filled when there is none and nothing failed yet),
// or null.
IDirect3DCubeTexture9* GetNormalizationCubeMap(IDirect3DDevice9* device);
bool HasNormalizationCubeMapFailed();
// Releases the cube and forgets a failure (device teardown).
void ReleaseNormalizationCubeMap();

// Without a technique: stage 0 passes the vertex colour and alpha through,
// stage 1 is off.
void ApplyFixedFunctionDiffuse();

struct MapSlot {
  std::string kindName;
  Map* map = nullptr;
  bool present = false;
};

// The values an effect can ask the material for by name.
enum class AutomaticValue : int {
  WorldViewProjectionMatrix,
  ViewProjectionMatrix,
  WorldViewMatrix,
  WorldMatrix,
  ViewMatrix,
  ProjectionMatrix,
  InverseWorldMatrix,
  InverseTransposeWorldMatrix,
  InverseTransposeWorldViewMatrix,
  InverseTransposeViewMatrix,
  EyePosition,
  MaterialDiffuse,
  TextureFactor,
  EnvironmentType,
  SpecularType,
  NormalizationCubeMap,
  FogColor,
  FogDensity,
  FogLinearParameters,
  Ambient,
  AmbientColor,
  DepthBias,
  ClipPlane,
  Time,
  LightPosition,
  LightDirection,
  LightRange,
  LightRangeValues,
  LightMaterialAmbient,
  LightMaterialDiffuse,
  LightMaterialSpecular,
  ShaderLightParameters,
};

// The 32 names, byte-wise ordered.
using AutomaticNameTable = std::map<std::string, AutomaticValue>;
void BuildAutomaticNameTable(AutomaticNameTable& table);

struct AutomaticVariable {
  EffectVariablePtr variable;
  AutomaticValue value;
};

// The six variables of one map kind N: N (texture), N + "TexCoordIndex",
// N + "TransformMatrix", N + "TransformFlags", N + "AddressU", N + "AddressV".
class MapBinding {
 public:
  enum Entry { kTexture, kTexCoordIndex, kTransformMatrix, kTransformFlags, kAddressU, kAddressV, kEntryCount };

  // Keeps each of the six variables that the technique declares (nothing is
  // created); forgets the others.
  void Bind(Technique& technique, const std::string& kind);
  void Clear();
  // Writes the bound variables when the map animates, reports a change, or
  // forced is set (the map's changed flag is read and cleared either way,
  // unless it animates).
  void Update(Map* map, bool forced);

  bool IsBound(Entry entry) const { return m_bPresent[entry]; }
  const EffectVariablePtr& GetVariable(Entry entry) const { return m_Variables[entry]; }

 private:
  std::array<bool, kEntryCount> m_bPresent{};
  std::array<EffectVariablePtr, kEntryCount> m_Variables;
};

class MaterialEffect {
 public:
  // The light variables of a multi-pass technique, in binding order.
  enum LightVariable {
    kLightPosition,
    kLightMaterialDiffuse,
    kLightMaterialAmbient,
    kLightMaterialSpecular,
    kLightRangeValues,
    kLightAttenuations,
    kLightRange,
    kShaderLightParameters,
    kLightVariableCount,
  };
  // The most lights one pass may light (the device's light count).
  static constexpr int kMaxLightsPerPass = 8;
  // The ambient bindings: "Diffuse", "Light", "Environment", "Bump",
  // "EnvironmentAlpha".
  enum AmbientBinding { kAmbientDiffuse, kAmbientLight, kAmbientEnvironment, kAmbientBump, kAmbientEnvironmentAlpha,
                        kAmbientBindingCount };

  explicit MaterialEffect(Material* material);
  ~MaterialEffect();
  MaterialEffect(const MaterialEffect&) = delete;
  MaterialEffect& operator=(const MaterialEffect&) = delete;

  // Sizes the slot table to 11 and writes kind names and maps; present flags
  // are kept.
  void RegisterMapKinds();

  // ---- choice, set-up, selection
  // Offers the present slots' kinds with the requested name; a failed choice
  // keeps the effect found before. Clears ready and the multi-pass flag.
  void ChooseEffect();
  void ChooseEffectWithDevice();
  void SetupTechnique();
  // Selects a technique of the held effect by exact name and rebinds maps and
  // automatic variables to it; false when nothing was found, the name is the
  // one selected by name last, or no technique has it.
  bool SetTechnique(const char* name);
  // Copies every field of the source (each map through its kind's
  // assignment, the clock too); references into the source's objects are
  // dropped and rebuilt by the next Material::Update.
  void CopyFrom(const MaterialEffect& source);

  // ---- automatic variables and map bindings (AutomaticVariables.cpp)
  void BindAutomaticVariables(Technique& technique, std::vector<AutomaticVariable>& list);
  void UpdateAutomaticVariables(int light);
  void PrepareAutomaticVariables(int light);
  void BindMaps();

  // ---- passes (MaterialPasses.cpp)
  // 1 without a selected technique, P, or P x L + A for a multi-pass material
  // (P x ceil(L / K) + A when each pass lights K lights).
  int GetPassCount();
  void ApplyPass(int pass);
  // The first device light of a pass (-1: an ambient pass or none).
  int FindLightForPass(int pass) const;
  // Device light `slot` of a pass's group of lights (-1: none).
  int FindLightForPass(int pass, int slot) const;
  // Lights one pass of the selected technique lights.
  int GetLightsPerPass() const;
  void ApplyOmniPass(int pass);
  void ApplyAmbientPass(DeviceStateManager* stateManager, int ambientPass);
  // Writes the light's values to the light variables of `slot` (the
  // variables' names carry the slot's number from slot 1 on).
  void SetLightParameters(int deviceLight, int slot = 0);
  // A slot without a light: colours and highlight zero, so it adds nothing.
  void ClearLightParameters(int slot);
  void BindLightVariables();
  void ChooseAmbientEffect();
  void BindAmbientVariables();
  int GetTechniquePassIndex(int pass) const;

  // ---- slots
  bool IsMapPresent(int slot) const;
  void SetMapPresent(int slot, bool present);
  uint32_t GetPresentMapMask() const;
  bool HasAlphaMap() const;
  void SetMapAnimationSpeed(unsigned framesPerSecond, int slot);
  Map* GetMap(int slot) const;
  const std::vector<MapSlot>& GetMapSlots() const { return m_MapSlots; }

  // ---- state
  void SetEffectName(const std::string& name) { m_strEffectName = name; }
  const std::string& GetEffectName() const { return m_strEffectName; }
  void SetAmbientEffectName(const std::string& name) { m_strAmbientEffectName = name; }
  const std::string& GetAmbientEffectName() const { return m_strAmbientEffectName; }
  // The name of the held effect and of the ambient effect chosen ("" for none).
  std::string GetHeldEffectName() const { return m_Effect.GetName(); }
  const std::string& GetChosenAmbientEffectName() const { return m_strChosenAmbientEffect; }
  Effect& GetEffect() { return m_Effect; }
  bool NeedsTangents() const;
  bool IsFound() const { return m_bFound; }
  bool IsNewEffect() const { return m_bNewEffect; }
  void ClearNewEffect() { m_bNewEffect = false; }
  bool IsReady() const { return m_bReady; }
  void ClearReady() { m_bReady = false; }
  bool IsTexCoordChanged() const { return m_bTexCoordChanged; }
  void ClearTexCoordChanged() { m_bTexCoordChanged = false; }
  Technique* GetSelectedTechnique() const { return m_pSelectedTechnique; }
  Technique& GetAmbientTechnique() { return m_AmbientTechnique; }
  bool IsOmniPass() const { return m_bOmniPass; }
  void SetOmniPass(bool omniPass) { m_bOmniPass = omniPass; }
  void SetMaterial(Material* material) { m_pMaterial = material; }
  Material* GetMaterial() const { return m_pMaterial; }
  CLocalTimer& GetClock() { return m_Clock; }
  int GetStoredPassCount() const { return m_nPassCount; }
  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  const std::vector<AutomaticVariable>& GetAutomaticVariables() const { return m_AutomaticVariables; }
  const MapBinding& GetMapBinding(int slot) const { return m_MapBindings[slot]; }
  const MapBinding& GetAmbientBinding(AmbientBinding binding) const { return m_AmbientBindings[binding]; }
  const EffectVariablePtr& GetLightVariable(LightVariable variable, int slot = 0) const {
    return m_LightVariables[static_cast<size_t>(slot)][variable];
  }
  const std::map<int, uint32_t>& GetTexCoordIndices() const { return m_TexCoordIndices; }

  DiffuseMap& GetDiffuseMap() { return m_DiffuseMap; }
  DiffuseMap& GetDiffuse2Map() { return m_Diffuse2Map; }
  DiffuseMap& GetDiffuse3Map() { return m_Diffuse3Map; }
  DiffuseMap& GetBumpMap() { return m_BumpMap; }
  EnvironmentMap& GetEnvironmentMap() { return m_EnvironmentMap; }
  AlphaMap& GetAlphaMap() { return m_AlphaMap; }
  LightMap& GetLightMap() { return m_LightMap; }
  DiffuseAlphaMap& GetDiffuseAlphaMap() { return m_DiffuseAlphaMap; }
  AlphaMap& GetEnvironmentAlphaMap() { return m_EnvironmentAlphaMap; }
  ProjectionMap& GetProjectionMap() { return m_ProjectionMap; }
  EnvironmentMap& GetSpecularMap() { return m_SpecularMap; }

 private:
  friend class Material;

  // Forgets every reference into the held effect (before it is replaced).
  void DropTechniqueReferences();
  void ComputeAutomaticVariable(const AutomaticVariable& entry, int light);
  void ComputeLightVariable(EffectVariable& variable, AutomaticValue value, int light);
  void UpdateAmbientBinding(AmbientBinding binding, Map* map);

  Effect m_Effect;
  bool m_bFound = false;
  bool m_bNewEffect = false;
  bool m_bReportMissing = true;
  std::string m_strEffectName = "Basic.*";
  Technique* m_pSelectedTechnique = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  DeviceStateManager* m_pStateManager;
  Material* m_pMaterial;
  CLocalTimer m_Clock;
  std::vector<MapSlot> m_MapSlots;

  DiffuseMap m_DiffuseMap;
  DiffuseMap m_Diffuse2Map;
  DiffuseMap m_Diffuse3Map;
  DiffuseMap m_BumpMap;
  EnvironmentMap m_EnvironmentMap;
  AlphaMap m_AlphaMap;
  LightMap m_LightMap;
  DiffuseAlphaMap m_DiffuseAlphaMap;
  AlphaMap m_EnvironmentAlphaMap;
  ProjectionMap m_ProjectionMap;
  EnvironmentMap m_SpecularMap;

  std::vector<MapBinding> m_MapBindings;
  std::vector<AutomaticVariable> m_AutomaticVariables;
  AutomaticNameTable m_AutomaticNames;

  // multi-pass lighting
  bool m_bOmniPass = false;
  Effect* m_pAmbientEffect = nullptr;  // the catalogue's; valid until the catalogue reloads
  std::string m_strChosenAmbientEffect;
  Technique m_AmbientTechnique;
  std::array<std::array<EffectVariablePtr, kLightVariableCount>, kMaxLightsPerPass> m_LightVariables;
  std::array<MapBinding, kAmbientBindingCount> m_AmbientBindings;
  EffectVariablePtr m_pAmbientTextureFactor;
  std::string m_strAmbientEffectName = "Basic.*";
  // Per-light values of the array variables; a variable points into its
  // buffer until the pass has been applied.
  std::array<std::vector<D3DXVECTOR4>, 8> m_LightBuffers;

  int m_nPassCount = 0;
  bool m_bReady = false;
  bool m_bTexCoordChanged = false;
  std::map<int, uint32_t> m_TexCoordIndices;
  std::string m_strSelectedTechniqueName;
};
