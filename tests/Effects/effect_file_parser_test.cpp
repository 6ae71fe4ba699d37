// Effect files parsed into effects on the recording device: the element walk
// with its case rules and messages, Disabled at every level, shader
// constants and their registers, declarations, Match variants, Name/Link,
// HLSL declarations and compiler errors, and the techniques a refused shader
// or an HLSL block drops.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EffectFileParser.h"
#include "EffectText.h"
#include "effects_test_kit.h"

namespace fxtest {
namespace {

// Code in CDATA, as effect files write it: TinyXML folds the line breaks of
// plain text into spaces.
const char* kVertexAsm = "<![CDATA[vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\n]]>";
const char* kPixelAsm = "<![CDATA[ps_1_1\nmov r0, v0\n]]>";

// Returns the first message that contains piece, whole, or an empty string when none does, so
// tests can compare it to a full expected message or to "" to test for presence.
std::string Contains(const std::vector<std::string>& messages, const std::string& piece) {
  for (const std::string& m : messages)
    if (m.find(piece) != std::string::npos) return m;
  return std::string();
}

// Fixture over DeviceTest: parser_ stays the same across the Parse calls of one test, so its HLSL
// headers reflect the last text it parsed, while effect_ and messages_ are refilled by every
// parse.
class EffectFileParserTest : public DeviceTest {
 protected:
  // Parses text into effect_; the messages land in messages_.
  bool Parse(const std::string& text) {
    // Resetting effect_ first keeps techniques from an earlier parse in the same test from being
    // counted with the new ones.
    effect_ = Effect();
    const bool ok = parser_.ParseEffectFile(text.data(), text.size(), effect_);
    parser_.GetMessages(messages_);
    return ok;
  }
  // The same text as a file read by its path (a parser of its own; an
  // empty name reads a file that does not exist).
  bool ParseFile(const std::string& text, const std::string& name = "effect_file_parser_test.xml") {
    // An empty name picks a path that is never written, so ParseEffectFileByPath meets a missing
    // file.
    const std::string path = ::testing::TempDir() + (name.empty() ? "no-such-effect.xml" : name);
    // The temporary ofstream is closed at the end of this statement, so the file is complete
    // before the parser opens it; binary mode keeps "\r\n" line ends as the text spells them.
    if (!name.empty()) std::ofstream(path, std::ios::binary) << text;
    effect_ = Effect();
    // A parser of its own, so parser_ and the HLSL headers it builds stay as the last in-memory
    // parse left them.
    EffectFileParser parser;
    const bool ok = parser.ParseEffectFileByPath(path.c_str(), effect_);
    parser.GetMessages(messages_);
    // The file is removed after the parse; for the missing-file case remove fails and its result
    // is ignored.
    std::remove(path.c_str());
    return ok;
  }
  // text inside <Effect><Name>Fx</Name><Technique><Name>T</Name> ... .
  bool ParseTechnique(const std::string& body) {
    // Every technique-level test wraps its body in an effect named Fx holding a technique named T,
    // which the GetEffectName check and the HLSL message depend on.
    return Parse("<Effect><Name>Fx</Name><Technique><Name>T</Name>" + body + "</Technique></Effect>");
  }
  bool ParsePass(const std::string& body) { return ParseTechnique("<Pass>" + body + "</Pass>"); }
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void,
  // and this one returns a reference.
  Pass& OnlyPass() {
    EXPECT_EQ(effect_.GetTechniqueCount(), 1);
    EXPECT_EQ(effect_.GetTechnique(0)->GetPassCount(), 1);
    return *effect_.GetTechnique(0)->GetPass(0);
  }
  std::string Message(const std::string& piece) const { return Contains(messages_, piece); }

