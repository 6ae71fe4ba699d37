// Sections: construction and the quad, coordinate animation, technique
// choice, Mix, the drawings.
#include "TextureMixer.h"

#include <d3dx9math.h>

#include "DeviceStateManager.h"
#include "Utils/Log.h"

namespace {

constexpr const char* kMixerSourcePath = "src\\Graphics\\TextureMixer";

// Source lines reported by the failing steps of Mix; the log keeps these
// numbers so that a report tells which step failed.
constexpr unsigned kLineReadViewport = 764;
constexpr unsigned kLineReadRenderTarget = 769;
constexpr unsigned kLineReadDepthStencil = 776;
constexpr unsigned kLineTargetSurface = 783;
constexpr unsigned kLineBindTarget = 789;
constexpr unsigned kLineSetViewport = 795;
constexpr unsigned kLineRestoreSurfaces = 839;
constexpr unsigned kLineRestoreViewport = 846;
constexpr unsigned kLineDraw = 830;

// Coordinates are kept within this many units of 0 by whole-unit shifts.
constexpr float kWrapLimit = 5.0f;

HRESULT Fail(unsigned line) {
  LogMessage(GetProgramLog(), "Error in %s, line %u\n", kMixerSourcePath, line);
  return E_FAIL;
}

DWORD FactorColor(uint8_t factor) { return static_cast<DWORD>(factor) << 24; }

void DisableStage(DeviceStateManager* cache, DWORD stage) {
  cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void WrapSampler(DeviceStateManager* cache, DWORD sampler, bool withW) {
  cache->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  cache->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  if (withW) cache->SetSamplerState(sampler, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
}

// Stage 0 shows the first texture's colour and alpha.
void SelectTextureStage0(DeviceStateManager* cache) {
  cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
}

// Stage 0 of technique 1: the texture's colour with the factor as alpha.
void FactorAlphaStage0(DeviceStateManager* cache, uint8_t factor) {
  cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetRenderState(D3DRS_TEXTUREFACTOR, FactorColor(factor));
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// Stage 1 mixes the second texture (second coordinate set) with stage 0's
// result by `op`, keeping stage 0's alpha.
void MixStage1(DeviceStateManager* cache, DWORD op) {
  cache->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  cache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, op);
  cache->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
}

// Stage 0 of a second pass: the second coordinate set, the factor as alpha
// (the colour stays the texture's).
void FactorPassStage0(DeviceStateManager* cache, uint8_t factor) {
  cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  cache->SetRenderState(D3DRS_TEXTUREFACTOR, FactorColor(factor));
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

void Release(IUnknown* object) {
  if (object) object->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the quad
// ---------------------------------------------------------------------------

TextureMixer::TextureMixer(IDirect3DTexture9* source1, IDirect3DTexture9* source2, IDirect3DTexture9* target,
                           float extent1, float extent2, CTimer* clock)
    : m_Timer(1.0f, 0.0f, clock),
      m_pSource1(source1),
      m_pSource2(source2),
      m_pTarget(target),
      m_fExtent1(extent1),
      m_fExtent2(extent2) {
  m_Indices = {0, 1, 2, 2, 3, 0};
  m_nIndexCount = static_cast<uint32_t>(m_Indices.size());
  if (target) SetTargetTexture(target);
}

TextureMixer::~TextureMixer() = default;

void TextureMixer::SetTargetTexture(IDirect3DTexture9* target) {
  m_pTarget = target;
  if (!target) return;  // Mix refuses to draw until a target comes back
  D3DSURFACE_DESC desc{};
  if (FAILED(target->GetLevelDesc(0, &desc))) {
    LogMessage(GetProgramLog(), "TextureMixer: the target texture has no level 0\n");
    m_pTarget = nullptr;
    return;
  }
  if (m_nVertexCount && desc.Width == m_Viewport.Width && desc.Height == m_Viewport.Height) return;
  m_Viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  BuildQuad(desc.Width, desc.Height);
}

void TextureMixer::BuildQuad(UINT width, UINT height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float e1 = m_fExtent1, e2 = m_fExtent2;
  // No half-pixel offset: the quad covers the target exactly.
  m_Vertices = {
      {0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
      {w, 0, 0, 1, 0xFFFFFFFF, 0, e1, 0, e2, 0},
      {w, h, 0, 1, 0xFFFFFFFF, 0, e1, e1, e2, e2},
      {0, h, 0, 1, 0xFFFFFFFF, 0, 0, e1, 0, e2},
  };
  m_nVertexCount = static_cast<uint32_t>(m_Vertices.size());
}

// ---------------------------------------------------------------------------
// Coordinate animation
// ---------------------------------------------------------------------------

void TextureMixer::Scroll(float dt) {
  // Shifts by whole units are invisible because sampling wraps; they are
  // taken from the coordinates before this frame's move.
  auto shift = [](float farEnd, float start) {
    float s = 0.0f;
    if (farEnd > kWrapLimit) s -= kWrapLimit;
    if (start < -kWrapLimit) s += kWrapLimit;
    return s;
  };
  MixerVertex* v = m_Vertices.data();
  const float shiftU1 = shift(v[1].tu1, v[0].tu1), shiftV1 = shift(v[3].tv1, v[0].tv1);
  const float shiftU2 = shift(v[1].tu2, v[0].tu2), shiftV2 = shift(v[3].tv2, v[0].tv2);
  for (MixerVertex& p : m_Vertices) {
    p.tu1 += dt * m_fScrollU1 + shiftU1;
    p.tv1 += dt * m_fScrollV1 + shiftV1;
    p.tu2 += dt * m_fScrollU2 + shiftU2;
    p.tv2 += dt * m_fScrollV2 + shiftV2;
  }
}

void TextureMixer::Rotate(float dt) {
  if (!(m_fRotationSpeed1 > 0.0f)) return;
  auto turn = [](float& u, float& v, float cu, float cv, const D3DXMATRIX& m) {
    const D3DXVECTOR2 p(u - cu, v - cv);
    D3DXVECTOR4 out;
    D3DXVec2Transform(&out, &p, &m);
    u = out.x + cu;
    v = out.y + cv;
  };
  D3DXMATRIX m1;
  D3DXMatrixRotationZ(&m1, dt * m_fRotationSpeed1);
  for (MixerVertex& p : m_Vertices) turn(p.tu1, p.tv1, m_fCentreU1, m_fCentreV1, m1);
  if (!m_pSource2) return;
  D3DXMATRIX m2;
  D3DXMatrixRotationZ(&m2, dt * m_fRotationSpeed2);
  for (MixerVertex& p : m_Vertices) turn(p.tu2, p.tv2, m_fCentreU2, m_fCentreV2, m2);
}

// ---------------------------------------------------------------------------
// Technique choice
// ---------------------------------------------------------------------------

bool TextureMixer::ChooseTechnique() {
  int chosen = 0;
  if (m_nMode == 2) {
    if (ValidateTechnique(5)) chosen = 5;
  } else if (m_nMode == 1) {
    if (ValidateTechnique(4)) chosen = 4;
  } else if (m_bCurrentAlpha) {
    if (ValidateTechnique(3)) chosen = 3;
  } else if (ValidateTechnique(1)) {
    chosen = 1;
  } else if (ValidateTechnique(2)) {
    chosen = 2;
  }
  if (!chosen) return false;
  m_nTechnique = chosen;
  m_bChoicePending = 0;
  return true;
}

bool TextureMixer::ValidateTechnique(int technique) {
  // One source draws with any technique.
  if (!m_pSource2) return true;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = nullptr;
  HRESULT hr = E_FAIL;
  if (technique == 4) {
    device = cache->GetDevice();
    if (device) device->AddRef();
  } else if (FAILED(m_pSource2->GetDevice(&device))) {
    device = nullptr;
  }
  int check = 1;
  if (device) {
    const int checks = technique == 2 || technique == 5 ? 2 : 1;
    cache->PushStateLevel();
    for (; check <= checks; ++check) {
      hr = ValidateOn(device, technique, check);
      if (FAILED(hr)) break;
    }
    cache->PopStateLevel();
    device->Release();
  }
  if (SUCCEEDED(hr)) return true;
  if (technique == 2 && check == 1)
    LogMessage(GetProgramLog(), "TextureMixer: this device doesn't support mix two textures in two stages\n");
  else
    LogMessage(GetProgramLog(), "TextureMixer: ValidateDevice on tech %d failed(Error: %s)\n", technique,
               DXGetErrorStringA(hr));
  return false;
}

HRESULT TextureMixer::ValidateOn(IDirect3DDevice9* device, int technique, int check) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const uint8_t factor = m_BlendFactor;
  switch (technique) {
    case 1:
      FactorAlphaStage0(cache, factor);
      cache->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
      cache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      cache->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
      cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
      cache->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
      cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
      DisableStage(cache, 2);
      device->SetTexture(0, m_pSource1);
      device->SetTexture(1, m_pSource1);
      break;
    case 2:
      // The first check asks for stage 0 alone, the second with source 2
      // bound as well.
      cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
      cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      cache->SetRenderState(D3DRS_TEXTUREFACTOR, FactorColor(factor));
      cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
      cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      DisableStage(cache, 1);
      if (check == 1)
        device->SetTexture(0, m_pSource1);
      else
        device->SetTexture(1, m_pSource2);
      break;
    case 3:
    case 4:
      SelectTextureStage0(cache);
      MixStage1(cache, technique == 3 ? D3DTOP_BLENDCURRENTALPHA : D3DTOP_MODULATE2X);
      DisableStage(cache, 2);
      device->SetTexture(0, m_pSource1);
      device->SetTexture(1, m_pSource2);
      break;
    case 5:
      if (check == 1) {
        WrapSampler(cache, 0, false);
        WrapSampler(cache, 1, false);
        SelectTextureStage0(cache);
        WrapSampler(cache, 0, true);
        cache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        DisableStage(cache, 1);
        device->SetTexture(0, m_pSource1);
      } else {
        cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
        cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
        FactorPassStage0(cache, factor);
        device->SetTexture(0, m_pSource2);
      }
      break;
    default:
      return E_FAIL;
  }
  DWORD passes = 0;
  return device->ValidateDevice(&passes);
}

// ---------------------------------------------------------------------------
// Mix
// ---------------------------------------------------------------------------

HRESULT TextureMixer::Mix(IDirect3DDevice9* device) {
  if (m_Vertices.empty() || !m_nVertexCount) return E_FAIL;
  if (!device || !m_pTarget) return E_FAIL;
  if (m_bChoicePending && !ChooseTechnique()) return E_FAIL;
  if (!m_nTechnique) return E_FAIL;

  const float dt = static_cast<float>(m_Timer.GetFrameTime());
  Scroll(dt);
  Rotate(dt);

  // Draw into the target's level 0 without a depth surface.
  D3DVIEWPORT9 savedViewport{};
  if (FAILED(device->GetViewport(&savedViewport))) return Fail(kLineReadViewport);
  IDirect3DSurface9* savedTarget = nullptr;
  IDirect3DSurface9* savedDepth = nullptr;
  if (FAILED(device->GetRenderTarget(0, &savedTarget))) return Fail(kLineReadRenderTarget);
  HRESULT hr = device->GetDepthStencilSurface(&savedDepth);
  if (hr == D3DERR_NOTFOUND) {
    savedDepth = nullptr;  // none bound: nothing to put back
  } else if (FAILED(hr)) {
    Release(savedTarget);
    return Fail(kLineReadDepthStencil);
  }
  auto restoreSurfaces = [&]() {
    HRESULT r = device->SetRenderTarget(0, savedTarget);
    const HRESULT rDepth = device->SetDepthStencilSurface(savedDepth);
    return FAILED(r) ? r : rDepth;
  };
  auto releaseSaved = [&]() {
    Release(savedTarget);
    Release(savedDepth);
  };
  IDirect3DSurface9* level = nullptr;
  if (FAILED(m_pTarget->GetSurfaceLevel(0, &level))) {
    releaseSaved();
    return Fail(kLineTargetSurface);
  }
  hr = device->SetRenderTarget(0, level);
  if (SUCCEEDED(hr)) hr = device->SetDepthStencilSurface(nullptr);
  level->Release();
  if (FAILED(hr)) {
    // Leave the device drawing where it drew before.
    restoreSurfaces();
    device->SetViewport(&savedViewport);
    releaseSaved();
    return Fail(kLineBindTarget);
  }
  if (FAILED(device->SetViewport(&m_Viewport))) {
    restoreSurfaces();
    device->SetViewport(&savedViewport);
    releaseSaved();
    return Fail(kLineSetViewport);
  }

  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->PushStateLevel();
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetFVF(kVertexFvf);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);

  const HRESULT drawn = Draw(device);

  // Every restore is tried; the first failure is the one reported.
  const HRESULT surfaces = restoreSurfaces();
  const HRESULT viewport = device->SetViewport(&savedViewport);
  cache->PopStateLevel();
  releaseSaved();
  if (FAILED(surfaces)) return Fail(kLineRestoreSurfaces);
  if (FAILED(viewport)) return Fail(kLineRestoreViewport);
  if (FAILED(drawn)) return Fail(kLineDraw);
  return S_OK;
}

// ---------------------------------------------------------------------------
// The drawings
// ---------------------------------------------------------------------------

HRESULT TextureMixer::Draw(IDirect3DDevice9* device) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  WrapSampler(cache, 0, false);
  WrapSampler(cache, 1, false);
  switch (m_nTechnique) {
    case 1:
      return DrawModulate(device);
    case 2:
    case 4:
      return DrawFactorBlend(device, false);
    case 3:
      return DrawCurrentAlpha(device);
    case 5:
      return DrawFactorBlend(device, true);
    default:
      return E_FAIL;
  }
}

HRESULT TextureMixer::DrawQuad(IDirect3DDevice9* device) {
  return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, m_nVertexCount, m_nIndexCount / 3, m_Indices.data(),
                                        D3DFMT_INDEX16, m_Vertices.data(), sizeof(MixerVertex));
}

HRESULT TextureMixer::DrawModulate(IDirect3DDevice9* device) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  FactorAlphaStage0(cache, m_BlendFactor);
  device->SetTexture(0, m_pSource1);
  if (m_pSource2) {
    MixStage1(cache, D3DTOP_MODULATE);
    cache->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    DisableStage(cache, 2);
    device->SetTexture(1, m_pSource2);
  } else {
    DisableStage(cache, 1);
  }
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  return DrawQuad(device);
}

HRESULT TextureMixer::DrawFactorBlend(IDirect3DDevice9* device, bool inverted) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  SelectTextureStage0(cache);
  WrapSampler(cache, 0, true);
  cache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  DisableStage(cache, 1);
  device->SetTexture(0, m_pSource1);
  HRESULT hr = DrawQuad(device);
  if (FAILED(hr) || !m_pSource2) return hr;

