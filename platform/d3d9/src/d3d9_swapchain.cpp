// Swap chains other than the device's own: the further heads of a group
// device (one per adapter) and additional swap chains. Each has its own back
// buffer, front image and window; the windows are drawn with the device's
// one GL context, made current on each window in turn.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "d3d9_device.h"
#include "d3d9_direct3d.h"
#include "d3d9_formats.h"
#include "display/monitors.h"
#include "platform/window_host.h"
#include "win32/window.h"

namespace bqd3d9 {

CExtraSwapChain::CExtraSwapChain(CDevice* device, UINT adapter, bool implicit)
    : CDeviceChild(device, implicit ? 0 : 1), m_adapter(adapter), m_implicit(implicit) {}

CExtraSwapChain::~CExtraSwapChain() { ReleaseGl(); }

void CExtraSwapChain::ReleaseGl() {
  if (m_frontTex && m_pDevice && m_pDevice->MakeCurrent()) glDeleteTextures(1, &m_frontTex);
  m_frontTex = 0;
  m_frontValid = false;
}

HRESULT CExtraSwapChain::Initialize(D3DPRESENT_PARAMETERS& pp, const char* caller) {
  CDevice* d = m_pDevice;
  const HWND hwnd = pp.hDeviceWindow ? pp.hDeviceWindow : d->FocusWindow();
  if (!m_implicit) {
    // An additional chain belongs to the monitor its window is on.
    const int monitor = platform::display::MonitorIndexFromHandle(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
    if (monitor >= 0 && d->Direct3D()->ValidAdapter(static_cast<UINT>(monitor))) m_adapter = static_cast<UINT>(monitor);
  }
  D3DPRESENT_PARAMETERS params = pp;
  if (!params.hDeviceWindow) params.hDeviceWindow = hwnd;
  if (!d->NormalisePresentParameters(params))
    return Fail(caller, D3DERR_INVALIDCALL, "presentation parameters not supported");
  // A headless device has no context that can draw into windows.
  if (d->Context() && d->Context()->HasWindow()) m_window = FindSdlWindow(hwnd);
  const FormatInfo* f = FindFormat(params.BackBufferFormat);
  auto* bb = new CSurface(d, CSurface::Kind::BackBuffer, params.BackBufferWidth, params.BackBufferHeight, f,
                          D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, true,
                          (params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  m_backBuffer.Reset(bb);
  if (!bb->CreateGl()) {
    m_backBuffer.Reset(nullptr);
    return Fail(caller, D3DERR_OUTOFVIDEOMEMORY, "cannot create the back buffer");
  }
  if (!d->MakeCurrent()) return D3DERR_DEVICELOST;
  glCreateTextures(GL_TEXTURE_2D, 1, &m_frontTex);
  glTextureStorage2D(m_frontTex, 1, FrontImageFormat(*f), static_cast<GLsizei>(params.BackBufferWidth),
                     static_cast<GLsizei>(params.BackBufferHeight));
  const bool windowed = params.Windowed != FALSE;
  if (m_window) ApplyWindowMode(m_window, m_adapter, windowed, m_windowed, m_savedWindow, m_savedBorderless);
  m_windowed = windowed;
  d->NoteChainMode(m_adapter, m_modeToken, params);
  m_pp = params;
  pp = params;
  return D3D_OK;
}

HRESULT CExtraSwapChain::Reset(D3DPRESENT_PARAMETERS& pp) {
  ReleaseGl();
  m_backBuffer.Reset(nullptr);
  return Initialize(pp, "Reset");
}

HRESULT CExtraSwapChain::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9) {
    AddRef();
    *ppv = static_cast<IDirect3DSwapChain9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

void CExtraSwapChain::Show() {
  CDevice* d = m_pDevice;
  if (!d || !d->MakeCurrent()) return;
  if (d->CopyToFront(m_backBuffer.Get(), m_frontTex, !m_windowed)) m_frontValid = true;
  if (!m_window || !d->Context()) return;
  if (m_window == d->Context()->Window()) {
    d->WaitForFrameInFlight();
    d->Context()->PresentOn(m_window, [&](int dw, int dh) {
      d->DrawFrontInto(m_frontTex, m_pp.BackBufferWidth, m_pp.BackBufferHeight, m_windowed, dw, dh);
    });
    return;
  }
  // Another window: its picture goes through the window's own surface, so
  // that the context stays on the device's window (binding the context to
  // another window and back costs a software renderer far more than the
  // copy).
  const UINT w = m_pp.BackBufferWidth, h = m_pp.BackBufferHeight;
  m_pixels.resize(static_cast<size_t>(w) * h);
  glGetTextureImage(m_frontTex, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(m_pixels.size() * 4),
                    m_pixels.data());
  std::lock_guard<std::recursive_mutex> lock(platform::VideoMutex());
  // The window's own pixels, not a texture of another GL context (which
  // would take the device's context away from this thread).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* target = SDL_GetWindowSurface(m_window);
  SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(m_pixels.data(), static_cast<int>(w), static_cast<int>(h), 32,
                                                          static_cast<int>(w * 4), SDL_PIXELFORMAT_ARGB8888);
  if (!target || !image) {
    platform::LogOnce("d3d9-window-surface", "Direct3D: a swap chain's window cannot be drawn: %s", SDL_GetError());
    if (image) SDL_FreeSurface(image);
    return;
  }
  // A window's frame fills it; a full-screen frame of another aspect keeps
  // its own, with black bars.
  SDL_Rect dst{0, 0, target->w, target->h};
  if (!m_windowed && static_cast<long long>(w) * target->h != static_cast<long long>(h) * target->w) {
    const double scale = std::min(static_cast<double>(target->w) / w, static_cast<double>(target->h) / h);
    dst.w = static_cast<int>(std::lround(w * scale));
    dst.h = static_cast<int>(std::lround(h * scale));
    dst.x = (target->w - dst.w) / 2;
    dst.y = (target->h - dst.h) / 2;
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
  }
  SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);
  if (dst.w == static_cast<int>(w) && dst.h == static_cast<int>(h))
    SDL_BlitSurface(image, nullptr, target, &dst);
  else
    SDL_BlitScaled(image, nullptr, target, &dst);
  SDL_FreeSurface(image);
  SDL_UpdateWindowSurface(m_window);
}

HRESULT CExtraSwapChain::Present(const RECT* src, const RECT* dst, HWND, const RGNDATA*, DWORD) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  if (m_pDevice->InScene()) return Fail("Present", D3DERR_INVALIDCALL, "called between BeginScene and EndScene");
  if (m_pDevice->Lost()) return D3DERR_DEVICELOST;
  if (src || dst) platform::LogOnce("d3d9-present-rects", "Direct3D: Present shows the whole back buffer");
  Show();
  return D3D_OK;
}

HRESULT CExtraSwapChain::GetFrontBufferData(IDirect3DSurface9* pDest) {
  CSurface* dest = AsSurface(pDest);
  if (!dest || !m_pDevice) return D3DERR_INVALIDCALL;
  if (m_pDevice->Lost()) return D3DERR_DEVICELOST;
  return m_pDevice->ReadFront(dest, m_frontTex, m_frontValid, m_pp.BackBufferWidth, m_pp.BackBufferHeight, m_adapter,
                              m_windowed, m_window, m_pp.hDeviceWindow);
}

HRESULT CExtraSwapChain::GetBackBuffer(UINT i, D3DBACKBUFFER_TYPE, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (i >= m_pp.BackBufferCount || !m_backBuffer) return D3DERR_INVALIDCALL;
  m_backBuffer->AddRef();
  *pp = m_backBuffer.Get();
  return D3D_OK;
}

HRESULT CExtraSwapChain::GetRasterStatus(D3DRASTER_STATUS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  p->InVBlank = FALSE;
  p->ScanLine = 0;
  return D3D_OK;
}

HRESULT CExtraSwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode) {
  if (!pMode || !m_pDevice) return D3DERR_INVALIDCALL;
  return m_pDevice->Direct3D()->GetAdapterDisplayMode(m_adapter, pMode);
}

HRESULT CExtraSwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_pp;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// The device's side
// ---------------------------------------------------------------------------

void CDevice::NoteChainMode(UINT adapter, const std::shared_ptr<int>& owner, const D3DPRESENT_PARAMETERS& pp) {
  if (pp.Windowed) {
    m_pD3D->ClearFullScreenMode(adapter, owner);
    return;
  }
  D3DDISPLAYMODE desktop{};
  m_pD3D->GetDesktopMode(adapter, &desktop);
  m_pD3D->SetFullScreenMode(adapter, owner,
                            {pp.BackBufferWidth, pp.BackBufferHeight, desktop.RefreshRate, pp.BackBufferFormat});
}

HRESULT CDevice::CreateHeads(D3DPRESENT_PARAMETERS* pp) {
  for (UINT i = 1; i < m_headCount; ++i) {
    auto* head = new CExtraSwapChain(this, i, true);
    m_heads[i].Reset(head);
    const HRESULT hr = head->Initialize(pp[i], "CreateDevice");
    if (FAILED(hr)) return hr;
  }
  return D3D_OK;
}

HRESULT CDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppChain) {
  if (!ppChain || !pp) return D3DERR_INVALIDCALL;
  *ppChain = nullptr;
  if (m_lost) return D3DERR_DEVICELOST;
  if (!pp->Windowed) return Fail("CreateAdditionalSwapChain", D3DERR_INVALIDCALL, "additional swap chains are windowed");
  auto* chain = new CExtraSwapChain(this, m_adapter, false);
  const HRESULT hr = chain->Initialize(*pp, "CreateAdditionalSwapChain");
  if (FAILED(hr)) {
    chain->Release();
    return hr;
  }
  *ppChain = chain;
  return D3D_OK;
}

}  // namespace bqd3d9
