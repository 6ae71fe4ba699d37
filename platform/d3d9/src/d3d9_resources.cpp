// Surfaces, textures and buffers.
//
// Sections: resource base - surfaces - textures - buffers.
#include "d3d9_resources.h"

#include <algorithm>

#include "d3d9_device.h"

namespace bqd3d9 {

namespace {
// Serial source shared by every resource. Each construction takes the next value, starting at 1,
// and the atomic keeps concurrent constructions from drawing the same one.
std::atomic<uint64_t> g_serial{1};

// Accepts only non-empty rectangles inside a w-by-h surface, with right and bottom exclusive. For
// 64x32, {0,0,64,32} passes but {0,0,65,32} and {10,5,10,20} fail. The sign checks run before the
// unsigned casts, so negative edges cannot wrap to large values.
bool ValidRect(const RECT& r, UINT w, UINT h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= w &&
         static_cast<UINT>(r.bottom) <= h;
}
}  // namespace

// Halves both dimensions, each clamped at 1, until both reach 1, counting the levels. Example:
// 256x64 steps through 128x32, 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and 1x1, so it returns 9. A 1x1
// image returns 1.
UINT FullMipCount(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Resource base
// ---------------------------------------------------------------------------

CResource::CResource(CDevice* device, D3DPOOL pool, DWORD usage, ULONG initialRefs)
    : CRefCounted(initialRefs), m_pDevice(device), m_pool(pool), m_usage(usage), m_serial(g_serial++) {
  // A resource created with a public reference holds the device at once. One created with zero
  // references takes its device reference only when OnFirstPublicRef runs. Registration happens in
  // both cases.
  if (initialRefs > 0) m_pDevice->AddRef();
  m_pDevice->RegisterResource(this);
}

CResource::~CResource() {
  // Interface entries hold a reference taken in DoSetPrivateData, so it is dropped here before the
  // map goes away.
  for (auto& [guid, data] : m_private) {
    if (data.object) data.object->Release();
  }
  // The device pointer is checked because destruction may run with no device attached.
  if (m_pDevice) m_pDevice->UnregisterResource(this);
}

// These hooks tie the device reference to whether the resource has any public reference, pairing
// with the AddRef in the constructor.
void CResource::OnFirstPublicRef() { m_pDevice->AddRef(); }
void CResource::OnLastPublicRef() { m_pDevice->Release(); }

// The caller receives its own reference on the device and must release it.
HRESULT CResource::DoGetDevice(IDirect3DDevice9** ppDevice) {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  m_pDevice->AddRef();
  *ppDevice = m_pDevice;
  return D3D_OK;
}

HRESULT CResource::DoSetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) {
  // A null buffer is accepted only with size zero, which stores an empty entry.
  if (!data && size) return D3DERR_INVALIDCALL;
  // Any earlier entry under this GUID is freed first, releasing its interface. A NOTFOUND result
  // from that call is ignored.
  DoFreePrivateData(guid);
  PrivateData entry;
  // For interface data the caller passes the address of an IUnknown pointer. The entry keeps a
  // reference and also the pointer's own bytes, so DoGetPrivateData can copy it back like plain
  // data.
  if (flags & D3DSPD_IUNKNOWN) {
    if (size != sizeof(IUnknown*) || !data) return D3DERR_INVALIDCALL;
    IUnknown* object = *static_cast<IUnknown* const*>(data);
    if (object) object->AddRef();
    entry.object = object;
    entry.bytes.resize(sizeof object);
    std::memcpy(entry.bytes.data(), &object, sizeof object);
  } else {
    // Plain data is copied byte for byte; the caller's buffer is not kept.
    entry.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
  m_private[guid] = std::move(entry);
  return D3D_OK;
}

// With a null buffer only the needed size is reported. A buffer that is too small gets the size
// and MOREDATA, with nothing copied. Example: a 16-byte entry queried with *size 8 sets *size to
// 16 and returns D3DERR_MOREDATA.
HRESULT CResource::DoGetPrivateData(REFGUID guid, void* data, DWORD* size) {
  if (!size) return D3DERR_INVALIDCALL;
  auto it = m_private.find(guid);
  if (it == m_private.end()) return D3DERR_NOTFOUND;
  const DWORD need = static_cast<DWORD>(it->second.bytes.size());
  if (!data) {
    *size = need;
    return D3D_OK;
  }
  if (*size < need) {
    *size = need;
    return D3DERR_MOREDATA;
  }
  // An interface entry gives the caller a pointer it must release, so a reference is added before
  // the pointer bytes are copied out.
  if (it->second.object) it->second.object->AddRef();
  std::memcpy(data, it->second.bytes.data(), need);
  *size = need;
  return D3D_OK;
}

// An interface entry's reference is released before its bytes are erased.
HRESULT CResource::DoFreePrivateData(REFGUID guid) {
  auto it = m_private.find(guid);
  if (it == m_private.end()) return D3DERR_NOTFOUND;
  if (it->second.object) it->second.object->Release();
  m_private.erase(it);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------

CSurface::CSurface(CDevice* device, Kind kind, UINT width, UINT height, const FormatInfo* fmt, D3DPOOL pool,
                   DWORD usage, bool implicit, bool lockable)
    : CResource(device, pool, usage, implicit ? 0 : 1), m_kind(kind), m_fmt(fmt), m_implicit(implicit),
      m_lockable(lockable) {
  // Implicit standalone surfaces start with zero references and the others with one, so only
  // non-implicit ones hold the device from creation.
  m_desc.Format = fmt->format;
  m_desc.Type = D3DRTYPE_SURFACE;
  m_desc.Usage = usage;
  m_desc.Pool = pool;
  m_desc.MultiSampleType = D3DMULTISAMPLE_NONE;
  m_desc.Width = width;
  m_desc.Height = height;
  // Render targets and depth buffers hold their content in GL.
  m_cpuValid = !(kind == Kind::RenderTarget || kind == Kind::DepthStencil || kind == Kind::BackBuffer);
}

// A texture-level surface starts with no references of its own. It takes device, pool and usage
// from its container, and its GL texture, target, face and level come from the caller.
CSurface::CSurface(CBaseTextureImpl* container, UINT width, UINT height, const FormatInfo* fmt, GLuint tex,
                   GLenum target, int face, int level)
    : CResource(container->Device(), container->Pool(), container->Usage(), 0), m_kind(Kind::TextureLevel),
      m_container(container), m_fmt(fmt), m_tex(tex), m_target(target), m_face(face), m_level(level) {
  m_desc.Format = fmt->format;
  m_desc.Type = D3DRTYPE_SURFACE;
  m_desc.Usage = container->Usage();
  m_desc.Pool = container->Pool();
  m_desc.MultiSampleType = D3DMULTISAMPLE_NONE;
  m_desc.Width = width;
  m_desc.Height = height;
  // Levels of render-target or depth-stencil textures start with their content on the GPU, so the
  // first lock reads it back.
  m_cpuValid = !(container->Usage() & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
  // A container with no GL texture (pools other than DEFAULT and MANAGED) keeps the level only in
  // CPU memory, allocated here.
  if (!tex) EnsureMemory();
}

CSurface::~CSurface() {
  // Only standalone surfaces are known to the device through ForgetSurface. Levels belong to their
  // texture.
  if (!m_container && m_pDevice) m_pDevice->ForgetSurface(this);
  ReleaseGl();
}

// GPU storage is made for render targets, depth-stencil surfaces, back buffers and DEFAULT-pool
// plain surfaces. Every other surface keeps only CPU memory, and this returns true for it.
bool CSurface::CreateGl() {
  const bool gpu = m_kind == Kind::RenderTarget || m_kind == Kind::DepthStencil || m_kind == Kind::BackBuffer ||
                   (m_kind == Kind::Plain && m_desc.Pool == D3DPOOL_DEFAULT);
  if (!gpu) {
    EnsureMemory();
    return true;
  }
  if (!m_pDevice->MakeCurrent()) return false;
  // Stale GL errors are drained so the check after creation sees only errors from these calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  glCreateTextures(GL_TEXTURE_2D, 1, &m_tex);
  glTextureStorage2D(m_tex, 1, m_fmt->internalFormat, static_cast<GLsizei>(m_desc.Width),
                     static_cast<GLsizei>(m_desc.Height));
  // Depth formats get no colour swizzle.
  if (!(m_fmt->flags & kFmtDepth)) glTextureParameteriv(m_tex, GL_TEXTURE_SWIZZLE_RGBA, m_fmt->swizzle);
  // The storage has one level, so sampling is pinned to level 0.
  glTextureParameteri(m_tex, GL_TEXTURE_MAX_LEVEL, 0);
  m_ownsTex = true;
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &m_tex);
    m_tex = 0;
    return false;
  }
  return true;
}

// Only a texture this surface created is deleted here. Texture levels share their container's
// handle, which the container deletes. An owned handle is cleared even if the context cannot be
// made current.
void CSurface::ReleaseGl() {
  if (m_ownsTex && m_tex && m_pDevice && m_pDevice->MakeCurrent()) glDeleteTextures(1, &m_tex);
  if (m_ownsTex) m_tex = 0;
}

HRESULT CSurface::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9) {
    AddRef();
    *ppv = static_cast<IDirect3DSurface9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Texture levels have no count of their own: AddRef and Release forward to the container, so a
// level pointer handed out keeps its texture alive.
ULONG CSurface::AddRef() {
  if (m_container) {
    if (auto* t = dynamic_cast<IUnknown*>(m_container)) return t->AddRef();
  }
  return AddRefPublic();
}

ULONG CSurface::Release() {
  if (m_container) {
    if (auto* t = dynamic_cast<IUnknown*>(m_container)) return t->Release();
  }
  return ReleasePublic();
}

// Binding is tracked on the container for levels and on the surface itself otherwise, matching
// where references are counted.
void CSurface::Bind() {
  if (m_container)
    m_container->Bind();
  else
    CRefCounted::Bind();
}

void CSurface::Unbind() {
  if (m_container)
    m_container->Unbind();
  else
    CRefCounted::Unbind();
}

// A standalone DEFAULT-pool surface still referenced by the application blocks a device reset.
// Levels are accounted through their container.
bool CSurface::BlocksReset() const {
  if (m_container) return false;
  return m_desc.Pool == D3DPOOL_DEFAULT && PublicRefs() > 0;
}

// Levels answer with their texture, a back buffer with swap chain 0, and any other surface with
// the device. Each answer goes through QueryInterface, so the requested riid decides success.
HRESULT CSurface::GetContainer(REFIID riid, void** ppContainer) {
  if (!ppContainer) return D3DERR_INVALIDCALL;
  if (m_container) {
    if (auto* t = dynamic_cast<IUnknown*>(m_container)) return t->QueryInterface(riid, ppContainer);
  }
  if (m_kind == Kind::BackBuffer) {
    IDirect3DSwapChain9* chain = nullptr;
    if (SUCCEEDED(m_pDevice->GetSwapChain(0, &chain))) {
      const HRESULT hr = chain->QueryInterface(riid, ppContainer);
      chain->Release();
      return hr;
    }
  }
  return m_pDevice->QueryInterface(riid, ppContainer);
}

HRESULT CSurface::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = m_desc;
  return D3D_OK;
}

// Allocates zero-filled memory sized for the format once. Later calls keep the existing contents.
void CSurface::EnsureMemory() {
  if (m_mem.empty()) m_mem.assign(ImageSize(*m_fmt, m_desc.Width, m_desc.Height), 0);
}

// Copies this level and face from GL into CPU memory. Without a texture the memory is the only
// copy, so it returns true. Converted formats return false. The pack settings give tightly packed
// rows sized to m_mem.
bool CSurface::ReadBack() {
  if (!m_tex) return true;
  if (m_fmt->flags & kFmtConverted) return false;
  if (!m_pDevice->MakeCurrent()) return false;
  EnsureMemory();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // For cube maps the face is the z offset into the texture's six layers.
  const GLint z = m_target == GL_TEXTURE_CUBE_MAP ? m_face : 0;
  const GLsizei size = static_cast<GLsizei>(m_mem.size());
  if (m_fmt->flags & kFmtCompressed) {
    glGetCompressedTextureSubImage(m_tex, m_level, 0, 0, z, static_cast<GLsizei>(m_desc.Width),
                                   static_cast<GLsizei>(m_desc.Height), 1, size, m_mem.data());
  } else {
    glGetTextureSubImage(m_tex, m_level, 0, 0, z, static_cast<GLsizei>(m_desc.Width),
                         static_cast<GLsizei>(m_desc.Height), 1, m_fmt->uploadFormat, m_fmt->uploadType, size,
                         m_mem.data());
  }
  m_cpuValid = true;
  return true;
}

// Returns CPU pixels that match the GPU, reading back first when they are stale. Returns null when
// that readback fails.
uint8_t* CSurface::CpuImage() {
  EnsureMemory();
  if (!m_cpuValid && !ReadBack()) return nullptr;
  return m_mem.data();
}

// Called after GL writes into the texture, which leaves the CPU copy stale. It also lets a
// container with automatic mips mark level 0 dirty, without building the chain yet.
void CSurface::MarkGpuWritten() {
  if (m_tex) m_cpuValid = false;
  if (m_container) m_container->MarkLevelChanged(static_cast<UINT>(m_level));
}

// The surface adopts the caller's handle and the caller receives the old one. The contents are
// then treated as GPU-written.
void CSurface::ExchangeGlTexture(GLuint& other) {
  std::swap(m_tex, other);
  MarkGpuWritten();
}

// Pushes a rectangle of CPU memory into the GL texture. Nothing happens unless both a texture and
// memory exist.
void CSurface::UploadRect(const RECT& rIn) {
  if (!m_tex || m_mem.empty()) return;
  StencilWritten();
  if (!m_pDevice->MakeCurrent()) return;
  // A program that loads shows its last frame once it is finished.
  m_pDevice->PollUnshownFrame();
  const FormatInfo& f = *m_fmt;
  const UINT pitch = Pitch();
  const bool cube = m_target == GL_TEXTURE_CUBE_MAP;
  const GLsizei W = static_cast<GLsizei>(m_desc.Width), H = static_cast<GLsizei>(m_desc.Height);
  // Cube faces are layers of the cube texture; 2-D textures have none.
  auto sub = [&](GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, const void* p) {
    if (cube)
      glTextureSubImage3D(m_tex, m_level, x, y, m_face, w, h, 1, format, type, p);
    else
      glTextureSubImage2D(m_tex, m_level, x, y, w, h, format, type, p);
  };
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (f.flags & kFmtCompressed) {
    // Whole rows of blocks, full width: the bytes are contiguous.
    const UINT by0 = static_cast<UINT>(rIn.top) / 4, by1 = (static_cast<UINT>(rIn.bottom) + 3) / 4;
    const GLint y = static_cast<GLint>(by0 * 4);
    const GLsizei h = std::min<GLsizei>(H - y, static_cast<GLsizei>((by1 - by0) * 4));
    const GLsizei bytes = static_cast<GLsizei>((by1 - by0) * pitch);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (cube)
      glCompressedTextureSubImage3D(m_tex, m_level, 0, y, m_face, W, h, 1, f.internalFormat, bytes,
                                    m_mem.data() + by0 * pitch);
    else
      glCompressedTextureSubImage2D(m_tex, m_level, 0, y, W, h, f.internalFormat, bytes, m_mem.data() + by0 * pitch);
    return;
  }
  // Converted formats are re-encoded and uploaded as whole rows, so the rectangle's left and right
  // widen to the full width.
  if (f.flags & kFmtConverted) {
    const UINT rows = static_cast<UINT>(rIn.bottom - rIn.top);
    std::vector<uint8_t> conv = ConvertForUpload(f, m_mem.data() + rIn.top * pitch, pitch, m_desc.Width, rows);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    sub(0, rIn.top, W, static_cast<GLsizei>(rows), f.uploadFormat, f.uploadType, conv.data());
    return;
  }
  // A row length equal to the surface width lets GL step through full rows of CPU memory while
  // uploading only the rectangle's width. It is reset afterwards so other uploads see the default.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(m_desc.Width));
  const uint8_t* p = m_mem.data() + rIn.top * pitch + rIn.left * f.bytesPerPixel;
  sub(rIn.left, rIn.top, rIn.right - rIn.left, rIn.bottom - rIn.top, f.uploadFormat, f.uploadType, p);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Copies Pitch bytes per row from a source with its own pitch (block rows for compressed formats),
// then uploads the whole image. A level also reports the upload so automatic mips are built at
// once.
void CSurface::WriteAll(const uint8_t* src, UINT srcPitch) {
  EnsureMemory();
  const UINT pitch = Pitch();
  const UINT rows = RowCount(*m_fmt, m_desc.Height);
  for (UINT y = 0; y < rows; ++y) std::memcpy(m_mem.data() + y * pitch, src + y * srcPitch, pitch);
  m_cpuValid = true;
  if (m_tex) {
    UploadRect(RECT{0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height)});
    if (m_container) m_container->MarkLevelChanged(static_cast<UINT>(m_level), true);
  }
}

// Checks run in order: not already locked, depth formats only if lockable, and lock access. A
// given rectangle must pass ValidRect and, for compressed formats, start on a 4x4 block corner.
HRESULT CSurface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  if (!pLockedRect) return D3DERR_INVALIDCALL;
  if (m_locked) return Fail("LockRect", D3DERR_INVALIDCALL, "the surface is already locked");
  if ((m_fmt->flags & kFmtDepth) && !(m_fmt->flags & kFmtLockableDepth))
    return Fail("LockRect", D3DERR_INVALIDCALL, "depth format is not lockable");
  if (!m_lockable) return Fail("LockRect", D3DERR_INVALIDCALL, "the surface was created without lock access");
  RECT r{0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height)};
  if (pRect) {
    if (!ValidRect(*pRect, m_desc.Width, m_desc.Height)) return Fail("LockRect", D3DERR_INVALIDCALL, "bad rectangle");
    r = *pRect;
    if ((m_fmt->flags & kFmtCompressed) && ((r.left | r.top) & 3))
      return Fail("LockRect", D3DERR_INVALIDCALL, "rectangle not aligned to 4x4 blocks");
  }
  EnsureMemory();
  // DISCARD skips the readback because the caller will overwrite the contents. Otherwise stale CPU
  // contents are refreshed first.
  if (!(Flags & D3DLOCK_DISCARD) && !m_cpuValid) ReadBack();
  const UINT pitch = Pitch();
  size_t offset;
  // Example: pitch 256 and 4 bytes per pixel with the rectangle at (8,2) gives 2*256+8*4 = 544.
  // For 16-byte blocks at (8,4) it gives 1*pitch+2*16.
  if (m_fmt->flags & kFmtCompressed)
    offset = static_cast<size_t>(r.top / 4) * pitch + static_cast<size_t>(r.left / 4) * m_fmt->bytesPerBlock;
  else
    offset = static_cast<size_t>(r.top) * pitch + static_cast<size_t>(r.left) * m_fmt->bytesPerPixel;
  pLockedRect->Pitch = static_cast<INT>(pitch);
  pLockedRect->pBits = m_mem.data() + offset;
  // The rectangle and flags are kept so UnlockRect uploads exactly what was locked.
  m_locked = true;
  m_lockRect = r;
  m_lockFlags = Flags;
  return D3D_OK;
}

