// The framework class itself: construction and destruction, the window
// procedure entry, the precise sleep, the composition switch, the testing-mode
// switch, the statistics session and the desktop worker.
#include "D3DApplication.h"

#include <dwmapi.h>

#include <cstring>

#include "AnalyticsSession.h"
#include "Log.h"
#include "RenderToDesktop.h"
#include "RenderToTexture.h"
#include "Timer.h"

// Set by the constructor and cleared by the destructor; D3DAppWndProc forwards every message
// through it, so windows created before an application exists, or after it is destroyed, get
// default handling.
CD3DApplication* g_pApplication = nullptr;
HINSTANCE g_hInstance = nullptr;

namespace {

// The four events are only opened, never created: when no other process has made them, OpenEventA
// returns null and the handle stays null, which CloseIfOpen accepts. The first three are opened so
// they can be signalled, the monitor-off one (SYNCHRONIZE) so it can be waited on.
const char kManagerStopTimer[] = "Torvelline screensaver manager event stop timer";
const char kManagerStartTimer[] = "Torvelline screensaver manager event start timer";
const char kManagerRestartTimer[] = "Torvelline screensaver manager event restart timer";
const char kManagerMonitorOff[] = "Torvelline screensaver manager event monitor power off";

// Nulls the handle after closing, so a second call on the same member does nothing.
void CloseIfOpen(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

// What the statistics session start reads from the application.
class StatisticsView final : public IAnalyticsApplication {
 public:
  explicit StatisticsView(CD3DApplication& app) : m_app(app) {}
  std::string GetProductName() override { return m_app.GetProductName(); }
  std::string GetVersion() override { return m_app.GetVersion(); }
  std::string GetLanguage() override { return m_app.GetLanguage(); }
  std::string GetBuildHash() override { return m_app.GetBuildHash(); }
  void GetBackBufferSize(UINT& width, UINT& height) override {
    width = m_app.m_PresentParams.BackBufferWidth;
    height = m_app.m_PresentParams.BackBufferHeight;
  }
  bool IsWallpaperMode() override { return m_app.m_bWallpaper; }
  std::vector<RECT> GetMonitorRects() override {
    std::vector<RECT> rects;
    // Bounded by both the count and the table size, so a count above kMaxMonitors never reads past
    // m_MonitorRecords.
    for (UINT i = 0; i < m_app.m_nMonitorCount && i < kMaxMonitors; ++i) rects.push_back(m_app.m_MonitorRecords[i].rcScreen);
    return rects;
  }
  double GetAppTime() override { return m_app.m_pAppTimer ? m_app.m_pAppTimer->GetTime() : 0.0; }
  SAnalyticsSessionState& GetAnalyticsState() override { return m_state; }

 private:
  CD3DApplication& m_app;
  SAnalyticsSessionState m_state;
};

}  // namespace

// The search "/TESTINGMODE=(\d+),(\d+),(\d+)" anywhere in the text: the first
// occurrence followed by three runs of digits separated by commas.
bool ParseTestingMode(const std::string& commandLine, int& shots, int& firstDelay, int& interval) {
  static const std::string kSwitch = "/TESTINGMODE=";
  // Reads a run of digits starting at at, leaving at on the first non-digit; false when no digit
  // was there. Capping at each step keeps v * 10 inside long long, so "99999999999" yields
  // 2147483647.
  auto number = [&](size_t& at, int& out) {
    const size_t start = at;
    long long v = 0;
    while (at < commandLine.size() && commandLine[at] >= '0' && commandLine[at] <= '9') {
      v = v * 10 + (commandLine[at++] - '0');
      if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;  // saturates
    }
    out = static_cast<int>(v);
    return at > start;
  };
  // Each occurrence is tried in turn, the search resuming one character after it:
  // "/TESTINGMODE=5,x /TESTINGMODE=3,100,200" fails at 'x', then yields 3, 100 and 200. Text after
  // the third number is not checked.
  for (size_t found = commandLine.find(kSwitch); found != std::string::npos;
       found = commandLine.find(kSwitch, found + 1)) {
    size_t at = found + kSwitch.size();
    int n = 0, a = 0, b = 0;
    // The comma is consumed only inside the check, and the bounds test keeps a switch cut off
    // after a number from reading past the end.
    if (!number(at, n) || at >= commandLine.size() || commandLine[at++] != ',') continue;
    if (!number(at, a) || at >= commandLine.size() || commandLine[at++] != ',') continue;
    if (!number(at, b)) continue;
    // The outputs are written only on success, so a failed parse leaves the caller's values as
    // they were.
    shots = n;
    firstDelay = a;
    interval = b;
    return true;
  }
  return false;
}

CD3DApplication::CD3DApplication(const std::string& commandLine) {
  g_pApplication = this;
  // The fixed-step clock is selected before any timer below is created.
  if (ParseTestingMode(commandLine, m_nTestShots, m_nTestFirstDelay, m_nTestInterval)) {
    m_bTestingMode = true;
    SetFixedStepClockMode();
  }
  std::memset(m_MonitorRecords, 0, sizeof m_MonitorRecords);
  std::memset(static_cast<void*>(m_AdapterRecords), 0, sizeof m_AdapterRecords);
  m_pClock = GetGlobalTimer();
  m_pAppTimer = new CMultimediaTimer();
  m_hMonitorPowerTimerStopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kManagerStopTimer);
  m_hMonitorPowerTimerStartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kManagerStartTimer);
  m_hMonitorPowerTimerRestartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kManagerRestartTimer);
  m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, kManagerMonitorOff);
}

