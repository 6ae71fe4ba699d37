// The device: creation and destruction, default state, loss and Reset,
// device information, GL programs, the cursor, resource creation, render
// targets and the surface copies (UpdateSurface, UpdateTexture,
// GetRenderTargetData, StretchRect, ColorFill). Presentation, gamma and the
// front buffer are in d3d9_present.cpp.
#include "d3d9_device.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "d3d9/device_hooks.h"
#include "d3d9_direct3d.h"
#include "display/monitors.h"
#include "platform/window_host.h"
#include "win32/window.h"

namespace bqd3d9 {

namespace {

constexpr float kOne = 1.0f;

GLenum DepthAttachment(const CSurface* s) {
  return (s->Format().flags & kFmtStencil) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

}  // namespace

void AttachColor(GLuint fbo, const CSurface* s) {
  if (!s) {
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
    return;
  }
  if (s->GlTarget() == GL_TEXTURE_CUBE_MAP)
    glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0, s->GlTexture(), s->Level(), s->Face());
  else
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s->GlTexture(), s->Level());
}

int TransformSlot(D3DTRANSFORMSTATETYPE t) {
  const DWORD v = static_cast<DWORD>(t);
  if (v == D3DTS_VIEW) return 0;
  if (v == D3DTS_PROJECTION) return 1;
  if (v >= D3DTS_TEXTURE0 && v <= D3DTS_TEXTURE7) return 2 + static_cast<int>(v - D3DTS_TEXTURE0);
  if (v >= 256 && v < 512) return 10 + static_cast<int>(v - 256);
  return -1;
}

int SamplerSlot(DWORD sampler) {
  if (sampler < kMaxSamplers) return static_cast<int>(sampler);
  if (sampler == D3DDMAPSAMPLER) return kMaxSamplers;
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return kMaxSamplers + 1 + static_cast<int>(sampler - D3DVERTEXTEXTURESAMPLER0);
  return -1;
}

CDevice* AsDevice(IDirect3DDevice9* p) { return p ? dynamic_cast<CDevice*>(p) : nullptr; }

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

CDevice::CDevice(CDirect3D9* d3d, UINT adapter, HWND focus, DWORD flags)
    : m_pD3D(d3d), m_adapter(adapter), m_hFocus(focus), m_behavior(flags) {
  m_pD3D->AddRef();
  m_softwareVp = (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  for (int i = 0; i < 256; ++i) {
    const WORD v = static_cast<WORD>(i * 257);
    m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = v;
  }
}

HRESULT CDevice::Create(CDirect3D9* d3d, UINT adapter, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                        IDirect3DDevice9** ppDevice) {
  auto* device = new CDevice(d3d, adapter, focus, flags);
  const HRESULT hr = device->Initialize(pp);
  if (FAILED(hr)) {
    device->Release();
    return hr;
  }
  *ppDevice = device;
  return D3D_OK;
}

bool CDevice::NormalisePresentParameters(D3DPRESENT_PARAMETERS& pp) {
  if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
  if (pp.BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) return false;
  if (pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY) return false;
  if (pp.MultiSampleType != D3DMULTISAMPLE_NONE) return false;
  if (pp.BackBufferFormat == D3DFMT_UNKNOWN) {
    if (!pp.Windowed) return false;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  }
  const FormatInfo* f = FindFormat(pp.BackBufferFormat);
  if (!f || !(f->flags & kFmtBackBuffer)) return false;
  if (pp.EnableAutoDepthStencil) {
    const FormatInfo* d = FindFormat(pp.AutoDepthStencilFormat);
    if (!d || !(d->flags & kFmtDepth)) return false;
  }
  if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
    if (!pp.Windowed) return false;
    UINT w = 0, h = 0;
    HWND hwnd = pp.hDeviceWindow ? pp.hDeviceWindow : m_hFocus;
    RECT rc{};
    if (hwnd && GetClientRect(hwnd, &rc)) {
      w = static_cast<UINT>(std::max<LONG>(0, rc.right - rc.left));
      h = static_cast<UINT>(std::max<LONG>(0, rc.bottom - rc.top));
    }
    if (w == 0 || h == 0) {
      D3DDISPLAYMODE mode{};
      m_pD3D->GetAdapterDisplayMode(HeadAdapter(0), &mode);
      w = mode.Width ? mode.Width : 1024;
      h = mode.Height ? mode.Height : 768;
    }
    if (pp.BackBufferWidth == 0) pp.BackBufferWidth = w;
    if (pp.BackBufferHeight == 0) pp.BackBufferHeight = h;
  }
  if (pp.BackBufferWidth > 16384 || pp.BackBufferHeight > 16384) return false;
  return true;
}

HRESULT CDevice::Initialize(D3DPRESENT_PARAMETERS* pp) {
  // A group device has a swap chain per adapter of the group (every adapter),
  // pp holding one parameter set for each.
  m_group = (m_behavior & D3DCREATE_ADAPTERGROUP_DEVICE) != 0;
  if (m_group) m_headCount = std::min<UINT>(m_pD3D->GetAdapterCount(), kMaxHeads);
  D3DPRESENT_PARAMETERS params = *pp;
  if (!NormalisePresentParameters(params)) {
    return Fail("CreateDevice", D3DERR_INVALIDCALL, "presentation parameters not supported");
  }
  // A group device drives the whole group from whichever of its adapters it
  // was made on: its swap chain i is head i (adapter i), and its caps are the
  // group's (the master's: NumberOfAdaptersInGroup counts the heads).
  FillCaps(m_caps, HeadAdapter(0), m_pD3D->GetAdapterCount());

  SDL_Window* window = FindSdlWindow(params.hDeviceWindow ? params.hDeviceWindow : m_hFocus);
  if (window) {
    InstallWaitWork();
    // Another device's frame still on its way would land over this one's.
    ShowUnshownFrames(INFINITE);
    WindowPresenter::WaitForAll();
    m_context = CreateWindowContext(window);
    if (!m_context) platform::Log("Direct3D: drawing off-screen, the window has no usable GL context");
  }
  if (!m_context) m_context = CreateHeadlessContext();
  if (!m_context) return Fail("CreateDevice", D3DERR_NOTAVAILABLE, "no OpenGL 4.5 context");
  if (m_context->HasWindow()) {
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_softwareRasteriser = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
  }

  InitGlState();
  HRESULT hr = CreateSwapChainSurfaces(params);
  if (FAILED(hr)) return hr;
  m_pp = params;
  *pp = params;
  if (m_group) {
    hr = CreateHeads(pp);
    if (FAILED(hr)) return hr;
  }
  SetDefaultState();
  return D3D_OK;
}

