// State blocks hold exactly their own states: a created block the documented
// set of its type (D3DSBT_ALL everything), a recorded block what was set
// while recording. Apply puts back only those, Capture refreshes only those.
//
// Each probe is one state with two values, A and B; the tables set every
// probe to one value, capture or record, change, apply, and read every probe
// back.
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "d3d9_fixture.h"
#include "d3d9shader/assembler.h"

namespace d3d9test {
namespace {

enum Kind : unsigned { kAllOnly = 0, kPixel = 1, kVertex = 2, kBoth = 3 };

struct Probe {
  std::string name;
  unsigned kind;                    // block types besides D3DSBT_ALL that hold it
  std::function<void(int)> set;     // 0: value A, 1: value B
  std::function<int()> get;         // 0: A, 1: B, -1: neither
};

class StateBlockTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex_[i], nullptr), D3D_OK);
      ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb_[i], nullptr), D3D_OK);
      ASSERT_EQ(device_->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib_[i], nullptr), D3D_OK);
    }
    D3DCAPS9 caps{};
    device_->GetDeviceCaps(&caps);
    if (caps.PixelShaderVersion >= D3DPS_VERSION(2, 0)) {
      const char* vsText[2] = {"vs_2_0\ndcl_position v0\nmov oPos, v0\n",
                               "vs_2_0\ndcl_position v0\nmov oPos, v0.yxzw\n"};
      const char* psText[2] = {"ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n", "ps_2_0\ndef c0, 0, 1, 0, 1\nmov oC0, c0\n"};
      for (int i = 0; i < 2; ++i) {
        const auto v = d3d9shader::Assemble(vsText[i]), p = d3d9shader::Assemble(psText[i]);
        ASSERT_TRUE(v.ok && p.ok) << v.errors << p.errors;
        ASSERT_EQ(device_->CreateVertexShader(v.tokens.data(), &vs_[i]), D3D_OK);
        ASSERT_EQ(device_->CreatePixelShader(p.tokens.data(), &ps_[i]), D3D_OK);
      }
    }
    // Light 3 exists before any block.
    SetLight(3, 0);
    BuildProbes();
  }
  void TearDown() override {
    device_->SetTexture(1, nullptr);
    device_->SetStreamSource(2, nullptr, 0, 0);
    device_->SetIndices(nullptr);
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    device_->SetVertexDeclaration(nullptr);
    for (int i = 0; i < 2; ++i) {
      for (IUnknown* u : {static_cast<IUnknown*>(tex_[i]), static_cast<IUnknown*>(vb_[i]),
                          static_cast<IUnknown*>(ib_[i]), static_cast<IUnknown*>(vs_[i]),
                          static_cast<IUnknown*>(ps_[i])}) {
        if (u) u->Release();
      }
    }
    DeviceTest::TearDown();
  }

  void SetLight(DWORD index, int v) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {v ? 0.25f : 0.75f, 0.5f, 0.5f, 1.0f};
    l.Direction = {0.0f, 0.0f, 1.0f};
    device_->SetLight(index, &l);
  }

  // A probe of a DWORD state read back by a getter.
  void AddDword(const std::string& name, unsigned kind, DWORD a, DWORD b, std::function<void(DWORD)> set,
                std::function<DWORD()> get) {
    probes_.push_back({name, kind, [=](int v) { set(v ? b : a); },
                       [=] {
                         const DWORD x = get();
                         return x == a ? 0 : x == b ? 1 : -1;
                       }});
  }
  void AddRs(D3DRENDERSTATETYPE s, const char* name, unsigned kind, DWORD a, DWORD b) {
    AddDword(std::string("render state ") + name, kind, a, b, [=, this](DWORD x) { device_->SetRenderState(s, x); },
             [=, this] {
               DWORD x = 0;
               device_->GetRenderState(s, &x);
               return x;
             });
  }
  void AddTss(DWORD stage, D3DTEXTURESTAGESTATETYPE t, const char* name, unsigned kind, DWORD a, DWORD b) {
    AddDword(std::string("stage state ") + name, kind, a, b,
             [=, this](DWORD x) { device_->SetTextureStageState(stage, t, x); },
             [=, this] {
               DWORD x = 0;
               device_->GetTextureStageState(stage, t, &x);
               return x;
             });
  }
  void AddSamp(DWORD sampler, D3DSAMPLERSTATETYPE t, const char* name, unsigned kind, DWORD a, DWORD b) {
    AddDword(std::string("sampler state ") + name, kind, a, b,
             [=, this](DWORD x) { device_->SetSamplerState(sampler, t, x); },
             [=, this] {
               DWORD x = 0;
               device_->GetSamplerState(sampler, t, &x);
               return x;
             });
  }
  template <class T>
  void AddObject(const std::string& name, unsigned kind, T* const (&objects)[2], std::function<void(T*)> set,
                 std::function<T*()> get) {
    if (!objects[0]) return;
    probes_.push_back({name, kind, [=](int v) { set(objects[v]); },
                       [=] {
                         T* x = get();
                         if (x) x->Release();
                         return x == objects[0] ? 0 : x == objects[1] ? 1 : -1;
                       }});
  }

  void BuildProbes() {
    IDirect3DDevice9* d = device_;
    auto f = [](float x) { return std::bit_cast<DWORD>(x); };
    AddRs(D3DRS_TEXTUREFACTOR, "TEXTUREFACTOR", kPixel, 0x11223344, 0x55667788);
    AddRs(D3DRS_ZFUNC, "ZFUNC", kPixel, D3DCMP_LESSEQUAL, D3DCMP_GREATER);
    AddRs(D3DRS_WRAP0, "WRAP0", kPixel, 0, D3DWRAP_U);
    AddRs(D3DRS_SEPARATEALPHABLENDENABLE, "SEPARATEALPHABLENDENABLE", kPixel, FALSE, TRUE);
    AddRs(D3DRS_AMBIENT, "AMBIENT", kVertex, 0x00102030, 0x00405060);
    AddRs(D3DRS_CULLMODE, "CULLMODE", kVertex, D3DCULL_CW, D3DCULL_CCW);
    AddRs(D3DRS_POINTSIZE_MAX, "POINTSIZE_MAX", kVertex, f(16.0f), f(32.0f));
    AddRs(D3DRS_FOGSTART, "FOGSTART", kBoth, f(1.0f), f(2.0f));
    AddRs(D3DRS_LOCALVIEWER, "LOCALVIEWER", kBoth, TRUE, FALSE);
    AddRs(D3DRS_FOGENABLE, "FOGENABLE", kAllOnly, FALSE, TRUE);
    AddTss(1, D3DTSS_COLOROP, "COLOROP", kPixel, D3DTOP_MODULATE, D3DTOP_ADD);
    AddTss(0, D3DTSS_RESULTARG, "RESULTARG", kPixel, D3DTA_CURRENT, D3DTA_TEMP);
    AddTss(2, D3DTSS_TEXCOORDINDEX, "TEXCOORDINDEX", kBoth, 2, 5);
    AddTss(3, D3DTSS_TEXTURETRANSFORMFLAGS, "TEXTURETRANSFORMFLAGS", kBoth, D3DTTFF_DISABLE, D3DTTFF_COUNT2);
    AddTss(0, D3DTSS_CONSTANT, "CONSTANT", kAllOnly, 0x01010101, 0x02020202);
    AddSamp(3, D3DSAMP_MINFILTER, "MINFILTER", kPixel, D3DTEXF_POINT, D3DTEXF_LINEAR);
    AddSamp(0, D3DSAMP_ADDRESSU, "ADDRESSU", kPixel, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP);
    AddSamp(0, D3DSAMP_DMAPOFFSET, "DMAPOFFSET", kVertex, 256, 128);
    AddDword("world matrix", kAllOnly, 1, 2,
             [=](DWORD x) {
               D3DXMATRIX m;
               D3DXMatrixTranslation(&m, static_cast<float>(x), 0, 0);
               d->SetTransform(D3DTS_WORLD, &m);
             },
             [=] {
               D3DMATRIX m{};
               d->GetTransform(D3DTS_WORLD, &m);
               return static_cast<DWORD>(m._41);
             });
    AddDword("texture matrix 1", kAllOnly, 3, 4,
             [=](DWORD x) {
               D3DXMATRIX m;
               D3DXMatrixScaling(&m, static_cast<float>(x), 1, 1);
               d->SetTransform(D3DTS_TEXTURE1, &m);
             },
             [=] {
               D3DMATRIX m{};
               d->GetTransform(D3DTS_TEXTURE1, &m);
               return static_cast<DWORD>(m._11);
             });
    AddDword("material", kAllOnly, 5, 6,
             [=](DWORD x) {
               D3DMATERIAL9 m{};
               m.Power = static_cast<float>(x);
               d->SetMaterial(&m);
             },
             [=] {
               D3DMATERIAL9 m{};
               d->GetMaterial(&m);
               return static_cast<DWORD>(m.Power);
             });
    AddDword("viewport", kAllOnly, 64, 32,
             [=](DWORD x) {
               const D3DVIEWPORT9 vp = {0, 0, x, x, 0.0f, 1.0f};
               d->SetViewport(&vp);
             },
             [=] {
               D3DVIEWPORT9 vp{};
               d->GetViewport(&vp);
               return vp.Width;
             });
    AddDword("scissor rectangle", kAllOnly, 10, 20,
             [=](DWORD x) {
               const RECT r = {0, 0, static_cast<LONG>(x), static_cast<LONG>(x)};
               d->SetScissorRect(&r);
             },
             [=] {
               RECT r{};
               d->GetScissorRect(&r);
               return static_cast<DWORD>(r.right);
             });
    AddDword("clip plane 2", kAllOnly, 7, 8,
             [=](DWORD x) {
               const float p[4] = {static_cast<float>(x), 0, 0, 0};
               d->SetClipPlane(2, p);
             },
             [=] {
               float p[4] = {};
               d->GetClipPlane(2, p);
               return static_cast<DWORD>(p[0]);
             });
    AddDword("light 3", kVertex, 0, 1, [=, this](DWORD x) { SetLight(3, static_cast<int>(x)); },
             [=] {
               D3DLIGHT9 l{};
               d->GetLight(3, &l);
               return l.Diffuse.r == 0.75f ? 0u : l.Diffuse.r == 0.25f ? 1u : 9u;
             });
    AddDword("light 3 enabled", kVertex, 1, 0, [=](DWORD x) { d->LightEnable(3, x ? TRUE : FALSE); },
             [=] {
               BOOL on = FALSE;
               d->GetLightEnable(3, &on);
               return on ? 1u : 0u;
             });
    AddDword("vertex constant c7", kVertex, 1, 2,
             [=](DWORD x) {
               const float c[4] = {static_cast<float>(x), 0, 0, 0};
               d->SetVertexShaderConstantF(7, c, 1);
             },
             [=] {
               float c[4] = {};
               d->GetVertexShaderConstantF(7, c, 1);
               return static_cast<DWORD>(c[0]);
             });
    AddDword("vertex constant i2", kVertex, 3, 4,
             [=](DWORD x) {
               const int c[4] = {static_cast<int>(x), 0, 0, 0};
               d->SetVertexShaderConstantI(2, c, 1);
             },
             [=] {
               int c[4] = {};
               d->GetVertexShaderConstantI(2, c, 1);
               return static_cast<DWORD>(c[0]);
             });
    AddDword("pixel constant c3", kPixel, 5, 6,
             [=](DWORD x) {
               const float c[4] = {static_cast<float>(x), 0, 0, 0};
               d->SetPixelShaderConstantF(3, c, 1);
             },
             [=] {
               float c[4] = {};
               d->GetPixelShaderConstantF(3, c, 1);
               return static_cast<DWORD>(c[0]);
             });
    AddDword("pixel constant b1", kPixel, FALSE, TRUE,
             [=](DWORD x) {
               const BOOL b = static_cast<BOOL>(x);
               d->SetPixelShaderConstantB(1, &b, 1);
             },
             [=] {
               BOOL b = FALSE;
               d->GetPixelShaderConstantB(1, &b, 1);
               return static_cast<DWORD>(b);
             });
    AddDword("N-patch segments", kVertex, 0, 4, [=](DWORD x) { d->SetNPatchMode(static_cast<float>(x)); },
             [=] { return static_cast<DWORD>(d->GetNPatchMode()); });
    AddDword("stream 1 frequency", kVertex, 1, 3, [=](DWORD x) { d->SetStreamSourceFreq(1, x); },
             [=] {
               UINT x = 0;
               d->GetStreamSourceFreq(1, &x);
               return static_cast<DWORD>(x);
             });
    AddDword("FVF", kVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DFVF_XYZRHW | D3DFVF_TEX1,
             [=](DWORD x) { d->SetFVF(x); },
             [=] {
               DWORD x = 0;
               d->GetFVF(&x);
               return x;
             });
    AddObject<IDirect3DTexture9>(
        "texture 1", kAllOnly, tex_, [=](IDirect3DTexture9* t) { d->SetTexture(1, t); },
        [=]() -> IDirect3DTexture9* {
          IDirect3DBaseTexture9* t = nullptr;
          d->GetTexture(1, &t);
          return static_cast<IDirect3DTexture9*>(t);
        });
    AddObject<IDirect3DVertexBuffer9>(
        "stream 2", kAllOnly, vb_, [=](IDirect3DVertexBuffer9* b) { d->SetStreamSource(2, b, 0, 16); },
        [=] {
          IDirect3DVertexBuffer9* b = nullptr;
          UINT offset = 0, stride = 0;
          d->GetStreamSource(2, &b, &offset, &stride);
          return b;
        });
    AddObject<IDirect3DIndexBuffer9>("index buffer", kAllOnly, ib_, [=](IDirect3DIndexBuffer9* b) { d->SetIndices(b); },
                                     [=] {
                                       IDirect3DIndexBuffer9* b = nullptr;
                                       d->GetIndices(&b);
                                       return b;
                                     });
    AddObject<IDirect3DVertexShader9>("vertex shader", kVertex, vs_,
                                      [=](IDirect3DVertexShader9* s) { d->SetVertexShader(s); },
                                      [=] {
                                        IDirect3DVertexShader9* s = nullptr;
                                        d->GetVertexShader(&s);
                                        return s;
                                      });
    AddObject<IDirect3DPixelShader9>("pixel shader", kPixel, ps_,
                                     [=](IDirect3DPixelShader9* s) { d->SetPixelShader(s); },
                                     [=] {
                                       IDirect3DPixelShader9* s = nullptr;
                                       d->GetPixelShader(&s);
                                       return s;
                                     });
  }

  void SetAll(int v) {
    for (const Probe& p : probes_) p.set(v);
  }
  // Every probe reads `held` if the block holds it, else `other`.
  void ExpectAll(const std::function<bool(const Probe&)>& holds, int held, int other) {
    for (const Probe& p : probes_) EXPECT_EQ(p.get(), holds(p) ? held : other) << p.name;
  }

  IDirect3DTexture9* tex_[2] = {};
  IDirect3DVertexBuffer9* vb_[2] = {};
  IDirect3DIndexBuffer9* ib_[2] = {};
  IDirect3DVertexShader9* vs_[2] = {};
  IDirect3DPixelShader9* ps_[2] = {};
  std::vector<Probe> probes_;
};