// Read-only locks upload nothing. A whole-surface write makes CPU memory match the texture again,
// and a partial write leaves m_cpuValid as it was.
HRESULT CSurface::UnlockRect() {
  if (!m_locked) return Fail("UnlockRect", D3DERR_INVALIDCALL, "the surface is not locked");
  m_locked = false;
  if (m_lockFlags & D3DLOCK_READONLY) return D3D_OK;
  if (m_tex) {
    UploadRect(m_lockRect);
    const bool whole = m_lockRect.left == 0 && m_lockRect.top == 0 &&
                       m_lockRect.right == static_cast<LONG>(m_desc.Width) &&
                       m_lockRect.bottom == static_cast<LONG>(m_desc.Height);
    if (whole) m_cpuValid = true;
    if (m_container) m_container->MarkLevelChanged(static_cast<UINT>(m_level), true);
  }
  return D3D_OK;
}

// GDI device contexts are not provided for any surface, so both calls fail.
HRESULT CSurface::GetDC(HDC*) { return Fail("GetDC", D3DERR_INVALIDCALL, "surfaces have no GDI device context"); }
HRESULT CSurface::ReleaseDC(HDC) { return D3DERR_INVALIDCALL; }

// Interfaces not implemented by CSurface give null.
CSurface* AsSurface(IDirect3DSurface9* p) { return p ? dynamic_cast<CSurface*>(p) : nullptr; }

