// D3DX textures and surfaces over the public device interface.
//
// Sections: device queries and requirements, locked levels, filling levels
// from an image, textures from files (plain and cube), surfaces, saving,
// entry points.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "d3dx9tex.h"
#include "d3dx_internal.h"
#include "filter.h"
#include "image_codec.h"
#include "pixel_formats.h"
#include "platform/log.h"

using namespace d3dx;

namespace {

// ---------------------------------------------------------------------------
// Device queries and requirements
// ---------------------------------------------------------------------------

bool IsDefault(UINT v) { return v == 0 || v == D3DX_DEFAULT || v == D3DX_DEFAULT_NONPOW2 || v == D3DX_FROM_FILE; }
bool IsDefaultFormat(D3DFORMAT f) {
  const uint32_t v = static_cast<uint32_t>(f);
  return f == D3DFMT_UNKNOWN || v == static_cast<uint32_t>(D3DFMT_FROM_FILE) || v == D3DX_DEFAULT;
}

UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

UINT FullMips(UINT w, UINT h) {
  UINT m = std::max(w, h), n = 1;
  while (m > 1) { m >>= 1; ++n; }
  return n;
}

// Whether the device takes the format for the resource type; a device that
// cannot answer is trusted.
bool DeviceSupports(IDirect3DDevice9* dev, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT fmt) {
  IDirect3D9* d3d = nullptr;
  if (FAILED(dev->GetDirect3D(&d3d)) || !d3d) return true;
  D3DDEVICE_CREATION_PARAMETERS cp{};
  if (FAILED(dev->GetCreationParameters(&cp))) {
    cp.AdapterOrdinal = 0;
    cp.DeviceType = D3DDEVTYPE_HAL;
  }
  D3DDISPLAYMODE mode{};
  if (FAILED(d3d->GetAdapterDisplayMode(cp.AdapterOrdinal, &mode)) || mode.Format == D3DFMT_UNKNOWN)
    mode.Format = D3DFMT_X8R8G8B8;
  const DWORD u = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP);
  const HRESULT hr = d3d->CheckDeviceFormat(cp.AdapterOrdinal, cp.DeviceType, mode.Format, u, type, fmt);
  d3d->Release();
  return SUCCEEDED(hr);
}

HRESULT PickFormat(IDirect3DDevice9* dev, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT* fmt) {
  if (IsDefaultFormat(*fmt)) *fmt = D3DFMT_A8R8G8B8;
  if (IsKnownFormat(*fmt) && *fmt != D3DFMT_P8 && *fmt != D3DFMT_A8P8 && DeviceSupports(dev, usage, type, *fmt))
    return S_OK;
  for (D3DFORMAT f : FallbackFormats(*fmt))
    if (DeviceSupports(dev, usage, type, f)) {
      *fmt = f;
      return S_OK;
    }
  return D3DERR_NOTAVAILABLE;
}

