// Assembler: encodings of the documented token format, error positions.
#include "d3d9shader/assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d9shader/shader_tokens.h"

using namespace d3d9shader;

namespace {

std::vector<DWORD> Tokens(const std::string& text) {
  AssembleResult r = Assemble(text);
  EXPECT_TRUE(r.ok) << text << "\n" << r.errors;
  return r.tokens;
}

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

struct EncodingCase {
  const char* text;
  std::vector<DWORD> body;  // tokens after the version token, before the end token
};

const EncodingCase kEncodings[] = {
    // vs_1_1: no length field; dcl token carries usage and index.
    EncodingCase{"vs_1_1\ndcl_position v0\nmov oPos, v0",
                 {0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000}},
    EncodingCase{"vs.1.1\ndcl_texcoord3 v2\nm4x4 oPos, v2, c4",
                 {0x0000001F, 0x80030005, 0x900F0002, 0x00000014, 0xC00F0000, 0x90E40002, 0xA0E40004}},
    // Relative constant in vs_1_1: the relative bit only (a0.x implied).
    EncodingCase{
        "vs_1_1\ndcl_normal v1\nmov a0.x, v1.x\nmov oD0, c[a0.x + 4]",
        {0x0000001F, 0x80000003, 0x900F0001, 0x00000001, 0xB0010000, 0x90000001, 0x00000001, 0xD00F0000, 0xA0E42004}},
    // vs_2_0: length field and a separate address token.
    EncodingCase{"vs_2_0\nmova a0.y, c1.x\nmov oT1.xy, c[a0.y + 2]",
                 {0x0200002E, 0xB0020000, 0xA0000001, 0x03000001, 0xE0030001, 0xA0E42002, 0xB0550000}},
    EncodingCase{"vs_2_0\ndef c3, 1.0, -0.5, 0, 2e1",
                 {0x05000051, 0xA00F0003, FloatBits(1.0f), FloatBits(-0.5f), FloatBits(0.0f), FloatBits(20.0f)}},
    EncodingCase{"vs_2_0\ndefi i1, 3, 0, 1, 0\nrep i1\nendrep",
                 {0x05000030, 0xF00F0001, 3, 0, 1, 0, 0x01000026, 0xF0E40001, 0x00000027}},
    // Source modifiers, write masks, replicate and partial swizzles.
    EncodingCase{"ps_1_1\ntex t0\nmul_x2_sat r0.rgb, -t0_bx2, 1-v0.a",
                 {0x00000042, 0xB00F0000, 0x00000005, 0x81170000, 0xB5E40000, 0x96FF0000}},
    EncodingCase{"ps_1_4\ntexld r1, t0_dz.xyz\nadd r0.xy, r1_bias.xy, -r1_x2",
                 {0x00000042, 0x800F0001, 0xB9A40000, 0x00000002, 0x80030000, 0x82540001, 0x88E40001}},
    // Co-issue: the second instruction of the pair carries bit 30.
    EncodingCase{"ps_1_1\nmov r0.rgb, v0\n+mov r0.a, v1_bias",
                 {0x00000001, 0x80070000, 0x90E40000, 0x40000001, 0x80080000, 0x92E40001}},
    EncodingCase{"ps_1_4\ntexcrd r0.rgb, t1\nphase\ntexld r2, r0\nmov_d2 r0, r2",
                 {0x00000040, 0x80070000, 0xB0E40001, 0x0000FFFD, 0x00000042, 0x800F0002, 0x80E40000, 0x00000001,
                  0x8F0F0000, 0x80E40002}},
    // ps_2_0: sampler declaration, texldp/texldb controls.
    EncodingCase{
        "ps_2_0\ndcl_cube s2\ndcl t0.xyz\ntexldp r0, t0, s2\ntexldb_pp r1, t0, s2\nmov oC0, r0",
        {0x0200001F, 0x98000000, 0xA00F0802, 0x0200001F, 0x80000000, 0xB0070000, 0x03010042, 0x800F0000, 0xB0E40000,
         0xA0E40802, 0x03020042, 0x802F0001, 0xB0E40000, 0xA0E40802, 0x02000001, 0x800F0800, 0x80E40000}},
    EncodingCase{"vs_2_0\ndefb b0, true\nif_gt c0.x, c1.y\nelse\nendif\nif !b0\nendif",
                 {0x0200002F, 0xE00F0800, 1, 0x02010029, 0xA0000000, 0xA0550001, 0x0000002A, 0x0000002B, 0x01000028,
                  0xEDE40800, 0x0000002B}},
    // Comments of every kind and a macro.
    EncodingCase{"// header\nps_1_1 ; version\n/* block\n comment */ #define COL v1\nmov r0, COL // tail",
                 {0x00000001, 0x800F0000, 0x90E40001}}};

TEST(Assembler, EncodingsMatchTheDocumentedTokens) {
  for (const auto& c : kEncodings) {
    SCOPED_TRACE(c.text);
    std::vector<DWORD> t = Tokens(c.text);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.back(), 0x0000FFFFu);
    std::vector<DWORD> body(t.begin() + 1, t.end() - 1);
    EXPECT_EQ(body, c.body) << c.text;
  }
}

struct ErrorCase {
  const char* text;
  int line, col;
  const char* fragment;
};

