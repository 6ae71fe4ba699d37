// Loading images into texture maps.
//
//   settings            size modifier, load filter (the mip levels sit in Map)
//   DDS level skip      TextureSkipLevels, ApplyTextureSizeModifier
//   formats             IsTextureFormatSupported, the Choose*Format lists
//   alpha               GetFormatChannelLayout, SetAlphaFromIntensity
//   one texture         Map::LoadTexture (with the half-size retry)
//   per kind            the Load of each map kind
//   whole records       Map::FindAndLoadTexture, LoadTextures, CombineTextures
#include <d3dx9tex.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "CubeTextureCache.h"
#include "DeviceStateManager.h"
#include "PixelFormat.h"
#include "ResourceManager.h"
#include "ScenePack/Scene.pb.h"
#include "TexMap.h"
#include "TexMapLoad.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"

namespace {

// The source path and line numbers the loader's error lines name.
constexpr const char* kTexMapSourcePath = "src\\Graphics\\TexMap";
constexpr unsigned kLineAlphaLayout = 482;
constexpr unsigned kLineAlphaLock = 540;
constexpr unsigned kLineEnvironmentCreate = 1095;
constexpr unsigned kLineEnvironmentFace = 1121;

Map::CTextureSizeModifier* g_pSizeModifier = nullptr;
DWORD g_dwLoadFilter = D3DX_FILTER_TRIANGLE;

void LogError(unsigned line) { LogMessage(GetProgramLog(), "Error in %s, line %u\n", kTexMapSourcePath, line); }

// The text from the last '.' on (empty without one).
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The last four characters (the whole name when shorter) equal to ".dds",
// letter case ignored.
bool EndsWithDdsIgnoringCase(const std::string& name) {
  const std::string tail = name.size() > 4 ? name.substr(name.size() - 4) : name;
  if (tail.size() != 4) return false;
  static const char kDds[] = ".dds";
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kDds[i]) return false;
  return true;
}

// The text after the last '.' (the whole name without one) is "DDS", letter
// case ignored: an environment map takes such a file as a whole cube.
bool IsCubeFileName(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "DDS";
}

// Images that carry their own alpha keep it.
bool KeepsOwnAlpha(const std::string& name) {
  const std::string ext = Extension(name);
  return ext == ".png" || ext == ".tga" || ext == ".dds";
}

uint32_t ReadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsDesktop16Bit(IDirect3DDevice9* device) {
  D3DDISPLAYMODE mode{};
  return device && SUCCEEDED(device->GetDisplayMode(0, &mode)) && mode.Format == D3DFMT_R5G6B5;
}

struct FormatQuery {
  D3DFORMAT format;
  bool refresh;
};

D3DFORMAT FirstSupported(IDirect3DDevice9* device, std::initializer_list<FormatQuery> list) {
  for (const FormatQuery& q : list)
    if (IsTextureFormatSupported(device, q.format, q.refresh)) return q.format;
  return D3DFMT_UNKNOWN;
}