void CDevice::InitGlState() {
  MakeCurrent();
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glFrontFace(GL_CW);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glEnable(GL_POINT_SPRITE);
  // Point sprite coordinates start at the top left of the screen, which is
  // the lower-left of GL's window coordinates with the upper-left clip origin.
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
  glDisable(GL_DITHER);
  glDisable(GL_MULTISAMPLE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glCreateFramebuffers(1, &m_fbo);
  glCreateFramebuffers(2, m_scratchFbo);
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &m_uniformAlign);
  if (m_uniformAlign < 16) m_uniformAlign = 16;
  glCreateSamplers(kSamplerSlots, m_samplers);
  for (int i = 0; i < kMaxSamplers; ++i) glBindSampler(static_cast<GLuint>(i), m_samplers[i]);
  // Values read where a vertex carries no such element.
  for (GLuint loc = 0; loc < 16; ++loc) glVertexAttrib4f(loc, 0.0f, 0.0f, 0.0f, 1.0f);
  glVertexAttrib4f(kLocColor0, 1.0f, 1.0f, 1.0f, 1.0f);
  glVertexAttrib4f(kLocColor1, 1.0f, 1.0f, 1.0f, 1.0f);
  glCreateVertexArrays(1, &m_blitVao);
  GLint extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  for (GLint i = 0; i < extensions; ++i) {
    const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e && (!std::strcmp(e, "GL_EXT_texture_filter_anisotropic") ||
              !std::strcmp(e, "GL_ARB_texture_filter_anisotropic"))) {
      m_hasAnisotropy = true;
    }
  }
  if (m_hasAnisotropy) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &m_maxAnisotropy);
  m_glBlendValid = false;
  m_dirty = kDirtyAll;
  m_dirtySamplers = ~0u;
  m_dirtyTextures = ~0u;
}

