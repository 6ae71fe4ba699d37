// Meshes built from pack meshes in code: the tangent frames and their
// splitting, pack checks, picking, morphing through the tangent mapping, the
// tangent cache, skinning data and vertex conversion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Camera.h"
#include "Effects/Material.h"
#include "Graphics/DeviceStateManager.h"
#include "Mesh.h"
#include "Object.h"
#include "ScenePack/Scene.pb.h"
#include "TangentSpace.h"
#include "mesh_test_kit.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"
#include "scene_test_util.h"

namespace {

using scenetest::kPi;

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Position and normal are copied as 12 bytes each, three floats from each D3DXVECTOR3; the
// value-initialised tangent and binormal start at zero.
TangentVertex Vertex(D3DXVECTOR3 p, D3DXVECTOR3 n, float u, float v) {
  TangentVertex t{};
  std::memcpy(t.position, &p, 12);
  std::memcpy(t.normal, &n, 12);
  t.u = u;
  t.v = v;
  return t;
}

// Two triangles on the edge (0,0,0)-(0,1,0): the left one flat in z = 0, the
// right one folded about the edge by `degrees`. u runs across the edge, so
// the tangent of the right triangle turns by the fold angle.
struct Fold {
  std::vector<TangentVertex> vertices;
  // The left triangle is 0, 1, 2 and the right is 1, 0, 3; they share vertices 0 and 1, the fold
  // edge.
  std::vector<uint32_t> indices{0, 1, 2, 1, 0, 3};
};

Fold MakeFold(float degrees) {
  const float a = degrees * kPi / 180.0f;
  const D3DXVECTOR3 right(std::cos(a), 0, std::sin(a));
  const D3DXVECTOR3 rightNormal(-std::sin(a), 0, std::cos(a));
  // The shared edge normal is the sum of the left (+z) and right normals, normalised. At 180
  // degrees they cancel, so the sum is under 1e-3 long and is replaced by +x to keep the
  // normalisation defined.
  D3DXVECTOR3 shared = D3DXVECTOR3(0, 0, 1) + rightNormal;
  if (D3DXVec3Length(&shared) < 1e-3f) shared = D3DXVECTOR3(1, 0, 0);
  D3DXVec3Normalize(&shared, &shared);
  Fold f;
  // The left outer vertex (-1, 0, 0) has u = -1 and the right one (cos a, 0, sin a) has u = 1, so
  // u grows across the edge on both sides.
  f.vertices = {Vertex({0, 0, 0}, shared, 0, 0), Vertex({0, 1, 0}, shared, 0, 1), Vertex({-1, 0, 0}, {0, 0, 1}, -1, 0),
                Vertex(right, rightNormal, 1, 0)};
  return f;
}

// Checks that the tangent and binormal are each unit length and perpendicular to the normal,
// within 1e-4; the tangent is not checked against the binormal.
void ExpectOrthonormalFrames(const std::vector<TangentVertex>& vertices) {
  for (size_t i = 0; i < vertices.size(); ++i) {
    const TangentVertex& v = vertices[i];
    EXPECT_NEAR(Dot3(v.tangent, v.normal), 0.0f, 1e-4f) << "vertex " << i;
    EXPECT_NEAR(Dot3(v.binormal, v.normal), 0.0f, 1e-4f) << "vertex " << i;
    EXPECT_NEAR(Dot3(v.tangent, v.tangent), 1.0f, 1e-4f) << "vertex " << i;
    EXPECT_NEAR(Dot3(v.binormal, v.binormal), 1.0f, 1e-4f) << "vertex " << i;
  }
}

TEST(TangentSpaceTest, FramesSplitOnlyWhereTheyTurnByMoreThanNinetyDegrees) {
  const struct {
    float degrees;
    uint32_t splits;
  } cases[] = {{0, 0}, {45, 0}, {89, 0}, {91, 2}, {135, 2}, {179, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    Fold f = MakeFold(c.degrees);
    std::vector<uint32_t> mapping;
    const std::vector<uint32_t> before = f.indices;
    // With a last argument of 65535 the two extra vertices fit. The limit test below passes 5,
    // which is smaller than the 6 vertices a split needs.
    const TangentSpaceResult result = ComputeTangentFrames(f.vertices, f.indices, mapping, 65535);
    EXPECT_FALSE(result.splitSkipped);
    EXPECT_EQ(result.splitCount, c.splits);
    ASSERT_EQ(f.vertices.size(), 4u + c.splits);
    ASSERT_EQ(mapping.size(), f.vertices.size());
    // Original vertices keep their slots and map to themselves; copies are appended from slot 4.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(mapping[i], i);
    // Every corner still names its original vertex through the mapping.
    for (size_t k = 0; k < f.indices.size(); ++k) EXPECT_EQ(mapping[f.indices[k]], before[k]);
    ExpectOrthonormalFrames(f.vertices);
    if (c.splits) {
      // The two shared vertices were copied for the right triangle.
      EXPECT_EQ((std::set<uint32_t>{mapping[4], mapping[5]}), (std::set<uint32_t>{0, 1}));
      EXPECT_GE(f.indices[3], 4u);
      EXPECT_GE(f.indices[4], 4u);
    } else {
      // Without a split the index list is untouched.
      EXPECT_EQ(f.indices, before);
    }
  }
}

TEST(TangentSpaceTest, MirroredTextureCopiesTheSeamWithTheTangentTurned) {
  // A flat strip whose texture is mirrored at x = 0: u grows toward the seam
  // on the left and away from it on the right.
  Fold f = MakeFold(0);
  f.vertices[3].u = -1;
  std::vector<uint32_t> mapping;
  ComputeTangentFrames(f.vertices, f.indices, mapping, 65535);
  // The mirror splits the seam: both shared vertices are copied, so 4 become 6.
  ASSERT_EQ(f.vertices.size(), 6u);
  ExpectOrthonormalFrames(f.vertices);
  // The left triangle's corners keep tangent +x and the right triangle's get -x; the binormal
  // stays +y everywhere because v is not mirrored.
  for (uint32_t k : {0u, 1u, 2u}) EXPECT_NEAR(f.vertices[f.indices[k]].tangent[0], 1.0f, 1e-5f) << k;
  for (uint32_t k : {3u, 4u, 5u}) EXPECT_NEAR(f.vertices[f.indices[k]].tangent[0], -1.0f, 1e-5f) << k;
  for (uint32_t k = 0; k < 6; ++k) EXPECT_NEAR(f.vertices[f.indices[k]].binormal[1], 1.0f, 1e-5f) << k;
}

TEST(TangentSpaceTest, SphereFramesAreOrthogonalToTheNormalsAndTheSeamIsKept) {
  // A latitude-longitude sphere with a duplicated seam column.
  const int slices = 16, stacks = 8;
  std::vector<TangentVertex> vertices;
  for (int j = 0; j <= stacks; ++j) {
    for (int i = 0; i <= slices; ++i) {
      const float phi = kPi * j / stacks, theta = 2 * kPi * i / slices;
      const D3DXVECTOR3 p(std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta));
      vertices.push_back(Vertex(p, p, static_cast<float>(i) / slices, static_cast<float>(j) / stacks));
    }
  }
  std::vector<uint32_t> indices;
  for (int j = 0; j < stacks; ++j) {
    for (int i = 0; i < slices; ++i) {
      // a is (i, j), b is the next longitude, c the next stack and d the diagonal; each quad is
      // split into a, c, b and b, c, d.
      const uint32_t a = j * (slices + 1) + i, b = a + 1, c = a + slices + 1, d = c + 1;
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }
  const size_t count = vertices.size();
  const std::vector<uint32_t> before = indices;
  std::vector<uint32_t> mapping;
  const TangentSpaceResult result = ComputeTangentFrames(vertices, indices, mapping, 65535);
  EXPECT_FALSE(result.splitSkipped);
  ASSERT_EQ(mapping.size(), vertices.size());
  ASSERT_GE(vertices.size(), count);
  for (size_t k = 0; k < indices.size(); ++k) {
    ASSERT_LT(indices[k], vertices.size());
    EXPECT_EQ(mapping[indices[k]], before[k]);
  }
  // Every appended vertex is a copy of the vertex its mapping names, with the same position.
  for (size_t i = count; i < vertices.size(); ++i) {
    EXPECT_EQ(std::memcmp(vertices[i].position, vertices[mapping[i]].position, 12), 0);
  }
  ExpectOrthonormalFrames(vertices);
  // Around the equator the tangent runs along growing longitude.
  const TangentVertex& v = vertices[4 * (slices + 1) + 3];
  const float theta = 2 * kPi * 3 / slices;
  const float along[3] = {-std::sin(theta), 0, std::cos(theta)};
  EXPECT_GT(Dot3(v.tangent, along), 0.99f);
}

TEST(TangentSpaceTest, SplitsPastTheLimitFallBackToPerVertexFrames) {
  Fold f = MakeFold(135);
  const std::vector<uint32_t> before = f.indices;
  std::vector<uint32_t> mapping;
  // A split here would make 6 vertices, more than the limit of 5. The split is reported as
  // skipped, and the vertices, indices and identity mapping stay as they were.
  const TangentSpaceResult result = ComputeTangentFrames(f.vertices, f.indices, mapping, 5);
  EXPECT_TRUE(result.splitSkipped);
  EXPECT_EQ(f.vertices.size(), 4u);
  EXPECT_EQ(f.indices, before);
  EXPECT_EQ(mapping, (std::vector<uint32_t>{0, 1, 2, 3}));
  ExpectOrthonormalFrames(f.vertices);
}

// ---------------------------------------------------------------------------
// Meshes
// ---------------------------------------------------------------------------

using meshtest::PackVertex;

// Packs raw vertex bytes under any format; the material defaults to "Stone", the one the fixture
// enters.
ScenePack::Mesh PackMesh(DWORD fvf, const void* vertices, size_t vertexBytes, int vertexCount,
                         const std::vector<uint16_t>& indices, const std::string& material = "Stone") {
  return meshtest::PackMeshBytes(material, fvf, vertices, vertexBytes, vertexCount, indices);
}

ScenePack::Mesh PackMesh(const std::vector<PackVertex>& vertices, const std::vector<uint16_t>& indices) {
  // Uses the format that the plain mesh below reports back with a 32-byte stride.
  return meshtest::PackMesh("Stone", 0x112, vertices, indices);
}

// Two unit squares facing -z, at z = 1 (triangles 0, 1) and z = 3 (2, 3).
ScenePack::Mesh TwoSquares() {
  std::vector<PackVertex> v;
  for (float z : {1.0f, 3.0f}) {
    for (auto [x, y] : {std::pair{-1.f, -1.f}, {-1.f, 1.f}, {1.f, 1.f}, {1.f, -1.f}}) {
      // uv maps x from -1..1 to u 0..1 and y from 1..-1 to v 0..1, so the corner (1, 1) gets u 1,
      // v 0.
      v.push_back({{x, y, z}, {0, 0, -1}, {(x + 1) / 2, (1 - y) / 2}});
    }
  }
  return PackMesh(v, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
}

class MeshTest : public scenetest::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The scene holds a raw pointer to the fixture's own material, so meshes naming "Stone"
    // resolve to material_ rather than to a new one.
    scene_.materials["Stone"] = &material_;
    material_.SetName("Stone");
    material_.GetBumpMap().SetTexCoordIndex(0);  // the first uv set
  }
  Mesh* Make(const ScenePack::Mesh& pack, bool optimise = false) {
    // optimise turns on load-time reordering; each mesh is held in meshes_ until the fixture is
    // torn down.
    meshes_.push_back(meshtest::NewMesh(pack, &scene_, &owner_, optimise));
    return meshes_.back().get();
  }

  meshtest::NamedScene scene_;
  meshtest::ObjectOwner owner_{"Rock"};
  Material material_;
  std::vector<meshtest::MeshRef> meshes_;
};

TEST_F(MeshTest, PackVerticesAreKeptOrSplitIntoBlendData) {
  const std::vector<PackVertex> plain = {{{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}},
                                         {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
  Mesh* mesh = Make(PackMesh(plain, {0, 1, 2}));
  EXPECT_EQ(mesh->GetVertexFormat(), 0x112u);
  EXPECT_EQ(mesh->GetStride(), 32u);
  // Plain 32-byte vertices are kept verbatim: three of them make the 96 bytes compared.
  EXPECT_EQ(std::memcmp(mesh->GetVertices().data(), plain.data(), 96), 0);
  EXPECT_EQ(mesh->GetMaterial(), &material_);
  EXPECT_TRUE(mesh->GetBlendData().empty());

  // Position, blend record, normal and uv: 48 bytes a vertex.
  struct Skinned {
    float position[3];
    float weights[3];
    uint8_t bones[4];
    float normal[3];
    float uv[2];
  };
  // Bone index 255 marks an unused influence slot.
  const Skinned skinned[3] = {{{0, 0, 0}, {1, 0, 0}, {0, 255, 255, 255}, {0, 0, 1}, {0, 0}},
                              {{1, 0, 0}, {0.5f, 0.5f, 0}, {0, 1, 255, 255}, {0, 0, 1}, {1, 0}},
                              {{0, 1, 0}, {0.25f, 0.75f, 0}, {1, 0, 255, 255}, {0, 0, 1}, {0, 1}}};
  // Built with the blend record in each vertex and a material the scene lacks. The mesh moves
  // weights and bones out into GetBlendData, so the stored vertices match plain byte for byte.
  ScenePack::Mesh pack = PackMesh(0x100c | 0x110, skinned, sizeof(skinned), 3, {0, 1, 2}, "Missing");
  for (auto [name, index] : {std::pair{"Hip", 0}, {"Knee", 1}}) {
    ScenePack::Bone* bone = pack.add_bone();
    bone->set_name(name);
    bone->set_index(index);
  }
  Mesh* split = Make(pack);
  EXPECT_EQ(split->GetVertexFormat(), 0x112u);
  EXPECT_EQ(split->GetStride(), 32u);
  EXPECT_EQ(std::memcmp(split->GetVertices().data(), plain.data(), 96), 0);
  ASSERT_EQ(split->GetBlendData().size(), 3u);
  EXPECT_EQ(split->GetBlendData()[1].weights[1], 0.5f);
  EXPECT_EQ(split->GetBlendData()[2].bones[0], 1);
  ASSERT_EQ(split->GetBoneCount(), 2u);
  EXPECT_EQ(split->GetBone(1).name, "Knee");
  // A material the scene lacks: a fresh default one of that name.
  ASSERT_NE(split->GetMaterial(), nullptr);
  EXPECT_NE(split->GetMaterial(), &material_);
  EXPECT_EQ(split->GetMaterial()->GetName(), "Missing");

  // Skinning builds the bone-info stream: index 255 gives weight 0 and index 0.
  EXPECT_TRUE(split->IsCullable());
  split->SetSkinning(true);
  EXPECT_FALSE(split->IsCullable());
  ASSERT_TRUE(split->GetBoneInfoBuffer());
  const auto* info = reinterpret_cast<const Mesh::BlendRecord*>(split->GetBoneInfoBuffer()->GetData(false));
  EXPECT_EQ(info[0].weights[0], 1.0f);
  EXPECT_EQ(info[0].weights[1], 0.0f);
  // Vertex 0's unused slots held 255 and read back as 0.
  EXPECT_EQ(info[0].bones[1], 0);
  EXPECT_EQ(info[0].bones[3], 0);
  EXPECT_EQ(info[1].weights[1], 0.5f);
  EXPECT_EQ(info[1].bones[1], 1);
}

TEST_F(MeshTest, BrokenPackMeshesAreRefusedWithALogLine) {
  // Three 32-byte vertices need 96 bytes, so the first case's 95 is one short.
  const std::vector<PackVertex> three(3, PackVertex{{0, 0, 0}, {0, 0, 1}, {0, 0}});
  const struct {
    const char* what;
    ScenePack::Mesh pack;
    const char* log;
  } cases[] = {
      {"vertex bytes short", PackMesh(0x112, three.data(), 95, 3, {0, 1, 2}), "need more than its 95 bytes"},
      {"index past the vertices", PackMesh(three, {0, 1, 3}), "index 3 of its 3 vertices"},
      {"index bytes short", [&] {
         ScenePack::Mesh m = PackMesh(three, {0, 1, 2});
         // Claims 6 indices, two triangles, while the pack stores only 3 indices, 6 bytes.
         m.set_numindices(6);
         return m;
       }(), "2 triangles need more than its 6 index bytes"},
      {"too many vertices", [&] {
         ScenePack::Mesh m = PackMesh(three, {0, 1, 2});
         // 70000 exceeds the 65535 vertices that 16-bit indices can address.
         m.set_numvertices(70000);
         return m;
       }(), "ERROR: Object Rock contain more than 65535 vertices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Records the log length before this case builds its mesh, so the search looks at this case's
    // message.
    logMark_ = GetProgramLog()->GetText().size();
    Mesh* mesh = Make(c.pack);
    EXPECT_NE(NewLog().find(c.log), std::string::npos) << NewLog();
    // A refused mesh keeps no vertices or triangles. Rendering, picking, tangent building and the
    // octree must all cope with it without drawing or hitting anything.
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(mesh->GetTriangleCount(), 0u);
    device_->ClearCalls();
    mesh->Render(device_);
    EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), 0u);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_FALSE(mesh->Pick(nullptr, nullptr, {0, 0, -5}, {0, 0, 1}, identity));
    mesh->BuildTangents(false, false);
    mesh->BuildTriangleOctree();
  }
}

TEST_F(MeshTest, PickingFindsTheNearestHitAlsoBehindTheOrigin) {
  Mesh* mesh = Make(TwoSquares());
  D3DXMATRIX shift;
  // The world matrix moves the mesh 10 along x, so a ray at x = 10.25 meets local x = 0.25.
  D3DXMatrixTranslation(&shift, 10, 0, 0);
  const struct {
    float originZ;
    float hitZ;
    uint32_t triangle;
  } cases[] = {
      {-5, 1, 0},    // both ahead: the nearer square
      {2.5f, 3, 2},  // one ahead (0.5), one behind (1.5)
      {5, 3, 2},     // both behind: the nearer one still counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.originZ);
    D3DXVECTOR3 point;
    uint32_t triangle = 99;
    // The ray is given in world space and taken into the mesh's space through shift; a hit behind
    // the origin still counts when it is the nearest.
    ASSERT_TRUE(mesh->Pick(&point, &triangle, {10.25f, 0.5f, c.originZ}, {0, 0, 1}, shift));
    EXPECT_NEAR(point.z, c.hitZ, 1e-5f);
    EXPECT_NEAR(point.x, 10.25f, 1e-5f);
    // Dividing by two compares which square was hit, triangles 0-1 or 2-3, not which half of it.
    EXPECT_EQ(triangle / 2, c.triangle / 2);
  }
  D3DXVECTOR3 point;
  // x = 13 is local x = 3, beside both squares.
  EXPECT_FALSE(mesh->Pick(&point, nullptr, {13, 0, 0}, {0, 0, 1}, shift));

  // Through the octree: a hit on the square the ray meets first.
  mesh->BuildTriangleOctree();
  ASSERT_NE(mesh->GetTriangleOctree(), nullptr);
  ASSERT_TRUE(mesh->Pick(&point, nullptr, {10.25f, 0.5f, -5}, {0, 0, 1}, shift));
  EXPECT_NEAR(point.z, 1.0f, 1e-5f);
  EXPECT_NEAR(point.x, 10.25f, 1e-5f);
  EXPECT_FALSE(mesh->Pick(&point, nullptr, {13, 0, -5}, {0, 0, 1}, shift));
}

TEST_F(MeshTest, MorphingFollowsTheTangentMapping) {
  // The fold of the tangent tests at 135 degrees as a pack mesh.
  Fold fold = MakeFold(135);
  std::vector<PackVertex> v;
  for (const TangentVertex& t : fold.vertices) {
    v.push_back({{t.position[0], t.position[1], t.position[2]}, {t.normal[0], t.normal[1], t.normal[2]}, {t.u, t.v}});
  }
  Mesh* mesh = Make(PackMesh(v, {0, 1, 2, 1, 0, 3}));
  // The 135-degree fold splits, so the 4 pack vertices become 6 drawn ones.
  mesh->BuildTangents(false, false);
  ASSERT_EQ(mesh->GetVertexCount(), 6u);
  ASSERT_EQ(mesh->GetTangentMapping().size(), 6u);
  ASSERT_TRUE(mesh->GetTangentBuffer(false));
  // One 32-byte tangent record per drawn vertex.
  EXPECT_EQ(mesh->GetTangentBuffer(false)->GetDataLength(), 6u * 32);
  const auto* records = reinterpret_cast<const Mesh::TangentRecord*>(mesh->GetTangentBuffer(false)->GetData(false));
  for (uint32_t i = 0; i < 6; ++i) {
    // The normal sits at byte 12 of each 32-byte vertex, after the position.
    const float* normal = reinterpret_cast<const float*>(mesh->GetVertices().data() + i * 32 + 12);
    EXPECT_NEAR(Dot3(records[i].tangent, normal), 0.0f, 1e-4f);
    EXPECT_EQ(records[i].one, 1.0f);
  }

  // Frames A and B of the four pack vertices: each drawn vertex moves with
  // the vertex it was made from.
  SoftwareMesh a, b;
  // Both frames hold the 4 pack vertices, not the 6 drawn ones. Vertex i is at (i, 0, 0) with
  // normal +z in A and at (i, 10, 0) with normal +y in B.
  for (uint32_t i = 0; i < 4; ++i) {
    a.GetVertices().push_back({D3DXVECTOR3(static_cast<float>(i), 0, 0), D3DXVECTOR3(0, 0, 1)});
    b.GetVertices().push_back({D3DXVECTOR3(static_cast<float>(i), 10, 0), D3DXVECTOR3(0, 1, 0)});
  }
  for (float t : {0.0f, 0.25f, 1.0f}) {
    SCOPED_TRACE(t);
    mesh->InterpolateFrames(t, a, b);
    const uint8_t* drawn = mesh->GetVertexBuffer()->GetData(false);
    for (uint32_t i = 0; i < 6; ++i) {
      float p[6];
      std::memcpy(p, drawn + i * 32, sizeof(p));
      // Drawn vertex i takes its data from pack vertex mapping[i], so x equals that index. y runs
      // from 0 to 10 as 10t. The normal is blended linearly without renormalising: at t = 0.25 it
      // is (0, 0.25, 0.75).
      EXPECT_EQ(p[0], static_cast<float>(mesh->GetTangentMapping()[i]));
      EXPECT_EQ(p[1], 10 * t);
      EXPECT_EQ(p[4], t);
      EXPECT_EQ(p[5], 1 - t);
    }
  }
  // A frame with fewer vertices than the mesh moves only those it has.
  SoftwareMesh shortFrame;
  // A frame of one vertex moves only drawn vertex 0, to (7, 7, 7).
  shortFrame.GetVertices().push_back({D3DXVECTOR3(7, 7, 7), D3DXVECTOR3(0, 0, 1)});
  mesh->InterpolateFrames(1, shortFrame, shortFrame);
  float p[3];
  std::memcpy(p, mesh->GetVertexBuffer()->GetData(false), 12);
  EXPECT_EQ(p[0], 7.0f);
}

class TangentCacheTest : public MeshTest {
 protected:
  void SetUp() override {
    MeshTest::SetUp();
    // The process id keeps concurrent runs from sharing one cache folder.
    folder_ = std::filesystem::temp_directory_path() / ("bq-tangents-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    Mesh::SetTangentCacheFolder(folder_.string());
    Mesh::SetTangentCacheEnabled(true);
  }
  void TearDown() override {
    // The cache settings are static; putting back the disabled state and the "Tangents" folder
    // keeps them from leaking into later tests.
    Mesh::SetTangentCacheEnabled(false);
    Mesh::SetTangentCacheFolder("Tangents");
    std::filesystem::remove_all(folder_);
    MeshTest::TearDown();
  }
  void WriteU32s(const std::string& name, const std::vector<uint32_t>& values) {
    // Writes the values in host byte order, with no header.
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
  }
  std::filesystem::path folder_;
};

TEST_F(TangentCacheTest, ACheckedCacheIsReadAndABrokenOneIgnored) {
  // The cache names its vertices 1, 0, 2, 3 and carries records of sevens.
  WriteU32s("Rock0.mend", {4, 1, 0, 2, 3, 6, 1, 0, 2, 0, 1, 3});
  // 32 values make 4 records of 8 floats, the 32-byte TangentRecord.
  WriteU32s("Rock0.tbn", std::vector<uint32_t>(32, 0x40e00000));  // 4 records of 7.0f
  Mesh* cached = Make(TwoSquares());
  cached->PrepareTangents();
  // The cached pair replaces the pack's 8 vertices and 4 triangles with 4 and 2.
  EXPECT_EQ(cached->GetTangentMapping(), (std::vector<uint32_t>{1, 0, 2, 3}));
  EXPECT_EQ(cached->GetVertexCount(), 4u);
  EXPECT_EQ(cached->GetTriangleCount(), 2u);
  ASSERT_TRUE(cached->GetTangentBuffer(false));
  // Float 5 lies inside record 0 and reads 7.0 from the file.
  EXPECT_EQ(reinterpret_cast<const float*>(cached->GetTangentBuffer(false)->GetData(false))[5], 7.0f);

  // The cache folder is read on its own: it never answers for the program's
  // resources.
  EXPECT_EQ(GetMainStorage()->OpenFile("Rock0.tbn"), nullptr);

  // Broken pairs: a mapping past the vertices, indices past the mapping, a
  // short record file. Each is ignored and the frames are computed.
  const struct {
    const char* what;
    std::vector<uint32_t> mapping;
    uint32_t records;
  } cases[] = {
      {"mapping past the vertices", {4, 0, 1, 2, 99, 3, 0, 1, 2}, 4},
      {"index past the mapping", {4, 0, 1, 2, 3, 3, 0, 1, 4}, 4},
      {"index count not whole triangles", {4, 0, 1, 2, 3, 2, 0, 1}, 4},
      {"records short", {4, 0, 1, 2, 3, 3, 0, 1, 2}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteU32s("Rock0.mend", c.mapping);
    // 8 floats per record, as many records as the case gives.
    WriteU32s("Rock0.tbn", std::vector<uint32_t>(8 * c.records, 0x40e00000));
    Mesh* mesh = Make(TwoSquares());
    mesh->PrepareTangents();
    // The broken cache is dropped and the frames are computed from the full pack: 8 vertices, 4
    // triangles.
    EXPECT_EQ(mesh->GetVertexCount(), 8u);
    EXPECT_EQ(mesh->GetTriangleCount(), 4u);
    ASSERT_TRUE(mesh->GetTangentBuffer(false));
    const auto* records = reinterpret_cast<const Mesh::TangentRecord*>(mesh->GetTangentBuffer(false)->GetData(false));
    // The squares lie in xy with u along x, so a computed tangent points along ±x.
    EXPECT_NEAR(std::fabs(records[0].tangent[0]), 1.0f, 1e-5f);
  }
}

TEST_F(MeshTest, ConversionWritesNoMoreThanTheDestinationHolds) {
  Mesh* mesh = Make(TwoSquares());
  // Room for two position-and-colour vertices, then a guard.
  std::vector<uint8_t> dest(2 * 16 + 16, 0xAB);
  // Only 32 bytes are allowed, though the mesh has 8 vertices. The second vertex written is
  // TwoSquares' (-1, 1, 1).
  mesh->CopyVertices(dest.data(), 32, D3DFVF_XYZ | D3DFVF_DIFFUSE);
  float p[3];
  std::memcpy(p, dest.data() + 16, 12);
  EXPECT_EQ(p[0], -1.0f);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_EQ(p[2], 1.0f);
  for (size_t i = 32; i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xAB) << i;

  // Position and uv into a position-uv format.
  std::vector<float> uv(8 * 5, -1);
  mesh->CopyVertices(uv.data(), static_cast<uint32_t>(uv.size() * 4), D3DFVF_XYZ | D3DFVF_TEX1);
  EXPECT_EQ(uv[5 * 2 + 3], 1.0f);  // vertex 2 at (1, 1): u 1, v 0
  EXPECT_EQ(uv[5 * 2 + 4], 0.0f);
}

// Each triangle as its three corner positions, starting at the smallest
// corner (winding kept), the list sorted.
std::vector<std::vector<float>> TriangleSet(const Mesh& mesh) {
  std::vector<std::vector<float>> set;
  for (uint32_t t = 0; t < mesh.GetTriangleCount(); ++t) {
    std::vector<std::vector<float>> corners;
    for (int k = 0; k < 3; ++k) {
      const float* p = reinterpret_cast<const float*>(mesh.GetVertices().data() +
                                                      mesh.GetIndex(t * 3 + k) * mesh.GetStride());
      corners.push_back({p[0], p[1], p[2]});
    }
    std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
    set.push_back({});
    for (const auto& c : corners) set.back().insert(set.back().end(), c.begin(), c.end());
  }
  std::sort(set.begin(), set.end());
  return set;
}

TEST_F(MeshTest, LoadTimeReorderingKeepsTheTrianglesAndTheBuffersInStep) {
  // A 6 x 6 grid listed column by column, a poor order for a vertex cache.
  std::vector<PackVertex> v;
  for (int i = 0; i <= 6; ++i) {
    for (int j = 0; j <= 6; ++j) v.push_back({{static_cast<float>(i), static_cast<float>(j), 0}, {0, 0, -1}, {0, 0}});
  }
  std::vector<uint16_t> indices;
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 6; ++i) {
      // Vertex i * 7 + j is column i, row j; b is the next column, c the next row and d the
      // diagonal.
      const uint16_t a = static_cast<uint16_t>(i * 7 + j), b = a + 7, c = a + 1, d = b + 1;
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }
  Mesh* plain = Make(PackMesh(v, indices), false);
  Mesh* reordered = Make(PackMesh(v, indices), true);
  EXPECT_EQ(TriangleSet(*reordered), TriangleSet(*plain));
  // A changed index list shows that the reordering actually ran.
  EXPECT_NE(reordered->GetIndices(), plain->GetIndices());
  // The drawn copies hold the reordered data too.
  EXPECT_EQ(std::memcmp(reordered->GetVertexBuffer()->GetData(false), reordered->GetVertices().data(),
                        reordered->GetVertices().size()),
            0);
  EXPECT_EQ(std::memcmp(reordered->GetIndexBuffer()->GetData(false), reordered->GetIndices().data(),
                        reordered->GetIndices().size() * 2),
            0);
}

TEST_F(MeshTest, FrustumResultIsCachedPerWorldMatrixAndPlanes) {
  Camera camera("Eye");
  camera.SetAspectRatio(1.0f);
  camera.GetWorldMatrix() = scenetest::Translation(0, 0, 100);  // looking down -z at the squares
  camera.Apply(nullptr);
  Mesh* mesh = Make(TwoSquares());
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  // 500 along x is far outside the camera's view.
  const D3DXMATRIX here = scenetest::Translation(0, 0, 0), away = scenetest::Translation(500, 0, 0);
  cache->SetTransform(D3DTS_WORLD, &here);
  EXPECT_TRUE(mesh->IsInFrustum(true));

  // The owner moves out of view, but neither the device's world matrix nor
  // the planes changed: the cached answer stands.
  owner_.object.SetWorldMatrix(away);
  EXPECT_TRUE(mesh->IsInFrustum(true));
  cache->SetTransform(D3DTS_WORLD, &away);
  // A new device world matrix makes the mesh recompute, now from its owner's world matrix, which
  // is away.
  EXPECT_FALSE(mesh->IsInFrustum(true));
  // Without the update flag nothing is recomputed.
  owner_.object.SetWorldMatrix(here);
  cache->SetTransform(D3DTS_WORLD, &here);
  // With false the last cached answer, false, comes back even though everything is now in view;
  // true then recomputes.
  EXPECT_FALSE(mesh->IsInFrustum(false));
  EXPECT_TRUE(mesh->IsInFrustum(true));
  // The uncached box test with the camera's planes.
  EXPECT_TRUE(mesh->IsBoxInFrustum(Camera::GetFrustumPlanes()));
  owner_.object.SetWorldMatrix(away);
  EXPECT_FALSE(mesh->IsBoxInFrustum(Camera::GetFrustumPlanes()));
}

TEST_F(MeshTest, CopiesShareTheBuffersAndClonesOwnTheirVertices) {
  Mesh* mesh = Make(TwoSquares());
  // The copy constructor shares the source's buffers and its vertex vector. Each new mesh is given
  // one reference and is released through ReleaseMesh when meshes_ goes away.
  auto* copy = new Mesh(*mesh);
  copy->AddRef();
  meshes_.emplace_back(copy, meshtest::ReleaseMesh);
  Mesh* clone = mesh->Clone();
  clone->AddRef();
  meshes_.emplace_back(clone, meshtest::ReleaseMesh);
  EXPECT_EQ(copy->GetRefCount(), 1);
  EXPECT_EQ(clone->GetRefCount(), 1);

  EXPECT_EQ(copy->GetVertexBuffer(), mesh->GetVertexBuffer());
  EXPECT_EQ(&copy->GetVertices(), &mesh->GetVertices());
  EXPECT_NE(clone->GetVertexBuffer(), mesh->GetVertexBuffer());
  EXPECT_NE(&clone->GetVertices(), &mesh->GetVertices());
  // A clone shares the index buffer but owns a vertex buffer, named after the source's with
  // "_clone" appended.
  EXPECT_EQ(clone->GetIndexBuffer(), mesh->GetIndexBuffer());
  EXPECT_EQ(clone->GetVertexBuffer()->GetName(), "Rock_mesh00_clone");
  ASSERT_EQ(clone->GetVertexBuffer()->GetDataLength(), mesh->GetVertexBuffer()->GetDataLength());
  EXPECT_EQ(std::memcmp(clone->GetVertexBuffer()->GetData(false), mesh->GetVertexBuffer()->GetData(false),
                        mesh->GetVertexBuffer()->GetDataLength()),
            0);
  // A clone's vertices move alone.
  reinterpret_cast<float*>(clone->GetVertices().data())[0] = 42.0f;
  // The source keeps -1, the x of TwoSquares' first vertex.
  EXPECT_EQ(reinterpret_cast<const float*>(mesh->GetVertices().data())[0], -1.0f);
}

// One occluder's volume: the box |x|, |y| < 2 beyond z = 5, each plane
// positive outside it.
class ShadowBox : public OcclusionVolumes {
 public:
  size_t GetOccluderVolumeCount() const override { return count; }
  // Every index returns the same planes; count decides how many volumes are tried.
  const D3DXPLANE* GetOccluderVolume(size_t) const override { return planes; }
  D3DXPLANE planes[5] = {{-1, 0, 0, -2}, {1, 0, 0, -2}, {0, -1, 0, -2}, {0, 1, 0, -2}, {0, 0, -1, 5}};
  size_t count = 1;
};

TEST_F(MeshTest, AnOccluderVolumeHidesTheBoxesWhollyInside) {
  Mesh* mesh = Make(TwoSquares());  // x, y in [-1, 1], z in [1, 3]
  ShadowBox shadow;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const struct {
    const char* what;
    D3DXMATRIX world;
    bool tested;
    size_t volumes;
    bool hidden;
  } cases[] = {
      {"wholly inside", scenetest::Translation(0, 0, 10), true, 1, true},
      {"in front of the occluder", scenetest::Translation(0, 0, 0), true, 1, false},
      {"reaching out at the side", scenetest::Translation(1.5f, 0, 10), true, 1, false},
      {"owner not tested", scenetest::Translation(0, 0, 10), false, 1, false},
      {"no occluders", scenetest::Translation(0, 0, 10), true, 0, false},
  };
  // Before SetOcclusionData there are no volumes, so the mesh is never occluded.
  EXPECT_FALSE(mesh->IsOccluded(device_));  // no culler given
  mesh->SetOcclusionData(&shadow);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cache->SetTransform(D3DTS_WORLD, &c.world);
    // An owner that is not occlusion-tested is never reported hidden, even inside a volume.
    owner_.occlusionTested = c.tested;
    shadow.count = c.volumes;
    EXPECT_EQ(mesh->IsOccluded(device_), c.hidden);
    // WasOccluded reports the result of the last IsOccluded.
    EXPECT_EQ(mesh->WasOccluded(), c.hidden);
  }
}

TEST_F(MeshTest, DrawingNullsTheUnusedStreamsAndCountsTriangles) {
  Mesh* mesh = Make(TwoSquares());
  mesh->SetUseMaterial(false);
  Mesh::ResetDrawnTriangleCount();
  Mesh::ResetDrawCallCount();
  device_->ClearCalls();
  mesh->Render(device_);
  EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), 1u);
  const auto* draw = device_->Last("DrawIndexedPrimitive");
  ASSERT_NE(draw, nullptr);
  // In the recorded DrawIndexedPrimitive call, argument 5 is the primitive count: the 4 triangles
  // of both squares in one call.
  EXPECT_EQ(draw->args[5], 4u);
  EXPECT_EQ(Mesh::GetDrawnTriangleCount(), 4u);
  EXPECT_EQ(Mesh::GetDrawCallCount(), 1u);
  bool nulled = false;
  for (const auto& call : device_->Calls()) {
    // Stream 1 is bound to a null buffer because the mesh uses no second stream.
    if (call.method == "SetStreamSource" && call.args[0] == 1 && call.args[1] == 0) nulled = true;
  }
  EXPECT_TRUE(nulled);
  // A state level of 0 shows that rendering popped every device state it pushed.
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
  // The bound buffers hold the device.
  device_->SetIndices(nullptr);
  // Both bindings are cleared before teardown.
  device_->SetStreamSource(0, nullptr, 0, 0);
}

}  // namespace
