// Meshes drawn through their materials on the real headless device: a mesh
// skinned to two bones by the "BoneMatrices" rows and the bone-info stream,
// and a mesh morphed between two frames; probed in the middle of each quad
// and where it would be without skinning or morphing.
#include <d3d9.h>
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Material.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "ScenePack/Scene.pb.h"
#include "Storage.h"
#include "graphics_fixture.h"
#include "mesh_test_kit.h"
#include "scene_pack_fixture.h"

namespace gfxtest {
namespace {

// Position through bone v2.x (three rows from c4 on), then view x
// projection; the blend weights as the colour.
const char* kSkinnedEffect =
    "<Effect><Name>SkinnedColour</Name>"
    "<Technique><Name>Skinned</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"False\"/>"
    "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"Diffuse\"/></Stage>"
    "<VertexShaderConstant Register=\"0\" Type=\"Matrix\" Value=\"Variable:ViewProjectionMatrix\"/>"
    "<VertexShaderConstant Register=\"4\" Type=\"Float4Array\" ArraySize=\"6\" Value=\"Variable:BoneMatrices\"/>"
    "<VertexShaderConstant Register=\"10\" Type=\"Float4\" Value=\"(3, 1, 0, 0)\"/>"
    "<VertexShader><Declaration>"
    "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/></Stream>"
    "<Stream><Register Number=\"1\" Type=\"Float3\" Semantics=\"BlendWeight\"/>"
    "<Register Number=\"2\" Type=\"UByte4\" Semantics=\"BlendIndices\"/></Stream>"
    "</Declaration><Code><![CDATA[vs_1_1\n"
    "dcl_position v0\ndcl_blendweight v1\ndcl_blendindices v2\n"
    "mul r1, v2, c10.x\nmov a0.x, r1.x\n"
    "dp4 r0.x, v0, c[a0.x + 4]\ndp4 r0.y, v0, c[a0.x + 5]\ndp4 r0.z, v0, c[a0.x + 6]\n"
    "mov r0.w, c10.y\n"
    "m4x4 oPos, r0, c0\n"
    "mov oD0, v1\n"
    "]]></Code></VertexShader>"
    "</Pass></Technique></Effect>\n";

// Multi-pass lighting without shaders (an ambient pass only while no light
// is on), and a plain technique beside it.
const char* kOmniEffect =
    "<Effect><Name>OmniColour</Name>"
    "<Technique><Name>OmniPass</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"False\"/>"
    "</Pass></Technique>"
    "<Technique><Name>Single</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"False\"/>"
    "</Pass></Technique></Effect>\n";
const char* kAmbientEffect =
    "<Effect><Name>BasicAmbient</Name>"
    "<Technique><Name>Ambient</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"False\"/>"
    "</Pass></Technique></Effect>\n";

// The tangent stream as the colour: 0.5 + 0.5 x tangent.
const char* kTangentEffect =
    "<Effect><Name>TangentColour</Name>"
    "<Technique><Name>Tangents</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"False\"/>"
    "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"Diffuse\"/></Stage>"
    "<VertexShaderConstant Register=\"0\" Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
    "<VertexShaderConstant Register=\"4\" Type=\"Float4\" Value=\"(0.5, 0.5, 0.5, 0.5)\"/>"
    "<VertexShader><Declaration>"
    "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/></Stream>"
    "<Stream><Register Number=\"1\" Type=\"Float4\" Semantics=\"Tangent\"/>"
    "<Register Number=\"2\" Type=\"Float3\" Semantics=\"Binormal\"/></Stream>"
    "</Declaration><Code><![CDATA[vs_1_1\n"
    "dcl_position v0\ndcl_tangent v1\ndcl_binormal v2\n"
    "m4x4 oPos, v0, c0\n"
    "mad oD0.xyz, v1, c4, c4\nmov oD0.w, v1.w\n"
    "]]></Code></VertexShader>"
    "</Pass></Technique></Effect>\n";

// Fixed function: the vertices lit by nothing, coloured by the texture
// factor of the material pass.
const char* kPlainEffect =
    "<Effect><Name>PlainColour</Name>"
    "<Technique><Name>Plain</Name><Pass>"
    "<RenderState State=\"Lighting\" Value=\"False\"/>"
    "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
    "<TextureStageState State=\"ColorArg1\" Value=\"TFactor\"/></Stage>"
    "</Pass></Technique></Effect>\n";

using scenepack::Translation;

// SetUp writes the effect XML files into a fresh temporary folder, points the disk storage at that
// folder and rebuilds the effect manager over it. Materials made afterwards find their effects
// there.
class MeshPixelsTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    const char* base = std::getenv("TMPDIR");
    // mkdtemp rewrites the XXXXXX in place, which is why it receives pattern.data(). An unset or
    // empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bq-mesh-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ + "/skinned.xml", std::ios::binary) << kSkinnedEffect;
    std::ofstream(folder_ + "/plain.xml", std::ios::binary) << kPlainEffect;
    std::ofstream(folder_ + "/tangent.xml", std::ios::binary) << kTangentEffect;
    std::ofstream(folder_ + "/omni.xml", std::ios::binary) << kOmniEffect;
    std::ofstream(folder_ + "/ambient.xml", std::ios::binary) << kAmbientEffect;
    storage_.SetRoot(folder_.c_str());
    // Destroying the manager first ensures the next GetEffectManager builds one over storage_, not
    // one left over from an earlier test.
    DestroyEffectManager();
    GetEffectManager(&storage_);

