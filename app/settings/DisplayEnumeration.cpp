// The settings dialog's display tables: adapters with their full-screen
// modes and monitors with their names, through Direct3D; the three lists
// filled from them; the video memory of the chosen monitor.

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LanguageTable.h"
#include "SettingsDlg.h"
#include "SettingsProgram.h"
#include "SettingsStatistics.h"
#include "SystemInfo.h"
#include "SystemReport.h"
#include "Utils.h"
#include "display/monitors.h"

namespace {

void CopyName(char (&target)[128], const std::string& text) {
  std::strncpy(target, text.c_str(), sizeof(target) - 1);
  target[sizeof(target) - 1] = '\0';
}

}  // namespace

int CompareDisplayModesDescending(const void* a, const void* b) {
  const auto* x = static_cast<const D3DDISPLAYMODE*>(a);
  const auto* y = static_cast<const D3DDISPLAYMODE*>(b);
  if (x->Width != y->Width) return x->Width > y->Width ? -1 : 1;
  if (x->Height != y->Height) return x->Height > y->Height ? -1 : 1;
  if (x->Format != y->Format) return x->Format < y->Format ? -1 : 1;
  return 0;
}

std::wstring GetSecondPathPart(const std::wstring& text) {
  size_t part = 0, i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == L'\\') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != L'\\') ++i;
    if (i > start && ++part == 2) return text.substr(start, i - start);
  }
  return {};
}

std::string GetMonitorFriendlyNames(const DISPLAY_DEVICEA& monitorDevice) {
  // The monitor's own name, from its EDID block (what the system's monitor
  // identification reports), matched by hardware id.
  std::string id = monitorDevice.DeviceID;
  std::wstring key = GetSecondPathPart(std::wstring(id.begin(), id.end()));
  if (key.empty()) return {};
  std::string result;
  for (const platform::display::Monitor& m : platform::display::GetMonitors()) {
    std::wstring instance(m.monitorDeviceId.begin(), m.monitorDeviceId.end());
    if (GetSecondPathPart(instance) == key) result = m.monitorName.substr(0, 63);
  }
  return result;
}

bool CSettingsDlg::ChooseDepthStencilFormat(IDirect3D9* pD3D, UINT adapter, D3DDEVTYPE deviceType,
                                            D3DFORMAT adapterFormat, D3DFORMAT* pDepthStencilFormat) {
  static const D3DFORMAT kCandidates[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16};
  for (D3DFORMAT candidate : kCandidates) {
    if (SUCCEEDED(pD3D->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                          candidate)) &&
        SUCCEEDED(pD3D->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, adapterFormat, candidate))) {
      *pDepthStencilFormat = candidate;
      return true;
    }
  }
  return false;
}

UINT CSettingsDlg::FindDisplayModeIndex(UINT monitor, UINT width, UINT height, UINT, D3DFORMAT format) {
  if (monitor >= m_nAdapterCount) return 0;
  const AdapterRecord& adapter = m_AdapterRecords[monitor];
  for (UINT d = 0; d < adapter.dwNumDevices; ++d) {
    const DeviceRecord& device = adapter.devices[d];
    for (UINT i = 0; i < device.dwNumModes; ++i) {
      const ModeRecord& mode = device.modes[i];
      if (mode.Width == width && mode.Height == height && mode.Format == format) return i;
    }
  }
  return 0;
}

