// The animated wallpaper: its running, stopped and paused states, the pause
// while a screensaver runs, the stop when the user changes the desktop
// wallpaper, the tray icon with its notices and its menu (built on a thread
// of its own for every right-click), the wallpaper's sound and music
// switches, the "Run at Windows startup" value and the restart.
#include <dwmapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Autostart.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "RenderToDesktop.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "SoundObject.h"
#include "SystemInfo.h"

namespace {

const char kScreensaverMutex[] = "Torvelline Screensaver mutex";
const char kDesktopKey[] = "Control Panel\\Desktop";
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
      if (m_bSoundsOn && IsSoundsInWallpaper() && m_bSoundsMutedByWallpaper) {
        ToggleMuteAllSounds();
        m_bSoundsMutedByWallpaper = false;
      }
      if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicMutedByWallpaper) {
        m_pMusicPlayer->ToggleMute();
        m_bMusicMutedByWallpaper = false;
      }
      m_bPaused = false;
    }
  }
  if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bActive) {
    LogMessage(GetProgramLog(), "Pausing wallpaper: a screensaver has started\n");
    m_bActive = false;
    if (m_bSoundsOn && IsSoundsInWallpaper()) {
      ToggleMuteAllSounds();
      m_bSoundsMutedByWallpaper = true;
    }
    if (m_pMusicPlayer && IsMusicInWallpaper()) {
      m_pMusicPlayer->ToggleMute();
      m_bMusicMutedByWallpaper = true;
    }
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
  if (m_bSoundsOn && IsSoundsInWallpaper() && m_bSoundsMutedByWallpaper) {
    ToggleMuteAllSounds();
    m_bSoundsMutedByWallpaper = false;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicMutedByWallpaper) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicMutedByWallpaper = false;
  }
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
  if (m_bSoundsOn && IsSoundsInWallpaper()) {
    ToggleMuteAllSounds();
    m_bSoundsMutedByWallpaper = true;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper()) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicMutedByWallpaper = true;
  }
}

// The new instance is started with an argument vector and nothing else: a
// failed start is logged and this instance ends all the same.
void CScreensaverApp::RestartProgram() {
  std::string commandLine = GetRunAtStartupCommand();
  LogMessage(GetProgramLog(), "Restarting %s ... ", commandLine.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    LogMessage(GetProgramLog(), "succeeded\n");
  } else {
    LogMessage(GetProgramLog(), "failed (%u)\n", unsigned(GetLastError()));
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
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
      std::string commandLine = "\"" + path + "\" /c";
      LogMessage(GetProgramLog(), "Opening settings window: %s ... ", path.c_str());
      STARTUPINFOA startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process{};
      if (CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
        LogMessage(GetProgramLog(), "succeeded\n");
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      } else {
        LogMessage(GetProgramLog(), "failed (%u)\n", unsigned(GetLastError()));
      }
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
  ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", wallpaper, false);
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

// The menu is tracked by the layer on the toolkit's thread; this thread
// waits for the choice and posts it back. It reads only atomics of the
// application and the language table, and writes nothing of it.
DWORD WINAPI TrayMenuThread(LPVOID application) {
  auto* app = static_cast<CScreensaverApp*>(application);
  HWND hidden = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  if (menu) {
    for (const TrayMenuEntry& entry : app->BuildTrayMenu()) {
      AppendMenuA(menu, entry.flags | (entry.flags & MF_SEPARATOR ? 0u : MF_STRING), entry.id,
                  entry.text.empty() ? nullptr : entry.text.c_str());
    }
    POINT cursor{};
    if (GetCursorPos(&cursor) && SetForegroundWindow(hidden)) {
      const UINT chosen = static_cast<UINT>(
          TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, cursor.x, cursor.y, 0, hidden, nullptr));
      PostMessageA(hidden, WM_NULL, 0, 0);
      PostMessageA(app->m_hTrayMenuOwner, WM_COMMAND, chosen & 0xFFFF, 0);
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

// One settings value written at once as REG_SZ "2: %u"; failures are
// ignored.
void WriteSwitch(const std::string& settingsTitle, const char* name, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, "2: %u", value);
  WriteRegistryString(HKEY_LOCAL_MACHINE, settings::SettingsKey(settingsTitle), name, text, true);
}

}  // namespace

void CScreensaverApp::ToggleSoundsInWallpaper() {
  Node::Value& value = m_Settings["SoundsInWallpaper"];
  const int current = value.GetType() == Node::Value::TypeInt ? value.GetInt() : 0;
  const unsigned next = current < 1 ? 1u : 0u;
  value = static_cast<int>(next);
  if (m_bActive) {
    if (m_bSoundsOn) ToggleMuteAllSounds();
  } else {
    m_bSoundsMutedByWallpaper = next == 1;
  }
  m_bSoundsTrayChecked = next == 1;
  WriteSwitch(m_strScreensaverTitle, "SoundsInWallpaper", next);
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  if (!m_pMusicPlayer) return;
  Node::Value& value = m_Settings["MusicInWallpaper"];
  const int current = value.GetType() == Node::Value::TypeInt ? value.GetInt() : 0;
  const unsigned next = current < 1 ? 1u : 0u;
  value = static_cast<int>(next);
  if (m_bActive) {
    m_pMusicPlayer->ToggleMute();
  } else {
    m_bMusicMutedByWallpaper = next == 1;
  }
  m_bMusicTrayChecked = next == 1;
  WriteSwitch(m_strScreensaverTitle, "MusicInWallpaper", next);
}

bool CScreensaverApp::IsSoundsInWallpaper() {
  const Node::Value& value = m_Settings["SoundsInWallpaper"];
  return value.GetType() == Node::Value::TypeInt && value.GetInt() > 0;
}

bool CScreensaverApp::IsMusicInWallpaper() {
  const Node::Value& value = m_Settings["MusicInWallpaper"];
  return value.GetType() == Node::Value::TypeInt && value.GetInt() > 0;
}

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
  HKEY key = nullptr;
  const REGSAM access = KEY_SET_VALUE | (IsWow64() ? KEY_WOW64_64KEY : 0);
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, access, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegFlushKey(key);
    RegCloseKey(key);
  }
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