  // Second pass: source 2 over source 1 with the factor as its alpha.
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  if (inverted) {
    cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
  }
  FactorPassStage0(cache, m_BlendFactor);
  device->SetTexture(0, m_pSource2);
  return DrawQuad(device);
}

HRESULT TextureMixer::DrawCurrentAlpha(IDirect3DDevice9* device) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  SelectTextureStage0(cache);
  device->SetTexture(0, m_pSource1);
  if (!m_pSource2) {
    DisableStage(cache, 1);
  } else {
    // COLORARG2 is set too, so that the blend reads stage 0's result whatever
    // an earlier drawing left in the cache.
    MixStage1(cache, D3DTOP_BLENDCURRENTALPHA);
    cache->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    DisableStage(cache, 2);
    device->SetTexture(1, m_pSource2);
  }
  return DrawQuad(device);
}

// ---------------------------------------------------------------------------
// Offsets, the preview and the MODULATE2X drawing
// ---------------------------------------------------------------------------

void TextureMixer::SetSource1Offset(float offset) {
  if (m_Vertices.size() != 4) return;
  const float e = m_fExtent1;
  const float start[4][2] = {{0, 0}, {e, 0}, {e, e}, {0, e}};
  for (size_t i = 0; i < 4; ++i) {
    m_Vertices[i].tu1 = start[i][0] + offset;
    m_Vertices[i].tv1 = start[i][1] + offset;
  }
}

