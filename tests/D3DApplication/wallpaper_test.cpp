// The animated wallpaper's logic on the headless layer: the running, stopped
// and paused states with their owed mute toggles, the once-a-second poll,
// the tray menu and its commands, the sound and music switches, the
// start-up value and its autostart entry, the wallpaper-change watch, the
// desktop state on the registry store, the desktop shell's worker window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Autostart.h"
#include "MusicPlayer.h"
#include "RenderToDesktop.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "SoundObject.h"
#include "SystemInfo.h"
#include "SystemReport.h"
#include "platform/menu_host.h"
#include "platform/shell_host.h"
#include "win32/power.h"
#include "stand_in_saver.h"
#include "test_app.h"
#include "waiting.h"

namespace d3dapptest {
namespace {

const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kDesktopKey[] = "Control Panel\\Desktop";

SYSTEMTIME Noon() {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 4;
  t.wHour = 12;
  return t;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A value that exists with no bytes reads as "<empty>".
std::string Stored(HKEY root, const char* key, const char* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS) {
    DWORD type = 0, size = 0;
    const LONG result = RegQueryValueExA(opened, name, nullptr, &type, nullptr, &size);
    RegCloseKey(opened);
    if (result == ERROR_SUCCESS && type == REG_SZ && size == 0) return "<empty>";
  }
  std::string text = "<missing>";
  ReadRegistryString(root, key, name, text, false);
  return text;
}

class WallSaver : public StandInSaver {
 public:
  WallSaver() : StandInSaver("/w") { m_strWallpaperTitle = "Brasmore Quellin 3D Animated Wallpaper"; }
  void WriteRunAtStartup() override {
    ++runAtStartupWrites;
    CScreensaverApp::WriteRunAtStartup();
  }
  int runAtStartupWrites = 0;
};

class WallpaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saver = std::make_unique<WallSaver>();
    saver->m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Torvelline Animated Wallpaper pause event");
    saver->m_bActive = true;
    saver->m_bSoundsOn = true;
    saver->m_Settings["SoundsInWallpaper"] = 1;
    saver->m_Settings["MusicInWallpaper"] = 1;
    saver->m_pMusicPlayer = new CMusicPlayer();
  }
  void TearDown() override {
    if (saver->m_hPauseEvent) CloseHandle(saver->m_hPauseEvent);
    saver->m_hPauseEvent = nullptr;
    saver.reset();
  }
  // What a starting screensaver does to a running wallpaper.
  static void SignalPause() {
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Torvelline Animated Wallpaper pause event");
    ASSERT_NE(pause, nullptr);
    SetEvent(pause);
    CloseHandle(pause);
  }
  std::unique_ptr<WallSaver> saver;
  SoundObject probe;  // one of "all sounds": its mute follows the toggles
};

// The state machine driven through its poll: a screensaver's pause signal
// and mutex, the owed toggles and the once-a-second limit.
TEST_F(WallpaperTest, PausesForAScreensaverAndResumesWhenItsMutexIsGone) {
  // Stand-in screensavers of other tests of this program may still be on
  // their way out.
  bqtest::Within(std::chrono::seconds(5), [] {
    HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, "Torvelline Screensaver mutex");
    if (other) CloseHandle(other);
    return other == nullptr;
  });
  ASSERT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Torvelline Screensaver mutex"), nullptr) << "a screensaver still runs";
  platform::ScopedTestClock clock(Noon());
  saver->PollExternalEvents();  // the first poll only starts the clock
  SignalPause();
  HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Torvelline Screensaver mutex");
  ASSERT_NE(screensaver, nullptr);

  clock->AdvanceMilliseconds(1000);  // not more than a second: nothing is looked at
  saver->PollExternalEvents();
  EXPECT_TRUE(saver->m_bActive);
  EXPECT_FALSE(saver->m_bPaused);

  clock->AdvanceMilliseconds(1);
  saver->PollExternalEvents();
  EXPECT_FALSE(saver->m_bActive);
  EXPECT_TRUE(saver->m_bPaused);
  EXPECT_TRUE(saver->IsWallpaperStopped());
  EXPECT_TRUE(probe.IsMuted());
  EXPECT_TRUE(saver->m_bSoundsMutedByWallpaper);
  EXPECT_TRUE(saver->m_bMusicMutedByWallpaper);

  clock->AdvanceMilliseconds(1001);  // the screensaver still runs
  saver->PollExternalEvents();
  EXPECT_TRUE(saver->m_bPaused);
  EXPECT_TRUE(probe.IsMuted());

  CloseHandle(screensaver);
  clock->AdvanceMilliseconds(500);
  saver->PollExternalEvents();
  EXPECT_TRUE(saver->m_bPaused) << "polled again within the second";
  clock->AdvanceMilliseconds(600);
  saver->PollExternalEvents();
  EXPECT_TRUE(saver->m_bActive);
  EXPECT_FALSE(saver->m_bPaused);
  EXPECT_FALSE(probe.IsMuted());
  EXPECT_FALSE(saver->m_bSoundsMutedByWallpaper);
  EXPECT_FALSE(saver->m_bMusicMutedByWallpaper);
}

