// One headless frame of additive particles and of fading smoke, probed in
// the middle of the quads and beside them.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <memory>

#include "DeviceStateManager.h"
#include "ParticleSystem.h"
#include "Smoke.h"
#include "TexMap.h"
#include "graphics_fixture.h"
#include "scene_pack_fixture.h"

namespace gfxtest {
namespace {

// A system whose particle texture is given by the test.
template <class Base>
class Textured : public Base {
 public:
  using Base::Base;
  void UseTexture(IDirect3DTexture9* texture) {
    this->m_particleMap->ClearTextures();
    this->m_particleMap->AddTexture(texture);
  }
};

using scenepack::Translation;

class ParticlePixelsTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    DeviceStateManager* cache = DeviceStateManager::GetInstance();
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    // One unit a pixel, the target's middle at the origin.
    D3DXMatrixOrthoLH(&projection, static_cast<float>(kSize), static_cast<float>(kSize), 0.0f, 100.0f);
    cache->SetTransform(D3DTS_VIEW, &view);
    cache->SetTransform(D3DTS_PROJECTION, &projection);
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  void TearDown() override {
    for (DWORD stage = 0; stage < 2; ++stage) real_->SetTexture(stage, nullptr);
    if (texture_) texture_->Release();
    GraphicsTest::TearDown();
  }
  // A 4 x 4 texture of one colour.
  IDirect3DTexture9* Solid(D3DCOLOR color) {
    EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture_->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y) {
      auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
      for (int x = 0; x < 4; ++x) row[x] = color;
    }
    texture_->UnlockRect(0);
    return texture_;
  }
  template <class System>
  std::unique_ptr<Textured<System>> Make(float birthTime, uint32_t size) {
    auto system =
        std::make_unique<Textured<System>>(device_, "none.png", 0.0f, Translation(0, 0, 10), Translation(0, 0, 0),
                                           Translation(0, 0, 0), 10.0f, birthTime, 0.0f);
    system->SetAngles(0, 0.0f, 0.0f);
    system->SetEmission(false);
    system->SetParticleSize(size);
    system->SetMaxParticles(1);
    system->SetPendingCount(1);
    return system;
  }
  template <class Draw>
  std::vector<D3DCOLOR> Frame(D3DCOLOR clear, Draw draw) {
    real_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
    real_->BeginScene();
    draw();
    real_->EndScene();
    return ReadTarget();
  }

  IDirect3DTexture9* texture_ = nullptr;
};

TEST_F(ParticlePixelsTest, ParticlesAddTheirTextureToTheFrame) {
  auto system = Make<ParticleSystem>(0.0f, 40);  // a diamond 20 pixels from its middle to each corner
  system->UseTexture(Solid(0xFF804000));
  system->Update(0.01f);
  ASSERT_EQ(system->GetParticleCount(), 1u);
  const auto target = Frame(0xFF102030, [&] { system->Render(); });
  EXPECT_COLOR(PixelAt(target, kSize / 2, kSize / 2), 0xFF906030u, 3);
  EXPECT_COLOR(PixelAt(target, kSize / 2 + 6, kSize / 2 - 5), 0xFF906030u, 3);
  EXPECT_COLOR(PixelAt(target, 6, kSize / 2), 0xFF102030u, 1);  // beside the quad
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
  system.reset();
}

TEST_F(ParticlePixelsTest, SmokeFadesInWhileItGrowsAndBlendsOverTheFrame) {
  auto smoke = Make<Smoke>(1.0f, 80);
  smoke->SetMaxParticles(1);
  smoke->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
  smoke->UseTexture(Solid(0xFFFFFFFF));
  smoke->Update(0.5f);  // half its birth time: half the size, half the alpha
  ASSERT_EQ(smoke->GetParticleCount(), 1u);
  const auto faded = Frame(0xFF000080, [&] { smoke->RenderFaded(); });
  EXPECT_COLOR(PixelAt(faded, kSize / 2, kSize / 2), 0xFF008040u, 3);
  EXPECT_COLOR(PixelAt(faded, 4, kSize / 2), 0xFF000080u, 1);

  // The additive variant: the full vertex colour added to the frame.
  const auto added = Frame(0xFF200000, [&] { smoke->Render(); });
  EXPECT_COLOR(PixelAt(added, kSize / 2, kSize / 2), 0xFF20FF00u, 3);
  smoke.reset();
}

}  // namespace
}  // namespace gfxtest
