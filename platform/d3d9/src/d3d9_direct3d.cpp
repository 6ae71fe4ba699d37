// Direct3DCreate9 and the Direct3D object: adapters from the monitor list,
// display modes, format checks and the capability record.
#include "d3d9_direct3d.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d3d9/device_hooks.h"
#include "d3d9_device.h"
#include "d3d9_formats.h"
#include "display/monitors.h"
#include "gl_context.h"

// Returns a new object only when the caller's SDK version equals the one this layer was built
// against; any other value is logged and gives null, which the caller sees as a failed creation.
IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion) {
  if (SDKVersion != D3D_SDK_VERSION) {
    platform::Log("Direct3DCreate9: SDK version %u is not %u", SDKVersion, D3D_SDK_VERSION);
    return nullptr;
  }
  return new bqd3d9::CDirect3D9();
}

namespace bqd3d9 {

// Logs once for each distinct where/why pair, since the pair forms the key, for example
// "d3d9:CreateDevice:bad adapter or parameters", and hands hr back so callers can write return
// Fail(...). A key longer than the buffer is cut short by snprintf, so two long pairs with the
// same start share one log entry.
HRESULT Fail(const char* where, HRESULT hr, const char* why) {
  char key[160];
  std::snprintf(key, sizeof key, "d3d9:%s:%s", where, why);
  platform::LogOnce(key, "Direct3D: %s failed: %s", where, why);
  return hr;
}

namespace {

// Whether the shader translator can take shaders at all (shader versions are
// reported only when it can).
bool ShadersAvailable() {
  // The probe runs once per process, on the first call, inside a function-local static, and later
  // calls return the stored answer. Two minimal programs are translated, each a version token
  // followed by the terminating token, and shader support is reported only when both translate.
  static const bool available = [] {
    const DWORD vs[] = {D3DVS_VERSION(2, 0), 0x0000FFFF};
    const DWORD ps[] = {D3DPS_VERSION(2, 0), 0x0000FFFF};
    d3d9shader::SamplerKinds kinds{};
    return d3d9shader::TranslateToGlsl(vs, 2, kinds).ok && d3d9shader::TranslateToGlsl(ps, 2, kinds).ok;
  }();
  return available;
}

// Only these three formats are accepted as the adapter format by CheckDeviceType,
// CheckDeviceFormat and CheckDepthStencilMatch.
bool IsDisplayFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5;
}

// Searches the GL vendor and renderer strings for case-sensitive substrings and returns the PCI
// vendor ID of the first name matched, or 0.
DWORD VendorFromStrings(const RendererStrings& s) {
  auto has = [&](const char* word) {
    return s.vendor.find(word) != std::string::npos || s.renderer.find(word) != std::string::npos;
  };
  // Software and virtual renderers are tested first, so they report no vendor even when a later
  // word such as "AMD" also appears in their strings.
  if (has("llvmpipe") || has("softpipe") || has("SVGA3D")) return 0;
  if (has("NVIDIA") || has("nouveau")) return 0x10DE;
  if (has("AMD") || has("ATI") || has("Radeon") || has("radeonsi")) return 0x1002;
  if (has("Intel")) return 0x8086;
  return 0;
}

}  // namespace

