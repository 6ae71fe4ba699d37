// Image files of any content (BMP, JPEG, PNG, TGA, DDS with mipmaps and cube
// faces), read the way the texture maps read the pack's images: at full size
// and, as the texture-size policy asks, a level smaller, through the state
// cache's texture creation from memory on the recording device; as a cube
// (the environment maps) and face by face into a cube; then the alpha made
// from brightness (the flame maps). Failures are refused with a reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Graphics/DeviceStateManager.h"
#include "Graphics/TexMapLoad.h"
#include "d3d9/recording_device.h"
#include "fuzz_quiet_log.h"

namespace {

IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    QuietProgramLog();
    auto* d = bqd3d9::testing::RecordingDevice::Create(800, 600);
    DeviceStateManager::SetInstance(new DeviceStateManager());
    DeviceStateManager::GetInstance()->SetDeviceAndDefaults(d);
    return d;
  }();
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IDirect3DDevice9* device = Device();
  DeviceStateManager* states = DeviceStateManager::GetInstance();
  const UINT bytes = static_cast<UINT>(size);
  // The readers are fuzzed, not the allocator nor the filters: images whose
  // textures would take more than a quarter of a million texels are only
  // described, and only small ones are made into cubes (a line of 8,000
  // pixels makes a cube of 8,000 x 8,000 faces).
  D3DXIMAGE_INFO described{};
  if (FAILED(D3DXGetImageInfoFromFileInMemory(data, bytes, &described))) return 0;
  if (static_cast<uint64_t>(described.Width) * described.Height > (1u << 18)) return 0;
  const uint64_t edge = std::max(described.Width, described.Height);
  const bool cubes = edge <= 64;

  IDirect3DTexture9* texture = nullptr;
  D3DXIMAGE_INFO info{};
  if (SUCCEEDED(states->CreateTextureFromFileInMemoryEx(data, bytes, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                                        ChooseDiffuseAlphaTextureFormat(device), D3DX_FILTER_TRIANGLE,
                                                        D3DX_DEFAULT, &info, &texture)) &&
      texture) {
    SetAlphaFromIntensity(texture, size % 2 == 0);
    texture->Release();
  }

  std::vector<uint8_t> smaller;
  if (ApplyTextureSizeModifier(data, size, 1, smaller)) {
    texture = nullptr;
    if (SUCCEEDED(states->CreateTextureFromFileInMemoryEx(smaller.data(), static_cast<UINT>(smaller.size()), 0, 0,
                                                          D3DX_DEFAULT, ChooseOpaqueTextureFormat(device),
                                                          D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, nullptr, &texture)) &&
        texture)
      texture->Release();
  }

  IDirect3DCubeTexture9* cube = nullptr;
  if (cubes && SUCCEEDED(states->CreateCubeTextureFromFileInMemory(data, bytes, &cube)) && cube) cube->Release();
  cube = nullptr;
  if (cubes && SUCCEEDED(states->CreateCubeTexture(16, ChooseOpaqueTextureFormat(device), &cube)) && cube) {
    IDirect3DSurface9* face = nullptr;
    if (SUCCEEDED(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &face)) && face) {
      D3DXLoadSurfaceFromFileInMemory(face, nullptr, nullptr, data, bytes, nullptr, D3DX_DEFAULT, 0, nullptr);
      face->Release();
    }
    cube->Release();
  }
  static_cast<bqd3d9::testing::RecordingDevice*>(device)->ClearCalls();
  return 0;
}
