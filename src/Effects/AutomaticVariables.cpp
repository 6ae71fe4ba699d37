// The values a material writes into effect variables before each pass.
//
// Sections: the name table, map bindings, binding and refresh, the values,
// the light variables, the normalization cube map.
#include <d3dx9math.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "DeviceObject.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "Material.h"
#include "MaterialEffect.h"
#include "Scene/Camera.h"
#include "Scene/Light.h"
#include "Scene/LightSet.h"

namespace {

float FloatBits(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A D3DCOLOR as (R, G, B, A), each byte / 255.
D3DXVECTOR4 ColorVector(DWORD color) {
  const float k = 1.0f / 255.0f;
  return D3DXVECTOR4(static_cast<float>((color >> 16) & 0xFF) * k, static_cast<float>((color >> 8) & 0xFF) * k,
                     static_cast<float>(color & 0xFF) * k, static_cast<float>((color >> 24) & 0xFF) * k);
}

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

// Row-vector product a x b.
D3DXMATRIX Product(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  D3DXMATRIX p;
  D3DXMatrixMultiply(&p, &a, &b);
  return p;
}

// The inverse; a singular matrix leaves what the inversion left in place.
D3DXMATRIX Inverse(const D3DXMATRIX& m) {
  D3DXMATRIX inverse = m;
  D3DXMatrixInverse(&inverse, nullptr, &m);
  return inverse;
}

// 0.04 / attenuation1, formed in double precision.
float RangeValue(float attenuation1) {
  return static_cast<float>(0.04 / static_cast<double>(attenuation1));
}

D3DXVECTOR4 ShaderLightParameters(const Light& light) {
  const float r = light.GetShaderRange();
  const float s = light.GetShaderAttenuationSmooth();
  const float k = r / s + 1.0f;
  return D3DXVECTOR4(-1.0f / r, -1.0f / s, k, 1.0f / k);
}

IDirect3DCubeTexture9* g_pNormalizationCube = nullptr;
bool g_bNormalizationCubeFailed = false;

}  // namespace

// ---------------------------------------------------------------------------
// The name table
// ---------------------------------------------------------------------------

void BuildAutomaticNameTable(AutomaticNameTable& table) {
  using V = AutomaticValue;
  table = {
      {"WorldViewProjectionMatrix", V::WorldViewProjectionMatrix},
      {"ViewProjectionMatrix", V::ViewProjectionMatrix},
      {"WorldViewMatrix", V::WorldViewMatrix},
      {"WorldMatrix", V::WorldMatrix},
      {"ViewMatrix", V::ViewMatrix},
      {"ProjectionMatrix", V::ProjectionMatrix},
      {"InverseWorldMatrix", V::InverseWorldMatrix},
      {"InverseTransposeWorldMatrix", V::InverseTransposeWorldMatrix},
      {"InverseTransposeWorldViewMatrix", V::InverseTransposeWorldViewMatrix},
      {"InverseTransposeViewMatrix", V::InverseTransposeViewMatrix},
      {"EyePosition", V::EyePosition},
      {"MaterialDiffuse", V::MaterialDiffuse},
      {"TextureFactor", V::TextureFactor},
      {"EnvironmentType", V::EnvironmentType},
      {"SpecularType", V::SpecularType},
      {"NormalizationCubeMap", V::NormalizationCubeMap},
      {"FogColor", V::FogColor},
      {"FogDensity", V::FogDensity},
      {"FogLinearParameters", V::FogLinearParameters},
      {"Ambient", V::Ambient},
      {"AmbientColor", V::AmbientColor},
      {"DepthBias", V::DepthBias},
      {"ClipPlane", V::ClipPlane},
      {"Time", V::Time},
      {"LightPosition", V::LightPosition},
      {"LightDirection", V::LightDirection},
      {"LightRange", V::LightRange},
      {"LightRangeValues", V::LightRangeValues},
      {"LightMaterialAmbient", V::LightMaterialAmbient},
      {"LightMaterialDiffuse", V::LightMaterialDiffuse},
      {"LightMaterialSpecular", V::LightMaterialSpecular},
      {"ShaderLightParameters", V::ShaderLightParameters},
  };
}

// ---------------------------------------------------------------------------
// Map bindings
// ---------------------------------------------------------------------------

void MapBinding::Bind(Technique& technique, const std::string& kind) {
  static const char* const kSuffixes[kEntryCount] = {"",          "TexCoordIndex", "TransformMatrix",
                                                     "TransformFlags", "AddressU",   "AddressV"};
  const auto& variables = technique.GetVariables();
  for (int i = 0; i < kEntryCount; ++i) {
    auto it = variables.find(kind + kSuffixes[i]);
    m_bPresent[i] = it != variables.end() && it->second.variable;
    m_Variables[i] = m_bPresent[i] ? it->second.variable : nullptr;
  }
}

void MapBinding::Clear() {
  m_bPresent.fill(false);
  for (EffectVariablePtr& variable : m_Variables) variable.reset();
}

void MapBinding::Update(Map* map, bool forced) {
  if (!map) return;
  // HasChanged answers true for an animated map with textures and otherwise
  // reads and clears the changed flag.
  if (!map->HasChanged() && !forced) return;
  if (m_bPresent[kTexture]) m_Variables[kTexture]->SetTexture(map->GetTexture());
  if (m_bPresent[kTexCoordIndex]) m_Variables[kTexCoordIndex]->SetDWORD(map->GetTexCoordIndex());
  if (m_bPresent[kTransformMatrix]) m_Variables[kTransformMatrix]->SetMatrix(&map->GetTextureMatrix()._11);
  if (m_bPresent[kTransformFlags]) m_Variables[kTransformFlags]->SetDWORD(map->GetTextureTransformFlags());
  if (m_bPresent[kAddressU]) m_Variables[kAddressU]->SetDWORD(map->GetAddressU());
  if (m_bPresent[kAddressV]) m_Variables[kAddressV]->SetDWORD(map->GetAddressV());
}

// ---------------------------------------------------------------------------
// Binding and refresh
// ---------------------------------------------------------------------------

void MaterialEffect::BindAutomaticVariables(Technique& technique, std::vector<AutomaticVariable>& list) {
  BuildAutomaticNameTable(m_AutomaticNames);
  const auto& variables = technique.GetVariables();
  for (const auto& [name, value] : m_AutomaticNames) {
    auto it = variables.find(name);
    if (it != variables.end() && it->second.variable) list.push_back({it->second.variable, value});
  }
}

void MaterialEffect::UpdateAutomaticVariables(int light) {
  for (const AutomaticVariable& entry : m_AutomaticVariables) ComputeAutomaticVariable(entry, light);
}

void MaterialEffect::PrepareAutomaticVariables(int light) {
  for (int slot = 0; slot < kMapSlotCount && slot < static_cast<int>(m_MapBindings.size()); ++slot) {
    if (!m_MapSlots[slot].present) continue;
    Map* map = m_MapSlots[slot].map;
    map->Update(nullptr, 0);
    m_MapBindings[slot].Update(map, false);
  }
  UpdateAutomaticVariables(light);
}

void MaterialEffect::BindMaps() {
  m_MapBindings.resize(m_MapSlots.size());
  for (size_t slot = 0; slot < m_MapSlots.size(); ++slot) {
    if (m_pSelectedTechnique)
      m_MapBindings[slot].Bind(*m_pSelectedTechnique, m_MapSlots[slot].kindName);
    else
      m_MapBindings[slot].Clear();
    if (!m_MapSlots[slot].present) continue;
    m_MapSlots[slot].map->Update(nullptr, 0);
    m_MapBindings[slot].Update(m_MapSlots[slot].map, true);
  }
}

// ---------------------------------------------------------------------------
// The values
// ---------------------------------------------------------------------------

namespace {

D3DMATERIAL9 CurrentMaterial(IDirect3DDevice9* device) {
  D3DMATERIAL9 material{};
  if (device) device->GetMaterial(&material);
  return material;
}

IDirect3DDevice9* DeviceOf(IDirect3DDevice9* device) {
  return device ? device : DeviceStateManager::GetInstance()->GetDevice();
}

}  // namespace

void MaterialEffect::ComputeAutomaticVariable(const AutomaticVariable& entry, int light) {
  using V = AutomaticValue;
  EffectVariable& v = *entry.variable;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = DeviceOf(m_pDevice);
  const D3DXMATRIX& w = *cache->GetTransform(D3DTS_WORLD);
  const D3DXMATRIX& view = *cache->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX& p = *cache->GetTransform(D3DTS_PROJECTION);

  switch (entry.value) {
    case V::WorldViewProjectionMatrix:
      v.SetMatrix(Transposed(Product(Product(w, view), p)));
      break;
    case V::ViewProjectionMatrix:
      v.SetMatrix(Transposed(Product(view, p)));
      break;
    case V::WorldViewMatrix:
      v.SetMatrix(Transposed(Product(w, view)));
      break;
    case V::WorldMatrix:
      v.SetMatrix(Transposed(w));
      break;
    case V::ViewMatrix:
      v.SetMatrix(Transposed(view));
      break;
    case V::ProjectionMatrix:
      v.SetMatrix(Transposed(p));
      break;
    case V::InverseWorldMatrix:
      v.SetMatrix(Transposed(Inverse(w)));
      break;
    case V::InverseTransposeWorldMatrix:
      v.SetMatrix(Inverse(w));
      break;
    case V::InverseTransposeWorldViewMatrix:
      v.SetMatrix(Inverse(Product(w, view)));
      break;
    case V::InverseTransposeViewMatrix:
      v.SetMatrix(Inverse(view));
      break;
    case V::EyePosition: {
      D3DXVECTOR4 eye(0, 0, 0, 0);
      if (Camera* camera = Camera::GetAppliedCamera()) {
        const float* position = camera->GetWorldPosition();
        eye = D3DXVECTOR4(position[0], position[1], position[2], 0);
      }
      v.SetVector(eye);
      break;
    }
    case V::MaterialDiffuse: {
      const D3DCOLORVALUE d = CurrentMaterial(device).Diffuse;
      v.SetVector(D3DXVECTOR4(d.r, d.g, d.b, d.a));
      break;
    }
    case V::TextureFactor: {
      uint8_t alpha = m_DiffuseAlphaMap.GetAlpha();
      if (IsMapPresent(kDiffuseMapSlot))
        alpha = m_DiffuseMap.GetAlpha();
      else if (IsMapPresent(kProjectionMapSlot))
        alpha = m_ProjectionMap.GetAlpha();
      v.SetDWORD(static_cast<DWORD>(alpha) << 24);
      break;
    }
    case V::EnvironmentType:
      v.SetDWORD(m_EnvironmentMap.GetCubeTexture() ? 3 : 2);
      break;
    case V::SpecularType:
      v.SetDWORD(m_SpecularMap.GetCubeTexture() ? 3 : 2);
      break;
    case V::NormalizationCubeMap:
      // After a failure the variable keeps what it was given.
      if (!HasNormalizationCubeMapFailed()) v.SetTexture(GetNormalizationCubeMap(device));
      break;
    case V::FogColor:
      v.SetVector(ColorVector(cache->GetRenderState(D3DRS_FOGCOLOR)));
      break;
    case V::FogDensity: {
      const float d = FloatBits(cache->GetRenderState(D3DRS_FOGDENSITY));
      v.SetVector(D3DXVECTOR4(d, d, d, d));
      break;
    }
    case V::FogLinearParameters: {
      const float s = FloatBits(cache->GetRenderState(D3DRS_FOGSTART));
      const float e = FloatBits(cache->GetRenderState(D3DRS_FOGEND));
      v.SetVector(D3DXVECTOR4(1.0f / (e - s), e, 0, 0));
      break;
    }
    case V::Ambient:
      v.SetDWORD(cache->GetRenderState(D3DRS_AMBIENT));
      break;
    case V::AmbientColor:
      v.SetVector(ColorVector(cache->GetRenderState(D3DRS_AMBIENT)));
      break;
    case V::DepthBias:
      v.SetVector(D3DXVECTOR4(FloatBits(cache->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
      break;
    case V::ClipPlane: {
      D3DXVECTOR4 plane(0, 0, 0, 1);
      if ((cache->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && device) device->GetClipPlane(0, plane);
      v.SetVector(plane);
      break;
    }
    case V::Time: {
      const float t = static_cast<float>(m_Clock.GetTime());
      v.SetVector(D3DXVECTOR4(t, t, t, t));
      break;
    }
    default:
      ComputeLightVariable(v, entry.value, light);
      break;
  }
}

// ---------------------------------------------------------------------------
// The light variables
// ---------------------------------------------------------------------------

void MaterialEffect::ComputeLightVariable(EffectVariable& v, AutomaticValue value, int light) {
  using V = AutomaticValue;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const auto* lights = static_cast<const LightSet*>(cache->GetCurrentLightSet());
  const D3DMATERIAL9 m = CurrentMaterial(DeviceOf(m_pDevice));
  const D3DXVECTOR4 g = ColorVector(cache->GetRenderState(D3DRS_AMBIENT));
  const bool needsLightSet = value == V::LightDirection || value == V::LightRange || value == V::ShaderLightParameters;

  if (v.GetType() == TVVectorArray) {
    if (needsLightSet && !lights) return;
    static const std::vector<Light*> kNone;
    const std::vector<Light*>& active = lights ? lights->GetActiveLights() : kNone;
    const uint32_t n = static_cast<uint32_t>(active.size());
    const uint32_t capacity = v.GetArrayCapacity();
    const uint32_t both = std::min(capacity, n);
    std::vector<D3DXVECTOR4>& buffer = m_LightBuffers[static_cast<int>(value) - static_cast<int>(V::LightPosition)];
    uint32_t length = capacity;
    if (value == V::LightRangeValues || value == V::LightMaterialAmbient) length = n;
    if (value == V::LightMaterialSpecular || value == V::ShaderLightParameters) length = both;
    buffer.assign(length, D3DXVECTOR4(0, 0, 0, 0));
    for (uint32_t i = 0; i < length; ++i) {
      const Light* l = i < n ? active[i] : nullptr;
      const D3DLIGHT9* d = l ? &l->GetLight() : nullptr;
      D3DXVECTOR4& out = buffer[i];
      switch (value) {
        case V::LightPosition: {
          if (!l) {
            out = D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0);
            break;
          }
          const D3DXMATRIX& world = l->GetWorldMatrix();
          out = D3DXVECTOR4(world._41, world._42, world._43, world._44);
          break;
        }
        case V::LightDirection:
          if (d) out = D3DXVECTOR4(d->Direction.x, d->Direction.y, d->Direction.z, 0);
          break;
        case V::LightRange:
          if (l) out = D3DXVECTOR4(l->GetShaderRange(), l->GetShaderRange(), l->GetShaderRange(), 0);
          break;
        case V::LightRangeValues:
          out = D3DXVECTOR4(d->Attenuation0, d->Attenuation1, d->Attenuation2, RangeValue(d->Attenuation1));
          break;
        case V::LightMaterialAmbient:
          out = D3DXVECTOR4(m.Ambient.r * (d->Ambient.r + g.x), m.Ambient.g * (d->Ambient.g + g.y),
                            m.Ambient.b * (d->Ambient.b + g.z), 0);
          break;
        case V::LightMaterialDiffuse:
          if (i < both)
            out = D3DXVECTOR4(m.Diffuse.r * d->Diffuse.r, m.Diffuse.g * d->Diffuse.g, m.Diffuse.b * d->Diffuse.b, 1);
          break;
        case V::LightMaterialSpecular:
          out = D3DXVECTOR4(m.Specular.r * d->Specular.r, m.Specular.g * d->Specular.g, m.Specular.b * d->Specular.b,
                            m.Specular.a * d->Specular.a);
          break;
        case V::ShaderLightParameters:
          out = ::ShaderLightParameters(*l);
          break;
        default:
          break;
      }
    }
    v.SetVectorArray(buffer.data(), length);
    return;
  }

  // Single values: the first enabled device light, or entry `light` of the
  // active lights.
  D3DLIGHT9 first{};
  bool hasFirst = false;
  for (DWORD slot = 0; slot < DeviceStateManager::kLightCount && !hasFirst; ++slot) {
    if (!cache->IsLightEnabled(slot)) continue;
    cache->GetLight(slot, &first);
    hasFirst = true;
  }
  const Light* lightA = nullptr;
  if (lights && light >= 0 && light < lights->GetActiveLightCount()) lightA = lights->GetActiveLight(light);
  const D3DCOLORVALUE zero{0, 0, 0, 0};

  switch (value) {
    case V::LightPosition:
      if (!m_bOmniPass && hasFirst) v.SetVector(D3DXVECTOR4(first.Position.x, first.Position.y, first.Position.z, 0));
      break;
    case V::LightDirection:
      if (lightA) {
        const D3DVECTOR& d = lightA->GetLight().Direction;
        v.SetVector(D3DXVECTOR4(d.x, d.y, d.z, 0));
      }
      break;
    case V::LightRange:
      if (lightA) {
        const float r = lightA->GetShaderRange();
        v.SetVector(D3DXVECTOR4(r, r, r, r));
      }
      break;
    case V::LightRangeValues:
      if (!m_bOmniPass && hasFirst)
        v.SetVector(D3DXVECTOR4(first.Attenuation0, first.Attenuation1, first.Attenuation2,
                                RangeValue(first.Attenuation1)));
      break;
    case V::LightMaterialAmbient: {
      if (m_bOmniPass) break;
      const D3DCOLORVALUE& a = hasFirst ? first.Ambient : zero;
      v.SetVector(D3DXVECTOR4(m.Ambient.r * (g.x + a.r), m.Ambient.g * (g.y + a.g), m.Ambient.b * (g.z + a.b), 0));
      break;
    }
    case V::LightMaterialDiffuse: {
      if (m_bOmniPass) break;
      const D3DCOLORVALUE& d = hasFirst ? first.Diffuse : zero;
      v.SetVector(D3DXVECTOR4(m.Diffuse.r * d.r, m.Diffuse.g * d.g, m.Diffuse.b * d.b, 1));
      break;
    }
    case V::LightMaterialSpecular: {
      if (m_bOmniPass) break;
      const D3DCOLORVALUE& s = hasFirst ? first.Specular : zero;
      v.SetVector(D3DXVECTOR4(3.3f * (m.Specular.r * s.r), 3.3f * (m.Specular.g * s.g), 3.3f * (m.Specular.b * s.b),
                              3.3f * (m.Specular.a * s.a)));
      break;
    }
    case V::ShaderLightParameters:
      if (lightA) v.SetVector(::ShaderLightParameters(*lightA));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// The normalization cube map
// ---------------------------------------------------------------------------

IDirect3DCubeTexture9* CreateNormalizationCubeMap(IDirect3DDevice9* device) {
  IDirect3DCubeTexture9* texture = nullptr;
  const HRESULT hr = device ? device->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)
                            : E_FAIL;
  if (FAILED(hr) || !texture) {
    if (texture) texture->Release();
    LogMessage(GetProgramLog(), "Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
    g_bNormalizationCubeFailed = true;
    return nullptr;
  }
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const UINT bytes = GetCubeTextureByteSize(texture);
  cache->AddLoadedTextureBytes(bytes);
  cache->AddCreatedTextureBytes(bytes);
  return texture;
}

bool FillNormalizationCubeMap(IDirect3DCubeTexture9* texture) {
  if (!texture) return false;
  constexpr int kEdge = 256;
  for (int face = 0; face < 6; ++face) {
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = texture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface);
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(hr) && surface) hr = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr) || !surface) {
      LogMessage(GetProgramLog(), "Failed to lock normalization cube map face %d: %s\n", face,
                 DXGetErrorString(FAILED(hr) ? hr : E_FAIL));
      if (surface) surface->Release();
      g_bNormalizationCubeFailed = true;
      return false;
    }
    for (int j = 0; j < kEdge; ++j) {
      auto* row = reinterpret_cast<DWORD*>(static_cast<uint8_t*>(locked.pBits) + j * locked.Pitch);
      const float v = static_cast<float>(j) / kEdge * 2.0f - 1.0f;
      for (int i = 0; i < kEdge; ++i) {
        const float u = static_cast<float>(i) / kEdge * 2.0f - 1.0f;
        D3DXVECTOR3 direction;
        switch (face) {
          case D3DCUBEMAP_FACE_POSITIVE_X: direction = D3DXVECTOR3(1, -v, -u); break;
          case D3DCUBEMAP_FACE_NEGATIVE_X: direction = D3DXVECTOR3(-1, -v, u); break;
          case D3DCUBEMAP_FACE_POSITIVE_Y: direction = D3DXVECTOR3(u, 1, v); break;
          case D3DCUBEMAP_FACE_NEGATIVE_Y: direction = D3DXVECTOR3(u, -1, -v); break;
          case D3DCUBEMAP_FACE_POSITIVE_Z: direction = D3DXVECTOR3(u, -v, 1); break;
          default: direction = D3DXVECTOR3(-u, -v, -1); break;
        }
        D3DXVec3Normalize(&direction, &direction);
        auto toByte = [](float c) -> DWORD {
          const float scaled = c * 0.5f + 0.5f;
          if (scaled >= 1.0f) return 255;
          if (scaled <= 0.0f) return 0;
          return static_cast<DWORD>(scaled * 255.0f + 0.5f);
        };
        row[i] = (toByte(direction.x) << 16) | (toByte(direction.y) << 8) | toByte(direction.z);
      }
    }
    surface->UnlockRect();
    surface->Release();
  }
  return true;
}

IDirect3DCubeTexture9* GetNormalizationCubeMap(IDirect3DDevice9* device) {
  if (!g_pNormalizationCube && !g_bNormalizationCubeFailed) {
    g_pNormalizationCube = CreateNormalizationCubeMap(device);
    if (g_pNormalizationCube) FillNormalizationCubeMap(g_pNormalizationCube);
  }
  return g_pNormalizationCube;
}

bool HasNormalizationCubeMapFailed() { return g_bNormalizationCubeFailed; }

void ReleaseNormalizationCubeMap() {
  if (g_pNormalizationCube) g_pNormalizationCube->Release();
  g_pNormalizationCube = nullptr;
  g_bNormalizationCubeFailed = false;
}
