// Sections: helpers, documents, effect and techniques, passes and stages,
// state entries, shader constants, declarations, shader elements, shader
// creation, HLSL declarations and compiler errors.

#include "EffectFileParser.h"

#include <d3dx9shader.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceStateManager.h"
#include "EffectStateTables.h"
#include "EffectText.h"
#include "Log.h"
#include "Utils.h"

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

namespace {

// Returns an empty string for a missing attribute, so callers cannot tell an absent attribute from
// one written as "" and need no null check.
std::string Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

// Element names are matched without regard to case, so "pass", "Pass" and "PASS" all select the
// same branch in the parse loops.
bool Is(const TiXmlElement* element, const char* name) { return EqualNoCase(element->Value(), name); }

// Releases a D3DX buffer when it goes out of scope.
struct BufferHolder {
  // The holder owns one reference. Code that hands the buffer on must set this field to null
  // first, as CompileCode does on success, or the destructor releases a buffer still in use.
  ID3DXBuffer* buffer = nullptr;
  ~BufferHolder() {
    if (buffer) buffer->Release();
  }
};

}  // namespace

// Matches the nine-character prefix "Variable:" without regard to case and returns the rest as the
// name. For example, "variable:World" gives "World", and "Variable:" alone gives an empty name. On
// false, `name` is left as it was.
bool ParseVariableReference(const std::string& text, std::string& name) {
  if (text.size() < 9 || !EqualNoCase(text.substr(0, 9), "Variable:")) return false;
  name = text.substr(9);
  return true;
}

// Looks only at the first child node, so an element whose first child is a comment or an element
// yields an empty string even if text follows.
std::string GetFirstChildText(const TiXmlNode* node) {
  if (!node) return std::string();
  const TiXmlNode* child = node->FirstChild();
  if (!child || !child->ToText()) return std::string();
  return child->Value();
}

// On a miss this fills `expected` and still returns Float4. Callers must test `expected`, not the
// returned kind, to detect an unknown type. Names match without regard to case.
ShaderConstantKind ParseConstantType(const std::string& text, std::string& expected) {
  static const std::pair<const char*, ShaderConstantKind> kinds[] = {
      {"Float4", ShaderConstantKind::Float4},
      {"Matrix", ShaderConstantKind::Matrix},
      {"MatrixArray", ShaderConstantKind::MatrixArray},
      {"MatrixArray4x3", ShaderConstantKind::MatrixArray4x3},
      {"Float4Array", ShaderConstantKind::Float4Array},
  };
  for (const auto& [name, kind] : kinds)
    if (EqualNoCase(text, name)) return kind;
  expected = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  return ShaderConstantKind::Float4;
}