// ---------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------

CBaseTextureImpl::CBaseTextureImpl(CDevice* device, D3DRESOURCETYPE type, UINT w, UINT h, UINT levels, DWORD usage,
                                   const FormatInfo* fmt, D3DPOOL pool)
    : CResource(device, pool, usage), m_type(type), m_fmt(fmt), m_width(w), m_height(h) {
  // A levels value of 0, or one above the full chain, means the full chain. With AUTOGENMIPMAP, GL
  // holds the full chain but only one level is exposed. Example: 256x256 gives 9 levels; with
  // automatic mips GL holds 9 and shows 1.
  const UINT full = FullMipCount(w, h);
  m_glLevels = (levels == 0 || levels > full) ? full : levels;
  m_levels = m_glLevels;
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    m_glLevels = full;
    m_levels = 1;
  }
  m_target = type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
}

CBaseTextureImpl::~CBaseTextureImpl() {
  m_surfaces.clear();
  ReleaseGl();
}

// Only DEFAULT and MANAGED pools get a GL texture. Other pools leave m_tex at 0, so every level is
// CPU-only. Surfaces are pushed face-major, which is the order Surface() indexes.
bool CBaseTextureImpl::CreateStorage() {
  const bool gpu = m_pool == D3DPOOL_DEFAULT || m_pool == D3DPOOL_MANAGED;
  if (gpu) {
    if (!m_pDevice->MakeCurrent()) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    glCreateTextures(m_target, 1, &m_tex);
    glTextureStorage2D(m_tex, static_cast<GLsizei>(m_glLevels), m_fmt->internalFormat,
                       static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height));
    glTextureParameteriv(m_tex, GL_TEXTURE_SWIZZLE_RGBA, m_fmt->swizzle);
    glTextureParameteri(m_tex, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(m_glLevels - 1));
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &m_tex);
      m_tex = 0;
      return false;
    }
  }
  // Automatic-mip textures show only level 0 to the application.
  const UINT visible = AutoGenMips() ? 1 : m_levels;
  for (UINT face = 0; face < Faces(); ++face) {
    for (UINT level = 0; level < visible; ++level) {
      // Example: 256x64 at level 7 gives 256>>7 = 2 and 64>>7 = 0, clamped to 1, so 2x1.
      const UINT w = std::max(1u, m_width >> level), h = std::max(1u, m_height >> level);
      m_surfaces.push_back(std::make_unique<CSurface>(this, w, h, m_fmt, m_tex, m_target, static_cast<int>(face),
                                                      static_cast<int>(level)));
    }
  }
  return true;
}