// Registers a loaded texture with the resource tally (the state cache's
// counted creation has already added its bytes).
void RegisterTexture(const std::string& name, IDirect3DBaseTexture9* texture) {
  GetResourceManager()->AddTexture(name.c_str(), texture);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void Map::SetTextureSizeModifier(CTextureSizeModifier* modifier) { g_pSizeModifier = modifier; }
Map::CTextureSizeModifier* Map::GetTextureSizeModifier() { return g_pSizeModifier; }

DWORD Map::SetLoadFilter(DWORD filter) {
  const DWORD previous = g_dwLoadFilter;
  g_dwLoadFilter = filter;
  return previous;
}

DWORD Map::GetLoadFilter() { return g_dwLoadFilter; }

// ---------------------------------------------------------------------------
// DDS level skip
// ---------------------------------------------------------------------------

int32_t TextureSkipLevels(uint32_t recordWidth, uint32_t width) {
  if (width == 0) return 0;
  uint32_t ratio = recordWidth / width;
  // The whole base-2 logarithm, exact at powers of two.
  int32_t skip = 0;
  while (ratio > 1) {
    ratio >>= 1;
    ++skip;
  }
  return skip;
}

bool ApplyTextureSizeModifier(const void* data, size_t byteCount, int32_t levels, std::vector<uint8_t>& out) {
  constexpr size_t kHeaderBytes = 128;  // "DDS " and the 124-byte header
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || byteCount < kHeaderBytes || levels <= 0) return false;
  if (std::memcmp(p, "DDS ", 4) != 0 || std::memcmp(p + 84, "DXT", 3) != 0) return false;
  // Cube and volume files hold their levels face by face: dropping bytes from
  // the front would cut the wrong data.
  if (ReadU32(p + 112) & 0x200200u) return false;  // DDSCAPS2_CUBEMAP, DDSCAPS2_VOLUME
  const bool dxt1 = p[87] == '1';
  const uint64_t blockBytes = dxt1 ? 8 : 16;
  uint32_t h = ReadU32(p + 12), w = ReadU32(p + 16), m = ReadU32(p + 28);
  uint64_t dropped = 0;
  for (int32_t i = 0; i < levels && m > 1; ++i) {
    // Whole 4 x 4 blocks (w x h / 2 for DXT1 and w x h for the others
    // whenever both sides are multiples of 4).
    const uint64_t bw = std::max<uint64_t>(1, (uint64_t(w) + 3) / 4), bh = std::max<uint64_t>(1, (uint64_t(h) + 3) / 4);
    dropped += bw * bh * blockBytes;
    w >>= 1;
    h >>= 1;
    --m;
  }
  if (dropped == 0 || dropped >= byteCount || byteCount - dropped <= kHeaderBytes) return false;
  out.assign(p, p + kHeaderBytes);
  WriteU32(out.data() + 12, h);
  WriteU32(out.data() + 16, w);
  WriteU32(out.data() + 28, m);
  out.insert(out.end(), p + kHeaderBytes + dropped, p + byteCount);
  return true;
}

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------

bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh) {
  // Kept for the process; fetched again for another device, so a stale
  // Direct3D object is never asked (a reference is held on it).
  static IDirect3D9* s_pD3D = nullptr;
  static IDirect3DDevice9* s_pDevice = nullptr;
  static D3DFORMAT s_AdapterFormat = D3DFMT_UNKNOWN;
  if (!device) return false;
  if (refresh || !s_pD3D || device != s_pDevice) {
    if (s_pD3D) s_pD3D->Release();
    s_pD3D = nullptr;
    s_pDevice = nullptr;
    if (FAILED(device->GetDirect3D(&s_pD3D)) || !s_pD3D) {
      s_pD3D = nullptr;
      return false;
    }
    s_pDevice = device;
    D3DDISPLAYMODE mode{};
    s_AdapterFormat = SUCCEEDED(s_pD3D->GetAdapterDisplayMode(0, &mode)) ? mode.Format : D3DFMT_UNKNOWN;
  }
  return SUCCEEDED(
      s_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, s_AdapterFormat, 0, D3DRTYPE_TEXTURE, format));
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* device) {
  if (IsDesktop16Bit(device))
    return FirstSupported(device,
                          {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A8R8G8B8, false}});
  return FirstSupported(device, {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A4R4G4B4, false}});
}

D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* device) {
  if (IsDesktop16Bit(device)) return FirstSupported(device, {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}});
  return FirstSupported(device, {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}});
}

D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* device) {
  if (IsDesktop16Bit(device))
    return FirstSupported(device, {{D3DFMT_X8R8G8B8, true},
                                   {D3DFMT_R5G6B5, false},
                                   {D3DFMT_X1R5G5B5, false},
                                   {D3DFMT_R3G3B2, false}});
  return FirstSupported(device, {{D3DFMT_X8R8G8B8, false},
                                 {D3DFMT_R8G8B8, false},
                                 {D3DFMT_R5G6B5, false},
                                 {D3DFMT_X1R5G5B5, false},
                                 {D3DFMT_R3G3B2, false}});
}

