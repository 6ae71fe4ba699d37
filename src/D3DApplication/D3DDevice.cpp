// Device creation with its fallbacks (group device, single device, windowed,
// 640 x 480 x 16), the device-dependent set-up, clean-up at the end and the
// error box of fatal start-up errors.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "D3DApplication.h"
#include "D3DHelpers.h"
#include "DeviceStateManager.h"
#include "DirectInputMouse.h"
#include "Log.h"
#include "MakerAddresses.h"
#include "RenderToDesktop.h"
#include "Timer.h"

namespace {

// Removes and dispatches every message waiting in the thread's queue, for any window. The
// multi-head fallback calls it after the group device fails, before it resizes the monitor windows
// and creates the device again.
void PumpPendingMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

// Maps a start-up HRESULT to the text shown in the error box, and any code not listed keeps the
// generic text. throughUIText, when not null, is set true only for the texts that callers pass
// through GetUIText, and false for all others. The three texts built with the maker's help page or
// support address are function-local statics, built on the first call, so the pointers returned
// for them stay valid after the function returns.
const char* ErrorMessageText(HRESULT code, bool* throughUIText) {
  static const std::string kNoDevices =
      std::string("Could not find any compatible Direct3D devices.\nPlease refer to ") + MakerAddresses::kHelpPage;
  static const std::string kNoHardware =
      std::string("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") + MakerAddresses::kHelpPage;
  static const std::string kNoWorker =
      std::string("Could not initialize wallpaper mode. Please write us at ") + MakerAddresses::kSupportMail;
  // through starts false, so the generic text and every case without an explicit flag report
  // false.
  bool through = false;
  const char* text = "Generic application error. Enable\ndebug output for detailed information.";
  switch (static_cast<uint32_t>(code)) {
    case 0x8007000E: text = "Not enough memory."; through = true; break;
    case 0x82000001:
      text = "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
             "installed on your\nsystem";
      break;
    case 0x82000003: text = kNoDevices.c_str(); through = true; break;
    case 0x82000004:
      text = "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your "
             "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
      break;
    case 0x82000005: text = kNoHardware.c_str(); through = true; break;
    case 0x82000006:
      text = "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.";
      break;
    case 0x82000007: text = "Your Direct3D hardware accelerator cannot\nrender into a window.\n"; break;
    case 0x82000008:
      text = "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
             "settings.\n";
      break;
    case 0x82000009:
      text = "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with "
             "the current desktop display\nsettings.\n";
      break;
    case 0x8200000A:
      text = "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
      break;
    case 0x8200000B: text = "Could not load required media."; break;
    case 0x8200000C: text = "Could not reset the Direct3D device."; break;
    case 0x8200000D: text = kNoWorker.c_str(); through = true; break;
    case 0x8876017C: text = "Not enough video memory for selected mode."; through = true; break;
    default: break;
  }
  if (throughUIText) *throughUIText = through;
  return text;
}

// Shows the fatal error box and returns code unchanged, so a caller can return the result
// directly. Only the texts flagged by ErrorMessageText are passed through GetUIText, while the
// closing exit line always is. The box has a null owner and blocks until the user dismisses it.
HRESULT CD3DApplication::DisplayErrorMsg(HRESULT code) {
  bool through = false;
  std::string text = ErrorMessageText(code, &through);
  if (through) text = GetUIText(text);
  text += "\n\n";
  text += GetUIText("This screensaver will now exit.");
  MessageBoxA(nullptr, text.c_str(), m_szWindowTitle, MB_ICONERROR);
  // With a window, the app is marked inactive and WM_CLOSE is posted rather than sent. The close
  // therefore runs later from the message loop, after this method has returned.
  if (m_hWnd) {
    m_bActive = false;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  return code;
}

// True only for a window recorded in the monitor table that is not the main window, and only
// outside multi-monitor mode. Those are the extra windows that Initialize3DEnvironment creates
// over the other monitors when blanking them. A null window is never black, and the loop is
// bounded by both the monitor count and the table size.
bool CD3DApplication::IsBlackScreen(HWND hWnd) const {
  if (!hWnd || hWnd == m_hWnd || m_bMultiMonitor) return false;
  for (UINT i = 0; i < m_nMonitorCount && i < kMaxMonitors; ++i) {
    if (m_MonitorRecords[i].hWnd == hWnd) return true;
  }
  return false;
}

// Paints a window black once. It makes a 16 x 16 windowed swap chain for the window on the
// existing device, fills the chain's back buffer with opaque black and presents it stretched over
// the window. The chain is released at once, so nothing repaints the window later. It does nothing
// without a device or a window, and a failed chain is only logged.
void CD3DApplication::PaintBlackScreen(HWND hWnd) {
  if (!m_pd3dDevice || !hWnd) return;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 16;
  pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = hWnd;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DSwapChain9* chain = nullptr;
  const HRESULT hr = m_pd3dDevice->CreateAdditionalSwapChain(&pp, &chain);
  if (FAILED(hr) || !chain) {
    LogMessage(GetProgramLog(), "m_pd3dDevice->CreateAdditionalSwapChain FAILED: %s\n", DXGetErrorString(hr));
    return;
  }
  IDirect3DSurface9* backBuffer = nullptr;
  // Present runs only when the back buffer was obtained, and the chain is released in either case.
  if (SUCCEEDED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    m_pd3dDevice->ColorFill(backBuffer, nullptr, 0xFF000000);
    backBuffer->Release();
    chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
  }
  chain->Release();
}

// Builds the present parameters from the chosen adapter, device and mode, creates the device
// through a chain of fallbacks and then sets up everything that depends on it. It returns a
// D3DERR_DEVICELOST at once, otherwise the last failure of the chain or the InitDeviceObjects
// failure. S_OK leaves m_bActive true.
HRESULT CD3DApplication::Initialize3DEnvironment() {
  if (m_nCurrentMonitor >= kMaxAdapters) return E_FAIL;
  AdapterRecord& adapter = m_AdapterRecords[m_nCurrentMonitor];
  // The current device and mode indexes are clamped into the tables, so an index past the end
  // selects the last slot instead of reading beyond it.
  DeviceRecord& device = adapter.devices[std::min<UINT>(adapter.dwCurrentDevice, kMaxDevicesPerAdapter - 1)];
  const ModeRecord& mode = device.modes[std::min<UINT>(device.dwCurrentMode, kMaxModesPerDevice - 1)];

  PrepareDeviceCreation();
  // Multi-monitor mode never asks for vsync on its first creation attempt.
  if (m_bMultiMonitor) m_bVSync = false;

  std::memset(&m_PresentParams, 0, sizeof m_PresentParams);
  m_PresentParams.Windowed = m_bWindowed;
  m_PresentParams.BackBufferCount = 1;
  m_PresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // In multi-monitor mode the automatic depth buffer is off. A depth surface sized to the main
  // monitor is created and bound after the device exists.
  m_PresentParams.EnableAutoDepthStencil = m_bUseDepthBuffer && !m_bMultiMonitor;
  m_PresentParams.AutoDepthStencilFormat = mode.DepthStencilFormat;
  m_PresentParams.hDeviceWindow = m_hWnd;
  // Non-maskable multisampling takes the requested quality clamped to levels - 1: asking for 4
  // when 3 levels are reported gives quality 2. When the check fails or reports no levels, the
  // quality stays 0 from the memset.
  if (m_bMultiSample) {
    m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    DWORD levels = 0;
    if (SUCCEEDED(m_pD3D->CheckDeviceMultiSampleType(m_nCurrentMonitor, device.DeviceType,
                                                     adapter.d3ddmDesktop.Format, m_bWindowed,
                                                     D3DMULTISAMPLE_NONMASKABLE, &levels)) &&
        levels > 0) {
      m_PresentParams.MultiSampleQuality = std::min<DWORD>(m_nMultiSampleQuality, levels - 1);
    }
  } else {
    m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
  }
  m_PresentParams.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

  // Wallpaper output to the desktop takes the desktop's size and format. The last branch is true
  // full screen with the chosen mode, where a refresh rate of 0 lets the adapter pick its default.
  if (m_bWallpaper && m_bDesktopOutput) {
    m_PresentParams.BackBufferWidth = adapter.d3ddmDesktop.Width;
    m_PresentParams.BackBufferHeight = adapter.d3ddmDesktop.Height;
    m_PresentParams.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else if (m_bWindowed || device.dwNumModes == 0) {
    // In a window, and full screen on a screen with no listed mode (smaller
    // than 640 x 480), the back buffer takes the window's size.
    m_PresentParams.Windowed = TRUE;
    m_PresentParams.BackBufferWidth = static_cast<UINT>(m_rcWindowClient.right - m_rcWindowClient.left);
    m_PresentParams.BackBufferHeight = static_cast<UINT>(m_rcWindowClient.bottom - m_rcWindowClient.top);
    m_PresentParams.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else {
    m_PresentParams.BackBufferWidth = mode.Width;
    m_PresentParams.BackBufferHeight = mode.Height;
    m_PresentParams.BackBufferFormat = mode.Format;
    m_PresentParams.FullScreen_RefreshRateInHz = 0;
  }

  UINT createAdapter = m_nCurrentMonitor;
  D3DDEVTYPE deviceType = device.DeviceType;
  DWORD behavior = mode.dwBehavior;
  // If any adapter's description contains the searched name, the device is created on the first
  // such adapter as a reference type with hardware vertex processing, in place of the current
  // monitor's choice.
  for (UINT a = 0; a < m_nAdapterCount; ++a) {
    if (std::strstr(m_AdapterRecords[a].d3dAdapterIdentifier.Description, "PerfHUD")) {
      createAdapter = a;
      deviceType = D3DDEVTYPE_REF;
      behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      break;
    }
  }

  // For blanking or multi-monitor, every recorded monitor that has a monitor handle, except the
  // one linked to the current adapter, gets a topmost window covering its screen rectangle. These
  // windows are shown, and the black ones painted, only after the device exists.
  if (m_bBlankOtherMonitors || m_bMultiMonitor) {
    const int main = FindMonitorIndex(static_cast<int>(m_nCurrentMonitor));
    for (UINT i = 0; i < m_nMonitorCount; ++i) {
      MonitorRecord& monitor = m_MonitorRecords[i];
      if (!monitor.hMonitor || static_cast<int>(i) == main) continue;
      monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_szWindowTitle, m_dwWindowStyle,
                                     monitor.rcScreen.left, monitor.rcScreen.top,
                                     monitor.rcScreen.right - monitor.rcScreen.left,
                                     monitor.rcScreen.bottom - monitor.rcScreen.top, nullptr, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
    }
  }

  // Maps an adapter index to the window recorded for its monitor, or null when no monitor record
  // is linked to that adapter.
  auto windowOfAdapter = [this](int a) -> HWND {
    const int m = FindMonitorIndex(a);
    return m >= 0 ? m_MonitorRecords[m].hWnd : nullptr;
  };

  // Any array left from an earlier call is freed first. Afterwards m_pPresentParamsArray either
  // owns a new array (multi-monitor, owned flag set) or points at m_PresentParams.
  FreePresentParamsArray();
  // The group size comes from m_DeviceCaps as it stands before this device is created. A zero
  // count still yields one entry.
  const UINT groupSize = std::max<UINT>(1, m_DeviceCaps.NumberOfAdaptersInGroup);
  if (m_bMultiMonitor) {
    behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
    m_pPresentParamsArray = new D3DPRESENT_PARAMETERS[groupSize];
    m_bPresentParamsArrayOwned = true;
    // Each entry starts as a copy of the main parameters, and the current adapter's entry keeps it
    // unchanged. Every other entry below kMaxAdapters gets its own adapter's chosen mode and its
    // monitor's window.
    for (UINT i = 0; i < groupSize; ++i) {
      m_pPresentParamsArray[i] = m_PresentParams;
      if (i == m_nCurrentMonitor || i >= kMaxAdapters) continue;
      ChooseDisplayMode(i);
      const AdapterRecord& other = m_AdapterRecords[i];
      const DeviceRecord& otherDevice = other.devices[std::min<UINT>(other.dwCurrentDevice, kMaxDevicesPerAdapter - 1)];
      const ModeRecord& otherMode = otherDevice.modes[std::min<UINT>(otherDevice.dwCurrentMode, kMaxModesPerDevice - 1)];
      m_pPresentParamsArray[i].hDeviceWindow = windowOfAdapter(static_cast<int>(i));
      m_pPresentParamsArray[i].BackBufferWidth = otherMode.Width;
      m_pPresentParamsArray[i].BackBufferHeight = otherMode.Height;
      m_pPresentParamsArray[i].BackBufferFormat = otherMode.Format;
    }
    // The focus window of the group device is the window of the monitor linked to adapter 0.
    m_hWndFocus = windowOfAdapter(0);
  } else {
    m_pPresentParamsArray = &m_PresentParams;
  }

  // D3DCREATE_FPU_PRESERVE is added on every creation attempt except the final 640 x 480 one.
  HRESULT hr = m_pD3D->CreateDevice(createAdapter, deviceType, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE,
                                    m_pPresentParamsArray, &m_pd3dDevice);
  // A lost device during creation ends the whole chain: it is logged and returned at once, with no
  // further fallback.
  auto lostEndsChain = [&]() {
    if (hr != D3DERR_DEVICELOST) return false;
    LogMessage(GetProgramLog(), "Can't CreateDevice: %s!\n", DXGetErrorString(hr));
    return true;
  };
  if (FAILED(hr) && lostEndsChain()) return hr;

  // First fallback after a failed group device: one windowed device on the current adapter, with
  // vsync, plus an additional swap chain for each other adapter in the group. Each of those chains
  // is sized to its adapter's current desktop mode.
  if (FAILED(hr) && m_bMultiMonitor) {
    LogMessage(GetProgramLog(), "ERROR: Failed to create multihead device %s\n", DXGetErrorString(hr));
    m_bWindowed = true;
    PumpPendingMessages();
    const UINT adapters = m_pD3D->GetAdapterCount();
    // Bounded by both the adapter count and the group size, so every index used has an entry in
    // the array.
    for (UINT i = 0; i < adapters && i < groupSize; ++i) {
      D3DDISPLAYMODE current{};
      m_pD3D->GetAdapterDisplayMode(i, &current);
      if (HWND wnd = m_pPresentParamsArray[i].hDeviceWindow) {
        SetWindowPos(wnd, nullptr, 0, 0, static_cast<int>(current.Width), static_cast<int>(current.Height),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOOWNERZORDER |
                         SWP_NOSENDCHANGING);
      }
      m_pPresentParamsArray[i].Windowed = TRUE;
      m_pPresentParamsArray[i].BackBufferWidth = current.Width;
      m_pPresentParamsArray[i].BackBufferHeight = current.Height;
      m_pPresentParamsArray[i].BackBufferFormat = current.Format;
      m_pPresentParamsArray[i].PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }
    behavior &= ~static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE);
    m_PresentParams.Windowed = TRUE;
    m_PresentParams.BackBufferWidth = static_cast<UINT>(m_rcWindowClient.right - m_rcWindowClient.left);
    m_PresentParams.BackBufferHeight = static_cast<UINT>(m_rcWindowClient.bottom - m_rcWindowClient.top);
    m_PresentParams.BackBufferFormat = adapter.d3ddmDesktop.Format;
    m_PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
    m_PresentParams.MultiSampleQuality = 0;
    m_PresentParams.EnableAutoDepthStencil = m_bUseDepthBuffer;
    m_hWndFocus = windowOfAdapter(static_cast<int>(m_nCurrentMonitor));
    hr = m_pD3D->CreateDevice(m_nCurrentMonitor, deviceType, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE,
                              &m_PresentParams, &m_pd3dDevice);
    // Any failed chain releases all chains stored so far and resets the count. Chains beyond
    // kMaxSwapChains are released unstored. Only the result of the last adapter tried decides
    // whether the device is dropped.
    if (SUCCEEDED(hr)) {
      bool lastFailed = false;
      for (UINT i = 0; i < adapters && i < groupSize; ++i) {
        if (i == m_nCurrentMonitor) continue;
        IDirect3DSwapChain9* chain = nullptr;
        lastFailed = FAILED(m_pd3dDevice->CreateAdditionalSwapChain(&m_pPresentParamsArray[i], &chain)) || !chain;
        if (lastFailed) {
          LogMessage(GetProgramLog(), "ERROR: Failed to create additional swap chain\n");
          for (UINT c = 0; c < m_nSwapChainCount; ++c) {
            if (m_pSwapChains[c]) m_pSwapChains[c]->Release();
            m_pSwapChains[c] = nullptr;
          }
          m_nSwapChainCount = 0;
        } else if (m_nSwapChainCount < kMaxSwapChains) {
          m_pSwapChains[m_nSwapChainCount++] = chain;
        } else {
          chain->Release();
        }
      }
      if (lastFailed) {
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
        hr = E_FAIL;
      }
    }
    if (FAILED(hr) && lostEndsChain()) return hr;
    // Second fallback: group mode is switched off for the rest of the run, the array is freed and
    // a single device is tried on the current adapter. It uses m_PresentParams, which the previous
    // step already made windowed.
    if (FAILED(hr)) {
      LogMessage(GetProgramLog(), "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorString(hr));
      LogMessage(GetProgramLog(), "       Trying to create device when multi head mode is disabled\n");
      m_bMultiMonitor = false;
      m_PresentParams.EnableAutoDepthStencil = m_bUseDepthBuffer;
      behavior &= ~static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE);
      m_hWndFocus = windowOfAdapter(static_cast<int>(m_nCurrentMonitor));
      FreePresentParamsArray();
      m_pPresentParamsArray = &m_PresentParams;
      hr = m_pD3D->CreateDevice(m_nCurrentMonitor, deviceType, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE,
                                &m_PresentParams, &m_pd3dDevice);
      if (FAILED(hr) && lostEndsChain()) return hr;
    }
  }

  // A full-screen failure is retried windowed with the same adapter and flags. After either
  // multi-monitor fallback, Windowed is already TRUE, so this step is skipped.
  if (FAILED(hr) && !m_PresentParams.Windowed) {
    LogMessage(GetProgramLog(), "ERROR: Failed to create device %s\n", DXGetErrorString(hr));
    LogMessage(GetProgramLog(), "       Trying to create device in windowed mode\n");
    m_PresentParams.Windowed = TRUE;
    hr = m_pD3D->CreateDevice(createAdapter, deviceType, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE,
                              &m_PresentParams, &m_pd3dDevice);
    if (FAILED(hr) && lostEndsChain()) return hr;
  }

  // Last attempt: 640 x 480, 16-bit, copy swap effect, with the device record's type and the
  // mode's behavior, and no FPU flag. A failure here is the function's result. On success the
  // current mode index becomes the matching listed mode, or 0 when none matches.
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "ERROR: Failed to create device %s\n", DXGetErrorString(hr));
    LogMessage(GetProgramLog(), "       Trying to create device in 640x480x16 mode\n");
    m_PresentParams.BackBufferWidth = 640;
    m_PresentParams.BackBufferHeight = 480;
    m_PresentParams.BackBufferFormat = D3DFMT_R5G6B5;
    m_PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
    hr = m_pD3D->CreateDevice(m_nCurrentMonitor, device.DeviceType, m_hWndFocus, mode.dwBehavior, &m_PresentParams,
                              &m_pd3dDevice);
    if (FAILED(hr)) {
      LogMessage(GetProgramLog(), "Can't CreateDevice: %s!\n", DXGetErrorString(hr));
      return hr;
    }
    adapter.devices[0].dwCurrentMode = FindDisplayModeIndex(m_nCurrentMonitor, 640, 480, 0, D3DFMT_R5G6B5);
  }

  // All extra monitor windows are shown maximized first, and only then are the black ones painted,
  // because painting needs both the device and a visible window.
  for (UINT i = 0; i < m_nMonitorCount; ++i) {
    MonitorRecord& monitor = m_MonitorRecords[i];
    if (monitor.hWnd && monitor.hWnd != m_hWnd) ShowWindow(monitor.hWnd, SW_SHOWMAXIMIZED);
  }
  for (UINT i = 0; i < m_nMonitorCount; ++i) {
    if (IsBlackScreen(m_MonitorRecords[i].hWnd)) PaintBlackScreen(m_MonitorRecords[i].hWnd);
  }

  // The state cache receives the new device before any device object is created.
  DeviceStateManager::GetInstance()->SetDeviceAndDefaults(m_pd3dDevice);

  // When a DirectInput mouse device exists, it is given the standard mouse data format and
  // acquired once the device exists.
  if (IDirectInputDevice8A* mouse = GetDirectInputMouse()->pDevice) {
    mouse->SetDataFormat(&c_dfDIMouse);
    mouse->Acquire();
  }

  m_pd3dDevice->GetDeviceCaps(&m_DeviceCaps);
  // The stored behavior flags and the description below come from the mode record, not from the
  // possibly replaced behavior used for creation.
  m_dwBehaviorFlags = mode.dwBehavior;
  // The scale factors are relative to 1024 x 768: a 1280 x 1024 back buffer gives 1.25 and about
  // 1.333.
  m_fScreenScaleX = static_cast<float>(m_PresentParams.BackBufferWidth) * (1.0f / 1024.0f);
  m_fScreenScaleY = static_cast<float>(m_PresentParams.BackBufferHeight) * (1.0f / 768.0f);

  // The description is cut to the buffer when it is longer.
  std::string description = deviceType == D3DDEVTYPE_REF ? "REF" : deviceType == D3DDEVTYPE_SW ? "SW" : "HAL";
  // The description is the device type, then the vertex-processing kind. Types other than HAL get
  // the "simulated" wording, and only HAL appends the adapter description, as in "HAL (hw vp): "
  // followed by that description.
  const bool hal = deviceType == D3DDEVTYPE_HAL;
  const DWORD vp = mode.dwBehavior;
  if ((vp & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (vp & D3DCREATE_PUREDEVICE)) {
    description += hal ? " (pure hw vp)" : " (simulated pure hw vp)";
  } else if (vp & D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    description += hal ? " (hw vp)" : " (simulated hw vp)";
  } else if (vp & D3DCREATE_MIXED_VERTEXPROCESSING) {
    description += hal ? " (mixed vp)" : " (simulated mixed vp)";
  } else if (vp & D3DCREATE_SOFTWARE_VERTEXPROCESSING) {
    description += " (sw vp)";
  }
  if (hal) {
    description += ": ";
    description += adapter.d3dAdapterIdentifier.Description;
  }
  std::snprintf(m_szDeviceDescription, sizeof m_szDeviceDescription, "%s", description.c_str());
  LogMessage(GetProgramLog(), "Using device: %s\n", m_szDeviceDescription);
  LogMessage(GetProgramLog(), "Available texture memory: %.2f MB\n",
             m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  LogMessage(GetProgramLog(), "\n");

  IDirect3DSurface9* backBuffer = nullptr;
  // Stores the first back buffer's description. On failure m_BackBufferDesc keeps its earlier
  // contents.
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    backBuffer->GetDesc(&m_BackBufferDesc);
    backBuffer->Release();
  }

  // In multi-monitor mode the depth surface takes the main monitor's screen size and the present
  // parameters' multisampling. With no linked monitor record it asks for 0 x 0, and any failure
  // ends the process.
  if (m_bMultiMonitor) {
    if (m_bUseDepthBuffer) {
      const int main = FindMonitorIndex(static_cast<int>(m_nCurrentMonitor));
      const RECT rc = main >= 0 ? m_MonitorRecords[main].rcScreen : RECT{0, 0, 0, 0};
      IDirect3DSurface9* depth = nullptr;
      hr = m_pd3dDevice->CreateDepthStencilSurface(static_cast<UINT>(rc.right - rc.left),
                                                    static_cast<UINT>(rc.bottom - rc.top), mode.DepthStencilFormat,
                                                    m_PresentParams.MultiSampleType,
                                                    m_PresentParams.MultiSampleQuality, TRUE, &depth, nullptr);
      if (FAILED(hr)) {
        LogMessage(GetProgramLog(), "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorString(hr));
        ExitProcess(0);
      }
      m_pd3dDevice->SetDepthStencilSurface(depth);
      depth->Release();
    }
    // For a current adapter other than 0, the render target becomes the back buffer of swap chain
    // 0 when extra chains were created by the fallback, or else of the group chain whose index is
    // the current adapter. Each failure along the way is only logged.
    if (m_nCurrentMonitor != 0) {
      IDirect3DSwapChain9* chain = nullptr;
      hr = m_pd3dDevice->GetSwapChain(m_nSwapChainCount > 0 ? 0 : m_nCurrentMonitor, &chain);
      if (FAILED(hr) || !chain) {
        LogMessage(GetProgramLog(), "ERROR: Failed to get main swap chain: %s\n", DXGetErrorString(hr));
      } else {
        IDirect3DSurface9* surface = nullptr;
        hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface);
        if (FAILED(hr) || !surface) {
          LogMessage(GetProgramLog(), "ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorString(hr));
        } else {
          hr = m_pd3dDevice->SetRenderTarget(0, surface);
          if (FAILED(hr)) {
            LogMessage(GetProgramLog(), "ERROR: Failed to set render target for main chain: %s\n",
                       DXGetErrorString(hr));
          }
          surface->Release();
        }
        chain->Release();
      }
    }
  }

  // In wallpaper mode, a process that is not a desktop child creates its desktop renderer once and
  // exits if it cannot set it up. A desktop child instead draws straight to the desktop.
  if (m_bWallpaper) {
    if (!m_bDesktopChild) {
      if (!m_pRenderToDesktop) m_pRenderToDesktop = new RenderToDesktop(this);
      if (FAILED(m_pRenderToDesktop->Init())) {
        MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
        ExitProcess(0);
      }
    } else {
      m_bDesktopOutput = true;
    }
  }

  // In full screen, when requested, the cursor of the window's class becomes the device's hardware
  // cursor.
  if (m_bShowCursorFullScreen && !m_bWindowed) {
    HCURSOR cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(m_hWnd, GCLP_HCURSOR));
    SetDeviceCursor(m_pd3dDevice, cursor);
    m_pd3dDevice->ShowCursor(TRUE);
  }

  // The clock is reset and paused whatever InitDeviceObjects returns. On failure, the device
  // objects are invalidated and deleted and the device is released, leaving m_pd3dDevice null.
  hr = InitDeviceObjects();
  m_pClock->SetTime(0.0f);
  m_pClock->Pause();
  LogMessage(GetProgramLog(), "Available texture memory: %.2f MB\n",
             m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "Error: InitDeviceObjects FAILED!\n");
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    return hr;
  }
  m_bActive = true;
  return S_OK;
}

// Teardown order: the log limit is lifted, the flags are cleared, device objects are freed, the
// device is optionally reset to m_PresentParams and the window hidden. Then the swap chains, the
// device and finally the Direct3D object are released. The Direct3D object is released only when a
// device existed. FinalCleanup always runs, and its result is returned.
HRESULT CD3DApplication::Cleanup3DEnvironment() {
  GetProgramLog()->SetMaxLines(CLogFile::kUnlimited);
  m_bActive = false;
  m_bReady = false;
  if (m_pd3dDevice) {
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    if (m_bRestoreOnExit) m_pd3dDevice->Reset(&m_PresentParams);
    if (m_hWnd) {
      ShowWindow(m_hWnd, SW_HIDE);
      UpdateWindow(m_hWnd);
    }
    for (IDirect3DSwapChain9*& chain : m_pSwapChains) {
      if (chain) chain->Release();
      chain = nullptr;
    }
    m_nSwapChainCount = 0;
    LogMessage(GetProgramLog(), "Release m_pd3dDevice\n");
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    // The state cache is told only when one already exists, so it keeps no pointer to the released
    // device.
    if (DeviceStateManager* cache = DeviceStateManager::PeekInstance()) cache->SetDeviceAndDefaults(nullptr);
    LogMessage(GetProgramLog(), "Release m_pD3D\n");
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
  }
  LogMessage(GetProgramLog(), "FinalCleanup\n");
  return FinalCleanup();
}
