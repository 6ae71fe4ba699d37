// The desktop output of the wallpaper mode for desktops without a window
// behind the icons: each frame is drawn into a texture, optionally converted
// to YUV by the "Overlay.psh" shader, read back and packed into an overlay
// surface keyed on the desktop background colour; and the desktop state
// (wallpaper, style, background colour) that this output needs is saved,
// set and put back.
//
//   DesktopRenderer   the kinds of desktop renderer (one: OverlayRenderer)
//   OverlayRenderer   the overlay surface and the two packers
//   RenderToDesktop   the output owned by the application
//   free functions    PackRgbPairs, PackConvertedPairs (the packers as pure
//                     functions), IsWallpaperStyleChanged
//
// The overlay surfaces come from "DDRAW.DLL", whose desktops here have no
// overlay hardware: the output answers that it cannot be set up and the
// application takes the desktop-child path. Main thread only.
#pragma once

#include <d3d9.h>
#include <ddraw.h>

#include <cstddef>
#include <cstdint>
#include <string>

class CD3DApplication;
class CManagedTexture;

// The key colour RGB(16, 0, 16), as the desktop background and as the
// overlay's destination colour key.
constexpr DWORD kDesktopColorKey = 0x00100010;

// The byte orders of a packed pair of pixels.
enum class OverlayLayout { Uyvy, Yuy2 };

// Packs height rows of width X8R8G8B8 pixels (source rows pitch bytes apart)
// into pairs of one 32-bit word each, destination rows destPitch bytes
// apart: the CPU's integer BT.601 conversion (denominator 128).
void PackRgbPairs(const uint8_t* source, size_t sourcePitch, uint8_t* dest, size_t destPitch, unsigned width,
                  unsigned height, OverlayLayout layout);
// The same for pixels the overlay shader already converted (Y in red, V in
// green, U in blue): the CPU only averages the chroma of each pair.
void PackConvertedPairs(const uint8_t* source, size_t sourcePitch, uint8_t* dest, size_t destPitch,
                        unsigned width, unsigned height, OverlayLayout layout);

// False only when "WallpaperStyle" under HKEY_CURRENT_USER
// "Control Panel\Desktop" reads exactly "2".
bool IsWallpaperStyleChanged();

class DesktopRenderer {
 public:
  // Puts one frame (X8R8G8B8 rows, pitch bytes apart) on the desktop.
  virtual HRESULT Present(const void* pixels) = 0;
  virtual HRESULT SetColorKey(DWORD key) {
    (void)key;
    return S_OK;
  }
  virtual bool IsInitialized() { return m_bInitialized; }
  virtual void SetShaderConverted(bool converted) { m_bShaderConverted = converted; }

  bool m_bInitialized = false;
  bool m_bShaderConverted = false;
  // The read-back surface's row pitch (0: the width x 4 bytes).
  size_t m_nSourcePitch = 0;

 protected:
  ~DesktopRenderer() = default;
};

class OverlayRenderer final : public DesktopRenderer {
 public:
  ~OverlayRenderer();
  HRESULT Present(const void* pixels) override;
  HRESULT SetColorKey(DWORD key) override;
  HRESULT CreateOverlay();
  HRESULT PresentRgb(const void* pixels);
  HRESULT PresentConverted(const void* pixels);
  // Releases the overlay objects.
  void Release();

  unsigned m_nWidth = 0;
  unsigned m_nHeight = 0;
  bool m_bCapsOverlay = false;
  bool m_bCapsStretch = false;
  bool m_bCapsDestColorKey = false;
  // The overlay surface's (first the primary's).
  DDPIXELFORMAT m_PixelFormat{};
  IDirectDraw7* m_pDirectDraw = nullptr;
  IDirectDrawSurface7* m_pPrimary = nullptr;
  IDirectDrawSurface7* m_pOverlay = nullptr;      // front of the flip chain
  IDirectDrawSurface7* m_pOverlayBack = nullptr;  // its attached back buffer
  DWORD m_dwColorKey = 0;
  HMODULE m_hDirectDraw = nullptr;  // "DDRAW.DLL", kept loaded

 private:
  // Restores lost surfaces (re-applying the colour key); then packs the
  // frame into the back buffer with packer and flips.
  HRESULT PresentWith(const void* pixels, void (*packer)(const uint8_t*, size_t, uint8_t*, size_t, unsigned,
                                                         unsigned, OverlayLayout));
  OverlayLayout Layout() const;
};

// IDirectDrawSurface7::GetPixelFormat with the size field set.
HRESULT GetSurfacePixelFormat(IDirectDrawSurface7* surface, DDPIXELFORMAT* format);

// The overlay renderer's set-up for a w x h frame.
HRESULT InitOverlayRenderer(OverlayRenderer* renderer, unsigned width, unsigned height);

class RenderToDesktop {
 public:
  explicit RenderToDesktop(CD3DApplication* application);
  ~RenderToDesktop();
  RenderToDesktop(const RenderToDesktop&) = delete;
  RenderToDesktop& operator=(const RenderToDesktop&) = delete;

  // Sets up the output for the application's device; negative when it
  // cannot.
  HRESULT Init();
  // Puts the frame drawn into the render target on the desktop.
  HRESULT Present();
  // The frame-sized texture the scene is drawn into (null without output).
  IDirect3DTexture9* GetRenderTargetTexture();
  bool IsInitialized() const { return m_bInitialized; }
  // The shader step of Init.
  void LoadOverlayShader();
  // Releases the overlay renderer's objects.
  void ReleaseRenderers();

  // ---- the desktop state
  HRESULT SaveDesktopWallpaper();
  HRESULT SetDesktopWallpaper();
  HRESULT SetDesktopColorKey();
  HRESULT RestoreDesktopWallpaper();

  // ---- frame output
  bool m_bErrorLogged = false;
  CManagedTexture* m_pRenderTarget = nullptr;
  IDirect3DTexture9* m_pReadback = nullptr;
  bool m_bColorKeySet = false;
  CManagedTexture* m_pConvertTarget = nullptr;
  IDirect3DPixelShader9* m_pOverlayShader = nullptr;
  bool m_bInitialized = false;
  DesktopRenderer* m_pRenderer = nullptr;
  OverlayRenderer* m_pOverlayRenderer = nullptr;

  // ---- desktop state
  bool m_bWallpaperSaved = false;
  COLORREF m_crSavedBackground = 0;
  std::string m_strSavedWallpaper;
  std::string m_strBackgroundBitmap;
  std::string m_strSavedWallpaperStyle;
  COLORREF m_crColorKey = 0;
  bool m_bManageBackgroundColor = false;

 private:
  // The steps of Present: the frame through the overlay shader into
  // convertTexture (depth gets the device's depth surface), its read-back
  // handed to the renderer, the colour key's one-frame wait, and the frame's
  // own target set again.
  HRESULT ConvertFrame(IDirect3DDevice9* device, IDirect3DTexture9* convertTexture, IDirect3DSurface9** depth);
  HRESULT ReadBackFrame(IDirect3DDevice9* device, IDirect3DSurface9* readback);
  void LatchColorKey();
  HRESULT RestoreFrameTarget(IDirect3DDevice9* device, IDirect3DSurface9* depth);
  void LogError(const char* text);
  CD3DApplication* m_pApplication;
};

// Process-wide: the colour key waits one frame (see RenderToDesktop::Present).
extern bool g_bColorKeyLatch;
