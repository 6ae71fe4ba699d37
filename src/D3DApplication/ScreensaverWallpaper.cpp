// The animated wallpaper: its running, stopped and paused states, the pause
// while a screensaver runs, the stop when the user changes the desktop
// wallpaper, the tray icon with its notices and its menu (built on a thread
// of its own for every right-click), the wallpaper's sound and music
// switches, the "Run at Windows startup" value and the restart.
#include <dwmapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "Autostart.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "RenderToDesktop.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "SoundObject.h"
#include "SystemInfo.h"
#include "platform/desktop_profile.h"

namespace {

const char kScreensaverMutex[] = "Torvelline Screensaver mutex";
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "TorvellineAnimatedWallpaper";
const char kWallpaperStopped[] = "Wallpaper has been stopped.";
constexpr UINT kTrayIconId = 15;
constexpr DWORD kTrayIconDataSize = 508;
constexpr DWORD kPollInterval = 1000;

std::string ModulePath() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return (n == 0 || n >= MAX_PATH) ? std::string() : std::string(path, n);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Copies text into a fixed field only when it fits with its terminator.
template <size_t N>
void CopyBounded(char (&field)[N], const std::string& text) {
  if (text.size() < N) std::memcpy(field, text.c_str(), text.size() + 1);
}

bool CompositionEnabled() {
  BOOL enabled = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

// Starts a program from its command line (application, when given, is the
// program file; otherwise the command line's first word names it) and ends
// the caller's "... " log line with the outcome. The new process's handles
// are let go at once.
void StartLogged(const char* application, std::string commandLine, bool showNormal) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (showNormal) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
  }
  PROCESS_INFORMATION process{};
  if (CreateProcessA(application, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    LogMessage(GetProgramLog(), "succeeded\n");
  } else {
    LogMessage(GetProgramLog(), "failed (%u)\n", unsigned(GetLastError()));
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
}

// The wallpaper's sounds and music fall silent while it is paused or
// stopped. A mute switches off whatever of them plays in the wallpaper; an
// unmute switches on again only what such a mute switched off.
void MuteWallpaperAudio(CScreensaverApp& app, bool mute) {
  if (app.m_bSoundsOn && app.IsSoundsInWallpaper() && (mute || app.m_bSoundsMutedByWallpaper)) {
    ToggleMuteAllSounds();
    app.m_bSoundsMutedByWallpaper = mute;
  }
  if (app.m_pMusicPlayer && app.IsMusicInWallpaper() && (mute || app.m_bMusicMutedByWallpaper)) {
    app.m_pMusicPlayer->ToggleMute();
    app.m_bMusicMutedByWallpaper = mute;
  }
}

}  // namespace

std::string GetRunAtStartupCommand() { return "\"" + ModulePath() + "\" /w"; }

// ---------------------------------------------------------------------------
// Polling the pause event and the screensaver mutex
// ---------------------------------------------------------------------------

void CScreensaverApp::PollExternalEvents() {
  if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0) {
    m_bActive = false;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  if (!m_bWallpaper) return;
  const DWORD now = timeGetTime();
  if (!m_bPollTimeSet) {
    m_bPollTimeSet = true;
    m_dwLastPoll = now;
  }
  if (now - m_dwLastPoll <= kPollInterval) return;

  if (m_bPaused && !m_bActive) {
    if (HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kScreensaverMutex)) {
      CloseHandle(mutex);
    } else {
      LogMessage(GetProgramLog(), "Resuming wallpaper: the screensaver has ended\n");
      m_bActive = true;
      MuteWallpaperAudio(*this, false);
      m_bPaused = false;
    }
  }
  if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bActive) {
    LogMessage(GetProgramLog(), "Pausing wallpaper: a screensaver has started\n");
    m_bActive = false;
    MuteWallpaperAudio(*this, true);
    m_bPaused = true;
  }
  m_dwLastPoll = timeGetTime();
}

// ---------------------------------------------------------------------------
// Start, stop, restart, exit
// ---------------------------------------------------------------------------

