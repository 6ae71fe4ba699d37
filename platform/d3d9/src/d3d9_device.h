// The Direct3D 9 device over an OpenGL 4.5 compatibility context.
//
// Sections of the implementation:
//   d3d9_device.cpp   creation, defaults, loss and Reset, GL programs, cursor,
//                     resource creation, surface copies and fills
//   d3d9_present.cpp  presentation, gamma, the front buffer
//   d3d9_state.cpp    render/texture-stage/sampler states, transforms, lights,
//                     material, viewport, clip planes, shaders and constants,
//                     streams, state blocks, ValidateDevice
//   d3d9_draw.cpp     Clear, the draw calls, and turning the state into GL
//                     state, fixed-function keys, uniforms and programs
//
// Conventions kept on the D3D side (see also d3d9_resources.h): clip-space
// depth 0..1 and an upper-left window origin (glClipControl), so y is never
// flipped; front faces are clockwise; the half-pixel rule is a position
// fix-up in every vertex stage; D3DCOLOR vertex data is read as BGRA.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "d3d9_common.h"
#include "d3d9_objects.h"
#include "d3d9_resources.h"
#include "ffp_glsl.h"
#include "gl_context.h"
#include "gl_reader.h"
#include "window_presenter.h"
#include "x11_window_image.h"

#include <SDL_rect.h>

namespace bqd3d9 {

class CDirect3D9;

constexpr int kMaxStages = 8;
constexpr int kMaxSamplers = 16;
constexpr int kSamplerSlots = 21;  // 16 pixel, the displacement map, 4 vertex
constexpr int kMaxStreams = 16;
constexpr int kMaxLights = 8;
constexpr int kMaxClipPlanes = 6;
constexpr int kMaxRenderTargets = 1;
constexpr int kVsConstF = 256, kVsConstI = 16, kVsConstB = 16;
constexpr int kPsConstF = 224, kPsConstI = 16, kPsConstB = 16;
constexpr int kTransformSlots = 10 + 256;  // view, projection, 8 texture, 256 world
constexpr int kTssCount = 33;
constexpr int kSampCount = 14;

// Groups of state the draw code re-applies when changed.
enum DirtyBits : uint64_t {
  kDirtyFramebuffer = 1ull << 0,
  kDirtyViewport = 1ull << 1,
  kDirtyScissor = 1ull << 2,
  kDirtyBlend = 1ull << 3,
  kDirtyDepthStencil = 1ull << 4,
  kDirtyRaster = 1ull << 5,
  kDirtyColorMask = 1ull << 6,
  kDirtyKeys = 1ull << 7,
  kDirtyTransforms = 1ull << 8,
  kDirtyLights = 1ull << 9,
  kDirtyMaterial = 1ull << 10,
  kDirtyFfpMisc = 1ull << 11,
  kDirtyCommon = 1ull << 12,
  kDirtyTexMatrices = 1ull << 13,
  kDirtyVertexInput = 1ull << 14,
  kDirtyVsConst = 1ull << 15,
  kDirtyPsConst = 1ull << 16,
  kDirtyClipPlanes = 1ull << 17,
  kDirtyAll = ~0ull,
};

// Slot of a transform state (-1 when the state does not exist).
int TransformSlot(D3DTRANSFORMSTATETYPE t);
// Attaches a surface's image (nullptr: none) as an FBO's colour.
void AttachColor(GLuint fbo, const CSurface* s);
// Slot of a sampler number (-1 when it does not exist).
int SamplerSlot(DWORD sampler);

struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

struct StreamSource {
  BindRef<CVertexBuffer> buffer;
  UINT offset = 0;
  UINT stride = 0;
  UINT freq = 1;
};

// Plain values of the device state (what state blocks copy).
struct PlainState {
  DWORD rs[256];
  DWORD tss[kMaxStages][kTssCount];
  DWORD samp[kSamplerSlots][kSampCount];
  D3DMATRIX transforms[kTransformSlots];
  D3DMATERIAL9 material;
  D3DVIEWPORT9 viewport;
  RECT scissor;
  float clipPlanes[kMaxClipPlanes][4];
  float vsF[kVsConstF][4];
  int vsI[kVsConstI][4];
  BOOL vsB[kVsConstB];
  float psF[kPsConstF][4];
  int psI[kPsConstI][4];
  BOOL psB[kPsConstB];
  DWORD fvf;
};

// Which states a state block holds: the documented set of its type, or what
// was set while it was recorded.
struct StateMask {
  std::bitset<256> rs;
  uint64_t tss[kMaxStages] = {};      // bit t: texture-stage state t
  uint32_t samp[kSamplerSlots] = {};  // bit t: sampler state t
  std::bitset<kTransformSlots> transforms;
  std::bitset<kVsConstF> vsF;
  std::bitset<kPsConstF> psF;
  uint32_t vsI = 0, vsB = 0, psI = 0, psB = 0;
  uint32_t textures = 0;    // sampler slots
  uint32_t streams = 0;     // buffer, offset and stride of each stream
  uint32_t streamFreq = 0;
  uint32_t clipPlanes = 0;
  bool material = false, viewport = false, scissor = false, indices = false, decl = false;
  bool vs = false, ps = false, nPatch = false;
  bool allLights = false;   // every light the device has when capturing
};

// A light as a block holds it: its parameters, its enable flag, or both.
struct LightRecord {
  D3DLIGHT9 light{};
  bool enabled = false;
  bool hasLight = false;
  bool hasEnable = false;
};

struct StateSnapshot {
  D3DSTATEBLOCKTYPE type = D3DSBT_ALL;
  StateMask mask;
  PlainState plain{};
  float nPatch = 0.0f;
  std::map<DWORD, LightRecord> lights;
  IDirect3DBaseTexture9* textures[kSamplerSlots] = {};
  IDirect3DVertexBuffer9* streams[kMaxStreams] = {};
  UINT streamOffset[kMaxStreams] = {};
  UINT streamStride[kMaxStreams] = {};
  UINT streamFreq[kMaxStreams] = {};
  IDirect3DIndexBuffer9* indices = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;