// The parentheses and commas must be present. The spaces in the format match any run of
// whitespace, including none, so "(1,2,3,4)" and "( 1, 2, 3, 4)" both read. With fewer than four
// numbers, false is returned and `variable` is not written.
bool ParseVector4(const std::string& text, EffectVariable& variable) {
  float v[4] = {};
  if (std::sscanf(text.c_str(), "(%f, %f, %f, %f)", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  variable.SetVector(v);  // the typed-write rule leaves other kinds alone
  return true;
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

EffectFileParser::EffectFileParser() = default;
EffectFileParser::~EffectFileParser() = default;

namespace {

std::string XmlErrorMessage(const TiXmlDocument& document) {
  return FormatString("Error: XML error in row %i, column %i: %s", document.ErrorRow(), document.ErrorCol(),
                      document.ErrorDesc());
}

}  // namespace

// Returns true when the text is refused. It runs before any XML parse, and it clears earlier
// messages so that the depth error is the only message left.
bool EffectFileParser::RefuseDeepText(const char* text, size_t length) {
  if (XmlNestingDepth(text, length) <= kMaxEffectXmlDepth) return false;
  m_Messages.clear();
  AddMessage(FormatString("Error: elements nested deeper than %u levels; the effect text is not read",
                          static_cast<unsigned>(kMaxEffectXmlDepth)));
  return true;
}

// The copy gives TinyXML a NUL-terminated string of exactly `length` bytes; a null or zero-length
// input becomes an empty document. The result says only whether an Effect element was found, so a
// document with an XML error can still return true.
bool EffectFileParser::ParseEffectFile(const char* text, size_t length, Effect& effect) {
  const std::string copy = text && length ? std::string(text, length) : std::string();
  m_pEffect = &effect;
  m_strFileName = effect.GetFile();
  if (RefuseDeepText(copy.data(), copy.size())) return false;
  TiXmlDocument document;
  document.Parse(copy.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const bool found = ParseEffectElement(document);
  // ParseEffectElement clears m_Messages, so the XML error is added afterwards, at the front,
  // where it comes before the messages of the partial parse.
  if (document.Error()) m_Messages.insert(m_Messages.begin(), XmlErrorMessage(document));
  return found;
}

bool EffectFileParser::ParseEffectFileByPath(const char* path, Effect& effect) {
  m_pEffect = &effect;
  m_strFileName = path ? path : "";
  // Read once, checked, then handed to the XML reader as the same bytes (its
  // file reading also unifies the line ends).
  std::string bytes;
  // The file is read in 64 KiB chunks until fread returns 0. A read error ends the loop the same
  // way end of file does.
  FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (file) {
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
  }
  if (RefuseDeepText(bytes.data(), bytes.size())) return false;
  TiXmlDocument document;
  bool loaded = false;
  if (!file) {
    loaded = document.LoadFile(path ? path : "", TIXML_DEFAULT_ENCODING);  // reports the missing file
  } else if (FILE* memory = bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "rb")) {
    loaded = document.LoadFile(memory, TIXML_DEFAULT_ENCODING);
    std::fclose(memory);
  } else {
    // Parsing "" leaves TinyXML with an empty-document error, and `loaded` stays false, so the
    // call returns false.
    document.Parse("", nullptr, TIXML_DEFAULT_ENCODING);  // an empty document
  }
  const bool found = ParseEffectElement(document);
  if (document.Error()) m_Messages.insert(m_Messages.begin(), XmlErrorMessage(document));
  return loaded && found;
}

// Null or too-deep text leaves the document empty without any message. Only the first top-level
// element is read as a condition, and the result is true in every case.
bool EffectFileParser::ParseConditionBlock(const char* text, Effect& effect) {
  TiXmlDocument document;
  if (text && XmlNestingDepth(text, std::strlen(text)) <= kMaxEffectXmlDepth)
    document.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
  m_Messages.clear();
  m_pEffect = &effect;
  if (const TiXmlElement* first = document.FirstChildElement()) ParseCondition(first);
  return true;
}

// SetName is called even when nothing was found, so missing or non-text content overwrites the
// effect's name with an empty string.
bool EffectFileParser::ParseNameBlock(const char* text, Effect& effect) {
  TiXmlDocument document;
  if (text && XmlNestingDepth(text, std::strlen(text)) <= kMaxEffectXmlDepth)
    document.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
  m_Messages.clear();
  m_pEffect = &effect;
  effect.SetName(GetFirstChildText(document.FirstChildElement()));
  return true;
}

void EffectFileParser::AddMessage(const std::string& line) { m_Messages.push_back(line); }

void EffectFileParser::GetMessages(std::vector<std::string>& messages) const { messages = m_Messages; }

// ---------------------------------------------------------------------------
// Effect and techniques
// ---------------------------------------------------------------------------

bool EffectFileParser::ParseEffectElement(TiXmlDocument& document) {
  // Messages are kept per parse. Every document starts from an empty list here, and this is why
  // callers add the XML error afterwards.
  m_Messages.clear();
  bool found = false;
  // Every top-level Effect element is read into the same Effect object, so names set later
  // override earlier ones and techniques accumulate.
  for (const TiXmlElement* element = document.FirstChildElement(); element; element = element->NextSiblingElement()) {
    if (!Is(element, "Effect")) continue;
    found = true;
    ParseEffectChildren(element);
  }
  return found;
}

bool EffectFileParser::ParseEffectChildren(const TiXmlElement* effect) {
  for (const TiXmlElement* child = effect->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Is(child, "Name"))
      m_pEffect->SetName(GetFirstChildText(child));
    else if (Is(child, "Condition"))
      ParseCondition(child);
    else if (Is(child, "Technique"))
      ParseTechnique(child);
  }
  return true;
}

// Only Texture children whose first node is text add a condition. A missing Type attribute is
// passed on as an empty string.
void EffectFileParser::ParseCondition(const TiXmlElement* condition) {
  for (const TiXmlElement* child = condition->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (!Is(child, "Texture")) continue;
    const TiXmlNode* first = child->FirstChild();
    if (first && first->ToText()) m_pEffect->AddCondition(first->Value(), Attribute(child, "Type"));
  }
}

void EffectFileParser::ParseTechnique(const TiXmlElement* technique) {
  m_Technique.Reset();
  m_Technique.SetEffectName(m_pEffect->GetName());
  m_nPassIndex = 0;
  try {
    for (const TiXmlElement* child = technique->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (Is(child, "Name"))
        m_Technique.SetName(GetFirstChildText(child));
      else if (Is(child, "Pass"))
        ParsePass(child);
      else if (Is(child, "LightsPerPass"))
        ParseLightsPerPass(child);
      else if (Is(child, "Disabled"))
        return;
    }
  } catch (const ErrorHlslShader&) {
    // The technique's name may follow its passes; it stays on the line.
    std::string name = m_Technique.GetName();
    // The loop runs only while no name has been found, so it picks up a Name element that comes
    // after the pass that threw.
    for (const TiXmlElement* child = technique->FirstChildElement(); name.empty() && child;
         child = child->NextSiblingElement())
      if (Is(child, "Name")) name = GetFirstChildText(child);
    // A name longer than 256 characters is cut to 256 plus "...", and control characters become
    // spaces, so the message stays one bounded line.
    if (name.size() > 256) name = name.substr(0, 256) + "...";
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    const std::string where = m_strFileName.empty() ? FormatString("Effect \"%s\"", m_pEffect->GetName().c_str())
                                                    : FormatString("Effect file %s", m_strFileName.c_str());
    AddMessage(FormatString("%s: technique \"%s\" has an HLSL shader block, which is not read; the technique is "
                            "skipped as one that does not validate",
                            where.c_str(), name.c_str()));
    return;
  } catch (const ErrorShaderLoading&) {
    // Messages added before the throw, such as the device's error text, stay in m_Messages, and
    // the technique is not added.
    return;  // the device refused a shader: the technique is dropped, its messages stay
  }
  m_pEffect->AddTechnique(m_Technique);
}

// A light-by-light technique may light several device lights in one pass
// (1 to 8; anything else keeps one light a pass, with a message).
void EffectFileParser::ParseLightsPerPass(const TiXmlElement* element) {
  // strtol reads base 10 and may skip leading whitespace. The `*end` check refuses trailing text,
  // so "2x" or "2 " falls back to one light a pass. For example, "3" gives 3 and "0" gives a
  // message and 1.
  const std::string text = GetFirstChildText(element);
  char* end = nullptr;
  const long lights = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || lights < 1 || lights > static_cast<long>(DeviceStateManager::kLightCount)) {
    AddMessage(FormatString("Error: LightsPerPass \"%s\" is not a number from 1 to %u; one light a pass",
                            text.c_str(), static_cast<unsigned>(DeviceStateManager::kLightCount)));
    m_Technique.SetLightsPerPass(1);
    return;
  }
  m_Technique.SetLightsPerPass(static_cast<int32_t>(lights));
}

// ---------------------------------------------------------------------------
// Passes and stages
// ---------------------------------------------------------------------------

void EffectFileParser::ParsePass(const TiXmlElement* pass) {
  // Constant and sampler declarations, and both register counters, start fresh for each pass.
  // m_Declaration and m_Semantics are not reset here, so a vertex shader uses the last Declaration
  // read, which may come from an earlier pass.
  m_Pass.Reset();
  m_VertexConstantDeclarations.clear();
  m_PixelConstantDeclarations.clear();
  m_SamplerDeclarations.clear();
  m_nNextVertexRegister = 0;
  m_nNextPixelRegister = 0;
  // Stages are numbered by the order of the Stage elements, not by any attribute: the third Stage
  // element is stage 2.
  int32_t stageIndex = 0;
  for (const TiXmlElement* child = pass->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Is(child, "Stage"))
      ParseStage(child, stageIndex++);
    else if (Is(child, "RenderState"))
      ParseRenderState(child);
    else if (Is(child, "Transform"))
      ParseTransform(child);
    else if (Is(child, "VertexShaderConstant"))
      ParseVertexShaderConstant(child);
    else if (Is(child, "PixelShaderConstant"))
      ParsePixelShaderConstant(child);
    else if (Is(child, "VertexShader"))
      ParseVertexShader(child);
    else if (Is(child, "PixelShader"))
      ParsePixelShader(child);
    else if (Is(child, "Disabled"))
      return;
  }
  // m_nPassIndex advances only for passes that were added, so a Disabled pass does not use up an
  // index that variables are registered under.
  m_Technique.AddPass(m_Pass);
  ++m_nPassIndex;
}

