// DirectDraw 7 without overlay hardware, and the test hardware that has some
// (see ddraw.h).
//
// Sections: shared state, surfaces, the DirectDraw object, entry points.
#include "ddraw.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/log.h"
#include "win32/module.h"
#include "win32/window.h"

namespace {

// ---------------------------------------------------------------------------
// Shared state
// ---------------------------------------------------------------------------
class Surface;

// Shared by every DirectDraw object and surface. All fields are read and written only under mutex,
// so the test hooks and the COM methods see one consistent picture.
struct State {
  std::mutex mutex;
  std::optional<platform::ddraw::TestHardware> hardware;
  unsigned generation = 0;      // raised by every loss of all surfaces
  Surface* shown = nullptr;     // the overlay on the screen (not counted)
  DWORD shownKey = 0;
};

// The State is allocated once and never destroyed. Surfaces released late in process shutdown
// still find its mutex and generation.
State& TheState() {
  static State* state = new State();  // lives for the process
  return *state;
}

// Callers must set dwSize to exactly the structure's size; a smaller or larger value is refused
// rather than partly filled.
HRESULT CheckSize(DWORD size, size_t expected) { return size == expected ? DD_OK : DDERR_INVALIDPARAMS; }

// The desktop pixel format reported for the primary surface: 32 bits a pixel, with red, green and
// blue in the low three bytes and the top byte unused.
DDPIXELFORMAT DesktopFormat() {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = 32;
  f.dwRBitMask = 0x00FF0000;
  f.dwGBitMask = 0x0000FF00;
  f.dwBBitMask = 0x000000FF;
  return f;
}

// ---------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------

// The primary surface (the desktop: described, never locked) or an overlay
// surface in memory; an overlay flip chain's front buffer holds its back
// buffer, which lives as long as the front does.
class Surface final : public IDirectDrawSurface7 {
 public:
  enum class Kind { Primary, Overlay };