// Only what is switched on is toggled; a stopped wallpaper ignores the pause
// signal; the owed un-mute is paid exactly once by the next start.
TEST_F(WallpaperTest, StopStartAndTheSwitchesKeepTheOwedTogglesExact) {
  platform::ScopedTestClock clock(Noon());
  saver->m_Settings["MusicInWallpaper"] = 0;
  saver->StopWallpaper();
  EXPECT_FALSE(saver->m_bActive);
  EXPECT_TRUE(probe.IsMuted());
  EXPECT_TRUE(saver->m_bSoundsMutedByWallpaper);
  EXPECT_FALSE(saver->m_bMusicMutedByWallpaper) << "music is off: nothing owed";

  // A screensaver runs and ends meanwhile: the wallpaper stays stopped.
  saver->PollExternalEvents();
  SignalPause();
  clock->AdvanceMilliseconds(1500);
  saver->PollExternalEvents();
  EXPECT_FALSE(saver->m_bPaused);
  clock->AdvanceMilliseconds(1500);
  saver->PollExternalEvents();
  EXPECT_FALSE(saver->m_bActive);
  EXPECT_TRUE(probe.IsMuted());

  // "Enable sounds" off and on again while stopped.
  saver->ToggleSoundsInWallpaper();
  EXPECT_FALSE(saver->IsSoundsInWallpaper());
  EXPECT_FALSE(saver->m_bSoundsMutedByWallpaper);
  EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, settings::SettingsKey(saver->m_strScreensaverTitle).c_str(),
                   "SoundsInWallpaper"),
            "2: 0");
  saver->ToggleSoundsInWallpaper();
  EXPECT_TRUE(saver->IsSoundsInWallpaper());
  EXPECT_TRUE(saver->m_bSoundsMutedByWallpaper);
  EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, settings::SettingsKey(saver->m_strScreensaverTitle).c_str(),
                   "SoundsInWallpaper"),
            "2: 1");
  EXPECT_TRUE(probe.IsMuted());

  saver->StartWallpaper();
  EXPECT_TRUE(saver->m_bActive);
  EXPECT_FALSE(probe.IsMuted());
  EXPECT_FALSE(saver->m_bSoundsMutedByWallpaper);

  // Switched off while running: muted at once; on again: heard at once.
  saver->ToggleSoundsInWallpaper();
  EXPECT_TRUE(probe.IsMuted());
  saver->ToggleSoundsInWallpaper();
  EXPECT_FALSE(probe.IsMuted());
}

// A value is on only when it is an integer above 0: absent, zero, a float
// or a text count as off.
TEST_F(WallpaperTest, SwitchValuesOtherThanPositiveIntegersAreOff) {
  struct Case {
    Node::Value value;
    bool on;
  };
  const Case cases[] = {{Node::Value(1), true}, {Node::Value(3), true}, {Node::Value(0), false},
                        {Node::Value(-1), false}, {Node::Value(1.0f), false}, {Node::Value("1"), false}};
  for (const Case& c : cases) {
    saver->m_Settings["SoundsInWallpaper"] = c.value;
    saver->m_Settings["MusicInWallpaper"] = c.value;
    EXPECT_EQ(saver->IsSoundsInWallpaper(), c.on);
    EXPECT_EQ(saver->IsMusicInWallpaper(), c.on);
  }
  Node fresh;
  saver->m_Settings = fresh;
  EXPECT_FALSE(saver->IsSoundsInWallpaper());
  EXPECT_FALSE(saver->IsMusicInWallpaper());
  // The music switch does nothing without a music player.
  delete saver->m_pMusicPlayer;
  saver->m_pMusicPlayer = nullptr;
  saver->ToggleMusicInWallpaper();
  EXPECT_FALSE(saver->IsMusicInWallpaper());
}

