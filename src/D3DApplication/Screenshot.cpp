/*
 * Captures a device's front buffer into a scratch A8R8G8B8 surface sized to the adapter's display
 * mode and saves it as a JPEG. The target is either the given path or the first unused numbered
 * name in the pictures folder, found by probing candidates with a file lookup. Every failure is
 * raised as a ScreenshotError.
 */
#include "Screenshot.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cstdio>

namespace {

// Prepended to every ScreenshotError message thrown in this file.
const char kPrefix[] = "Function \"Screenshot\": ";

bool FileExists(const std::string& path) {
  WIN32_FIND_DATAA data{};
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

std::string FindFreeScreenshotNameIn(const std::string& folder, const char* prefix) {
  const std::string start = folder + (prefix ? prefix : "");
  std::string path;
  // %02i pads only below 10: n=7 gives "07", n=123 gives "123". With folder "C:/P/" and prefix
  // "Demo" the first candidate is "C:/P/Demo Screenshot 01.jpg"; a null prefix gives "C:/P/
  // Screenshot 01.jpg", with a leading space.
  for (int n = 1; n <= 999; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%02i", n);
    path = start + " Screenshot " + number + ".jpg";
    if (!FileExists(path)) return path;
  }
  return path;
}

std::string FindFreeScreenshotName(const char* prefix) {
  char folder[MAX_PATH] = {};
  std::string base;
  if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE) && folder[0]) {
    base = folder;
  } else if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_PROFILE, FALSE) && folder[0]) {
    base = folder;  // the root of the user's own files stands for the system drive
  }
  // When neither folder is found, base becomes "/", which is the root of the current drive.
  if (base.empty() || (base.back() != '/' && base.back() != '\\')) base += '/';
  return FindFreeScreenshotNameIn(base, prefix);
}

HRESULT Screenshot(UINT adapter, bool useAdapterAsSwapChain, IDirect3DDevice9* device, const char* prefix,
                   const char* path) {
  if (!device) throw ScreenshotError(std::string(kPrefix) + "LPDIRECT3DDEVICE9 lpDevice is NULL.");
  // The name is settled before the device is touched, so the folder search runs even when the
  // capture later fails.
  const std::string file = (path && *path) ? std::string(path) : FindFreeScreenshotName(prefix);

  IDirect3D9* d3d = nullptr;
  D3DDISPLAYMODE mode{};
  // When the Direct3D object can't be fetched, mode stays zero-filled and the surface is requested
  // at 0 by 0.
  if (SUCCEEDED(device->GetDirect3D(&d3d)) && d3d) {
    d3d->GetAdapterDisplayMode(adapter, &mode);
    d3d->Release();
  }
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                 nullptr)) ||
      !surface) {
    throw ScreenshotError(std::string(kPrefix) + "IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
  }
  // Each failure after creation releases the surface before throwing, and the success path
  // releases it too, so no path keeps the reference.
  if (FAILED(device->GetFrontBufferData(useAdapterAsSwapChain ? adapter : 0, surface))) {
    surface->Release();
    throw ScreenshotError(std::string(kPrefix) + "IDirect3DDevice8::GetFrontBuffer failed.");
  }
  if (FAILED(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr))) {
    surface->Release();
    throw ScreenshotError(std::string(kPrefix) + "The file \"" + file + "\" could not be created.");
  }
  surface->Release();
  return S_OK;
}