    // A 2 x 2 view of the plane z = 1, the target's middle at the origin.
    DeviceStateManager* cache = DeviceStateManager::GetInstance();
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    // The 2 x 2 orthographic view maps x and y in [-1, 1] onto the whole target, and the plane z =
    // 1 lies within the 0 to 10 depth range. With Z off, only drawing order matters.
    D3DXMatrixOrthoLH(&projection, 2, 2, 0, 10);
    cache->SetTransform(D3DTS_WORLD, &identity);
    cache->SetTransform(D3DTS_VIEW, &identity);
    cache->SetTransform(D3DTS_PROJECTION, &projection);
    cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  void TearDown() override {
    // Unbinds whatever vertex shader, pixel shader and declaration a skinned or tangent pass left
    // on the device.
    if (real_) {
      real_->SetVertexShader(nullptr);
      real_->SetPixelShader(nullptr);
      real_->SetVertexDeclaration(nullptr);
    }
    // scene_.materials holds raw pointers into materials_, and those pointers dangle once this
    // clear runs.
    meshes_.clear();
    materials_.clear();
    DestroyEffectManager();
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing, for example when SetUp failed before
    // the folder was made.
    std::filesystem::remove_all(folder_, ec);
    GraphicsTest::TearDown();
  }
  // All four colours are opaque white, with power 0 and two-sided on. The effect string is stored
  // exactly as given (485 reads "Plain.*" back). The material is registered by name in scene_,
  // which MakeMesh passes to every mesh.
  Material* MakeMaterial(const std::string& name, const char* effect) {
    ScenePack::Material m;
    m.set_name(name);
    for (auto* c : {m.mutable_diffuse(), m.mutable_ambient(), m.mutable_specular(), m.mutable_emissive()}) {
      c->set_r(1);
      c->set_g(1);
      c->set_b(1);
      c->set_a(1);
    }
    m.set_power(0);
    m.set_twosided(true);
    materials_.push_back(std::make_unique<Material>(m, images_, SceneLoadContext{device_, &textures_}));
    materials_.back()->GetMaterialEffect().SetEffectName(effect);
    scene_.materials[name] = materials_.back().get();
    return materials_.back().get();
  }
  Mesh* MakeMesh(const ScenePack::Mesh& pack) {
    meshes_.push_back(meshtest::NewMesh(pack, &scene_, &owner_, true));
    return meshes_.back().get();
  }
  std::vector<D3DCOLOR> Frame(Mesh* mesh) {
    // 0xFF000040 is the colour that probes read as nothing drawn.
    real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
    real_->BeginScene();
    mesh->Render(device_);
    real_->EndScene();
    return ReadTarget();
  }
  // Target pixel of a point of the plane.
  D3DCOLOR At(const std::vector<D3DCOLOR>& target, float x, float y) const {
    // Maps plane x from -1 to 1 onto columns 0 to kSize, and y onto rows with the axis flipped.
    // For example, (-0.5, 0.5) lands on column kSize/4, row kSize/4.
    return PixelAt(target, static_cast<UINT>((x + 1) / 2 * kSize), static_cast<UINT>((1 - y) / 2 * kSize));
  }

