// The process-wide cache of Direct3D 9 device state.
//
//   instance              GetInstance, PeekInstance, SetInstance, ExchangeInstance
//   device                SetDeviceAndDefaults, GetDevice, GetDeviceCaps
//   states and levels     Set/Get RenderState, TextureStageState, SamplerState;
//                         PushStateLevel, PopStateLevel
//   transforms            SetTransform, GetTransform, SetDepthBiasFactor
//   lights                LightEnable, SetLight, GetLight, the current light set
//   clip plane 0          SetClipPlane, SyncClipPlane and the world/clip forms
//   device objects        AddDeviceObject, RemoveDeviceObject, NotifyDeviceLost,
//                         ResetDevice
//   video memory          byte counters and the counted creation wrappers
//
// Every drawing routine sets its states through the cache inside a save
// level: PushStateLevel, set, draw, PopStateLevel. A state set to the value it
// already has costs no device call; a pop writes back exactly the states that
// changed at that level and really differ. Textures, shaders, declarations,
// streams and indices are set on the device directly and are not restored.
//
// Render thread only; nothing here locks. Nothing is allocated by setting
// states or by pushing and popping levels.
//
// Calls out of range (a state, stage, sampler or light index beyond the
// tables, more than kMaxOpenLevels nested levels, a pop at the bottom level)
// assert in debug builds and are ignored with a log line otherwise. Levels
// pushed beyond the limit are counted, so that their pops pair up and leave
// the real levels alone.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>

#include <cstdint>
#include <list>

#include "DeviceObject.h"

class DeviceStateManager {
 public:
  static constexpr uint32_t kRenderStateCount = 210;
  static constexpr uint32_t kStageCount = 8;
  static constexpr uint32_t kStageStateCount = 33;
  static constexpr uint32_t kSamplerCount = 8;
  static constexpr uint32_t kSamplerStateCount = 14;
  static constexpr uint32_t kLevelCount = 11;  // the bottom level and 10 above it
  static constexpr uint32_t kMaxOpenLevels = kLevelCount - 1;
  static constexpr uint32_t kLightCount = 8;
  static constexpr uint32_t kTransformSlots = 15;

  DeviceStateManager();
  // Frees memory only: the device is not released and the device objects in
  // the list are not told.
  ~DeviceStateManager();
  DeviceStateManager(const DeviceStateManager&) = delete;
  DeviceStateManager& operator=(const DeviceStateManager&) = delete;

  // ---- the process-wide instance (destroyed at process exit)
  static DeviceStateManager* GetInstance();  // creates it on first use
  static DeviceStateManager* PeekInstance();  // null when there is none
  static void SetInstance(DeviceStateManager* instance);  // destroys the previous one
  static DeviceStateManager* ExchangeInstance(DeviceStateManager* instance);  // returns the previous one

  // ---- device
  // Stores the device (not reference-counted: the application owns it) and
  // sets the caches to the values of a freshly created or reset device. No
  // device call.
  void SetDeviceAndDefaults(IDirect3DDevice9* device);
  IDirect3DDevice9* GetDevice() const { return m_pd3dDevice; }
  // Fills the process-wide capability record from the device and returns it
  // (zeroed while there is no device).
  D3DCAPS9* GetDeviceCaps();

