// The recording test double and its resource objects.
//
// Sections: helpers - resource objects - device: recording and configuration
// - device methods.
#include "d3d9/recording_device.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "d3d9/device_hooks.h"

namespace bqd3d9::testing {
namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

template <class T>
uint64_t A(T v) {
  // Chosen at compile time by argument type: pointers give their address, floats their bit pattern
  // through Float, everything else a static_cast, which sign-extends signed values, so A(-1)
  // records 0xFFFFFFFFFFFFFFFF while a UINT or DWORD is zero-extended.
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return Float(v);
  } else {
    return static_cast<uint64_t>(v);
  }
}

// The DXT formats are stored in 4x4 pixel blocks, so their sizes are counted per block instead of
// per pixel.
bool IsBlock(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

// Pixel size for non-block formats; any format not listed, such as X8R8G8B8, D24S8 or INDEX32,
// counts as 4 bytes.
UINT BytesPerPixel(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_P8: case D3DFMT_R3G3B2: case D3DFMT_A4L4: return 1;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8: case D3DFMT_V8U8: case D3DFMT_L6V5U5: case D3DFMT_A8R3G3B2: case D3DFMT_L16:
    case D3DFMT_R16F: case D3DFMT_D16: case D3DFMT_D16_LOCKABLE: case D3DFMT_D15S1: case D3DFMT_INDEX16:
      return 2;
    case D3DFMT_R8G8B8: return 3;
    case D3DFMT_A16B16G16R16: case D3DFMT_A16B16G16R16F: case D3DFMT_G32R32F: return 8;
    case D3DFMT_A32B32G32R32F: return 16;
    default: return 4;
  }
}

// Bytes per row with no padding. Block formats take blocks across, at least one, times 8 bytes for
// DXT1 and 16 for the rest: DXT1 at width 10 is 3 blocks, 24 bytes; DXT5 at width 2 is one block,
// 16 bytes. Other formats take width times pixel size: width 10 gives 40 for X8R8G8B8 and 30 for
// R8G8B8.
UINT Pitch(D3DFORMAT f, UINT w) {
  if (IsBlock(f)) return std::max(1u, (w + 3) / 4) * (f == D3DFMT_DXT1 ? 8u : 16u);
  return w * BytesPerPixel(f);
}

// Block formats store one row per 4 pixel rows, at least one, so height 10 gives 3; other formats
// give the height itself.
UINT Rows(D3DFORMAT f, UINT h) { return IsBlock(f) ? std::max(1u, (h + 3) / 4) : h; }

// ---------------------------------------------------------------------------
// Resource objects
// ---------------------------------------------------------------------------

// Reference counting shared by the fakes: objects hold the device while
// alive and report their life to it.
template <class Iface>
class Fake : public Iface {
 public:
  // Dependent objects (texture levels, implicit surfaces) live by their owner.
  Fake(RecordingDevice* device, D3DRESOURCETYPE type, D3DPOOL pool, bool independent = true)
      : m_device(device), m_independent(independent) {
    // Dependent objects take no device reference and stay out of the live map, so the device count
    // and LiveObjects cover only what the application created.
    if (!m_independent) return;
    m_device->AddRef();
    m_device->Track(this, type, pool);
  }
  // Untracks before releasing the device: that Release deletes the device when this object held
  // its last reference, and Untrack must run while it still exists.
  virtual ~Fake() {
    if (!m_independent) return;
    m_device->Untrack(this);
    m_device->Release();
  }
  // Plain counters; contained surfaces route around these through their own AddRef and Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_ref; }
  // The count is read into a local first because the member is gone after delete.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG r = --m_ref;
    if (r == 0) delete this;
    return r;
  }
  // Answers only IUnknown and the interface OwnIid names, each time with a new reference; on
  // failure *ppv is left null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == OwnIid()) {
      AddRef();
      *ppv = static_cast<Iface*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // The device comes back with a reference the caller must release.
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override {
    if (!pp) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *pp = m_device;
    return D3D_OK;
  }

 protected:
  // Each fake names the one interface it answers besides IUnknown.
  virtual const IID& OwnIid() const = 0;
  RecordingDevice* m_device;
  // False for texture levels and implicit surfaces, whose lives their owners manage.
  bool m_independent;
  // The creator's reference, which the device's Create methods hand to the caller.
  ULONG m_ref = 1;
};

// Resource members with nothing to record.
#define BQ_FAKE_RESOURCE(TYPE)                                                                         \
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override { return Fake::GetDevice(pp); } \
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; } \
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }    \
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }                 \
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override { DWORD o = m_priority; m_priority = p; return o; } \
  DWORD STDMETHODCALLTYPE GetPriority() override { return m_priority; }                                    \
  void STDMETHODCALLTYPE PreLoad() override {}                                                              \
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return TYPE; }                                     \
  DWORD m_priority = 0;

// Holds zero-filled CPU memory. Standalone surfaces from the create methods are independent;
// texture levels share their texture's count; the implicit back and depth buffers keep their own
// count but are deleted by the device.
class FakeSurface final : public Fake<IDirect3DSurface9> {
 public:
  // A surface of a texture shares the texture's count (container set).
  FakeSurface(RecordingDevice* d, UINT w, UINT h, D3DFORMAT f, D3DPOOL pool, DWORD usage, IUnknown* container,
              bool implicit = false)
      : Fake(d, D3DRTYPE_SURFACE, pool, !container && !implicit), m_container(container) {
    // The multisample type is always none, even for a render target created with multisampling.
    m_desc = {f, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, w, h};
    // Pitch times storage rows: the default 800 x 600 X8R8G8B8 back buffer takes 3200 x 600 =
    // 1,920,000 bytes.
    m_mem.assign(static_cast<size_t>(Pitch(f, w)) * Rows(f, h), 0);
  }
  // A level's references go to its texture, so holding a surface from GetSurfaceLevel keeps the
  // whole texture alive, and the count returned is the texture's.
  ULONG STDMETHODCALLTYPE AddRef() override { return m_container ? m_container->AddRef() : Fake::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_container ? m_container->Release() : Fake::Release(); }
  // Deletes whatever the count, for the two owners (the texture destructor and the device's final
  // Release) whose surfaces' Release would not delete them.
  void Destroy() { delete this; }
  BQ_FAKE_RESOURCE(D3DRTYPE_SURFACE)
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** pp) override {
    // Standalone and implicit surfaces report the device as their container.
    if (m_container) return m_container->QueryInterface(riid, pp);
    return m_device->QueryInterface(riid, pp);
  }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* p) override {
    if (!p) return D3DERR_INVALIDCALL;
    *p = m_desc;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* lr, const RECT* r, DWORD) override {
    // One lock at a time; lock flags are ignored.
    if (!lr || m_locked) return D3DERR_INVALIDCALL;
    // A full row even when a sub-rectangle is locked, so the caller steps rows with it from the
    // returned start.
    const UINT pitch = Pitch(m_desc.Format, m_desc.Width);
    size_t offset = 0;
    // A null rectangle locks from the first byte.
    if (r) {
      // Right and bottom are exclusive and may equal width and height; empty, inverted or outside
      // rectangles fail.
      if (r->left < 0 || r->top < 0 || r->right > static_cast<LONG>(m_desc.Width) ||
          r->bottom > static_cast<LONG>(m_desc.Height) || r->left >= r->right || r->top >= r->bottom)
        return D3DERR_INVALIDCALL;
      // Block formats start at the block holding the corner: block row top/4 times pitch plus
      // block column left/4 times bytes per block. DXT1 at width 16 has pitch 32 and 8-byte
      // blocks, so left 8, top 4 gives 32 + 16 = 48. For X8R8G8B8 at width 800, left 10, top 2
      // gives 6400 + 40 = 6440.
      offset = IsBlock(m_desc.Format) ? (r->top / 4) * pitch + (r->left / 4) * (pitch / std::max(1u, (m_desc.Width + 3) / 4))
                                      : r->top * pitch + r->left * BytesPerPixel(m_desc.Format);
    }
    lr->Pitch = static_cast<INT>(pitch);
    lr->pBits = m_mem.data() + offset;
    m_locked = true;
    return D3D_OK;
  }
  // Fails when not locked, so every unlock must pair with a lock.
  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    if (!m_locked) return D3DERR_INVALIDCALL;
    m_locked = false;
    return D3D_OK;
  }
  // No device contexts: both always fail.
  HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }
  // Direct access to the pixels, whether locked or not.
  std::vector<uint8_t>& Memory() { return m_mem; }

 private:
  const IID& OwnIid() const override { return IID_IDirect3DSurface9; }
  // Neither owned nor referenced; null for standalone and implicit surfaces.
  IUnknown* m_container;
  D3DSURFACE_DESC m_desc{};
  std::vector<uint8_t> m_mem;
  // A single flag, unlike buffers, which count nested locks.
  bool m_locked = false;
};

