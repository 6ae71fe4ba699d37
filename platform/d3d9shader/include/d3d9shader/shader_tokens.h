// The Direct3D 9 shader token format: one DWORD version token, instruction
// tokens each followed by their parameter tokens, comment blocks, and an end
// token. The numeric values are those of the documented bytecode; the names
// live in this namespace so that they never collide with the device headers.
//
// Sections: constants, parameter layout, decoded form, decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/base.h"

namespace d3d9shader {

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

inline constexpr DWORD kEndToken = 0x0000FFFFu;
inline constexpr DWORD kVertexVersionPrefix = 0xFFFE0000u;
inline constexpr DWORD kPixelVersionPrefix = 0xFFFF0000u;

constexpr DWORD VertexVersion(unsigned major, unsigned minor) { return kVertexVersionPrefix | (major << 8) | minor; }
constexpr DWORD PixelVersion(unsigned major, unsigned minor) { return kPixelVersionPrefix | (major << 8) | minor; }

enum Opcode : uint16_t {
  OP_NOP = 0, OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6, OP_RSQ = 7,
  OP_DP3 = 8, OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_SLT = 12, OP_SGE = 13, OP_EXP = 14, OP_LOG = 15,
  OP_LIT = 16, OP_DST = 17, OP_LRP = 18, OP_FRC = 19, OP_M4x4 = 20, OP_M4x3 = 21, OP_M3x4 = 22,
  OP_M3x3 = 23, OP_M3x2 = 24, OP_CALL = 25, OP_CALLNZ = 26, OP_LOOP = 27, OP_RET = 28, OP_ENDLOOP = 29,
  OP_LABEL = 30, OP_DCL = 31, OP_POW = 32, OP_CRS = 33, OP_SGN = 34, OP_ABS = 35, OP_NRM = 36,
  OP_SINCOS = 37, OP_REP = 38, OP_ENDREP = 39, OP_IF = 40, OP_IFC = 41, OP_ELSE = 42, OP_ENDIF = 43,
  OP_BREAK = 44, OP_BREAKC = 45, OP_MOVA = 46, OP_DEFB = 47, OP_DEFI = 48,
  OP_TEXCOORD = 64, OP_TEXKILL = 65, OP_TEX = 66, OP_TEXBEM = 67, OP_TEXBEML = 68, OP_TEXREG2AR = 69,
  OP_TEXREG2GB = 70, OP_TEXM3x2PAD = 71, OP_TEXM3x2TEX = 72, OP_TEXM3x3PAD = 73, OP_TEXM3x3TEX = 74,
  OP_RESERVED0 = 75, OP_TEXM3x3SPEC = 76, OP_TEXM3x3VSPEC = 77, OP_EXPP = 78, OP_LOGP = 79, OP_CND = 80,
  OP_DEF = 81, OP_TEXREG2RGB = 82, OP_TEXDP3TEX = 83, OP_TEXM3x2DEPTH = 84, OP_TEXDP3 = 85,
  OP_TEXM3x3 = 86, OP_TEXDEPTH = 87, OP_CMP = 88, OP_BEM = 89, OP_DP2ADD = 90, OP_DSX = 91, OP_DSY = 92,
  OP_TEXLDD = 93, OP_SETP = 94, OP_TEXLDL = 95, OP_BREAKP = 96,
  OP_PHASE = 0xFFFD, OP_COMMENT = 0xFFFE, OP_END = 0xFFFF,
};

enum RegType : uint8_t {
  REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3, REG_TEXTURE = 3, REG_RASTOUT = 4,
  REG_ATTROUT = 5, REG_TEXCRDOUT = 6, REG_OUTPUT = 6, REG_CONSTINT = 7, REG_COLOROUT = 8,
  REG_DEPTHOUT = 9, REG_SAMPLER = 10, REG_CONST2 = 11, REG_CONST3 = 12, REG_CONST4 = 13,
  REG_CONSTBOOL = 14, REG_LOOP = 15, REG_TEMPFLOAT16 = 16, REG_MISCTYPE = 17, REG_LABEL = 18,
  REG_PREDICATE = 19,
};

// Register numbers of REG_RASTOUT.
enum RastOut : uint8_t { RASTOUT_POSITION = 0, RASTOUT_FOG = 1, RASTOUT_POINT_SIZE = 2 };

enum SrcMod : uint8_t {
  SRCMOD_NONE = 0, SRCMOD_NEG = 1, SRCMOD_BIAS = 2, SRCMOD_BIASNEG = 3, SRCMOD_SIGN = 4,
  SRCMOD_SIGNNEG = 5, SRCMOD_COMP = 6, SRCMOD_X2 = 7, SRCMOD_X2NEG = 8, SRCMOD_DZ = 9, SRCMOD_DW = 10,
  SRCMOD_ABS = 11, SRCMOD_ABSNEG = 12, SRCMOD_NOT = 13,
};

// Declaration usages (the vertex declaration's D3DDECLUSAGE values).
enum DeclUsage : uint8_t {
  USAGE_POSITION = 0, USAGE_BLENDWEIGHT = 1, USAGE_BLENDINDICES = 2, USAGE_NORMAL = 3, USAGE_PSIZE = 4,
  USAGE_TEXCOORD = 5, USAGE_TANGENT = 6, USAGE_BINORMAL = 7, USAGE_TESSFACTOR = 8, USAGE_POSITIONT = 9,
  USAGE_COLOR = 10, USAGE_FOG = 11, USAGE_DEPTH = 12, USAGE_SAMPLE = 13,
};

// Sampler texture types of a ps_2_0+ sampler declaration (bits 27-30).
enum TextureType : uint8_t { TEXTYPE_UNKNOWN = 0, TEXTYPE_2D = 2, TEXTYPE_CUBE = 3, TEXTYPE_VOLUME = 4 };

// Comparisons of ifc / breakc / setp (instruction bits 16-18).
enum Comparison : uint8_t { CMP_GT = 1, CMP_EQ = 2, CMP_GE = 3, CMP_LT = 4, CMP_NE = 5, CMP_LE = 6 };

// ---------------------------------------------------------------------------
// Parameter layout
// ---------------------------------------------------------------------------

inline constexpr DWORD kOpcodeMask = 0x0000FFFFu;
inline constexpr DWORD kControlMask = 0x00FF0000u;
inline constexpr unsigned kControlShift = 16;
inline constexpr DWORD kLengthMask = 0x0F000000u;
inline constexpr unsigned kLengthShift = 24;
inline constexpr DWORD kPredicatedBit = 0x10000000u;
inline constexpr DWORD kCoissueBit = 0x40000000u;
inline constexpr DWORD kCommentSizeMask = 0x7FFF0000u;
inline constexpr unsigned kCommentSizeShift = 16;
inline constexpr DWORD kTexldProject = 0x00010000u;  // texldp
inline constexpr DWORD kTexldBias = 0x00020000u;     // texldb

inline constexpr DWORD kParamBit = 0x80000000u;
inline constexpr DWORD kRegNumMask = 0x000007FFu;
inline constexpr DWORD kRegTypeMask = 0x70000000u;
inline constexpr unsigned kRegTypeShift = 28;
inline constexpr DWORD kRegTypeMask2 = 0x00001800u;
inline constexpr unsigned kRegTypeShift2 = 8;
inline constexpr DWORD kRelativeBit = 0x00002000u;
inline constexpr DWORD kWriteMaskMask = 0x000F0000u;
inline constexpr unsigned kWriteMaskShift = 16;
inline constexpr DWORD kDstModMask = 0x00F00000u;
inline constexpr unsigned kDstModShift = 20;
inline constexpr DWORD kDstModSaturate = 0x1u;
inline constexpr DWORD kDstModPartialPrecision = 0x2u;
inline constexpr DWORD kDstModCentroid = 0x4u;
inline constexpr DWORD kDstShiftMask = 0x0F000000u;
inline constexpr unsigned kDstShiftShift = 24;
inline constexpr DWORD kSwizzleMask = 0x00FF0000u;
inline constexpr unsigned kSwizzleShift = 16;
inline constexpr uint8_t kIdentitySwizzle = 0xE4;  // .xyzw
inline constexpr DWORD kSrcModMask = 0x0F000000u;
inline constexpr unsigned kSrcModShift = 24;
inline constexpr DWORD kDclUsageMask = 0x0000001Fu;
inline constexpr DWORD kDclUsageIndexMask = 0x000F0000u;
inline constexpr unsigned kDclUsageIndexShift = 16;
inline constexpr DWORD kDclTextureTypeMask = 0x78000000u;
inline constexpr unsigned kDclTextureTypeShift = 27;

constexpr DWORD EncodeRegType(unsigned type) {
  return ((type << kRegTypeShift) & kRegTypeMask) | (((type >> 3) << 11) & kRegTypeMask2);
}
constexpr unsigned DecodeRegType(DWORD token) {
  return ((token & kRegTypeMask) >> kRegTypeShift) | ((token & kRegTypeMask2) >> kRegTypeShift2);
}

// ---------------------------------------------------------------------------
// Decoded form
// ---------------------------------------------------------------------------

struct SrcParam {
  uint8_t type = 0;
  uint32_t num = 0;
  uint8_t swizzle = kIdentitySwizzle;  // 2 bits per component, component 0 in the low bits
  uint8_t mod = SRCMOD_NONE;
  bool relative = false;
  uint8_t relType = REG_ADDR;  // register holding the offset (a0 or aL)
  uint32_t relNum = 0;
  uint8_t relComponent = 0;    // component of that register
  DWORD raw = 0;
};

struct DstParam {
  uint8_t type = 0;
  uint32_t num = 0;
  uint8_t mask = 0xF;  // bit 0 = x
  bool saturate = false;
  bool partialPrecision = false;
  bool centroid = false;
  int shift = 0;  // +1 = _x2, -1 = _d2 ...
  bool relative = false;
  DWORD raw = 0;
};

struct Instruction {
  uint16_t opcode = OP_NOP;
  uint8_t controls = 0;  // instruction bits 16-23
  bool coissue = false;
  bool predicated = false;
  bool hasDst = false;
  DstParam dst;
  SrcParam predicate;         // when predicated
  std::vector<SrcParam> src;
  DWORD dclToken = 0;         // dcl: the usage / texture-type token
  DWORD defValues[4] = {0, 0, 0, 0};  // def / defi / defb (raw bits)
  size_t tokenOffset = 0;     // position of the instruction token in the stream
};

struct DecodedShader {
  DWORD version = 0;
  bool isPixel = false;
  unsigned major = 0;
  unsigned minor = 0;
  std::vector<Instruction> instructions;
  size_t lengthInTokens = 0;  // including the end token
};

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------

// Operand layout of an opcode for a shader version: whether it has a
// destination and how many sources. Returns false for an opcode that does not
// exist. Needed for 1.x streams, whose instruction tokens carry no length.
bool OperandLayout(uint16_t opcode, bool isPixel, unsigned major, unsigned minor, bool* hasDst, int* numSrc);

// Decodes a token stream, reading nothing past maxTokens. On failure returns
// false and sets `error`.
bool DecodeShader(const DWORD* tokens, size_t maxTokens, DecodedShader* out, std::string* error);

// Helpers shared by the assembler and the translator.
const char* OpcodeName(uint16_t opcode);
inline unsigned SwizzleComponent(uint8_t swizzle, unsigned i) { return (swizzle >> (2 * i)) & 3u; }

}  // namespace d3d9shader
