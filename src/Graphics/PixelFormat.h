// Single texels of locked Direct3D 9 surfaces as normalised floats, and the
// texture-wide operations built on them: copying the colour of one texture
// into another across formats, and alpha derived from colour intensity.
//
// Supported groups: A8R8G8B8/X8R8G8B8, R8G8B8, R5G6B5, X1R5G5B5/A1R5G5B5,
// A4R4G4B4/X4R4G4B4, A8R3G3B2, V8U8, L6V5U5. Any other format reads as zeros
// and is never written.
#pragma once

#include <d3d9.h>

#include <array>
#include <functional>

struct PixelRGBA {
  float r = 0, g = 0, b = 0, a = 0;
};

// Reads texel `index` of a locked row.
void ReadPixel(const void* row, D3DFORMAT format, unsigned index, PixelRGBA& out);
// Writes the colour channels of texel `index`; its alpha (and X) bits stay.
// Values are truncated toward zero and masked to the channel, not clamped.
void WritePixel(void* row, D3DFORMAT format, unsigned index, const PixelRGBA& in);

// Bytes per texel of a supported format, 0 for any other.
unsigned PixelFormatBytes(D3DFORMAT format);

// Copies the colour of `source` into `destination` over the common area,
// keeping the destination's alpha. True when both have the same size and
// both locks succeeded.
bool CopyTextureLevel(IDirect3DSurface9* destination, IDirect3DSurface9* source);
// The same for every level the two textures have in common. True only when
// the level counts and all copied sizes are equal and no lock failed.
// DXT sources are refused.
bool CopyTextureLevels(IDirect3DTexture9* destination, IDirect3DTexture9* source);

// Every texel's alpha on every level becomes the mean of its normalised
// colour channels. Formats without alpha are left unchanged.
void SetTextureAlphaFromIntensity(IDirect3DTexture9* texture);

// The same for one surface.
void SetSurfaceAlphaFromIntensity(IDirect3DSurface9* surface);

// Fills. Every texel of the surface (of each level, at the level's own
// size) is written, colour and alpha, truncated as WritePixel truncates;
// channels the format lacks are left out. False when a lock fails or the
// format is not supported.
// RGB and alpha from one colour.
bool FillSurfaceWithColor(IDirect3DSurface9* surface, const PixelRGBA& color);
// RGB from a table of float triples indexed by column x, then row y:
// texel (x, y) takes table[(x * rows + y) * 3 ...]; alpha is the mean of
// the three. Texels outside the table's columns and rows are left alone.
bool FillSurfaceFromArray(IDirect3DSurface9* surface, const float* table, UINT columns, UINT rows);
bool FillTextureFromArray(IDirect3DTexture9* texture, const float* table, UINT columns, UINT rows);
// RGB from the caller's function of (level, x, y); alpha the mean.
using TexelFunction = std::function<std::array<float, 3>(UINT level, UINT x, UINT y)>;
bool FillTextureFromFunction(IDirect3DTexture9* texture, const TexelFunction& function);

// True when both formats are supported and lay their channels out alike
// (texel size, and position and width of every channel).
bool ChannelLayoutsEqual(D3DFORMAT a, D3DFORMAT b);

// Copies the alpha of `alpha` (its alpha channel, or the mean of its colour
// when it has none) into the alpha channel of `diffuse`, level by level over
// the common area; the colour stays. True when the level counts and sizes
// are equal and nothing failed; DXT textures and a diffuse format without
// alpha are refused with a log line.
bool CombineDiffuseAndAlpha(IDirect3DTexture9* diffuse, IDirect3DTexture9* alpha);
