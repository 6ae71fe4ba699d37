// The system report in the log (adapter identifier, every capability, the
// supported texture and depth formats), format names and video memory.
#include "SystemReport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "D3DApplication.h"
#include "Log.h"
#include "d3d9/video_memory.h"
#include <ddraw.h>
#include "display/monitors.h"

namespace {

// Pairs a format value with its printable name for GetD3DFormatName's lookup.
struct FormatName {
  D3DFORMAT format;
  const char* name;
};

// Builds both halves from one token: BQ_FORMAT(DXT1) expands to {D3DFMT_DXT1, "D3DFMT_DXT1"}, so a
// name can't drift from its value.
#define BQ_FORMAT(f) {D3DFMT_##f, "D3DFMT_" #f}
// Searched front to back, so the first entry for a value wins. Formats missing here, such as
// D3DFMT_D32F_LOCKABLE and D3DFMT_D24FS8, print as "UNKNOWN FORMAT".
const FormatName kFormatNames[] = {
    BQ_FORMAT(UNKNOWN),     BQ_FORMAT(R8G8B8),       BQ_FORMAT(A8R8G8B8),      BQ_FORMAT(X8R8G8B8),
    BQ_FORMAT(R5G6B5),      BQ_FORMAT(X1R5G5B5),     BQ_FORMAT(A1R5G5B5),      BQ_FORMAT(A4R4G4B4),
    BQ_FORMAT(R3G3B2),      BQ_FORMAT(A8),           BQ_FORMAT(A8R3G3B2),      BQ_FORMAT(X4R4G4B4),
    BQ_FORMAT(A8P8),        BQ_FORMAT(P8),           BQ_FORMAT(L8),            BQ_FORMAT(A8L8),
    BQ_FORMAT(A4L4),        BQ_FORMAT(V8U8),         BQ_FORMAT(L6V5U5),        BQ_FORMAT(X8L8V8U8),
    BQ_FORMAT(Q8W8V8U8),    BQ_FORMAT(V16U16),       BQ_FORMAT(UYVY),          BQ_FORMAT(YUY2),
    BQ_FORMAT(DXT1),        BQ_FORMAT(DXT2),         BQ_FORMAT(DXT3),          BQ_FORMAT(DXT4),
    BQ_FORMAT(DXT5),        BQ_FORMAT(D16_LOCKABLE), BQ_FORMAT(D32),           BQ_FORMAT(D15S1),
    BQ_FORMAT(D24S8),       BQ_FORMAT(D24X8),        BQ_FORMAT(D24X4S4),       BQ_FORMAT(D16),
    BQ_FORMAT(L16),         BQ_FORMAT(D32_LOCKABLE), BQ_FORMAT(S8_LOCKABLE),   BQ_FORMAT(VERTEXDATA),
    BQ_FORMAT(INDEX16),     BQ_FORMAT(INDEX32),      BQ_FORMAT(Q16W16V16U16),  BQ_FORMAT(MULTI2_ARGB8),
    BQ_FORMAT(R16F),        BQ_FORMAT(G16R16F),      BQ_FORMAT(A16B16G16R16F), BQ_FORMAT(R32F),
    BQ_FORMAT(G32R32F),     BQ_FORMAT(A32B32G32R32F), BQ_FORMAT(CxV8U8),
};
#undef BQ_FORMAT

// The texture formats LogSupportedTextureFormats tests, in the order they are logged; the float,
// index and depth formats of the name table are not tested.
const D3DFORMAT kTextureCandidates[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
    D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
    D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
    D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
};

// Carries its own name so that depth formats absent from kFormatNames still print correctly.
struct DepthCandidate {
  D3DFORMAT format;
  const char* name;
};
// Tested in this order by LogSupportedDepthFormats; the two float depth formats here would
// otherwise print as "UNKNOWN FORMAT".
const DepthCandidate kDepthCandidates[] = {
    {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"}, {D3DFMT_D32, "D3DFMT_D32"},
    {D3DFMT_D15S1, "D3DFMT_D15S1"},               {D3DFMT_D24S8, "D3DFMT_D24S8"},
    {D3DFMT_D16, "D3DFMT_D16"},                   {D3DFMT_D24X8, "D3DFMT_D24X8"},
    {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},           {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE"},
    {D3DFMT_D24FS8, "D3DFMT_D24FS8"},
};

}  // namespace

// A linear scan of kFormatNames. D3DFMT_UNKNOWN itself has an entry and prints as
// "D3DFMT_UNKNOWN"; only values absent from the table give "UNKNOWN FORMAT".
const char* GetD3DFormatName(D3DFORMAT format) {
  for (const FormatName& entry : kFormatNames) {
    if (entry.format == format) return entry.name;
  }
  return "UNKNOWN FORMAT";
}

void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& id) {
  CLog* log = GetProgramLog();
  // Without an application object, the memory line reports 0MB.
  const uint64_t memory = g_pApplication ? g_pApplication->GetVideoMemory() : 0;
  LogMessage(log, "Adapter description: %s\n", id.Description);
  // Whole megabytes, truncated: 268435456 bytes prints as 256, and 1048575 bytes prints as 0.
  LogMessage(log, "Free video memory: %uMB\n", static_cast<unsigned>(memory / 1048576u));
  LogMessage(log, "Chipset VendorId: %u(%x)\n", unsigned(id.VendorId), unsigned(id.VendorId));
  LogMessage(log, "Chipset DeviceId: %u(%x)\n", unsigned(id.DeviceId), unsigned(id.DeviceId));
  LogMessage(log, "Chipset SubSysId: %u(%x)\n", unsigned(id.SubSysId), unsigned(id.SubSysId));
  LogMessage(log, "Chipset Revision: %u(%x)\n", unsigned(id.Revision), unsigned(id.Revision));
  LogMessage(log, "Driver description: %s\n", id.Driver);
  LogMessage(log, "Driver WHQLLevel: %u\n", unsigned(id.WHQLLevel));
  // The 64-bit driver version is split into four 16-bit fields. HighPart 0x00060014 with LowPart
  // 0x000A0C5A prints Product ID 6, Version 20.10 and Build 3162.
  const DWORD high = static_cast<DWORD>(id.DriverVersion.HighPart);
  const DWORD low = id.DriverVersion.LowPart;
  LogMessage(log, "Product ID: %u\n", unsigned(high >> 16));
  LogMessage(log, "Version: %u.%u\n", unsigned(high & 0xFFFF), unsigned(low >> 16));
  LogMessage(log, "Build: %u\n", unsigned(low & 0xFFFF));
}

// Writes every field of the caps held in m_DeviceCaps, so they must be filled before this is
// called; flag fields print as plain decimal numbers.
void CD3DApplication::LogDeviceCaps() {
  CLog* log = GetProgramLog();
  const D3DCAPS9& c = m_DeviceCaps;
  LogMessage(log, "Caps = %u\n", unsigned(c.Caps));
  LogMessage(log, "Caps2 = %u\n", unsigned(c.Caps2));
  LogMessage(log, "Caps3 = %u\n", unsigned(c.Caps3));
  LogMessage(log, "CursorCaps = %u\n", unsigned(c.CursorCaps));
  LogMessage(log, "DevCaps = %u\n", unsigned(c.DevCaps));
  LogMessage(log, "PrimitiveMiscCaps = %u\n", unsigned(c.PrimitiveMiscCaps));
  LogMessage(log, "RasterCaps = %u\n", unsigned(c.RasterCaps));
  LogMessage(log, "ZCmpCaps = %u\n", unsigned(c.ZCmpCaps));
  LogMessage(log, "SrcBlendCaps = %u\n", unsigned(c.SrcBlendCaps));
  LogMessage(log, "DestBlendCaps = %u\n", unsigned(c.DestBlendCaps));
  LogMessage(log, "AlphaCmpCaps = %u\n", unsigned(c.AlphaCmpCaps));
  LogMessage(log, "ShadeCaps = %u\n", unsigned(c.ShadeCaps));
  LogMessage(log, "TextureCaps = %u\n", unsigned(c.TextureCaps));
  LogMessage(log, "TextureFilterCaps = %u\n", unsigned(c.TextureFilterCaps));
  LogMessage(log, "CubeTextureFilterCaps = %u\n", unsigned(c.CubeTextureFilterCaps));
  LogMessage(log, "VolumeTextureFilterCaps = %u\n", unsigned(c.VolumeTextureFilterCaps));
  LogMessage(log, "TextureAddressCaps = %u\n", unsigned(c.TextureAddressCaps));
  LogMessage(log, "VolumeTextureAddressCaps = %u\n", unsigned(c.VolumeTextureAddressCaps));
  LogMessage(log, "LineCaps = %u\n", unsigned(c.LineCaps));
  LogMessage(log, "MaxTextureWidth = %u\n", unsigned(c.MaxTextureWidth));
  LogMessage(log, "MaxTextureHeight = %u\n", unsigned(c.MaxTextureHeight));
  LogMessage(log, "MaxVolumeExtent = %u\n", unsigned(c.MaxVolumeExtent));
  LogMessage(log, "MaxTextureRepeat = %u\n", unsigned(c.MaxTextureRepeat));
  LogMessage(log, "MaxTextureAspectRatio = %u\n", unsigned(c.MaxTextureAspectRatio));
  LogMessage(log, "MaxAnisotropy = %u\n", unsigned(c.MaxAnisotropy));
  // Float caps are widened to double, as printf-style formatting expects for %f.
  LogMessage(log, "MaxVertexW = %f\n", double(c.MaxVertexW));
  LogMessage(log, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", double(c.GuardBandLeft), double(c.GuardBandTop),
             double(c.GuardBandRight), double(c.GuardBandBottom));
  LogMessage(log, "ExtentsAdjust = %f\n", double(c.ExtentsAdjust));
  LogMessage(log, "StencilCaps = %u\n", unsigned(c.StencilCaps));
  LogMessage(log, "FVFCaps = %u\n", unsigned(c.FVFCaps));
  LogMessage(log, "TextureOpCaps = %u\n", unsigned(c.TextureOpCaps));
  LogMessage(log, "MaxTextureBlendStages = %u\n", unsigned(c.MaxTextureBlendStages));
  LogMessage(log, "MaxSimultaneousTextures = %u\n", unsigned(c.MaxSimultaneousTextures));
  LogMessage(log, "VertexProcessingCaps = %u\n", unsigned(c.VertexProcessingCaps));
  LogMessage(log, "MaxActiveLights = %u\n", unsigned(c.MaxActiveLights));
  LogMessage(log, "MaxUserClipPlanes = %u\n", unsigned(c.MaxUserClipPlanes));
  LogMessage(log, "MaxVertexBlendMatrices = %u\n", unsigned(c.MaxVertexBlendMatrices));
  LogMessage(log, "MaxVertexBlendMatrixIndex = %u\n", unsigned(c.MaxVertexBlendMatrixIndex));
  // MaxPointSize is a float; the cast truncates it, so 1.5 prints as 1.
  LogMessage(log, "MaxPointSize = %u\n", static_cast<unsigned>(c.MaxPointSize));
  LogMessage(log, "MaxPrimitiveCount = %u\n", unsigned(c.MaxPrimitiveCount));
  LogMessage(log, "MaxVertexIndex = %u\n", unsigned(c.MaxVertexIndex));
  LogMessage(log, "MaxStreams = %u\n", unsigned(c.MaxStreams));
  LogMessage(log, "MaxStreamStride = %u\n", unsigned(c.MaxStreamStride));
  // The macros take the major and minor bytes of the version token: 0xFFFE0300 prints as 3.0.
  LogMessage(log, "VertexShaderVersion = %u.%u\n", unsigned(D3DSHADER_VERSION_MAJOR(c.VertexShaderVersion)),
             unsigned(D3DSHADER_VERSION_MINOR(c.VertexShaderVersion)));
  LogMessage(log, "MaxVertexShaderConst = %u\n", unsigned(c.MaxVertexShaderConst));
  LogMessage(log, "PixelShaderVersion = %u.%u\n", unsigned(D3DSHADER_VERSION_MAJOR(c.PixelShaderVersion)),
             unsigned(D3DSHADER_VERSION_MINOR(c.PixelShaderVersion)));
  LogMessage(log, "PixelShader1xMaxValue = %f\n", double(c.PixelShader1xMaxValue));
  LogMessage(log, "DevCaps2 = %u\n", unsigned(c.DevCaps2));
  LogMessage(log, "MasterAdapterOrdinal = %u\n", unsigned(c.MasterAdapterOrdinal));
  LogMessage(log, "AdapterOrdinalInGroup = %u\n", unsigned(c.AdapterOrdinalInGroup));
  LogMessage(log, "NumberOfAdaptersInGroup = %u\n", unsigned(c.NumberOfAdaptersInGroup));
  LogMessage(log, "DeclTypes = %u\n", unsigned(c.DeclTypes));
  LogMessage(log, "NumSimultaneousRTs = %u\n", unsigned(c.NumSimultaneousRTs));
  LogMessage(log, "StretchRectFilterCaps = %u\n", unsigned(c.StretchRectFilterCaps));
  LogMessage(log, "VS20Caps.Caps = %u\n", unsigned(c.VS20Caps.Caps));
  // These flow-control and temp counts are signed fields, hence %i.
  LogMessage(log, "VS20Caps.DynamicFlowControlDepth = %i\n", int(c.VS20Caps.DynamicFlowControlDepth));
  LogMessage(log, "VS20Caps.NumTemps = %i\n", int(c.VS20Caps.NumTemps));
  LogMessage(log, "VS20Caps.StaticFlowControlDepth = %i\n", int(c.VS20Caps.StaticFlowControlDepth));
  LogMessage(log, "PS20Caps.Caps = %u\n", unsigned(c.PS20Caps.Caps));
  LogMessage(log, "PS20Caps.DynamicFlowControlDepth = %i\n", int(c.PS20Caps.DynamicFlowControlDepth));
  LogMessage(log, "PS20Caps.NumTemps = %i\n", int(c.PS20Caps.NumTemps));
  LogMessage(log, "PS20Caps.StaticFlowControlDepth = %i\n", int(c.PS20Caps.StaticFlowControlDepth));
  LogMessage(log, "PS20Caps.NumInstructionSlots = %i\n", int(c.PS20Caps.NumInstructionSlots));
  LogMessage(log, "VertexTextureFilterCaps = %u\n", unsigned(c.VertexTextureFilterCaps));
  LogMessage(log, "MaxVShaderInstructionsExecuted = %u\n", unsigned(c.MaxVShaderInstructionsExecuted));
  LogMessage(log, "MaxPShaderInstructionsExecuted = %u\n", unsigned(c.MaxPShaderInstructionsExecuted));
  LogMessage(log, "MaxVertexShader30InstructionSlots = %u\n", unsigned(c.MaxVertexShader30InstructionSlots));
  LogMessage(log, "MaxPixelShader30InstructionSlots = %u\n", unsigned(c.MaxPixelShader30InstructionSlots));
  // The blank line closes the caps block in the log.
  LogMessage(log, "\n");
}

// Tests each candidate as a HAL texture on adapter 0 with the given usage against adapterFormat,
// logs the accepted names and returns how many there were; 0 when there is no Direct3D object.
int CD3DApplication::LogSupportedTextureFormats(DWORD usage, D3DFORMAT adapterFormat) {
  if (!m_pD3D) return 0;
  int count = 0;
  for (D3DFORMAT format : kTextureCandidates) {
    // Adapter 0 is always tested, whichever adapter the caller is rendering on.
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, format))) {
      LogMessage(GetProgramLog(), "%s\n", GetD3DFormatName(format));
      ++count;
    }
  }
  return count;
}