void CBaseTextureImpl::ReleaseGl() {
  if (m_tex && m_pDevice && m_pDevice->MakeCurrent()) glDeleteTextures(1, &m_tex);
  m_tex = 0;
}

// Levels are stored face-major. Example: a cube with 9 levels maps face 2, level 3 to index 2*9+3
// = 21.
CSurface* CBaseTextureImpl::Surface(UINT face, UINT level) const {
  if (face >= Faces() || level >= m_levels) return nullptr;
  const size_t i = static_cast<size_t>(face) * m_levels + level;
  return i < m_surfaces.size() ? m_surfaces[i].get() : nullptr;
}

// Only level 0 of an automatic-mip texture feeds the chain, so every other call returns at once.
void CBaseTextureImpl::MarkLevelChanged(UINT level, bool uploaded) {
  if (!AutoGenMips() || level != 0) return;
  m_mipsDirty = true;
  // Uploaded content gets its levels now rather than at the first draw that
  // samples it. Levels first generated in the middle of a frame (the first
  // one, above all) made the software renderer flush at every later bind of
  // that texture: with two such textures the small-draw benchmark's frames
  // took twice the context switches and a third more main-thread time.
  // Levels of drawn content still wait for sampling: a render target would
  // otherwise be filtered after every draw into it.
  if (uploaded && m_pDevice->MakeCurrent()) PrepareForSampling();
}

