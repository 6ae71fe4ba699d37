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

namespace {

struct HeadlessDevice {
  HeadlessDevice() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (d3d)
      d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    if (device) {
      DeviceStateManager::SetInstance(new DeviceStateManager());
      DeviceStateManager* cache = DeviceStateManager::GetInstance();
      cache->SetDeviceAndDefaults(device);
      D3DXMATRIX view, projection;
      D3DXMatrixIdentity(&view);
      D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
      cache->SetTransform(D3DTS_VIEW, &view);
      cache->SetTransform(D3DTS_PROJECTION, &projection);
      cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
  }
  ~HeadlessDevice() {
    DeviceStateManager::SetInstance(nullptr);
    if (device) {
      for (DWORD stage = 0; stage < 2; ++stage) device->SetTexture(stage, nullptr);
      device->Release();
    }
    if (d3d) d3d->Release();
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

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