  EffectFileParser parser_;
  Effect effect_;
  std::vector<std::string> messages_;
};

// Element names, state names and value names are matched in any case; a Texture holding only a
// comment adds no condition, and a Type attribute fills the second field of its condition.
TEST_F(EffectFileParserTest, ElementStateAndValueNamesIgnoreCase) {
  ASSERT_TRUE(Parse(
      "<effect><name>Fx</name><condition><texture>Diffuse</texture><TEXTURE Type=\"Cube\">Bump</TEXTURE>"
      "<Texture><!-- none --></Texture></condition>"
      "<technique><name>T</name><pass><stage><texturestagestate State=\"colorop\" Value=\"modulate\"/></stage>"
      "<RENDERSTATE State=\"AlphaBlendEnable\" Value=\"True\"/></pass></technique></effect>"));
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(effect_.GetName(), "Fx");
  EXPECT_EQ(effect_.GetConditions(),
            (std::vector<EffectCondition>{{"Diffuse", ""}, {"Bump", "Cube"}}));
  Pass& pass = OnlyPass();
  ASSERT_EQ(pass.GetTextureStageStates().size(), 1u);
  EXPECT_EQ(pass.GetTextureStageStates()[0].stage, 0u);
  EXPECT_EQ(pass.GetTextureStageStates()[0].state, static_cast<uint32_t>(D3DTSS_COLOROP));
  // "modulate" is read as D3DTOP_MODULATE, whose DWORD is 4.
  EXPECT_EQ(pass.GetTextureStageStates()[0].variable->GetDWORD(), 4u);
  // A literal value gets a variable with this fixed name rather than one the file names.
  EXPECT_EQ(pass.GetRenderStates()[0].variable->GetName(), "LocalRenderState");
  EXPECT_EQ(effect_.GetTechnique(0)->GetName(), "T");
  EXPECT_EQ(effect_.GetTechnique(0)->GetEffectName(), "Fx");
}

TEST_F(EffectFileParserTest, VariableReferencesAreSharedByThePassesOfATechnique) {
  ASSERT_TRUE(ParseTechnique(
      "<Pass><Stage><Texture Value=\"variable:Diffuse\"/>"
      "<TextureStageState State=\"ColorArg1\" Value=\"Variable:Arg\"/></Stage>"
      "<RenderState State=\"TextureFactor\" Value=\"Variable:\"/>"
      "<RenderState State=\"TextureFactor\" Value=\"Variable\"/>"
      "<Transform State=\"Texture0\" Value=\"Variable:DiffuseTransformMatrix\"/></Pass>"
      "<Pass><Stage><Texture Value=\"Variable:Diffuse\"/></Stage></Pass>"));
  Technique* t = effect_.GetTechnique(0);
  ASSERT_EQ(t->GetPassCount(), 2);
  // The same pointer: the second pass reuses the variable the first pass created for Diffuse, and
  // FindPassVariable records both pass indexes, 0 and 1.
  EXPECT_EQ(t->GetPass(0)->GetTextures()[0].variable, t->GetPass(1)->GetTextures()[0].variable);
  EXPECT_EQ(t->GetPass(0)->GetTextures()[0].variable->GetName(), "Diffuse");
  EXPECT_EQ(*t->FindPassVariable("Diffuse"), (std::set<int32_t>{0, 1}));
  EXPECT_TRUE(t->HasPassVariable(""));  // "Variable:" alone names the empty name
  // Of the two TextureFactor states only "Variable:" is kept; plain "Variable" has no colon, is
  // read as a number and is refused with the dec-or-hex message.
  EXPECT_EQ(t->GetPass(0)->GetRenderStates().size(), 1u);
  EXPECT_EQ(Message("Error: Find: Variable; expected: dec or hex number."),
            "Error: Find: Variable; expected: dec or hex number.");
  EXPECT_EQ(t->GetPass(0)->GetTransforms()[0].transform, static_cast<uint32_t>(D3DTS_TEXTURE0));
  // Built from the last parse: Diffuse gets one sampler line at s0 although both passes use it,
  // then one blank line where the pixel constants would follow and a second one before the code.
  EXPECT_EQ(parser_.BuildPixelShaderHlslHeader("x"), "sampler Diffuse : register(s0);\n\n\nx");
}

// Each bad entry is dropped with its own message while the rest of the pass is still read.
TEST_F(EffectFileParserTest, BadEntriesCostOnlyThemselvesWithTheirMessages) {
  ASSERT_TRUE(ParsePass(
      "<RenderState State=\"AlphaBlend\" Value=\"True\"/>"
      "<RenderState State=\"ZWriteEnable\" Value=\"Yes\"/>"
      "<RenderState Value=\"True\"/>"
      "<Transform State=\"World\" Value=\"Variable:W\"/>"
      "<Transform State=\"View\" Value=\"identity\"/>"
      "<Stage><Texture Value=\"wood.png\"/><SamplerState State=\"AddressU\" Value=\"Clamp\"/></Stage>"
      "<Texture Value=\"Variable:Ignored\"/><TextureStageState State=\"ColorOp\" Value=\"Add\"/>"
      "<RenderState State=\"Lighting\" Value=\"False\"/>"));
  // The message for an unknown render state lists the accepted names in upper case, starting with
  // ALPHABLENDENABLE and ending with ZWRITEENABLE.
  const std::string render = Message("Error: Find: AlphaBlend; expected: ALPHABLENDENABLE, ALPHAFUNC, ");
  EXPECT_NE(render.find(", ZFUNC, ZWRITEENABLE."), std::string::npos) << render;
  EXPECT_EQ(Message("Yes"), "Error: Find: Yes; expected: TRUE or FALSE.");
  EXPECT_NE(Message("Error: Find: ; expected: "), "");  // no State attribute
  // World is not among the accepted Transform states (PROJECTION, TEXTURE0 to TEXTURE7, VIEW);
  // this message ends with a newline, unlike the Find messages for render states.
  EXPECT_EQ(Message("World"), "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, "
                              "TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW\n");
  EXPECT_EQ(Message("Transformation"), "Transformation value must be variable\n");
  // A texture value that is not a variable gives only a warning, yet the texture is still not
  // added.
  EXPECT_EQ(Message("Warning"), "Warning: Texture value is not a variable(\"wood.png\").");
  // Six bad entries, six messages: the Texture and TextureStageState placed directly in the Pass,
  // outside any Stage, are dropped without a message.
  EXPECT_EQ(messages_.size(), 6u);
  Pass& pass = OnlyPass();
  EXPECT_EQ(pass.GetRenderStates().size(), 1u);  // Lighting
  // The sampler state is kept although the texture beside it in the same stage was refused.
  EXPECT_EQ(pass.GetSamplerStates().size(), 1u);
  EXPECT_TRUE(pass.GetTextures().empty());
  EXPECT_TRUE(pass.GetTextureStageStates().empty());
  EXPECT_TRUE(pass.GetTransforms().empty());
}

// Disabled ends reading at its own level: inside a Technique it drops the technique, inside a Pass
// the pass, inside a Stage only the entries after it.
TEST_F(EffectFileParserTest, DisabledDropsTheTechniqueThePassOrTheRestOfTheStage) {
  const std::string stageOp = "<TextureStageState State=\"ColorOp\" Value=\"Add\"/>";
  ASSERT_TRUE(Parse(
      "<Effect><Name>Fx</Name>"
      "<Technique><Name>A</Name><Pass/><Pass><RenderState State=\"Lighting\" Value=\"True\"/><Disabled/></Pass>"
      "<Pass><Stage>" + stageOp + "<Disabled/>" + stageOp + "</Stage><Stage>" + stageOp + "</Stage></Pass></Technique>"
      "<Technique><Name>B</Name><Pass/><Disabled/><Pass/></Technique>"
      "<Technique><Name>C</Name><Pass/></Technique></Effect>"));
  // Technique B is dropped whole, leaving A and C.
  ASSERT_EQ(effect_.GetTechniqueCount(), 2);
  Technique* a = effect_.GetTechnique(0);
  EXPECT_EQ(a->GetName(), "A");
  // A's second pass, with its Lighting state before Disabled, is dropped, leaving the empty pass
  // and the pass with stages.
  ASSERT_EQ(a->GetPassCount(), 2);
  const auto& states = a->GetPass(1)->GetTextureStageStates();
  // The op before Disabled in the first stage stays and the one after it goes; the op of the
  // second stage comes next and is numbered stage 1.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].stage, 0u);
  EXPECT_EQ(states[1].stage, 1u);
  // Pass 0 is the empty <Pass/>, so the dropped pass's Lighting state landed nowhere.
  EXPECT_TRUE(a->GetPass(0)->GetRenderStates().empty());
  EXPECT_EQ(effect_.GetTechnique(1)->GetName(), "C");
}

// Nine stages are numbered 0 to 8; stage 8 is refused with one message and the first eight
// textures are kept.
TEST_F(EffectFileParserTest, StagesBeyondTheEighthAreRefused) {
  std::string stages;
  for (int i = 0; i < 9; ++i) stages += "<Stage><Texture Value=\"Variable:T" + std::to_string(i) + "\"/></Stage>";
  ASSERT_TRUE(ParsePass(stages));
  EXPECT_EQ(messages_, (std::vector<std::string>{"Error: stage 8 out of range"}));
  Pass& pass = OnlyPass();
  ASSERT_EQ(pass.GetTextures().size(), 8u);
  EXPECT_EQ(pass.GetTextures().back().stage, 7u);
  dev_->ClearCalls();
  pass.Apply();
  // args[0] of SetTexture is the stage index; applying the pass must never set a texture on stage
  // 8 or beyond.
  for (const auto& call : dev_->Calls()) {
    if (call.method == "SetTexture") {
      EXPECT_LT(call.args[0], 8u);
    }
  }
}

// Only an Effect at the top of the document is read, and Parse reports whether one was found.
TEST_F(EffectFileParserTest, DocumentsWithoutATopLevelEffect) {
  struct Case {
    const char* text;
    bool found;
    const char* name;
    int techniques;
  };
  // Two top-level effects: the name comes from the last one and the techniques of both are kept,
  // two in all. A comment as the Name's first child leaves the name empty. An Effect under another
  // root is not found, nor is one in empty text.
  const Case cases[] = {
      {"<Effect><Name>One</Name><Technique><Pass/></Technique></Effect>"
       "<Effect><Name>Two</Name><Technique><Pass/></Technique></Effect>",
       true, "Two", 2},
      {"<Effect><Name><!-- c -->Text</Name></Effect>", true, "", 0},
      {"<Root><Effect><Name>Inner</Name></Effect></Root>", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), c.found) << c.text;
    EXPECT_EQ(effect_.GetName(), c.name) << c.text;
    EXPECT_EQ(effect_.GetTechniqueCount(), c.techniques) << c.text;
  }
}

// The text breaks off inside an attribute: Parse still returns true, keeps the Name read before
// the break and reports TinyXML's error with its row.
TEST_F(EffectFileParserTest, ABrokenFileKeepsWhatWasReadAndReportsTinyXmlsError) {
  EXPECT_TRUE(Parse("<Effect>\n<Name>Cut</Name>\n<Technique><Name>T</Name><Pass><RenderState State="));
  EXPECT_EQ(effect_.GetName(), "Cut");
  ASSERT_FALSE(messages_.empty());
  // rfind from position 0 checks that the message starts with the prefix.
  EXPECT_EQ(messages_[0].rfind("Error: XML error in row ", 0), 0u) << messages_[0];
  EXPECT_NE(messages_[0].find("Error reading Attributes"), std::string::npos) << messages_[0];
}

TEST_F(EffectFileParserTest, DeeplyNestedTextIsRefusedBeforeTheXmlReader) {
  // 21,000 nested elements used to cost the XML reader a minute (its work
  // grows with the square of the depth); text in memory and a file on disk
  // are read alike.
  std::string deep = "<Effect><Name>Deep</Name><Technique><Name>T</Name><Pass/></Technique>";
  // 21,000 opening tags after a complete technique: the whole text is refused before reading, so
  // even the Name and technique in front of them are not kept.
  for (int i = 0; i < 21000; ++i) deep += "<a>";
  // The Effect plus 255 Description elements makes exactly 256 levels, the deepest that is still
  // read.
  std::string limit = "<Effect><Name>Deep</Name>";
  for (int i = 1; i < 256; ++i) limit += "<Description>";
  for (int i = 1; i < 256; ++i) limit += "</Description>";
  limit += "</Effect>";
  // Text in memory and the same text written to a file must give the same results.
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    auto parse = [&](const std::string& text) { return fromFile ? ParseFile(text) : Parse(text); };
    EXPECT_FALSE(parse(deep));
    EXPECT_EQ(messages_,
              std::vector<std::string>{"Error: elements nested deeper than 256 levels; the effect text is not read"});
    EXPECT_EQ(effect_.GetTechniqueCount(), 0);
    EXPECT_EQ(effect_.GetName(), "");

    EXPECT_TRUE(parse(limit));
    EXPECT_EQ(effect_.GetName(), "Deep");
  }
  // A file with Windows line ends reads as with plain ones; a missing or
  // empty file holds no effect and names TinyXML's error.
  EXPECT_TRUE(ParseFile("<Effect>\r\n<Name>Lines</Name>\r\n</Effect>\r\n"));
  EXPECT_EQ(effect_.GetName(), "Lines");
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_FALSE(ParseFile(""));
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0].rfind("Error: XML error in row ", 0), 0u) << messages_[0];
  // The empty name reads a path that was never written; the missing file also gives a message
  // starting with the XML row prefix.
  EXPECT_FALSE(ParseFile("", ""));
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0].rfind("Error: XML error in row ", 0), 0u) << messages_[0];
}