HRESULT CheckRequirements(IDirect3DDevice9* dev, UINT* pW, UINT* pH, UINT* pLevels, DWORD usage, D3DFORMAT* pFmt,
                          bool cube) {
  if (!dev) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps{};
  if (FAILED(dev->GetDeviceCaps(&caps))) {
    caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
  }
  if (cube && !(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_NOTAVAILABLE;
  UINT w = pW && !IsDefault(*pW) ? *pW : 0, h = pH && !IsDefault(*pH) ? *pH : 0;
  if (!w && !h) w = h = 256;
  else if (!w) w = h;
  else if (!h) h = w;
  UINT levels = pLevels ? *pLevels : 1;
  if (levels == D3DX_DEFAULT) levels = 0;
  D3DFORMAT fmt = pFmt ? *pFmt : D3DFMT_UNKNOWN;
  HRESULT hr = PickFormat(dev, usage, cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE, &fmt);
  if (FAILED(hr)) return hr;
  if (IsCompressed(fmt)) {
    w = (w + 3) & ~3u;
    h = (h + 3) & ~3u;
  }
  const DWORD pow2Cap = cube ? D3DPTEXTURECAPS_CUBEMAP_POW2 : D3DPTEXTURECAPS_POW2;
  if ((caps.TextureCaps & pow2Cap) &&
      (cube || !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || levels != 1)) {
    w = NextPow2(w);
    h = NextPow2(h);
  }
  if (cube || (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)) w = h = std::max(w, h);
  if (caps.MaxTextureWidth && w > caps.MaxTextureWidth) w = caps.MaxTextureWidth;
  if (caps.MaxTextureHeight && h > caps.MaxTextureHeight) h = caps.MaxTextureHeight;
  if (cube) w = h = std::min(w, h);
  const UINT full = FullMips(w, h);
  const bool mipsOk = cube ? (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) : (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP);
  if (!mipsOk) levels = 1;
  else if (levels == 0 || levels > full) levels = full;
  if (usage & D3DUSAGE_AUTOGENMIPMAP) levels = mipsOk ? levels : 1;
  if (pW) *pW = w;
  if (pH) *pH = h;
  if (pLevels) *pLevels = levels;
  if (pFmt) *pFmt = fmt;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Locked levels
// ---------------------------------------------------------------------------

// Lock, unlock and describe one level of a texture face or a surface.
struct LevelAccess {
  UINT levels = 1;
  std::function<HRESULT(UINT, D3DLOCKED_RECT*, DWORD)> lock;
  std::function<HRESULT(UINT)> unlock;
  std::function<HRESULT(UINT, D3DSURFACE_DESC*)> desc;
};

LevelAccess TextureLevels(IDirect3DTexture9* t) {
  LevelAccess a;
  a.levels = t->GetLevelCount();
  a.lock = [t](UINT l, D3DLOCKED_RECT* r, DWORD f) { return t->LockRect(l, r, nullptr, f); };
  a.unlock = [t](UINT l) { return t->UnlockRect(l); };
  a.desc = [t](UINT l, D3DSURFACE_DESC* d) { return t->GetLevelDesc(l, d); };
  return a;
}

LevelAccess CubeLevels(IDirect3DCubeTexture9* t, UINT face) {
  LevelAccess a;
  const auto f = static_cast<D3DCUBEMAP_FACES>(face);
  a.levels = t->GetLevelCount();
  a.lock = [t, f](UINT l, D3DLOCKED_RECT* r, DWORD fl) { return t->LockRect(f, l, r, nullptr, fl); };
  a.unlock = [t, f](UINT l) { return t->UnlockRect(f, l); };
  a.desc = [t](UINT l, D3DSURFACE_DESC* d) { return t->GetLevelDesc(l, d); };
  return a;
}

HRESULT ReadLevel(const LevelAccess& a, UINT level, RgbaImage* out) {
  D3DSURFACE_DESC d{};
  HRESULT hr = a.desc(level, &d);
  if (FAILED(hr)) return hr;
  D3DLOCKED_RECT lr{};
  hr = a.lock(level, &lr, D3DLOCK_READONLY);
  if (FAILED(hr)) return hr;
  const bool ok = lr.pBits && ReadSurface(static_cast<const uint8_t*>(lr.pBits), static_cast<size_t>(lr.Pitch), d.Format,
                                          d.Width, d.Height, nullptr, out);
  a.unlock(level);
  return ok ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT WriteLevel(const LevelAccess& a, UINT level, const RgbaImage& img, bool dither) {
  D3DSURFACE_DESC d{};
  HRESULT hr = a.desc(level, &d);
  if (FAILED(hr)) return hr;
  if (d.Width != img.width || d.Height != img.height) return D3DERR_INVALIDCALL;
  D3DLOCKED_RECT lr{};
  hr = a.lock(level, &lr, 0);
  if (FAILED(hr)) return hr;
  const bool ok = lr.pBits && WriteSurface(img, d.Format, static_cast<uint8_t*>(lr.pBits), static_cast<size_t>(lr.Pitch), dither);
  a.unlock(level);
  if (!ok) platform::LogOnce("d3dx-write-format", "D3DX: cannot write pixels in format %s", FormatName(d.Format));
  return ok ? S_OK : D3DERR_INVALIDCALL;
}

// Copies file bytes unchanged into a level of the same format and size.
HRESULT CopyRawLevel(const LevelAccess& a, UINT level, const ImageSurface& s, D3DFORMAT fmt) {
  D3DLOCKED_RECT lr{};
  HRESULT hr = a.lock(level, &lr, 0);
  if (FAILED(hr)) return hr;
  const size_t row = RowPitch(fmt, s.width);
  const UINT rows = RowCount(fmt, s.height);
  if (!lr.pBits || static_cast<size_t>(lr.Pitch) < row) {
    a.unlock(level);
    return D3DERR_INVALIDCALL;
  }
  for (UINT y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(lr.Pitch) * y, s.bits.data() + s.pitch * y, row);
  return a.unlock(level);
}

RECT WholeRect(UINT w, UINT h) { return RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)}; }

// ---------------------------------------------------------------------------
// Filling levels from an image
// ---------------------------------------------------------------------------

// Fills every level of `a` from face `face` of `img` (`skip` leading file
// levels ignored): file levels of the right size and format are copied as they
// are, the rest is resampled and converted; missing levels are generated from
// the one above with the mip filter (unless it is NONE).
HRESULT FillFromImage(const LevelAccess& a, const ImageFile& img, UINT face, UINT skip, DWORD filter, DWORD mipFilter,
                      D3DCOLOR key) {
  filter = ResolveFilter(filter, false);
  if (mipFilter != D3DX_DEFAULT) mipFilter &= ~(D3DX_SKIP_DDS_MIP_LEVELS_MASK << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT);
  mipFilter = ResolveFilter(mipFilter, true);
  if (!IsValidFilter(filter) || !IsValidFilter(mipFilter)) return D3DERR_INVALIDCALL;
  RgbaImage prev;
  for (UINT l = 0; l < a.levels; ++l) {
    D3DSURFACE_DESC d{};
    HRESULT hr = a.desc(l, &d);
    if (FAILED(hr)) return hr;
    const UINT fileLevel = skip + l;
    const bool fromFile = fileLevel < img.levels && (l == 0 || (img.Surface(face, fileLevel).width == d.Width &&
                                                                img.Surface(face, fileLevel).height == d.Height));
    if (fromFile) {
      const ImageSurface& s = img.Surface(face, fileLevel);
      if (key == 0 && s.width == d.Width && s.height == d.Height && img.dataFormat == d.Format) {
        hr = CopyRawLevel(a, l, s, d.Format);
        if (FAILED(hr)) return hr;
        if (l + 1 < a.levels && !(fileLevel + 1 < img.levels)) {
          hr = ReadLevel(a, l, &prev);  // source of the generated levels below
          if (FAILED(hr)) return hr;
        }
        continue;
      }
      RgbaImage src;
      if (!SurfaceToRgba(img, face, fileLevel, &src)) return D3DXERR_INVALIDDATA;
      ApplyColorKey(&src, key);
      RgbaImage dst;
      dst.Resize(d.Width, d.Height);
      Resample(src, WholeRect(src.width, src.height), &dst, filter);
      hr = WriteLevel(a, l, dst, filter & D3DX_FILTER_DITHER);
      if (FAILED(hr)) return hr;
      prev = std::move(dst);
      continue;
    }
    if ((mipFilter & 0xFF) == D3DX_FILTER_NONE) break;
    RgbaImage dst;
    dst.Resize(d.Width, d.Height);
    Resample(prev, WholeRect(prev.width, prev.height), &dst, mipFilter);
    hr = WriteLevel(a, l, dst, mipFilter & D3DX_FILTER_DITHER);
    if (FAILED(hr)) return hr;
    prev = std::move(dst);
  }
  return S_OK;
}

HRESULT Decode(const void* data, UINT size, ImageFile* img) {
  std::string why;
  const HRESULT hr = DecodeImage(data, size, false, img, &why);
  if (FAILED(hr)) {
    platform::Log("D3DX: cannot load image: %s", why.c_str());
    return hr;
  }
  if (!why.empty()) platform::Log("D3DX: image loaded with a warning: %s", why.c_str());
  return S_OK;
}

UINT SkippedLevels(const ImageFile& img, DWORD mipFilter) {
  if (mipFilter == D3DX_DEFAULT || img.info.ImageFileFormat != D3DXIFF_DDS) return 0;
  const UINT skip = (mipFilter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK;
  return skip < img.levels ? skip : img.levels - 1;
}

// Textures in the default pool cannot be locked: fill a system-memory copy and
// let the device upload it.
bool NeedsStaging(D3DPOOL pool, DWORD usage) { return pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC); }

// ---------------------------------------------------------------------------
// Textures from files
// ---------------------------------------------------------------------------

HRESULT TextureFromImage(IDirect3DDevice9* dev, const ImageFile& img, UINT width, UINT height, UINT levels, DWORD usage,
                         D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR key,
                         IDirect3DTexture9** out) {
  const UINT skip = SkippedLevels(img, mipFilter);
  const ImageSurface& top = img.Surface(0, skip);
  UINT w = IsDefault(width) ? top.width : width;
  UINT h = IsDefault(height) ? top.height : height;
  UINT lv = levels == D3DX_FROM_FILE ? img.levels - skip : (levels == D3DX_DEFAULT ? 0 : levels);
  D3DFORMAT fmt = IsDefaultFormat(format) ? img.info.Format : format;
  HRESULT hr = CheckRequirements(dev, &w, &h, &lv, usage, &fmt, false);
  if (FAILED(hr)) return hr;
  IDirect3DTexture9* tex = nullptr;
  hr = dev->CreateTexture(w, h, lv, usage, fmt, pool, &tex, nullptr);
  if (FAILED(hr)) return hr;
  IDirect3DTexture9* fill = tex;
  const bool staging = NeedsStaging(pool, usage);
  if (staging) {
    hr = dev->CreateTexture(w, h, lv, usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP), fmt,
                            D3DPOOL_SYSTEMMEM, &fill, nullptr);
    if (FAILED(hr)) {
      tex->Release();
      return hr;
    }
  }
  LevelAccess a = TextureLevels(fill);
  if (usage & D3DUSAGE_AUTOGENMIPMAP) a.levels = 1;
  hr = FillFromImage(a, img, 0, skip, filter, mipFilter, key);
  if (SUCCEEDED(hr) && staging) hr = dev->UpdateTexture(fill, tex);
  if (staging) fill->Release();
  if (FAILED(hr)) {
    tex->Release();
    return hr;
  }
  *out = tex;
  return S_OK;
}

HRESULT CubeFromImage(IDirect3DDevice9* dev, const ImageFile& img, UINT size, UINT levels, DWORD usage, D3DFORMAT format,
                      D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR key, IDirect3DCubeTexture9** out) {
  const UINT skip = SkippedLevels(img, mipFilter);
  const ImageSurface& top = img.Surface(0, skip);
  UINT w = IsDefault(size) ? top.width : size, h = w;
  UINT lv = levels == D3DX_FROM_FILE ? img.levels - skip : (levels == D3DX_DEFAULT ? 0 : levels);
  D3DFORMAT fmt = IsDefaultFormat(format) ? img.info.Format : format;
  HRESULT hr = CheckRequirements(dev, &w, &h, &lv, usage, &fmt, true);
  if (FAILED(hr)) return hr;
  if (img.faces != 6)
    platform::LogOnce("d3dx-cube-from-2d", "D3DX: a 2-D image was loaded into a cube texture: every face shows it");
  IDirect3DCubeTexture9* cube = nullptr;
  hr = dev->CreateCubeTexture(w, lv, usage, fmt, pool, &cube, nullptr);
  if (FAILED(hr)) return hr;
  IDirect3DCubeTexture9* fill = cube;
  const bool staging = NeedsStaging(pool, usage);
  if (staging) {
    hr = dev->CreateCubeTexture(w, lv, usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP), fmt,
                                D3DPOOL_SYSTEMMEM, &fill, nullptr);
    if (FAILED(hr)) {
      cube->Release();
      return hr;
    }
  }
  for (UINT f = 0; f < 6 && SUCCEEDED(hr); ++f) {
    LevelAccess a = CubeLevels(fill, f);
    if (usage & D3DUSAGE_AUTOGENMIPMAP) a.levels = 1;
    hr = FillFromImage(a, img, img.faces == 6 ? f : 0, skip, filter, mipFilter, key);
  }
  if (SUCCEEDED(hr) && staging) hr = dev->UpdateTexture(fill, cube);
  if (staging) fill->Release();
  if (FAILED(hr)) {
    cube->Release();
    return hr;
  }
  *out = cube;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------

bool RectInside(const RECT& r, UINT w, UINT h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= w &&
         static_cast<UINT>(r.bottom) <= h;
}

// Reads a whole surface, through a system-memory copy when it cannot be
// locked (render targets).
HRESULT ReadSurfaceRgba(IDirect3DSurface9* s, const PALETTEENTRY* pal, RgbaImage* out, D3DSURFACE_DESC* descOut) {
  D3DSURFACE_DESC d{};
  HRESULT hr = s->GetDesc(&d);
  if (FAILED(hr)) return hr;
  if (descOut) *descOut = d;
  IDirect3DSurface9* src = s;
  IDirect3DSurface9* copy = nullptr;
  D3DLOCKED_RECT lr{};
  hr = s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) {
    IDirect3DDevice9* dev = nullptr;
    if (FAILED(s->GetDevice(&dev)) || !dev) return hr;
    hr = dev->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (SUCCEEDED(hr)) hr = dev->GetRenderTargetData(s, copy);
    dev->Release();
    if (SUCCEEDED(hr)) hr = copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) {
      if (copy) copy->Release();
      platform::Log("D3DX: the surface cannot be read (%s, %u x %u)", FormatName(d.Format), d.Width, d.Height);
      return hr;
    }
    src = copy;
  }
  const bool ok = lr.pBits && ReadSurface(static_cast<const uint8_t*>(lr.pBits), static_cast<size_t>(lr.Pitch), d.Format,
                                          d.Width, d.Height, reinterpret_cast<const uint8_t*>(pal), out);
  src->UnlockRect();
  if (copy) copy->Release();
  if (!ok) platform::LogOnce("d3dx-read-format", "D3DX: cannot read pixels in format %s", FormatName(d.Format));
  return ok ? S_OK : D3DERR_INVALIDCALL;
}

