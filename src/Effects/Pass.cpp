// Sections: building entries, usage and rebinding, applying.
#include "Pass.h"

#include "DeviceStateManager.h"
#include "EffectText.h"
#include "Technique.h"

namespace {

// Holds a pass's state as lists of entries, each tied to an effect variable that supplies its
// value when the pass is applied, and pushes them to the device. The Add methods build the lists;
// a literal value gets a private variable so Apply reads every entry the same way. RebindVariables
// then swaps entries to a technique's variables by name, so changing a technique variable changes
// what the pass sends. Apply sets render, stage and sampler states, textures and transforms, then
// picks the first matching pixel and vertex shader and sends their constants.
EffectVariablePtr LocalDWORD(const char* name, uint32_t value) {
  auto variable = std::make_shared<EffectVariable>(name, std::string());
  variable->SetDWORD(value);
  return variable;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building entries
// ---------------------------------------------------------------------------

void Pass::AddTextureStageState(uint32_t stage, uint32_t state, uint32_t value, EffectVariablePtr variable) {
  if (!variable) variable = LocalDWORD("LocalTextureStageState", value);
  m_TextureStageStates.push_back({stage, state, std::move(variable)});
}

void Pass::AddSamplerState(uint32_t sampler, uint32_t state, uint32_t value, EffectVariablePtr variable) {
  if (!variable) variable = LocalDWORD("LocalSamplerState", value);
  m_SamplerStates.push_back({sampler, state, std::move(variable)});
}

void Pass::AddRenderState(uint32_t state, uint32_t value, EffectVariablePtr variable) {
  if (!variable) variable = LocalDWORD("LocalRenderState", value);
  m_RenderStates.push_back({state, std::move(variable)});
}

void Pass::AddTexture(uint32_t stage, EffectVariablePtr variable) {
  // Without a variable the entry holds a null texture, so applying the pass unbinds its stage.
  if (!variable) {
    variable = std::make_shared<EffectVariable>("LocalTexture", std::string());
    variable->SetTexture(nullptr);
  }
  m_Textures.push_back({stage, std::move(variable)});
}

void Pass::AddTransform(uint32_t transform, EffectVariablePtr variable) {
  // Unlike the other local variables, this one gets no value; Apply sends whatever matrix a new
  // variable starts with.
  if (!variable) variable = std::make_shared<EffectVariable>("LocalTransformationVariable", std::string());
  m_Transforms.push_back({transform, std::move(variable)});
}

// No local fallback here: SendConstants dereferences every constant's variable, so the caller must
// pass one.
void Pass::AddPixelShaderConstant(uint32_t startRegister, ShaderConstantType type, EffectVariablePtr variable,
                                  uint32_t arraySize) {
  m_PixelShaderConstants.push_back({startRegister, type, std::move(variable), arraySize});
}

void Pass::AddVertexShaderConstant(uint32_t startRegister, ShaderConstantType type, EffectVariablePtr variable,
                                   uint32_t arraySize) {
  m_VertexShaderConstants.push_back({startRegister, type, std::move(variable), arraySize});
}

namespace {

// The entry owns its own copy, so later changes to the source variable do not reach it; its text
// is emptied.
EffectVariablePtr LocalCopy(const EffectVariable& value) {
  auto variable = std::make_shared<EffectVariable>(value);
  variable->SetText(std::string());
  return variable;
}

}  // namespace

void Pass::AddLocalPixelShaderConstant(uint32_t startRegister, ShaderConstantType type, const EffectVariable& value) {
  EffectVariablePtr variable = LocalCopy(value);
  // Rebinding matches by name, so the new name keeps RebindVariables from swapping the copy for a
  // technique variable named like the source.
  variable->m_strName = "LocalPixelShaderConstant";
  m_PixelShaderConstants.push_back({startRegister, type, std::move(variable), 0});
}

void Pass::AddLocalVertexShaderConstant(uint32_t startRegister, ShaderConstantType type, const EffectVariable& value) {
  EffectVariablePtr variable = LocalCopy(value);
  variable->m_strName = "LocalVertexShaderConstant";
  m_VertexShaderConstants.push_back({startRegister, type, std::move(variable), 0});
}

// matchValue is compared with the variable's DWORD when the shader is chosen; an entry with a null
// variable always matches.
void Pass::AddPixelShader(IDirect3DPixelShader9* shader, uint32_t matchValue, EffectVariablePtr variable) {
  m_PixelShaders.push_back({matchValue, std::move(variable), ComRef<IDirect3DPixelShader9>(shader)});
}

void Pass::AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                           uint32_t matchValue, EffectVariablePtr variable) {
  m_VertexShaders.push_back({matchValue, std::move(variable), ComRef<IDirect3DVertexShader9>(shader),
                             ComRef<IDirect3DVertexDeclaration9>(declaration)});
}

// ---------------------------------------------------------------------------
// Usage and rebinding
// ---------------------------------------------------------------------------

void Pass::Reset() {
  m_TextureStageStates.clear();
  m_SamplerStates.clear();
  m_RenderStates.clear();
  m_Textures.clear();
  m_Transforms.clear();
  m_PixelShaders.clear();
  m_VertexShaders.clear();
  m_PixelShaderConstants.clear();
  m_VertexShaderConstants.clear();
  m_DeclarationUsage = 0;
}

// Adds bits without clearing the current usage, so calls accumulate until Reset; names compare
// case-insensitively, and any other name, "Position" among them, sets DU_POSITION.
void Pass::ComputeDeclarationUsage(const std::vector<std::string>& semantics) {
  for (const std::string& name : semantics) {
    if (EqualNoCase(name, "Normal"))
      m_DeclarationUsage |= DU_NORMAL;
    else if (EqualNoCase(name, "TexCoord"))
      m_DeclarationUsage |= DU_TEXCOORD;
    else if (EqualNoCase(name, "Tangent"))
      m_DeclarationUsage |= DU_TANGENT;
    else if (EqualNoCase(name, "Binormal"))
      m_DeclarationUsage |= DU_BINORMAL;
    else
      m_DeclarationUsage |= DU_POSITION;
  }
}

namespace {

// Entries without a variable, or whose variable's name has no technique variable, keep what they
// hold; technique entries with a null variable are never taken.
template <class Entry>
void Rebind(std::vector<Entry>& entries, const std::unordered_map<std::string, TechniqueVariable>& variables) {
  for (Entry& entry : entries) {
    if (!entry.variable) continue;
    auto it = variables.find(entry.variable->GetName());
    if (it != variables.end() && it->second.variable) entry.variable = it->second.variable;
  }
}

}  // namespace

void Pass::RebindVariables(const std::unordered_map<std::string, TechniqueVariable>& variables) {
  Rebind(m_TextureStageStates, variables);
  Rebind(m_SamplerStates, variables);
  Rebind(m_RenderStates, variables);
  Rebind(m_Textures, variables);
  Rebind(m_Transforms, variables);
  Rebind(m_PixelShaderConstants, variables);
  Rebind(m_VertexShaderConstants, variables);
  Rebind(m_PixelShaders, variables);
  Rebind(m_VertexShaders, variables);
}

// ---------------------------------------------------------------------------
// Applying
// ---------------------------------------------------------------------------

namespace {

using SetConstants = HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*)(UINT, const float*, UINT);

// Counts are in four-float registers: a matrix takes 4, a matrix array 4 per matrix (3 matrices
// give 12), and vector and 4x3 matrix arrays one per stored vector; empty or null arrays send
// nothing.
void SendConstants(IDirect3DDevice9* device, SetConstants set, const std::vector<ShaderConstantEntry>& constants) {
  for (const ShaderConstantEntry& c : constants) {
    const EffectVariable& v = *c.variable;
    switch (c.type) {
      case ShaderConstantType::Float4:
        (device->*set)(c.startRegister, v.GetVector(), 1);
        break;
      case ShaderConstantType::Matrix:
        (device->*set)(c.startRegister, v.GetMatrix(), 4);
        break;
      case ShaderConstantType::MatrixArray:
        if (v.GetMatrixCount() && v.GetMatrixArray())
          (device->*set)(c.startRegister, *v.GetMatrixArray(), v.GetMatrixCount() * 4);
        break;
      case ShaderConstantType::MatrixArray4x3:
      case ShaderConstantType::Float4Array:
        if (v.GetVectorCount() && v.GetVectorArray())
          (device->*set)(c.startRegister, *v.GetVectorArray(), v.GetVectorCount());
        break;
    }
  }
}

// Returns the first entry that has no variable or whose variable holds matchValue, so an
// unconditional entry hides every entry after it; null when none match.
template <class Entry>
const Entry* ChooseShader(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries)
    if (!entry.variable || entry.variable->GetDWORD() == entry.matchValue) return &entry;
  return nullptr;
}

}  // namespace