  // Only overlays get memory: pitch * height zeroed bytes. The primary keeps an empty vector. The
  // current generation is recorded, so the surface starts out not lost.
  Surface(Kind kind, DWORD width, DWORD height, const DDPIXELFORMAT& format, DWORD caps, LONG pitch)
      : m_kind(kind), m_width(width), m_height(height), m_format(format), m_caps(caps), m_pitch(pitch) {
    m_generation = TheState().generation;
    if (kind == Kind::Overlay) m_bytes.assign(static_cast<size_t>(pitch) * height, 0);
  }
  // If this surface is the one on screen, the shown pointer is cleared under the mutex.
  // GetShownOverlay then cannot reach it once it is being deleted.
  ~Surface() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.shown == this) s.shown = nullptr;
  }

  // The front takes ownership of the back buffer's initial reference; it is handed back through
  // Release when the front is destroyed.
  void Attach(Surface* back) { m_back.reset(back); }

  // Only IID_IUnknown is answered here; every other interface id gets E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // The object deletes itself when the count reaches zero; the count starts at 1 for the creator.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // Only a colour fill of a whole overlay is done: no source, no rectangles. Anything else is
  // DDERR_UNSUPPORTED. A lost or locked surface is refused before any byte is written.
  HRESULT STDMETHODCALLTYPE Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags,
                                LPDDBLTFX fx) override {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    if (m_kind != Kind::Overlay || source || sourceRect || destRect || !(flags & DDBLT_COLORFILL)) {
      return DDERR_UNSUPPORTED;
    }
    if (!fx || CheckSize(fx->dwSize, sizeof(DDBLTFX)) != DD_OK) return DDERR_INVALIDPARAMS;
    if (LostLocked()) return DDERR_SURFACELOST;
    if (m_locked) return DDERR_SURFACEBUSY;
    // Two bytes a pixel: the fill colour's low word in every pixel.
    for (DWORD row = 0; row < m_height; ++row) {
      uint8_t* at = m_bytes.data() + static_cast<size_t>(row) * m_pitch;
      for (DWORD x = 0; x < m_width; ++x) {
        at[2 * x] = static_cast<uint8_t>(fx->dwFillColor);
        at[2 * x + 1] = static_cast<uint8_t>(fx->dwFillColor >> 8);
      }
    }
    return DD_OK;
  }

  // Flipping swaps the byte vectors of front and back, so no pixels are copied. A pointer from an
  // earlier Lock would then point at the other surface's bytes, which is why either surface being
  // locked refuses the flip.
  HRESULT STDMETHODCALLTYPE Flip(LPDIRECTDRAWSURFACE7 target, DWORD flags) override {
    (void)flags;
    std::lock_guard<std::mutex> lock(TheState().mutex);
    if (!m_back || (target && target != m_back.get())) return DDERR_NOTFLIPPABLE;
    if (LostLocked() || m_back->LostLocked()) return DDERR_SURFACELOST;
    if (m_locked || m_back->m_locked) return DDERR_SURFACEBUSY;
    m_bytes.swap(m_back->m_bytes);
    ++m_flips;
    return DD_OK;
  }

  // Only the back buffer can be asked for. The caller gets its own reference and must release it,
  // while the front keeps its own.
  HRESULT STDMETHODCALLTYPE GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) override {
    if (!caps || !surface) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (!m_back || !(caps->dwCaps & DDSCAPS_BACKBUFFER)) return DDERR_NOTFOUND;
    m_back->AddRef();
    *surface = m_back.get();
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCaps(LPDDSCAPS2 caps) override {
    if (!caps) return DDERR_INVALIDPARAMS;
    *caps = DDSCAPS2{m_caps, 0, 0, 0};
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT format) override {
    if (!format || CheckSize(format->dwSize, sizeof(DDPIXELFORMAT)) != DD_OK) return DDERR_INVALIDPARAMS;
    *format = m_format;
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC2 desc) override {
    if (!desc || CheckSize(desc->dwSize, sizeof(DDSURFACEDESC2)) != DD_OK) return DDERR_INVALIDPARAMS;
    Describe(desc);
    return DD_OK;
  }

  // Lost means the surface's generation differs from the shared one, which LoseSurfaces raises.
  HRESULT STDMETHODCALLTYPE IsLost() override {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    return LostLocked() ? DDERR_SURFACELOST : DD_OK;
  }

  // Only a whole overlay can be locked, and only once at a time. The description is filled as for
  // GetSurfaceDesc, plus lpSurface pointing at the surface's bytes. Unlock must come before Blt or
  // Flip.
  HRESULT STDMETHODCALLTYPE Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) override {
    (void)flags;
    (void)event;
    if (!desc || CheckSize(desc->dwSize, sizeof(DDSURFACEDESC2)) != DD_OK) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(TheState().mutex);
    if (m_kind != Kind::Overlay || rect) return DDERR_UNSUPPORTED;  // the desktop is not ours to read or write
    if (LostLocked()) return DDERR_SURFACELOST;
    if (m_locked) return DDERR_SURFACEBUSY;
    m_locked = true;
    Describe(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = m_bytes.data();
    return DD_OK;
  }

  // Restoring adopts the current generation, so the surface is usable again. It does not give back
  // the content: the bytes are zeroed. Example: created at generation 0, LoseSurfaces makes it 1,
  // IsLost fails, and Restore sets this surface to 1.
  HRESULT STDMETHODCALLTYPE Restore() override {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    if (!LostLocked()) return DD_OK;
    m_generation = TheState().generation;
    std::fill(m_bytes.begin(), m_bytes.end(), 0);  // a restored surface's content is gone
    return DD_OK;
  }

  // Unlock without a matching Lock answers DDERR_NOTLOCKED.
  HRESULT STDMETHODCALLTYPE Unlock(LPRECT rect) override {
    (void)rect;
    std::lock_guard<std::mutex> lock(TheState().mutex);
    if (!m_locked) return DDERR_NOTLOCKED;
    m_locked = false;
    return DD_OK;
  }

  // Only the front of an overlay flip chain can be shown, and only over the primary surface. A
  // given source rectangle must lie inside the surface and be non-empty. The key override needs a
  // correctly sized fx.
  HRESULT STDMETHODCALLTYPE UpdateOverlay(LPRECT sourceRect, LPDIRECTDRAWSURFACE7 dest, LPRECT destRect, DWORD flags,
                                          LPDDOVERLAYFX fx) override {
    (void)destRect;
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* primary = static_cast<Surface*>(dest);
    if (m_kind != Kind::Overlay || !m_back || !primary || primary->m_kind != Kind::Primary) return DDERR_INVALIDPARAMS;
    if (sourceRect && (sourceRect->left < 0 || sourceRect->top < 0 || sourceRect->right > LONG(m_width) ||
                       sourceRect->bottom > LONG(m_height) || sourceRect->left >= sourceRect->right ||
                       sourceRect->top >= sourceRect->bottom)) {
      return DDERR_INVALIDPARAMS;
    }
    if ((flags & DDOVER_KEYDESTOVERRIDE) && (!fx || CheckSize(fx->dwSize, sizeof(DDOVERLAYFX)) != DD_OK)) {
      return DDERR_INVALIDPARAMS;
    }
    if (LostLocked() || primary->LostLocked()) return DDERR_SURFACELOST;
    // DDOVER_HIDE is tested first, so it wins when both flags are set. Hiding another surface
    // leaves the shown overlay alone. Showing replaces any previously shown overlay, and its
    // colour key is 0 unless the destination-key override is given.
    if (flags & DDOVER_HIDE) {
      if (s.shown == this) s.shown = nullptr;
    } else if (flags & DDOVER_SHOW) {
      s.shown = this;
      s.shownKey = (flags & DDOVER_KEYDESTOVERRIDE) ? fx->dckDestColorkey.dwColorSpaceLowValue : 0;
    }
    return DD_OK;
  }

  // Under the state's mutex.
  bool LostLocked() const { return m_generation != TheState().generation; }

  // The snapshot copies the bytes, so the caller can read them after the mutex is released. The
  // colour key is added by GetShownOverlay.
  platform::ddraw::ShownOverlay Shown() const {
    platform::ddraw::ShownOverlay o;
    o.bytes = m_bytes;
    o.pitch = m_pitch;
    o.width = m_width;
    o.height = m_height;
    o.fourCC = m_format.dwFourCC;
    o.flips = m_flips;
    return o;
  }

 private:
  // The whole structure is zeroed first, so only the listed fields carry values. DDSD_PITCH is set
  // only for overlays, because the primary's pitch is 0.
  void Describe(LPDDSURFACEDESC2 desc) const {
    std::memset(desc, 0, sizeof *desc);
    desc->dwSize = sizeof *desc;
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (m_kind == Kind::Overlay ? DDSD_PITCH : 0);
    desc->dwWidth = m_width;
    desc->dwHeight = m_height;
    desc->lPitch = m_pitch;
    desc->dwBackBufferCount = m_back ? 1 : 0;
    desc->ddpfPixelFormat = m_format;
    desc->ddsCaps.dwCaps = m_caps;
  }

  std::atomic<ULONG> m_refs{1};
  Kind m_kind;
  DWORD m_width, m_height;
  DDPIXELFORMAT m_format;
  DWORD m_caps;
  LONG m_pitch;
  std::vector<uint8_t> m_bytes;
  unsigned m_generation = 0;
  bool m_locked = false;
  int m_flips = 0;
  // The back buffer is released rather than deleted. A reference the caller got through
  // GetAttachedSurface keeps it alive after the front is gone.
  struct Releaser {
    void operator()(Surface* s) const { s->Release(); }
  };
  std::unique_ptr<Surface, Releaser> m_back;
};

