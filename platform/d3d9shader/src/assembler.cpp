// Shader assembler: one statement per line, parsed with a cursor so that every
// error names its line and column.
//
// Sections: models and tables, preprocessing, operand parsing, statements,
// entry point.
#include "d3d9shader/assembler.h"

#include <cctype>
#include <clocale>
#include <cerrno>
#include <locale.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "d3d9shader/shader_tokens.h"

namespace d3d9shader {
namespace {

// ---------------------------------------------------------------------------
// Models and tables
// ---------------------------------------------------------------------------

enum Model : uint16_t {
  VS1 = 1, VS2 = 2, VS3 = 4, PS11 = 8, PS14 = 16, PS2 = 32, PS3 = 64,
  VS = VS1 | VS2 | VS3, PS = PS11 | PS14 | PS2 | PS3, ALL = VS | PS,
  SM2UP = VS2 | VS3 | PS2 | PS3, PS2UP = PS2 | PS3,
};

struct Mnemonic {
  const char* name;
  uint16_t opcode;
  uint16_t models;
  DWORD controls;
};

constexpr Mnemonic kMnemonics[] = {
    {"nop", OP_NOP, ALL, 0}, {"mov", OP_MOV, ALL, 0}, {"add", OP_ADD, ALL, 0}, {"sub", OP_SUB, ALL, 0},
    {"mad", OP_MAD, ALL, 0}, {"mul", OP_MUL, ALL, 0}, {"rcp", OP_RCP, VS | PS2UP, 0},
    {"rsq", OP_RSQ, VS | PS2UP, 0}, {"dp3", OP_DP3, ALL, 0}, {"dp4", OP_DP4, ALL, 0},
    {"min", OP_MIN, VS | PS2UP, 0}, {"max", OP_MAX, VS | PS2UP, 0}, {"slt", OP_SLT, VS, 0},
    {"sge", OP_SGE, VS, 0}, {"exp", OP_EXP, VS | PS2UP, 0}, {"log", OP_LOG, VS | PS2UP, 0},
    {"lit", OP_LIT, VS, 0}, {"dst", OP_DST, VS, 0}, {"lrp", OP_LRP, PS | VS2 | VS3, 0},
    {"frc", OP_FRC, VS | PS2UP, 0}, {"m4x4", OP_M4x4, VS | PS2UP, 0}, {"m4x3", OP_M4x3, VS | PS2UP, 0},
    {"m3x4", OP_M3x4, VS | PS2UP, 0}, {"m3x3", OP_M3x3, VS | PS2UP, 0}, {"m3x2", OP_M3x2, VS | PS2UP, 0},
    {"call", OP_CALL, SM2UP, 0}, {"callnz", OP_CALLNZ, SM2UP, 0}, {"loop", OP_LOOP, SM2UP, 0},
    {"ret", OP_RET, SM2UP, 0}, {"endloop", OP_ENDLOOP, SM2UP, 0}, {"label", OP_LABEL, SM2UP, 0},
    {"dcl", OP_DCL, VS | PS2UP, 0}, {"pow", OP_POW, SM2UP, 0}, {"crs", OP_CRS, SM2UP, 0},
    {"sgn", OP_SGN, VS2 | VS3, 0}, {"abs", OP_ABS, SM2UP, 0}, {"nrm", OP_NRM, SM2UP, 0},
    {"sincos", OP_SINCOS, SM2UP, 0}, {"rep", OP_REP, SM2UP, 0}, {"endrep", OP_ENDREP, SM2UP, 0},
    {"if", OP_IF, SM2UP, 0}, {"else", OP_ELSE, SM2UP, 0}, {"endif", OP_ENDIF, SM2UP, 0},
    {"break", OP_BREAK, SM2UP, 0}, {"mova", OP_MOVA, VS2 | VS3, 0}, {"defb", OP_DEFB, SM2UP, 0},
    {"defi", OP_DEFI, SM2UP, 0}, {"texcoord", OP_TEXCOORD, PS11, 0}, {"texcrd", OP_TEXCOORD, PS14, 0},
    {"texkill", OP_TEXKILL, PS, 0}, {"tex", OP_TEX, PS11, 0}, {"texld", OP_TEX, PS14 | PS2UP, 0},
    {"texldp", OP_TEX, PS2UP, kTexldProject}, {"texldb", OP_TEX, PS2UP, kTexldBias},
    {"texbem", OP_TEXBEM, PS11, 0}, {"texbeml", OP_TEXBEML, PS11, 0}, {"texreg2ar", OP_TEXREG2AR, PS11, 0},
    {"texreg2gb", OP_TEXREG2GB, PS11, 0}, {"texm3x2pad", OP_TEXM3x2PAD, PS11, 0},
    {"texm3x2tex", OP_TEXM3x2TEX, PS11, 0}, {"texm3x3pad", OP_TEXM3x3PAD, PS11, 0},
    {"texm3x3tex", OP_TEXM3x3TEX, PS11, 0}, {"texm3x3spec", OP_TEXM3x3SPEC, PS11, 0},
    {"texm3x3vspec", OP_TEXM3x3VSPEC, PS11, 0}, {"expp", OP_EXPP, VS, 0}, {"logp", OP_LOGP, VS, 0},
    {"cnd", OP_CND, PS11 | PS14, 0}, {"def", OP_DEF, ALL, 0}, {"texreg2rgb", OP_TEXREG2RGB, PS11, 0},
    {"texdp3tex", OP_TEXDP3TEX, PS11, 0}, {"texm3x2depth", OP_TEXM3x2DEPTH, PS11, 0},
    {"texdp3", OP_TEXDP3, PS11, 0}, {"texm3x3", OP_TEXM3x3, PS11, 0}, {"texdepth", OP_TEXDEPTH, PS14, 0},
    {"cmp", OP_CMP, PS, 0}, {"bem", OP_BEM, PS14, 0}, {"dp2add", OP_DP2ADD, PS2UP, 0},
    {"dsx", OP_DSX, PS2UP, 0}, {"dsy", OP_DSY, PS2UP, 0}, {"texldd", OP_TEXLDD, PS2UP, 0},
    {"setp", OP_SETP, SM2UP, 0}, {"texldl", OP_TEXLDL, VS3 | PS3, 0}, {"breakp", OP_BREAKP, SM2UP, 0},
    {"phase", OP_PHASE, PS14, 0},
};

const Mnemonic* FindMnemonic(const std::string& name) {
  for (const auto& m : kMnemonics)
    if (name == m.name) return &m;
  return nullptr;
}

const char* const kUsageNames[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                   "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                   "color", "fog", "depth", "sample"};

struct Version {
  bool isPixel = false;
  unsigned major = 0;
  unsigned minor = 0;
  uint16_t model = 0;
};

// Number of registers of a type the model has (0: none).
unsigned RegisterCount(const Version& v, unsigned type) {
  const uint16_t m = v.model;
  const bool ext = v.minor != 0 && v.major == 2;  // 2_x
  switch (type) {
    case REG_TEMP:
      if (m & (VS1 | VS2)) return ext ? 32 : 12;
      if (m & VS3) return 32;
      if (m & PS11) return 2;
      if (m & PS14) return 6;
      if (m & PS2) return ext ? 32 : 12;
      return 32;
    case REG_INPUT:
      if (m & VS) return 16;
      if (m & PS3) return 10;
      return 2;
    case REG_CONST:
      if (m & VS1) return 96;
      if (m & (VS2 | VS3)) return 256;
      if (m & (PS11 | PS14)) return 8;
      if (m & PS2) return 32;
      return 224;
    case REG_ADDR:  // == REG_TEXTURE
      if (m & VS) return 1;
      if (m & PS11) return 4;
      if (m & PS14) return 6;
      if (m & PS2) return 8;
      return 0;
    case REG_RASTOUT: return (m & (VS1 | VS2)) ? 3 : 0;
    case REG_ATTROUT: return (m & (VS1 | VS2)) ? 2 : 0;
    case REG_TEXCRDOUT: return (m & (VS1 | VS2)) ? 8 : ((m & VS3) ? 12 : 0);
    case REG_CONSTINT: return (m & SM2UP) ? 16 : 0;
    case REG_CONSTBOOL: return (m & SM2UP) ? 16 : 0;
    case REG_COLOROUT: return (m & PS2UP) ? 4 : 0;
    case REG_DEPTHOUT: return (m & PS2UP) ? 1 : 0;
    case REG_SAMPLER: return (m & PS2UP) ? 16 : ((m & VS3) ? 4 : 0);
    case REG_LOOP: return (m & SM2UP) ? 1 : 0;
    case REG_LABEL: return (m & SM2UP) ? 2048 : 0;
    case REG_PREDICATE: return (m & SM2UP) ? 1 : 0;
    case REG_MISCTYPE: return (m & PS3) ? 2 : 0;
    default: return 0;
  }
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ---------------------------------------------------------------------------
// Preprocessing
// ---------------------------------------------------------------------------

// Replaces comments by spaces, keeping line breaks and columns.
std::string StripComments(std::string_view src) {
  std::string out(src);
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      size_t j = i;
      while (j < out.size() && !(out[j] == '*' && j + 1 < out.size() && out[j + 1] == '/')) {
        if (out[j] != '\n') out[j] = ' ';
        ++j;
      }
      if (j < out.size()) { out[j] = ' '; if (j + 1 < out.size()) out[j + 1] = ' '; j += 2; }
      i = j;
    } else if ((out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') || out[i] == ';') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else {
      if (out[i] == '\0' || out[i] == '\r' || out[i] == '\t') out[i] = ' ';
      ++i;
    }
  }
  return out;
}

std::string ExpandMacros(const std::string& line, const std::map<std::string, std::string>& macros) {
  if (macros.empty()) return line;
  std::string cur = line;
  for (int pass = 0; pass < 8; ++pass) {
    std::string out;
    bool changed = false;
    size_t i = 0;
    while (i < cur.size()) {
      if (IsIdentStart(cur[i]) && (i == 0 || !IsIdentChar(cur[i - 1]))) {
        size_t j = i;
        while (j < cur.size() && IsIdentChar(cur[j])) ++j;
        auto it = macros.find(cur.substr(i, j - i));
        if (it != macros.end()) {
          out += it->second;
          changed = true;
        } else {
          out.append(cur, i, j - i);
        }
        i = j;
      } else {
        out += cur[i++];
      }
    }
    cur = std::move(out);
    if (!changed || cur.size() > 65536) break;
  }
  return cur;
}

// ---------------------------------------------------------------------------
// Operand parsing
// ---------------------------------------------------------------------------

struct Operand {
  int col = 1;
  bool neg = false, comp = false, notMod = false;
  unsigned type = 0;
  uint32_t num = 0;
  bool relative = false;
  unsigned relType = REG_ADDR;
  uint32_t relNum = 0;
  unsigned relComp = 0;
  SrcMod mod = SRCMOD_NONE;
  bool hasSwizzle = false;
  std::string swizzleText;
  std::string text;  // register as written, for messages
};

class Parser {
 public:
  Parser(const std::string& line, int lineNo, std::string* errors, const std::string& name)
      : s_(line), line_(lineNo), errors_(errors), name_(name) {}

  void SkipWs() { while (p_ < s_.size() && s_[p_] == ' ') ++p_; }
  bool AtEnd() { SkipWs(); return p_ >= s_.size(); }
  char Peek() { SkipWs(); return p_ < s_.size() ? s_[p_] : '\0'; }
  int Col() const { return static_cast<int>(p_) + 1; }
  size_t Pos() const { return p_; }
  bool Eat(char c) { if (Peek() == c) { ++p_; return true; } return false; }

  void Error(int col, const std::string& msg) {
    if (failed_) return;  // one error per statement
    failed_ = true;
    char head[64];
    std::snprintf(head, sizeof head, "(%d,%d): error: ", line_, col);
    *errors_ += name_ + head + msg + "\n";
  }
  bool Failed() const { return failed_; }

  std::string Word() {
    SkipWs();
    size_t b = p_;
    while (p_ < s_.size() && (IsIdentChar(s_[p_]) || s_[p_] == '.')) ++p_;
    return s_.substr(b, p_ - b);
  }

  bool Number(double* out) {
    SkipWs();
    const char* begin = s_.c_str() + p_;
    char* end = nullptr;
    errno = 0;
    // Shader text writes "." as the decimal point whatever the locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    double v = strtod_l(begin, &end, cLocale);
    if (end == begin) return false;
    p_ += static_cast<size_t>(end - begin);
    *out = v;
    return true;
  }

  bool Unsigned(uint32_t* out) {
    SkipWs();
    size_t b = p_;
    uint64_t v = 0;
    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) {
      v = v * 10 + static_cast<unsigned>(s_[p_] - '0');
      if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
      ++p_;
    }
    if (p_ == b) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  }

  // Register name and number, with optional [relative] part.
  bool Register(const Version& ver, Operand* op) {
    SkipWs();
    op->col = Col();
    size_t b = p_;
    while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
    std::string name = Lower(std::string_view(s_).substr(b, p_ - b));
    if (name.empty()) { Error(op->col, "register expected"); return false; }
    bool numbered = true;
    if (name == "r") op->type = REG_TEMP;
    else if (name == "v") op->type = REG_INPUT;
    else if (name == "c") op->type = REG_CONST;
    else if (name == "a" && !ver.isPixel) op->type = REG_ADDR;
    else if (name == "t" && ver.isPixel) op->type = REG_TEXTURE;
    else if (name == "s") op->type = REG_SAMPLER;
    else if (name == "i") op->type = REG_CONSTINT;
    else if (name == "b") op->type = REG_CONSTBOOL;
    else if (name == "p") op->type = REG_PREDICATE;
    else if (name == "l") op->type = REG_LABEL;
    else if (name == "od") op->type = REG_ATTROUT;
    else if (name == "ot") op->type = REG_TEXCRDOUT;
    else if (name == "o" && !ver.isPixel) op->type = REG_OUTPUT;
    else if (name == "oc") op->type = REG_COLOROUT;
    else if (name == "opos") { op->type = REG_RASTOUT; op->num = RASTOUT_POSITION; numbered = false; }
    else if (name == "ofog") { op->type = REG_RASTOUT; op->num = RASTOUT_FOG; numbered = false; }
    else if (name == "opts") { op->type = REG_RASTOUT; op->num = RASTOUT_POINT_SIZE; numbered = false; }
    else if (name == "odepth") { op->type = REG_DEPTHOUT; op->num = 0; numbered = false; }
    else if (name == "al") { op->type = REG_LOOP; op->num = 0; numbered = false; }
    else if (name == "vpos") { op->type = REG_MISCTYPE; op->num = 0; numbered = false; }
    else if (name == "vface") { op->type = REG_MISCTYPE; op->num = 1; numbered = false; }
    else { Error(op->col, "unknown register '" + s_.substr(b, p_ - b) + "'"); return false; }
    bool hasNumber = false;
    if (numbered) hasNumber = Unsigned(&op->num);
    if (p_ < s_.size() && s_[p_] == '[') {
      ++p_;
      if (!Relative(ver, op)) return false;
      if (!Eat(']')) { Error(Col(), "']' expected"); return false; }
    } else if (numbered && !hasNumber) {
      Error(op->col, "register number expected after '" + s_.substr(b, p_ - b) + "'");
      return false;
    }
    op->text = s_.substr(b, p_ - b);
    const unsigned count = RegisterCount(ver, op->type);
    if (count == 0) { Error(op->col, "register '" + op->text + "' does not exist in this shader model"); return false; }
    if (op->num >= count) {
      Error(op->col, "register '" + op->text + "' out of range (" + std::to_string(count) + " available)");
      return false;
    }
    return true;
  }

  // Inside c[...]: an address register component and/or a non-negative offset.
  bool Relative(const Version& ver, Operand* op) {
    bool haveReg = false;
    for (;;) {
      SkipWs();
      const int col = Col();
      if (std::isdigit(static_cast<unsigned char>(Peek()))) {
        uint32_t n = 0;
        Unsigned(&n);
        op->num += n;
      } else {
        size_t b = p_;
        while (p_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[p_]))) ++p_;
        std::string reg = Lower(std::string_view(s_).substr(b, p_ - b));
        if (haveReg) { Error(col, "only one address register may be used"); return false; }
        if (reg == "a0" && !ver.isPixel) {
          op->relType = REG_ADDR;
        } else if (reg == "al" && (ver.model & SM2UP)) {
          op->relType = REG_LOOP;
        } else {
          Error(col, "address register expected in relative address");
          return false;
        }
        op->relNum = 0;
        op->relComp = 0;
        if (Eat('.')) {
          size_t cb = p_;
          while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
          std::string comp = Lower(std::string_view(s_).substr(cb, p_ - cb));
          static const char* kComps = "xyzw";
          if (comp.size() != 1 || !std::strchr(kComps, comp[0])) { Error(col, "one address component expected"); return false; }
          op->relComp = static_cast<unsigned>(std::strchr(kComps, comp[0]) - kComps);
        } else if (op->relType == REG_ADDR) {
          Error(col, "address register component expected (a0.x)");
          return false;
        }
        if (ver.model & VS1 && op->relComp != 0) { Error(col, "only a0.x can address constants in vs_1_1"); return false; }
        op->relative = true;
        haveReg = true;
      }
      if (!Eat('+')) break;
    }
    if (!haveReg) op->relative = false;
    return true;
  }