  std::string folder_;
  Storage::CDiskStorage storage_;
  SceneImageIndex images_;
  SceneTextureCache textures_;
  meshtest::NamedScene scene_;
  meshtest::ObjectOwner owner_{"Figure", false};
  std::vector<std::unique_ptr<Material>> materials_;
  std::vector<meshtest::MeshRef> meshes_;
};

// Two quads around (-0.5, 0) and (0.5, 0).
std::vector<uint16_t> TwoQuadIndices() { return {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}; }

TEST_F(MeshPixelsTest, SkinnedQuadsFollowTheirBones) {
  MakeMaterial("Skin", "Skinned.*");
  // Position, three weights, four bone indices, normal, uv (format 0x111c).
  struct Vertex {
    float position[3];
    float weights[3];
    uint8_t bones[4];
    float normal[3];
    float uv[2];
  };
  std::vector<Vertex> vertices;
  for (int quad = 0; quad < 2; ++quad) {
    const float cx = quad == 0 ? -0.5f : 0.5f;
    for (auto [dx, dy] : {std::pair{-0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, 0.3f}, {0.3f, -0.3f}}) {
      // The left quad rides bone 0 (its second weight has no bone: it reads
      // 0), the right one bone 1.
      if (quad == 0) {
        // The skinned shader scales the first bone index by 3 to pick three constant rows: bone 0
        // reads c4 to c6, and bone 1 reads c7 to c9. The blend weights become the colour, so the
        // right quad's weights (1, 1, 0) draw yellow.
        vertices.push_back({{cx + dx, dy, 1}, {1, 0.5f, 0}, {0, 255, 255, 255}, {0, 0, -1}, {0, 0}});
      } else {
        vertices.push_back({{cx + dx, dy, 1}, {1, 1, 0}, {1, 0, 255, 255}, {0, 0, -1}, {0, 0}});
      }
    }
  }
  ScenePack::Mesh pack = meshtest::PackMesh("Skin", 0x111c, vertices, TwoQuadIndices());
  // Bone indices 0 and 1 are paired with the objects of the same name placed in scene_.objects
  // below.
  for (auto [name, index] : {std::pair{"Up", 0}, {"Down", 1}}) {
    ScenePack::Bone* bone = pack.add_bone();
    bone->set_name(name);
    bone->set_index(index);
  }
  Object up("Up"), down("Down");
  scene_.objects = {{"Up", &up}, {"Down", &down}};
  // The left quad's centre moves from (-0.5, 0) to (-0.5, 0.5), and the right quad's from (0.5, 0)
  // to (0.5, -0.5).
  up.SetWorldMatrix(Translation(0, 0.5f, 0));
  down.SetWorldMatrix(Translation(0, -0.5f, 0));

  Mesh* mesh = MakeMesh(pack);
  mesh->SetSkinning(true);
  std::vector<D3DCOLOR> target = Frame(mesh);
  ASSERT_NE(mesh->GetMaterial()->GetSelectedTechnique(), nullptr);
  EXPECT_EQ(mesh->GetMaterial()->GetSelectedTechnique()->GetName(), "Skinned");
  EXPECT_COLOR(At(target, -0.5f, 0.5f), 0xFFFF0000u, 2);   // left quad raised, red only
  EXPECT_COLOR(At(target, 0.5f, -0.5f), 0xFFFFFF00u, 2);   // right quad lowered
  // The quads have a half-size of 0.3. After moving 0.5 units, the left quad covers y from 0.2 to
  // 0.8 and the right quad covers -0.8 to -0.2, so y = -0.2 on the left and y = 0.2 on the right
  // are empty.
  EXPECT_COLOR(At(target, -0.5f, -0.2f), 0xFF000040u, 0);  // where they were
  EXPECT_COLOR(At(target, 0.5f, 0.2f), 0xFF000040u, 0);

  // The bones move on: the next frame follows.
  up.SetWorldMatrix(Translation(0.2f, -0.5f, 0));
  // The left quad's centre is now (-0.5 + 0.2, 0 - 0.5) = (-0.3, -0.5).
  target = Frame(mesh);
  EXPECT_COLOR(At(target, -0.3f, -0.5f), 0xFFFF0000u, 2);
  EXPECT_COLOR(At(target, -0.5f, 0.5f), 0xFF000040u, 0);
  // Every state level the render opened has been closed again.
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
}

TEST_F(MeshPixelsTest, MorphedQuadDrawsBetweenItsFrames) {
  Material* material = MakeMaterial("Flat", "Plain.*");
  using Vertex = meshtest::PackVertex;
  auto frame = [&](float cx) {
    std::vector<Vertex> v;
    for (auto [dx, dy] : {std::pair{-0.2f, -0.2f}, {-0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, -0.2f}}) {
      v.push_back({{cx + dx, dy, 1}, {0, 0, -1}, {0, 0}});
    }
    return meshtest::PackMesh("Flat", 0x112, v, {0, 1, 2, 0, 2, 3});
  };
  const ScenePack::Mesh first = frame(-0.6f), last = frame(0.6f);
  Mesh* mesh = MakeMesh(first);
  // Both frames are held in software as the two ends of the morph.
  const SoftwareMesh a(first), b(last);
  ASSERT_EQ(a.GetVertexCount(), 4u);
  ASSERT_EQ(material->GetMaterialEffect().GetEffectName(), "Plain.*");

  // The Plain effect colours by TFactor, so this state decides the drawn green.
  DeviceStateManager::GetInstance()->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00);
  std::vector<D3DCOLOR> target = Frame(mesh);
  EXPECT_COLOR(At(target, -0.6f, 0), 0xFF00FF00u, 2);
  EXPECT_COLOR(At(target, 0, 0), 0xFF000040u, 0);

