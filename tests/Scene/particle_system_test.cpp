// Particle systems on the recording device: emission counts, sub-steps,
// positions after known steps, the array limit, drawing calls and smoke.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "Effects/ControlEffect.h"
#include "Graphics/DeviceStateManager.h"
#include "Object.h"
#include "ParticleSystem.h"
#include "Smoke.h"
#include "scene_test_util.h"

namespace scenetest {
namespace {

class ParticleTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    std::srand(7);
  }
  // rate per second, live 2 s, no birth or hide time, start at (1, 2, 3)
  // with velocity (10, 0, 0) and acceleration (0, 0, -10).
  template <class T = ParticleSystem>
  std::unique_ptr<T> Make(float rate, float liveTime = 2.0f) {
    auto system =
        std::make_unique<T>(device_, "no such texture.jpg", rate, Translation(1.0f, 2.0f, 3.0f),
                            Translation(10.0f, 0.0f, 0.0f), Translation(0.0f, 0.0f, -10.0f), liveTime, 0.0f, 0.0f);
    system->SetAngles(0, 0.0f, 0.0f);
    return system;
  }
};

TEST_F(ParticleTest, SubStepsOfATenthIntegrateVelocityAndGravity) {
  auto system = Make(0.0f);
  system->SetEmission(false);
  system->SetPendingCount(1);
  system->SetMaxParticles(4);
  system->Update(0.0f);
  EXPECT_EQ(system->GetParticleCount(), 0u);
  EXPECT_EQ(system->GetPendingCount(), 1);

  system->Update(0.35f);  // steps of 0.1, 0.1, 0.1 and 0.05
  ASSERT_EQ(system->GetParticleCount(), 1u);
  const Particle& p = system->GetParticles()[0];
  EXPECT_NEAR(p.age, 0.35f, 1e-6f);
  float z = 3.0f, vz = 0.0f;
  for (float dt : {0.1f, 0.1f, 0.1f, 0.05f}) {
    vz += -10.0f * dt;
    z += vz * dt;
  }
  EXPECT_NEAR(p.M._41, 1.0f + 10.0f * 0.35f, 1e-5f);
  EXPECT_NEAR(p.M._42, 2.0f, 1e-6f);
  EXPECT_NEAR(p.M._43, z, 1e-5f);
  EXPECT_NEAR(p.dM._43, -3.5f, 1e-5f);
  EXPECT_EQ(system->GetPendingCount(), 0);
}

TEST_F(ParticleTest, EmissionWaitsForAWholeParticleAndDropsTheFraction) {
  auto system = Make(2.0f);  // maximum trunc(2 x 2) = 4
  EXPECT_EQ(system->GetMaxParticles(), 4u);
  system->Update(0.2f);  // 0.4 particles due
  EXPECT_EQ(system->GetParticleCount(), 0u);
  EXPECT_NEAR(system->GetEmissionAccumulator(), 0.2f, 1e-6f);
  system->Update(0.1f);
  EXPECT_EQ(system->GetParticleCount(), 0u);
  system->Update(0.1f);
  system->Update(0.1f);  // 0.5 s: one particle, the rest dropped
  EXPECT_EQ(system->GetParticleCount(), 1u);
  EXPECT_EQ(system->GetEmissionAccumulator(), 0.0f);
  // Never more than the maximum, whatever is due.
  system->SetParticlesPerSecond(1000.0f);
  system->Update(0.1f);
  EXPECT_EQ(system->GetParticleCount(), 4u);
}

TEST_F(ParticleTest, APendingBurstIgnoresRateAndEmissionFlag) {
  auto system = Make(1.0f, 10.0f);
  system->SetEmission(false);
  system->SetPendingCount(6);
  system->Update(0.01f);
  EXPECT_EQ(system->GetParticleCount(), 6u);
  system->Update(0.5f);
  EXPECT_EQ(system->GetParticleCount(), 6u);  // no emission of its own

  // Reset keeps the pending count, capped by the room at the next step.
  system->SetPendingCount(20);
  system->Reset();
  EXPECT_EQ(system->GetParticleCount(), 0u);
  EXPECT_EQ(system->GetPendingCount(), 20);
  system->Update(0.01f);
  EXPECT_EQ(system->GetParticleCount(), 10u);
}

