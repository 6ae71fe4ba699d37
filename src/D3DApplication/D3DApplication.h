// The application framework class: the renderer's window, the Direct3D 9
// object and device, the adapter, mode and monitor tables, the message and
// frame loop, power handling and the testing mode. Every behaviour of the
// renderer above the framework hangs off its virtual operations.
//
//   process-wide     g_pApplication, g_hInstance, g_pCrashCallback
//   records          ModeRecord, DeviceRecord, AdapterRecord, MonitorRecord
//   CD3DApplication  members, virtual operations (in table order), the rest
//   free functions   D3DAppWndProc, SleepPrecise, SetDwmComposition,
//                    FrameRateLimitForRefresh, ErrorMessageText,
//                    StretchSourceRect, the loop's helpers
//
// Sources: D3DApplication.cpp (class, entry helpers), D3DEnumeration.cpp
// (adapters, modes, monitors), D3DDevice.cpp (device creation, clean-up,
// error box), D3DLoop.cpp (loop, frame, present, window procedure, testing
// mode), D3DStartup.cpp (CreateApp), SystemReport.cpp, DirectInputMouse.cpp,
// Screenshot.cpp. Main thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CrashHandler.h"

class CD3DApplication;
class CMultimediaTimer;
class CRenderToTexture;
class CTimer;
class GoogleAnalytics4;
class RenderToDesktop;

// ---------------------------------------------------------------------------
// Process-wide
// ---------------------------------------------------------------------------
extern CD3DApplication* g_pApplication;
extern HINSTANCE g_hInstance;
// The crash callback slot shared with the crash handler.
inline CrashCallbackFunction& g_pCrashCallback = CrashCallback;

// ---------------------------------------------------------------------------
// Framework error codes
// ---------------------------------------------------------------------------
constexpr HRESULT D3DAPPERR_NODIRECT3D = static_cast<HRESULT>(0x82000001);
constexpr HRESULT D3DAPPERR_NOCOMPATIBLEDEVICES = static_cast<HRESULT>(0x82000003);
constexpr HRESULT D3DAPPERR_NOWINDOWABLEDEVICES = static_cast<HRESULT>(0x82000004);
constexpr HRESULT D3DAPPERR_NOHARDWAREDEVICE = static_cast<HRESULT>(0x82000005);
constexpr HRESULT D3DAPPERR_HALNOTCOMPATIBLE = static_cast<HRESULT>(0x82000006);
constexpr HRESULT D3DAPPERR_NOWINDOWEDHAL = static_cast<HRESULT>(0x82000007);
constexpr HRESULT D3DAPPERR_NODESKTOPHAL = static_cast<HRESULT>(0x82000008);
constexpr HRESULT D3DAPPERR_NOHALTHISMODE = static_cast<HRESULT>(0x82000009);
constexpr HRESULT D3DAPPERR_NONZEROREFCOUNT = static_cast<HRESULT>(0x8200000A);
constexpr HRESULT D3DAPPERR_MEDIANOTFOUND = static_cast<HRESULT>(0x8200000B);
constexpr HRESULT D3DAPPERR_RESETFAILED = static_cast<HRESULT>(0x8200000C);
constexpr HRESULT D3DAPPERR_NODESKTOPWORKER = static_cast<HRESULT>(0x8200000D);

// ---------------------------------------------------------------------------
// Table limits
// ---------------------------------------------------------------------------
constexpr unsigned kMaxAdapters = 10;
constexpr unsigned kMaxDevicesPerAdapter = 5;
constexpr unsigned kMaxModesPerDevice = 150;
constexpr unsigned kMaxCollectedModes = 100;
constexpr unsigned kMaxMonitors = 9;
constexpr unsigned kMaxSwapChains = 10;
constexpr size_t kDeviceDescriptionSize = 90;

struct ModeRecord {
  UINT Width;
  UINT Height;
  D3DFORMAT Format;
  DWORD dwBehavior;  // D3DCREATE_HARDWARE_VERTEXPROCESSING or _SOFTWARE_
  D3DFORMAT DepthStencilFormat;
};

