// The device-state dump.
//
//   name tables      render, texture-stage and sampler states, transforms
//   value texts      per state kind, from the value tables
//   files            the six writers and the texture images
//   DumpDeviceState
#include "DeviceStateDump.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Graphics/DeviceStateManager.h"
#include "Utils/Utils.h"

namespace DeviceStateDump {

namespace {

struct Entry {
  DWORD value;
  const char* text;
};
using Table = std::initializer_list<Entry>;

// The entry's text, or nullptr when the table lacks the value.
const char* Find(Table table, DWORD value) {
  for (const Entry& e : table)
    if (e.value == value) return e.text;
  return nullptr;
}

std::string Format(const char* format, DWORD value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
  return buffer;
}

std::string Undefined(DWORD state) { return Format("Undefined: %u", state); }

std::string FromTable(Table table, DWORD value) {
  const char* text = Find(table, value);
  return text ? text : "";
}

std::string Hex(DWORD value) { return Format("0x%08x", value); }

std::string FloatBits(DWORD value) {
  float f;
  std::memcpy(&f, &value, sizeof f);
  char buffer[64];
  ScopedClassicNumbers classic;
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
  return buffer;
}

bool In(DWORD state, std::initializer_list<DWORD> states) {
  for (DWORD s : states)
    if (s == state) return true;
  return false;
}

const Table kRenderStateNames = {
    {7, "ZEnable"},
    {8, "FillMode"},
    {9, "ShadeMode"},
    {14, "ZWriteEnable"},
    {15, "AlphaTestEnable"},
    {16, "LastPixel"},
    {19, "SrcBlend"},
    {20, "DestBlend"},
    {22, "CullMode"},
    {23, "ZFunc"},
    {24, "AlphaRef"},
    {25, "AlphaFunc"},
    {26, "DitherEnable"},
    {27, "AlphaBlendEnable"},
    {28, "FogEnable"},
    {29, "SpecularEnable"},
    {34, "FogColor"},
    {35, "FogTableMode"},
    {36, "FogStart"},
    {37, "FogEnd"},
    {38, "FogDensity"},
    {48, "RangeFogEnable"},
    {52, "StencilEnable"},
    {53, "StencilFail"},
    {54, "StencilZFail"},
    {55, "StencilPass"},
    {56, "StencilFunc"},
    {57, "StencilRef"},
    {58, "StencilMask"},
    {59, "StencilWriteMask"},
    {60, "TextureFactor"},
    {128, "Wrap0"},
    {129, "Wrap1"},
    {130, "Wrap2"},
    {131, "Wrap3"},
    {132, "Wrap4"},
    {133, "Wrap5"},
    {134, "Wrap6"},
    {135, "Wrap7"},
    {136, "Clipping"},
    {137, "Lighting"},
    {139, "Ambient"},
    {140, "FogVertexMode"},
    {141, "ColorVertex"},
    {142, "LocalViewer"},
    {143, "NormalizeNormals"},
    {145, "DiffuseMaterialSource"},
    {146, "SpecularMaterialSource"},
    {147, "AmbientMaterialSource"},
    {148, "EmissiveMaterialSource"},
    {151, "VertexBlend"},
    {152, "ClipPlaneEnable"},
    {154, "PointSize"},
    {155, "PointSizeMin"},
    {156, "PointSpriteEnable"},
    {157, "PointScaleEnable"},
    {158, "PointScaleA"},
    {159, "PointScaleB"},
    {160, "PointScaleC"},
    {161, "MultisampleAntialias"},
    {162, "MustisampleMask"},  // the name older dumps carry; kept so dumps compare
    {163, "PatchEdgeStyle"},
    {165, "DebugMonitorToken"},
    {166, "PointSizeMax"},
    {167, "IndexedVertexBlendEnable"},
    {168, "ColorWriteEnable"},
    {170, "TweenFactor"},
    {171, "BlendOp"},
    {195, "DepthBias"},
};

const Table kBlend = {{1, "Zero"},         {2, "One"},          {3, "SrcColor"},     {4, "InvSrcColor"},
                      {5, "SrcAlpha"},     {6, "InvSrcAlpha"},  {7, "DestAlpha"},    {8, "InvDestAlpha"},
                      {9, "DestColor"},    {10, "InvDestColor"}, {11, "SrcAlphaSat"}, {12, "BothSrcAlpha"},
                      {13, "BothInvSrcAlpha"}};
const Table kFill = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const Table kShade = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
const Table kCull = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const Table kCompare = {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                        {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
const Table kFog = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const Table kStencil = {{1, "Keep"},    {2, "Zero"},   {3, "Replace"}, {4, "IncrSat"},
                        {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},    {8, "Decr"}};
const Table kMaterialSource = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
const Table kVertexBlend = {{0, "Disable"},   {1, "1Weights"},   {2, "2Weights"},
                            {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
const Table kPatchEdge = {{0, "Discrete"}, {1, "Continuous"}};
const Table kBlendOp = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};

const Table kTextureStageStateNames = {
    {1, "ColorOp"},       {2, "ColorArg1"},     {3, "ColorArg2"},      {4, "AlphaOp"},
    {5, "AlphaArg1"},     {6, "AlphaArg2"},     {7, "BumpenvMat00"},   {8, "BumpenvMat01"},
    {9, "BumpenvMat10"},  {10, "BumpenvMat11"}, {11, "TexcoordIndex"}, {22, "BumpenvScale"},
    {23, "BumpenvLoffSet"}, {24, "TextureTransformFlags"}, {26, "ColorArg0"}, {27, "AlphaArg0"},
    {28, "ResultArg"},
};

const Table kTextureOp = {{1, "Disable"},
                          {2, "SelectArg1"},
                          {3, "SelectArg2"},
                          {4, "Modulate"},
                          {5, "Modulate2x"},
                          {6, "Modulate4x"},
                          {7, "Add"},
                          {8, "AddSigned"},
                          {9, "AddSigned2x"},
                          {10, "Subtract"},
                          {11, "AddSmooth"},
                          {12, "BlendDiffuseAlpha"},
                          {13, "BlendTextureAlpha"},
                          {14, "BlendFactorAlpha"},
                          {15, "BlendTextureAlphaPM"},
                          {16, "BlendCurrentAlpha"},
                          {17, "Premodulate"},
                          {18, "ModulateAlpha_AddColor"},
                          {19, "ModulateAlpha_AddAlpha"},
                          {20, "ModulateInvAlpha_AddColor"},
                          {21, "ModulateInvColor_AddAlpha"},
                          {22, "BumpenvMap"},
                          {23, "BumpenvMapLuminance"},
                          {24, "DotProduct3"},
                          {25, "MultiplyAdd"},
                          {26, "Lerp"}};
// The whole value is looked up: an argument with modifier bits has no text.
const Table kTextureArg = {{0, "Diffuse"}, {1, "Current"},     {2, "Texture"},     {3, "TFactor"},
                           {4, "Specular"}, {5, "Temp"},       {15, "SelectMask"}, {16, "Complement"},
                           {32, "AlphaReplicate"}};
const Table kTransformFlags = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                               {3, "Count3"},  {4, "Count4"}, {256, "Projected"}};

const Table kSamplerStateNames = {{1, "AddressU"},   {2, "AddressV"},      {3, "AddressW"},
                                  {4, "BorderColor"}, {5, "MagFilter"},    {6, "MinFilter"},
                                  {7, "MipFilter"},  {8, "MipMapLodBias"}, {9, "MaxMipLevel"},
                                  {10, "MaxAnisotropy"}};
const Table kAddress = {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
const Table kFilter = {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};

const Table kTransformNames = {{2, "View"},     {3, "Projection"}, {16, "Texture0"}, {17, "Texture1"},
                               {18, "Texture2"}, {19, "Texture3"}, {20, "Texture4"}, {21, "Texture5"},
                               {22, "Texture6"}, {23, "Texture7"}, {256, "World"},   {257, "World1"},
                               {258, "World2"},  {259, "World3"}};

const char* const kFaceNames[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

// A text file written whole; null when it cannot be created.
class OutFile {
 public:
  explicit OutFile(const std::string& path) : m_pFile(std::fopen(path.c_str(), "w")) {}
  ~OutFile() {
    if (m_pFile) std::fclose(m_pFile);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  explicit operator bool() const { return m_pFile != nullptr; }
  FILE* get() const { return m_pFile; }
  // Closes the file; false when a write or the close failed.
  bool Finish() {
    const bool ok = !std::ferror(m_pFile);
    const bool closed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    return ok && closed;
  }

 private:
  FILE* m_pFile;
};

void WriteMatrix(FILE* f, const D3DMATRIX& m) {
  ScopedClassicNumbers classic;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) std::fprintf(f, "%f ", static_cast<double>(m.m[r][c]));
    std::fputc('\n', f);
  }
}

bool SaveSurface(IDirect3DSurface9* surface, const std::string& path) {
  return SUCCEEDED(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr));
}

// Shader identities as fixed-width hexadecimal (0 when none), the same on
// every C library.
std::string PointerText(const void* p) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "0x%0*" PRIXPTR, static_cast<int>(sizeof(void*) * 2),
                reinterpret_cast<uintptr_t>(p));
  return buffer;
}

}  // namespace

const DWORD kRenderStateList[69] = {7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,
                                    28,  29,  34,  35,  36,  37,  38,  195, 48,  52,  53,  54,  55,  56,
                                    57,  58,  59,  60,  128, 129, 130, 131, 132, 133, 134, 135, 136, 137,
                                    139, 140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154, 155, 156,
                                    157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171};
const DWORD kTextureStageStateList[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28};

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

std::string RenderStateName(DWORD state) {
  const char* name = Find(kRenderStateNames, state);
  return name ? name : Undefined(state);
}

std::string TextureStageStateName(DWORD state) {
  const char* name = Find(kTextureStageStateNames, state);
  return name ? name : Undefined(state);
}

std::string SamplerStateName(DWORD state) {
  const char* name = Find(kSamplerStateNames, state);
  return name ? name : Undefined(state);
}

std::string TransformName(DWORD transform) {
  const char* name = Find(kTransformNames, transform);
  return name ? name : "Undefined";
}

// ---------------------------------------------------------------------------
// Value texts
// ---------------------------------------------------------------------------

std::string RenderStateValueText(DWORD state, DWORD value) {
  if (In(state, {7, 14, 15, 16, 26, 27, 28, 29, 48, 52, 136, 137, 141, 142, 143, 152, 156, 157, 161, 165, 167,
                 168}))
    return value != 0 ? "True" : "False";
  if (state == 8) return FromTable(kFill, value);
  if (state == 9) return FromTable(kShade, value);
  if (state == 19 || state == 20) return FromTable(kBlend, value);
  if (state == 22) return FromTable(kCull, value);
  if (In(state, {23, 25, 56})) return FromTable(kCompare, value);
  if (state == 35 || state == 140) return FromTable(kFog, value);
  if (In(state, {53, 54, 55})) return FromTable(kStencil, value);
  if (In(state, {145, 146, 147, 148})) return FromTable(kMaterialSource, value);
  if (state == 151) return FromTable(kVertexBlend, value);
  if (state == 163) return FromTable(kPatchEdge, value);
  if (state == 171) return FromTable(kBlendOp, value);
  if (In(state, {24, 34, 57, 58, 59, 60, 139, 162, 195}) || (state >= 128 && state <= 135)) return Hex(value);
  if (In(state, {36, 37, 38, 154, 155, 158, 159, 160, 166, 170})) return FloatBits(value);
  return Undefined(state);
}

std::string TextureStageStateValueText(DWORD state, DWORD value) {
  if (state == 1 || state == 4) return FromTable(kTextureOp, value);
  if (In(state, {2, 3, 5, 6, 26, 27, 28})) return FromTable(kTextureArg, value);
  if (In(state, {7, 8, 9, 10, 22, 23})) return FloatBits(value);
  if (state == 11) return Hex(value);
  if (state == 24) return FromTable(kTransformFlags, value);
  return Undefined(state);
}

std::string SamplerStateValueText(DWORD state, DWORD value) {
  if (state >= 1 && state <= 3) return FromTable(kAddress, value);
  if (state >= 5 && state <= 7) return FromTable(kFilter, value);
  if (state == 8) return FloatBits(value);
  if (state == 4 || state == 9 || state == 10) return Hex(value);
  return Undefined(state);
}

std::string MatrixToText(const D3DMATRIX& matrix) {
  std::string text;
  char buffer[64];
  ScopedClassicNumbers classic;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      std::snprintf(buffer, sizeof buffer, c < 3 ? "%f, " : "%f\n", static_cast<double>(matrix.m[r][c]));
      text += buffer;
    }
  }
  return text;
}