// Zeroes the whole record first, so any field not set below reads 0. That covers every shader
// field when the shader probe fails and the vertex blending limits. The result depends only on
// adapter, groupSize and the one-time probe.
void FillCaps(D3DCAPS9& c, UINT adapter, UINT groupSize) {
  std::memset(&c, 0, sizeof c);
  c.DeviceType = D3DDEVTYPE_HAL;
  c.AdapterOrdinal = adapter;
  c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES |
            D3DCAPS2_CANAUTOGENMIPMAP;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.CursorCaps = D3DCURSORCAPS_COLOR;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
              D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
              D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_TEXTURENONLOCALVIDMEM |
              D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT |
              D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP |
                        D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                        D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_FOGVERTEXCLAMPED;
  c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                 D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY |
                 D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                 D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  c.ZCmpCaps = 0xFF;
  c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = 0x3FFF;
  c.DestBlendCaps = 0x3FFF;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                        D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                        D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.TextureFilterCaps = filters;
  c.CubeTextureFilterCaps = filters;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                         D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c.MaxTextureWidth = 8192;
  c.MaxTextureHeight = 8192;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 8192;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = -32768.0f;
  c.GuardBandTop = -32768.0f;
  c.GuardBandRight = 32768.0f;
  c.GuardBandBottom = 32768.0f;
  c.StencilCaps = 0xFF | D3DSTENCILCAPS_TWOSIDED;
  // The low bits carry the number of texture coordinate sets, 8 here, next to the point size flag.
  c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  c.TextureOpCaps = 0x03FFFFFF;
  c.MaxTextureBlendStages = kMaxStages;
  c.MaxSimultaneousTextures = kMaxStages;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
  c.MaxActiveLights = kMaxLights;
  c.MaxUserClipPlanes = kMaxClipPlanes;
  c.MaxVertexBlendMatrices = 0;
  c.MaxVertexBlendMatrixIndex = 0;
  c.MaxPointSize = 255.0f;
  c.MaxPrimitiveCount = 0xFFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = kMaxStreams;
  c.MaxStreamStride = 2048;
  // When the probe fails, the shader versions and limits keep the zeroes from the memset, so
  // callers choosing a technique by caps see no shader support.
  if (ShadersAvailable()) {
    // Shader model 2: the translator takes vs_1_1..vs_2_x and ps_1_1..ps_2_x
    // (no 3.0 registers, no vertex texture fetch, no predication, no texldd),
    // so that is what callers choosing a technique by caps are told.
    c.VertexShaderVersion = D3DVS_VERSION(2, 0);
    c.PixelShaderVersion = D3DPS_VERSION(2, 0);
    c.MaxVertexShaderConst = kVsConstF;
    c.PixelShader1xMaxValue = 8.0f;
    // The 2_x extras it does translate: dynamic flow control (if_comp,
    // break_comp), 32 temporaries, nested static flow control, arbitrary
    // swizzles and unlimited texture reads.
    c.VS20Caps.Caps = 0;
    c.VS20Caps.DynamicFlowControlDepth = D3DVS20_MAX_DYNAMICFLOWCONTROLDEPTH;
    c.VS20Caps.NumTemps = D3DVS20_MAX_NUMTEMPS;
    c.VS20Caps.StaticFlowControlDepth = D3DVS20_MAX_STATICFLOWCONTROLDEPTH;
    c.PS20Caps.Caps = D3DPS20CAPS_ARBITRARYSWIZZLE | D3DPS20CAPS_NODEPENDENTREADLIMIT |
                      D3DPS20CAPS_NOTEXINSTRUCTIONLIMIT;
    c.PS20Caps.DynamicFlowControlDepth = D3DPS20_MAX_DYNAMICFLOWCONTROLDEPTH;
    c.PS20Caps.NumTemps = D3DPS20_MAX_NUMTEMPS;
    c.PS20Caps.StaticFlowControlDepth = D3DPS20_MAX_STATICFLOWCONTROLDEPTH;
    c.PS20Caps.NumInstructionSlots = D3DPS20_MAX_NUMINSTRUCTIONSLOTS;
    c.MaxVShaderInstructionsExecuted = 65535;
    c.MaxPShaderInstructionsExecuted = 65535;
    // Shader model 3 slots stay 0: no 3.0 shader is taken.
    c.MaxVertexShader30InstructionSlots = 0;
    c.MaxPixelShader30InstructionSlots = 0;
  }
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
               D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  c.MasterAdapterOrdinal = 0;
  c.AdapterOrdinalInGroup = adapter;
  // Only adapter 0 reports the group count; every other adapter reports 0 with its own ordinal in
  // the group. With three monitors, adapter 0 gives NumberOfAdaptersInGroup 3, and adapters 1 and
  // 2 give 0 with AdapterOrdinalInGroup 1 and 2. The max keeps the count at 1 or more when
  // groupSize is 0.
  c.NumberOfAdaptersInGroup = adapter == 0 ? std::max<UINT>(groupSize, 1) : 0;
  c.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_USHORT2N |
                D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
  c.NumSimultaneousRTs = kMaxRenderTargets;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                            D3DPTFILTERCAPS_MAGFLINEAR;
}

