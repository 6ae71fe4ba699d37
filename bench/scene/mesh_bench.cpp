// A wavy grid of 100,352 triangles (50,625 vertices): built from its pack
// mesh with load-time reordering and its tangent frames computed; and drawn
// on the headless 640 x 480 device through a multi-pass material lit by two
// lights (an ambient pass, then one additive pass per light reading the
// tangent stream), then presented.
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <d3dx9math.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Effects/EffectManager.h"
#include "Effects/Material.h"
#include "Graphics/BufferManager.h"
#include "Light.h"
#include "LightSet.h"
#include "Mesh.h"
#include "Object.h"
#include "ScenePack/Scene.pb.h"
#include "Utils/Storage.h"
#include "Utils/Timer.h"
#include "headless_device.h"

namespace {

constexpr int kCells = 224;  // 224 x 224 quads

struct GridScene : MeshScene {
  bool MatchesMeshNamePattern(const std::string&) override { return false; }
  Material* FindMaterial(const std::string&) override { return material; }
  Object* FindObject(const std::string&, int) override { return nullptr; }
  Material* material = nullptr;
};

struct GridOwner : MeshOwner {
  Object* GetMeshOwnerObject() override { return &object; }
  bool IsOcclusionTested() const override { return false; }
  Object object{"Grid"};
};

// Position, normal, uv over [-1, 1]^2 at z = 1.2, rippled in depth.
ScenePack::Mesh Grid() {
  struct Vertex {
    float position[3];
    float normal[3];
    float uv[2];
  };
  std::vector<Vertex> vertices;
  for (int j = 0; j <= kCells; ++j) {
    for (int i = 0; i <= kCells; ++i) {
      const float x = -1.0f + 2.0f * i / kCells, y = -1.0f + 2.0f * j / kCells;
      const float z = 1.2f + 0.05f * std::sin(9 * x) * std::cos(7 * y);
      D3DXVECTOR3 n(-0.45f * std::cos(9 * x) * std::cos(7 * y), 0.35f * std::sin(9 * x) * std::sin(7 * y), -1);
      D3DXVec3Normalize(&n, &n);
      vertices.push_back({{x, y, z}, {n.x, n.y, n.z}, {4.0f * i / kCells, 4.0f * j / kCells}});
    }
  }
  std::vector<uint16_t> indices;
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      const uint16_t a = static_cast<uint16_t>(j * (kCells + 1) + i), b = a + 1;
      const uint16_t c = static_cast<uint16_t>(a + kCells + 1), d = c + 1;
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }
  ScenePack::Mesh pack;
  pack.set_materialname("Lit");
  pack.set_vertexformat(0x112);
  pack.set_numvertices(static_cast<int>(vertices.size()));
  pack.set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
  pack.set_numindices(static_cast<int>(indices.size()));
  pack.set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
  return pack;
}

void ReleaseMesh(Mesh* mesh) { mesh->Release(); }
using MeshPtr = std::unique_ptr<Mesh, void (*)(Mesh*)>;

MeshPtr MakeMesh(const ScenePack::Mesh& pack, GridScene* scene, GridOwner* owner) {
  auto* mesh = new Mesh(pack, scene, owner, 0, true);
  mesh->AddRef();
  return MeshPtr(mesh, ReleaseMesh);
}

void BM_MeshLoadedWithTangents(benchmark::State& state) {
  const ScenePack::Mesh pack = Grid();
  GridScene scene;
  GridOwner owner;
  Material material;
  material.GetBumpMap().SetTexCoordIndex(0);
  scene.material = &material;
  uint32_t vertices = 0;
  for (auto _ : state) {
    MeshPtr mesh = MakeMesh(pack, &scene, &owner);
    mesh->PrepareTangents();
    vertices = mesh->GetVertexCount();
    benchmark::DoNotOptimize(mesh->GetTangentBuffer(false).get());
  }
  state.counters["triangles"] = static_cast<double>(pack.numindices() / 3);
  state.counters["vertices"] = vertices;
  CVertexBufferManager::ReleaseInstance();
  CIndexBufferManager::ReleaseInstance();
}
BENCHMARK(BM_MeshLoadedWithTangents)->Unit(benchmark::kMillisecond);

