#include "PixelFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Utils/Log.h"

namespace {

struct Channel {
  uint8_t shift = 0;
  uint8_t bits = 0;  // 0 = the format has no such channel
  uint32_t Max() const { return bits ? ((1u << bits) - 1u) : 0u; }
  uint32_t Mask() const { return Max() << shift; }
};

struct Layout {
  unsigned bytes = 0;  // 0 = unsupported
  Channel r, g, b, a;
};

Layout LayoutOf(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return {4, {16, 8}, {8, 8}, {0, 8}, {24, 8}};
    case D3DFMT_R8G8B8:
      return {3, {16, 8}, {8, 8}, {0, 8}, {}};
    case D3DFMT_R5G6B5:
      return {2, {11, 5}, {5, 6}, {0, 5}, {}};
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      return {2, {10, 5}, {5, 5}, {0, 5}, {15, 1}};
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      return {2, {8, 4}, {4, 4}, {0, 4}, {12, 4}};
    case D3DFMT_A8R3G3B2:
      return {2, {5, 3}, {2, 3}, {0, 2}, {8, 8}};
    case D3DFMT_V8U8:
      return {2, {0, 8}, {8, 8}, {}, {}};
    case D3DFMT_L6V5U5:
      return {2, {0, 5}, {5, 5}, {10, 6}, {}};
    default:
      return {};
  }
}