HRESULT CDevice::CreateSwapChainSurfaces(const D3DPRESENT_PARAMETERS& pp) {
  const FormatInfo* f = FindFormat(pp.BackBufferFormat);
  auto* bb = new CSurface(this, CSurface::Kind::BackBuffer, pp.BackBufferWidth, pp.BackBufferHeight, f,
                          D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, true,
                          (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  m_backBuffer.Reset(bb);
  if (!bb->CreateGl()) {
    m_backBuffer.Reset(nullptr);
    return Fail("CreateDevice", D3DERR_OUTOFVIDEOMEMORY, "cannot create the back buffer");
  }
  if (pp.EnableAutoDepthStencil) {
    const FormatInfo* d = FindFormat(pp.AutoDepthStencilFormat);
    auto* ds = new CSurface(this, CSurface::Kind::DepthStencil, pp.BackBufferWidth, pp.BackBufferHeight, d,
                            D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, true, (d->flags & kFmtLockableDepth) != 0);
    m_autoDepth.Reset(ds);
    if (!ds->CreateGl()) {
      m_autoDepth.Reset(nullptr);
      return Fail("CreateDevice", D3DERR_OUTOFVIDEOMEMORY, "cannot create the depth buffer");
    }
  }
  MakeCurrent();
  if (m_frontTex) glDeleteTextures(1, &m_frontTex);
  glCreateTextures(GL_TEXTURE_2D, 1, &m_frontTex);
  glTextureStorage2D(m_frontTex, 1, FrontImageFormat(bb->Format()), static_cast<GLsizei>(pp.BackBufferWidth),
                     static_cast<GLsizei>(pp.BackBufferHeight));
  // Made as the back buffer's texture is where the format is the same, so
  // that the two can trade places (FrontTradesWithBack).
  m_frontTrades = FrontImageFormat(bb->Format()) == bb->Format().internalFormat;
  if (m_frontTrades) {
    glTextureParameteriv(m_frontTex, GL_TEXTURE_SWIZZLE_RGBA, bb->Format().swizzle);
    glTextureParameteri(m_frontTex, GL_TEXTURE_MAX_LEVEL, 0);
  }
  m_frontValid = false;
  if (m_context->HasWindow()) {
    SetWindowMode(pp.Windowed != FALSE);
    m_context->SetSwapInterval(pp.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  }
  m_windowed = pp.Windowed != FALSE;
  NoteChainMode(HeadAdapter(0), m_modeToken, pp);
  return D3D_OK;
}

// Full screen: the device window covers its monitor without a border (also
// where no window manager honours full-screen requests); windowed again: the
// window gets back its place, size and border.
void CDevice::SetWindowMode(bool windowed) {
  ApplyWindowMode(m_context->Window(), HeadAdapter(0), windowed, m_windowed, m_savedWindow, m_savedBorderless);
}

void ApplyWindowMode(SDL_Window* w, UINT adapter, bool windowed, bool wasWindowed, SDL_Rect& saved,
                     bool& savedBorderless) {
  if (!w) return;
  std::lock_guard<std::recursive_mutex> lock(platform::VideoMutex());
  if (!windowed) {
    if (wasWindowed) {
      SDL_GetWindowPosition(w, &saved.x, &saved.y);
      SDL_GetWindowSize(w, &saved.w, &saved.h);
      savedBorderless = (SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) != 0;
    }
    // A monitor laid out on a larger screen: the window covers its rectangle.
    platform::display::Monitor monitor;
    if (platform::display::GetMonitor(adapter, monitor) && monitor.sdlDisplayIndex < 0) {
      SDL_SetWindowBordered(w, SDL_FALSE);
      SDL_SetWindowPosition(w, monitor.rect.left, monitor.rect.top);
      SDL_SetWindowSize(w, monitor.rect.right - monitor.rect.left, monitor.rect.bottom - monitor.rect.top);
      return;
    }
    SDL_Rect bounds{};
    const int display = SDL_GetWindowDisplayIndex(w);
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) == 0) {
      SDL_SetWindowBordered(w, SDL_FALSE);
      SDL_SetWindowPosition(w, bounds.x, bounds.y);
      SDL_SetWindowSize(w, bounds.w, bounds.h);
    }
    SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else if (!wasWindowed) {
    if (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) SDL_SetWindowFullscreen(w, 0);
    if (saved.w > 0) {
      SDL_SetWindowBordered(w, savedBorderless ? SDL_FALSE : SDL_TRUE);
      SDL_SetWindowSize(w, saved.w, saved.h);
      SDL_SetWindowPosition(w, saved.x, saved.y);
    }
  }
}

CDevice::~CDevice() {
  // The last frame goes into the window.
  WaitForFrameInFlight();
  ForgetUnshownFrame(MakeCurrent());
  m_presenter.reset();
  m_reader.reset();
  if (m_recording) m_recording->ReleaseObjects();
  m_recording.reset();
  for (auto& t : m_textures) t.Reset(nullptr);
  for (auto& s : m_streams) s.buffer.Reset(nullptr);
  m_indices.Reset(nullptr);
  m_decl.Reset(nullptr);
  m_vs.Reset(nullptr);
  m_ps.Reset(nullptr);
  for (auto& rt : m_renderTargets) rt.Reset(nullptr);
  m_depthStencil.Reset(nullptr);
  m_backBuffer.Reset(nullptr);
  m_autoDepth.Reset(nullptr);
  for (auto& [fvf, decl] : m_fvfDecls) decl->Unbind();
  m_fvfDecls.clear();
  ReleaseAllGl();
  // What is left is kept alive by the caller's stack (the object whose
  // release destroyed the device): it must not call back into it.
  for (CRefCounted* r : std::vector<CRefCounted*>(m_live.begin(), m_live.end())) r->Orphan();
  m_live.clear();
  m_context.reset();
  m_pD3D->Release();
}

void CDevice::ReleaseAllGl() {
  if (!MakeCurrent()) return;
  for (CRefCounted* r : std::vector<CRefCounted*>(m_live.begin(), m_live.end())) r->ReleaseGl();
  for (auto& [key, program] : m_programs) {
    if (program.name) glDeleteProgram(program.name);
  }
  m_programs.clear();
  m_program = nullptr;
  for (GLuint& p : m_blitProgram) {
    if (p) glDeleteProgram(p);
    p = 0;
  }
  glDeleteFramebuffers(1, &m_fbo);
  glDeleteFramebuffers(2, m_scratchFbo);
  if (m_uniformRing) glDeleteBuffers(1, &m_uniformRing);
  m_uniformRing = 0;
  glDeleteSamplers(kSamplerSlots, m_samplers);
  if (m_upVb) glDeleteBuffers(1, &m_upVb);
  if (m_upIb) glDeleteBuffers(1, &m_upIb);
  if (m_frontTex) glDeleteTextures(1, &m_frontTex);
  if (m_gammaTex) glDeleteTextures(1, &m_gammaTex);
  if (m_blitVao) glDeleteVertexArrays(1, &m_blitVao);
  m_fbo = m_upVb = m_upIb = m_frontTex = m_gammaTex = m_blitVao = 0;
}

HRESULT CDevice::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    AddRef();
    *ppv = static_cast<IDirect3DDevice9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

void CDevice::SetDefaultState() {
  DWORD* rs = m_s.rs;
  std::fill(rs, rs + 256, 0u);
  rs[D3DRS_ZENABLE] = m_autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGSTART] = FloatBits(0.0f);
  rs[D3DRS_FOGEND] = FloatBits(1.0f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = FloatBits(kOne);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(kOne);
  rs[D3DRS_POINTSCALE_A] = FloatBits(kOne);
  rs[D3DRS_POINTSCALE_B] = FloatBits(0.0f);
  rs[D3DRS_POINTSCALE_C] = FloatBits(0.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_PATCHEDGESTYLE] = D3DPATCHEDGE_DISCRETE;
  rs[D3DRS_DEBUGMONITORTOKEN] = 0xBAADCAFEu;
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_TWEENFACTOR] = FloatBits(0.0f);
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = FloatBits(kOne);
  rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(kOne);
  rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(kOne);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  for (int s = 0; s < kMaxStages; ++s) {
    DWORD* t = m_s.tss[s];
    std::fill(t, t + kTssCount, 0u);
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
  }
  for (int s = 0; s < kSamplerSlots; ++s) {
    DWORD* v = m_s.samp[s];
    std::fill(v, v + kSampCount, 0u);
    v[D3DSAMP_ADDRESSU] = v[D3DSAMP_ADDRESSV] = v[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    v[D3DSAMP_MAGFILTER] = v[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    v[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    v[D3DSAMP_MAXANISOTROPY] = 1;
  }
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  for (D3DMATRIX& m : m_s.transforms) m = identity;
  m_s.material = D3DMATERIAL9{};
  std::memset(m_s.clipPlanes, 0, sizeof m_s.clipPlanes);
  std::memset(m_s.vsF, 0, sizeof m_s.vsF);
  std::memset(m_s.vsI, 0, sizeof m_s.vsI);
  std::memset(m_s.vsB, 0, sizeof m_s.vsB);
  std::memset(m_s.psF, 0, sizeof m_s.psF);
  std::memset(m_s.psI, 0, sizeof m_s.psI);
  std::memset(m_s.psB, 0, sizeof m_s.psB);
  m_s.fvf = 0;
  m_lights.clear();
  m_activeLights.clear();
  for (auto& t : m_textures) t.Reset(nullptr);
  for (auto& s : m_streams) {
    s.buffer.Reset(nullptr);
    s.offset = s.stride = 0;
    s.freq = 1;
  }
  m_indices.Reset(nullptr);
  m_decl.Reset(nullptr);
  m_vs.Reset(nullptr);
  m_ps.Reset(nullptr);
  m_renderTargets[0].Reset(m_backBuffer.Get());
  m_depthStencil.Reset(m_autoDepth.Get());
  const UINT w = m_backBuffer ? m_backBuffer->Width() : 1, h = m_backBuffer ? m_backBuffer->Height() : 1;
  m_s.viewport = {0, 0, w, h, 0.0f, 1.0f};
  m_s.scissor = {0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  m_inScene = false;
  m_dirty = kDirtyAll;
  m_dirtySamplers = ~0u;
  m_dirtyTextures = ~0u;
  m_vsConstVersion++;
  m_psConstVersion++;
}

// ---------------------------------------------------------------------------
// Loss and Reset
// ---------------------------------------------------------------------------

void CDevice::SimulateLost(UINT lostReports) {
  WaitForFrameInFlight();
  m_lost = true;
  m_lostReportsLeft = lostReports;
}

HRESULT CDevice::TestCooperativeLevel() {
  if (!m_lost) return D3D_OK;
  if (m_lostReportsLeft > 0) {
    --m_lostReportsLeft;
    return D3DERR_DEVICELOST;
  }
  return D3DERR_DEVICENOTRESET;
}

HRESULT CDevice::Reset(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  if (m_lost && m_lostReportsLeft > 0) return D3DERR_DEVICELOST;
  if (FAILED(m_forcedReset)) {
    m_lost = true;
    m_lostReportsLeft = 0;
    return m_forcedReset;
  }
  size_t blocking = 0;
  for (CRefCounted* r : m_live) {
    if (r->BlocksReset()) ++blocking;
  }
  if (blocking) {
    platform::Log("Direct3D: Reset refused: %zu default-pool resource(s) still referenced", blocking);
    m_lost = true;
    m_lostReportsLeft = 0;
    return D3DERR_INVALIDCALL;
  }
  // A group device takes a parameter set for each head, as at its creation;
  // all are checked before any head changes.
  std::vector<D3DPRESENT_PARAMETERS> params(pp, pp + m_headCount);
  for (D3DPRESENT_PARAMETERS& p : params) {
    if (!NormalisePresentParameters(p)) {
      m_lost = true;
      m_lostReportsLeft = 0;
      return Fail("Reset", D3DERR_INVALIDCALL, "presentation parameters not supported");
    }
  }
  MakeCurrent();
  WaitForFrameInFlight();
  for (auto& rt : m_renderTargets) rt.Reset(nullptr);
  m_depthStencil.Reset(nullptr);
  m_backBuffer.Reset(nullptr);
  m_autoDepth.Reset(nullptr);
  HRESULT hr = CreateSwapChainSurfaces(params[0]);
  for (UINT i = 1; SUCCEEDED(hr) && i < m_headCount; ++i) hr = m_heads[i]->Reset(params[i]);
  if (FAILED(hr)) {
    m_lost = true;
    m_lostReportsLeft = 0;
    return hr;
  }
  m_pp = params[0];
  std::copy(params.begin(), params.end(), pp);
  SetDefaultState();
  m_lost = false;
  m_lostReportsLeft = 0;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Device information
// ---------------------------------------------------------------------------

UINT CDevice::GetAvailableTextureMem() { return 512u * 1024u * 1024u; }

HRESULT CDevice::GetDirect3D(IDirect3D9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  m_pD3D->AddRef();
  *pp = m_pD3D;
  return D3D_OK;
}

HRESULT CDevice::GetDeviceCaps(D3DCAPS9* pCaps) {
  if (!pCaps) return D3DERR_INVALIDCALL;
  *pCaps = m_caps;
  return D3D_OK;
}

HRESULT CDevice::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
  if (!pMode || iSwapChain >= m_headCount) return D3DERR_INVALIDCALL;
  if (iSwapChain > 0) return m_heads[iSwapChain]->GetDisplayMode(pMode);
  return m_pD3D->GetAdapterDisplayMode(HeadAdapter(0), pMode);
}

HRESULT CDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = {m_adapter, D3DDEVTYPE_HAL, m_hFocus, m_behavior};
  return D3D_OK;
}

HRESULT CDevice::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* p) {
  if (!p || iSwapChain >= m_headCount) return D3DERR_INVALIDCALL;
  p->InVBlank = FALSE;
  p->ScanLine = 0;
  return D3D_OK;
}

HRESULT CDevice::GetSwapChain(UINT i, IDirect3DSwapChain9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (i >= m_headCount) return D3DERR_INVALIDCALL;
  if (i > 0) {
    m_heads[i]->AddRef();
    *pp = m_heads[i].Get();
    return D3D_OK;
  }
  m_swapChain.AddRef();
  *pp = &m_swapChain;
  return D3D_OK;
}

HRESULT CDevice::GetBackBuffer(UINT iSwapChain, UINT i, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (iSwapChain >= m_headCount) return D3DERR_INVALIDCALL;
  if (iSwapChain > 0) return m_heads[iSwapChain]->GetBackBuffer(i, type, pp);
  if (i >= m_pp.BackBufferCount || !m_backBuffer) return D3DERR_INVALIDCALL;
  m_backBuffer->AddRef();
  *pp = m_backBuffer.Get();
  return D3D_OK;
}

HRESULT CDevice::BeginScene() {
  if (m_inScene) return Fail("BeginScene", D3DERR_INVALIDCALL, "already inside a scene");
  m_inScene = true;
  return D3D_OK;
}

HRESULT CDevice::EndScene() {
  if (!m_inScene) return Fail("EndScene", D3DERR_INVALIDCALL, "not inside a scene");
  m_inScene = false;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// GL programs
// ---------------------------------------------------------------------------

GLuint CDevice::ScratchFramebuffer(int which) { return m_scratchFbo[which & 1]; }

GLuint CDevice::CompileProgram(const std::string& vs, const std::string& fs, const std::string& gs) {
  auto compile = [](GLenum type, const std::string& text) -> GLuint {
    GLuint sh = glCreateShader(type);
    const char* src = text.c_str();
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      glGetShaderInfoLog(sh, sizeof log, nullptr, log);
      platform::Log("Direct3D: GLSL %s stage does not compile: %s",
                    type == GL_VERTEX_SHADER ? "vertex" : type == GL_GEOMETRY_SHADER ? "geometry" : "fragment", log);
      glDeleteShader(sh);
      return 0;
    }
    return sh;
  };
  GLuint v = compile(GL_VERTEX_SHADER, vs);
  GLuint f = v ? compile(GL_FRAGMENT_SHADER, fs) : 0;
  GLuint g = f && !gs.empty() ? compile(GL_GEOMETRY_SHADER, gs) : 0;
  if (!v || !f || (!gs.empty() && !g)) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  if (g) glAttachShader(p, g);
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  if (g) glDeleteShader(g);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    platform::Log("Direct3D: GLSL program does not link: %s", log);
    glDeleteProgram(p);
    return 0;
  }
  return p;
}


// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

namespace {
SDL_Cursor* g_cursor = nullptr;
}

HRESULT CDevice::SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* pBitmap) {
  CSurface* s = AsSurface(pBitmap);
  if (!s || s->Format().format != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
  if (hotX >= s->Width() || hotY >= s->Height()) return D3DERR_INVALIDCALL;
  if (!m_context->HasWindow()) return D3D_OK;
  uint8_t* pixels = s->CpuImage();
  if (!pixels) return D3DERR_INVALIDCALL;
  SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(pixels, static_cast<int>(s->Width()),
                                                          static_cast<int>(s->Height()), 32,
                                                          static_cast<int>(s->Pitch()), SDL_PIXELFORMAT_ARGB8888);
  if (!image) return D3DERR_INVALIDCALL;
  SDL_Cursor* cursor = SDL_CreateColorCursor(image, static_cast<int>(hotX), static_cast<int>(hotY));
  SDL_FreeSurface(image);
  if (!cursor) return D3DERR_INVALIDCALL;
  SDL_SetCursor(cursor);
  if (g_cursor) SDL_FreeCursor(g_cursor);
  g_cursor = cursor;
  return D3D_OK;
}

void CDevice::SetCursorPosition(int x, int y, DWORD) {
  if (m_context->HasWindow()) SDL_WarpMouseInWindow(m_context->Window(), x, y);
}

BOOL CDevice::ShowCursor(BOOL bShow) {
  const BOOL old = m_cursorVisible;
  m_cursorVisible = bShow ? TRUE : FALSE;
  if (m_context->HasWindow()) SDL_ShowCursor(bShow ? SDL_ENABLE : SDL_DISABLE);
  return old;
}

// ---------------------------------------------------------------------------
// Resource creation
// ---------------------------------------------------------------------------

namespace {

template <class Iface, class T>
HRESULT Finish(T* object, bool created, Iface** out, HRESULT failure) {
  if (!created) {
    object->Release();
    *out = nullptr;
    return failure;
  }
  *out = object;
  return D3D_OK;
}

HRESULT CheckTextureArgs(const char* where, UINT w, UINT h, DWORD usage, const FormatInfo* f, D3DPOOL pool,
                         const D3DCAPS9& caps) {
  if (w == 0 || h == 0 || w > caps.MaxTextureWidth || h > caps.MaxTextureHeight)
    return Fail(where, D3DERR_INVALIDCALL, "size out of range");
  if (!f) return Fail(where, D3DERR_INVALIDCALL, "format not supported");
  if (pool > D3DPOOL_SCRATCH) return Fail(where, D3DERR_INVALIDCALL, "bad pool");
  if (usage & D3DUSAGE_RENDERTARGET) {
    if (!(f->flags & kFmtRenderTarget) || pool != D3DPOOL_DEFAULT)
      return Fail(where, D3DERR_INVALIDCALL, "render targets need a renderable format in the default pool");
  }
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (!(f->flags & kFmtDepth) || pool != D3DPOOL_DEFAULT)
      return Fail(where, D3DERR_INVALIDCALL, "depth textures need a depth format in the default pool");
  } else if (f->flags & kFmtDepth) {
    return Fail(where, D3DERR_INVALIDCALL, "a depth format needs D3DUSAGE_DEPTHSTENCIL");
  } else if (!(f->flags & kFmtTexture)) {
    return Fail(where, D3DERR_INVALIDCALL, "format not supported for textures");
  }
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
    return Fail(where, D3DERR_INVALIDCALL, "dynamic textures cannot be managed");
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH))
    return Fail(where, D3DERR_INVALIDCALL, "automatic mips need a device pool");
  return D3D_OK;
}

}  // namespace

