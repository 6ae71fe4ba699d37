// Fixed-function vertex and fragment features: fog, lights and materials,
// texture-coordinate generation and transforms, alpha test, clip planes,
// flat shading, points and point sprites, bump mapping.
#include <cmath>

#include "d3d9_fixture.h"

namespace d3d9test {
namespace {

struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR color;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

class FixedFunctionTest : public DeviceTest {
 protected:
  // Camera at (0, 0, -2) looking at +z with a 90 degree view: the plane z = 0
  // fills the target from -2 to 2.
  void SetCamera() {
    D3DXMATRIX view, proj, world;
    const D3DXVECTOR3 eye(0, 0, -2), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    D3DXMatrixIdentity(&world);
    device_->SetTransform(D3DTS_VIEW, &view);
    device_->SetTransform(D3DTS_PROJECTION, &proj);
    device_->SetTransform(D3DTS_WORLD, &world);
  }
  // A quad filling the view on z = 0 facing the camera.
  void DrawFacingQuad(D3DCOLOR color = 0xFFFFFFFF, DWORD fvf = kLitFvf) {
    const LitVertex q[4] = {{-2, 2, 0, 0, 0, -1, color}, {2, 2, 0, 0, 0, -1, color}, {-2, -2, 0, 0, 0, -1, color},
                            {2, -2, 0, 0, 0, -1, color}};
    device_->SetFVF(fvf);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(LitVertex)), D3D_OK);
  }
  void ClearBlack() { device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0); }
  static DWORD F(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  }
};

TEST_F(FixedFunctionTest, FogModes) {
  struct Case {
    const char* name;
    DWORD table, vertex;
    float start, end, density;
    D3DCOLOR specular;  // fog factor in alpha for the vertex path
    BYTE expected;      // white quad over black fog colour
  } cases[] = {
      {"table linear", D3DFOG_LINEAR, D3DFOG_NONE, 0.0f, 1.0f, 1.0f, 0xFF000000, 191},
      {"table exp", D3DFOG_EXP, D3DFOG_NONE, 0.0f, 1.0f, 2.0f, 0xFF000000, 155},  // exp(-2 * 0.25)
      {"table exp2", D3DFOG_EXP2, D3DFOG_NONE, 0.0f, 1.0f, 2.0f, 0xFF000000, 199},  // exp(-(2 * 0.25)^2)
      {"table overrides vertex", D3DFOG_LINEAR, D3DFOG_EXP, 0.0f, 1.0f, 2.0f, 0x00000000, 191},
      {"vertex fog of a pre-transformed vertex comes from specular alpha", D3DFOG_NONE, D3DFOG_LINEAR, 0.0f, 1.0f,
       1.0f, 0x80000000, 128},
  };
  struct V {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
  };
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetRenderState(D3DRS_FOGTABLEMODE, c.table);
    device_->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertex);
    device_->SetRenderState(D3DRS_FOGSTART, F(c.start));
    device_->SetRenderState(D3DRS_FOGEND, F(c.end));
    device_->SetRenderState(D3DRS_FOGDENSITY, F(c.density));
    const float z = 0.25f;
    const V q[4] = {{0, 0, z, 1, 0xFFFFFFFF, c.specular}, {kSize, 0, z, 1, 0xFFFFFFFF, c.specular},
                    {0, kSize, z, 1, 0xFFFFFFFF, c.specular}, {kSize, kSize, z, 1, 0xFFFFFFFF, c.specular}};
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    ClearBlack();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
    const D3DCOLOR px = Pixel(32, 32);
    EXPECT_NEAR(static_cast<int>(px & 0xFF), c.expected, 2) << Hex(px);
  }
}