// A ninth Stage element reports "stage 8 out of range" and is ignored. A Disabled child stops
// reading the rest of the stage, but entries already added to m_Pass stay.
void EffectFileParser::ParseStage(const TiXmlElement* stage, int32_t stageIndex) {
  // The device and the state cache have eight stages.
  if (stageIndex < 0 || stageIndex >= kStageCount) {
    AddMessage(FormatString("Error: stage %u out of range", static_cast<unsigned>(stageIndex)));
    return;
  }
  for (const TiXmlElement* child = stage->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Is(child, "TextureStageState"))
      ParseTextureStageState(child, stageIndex);
    else if (Is(child, "Texture"))
      ParseTexture(child, stageIndex);
    else if (Is(child, "Disabled"))
      return;
    else if (Is(child, "SamplerState"))
      ParseSamplerState(child, stageIndex);
  }
}

// ---------------------------------------------------------------------------
// State entries
// ---------------------------------------------------------------------------

EffectVariablePtr EffectFileParser::UseVariable(const std::string& name, const TuningParameterNames& params) {
  // The variable is registered with the technique under the current pass index and then fetched
  // back, so repeated uses of the same name all return the technique's variable.
  m_Technique.AddVariable(name, m_nPassIndex, params);
  return m_Technique.GetVariable(name);
}

namespace {

using StateLookup = uint32_t (*)(const std::string&, std::string&);
using ValueParser = uint32_t (*)(uint32_t, const std::string&, std::string&);

// Reads State and Value of a state element: false (and a message) on a
// miss; otherwise the state, and either a variable name or a value.
bool ReadStateEntry(EffectFileParser& parser, const TiXmlElement* element, StateLookup lookup, ValueParser parse,
                    uint32_t& state, std::string& variable, bool& isVariable, uint32_t& value) {
  // A lookup reports a miss by filling `expected`. The state is resolved first because the value
  // parser takes the state, so the meaning of Value depends on which state was named.
  const std::string stateText = Attribute(element, "State");
  const std::string valueText = Attribute(element, "Value");
  std::string expected;
  state = lookup(stateText, expected);
  if (!expected.empty()) {
    parser.AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText.c_str(), expected.c_str()));
    return false;
  }
  // A "Variable:" value skips value parsing entirely, and `value` keeps the caller's 0. The
  // variable supplies the value instead.
  isVariable = ParseVariableReference(valueText, variable);
  if (isVariable) return true;
  value = parse(state, valueText, expected);
  if (!expected.empty()) {
    parser.AddMessage(FormatString("Error: Find: %s; expected: %s.", valueText.c_str(), expected.c_str()));
    return false;
  }
  return true;
}

}  // namespace

