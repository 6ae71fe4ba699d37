// What the product takes from this machine: the settings defaults for its
// adapter (the rule is shared with the settings program: HardwareDefaults.h)
// and, once the settings are read, the picture's cost on a software
// rasteriser, which sizes the rasteriser's threads.
#include "BrasmoreQuellinApp.h"

#include "HardwareDefaults.h"
#include "platform/software_rasteriser.h"

void CBrasmoreQuellinApp::ApplySettingDefaults() {
  CScreensaverApp::ApplySettingDefaults();
  const AdapterRecord& adapter = m_AdapterRecords[0];
  // The texture capabilities of adapter 0's hardware device (its first
  // device when it has none).
  D3DCAPS9 caps = m_DeviceCaps;
  int device = 0;
  for (UINT i = 0; i < adapter.dwNumDevices && i < kMaxDevicesPerAdapter; ++i)
    if (adapter.devices[i].DeviceType == D3DDEVTYPE_HAL) {
      device = static_cast<int>(i);
      break;
    }
  caps.TextureCaps = adapter.devices[device].d3dCaps.TextureCaps;
  ApplyHardwareDefaults(m_Settings, HardwareFactsFrom(GetVideoMemory(), caps, adapter.d3dAdapterIdentifier.VendorId));
}

int CBrasmoreQuellinApp::ReadSettings() {
  const int result = CScreensaverApp::ReadSettings();
  // The picture's cost per pixel on a software rasteriser against the
  // reference (shaders on, haze off): the haze's pass adds about half,
  // the fixed-function picture costs two thirds to four fifths of it. The
  // upper end is taken: at 1280 x 720 one thread holds that picture's cap
  // only now and then on the machines measured, two always.
  constexpr unsigned kHazeWorkload = 150, kNoShadersWorkload = 80;
  unsigned workload = platform::kReferenceRasteriserWorkload;
  if (m_Settings["EnableAirRefraction"].GetInt() != 0)
    workload = kHazeWorkload;
  else if (m_Settings["EnableShaders"].GetInt() == 0)
    workload = kNoShadersWorkload;
  platform::SetSoftwareRasteriserWorkload(workload);
  return result;
}
