// A bump-mapped material lit by two lights on the headless device: the
// multi-pass "OmniPass" technique (an ambient pass, then one additive pass per
// light through an assembly bump shader) against the fixed-function "Without
// shaders" technique of the same effect. With a flat normal map and distant
// lights both give ambient + sum of (light colour x N.L), modulated by the
// diffuse texture.
#include <d3d9.h>
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Material.h"
#include "Scene/Light.h"
#include "Scene/LightSet.h"
#include "ScenePack/Scene.pb.h"
#include "Storage.h"
#include "graphics_fixture.h"

namespace gfxtest {
namespace {

// The field order and sizes give the byte offsets 0, 12, 24, 32 and 44 used by the vertex elements
// in SetUp, for a stride of 56 bytes; the two must change together.
struct BumpVertex {
  float position[3];
  float normal[3];
  float uv[2];
  float tangent[3];
  float binormal[3];
};

// The registers are listed in the same order as the BumpVertex fields, so the shader's v0 to v4
// read position, normal, uv, tangent and binormal.
const char* kDeclaration =
    "<Declaration><Stream>"
    "<Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
    "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>"
    "<Register Number=\"2\" Type=\"Float2\" Semantics=\"TexCoord\"/>"
    "<Register Number=\"3\" Type=\"Float3\" Semantics=\"Tangent\"/>"
    "<Register Number=\"4\" Type=\"Float3\" Semantics=\"Binormal\"/>"
    "</Stream></Declaration>";

// The light vector in tangent space, as a colour; the pixel shader takes
// N.L with the normal map and scales the light's colour by it. The light
// passes are depth-biased away from the viewer, so they compare with Always
// (they write no depth).
std::string OmniTechnique() {
  // c0 to c3 take the world-view-projection matrix and c4 the light position. c5 is the 0.5
  // constant that packs the signed tangent-space vector into the 0..1 range of a colour. The pixel
  // shader's bx2 undoes that packing.
  return std::string(
             "<Technique><Name>OmniPass</Name><Pass>"
             "<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>"
             "<RenderState State=\"SrcBlend\" Value=\"One\"/>"
             "<RenderState State=\"DestBlend\" Value=\"One\"/>"
             "<RenderState State=\"ZFunc\" Value=\"Always\"/>"
             "<Stage><Texture Value=\"Variable:Diffuse\"/></Stage>"
             "<Stage><Texture Value=\"Variable:Bump\"/></Stage>"
             "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
             "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/>"
             "<VertexShaderConstant Type=\"Float4\" Value=\"(0.5, 0.5, 0.5, 0.5)\"/>"
             "<VertexShader>") +
         kDeclaration +
         "<Code><![CDATA[vs_1_1\n"
         "dcl_position v0\ndcl_normal v1\ndcl_texcoord v2\ndcl_tangent v3\ndcl_binormal v4\n"
         "m4x4 oPos, v0, c0\n"
         "mov oT0, v2\nmov oT1, v2\n"
         "add r0, c4, -v0\n"
         "dp3 r1.x, r0, v3\ndp3 r1.y, r0, v4\ndp3 r1.z, r0, v1\n"
         "dp3 r1.w, r1, r1\nrsq r1.w, r1.w\nmul r1.xyz, r1, r1.w\n"
         "mad oD0.xyz, r1, c5.x, c5.x\nmov oD0.w, c5.x\n"
         "]]></Code></VertexShader>"
         "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>"
         "<PixelShader><Code><![CDATA[ps_1_1\n"
         "tex t0\ntex t1\n"
         "dp3_sat r1, t1_bx2, v0_bx2\n"
         "mul r1, r1, c0\n"
         "mul r0, r1, t0\n"
         "]]></Code></PixelShader>"
         "</Pass></Technique>\n";
}

// The fixed-function fallback lights with the device and modulates the diffuse texture by the lit
// vertex colour. It is appended after OmniPass in omni.xml, and it is the only technique in
// fixed.xml.
const char* kFixedTechnique =
    "<Technique><Name>Without shaders</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"True\"/>"
    "<Stage><Texture Value=\"Variable:Diffuse\"/>"
    "<TextureStageState State=\"ColorOp\" Value=\"Modulate\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"Texture\"/>"
    "<TextureStageState State=\"ColorArg2\" Value=\"Diffuse\"/></Stage>"
    "</Pass></Technique>\n";

// The effect requires only a Diffuse texture and modulates it by a TextureFactor variable.
const char* kAmbientEffect =
    "<Effect><Name>BasicAmbient</Name><Condition><Texture>Diffuse</Texture></Condition>"
    "<Technique><Name>Ambient</Name><Pass>"
    "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>"
    "<Stage><Texture Value=\"Variable:Diffuse\"/>"
    "<TextureStageState State=\"ColorOp\" Value=\"Modulate\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"Texture\"/></Stage>"
    "</Pass></Technique></Effect>\n";

// The condition requires both a Diffuse and a Bump texture, which matches the two texture maps
// MakeMaterial gives every material.
std::string BumpEffect(const std::string& name, const std::string& techniques) {
  return "<Effect><Name>" + name + "</Name><Condition><Texture>Diffuse</Texture><Texture>Bump</Texture></Condition>" +
         techniques + "</Effect>\n";
}

// This builds an uncompressed 32-bit true-colour TGA with a top-left origin and alpha in the
// descriptor. Only the low byte of the width and height is written, so size must stay below 256.
std::string SolidTga(int size, D3DCOLOR argb) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = static_cast<char>(size);
  tga[14] = static_cast<char>(size);
  tga[16] = 32;
  tga[17] = 0x28;
  for (int i = 0; i < size * size; ++i)
    for (int shift : {0, 8, 16, 24}) tga.push_back(static_cast<char>((argb >> shift) & 0xFF));
  return tga;
}

class MaterialOmniPassPixelsTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    // An empty TMPDIR is treated like an unset one, so the folder falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bq-material-XXXXXX";
    // mkdtemp replaces the XXXXXX in place. The pattern must end in exactly those six characters.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The effect files must exist before the effect manager is recreated below, because it reads
    // them from storage_ at that point.
    Write("omni.xml", BumpEffect("BasicDiffuseBumpOmni", OmniTechnique() + kFixedTechnique));
    Write("fixed.xml", BumpEffect("FixedDiffuseBump", kFixedTechnique));
    Write("ambient.xml", kAmbientEffect);
    storage_.SetRoot(folder_.c_str());
    // Destroying the manager first means the GetEffectManager call builds a new one rooted at this
    // test's folder.
    DestroyEffectManager();
    GetEffectManager(&storage_);
    lights_ = std::make_unique<LightSet>();