void EffectFileParser::ParseTextureStageState(const TiXmlElement* element, int32_t stageIndex) {
  uint32_t state = 0, value = 0;
  std::string name;
  bool isVariable = false;
  if (!ReadStateEntry(*this, element, LookupTextureStageState, ParseTextureStageStateValue, state, name, isVariable,
                      value))
    return;
  // A null variable means the fixed `value` is used; otherwise the state follows the named
  // variable.
  m_Pass.AddTextureStageState(stageIndex, state, value, isVariable ? UseVariable(name) : nullptr);
}

void EffectFileParser::ParseSamplerState(const TiXmlElement* element, int32_t stageIndex) {
  uint32_t state = 0, value = 0;
  std::string name;
  bool isVariable = false;
  if (!ReadStateEntry(*this, element, LookupSamplerState, ParseSamplerStateValue, state, name, isVariable, value))
    return;
  m_Pass.AddSamplerState(stageIndex, state, value, isVariable ? UseVariable(name) : nullptr);
}

void EffectFileParser::ParseRenderState(const TiXmlElement* element) {
  uint32_t state = 0, value = 0;
  std::string name;
  bool isVariable = false;
  if (!ReadStateEntry(*this, element, LookupRenderState, ParseRenderStateValue, state, name, isVariable, value))
    return;
  m_Pass.AddRenderState(state, value, isVariable ? UseVariable(name) : nullptr);
}

// Only a variable can be bound to a stage. Each bound texture also becomes a sampler line in the
// pixel HLSL header: "Variable:Diffuse" on stage 1 gives "sampler Diffuse : register(s1);".
void EffectFileParser::ParseTexture(const TiXmlElement* element, int32_t stageIndex) {
  const std::string valueText = Attribute(element, "Value");
  std::string name;
  if (!ParseVariableReference(valueText, name)) {
    AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", valueText.c_str()));
    return;
  }
  m_Pass.AddTexture(stageIndex, UseVariable(name));
  m_SamplerDeclarations.push_back({stageIndex, name});
}

// Transforms take only a variable value; a literal Value is refused with a message.
void EffectFileParser::ParseTransform(const TiXmlElement* element) {
  const std::string stateText = Attribute(element, "State");
  const std::string valueText = Attribute(element, "Value");
  std::string expected;
  const uint32_t transform = LookupTransformState(stateText, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find %s; Expected: %s\n", stateText.c_str(), expected.c_str()));
    return;
  }
  std::string name;
  if (!ParseVariableReference(valueText, name)) {
    AddMessage("Transformation value must be variable\n");
    return;
  }
  m_Pass.AddTransform(transform, UseVariable(name));
}

// ---------------------------------------------------------------------------
// Shader constants
// ---------------------------------------------------------------------------

void EffectFileParser::ParseVertexShaderConstant(const TiXmlElement* element) { ParseShaderConstant(element, true); }

void EffectFileParser::ParsePixelShaderConstant(const TiXmlElement* element) { ParseShaderConstant(element, false); }

