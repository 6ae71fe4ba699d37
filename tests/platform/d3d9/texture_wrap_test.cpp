// Cylindrical texture wrapping (D3DRS_WRAP0..7): with a coordinate wrapped,
// a primitive interpolates it the short way round, across the seam where 0
// and 1 meet; unwrapped coordinates (the control) run straight through the
// middle of the texture. A 4 x 4 texture codes its column in red and its row
// in green, so the quadrant probes read which texel each half sampled.
#include <vector>

#include "d3d9_fixture.h"
#include "d3d9shader/assembler.h"

namespace d3d9test {
namespace {

struct TwoSetVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u0, v0, u1, v1;
};
constexpr DWORD kTwoSetFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Column and row of the texel each probe sees: left and right halves for the
// column (u runs along x), top and bottom halves for the row (v along y).
struct Texels {
  int left, right, top, bottom;
};

class TextureWrapTest : public DeviceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDevice(kSize, kSize, D3DFMT_X8R8G8B8, D3DFMT_D24S8));
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &grid_, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(grid_->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int row = 0; row < 4; ++row) {
      auto* p = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + row * lr.Pitch);
      for (int col = 0; col < 4; ++col) p[col] = D3DCOLOR_XRGB(col * 0x55, row * 0x55, 0);
    }
    grid_->UnlockRect(0);
    device_->SetTexture(0, grid_);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  }
  void TearDown() override {
    device_->SetTexture(0, nullptr);
    if (grid_) grid_->Release();
    DeviceTest::TearDown();
  }
  // A full-target quad: u from uLeft to uRight, v from vTop to vBottom, in
  // texture-coordinate set `set` (the other set holds the middle texel).
  void DrawQuad(float uLeft, float uRight, float vTop, float vBottom, int set = 0,
                D3DPRIMITIVETYPE type = D3DPT_TRIANGLESTRIP) {
    const float s = static_cast<float>(kSize);
    auto vert = [&](float x, float y, float u, float v) {
      TwoSetVertex t{x, y, 0.5f, 1.0f, 0xFFFFFFFF, 0.5f, 0.5f, 0.5f, 0.5f};
      (set == 0 ? t.u0 : t.u1) = u;
      (set == 0 ? t.v0 : t.v1) = v;
      return t;
    };
    const TwoSetVertex tl = vert(0, 0, uLeft, vTop), tr = vert(s, 0, uRight, vTop), bl = vert(0, s, uLeft, vBottom),
                       br = vert(s, s, uRight, vBottom);
    device_->SetFVF(kTwoSetFvf);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    if (type == D3DPT_TRIANGLESTRIP) {
      const TwoSetVertex strip[4] = {tl, tr, bl, br};
      EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(TwoSetVertex)), D3D_OK);
    } else {
      // Horizontal lines across the whole target through each row of pixel
      // centres (integer coordinates on this platform).
      std::vector<TwoSetVertex> lines;
      for (UINT y = 0; y < kSize; ++y) {
        const float fy = static_cast<float>(y), v = vTop + (vBottom - vTop) * fy / s;
        lines.push_back(vert(0, fy, uLeft, v));
        lines.push_back(vert(s, fy, uRight, v));
      }
      EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, kSize, lines.data(), sizeof(TwoSetVertex)), D3D_OK);
    }
  }
  Texels Probe() {
    const auto q = Quadrants();
    auto col = [](D3DCOLOR c) { return static_cast<int>(((c >> 16) & 0xFF) + 0x2A) / 0x55; };
    auto row = [](D3DCOLOR c) { return static_cast<int>(((c >> 8) & 0xFF) + 0x2A) / 0x55; };
    EXPECT_EQ(col(q[0]), col(q[2])) << "u depends on x only";
    EXPECT_EQ(row(q[0]), row(q[1])) << "v depends on y only";
    for (D3DCOLOR c : q) EXPECT_EQ(c & 0xFF, 0u) << "a probe missed the quad: " << Hex(c);
    return {col(q[0]), col(q[1]), row(q[0]), row(q[2])};
  }
  IDirect3DTexture9* grid_ = nullptr;
};

