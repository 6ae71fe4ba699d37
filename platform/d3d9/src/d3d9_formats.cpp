// The format table and the few pixel conversions the layer does on the CPU.
#include "d3d9_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3dx9math.h"

namespace bqd3d9 {
namespace {

// Short aliases for the swizzle arguments; ONE and ZERO make a sampled channel read a constant 1
// or 0 whatever the texture holds.
constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO;

// Base flags for sampled colour formats; kColorRt adds render-target use on top of them.
constexpr uint32_t kColorTex = kFmtTexture | kFmtFilterable;
constexpr uint32_t kColorRt = kColorTex | kFmtRenderTarget;

// The swizzle defaults to identity; entries without a real alpha pass ONE as the fourth swizzle so
// alpha samples as 1.
FormatInfo Make(D3DFORMAT f, uint32_t flags, uint32_t bpp, GLenum internal, GLenum fmt, GLenum type,
                const char* name, GLint s0 = R, GLint s1 = G, GLint s2 = B, GLint s3 = A) {
  FormatInfo i;
  i.format = f;
  i.flags = flags;
  i.bytesPerPixel = bpp;
  i.internalFormat = internal;
  i.uploadFormat = fmt;
  i.uploadType = type;
  i.swizzle[0] = s0;
  i.swizzle[1] = s1;
  i.swizzle[2] = s2;
  i.swizzle[3] = s3;
  i.name = name;
  return i;
}

// Block entries keep bytesPerPixel, uploadFormat and uploadType at 0, so their sizes come only
// from bytesPerBlock through RowPitch. Every block entry also gets kFmtAlpha.
FormatInfo Block(D3DFORMAT f, uint32_t bytes, GLenum internal, const char* name) {
  FormatInfo i = Make(f, kFmtTexture | kFmtFilterable | kFmtCompressed | kFmtAlpha, 0, internal, 0, 0, name);
  i.bytesPerBlock = bytes;
  return i;
}

// The table is built once by the lambda on the first call and never changes after, so pointers
// handed out by FindFormat stay valid for the rest of the program. Each D3DFORMAT appears once, so
// the first match in FindFormat is the only one.
const std::vector<FormatInfo>& Table() {
  static const std::vector<FormatInfo> table = [] {
    std::vector<FormatInfo> t;
    // 32-bit colour: the bytes are B, G, R, A in memory.
    t.push_back(Make(D3DFMT_A8R8G8B8, kColorRt | kFmtBackBuffer | kFmtAlpha, 4, GL_RGBA8, GL_BGRA,
                     GL_UNSIGNED_BYTE, "D3DFMT_A8R8G8B8"));
    // Stored as GL_RGB8 but uploaded as four-byte BGRA; the unused fourth byte never reaches
    // sampling because alpha is swizzled to ONE.
    t.push_back(Make(D3DFMT_X8R8G8B8, kColorRt | kFmtBackBuffer | kFmtDisplay, 4, GL_RGB8, GL_BGRA,
                     GL_UNSIGNED_BYTE, "D3DFMT_X8R8G8B8", R, G, B, ONE));
    t.push_back(Make(D3DFMT_A8B8G8R8, kColorRt | kFmtAlpha, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,
                     "D3DFMT_A8B8G8R8"));
    t.push_back(Make(D3DFMT_X8B8G8R8, kColorRt, 4, GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, "D3DFMT_X8B8G8R8", R, G, B,
                     ONE));
    t.push_back(Make(D3DFMT_R8G8B8, kColorTex, 3, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, "D3DFMT_R8G8B8", R, G, B,
                     ONE));
    t.push_back(Make(D3DFMT_A2R10G10B10, kColorRt | kFmtAlpha, 4, GL_RGB10_A2, GL_BGRA,
                     GL_UNSIGNED_INT_2_10_10_10_REV, "D3DFMT_A2R10G10B10"));
    t.push_back(Make(D3DFMT_A2B10G10R10, kColorRt | kFmtAlpha, 4, GL_RGB10_A2, GL_RGBA,
                     GL_UNSIGNED_INT_2_10_10_10_REV, "D3DFMT_A2B10G10R10"));
    // 16-bit colour.
    t.push_back(Make(D3DFMT_R5G6B5, kColorRt | kFmtBackBuffer | kFmtDisplay, 2, GL_RGB565, GL_RGB,
                     GL_UNSIGNED_SHORT_5_6_5, "D3DFMT_R5G6B5", R, G, B, ONE));
    // The X variant shares GL_RGB5_A1 with A1R5G5B5; the ONE alpha swizzle hides whatever the top
    // bit holds.
    t.push_back(Make(D3DFMT_X1R5G5B5, kColorRt | kFmtBackBuffer | kFmtDisplay, 2, GL_RGB5_A1, GL_BGRA,
                     GL_UNSIGNED_SHORT_1_5_5_5_REV, "D3DFMT_X1R5G5B5", R, G, B, ONE));
    t.push_back(Make(D3DFMT_A1R5G5B5, kColorRt | kFmtBackBuffer | kFmtAlpha, 2, GL_RGB5_A1, GL_BGRA,
                     GL_UNSIGNED_SHORT_1_5_5_5_REV, "D3DFMT_A1R5G5B5"));
    t.push_back(Make(D3DFMT_A4R4G4B4, kColorRt | kFmtAlpha, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV,
                     "D3DFMT_A4R4G4B4"));
    // Same storage as A4R4G4B4; the top nibble is ignored through the ONE alpha swizzle.
    t.push_back(Make(D3DFMT_X4R4G4B4, kColorRt, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV,
                     "D3DFMT_X4R4G4B4", R, G, B, ONE));
    t.push_back(Make(D3DFMT_R3G3B2, kColorTex, 1, GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, "D3DFMT_R3G3B2",
                     R, G, B, ONE));
    // Application memory is 2 bytes per pixel, but kFmtConverted routes it through
    // ConvertForUpload, which widens each pixel to 4 RGBA8 bytes matching GL_RGBA/GL_UNSIGNED_BYTE
    // here.
    t.push_back(Make(D3DFMT_A8R3G3B2, kColorTex | kFmtConverted | kFmtAlpha, 2, GL_RGBA8, GL_RGBA,
                     GL_UNSIGNED_BYTE, "D3DFMT_A8R3G3B2"));
    // Two-channel format; blue and alpha are forced to one.
    t.push_back(Make(D3DFMT_G16R16, kColorRt, 4, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, "D3DFMT_G16R16", R, G, ONE,
                     ONE));
    t.push_back(Make(D3DFMT_A16B16G16R16, kColorRt | kFmtAlpha, 8, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT,
                     "D3DFMT_A16B16G16R16"));
    // Alpha and luminance: A8 reads (0, 0, 0, a), L8 (l, l, l, 1), A8L8 (l, l, l, a).
    t.push_back(Make(D3DFMT_A8, kColorTex | kFmtAlpha, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, "D3DFMT_A8", ZERO, ZERO,
                     ZERO, R));
    // Red is replicated to all three colour channels so the single stored value reads as grey.
    t.push_back(Make(D3DFMT_L8, kColorTex, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, "D3DFMT_L8", R, R, R, ONE));
    t.push_back(Make(D3DFMT_L16, kColorTex, 2, GL_R16, GL_RED, GL_UNSIGNED_SHORT, "D3DFMT_L16", R, R, R, ONE));
    // The first byte is luminance and lands in red, the second is alpha in green; the R, R, R, G
    // swizzle spreads them out.
    t.push_back(Make(D3DFMT_A8L8, kColorTex | kFmtAlpha, 2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, "D3DFMT_A8L8", R, R,
                     R, G));
    // One byte per pixel in application memory, split into two RG8 bytes by ConvertForUpload so it
    // can share A8L8's swizzle.
    t.push_back(Make(D3DFMT_A4L4, kColorTex | kFmtConverted | kFmtAlpha, 1, GL_RG8, GL_RG, GL_UNSIGNED_BYTE,
                     "D3DFMT_A4L4", R, R, R, G));
    // Signed (bump) formats: u in red, v in green, luminance in blue.
    t.push_back(Make(D3DFMT_V8U8, kColorTex | kFmtBump, 2, GL_RG8_SNORM, GL_RG, GL_BYTE, "D3DFMT_V8U8", R, G, ONE,
                     ONE));
    // All four signed channels are kept, so the swizzle stays identity.
    t.push_back(Make(D3DFMT_Q8W8V8U8, kColorTex | kFmtBump, 4, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE,
                     "D3DFMT_Q8W8V8U8"));
    t.push_back(Make(D3DFMT_V16U16, kColorTex | kFmtBump, 4, GL_RG16_SNORM, GL_RG, GL_SHORT, "D3DFMT_V16U16", R,
                     G, ONE, ONE));
    // Two bytes in application memory, expanded to four floats (16 bytes) per pixel by
    // ConvertForUpload to match GL_RGBA/GL_FLOAT.
    t.push_back(Make(D3DFMT_L6V5U5, kColorTex | kFmtBump | kFmtConverted, 2, GL_RGBA16F, GL_RGBA, GL_FLOAT,
                     "D3DFMT_L6V5U5"));
    // Same converted path as L6V5U5 but with four source bytes per pixel; the fourth byte is not
    // read.
    t.push_back(Make(D3DFMT_X8L8V8U8, kColorTex | kFmtBump | kFmtConverted, 4, GL_RGBA16F, GL_RGBA, GL_FLOAT,
                     "D3DFMT_X8L8V8U8"));
    // Floating point: missing channels read as one.
    t.push_back(Make(D3DFMT_R16F, kColorRt, 2, GL_R16F, GL_RED, GL_HALF_FLOAT, "D3DFMT_R16F", R, ONE, ONE, ONE));
    t.push_back(Make(D3DFMT_G16R16F, kColorRt, 4, GL_RG16F, GL_RG, GL_HALF_FLOAT, "D3DFMT_G16R16F", R, G, ONE,
                     ONE));
    t.push_back(Make(D3DFMT_A16B16G16R16F, kColorRt | kFmtAlpha, 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
                     "D3DFMT_A16B16G16R16F"));
    t.push_back(Make(D3DFMT_R32F, kColorRt, 4, GL_R32F, GL_RED, GL_FLOAT, "D3DFMT_R32F", R, ONE, ONE, ONE));
    t.push_back(Make(D3DFMT_G32R32F, kColorRt, 8, GL_RG32F, GL_RG, GL_FLOAT, "D3DFMT_G32R32F", R, G, ONE, ONE));
    t.push_back(Make(D3DFMT_A32B32G32R32F, kColorRt | kFmtAlpha, 16, GL_RGBA32F, GL_RGBA, GL_FLOAT,
                     "D3DFMT_A32B32G32R32F"));
    // Block compressed.
    t.push_back(Block(D3DFMT_DXT1, 8, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, "D3DFMT_DXT1"));
    // DXT2 maps to the same GL format as DXT3 (and DXT4 to DXT5), so GL stores and samples each
    // pair identically.
    t.push_back(Block(D3DFMT_DXT2, 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, "D3DFMT_DXT2"));
    t.push_back(Block(D3DFMT_DXT3, 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, "D3DFMT_DXT3"));
    t.push_back(Block(D3DFMT_DXT4, 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "D3DFMT_DXT4"));
    t.push_back(Block(D3DFMT_DXT5, 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "D3DFMT_DXT5"));
    // Depth and stencil.
    t.push_back(Make(D3DFMT_D16, kFmtDepth, 2, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,
                     "D3DFMT_D16"));
    // Identical GL storage to D3DFMT_D16; only kFmtLockableDepth tells them apart.
    t.push_back(Make(D3DFMT_D16_LOCKABLE, kFmtDepth | kFmtLockableDepth, 2, GL_DEPTH_COMPONENT16,
                     GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, "D3DFMT_D16_LOCKABLE"));
    t.push_back(Make(D3DFMT_D24X8, kFmtDepth, 4, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     "D3DFMT_D24X8"));
    t.push_back(Make(D3DFMT_D24S8, kFmtDepth | kFmtStencil, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL,
                     GL_UNSIGNED_INT_24_8, "D3DFMT_D24S8"));
    // D24X4S4 and D15S1 are both stored as GL_DEPTH24_STENCIL8 with the 24_8 upload type, exactly
    // like D24S8.
    t.push_back(Make(D3DFMT_D24X4S4, kFmtDepth | kFmtStencil, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL,
                     GL_UNSIGNED_INT_24_8, "D3DFMT_D24X4S4"));
    t.push_back(Make(D3DFMT_D15S1, kFmtDepth | kFmtStencil, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL,
                     GL_UNSIGNED_INT_24_8, "D3DFMT_D15S1"));
    t.push_back(Make(D3DFMT_D32, kFmtDepth, 4, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     "D3DFMT_D32"));
    t.push_back(Make(D3DFMT_D32F_LOCKABLE, kFmtDepth | kFmtLockableDepth, 4, GL_DEPTH_COMPONENT32F,
                     GL_DEPTH_COMPONENT, GL_FLOAT, "D3DFMT_D32F_LOCKABLE"));
    // Uses a 32-bit float depth with 8-bit stencil, uploaded with the packed float/uint 64-bit
    // layout.
    t.push_back(Make(D3DFMT_D24FS8, kFmtDepth | kFmtStencil, 4, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL,
                     GL_FLOAT_32_UNSIGNED_INT_24_8_REV, "D3DFMT_D24FS8"));
    return t;
  }();
  return table;
}

// Rescales a bits-wide value to 0..255 with rounding; v must not exceed the maximum and bits must
// be at least 1. Example for 4 bits: max 15, v=8 gives (2040+7)/15 = 136, v=15 gives 255.
uint8_t Expand(uint32_t v, uint32_t bits) {
  const uint32_t max = (1u << bits) - 1u;
  return static_cast<uint8_t>((v * 255u + max / 2u) / max);
}

// NaN becomes 0, values are clamped to 0..1, then rounded to the nearest step. Example for 5 bits:
// f=0.5 gives 0.5*31+0.5 = 16; f=-2 gives 0; f=7 gives 31.
uint32_t Quantise(float f, uint32_t bits) {
  const float max = static_cast<float>((1u << bits) - 1u);
  const float c = std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f);
  return static_cast<uint32_t>(c * max + 0.5f);
}

// Divides by the largest positive value and clamps only the low end, so the most negative code
// maps to -1. Example for 5 bits: max 15, v=-16 gives -1.067 clamped to -1, v=15 gives 1.
float SignedNorm(int v, int bits) {
  const float max = static_cast<float>((1 << (bits - 1)) - 1);
  return std::max(-1.0f, static_cast<float>(v) / max);
}

}  // namespace