const char* kLitEffect =
    "<Effect><Name>LitOmni</Name>"
    "<Technique><Name>OmniPass</Name><Pass>"
    "<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>"
    "<RenderState State=\"SrcBlend\" Value=\"One\"/>"
    "<RenderState State=\"DestBlend\" Value=\"One\"/>"
    "<RenderState State=\"ZFunc\" Value=\"LessEqual\"/>"
    "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"Diffuse\"/></Stage>"
    "<VertexShaderConstant Register=\"0\" Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
    "<VertexShaderConstant Register=\"4\" Type=\"Float4\" Value=\"Variable:LightPosition\"/>"
    "<VertexShaderConstant Register=\"5\" Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>"
    "<VertexShaderConstant Register=\"6\" Type=\"Float4\" Value=\"(0, 0, 0, 0)\"/>"
    "<VertexShader><Declaration>"
    "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
    "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>"
    "<Register Number=\"2\" Type=\"Float2\" Semantics=\"TexCoord\"/></Stream>"
    "<Stream><Register Number=\"3\" Type=\"Float4\" Semantics=\"Tangent\"/>"
    "<Register Number=\"4\" Type=\"Float3\" Semantics=\"Binormal\"/></Stream>"
    "</Declaration><Code><![CDATA[vs_1_1\n"
    "dcl_position v0\ndcl_normal v1\ndcl_texcoord v2\ndcl_tangent v3\ndcl_binormal v4\n"
    "m4x4 oPos, v0, c0\n"
    "mov oT0, v2\n"
    "add r0, c4, -v0\n"
    "dp3 r1.x, r0, v3\ndp3 r1.y, r0, v4\ndp3 r1.z, r0, v1\n"
    "dp3 r1.w, r1, r1\nrsq r1.w, r1.w\nmul r1, r1, r1.w\n"
    "max r1, r1, c6\n"
    "mul r2, c5, r1.z\nmad oD0, r1.xyxy, c5.w, r2\n"
    "]]></Code></VertexShader>"
    "</Pass></Technique></Effect>\n";

const char* kAmbientEffect =
    "<Effect><Name>BasicAmbient</Name>"
    "<Technique><Name>Ambient</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"False\"/>"
    "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>"
    "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"TFactor\"/></Stage>"
    "</Pass></Technique></Effect>\n";

void BM_MeshDrawnWithTwoLights(benchmark::State& state) {
  SetClockMode(1);
  HeadlessDevice headless;
  if (!headless.device) {
    state.SkipWithError("no device");
    return;
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bq-mesh-bench-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "lit.xml", std::ios::binary) << kLitEffect;
  std::ofstream(folder / "ambient.xml", std::ios::binary) << kAmbientEffect;
  Storage::CDiskStorage storage;
  storage.SetRoot(folder.string().c_str());
  DestroyEffectManager();
  GetEffectManager(&storage);
  {
    SceneImageIndex images;
    SceneTextureCache textures;
    ScenePack::Material message;
    message.set_name("Lit");
    for (auto* c : {message.mutable_diffuse(), message.mutable_ambient(), message.mutable_specular(),
                    message.mutable_emissive()}) {
      c->set_r(1);
      c->set_g(1);
      c->set_b(1);
      c->set_a(1);
    }
    message.set_power(0);
    message.set_twosided(true);
    Material material(message, images, SceneLoadContext{headless.device, &textures});
    material.GetMaterialEffect().SetEffectName("Lit.*");
    material.GetBumpMap().SetTexCoordIndex(0);

    LightSet lights;
    std::vector<std::unique_ptr<Light>> lightObjects;
    for (auto [x, color] : {std::pair{-3.0f, 0.7f}, {3.0f, 0.4f}}) {
      ScenePack::Light light;
      light.mutable_object()->set_name(x < 0 ? "Left" : "Right");
      light.set_type(ScenePack::Light::POINT);
      for (auto* c : {light.mutable_diffuse(), light.mutable_specular(), light.mutable_ambient()}) {
        c->set_r(color);
        c->set_g(color);
        c->set_b(color);
        c->set_a(1);
      }
      light.set_attenconst(1);
      light.set_range(1000);
      lightObjects.push_back(std::make_unique<Light>(light));
      lightObjects.back()->Enable();
      lightObjects.back()->SetLocalPosition(x, 1, -2);
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      lightObjects.back()->UpdateTransform(identity);
      lights.AddLight(lightObjects.back().get(), true);
    }
    lights.Apply();

    GridScene scene;
    scene.material = &material;
    GridOwner owner;
    const ScenePack::Mesh pack = Grid();
    MeshPtr mesh = MakeMesh(pack, &scene, &owner);
    DeviceStateManager* cache = DeviceStateManager::GetInstance();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    cache->SetTransform(D3DTS_WORLD, &identity);
    int passes = material.GetPassCount();
    Technique* technique = material.GetSelectedTechnique();
    if (!technique || technique->GetName() != "OmniPass" || passes != 3) {
      state.SkipWithError("the two-light material is not ready");
    } else {
      // The first frame makes the tangent stream and uploads the buffers.
      headless.device->BeginScene();
      mesh->Render(headless.device);
      headless.device->EndScene();
      for (auto _ : state) {
        headless.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        headless.device->BeginScene();
        mesh->Render(headless.device);
        headless.device->EndScene();
        headless.device->Present(nullptr, nullptr, nullptr, nullptr);
      }
      state.counters["passes"] = passes;
      state.counters["triangles"] = mesh->GetTriangleCount();
      state.counters["tangents"] = mesh->GetTangentBuffer(false) ? 1 : 0;
    }
    mesh.reset();
    for (DWORD stage = 0; stage < 2; ++stage) headless.device->SetTexture(stage, nullptr);
    headless.device->SetVertexShader(nullptr);
    DestroyEffectManager();
  }
  CVertexBufferManager::ReleaseInstance();
  CIndexBufferManager::ReleaseInstance();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MeshDrawnWithTwoLights)->Unit(benchmark::kMillisecond);

}  // namespace
