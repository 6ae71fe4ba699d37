// The declarative shader cases (tests/platform/d3d9shader/cases) drawn through
// the real device: D3DXAssembleShader, Create*Shader, constants, textures and
// bump-environment state as device state, a quad, the frame read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "d3d9shader/shader_glsl.h"
#include "d3dx9.h"
#include "pixel_formats.h"
#include "present_parameters.h"
#include "shader_case.h"
#include "source_tree.h"

using namespace shadertest;

namespace {

constexpr UINT kSize = 32;

class DeviceCases : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(kSize, kSize);
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                 &device_),
              D3D_OK);
  }
  void TearDown() override {
    ReleaseCaseObjects();
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u) << "objects of the device were leaked";
    }
    if (d3d_) d3d_->Release();
    device_ = nullptr;
    d3d_ = nullptr;
  }
  template <class T>
  T* Keep(T* p) {
    if (p) release_.push_back(p);
    return p;
  }

  void ReleaseCaseObjects() {
    for (auto* r : release_) r->Release();
    release_.clear();
  }
  // Constants and stage states are device state: each case starts from zero.
  void ResetState() {
    static const float zeros[256 * 4] = {};
    static const int izeros[16 * 4] = {};
    static const BOOL bzeros[16] = {};
    device_->SetVertexShaderConstantF(0, zeros, 256);
    device_->SetPixelShaderConstantF(0, zeros, 224);
    device_->SetVertexShaderConstantI(0, izeros, 16);
    device_->SetPixelShaderConstantI(0, izeros, 16);
    device_->SetVertexShaderConstantB(0, bzeros, 16);
    device_->SetPixelShaderConstantB(0, bzeros, 16);
    for (DWORD s = 0; s < 8; ++s)
      for (D3DTEXTURESTAGESTATETYPE t : {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11,
                                         D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET})
        device_->SetTextureStageState(s, t, 0);
  }
  void RunCase(const std::string& path, std::vector<std::string>* skipped);
  // Returns false (with the reason) when the device lacks what the case needs.
  bool MakeTextures(const ShaderCase& c, std::string* skip);
  bool Draw(const ShaderCase& c, IDirect3DVertexShader9* vs, const d3d9shader::GlslShader& vsInfo,
            IDirect3DPixelShader9* ps);
  d3dx::RgbaImage ReadTarget();

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::vector<IUnknown*> release_;
};

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

bool DeviceCases::MakeTextures(const ShaderCase& c, std::string* skip) {
  for (const TextureSpec& t : c.textures) {
    const TexelImage img = MakeTexels(t);
    const D3DFORMAT fmt = t.format == TextureSpec::V8U8 ? D3DFMT_V8U8 : D3DFMT_A8R8G8B8;
    auto fill = [&](D3DLOCKED_RECT lr, int face, int slice, UINT pitchRows) {
      d3dx::RgbaImage rgba;
      rgba.Resize(static_cast<UINT>(img.width), static_cast<UINT>(img.height));
      const size_t n = static_cast<size_t>(img.width) * img.height * 4;
      std::memcpy(rgba.px.data(), img.rgba.data() + n * static_cast<size_t>(face * img.depth + slice), n * sizeof(float));
      d3dx::WriteSurface(rgba, fmt, static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(pitchRows), lr.Pitch, false);
    };
    IDirect3DBaseTexture9* base = nullptr;
    if (t.kind == TextureSpec::Tex2D) {
      IDirect3DTexture9* tex = nullptr;
      if (FAILED(device_->CreateTexture(img.width, img.height, 1, 0, fmt, D3DPOOL_MANAGED, &tex, nullptr))) {
        *skip = std::string("no 2-D texture of format ") + d3dx::FormatName(fmt);
        return false;
      }
      D3DLOCKED_RECT lr{};
      EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
      fill(lr, 0, 0, 0);
      tex->UnlockRect(0);
      base = tex;
    } else if (t.kind == TextureSpec::Cube) {
      IDirect3DCubeTexture9* cube = nullptr;
      if (FAILED(device_->CreateCubeTexture(img.width, 1, 0, fmt, D3DPOOL_MANAGED, &cube, nullptr))) {
        *skip = "no cube textures";
        return false;
      }
      for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), D3D_OK);
        fill(lr, f, 0, 0);
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
      }
      base = cube;
    } else {
      IDirect3DVolumeTexture9* vol = nullptr;
      if (FAILED(device_->CreateVolumeTexture(img.width, img.height, img.depth, 1, 0, fmt, D3DPOOL_MANAGED, &vol, nullptr))) {
        *skip = "no volume textures";
        return false;
      }
      D3DLOCKED_BOX box{};
      EXPECT_EQ(vol->LockBox(0, &box, nullptr, 0), D3D_OK);
      for (int s = 0; s < img.depth; ++s) {
        D3DLOCKED_RECT lr{box.RowPitch, box.pBits};
        fill(lr, 0, s, static_cast<UINT>(box.SlicePitch * s));
      }
      vol->UnlockBox(0);
      base = vol;
    }
    Keep(base);
    device_->SetTexture(static_cast<DWORD>(t.stage), base);
    for (DWORD st : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) device_->SetSamplerState(static_cast<DWORD>(t.stage), static_cast<D3DSAMPLERSTATETYPE>(st), D3DTEXF_POINT);
    device_->SetSamplerState(static_cast<DWORD>(t.stage), D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    for (DWORD st : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
      device_->SetSamplerState(static_cast<DWORD>(t.stage), static_cast<D3DSAMPLERSTATETYPE>(st), D3DTADDRESS_CLAMP);
  }
  return true;
}