// XmlNestingDepth reports the deepest count of open elements: self-closing tags, comments, the XML
// declaration, CDATA, DOCTYPE and a "/>" inside a quoted attribute add nothing, and text cut off
// inside a tag still counts the tags opened before it.
TEST(XmlNestingDepthTest, CountsOpeningTagsOnly) {
  struct Case {
    const char* text;
    size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"<a/>", 0},
      {"<a><b/><c></c></a>", 2},
      {"<?xml version=\"1.0\"?><!-- <x><y> --><a x=\"/>\"><b>", 2},
      {"<a><![CDATA[<b><c><d>]]></a>", 1},
      {"<!DOCTYPE a><a><b><c", 3},
      {"<a>x</a><b>y</b>", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlNestingDepth(c.text, std::strlen(c.text)), c.depth) << c.text;
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<a>";
  // With a bound of 10 the scan stops as soon as the depth passes it, returning 11 rather than
  // 3000.
  EXPECT_EQ(XmlNestingDepth(deep.data(), deep.size(), 10), 11u);  // stops past the bound
}

// Registers are handed out in document order: a constant without a Register attribute starts where
// the previous one ended, and an explicit Register moves that counter on.
TEST_F(EffectFileParserTest, ShaderConstantsTakeRegistersInOrder) {
  ASSERT_TRUE(ParsePass(
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
      "<VertexShaderConstant Type=\"matrix\" Value=\"Variable:WorldMatrix\"/>"
      "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"3\" Value=\"Variable:Lights\"/>"
      "<VertexShaderConstant Type=\"Float4\" Register=\"20\" Value=\"Variable:EyePosition\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:FogDensity\" Params=\"Fog\" ParamY=\"FogY\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"(1, 4000000, 0.003, 0)\"/>"
      "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"2\" Value=\"Variable:Bones\"/>"
      "<VertexShaderConstant Type=\"Float4\" ArraySize=\"4\" Value=\"Variable:Wide\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:AfterWide\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"1.0\"/>"
      "<VertexShaderConstant Type=\"Float3\" Value=\"Variable:X\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:MaterialDiffuse\"/>"));
  const auto& constants = OnlyPass().GetVertexShaderConstants();
  struct Expected {
    uint32_t reg;
    ShaderConstantType type;
    uint32_t size;
    const char* name;
  };
  // Worked through: two matrices take 4 registers each, c0 and c4; Lights, three float4, takes c8
  // to c10; EyePosition is placed at 20 and FogDensity follows at 21; the literal vector takes c22
  // with arraySize 0; Bones, two 4x3 matrices at 3 registers each, takes c23 to c28 with arraySize
  // 6; Wide, four float4, takes c29 to c32; AfterWide lands at 33. The Float4 "1.0" and the Float3
  // are refused and take no register.
  const Expected expected[] = {
      {0, ShaderConstantType::Matrix, 1, "WorldViewProjectionMatrix"},
      {4, ShaderConstantType::Matrix, 1, "WorldMatrix"},
      {8, ShaderConstantType::Float4Array, 3, "Lights"},
      {20, ShaderConstantType::Float4, 1, "EyePosition"},
      {21, ShaderConstantType::Float4, 1, "FogDensity"},
      {22, ShaderConstantType::Float4, 0, "LocalVertexShaderConstant"},
      {23, ShaderConstantType::MatrixArray4x3, 6, "Bones"},
      {29, ShaderConstantType::Float4, 4, "Wide"},
      {33, ShaderConstantType::Float4, 1, "AfterWide"},
  };
  ASSERT_EQ(constants.size(), std::size(expected));
  for (size_t i = 0; i < constants.size(); ++i) {
    EXPECT_EQ(constants[i].startRegister, expected[i].reg) << i;
    EXPECT_EQ(constants[i].type, expected[i].type) << i;
    EXPECT_EQ(constants[i].arraySize, expected[i].size) << i;
    EXPECT_EQ(constants[i].variable->GetName(), expected[i].name) << i;
  }
  // The literal's parenthesised components fill its vector, here y = 4000000.
  EXPECT_EQ(constants[5].variable->GetVector().y, 4000000.0f);
  // A Float4Array constant makes its variable a vector array.
  EXPECT_EQ(constants[2].variable->GetType(), TVVectorArray);
  EXPECT_EQ(constants[6].variable->GetArrayCapacity(), 6u);
  // Params names all four tuning parameters and ParamY replaces only the second.
  const TuningParameterNames fogParams{"Fog", "FogY", "Fog", "Fog"};
  EXPECT_EQ(effect_.GetTechnique(0)->GetVariables().at("FogDensity").params, fogParams);
  EXPECT_EQ(Message("1.0"), "Error in VertexShaderConstant->Value: Find 1.0; Expected variable or vector\n");
  EXPECT_EQ(Message("Float3"),
            "Error in VertexShaderConstant->Type: Find Float3; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
            "\"MatrixArray4x3\" or \"Float4Array\"\n");
  // Pixel constants count their registers apart from the vertex ones, starting again at 0.
  EXPECT_EQ(OnlyPass().GetPixelShaderConstants()[0].startRegister, 0u);

  // The vertex header declares only constants bound to named variables, in register order, with
  // the HLSL type of each kind; the literal at c22 is left out and the code follows unchanged.
  EXPECT_EQ(parser_.BuildVertexShaderHlslHeader("void main() {}"),
            "float4x4 WorldViewProjectionMatrix : register(c0);\n"
            "float4x4 WorldMatrix : register(c4);\n"
            "float4 Lights[3] : register(c8);\n"
            "float4 EyePosition : register(c20);\n"
            "float4 FogDensity : register(c21);\n"
            "float4x3 Bones[2] : register(c23);\n"
            "float4 Wide : register(c29);\n"
            "float4 AfterWide : register(c33);\n"
            "void main() {}");
}