void TextureMixer::SetSource2Offset(float offset) {
  if (m_Vertices.size() != 4) return;
  const float e = m_fExtent2;
  const float start[4][2] = {{0, 0}, {e, 0}, {e, e}, {0, e}};
  for (size_t i = 0; i < 4; ++i) {
    m_Vertices[i].tu2 = start[i][0] + offset;
    m_Vertices[i].tv2 = start[i][1] + offset;
  }
}

HRESULT TextureMixer::DrawTargetPreview(IDirect3DDevice9* device) {
  if (!device || !m_pTarget) return E_FAIL;
  D3DSURFACE_DESC desc{};
  if (FAILED(m_pTarget->GetLevelDesc(0, &desc))) return E_FAIL;
  const float x = 600.0f, y = 0.0f, w = 2.0f * desc.Width, h = 2.0f * desc.Height;
  const MixerVertex quad[4] = {
      {x, y, 0, 1, 0xFFFFFFFF, 0xFF000000, 0, 0, 0, 0},
      {x + w, y, 0, 1, 0xFFFFFFFF, 0xFF000000, 1, 0, 1, 0},
      {x + w, y + h, 0, 1, 0xFFFFFFFF, 0xFF000000, 1, 1, 1, 1},
      {x, y + h, 0, 1, 0xFFFFFFFF, 0xFF000000, 0, 1, 0, 1},
  };
  const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->PushStateLevel();
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  SelectTextureStage0(cache);
  cache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  DisableStage(cache, 1);
  device->SetFVF(kVertexFvf);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetTexture(0, m_pTarget);
  const HRESULT hr =
      device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad, sizeof(MixerVertex));
  device->SetTexture(0, nullptr);
  cache->PopStateLevel();
  return hr;
}

HRESULT TextureMixer::RenderModulate2x(IDirect3DDevice9* device) {
  if (!device || m_Vertices.empty()) return E_FAIL;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->PushStateLevel();
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetFVF(kVertexFvf);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  WrapSampler(cache, 0, false);
  WrapSampler(cache, 1, false);
  SelectTextureStage0(cache);
  cache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device->SetTexture(0, m_pSource1);
  if (m_pSource2) {
    MixStage1(cache, D3DTOP_MODULATE2X);
    cache->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    DisableStage(cache, 2);
    device->SetTexture(1, m_pSource2);
  } else {
    DisableStage(cache, 1);
  }
  const HRESULT hr = DrawQuad(device);
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  cache->PopStateLevel();
  return hr;
}