bool DeviceCases::Draw(const ShaderCase& c, IDirect3DVertexShader9* vs, const d3d9shader::GlslShader& vsInfo,
                       IDirect3DPixelShader9* ps) {
  static const float kPos[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
  static const float kUV[4][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  auto value = [&](const Attr& a, int v, float* out) {
    const float* src = a.kind == Attr::Position ? kPos[v] : a.kind == Attr::UV ? kUV[v] : a.value.v;
    std::memcpy(out, src, sizeof(float) * 4);
  };
  std::vector<float> data;
  UINT stride = 0;
  IDirect3DVertexDeclaration9* decl = nullptr;
  if (vs) {
    // One float4 per declared input register, bound by its usage and index.
    std::vector<D3DVERTEXELEMENT9> elems;
    for (size_t i = 0; i < vsInfo.inputs.size(); ++i)
      elems.push_back({0, static_cast<WORD>(i * 16), D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, vsInfo.inputs[i].usage,
                       vsInfo.inputs[i].usageIndex});
    elems.push_back(D3DDECL_END());
    EXPECT_EQ(device_->CreateVertexDeclaration(elems.data(), &decl), D3D_OK);
    if (!decl) return false;
    Keep(decl);
    stride = static_cast<UINT>(vsInfo.inputs.size() * 16);
    for (int v = 0; v < 4; ++v)
      for (const auto& in : vsInfo.inputs) {
        float f[4] = {0, 0, 0, 1};
        auto it = c.inputs.find(static_cast<int>(in.reg));
        if (it != c.inputs.end()) value(it->second, v, f);
        data.insert(data.end(), f, f + 4);
      }
    device_->SetVertexDeclaration(decl);
    device_->SetVertexShader(vs);
  } else {
    // Pre-transformed corners on pixel edges: pixel (i, j) sees uv (i, j) / size.
    static const float kScreen[4][2] = {{0, 0}, {kSize, 0}, {0, kSize}, {kSize, kSize}};
    stride = 4 * 4 + 4 + 4 + 8 * 16;
    data.resize(static_cast<size_t>(stride) * 4 / 4);
    for (int v = 0; v < 4; ++v) {
      float* p = &data[static_cast<size_t>(v) * stride / 4];
      p[0] = kScreen[v][0];
      p[1] = kScreen[v][1];
      p[2] = 0.5f;
      p[3] = 1.0f;
      for (int k = 0; k < 2; ++k) {
        float f[4] = {1, 1, 1, 1};
        auto it = c.ff.find(k == 0 ? "diffuse" : "specular");
        if (it != c.ff.end()) value(it->second, v, f);
        else if (k == 1) f[0] = f[1] = f[2] = f[3] = 0;
        auto b = [](float x) { return static_cast<DWORD>(std::lrint(std::clamp(x, 0.0f, 1.0f) * 255.0f)); };
        const DWORD col = (b(f[3]) << 24) | (b(f[0]) << 16) | (b(f[1]) << 8) | b(f[2]);
        std::memcpy(&p[4 + k], &col, 4);
      }
      for (int t = 0; t < 8; ++t) {
        float f[4] = {0, 0, 0, 0};
        auto it = c.ff.find("texcoord" + std::to_string(t));
        if (it != c.ff.end()) value(it->second, v, f);
        std::memcpy(&p[6 + t * 4], f, sizeof f);
      }
    }
    DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX8;
    for (int t = 0; t < 8; ++t) fvf |= D3DFVF_TEXCOORDSIZE4(t);
    device_->SetFVF(fvf);
    device_->SetVertexShader(nullptr);
  }
  if (!ps) {
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
  device_->SetPixelShader(ps);
  for (const auto& [n, v] : c.vsConstF) device_->SetVertexShaderConstantF(static_cast<UINT>(n), v.v, 1);
  for (const auto& [n, v] : c.psConstF) device_->SetPixelShaderConstantF(static_cast<UINT>(n), v.v, 1);
  for (const auto& [n, v] : c.vsConstI) {
    const int i[4] = {int(v.v[0]), int(v.v[1]), int(v.v[2]), int(v.v[3])};
    device_->SetVertexShaderConstantI(static_cast<UINT>(n), i, 1);
  }
  for (const auto& [n, v] : c.psConstI) {
    const int i[4] = {int(v.v[0]), int(v.v[1]), int(v.v[2]), int(v.v[3])};
    device_->SetPixelShaderConstantI(static_cast<UINT>(n), i, 1);
  }
  for (const auto& [n, b] : c.vsConstB) {
    const BOOL x = b;
    device_->SetVertexShaderConstantB(static_cast<UINT>(n), &x, 1);
  }
  for (const auto& [n, b] : c.psConstB) {
    const BOOL x = b;
    device_->SetPixelShaderConstantB(static_cast<UINT>(n), &x, 1);
  }
  for (const BumpEnv& b : c.bumpEnv) {
    const DWORD s = static_cast<DWORD>(b.stage);
    device_->SetTextureStageState(s, D3DTSS_BUMPENVMAT00, FloatBits(b.m[0]));
    device_->SetTextureStageState(s, D3DTSS_BUMPENVMAT01, FloatBits(b.m[1]));
    device_->SetTextureStageState(s, D3DTSS_BUMPENVMAT10, FloatBits(b.m[2]));
    device_->SetTextureStageState(s, D3DTSS_BUMPENVMAT11, FloatBits(b.m[3]));
    device_->SetTextureStageState(s, D3DTSS_BUMPENVLSCALE, FloatBits(b.lscale));
    device_->SetTextureStageState(s, D3DTSS_BUMPENVLOFFSET, FloatBits(b.loffset));
  }
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->BeginScene();
  const HRESULT hr = device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, data.data(), stride);
  device_->EndScene();
  EXPECT_EQ(hr, D3D_OK);
  for (const TextureSpec& t : c.textures) device_->SetTexture(static_cast<DWORD>(t.stage), nullptr);
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetVertexDeclaration(nullptr);
  return SUCCEEDED(hr);
}

d3dx::RgbaImage DeviceCases::ReadTarget() {
  d3dx::RgbaImage img;
  IDirect3DSurface9 *rt = nullptr, *sys = nullptr;
  device_->GetRenderTarget(0, &rt);
  if (!rt) return img;
  if (SUCCEEDED(device_->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr)) &&
      SUCCEEDED(device_->GetRenderTargetData(rt, sys))) {
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      d3dx::ReadSurface(static_cast<const uint8_t*>(lr.pBits), lr.Pitch, D3DFMT_A8R8G8B8, kSize, kSize, nullptr, &img);
      sys->UnlockRect();
    }
  }
  if (sys) sys->Release();
  rt->Release();
  return img;
}

