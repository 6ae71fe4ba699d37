// The renderer's effect files and Lua shader libraries, read through the main
// storage from resources embedded as the renderer embeds them:
//   - the folder and its manifest list the same files;
//   - every effect parses without a message and every technique creates its
//     shaders on the headless device (meta effects for a range of material
//     values);
//   - every map-kind set the scene's materials offer finds an effect, the
//     bump sets an "OmniPass" technique first and a shaderless one after it;
//   - each family, drawn through Material on a test quad, gives the pixels
//     of its fixed-function fallback and of the lighting worked out by hand.
#include <d3d9.h>
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceStateManager.h"
#include "Effect.h"
#include "EffectManager.h"
#include "Log.h"
#include "LuaMetaText.h"
#include "Material.h"
#include "MaterialEffect.h"
#include "Storage.h"
#include "graphics_fixture.h"
#include "source_tree.h"

namespace gfxtest {
namespace {

const std::string kEffectsDir = SourceTreePath("app/renderer/effects");

// ---------------------------------------------------------------------------
// The folder and its manifest
// ---------------------------------------------------------------------------

TEST(EffectContentFiles, TheManifestListsEveryFileOfTheFolderUnderItsOwnName) {
  std::set<std::string> onDisk, listed;
  for (const auto& entry : std::filesystem::directory_iterator(kEffectsDir)) {
    const std::string name = entry.path().filename().string();
    if (name != "effects.txt") onDisk.insert(name);
  }
  std::ifstream manifest(kEffectsDir + "/effects.txt");
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string type, name, file;
    if (!(fields >> type) || type[0] == '#') continue;
    ASSERT_TRUE(fields >> name >> file) << line;
    EXPECT_EQ(type, "RCDATA");
    EXPECT_EQ(name, file);
    listed.insert(file);
  }
  EXPECT_EQ(onDisk, listed);
  EXPECT_GE(listed.size(), 45u);
}

// ---------------------------------------------------------------------------
// Shared set-up
// ---------------------------------------------------------------------------

struct QuadVertex {  // D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, as the scene's meshes
  float x, y, z, nx, ny, nz, u, v;
};
struct TangentRecord {  // the mesh's tangent stream
  float tangent[4];
  float binormal[4];
};
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Gives an environment map a cube texture, as loading a cube file does.
struct CubeSetter : EnvironmentMap {
  static void Set(EnvironmentMap& map, IDirect3DCubeTexture9* cube) { (map.*(&CubeSetter::TakeCube))(cube); }
};

class EffectContentTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    if (HasFatalFailure()) return;
    DestroyEffectManager();
    // The application binds this default to the tuning value.
    SetMultipassDepthBias(-0.00001f);
    cache_ = DeviceStateManager::GetInstance();
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixOrthoLH(&projection, 2, 2, 0.1f, 10);
    cache_->SetTransform(D3DTS_WORLD, &identity);
    cache_->SetTransform(D3DTS_VIEW, &identity);
    cache_->SetTransform(D3DTS_PROJECTION, &projection);
    cache_->SetRenderState(D3DRS_AMBIENT, 0xFF333333);  // 0.2
    cache_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    cache_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    cache_->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    cache_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    // One white-ish point light far away towards +x, so that N.L = 0.8 all
    // over the quad (whose normal faces the camera, -z) and no attenuation.
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1};
    light.Specular = D3DCOLORVALUE{1, 1, 1, 1};
    light.Position = D3DVECTOR{600000, 0, -800000};
    light.Range = 1e7f;
    light.Attenuation0 = 1;
    cache_->SetLight(0, &light);
    cache_->LightEnable(0, TRUE);

    const QuadVertex quad[4] = {{-1, 1, 1, 0, 0, -1, 0, 0},
                                {1, 1, 1, 0, 0, -1, 1, 0},
                                {-1, -1, 1, 0, 0, -1, 0, 1},
                                {1, -1, 1, 0, 0, -1, 1, 1}};
    const TangentRecord frame = {{1, 0, 0, 1}, {0, -1, 0, 0}};
    const TangentRecord frames[4] = {frame, frame, frame, frame};
    vertices_ = MakeBuffer(quad, sizeof quad, kQuadFvf);
    tangents_ = MakeBuffer(frames, sizeof frames, 0);
  }

  void TearDown() override {
    materials_.clear();
    DestroyEffectManager();
    ReleaseNormalizationCubeMap();
    if (real_) {
      real_->SetVertexShader(nullptr);
      real_->SetPixelShader(nullptr);
      real_->SetVertexDeclaration(nullptr);
      real_->SetStreamSource(0, nullptr, 0, 0);
      real_->SetStreamSource(1, nullptr, 0, 0);
      for (DWORD s = 0; s < 8; ++s) real_->SetTexture(s, nullptr);
    }
    for (IDirect3DBaseTexture9* t : textures_) t->Release();
    textures_.clear();
    if (vertices_) vertices_->Release();
    if (tangents_) tangents_->Release();
    vertices_ = tangents_ = nullptr;
    GraphicsTest::TearDown();
  }

  IDirect3DVertexBuffer9* MakeBuffer(const void* data, UINT size, DWORD fvf) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(real_->CreateVertexBuffer(size, 0, fvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    void* p = nullptr;
    if (buffer && SUCCEEDED(buffer->Lock(0, 0, &p, 0))) {
      std::memcpy(p, data, size);
      buffer->Unlock();
    }
    return buffer;
  }

  // A 4 x 4 texture whose 2 x 2 quadrants have the given colours (top left,
  // top right, bottom left, bottom right).
  IDirect3DTexture9* Quadrants(const D3DCOLOR (&c)[4]) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(real_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT rect{};
    if (texture && SUCCEEDED(texture->LockRect(0, &rect, nullptr, 0))) {
      for (int y = 0; y < 4; ++y) {
        auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(rect.pBits) + y * rect.Pitch);
        for (int x = 0; x < 4; ++x) row[x] = c[(y / 2) * 2 + x / 2];
      }
      texture->UnlockRect(0);
    }
    if (texture) textures_.push_back(texture);
    return texture;
  }
  IDirect3DTexture9* Flat(D3DCOLOR c) { return Quadrants({c, c, c, c}); }

  IDirect3DCubeTexture9* UniformCube(D3DCOLOR c) {
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(real_->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (int face = 0; cube && face < 6; ++face) {
      D3DLOCKED_RECT rect{};
      if (FAILED(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &rect, nullptr, 0))) continue;
      for (int y = 0; y < 4; ++y) {
        auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(rect.pBits) + y * rect.Pitch);
        for (int x = 0; x < 4; ++x) row[x] = c;
      }
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    if (cube) textures_.push_back(cube);
    return cube;
  }

  // A white material with the maps given (slot -> texture).
  Material& MakeMaterial(const std::map<int, IDirect3DTexture9*>& maps, const char* effectName = nullptr) {
    materials_.push_back(std::make_unique<Material>());
    Material& m = *materials_.back();
    m.SetName("Test material");
    for (const auto& [slot, texture] : maps) {
      m.GetMaterialEffect().GetMap(slot)->AddTexture(texture);
      m.SetMapPresent(slot, true);
    }
    if (effectName) m.GetMaterialEffect().SetEffectName(effectName);
    m.SetVariable("SpecularPow", 5);
    return m;
  }

  // Draws the quad with every pass of the material, as the mesh renderer
  // does, over black; returns the frame.
  std::vector<D3DCOLOR> Draw(Material& material) {
    real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    real_->BeginScene();
    const int passes = material.GetPassCount();
    EXPECT_GT(passes, 0);
    for (int i = 0; i < passes; ++i) {
      cache_->PushStateLevel();
      device_->SetStreamSource(0, vertices_, 0, sizeof(QuadVertex));
      device_->SetStreamSource(1, tangents_, 0, sizeof(TangentRecord));
      device_->SetFVF(kQuadFvf);
      device_->SetVertexShader(nullptr);
      EXPECT_EQ(material.RenderPass(device_, i), S_OK);
      device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
      cache_->PopStateLevel();
    }
    real_->EndScene();
    return ReadTarget();
  }

  // The middles of the four quadrants.
  std::vector<D3DCOLOR> Probe(const std::vector<D3DCOLOR>& frame) const {
    const UINT a = kSize / 4, b = kSize * 3 / 4;
    return {PixelAt(frame, a, a), PixelAt(frame, b, a), PixelAt(frame, a, b), PixelAt(frame, b, b)};
  }

  std::string TechniqueName(Material& m) {
    Technique* t = m.GetSelectedTechnique();
    return t ? t->GetName() : std::string();
  }

  DeviceStateManager* cache_ = nullptr;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
  IDirect3DVertexBuffer9* tangents_ = nullptr;
  std::vector<IDirect3DBaseTexture9*> textures_;
  std::vector<std::unique_ptr<Material>> materials_;
};

