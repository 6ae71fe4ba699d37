// Texture-stage operations, arguments and modifiers, TEMP results, the
// texture factor and per-stage constants: one quad per case, probed in the
// middle, against the values the platform's formulas give.
#include "d3d9_fixture.h"

namespace d3d9test {
namespace {

// Texture (a 128, r 255, g 128, b 0), diffuse (a 255, r 64, g 128, b 255),
// texture factor (a 64, rgb 192).
constexpr D3DCOLOR kTex = 0x80FF8000, kDiffuse = 0xFF4080FF, kFactor = 0x40C0C0C0;

// Fixture for the stage tests: SetUp binds one solid texture of kTex to stage 0 and sets the
// texture factor. Each test then changes only stage states, draws one full-target quad in kDiffuse
// through DrawAndProbe, and reads the centre pixel.
class TextureStageTest : public DeviceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDevice(kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8));
    tex_ = SolidTexture(kTex);
    device_->SetTexture(0, tex_);
    // Depth testing is off, so every redraw of the same quad at the same depth reaches the target.
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Cases that name D3DTA_TFACTOR read this value: alpha 0x40, rgb 0xC0 each.
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
  }
  // Stage 0 is unbound before the release, so the device drops its own reference before the
  // fixture's reference goes.
  void TearDown() override {
    device_->SetTexture(0, nullptr);
    if (tex_) tex_->Release();
    DeviceTest::TearDown();
  }
  // Clears to transparent black first, so a quad that fails to draw shows up as zero rather than
  // as the previous case's colour.
  D3DCOLOR DrawAndProbe() {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    DrawRhwTexQuad(0, 0, kSize, kSize, kDiffuse);
    return Pixel(kSize / 2, kSize / 2);
  }
  IDirect3DTexture9* tex_ = nullptr;
};

