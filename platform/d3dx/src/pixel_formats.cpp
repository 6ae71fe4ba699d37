// Surface formats: a table of packed layouts, float and block formats, and
// conversion of whole surfaces to and from RGBA floats.
//
// Sections: tables, half floats, block (DXT) codec, read, write, fallbacks.
#include "pixel_formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stb/stb_dxt.h"

namespace d3dx {
namespace {

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

struct Field {
  uint8_t shift = 0;
  uint8_t bits = 0;
};

enum class Kind : uint8_t { Unorm, Snorm, Lum, Float, Block, Palette, BumpLum };

struct FormatDesc {
  D3DFORMAT fmt;
  const char* name;
  Kind kind;
  uint8_t bytes;  // per pixel (per block for Block)
  Field r, g, b, a;
  float missing;  // value of the missing colour channels
};

constexpr float kOne = 1.0f;

const FormatDesc kFormats[] = {
    {D3DFMT_A8R8G8B8, "A8R8G8B8", Kind::Unorm, 4, {16, 8}, {8, 8}, {0, 8}, {24, 8}, 0},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", Kind::Unorm, 4, {16, 8}, {8, 8}, {0, 8}, {}, 0},
    {D3DFMT_R8G8B8, "R8G8B8", Kind::Unorm, 3, {16, 8}, {8, 8}, {0, 8}, {}, 0},
    {D3DFMT_A8B8G8R8, "A8B8G8R8", Kind::Unorm, 4, {0, 8}, {8, 8}, {16, 8}, {24, 8}, 0},
    {D3DFMT_X8B8G8R8, "X8B8G8R8", Kind::Unorm, 4, {0, 8}, {8, 8}, {16, 8}, {}, 0},
    {D3DFMT_R5G6B5, "R5G6B5", Kind::Unorm, 2, {11, 5}, {5, 6}, {0, 5}, {}, 0},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", Kind::Unorm, 2, {10, 5}, {5, 5}, {0, 5}, {}, 0},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", Kind::Unorm, 2, {10, 5}, {5, 5}, {0, 5}, {15, 1}, 0},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", Kind::Unorm, 2, {8, 4}, {4, 4}, {0, 4}, {12, 4}, 0},
    {D3DFMT_X4R4G4B4, "X4R4G4B4", Kind::Unorm, 2, {8, 4}, {4, 4}, {0, 4}, {}, 0},
    {D3DFMT_R3G3B2, "R3G3B2", Kind::Unorm, 1, {5, 3}, {2, 3}, {0, 2}, {}, 0},
    {D3DFMT_A8R3G3B2, "A8R3G3B2", Kind::Unorm, 2, {5, 3}, {2, 3}, {0, 2}, {8, 8}, 0},
    {D3DFMT_A8, "A8", Kind::Unorm, 1, {}, {}, {}, {0, 8}, 0},
    {D3DFMT_A2R10G10B10, "A2R10G10B10", Kind::Unorm, 4, {20, 10}, {10, 10}, {0, 10}, {30, 2}, 0},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", Kind::Unorm, 4, {0, 10}, {10, 10}, {20, 10}, {30, 2}, 0},
    {D3DFMT_G16R16, "G16R16", Kind::Unorm, 4, {0, 16}, {16, 16}, {}, {}, kOne},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", Kind::Unorm, 8, {0, 16}, {16, 16}, {32, 16}, {48, 16}, 0},
    {D3DFMT_L8, "L8", Kind::Lum, 1, {0, 8}, {}, {}, {}, 0},
    {D3DFMT_A8L8, "A8L8", Kind::Lum, 2, {0, 8}, {}, {}, {8, 8}, 0},
    {D3DFMT_A4L4, "A4L4", Kind::Lum, 1, {0, 4}, {}, {}, {4, 4}, 0},
    {D3DFMT_L16, "L16", Kind::Lum, 2, {0, 16}, {}, {}, {}, 0},
    {D3DFMT_V8U8, "V8U8", Kind::Snorm, 2, {0, 8}, {8, 8}, {}, {}, kOne},
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8", Kind::Snorm, 4, {0, 8}, {8, 8}, {16, 8}, {24, 8}, kOne},
    {D3DFMT_V16U16, "V16U16", Kind::Snorm, 4, {0, 16}, {16, 16}, {}, {}, kOne},
    {D3DFMT_L6V5U5, "L6V5U5", Kind::BumpLum, 2, {0, 5}, {5, 5}, {10, 6}, {}, kOne},
    {D3DFMT_X8L8V8U8, "X8L8V8U8", Kind::BumpLum, 4, {0, 8}, {8, 8}, {16, 8}, {}, kOne},
    {D3DFMT_R16F, "R16F", Kind::Float, 2, {0, 16}, {}, {}, {}, kOne},
    {D3DFMT_G16R16F, "G16R16F", Kind::Float, 4, {0, 16}, {16, 16}, {}, {}, kOne},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", Kind::Float, 8, {0, 16}, {16, 16}, {32, 16}, {48, 16}, kOne},
    {D3DFMT_R32F, "R32F", Kind::Float, 4, {0, 32}, {}, {}, {}, kOne},
    {D3DFMT_G32R32F, "G32R32F", Kind::Float, 8, {0, 32}, {32, 32}, {}, {}, kOne},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", Kind::Float, 16, {0, 32}, {32, 32}, {64, 32}, {96, 32}, kOne},
    {D3DFMT_DXT1, "DXT1", Kind::Block, 8, {}, {}, {}, {}, 0},
    {D3DFMT_DXT2, "DXT2", Kind::Block, 16, {}, {}, {}, {}, 0},
    {D3DFMT_DXT3, "DXT3", Kind::Block, 16, {}, {}, {}, {}, 0},
    {D3DFMT_DXT4, "DXT4", Kind::Block, 16, {}, {}, {}, {}, 0},
    {D3DFMT_DXT5, "DXT5", Kind::Block, 16, {}, {}, {}, {}, 0},
    {D3DFMT_P8, "P8", Kind::Palette, 1, {}, {}, {}, {}, 0},
    {D3DFMT_A8P8, "A8P8", Kind::Palette, 2, {}, {}, {}, {8, 8}, 0},
};

const FormatDesc* Find(D3DFORMAT fmt) {
  for (const auto& d : kFormats)
    if (d.fmt == fmt) return &d;
  return nullptr;
}

constexpr size_t kMaxSurfaceBytes = size_t(1) << 30;

// Little-endian field access on pixels of up to 16 bytes.
uint64_t Bits(const uint8_t* p, Field f) {
  if (f.bits == 0) return 0;
  uint64_t v = 0;
  const unsigned first = f.shift / 8, last = (f.shift + f.bits - 1) / 8;
  for (unsigned i = last + 1; i-- > first;) v = (v << 8) | p[i];
  v >>= (f.shift - first * 8);
  return f.bits >= 64 ? v : (v & ((uint64_t(1) << f.bits) - 1));
}

void PutBits(uint8_t* p, Field f, uint64_t v) {
  if (f.bits == 0) return;
  const uint64_t mask = (uint64_t(1) << f.bits) - 1;
  v &= mask;
  for (unsigned bit = 0; bit < f.bits;) {
    const unsigned pos = f.shift + bit;
    const unsigned byte = pos / 8, off = pos % 8;
    const unsigned n = std::min(8u - off, unsigned(f.bits) - bit);
    const uint8_t m = static_cast<uint8_t>(((1u << n) - 1) << off);
    p[byte] = static_cast<uint8_t>((p[byte] & ~m) | ((static_cast<unsigned>(v >> bit) << off) & m));
    bit += n;
  }
}

// ---------------------------------------------------------------------------
// Half floats
// ---------------------------------------------------------------------------

float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 31, man = h & 1023;
  float v;
  if (exp == 0) v = std::ldexp(static_cast<float>(man), -24);
  else if (exp == 31) v = man ? NAN : INFINITY;
  else v = std::ldexp(static_cast<float>(man | 1024), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

uint16_t FloatToHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000;
  if (std::isnan(f)) return static_cast<uint16_t>(sign | 0x7E00);
  const float a = std::fabs(f);
  if (a >= 65520.0f) return static_cast<uint16_t>(sign | 0x7C00);
  if (a < std::ldexp(1.0f, -24)) return static_cast<uint16_t>(sign);
  int e;
  const float m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
  if (e < -13) {                       // subnormal half
    const uint32_t man = static_cast<uint32_t>(std::lrint(std::ldexp(a, 24)));
    return static_cast<uint16_t>(sign | man);
  }
  uint32_t man = static_cast<uint32_t>(std::lrint((m * 2.0f - 1.0f) * 1024.0f));
  int exp = e - 1 + 15;
  if (man == 1024) { man = 0; ++exp; }
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7C00);
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exp) << 10) | man);
}

