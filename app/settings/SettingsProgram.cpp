// What the program does in each mode.

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>

#include "LanguageTable.h"
#include "Log.h"
#include "PreviewWnd.h"
#include "ProductTitle.h"
#include "ScreensaverApp.h"
#include "SettingsDlg.h"
#include "SettingsProgram.h"
#include "ui/foreign_window.h"

namespace {

// COM and the trackbar family of the common controls, for the dialog and the preview.
void InitDialogPlatform() {
  InitComSecurity();
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_BAR_CLASSES;
  InitCommonControlsEx(&controls);
}

// A window number from the command line: a window of this program, or else
// the X window of a host.
HWND HostWindow(uint32_t number) {
  if (!number) return nullptr;
  HWND local = reinterpret_cast<HWND>(static_cast<uintptr_t>(number));
  if (IsWindow(local)) return local;
  return platform::ui::AttachForeignWindow(number);
}

// The log the renderer writes, opened for appending, for the dialogs' lines
// (a refused save, a renderer not found), under a header of this program.
void OpenProgramLog() {
  const std::string path = ProgramLogPathFor(kProductName);
  if (path.empty() || !OpenLogFile(path.c_str())) return;
  WriteLogHeader(GetProgramLog(), kProgramBaseName, kProgramVersion, __DATE__, __TIME__, "");
  LogEarlyLayerLines();
}

}  // namespace

std::string Translated(const std::string& key) { return GetLanguageTable().TranslateOrKeep(key); }

void InitComSecurity() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
}

int RunSettingsProgram(const char* commandLine, const char* hostWindowVariable) {
  SScreensaverCommand command = ParseScreensaverCommandLine(commandLine, hostWindowVariable);
  switch (command.mode) {
    case EScreensaverMode::Settings: {
      OpenProgramLog();
      InitDialogPlatform();
      // Only a window of this program can own the dialog.
      HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(command.hWindow));
      RunSettingsDialog(IsWindow(parent) ? parent : nullptr);
      CoUninitialize();
      break;
    }
    case EScreensaverMode::Preview: {
      InitDialogPlatform();
      RunPreview(HostWindow(command.hWindow));
      CoUninitialize();
      break;
    }
    case EScreensaverMode::PasswordChange:
      ChangeScreensaverPassword();
      break;
    case EScreensaverMode::None:
      break;
    case EScreensaverMode::Help:
      std::fputs(UsageText().c_str(), stdout);
      break;
    case EScreensaverMode::Version:
      std::fputs(VersionText().c_str(), stdout);
      break;
    case EScreensaverMode::Run:
      RunRenderer(platform::InstallDir(), command.hWindow);
      break;
  }
  return 0;
}