std::string DescribeRenderState(IDirect3DDevice9* device, DWORD state) {
  DWORD value = 0;
  if (device) device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value);
  return RenderStateValueText(state, value);
}

std::string DescribeTextureStageState(IDirect3DDevice9* device, DWORD stage, DWORD state) {
  DWORD value = 0;
  if (device) device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), &value);
  return TextureStageStateValueText(state, value);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool WriteRenderStates(IDirect3DDevice9* device, const std::string& path) {
  OutFile f(path);
  if (!f) return false;
  for (DWORD state : kRenderStateList) {
    DWORD value = 0;
    device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value);
    std::fprintf(f.get(), "%s = %s\n", RenderStateName(state).c_str(), RenderStateValueText(state, value).c_str());
  }
  return f.Finish();
}

bool WriteTextureStageStates(IDirect3DDevice9* device, const std::string& path) {
  OutFile f(path);
  if (!f) return false;
  for (DWORD stage = 0; stage < 8; ++stage) {
    std::fprintf(f.get(), "Stage: %u\n", static_cast<unsigned>(stage));
    for (DWORD state : kTextureStageStateList) {
      DWORD value = 0;
      device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), &value);
      std::fprintf(f.get(), "\t%s = %s\n", TextureStageStateName(state).c_str(),
                   TextureStageStateValueText(state, value).c_str());
    }
  }
  return f.Finish();
}