// The GL call needs a current context, which each caller in this file makes first.
void CBaseTextureImpl::PrepareForSampling() {
  if (m_mipsDirty && m_tex) {
    glGenerateTextureMipmap(m_tex);
    m_mipsDirty = false;
  }
}

// The base level is the larger of the sampler's maximum mip level and the SetLOD value, clamped to
// the last GL level. Example: 2 and 5 with 4 GL levels gives 3. GL is called only when the value
// changes.
void CBaseTextureImpl::ApplyBaseLevel(DWORD maxMipLevel) {
  if (!m_tex) return;
  DWORD base = std::max(maxMipLevel, m_lod);
  base = std::min<DWORD>(base, m_glLevels - 1);
  if (static_cast<int>(base) != m_appliedBase) {
    glTextureParameteri(m_tex, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(base));
    m_appliedBase = static_cast<int>(base);
  }
}

// Only MANAGED textures keep a LOD; other pools return 0 and change nothing. The value is clamped
// to the last exposed level, and the previous one is returned.
DWORD CBaseTextureImpl::DoSetLOD(DWORD lod) {
  const DWORD old = m_lod;
  if (m_pool != D3DPOOL_MANAGED) return 0;
  m_lod = std::min<DWORD>(lod, m_levels - 1);
  return old;
}

