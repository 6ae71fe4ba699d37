// Material passes on the recording device: pass counts of multi-pass
// lighting, depth writes and depth bias per pass, the light of each pass, the
// ambient passes, light arrays and single light values, the automatic values
// and the normalization cube map.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "material_test_kit.h"

namespace fxtest {
namespace {

// The float's bit pattern as a DWORD, which is how render states hold floats such as depth bias
// and fog start and end.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof d);
  return d;
}

class MaterialPassesTest : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    lightSet_ = std::make_unique<LightSet>();  // over this test's state cache
    // A 4x4 solid image that the tests use as both the Diffuse map and the Bump map.
    AddImage("wood.tga", SolidTga(4, 4, 0xFF806040));
  }
  void TearDown() override {
    // The multipass depth bias is process-wide. It goes back to 0.001, the value the tests expect
    // by default, so a test that changes it does not leak that change.
    SetMultipassDepthBias(0.001f);
    MaterialTest::TearDown();
  }
  // The lights at x = 1, 2, 3 in the set, applied.
  void ThreeLights() {
    // Lights at x = 1, 2, 3, each with diffuse (0.5, 0.25, 1, 1).
    for (int i = 0; i < 3; ++i)
      lightSet_->AddLight(&AddLight("L" + std::to_string(i), D3DXVECTOR3(static_cast<float>(i + 1), 0, 0),
                                   D3DCOLORVALUE{0.5f, 0.25f, 1, 1}),
                         true);
    lightSet_->Apply();
  }
  // One pass inside its own level, as the mesh renderer draws it; returns
  // the depth-write and depth-bias states the pass left.
  std::pair<DWORD, DWORD> Pass(Material& m, int pass) {
    // The push and pop wrap each pass in its own level, as the mesh renderer does, so one pass's
    // states don't carry into the next. The states are read before the pop undoes them.
    cache_->PushStateLevel();
    EXPECT_EQ(m.RenderPass(dev_, pass), S_OK);
    const std::pair<DWORD, DWORD> states(cache_->GetRenderState(D3DRS_ZWRITEENABLE),
                                         cache_->GetRenderState(D3DRS_DEPTHBIAS));
    cache_->PopStateLevel();
    return states;
  }

  std::unique_ptr<LightSet> lightSet_;
};

TEST_F(MaterialPassesTest, OmniPassCountsLightsDepthWritesAndAmbientPasses) {
  storage_.Add("omni.xml", EffectText("BasicDiffuseBumpOmni", {"Diffuse", "Bump"},
                                      "<Technique><Name>OmniPass</Name><Pass>"
                                      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/>"
                                      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>"
                                      "</Pass></Technique>\n"));
  storage_.Add("amb.xml", EffectText("BasicAmbient", {"Diffuse"},
                                     "<Technique><Name>A</Name>"
                                     "<Pass><RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>"
                                     "<Stage><Texture Value=\"Variable:Diffuse\"/></Stage></Pass>"
                                     "<Pass/></Technique>\n"));
  ThreeLights();
  // The scene ambient that the ambient pass's TextureFactor should pick up at pass time.
  cache_->SetRenderState(D3DRS_AMBIENT, 0x00404040);
  Material& m = Make(PackMaterial("Brass", {{"Diffuse", "wood.tga"}, {"Bump", "wood.tga"}}));
  // One OmniPass pass per light (3 lights) plus the two ambient passes gives 5; the ambient passes
  // come first.
  ASSERT_EQ(m.GetPassCount(), 1 * 3 + 2);
  EXPECT_TRUE(m.IsOmniPass());
  ASSERT_NE(m.GetAmbientTechnique(), nullptr);
  EXPECT_EQ(m.GetAmbientTechnique()->GetPassCount(), 2);

  const EffectVariablePtr position = m.GetSelectedTechnique()->GetVariable("LightPosition");
  const EffectVariablePtr diffuse = m.GetSelectedTechnique()->GetVariable("LightMaterialDiffuse");
  const DWORD bias = Bits(0.001f);
  // Only pass 0 writes depth, with no bias. Every later pass, including the second ambient pass,
  // turns depth writes off and uses the 0.001 bias.
  const std::pair<DWORD, DWORD> expected[5] = {{TRUE, 0}, {FALSE, bias}, {FALSE, bias}, {FALSE, bias}, {FALSE, bias}};
  for (int pass = 0; pass < 5; ++pass) {
    EXPECT_EQ(Pass(m, pass), expected[pass]) << pass;
    if (pass < 2) {
      // The ambient pass: its TextureFactor carries the scene ambient, and
      // stage 0 takes it as its second colour argument.
      EXPECT_EQ(m.GetAmbientTechnique()->GetVariable("TextureFactor")->GetDWORD(), 0x00404040u);
      if (pass == 0) {
        EXPECT_EQ(dev_->BoundTexture(0), m.GetDiffuseMap().GetTexture());
      }
    } else {
      // Passes 2, 3 and 4 take the lights at x = 1, 2, 3, so x = pass - 1.
      EXPECT_FLOAT_EQ(position->GetVector().x, static_cast<float>(pass - 1)) << pass;  // lights in slot order
      EXPECT_FLOAT_EQ(diffuse->GetVector().y, 0.25f);  // light x material, no global ambient
    }
  }
  EXPECT_EQ(m.GetAmbientTechnique()->GetVariable("Diffuse")->GetTexture(), m.GetDiffuseMap().GetTexture());

  // The depth bias follows its setting from the next pass on; pass 0 keeps 0.
  SetMultipassDepthBias(0.01f);
  // The new bias is read when the pass runs, so a pass after the change uses 0.01. Pass 0 still
  // uses no bias.
  EXPECT_EQ(Pass(m, 1).second, Bits(0.01f));
  EXPECT_EQ(Pass(m, 0).second, 0u);

  // One light fewer: P passes fewer; none: only the ambient passes.
  lights_[1]->Disable();
  lightSet_->Apply();
  EXPECT_EQ(m.GetPassCount(), 4);
  Pass(m, 3);
  EXPECT_FLOAT_EQ(position->GetVector().x, 3.0f);
  for (auto& light : lights_) light->Disable();
  lightSet_->Apply();
  // With no light on, only the two ambient passes remain.
  EXPECT_EQ(m.GetPassCount(), 2);

  // A light pass whose light went away is still applied, with the message.
  LogWatch log;
  // Pass 2 is now beyond every light. RenderPass still returns S_OK (Pass checks this) and logs
  // the missing light.
  Pass(m, 2);
  EXPECT_TRUE(log.Has("FAILED to setup advanced lighting technique: can't find any light source for material Brass.\n"))
      << log.Text();
}

