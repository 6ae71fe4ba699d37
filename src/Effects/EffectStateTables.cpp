// Sections: table type and lookup, value readers, texture-stage tables,
// sampler tables, render-state tables, transforms and declarations.
#include "EffectStateTables.h"

#include <d3d9.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// ---------------------------------------------------------------------------
// Table type and lookup
// ---------------------------------------------------------------------------

using NameTable = std::map<std::string, uint32_t>;  // ordered by byte value

// Upper-cases byte by byte through unsigned char, since std::toupper on a negative char is
// undefined; in the default C locale only ASCII letters change.
std::string ToUpper(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Appends the keys in map order, comma-separated, to whatever expected already holds; for
// CullModes this gives CCW, CW, NONE.
void AppendNames(const NameTable& table, std::string& expected) {
  bool first = true;
  for (const auto& entry : table) {
    if (!first) expected += ", ";
    expected += entry.first;
    first = false;
  }
}

// The name is upper-cased and must equal a key whole, so Count2|Projected finds COUNT2|PROJECTED
// but COUNT2 | PROJECTED misses. A miss returns 0, which is also a real value in some tables
// (FALSE in ZBufferTypes, POSITION in DeclarationUsages), so a caller tells a miss only by the
// names added to expected.
uint32_t Lookup(const NameTable& table, const std::string& name, std::string& expected) {
  auto it = table.find(ToUpper(name));
  if (it != table.end()) return it->second;
  AppendNames(table, expected);
  return 0;
}

// ---------------------------------------------------------------------------
// Value readers
// ---------------------------------------------------------------------------

// "TRUE" 1, "FALSE" 0, any case.
uint32_t ReadBoolean(const std::string& value, std::string& expected) {
  // Unlike Lookup, a miss overwrites expected rather than appending, and returns 0, the same as
  // FALSE.
  const std::string upper = ToUpper(value);
  if (upper == "TRUE") return 1;
  if (upper == "FALSE") return 0;
  expected = "TRUE or FALSE";
  return 0;
}

// What the C format "%i" reads (sign, decimal, 0x hexadecimal or 0 octal, up
// to the first character that does not fit), else "0x%x"; the low 32 bits.
bool ReadInteger(const std::string& value, uint32_t& out) {
  const char* text = value.c_str();
  char* end = nullptr;
  // Base 0 gives the C rules: 010 is 8, 0x1F is 31, 12abc is 12 and leading spaces are skipped; -1
  // keeps its low 32 bits, 0xFFFFFFFF, and a number past the long long range is clamped by
  // strtoll, leaving 0xFFFFFFFF or 0.
  const long long number = std::strtoll(text, &end, 0);
  if (end != text) {
    out = static_cast<uint32_t>(static_cast<unsigned long long>(number));
    return true;
  }
  unsigned int hex = 0;
  if (std::sscanf(text, "0x%x", &hex) == 1) {
    out = hex;
    return true;
  }
  return false;
}

// A miss overwrites expected and returns 0, which a valid 0 also returns.
uint32_t ReadIntegerValue(const std::string& value, std::string& expected) {
  uint32_t out = 0;
  if (ReadInteger(value, out)) return out;
  expected = "dec or hex number";
  return 0;
}

// What "%f" reads, stored as the bits of the single-precision float.
uint32_t ReadFloatValue(const std::string& value, std::string& expected) {
  const char* text = value.c_str();
  char* end = nullptr;
  // strtof takes exponents, inf and nan as well as plain decimals; text that starts with no number
  // is a miss. The bits are copied with memcpy: 1.0 gives 0x3F800000, -0.5 gives 0xBF000000.
  const float number = std::strtof(text, &end);
  if (end == text) {
    expected = "float number";
    return 0;
  }
  uint32_t bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  return bits;
}

// ---------------------------------------------------------------------------
// Texture-stage tables
// ---------------------------------------------------------------------------

const NameTable& TextureStageStates() {
  // Keys are the D3DTSS_ names without the prefix, in upper case; each table is a function-local
  // static, built on first use and kept.
  static const NameTable table = {
      {"COLOROP", D3DTSS_COLOROP},           {"COLORARG1", D3DTSS_COLORARG1},
      {"COLORARG2", D3DTSS_COLORARG2},       {"ALPHAOP", D3DTSS_ALPHAOP},
      {"ALPHAARG1", D3DTSS_ALPHAARG1},       {"ALPHAARG2", D3DTSS_ALPHAARG2},
      {"BUMPENVMAT00", D3DTSS_BUMPENVMAT00}, {"BUMPENVMAT01", D3DTSS_BUMPENVMAT01},
      {"BUMPENVMAT10", D3DTSS_BUMPENVMAT10}, {"BUMPENVMAT11", D3DTSS_BUMPENVMAT11},
      {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX}, {"BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE},
      {"BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET}, {"TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS},
      {"COLORARG0", D3DTSS_COLORARG0},       {"ALPHAARG0", D3DTSS_ALPHAARG0},
      {"RESULTARG", D3DTSS_RESULTARG},
  };
  return table;
}

// Names drop the inner underscores of the D3D names as well: MODULATEALPHAADDCOLOR stands for
// D3DTOP_MODULATEALPHA_ADDCOLOR.
const NameTable& TextureOperations() {
  static const NameTable table = {
      {"DISABLE", D3DTOP_DISABLE},
      {"SELECTARG1", D3DTOP_SELECTARG1},
      {"SELECTARG2", D3DTOP_SELECTARG2},
      {"MODULATE", D3DTOP_MODULATE},
      {"MODULATE2X", D3DTOP_MODULATE2X},
      {"MODULATE4X", D3DTOP_MODULATE4X},
      {"ADD", D3DTOP_ADD},
      {"ADDSIGNED", D3DTOP_ADDSIGNED},
      {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X},
      {"SUBTRACT", D3DTOP_SUBTRACT},
      {"ADDSMOOTH", D3DTOP_ADDSMOOTH},
      {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA},
      {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA},
      {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA},
      {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM},
      {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA},
      {"PREMODULATE", D3DTOP_PREMODULATE},
      {"MODULATEALPHAADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR},
      {"MODULATECOLORADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA},
      {"MODULATEINVALPHAADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR},
      {"MODULATEINVCOLORADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA},
      {"BUMPENVMAP", D3DTOP_BUMPENVMAP},
      {"BUMPENVMAPLUMINANCE", D3DTOP_BUMPENVMAPLUMINANCE},
      {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3},
      {"MULTIPLYADD", D3DTOP_MULTIPLYADD},
      {"LERP", D3DTOP_LERP},
  };
  return table;
}

const NameTable& TextureArguments() {
  // The value must be one of these seven words as a whole; the lookup joins no flags, so no
  // argument can be combined with another here.
  static const NameTable table = {
      {"CURRENT", D3DTA_CURRENT}, {"DIFFUSE", D3DTA_DIFFUSE}, {"SELECTMASK", D3DTA_SELECTMASK},
      {"SPECULAR", D3DTA_SPECULAR}, {"TEMP", D3DTA_TEMP},     {"TEXTURE", D3DTA_TEXTURE},
      {"TFACTOR", D3DTA_TFACTOR},
  };
  return table;
}

const NameTable& CoordinateGeneration() {
  // Reached only for TEXCOORDINDEX text that is not a number; the flag is returned alone, which
  // pairs it with coordinate index 0.
  static const NameTable table = {
      {"CAMERASPACENORMAL", D3DTSS_TCI_CAMERASPACENORMAL},
      {"CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION},
      {"CAMERASPACEREFLECTIONVECTOR", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
  };
  return table;
}

const NameTable& TransformFlags() {
  // The lookup splits nothing, so each COUNTn|PROJECTED pair is listed whole: Count3|Projected
  // gives 3 | 256 = 259.
  static const NameTable table = {
      {"DISABLE", D3DTTFF_DISABLE},
      {"COUNT1", D3DTTFF_COUNT1},
      {"COUNT2", D3DTTFF_COUNT2},
      {"COUNT3", D3DTTFF_COUNT3},
      {"COUNT4", D3DTTFF_COUNT4},
      {"PROJECTED", D3DTTFF_PROJECTED},
      {"COUNT1|PROJECTED", D3DTTFF_COUNT1 | D3DTTFF_PROJECTED},
      {"COUNT2|PROJECTED", D3DTTFF_COUNT2 | D3DTTFF_PROJECTED},
      {"COUNT3|PROJECTED", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED},
      {"COUNT4|PROJECTED", D3DTTFF_COUNT4 | D3DTTFF_PROJECTED},
  };
  return table;
}

// ---------------------------------------------------------------------------
// Sampler tables
// ---------------------------------------------------------------------------

const NameTable& SamplerStates() {
  // Only these ten sampler states can be named; of them only the address, filter and LOD-bias
  // states get word or float readers, the rest take integers.
  static const NameTable table = {
      {"ADDRESSU", D3DSAMP_ADDRESSU},       {"ADDRESSV", D3DSAMP_ADDRESSV},
      {"ADDRESSW", D3DSAMP_ADDRESSW},       {"BORDERCOLOR", D3DSAMP_BORDERCOLOR},
      {"MAGFILTER", D3DSAMP_MAGFILTER},     {"MINFILTER", D3DSAMP_MINFILTER},
      {"MIPFILTER", D3DSAMP_MIPFILTER},     {"MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS},
      {"MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL}, {"MAXANISOTROPY", D3DSAMP_MAXANISOTROPY},
  };
  return table;
}

const NameTable& AddressModes() {
  static const NameTable table = {
      {"WRAP", D3DTADDRESS_WRAP},     {"MIRROR", D3DTADDRESS_MIRROR},         {"CLAMP", D3DTADDRESS_CLAMP},
      {"BORDER", D3DTADDRESS_BORDER}, {"MIRRORONCE", D3DTADDRESS_MIRRORONCE},
  };
  return table;
}

const NameTable& Filters() {
  // ANISOTROPIC is a filter word here, while MAXANISOTROPY itself takes an integer.
  static const NameTable table = {
      {"NONE", D3DTEXF_NONE}, {"POINT", D3DTEXF_POINT}, {"LINEAR", D3DTEXF_LINEAR}, {"ANISOTROPIC", D3DTEXF_ANISOTROPIC}};
  return table;
}

// ---------------------------------------------------------------------------
// Render-state tables
// ---------------------------------------------------------------------------

const NameTable& RenderStates() {
  // Keys drop D3DRS_ and any inner underscore: POINTSIZEMIN, POINTSCALEA and POINTSIZEMAX name
  // D3DRS_POINTSIZE_MIN, D3DRS_POINTSCALE_A and D3DRS_POINTSIZE_MAX.
  static const NameTable table = {
      {"ZENABLE", D3DRS_ZENABLE},
      {"FILLMODE", D3DRS_FILLMODE},
      {"SHADEMODE", D3DRS_SHADEMODE},
      {"ZWRITEENABLE", D3DRS_ZWRITEENABLE},
      {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE},
      {"LASTPIXEL", D3DRS_LASTPIXEL},
      {"SRCBLEND", D3DRS_SRCBLEND},
      {"DESTBLEND", D3DRS_DESTBLEND},
      {"CULLMODE", D3DRS_CULLMODE},
      {"ZFUNC", D3DRS_ZFUNC},
      {"ALPHAREF", D3DRS_ALPHAREF},
      {"ALPHAFUNC", D3DRS_ALPHAFUNC},
      {"DITHERENABLE", D3DRS_DITHERENABLE},
      {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE},
      {"FOGENABLE", D3DRS_FOGENABLE},
      {"SPECULARENABLE", D3DRS_SPECULARENABLE},
      {"FOGCOLOR", D3DRS_FOGCOLOR},
      {"FOGTABLEMODE", D3DRS_FOGTABLEMODE},
      {"FOGSTART", D3DRS_FOGSTART},
      {"FOGEND", D3DRS_FOGEND},
      {"FOGDENSITY", D3DRS_FOGDENSITY},
      {"DEPTHBIAS", D3DRS_DEPTHBIAS},
      {"RANGEFOGENABLE", D3DRS_RANGEFOGENABLE},
      {"STENCILENABLE", D3DRS_STENCILENABLE},
      {"STENCILFAIL", D3DRS_STENCILFAIL},
      {"STENCILZFAIL", D3DRS_STENCILZFAIL},
      {"STENCILPASS", D3DRS_STENCILPASS},
      {"STENCILFUNC", D3DRS_STENCILFUNC},
      {"STENCILREF", D3DRS_STENCILREF},
      {"STENCILMASK", D3DRS_STENCILMASK},
      {"STENCILWRITEMASK", D3DRS_STENCILWRITEMASK},
      {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR},
      {"WRAP0", D3DRS_WRAP0},
      {"WRAP1", D3DRS_WRAP1},
      {"WRAP2", D3DRS_WRAP2},
      {"WRAP3", D3DRS_WRAP3},
      {"WRAP4", D3DRS_WRAP4},
      {"WRAP5", D3DRS_WRAP5},
      {"WRAP6", D3DRS_WRAP6},
      {"WRAP7", D3DRS_WRAP7},
      {"CLIPPING", D3DRS_CLIPPING},
      {"LIGHTING", D3DRS_LIGHTING},
      {"AMBIENT", D3DRS_AMBIENT},
      {"FOGVERTEXMODE", D3DRS_FOGVERTEXMODE},
      {"COLORVERTEX", D3DRS_COLORVERTEX},
      {"LOCALVIEWER", D3DRS_LOCALVIEWER},
      {"NORMALIZENORMALS", D3DRS_NORMALIZENORMALS},
      {"DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE},
      {"SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE},
      {"AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE},
      {"EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE},
      {"VERTEXBLEND", D3DRS_VERTEXBLEND},
      {"CLIPPLANEENABLE", D3DRS_CLIPPLANEENABLE},
      {"POINTSIZE", D3DRS_POINTSIZE},
      {"POINTSIZEMIN", D3DRS_POINTSIZE_MIN},
      {"POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE},
      {"POINTSCALEENABLE", D3DRS_POINTSCALEENABLE},
      {"POINTSCALEA", D3DRS_POINTSCALE_A},
      {"POINTSCALEB", D3DRS_POINTSCALE_B},
      {"POINTSCALEC", D3DRS_POINTSCALE_C},
      {"MULTISAMPLEANTIALIAS", D3DRS_MULTISAMPLEANTIALIAS},
      {"MULTISAMPLEMASK", D3DRS_MULTISAMPLEMASK},
      {"PATCHEDGESTYLE", D3DRS_PATCHEDGESTYLE},
      {"DEBUGMONITORTOKEN", D3DRS_DEBUGMONITORTOKEN},
      {"POINTSIZEMAX", D3DRS_POINTSIZE_MAX},
      {"INDEXEDVERTEXBLENDENABLE", D3DRS_INDEXEDVERTEXBLENDENABLE},
      {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE},
      {"TWEENFACTOR", D3DRS_TWEENFACTOR},
      {"BLENDOP", D3DRS_BLENDOP},
  };
  return table;
}

const NameTable& ZBufferTypes() {
  // ZENABLE reads these words rather than the boolean reader, so USEW is a third choice, and TRUE
  // and FALSE give 1 and 0 through this table.
  static const NameTable table = {{"FALSE", D3DZB_FALSE}, {"TRUE", D3DZB_TRUE}, {"USEW", D3DZB_USEW}};
  return table;
}
const NameTable& FillModes() {
  static const NameTable table = {{"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME}, {"SOLID", D3DFILL_SOLID}};
  return table;
}
const NameTable& ShadeModes() {
  static const NameTable table = {{"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD}, {"PHONG", D3DSHADE_PHONG}};
  return table;
}
const NameTable& BlendFactors() {
  // SRCBLEND and DESTBLEND share these factors.
  static const NameTable table = {
      {"ZERO", D3DBLEND_ZERO},
      {"ONE", D3DBLEND_ONE},
      {"SRCCOLOR", D3DBLEND_SRCCOLOR},
      {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
      {"SRCALPHA", D3DBLEND_SRCALPHA},
      {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
      {"DESTALPHA", D3DBLEND_DESTALPHA},
      {"INVDESTALPHA", D3DBLEND_INVDESTALPHA},
      {"DESTCOLOR", D3DBLEND_DESTCOLOR},
      {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
      {"SRCALPHASAT", D3DBLEND_SRCALPHASAT},
      {"BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA},
      {"BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA},
  };
  return table;
}
const NameTable& CullModes() {
  static const NameTable table = {{"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}};
  return table;
}
const NameTable& CompareFunctions() {
  // ZFUNC, ALPHAFUNC and STENCILFUNC share these comparisons.
  static const NameTable table = {
      {"NEVER", D3DCMP_NEVER},     {"LESS", D3DCMP_LESS},         {"EQUAL", D3DCMP_EQUAL},
      {"LESSEQUAL", D3DCMP_LESSEQUAL}, {"GREATER", D3DCMP_GREATER}, {"NOTEQUAL", D3DCMP_NOTEQUAL},
      {"GREATEREQUAL", D3DCMP_GREATEREQUAL}, {"ALWAYS", D3DCMP_ALWAYS},
  };
  return table;
}
const NameTable& FogModes() {
  // FOGTABLEMODE and FOGVERTEXMODE share these modes.
  static const NameTable table = {
      {"NONE", D3DFOG_NONE}, {"EXP", D3DFOG_EXP}, {"EXP2", D3DFOG_EXP2}, {"LINEAR", D3DFOG_LINEAR}};
  return table;
}
const NameTable& StencilOperations() {
  static const NameTable table = {
      {"KEEP", D3DSTENCILOP_KEEP},       {"ZERO", D3DSTENCILOP_ZERO},       {"REPLACE", D3DSTENCILOP_REPLACE},
      {"INCRSAT", D3DSTENCILOP_INCRSAT}, {"DECRSAT", D3DSTENCILOP_DECRSAT}, {"INVERT", D3DSTENCILOP_INVERT},
      {"INCR", D3DSTENCILOP_INCR},       {"DECR", D3DSTENCILOP_DECR},
  };
  return table;
}
const NameTable& MaterialSources() {
  static const NameTable table = {{"MATERIAL", D3DMCS_MATERIAL}, {"COLOR1", D3DMCS_COLOR1}, {"COLOR2", D3DMCS_COLOR2}};
  return table;
}
const NameTable& VertexBlendFlags() {
  // Keys that begin with a digit are still whole words: 2Weights finds 2WEIGHTS, the digit left
  // alone by ToUpper.
  static const NameTable table = {
      {"DISABLE", D3DVBF_DISABLE},   {"1WEIGHTS", D3DVBF_1WEIGHTS}, {"2WEIGHTS", D3DVBF_2WEIGHTS},
      {"3WEIGHTS", D3DVBF_3WEIGHTS}, {"TWEENING", D3DVBF_TWEENING}, {"0WEIGHTS", D3DVBF_0WEIGHTS},
  };
  return table;
}
const NameTable& PatchEdgeStyles() {
  static const NameTable table = {{"DISCRETE", D3DPATCHEDGE_DISCRETE}, {"CONTINUOUS", D3DPATCHEDGE_CONTINUOUS}};
  return table;
}
const NameTable& DebugMonitorTokens() {
  static const NameTable table = {{"ENABLE", D3DDMT_ENABLE}, {"DISABLE", D3DDMT_DISABLE}};
  return table;
}
const NameTable& BlendOperations() {
  static const NameTable table = {{"ADD", D3DBLENDOP_ADD},
                                  {"SUBTRACT", D3DBLENDOP_SUBTRACT},
                                  {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
                                  {"MIN", D3DBLENDOP_MIN},
                                  {"MAX", D3DBLENDOP_MAX}};
  return table;
}

// ---------------------------------------------------------------------------
// Transforms and declarations
// ---------------------------------------------------------------------------

const NameTable& Transforms() {
  // Only VIEW, PROJECTION and the eight texture transforms can be named; any other name misses.
  static const NameTable table = {
      {"VIEW", D3DTS_VIEW},         {"PROJECTION", D3DTS_PROJECTION}, {"TEXTURE0", D3DTS_TEXTURE0},
      {"TEXTURE1", D3DTS_TEXTURE1}, {"TEXTURE2", D3DTS_TEXTURE2},     {"TEXTURE3", D3DTS_TEXTURE3},
      {"TEXTURE4", D3DTS_TEXTURE4}, {"TEXTURE5", D3DTS_TEXTURE5},     {"TEXTURE6", D3DTS_TEXTURE6},
      {"TEXTURE7", D3DTS_TEXTURE7},
  };
  return table;
}

const NameTable& DeclarationTypes() {
  // COLOR here is D3DDECLTYPE_D3DCOLOR; the same word in DeclarationUsages gives a different
  // value, since each lookup reads only its own table. Every type listed has a width in
  // DeclarationTypeSize.
  static const NameTable table = {
      {"FLOAT1", D3DDECLTYPE_FLOAT1}, {"FLOAT2", D3DDECLTYPE_FLOAT2}, {"FLOAT3", D3DDECLTYPE_FLOAT3},
      {"FLOAT4", D3DDECLTYPE_FLOAT4}, {"COLOR", D3DDECLTYPE_D3DCOLOR}, {"UBYTE4", D3DDECLTYPE_UBYTE4},
      {"SHORT2", D3DDECLTYPE_SHORT2}, {"SHORT4", D3DDECLTYPE_SHORT4},
  };
  return table;
}

const NameTable& DeclarationUsages() {
  static const NameTable table = {
      {"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
      {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
      {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}, {"TANGENT", D3DDECLUSAGE_TANGENT},
      {"BINORMAL", D3DDECLUSAGE_BINORMAL}, {"COLOR", D3DDECLUSAGE_COLOR},
  };
  return table;
}

}  // namespace

// Each of these lookups returns 0 and appends the table's names on a miss; POSITION and FLOAT1 are
// 0 as well, so only expected tells them from a miss.
uint32_t LookupTextureStageState(const std::string& name, std::string& expected) {
  return Lookup(TextureStageStates(), name, expected);
}
uint32_t LookupSamplerState(const std::string& name, std::string& expected) {
  return Lookup(SamplerStates(), name, expected);
}
uint32_t LookupRenderState(const std::string& name, std::string& expected) {
  return Lookup(RenderStates(), name, expected);
}
uint32_t LookupTransformState(const std::string& name, std::string& expected) {
  return Lookup(Transforms(), name, expected);
}
uint32_t LookupDeclarationType(const std::string& name, std::string& expected) {
  return Lookup(DeclarationTypes(), name, expected);
}
uint32_t LookupDeclarationUsage(const std::string& name, std::string& expected) {
  return Lookup(DeclarationUsages(), name, expected);
}

// The state number picks the reader: operations and arguments from tables, bump-matrix entries and
// luminance scale and offset as float bits, TEXCOORDINDEX as a number or a generation word,
// transform flags from their table.
uint32_t ParseTextureStageStateValue(uint32_t state, const std::string& value, std::string& expected) {
  switch (state) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      return Lookup(TextureOperations(), value, expected);
    // Seven argument states share one table: COLORARG0 to 2, ALPHAARG0 to 2 and RESULTARG, so
    // RESULTARG accepts any of the seven words.
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_RESULTARG:
      return Lookup(TextureArguments(), value, expected);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
      return ReadFloatValue(value, expected);
    case D3DTSS_TEXCOORDINDEX: {
      uint32_t index = 0;
      // A number comes first, so 1 is index 1; only text that reads as no number goes to the
      // generation words.
      if (ReadInteger(value, index)) return index;
      // Names go to a local string so expected, overwritten, gets one combined message only on a
      // miss: foo leaves Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION,
      // CAMERASPACEREFLECTIONVECTOR.
      std::string names;
      const uint32_t generation = Lookup(CoordinateGeneration(), value, names);
      if (!names.empty()) expected = "Dec or Hex number or " + names;
      return generation;
    }
    case D3DTSS_TEXTURETRANSFORMFLAGS:
      return Lookup(TransformFlags(), value, expected);
    default:
      // All seventeen states of TextureStageStates have a case above; this serves any other state
      // number a caller passes.
      return ReadIntegerValue(value, expected);
  }
}

// BORDERCOLOR, MAXMIPLEVEL and MAXANISOTROPY fall to the integer reader, so a border colour is
// written as a number such as 0xFF0000FF.
uint32_t ParseSamplerStateValue(uint32_t state, const std::string& value, std::string& expected) {
  switch (state) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
      return Lookup(AddressModes(), value, expected);
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
      return Lookup(Filters(), value, expected);
    case D3DSAMP_MIPMAPLODBIAS:
      // -0.5 is stored as 0xBF000000, the float's bits, not as an integer.
      return ReadFloatValue(value, expected);
    default:
      return ReadIntegerValue(value, expected);
  }
}

uint32_t ParseRenderStateValue(uint32_t state, const std::string& value, std::string& expected) {
  switch (state) {
    // Eighteen on/off states read TRUE or FALSE; ZENABLE is not among them.
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_LASTPIXEL:
    case D3DRS_DITHERENABLE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_FOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_CLIPPING:
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_INDEXEDVERTEXBLENDENABLE:
      return ReadBoolean(value, expected);
    case D3DRS_ZENABLE:
      return Lookup(ZBufferTypes(), value, expected);
    case D3DRS_FILLMODE:
      return Lookup(FillModes(), value, expected);
    case D3DRS_SHADEMODE:
      return Lookup(ShadeModes(), value, expected);
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
      return Lookup(BlendFactors(), value, expected);
    case D3DRS_CULLMODE:
      return Lookup(CullModes(), value, expected);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC:
      return Lookup(CompareFunctions(), value, expected);
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
      return Lookup(FogModes(), value, expected);
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
      return Lookup(StencilOperations(), value, expected);
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
      return Lookup(MaterialSources(), value, expected);
    case D3DRS_VERTEXBLEND:
      return Lookup(VertexBlendFlags(), value, expected);
    case D3DRS_PATCHEDGESTYLE:
      return Lookup(PatchEdgeStyles(), value, expected);
    case D3DRS_DEBUGMONITORTOKEN:
      return Lookup(DebugMonitorTokens(), value, expected);
    case D3DRS_BLENDOP:
      return Lookup(BlendOperations(), value, expected);
    // Float states keep the float's bits: FogStart 10.0 is stored as 0x41200000, where the integer
    // reader would give 10.
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_TWEENFACTOR:
    case D3DRS_DEPTHBIAS:
      return ReadFloatValue(value, expected);
    default:  // ALPHAREF, colours, masks, WRAP0-7, AMBIENT, CLIPPLANEENABLE ...
      return ReadIntegerValue(value, expected);
  }
}

uint32_t DeclarationTypeSize(uint32_t type) {
  // The byte width of one element of each type in DeclarationTypes: a FLOAT3 followed by a COLOR
  // spans 12 + 4 = 16 bytes. Any other type gives 0 and so adds no width.
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
      return 4;
    case D3DDECLTYPE_FLOAT2:
      return 8;
    case D3DDECLTYPE_FLOAT3:
      return 12;
    case D3DDECLTYPE_FLOAT4:
      return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
      return 4;
    case D3DDECLTYPE_SHORT4:
      return 8;
    default:
      return 0;
  }
}