// ---------------------------------------------------------------------------
// Block codec
// ---------------------------------------------------------------------------

void Color565(uint16_t c, float* out) {
  out[0] = ((c >> 11) & 31) / 31.0f;
  out[1] = ((c >> 5) & 63) / 63.0f;
  out[2] = (c & 31) / 31.0f;
}

// Decodes one 4 x 4 block into 16 RGBA float texels.
void DecodeBlock(D3DFORMAT fmt, const uint8_t* b, float out[16][4]) {
  const uint8_t* colour = fmt == D3DFMT_DXT1 ? b : b + 8;
  const uint16_t c0 = static_cast<uint16_t>(colour[0] | (colour[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(colour[2] | (colour[3] << 8));
  float pal[4][4];
  Color565(c0, pal[0]);
  Color565(c1, pal[1]);
  pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 1.0f;
  if (fmt != D3DFMT_DXT1 || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3.0f;
      pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3.0f;
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      pal[2][k] = (pal[0][k] + pal[1][k]) / 2.0f;
      pal[3][k] = 0.0f;
    }
    pal[3][3] = 0.0f;
  }
  const uint32_t idx = colour[4] | (colour[5] << 8) | (colour[6] << 16) | (static_cast<uint32_t>(colour[7]) << 24);
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(idx >> (2 * i)) & 3], sizeof(float) * 4);
  if (fmt == D3DFMT_DXT2 || fmt == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) out[i][3] = ((b[i / 2] >> ((i & 1) * 4)) & 15) / 15.0f;
  } else if (fmt == D3DFMT_DXT4 || fmt == D3DFMT_DXT5) {
    const float a0 = b[0] / 255.0f, a1 = b[1] / 255.0f;
    float a[8] = {a0, a1};
    if (b[0] > b[1]) {
      for (int k = 2; k < 8; ++k) a[k] = ((8 - k) * a0 + (k - 1) * a1) / 7.0f;
    } else {
      for (int k = 2; k < 6; ++k) a[k] = ((6 - k) * a0 + (k - 1) * a1) / 5.0f;
      a[6] = 0.0f;
      a[7] = 1.0f;
    }
    uint64_t bits = 0;
    for (int k = 7; k >= 2; --k) bits = (bits << 8) | b[k];
    for (int i = 0; i < 16; ++i) out[i][3] = a[(bits >> (3 * i)) & 7];
  }
}