void ExpectTexels(const Texels& got, const Texels& want) {
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.bottom, want.bottom);
}

struct WrapCase {
  const char* name;
  DWORD wrap0, wrap1;
  float uLeft, uRight, vTop, vBottom;
  Texels expected;
};

// u 0.9 -> 0.1 wrapped passes 1.0 at the middle: texel column 3, then 0; as
// a plane it runs back through 0.5: columns 2 then 1. Likewise for v.
const WrapCase kWrapCases[] = {
    {"off, u falling (control)", 0, 0, 0.9f, 0.1f, 0.125f, 0.125f, {2, 1, 0, 0}},
    {"off, u rising (control)", 0, 0, 0.1f, 0.9f, 0.125f, 0.125f, {1, 2, 0, 0}},
    {"U, u falling across the seam", D3DWRAP_U, 0, 0.9f, 0.1f, 0.125f, 0.125f, {3, 0, 0, 0}},
    {"U, u rising across the seam", D3DWRAP_U, 0, 0.1f, 0.9f, 0.125f, 0.125f, {0, 3, 0, 0}},
    {"U, u within half a turn is plain", D3DWRAP_U, 0, 0.1f, 0.55f, 0.125f, 0.125f, {0, 1, 0, 0}},
    {"off, v falling (control)", 0, 0, 0.125f, 0.125f, 0.9f, 0.1f, {0, 0, 2, 1}},
    {"V, v falling across the seam", D3DWRAP_V, 0, 0.125f, 0.125f, 0.9f, 0.1f, {0, 0, 3, 0}},
    {"V, v rising across the seam", D3DWRAPCOORD_1, 0, 0.125f, 0.125f, 0.1f, 0.9f, {0, 0, 0, 3}},
    {"U leaves v planar", D3DWRAP_U, 0, 0.9f, 0.1f, 0.9f, 0.1f, {3, 0, 2, 1}},
    {"V leaves u planar", D3DWRAP_V, 0, 0.9f, 0.1f, 0.9f, 0.1f, {2, 1, 3, 0}},
    {"U and V: both across", D3DWRAP_U | D3DWRAP_V, 0, 0.9f, 0.1f, 0.1f, 0.9f, {3, 0, 0, 3}},
    {"WRAP1 does not touch set 0", 0, D3DWRAP_U | D3DWRAP_V, 0.9f, 0.1f, 0.9f, 0.1f, {2, 1, 2, 1}},
};

TEST_F(TextureWrapTest, FixedFunctionTrianglesTakeTheShortWay) {
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.name);
    device_->SetRenderState(D3DRS_WRAP0, c.wrap0);
    device_->SetRenderState(D3DRS_WRAP1, c.wrap1);
    DrawQuad(c.uLeft, c.uRight, c.vTop, c.vBottom);
    ExpectTexels(Probe(), c.expected);
  }
}

TEST_F(TextureWrapTest, LinesWrapToo) {
  device_->SetRenderState(D3DRS_WRAP0, D3DWRAP_U);
  DrawQuad(0.9f, 0.1f, 0.125f, 0.125f, 0, D3DPT_LINELIST);
  ExpectTexels(Probe(), {3, 0, 0, 0});
  device_->SetRenderState(D3DRS_WRAP0, 0);
  DrawQuad(0.9f, 0.1f, 0.125f, 0.125f, 0, D3DPT_LINELIST);
  ExpectTexels(Probe(), {2, 1, 0, 0});
}

// The wrap state follows the coordinate set a stage reads, not the stage.
TEST_F(TextureWrapTest, WrapFollowsTheCoordinateSet) {
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  device_->SetRenderState(D3DRS_WRAP1, D3DWRAP_U);
  DrawQuad(0.9f, 0.1f, 0.125f, 0.125f, 1);
  ExpectTexels(Probe(), {3, 0, 0, 0});
  device_->SetRenderState(D3DRS_WRAP1, 0);
  device_->SetRenderState(D3DRS_WRAP0, D3DWRAP_U);
  DrawQuad(0.9f, 0.1f, 0.125f, 0.125f, 1);
  ExpectTexels(Probe(), {2, 1, 0, 0});
}