HRESULT CDevice::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9** pp, HANDLE* shared) {
  if (!pp || shared) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo* f = FindFormat(format);
  HRESULT hr = CheckTextureArgs("CreateTexture", w, h, usage, f, pool, m_caps);
  if (FAILED(hr)) return hr;
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (f->flags & kFmtCompressed)) usage &= ~static_cast<DWORD>(D3DUSAGE_AUTOGENMIPMAP);
  auto* t = new CTexture(this, w, h, levels, usage, f, pool);
  return Finish(t, t->CreateStorage(), pp, D3DERR_OUTOFVIDEOMEMORY);
}

HRESULT CDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9** pp, HANDLE* shared) {
  if (!pp || shared) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo* f = FindFormat(format);
  HRESULT hr = CheckTextureArgs("CreateCubeTexture", edge, edge, usage, f, pool, m_caps);
  if (FAILED(hr)) return hr;
  if (usage & D3DUSAGE_DEPTHSTENCIL) return Fail("CreateCubeTexture", D3DERR_INVALIDCALL, "no depth cube maps");
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (f->flags & kFmtCompressed)) usage &= ~static_cast<DWORD>(D3DUSAGE_AUTOGENMIPMAP);
  auto* t = new CCubeTexture(this, edge, levels, usage, f, pool);
  return Finish(t, t->CreateStorage(), pp, D3DERR_OUTOFVIDEOMEMORY);
}

