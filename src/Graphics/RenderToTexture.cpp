// Sections: size helpers, format names and support, the target.
#include "RenderToTexture.h"

#include <d3dx9tex.h>

#include <bit>
#include <cmath>
#include <cstdio>

#include "DeviceStateManager.h"
#include "ResourceManager.h"
#include "Utils/Log.h"

namespace {

constexpr const char* kRttSourcePath = "src\\Graphics\\RenderToTexture";

// Source lines reported by the failing steps; the log keeps these numbers so
// that a report tells which step failed.
constexpr unsigned kLineNotInitialised = 368;
constexpr unsigned kLineSaveViewport = 379;
constexpr unsigned kLineSaveRenderTarget = 386;
constexpr unsigned kLineSaveDepthStencil = 393;
constexpr unsigned kLineBindTarget = 414;
constexpr unsigned kLineSetViewport = 427;
constexpr unsigned kLineRestoreSurfaces = 454;
constexpr unsigned kLineRestoreViewport = 464;
constexpr unsigned kLineCreate = 559;
constexpr unsigned kLineRecreate = 583;

DWORD ColorChannel(float c) {
  if (c >= 1.0f) return 255;
  if (c <= 0.0f) return 0;
  return static_cast<DWORD>(c * 255.0f + 0.5f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Size helpers
// ---------------------------------------------------------------------------

uint32_t FloorPowerOfTwo(uint32_t n) { return n ? std::bit_floor(n) : 1u; }

uint32_t NearestPowerOfTwo(uint32_t n) {
  if (n <= 1) return 1;
  const float l = std::log(static_cast<float>(n)) * 1.442695f;
  const float f = std::floor(l);
  const int exponent = static_cast<int>(f) + (l - f < 0.5f ? 0 : 1);
  if (exponent >= 31) return 0x80000000u;
  return exponent <= 0 ? 1u : (1u << exponent);
}

// Exact: the logarithm in single precision misses 8192, 32768 and others.
bool IsPowerOfTwo(uint32_t n) { return std::has_single_bit(n); }

// ---------------------------------------------------------------------------
// Format names and support
// ---------------------------------------------------------------------------

const char* GetFormatName(D3DFORMAT format) {
  switch (format) {
#define BQ_FORMAT_NAME(f) \
  case f:                 \
    return #f;
    BQ_FORMAT_NAME(D3DFMT_UNKNOWN)
    BQ_FORMAT_NAME(D3DFMT_R8G8B8)
    BQ_FORMAT_NAME(D3DFMT_A8R8G8B8)
    BQ_FORMAT_NAME(D3DFMT_X8R8G8B8)
    BQ_FORMAT_NAME(D3DFMT_R5G6B5)
    BQ_FORMAT_NAME(D3DFMT_X1R5G5B5)
    BQ_FORMAT_NAME(D3DFMT_A1R5G5B5)
    BQ_FORMAT_NAME(D3DFMT_A4R4G4B4)
    BQ_FORMAT_NAME(D3DFMT_R3G3B2)
    BQ_FORMAT_NAME(D3DFMT_A8)
    BQ_FORMAT_NAME(D3DFMT_A8R3G3B2)
    BQ_FORMAT_NAME(D3DFMT_X4R4G4B4)
    BQ_FORMAT_NAME(D3DFMT_A8P8)
    BQ_FORMAT_NAME(D3DFMT_P8)
    BQ_FORMAT_NAME(D3DFMT_L8)
    BQ_FORMAT_NAME(D3DFMT_A8L8)
    BQ_FORMAT_NAME(D3DFMT_A4L4)
    BQ_FORMAT_NAME(D3DFMT_V8U8)
    BQ_FORMAT_NAME(D3DFMT_L6V5U5)
    BQ_FORMAT_NAME(D3DFMT_X8L8V8U8)
    BQ_FORMAT_NAME(D3DFMT_Q8W8V8U8)
    BQ_FORMAT_NAME(D3DFMT_V16U16)
    BQ_FORMAT_NAME(D3DFMT_D16_LOCKABLE)
    BQ_FORMAT_NAME(D3DFMT_D32)
    BQ_FORMAT_NAME(D3DFMT_D15S1)
    BQ_FORMAT_NAME(D3DFMT_D24S8)
    BQ_FORMAT_NAME(D3DFMT_D24X8)
    BQ_FORMAT_NAME(D3DFMT_D24X4S4)
    BQ_FORMAT_NAME(D3DFMT_D16)
    BQ_FORMAT_NAME(D3DFMT_L16)
    BQ_FORMAT_NAME(D3DFMT_D32_LOCKABLE)
    BQ_FORMAT_NAME(D3DFMT_S8_LOCKABLE)
    BQ_FORMAT_NAME(D3DFMT_VERTEXDATA)
    BQ_FORMAT_NAME(D3DFMT_INDEX16)
    BQ_FORMAT_NAME(D3DFMT_INDEX32)
    BQ_FORMAT_NAME(D3DFMT_Q16W16V16U16)
    BQ_FORMAT_NAME(D3DFMT_R16F)
    BQ_FORMAT_NAME(D3DFMT_G16R16F)
    BQ_FORMAT_NAME(D3DFMT_A16B16G16R16F)
    BQ_FORMAT_NAME(D3DFMT_R32F)
    BQ_FORMAT_NAME(D3DFMT_G32R32F)
    BQ_FORMAT_NAME(D3DFMT_A32B32G32R32F)
    BQ_FORMAT_NAME(D3DFMT_CxV8U8)
    BQ_FORMAT_NAME(D3DFMT_MULTI2_ARGB8)
    BQ_FORMAT_NAME(D3DFMT_DXT1)
    BQ_FORMAT_NAME(D3DFMT_DXT2)
    BQ_FORMAT_NAME(D3DFMT_DXT3)
    BQ_FORMAT_NAME(D3DFMT_DXT4)
    BQ_FORMAT_NAME(D3DFMT_DXT5)
    BQ_FORMAT_NAME(D3DFMT_UYVY)
    BQ_FORMAT_NAME(D3DFMT_YUY2)
#undef BQ_FORMAT_NAME
    default:
      return "UNKNOWN FORMAT";
  }
}

bool IsRenderTargetFormatSupported(IDirect3DDevice9* device, D3DFORMAT format) {
  if (!device) return false;
  IDirect3D9* d3d = nullptr;
  if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return false;
  D3DDISPLAYMODE mode{};
  bool supported = false;
  if (SUCCEEDED(device->GetDisplayMode(0, &mode)))
    supported = SUCCEEDED(
        d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format));
  d3d->Release();
  return supported;
}

D3DFORMAT ChooseRenderTargetFormat(IDirect3DDevice9* device) {
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5}) {
    if (IsRenderTargetFormatSupported(device, format)) return format;
  }
  return D3DFMT_UNKNOWN;
}