// c x f per channel, alpha opaque.
D3DCOLOR Scale(D3DCOLOR c, float f) {
  auto ch = [&](int shift) {
    const float v = static_cast<float>((c >> shift) & 0xFF) * f;
    return static_cast<D3DCOLOR>(std::min(255.0f, v + 0.5f)) << shift;
  };
  return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

void ExpectQuadrants(const std::vector<D3DCOLOR>& got, const std::vector<D3DCOLOR>& want, int tolerance,
                     const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_LE(ColorDistance(got[i], want[i]), tolerance)
        << what << " quadrant " << i << ": got " << Hex(got[i]) << " expected " << Hex(want[i]);
}

const D3DCOLOR kColours[4] = {0xFFC86432, 0xFF32C864, 0xFF6432C8, 0xFFF0F0F0};
// Ambient 0.2 plus one light: diffuse 0.5 at N.L = 0.8.
constexpr float kLit = 0.6f;
std::vector<D3DCOLOR> Expected(float factor) {
  std::vector<D3DCOLOR> out;
  for (D3DCOLOR c : kColours) out.push_back(Scale(c, factor));
  return out;
}

// ---------------------------------------------------------------------------
// Parsing and shader creation
// ---------------------------------------------------------------------------

// The log written since mark.
std::string LogSince(size_t mark) { return GetProgramLog()->GetText().substr(mark); }

TEST_F(EffectContentTest, EveryEffectParsesAndEveryTechniqueCreatesItsShaders) {
  EffectManager* manager = GetEffectManager(GetMainStorage());
  manager->LoadEffectFiles();
  const auto& entries = manager->GetEntries();
  ASSERT_EQ(entries.size(), 40u);

  // Values the meta effects are expanded with: specular powers, coordinate
  // sets and every diffuse-mix mode.
  const std::vector<std::map<std::string, uint32_t>> valueSets = {
      {{"SpecularPow", 5}, {"MatDiffMixType", 1}},
      {{"SpecularPow", 0}, {"MatDiffMixType", 2}, {"MatDiffMixIndex", 1}},
      {{"SpecularPow", 1}, {"MatDiffMixType", 3}, {"LightTexCoordIndex", 1}, {"EnvironmentAlphaTexCoordIndex", 1}},
      {{"SpecularPow", 7}, {"MatDiffMixType", 4}, {"BumpTexCoordIndex", 1}},
      {{"SpecularPow", 32}, {"MatDiffMixType", 5}, {"DiffuseTexCoordIndex", 1}},
      {{"SpecularPow", 1000}, {"MatDiffMixType", 9}},
  };

  std::set<std::string> names;
  for (size_t i = 0; i < entries.size(); ++i) {
    const EffectFileEntry& entry = entries[i];
    SCOPED_TRACE(entry.GetPath());
    EXPECT_FALSE(entry.GetEffectName().empty());
    EXPECT_TRUE(names.insert(entry.GetEffectName()).second) << "two effects named " << entry.GetEffectName();
    const size_t mark = GetProgramLog()->GetText().size();
    std::shared_ptr<Effect> loaded = const_cast<EffectFileEntry&>(entry).Instantiate();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(LogSince(mark), "");
    EXPECT_EQ(loaded->GetName(), entry.GetEffectName());

    std::vector<Effect> variants;
    if (!loaded->IsMeta()) {
      variants.push_back(*loaded);
    } else {
      for (const auto& values : valueSets) {
        Effect copy = *loaded;
        copy.GetMetaText().Split();
        LuaVariableMap map;
        std::vector<uint32_t> storage(16, 0);
        size_t used = 0;
        // Every name the Lua code reads gets a value (0 unless listed).
        for (int run = 0; run < 4; ++run) {
          SetLuaSourceName(copy.GetFile());
          LuaUpdateResult result = copy.GetMetaText().Update(map);
          if (result.missingNames.empty()) break;
          const std::set<std::string> missing = result.missingNames;
          for (const std::string& name : missing) {
            auto it = values.find(name);
            storage.at(used) = it == values.end() ? 0 : it->second;
            map[name] = &storage[used++];
          }
        }
        EXPECT_TRUE(GetMissingLuaVariables().empty());
        copy.CompileGeneratedText();
        variants.push_back(std::move(copy));
      }
    }
    for (Effect& effect : variants) {
      EXPECT_EQ(LogSince(mark), "") << effect.GetMetaText().GetGeneratedText();
      ASSERT_GE(effect.GetTechniqueCount(), 1);
      for (int t = 0; t < effect.GetTechniqueCount(); ++t) {
        Technique& technique = *effect.GetTechnique(t);
        ASSERT_GE(technique.GetPassCount(), 1) << technique.GetName();
        for (int p = 0; p < technique.GetPassCount(); ++p) {
          const Pass& pass = *technique.GetPass(p);
          // A pass built with shaders holds both; a shaderless pass neither.
          EXPECT_EQ(pass.GetVertexShaders().empty(), pass.GetVertexShaderConstants().empty())
              << technique.GetName() << " pass " << p;
          if (!pass.GetVertexShaders().empty()) {
            EXPECT_EQ(pass.GetPixelShaders().size(), 1u);
          }
          for (const auto& shader : pass.GetPixelShaders()) EXPECT_NE(shader.shader.Get(), nullptr);
        }
      }
      if (effect.IsMeta()) {
        EXPECT_NE(effect.GetMetaText().GetGeneratedText().find("<![CDATA["), std::string::npos);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The map-kind sets
// ---------------------------------------------------------------------------

TEST_F(EffectContentTest, EveryMapKindSetOfTheSceneFindsAnEffect) {
  EffectManager* manager = GetEffectManager(GetMainStorage());
  using Kinds = std::vector<std::string>;
  // Sets the scene's materials offer (a DiffuseAlpha map is offered as
  // Diffuse), the ambient sets of the per-light effects, and none at all.
  const std::vector<std::pair<Kinds, std::string>> plain = {
      {{}, "BasicEmpty"},
      {{"Diffuse"}, "BasicDiffuse"},
      {{"Diffuse", "Alpha"}, "BasicDiffuseAlpha"},
      {{"Diffuse", "Light"}, "BasicDiffuseLight"},
      {{"Diffuse", "Light", "Alpha"}, "BasicDiffuseAlphaLight"},
      {{"Environment"}, "BasicEnvironment"},
      {{"Diffuse", "Environment"}, "BasicDiffuseEnvironment"},
      {{"Diffuse", "Environment", "EnvironmentAlpha"}, "BasicDiffuseEnvironmentAlpha"},
      {{"Diffuse", "Light", "Environment"}, "BasicDiffuseLightEnvironment"},
  };
  for (const auto& [kinds, name] : plain) {
    Effect* effect = manager->FindEffect(kinds, "Basic.*");
    ASSERT_NE(effect, nullptr) << name;
    EXPECT_EQ(effect->GetName(), name);
  }
  // The plain request takes the effect listed first; the product asks for
  // the "Brasmore" ones by name.
  const std::vector<std::pair<Kinds, std::string>> bump = {
      {{"Diffuse", "Bump"}, "BasicDiffuseBumpOmni"},
      {{"Diffuse", "Bump", "Light"}, "BasicDiffuseBumpLightmapOmni"},
      {{"Diffuse", "Bump", "EnvironmentAlpha"}, "BasicDiffuseBumpSpecularOmni"},
  };
  for (const auto& [kinds, name] : bump) {
    Effect* plainChoice = manager->FindEffect(kinds, "Basic.*");
    ASSERT_NE(plainChoice, nullptr) << name;
    EXPECT_EQ(plainChoice->GetName(), name);
    Effect* product = manager->FindEffect(kinds, "Basic.*Brasmore");
    ASSERT_NE(product, nullptr) << name;
    EXPECT_EQ(product->GetName(), name + "Brasmore");
  }
  // Sets that found no effect before the whole catalogue shipped.
  const std::vector<std::tuple<Kinds, std::string, std::string>> more = {
      {{"Bump", "Environment"}, "Basic.*|EnvironmentBump", "EnvironmentBump"},
      {{"Diffuse", "Light", "Environment", "EnvironmentAlpha"}, "Basic.*", "BasicDiffuseLightEnvironmentAlpha"},
      {{"Diffuse", "Diffuse2", "Light"}, "MatDiffMix.*", "MatDiffMix_TwoDiffuseLightNormalZMask"},
      {{"Diffuse", "Alpha", "Light"}, "MatDiffMix.*", "MatDiffMix_DiffuseAlphaLight"},
      {{"Projection"}, "Basic.*", "BasicProjection"},
  };
  for (const auto& [kinds, pattern, name] : more) {
    Effect* effect = manager->FindEffect(kinds, pattern);
    ASSERT_NE(effect, nullptr) << name;
    EXPECT_EQ(effect->GetName(), name);
  }
  Effect* environmentBump = manager->FindEffect({"Diffuse", "Bump", "Environment"}, "Basic.*Brasmore");
  ASSERT_NE(environmentBump, nullptr);
  EXPECT_EQ(environmentBump->GetName(), "BasicDiffuseEnvironmentBumpBrasmore");
  for (const Kinds& kinds : {Kinds{"Diffuse"}, Kinds{"Diffuse", "Light"}}) {
    Effect* mix = manager->FindEffect(kinds, "MatDiffMix.*");
    ASSERT_NE(mix, nullptr);
    EXPECT_TRUE(mix->IsMeta());
  }
}

TEST_F(EffectContentTest, BumpMaterialsGetThePerLightTechniqueFirstAndAShaderlessOneAfterIt) {
  IDirect3DTexture9* diffuse = Flat(0xFF808080);
  IDirect3DTexture9* normal = Flat(0xFF8080FF);
  IDirect3DTexture9* third = Flat(0xFF808080);
  for (int slot : {-1, int(kLightMapSlot), int(kEnvironmentAlphaMapSlot)}) {
    std::map<int, IDirect3DTexture9*> maps = {{kDiffuseMapSlot, diffuse}, {kBumpMapSlot, normal}};
    if (slot >= 0) maps[slot] = third;
    Material& m = MakeMaterial(maps, "Basic.*Brasmore");
    m.Update();
    ASSERT_TRUE(m.GetMaterialEffect().IsReady()) << slot;
    EXPECT_EQ(TechniqueName(m), "OmniPass");
    EXPECT_TRUE(m.IsOmniPass());
    EXPECT_TRUE(m.NeedsTangents());
    EXPECT_EQ(m.GetMaterialEffect().GetChosenAmbientEffectName(), slot == kLightMapSlot ? "BasicDiffuseLight" : "BasicDiffuse");
    Effect& effect = m.GetMaterialEffect().GetEffect();
    ASSERT_EQ(effect.GetTechniqueCount(), 2);
    const Pass& fallback = *effect.GetTechnique(1)->GetPass(0);
    EXPECT_TRUE(fallback.GetPixelShaders().empty());
    EXPECT_TRUE(fallback.GetVertexShaders().empty());
    // The Lua code read the specular power and the maps' coordinate sets.
    EXPECT_EQ(m.GetMetaVariables().count("SpecularPow"), 1u);
    EXPECT_EQ(m.GetMetaVariables().count("BumpTexCoordIndex"), 1u);
    // One ambient pass and one pass per enabled light.
    EXPECT_EQ(m.GetPassCount(), 2);
  }
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------

TEST_F(EffectContentTest, PlainFamiliesDrawTheirMapsLitByTheFixedFunctionLights) {
  IDirect3DTexture9* diffuse = Quadrants(kColours);
  IDirect3DTexture9* half = Flat(0x80808080);  // grey light map, alpha 0.5

  Material& empty = MakeMaterial({});
  ExpectQuadrants(Probe(Draw(empty)), std::vector<D3DCOLOR>(4, Scale(0xFFFFFFFF, kLit)), 3, "BasicEmpty");
  EXPECT_EQ(empty.GetMaterialEffect().GetHeldEffectName(), "BasicEmpty");

  Material& plain = MakeMaterial({{kDiffuseMapSlot, diffuse}});
  ExpectQuadrants(Probe(Draw(plain)), Expected(kLit), 3, "BasicDiffuse");

  // A diffuse map with merged alpha is drawn as a diffuse map.
  Material& merged = MakeMaterial({{kDiffuseAlphaMapSlot, diffuse}});
  ExpectQuadrants(Probe(Draw(merged)), Expected(kLit), 3, "DiffuseAlpha");
  EXPECT_EQ(merged.GetMaterialEffect().GetHeldEffectName(), "BasicDiffuse");

  Material& lightMapped = MakeMaterial({{kDiffuseMapSlot, diffuse}, {kLightMapSlot, half}});
  ExpectQuadrants(Probe(Draw(lightMapped)), Expected(kLit * 128 / 255), 3, "BasicDiffuseLight");

  // Alpha maps blend the way translucent parts set blending up.
  cache_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Material& alpha = MakeMaterial({{kDiffuseMapSlot, diffuse}, {kAlphaMapSlot, half}});
  ExpectQuadrants(Probe(Draw(alpha)), Expected(kLit * 128 / 255), 3, "BasicDiffuseAlpha");
  Material& both = MakeMaterial({{kDiffuseMapSlot, diffuse}, {kLightMapSlot, half}, {kAlphaMapSlot, half}});
  ExpectQuadrants(Probe(Draw(both)), Expected(kLit * (128.0f / 255) * (128.0f / 255)), 3, "BasicDiffuseAlphaLight");
}

TEST_F(EffectContentTest, EnvironmentFamiliesAddTheirReflection) {
  IDirect3DTexture9* diffuse = Quadrants(kColours);
  IDirect3DTexture9* mask = Flat(0x80000000);  // reflection mask 0.5
  IDirect3DCubeTexture9* cube = UniformCube(0xFF606060);
  const float e = 0x60 / 255.0f;

  Material& only = MakeMaterial({});
  CubeSetter::Set(only.GetEnvironmentMap(), cube);
  only.SetMapPresent(kEnvironmentMapSlot, true);
  ExpectQuadrants(Probe(Draw(only)), std::vector<D3DCOLOR>(4, Scale(0xFFFFFFFF, e * kLit)), 3, "BasicEnvironment");

  Material& added = MakeMaterial({{kDiffuseMapSlot, diffuse}});
  CubeSetter::Set(added.GetEnvironmentMap(), cube);
  added.SetMapPresent(kEnvironmentMapSlot, true);
  Material& masked = MakeMaterial({{kDiffuseMapSlot, diffuse}, {kEnvironmentAlphaMapSlot, mask}});
  CubeSetter::Set(masked.GetEnvironmentMap(), cube);
  masked.SetMapPresent(kEnvironmentMapSlot, true);
  const std::vector<D3DCOLOR> addedFrame = Probe(Draw(added));
  const std::vector<D3DCOLOR> maskedFrame = Probe(Draw(masked));
  std::vector<D3DCOLOR> smooth, half;
  for (D3DCOLOR c : kColours) {
    D3DCOLOR s = 0xFF000000, h = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
      const float a = ((c >> shift) & 0xFF) / 255.0f * kLit;
      s |= static_cast<D3DCOLOR>((a + e - a * e) * 255 + 0.5f) << shift;
      h |= static_cast<D3DCOLOR>(std::min(1.0f, a + e * 128 / 255) * 255 + 0.5f) << shift;
    }
    smooth.push_back(s);
    half.push_back(h);
  }
  ExpectQuadrants(addedFrame, smooth, 3, "BasicDiffuseEnvironment");
  ExpectQuadrants(maskedFrame, half, 3, "BasicDiffuseEnvironmentAlpha");
}

// The per-light bump effects against their shaderless technique: with a flat
// normal map and no highlight, one ambient pass plus one pass per light give
// what the fixed-function lights give per vertex.
TEST_F(EffectContentTest, PerLightBumpEffectsMatchTheirFixedFunctionFallback) {
  IDirect3DTexture9* diffuse = Quadrants(kColours);
  IDirect3DTexture9* flatNormals = Flat(0xFF8080FF);
  IDirect3DTexture9* grey = Flat(0xFF808080);
  struct Case {
    int third;
    float factor;
    const char* effect;
    const char* fallback;
  };
  const Case cases[] = {
      {-1, kLit, "BasicDiffuseBumpOmniBrasmore", "Diffuse"},
      {kLightMapSlot, kLit * 128 / 255, "BasicDiffuseBumpLightmapOmniBrasmore", "DiffuseLightmap"},
      {kEnvironmentAlphaMapSlot, kLit, "BasicDiffuseBumpSpecularOmniBrasmore", "Diffuse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    std::map<int, IDirect3DTexture9*> maps = {{kDiffuseMapSlot, diffuse}, {kBumpMapSlot, flatNormals}};
    if (c.third >= 0) maps[c.third] = grey;

    Material& shaded = MakeMaterial(maps, "Basic.*Brasmore");
    shaded.GetD3DMaterial().Specular = D3DCOLORVALUE{0, 0, 0, 0};
    const std::vector<D3DCOLOR> perLight = Probe(Draw(shaded));
    EXPECT_EQ(TechniqueName(shaded), "OmniPass");
    EXPECT_EQ(shaded.GetMaterialEffect().GetHeldEffectName(), c.effect);
    materials_.clear();

    // A device that takes no vertex shaders: the catalogue, loaded again,
    // keeps only the shaderless technique.
    DestroyEffectManager();
    device_->FailNext("CreateVertexShader", D3DERR_INVALIDCALL, 100);
    Material& fixed = MakeMaterial(maps, "Basic.*Brasmore");
    fixed.GetD3DMaterial().Specular = D3DCOLORVALUE{0, 0, 0, 0};
    const std::vector<D3DCOLOR> fallback = Probe(Draw(fixed));
    EXPECT_EQ(TechniqueName(fixed), c.fallback);
    EXPECT_FALSE(fixed.IsOmniPass());
    EXPECT_NE(NewLog().find("Failed to create vertex shader"), std::string::npos);
    device_->FailNext("CreateVertexShader", D3DERR_INVALIDCALL, 0);
    materials_.clear();
    DestroyEffectManager();

    ExpectQuadrants(fallback, Expected(c.factor), 3, "fallback");
    ExpectQuadrants(perLight, fallback, 4, "per-light passes");
  }
}

TEST_F(EffectContentTest, BumpsAndHighlightsChangeThePerLightPasses) {
  IDirect3DTexture9* white = Flat(0xFFFFFFFF);
  IDirect3DTexture9* flatNormals = Flat(0xFF8080FF);
  // Normals tilted towards the light (+x) and away from it.
  IDirect3DTexture9* tilted = Quadrants({0xFFDA80DA, 0xFF2580DA, 0xFF8080FF, 0xFF8080FF});
  // The eye sits at the origin, the quad at z = 1 and the light far out
  // towards +x: the highlight is brightest where the normal is halfway.
  auto draw = [&](IDirect3DTexture9* normals, float specular) {
    Material& m = MakeMaterial({{kDiffuseMapSlot, white}, {kBumpMapSlot, normals}}, "Basic.*Brasmore");
    m.GetD3DMaterial().Specular = D3DCOLORVALUE{specular, specular, specular, 1};
    return Probe(Draw(m));
  };
  const std::vector<D3DCOLOR> flat = draw(flatNormals, 0);
  const std::vector<D3DCOLOR> bumped = draw(tilted, 0);
  // N = (0.71, 0, -0.71) towards the light: N.L = 0.99; away: N.L = 0.14.
  const float towards = 0.2f + 0.5f * (0.6f * 0.707f + 0.8f * 0.707f);
  const float away = 0.2f + 0.5f * (-0.6f * 0.707f + 0.8f * 0.707f);
  EXPECT_COLOR(bumped[0], Scale(0xFFFFFFFF, towards), 6);
  EXPECT_COLOR(bumped[1], Scale(0xFFFFFFFF, away), 6);
  EXPECT_COLOR(bumped[2], flat[2], 2);
  const std::vector<D3DCOLOR> shiny = draw(flatNormals, 0.5f);
  EXPECT_GT(shiny[0] & 0xFF, flat[0] & 0xFF);
}

TEST_F(EffectContentTest, DiffuseMixModesMixTheTextureWithTheLitColour) {
  IDirect3DTexture9* diffuse = Quadrants(kColours);
  struct Case {
    const char* mode;
    float (*mix)(float texture, float lit);
  };
  const Case cases[] = {
      {"MULTIPLY", [](float t, float l) { return t * l; }},
      {"ADD", [](float t, float l) { return std::min(1.0f, t + l); }},
      {"SCREEN", [](float t, float l) { return 1 - (1 - t) * (1 - l); }},
      {"OVERLAY", [](float t, float l) { return t < 0.5f ? 2 * t * l : 1 - 2 * (1 - t) * (1 - l); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Material& m = MakeMaterial({{kDiffuseMapSlot, diffuse}});
    m.SetMetadata(nlohmann::json{{"diffuseMixMode", c.mode}});
    const std::vector<D3DCOLOR> got = Probe(Draw(m));
    EXPECT_EQ(m.GetMaterialEffect().GetHeldEffectName(), "MatDiffMix_Diffuse");
    std::vector<D3DCOLOR> want;
    for (D3DCOLOR colour : kColours) {
      D3DCOLOR w = 0xFF000000;
      for (int shift = 0; shift < 24; shift += 8)
        w |= static_cast<D3DCOLOR>(c.mix(((colour >> shift) & 0xFF) / 255.0f, kLit) * 255 + 0.5f) << shift;
      want.push_back(w);
    }
    ExpectQuadrants(got, want, 3, c.mode);
  }
}

TEST_F(EffectContentTest, BumpedReflectionMatchesTheFixedFunctionReflection) {
  IDirect3DTexture9* diffuse = Quadrants(kColours);
  IDirect3DTexture9* flatNormals = Flat(0xFF8080FF);
  IDirect3DCubeTexture9* cube = UniformCube(0xFF808080);
  auto draw = [&]() {
    Material& m = MakeMaterial({{kDiffuseMapSlot, diffuse}, {kBumpMapSlot, flatNormals}}, "Basic.*Brasmore");
    CubeSetter::Set(m.GetEnvironmentMap(), cube);
    m.SetMapPresent(kEnvironmentMapSlot, true);
    std::vector<D3DCOLOR> frame = Probe(Draw(m));
    return std::make_pair(frame, TechniqueName(m));
  };
  const auto [shaded, first] = draw();
  EXPECT_EQ(first, "First");
  materials_.clear();
  DestroyEffectManager();
  device_->FailNext("CreatePixelShader", D3DERR_INVALIDCALL, 100);
  const auto [fixed, second] = draw();
  EXPECT_EQ(second, "Without shaders");
  device_->FailNext("CreatePixelShader", D3DERR_INVALIDCALL, 0);

  std::vector<D3DCOLOR> want;
  for (D3DCOLOR c : kColours) {
    D3DCOLOR w = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
      const float v = ((c >> shift) & 0xFF) / 255.0f * kLit + (128.0f / 255) * (0x59 / 255.0f);
      w |= static_cast<D3DCOLOR>(std::min(1.0f, v) * 255 + 0.5f) << shift;
    }
    want.push_back(w);
  }
  ExpectQuadrants(fixed, want, 3, "fixed-function reflection");
  ExpectQuadrants(shaded, fixed, 4, "bumped reflection");
}


// ---------------------------------------------------------------------------
// The catalogue
// ---------------------------------------------------------------------------

struct CatalogueEntry {
  const char* name;
  std::set<std::string> kinds;
  bool meta;
  std::vector<std::pair<std::string, int>> techniques;  // name, passes
};

const std::vector<CatalogueEntry>& Catalogue() {
  using T = std::vector<std::pair<std::string, int>>;
  static const std::vector<CatalogueEntry> entries = {
      {"BasicAlphaProjection", {"Alpha", "Projection"}, false, T{{"First", 1}}},
      {"EnvironmentBump", {"Bump", "Environment"}, false, T{{"First", 1}}},
      {"BasicDiffuse", {"Diffuse"}, false, T{{"Simple", 1}}},
      {"BasicDiffuseAlpha", {"Diffuse", "Alpha"}, false, T{{"Simple", 1}}},
      {"BasicDiffuseAlphaLight", {"Diffuse", "Light", "Alpha"}, false, T{{"First", 1}, {"Without lightmap", 1}}},
      {"BasicDiffuseBumpOmni", {"Diffuse", "Bump"}, true, T{{"OmniPass", 1}, {"Diffuse", 1}}},
      {"BasicDiffuseBumpOmniBrasmore", {"Diffuse", "Bump"}, true, T{{"OmniPass", 1}, {"Diffuse", 1}}},
      {"BasicDiffuseBumpLightmapOmni", {"Diffuse", "Bump", "Light"}, true, T{{"OmniPass", 1}, {"DiffuseLightmap", 1}}},
      {"BasicDiffuseBumpLightmapOmniBrasmore", {"Diffuse", "Bump", "Light"}, true,
       T{{"OmniPass", 1}, {"DiffuseLightmap", 1}}},
      {"BasicDiffuseBumpProjection", {"Diffuse", "Bump", "Projection"}, false, T{{"First", 1}}},
      {"BasicDiffuseBumpSpecularOmni", {"Diffuse", "Bump", "EnvironmentAlpha"}, false, T{{"OmniPass", 1}, {"Diffuse", 1}}},
      {"BasicDiffuseBumpSpecularOmniBrasmore", {"Diffuse", "Bump", "EnvironmentAlpha"}, true,
       T{{"OmniPass", 1}, {"Diffuse", 1}}},
      {"BasicDiffuseEnvironment", {"Diffuse", "Environment"}, false, T{{"First", 1}}},
      {"BasicDiffuseEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha"}, false,
       T{{"First", 1}, {"Second", 2}}},
      {"BasicDiffuseEnvironmentBump", {"Bump", "Environment", "Diffuse"}, true, T{{"ComplexTechnique", 2}}},
      {"BasicDiffuseEnvironmentBumpBrasmore", {"Bump", "Environment", "Diffuse"}, true,
       T{{"First", 2}, {"Without shaders", 2}}},
      {"BasicDiffuseEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse"}, true, T{{"First", 2}}},
      {"BasicDiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"}, false, T{{"First", 2}}},
      {"BasicDiffuseEnvironmentSpecularBump", {"Bump", "Environment", "Specular", "Diffuse"}, true, T{{"First", 3}}},
      {"BasicDiffuseEnvironmentSpecularBumpAlpha", {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"},
       false, T{{"ComplexTechnique", 3}}},
      {"BasicDiffuseEnvironmentSpecularBumpAlphaMod",
       {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}, false, T{{"ComplexTechnique", 3}}},
      {"BasicDiffuseLight", {"Diffuse", "Light"}, false, T{{"First", 1}}},
      {"BasicDiffuseLightEnvironment", {"Diffuse", "Light", "Environment"}, false, T{{"First", 2}}},
      {"BasicDiffuseLightEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha", "Light"}, false,
       T{{"First", 3}, {"Second", 3}}},
      {"BasicDiffuseLightEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse", "Light"}, true, T{{"First", 2}}},
      {"BasicDiffuseLightProjection", {"Diffuse", "Light", "Projection"}, false, T{{"First", 1}, {"Second", 2}}},
      {"BasicDiffuseLightSpecularEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse", "Light", "Specular"}, true,
       T{{"Pixel shader 1.4", 2}, {"Pixel shader 1.1", 3}, {"Without shaders", 1}}},
      {"BasicDiffuseProjection", {"Diffuse", "Projection"}, false, T{{"First", 1}}},
      {"BasicDiffuseProjectionEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha", "Projection"}, false,
       T{{"First", 3}, {"Second", 3}}},
      // NoBump is written with five passes, the last one disabled.
      {"BasicDiffuseRefractionBump", {"Bump", "Projection", "Diffuse", "Environment"}, false,
       T{{"Bump14", 4}, {"Bump11", 4}, {"NoBump", 4}, {"NoCubeTex", 2}, {"Wrecking", 1}}},
      {"BasicDiffuseSpecBump", {"Diffuse", "Bump", "Specular"}, false,
       T{{"Bump14", 2}, {"Bump11", 2}, {"NoBump", 2}, {"NoCubeTex", 1}}},
      {"BasicEmpty", {}, false, T{{"Simple", 1}}},
      {"BasicEnvironment", {"Environment"}, false, T{{"First", 1}}},
      {"MatDiffMix_Diffuse", {"Diffuse"}, true, T{{"First", 1}}},
      {"MatDiffMix_DiffuseAlphaLight", {"Diffuse", "Alpha", "Light"}, true, T{{"First", 1}}},
      {"MatDiffMix_DiffuseLight", {"Diffuse", "Light"}, true, T{{"First", 1}}},
      {"MatDiffMix_TwoDiffuseAlphaLight", {"Diffuse", "Diffuse2", "Alpha", "Light"}, true, T{{"First", 1}}},
      {"MatDiffMix_TwoDiffuseLightNormalZMask", {"Diffuse", "Diffuse2", "Light"}, true, T{{"ComplexTechnique", 1}}},
      {"BasicProjection", {"Projection"}, false, T{{"First", 1}}},
      {"WaterDepth", {"Depth"}, false, T{{"Depth", 1}}},
  };
  return entries;
}

TEST_F(EffectContentTest, TheCatalogueShipsEveryEffectWithItsConditionTechniquesAndPasses) {
  EffectManager* manager = GetEffectManager(GetMainStorage());
  manager->LoadEffectFiles();
  std::map<std::string, const EffectFileEntry*> byName;
  for (const EffectFileEntry& entry : manager->GetEntries()) byName[entry.GetEffectName()] = &entry;
  ASSERT_EQ(Catalogue().size(), 40u);
  EXPECT_EQ(byName.size(), Catalogue().size());
  const uint32_t specular = 5, mode = 1, zero = 0;
  for (const CatalogueEntry& want : Catalogue()) {
    SCOPED_TRACE(want.name);
    auto it = byName.find(want.name);
    ASSERT_NE(it, byName.end());
    const EffectFileEntry& entry = *it->second;
    EXPECT_EQ(std::set<std::string>(entry.GetConditions().begin(), entry.GetConditions().end()), want.kinds);
    EXPECT_EQ(entry.GetConditions().size(), want.kinds.size());
    std::shared_ptr<Effect> loaded = const_cast<EffectFileEntry&>(entry).Instantiate();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->IsMeta(), want.meta);
    Effect effect = *loaded;
    if (effect.IsMeta()) {
      effect.GetMetaText().Split();
      LuaVariableMap map = {{"SpecularPow", &specular}, {"MatDiffMixType", &mode}};
      for (const char* name : {"MatDiffMixIndex", "DiffuseTexCoordIndex", "BumpTexCoordIndex", "LightTexCoordIndex",
                               "EnvironmentAlphaTexCoordIndex"})
        map[name] = &zero;
      const size_t mark = GetProgramLog()->GetText().size();
      SetLuaSourceName(effect.GetFile());
      EXPECT_TRUE(effect.GetMetaText().Update(map).missingNames.empty());
      effect.CompileGeneratedText();
      EXPECT_EQ(LogSince(mark), "");
    }
    std::vector<std::pair<std::string, int>> techniques;
    for (int t = 0; t < effect.GetTechniqueCount(); ++t)
      techniques.emplace_back(effect.GetTechnique(t)->GetName(), effect.GetTechnique(t)->GetPassCount());
    EXPECT_EQ(techniques, want.techniques);
  }
}