HRESULT CDevice::CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9** pp,
                                     HANDLE*) {
  if (pp) *pp = nullptr;
  return Fail("CreateVolumeTexture", D3DERR_NOTAVAILABLE, "volume textures are not offered");
}

HRESULT CDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** pp,
                                    HANDLE* shared) {
  if (!pp || shared) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (length == 0 || pool > D3DPOOL_SCRATCH) return Fail("CreateVertexBuffer", D3DERR_INVALIDCALL, "bad length or pool");
  auto* b = new CVertexBuffer(this, length, usage, fvf, pool);
  return Finish(b, b->CreateGl(), pp, D3DERR_OUTOFVIDEOMEMORY);
}

HRESULT CDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DIndexBuffer9** pp, HANDLE* shared) {
  if (!pp || shared) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (length == 0 || pool > D3DPOOL_SCRATCH) return Fail("CreateIndexBuffer", D3DERR_INVALIDCALL, "bad length or pool");
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)
    return Fail("CreateIndexBuffer", D3DERR_INVALIDCALL, "index format must be INDEX16 or INDEX32");
  auto* b = new CIndexBuffer(this, length, usage, format, pool);
  return Finish(b, b->CreateGl(), pp, D3DERR_OUTOFVIDEOMEMORY);
}

HRESULT CDevice::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD,
                                    BOOL lockable, IDirect3DSurface9** pp, HANDLE* shared) {
  if (!pp || shared) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo* f = FindFormat(format);
  if (!f || !(f->flags & kFmtRenderTarget)) return Fail("CreateRenderTarget", D3DERR_INVALIDCALL, "format not renderable");
  if (w == 0 || h == 0 || w > m_caps.MaxTextureWidth || h > m_caps.MaxTextureHeight)
    return Fail("CreateRenderTarget", D3DERR_INVALIDCALL, "size out of range");
  if (ms != D3DMULTISAMPLE_NONE) return Fail("CreateRenderTarget", D3DERR_NOTAVAILABLE, "no multisampling");
  auto* s = new CSurface(this, CSurface::Kind::RenderTarget, w, h, f, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, false,
                         lockable != FALSE);
  return Finish(s, s->CreateGl(), pp, D3DERR_OUTOFVIDEOMEMORY);
}