// Counts halvings of both sides down to 1x1, so 256x64 has a 9-level chain. A request of 0, or one
// longer than the chain, gets the whole chain; otherwise the request stands, so 3 gives 3.
UINT LevelCount(UINT w, UINT h, UINT levels) {
  UINT full = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++full;
  }
  return (levels == 0 || levels > full) ? full : levels;
}

// Shared by plain and cube textures: surfaces are stored face by face, each face from its largest
// level down, so level l of face f sits at f * m_levels + l.
template <class Iface>
class FakeTextureBase : public Fake<Iface> {
 public:
  FakeTextureBase(RecordingDevice* d, D3DRESOURCETYPE type, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f,
                  D3DPOOL pool, UINT faces)
      : Fake<Iface>(d, type, pool), m_levels((usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : LevelCount(w, h, levels)) {
    // Each level halves with a floor of 1, so level 7 of 256x64 is 2x1. Levels name this texture
    // as container, so they are not tracked and hold no device reference.
    for (UINT face = 0; face < faces; ++face)
      for (UINT l = 0; l < m_levels; ++l)
        m_surfaces.push_back(new FakeSurface(d, std::max(1u, w >> l), std::max(1u, h >> l), f, pool, usage, this));
  }
  // Destroyed directly, since a level's Release would reach this texture's count instead.
  ~FakeTextureBase() override {
    for (FakeSurface* s : m_surfaces) s->Destroy();
  }
  // Returns the previous value and affects nothing else.
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override { DWORD o = m_lod; m_lod = lod; return o; }
  DWORD STDMETHODCALLTYPE GetLOD() override { return m_lod; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return m_levels; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override { m_filter = f; return D3D_OK; }
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return m_filter; }
  // Nothing to generate: each level is separate memory.
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
  // Null for a level past the chain or a face past those created; a cube with 3 levels puts face 2
  // level 1 at index 7, while a plain texture has only face 0.
  FakeSurface* Level(UINT face, UINT level) {
    const size_t i = static_cast<size_t>(face) * m_levels + level;
    return level < m_levels && i < m_surfaces.size() ? m_surfaces[i] : nullptr;
  }
  // Adds the base texture and resource interfaces to what Fake answers; this-> is needed because
  // AddRef lives in a dependent base.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && (riid == IID_IDirect3DBaseTexture9 || riid == IID_IDirect3DResource9)) {
      this->AddRef();
      *ppv = static_cast<Iface*>(this);
      return S_OK;
    }
    return Fake<Iface>::QueryInterface(riid, ppv);
  }
  // Describes face 0's level; every cube face has the same sizes.
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* p) override {
    FakeSurface* s = Level(0, level);
    return s ? s->GetDesc(p) : D3DERR_INVALIDCALL;
  }

 protected:
  UINT m_levels;
  std::vector<FakeSurface*> m_surfaces;
  DWORD m_lod = 0;
  D3DTEXTUREFILTERTYPE m_filter = D3DTEXF_LINEAR;
};

class FakeTexture final : public FakeTextureBase<IDirect3DTexture9> {
 public:
  FakeTexture(RecordingDevice* d, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool)
      : FakeTextureBase(d, D3DRTYPE_TEXTURE, w, h, levels, usage, f, pool, 1) {}
  BQ_FAKE_RESOURCE(D3DRTYPE_TEXTURE)
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** pp) override {
    FakeSurface* s = Level(0, level);
    if (!s || !pp) return D3DERR_INVALIDCALL;
    // The reference lands on the texture, so releasing the returned surface releases the texture's
    // count.
    s->AddRef();
    *pp = s;
    return D3D_OK;
  }
  // Goes through the level's own surface, so a level locked here cannot be locked again through
  // GetSurfaceLevel until unlocked.
  HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* lr, const RECT* r, DWORD f) override {
    FakeSurface* s = Level(0, level);
    return s ? s->LockRect(lr, r, f) : D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override {
    FakeSurface* s = Level(0, level);
    return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
  }
  // Dirty regions are not tracked.
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return D3D_OK; }

 private:
  const IID& OwnIid() const override { return IID_IDirect3DTexture9; }
};

class FakeCubeTexture final : public FakeTextureBase<IDirect3DCubeTexture9> {
 public:
  FakeCubeTexture(RecordingDevice* d, UINT edge, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool)
      : FakeTextureBase(d, D3DRTYPE_CUBETEXTURE, edge, edge, levels, usage, f, pool, 6) {}
  BQ_FAKE_RESOURCE(D3DRTYPE_CUBETEXTURE)
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** pp) override {
    // Faces 0-5 in D3DCUBEMAP_FACES order; anything past NEGATIVE_Z fails.
    FakeSurface* s = face <= D3DCUBEMAP_FACE_NEGATIVE_Z ? Level(static_cast<UINT>(face), level) : nullptr;
    if (!s || !pp) return D3DERR_INVALIDCALL;
    s->AddRef();
    *pp = s;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* lr, const RECT* r,
                                     DWORD f) override {
    FakeSurface* s = face <= D3DCUBEMAP_FACE_NEGATIVE_Z ? Level(static_cast<UINT>(face), level) : nullptr;
    return s ? s->LockRect(lr, r, f) : D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT level) override {
    FakeSurface* s = face <= D3DCUBEMAP_FACE_NEGATIVE_Z ? Level(static_cast<UINT>(face), level) : nullptr;
    return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }

 private:
  const IID& OwnIid() const override { return IID_IDirect3DCubeTexture9; }
};

// One template for both buffer kinds; Type picks the interface id and GetType's answer.
template <class Iface, class Desc, D3DRESOURCETYPE Type>
class FakeBuffer final : public Fake<Iface> {
 public:
  // The memory is Desc.Size bytes, zero-filled.
  FakeBuffer(RecordingDevice* d, const Desc& desc) : Fake<Iface>(d, Type, desc.Pool), m_desc(desc), m_mem(desc.Size) {}
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override { return Fake<Iface>::GetDevice(pp); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
  // Priority is not stored: set and get both return 0.
  DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return Type; }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** pp, DWORD) override {
    // Size 0 locks from the offset to the end; the check subtracts instead of adding so offset
    // plus size cannot overflow. For a 64-byte buffer Lock(60, 8) fails while Lock(60, 0) and
    // Lock(64, 0) succeed. Flags are ignored.
    if (!pp || offset > m_mem.size() || (size && size > m_mem.size() - offset)) return D3DERR_INVALIDCALL;
    *pp = m_mem.data() + offset;
    // Nested locks are counted and each needs its own Unlock.
    ++m_locks;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    if (m_locks == 0) return D3DERR_INVALIDCALL;
    --m_locks;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(Desc* p) override {
    if (!p) return D3DERR_INVALIDCALL;
    *p = m_desc;
    return D3D_OK;
  }

 private:
  // Vertex or index interface id, chosen by Type.
  const IID& OwnIid() const override {
    return Type == D3DRTYPE_VERTEXBUFFER ? IID_IDirect3DVertexBuffer9 : IID_IDirect3DIndexBuffer9;
  }
  Desc m_desc;
  std::vector<uint8_t> m_mem;
  int m_locks = 0;
};

using FakeVertexBuffer = FakeBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC, D3DRTYPE_VERTEXBUFFER>;
using FakeIndexBuffer = FakeBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC, D3DRTYPE_INDEXBUFFER>;

// Objects that are not resources are tracked with type 0.
constexpr D3DRESOURCETYPE kNotAResource = static_cast<D3DRESOURCETYPE>(0);

