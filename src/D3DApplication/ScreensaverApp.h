// The screensaver layer between the framework and the product: screensaver
// or wallpaper mode, one renderer per mode, the log, the crash hook, the
// tuning text and the settings record, the display mode and the interface
// language, the device objects, the loading screen, the frame's overlays,
// the hot keys and the close rules, and what happens after the loop.
//
//   progress forwarders  the scene and sound loaders' progress, one name each
//   TrayMenuEntry        one line of the wallpaper's tray menu; the menu's ids
//   HotKeyEntry          one registered hot key
//   CScreensaverApp      bases, virtual operations in table order, members
//   free functions       TerminateOtherInstances, IsStartedByExplorer, the
//                        start-with-Windows command, TrayMenuThread, the
//                        crash-report date rule, the install-folder
//                        candidates
//
// Sources: ScreensaverApp.cpp (construction, start-up, single instance, the
// log path, the loop's tail, install folder), ScreensaverSettings.cpp
// (settings, display mode, aspect, language), CrashReportHook.cpp,
// ScreensaverDevice.cpp (device objects), LoadingScreen.cpp,
// ScreensaverOverlays.cpp (the frame), ScreensaverInput.cpp (window
// procedure, hot keys, help list), ScreensaverScene.cpp (the calls into the
// scene graph), ScreensaverSound.cpp (sounds and music),
// ScreensaverWallpaper.cpp (the animated wallpaper, its tray and the
// tray-menu thread). Main thread only, except the crash callbacks, which run
// on the faulting thread, and TrayMenuThread, which runs on a thread of its
// own for every right-click on the tray icon and reads only the atomics of
// the tray menu (through BuildTrayMenu) and the language table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BitmapFont.h"
#include "CachedText.h"
#include "D3DApplication.h"
#include "Node.h"
#include "Scene.h"
#include "SoundObject.h"
#include "TexMap.h"
#include "Timer.h"
#include "TuningControl.h"

// The settings key's last part for the crash callbacks, which run without
// the application object.
extern std::string g_strSettingsSubKey;
// The error-report mail's "user chose to send" slot.
inline CrashCallbackFunction& g_pReportSentCallback = ReportSentCallback;

class Camera;
class CMusicPlayer;
class SoundObject;
class DeviceStateManager;

// The two loaders' progress interfaces name their one operation alike with
// the same arguments but other results: each is answered here under a name
// of its own.
class SceneLoadingProgressForwarder : public Scene::CLoadingProgressHandler {
 public:
  int OnLoadingProgress(unsigned index, unsigned total) final { return OnSceneLoadingProgress(index, total); }
  virtual int OnSceneLoadingProgress(unsigned index, unsigned total) = 0;

 protected:
  ~SceneLoadingProgressForwarder() = default;
};
class SoundLoadingProgressForwarder : public SoundObject::CLoadingProgressHandler {
 public:
  DWORD OnLoadingProgress(DWORD a, DWORD b) final { return OnSoundLoadingProgress(a, b); }
  virtual DWORD OnSoundLoadingProgress(DWORD a, DWORD b) = 0;

 protected:
  ~SoundLoadingProgressForwarder() = default;
};

// One line of the wallpaper's tray menu.
struct TrayMenuEntry {
  UINT flags = 0;  // MF_SEPARATOR, MF_GRAYED | MF_DISABLED, MF_CHECKED
  UINT id = 0;
  std::string text;
};

// The tray menu's identifiers and its callback message.
constexpr UINT kTrayExit = 1001;
constexpr UINT kTrayStart = 1002;
constexpr UINT kTrayStop = 1003;
constexpr UINT kTraySettings = 1004;
constexpr UINT kTrayRunAtStartup = 1006;
constexpr UINT kTrayRestart = 1007;
constexpr UINT kTraySounds = 1008;
constexpr UINT kTrayMusic = 1009;
constexpr UINT kTrayCallbackMessage = 2024;

// What a registered hot key does with its parameter; true = handled.
using HotKeyAction = std::function<bool(intptr_t)>;