  // Halfway between centres -0.6 and 0.6 puts the quad at 0, covering -0.2 to 0.2, so neither
  // end's position is drawn.
  mesh->InterpolateFrames(0.5f, a, b);
  target = Frame(mesh);
  EXPECT_COLOR(At(target, 0, 0), 0xFF00FF00u, 2);
  EXPECT_COLOR(At(target, -0.6f, 0), 0xFF000040u, 0);
  EXPECT_COLOR(At(target, 0.6f, 0), 0xFF000040u, 0);

  // At 1.0 every vertex takes the last frame's position.
  mesh->InterpolateFrames(1.0f, a, b);
  target = Frame(mesh);
  EXPECT_COLOR(At(target, 0.6f, 0), 0xFF00FF00u, 2);
  EXPECT_COLOR(At(target, 0, 0), 0xFF000040u, 0);
}

TEST_F(MeshPixelsTest, TheTangentStreamCarriesEachQuadsTextureDirection) {
  Material* material = MakeMaterial("Bumpy", "Tangent.*");
  material->GetBumpMap().SetTexCoordIndex(0);
  using Vertex = meshtest::PackVertex;
  // The left quad's texture runs along +x, the right one's mirrored.
  std::vector<Vertex> v;
  for (int quad = 0; quad < 2; ++quad) {
    const float cx = quad == 0 ? -0.5f : 0.5f, sign = quad == 0 ? 1.0f : -1.0f;
    for (auto [dx, dy] : {std::pair{-0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, 0.3f}, {0.3f, -0.3f}}) {
      // On the left quad u grows with x, so the tangent is +x and the colour is 0.5 + 0.5 x (1, 0,
      // 0) = (1, 0.5, 0.5), which is 0xFFFF8080. The mirrored right quad has tangent -x, giving
      // (0, 0.5, 0.5), which is 0xFF008080.
      v.push_back({{cx + dx, dy, 1}, {0, 0, -1}, {sign * dx, -dy}});
    }
  }
  Mesh* mesh = MakeMesh(meshtest::PackMesh("Bumpy", 0x112, v, TwoQuadIndices()));
  // The mesh has no tangent buffer until a frame has been drawn.
  ASSERT_FALSE(mesh->GetTangentBuffer(false));
  const std::vector<D3DCOLOR> target = Frame(mesh);
  ASSERT_TRUE(mesh->GetTangentBuffer(false));  // made for the first pass that reads it
  EXPECT_COLOR(At(target, -0.5f, 0), 0xFFFF8080u, 2);
  EXPECT_COLOR(At(target, 0.5f, 0), 0xFF008080u, 2);
  EXPECT_COLOR(At(target, 0, 0), 0xFF000040u, 0);
}

