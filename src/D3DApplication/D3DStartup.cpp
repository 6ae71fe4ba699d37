// Framework start-up: idle time and timer resolution, the system report, the
// Direct3D object and its tables, the windows, the device, statistics and the
// power set-up of the loop's countdowns.
#include <dwmapi.h>
#include <powrprof.h>

#include <algorithm>
#include <climits>

#include "AnalyticsSession.h"
#include "D3DApplication.h"
#include "Log.h"
#include "platform/termination.h"
#include "SystemInfo.h"
#include "SystemReport.h"
#include "Utils.h"
#include "ui/foreign_window.h"

// A termination request during the start-up ends it before the next long
// step (the Direct3D object and its device list, the device) and while the
// device list waits for the GL driver: the program then ends as after a
// failed start, without a loop.
bool CD3DApplication::TerminationBeforeTheDevice() {
  // The termination is logged each time this check finds it.
  if (!platform::TerminationRequested()) return false;
  LogMessage(GetProgramLog(), "Termination requested\n");
  return true;
}

// Each failure is handled in one of two ways. Termination (E_ABORT), a missing Direct3D object or
// a missing desktop worker (E_FAIL) return to the caller; the other failures end the process here
// with ExitProcess(0). The idle time is read first, before the slow steps.
HRESULT CD3DApplication::CreateApp(HINSTANCE hInstance) {
  CLog* log = GetProgramLog();
  g_hInstance = hInstance;

  float idleSeconds = 0.0f;
  LASTINPUTINFO lastInput{};
  lastInput.cbSize = sizeof lastInput;
  if (GetLastInputInfo(&lastInput)) {
    // The idle time is in milliseconds of GetTickCount, and the unsigned subtraction survives a
    // tick wrap. For example, last input at 90,000 with now at 150,000 gives 60 s. That time is
    // later taken off both countdowns.
    idleSeconds = static_cast<float>(GetTickCount() - lastInput.dwTime) * 0.001f;
  } else {
    LogMessage(log, "PM: GetLastInputInfo call failed! Error code: %u\n", unsigned(GetLastError()));
  }

  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
    // wPeriodMin is the value the loop passes to each timeBeginPeriod/timeEndPeriod pair. It is 0
    // when the capabilities cannot be read.
    m_nTimerResolution = caps.wPeriodMin;
    LogMessage(log, "Multimedia timer resolution: %u\n", m_nTimerResolution);
  } else {
    m_nTimerResolution = 0;
  }

  LogSystemInfo();
  if (TerminationBeforeTheDevice()) return E_ABORT;

  if (!m_pD3D) m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) {
    DisplayErrorMsg(D3DAPPERR_NODIRECT3D);
    return E_FAIL;
  }

  HRESULT hr = BuildDeviceList();
  if (hr == E_ABORT) return E_ABORT;  // a termination request
  // With no hardware device, each adapter is logged, the object is released, the user is told, and
  // the process ends.
  if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
    LogMessage(log, "\nNo hardware-accelerated Direct3D devices");
    const UINT count = m_pD3D->GetAdapterCount();
    for (UINT a = 0; a < count; ++a) {
      D3DADAPTER_IDENTIFIER9 id{};
      m_pD3D->GetAdapterIdentifier(a, 0, &id);
      LogMessage(log, "\n");
      LogMessage(log, "\nDevice %u:", a);
      LogMessage(log, "\n");
      LogAdapterIdentifier(id);
    }
    m_pD3D->Release();
    m_pD3D = nullptr;
    DisplayErrorMsg(D3DAPPERR_NOHARDWAREDEVICE);
    ExitProcess(0);
  }
  if (FAILED(hr)) ReportInternalError(__LINE__);

  EnumerateMonitors();
  // The first device of adapter 0 supplies the capabilities behind the adapter-group checks and
  // the StretchRect filter in CopyToAdditionalMonitors.
  m_DeviceCaps = m_AdapterRecords[0].devices[0].d3dCaps;
  if (TerminationBeforeTheDevice()) return E_ABORT;

  if (m_bWallpaper) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    BOOL composition = FALSE;
    // The version is packed as major×100 + minor, so 6.1 gives 601 and 10.0 gives 1000. Only such
    // systems with composition on get the window behind the icons. Otherwise, the wallpaper is a
    // hidden popup (see m_dwWindowStyle below) on monitor 0. A wallpaper never copies to, or
    // blanks, other monitors.
    const bool modern = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                        version.dwMajorVersion * 100 + version.dwMinorVersion >= 601;
    if (modern && SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition) {
      m_bDesktopChild = true;
    } else {
      m_bDesktopChild = false;
      m_nCurrentMonitor = 0;
    }
    m_bMultiMonitor = false;
    m_bBlankOtherMonitors = false;
  }

  if (m_nHostWindow) {
    // One window, inside the host's.
    m_bMultiMonitor = false;
    m_bBlankOtherMonitors = false;
  }
  if (m_DeviceCaps.NumberOfAdaptersInGroup < 2) m_bMultiMonitor = false;
  // An out-of-range monitor index falls back to monitor 0.
  if (m_nCurrentMonitor >= m_nMonitorCount) m_nCurrentMonitor = 0;

  if (!m_hWnd) {
    WNDCLASSA windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = D3DAppWndProc;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(100));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = "Direct3D Window";
    RegisterClassA(&windowClass);

    m_dwWindowStyle = (m_bWallpaper && !m_bDesktopChild) ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
    // The requested client size grows to the outer window size for the chosen style.
    RECT frame{0, 0, static_cast<LONG>(m_nCreationWidth), static_cast<LONG>(m_nCreationHeight)};
    AdjustWindowRect(&frame, m_dwWindowStyle, FALSE);

    LONG originX = 0, originY = 0;
    // A child of the desktop worker is placed relative to the top-left of the virtual screen, so
    // the smallest left and top (never above 0) become the origin. With monitors at -1920,0 and
    // 0,0, the origin is -1920, and the second monitor's window sits at x 1920.
    if (m_bDesktopChild) {
      for (UINT i = 0; i < m_nMonitorCount; ++i) {
        if (!m_MonitorRecords[i].hMonitor) continue;
        originX = std::min(originX, m_MonitorRecords[i].rcScreen.left);
        originY = std::min(originY, m_MonitorRecords[i].rcScreen.top);
      }
    }

    for (UINT i = 0; i < m_nMonitorCount; ++i) {
      MonitorRecord& monitor = m_MonitorRecords[i];
      if (!monitor.hMonitor || monitor.iAdapter != static_cast<int>(m_nCurrentMonitor)) continue;
      RECT rc = monitor.rcScreen;
      // A windowed program on adapter 0 gets the frame size at the monitor's top-left corner;
      // every other case covers the whole monitor.
      if (m_bWindowed && !m_bWallpaper && monitor.iAdapter == 0) {
        rc = RECT{monitor.rcScreen.left, monitor.rcScreen.top,
                  monitor.rcScreen.left + (frame.right - frame.left), monitor.rcScreen.top + (frame.bottom - frame.top)};
      }
      m_fFrameRateLimit = FrameRateLimitForRefresh(monitor.nRefreshRate);
      m_fRefreshRate = static_cast<float>(monitor.nRefreshRate);

      DWORD exStyle = 0;
      HWND parent = nullptr;
      // Full screen is a topmost popup. The desktop child has the desktop worker as its parent,
      // with its rectangle shifted by the origin.
      if (!m_bWindowed) {
        exStyle = WS_EX_TOPMOST;
      } else if (m_bDesktopChild) {
        FindDesktopWorkerW();
        if (!m_hWndDesktopWorker) {
          DisplayErrorMsg(D3DAPPERR_NODESKTOPWORKER);
          return E_FAIL;
        }
        m_dwWindowStyle = WS_CHILD | WS_VISIBLE;
        exStyle = m_bLayeredWindow ? WS_EX_LAYERED : 0;
        rc.left -= originX;
        rc.right -= originX;
        rc.top -= originY;
        rc.bottom -= originY;
        parent = m_hWndDesktopWorker;
      }
      if (m_nHostWindow) {
        // A screen-saver host's window: a window of ours inside it, at its
        // size. It is shown only once inside, so that no window manager takes
        // it for a top-level window of its own.
        exStyle = 0;
        parent = nullptr;
        m_dwWindowStyle = WS_POPUP;
      }
      HWND wnd = CreateWindowExA(exStyle, "Direct3D Window", m_szWindowTitle, m_dwWindowStyle, rc.left, rc.top,
                                 rc.right - rc.left, rc.bottom - rc.top, parent, nullptr, hInstance, nullptr);
      // If embedding fails, the window is destroyed, and the missing m_hWnd then ends the process
      // further down.
      if (wnd && m_nHostWindow) {
        if (platform::ui::EmbedInForeignWindow(wnd, m_nHostWindow)) {
          LogMessage(log, "Drawing into the host window 0x%x\n", m_nHostWindow);
          m_dwWindowStyle |= WS_VISIBLE;
          ShowWindow(wnd, SW_SHOW);
          GetWindowRect(wnd, &rc);
        } else {
          LogMessage(log, "The host window 0x%x cannot be drawn into\n", m_nHostWindow);
          DestroyWindow(wnd);
          wnd = nullptr;
        }
      }
      monitor.hWnd = wnd;
      m_hWnd = wnd;
      m_rcMainWindow = rc;
      // A layered child is made fully opaque and placed directly after the icon view in z-order,
      // under it. Every window is then redrawn.
      if (wnd && m_bDesktopChild && m_bLayeredWindow) {
        SetLayeredWindowAttributes(wnd, 0, 255, LWA_ALPHA);
        HWND iconView = FindWindowExA(m_hWndDesktopWorker, nullptr, "SHELLDLL_DefView", nullptr);
        SetWindowPos(wnd, iconView, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        RedrawWindow(nullptr, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
      }
      if (wnd) SendMessageA(wnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(windowClass.hIcon));
      uint64_t memory = 0;
      GetVideoMemorySize(monitor.hMonitor, &memory);
      // The video memory size is capped at INT64_MAX to fit the signed field.
      m_nVideoMemory = memory > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(memory);
    }
  }

  LogMessage(log, "\n");
  LogAdapterIdentifier(m_AdapterRecords[0].d3dAdapterIdentifier);
  LogMessage(log, "\n");
  LogDeviceCaps();

  if (!m_hWndFocus) m_hWndFocus = m_hWnd;
  if (!m_hWnd) {
    LogMessage(log, "Failed to create window.\n");
    ExitProcess(0);
  }

  // The style and rectangles are read back from the created window, since the host or child paths
  // change them after creation.
  m_dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE));
  GetWindowRect(m_hWnd, &m_rcWindowBounds);
  GetClientRect(m_hWnd, &m_rcWindowClient);

  if (FAILED(OneTimeSceneInit())) {
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
    ReportInternalError(__LINE__);
    ExitProcess(0);
  }

  if (TerminationBeforeTheDevice()) return E_ABORT;
  hr = Initialize3DEnvironment();
  // If the device cannot be created, the program switches to windowed mode, resets any device and
  // minimises the window. The user is told only about memory errors; a lost device ends silently,
  // and any other failure is reported as an internal error.
  if (FAILED(hr)) {
    m_PresentParams.Windowed = TRUE;
    if (m_pd3dDevice) m_pd3dDevice->Reset(&m_PresentParams);
    CloseWindow(m_hWnd);
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
      DisplayErrorMsg(hr);
    } else if (hr != D3DERR_DEVICELOST) {
      ReportInternalError(__LINE__);
    }
    ExitProcess(0);
  }

  if (!IsAnalyticsDisabled()) StartStatistics();

  // A wallpaper learns of monitor power through WM_POWERBROADCAST. If registering for that fails,
  // it falls back to a monitor device handle that CheckMonitorPower polls.
  if (m_bWallpaper) {
    m_hPowerNotify = RegisterPowerSettingNotification(m_hWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (m_hPowerNotify) {
      LogMessage(log, "Register power setting notifications SUCCESSFUL\n");
    } else {
      LogMessage(log, "Register power setting notifications FAILED\n");
      m_hMonitorDevice = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (m_hMonitorDevice == INVALID_HANDLE_VALUE || !m_hMonitorDevice) {
        m_hMonitorDevice = nullptr;
        LogMessage(log, "Get monitor device handle FAILED\n");
      } else {
        LogMessage(log, "Get monitor device handle SUCCESSFUL\n");
      }
    }
  } else {
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    int powerOff = 0;
    // The timeout is in seconds, and idle time already spent counts toward it: a 600 s timeout
    // after 60 s idle leaves 540 s. A readable power policy replaces both timeouts with its own
    // values.
    if (SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &powerOff, 0)) m_nMonitorOffTimeout = powerOff;
    m_fMonitorOffCountdown = static_cast<float>(m_nMonitorOffTimeout);
    if (m_nMonitorOffTimeout != 0) m_fMonitorOffCountdown -= idleSeconds;
    LogMessage(log, "PM: current idle timeout: %f\n", double(idleSeconds));
    LogMessage(log, "PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorOffTimeout);
    if (m_hMonitorPowerTimerStopEvent) LogMessage(log, "PM: Found m_hMonitorPowerTimerStopEvent\n");
    if (m_hMonitorPowerTimerStartEvent) LogMessage(log, "PM: Found m_hMonitorPowerTimerStartEvent\n");
    if (m_hMonitorPowerTimerRestartEvent) LogMessage(log, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
    if (m_hMonitorPowerOffEvent) LogMessage(log, "PM: Found m_hMonitorPowerOffEvent\n");
    POWER_POLICY policy{};
    if (GetCurrentPowerPolicies(nullptr, &policy)) {
      const USER_POWER_POLICY& user = policy.user;
      LogMessage(log, "PM: IdleAc.Action: %u\n", unsigned(user.IdleAc.Action));
      LogMessage(log, "PM: IdleDc.Action: %u\n", unsigned(user.IdleDc.Action));
      LogMessage(log, "PM: IdleAc.Flags: %u\n", unsigned(user.IdleAc.Flags));
      LogMessage(log, "PM: IdleDc.Flags: %u\n", unsigned(user.IdleDc.Flags));
      LogMessage(log, "PM: IdleAc.EventCode: %u\n", unsigned(user.IdleAc.EventCode));
      LogMessage(log, "PM: IdleDc.EventCode: %u\n", unsigned(user.IdleDc.EventCode));
      LogMessage(log, "PM: IdleTimeoutAc: %u\n", unsigned(user.IdleTimeoutAc));
      LogMessage(log, "PM: IdleTimeoutDc: %u\n", unsigned(user.IdleTimeoutDc));
      LogMessage(log, "PM: VideoTimeoutAc: %u\n", unsigned(user.VideoTimeoutAc));
      LogMessage(log, "PM: VideoTimeoutDc: %u\n", unsigned(user.VideoTimeoutDc));
      m_nMonitorOffTimeout = static_cast<int>(user.VideoTimeoutAc);
      // These are the mains values; on battery (ACLineStatus 0), the DC values replace them. A
      // timeout of 0 leaves its countdown at 0, and RunApp skips any countdown whose timeout is 0.
      m_nSuspendTimeout = static_cast<int>(user.IdleTimeoutAc);
      SYSTEM_POWER_STATUS status{};
      if (GetSystemPowerStatus(&status)) {
        LogMessage(log, "PM: ACLineStatus: %u\n", unsigned(status.ACLineStatus));
        if (status.ACLineStatus == 0) {
          m_nMonitorOffTimeout = static_cast<int>(user.VideoTimeoutDc);
          m_nSuspendTimeout = static_cast<int>(user.IdleTimeoutDc);
        }
      } else {
        LogMessage(log, "PM: GetSystemPowerStatus call failed! Error code: %u\n", unsigned(GetLastError()));
      }
      m_fMonitorOffCountdown = m_nMonitorOffTimeout != 0 ? static_cast<float>(m_nMonitorOffTimeout) - idleSeconds : 0.0f;
      m_fSuspendCountdown = m_nSuspendTimeout != 0 ? static_cast<float>(m_nSuspendTimeout) - idleSeconds : 0.0f;
    } else {
      LogMessage(log, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n", unsigned(GetLastError()));
    }
  }
  // Zeroing the timeout keeps RunApp's monitor-off countdown from ever running. The suspend
  // countdown is left as it is.
  if (m_bDisableMonitorSleep) {
    m_fMonitorOffCountdown = 0.0f;
    m_nMonitorOffTimeout = 0;
    LogMessage(log, "PM: Disabling monitor sleep mode\n");
  }

  DXUtil::Timer(DXUtil::TimerStart);
  // RunApp draws only once m_bReady is set, which happens only after every step above has
  // succeeded.
  m_bReady = true;
  return S_OK;
}
