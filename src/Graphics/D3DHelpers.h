// Small Direct3D routines shared by the drawing code.
//
//   screen quads DrawTexturedQuad, DrawTexturedQuadAlpha (DXUtil::DrwaRect
//                is in DXUtil.h)
//   gamma        LinearGammaCurve, PowerGammaCurve, ApplyGammaRamp
//   fog          FogParameters, SetTableFog, SetVertexFog
//   set-up       InitMaterial, InitLight, GetCubeMapViewMatrix
//   colour key   ColorKeyForFormat, ColorKeyTexture
//   frustum      IsPointInFrustum, IsCubeInFrustum
//   loading      LoadTextureFromStorage(Ex), LoadCubeTextureFromStorage,
//                CreateTextureFromFileAccounted, AssembleShaderFromFile
//   screen       GetRenderTargetDesc, ProjectToScreen
//   cursor       CreateCursorSurface, SetDeviceCursor
//
// Render thread only. States go through the process-wide state cache; the
// drawing helpers set theirs inside a save level of their own, so every
// render, stage and sampler state is as it was afterwards (texture, FVF and
// shaders stay as they set them).
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>
#include <windows.h>

#include <cstdint>

// ---------------------------------------------------------------------------
// Screen quads
// ---------------------------------------------------------------------------

// Draws the texture over the rectangle (left, top, right, bottom in pixels;
// u, v from 0 at the left/top to 1 at the right/bottom) with the diffuse
// colour on every vertex. The texture alpha is multiplied by alpha / 255.
// With the multiplying blend (DESTCOLOR, SRCCOLOR) the colour is texture x
// diffuse, fading toward neutral grey 0x7F7F7F as alpha falls; with any other
// blend it is the texture's. A null device stands for the state cache's.
void DrawTexturedQuad(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                      D3DBLEND srcBlend, D3DBLEND destBlend, bool alphaBlend, D3DCOLOR diffuse);
// DrawTexturedQuad with SRCALPHA, INVSRCALPHA.
void DrawTexturedQuadAlpha(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                           bool alphaBlend, D3DCOLOR diffuse);

// ---------------------------------------------------------------------------
// Gamma
// ---------------------------------------------------------------------------

// The curves the application passes to ApplyGammaRamp (entry, parameter).
using GammaCurve = WORD (*)(WORD entry, float parameter);
// The integer part of entry x parameter (for parameters up to 1).
WORD LinearGammaCurve(WORD entry, float parameter);
// The integer part of 65535 x (entry / 65535)^(1 / parameter) (above 1).
WORD PowerGammaCurve(WORD entry, float parameter);
// The first call saves the device's ramp (entries shifted left by 8 bits,
// low 16 bits kept); every call sets entries 2-255 of each channel to
// curve(saved entry, parameter), keeping entries 0 and 1.
void ApplyGammaRamp(IDirect3DDevice9* device, GammaCurve curve, float parameter);
// Forgets the saved ramp (for tests and a new device).
void ResetSavedGammaRamp();

// ---------------------------------------------------------------------------
// Fog
// ---------------------------------------------------------------------------
struct FogParameters {
  D3DCOLOR color = 0;
  D3DFOGMODE mode = D3DFOG_NONE;
  BOOL rangeFog = FALSE;
  float density = 0.0f, start = 0.0f, end = 0.0f;
};
void SetTableFog(const FogParameters& fog);
void SetVertexFog(const FogParameters& fog);

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------
void InitMaterial(D3DMATERIAL9& material, float r, float g, float b, float a);
void InitLight(D3DLIGHT9& light, D3DLIGHTTYPE type, float x, float y, float z);
// The view toward face 0-5 (+X, -X, +Y, -Y, +Z, -Z) from the origin.
D3DXMATRIX GetCubeMapViewMatrix(DWORD face);

// ---------------------------------------------------------------------------
// Colour key
// ---------------------------------------------------------------------------