uint32_t LoadTexel(const uint8_t* p, unsigned bytes) {
  uint32_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void StoreTexel(uint8_t* p, unsigned bytes, uint32_t v) {
  for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

float ReadChannel(uint32_t t, const Channel& c) {
  if (!c.bits) return 0.0f;
  return static_cast<float>((t >> c.shift) & c.Max()) / static_cast<float>(c.Max());
}

uint32_t WriteChannel(uint32_t t, const Channel& c, float value) {
  if (!c.bits) return t;
  // Truncated toward zero; only the channel's own bits of the result are kept.
  const auto v = static_cast<uint32_t>(static_cast<int64_t>(value * static_cast<float>(c.Max())));
  return (t & ~c.Mask()) | ((v << c.shift) & c.Mask());
}

bool IsDxt(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

void Log(const char* text) { LogMessage(GetProgramLog(), "%s", text); }

}  // namespace

unsigned PixelFormatBytes(D3DFORMAT format) { return LayoutOf(format).bytes; }

void ReadPixel(const void* row, D3DFORMAT format, unsigned index, PixelRGBA& out) {
  out = PixelRGBA{};
  const Layout l = LayoutOf(format);
  if (!l.bytes || !row) return;
  const uint32_t t = LoadTexel(static_cast<const uint8_t*>(row) + size_t{index} * l.bytes, l.bytes);
  out.r = ReadChannel(t, l.r);
  out.g = ReadChannel(t, l.g);
  out.b = ReadChannel(t, l.b);
  out.a = ReadChannel(t, l.a);
}

void WritePixel(void* row, D3DFORMAT format, unsigned index, const PixelRGBA& in) {
  const Layout l = LayoutOf(format);
  if (!l.bytes || !row) return;
  uint8_t* p = static_cast<uint8_t*>(row) + size_t{index} * l.bytes;
  uint32_t t = LoadTexel(p, l.bytes);
  t = WriteChannel(t, l.r, in.r);
  t = WriteChannel(t, l.g, in.g);
  t = WriteChannel(t, l.b, in.b);
  StoreTexel(p, l.bytes, t);
}

bool CopyTextureLevel(IDirect3DSurface9* destination, IDirect3DSurface9* source) {
  if (!destination || !source) return false;
  D3DSURFACE_DESC dd{}, sd{};
  if (FAILED(destination->GetDesc(&dd)) || FAILED(source->GetDesc(&sd))) return false;
  const UINT rows = std::min(dd.Height, sd.Height);
  const UINT cols = std::min(dd.Width, sd.Width);
  D3DLOCKED_RECT dl{}, sl{};
  if (FAILED(destination->LockRect(&dl, nullptr, 0))) {
    Log("FAILED to lock destination texture!\n");
    return false;
  }
  if (FAILED(source->LockRect(&sl, nullptr, 0))) {
    Log("FAILED to lock source texture!\n");
    destination->UnlockRect();
    return false;
  }
  // Formats outside the table read as zeros and are never written, so the
  // loop is skipped for them.
  if (PixelFormatBytes(dd.Format) && PixelFormatBytes(sd.Format)) {
    for (UINT y = 0; y < rows; ++y) {
      const auto* srow = static_cast<const uint8_t*>(sl.pBits) + static_cast<ptrdiff_t>(y) * sl.Pitch;
      auto* drow = static_cast<uint8_t*>(dl.pBits) + static_cast<ptrdiff_t>(y) * dl.Pitch;
      for (UINT x = 0; x < cols; ++x) {
        PixelRGBA c;
        ReadPixel(srow, sd.Format, x, c);
        WritePixel(drow, dd.Format, x, c);
      }
    }
  }
  source->UnlockRect();
  destination->UnlockRect();
  return dd.Width == sd.Width && dd.Height == sd.Height;
}

bool CopyTextureLevels(IDirect3DTexture9* destination, IDirect3DTexture9* source) {
  if (!destination || !source) return false;
  D3DSURFACE_DESC sd0{};
  if (FAILED(source->GetLevelDesc(0, &sd0)) || IsDxt(sd0.Format)) {
    Log("FAILED to read info from DXT texture!\n");
    return false;
  }
  const DWORD dn = destination->GetLevelCount();
  const DWORD sn = source->GetLevelCount();
  bool ok = dn == sn;
  for (DWORD level = 0; level < std::min(dn, sn); ++level) {
    IDirect3DSurface9* ds = nullptr;
    IDirect3DSurface9* ss = nullptr;
    const bool got = SUCCEEDED(destination->GetSurfaceLevel(level, &ds)) && SUCCEEDED(source->GetSurfaceLevel(level, &ss));
    if (!got || !CopyTextureLevel(ds, ss)) ok = false;
    if (ds) ds->Release();
    if (ss) ss->Release();
  }
  return ok;
}

void SetTextureAlphaFromIntensity(IDirect3DTexture9* texture) {
  if (!texture) return;
  D3DSURFACE_DESC d0{};
  if (FAILED(texture->GetLevelDesc(0, &d0))) return;
  const Layout l = LayoutOf(d0.Format);
  if (!l.bytes || !l.a.bits || !l.b.bits) return;  // no alpha channel (or a bump format)
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC d{};
    D3DLOCKED_RECT lr{};
    if (FAILED(texture->GetLevelDesc(level, &d)) || FAILED(texture->LockRect(level, &lr, nullptr, 0))) continue;
    for (UINT y = 0; y < d.Height; ++y) {
      auto* row = static_cast<uint8_t*>(lr.pBits) + static_cast<ptrdiff_t>(y) * lr.Pitch;
      for (UINT x = 0; x < d.Width; ++x) {
        uint8_t* p = row + size_t{x} * l.bytes;
        uint32_t t = LoadTexel(p, l.bytes);
        const float sum = ReadChannel(t, l.r) + ReadChannel(t, l.g) + ReadChannel(t, l.b);
        const auto a = static_cast<uint32_t>(sum * 0.33333334f * static_cast<float>(l.a.Max()));
        t = (t & ~l.a.Mask()) | ((a << l.a.shift) & l.a.Mask());
        StoreTexel(p, l.bytes, t);
      }
    }
    texture->UnlockRect(level);
  }
}

// ---------------------------------------------------------------------------
// Alpha of one surface, fills, layouts and the alpha combination
// ---------------------------------------------------------------------------

namespace {

// Locks the whole surface and runs write(texel pointer, x, y) on every texel.
template <typename Write>
bool ForEachTexel(IDirect3DSurface9* surface, const Layout& l, Write write) {
  D3DSURFACE_DESC d{};
  D3DLOCKED_RECT lr{};
  if (!surface || !l.bytes || FAILED(surface->GetDesc(&d)) || FAILED(surface->LockRect(&lr, nullptr, 0))) return false;
  for (UINT y = 0; y < d.Height; ++y) {
    auto* row = static_cast<uint8_t*>(lr.pBits) + static_cast<ptrdiff_t>(y) * lr.Pitch;
    for (UINT x = 0; x < d.Width; ++x) write(row + size_t{x} * l.bytes, x, y);
  }
  surface->UnlockRect();
  return true;
}

Layout SurfaceLayout(IDirect3DSurface9* surface) {
  D3DSURFACE_DESC d{};
  if (!surface || FAILED(surface->GetDesc(&d))) return {};
  return LayoutOf(d.Format);
}

uint32_t WriteAll(uint32_t t, const Layout& l, float r, float g, float b, float a) {
  t = WriteChannel(t, l.r, r);
  t = WriteChannel(t, l.g, g);
  t = WriteChannel(t, l.b, b);
  return WriteChannel(t, l.a, a);
}

// Runs fill on every level's surface; false when any level fails.
template <typename Fill>
bool ForEachLevel(IDirect3DTexture9* texture, Fill fill) {
  if (!texture) return false;
  bool ok = true;
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(texture->GetSurfaceLevel(level, &surface))) {
      ok = false;
      continue;
    }
    ok = fill(surface, level) && ok;
    surface->Release();
  }
  return ok;
}

}  // namespace

