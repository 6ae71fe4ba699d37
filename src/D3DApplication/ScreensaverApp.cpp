// The screensaver layer: construction from the command line, start-up, the
// single instance per mode, the quit-event poll, the loop's tail (opening the
// settings program), device reset, the install folder and the scene pack.
#include "ScreensaverApp.h"
#include "SoundDevice.h"

#include <dbghelp.h>
#include <dwmapi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>

#include "CrashHandler.h"
#include "DeviceStateManager.h"
#include "HostWindow.h"
#include "LanguageTable.h"
#include "RenderToDesktop.h"
#include "Log.h"
#include "SettingsRecord.h"
#include "SystemInfo.h"
#include "platform/termination.h"

// Drives the program's start and end as a screensaver or, with /w, as an animated wallpaper on top
// of CD3DApplication. The constructor reads the mode switches and registry flags. CreateApp then
// claims the single instance for its mode, creates the quit and pause events, opens the log and
// reads settings before the base CreateApp builds the windows. RunApp runs the base loop, then
// restores the desktop for the wallpaper and may start the settings program. The scene pack is
// found by probing candidate folders, a missing pack makes the program relaunch itself with
// /SHOWNORES to show an error, and this global subkey is set from the screensaver title at the top
// of CreateApp.
std::string g_strSettingsSubKey;

namespace {

// One mutex and one quit event per mode, so a screensaver and a wallpaper can run side by side;
// the pause event lets a starting screensaver signal a running wallpaper.
const char kScreensaverMutex[] = "Torvelline Screensaver mutex";
const char kScreensaverEvent[] = "Torvelline Screensaver event";
const char kWallpaperMutex[] = "Torvelline Animated Wallpaper mutex";
const char kWallpaperEvent[] = "Torvelline Animated Wallpaper event";
const char kWallpaperPauseEvent[] = "Torvelline Animated Wallpaper pause event";

// Reads a value under the maker key in HKEY_LOCAL_MACHINE, using the 64-bit view under WOW64; the
// string starts empty.
std::string MakerText(const char* name) {
  std::string text;
  ReadRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, name, text, IsWow64());
  return text;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Accepts only a path whose first character is a slash or backslash and that names an existing
// directory.
bool IsAbsoluteFolder(const std::string& path) {
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Empty when the module name cannot be read or fills the whole buffer.
std::string ProgramPath() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return (n == 0 || n >= MAX_PATH) ? std::string() : std::string(path, n);
}

// The result has no trailing separator: "a/b/c.exe" gives "a/b", and a path without a separator
// gives empty.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "/" is inserted only when folder lacks a trailing separator: ("a", "b") gives "a/b", ("a\", "b")
// gives "a\b", and an empty folder gives the name alone.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

// Walks the entries of a Toolhelp snapshot until visit returns false. Returns true when at least
// one entry was seen, and false when the snapshot failed or was empty; the handle is closed
// whenever the snapshot opened.
bool SnapshotEach(DWORD flags, const std::function<bool(const PROCESSENTRY32&)>& visit) {
  HANDLE snapshot = CreateToolhelp32Snapshot(flags, 0);
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return false;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool any = false;
  for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
    any = true;
    if (!visit(entry)) break;
  }
  CloseHandle(snapshot);
  return any;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

CScreensaverApp::CScreensaverApp(const std::string& commandLine)
    : CD3DApplication(commandLine), m_strCommandLine(commandLine) {
  // Paired with EndTrayMenuReaders in the destructor.
  AdmitTrayMenuReaders(this);
  m_Settings.SetUse64BitView(IsWow64());
  // Substring tests: "/w" or "/a" anywhere in the command line sets the mode.
  m_bWallpaper = commandLine.find("/w") != std::string::npos;
  m_bAutorunSwitch = commandLine.find("/a") != std::string::npos;
  // Under an X screen-saver host the screensaver draws into the host's window.
  if (!m_bWallpaper) m_nHostWindow = FindHostWindow(platform::SplitCommandLine(commandLine.c_str()),
                                                    std::getenv("XSCREENSAVER_WINDOW"));
  m_strProductName = "Simple";
  m_strScreensaverTitle = "Simple 3D Screensaver";
  m_strShortName = "simple";
  m_strProductNumber.clear();
  // The primary screen's size is the default creation size.
  m_nCreationWidth = static_cast<UINT>(GetSystemMetrics(SM_CXSCREEN));
  m_nCreationHeight = static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN));
  // The wallpaper is held to 25 frames per second.
  if (m_bWallpaper) m_fFrameRateLimit = 25.0f;
  if (m_bWallpaper) {
    m_bFpsKeyDisabled = true;
  } else {
    std::string showFps;
    // The FPS key works only when EnableShowFPS reads exactly "1", and never for the wallpaper.
    m_bFpsKeyDisabled = !(SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, "EnableShowFPS",
                                                       showFps, IsWow64())) &&
                          showFps == "1");
  }
  std::string vsync;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, "EnableVSync", vsync, IsWow64()))) {
    // V-sync changes only when the value could be read; otherwise the base class setting stays.
    m_bVSync = vsync == "1";
  }
  // The program file carries no version block here: the version stays as
  // the product sets it.
  if (m_bWallpaper && m_bAutorunSwitch) {
    // Construction is not over: this class's own version runs.
    m_bRunAtStartup = true;
    m_bRunAtStartupChanged = true;
    CScreensaverApp::WriteRunAtStartup();
    // The flags are set only for this call and cleared right after, so no run-at-startup change
    // stays pending.
    m_bRunAtStartup = false;
    m_bRunAtStartupChanged = false;
  }
}