// ---------------------------------------------------------------------------
// The target
// ---------------------------------------------------------------------------

CRenderToTexture::CRenderToTexture() = default;

CRenderToTexture::~CRenderToTexture() { Release(); }

void CRenderToTexture::Release() {
  ReleaseSavedSurfaces();  // a Begin without its End
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
  if (m_pOwnDepthStencil) m_pOwnDepthStencil->Release();
  m_pOwnDepthStencil = nullptr;
  if (m_pd3dDevice) m_pd3dDevice->Release();
  m_pd3dDevice = nullptr;
  m_bInitialised = false;
}

void CRenderToTexture::SetClearColor(float red, float green, float blue, float alpha) {
  m_ClearColor[0] = red;
  m_ClearColor[1] = green;
  m_ClearColor[2] = blue;
  m_ClearColor[3] = alpha;
}

void CRenderToTexture::OnDeviceLost() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
  if (m_pOwnDepthStencil) m_pOwnDepthStencil->Release();
  m_pOwnDepthStencil = nullptr;
  m_bOwnDepthFailed = false;
}

IDirect3DSurface9* CRenderToTexture::OwnDepthSurface(D3DFORMAT format) {
  if (m_pOwnDepthStencil) {
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(m_pOwnDepthStencil->GetDesc(&desc)) && desc.Format == format && desc.Width == m_nWidth &&
        desc.Height == m_nHeight)
      return m_pOwnDepthStencil;
    m_pOwnDepthStencil->Release();
    m_pOwnDepthStencil = nullptr;
  }
  if (m_bOwnDepthFailed) return nullptr;  // tried since the last Initialize or device loss
  if (FAILED(m_pd3dDevice->CreateDepthStencilSurface(m_nWidth, m_nHeight, format, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                     &m_pOwnDepthStencil, nullptr))) {
    m_pOwnDepthStencil = nullptr;
    m_bOwnDepthFailed = true;
    LogMessage(GetProgramLog(), " RenderToTexture: no depth surface of %u x %u; drawing without depth\n", m_nWidth,
               m_nHeight);
  }
  return m_pOwnDepthStencil;
}