// The process-wide clock in m_pClock belongs to the foundation, which frees
// it at exit; it is not deleted here.
CD3DApplication::~CD3DApplication() {
  CloseIfOpen(m_hMonitorPowerTimerStopEvent);
  CloseIfOpen(m_hMonitorPowerTimerStartEvent);
  CloseIfOpen(m_hMonitorPowerTimerRestartEvent);
  CloseIfOpen(m_hMonitorPowerOffEvent);
  if (m_hPowerNotify) UnregisterPowerSettingNotification(m_hPowerNotify);
  m_hPowerNotify = nullptr;
  // The monitor device may hold INVALID_HANDLE_VALUE as well as null; only a real handle is
  // closed.
  if (m_hMonitorDevice && m_hMonitorDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hMonitorDevice);
  m_hMonitorDevice = nullptr;
  m_strScreenName.clear();
  m_pStatistics.reset();
  delete m_pAppTimer;
  m_pAppTimer = nullptr;
  delete m_pFrameRateTimer;
  delete m_pLimiterTimer;
  m_pFrameRateTimer = m_pLimiterTimer = nullptr;
  delete m_pRenderToDesktop;
  m_pRenderToDesktop = nullptr;
  delete m_pSplashScreen;
  m_pSplashScreen = nullptr;
  for (IDirect3DSwapChain9*& chain : m_pSwapChains) {
    if (chain) chain->Release();
    chain = nullptr;
  }
  FreePresentParamsArray();
  // Cleared only while it still points here, so destroying an older object does not unhook a newer
  // one.
  if (g_pApplication == this) g_pApplication = nullptr;
}

HRESULT CD3DApplication::ConfirmDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }

void CD3DApplication::FreePresentParamsArray() {
  // A pointer that is not owned is only dropped.
  if (m_bPresentParamsArrayOwned) delete[] m_pPresentParamsArray;
  m_bPresentParamsArrayOwned = false;
  m_pPresentParamsArray = nullptr;
}

// Raises the system timer resolution for just this one Sleep; each timeBeginPeriod is matched by
// its timeEndPeriod.
void CD3DApplication::SleepPrecise(DWORD milliseconds) {
  timeBeginPeriod(m_nTimerResolution);
  Sleep(milliseconds);
  timeEndPeriod(m_nTimerResolution);
}

// When InstallCrashReport has run, the callback is LaunchCrashReport, which ends the process; with
// no callback this only logs and returns.
void CD3DApplication::ReportInternalError(unsigned line) {
  LogMessage(GetProgramLog(), "Error in %s, line %u\n", "Vostrel\\src\\D3DApplication\\d3dapp", line);
  if (g_pCrashCallback) g_pCrashCallback();
}

void CD3DApplication::StartStatistics() {
  StatisticsView view(*this);
  StartAnalyticsSession(view);
  SAnalyticsSessionState& state = view.GetAnalyticsState();
  m_pStatistics = state.pAnalytics;
  m_strScreenName = state.strScreenName;
  m_fLastKeepAlive = state.fLastAnalyticsTime;
}