D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9* device) {
  if (IsDesktop16Bit(device))
    return FirstSupported(device, {{D3DFMT_A8R8G8B8, true},
                                   {D3DFMT_A4R4G4B4, false},
                                   {D3DFMT_R5G6B5, false},
                                   {D3DFMT_X1R5G5B5, false},
                                   {D3DFMT_R3G3B2, false}});
  return FirstSupported(device, {{D3DFMT_A8R8G8B8, false}, {D3DFMT_X8R8G8B8, false}});
}

// ---------------------------------------------------------------------------
// Alpha from intensity
// ---------------------------------------------------------------------------

ChannelLayout GetFormatChannelLayout(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return {32, 0xFF000000u, 24, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0};
    case D3DFMT_R5G6B5:
      return {16, 0, 0, 0xF800, 11, 0x7E0, 5, 0x1F, 0};
    case D3DFMT_X1R5G5B5:
      return {16, 0, 0, 0x7C00, 10, 0x3E0, 5, 0x1F, 0};
    case D3DFMT_A4R4G4B4:
      return {16, 0xF000, 12, 0xF00, 8, 0xF0, 4, 0xF, 0};
    case D3DFMT_A8R3G3B2:
      return {16, 0xFF00, 8, 0xE0, 5, 0x1C, 2, 0x3, 0};
    case D3DFMT_A8:
      return {8, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    default:
      return {};
  }
}

namespace {

template <typename Texel>
void AlphaFromIntensityRows(uint8_t* bits, INT pitch, UINT width, UINT height, const ChannelLayout& l, bool binary) {
  const uint32_t full = l.alphaMask >> l.alphaShift;
  for (UINT y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<Texel*>(bits + static_cast<ptrdiff_t>(y) * pitch);
    for (UINT x = 0; x < width; ++x) {
      const uint32_t t = row[x];
      const uint32_t i =
          (((t & l.redMask) >> l.redShift) + ((t & l.greenMask) >> l.greenShift) + ((t & l.blueMask) >> l.blueShift)) /
          3;
      const uint32_t alpha = binary ? (i < 5 ? 0 : full) : i;
      row[x] = static_cast<Texel>((t & ~l.alphaMask) | ((alpha << l.alphaShift) & l.alphaMask));
    }
  }
}

}  // namespace

void SetAlphaFromIntensity(IDirect3DTexture9* texture, bool binary) {
  if (!texture) return;
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(level, &desc))) {
      LogError(kLineAlphaLock);
      continue;
    }
    const ChannelLayout layout = GetFormatChannelLayout(desc.Format);
    if (layout.bits == 0) {
      LogError(kLineAlphaLayout);
      return;
    }
    D3DLOCKED_RECT lr{};
    if (FAILED(texture->LockRect(level, &lr, nullptr, 0)) || !lr.pBits) {
      LogError(kLineAlphaLock);
      continue;
    }
    auto* bits = static_cast<uint8_t*>(lr.pBits);
    if (layout.bits == 32)
      AlphaFromIntensityRows<uint32_t>(bits, lr.Pitch, desc.Width, desc.Height, layout, binary);
    else if (layout.bits == 16)
      AlphaFromIntensityRows<uint16_t>(bits, lr.Pitch, desc.Width, desc.Height, layout, binary);
    texture->UnlockRect(level);
  }
}

// ---------------------------------------------------------------------------
// One texture
// ---------------------------------------------------------------------------