// The menu as offered in each state, and its commands.
TEST_F(WallpaperTest, TrayMenuItemsFollowTheStateAndTheirCommandsAct) {
  const UINT greyed = MF_GRAYED | MF_DISABLED;
  saver->m_bSoundsTrayChecked = true;
  saver->m_bMusicTrayChecked = false;
  saver->m_bRunAtStartup = false;
  std::vector<TrayMenuEntry> menu = saver->BuildTrayMenu();
  const std::vector<std::pair<UINT, UINT>> running = {
      {kTrayStart, greyed}, {kTrayStop, 0}, {0, MF_SEPARATOR}, {kTrayRestart, 0}, {0, MF_SEPARATOR},
      {kTraySounds, MF_CHECKED}, {kTrayMusic, 0}, {0, MF_SEPARATOR}, {kTraySettings, 0}, {0, MF_SEPARATOR},
      {kTrayRunAtStartup, 0}, {0, MF_SEPARATOR}, {kTrayExit, 0}};
  ASSERT_EQ(menu.size(), running.size());
  for (size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, running[i].first) << i;
    EXPECT_EQ(menu[i].flags, running[i].second) << i;
  }
  EXPECT_EQ(menu[0].text, "Start");
  EXPECT_EQ(menu[10].text, "Run at Windows startup");

  saver->OnTrayCommand(kTrayStop);
  saver->m_bRunAtStartup = true;
  menu = saver->BuildTrayMenu();
  EXPECT_EQ(menu[0].flags, 0u);
  EXPECT_EQ(menu[1].flags, greyed);
  EXPECT_EQ(menu[10].flags, static_cast<UINT>(MF_CHECKED));
  saver->OnTrayCommand(kTrayStart);
  EXPECT_TRUE(saver->m_bActive);

  // Run at start-up goes through the overridable writer.
  saver->OnTrayCommand(kTrayRunAtStartup);
  EXPECT_FALSE(saver->m_bRunAtStartup);
  EXPECT_EQ(saver->runAtStartupWrites, 1);
  // A dismissed menu posts 0, which does nothing; Exit closes.
  saver->OnTrayCommand(0);
  EXPECT_TRUE(saver->m_bActive);
  saver->OnTrayCommand(kTrayExit);
  EXPECT_FALSE(saver->m_bActive);
}

// A right-click runs the menu thread; the menu (read and driven here as the
// toolkit would) posts the chosen command back to the clicked window.
struct MenuDriver {
  static std::vector<platform::MenuItem> shown;
  static UINT_PTR choice;
  static UINT_PTR Present(const std::vector<platform::MenuItem>& items, int, int, UINT) {
    shown = items;
    return choice;
  }
};
std::vector<platform::MenuItem> MenuDriver::shown;
UINT_PTR MenuDriver::choice = 0;

