// The wallpaper's desktop output and the desktop state it needs (see
// RenderToDesktop.h).
#include "RenderToDesktop.h"

#include <d3dx9.h>
#include <dwmapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "D3DApplication.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "SystemInfo.h"
#include "platform/desktop_profile.h"

// Turns each rendered frame into a packed YUV overlay on the desktop and manages the desktop state
// that the overlay's colour key depends on. RenderToDesktop::Init builds the textures, saves the
// wallpaper state and sets up an OverlayRenderer over DirectDraw. Present then may run the frame
// through the overlay shader, copies the render target into a system-memory texture and hands its
// locked bits to the renderer. The renderer's packers write two pixels per word into the overlay
// back buffer before a flip. This process-wide flag starts true and is cleared by the first
// LatchColorKey call, so the colour key is applied only from the second frame on, and restoring
// the wallpaper, style and background colour uses what SaveDesktopWallpaper recorded.
bool g_bColorKeyLatch = true;

namespace {

// Buffer size in chars handed to SystemParametersInfoA when reading the wallpaper path; the result
// is cut at the first NUL inside it.
constexpr size_t kWallpaperPathSize = 260;

// Name of an HRESULT for log lines; "Unknown" when the error-string lookup returns null.
std::string ErrorText(HRESULT hr) {
  const char* name = DXGetErrorString(hr);
  return name ? name : "Unknown";
}

// Empty when the query fails; strnlen bounds the length, so even a buffer with no NUL yields at
// most 260 chars.
std::string CurrentWallpaper() {
  char path[kWallpaperPathSize] = {};
  if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, kWallpaperPathSize, path, 0)) return std::string();
  return std::string(path, strnlen(path, kWallpaperPathSize));
}

void SetWallpaper(const std::string& path) {
  // Broadcast only: the user profile's "WallPaper" keeps the user's choice.
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()), SPIF_SENDCHANGE);
}

// Sets "WallpaperStyle" to text (its length as data size, no terminator); a
// failed write is logged the first time.
void WriteWallpaperStyle(const std::string& text) {
  // The value goes under the current user's desktop profile key; for "2" the stored data is the
  // single byte '2'.
  const LSTATUS written = StoreRegistryText(HKEY_CURRENT_USER, platform::kDesktopProfileKey, 0, "WallpaperStyle", text,
                                            TextTerminator::kLeftOut);
  // Function-local, so the failure is logged once per process rather than once per object; later
  // failures stay silent.
  static bool logged = false;
  if (written != ERROR_SUCCESS && !logged) {
    logged = true;
    LogMessage(GetProgramLog(), "The desktop's WallpaperStyle could not be written: error %ld\n",
               static_cast<long>(written));
  }
}