TEST_F(FixedFunctionTest, VertexFogFromEyeDistance) {
  SetCamera();  // the quad is 2 units from the eye
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  device_->SetRenderState(D3DRS_FOGSTART, F(0.0f));
  device_->SetRenderState(D3DRS_FOGEND, F(4.0f));
  ClearBlack();
  DrawFacingQuad(0xFFFF0000);
  // f = (4 - 2) / 4: half red, half fog blue.
  EXPECT_COLOR(Pixel(32, 32), 0xFF800080, 2);
}

TEST_F(FixedFunctionTest, LightsAndMaterial) {
  struct Case {
    const char* name;
    D3DLIGHT9 light;
    D3DCOLOR ambient;
    D3DCOLOR expected;
  };
  auto directional = [](float x, float y, float z, D3DCOLORVALUE diffuse) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = diffuse;
    l.Direction = {x, y, z};
    return l;
  };
  auto point = [](float z, float range, float a0, float a1) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_POINT;
    l.Diffuse = {1, 1, 1, 1};
    l.Position = {0, 0, z};
    l.Range = range;
    l.Attenuation0 = a0;
    l.Attenuation1 = a1;
    return l;
  };
  auto spot = [](float theta, float phi) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_SPOT;
    l.Diffuse = {1, 1, 1, 1};
    l.Position = {0, 0, -1};
    l.Direction = {0, 0, 1};
    l.Range = 100;
    l.Attenuation0 = 1;
    l.Falloff = 1;
    l.Theta = theta;
    l.Phi = phi;
    return l;
  };
  const float c60 = 0.5f, s60 = std::sqrt(3.0f) / 2;
  Case cases[] = {
      {"directional head-on", directional(0, 0, 1, {1, 0.5f, 0.25f, 1}), 0, 0xFFFF8040},
      {"directional at 60 degrees", directional(s60, 0, c60, {1, 1, 1, 1}), 0, 0xFF808080},
      {"directional from behind", directional(0, 0, -1, {1, 1, 1, 1}), 0xFF202020, 0xFF202020},
      // Lighting is per vertex: the corners are 3 units from a light at
      // (0, 0, -1), with N.L = 1/3, and the centre interpolates them.
      {"point, attenuation 1/(0.5 d)", point(-1, 10, 0, 0.5f), 0, 0xFF393939},
      {"point, attenuation 1/(1 + d)", point(-1, 10, 1, 1), 0, 0xFF151515},
      {"point out of range", point(-1, 2.5f, 1, 0), 0xFF101010, 0xFF101010},
      {"spot inside its cone", spot(2.8f, 3.0f), 0, 0xFF555555},
      {"spot outside its cone", spot(0.5f, 1.0f), 0, 0xFF000000},
  };
  SetCamera();
  D3DMATERIAL9 mat{};
  mat.Diffuse = {1, 1, 1, 1};
  mat.Ambient = {1, 1, 1, 1};
  device_->SetMaterial(&mat);
  device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  device_->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(device_->SetLight(0, &c.light), D3D_OK);
    ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
    device_->SetRenderState(D3DRS_AMBIENT, c.ambient);
    ClearBlack();
    DrawFacingQuad();
    EXPECT_COLOR(Pixel(32, 32), c.expected, 3);
  }
}

TEST_F(FixedFunctionTest, MaterialSourcesEmissiveAndSpecular) {
  SetCamera();
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Specular = {0, 0, 1, 1};
  light.Direction = {0, 0, 1};
  device_->SetLight(3, &light);
  device_->LightEnable(3, TRUE);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {0.5f, 0.5f, 0.5f, 1};
  mat.Emissive = {0.25f, 0, 0, 0};
  mat.Specular = {1, 1, 1, 1};
  mat.Power = 8;
  device_->SetMaterial(&mat);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Colour vertex on: diffuse from the vertex colour (green), plus emissive.
  ClearBlack();
  DrawFacingQuad(0xFF00FF00);
  EXPECT_COLOR(Pixel(32, 32), 0xFF40FF00, 2);
  // Colour vertex off: the material's grey, plus emissive red.
  device_->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  ClearBlack();
  DrawFacingQuad(0xFF00FF00);
  EXPECT_COLOR(Pixel(32, 32), 0xFFC08080, 2);
  // Specular highlight straight at a distant viewer: blue added.
  device_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device_->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
  ClearBlack();
  DrawFacingQuad(0xFF00FF00);
  EXPECT_COLOR(Pixel(32, 32), 0xFFC080FF, 3);
}

