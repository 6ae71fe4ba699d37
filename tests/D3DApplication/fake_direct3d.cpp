/*
 * Answers each IDirect3D9 query from the adapters vector the test fills: an adapter index past its
 * end gives D3DERR_INVALIDCALL, or zero from the mode count. Identifiers, modes and caps are
 * copied out of the FakeAdapter records, and format checks look formats up in that adapter's sets.
 * CreateDevice appends every call to creates before asking policy, so refused creations are
 * recorded too; an accepted one gets a recording device sized from the present parameters.
 */
#include "fake_direct3d.h"

#include <cstdio>
#include <cstring>

#include "d3d9/device_hooks.h"
#include "d3d9/recording_device.h"

namespace d3dapptest {

HRESULT FakeDirect3D9::GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) {
  if (a >= adapters.size() || !id) return D3DERR_INVALIDCALL;
  // Zeroing first leaves every field not written below at zero; snprintf truncates names longer
  // than the fixed arrays.
  std::memset(id, 0, sizeof *id);
  std::snprintf(id->Description, sizeof id->Description, "%s", adapters[a].description.c_str());
  std::snprintf(id->DeviceName, sizeof id->DeviceName, "%s", adapters[a].deviceName.c_str());
  std::snprintf(id->Driver, sizeof id->Driver, "fake");
  return D3D_OK;
}

UINT FakeDirect3D9::GetAdapterModeCount(UINT a, D3DFORMAT f) {
  if (a >= adapters.size()) return 0;
  UINT n = 0;
  // Counts only modes of format f: {640x480 X8R8G8B8, 800x600 R5G6B5, 1024x768 X8R8G8B8} gives 2
  // for X8R8G8B8.
  for (const D3DDISPLAYMODE& m : adapters[a].modes) n += m.Format == f;
  return n;
}

HRESULT FakeDirect3D9::EnumAdapterModes(UINT a, D3DFORMAT f, UINT index, D3DDISPLAYMODE* mode) {
  if (a >= adapters.size() || !mode) return D3DERR_INVALIDCALL;
  for (const D3DDISPLAYMODE& m : adapters[a].modes) {
    if (m.Format != f) continue;
    // index counts down over matching modes only, so index 1 for X8R8G8B8 in that list returns the
    // 1024x768 entry; an index at or past the count falls through to D3DERR_INVALIDCALL.
    if (index-- == 0) {
      *mode = m;
      return D3D_OK;
    }
  }
  return D3DERR_INVALIDCALL;
}

HRESULT FakeDirect3D9::GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) {
  if (a >= adapters.size() || !mode) return D3DERR_INVALIDCALL;
  *mode = adapters[a].desktop;
  return D3D_OK;
}

HRESULT FakeDirect3D9::CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT f, D3DFORMAT, BOOL) {
  if (a >= adapters.size()) return D3DERR_INVALIDCALL;
  return adapters[a].displayFormats.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D9::CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT f) {
  if (a >= adapters.size()) return D3DERR_INVALIDCALL;
  // Depth-stencil queries use the adapter's depthFormats; any other usage accepts only A8R8G8B8
  // and DXT1, whatever the adapter.
  if (usage & D3DUSAGE_DEPTHSTENCIL) return adapters[a].depthFormats.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
  return f == D3DFMT_A8R8G8B8 || f == D3DFMT_DXT1 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D9::CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT ds) {
  if (a >= adapters.size()) return D3DERR_INVALIDCALL;
  return adapters[a].depthFormats.count(ds) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D9::GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* caps) {
  if (a >= adapters.size() || !caps) return D3DERR_INVALIDCALL;
  *caps = adapters[a].caps;
  return D3D_OK;
}

HRESULT FakeDirect3D9::CreateDevice(UINT a, D3DDEVTYPE type, HWND, DWORD behavior, D3DPRESENT_PARAMETERS* pp,
                                    IDirect3DDevice9** device) {
  *device = nullptr;
  // The present parameters are copied into the record as they arrived, before any defaulting
  // below.
  CreateCall call{a, type, behavior, *pp};
  creates.push_back(call);
  const HRESULT hr = policy(call);
  if (FAILED(hr)) return hr;
  // A zero back-buffer size becomes 640 x 480 for the device only; pp itself is left unchanged.
  const UINT w = pp->BackBufferWidth ? pp->BackBufferWidth : 640;
  const UINT h = pp->BackBufferHeight ? pp->BackBufferHeight : 480;
  *device = bqd3d9::testing::RecordingDevice::Create(w, h);
  return D3D_OK;
}

FakeAdapter MakeAdapter(std::vector<D3DDISPLAYMODE> modes, const std::string& deviceName) {
  FakeAdapter a;
  a.deviceName = deviceName;
  a.modes = std::move(modes);
  // Only caps is filled here; desktop, description and the format sets keep FakeAdapter's
  // defaults.
  bqd3d9::FillLayerCaps(a.caps);
  return a;
}

}  // namespace d3dapptest