// One reference that a Get... call handed out, released when the holder goes.
template <class T>
class OwnedRef {
 public:
  OwnedRef() = default;
  // Copying is deleted so that two holders never Release the same reference.
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  // Null-checked, so a Get... call that failed and left the pointer null releases nothing.
  ~OwnedRef() {
    if (m_p) m_p->Release();
  }
  // The place a Get... call fills.
  T** Out() { return &m_p; }
  // A borrowed pointer: the holder keeps its reference, so callers must not Release it.
  T* Get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

// Keeps the low 8 bits, so a value outside 0..255 wraps instead of clamping: 256 gives 0 and -1
// gives 255.
uint8_t Byte(int v) { return static_cast<uint8_t>(v & 0xFF); }

// One 4-byte word carries two pixels that share one chroma pair: UYVY order is U, Y0, V, Y1, and
// any other layout (YUY2) is Y0, U, Y1, V.
void StoreWord(uint8_t* at, uint8_t u, uint8_t y0, uint8_t v, uint8_t y1, OverlayLayout layout) {
  if (layout == OverlayLayout::Uyvy) {
    at[0] = u, at[1] = y0, at[2] = v, at[3] = y1;
  } else {
    at[0] = y0, at[1] = u, at[2] = y1, at[3] = v;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The packers
// ---------------------------------------------------------------------------

void PackRgbPairs(const uint8_t* source, size_t sourcePitch, uint8_t* dest, size_t destPitch, unsigned width,
                  unsigned height, OverlayLayout layout) {
  // Null buffers make the call a no-op; the pitches and sizes are not checked against the buffers.
  if (!source || !dest) return;
  for (unsigned row = 0; row < height; ++row) {
    // Rows are addressed by pitch, not by width, so any padding at the end of a row is stepped
    // over.
    const uint8_t* in = source + row * sourcePitch;
    uint8_t* out = dest + row * destPitch;
    // Each step reads two 4-byte source pixels and writes one 4-byte word; with an odd width the
    // last pixel of each row is not packed.
    for (unsigned pair = 0; pair < width / 2; ++pair, in += 8, out += 4) {
      int y[2], u[2], v[2];
      for (int p = 0; p < 2; ++p) {
        // A source pixel's bytes in memory are blue, green, red, then one unused byte.
        const int b = in[p * 4 + 0], g = in[p * 4 + 1], r = in[p * 4 + 2];
        // Each term is shifted on its own, so truncation happens per term: white (255, 255, 255)
        // gives 63 + 129 + 25 + 16 = 233, and black gives 16.
        y[p] = Byte(((32 * r) >> 7) + ((65 * g) >> 7) + ((13 * b) >> 7) + 16);
        // White gives 111 - 37 - 73 + 128 = 129 and black gives 128; a negative intermediate would
        // wrap through Byte.
        u[p] = Byte(((56 * b) >> 7) - ((19 * r) >> 7) - ((37 * g) >> 7) + 128);
        // White gives 111 - 93 - 17 + 128 = 129.
        v[p] = Byte(((56 * r) >> 7) - ((47 * g) >> 7) - ((9 * b) >> 7) + 128);
      }
      // The word keeps both lumas but only one chroma pair, the truncated mean of the two pixels:
      // u values 100 and 103 give 101.
      StoreWord(out, Byte((u[0] + u[1]) >> 1), Byte(y[0]), Byte((v[0] + v[1]) >> 1), Byte(y[1]), layout);
    }
  }
}

void PackConvertedPairs(const uint8_t* source, size_t sourcePitch, uint8_t* dest, size_t destPitch,
                        unsigned width, unsigned height, OverlayLayout layout) {
  // Same no-op on null buffers as PackRgbPairs.
  if (!source || !dest) return;
  for (unsigned row = 0; row < height; ++row) {
    const uint8_t* in = source + row * sourcePitch;
    uint8_t* out = dest + row * destPitch;
    // Same two-pixel stride as PackRgbPairs, so an odd width drops the last pixel of each row.
    for (unsigned pair = 0; pair < width / 2; ++pair, in += 8, out += 4) {
      // Bytes of X8R8G8B8 in memory: blue (U), green (V), red (Y), unused.
      const uint8_t u = Byte((in[0] + in[4]) >> 1), v = Byte((in[1] + in[5]) >> 1);
      // in[2] and in[6] are the two pixels' red bytes, which carry the luma.
      StoreWord(out, u, in[2], v, in[6], layout);
    }
  }
}

// ---------------------------------------------------------------------------
// The overlay renderer
// ---------------------------------------------------------------------------

OverlayRenderer::~OverlayRenderer() { Release(); }

// Surfaces are released before the DirectDraw object, and each pointer is nulled, so a second call
// (the destructor after ReleaseRenderers) does nothing; the DDRAW.DLL handle is kept.
void OverlayRenderer::Release() {
  // The back buffer goes with the overlay.
  if (m_pOverlayBack) m_pOverlayBack->Release();
  if (m_pOverlay) m_pOverlay->Release();
  if (m_pPrimary) m_pPrimary->Release();
  if (m_pDirectDraw) m_pDirectDraw->Release();
  m_pOverlayBack = nullptr;
  m_pOverlay = nullptr;
  m_pPrimary = nullptr;
  m_pDirectDraw = nullptr;
  m_bInitialized = false;
}

// Zeroes the structure and sets dwSize before the query; returns E_POINTER when either argument is
// null.
HRESULT GetSurfacePixelFormat(IDirectDrawSurface7* surface, DDPIXELFORMAT* format) {
  if (!surface || !format) return E_POINTER;
  std::memset(format, 0, sizeof *format);
  format->dwSize = sizeof *format;
  return surface->GetPixelFormat(format);
}

// Builds the chain in order: library, IDirectDraw7, normal cooperative level on the desktop
// window, primary surface, its pixel format, then the overlay. Any failure returns early with
// m_bInitialized false and leaves the objects made so far for Release; Init deletes the renderer
// in that case.
HRESULT InitOverlayRenderer(OverlayRenderer* renderer, unsigned width, unsigned height) {
  CLog* log = GetProgramLog();
  LogMessage(log, "Initializing overlay desktop renderer.\n");
  renderer->m_nWidth = width;
  renderer->m_nHeight = height;
  renderer->m_bInitialized = false;
  // Loaded once per renderer; a later call reuses the handle.
  if (!renderer->m_hDirectDraw) renderer->m_hDirectDraw = LoadLibraryA("DDRAW.DLL");
  if (!renderer->m_hDirectDraw) {
    LogMessage(log, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
    return E_FAIL;
  }
  // Resolved by name from the loaded library rather than called directly.
  auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(GetProcAddress(renderer->m_hDirectDraw, "DirectDrawCreateEx"));
  if (!create) {
    LogMessage(log, "Error failed to load function DirectDrawCreateEx from dll.\n");
    return E_FAIL;
  }
  HRESULT hr = create(nullptr, reinterpret_cast<void**>(&renderer->m_pDirectDraw), IID_IDirectDraw7, nullptr);
  if (FAILED(hr)) {
    LogMessage(log, "Error failed to creat IID_IDirectDraw7.\n");
    return hr;
  }
  // The normal level shares the display with other programs instead of taking exclusive control.
  hr = renderer->m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
  if (FAILED(hr)) {
    LogMessage(log, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
    return hr;
  }
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  hr = renderer->m_pDirectDraw->CreateSurface(&desc, &renderer->m_pPrimary, nullptr);
  if (FAILED(hr)) {
    LogMessage(log, "Failed to creat surface.\n");
    return hr;
  }
  // Records the primary's format; CreateOverlay replaces it with the overlay's format on success.
  hr = GetSurfacePixelFormat(renderer->m_pPrimary, &renderer->m_PixelFormat);
  if (FAILED(hr)) {
    LogMessage(log, "Failed to get pixel format from surface.\n");
    return hr;
  }
  LogMessage(log, "Direct draw initialized correctly.\n");
  hr = renderer->CreateOverlay();
  if (FAILED(hr)) return hr;
  LogMessage(log, "Overlay initialized correctly.\n");
  renderer->m_bInitialized = true;
  return S_OK;
}

// Needs m_pDirectDraw and the frame size to be set. It checks the hardware caps, tries UYVY before
// YUY2 for a flip chain of the overlay plus one back buffer in video memory, then fetches the
// attached back buffer.
HRESULT OverlayRenderer::CreateOverlay() {
  CLog* log = GetProgramLog();
  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  HRESULT hr = m_pDirectDraw ? m_pDirectDraw->GetCaps(&caps, nullptr) : E_POINTER;
  if (FAILED(hr)) {
    LogMessage(log, "Failed to get overlay caps.\n");
    return hr;
  }
  m_bCapsOverlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
  m_bCapsStretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
  m_bCapsDestColorKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
  // All three are required: an overlay, stretching it, and a destination colour key.
  if (!m_bCapsOverlay || !m_bCapsStretch || !m_bCapsDestColorKey) {
    LogMessage(log, "Bad overlay caps.\n");
    LogMessage(log, "Overlay.Enabled (%s).\n", m_bCapsOverlay ? "true" : "false");
    LogMessage(log, "Overlay.Stretch(%s).\n", m_bCapsStretch ? "true" : "false");
    LogMessage(log, "Overlay.DestCKey(%s).\n", m_bCapsDestColorKey ? "true" : "false");
    return E_FAIL;
  }
  // The first format the driver creates wins; Layout later reads that choice back from
  // m_PixelFormat.
  for (DWORD code : {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')}) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
    desc.dwWidth = m_nWidth;
    desc.dwHeight = m_nHeight;
    desc.dwBackBufferCount = 1;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = code;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    // Reset so that the check after the loop sees null when every format failed.
    if (FAILED(m_pDirectDraw->CreateSurface(&desc, &m_pOverlay, nullptr))) {
      m_pOverlay = nullptr;
      continue;
    }
    DDBLTFX fill{};
    fill.dwSize = sizeof fill;
    fill.dwFillColor = 0;
    // The new surface is filled with value 0 before it is first shown; the result of the fill is
    // ignored.
    m_pOverlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill);
    // The requested format is stored, not one queried back from the surface.
    m_PixelFormat = desc.ddpfPixelFormat;
    break;
  }
  if (!m_pOverlay) {
    LogMessage(log, "Error while creating overlay no overlay formats support.\n");
    LogMessage(log, "Failed to create overaly.\n");
    return E_FAIL;
  }
  DDSCAPS2 back{};
  back.dwCaps = DDSCAPS_BACKBUFFER;
  // On failure the overlay stays but has no back buffer, so every later PresentWith returns
  // E_FAIL, and this hr makes InitOverlayRenderer fail.
  hr = m_pOverlay->GetAttachedSurface(&back, &m_pOverlayBack);
  if (FAILED(hr)) m_pOverlayBack = nullptr;
  return hr;
}

// Any FOURCC other than YUY2 maps to the UYVY layout.
OverlayLayout OverlayRenderer::Layout() const {
  return m_PixelFormat.dwFourCC == MAKEFOURCC('Y', 'U', 'Y', '2') ? OverlayLayout::Yuy2 : OverlayLayout::Uyvy;
}

// Shows the overlay over the whole primary (null destination rect) from source rect 0,0 to
// width,height; it appears only where the primary shows the key. The low and high bounds are
// equal, so exactly one colour matches.
HRESULT OverlayRenderer::SetColorKey(DWORD key) {
  if (!m_pOverlay || !m_pPrimary) return E_FAIL;
  RECT source{0, 0, static_cast<LONG>(m_nWidth), static_cast<LONG>(m_nHeight)};
  DDOVERLAYFX fx{};
  fx.dwSize = sizeof fx;
  fx.dckDestColorkey.dwColorSpaceLowValue = key;
  fx.dckDestColorkey.dwColorSpaceHighValue = key;
  const HRESULT hr =
      m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
  // Stored even when UpdateOverlay fails, so PresentWith re-applies the last requested key after
  // restoring surfaces.
  m_dwColorKey = key;
  return hr;
}

// LoadOverlayShader sets m_bShaderConverted once the pixel shader exists; the flag picks which
// packer fills the back buffer.
HRESULT OverlayRenderer::Present(const void* pixels) {
  return m_bShaderConverted ? PresentConverted(pixels) : PresentRgb(pixels);
}

HRESULT OverlayRenderer::PresentRgb(const void* pixels) { return PresentWith(pixels, &PackRgbPairs); }

HRESULT OverlayRenderer::PresentConverted(const void* pixels) { return PresentWith(pixels, &PackConvertedPairs); }

HRESULT OverlayRenderer::PresentWith(const void* pixels, void (*packer)(const uint8_t*, size_t, uint8_t*, size_t,
                                                                        unsigned, unsigned, OverlayLayout)) {
  // Without a full flip chain or without pixels nothing is drawn.
  if (!m_pPrimary || !m_pOverlay || !m_pOverlayBack || !pixels) return E_FAIL;
  // Lost surfaces (a display mode change) are restored here; the overlay
  // is shown again with its colour key.
  bool restored = false;
  // All three surfaces are checked; the first Restore that fails aborts the frame with E_FAIL.
  for (IDirectDrawSurface7* surface : {m_pPrimary, m_pOverlay, m_pOverlayBack}) {
    if (surface->IsLost() != DDERR_SURFACELOST) continue;
    if (FAILED(surface->Restore())) return E_FAIL;
    restored = true;
  }
  if (restored) SetColorKey(m_dwColorKey);
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  // Write-only lock of the whole back buffer; the driver reports the real row pitch in desc.
  if (FAILED(m_pOverlayBack->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr))) return E_FAIL;
  // A null pointer or a non-positive pitch is refused, and the lock is released before returning.
  if (!desc.lpSurface || desc.lPitch <= 0) {
    m_pOverlayBack->Unlock(nullptr);
    return E_FAIL;
  }
  // Rows go down the surface at the pitch the lock gave.
  packer(static_cast<const uint8_t*>(pixels), m_nSourcePitch ? m_nSourcePitch : m_nWidth * 4u,
         static_cast<uint8_t*>(desc.lpSurface), static_cast<size_t>(desc.lPitch), m_nWidth, m_nHeight, Layout());
  m_pOverlayBack->Unlock(nullptr);
  // DDFLIP_WAIT makes the call wait until the flip can be done; its result is ignored and the
  // frame counts as presented.
  m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
  return S_OK;
}

// ---------------------------------------------------------------------------
// RenderToDesktop
// ---------------------------------------------------------------------------

RenderToDesktop::RenderToDesktop(CD3DApplication* application) : m_pApplication(application) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result equal to MAX_PATH means the name may be truncated and is treated like a failure.
  std::string module = (n == 0 || n >= MAX_PATH) ? std::string() : std::string(path, n);
  const size_t slash = module.find_last_of("/\\");
  // Background.bmp is placed beside the executable; without a usable module path the bare name is
  // used, relative to the current directory.
  m_strBackgroundBitmap = (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + "Background.bmp";
}

// Renderers go first, then the D3D objects; the two CManagedTexture objects get the Release that
// matches the AddRef in Init.
RenderToDesktop::~RenderToDesktop() {
  ReleaseRenderers();
  if (m_pOverlayShader) m_pOverlayShader->Release();
  m_pOverlayShader = nullptr;
  if (m_pReadback) m_pReadback->Release();
  m_pReadback = nullptr;
  if (m_pRenderTarget) m_pRenderTarget->Release();
  m_pRenderTarget = nullptr;
  if (m_pConvertTarget) m_pConvertTarget->Release();
  m_pConvertTarget = nullptr;
}

// Only the first error in this object's life is logged; m_bErrorLogged is never cleared here, so a
// failure repeating every frame does not fill the log.
void RenderToDesktop::LogError(const char* text) {
  if (m_bErrorLogged) return;
  m_bErrorLogged = true;
  LogMessage(GetProgramLog(), "%s", text);
}

IDirect3DTexture9* RenderToDesktop::GetRenderTargetTexture() {
  return m_pRenderTarget ? m_pRenderTarget->GetTexture() : nullptr;
}

// Each failure clears m_bDesktopOutput again, so the application keeps desktop output only when
// every step, the overlay included, succeeded.
HRESULT RenderToDesktop::Init() {
  CLog* log = GetProgramLog();
  m_pApplication->m_bDesktopOutput = true;
  const UINT w = m_pApplication->m_BackBufferDesc.Width, h = m_pApplication->m_BackBufferDesc.Height;
  IDirect3DDevice9* device = m_pApplication->m_pd3dDevice;

  // This object holds a reference to each of its targets (released in the
  // destructor).
  if (!m_pRenderTarget) {
    m_pRenderTarget = new CManagedTexture(w, h);
    m_pRenderTarget->AddRef();
  }
  if (!m_pRenderTarget->GetTexture()) {
    m_pApplication->m_bDesktopOutput = false;
    LogMessage(log, "Failed to create render target texture: %s\n",
               ErrorText(m_pRenderTarget->GetLastResult()).c_str());
    return E_FAIL;
  }
  // A system-memory X8R8G8B8 texture of the back-buffer size, so GetRenderTargetData can copy the
  // GPU frame into memory the CPU can lock.
  HRESULT hr = device ? device->CreateTexture(w, h, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &m_pReadback, nullptr)
                      : E_FAIL;
  if (FAILED(hr)) {
    m_pApplication->m_bDesktopOutput = false;
    LogMessage(log, "Failed to create wallpaper lockable texture: %s\n", ErrorText(hr).c_str());
    return hr;
  }
  if (!m_pConvertTarget) {
    m_pConvertTarget = new CManagedTexture(w, h);
    m_pConvertTarget->AddRef();
  }

  // Composition is switched off only when it is on; RunApp switches it back on at exit when it
  // finds it off.
  BOOL composition = FALSE;
  if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition) SetDwmComposition(false);
  // Saved before the overlay exists, so RestoreDesktopWallpaper has values even when the overlay
  // set-up fails.
  SaveDesktopWallpaper();
  m_bInitialized = false;

  m_pOverlayRenderer = new OverlayRenderer();
  const HRESULT overlay = InitOverlayRenderer(m_pOverlayRenderer, w, h);
  // On failure the renderer is deleted (its destructor releases the partial DirectDraw objects);
  // m_bManageBackgroundColor is set all the same.
  if (FAILED(overlay)) {
    delete m_pOverlayRenderer;
    m_pOverlayRenderer = nullptr;
    m_bManageBackgroundColor = true;
    m_pApplication->m_bDesktopOutput = false;
    LogMessage(log, "Failed to initialize RenderToDesktop object: %s\n", ErrorText(overlay).c_str());
    return overlay;
  }
  m_pRenderer = m_pOverlayRenderer;
  m_bInitialized = true;
  m_bManageBackgroundColor = true;
  // The shader is optional: without it frames go through PackRgbPairs.
  if (m_pConvertTarget) LoadOverlayShader();
  // hr is still the read-back texture's result, a success at this point.
  return hr;
}

// Assembles Overlay.psh from the current directory first and from the executable's resource of
// that name second; errors from the first attempt are dropped. Only a created shader switches the
// renderer to the converted packer.
void RenderToDesktop::LoadOverlayShader() {
  CLog* log = GetProgramLog();
  IDirect3DDevice9* device = m_pApplication->m_pd3dDevice;
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXAssembleShaderFromFileA("Overlay.psh", nullptr, nullptr, 0, &code, &errors);
  if (FAILED(hr)) {
    if (errors) errors->Release();
    errors = nullptr;
    hr = D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), "Overlay.psh", nullptr, nullptr, 0, &code,
                                         &errors);
    if (FAILED(hr) && errors) LogMessage(log, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
  }
  if (code) {
    // Without a device, or when creation fails, the shader pointer is reset to null, so Present
    // stays on the RGB path.
    if (!device || FAILED(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                                    &m_pOverlayShader))) {
      m_pOverlayShader = nullptr;
      LogMessage(log, "Failed to create pixel shader.\n");
    }
    code->Release();
  } else {
    LogMessage(log, "Failed to assemble overlay shader.\n");
    if (errors) LogMessage(log, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
  }
  if (errors) errors->Release();
  if (m_pOverlayShader && m_pRenderer) m_pRenderer->SetShaderConverted(true);
}

// Each frame: the frame through the overlay shader when there is one, read
// back into system memory and handed to the desktop renderer, the colour key
// set one frame after the first, and the frame's own target set again.
HRESULT RenderToDesktop::Present() {
  // When TestCooperativeLevel fails the frame is skipped before any surface is touched.
  IDirect3DDevice9* device = m_pApplication->m_pd3dDevice;
  if (!device) return E_FAIL;
  HRESULT hr = device->TestCooperativeLevel();
  if (FAILED(hr)) {
    LogError("Wallpaper render error: failed to test cooperative level.\n");
    return hr;
  }
  if (!m_bInitialized || !m_pRenderer) {
    LogError("Wallpaper render error: render to desktop is not initialized.\n");
    return E_FAIL;
  }
  // Released when Present returns, after RestoreFrameTarget has finished with the depth surface.
  OwnedRef<IDirect3DSurface9> readback;
  hr = m_pReadback ? m_pReadback->GetSurfaceLevel(0, readback.Out()) : E_FAIL;
  if (FAILED(hr)) {
    LogError("Wallpaper render error: failed to lock wallpaper lockable texture.\n");
    return hr;
  }
  // Filled by ConvertFrame; it stays null and unused on the RGB path.
  OwnedRef<IDirect3DSurface9> depth;
  IDirect3DTexture9* convertTexture = m_pConvertTarget ? m_pConvertTarget->GetTexture() : nullptr;
  // Both the convert texture and the shader are needed; otherwise render target 0 is read as it
  // stands.
  const bool converted = convertTexture && m_pOverlayShader;
  if (converted) {
    hr = ConvertFrame(device, convertTexture, depth.Out());
    if (FAILED(hr)) return hr;
  }
  // Reads whatever render target 0 is now: the converted target after ConvertFrame, or the target
  // the application drew into.
  hr = ReadBackFrame(device, readback.Get());
  // Runs even when the read-back failed, so the one-frame wait still moves on.
  LatchColorKey();
  if (converted) {
    const HRESULT restored = RestoreFrameTarget(device, depth.Get());
    // A restore failure replaces the read-back result.
    if (FAILED(restored)) hr = restored;
  }
  return hr;
}

// Leaves the convert texture as render target 0, so the following ReadBackFrame copies the
// converted frame; RestoreFrameTarget must run afterwards.
HRESULT RenderToDesktop::ConvertFrame(IDirect3DDevice9* device, IDirect3DTexture9* convertTexture,
                                      IDirect3DSurface9** depth) {
  const UINT w = m_pApplication->m_BackBufferDesc.Width, h = m_pApplication->m_BackBufferDesc.Height;
  OwnedRef<IDirect3DSurface9> target;
  HRESULT hr = convertTexture->GetSurfaceLevel(0, target.Out());
  if (FAILED(hr)) {
    LogError("Wallpaper render error: filed to get overlay render target surface.\n");
    return hr;
  }
  // Adds a reference that the caller's holder releases.
  hr = device->GetDepthStencilSurface(depth);
  if (FAILED(hr)) {
    LogError("Wallpaper render error: failed to get depth stencil surface.\n");
    return hr;
  }
  hr = device->SetRenderTarget(0, target.Get());
  // Sets the same depth surface again; RestoreFrameTarget later sets it back with the frame's
  // target.
  if (SUCCEEDED(hr)) hr = device->SetDepthStencilSurface(*depth);
  if (FAILED(hr)) {
    LogError("Wallpaper render error: failed to set render target or set depth stencil surface.\n");
    return hr;
  }
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  // The push and pop bracket this pass's draw, and the pixel shader is cleared before the pop.
  cache->PushStateLevel();
  device->BeginScene();
  device->SetPixelShader(m_pOverlayShader);
  // Draws a w x h quad textured with the scene's render target through the shader; the scene calls
  // are not checked and S_OK is returned.
  DXUtil::DrwaRect(device, w, h, GetRenderTargetTexture());
  device->EndScene();
  device->SetPixelShader(nullptr);
  cache->PopStateLevel();
  return S_OK;
}

// Copies render target 0 into the system-memory surface, locks it read-only and hands its bits to
// the renderer; the renderer's own result is not returned.
HRESULT RenderToDesktop::ReadBackFrame(IDirect3DDevice9* device, IDirect3DSurface9* readback) {
  OwnedRef<IDirect3DSurface9> current;
  HRESULT hr = device->GetRenderTarget(0, current.Out());
  if (FAILED(hr)) {
    LogError("Wallpaper render error: failed to get render target.\n");
    return hr;
  }
  hr = device->GetRenderTargetData(current.Get(), readback);
  if (FAILED(hr)) {
    LogError("Wallpaper render error: failed to get render target data.\n");
    return hr;
  }
  D3DLOCKED_RECT locked{};
  hr = readback->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) {
    LogError("Wallpaper render error: failed to lock rect.\n");
    return hr;
  }
  // The rows are read at the surface's own pitch.
  m_pRenderer->m_nSourcePitch = static_cast<size_t>(locked.Pitch);
  m_pRenderer->Present(locked.pBits);
  readback->UnlockRect();
  return hr;
}

// The colour key is set on the second frame presented in the process, not
// the first.
void RenderToDesktop::LatchColorKey() {
  // g_bColorKeyLatch is shared by the whole process: the first call of any object only clears it,
  // and each object then keys once. Trace: frame 1 sees true and skips; frame 2 sees false, sets
  // the key and m_bColorKeySet.
  if (!m_bColorKeySet && !g_bColorKeyLatch) {
    SetDesktopColorKey();
    m_bColorKeySet = true;
  }
  g_bColorKeyLatch = false;
}

// Puts the scene texture's surface back as render target 0, with the depth surface saved by
// ConvertFrame, undoing that method's target switch.
HRESULT RenderToDesktop::RestoreFrameTarget(IDirect3DDevice9* device, IDirect3DSurface9* depth) {
  IDirect3DTexture9* frame = GetRenderTargetTexture();
  OwnedRef<IDirect3DSurface9> surface;
  if (!frame || FAILED(frame->GetSurfaceLevel(0, surface.Out()))) {
    LogError("Wallpaper render error: failed to get wallpaper render texture surface.\n");
    return E_FAIL;
  }
  HRESULT hr = device->SetRenderTarget(0, surface.Get());
  if (SUCCEEDED(hr)) hr = device->SetDepthStencilSurface(depth);
  if (FAILED(hr)) LogError("Wallpaper render error: failed to restore render target or depth stencil surface.\n");
  return hr;
}

// Release and then delete; the destructor's own Release then finds null pointers. m_pRenderer only
// aliases the overlay renderer, so both pointers are cleared.
void RenderToDesktop::ReleaseRenderers() {
  if (m_pOverlayRenderer) {
    m_pOverlayRenderer->Release();
    delete m_pOverlayRenderer;
  }
  m_pOverlayRenderer = nullptr;
  m_pRenderer = nullptr;
  m_bInitialized = false;
}

// ---------------------------------------------------------------------------
// The desktop state. The layer keeps the wallpaper and its style in the
// registry store and the background colour as its own system colour: the
// user's real desktop is never touched.
// ---------------------------------------------------------------------------

bool IsWallpaperStyleChanged() {
  // A failed read leaves style empty, which counts as changed.
  std::string style;
  ReadRegistryString(HKEY_CURRENT_USER, platform::kDesktopProfileKey, "WallpaperStyle", style, false);
  return !(style.size() == 1 && style[0] == '2');
}

// Records the background system colour, the WallpaperStyle text and the current wallpaper path;
// m_bWallpaperSaved is false only while they are read, and the result is always S_OK.
HRESULT RenderToDesktop::SaveDesktopWallpaper() {
  m_bWallpaperSaved = false;
  m_crSavedBackground = GetSysColor(COLOR_BACKGROUND);
  m_strSavedWallpaperStyle.clear();
  ReadRegistryString(HKEY_CURRENT_USER, platform::kDesktopProfileKey, "WallpaperStyle", m_strSavedWallpaperStyle,
                     false);
  m_strSavedWallpaper = CurrentWallpaper();
  m_bWallpaperSaved = true;
  return S_OK;
}

// Style "2" first, then the bitmap beside the executable, then a repaint of every window (null
// window handle).
HRESULT RenderToDesktop::SetDesktopWallpaper() {
  WriteWallpaperStyle("2");
  SetWallpaper(m_strBackgroundBitmap);
  InvalidateRect(nullptr, nullptr, TRUE);
  return S_OK;
}

// Needs an initialized renderer. The background colour changes only after the overlay accepted the
// key, and only when m_bManageBackgroundColor is set.
HRESULT RenderToDesktop::SetDesktopColorKey() {
  if (!m_pRenderer || !m_bInitialized) return E_FAIL;
  m_crColorKey = kDesktopColorKey;
  const HRESULT hr = m_pRenderer->SetColorKey(kDesktopColorKey);
  // Anything but S_OK, other success codes included, stops here.
  if (hr != S_OK) return hr;
  if (m_bManageBackgroundColor) {
    const INT element = COLOR_BACKGROUND;
    const COLORREF color = kDesktopColorKey;
    return SetSysColors(1, &element, &color) ? S_OK : E_FAIL;
  }
  return S_OK;
}

// Nothing happens without a saved state; a style still reading "2" gets the saved text back.
HRESULT RenderToDesktop::RestoreDesktopWallpaper() {
  if (!m_bWallpaperSaved) return E_FAIL;
  if (!IsWallpaperStyleChanged()) WriteWallpaperStyle(m_strSavedWallpaperStyle);
  // Only this program's bitmap is replaced by the saved path; another wallpaper chosen meanwhile
  // stays.
  if (CurrentWallpaper() == m_strBackgroundBitmap) {
    SetWallpaper(m_strSavedWallpaper);
  } else if (!IsWallpaperStyleChanged()) {
    SetWallpaper(CurrentWallpaper());
  }
  // Only a background still showing the key colour is put back; a colour changed meanwhile stays.
  if (m_bManageBackgroundColor && GetSysColor(COLOR_BACKGROUND) == m_crColorKey) {
    const INT element = COLOR_BACKGROUND;
    const COLORREF color = m_crSavedBackground;
    return SetSysColors(1, &element, &color) ? S_OK : E_FAIL;
  }
  return S_OK;
}