TEST_F(FixedFunctionTest, MoreThanEightLightsRefused) {
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Direction = {0, 0, 1};
  for (DWORD i = 0; i < 8; ++i) {
    device_->SetLight(i, &light);
    EXPECT_EQ(device_->LightEnable(i, TRUE), D3D_OK);
  }
  device_->SetLight(8, &light);
  EXPECT_EQ(device_->LightEnable(8, TRUE), D3DERR_INVALIDCALL);
  BOOL enabled = TRUE;
  EXPECT_EQ(device_->GetLightEnable(8, &enabled), D3D_OK);
  EXPECT_FALSE(enabled);
  D3DLIGHT9 got{};
  EXPECT_EQ(device_->GetLight(99, &got), D3DERR_INVALIDCALL);
}

// Texture-coordinate sources and transforms, through a 2x2 texture with one
// colour per quadrant (u across, v down).
class TexCoordTest : public FixedFunctionTest {
 protected:
  void SetUp() override {
    FixedFunctionTest::SetUp();
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex_, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    tex_->LockRect(0, &lr, nullptr, 0);
    auto* row0 = static_cast<D3DCOLOR*>(lr.pBits);
    auto* row1 = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + lr.Pitch);
    row0[0] = kTL;
    row0[1] = kTR;
    row1[0] = kBL;
    row1[1] = kBR;
    tex_->UnlockRect(0);
    device_->SetTexture(0, tex_);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override {
    device_->SetTexture(0, nullptr);
    tex_->Release();
    FixedFunctionTest::TearDown();
  }
  static constexpr D3DCOLOR kTL = 0xFFFF0000, kTR = 0xFF00FF00, kBL = 0xFF0000FF, kBR = 0xFFFFFFFF;
  IDirect3DTexture9* tex_ = nullptr;
};

TEST_F(TexCoordTest, TextureRowsStayTopDown) {
  ClearBlack();
  DrawRhwTexQuad(0, 0, kSize, kSize, 0xFFFFFFFF);
  const auto q = Quadrants();
  EXPECT_COLOR(q[0], kTL, 0);
  EXPECT_COLOR(q[1], kTR, 0);
  EXPECT_COLOR(q[2], kBL, 0);
  EXPECT_COLOR(q[3], kBR, 0);
}

TEST_F(TexCoordTest, TransformsAndGeneration) {
  struct Case {
    const char* name;
    DWORD index, flags;
    D3DXMATRIX m;
    D3DCOLOR expected;  // at the centre of the target
  };
  D3DXMATRIX id, shift, fromNormal, fromPosition, projected;
  D3DXMatrixIdentity(&id);
  // 2-D coordinates are transformed as (u, v, 1, 0): row 3 translates.
  shift = id;
  shift._31 = 0.25f;
  shift._32 = 0.25f;
  // Camera-space normal (0, 0, -1, 1) -> (0.75, 0.25): the top-right texel.
  fromNormal = D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, -0.75f, -0.25f, 0, 0, 0, 0, 0, 1);
  // Camera-space position: the centre is (0, 0, 2) -> (0.25, 0.75).
  fromPosition = D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0.125f, 0.375f, 0, 0, 0, 0, 0, 1);
  // Projected: (u, v, 1, 0) -> (u / 4 + 1.5, v / 4 + 1.5, 2), divided by the third: about 0.8.
  projected = D3DXMATRIX(0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 1.5f, 1.5f, 2, 0, 0, 0, 0, 0);
  Case cases[] = {
      {"no transform: centre of u, v", 0, D3DTTFF_DISABLE, id, 0},
      {"COUNT2 translation", 0, D3DTTFF_COUNT2, shift, kBR},
      {"camera-space normal", D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_COUNT2, fromNormal, kTR},
      {"camera-space position", D3DTSS_TCI_CAMERASPACEPOSITION, D3DTTFF_COUNT2, fromPosition, kBL},
      {"projected", 0, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, projected, kBR},
  };
  SetCamera();
  struct V {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
  };
  // u, v run 0.25..0.75 so the centre samples... the texel boundary; every case moves off it.
  const V q[4] = {{-2, 2, 0, 0, 0, -1, 0.0f, 0.0f}, {2, 2, 0, 0, 0, -1, 0.5f, 0.0f}, {-2, -2, 0, 0, 0, -1, 0.0f, 0.5f},
                  {2, -2, 0, 0, 0, -1, 0.5f, 0.5f}};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  for (const Case& c : cases) {
    if (c.expected == 0) continue;
    SCOPED_TRACE(c.name);
    device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.index);
    device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    device_->SetTransform(D3DTS_TEXTURE0, &c.m);
    ClearBlack();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
    EXPECT_COLOR(Pixel(40, 40), c.expected, 0);
  }
}

