// Resources of the device: surfaces, 2-D and cube textures, vertex and index
// buffers.
//
// Storage: every surface that the device may draw with or into lives in a GL
// texture (a level of the container's texture, or its own one-level texture
// for render targets, depth buffers, back buffers and default-pool plain
// surfaces). Locks work on a CPU image of the surface in the platform's
// memory layout; it is read back from GL when GL content is newer (a render
// target) and uploaded at UnlockRect. Surfaces in the system-memory and
// scratch pools have only the CPU image.
//
// Rows: row 0 of every image is the top row, as on the platform, and it is
// also row 0 of the GL texture; the device draws with an upper-left origin so
// that no image is ever flipped.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "d3d9_common.h"
#include "d3d9_formats.h"

namespace bqd3d9 {

class CDevice;
class CBaseTextureImpl;

// State every resource shares: the device it belongs to (a reference is held
// while the public count is not zero), pool, usage, priority, private data.
class CResource : public CRefCounted {
 public:
  CResource(CDevice* device, D3DPOOL pool, DWORD usage, ULONG initialRefs = 1);
  ~CResource() override;

  CDevice* Device() const { return m_pDevice; }
  D3DPOOL Pool() const { return m_pool; }
  DWORD Usage() const { return m_usage; }
  // Unique for the life of the process (GL names are reused; these are not).
  uint64_t Serial() const { return m_serial; }
  bool BlocksReset() const override { return m_pool == D3DPOOL_DEFAULT && PublicRefs() > 0; }
  void Orphan() override { m_pDevice = nullptr; }

 protected:
  void OnFirstPublicRef() override;
  void OnLastPublicRef() override;

  HRESULT DoGetDevice(IDirect3DDevice9** ppDevice);
  HRESULT DoSetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags);
  HRESULT DoGetPrivateData(REFGUID guid, void* data, DWORD* size);
  HRESULT DoFreePrivateData(REFGUID guid);
  DWORD DoSetPriority(DWORD p) { DWORD old = m_priority; m_priority = p; return old; }
  DWORD DoGetPriority() { return m_priority; }

  CDevice* m_pDevice;
  D3DPOOL m_pool;
  DWORD m_usage;

 private:
  struct PrivateData {
    std::vector<uint8_t> bytes;
    IUnknown* object = nullptr;
  };
  struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
  };
  std::map<GUID, PrivateData, GuidLess> m_private;
  DWORD m_priority = 0;
  uint64_t m_serial;
};

// A 2-D image: a texture level, a cube face level, a render target, a depth
// buffer, a back buffer or a plain off-screen surface.
class CSurface final : public IDirect3DSurface9, public CResource {
 public:
  enum class Kind { TextureLevel, RenderTarget, DepthStencil, BackBuffer, Plain };

  // Own storage (not a texture level). Implicit back buffers and automatic
  // depth buffers start with no public reference.
  CSurface(CDevice* device, Kind kind, UINT width, UINT height, const FormatInfo* fmt, D3DPOOL pool, DWORD usage,
           bool implicit, bool lockable);
  // A level (and face) of a texture, which owns it.
  CSurface(CBaseTextureImpl* container, UINT width, UINT height, const FormatInfo* fmt, GLuint tex, GLenum target,
           int face, int level);
  ~CSurface() override;

