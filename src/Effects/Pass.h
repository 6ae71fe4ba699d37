// One pass of a technique: lists of device settings, each read from an
// effect variable at the moment the pass is applied.
//
// Pass::Apply is the effect system's one road to the device. Render,
// texture-stage and sampler states go through the state cache (unchanged
// states cost nothing, and the caller's PopStateLevel undoes the rest);
// textures, transforms, shader constants, shaders and the declaration are set
// every time and not undone. Apply allocates nothing and looks nothing up by
// name.
//
// A literal value in the effect text becomes a private ("Local...") variable
// that only its entry holds; copies of the pass share it.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "EffectVariable.h"

struct TechniqueVariable;

// How a shader constant loads its registers from its variable.
enum class ShaderConstantType : uint32_t {
  Float4 = 0,          // one register: the vector
  Matrix = 1,          // four registers: the matrix
  MatrixArray = 2,     // four registers per matrix of the matrix array
  MatrixArray4x3 = 3,  // one register per vector of the vector array (three per matrix)
  Float4Array = 4,     // one register per vector of the vector array
};
using ShaderConstantKind = ShaderConstantType;

// A COM reference that copies add to and destruction releases.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* object) : m_p(object) {
    if (m_p) m_p->AddRef();
  }
  ComRef(const ComRef& other) : ComRef(other.m_p) {}
  ComRef& operator=(const ComRef& other) {
    if (other.m_p) other.m_p->AddRef();
    if (m_p) m_p->Release();
    m_p = other.m_p;
    return *this;
  }
  ~ComRef() {
    if (m_p) m_p->Release();
  }
  T* Get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

using EffectVariablePtr = std::shared_ptr<EffectVariable>;

struct TextureStageStateEntry {
  uint32_t stage;
  uint32_t state;
  EffectVariablePtr variable;  // its DWORD is the value
};

struct SamplerStateEntry {
  uint32_t sampler;
  uint32_t state;
  EffectVariablePtr variable;
};

struct RenderStateEntry {
  uint32_t state;
  EffectVariablePtr variable;
};

struct TextureEntry {
  uint32_t stage;
  EffectVariablePtr variable;  // its texture is bound
};

struct TransformEntry {
  uint32_t transform;
  EffectVariablePtr variable;  // its matrix
};

struct PixelShaderEntry {
  uint32_t matchValue;
  EffectVariablePtr variable;  // null: always qualifies
  ComRef<IDirect3DPixelShader9> shader;
};

struct VertexShaderEntry {
  uint32_t matchValue;
  EffectVariablePtr variable;
  ComRef<IDirect3DVertexShader9> shader;
  ComRef<IDirect3DVertexDeclaration9> declaration;
};

struct ShaderConstantEntry {
  uint32_t startRegister;
  ShaderConstantType type;
  EffectVariablePtr variable;
  uint32_t arraySize;  // ArraySize (tripled for MatrixArray4x3); 0 for an immediate value
};

// Bits of the vertex semantics a pass's declaration uses.
enum DeclarationUsageBits : uint8_t {
  DU_POSITION = 1 << 0,
  DU_NORMAL = 1 << 1,
  DU_TEXCOORD = 1 << 2,
  DU_TANGENT = 1 << 3,
  DU_BINORMAL = 1 << 4,
};

class Pass {
 public:
  Pass() = default;

  // Entries with a literal value get a private variable holding it; with a
  // variable given, the entry shares it and the value is not used.
  void AddTextureStageState(uint32_t stage, uint32_t state, uint32_t value, EffectVariablePtr variable = nullptr);
  void AddSamplerState(uint32_t sampler, uint32_t state, uint32_t value, EffectVariablePtr variable = nullptr);
  void AddRenderState(uint32_t state, uint32_t value, EffectVariablePtr variable = nullptr);
  void AddTexture(uint32_t stage, EffectVariablePtr variable = nullptr);
  void AddTransform(uint32_t transform, EffectVariablePtr variable = nullptr);
  void AddPixelShaderConstant(uint32_t startRegister, ShaderConstantType type, EffectVariablePtr variable,
                              uint32_t arraySize);
  void AddVertexShaderConstant(uint32_t startRegister, ShaderConstantType type, EffectVariablePtr variable,
                               uint32_t arraySize);
  // A private copy of value's fields, named after the entry kind.
  void AddLocalPixelShaderConstant(uint32_t startRegister, ShaderConstantType type, const EffectVariable& value);
  void AddLocalVertexShaderConstant(uint32_t startRegister, ShaderConstantType type, const EffectVariable& value);
  // The pass takes its own references to the shader and declaration.
  void AddPixelShader(IDirect3DPixelShader9* shader, uint32_t matchValue, EffectVariablePtr variable = nullptr);
  void AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration, uint32_t matchValue,
                       EffectVariablePtr variable = nullptr);

  // Empties every list and clears the usage bits.
  void Reset();
  // Sets the usage bit of each semantic name (Position, Normal, TexCoord,
  // Tangent, Binormal, any case); any other name sets the Position bit.
  void ComputeDeclarationUsage(const std::vector<std::string>& semantics);
  bool NeedsTangents() const { return (m_DeclarationUsage & DU_TANGENT) != 0; }
  uint8_t GetDeclarationUsage() const { return m_DeclarationUsage; }
  // Points every entry whose variable's name is in the map at the map's
  // variable (shader entries only when they have a variable).
  void RebindVariables(const std::unordered_map<std::string, TechniqueVariable>& variables);

  // Sends the pass to the device held by the process-wide state cache.
  void Apply() const;

  const std::vector<TextureStageStateEntry>& GetTextureStageStates() const { return m_TextureStageStates; }
  const std::vector<SamplerStateEntry>& GetSamplerStates() const { return m_SamplerStates; }
  const std::vector<RenderStateEntry>& GetRenderStates() const { return m_RenderStates; }
  const std::vector<TextureEntry>& GetTextures() const { return m_Textures; }
  const std::vector<TransformEntry>& GetTransforms() const { return m_Transforms; }
  const std::vector<PixelShaderEntry>& GetPixelShaders() const { return m_PixelShaders; }
  const std::vector<VertexShaderEntry>& GetVertexShaders() const { return m_VertexShaders; }
  const std::vector<ShaderConstantEntry>& GetPixelShaderConstants() const { return m_PixelShaderConstants; }
  const std::vector<ShaderConstantEntry>& GetVertexShaderConstants() const { return m_VertexShaderConstants; }

 private:
  std::vector<TextureStageStateEntry> m_TextureStageStates;
  std::vector<SamplerStateEntry> m_SamplerStates;
  std::vector<RenderStateEntry> m_RenderStates;
  std::vector<TextureEntry> m_Textures;
  std::vector<TransformEntry> m_Transforms;
  std::vector<PixelShaderEntry> m_PixelShaders;
  std::vector<VertexShaderEntry> m_VertexShaders;
  std::vector<ShaderConstantEntry> m_PixelShaderConstants;
  std::vector<ShaderConstantEntry> m_VertexShaderConstants;
  uint8_t m_DeclarationUsage = 0;  // DeclarationUsageBits
};