// Tracked as a non-resource in the managed pool, so it never blocks Reset.
class FakeDeclaration final : public Fake<IDirect3DVertexDeclaration9> {
 public:
  FakeDeclaration(RecordingDevice* d, std::vector<D3DVERTEXELEMENT9> e)
      : Fake(d, kNotAResource, D3DPOOL_MANAGED), m_elements(std::move(e)) {}
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override { return Fake::GetDevice(pp); }
  // With p null only the count is written; otherwise p needs room for every element, end marker
  // included, since *n is not read.
  HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* p, UINT* n) override {
    if (!n) return D3DERR_INVALIDCALL;
    if (p) std::copy(m_elements.begin(), m_elements.end(), p);
    *n = static_cast<UINT>(m_elements.size());
    return D3D_OK;
  }

 private:
  const IID& OwnIid() const override { return IID_IDirect3DVertexDeclaration9; }
  std::vector<D3DVERTEXELEMENT9> m_elements;  // with the end marker
};

// Vertex and pixel shaders share this template; OwnIid picks the interface from Iface.
template <class Iface>
class FakeShader final : public Fake<Iface> {
 public:
  FakeShader(RecordingDevice* d, std::vector<DWORD> t) : Fake<Iface>(d, kNotAResource, D3DPOOL_MANAGED), m_tokens(std::move(t)) {}
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override { return Fake<Iface>::GetDevice(pp); }
  HRESULT STDMETHODCALLTYPE GetFunction(void* p, UINT* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    // Four bytes per stored token, the end token included.
    const UINT bytes = static_cast<UINT>(m_tokens.size() * 4);
    // Copies at most *size bytes yet always reports the full size: 10 tokens with *size 16 copy 16
    // bytes and set *size to 40; a null p just asks for the size.
    if (p) std::memcpy(p, m_tokens.data(), std::min(bytes, *size));
    *size = bytes;
    return D3D_OK;
  }

 private:
  const IID& OwnIid() const override {
    return std::is_same_v<Iface, IDirect3DVertexShader9> ? IID_IDirect3DVertexShader9 : IID_IDirect3DPixelShader9;
  }
  std::vector<DWORD> m_tokens;
};

// Queries complete at once: Issue does nothing and GetData always returns S_OK.
class FakeQuery final : public Fake<IDirect3DQuery9> {
 public:
  FakeQuery(RecordingDevice* d, D3DQUERYTYPE t) : Fake(d, kNotAResource, D3DPOOL_MANAGED), m_type(t) {}
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override { return Fake::GetDevice(pp); }
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return m_type; }
  // Four bytes for both query types.
  DWORD STDMETHODCALLTYPE GetDataSize() override { return sizeof(DWORD); }
  HRESULT STDMETHODCALLTYPE Issue(DWORD) override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetData(void* p, DWORD size, DWORD) override {
    // An event reads TRUE and an occlusion query 0 pixels; a buffer smaller than a DWORD is left
    // untouched, still with S_OK.
    if (p && size >= sizeof(DWORD)) *static_cast<DWORD*>(p) = m_type == D3DQUERYTYPE_EVENT ? TRUE : 0;
    return S_OK;
  }

 private:
  const IID& OwnIid() const override { return IID_IDirect3DQuery9; }
  D3DQUERYTYPE m_type;
};

// Capture and Apply do nothing and are not recorded, so blocks never change the device's state.
class FakeStateBlock final : public Fake<IDirect3DStateBlock9> {
 public:
  explicit FakeStateBlock(RecordingDevice* d) : Fake(d, kNotAResource, D3DPOOL_MANAGED) {}
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override { return Fake::GetDevice(pp); }
  HRESULT STDMETHODCALLTYPE Capture() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE Apply() override { return D3D_OK; }

 private:
  const IID& OwnIid() const override { return IID_IDirect3DStateBlock9; }
};

// Not a Fake: untracked, with the device's count as its own, so every reference to it is a device
// reference.
class FakeSwapChain final : public IDirect3DSwapChain9 {
 public:
  explicit FakeSwapChain(RecordingDevice* d) : m_device(d) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9) {
      AddRef();
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_device->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_device->Release(); }
  HRESULT STDMETHODCALLTYPE Present(const RECT* s, const RECT* d, HWND w, const RGNDATA* r, DWORD) override {
    // Forwarding puts these calls in the log under the device's method names, with the swap
    // chain's flags dropped.
    return m_device->Present(s, d, w, r);
  }
  // Always swap chain 0.
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9* s) override { return m_device->GetFrontBufferData(0, s); }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT i, D3DBACKBUFFER_TYPE t, IDirect3DSurface9** pp) override {
    return m_device->GetBackBuffer(0, i, t, pp);
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS* p) override { return m_device->GetRasterStatus(0, p); }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* p) override { return m_device->GetDisplayMode(0, p); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** pp) override {
    if (!pp) return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *pp = m_device;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* p) override;

 private:
  RecordingDevice* m_device;
};

// Reads the device's current parameters, so it follows Reset.
HRESULT FakeSwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = m_device->PresentParameters();
  return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device: recording and configuration
// ---------------------------------------------------------------------------

RecordingDevice* RecordingDevice::Create(UINT width, UINT height) { return new RecordingDevice(width, height); }

