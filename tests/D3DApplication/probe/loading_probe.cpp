// loading_probe <marker file>: starts a screensaver (window, device) whose
// scene load reports 1000 steps and is deactivated after the fifth (another
// window becomes active). Each finished step is written to the marker.
// Exit code 0 when the close request ended the process while loading, 4
// when the load ran to its end, 5 when start-up failed.
#include <cstdio>
#include <string>

#include "ScreensaverApp.h"

namespace {

class LoadingProbe : public CScreensaverApp {
 public:
  LoadingProbe(const std::string& commandLine, FILE* marker) : CScreensaverApp(commandLine), m_pMarker(marker) {}
  HRESULT FrameMove() override { return S_OK; }
  HRESULT LoadScene() override {
    m_nTotalSteps = 1000;
    for (int i = 0; i < 1000; ++i) {
      if (i == 5) PostMessageA(m_hWnd, WM_ACTIVATEAPP, 0, 0);
      LoadingProgressStep();
      std::fprintf(m_pMarker, "%d\n", i);
      std::fflush(m_pMarker);
    }
    std::fprintf(m_pMarker, "loaded\n");
    std::fflush(m_pMarker);
    return S_OK;
  }
  void DeleteSceneResources() override {}
  void UpdateScene() override {}

 private:
  FILE* m_pMarker;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  FILE* marker = std::fopen(argv[1], "w");
  if (!marker) return 64;
  LoadingProbe app("/s", marker);
  if (app.CreateApp(nullptr) < 0) return 5;
  return 4;
}