// Each row sets stage 0's colour operation and its three arguments, then checks the rgb. For
// example, MODULATE gives 255*64/255 = 64, 128*128/255 = 64 and 0*255 = 0, which is 0x404000.
// SUBTRACT gives 255-64 = 0xBF, 0 and max(0-255, 0) = 0.
TEST_F(TextureStageTest, ColorOperations) {
  struct Case {
    const char* name;
    DWORD op;
    DWORD arg1, arg2, arg0;
    // BLENDTEXTUREALPHA weights the texture by its own alpha 128/255: red 255*0.502 + 64*0.498 is
    // about 160, which is 0xA0.
    D3DCOLOR expected;  // rgb only
  } cases[] = {
      {"SELECTARG1", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFF8000},
      {"SELECTARG2", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x4080FF},
      {"MODULATE", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x404000},
      {"MODULATE2X", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x808100},
      {"MODULATE4X", D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFFFF00},
      {"ADD", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFFFFFF},
      {"ADDSIGNED", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xC08180},
      {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE, D3DTA_TFACTOR, 0, 0xFFFF81},
      {"SUBTRACT", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xBF0000},
      {"ADDSMOOTH", D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFFC0FF},
      {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFF8000},
      {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xA0807F},
      {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x7080BF},
      {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFFC07F},
      {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFF8000},
      {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFFC080},
      {"MODULATECOLOR_ADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xC0C080},
      {"MODULATEINVALPHA_ADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFFC07F},
      {"MODULATEINVCOLOR_ADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x80C0FF},
      {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_TEXTURE, 0, 0xFFFFFF},
      {"MULTIPLYADD", D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFFFFC0},
      {"LERP", D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xD0803F},
      {"COMPLEMENT", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0, 0x007FFF},
      {"ALPHAREPLICATE", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0, 0x808080},
      {"COMPLEMENT|ALPHAREPLICATE", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE,
       D3DTA_DIFFUSE, 0, 0x7F7F7F},
      {"TFACTOR", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0, 0xC0C0C0},
      {"CURRENT at stage 0 is diffuse", D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEXTURE, 0, 0x4080FF},
      {"SPECULAR absent reads white", D3DTOP_SELECTARG1, D3DTA_SPECULAR, D3DTA_TEXTURE, 0, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    // ARG0 is written on every case, so a leftover TFACTOR from MULTIPLYADD or LERP cannot leak
    // into a later row.
    device_->SetTextureStageState(0, D3DTSS_COLORARG0, c.arg0);
    // The table gives only rgb, so 0xFF is ORed into the top byte before the comparison. The
    // tolerance is 1 per channel.
    EXPECT_COLOR(DrawAndProbe(), c.expected | 0xFF000000, 1);
  }
}

// Stage 0 colour stays a plain texture selection while the alpha operation varies. Worked values:
// texture alpha 128 and factor alpha 64 give MODULATE 32 (0x20), ADD 192 (0xC0) and SUBTRACT 64
// (0x40). The complement of 64 is 191 (0xBF).
TEST_F(TextureStageTest, AlphaOperationsAndTheirArguments) {
  struct Case {
    const char* name;
    DWORD op, arg1, arg2;
    BYTE expected;
  } cases[] = {
      {"SELECTARG1 texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x80},
      {"SELECTARG2 diffuse", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF},
      {"MODULATE", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x20},
      {"ADD", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, 0xC0},
      {"SUBTRACT", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x40},
      {"COMPLEMENT", D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0xBF},
  };
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, c.op);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.arg1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.arg2);
    const D3DCOLOR px = DrawAndProbe();
    // Only the top byte, the alpha, is compared, with a tolerance of 1.
    EXPECT_NEAR(static_cast<int>(px >> 24), c.expected, 1) << Hex(px);
  }
}

// Stage 0 writes its result to TEMP; stage 1 combines TEMP with CURRENT
// (still the diffuse colour); a disabled stage ends the cascade.
TEST_F(TextureStageTest, TempResultAndCascade) {
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // RESULTARG TEMP sends stage 0's texture colour to the TEMP register and leaves CURRENT holding
  // the diffuse colour.
  device_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  // TEMP (0xFF8000) times CURRENT (0x4080FF) is the same 0x404000 as the MODULATE row. Alpha comes
  // from CURRENT, which is the diffuse 0xFF.
  EXPECT_COLOR(DrawAndProbe(), 0xFF404000, 1);
  // Stage 1 disabled: the result of stage 0 went to TEMP, CURRENT stays diffuse.
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  EXPECT_COLOR(DrawAndProbe(), 0xFF4080FF, 1);
}

// A stage with no texture reads the diffuse colour where it names the texture.
TEST_F(TextureStageTest, StageWithoutTextureReadsDiffuse) {
  device_->SetTexture(0, nullptr);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  EXPECT_COLOR(DrawAndProbe(), kDiffuse, 1);
  // A second probe away from the centre checks the alpha alone against the diffuse alpha.
  EXPECT_EQ(Pixel(32, 32) >> 24, kDiffuse >> 24);
}

// With no texture bound the texture argument reads opaque white inside an
// operation, so untextured geometry at the default stage states (MODULATE
// texture by current) shows its own vertex or lit colour and alpha; a plain
// selection of the texture reads the diffuse colour.
TEST_F(TextureStageTest, StageWithoutTextureAtDefaultStates) {
  // The vertex colour is distinct from kDiffuse and has alpha 0x80, so a wrong source shows in
  // every channel.
  constexpr D3DCOLOR kVertex = 0x8040C080;
  device_->SetTexture(0, nullptr);
  struct Case {
    const char* name;
    DWORD colorOp, colorArg1, colorArg2;
    DWORD alphaOp, alphaArg1, alphaArg2;
    D3DCOLOR expected;
  } cases[] = {
      {"defaults: MODULATE and alpha SELECTARG1", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, kVertex},
      {"SELECTARG1 texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_CURRENT, kVertex},
      {"SELECTARG2 texture", D3DTOP_SELECTARG2, D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTOP_SELECTARG2, D3DTA_TFACTOR,
       D3DTA_TEXTURE, kVertex},
      {"MODULATE texture by diffuse", D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, kVertex},
      {"MODULATE2X", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE2X, D3DTA_TEXTURE,
       D3DTA_CURRENT, 0xFF80FFFF},
      {"ADD", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, 0xFFFFFFFF},
      {"complement of white", D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT, D3DTOP_MODULATE,
       D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT, 0x00000000},
      {"BLENDTEXTUREALPHA takes arg1", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, (kVertex & 0xFF000000) | (kFactor & 0xFFFFFF)},
  };
  // All six colour and alpha states are set per row, because rows differ in the alpha operation as
  // well. With the texture reading white, MODULATE2X doubles the vertex colour: 0x40 becomes 0x80,
  // 0xC0 clamps to 0xFF, and 0x80 and alpha 0x80 reach 0x100 and clamp to 0xFF, which is
  // 0xFF80FFFF.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, c.colorArg2);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    DrawRhwTexQuad(0, 0, kSize, kSize, kVertex);
    const D3DCOLOR px = Pixel(kSize / 2, kSize / 2);
    // The final true argument is passed to ColorDistance along with both colours, and any channel
    // may differ by 1.
    EXPECT_LE(ColorDistance(px, c.expected, true), 1) << "got " << Hex(px) << " expected " << Hex(c.expected);
  }

  // Lit geometry at the default stage states shows its lit colour: global
  // ambient white on a material ambient of (0.25, 0.75, 0.5), the vertex
  // alpha through the diffuse source.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  // These are restored to the stage defaults, because the table rows left other operations behind.
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  D3DMATERIAL9 material{};
  // With no lights and a white global ambient, the lit rgb is the material ambient: 0.25*255 is
  // about 0x40, 0.75*255 is about 0xBF and 0.5*255 is about 0x80.
  material.Ambient = {0.25f, 0.75f, 0.5f, 1.0f};
  device_->SetMaterial(&material);
  device_->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  struct XyzVertex {
    float x, y, z;
    D3DCOLOR color;
  };
  // Untransformed positions of plus or minus 1, under the default identity matrices, cover the
  // whole target. The strip order is top-left, top-right, bottom-left, bottom-right.
  const XyzVertex quad[4] = {
      {-1, 1, 0.5f, kVertex}, {1, 1, 0.5f, kVertex}, {-1, -1, 0.5f, kVertex}, {1, -1, 0.5f, kVertex}};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(XyzVertex)), D3D_OK);
  const D3DCOLOR lit = Pixel(kSize / 2, kSize / 2);
  // The expected value keeps the vertex alpha 0x80 with the ambient-lit rgb worked out above.
  EXPECT_LE(ColorDistance(lit, 0x8040BF80, true), 1) << "got " << Hex(lit);
}