// A technique that lights two lights a pass: the lights go to the pass in
// groups, the second slot's variables carry the number 1, and a slot past the
// last light adds nothing (colours zero).
TEST_F(MaterialPassesTest, GroupedLightsShareAPassAndAnEmptySlotIsDark) {
  // LightsPerPass 2 puts two lights in each pass; the second slot's variables end in 1.
  storage_.Add("omni.xml", EffectText("BasicDiffuseBumpOmni", {"Diffuse", "Bump"},
                                      "<Technique><Name>OmniPass</Name><LightsPerPass>2</LightsPerPass><Pass>"
                                      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/>"
                                      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition1\"/>"
                                      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>"
                                      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse1\"/>"
                                      "</Pass></Technique>\n"));
  storage_.Add("amb.xml", EffectText("BasicAmbient", {"Diffuse"}, "<Technique><Name>A</Name><Pass/></Technique>\n"));
  ThreeLights();
  Material& m = Make(PackMaterial("Brass", {{"Diffuse", "wood.tga"}, {"Bump", "wood.tga"}}));
  // Three lights at two per pass round up to 2 light passes, plus 1 ambient pass, giving 3.
  EXPECT_EQ(m.GetPassCount(), 1 + 2);  // the ambient pass, then lights {1, 2} and {3}
  ASSERT_TRUE(m.IsOmniPass());

  Technique* t = m.GetSelectedTechnique();
  const EffectVariablePtr p0 = t->GetVariable("LightPosition"), p1 = t->GetVariable("LightPosition1");
  const EffectVariablePtr d0 = t->GetVariable("LightMaterialDiffuse"), d1 = t->GetVariable("LightMaterialDiffuse1");
  Pass(m, 1);
  EXPECT_FLOAT_EQ(p0->GetVector().x, 1.0f);
  EXPECT_FLOAT_EQ(p1->GetVector().x, 2.0f);
  EXPECT_FLOAT_EQ(d1->GetVector().y, 0.25f);
  // Pass 2 holds only the light at x = 3 in slot 0; slot 1 has no light, and all of its colours
  // are zero.
  Pass(m, 2);
  EXPECT_FLOAT_EQ(p0->GetVector().x, 3.0f);
  EXPECT_FLOAT_EQ(d0->GetVector().y, 0.25f);
  EXPECT_FLOAT_EQ(d1->GetVector().x, 0.0f);
  EXPECT_FLOAT_EQ(d1->GetVector().y, 0.0f);
  EXPECT_FLOAT_EQ(d1->GetVector().z, 0.0f);

  // Two lights: one pass of both.
  lights_[2]->Disable();
  lightSet_->Apply();
  // With two lights they fit in one pass, plus the ambient pass, giving 2.
  EXPECT_EQ(m.GetPassCount(), 2);
}

