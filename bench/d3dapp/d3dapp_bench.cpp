// The framework's own cost per frame: Render3DEnvironment (clock, frame move,
// an empty Render that clears, frame rate, first frame) and PresentFrame at
// 1280 x 720 headless, against a loop that only clears and presents.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "D3DApplication.h"

namespace {

class EmptySceneApp : public CD3DApplication {
 public:
  EmptySceneApp() : CD3DApplication(std::string()) {
    m_nCreationWidth = 1280;
    m_nCreationHeight = 720;
  }
  HRESULT Render() override {
    m_pd3dDevice->BeginScene();
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
    m_pd3dDevice->EndScene();
    return S_OK;
  }
};

void Headless() {
  static const bool once = [] {
    const std::string root = std::filesystem::temp_directory_path() / "bq_bench_d3dapp";
    std::filesystem::create_directories(root + "/run");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("BQ_VIRTUAL_MONITORS", "1280x720@60", 1);
    setenv("BQ_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("BQ_TEST_MODE", "1", 1);
    return true;
  }();
  (void)once;
}

void BM_FrameworkFrame(benchmark::State& state) {
  Headless();
  EmptySceneApp app;
  if (app.CreateApp(nullptr) < 0 || !app.m_pd3dDevice) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state) {
    app.Render3DEnvironment();
    app.PresentFrame();
  }
  state.counters["width"] = app.m_PresentParams.BackBufferWidth;
  app.Cleanup3DEnvironment();
  if (app.m_hWnd) DestroyWindow(app.m_hWnd);
}
BENCHMARK(BM_FrameworkFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainClearPresent(benchmark::State& state) {
  Headless();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.BackBufferWidth = 1280;
  pp.BackBufferHeight = 720;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
    state.SkipWithError("no device");
    d3d->Release();
    return;
  }
  for (auto _ : state) {
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_PlainClearPresent)->Unit(benchmark::kMicrosecond);

}  // namespace