CScreensaverApp::~CScreensaverApp() {
  // A tray-menu thread still running (its menu open) reads nothing of it
  // from here on.
  EndTrayMenuReaders(this);
  // The loaders must not call into an application that is gone.
  SetSoundLoadingProgressHandler(nullptr);
  // Cleared only if this object is still the registered modifier, so a later registration is left
  // alone.
  if (Map::GetTextureSizeModifier() == this) Map::SetTextureSizeModifier(nullptr);
  // An application destroyed without its device clean-up still lets go of
  // its sounds and of the sound device: a device left open aborts the audio
  // library at process exit.
  if (!m_Sounds.empty() || m_pMusicPlayer) CScreensaverApp::DeleteSounds();
  // Only when sound or music was on and the sound device exists.
  if ((m_bSoundsOn || m_bMusicOn) && g_pDS) ReleaseDirectSound();
  // The mode's single-instance claim goes with the application (a running
  // wallpaper polls the screensaver's mutex to resume).
  if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
  m_hInstanceMutex = nullptr;
}

// Cached once a read gives a non-empty result; without the resource the result is empty and the
// lookup repeats on each call. The text is cut at its first NUL and trailing CR and LF are
// stripped: "abc\r\n" gives "abc".
std::string CScreensaverApp::GetBuildHash() {
  if (m_strBuildHash.empty()) {
    HRSRC info = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA);
    HGLOBAL data = info ? LoadResource(nullptr, info) : nullptr;
    const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
    if (bytes) {
      const std::string text(bytes, SizeofResource(nullptr, info));
      m_strBuildHash = text.substr(0, text.find('\0'));
      while (!m_strBuildHash.empty() && (m_strBuildHash.back() == '\n' || m_strBuildHash.back() == '\r')) {
        m_strBuildHash.pop_back();
      }
    }
  }
  return m_strBuildHash;
}