// ---------------------------------------------------------------------------
// The DirectDraw object
// ---------------------------------------------------------------------------
class DirectDraw final : public IDirectDraw7 {
 public:
  // The hardware is a copy taken at creation; later UseTestHardware calls do not change this
  // object.
  explicit DirectDraw(std::optional<platform::ddraw::TestHardware> hardware) : m_hardware(std::move(hardware)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDirectDraw7) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IDirectDraw7*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // Only DDSCL_NORMAL is accepted. Fullscreen exclusive is recognised but refused, and any other
  // combination is invalid. The stored level is therefore either 0 or DDSCL_NORMAL, and
  // CreateSurface needs it set.
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) override {
    (void)window;
    if (flags != DDSCL_NORMAL && flags != (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE)) return DDERR_INVALIDPARAMS;
    if (flags != DDSCL_NORMAL) return DDERR_UNSUPPORTED;  // the display mode is never taken over
    m_cooperativeLevel = flags;
    return DD_OK;
  }

  // At least one caps structure is required, and each one given must be correctly sized. Emulation
  // caps are always all zero. Driver caps are zero except when test hardware supplies caps,
  // colour-key caps, the FOURCC count and one visible overlay.
  HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) override {
    if (!driverCaps && !emulationCaps) return DDERR_INVALIDPARAMS;
    for (LPDDCAPS caps : {driverCaps, emulationCaps}) {
      if (caps && CheckSize(caps->dwSize, sizeof(DDCAPS)) != DD_OK) return DDERR_INVALIDPARAMS;
    }
    if (emulationCaps) {
      std::memset(emulationCaps, 0, sizeof *emulationCaps);
      emulationCaps->dwSize = sizeof *emulationCaps;
    }
    if (driverCaps) {
      std::memset(driverCaps, 0, sizeof *driverCaps);
      driverCaps->dwSize = sizeof *driverCaps;
      if (m_hardware) {
        driverCaps->dwCaps = m_hardware->caps;
        driverCaps->dwCKeyCaps = m_hardware->colorKeyCaps;
        driverCaps->dwMaxVisibleOverlays = (m_hardware->caps & DDCAPS_OVERLAY) ? 1 : 0;
        driverCaps->dwNumFourCCCodes = static_cast<DWORD>(m_hardware->fourCCs.size());
      }
    }
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface,
                                          IUnknown* outer) override {
    if (!surface) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!desc || CheckSize(desc->dwSize, sizeof(DDSURFACEDESC2)) != DD_OK || !(desc->dwFlags & DDSD_CAPS)) {
      return DDERR_INVALIDPARAMS;
    }
    if (!m_cooperativeLevel) return DDERR_NOCOOPERATIVELEVELSET;
    const DWORD caps = desc->ddsCaps.dwCaps;
    // The primary describes the screen size, clamped to at least 1x1, with the desktop format and
    // pitch 0. Its size and format cannot be chosen by the caller.
    if (caps & DDSCAPS_PRIMARYSURFACE) {
      if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
      const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
      *surface = new Surface(Surface::Kind::Primary, static_cast<DWORD>(std::max(w, 1)),
                             static_cast<DWORD>(std::max(h, 1)), DesktopFormat(),
                             DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY, 0);
      return DD_OK;
    }
    if (!(caps & DDSCAPS_OVERLAY)) return DDERR_UNSUPPORTED;  // only primaries and overlays are made
    if (!m_hardware || !(m_hardware->caps & DDCAPS_OVERLAY)) return DDERR_NOOVERLAYHW;
    const DWORD needed = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    // Overlays take two bytes a pixel, hence the even width. The 16384 limits keep width * 2 plus
    // padding well within a LONG.
    if ((desc->dwFlags & needed) != needed || desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth % 2 != 0 ||
        desc->dwWidth > 16384 || desc->dwHeight > 16384) {
      return DDERR_INVALIDPARAMS;
    }
    const DDPIXELFORMAT& format = desc->ddpfPixelFormat;
    const auto& codes = m_hardware->fourCCs;
    // The format must be a FOURCC the test hardware lists; RGB overlays are refused.
    if (!(format.dwFlags & DDPF_FOURCC) || std::find(codes.begin(), codes.end(), format.dwFourCC) == codes.end()) {
      return DDERR_INVALIDPIXELFORMAT;
    }
    const bool chain = (caps & DDSCAPS_FLIP) != 0;
    const DWORD backBuffers = (desc->dwFlags & DDSD_BACKBUFFERCOUNT) ? desc->dwBackBufferCount : 0;
    // A flip chain needs DDSCAPS_FLIP, DDSCAPS_COMPLEX and a back buffer count of 1. A plain
    // overlay needs neither the flag nor a count. Counts above 1 are unsupported.
    if (chain != (backBuffers > 0) || (chain && !(caps & DDSCAPS_COMPLEX))) return DDERR_INVALIDPARAMS;
    if (backBuffers > 1) return DDERR_UNSUPPORTED;
    // Example: width 640 with padding 64 gives pitch 1344. A negative padding counts as 0.
    const LONG pitch = static_cast<LONG>(desc->dwWidth * 2) + std::max<LONG>(m_hardware->pitchPadding, 0);
    DDPIXELFORMAT stored = format;
    // dwSize is set in the stored format, so GetPixelFormat hands back a correctly sized structure
    // whatever the caller put there.
    stored.dwSize = sizeof stored;
    auto* front = new Surface(Surface::Kind::Overlay, desc->dwWidth, desc->dwHeight, stored,
                              caps | (chain ? DDSCAPS_FRONTBUFFER : 0), pitch);
    // The back buffer carries DDSCAPS_BACKBUFFER instead of DDSCAPS_COMPLEX, while the front
    // carries DDSCAPS_FRONTBUFFER.
    if (chain) {
      front->Attach(new Surface(Surface::Kind::Overlay, desc->dwWidth, desc->dwHeight, stored,
                                (caps & ~DDSCAPS_COMPLEX) | DDSCAPS_BACKBUFFER, pitch));
    }
    *surface = front;
    return DD_OK;
  }

  // The outputs given are zeroed before the call reports DDERR_UNSUPPORTED.
  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override {
    if (!caps || (!total && !free)) return DDERR_INVALIDPARAMS;
    if (total) *total = 0;
    if (free) *free = 0;
    return DDERR_UNSUPPORTED;
  }

 private:
  std::atomic<ULONG> m_refs{1};
  std::optional<platform::ddraw::TestHardware> m_hardware;
  DWORD m_cooperativeLevel = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
