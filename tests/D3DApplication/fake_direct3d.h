// A test double of IDirect3D9: adapters with their identifiers, desktop modes,
// mode lists and capability records given by the test; format checks from
// sets; CreateDevice decided by a policy and answered with recording devices.
#pragma once

#include <d3d9.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace d3dapptest {

struct FakeAdapter {
  std::string deviceName = "\\\\.\\DISPLAY1";
  std::string description = "Test adapter";
  D3DDISPLAYMODE desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
  std::vector<D3DDISPLAYMODE> modes;  // any format; listed per format asked
  D3DCAPS9 caps{};
  std::set<D3DFORMAT> displayFormats{D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};  // CheckDeviceType
  std::set<D3DFORMAT> depthFormats{D3DFMT_D24S8, D3DFMT_D16};         // CheckDeviceFormat / match
};

// One CreateDevice call as the device saw it.
struct CreateCall {
  UINT adapter;
  D3DDEVTYPE type;
  DWORD behavior;
  D3DPRESENT_PARAMETERS params;
};

class FakeDirect3D9 : public IDirect3D9 {
 public:
  std::vector<FakeAdapter> adapters;
  // Decides each CreateDevice: D3D_OK gives a recording device.
  std::function<HRESULT(const CreateCall&)> policy = [](const CreateCall&) { return D3D_OK; };
  std::vector<CreateCall> creates;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_ref; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_ref; }  // owned by the test
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override;
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override;
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* mode) override;
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT f, D3DFORMAT, BOOL) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                              D3DFORMAT f) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE,
                                                       DWORD* levels) override {
    if (levels) *levels = 1;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT ds) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* caps) override;
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT a, D3DDEVTYPE type, HWND, DWORD behavior, D3DPRESENT_PARAMETERS* pp,
                                         IDirect3DDevice9** device) override;

 private:
  ULONG m_ref = 1;
};

// A display mode record.
inline D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f, UINT hz = 60) { return {w, h, hz, f}; }

// An adapter with the layer's capability record and the given modes.
FakeAdapter MakeAdapter(std::vector<D3DDISPLAYMODE> modes, const std::string& deviceName = "\\\\.\\DISPLAY1");

}  // namespace d3dapptest