// Adapter 0 with the default group size of 1.
void FillLayerCaps(D3DCAPS9& caps) { FillCaps(caps, 0); }

CDirect3D9::CDirect3D9() = default;

// Answers only IUnknown and IDirect3D9. It takes a reference before handing out the pointer and
// sets *ppv to null on E_NOINTERFACE.
HRESULT CDirect3D9::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
    AddRef();
    *ppv = static_cast<IDirect3D9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Reads the monitor list lazily, on the first call that needs adapters, and returns the stored
// vector from then on. Monitors or modes that change later are not seen by this object.
const std::vector<AdapterInfo>& CDirect3D9::Adapters() {
  if (m_adaptersRead) return m_adapters;
  // The flag is set before the loop, so even an empty monitor list is read only once, and the
  // virtual adapter below fills the gap.
  m_adaptersRead = true;
  for (const platform::display::Monitor& m : platform::display::GetMonitors()) {
    AdapterInfo a;
    a.deviceName = m.deviceName;
    a.description = m.adapterString;
    a.monitor = m.handle;
    // Every mode is stored as X8R8G8B8 whatever the monitor's depth. EnumAdapterModes stamps the
    // requested format onto the copy it returns.
    a.current = {m.current.width, m.current.height, m.current.refreshRate, D3DFMT_X8R8G8B8};
    for (const platform::display::Mode& mode : m.modes) {
      a.modes.push_back({mode.width, mode.height, mode.refreshRate, D3DFMT_X8R8G8B8});
    }
    // Each adapter gets at least one mode, so enumerating mode 0 on a valid adapter always
    // succeeds.
    if (a.modes.empty()) a.modes.push_back(a.current);
    m_adapters.push_back(std::move(a));
  }
  // With no monitors, a single 1024x768 at 60 Hz adapter is made. The adapter count is then never
  // zero and adapter 0 is always valid; its monitor handle stays null.
  if (m_adapters.empty()) {
    AdapterInfo a;
    a.deviceName = "\\\\.\\DISPLAY1";
    a.description = "Virtual display adapter";
    a.current = {1024, 768, 60, D3DFMT_X8R8G8B8};
    a.modes.push_back(a.current);
    m_adapters.push_back(std::move(a));
  }
  return m_adapters;
}

UINT CDirect3D9::GetAdapterCount() { return static_cast<UINT>(Adapters().size()); }

// The flags argument is ignored. Driver and Description come from the GL strings when they are
// available, otherwise "OpenGL" and the monitor's adapter description.
HRESULT CDirect3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) {
  if (!id || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  std::memset(id, 0, sizeof *id);
  const RendererStrings& gl = GetRendererStrings();
  const AdapterInfo& a = Adapters()[adapter];
  std::snprintf(id->Driver, sizeof id->Driver, "%s", gl.available ? gl.vendor.c_str() : "OpenGL");
  std::snprintf(id->Description, sizeof id->Description, "%s",
                gl.available ? gl.renderer.c_str() : a.description.c_str());
  std::snprintf(id->DeviceName, sizeof id->DeviceName, "%s", a.deviceName.c_str());
  // Driver version from the GL version text ("... Mesa 22.3.6"): the last
  // three numbers become version, sub-version and build.
  unsigned v[3] = {0, 0, 0};
  // For the text "4.6 (Core Profile) Mesa 22.3.6", v becomes {22, 3, 6}, so HighPart is 22 and
  // LowPart is (3 << 16) | 6 = 0x00030006. Without "Mesa ", or with fewer numbers after it, the
  // missing parts stay 0.
  const size_t mesa = gl.version.find("Mesa ");
  if (mesa != std::string::npos) std::sscanf(gl.version.c_str() + mesa + 5, "%u.%u.%u", &v[0], &v[1], &v[2]);
  id->DriverVersion.HighPart = static_cast<LONG>(v[0] & 0xFFFF);
  id->DriverVersion.LowPart = ((v[1] & 0xFFFF) << 16) | (v[2] & 0xFFFF);
  id->VendorId = VendorFromStrings(gl);
  // A multiplicative hash over the renderer string's bytes. The same renderer string therefore
  // always yields the same DeviceId and DeviceIdentifier from run to run.
  uint32_t h = 2166136261u;
  for (char ch : gl.renderer) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
  // DeviceId keeps the low 16 bits; the GUID below carries the full 32-bit hash in its first field
  // and fixed values in the rest.
  id->DeviceId = h & 0xFFFF;
  id->DeviceIdentifier = GUID{h, 0x3d9, 0x4c0f, {0x9a, 0x11, 0x47, 0x4c, 0x3a, 0x21, 0x0b, 0x5e}};
  id->WHQLLevel = 0;
  return D3D_OK;
}

// Only X8R8G8B8 and R5G6B5 report modes, and both report the same list. Any other format, or an
// invalid adapter, gives 0.
UINT CDirect3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (!ValidAdapter(adapter)) return 0;
  if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_R5G6B5) return 0;
  return static_cast<UINT>(Adapters()[adapter].modes.size());
}