// Accepts filter types above NONE up to ANISOTROPIC.
HRESULT CBaseTextureImpl::DoSetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) {
  if (f == D3DTEXF_NONE || f > D3DTEXF_ANISOTROPIC) return D3DERR_INVALIDCALL;
  m_autoGenFilter = f;
  return D3D_OK;
}

// Marks the chain dirty and rebuilds it now if the context can be made current. Otherwise it stays
// dirty for PrepareForSampling.
void CBaseTextureImpl::DoGenerateMipSubLevels() {
  if (!AutoGenMips()) return;
  m_mipsDirty = true;
  if (m_pDevice->MakeCurrent()) PrepareForSampling();
}

CBaseTextureImpl* AsTextureImpl(IDirect3DBaseTexture9* p) { return p ? dynamic_cast<CBaseTextureImpl*>(p) : nullptr; }

HRESULT CTexture::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
      riid == IID_IDirect3DTexture9) {
    AddRef();
    *ppv = static_cast<IDirect3DTexture9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Plain textures use face 0. An out-of-range level gives a null surface and so INVALIDCALL.
HRESULT CTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  CSurface* s = Surface(0, Level);
  if (!s || !pDesc) return D3DERR_INVALIDCALL;
  return s->GetDesc(pDesc);
}

// The caller receives a reference, which the surface's AddRef places on this texture.
HRESULT CTexture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** pp) {
  CSurface* s = Surface(0, Level);
  if (!s || !pp) return D3DERR_INVALIDCALL;
  s->AddRef();
  *pp = s;
  return D3D_OK;
}