// With full-size textures off, both sides are halved by a shift: 1024 x 512 becomes 512 x 256, and
// an odd 5 becomes 2.
void CScreensaverApp::ModifyTextureSize(const std::string&, unsigned& width, unsigned& height) {
  if (m_bFullSizeTextures == 0) {
    width >>= 1;
    height >>= 1;
  }
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

std::string ProgramLogPathFor(const std::string& productName) {
  // An unreadable system directory is passed on as an empty string.
  char systemDir[MAX_PATH] = {};
  if (GetSystemDirectoryA(systemDir, MAX_PATH) == 0) systemDir[0] = '\0';
  return GetLogFilePath(MakerText("DisableLogging"), MakerText("LogsRootDir"), systemDir, productName);
}

std::string CScreensaverApp::ProgramLogPath() { return ProgramLogPathFor(m_strProductName); }

// Three stages: take a new mutex; otherwise signal the running instance's quit event and wait up
// to one second for the mutex; otherwise terminate the other holders and retry. True only when the
// last CreateMutexA created the mutex.
bool CScreensaverApp::ClaimSingleInstance() {
  const char* mutexName = m_bWallpaper ? kWallpaperMutex : kScreensaverMutex;
  const char* eventName = m_bWallpaper ? kWallpaperEvent : kScreensaverEvent;
  m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
  // GetLastError is read straight after CreateMutexA, which hands back a valid handle with
  // ERROR_ALREADY_EXISTS when the mutex was already there.
  if (m_hInstanceMutex && GetLastError() != ERROR_ALREADY_EXISTS) return true;

  if (HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName)) {
    SetEvent(quit);
    CloseHandle(quit);
  }
  if (m_hInstanceMutex) {
    // Waited for in short steps, so that a termination request meanwhile
    // is answered.
    for (int waited = 0; waited < 1000 && !platform::TerminationRequested(); waited += 50) {
      // Only WAIT_OBJECT_0 ends the wait early; 20 steps of 50 ms make the one-second cap.
      if (WaitForSingleObject(m_hInstanceMutex, 50) == WAIT_OBJECT_0) break;
    }
    CloseHandle(m_hInstanceMutex);
  }
  m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
  if (m_hInstanceMutex && GetLastError() != ERROR_ALREADY_EXISTS) return true;

  if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
  m_hInstanceMutex = nullptr;
  TerminateOtherInstances(mutexName);
  bool exists = true;
  // Up to 10 tries with 500 ms pauses between them, about 4.5 seconds in all; a termination
  // request ends the loop early.
  for (int attempt = 0; attempt < 10; ++attempt) {
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    exists = GetLastError() == ERROR_ALREADY_EXISTS;
    if (m_hInstanceMutex && !exists) break;
    // The last handle stays: the mutex stays ours to wait on until exit.
    if (attempt == 9 || platform::TerminationRequested()) break;
    if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = nullptr;
    PauseUnlessTerminated(500);
  }
  return m_hInstanceMutex && !exists;
}

