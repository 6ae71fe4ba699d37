#include "Technique.h"

#include "Log.h"
#include "TuningControl.h"

namespace {

// Ids of techniques: first 1, one more on every use. Render thread only.
int32_t g_nNextTechniqueId = 1;

int32_t NextTechniqueId() { return g_nNextTechniqueId++; }

}  // namespace

Technique::Technique() : m_nId(NextTechniqueId()) {}

Technique::Technique(const Technique& other) : Technique() { *this = other; }

Technique& Technique::operator=(const Technique& other) {
  if (&other == this) return *this;
  m_Passes = other.m_Passes;
  m_strName = other.m_strName;
  m_strEffectName = other.m_strEffectName;
  m_Hook = other.m_Hook;
  m_nLightsPerPass = other.m_nLightsPerPass;
  m_PassUsers = other.m_PassUsers;
  m_Variables.clear();
  for (const auto& [name, entry] : other.m_Variables) {
    TechniqueVariable copy;
    copy.params = entry.params;
    if (entry.variable) copy.variable = std::make_shared<EffectVariable>(*entry.variable);
    m_Variables.emplace(name, std::move(copy));
  }
  for (Pass& pass : m_Passes) pass.RebindVariables(m_Variables);
  m_nId = NextTechniqueId();
  return *this;
}

Technique::Technique(Technique&& other) noexcept
    : m_nId(other.m_nId),
      m_Passes(std::move(other.m_Passes)),
      m_Variables(std::move(other.m_Variables)),
      m_PassUsers(std::move(other.m_PassUsers)),
      m_strName(std::move(other.m_strName)),
      m_strEffectName(std::move(other.m_strEffectName)),
      m_Hook(std::move(other.m_Hook)),
      m_nLightsPerPass(other.m_nLightsPerPass) {
  other.m_nId = NextTechniqueId();
}

Technique& Technique::operator=(Technique&& other) noexcept {
  if (&other == this) return *this;
  m_nId = other.m_nId;
  m_Passes = std::move(other.m_Passes);
  m_Variables = std::move(other.m_Variables);
  m_PassUsers = std::move(other.m_PassUsers);
  m_strName = std::move(other.m_strName);
  m_strEffectName = std::move(other.m_strEffectName);
  m_Hook = std::move(other.m_Hook);
  m_nLightsPerPass = other.m_nLightsPerPass;
  other.m_nId = NextTechniqueId();
  return *this;
}

void Technique::Reset() {
  m_strName.clear();
  m_nLightsPerPass = 1;
  m_Passes.clear();
  m_Variables.clear();
  m_PassUsers.clear();
  m_nId = NextTechniqueId();
}

void Technique::AddPass(const Pass& pass) { m_Passes.push_back(pass); }

bool Technique::AddVariable(const std::string& name, int32_t passIndex, const TuningParameterNames& params) {
  if (m_Variables.find(name) == m_Variables.end())
    m_Variables.emplace(name, TechniqueVariable{std::make_shared<EffectVariable>(name, m_strEffectName), params});
  return m_PassUsers[name].insert(passIndex).second;
}

EffectVariablePtr Technique::GetVariable(const std::string& name) {
  auto it = m_Variables.find(name);
  if (it == m_Variables.end())
    it = m_Variables.emplace(name, TechniqueVariable{std::make_shared<EffectVariable>(name, m_strEffectName), {}})
             .first;
  else if (!it->second.variable)
    it->second.variable = std::make_shared<EffectVariable>(name, m_strEffectName);
  return it->second.variable;
}

const std::set<int32_t>* Technique::FindPassVariable(const std::string& name) const {
  auto it = m_PassUsers.find(name);
  return it == m_PassUsers.end() ? nullptr : &it->second;
}

bool Technique::IsVariableUsedByPass(int32_t passIndex, const std::string& name) const {
  const std::set<int32_t>* users = FindPassVariable(name);
  return users && users->count(passIndex) != 0;
}