HRESULT CDevice::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL,
                                           IDirect3DSurface9** pp, HANDLE* shared) {
  if (!pp || shared) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo* f = FindFormat(format);
  if (!f || !(f->flags & kFmtDepth)) return Fail("CreateDepthStencilSurface", D3DERR_INVALIDCALL, "not a depth format");
  if (w == 0 || h == 0 || w > m_caps.MaxTextureWidth || h > m_caps.MaxTextureHeight)
    return Fail("CreateDepthStencilSurface", D3DERR_INVALIDCALL, "size out of range");
  if (ms != D3DMULTISAMPLE_NONE) return Fail("CreateDepthStencilSurface", D3DERR_NOTAVAILABLE, "no multisampling");
  auto* s = new CSurface(this, CSurface::Kind::DepthStencil, w, h, f, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false,
                         (f->flags & kFmtLockableDepth) != 0);
  return Finish(s, s->CreateGl(), pp, D3DERR_OUTOFVIDEOMEMORY);
}

HRESULT CDevice::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** pp,
                                             HANDLE* shared) {
  if (!pp || shared) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo* f = FindFormat(format);
  if (!f || (f->flags & kFmtDepth)) return Fail("CreateOffscreenPlainSurface", D3DERR_INVALIDCALL, "format not supported");
  if (pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
    return Fail("CreateOffscreenPlainSurface", D3DERR_INVALIDCALL, "plain surfaces cannot be managed");
  if (w == 0 || h == 0 || w > 16384 || h > 16384)
    return Fail("CreateOffscreenPlainSurface", D3DERR_INVALIDCALL, "size out of range");
  auto* s = new CSurface(this, CSurface::Kind::Plain, w, h, f, pool, 0, false, true);
  return Finish(s, s->CreateGl(), pp, D3DERR_OUTOFVIDEOMEMORY);
}

// ---------------------------------------------------------------------------
// Render targets
// ---------------------------------------------------------------------------

void CDevice::ForgetSurface(CSurface* s) {
  for (auto& rt : m_renderTargets) {
    if (rt.Get() == s) m_dirty |= kDirtyFramebuffer;
  }
  if (m_depthStencil.Get() == s) m_dirty |= kDirtyFramebuffer;
}

HRESULT CDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* pSurface) {
  if (index >= kMaxRenderTargets) return Fail("SetRenderTarget", D3DERR_INVALIDCALL, "one render target only");
  CSurface* s = AsSurface(pSurface);
  if (!s) return Fail("SetRenderTarget", D3DERR_INVALIDCALL, "render target 0 cannot be null");
  if (!(s->Desc().Usage & D3DUSAGE_RENDERTARGET) || !s->OnGpu())
    return Fail("SetRenderTarget", D3DERR_INVALIDCALL, "the surface is not a render target");
  m_renderTargets[index].Reset(s);
  // Setting render target 0 resets the viewport and scissor to its size.
  m_s.viewport = {0, 0, s->Width(), s->Height(), 0.0f, 1.0f};
  m_s.scissor = {0, 0, static_cast<LONG>(s->Width()), static_cast<LONG>(s->Height())};
  m_dirty |= kDirtyFramebuffer | kDirtyViewport | kDirtyScissor | kDirtyCommon;
  return D3D_OK;
}

HRESULT CDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** pp) {
  if (!pp || index >= kMaxRenderTargets) return D3DERR_INVALIDCALL;
  *pp = m_renderTargets[index].Get();
  if (!*pp) return D3DERR_NOTFOUND;
  (*pp)->AddRef();
  return D3D_OK;
}

HRESULT CDevice::SetDepthStencilSurface(IDirect3DSurface9* pSurface) {
  CSurface* s = AsSurface(pSurface);
  if (pSurface && (!s || !(s->Format().flags & kFmtDepth)))
    return Fail("SetDepthStencilSurface", D3DERR_INVALIDCALL, "not a depth surface");
  m_depthStencil.Reset(s);
  m_dirty |= kDirtyFramebuffer | kDirtyDepthStencil | kDirtyRaster;
  return D3D_OK;
}