TEST_F(WallpaperTest, RightClickMenuPostsTheChosenCommand) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "WallpaperTestOwner";
  RegisterClassA(&wc);
  HWND owner = CreateWindowExA(0, "WallpaperTestOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  saver->m_hWnd = owner;
  platform::PopupMenuPresenter old = platform::SetPopupMenuPresenter(&MenuDriver::Present);

  for (UINT choice : {kTrayStop, kTrayStart}) {
    MenuDriver::choice = choice;
    EXPECT_EQ(saver->OnWallpaperMessage(owner, kTrayCallbackMessage, 15, WM_RBUTTONUP), 0);
    MSG msg{};
    const bool got = bqtest::Within(std::chrono::seconds(5), [&] {
      return PeekMessageA(&msg, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE) != FALSE;
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(saver->OnWallpaperWindowMessage(owner, msg.message, msg.wParam, msg.lParam), 0);
    EXPECT_EQ(LOWORD(msg.wParam), choice);
    ASSERT_EQ(MenuDriver::shown.size(), 13u);
    // The menu showed the state before the command.
    const bool wasActive = choice == kTrayStop;
    EXPECT_EQ((MenuDriver::shown[0].flags & MF_GRAYED) != 0, wasActive);
    EXPECT_EQ(saver->m_bActive.load(), !wasActive);
  }
  // Other clicks open nothing.
  EXPECT_EQ(saver->OnWallpaperMessage(owner, kTrayCallbackMessage, 15, WM_LBUTTONUP), 0);
  platform::SetPopupMenuPresenter(old);
  DestroyWindow(owner);
}

TEST_F(WallpaperTest, TrayIconNoticesAndTheTaskbarRestart) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "WallpaperTestTray";
  RegisterClassA(&wc);
  saver->m_hWnd = CreateWindowExA(0, "WallpaperTestTray", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
  const size_t before = platform::TrayIconCount();
  saver->AddTrayIcon();
  ASSERT_EQ(platform::TrayIconCount(), before + 1);
  platform::TrayIcon icon;
  ASSERT_TRUE(platform::GetTrayIcon(before, icon));
  EXPECT_EQ(icon.id, 15u);
  EXPECT_EQ(icon.callbackMessage, kTrayCallbackMessage);
  EXPECT_EQ(icon.tip, "Brasmore Quellin 3D Animated Wallpaper");
  EXPECT_EQ(saver->m_uTaskbarCreatedMsg, RegisterWindowMessageA("TaskbarCreated"));

  // The notice leaves the icon as it was.
  saver->ShowTrayNotice(3.0f, "Wallpaper has been stopped.");
  EXPECT_EQ(saver->m_TrayIconData.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  // The taskbar came back: the icon is there again.
  saver->RemoveTrayIcon();
  EXPECT_EQ(platform::TrayIconCount(), before);
  EXPECT_EQ(saver->OnWallpaperMessage(saver->m_hWnd, saver->m_uTaskbarCreatedMsg, 0, 0), -1);
  EXPECT_EQ(platform::TrayIconCount(), before + 1);
  saver->RemoveTrayIcon();
  DestroyWindow(saver->m_hWnd);
  saver->m_hWnd = nullptr;
}

// The start-up value and its desktop entry.
TEST_F(WallpaperTest, RunAtStartupValueAndAutostartEntry) {
  const std::string command = GetRunAtStartupCommand();
  ASSERT_GE(command.size(), 5u);
  EXPECT_EQ(command.front(), '"');
  EXPECT_EQ(command.substr(command.size() - 4), "\" /w");
  const std::string entry = AutostartEntryPath();
  EXPECT_EQ(entry, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/TorvellineAnimatedWallpaper.desktop");

  saver->m_bRunAtStartup = true;
  saver->WriteRunAtStartup();  // not changed in this run: nothing written
  EXPECT_FALSE(std::filesystem::exists(entry));

  saver->MarkSettingsChanged();
  saver->WriteRunAtStartup();
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, kRunKey, "TorvellineAnimatedWallpaper"), command);
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + EscapeDesktopEntryString(QuoteExecArgument(command.substr(1, command.size() - 5))) +
                      " /w\n"),
            std::string::npos)
      << text;

  saver->m_bRunAtStartup = false;
  saver->ReadRunAtStartupState();
  EXPECT_TRUE(saver->IsRunAtStartupChecked());
  // The stored command in other letter case still counts.
  std::string upper = command;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kRunKey, "TorvellineAnimatedWallpaper", upper, false), S_OK);
  saver->SetRunAtStartupChecked(false);
  saver->ReadRunAtStartupState();
  EXPECT_TRUE(saver->IsRunAtStartupChecked());

  // Off: the value is emptied, not deleted, the entry goes, the next start
  // reads off.
  saver->SetRunAtStartupChecked(false);
  saver->WriteRunAtStartup();
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, kRunKey, "TorvellineAnimatedWallpaper"), "<empty>");
  EXPECT_FALSE(std::filesystem::exists(entry));
  saver->SetRunAtStartupChecked(true);
  saver->ReadRunAtStartupState();
  EXPECT_FALSE(saver->IsRunAtStartupChecked());

  // "/a" in wallpaper mode writes the entry at construction.
  { WallSaver autorun; }
  StandInSaver withSwitch("/w /a");
  EXPECT_EQ(Stored(HKEY_CURRENT_USER, kRunKey, "TorvellineAnimatedWallpaper"), command);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_FALSE(withSwitch.IsRunAtStartupChecked());
}

