// The scene benchmarks' device: a real headless 640 x 480 device behind a
// fresh state cache, a perspective view down +z, lighting off.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include "Graphics/DeviceStateManager.h"

struct HeadlessDevice {
  HeadlessDevice() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (d3d)
      d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    if (device) {
      DeviceStateManager::SetInstance(new DeviceStateManager());
      DeviceStateManager* cache = DeviceStateManager::GetInstance();
      cache->SetDeviceAndDefaults(device);
      D3DXMATRIX view, projection;
      D3DXMatrixIdentity(&view);
      D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
      cache->SetTransform(D3DTS_VIEW, &view);
      cache->SetTransform(D3DTS_PROJECTION, &projection);
      cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
  }
  ~HeadlessDevice() {
    DeviceStateManager::SetInstance(nullptr);
    if (device) {
      for (DWORD stage = 0; stage < 2; ++stage) device->SetTexture(stage, nullptr);
      device->Release();
    }
    if (d3d) d3d->Release();
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};