TEST_F(FixedFunctionTest, AlphaTestAgainstReference) {
  struct Case {
    DWORD func;
    bool drawn;
  } cases[] = {{D3DCMP_NEVER, false},   {D3DCMP_LESS, false},        {D3DCMP_EQUAL, true},
               {D3DCMP_LESSEQUAL, true}, {D3DCMP_GREATER, false},    {D3DCMP_NOTEQUAL, false},
               {D3DCMP_GREATEREQUAL, true}, {D3DCMP_ALWAYS, true}};
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAREF, 0x80);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (const Case& c : cases) {
    device_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    ClearBlack();
    DrawRhwQuad(0, 0, kSize, kSize, 0x80FFFFFF);
    EXPECT_EQ(Pixel(32, 32) == 0xFFFFFFFF, c.drawn) << "function " << c.func;
  }
}

// A world-space clip plane for fixed-function drawing keeps y >= 0.
TEST_F(FixedFunctionTest, UserClipPlaneInWorldSpace) {
  SetCamera();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  const float plane[4] = {0, 1, 0, 0};
  device_->SetClipPlane(0, plane);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  ClearBlack();
  DrawFacingQuad(0xFFFFFFFF);
  const auto q = Quadrants();
  EXPECT_COLOR(q[0], 0xFFFFFFFF, 0);
  EXPECT_COLOR(q[2], 0xFF000000, 0);
}

// Flat shading takes the colour of the first vertex of each triangle.
TEST_F(FixedFunctionTest, FlatShadingUsesFirstVertex) {
  const RhwVertex tri[3] = {{0, 0, 0.5f, 1, 0xFFFF0000}, {kSize * 2, 0, 0.5f, 1, 0xFF00FF00},
                            {0, kSize * 2, 0.5f, 1, 0xFF0000FF}};
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  ClearBlack();
  device_->SetFVF(kRhwFvf);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(RhwVertex));
  for (D3DCOLOR c : Quadrants()) EXPECT_COLOR(c, 0xFFFF0000, 0);
}

// Points: size in pixels, sprites replace texture coordinates with 0..1 from
// the sprite's top-left corner.
TEST_F(TexCoordTest, PointSizeAndSprites) {
  const RhwTexVertex pt = {32, 32, 0.5f, 1, 0xFFFFFFFF, 0, 0};
  device_->SetFVF(kRhwTexFvf);
  device_->SetRenderState(D3DRS_POINTSIZE, F(16.0f));
  device_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  ClearBlack();
  device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &pt, sizeof pt);
  const auto px = ReadTarget();
  auto at = [&](int x, int y) { return px[y * kSize + x]; };
  EXPECT_COLOR(at(28, 28), kTL, 0);
  EXPECT_COLOR(at(36, 28), kTR, 0);
  EXPECT_COLOR(at(28, 36), kBL, 0);
  EXPECT_COLOR(at(36, 36), kBR, 0);
  EXPECT_COLOR(at(22, 32), 0xFF000000, 0);  // outside the 16-pixel square
  EXPECT_COLOR(at(42, 32), 0xFF000000, 0);
}