HRESULT CTexture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  CSurface* s = Surface(0, Level);
  if (!s) return Fail("LockRect", D3DERR_INVALIDCALL, "no such texture level");
  return s->LockRect(pLockedRect, pRect, Flags);
}

HRESULT CTexture::UnlockRect(UINT Level) {
  CSurface* s = Surface(0, Level);
  if (!s) return D3DERR_INVALIDCALL;
  return s->UnlockRect();
}

HRESULT CCubeTexture::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
      riid == IID_IDirect3DCubeTexture9) {
    AddRef();
    *ppv = static_cast<IDirect3DCubeTexture9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CCubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  CSurface* s = Surface(0, Level);
  if (!s || !pDesc) return D3DERR_INVALIDCALL;
  return s->GetDesc(pDesc);
}

// The face enum is used directly as the face index, bounded by Faces() inside Surface().
HRESULT CCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT Level, IDirect3DSurface9** pp) {
  CSurface* s = Surface(static_cast<UINT>(face), Level);
  if (!s || !pp) return D3DERR_INVALIDCALL;
  s->AddRef();
  *pp = s;
  return D3D_OK;
}

HRESULT CCubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                               DWORD Flags) {
  CSurface* s = Surface(static_cast<UINT>(face), Level);
  if (!s) return Fail("LockRect", D3DERR_INVALIDCALL, "no such cube face or level");
  return s->LockRect(pLockedRect, pRect, Flags);
}