TEST_F(StateBlockTest, CreatedBlocksHoldTheStatesOfTheirType) {
  const struct {
    const char* name;
    D3DSTATEBLOCKTYPE type;
    unsigned kinds;  // probe kinds the block holds (D3DSBT_ALL: all)
  } types[] = {{"ALL", D3DSBT_ALL, ~0u}, {"PIXELSTATE", D3DSBT_PIXELSTATE, kPixel},
               {"VERTEXSTATE", D3DSBT_VERTEXSTATE, kVertex}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.name);
    auto holds = [&](const Probe& p) { return t.kinds == ~0u || (p.kind & t.kinds) != 0; };
    SetAll(0);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(device_->CreateStateBlock(t.type, &block), D3D_OK);
    SetAll(1);
    ASSERT_EQ(block->Apply(), D3D_OK);
    ExpectAll(holds, 0, 1);
    // Capture takes the current values of the held states only.
    SetAll(1);
    ASSERT_EQ(block->Capture(), D3D_OK);
    SetAll(0);
    ASSERT_EQ(block->Apply(), D3D_OK);
    ExpectAll(holds, 1, 0);
    block->Release();
  }
}

TEST_F(StateBlockTest, RecordedBlocksHoldOnlyWhatWasSet) {
  for (size_t i = 0; i < probes_.size(); ++i) {
    const Probe& recorded = probes_[i];
    SCOPED_TRACE(recorded.name);
    auto holds = [&](const Probe& p) { return &p == &recorded; };
    SetAll(0);
    ASSERT_EQ(device_->BeginStateBlock(), D3D_OK);
    recorded.set(1);
    // Recording does not change the device.
    EXPECT_EQ(recorded.get(), 0);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(device_->EndStateBlock(&block), D3D_OK);
    ExpectAll(holds, 0, 0);
    ASSERT_EQ(block->Apply(), D3D_OK);
    ExpectAll(holds, 1, 0);
    // Capture refreshes the recorded state alone; Apply leaves the others.
    SetAll(1);
    recorded.set(0);
    ASSERT_EQ(block->Capture(), D3D_OK);
    SetAll(1);
    ASSERT_EQ(block->Apply(), D3D_OK);
    ExpectAll(holds, 0, 1);
    block->Release();
  }
}