void SetSurfaceAlphaFromIntensity(IDirect3DSurface9* surface) {
  const Layout l = SurfaceLayout(surface);
  if (!l.bytes || !l.a.bits || !l.b.bits) return;
  ForEachTexel(surface, l, [&](uint8_t* p, UINT, UINT) {
    uint32_t t = LoadTexel(p, l.bytes);
    const float sum = ReadChannel(t, l.r) + ReadChannel(t, l.g) + ReadChannel(t, l.b);
    const auto a = static_cast<uint32_t>(sum * 0.33333334f * static_cast<float>(l.a.Max()));
    StoreTexel(p, l.bytes, (t & ~l.a.Mask()) | ((a << l.a.shift) & l.a.Mask()));
  });
}

bool FillSurfaceWithColor(IDirect3DSurface9* surface, const PixelRGBA& color) {
  const Layout l = SurfaceLayout(surface);
  return ForEachTexel(surface, l, [&](uint8_t* p, UINT, UINT) {
    StoreTexel(p, l.bytes, WriteAll(LoadTexel(p, l.bytes), l, color.r, color.g, color.b, color.a));
  });
}

bool FillSurfaceFromArray(IDirect3DSurface9* surface, const float* table, UINT columns, UINT rows) {
  if (!table) return false;
  const Layout l = SurfaceLayout(surface);
  return ForEachTexel(surface, l, [&](uint8_t* p, UINT x, UINT y) {
    if (x >= columns || y >= rows) return;
    const float* rgb = table + (size_t{x} * rows + y) * 3;
    const float mean = (rgb[0] + rgb[1] + rgb[2]) / 3.0f;
    StoreTexel(p, l.bytes, WriteAll(LoadTexel(p, l.bytes), l, rgb[0], rgb[1], rgb[2], mean));
  });
}

bool FillTextureFromArray(IDirect3DTexture9* texture, const float* table, UINT columns, UINT rows) {
  return ForEachLevel(texture, [&](IDirect3DSurface9* s, DWORD) { return FillSurfaceFromArray(s, table, columns, rows); });
}