// A channel that is not a number (a float image may hold one) is stored as 0.
float Finite(float v) { return std::isnan(v) ? 0.0f : v; }

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lrint(std::clamp(Finite(v), 0.0f, 1.0f) * 255.0f)); }

void EncodeBlock(D3DFORMAT fmt, const float in[16][4], uint8_t* out) {
  unsigned char rgba[64];
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 4; ++k) rgba[i * 4 + k] = ToByte(in[i][k]);
  if (fmt == D3DFMT_DXT1) {
    stb_compress_dxt_block(out, rgba, 0, STB_DXT_HIGHQUAL);
  } else if (fmt == D3DFMT_DXT5 || fmt == D3DFMT_DXT4) {
    stb_compress_dxt_block(out, rgba, 1, STB_DXT_HIGHQUAL);
  } else {
    for (int i = 0; i < 8; ++i) {
      const unsigned lo = (rgba[(2 * i) * 4 + 3] * 15 + 127) / 255;
      const unsigned hi = (rgba[(2 * i + 1) * 4 + 3] * 15 + 127) / 255;
      out[i] = static_cast<uint8_t>(lo | (hi << 4));
    }
    stb_compress_dxt_block(out + 8, rgba, 0, STB_DXT_HIGHQUAL);
  }
}

// ---------------------------------------------------------------------------
// Channel helpers
// ---------------------------------------------------------------------------