TEST_F(MaterialPassesTest, AnAmbientEffectWithoutTechniqueLeavesOnlyTheLightPasses) {
  storage_.Add("omni.xml", EffectText("BasicDiffuseBumpOmni", {"Diffuse", "Bump"},
                                      "<Technique><Name>OmniPass</Name><Pass/><Pass/></Technique>\n"));
  storage_.Add("amb.xml", EffectText("BasicEmpty", {"Diffuse"}, ""));
  ThreeLights();
  LogWatch log;
  Material& m = Make(PackMaterial("Brass", {{"Diffuse", "wood.tga"}, {"Bump", "wood.tga"}}));
  // The ambient effect has no technique, so no ambient passes are added: 2 passes per light times
  // 3 lights gives 6.
  EXPECT_EQ(m.GetPassCount(), 2 * 3);
  EXPECT_TRUE(log.Has("Brass: ambient effect \"BasicEmpty\" has no technique")) << log.Text();
  // Pass 0 is now the first light pass, and because it is first it writes depth.
  EXPECT_EQ(Pass(m, 0).first, static_cast<DWORD>(TRUE));

  // No ambient effect at all: logged with the kinds offered.
  Material& lone = Make(PackMaterial("Lone", {{"Diffuse", "wood.tga"}, {"Bump", "wood.tga"}}));
  // A pattern that matches no effect: the pass count stays 6, and the log names the pattern and
  // the map kinds offered.
  lone.SetAmbientEffectName("Nothing.*");
  EXPECT_EQ(lone.GetPassCount(), 6);
  EXPECT_TRUE(log.Has("Lone: FAILED to find suitable ambient effect \"Nothing.*\" with maps: Diffuse\n"));
}