// Stage 0 disabled: the diffuse colour passes through untouched.
TEST_F(TextureStageTest, DisabledFirstStagePassesDiffuse) {
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  EXPECT_COLOR(DrawAndProbe(), kDiffuse, 1);
}

// The per-stage constant is an argument of its own stage only.
TEST_F(TextureStageTest, PerStageConstant) {
  // D3DTSS_CONSTANT is stage 0's own constant, read through D3DTA_CONSTANT, and it is separate
  // from the render-state texture factor.
  device_->SetTextureStageState(0, D3DTSS_CONSTANT, 0xFF123456);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_CONSTANT);
  EXPECT_COLOR(DrawAndProbe(), 0xFF123456, 1);
}

// Specular colour is added after the stages when SPECULARENABLE is set.
TEST_F(TextureStageTest, SpecularAddedAfterStages) {
  struct V {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
  };
  // Diffuse is red 0x40 and specular is green 0x40, so the sum 0xFF404000 differs from the diffuse
  // alone only when specular is added.
  const V quad[4] = {{0, 0, 0.5f, 1, 0xFF400000, 0xFF004000}, {kSize, 0, 0.5f, 1, 0xFF400000, 0xFF004000},
                     {0, kSize, 0.5f, 1, 0xFF400000, 0xFF004000}, {kSize, kSize, 0.5f, 1, 0xFF400000, 0xFF004000}};
  device_->SetTexture(0, nullptr);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  // Both settings are drawn in turn on the same device, so the second pass also checks that FALSE
  // did not stick.
  for (BOOL specular : {FALSE, TRUE}) {
    device_->SetRenderState(D3DRS_SPECULARENABLE, specular);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    EXPECT_COLOR(Pixel(32, 32), specular ? 0xFF404000 : 0xFF400000, 1);
  }
}

// Fixture for the blending tests: stage 0 passes the vertex diffuse colour and alpha straight
// through, so the source colour in blending is exactly the quad colour.
class BlendTest : public DeviceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDevice(kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN));
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
};

// The platform's factor definitions applied to (src, dst) per channel.
float Factor(DWORD f, const float s[4], const float d[4], const float k[4], int ch) {
  // Every factor is in 0..1: s is the source, d the destination and k the blend factor, each
  // indexed r, g, b, a. The BOTH modes are absent from the switch, because the caller never passes
  // them here.
  switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return s[ch];
    case D3DBLEND_INVSRCCOLOR: return 1 - s[ch];
    case D3DBLEND_SRCALPHA: return s[3];
    case D3DBLEND_INVSRCALPHA: return 1 - s[3];
    case D3DBLEND_DESTALPHA: return d[3];
    case D3DBLEND_INVDESTALPHA: return 1 - d[3];
    case D3DBLEND_DESTCOLOR: return d[ch];
    case D3DBLEND_INVDESTCOLOR: return 1 - d[ch];
    // The alpha channel of SRCALPHASAT is 1. For rgb, source alpha 0x40 (0.251) over destination
    // alpha 0x80 (1 - 0.502 = 0.498) gives min = 0.251.
    case D3DBLEND_SRCALPHASAT: return ch == 3 ? 1 : std::min(s[3], 1 - d[3]);
    case D3DBLEND_BLENDFACTOR: return k[ch];
    case D3DBLEND_INVBLENDFACTOR: return 1 - k[ch];
    default: return 0;
  }
}