// A constant whose registers would leave the constant file is refused whole, with a message naming
// the register range or the ArraySize.
TEST_F(EffectFileParserTest, RegistersOutsideTheConstantFileAreRefused) {
  ASSERT_TRUE(ParsePass(
      "<VertexShaderConstant Type=\"Float4\" Register=\"-5\" Value=\"Variable:Negative\"/>"
      "<VertexShaderConstant Type=\"Float4\" Register=\"r1\" Value=\"Variable:Unreadable\"/>"
      "<VertexShaderConstant Type=\"Matrix\" Register=\"253\" Value=\"Variable:PastTheEnd\"/>"
      "<VertexShaderConstant Type=\"MatrixArray\" ArraySize=\"100000000\" Value=\"Variable:Huge\"/>"
      "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"-2\" Value=\"Variable:NegativeSize\"/>"
      "<VertexShaderConstant Type=\"Matrix\" Register=\"252\" Value=\"Variable:LastFour\"/>"
      "<PixelShaderConstant Type=\"Float4\" Register=\"223\" Value=\"Variable:LastPixel\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:BeyondPixel\"/>"));
  EXPECT_EQ(Message("Find -5"), "Error in VertexShaderConstant->Register: Find -5; Expected Integer\n");
  EXPECT_EQ(Message("Find r1"), "Error in VertexShaderConstant->Register: Find r1; Expected Integer\n");
  // The test expects a Matrix at 253, needing c253 to c256, to be refused and one at 252, using
  // c252 to c255, to be kept.
  EXPECT_NE(Message("from c253"), "");
  // An ArraySize far past the file and a negative ArraySize are both refused.
  EXPECT_NE(Message("ArraySize 100000000"), "");
  EXPECT_NE(Message("ArraySize -2"), "");
  // The explicit pixel register 223 is accepted; the next constant would start at c224 and is
  // refused, so pixel constants end at c223.
  EXPECT_NE(Message("PixelShaderConstant->Register: registers from c224"), "");
  const Pass& pass = OnlyPass();
  // Of six vertex constants only LastFour is kept; Negative and Unreadable are refused on their
  // Register rather than placed at register 0.
  ASSERT_EQ(pass.GetVertexShaderConstants().size(), 1u);
  EXPECT_EQ(pass.GetVertexShaderConstants()[0].variable->GetName(), "LastFour");
  ASSERT_EQ(pass.GetPixelShaderConstants().size(), 1u);
  EXPECT_EQ(pass.GetPixelShaderConstants()[0].startRegister, 223u);
}