TEST_F(MaterialPassesTest, LightArraysAndSingleLightValues) {
  // The array sizes are 8, 2 and 4 against 3 lights. This tests padding (8), overflow (2) and a
  // trailing empty slot (4).
  storage_.Add(
      "d.xml",
      EffectText("BasicDiffuse", {"Diffuse"},
                 "<Technique><Name>Arrays</Name><Pass>"
                 "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"8\" Value=\"Variable:LightPosition\"/>"
                 "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"2\" Value=\"Variable:LightRangeValues\"/>"
                 "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"4\" Value=\"Variable:LightMaterialDiffuse\"/>"
                 "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:FogLinearParameters\"/>"
                 "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:Ambient\"/>"
                 "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>"
                 "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
                 "</Pass></Technique>"
                 "<Technique><Name>Single</Name><Pass>"
                 "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/>"
                 "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>"
                 "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightRangeValues\"/>"
                 "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:Ambient\"/>"
                 "</Pass></Technique>\n"));
  ThreeLights();
  // Fog start 100 and end 300, stored as float bits.
  cache_->SetRenderState(D3DRS_FOGSTART, Bits(100));
  cache_->SetRenderState(D3DRS_FOGEND, Bits(300));
  D3DXMATRIX world, view, projection;
  // World translates by (5, 6, 7) and view scales by 2, so world then view puts the translation at
  // (10, 12, 14).
  D3DXMatrixTranslation(&world, 5, 6, 7);
  D3DXMatrixScaling(&view, 2, 2, 2);
  D3DXMatrixIdentity(&projection);
  cache_->SetTransform(D3DTS_WORLD, &world);
  cache_->SetTransform(D3DTS_VIEW, &view);
  cache_->SetTransform(D3DTS_PROJECTION, &projection);
  Material& m = Make(PackMaterial("Wood", {{"Diffuse", "wood.tga"}}));
  // Alpha 128 = 0x80 shows up as the top byte of TextureFactor, 0x80000000.
  m.GetDiffuseMap().SetAlpha(128);
  ASSERT_EQ(m.GetPassCount(), 1);
  // The ambient is set after Make, so the test shows that the value is read when the pass runs.
  cache_->SetRenderState(D3DRS_AMBIENT, 0x00102030);
  Technique& t = *m.GetSelectedTechnique();

  LogWatch log;
  Pass(m, 0);
  const EffectVariable& positions = *t.GetVariable("LightPosition");
  ASSERT_EQ(positions.GetType(), TVVectorArray);
  ASSERT_EQ(positions.GetVectorCount(), 8u);
  // The first three slots hold the lights with w = 1. Unused slots get a FLT_MAX position with w =
  // 0.
  for (uint32_t i = 0; i < 8; ++i) {
    const D3DXVECTOR4 p = positions.GetVectorArray()[i];
    if (i < 3)
      EXPECT_TRUE(p == D3DXVECTOR4(static_cast<float>(i + 1), 0, 0, 1)) << i;
    else
      EXPECT_TRUE(p == D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0)) << i;
  }
  const EffectVariable& ranges = *t.GetVariable("LightRangeValues");
  EXPECT_EQ(ranges.GetVectorCount(), 2u);
  // Three lights don't fit in two slots: the array keeps its declared size of 2 and the overflow
  // is logged.
  EXPECT_TRUE(log.Has("Error: constant float4 vector array too big (3 > 2) [BasicDiffuse: LightRangeValues]\n"))
      << log.Text();
  const EffectVariable& diffuse = *t.GetVariable("LightMaterialDiffuse");
  ASSERT_EQ(diffuse.GetVectorCount(), 4u);
  // Slot 2 is the third light's diffuse, and slot 3, past the last light, is zero.
  EXPECT_TRUE(diffuse.GetVectorArray()[2] == D3DXVECTOR4(0.5f, 0.25f, 1, 1));
  EXPECT_TRUE(diffuse.GetVectorArray()[3] == D3DXVECTOR4(0, 0, 0, 0));
  // 1 / (end - start) = 1 / (300 - 100) = 0.005, followed by the fog end, 300.
  EXPECT_TRUE(t.GetVariable("FogLinearParameters")->GetVector() == D3DXVECTOR4(0.005f, 300, 0, 0));
  EXPECT_EQ(t.GetVariable("Ambient")->GetDWORD(), 0x00102030u);
  EXPECT_EQ(t.GetVariable("TextureFactor")->GetDWORD(), 0x80000000u);
  const D3DXMATRIX& wvp = t.GetVariable("WorldViewProjectionMatrix")->GetMatrix();
  // world * view leaves the translation (10, 12, 14) in the fourth row. In transposed form it sits
  // in _14, _24 and _34, and _41 is 0.
  EXPECT_FLOAT_EQ(wvp._14, 10.0f);  // transposed: world then view, translation in the fourth column
  EXPECT_FLOAT_EQ(wvp._34, 14.0f);
  EXPECT_FLOAT_EQ(t.GetVariable("WorldViewProjectionMatrix")->GetMatrix()._41, 0.0f);

  // Single values: the first enabled light; kept while no light is on. An
  // "Ambient" that already holds a vector keeps it.
  Technique& s = *m.GetMaterialEffect().GetEffect().GetTechnique(1);
  const float preset[4] = {9, 9, 9, 9};
  s.GetVariable("Ambient")->SetVector(preset);
  ASSERT_TRUE(m.SetTechnique("Single"));
  ASSERT_EQ(m.GetSelectedTechnique(), &s);
  Pass(m, 0);
  EXPECT_TRUE(s.GetVariable("Ambient")->GetVector() == D3DXVECTOR4(9, 9, 9, 9));
  // The single value takes the first enabled light, at x = 1, with w = 0, unlike the w = 1 in the
  // array.
  EXPECT_TRUE(s.GetVariable("LightPosition")->GetVector() == D3DXVECTOR4(1, 0, 0, 0));
  EXPECT_TRUE(s.GetVariable("LightMaterialDiffuse")->GetVector() == D3DXVECTOR4(0.5f, 0.25f, 1, 1));
  EXPECT_TRUE(s.GetVariable("LightRangeValues")->GetVector() == D3DXVECTOR4(1, 0, 0, INFINITY));
  for (auto& light : lights_) light->Disable();
  lightSet_->Apply();
  // With every light off, the position keeps its last value, while the diffuse goes to zero colour
  // with alpha 1.
  Pass(m, 0);
  EXPECT_TRUE(s.GetVariable("LightPosition")->GetVector() == D3DXVECTOR4(1, 0, 0, 0));
  EXPECT_TRUE(s.GetVariable("LightMaterialDiffuse")->GetVector() == D3DXVECTOR4(0, 0, 0, 1));
}

// Reads one texel from level 0 of a cube face as a 32-bit value. The row offset is y * Pitch bytes
// and then x texels. It returns 0 if the lock fails, and masks off the top byte so only RGB is
// compared.
uint32_t CubeTexel(IDirect3DCubeTexture9* cube, int face, int x, int y) {
  D3DLOCKED_RECT locked{};
  if (FAILED(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, D3DLOCK_READONLY))) return 0;
  const uint32_t texel = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
  cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  return texel & 0x00FFFFFF;
}