struct DeviceRecord {
  D3DDEVTYPE DeviceType;
  D3DCAPS9 d3dCaps;
  const char* strDesc;
  bool bCanDoWindowed;
  UINT dwNumModes;
  // The listed display modes; with none listed (a desktop below 640 x 480)
  // modes[0] holds the desktop's record that windows are drawn with.
  ModeRecord modes[kMaxModesPerDevice];
  UINT dwCurrentMode;
  bool bWindowed;
  UINT dwSpare;
};

struct AdapterRecord {
  D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
  D3DDISPLAYMODE d3ddmDesktop;
  UINT dwNumDevices;
  DeviceRecord devices[kMaxDevicesPerAdapter];
  UINT dwCurrentDevice;
};

struct MonitorRecord {
  char strAdapterName[128];
  char strMonitorName[128];
  HMONITOR hMonitor;
  RECT rcScreen;
  int iAdapter;  // -1 when no adapter record matches
  HWND hWnd;
  UINT nRefreshRate;
};

class CD3DApplication {
 public:
  explicit CD3DApplication(const std::string& commandLine);
  CD3DApplication(const CD3DApplication&) = delete;
  CD3DApplication& operator=(const CD3DApplication&) = delete;

  // ---- virtual operations, in table order
  virtual HRESULT PrepareDeviceCreation() { return S_OK; }
  virtual HRESULT ConfirmDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT format);
  virtual HRESULT OneTimeSceneInit() { return S_OK; }
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  virtual HRESULT Reset3DEnvironment() { return S_OK; }
  virtual HRESULT FrameMove() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  virtual HRESULT InvalidateDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteDeviceObjects() { return S_OK; }
  virtual HRESULT FinalCleanup() { return S_OK; }
  virtual bool IsTimeForNextFrame();
  virtual bool CanRender();
  virtual void CheckMonitorPower();
  virtual void PollExternalEvents() {}
  virtual void ChooseDisplayMode(UINT monitor) { (void)monitor; }
  virtual HRESULT CreateApp(HINSTANCE hInstance);
  virtual int RunApp();
  virtual int RunTestingMode();
  virtual LRESULT MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  virtual ~CD3DApplication();
  virtual std::string GetUIText(const std::string& key) { return key; }
  virtual void OnMonitorPowerChange(bool monitorOn) { (void)monitorOn; }
  virtual void OnResumeFromSuspend() {}
  virtual std::string GetProductName() { return "Undefined"; }
  virtual std::string GetShortName() { return "Undefined"; }
  virtual std::string GetVersion() { return "0.0.0"; }
  virtual std::string GetLanguage() { return "en"; }
  virtual std::string GetBuildHash() { return std::string(); }

  // ---- adapters, modes and monitors (D3DEnumeration.cpp)
  HRESULT BuildDeviceList();
  bool FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* depthStencilFormat);
  static int CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);
  void EnumerateMonitors();
  UINT FindDisplayModeIndex(UINT adapter, UINT width, UINT height, UINT refreshRate, D3DFORMAT format);
  int FindMonitorIndex(int adapter);

  // ---- device (D3DDevice.cpp)
  HRESULT Initialize3DEnvironment();
  HRESULT Cleanup3DEnvironment();
  HRESULT DisplayErrorMsg(HRESULT code);

  // ---- loop (D3DLoop.cpp)
  HRESULT Render3DEnvironment();
  HRESULT PresentFrame();
  // Sends the frame's drawing on to the driver at once.
  void SubmitFrame();
  void WaitForFrameTime();
  HRESULT CopyToAdditionalMonitors();
  // Paints the window of another monitor black when the device does not
  // draw into it (the "ShowBlackScreens" windows), through a short-lived
  // swap chain of the device.
  void PaintBlackScreen(HWND hWnd);
  bool IsBlackScreen(HWND hWnd) const;
  void DrawFadeQuad(IDirect3DDevice9* device, const D3DXCOLOR& color, UINT width, UINT height);
  void SleepPrecise(DWORD milliseconds);
  // The loop's longer pauses (nothing drawn, the monitor off): as
  // SleepPrecise, ended early by a termination request.
  void PauseUnlessTerminated(DWORD milliseconds);
  // True (and logged) once a termination request has come: CreateApp then
  // stops before its next long step.
  bool TerminationBeforeTheDevice();

  // ---- system report (SystemReport.cpp)
  void LogDeviceCaps();
  int LogSupportedTextureFormats(DWORD usage, D3DFORMAT adapterFormat);
  int LogSupportedDepthFormats(D3DFORMAT adapterFormat);
  uint64_t GetVideoMemory();

  // ---- wallpaper desktop worker (the window behind the desktop icons)
  void FindDesktopWorkerW();

  // The statistics members as the session start and the keep-alive see them.
  void StartStatistics();

  // ---- members (public: the screensaver layers, the product, the tests
  // and the window procedure read and write them directly)
  bool m_bWallpaper = false;
  bool m_bDesktopOutput = false;
  bool m_bDesktopChild = false;
  bool m_bLayeredWindow = false;
  HWND m_hWndDesktopWorker = nullptr;
  // The X window of a screen-saver host to draw into, at its size (0: none).
  uint32_t m_nHostWindow = 0;
  RenderToDesktop* m_pRenderToDesktop = nullptr;
  float m_fRefreshRate = 30.0f;
  float m_fFrameRateLimit = 100000.0f;
  bool m_bVSync = true;
  UINT m_nMinPixelShaderVersion = 0;
  bool m_bMultiSample = false;
  UINT m_nMultiSampleQuality = 1;
  CTimer* m_pClock = nullptr;
  CMultimediaTimer* m_pAppTimer = nullptr;
  AdapterRecord m_AdapterRecords[kMaxAdapters];
  UINT m_nAdapterCount = 0;
  UINT m_nCurrentAdapter = 0;
  // Read by the wallpaper's tray-menu thread as well.
  std::atomic<bool> m_bActive{false};
  bool m_bReady = false;
  bool m_bWindowed = false;
  MonitorRecord m_MonitorRecords[kMaxMonitors];
  UINT m_nMonitorCount = 0;
  UINT m_nCurrentMonitor = 0;
  bool m_bBlankOtherMonitors = true;
  bool m_bMultiMonitor = false;
  // Bytes; -1 not found. 64 bits so that cards of 2 GiB and more keep
  // their size.
  int64_t m_nVideoMemory = -1;
  bool m_bAnimate = true;
  bool m_bStepOnce = false;
  int m_nMonitorOffTimeout = 0;
  float m_fMonitorOffCountdown = 0.0f;
  bool m_bMonitorOff = false;
  int m_nSuspendTimeout = 0;
  float m_fSuspendCountdown = 0.0f;
  HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
  HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
  HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
  HANDLE m_hMonitorPowerOffEvent = nullptr;
  HPOWERNOTIFY m_hPowerNotify = nullptr;
  HANDLE m_hMonitorDevice = nullptr;
  bool m_bMonitorPowerOn = true;
  // Whether frames were drawn when the monitor went off (restored when it
  // comes back).
  std::atomic<bool> m_bActiveBeforeMonitorOff{true};
  bool m_bRestoreOnExit = false;
  RECT m_rcMainWindow{};
  UINT m_nTimerResolution = 0;
  bool m_bTestingMode = false;
  int m_nTestShots = 0;
  int m_nTestFirstDelay = 0;
  int m_nTestInterval = 0;
  D3DPRESENT_PARAMETERS m_PresentParams{};
  D3DPRESENT_PARAMETERS* m_pPresentParamsArray = nullptr;
  HWND m_hWnd = nullptr;
  HWND m_hWndFocus = nullptr;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  D3DCAPS9 m_DeviceCaps{};
  D3DSURFACE_DESC m_BackBufferDesc{};
  DWORD m_dwBehaviorFlags = 0;
  DWORD m_dwWindowStyle = 0;
  RECT m_rcWindowBounds{};
  RECT m_rcWindowClient{};
  uint16_t m_nSwapChainCount = 0;
  IDirect3DSwapChain9* m_pSwapChains[kMaxSwapChains] = {};
  float m_fCurrentFPS = 0.0f;
  char m_szDeviceDescription[kDeviceDescriptionSize] = {};
  float m_fScreenScaleX = 0.0f;
  float m_fScreenScaleY = 0.0f;
  UINT m_nCreationWidth = 400;
  UINT m_nCreationHeight = 300;
  const char* m_szWindowTitle = "D3D9 Application";
  bool m_bUseDepthBuffer = true;
  UINT m_nMinDepthBits = 16;
  UINT m_nMinStencilBits = 0;
  bool m_bShowCursorFullScreen = false;
  bool m_bHwVertexProcessingNeedsShaders = true;
  bool m_bDisableMonitorSleep = false;
  CRenderToTexture* m_pSplashScreen = nullptr;
  D3DXCOLOR m_FadeColor{0.0f, 0.0f, 0.0f, 0.0f};
  float m_fFadeLevel = 1.0f;
  std::shared_ptr<GoogleAnalytics4> m_pStatistics;
  float m_fLastKeepAlive = 0.0f;
  std::string m_strScreenName;

 protected:
  // Releases the group parameter array when it is owned.
  void FreePresentParamsArray();
  // The monitor switch-off of the loop.
  void SwitchMonitorOff();
  // Input seen by the window procedure: countdowns restart, the monitor
  // comes back on.
  void OnUserActivity(HWND hWnd);
  // Logs "Error in <file>, line <n>" and calls the crash callback.
  void ReportInternalError(unsigned line);

  // ---- loop state
  bool m_bLastPassPresented = true;
  bool m_bFirstFramePending = true;
  CMultimediaTimer* m_pFrameRateTimer = nullptr;
  DWORD m_dwFramesCounted = 0;
  double m_dLastFpsUpdate = 0.0;
  CMultimediaTimer* m_pLimiterTimer = nullptr;
  bool m_bMonitorStampSet = false;
  float m_fMonitorStamp = 0.0f;
  bool m_bSuspendStampSet = false;
  DWORD m_dwSuspendStamp = 0;
  bool m_bMouseSeen = false;
  POINT m_ptLastMouse{};
  bool m_bPresentParamsArrayOwned = false;
};