IDirect3DTexture9* Map::LoadTexture(const TextureImageBytes& image, const TextureLoadDesc& desc, UINT mipLevels,
                                    D3DFORMAT format) {
  const void* data = image.data;
  size_t size = image.size;
  std::vector<uint8_t> smaller;
  if (desc.skipLevels > 0 && ApplyTextureSizeModifier(data, size, desc.skipLevels, smaller)) {
    data = smaller.data();
    size = smaller.size();
  }
  DeviceStateManager* states = DeviceStateManager::GetInstance();
  const UINT bytes = size > UINT_MAX ? 0 : static_cast<UINT>(size);  // 0 is refused by D3DX
  IDirect3DTexture9* texture = nullptr;
  D3DXIMAGE_INFO info{};
  HRESULT hr = states->CreateTextureFromFileInMemoryEx(data, bytes, desc.width, desc.height, mipLevels, format,
                                                       g_dwLoadFilter, D3DX_DEFAULT, &info, &texture);
  if (SUCCEEDED(hr) && texture) {
    RegisterTexture(desc.name, texture);
    return texture;
  }
  if (texture) texture->Release();
  texture = nullptr;
  LogMessage(GetProgramLog(), "Error loading texture %s: %s\n", desc.name.c_str(), DXGetErrorString(hr));
  if (desc.width >= 2048 || desc.height >= 2048) {
    hr = states->CreateTextureFromFileInMemoryEx(data, bytes, desc.width >> 1, desc.height >> 1, mipLevels, format,
                                                 g_dwLoadFilter, D3DX_DEFAULT, &info, &texture);
    if (SUCCEEDED(hr) && texture) {
      RegisterTexture(desc.name, texture);
      LogMessage(GetProgramLog(), "Trying to load half sized texture: %s\n", "SUCCEEDED");
    } else {
      if (texture) texture->Release();
      texture = nullptr;
      LogMessage(GetProgramLog(), "Trying to load half sized texture: %s\n", "FAILED");
      LogMessage(GetProgramLog(), "Error: %s\n", DXGetErrorString(hr));
    }
  }
  return texture;
}

// ---------------------------------------------------------------------------
// Per kind
// ---------------------------------------------------------------------------

IDirect3DTexture9* DiffuseMap::Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                                    const TextureLoadDesc& desc) {
  const std::string ext = Extension(desc.name);
  D3DFORMAT format = D3DFMT_UNKNOWN;
  if (ext == ".dds")
    format = D3DFMT_UNKNOWN;
  else if (ext == ".png" || ext == ".tga")
    format = ChooseAlphaTextureFormat(device);
  else
    format = ChooseOpaqueTextureFormat(device);
  return LoadTexture(image, desc, s_nDiffuseMipLevels, format);
}

IDirect3DTexture9* DiffuseAlphaMap::Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                                         const TextureLoadDesc& desc) {
  const D3DFORMAT format =
      EndsWithDdsIgnoringCase(desc.name) ? D3DFMT_UNKNOWN : ChooseDiffuseAlphaTextureFormat(device);
  IDirect3DTexture9* texture = LoadTexture(image, desc, s_nDiffuseAlphaMipLevels, format);
  if (texture && !KeepsOwnAlpha(desc.name)) SetAlphaFromIntensity(texture, (flags_ & 1) != 0);
  return texture;
}

IDirect3DTexture9* LightMap::Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                                  const TextureLoadDesc& desc) {
  const D3DFORMAT format = Extension(desc.name) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightMapTextureFormat(device);
  return LoadTexture(image, desc, s_nLightMipLevels, format);
}

IDirect3DTexture9* AlphaMap::Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                                  const TextureLoadDesc& desc) {
  const D3DFORMAT format = EndsWithDdsIgnoringCase(desc.name) ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(device);
  IDirect3DTexture9* texture = LoadTexture(image, desc, s_nAlphaMipLevels, format);
  if (texture && !KeepsOwnAlpha(desc.name)) SetAlphaFromIntensity(texture, false);
  return texture;
}