// Like the texture check, but as a depth-stencil surface on adapter 0. It logs the candidate's own
// name and returns the number accepted.
int CD3DApplication::LogSupportedDepthFormats(D3DFORMAT adapterFormat) {
  if (!m_pD3D) return 0;
  int count = 0;
  for (const DepthCandidate& c : kDepthCandidates) {
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                            c.format))) {
      LogMessage(GetProgramLog(), "%s\n", c.name);
      ++count;
    }
  }
  return count;
}

namespace {

// Shared between GetVideoMemorySize and the enumeration callback: the monitor to match and the
// driver name found for it.
struct DriverSearch {
  HMONITOR monitor;
  std::string driverName;
};

// Called by DirectDrawEnumerateExA once per device; context is the DriverSearch passed in.
BOOL WINAPI KeepDriverOfMonitor(GUID*, LPSTR, LPSTR driverName, LPVOID context, HMONITOR monitor) {
  auto* search = static_cast<DriverSearch*>(context);
  // strnlen bounds the copy to 512 characters; since each match overwrites the last, the final
  // matching device is the one kept.
  if (monitor == search->monitor && driverName) search->driverName.assign(driverName, strnlen(driverName, 512));
  // TRUE continues the enumeration through every device.
  return TRUE;
}

}  // namespace