// Linear search over the static table; returns nullptr for any value not listed there.
const FormatInfo* FindFormat(D3DFORMAT format) {
  for (const FormatInfo& f : Table()) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

// Keeps GL_RGB8 or GL_RGBA8 as they are; anything else, e.g. GL_RGB10_A2 of A2R10G10B10 or
// GL_RGB565, becomes GL_RGBA8.
GLenum FrontImageFormat(const FormatInfo& back) {
  return back.internalFormat == GL_RGB8 || back.internalFormat == GL_RGBA8 ? back.internalFormat : GL_RGBA8;
}

uint32_t RowPitch(const FormatInfo& f, uint32_t width) {
  // Widths are rounded up to whole 4-pixel blocks with at least one block, so width 0 to 4 takes
  // one block. Example DXT1 width 10: 3 blocks times 8 gives 24 bytes.
  if (f.flags & kFmtCompressed) return std::max(1u, (width + 3u) / 4u) * f.bytesPerBlock;
  return width * f.bytesPerPixel;
}

uint32_t RowCount(const FormatInfo& f, uint32_t height) {
  // Block rows round up the same way, so even height 0 gives one row; uncompressed heights pass
  // through unchanged.
  if (f.flags & kFmtCompressed) return std::max(1u, (height + 3u) / 4u);
  return height;
}

size_t ImageSize(const FormatInfo& f, uint32_t width, uint32_t height) {
  // The cast makes the multiplication happen in size_t. Example DXT5 16x8: pitch 4*16 = 64, rows
  // 2, size 128.
  return static_cast<size_t>(RowPitch(f, width)) * RowCount(f, height);
}

std::vector<uint8_t> ConvertForUpload(const FormatInfo& f, const uint8_t* src, uint32_t pitch, uint32_t width,
                                      uint32_t rows) {
  // Formats outside the three cases below leave this empty. Output is tightly packed (width times
  // output bytes per row), while src is stepped by the caller's pitch.
  std::vector<uint8_t> out;
  switch (f.format) {
    case D3DFMT_A4L4: {
      out.resize(static_cast<size_t>(width) * rows * 2);
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t v = src[y * pitch + x];
          // Low nibble is luminance (red) and high nibble is alpha (green), matching the R, R, R,
          // G swizzle. Example 0x8F: red 255, green 136.
          out[(y * width + x) * 2 + 0] = Expand(v & 0xfu, 4);
          out[(y * width + x) * 2 + 1] = Expand(v >> 4, 4);
        }
      }
      break;
    }
    case D3DFMT_A8R3G3B2: {
      out.resize(static_cast<size_t>(width) * rows * 4);
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          uint16_t v;
          // memcpy reads the 16-bit pixel without an alignment requirement, in host byte order.
          std::memcpy(&v, src + y * pitch + x * 2, 2);
          uint8_t* o = &out[(y * width + x) * 4];
          // Red is bits 7..5, green 4..2, blue 1..0 and alpha the high byte. Example 0x80E0: red
          // 255, green 0, blue 0, alpha 128.
          o[0] = Expand((v >> 5) & 7u, 3);
          o[1] = Expand((v >> 2) & 7u, 3);
          o[2] = Expand(v & 3u, 2);
          o[3] = static_cast<uint8_t>(v >> 8);
        }
      }
      break;
    }
    case D3DFMT_L6V5U5:
    case D3DFMT_X8L8V8U8: {
      out.resize(static_cast<size_t>(width) * rows * 16);
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          float px[4];
          if (f.format == D3DFMT_L6V5U5) {
            uint16_t v;
            std::memcpy(&v, src + y * pitch + x * 2, 2);
            // Sign-extends the 5-bit u field: when bit 4 is set, 32 is subtracted, so raw 0x1F
            // becomes -1. v uses bits 9..5 with bit 9 (0x200) as its sign.
            const int u5 = static_cast<int>(v & 0x1fu) - ((v & 0x10u) ? 32 : 0);
            const int v5 = static_cast<int>((v >> 5) & 0x1fu) - ((v & 0x200u) ? 32 : 0);
            px[0] = SignedNorm(u5, 5);
            px[1] = SignedNorm(v5, 5);
            // The top 6 bits are unsigned luminance, scaled by 63.
            px[2] = static_cast<float>(v >> 10) / 63.0f;
          } else {
            const uint8_t* p = src + y * pitch + x * 4;
            // u and v are signed bytes, luminance is the unsigned third byte.
            px[0] = SignedNorm(static_cast<int8_t>(p[0]), 8);
            px[1] = SignedNorm(static_cast<int8_t>(p[1]), 8);
            px[2] = p[2] / 255.0f;
          }
          px[3] = 1.0f;
          // Four floats of 16 bytes match the GL_RGBA/GL_FLOAT upload of these entries.
          std::memcpy(&out[(y * width + x) * 16], px, 16);
        }
      }
      break;
    }
    default:
      break;
  }
  return out;
}