  void ReleaseObjects();
  // The states of a block created with `type`.
  static StateMask MaskFor(D3DSTATEBLOCKTYPE type);
};

class CDevice final : public IDirect3DDevice9, public CRefCounted {
 public:
  static HRESULT Create(CDirect3D9* d3d, UINT adapter, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                        IDirect3DDevice9** ppDevice);
  ~CDevice() override;

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }

  // ---- device, presentation (d3d9_device.cpp)
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override;
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) override;
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return m_headCount; }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA* pDirtyRegion) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9** ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL) override { return D3D_OK; }
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                          D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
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

  // ---- draw (d3d9_draw.cpp)
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                  DWORD Stencil) override;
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
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*,
                                            DWORD) override;
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float*, const void*) override;
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float*, const void*) override;
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override;

  // ---- state (d3d9_state.cpp)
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
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override;
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY*) override;
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY*) override;
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT) override;
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT*) override;
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override;
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override;
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override;
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return m_softwareVp; }
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
  float STDMETHODCALLTYPE GetNPatchMode() override { return m_nPatchSegments; }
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
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

  // ---- for the layer's objects
  bool MakeCurrent() { return m_context && m_context->MakeCurrent(); }
  void RegisterResource(CRefCounted* r) { m_live.insert(r); }
  void UnregisterResource(CRefCounted* r) { m_live.erase(r); }
  CDirect3D9* Direct3D() const { return m_pD3D; }
  const D3DCAPS9& Caps() const { return m_caps; }
  // Objects of this device may be created with the application's context
  // current only; these hold the GL names the layer shares.
  GLuint ScratchFramebuffer(int which);
  // A vertex array object is about to be deleted.
  void ForgetVao(GLuint vao) {
    if (m_boundVao == vao) m_boundVao = 0;
    if (m_elementsVao == vao) m_elementsVao = 0;
    m_dirty |= kDirtyVertexInput;
  }
  // Unbinds a surface that is about to lose its GL storage.
  void ForgetSurface(CSurface* s);
  // State blocks: Capture and Apply copy exactly the states the block holds.
  void CaptureState(StateSnapshot& s);
  void ApplyState(const StateSnapshot& s);
  bool Recording() const { return m_recording != nullptr; }
  // Draws, clears and presents so far (an event poller that did none of
  // those since its last poll is waiting for the event).
  uint64_t WorkCount() const { return m_workCount; }
  // A buffer's GL object was re-specified (orphaned): rebind streams.
  void OnBufferRespecified() { m_dirty |= kDirtyVertexInput; }

  // ---- test hooks (d3d9/device_hooks.h)
  void SimulateLost(UINT lostReports);
  void SetValidateFailure(HRESULT hr) { m_forcedValidate = hr; }
  void SetResetFailure(HRESULT hr) { m_forcedReset = hr; }
  size_t ProgramCount() const { return m_programs.size(); }

  // ---- swap chains other than the device's own (d3d9_swapchain.cpp)
  GlContext* Context() const { return m_context.get(); }
  // Copies a back buffer into a front image, through the gamma ramp for a
  // full-screen chain; false when there is nothing to copy.
  bool CopyToFront(CSurface* bb, GLuint frontTex, bool fullScreen);
  void DrawFrontInto(GLuint frontTex, UINT width, UINT height, bool windowed, int dw, int dh);
  HRESULT ReadFront(CSurface* dest, GLuint frontTex, bool frontValid, UINT bw, UINT bh, UINT adapter, bool windowed,
                    SDL_Window* window, HWND hwnd);
  // Reports a full-screen chain's mode as its adapter's display mode, or
  // ends the report when the chain is windowed.
  void NoteChainMode(UINT adapter, const std::shared_ptr<int>& owner, const D3DPRESENT_PARAMETERS& pp);
  bool InScene() const { return m_inScene; }
  bool Lost() const { return m_lost; }
  // Returns once the frame presented last is in the device's window (a
  // software rasteriser's frames are read once finished and shown by a
  // thread of their own); before anything reads or replaces the front image
  // or draws into the window another way.
  void WaitForFrameInFlight();
  // The frames presented on the calling thread that are not yet in their
  // windows go there once the rasteriser has finished them, waited for
  // `milliseconds` at most (INFINITE: until then).
  static void ShowUnshownFrames(DWORD milliseconds);
  // Makes each thread's waits and looks for messages show its finished
  // frames (installed once for the process).
  static void InstallWaitWork();
  // Before the device hands the rasteriser work of its own accord: the frame
  // presented last goes into the window first (see d3d9_present.cpp).
  void ShowFrameBeforeNewWork();
  // The frame presented last goes into the window when it is finished
  // already (the device's draws and uploads look).
  void PollUnshownFrame() {
    if (m_unshownFence) ShowUnshownFrame(false);
  }
  HWND FocusWindow() const { return m_hFocus; }

 private:
  friend class CSwapChain;
  friend class CExtraSwapChain;
  CDevice(CDirect3D9* d3d, UINT adapter, HWND focus, DWORD flags);
  // The adapter of implicit swap chain i: adapter i of a group device, else
  // the device's adapter.
  UINT HeadAdapter(UINT i) const { return m_group ? i : m_adapter; }
  HRESULT CreateHeads(D3DPRESENT_PARAMETERS* pp);

  // d3d9_device.cpp
  HRESULT Initialize(D3DPRESENT_PARAMETERS* pp);
  HRESULT CreateSwapChainSurfaces(const D3DPRESENT_PARAMETERS& pp);
  bool NormalisePresentParameters(D3DPRESENT_PARAMETERS& pp);
  void SetDefaultState();
  void InitGlState();
  void ReleaseAllGl();
  void SetWindowMode(bool windowed);
  HRESULT BlitSurface(CSurface* src, const RECT& sr, CSurface* dst, const RECT& dr, bool linear);
  bool DeviceUsable() const { return !m_lost; }

  // d3d9_present.cpp
  // allHeads: the device's Present, which shows every head of a group device.
  HRESULT PresentImpl(const RECT* src, const RECT* dst, bool allHeads = true);
  void UpdateGammaTexture();
  bool GammaIsIdentity() const;
  GLuint BlitProgram(bool gamma);
  void DrawFullScreen(GLuint program, GLuint fbo, GLsizei w, GLsizei h);
  void CopyToFront();
  bool FrontTradesWithBack() const;
  void ShowFrontInWindow();
  bool ShowFrontThroughServer(int drawableWidth, int drawableHeight);
  // The frame presented last into the window once the rasteriser has
  // finished it (wait: waiting for that); false when it is not (yet) there.
  bool ShowUnshownFrame(bool wait);
  bool ShowUnshownFrame(std::chrono::steady_clock::time_point deadline);
  // current: the device's context is current (the frame's fence is deleted).
  void ForgetUnshownFrame(bool current = true);
  void PutFrontInWindow();

  // d3d9_draw.cpp
  uint64_t RenderStateDirty(DWORD state) const;
  HRESULT PrepareDraw(D3DPRIMITIVETYPE type, bool upDraw);
  void PointGuardBand(D3DPRIMITIVETYPE type);
  bool StreamAvailable(const InputElement& e, bool upDraw) const;
  bool StreamsCover(uint64_t first, uint64_t count);
  bool BindFramebuffer();
  void ApplyFixedState();
  void ApplyTextures();
  void ApplySampler(int unit);
  void BuildKeys(D3DPRIMITIVETYPE type, bool upDraw);
  bool SelectProgram();
  void UploadUniforms();
  void UploadShaderConstants();
  bool SetupVertexInput(const uint8_t* upData, UINT upStride, UINT upBytes, GLintptr* instances);
  CVertexDeclaration* CurrentDecl();
  CVertexDeclaration* DeclForFvf(DWORD fvf);
  GLintptr StreamUpload(GLuint& buffer, GLsizeiptr& capacity, GLintptr& head, const void* data, GLsizeiptr size);
  void MarkTargetsWritten();
  GLuint CompileProgram(const std::string& vs, const std::string& fs, const std::string& gs = std::string());

  // ---- state
  CDirect3D9* m_pD3D;
  UINT m_adapter;
  HWND m_hFocus;
  DWORD m_behavior;
  D3DPRESENT_PARAMETERS m_pp{};
  D3DCAPS9 m_caps{};
  std::unique_ptr<GlContext> m_context;
  bool m_windowed = true;
  int m_windowWidth = 0, m_windowHeight = 0;
  // A software rasteriser's window gets its pictures from shared memory
  // (null until the first such picture, or when the server cannot take them:
  // then m_windowImageRefused).
  bool m_softwareRasteriser = false;
  std::unique_ptr<X11WindowImage> m_windowImage;
  bool m_windowImageRefused = false;
  // The thread that shows those pictures, so that Present returns before
  // the rasteriser has finished the frame (null until the first such
  // picture, or when it cannot run: then m_presenterRefused, and Present
  // shows the frame itself).
  std::unique_ptr<WindowPresenter> m_presenter;
  bool m_presenterRefused = false;
  // The context those frames are read on (gl_reader.h; null until the first
  // such picture, or when there is none: then m_readerRefused, and they are
  // read on the device's own).
  std::unique_ptr<GlReader> m_reader;
  bool m_readerRefused = false;
  SDL_Rect m_savedWindow{};
  bool m_savedBorderless = false;

  // Loss: reports of DEVICELOST before DEVICENOTRESET.
  bool m_lost = false;
  UINT m_lostReportsLeft = 0;
  HRESULT m_forcedValidate = D3D_OK;
  HRESULT m_forcedReset = D3D_OK;

  PlainState m_s{};
  std::unordered_map<DWORD, LightSlot> m_lights;
  std::vector<DWORD> m_activeLights;  // enabled lights in enabling order
  BindRef<CBaseTextureImpl> m_textures[kSamplerSlots];
  StreamSource m_streams[kMaxStreams];
  BindRef<CIndexBuffer> m_indices;
  BindRef<CVertexDeclaration> m_decl;
  BindRef<CVertexShader> m_vs;
  BindRef<CPixelShader> m_ps;
  BindRef<CSurface> m_renderTargets[kMaxRenderTargets];
  BindRef<CSurface> m_depthStencil;
  std::unordered_map<DWORD, CVertexDeclaration*> m_fvfDecls;  // internal, kept by a binding

  // Swap chain 0 (the members below), the other heads of a group device (one
  // per adapter, from 1) and the token of chain 0's full-screen mode report.
  static constexpr UINT kMaxHeads = 16;
  bool m_group = false;
  UINT m_headCount = 1;
  BindRef<CExtraSwapChain> m_heads[kMaxHeads];
  std::shared_ptr<int> m_modeToken = std::make_shared<int>(0);
  CSwapChain m_swapChain{this};
  BindRef<CSurface> m_backBuffer;
  BindRef<CSurface> m_autoDepth;
  GLuint m_frontTex = 0;
  bool m_frontValid = false;
  // The front image has the back buffer's format and parameters.
  bool m_frontTrades = false;
  // The front image holds a frame that is not yet in the window (a software
  // rasteriser's, see d3d9_present.cpp): the fence after it, and the thread
  // that presented it.
  GLsync m_unshownFence = nullptr;
  std::thread::id m_presentThread;
  D3DGAMMARAMP m_gamma{};
  GLuint m_gammaTex = 0;
  bool m_gammaDirty = true;
  GLuint m_blitProgram[2] = {0, 0};
  GLuint m_blitVao = 0;
  bool m_inScene = false;
  bool m_softwareVp = false;
  float m_nPatchSegments = 0.0f;
  D3DCLIPSTATUS9 m_clipStatus{};
  BOOL m_cursorVisible = FALSE;
  // The block being recorded: Set* calls go into it instead of the device.
  std::unique_ptr<StateSnapshot> m_recording;

  std::unordered_set<CRefCounted*> m_live;

  // ---- GL side
  uint64_t m_dirty = kDirtyAll;
  uint32_t m_dirtySamplers = ~0u;
  uint32_t m_dirtyTextures = ~0u;
  GLuint m_fbo = 0;
  GLuint m_scratchFbo[2] = {0, 0};
  // Uniform blocks live in a ring: each change goes to a fresh range, so no
  // write waits for draws still reading an earlier one.
  GLuint m_uniformRing = 0;
  GLsizeiptr m_uniformRingSize = 0;
  GLintptr m_uniformRingHead = 0;
  GLint m_uniformAlign = 256;
  GLuint m_samplers[kSamplerSlots] = {};
  GLuint m_upVb = 0, m_upIb = 0;
  GLsizeiptr m_upVbSize = 0, m_upIbSize = 0;
  GLintptr m_upVbHead = 0, m_upIbHead = 0;
  GLuint m_boundVao = 0;
  GLuint m_boundProgram = 0;
  uint64_t m_boundTexSerial[kSamplerSlots] = {};
  bool m_fboComplete = false;
  // Margin (x, y) of the GL viewport around the device's while points are
  // drawn; GL's largest viewport.
  GLint m_pointGuard[2] = {0, 0};
  GLint m_maxViewport[2] = {0, 0};
  bool m_hasAnisotropy = false;
  float m_maxAnisotropy = 1.0f;

  FfpVsKey m_vsKey{};
  FfpPsKey m_psKey{};
  ShaderVsWrap m_vsWrap{};
  ShaderPsWrap m_psWrap{};
  WrapGsKey m_gsKey{};
  d3d9shader::SamplerKinds m_psKinds{};
  D3DPRIMITIVETYPE m_keyPrimitive = D3DPT_TRIANGLELIST;
  bool m_keyUp = false;
  std::vector<int8_t> m_locations;
  GLintptr m_instances = 1;
  GLuint m_boundElements = 0, m_elementsVao = 0;
  bool m_clipPlanesForShader = false;
  uint64_t m_bumpVersion = 1;
  uint64_t m_workCount = 0;
  // Transforms of the fixed-function programs: world and view as last seen
  // (their product is computed when a program needs it), and versions that
  // count changes of world-view and projection.
  D3DMATRIX m_ffpWorld{}, m_ffpView{};
  uint64_t m_worldViewVersion = 1, m_projVersion = 1;
  uint64_t m_worldViewComputed = 0, m_normalComputed = 0;
  // Blend functions, equations and factor last given to GL.
  struct GlBlend {
    GLenum func[4];
    GLenum eq[2];
    DWORD factor;
  } m_glBlend{};
  bool m_glBlendValid = false;

  struct ProgramKey {
    uint64_t vsSerial;  // 0: fixed function
    uint64_t psSerial;
    FfpVsKey vs;
    FfpPsKey ps;
    ShaderVsWrap vsWrap;
    ShaderPsWrap psWrap;
    WrapGsKey gs;
    d3d9shader::SamplerKinds kinds;
    bool operator==(const ProgramKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
  };
  struct Program {
    GLuint name = 0;
    GLint vc = -1, vi = -1, vb = -1, pc = -1, pi = -1, pb = -1;
    GLint bumpEnv = -1, lumScale = -1, lumOffset = -1;
    GLint worldView = -1, proj = -1, normalMat = -1;
    uint64_t worldViewVersion = 0, projVersion = 0;
    uint64_t vsConstVersion = 0, psConstVersion = 0, bumpVersion = 0;
    std::vector<d3d9shader::InputDecl> inputs;
    int vsMaxF = -1, psMaxF = -1;
    bool failed = false;
  };
  std::unordered_map<ProgramKey, Program, KeyHash<ProgramKey>> m_programs;
  Program* m_program = nullptr;
  uint64_t m_vsConstVersion = 1, m_psConstVersion = 1;

  // Uniform block images (std140).
  struct CommonBlock {
    float posFixup[4];
    float viewport[4];
    float depthRange[4];
    float fogColor[4];
    float fogParams[4];
    float alphaRef[4];
    float pointParams[4];
    float pointScale[4];
    float clipPlane[kMaxClipPlanes][4];
  } m_common{};
  struct FfpTransformBlock {
    float worldView[16];
    float proj[16];
    float normalMat[16];
  } m_ffpTransforms{};
  struct FfpBlock {
    float texMat[8][16];
    float matDiffuse[4], matAmbient[4], matSpecular[4], matEmissive[4];
    float matPower[4];
    float globalAmbient[4];
    float lightDiffuse[8][4], lightSpecular[8][4], lightAmbient[8][4];
    float lightPosition[8][4], lightDirection[8][4], lightParams[8][4], lightAtten[8][4];
    float tfactor[4];
    float stageConst[8][4];
    float bumpMat[8][4];
    float bumpLum[8][4];
  } m_ffp{};
};

// Full screen: the window covers its adapter's monitor without a border (also where no
// window manager honours full-screen requests); windowed again: the window
// gets back its place, size and border (kept in saved).
void ApplyWindowMode(SDL_Window* w, UINT adapter, bool windowed, bool wasWindowed, SDL_Rect& saved,
                     bool& savedBorderless);

CDevice* AsDevice(IDirect3DDevice9* p);
CSurface* AsSurface(IDirect3DSurface9* p);

}  // namespace bqd3d9