  // Creates the GL storage of surfaces with their own texture; false when GL
  // refuses the format or size.
  bool CreateGl();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDirect3DResource9
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return DoSetPrivateData(g, d, s, f);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, void* d, DWORD* s) override { return DoGetPrivateData(g, d, s); }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID g) override { return DoFreePrivateData(g); }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override { return DoSetPriority(p); }
  DWORD STDMETHODCALLTYPE GetPriority() override { return DoGetPriority(); }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  // IDirect3DSurface9
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) override;
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect() override;
  HRESULT STDMETHODCALLTYPE GetDC(HDC* phdc) override;
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) override;

  // Container surfaces share the container's counts.
  void Bind();
  void Unbind();
  bool BlocksReset() const override;
  void ReleaseGl() override;

  Kind SurfaceKind() const { return m_kind; }
  const FormatInfo& Format() const { return *m_fmt; }
  UINT Width() const { return m_desc.Width; }
  UINT Height() const { return m_desc.Height; }
  const D3DSURFACE_DESC& Desc() const { return m_desc; }
  bool Implicit() const { return m_implicit; }
  bool OnGpu() const { return m_tex != 0; }
  bool Locked() const { return m_locked; }
  CBaseTextureImpl* Container() const { return m_container; }

  // GL image: texture name, target (GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP),
  // face (cube) and level.
  GLuint GlTexture() const { return m_tex; }
  GLenum GlTarget() const { return m_target; }
  int Face() const { return m_face; }
  int Level() const { return m_level; }

  // The GL image changed (drawn, cleared, blitted): the CPU image is stale.
  void MarkGpuWritten();
  // A surface with a texture of its own takes `other` (of the same format,
  // size and parameters) and gives its own back in it: a back buffer and a
  // front image trade places.
  void ExchangeGlTexture(GLuint& other);
  // What the stencil of a depth surface holds, so that a depth clear may
  // clear the stencil too where that changes nothing (a clear of depth alone
  // has to keep the stencil bits, which costs the rasteriser a read of every
  // depth word): one value everywhere (a new surface's content is undefined,
  // so it counts as 0) until something may write other values.
  bool StencilUniform(uint8_t* value) const {
    if (m_stencilUniform && value) *value = m_stencilValue;
    return m_stencilUniform;
  }
  void StencilFilled(uint8_t value) { m_stencilUniform = true, m_stencilValue = value; }
  void StencilWritten() { m_stencilUniform = false; }
  // CPU image with current content (read back when needed); nullptr when
  // the format cannot be read back.
  uint8_t* CpuImage();
  UINT Pitch() const { return RowPitch(*m_fmt, m_desc.Width); }
  // Writes a region of the CPU image to GL (whole rows of pixel blocks).
  void UploadRect(const RECT& r);
  // Replaces the whole content from memory in this surface's layout.
  void WriteAll(const uint8_t* src, UINT srcPitch);

 private:
  void EnsureMemory();
  bool ReadBack();

  Kind m_kind;
  CBaseTextureImpl* m_container = nullptr;
  D3DSURFACE_DESC m_desc{};
  const FormatInfo* m_fmt;
  bool m_implicit = false;
  bool m_lockable = true;

  GLuint m_tex = 0;
  GLenum m_target = GL_TEXTURE_2D;
  int m_face = 0;
  int m_level = 0;
  bool m_ownsTex = false;

  std::vector<uint8_t> m_mem;
  bool m_cpuValid = true;  // the CPU image holds the current content
  bool m_stencilUniform = true;
  uint8_t m_stencilValue = 0;
  bool m_locked = false;
  RECT m_lockRect{};
  DWORD m_lockFlags = 0;
};

// What 2-D and cube textures share: the GL texture, levels, surfaces.
class CBaseTextureImpl : public CResource {
 public:
  CBaseTextureImpl(CDevice* device, D3DRESOURCETYPE type, UINT edgeW, UINT edgeH, UINT levels, DWORD usage,
                   const FormatInfo* fmt, D3DPOOL pool);
  ~CBaseTextureImpl() override;
  bool CreateStorage();
  void ReleaseGl() override;

  D3DRESOURCETYPE ResourceType() const { return m_type; }
  const FormatInfo& Format() const { return *m_fmt; }
  GLuint GlTexture() const { return m_tex; }
  GLenum GlTarget() const { return m_target; }
  UINT LevelCount() const { return m_levels; }      // levels as the application sees them
  UINT StorageLevels() const { return m_glLevels; }  // levels in GL
  UINT Faces() const { return m_type == D3DRTYPE_CUBETEXTURE ? 6 : 1; }
  CSurface* Surface(UINT face, UINT level) const;
  bool AutoGenMips() const { return (m_usage & D3DUSAGE_AUTOGENMIPMAP) != 0; }

  // Regenerates the mip chain of an automatic-mip texture when level 0 changed:
  // at once when the new content came from the CPU (an unlock or an update),
  // at the next sampling when it was drawn.
  void MarkLevelChanged(UINT level, bool uploaded = false);
  void PrepareForSampling();
  // The most detailed GL level the sampler may use (MAXMIPLEVEL and SetLOD).
  void ApplyBaseLevel(DWORD maxMipLevel);

  DWORD DoSetLOD(DWORD lod);
  DWORD DoGetLOD() const { return m_lod; }
  HRESULT DoSetAutoGenFilterType(D3DTEXTUREFILTERTYPE f);
  D3DTEXTUREFILTERTYPE DoGetAutoGenFilterType() const { return m_autoGenFilter; }
  void DoGenerateMipSubLevels();

 protected:
  D3DRESOURCETYPE m_type;
  const FormatInfo* m_fmt;
  UINT m_width, m_height;
  UINT m_levels = 1;
  UINT m_glLevels = 1;
  GLuint m_tex = 0;
  GLenum m_target = GL_TEXTURE_2D;
  std::vector<std::unique_ptr<CSurface>> m_surfaces;  // face-major
  DWORD m_lod = 0;
  D3DTEXTUREFILTERTYPE m_autoGenFilter = D3DTEXF_LINEAR;
  bool m_mipsDirty = false;
  int m_appliedBase = -1;
};

