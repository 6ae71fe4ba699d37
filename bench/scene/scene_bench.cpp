// One frame of the object tree: 1,000 objects four levels deep (10, 90,
// 900 under the root), each with a 28-key track like the shipped scene's,
// every world matrix recomputed; with every track playing and with none.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Object.h"
#include "ScenePack/Scene.pb.h"
#include "Utils/Timer.h"

namespace {

ScenePack::ObjectProperties Track(int n) {
  ScenePack::ObjectProperties p;
  p.set_name("Node" + std::to_string(n));
  p.set_animtimeend(2666);
  for (int k = 0; k < 28; ++k) {
    ScenePack::MatrixFrame* f = p.add_matrixframe();
    f->set_time(k == 27 ? 2666 : k * 100 - (k % 3 == 1 ? 1 : 0));
    D3DXMATRIX m, r;
    D3DXMatrixRotationZ(&r, 0.05f * k + 0.01f * n);
    D3DXMatrixTranslation(&m, 1.0f + k, 0.5f * n, 2.0f);
    m = r * m;
    for (int i = 0; i < 16; ++i) f->mutable_matrix()->add_values((&m._11)[i]);
  }
  return p;
}

struct Tree {
  Object root{"Root"};
  std::vector<std::unique_ptr<Object>> objects;

  Tree() {
    std::vector<Object*> level{&root};
    for (int fan : {10, 9, 10}) {
      std::vector<Object*> next;
      for (Object* parent : level) {
        for (int i = 0; i < fan; ++i) {
          objects.push_back(std::make_unique<Object>(Track(static_cast<int>(objects.size()))));
          parent->AddChild(objects.back().get());
          next.push_back(objects.back().get());
        }
      }
      level = next;
    }
  }
};

void RunFrames(benchmark::State& state, bool playing) {
  SetClockMode(1);
  CTimer* clock = GetGlobalTimer();
  clock->SetTime(0.0f);
  Tree tree;
  if (playing) tree.root.PlayAnimation(0, 0, 2666, 1.0f, -1, true, false);
  float t = 0.0f;
  for (auto _ : state) {
    t += 1.0f / 60.0f;
    clock->SetTime(t);
    tree.root.UpdateHierarchy();
    benchmark::DoNotOptimize(tree.objects.back()->GetWorldMatrix()._41);
  }
  state.counters["objects"] = static_cast<double>(tree.objects.size());
}

void BM_UpdateHierarchyPlaying(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_UpdateHierarchyPlaying)->Unit(benchmark::kMicrosecond);

void BM_UpdateHierarchyIdle(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_UpdateHierarchyIdle)->Unit(benchmark::kMicrosecond);

}  // namespace
