// The heat-haze grid: its size and index width, the weights its shape gives,
// texture coordinates that put each vertex at its own place on the screen
// without noise, and the sheet drawn on pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "AirRefractionGrid.h"
#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Utils/Log.h"
#include "graphics_fixture.h"
#include "scene_pack_fixture.h"

namespace {

class AirRefractionTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ScenePack::Scene pack = scenepack::BuildSmallPack();
    // The shape: a square of 91 x 91 vertices standing in the xy plane, so
    // its "height" (y) runs from -0.5 to 0.5 across it. The corners span a
    // level sheet one unit below the camera, from z = -2 to -8, right to
    // left, whose top the camera sees.
    scenepack::AddSquareObject(pack, "Airplane01", "White", scenepack::Translation(0, 0, -5), 1.0f, 90);
    scenepack::AddSquareObject(pack, "Tiny", "White", scenepack::Translation(0, 0, -5), 1.0f, 2);
    scenepack::AddSquareObject(pack, "Dummy01", "White", scenepack::Translation(3, -1, -2), 0.1f);
    scenepack::AddSquareObject(pack, "Dummy02", "White", scenepack::Translation(-3, -1, -8), 0.1f);
    storage_.Add("haze.sss", pack);
    scene_ = std::make_unique<Scene>(device_);
    scene_->ParseSceneFile("haze.sss");
    scene_->Load("haze.sss", nullptr);
    scene_->GetRootObject()->UpdateHierarchy();
  }
  void TearDown() override {
    scene_.reset();
    GraphicsTest::TearDown();
  }
  std::unique_ptr<AirRefractionGrid> Build(uint16_t a, uint16_t b, const char* shape = "Airplane01") {
    return AirRefractionGrid::Build(DeviceStateManager::GetInstance(), a, b, scene_->FindObject("Dummy01", 3),
                                    scene_->FindObject("Dummy02", 3), scene_->FindGeomObject(shape)->GetMesh(0));
  }

  scenepack::PackStorage storage_;
  std::unique_ptr<Scene> scene_;
};

TEST_F(AirRefractionTest, SizesWeightsAndRefusedShapes) {
  auto grid = Build(91, 71);
  ASSERT_TRUE(grid->IsReady());
  EXPECT_EQ(grid->GetVertexCount(), 6461u);
  EXPECT_EQ(grid->GetIndexCount(), 37800u);
  float lowest = 0, highest = -1;
  for (int j = 0; j < 91; ++j)
    for (int i = 0; i < 71; ++i) {
      lowest = std::min(lowest, grid->GetWeight(j, i));
      highest = std::max(highest, grid->GetWeight(j, i));
    }
  EXPECT_FLOAT_EQ(lowest, -1.0f);
  EXPECT_FLOAT_EQ(highest, 0.0f);

  auto wide = Build(300, 300);  // 536,406 indices: 32-bit
  EXPECT_TRUE(wide->IsReady());
  EXPECT_EQ(wide->GetIndexCount(), 536406u);

  // A shape smaller than the 91 x 71 grid, or a single column: no grid.
  const size_t mark = GetProgramLog()->GetText().size();
  EXPECT_FALSE(Build(91, 71, "Tiny")->IsReady());
  EXPECT_FALSE(Build(1, 71)->IsReady());
  EXPECT_NE(GetProgramLog()->GetText().find("Heat haze: no grid", mark), std::string::npos);
}

TEST_F(AirRefractionTest, WithoutNoiseEachVertexSamplesItsOwnPlace) {
  auto grid = Build(11, 11);
  Camera* camera = scene_->FindCamera("Camera01");
  ASSERT_NE(camera, nullptr);
  grid->SetCamera(camera);
  grid->Update(0.5f, 0.2f, 1.0f, 0.0f, 9.0f);
  // The middle vertex, at (0, -1, -5) under a 90-degree view: u 0.5 and
  // v (1 + 1/5) / 2.
  const D3DXVECTOR2 middle = grid->GetTexCoord(5, 5);
  EXPECT_NEAR(middle.x, 0.5f, 1e-3f);
  EXPECT_NEAR(middle.y, 0.6f, 1e-3f);
  // The first vertex (right, near) samples right of and below the middle.
  const D3DXVECTOR2 corner = grid->GetTexCoord(0, 0);
  EXPECT_GT(corner.x, 0.5f);
  EXPECT_GT(corner.y, 0.6f);
  // Noise moves the vertices whose shape is low.
  grid->Update(0.37f, 0.23f, 1.1f, 0.05f, 9.0f);
  EXPECT_NE(grid->GetTexCoord(5, 5).x, middle.x);
  // The places follow the camera: with a wider field of view the corner
  // samples nearer the middle, the middle where it was.
  camera->SetFieldOfView(camera->GetFieldOfView() * 1.5f);
  grid->Update(0.1f, 0.2f, 1.0f, 0.0f, 9.0f);
  EXPECT_NEAR(grid->GetTexCoord(5, 5).x, 0.5f, 1e-3f);
  EXPECT_LT(grid->GetTexCoord(0, 0).x, corner.x);
  EXPECT_LT(grid->GetTexCoord(0, 0).y, corner.y);
}

TEST_F(AirRefractionTest, TheSheetShowsTheTextureOnScreen) {
  auto grid = Build(11, 11);
  Camera* camera = scene_->FindCamera("Camera01");
  grid->SetCamera(camera);
  grid->Update(0.0f, 0.2f, 1.0f, 0.0f, 0.0f);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  texture->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF20C040;
  texture->UnlockRect(0);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->BeginScene();
  camera->Apply(device_);
  grid->Draw(texture);
  device_->EndScene();
  const auto target = ReadTarget();
  EXPECT_COLOR(PixelAt(target, kSize / 2, 40), 0xFF20C040u, 8);  // on the sheet
  EXPECT_COLOR(PixelAt(target, kSize / 2, 10), 0xFF000000u, 0);   // above its far edge
  texture->Release();
}

}  // namespace