HRESULT CSettingsDlg::EnumerateDisplays() {
  m_nAdapterCount = 0;
  m_nMonitorCount = 0;
  IDirect3D9* d3d = m_CreateDirect3D ? m_CreateDirect3D() : nullptr;
  if (!d3d) return E_FAIL;
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_Caps);

  UINT adapterCount = d3d->GetAdapterCount();
  for (UINT a = 0; a < adapterCount && m_nAdapterCount < kMaxMonitors; ++a) {
    AdapterRecord& adapter = m_AdapterRecords[m_nAdapterCount];
    std::memset(&adapter, 0, sizeof(adapter));
    d3d->GetAdapterIdentifier(a, 0, &adapter.d3dAdapterIdentifier);
    d3d->GetAdapterDisplayMode(a, &adapter.d3ddmDesktop);

    // The modes of one format: X8R8G8B8, or R5G6B5 when it offers none.
    std::vector<D3DDISPLAYMODE> modes;
    std::vector<D3DFORMAT> formats{adapter.d3ddmDesktop.Format};
    auto collect = [&](D3DFORMAT format) {
      UINT count = d3d->GetAdapterModeCount(a, format);
      for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode{};
        if (FAILED(d3d->EnumAdapterModes(a, format, i, &mode))) continue;
        if (mode.Width < 640 || mode.Height < 480) continue;
        bool known = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
          return m.Width == mode.Width && m.Height == mode.Height && m.Format == mode.Format;
        });
        if (known || modes.size() >= kMaxCollectedModes) continue;
        mode.RefreshRate = 0;
        modes.push_back(mode);
        if (std::find(formats.begin(), formats.end(), mode.Format) == formats.end()) formats.push_back(mode.Format);
      }
    };
    collect(D3DFMT_X8R8G8B8);
    if (modes.empty()) collect(D3DFMT_R5G6B5);
    if (!modes.empty()) qsort(modes.data(), modes.size(), sizeof(D3DDISPLAYMODE), CompareDisplayModesDescending);

    // The hardware device.
    DeviceRecord& device = adapter.devices[adapter.dwNumDevices];
    device.DeviceType = D3DDEVTYPE_HAL;
    device.strDesc = "HAL";
    if (SUCCEEDED(d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &device.d3dCaps))) {
      struct Kept {
        D3DFORMAT format;
        DWORD behavior;
        D3DFORMAT depthStencil;
      };
      std::vector<Kept> kept;
      for (D3DFORMAT f : formats) {
        if (FAILED(d3d->CheckDeviceType(a, D3DDEVTYPE_HAL, f, f, FALSE))) continue;
        DWORD behavior = 0;
        if ((device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
            SUCCEEDED(ConfirmDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, f))) {
          behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        } else if (SUCCEEDED(ConfirmDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, f))) {
          behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        } else {
          continue;
        }
        D3DFORMAT depthStencil = D3DFMT_UNKNOWN;
        if (!ChooseDepthStencilFormat(d3d, a, D3DDEVTYPE_HAL, f, &depthStencil)) continue;
        kept.push_back({f, behavior, depthStencil});
      }
      for (const D3DDISPLAYMODE& mode : modes) {
        for (const Kept& k : kept) {
          if (k.format != mode.Format || device.dwNumModes >= kMaxModesPerDevice) continue;
          device.modes[device.dwNumModes++] = ModeRecord{mode.Width, mode.Height, mode.Format, k.behavior, k.depthStencil};
        }
      }
      if (std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.format == formats[0]; })) {
        device.bCanDoWindowed = true;
        device.bWindowed = true;
      }
      if (device.dwNumModes > 0) {
        adapter.dwNumDevices = 1;
        device.dwCurrentMode = FindDisplayModeIndex(
            static_cast<UINT>(GetInt("CurMonitor")), static_cast<UINT>(GetInt("ModeWidth")),
            static_cast<UINT>(GetInt("ModeHeight")), 0, static_cast<D3DFORMAT>(GetInt("ModeFormat")));
      }
    }
    if (adapter.dwNumDevices == 0) continue;  // the next adapter takes this record

    MonitorRecord& monitor = m_MonitorRecords[m_nMonitorCount];
    std::memset(&monitor, 0, sizeof(monitor));
    // The monitor of this adapter's ordinal (the record number differs from
    // it once an adapter was left out).
    monitor.hMonitor = d3d->GetAdapterMonitor(a);
    MONITORINFOEXA info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoA(monitor.hMonitor, &info);
    CopyName(monitor.strAdapterName, adapter.d3dAdapterIdentifier.Description);
    CopyName(monitor.strMonitorName, info.szDevice);
    DISPLAY_DEVICEA displayDevice{};
    displayDevice.cb = sizeof(displayDevice);
    for (DWORD n = 0; EnumDisplayDevicesA(info.szDevice, n, &displayDevice, 0); ++n) {
      if (displayDevice.StateFlags & 0x1) {
        std::string friendly = GetMonitorFriendlyNames(displayDevice);
        CopyName(monitor.strMonitorName, friendly.empty() ? std::string(displayDevice.DeviceString) : friendly);
        break;
      }
      displayDevice.cb = sizeof(displayDevice);
    }
    monitor.rcScreen = info.rcMonitor;
    monitor.iAdapter = static_cast<int>(a);
    ++m_nAdapterCount;
    ++m_nMonitorCount;
  }
  d3d->Release();
  if (m_nAdapterCount == 0) return E_FAIL;
  if (static_cast<UINT>(GetInt("CurMonitor")) >= m_nMonitorCount) SetInt("CurMonitor", 0);
  StartSettingsStatistics(*this);
  return S_OK;
}

