// The machinery under the fixed-function control effects: passes of state,
// sampler and texture entries, techniques with their template variables,
// the tokenizer and parser of the template language, validation on the
// device and the choice of the first technique that validates.
//
//   ControlEffectPass       four ordered entry lists; Apply through the cache
//   CVariable and kinds     a <name> in a statement, bound to one entry
//   ControlEffectTechnique  passes, variables, name, parsed mark; Validate;
//                           ParseControlEffectText
//   free operations         ReadControlEffectToken,
//                           LoadControlEffectTechniques,
//                           SelectValidControlTechnique, ClearTextureStages
//
// The language: `tech name{ pass name{ statements } }` where a statement is
// `RenderState=value;`, `StageState[n]=value;`, `SamplerState[n]=value;` or
// `Texture[n]=value;` and a value is a keyword, a decimal number or
// `<variable>`. Names and keywords ignore case; variables keep it. Tokens the
// parser does not know are skipped one by one. "//" starts a line comment.
//
// Render thread only; parsing and validation run once per control-effect
// class, applying a pass allocates nothing.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ControlEffectPass {
 public:
  struct RenderStateEntry {
    uint32_t state, value;
    bool operator==(const RenderStateEntry&) const = default;
  };
  struct StageStateEntry {
    uint32_t stage, state, value;
    bool operator==(const StageStateEntry&) const = default;
  };
  struct SamplerStateEntry {
    uint32_t sampler, state, value;
    bool operator==(const SamplerStateEntry&) const = default;
  };
  struct TextureEntry {
    uint32_t stage;
    IDirect3DBaseTexture9* texture;  // not owned; may be none
    bool operator==(const TextureEntry&) const = default;
  };

  // An entry index of -1 asks for an addition: an equal entry already in the
  // list is returned, else the entry is appended. Any other index overwrites
  // that entry. Each returns the entry's index.
  int SetRenderState(uint32_t state, uint32_t value, int entry);
  int SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value, int entry);
  int AddSamplerState(uint32_t sampler, uint32_t state, uint32_t value);
  int SetSamplerState(uint32_t sampler, uint32_t state, uint32_t value, int entry);
  int SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture, int entry);

  // States through the state cache (render, stage, sampler, in list order),
  // then every texture on the device given. No save level is pushed.
  void Apply(IDirect3DDevice9* device) const;

  const std::vector<RenderStateEntry>& RenderStates() const { return m_renderStates; }
  const std::vector<StageStateEntry>& StageStates() const { return m_stageStates; }
  const std::vector<SamplerStateEntry>& SamplerStates() const { return m_samplerStates; }
  const std::vector<TextureEntry>& Textures() const { return m_textures; }
  // Entries without a texture count too.
  size_t GetTextureCount() const { return m_textures.size(); }

 private:
  std::vector<RenderStateEntry> m_renderStates;
  std::vector<StageStateEntry> m_stageStates;
  std::vector<SamplerStateEntry> m_samplerStates;
  std::vector<TextureEntry> m_textures;
};

// A template variable: written <name> in the value place of a statement and
// bound to one entry of one pass.
class CVariable {
 public:
  enum Kind { kTexture = 0, kTextureStageState = 1, kRenderState = 2, kSamplerState = 3 };

  CVariable(std::string name, int pass, int entry) : m_name(std::move(name)), m_pass(pass), m_entry(entry) {}
  virtual ~CVariable() = default;
  virtual int GetKind() const = 0;
  virtual CVariable* Clone() const = 0;

  const std::string& GetName() const { return m_name; }
  int GetPass() const { return m_pass; }
  int GetEntry() const { return m_entry; }

 protected:
  std::string m_name;
  int m_pass;
  int m_entry;
};

class CVariableTexture : public CVariable {
 public:
  CVariableTexture(std::string name, int pass, int entry, uint32_t stage)
      : CVariable(std::move(name), pass, entry), m_stage(stage) {}
  int GetKind() const override { return kTexture; }
  CVariable* Clone() const override { return new CVariableTexture(*this); }
  uint32_t GetStage() const { return m_stage; }

 private:
  uint32_t m_stage;
};

class CVariableTextureStageState : public CVariable {
 public:
  CVariableTextureStageState(std::string name, int pass, int entry, uint32_t state, uint32_t stage)
      : CVariable(std::move(name), pass, entry), m_state(state), m_stage(stage) {}
  int GetKind() const override { return kTextureStageState; }
  CVariable* Clone() const override { return new CVariableTextureStageState(*this); }
  uint32_t GetState() const { return m_state; }
  uint32_t GetStage() const { return m_stage; }