void EffectFileParser::ParseShaderConstant(const TiXmlElement* element, bool vertex) {
  const char* kind = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
  const char* registerText = element->Attribute("Register");
  const std::string typeText = Attribute(element, "Type");
  const std::string valueText = Attribute(element, "Value");
  const char* arraySizeText = element->Attribute("ArraySize");

  std::string expected;
  const ShaderConstantKind type = ParseConstantType(typeText, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error in %s->Type: Find %s; Expected %s\n", kind, typeText.c_str(), expected.c_str()));
    return;
  }

  // With no Register attribute, a constant takes the next register after the previous constant of
  // the same shader kind in this pass. For example, a Matrix placed at c0 moves the counter to 4,
  // so a following Float4 without Register lands at c4.
  int32_t& counter = vertex ? m_nNextVertexRegister : m_nNextPixelRegister;
  int first = counter;
  // "%i" also reads hexadecimal and octal, so Register="0x10" means c16.
  if (registerText && std::sscanf(registerText, "%i", &first) != 1) first = -1;
  // A register below 0 is no register; -1 is also what an unreadable one gives.
  if (first < 0) {
    AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", kind,
                            registerText ? registerText : ""));
    return;
  }

  // ArraySize is read with strtoll, so unreadable text gives 0 and a negative number stays
  // negative. Both are then handled by the range test.
  int64_t count = arraySizeText ? std::strtoll(arraySizeText, nullptr, 10) : 1;
  int64_t perElement = 1;
  if (type == ShaderConstantKind::Matrix || type == ShaderConstantKind::MatrixArray) perElement = 4;
  // A MatrixArray4x3 element uses three registers. ArraySize 10 becomes 30 registers at one
  // register each, while Matrix and MatrixArray use four registers for each element.
  if (type == ShaderConstantKind::MatrixArray4x3) count *= 3;
  // Registers past the shader model's file would write beyond the device's
  // constant registers.
  const int64_t limit = vertex ? kVertexConstantRegisters : kPixelConstantRegisters;
  // The count is bounded before it is multiplied, so the product cannot overflow, and a negative
  // or oversized count forces `end` past `limit`. For example, a Matrix at c8 gives end 12, and
  // the counter then moves to 12.
  const int64_t end = count >= 0 && count <= limit ? first + count * perElement : limit + 1;
  if (end > limit) {
    AddMessage(FormatString("Error in %s->Register: registers from c%i with ArraySize %s out of range; Expected "
                            "registers c0 to c%i\n",
                            kind, first, arraySizeText ? arraySizeText : "1", static_cast<int>(limit - 1)));
    return;
  }
  counter = static_cast<int32_t>(end);
  // `elements` is the scaled count, so a MatrixArray4x3 with ArraySize 10 is recorded with 30
  // elements.
  const uint32_t elements = static_cast<uint32_t>(count);

  std::string name;
  if (ParseVariableReference(valueText, name)) {
    TuningParameterNames params;
    // Params fills all four tuning names at once, and ParamX to ParamW then override single
    // entries, so both forms can be combined on one element.
    if (const char* all = element->Attribute("Params")) params.fill(all);
    const char* single[4] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
    for (int i = 0; i < 4; ++i)
      if (const char* p = element->Attribute(single[i])) params[i] = p;
    EffectVariablePtr variable = UseVariable(name, params);
    variable->SetArrayCapacity(elements);
    if (type == ShaderConstantKind::MatrixArray) variable->SetMatrixArray(nullptr, 0);
    if (type == ShaderConstantKind::MatrixArray4x3 || type == ShaderConstantKind::Float4Array)
      variable->SetVectorArray(nullptr, 0);
    // The Type text is kept as written; AppendConstantLines compares it without regard to case
    // when it builds the HLSL header.
    const ShaderConstantDeclaration declaration{first, typeText, name, elements};
    if (vertex) {
      m_Pass.AddVertexShaderConstant(first, type, variable, elements);
      m_VertexConstantDeclarations.push_back(declaration);
    } else {
      m_Pass.AddPixelShaderConstant(first, type, variable, elements);
      m_PixelConstantDeclarations.push_back(declaration);
    }
    return;
  }

  // A literal "(x, y, z, w)" value is stored in the pass itself and is not shared through a
  // technique variable. The register counter has already advanced for it.
  EffectVariable value("", "");
  if (ParseVector4(valueText, value)) {
    if (vertex)
      m_Pass.AddLocalVertexShaderConstant(first, type, value);
    else
      m_Pass.AddLocalPixelShaderConstant(first, type, value);
    return;
  }
  AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", kind, valueText.c_str()));
}

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

void EffectFileParser::ParseDeclaration(const TiXmlElement* element) {
  // Streams are numbered by the order of the Stream elements. Usage indices restart for each
  // Declaration, and the end marker is appended after the last stream.
  m_nStreamIndex = 0;
  m_Declaration.clear();
  m_Semantics.clear();
  m_UsageCounters.clear();
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (!Is(child, "Stream")) continue;
    ParseStream(child);
    ++m_nStreamIndex;
  }
  m_Declaration.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
}

void EffectFileParser::ParseStream(const TiXmlElement* element) {
  // Offsets restart at 0 in each stream, because each stream's elements are laid out separately.
  m_nStreamOffset = 0;
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    if (Is(child, "Register")) ParseStreamRegister(child);
}

void EffectFileParser::ParseStreamRegister(const TiXmlElement* element) {
  const char* numberText = element->Attribute("Number");
  const std::string typeText = Attribute(element, "Type");
  const char* semanticsText = element->Attribute("Semantics");
  if (!semanticsText) {
    AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
    return;
  }
  // A Number that is missing, unreadable or -1 refuses the register before its usage takes an
  // index.
  int number = -1;
  if (!numberText || std::sscanf(numberText, "%i", &number) != 1) number = -1;
  if (number == -1) {
    AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                            numberText ? numberText : ""));
    return;
  }
  std::string typeExpected, usageExpected;
  const uint32_t type = LookupDeclarationType(typeText, typeExpected);
  const uint32_t usage = LookupDeclarationUsage(semanticsText, usageExpected);
  // The usage found (0 on a miss) takes the next index of its own, whether
  // or not the register is then refused.
  const uint32_t usageIndex = m_UsageCounters[usage]++;

  if (!typeExpected.empty())
    AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                            typeText.c_str(), typeExpected.c_str()));
  if (!usageExpected.empty())
    AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                            semanticsText, usageExpected.c_str()));
  // An element is added only when both the type and the semantic are found. The stream offset then
  // advances by DeclarationTypeSize of the type, so refused registers take no space.
  if (typeExpected.empty() && usageExpected.empty()) {
    D3DVERTEXELEMENT9 e;
    e.Stream = m_nStreamIndex;
    e.Offset = m_nStreamOffset;
    e.Type = static_cast<BYTE>(type);
    e.Method = D3DDECLMETHOD_DEFAULT;
    e.Usage = static_cast<BYTE>(usage);
    e.UsageIndex = static_cast<BYTE>(usageIndex);
    m_Declaration.push_back(e);
    m_nStreamOffset = static_cast<uint16_t>(m_nStreamOffset + DeclarationTypeSize(type));
  }
  // The semantic is recorded even for a refused register, so m_Semantics can hold more entries
  // than m_Declaration has elements.
  m_Semantics.push_back(semanticsText);
}