void CSettingsDlg::FillMonitorCombo() {
  SendMessageA(m_hMonitorCombo, CB_RESETCONTENT, 0, 0);
  SendMessageA(m_hBlankScreens, BM_SETCHECK, GetInt("ShowBlackScreens") ? BST_CHECKED : BST_UNCHECKED, 0);
  bool several = m_nMonitorCount > 1;
  EnableWindow(m_hBlankScreens, several);
  EnableWindow(m_hMonitorCombo, several);
  int current = GetInt("CurMonitor");
  std::vector<UINT> added;
  for (UINT i = 0; i < m_nMonitorCount; ++i) {
    if (m_AdapterRecords[i].dwNumDevices == 0 || m_AdapterRecords[i].devices[0].dwNumModes == 0) continue;
    LRESULT entry = SendMessageA(m_hMonitorCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m_MonitorRecords[i].strMonitorName));
    SendMessageA(m_hMonitorCombo, CB_SETITEMDATA, static_cast<WPARAM>(entry), i);
    if (static_cast<int>(i) == current) SendMessageA(m_hMonitorCombo, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    added.push_back(i);
  }
  if (several && m_Caps.NumberOfAdaptersInGroup > 1) {
    for (UINT t : added) {
      std::string text = FormatString(Translated("Multi-monitor: %s master").c_str(), m_MonitorRecords[t].strMonitorName);
      LRESULT entry = SendMessageA(m_hMonitorCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      SendMessageA(m_hMonitorCombo, CB_SETITEMDATA, static_cast<WPARAM>(entry), kMultiMonitorItemBase + t);
      if (GetInt("EnableMultiMonitorMode") != 0 && static_cast<int>(t) == current) {
        SendMessageA(m_hMonitorCombo, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
        EnableWindow(m_hBlankScreens, FALSE);
      }
    }
  }
}

void CSettingsDlg::FillVideoModeCombo() {
  SendMessageA(m_hVideoModeCombo, CB_RESETCONTENT, 0, 0);
  int monitor = GetInt("CurMonitor");
  int useDesktop = MonitorSetting("UseDesktopRes", monitor).GetInt();
  UINT width = static_cast<UINT>(MonitorSetting("ModeWidth", monitor).GetInt());
  UINT height = static_cast<UINT>(MonitorSetting("ModeHeight", monitor).GetInt());
  auto format = static_cast<D3DFORMAT>(MonitorSetting("ModeFormat", monitor).GetInt());
  if (useDesktop) {
    if (IDirect3D9* d3d = m_CreateDirect3D ? m_CreateDirect3D() : nullptr) {
      D3DDISPLAYMODE desktop{};
      if (SUCCEEDED(d3d->GetAdapterDisplayMode(static_cast<UINT>(monitor), &desktop))) {
        width = desktop.Width;
        height = desktop.Height;
        format = desktop.Format;
      }
      d3d->Release();
    }
  }
  UINT index = FindDisplayModeIndex(static_cast<UINT>(monitor), width, height, 0, format);
  SendMessageA(m_hUseDesktop, BM_SETCHECK, useDesktop ? BST_CHECKED : BST_UNCHECKED, 0);
  EnableWindow(m_hVideoModeCombo, useDesktop == 0);
  if (monitor < 0 || static_cast<UINT>(monitor) >= m_nAdapterCount) return;
  const DeviceRecord& device = m_AdapterRecords[monitor].devices[0];
  for (UINT j = 0; j < device.dwNumModes; ++j) {
    std::string text = FormatString("%ld x %ld", static_cast<long>(device.modes[j].Width),
                                    static_cast<long>(device.modes[j].Height));
    LRESULT entry = SendMessageA(m_hVideoModeCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageA(m_hVideoModeCombo, CB_SETITEMDATA, static_cast<WPARAM>(entry), j);
    if (j == index) SendMessageA(m_hVideoModeCombo, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  }
}

void CSettingsDlg::FillAspectRatioCombo(HWND hCombo) {
  static const char* const kEntries[] = {"5:4 (most LCDs 17-19\")", "4:3 (CRT, most LCDs 15, 20-21\")",
                                         "16:9 (widescreen LCDs)", "16:10 (most widescreen LCDs)", "Autodetect"};
  int stored = GetInt("MonitorAspectRatio");
  int selected = 0;
  for (int data = 0; data < 5; ++data) {
    LRESULT entry = SendMessageA(hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Translated(kEntries[data]).c_str()));
    SendMessageA(hCombo, CB_SETITEMDATA, static_cast<WPARAM>(entry), data);
    if (data == stored) selected = static_cast<int>(entry);
  }
  SendMessageA(hCombo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

uint64_t CSettingsDlg::GetMonitorVideoMemory() {
  if (IDirect3D9* d3d = m_CreateDirect3D ? m_CreateDirect3D() : nullptr) {
    std::string raw;
    UINT adapter = 0;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "CurMonitor", raw, true)) && raw.size() >= 2) {
      long value = std::atol(raw.c_str() + 2);
      if (value >= 0 && static_cast<UINT>(value) < d3d->GetAdapterCount()) adapter = static_cast<UINT>(value);
    }
    uint64_t bytes = 0;
    GetVideoMemorySize(d3d->GetAdapterMonitor(adapter), &bytes);
    d3d->Release();
    if (bytes) return bytes;
  }
  return GetDirectDrawVideoMemory();
}