bool EncodeColor(const FormatInfo& f, D3DCOLOR color, uint8_t* out) {
  // D3DCOLOR packs A, R, G, B from high byte to low; each channel is scaled to 0..1 and
  // re-quantised by EncodePixel. Example 0x80FF0000 gives r=1, a=128/255, which encodes back to
  // bytes 0xFF and 0x80 in 8-bit formats.
  const float rgba[4] = {((color >> 16) & 0xff) / 255.0f, ((color >> 8) & 0xff) / 255.0f, (color & 0xff) / 255.0f,
                         ((color >> 24) & 0xff) / 255.0f};
  return EncodePixel(f, rgba, out);
}

bool DecodePixel(const FormatInfo& f, const uint8_t* p, float c[4]) {
  auto u8 = [&](int i) { return p[i] / 255.0f; };
  uint16_t w = 0;
  uint32_t d = 0;
  // Loads the packed word used by the 16- and 32-bit cases, in host byte order; other sizes read
  // bytes through u8 instead.
  if (f.bytesPerPixel == 2) std::memcpy(&w, p, 2);
  if (f.bytesPerPixel == 4) std::memcpy(&d, p, 4);
  switch (f.format) {
    // Memory order is B, G, R, A, so red comes from byte 2.
    case D3DFMT_A8R8G8B8: c[0] = u8(2); c[1] = u8(1); c[2] = u8(0); c[3] = u8(3); return true;
    case D3DFMT_X8R8G8B8: c[0] = u8(2); c[1] = u8(1); c[2] = u8(0); c[3] = 1.0f; return true;
    case D3DFMT_A8B8G8R8: c[0] = u8(0); c[1] = u8(1); c[2] = u8(2); c[3] = u8(3); return true;
    case D3DFMT_X8B8G8R8: c[0] = u8(0); c[1] = u8(1); c[2] = u8(2); c[3] = 1.0f; return true;
    case D3DFMT_R8G8B8: c[0] = u8(2); c[1] = u8(1); c[2] = u8(0); c[3] = 1.0f; return true;
    case D3DFMT_R5G6B5:
      // Red is the top 5 bits. Example 0xF800: red 31 expands to 255, giving 1.0; green and blue
      // are 0.
      c[0] = Expand(w >> 11, 5) / 255.0f; c[1] = Expand((w >> 5) & 63u, 6) / 255.0f;
      c[2] = Expand(w & 31u, 5) / 255.0f; c[3] = 1.0f;
      return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      c[0] = Expand((w >> 10) & 31u, 5) / 255.0f; c[1] = Expand((w >> 5) & 31u, 5) / 255.0f;
      c[2] = Expand(w & 31u, 5) / 255.0f;
      // Only A1R5G5B5 reads bit 15 as alpha; the X variant always decodes alpha as 1.
      c[3] = f.format == D3DFMT_A1R5G5B5 ? ((w >> 15) ? 1.0f : 0.0f) : 1.0f;
      return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      c[0] = Expand((w >> 8) & 15u, 4) / 255.0f; c[1] = Expand((w >> 4) & 15u, 4) / 255.0f;
      c[2] = Expand(w & 15u, 4) / 255.0f;
      c[3] = f.format == D3DFMT_A4R4G4B4 ? Expand(w >> 12, 4) / 255.0f : 1.0f;
      return true;
    case D3DFMT_A8: c[0] = c[1] = c[2] = 0.0f; c[3] = u8(0); return true;
    case D3DFMT_L8: c[0] = c[1] = c[2] = u8(0); c[3] = 1.0f; return true;
    case D3DFMT_A8L8: c[0] = c[1] = c[2] = u8(0); c[3] = u8(1); return true;
    case D3DFMT_A2R10G10B10:
      c[0] = ((d >> 20) & 1023u) / 1023.0f; c[1] = ((d >> 10) & 1023u) / 1023.0f; c[2] = (d & 1023u) / 1023.0f;
      // The 2-bit alpha field gives 0, 1/3, 2/3 or 1.
      c[3] = (d >> 30) / 3.0f;
      return true;
    case D3DFMT_R32F: { float v; std::memcpy(&v, p, 4); c[0] = v; c[1] = c[2] = c[3] = 1.0f; return true; }
    // The four floats are copied in memory order straight into r, g, b, a.
    case D3DFMT_A32B32G32R32F: std::memcpy(c, p, 16); return true;
    case D3DFMT_R16F: {
      // The half-float bits are widened to float through D3DXFLOAT16's conversion to float.
      D3DXFLOAT16 h; std::memcpy(&h.value, p, 2); c[0] = h; c[1] = c[2] = c[3] = 1.0f; return true;
    }
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) { D3DXFLOAT16 h; std::memcpy(&h.value, p + 2 * i, 2); c[i] = h; }
      return true;
    // Any other format, including block, depth, bump, converted and the remaining colour formats,
    // returns false with c left unwritten.
    default:
      return false;
  }
}