// Resamples srcRect of `src` into dstRect (whole surface when null) of `dst`.
HRESULT LoadIntoSurface(IDirect3DSurface9* dst, const RECT* dstRect, RgbaImage src, const RECT& srcRect, DWORD filter,
                        D3DCOLOR key) {
  if (!dst) return D3DERR_INVALIDCALL;
  filter = ResolveFilter(filter, false);
  if (!IsValidFilter(filter)) return D3DERR_INVALIDCALL;
  if (!RectInside(srcRect, src.width, src.height)) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d{};
  HRESULT hr = dst->GetDesc(&d);
  if (FAILED(hr)) return hr;
  const RECT r = dstRect ? *dstRect : WholeRect(d.Width, d.Height);
  if (!RectInside(r, d.Width, d.Height)) return D3DERR_INVALIDCALL;
  ApplyColorKey(&src, key);
  RgbaImage part;
  part.Resize(static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top));
  Resample(src, srcRect, &part, filter);
  D3DLOCKED_RECT lr{};
  hr = dst->LockRect(&lr, nullptr, 0);
  if (FAILED(hr)) {
    platform::Log("D3DX: the destination surface cannot be locked (%s)", FormatName(d.Format));
    return hr;
  }
  bool ok = lr.pBits != nullptr;
  RgbaImage whole;
  const bool full = r.left == 0 && r.top == 0 && static_cast<UINT>(r.right) == d.Width && static_cast<UINT>(r.bottom) == d.Height;
  if (ok && full) {
    whole = std::move(part);
  } else if (ok) {
    ok = ReadSurface(static_cast<const uint8_t*>(lr.pBits), static_cast<size_t>(lr.Pitch), d.Format, d.Width, d.Height,
                     nullptr, &whole);
    for (UINT y = 0; ok && y < part.height; ++y)
      std::memcpy(whole.At(static_cast<UINT>(r.left), static_cast<UINT>(r.top) + y), part.At(0, y),
                  sizeof(float) * 4 * part.width);
  }
  if (ok) ok = WriteSurface(whole, d.Format, static_cast<uint8_t*>(lr.pBits), static_cast<size_t>(lr.Pitch),
                            filter & D3DX_FILTER_DITHER);
  dst->UnlockRect();
  if (!ok) platform::LogOnce("d3dx-load-format", "D3DX: cannot write pixels in format %s", FormatName(d.Format));
  return ok ? S_OK : D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