bool WriteMatrices(DeviceStateManager* cache, const std::string& path) {
  OutFile f(path);
  if (!f) return false;
  std::fputs("World:\n", f.get());
  WriteMatrix(f.get(), *cache->GetTransform(D3DTS_WORLD));
  std::fputs("View:\n", f.get());
  WriteMatrix(f.get(), *cache->GetTransform(D3DTS_VIEW));
  std::fputs("Projections:\n", f.get());
  WriteMatrix(f.get(), *cache->GetTransform(D3DTS_PROJECTION));
  for (int i = 0; i < 8; ++i) {
    std::fprintf(f.get(), "Texture%02d:\n", i);
    WriteMatrix(f.get(), *cache->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i)));
  }
  return f.Finish();
}

uint32_t SaveTextures(IDirect3DDevice9* device, const std::string& folder) {
  uint32_t written = 0;
  char name[64];
  for (DWORD stage = 0; stage < 8; ++stage) {
    IDirect3DBaseTexture9* texture = nullptr;
    if (FAILED(device->GetTexture(stage, &texture)) || !texture) break;
    const D3DRESOURCETYPE type = texture->GetType();
    const DWORD levels = texture->GetLevelCount();
    if (type == D3DRTYPE_TEXTURE) {
      auto* plain = static_cast<IDirect3DTexture9*>(texture);
      for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(plain->GetSurfaceLevel(level, &surface)) || !surface) continue;
        std::snprintf(name, sizeof name, "Texture_%u_%u.bmp", static_cast<unsigned>(stage),
                      static_cast<unsigned>(level));
        if (SaveSurface(surface, folder + "/" + name)) ++written;
        surface->Release();
      }
    } else if (type == D3DRTYPE_CUBETEXTURE) {
      auto* cube = static_cast<IDirect3DCubeTexture9*>(texture);
      for (DWORD level = 0; level < levels; ++level) {
        for (int face = 0; face < 6; ++face) {
          IDirect3DSurface9* surface = nullptr;
          if (FAILED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface)) || !surface)
            continue;
          std::snprintf(name, sizeof name, "Texture_%u_%s_%u.bmp", static_cast<unsigned>(stage), kFaceNames[face],
                        static_cast<unsigned>(level));
          if (SaveSurface(surface, folder + "/" + name)) ++written;
          surface->Release();
        }
      }
    }
    texture->Release();
  }
  return written;
}

