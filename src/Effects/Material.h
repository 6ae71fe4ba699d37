// How one part of a mesh is shaded: fixed-function colours, two-sidedness,
// alpha-test reference, up to eleven texture maps, the effect chosen for it
// and the material's own values that feed that effect.
//
//   construction      default, from a scene-pack material (maps loaded), clone
//   deferred work     Material::Update: effect choice, diffuse mix, meta
//                     compilation, technique set-up (only when dirty)
//   variables         SetVariable, ApplyVariableOverrides
//   passes            GetPassCount, RenderPass (MaterialPasses.cpp)
//
// A material is cheap to build; every user calls Update (or an operation
// that updates first) before using it. It observes the effect catalogue so
// that a reloaded effect file is chosen again.
//
// Render thread only.
#pragma once

#include <d3d9.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "EffectManager.h"
#include "MaterialEffect.h"
#include "Utils/JsonValue.h"

namespace ScenePack {
class Material;
}
class Object;
class TuningControl;

struct MaterialVariable {
  EffectVariablePtr boundVariable;
  bool readByMeta = false;
  DWORD value = 0;
};

class Material : public EffectUpdateObserver {
 public:
  // White diffuse and ambient, two-sided, no maps, requested effect "Basic.*".
  Material();
  // From a pack material; images and scene are passed on to map loading.
  // Metadata that is not JSON is logged and ignored.
  Material(const ScenePack::Material& message, const SceneImageIndex& images, const SceneLoadContext& scene);
  // A copy of source under a new name, dirty, with its effect chosen again.
  Material(const Material& source, const std::string& name);
  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;
  ~Material() override;

  void OnEffectUpdate(std::shared_ptr<Effect>& effect) override;

  // ---- deferred work
  void Update();
  bool IsDirty() const { return m_bDirty; }
  void SetDirty() { m_bDirty = true; }
  void LoadMaps(const ScenePack::Material& message, const SceneImageIndex& images, const SceneLoadContext& scene);
  void ApplyDiffuseMix();
  void CompileMetaEffect();

  // ---- variables
  void SetVariable(const char* name, DWORD value);
  void ApplyVariableOverrides();
  const std::map<std::string, MaterialVariable>& GetVariables() const { return m_Variables; }
  const std::map<std::string, const uint32_t*>& GetMetaVariables() const { return m_MetaVariables; }

  // ---- passes and techniques
  int GetPassCount();
  HRESULT RenderPass(IDirect3DDevice9* device, int pass);
  bool SetTechnique(const char* name);
  Technique* GetSelectedTechnique();
  Technique* GetAmbientTechnique();
  bool NeedsTangents() const;
  bool IsOmniPass() const { return m_Effect.IsOmniPass(); }
  // Binds the selected technique's tuned variables under prefix.
  void BindVariableControls(TuningControl& tuning, const std::string& prefix);
  // A tuning value changed: component of the selected technique's variable.
  static void OnVariableTuned(Material* material, const std::string& name, int component, float value);

  // ---- maps
  void SetMapAnimationSpeed(unsigned framesPerSecond, int slot);
  void SetMapPresent(int slot, bool present);
  // Switches a map slot on or off; a change makes the material choose its
  // effect again (without the map's kind when it is off).
  void SetMapEnabled(int slot, bool enabled) { SetMapPresent(slot, enabled); }
  bool IsMapPresent(int slot) const { return m_Effect.IsMapPresent(slot); }
  bool HasAlphaMap() const { return m_Effect.HasAlphaMap(); }
  DiffuseMap& GetDiffuseMap() { return m_Effect.GetDiffuseMap(); }
  DiffuseMap& GetDiffuse2Map() { return m_Effect.GetDiffuse2Map(); }
  DiffuseMap& GetDiffuse3Map() { return m_Effect.GetDiffuse3Map(); }
  DiffuseMap& GetBumpMap() { return m_Effect.GetBumpMap(); }
  EnvironmentMap& GetEnvironmentMap() { return m_Effect.GetEnvironmentMap(); }
  AlphaMap& GetAlphaMap() { return m_Effect.GetAlphaMap(); }
  LightMap& GetLightMap() { return m_Effect.GetLightMap(); }
  DiffuseAlphaMap& GetDiffuseAlphaMap() { return m_Effect.GetDiffuseAlphaMap(); }
  AlphaMap& GetEnvironmentAlphaMap() { return m_Effect.GetEnvironmentAlphaMap(); }
  ProjectionMap& GetProjectionMap() { return m_Effect.GetProjectionMap(); }
  EnvironmentMap& GetSpecularMap() { return m_Effect.GetSpecularMap(); }

  // ---- settings
  void SetAlphaRef(DWORD alphaRef) { m_dwAlphaRef = alphaRef; }
  DWORD GetAlphaRef() const { return m_dwAlphaRef; }
  void SetProductEffectName();
  void SetAmbientEffectName(const char* name);
  const std::string& GetEffectName() const { return m_Effect.GetEffectName(); }
  CLocalTimer& GetClock() { return m_Effect.GetClock(); }
  void PrintInfo() const;

  const std::string& GetName() const { return m_strName; }
  void SetName(const std::string& name) { m_strName = name; }
  bool IsTwoSided() const { return m_bTwoSided; }
  void SetTwoSided(bool twoSided) { m_bTwoSided = twoSided; }
  D3DMATERIAL9& GetD3DMaterial() { return m_Material; }
  const D3DMATERIAL9& GetD3DMaterial() const { return m_Material; }
  const nlohmann::json& GetMetadata() const { return m_Metadata.get(); }
  void SetMetadata(const nlohmann::json& metadata);
  MaterialEffect& GetMaterialEffect() { return m_Effect; }
  const MaterialEffect& GetMaterialEffect() const { return m_Effect; }

 private:
  friend class MaterialEffect;

  D3DMATERIAL9 m_Material{};
  std::string m_strName;
  bool m_bTwoSided = true;
  MaterialEffect m_Effect;
  DWORD m_dwAlphaRef = 0;
  std::map<std::string, MaterialVariable> m_Variables;
  // What the meta effect's Lua code reads as Variable fields: a material
  // variable's value or a recorded texture-coordinate index (null: unset).
  std::map<std::string, const uint32_t*> m_MetaVariables;
  bool m_bDirty = true;
  JsonValue m_Metadata;
};

// A default material whose fixed-function record is all zeros; the caller owns it.
Material* CreateBlankMaterial();

// The object the renderer is drawing (published before its passes); null
// when none is.
void SetObjectBeingDrawn(Object* object);
Object* GetObjectBeingDrawn();
