// One frame of the largest particle system (16,383 particles) on the
// headless device: advanced by a 60 Hz frame (drift and turning on) and
// drawn as camera-facing quads, then presented; and the advance alone.
#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <cstdlib>
#include <memory>

#include "Graphics/DeviceStateManager.h"
#include "ParticleSystem.h"
#include "Utils/Timer.h"
#include "headless_device.h"

namespace {

std::unique_ptr<ParticleSystem> FullSystem(IDirect3DDevice9* device) {
  std::srand(1);
  D3DXMATRIX start, velocity, gravity;
  D3DXMatrixTranslation(&start, 0.0f, 0.0f, 200.0f);
  D3DXMatrixTranslation(&velocity, 0.0f, 2.0f, 0.0f);
  D3DXMatrixTranslation(&gravity, 0.0f, -0.5f, 0.0f);
  // 16,383 per second for a second: the largest system.
  auto system =
      std::make_unique<ParticleSystem>(device, "spark.png", 16383.0f, start, velocity, gravity, 1000.0f, 0.5f, 0.5f);
  system->SetStartPositionNoise(100.0f, 80.0f, 20.0f);
  system->SetStartVelocityNoise(1.0f, 1.0f, 1.0f);
  system->SetParticleSizeNoise(3.0f);
  system->SetAngles(360, -1.0f, 1.0f);
  system->SetDrift(true, D3DXVECTOR3(2.0f, 2.0f, 2.0f), D3DXVECTOR3(0.001f, 0.001f, 0.001f));
  system->SetShrink(true);
  system->SetEmission(false);
  system->SetMaxParticles(ParticleSystem::kMaxParticleLimit);
  system->SetPendingCount(static_cast<int32_t>(ParticleSystem::kMaxParticleLimit));
  system->Update(0.016f);
  return system;
}

void BM_ParticlesAdvancedAndDrawn(benchmark::State& state) {
  SetClockMode(1);
  HeadlessDevice headless;
  if (!headless.device) {
    state.SkipWithError("no device");
    return;
  }
  auto system = FullSystem(headless.device);
  if (system->GetParticleCount() != ParticleSystem::kMaxParticleLimit) {
    state.SkipWithError("system not full");
    return;
  }
  for (auto _ : state) {
    headless.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    headless.device->BeginScene();
    system->Update(1.0f / 60.0f);
    system->Render();
    headless.device->EndScene();
    headless.device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ParticleSystem::kMaxParticleLimit);
  system.reset();
}
BENCHMARK(BM_ParticlesAdvancedAndDrawn)->Unit(benchmark::kMillisecond);

void BM_ParticlesAdvanced(benchmark::State& state) {
  SetClockMode(1);
  HeadlessDevice headless;
  if (!headless.device) {
    state.SkipWithError("no device");
    return;
  }
  auto system = FullSystem(headless.device);
  for (auto _ : state) system->Update(1.0f / 60.0f);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ParticleSystem::kMaxParticleLimit);
  system.reset();
}
BENCHMARK(BM_ParticlesAdvanced)->Unit(benchmark::kMillisecond);

}  // namespace
