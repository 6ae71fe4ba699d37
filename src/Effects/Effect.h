// One effect file after loading: its name, the texture-map kinds a material
// needs for it (its condition), its techniques in file order, and, for a file
// with <lua> blocks, the text those blocks expand.
//
// The catalogue keeps each loaded effect; materials hold copies and apply
// them. Copying an effect copies its techniques (each with variables of its
// own), so a material never changes the catalogue's effect.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LuaMetaText.h"
#include "Technique.h"

// {map kind, type}: the text of a <Condition> <Texture> and its Type attribute.
using EffectCondition = std::pair<std::string, std::string>;

class Effect {
 public:
  // Empty; the meta text uses the tags <lua> and </lua>.
  Effect();

  // Appends a copy of the technique that carries this effect's name.
  void AddTechnique(const Technique& technique);
  void AddCondition(const std::string& kind, const std::string& type);
  // True when both lists are as long and every condition kind is among the
  // kinds (exact comparison).
  bool MatchesCondition(const std::vector<std::string>& kinds) const;
  // Appends the kind of every condition.
  void GetConditionTextures(std::vector<std::string>& kinds) const;

  int32_t GetTechniqueCount() const { return static_cast<int32_t>(m_Techniques.size()); }
  Technique* GetTechnique(int32_t index);
  std::vector<Technique>& GetTechniques() { return m_Techniques; }
  const std::vector<EffectCondition>& GetConditions() const { return m_Conditions; }
  std::string GetName() const { return m_strName; }
  void SetName(const std::string& name) { m_strName = name; }
  std::string GetFile() const { return m_strFile; }
  void SetFile(const std::string& file) { m_strFile = file; }
  bool IsMeta() const { return m_bMeta != 0; }
  bool IsCompiled() const { return m_bCompiled != 0; }
  void ClearCompiled() { m_bCompiled = 0; }
  CLuaMetaText& GetMetaText() { return m_MetaText; }
  const CLuaMetaText& GetMetaText() const { return m_MetaText; }

  // The first technique whose every pass the device validates (each applied
  // inside a pushed and popped save level); a technique without passes is
  // taken at once. When none is valid: logged, and a shared empty technique.
  Technique* FindValidTechnique();

 private:
  std::vector<Technique> m_Techniques;
  std::string m_strName;
  std::vector<EffectCondition> m_Conditions;
  CLuaMetaText m_MetaText;
  uint8_t m_bMeta = 0;
  uint8_t m_bCompiled = 0;
  std::string m_strFile;
};