void Pass::Apply() const {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = cache->GetDevice();

  for (const RenderStateEntry& e : m_RenderStates)
    cache->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.variable->GetDWORD());

  // Tracks the highest stage or sampler touched; starting at -1 needs a signed type wider than the
  // unsigned stage numbers.
  int64_t highest = -1;
  for (const TextureStageStateEntry& e : m_TextureStageStates) {
    cache->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.state), e.variable->GetDWORD());
    if (static_cast<int64_t>(e.stage) > highest) highest = e.stage;
  }
  for (const SamplerStateEntry& e : m_SamplerStates) {
    cache->SetSamplerState(e.sampler, static_cast<D3DSAMPLERSTATETYPE>(e.state), e.variable->GetDWORD());
    if (static_cast<int64_t>(e.sampler) > highest) highest = e.sampler;
  }
  for (const TextureEntry& e : m_Textures) {
    // Textures go straight to the device, not through the state cache.
    if (device) device->SetTexture(e.stage, e.variable->GetTexture());
    if (static_cast<int64_t>(e.stage) > highest) highest = e.stage;
  }
  // The stage after the highest one used is disabled and unbound so the texture cascade stops
  // there; with no entries at all, stage 0 is disabled. Stage 7 is the last, so nothing follows
  // it.
  if (highest < 7) {
    const DWORD next = static_cast<DWORD>(highest + 1);
    cache->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    if (device) device->SetTexture(next, nullptr);
  }

  for (const TransformEntry& e : m_Transforms)
    cache->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(e.transform), &e.variable->GetMatrix());

  // Without a device the states still reached the cache, but shaders and constants are skipped.
  if (!device) return;

  // Pixel shader constants are sent only when a pixel shader entry matches; otherwise the
  // fixed-function pixel pipeline is set.
  if (const PixelShaderEntry* ps = ChooseShader(m_PixelShaders)) {
    SendConstants(device, &IDirect3DDevice9::SetPixelShaderConstantF, m_PixelShaderConstants);
    device->SetPixelShader(ps->shader.Get());
  } else {
    device->SetPixelShader(nullptr);
  }

  const VertexShaderEntry* vs = ChooseShader(m_VertexShaders);
  // With no matching vertex shader, the current vertex shader and declaration stay as they were
  // and no vertex constants are sent.
  if (!vs) return;
  SendConstants(device, &IDirect3DDevice9::SetVertexShaderConstantF, m_VertexShaderConstants);
  // Each of the 8 stages reads the texture coordinate set of its own number with texture
  // transforms off, overriding any TEXCOORDINDEX the pass set above.
  for (DWORD stage = 0; stage < 8; ++stage) {
    cache->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    cache->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  device->SetVertexShader(vs->shader.Get());
  device->SetVertexDeclaration(vs->declaration.Get());
}
