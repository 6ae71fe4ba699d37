// A recording test double of IDirect3DDevice9: no drawing, but every call is
// recorded with its arguments, the state it sets is kept and read back by the
// getters, resources are real objects with CPU memory (locks work, so loaders
// can fill them), and results can be forced per method.
//
//   bqd3d9::testing::RecordingDevice* dev = bqd3d9::testing::RecordingDevice::Create();
//   dev->SetRenderState(D3DRS_LIGHTING, FALSE);
//   EXPECT_EQ(dev->Count("SetRenderState"), 1u);
//   EXPECT_EQ(dev->RenderState(D3DRS_LIGHTING), 0u);
//   dev->ForceResult("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION);
//   dev->SetLost(true);                   // TestCooperativeLevel: DEVICELOST
//   dev->Release();
//
// Arguments are recorded as 64-bit values: integers and enumerations as they
// are, floats as their bit patterns (see Float), pointers as addresses (0 for
// null). Methods that take arrays record the start and count only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d9.h"

namespace bqd3d9::testing {

// One entry per recorded call, in call order; method is taken from __func__, the bare member name
// used in Count("SetRenderState"), and args follow each method's own recording order, where out
// pointers are never recorded.
struct RecordedCall {
  std::string method;
  std::vector<uint64_t> args;
};

// The bits of a recorded float argument.
inline uint64_t Float(float f) {
  // The float's 32 bits fill the low half and the high half stays zero; Float(1.0f) is 0x3F800000,
  // the value a Clear with Z 1.0f records.
  uint32_t u;
  // The bit copy below only makes sense if float and uint32_t have the same size.
  static_assert(sizeof u == sizeof f);
  // Copying bytes instead of casting the pointer reads the bits without breaking aliasing rules.
  __builtin_memcpy(&u, &f, sizeof u);
  return u;
}

// Counted by hand: Create returns a count of one, every independent object the device creates adds
// one until it is destroyed, and the final Release deletes the device together with its implicit
// surfaces and swap chain.
class RecordingDevice : public IDirect3DDevice9 {
 public:
  // A device with one reference, 800 x 600 X8R8G8B8 back buffer and a D24S8
  // depth buffer, and the capability record of the layer's real device.
  static RecordingDevice* Create(UINT width = 800, UINT height = 600);

  // ---- recorded calls
  const std::vector<RecordedCall>& Calls() const { return m_calls; }
  // Walks the whole log on each call, counting names that match exactly.
  size_t Count(const std::string& method) const;
  // The last call of a method (nullptr when there was none).
  const RecordedCall* Last(const std::string& method) const;
  // Clears only the log; forced results, pending failures, the lost flags and all set state stay
  // as they are.
  void ClearCalls() { m_calls.clear(); }

  // ---- configuration
  D3DCAPS9& MutableCaps() { return m_caps; }
  // Every later call of `method` returns hr (D3D_OK clears it). The call is
  // still recorded; a failing setter changes no state.
  void ForceResult(const std::string& method, HRESULT hr);
  // Only the next `times` calls of `method` return hr.
  void FailNext(const std::string& method, HRESULT hr, int times = 1);
  // Lost: TestCooperativeLevel reports DEVICELOST (notReset false) or
  // DEVICENOTRESET (true); Present reports DEVICELOST. Reset clears it.
  void SetLost(bool lost, bool notReset = false);