void CScreensaverApp::StartWallpaper() {
  const bool composition = CompositionEnabled();
  LogMessage(GetProgramLog(), "Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
  D3DDISPLAYMODE mode{};
  bool restart = false;
  if (m_pD3D && SUCCEEDED(m_pD3D->GetAdapterDisplayMode(m_nCurrentAdapter, &mode)) &&
      m_nCurrentAdapter < kMaxAdapters) {
    const D3DDISPLAYMODE& desktop = m_AdapterRecords[m_nCurrentAdapter].d3ddmDesktop;
    restart = mode.Width != desktop.Width || mode.Height != desktop.Height;
  }
  if (m_bDesktopChild && !composition) restart = true;
  if (restart) {
    RestartProgram();
  } else {
    m_bActive = true;
    if (m_pRenderToDesktop && m_pRenderToDesktop->IsInitialized()) {
      m_pRenderToDesktop->SetDesktopWallpaper();
      m_pRenderToDesktop->SetDesktopColorKey();
      if (composition) SetDwmComposition(false);
    } else if (m_bDesktopChild) {
      ShowWindow(m_hWnd, SW_SHOWNA);
      SendProgmanSpawnWorker();
    }
  }
  MuteWallpaperAudio(*this, false);
}

void CScreensaverApp::StopWallpaper() {
  m_bActive = false;
  if (m_pRenderToDesktop && m_pRenderToDesktop->IsInitialized()) {
    m_pRenderToDesktop->RestoreDesktopWallpaper();
    if (!CompositionEnabled()) SetDwmComposition(true);
  } else if (m_bDesktopChild) {
    ShowWindow(m_hWnd, SW_HIDE);
    SendProgmanSpawnWorker();
  }
  MuteWallpaperAudio(*this, true);
}

// The new instance is started with an argument vector and nothing else: a
// failed start is logged and this instance ends all the same.
void CScreensaverApp::RestartProgram() {
  const std::string commandLine = GetRunAtStartupCommand();
  LogMessage(GetProgramLog(), "Restarting %s ... ", commandLine.c_str());
  StartLogged(nullptr, commandLine, true);
  GetProgramLog()->Close();
  m_bActive = false;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

void CScreensaverApp::ExitFromTray() {
  m_bActive = false;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

// ---------------------------------------------------------------------------
// Window messages
// ---------------------------------------------------------------------------

LRESULT CScreensaverApp::OnWallpaperWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(wParam) == 0) {
    OnTrayCommand(LOWORD(wParam));
    return 0;
  }
  if (message == WM_DWMCOMPOSITIONCHANGED) {
    LogMessage(GetProgramLog(), "WM_DWMCOMPOSITIONCHANGED\n");
    ShowTrayNotice(3.0f, kWallpaperStopped);
    m_bActive = false;
    ShowWindow(m_hWnd, SW_HIDE);
    SendProgmanSpawnWorker();
  }
  return OnWallpaperMessage(hWnd, message, wParam, lParam) == 0 ? 0 : -1;
}

void CScreensaverApp::OnTrayCommand(UINT id) {
  switch (id) {
    case kTrayStart: StartWallpaper(); break;
    case kTrayStop: StopWallpaper(); break;
    case kTrayRestart: RestartProgram(); break;
    case kTraySounds: ToggleSoundsInWallpaper(); break;
    case kTrayMusic: ToggleMusicInWallpaper(); break;
    case kTrayExit: ExitFromTray(); break;
    case kTrayRunAtStartup:
      m_bRunAtStartup = !m_bRunAtStartup;
      m_bRunAtStartupChanged = true;
      WriteRunAtStartup();
      break;
    case kTraySettings: {
      // The settings program next to this one, started with an argument
      // vector.
      const std::string program = ModulePath();
      const size_t slash = program.find_last_of("/\\");
      const std::string path =
          (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + m_strScreensaverTitle + ".scr";
      LogMessage(GetProgramLog(), "Opening settings window: %s ... ", path.c_str());
      StartLogged(path.c_str(), "\"" + path + "\" /c", false);
      break;
    }
    default: break;  // 0: the menu was dismissed
  }
}

int CScreensaverApp::OnWallpaperMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
    if (m_bActive && CheckWallpaperChanged()) {
      StopWallpaper();
      ShowTrayNotice(3.0f, kWallpaperStopped);
    }
    return 0;
  }
  if (message == kTrayCallbackMessage) {
    if (lParam == WM_RBUTTONUP) {
      m_hTrayMenuOwner = hWnd;
      m_bSoundsTrayChecked = IsSoundsInWallpaper();
      m_bMusicTrayChecked = IsMusicInWallpaper();
      if (HANDLE thread = CreateThread(nullptr, 0, TrayMenuThread, this, 0, nullptr)) CloseHandle(thread);
    }
    return 0;
  }
  if (m_uTaskbarCreatedMsg != 0 && message == m_uTaskbarCreatedMsg) RefreshTrayIcon();
  return -1;
}

bool CScreensaverApp::CheckWallpaperChanged() {
  if (!m_hDesktopKeyEvent || !m_hDesktopKey) return false;
  if (WaitForSingleObject(m_hDesktopKeyEvent, 0) != WAIT_OBJECT_0) return false;
  RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hDesktopKeyEvent, TRUE);
  std::string wallpaper;
  ReadRegistryString(HKEY_CURRENT_USER, platform::kDesktopProfileKey, "WallPaper", wallpaper, false);
  const bool changed = wallpaper != m_strDesktopWallpaper;
  m_strDesktopWallpaper = wallpaper;
  return changed;
}