// The display device behind the monitor is asked of DirectDraw first, as on
// the platform; here DirectDraw lists no devices and has no memory figure,
// so the memory is what the GL renderer reports for a monitor of the layer's
// list (there is no WMI either).
HRESULT GetVideoMemorySize(HMONITOR monitor, uint64_t* bytes) {
  // The result is zeroed before any work, so every failure leaves 0 in a non-null bytes.
  if (bytes) *bytes = 0;
  if (!bytes) return E_FAIL;
  // ddraw.dll is loaded only for this enumeration and freed right after.
  if (HMODULE ddraw = LoadLibraryA("ddraw.dll")) {
    DriverSearch search{monitor, {}};
    // DDENUM_ATTACHEDSECONDARYDEVICES extends the list to devices driving secondary monitors, not
    // only the primary one.
    if (auto enumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(GetProcAddress(ddraw, "DirectDrawEnumerateExA")))
      enumerate(&KeepDriverOfMonitor, &search, DDENUM_ATTACHEDSECONDARYDEVICES);
    FreeLibrary(ddraw);
  }
  // A monitor outside the display layer's list fails with *bytes still 0.
  if (platform::display::MonitorIndexFromHandle(monitor) < 0) return E_FAIL;
  *bytes = bqd3d9::GetRendererVideoMemory();
  // A renderer figure of 0 is treated as failure, so callers get S_OK only with a usable size.
  return *bytes != 0 ? S_OK : E_FAIL;
}