float Unorm(uint64_t v, unsigned bits) { return static_cast<float>(static_cast<double>(v) / static_cast<double>((uint64_t(1) << bits) - 1)); }

float Snorm(uint64_t v, unsigned bits) {
  const int64_t half = int64_t(1) << (bits - 1);
  int64_t s = static_cast<int64_t>(v);
  if (s >= half) s -= 2 * half;
  return std::max(-1.0f, static_cast<float>(s) / static_cast<float>(half - 1));
}

const float kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint64_t ToUnorm(float v, unsigned bits, float ditherOffset) {
  const double maxv = static_cast<double>((uint64_t(1) << bits) - 1);
  double x = std::clamp(static_cast<double>(Finite(v)), 0.0, 1.0) * maxv + ditherOffset;
  x = std::clamp(std::floor(x + 0.5), 0.0, maxv);
  return static_cast<uint64_t>(x);
}

uint64_t ToSnorm(float v, unsigned bits) {
  const double half = static_cast<double>(int64_t(1) << (bits - 1));
  const int64_t s = static_cast<int64_t>(std::lrint(std::clamp(static_cast<double>(Finite(v)), -1.0, 1.0) * (half - 1)));
  return static_cast<uint64_t>(s) & ((uint64_t(1) << bits) - 1);
}

float ReadFloatField(const uint8_t* p, Field f) {
  if (f.bits == 16) return HalfToFloat(static_cast<uint16_t>(Bits(p, f)));
  float v;
  std::memcpy(&v, p + f.shift / 8, 4);
  return v;
}