HRESULT CDirect3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* pMode) {
  if (!pMode || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_R5G6B5) return D3DERR_NOTAVAILABLE;
  const auto& modes = Adapters()[adapter].modes;
  // A mode index at or past the count is refused; the count is the one GetAdapterModeCount
  // reports.
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *pMode = modes[mode];
  // The stored modes all say X8R8G8B8, so the copy takes the requested format; enumerating R5G6B5
  // returns R5G6B5 modes.
  pMode->Format = format;
  return D3D_OK;
}

// A full-screen entry whose owner is still alive replaces the desktop mode in the answer.
HRESULT CDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* pMode) {
  if (!pMode || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  auto it = m_fullScreen.find(adapter);
  if (it != m_fullScreen.end()) {
    if (!it->second.owner.expired()) {
      *pMode = it->second.mode;
      return D3D_OK;
    }
    // An entry whose owner has expired is removed here, lazily, and the adapter falls back to its
    // desktop mode.
    m_fullScreen.erase(it);
  }
  *pMode = Adapters()[adapter].current;
  return D3D_OK;
}

HRESULT CDirect3D9::GetDesktopMode(UINT adapter, D3DDISPLAYMODE* pMode) {
  if (!pMode || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  *pMode = Adapters()[adapter].current;
  return D3D_OK;
}

// Replaces any earlier entry for the adapter, so the latest full-screen chain wins. Only a weak
// reference is stored, so this map does not keep the owner alive. A null owner or an invalid
// adapter is ignored.
void CDirect3D9::SetFullScreenMode(UINT adapter, const std::shared_ptr<int>& owner, const D3DDISPLAYMODE& mode) {
  if (!ValidAdapter(adapter) || !owner) return;
  m_fullScreen[adapter] = FullScreenMode{owner, mode};
}

// Erases only when the stored owner is gone or is this caller, so a chain that was replaced by a
// later one cannot clear the newer chain's mode.
void CDirect3D9::ClearFullScreenMode(UINT adapter, const std::shared_ptr<int>& owner) {
  auto it = m_fullScreen.find(adapter);
  if (it != m_fullScreen.end() && (it->second.owner.expired() || it->second.owner.lock() == owner))
    m_fullScreen.erase(it);
}

// Only the HAL device type passes, and only on a display adapter format.
HRESULT CDirect3D9::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT bbFormat,
                                    BOOL windowed) {
  if (!ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  // An unknown back buffer format passes only for windowed use; any other back buffer format must
  // carry the back-buffer flag in the format table.
  if (bbFormat == D3DFMT_UNKNOWN) return windowed ? D3D_OK : D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(bbFormat);
  if (!f || !(f->flags & kFmtBackBuffer)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// The tests run in order and the first refusal wins. An adapter format that is not a display
// format gives INVALIDCALL here, where CheckDeviceType gives NOTAVAILABLE.
HRESULT CDirect3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE rtype, D3DFORMAT format) {
  if (!ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(adapterFormat)) return D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(format);
  if (!f) return D3DERR_NOTAVAILABLE;
  // Volume resources, vertex buffers and index buffers are refused for every format.
  if (rtype == D3DRTYPE_VOLUMETEXTURE || rtype == D3DRTYPE_VOLUME) return D3DERR_NOTAVAILABLE;
  if (rtype == D3DRTYPE_VERTEXBUFFER || rtype == D3DRTYPE_INDEXBUFFER) return D3DERR_NOTAVAILABLE;
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (!(f->flags & kFmtDepth)) return D3DERR_NOTAVAILABLE;
    if (rtype != D3DRTYPE_SURFACE && rtype != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
  } else if (f->flags & kFmtDepth) {
    return D3DERR_NOTAVAILABLE;  // depth formats are depth buffers only
  }
  if ((usage & D3DUSAGE_RENDERTARGET) && !(f->flags & kFmtRenderTarget)) return D3DERR_NOTAVAILABLE;
  // Textures and cube textures accept texture formats and depth formats. Depth formats get here
  // only with DEPTHSTENCIL usage, because of the test above.
  if ((rtype == D3DRTYPE_TEXTURE || rtype == D3DRTYPE_CUBETEXTURE) && !(f->flags & (kFmtTexture | kFmtDepth)))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_FILTER) && !(f->flags & kFmtFilterable)) return D3DERR_NOTAVAILABLE;
  // Queries for sRGB reads or writes, vertex texture fetch and displacement maps are refused for
  // every format.
  if (usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_DMAP))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !(f->flags & kFmtRenderTarget))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_LEGACYBUMPMAP) && !(f->flags & kFmtBump)) return D3DERR_NOTAVAILABLE;
  // Compressed formats with AUTOGENMIPMAP return a success code that says the format works but its
  // mip levels will not be generated.
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (f->flags & kFmtCompressed)) return D3DOK_NOAUTOGEN;
  return D3D_OK;
}

