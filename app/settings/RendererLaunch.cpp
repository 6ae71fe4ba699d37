// Run mode: the renderer next to this program, started with an argument
// vector and waited for; and the password-change mode.

#include <cstring>
#include <string>

#include "LanguageTable.h"
#include "Log.h"
#include "SettingsProgram.h"
#include "SystemInfo.h"
#include "Utils.h"
#include "platform/termination.h"

namespace {

// A path counts only if it starts with '/' or '\\' and names an existing directory; empty text
// fails at once.
bool IsExistingAbsoluteFolder(const std::string& path) {
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadLocalMachineText(const std::string& key, const char* value) {
  std::string text;
  // A failed read yields empty text, which IsExistingAbsoluteFolder then refuses.
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, key, value, text, true))) text.clear();
  return text;
}

// The parent's environment with XSCREENSAVER_WINDOW set to the window, as an
// ANSI block "A=B\0C=D\0\0".
std::string EnvironmentWithHostWindow(uint32_t window) {
  std::string block;
  if (LPCH environment = GetEnvironmentStringsA()) {
    // The block is a run of null-ended strings closed by an empty one, and e steps through each of
    // them in turn.
    for (const char* e = environment; *e; e += std::strlen(e) + 1) {
      // An inherited XSCREENSAVER_WINDOW is dropped so the child sees only the new one.
      if (std::strncmp(e, "XSCREENSAVER_WINDOW=", 20) == 0) continue;
      block += e;
      block.push_back('\0');
    }
    FreeEnvironmentStringsA(environment);
  }
  // The window is written in hex: 0x1A2B gives "XSCREENSAVER_WINDOW=0x1A2B". The two nulls that
  // follow end that string and then the block.
  block += FormatString("XSCREENSAVER_WINDOW=0x%X", window);
  block.push_back('\0');
  block.push_back('\0');
  return block;
}

}  // namespace

std::string FindRendererPath(const std::string& programFolder) {
  // Only the folder this program lies in: a folder named by the registry or
  // the current folder could make this program run someone else's file.
  if (programFolder.empty()) return {};
  std::string folder = programFolder;
  // "D:\App" becomes "D:\App/" before the file name is added, while "D:\App\" is kept as it is.
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  std::string path = folder + kRendererFileName;
  DWORD attributes = GetFileAttributesA(path.c_str());
  // A missing file, or a directory with that name, gives an empty path, which RunRenderer treats
  // as not found.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return path;
}

std::string ChooseRendererWorkingFolder(const std::string& rendererPath) {
  // AppPath under the settings key is tried first, then the installer's InstallLocation, and last
  // the renderer's own folder.
  std::string appPath = ReadLocalMachineText(kSettingsKey, "AppPath");
  if (IsExistingAbsoluteFolder(appPath)) return appPath;
  std::string install = ReadLocalMachineText(
      std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProgramBaseName + "_is1",
      "InstallLocation");
  if (IsExistingAbsoluteFolder(install)) return install;
  return GetDirectoryPart(rendererPath);
}

int RunRenderer(const std::string& programFolder, uint32_t hostWindow) {
  std::string path = FindRendererPath(programFolder);
  if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    LogMessage(GetProgramLog(), "Renderer \"%s\" not found in \"%s\"\n", kRendererFileName, programFolder.c_str());
    MessageBoxA(nullptr, Translated("Can't find the main file! Please reinstall screensaver.").c_str(),
                Translated("Error!").c_str(), MB_ICONERROR);
    return -1;
  }
  std::string workingFolder = ChooseRendererWorkingFolder(path);
  // The path is quoted so spaces in it stay one argument. CreateProcessA needs the writable buffer
  // that data() gives.
  std::string commandLine = "\"" + path + "\"";
  std::string environment;
  // Without a host window the block stays empty, and the child inherits this process's environment
  // through a null block.
  if (hostWindow) environment = EnvironmentWithHostWindow(hostWindow);

  // A host may stop this program at any moment, also while the renderer is
  // being started: the stop (SIGTERM) reaches the renderer too.
  platform::TerminationForwarding forwarding;
  // A stop requested already ends the run before any process is started.
  if (forwarding.Requested()) return -1;

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The environment block is ANSI, which matches CreateProcessA called without
  // CREATE_UNICODE_ENVIRONMENT.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                      environment.empty() ? nullptr : environment.data(),
                      workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process)) {
    DWORD error = GetLastError();
    std::string text =
        FormatString(Translated("Can't start the screensaver! Error code: %u. Please try to restart your computer.").c_str(),
                     static_cast<unsigned>(error));
    MessageBoxA(nullptr, text.c_str(), Translated("Error!").c_str(), MB_ICONERROR);
    return -1;
  }

  // From here on, a stop is passed on to the renderer's process id. The wait blocks until the
  // renderer ends, and its exit code becomes this function's result.
  forwarding.ForwardTo(GetProcessId(process.hProcess));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  // Both handles from CreateProcessA are closed only after the exit code has been read.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}

void ChangeScreensaverPassword() {
  HMODULE mpr = LoadLibraryA("MPR.DLL");
  if (!mpr) return;
  using PwdChangePasswordFn = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, void*);
  auto change = reinterpret_cast<PwdChangePasswordFn>(GetProcAddress(mpr, "PwdChangePasswordA"));
  // A missing MPR.DLL or missing entry point does nothing; the library is freed once the call
  // returns.
  if (change) change("SCRSAVE", nullptr, 0, nullptr);
  FreeLibrary(mpr);
}