bool Technique::HasPassVariable(const std::string& name) const { return FindPassVariable(name) != nullptr; }

EffectVariable* Technique::FindForWrite(const std::string& name) {
  auto it = m_Variables.find(name);
  if (it == m_Variables.end() || !it->second.variable) {
    LogMessage(GetProgramLog(), "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
               m_strEffectName.c_str());
    return nullptr;
  }
  return it->second.variable.get();
}

void Technique::SetDWORD(const std::string& name, uint32_t value) {
  if (EffectVariable* v = FindForWrite(name)) v->SetDWORD(value);
}
void Technique::SetVector(const std::string& name, const float value[4]) {
  if (EffectVariable* v = FindForWrite(name)) v->SetVector(value);
}
void Technique::SetMatrix(const std::string& name, const float value[16]) {
  if (EffectVariable* v = FindForWrite(name)) v->SetMatrix(value);
}
void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* texture) {
  if (EffectVariable* v = FindForWrite(name)) v->SetTexture(texture);
}
void Technique::SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, uint32_t count) {
  if (EffectVariable* v = FindForWrite(name)) v->SetMatrixArray(matrices, count);
}
void Technique::SetVectorArray(const std::string& name, const D3DXVECTOR4* vectors, uint32_t count) {
  if (EffectVariable* v = FindForWrite(name)) v->SetVectorArray(vectors, count);
}

void Technique::ApplyPass(int32_t index) {
  if (m_Hook) m_Hook(*this);
  if (index >= 0 && index < GetPassCount()) m_Passes[index].Apply();
}

Pass* Technique::GetPass(int32_t index) {
  return index >= 0 && index < GetPassCount() ? &m_Passes[index] : nullptr;
}

void Technique::SetEffectName(const std::string& name) {
  m_strEffectName = name;
  for (auto& [variableName, entry] : m_Variables)
    if (entry.variable) entry.variable->SetText(name);
}

bool Technique::NeedsTangents() const {
  for (const Pass& pass : m_Passes)
    if (pass.NeedsTangents()) return true;
  return false;
}

void Technique::PrintVariables() const {
  CLogFile* log = GetProgramLog();
  LogMessage(log, "Variables========================= \n");
  for (const auto& [name, entry] : m_Variables) {
    LogMessage(log, ">>> %s >>>", name.c_str());
    if (entry.variable) entry.variable->Print();
    LogMessage(log, "\n");
  }
  LogMessage(log, "================================== \n");
}

void Technique::OnVariableTuned(Technique* technique, const std::string& name, int component, float value) {
  if (!technique || component < 0 || component > 3 || !technique->HasPassVariable(name)) return;
  EffectVariablePtr variable = technique->GetVariable(name);
  D3DXVECTOR4 vector = variable->GetVector();
  static_cast<float*>(vector)[component] = value;
  variable->SetVector(vector);
}

void BindVariableControls(const Technique& technique, TuningControl& tuning, const std::string& prefix,
                          const VariableTunedCallback& callback) {
  // Collected first: the first call of a callback may change the technique.
  struct Binding {
    std::string path, name;
    int component;
  };
  std::vector<Binding> bindings;
  for (const auto& [name, entry] : technique.GetVariables())
    for (int i = 0; i < 4; ++i)
      if (!entry.params[i].empty()) bindings.push_back({prefix + entry.params[i], name, i});
  for (const Binding& b : bindings)
    tuning.BindCallback1(b.path, [callback, name = b.name, i = b.component](float value) { callback(name, i, value); });
}

void BindTechniqueVariableControls(Technique& technique, TuningControl& tuning, const std::string& prefix) {
  Technique* target = &technique;
  BindVariableControls(technique, tuning, prefix, [target](const std::string& name, int component, float value) {
    Technique::OnVariableTuned(target, name, component, value);
  });
}