// Each effect drawn on the lit quad with flat maps, against the colour worked
// out from its passes (ambient 0.2 plus one light at N.L = 0.8 gives the lit
// factor 0.6; additive passes add, multiplying passes multiply).
TEST_F(EffectContentTest, EveryEffectDrawsTheLitQuadInTheColourOfItsPasses) {
  struct Texel {  // one channel of every map, 0..1
    float d, d2, l, a, e, m, s, p;
  };
  const D3DCOLOR kDiffuse = 0xFFC86432, kDiffuse2 = 0xFFA0C0E0, kLight = 0x80808080, kAlpha = 0x80808080,
                 kCube = 0xFF606060, kMask = 0x80000000, kSpecular = 0xFF4080C0, kProjection = 0xFF304050;
  const float kFresnel = 0.2f + 0.6f * (1 - 1 / std::sqrt(1.5f));  // at the quadrant middles
  const float k35 = 89 / 255.0f, k25 = 0.25f, k10 = 26 / 255.0f, k20 = 51 / 255.0f, half = 128 / 255.0f;
  struct Case {
    const char* effect;
    std::vector<int> slots;
    bool cube;
    const char* mixMode;
    std::function<float(const Texel&)> colour;
  };
  const float lit = kLit;
  const std::vector<Case> cases = {
      {"BasicAlphaProjection", {kAlphaMapSlot, kProjectionMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.p * half; }},
      {"EnvironmentBump", {kBumpMapSlot}, true, nullptr, [=](const Texel& t) { return t.e; }},
      {"BasicDiffuseBumpOmni", {kDiffuseMapSlot, kBumpMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.d * lit; }},
      {"BasicDiffuseBumpLightmapOmni", {kDiffuseMapSlot, kBumpMapSlot, kLightMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.d * lit * t.l; }},
      {"BasicDiffuseBumpProjection", {kDiffuseMapSlot, kBumpMapSlot, kProjectionMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.d * lit + t.p; }},
      {"BasicDiffuseBumpSpecularOmni", {kDiffuseMapSlot, kBumpMapSlot, kEnvironmentAlphaMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.d * lit; }},
      {"BasicDiffuseEnvironmentAlpha", {kDiffuseMapSlot, kEnvironmentAlphaMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit + half * t.e; }},
      {"BasicDiffuseEnvironmentBump", {kDiffuseMapSlot, kBumpMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit + 0.5f * t.e; }},
      {"BasicDiffuseEnvironmentBumpFrensel", {kDiffuseMapSlot, kBumpMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit + kFresnel * t.e; }},
      {"BasicDiffuseEnvironmentSpecular", {kDiffuseMapSlot, kSpecularMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit + t.e * t.s; }},
      {"BasicDiffuseEnvironmentSpecularBump", {kDiffuseMapSlot, kBumpMapSlot, kSpecularMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit + 0.35f * t.e + k35 * t.e * t.s; }},
      {"BasicDiffuseEnvironmentSpecularBumpAlpha",
       {kDiffuseMapSlot, kBumpMapSlot, kSpecularMapSlot, kEnvironmentAlphaMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit + 0.35f * t.e + t.s * t.e * half; }},
      {"BasicDiffuseEnvironmentSpecularBumpAlphaMod",
       {kDiffuseMapSlot, kBumpMapSlot, kSpecularMapSlot, kEnvironmentAlphaMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit + 0.35f * t.e + std::min(1.0f, 2 * t.s * t.e) * half; }},
      {"BasicDiffuseLightEnvironment", {kDiffuseMapSlot, kLightMapSlot}, true, nullptr,
       [=](const Texel& t) {
         const float a = t.d * lit * t.l;
         return a + t.e - a * t.e;
       }},
      {"BasicDiffuseLightEnvironmentAlpha", {kDiffuseMapSlot, kLightMapSlot, kEnvironmentAlphaMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit * t.l + half * t.e; }},
      {"BasicDiffuseLightEnvironmentBumpFrensel", {kDiffuseMapSlot, kLightMapSlot, kBumpMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit * t.l + kFresnel * t.e; }},
      {"BasicDiffuseLightProjection", {kDiffuseMapSlot, kLightMapSlot, kProjectionMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.d * lit * t.l + t.p; }},
      {"BasicDiffuseLightSpecularEnvironmentBumpFrensel",
       {kDiffuseMapSlot, kLightMapSlot, kBumpMapSlot, kSpecularMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.d * lit * t.l + kFresnel * t.e; }},
      {"BasicDiffuseProjection", {kDiffuseMapSlot, kProjectionMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.d * lit + t.p; }},
      {"BasicDiffuseProjectionEnvironmentAlpha", {kDiffuseMapSlot, kProjectionMapSlot, kEnvironmentAlphaMapSlot}, true,
       nullptr, [=](const Texel& t) { return t.d * lit + t.p + half * t.e; }},
      {"BasicDiffuseRefractionBump", {kDiffuseMapSlot, kBumpMapSlot, kProjectionMapSlot}, true, nullptr,
       [=](const Texel& t) { return t.p * t.d * lit + k25 * t.e + k10 * t.e; }},
      {"BasicDiffuseSpecBump", {kDiffuseMapSlot, kBumpMapSlot, kSpecularMapSlot}, false, nullptr,
       [=](const Texel& t) { return t.d * lit + k20 * t.s; }},
      {"BasicProjection", {kProjectionMapSlot}, false, nullptr, [=](const Texel& t) { return t.p * lit; }},
      {"MatDiffMix_DiffuseAlphaLight", {kDiffuseMapSlot, kAlphaMapSlot, kLightMapSlot}, false, "MULTIPLY",
       [=](const Texel& t) { return t.d * lit * t.l * half; }},
      {"MatDiffMix_TwoDiffuseAlphaLight", {kDiffuseMapSlot, kDiffuse2MapSlot, kAlphaMapSlot, kLightMapSlot}, false,
       "MULTIPLY", [=](const Texel& t) { return t.d * t.d2 * lit * t.l * half; }},
      {"MatDiffMix_TwoDiffuseLightNormalZMask", {kDiffuseMapSlot, kDiffuse2MapSlot, kLightMapSlot}, false, "MULTIPLY",
       [=](const Texel& t) { return t.d * t.d2 * lit * t.l; }},
  };
  std::map<int, IDirect3DTexture9*> textures = {
      {kDiffuseMapSlot, Flat(kDiffuse)},         {kDiffuse2MapSlot, Flat(kDiffuse2)},
      {kLightMapSlot, Flat(kLight)},             {kAlphaMapSlot, Flat(kAlpha)},
      {kEnvironmentAlphaMapSlot, Flat(kMask)},   {kSpecularMapSlot, Flat(kSpecular)},
      {kProjectionMapSlot, Flat(kProjection)},   {kBumpMapSlot, Flat(0xFF8080FF)},
  };
  IDirect3DCubeTexture9* cube = UniformCube(kCube);
  // Alpha maps blend the way translucent parts set blending up.
  cache_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  auto channel = [](D3DCOLOR c, int shift) { return ((c >> shift) & 0xFF) / 255.0f; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    std::map<int, IDirect3DTexture9*> maps;
    for (int slot : c.slots) maps[slot] = textures.at(slot);
    Material& m = MakeMaterial(maps, c.effect);
    m.GetD3DMaterial().Specular = D3DCOLORVALUE{0, 0, 0, 0};
    if (c.cube) {
      CubeSetter::Set(m.GetEnvironmentMap(), cube);
      m.SetMapPresent(kEnvironmentMapSlot, true);
    }
    if (c.mixMode) m.SetMetadata(nlohmann::json{{"diffuseMixMode", c.mixMode}});
    const std::vector<D3DCOLOR> got = Probe(Draw(m));
    EXPECT_EQ(m.GetMaterialEffect().GetHeldEffectName(), c.effect);
    D3DCOLOR want = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
      const Texel t = {channel(kDiffuse, shift), channel(kDiffuse2, shift), channel(kLight, shift),
                       channel(kAlpha, 24),      channel(kCube, shift),     channel(kMask, 24),
                       channel(kSpecular, shift), channel(kProjection, shift)};
      want |= static_cast<D3DCOLOR>(std::min(1.0f, c.colour(t)) * 255 + 0.5f) << shift;
    }
    ExpectQuadrants(got, std::vector<D3DCOLOR>(4, want), 5, c.effect);
    materials_.clear();
  }
}

