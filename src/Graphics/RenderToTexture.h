// Render-to-texture targets: an off-screen colour target (a single-level
// default-pool texture with D3DUSAGE_RENDERTARGET) that a caller renders into
// between Begin and End and then samples as an ordinary texture.
//
//   CRenderToTexture           the target (a device object)
//   FloorPowerOfTwo, NearestPowerOfTwo, IsPowerOfTwo
//   GetFormatName              the Direct3D identifier of a format
//   IsRenderTargetFormatSupported, ChooseRenderTargetFormat
//
// A target asked to share the primary depth-stencil surface draws with it
// when that surface has the target's size, and otherwise with a depth-stencil
// surface of its own (of the target's size, cleared at Begin), so that what
// is drawn into it keeps its depth order either way. Other targets render
// without depth (Begin unbinds the device's and End puts it back). Sizes are
// rounded to
// powers of two where the device requires them; a caller may ask to keep the
// exact size where the device allows it conditionally.
#pragma once

#include <d3d9.h>

#include <cstdint>

#include "DeviceObject.h"

class CRenderToTexture : public CDeviceObject {
 public:
  CRenderToTexture();
  // Releases the texture and the device reference, then leaves the list.
  ~CRenderToTexture() override;

  // Prepares the target on the device at width x height (0: the back
  // buffer's width or height) in the back buffer's format. With
  // sharePrimaryDepth the target draws with the depth-stencil surface that is
  // bound at Begin when that surface has exactly the target's size (what is
  // drawn into the target then also hides what is drawn behind it later on
  // the screen), else with its own of the target's size in that surface's
  // format; without it, it draws without depth. May be called again with
  // other values.
  HRESULT Initialize(IDirect3DDevice9* device, uint32_t width, uint32_t height, bool sharePrimaryDepth,
                     bool allowNonPowerOfTwo);
  // The texture, created first when there is none (null when that fails).
  IDirect3DTexture9* GetTexture();

  // Saves the viewport, render target 0 and the depth-stencil surface, binds
  // the texture with no depth surface (or the saved one shared, or its own,
  // as above), sets the target viewport and clears the colour to the clear
  // colour (and its own depth surface). E_FAIL when not initialised.
  HRESULT Begin();
  // Whether the last Begin kept the primary depth-stencil surface bound.
  bool IsSharingDepth() const { return m_bSharingDepth; }
  // Whether the last Begin bound the target's own depth-stencil surface.
  bool HasOwnDepth() const { return m_bOwnDepth; }
  // Puts back what Begin saved. E_FAIL when not initialised.
  HRESULT End();
  // Clears the current render target to transparent black.
  HRESULT Clear();
  // For an exact-size (non-power-of-two) target: clamp addressing, no
  // minification or mip filter and no wrapping on sampler 0, through the
  // state cache. Nothing for a power-of-two target.
  void ApplySamplerStates();

  bool IsInitialised() const { return m_bInitialised; }
  bool IsExactSize() const { return m_bExactSize; }
  uint32_t GetWidth() const { return m_nWidth; }
  uint32_t GetHeight() const { return m_nHeight; }
  D3DFORMAT GetFormat() const { return m_Format; }
  void SetViewport(const D3DVIEWPORT9& viewport) { m_TargetViewport = viewport; }
  const D3DVIEWPORT9& GetViewport() const { return m_TargetViewport; }
  void SetClearColor(float red, float green, float blue, float alpha);

  // Releases the texture and the own depth surface; the size is kept for
  // the next creation.
  void OnDeviceLost() override;
  // Lets go of the texture and of the device (the device is about to go);
  // Initialize prepares the target again.
  void Release();

 private:
  HRESULT CreateTexture();
  // The own depth-stencil surface in the primary's format, made when there
  // is none of that format yet; null when it cannot be made (tried once
  // until the next Initialize or device loss, with a log line).
  IDirect3DSurface9* OwnDepthSurface(D3DFORMAT format);
  // Logs "Error in ..., line n", clears the initialised flag and returns hr.
  HRESULT Fail(unsigned line, HRESULT hr);
  void ReleaseSavedSurfaces();

  bool m_bInitialised = false;
  bool m_bCapsKnown = false;
  bool m_bPow2Required = false;
  bool m_bExactSize = false;
  bool m_bAllowNonPowerOfTwo = false;
  bool m_bSharePrimaryDepth = false;
  bool m_bSharingDepth = false;
  bool m_bOwnDepth = false;
  bool m_bOwnDepthFailed = false;
  uint32_t m_nWidth = 0;
  uint32_t m_nHeight = 0;
  D3DFORMAT m_Format = D3DFMT_UNKNOWN;
  D3DSURFACE_DESC m_BackBufferDesc{};
  IDirect3DTexture9* m_pTexture = nullptr;
  IDirect3DSurface9* m_pSavedRenderTarget = nullptr;
  IDirect3DSurface9* m_pSavedDepthStencil = nullptr;
  IDirect3DSurface9* m_pOwnDepthStencil = nullptr;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  D3DVIEWPORT9 m_SavedViewport{};
  D3DVIEWPORT9 m_TargetViewport{};
  float m_ClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // red, green, blue, alpha
};

// 2^floor(log2 n); n >= 1 (0 gives 1).
uint32_t FloorPowerOfTwo(uint32_t n);
// 2^f when log2 n - f < 0.5 with f = floor(log2 n), else 2^(f + 1), the
// logarithm taken in single precision: 1280 -> 1024, 768 -> 1024,
// 1536 -> 2048, 100 -> 128. n >= 1 (0 gives 1).
uint32_t NearestPowerOfTwo(uint32_t n);
bool IsPowerOfTwo(uint32_t n);

// "D3DFMT_X8R8G8B8", "D3DFMT_DXT5", ...; "UNKNOWN FORMAT" for a value
// without a name here.
const char* GetFormatName(D3DFORMAT format);

// Whether the format can be a render-target texture on adapter 0 (HAL) with
// the device's current display format.
bool IsRenderTargetFormatSupported(IDirect3DDevice9* device, D3DFORMAT format);
// The first of X8R8G8B8, A8R8G8B8, X1R5G5B5 and R5G6B5 that can be a
// render-target texture; D3DFMT_UNKNOWN (0) when none can.
D3DFORMAT ChooseRenderTargetFormat(IDirect3DDevice9* device);