  // ---- state as set
  DWORD RenderState(D3DRENDERSTATETYPE s) const;
  // Only stages 0-7 and types below 33 are stored; anything outside reads 0 instead of failing.
  DWORD TextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t) const;
  // Indexes the 21 sampler rows directly; out-of-range pairs read 0.
  DWORD SamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t) const;
  // A type never given to SetTransform or MultiplyTransform reads as the identity matrix.
  D3DMATRIX Transform(D3DTRANSFORMSTATETYPE t) const;
  // Takes the slot SetTexture stores into, not the raw stage: 0-15 for stages 0-15, 16 for
  // D3DDMAPSAMPLER, 17-20 for the vertex texture samplers. Adds no reference, so the caller must
  // not release the result.
  IDirect3DBaseTexture9* BoundTexture(DWORD stage) const;
  // Objects alive that this device created (resources, shaders, declarations,
  // queries, state blocks), by resource type where it has one.
  size_t LiveObjects() const { return m_live.size(); }
  // Counts live entries with that type; declarations, shaders, queries and state blocks are
  // tracked with type 0, while texture levels and the implicit surfaces are never tracked.
  size_t LiveObjects(D3DRESOURCETYPE type) const;
  // One from Create, plus one per live independent object, plus any taken through QueryInterface,
  // GetDevice or the swap chain.
  ULONG RefCount() const { return m_ref; }
  // Filled by the constructor and replaced whole by a successful Reset.
  const D3DPRESENT_PARAMETERS& PresentParameters() const { return m_pp; }

  // Internal: objects report their life.
  void Track(IUnknown* object, D3DRESOURCETYPE type, D3DPOOL pool);
  // Called from a fake's destructor before it drops its device reference, so the map is updated
  // while the device still exists.
  void Untrack(IUnknown* object);

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // Plain counters, not atomic.
  ULONG STDMETHODCALLTYPE AddRef() override;
  // At zero it releases the bound slots, destroys the implicit surfaces and the swap chain, then
  // deletes the device.
  ULONG STDMETHODCALLTYPE Release() override;

  // ---- IDirect3DDevice9
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
  // Always 256 MiB; the call is recorded, but a forced result cannot change what it returns.
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override;
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override;
  // Recorded, then always D3DERR_NOTAVAILABLE with the out pointer set to null.
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) override;
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
  // Neither recorded nor forceable; always 1.
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override;
  // Refused while any tracked D3DPOOL_DEFAULT resource is alive; on success it replaces the
  // present parameters and clears the lost flags, but keeps the back buffer, viewport and every
  // set state.
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  // Reports D3DERR_DEVICELOST whenever lost, even when SetLost was given notReset true.
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA* pDirtyRegion) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9** ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override;
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                          D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  // Recorded, then always D3DERR_NOTAVAILABLE.
  HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                                D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                                HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                              D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                              HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                               D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Lockable,
                                               IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                      D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                      BOOL Discard, IDirect3DSurface9** ppSurface,
                                                      HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                          IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                          IDirect3DBaseTexture9* pDestinationTexture) override;
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                        IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                        D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
  HRESULT STDMETHODCALLTYPE BeginScene() override;
  HRESULT STDMETHODCALLTYPE EndScene() override;
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                  DWORD Stencil) override;
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override;
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override;
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override;
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override;
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
  HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override;
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override;
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override;
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override;
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
  HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
  HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override;
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override;
  HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override;
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  // Writes 0 passes before recording, so a forced failure leaves 0; success writes 1.
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override;
  // All four palette methods are recorded and always return D3DERR_INVALIDCALL.
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override;
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override;
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override;
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT* PaletteNumber) override;
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override;
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override;
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override;
  // This getter and GetNPatchMode record nothing and ignore forced results.
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override;
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
  float STDMETHODCALLTYPE GetNPatchMode() override;
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                 UINT primCount) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                            const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT PrimitiveCount, const void* pIndexData,
                                                   D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
                                                   UINT VertexStreamZeroStride) override;
  // Recorded, then always D3DERR_INVALIDCALL; nothing is written.
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                            IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl,
                                            DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                    IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override;
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override;
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                            UINT Stride) override;
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                            UINT* pOffsetInBytes, UINT* pStride) override;
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override;
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT Count) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT Count) override;
  // The three patch methods are recorded and always refused.
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT Handle, const float* pNumSegs, const void* pRectPatchInfo) override;
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT Handle, const float* pNumSegs, const void* pTriPatchInfo) override;
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override;
  // Only event and occlusion queries are created; a null out pointer with one of them returns
  // D3D_OK without creating anything.
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

 private:
  // Private, so devices come only from Create and each starts with one reference.
  RecordingDevice(UINT width, UINT height);
  // Private and reached only from Release at count zero; all the owned objects are freed there,
  // not here.
  ~RecordingDevice() override;
  // Records a call and tells whether a forced failure applies (returned
  // through hr).
  bool Record(const char* method, std::vector<uint64_t> args, HRESULT& hr);
  // Takes the new reference before dropping the old one, so rebinding the object already in the
  // slot cannot delete it in between.
  void Bind(IUnknown*& slot, IUnknown* object);

  // The reference handed out by Create.
  ULONG m_ref = 1;
  // Grows by one entry per recorded call; only ClearCalls shrinks it.
  std::vector<RecordedCall> m_calls;
  // Method name to a failure that applies to every later call; success codes are never stored.
  std::unordered_map<std::string, HRESULT> m_forced;
  // Method name to a failure and the number of calls it still covers; checked before m_forced and
  // erased when the number reaches zero.
  std::unordered_map<std::string, std::pair<HRESULT, int>> m_failNext;
  // Set only by SetLost and cleared by a successful Reset; TestCooperativeLevel and Present read
  // them.
  bool m_lost = false, m_notReset = false;
  // Starts as FillLayerCaps writes it; tests may change it through MutableCaps, and GetDeviceCaps
  // copies it out.
  D3DCAPS9 m_caps{};
  D3DPRESENT_PARAMETERS m_pp{};
  // Each independent fake adds its entry in its constructor and removes it in its destructor;
  // Reset scans it for default-pool resources.
  std::map<IUnknown*, std::pair<D3DRESOURCETYPE, D3DPOOL>> m_live;

  // Indexed by the render state's numeric value; states the constructor does not set start at 0.
  DWORD m_rs[256] = {};
  // Eight stages by 33 stage state types, indexed by numeric value.
  DWORD m_tss[8][33] = {};
  // 21 samplers by 14 sampler state types; every row gets the same defaults in the constructor.
  DWORD m_samp[21][14] = {};
  // A missing key means identity; keyed by the numeric transform type so world, view, projection
  // and texture matrices share one map.
  std::map<DWORD, D3DMATRIX> m_transforms;
  // Only indexes given to SetLight exist; GetLight fails for the rest.
  std::map<DWORD, D3DLIGHT9> m_lights;
  // Separate from m_lights, so a light can be enabled without ever being set, and the reverse.
  std::map<DWORD, BOOL> m_lightEnabled;
  D3DMATERIAL9 m_material{};
  D3DVIEWPORT9 m_viewport{};
  RECT m_scissor{};
  // Six user clip planes of four coefficients each.
  float m_clipPlanes[6][4] = {};
  D3DCLIPSTATUS9 m_clipStatus{};
  D3DGAMMARAMP m_gamma{};
  // Float constant registers of four components: 256 for vertex shaders here, 224 for pixel
  // shaders in m_psF.
  float m_vsF[256][4] = {};
  // Integer registers of four ints and boolean registers, 16 of each, for both shader types.
  int m_vsI[16][4] = {};
  BOOL m_vsB[16] = {};
  float m_psF[224][4] = {};
  int m_psI[16][4] = {};
  BOOL m_psB[16] = {};
  // SetVertexDeclaration clears it and SetFVF unbinds the declaration, so at most one of the two
  // describes the vertices.
  DWORD m_fvf = 0;
  // Offset and stride are stored even for a null buffer; frequencies start at 1.
  UINT m_streamOffset[16] = {}, m_streamStride[16] = {}, m_streamFreq[16] = {};
  // Bound objects hold a reference, as the layer's bindings keep them alive.
  IUnknown* m_textures[21] = {};
  // DrawPrimitiveUP and DrawIndexedPrimitiveUP unbind stream 0, the latter also the indices.
  IUnknown* m_streams[16] = {};
  IUnknown* m_indices = nullptr;
  IUnknown* m_decl = nullptr;
  IUnknown* m_vs = nullptr;
  IUnknown* m_ps = nullptr;
  // Starts holding the back buffer with one extra reference, as though set through Bind.
  IUnknown* m_renderTarget = nullptr;
  // Likewise the automatic depth surface; SetDepthStencilSurface may set it to null.
  IUnknown* m_depth = nullptr;
  // Implicit surfaces are untracked, hold no device reference and are deleted through Destroy on
  // the final Release whatever their count.
  IDirect3DSurface9* m_backBuffer = nullptr;
  IDirect3DSurface9* m_autoDepth = nullptr;
  // Its AddRef and Release go to the device, so it has no count of its own.
  IDirect3DSwapChain9* m_swapChain = nullptr;
  // The value ShowCursor returns as previous; starts hidden.
  BOOL m_cursor = FALSE;
  BOOL m_software = FALSE;
  float m_nPatch = 0;
  // Set by BeginScene and cleared by EndScene; a second BeginScene or an unmatched EndScene fails.
  bool m_inScene = false;
};

}  // namespace bqd3d9::testing