void CScreensaverApp::SetDesktopWallpaper() {
  if (m_pRenderToDesktop) m_pRenderToDesktop->SetDesktopWallpaper();
}

// ---------------------------------------------------------------------------
// Tray icon, notices and menu
// ---------------------------------------------------------------------------

void CScreensaverApp::AddTrayIcon() {
  m_TrayIconData = NOTIFYICONDATAA{};
  m_TrayIconData.cbSize = kTrayIconDataSize;
  m_TrayIconData.hWnd = m_hWnd;
  m_TrayIconData.uID = kTrayIconId;
  m_TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_TrayIconData.uCallbackMessage = kTrayCallbackMessage;
  m_TrayIconData.hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0));
  const std::string tip = m_strWallpaperTitle.substr(0, sizeof m_TrayIconData.szTip - 1);
  std::memcpy(m_TrayIconData.szTip, tip.c_str(), tip.size() + 1);
  Shell_NotifyIconA(NIM_ADD, &m_TrayIconData);
  m_uTaskbarCreatedMsg = RegisterWindowMessageA("TaskbarCreated");
}

void CScreensaverApp::RefreshTrayIcon() {
  if (!Shell_NotifyIconA(NIM_MODIFY, &m_TrayIconData)) Shell_NotifyIconA(NIM_ADD, &m_TrayIconData);
}

void CScreensaverApp::RemoveTrayIcon() { Shell_NotifyIconA(NIM_DELETE, &m_TrayIconData); }

void CScreensaverApp::ShowTrayNotice(float seconds, const std::string& text) {
  NOTIFYICONDATAA notice = m_TrayIconData;
  notice.uFlags = NIF_INFO;
  notice.dwInfoFlags = NIIF_INFO;
  notice.uTimeout = static_cast<UINT>(seconds * 1000.0f);
  CopyBounded(notice.szInfoTitle, m_strWallpaperTitle);
  CopyBounded(notice.szInfo, GetUIText(text));
  Shell_NotifyIconA(NIM_MODIFY, &notice);
}

std::vector<TrayMenuEntry> CScreensaverApp::BuildTrayMenu() {
  const UINT greyed = MF_GRAYED | MF_DISABLED;
  const bool active = m_bActive;
  std::vector<TrayMenuEntry> menu;
  auto item = [&](UINT flags, UINT id, const char* text) { menu.push_back({flags, id, GetUIText(text)}); };
  auto separator = [&] { menu.push_back({MF_SEPARATOR, 0, std::string()}); };
  item(active ? greyed : 0u, kTrayStart, "Start");
  item(active ? 0u : greyed, kTrayStop, "Stop");
  separator();
  item(0, kTrayRestart, "Restart");
  separator();
  if (m_bShowSoundsTrayItem) item(m_bSoundsTrayChecked ? MF_CHECKED : 0u, kTraySounds, "Enable sounds");
  if (m_bShowMusicTrayItem) item(m_bMusicTrayChecked ? MF_CHECKED : 0u, kTrayMusic, "Enable music");
  separator();
  item(0, kTraySettings, "Settings...");
  separator();
  item(m_bRunAtStartup ? MF_CHECKED : 0u, kTrayRunAtStartup, "Run at Windows startup");
  separator();
  item(0, kTrayExit, "Exit");
  return menu;
}

// The applications whose state a tray-menu thread may still read. A menu
// stays open for as long as the user leaves it, so a thread can outlive its
// application (a close or SIGTERM meanwhile): it reads the application only
// while it is listed here, under the lock its destructor takes to leave.
namespace {
std::mutex g_trayMenuAppsMutex;
std::vector<const CScreensaverApp*> g_trayMenuApps;
}  // namespace

void AdmitTrayMenuReaders(const CScreensaverApp* application) {
  std::lock_guard<std::mutex> lock(g_trayMenuAppsMutex);
  g_trayMenuApps.push_back(application);
}

void EndTrayMenuReaders(const CScreensaverApp* application) {
  std::lock_guard<std::mutex> lock(g_trayMenuAppsMutex);
  g_trayMenuApps.erase(std::remove(g_trayMenuApps.begin(), g_trayMenuApps.end(), application), g_trayMenuApps.end());
}