// Only the absence of multisampling is offered, with one quality level. The windowed flag is
// ignored.
HRESULT CDirect3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                               D3DMULTISAMPLE_TYPE ms, DWORD* pQualityLevels) {
  if (!ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !FindFormat(format)) return D3DERR_NOTAVAILABLE;
  if (ms != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  if (pQualityLevels) *pQualityLevels = 1;
  return D3D_OK;
}

// Any render-target format pairs with any depth format. Sizes and bit depths are not compared.
HRESULT CDirect3D9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT rtFormat, D3DFORMAT dsFormat) {
  if (!ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  const FormatInfo* rt = FindFormat(rtFormat);
  const FormatInfo* ds = FindFormat(dsFormat);
  if (!rt || !(rt->flags & kFmtRenderTarget) || !ds || !(ds->flags & kFmtDepth)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Any conversion between two render-target formats is accepted, and nothing else.
HRESULT CDirect3D9::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT src, D3DFORMAT dst) {
  if (!ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const FormatInfo* s = FindFormat(src);
  const FormatInfo* d = FindFormat(dst);
  if (!s || !d || !(s->flags & kFmtRenderTarget) || !(d->flags & kFmtRenderTarget)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// The group size passed is the adapter count, so adapter 0 reports every adapter as part of its
// group.
HRESULT CDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* pCaps) {
  if (!pCaps || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  FillCaps(*pCaps, adapter, GetAdapterCount());
  return D3D_OK;
}

// Gives null for an invalid adapter, and for the virtual adapter made when no monitor was found.
HMONITOR CDirect3D9::GetAdapterMonitor(UINT adapter) {
  if (!ValidAdapter(adapter)) return nullptr;
  return Adapters()[adapter].monitor;
}

// *ppDevice is set to null before any other test, so every later failure leaves it null.
HRESULT CDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                 D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** ppDevice) {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = nullptr;
  if (!pp || !ValidAdapter(adapter)) return Fail("CreateDevice", D3DERR_INVALIDCALL, "bad adapter or parameters");
  if (type != D3DDEVTYPE_HAL) return Fail("CreateDevice", D3DERR_NOTAVAILABLE, "only the HAL device exists");
  // Exactly one of the three vertex processing flags must be set. For example, SOFTWARE|HARDWARE
  // matches none of the three single values and fails, and so does no flag at all. The chosen flag
  // goes on to CDevice::Create inside flags, unchanged.
  const DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                            D3DCREATE_MIXED_VERTEXPROCESSING);
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING) {
    return Fail("CreateDevice", D3DERR_INVALIDCALL, "exactly one vertex processing flag is needed");
  }
  return CDevice::Create(this, adapter, focus, flags, pp, ppDevice);
}

}  // namespace bqd3d9
