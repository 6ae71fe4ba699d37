// DirectDraw 7, as far as a program asks it for a desktop overlay: the
// DirectDraw object, the primary surface, overlay flip chains with their
// locks, flips, colour keys and surface loss.
//
// This system's desktops have no overlay hardware: DirectDrawCreateEx gives
// an object whose primary surface describes the desktop (32-bit RGB, never
// lockable), whose hardware caps list no overlay, and which refuses overlay
// surfaces with DDERR_NOOVERLAYHW. The module "DDRAW.DLL" of the layer
// serves DirectDrawCreateEx.
//
// Tests can put overlay hardware in (platform::ddraw::UseTestHardware): then
// overlay chains are surfaces in memory that tests read back.
#pragma once

#include "win32/base.h"
#include "win32/com.h"

#include <cstdint>
#include <vector>

BQ_DEFINE_GUID(IID_IDirectDraw7, 0x15E65EC0, 0x3B9C, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d)                                                                            \
  (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |          \
   (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))
#endif

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------
#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_INVALIDOBJECT ((HRESULT)0x88760082L)
#define DDERR_INVALIDPIXELFORMAT ((HRESULT)0x88760091L)
#define DDERR_NOOVERLAYHW ((HRESULT)0x887600B4L)
#define DDERR_NOTFOUND ((HRESULT)0x887600FFL)
#define DDERR_NOTFLIPPABLE ((HRESULT)0x8876014AL)
#define DDERR_SURFACEBUSY ((HRESULT)0x887601AEL)
#define DDERR_SURFACELOST ((HRESULT)0x887601C2L)
#define DDERR_NOTLOCKED ((HRESULT)0x88760248L)
#define DDERR_NOCOOPERATIVELEVELSET ((HRESULT)0x887600D4L)
#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#endif

// ---------------------------------------------------------------------------
// Cooperative levels
// ---------------------------------------------------------------------------
#define DDSCL_FULLSCREEN 0x00000001
#define DDSCL_NORMAL 0x00000008
#define DDSCL_EXCLUSIVE 0x00000010

// ---------------------------------------------------------------------------
// Surface description fields
// ---------------------------------------------------------------------------
#define DDSD_CAPS 0x00000001
#define DDSD_HEIGHT 0x00000002
#define DDSD_WIDTH 0x00000004
#define DDSD_PITCH 0x00000008
#define DDSD_BACKBUFFERCOUNT 0x00000020
#define DDSD_LPSURFACE 0x00000800
#define DDSD_PIXELFORMAT 0x00001000

// ---------------------------------------------------------------------------
// Surface caps
// ---------------------------------------------------------------------------
#define DDSCAPS_BACKBUFFER 0x00000004
#define DDSCAPS_COMPLEX 0x00000008
#define DDSCAPS_FLIP 0x00000010
#define DDSCAPS_FRONTBUFFER 0x00000020
#define DDSCAPS_OFFSCREENPLAIN 0x00000040
#define DDSCAPS_OVERLAY 0x00000080
#define DDSCAPS_PRIMARYSURFACE 0x00000200
#define DDSCAPS_SYSTEMMEMORY 0x00000800
#define DDSCAPS_VIDEOMEMORY 0x00004000
#define DDSCAPS_VISIBLE 0x00008000

// ---------------------------------------------------------------------------
// Pixel format flags
// ---------------------------------------------------------------------------
#define DDPF_FOURCC 0x00000004
#define DDPF_RGB 0x00000040

// ---------------------------------------------------------------------------
// Driver caps
// ---------------------------------------------------------------------------
#define DDCAPS_OVERLAY 0x00000800
#define DDCAPS_OVERLAYFOURCC 0x00002000
#define DDCAPS_OVERLAYSTRETCH 0x00004000
#define DDCKEYCAPS_DESTOVERLAY 0x00000200

// ---------------------------------------------------------------------------
// Blt, Lock, Flip and UpdateOverlay flags
// ---------------------------------------------------------------------------
#define DDBLT_COLORFILL 0x00000400
#define DDBLT_WAIT 0x01000000
#define DDLOCK_WAIT 0x00000001
#define DDLOCK_READONLY 0x00000010
#define DDLOCK_WRITEONLY 0x00000020
#define DDFLIP_WAIT 0x00000001
#define DDOVER_HIDE 0x00000200
#define DDOVER_KEYDESTOVERRIDE 0x00000800
#define DDOVER_SHOW 0x00004000

struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};
typedef DDPIXELFORMAT* LPDDPIXELFORMAT;

struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};
typedef DDCOLORKEY* LPDDCOLORKEY;

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};
typedef DDSCAPS2* LPDDSCAPS2;

struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwMipMapCount;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  void* lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};
typedef DDSURFACEDESC2* LPDDSURFACEDESC2;

// The driver's caps (the 380-byte form); only the leading fields are given
// names here.
struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  BYTE reserved[300];
};
typedef DDCAPS* LPDDCAPS;
static_assert(sizeof(DDCAPS) == 380, "DDCAPS is the 380-byte form");

struct DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwFillColor;
};
typedef DDBLTFX* LPDDBLTFX;

struct DDOVERLAYFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwFlags;
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
};
typedef DDOVERLAYFX* LPDDOVERLAYFX;

struct IDirectDrawSurface7;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;

struct IDirectDrawSurface7 : IUnknown {
  STDMETHOD(Blt)(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags, LPDDBLTFX fx) = 0;
  STDMETHOD(Flip)(LPDIRECTDRAWSURFACE7 target, DWORD flags) = 0;
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) = 0;
  STDMETHOD(GetCaps)(LPDDSCAPS2 caps) = 0;
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT format) = 0;
  STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC2 desc) = 0;
  STDMETHOD(IsLost)() = 0;
  STDMETHOD(Lock)(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) = 0;
  STDMETHOD(Restore)() = 0;
  STDMETHOD(Unlock)(LPRECT rect) = 0;
  STDMETHOD(UpdateOverlay)(LPRECT sourceRect, LPDIRECTDRAWSURFACE7 dest, LPRECT destRect, DWORD flags,
                           LPDDOVERLAYFX fx) = 0;
};

struct IDirectDraw7 : IUnknown {
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) = 0;
  STDMETHOD(GetCaps)(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) = 0;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) = 0;
  // The memory of surfaces with the given caps. The GL renderer is this
  // system's only measure of video memory: DirectDraw has none to report and
  // answers DDERR_UNSUPPORTED.
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) = 0;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// driverGuid null: the default driver. iid must be IID_IDirectDraw7.
HRESULT WINAPI DirectDrawCreateEx(GUID* driverGuid, void** directDraw, REFIID iid, IUnknown* outer);
typedef HRESULT(WINAPI* LPDIRECTDRAWCREATEEX)(GUID*, void**, REFIID, IUnknown*);

// The DirectDraw devices and their monitors. There are no DirectDraw display
// drivers here, so the callback is never called; the call succeeds.
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001L
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002L
#define DDENUM_NONDISPLAYDEVICES 0x00000004L
typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context,
                                          HMONITOR monitor);
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
typedef HRESULT(WINAPI* LPDIRECTDRAWENUMERATEEXA)(LPDDENUMCALLBACKEXA, LPVOID, DWORD);

namespace platform::ddraw {

// Registers "DDRAW.DLL" with the module table (idempotent; done for every
// program that includes this header).
bool RegisterModule();
[[maybe_unused]] static const bool kModuleRegistered = RegisterModule();

// Overlay hardware for tests (objects created afterwards see it): the caps
// DirectDraw reports and the FOURCC codes its overlays take. Null: none again.
struct TestHardware {
  DWORD caps = DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH | DDCAPS_OVERLAYFOURCC;
  DWORD colorKeyCaps = DDCKEYCAPS_DESTOVERLAY;
  std::vector<DWORD> fourCCs;
  // Extra bytes at the end of each overlay row (the pitch is larger than
  // the row).
  LONG pitchPadding = 64;
};
void UseTestHardware(const TestHardware* hardware);

// Every surface of every DirectDraw object is lost, as after a display mode
// change: IsLost, Lock, Flip and UpdateOverlay fail with DDERR_SURFACELOST
// until the surface is restored.
void LoseSurfaces();

// What the screen shows of the visible overlay of the test hardware: its
// front buffer's bytes (rows at its pitch) and the colour key it was shown
// with. Empty when no overlay is shown.
struct ShownOverlay {
  std::vector<uint8_t> bytes;
  LONG pitch = 0;
  DWORD width = 0, height = 0;
  DWORD colorKey = 0;
  DWORD fourCC = 0;
  int flips = 0;
};
ShownOverlay GetShownOverlay();

}  // namespace platform::ddraw