HRESULT WINAPI DirectDrawCreateEx(GUID* driverGuid, void** directDraw, REFIID iid, IUnknown* outer) {
  if (!directDraw) return DDERR_INVALIDPARAMS;
  *directDraw = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Any explicit driver GUID or any interface other than IID_IDirectDraw7 is invalid.
  if (driverGuid || iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;  // the default driver only
  std::optional<platform::ddraw::TestHardware> hardware;
  {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    hardware = s.hardware;
  }
  if (!hardware) {
    platform::LogOnce("ddraw.nooverlay", "ddraw: this desktop has no overlay hardware");
  }
  *directDraw = static_cast<IDirectDraw7*>(new DirectDraw(std::move(hardware)));
  return DD_OK;
}

HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
  (void)context;
  constexpr DWORD kKnown =
      DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_DETACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES;
  // The callback and flags are checked, but with no devices to list the callback is not called.
  if (!callback || (flags & ~kKnown) != 0) return DDERR_INVALIDPARAMS;
  return DD_OK;
}

namespace platform::ddraw {

bool RegisterModule() {
  // The export table is static so it outlives this call, and it ends with a null entry. The lambda
  // in a function-local static registers the module once however many times this runs.
  static const platform::BuiltinExport exports[] = {
      {"DirectDrawCreateEx", 0, platform::ToFarProc(&DirectDrawCreateEx)},
      {"DirectDrawEnumerateExA", 0, platform::ToFarProc(&DirectDrawEnumerateExA)},
      {nullptr, 0, nullptr},
  };
  static const bool registered = [] {
    platform::RegisterBuiltinModule("DDRAW.DLL", exports);
    return true;
  }();
  return registered;
}

// The hardware is copied, so the caller's object need not outlive the call. Only objects created
// afterwards use it.
void UseTestHardware(const TestHardware* hardware) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (hardware) {
    s.hardware = *hardware;
  } else {
    s.hardware.reset();
  }
}

void LoseSurfaces() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Raising the generation makes every surface whose stored generation differs report lost until
  // it is restored.
  ++s.generation;
  s.shown = nullptr;  // a lost overlay is no longer shown
}

// Without a shown overlay this returns a default ShownOverlay: no bytes, zero sizes, key and
// flips.
ShownOverlay GetShownOverlay() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.shown) return {};
  ShownOverlay o = s.shown->Shown();
  o.colorKey = s.shownKey;
  return o;
}

}  // namespace platform::ddraw