bool FillTextureFromFunction(IDirect3DTexture9* texture, const TexelFunction& function) {
  if (!function) return false;
  return ForEachLevel(texture, [&](IDirect3DSurface9* s, DWORD level) {
    const Layout l = SurfaceLayout(s);
    return ForEachTexel(s, l, [&](uint8_t* p, UINT x, UINT y) {
      const std::array<float, 3> rgb = function(level, x, y);
      const float mean = (rgb[0] + rgb[1] + rgb[2]) / 3.0f;
      StoreTexel(p, l.bytes, WriteAll(LoadTexel(p, l.bytes), l, rgb[0], rgb[1], rgb[2], mean));
    });
  });
}

bool ChannelLayoutsEqual(D3DFORMAT a, D3DFORMAT b) {
  const Layout la = LayoutOf(a), lb = LayoutOf(b);
  auto same = [](const Channel& x, const Channel& y) { return x.bits == y.bits && (x.bits == 0 || x.shift == y.shift); };
  return la.bytes && la.bytes == lb.bytes && same(la.r, lb.r) && same(la.g, lb.g) && same(la.b, lb.b) &&
         same(la.a, lb.a);
}

bool CombineDiffuseAndAlpha(IDirect3DTexture9* diffuse, IDirect3DTexture9* alpha) {
  if (!diffuse || !alpha) return false;
  D3DSURFACE_DESC dd{}, ad{};
  if (FAILED(diffuse->GetLevelDesc(0, &dd)) || FAILED(alpha->GetLevelDesc(0, &ad))) return false;
  if (IsDxt(dd.Format) || IsDxt(ad.Format)) {
    Log("FAILED to read info from DXT texture!\n");
    return false;
  }
  const Layout ld = LayoutOf(dd.Format), la = LayoutOf(ad.Format);
  if (!ld.bytes || !ld.a.bits || !la.bytes) {
    Log("FAILED to combine diffuse and alpha textures: unsupported format\n");
    return false;
  }
  const DWORD levels = std::min(diffuse->GetLevelCount(), alpha->GetLevelCount());
  bool ok = diffuse->GetLevelCount() == alpha->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC d{}, a{};
    D3DLOCKED_RECT dl{}, al{};
    if (FAILED(diffuse->GetLevelDesc(level, &d)) || FAILED(alpha->GetLevelDesc(level, &a))) {
      ok = false;
      continue;
    }
    if (FAILED(diffuse->LockRect(level, &dl, nullptr, 0))) {
      Log("FAILED to lock destination texture!\n");
      ok = false;
      continue;
    }
    if (FAILED(alpha->LockRect(level, &al, nullptr, D3DLOCK_READONLY))) {
      diffuse->UnlockRect(level);
      Log("FAILED to lock source texture!\n");
      ok = false;
      continue;
    }
    const UINT rows = std::min(d.Height, a.Height), columns = std::min(d.Width, a.Width);
    for (UINT y = 0; y < rows; ++y) {
      auto* drow = static_cast<uint8_t*>(dl.pBits) + static_cast<ptrdiff_t>(y) * dl.Pitch;
      const auto* arow = static_cast<const uint8_t*>(al.pBits) + static_cast<ptrdiff_t>(y) * al.Pitch;
      for (UINT x = 0; x < columns; ++x) {
        const uint32_t s = LoadTexel(arow + size_t{x} * la.bytes, la.bytes);
        const float value = la.a.bits ? ReadChannel(s, la.a)
                                      : (ReadChannel(s, la.r) + ReadChannel(s, la.g) + ReadChannel(s, la.b)) / 3.0f;
        uint8_t* p = drow + size_t{x} * ld.bytes;
        StoreTexel(p, ld.bytes, WriteChannel(LoadTexel(p, ld.bytes), ld.a, value));
      }
    }
    alpha->UnlockRect(level);
    diffuse->UnlockRect(level);
    ok = ok && d.Width == a.Width && d.Height == a.Height;
  }
  return ok;
}