HRESULT SaveRgba(const RgbaImage& img, D3DFORMAT fmt, D3DXIMAGE_FILEFORMAT ff, std::vector<uint8_t>* bytes) {
  std::string why;
  if (ff == D3DXIFF_DDS) {
    ImageFile f;
    f.dataFormat = IsKnownFormat(fmt) && fmt != D3DFMT_P8 && fmt != D3DFMT_A8P8 ? fmt : D3DFMT_A8R8G8B8;
    ImageSurface s;
    s.width = img.width;
    s.height = img.height;
    s.pitch = RowPitch(f.dataFormat, img.width);
    s.bits.assign(SurfaceBytes(f.dataFormat, img.width, img.height), 0);
    if (s.bits.empty() || !WriteSurface(img, f.dataFormat, s.bits.data(), s.pitch, false)) return D3DERR_INVALIDCALL;
    f.surfaces.push_back(std::move(s));
    if (!EncodeDds(f, bytes, &why)) {
      platform::Log("D3DX: cannot save image: %s", why.c_str());
      return D3DERR_INVALIDCALL;
    }
    return S_OK;
  }
  if (!EncodeImage(ff, img, HasAlpha(fmt), bytes, &why)) {
    platform::Log("D3DX: cannot save image: %s", why.c_str());
    return D3DERR_INVALIDCALL;
  }
  return S_OK;
}