// A recording of several states, one set twice: the last value counts, and a
// block applied twice gives the same state.
TEST_F(StateBlockTest, RecordingKeepsTheLastValueOfEachState) {
  device_->SetRenderState(D3DRS_AMBIENT, 0x00111111);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x22222222);
  ASSERT_EQ(device_->BeginStateBlock(), D3D_OK);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x33333333);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x44444444);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  IDirect3DStateBlock9* inner = nullptr;
  EXPECT_EQ(device_->BeginStateBlock(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateStateBlock(D3DSBT_ALL, &inner), D3DERR_INVALIDCALL);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(device_->EndStateBlock(&block), D3D_OK);
  EXPECT_EQ(device_->EndStateBlock(&inner), D3DERR_INVALIDCALL);
  device_->SetRenderState(D3DRS_AMBIENT, 0x00555555);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(block->Apply(), D3D_OK);
    DWORD v = 0;
    device_->GetRenderState(D3DRS_TEXTUREFACTOR, &v);
    EXPECT_EQ(v, 0x44444444u);
    device_->GetRenderState(D3DRS_ZFUNC, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCMP_GREATER));
    device_->GetRenderState(D3DRS_AMBIENT, &v);
    EXPECT_EQ(v, 0x00555555u);
  }
  block->Release();
}

// A recorded block draws with what it applied: the texture factor it holds
// reaches the pixels, the unrecorded colour operation stays.
TEST_F(StateBlockTest, AppliedStatesReachThePixels) {
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00);
  ASSERT_EQ(device_->BeginStateBlock(), D3D_OK);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(device_->EndStateBlock(&block), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  DrawRhwQuad(0, 0, kSize, kSize, 0xFF0000FF);
  EXPECT_COLOR(Pixel(kSize / 2, kSize / 2), 0xFF00FF00, 0);
  ASSERT_EQ(block->Apply(), D3D_OK);
  DrawRhwQuad(0, 0, kSize, kSize, 0xFF0000FF);
  EXPECT_COLOR(Pixel(kSize / 2, kSize / 2), 0xFFFF0000, 0);
  block->Release();
}

}  // namespace
}  // namespace d3d9test