HRESULT CScreensaverApp::CreateApp(HINSTANCE hInstance) {
  g_strSettingsSubKey = m_strScreensaverTitle;
  g_pReportSentCallback = &CScreensaverApp::StoreCrashReportDate;

  // The process that FindScenePack starts: it shows the message and ends before it claims an
  // instance.
  if (m_strCommandLine.find("/SHOWNORES") != std::string::npos) {
    const LanguageTable& table = GetLanguageTable();
    MessageBoxA(nullptr, table.TranslateOrKeep("Can't find the resource file! Please reinstall screensaver.").c_str(),
                table.TranslateOrKeep("Error!").c_str(), MB_ICONERROR);
    ExitProcess(0);
  }
  if (m_strCommandLine.find(kShowExceptionSwitch) != std::string::npos) ShowExceptionReport(m_strCommandLine);

  // A copy that cannot claim its mode ends here with E_FAIL.
  if (!ClaimSingleInstance()) return E_FAIL;

  // Auto-reset and initially clear; the next instance of this mode signals it from
  // ClaimSingleInstance.
  m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, m_bWallpaper ? kWallpaperEvent : kScreensaverEvent);
  if (m_bWallpaper) {
    m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, kWallpaperPauseEvent);
  } else if (HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, kWallpaperPauseEvent)) {
    SetEvent(pause);
    CloseHandle(pause);
  }

  // Testing mode skips seeding, so rand starts from its default seed.
  if (!m_bTestingMode) srand(static_cast<unsigned>(time(nullptr)));

  SYSTEMTIME now{};
  GetSystemTime(&now);
  char notice[64];
  // The year comes from the current UTC date.
  std::snprintf(notice, sizeof notice, " (c) %u Torvelline", unsigned(now.wYear));
  m_strTitleBuffer = (m_bWallpaper ? m_strWallpaperTitle : m_strScreensaverTitle) + notice;
  // m_szWindowTitle points into m_strTitleBuffer, so the buffer must not change while the title is
  // in use.
  m_szWindowTitle = m_strTitleBuffer.c_str();

  const std::string logPath = ProgramLogPath();
  // No log file is opened when the path is empty.
  if (!logPath.empty()) OpenLogFile(logPath.c_str());

  const std::string& title = m_bWallpaper ? m_strWallpaperTitle : m_strScreensaverTitle;
  LogMessage(GetProgramLog(), "%s %s (%s %s)\n", title.c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
  LogMessage(GetProgramLog(), "Architecture: %s\n", GetBuildArchitecture());
  LogMessage(GetProgramLog(), "Build Hash: %s\n", GetBuildHash().c_str());
  LogEarlyLayerLines();

  InstallCrashReport();

  m_Tuning.LoadFromResource();
  LogMessage(GetProgramLog(), "Installation directory: %s\n",
             settings::ReadSettingsKeyText("AppPath", m_strScreensaverTitle).c_str());
  m_Tuning.SetChangeHandler(this);

  ReadSettings();
  m_nCurrentMonitor = static_cast<UINT>(m_Settings["CurMonitor"].GetInt());
  m_bMultiMonitor = m_Settings["EnableMultiMonitorMode"].GetInt() != 0;
  m_bBlankOtherMonitors = m_Settings["ShowBlackScreens"].GetInt() != 0;
  m_bMultiSample = m_Settings["EnableAntialiasing"].GetInt() != 0;
  m_nMultiSampleQuality = static_cast<UINT>(m_Settings["AntialiasingQualityLevel"].GetInt());

  m_nReloadSettingsMessage = RegisterWindowMessageA("TorvellineReloadRegInfoMessage");
  if (m_Settings["DisableMonitorSleep"].GetInt() != 0) m_bDisableMonitorSleep = true;

  // A wallpaper whose parent is explorer.exe logs "Autorun" and waits 5000 ms before the
  // termination check below.
  if (m_bWallpaper && IsStartedByExplorer()) {
    LogMessage(GetProgramLog(), "Autorun\n");
    PauseUnlessTerminated(5000);
  }
  if (platform::TerminationRequested()) {
    // Ended before its windows exist: nothing to close.
    LogMessage(GetProgramLog(), "Termination requested\n");
    return E_ABORT;
  }

  const HRESULT hr = CD3DApplication::CreateApp(hInstance);
  // Any success code from the base class becomes S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// ---------------------------------------------------------------------------
// The loop's hooks and its tail
// ---------------------------------------------------------------------------

int CScreensaverApp::RunApp() {
  // The tail runs only after the base loop has returned.
  const int result = CD3DApplication::RunApp();
  // Undoes Init in reverse: desktop state and renderers first, then DWM composition switched back
  // on if it is off.
  if (m_bWallpaper && m_bDesktopOutput) {
    WriteRunAtStartup();
    RemoveTrayIcon();
    if (m_pRenderToDesktop && m_pRenderToDesktop->IsInitialized()) {
      m_pRenderToDesktop->RestoreDesktopWallpaper();
      m_pRenderToDesktop->ReleaseRenderers();
    }
    BOOL composition = TRUE;
    if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && !composition) SetDwmComposition(true);
  }
  if (m_bOpenSettingsOnExit) {
    // The settings program is started from the renderer's own folder only,
    // with an argument vector (no shell, no folder that others can write).
    const std::string path = JoinPath(FolderOf(ProgramPath()), m_strScreensaverTitle + ".scr");
    LogMessage(GetProgramLog(), "Opening settings window: %s ... ", path.c_str());
    // The quoted path is the whole argument vector, and CreateProcessA needs it in a writable
    // buffer.
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (Exists(path) && CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &startup, &process)) {
      LogMessage(GetProgramLog(), "succeeded\n");
      // Waits up to 60 seconds on the started program's primary thread before closing both
      // handles.
      WaitForSingleObject(process.hThread, 60000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      // When the file is missing, the code shown is the one left by the existence check.
      LogMessage(GetProgramLog(), "failed (%u)\n", unsigned(GetLastError()));
    }
  }
  return result;
}