TEST_F(EffectFileParserTest, DeclarationsNumberStreamsOffsetsAndUsageIndexes) {
  ASSERT_TRUE(ParsePass(std::string(
      "<VertexShader><Declaration>"
      "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
      "<Register Number=\"1\" Type=\"Float2\" Semantics=\"TexCoord\"/>"
      "<Register Number=\"2\" Type=\"float2\" Semantics=\"Texcoord\"/>"
      "<Register Number=\"3\" Type=\"D3DCOLOR\" Semantics=\"Color\"/>"
      "<Register Number=\"4\" Type=\"Float3\" Semantics=\"PSize\"/>"
      "<Register Type=\"Float3\" Semantics=\"Normal\"/>"
      "<Register Number=\"6\" Type=\"Float3\"/></Stream>"
      "<Stream/>"
      "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Tangent\"/></Stream>"
      "</Declaration><Code>") + kVertexAsm + "</Code></VertexShader>"));
  // D3DCOLOR is not a declaration type name (COLOR is), and PSize is not an accepted semantic.
  EXPECT_NE(Message("Type: Find D3DCOLOR; Expected one of: COLOR, FLOAT1,"), "");
  EXPECT_NE(Message("Semantic: Find PSize; Expected one of: BINORMAL,"), "");
  // A Register without Number reads as the empty string and is refused as not an integer.
  EXPECT_EQ(Message("Number"), "Error in Declaration->Stream->Register->Number: Find ; Expected Integer\n");
  // A Register without Semantics is refused with its own empty-value message.
  EXPECT_EQ(Message("Semantics: empty"), "Error in Declaration->Stream->Register->Semantics: empty value\n");
  const Pass& pass = OnlyPass();
  ASSERT_EQ(pass.GetVertexShaders().size(), 1u);
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
  UINT count = MAXD3DDECLLENGTH;
  ASSERT_EQ(pass.GetVertexShaders()[0].declaration.Get()->GetDeclaration(elements, &count), D3D_OK);
  ASSERT_EQ(count, 5u);  // four elements and the end
  struct Expected {
    WORD stream, offset;
    BYTE type, usage, index;
  };
  // Offsets grow by element size within a stream: a Float3 is 12 bytes, so the first TexCoord
  // starts at 12 and the second, after an 8-byte Float2, at 20; the repeated semantic, in either
  // case, gets usage index 1. The empty <Stream/> still takes number 1, so Tangent goes to stream
  // 2 at offset 0.
  const Expected expected[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                               {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                               {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1},
                               {2, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(elements[i].Stream, expected[i].stream) << i;
    EXPECT_EQ(elements[i].Offset, expected[i].offset) << i;
    EXPECT_EQ(elements[i].Type, expected[i].type) << i;
    EXPECT_EQ(elements[i].Usage, expected[i].usage) << i;
    EXPECT_EQ(elements[i].UsageIndex, expected[i].index) << i;
  }
  // The fifth element is D3DDECL_END, whose Stream is 0xFF.
  EXPECT_EQ(elements[4].Stream, 0xFF);
  // The semantics of refused registers still count: Color and PSize are not
  // among the five, so they set the Position bit.
  EXPECT_EQ(pass.GetDeclarationUsage(), DU_POSITION | DU_TEXCOORD | DU_TANGENT);
  // A Tangent semantic in a pass's declaration marks its technique as needing tangents.
  EXPECT_TRUE(effect_.GetTechnique(0)->NeedsTangents());
}

// A register whose semantics name no usage counts as usage 0 (Position): the
// Position register after it takes index 1, a refused Color register still
// moves the Color index on.
TEST_F(EffectFileParserTest, RefusedRegistersRaiseTheirUsageCounter) {
  ASSERT_TRUE(ParsePass(std::string(
      "<VertexShader><Declaration>"
      "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"PSize\"/>"
      "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Position\"/>"
      "<Register Number=\"2\" Type=\"D3DCOLOR\" Semantics=\"Color\"/>"
      "<Register Number=\"3\" Type=\"Color\" Semantics=\"Color\"/></Stream>"
      "</Declaration><Code>") + kVertexAsm + "</Code></VertexShader>"));
  EXPECT_NE(Message("Semantic: Find PSize"), "");
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
  UINT count = MAXD3DDECLLENGTH;
  ASSERT_EQ(OnlyPass().GetVertexShaders().size(), 1u);
  ASSERT_EQ(OnlyPass().GetVertexShaders()[0].declaration.Get()->GetDeclaration(elements, &count), D3D_OK);
  // Refused registers take no space in the stream: Position starts at 0 although PSize came before
  // it, and Color starts at 12, right after Position, although the D3DCOLOR register sat between
  // them.
  ASSERT_EQ(count, 3u);  // two elements and the end
  EXPECT_EQ(elements[0].Usage, D3DDECLUSAGE_POSITION);
  EXPECT_EQ(elements[0].UsageIndex, 1);
  EXPECT_EQ(elements[0].Offset, 0);
  EXPECT_EQ(elements[1].Usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(elements[1].UsageIndex, 1);
  EXPECT_EQ(elements[1].Offset, 12);
}

// Six variants match Mode against 3 to 8, and Default on the first gives Mode the value 3; a Match
// with a plain "Mode" and one whose Equal is not an integer each keep their shader but add a
// message.
TEST_F(EffectFileParserTest, MatchVariantsStartFromTheirDefault) {
  std::string shaders;
  for (int equal = 3; equal <= 8; ++equal)
    shaders += "<PixelShader><Match Value=\"Variable:Mode\" Equal=\"" + std::to_string(equal) + "\"" +
               (equal == 3 ? " Default=\"3\"" : "") + "/><Code>" + kPixelAsm + "</Code></PixelShader>";
  ASSERT_TRUE(ParsePass(shaders + "<PixelShader><Match Value=\"Mode\" Equal=\"1\"/><Code>" + kPixelAsm +
                        "</Code></PixelShader><PixelShader><Match Value=\"Variable:Other\" Equal=\"x\"/><Code>" +
                        kPixelAsm + "</Code></PixelShader>"));
  EXPECT_EQ(Message("'Value'"), "Expected variable in 'Value' attribute\n");
  EXPECT_EQ(Message("'Equal'"), "Expected integer in 'Equal' attribute\n");
  const Pass& pass = OnlyPass();
  const auto& variants = pass.GetPixelShaders();
  ASSERT_EQ(variants.size(), 8u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(variants[i].matchValue, static_cast<uint32_t>(3 + i));
    // All six variants share the one variable created for Mode.
    EXPECT_EQ(variants[i].variable, variants[0].variable);
  }
  EXPECT_EQ(variants[6].variable, nullptr);  // a Match without a reference leaves no match
  EXPECT_EQ(variants[7].variable->GetName(), "Other");  // only the name took
  // Equal "x" is refused, so that variant keeps matchValue 0.
  EXPECT_EQ(variants[7].matchValue, 0u);
  EXPECT_EQ(variants[0].variable->GetDWORD(), 3u);

  dev_->ClearCalls();
  pass.Apply();
  // Apply binds the variant whose matchValue equals Mode: 3 picks variant 0, and after SetDWORD 6
  // it picks Equal 6, index 3 (6 minus 3).
  EXPECT_EQ(dev_->Last("SetPixelShader")->args[0], reinterpret_cast<uintptr_t>(variants[0].shader.Get()));
  effect_.GetTechnique(0)->SetDWORD("Mode", 6);
  pass.Apply();
  EXPECT_EQ(dev_->Last("SetPixelShader")->args[0], reinterpret_cast<uintptr_t>(variants[3].shader.Get()));
}

// A Link resolves only to a shader named earlier in the document, in any technique, including one
// that Disabled later drops.
TEST_F(EffectFileParserTest, LinksReachShadersNamedEarlierInTheFile) {
  const std::string declaration =
      "<Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
      "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Tangent\"/></Stream></Declaration>";
  ASSERT_TRUE(Parse(
      "<Effect><Name>Fx</Name>"
      "<Technique><Name>First</Name><Pass><VertexShader Link=\"Later\"/><PixelShader Link=\"LaterPs\"/>"
      "<VertexShader Name=\"Shared\">" + declaration + "<Code>" + kVertexAsm + "</Code></VertexShader>"
      "<PixelShader Name=\"SharedPs\"><Code>" + kPixelAsm + "</Code></PixelShader></Pass></Technique>"
      "<Technique><Name>Dropped</Name><Pass><VertexShader Name=\"Later\">" + declaration + "<Code>" + kVertexAsm +
      "</Code></VertexShader><Disabled/></Pass><Disabled/></Technique>"
      "<Technique><Name>Second</Name><Pass><VertexShader Link=\"Shared\"><Match Value=\"Variable:Skin\" Equal=\"1\"/>"
      "</VertexShader><VertexShader Link=\"Later\"/><PixelShader Link=\"SharedPs\"/></Pass></Technique>"
      "</Effect>"));
  // First links to shaders defined in the later technique Dropped, so both links fail with a
  // message each and add nothing; First keeps only the shaders it defines.
  EXPECT_EQ(Message("vertex shader Later"), "Can't find link to vertex shader Later\n");
  EXPECT_EQ(Message("pixel shader LaterPs"), "Can't find link to pixel shader LaterPs\n");
  ASSERT_EQ(effect_.GetTechniqueCount(), 2);
  const Pass& first = *effect_.GetTechnique(0)->GetPass(0);
  const Pass& second = *effect_.GetTechnique(1)->GetPass(0);
  ASSERT_EQ(first.GetVertexShaders().size(), 1u);
  ASSERT_EQ(second.GetVertexShaders().size(), 2u);
  // Second's first vertex shader links Shared and so shares its shader and declaration objects,
  // while its own Match sets the variant value to 1 and the variable to Skin.
  EXPECT_EQ(second.GetVertexShaders()[0].shader.Get(), first.GetVertexShaders()[0].shader.Get());
  EXPECT_EQ(second.GetVertexShaders()[0].declaration.Get(), first.GetVertexShaders()[0].declaration.Get());
  EXPECT_EQ(second.GetVertexShaders()[0].matchValue, 1u);
  EXPECT_EQ(second.GetVertexShaders()[0].variable->GetName(), "Skin");
  // The Tangent register of the linked declaration carries over to this pass.
  EXPECT_TRUE(second.NeedsTangents());
  // The shader of the dropped technique is still alive for its link.
  EXPECT_NE(second.GetVertexShaders()[1].shader.Get(), nullptr);
  EXPECT_EQ(second.GetPixelShaders()[0].shader.Get(), first.GetPixelShaders()[0].shader.Get());
}

// A vertex shader without a declaration fails to get one and drops its whole technique; an
// assembly error drops only that shader, so its technique stays with its render state. Code
// Type="asm" is read like Code without a Type.
TEST_F(EffectFileParserTest, RefusedShadersDropTheirTechniqueAndCompileErrorsOnlyTheShader) {
  ASSERT_TRUE(Parse(
      std::string("<Effect><Name>Fx</Name>"
                  "<Technique><Name>NoDeclaration</Name><Pass><VertexShader><Code>") + kVertexAsm +
      "</Code></VertexShader></Pass></Technique>"
      "<Technique><Name>BadAsm</Name><Pass><RenderState State=\"Lighting\" Value=\"False\"/>"
      "<PixelShader><Code><![CDATA[ps_1_1\nmov r0, v0\nbogus r9\n]]></Code></PixelShader></Pass></Technique>"
      "<Technique><Name>Kept</Name><Pass><PixelShader><Code Type=\"asm\">" + kPixelAsm +
      "</Code></PixelShader></Pass></Technique></Effect>"));
  EXPECT_EQ(Message("vertex declaration"), "Effect Fx: Failed to create vertex declaration: D3DERR_INVALIDCALL\n");
  const std::string asmError = Message("Error in pixel shader");
  EXPECT_EQ(asmError.rfind("Error in pixel shader: \n", 0), 0u) << asmError;
  EXPECT_NE(asmError.find("(3,"), std::string::npos) << asmError;
  EXPECT_NE(asmError.find("\nbogus r9\n"), std::string::npos) << asmError;
  ASSERT_EQ(effect_.GetTechniqueCount(), 2);
  EXPECT_EQ(effect_.GetTechnique(0)->GetName(), "BadAsm");
  EXPECT_TRUE(effect_.GetTechnique(0)->GetPass(0)->GetPixelShaders().empty());
  EXPECT_EQ(effect_.GetTechnique(0)->GetPass(0)->GetRenderStates().size(), 1u);
  EXPECT_EQ(effect_.GetTechnique(1)->GetPass(0)->GetPixelShaders().size(), 1u);

  // CreatePixelShader now returns D3DERR_INVALIDCALL, so even valid assembly is refused and its
  // technique dropped.
  dev_->ForceResult("CreatePixelShader", D3DERR_INVALIDCALL);
  ASSERT_TRUE(ParseTechnique(std::string("<Pass><PixelShader><Code>") + kPixelAsm + "</Code></PixelShader></Pass>"));
  EXPECT_EQ(Message("Failed"), "Effect Fx: Failed to create pixel shader: D3DERR_INVALIDCALL\n");
  EXPECT_EQ(effect_.GetTechniqueCount(), 0);
}

// HLSL blocks get the declarations of their pass; none compiles (the D3DX
// layer compiles no HLSL), so their technique is skipped with one message
// naming the effect file and the technique, and the effect keeps its other
// techniques.
TEST_F(EffectFileParserTest, TechniquesWithHlslAreSkippedWithOneMessage) {
  // The HLSL pixel shader is in the same pass as the stages and constants, so the headers are
  // built from them although the technique is then skipped.
  ASSERT_TRUE(ParsePass(
      "<Stage><Texture Value=\"Variable:Diffuse\"/></Stage><Stage><Texture Value=\"Variable:Light\"/></Stage>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldMatrix\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:FogDensity\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:MaterialDiffuse\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"(0, 0, 0, 1)\"/>"
      "<PixelShader><Code Type=\"hlsl\" Profile=\"ps_2_0\">float4 main() : COLOR { return 1; }</Code></PixelShader>"
      "<RenderState State=\"Lighting\" Value=\"False\"/>"));
  // Four constants without a Register: two matrices at c0 and c4, then float4 constants at c8 and
  // c9; the empty code adds nothing.
  EXPECT_EQ(parser_.BuildVertexShaderHlslHeader(""),
            "float4x4 WorldViewProjectionMatrix : register(c0);\n"
            "float4x4 WorldMatrix : register(c4);\n"
            "float4 EyePosition : register(c8);\n"
            "float4 FogDensity : register(c9);\n");
  // Samplers by stage, s0 and s1, a blank line, MaterialDiffuse at c0 with the literal left out,
  // another blank line, then the code.
  EXPECT_EQ(parser_.BuildPixelShaderHlslHeader("main"),
            "sampler Diffuse : register(s0);\nsampler Light : register(s1);\n\n"
            "float4 MaterialDiffuse : register(c0);\n\nmain");
  EXPECT_EQ(effect_.GetTechniqueCount(), 0);
  EXPECT_EQ(messages_, std::vector<std::string>{"Effect \"Fx\": technique \"T\" has an HLSL shader block, which is "
                                                "not read; the technique is skipped as one that does not validate"});

  // Read from a file, the technique named after its passes: the message
  // names the file; the assembly technique after it is kept.
  const std::string text = std::string("<Effect><Name>Fx</Name>"
                                       "<Technique><Pass><VertexShader><Code Type=\"HLSL\"><![CDATA[float4 main() "
                                       ": POSITION { return 0; }]]></Code></VertexShader></Pass><Name>Bumped</Name>"
                                       "</Technique><Technique><Name>Plain</Name><Pass><PixelShader><Code>") +
                           kPixelAsm + "</Code></PixelShader></Pass></Technique></Effect>";
  // The technique's Name comes after its Pass, yet the message names "Bumped", and Type="HLSL" in
  // upper case is recognised too.
  ASSERT_TRUE(ParseFile(text, "hlsl_effect.xml"));
  ASSERT_EQ(effect_.GetTechniqueCount(), 1);
  EXPECT_EQ(effect_.GetTechnique(0)->GetName(), "Plain");
  ASSERT_EQ(messages_.size(), 1u);
  // Read from a file, the message names "Effect file" and its path instead of the quoted effect
  // name.
  EXPECT_EQ(messages_[0], "Effect file " + ::testing::TempDir() +
                              "hlsl_effect.xml: technique \"Bumped\" has an HLSL shader block, which is not read; the "
                              "technique is skipped as one that does not validate");
}

// FormatShaderErrors keeps only error lines carrying a (line,column): location and puts under each
// the source line and a caret indented by the column.
TEST(FormatShaderErrorsTest, LocatedErrorsShowTheirLineAndACaret) {
  // Two declaration lines in front of the code: the code's third line is
  // line 5 of the compiled text.
  const std::string compiled =
      "float4x4 A : register(c0);\r\nfloat4 B : register(c4);\nfloat4 main() : POSITION\n{\n  return mul(A, C);\r\n}";
  // Worked through: (5,14) points at the fifth line of the compiled text, echoed without its "\r",
  // with 14 spaces before the caret; the line without a place is dropped; (9,2) lies past the last
  // line, so an empty line is echoed with a caret after two spaces. Line ends in both texts come
  // out as "\n".
  EXPECT_EQ(FormatShaderErrors(compiled, "memory(5,14): error X3004: undeclared identifier 'C'\r\n"
                                         "warning without place\nmemory(9,2): error: past the end"),
            "memory(5,14): error X3004: undeclared identifier 'C'\n"
            "  return mul(A, C);\n"
            "              ^\n"
            "memory(9,2): error: past the end\n"
            "\n"
            "  ^\n");
  // No located line leaves nothing to show.
  EXPECT_EQ(FormatShaderErrors("x", "no location here"), "");
  // The column is capped: the 31-character message line with its break makes 32, the echoed "x\n"
  // 2, and the caret line at most 4096 spaces plus "^\n".
  EXPECT_EQ(FormatShaderErrors("x", "m(1,99999999999999999999999): e").size(), 2 + 2 + 4096 + 2 + 30u);
  // The last place of a line counts, as with a greedy pattern; near misses
  // do not match.
  EXPECT_EQ(FormatShaderErrors("a\nbc", "f(1,0): (2,1): e"), "f(1,0): (2,1): e\nbc\n ^\n");
  // No colon after the parentheses, an empty number, a space inside or before the colon, or a
  // minus sign: none is a location.
  for (const char* miss : {"m(1,2)", "m(,2): e", "m(1,): e", "m(1 ,2): e", "m(-1,2): e", "m(1,2) : e"})
    EXPECT_EQ(FormatShaderErrors("x", miss), "") << miss;
  EXPECT_EQ(FormatShaderErrors("x", "m(1,2):"), "m(1,2):\nx\n  ^\n");
}

TEST(FormatShaderErrorsTest, AVeryLongWordIsScannedWithoutRecursion) {
  // A 30,000-character word in the code comes back in the compiler's message.
  const std::string word(30000, 'w');
  const std::string errors = "memory(1,3): error: unknown instruction " + word + "\n" + word;
  const std::string out = FormatShaderErrors("ps_2_0 " + word, errors);
  // The 30,000-character word passes through whole in both the message and the echoed line; column
  // 3 gives three spaces.
  EXPECT_EQ(out, "memory(1,3): error: unknown instruction " + word + "\nps_2_0 " + word + "\n   ^\n");
}

TEST(ParserHelpersTest, ReferencesVectorsAndTypes) {
  std::string name = "unchanged";
  // Without a colon the reference is refused and name is left as it was; the prefix is matched in
  // any case.
  EXPECT_FALSE(ParseVariableReference("Variable", name));
  EXPECT_EQ(name, "unchanged");
  EXPECT_TRUE(ParseVariableReference("VARIABLE:Diffuse", name));
  EXPECT_EQ(name, "Diffuse");

  EffectVariable v("V", "");
  // A missing closing parenthesis is accepted as long as four components are read.
  EXPECT_TRUE(ParseVector4("(1, 2.5, -3, 4", v));
  EXPECT_EQ(v.GetVector(), D3DXVECTOR4(1, 2.5f, -3, 4));
  EffectVariable d("D", "");
  d.SetDWORD(5);
  // On a DWORD variable the vector text still parses and returns true, yet the variable keeps its
  // DWORD type.
  EXPECT_TRUE(ParseVector4("(1,2,3,4)", d));
  EXPECT_EQ(d.GetType(), TVDWORD);
  // Three components are not enough.
  EXPECT_FALSE(ParseVector4("(1, 2, 3)", v));

  std::string expected;
  // The type name is matched in any case, and expected stays empty when it is found.
  EXPECT_EQ(ParseConstantType("MATRIXARRAY4X3", expected), ShaderConstantKind::MatrixArray4x3);
  EXPECT_EQ(expected, "");
}

// What a technique's LightsPerPass element may say.
TEST_F(EffectFileParserTest, LightsPerPassOutsideOneToEightKeepsOneLightAPass) {
  // Values 1 to 8 are taken as they are; 0, 9, a word and the empty text each fall back to one
  // light a pass with a message naming LightsPerPass.
  const struct {
    const char* text;
    int lights;
    bool message;
  } cases[] = {{"3", 3, false}, {"8", 8, false}, {"0", 1, true}, {"9", 1, true}, {"two", 1, true}, {"", 1, true}};
  for (const auto& c : cases) {
    // Each case is a new parse on the same parser_, with effect_ reset by Parse.
    ASSERT_TRUE(ParseTechnique(std::string("<LightsPerPass>") + c.text + "</LightsPerPass><Pass/>")) << c.text;
    ASSERT_EQ(effect_.GetTechniqueCount(), 1) << c.text;
    EXPECT_EQ(effect_.GetTechnique(0)->GetLightsPerPass(), c.lights) << c.text;
    EXPECT_EQ(!Message("LightsPerPass").empty(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace fxtest