// The window procedure of the class "Direct3D Window": forwards to
// g_pApplication->MsgProc.
LRESULT CALLBACK D3DAppWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// The message that asks the desktop shell's "Progman" for its worker
// window behind the icons (wParam 13).
constexpr UINT kProgmanSpawnWorker = 0x052C;
// Sends it (wParam 13, lParam 1) to "Progman" titled "Program Manager" and
// waits for it.
void SendProgmanSpawnWorker();

// Switches desktop composition when it differs from on: true when the
// switch was asked for.
bool SetDwmComposition(bool on);

// 25 frames per second for a refresh rate that is a multiple of 25, else 30.
float FrameRateLimitForRefresh(UINT refreshRate);

// The message of the error box for a code, before the exit line; through
// tells whether the text goes through GetUIText.
const char* ErrorMessageText(HRESULT code, bool* throughUIText);

// The largest centred part of a w x h source that has the aspect of a
// W x H destination.
RECT StretchSourceRect(UINT sourceWidth, UINT sourceHeight, UINT destWidth, UINT destHeight);

// The ARGB colour of the fade quad (each channel clamped, x 255, rounded).
D3DCOLOR PackFadeColor(const D3DXCOLOR& color);

// The testing-mode switch: true with the three numbers when the command line
// holds /TESTINGMODE=N,A,B.
bool ParseTestingMode(const std::string& commandLine, int& shots, int& firstDelay, int& interval);