// Exec quoting of the desktop-entry format: reserved characters quote the
// argument, four characters are escaped inside the quotes, "%" is doubled,
// and the string escapes of the file double every backslash.
TEST(AutostartQuotingTest, ExecArgumentsFollowTheDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* quoted;
    const char* written;
  };
  const Case cases[] = {
      {"/opt/bq/renderer.exe", "/opt/bq/renderer.exe", "/opt/bq/renderer.exe"},
      {"/opt/Brasmore Quellin/x.exe", "\"/opt/Brasmore Quellin/x.exe\"", "\"/opt/Brasmore Quellin/x.exe\""},
      {"/opt/say \"hi\"/x", "\"/opt/say \\\"hi\\\"/x\"", "\"/opt/say \\\\\"hi\\\\\"/x\""},
      {"/opt/100%/x", "/opt/100%%/x", "/opt/100%%/x"},
      {"/opt/100% sure/x", "\"/opt/100%% sure/x\"", "\"/opt/100%% sure/x\""},
      {"/opt/$HOME/x", "\"/opt/\\$HOME/x\"", "\"/opt/\\\\$HOME/x\""},
      {"/opt/back\\slash", "\"/opt/back\\\\slash\"", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/it's", "\"/opt/it's\"", "\"/opt/it's\""},
      {"/opt/tick`x`", "\"/opt/tick\\`x\\`\"", "\"/opt/tick\\\\`x\\\\`\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteExecArgument(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(EscapeDesktopEntryString(QuoteExecArgument(c.argument)), c.written) << c.argument;
  }
  const std::string text = AutostartEntryText("Name\nInjected=1", "/opt/a b/x");
  EXPECT_EQ(text.find("\nInjected=1"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/a b/x\" /w\n"), std::string::npos);
}

// The watch on "Control Panel\Desktop": a new wallpaper is seen once; the
// same one written again is not a change; the settings message stops the
// wallpaper only for a real change.
TEST_F(WallpaperTest, WallpaperChangeWatch) {
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "/home/u/first.png", false), S_OK);
  EXPECT_FALSE(saver->CheckWallpaperChanged()) << "no watch set up";
  saver->m_strDesktopWallpaper = Stored(HKEY_CURRENT_USER, kDesktopKey, "WallPaper");
  saver->m_hDesktopKeyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_NOTIFY, &saver->m_hDesktopKey), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(saver->m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, saver->m_hDesktopKeyEvent,
                                    TRUE),
            ERROR_SUCCESS);
  EXPECT_FALSE(saver->CheckWallpaperChanged());

  auto waitFor = [&](bool expected) {
    return bqtest::Within(std::chrono::seconds(3), [&] { return saver->CheckWallpaperChanged(); }) == expected;
  };
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "/home/u/first.png", false), S_OK);
  EXPECT_TRUE(waitFor(false));
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "/home/u/second.png", false), S_OK);
  EXPECT_TRUE(waitFor(true));
  EXPECT_EQ(saver->m_strDesktopWallpaper, "/home/u/second.png");

  // The settings message: a change stops the wallpaper.
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "/home/u/third.png", false), S_OK);
  WaitForSingleObject(saver->m_hDesktopKeyEvent, 3000);
  SetEvent(saver->m_hDesktopKeyEvent);  // the wait above consumed it
  EXPECT_EQ(saver->OnWallpaperMessage(nullptr, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
  EXPECT_FALSE(saver->m_bActive);
  EXPECT_EQ(saver->OnWallpaperMessage(nullptr, WM_SETTINGCHANGE, SPI_GETWORKAREA, 0), -1);
  CloseHandle(saver->m_hDesktopKeyEvent);
  saver->m_hDesktopKeyEvent = nullptr;
  RegCloseKey(saver->m_hDesktopKey);
  saver->m_hDesktopKey = nullptr;
}

// The overlay mode's desktop state on the registry store.
class KeyRenderer final : public DesktopRenderer {
 public:
  HRESULT Present(const void*) override { return S_OK; }
  HRESULT SetColorKey(DWORD key) override {
    keys.push_back(key);
    return S_OK;
  }
  std::vector<DWORD> keys;
};

TEST(DesktopStateTest, SaveSetAndRestoreOnTheRegistryStore) {
  TestApp app;
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", "10", false), S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "/home/u/mine.png", false), S_OK);
  const INT background = COLOR_BACKGROUND;
  const COLORREF blue = 0x00FF0000;
  ASSERT_TRUE(SetSysColors(1, &background, &blue));
  auto wallpaper = [] {
    char path[260] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, 260, path, 0);
    return std::string(path);
  };
  EXPECT_EQ(wallpaper(), "/home/u/mine.png");

  for (int round = 0; round < 2; ++round) {
    RenderToDesktop output(&app);
    EXPECT_EQ(output.RestoreDesktopWallpaper(), E_FAIL) << "nothing saved yet";
    KeyRenderer renderer;
    output.m_pRenderer = &renderer;
    output.m_bInitialized = true;
    output.m_bManageBackgroundColor = true;
    ASSERT_EQ(output.SaveDesktopWallpaper(), S_OK);
    ASSERT_EQ(output.SetDesktopWallpaper(), S_OK);
    ASSERT_EQ(output.SetDesktopColorKey(), S_OK);
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle"), "2");
    EXPECT_FALSE(IsWallpaperStyleChanged());
    EXPECT_EQ(wallpaper(), output.m_strBackgroundBitmap);
    EXPECT_EQ(output.m_strBackgroundBitmap.substr(output.m_strBackgroundBitmap.size() - 15), "/Background.bmp");
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, kDesktopKey, "WallPaper"), "/home/u/mine.png") << "the profile keeps it";
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kDesktopColorKey);
    EXPECT_EQ(renderer.keys, std::vector<DWORD>{kDesktopColorKey});
    if (round == 1) {
      // The user picks another wallpaper, style and colour meanwhile: kept.
      SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("/home/u/new.png"), SPIF_UPDATEINIFILE);
      ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", "6", false), S_OK);
      const COLORREF green = 0x0000FF00;
      SetSysColors(1, &background, &green);
    }
    ASSERT_EQ(output.RestoreDesktopWallpaper(), S_OK);
    if (round == 0) {
      EXPECT_EQ(Stored(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle"), "10");
      EXPECT_EQ(wallpaper(), "/home/u/mine.png");
      EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), blue);
    } else {
      EXPECT_EQ(Stored(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle"), "6");
      EXPECT_EQ(wallpaper(), "/home/u/new.png");
      EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x0000FF00u);
    }
    output.m_pRenderer = nullptr;
  }
}