HRESULT SaveSurface(IDirect3DSurface9* s, D3DXIMAGE_FILEFORMAT ff, const PALETTEENTRY* pal, const RECT* rect,
                    std::vector<uint8_t>* bytes) {
  if (!s) return D3DERR_INVALIDCALL;
  RgbaImage img;
  D3DSURFACE_DESC d{};
  HRESULT hr = ReadSurfaceRgba(s, pal, &img, &d);
  if (FAILED(hr)) return hr;
  if (rect) {
    if (!RectInside(*rect, img.width, img.height)) return D3DERR_INVALIDCALL;
    RgbaImage part;
    part.Resize(static_cast<UINT>(rect->right - rect->left), static_cast<UINT>(rect->bottom - rect->top));
    Resample(img, *rect, &part, D3DX_FILTER_NONE);
    img = std::move(part);
  }
  return SaveRgba(img, d.Format, ff, bytes);
}

HRESULT SaveTexture(IDirect3DBaseTexture9* t, D3DXIMAGE_FILEFORMAT ff, const PALETTEENTRY* pal, std::vector<uint8_t>* bytes) {
  if (!t) return D3DERR_INVALIDCALL;
  const D3DRESOURCETYPE type = t->GetType();
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
  if (ff != D3DXIFF_DDS) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = type == D3DRTYPE_TEXTURE ? static_cast<IDirect3DTexture9*>(t)->GetSurfaceLevel(0, &s)
                                          : static_cast<IDirect3DCubeTexture9*>(t)->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &s);
    if (FAILED(hr)) return hr;
    hr = SaveSurface(s, ff, pal, nullptr, bytes);
    s->Release();
    return hr;
  }
  ImageFile f;
  f.faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  f.levels = t->GetLevelCount();
  for (UINT face = 0; face < f.faces; ++face) {
    LevelAccess a = type == D3DRTYPE_TEXTURE ? TextureLevels(static_cast<IDirect3DTexture9*>(t))
                                             : CubeLevels(static_cast<IDirect3DCubeTexture9*>(t), face);
    for (UINT l = 0; l < f.levels; ++l) {
      D3DSURFACE_DESC d{};
      if (FAILED(a.desc(l, &d))) return D3DERR_INVALIDCALL;
      if (f.dataFormat == D3DFMT_UNKNOWN)
        f.dataFormat = IsKnownFormat(d.Format) && d.Format != D3DFMT_P8 && d.Format != D3DFMT_A8P8 ? d.Format : D3DFMT_A8R8G8B8;
      D3DLOCKED_RECT lr{};
      if (FAILED(a.lock(l, &lr, D3DLOCK_READONLY))) return D3DERR_INVALIDCALL;
      ImageSurface s;
      s.width = d.Width;
      s.height = d.Height;
      s.pitch = RowPitch(f.dataFormat, d.Width);
      s.bits.assign(SurfaceBytes(f.dataFormat, d.Width, d.Height), 0);
      bool ok = lr.pBits && !s.bits.empty();
      if (ok && d.Format == f.dataFormat) {
        for (UINT y = 0; y < RowCount(d.Format, d.Height); ++y)
          std::memcpy(s.bits.data() + s.pitch * y, static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(lr.Pitch) * y, s.pitch);
      } else if (ok) {
        RgbaImage img;
        ok = ReadSurface(static_cast<const uint8_t*>(lr.pBits), static_cast<size_t>(lr.Pitch), d.Format, d.Width, d.Height,
                         reinterpret_cast<const uint8_t*>(pal), &img) &&
             WriteSurface(img, f.dataFormat, s.bits.data(), s.pitch, false);
      }
      a.unlock(l);
      if (!ok) return D3DERR_INVALIDCALL;
      f.surfaces.push_back(std::move(s));
    }
  }
  std::string why;
  if (!EncodeDds(f, bytes, &why)) {
    platform::Log("D3DX: cannot save texture: %s", why.c_str());
    return D3DERR_INVALIDCALL;
  }
  return S_OK;
}

