// Token stream -> GLSL translation.
//
// Sections: helpers (GLSL snippets with the D3D9 float rules), the translator
// (pre-scan of declarations and definitions, registers, sources, one method per
// instruction family, flow control), entry points.
//
// D3D9 rules kept here rather than left to GLSL:
//  - 0 * anything = 0 in mul, mad, dp3, dp4 and the matrix forms;
//  - pow(0, 0) = 1; rcp/rsq of 0 give the largest float, log of 0 its negative;
//  - ps_1_x constants read clamped to [-1, 1];
//  - ps_1_x co-issued instructions read their sources before either writes;
//  - ps_1_1-1_3 texture registers tN are bound 1:1 to texture stage N.
#include "d3d9shader/shader_glsl.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "d3d9shader/shader_tokens.h"

namespace d3d9shader {
namespace {

// The largest finite float as a GLSL literal. The helpers splice it in so that rcp and rsq of zero
// return it, and log of zero returns its negative.
constexpr const char* kFltMax = "3.402823466e+38";

// One bit per GLSL helper function. Instr ORs a bit into helpers_ whenever it emits a call, and
// HelperText later emits only the bodies whose bits are set.
enum Helper : unsigned {
  H_MUL = 1u << 0, H_DP3 = 1u << 1, H_DP4 = 1u << 2, H_RCP = 1u << 3, H_RSQ = 1u << 4,
  H_LOG = 1u << 5, H_POW = 1u << 6, H_LIT = 1u << 7, H_EXPP1 = 1u << 8, H_LOGP1 = 1u << 9,
};

// Builds the GLSL text of the requested helpers in dependency order: bq_sh_mul comes before the
// dot products that call it, and bq_sh_pow comes before bq_sh_lit. For example, used = H_DP3 alone
// still emits bq_sh_mul first and then bq_sh_dp3. An empty mask returns an empty string.
std::string HelperText(unsigned used) {
  std::string s;
  // bq_sh_mul forces a lane to 0 wherever either factor is exactly 0, so 0 * inf and 0 * NaN give
  // 0. mix with a bvec picks the second argument per lane where the test is true.
  if (used & (H_MUL | H_DP3 | H_DP4))
    s += "vec4 bq_sh_mul(vec4 a, vec4 b) {\n"
         "  vec4 r = a * b;\n"
         "  r = mix(r, vec4(0.0), equal(a, vec4(0.0)));\n"
         "  return mix(r, vec4(0.0), equal(b, vec4(0.0)));\n"
         "}\n";
  if (used & H_DP3) s += "float bq_sh_dp3(vec4 a, vec4 b) { vec4 m = bq_sh_mul(a, b); return m.x + m.y + m.z; }\n";
  if (used & H_DP4) s += "float bq_sh_dp4(vec4 a, vec4 b) { vec4 m = bq_sh_mul(a, b); return m.x + m.y + m.z + m.w; }\n";
  // rcp(0) gives the largest float, rcp(1) gives exactly 1.0, and any other x gives 1/x. For
  // example, rcp(4) = 0.25.
  if (used & H_RCP)
    s += std::string("float bq_sh_rcp(float x) { return x == 0.0 ? ") + kFltMax + " : (x == 1.0 ? 1.0 : 1.0 / x); }\n";
  // rsq works on |x|, so a negative input still gives a finite result: rsq(-4) = 0.5. Zero gives
  // the largest float and 1 gives exactly 1.0.
  if (used & H_RSQ)
    s += std::string("float bq_sh_rsq(float x) { float a = abs(x); return a == 0.0 ? ") + kFltMax +
         " : (a == 1.0 ? 1.0 : inversesqrt(a)); }\n";
  // Both H_LOG and H_LOGP1 emit bq_sh_log. It also works on |x|: log(-8) = 3.
  if (used & (H_LOG | H_LOGP1))
    s += std::string("float bq_sh_log(float x) { float a = abs(x); return a == 0.0 ? -") + kFltMax + " : log2(a); }\n";
  // y == 0 is tested first, so pow(0, 0) = 1. The base is |x|, so pow(-2, 3) = exp2(3 * 1) = 8. A
  // zero base gives 0 for y > 0 and the largest float for y < 0.
  if (used & (H_POW | H_LIT))
    s += std::string("float bq_sh_pow(float x, float y) {\n"
                     "  float a = abs(x);\n"
                     "  if (y == 0.0) return 1.0;\n"
                     "  if (a == 0.0) return y > 0.0 ? 0.0 : ") + kFltMax + ";\n"
         "  return exp2(y * log2(a));\n"
         "}\n";
  // lit starts from (1, 0, 0, 1). y becomes s.x only when s.x > 0, and z becomes pow(s.y, w
  // clamped) only when both s.x and s.y are positive. For example, s = (0.5, 0.25, ?, 2) gives (1,
  // 0.5, 0.0625, 1).
  if (used & H_LIT)
    s += "vec4 bq_sh_lit(vec4 s) {\n"
         "  vec4 d = vec4(1.0, 0.0, 0.0, 1.0);\n"
         "  float p = clamp(s.w, -127.9961, 127.9961);\n"
         "  if (s.x > 0.0) { d.y = s.x; if (s.y > 0.0) d.z = bq_sh_pow(s.y, p); }\n"
         "  return d;\n"
         "}\n";
  // Four-component exp for vs_1_x. For example, x = 2.5 gives (exp2(2) = 4, 0.5, exp2(2.5), 1).
  if (used & H_EXPP1)
    s += "vec4 bq_sh_expp1(float x) { float f = floor(x); return vec4(exp2(f), x - f, exp2(x), 1.0); }\n";
  // Four-component log for vs_1_x. For example, x = 12 gives e = floor(log2 12) = 3, mantissa 12/8
  // = 1.5, log2(12), then 1. Zero returns the negated largest float in both x and z.
  if (used & H_LOGP1)
    s += std::string("vec4 bq_sh_logp1(float x) {\n"
                     "  float a = abs(x);\n"
                     "  if (a == 0.0) return vec4(-") + kFltMax + ", 1.0, -" + kFltMax + ", 1.0);\n"
         "  float e = floor(log2(a));\n"
         "  return vec4(e, a / exp2(e), log2(a), 1.0);\n"
         "}\n";
  return s;
}

// Turns raw constant bits into a GLSL float literal. Infinity and NaN have no GLSL literal, so
// they are rebuilt bit-exactly with uintBitsToFloat. Finite values use 9 significant digits, which
// round-trips any float. The ".0" suffix keeps the literal a float: the bits of 2.0f print as "2"
// and become "2.0", while "1e+20" already has an exponent.
std::string FloatLiteral(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  char buf[64];
  if (!std::isfinite(f)) {
    std::snprintf(buf, sizeof buf, "uintBitsToFloat(0x%08Xu)", bits);
  } else {
    // "%.9g" with "." as the decimal point whatever the locale.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 3, static_cast<double>(f),
                                                 std::chars_format::general, 9);
    *r.ptr = '\0';
    if (!std::strpbrk(buf, ".eE")) std::strcat(buf, ".0");
  }
  return buf;
}

// Bit 0 maps to x through bit 3 to w. For example, mask 0b1011 gives "xyw", and mask 0 gives "".
std::string MaskSuffix(uint8_t mask) {
  static const char* kC = "xyzw";
  std::string s;
  for (int i = 0; i < 4; ++i)
    if (mask & (1u << i)) s += kC[i];
  return s;
}

// Maps a comparison control value to a GLSL operator. Unknown values return nullptr, which Flow's
// cmpExpr turns into a failure.
const char* CompareOp(unsigned cmp) {
  switch (cmp) {
    case CMP_GT: return ">";
    case CMP_EQ: return "==";
    case CMP_GE: return ">=";
    case CMP_LT: return "<";
    case CMP_NE: return "!=";
    case CMP_LE: return "<=";
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Translator
// ---------------------------------------------------------------------------

class Translator {
 public:
  // Derives the model flags once. ps11_ covers pixel 1.x with minor up to 3, ps14_ covers pixel
  // 1.4, and vs1_ covers every vertex 1.x. Much of the translation branches on these flags.
  Translator(const DecodedShader& sh, const SamplerKinds& kinds, GlslShader* out)
      : sh_(sh), kinds_(kinds), out_(out) {
    ps_ = sh.isPixel;
    ps11_ = ps_ && sh.major == 1 && sh.minor <= 3;
    ps14_ = ps_ && sh.major == 1 && sh.minor == 4;
    vs1_ = !ps_ && sh.major == 1;
  }

  // Runs the whole translation: version check, PreScan of definitions and declarations,
  // per-instruction translation into main_ or label bodies, balance and label checks, then
  // Assemble. All state accumulates in members, so each Translator should run once.
  bool Run() {
    out_->version = sh_.version;
    out_->isPixel = ps_;
    out_->major = sh_.major;
    out_->minor = sh_.minor;
    out_->samplerKinds = kinds_;
    // Rejects major 0, major 3 and above, 2.x above 2.1, vertex 1.x above 1.1 and pixel 1.x above
    // 1.4. Every later step assumes one of the remaining models.
    if (sh_.major >= 3 || (sh_.major == 2 && sh_.minor > 1) || (sh_.major == 1 && !ps_ && sh_.minor > 1) ||
        (ps_ && sh_.major == 1 && sh_.minor > 4) || sh_.major == 0) {
      return Fail("shader version " + std::to_string(sh_.major) + "." + std::to_string(sh_.minor) +
                  " is not supported (vs_1_1, vs_2_0, ps_1_1 to ps_1_4 and ps_2_0 are)");
    }
    if (!PreScan()) return false;
    // Line appends to *fn_. It stays on main_ until a ret or label redirects it.
    fn_ = &main_;
    for (size_t i = 0; i < sh_.instructions.size(); ++i) {
      const Instruction& ins = sh_.instructions[i];
      if (ins.predicated) return Fail("predicated instructions are not supported");
      // A co-issued pair reads its sources before either result is written.
      const bool pairStart = i + 1 < sh_.instructions.size() && sh_.instructions[i + 1].coissue;
      if (pairStart) {
        pending_.clear();
        deferAssign_ = true;
        if (!Instr(ins)) return false;
        if (!Instr(sh_.instructions[i + 1])) return false;
        deferAssign_ = false;
        for (auto& s : pending_) Line(s);
        pending_.clear();
        ++i;
        continue;
      }
      // A co-issue flag that reaches here was not absorbed into a pair. Outside ps_1_x it is an
      // error; inside ps_1_x the instruction is translated on its own.
      if (ins.coissue && !(ps11_ || ps14_)) return Fail("co-issue outside ps_1_x");
      if (!Instr(ins)) return false;
    }
    // A nonzero depth while still writing main_ means an if, loop or rep was never closed.
    if (depth_ != 0 && fn_ == &main_) return Fail("unbalanced flow control: a block is not closed");
    if (inLabel_ && depth_ != 0) return Fail("unbalanced flow control in a subroutine");
    // Assemble emits functions only for entries in labels_, so every called label must have been
    // defined, or the GLSL would call an undeclared function.
    for (unsigned l : labelsCalled_)
      if (!labels_.count(l)) return Fail("call to label l" + std::to_string(l) + " that is never defined");
    Assemble();
    out_->ok = true;
    return true;
  }

  // Holds the first failure message. Fail never overwrites it, so follow-on failures cannot hide
  // the root cause.
  std::string error;

 private:
  // Always returns false, so callers can write "return Fail(...)".
  bool Fail(const std::string& msg) {
    if (error.empty()) error = msg;
    return false;
  }

  // Indents two spaces per nesting level plus one level for the function body. depth_ = -1 gives
  // no indent, which the co-issue path in Write relies on.
  void Line(const std::string& s) {
    fn_->append(static_cast<size_t>(2 * (depth_ + 1)), ' ');
    *fn_ += s;
    *fn_ += '\n';
  }

  // ---- pre-scan: definitions and declarations
  bool PreScan() {
    // Runs before translation, so a def placed after its first use is still inlined, and sampler
    // kinds and inputs are known before any source is translated.
    for (const Instruction& ins : sh_.instructions) {
      if (ins.opcode == OP_DEF) {
        if (ins.dst.type != REG_CONST) return Fail("def of a register that is not a float constant");
        std::string v = "vec4(";
        for (int k = 0; k < 4; ++k) {
          DWORD bits = ins.defValues[k];
          // Pixel 1.x float constants are clamped to [-1, 1] once here. `!(f >= -1)` also catches
          // NaN, so NaN becomes -1. For example, 2.5 becomes 1.0 and -3 becomes -1.0.
          if (ps_ && sh_.major == 1) {
            float f;
            std::memcpy(&f, &bits, 4);
            if (!(f >= -1.0f)) f = -1.0f;  // NaN too
            if (f > 1.0f) f = 1.0f;
            std::memcpy(&bits, &f, 4);
          }
          v += (k ? ", " : "") + FloatLiteral(bits);
        }
        // Keyed by register number, so a later def of the same register replaces an earlier one.
        defF_[ins.dst.num] = v + ")";
      } else if (ins.opcode == OP_DEFI) {
        if (ins.dst.type != REG_CONSTINT) return Fail("defi of a register that is not an integer constant");
        char buf[96];
        // Each DWORD is read as signed, so 0xFFFFFFFF becomes -1 in the ivec4 literal.
        std::snprintf(buf, sizeof buf, "ivec4(%d, %d, %d, %d)", static_cast<int32_t>(ins.defValues[0]),
                      static_cast<int32_t>(ins.defValues[1]), static_cast<int32_t>(ins.defValues[2]),
                      static_cast<int32_t>(ins.defValues[3]));
        defI_[ins.dst.num] = buf;
      } else if (ins.opcode == OP_DEFB) {
        if (ins.dst.type != REG_CONSTBOOL) return Fail("defb of a register that is not a boolean constant");
        // Any nonzero first DWORD counts as true.
        defB_[ins.dst.num] = ins.defValues[0] ? "true" : "false";
      } else if (ins.opcode == OP_DCL) {
        if (!Dcl(ins)) return false;
      }
    }
    return true;
  }

  // Records one declaration. Sampler declarations are handled for both shader kinds and override
  // the caller's kind for that stage. Vertex input declarations are collected sorted by register.
  // Pixel input declarations only set the colour or texture-coordinate read masks.
  bool Dcl(const Instruction& ins) {
    const DstParam& d = ins.dst;
    if (d.type == REG_SAMPLER) {
      if (d.num >= 16) return Fail("sampler s" + std::to_string(d.num) + " out of range");
      // The texture type field is masked and shifted out of the dcl token. Only 2D, cube and
      // volume are accepted.
      const unsigned tt = (ins.dclToken & kDclTextureTypeMask) >> kDclTextureTypeShift;
      SamplerKind k;
      if (tt == TEXTYPE_2D) k = SamplerKind::Tex2D;
      else if (tt == TEXTYPE_CUBE) k = SamplerKind::Cube;
      else if (tt == TEXTYPE_VOLUME) k = SamplerKind::Volume;
      else return Fail("sampler declaration with unknown texture type " + std::to_string(tt));
      out_->samplerKinds[d.num] = k;
      return true;
    }
    if (!ps_) {
      if (d.type != REG_INPUT) return Fail("vertex shader declaration of an unsupported register type");
      if (d.num >= 16) return Fail("input register v" + std::to_string(d.num) + " out of range");
      InputDecl in;
      in.reg = d.num;
      // The usage and usage index fields of the dcl token are stored alongside the register
      // number.
      in.usage = static_cast<BYTE>(ins.dclToken & kDclUsageMask);
      in.usageIndex = static_cast<BYTE>((ins.dclToken & kDclUsageIndexMask) >> kDclUsageIndexShift);
      for (const auto& e : out_->inputs)
        if (e.reg == in.reg) return Fail("input register v" + std::to_string(d.num) + " declared twice");
      // Inserts in ascending register order. Declaring v3 and then v0 yields [v0, v3], so Assemble
      // emits layout inputs sorted. Duplicates were already rejected above.
      auto it = out_->inputs.begin();
      while (it != out_->inputs.end() && it->reg < in.reg) ++it;
      out_->inputs.insert(it, in);
      return true;
    }
    if (d.type == REG_INPUT) {
      if (d.num >= 2) return Fail("colour input v" + std::to_string(d.num) + " out of range");
      out_->colorsRead |= static_cast<uint8_t>(1u << d.num);
      return true;
    }
    if (d.type == REG_TEXTURE) {
      if (d.num >= 8) return Fail("texture coordinate t" + std::to_string(d.num) + " out of range");
      out_->texCoordsRead |= static_cast<uint16_t>(1u << d.num);
      return true;
    }
    return Fail("pixel shader declaration of an unsupported register type");
  }

  // ---- registers
  std::string Temp(unsigned n) {
    // Records the register, so Assemble declares and zero-initialises exactly the temporaries that
    // were referenced.
    temps_.insert(n);
    return "bq_sh_r" + std::to_string(n);
  }

  bool FloatConst(const SrcParam& s, std::string* expr) {
    // Pixel shaders have 224 float constants and vertex shaders 256. Direct indices at or above
    // the limit fail.
    const unsigned limit = ps_ ? 224u : 256u;
    // A relative read can reach any index, so the whole range is marked as used. The read goes
    // through the generated bq_sh_pcr or bq_sh_vcr function. For example, a vertex c[a0.x + 5]
    // becomes "bq_sh_vcr(bq_sh_a0.x + 5)".
    if (s.relative) {
      std::string idx;
      if (!AddressExpr(s.relType, s.relNum, s.relComponent, &idx)) return false;
      relConst_ = true;
      out_->maxFloatConstant = static_cast<int>(limit) - 1;
      *expr = std::string(ps_ ? "bq_sh_pcr(" : "bq_sh_vcr(") + idx + " + " + std::to_string(s.num) + ")";
    } else {
      if (s.num >= limit) return Fail("constant c" + std::to_string(s.num) + " out of range");
      // A def'd constant is inlined as its literal and never touches the uniform array or
      // maxFloatConstant.
      auto it = defF_.find(s.num);
      if (it != defF_.end()) {
        *expr = it->second;
        return true;  // ps_1_x definitions were clamped when collected
      }
      usesFloatConsts_ = true;
      if (static_cast<int>(s.num) > out_->maxFloatConstant) out_->maxFloatConstant = static_cast<int>(s.num);
      *expr = std::string(ps_ ? "bq_pc[" : "bq_vc[") + std::to_string(s.num) + "]";
    }
    // Pixel 1.x clamps every uniform or relatively addressed constant read. def'd values returned
    // early above are already clamped.
    if (ps_ && sh_.major == 1) *expr = "clamp(" + *expr + ", -1.0, 1.0)";
    return true;
  }

  // Only the vertex a0 register (one lane, chosen by the low two bits of comp) and the loop
  // counter aL may index constants. Both yield GLSL ints.
  bool AddressExpr(unsigned type, unsigned num, unsigned comp, std::string* out) {
    static const char* kC = "xyzw";
    if (type == REG_ADDR && !ps_ && num == 0) {
      usesA0_ = true;
      *out = std::string("bq_sh_a0.") + kC[comp & 3];
      return true;
    }
    if (type == REG_LOOP) {
      usesAL_ = true;
      *out = "bq_sh_aL";
      return true;
    }
    return Fail("unsupported relative address register");
  }

  // Returns a defi literal if the register was def'd; otherwise returns a uniform element and
  // raises maxIntConstant. No range check is done here, because callers check n < 16 first.
  std::string IntConst(unsigned n) {
    auto it = defI_.find(n);
    if (it != defI_.end()) return it->second;
    usesIntConsts_ = true;
    if (static_cast<int>(n) > out_->maxIntConstant) out_->maxIntConstant = static_cast<int>(n);
    return std::string(ps_ ? "bq_pi[" : "bq_vi[") + std::to_string(n) + "]";
  }

  // Same scheme as IntConst for booleans: a defb literal first, otherwise a uniform element with
  // maxBoolConstant tracked.
  std::string BoolConst(unsigned n) {
    auto it = defB_.find(n);
    if (it != defB_.end()) return it->second;
    usesBoolConsts_ = true;
    if (static_cast<int>(n) > out_->maxBoolConstant) out_->maxBoolConstant = static_cast<int>(n);
    return std::string(ps_ ? "bq_pb[" : "bq_vb[") + std::to_string(n) + "]";
  }

  // The register a source names, as a vec4 expression (no swizzle or modifier).
  bool SrcRegister(const SrcParam& s, std::string* expr) {
    // Only float constants accept relative addressing. FloatConst builds the indexed expression.
    if (s.relative && s.type != REG_CONST) return Fail("relative addressing is supported on constants only");
    switch (s.type) {
      case REG_TEMP:
        if (s.num >= 32) return Fail("temporary register out of range");
        *expr = Temp(s.num);
        return true;
      case REG_INPUT:
        // Pixel colour inputs v0 and v1 come from bq_iD. Reading one sets its colorsRead bit even
        // without a dcl, since pixel 1.x shaders do not declare them.
        if (ps_) {
          if (s.num >= 2) return Fail("colour input v" + std::to_string(s.num) + " out of range");
          out_->colorsRead |= static_cast<uint8_t>(1u << s.num);
          *expr = "bq_iD[" + std::to_string(s.num) + "]";
        } else {
          if (s.num >= 16) return Fail("input register out of range");
          // A vertex input must have been declared, because Assemble emits layout inputs only for
          // out_->inputs.
          bool declared = false;
          for (const auto& in : out_->inputs) declared |= in.reg == s.num;
          if (!declared) return Fail("input register v" + std::to_string(s.num) + " is read but not declared");
          *expr = "bq_v" + std::to_string(s.num);
        }
        return true;
      case REG_CONST:
        return FloatConst(s, expr);
      // One register type serves both meanings. In a vertex shader it is the integer a0, widened
      // to a float vec4 when read; in a pixel shader it is a texture register tN.
      case REG_ADDR:  // == REG_TEXTURE
        if (!ps_) {
          if (s.num != 0) return Fail("address register out of range");
          usesA0_ = true;
          *expr = "vec4(bq_sh_a0)";
          return true;
        }
        if (s.num >= 8) return Fail("texture register out of range");
        // In ps_1_1 to ps_1_3, tN holds the result of a texture instruction, so it is a variable
        // limited to t0 to t3. Other pixel models read the interpolated coordinate directly.
        if (ps11_) {
          if (s.num >= 4) return Fail("texture register out of range");
          texRegs_.insert(s.num);
          *expr = "bq_sh_t" + std::to_string(s.num);
        } else {
          out_->texCoordsRead |= static_cast<uint16_t>(1u << s.num);
          *expr = "bq_iT[" + std::to_string(s.num) + "]";
        }
        return true;
      case REG_CONSTINT:
        // Integer constants are read as sources through a float vec4 conversion of the ivec4.
        if (s.num >= 16) return Fail("integer constant out of range");
        *expr = "vec4(" + IntConst(s.num) + ")";
        return true;
      case REG_LOOP:
        usesAL_ = true;
        *expr = "vec4(float(bq_sh_aL))";
        return true;
      default:
        return Fail("register type " + std::to_string(s.type) + " cannot be read here");
    }
  }

  // A source with swizzle and modifier applied, as a vec4 expression.
  bool Src(const SrcParam& s, std::string* expr) {
    std::string e;
    if (!SrcRegister(s, &e)) return false;
    // The swizzle is applied before the modifier. SwizzleComponent(sw, i) names the source lane
    // for output lane i, so the .wzyx swizzle gives "(e).wzyx".
    if (s.swizzle != kIdentitySwizzle) {
      static const char* kC = "xyzw";
      e = "(" + e + ")." + kC[SwizzleComponent(s.swizzle, 0)] + kC[SwizzleComponent(s.swizzle, 1)] +
          kC[SwizzleComponent(s.swizzle, 2)] + kC[SwizzleComponent(s.swizzle, 3)];
    }
    switch (s.mod) {
      case SRCMOD_NONE: break;
      case SRCMOD_NEG: e = "(-" + e + ")"; break;
      case SRCMOD_BIAS: e = "(" + e + " - 0.5)"; break;
      case SRCMOD_BIASNEG: e = "(0.5 - " + e + ")"; break;
      case SRCMOD_SIGN: e = "(2.0 * " + e + " - 1.0)"; break;
      case SRCMOD_SIGNNEG: e = "(1.0 - 2.0 * " + e + ")"; break;
      case SRCMOD_COMP: e = "(1.0 - " + e + ")"; break;
      case SRCMOD_X2: e = "(2.0 * " + e + ")"; break;
      case SRCMOD_X2NEG: e = "(-2.0 * " + e + ")"; break;
      // The divide modifiers divide all four lanes by the swizzled z or w. The register expression
      // appears twice in the text.
      case SRCMOD_DZ: e = "(" + e + " / (" + e + ").z)"; break;
      case SRCMOD_DW: e = "(" + e + " / (" + e + ").w)"; break;
      case SRCMOD_ABS: e = "abs(" + e + ")"; break;
      case SRCMOD_ABSNEG: e = "(-abs(" + e + "))"; break;
      default: return Fail("source modifier " + std::to_string(s.mod) + " is not supported here");
    }
    *expr = e;
    return true;
  }

  // The scalar a replicate-swizzled source stands for.
  bool Scalar(const SrcParam& s, std::string* expr) {
    std::string e;
    if (!Src(s, &e)) return false;
    *expr = "(" + e + ").w";
    return true;
  }

  bool BoolSrc(const SrcParam& s, std::string* expr) {
    // Only non-relative boolean constants below 16 are accepted. The NOT modifier becomes a
    // leading '!' and any other modifier fails.
    if (s.type != REG_CONSTBOOL || s.relative) return Fail("boolean constant register expected");
    if (s.num >= 16) return Fail("boolean constant out of range");
    *expr = BoolConst(s.num);
    if (s.mod == SRCMOD_NOT) *expr = "!" + *expr;
    else if (s.mod != SRCMOD_NONE) return Fail("invalid modifier on a boolean register");
    return true;
  }

  // ---- destinations
  // Writes `value` (a vec4 expression) to the destination with the
  // instruction's shift, saturation and mask. `produced` limits the mask to the
  // components the instruction computes.
  bool Write(const DstParam& d, const std::string& value, uint8_t produced = 0xF) {
    if (d.relative) return Fail("relative addressing of a destination is not supported");
    // The mask is limited to the lanes the instruction produces. sincos produces 0x3, so a .xyz
    // destination writes only .xy. An empty result writes nothing and still succeeds.
    uint8_t mask = d.mask & produced;
    if (mask == 0) return true;
    std::string v = value;
    // The shift multiplies the result by 2^shift: 1 gives "* 2.0", -1 gives "* 0.5", and -3 gives
    // "* 0.125". The ".0" suffix keeps whole numbers float-typed.
    if (d.shift != 0) {
      if (d.shift < -3 || d.shift > 3) return Fail("result shift out of range");
      const float f = std::ldexp(1.0f, d.shift);
      char buf[32];
      const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(f),
                                                   std::chars_format::general, 6);
      std::string lit(buf, r.ptr);
      if (lit.find('.') == std::string::npos) lit += ".0";
      v = "(" + v + ") * " + lit;
    }
    // Saturation comes after the shift, so _x2_sat of 0.75 gives clamp(1.5) = 1.0.
    if (d.saturate) v = "clamp(" + v + ", 0.0, 1.0)";

    std::string target;
    // VEC targets take masked vec4 assignments. FLOAT targets are scalar outputs fed from one
    // lane. ADDR is the integer a0 register, which needs a float-to-int conversion.
    enum { VEC, FLOAT, ADDR } kind = VEC;
    switch (d.type) {
      case REG_TEMP:
        if (d.num >= 32) return Fail("temporary register out of range");
        target = Temp(d.num);
        break;
      case REG_ADDR:
        if (!ps_) {
          if (d.num != 0) return Fail("address register out of range");
          usesA0_ = true;
          target = "bq_sh_a0";
          kind = ADDR;
        } else {
          // A pixel texture register is writable only in ps_1_1 to ps_1_3, and only t0 to t3.
          if (!ps11_ || d.num >= 4) return Fail("texture register t" + std::to_string(d.num) + " cannot be written");
          texRegs_.insert(d.num);
          target = "bq_sh_t" + std::to_string(d.num);
        }
        break;
      case REG_RASTOUT:
        if (ps_) return Fail("rasteriser output in a pixel shader");
        if (d.num == RASTOUT_POSITION) target = "bq_oPos";
        else if (d.num == RASTOUT_FOG) { target = "bq_oFog"; kind = FLOAT; out_->writesFog = true; }
        else if (d.num == RASTOUT_POINT_SIZE) { target = "bq_oPts"; kind = FLOAT; out_->writesPointSize = true; }
        else return Fail("unknown rasteriser output");
        break;
      case REG_ATTROUT:
        if (ps_ || d.num >= 2) return Fail("colour output out of range");
        target = "bq_oD[" + std::to_string(d.num) + "]";
        out_->colorsWritten |= static_cast<uint8_t>(1u << d.num);
        break;
      case REG_TEXCRDOUT:
        if (ps_ || d.num >= 8) return Fail("texture coordinate output out of range");
        target = "bq_oT[" + std::to_string(d.num) + "]";
        out_->texCoordsWritten |= static_cast<uint16_t>(1u << d.num);
        break;
      case REG_COLOROUT:
        if (!ps_ || sh_.major < 2) return Fail("colour output register in this model");
        // Only oC0 is supported. It is a variable that bq_shader_main returns at the end.
        if (d.num != 0) return Fail("multiple render targets (oC" + std::to_string(d.num) + ") are not supported");
        usesOC0_ = true;
        target = "bq_sh_oC0";
        break;
      case REG_DEPTHOUT:
        if (!ps_ || sh_.major < 2) return Fail("depth output register in this model");
        target = "bq_oDepth";
        kind = FLOAT;
        out_->writesDepth = true;
        break;
      default:
        return Fail("register type " + std::to_string(d.type) + " cannot be written");
    }

    std::string stmt;
    if (kind == FLOAT) {
      static const char* kC = "xyzw";
      // A scalar output takes the first lane set in the mask: a mask of .y on oFog writes (v).y.
      // The loop ends because the mask is known to be nonzero.
      int first = 0;
      while (!(mask & (1u << first))) ++first;
      stmt = target + " = (" + v + ")." + kC[first] + ";";
    } else if (kind == ADDR) {
      // vs_1_1 "mov a0" floors; mova rounds to the nearest integer.
      const std::string conv = vs1_ ? "ivec4(floor(" + v + "))" : "ivec4(floor(" + v + " + 0.5))";
      stmt = mask == 0xF ? target + " = " + conv + ";" : target + "." + MaskSuffix(mask) + " = (" + conv + ")." + MaskSuffix(mask) + ";";
    } else if (mask == 0xF) {
      stmt = target + " = " + v + ";";
    } else {
      stmt = target + "." + MaskSuffix(mask) + " = (" + v + ")." + MaskSuffix(mask) + ";";
    }
    // The raw value goes into a new bq_sh_coN temporary at once. The recursive Write, with
    // deferring off, then renders the shifted, saturated and masked assignment from that temporary
    // into sink. depth_ = -1 stops indentation there, and Run re-indents the queued lines when it
    // flushes pending_.
    if (deferAssign_) {
      // Co-issued: evaluate now into a temporary, assign after the pair.
      const std::string tmp = "bq_sh_co" + std::to_string(coTemp_++);
      Line("vec4 " + tmp + " = " + value + ";");
      DstParam copy = d;
      deferAssign_ = false;
      std::string* saved = fn_;
      std::string sink;
      fn_ = &sink;
      const int savedDepth = depth_;
      depth_ = -1;
      const bool ok = Write(copy, tmp, produced);
      depth_ = savedDepth;
      fn_ = saved;
      deferAssign_ = true;
      if (!ok) return false;
      // sink holds the assignment line(s) without indentation
      size_t b = 0;
      while (b < sink.size()) {
        size_t e = sink.find('\n', b);
        pending_.push_back(sink.substr(b, e - b));
        b = e + 1;
      }
      return true;
    }
    Line(stmt);
    return true;
  }

  // ---- texture sampling
  std::string Sample(unsigned stage, const std::string& coord, DWORD controls = 0) {
    // Marks the stage as used so that Assemble declares its sampler uniform. The sampler kind
    // decides the coordinate lanes: xy for 2D, xyz for cube and volume.
    out_->samplersUsed |= static_cast<uint16_t>(1u << stage);
    const SamplerKind k = out_->samplerKinds[stage];
    const std::string s = "bq_s" + std::to_string(stage);
    const std::string c = "(" + coord + ")";
    // Projection divides by w and takes precedence over bias. Bias passes w as the third texture()
    // argument. For example, a projected 2D sample of t0 gives texture(bq_s0, (t0).xy / (t0).w).
    if (controls & kTexldProject) {
      if (k == SamplerKind::Tex2D) return "texture(" + s + ", " + c + ".xy / " + c + ".w)";
      return "texture(" + s + ", " + c + ".xyz / " + c + ".w)";
    }
    if (controls & kTexldBias) {
      if (k == SamplerKind::Tex2D) return "texture(" + s + ", " + c + ".xy, " + c + ".w)";
      return "texture(" + s + ", " + c + ".xyz, " + c + ".w)";
    }
    if (k == SamplerKind::Tex2D) return "texture(" + s + ", " + c + ".xy)";
    return "texture(" + s + ", " + c + ".xyz)";
  }

  std::string TexCoord(unsigned n) {
    // Reading an interpolated coordinate sets its texCoordsRead bit.
    out_->texCoordsRead |= static_cast<uint16_t>(1u << n);
    return "bq_iT[" + std::to_string(n) + "]";
  }

  // ---- instructions
  bool Instr(const Instruction& ins) {
    std::string a, b, c;
    // Translates the first n sources into a, b and c, failing when the instruction has fewer
    // operands.
    auto srcs = [&](size_t n) -> bool {
      if (ins.src.size() < n) return Fail(std::string("missing operands of ") + OpcodeName(ins.opcode));
      if (n > 0 && !Src(ins.src[0], &a)) return false;
      if (n > 1 && !Src(ins.src[1], &b)) return false;
      if (n > 2 && !Src(ins.src[2], &c)) return false;
      return true;
    };
    const DstParam& d = ins.dst;
    switch (ins.opcode) {
      // Declarations and definitions were consumed by PreScan, so they emit nothing here.
      case OP_NOP: case OP_DCL: case OP_DEF: case OP_DEFI: case OP_DEFB:
        return true;
      case OP_PHASE:
        if (!ps14_) return Fail("phase outside ps_1_4");
        Line("// phase");
        return true;
      // mov and mova share one expression. Write applies the integer conversion when the
      // destination is a0.
      case OP_MOV: return srcs(1) && Write(d, a);
      case OP_MOVA: return srcs(1) && Write(d, a);
      case OP_ADD: return srcs(2) && Write(d, a + " + " + b);
      case OP_SUB: return srcs(2) && Write(d, a + " - " + b);
      case OP_MUL: helpers_ |= H_MUL; return srcs(2) && Write(d, "bq_sh_mul(" + a + ", " + b + ")");
      // mad guards only the product. The addend is added as plain GLSL.
      case OP_MAD: helpers_ |= H_MUL; return srcs(3) && Write(d, "bq_sh_mul(" + a + ", " + b + ") + " + c);
      case OP_DP3: helpers_ |= H_DP3; return srcs(2) && Write(d, "vec4(bq_sh_dp3(" + a + ", " + b + "))");
      case OP_DP4: helpers_ |= H_DP4; return srcs(2) && Write(d, "vec4(bq_sh_dp4(" + a + ", " + b + "))");
      case OP_MIN: return srcs(2) && Write(d, "min(" + a + ", " + b + ")");
      case OP_MAX: return srcs(2) && Write(d, "max(" + a + ", " + b + ")");
      // The bvec comparison converts to 1.0 or 0.0 per lane.
      case OP_SLT: return srcs(2) && Write(d, "vec4(lessThan(" + a + ", " + b + "))");
      case OP_SGE: return srcs(2) && Write(d, "vec4(greaterThanEqual(" + a + ", " + b + "))");
      case OP_RCP: helpers_ |= H_RCP; return ScalarOp(ins, "bq_sh_rcp");
      case OP_RSQ: helpers_ |= H_RSQ; return ScalarOp(ins, "bq_sh_rsq");
      // exp maps directly onto GLSL exp2 without a helper.
      case OP_EXP: return ScalarOp(ins, "exp2");
      case OP_LOG: helpers_ |= H_LOG; return ScalarOp(ins, "bq_sh_log");
      // In vs_1_x, expp and logp produce the four-component results of the vs_1_x helpers. Other
      // models replicate the full-precision scalar.
      case OP_EXPP:
        if (vs1_) {
          helpers_ |= H_EXPP1;
          return Scalar(ins.src.at(0), &a) && Write(d, "bq_sh_expp1(" + a + ")");
        }
        return ScalarOp(ins, "exp2");
      case OP_LOGP:
        helpers_ |= H_LOG;
        if (vs1_) {
          helpers_ |= H_LOGP1;
          return Scalar(ins.src.at(0), &a) && Write(d, "bq_sh_logp1(" + a + ")");
        }
        return ScalarOp(ins, "bq_sh_log");
      case OP_LIT: helpers_ |= H_LIT; return srcs(1) && Write(d, "bq_sh_lit(" + a + ")");
      // dst gives (1, a.y * b.y with zero-guard, a.z, b.w). For example, a.y = 4, a.z = 16, b.y =
      // 0.25, b.w = 0.5 gives (1, 1, 16, 0.5).
      case OP_DST:
        helpers_ |= H_MUL;
        return srcs(2) && Write(d, "vec4(1.0, bq_sh_mul(" + a + ", " + b + ").y, (" + a + ").z, (" + b + ").w)");
      // lrp computes a*(b - c) + c, so a = 0 gives c and a = 1 gives b. This multiply is not
      // zero-guarded.
      case OP_LRP: return srcs(3) && Write(d, a + " * (" + b + " - " + c + ") + " + c);
      case OP_FRC: return srcs(1) && Write(d, "fract(" + a + ")");
      // Matrix(ins, width, rows): width 4 uses dp4 and width 3 uses dp3, and rows is the number of
      // result lanes.
      case OP_M4x4: return Matrix(ins, 4, 4);
      case OP_M4x3: return Matrix(ins, 4, 3);
      case OP_M3x4: return Matrix(ins, 3, 4);
      case OP_M3x3: return Matrix(ins, 3, 3);
      case OP_M3x2: return Matrix(ins, 3, 2);
      case OP_POW: {
        helpers_ |= H_POW;
        std::string x, y;
        return Scalar(ins.src.at(0), &x) && Scalar(ins.src.at(1), &y) && Write(d, "vec4(bq_sh_pow(" + x + ", " + y + "))");
      }
      // cross works on xyz only, so produced 0x7 keeps w untouched.
      case OP_CRS: return srcs(2) && Write(d, "vec4(cross((" + a + ").xyz, (" + b + ").xyz), 0.0)", 0x7);
      case OP_SGN: return srcs(1) && Write(d, "sign(" + a + ")");
      case OP_ABS: return srcs(1) && Write(d, "abs(" + a + ")");
      case OP_NRM:
        helpers_ |= H_MUL | H_RSQ | H_DP3;
        // For example, a = (3, 4, 0, 0) gives dp3 = 25, rsq = 0.2 and a result of (0.6, 0.8, 0,
        // 0). A zero vector makes rsq the largest float, and the guarded multiply keeps its zero
        // lanes at 0.
        return srcs(1) && Write(d, "bq_sh_mul(" + a + ", vec4(bq_sh_rsq(bq_sh_dp3(" + a + ", " + a + "))))");
      case OP_SINCOS: {
        std::string x;
        // cos goes in x and sin in y. Only those two lanes are produced.
        return Scalar(ins.src.at(0), &x) && Write(d, "vec4(cos(" + x + "), sin(" + x + "), 0.0, 0.0)", 0x3);
      }
      // cmp picks b where a >= 0, otherwise c, per lane. cnd uses a > 0.5. mix takes its second
      // argument where the bvec is true.
      case OP_CMP: return srcs(3) && Write(d, "mix(" + c + ", " + b + ", greaterThanEqual(" + a + ", vec4(0.0)))");
      case OP_CND: return srcs(3) && Write(d, "mix(" + c + ", " + b + ", greaterThan(" + a + ", vec4(0.5)))");
      case OP_DP2ADD: {
        helpers_ |= H_MUL;
        std::string z;
        // dp2add is a.x*b.x + a.y*b.y plus the scalar from the third source. The guarded product
        // is written out twice in the text.
        return srcs(2) && Scalar(ins.src.at(2), &z) &&
               Write(d, "vec4(bq_sh_mul(" + a + ", " + b + ").x + bq_sh_mul(" + a + ", " + b + ").y + " + z + ")");
      }
      case OP_DSX: return srcs(1) && Write(d, "dFdx(" + a + ")");
      case OP_DSY: return srcs(1) && Write(d, "dFdy(" + a + ")");
      case OP_TEXKILL: return TexKill(ins);
      // All legacy and ps_2_0 texture opcodes go to Texture, which checks which ones the current
      // model allows.
      case OP_TEX: case OP_TEXCOORD: case OP_TEXBEM: case OP_TEXBEML: case OP_TEXREG2AR:
      case OP_TEXREG2GB: case OP_TEXREG2RGB: case OP_TEXM3x2PAD: case OP_TEXM3x2TEX: case OP_TEXM3x3PAD:
      case OP_TEXM3x3TEX: case OP_TEXM3x3SPEC: case OP_TEXM3x3VSPEC: case OP_TEXDP3TEX: case OP_TEXDP3:
      case OP_TEXM3x3: case OP_TEXM3x2DEPTH: case OP_TEXDEPTH: case OP_BEM:
        return Texture(ins);
      case OP_IF: case OP_IFC: case OP_ELSE: case OP_ENDIF: case OP_LOOP: case OP_ENDLOOP: case OP_REP:
      case OP_ENDREP: case OP_BREAK: case OP_BREAKC: case OP_CALL: case OP_CALLNZ: case OP_LABEL: case OP_RET:
        return Flow(ins);
      default:
        return Fail(std::string("instruction '") + OpcodeName(ins.opcode) + "' is not supported");
    }
  }

  // Requires at least one source and replicates fn(scalar) into all four lanes.
  bool ScalarOp(const Instruction& ins, const char* fn) {
    std::string x;
    if (ins.src.empty()) return Fail("missing operand");
    return Scalar(ins.src[0], &x) && Write(ins.dst, std::string("vec4(") + fn + "(" + x + "))");
  }

  // Row i reads the register src[1] + i, keeping its swizzle and modifier. For example, m4x3 r0,
  // v0, c4 gives x = dp4(v0, c4), y = dp4(v0, c5), z = dp4(v0, c6). Lane w is 0.0, and produced =
  // (1 << 3) - 1 = 0x7 masks it out.
  bool Matrix(const Instruction& ins, int width, int rows) {
    if (ins.src.size() < 2) return Fail("missing operands");
    std::string v;
    if (!Src(ins.src[0], &v)) return false;
    helpers_ |= width == 4 ? H_DP4 : H_DP3;
    std::string res = "vec4(";
    for (int i = 0; i < 4; ++i) {
      if (i) res += ", ";
      if (i >= rows) { res += "0.0"; continue; }
      SrcParam m = ins.src[1];
      m.num += static_cast<uint32_t>(i);
      std::string me;
      if (!Src(m, &me)) return false;
      res += std::string(width == 4 ? "bq_sh_dp4(" : "bq_sh_dp3(") + v + ", " + me + ")";
    }
    res += ")";
    return Write(ins.dst, res, static_cast<uint8_t>((1u << rows) - 1));
  }

  // Discards the pixel when any tested lane is negative. ps_1_1 to ps_1_3 test xyz of interpolated
  // coordinate N. Other 1.x models read the register but still test xyz, and ps_2_0 honours the
  // destination mask.
  bool TexKill(const Instruction& ins) {
    const DstParam& d = ins.dst;
    std::string v;
    uint8_t mask = d.mask;
    if (ps11_) {
      if (d.type != REG_TEXTURE || d.num >= 4) return Fail("texkill needs a texture register");
      v = TexCoord(d.num);
      mask = 0x7;
    } else {
      SrcParam s;
      s.type = d.type;
      s.num = d.num;
      if (!SrcRegister(s, &v)) return false;
      if (sh_.major == 1) mask = 0x7;
    }
    if (mask == 0) return true;
    const std::string m = MaskSuffix(mask);
    // One lane uses a scalar compare. Two or three lanes use any(lessThan) against a vecN of
    // matching size, for example vec2 for .xy.
    if (m.size() == 1) Line("if ((" + v + ")." + m + " < 0.0) discard;");
    else Line("if (any(lessThan((" + v + ")." + m + ", vec" + std::to_string(m.size()) + "(0.0)))) discard;");
    return true;
  }

  // tN of ps_1_1-1_3 as a source (written by an earlier texture instruction).
  bool TexSrc(const Instruction& ins, std::string* expr) {
    // Only the first source is used. Its swizzle and modifier are applied by Src.
    if (ins.src.empty()) return Fail("missing operand");
    return Src(ins.src[0], expr);
  }

  // Has three paths: ps_2_0 allows only texld with a sampler operand, ps_1_4 allows texld, texcrd,
  // texdepth and bem, and ps_1_1 to ps_1_3 bind the destination tM to stage M.
  bool Texture(const Instruction& ins) {
    const DstParam& d = ins.dst;
    const unsigned dn = d.num;
    if (ps_ && sh_.major >= 2) {
      if (ins.opcode != OP_TEX) return Fail(std::string("'") + OpcodeName(ins.opcode) + "' is not available in ps_2_0");
      if (ins.src.size() < 2 || ins.src[1].type != REG_SAMPLER || ins.src[1].num >= 16)
        return Fail("texld needs a sampler register");
      std::string coord;
      if (!Src(ins.src[0], &coord)) return false;
      // The stored controls are shifted back to token position so that they can be tested against
      // kTexldProject and kTexldBias.
      const DWORD controls = static_cast<DWORD>(ins.controls) << kControlShift;
      std::string sampled = Sample(ins.src[1].num, coord, controls);
      // The sampler operand's swizzle is applied to the sampled colour.
      if (ins.src[1].swizzle != kIdentitySwizzle) {
        static const char* kC = "xyzw";
        const uint8_t sw = ins.src[1].swizzle;
        sampled = "(" + sampled + ")." + kC[SwizzleComponent(sw, 0)] + kC[SwizzleComponent(sw, 1)] +
                  kC[SwizzleComponent(sw, 2)] + kC[SwizzleComponent(sw, 3)];
      }
      return Write(d, sampled);
    }
    if (!ps_) return Fail("texture instruction in a vertex shader");
    if (ps14_) {
      switch (ins.opcode) {
        case OP_TEX: {  // texld rN, src: samples stage N
          // In ps_1_4, the destination number rN selects texture stage N, so only r0 to r5 are
          // accepted.
          if (d.type != REG_TEMP || dn >= 6) return Fail("texld needs a temporary destination");
          std::string coord;
          if (!TexSrc(ins, &coord)) return false;
          return Write(d, Sample(dn, coord));
        }
        case OP_TEXCOORD: {  // texcrd
          std::string coord;
          if (!TexSrc(ins, &coord)) return false;
          return Write(d, coord);
        }
        case OP_TEXDEPTH: {
          if (d.type != REG_TEMP) return Fail("texdepth needs a temporary register");
          const std::string r = Temp(dn);
          out_->writesDepth = true;
          // Depth is r.x / r.y clamped to [0, 1], or 1.0 when r.y is 0. For example, r = (0.3,
          // 0.6) gives 0.5.
          Line("bq_oDepth = (" + r + ".y == 0.0) ? 1.0 : clamp(" + r + ".x / " + r + ".y, 0.0, 1.0);");
          return true;
        }
        case OP_BEM: {
          if (ins.src.size() < 2 || dn >= 8) return Fail("bem needs two sources");
          std::string x, y;
          if (!Src(ins.src[0], &x) || !Src(ins.src[1], &y)) return false;
          out_->bumpEnvUsed |= static_cast<uint8_t>(1u << dn);
          usesBumpEnv_ = true;
          // The bump matrix is chosen by the destination register number. Only xy are produced.
          return Write(d, "vec4((" + x + ").xy + bq_bumpenv[" + std::to_string(dn) + "] * (" + y + ").xy, 0.0, 0.0)", 0x3);
        }
        default:
          return Fail(std::string("'") + OpcodeName(ins.opcode) + "' is not available in ps_1_4");
      }
    }
    // ps_1_1 - ps_1_3: the destination tM names texture stage M.
    if (d.type != REG_TEXTURE || dn >= 4) return Fail(std::string("'") + OpcodeName(ins.opcode) + "' needs a texture register destination");
    std::string src;
    switch (ins.opcode) {
      case OP_TEX:
        // tex samples stage M at interpolated coordinate M.
        return Write(d, Sample(dn, TexCoord(dn)));
      case OP_TEXCOORD:
        // texcoord writes the coordinate's xyz with w = 1, saturated to [0, 1].
        return Write(d, "clamp(vec4((" + TexCoord(dn) + ").xyz, 1.0), 0.0, 1.0)");
      case OP_TEXBEM: case OP_TEXBEML: {
        if (!TexSrc(ins, &src)) return false;
        out_->bumpEnvUsed |= static_cast<uint8_t>(1u << dn);
        usesBumpEnv_ = true;
        const std::string n = std::to_string(dn);
        // The coordinate is perturbed by the stage's 2x2 bump matrix times src.xy. texbeml also
        // scales the colour by src.z * lumscale + lumoffset.
        const std::string coord = "vec4((" + TexCoord(dn) + ").xy + bq_bumpenv[" + n + "] * (" + src + ").xy, 0.0, 1.0)";
        std::string v = Sample(dn, coord);
        if (ins.opcode == OP_TEXBEML) {
          usesLum_ = true;
          v = "(" + v + ") * ((" + src + ").z * bq_lumscale[" + n + "] + bq_lumoffset[" + n + "])";
        }
        return Write(d, v);
      }
      case OP_TEXREG2AR:
        if (!TexSrc(ins, &src)) return false;
        // Each texreg2* form samples at lanes of an earlier texture register: .wx, .yz or .xyz.
        return Write(d, Sample(dn, "vec4((" + src + ").wx, 0.0, 1.0)"));
      case OP_TEXREG2GB:
        if (!TexSrc(ins, &src)) return false;
        return Write(d, Sample(dn, "vec4((" + src + ").yz, 0.0, 1.0)"));
      case OP_TEXREG2RGB:
        if (!TexSrc(ins, &src)) return false;
        return Write(d, Sample(dn, "vec4((" + src + ").xyz, 1.0)"));
      case OP_TEXM3x2PAD: case OP_TEXM3x3PAD: {
        if (!TexSrc(ins, &src)) return false;
        const bool three = ins.opcode == OP_TEXM3x3PAD;
        // padBase_ is set by the first pad, and each pad must use the next register. texm3x2
        // allows one pad and texm3x3 allows two. For example, texm3x3pad t1 and texm3x3pad t2 fill
        // pad.x and pad.y, then texm3x3tex t3 (base + 2) fills pad.z.
        if (padCount_ == 0) padBase_ = dn;
        if (padCount_ >= (three ? 2 : 1) || dn != padBase_ + padCount_)
          return Fail("texm3x2pad/texm3x3pad out of sequence");
        usesPad_ = true;
        Line(std::string("bq_sh_pad.") + "xyz"[padCount_] + " = dot((" + TexCoord(dn) + ").xyz, (" + src + ").xyz);");
        ++padCount_;
        padKind_ = three ? 3 : 2;
        return true;
      }
      case OP_TEXM3x2TEX: case OP_TEXM3x2DEPTH: {
        if (!TexSrc(ins, &src)) return false;
        if (padKind_ != 2 || padCount_ != 1 || dn != padBase_ + 1) return Fail("texm3x2 sequence is incomplete");
        // Resetting the count lets the next sequence start fresh. The depth form writes pad.x /
        // pad.y, clamped, to bq_oDepth (1.0 if y is 0) and writes no register.
        padCount_ = 0;
        Line("bq_sh_pad.y = dot((" + TexCoord(dn) + ").xyz, (" + src + ").xyz);");
        if (ins.opcode == OP_TEXM3x2DEPTH) {
          out_->writesDepth = true;
          Line("bq_oDepth = (bq_sh_pad.y == 0.0) ? 1.0 : clamp(bq_sh_pad.x / bq_sh_pad.y, 0.0, 1.0);");
          return true;
        }
        return Write(d, Sample(dn, "vec4(bq_sh_pad.xy, 0.0, 1.0)"));
      }
      case OP_TEXM3x3TEX: case OP_TEXM3x3: case OP_TEXM3x3SPEC: case OP_TEXM3x3VSPEC: {
        if (!TexSrc(ins, &src)) return false;
        if (padKind_ != 3 || padCount_ != 2 || dn != padBase_ + 2) return Fail("texm3x3 sequence is incomplete");
        padCount_ = 0;
        Line("bq_sh_pad.z = dot((" + TexCoord(dn) + ").xyz, (" + src + ").xyz);");
        // texm3x3 writes (pad, 1), and texm3x3tex samples with pad as the coordinate.
        if (ins.opcode == OP_TEXM3x3) return Write(d, "vec4(bq_sh_pad, 1.0)");
        if (ins.opcode == OP_TEXM3x3TEX) return Write(d, Sample(dn, "vec4(bq_sh_pad, 1.0)"));
        std::string eye;
        if (ins.opcode == OP_TEXM3x3SPEC) {
          if (ins.src.size() < 2) return Fail("texm3x3spec needs an eye vector constant");
          if (!Src(ins.src[1], &eye)) return false;
          eye = "(" + eye + ").xyz";
        } else {
          // vspec builds the eye vector from the w lanes of the three texture coordinates in the
          // sequence. spec reads it from its second source.
          eye = "vec3((" + TexCoord(padBase_) + ").w, (" + TexCoord(padBase_ + 1) + ").w, (" + TexCoord(dn) + ").w)";
        }
        // Reflects E about N = pad: 2*(N·E)/(N·N)*N - E. The 1e-30 floor keeps a zero normal from
        // dividing by zero.
        const std::string refl = "vec4(2.0 * dot(bq_sh_pad, " + eye + ") / max(dot(bq_sh_pad, bq_sh_pad), 1e-30) * bq_sh_pad - " + eye + ", 1.0)";
        return Write(d, Sample(dn, refl));
      }
      case OP_TEXDP3TEX: case OP_TEXDP3: {
        if (!TexSrc(ins, &src)) return false;
        // texdp3 replicates the dot product. texdp3tex samples at (dot, 0, 0).
        const std::string dp = "dot((" + TexCoord(dn) + ").xyz, (" + src + ").xyz)";
        if (ins.opcode == OP_TEXDP3) return Write(d, "vec4(" + dp + ")");
        return Write(d, Sample(dn, "vec4(" + dp + ", 0.0, 0.0, 1.0)"));
      }
      default:
        return Fail(std::string("'") + OpcodeName(ins.opcode) + "' is not available in ps_1_1 to ps_1_3");
    }
  }

  // ---- flow control
  bool Flow(const Instruction& ins) {
    // blocks_ is a stack of open blocks ('i' if, 'e' else, 'l' loop, 'r' rep), and depth_ tracks
    // indentation. Legacy models have no flow control.
    if (sh_.major < 2) return Fail("flow control needs shader model 2.0");
    auto cmpExpr = [&](std::string* out) -> bool {
      // The low three control bits pick the comparison. Both operands are reduced to scalars.
      const char* op = CompareOp(ins.controls & 7);
      if (!op) return Fail("unknown comparison");
      std::string x, y;
      if (ins.src.size() < 2 || !Scalar(ins.src[0], &x) || !Scalar(ins.src[1], &y)) return false;
      *out = x + " " + op + " " + y;
      return true;
    };
    std::string e;
    switch (ins.opcode) {
      case OP_IF:
        if (ins.src.empty() || !BoolSrc(ins.src[0], &e)) return false;
        Line("if (" + e + ") {");
        blocks_.push_back('i');
        ++depth_;
        return true;
      case OP_IFC:
        if (!cmpExpr(&e)) return false;
        Line("if (" + e + ") {");
        blocks_.push_back('i');
        ++depth_;
        return true;
      case OP_ELSE:
        if (blocks_.empty() || blocks_.back() != 'i') return Fail("else without if");
        // Changing the top to 'e' makes a second else fail while endif still accepts the block.
        blocks_.back() = 'e';
        --depth_;
        Line("} else {");
        ++depth_;
        return true;
      case OP_ENDIF:
        if (blocks_.empty() || (blocks_.back() != 'i' && blocks_.back() != 'e')) return Fail("endif without if");
        blocks_.pop_back();
        --depth_;
        Line("}");
        return true;
      // The loop is wrapped in a block that saves aL and sets it to the start value .y, then runs
      // .x iterations (capped at 255) while adding .z to aL. For example, (3, 10, 2, 0) runs with
      // aL at 10, 12 and 14. aL is restored afterwards, so nested loops are unaffected.
      case OP_LOOP: {
        if (ins.src.size() < 2 || ins.src[0].type != REG_LOOP || ins.src[1].type != REG_CONSTINT || ins.src[1].num >= 16)
          return Fail("loop needs aL and an integer constant");
        usesAL_ = true;
        const std::string k = std::to_string(loopId_++);
        Line("{");
        ++depth_;
        Line("ivec4 bq_sh_li" + k + " = " + IntConst(ins.src[1].num) + ";");
        Line("int bq_sh_saveaL" + k + " = bq_sh_aL;");
        Line("bq_sh_aL = bq_sh_li" + k + ".y;");
        Line("for (int bq_sh_n" + k + " = 0; bq_sh_n" + k + " < min(bq_sh_li" + k + ".x, 255); ++bq_sh_n" + k +
             ", bq_sh_aL += bq_sh_li" + k + ".z) {");
        blocks_.push_back('l');
        // loopIds_ holds the name suffix of each open loop, so endloop restores the matching saved
        // aL.
        loopIds_.push_back(k);
        ++depth_;
        return true;
      }
      case OP_ENDLOOP: {
        if (blocks_.empty() || blocks_.back() != 'l') return Fail("endloop without loop");
        blocks_.pop_back();
        const std::string k = loopIds_.back();
        loopIds_.pop_back();
        --depth_;
        Line("}");
        Line("bq_sh_aL = bq_sh_saveaL" + k + ";");
        // The second closing brace ends the wrapping block opened by loop.
        --depth_;
        Line("}");
        return true;
      }
      case OP_REP: {
        if (ins.src.empty() || ins.src[0].type != REG_CONSTINT || ins.src[0].num >= 16) return Fail("rep needs an integer constant");
        const std::string k = std::to_string(loopId_++);
        // rep runs .x iterations, capped at 255, without touching aL.
        Line("for (int bq_sh_n" + k + " = 0; bq_sh_n" + k + " < min((" + IntConst(ins.src[0].num) + ").x, 255); ++bq_sh_n" + k + ") {");
        blocks_.push_back('r');
        ++depth_;
        return true;
      }
      case OP_ENDREP:
        if (blocks_.empty() || blocks_.back() != 'r') return Fail("endrep without rep");
        blocks_.pop_back();
        --depth_;
        Line("}");
        return true;
      case OP_BREAK:
        // InLoop scans the whole stack, so a break nested inside an if within a loop is accepted.
        if (!InLoop()) return Fail("break outside a loop");
        Line("break;");
        return true;
      case OP_BREAKC:
        if (!InLoop()) return Fail("break outside a loop");
        if (!cmpExpr(&e)) return false;
        Line("if (" + e + ") break;");
        return true;
      case OP_CALL: case OP_CALLNZ: {
        if (ins.src.empty() || ins.src[0].type != REG_LABEL) return Fail("call needs a label");
        const unsigned l = ins.src[0].num;
        // Call targets are checked against the defined labels at the end of Run.
        labelsCalled_.insert(l);
        if (ins.opcode == OP_CALL) {
          Line("bq_sh_l" + std::to_string(l) + "();");
        } else {
          if (ins.src.size() < 2 || !BoolSrc(ins.src[1], &e)) return false;
          Line("if (" + e + ") bq_sh_l" + std::to_string(l) + "();");
        }
        return true;
      }
      case OP_RET:
        // ret is accepted only at top level. It ends main or the current subroutine, and any code
        // until the next label goes into discard_.
        if (!blocks_.empty()) return Fail("ret inside a block is not supported");
        inLabel_ = false;
        fn_ = &discard_;  // code after ret and before the next label is unreachable
        return true;
      case OP_LABEL: {
        if (ins.src.empty() || ins.src[0].type != REG_LABEL) return Fail("label needs a label register");
        if (!blocks_.empty()) return Fail("label inside a block");
        // The main program ends at its first ret, so a label while still writing main_ is an
        // error.
        if (fn_ == &main_) return Fail("label before the main program's ret");
        const unsigned l = ins.src[0].num;
        if (labels_.count(l)) return Fail("label l" + std::to_string(l) + " defined twice");
        // Creates the label's empty body and redirects output into it.
        fn_ = &labels_[l];
        inLabel_ = true;
        return true;
      }
      default:
        return Fail("unsupported flow control");
    }
  }

  bool InLoop() const {
    for (char b : blocks_)
      if (b == 'l' || b == 'r') return true;
    return false;
  }

  // ---- output
  void Assemble() {
    std::string g;
    if (ps_) {
      if (usesFloatConsts_ || relConst_) g += "uniform vec4 bq_pc[224];\n";
      if (usesIntConsts_) g += "uniform ivec4 bq_pi[16];\n";
      if (usesBoolConsts_) g += "uniform bool bq_pb[16];\n";
    } else {
      if (usesFloatConsts_ || relConst_) g += "uniform vec4 bq_vc[256];\n";
      if (usesIntConsts_) g += "uniform ivec4 bq_vi[16];\n";
      if (usesBoolConsts_) g += "uniform bool bq_vb[16];\n";
    }
    // Each used stage gets a uniform whose GLSL sampler type follows the stage's kind.
    for (int s = 0; s < kMaxSamplers; ++s) {
      if (!(out_->samplersUsed & (1u << s))) continue;
      const SamplerKind k = out_->samplerKinds[s];
      g += std::string("uniform ") +
           (k == SamplerKind::Cube ? "samplerCube" : k == SamplerKind::Volume ? "sampler3D" : "sampler2D") + " bq_s" +
           std::to_string(s) + ";\n";
    }
    if (usesBumpEnv_) g += "uniform mat2 bq_bumpenv[8];\n";
    if (usesLum_) g += "uniform float bq_lumscale[8];\nuniform float bq_lumoffset[8];\n";
    for (const auto& in : out_->inputs)
      g += "layout(location = " + std::to_string(in.reg) + ") in vec4 bq_v" + std::to_string(in.reg) + ";\n";
    for (unsigned r : temps_) g += "vec4 bq_sh_r" + std::to_string(r) + ";\n";
    for (unsigned t : texRegs_) g += "vec4 bq_sh_t" + std::to_string(t) + ";\n";
    if (usesA0_) g += "ivec4 bq_sh_a0;\n";
    if (usesAL_) g += "int bq_sh_aL;\n";
    if (usesOC0_) g += "vec4 bq_sh_oC0;\n";
    if (usesPad_) g += "vec3 bq_sh_pad;\n";
    g += HelperText(helpers_);
    // In relative reads, def'd constants take priority over the uniform array. An index outside
    // [0, limit) returns a zero vector.
    if (relConst_) {
      const char* fn = ps_ ? "bq_sh_pcr" : "bq_sh_vcr";
      const char* arr = ps_ ? "bq_pc" : "bq_vc";
      const int limit = ps_ ? 224 : 256;
      g += std::string("vec4 ") + fn + "(int i) {\n";
      for (const auto& [n, v] : defF_) g += "  if (i == " + std::to_string(n) + ") return " + v + ";\n";
      g += "  return (i >= 0 && i < " + std::to_string(limit) + ") ? " + arr + "[i] : vec4(0.0);\n}\n";
    }
    // Prototypes come before bodies, so a label may call any other label regardless of definition
    // order.
    for (const auto& [l, body] : labels_) g += "void bq_sh_l" + std::to_string(l) + "();\n";
    for (const auto& [l, body] : labels_) g += "void bq_sh_l" + std::to_string(l) + "() {\n" + body + "}\n";

    std::string init;
    for (unsigned r : temps_) init += "  bq_sh_r" + std::to_string(r) + " = vec4(0.0);\n";
    for (unsigned t : texRegs_) init += "  bq_sh_t" + std::to_string(t) + " = vec4(0.0);\n";
    if (usesA0_) init += "  bq_sh_a0 = ivec4(0);\n";
    if (usesAL_) init += "  bq_sh_aL = 0;\n";
    if (usesOC0_) init += "  bq_sh_oC0 = vec4(0.0);\n";
    if (usesPad_) init += "  bq_sh_pad = vec3(0.0);\n";
    if (ps_) {
      // Pixel 2.x returns oC0, or zero when it is never written. Pixel 1.x returns r0.
      std::string result = sh_.major >= 2 ? (usesOC0_ ? "bq_sh_oC0" : "vec4(0.0)") : Temp(0);
      if (sh_.major < 2 && !temps_.count(0)) {
        init = "  bq_sh_r0 = vec4(0.0);\n" + init;
        g += "vec4 bq_sh_r0;\n";
      }
      g += "vec4 bq_shader_main() {\n" + init + main_ + "  return " + result + ";\n}\n";
    } else {
      g += "void bq_shader_main() {\n" + init + main_ + "}\n";
    }
    out_->glsl = std::move(g);
  }

  // Only a reference is held, so the DecodedShader must outlive Run.
  const DecodedShader& sh_;
  SamplerKinds kinds_;
  GlslShader* out_;
  bool ps_ = false, ps11_ = false, ps14_ = false, vs1_ = false;

  // Maps each def'd register number to its GLSL literal text.
  std::map<unsigned, std::string> defF_, defI_, defB_;
  // Ordered sets, so declarations and initialisations come out in ascending register order.
  std::set<unsigned> temps_, texRegs_;
  bool usesFloatConsts_ = false, usesIntConsts_ = false, usesBoolConsts_ = false, relConst_ = false;
  bool usesA0_ = false, usesAL_ = false, usesOC0_ = false, usesPad_ = false;
  bool usesBumpEnv_ = false, usesLum_ = false;
  unsigned helpers_ = 0;

  // discard_ collects the unreachable instructions between a ret and the next label. It is never
  // assembled.
  std::string main_, discard_;
  std::map<unsigned, std::string> labels_;
  std::set<unsigned> labelsCalled_;
  std::string* fn_ = nullptr;
  bool inLabel_ = false;
  // depth_ is the indentation nesting level. blocks_ and loopIds_ mirror the open flow-control
  // blocks.
  int depth_ = 0;
  std::vector<char> blocks_;
  std::vector<std::string> loopIds_;
  int loopId_ = 0;

  // Co-issue state: the deferring flag, the queued assignment lines and a counter that keeps
  // temporary names unique.
  bool deferAssign_ = false;
  std::vector<std::string> pending_;
  int coTemp_ = 0;

  // Texture matrix sequence state: padBase_ is the first pad register, padCount_ counts pads since
  // then, and padKind_ is 2 or 3 for texm3x2 or texm3x3.
  unsigned padBase_ = 0, padCount_ = 0, padKind_ = 0;
};

}  // namespace

// Decodes the whole stream only to learn its length. It returns 0 when decoding fails.
size_t TokenStreamLength(const DWORD* tokens, size_t maxTokens) {
  DecodedShader sh;
  std::string err;
  if (!DecodeShader(tokens, maxTokens, &sh, &err)) return 0;
  return sh.lengthInTokens;
}

// A decode failure returns the decoder's error, with version set to the first token when one
// exists. A translation failure sets ok to false, copies the error and clears any partial GLSL.
// The caller's sampler kinds are the starting point, and dcl statements can override them.
GlslShader TranslateToGlsl(const DWORD* tokens, size_t maxTokens, const SamplerKinds& kinds) {
  GlslShader out;
  out.samplerKinds = kinds;
  DecodedShader sh;
  std::string err;
  if (!DecodeShader(tokens, maxTokens, &sh, &err)) {
    out.error = err;
    if (tokens && maxTokens > 0) out.version = tokens[0];
    return out;
  }
  Translator t(sh, kinds, &out);
  if (!t.Run()) {
    out.ok = false;
    out.error = t.error;
    out.glsl.clear();
  }
  return out;
}

}  // namespace d3d9shader