TEST_F(ParticleTest, FixedRateUsesTheRateDrawnAtThePreviousEmission) {
  auto system = Make(100.0f);
  system->SetParticlesPerSecondNoise(60.0f);
  system->SetFixedRate(true);
  system->SetPendingCount(1);
  system->Update(0.01f);  // the burst draws the current rate
  const float rate = system->GetCurrentRate();
  ASSERT_NE(rate, 100.0f);
  system->Update(0.1f);
  EXPECT_EQ(system->GetParticleCount(), 1u + static_cast<uint32_t>(0.1f * rate));
}

TEST_F(ParticleTest, ParticlesDieAfterTheStepInWhichTheyOutliveTheirTime) {
  auto system = Make(0.0f, 0.25f);
  system->SetEmission(false);
  system->SetMaxParticles(2);
  system->SetPendingCount(2);
  system->Update(0.1f);
  system->Update(0.1f);
  system->Update(0.1f);  // age 0.3, not yet removed
  EXPECT_EQ(system->GetParticleCount(), 2u);
  system->Update(0.1f);
  EXPECT_EQ(system->GetParticleCount(), 0u);
}

TEST_F(ParticleTest, SlowDownBelowItsHeightAndEmitterObject) {
  auto system = Make(0.0f);
  system->SetEmission(false);
  Object emitter("emitter");
  emitter.SetWorldMatrix(Translation(5.0f, 6.0f, 7.0f));
  system->SetEmitterObject(&emitter);
  system->SetSlowDown(100.0f, 0.5f, 1.0f, 1.0f);
  system->SetMaxParticles(1);
  system->SetPendingCount(1);
  system->Update(0.1f);
  const Particle& p = system->GetParticles()[0];
  EXPECT_NEAR(p.M._41, 5.0f + 10.0f * 0.1f, 1e-5f);  // moved before the slow-down
  EXPECT_NEAR(p.M._42, 6.0f, 1e-6f);
  EXPECT_NEAR(p.dM._41, 5.0f, 1e-5f);
  EXPECT_NEAR(p.dM._43, -1.0f, 1e-6f);  // the z factor is 1: gravity only
}

TEST_F(ParticleTest, AtMost16383ParticlesLoggedOnceAndSmallerMaximaIgnored) {
  auto system = Make(10000.0f, 2.0f);
  EXPECT_EQ(system->GetMaxParticles(), ParticleSystem::kMaxParticleLimit);
  system->SetMaxParticles(30000);
  const std::string log = NewLog();
  const std::string line = "ParticleSystem: 20000 particles asked for; at most 16383 are kept";
  EXPECT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find("particles asked for", log.find(line) + line.size()), std::string::npos);
  EXPECT_EQ(system->GetIndices().size(), 16383u * 6);
  EXPECT_EQ(system->GetIndices().back(), 65531);  // vertex 4 x 16383 - 1
  EXPECT_EQ(system->GetVertices().size(), 16383u * 4);

  auto small = Make(5.0f, 2.0f);
  small->SetMaxParticles(4);
  EXPECT_EQ(small->GetMaxParticles(), 10u);
  const std::vector<uint16_t> firstQuad(small->GetIndices().begin(), small->GetIndices().begin() + 12);
  EXPECT_EQ(firstQuad, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
}

