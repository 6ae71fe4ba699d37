// probe <marker file> [/w] [hold]: claims the mode's single instance, writes
// the marker, then ends when the quit event is signalled (not with "hold"),
// after 20 s at the latest. Exit code 0 after a quit, 2 when the instance
// could not be had, 3 after the time-out.
#include <cstdio>
#include <string>

#include "ScreensaverApp.h"

namespace {

class ProbeApp : public CScreensaverApp {
 public:
  explicit ProbeApp(const std::string& commandLine) : CScreensaverApp(commandLine) {}
  HRESULT FrameMove() override { return 0; }
  HRESULT LoadScene() override { return 0; }
  void DeleteSceneResources() override {}
  void UpdateScene() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string commandLine;
  bool hold = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "hold") hold = true;
    commandLine += std::string(" ") + argv[i];
  }
  ProbeApp app(commandLine);
  if (!app.ClaimSingleInstance()) return 2;
  HANDLE quit = CreateEventA(nullptr, FALSE, FALSE,
                             app.m_bWallpaper ? "Torvelline Animated Wallpaper event" : "Torvelline Screensaver event");
  if (FILE* marker = std::fopen(argv[1], "w")) std::fclose(marker);
  for (int i = 0; i < 2000; ++i) {
    if (WaitForSingleObject(quit, 10) == WAIT_OBJECT_0 && !hold) return 0;
  }
  return 3;
}
