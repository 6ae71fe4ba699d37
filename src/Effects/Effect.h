// One effect file after loading: its name, the texture-map kinds a material
// needs for it (its condition), its techniques in file order, and, for a file
// with <lua> blocks, the text those blocks expand.
//
// The catalogue keeps each loaded effect; materials hold copies and apply
// them. Copying an effect copies its techniques (each with variables of its
// own), so a material never changes the catalogue's effect.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LuaMetaText.h"
#include "Technique.h"

class Effect;

// Expands a meta effect's blocks with the values (every value reads 0 when
// none are given) unless its text is up to date, then compiles it unless it
// is compiled. Names the blocks read but the map lacks are logged.
void MakeMetaEffectWithoutStaticVariables(Effect* effect, const LuaVariableMap* variables = nullptr);

// A material's expansion of its meta effect: the blocks run again (the
// compiled form dropped) until they read no name the map lacks; after each
// run every name that was read but missing joins the map, pointing where
// variableFor says. The runs grow the map to a fixed point; false when the
// blocks still read new names after kMaxMetaEffectRuns runs (code that
// invents names without end).
constexpr int kMaxMetaEffectRuns = 64;
bool ExpandMetaEffect(Effect& effect, LuaVariableMap& variables,
                      const std::function<const uint32_t*(const std::string& name)>& variableFor);

// The debug copy of generated meta-effect text, off unless switched on: the
// text goes to "CompiledMetaEffects/<effect name>.xml" under the current
// folder, the name reduced to letters, digits, '_', '.' and '-'.
void SetCompiledMetaEffectDump(bool on);
bool IsCompiledMetaEffectDumpOn();
// Writes the file when the dump is on; a file that cannot be written is
// skipped. Returns the path written, or "" when nothing was.
std::string DumpCompiledMetaEffect(const std::string& effectName, const std::string& generatedText);
// The file name an effect name gets in the dump folder.
std::string CompiledMetaEffectFileName(const std::string& effectName);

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

  // Loads an effect file from a disk path and parses it with a fresh parser
  // (messages logged); true when both succeed.
  bool LoadXmlFile(const std::string& path);

  // ---- meta effects (files with <lua> blocks)
  // Takes the text as the meta text's source and splits it. False for a text
  // without blocks (a plain effect, for the XML parser). Otherwise the effect
  // becomes an empty meta effect whose name and condition come from one-line
  // <Name> and <Condition> blocks of the raw text.
  bool LoadMetaText(const char* data, size_t length);
  // Reads the first block of that name that stands on one line of the
  // source: "Name" sets the name, "Condition" the condition entries.
  void ParseMetaBlocks(const std::string& blockName);
  // Parses the generated text into this effect (its techniques and
  // conditions are replaced) and marks it compiled; messages are logged.
  void CompileGeneratedText();

 private:
  std::vector<Technique> m_Techniques;
  std::string m_strName;
  std::vector<EffectCondition> m_Conditions;
  CLuaMetaText m_MetaText;
  uint8_t m_bMeta = 0;
  uint8_t m_bCompiled = 0;
  std::string m_strFile;
};