bool EncodePixel(const FormatInfo& f, const float c[4], uint8_t* p) {
  // Quantises channel i of c to one byte.
  auto b8 = [&](int i) { return static_cast<uint8_t>(Quantise(c[i], 8)); };
  uint16_t w = 0;
  uint32_t d = 0;
  switch (f.format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8:
      // The X variants write 0xff into the unused byte instead of the alpha.
      p[0] = b8(2); p[1] = b8(1); p[2] = b8(0); p[3] = f.format == D3DFMT_X8R8G8B8 ? 0xff : b8(3);
      return true;
    case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8:
      p[0] = b8(0); p[1] = b8(1); p[2] = b8(2); p[3] = f.format == D3DFMT_X8B8G8R8 ? 0xff : b8(3);
      return true;
    case D3DFMT_R8G8B8: p[0] = b8(2); p[1] = b8(1); p[2] = b8(0); return true;
    case D3DFMT_R5G6B5:
      // The 16-bit cases only build w and break, so the shared memcpy after the switch stores it
      // in the same host byte order DecodePixel reads.
      w = static_cast<uint16_t>((Quantise(c[0], 5) << 11) | (Quantise(c[1], 6) << 5) | Quantise(c[2], 5));
      break;
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
      // The top bit is always set for X1R5G5B5; for A1R5G5B5 it is set when alpha is at least 0.5.
      w = static_cast<uint16_t>((Quantise(c[0], 5) << 10) | (Quantise(c[1], 5) << 5) | Quantise(c[2], 5) |
                                ((f.format == D3DFMT_X1R5G5B5 || c[3] >= 0.5f) ? 0x8000u : 0u));
      break;
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
      w = static_cast<uint16_t>((Quantise(c[0], 4) << 8) | (Quantise(c[1], 4) << 4) | Quantise(c[2], 4) |
                                ((f.format == D3DFMT_X4R4G4B4 ? 15u : Quantise(c[3], 4)) << 12));
      break;
    // A8 keeps only alpha, L8 only red, and A8L8 red then alpha; the other channels are dropped.
    case D3DFMT_A8: p[0] = b8(3); return true;
    case D3DFMT_L8: p[0] = b8(0); return true;
    case D3DFMT_A8L8: p[0] = b8(0); p[1] = b8(3); return true;
    case D3DFMT_A2R10G10B10:
      // Example alpha 1.0 quantises to 3 in the top two bits; red, green and blue take 10 bits
      // each below it.
      d = (Quantise(c[3], 2) << 30) | (Quantise(c[0], 10) << 20) | (Quantise(c[1], 10) << 10) | Quantise(c[2], 10);
      std::memcpy(p, &d, 4);
      return true;
    // Float formats copy c unclamped and unrounded.
    case D3DFMT_R32F: std::memcpy(p, c, 4); return true;
    case D3DFMT_A32B32G32R32F: std::memcpy(p, c, 16); return true;
    // The float is narrowed to half precision through the D3DXFLOAT16 constructor.
    case D3DFMT_R16F: { D3DXFLOAT16 h(c[0]); std::memcpy(p, &h.value, 2); return true; }
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) { D3DXFLOAT16 h(c[i]); std::memcpy(p + 2 * i, &h.value, 2); }
      return true;
    default:
      // Unsupported formats return false without writing to p.
      return false;
  }
  std::memcpy(p, &w, 2);
  return true;
}

const char* FormatName(D3DFORMAT format) {
  if (const FormatInfo* f = FindFormat(format)) return f->name;
  // The buffer is per thread, so the returned text stays valid until the next call on the same
  // thread that names an unknown format. Example: value 1234 gives "format 1234".
  static thread_local char buffer[32];
  std::snprintf(buffer, sizeof buffer, "format %u", static_cast<unsigned>(format));
  return buffer;
}

}  // namespace bqd3d9