// Every blend operation is run against each usable source factor, each paired with one destination
// factor. The pixel is checked against a float model of the same formula, rounded to 8 bits.
TEST_F(BlendTest, EveryFactorAndOperation) {
  const D3DCOLOR dst = 0x80406080, src = 0x40C08020, factor = 0x60A03010;
  // Unpacks into r, g, b, a order, which matches the channel index used by Factor and the shifts
  // below.
  auto unpack = [](D3DCOLOR c, float out[4]) {
    out[0] = ((c >> 16) & 255) / 255.0f;
    out[1] = ((c >> 8) & 255) / 255.0f;
    out[2] = (c & 255) / 255.0f;
    out[3] = (c >> 24) / 255.0f;
  };
  float s[4], d[4], k[4];
  unpack(src, s);
  unpack(dst, d);
  unpack(factor, k);
  // Needed only for the BLENDFACTOR and INVBLENDFACTOR rows.
  device_->SetRenderState(D3DRS_BLENDFACTOR, factor);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  for (DWORD op = D3DBLENDOP_ADD; op <= D3DBLENDOP_MAX; ++op) {
    for (DWORD sf = D3DBLEND_ZERO; sf <= D3DBLEND_INVBLENDFACTOR; ++sf) {
      // The BOTH modes also override the destination factor, so the model below would not describe
      // them. BothAlphaModesAndSeparateAlpha covers them.
      if (sf == D3DBLEND_BOTHSRCALPHA || sf == D3DBLEND_BOTHINVSRCALPHA) continue;
      // Pair each source factor with another destination factor (the
      // BOTH* modes and SRCALPHASAT are source-only).
      DWORD df = (sf % 13) + 1;
      // The source-only modes are swapped for INVSRCALPHA. For example, SRCALPHASAT as source
      // yields BOTHSRCALPHA from the formula, which becomes INVSRCALPHA.
      if (df == D3DBLEND_SRCALPHASAT || df == D3DBLEND_BOTHSRCALPHA || df == D3DBLEND_BOTHINVSRCALPHA)
        df = D3DBLEND_INVSRCALPHA;
      device_->SetRenderState(D3DRS_BLENDOP, op);
      device_->SetRenderState(D3DRS_SRCBLEND, sf);
      device_->SetRenderState(D3DRS_DESTBLEND, df);
      // Clearing to dst makes the destination colour of every blend the known value unpacked into
      // d.
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0);
      DrawRhwQuad(0, 0, kSize, kSize, src);
      D3DCOLOR expected = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const float a = s[ch] * Factor(sf, s, d, k, ch), b = d[ch] * Factor(df, s, d, k, ch);
        // MIN and MAX compare the unscaled source and destination, so the factors play no part in
        // them.
        float r = op == D3DBLENDOP_ADD         ? a + b
                  : op == D3DBLENDOP_SUBTRACT  ? a - b
                  : op == D3DBLENDOP_REVSUBTRACT ? b - a
                  : op == D3DBLENDOP_MIN       ? std::min(s[ch], d[ch])
                                               : std::max(s[ch], d[ch]);
        // Rounds to the nearest level after clamping: 0.5 becomes 128 (127.5 + 0.5, truncated).
        const DWORD v = static_cast<DWORD>(std::clamp(r, 0.0f, 1.0f) * 255.0f + 0.5f);
        // Channel 0 (red) goes to bits 16..23, green to 8, blue to 0 and alpha to 24.
        const int shift = ch == 3 ? 24 : 16 - 8 * ch;
        expected |= v << shift;
      }
      const D3DCOLOR got = Pixel(32, 32);
      EXPECT_LE(ColorDistance(got, expected, true), 1)
          << "op " << op << " src " << sf << " dst " << df << " got " << Hex(got) << " expected " << Hex(expected);
    }
  }
}

TEST_F(BlendTest, BothAlphaModesAndSeparateAlpha) {
  // BOTHSRCALPHA makes the destination factor 1 - As, whatever DESTBLEND holds. Half white over
  // black gives 255*0.502, about 0x80, in each rgb channel.
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BOTHSRCALPHA);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  DrawRhwQuad(0, 0, kSize, kSize, 0x80FFFFFF);  // half white over black
  EXPECT_COLOR(Pixel(32, 32), 0xFF808080, 1);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  // With separate alpha, rgb uses ONE/ZERO and becomes the source 0xFF0000, while alpha uses
  // ZERO/ONE and keeps the cleared 0x20. The result is 0x20FF0000.
  device_->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
  device_->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x20000000, 1.0f, 0);
  DrawRhwQuad(0, 0, kSize, kSize, 0xC0FF0000);
  EXPECT_LE(ColorDistance(Pixel(32, 32), 0x20FF0000, true), 1) << Hex(Pixel(32, 32));
}

}  // namespace
}  // namespace d3d9test