  bool Source(const Version& ver, Operand* op) {
    SkipWs();
    op->col = Col();
    if (Peek() == '-') { ++p_; op->neg = true; }
    else if (Peek() == '!') { ++p_; op->notMod = true; }
    else if (Peek() == '1') {
      size_t save = p_;
      ++p_;
      if (Eat('-')) op->comp = true;
      else p_ = save;
    }
    if (!Register(ver, op)) return false;
    std::string modName;
    for (;;) {
      if (p_ < s_.size() && s_[p_] == '_' && modName.empty()) {
        const int col = Col();
        ++p_;
        size_t b = p_;
        while (p_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[p_]))) ++p_;
        modName = Lower(std::string_view(s_).substr(b, p_ - b));
        if (modName != "bias" && modName != "bx2" && modName != "x2" && modName != "dz" && modName != "db" &&
            modName != "dw" && modName != "da" && modName != "abs") {
          Error(col, "unknown source modifier '_" + s_.substr(b, p_ - b) + "'");
          return false;
        }
      } else if (p_ < s_.size() && s_[p_] == '.' && !op->hasSwizzle) {
        ++p_;
        size_t b = p_;
        while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
        op->swizzleText = Lower(std::string_view(s_).substr(b, p_ - b));
        op->hasSwizzle = true;
      } else {
        break;
      }
    }
    // Combine the prefix and suffix modifiers into one source modifier.
    if (op->comp && (!modName.empty())) { Error(op->col, "complement cannot be combined with another modifier"); return false; }
    if (op->notMod && !modName.empty()) { Error(op->col, "'!' cannot be combined with another modifier"); return false; }
    if (op->comp) op->mod = SRCMOD_COMP;
    else if (op->notMod) op->mod = SRCMOD_NOT;
    else if (modName.empty()) op->mod = op->neg ? SRCMOD_NEG : SRCMOD_NONE;
    else if (modName == "bias") op->mod = op->neg ? SRCMOD_BIASNEG : SRCMOD_BIAS;
    else if (modName == "bx2") op->mod = op->neg ? SRCMOD_SIGNNEG : SRCMOD_SIGN;
    else if (modName == "x2") op->mod = op->neg ? SRCMOD_X2NEG : SRCMOD_X2;
    else if (modName == "abs") op->mod = op->neg ? SRCMOD_ABSNEG : SRCMOD_ABS;
    else if (op->neg) { Error(op->col, "'-' cannot be combined with _" + modName); return false; }
    else if (modName == "dz" || modName == "db") op->mod = SRCMOD_DZ;
    else op->mod = SRCMOD_DW;
    return true;
  }

  bool Destination(const Version& ver, Operand* op) {
    if (!Register(ver, op)) return false;
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      size_t b = p_;
      while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
      op->swizzleText = Lower(std::string_view(s_).substr(b, p_ - b));
      op->hasSwizzle = true;
    }
    return true;
  }

 private:
  std::string s_;
  size_t p_ = 0;
  int line_;
  std::string* errors_;
  const std::string& name_;
  bool failed_ = false;
};