// The menu is tracked by the layer on the toolkit's thread; this thread
// waits for the choice and posts it back. It reads only atomics of the
// application and the language table, as the menu is built, and writes
// nothing of it; the choice goes to the owner window known then.
DWORD WINAPI TrayMenuThread(LPVOID application) {
  auto* app = static_cast<CScreensaverApp*>(application);
  std::vector<TrayMenuEntry> entries;
  HWND owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_trayMenuAppsMutex);
    if (std::find(g_trayMenuApps.begin(), g_trayMenuApps.end(), app) == g_trayMenuApps.end()) return 0;
    entries = app->BuildTrayMenu();
    owner = app->m_hTrayMenuOwner;
  }
  HWND hidden = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  if (menu) {
    for (const TrayMenuEntry& entry : entries) {
      AppendMenuA(menu, entry.flags | (entry.flags & MF_SEPARATOR ? 0u : MF_STRING), entry.id,
                  entry.text.empty() ? nullptr : entry.text.c_str());
    }
    POINT cursor{};
    if (GetCursorPos(&cursor) && SetForegroundWindow(hidden)) {
      const UINT chosen = static_cast<UINT>(
          TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, cursor.x, cursor.y, 0, hidden, nullptr));
      PostMessageA(hidden, WM_NULL, 0, 0);
      PostMessageA(owner, WM_COMMAND, chosen & 0xFFFF, 0);
    }
    DestroyMenu(menu);
  }
  if (hidden) DestroyWindow(hidden);
  return 0;
}

// ---------------------------------------------------------------------------
// Sound and music switches
// ---------------------------------------------------------------------------

namespace {

bool IsSwitchOn(const Node::Value& value) { return value.GetType() == Node::Value::TypeInt && value.GetInt() > 0; }

// Turns one of the wallpaper's switches over in the settings tree. While the
// wallpaper runs, toggleMute follows the switch at once; while it is stopped,
// the switch decides whether the start unmutes. The tray's check follows, and
// the new value is written to the settings record at once (a failure leaves
// the record as it was).
template <class ToggleMute>
void TurnSwitchOver(CScreensaverApp& app, const char* name, bool& mutedByWallpaper, std::atomic<bool>& trayChecked,
                    ToggleMute toggleMute) {
  Node::Value& value = app.m_Settings[name];
  const unsigned next = IsSwitchOn(value) ? 0u : 1u;
  value = static_cast<int>(next);
  if (app.m_bActive) {
    toggleMute();
  } else {
    mutedByWallpaper = next == 1;
  }
  trayChecked = next == 1;
  settings::WriteSettingValue(name, next, app.m_strScreensaverTitle);
}

}  // namespace

void CScreensaverApp::ToggleSoundsInWallpaper() {
  TurnSwitchOver(*this, "SoundsInWallpaper", m_bSoundsMutedByWallpaper, m_bSoundsTrayChecked, [this] {
    if (m_bSoundsOn) ToggleMuteAllSounds();
  });
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  if (!m_pMusicPlayer) return;
  TurnSwitchOver(*this, "MusicInWallpaper", m_bMusicMutedByWallpaper, m_bMusicTrayChecked,
                 [this] { m_pMusicPlayer->ToggleMute(); });
}

bool CScreensaverApp::IsSoundsInWallpaper() { return IsSwitchOn(m_Settings["SoundsInWallpaper"]); }

bool CScreensaverApp::IsMusicInWallpaper() { return IsSwitchOn(m_Settings["MusicInWallpaper"]); }

// ---------------------------------------------------------------------------
// Run at Windows startup
// ---------------------------------------------------------------------------

void CScreensaverApp::ReadRunAtStartupState() {
  std::string stored;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, stored, IsWow64()))) return;
  m_bRunAtStartup = !stored.empty() && Lower(stored) == Lower(GetRunAtStartupCommand());
}

// The value is emptied, not deleted, when the check is off; the desktop's
// autostart entry follows it.
void CScreensaverApp::WriteRunAtStartup() {
  if (!m_bRunAtStartupChanged) return;
  const bool on = m_bRunAtStartup;
  const std::string data = on ? GetRunAtStartupCommand() : std::string();
  const LSTATUS written = StoreRegistryText(HKEY_CURRENT_USER, kRunKey, IsWow64() ? KEY_WOW64_64KEY : 0, kRunValue,
                                            data, TextTerminator::kLeftOut);
  if (written != ERROR_SUCCESS)
    LogMessage(GetProgramLog(), "The start-with-Windows value could not be written: error %ld\n",
               static_cast<long>(written));
  const std::string entry = AutostartEntryPath();
  if (entry.empty()) return;
  if (on) {
    if (!WriteAutostartEntry(entry, m_strWallpaperTitle, ModulePath())) {
      LogMessage(GetProgramLog(), "Could not write the autostart entry %s\n", entry.c_str());
    }
  } else {
    RemoveAutostartEntry(entry);
  }
}