HRESULT CRenderToTexture::Fail(unsigned line, HRESULT hr) {
  LogMessage(GetProgramLog(), "Error in %s, line %u\n", kRttSourcePath, line);
  m_bInitialised = false;
  return hr;
}

void CRenderToTexture::ReleaseSavedSurfaces() {
  if (m_pSavedRenderTarget) m_pSavedRenderTarget->Release();
  if (m_pSavedDepthStencil) m_pSavedDepthStencil->Release();
  m_pSavedRenderTarget = nullptr;
  m_pSavedDepthStencil = nullptr;
}

HRESULT CRenderToTexture::Initialize(IDirect3DDevice9* device, uint32_t width, uint32_t height,
                                     bool sharePrimaryDepth, bool allowNonPowerOfTwo) {
  m_bInitialised = false;
  m_bExactSize = false;
  m_bAllowNonPowerOfTwo = allowNonPowerOfTwo;
  m_bSharePrimaryDepth = sharePrimaryDepth;
  m_bSharingDepth = false;
  if (!device) {
    LogMessage(GetProgramLog(), "RenderToTexture: no device\n");
    return D3DERR_INVALIDCALL;
  }

  D3DCAPS9 caps{};
  m_bCapsKnown = SUCCEEDED(device->GetDeviceCaps(&caps));
  m_bPow2Required = m_bCapsKnown && (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;

  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
  if (m_pOwnDepthStencil) m_pOwnDepthStencil->Release();
  m_pOwnDepthStencil = nullptr;
  m_bOwnDepthFailed = false;
  device->AddRef();
  if (m_pd3dDevice) m_pd3dDevice->Release();
  m_pd3dDevice = device;

  HRESULT hr = device->GetViewport(&m_SavedViewport);
  if (FAILED(hr)) return hr;

  IDirect3DSurface9* renderTarget = nullptr;
  hr = device->GetRenderTarget(0, &renderTarget);
  if (FAILED(hr)) return hr;
  hr = renderTarget->GetDesc(&m_BackBufferDesc);
  renderTarget->Release();
  if (FAILED(hr)) return hr;
  m_Format = m_BackBufferDesc.Format;

  IDirect3DSurface9* depthStencil = nullptr;
  hr = device->GetDepthStencilSurface(&depthStencil);
  if (depthStencil) depthStencil->Release();
  if (FAILED(hr)) return hr;

  m_nWidth = width ? width : m_BackBufferDesc.Width;
  m_nHeight = height ? height : m_BackBufferDesc.Height;

  hr = CreateTexture();
  if (FAILED(hr)) return hr;

  m_TargetViewport = {0, 0, m_nWidth, m_nHeight, 0.0f, 1.0f};
  m_bInitialised = true;
  return S_OK;
}

HRESULT CRenderToTexture::CreateTexture() {
  if (!m_pd3dDevice) return D3DERR_INVALIDCALL;
  CLog* log = GetProgramLog();
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const uint32_t nearWidth = NearestPowerOfTwo(m_nWidth);
  const uint32_t nearHeight = NearestPowerOfTwo(m_nHeight);
  const bool powerOfTwo = IsPowerOfTwo(m_nWidth) && IsPowerOfTwo(m_nHeight);
  m_bExactSize = false;

  bool created = false;
  if (m_bAllowNonPowerOfTwo && m_bCapsKnown && !m_bPow2Required && !powerOfTwo) {
    LogMessage(log, " RenderToTexture: Creating render target (NONPOW2CONDITIONAL) %u x %u x %s... ", m_nWidth,
               m_nHeight, GetFormatName(m_Format));
    if (SUCCEEDED(m_pd3dDevice->CreateTexture(m_nWidth, m_nHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                              D3DPOOL_DEFAULT, &m_pTexture, nullptr)) &&
        m_pTexture) {
      cache->AddCreatedTextureBytes(GetTextureByteSize(m_pTexture));
      m_bExactSize = true;
      created = true;
    } else {
      m_pTexture = nullptr;
    }
  }
  if (!created) {
    if (m_bCapsKnown && m_bPow2Required && !powerOfTwo) {
      m_nWidth = nearWidth;
      m_nHeight = nearHeight;
    }
    LogMessage(log, " RenderToTexture: Creating render target %u x %u x %s... ", m_nWidth, m_nHeight,
               GetFormatName(m_Format));
    const HRESULT hr = D3DXCreateTexture(m_pd3dDevice, m_nWidth, m_nHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                         D3DPOOL_DEFAULT, &m_pTexture);
    if (FAILED(hr) || !m_pTexture) {
      m_pTexture = nullptr;
      LogMessage(log, "error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
      return Fail(kLineCreate, FAILED(hr) ? hr : E_FAIL);
    }
    cache->AddCreatedTextureBytes(GetTextureByteSize(m_pTexture));
  }

  D3DSURFACE_DESC desc{};
  m_pTexture->GetLevelDesc(0, &desc);
  LogMessage(log, "real params %u x %u\n", desc.Width, desc.Height);

  if ((desc.Width != m_nWidth && desc.Width != nearWidth) || (desc.Height != m_nHeight && desc.Height != nearHeight)) {
    m_pTexture->Release();
    m_pTexture = nullptr;
    m_nWidth = nearWidth;
    m_nHeight = nearHeight;
    m_bExactSize = false;
    LogMessage(log, " RenderToTexture:  adjusting params to %u x %u x %s... ", m_nWidth, m_nHeight,
               GetFormatName(m_Format));
    const HRESULT hr = D3DXCreateTexture(m_pd3dDevice, m_nWidth, m_nHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                         D3DPOOL_DEFAULT, &m_pTexture);
    if (FAILED(hr) || !m_pTexture) {
      m_pTexture = nullptr;
      LogMessage(log, "error %x\n", static_cast<unsigned>(hr));
      return Fail(kLineRecreate, FAILED(hr) ? hr : E_FAIL);
    }
    cache->AddCreatedTextureBytes(GetTextureByteSize(m_pTexture));
    desc = D3DSURFACE_DESC{};
    m_pTexture->GetLevelDesc(0, &desc);
    LogMessage(log, "real params %u x %u\n", desc.Width, desc.Height);
  }

  m_nWidth = desc.Width;
  m_nHeight = desc.Height;

  char name[64];
  std::snprintf(name, sizeof name, "Render texture %ux%u", m_nWidth, m_nHeight);
  GetResourceManager()->AddTexture(name, m_pTexture);
  return S_OK;
}

IDirect3DTexture9* CRenderToTexture::GetTexture() {
  // Nothing to create before an Initialize got as far as a size.
  if (!m_pTexture && m_pd3dDevice && m_nWidth && m_nHeight && FAILED(CreateTexture())) return nullptr;
  return m_pTexture;
}

HRESULT CRenderToTexture::Begin() {
  if (!m_bInitialised) return Fail(kLineNotInitialised, E_FAIL);
  if (!m_pTexture) {
    const HRESULT hr = CreateTexture();
    if (FAILED(hr)) return hr;
  }
  ReleaseSavedSurfaces();  // left by a Begin without its End

  HRESULT hr = m_pd3dDevice->GetViewport(&m_SavedViewport);
  if (FAILED(hr)) return Fail(kLineSaveViewport, hr);
  hr = m_pd3dDevice->GetRenderTarget(0, &m_pSavedRenderTarget);
  if (FAILED(hr)) {
    m_pSavedRenderTarget = nullptr;
    return Fail(kLineSaveRenderTarget, hr);
  }
  hr = m_pd3dDevice->GetDepthStencilSurface(&m_pSavedDepthStencil);
  if (FAILED(hr)) {
    m_pSavedDepthStencil = nullptr;
    ReleaseSavedSurfaces();
    return Fail(kLineSaveDepthStencil, hr);
  }

  // The primary depth surface is shared only when it covers the target
  // pixel for pixel; otherwise the target takes its own in the same format.
  m_bSharingDepth = false;
  m_bOwnDepth = false;
  IDirect3DSurface9* depthSurface = nullptr;
  D3DSURFACE_DESC depth{};
  if (m_bSharePrimaryDepth && m_pSavedDepthStencil && SUCCEEDED(m_pSavedDepthStencil->GetDesc(&depth))) {
    m_bSharingDepth = depth.Width == m_nWidth && depth.Height == m_nHeight;
    depthSurface = m_bSharingDepth ? m_pSavedDepthStencil : OwnDepthSurface(depth.Format);
    m_bOwnDepth = !m_bSharingDepth && depthSurface;
  }
  IDirect3DSurface9* level = nullptr;
  hr = m_pTexture->GetSurfaceLevel(0, &level);
  if (SUCCEEDED(hr)) {
    hr = m_pd3dDevice->SetRenderTarget(0, level);
    if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(depthSurface);
    level->Release();
  }
  if (FAILED(hr)) {
    // Leave the device drawing where it drew before.
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepthStencil);
    ReleaseSavedSurfaces();
    return Fail(kLineBindTarget, hr);
  }

  hr = m_pd3dDevice->SetViewport(&m_TargetViewport);
  if (FAILED(hr)) {
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepthStencil);
    m_pd3dDevice->SetViewport(&m_SavedViewport);
    ReleaseSavedSurfaces();
    return Fail(kLineSetViewport, hr);
  }

  const D3DCOLOR color = (ColorChannel(m_ClearColor[3]) << 24) | (ColorChannel(m_ClearColor[0]) << 16) |
                         (ColorChannel(m_ClearColor[1]) << 8) | ColorChannel(m_ClearColor[2]);
  DWORD clear = D3DCLEAR_TARGET;
  if (m_bOwnDepth) {
    clear |= D3DCLEAR_ZBUFFER;
    if (depth.Format == D3DFMT_D24S8 || depth.Format == D3DFMT_D24X4S4 || depth.Format == D3DFMT_D15S1)
      clear |= D3DCLEAR_STENCIL;
  }
  m_pd3dDevice->Clear(0, nullptr, clear, color, 1.0f, 0);
  return S_OK;
}