bool WriteMaterial(IDirect3DDevice9* device, const std::string& path) {
  D3DMATERIAL9 material{};
  device->GetMaterial(&material);
  OutFile f(path);
  if (!f) return false;
  ScopedClassicNumbers classic;
  auto line = [&](const char* label, const D3DCOLORVALUE& c) {
    std::fprintf(f.get(), "%s: R:%f G:%f B:%f A:%f\n", label, static_cast<double>(c.r), static_cast<double>(c.g),
                 static_cast<double>(c.b), static_cast<double>(c.a));
  };
  line("Ambient", material.Ambient);
  line("Diffuse", material.Diffuse);
  line("Emissive", material.Emissive);
  line("Specular", material.Specular);
  std::fprintf(f.get(), "Power: %f\n", static_cast<double>(material.Power));
  return f.Finish();
}

bool WriteShaders(IDirect3DDevice9* device, const std::string& path) {
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
  device->GetVertexShader(&vertexShader);
  device->GetPixelShader(&pixelShader);
  OutFile f(path);
  bool ok = false;
  if (f) {
    std::fprintf(f.get(), "VertexShader: %s\n", PointerText(vertexShader).c_str());
    std::fprintf(f.get(), "PixelShader: %s\n", PointerText(pixelShader).c_str());
    ok = f.Finish();
  }
  if (vertexShader) vertexShader->Release();
  if (pixelShader) pixelShader->Release();
  return ok;
}

