// The state-name tables and value parsers: one table of (kind, state, value)
// to (number or expected text).
#include <d3d9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "EffectStateTables.h"

namespace {

// Picks which lookup and parse pair a case runs through.
enum class Kind { Stage, Sampler, Render };

// Float states are stored as the raw bits of the float in the 32-bit value, so an expected number
// is built the same way: Bits(-0.25f) is what "-0.25" must parse to. memcpy copies the bytes
// without type punning.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The full list of texture-op names, expected as the error text for an unknown op. Names appear
// upper case, in alphabetical order and without underscores, so D3DTOP_MODULATEINVALPHA_ADDCOLOR
// is spelt MODULATEINVALPHAADDCOLOR.
const char* kOps =
    "ADD, ADDSIGNED, ADDSIGNED2X, ADDSMOOTH, BLENDCURRENTALPHA, BLENDDIFFUSEALPHA, BLENDFACTORALPHA, "
    "BLENDTEXTUREALPHA, BLENDTEXTUREALPHAPM, BUMPENVMAP, BUMPENVMAPLUMINANCE, DISABLE, DOTPRODUCT3, LERP, "
    "MODULATE, MODULATE2X, MODULATE4X, MODULATEALPHAADDCOLOR, MODULATECOLORADDALPHA, MODULATEINVALPHAADDCOLOR, "
    "MODULATEINVCOLORADDALPHA, MULTIPLYADD, PREMODULATE, SELECTARG1, SELECTARG2, SUBTRACT";
// The accepted transform-flag texts. Combinations exist only as COUNTn|PROJECTED with no spaces,
// so "COUNT2 | PROJECTED" and "PROJECTED|COUNT2" both fail with this list.
const char* kFlags =
    "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, COUNT4|PROJECTED, "
    "DISABLE, PROJECTED";

// number is checked only when expected is empty; on a failure the parsed value must be 0 instead.
struct ValueCase {
  Kind kind;
  const char* state;
  const char* value;
  uint32_t number;       // when expected is empty
  const char* expected;  // "" for success
};

// Names and values match in any case. Numbers accept decimal, 0x hex and leading-zero octal ("010"
// gives 8). Parsing stops at the first non-digit ("100abc" gives 100), and "-1" wraps to
// 0xFFFFFFFF. Flag texts combine, "Count2|Projected" giving 2 | 256 = 258. Booleans accept only
// TRUE or FALSE, so "1" and "Yes" fail.
TEST(EffectStateTables, StateAndValueTextsGiveNumbersOrTheExpectedText) {
  const ValueCase cases[] = {
      {Kind::Stage, "ColorOp", "Modulate2x", D3DTOP_MODULATE2X, ""},
      {Kind::Stage, "COLOROP", "MODULATE2X", D3DTOP_MODULATE2X, ""},
      {Kind::Stage, "colorop", "modulateinvalphaaddcolor", D3DTOP_MODULATEINVALPHA_ADDCOLOR, ""},
      {Kind::Stage, "AlphaOp", "Blend", 0, kOps},
      {Kind::Stage, "ColorArg1", "Texture", D3DTA_TEXTURE, ""},
      {Kind::Stage, "ResultArg", "temp", D3DTA_TEMP, ""},
      {Kind::Stage, "ColorArg2", "Texture|Complement", 0,
       "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
      {Kind::Stage, "BumpEnvMat01", "-0.25", Bits(-0.25f), ""},
      {Kind::Stage, "BumpEnvLScale", "big", 0, "float number"},
      {Kind::Stage, "TexCoordIndex", "2", 2, ""},
      {Kind::Stage, "TexCoordIndex", "0x10", 16, ""},
      {Kind::Stage, "TexCoordIndex", "010", 8, ""},
      {Kind::Stage, "TexCoordIndex", "CameraSpaceReflectionVector", 0x30000, ""},
      {Kind::Stage, "TexCoordIndex", "Sphere", 0,
       "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
      {Kind::Stage, "TextureTransformFlags", "Count2|Projected", 258, ""},
      {Kind::Stage, "TextureTransformFlags", "COUNT2 | PROJECTED", 0, kFlags},
      {Kind::Stage, "TextureTransformFlags", "PROJECTED|COUNT2", 0, kFlags},
      {Kind::Sampler, "AddressU", "Clamp", D3DTADDRESS_CLAMP, ""},
      {Kind::Sampler, "AddressW", "MirrorOnce", D3DTADDRESS_MIRRORONCE, ""},
      {Kind::Sampler, "MinFilter", "Anisotropic", D3DTEXF_ANISOTROPIC, ""},
      {Kind::Sampler, "MipFilter", "Trilinear", 0, "ANISOTROPIC, LINEAR, NONE, POINT"},
      {Kind::Sampler, "MipMapLodBias", "-1.5", Bits(-1.5f), ""},
      {Kind::Sampler, "MaxAnisotropy", "0x8", 8, ""},
      {Kind::Sampler, "BorderColor", "black", 0, "dec or hex number"},
      {Kind::Render, "ZWriteEnable", "True", 1, ""},
      {Kind::Render, "AlphaBlendEnable", "false", 0, ""},
      {Kind::Render, "ZWriteEnable", "1", 0, "TRUE or FALSE"},
      {Kind::Render, "ZWriteEnable", "Yes", 0, "TRUE or FALSE"},
      {Kind::Render, "ZEnable", "UseW", D3DZB_USEW, ""},
      {Kind::Render, "SrcBlend", "InvSrcAlpha", D3DBLEND_INVSRCALPHA, ""},
      {Kind::Render, "DestBlend", "BlendFactor", 0,
       "BOTHINVSRCALPHA, BOTHSRCALPHA, DESTALPHA, DESTCOLOR, INVDESTALPHA, INVDESTCOLOR, INVSRCALPHA, INVSRCCOLOR, "
       "ONE, SRCALPHA, SRCALPHASAT, SRCCOLOR, ZERO"},
      {Kind::Render, "CullMode", "CCW", D3DCULL_CCW, ""},
      {Kind::Render, "ZFunc", "LessEqual", D3DCMP_LESSEQUAL, ""},
      {Kind::Render, "FogTableMode", "Exp2", D3DFOG_EXP2, ""},
      {Kind::Render, "StencilPass", "IncrSat", D3DSTENCILOP_INCRSAT, ""},
      {Kind::Render, "DiffuseMaterialSource", "Color2", D3DMCS_COLOR2, ""},
      {Kind::Render, "VertexBlend", "0Weights", 256, ""},
      {Kind::Render, "VertexBlend", "Tweening", 255, ""},
      {Kind::Render, "PatchEdgeStyle", "Continuous", 1, ""},
      {Kind::Render, "DebugMonitorToken", "Disable", 1, ""},
      {Kind::Render, "BlendOp", "RevSubtract", D3DBLENDOP_REVSUBTRACT, ""},
      {Kind::Render, "TextureFactor", "0xFF808080", 0xFF808080u, ""},
      {Kind::Render, "AlphaRef", "100abc", 100, ""},
      {Kind::Render, "AlphaRef", "-1", 0xFFFFFFFFu, ""},
      {Kind::Render, "Wrap3", "abc", 0, "dec or hex number"},
      {Kind::Render, "FogStart", "1e3", Bits(1000.0f), ""},
      {Kind::Render, "DepthBias", "-0.0001", Bits(-0.0001f), ""},
      {Kind::Render, "PointSizeMax", "none", 0, "float number"},
  };
  // SCOPED_TRACE labels any failure with the state and value text; the state name is looked up
  // first and its number is what the value parser receives.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " = " + c.value);
    std::string stateExpected;
    uint32_t state = 0;
    switch (c.kind) {
      case Kind::Stage: state = LookupTextureStageState(c.state, stateExpected); break;
      case Kind::Sampler: state = LookupSamplerState(c.state, stateExpected); break;
      case Kind::Render: state = LookupRenderState(c.state, stateExpected); break;
    }
    // The assertion ends the test at an unknown state name, since parsing a value against state 0
    // would test nothing.
    ASSERT_EQ(stateExpected, "");
    std::string expected;
    uint32_t value = 0;
    switch (c.kind) {
      case Kind::Stage: value = ParseTextureStageStateValue(state, c.value, expected); break;
      case Kind::Sampler: value = ParseSamplerStateValue(state, c.value, expected); break;
      case Kind::Render: value = ParseRenderStateValue(state, c.value, expected); break;
    }
    EXPECT_EQ(expected, c.expected);
    if (expected.empty()) {
      EXPECT_EQ(value, c.number);
    } else {
      EXPECT_EQ(value, 0u);
    }
  }
}

// An unknown name returns 0 and fills the out-string with every name in its table, upper case and
// sorted, joined by ", ". "Constant", "SRGBTexture" and "World" are names these tables do not
// hold.
TEST(EffectStateTables, UnknownNamesListTheWholeTableInByteOrder) {
  struct NameCase {
    uint32_t (*lookup)(const std::string&, std::string&);
    const char* name;
    const char* expected;
  };
  const NameCase cases[] = {
      {LookupTextureStageState, "Constant",
       "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, "
       "BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, "
       "TEXTURETRANSFORMFLAGS"},
      {LookupSamplerState, "SRGBTexture",
       "ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, MINFILTER, MIPFILTER, "
       "MIPMAPLODBIAS"},
      {LookupTransformState, "World",
       "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW"},
      {LookupDeclarationType, "D3DCOLOR", "COLOR, FLOAT1, FLOAT2, FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4"},
      {LookupDeclarationUsage, "PSize",
       "BINORMAL, BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD"},
  };
  for (const NameCase& c : cases) {
    std::string expected = "";
    EXPECT_EQ(c.lookup(c.name, expected), 0u) << c.name;
    EXPECT_EQ(expected, c.expected) << c.name;
  }

  std::string renderNames;
  // "AlphaBlend" is only a prefix of ALPHABLENDENABLE, so the lookup fails and fills in the
  // render-state list. The list is long, so only its start, its end and its name count are
  // checked.
  LookupRenderState("AlphaBlend", renderNames);
  EXPECT_EQ(renderNames.rfind("ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, AMBIENT, ", 0), 0u);
  EXPECT_NE(renderNames.find(", WRAP7, ZENABLE, ZFUNC, ZWRITEENABLE"), std::string::npos);
  // 69 names means 68 separating commas.
  EXPECT_EQ(std::count(renderNames.begin(), renderNames.end(), ',') + 1, 69);
}

// Lookups return the Direct3D enum numbers, written as raw values where the test uses no constant.
// DeclarationTypeSize gives the bytes of a declaration type: FLOAT3 is 3 × 4 = 12, SHORT4 is 4 × 2
// = 8 and UNUSED is 0. The shared out-string stays empty because every lookup here succeeds.
TEST(EffectStateTables, NamesMapToTheirDirect3DNumbers) {
  std::string e;
  EXPECT_EQ(LookupRenderState("PointSizeMin", e), static_cast<uint32_t>(D3DRS_POINTSIZE_MIN));
  EXPECT_EQ(LookupRenderState("depthbias", e), static_cast<uint32_t>(D3DRS_DEPTHBIAS));
  EXPECT_EQ(LookupRenderState("BlendOp", e), static_cast<uint32_t>(D3DRS_BLENDOP));
  EXPECT_EQ(LookupTextureStageState("ResultArg", e), 28u);
  EXPECT_EQ(LookupSamplerState("MaxAnisotropy", e), 10u);
  EXPECT_EQ(LookupTransformState("Texture7", e), 23u);
  EXPECT_EQ(LookupTransformState("View", e), 2u);
  EXPECT_EQ(LookupDeclarationUsage("TexCoord", e), static_cast<uint32_t>(D3DDECLUSAGE_TEXCOORD));
  const uint32_t float3 = LookupDeclarationType("Float3", e);
  EXPECT_EQ(float3, static_cast<uint32_t>(D3DDECLTYPE_FLOAT3));
  EXPECT_EQ(DeclarationTypeSize(float3), 12u);
  EXPECT_EQ(DeclarationTypeSize(LookupDeclarationType("Short4", e)), 8u);
  EXPECT_EQ(DeclarationTypeSize(D3DDECLTYPE_UNUSED), 0u);
  EXPECT_EQ(e, "");
}

}  // namespace