IDirect3DTexture9* EnvironmentMap::Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                                        const TextureLoadDesc& desc) {
  DeviceStateManager* states = DeviceStateManager::GetInstance();
  const UINT bytes = image.size > UINT_MAX ? 0 : static_cast<UINT>(image.size);

  if (IsCubeFileName(desc.name)) {
    IDirect3DCubeTexture9* cube = nullptr;
    const HRESULT hr = states->CreateCubeTextureFromFileInMemory(image.data, bytes, &cube);
    if (FAILED(hr) || !cube) {
      if (cube) cube->Release();
      LogMessage(GetProgramLog(), "Error creating EnvironmentMap %s: %s\n", desc.name.c_str(), DXGetErrorString(hr));
      return nullptr;
    }
    if (cube_) cube_->Release();
    cube_ = cube;  // the creation reference
    RegisterTexture(desc.name, cube_);
    GetCubeTextureCache().Insert(name_, cube_);
    return nullptr;
  }

  if (cubeComplete_) return nullptr;
  const UINT faceBase = desc.frameCount > 6 ? 1 : 0;
  const D3DFORMAT format = ChooseOpaqueTextureFormat(device);

  IDirect3DTexture9* flat = nullptr;
  if (desc.frameIndex == 0) {
    const HRESULT hr = states->CreateTextureFromFileInMemoryEx(image.data, bytes, desc.width, desc.height, 1, format,
                                                               g_dwLoadFilter, D3DX_DEFAULT, nullptr, &flat);
    if (FAILED(hr) || !flat) {
      if (flat) flat->Release();
      flat = nullptr;
      LogError(kLineEnvironmentCreate);
      LogMessage(GetProgramLog(), "Error creating EnvironmentMap %s: %s\n", desc.name.c_str(), DXGetErrorString(hr));
    }
    if (desc.frameCount > 6) return flat;  // the map's own 2-D frame; faces follow
  }

  if (!cube_) {
    IDirect3DCubeTexture9* cube = nullptr;
    const HRESULT hr = states->CreateCubeTexture(desc.width, format, &cube);
    if (FAILED(hr) || !cube) {
      if (cube) cube->Release();
      LogMessage(GetProgramLog(), "Warning: Can't create cube environment map!\n");
      cubeComplete_ = 1;
      return flat;
    }
    cube_ = cube;
    RegisterTexture(desc.name, cube_);
  }

  const UINT face = desc.frameIndex - faceBase;
  if (desc.frameIndex < faceBase || face > 5) return flat;
  IDirect3DSurface9* surface = nullptr;
  HRESULT hr = cube_->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface);
  if (SUCCEEDED(hr) && surface)
    hr = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, image.data, bytes, nullptr, D3DX_DEFAULT, 0,
                                         nullptr);
  else if (SUCCEEDED(hr))
    hr = E_FAIL;
  if (surface) surface->Release();
  if (FAILED(hr)) {
    cubeFaceFailed_ = 1;
    LogError(kLineEnvironmentFace);
    LogMessage(GetProgramLog(), "Error: %s\n", DXGetErrorString(hr));
  }
  if (face == 5) {
    cubeComplete_ = 1;
    // A cube with a face that did not load stays with this map only.
    if (!cubeFaceFailed_) GetCubeTextureCache().Insert(name_, cube_);
  }
  return flat;
}

// ---------------------------------------------------------------------------
// Whole records
// ---------------------------------------------------------------------------