const ErrorCase kErrors[] = {ErrorCase{"vs_1_1\n  movv r0, v0", 2, 3, "unknown instruction 'movv'"},
                             ErrorCase{"mov r0, v0", 1, 1, "shader version expected"},
                             ErrorCase{"", 1, 1, "shader version expected"},
                             ErrorCase{"vs_4_0", 1, 1, "shader version expected"},
                             ErrorCase{"ps_1_1\nmov r0, c8", 2, 9, "out of range (8 available)"},
                             ErrorCase{"vs_1_1\nmov r12, c0", 2, 5, "register 'r12' out of range"},
                             ErrorCase{"vs_1_1\nmov oD0, c96", 2, 10, "'c96' out of range"},
                             ErrorCase{"vs_1_1\nmov oD0, c[a0.x + 96]", 2, 10, "out of range"},
                             ErrorCase{"vs_1_1\nmov oD0, c[a0.y]", 2, 12, "only a0.x"},
                             ErrorCase{"ps_1_1\nmov r0, v0.xq", 2, 9, "invalid swizzle '.xq'"},
                             ErrorCase{"ps_1_1\nmov r0.yx, v0", 2, 5, "invalid write mask"},
                             ErrorCase{"ps_1_1\nadd r0, v0", 2, 11, "expects 3 operands"},
                             ErrorCase{"ps_1_1\nmov r0, v0, v1", 2, 11, "expects 2 operands"},
                             ErrorCase{"ps_1_1\ntexld r0, t0", 2, 1, "not available in this shader model"},
                             ErrorCase{"ps_2_0\ntexbem t1, t0", 2, 1, "not available in this shader model"},
                             ErrorCase{"vs_1_1\nmov_x2 r0, c0", 2, 1, "only in ps_1_x"},
                             ErrorCase{"ps_1_1\nmov_q r0, c0", 2, 1, "unknown instruction modifier '_q'"},
                             ErrorCase{"ps_1_1\nmov r0, v0_foo", 2, 11, "unknown source modifier '_foo'"},
                             ErrorCase{"vs_1_1\nmov v0, c0", 2, 5, "cannot be written"},
                             ErrorCase{"vs_1_1\nmov r0, oPos", 2, 9, "cannot be read"},
                             ErrorCase{"vs_1_1\ndcl_bogus v0", 2, 1, "unknown declaration usage"},
                             ErrorCase{"vs_2_0\ndcl_2d v0", 2, 8, "sampler register is expected"},
                             ErrorCase{"ps_2_0\ndcl s0", 2, 5, "need a texture type"},
                             ErrorCase{"vs_2_0\ndef c0, 1, 2, 3", 2, 16, "expects 4 values"},
                             ErrorCase{"vs_2_0\ndef c0, 1, 2, 3, x", 2, 18, "number expected"},
                             ErrorCase{"vs_2_0\ndefb b0, yes", 2, 10, "true or false expected"},
                             ErrorCase{"vs_2_0\nmov r0, c0 junk", 2, 12, "unexpected text"},
                             ErrorCase{"vs_1_1\n+mov r0, c0", 2, 2, "co-issue"},
                             ErrorCase{"vs_1_1\n#include \"x.h\"", 2, 1, "not supported"},
                             ErrorCase{"vs_1_1\nmov r0, q0", 2, 9, "unknown register 'q'"}};

TEST(Assembler, ErrorsReportLineColumnAndReason) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.text);
    AssembleResult r = Assemble(c.text);
    ASSERT_FALSE(r.ok) << c.text;
    EXPECT_TRUE(r.tokens.empty());
    const std::string pos = "shader(" + std::to_string(c.line) + "," + std::to_string(c.col) + "): error";
    EXPECT_EQ(r.errors.rfind(pos, 0), 0u) << r.errors;
    EXPECT_NE(r.errors.find(c.fragment), std::string::npos) << r.errors;
  }
}

TEST(Assembler, ReportsEveryFaultyLineOncePerLine) {
  AssembleResult r = Assemble("ps_1_1\nfoo r0\nmov r0, v0\nmov r9, v0, c99\nmov r0, v7");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.errors,
            "shader(2,1): error: unknown instruction 'foo'\n"
            "shader(4,5): error: register 'r9' out of range (2 available)\n"
            "shader(5,9): error: register 'v7' out of range (2 available)\n");
}

TEST(Assembler, UsesTheGivenMacrosAndSourceName) {
  AssembleResult r = Assemble("vs_1_1\ndcl_position v0\nmov oPos, POS", {{"POS", "v0"}}, "Overlay.psh");
  ASSERT_TRUE(r.ok) << r.errors;
  r = Assemble("vs_1_1\nmov oPos, POS", {}, "Overlay.psh");
  EXPECT_EQ(r.errors.rfind("Overlay.psh(2,", 0), 0u) << r.errors;
}

// Everything the assembler emits decodes back to the same instructions.
TEST(Assembler, OutputDecodesWithinItsLength) {
  const char* texts[] = {
      "vs_1_1\ndcl_position v0\ndcl_color v5\nm4x4 oPos, v0, c0\nlit r1, v5\nexpp r2, v5.w\nmov oD0, r1",
      ("vs_2_0\ndcl_position v0\ndefi i0, 4, 0, 1, 0\nloop aL, i0\nadd r0, r0, c[aL + 10]\nendloop\nsincos r1.xy, c0.x, "
       "c1, c2\nmov oPos, v0"),
      "ps_1_3\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\nmov r0, t3",
      "ps_2_0\ndcl_2d s0\ndcl t0\ntexld r0, t0, s0\ntexkill r0\nmov oDepth, r0.x\nmov oC0, r0"};
  for (const char* t : texts) {
    AssembleResult r = Assemble(t);
    ASSERT_TRUE(r.ok) << t << r.errors;
    DecodedShader d;
    std::string err;
    ASSERT_TRUE(DecodeShader(r.tokens.data(), r.tokens.size(), &d, &err)) << t << err;
    EXPECT_EQ(d.lengthInTokens, r.tokens.size()) << t;
    // Decoding must stop at the end token, even when a smaller bound is given.
    EXPECT_FALSE(DecodeShader(r.tokens.data(), r.tokens.size() - 1, &d, &err)) << t;
  }
}

}  // namespace
