// The reader of effect files: XML (read with TinyXML) walked into an Effect.
//
//   files         ParseEffectFile and the element walk: Effect, Name,
//                 Condition, Technique, Pass, Stage, states, textures,
//                 transforms, Disabled
//   shaders       shader constants with register allocation, vertex
//                 declarations, Match variants, Name/Link reuse, HLSL
//                 declarations, compilation or assembly through D3DX and
//                 creation on the state cache's device
//   messages      collected, never logged here: the caller logs them
//
// Element names and state and value words are compared without regard to
// case, attribute names exactly. Bad input costs the element, the pass or the
// technique and leaves a message; the walk goes on. A technique whose shader
// or declaration the device refuses is dropped whole, and so is one with an
// HLSL shader block that does not compile (every one: the D3DX layer compiles
// no HLSL), with one message naming the file and the technique.
//
// One parser reads one document; it is created, used once and discarded.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Effect.h"

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// Thrown when the device refuses a shader or declaration, or when an HLSL
// shader block does not compile (this build compiles no HLSL); the technique
// being read is dropped.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};
class ErrorHlslShader : public ErrorShaderLoading {};

struct NamedVertexShader {
  ComRef<IDirect3DVertexShader9> shader;
  std::vector<std::string> semantics;
  ComRef<IDirect3DVertexDeclaration9> declaration;
};

// A shader constant given by a variable, as the HLSL declarations name it.
struct ShaderConstantDeclaration {
  int32_t reg;
  std::string type;  // the Type text as written
  std::string variable;
  uint32_t count;
};

struct SamplerDeclaration {
  int32_t stage;
  std::string variable;
};

class EffectFileParser {
 public:
  // The texture stages of the device and the state cache.
  static constexpr int32_t kStageCount = 8;
  // Float constant registers of the vertex and pixel shader models.
  static constexpr int64_t kVertexConstantRegisters = 256;
  static constexpr int64_t kPixelConstantRegisters = 224;

  EffectFileParser();
  ~EffectFileParser();
  EffectFileParser(const EffectFileParser&) = delete;
  EffectFileParser& operator=(const EffectFileParser&) = delete;

  // Parses length bytes (no NUL needed) into effect. True when the document
  // holds a top-level Effect. The part of the tree read before an XML error
  // is used, and the error is reported as a message.
  bool ParseEffectFile(const char* text, size_t length, Effect& effect);
  // The same for a file on disk; true only when it was read and holds an
  // Effect.
  bool ParseEffectFileByPath(const char* path, Effect& effect);
  // Text nested deeper than kMaxEffectXmlDepth is refused before the XML
  // reader, with a message: true when it was.
  bool RefuseDeepText(const char* text, size_t length);
  // text is a lone Condition or Name element.
  bool ParseConditionBlock(const char* text, Effect& effect);
  bool ParseNameBlock(const char* text, Effect& effect);

  bool ParseEffectElement(TiXmlDocument& document);
  bool ParseEffectChildren(const TiXmlElement* effect);
  void ParseCondition(const TiXmlElement* condition);
  void ParseTechnique(const TiXmlElement* technique);
  void ParseLightsPerPass(const TiXmlElement* element);
  void ParsePass(const TiXmlElement* pass);
  void ParseStage(const TiXmlElement* stage, int32_t stageIndex);
  void ParseTextureStageState(const TiXmlElement* element, int32_t stageIndex);
  void ParseSamplerState(const TiXmlElement* element, int32_t stageIndex);
  void ParseTexture(const TiXmlElement* element, int32_t stageIndex);
  void ParseRenderState(const TiXmlElement* element);
  void ParseTransform(const TiXmlElement* element);

  void ParseVertexShaderConstant(const TiXmlElement* element);
  void ParsePixelShaderConstant(const TiXmlElement* element);
  void ParseVertexShader(const TiXmlElement* element);
  void ParsePixelShader(const TiXmlElement* element);
  void ParseMatch(const TiXmlElement* element);
  void ParseDeclaration(const TiXmlElement* element);
  void ParseStream(const TiXmlElement* element);
  void ParseStreamRegister(const TiXmlElement* element);
  // Compile or assemble, create on the device, add the variant. Throws when
  // the device refuses the declaration or the shader, or HLSL does not
  // compile.
  void CreateVertexShader(const TiXmlElement* code);
  void CreatePixelShader(const TiXmlElement* code);
  // The HLSL declarations of the current pass followed by source.
  std::string BuildVertexShaderHlslHeader(const std::string& source) const;
  std::string BuildPixelShaderHlslHeader(const std::string& source) const;

  void AddMessage(const std::string& line);
  void GetMessages(std::vector<std::string>& messages) const;

 private:
  void ParseShaderConstant(const TiXmlElement* element, bool vertex);
  // Registers the match variable (with its default) and returns it; null for
  // no match.
  EffectVariablePtr ApplyMatchState();
  uint32_t MatchValue() const { return m_strMatchName.empty() ? 0 : m_nMatchValue; }
  // Registers a referenced variable with the working technique and takes it.
  EffectVariablePtr UseVariable(const std::string& name, const TuningParameterNames& params = {});
  void ResetMatchState(const TiXmlElement* shader);

  // ---- files
  std::vector<std::string> m_Messages;
  std::string m_strFileName;  // for messages; the effect's file unless read by path
  Effect* m_pEffect = nullptr;
  Technique m_Technique;
  Pass m_Pass;
  int32_t m_nPassIndex = 0;

  // ---- shaders
  uint16_t m_nStreamIndex = 0;
  std::vector<D3DVERTEXELEMENT9> m_Declaration;
  std::vector<std::string> m_Semantics;
  std::map<uint32_t, uint32_t> m_UsageCounters;
  uint16_t m_nStreamOffset = 0;
  std::string m_strShaderName;
  int32_t m_nNextVertexRegister = 0;
  int32_t m_nNextPixelRegister = 0;
  // Named shaders hold references of their own until the parser ends, so a
  // Link still reaches a shader whose technique was dropped.
  std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
  std::map<std::string, ComRef<IDirect3DPixelShader9>> m_NamedPixelShaders;
  std::string m_strMatchName;
  uint32_t m_nMatchValue = 0;
  int32_t m_nMatchDefault = -1;
  std::vector<ShaderConstantDeclaration> m_VertexConstantDeclarations;
  std::vector<ShaderConstantDeclaration> m_PixelConstantDeclarations;
  std::vector<SamplerDeclaration> m_SamplerDeclarations;
};

// True and the name when text starts with "Variable:" (any case); the name is
// the rest, possibly empty.
bool ParseVariableReference(const std::string& text, std::string& name);
// The node's first child when that is text (CDATA included), else "".
std::string GetFirstChildText(const TiXmlNode* node);
// The Type keyword of a shader constant (any case); on a miss Float4 and the
// expected text.
ShaderConstantKind ParseConstantType(const std::string& text, std::string& expected);
// Reads "(%f, %f, %f, %f)" (the closing parenthesis may be missing) into an
// undefined or vector variable; true when four numbers were read.
bool ParseVector4(const std::string& text, EffectVariable& variable);
// Each compiler error line "...(line,col):..." followed by that line of the
// compiled text and a caret under the column; other lines are left out.
std::string FormatShaderErrors(const std::string& compiled, const std::string& errors);