TEST_F(ParticleTest, DrawsCameraFacingQuadsInOneCall) {
  auto system = Make(0.0f);
  system->SetEmission(false);
  device_->ClearCalls();
  system->Render();
  EXPECT_EQ(device_->Count("SetTransform"), 1u);  // only the world transform
  EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), 0u);

  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  DeviceStateManager::GetInstance()->SetTransform(D3DTS_VIEW, &identity);
  system->SetParticleSize(10);
  system->SetMaxParticles(2);
  system->SetPendingCount(2);
  system->Update(0.0001f);
  device_->ClearCalls();
  system->Render();
  const auto* draw = device_->Last("DrawIndexedPrimitiveUP");
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->args[0], static_cast<uint64_t>(D3DPT_TRIANGLELIST));
  EXPECT_EQ(draw->args[2], 8u);  // vertices
  EXPECT_EQ(draw->args[3], 4u);  // triangles
  EXPECT_EQ(draw->args[7], 32u);
  const auto* fvf = device_->Last("SetFVF");
  ASSERT_NE(fvf, nullptr);
  EXPECT_EQ(fvf->args[0], 0x112u);
  // Identity view: right is x, up is y; the quad spans half the size.
  const ParticleVertex& v0 = system->GetVertices()[0];
  const D3DXVECTOR3 p(&system->GetParticles()[0].M._41);
  EXPECT_NEAR(v0.x, p.x - 5.0f, 1e-3f);
  EXPECT_NEAR(system->GetVertices()[1].y, p.y + 5.0f, 1e-3f);
  EXPECT_EQ(v0.nz, 1.0f);
  EXPECT_EQ(system->GetVertices()[3].u, 1.0f);
  // The states go back after the draw.
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  EXPECT_EQ(cache->GetStateLevel(), 0u);
  EXPECT_EQ(cache->GetRenderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_ZERO));
  EXPECT_EQ(device_->RenderState(D3DRS_ZWRITEENABLE), static_cast<DWORD>(TRUE));
}

TEST_F(ParticleTest, SmokeColoursItsQuadsAndFadesOutOverTheHideTime) {
  auto smoke = std::make_unique<Smoke>(device_, "none.tga", 0.0f, Translation(0, 0, 0), Translation(0, 0, 0),
                                       Translation(0, 0, 0), 1.0f, 0.0f, 0.4f);
  smoke->SetAngles(0, 0.0f, 0.0f);
  smoke->SetEmission(false);
  smoke->SetMaxParticles(3);
  EXPECT_EQ(smoke->GetStore().size(), 12u);
  smoke->SetShrink(true);
  smoke->SetColor(1.0f, 0.5f, 0.0f, 1.0f);
  smoke->SetPendingCount(1);
  smoke->Update(0.75f);  // 0.25 s of life left of a hide time of 0.4
  device_->ClearCalls();
  smoke->RenderBlended();
  const auto* draw = device_->Last("DrawIndexedPrimitiveUP");
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->args[7], 28u);
  EXPECT_EQ(device_->Last("SetFVF")->args[0], 0x1C2u);
  EXPECT_EQ(smoke->GetStore()[0].diffuse, 0x9FFF8000u);  // alpha 0.625
  EXPECT_EQ(smoke->GetStore()[0].specular, 0u);
  EXPECT_EQ(device_->Count("GetTransform"), 1u);  // the view read from the device
}

// A stalled frame, or an endless one, is caught up as far as a particle's
// life reaches: the call returns, and the particles are the young ones a
// steady emission leaves.
TEST_F(ParticleTest, HugeAndEndlessFrameTimesAreCaughtUpWithinALife) {
  for (float seconds : {2.0e6f, std::numeric_limits<float>::infinity()}) {
    auto system = Make(10.0f, 2.0f);
    system->SetMaxParticles(100);
    system->Update(seconds);
    EXPECT_GT(system->GetParticleCount(), 0u) << seconds;
    EXPECT_LE(system->GetParticleCount(), 100u) << seconds;
    for (const Particle& p : system->GetParticles()) EXPECT_LE(p.age, 2.0f + 0.1f) << seconds;
    system->Update(0.1f);  // and goes on as before
  }
  EXPECT_NE(NewLog().find("Particle system: a frame time of"), std::string::npos);
}

}  // namespace
}  // namespace scenetest
