// Entry point of the renderer: the application object on the stack, its
// start-up and loop, and the release of what is left of the device.
#include <windows.h>

#include <csignal>
#include <string>
#include <vector>

#include "BrasmoreQuellinApp.h"
#include "Log.h"
#include "ProcessObjects.h"
#include "platform/termination.h"
#include "platform/window_host.h"

namespace {

// A termination request (SIGTERM from a screen-saver host) is answered within
// a second: the renderer ends through its own close in every phase (the
// loading steps, the loop and its pauses poll the request), and the layer
// ends it after this time only as the last resort.
constexpr unsigned kTerminationGraceMs = 800;

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int) {
  int result = 0;
  {
    CBrasmoreQuellinApp app{std::string(lpCmdLine ? lpCmdLine : "")};
    if (app.CreateApp(hInstance) >= 0) result = app.RunApp();
    if (app.m_pd3dDevice && app.m_bRestoreOnExit && app.m_pPresentParamsArray) {
      app.m_pd3dDevice->Reset(app.m_pPresentParamsArray);
    }
    if (app.m_hWnd) {
      ShowWindow(app.m_hWnd, SW_HIDE);
      UpdateWindow(app.m_hWnd);
    }
    if (app.m_bDesktopChild) {
      if (HWND progman = FindWindowA("Progman", "Program Manager")) SendMessageA(progman, 0x052C, 0x0D, 1);
    }
    LogMessage(GetProgramLog(), "Release m_pd3dDevice\n");
    if (app.m_pd3dDevice) app.m_pd3dDevice->Release();
    app.m_pd3dDevice = nullptr;
    LogMessage(GetProgramLog(), "Release m_pD3D\n");
    if (app.m_pD3D) app.m_pD3D->Release();
    app.m_pD3D = nullptr;
    if (app.m_hWnd) DestroyWindow(app.m_hWnd);
  }
  ReleaseProcessObjects();
  return result;
}

// The process entry: the arguments after the program's own path form the
// command line WinMain sees, so that a switch is only ever found in them.
int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG (and a log line)
  // instead of ending the program half way through a save.
  std::signal(SIGXFSZ, SIG_IGN);
  platform::InstallTerminationHandler(kTerminationGraceMs);
  // Should the grace-time exit ever be needed, the log says so.
  platform::SetGraceExitNotice(LogLineWithoutWaiting);
  // The name the install gives the program's icon in the hicolor icon theme
  // (app/Install.cmake): the tray shows it by that name where it is installed.
  platform::SetProgramIconName("brasmore-quellin-3d");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string commandLine = args.empty() ? std::string() : platform::BuildCommandLine(args);
  return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWNORMAL);
}
