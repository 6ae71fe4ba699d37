// Effect files parsed into shaders on the real headless device and applied
// through Pass::Apply: fixed-function stages, pixel-shader constants and
// variants chosen by a variable, and a vertex shader with its declaration.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "Effect.h"
#include "EffectFileParser.h"
#include "graphics_fixture.h"

namespace gfxtest {
namespace {

class EffectPixelsTest : public GraphicsTest {
 protected:
  // Unbinds both shaders and the declaration first, so the device is left holding none of the pass
  // objects when effect_ is replaced below.
  void TearDown() override {
    if (real_) {
      real_->SetVertexShader(nullptr);
      real_->SetPixelShader(nullptr);
      real_->SetVertexDeclaration(nullptr);
    }
    effect_ = Effect();  // the passes' shaders go before the device
    GraphicsTest::TearDown();
  }
  // Messages are copied into messages_ whether or not parsing succeeds, so a test can stream the
  // first one when its assertion fails.
  bool Parse(const std::string& text) {
    EffectFileParser parser;
    const bool ok = parser.ParseEffectFile(text.data(), text.size(), effect_);
    parser.GetMessages(messages_);
    return ok;
  }
  // Clears to blue, draws a full-target quad with the pass and returns the
  // middle pixel.
  D3DCOLOR DrawRhw(Technique& technique, int pass) {
    const float s = static_cast<float>(kSize);
    // Pre-transformed corners in pixels, 0 to kSize, all red; in strip order
    // (0,0),(s,0),(0,s),(s,s) the two triangles cover the whole target.
    const RhwVertex quad[4] = {{0, 0, 0.5f, 1, 0xFFFF0000}, {s, 0, 0.5f, 1, 0xFFFF0000},
                               {0, s, 0.5f, 1, 0xFFFF0000}, {s, s, 0.5f, 1, 0xFFFF0000}};
    DeviceStateManager* cache = DeviceStateManager::GetInstance();
    // Blue is the clear colour, so a pixel the quad misses reads as blue rather than as any colour
    // the passes produce.
    real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
    real_->BeginScene();
    // Matched by PopStateLevel below; the first test checks that the level is back at 0 after
    // three draws.
    cache->PushStateLevel();
    // No vertex shader plus an RHW FVF sends the quad through the fixed-function path; culling is
    // off so strip winding cannot drop a triangle.
    real_->SetVertexShader(nullptr);
    real_->SetFVF(kRhwFvf);
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Applied after the defaults above, so the pass's own states and shaders win.
    technique.ApplyPass(pass);
    real_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwVertex));
    cache->PopStateLevel();
    real_->EndScene();
    return PixelAt(ReadTarget(), kSize / 2, kSize / 2);
  }

  Effect effect_;
  std::vector<std::string> messages_;
};

TEST_F(EffectPixelsTest, StagesConstantsAndVariantsReachThePixels) {
  ASSERT_TRUE(Parse(
      "<Effect><Name>Pixels</Name><Technique><Name>T</Name>"
      "<Pass><Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
      "<TextureStageState State=\"ColorArg1\" Value=\"Diffuse\"/></Stage></Pass>"
      "<Pass><PixelShaderConstant Type=\"Float4\" Value=\"Variable:Tint\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"(1, 1, 0, 1)\"/>"
      "<PixelShader><Match Value=\"Variable:Mode\" Equal=\"1\" Default=\"0\"/>"
      "<Code><![CDATA[ps_1_1\nmov r0, c1\n]]></Code></PixelShader>"
      "<PixelShader><Code><![CDATA[ps_1_1\nmov r0, c0\n]]></Code></PixelShader></Pass>"
      "</Technique></Effect>"));
  // The streamed messages_[0] is only evaluated when the assertion fails, which is when the vector
  // is not empty.
  ASSERT_TRUE(messages_.empty()) << messages_[0];
  Technique& t = *effect_.GetTechnique(0);
  ASSERT_EQ(t.GetPassCount(), 2);
  // One shader is guarded by the Match on Mode and one has no condition.
  ASSERT_EQ(t.GetPass(1)->GetPixelShaders().size(), 2u);

  // ColorOp SelectArg1 with Diffuse passes the red vertex colour through, within a tolerance of 2
  // per channel.
  EXPECT_COLOR(DrawRhw(t, 0), 0xFFFF0000u, 2);  // the vertex colour through stage 0
  const float green[4] = {0, 1, 0, 1};
  t.SetVector("Tint", green);
  // Mode defaults to 0, so the Match on 1 fails and mov r0, c0 outputs the first constant, Tint,
  // as green.
  EXPECT_COLOR(DrawRhw(t, 1), 0xFF00FF00u, 2);  // Mode 0: the unconditional shader
  t.SetDWORD("Mode", 1);
  // With Mode 1 the first shader runs mov r0, c1, and c1 is the literal (1, 1, 0, 1), giving
  // yellow.
  EXPECT_COLOR(DrawRhw(t, 1), 0xFFFFFF00u, 2);  // the literal constant of the variant
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
}

TEST_F(EffectPixelsTest, AVertexShaderWithItsDeclarationAndMatrixConstant) {
  ASSERT_TRUE(Parse(
      "<Effect><Name>Vs</Name><Technique><Name>T</Name><Pass>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:Colour\"/>"
      "<VertexShader><Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
      "</Stream></Declaration><Code><![CDATA[vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c4\n]]></Code>"
      "</VertexShader><PixelShader><Code><![CDATA[ps_1_1\nmov r0, v0\n]]></Code></PixelShader>"
      "</Pass></Technique></Effect>"));
  ASSERT_TRUE(messages_.empty()) << messages_[0];
  Technique& t = *effect_.GetTechnique(0);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  t.SetMatrix("WorldViewProjectionMatrix", identity);
  const float cyan[4] = {0, 1, 1, 1};
  t.SetVector("Colour", cyan);

  // Clip-space corners from -1 to 1; with the identity matrix in c0 to c3, m4x4 leaves them
  // unchanged, so the quad fills the target.
  const float quad[4][3] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  // Black is cleared so only pixels the shader writes turn cyan.
  real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  real_->BeginScene();
  cache->PushStateLevel();
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  t.ApplyPass(0);
  // The 12-byte stride matches the single Float3 position register in stream 0 of the declaration.
  real_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
  cache->PopStateLevel();
  real_->EndScene();
  // mov oD0, c4 outputs Colour, and the pixel shader copies v0 through, so covered pixels read
  // cyan.
  EXPECT_COLOR(PixelAt(ReadTarget(), kSize / 2, kSize / 2), 0xFF00FFFFu, 2);
  EXPECT_COLOR(PixelAt(ReadTarget(), kSize / 4, kSize / 4), 0xFF00FFFFu, 2);
}

}  // namespace
}  // namespace gfxtest