// Points partly outside the viewport draw their part inside it, with or
// without sprites, pre-transformed or not, sized by POINTSIZE or by
// POINTSCALEENABLE; a point whose whole square is outside draws nothing, and
// nothing lands outside the viewport. A point of size S centred on pixel c
// covers pixels c - S/2 .. c + S/2 - 1; its sprite's left (top) half is left
// of (above) c.
TEST_F(TexCoordTest, PointsStraddlingTheViewportEdges) {
  struct XyzTexVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
  };
  constexpr D3DCOLOR W = kBR, K = 0xFF000000;
  struct Probe {
    int x, y;
    D3DCOLOR expected;
  };
  struct Case {
    const char* name;
    bool pretransformed, sprite, scale;
    float size;          // POINTSIZE
    float x, y;          // screen centre (pre-transformed) or clip-space x, y (w = 1)
    D3DVIEWPORT9 viewport;
    std::vector<Probe> probes;
  };
  const D3DVIEWPORT9 full = {0, 0, kSize, kSize, 0.0f, 1.0f};
  const D3DVIEWPORT9 inner = {16, 16, 32, 32, 0.0f, 1.0f};
  const Case cases[] = {
      {"32 px, centre 4 px left of the viewport", true, false, false, 32, -4, 32, full,
       {{0, 32, W}, {11, 32, W}, {12, 32, K}}},
      {"the same as a sprite", true, true, false, 32, -4, 32, full,
       {{0, 20, kTR}, {11, 44, kBR}, {12, 32, K}}},
      {"32 px, centre 4 px right of the viewport", true, false, false, 32, 67, 32, full,
       {{63, 32, W}, {51, 32, W}, {50, 32, K}}},
      {"sprite, centre 4 px above the viewport", true, true, false, 32, 32, -4, full,
       {{20, 0, kBL}, {44, 11, kBR}, {32, 12, K}}},
      {"32 px, centre 4 px below the viewport", true, false, false, 32, 32, 67, full,
       {{32, 63, W}, {32, 51, W}, {32, 50, K}}},
      {"sprite over the top-left corner", true, true, false, 16, -2, -2, full,
       {{0, 0, kBR}, {5, 5, kBR}, {6, 6, K}, {6, 0, K}}},
      {"16 px wholly left of the viewport", true, false, false, 16, -9, 32, full, {{0, 32, K}, {1, 32, K}}},
      {"8 px inside", true, false, false, 8, 32, 32, full,
       {{28, 32, W}, {35, 32, W}, {27, 32, K}, {36, 32, K}}},
      {"transformed, 32 px, centre 4 px left", false, false, false, 32, -1.125f, 0, full,
       {{0, 32, W}, {11, 32, W}, {12, 32, K}}},
      {"transformed sprite sized by POINTSCALEENABLE", false, true, true, 0.5f, -1.125f, 0, full,
       {{0, 20, kTR}, {11, 44, kBR}, {12, 32, K}}},
      {"pre-transformed, across the left edge of a smaller viewport", true, false, false, 16, 14, 32, inner,
       {{15, 32, K}, {16, 32, W}, {21, 32, W}, {22, 32, K}}},
      {"transformed sprite across the left edge of a smaller viewport", false, true, false, 16, -1.25f, 0, inner,
       {{15, 32, K}, {16, 28, kTR}, {19, 36, kBR}, {20, 32, K}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetViewport(&full);
    ClearBlack();
    device_->SetViewport(&c.viewport);
    device_->SetRenderState(D3DRS_POINTSIZE, F(c.size));
    device_->SetRenderState(D3DRS_POINTSPRITEENABLE, c.sprite);
    device_->SetRenderState(D3DRS_POINTSCALEENABLE, c.scale);
    device_->SetRenderState(D3DRS_POINTSCALE_A, F(1.0f));
    device_->SetRenderState(D3DRS_POINTSCALE_B, F(0.0f));
    device_->SetRenderState(D3DRS_POINTSCALE_C, F(0.0f));
    device_->BeginScene();
    if (c.pretransformed) {
      const RhwTexVertex v = {c.x, c.y, 0.5f, 1, 0xFFFFFFFF, 0.75f, 0.75f};
      device_->SetFVF(kRhwTexFvf);
      device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v);
    } else {
      const XyzTexVertex v = {c.x, c.y, 0.5f, 0xFFFFFFFF, 0.75f, 0.75f};
      device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
      device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v);
    }
    device_->EndScene();
    const auto px = ReadTarget();
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(testing::Message() << "pixel " << p.x << ", " << p.y);
      EXPECT_COLOR(px[p.y * kSize + p.x], p.expected, 0);
    }
  }
  device_->SetViewport(&full);
  device_->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
  device_->SetRenderState(D3DRS_POINTSCALEENABLE, FALSE);
  // Triangles drawn after points use the device's viewport again.
  ClearBlack();
  DrawRhwTexQuad(0, 0, kSize, kSize, 0xFFFFFFFF);
  const auto q = Quadrants();
  EXPECT_COLOR(q[0], kTL, 0);
  EXPECT_COLOR(q[3], kBR, 0);
}

