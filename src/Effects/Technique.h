// A technique: passes that share one set of named variables.
//
// Every pass entry that names a variable shares the technique's variable of
// that name, so writing a variable changes every pass that reads it. Copying
// a technique gives the copy variables of its own (same names and values)
// and points the copied passes at them; private ("Local...") variables stay
// shared between copies. Every technique gets a new id when it is built,
// copied, assigned or reset, so no two live techniques share one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Pass.h"

class TuningControl;

// Tuning parameter names bound to the components x, y, z, w of a variable
// (empty: not bound).
using TuningParameterNames = std::array<std::string, 4>;

struct TechniqueVariable {
  EffectVariablePtr variable;
  TuningParameterNames params;
};

class Technique {
 public:
  using Hook = std::function<void(Technique&)>;

  Technique();
  Technique(const Technique& other);
  Technique& operator=(const Technique& other);
  // Moving keeps the variables and the id (the source takes a new id), so a
  // growing list of techniques leaves every variable where it was.
  Technique(Technique&& other) noexcept;
  Technique& operator=(Technique&& other) noexcept;

  // Empty name, no passes, no variables, a new id.
  void Reset();
  void AddPass(const Pass& pass);
  // Creates the variable (with the parameter names) unless the name has one,
  // then records that the pass uses it; returns whether that record is new.
  bool AddVariable(const std::string& name, int32_t passIndex, const TuningParameterNames& params = {});
  // The named variable, created (with no parameter names) when absent. Does
  // not record a pass user.
  EffectVariablePtr GetVariable(const std::string& name);
  // The passes that use the name, or null.
  const std::set<int32_t>* FindPassVariable(const std::string& name) const;
  bool IsVariableUsedByPass(int32_t passIndex, const std::string& name) const;
  bool HasPassVariable(const std::string& name) const;

  // Writes by name; a name the technique does not have is logged and ignored.
  void SetDWORD(const std::string& name, uint32_t value);
  void SetVector(const std::string& name, const float value[4]);
  void SetMatrix(const std::string& name, const float value[16]);
  void SetTexture(const std::string& name, IDirect3DBaseTexture9* texture);
  void SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, uint32_t count);
  void SetVectorArray(const std::string& name, const D3DXVECTOR4* vectors, uint32_t count);

  // Calls the hook, then applies pass `index` when it exists.
  void ApplyPass(int32_t index);
  int32_t GetPassCount() const { return static_cast<int32_t>(m_Passes.size()); }
  Pass* GetPass(int32_t index);
  const std::vector<Pass>& GetPasses() const { return m_Passes; }
  void SetName(const std::string& name) { m_strName = name; }
  std::string GetName() const { return m_strName; }
  // Device lights one pass of a light-by-light technique lights (1 unless
  // the effect file says more).
  void SetLightsPerPass(int32_t lights) { m_nLightsPerPass = lights; }
  int32_t GetLightsPerPass() const { return m_nLightsPerPass; }
  void SetHook(Hook hook) { m_Hook = std::move(hook); }
  const Hook& GetHook() const { return m_Hook; }
  // Stores the name and gives it as text to every variable.
  void SetEffectName(const std::string& name);
  const std::string& GetEffectName() const { return m_strEffectName; }
  bool NeedsTangents() const;
  void PrintVariables() const;
  int32_t GetId() const { return m_nId; }
  const std::unordered_map<std::string, TechniqueVariable>& GetVariables() const { return m_Variables; }

  // Component `component` of the named variable's vector becomes value (by
  // the typed-write rule) when a pass uses the name; other names are ignored.
  static void OnVariableTuned(Technique* technique, const std::string& name, int component, float value);

 private:
  EffectVariable* FindForWrite(const std::string& name);

  int32_t m_nId;
  std::vector<Pass> m_Passes;
  std::unordered_map<std::string, TechniqueVariable> m_Variables;
  std::unordered_map<std::string, std::set<int32_t>> m_PassUsers;
  std::string m_strName;
  std::string m_strEffectName;
  Hook m_Hook;
  int32_t m_nLightsPerPass = 1;
};

// The tuning bindings: for every variable component with a parameter name,
// the tuning value at prefix + name is bound with a callback that receives
// (variable name, component, value); the binding calls it once at once.
using VariableTunedCallback = std::function<void(const std::string& name, int component, float value)>;
void BindVariableControls(const Technique& technique, TuningControl& tuning, const std::string& prefix,
                          const VariableTunedCallback& callback);

// Binds to Technique::OnVariableTuned of the technique (which must outlive
// the binding).
void BindTechniqueVariableControls(Technique& technique, TuningControl& tuning, const std::string& prefix);

// Binds to MaterialT::OnVariableTuned(material, name, component, value).
template <class MaterialT>
void BindMaterialVariableControls(Technique& technique, MaterialT* material, TuningControl& tuning,
                                  const std::string& prefix) {
  BindVariableControls(technique, tuning, prefix, [material](const std::string& name, int component, float value) {
    MaterialT::OnVariableTuned(material, name, component, value);
  });
}