TEST_F(MaterialPassesTest, TheNormalizationCubeMapIsSharedAndAFailureIsNotRetried) {
  storage_.Add("d.xml", EffectText("BasicDiffuse", {"Diffuse"},
                                   "<Technique><Name>T</Name><Pass><Stage>"
                                   "<Texture Value=\"Variable:NormalizationCubeMap\"/></Stage></Pass></Technique>\n"));
  Material& a = Make(PackMaterial("A", {{"Diffuse", "wood.tga"}}));
  Material& b = Make(PackMaterial("B", {{"Diffuse", "wood.tga"}}));
  ASSERT_EQ(a.GetPassCount(), 1);
  ASSERT_EQ(b.GetPassCount(), 1);
  // Both materials must get the same texture object, created by a single CreateCubeTexture call.
  auto* cube = static_cast<IDirect3DCubeTexture9*>(a.GetSelectedTechnique()->GetVariable("NormalizationCubeMap")->GetTexture());
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(b.GetSelectedTechnique()->GetVariable("NormalizationCubeMap")->GetTexture(), cube);
  EXPECT_EQ(dev_->Count("CreateCubeTexture"), 1u);
  struct Texel {
    int face, x, y;
    uint32_t rgb;
  };
  const Texel texels[] = {{D3DCUBEMAP_FACE_POSITIVE_X, 128, 128, 0xFF8080}, {D3DCUBEMAP_FACE_POSITIVE_Z, 0, 0, 0x36C9C9},
                          {D3DCUBEMAP_FACE_NEGATIVE_Y, 255, 0, 0xC936C9}, {D3DCUBEMAP_FACE_NEGATIVE_X, 64, 200, 0x1A464D},
                          {D3DCUBEMAP_FACE_NEGATIVE_Z, 10, 250, 0xC63633}};
  for (const Texel& t : texels) EXPECT_EQ(CubeTexel(cube, t.face, t.x, t.y), t.rgb) << t.face;

  // A failed creation leaves the variable alone from then on.
  ReleaseNormalizationCubeMap();
  dev_->ForceResult("CreateCubeTexture", E_OUTOFMEMORY);
  LogWatch log;
  Material& c = Make(PackMaterial("C", {{"Diffuse", "wood.tga"}}));
  ASSERT_EQ(c.GetPassCount(), 1);
  Pass(c, 0);
  Pass(c, 0);
  // The one failed creation during Make brings the count to 2. The two passes afterwards make no
  // further attempt.
  EXPECT_EQ(dev_->Count("CreateCubeTexture"), 2u);
  // After the failure the variable still has texture type but holds no texture.
  EXPECT_EQ(c.GetSelectedTechnique()->GetVariable("NormalizationCubeMap")->GetType(), TVTexture);
  EXPECT_EQ(c.GetSelectedTechnique()->GetVariable("NormalizationCubeMap")->GetTexture(), nullptr);
  EXPECT_TRUE(log.Has("Failed to create normalization cube map: ")) << log.Text();
}

TEST_F(MaterialPassesTest, RenderPassSetsCullingAlphaReferenceAndFallsBackWithoutTechnique) {
  storage_.Add("d.xml", EffectText("BasicDiffuse", {"Diffuse"}, "<Technique><Name>T</Name><Pass/></Technique>\n"));
  ScenePack::Material message = PackMaterial("M", {{"Diffuse", "wood.tga"}});
  // alpharef 40 should appear as D3DRS_ALPHAREF while the pass runs.
  message.set_alpharef(40);
  Material& oneSided = Make(message);
  cache_->PushStateLevel();
  ASSERT_EQ(oneSided.RenderPass(dev_, 0), S_OK);
  // A one-sided material culls counter-clockwise faces, and the two-sided copy below turns culling
  // off.
  EXPECT_EQ(cache_->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(cache_->GetRenderState(D3DRS_ALPHAREF), 40u);
  cache_->PopStateLevel();
  message.set_twosided(true);
  Material& twoSided = Make(message);
  cache_->PushStateLevel();
  ASSERT_EQ(twoSided.RenderPass(dev_, 0), S_OK);
  EXPECT_EQ(cache_->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
  cache_->PopStateLevel();

  // The fixed-function fallback makes stage 0 select its first argument, with diffuse as the alpha
  // argument, and disables stage 1.
  ApplyFixedFunctionDiffuse();
  EXPECT_EQ(cache_->GetTextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_SELECTARG1));
  EXPECT_EQ(cache_->GetTextureStageState(0, D3DTSS_ALPHAARG1), static_cast<DWORD>(D3DTA_DIFFUSE));
  EXPECT_EQ(cache_->GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
}

}  // namespace
}  // namespace fxtest