void WriteFloatField(uint8_t* p, Field f, float v) {
  if (f.bits == 0) return;
  if (f.bits == 16) { PutBits(p, f, FloatToHalf(v)); return; }
  std::memcpy(p + f.shift / 8, &v, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool IsKnownFormat(D3DFORMAT fmt) { return Find(fmt) != nullptr; }
bool FormatFromValue(uint32_t value, D3DFORMAT* out) {
  for (const auto& d : kFormats)
    if (static_cast<uint32_t>(d.fmt) == value) {
      *out = d.fmt;
      return true;
    }
  return false;
}
bool IsCompressed(D3DFORMAT fmt) {
  const FormatDesc* d = Find(fmt);
  return d && d->kind == Kind::Block;
}
bool HasAlpha(D3DFORMAT fmt) {
  const FormatDesc* d = Find(fmt);
  if (!d) return false;
  if (d->kind == Kind::Block) return fmt != D3DFMT_DXT1;
  if (d->kind == Kind::Float) return d->a.bits != 0;
  return d->a.bits != 0 || d->kind == Kind::Palette;
}
const char* FormatName(D3DFORMAT fmt) {
  const FormatDesc* d = Find(fmt);
  return d ? d->name : "unknown";
}

UINT BytesPerPixel(D3DFORMAT fmt) {
  const FormatDesc* d = Find(fmt);
  return d && d->kind != Kind::Block ? d->bytes : 0;
}

size_t RowPitch(D3DFORMAT fmt, UINT width) {
  const FormatDesc* d = Find(fmt);
  if (!d || width == 0 || width > 65536) return 0;
  if (d->kind == Kind::Block) return static_cast<size_t>((width + 3) / 4) * d->bytes;
  return static_cast<size_t>(width) * d->bytes;
}

UINT RowCount(D3DFORMAT fmt, UINT height) { return IsCompressed(fmt) ? (height + 3) / 4 : height; }

size_t SurfaceBytes(D3DFORMAT fmt, UINT width, UINT height) {
  const size_t pitch = RowPitch(fmt, width);
  if (pitch == 0 || height == 0 || height > 65536) return 0;
  const size_t rows = RowCount(fmt, height);
  if (pitch > kMaxSurfaceBytes / rows) return 0;
  return pitch * rows;
}

// ---------------------------------------------------------------------------
// Read
// ---------------------------------------------------------------------------

bool ReadSurface(const uint8_t* bits, size_t pitch, D3DFORMAT fmt, UINT w, UINT h, const uint8_t* palette,
                 RgbaImage* out) {
  const FormatDesc* d = Find(fmt);
  if (!d || !bits || w == 0 || h == 0 || SurfaceBytes(fmt, w, h) == 0) return false;
  out->Resize(w, h);
  if (d->kind == Kind::Block) {
    float texels[16][4];
    for (UINT by = 0; by < (h + 3) / 4; ++by) {
      const uint8_t* row = bits + pitch * by;
      for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
        DecodeBlock(fmt, row + static_cast<size_t>(bx) * d->bytes, texels);
        for (UINT i = 0; i < 16; ++i) {
          const UINT x = bx * 4 + i % 4, y = by * 4 + i / 4;
          if (x < w && y < h) std::memcpy(out->At(x, y), texels[i], sizeof(float) * 4);
        }
      }
    }
    return true;
  }
  if (d->kind == Kind::Palette && !palette) return false;
  for (UINT y = 0; y < h; ++y) {
    const uint8_t* row = bits + pitch * y;
    for (UINT x = 0; x < w; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * d->bytes;
      float* o = out->At(x, y);
      switch (d->kind) {
        case Kind::Unorm:
          o[0] = d->r.bits ? Unorm(Bits(p, d->r), d->r.bits) : d->missing;
          o[1] = d->g.bits ? Unorm(Bits(p, d->g), d->g.bits) : d->missing;
          o[2] = d->b.bits ? Unorm(Bits(p, d->b), d->b.bits) : d->missing;
          o[3] = d->a.bits ? Unorm(Bits(p, d->a), d->a.bits) : 1.0f;
          break;
        case Kind::Lum:
          o[0] = o[1] = o[2] = Unorm(Bits(p, d->r), d->r.bits);
          o[3] = d->a.bits ? Unorm(Bits(p, d->a), d->a.bits) : 1.0f;
          break;
        case Kind::Snorm:
          o[0] = Snorm(Bits(p, d->r), d->r.bits);
          o[1] = Snorm(Bits(p, d->g), d->g.bits);
          o[2] = d->b.bits ? Snorm(Bits(p, d->b), d->b.bits) : d->missing;
          o[3] = d->a.bits ? Snorm(Bits(p, d->a), d->a.bits) : d->missing;
          break;
        case Kind::BumpLum:
          o[0] = Snorm(Bits(p, d->r), d->r.bits);
          o[1] = Snorm(Bits(p, d->g), d->g.bits);
          o[2] = Unorm(Bits(p, d->b), d->b.bits);
          o[3] = 1.0f;
          break;
        case Kind::Float:
          o[0] = ReadFloatField(p, d->r);
          o[1] = d->g.bits ? ReadFloatField(p, d->g) : d->missing;
          o[2] = d->b.bits ? ReadFloatField(p, d->b) : d->missing;
          o[3] = d->a.bits ? ReadFloatField(p, d->a) : d->missing;
          break;
        case Kind::Palette: {
          const uint8_t* e = palette + static_cast<size_t>(p[0]) * 4;
          o[0] = e[0] / 255.0f;
          o[1] = e[1] / 255.0f;
          o[2] = e[2] / 255.0f;
          o[3] = d->a.bits ? p[1] / 255.0f : e[3] / 255.0f;
          break;
        }
        case Kind::Block:
          break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Write
// ---------------------------------------------------------------------------

bool WriteSurface(const RgbaImage& img, D3DFORMAT fmt, uint8_t* bits, size_t pitch, bool dither) {
  const FormatDesc* d = Find(fmt);
  if (!d || !bits || img.width == 0 || img.height == 0 || d->kind == Kind::Palette) return false;
  const UINT w = img.width, h = img.height;
  if (d->kind == Kind::Block) {
    float texels[16][4];
    for (UINT by = 0; by < (h + 3) / 4; ++by) {
      uint8_t* row = bits + pitch * by;
      for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
        for (UINT i = 0; i < 16; ++i) {  // edge texels repeat into partial blocks
          const UINT x = std::min(bx * 4 + i % 4, w - 1), y = std::min(by * 4 + i / 4, h - 1);
          std::memcpy(texels[i], img.At(x, y), sizeof(float) * 4);
        }
        EncodeBlock(fmt, texels, row + static_cast<size_t>(bx) * d->bytes);
      }
    }
    return true;
  }
  for (UINT y = 0; y < h; ++y) {
    uint8_t* row = bits + pitch * y;
    for (UINT x = 0; x < w; ++x) {
      uint8_t* p = row + static_cast<size_t>(x) * d->bytes;
      const float* s = img.At(x, y);
      const float off = dither ? kBayer[y & 3][x & 3] / 16.0f - 0.46875f : 0.0f;
      auto unorm = [&](Field f, float v) {
        if (f.bits) PutBits(p, f, ToUnorm(v, f.bits, f.bits < 8 ? off : 0.0f));
      };
      switch (d->kind) {
        case Kind::Unorm:
          if (d->bytes <= 4 && !d->a.bits) std::memset(p, 0, d->bytes);  // X bits read as 0
          unorm(d->r, s[0]);
          unorm(d->g, s[1]);
          unorm(d->b, s[2]);
          if (d->a.bits) unorm(d->a, s[3]);
          else if (d->bytes == 4 && d->r.bits == 8) p[3] = 0xFF;  // X8: opaque
          break;
        case Kind::Lum: {
          const float l = 0.2125f * s[0] + 0.7154f * s[1] + 0.0721f * s[2];
          unorm(d->r, l);
          unorm(d->a, s[3]);
          break;
        }
        case Kind::Snorm:
          PutBits(p, d->r, ToSnorm(s[0], d->r.bits));
          PutBits(p, d->g, ToSnorm(s[1], d->g.bits));
          if (d->b.bits) PutBits(p, d->b, ToSnorm(s[2], d->b.bits));
          if (d->a.bits) PutBits(p, d->a, ToSnorm(s[3], d->a.bits));
          break;
        case Kind::BumpLum:
          std::memset(p, 0, d->bytes);
          PutBits(p, d->r, ToSnorm(s[0], d->r.bits));
          PutBits(p, d->g, ToSnorm(s[1], d->g.bits));
          unorm(d->b, s[2]);
          break;
        case Kind::Float:
          WriteFloatField(p, d->r, s[0]);
          WriteFloatField(p, d->g, s[1]);
          WriteFloatField(p, d->b, s[2]);
          WriteFloatField(p, d->a, s[3]);
          break;
        case Kind::Block: case Kind::Palette:
          break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Fallbacks
// ---------------------------------------------------------------------------

std::vector<D3DFORMAT> FallbackFormats(D3DFORMAT fmt) {
  switch (fmt) {
    case D3DFMT_R8G8B8: case D3DFMT_X8B8G8R8: case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_X4R4G4B4:
    case D3DFMT_R3G3B2: case D3DFMT_DXT1: case D3DFMT_L8: case D3DFMT_L16:
      return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8R3G3B2:
      return {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
    case D3DFMT_A8L8: case D3DFMT_A4L4: case D3DFMT_A8: case D3DFMT_A8B8G8R8: case D3DFMT_DXT2: case D3DFMT_DXT3:
    case D3DFMT_DXT4: case D3DFMT_DXT5: case D3DFMT_P8: case D3DFMT_A8P8: case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
      return {D3DFMT_A8R8G8B8};
    case D3DFMT_V8U8: case D3DFMT_L6V5U5: case D3DFMT_X8L8V8U8:
      return {D3DFMT_Q8W8V8U8, D3DFMT_V16U16, D3DFMT_A8R8G8B8};
    case D3DFMT_R16F: return {D3DFMT_R32F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8};
    case D3DFMT_G16R16F: return {D3DFMT_G32R32F, D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8};
    case D3DFMT_A16B16G16R16F: return {D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8};
    case D3DFMT_R32F: return {D3DFMT_R16F, D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8};
    case D3DFMT_G16R16: return {D3DFMT_A16B16G16R16, D3DFMT_A8R8G8B8};
    default: return {D3DFMT_A8R8G8B8};
  }
}

}  // namespace d3dx
