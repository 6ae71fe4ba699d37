// Declarative shader cases (cases/*.shader_test) drawn through the translator
// and a stand-in of the device's GL side; the same files also run through the
// real device in the D3DX tests.
#include <gtest/gtest.h>

#include <cmath>

#include "d3d9shader/assembler.h"
#include "d3d9shader/shader_glsl.h"
#include "gl_harness.h"
#include "shader_case.h"
#include "source_tree.h"

using namespace d3d9shader;
using namespace shadertest;

namespace {

SamplerKinds KindsOf(const ShaderCase& c) {
  SamplerKinds k{};
  for (const auto& t : c.textures)
    if (t.stage >= 0 && t.stage < kMaxSamplers)
      k[static_cast<size_t>(t.stage)] = t.kind == TextureSpec::Cube ? SamplerKind::Cube
                                         : t.kind == TextureSpec::Volume ? SamplerKind::Volume
                                                                          : SamplerKind::Tex2D;
  return k;
}

// One case; failures name the file through the caller's trace.
void RunCase(const std::string& path) {
  std::string text, err;
  ASSERT_TRUE(ReadFile(path, &text)) << path;
  ShaderCase c;
  ASSERT_TRUE(ParseShaderCase(text, &c, &err)) << path << ": " << err;

  const SamplerKinds kinds = KindsOf(c);
  GlslShader vs, ps;
  for (int stage = 0; stage < 2; ++stage) {
    const std::string& src = stage == 0 ? c.vs : c.ps;
    if (src.empty()) continue;
    const bool mustFail = stage == 0 ? c.vsFail : c.psFail;
    AssembleResult a = Assemble(src);
    ASSERT_TRUE(a.ok) << a.errors;
    GlslShader& g = stage == 0 ? vs : ps;
    g = TranslateToGlsl(a.tokens.data(), a.tokens.size(), kinds);
    if (mustFail) {
      EXPECT_FALSE(g.ok) << "translation should fail:\n" << g.glsl;
      EXPECT_FALSE(g.error.empty());
      return;
    }
    ASSERT_TRUE(g.ok) << g.error;
  }

  GlHarness* gl = GlHarness::Get();
  ASSERT_NE(gl, nullptr) << "no GL 4.5 context";
  const GlslShader* pvs = c.vs.empty() ? nullptr : &vs;
  const GlslShader* pps = c.ps.empty() ? nullptr : &ps;
  std::string log;
  const unsigned prog = gl->BuildProgram(gl->VertexStage(pvs), gl->PixelStage(pps), &log);
  ASSERT_NE(prog, 0u) << log;
  std::vector<float> px;
  ASSERT_TRUE(gl->Draw(c, prog, pvs, pps, &px, &err)) << err;
  for (const Probe& p : c.probes) {
    const int x = std::min(GlHarness::kSize - 1, static_cast<int>(p.x * GlHarness::kSize));
    const int y = std::min(GlHarness::kSize - 1, static_cast<int>(p.y * GlHarness::kSize));
    const float* got = &px[static_cast<size_t>((y * GlHarness::kSize + x) * 4)];
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(got[k], p.rgba.v[k], p.tolerance + 1e-4f)
          << "probe on line " << p.line << " channel " << "rgba"[k] << " got (" << got[0] << ", " << got[1] << ", "
          << got[2] << ", " << got[3] << ")\n"
          << (pvs ? vs.glsl : "") << (pps ? ps.glsl : "");
  }
}

// All cases in one process: a GL context and a program per case cost far
// less than a process per case.
TEST(ShaderCases, EveryCaseDrawsTheExpectedPixels) {
  const auto files = ListCaseFiles(SourceTreePath("tests/platform/d3d9shader/cases"));
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    RunCase(f);
  }
}

}  // namespace