// ---------------------------------------------------------------------------
// Shader elements
// ---------------------------------------------------------------------------

void EffectFileParser::ResetMatchState(const TiXmlElement* shader) {
  // Each shader element starts without a Match. Its Name attribute keys the created shader so that
  // later elements can reach it through Link.
  m_strMatchName.clear();
  m_nMatchValue = 0;
  m_nMatchDefault = -1;
  m_strShaderName = Attribute(shader, "Name");
}

// The name is kept even if Equal is bad; the value then stays 0. A missing or unreadable Default
// leaves -1, which means no default is written.
void EffectFileParser::ParseMatch(const TiXmlElement* element) {
  std::string name;
  if (!ParseVariableReference(Attribute(element, "Value"), name)) {
    AddMessage("Expected variable in 'Value' attribute\n");
    return;
  }
  m_strMatchName = name;
  const char* equal = element->Attribute("Equal");
  unsigned int value = 0;
  if (!equal || std::sscanf(equal, "%u", &value) != 1) {
    AddMessage("Expected integer in 'Equal' attribute\n");
    return;
  }
  m_nMatchValue = value;
  const char* fallback = element->Attribute("Default");
  int defaultValue = -1;
  if (!fallback || std::sscanf(fallback, "%i", &defaultValue) != 1) defaultValue = -1;
  m_nMatchDefault = defaultValue;
}

// When a default of 0 or more was given, it is written into the variable as a DWORD every time a
// shader is added with this match.
EffectVariablePtr EffectFileParser::ApplyMatchState() {
  if (m_strMatchName.empty()) return nullptr;
  EffectVariablePtr variable = UseVariable(m_strMatchName);
  if (m_nMatchDefault >= 0) variable->SetDWORD(static_cast<uint32_t>(m_nMatchDefault));
  return variable;
}

// Children are handled in order, so a Declaration and a Match must come before the Code they apply
// to. An element with both Code and Link adds two shaders to the pass.
void EffectFileParser::ParseVertexShader(const TiXmlElement* element) {
  ResetMatchState(element);
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Is(child, "Declaration"))
      ParseDeclaration(child);
    else if (Is(child, "Code"))
      CreateVertexShader(child);
    else if (Is(child, "Match"))
      ParseMatch(child);
  }
  const char* link = element->Attribute("Link");
  if (!link) return;
  auto it = m_NamedVertexShaders.find(link);
  if (it == m_NamedVertexShaders.end()) {
    AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
    return;
  }
  EffectVariablePtr variable = ApplyMatchState();
  // A linked shader uses the declaration and semantics stored with the named shader, not the
  // current m_Declaration.
  m_Pass.AddVertexShader(it->second.shader.Get(), it->second.declaration.Get(), MatchValue(), variable);
  m_Pass.ComputeDeclarationUsage(it->second.semantics);
}

void EffectFileParser::ParsePixelShader(const TiXmlElement* element) {
  ResetMatchState(element);
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Is(child, "Code"))
      CreatePixelShader(child);
    else if (Is(child, "Match"))
      ParseMatch(child);
  }
  const char* link = element->Attribute("Link");
  if (!link) return;
  auto it = m_NamedPixelShaders.find(link);
  if (it == m_NamedPixelShaders.end()) {
    AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
    return;
  }
  // The match state comes from this element's own Match child, not from the shader that is linked.
  EffectVariablePtr variable = ApplyMatchState();
  m_Pass.AddPixelShader(it->second.Get(), MatchValue(), variable);
}

// ---------------------------------------------------------------------------
// Shader creation
// ---------------------------------------------------------------------------

namespace {

// Compiles (Type "hlsl", with the given header builder) or assembles a Code
// element's text. Returns the code buffer, or null with the annotated
// compiler errors in `errors`.
ID3DXBuffer* CompileCode(const TiXmlElement* code, const std::string& text, bool hlsl, const char* defaultProfile,
                         std::string& errors) {
  // Both holders release their buffers on every return; the output buffer is detached only on
  // success.
  BufferHolder output, messages;
  HRESULT hr;
  if (hlsl) {
    // Entry defaults to "main" and Profile to the shader kind's default, for example "vs_2_0" for
    // vertex shaders.
    const std::string entry = code->Attribute("Entry") ? code->Attribute("Entry") : "main";
    const std::string profile = code->Attribute("Profile") ? code->Attribute("Profile") : defaultProfile;
    hr = D3DXCompileShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, entry.c_str(),
                           profile.c_str(), 0, &output.buffer, &messages.buffer, nullptr);
  } else {
    hr = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &output.buffer,
                            &messages.buffer);
  }
  if (SUCCEEDED(hr) && output.buffer) {
    ID3DXBuffer* result = output.buffer;
    output.buffer = nullptr;
    return result;
  }
  std::string compilerText;
  // The compiler's message buffer is bounded with strnlen by its own size, so text without a
  // terminating NUL is not read past its end.
  if (messages.buffer && messages.buffer->GetBufferPointer() && messages.buffer->GetBufferSize())
    compilerText.assign(static_cast<const char*>(messages.buffer->GetBufferPointer()),
                        strnlen(static_cast<const char*>(messages.buffer->GetBufferPointer()),
                                messages.buffer->GetBufferSize()));
  // Errors are matched against the text that was actually compiled, header included, so compiler
  // row numbers line up with `text` rather than with the Code element alone.
  errors = FormatShaderErrors(text, compilerText);
  return nullptr;
}

}  // namespace