    // wood.tga is uniform grey 192, which the expected colour uses as t. flat.tga's 0x80,0x80,0xFF
    // expands under bx2 to a normal of about (0, 0, 1), so N.L equals the tangent-space light
    // vector's z.
    for (const auto& [name, color] : {std::pair<std::string, D3DCOLOR>{"wood.tga", 0xFFC0C0C0},
                                      {"flat.tga", 0xFF8080FF}}) {
      ScenePack::TextureImage* image = pack_.add_textureimage();
      image->set_name(name);
      image->set_data(SolidTga(4, color));
      images_[name] = image;
    }
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
        {0, 44, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
        D3DDECL_END()};
    // The device declaration repeats the BumpVertex offsets, so DrawPrimitiveUP in Draw can feed
    // the assembly shader's dcl registers.
    ASSERT_EQ(real_->CreateVertexDeclaration(elements, &declaration_), D3D_OK);
  }
  void TearDown() override {
    // The shaders, declaration and textures are unbound before the materials and effect manager
    // that set them are destroyed.
    if (real_) {
      real_->SetVertexShader(nullptr);
      real_->SetPixelShader(nullptr);
      real_->SetVertexDeclaration(nullptr);
      for (DWORD stage = 0; stage < 2; ++stage) real_->SetTexture(stage, nullptr);
    }
    // Materials go before the effect manager, and the texture cache is cleared after both.
    materials_.clear();
    DestroyEffectManager();
    textures_.Clear();
    lightObjects_.clear();
    lights_.reset();
    if (declaration_) declaration_->Release();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    GraphicsTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }
  // The light is a point light with all colours zeroed except diffuse. A constant attenuation of 1
  // and a range of 100000 keep the factor at 1 at a distance of 10000, so its colour reaches the
  // surface undimmed.
  void AddLight(const std::string& name, D3DXVECTOR3 position, D3DCOLORVALUE diffuse) {
    ScenePack::Light message;
    message.mutable_object()->set_name(name);
    message.set_type(ScenePack::Light::POINT);
    for (auto* c : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()}) {
      c->set_r(0);
      c->set_g(0);
      c->set_b(0);
      c->set_a(0);
    }
    message.mutable_diffuse()->set_r(diffuse.r);
    message.mutable_diffuse()->set_g(diffuse.g);
    message.mutable_diffuse()->set_b(diffuse.b);
    message.set_attenconst(1);
    message.set_range(100000);
    lightObjects_.push_back(std::make_unique<Light>(message));
    Light& light = *lightObjects_.back();
    light.Enable();
    // The identity parent transform in UpdateTransform makes the local position the world
    // position.
    light.SetLocalPosition(position.x, position.y, position.z);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    light.UpdateTransform(identity);
    lights_->AddLight(&light, true);
  }
  // Diffuse and ambient are 1 and specular is 0, so the lit colour is ambient plus the lights'
  // diffuse, with nothing added or scaled by the material.
  Material& MakeMaterial(const char* effectName) {
    ScenePack::Material m;
    m.set_name("Brass");
    auto set = [](ScenePack::Color* c, float v) {
      c->set_r(v);
      c->set_g(v);
      c->set_b(v);
      c->set_a(1);
    };
    set(m.mutable_diffuse(), 1);
    set(m.mutable_ambient(), 1);
    set(m.mutable_specular(), 0);
    set(m.mutable_emissive(), 0);
    m.set_power(0);
    m.set_twosided(true);
    for (const char* type : {"Diffuse", "Bump"}) {
      ScenePack::TextureMap* map = m.add_texturemap();
      map->set_typename_(type);
      map->set_texcoordchannel(0);
      // Each map uses texture channel 0: Diffuse takes wood.tga and Bump takes flat.tga.
      map->add_texture(std::string(type) == "Diffuse" ? "wood.tga" : "flat.tga");
    }
    // images_ was filled in SetUp, so both texture names resolve from pack_'s images.
    materials_.push_back(std::make_unique<Material>(m, images_, SceneLoadContext{device_, &textures_}));
    // The name is a pattern, "Basic.*" or "Fixed.*", that picks which loaded effect the material
    // uses.
    materials_.back()->GetMaterialEffect().SetEffectName(effectName);
    return *materials_.back();
  }
  // Clears, draws the full-target quad with every pass of the material, each
  // inside its own level as the mesh renderer does, and returns the middle.
  D3DCOLOR Draw(Material& material, int* passes) {
    // The corners at z=1 span -1..1, so with the identity world and view and the 2x2 ortho
    // projection the quad covers the whole target. The normal (0,0,-1) faces the lights at
    // negative z.
    const BumpVertex quad[4] = {
        {{-1, 1, 1}, {0, 0, -1}, {0, 0}, {1, 0, 0}, {0, -1, 0}},
        {{1, 1, 1}, {0, 0, -1}, {1, 0}, {1, 0, 0}, {0, -1, 0}},
        {{-1, -1, 1}, {0, 0, -1}, {0, 1}, {1, 0, 0}, {0, -1, 0}},
        {{1, -1, 1}, {0, 0, -1}, {1, 1}, {1, 0, 0}, {0, -1, 0}},
    };
    DeviceStateManager* cache = DeviceStateManager::GetInstance();
    // Clearing to opaque black gives the additive light passes a zero colour to add onto.
    real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    real_->BeginScene();
    *passes = material.GetPassCount();
    // Each pass runs inside its own state level. Shaders are reset and the declaration rebound
    // before RenderPass, so a fixed-function pass does not inherit the previous pass's shaders.
    for (int pass = 0; pass < *passes; ++pass) {
      cache->PushStateLevel();
      real_->SetVertexShader(nullptr);
      real_->SetPixelShader(nullptr);
      real_->SetVertexDeclaration(declaration_);
      EXPECT_EQ(material.RenderPass(device_, pass), S_OK);
      real_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(BumpVertex));
      cache->PopStateLevel();
    }
    real_->EndScene();
    return PixelAt(ReadTarget(), kSize / 2, kSize / 2);
  }

  std::string folder_;
  Storage::CDiskStorage storage_;
  ScenePack::Scene pack_;
  SceneImageIndex images_;
  SceneTextureCache textures_;
  std::vector<std::unique_ptr<Light>> lightObjects_;
  std::unique_ptr<LightSet> lights_;
  std::vector<std::unique_ptr<Material>> materials_;
  IDirect3DVertexDeclaration9* declaration_ = nullptr;
};

