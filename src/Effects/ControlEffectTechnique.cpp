// Passes, techniques and variables of the control effects; the template
// tokenizer and parser; validation and the choice of a technique.
#include "ControlEffectTechnique.h"

#include <cctype>
#include <cstdlib>

#include "ControlEffectTables.h"
#include "DeviceStateManager.h"
#include "Log.h"

namespace {

// Upper-cases byte by byte; the cast to unsigned char keeps bytes above 127 in the range
// std::toupper accepts. Every state name and keyword passes through here before a table lookup,
// because the tables hold capital names.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Shared by every setter of a pass. With index -1 it reuses or appends; otherwise it overwrites in
// place. Either way, the returned index is what a variable stores to reach its entry later.
template <class Entry>
int SetEntry(std::vector<Entry>& list, const Entry& entry, int index) {
  if (index != -1) {
    // An index outside the list writes nothing, but it is still returned unchanged.
    if (index >= 0 && static_cast<size_t>(index) < list.size()) list[static_cast<size_t>(index)] = entry;
    return index;
  }
  // Linear search comparing every field of the entry. Adding {state 7, value 0} twice yields the
  // same index both times, so two variables placed on equal statements share one entry.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == entry) return static_cast<int>(i);
  // No setter here erases entries, so an index once returned keeps naming the same entry of this
  // pass.
  list.push_back(entry);
  return static_cast<int>(list.size() - 1);
}

// The state cache holds 8 stages and 8 samplers.
constexpr uint32_t kStageLimit = DeviceStateManager::kStageCount;

}  // namespace

// ---------------------------------------------------------------------------
// ControlEffectPass
// ---------------------------------------------------------------------------

int ControlEffectPass::SetRenderState(uint32_t state, uint32_t value, int entry) {
  return SetEntry(m_renderStates, {state, value}, entry);
}

int ControlEffectPass::SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value, int entry) {
  return SetEntry(m_stageStates, {stage, state, value}, entry);
}

// The -1 path of SetEntry; the parser uses it for every sampler statement.
int ControlEffectPass::AddSamplerState(uint32_t sampler, uint32_t state, uint32_t value) {
  return SetEntry(m_samplerStates, {sampler, state, value}, -1);
}

int ControlEffectPass::SetSamplerState(uint32_t sampler, uint32_t state, uint32_t value, int entry) {
  return SetEntry(m_samplerStates, {sampler, state, value}, entry);
}

int ControlEffectPass::SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture, int entry) {
  return SetEntry(m_textures, {stage, texture}, entry);
}

void ControlEffectPass::Apply(IDirect3DDevice9* device) const {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  // Render, stage and sampler lists go through the state cache, not straight to the device, each
  // in the order its entries were added.
  for (const RenderStateEntry& e : m_renderStates)
    cache->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.value);
  for (const StageStateEntry& e : m_stageStates)
    cache->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.state), e.value);
  for (const SamplerStateEntry& e : m_samplerStates)
    cache->SetSamplerState(e.sampler, static_cast<D3DSAMPLERSTATETYPE>(e.state), e.value);
  // Without a device the states still reach the cache and only the texture bindings are skipped.
  // An entry whose texture is null unbinds its stage.
  if (!device) return;
  for (const TextureEntry& e : m_textures) device->SetTexture(e.stage, e.texture);
}

// ---------------------------------------------------------------------------
// ControlEffectTechnique
// ---------------------------------------------------------------------------

ControlEffectTechnique::ControlEffectTechnique(const ControlEffectTechnique& other)
    : m_passes(other.m_passes), m_name(other.m_name), m_parsed(other.m_parsed) {
  // Each variable is cloned so the copy owns its own. The passes are copied by value, so the pass
  // and entry indices held in the clones point at the same positions in the copied passes.
  for (const auto& v : other.m_variables) m_variables.emplace_back(v->Clone());
}

ControlEffectTechnique& ControlEffectTechnique::operator=(const ControlEffectTechnique& other) {
  if (this == &other) return *this;
  // The copy is built first; this technique is only replaced once every clone exists.
  ControlEffectTechnique copy(other);
  *this = std::move(copy);
  return *this;
}

void ControlEffectTechnique::ApplyPass(IDirect3DDevice9* device, int n) const {
  // An out-of-range pass number does nothing.
  if (n < 0 || n >= GetPassCount()) return;
  m_passes[static_cast<size_t>(n)].Apply(device);
}

CVariable* ControlEffectTechnique::FindVariable(const std::string& name) const {
  for (const auto& v : m_variables)
    if (v->GetName() == name) return v.get();
  return nullptr;
}

