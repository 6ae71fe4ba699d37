// Occlusion culling on the real headless device: a quad hidden behind an
// occluder quad is not drawn; moved out from behind it, or larger than the
// hidden region, it is. Probed on pixels.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <memory>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Effects/Material.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "OcclusionCuller.h"
#include "geom_test_util.h"
#include "graphics_fixture.h"

namespace gfxtest {
namespace {

class OcclusionPixelsTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    scene_.AddFlatMaterial();
    camera_ = std::make_unique<Camera>("Eye");
    camera_->SetAspectRatio(1.0f);
    DeviceStateManager* cache = DeviceStateManager::GetInstance();
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    target_.reset();
    occluder_.reset();
    camera_.reset();
    Camera::ClearAppliedCamera();
    scene_.materials.clear();
    CBufferManager<IDirect3DVertexBuffer9>::ReleaseInstance();
    CBufferManager<IDirect3DIndexBuffer9>::ReleaseInstance();
    GraphicsTest::TearDown();
  }

  // The occluder (a 20 x 20 quad 20 units ahead) and a quad of `size` 40
  // units ahead at x, drawn white without its material.
  void Build(float size, float x) {
    occluder_ = geomtest::MakeQuad(scene_, "WallOccluder", 20.0f, 0, 0, -20);
    occluder_->ClearOcclusionTested();
    occluder_->SetVisible(false, false);
    culler_.AddOccluder(occluder_.get());
    target_ = geomtest::MakeQuad(scene_, "Target", size, x, 0, -40);
    target_->GetMesh(0)->SetUseMaterial(false);
    target_->GetMesh(0)->SetOcclusionData(&culler_);
  }

  std::vector<D3DCOLOR> Frame() {
    real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
    real_->BeginScene();
    camera_->Apply(device_);
    culler_.Update(camera_.get());
    occluder_->GetPart(0)->Render(device_);  // hidden: draws nothing
    target_->GetPart(0)->Render(device_);
    real_->EndScene();
    return ReadTarget();
  }

  geomtest::TestScene scene_;
  std::unique_ptr<Camera> camera_;
  OcclusionCuller culler_;
  std::unique_ptr<GeomObject> occluder_;
  std::unique_ptr<GeomObject> target_;
};

TEST_F(OcclusionPixelsTest, AQuadBehindTheOccluderIsNotDrawn) {
  Build(10.0f, 0.0f);
  const auto hidden = Frame();
  EXPECT_COLOR(PixelAt(hidden, kSize / 2, kSize / 2), 0xFF000040u, 1);
  EXPECT_TRUE(target_->GetMesh(0)->WasOccluded());
  ASSERT_EQ(culler_.GetVolumes().size(), 1u);

  // Moved from behind it: drawn.
  D3DXMatrixTranslation(&target_->GetWorldMatrix(), 28.0f, 0.0f, -40.0f);
  const auto shown = Frame();
  EXPECT_FALSE(target_->GetMesh(0)->WasOccluded());
  // 28 units right at depth 40 with a 90-degree view: 22 pixels right of
  // the middle (the shadow ends at 20 units).
  EXPECT_COLOR(PixelAt(shown, kSize / 2 + 22, kSize / 2), 0xFFFFFFFFu, 1);
  EXPECT_COLOR(PixelAt(shown, 4, 4), 0xFF000040u, 1);
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
}

TEST_F(OcclusionPixelsTest, AnOccluderTurnedAwayFromTheEyeHidesAsWell) {
  Build(10.0f, 0.0f);
  D3DXMATRIX turn, move;
  D3DXMatrixRotationY(&turn, D3DX_PI);
  D3DXMatrixTranslation(&move, 0.0f, 0.0f, -20.0f);
  occluder_->GetWorldMatrix() = turn * move;
  const auto frame = Frame();
  EXPECT_TRUE(target_->GetMesh(0)->WasOccluded());
  EXPECT_COLOR(PixelAt(frame, kSize / 2, kSize / 2), 0xFF000040u, 1);
}

TEST_F(OcclusionPixelsTest, AQuadReachingPastTheHiddenRegionIsDrawn) {
  Build(44.0f, 0.0f);  // wider than the occluder's shadow at that depth (40 units)
  const auto frame = Frame();
  EXPECT_FALSE(target_->GetMesh(0)->WasOccluded());
  EXPECT_COLOR(PixelAt(frame, kSize / 2, kSize / 2), 0xFFFFFFFFu, 1);
}

TEST_F(OcclusionPixelsTest, AnOccluderOutsideTheViewBuildsNoVolume) {
  Build(10.0f, 0.0f);
  D3DXMatrixTranslation(&occluder_->GetWorldMatrix(), 0.0f, 0.0f, 20.0f);  // behind the eye
  const auto frame = Frame();
  EXPECT_TRUE(culler_.GetVolumes().empty());
  EXPECT_COLOR(PixelAt(frame, kSize / 2, kSize / 2), 0xFFFFFFFFu, 1);
}

}  // namespace
}  // namespace gfxtest
