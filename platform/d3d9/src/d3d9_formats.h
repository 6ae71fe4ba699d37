// What the layer knows about each D3DFORMAT: its memory layout as the
// application sees it (bytes per pixel or per 4x4 block), the GL texture
// format it lives in, how its bytes reach GL (directly or converted), the
// swizzle that gives the platform's channel defaults, and what it may be used
// for (texture, render target, depth).
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3d9types.h"

namespace bqd3d9 {

enum FormatFlags : uint32_t {
  kFmtTexture = 1u << 0,       // may be a texture
  kFmtRenderTarget = 1u << 1,  // may be rendered to
  kFmtDepth = 1u << 2,         // depth (and maybe stencil) buffer
  kFmtStencil = 1u << 3,
  kFmtCompressed = 1u << 4,    // 4x4 blocks
  kFmtConverted = 1u << 5,     // bytes are converted before upload (no read-back)
  kFmtLockableDepth = 1u << 6, // depth that may be locked
  kFmtDisplay = 1u << 7,       // may be a display mode / adapter format
  kFmtBackBuffer = 1u << 8,    // may be a back buffer
  kFmtBump = 1u << 9,          // signed (bump-map) data
  kFmtFilterable = 1u << 10,
  kFmtAlpha = 1u << 11,        // has an alpha channel the application writes
};

struct FormatInfo {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  uint32_t flags = 0;
  uint32_t bytesPerPixel = 0;   // 0 for block formats
  uint32_t bytesPerBlock = 0;   // 4x4 blocks (DXT)
  GLenum internalFormat = 0;
  GLenum uploadFormat = 0;      // for glTexSubImage / glGetTexImage
  GLenum uploadType = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  const char* name = "";
};

// nullptr for formats the layer does not support.
const FormatInfo* FindFormat(D3DFORMAT format);

// Bytes of one row of `width` pixels (one row of blocks for DXT).
uint32_t RowPitch(const FormatInfo& f, uint32_t width);
// Number of rows of the memory image (block rows for DXT).
uint32_t RowCount(const FormatInfo& f, uint32_t height);
// Bytes of a whole width x height image.
size_t ImageSize(const FormatInfo& f, uint32_t width, uint32_t height);

// Converts `rows` rows of a converted format to the GL upload layout
// (returned buffer, tightly packed, uploadFormat/uploadType of the info).
std::vector<uint8_t> ConvertForUpload(const FormatInfo& f, const uint8_t* src, uint32_t pitch, uint32_t width,
                                      uint32_t rows);

// D3DCOLOR to the bytes of one pixel of a colour format (ColorFill, Clear of
// plain surfaces); false when the format has no such encoding.
bool EncodeColor(const FormatInfo& f, D3DCOLOR color, uint8_t* out);

// Decodes one pixel of an uncompressed colour format to D3DCOLOR-style
// floats (r, g, b, a in 0..1); false when unsupported.
bool DecodePixel(const FormatInfo& f, const uint8_t* p, float rgba[4]);
// Encodes floats (r, g, b, a) as one pixel; false when unsupported.
bool EncodePixel(const FormatInfo& f, const float rgba[4], uint8_t* out);

// GL format of the front image a swap chain shows and reads back for a back
// buffer of format `back`: the back buffer's own one when it has 8-bit
// channels, so that Present copies the frame instead of converting it (a
// converting blit is drawn pixel by pixel on a software renderer), GL_RGBA8
// otherwise.
GLenum FrontImageFormat(const FormatInfo& back);

// Name for logs ("D3DFMT_A8R8G8B8", or the number).
const char* FormatName(D3DFORMAT format);

}  // namespace bqd3d9
