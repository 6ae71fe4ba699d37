// Device-owned objects that are not resources: vertex declarations, vertex
// and pixel shaders, queries, state blocks and the swap chain.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL_rect.h>

#include "d3d9_common.h"
#include "d3d9shader/shader_glsl.h"

struct SDL_Window;

namespace bqd3d9 {

class CDevice;
class CSurface;
class CExtraSwapChain;

// Base of device children: holds a device reference while publicly referenced.
class CDeviceChild : public CRefCounted {
 public:
  // initialRefs 0: an internal object the device keeps through a binding.
  explicit CDeviceChild(CDevice* device, ULONG initialRefs = 1);
  ~CDeviceChild() override;
  CDevice* Device() const { return m_pDevice; }
  uint64_t Serial() const { return m_serial; }
  void Orphan() override { m_pDevice = nullptr; }

 protected:
  void OnFirstPublicRef() override;
  void OnLastPublicRef() override;
  HRESULT DoGetDevice(IDirect3DDevice9** ppDevice);
  CDevice* m_pDevice;

 private:
  uint64_t m_serial;
};

// One element of a declaration as the draw code needs it.
struct InputElement {
  BYTE stream = 0;
  WORD offset = 0;
  BYTE type = D3DDECLTYPE_FLOAT4;
  BYTE usage = 0;
  BYTE usageIndex = 0;
};

class CVertexDeclaration final : public IDirect3DVertexDeclaration9, public CDeviceChild {
 public:
  CVertexDeclaration(CDevice* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf, ULONG initialRefs = 1);
  ~CVertexDeclaration() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

  const std::vector<InputElement>& Elements() const { return m_inputs; }
  // The FVF it was built from (0 for application declarations).
  DWORD Fvf() const { return m_fvf; }
  bool Has(BYTE usage, BYTE index) const;
  const InputElement* Find(BYTE usage, BYTE index) const;
  // Number of components of a texture-coordinate set (0 when absent).
  int TexCoordDims(BYTE index) const;
  // Vertex array object for an attribute mapping (location of each element,
  // -1 to leave out), created on first use.
  GLuint Vao(const std::vector<int8_t>& locations);
  void ReleaseGl() override;

  // Validates and converts an application element list (up to D3DDECL_END).
  static bool Parse(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>& out);
  // The declaration equivalent to an FVF; false for invalid FVFs.
  static bool FromFvf(DWORD fvf, std::vector<D3DVERTEXELEMENT9>& out);

 private:
  std::vector<D3DVERTEXELEMENT9> m_elements;  // without the end marker
  std::vector<InputElement> m_inputs;
  DWORD m_fvf;
  std::map<std::vector<int8_t>, GLuint> m_vaos;
};

// Shaders keep their tokens; the GLSL is produced per use (pixel shaders
// depend on the kind of texture bound to each sampler).
class CShaderBase : public CDeviceChild {
 public:
  CShaderBase(CDevice* device, std::vector<DWORD> tokens, d3d9shader::GlslShader probe)
      : CDeviceChild(device), m_tokens(std::move(tokens)), m_probe(std::move(probe)) {}
  const std::vector<DWORD>& Tokens() const { return m_tokens; }
  // The translation with every sampler read as 2-D (inputs, outputs, limits).
  const d3d9shader::GlslShader& Info() const { return m_probe; }
  // The translation for a sampler-kind combination (cached).
  const d3d9shader::GlslShader& Translation(const d3d9shader::SamplerKinds& kinds);

 protected:
  HRESULT DoGetFunction(void* pData, UINT* pSizeOfData);

 private:
  std::vector<DWORD> m_tokens;
  d3d9shader::GlslShader m_probe;
  std::map<d3d9shader::SamplerKinds, d3d9shader::GlslShader> m_variants;
};

class CVertexShader final : public IDirect3DVertexShader9, public CShaderBase {
 public:
  using CShaderBase::CShaderBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) override {
    return DoGetFunction(pData, pSizeOfData);
  }
};

class CPixelShader final : public IDirect3DPixelShader9, public CShaderBase {
 public:
  using CShaderBase::CShaderBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) override {
    return DoGetFunction(pData, pSizeOfData);
  }
};

class CQuery final : public IDirect3DQuery9, public CDeviceChild {
 public:
  CQuery(CDevice* device, D3DQUERYTYPE type);
  ~CQuery() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return m_type; }
  DWORD STDMETHODCALLTYPE GetDataSize() override;
  HRESULT STDMETHODCALLTYPE Issue(DWORD dwIssueFlags) override;
  HRESULT STDMETHODCALLTYPE GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;
  void ReleaseGl() override;

  static bool Supported(D3DQUERYTYPE type);

 private:
  D3DQUERYTYPE m_type;
  GLuint m_query = 0;
  GLsync m_sync = nullptr;
  enum class State { Signaled, Building, Issued } m_state = State::Signaled;
  bool m_everIssued = false;
  // Work count of the device at the last poll that found the event pending
  // (see GetData).
  uint64_t m_pendingPollWork = 0;
  bool m_pendingPoll = false;
};

// The state a block captures and applies (see CDevice::StateSnapshot).
struct StateSnapshot;

class CStateBlock final : public IDirect3DStateBlock9, public CDeviceChild {
 public:
  CStateBlock(CDevice* device, D3DSTATEBLOCKTYPE type);
  ~CStateBlock() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE Capture() override;
  HRESULT STDMETHODCALLTYPE Apply() override;

  StateSnapshot& Snapshot() { return *m_state; }

 private:
  std::unique_ptr<StateSnapshot> m_state;
};

// The device's swap chain 0 (its state lives in the device).
class CSwapChain final : public IDirect3DSwapChain9 {
 public:
  explicit CSwapChain(CDevice* device) : m_pDevice(device) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9** ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

 private:
  CDevice* m_pDevice;
};

// Every other swap chain: the further heads of a group device (implicit,
// held by the device, one per adapter) and the additional swap chains of
// CreateAdditionalSwapChain. Each has its back buffer, front image and
// window; all windows are drawn with the device's one GL context.
class CExtraSwapChain final : public IDirect3DSwapChain9, public CDeviceChild {
 public:
  // implicit: a head of a group device (no public reference at first).
  CExtraSwapChain(CDevice* device, UINT adapter, bool implicit);
  ~CExtraSwapChain() override;
  // Normalises pp (written back) and creates the chain's surfaces; failures
  // are logged as the caller's.
  HRESULT Initialize(D3DPRESENT_PARAMETERS& pp, const char* caller);
  // A head of a group device made anew with the parameters of a Reset.
  HRESULT Reset(D3DPRESENT_PARAMETERS& pp);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9** ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override { return DoGetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

  // Copies the back buffer to the front image and shows it in the window.
  void Show();
  void ReleaseGl() override;
  // Additional swap chains count as default-pool objects for Reset.
  bool BlocksReset() const override { return !m_implicit && PublicRefs() > 0; }

 private:
  UINT m_adapter;
  bool m_implicit;
  D3DPRESENT_PARAMETERS m_pp{};
  BindRef<CSurface> m_backBuffer;
  GLuint m_frontTex = 0;
  bool m_frontValid = false;
  SDL_Window* m_window = nullptr;
  bool m_windowed = true;
  SDL_Rect m_savedWindow{};
  bool m_savedBorderless = false;
  std::shared_ptr<int> m_modeToken = std::make_shared<int>(0);
  std::vector<uint32_t> m_pixels;  // the front image on its way to another window
};

}  // namespace bqd3d9
