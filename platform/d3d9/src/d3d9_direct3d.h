// The Direct3D object: adapters (one per monitor), display modes, format
// checks, the capability record, and device creation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "d3d9_common.h"

namespace bqd3d9 {

struct AdapterInfo {
  std::string deviceName;   // "\\.\DISPLAY1"
  std::string description;  // the display adapter's description
  HMONITOR monitor = nullptr;
  D3DDISPLAYMODE current{};
  std::vector<D3DDISPLAYMODE> modes;  // X8R8G8B8 modes, width/height ascending
};

class CDirect3D9 final : public IDirect3D9, public CRefCounted {
 public:
  CDirect3D9();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override;
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                            D3DFORMAT BackBufferFormat, BOOL bWindowed) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                                       BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                                       DWORD* pQualityLevels) override;
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                   D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                                        D3DFORMAT TargetFormat) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override;
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

  const std::vector<AdapterInfo>& Adapters();
  bool ValidAdapter(UINT adapter) { return adapter < Adapters().size(); }

  // The monitor's mode is never changed. While a full-screen swap chain
  // runs on an adapter, the adapter reports the chain's mode as its display
  // mode (the chain is shown scaled to the whole monitor, as a monitor shows
  // a lower mode); the report ends with the chain (when owner expires) or
  // when the chain goes windowed.
  void SetFullScreenMode(UINT adapter, const std::shared_ptr<int>& owner, const D3DDISPLAYMODE& mode);
  void ClearFullScreenMode(UINT adapter, const std::shared_ptr<int>& owner);
  // The monitor's own mode, whatever runs on it.
  HRESULT GetDesktopMode(UINT adapter, D3DDISPLAYMODE* pMode);

 private:
  struct FullScreenMode {
    std::weak_ptr<int> owner;
    D3DDISPLAYMODE mode{};
  };
  std::vector<AdapterInfo> m_adapters;
  bool m_adaptersRead = false;
  std::map<UINT, FullScreenMode> m_fullScreen;
};

// The capability record the layer reports (the same for every adapter but
// for the adapter group: every adapter, one per monitor, belongs to the
// group of adapter 0, which counts groupSize adapters).
void FillCaps(D3DCAPS9& caps, UINT adapter, UINT groupSize = 1);

}  // namespace bqd3d9