void Map::FindAndLoadTexture(const ScenePack::TextureMap& record, const SceneImageIndex& images,
                             const SceneLoadContext& scene, const std::string& namePrefix) {
  changed_ = 1;
  const int n = record.texture_size();
  name_ = n == 0 ? std::string("Unloaded") : namePrefix + record.texture(0);
  const int type = GetMapType();
  SetFlags(static_cast<uint16_t>(record.addressmodes()));
  texCoordIndex_ = static_cast<uint16_t>(record.texcoordchannel());
  if (n == 0) return;
  if (!scene.cache) {
    // Loaded textures belong to the scene's cache; without one nothing could
    // ever release them.
    LogMessage(GetProgramLog(), "FAILED to load textures of %s: no texture cache\n", name_.c_str());
    return;
  }
  const auto recordWidth = static_cast<uint32_t>(record.width());
  const auto recordHeight = static_cast<uint32_t>(record.height());
  const bool environmentType = type == 4 || type == 10;
  auto* environment = environmentType ? dynamic_cast<EnvironmentMap*>(this) : nullptr;
  // The device's largest texture: a record asking for more is damaged (the
  // image would be resampled to a huge size only to be cut down again).
  D3DCAPS9 caps{};
  if (!scene.device || FAILED(scene.device->GetDeviceCaps(&caps))) caps.MaxTextureWidth = caps.MaxTextureHeight = 0;

  for (int i = 0; i < n; ++i) {
    const std::string& name = record.texture(i);
    const std::string fullName = namePrefix + name;
    unsigned width = recordWidth, height = recordHeight;
    if (g_pSizeModifier) g_pSizeModifier->ModifyTextureSize(name, width, height);
    if ((caps.MaxTextureWidth && width > caps.MaxTextureWidth) ||
        (caps.MaxTextureHeight && height > caps.MaxTextureHeight)) {
      LogMessage(GetProgramLog(),
                 "Texture map %s: the size %u x %u asked for %s is beyond the device's largest texture (%u x %u); "
                 "the image's own size is used\n",
                 name_.c_str(), width, height, name.c_str(), unsigned(caps.MaxTextureWidth),
                 unsigned(caps.MaxTextureHeight));
      width = height = 0;
    }

    // A DDS cube another map has already made is taken as it is, so the
    // file is decoded once per name.
    if (i == 0 && environment && IsCubeFileName(name)) {
      if (IDirect3DCubeTexture9* cube = FindCachedCubeTexture(fullName)) {
        environment->TakeCube(cube);
        environment->cubeComplete_ = 1;
        loadedHere_ = 0;
        break;
      }
    }

    IDirect3DTexture9* texture = scene.cache->Find(fullName, type);
    if (texture) {
      loadedHere_ = 0;
    } else {
      TextureLoadDesc desc;
      desc.width = width;
      desc.height = height;
      desc.name = name;
      desc.frameCount = static_cast<uint32_t>(n);
      desc.frameIndex = static_cast<uint32_t>(i);
      desc.skipLevels = TextureSkipLevels(recordWidth, width);

      TextureImageBytes bytes;
      Storage::IStorageFile* file = nullptr;
      auto it = images.find(name);
      if (it != images.end() && it->second) {
        bytes.data = it->second->data().data();
        bytes.size = it->second->data().size();
      } else if ((file = GetMainStorage()->OpenFile(name.c_str())) != nullptr) {
        const uint32_t size = file->GetSize();
        const uint8_t* data = size ? file->GetData(size) : nullptr;
        if (data) {
          bytes.data = data;
          bytes.size = size;
        }
      }
      if (bytes.data && bytes.size > 0) {
        IDirect3DTexture9* created = Load(scene.device, bytes, desc);
        if (created) {
          scene.cache->Insert(fullName, type, created);
          created->Release();  // the cache holds it now
          texture = created;
        }
      } else {
        LogMessage(GetProgramLog(), "FAILED to find and load texture: %s\n", name.c_str());
      }
      loadedHere_ = 1;
      if (file) {
        file->ReleaseData();
        GetMainStorage()->CloseFile(file);
      }
    }
    if (texture) frames_.push_back(texture);

    if (i == 0 && environment) {
      IDirect3DCubeTexture9* cube = FindCachedCubeTexture(fullName);
      if (cube) {
        environment->TakeCube(cube);
        environment->cubeComplete_ = 1;
        break;
      }
    }
  }
}

void Map::LoadTextures(const ScenePack::TextureMap& record, const SceneImageIndex& images,
                       const SceneLoadContext& scene, DiffuseMap* companion) {
  if (!companion) {
    FindAndLoadTexture(record, images, scene, std::string());
    return;
  }
  FindAndLoadTexture(record, images, scene, companion->GetName());
  if (WasLoadedHere()) CombineTextures(companion);
}

void Map::CombineTextures(Map* source) {
  if (!source || frames_.empty() || frames_.size() != source->frames_.size()) return;
  for (size_t i = 0; i < frames_.size(); ++i) {
    IDirect3DTexture9* destination = frames_[i];
    IDirect3DTexture9* from = source->frames_[i];
    if (!destination || !from) continue;
    if (CopyTextureLevels(destination, from)) continue;
    LogMessage(GetProgramLog(), "Can't combine two textures: '%s' and '%s'. ", name_.c_str(), source->name_.c_str());
    const DWORD levels = destination->GetLevelCount(), sourceLevels = from->GetLevelCount();
    if (levels != sourceLevels)
      LogMessage(GetProgramLog(), "There are have different mipmap levels: %u and %u. ", static_cast<unsigned>(levels),
                 static_cast<unsigned>(sourceLevels));
    D3DSURFACE_DESC a{}, b{};
    destination->GetLevelDesc(0, &a);
    from->GetLevelDesc(0, &b);
    if (a.Width != b.Width || a.Height != b.Height)
      LogMessage(GetProgramLog(), "There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height,
                 b.Width, b.Height);
    LogMessage(GetProgramLog(), "\n");
  }
}