HRESULT ToBuffer(const std::vector<uint8_t>& bytes, LPD3DXBUFFER* pp) {
  *pp = MakeBuffer(bytes.data(), bytes.size());
  return *pp ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToFile(LPCSTR path, const std::vector<uint8_t>& bytes) {
  if (WriteWholeFile(path, bytes)) return S_OK;
  platform::Log("D3DX: cannot write \"%s\"", path ? path : "");
  return D3DERR_INVALIDCALL;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
  if (!pSrcData || !SrcDataSize || !pSrcInfo) return D3DERR_INVALIDCALL;
  ImageFile img;
  std::string why;
  const HRESULT hr = DecodeImage(pSrcData, SrcDataSize, true, &img, &why);
  if (FAILED(hr)) {
    platform::Log("D3DX: not a readable image: %s", why.c_str());
    return hr;
  }
  *pSrcInfo = img.info;
  return S_OK;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<unsigned char> bytes;
  if (!pSrcFile || !pSrcInfo) return D3DERR_INVALIDCALL;
  if (!ReadWholeFile(pSrcFile, &bytes) || bytes.empty()) return D3DXERR_INVALIDDATA;
  return D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), pSrcInfo);
}

HRESULT WINAPI D3DXCheckTextureRequirements(LPDIRECT3DDEVICE9 pDevice, UINT* pWidth, UINT* pHeight, UINT* pNumMipLevels,
                                            DWORD Usage, D3DFORMAT* pFormat, D3DPOOL) {
  return CheckRequirements(pDevice, pWidth, pHeight, pNumMipLevels, Usage, pFormat, false);
}

HRESULT WINAPI D3DXCheckCubeTextureRequirements(LPDIRECT3DDEVICE9 pDevice, UINT* pSize, UINT* pNumMipLevels, DWORD Usage,
                                                D3DFORMAT* pFormat, D3DPOOL) {
  UINT h = pSize ? *pSize : 0;
  return CheckRequirements(pDevice, pSize, &h, pNumMipLevels, Usage, pFormat, true);
}

HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE9 pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                 D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  HRESULT hr = CheckRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, false);
  if (FAILED(hr)) return hr;
  return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 pDevice, UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                     D3DPOOL Pool, LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
  *ppCubeTexture = nullptr;
  UINT h = Size;
  HRESULT hr = CheckRequirements(pDevice, &Size, &h, &MipLevels, Usage, &Format, true);
  if (FAILED(hr)) return hr;
  return pDevice->CreateCubeTexture(Size, MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                   UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                   D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                   D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                   LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !pSrcData || !SrcDataSize || !ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  ImageFile img;
  HRESULT hr = Decode(pSrcData, SrcDataSize, &img);
  if (FAILED(hr)) return hr;
  hr = TextureFromImage(pDevice, img, Width, Height, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey, ppTexture);
  if (SUCCEEDED(hr) && pSrcInfo) *pSrcInfo = img.info;
  return hr;
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                 LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                             nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                            UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                            DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                            PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture) {
  if (ppTexture) *ppTexture = nullptr;
  std::vector<unsigned char> bytes;
  if (!pSrcFile) return D3DERR_INVALIDCALL;
  if (!ReadWholeFile(pSrcFile, &bytes) || bytes.empty()) {
    platform::Log("D3DX: cannot read \"%s\"", pSrcFile);
    return D3DXERR_INVALIDDATA;
  }
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), static_cast<UINT>(bytes.size()), Width, Height,
                                             MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo,
                                             pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceExA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                                UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                LPDIRECT3DTEXTURE9* ppTexture) {
  if (ppTexture) *ppTexture = nullptr;
  const void* data = nullptr;
  size_t size = 0;
  if (!FindResourceBytes(hSrcModule, pSrcResource, &data, &size) || size == 0 || size > 0xFFFFFFFFu)
    return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, data, static_cast<UINT>(size), Width, Height, MipLevels, Usage,
                                             Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                              LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromResourceExA(pDevice, hSrcModule, pSrcResource, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                          D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                          nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                       UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                       D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                       LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  if (!pDevice || !pSrcData || !SrcDataSize || !ppCubeTexture) return D3DERR_INVALIDCALL;
  *ppCubeTexture = nullptr;
  ImageFile img;
  HRESULT hr = Decode(pSrcData, SrcDataSize, &img);
  if (FAILED(hr)) return hr;
  hr = CubeFromImage(pDevice, img, Size, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey, ppCubeTexture);
  if (SUCCEEDED(hr) && pSrcInfo) *pSrcInfo = img.info;
  return hr;
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                     LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                 D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                 nullptr, ppCubeTexture);
}

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                               LPCVOID pSrcData, UINT SrcDataSize, const RECT* pSrcRect, DWORD Filter,
                                               D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo) {
  if (!pDestSurface || !pSrcData || !SrcDataSize) return D3DERR_INVALIDCALL;
  ImageFile img;
  HRESULT hr = Decode(pSrcData, SrcDataSize, &img);
  if (FAILED(hr)) return hr;
  RgbaImage src;
  if (!SurfaceToRgba(img, 0, 0, &src)) return D3DXERR_INVALIDDATA;
  const RECT r = pSrcRect ? *pSrcRect : WholeRect(src.width, src.height);
  hr = LoadIntoSurface(pDestSurface, pDestRect, std::move(src), r, Filter, ColorKey);
  if (SUCCEEDED(hr) && pSrcInfo) *pSrcInfo = img.info;
  return hr;
}

HRESULT WINAPI D3DXLoadSurfaceFromFileA(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY* pDestPalette,
                                        const RECT* pDestRect, LPCSTR pSrcFile, const RECT* pSrcRect, DWORD Filter,
                                        D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<unsigned char> bytes;
  if (!pSrcFile) return D3DERR_INVALIDCALL;
  if (!ReadWholeFile(pSrcFile, &bytes) || bytes.empty()) return D3DXERR_INVALIDDATA;
  return D3DXLoadSurfaceFromFileInMemory(pDestSurface, pDestPalette, pDestRect, bytes.data(),
                                         static_cast<UINT>(bytes.size()), pSrcRect, Filter, ColorKey, pSrcInfo);
}

HRESULT WINAPI D3DXLoadSurfaceFromSurface(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                          LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY* pSrcPalette,
                                          const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey) {
  if (!pDestSurface || !pSrcSurface) return D3DERR_INVALIDCALL;
  RgbaImage src;
  HRESULT hr = ReadSurfaceRgba(pSrcSurface, pSrcPalette, &src, nullptr);
  if (FAILED(hr)) return hr;
  const RECT r = pSrcRect ? *pSrcRect : WholeRect(src.width, src.height);
  return LoadIntoSurface(pDestSurface, pDestRect, std::move(src), r, Filter, ColorKey);
}

