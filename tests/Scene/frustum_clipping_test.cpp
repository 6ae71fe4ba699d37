// FrustumClipping: triangles kept, clipped into fans with new vertices on
// the plane, or dropped; no camera, no cull.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Camera.h"
#include "FrustumClipping.h"
#include "scene_test_util.h"

namespace {

struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

class FrustumClippingTest : public scenetest::SceneTest {
 protected:
  // A mesh of the given vertices, one triangle per three.
  std::unique_ptr<FrustumClipping> Clipper(const std::vector<Vertex>& vertices) {
    auto vb = CVertexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(vertices.size() * sizeof(Vertex)), kFvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "mesh");
    std::memcpy(vb->GetData(true), vertices.data(), vertices.size() * sizeof(Vertex));
    auto ib = CIndexBufferManager::GetInstance()->CreateBuffer(static_cast<UINT>(vertices.size() * 2), D3DFMT_INDEX16,
                                                               D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "mesh");
    auto* indices = reinterpret_cast<uint16_t*>(ib->GetData(true));
    for (size_t i = 0; i < vertices.size(); ++i) indices[i] = static_cast<uint16_t>(i);
    return std::make_unique<FrustumClipping>(vb, ib);
  }
  Vertex At(int index, const FrustumClipping& c) const {
    Vertex v;
    std::memcpy(&v, c.GetVertexBuffer()->GetData(false) + index * sizeof(Vertex), sizeof v);
    return v;
  }
};

TEST_F(FrustumClippingTest, KeepsClipsAndDrops) {
  // The camera at the origin looks along -z: near plane at z = -10.
  Camera camera("Eye");
  camera.SetAspectRatio(1.0f);
  camera.UpdateView();
  std::vector<Vertex> mesh = {
      {0, 0, -50, 0, 0, 1, 0, 0}, {10, 0, -50, 0, 0, 1, 1, 0}, {0, 10, -50, 0, 0, 1, 0, 1},  // inside
      {0, 0, -30, 0, 0, 1, 0, 0}, {0, 0, -5, 0, 0, 1, 0, 1},   {2, 0, -30, 0, 0, 1, 1, 0},   // crosses near
      {0, 0, 50, 0, 0, 1, 0, 0},  {1, 0, 50, 0, 0, 1, 0, 0},   {0, 1, 50, 0, 0, 1, 0, 0},    // behind
  };
  auto clipper = Clipper(mesh);
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);

  clipper->CullTrianglesToFrustum(world);
  EXPECT_EQ(clipper->GetIndexCount(), 0);
  EXPECT_NE(NewLog().find("FrustumClipping: no camera set"), std::string::npos);

  clipper->SetCamera(&camera);
  clipper->CullTrianglesToFrustum(world);
  // The inside triangle, then the clipped one as a quad (two triangles).
  ASSERT_EQ(clipper->GetIndexCount(), 9);
  ASSERT_EQ(clipper->GetVertexCount(), 11);
  const auto* indices = reinterpret_cast<const uint16_t*>(clipper->GetIndexBuffer()->GetData(false));
  EXPECT_EQ(indices[0], 0);
  EXPECT_EQ(indices[1], 1);
  EXPECT_EQ(indices[2], 2);
  for (int n : {9, 10}) {
    const Vertex v = At(n, *clipper);
    EXPECT_NEAR(v.z, -10.0f, 1e-3f) << n;  // new vertices sit on the near plane
    EXPECT_NEAR(v.nz, 1.0f, 1e-6f);
  }
  // Along 3 -> 4 (z -30 to -5, v 0 to 1) the cut is at 0.8; along 4 -> 5 at 0.2.
  EXPECT_NEAR(At(9, *clipper).v, 0.8f, 1e-4f);
  EXPECT_NEAR(At(10, *clipper).x, 0.4f, 1e-4f);
  EXPECT_NEAR(At(10, *clipper).u, 0.2f, 1e-4f);
  for (int i = 3; i < 9; ++i) EXPECT_LT(indices[i], 11);
}

}  // namespace