class CTexture final : public IDirect3DTexture9, public CBaseTextureImpl {
 public:
  CTexture(CDevice* d, UINT w, UINT h, UINT levels, DWORD usage, const FormatInfo* fmt, D3DPOOL pool)
      : CBaseTextureImpl(d, D3DRTYPE_TEXTURE, w, h, levels, usage, fmt, pool) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return DoSetPrivateData(g, d, s, f);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, void* d, DWORD* s) override { return DoGetPrivateData(g, d, s); }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID g) override { return DoFreePrivateData(g); }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override { return DoSetPriority(p); }
  DWORD STDMETHODCALLTYPE GetPriority() override { return DoGetPriority(); }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override { return DoSetLOD(lod); }
  DWORD STDMETHODCALLTYPE GetLOD() override { return DoGetLOD(); }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return LevelCount(); }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override { return DoSetAutoGenFilterType(f); }
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return DoGetAutoGenFilterType(); }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override { DoGenerateMipSubLevels(); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
  HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                     DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return D3D_OK; }
};

class CCubeTexture final : public IDirect3DCubeTexture9, public CBaseTextureImpl {
 public:
  CCubeTexture(CDevice* d, UINT edge, UINT levels, DWORD usage, const FormatInfo* fmt, D3DPOOL pool)
      : CBaseTextureImpl(d, D3DRTYPE_CUBETEXTURE, edge, edge, levels, usage, fmt, pool) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return DoSetPrivateData(g, d, s, f);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, void* d, DWORD* s) override { return DoGetPrivateData(g, d, s); }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID g) override { return DoFreePrivateData(g); }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override { return DoSetPriority(p); }
  DWORD STDMETHODCALLTYPE GetPriority() override { return DoGetPriority(); }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override { return DoSetLOD(lod); }
  DWORD STDMETHODCALLTYPE GetLOD() override { return DoGetLOD(); }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return LevelCount(); }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override { return DoSetAutoGenFilterType(f); }
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return DoGetAutoGenFilterType(); }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override { DoGenerateMipSubLevels(); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                              IDirect3DSurface9** ppCubeMapSurface) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                     const RECT* pRect, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
};

// The texture behind a base-texture interface of this layer; nullptr for
// foreign objects.
CBaseTextureImpl* AsTextureImpl(IDirect3DBaseTexture9* p);

// Vertex and index buffers: a GL buffer and a CPU copy that locks write into.
class CBufferImpl : public CResource {
 public:
  CBufferImpl(CDevice* device, UINT length, DWORD usage, D3DPOOL pool);
  ~CBufferImpl() override;
  bool CreateGl();
  void ReleaseGl() override;

  GLuint GlBuffer() const { return m_buf; }
  UINT Length() const { return static_cast<UINT>(m_mem.size()); }
  const uint8_t* Data() const { return m_mem.data(); }
  bool Locked() const { return m_lockCount > 0; }

 protected:
  HRESULT DoLock(UINT offset, UINT size, void** ppData, DWORD flags);
  HRESULT DoUnlock();

 private:
  GLuint m_buf = 0;
  std::vector<uint8_t> m_mem;
  int m_lockCount = 0;
  UINT m_dirtyBegin = 0, m_dirtyEnd = 0;
  bool m_discard = false;
  bool m_mayOverwrite = false;  // a lock since the last upload lacked NOOVERWRITE
};

class CVertexBuffer final : public IDirect3DVertexBuffer9, public CBufferImpl {
 public:
  CVertexBuffer(CDevice* d, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : CBufferImpl(d, length, usage, pool), m_fvf(fvf) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return DoSetPrivateData(g, d, s, f);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, void* d, DWORD* s) override { return DoGetPrivateData(g, d, s); }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID g) override { return DoFreePrivateData(g); }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override { return DoSetPriority(p); }
  DWORD STDMETHODCALLTYPE GetPriority() override { return DoGetPriority(); }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT STDMETHODCALLTYPE Lock(UINT o, UINT s, void** pp, DWORD f) override { return DoLock(o, s, pp, f); }
  HRESULT STDMETHODCALLTYPE Unlock() override { return DoUnlock(); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

 private:
  DWORD m_fvf;
};

class CIndexBuffer final : public IDirect3DIndexBuffer9, public CBufferImpl {
 public:
  CIndexBuffer(CDevice* d, UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
      : CBufferImpl(d, length, usage, pool), m_format(fmt) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return DoSetPrivateData(g, d, s, f);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, void* d, DWORD* s) override { return DoGetPrivateData(g, d, s); }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID g) override { return DoFreePrivateData(g); }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override { return DoSetPriority(p); }
  DWORD STDMETHODCALLTYPE GetPriority() override { return DoGetPriority(); }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT STDMETHODCALLTYPE Lock(UINT o, UINT s, void** pp, DWORD f) override { return DoLock(o, s, pp, f); }
  HRESULT STDMETHODCALLTYPE Unlock() override { return DoUnlock(); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;

  D3DFORMAT IndexFormat() const { return m_format; }

 private:
  D3DFORMAT m_format;
};

// Mip level count of a full chain for the size.
UINT FullMipCount(UINT w, UINT h);

}  // namespace bqd3d9