// One registered hot key.
struct HotKeyEntry {
  int key = 0;           // virtual-key code compared with wParam
  UINT message = 0;      // window message compared with the message
  HotKeyAction action;   // performs the key
  std::string keyName;   // "F1", "W", ...
  std::string description;  // translated description
  int param = 0;         // passed to the action
};

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public SceneLoadingProgressForwarder,
                        public SoundLoadingProgressForwarder,
                        public Map::CTextureSizeModifier {
 public:
  explicit CScreensaverApp(const std::string& commandLine);
  ~CScreensaverApp() override;

  // ---- framework operations overridden here, in table order
  HRESULT OneTimeSceneInit() override;
  HRESULT InitDeviceObjects() override;
  HRESULT Reset3DEnvironment() override;
  HRESULT FrameMove() override = 0;
  HRESULT Render() override;
  HRESULT DeleteDeviceObjects() override;
  void PollExternalEvents() override;
  void ChooseDisplayMode(UINT adapter) override;
  HRESULT CreateApp(HINSTANCE hInstance) override;
  int RunApp() override;
  LRESULT MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string GetUIText(const std::string& key) override;
  std::string GetProductName() override { return m_strProductName; }
  std::string GetShortName() override { return m_strShortName; }
  std::string GetVersion() override { return m_strVersion; }
  std::string GetLanguage() override;
  std::string GetBuildHash() override;

  // ---- operations this class adds, in table order
  virtual void Reserved33() {}
  // Adds the steps to the loading count and redraws the loading screen when
  // it is due (LoadingScreen.cpp).
  virtual void DrawLoadingScreen(int steps);
  // The hot-key list in two columns at (x, y) in units of a 1024 x 768
  // screen, one line every step units.
  virtual void DrawScaledText(D3DCOLOR color, int x, int y, int step);
  virtual void OnAfterLoadingScreen() {}
  // The last drawn alpha (x 255) of the first on-screen message, 0 when
  // there is none.
  virtual int GetFirstMessageFlags();
  virtual void ShowHotKeyHelp();
  virtual std::string FindInstallDirectory(const std::string& name);
  virtual std::string FindScenePack();
  // The close rules of keys, buttons and mouse moves (ScreensaverInput.cpp).
  virtual bool OnInputEvent(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool OnMouseMove(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Monitor off (wParam other than 0): sounds and music silent; on: back at
  // their set volumes (ScreensaverSound.cpp).
  virtual void OnMonitorPowerMessage(WPARAM wParam, LPARAM lParam);
  virtual bool OnCameraKey(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool ToggleTuningControl(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Without a product scene: the scene pack found by FindScenePack.
  virtual HRESULT LoadScene();
  // DirectSound, the scene's distance scale and the music player, once.
  virtual HRESULT InitSounds();
  // A sound from the program's resources (by id when name is null) or by
  // name; kept in m_Sounds and returned even when it could not be made.
  SoundObject* LoadSound(DWORD resourceId, const char* name, bool b3D, bool bFrequencyControl);
  SoundObject* LoadSoundByName(const std::string& name, bool b3D, bool bFrequencyControl);
  virtual int ReadSettings();
  virtual void ApplySettingDefaults();
  // Every sound at percent x "SoundsVolumePercentage" / 100 (with filter,
  // only the 3-D ones).
  virtual void SetSoundsVolume(int percent, bool filter = false);
  virtual void DeleteSounds();
  virtual void DeleteSceneResources() = 0;
  // Every sound's per-frame update; the listener at the current camera.
  virtual void UpdateSounds();
  virtual void UpdateScene() = 0;
  virtual void ApplyTextureQuality();
  virtual bool HandleHotKey(intptr_t param);
  virtual void AddHotKey(int key, UINT message, const std::string& keyName, const std::string& description,
                         HotKeyAction action, int param);

  // ---- interface operations
  void OnTuningValueChanged(const std::string& path, float& value) override { (void)path, (void)value; }
  // Both loaders' progress (Scene::CLoadingProgressHandler and
  // SoundObject::CLoadingProgressHandler): LoadingProgressStep; the answer
  // asks the loader to stop once the loading is cancelled.
  int OnSceneLoadingProgress(unsigned index, unsigned total) override;
  DWORD OnSoundLoadingProgress(DWORD a, DWORD b) override;
  // One loading step, then the message pump; a WM_CLOSE among the messages
  // ends the process at once. False once the loading is cancelled.
  bool LoadingProgressStep();
  // True once a termination request has come: every loading step asks this
  // between its items and leaves the rest out (logged once), so that the
  // program goes on to its usual close without delay.
  bool LoadingCancelled();
  // Halves both sides when textures are not loaded at full size.
  void ModifyTextureSize(const std::string& texture, unsigned& width, unsigned& height) override;

  // ---- device objects (ScreensaverDevice.cpp)
  void LoadFonts();
  // The font enlargement for the back-buffer width.
  float FontSizeFactor() const;

  // ---- the scene behind its seam (ScreensaverScene.cpp): every call into
  // the scene graph's Scene goes through these, so that the layer builds
  // and is tested without it.
  // Loads the pack at path (its folder mounted for the load) into the main
  // scene, created first when there is none, adding its items to the
  // loading total and reporting progress; false when the pack held nothing.
  virtual bool LoadScenePack(const std::string& path);
  virtual void DeleteMainScene();
  // The current camera of m_pMainScene (null without a scene or camera).
  virtual Camera* GetCurrentSceneCamera();
  virtual void SetCurrentSceneCamera(Camera* camera);
  virtual Camera* FindSceneCamera(const std::string& name);
  // Every camera of the scene whose name matches pattern.
  virtual void ForEachSceneCamera(const std::string& pattern, const std::function<void(Camera*)>& visit);
  // "Debug.VectorsLength": the length of the meshes' debug vectors.
  void SetDebugVectorLength(float length);

  // ---- the crash hook (free of the object: they run after a crash)
  // The crash handler with LaunchCrashReport as its callback, prepared by
  // PrepareCrashReport (after the log file was opened).
  static void InstallCrashReport();
  // Reads what LaunchCrashReport needs: the day of the last report and the
  // relaunch's command line.
  static void PrepareCrashReport();
  // The crash callback (async-signal-safe): ends the process with exit code
  // 1, after copying this run's part of the log and starting the program
  // again with the report switch and that copy, unless a report was sent
  // today.
  [[noreturn]] static void LaunchCrashReport();
  static void StoreCrashReportDate();

  // ---- further operations
  float GetMonitorAspectRatio();
  // The single-instance protocol of the mode: true when this process holds
  // the mode's mutex.
  bool ClaimSingleInstance();
  // ---- the animated wallpaper and its tray (ScreensaverWallpaper.cpp)
  // Writes the start-with-Windows value (and its autostart entry) when the
  // check was changed in this run. Virtual so that a product or a test can
  // take it over; the constructor calls it through the object it is
  // building, so "/a" always reaches this class's own version.
  virtual void WriteRunAtStartup();
  void ReadRunAtStartupState();
  bool IsRunAtStartupChecked() const { return m_bRunAtStartup; }
  void SetRunAtStartupChecked(bool checked) { m_bRunAtStartup = checked; }
  void MarkSettingsChanged() { m_bRunAtStartupChanged = true; }
  bool IsWallpaperStopped() const { return !m_bActive; }
  void StartWallpaper();
  void StopWallpaper();
  void RestartProgram();
  void ExitFromTray();
  void AddTrayIcon();
  void RefreshTrayIcon();
  void RemoveTrayIcon();
  void ShowTrayNotice(float seconds, const std::string& text);
  void ToggleSoundsInWallpaper();
  void ToggleMusicInWallpaper();
  bool IsSoundsInWallpaper();
  bool IsMusicInWallpaper();
  bool CheckWallpaperChanged();
  // Overlay output: the program's wallpaper (RenderToDesktop).
  void SetDesktopWallpaper();
  // The window procedure's wallpaper step: menu commands and composition
  // changes, then OnWallpaperMessage; 0 when the message ends there.
  LRESULT OnWallpaperWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  // One tray-menu command (the WM_COMMAND identifiers 1001-1009).
  void OnTrayCommand(UINT id);
  // Settings changes, the tray's callback message and the taskbar's
  // restart: 0 when consumed, -1 when normal processing continues.
  int OnWallpaperMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  // The tray menu as it is offered now: the items in order (separators with
  // MF_SEPARATOR and id 0), texts translated, states from the atomics below.
  std::vector<TrayMenuEntry> BuildTrayMenu();
  // The log file path for this run ("DisableLogging", "LogsRootDir", the
  // system folder); empty without a log.
  std::string ProgramLogPath();
  // Offers the report of a crashed run and ends the process.
  [[noreturn]] void ShowExceptionReport(const std::string& commandLine);

  // ---- identity
  std::string m_strProductName = "Simple";
  std::string m_strScreensaverTitle = "Simple 3D Screensaver";
  std::string m_strWallpaperTitle;
  std::string m_strShortName = "simple";
  std::string m_strVersion;
  std::string m_strProductNumber;
  std::string m_strBuildHash;

  // ---- own members
  HANDLE m_hInstanceMutex = nullptr;
  HANDLE m_hQuitEvent = nullptr;
  HANDLE m_hPauseEvent = nullptr;
  Node m_Settings;
  TuningControl m_Tuning;
  CLocalTimer m_SceneTimer{1.0f, 0.0f, GetGlobalTimer()};
  Scene* m_pMainScene = nullptr;
  UINT m_nReloadSettingsMessage = 0;
  bool m_bOpenSettingsOnExit = false;
  int m_bFullSizeTextures = 1;
  bool m_bFpsKeyDisabled = true;
  std::atomic<bool> m_bRunAtStartup{false};
  bool m_bRunAtStartupChanged = false;

  // ---- the animated wallpaper and its tray
  bool m_bPaused = false;
  bool m_bSoundsMutedByWallpaper = false;
  bool m_bMusicMutedByWallpaper = false;
  std::atomic<bool> m_bShowSoundsTrayItem{true};
  std::atomic<bool> m_bShowMusicTrayItem{true};
  // The two switches as the tray menu shows them, refreshed on the main
  // thread before every menu and after every toggle.
  std::atomic<bool> m_bSoundsTrayChecked{false};
  std::atomic<bool> m_bMusicTrayChecked{false};
  std::atomic<HWND> m_hTrayMenuOwner{nullptr};
  NOTIFYICONDATAA m_TrayIconData{};
  UINT m_uTaskbarCreatedMsg = 0;
  // The time of the last poll of the pause event (timeGetTime), 0 before it.
  bool m_bPollTimeSet = false;
  DWORD m_dwLastPoll = 0;
  D3DCOLOR m_ClearColor = 0xFF000000;

  // ---- device objects: viewports, widescreen emulation, text, gamma
  D3DVIEWPORT9 m_FullViewport{};
  D3DVIEWPORT9 m_SceneViewport{};
  float m_fWidescreenAspect = 1.6f;
  bool m_bWidescreenForced = false;
  bool m_bWidescreenEmulation = false;
  float m_fSceneAspect = 4.0f / 3.0f;
  bool m_bWideMonitor = false;
  int m_bShowFPS = 0;
  bool m_bShowFPSChanged = false;
  bool m_bWidescreenChanged = false;
  float m_fGamma = 1.0f;
  DeviceStateManager* m_pStateManager = nullptr;
  BitmapFont m_Font;
  CachedText m_Text;
  float m_UITextColor[4] = {110.0f / 255.0f, 110.0f / 255.0f, 110.0f / 255.0f, 1.0f};
  float m_fUITextScale = 1.0f;
  float m_fFontSizeFactors[4] = {1.5f, 1.35f, 1.2f, 1.1f};
  float m_fDebugVectorLength = 0.01f;  // "Debug.VectorsLength", passed on to the meshes

  // ---- loading screen
  unsigned m_nLoadedSteps = 0;
  unsigned m_nTotalSteps = 0;
  bool m_bLoadingCancelled = false;  // a termination request came while loading

  // ---- input and hot keys
  std::vector<HotKeyEntry> m_HotKeys;
  bool m_bFirstFrameDrawn = false;
  POINT m_ptFirstMouse{-1, -1};

  // ---- frame statistics
  unsigned m_nFrameCount = 0;
  float m_fLowestFPS = 0.0f;
  float m_fHighestFPS = 0.0f;
  float m_fStatsStartTime = 0.0f;

  // ---- sounds and music (their set-up belongs to the sound work)
  bool m_bSoundInitPending = true;
  bool m_bMusicInitPending = true;
  bool m_bSoundsOn = false;
  bool m_bMusicOn = false;
  CMusicPlayer* m_pMusicPlayer = nullptr;
  // Every sound made by LoadSound, in creation order (owned).
  std::vector<SoundObject*> m_Sounds;

  // ---- wallpaper desktop watch
  std::string m_strDesktopWallpaper;
  HANDLE m_hDesktopKeyEvent = nullptr;
  HKEY m_hDesktopKey = nullptr;

 protected:
  // The tuning values the device set-up binds first: the debug console's
  // placement, the debug vectors' length, the timer speed and the depth bias
  // of the added passes of the per-light materials (without it those passes
  // keep the process-wide initial bias, which puts them behind their own
  // surface).
  void BindDebugTuning();

  std::string m_strCommandLine;
  std::string m_strTitleBuffer;  // m_szWindowTitle points into it
  bool m_bAutorunSwitch = false;
};

// Terminates the other running copies of this renderer that hold the
// instance mutex mutexName of this user's runtime folder (the one a starting
// renderer waits for): processes of this user whose executable is the same
// file as this one's (device and inode) and that have that mutex open, each
// logged; exit code 9. Copies of another login session (another runtime
// folder) are left alone. Returns how many were asked to end.
int TerminateOtherInstances(const char* mutexName);

// True when this process's parent is the desktop shell.
bool IsStartedByExplorer();

// The program log's file for productName, as the maker key's
// "DisableLogging" and "LogsRootDir" and the system folder give it (see
// GetLogFilePath); empty without a log. Both programs write to this one file.
std::string ProgramLogPathFor(const std::string& productName);

// The start-with-Windows command: the program's full path in double quotes,
// then " /w".
std::string GetRunAtStartupCommand();

// The tray-menu thread: builds the menu, tracks it on the toolkit's thread
// and posts the chosen command to the window that was clicked.
DWORD WINAPI TrayMenuThread(LPVOID application);
// An application's construction and destruction: a tray-menu thread reads
// the application only between the two (a thread that starts or is still
// building its menu after the destruction began reads nothing).
void AdmitTrayMenuReaders(const CScreensaverApp* application);
void EndTrayMenuReaders(const CScreensaverApp* application);

// Whether a crash today is offered for reporting: only when the date of the
// last report sent ("ddMMyy") is not today's.
bool ShouldOfferCrashReport(const std::string& lastReportDate, const std::string& today);
// Today's local date as "ddMMyy".
std::string TodayForCrashReport();

// The candidates FindInstallDirectory tries for a data file, in order: the
// program's folder, the registry-given folders ("AppPath" or the uninstall
// entries' locations) that are absolute existing folders, the Program Files
// folder + short name, the current folder. Empty folders are skipped.
std::vector<std::string> InstallDirectoryCandidates(const std::string& programFolder,
                                                    const std::vector<std::string>& registryFolders,
                                                    const std::string& programFilesFolder,
                                                    const std::string& shortName, const std::string& currentFolder,
                                                    const std::string& name);