// Bump-environment mapping: stage 0 holds (du, dv), stage 1 samples at the
// perturbed coordinate.
TEST_F(TexCoordTest, BumpEnvironmentMapping) {
  IDirect3DTexture9* bump = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  bump->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 4; ++y) {
    auto* row = static_cast<int8_t*>(lr.pBits) + y * lr.Pitch;
    for (int x = 0; x < 4; ++x) {
      row[x * 2 + 0] = 127;  // du = 1
      row[x * 2 + 1] = 0;    // dv = 0
    }
  }
  bump->UnlockRect(0);
  device_->SetTexture(0, bump);
  device_->SetTexture(1, tex_);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, F(0.5f));
  device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, F(0.5f));
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  ClearBlack();
  DrawRhwTexQuad(0, 0, kSize, kSize, 0xFFFFFFFF);
  // u moves right by half the texture: the left column samples the right texels.
  const auto q = Quadrants();
  EXPECT_COLOR(q[0], kTR, 0);
  EXPECT_COLOR(q[2], kBR, 0);
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
  bump->Release();
}

}  // namespace
}  // namespace d3d9test

namespace d3d9test {
namespace {

// Every primitive type draws the pixels its vertices imply.
TEST_F(FixedFunctionTest, PrimitiveTypes) {
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  const D3DCOLOR w = 0xFFFFFFFF;
  // A fan covering the left half and a strip covering the right half.
  const RhwVertex fan[4] = {{0, 0, 0.5f, 1, w}, {32, 0, 0.5f, 1, w}, {32, 64, 0.5f, 1, w}, {0, 64, 0.5f, 1, w}};
  // Lines along row 10 and column 50 (pixel centres at integers).
  const RhwVertex lines[4] = {{0, 10, 0.5f, 1, w}, {64, 10, 0.5f, 1, w}, {50, 0, 0.5f, 1, w}, {50, 64, 0.5f, 1, w}};
  const RhwVertex strip[3] = {{5, 40, 0.5f, 1, w}, {60, 40, 0.5f, 1, w}, {60, 60, 0.5f, 1, w}};
  const RhwVertex points[2] = {{40, 20, 0.5f, 1, w}, {44, 20, 0.5f, 1, w}};
  device_->SetFVF(kRhwFvf);
  ClearBlack();
  device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fan, sizeof(RhwVertex));
  EXPECT_COLOR(Pixel(16, 32), w, 0);
  EXPECT_COLOR(Pixel(48, 32), 0xFF000000, 0);
  ClearBlack();
  device_->DrawPrimitiveUP(D3DPT_LINELIST, 2, lines, sizeof(RhwVertex));
  device_->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, sizeof(RhwVertex));
  device_->DrawPrimitiveUP(D3DPT_POINTLIST, 2, points, sizeof(RhwVertex));
  const auto px = ReadTarget();
  auto at = [&](int x, int y) { return px[y * kSize + x]; };
  EXPECT_COLOR(at(30, 10), w, 0);   // line list, first line
  EXPECT_COLOR(at(50, 30), w, 0);   // line list, second line
  EXPECT_COLOR(at(30, 40), w, 0);   // line strip, first segment
  EXPECT_COLOR(at(60, 50), w, 0);   // line strip, second segment
  EXPECT_COLOR(at(40, 20), w, 0);   // points
  EXPECT_COLOR(at(44, 20), w, 0);
  EXPECT_COLOR(at(42, 20), 0xFF000000, 0);
  EXPECT_COLOR(at(30, 30), 0xFF000000, 0);
}