HRESULT CRenderToTexture::End() {
  if (!m_bInitialised) return E_FAIL;
  HRESULT hr = m_pd3dDevice->SetRenderTarget(0, m_pSavedRenderTarget);
  const HRESULT hrDepth = m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepthStencil);
  if (SUCCEEDED(hr)) hr = hrDepth;
  ReleaseSavedSurfaces();
  if (FAILED(hr)) return Fail(kLineRestoreSurfaces, hr);
  hr = m_pd3dDevice->SetViewport(&m_SavedViewport);
  if (FAILED(hr)) return Fail(kLineRestoreViewport, hr);
  return S_OK;
}

HRESULT CRenderToTexture::Clear() {
  if (!m_bInitialised) return E_FAIL;
  return m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
}

void CRenderToTexture::ApplySamplerStates() {
  if (!m_bExactSize) return;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->SetSamplerState(0, D3DSAMP_ADDRESSU, 3);  // CLAMP
  cache->SetSamplerState(0, D3DSAMP_ADDRESSV, 3);
  cache->SetSamplerState(0, D3DSAMP_ADDRESSW, 3);
  cache->SetSamplerState(0, D3DSAMP_MINFILTER, 0);
  cache->SetSamplerState(0, D3DSAMP_MIPFILTER, 0);  // NONE
  cache->SetRenderState(D3DRS_WRAP0, 0);
}