int ControlEffectTechnique::GetVariableIndex(const std::string& name) const {
  for (size_t i = 0; i < m_variables.size(); ++i)
    if (m_variables[i]->GetName() == name) return static_cast<int>(i);
  // Returns the count rather than -1 when the name is missing, so callers test position >=
  // GetVariableCount().
  return GetVariableCount();
}

CVariable* ControlEffectTechnique::GetVariable(const std::string& name, int position) const {
  if (position == -1) return FindVariable(name);
  if (position < 0 || position >= GetVariableCount()) return nullptr;
  return m_variables[static_cast<size_t>(position)].get();
}

void ControlEffectTechnique::SetVariableValue(int position, uint32_t value) {
  if (position < 0 || position >= GetVariableCount()) return;
  CVariable* v = m_variables[static_cast<size_t>(position)].get();
  if (v->GetPass() < 0 || v->GetPass() >= GetPassCount()) return;
  // The variable's stored entry index is written back through the pass setter, so only that
  // entry's value changes. An entry shared by two variables changes for both.
  ControlEffectPass& pass = m_passes[static_cast<size_t>(v->GetPass())];
  switch (v->GetKind()) {
    case CVariable::kTextureStageState: {
      auto* s = static_cast<CVariableTextureStageState*>(v);
      pass.SetTextureStageState(s->GetStage(), s->GetState(), value, s->GetEntry());
      break;
    }
    case CVariable::kRenderState: {
      auto* s = static_cast<CVariableRenderState*>(v);
      pass.SetRenderState(s->GetState(), value, s->GetEntry());
      break;
    }
    case CVariable::kSamplerState: {
      auto* s = static_cast<CVariableSamplerState*>(v);
      pass.SetSamplerState(s->GetSampler(), s->GetState(), value, s->GetEntry());
      break;
    }
    // Texture variables land here and are ignored; SetVariableTexture handles them.
    default:
      break;
  }
}

void ControlEffectTechnique::SetVariableTexture(int position, IDirect3DBaseTexture9* texture) {
  if (position < 0 || position >= GetVariableCount()) return;
  CVariable* v = m_variables[static_cast<size_t>(position)].get();
  if (v->GetKind() != CVariable::kTexture || v->GetPass() < 0 || v->GetPass() >= GetPassCount()) return;
  auto* t = static_cast<CVariableTexture*>(v);
  m_passes[static_cast<size_t>(v->GetPass())].SetTexture(t->GetStage(), texture, t->GetEntry());
}

bool ControlEffectTechnique::SetTextureVariable(const std::string& name, IDirect3DBaseTexture9* texture) {
  const int position = GetVariableIndex(name);
  // Fails for a missing name and for a state variable, so a texture is never written into a state
  // entry.
  if (position >= GetVariableCount() || m_variables[static_cast<size_t>(position)]->GetKind() != CVariable::kTexture)
    return false;
  SetVariableTexture(position, texture);
  return true;
}

bool ControlEffectTechnique::SetStateVariable(const std::string& name, uint32_t value) {
  const int position = GetVariableIndex(name);
  // Fails for a missing name and for a texture variable, so a number never reaches a texture
  // entry.
  if (position >= GetVariableCount() || m_variables[static_cast<size_t>(position)]->GetKind() == CVariable::kTexture)
    return false;
  SetVariableValue(position, value);
  return true;
}