void DeviceCases::RunCase(const std::string& path, std::vector<std::string>* skipped) {
  std::string text, err;
  ASSERT_TRUE(ReadFile(path, &text));
  ShaderCase c;
  ASSERT_TRUE(ParseShaderCase(text, &c, &err)) << err;

  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  d3d9shader::GlslShader vsInfo;
  for (int stage = 0; stage < 2; ++stage) {
    const std::string& src = stage == 0 ? c.vs : c.ps;
    if (src.empty()) continue;
    ID3DXBuffer *code = nullptr, *errors = nullptr;
    ASSERT_EQ(D3DXAssembleShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, 0, &code, &errors), D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    Keep(code);
    const auto* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    HRESULT hr;
    if (stage == 0) {
      hr = device_->CreateVertexShader(tokens, &vs);
      Keep(vs);
      vsInfo = d3d9shader::TranslateToGlsl(tokens, code->GetBufferSize() / 4, {});
    } else {
      hr = device_->CreatePixelShader(tokens, &ps);
      Keep(ps);
    }
    if (stage == 0 ? c.vsFail : c.psFail) {
      EXPECT_TRUE(FAILED(hr)) << "creation should fail";
      return;
    }
    ASSERT_EQ(hr, D3D_OK) << "creation failed";
  }
  std::string skip;
  if (!MakeTextures(c, &skip)) {
    skipped->push_back(path + ": " + skip);
    return;
  }
  ASSERT_TRUE(Draw(c, vs, vsInfo, ps));
  const d3dx::RgbaImage px = ReadTarget();
  ASSERT_EQ(px.width, kSize);
  for (const Probe& p : c.probes) {
    const UINT x = std::min(kSize - 1, static_cast<UINT>(p.x * kSize)), y = std::min(kSize - 1, static_cast<UINT>(p.y * kSize));
    const float* got = px.At(x, y);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(got[k], p.rgba.v[k], p.tolerance + 1.0f / 255)
          << "probe on line " << p.line << " channel " << "rgba"[k] << " got (" << got[0] << ", " << got[1] << ", "
          << got[2] << ", " << got[3] << ")";
  }
}

// All cases in one process on one device.
TEST_F(DeviceCases, EveryCaseDrawsTheExpectedPixels) {
  const auto files = ListCaseFiles(SourceTreePath("tests/platform/d3d9shader/cases"));
  ASSERT_FALSE(files.empty());
  std::vector<std::string> skipped;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ResetState();
    RunCase(f, &skipped);
    ReleaseCaseObjects();
  }
  for (const auto& s : skipped) std::printf("skipped %s\n", s.c_str());
  EXPECT_LT(skipped.size(), files.size() / 4) << "the device lacks too much to run the cases";
}

}  // namespace