// Point size scaled by distance: size * viewport height * sqrt(1 / (A + B d + C d^2)).
TEST_F(FixedFunctionTest, PointScaleWithDistance) {
  SetCamera();  // a point at the origin is 2 units away
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
  device_->SetRenderState(D3DRS_POINTSIZE, F(0.25f));
  device_->SetRenderState(D3DRS_POINTSCALE_A, F(0.0f));
  device_->SetRenderState(D3DRS_POINTSCALE_B, F(0.0f));
  device_->SetRenderState(D3DRS_POINTSCALE_C, F(1.0f));
  // 0.25 * 64 * sqrt(1 / 4) = 8 pixels wide around the centre.
  const LitVertex p = {0, 0, 0, 0, 0, -1, 0xFFFFFFFF};
  ClearBlack();
  device_->SetFVF(kLitFvf);
  device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof p);
  const auto px = ReadTarget();
  EXPECT_COLOR(px[32 * kSize + 29], 0xFFFFFFFF, 0);
  EXPECT_COLOR(px[32 * kSize + 34], 0xFFFFFFFF, 0);
  EXPECT_COLOR(px[32 * kSize + 26], 0xFF000000, 0);
  EXPECT_COLOR(px[32 * kSize + 38], 0xFF000000, 0);
}

// A reflection vector into a cube map: head-on, the eye sees the -z face.
TEST_F(FixedFunctionTest, ReflectionVectorIntoCubeMap) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF000000 | (0x20 * (f + 1));
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  SetCamera();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
  device_->SetTexture(0, cube);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
  ClearBlack();
  DrawFacingQuad();
  EXPECT_COLOR(Pixel(32, 32), 0xFF0000C0, 0);  // face 5, -z
  device_->SetTexture(0, nullptr);
  cube->Release();
}

// Depth bias pulls a coplanar second pass in front of the first.
TEST_F(FixedFunctionTest, DepthBiasSeparatesCoplanarPasses) {
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  ClearBlack();
  DrawRhwQuad(0, 0, kSize, kSize, 0xFFFF0000, 0.5f);
  DrawRhwQuad(0, 0, kSize, kSize, 0xFF00FF00, 0.5f);  // fails LESS against itself
  EXPECT_COLOR(Pixel(32, 32), 0xFFFF0000, 0);
  device_->SetRenderState(D3DRS_DEPTHBIAS, F(-0.001f));
  DrawRhwQuad(0, 0, kSize, kSize, 0xFF00FF00, 0.5f);
  EXPECT_COLOR(Pixel(32, 32), 0xFF00FF00, 0);
  device_->SetRenderState(D3DRS_DEPTHBIAS, 0);
}

}  // namespace
}  // namespace d3d9test