// The depth-map effect belongs to no material map: drawn with its variables
// set by hand, the map's colour is blended by its alpha.
TEST_F(EffectContentTest, TheDepthEffectBlendsItsMapByItsAlpha) {
  Effect* loaded = GetEffectManager(GetMainStorage())->GetEffectByName("WaterDepth");
  ASSERT_NE(loaded, nullptr);
  Effect effect = *loaded;
  ASSERT_EQ(effect.GetTechniqueCount(), 1);
  Technique& technique = *effect.GetTechnique(0);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  technique.SetTexture("Depth", Flat(0x80209060));
  technique.SetDWORD("DepthTexCoordIndex", 0);
  technique.SetDWORD("DepthTransformFlags", D3DTTFF_DISABLE);
  technique.SetDWORD("DepthAddressU", D3DTADDRESS_WRAP);
  technique.SetDWORD("DepthAddressV", D3DTADDRESS_WRAP);
  technique.SetMatrix("DepthTransformMatrix", &identity._11);
  real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  real_->BeginScene();
  cache_->PushStateLevel();
  device_->SetStreamSource(0, vertices_, 0, sizeof(QuadVertex));
  device_->SetFVF(kQuadFvf);
  technique.ApplyPass(0);
  device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  cache_->PopStateLevel();
  real_->EndScene();
  const float a = 128 / 255.0f;
  ExpectQuadrants(Probe(ReadTarget()), std::vector<D3DCOLOR>(4, Scale(0xFF209060, a)), 3, "WaterDepth");
}

}  // namespace
}  // namespace gfxtest