// The desktop output cannot be set up here: DirectDraw is there, its caps
// list no overlay, and no overlay surface can be made.
TEST(DesktopStateTest, OverlayRendererReportsAbsent) {
  LogMark mark;
  OverlayRenderer renderer;
  EXPECT_LT(InitOverlayRenderer(&renderer, 64, 32), 0);
  EXPECT_FALSE(renderer.IsInitialized());
  const std::string log = mark.Text();
  for (const char* line : {"Initializing overlay desktop renderer.\n", "Direct draw initialized correctly.\n",
                           "Bad overlay caps.\n", "Overlay.Enabled (false).\n", "Overlay.Stretch(false).\n",
                           "Overlay.DestCKey(false).\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("Overlay initialized correctly."), std::string::npos);
  ASSERT_NE(renderer.m_pDirectDraw, nullptr);
  ASSERT_NE(renderer.m_pPrimary, nullptr);
  EXPECT_EQ(renderer.m_pOverlay, nullptr);
  EXPECT_EQ(renderer.m_pOverlayBack, nullptr);
  // The primary surface's format: the desktop's 32-bit RGB.
  EXPECT_EQ(renderer.m_PixelFormat.dwFlags, DWORD(DDPF_RGB));
  EXPECT_EQ(renderer.m_PixelFormat.dwRGBBitCount, 32u);
  // Asked for one anyway, DirectDraw says there is no overlay hardware.
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = 64;
  desc.dwHeight = 32;
  desc.ddpfPixelFormat = {sizeof(DDPIXELFORMAT), DDPF_FOURCC, MAKEFOURCC('U', 'Y', 'V', 'Y'), 0, 0, 0, 0, 0};
  desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY;
  IDirectDrawSurface7* overlay = nullptr;
  EXPECT_EQ(renderer.m_pDirectDraw->CreateSurface(&desc, &overlay, nullptr), DDERR_NOOVERLAYHW);
  EXPECT_EQ(overlay, nullptr);
  EXPECT_EQ(renderer.PresentRgb(nullptr), E_FAIL);
  EXPECT_EQ(renderer.SetColorKey(kDesktopColorKey), E_FAIL);
  renderer.Release();
  EXPECT_EQ(renderer.m_pDirectDraw, nullptr);
  EXPECT_EQ(renderer.m_pPrimary, nullptr);
}

// DirectDraw's device list and memory figure are empty here: the video
// memory comes from the GL renderer alone, and the DirectDraw route gives 0.
TEST(DesktopStateTest, DirectDrawListsNoDeviceAndNoVideoMemory) {
  HMODULE ddraw = LoadLibraryA("ddraw.dll");
  ASSERT_NE(ddraw, nullptr);
  auto enumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(GetProcAddress(ddraw, "DirectDrawEnumerateExA"));
  ASSERT_NE(enumerate, nullptr);
  int calls = 0;
  auto count = [](GUID*, LPSTR, LPSTR, LPVOID context, HMONITOR) -> BOOL {
    ++*static_cast<int*>(context);
    return TRUE;
  };
  EXPECT_EQ(enumerate(count, &calls, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(enumerate(nullptr, &calls, 0), DDERR_INVALIDPARAMS);
  FreeLibrary(ddraw);

  LPDIRECTDRAW7 directDraw = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr), DD_OK);
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 7, free = 7;
  EXPECT_EQ(directDraw->GetAvailableVidMem(&caps, &total, &free), DDERR_UNSUPPORTED);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);
  directDraw->Release();
  EXPECT_EQ(GetDirectDrawVideoMemory(), 0u);
}

// The desktop shell's windows: the worker window behind the icons is found
// (on this system's build, Progman itself, laid out behind the icon view).
TEST(DesktopShellTest, TheWorkerWindowIsFoundAndSpawnedOnce) {
  TestApp app;
  app.FindDesktopWorkerW();
  HWND progman = FindWindowA("Progman", "Program Manager");
  ASSERT_NE(progman, nullptr);
  EXPECT_TRUE(app.m_bLayeredWindow);
  EXPECT_EQ(app.m_hWndDesktopWorker, progman);
  HWND iconView = FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr);
  EXPECT_NE(iconView, nullptr);
  HWND worker = FindWindowExA(progman, nullptr, "WorkerW", nullptr);
  EXPECT_NE(worker, nullptr);
  SendProgmanSpawnWorker();
  EXPECT_EQ(FindWindowExA(progman, worker, "WorkerW", nullptr), nullptr) << "made once";
  // A child window there covers its monitor in the parent's coordinates.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "WallpaperTestChild";
  RegisterClassA(&wc);
  HWND child = CreateWindowExA(WS_EX_LAYERED, "WallpaperTestChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 320, 200,
                               progman, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), progman);
  EXPECT_TRUE(IsWindowVisible(child));
  DestroyWindow(child);
}

}  // namespace
}  // namespace d3dapptest