TEST_F(MaterialOmniPassPixelsTest, TwoLightsThroughTheBumpShaderMatchTheFixedFunctionFallback) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  D3DXMATRIX identity, projection;
  D3DXMatrixIdentity(&identity);
  // The ortho volume reaches from z 0 to 10, so the quad at z=1 is kept.
  D3DXMatrixOrthoLH(&projection, 2, 2, 0, 10);
  cache->SetTransform(D3DTS_WORLD, &identity);
  cache->SetTransform(D3DTS_VIEW, &identity);
  cache->SetTransform(D3DTS_PROJECTION, &projection);
  // 0x20 is the ambient a = 32/255 in the expected colour.
  cache->SetRenderState(D3DRS_AMBIENT, 0x00202020);
  // Far lights: one straight in front (N.L = 1), one at 60 degrees (N.L = 0.5).
  AddLight("Front", D3DXVECTOR3(0, 0, -10000), D3DCOLORVALUE{0.5f, 0, 0, 1});
  // This is (10000 sin 60°, 0, -10000 cos 60°). In the vertex shader the tangent-space vector is
  // about (8660, 0, 5001), which normalises to (0.866, 0, 0.5), so with the flat normal N.L is
  // 0.5.
  AddLight("Side", D3DXVECTOR3(8660.254f, 0, -5000), D3DCOLORVALUE{0, 0.8f, 0, 1});
  // Apply pushes the light set to the device, which the fixed-function technique's lighting uses.
  lights_->Apply();

  Material& omni = MakeMaterial("Basic.*");
  Material& fixed = MakeMaterial("Fixed.*");
  int omniPasses = 0, fixedPasses = 0;
  const D3DCOLOR shaded = Draw(omni, &omniPasses);
  ASSERT_EQ(omni.GetSelectedTechnique()->GetName(), "OmniPass");
  EXPECT_TRUE(omni.NeedsTangents());
  // There is one ambient pass plus one pass per enabled light. After the front light is disabled
  // below, the count drops to 2.
  EXPECT_EQ(omniPasses, 1 + 1 * 2);
  const D3DCOLOR fallback = Draw(fixed, &fixedPasses);
  ASSERT_EQ(fixed.GetSelectedTechnique()->GetName(), "Without shaders");
  EXPECT_EQ(fixedPasses, 1);

  // texture 0xC0 x (ambient 0x20 + 0.5 red, + 0.8 x 0.5 green)
  const float t = 192.0f / 255.0f, a = 32.0f / 255.0f;
  auto byte = [](float v) { return static_cast<D3DCOLOR>(v * 255.0f + 0.5f); };
  // Traced: blue = 192*32/255 ≈ 24.1 gives 24; red = 192*(0.1255+0.5) ≈ 120.1 gives 120; green =
  // 192*(0.1255+0.4) ≈ 100.9 gives 101. The result is 0xFF786518.
  const D3DCOLOR expected = 0xFF000000 | (byte(t * (a + 0.5f)) << 16) | (byte(t * (a + 0.4f)) << 8) | byte(t * a);
  EXPECT_COLOR(fallback, expected, 3);
  EXPECT_COLOR(shaded, expected, 4);
  // The shaded and fixed-function results are also compared with each other, so both may drift by
  // the same amount while still passing.
  EXPECT_COLOR(shaded, fallback, 4);

  // Only the side light: the red share goes from both pictures.
  lightObjects_[0]->Disable();
  // Apply must run again after Disable, or the device keeps the front light.
  lights_->Apply();
  const D3DCOLOR sideShaded = Draw(omni, &omniPasses);
  EXPECT_EQ(omniPasses, 2);
  EXPECT_COLOR(sideShaded, Draw(fixed, &fixedPasses), 4);
  // With no red light, red falls to the ambient share t*a, which is 24, the same as blue.
  EXPECT_COLOR(sideShaded, 0xFF000000 | (byte(t * a) << 16) | (byte(t * (a + 0.4f)) << 8) | byte(t * a), 4);
}

}  // namespace
}  // namespace gfxtest
