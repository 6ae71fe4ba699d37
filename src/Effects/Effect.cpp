// Sections: the model, technique validation.
#include "Effect.h"

#include <algorithm>

#include "DeviceStateManager.h"
#include "Log.h"

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

Effect::Effect() = default;

void Effect::AddTechnique(const Technique& technique) {
  m_Techniques.push_back(technique);
  // The name is set on the stored copy after the push, so the caller's technique is not changed.
  m_Techniques.back().SetEffectName(m_strName);
}

void Effect::AddCondition(const std::string& kind, const std::string& type) { m_Conditions.emplace_back(kind, type); }

bool Effect::MatchesCondition(const std::vector<std::string>& kinds) const {
  // Equal length plus membership, so order does not matter: conditions {A, B} match kinds {B, A}.
  // Each condition kind is searched for on its own.
  if (kinds.size() != m_Conditions.size()) return false;
  for (const EffectCondition& condition : m_Conditions)
    if (std::find(kinds.begin(), kinds.end(), condition.first) == kinds.end()) return false;
  return true;
}

void Effect::GetConditionTextures(std::vector<std::string>& kinds) const {
  for (const EffectCondition& condition : m_Conditions) kinds.push_back(condition.first);
}

Technique* Effect::GetTechnique(int32_t index) {
  return index >= 0 && index < GetTechniqueCount() ? &m_Techniques[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Technique validation
// ---------------------------------------------------------------------------

Technique* Effect::FindValidTechnique() {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = cache->GetDevice();
  for (Technique& technique : m_Techniques) {
    bool valid = true;
    for (int32_t i = 0; i < technique.GetPassCount() && valid; ++i) {
      // Each pass is applied inside its own save level, which is popped after ValidateDevice, so a
      // pass's states are undone before the next pass or technique is tried.
      cache->PushStateLevel();
      technique.ApplyPass(i);
      DWORD passes = 0;
      // With no device, every technique that has passes is invalid. The inner loop stops at the
      // first failing pass.
      valid = device && SUCCEEDED(device->ValidateDevice(&passes));
      cache->PopStateLevel();
    }
    if (valid) return &technique;
  }
  LogMessage(GetProgramLog(), "Error: Can't find valid technique in effect %s\n", m_strName.c_str());
  // One static technique is shared by every failed search, so callers get a pointer to it rather
  // than null.
  static Technique empty;
  return &empty;
}