 private:
  uint32_t m_state;
  uint32_t m_stage;
};

class CVariableRenderState : public CVariable {
 public:
  CVariableRenderState(std::string name, int pass, int entry, uint32_t state)
      : CVariable(std::move(name), pass, entry), m_state(state) {}
  int GetKind() const override { return kRenderState; }
  CVariable* Clone() const override { return new CVariableRenderState(*this); }
  uint32_t GetState() const { return m_state; }

 private:
  uint32_t m_state;
};

// Setting its value rewrites its sampler entry.
class CVariableSamplerState : public CVariable {
 public:
  CVariableSamplerState(std::string name, int pass, int entry, uint32_t state, uint32_t sampler)
      : CVariable(std::move(name), pass, entry), m_state(state), m_sampler(sampler) {}
  int GetKind() const override { return kSamplerState; }
  CVariable* Clone() const override { return new CVariableSamplerState(*this); }
  uint32_t GetState() const { return m_state; }
  uint32_t GetSampler() const { return m_sampler; }

 private:
  uint32_t m_state;
  uint32_t m_sampler;
};

class ControlEffectTechnique {
 public:
  ControlEffectTechnique() = default;
  // A copy has its own clones of the variables.
  ControlEffectTechnique(const ControlEffectTechnique& other);
  ControlEffectTechnique& operator=(const ControlEffectTechnique& other);
  ControlEffectTechnique(ControlEffectTechnique&&) = default;
  ControlEffectTechnique& operator=(ControlEffectTechnique&&) = default;
  ~ControlEffectTechnique() = default;

  const std::string& GetName() const { return m_name; }
  bool IsParsed() const { return m_parsed; }
  int GetPassCount() const { return static_cast<int>(m_passes.size()); }
  const ControlEffectPass& GetPass(int n) const { return m_passes[static_cast<size_t>(n)]; }
  void ApplyPass(IDirect3DDevice9* device, int n) const;

  int GetVariableCount() const { return static_cast<int>(m_variables.size()); }
  // The first variable of that exact name, or null.
  CVariable* FindVariable(const std::string& name) const;
  // FindVariable's position, or the variable count when there is none.
  int GetVariableIndex(const std::string& name) const;
  // By name when position is -1, else the variable at that position.
  CVariable* GetVariable(const std::string& name, int position) const;
  // Nothing for a position not below the variable count; texture variables
  // are not touched by the value setter.
  void SetVariableValue(int position, uint32_t value);
  void SetVariableTexture(int position, IDirect3DBaseTexture9* texture);
  // False when no variable has the name or it is of the wrong kind.
  bool SetTextureVariable(const std::string& name, IDirect3DBaseTexture9* texture);
  bool SetStateVariable(const std::string& name, uint32_t value);

  // Every pass in order: its texture count within the device's
  // MaxSimultaneousTextures, applied, and accepted by ValidateDevice.
  // Failures are logged. The applied states stay at the caller's level.
  bool Validate(IDirect3DDevice9* device);

  // Fills the technique from the text after the keyword `tech`; returns an
  // error text, empty on success (then the parsed mark is set).
  std::string ParseControlEffectText(std::istream& in);

 private:
  ControlEffectPass* CurrentPass() { return m_passes.empty() ? nullptr : &m_passes.back(); }

  std::vector<ControlEffectPass> m_passes;
  std::vector<std::unique_ptr<CVariable>> m_variables;
  std::string m_name;
  bool m_parsed = false;
};

struct ControlEffectTechniqueList {
  std::vector<ControlEffectTechnique> techniques;
  std::set<std::string> excluded;  // names SelectValidControlTechnique passes over
};

// The next token: a run of letters and digits, or one other character;
// empty at the end of the text. "//" skips to the end of the line.
std::string ReadControlEffectToken(std::istream& in);
// Appends every technique of the text; returns the collected error texts
// (one line each).
std::string LoadControlEffectTechniques(ControlEffectTechniqueList& list, std::istream& in);
// A copy of the first technique that validates and is not excluded (every
// technique before it is validated too); an empty technique when none.
ControlEffectTechnique SelectValidControlTechnique(ControlEffectTechniqueList& list, IDirect3DDevice9* device);
// Sets the textures of stages 0 to 3 to none.
void ClearTextureStages(IDirect3DDevice9* device);