int ComponentIndex(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

// ".xy" replicates its last component: x y y y.
bool ParseSwizzle(const std::string& text, uint8_t* out) {
  if (text.empty() || text.size() > 4) return false;
  unsigned comps[4];
  for (size_t i = 0; i < 4; ++i) {
    const char c = text[i < text.size() ? i : text.size() - 1];
    const int idx = ComponentIndex(c);
    if (idx < 0) return false;
    comps[i] = static_cast<unsigned>(idx);
  }
  *out = static_cast<uint8_t>(comps[0] | (comps[1] << 2) | (comps[2] << 4) | (comps[3] << 6));
  return true;
}

bool ParseWriteMask(const std::string& text, uint8_t* out) {
  if (text.empty() || text.size() > 4) return false;
  int last = -1;
  uint8_t mask = 0;
  for (char c : text) {
    const int idx = ComponentIndex(c);
    if (idx <= last) return false;  // unknown, repeated or out of order
    mask |= static_cast<uint8_t>(1u << idx);
    last = idx;
  }
  *out = mask;
  return true;
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

struct Emitter {
  std::vector<DWORD>& out;
  const Version& ver;

  DWORD DstToken(const Operand& op, uint8_t mask, DWORD mods, int shift) const {
    DWORD t = kParamBit | EncodeRegType(op.type) | (op.num & kRegNumMask);
    t |= static_cast<DWORD>(mask) << kWriteMaskShift;
    t |= (mods << kDstModShift) & kDstModMask;
    t |= (static_cast<DWORD>(shift) & 0xFu) << kDstShiftShift;
    return t;
  }
  void Src(std::vector<DWORD>& params, const Operand& op, uint8_t swizzle) const {
    DWORD t = kParamBit | EncodeRegType(op.type) | (op.num & kRegNumMask);
    t |= static_cast<DWORD>(swizzle) << kSwizzleShift;
    t |= static_cast<DWORD>(op.mod) << kSrcModShift;
    if (op.relative) t |= kRelativeBit;
    params.push_back(t);
    if (op.relative && ver.major >= 2) {
      const DWORD rep = op.relComp * 0x55u;  // replicate the component
      params.push_back(kParamBit | EncodeRegType(op.relType) | op.relNum | (rep << kSwizzleShift));
    }
  }
  void Instruction(uint16_t opcode, DWORD controls, bool coissue, const std::vector<DWORD>& params) const {
    DWORD t = opcode | controls;
    if (ver.major >= 2) t |= (static_cast<DWORD>(params.size()) << kLengthShift) & kLengthMask;
    if (coissue) t |= kCoissueBit;
    out.push_back(t);
    out.insert(out.end(), params.begin(), params.end());
  }
};

bool ParseVersion(const std::string& word, Version* v) {
  const std::string w = Lower(word);
  if (w.size() < 6) return false;
  const std::string kind = w.substr(0, 2);
  if ((kind != "vs" && kind != "ps") || (w[2] != '_' && w[2] != '.')) return false;
  const char sep = w[2];
  if (w.size() != 6 || w[4] != sep || !std::isdigit(static_cast<unsigned char>(w[3]))) return false;
  v->isPixel = kind == "ps";
  v->major = static_cast<unsigned>(w[3] - '0');
  const char mn = w[5];
  if (mn == 'x') v->minor = 1;
  else if (std::isdigit(static_cast<unsigned char>(mn))) v->minor = static_cast<unsigned>(mn - '0');
  else return false;
  if (mn == 'x' && v->major != 2) return false;
  if (v->isPixel) {
    if (v->major == 1 && v->minor <= 3) v->model = PS11;
    else if (v->major == 1 && v->minor == 4) v->model = PS14;
    else if (v->major == 2 && (v->minor == 0 || mn == 'x')) v->model = PS2;
    else if (v->major == 3 && v->minor == 0) v->model = PS3;
    else return false;
  } else {
    if (v->major == 1 && v->minor <= 1) { v->model = VS1; v->minor = 1; }
    else if (v->major == 2 && (v->minor == 0 || mn == 'x')) v->model = VS2;
    else if (v->major == 3 && v->minor == 0) v->model = VS3;
    else return false;
  }
  return true;
}

class Assembler {
 public:
  Assembler(std::string_view name) : name_(name) {}

  void Line(const std::string& text, int lineNo) {
    Parser p(text, lineNo, &errors_, name_);
    if (p.AtEnd()) return;
    const int startCol = p.Col();
    if (p.Peek() == '#') {
      Directive(p, text, startCol);
      return;
    }
    bool coissue = false;
    if (p.Eat('+')) coissue = true;
    const int mnemonicCol = p.Col();
    const std::string word = p.Word();
    if (word.empty()) { p.Error(mnemonicCol, "instruction expected"); return; }
    if (!haveVersion_) {
      if (coissue || !ParseVersion(word, &ver_)) {
        p.Error(mnemonicCol, "shader version expected (vs_1_1, vs_2_0, ps_1_1 ... ps_3_0), found '" + word + "'");
        return;
      }
      haveVersion_ = true;
      tokens_.push_back(ver_.isPixel ? PixelVersion(ver_.major, ver_.minor) : VertexVersion(ver_.major, ver_.minor));
      if (!p.AtEnd()) p.Error(p.Col(), "unexpected text after the shader version");
      return;
    }
    Statement(p, word, mnemonicCol, coissue);
  }

  void AddMacro(const std::string& name, const std::string& value) { macros_[name] = value; }
  const std::map<std::string, std::string>& Macros() const { return macros_; }

  AssembleResult Finish(int lastLine) {
    AssembleResult r;
    if (!haveVersion_ && errors_.empty()) {
      char head[64];
      std::snprintf(head, sizeof head, "(%d,1): error: ", lastLine);
      errors_ += name_ + head + "shader version expected, the text holds no instruction\n";
    }
    if (!errors_.empty()) {
      r.errors = errors_;
      return r;
    }
    tokens_.push_back(kEndToken);
    r.ok = true;
    r.tokens = std::move(tokens_);
    return r;
  }

 private:
  void Directive(Parser& p, const std::string& text, int col) {
    const size_t hash = p.Pos();
    std::string rest = text.substr(hash + 1);
    size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t b = i;
    while (i < rest.size() && IsIdentChar(rest[i])) ++i;
    const std::string directive = rest.substr(b, i - b);
    if (directive != "define") { p.Error(col, "preprocessor directive '#" + directive + "' is not supported"); return; }
    while (i < rest.size() && rest[i] == ' ') ++i;
    b = i;
    while (i < rest.size() && IsIdentChar(rest[i])) ++i;
    const std::string name = rest.substr(b, i - b);
    if (name.empty() || !IsIdentStart(name[0])) { p.Error(col, "macro name expected after #define"); return; }
    if (i < rest.size() && rest[i] == '(') { p.Error(col, "macros with arguments are not supported"); return; }
    std::string value = rest.substr(i);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && value.back() == ' ') value.pop_back();
    macros_[name] = value;
  }

  void Statement(Parser& p, const std::string& word, int col, bool coissue) {
    // Split "mul_x2_sat" / "dcl_texcoord1" / "if_gt" into base and suffixes.
    std::vector<std::string> parts;
    {
      std::string lw = Lower(word);
      size_t b = 0;
      for (;;) {
        size_t u = lw.find('_', b);
        parts.push_back(lw.substr(b, u == std::string::npos ? std::string::npos : u - b));
        if (u == std::string::npos) break;
        b = u + 1;
      }
    }
    const Mnemonic* m = FindMnemonic(parts[0]);
    if (!m) { p.Error(col, "unknown instruction '" + word + "'"); return; }
    if (!(m->models & ver_.model)) {
      p.Error(col, "instruction '" + parts[0] + "' is not available in this shader model");
      return;
    }
    if (coissue && !(ver_.model & (PS11 | PS14))) { p.Error(col, "co-issue '+' exists only in ps_1_x"); return; }
    if (m->opcode == OP_DCL) { Dcl(p, parts, col); return; }
    if (m->opcode == OP_DEF || m->opcode == OP_DEFI || m->opcode == OP_DEFB) {
      if (parts.size() > 1) { p.Error(col, "'" + parts[0] + "' takes no modifiers"); return; }
      Def(p, m->opcode);
      return;
    }

    uint16_t opcode = m->opcode;
    DWORD controls = m->controls;
    DWORD dstMods = 0;
    int shift = 0;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& s = parts[i];
      static const char* kCmp[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
      int cmp = 0;
      for (int c = 1; c <= 6; ++c)
        if (s == kCmp[c]) cmp = c;
      if (cmp && controls == 0 && (opcode == OP_IF || opcode == OP_BREAK || opcode == OP_SETP)) {
        if (opcode == OP_IF) opcode = OP_IFC;
        else if (opcode == OP_BREAK) opcode = OP_BREAKC;
        controls = static_cast<DWORD>(cmp) << kControlShift;
      } else if (s == "sat") {
        dstMods |= kDstModSaturate;
      } else if (s == "pp") {
        dstMods |= kDstModPartialPrecision;
      } else if (s == "centroid") {
        dstMods |= kDstModCentroid;
      } else if ((s == "x2" || s == "x4" || s == "x8" || s == "d2" || s == "d4" || s == "d8") && shift == 0) {
        const int n = s[1] == '2' ? 1 : (s[1] == '4' ? 2 : 3);
        shift = s[0] == 'x' ? n : -n;
        if (!(ver_.model & (PS11 | PS14))) { p.Error(col, "result shift _" + s + " exists only in ps_1_x"); return; }
      } else {
        p.Error(col, "unknown instruction modifier '_" + s + "' on '" + parts[0] + "'");
        return;
      }
    }
    if ((opcode == OP_SETP || opcode == OP_IFC || opcode == OP_BREAKC) && controls == 0 && opcode == OP_SETP) {
      p.Error(col, "setp needs a comparison (setp_gt ...)");
      return;
    }

    bool hasDst = false;
    int numSrc = 0;
    if (opcode != OP_PHASE && !OperandLayout(opcode, ver_.isPixel, ver_.major, ver_.minor, &hasDst, &numSrc)) {
      p.Error(col, "instruction '" + parts[0] + "' is not available in this shader model");
      return;
    }
    if (opcode == OP_TEXKILL || opcode == OP_TEXDEPTH) hasDst = true;
    if ((dstMods || shift) && !hasDst) { p.Error(col, "'" + parts[0] + "' has no destination to modify"); return; }

    std::vector<DWORD> params;
    Emitter e{tokens_, ver_};
    const int expected = (hasDst ? 1 : 0) + numSrc;
    int got = 0;
    if (hasDst) {
      Operand d;
      if (!p.Destination(ver_, &d)) return;
      ++got;
      uint8_t mask = 0xF;
      if (d.hasSwizzle && !ParseWriteMask(d.swizzleText, &mask)) {
        p.Error(d.col, "invalid write mask '." + d.swizzleText + "'");
        return;
      }
      if (!CheckWritable(p, d, opcode)) return;
      params.push_back(e.DstToken(d, mask, dstMods, shift));
    }
    for (int i = 0; i < numSrc; ++i) {
      if (got > 0 && !p.Eat(',')) {
        p.Error(p.Col(), "'" + parts[0] + "' expects " + std::to_string(expected) + " operands");
        return;
      }
      Operand s;
      if (!p.Source(ver_, &s)) return;
      ++got;
      uint8_t swz = kIdentitySwizzle;
      if (s.hasSwizzle && !ParseSwizzle(s.swizzleText, &swz)) {
        p.Error(s.col, "invalid swizzle '." + s.swizzleText + "'");
        return;
      }
      if (!CheckReadable(p, s)) return;
      e.Src(params, s, swz);
    }
    if (!p.AtEnd()) {
      if (p.Peek() == ',') p.Error(p.Col(), "'" + parts[0] + "' expects " + std::to_string(expected) + " operands");
      else p.Error(p.Col(), "unexpected text '" + std::string(1, p.Peek()) + "'");
      return;
    }
    if (opcode == OP_PHASE) {
      tokens_.push_back(OP_PHASE);
      return;
    }
    e.Instruction(opcode, controls, coissue, params);
  }

  bool CheckWritable(Parser& p, const Operand& d, uint16_t opcode) {
    bool ok = false;
    switch (d.type) {
      case REG_TEMP: case REG_RASTOUT: case REG_ATTROUT: case REG_TEXCRDOUT: case REG_COLOROUT:
      case REG_DEPTHOUT: case REG_PREDICATE:
        ok = true; break;
      case REG_ADDR:  // a0 in vertex shaders, tN in pixel shaders
        ok = ver_.isPixel ? ((ver_.model & PS11) || opcode == OP_TEXKILL) : true;
        break;
      default: ok = false;
    }
    if (!ok) p.Error(d.col, "register '" + d.text + "' cannot be written");
    return ok;
  }

  bool CheckReadable(Parser& p, const Operand& s) {
    switch (s.type) {
      case REG_RASTOUT: case REG_ATTROUT: case REG_COLOROUT: case REG_DEPTHOUT:
        p.Error(s.col, "output register '" + s.text + "' cannot be read");
        return false;
      case REG_TEXCRDOUT:
        if (!ver_.isPixel && ver_.major < 3) { p.Error(s.col, "output register '" + s.text + "' cannot be read"); return false; }
        return true;
      default: return true;
    }
  }

  void Dcl(Parser& p, const std::vector<std::string>& parts, int col) {
    DWORD dcl = kParamBit;
    DWORD dstMods = 0;
    size_t i = 1;
    bool sampler = false;
    if (i < parts.size()) {
      const std::string& s = parts[i];
      if (s == "2d" || s == "cube" || s == "volume") {
        dcl |= static_cast<DWORD>(s == "2d" ? TEXTYPE_2D : s == "cube" ? TEXTYPE_CUBE : TEXTYPE_VOLUME) << kDclTextureTypeShift;
        sampler = true;
        ++i;
      } else if (s != "pp" && s != "centroid") {
        // usage name with an optional index: texcoord1
        size_t d = s.size();
        while (d > 0 && std::isdigit(static_cast<unsigned char>(s[d - 1]))) --d;
        const std::string uname = s.substr(0, d);
        int usage = -1;
        for (int u = 0; u < 14; ++u)
          if (uname == kUsageNames[u]) usage = u;
        if (usage < 0) { p.Error(col, "unknown declaration usage '" + s + "'"); return; }
        unsigned index = 0;
        if (d < s.size()) {
          if (s.size() - d > 2) { p.Error(col, "usage index out of range"); return; }
          index = static_cast<unsigned>(std::atoi(s.c_str() + d));
        }
        if (index > 15) { p.Error(col, "usage index out of range"); return; }
        dcl |= static_cast<DWORD>(usage) | (index << kDclUsageIndexShift);
        ++i;
      }
    }
    for (; i < parts.size(); ++i) {
      if (parts[i] == "pp") dstMods |= kDstModPartialPrecision;
      else if (parts[i] == "centroid") dstMods |= kDstModCentroid;
      else { p.Error(col, "unknown declaration modifier '_" + parts[i] + "'"); return; }
    }
    Operand d;
    if (!p.Destination(ver_, &d)) return;
    uint8_t mask = 0xF;
    if (d.hasSwizzle && !ParseWriteMask(d.swizzleText, &mask)) { p.Error(d.col, "invalid write mask '." + d.swizzleText + "'"); return; }
    if (!p.AtEnd()) { p.Error(p.Col(), "unexpected text after the declaration"); return; }
    if (sampler != (d.type == REG_SAMPLER)) {
      p.Error(d.col, sampler ? "a sampler register is expected" : "sampler declarations need a texture type (dcl_2d, dcl_cube, dcl_volume)");
      return;
    }
    const bool usageGiven = (dcl & (kDclUsageMask | kDclUsageIndexMask)) != 0 || (parts.size() > 1 && !sampler &&
                                                                                    parts[1] != "pp" && parts[1] != "centroid");
    if (!ver_.isPixel) {
      if (d.type != REG_INPUT && !(ver_.model & VS3 && (d.type == REG_OUTPUT || d.type == REG_SAMPLER))) {
        p.Error(d.col, "only input registers can be declared in this vertex shader model");
        return;
      }
      if (!usageGiven && d.type != REG_SAMPLER) { p.Error(col, "declaration usage expected (dcl_position ...)"); return; }
    } else {
      const bool okType = d.type == REG_INPUT || d.type == REG_SAMPLER || d.type == REG_MISCTYPE ||
                          (d.type == REG_TEXTURE && (ver_.model & PS2));
      if (!okType) { p.Error(d.col, "register '" + d.text + "' cannot be declared"); return; }
    }
    Emitter e{tokens_, ver_};
    std::vector<DWORD> params{dcl, e.DstToken(d, mask, dstMods, 0)};
    e.Instruction(OP_DCL, 0, false, params);
  }

  void Def(Parser& p, uint16_t opcode) {
    Operand d;
    if (!p.Destination(ver_, &d)) return;
    const unsigned want = opcode == OP_DEF ? REG_CONST : opcode == OP_DEFI ? REG_CONSTINT : REG_CONSTBOOL;
    if (d.type != want || d.relative || d.hasSwizzle) {
      p.Error(d.col, std::string("'") + OpcodeName(opcode) + "' defines a plain " +
                         (want == REG_CONST ? "c" : want == REG_CONSTINT ? "i" : "b") + " register");
      return;
    }
    Emitter e{tokens_, ver_};
    std::vector<DWORD> params{e.DstToken(d, 0xF, 0, 0)};
    const int n = opcode == OP_DEFB ? 1 : 4;
    for (int i = 0; i < n; ++i) {
      if (!p.Eat(',')) { p.Error(p.Col(), std::string("'") + OpcodeName(opcode) + "' expects " + std::to_string(n) + " values"); return; }
      p.SkipWs();
      const int col = p.Col();
      if (opcode == OP_DEFB) {
        const std::string w = Lower(p.Word());
        if (w != "true" && w != "false") { p.Error(col, "true or false expected"); return; }
        params.push_back(w == "true" ? 1u : 0u);
        continue;
      }
      double v = 0;
      if (!p.Number(&v)) { p.Error(col, "number expected"); return; }
      if (opcode == OP_DEF) {
        if (!std::isfinite(v) || std::fabs(v) > 3.402823466e38) { p.Error(col, "value out of range"); return; }
        float f = static_cast<float>(v);
        DWORD bits;
        std::memcpy(&bits, &f, 4);
        params.push_back(bits);
      } else {
        if (v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0) { p.Error(col, "integer expected"); return; }
        params.push_back(static_cast<DWORD>(static_cast<int32_t>(v)));
      }
    }
    if (!p.AtEnd()) { p.Error(p.Col(), "unexpected text after the values"); return; }
    e.Instruction(opcode, 0, false, params);
  }

  std::string name_;
  std::string errors_;
  std::vector<DWORD> tokens_;
  Version ver_;
  bool haveVersion_ = false;
  std::map<std::string, std::string> macros_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Entry point
// ---------------------------------------------------------------------------

AssembleResult Assemble(std::string_view source, const std::vector<AsmMacro>& macros, std::string_view sourceName) {
  Assembler a(sourceName);
  for (const auto& m : macros)
    if (!m.name.empty()) a.AddMacro(m.name, m.value);
  const std::string text = StripComments(source);
  int lineNo = 1;
  size_t b = 0;
  size_t errorLines = 0;
  for (;;) {
    size_t e = text.find('\n', b);
    std::string line = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (line.find('#') == std::string::npos) line = ExpandMacros(line, a.Macros());
    a.Line(line, lineNo);
    (void)errorLines;
    if (e == std::string::npos) break;
    b = e + 1;
    ++lineNo;
  }
  return a.Finish(lineNo);
}

}  // namespace d3d9shader