// An HLSL compile failure throws, and ParseTechnique catches this to skip the whole technique. An
// assembly failure only adds a message, and the pass goes on without this shader.
void EffectFileParser::CreateVertexShader(const TiXmlElement* code) {
  const TiXmlNode* first = code->FirstChild();
  if (!first || !first->ToText()) return;
  const std::string source = first->Value();
  const bool hlsl = EqualNoCase(Attribute(code, "Type"), "hlsl");
  const std::string text = hlsl ? BuildVertexShaderHlslHeader(source) : source;

  std::string errors;
  BufferHolder compiled;
  compiled.buffer = CompileCode(code, text, hlsl, "vs_2_0", errors);
  if (!compiled.buffer) {
    if (hlsl) throw ErrorHlslShader();
    AddMessage(FormatString("Error in vertex shader: %s\n", errors.c_str()));
    return;
  }

  // With no device, both creations fail as D3DERR_INVALIDCALL and report an error.
  IDirect3DDevice9* device = DeviceStateManager::GetInstance()->GetDevice();
  const std::string effectName = m_pEffect->GetName();
  // Before any Declaration of the file the list is empty: the device refuses it.
  std::vector<D3DVERTEXELEMENT9> elements = m_Declaration;
  if (elements.empty()) elements.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
  IDirect3DVertexDeclaration9* declaration = nullptr;
  HRESULT hr = device ? device->CreateVertexDeclaration(elements.data(), &declaration) : D3DERR_INVALIDCALL;
  if (FAILED(hr) || !declaration) {
    AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n", effectName.c_str(),
                            DXGetErrorString(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
    throw ErrorVertexShaderLoading();
  }
  // After the Release the ComRef holds the only reference kept here. A throw below releases the
  // declaration through it, and the raw pointers passed to m_Pass stay valid while these refs are
  // alive.
  ComRef<IDirect3DVertexDeclaration9> declarationRef(declaration);
  declaration->Release();  // the holder keeps it

  IDirect3DVertexShader9* shader = nullptr;
  hr = device->CreateVertexShader(static_cast<const DWORD*>(compiled.buffer->GetBufferPointer()), &shader);
  if (FAILED(hr) || !shader) {
    AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", effectName.c_str(),
                            DXGetErrorString(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
    throw ErrorVertexShaderLoading();
  }
  ComRef<IDirect3DVertexShader9> shaderRef(shader);
  shader->Release();

  EffectVariablePtr variable = ApplyMatchState();
  m_Pass.AddVertexShader(shader, declaration, MatchValue(), variable);
  m_Pass.ComputeDeclarationUsage(m_Semantics);
  // The Name attribute stores the shader, its semantics and its declaration for Link. A later
  // shader with the same Name replaces the entry.
  if (!m_strShaderName.empty()) m_NamedVertexShaders[m_strShaderName] = {shaderRef, m_Semantics, declarationRef};
}

// Works like CreateVertexShader except that no vertex declaration is involved; stored entries hold
// only the shader.
void EffectFileParser::CreatePixelShader(const TiXmlElement* code) {
  const TiXmlNode* first = code->FirstChild();
  if (!first || !first->ToText()) return;
  const std::string source = first->Value();
  const bool hlsl = EqualNoCase(Attribute(code, "Type"), "hlsl");
  const std::string text = hlsl ? BuildPixelShaderHlslHeader(source) : source;

  std::string errors;
  BufferHolder compiled;
  compiled.buffer = CompileCode(code, text, hlsl, "ps_2_0", errors);
  if (!compiled.buffer) {
    if (hlsl) throw ErrorHlslShader();
    AddMessage(FormatString("Error in pixel shader: \n%s\n", errors.c_str()));
    return;
  }

  IDirect3DDevice9* device = DeviceStateManager::GetInstance()->GetDevice();
  IDirect3DPixelShader9* shader = nullptr;
  const HRESULT hr = device ? device->CreatePixelShader(static_cast<const DWORD*>(compiled.buffer->GetBufferPointer()),
                                                        &shader)
                            : D3DERR_INVALIDCALL;
  if (FAILED(hr) || !shader) {
    AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", m_pEffect->GetName().c_str(),
                            DXGetErrorString(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
    throw ErrorPixelShaderLoading();
  }
  ComRef<IDirect3DPixelShader9> shaderRef(shader);
  shader->Release();

  EffectVariablePtr variable = ApplyMatchState();
  m_Pass.AddPixelShader(shader, MatchValue(), variable);
  if (!m_strShaderName.empty()) m_NamedPixelShaders[m_strShaderName] = shaderRef;
}

// ---------------------------------------------------------------------------
// HLSL declarations and compiler errors
// ---------------------------------------------------------------------------

namespace {

// Float4 and Matrix always declare a single item. MatrixArray declares `count` float4x4s,
// MatrixArray4x3 declares count/3 float4x3s, and any other type declares `count` float4s. For
// example, MatrixArray4x3 with ArraySize 10 at c8 gives "float4x3 Bones[10] : register(c8);".
void AppendConstantLines(std::string& out, const std::vector<ShaderConstantDeclaration>& declarations) {
  for (const ShaderConstantDeclaration& d : declarations) {
    const char* type = "float4";
    uint32_t length = d.count;
    if (EqualNoCase(d.type, "Float4")) {
      length = 1;
    } else if (EqualNoCase(d.type, "Matrix")) {
      type = "float4x4";
      length = 1;
    } else if (EqualNoCase(d.type, "MatrixArray")) {
      type = "float4x4";
    } else if (EqualNoCase(d.type, "MatrixArray4x3")) {
      type = "float4x3";
      length = d.count / 3;
    }
    // A length of 0 or 1 writes the name without brackets, so a one-element array is declared as a
    // scalar.
    if (length <= 1)
      out += FormatString("%s %s : register(c%u);\n", type, d.variable.c_str(), static_cast<unsigned>(d.reg));
    else
      out += FormatString("%s %s[%u] : register(c%u);\n", type, d.variable.c_str(), length,
                          static_cast<unsigned>(d.reg));
  }
}

}  // namespace

std::string EffectFileParser::BuildVertexShaderHlslHeader(const std::string& source) const {
  std::string out;
  AppendConstantLines(out, m_VertexConstantDeclarations);
  return out + source;
}

// Samplers come first, then a blank line, the constants and another blank line. Every one of these
// lines shifts the compiler's row numbers of the user's source.
std::string EffectFileParser::BuildPixelShaderHlslHeader(const std::string& source) const {
  std::string out;
  for (const SamplerDeclaration& s : m_SamplerDeclarations)
    out += FormatString("sampler %s : register(s%u);\n", s.variable.c_str(), static_cast<unsigned>(s.stage));
  out += "\n";
  AppendConstantLines(out, m_PixelConstantDeclarations);
  out += "\n";
  return out + source;
}

namespace {

// Reads decimal digits at text[i...]; false when there are none. Values that
// do not fit saturate.
bool ReadDigits(const std::string& text, size_t& i, unsigned long long* value) {
  // Before each step the value is checked against (max - digit) / 10, so a long run of digits
  // sticks at the maximum instead of wrapping. For example, "12," reads 12 and leaves i at the
  // comma.
  const size_t start = i;
  unsigned long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    v = v > (~0ull - digit) / 10 ? ~0ull : v * 10 + digit;
    ++i;
  }
  *value = v;
  return i > start;
}

// The last "(row,column):" of a compiler message line, as the greedy pattern
// .*\((\d+),(\d+)\):.* would take it, found by one scan from the right
// (no backtracking, so a line of any length costs no stack).
bool FindSourceLocation(const std::string& line, unsigned long long* row, unsigned long long* column) {
  // Each '(' is tried from the rightmost one leftwards, so the last full "(row,column):" wins.
  // Stopping at position 0 keeps `open - 1` from wrapping around. For example, "x.hlsl(12,5):
  // error" gives row 12 and column 5.
  for (size_t open = line.rfind('('); open != std::string::npos; open = open ? line.rfind('(', open - 1) : std::string::npos) {
    size_t i = open + 1;
    if (!ReadDigits(line, i, row) || i >= line.size() || line[i] != ',') continue;
    ++i;
    // `i + 1 < size` ensures both ')' and ':' exist before they are read, so "(3,4)" at the end of
    // a line, without a colon, is not a match.
    if (!ReadDigits(line, i, column) || i + 1 >= line.size() || line[i] != ')' || line[i + 1] != ':') continue;
    return true;
  }
  return false;
}

}  // namespace

// Compiler text is split at each '\n' and '\r', so "\r\n" yields an empty line between them that
// is dropped for having no location. Each located line is written as three lines: the message, the
// source line it names, and a caret after `column` spaces. Lines without a location are not
// written at all.
std::string FormatShaderErrors(const std::string& compiled, const std::string& errors) {
  std::vector<std::string> errorLines;
  {
    std::string line;
    for (char c : errors) {
      if (c == '\n' || c == '\r') {
        errorLines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    errorLines.push_back(line);
  }
  std::vector<std::string> sourceLines;
  {
    size_t start = 0;
    for (;;) {
      const size_t end = compiled.find('\n', start);
      sourceLines.push_back(compiled.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  // A column beyond any real line is drawn at this width at most.
  constexpr unsigned long long kMaxColumn = 4096;
  std::string out;
  for (const std::string& line : errorLines) {
    unsigned long long row = 0, column = 0;
    if (!FindSourceLocation(line, &row, &column)) continue;
    // The column is clamped to 4096, so a huge column number cannot build an enormous padding
    // string.
    if (column > kMaxColumn) column = kMaxColumn;
    out += line + "\n";
    // A line number outside the compiled text shows an empty source line.
    std::string source = row >= 1 && row <= sourceLines.size() ? sourceLines[row - 1] : std::string();
    while (!source.empty() && source.back() == '\r') source.pop_back();
    out += source + "\n";
    out += std::string(column, ' ') + "^\n";
  }
  return out;
}