HRESULT WINAPI D3DXLoadSurfaceFromMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                         LPCVOID pSrcMemory, D3DFORMAT SrcFormat, UINT SrcPitch,
                                         const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect, DWORD Filter,
                                         D3DCOLOR ColorKey) {
  if (!pDestSurface || !pSrcMemory || !pSrcRect || !IsKnownFormat(SrcFormat)) return D3DERR_INVALIDCALL;
  const RECT& r = *pSrcRect;
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top) return D3DERR_INVALIDCALL;
  const UINT w = static_cast<UINT>(r.right - r.left), h = static_cast<UINT>(r.bottom - r.top);
  const uint8_t* base = static_cast<const uint8_t*>(pSrcMemory);
  if (IsCompressed(SrcFormat)) {
    if ((r.left | r.top) & 3) return D3DERR_INVALIDCALL;
    base += static_cast<size_t>(SrcPitch) * (r.top / 4) + static_cast<size_t>(r.left / 4) * (SrcFormat == D3DFMT_DXT1 ? 8 : 16);
  } else {
    base += static_cast<size_t>(SrcPitch) * r.top + static_cast<size_t>(r.left) * BytesPerPixel(SrcFormat);
  }
  if (SrcPitch < RowPitch(SrcFormat, w)) return D3DERR_INVALIDCALL;
  RgbaImage src;
  if (!ReadSurface(base, SrcPitch, SrcFormat, w, h, reinterpret_cast<const uint8_t*>(pSrcPalette), &src))
    return D3DERR_INVALIDCALL;
  return LoadIntoSurface(pDestSurface, pDestRect, std::move(src), WholeRect(w, h), Filter, ColorKey);
}

HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY*, UINT SrcLevel, DWORD Filter) {
  if (!pBaseTexture) return D3DERR_INVALIDCALL;
  const D3DRESOURCETYPE type = pBaseTexture->GetType();
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) {
    platform::LogOnce("d3dx-filter-type", "D3DX: D3DXFilterTexture supports 2-D and cube textures only");
    return D3DERR_INVALIDCALL;
  }
  const UINT src = SrcLevel == D3DX_DEFAULT ? 0 : SrcLevel;
  const DWORD filter = ResolveFilter(Filter, true);
  if (!IsValidFilter(filter)) return D3DERR_INVALIDCALL;
  const UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  for (UINT f = 0; f < faces; ++f) {
    LevelAccess a = type == D3DRTYPE_TEXTURE ? TextureLevels(static_cast<IDirect3DTexture9*>(pBaseTexture))
                                             : CubeLevels(static_cast<IDirect3DCubeTexture9*>(pBaseTexture), f);
    if (src >= a.levels) return D3DERR_INVALIDCALL;
    RgbaImage prev;
    HRESULT hr = ReadLevel(a, src, &prev);
    if (FAILED(hr)) return hr;
    for (UINT l = src + 1; l < a.levels; ++l) {
      D3DSURFACE_DESC d{};
      hr = a.desc(l, &d);
      if (FAILED(hr)) return hr;
      RgbaImage next;
      next.Resize(d.Width, d.Height);
      Resample(prev, WholeRect(prev.width, prev.height), &next, filter);
      hr = WriteLevel(a, l, next, filter & D3DX_FILTER_DITHER);
      if (FAILED(hr)) return hr;
      prev = std::move(next);
    }
  }
  return S_OK;
}

HRESULT WINAPI D3DXSaveSurfaceToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                             LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY* pSrcPalette,
                                             const RECT* pSrcRect) {
  if (!ppDestBuf) return D3DERR_INVALIDCALL;
  *ppDestBuf = nullptr;
  std::vector<uint8_t> bytes;
  HRESULT hr = SaveSurface(pSrcSurface, DestFormat, pSrcPalette, pSrcRect, &bytes);
  return FAILED(hr) ? hr : ToBuffer(bytes, ppDestBuf);
}

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, LPDIRECT3DSURFACE9 pSrcSurface,
                                      const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect) {
  if (!pDestFile) return D3DERR_INVALIDCALL;
  std::vector<uint8_t> bytes;
  HRESULT hr = SaveSurface(pSrcSurface, DestFormat, pSrcPalette, pSrcRect, &bytes);
  return FAILED(hr) ? hr : ToFile(pDestFile, bytes);
}

HRESULT WINAPI D3DXSaveTextureToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                             LPDIRECT3DBASETEXTURE9 pSrcTexture, const PALETTEENTRY* pSrcPalette) {
  if (!ppDestBuf) return D3DERR_INVALIDCALL;
  *ppDestBuf = nullptr;
  std::vector<uint8_t> bytes;
  HRESULT hr = SaveTexture(pSrcTexture, DestFormat, pSrcPalette, &bytes);
  return FAILED(hr) ? hr : ToBuffer(bytes, ppDestBuf);
}

HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, LPDIRECT3DBASETEXTURE9 pSrcTexture,
                                      const PALETTEENTRY* pSrcPalette) {
  if (!pDestFile) return D3DERR_INVALIDCALL;
  std::vector<uint8_t> bytes;
  HRESULT hr = SaveTexture(pSrcTexture, DestFormat, pSrcPalette, &bytes);
  return FAILED(hr) ? hr : ToFile(pDestFile, bytes);
}
