// Run mode: the renderer next to this program, started with an argument
// vector and waited for; and the password-change mode.

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LanguageTable.h"
#include "Log.h"
#include "SettingsProgram.h"
#include "SystemInfo.h"
#include "Utils.h"

extern char** environ;

namespace {

// The renderer's process id while this program waits for it, so that a host
// stopping this program (SIGTERM) stops the renderer too. A stop that comes
// before the renderer's id is known is kept in g_stopSignal and passed on as
// soon as it is.
std::atomic<pid_t> g_rendererPid{0};
std::atomic<int> g_stopSignal{0};

int ForwardedSignal(int signal) { return signal == SIGINT ? SIGINT : SIGTERM; }

extern "C" void PassTerminationOn(int signal) {
  g_stopSignal.store(signal);
  pid_t pid = g_rendererPid.load();
  if (pid > 0) kill(pid, ForwardedSignal(signal));
}

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kForwardedCount = sizeof kForwardedSignals / sizeof kForwardedSignals[0];

// A failed sigaction, logged the first time.
void LogSignalFailure(const char* what, int signal) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  LogMessage(GetProgramLog(), "The handling of signal %d could not be %s: %s\n", signal, what, std::strerror(errno));
}

// The forwarding of termination signals, from before the renderer starts
// until it has ended. A signal whose handler could not be set keeps its own
// and is not put back.
class CTerminationForwarding {
 public:
  CTerminationForwarding() {
    g_stopSignal.store(0);
    g_rendererPid.store(0);
    struct sigaction forward {};
    forward.sa_handler = PassTerminationOn;
    sigemptyset(&forward.sa_mask);
    for (size_t i = 0; i < kForwardedCount; ++i) {
      m_bSet[i] = sigaction(kForwardedSignals[i], &forward, &m_Old[i]) == 0;
      if (!m_bSet[i]) LogSignalFailure("passed on to the renderer", kForwardedSignals[i]);
    }
  }
  ~CTerminationForwarding() {
    for (size_t i = 0; i < kForwardedCount; ++i) {
      if (m_bSet[i] && sigaction(kForwardedSignals[i], &m_Old[i], nullptr) != 0)
        LogSignalFailure("put back", kForwardedSignals[i]);
    }
    g_rendererPid.store(0);
  }
  CTerminationForwarding(const CTerminationForwarding&) = delete;
  CTerminationForwarding& operator=(const CTerminationForwarding&) = delete;

  // True when a stop has already come.
  bool Stopped() const { return g_stopSignal.load() != 0; }
  // From now on a stop goes to the renderer; one that came before goes now.
  void Started(pid_t renderer) {
    g_rendererPid.store(renderer);
    if (int signal = g_stopSignal.load()) kill(renderer, ForwardedSignal(signal));
  }

 private:
  struct sigaction m_Old[kForwardedCount] {};
  bool m_bSet[kForwardedCount] = {};
};

bool IsExistingAbsoluteFolder(const std::string& path) {
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadLocalMachineText(const std::string& key, const char* value) {
  std::string text;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, key, value, text, true))) text.clear();
  return text;
}

// The parent's environment with XSCREENSAVER_WINDOW set to the window, as an
// ANSI block "A=B\0C=D\0\0".
std::string EnvironmentWithHostWindow(uint32_t window) {
  std::string block;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "XSCREENSAVER_WINDOW=", 20) == 0) continue;
    block += *e;
    block.push_back('\0');
  }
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
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  std::string path = folder + kRendererFileName;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return path;
}

std::string ChooseRendererWorkingFolder(const std::string& rendererPath) {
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
  std::string commandLine = "\"" + path + "\"";
  std::string environment;
  if (hostWindow) environment = EnvironmentWithHostWindow(hostWindow);

  // A host may stop this program at any moment, also while the renderer is
  // being started.
  CTerminationForwarding forwarding;
  if (forwarding.Stopped()) return -1;

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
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

  forwarding.Started(static_cast<pid_t>(GetProcessId(process.hProcess)));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}

void ChangeScreensaverPassword() {
  HMODULE mpr = LoadLibraryA("MPR.DLL");
  if (!mpr) return;
  using PwdChangePasswordFn = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, void*);
  auto change = reinterpret_cast<PwdChangePasswordFn>(GetProcAddress(mpr, "PwdChangePasswordA"));
  if (change) change("SCRSAVE", nullptr, 0, nullptr);
  FreeLibrary(mpr);
}