HRESULT CDevice::GetDepthStencilSurface(IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_depthStencil.Get();
  if (!*pp) return D3DERR_NOTFOUND;
  (*pp)->AddRef();
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Surface copies and fills
// ---------------------------------------------------------------------------

HRESULT CDevice::UpdateSurface(IDirect3DSurface9* pSrc, const RECT* srcRect, IDirect3DSurface9* pDst,
                               const POINT* dstPoint) {
  CSurface* src = AsSurface(pSrc);
  CSurface* dst = AsSurface(pDst);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (src->Desc().Pool != D3DPOOL_SYSTEMMEM || dst->Desc().Pool != D3DPOOL_DEFAULT)
    return Fail("UpdateSurface", D3DERR_INVALIDCALL, "copies go from system memory to the default pool");
  if (src->Format().format != dst->Format().format) return Fail("UpdateSurface", D3DERR_INVALIDCALL, "formats differ");
  RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(src->Width()), static_cast<LONG>(src->Height())};
  const POINT dp = dstPoint ? *dstPoint : POINT{0, 0};
  const LONG w = sr.right - sr.left, h = sr.bottom - sr.top;
  if (sr.left < 0 || sr.top < 0 || w <= 0 || h <= 0 || sr.right > static_cast<LONG>(src->Width()) ||
      sr.bottom > static_cast<LONG>(src->Height()) || dp.x < 0 || dp.y < 0 ||
      dp.x + w > static_cast<LONG>(dst->Width()) || dp.y + h > static_cast<LONG>(dst->Height()))
    return Fail("UpdateSurface", D3DERR_INVALIDCALL, "rectangle outside a surface");
  const FormatInfo& f = src->Format();
  if ((f.flags & kFmtCompressed) && ((sr.left | sr.top | dp.x | dp.y) & 3))
    return Fail("UpdateSurface", D3DERR_INVALIDCALL, "compressed copies must be block aligned");
  uint8_t* s = src->CpuImage();
  uint8_t* d = dst->CpuImage();
  if (!s || !d) return Fail("UpdateSurface", D3DERR_INVALIDCALL, "surface content cannot be read");
  const UINT sp = src->Pitch(), dpitch = dst->Pitch();
  if (f.flags & kFmtCompressed) {
    const UINT rows = (static_cast<UINT>(h) + 3) / 4;
    const UINT bytes = (static_cast<UINT>(w) + 3) / 4 * f.bytesPerBlock;
    for (UINT y = 0; y < rows; ++y)
      std::memcpy(d + (dp.y / 4 + y) * dpitch + dp.x / 4 * f.bytesPerBlock,
                  s + (sr.top / 4 + y) * sp + sr.left / 4 * f.bytesPerBlock, bytes);
  } else {
    for (LONG y = 0; y < h; ++y)
      std::memcpy(d + (dp.y + y) * dpitch + dp.x * f.bytesPerPixel, s + (sr.top + y) * sp + sr.left * f.bytesPerPixel,
                  static_cast<size_t>(w) * f.bytesPerPixel);
  }
  dst->UploadRect(RECT{dp.x, dp.y, dp.x + w, dp.y + h});
  if (dst->Container()) dst->Container()->MarkLevelChanged(static_cast<UINT>(dst->Level()), true);
  return D3D_OK;
}

HRESULT CDevice::UpdateTexture(IDirect3DBaseTexture9* pSrc, IDirect3DBaseTexture9* pDst) {
  CBaseTextureImpl* src = AsTextureImpl(pSrc);
  CBaseTextureImpl* dst = AsTextureImpl(pDst);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT)
    return Fail("UpdateTexture", D3DERR_INVALIDCALL, "copies go from system memory to the default pool");
  if (src->ResourceType() != dst->ResourceType() || src->Format().format != dst->Format().format)
    return Fail("UpdateTexture", D3DERR_INVALIDCALL, "types or formats differ");
  // The source may have more levels: skip its largest ones.
  UINT skip = 0;
  while (skip < src->LevelCount() && src->Surface(0, skip)->Width() > dst->Surface(0, 0)->Width()) ++skip;
  if (skip >= src->LevelCount() || src->Surface(0, skip)->Width() != dst->Surface(0, 0)->Width() ||
      src->Surface(0, skip)->Height() != dst->Surface(0, 0)->Height())
    return Fail("UpdateTexture", D3DERR_INVALIDCALL, "sizes do not match");
  const UINT levels = std::min(src->LevelCount() - skip, dst->LevelCount());
  for (UINT face = 0; face < dst->Faces(); ++face) {
    for (UINT l = 0; l < levels; ++l) {
      CSurface* s = src->Surface(face, l + skip);
      CSurface* d = dst->Surface(face, l);
      d->WriteAll(s->CpuImage(), s->Pitch());
    }
  }
  return D3D_OK;
}

HRESULT CDevice::GetRenderTargetData(IDirect3DSurface9* pRt, IDirect3DSurface9* pDest) {
  CSurface* rt = AsSurface(pRt);
  CSurface* dest = AsSurface(pDest);
  if (!rt || !dest) return D3DERR_INVALIDCALL;
  if (m_lost) return D3DERR_DEVICELOST;
  if (!rt->OnGpu() || dest->OnGpu())
    return Fail("GetRenderTargetData", D3DERR_INVALIDCALL, "copies go from a render target to system memory");
  if (rt->Format().format != dest->Format().format || rt->Width() != dest->Width() || rt->Height() != dest->Height())
    return Fail("GetRenderTargetData", D3DERR_INVALIDCALL, "sizes or formats differ");
  const uint8_t* pixels = rt->CpuImage();
  if (!pixels) return Fail("GetRenderTargetData", D3DERR_INVALIDCALL, "the render target cannot be read");
  dest->WriteAll(pixels, rt->Pitch());
  return D3D_OK;
}