// Shaders: WRAPn applies to the interpolated texture coordinate n the vertex
// shader writes and the pixel shader reads.
TEST_F(TextureWrapTest, ShadersReadWrappedCoordinates) {
  D3DCAPS9 caps{};
  device_->GetDeviceCaps(&caps);
  if (caps.PixelShaderVersion < D3DPS_VERSION(2, 0)) GTEST_SKIP() << "shaders are not available";
  auto assemble = [](const char* text) {
    auto r = d3d9shader::Assemble(text);
    EXPECT_TRUE(r.ok) << r.errors;
    return r.tokens;
  };
  // The vertex shader moves set 1 to oT2 (pre-transformed positions are
  // given in clip space here), the pixel shader samples t2.
  const auto vsTokens = assemble(
      "vs_2_0\n"
      "dcl_position v0\n"
      "dcl_texcoord1 v1\n"
      "mov oPos, v0\n"
      "mov oT2, v1\n");
  const auto psTokens = assemble(
      "ps_2_0\n"
      "dcl t2.xy\n"
      "dcl_2d s0\n"
      "texld r0, t2, s0\n"
      "mov oC0, r0\n");
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(vsTokens.data(), &vs), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(psTokens.data(), &ps), D3D_OK);
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
      D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  device_->SetVertexShader(vs);
  device_->SetPixelShader(ps);
  struct Case {
    const char* name;
    DWORD wrap1, wrap2;
    Texels expected;
  } cases[] = {
      {"off (control)", 0, 0, {2, 1, 2, 1}},
      {"WRAP2: the register read", 0, D3DWRAP_U | D3DWRAP_V, {3, 0, 3, 0}},
      {"WRAP2 U only", 0, D3DWRAP_U, {3, 0, 2, 1}},
      {"WRAP1: the input set is not what counts", D3DWRAP_U | D3DWRAP_V, 0, {2, 1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetRenderState(D3DRS_WRAP1, c.wrap1);
    device_->SetRenderState(D3DRS_WRAP2, c.wrap2);
    // Clip-space corners (w = 1), set 1 carrying the coordinates.
    const TwoSetVertex q[4] = {{-1, 1, 0.5f, 1, 0, 0, 0, 0.9f, 0.9f},
                               {1, 1, 0.5f, 1, 0, 0, 0, 0.1f, 0.9f},
                               {-1, -1, 0.5f, 1, 0, 0, 0, 0.9f, 0.1f},
                               {1, -1, 0.5f, 1, 0, 0, 0, 0.1f, 0.1f}};
    device_->SetVertexDeclaration(decl);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TwoSetVertex)), D3D_OK);
    ExpectTexels(Probe(), c.expected);
  }
  // User clip planes still cut wrapped primitives: keep x <= 0 (left half).
  const float plane[4] = {-1.0f, 0.0f, 0.0f, 0.0f};
  device_->SetClipPlane(0, plane);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  device_->SetRenderState(D3DRS_WRAP2, D3DWRAP_U | D3DWRAP_V);
  const TwoSetVertex q[4] = {{-1, 1, 0.5f, 1, 0, 0, 0, 0.9f, 0.9f},
                             {1, 1, 0.5f, 1, 0, 0, 0, 0.1f, 0.9f},
                             {-1, -1, 0.5f, 1, 0, 0, 0, 0.9f, 0.1f},
                             {1, -1, 0.5f, 1, 0, 0, 0, 0.1f, 0.1f}};
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TwoSetVertex)), D3D_OK);
  const auto clipped = Quadrants();
  EXPECT_COLOR(clipped[0], D3DCOLOR_XRGB(0xFF, 0xFF, 0), 0);
  EXPECT_COLOR(clipped[1], 0xFF0000FF, 0);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetVertexDeclaration(nullptr);
  decl->Release();
  vs->Release();
  ps->Release();
}

}  // namespace
}  // namespace d3d9test