// The key in the texel format, or false for a format without a key form.
bool ColorKeyForFormat(D3DFORMAT format, D3DCOLOR key, uint32_t* texel);
// Every texel of level 0 equal to the key becomes 0. E_FAIL for other
// formats or a failed lock.
HRESULT ColorKeyTexture(IDirect3DTexture9* texture, D3DCOLOR key);

// ---------------------------------------------------------------------------
// Frustum
// ---------------------------------------------------------------------------

// True when a x + b y + c z + d >= 0 for all six planes.
bool IsPointInFrustum(const D3DXPLANE* planes, const D3DXVECTOR3& point);
// True as soon as one of the eight corners centre +- halfSize lies inside.
bool IsCubeInFrustum(const D3DXPLANE* planes, const D3DXVECTOR3& centre, float halfSize);
// The camera form: the camera's planes are recomputed for every corner.
template <class TCamera>
  requires requires(TCamera* c) { c->ComputeFrustumPlanes(); }
bool IsCubeInFrustum(TCamera* camera, const D3DXVECTOR3& centre, float halfSize) {
  for (int i = 0; i < 8; ++i) {
    const D3DXVECTOR3 corner(centre.x + (i & 1 ? halfSize : -halfSize), centre.y + (i & 2 ? halfSize : -halfSize),
                             centre.z + (i & 4 ? halfSize : -halfSize));
    if (IsPointInFrustum(reinterpret_cast<const D3DXPLANE*>(camera->ComputeFrustumPlanes()), corner)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// Reads the file through the main storage and creates the texture from its
// bytes (managed pool) on the state cache's device. Null when the name is
// not found or the bytes are no image; on success the texture's bytes are
// added to the cache's totalBytes and loadedTextureBytes.
IDirect3DTexture9* LoadTextureFromStorage(const char* name);
// The same with the given size, mip levels and format (D3DX_DEFAULT and
// D3DFMT_UNKNOWN take the file's); info (may be null) receives the file's
// image information.
IDirect3DTexture9* LoadTextureFromStorageEx(const char* name, UINT width, UINT height, UINT mipLevels,
                                            D3DFORMAT format, D3DXIMAGE_INFO* info);
IDirect3DCubeTexture9* LoadCubeTextureFromStorage(const char* name);
// A texture from a file (file size and levels, the format given, managed
// pool, triangle filters); on S_OK it is reported to the resource tally.
HRESULT CreateTextureFromFileAccounted(IDirect3DDevice9* device, const char* file, D3DFORMAT format,
                                       IDirect3DTexture9** texture);
// Assembles a vertex shader file and creates the shader; the first failing
// result, else the creation's.
HRESULT AssembleShaderFromFile(IDirect3DDevice9* device, const char* file, IDirect3DVertexShader9** shader);

// ---------------------------------------------------------------------------
// Screen
// ---------------------------------------------------------------------------

// The description of render target 0; false when there is none.
bool GetRenderTargetDesc(IDirect3DDevice9* device, D3DSURFACE_DESC* desc);
// The point through the cached VIEW and PROJECTION into viewport pixels:
// x = (px / pw x 0.5 + 0.5) x width, y = (0.5 - py / pw x 0.5) x height,
// z = pz (not divided). The viewport's X and Y are not added.
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3& point);

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

// The cursor's image as a width x height A8R8G8B8 scratch surface: clear
// where the AND mask is set, else the colour (the XOR half of a monochrome
// cursor's mask, or its colour bitmap) with alpha 0xFF. E_FAIL when the
// cursor's bitmaps cannot be had.
HRESULT CreateCursorSurface(IDirect3DDevice9* device, HCURSOR cursor, IDirect3DSurface9** surface, POINT* hotSpot);
// Makes the cursor the device cursor (SetCursorProperties).
HRESULT SetDeviceCursor(IDirect3DDevice9* device, HCURSOR cursor);