HRESULT CScreensaverApp::Reset3DEnvironment() {
  // The clock resumes only when the reset succeeded; texture quality is applied again either way
  // and S_OK is always returned.
  if (DeviceStateManager::GetInstance()->ResetDevice(&m_PresentParams)) m_pClock->Resume();
  ApplyTextureQuality();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Install folder and scene pack
// ---------------------------------------------------------------------------

std::vector<std::string> InstallDirectoryCandidates(const std::string& programFolder,
                                                    const std::vector<std::string>& registryFolders,
                                                    const std::string& programFilesFolder,
                                                    const std::string& shortName, const std::string& currentFolder,
                                                    const std::string& name) {
  // Order of preference: program folder, each registry folder that passes IsAbsoluteFolder, the
  // program files folder with shortName, then the current folder, with empty inputs skipped. A
  // program folder "/p", no registry folders, the rest empty and name "x.sss" give only
  // "/p/x.sss".
  std::vector<std::string> candidates;
  if (!programFolder.empty()) candidates.push_back(JoinPath(programFolder, name));
  for (const std::string& folder : registryFolders) {
    if (IsAbsoluteFolder(folder)) candidates.push_back(JoinPath(folder, name));
  }
  if (!programFilesFolder.empty()) candidates.push_back(JoinPath(JoinPath(programFilesFolder, shortName), name));
  if (!currentFolder.empty()) candidates.push_back(JoinPath(currentFolder, name));
  return candidates;
}

// Returns the first candidate that exists, as a full path including name, or empty. AppPath from
// the settings key wins; only without it are the two uninstall entries' InstallLocation values
// read.
std::string CScreensaverApp::FindInstallDirectory(const std::string& name) {
  std::vector<std::string> registryFolders;
  const std::string appPath = settings::ReadSettingsKeyText("AppPath", m_strScreensaverTitle);
  if (!appPath.empty()) {
    registryFolders.push_back(appPath);
  } else {
    const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (const std::string& key : {uninstall + m_strScreensaverTitle + "_is1",
                                   uninstall + m_strScreensaverTitle + " and Animated Wallpaper_is1"}) {
      std::string location;
      ReadRegistryString(HKEY_LOCAL_MACHINE, key, "InstallLocation", location, false);
      if (!location.empty()) registryFolders.push_back(location);
    }
  }
  char programFiles[MAX_PATH] = {};
  // Empty when the special folder cannot be resolved, which drops that candidate.
  if (!SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE)) programFiles[0] = '\0';
  char current[MAX_PATH] = {};
  if (GetCurrentDirectoryA(MAX_PATH, current) == 0) current[0] = '\0';
  for (const std::string& candidate : InstallDirectoryCandidates(FolderOf(ProgramPath()), registryFolders,
                                                                 programFiles, m_strShortName, current, name)) {
    if (Exists(candidate)) return candidate;
  }
  return std::string();
}

// Returns the pack's folder with its trailing separator. Without a pack it starts the program
// again with /SHOWNORES and ends this process with code 1; it returns empty only when the program
// path is unknown or that start fails.
std::string CScreensaverApp::FindScenePack() {
  const std::string path = FindInstallDirectory(m_strShortName + ".sss");
  if (!path.empty()) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  LogMessage(GetProgramLog(), "ERROR: Can't find external SSS file\n");
  const std::string program = ProgramPath();
  if (program.empty()) return std::string();
  std::string commandLine = "\"" + program + "\" /SHOWNORES";
  GetProgramLog()->Close();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return std::string();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ExitProcess(1);
}

// ---------------------------------------------------------------------------
// Other copies of the program
// ---------------------------------------------------------------------------

int TerminateOtherInstances(const char* mutexName) {
  const DWORD self = GetCurrentProcessId();
  int terminated = 0;
  // Every entry is visited, since the callback always returns true. A process is ended only if it
  // is another process whose name contains " Screensaver.exe", runs the same executable and holds
  // mutexName; the count of those terminated, with exit code 9, is returned.
  SnapshotEach(TH32CS_SNAPALL, [&](const PROCESSENTRY32& entry) {
    if (entry.th32ProcessID == self) return true;
    if (std::string(entry.szExeFile).find(" Screensaver.exe") == std::string::npos) return true;
    if (!platform::ProcessRunsSameExecutable(entry.th32ProcessID)) return true;
    if (!platform::ProcessHoldsNamedMutex(entry.th32ProcessID, mutexName)) return true;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
      LogMessage(GetProgramLog(), "Terminating the other instance %u (%s)\n", unsigned(entry.th32ProcessID),
                 entry.szExeFile);
      if (TerminateProcess(process, 9)) ++terminated;
      CloseHandle(process);
    }
    return true;
  });
  return terminated;
}

// True only when this process's parent ID equals that of the first explorer.exe found, compared
// case-insensitively; the walk stops once both are known, and false is returned when either is
// never found.
bool IsStartedByExplorer() {
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0, explorer = 0;
  bool parentKnown = false, explorerKnown = false, result = false;
  SnapshotEach(TH32CS_SNAPPROCESS, [&](const PROCESSENTRY32& entry) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      parentKnown = true;
    }
    std::string name = entry.szExeFile;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!explorerKnown && name == "explorer.exe") {
      explorer = entry.th32ProcessID;
      explorerKnown = true;
    }
    if (parentKnown && explorerKnown) {
      result = parent == explorer;
      return false;
    }
    return true;
  });
  return result;
}
