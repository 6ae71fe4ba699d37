// Adapters, display modes and monitors: the tables filled once at start and
// the lookups over them. Every table is bounded: adapters, modes and
// monitors beyond the tables' sizes are dropped.
#include <algorithm>
#include <cstring>

#include "D3DApplication.h"
#include "Log.h"

namespace {

// Mode equality ignores the refresh rate, so all rates of one size and format count as one mode.
bool SameMode(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format;
}

}  // namespace

// Orders modes by width, then height, both ascending, and at equal size the larger format value
// comes first. For example, 800 x 600 sorts before 800 x 768 and before 1024 x 768.
int CD3DApplication::CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  if (a.Width != b.Width) return a.Width < b.Width ? -1 : 1;
  if (a.Height != b.Height) return a.Height < b.Height ? -1 : 1;
  if (a.Format != b.Format) return static_cast<UINT>(a.Format) > static_cast<UINT>(b.Format) ? -1 : 1;
  return 0;
}

// Fills one adapter record per Direct3D adapter, holding a single HAL device whose modes are those
// confirmed usable. An adapter that ends with no usable device does not advance m_nAdapterCount,
// so the next adapter overwrites its slot. It returns the no-devices error when none remains, and
// otherwise selects record 0 and the mode matching the desktop.
HRESULT CD3DApplication::BuildDeviceList() {
  const UINT adapterCount = m_pD3D ? m_pD3D->GetAdapterCount() : 0;
  for (UINT a = 0; a < adapterCount; ++a) {
    if (m_nAdapterCount >= kMaxAdapters) {
      LogMessage(GetProgramLog(), "Adapter %u and later are not listed (at most %u adapters)\n", a, kMaxAdapters);
      break;
    }
    AdapterRecord& adapter = m_AdapterRecords[m_nAdapterCount];
    // The whole record is cleared, so a reused slot keeps nothing from a skipped adapter.
    std::memset(static_cast<void*>(&adapter), 0, sizeof adapter);
    m_pD3D->GetAdapterIdentifier(a, 0, &adapter.d3dAdapterIdentifier);
    // The first identifier loads the GL driver, which can take seconds on a
    // busy machine: a termination request meanwhile ends the listing.
    if (TerminationBeforeTheDevice()) return E_ABORT;
    m_pD3D->GetAdapterDisplayMode(a, &adapter.d3ddmDesktop);
    adapter.dwNumDevices = 0;
    adapter.dwCurrentDevice = 0;

    // Modes of both candidate formats, 640 x 480 and larger, one per size and
    // format (the first refresh rate seen stands for all, stored as 0).
    D3DDISPLAYMODE modes[kMaxCollectedModes];
    UINT modeCount = 0;
    // Room for the desktop format plus one entry per collected mode. The desktop format goes
    // first, so index 0 of confirmed, behavior and depth always refers to it.
    D3DFORMAT formats[kMaxCollectedModes + 1];
    UINT formatCount = 0;
    formats[formatCount++] = adapter.d3ddmDesktop.Format;
    bool dropped = false;
    // Duplicates are skipped before the capacity check, so only modes not yet seen are counted as
    // dropped.
    for (D3DFORMAT candidate : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
      const UINT count = m_pD3D->GetAdapterModeCount(a, candidate);
      for (UINT m = 0; m < count; ++m) {
        D3DDISPLAYMODE mode{};
        if (FAILED(m_pD3D->EnumAdapterModes(a, candidate, m, &mode))) continue;
        if (mode.Width < 640 || mode.Height < 480) continue;
        bool known = false;
        for (UINT i = 0; i < modeCount && !known; ++i) known = SameMode(modes[i], mode);
        if (known) continue;
        if (modeCount >= kMaxCollectedModes) {
          dropped = true;
          continue;
        }
        mode.RefreshRate = 0;
        modes[modeCount++] = mode;
        if (std::find(formats, formats + formatCount, mode.Format) == formats + formatCount) {
          formats[formatCount++] = mode.Format;
        }
      }
    }
    if (dropped) {
      LogMessage(GetProgramLog(), "Adapter %u offers more than %u modes; the rest are not listed\n", a,
                 kMaxCollectedModes);
    }
    std::sort(modes, modes + modeCount,
              [](const D3DDISPLAYMODE& x, const D3DDISPLAYMODE& y) { return CompareDisplayModes(x, y) < 0; });

    DeviceRecord& device = adapter.devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    m_pD3D->GetDeviceCaps(a, D3DDEVTYPE_HAL, &device.d3dCaps);
    device.strDesc = "HAL";
    device.bCanDoWindowed = false;
    device.dwNumModes = 0;
    device.dwCurrentMode = 0;
    device.bWindowed = false;
    device.dwSpare = 0;

    const UINT psVersion = D3DSHADER_VERSION_MAJOR(device.d3dCaps.PixelShaderVersion) * 10 +
                           D3DSHADER_VERSION_MINOR(device.d3dCaps.PixelShaderVersion);
    // The pixel shader version is compared as major * 10 + minor, so version 2.0 gives 20. An
    // adapter below the minimum is skipped and its slot reused.
    if (psVersion < m_nMinPixelShaderVersion) continue;

    bool confirmed[kMaxCollectedModes + 1] = {};
    DWORD behavior[kMaxCollectedModes + 1] = {};
    D3DFORMAT depth[kMaxCollectedModes + 1] = {};
    // A format is confirmed only if it passes the full-screen HAL type check and ConfirmDevice
    // accepts it. Hardware vertex processing is tried first, when the caps report hardware
    // transform and lighting and, if required, a vertex shader version of 1 or more. Otherwise
    // software vertex processing is tried. A depth format must also be found when one is required.
    // Modes in unconfirmed formats are never listed.
    for (UINT f = 0; f < formatCount; ++f) {
      if (FAILED(m_pD3D->CheckDeviceType(a, D3DDEVTYPE_HAL, formats[f], formats[f], FALSE))) continue;
      const bool hwTnl = (device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0 &&
                         (!m_bHwVertexProcessingNeedsShaders ||
                          D3DSHADER_VERSION_MAJOR(device.d3dCaps.VertexShaderVersion) > 0);
      if (hwTnl && ConfirmDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f]) >= 0) {
        behavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      } else if (ConfirmDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f]) >= 0) {
        behavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
      } else {
        continue;
      }
      if (m_bUseDepthBuffer && !FindDepthStencilFormat(a, D3DDEVTYPE_HAL, formats[f], &depth[f])) continue;
      confirmed[f] = true;
    }

    // Modes are listed in sorted order up to kMaxModesPerDevice. The break leaves only the inner
    // loop, so once the list is full, each later mode is skipped.
    for (UINT m = 0; m < modeCount; ++m) {
      for (UINT f = 0; f < formatCount; ++f) {
        if (formats[f] != modes[m].Format || !confirmed[f]) continue;
        if (device.dwNumModes >= kMaxModesPerDevice) break;
        ModeRecord& record = device.modes[device.dwNumModes++];
        record.Width = modes[m].Width;
        record.Height = modes[m].Height;
        record.Format = modes[m].Format;
        record.dwBehavior = behavior[f];
        record.DepthStencilFormat = m_bUseDepthBuffer ? depth[f] : D3DFMT_UNKNOWN;
      }
    }
    // Windowed use depends only on the desktop format being confirmed.
    if (confirmed[0]) {
      device.bCanDoWindowed = true;
      device.bWindowed = true;
      if (device.dwNumModes == 0) {
        // A desktop smaller than every listed mode (below 640 x 480) lists
        // none, yet a window on it (a host's preview, or the whole small
        // screen) still draws: the desktop's own record, unlisted, is the one
        // the device is created from.
        device.modes[0] = ModeRecord{adapter.d3ddmDesktop.Width, adapter.d3ddmDesktop.Height, formats[0], behavior[0],
                                     m_bUseDepthBuffer ? depth[0] : D3DFMT_UNKNOWN};
        LogMessage(GetProgramLog(), "Adapter %u lists no display mode of 640 x 480 or more; it draws in windows only\n",
                   a);
      }
    }
    // An adapter counts as usable when it lists a mode or can draw in a window.
    if (device.dwNumModes > 0 || device.bCanDoWindowed) adapter.dwNumDevices = 1;
    if (adapter.dwNumDevices > 0) ++m_nAdapterCount;
  }

  if (m_nAdapterCount == 0) return D3DAPPERR_NOCOMPATIBLEDEVICES;

  AdapterRecord& first = m_AdapterRecords[0];
  D3DDISPLAYMODE desktop{};
  m_pD3D->GetAdapterDisplayMode(0, &desktop);
  m_nCurrentAdapter = 0;
  first.dwCurrentDevice = 0;
  // FindDisplayModeIndex returns 0 when nothing matches, and the bound check also sends an index
  // outside the listed modes to 0.
  UINT current = FindDisplayModeIndex(0, desktop.Width, desktop.Height, desktop.RefreshRate, desktop.Format);
  if (current >= first.devices[0].dwNumModes) current = 0;
  first.devices[0].dwCurrentMode = current;
  m_bWindowed = first.devices[0].bWindowed;
  return S_OK;
}

