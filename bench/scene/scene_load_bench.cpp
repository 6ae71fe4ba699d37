// A scene pack of 200 objects and 100,000 triangles: the time to load it
// into a scene, and the time of Scene::Render for it on the headless device
// at 640 x 480, per frame. Packs of objects without meshes, each the parent
// of the next, named root first: the time to load and link them grows with
// the object count, not its square.
#include <benchmark/benchmark.h>

#include <d3d9.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "Graphics/BufferManager.h"
#include "Graphics/DeviceStateManager.h"
#include "headless_device.h"
#include "Scene.h"
#include "scene_pack_fixture.h"

namespace {

constexpr int kObjects = 200;
constexpr int kTriangles = 100000;

// The headless device and the pack in storage.
struct Setup {
  HeadlessDevice headless;
  IDirect3DDevice9* device = headless.device;
  scenepack::PackStorage storage;

  Setup() { storage.Add("large.sss", scenepack::BuildLargePack(kObjects, kTriangles)); }
  ~Setup() {
    CBufferManager<IDirect3DVertexBuffer9>::ReleaseInstance();
    CBufferManager<IDirect3DIndexBuffer9>::ReleaseInstance();
  }
};

void BM_LoadScenePack(benchmark::State& state) {
  Setup setup;
  if (!setup.device) {
    state.SkipWithError("no headless device");
    return;
  }
  for (auto _ : state) {
    auto scene = std::make_unique<Scene>(setup.device);
    scene->ParseSceneFile("large.sss");
    scene->Load("large.sss", nullptr);
    benchmark::DoNotOptimize(scene->GetObjects().size());
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadScenePack)->Unit(benchmark::kMillisecond);

void BM_LoadParentChain(benchmark::State& state) {
  Setup setup;
  if (!setup.device) {
    state.SkipWithError("no headless device");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  ScenePack::Scene pack;
  for (int i = 0; i < count; ++i) {
    char name[16], parent[16];
    std::snprintf(name, sizeof name, "n%07d", i);
    std::snprintf(parent, sizeof parent, "n%07d", i - 1);
    scenepack::SetProperties(pack.add_geomobject()->mutable_object(), name, i == 0 ? "Scene Root" : parent,
                             {{0, scenepack::Translation(1, 0, 0)}});
  }
  setup.storage.Add("chain.sss", pack);
  for (auto _ : state) {
    auto scene = std::make_unique<Scene>(setup.device);
    scene->ParseSceneFile("chain.sss");
    scene->Load("chain.sss", nullptr);
    benchmark::DoNotOptimize(scene->GetObjects().size());
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_LoadParentChain)->Arg(12500)->Arg(25000)->Arg(50000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_RenderScene640x480(benchmark::State& state) {
  Setup setup;
  if (!setup.device) {
    state.SkipWithError("no headless device");
    return;
  }
  Scene scene(setup.device);
  scene.Load("large.sss", nullptr);
  for (auto _ : state) {
    setup.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    setup.device->BeginScene();
    const auto start = std::chrono::steady_clock::now();
    scene.Render();
    const auto end = std::chrono::steady_clock::now();
    setup.device->EndScene();
    // The frame is finished outside the measured part.
    setup.device->Present(nullptr, nullptr, nullptr, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["parts"] = static_cast<double>(scene.GetRenderParts().size());
}
BENCHMARK(BM_RenderScene640x480)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