TEST_F(MeshPixelsTest, MultiPassLightingDrawsTheSmoothedNormalsOfMatchingObjects) {
  Material* material = MakeMaterial("Clay", "Omni.*");
  scene_.smoothNormals = true;
  // Two triangles folded at a right angle along the y axis, each with its
  // own vertices (and face normals) on the shared edge.
  using Vertex = meshtest::PackVertex;
  // Triangle 0-1-2 lies in the plane z = 1 facing -z, and triangle 3-4-5 lies in the plane x = 0
  // facing +x. Vertices 0/4 and 1/3 are the same points on the fold.
  const std::vector<Vertex> v = {
      {{0, 0, 1}, {0, 0, -1}, {0, 0}}, {{0, 0.5f, 1}, {0, 0, -1}, {0, 0}}, {{-0.5f, 0, 1}, {0, 0, -1}, {0, 0}},
      {{0, 0.5f, 1}, {1, 0, 0}, {0, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 0}},    {{0, 0, 1.5f}, {1, 0, 0}, {0, 0}},
  };
  Mesh* mesh = MakeMesh(meshtest::PackMesh("Clay", 0x112, v, {0, 1, 2, 3, 4, 5}));
  ASSERT_TRUE(mesh->HasSmoothNormals());
  auto drawnNormal = [&](int vertex) {
    // Vertices are 32 bytes each, and the normal follows the 12-byte position.
    const float* n = reinterpret_cast<const float*>(mesh->GetVertexBuffer()->GetData(false) + vertex * 32 + 12);
    return D3DXVECTOR3(n[0], n[1], n[2]);
  };

  Frame(mesh);
  ASSERT_EQ(material->GetSelectedTechnique()->GetName(), "OmniPass");
  EXPECT_TRUE(mesh->IsSmoothedUploaded());
  // The edge vertices share the normalised sum of both faces' normals; the
  // others keep their own face's.
  const D3DXVECTOR3 faceA(0, 0, -1), faceB(1, 0, 0);
  // (0, 0, -1) + (1, 0, 0) normalised is about (0.707, 0, -0.707).
  D3DXVECTOR3 edge = faceA + faceB;
  D3DXVec3Normalize(&edge, &edge);
  for (int i : {0, 1, 3, 4}) {
    const D3DXVECTOR3 n = drawnNormal(i);
    EXPECT_NEAR(n.x, edge.x, 1e-5f) << i;
    EXPECT_NEAR(n.z, edge.z, 1e-5f) << i;
  }
  // Vertices 2 and 5 are off the fold, so they keep their face normals unblended.
  EXPECT_NEAR(drawnNormal(2).z, -1.0f, 1e-5f);
  EXPECT_NEAR(drawnNormal(5).x, 1.0f, 1e-5f);

  // Another technique: the pack normals again.
  ASSERT_TRUE(material->SetTechnique("Single"));
  Frame(mesh);
  EXPECT_FALSE(mesh->IsSmoothedUploaded());
  for (int i = 0; i < 6; ++i) {
    const D3DXVECTOR3 n = drawnNormal(i);
    // The comparison is byte for byte, so the pack normals must come back exactly, with no
    // recomputation rounding.
    EXPECT_EQ(std::memcmp(&n, v[i].normal, 12), 0) << i;
  }
}

}  // namespace
}  // namespace gfxtest