// The window behind the desktop icons: the shell is asked to make its worker
// window, which is then searched for (or Progman itself on recent builds).
void CD3DApplication::FindDesktopWorkerW() {
  m_hWndDesktopWorker = nullptr;
  // RtlGetVersion reports the real build number; from build 26100 on, Progman itself becomes the
  // worker window and the WorkerW search is skipped.
  if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    auto getVersion = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (getVersion) {
      RTL_OSVERSIONINFOW info{};
      info.dwOSVersionInfoSize = sizeof info;
      if (getVersion(&info) == 0 && info.dwBuildNumber >= 26100) m_bLayeredWindow = true;
    }
    FreeLibrary(ntdll);
  }
  HWND progman = FindWindowA("Progman", "Program Manager");
  if (!progman) return;
  DWORD_PTR result = 0;
  // Sent with lParam 0 and then 1, each waiting at most 1000 ms so a hung shell cannot block here;
  // the results are not used.
  SendMessageTimeoutA(progman, kProgmanSpawnWorker, 13, 0, SMTO_NORMAL, 1000, &result);
  SendMessageTimeoutA(progman, kProgmanSpawnWorker, 13, 1, SMTO_NORMAL, 1000, &result);
  if (m_bLayeredWindow) {
    m_hWndDesktopWorker = progman;
    return;
  }

  HWND examined = nullptr;
  HWND found = nullptr;
  bool holderSeen = false;
  const DWORD start = GetTickCount();
  // Polls for up to 5 seconds, one top-level WorkerW per 10 ms round: when a WorkerW holds the
  // icon view (SHELLDLL_DefView), the WorkerW after it in the window order is the one wanted.
  while (GetTickCount() - start < 5000) {
    SleepPrecise(10);
    examined = FindWindowExA(nullptr, examined, "WorkerW", nullptr);
    if (!examined) continue;  // the next round starts from the first again
    if (FindWindowExA(examined, nullptr, "SHELLDLL_DefView", nullptr)) {
      holderSeen = true;
      if (HWND behind = FindWindowExA(nullptr, examined, "WorkerW", nullptr)) {
        found = behind;
        break;
      }
    }
  }
  // Without the icon holder the worker stays null; when the holder was seen but no WorkerW
  // followed it in time, the last examined window is used instead, and a null one gives up.
  if (!holderSeen) return;
  if (!found) found = examined;
  if (!found) return;

  // On Windows 6.2 or later the found WorkerW is drawn into; on earlier systems it is hidden and
  // Progman is used.
  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  DWORDLONG conditions = 0;
  conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  if (VerifyVersionInfoA(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, conditions)) {
    m_hWndDesktopWorker = found;
  } else {
    ShowWindow(found, SW_HIDE);
    m_hWndDesktopWorker = progman;
  }
}

void SendProgmanSpawnWorker() {
  if (HWND progman = FindWindowA("Progman", "Program Manager")) SendMessageA(progman, kProgmanSpawnWorker, 13, 1);
}

LRESULT CALLBACK D3DAppWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!g_pApplication) return DefWindowProcA(hWnd, message, wParam, lParam);
  return g_pApplication->MsgProc(hWnd, message, wParam, lParam);
}

bool SetDwmComposition(bool on) {
  BOOL enabled = FALSE;
  // Returns false without loading anything when composition is already in the wanted state; when
  // the query itself fails, the switch is still attempted.
  if (SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && (enabled != FALSE) == on) return false;
  HMODULE dwm = LoadLibraryA("dwmapi.dll");
  if (!dwm) return false;
  using SwitchFn = HRESULT(WINAPI*)(UINT);
  auto compositionSwitch =
      reinterpret_cast<SwitchFn>(GetProcAddress(dwm, MAKEINTRESOURCEA(DWM_COMPOSITION_SWITCH_ORDINAL)));
  if (compositionSwitch) compositionSwitch(on ? 1 : 0);
  FreeLibrary(dwm);
  return true;
}

float FrameRateLimitForRefresh(UINT refreshRate) {
  // 50 Hz and 75 Hz give 25 frames per second, 60 Hz gives 30; a rate of 0 also gives 25, since 0
  // % 25 is 0.
  return refreshRate % 25 == 0 ? 25.0f : 30.0f;
}