  // ---- states
  // The three setters are inline: they are the most frequent calls of the
  // renderer, and a state already holding the value costs one compare.
  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    const uint32_t i = static_cast<uint32_t>(state);
    if (i >= kRenderStateCount) return ReportOutOfRange("render state", i, value);
    DWORD& cached = m_RenderStates[i];
    if (cached == value) return;
    uint8_t& changed = m_RenderChanged[m_nLevel][i];
    if (!changed) {
      changed = 1;
      m_RenderUndo[m_nLevel][m_nRenderUndoCount[m_nLevel]++] = {i, cached};
    }
    if (m_pd3dDevice) m_pd3dDevice->SetRenderState(state, value);
    cached = value;
  }
  void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    const uint32_t t = static_cast<uint32_t>(type);
    if (stage >= kStageCount || t >= kStageStateCount) return ReportOutOfRange("texture stage state", stage, t);
    const uint32_t i = stage * kStageStateCount + t;
    DWORD& cached = m_StageStates[i];
    if (cached == value) return;
    uint8_t& changed = m_StageChanged[m_nLevel][i];
    if (!changed) {
      changed = 1;
      m_StageUndo[m_nLevel][m_nStageUndoCount[m_nLevel]++] = {static_cast<uint16_t>(stage), static_cast<uint16_t>(t),
                                                             cached};
    }
    if (m_pd3dDevice) m_pd3dDevice->SetTextureStageState(stage, type, value);
    cached = value;
  }
  void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    const uint32_t t = static_cast<uint32_t>(type);
    if (sampler >= kSamplerCount || t >= kSamplerStateCount) return ReportOutOfRange("sampler state", sampler, t);
    const uint32_t i = sampler * kSamplerStateCount + t;
    DWORD& cached = m_SamplerStates[i];
    if (cached == value) return;
    uint8_t& changed = m_SamplerChanged[m_nLevel][i];
    if (!changed) {
      changed = 1;
      m_SamplerUndo[m_nLevel][m_nSamplerUndoCount[m_nLevel]++] = {static_cast<uint16_t>(sampler),
                                                                 static_cast<uint16_t>(t), cached};
    }
    if (m_pd3dDevice) m_pd3dDevice->SetSamplerState(sampler, type, value);
    cached = value;
  }
  // The cached values (0 for an index out of range).
  DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
  DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
  DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;

  void PushStateLevel();
  void PopStateLevel();
  // 0 at the bottom level (between frames).
  uint32_t GetStateLevel() const { return m_nLevel; }

  // ---- transforms
  // Caches the matrix and sends it (always, also when unchanged). A
  // PROJECTION goes to the device rebuilt with its near plane pushed out by
  // the depth-bias factor; the cache keeps the matrix passed in. VIEW and
  // PROJECTION make the clip-space clip plane stale.
  void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);
  // The cached matrix; every type without its own slot shares one spare.
  // Writing into it changes the cache without a device call.
  D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type);
  D3DXMATRIX* GetTransformSlot(D3DTRANSFORMSTATETYPE type) { return GetTransform(type); }
  // Stores a changed factor and sends the cached PROJECTION again.
  void SetDepthBiasFactor(float factor);
  float GetDepthBiasFactor() const { return m_fDepthBiasFactor; }

  // ---- lights (indices 0-7)
  // S_OK without a device call when nothing changes; the device's result
  // otherwise, the cache changing only on success.
  HRESULT LightEnable(DWORD index, BOOL enable);
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
  // Copies the cached light; S_OK when it is enabled, E_FAIL otherwise.
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) const;
  BOOL IsLightEnabled(DWORD index) const;
  int32_t GetEnabledLightCount() const { return m_nEnabledLights; }
  // For callers that switched a device light themselves: records the flag
  // and keeps the count, without a device call.
  void SetLightEnabledFlag(DWORD index, BOOL enable);
  // The scene's current light set; the cache never looks inside it.
  void SetCurrentLightSet(void* lightSet) { m_pCurrentLightSet = lightSet; }
  void* GetCurrentLightSet() const { return m_pCurrentLightSet; }

  // ---- user clip plane 0, given in world space
  // Stores plane 0 as the world plane (marking the clip-space form stale) and
  // sends the plane to the device.
  HRESULT SetClipPlane(DWORD index, const float* plane);
  // Bit 0 of the cached CLIPPLANEENABLE.
  bool IsClipPlaneEnabled() const;
  // Recomputes the clip-space plane from the world plane, VIEW and
  // PROJECTION when it is stale; true when it did.
  bool UpdateClipSpacePlane();
  void UseClipSpaceClipPlane();
  void UseWorldSpaceClipPlane();
  // Before each draw: with plane 0 enabled, sends the clip-space plane when a
  // vertex shader is bound (returning whether the world plane was on the
  // device before) and the world plane otherwise (returning false). False
  // and nothing sent when plane 0 is disabled.
  bool SyncClipPlane();
  // Marks the clip-space plane for recomputation (after a view or projection
  // written straight into the transform slots).
  void InvalidateClipPlane() { m_bClipPlaneStale = true; }
  const D3DXPLANE& GetWorldClipPlane() const { return m_WorldPlane; }
  const D3DXPLANE& GetClipSpaceClipPlane() const { return m_ClipSpacePlane; }

  // ---- device objects
  void AddDeviceObject(CDeviceObject* object);
  void RemoveDeviceObject(CDeviceObject* object);
  // Tells every registered object, in registration order.
  void NotifyDeviceLost();
  size_t GetDeviceObjectCount() const { return m_DeviceObjects.size(); }
  // Tells every device object, resets the device and, on success, sets the
  // defaults again. A failure is logged, waits 500 ms (so that a device that
  // cannot be reset yet does not spin the loop) and returns false.
  bool ResetDevice(D3DPRESENT_PARAMETERS* presentParameters);

  // ---- video memory
  // Buffer bytes go up at creation and down at release; texture bytes only go
  // up (running totals of everything created or loaded).
  uint32_t GetTotalBytes() const { return m_nTotalBytes; }
  uint32_t GetVertexBufferBytes() const { return m_nVertexBufferBytes; }
  uint32_t GetIndexBufferBytes() const { return m_nIndexBufferBytes; }
  uint32_t GetLoadedTextureBytes() const { return m_nLoadedTextureBytes; }
  uint32_t GetCreatedTextureBytes() const { return m_nCreatedTextureBytes; }
  void AddVertexBufferBytes(uint32_t bytes);
  void AddIndexBufferBytes(uint32_t bytes);
  void ReleaseVertexBufferBytes(uint32_t bytes);
  void ReleaseIndexBufferBytes(uint32_t bytes);
  void AddLoadedTextureBytes(uint32_t bytes);
  void AddCreatedTextureBytes(uint32_t bytes);

  // Counted creation: each returns the result of the call it wraps and
  // counts only on success with a resource returned.
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out);
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out);
  HRESULT CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** out);
  HRESULT CreateTextureD3DX(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** out);
  HRESULT CreateCubeTexture(UINT edge, D3DFORMAT format, IDirect3DCubeTexture9** out);
  // A 256 x 256 X8R8G8B8 managed cube in the process-wide slot (the one
  // there before is released first).
  HRESULT CreateCubeTexture256();
  static IDirect3DCubeTexture9* GetCubeTexture256();
  static void ReleaseCubeTexture256();
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** out);
  HRESULT CreateTextureFromFile(const char* file, IDirect3DTexture9** out);
  HRESULT CreateTextureFromFileEx(const char* file, D3DXIMAGE_INFO* info, IDirect3DTexture9** out);
  HRESULT CreateTextureFromResource(const char* resource, IDirect3DTexture9** out);
  HRESULT CreateTextureFromResourceEx(const char* resource, D3DXIMAGE_INFO* info, IDirect3DTexture9** out);
  HRESULT CreateTextureFromFileInMemory(const void* data, UINT size, IDirect3DTexture9** out);
  HRESULT CreateTextureFromFileInMemoryEx(const void* data, UINT size, UINT width, UINT height, UINT levels,
                                          D3DFORMAT format, DWORD filter, DWORD mipFilter, D3DXIMAGE_INFO* info,
                                          IDirect3DTexture9** out);
  HRESULT CreateCubeTextureFromFileInMemory(const void* data, UINT size, IDirect3DCubeTexture9** out);

  // The vertex and index wrappers on the process-wide instance.
  static HRESULT CreateVertexBufferCounted(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                           IDirect3DVertexBuffer9** out);
  static HRESULT CreateIndexBufferCounted(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DIndexBuffer9** out);
  static void SubtractVertexBufferBytes(uint32_t bytes);
  static void SubtractIndexBufferBytes(uint32_t bytes);

 private:
  struct RenderUndo {
    uint32_t state;
    DWORD oldValue;
  };
  struct SlotUndo {  // texture stage or sampler
    uint16_t unit, type;
    DWORD oldValue;
  };

  void SetDefaults();
  void SendTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX& matrix);
  // Logs (a bounded number of) out-of-range calls; asserts in debug builds.
  void ReportOutOfRange(const char* what, uint32_t a, uint32_t b);
  void CountLoadedTexture(IDirect3DTexture9* texture);
  void CountLoadedCube(IDirect3DCubeTexture9* texture);

  IDirect3DDevice9* m_pd3dDevice = nullptr;

  DWORD m_StageStates[kStageCount * kStageStateCount] = {};
  uint8_t m_StageChanged[kLevelCount][kStageCount * kStageStateCount] = {};
  SlotUndo m_StageUndo[kLevelCount][kStageCount * kStageStateCount + 1] = {};
  uint32_t m_nStageUndoCount[kLevelCount] = {};

  DWORD m_SamplerStates[kSamplerCount * kSamplerStateCount] = {};
  uint8_t m_SamplerChanged[kLevelCount][kSamplerCount * kSamplerStateCount] = {};
  SlotUndo m_SamplerUndo[kLevelCount][kSamplerCount * kSamplerStateCount + 1] = {};
  uint32_t m_nSamplerUndoCount[kLevelCount] = {};

  DWORD m_RenderStates[kRenderStateCount] = {};
  uint8_t m_RenderChanged[kLevelCount][kRenderStateCount] = {};
  RenderUndo m_RenderUndo[kLevelCount][kRenderStateCount + 1] = {};
  uint32_t m_nRenderUndoCount[kLevelCount] = {};

  uint32_t m_nLevel = 0;           // current save level (the three move together)
  uint32_t m_nOverflowLevels = 0;  // pushes refused beyond the limit, still to pop

  D3DXMATRIX m_Transforms[kTransformSlots];
  float m_fDepthBiasFactor = 0.0f;

  uint32_t m_nTotalBytes = 0;
  uint32_t m_nVertexBufferBytes = 0;
  uint32_t m_nIndexBufferBytes = 0;
  uint32_t m_nLoadedTextureBytes = 0;
  uint32_t m_nCreatedTextureBytes = 0;
  std::list<CDeviceObject*> m_DeviceObjects;

  struct LightSlot {
    BOOL enabled;
    D3DLIGHT9 light;
  };
  LightSlot m_Lights[kLightCount] = {};
  int32_t m_nEnabledLights = 0;
  void* m_pCurrentLightSet = nullptr;

  D3DXPLANE m_ClipSpacePlane{};
  D3DXPLANE m_WorldPlane{};
  bool m_bClipPlaneStale = true;
  bool m_bDeviceHasWorldPlane = true;

  uint32_t m_nRangeReports = 0;
};