HRESULT CCubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT Level) {
  CSurface* s = Surface(static_cast<UINT>(face), Level);
  if (!s) return D3DERR_INVALIDCALL;
  return s->UnlockRect();
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

CBufferImpl::CBufferImpl(CDevice* device, UINT length, DWORD usage, D3DPOOL pool)
    : CResource(device, pool, usage), m_mem(length, 0) {}

// GL storage is released on destruction; the CPU copy goes with the vector.
CBufferImpl::~CBufferImpl() { ReleaseGl(); }

// Creates the GL buffer from the current CPU contents, with the dynamic hint for D3DUSAGE_DYNAMIC.
bool CBufferImpl::CreateGl() {
  if (!m_pDevice->MakeCurrent()) return false;
  glCreateBuffers(1, &m_buf);
  glNamedBufferData(m_buf, static_cast<GLsizeiptr>(m_mem.size()), m_mem.data(),
                    (m_usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  return m_buf != 0;
}

void CBufferImpl::ReleaseGl() {
  if (m_buf && m_pDevice && m_pDevice->MakeCurrent()) glDeleteBuffers(1, &m_buf);
  m_buf = 0;
}

// A lock returns a pointer into CPU memory, and GL is updated only at the final unlock. Size 0
// means through the end.
HRESULT CBufferImpl::DoLock(UINT offset, UINT size, void** ppData, DWORD flags) {
  if (!ppData) return D3DERR_INVALIDCALL;
  const UINT length = Length();
  // The check compares against length - offset, so offset + size never overflows. Example: length
  // 100, offset 90 and size 20 fails.
  if (offset > length || (size && size > length - offset)) {
    *ppData = nullptr;
    return Fail("Lock", D3DERR_INVALIDCALL, "range outside the buffer");
  }
  if (size == 0) size = length - offset;
  *ppData = m_mem.data() + offset;
  // Nested locks are counted, and only the last unlock uploads.
  ++m_lockCount;
  if (!(flags & D3DLOCK_READONLY)) {
    if (flags & D3DLOCK_DISCARD) m_discard = true;
    if (!(flags & D3DLOCK_NOOVERWRITE)) m_mayOverwrite = true;
    // Equal begin and end mean no dirty range. Otherwise the range widens to cover both. Example:
    // [0,16) then [64,80) gives [0,80).
    if (m_dirtyBegin == m_dirtyEnd) {
      m_dirtyBegin = offset;
      m_dirtyEnd = offset + size;
    } else {
      m_dirtyBegin = std::min(m_dirtyBegin, offset);
      m_dirtyEnd = std::max(m_dirtyEnd, offset + size);
    }
  }
  return D3D_OK;
}

// Inner unlocks only lower the count.
HRESULT CBufferImpl::DoUnlock() {
  if (m_lockCount == 0) return Fail("Unlock", D3DERR_INVALIDCALL, "the buffer is not locked");
  if (--m_lockCount > 0) return D3D_OK;
  if (m_dirtyBegin != m_dirtyEnd && m_buf && m_pDevice->MakeCurrent()) {
    m_pDevice->PollUnshownFrame();
    const UINT length = Length();
    if (m_discard || (m_dirtyBegin == 0 && m_dirtyEnd == length)) {
      // A fresh store: the driver need not wait for draws still reading the old one.
      glNamedBufferData(m_buf, static_cast<GLsizeiptr>(length), m_mem.data(),
                        (m_usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    } else {
      // If any write lock since the last upload lacked NOOVERWRITE, the unsynchronized map is
      // skipped. A failed map also falls back to glNamedBufferSubData.
      const GLsizeiptr size = m_dirtyEnd - m_dirtyBegin;
      // NOOVERWRITE promises that draws in flight do not read the range.
      void* p = m_mayOverwrite ? nullptr
                               : glMapNamedBufferRange(m_buf, m_dirtyBegin, size,
                                                       GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
      if (p) {
        std::memcpy(p, m_mem.data() + m_dirtyBegin, static_cast<size_t>(size));
        glUnmapNamedBuffer(m_buf);
      } else {
        glNamedBufferSubData(m_buf, m_dirtyBegin, size, m_mem.data() + m_dirtyBegin);
      }
    }
  }
  // Dirty range and flags reset for the next lock cycle whether or not an upload happened.
  m_dirtyBegin = m_dirtyEnd = 0;
  m_discard = false;
  m_mayOverwrite = false;
  return D3D_OK;
}

HRESULT CVertexBuffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DVertexBuffer9) {
    AddRef();
    *ppv = static_cast<IDirect3DVertexBuffer9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The FVF reported is the one stored in m_fvf.
HRESULT CVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  pDesc->Format = D3DFMT_VERTEXDATA;
  pDesc->Type = D3DRTYPE_VERTEXBUFFER;
  pDesc->Usage = m_usage;
  pDesc->Pool = m_pool;
  pDesc->Size = Length();
  pDesc->FVF = m_fvf;
  return D3D_OK;
}

HRESULT CIndexBuffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DIndexBuffer9) {
    AddRef();
    *ppv = static_cast<IDirect3DIndexBuffer9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  pDesc->Format = m_format;
  pDesc->Type = D3DRTYPE_INDEXBUFFER;
  pDesc->Usage = m_usage;
  pDesc->Pool = m_pool;
  pDesc->Size = Length();
  return D3D_OK;
}

}  // namespace bqd3d9
