// The screensaver layer between the framework and the product: screensaver
// or wallpaper mode, one renderer per mode, the log, the crash hook, the
// tuning text and the settings record, the display mode and the interface
// language, and what happens after the loop.
//
//   CScreensaverApp    bases, virtual operations in table order, members
//   free functions     TerminateOtherInstances, IsStartedByExplorer, the
//                      crash-report date rule, the log path rule, the
//                      install-folder candidates
//
// Sources: ScreensaverApp.cpp (construction, start-up, single instance, the
// loop's tail, install folder), ScreensaverSettings.cpp (settings, display
// mode, aspect, language), CrashReportHook.cpp. Main thread only, except the
// crash callbacks, which run on the faulting thread.
#pragma once

#include <string>
#include <vector>

#include "D3DApplication.h"
#include "Node.h"
#include "SoundObject.h"
#include "TexMap.h"
#include "Timer.h"
#include "TuningControl.h"

// The settings key's last part for the crash callbacks, which run without
// the application object.
extern std::string g_strSettingsSubKey;
// The error-report mail's "user chose to send" slot.
inline CrashCallbackFunction& g_pReportSentCallback = ReportSentCallback;

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public SoundObject::CLoadingProgressHandler,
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

  // ---- operations this class adds, in table order (those whose behaviour
  // belongs to the loading screen, input, sounds and overlays are hooks that
  // do nothing here)
  virtual void Reserved33() {}
  virtual void DrawLoadingScreen(DWORD step) { (void)step; }
  virtual void DrawScaledText(const char* text, float x, float y, D3DCOLOR color, float scale) {
    (void)text, (void)x, (void)y, (void)color, (void)scale;
  }
  virtual void OnAfterLoadingScreen() {}
  virtual float GetFirstMessageFlags() { return 0.0f; }
  virtual void ShowHotKeyHelp() {}
  virtual std::string FindInstallDirectory(const std::string& name);
  virtual std::string FindScenePack();
  virtual void OnInputEvent() {}
  virtual void OnMouseMove(int x, int y) { (void)x, (void)y; }
  virtual void OnMonitorPowerMessage(bool monitorOn) { (void)monitorOn; }
  virtual bool OnCameraKey(UINT key) { (void)key; return false; }
  virtual void ToggleTuningControl() {}
  virtual HRESULT LoadScene() = 0;
  virtual HRESULT InitSounds() { return 0; }
  virtual int ReadSettings();
  virtual void ApplySettingDefaults();
  virtual void SetSoundsVolume(int percent) { (void)percent; }
  virtual void DeleteSounds() {}
  virtual void DeleteSceneResources() = 0;
  virtual void UpdateSounds() {}
  virtual void UpdateScene() = 0;
  virtual void ApplyTextureQuality() {}
  virtual bool HandleHotKey(UINT key) { (void)key; return false; }
  virtual void AddHotKey(UINT key, const char* description) { (void)key, (void)description; }

  // ---- interface operations
  void OnTuningValueChanged(const std::string& path, float& value) override { (void)path, (void)value; }
  DWORD OnLoadingProgress(DWORD a, DWORD b) override { (void)a, (void)b; return 0; }
  // Halves both sides when textures are not loaded at full size.
  void ModifyTextureSize(const std::string& texture, unsigned& width, unsigned& height) override;

  // ---- the crash hook (free of the object: they run after a crash)
  [[noreturn]] static void LaunchCrashReport();
  static void StoreCrashReportDate();

  // ---- further operations
  float GetMonitorAspectRatio();
  // The single-instance protocol of the mode: true when this process holds
  // the mode's mutex.
  bool ClaimSingleInstance();
  // The start-with-Windows entry of the wallpaper mode (its behaviour belongs
  // to the wallpaper's tray work).
  virtual void WriteRunAtStartup() {}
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
  void* m_pMainScene = nullptr;  // the scene, owned by the product's scene work
  UINT m_nReloadSettingsMessage = 0;
  bool m_bOpenSettingsOnExit = false;
  int m_bFullSizeTextures = 1;
  bool m_bFpsKeyDisabled = true;
  bool m_bRunAtStartup = false;
  bool m_bRunAtStartupChanged = false;
  float m_fSceneAspect = 4.0f / 3.0f;
  D3DCOLOR m_ClearColor = 0xFF000000;
  bool m_bFirstFrameDrawn = false;

 protected:
  std::string m_strCommandLine;
  std::string m_strTitleBuffer;  // m_szWindowTitle points into it
  bool m_bAutorunSwitch = false;
};

// Terminates the other running copies of this renderer: processes of this
// user whose executable is the same file as this one's (device and inode),
// each logged; exit code 9. Returns how many were asked to end.
int TerminateOtherInstances();

// True when this process's parent is the desktop shell.
bool IsStartedByExplorer();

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