HRESULT CDevice::BlitSurface(CSurface* src, const RECT& sr, CSurface* dst, const RECT& dr, bool linear) {
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  const bool depth = (src->Format().flags & kFmtDepth) != 0;
  GLenum mask = GL_COLOR_BUFFER_BIT;
  if (depth) {
    mask = GL_DEPTH_BUFFER_BIT | ((src->Format().flags & kFmtStencil) ? GL_STENCIL_BUFFER_BIT : 0);
    glNamedFramebufferTexture(m_scratchFbo[0], DepthAttachment(src), src->GlTexture(), 0);
    glNamedFramebufferTexture(m_scratchFbo[1], DepthAttachment(dst), dst->GlTexture(), 0);
  } else {
    AttachColor(m_scratchFbo[0], src);
    AttachColor(m_scratchFbo[1], dst);
  }
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glBlitNamedFramebuffer(m_scratchFbo[0], m_scratchFbo[1], sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top,
                         dr.right, dr.bottom, mask, (linear && !depth) ? GL_LINEAR : GL_NEAREST);
  if (depth) {
    glNamedFramebufferTexture(m_scratchFbo[0], DepthAttachment(src), 0, 0);
    glNamedFramebufferTexture(m_scratchFbo[1], DepthAttachment(dst), 0, 0);
  } else {
    AttachColor(m_scratchFbo[0], nullptr);
    AttachColor(m_scratchFbo[1], nullptr);
  }
  dst->MarkGpuWritten();
  if (depth) dst->StencilWritten();
  m_dirty |= kDirtyScissor | kDirtyColorMask | kDirtyDepthStencil;
  return D3D_OK;
}

HRESULT CDevice::StretchRect(IDirect3DSurface9* pSrc, const RECT* srcRect, IDirect3DSurface9* pDst,
                             const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
  CSurface* src = AsSurface(pSrc);
  CSurface* dst = AsSurface(pDst);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (m_inScene && (src->Format().flags & kFmtDepth))
    return Fail("StretchRect", D3DERR_INVALIDCALL, "depth copies are not allowed inside a scene");
  if (!src->OnGpu() || !dst->OnGpu()) return Fail("StretchRect", D3DERR_INVALIDCALL, "both surfaces must be in the default pool");
  if ((src->Format().flags & kFmtDepth) != (dst->Format().flags & kFmtDepth))
    return Fail("StretchRect", D3DERR_INVALIDCALL, "colour and depth cannot be mixed");
  if (!dst->Container() && dst->SurfaceKind() == CSurface::Kind::TextureLevel)
    return Fail("StretchRect", D3DERR_INVALIDCALL, "bad destination");
  // An off-screen plain surface takes copies from another plain surface
  // only: render targets and textures are read back with GetRenderTargetData.
  if (dst->SurfaceKind() == CSurface::Kind::Plain && src->SurfaceKind() != CSurface::Kind::Plain)
    return Fail("StretchRect", D3DERR_INVALIDCALL, "only plain surfaces copy to a plain surface");
  if (dst->Container() && !(dst->Desc().Usage & D3DUSAGE_RENDERTARGET))
    return Fail("StretchRect", D3DERR_INVALIDCALL, "texture destinations must be render targets");
  const RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(src->Width()), static_cast<LONG>(src->Height())};
  const RECT dr = dstRect ? *dstRect : RECT{0, 0, static_cast<LONG>(dst->Width()), static_cast<LONG>(dst->Height())};
  auto inside = [](const RECT& r, const CSurface* s) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= static_cast<LONG>(s->Width()) &&
           r.bottom <= static_cast<LONG>(s->Height());
  };
  if (!inside(sr, src) || !inside(dr, dst)) return Fail("StretchRect", D3DERR_INVALIDCALL, "rectangle outside a surface");
  if ((src->Format().flags & kFmtDepth) &&
      (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top))
    return Fail("StretchRect", D3DERR_INVALIDCALL, "depth copies cannot stretch");
  if (m_lost) return D3D_OK;
  if (src->Container()) src->Container()->PrepareForSampling();
  return BlitSurface(src, sr, dst, dr, filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC);
}

HRESULT CDevice::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) {
  CSurface* s = AsSurface(pSurface);
  if (!s) return D3DERR_INVALIDCALL;
  const RECT r = pRect ? *pRect : RECT{0, 0, static_cast<LONG>(s->Width()), static_cast<LONG>(s->Height())};
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > static_cast<LONG>(s->Width()) ||
      r.bottom > static_cast<LONG>(s->Height()))
    return Fail("ColorFill", D3DERR_INVALIDCALL, "rectangle outside the surface");
  const FormatInfo& f = s->Format();
  if (f.flags & (kFmtDepth | kFmtCompressed)) return Fail("ColorFill", D3DERR_INVALIDCALL, "format cannot be filled");
  if (!s->OnGpu()) {
    uint8_t pixel[16];
    if (!EncodeColor(f, color, pixel)) return Fail("ColorFill", D3DERR_INVALIDCALL, "format cannot be filled");
    uint8_t* image = s->CpuImage();
    for (LONG y = r.top; y < r.bottom; ++y) {
      for (LONG x = r.left; x < r.right; ++x)
        std::memcpy(image + y * s->Pitch() + x * f.bytesPerPixel, pixel, f.bytesPerPixel);
    }
    return D3D_OK;
  }
  if (m_lost) return D3D_OK;
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  AttachColor(m_scratchFbo[0], s);
  const GLfloat c[4] = {((color >> 16) & 0xff) / 255.0f, ((color >> 8) & 0xff) / 255.0f, (color & 0xff) / 255.0f,
                        ((color >> 24) & 0xff) / 255.0f};
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearNamedFramebufferfv(m_scratchFbo[0], GL_COLOR, 0, c);
  AttachColor(m_scratchFbo[0], nullptr);
  s->MarkGpuWritten();
  m_dirty |= kDirtyScissor | kDirtyColorMask;
  return D3D_OK;
}

}  // namespace bqd3d9

// ---------------------------------------------------------------------------
// Test hooks
// ---------------------------------------------------------------------------

namespace bqd3d9 {

bool SimulateDeviceLost(IDirect3DDevice9* device, unsigned lostReports) {
  CDevice* d = AsDevice(device);
  if (!d) return false;
  d->SimulateLost(lostReports);
  return true;
}

bool SetValidateDeviceResult(IDirect3DDevice9* device, HRESULT hr) {
  CDevice* d = AsDevice(device);
  if (!d) return false;
  d->SetValidateFailure(hr);
  return true;
}

bool SetResetResult(IDirect3DDevice9* device, HRESULT hr) {
  CDevice* d = AsDevice(device);
  if (!d) return false;
  d->SetResetFailure(hr);
  return true;
}

size_t ProgramCount(IDirect3DDevice9* device) {
  CDevice* d = AsDevice(device);
  return d ? d->ProgramCount() : 0;
}

}  // namespace bqd3d9
