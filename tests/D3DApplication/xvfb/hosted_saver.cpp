// A screensaver on the real framework and Direct3D layer that clears every
// frame to one colour: what a screen-saver host runs. Its settings reads are
// counted in the file named by BQ_HOSTED_SAVER_REPORT ("settings <n>" a
// line), so that a test sees the reload message arrive. Input and
// activation do not close it: a host ends a saver with SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "D3DApplication.h"
#include "platform/termination.h"
#include "stand_in_saver.h"

namespace {

class HostedSaver : public StandInSaver {
 public:
  explicit HostedSaver(const std::string& commandLine) : StandInSaver(commandLine) {}
  HRESULT InitDeviceObjects() override { return S_OK; }
  HRESULT DeleteDeviceObjects() override { return S_OK; }
  HRESULT Render() override {
    if (!m_pd3dDevice) return E_FAIL;
    if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
      m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(30, 200, 60), 1.0f, 0);
      m_pd3dDevice->EndScene();
    }
    return S_OK;
  }
  int ReadSettings() override {
    const int result = CScreensaverApp::ReadSettings();
    ++m_nSettingsReads;
    if (const char* report = std::getenv("BQ_HOSTED_SAVER_REPORT")) {
      if (FILE* file = std::fopen(report, "a")) {
        std::fprintf(file, "settings %d\n", m_nSettingsReads);
        std::fclose(file);
      }
    }
    return result;
  }
  LRESULT MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (m_nReloadSettingsMessage != 0 && message == m_nReloadSettingsMessage) ReadSettings();
    return CD3DApplication::MsgProc(hWnd, message, wParam, lParam);
  }

 private:
  int m_nSettingsReads = 0;
};

}  // namespace

int main(int argc, char** argv) {
  platform::InstallTerminationHandler(800);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  HostedSaver app(args.empty() ? std::string() : platform::BuildCommandLine(args));
  int result = 1;
  if (app.CreateApp(GetModuleHandleA(nullptr)) >= 0) result = app.RunApp();
  if (app.m_pd3dDevice) app.m_pd3dDevice->Release();
  app.m_pd3dDevice = nullptr;
  if (app.m_pD3D) app.m_pD3D->Release();
  app.m_pD3D = nullptr;
  if (app.m_hWnd) DestroyWindow(app.m_hWnd);
  return result;
}