// ---------------------------------------------------------------------------
// Folder names
// ---------------------------------------------------------------------------

std::string SanitizeFolderName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool onlyDots = true;
  for (char ch : name) {
    const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                      ch == '_' || ch == '.' || ch == '-';
    out += keep ? ch : '_';
    if (out.back() != '.') onlyDots = false;
  }
  if (onlyDots) {
    for (char& ch : out) ch = '_';
    if (out.empty()) out.push_back('_');
  }
  return out;
}

std::string MakeFolderName(std::string_view objectName, uint32_t mesh, uint32_t pass) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "_Mesh%02u_Pass%02u", static_cast<unsigned>(mesh),
                static_cast<unsigned>(pass));
  return SanitizeFolderName(objectName) + suffix;
}

}  // namespace DeviceStateDump

void DumpDeviceState(const char* folder) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = cache->GetDevice();
  if (!device) return;
  const std::string dir = DeviceStateDump::SanitizeFolderName(folder ? folder : "");
  CreateDirectoryA(dir.c_str(), nullptr);  // an existing folder is fine
  DeviceStateDump::WriteRenderStates(device, dir + "/RenderStates.txt");
  DeviceStateDump::WriteTextureStageStates(device, dir + "/TextureStageStates.txt");
  DeviceStateDump::WriteMatrices(cache, dir + "/Matrices.txt");
  DeviceStateDump::SaveTextures(device, dir);
  DeviceStateDump::WriteMaterial(device, dir + "/Material.txt");
  DeviceStateDump::WriteShaders(device, dir + "/Shaders.txt");
}