// The total memory of DirectDraw's video-memory surfaces, 0 when the
// library, the object or the figure is missing (this system's DirectDraw
// reports none).
uint64_t GetDirectDrawVideoMemory() {
  // Each call loads and frees the library, creating a fresh DirectDraw object; nothing is cached.
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  if (!ddraw) return 0;
  uint64_t total = 0;
  auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(GetProcAddress(ddraw, "DirectDrawCreateEx"));
  LPDIRECTDRAW7 directDraw = nullptr;
  // A null GUID asks for the primary display driver.
  if (create && SUCCEEDED(create(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr)) &&
      directDraw) {
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_VIDEOMEMORY;
    DWORD memory = 0;
    // Only the total is requested, as free memory is passed null. The figure is a DWORD, so it
    // never exceeds 4294967295 bytes.
    if (SUCCEEDED(directDraw->GetAvailableVidMem(&caps, &memory, nullptr))) total = memory;
    directDraw->Release();
  }
  FreeLibrary(ddraw);
  return total;
}

// Prefers the figure cached in m_nVideoMemory and otherwise asks DirectDraw on each call.
uint64_t CD3DApplication::GetVideoMemory() {
  // Both -1 and 0 count as no cached figure, which sends the call to DirectDraw.
  if (m_nVideoMemory != -1 && m_nVideoMemory != 0) return static_cast<uint64_t>(m_nVideoMemory);
  return GetDirectDrawVideoMemory();
}