// Builds the state a fresh device reports: present parameters for the given size, full viewport
// and scissor, identity gamma, bound implicit surfaces and the render, stage and sampler defaults
// below; anything not set here starts at zero.
RecordingDevice::RecordingDevice(UINT width, UINT height) {
  bqd3d9::FillLayerCaps(m_caps);
  m_pp.BackBufferWidth = width;
  m_pp.BackBufferHeight = height;
  m_pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  m_pp.BackBufferCount = 1;
  m_pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_pp.Windowed = TRUE;
  m_pp.EnableAutoDepthStencil = TRUE;
  m_pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  // The whole back buffer with depth range 0 to 1.
  m_viewport = {0, 0, width, height, 0.0f, 1.0f};
  m_scissor = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  // Identity ramp: i * 257 spreads 0-255 over the full 16-bit range, since 255 * 257 = 65535.
  for (int i = 0; i < 256; ++i) m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = static_cast<WORD>(i * 257);
  // Implicit surfaces: kept by the device, not tracked as application objects.
  m_backBuffer =
      new FakeSurface(this, width, height, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, nullptr, true);
  // Both implicit surfaces start untracked with their own count of one.
  m_autoDepth = new FakeSurface(this, width, height, D3DFMT_D24S8, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, nullptr, true);
  m_swapChain = new FakeSwapChain(this);
  // Each slot takes its own reference, as Bind would, so a later SetRenderTarget or
  // SetDepthStencilSurface releases it like any other bound surface.
  m_renderTarget = m_backBuffer;
  m_renderTarget->AddRef();
  m_depth = m_autoDepth;
  m_depth->AddRef();
  // Render state defaults; states not listed, such as alpha blending, read 0.
  m_rs[D3DRS_ZENABLE] = D3DZB_TRUE;
  m_rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  m_rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  m_rs[D3DRS_ZWRITEENABLE] = TRUE;
  m_rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  m_rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  m_rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  m_rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  m_rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  m_rs[D3DRS_LIGHTING] = TRUE;
  m_rs[D3DRS_COLORVERTEX] = TRUE;
  // All four colour channels written.
  m_rs[D3DRS_COLORWRITEENABLE] = 0xF;
  m_rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  // Stage 0 modulates texture by current colour and passes texture alpha; stages 1-7 are disabled;
  // each stage's texture coordinate index is its own number.
  for (int s = 0; s < 8; ++s) {
    m_tss[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    m_tss[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    m_tss[s][D3DTSS_COLORARG1] = m_tss[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    m_tss[s][D3DTSS_COLORARG2] = m_tss[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    m_tss[s][D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
  }
  // All 21 sampler rows wrap on every axis and filter by point with anisotropy 1.
  for (auto& s : m_samp) {
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MAXANISOTROPY] = 1;
  }
  // 1 means plain, non-instanced streams.
  for (UINT& f : m_streamFreq) f = 1;
}

// Nothing left to free: Release drops the bindings and deletes the owned objects before deleting
// the device.
RecordingDevice::~RecordingDevice() = default;

// Scans the entire log each time.
size_t RecordingDevice::Count(const std::string& method) const {
  return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(),
                                           [&](const RecordedCall& c) { return c.method == method; }));
}

// Searches from the newest entry; the pointer is into m_calls, so the next recorded call (which
// may reallocate it) or ClearCalls can invalidate it.
const RecordedCall* RecordingDevice::Last(const std::string& method) const {
  for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
    if (it->method == method) return &*it;
  }
  return nullptr;
}

// Any success code, S_FALSE included, removes the forced result instead of storing it.
void RecordingDevice::ForceResult(const std::string& method, HRESULT hr) {
  if (SUCCEEDED(hr))
    m_forced.erase(method);
  else
    m_forced[method] = hr;
}

// Replaces any pending count for the method. Record applies it only while the count is positive
// and returns early with hr even for a success code, so FailNext(method, D3D_OK) makes calls
// return D3D_OK without doing their work.
void RecordingDevice::FailNext(const std::string& method, HRESULT hr, int times) { m_failNext[method] = {hr, times}; }

// SetLost(false) clears both flags.
void RecordingDevice::SetLost(bool lost, bool notReset) {
  m_lost = lost;
  m_notReset = notReset;
}

bool RecordingDevice::Record(const char* method, std::vector<uint64_t> args, HRESULT& hr) {
  // Appended before any check, so calls that go on to fail, forced or not, are still in the log.
  m_calls.push_back({method, std::move(args)});
  hr = D3D_OK;
  // A pending FailNext wins over ForceResult; the forced result takes over again once the count
  // runs out.
  auto next = m_failNext.find(method);
  if (next != m_failNext.end() && next->second.second > 0) {
    hr = next->second.first;
    // At zero the entry goes, so later calls fall through to m_forced.
    if (--next->second.second == 0) m_failNext.erase(next);
    return true;
  }
  auto forced = m_forced.find(method);
  if (forced != m_forced.end()) {
    hr = forced->second;
    return true;
  }
  // false: the caller continues with its own checks and state changes.
  return false;
}

void RecordingDevice::Bind(IUnknown*& slot, IUnknown* object) {
  // Either side may be null: binding null only releases the old object, and binding into an empty
  // slot only takes the new reference.
  if (object) object->AddRef();
  if (slot) slot->Release();
  slot = object;
}

// Out-of-range states read 0 instead of indexing past the table.
DWORD RecordingDevice::RenderState(D3DRENDERSTATETYPE s) const { return static_cast<DWORD>(s) < 256 ? m_rs[s] : 0; }
DWORD RecordingDevice::TextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t) const {
  return stage < 8 && static_cast<DWORD>(t) < 33 ? m_tss[stage][t] : 0;
}
DWORD RecordingDevice::SamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t) const {
  return sampler < 21 && static_cast<DWORD>(t) < 14 ? m_samp[sampler][t] : 0;
}
// Also the starting value for MultiplyTransform and what GetTransform returns.
D3DMATRIX RecordingDevice::Transform(D3DTRANSFORMSTATETYPE t) const {
  auto it = m_transforms.find(static_cast<DWORD>(t));
  if (it != m_transforms.end()) return it->second;
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}
// Slots hold IUnknown pointers; the double cast recovers the texture interface SetTexture stored.
IDirect3DBaseTexture9* RecordingDevice::BoundTexture(DWORD stage) const {
  return stage < 21 ? static_cast<IDirect3DBaseTexture9*>(static_cast<IUnknown*>(m_textures[stage])) : nullptr;
}

// Walks every live object.
size_t RecordingDevice::LiveObjects(D3DRESOURCETYPE type) const {
  return static_cast<size_t>(
      std::count_if(m_live.begin(), m_live.end(), [&](const auto& e) { return e.second.first == type; }));
}

// Tracking an address again overwrites its entry.
void RecordingDevice::Track(IUnknown* object, D3DRESOURCETYPE type, D3DPOOL pool) { m_live[object] = {type, pool}; }
void RecordingDevice::Untrack(IUnknown* object) { m_live.erase(object); }

// ---------------------------------------------------------------------------
// Device methods
// ---------------------------------------------------------------------------

#define BQ_RECORD(...)                          \
  HRESULT hr;                                   \
  if (Record(__func__, {__VA_ARGS__}, hr)) return hr
// Both macros declare hr, so each can appear once per method; they record under __func__ and leave
// when a forced result applies, BQ_RECORD returning hr and BQ_RECORD_VOID returning nothing, so
// void methods drop the forced code.
#define BQ_RECORD_VOID(...)                     \
  HRESULT hr;                                   \
  if (Record(__func__, {__VA_ARGS__}, hr)) return

// Answers IUnknown and IDirect3DDevice9 only.
HRESULT RecordingDevice::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    AddRef();
    *ppv = static_cast<IDirect3DDevice9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG RecordingDevice::AddRef() { return ++m_ref; }

ULONG RecordingDevice::Release() {
  const ULONG r = --m_ref;
  // Each independent object holds a device reference, so the count reaches zero only when none is
  // left, and any object still bound in a slot would have kept the device alive; what the slots
  // can hold here are objects with no device reference, such as the implicit surfaces, whose extra
  // reference these releases drop.
  if (r == 0) {
    for (auto*& t : m_textures) SAFE_RELEASE(t);
    for (auto*& s : m_streams) SAFE_RELEASE(s);
    SAFE_RELEASE(m_indices);
    SAFE_RELEASE(m_decl);
    SAFE_RELEASE(m_vs);
    SAFE_RELEASE(m_ps);
    SAFE_RELEASE(m_renderTarget);
    SAFE_RELEASE(m_depth);
    // Deleted directly: their counts are not tied to the device's.
    static_cast<FakeSurface*>(m_backBuffer)->Destroy();
    static_cast<FakeSurface*>(m_autoDepth)->Destroy();
    // Deleted without Release, which would only reach the device's count.
    delete static_cast<FakeSwapChain*>(m_swapChain);
    // Last, because the members above must still be valid while they are cleaned up.
    delete this;
  }
  return r;
}