// Walks the candidates from deepest to shallowest, skipping any with fewer depth or stencil bits
// than required. The first one the adapter supports as a depth surface matching the format wins.
// For example, with 24 depth and 8 stencil bits required, only D24S8 qualifies. If none passes, it
// returns false and leaves the output untouched.
bool CD3DApplication::FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                             D3DFORMAT* depthStencilFormat) {
  struct Candidate {
    D3DFORMAT format;
    UINT maxDepth;
    UINT maxStencil;
  };
  static const Candidate kCandidates[] = {
      {D3DFMT_D32, 32, 0}, {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
      {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0}, {D3DFMT_D15S1, 15, 1},
  };
  for (const Candidate& c : kCandidates) {
    if (m_nMinDepthBits > c.maxDepth || m_nMinStencilBits > c.maxStencil) continue;
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(adapter, type, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, c.format)) &&
        SUCCEEDED(m_pD3D->CheckDepthStencilMatch(adapter, type, format, format, c.format))) {
      if (depthStencilFormat) *depthStencilFormat = c.format;
      return true;
    }
  }
  return false;
}

// Walks the display devices until enumeration fails, skipping mirroring drivers. Each record gets
// the adapter and monitor names and the index of the adapter with the same device name, or -1 when
// none matches. A device not attached to the desktop is dropped after filling, since the count is
// not advanced and the next device reuses the slot.
void CD3DApplication::EnumerateMonitors() {
  m_nMonitorCount = 0;
  for (DWORD n = 0;; ++n) {
    DISPLAY_DEVICEA adapterDevice{};
    adapterDevice.cb = sizeof adapterDevice;
    if (!EnumDisplayDevicesA(nullptr, n, &adapterDevice, 0)) break;
    if (adapterDevice.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    if (m_nMonitorCount >= kMaxMonitors) {
      LogMessage(GetProgramLog(), "Display device %u and later are not recorded (at most %u monitors)\n",
                 unsigned(n), kMaxMonitors);
      break;
    }
    DISPLAY_DEVICEA monitorDevice{};
    monitorDevice.cb = sizeof monitorDevice;
    EnumDisplayDevicesA(adapterDevice.DeviceName, 0, &monitorDevice, 0);
    MonitorRecord& record = m_MonitorRecords[m_nMonitorCount];
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.strAdapterName, sizeof record.strAdapterName, "%s", adapterDevice.DeviceString);
    std::snprintf(record.strMonitorName, sizeof record.strMonitorName, "%s", monitorDevice.DeviceString);
    record.iAdapter = -1;
    for (UINT a = 0; a < m_nAdapterCount; ++a) {
      if (std::strcmp(adapterDevice.DeviceName, m_AdapterRecords[a].d3dAdapterIdentifier.DeviceName) == 0) {
        record.iAdapter = static_cast<int>(a);
        break;
      }
    }
    if (!(adapterDevice.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    EnumDisplaySettingsA(adapterDevice.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
    const bool primary = (adapterDevice.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
    // The primary screen starts at 0,0, and others start at their desktop position with the size
    // of their current settings. For example, x 1920 and width 1280 give left 1920 and right 3200.
    record.rcScreen.left = primary ? 0 : mode.dmPosition.x;
    record.rcScreen.top = primary ? 0 : mode.dmPosition.y;
    record.rcScreen.right = record.rcScreen.left + static_cast<LONG>(mode.dmPelsWidth);
    record.rcScreen.bottom = record.rcScreen.top + static_cast<LONG>(mode.dmPelsHeight);
    // With MONITOR_DEFAULTTONULL, a rectangle that touches no monitor leaves hMonitor null, and
    // Initialize3DEnvironment then creates no window for that record.
    record.hMonitor = MonitorFromRect(&record.rcScreen, MONITOR_DEFAULTTONULL);
    record.nRefreshRate = mode.dmDisplayFrequency;
    LogMessage(GetProgramLog(), "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", m_nMonitorCount,
               int(record.rcScreen.left), int(record.rcScreen.right), int(record.rcScreen.top),
               int(record.rcScreen.bottom), record.nRefreshRate);
    ++m_nMonitorCount;
  }
}

// Returns the index of the first listed mode matching width, height and format, and the refresh
// rate argument is unused. It returns 0 when nothing matches or the adapter is out of range, the
// same value as a match at index 0.
UINT CD3DApplication::FindDisplayModeIndex(UINT adapter, UINT width, UINT height, UINT, D3DFORMAT format) {
  if (adapter >= kMaxAdapters) return 0;
  const AdapterRecord& record = m_AdapterRecords[adapter];
  for (UINT d = 0; d < record.dwNumDevices && d < kMaxDevicesPerAdapter; ++d) {
    const DeviceRecord& device = record.devices[d];
    for (UINT m = 0; m < device.dwNumModes && m < kMaxModesPerDevice; ++m) {
      const ModeRecord& mode = device.modes[m];
      if (mode.Width == width && mode.Height == height && mode.Format == format) return m;
    }
  }
  return 0;
}

// Returns the first monitor record linked to the adapter index, or -1 when no record is linked to
// it.
int CD3DApplication::FindMonitorIndex(int adapter) {
  for (UINT i = 0; i < m_nMonitorCount && i < kMaxMonitors; ++i) {
    if (m_MonitorRecords[i].iAdapter == adapter) return static_cast<int>(i);
  }
  return -1;
}