bool ControlEffectTechnique::Validate(IDirect3DDevice9* device) {
  // A technique without passes validates at once, even without a device.
  if (m_passes.empty()) return true;
  if (!device) {
    LogMessage(GetProgramLog(), "Validation technique failed\n");
    return false;
  }
  D3DCAPS9 caps{};
  device->GetDeviceCaps(&caps);
  for (const ControlEffectPass& pass : m_passes) {
    // Texture entries are counted whether or not they hold a texture. A pass with three Texture
    // statements on a device reporting 2 fails here before anything is applied.
    if (pass.GetTextureCount() > caps.MaxSimultaneousTextures) {
      LogMessage(GetProgramLog(), "Validation technique failed\n");
      return false;
    }
    // Applied before ValidateDevice because the device judges its current state. No save level is
    // pushed, so the states stay set in the cache after return, whether validation succeeds or
    // fails.
    pass.Apply(device);
    DWORD passes = 0;
    const HRESULT hr = device->ValidateDevice(&passes);
    if (FAILED(hr)) {
      LogMessage(GetProgramLog(), "ValidateDevice on tech %s failed(Error: %s)\n", m_name.c_str(),
                 DXGetErrorString(hr));
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

std::string ReadControlEffectToken(std::istream& in) {
  // A comment line is skipped and the token after it is read in its place,
  // in a loop: any number of comment lines costs no stack.
  for (;;) {
    std::string token;
    char c;
    while (in.get(c)) {
      const auto u = static_cast<unsigned char>(c);
      // Whitespace before a token is skipped; whitespace after a run of letters and digits ends
      // it.
      if (std::isspace(u)) {
        if (!token.empty()) break;
        continue;
      }
      // Letters and digits gather into one token, so "MinFilter[0]" gives MinFilter, [, 0 and ].
      if (std::isalnum(u)) {
        token += c;
        continue;
      }
      // Any other character is a token on its own. When it follows a run, it is pushed back so the
      // next call starts with it.
      if (token.empty()) {
        token = c;
      } else {
        in.unget();
      }
      break;
    }
    // Only a lone slash can open a comment. At the end of the text the empty token returns here
    // too, which tells callers the text is over.
    if (token != "/") return token;
    char next;
    // A slash at the very end of the text is returned as itself.
    if (!in.get(next)) return token;
    if (next != '/') {
      in.unget();
      return token;
    }
    // A line longer than the buffer fails the stream, which ends the text.
    char line[2048];
    // Drops the rest of the line; the loop then reads the next token from the following line.
    in.getline(line, sizeof line);
  }
}

namespace {

// The value of a statement: a variable name (isVariable) or a number.
struct Value {
  bool isVariable = false;
  std::string variable;
  uint32_t number = 0;
};

// Reads "= value"; an empty result text on success.
std::string ReadValue(std::istream& in, uint32_t state, Value* value) {
  if (ReadControlEffectToken(in) != "=") return "\"=\" not found";
  const std::string token = ReadControlEffectToken(in);
  // "<name>" makes the value a variable. The name is not upper-cased, so it keeps its case.
  if (token == "<") {
    value->isVariable = true;
    value->variable = ReadControlEffectToken(in);
    if (ReadControlEffectToken(in) != ">") return "\">\" not found";
    return std::string();
  }
  // Keywords are matched with this statement's state, so one keyword can stand for different
  // numbers under different states. Anything else goes through atoi, which reads "16" as 16 and a
  // word it cannot read as 0.
  if (!FindControlValueKeyword(Upper(token), state, &value->number))
    value->number = static_cast<uint32_t>(std::atoi(token.c_str()));
  return std::string();
}

// Reads "[ n ]" with n a stage or sampler the state cache holds.
std::string ReadIndex(std::istream& in, uint32_t* index) {
  if (ReadControlEffectToken(in) != "[") return "\"[\" not found";
  // atoi turns a non-number into 0, so "[x]" is read as index 0 when a ] follows.
  const int n = std::atoi(ReadControlEffectToken(in).c_str());
  if (ReadControlEffectToken(in) != "]") return "\"]\" not found";
  // n must be below kStageLimit. A negative n, or one at or above the limit, gives an error text
  // naming n.
  if (n < 0 || static_cast<uint32_t>(n) >= kStageLimit) return "Error: stage " + std::to_string(n) + " out of range";
  *index = static_cast<uint32_t>(n);
  return std::string();
}

std::string ExpectSemicolon(std::istream& in) {
  return ReadControlEffectToken(in) == ";" ? std::string() : std::string("\";\" not found");
}

}  // namespace

std::string ControlEffectTechnique::ParseControlEffectText(std::istream& in) {
  // The first token after tech is the name, kept in its own case and not checked.
  m_name = ReadControlEffectToken(in);
  if (ReadControlEffectToken(in) != "{") return "\"{\" not found";
  // Depth starts at 1 for the technique's own brace and each pass brace adds a level. For `tech T{
  // pass P{ ... } }` the parse ends at the second closing brace.
  int depth = 1;
  for (;;) {
    const std::string token = ReadControlEffectToken(in);
    if (token.empty()) return "\"}\" not found";  // the text ended inside the technique
    const std::string upper = Upper(token);
    uint32_t state = 0;
    // Braces compare the raw token and keywords compare the upper-cased one. A pass name or any
    // unknown token falls through every branch and is skipped.
    if (token == "{") {
      ++depth;
    } else if (token == "}") {
      --depth;
    } else if (upper == "PASS") {
      // Each PASS opens a new pass. Every later statement goes into the last pass, whatever the
      // brace depth.
      m_passes.emplace_back();
    } else if (FindControlRenderState(upper, &state)) {
      ControlEffectPass* pass = CurrentPass();
      if (!pass) return "\"pass\" not found";
      Value value;
      // An error returns at once. The passes and variables read so far stay in place, and the
      // parsed mark stays unset.
      if (std::string error = ReadValue(in, state, &value); !error.empty()) return error;
      if (value.isVariable) {
        // A variable's entry gets the value 0 until set. The variable records this entry index and
        // the last pass so a later SetStateVariable can overwrite it.
        const int entry = pass->SetRenderState(state, 0, -1);
        m_variables.emplace_back(new CVariableRenderState(value.variable, GetPassCount() - 1, entry, state));
      } else {
        pass->SetRenderState(state, value.number, -1);
      }
      if (std::string error = ExpectSemicolon(in); !error.empty()) return error;
    } else if (FindControlTextureStageState(upper, &state)) {
      ControlEffectPass* pass = CurrentPass();
      if (!pass) return "\"pass\" not found";
      uint32_t stage = 0;
      // Stage and sampler statements read [n] before the =.
      if (std::string error = ReadIndex(in, &stage); !error.empty()) return error;
      Value value;
      if (std::string error = ReadValue(in, state, &value); !error.empty()) return error;
      if (value.isVariable) {
        const int entry = pass->SetTextureStageState(stage, state, 0, -1);
        m_variables.emplace_back(
            new CVariableTextureStageState(value.variable, GetPassCount() - 1, entry, state, stage));
      } else {
        pass->SetTextureStageState(stage, state, value.number, -1);
      }
      if (std::string error = ExpectSemicolon(in); !error.empty()) return error;
    } else if (FindControlSamplerState(upper, &state)) {
      ControlEffectPass* pass = CurrentPass();
      if (!pass) return "\"pass\" not found";
      uint32_t sampler = 0;
      if (std::string error = ReadIndex(in, &sampler); !error.empty()) return error;
      Value value;
      if (std::string error = ReadValue(in, state, &value); !error.empty()) return error;
      if (value.isVariable) {
        // Variables use AddSamplerState like plain values, so an equal existing entry is reused.
        const int entry = pass->AddSamplerState(sampler, state, 0);
        m_variables.emplace_back(new CVariableSamplerState(value.variable, GetPassCount() - 1, entry, state, sampler));
      } else {
        pass->AddSamplerState(sampler, state, value.number);
      }
      if (std::string error = ExpectSemicolon(in); !error.empty()) return error;
    } else if (upper == "TEXTURE") {
      ControlEffectPass* pass = CurrentPass();
      if (!pass) return "\"pass\" not found";
      uint32_t stage = 0;
      if (std::string error = ReadIndex(in, &stage); !error.empty()) return error;
      if (ReadControlEffectToken(in) != "=") return "\"=\" not found";
      const std::string value = ReadControlEffectToken(in);
      if (value == "<") {
        const std::string name = ReadControlEffectToken(in);
        if (ReadControlEffectToken(in) != ">") return "\">\" not found";
        // Both branches store no texture; a variable's texture arrives later through
        // SetTextureVariable.
        const int entry = pass->SetTexture(stage, nullptr, -1);
        m_variables.emplace_back(new CVariableTexture(name, GetPassCount() - 1, entry, stage));
      } else {
        pass->SetTexture(stage, nullptr, -1);
      }
      if (std::string error = ExpectSemicolon(in); !error.empty()) return error;
    }
    // Checked after every token, so the brace that brings depth to 0 ends the parse. Tokens after
    // it are left in the stream for the caller.
    if (depth == 0) {
      m_parsed = true;
      return std::string();
    }
  }
}

std::string LoadControlEffectTechniques(ControlEffectTechniqueList& list, std::istream& in) {
  std::string errors;
  for (;;) {
    const std::string token = ReadControlEffectToken(in);
    if (token.empty()) return errors;
    // Tokens outside a technique are skipped until one reads TECH in any case.
    if (Upper(token) != "TECH") continue;
    list.techniques.emplace_back();
    // The technique is appended even when its parse fails, and its error text joins the collected
    // errors.
    errors += list.techniques.back().ParseControlEffectText(in);
    if (!errors.empty()) errors += '\n';
  }
}

ControlEffectTechnique SelectValidControlTechnique(ControlEffectTechniqueList& list, IDirect3DDevice9* device) {
  for (ControlEffectTechnique& technique : list.techniques) {
    // Validate runs before the exclusion test, so an excluded technique is still validated and its
    // states applied before it is passed over. The returned copy has freshly cloned variables, so
    // setting them never touches the list.
    if (technique.Validate(device) && !list.excluded.count(technique.GetName())) return technique;
  }
  // A default technique: no passes, no name and not parsed.
  return ControlEffectTechnique();
}

void ClearTextureStages(IDirect3DDevice9* device) {
  if (!device) return;
  // Only stages 0 to 3 are cleared; higher stages keep their textures.
  for (DWORD stage = 0; stage < 4; ++stage) device->SetTexture(stage, nullptr);
}