namespace d3dapptest {
namespace {

// Monitor off stops the frames; on again brings them back only to a
// wallpaper that was running.
TEST(MonitorPowerTest, MonitorOnKeepsAStoppedWallpaperStopped) {
  StandInSaver saver("/w");
  const POWERBROADCAST_SETTING off{GUID_MONITOR_POWER_ON, 1, {0}};
  const POWERBROADCAST_SETTING on{GUID_MONITOR_POWER_ON, 1, {1}};
  for (bool running : {true, false}) {
    saver.m_bActive = running;
    saver.CD3DApplication::MsgProc(nullptr, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&off));
    EXPECT_FALSE(saver.m_bActive);
    EXPECT_FALSE(saver.m_bMonitorPowerOn);
    saver.CD3DApplication::MsgProc(nullptr, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&on));
    EXPECT_EQ(saver.m_bActive.load(), running);
  }
}

}  // namespace
}  // namespace d3dapptest

namespace d3dapptest {
namespace {

// The window behind the icons hears the monitor's power too.
TEST(MonitorPowerTest, TheDesktopChildWindowStopsWithTheMonitor) {
  StandInSaver saver("/w");
  saver.m_bDesktopChild = true;
  saver.m_bActive = true;
  const POWERBROADCAST_SETTING off{GUID_MONITOR_POWER_ON, 1, {0}};
  const POWERBROADCAST_SETTING on{GUID_MONITOR_POWER_ON, 1, {1}};
  saver.CD3DApplication::MsgProc(nullptr, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&off));
  EXPECT_FALSE(saver.m_bActive);
  saver.CD3DApplication::MsgProc(nullptr, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&on));
  EXPECT_TRUE(saver.m_bActive);
}

}  // namespace
}  // namespace d3dapptest