HRESULT RecordingDevice::TestCooperativeLevel() {
  BQ_RECORD();
  // A forced result is returned before the lost flags are looked at.
  if (m_lost) return m_notReset ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
  return D3D_OK;
}
UINT RecordingDevice::GetAvailableTextureMem() {
  HRESULT hr;
  // Recorded, but the fixed 256 MiB (268,435,456 bytes) is returned whatever result is forced.
  Record(__func__, {}, hr);
  return 256u << 20;
}
HRESULT RecordingDevice::EvictManagedResources() {
  BQ_RECORD();
  return D3D_OK;
}
HRESULT RecordingDevice::GetDirect3D(IDirect3D9** pp) {
  BQ_RECORD();
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = Direct3DCreate9(D3D_SDK_VERSION);
  // Direct3DCreate9 runs on every GetDirect3D and the caller releases what it receives; a null
  // result reports D3DERR_NOTAVAILABLE.
  return *pp ? D3D_OK : D3DERR_NOTAVAILABLE;
}
HRESULT RecordingDevice::GetDeviceCaps(D3DCAPS9* p) {
  BQ_RECORD();
  if (!p) return D3DERR_INVALIDCALL;
  *p = m_caps;
  return D3D_OK;
}
HRESULT RecordingDevice::GetDisplayMode(UINT i, D3DDISPLAYMODE* p) {
  // Reports the back-buffer size at 60 Hz in X8R8G8B8 for any swap chain index.
  BQ_RECORD(A(i));
  if (!p) return D3DERR_INVALIDCALL;
  *p = {m_pp.BackBufferWidth, m_pp.BackBufferHeight, 60, D3DFMT_X8R8G8B8};
  return D3D_OK;
}
HRESULT RecordingDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  // A fixed answer: adapter 0, HAL device, no focus window, hardware vertex processing.
  BQ_RECORD();
  if (!p) return D3DERR_INVALIDCALL;
  *p = {0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING};
  return D3D_OK;
}
HRESULT RecordingDevice::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* s) {
  BQ_RECORD(A(x), A(y), A(s));
  // A null surface is refused after being recorded.
  return s ? D3D_OK : D3DERR_INVALIDCALL;
}
void RecordingDevice::SetCursorPosition(int x, int y, DWORD f) {
  // Void: a forced result has no effect.
  HRESULT hr;
  Record(__func__, {A(x), A(y), A(f)}, hr);
}
BOOL RecordingDevice::ShowCursor(BOOL show) {
  HRESULT hr;
  Record(__func__, {A(show)}, hr);
  // Returns the previous state, so the first call returns FALSE.
  const BOOL old = m_cursor;
  m_cursor = show;
  return old;
}
HRESULT RecordingDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** pp) {
  BQ_RECORD();
  // Always unsupported; the out pointer is nulled.
  if (pp) *pp = nullptr;
  return D3DERR_NOTAVAILABLE;
}
HRESULT RecordingDevice::GetSwapChain(UINT i, IDirect3DSwapChain9** pp) {
  BQ_RECORD(A(i));
  // Only swap chain 0; the reference taken goes to the device.
  if (!pp || i != 0) return D3DERR_INVALIDCALL;
  m_swapChain->AddRef();
  *pp = m_swapChain;
  return D3D_OK;
}
// Not recorded.
UINT RecordingDevice::GetNumberOfSwapChains() { return 1; }
HRESULT RecordingDevice::Reset(D3DPRESENT_PARAMETERS* pp) {
  BQ_RECORD(A(pp));
  if (!pp) return D3DERR_INVALIDCALL;
  // Any tracked D3DPOOL_DEFAULT resource blocks Reset, so a render target from CreateRenderTarget
  // or a default-pool texture must be released first; non-resources and managed or system-memory
  // resources do not count.
  for (const auto& [object, info] : m_live) {
    if (info.second == D3DPOOL_DEFAULT && info.first != kNotAResource) return D3DERR_INVALIDCALL;
  }
  // Stored as given; the back buffer keeps its old size, and viewport, scissor and other state are
  // not reset.
  m_pp = *pp;
  m_lost = m_notReset = false;
  return D3D_OK;
}
HRESULT RecordingDevice::Present(const RECT* s, const RECT* d, HWND w, const RGNDATA* r) {
  BQ_RECORD(A(s), A(d), A(w), A(r));
  // D3DERR_DEVICELOST whenever lost, whatever notReset says.
  return m_lost ? D3DERR_DEVICELOST : D3D_OK;
}
HRESULT RecordingDevice::GetBackBuffer(UINT c, UINT i, D3DBACKBUFFER_TYPE t, IDirect3DSurface9** pp) {
  BQ_RECORD(A(c), A(i), A(t));
  // Swap chain 0 and back buffer 0 only; the buffer type is not checked.
  if (!pp || c != 0 || i != 0) return D3DERR_INVALIDCALL;
  m_backBuffer->AddRef();
  *pp = m_backBuffer;
  return D3D_OK;
}
HRESULT RecordingDevice::GetRasterStatus(UINT i, D3DRASTER_STATUS* p) {
  BQ_RECORD(A(i));
  if (!p) return D3DERR_INVALIDCALL;
  *p = {FALSE, 0};
  return D3D_OK;
}
HRESULT RecordingDevice::SetDialogBoxMode(BOOL b) {
  BQ_RECORD(A(b));
  return D3D_OK;
}
void RecordingDevice::SetGammaRamp(UINT i, DWORD f, const D3DGAMMARAMP* r) {
  BQ_RECORD_VOID(A(i), A(f), A(r));
  if (r) m_gamma = *r;
}
void RecordingDevice::GetGammaRamp(UINT i, D3DGAMMARAMP* r) {
  BQ_RECORD_VOID(A(i));
  if (r) *r = m_gamma;
}
HRESULT RecordingDevice::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                                       IDirect3DTexture9** pp, HANDLE*) {
  BQ_RECORD(A(w), A(h), A(levels), A(usage), A(f), A(pool));
  // Zero sizes fail; levels 0 requests the whole chain, and pool, usage and format are taken as
  // given.
  if (!pp || w == 0 || h == 0) return D3DERR_INVALIDCALL;
  *pp = new FakeTexture(this, w, h, levels, usage, f, pool);
  return D3D_OK;
}
HRESULT RecordingDevice::CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT f,
                                             D3DPOOL pool, IDirect3DVolumeTexture9** pp, HANDLE*) {
  BQ_RECORD(A(w), A(h), A(d), A(levels), A(usage), A(f), A(pool));
  // Always unsupported after recording; the out pointer is nulled.
  if (pp) *pp = nullptr;
  return D3DERR_NOTAVAILABLE;
}
HRESULT RecordingDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                                           IDirect3DCubeTexture9** pp, HANDLE*) {
  BQ_RECORD(A(edge), A(levels), A(usage), A(f), A(pool));
  // A zero edge fails.
  if (!pp || edge == 0) return D3DERR_INVALIDCALL;
  *pp = new FakeCubeTexture(this, edge, levels, usage, f, pool);
  return D3D_OK;
}
HRESULT RecordingDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer9** pp, HANDLE*) {
  BQ_RECORD(A(length), A(usage), A(fvf), A(pool));
  // Filled in field order: format, type, usage, pool, size in bytes, FVF.
  if (!pp || length == 0) return D3DERR_INVALIDCALL;
  *pp = new FakeVertexBuffer(this, D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf});
  return D3D_OK;
}
HRESULT RecordingDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                                           IDirect3DIndexBuffer9** pp, HANDLE*) {
  BQ_RECORD(A(length), A(usage), A(f), A(pool));
  // Only 16- and 32-bit index formats.
  if (!pp || length == 0 || (f != D3DFMT_INDEX16 && f != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
  *pp = new FakeIndexBuffer(this, D3DINDEXBUFFER_DESC{f, D3DRTYPE_INDEXBUFFER, usage, pool, length});
  return D3D_OK;
}
HRESULT RecordingDevice::CreateRenderTarget(UINT w, UINT h, D3DFORMAT f, D3DMULTISAMPLE_TYPE ms, DWORD q, BOOL l,
                                            IDirect3DSurface9** pp, HANDLE*) {
  BQ_RECORD(A(w), A(h), A(f), A(ms), A(q), A(l));
  // Multisampling and lockability are only recorded; the surface is always default-pool, so it
  // blocks Reset until released.
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = new FakeSurface(this, w, h, f, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, nullptr);
  return D3D_OK;
}
HRESULT RecordingDevice::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT f, D3DMULTISAMPLE_TYPE ms, DWORD q,
                                                   BOOL d, IDirect3DSurface9** pp, HANDLE*) {
  BQ_RECORD(A(w), A(h), A(f), A(ms), A(q), A(d));
  // Likewise, and the discard flag is only recorded.
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = new FakeSurface(this, w, h, f, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, nullptr);
  return D3D_OK;
}
HRESULT RecordingDevice::UpdateSurface(IDirect3DSurface9* s, const RECT* r, IDirect3DSurface9* d, const POINT* p) {
  BQ_RECORD(A(s), A(r), A(d), A(p));
  // These copy methods check only for null surfaces; no pixels move.
  return s && d ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::UpdateTexture(IDirect3DBaseTexture9* s, IDirect3DBaseTexture9* d) {
  BQ_RECORD(A(s), A(d));
  return s && d ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::GetRenderTargetData(IDirect3DSurface9* s, IDirect3DSurface9* d) {
  BQ_RECORD(A(s), A(d));
  return s && d ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::GetFrontBufferData(UINT i, IDirect3DSurface9* d) {
  BQ_RECORD(A(i), A(d));
  return d ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::StretchRect(IDirect3DSurface9* s, const RECT* sr, IDirect3DSurface9* d, const RECT* dr,
                                     D3DTEXTUREFILTERTYPE f) {
  BQ_RECORD(A(s), A(sr), A(d), A(dr), A(f));
  return s && d ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::ColorFill(IDirect3DSurface9* s, const RECT* r, D3DCOLOR c) {
  BQ_RECORD(A(s), A(r), A(c));
  return s ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool, IDirect3DSurface9** pp,
                                                     HANDLE*) {
  BQ_RECORD(A(w), A(h), A(f), A(pool));
  // The pool is kept as asked, so a system-memory surface does not block Reset; usage is 0.
  if (!pp || w == 0 || h == 0) return D3DERR_INVALIDCALL;
  *pp = new FakeSurface(this, w, h, f, pool, 0, nullptr);
  return D3D_OK;
}
HRESULT RecordingDevice::SetRenderTarget(DWORD i, IDirect3DSurface9* s) {
  BQ_RECORD(A(i), A(s));
  // Only render target 0, and null is refused.
  if (i != 0 || !s) return D3DERR_INVALIDCALL;
  // Bound before its description is read; the viewport then resets to the full new target.
  Bind(m_renderTarget, s);
  D3DSURFACE_DESC desc{};
  s->GetDesc(&desc);
  m_viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  return D3D_OK;
}
HRESULT RecordingDevice::GetRenderTarget(DWORD i, IDirect3DSurface9** pp) {
  BQ_RECORD(A(i));
  if (!pp || i != 0) return D3DERR_INVALIDCALL;
  *pp = static_cast<IDirect3DSurface9*>(m_renderTarget);
  // An empty slot gives D3DERR_NOTFOUND after null has been written.
  if (!*pp) return D3DERR_NOTFOUND;
  (*pp)->AddRef();
  return D3D_OK;
}
HRESULT RecordingDevice::SetDepthStencilSurface(IDirect3DSurface9* s) {
  BQ_RECORD(A(s));
  // Null unbinds the depth buffer.
  Bind(m_depth, s);
  return D3D_OK;
}
HRESULT RecordingDevice::GetDepthStencilSurface(IDirect3DSurface9** pp) {
  BQ_RECORD();
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = static_cast<IDirect3DSurface9*>(m_depth);
  if (!*pp) return D3DERR_NOTFOUND;
  (*pp)->AddRef();
  return D3D_OK;
}
HRESULT RecordingDevice::BeginScene() {
  BQ_RECORD();
  // Nested scenes are refused.
  if (m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = true;
  return D3D_OK;
}
HRESULT RecordingDevice::EndScene() {
  BQ_RECORD();
  if (!m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = false;
  return D3D_OK;
}
HRESULT RecordingDevice::Clear(DWORD n, const D3DRECT* r, DWORD f, D3DCOLOR c, float z, DWORD s) {
  // Z is recorded as its bit pattern; nothing is cleared and no scene is required.
  BQ_RECORD(A(n), A(r), A(f), A(c), A(z), A(s));
  return D3D_OK;
}
HRESULT RecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
  BQ_RECORD(A(t), A(m));
  if (!m) return D3DERR_INVALIDCALL;
  // Keyed by the numeric transform type, so each value, world matrices included, gets its own
  // entry.
  m_transforms[static_cast<DWORD>(t)] = *m;
  return D3D_OK;
}
HRESULT RecordingDevice::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m) {
  BQ_RECORD(A(t));
  if (!m) return D3DERR_INVALIDCALL;
  *m = Transform(t);
  return D3D_OK;
}
HRESULT RecordingDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
  BQ_RECORD(A(t), A(m));
  if (!m) return D3DERR_INVALIDCALL;
  // The new matrix multiplies on the left: r = m x current. With no transform set yet, current is
  // the identity and r is a copy of m.
  const D3DMATRIX b = Transform(t);
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += m->m[i][k] * b.m[k][j];
  m_transforms[static_cast<DWORD>(t)] = r;
  return D3D_OK;
}
HRESULT RecordingDevice::SetViewport(const D3DVIEWPORT9* v) {
  BQ_RECORD(A(v));
  if (!v) return D3DERR_INVALIDCALL;
  m_viewport = *v;
  return D3D_OK;
}
HRESULT RecordingDevice::GetViewport(D3DVIEWPORT9* v) {
  BQ_RECORD();
  if (!v) return D3DERR_INVALIDCALL;
  *v = m_viewport;
  return D3D_OK;
}
HRESULT RecordingDevice::SetMaterial(const D3DMATERIAL9* m) {
  BQ_RECORD(A(m));
  if (!m) return D3DERR_INVALIDCALL;
  m_material = *m;
  return D3D_OK;
}
HRESULT RecordingDevice::GetMaterial(D3DMATERIAL9* m) {
  BQ_RECORD();
  if (!m) return D3DERR_INVALIDCALL;
  *m = m_material;
  return D3D_OK;
}
HRESULT RecordingDevice::SetLight(DWORD i, const D3DLIGHT9* l) {
  BQ_RECORD(A(i), A(l));
  if (!l) return D3DERR_INVALIDCALL;
  m_lights[i] = *l;
  return D3D_OK;
}
HRESULT RecordingDevice::GetLight(DWORD i, D3DLIGHT9* l) {
  BQ_RECORD(A(i));
  auto it = m_lights.find(i);
  // A light index never passed to SetLight fails.
  if (!l || it == m_lights.end()) return D3DERR_INVALIDCALL;
  *l = it->second;
  return D3D_OK;
}
HRESULT RecordingDevice::LightEnable(DWORD i, BOOL e) {
  BQ_RECORD(A(i), A(e));
  m_lightEnabled[i] = e;
  return D3D_OK;
}
HRESULT RecordingDevice::GetLightEnable(DWORD i, BOOL* e) {
  BQ_RECORD(A(i));
  auto it = m_lightEnabled.find(i);
  // An enabled light reads back as 128, not TRUE; an index never passed to LightEnable fails.
  if (!e || it == m_lightEnabled.end()) return D3DERR_INVALIDCALL;
  *e = it->second ? 128 : FALSE;
  return D3D_OK;
}
HRESULT RecordingDevice::SetClipPlane(DWORD i, const float* p) {
  BQ_RECORD(A(i), A(p));
  // Planes 0-5 only, four floats each.
  if (!p || i >= 6) return D3DERR_INVALIDCALL;
  std::memcpy(m_clipPlanes[i], p, sizeof m_clipPlanes[i]);
  return D3D_OK;
}
HRESULT RecordingDevice::GetClipPlane(DWORD i, float* p) {
  BQ_RECORD(A(i));
  if (!p || i >= 6) return D3DERR_INVALIDCALL;
  std::memcpy(p, m_clipPlanes[i], sizeof m_clipPlanes[i]);
  return D3D_OK;
}
HRESULT RecordingDevice::SetRenderState(D3DRENDERSTATETYPE s, DWORD v) {
  BQ_RECORD(A(s), A(v));
  // States 256 and above fail after being recorded.
  if (static_cast<DWORD>(s) >= 256) return D3DERR_INVALIDCALL;
  m_rs[s] = v;
  return D3D_OK;
}
HRESULT RecordingDevice::GetRenderState(D3DRENDERSTATETYPE s, DWORD* v) {
  BQ_RECORD(A(s));
  if (!v || static_cast<DWORD>(s) >= 256) return D3DERR_INVALIDCALL;
  *v = m_rs[s];
  return D3D_OK;
}
HRESULT RecordingDevice::CreateStateBlock(D3DSTATEBLOCKTYPE t, IDirect3DStateBlock9** pp) {
  // The block holds no state; its type is only recorded.
  BQ_RECORD(A(t));
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = new FakeStateBlock(this);
  return D3D_OK;
}
HRESULT RecordingDevice::BeginStateBlock() {
  // No recording mode: setters between BeginStateBlock and EndStateBlock still change the device.
  BQ_RECORD();
  return D3D_OK;
}
HRESULT RecordingDevice::EndStateBlock(IDirect3DStateBlock9** pp) {
  BQ_RECORD();
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = new FakeStateBlock(this);
  return D3D_OK;
}
HRESULT RecordingDevice::SetClipStatus(const D3DCLIPSTATUS9* s) {
  BQ_RECORD(A(s));
  if (!s) return D3DERR_INVALIDCALL;
  m_clipStatus = *s;
  return D3D_OK;
}
HRESULT RecordingDevice::GetClipStatus(D3DCLIPSTATUS9* s) {
  BQ_RECORD();
  if (!s) return D3DERR_INVALIDCALL;
  *s = m_clipStatus;
  return D3D_OK;
}
HRESULT RecordingDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** pp) {
  BQ_RECORD(A(stage));
  // stage is used as the slot index as is, so only 0-20 are read; an empty slot gives null with
  // D3D_OK.
  if (!pp || stage >= 21) return D3DERR_INVALIDCALL;
  *pp = BoundTexture(stage);
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT RecordingDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* t) {
  BQ_RECORD(A(stage), A(t));
  // Stages 0-15 map to slots 0-15, D3DDMAPSAMPLER (256) to 16 and D3DVERTEXTEXTURESAMPLER0-3
  // (257-260) to 17-20, so 259 gives 19. Any other stage wraps in unsigned arithmetic to 21 or
  // more: 20 gives 20 - 257 + 17, far above 20.
  const DWORD slot = stage < 16 ? stage : stage == D3DDMAPSAMPLER ? 16 : stage - D3DVERTEXTEXTURESAMPLER0 + 17;
  if (slot >= 21) return D3DERR_INVALIDCALL;
  Bind(m_textures[slot], t);
  return D3D_OK;
}
HRESULT RecordingDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD* v) {
  BQ_RECORD(A(stage), A(t));
  // Stages 0-7 and types below 33 only.
  if (!v || stage >= 8 || static_cast<DWORD>(t) >= 33) return D3DERR_INVALIDCALL;
  *v = m_tss[stage][t];
  return D3D_OK;
}
HRESULT RecordingDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD v) {
  BQ_RECORD(A(stage), A(t), A(v));
  if (stage >= 8 || static_cast<DWORD>(t) >= 33) return D3DERR_INVALIDCALL;
  m_tss[stage][t] = v;
  return D3D_OK;
}
HRESULT RecordingDevice::GetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD* v) {
  BQ_RECORD(A(s), A(t));
  if (!v || s >= 21 || static_cast<DWORD>(t) >= 14) return D3DERR_INVALIDCALL;
  *v = m_samp[s][t];
  return D3D_OK;
}
HRESULT RecordingDevice::SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) {
  BQ_RECORD(A(s), A(t), A(v));
  // The sampler index is taken as is, with no stage mapping: only 0-20 are accepted.
  if (s >= 21 || static_cast<DWORD>(t) >= 14) return D3DERR_INVALIDCALL;
  m_samp[s][t] = v;
  return D3D_OK;
}
HRESULT RecordingDevice::ValidateDevice(DWORD* passes) {
  // Written before recording so a forced failure still leaves 0 passes.
  if (passes) *passes = 0;
  BQ_RECORD();
  if (!passes) return D3DERR_INVALIDCALL;
  *passes = 1;
  return D3D_OK;
}
// Palettes are unsupported: all four palette methods are recorded and fail.
HRESULT RecordingDevice::SetPaletteEntries(UINT n, const PALETTEENTRY* e) {
  BQ_RECORD(A(n), A(e));
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::GetPaletteEntries(UINT n, PALETTEENTRY*) {
  BQ_RECORD(A(n));
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::SetCurrentTexturePalette(UINT n) {
  BQ_RECORD(A(n));
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::GetCurrentTexturePalette(UINT*) {
  BQ_RECORD();
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::SetScissorRect(const RECT* r) {
  BQ_RECORD(A(r));
  if (!r) return D3DERR_INVALIDCALL;
  m_scissor = *r;
  return D3D_OK;
}
HRESULT RecordingDevice::GetScissorRect(RECT* r) {
  BQ_RECORD();
  if (!r) return D3DERR_INVALIDCALL;
  *r = m_scissor;
  return D3D_OK;
}
HRESULT RecordingDevice::SetSoftwareVertexProcessing(BOOL b) {
  BQ_RECORD(A(b));
  m_software = b;
  return D3D_OK;
}
BOOL RecordingDevice::GetSoftwareVertexProcessing() { return m_software; }
HRESULT RecordingDevice::SetNPatchMode(float n) {
  BQ_RECORD(A(n));
  m_nPatch = n;
  return D3D_OK;
}
float RecordingDevice::GetNPatchMode() { return m_nPatch; }
HRESULT RecordingDevice::DrawPrimitive(D3DPRIMITIVETYPE t, UINT start, UINT count) {
  // DrawPrimitive checks nothing.
  BQ_RECORD(A(t), A(start), A(count));
  return D3D_OK;
}
HRESULT RecordingDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE t, INT base, UINT minIndex, UINT n, UINT start,
                                              UINT count) {
  // base is an INT, so a negative value is recorded sign-extended: -4 becomes 0xFFFFFFFFFFFFFFFC.
  BQ_RECORD(A(t), A(base), A(minIndex), A(n), A(start), A(count));
  // Fails when no index buffer is bound.
  return m_indices ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE t, UINT count, const void* data, UINT stride) {
  BQ_RECORD(A(t), A(count), A(data), A(stride));
  // Stream 0 is unbound, releasing its buffer, even when the draw then fails for null data; a
  // forced result returns before this.
  Bind(m_streams[0], nullptr);
  return data ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE t, UINT minIndex, UINT n, UINT count, const void* idx,
                                                D3DFORMAT f, const void* data, UINT stride) {
  BQ_RECORD(A(t), A(minIndex), A(n), A(count), A(idx), A(f), A(data), A(stride));
  Bind(m_streams[0], nullptr);
  // The index buffer is unbound as well, before the null checks.
  Bind(m_indices, nullptr);
  return idx && data ? D3D_OK : D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::ProcessVertices(UINT s, UINT d, UINT n, IDirect3DVertexBuffer9* b,
                                         IDirect3DVertexDeclaration9* decl, DWORD f) {
  BQ_RECORD(A(s), A(d), A(n), A(b), A(decl), A(f));
  // Always refused after recording; no vertices are processed.
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* e, IDirect3DVertexDeclaration9** pp) {
  BQ_RECORD(A(e));
  if (!pp || !e) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  std::vector<D3DVERTEXELEMENT9> elements;
  // Copies up to MAXD3DDECLLENGTH elements, stopping after the first whose Stream is 0xFF, the end
  // marker. A list with no marker in that range fails, as does one holding only the marker;
  // position, texcoord and the marker store 3 elements.
  for (int i = 0; i < MAXD3DDECLLENGTH; ++i) {
    elements.push_back(e[i]);
    if (e[i].Stream == 0xFF) break;
  }
  // The platform refuses an empty declaration.
  if (elements.size() < 2 || elements.back().Stream != 0xFF) return D3DERR_INVALIDCALL;
  *pp = new FakeDeclaration(this, std::move(elements));
  return D3D_OK;
}
HRESULT RecordingDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* d) {
  BQ_RECORD(A(d));
  Bind(m_decl, d);
  // A declaration and an FVF exclude each other: this clears the FVF, and SetFVF unbinds the
  // declaration.
  m_fvf = 0;
  return D3D_OK;
}
HRESULT RecordingDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** pp) {
  BQ_RECORD();
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = static_cast<IDirect3DVertexDeclaration9*>(m_decl);
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT RecordingDevice::SetFVF(DWORD fvf) {
  BQ_RECORD(A(fvf));
  m_fvf = fvf;
  Bind(m_decl, nullptr);
  return D3D_OK;
}
HRESULT RecordingDevice::GetFVF(DWORD* p) {
  BQ_RECORD();
  if (!p) return D3DERR_INVALIDCALL;
  *p = m_fvf;
  return D3D_OK;
}

namespace {
// Copies tokens up to and including the end token 0x0000FFFF, at most 65536; the first token is
// the version and is never taken as the end. Version, two instruction tokens and the end give 4
// tokens, 16 bytes from GetFunction.
std::vector<DWORD> CopyTokens(const DWORD* f) {
  std::vector<DWORD> t;
  for (size_t i = 0; i < (1u << 16); ++i) {
    t.push_back(f[i]);
    if (i > 0 && f[i] == 0x0000FFFF) break;
  }
  return t;
}
}  // namespace

HRESULT RecordingDevice::CreateVertexShader(const DWORD* f, IDirect3DVertexShader9** pp) {
  BQ_RECORD(A(f));
  // A vertex shader's version token has 0xFFFE in its high 16 bits.
  if (!pp || !f || (f[0] & 0xFFFF0000u) != 0xFFFE0000u) return D3DERR_INVALIDCALL;
  *pp = new FakeShader<IDirect3DVertexShader9>(this, CopyTokens(f));
  return D3D_OK;
}
HRESULT RecordingDevice::SetVertexShader(IDirect3DVertexShader9* s) {
  BQ_RECORD(A(s));
  Bind(m_vs, s);
  return D3D_OK;
}
HRESULT RecordingDevice::GetVertexShader(IDirect3DVertexShader9** pp) {
  BQ_RECORD();
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = static_cast<IDirect3DVertexShader9*>(m_vs);
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

namespace {
// Copies M values per register. Count 0 succeeds even with null data or an out-of-range start;
// otherwise start plus count must stay within N, checked by subtraction to avoid overflow. For the
// 256 vertex float registers, start 250 with count 6 succeeds and count 7 fails.
template <class T, size_t N, size_t M>
HRESULT SetRegs(T (&file)[N][M], UINT start, const T* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (!data || start >= N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(file[start], data, sizeof(T) * M * count);
  return D3D_OK;
}
// The same rules for reading back.
template <class T, size_t N, size_t M>
HRESULT GetRegs(const T (&file)[N][M], UINT start, T* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (!data || start >= N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, file[start], sizeof(T) * M * count);
  return D3D_OK;
}
// The same rules for boolean registers, one BOOL per register.
template <size_t N>
HRESULT SetBools(BOOL (&file)[N], UINT start, const BOOL* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (!data || start >= N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(file + start, data, sizeof(BOOL) * count);
  return D3D_OK;
}
template <size_t N>
HRESULT GetBools(const BOOL (&file)[N], UINT start, BOOL* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (!data || start >= N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, file + start, sizeof(BOOL) * count);
  return D3D_OK;
}
}  // namespace

HRESULT RecordingDevice::SetVertexShaderConstantF(UINT s, const float* d, UINT n) {
  BQ_RECORD(A(s), A(d), A(n));
  return SetRegs(m_vsF, s, d, n);
}
HRESULT RecordingDevice::GetVertexShaderConstantF(UINT s, float* d, UINT n) {
  BQ_RECORD(A(s), A(n));
  return GetRegs(m_vsF, s, d, n);
}
HRESULT RecordingDevice::SetVertexShaderConstantI(UINT s, const int* d, UINT n) {
  BQ_RECORD(A(s), A(d), A(n));
  return SetRegs(m_vsI, s, d, n);
}
HRESULT RecordingDevice::GetVertexShaderConstantI(UINT s, int* d, UINT n) {
  BQ_RECORD(A(s), A(n));
  return GetRegs(m_vsI, s, d, n);
}
HRESULT RecordingDevice::SetVertexShaderConstantB(UINT s, const BOOL* d, UINT n) {
  BQ_RECORD(A(s), A(d), A(n));
  return SetBools(m_vsB, s, d, n);
}
HRESULT RecordingDevice::GetVertexShaderConstantB(UINT s, BOOL* d, UINT n) {
  BQ_RECORD(A(s), A(n));
  return GetBools(m_vsB, s, d, n);
}
HRESULT RecordingDevice::SetStreamSource(UINT n, IDirect3DVertexBuffer9* b, UINT o, UINT s) {
  BQ_RECORD(A(n), A(b), A(o), A(s));
  if (n >= 16) return D3DERR_INVALIDCALL;
  Bind(m_streams[n], b);
  // Offset and stride are stored even when the buffer is null.
  m_streamOffset[n] = o;
  m_streamStride[n] = s;
  return D3D_OK;
}
HRESULT RecordingDevice::GetStreamSource(UINT n, IDirect3DVertexBuffer9** pp, UINT* o, UINT* s) {
  BQ_RECORD(A(n));
  // All three outputs are required.
  if (n >= 16 || !pp || !o || !s) return D3DERR_INVALIDCALL;
  *pp = static_cast<IDirect3DVertexBuffer9*>(m_streams[n]);
  if (*pp) (*pp)->AddRef();
  *o = m_streamOffset[n];
  *s = m_streamStride[n];
  return D3D_OK;
}
HRESULT RecordingDevice::SetStreamSourceFreq(UINT n, UINT s) {
  BQ_RECORD(A(n), A(s));
  if (n >= 16) return D3DERR_INVALIDCALL;
  // The setting is stored whole, flags and count together.
  m_streamFreq[n] = s;
  return D3D_OK;
}
HRESULT RecordingDevice::GetStreamSourceFreq(UINT n, UINT* s) {
  BQ_RECORD(A(n));
  if (n >= 16 || !s) return D3DERR_INVALIDCALL;
  *s = m_streamFreq[n];
  return D3D_OK;
}
HRESULT RecordingDevice::SetIndices(IDirect3DIndexBuffer9* i) {
  // Null unbinds the index buffer, after which DrawIndexedPrimitive fails.
  BQ_RECORD(A(i));
  Bind(m_indices, i);
  return D3D_OK;
}
HRESULT RecordingDevice::GetIndices(IDirect3DIndexBuffer9** pp) {
  BQ_RECORD();
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = static_cast<IDirect3DIndexBuffer9*>(m_indices);
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT RecordingDevice::CreatePixelShader(const DWORD* f, IDirect3DPixelShader9** pp) {
  BQ_RECORD(A(f));
  // A pixel shader's version token has 0xFFFF in its high 16 bits.
  if (!pp || !f || (f[0] & 0xFFFF0000u) != 0xFFFF0000u) return D3DERR_INVALIDCALL;
  *pp = new FakeShader<IDirect3DPixelShader9>(this, CopyTokens(f));
  return D3D_OK;
}
HRESULT RecordingDevice::SetPixelShader(IDirect3DPixelShader9* s) {
  BQ_RECORD(A(s));
  Bind(m_ps, s);
  return D3D_OK;
}
HRESULT RecordingDevice::GetPixelShader(IDirect3DPixelShader9** pp) {
  BQ_RECORD();
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = static_cast<IDirect3DPixelShader9*>(m_ps);
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT RecordingDevice::SetPixelShaderConstantF(UINT s, const float* d, UINT n) {
  BQ_RECORD(A(s), A(d), A(n));
  return SetRegs(m_psF, s, d, n);
}
HRESULT RecordingDevice::GetPixelShaderConstantF(UINT s, float* d, UINT n) {
  BQ_RECORD(A(s), A(n));
  return GetRegs(m_psF, s, d, n);
}
HRESULT RecordingDevice::SetPixelShaderConstantI(UINT s, const int* d, UINT n) {
  BQ_RECORD(A(s), A(d), A(n));
  return SetRegs(m_psI, s, d, n);
}
HRESULT RecordingDevice::GetPixelShaderConstantI(UINT s, int* d, UINT n) {
  BQ_RECORD(A(s), A(n));
  return GetRegs(m_psI, s, d, n);
}
HRESULT RecordingDevice::SetPixelShaderConstantB(UINT s, const BOOL* d, UINT n) {
  BQ_RECORD(A(s), A(d), A(n));
  return SetBools(m_psB, s, d, n);
}
HRESULT RecordingDevice::GetPixelShaderConstantB(UINT s, BOOL* d, UINT n) {
  BQ_RECORD(A(s), A(n));
  return GetBools(m_psB, s, d, n);
}
HRESULT RecordingDevice::DrawRectPatch(UINT h, const float*, const void*) {
  BQ_RECORD(A(h));
  // Patches are unsupported: the three patch methods are recorded and refused.
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::DrawTriPatch(UINT h, const float*, const void*) {
  BQ_RECORD(A(h));
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::DeletePatch(UINT h) {
  BQ_RECORD(A(h));
  return D3DERR_INVALIDCALL;
}
HRESULT RecordingDevice::CreateQuery(D3DQUERYTYPE t, IDirect3DQuery9** pp) {
  BQ_RECORD(A(t));
  // Other query types fail after being recorded.
  if (t != D3DQUERYTYPE_EVENT && t != D3DQUERYTYPE_OCCLUSION) return D3DERR_NOTAVAILABLE;
  // A null out pointer is the support probe: it succeeds and creates nothing.
  if (!pp) return D3D_OK;
  *pp = new FakeQuery(this, t);
  return D3D_OK;
}

}  // namespace bqd3d9::testing
