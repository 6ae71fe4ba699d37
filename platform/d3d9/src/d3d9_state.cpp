// Device state: render, texture-stage and sampler states, transforms,
// viewport, material, lights, clip planes, textures, streams, declarations,
// shaders and their constants, state blocks, queries and ValidateDevice.
//
// Out-of-range states, stages, samplers, lights and registers are refused
// with D3DERR_INVALIDCALL and a log line; nothing is written outside the
// state arrays.
#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>

#include "d3d9_device.h"

namespace bqd3d9 {

namespace {
// Any nonzero value reads as TRUE to a caller that tests a BOOL, so callers that only test for
// nonzero see an enabled light, while the exact value is what GetLightEnable hands back.
constexpr DWORD kEnabledLight = 128;  // what GetLightEnable reports for an enabled light

// A block's reference to an object it holds.
template <class T>
void Hold(T*& slot, T* p) {
  // The new object is referenced before the old one is released, so storing the pointer the slot
  // already holds never drops its count to zero in between.
  if (p) p->AddRef();
  if (slot) slot->Release();
  slot = p;
}

// The sampler number of a sampler slot.
DWORD SlotSampler(int slot) {
  // Inverse of SamplerSlot. Slots below kMaxSamplers are the pixel samplers with the same number,
  // slot kMaxSamplers is the displacement-map sampler, and each later slot k is vertex sampler
  // k-kMaxSamplers-1, so slot kMaxSamplers+1 maps to D3DVERTEXTEXTURESAMPLER0.
  if (slot < kMaxSamplers) return static_cast<DWORD>(slot);
  if (slot == kMaxSamplers) return D3DDMAPSAMPLER;
  return D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(slot - kMaxSamplers - 1);
}
}  // namespace

// Maps a render state to the dirty groups that must be rebuilt before the next draw. States that
// reach the default case are still stored but trigger no rebuild, so a state that starts to matter
// to drawing needs a case here.
uint64_t CDevice::RenderStateDirty(DWORD state) const {
  switch (state) {
    case D3DRS_ZENABLE: case D3DRS_ZWRITEENABLE: case D3DRS_ZFUNC: case D3DRS_STENCILENABLE: case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL: case D3DRS_STENCILPASS: case D3DRS_STENCILFUNC: case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK: case D3DRS_STENCILWRITEMASK: case D3DRS_TWOSIDEDSTENCILMODE: case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL: case D3DRS_CCW_STENCILPASS: case D3DRS_CCW_STENCILFUNC:
      return kDirtyDepthStencil;
    case D3DRS_FILLMODE: case D3DRS_CULLMODE: case D3DRS_DEPTHBIAS: case D3DRS_SLOPESCALEDEPTHBIAS:
      return kDirtyRaster;
    case D3DRS_ALPHABLENDENABLE: case D3DRS_SRCBLEND: case D3DRS_DESTBLEND: case D3DRS_BLENDOP:
    case D3DRS_SEPARATEALPHABLENDENABLE: case D3DRS_SRCBLENDALPHA: case D3DRS_DESTBLENDALPHA:
    case D3DRS_BLENDOPALPHA: case D3DRS_BLENDFACTOR:
      return kDirtyBlend;
    case D3DRS_COLORWRITEENABLE:
      return kDirtyColorMask;
    case D3DRS_ALPHAREF: case D3DRS_FOGCOLOR: case D3DRS_FOGSTART: case D3DRS_FOGEND: case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE: case D3DRS_POINTSIZE_MIN: case D3DRS_POINTSIZE_MAX: case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B: case D3DRS_POINTSCALE_C:
      return kDirtyCommon;
    // Fog enable and modes change both the generated shader key and the shared constants, so they
    // mark two groups.
    case D3DRS_FOGENABLE: case D3DRS_FOGTABLEMODE: case D3DRS_FOGVERTEXMODE: case D3DRS_RANGEFOGENABLE:
      return kDirtyKeys | kDirtyCommon;
    case D3DRS_SHADEMODE: case D3DRS_ALPHATESTENABLE: case D3DRS_ALPHAFUNC: case D3DRS_SPECULARENABLE:
    case D3DRS_LIGHTING: case D3DRS_COLORVERTEX: case D3DRS_LOCALVIEWER: case D3DRS_NORMALIZENORMALS:
    case D3DRS_DIFFUSEMATERIALSOURCE: case D3DRS_SPECULARMATERIALSOURCE: case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE: case D3DRS_POINTSPRITEENABLE: case D3DRS_POINTSCALEENABLE:
    case D3DRS_VERTEXBLEND:
      return kDirtyKeys;
    // Enabling or disabling clip planes changes both the shader key and which plane equations are
    // uploaded.
    case D3DRS_CLIPPLANEENABLE:
      return kDirtyKeys | kDirtyClipPlanes;
    case D3DRS_WRAP0: case D3DRS_WRAP1: case D3DRS_WRAP2: case D3DRS_WRAP3: case D3DRS_WRAP4: case D3DRS_WRAP5:
    case D3DRS_WRAP6: case D3DRS_WRAP7:
      return kDirtyKeys;
    case D3DRS_AMBIENT:
      return kDirtyMaterial;
    case D3DRS_TEXTUREFACTOR:
      return kDirtyFfpMisc;
    case D3DRS_SCISSORTESTENABLE:
      return kDirtyScissor;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Render, texture-stage and sampler states
// ---------------------------------------------------------------------------

HRESULT CDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  const DWORD s = static_cast<DWORD>(state);
  // The state arrays and the recording bitset have 256 entries, so this bound keeps every index
  // below inside them.
  if (s >= 256) return Fail("SetRenderState", D3DERR_INVALIDCALL, "render state out of range");
  // While a block records, only the block's copy and its mask change; device state and dirty bits
  // stay as they are until the block is applied.
  if (m_recording) {
    m_recording->plain.rs[s] = value;
    m_recording->mask.rs.set(s);
    return D3D_OK;
  }
  // Skipping an unchanged value keeps redundant sets from marking groups dirty and forcing a
  // rebuild.
  if (m_s.rs[s] == value) return D3D_OK;
  m_s.rs[s] = value;
  m_dirty |= RenderStateDirty(s);
  return D3D_OK;
}

HRESULT CDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* pValue) {
  const DWORD s = static_cast<DWORD>(state);
  if (!pValue || s >= 256) return Fail("GetRenderState", D3DERR_INVALIDCALL, "render state out of range");
  *pValue = m_s.rs[s];
  return D3D_OK;
}

HRESULT CDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  const DWORD t = static_cast<DWORD>(type);
  // Type 0 is not a state, and the mask uses bit t of a 64-bit word, so both ends are checked
  // before any array or shift uses t.
  if (stage >= kMaxStages || t == 0 || t >= kTssCount)
    return Fail("SetTextureStageState", D3DERR_INVALIDCALL, "stage or state out of range");
  if (m_recording) {
    m_recording->plain.tss[stage][t] = value;
    m_recording->mask.tss[stage] |= 1ull << t;
    return D3D_OK;
  }
  if (m_s.tss[stage][t] == value) return D3D_OK;
  m_s.tss[stage][t] = value;
  // Bump-environment values and the per-stage constant are plain values read by the fixed-function
  // path, while every other stage state can change the generated shader, so it marks the key
  // group.
  switch (t) {
    case D3DTSS_BUMPENVMAT00: case D3DTSS_BUMPENVMAT01: case D3DTSS_BUMPENVMAT10: case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE: case D3DTSS_BUMPENVLOFFSET: case D3DTSS_CONSTANT:
      m_dirty |= kDirtyFfpMisc;
      break;
    default:
      m_dirty |= kDirtyKeys;
      break;
  }
  return D3D_OK;
}

HRESULT CDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* pValue) {
  const DWORD t = static_cast<DWORD>(type);
  if (!pValue || stage >= kMaxStages || t == 0 || t >= kTssCount)
    return Fail("GetTextureStageState", D3DERR_INVALIDCALL, "stage or state out of range");
  *pValue = m_s.tss[stage][t];
  return D3D_OK;
}

HRESULT CDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  // SamplerSlot returns a negative value for sampler numbers this device does not map, which the
  // check below refuses.
  const int slot = SamplerSlot(sampler);
  const DWORD t = static_cast<DWORD>(type);
  if (slot < 0 || t == 0 || t >= kSampCount) return Fail("SetSamplerState", D3DERR_INVALIDCALL, "sampler or state out of range");
  if (m_recording) {
    m_recording->plain.samp[slot][t] = value;
    // The sampler mask is a 32-bit word per slot, so kSampCount has to stay at or below 32 for
    // this shift.
    m_recording->mask.samp[slot] |= 1u << t;
    return D3D_OK;
  }
  if (m_s.samp[slot][t] == value) return D3D_OK;
  m_s.samp[slot][t] = value;
  m_dirtySamplers |= 1u << slot;
  // The maximum mip level is applied together with the bound texture (as its base level), so the
  // texture slot is marked dirty as well as the sampler.
  if (t == D3DSAMP_MAXMIPLEVEL) m_dirtyTextures |= 1u << slot;
  return D3D_OK;
}

HRESULT CDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* pValue) {
  const int slot = SamplerSlot(sampler);
  const DWORD t = static_cast<DWORD>(type);
  if (!pValue || slot < 0 || t == 0 || t >= kSampCount)
    return Fail("GetSamplerState", D3DERR_INVALIDCALL, "sampler or state out of range");
  *pValue = m_s.samp[slot][t];
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Transforms, viewport, material, lights, clip planes
// ---------------------------------------------------------------------------

static uint64_t TransformDirty(int slot) {
  // Slots follow TransformSlot: 0 is the view matrix, which lights and clip planes are expressed
  // against, 1 is projection, 2 to 9 are the texture matrices, which only mark their own group,
  // and every later slot is a world matrix.
  if (slot == 0) return kDirtyTransforms | kDirtyLights | kDirtyClipPlanes;  // view
  if (slot == 1) return kDirtyTransforms | kDirtyCommon;                     // projection (fog source)
  if (slot >= 2 && slot < 10) return kDirtyTexMatrices;
  return kDirtyTransforms;                                                   // world
}

// No equality check is made, so every call marks its groups dirty even when the matrix is
// unchanged.
HRESULT CDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  const int slot = TransformSlot(state);
  if (!m || slot < 0) return Fail("SetTransform", D3DERR_INVALIDCALL, "transform state out of range");
  if (m_recording) {
    m_recording->plain.transforms[slot] = *m;
    m_recording->mask.transforms.set(static_cast<size_t>(slot));
    return D3D_OK;
  }
  m_s.transforms[slot] = *m;
  m_dirty |= TransformDirty(slot);
  return D3D_OK;
}

HRESULT CDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
  const int slot = TransformSlot(state);
  if (!m || slot < 0) return Fail("GetTransform", D3DERR_INVALIDCALL, "transform state out of range");
  *m = m_s.transforms[slot];
  return D3D_OK;
}

// Matrices are row-major with row vectors, so r = a × b applies the new matrix before the current
// one: with the current matrix a translation T and a scale S passed in, the result is S × T, which
// scales first and then translates.
HRESULT CDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  const int slot = TransformSlot(state);
  if (!m || slot < 0) return Fail("MultiplyTransform", D3DERR_INVALIDCALL, "transform state out of range");
  // The new matrix is pMatrix times the current one (while recording, the
  // one recorded, if any).
  const bool recorded = m_recording && m_recording->mask.transforms.test(static_cast<size_t>(slot));
  const D3DMATRIX a = *m, b = recorded ? m_recording->plain.transforms[slot] : m_s.transforms[slot];
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  // Going through SetTransform stores the product into the block while recording, or into the
  // device with its dirty bits otherwise.
  return SetTransform(state, &r);
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  CSurface* rt = m_renderTargets[0].Get();
  // Negated range tests also refuse NaN depths, since every comparison with NaN is false. The sums
  // are done in 64 bits so that a large X plus Width cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10
  // in 32 bits and pass.
  if (vp->Width == 0 || vp->Height == 0 || !(vp->MinZ >= 0.0f && vp->MinZ <= 1.0f) ||
      !(vp->MaxZ >= 0.0f && vp->MaxZ <= 1.0f) ||
      (rt && (static_cast<uint64_t>(vp->X) + vp->Width > rt->Width() ||
              static_cast<uint64_t>(vp->Y) + vp->Height > rt->Height()))) {
    return Fail("SetViewport", D3DERR_INVALIDCALL, "viewport outside the render target");
  }
  // The bounds above are checked against the current render target even while recording, because
  // that is the only target known at this point.
  if (m_recording) {
    m_recording->plain.viewport = *vp;
    m_recording->mask.viewport = true;
    return D3D_OK;
  }
  m_s.viewport = *vp;
  // The common group changes along with the viewport.
  m_dirty |= kDirtyViewport | kDirtyCommon;
  return D3D_OK;
}

HRESULT CDevice::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = m_s.viewport;
  return D3D_OK;
}

HRESULT CDevice::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  if (m_recording) {
    m_recording->plain.material = *m;
    m_recording->mask.material = true;
    return D3D_OK;
  }
  m_s.material = *m;
  m_dirty |= kDirtyMaterial;
  return D3D_OK;
}

HRESULT CDevice::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = m_s.material;
  return D3D_OK;
}

HRESULT CDevice::SetLight(DWORD index, const D3DLIGHT9* light) {
  if (!light) return D3DERR_INVALIDCALL;
  // Only point and spot lights use range and attenuation, so those checks apply just to them.
  const bool positional = light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT;
  if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
    return Fail("SetLight", D3DERR_INVALIDCALL, "unknown light type");
  // Written as a negated test so a NaN range fails as well as a negative one.
  if (positional && !(light->Range >= 0.0f)) return Fail("SetLight", D3DERR_INVALIDCALL, "negative light range");
  // Spot cones need 0 ≤ Theta ≤ Phi ≤ π; for example Theta 0.5 with Phi 0.3 is refused because the
  // inner cone would be wider than the outer one.
  if (light->Type == D3DLIGHT_SPOT &&
      !(light->Theta >= 0.0f && light->Phi >= light->Theta && light->Phi <= 3.1415927f))
    return Fail("SetLight", D3DERR_INVALIDCALL, "bad spot angles");
  if (positional && !(light->Attenuation0 >= 0.0f && light->Attenuation1 >= 0.0f && light->Attenuation2 >= 0.0f))
    return Fail("SetLight", D3DERR_INVALIDCALL, "negative attenuation");
  // Spot and directional lights need a direction; an all-zero vector has none.
  if (light->Type != D3DLIGHT_POINT) {
    const D3DVECTOR& d = light->Direction;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return Fail("SetLight", D3DERR_INVALIDCALL, "zero light direction");
  }
  if (m_recording) {
    // Lights are kept by index in a map, so any index is accepted and the record is created on
    // first use.
    LightRecord& r = m_recording->lights[index];
    r.light = *light;
    r.hasLight = true;
    return D3D_OK;
  }
  LightSlot& slot = m_lights[index];
  slot.light = *light;
  // A light that is set but disabled does not affect drawing, so only an enabled one marks lights
  // and shader key dirty.
  if (slot.enabled) m_dirty |= kDirtyLights | kDirtyKeys;
  return D3D_OK;
}

HRESULT CDevice::GetLight(DWORD index, D3DLIGHT9* light) {
  if (!light) return D3DERR_INVALIDCALL;
  auto it = m_lights.find(index);
  // An index that was never set or enabled is refused rather than reported as a default light.
  if (it == m_lights.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

HRESULT CDevice::LightEnable(DWORD index, BOOL enable) {
  // While recording, only the wish to enable or disable is stored; the light count limit is
  // checked when the block is applied.
  if (m_recording) {
    LightRecord& r = m_recording->lights[index];
    r.enabled = enable != FALSE;
    r.hasEnable = true;
    return D3D_OK;
  }
  auto it = m_lights.find(index);
  if (it == m_lights.end()) {
    // Disabling a light that does not exist changes nothing and succeeds.
    if (!enable) return D3D_OK;
    // Enabling a light that was never set creates the default light.
    LightSlot slot;
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    slot.light.Direction = {0.0f, 0.0f, 1.0f};
    it = m_lights.emplace(index, slot).first;
  }
  // Both sides are reduced to bool first because BOOL callers may pass any nonzero value for true.
  if ((it->second.enabled != false) == (enable != FALSE)) return D3D_OK;
  if (enable) {
    // m_activeLights keeps enabled lights in the order they were enabled, and its size is what the
    // limit is checked against.
    if (m_activeLights.size() >= static_cast<size_t>(kMaxLights))
      return Fail("LightEnable", D3DERR_INVALIDCALL, "more than 8 lights enabled");
    m_activeLights.push_back(index);
  } else {
    // Erase-remove takes the index out wherever it sits and keeps the order of the other lights.
    m_activeLights.erase(std::remove(m_activeLights.begin(), m_activeLights.end(), index), m_activeLights.end());
  }
  it->second.enabled = enable != FALSE;
  m_dirty |= kDirtyLights | kDirtyKeys;
  return D3D_OK;
}

HRESULT CDevice::GetLightEnable(DWORD index, BOOL* pEnable) {
  if (!pEnable) return D3DERR_INVALIDCALL;
  auto it = m_lights.find(index);
  if (it == m_lights.end()) return D3DERR_INVALIDCALL;
  *pEnable = it->second.enabled ? kEnabledLight : FALSE;
  return D3D_OK;
}

HRESULT CDevice::SetClipPlane(DWORD index, const float* plane) {
  // Each plane is four floats (a, b, c, d); an index at or above kMaxClipPlanes is refused before
  // anything is copied.
  if (!plane || index >= kMaxClipPlanes) return Fail("SetClipPlane", D3DERR_INVALIDCALL, "clip plane out of range");
  if (m_recording) {
    std::memcpy(m_recording->plain.clipPlanes[index], plane, sizeof(float) * 4);
    m_recording->mask.clipPlanes |= 1u << index;
    return D3D_OK;
  }
  std::memcpy(m_s.clipPlanes[index], plane, sizeof(float) * 4);
  m_dirty |= kDirtyClipPlanes;
  return D3D_OK;
}

HRESULT CDevice::GetClipPlane(DWORD index, float* plane) {
  if (!plane || index >= kMaxClipPlanes) return Fail("GetClipPlane", D3DERR_INVALIDCALL, "clip plane out of range");
  std::memcpy(plane, m_s.clipPlanes[index], sizeof(float) * 4);
  return D3D_OK;
}

HRESULT CDevice::SetClipStatus(const D3DCLIPSTATUS9* p) {
  if (!p) return D3DERR_INVALIDCALL;
  // Stored and returned as given; nothing here writes clip status from drawing.
  m_clipStatus = *p;
  return D3D_OK;
}

HRESULT CDevice::GetClipStatus(D3DCLIPSTATUS9* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = m_clipStatus;
  return D3D_OK;
}

HRESULT CDevice::SetScissorRect(const RECT* r) {
  // Only inverted rectangles are refused; an empty one with left equal to right is accepted.
  if (!r || r->left > r->right || r->top > r->bottom) return Fail("SetScissorRect", D3DERR_INVALIDCALL, "bad rectangle");
  if (m_recording) {
    m_recording->plain.scissor = *r;
    m_recording->mask.scissor = true;
    return D3D_OK;
  }
  m_s.scissor = *r;
  m_dirty |= kDirtyScissor;
  return D3D_OK;
}

HRESULT CDevice::GetScissorRect(RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  *r = m_s.scissor;
  return D3D_OK;
}

HRESULT CDevice::SetSoftwareVertexProcessing(BOOL software) {
  // Switching between software and hardware processing is only allowed on a device created for
  // mixed processing; the flag is stored for GetSoftwareVertexProcessing and nothing else here
  // reads it.
  if (!(m_behavior & D3DCREATE_MIXED_VERTEXPROCESSING)) return D3DERR_INVALIDCALL;
  m_softwareVp = software;
  return D3D_OK;
}

HRESULT CDevice::SetNPatchMode(float segments) {
  if (m_recording) {
    // The segment count is stored and captured by state blocks; nothing in these functions applies
    // it to drawing.
    m_recording->nPatch = segments;
    m_recording->mask.nPatch = true;
    return D3D_OK;
  }
  m_nPatchSegments = segments;
  return D3D_OK;
}

HRESULT CDevice::SetPaletteEntries(UINT, const PALETTEENTRY*) {
  // Palettes are refused in every form, since no palette texture format is offered.
  return Fail("SetPaletteEntries", D3DERR_INVALIDCALL, "palette textures are not offered");
}
HRESULT CDevice::GetPaletteEntries(UINT, PALETTEENTRY*) { return D3DERR_INVALIDCALL; }
HRESULT CDevice::SetCurrentTexturePalette(UINT) { return D3DERR_INVALIDCALL; }
HRESULT CDevice::GetCurrentTexturePalette(UINT*) { return D3DERR_INVALIDCALL; }

// ---------------------------------------------------------------------------
// Textures, streams, indices, declarations
// ---------------------------------------------------------------------------

static uint8_t TexKind(const CBaseTextureImpl* t) {
  // A texture without a GL texture, or no texture at all, counts as no texture, so binding one of
  // those is treated like unbinding for the shader key.
  if (!t || !t->GlTexture()) return kTexNone;
  return t->ResourceType() == D3DRTYPE_CUBETEXTURE ? kTexCube : kTex2D;
}

HRESULT CDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* pTexture) {
  const int slot = SamplerSlot(stage);
  if (slot < 0) return Fail("SetTexture", D3DERR_INVALIDCALL, "stage out of range");
  CBaseTextureImpl* t = AsTextureImpl(pTexture);
  // AsTextureImpl returns nullptr for interfaces it does not know, and that case is refused rather
  // than bound as an empty slot.
  if (pTexture && !t) return Fail("SetTexture", D3DERR_INVALIDCALL, "not a texture of this device");
  // Scratch textures have only a CPU image, so they can never be sampled.
  if (t && t->Pool() == D3DPOOL_SCRATCH) return Fail("SetTexture", D3DERR_INVALIDCALL, "scratch textures cannot be bound");
  if (m_recording) {
    // The block takes its own reference to the interface, keeping the texture alive until the
    // block drops or replaces it.
    Hold(m_recording->textures[slot], pTexture);
    m_recording->mask.textures |= 1u << slot;
    return D3D_OK;
  }
  if (m_textures[slot].Get() == t) return D3D_OK;
  // The generated shader depends only on whether a slot has no texture, a 2-D one or a cube;
  // swapping one 2-D texture for another marks just the texture slot.
  if (TexKind(m_textures[slot].Get()) != TexKind(t)) m_dirty |= kDirtyKeys;
  m_textures[slot].Reset(t);
  m_dirtyTextures |= 1u << slot;
  return D3D_OK;
}

HRESULT CDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** pp) {
  const int slot = SamplerSlot(stage);
  if (!pp || slot < 0) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // The slot holds the implementation type, so it is cast back to the public interface and given a
  // reference for the caller.
  if (CBaseTextureImpl* t = m_textures[slot].Get()) {
    *pp = dynamic_cast<IDirect3DBaseTexture9*>(t);
    if (*pp) (*pp)->AddRef();
  }
  return D3D_OK;
}

HRESULT CDevice::SetStreamSource(UINT n, IDirect3DVertexBuffer9* pVb, UINT offset, UINT stride) {
  if (n >= kMaxStreams) return Fail("SetStreamSource", D3DERR_INVALIDCALL, "stream out of range");
  // dynamic_cast rejects interfaces implemented by other objects, which have no GL buffer this
  // device can use.
  auto* vb = pVb ? dynamic_cast<CVertexBuffer*>(pVb) : nullptr;
  if (pVb && !vb) return Fail("SetStreamSource", D3DERR_INVALIDCALL, "not a buffer of this device");
  if (m_recording) {
    Hold(m_recording->streams[n], pVb);
    m_recording->streamOffset[n] = offset;
    m_recording->streamStride[n] = stride;
    m_recording->mask.streams |= 1u << n;
    return D3D_OK;
  }
  // There is no equality check, so rebinding the same buffer still marks the vertex input dirty.
  m_streams[n].buffer.Reset(vb);
  m_streams[n].offset = offset;
  m_streams[n].stride = stride;
  m_dirty |= kDirtyVertexInput;
  return D3D_OK;
}

HRESULT CDevice::GetStreamSource(UINT n, IDirect3DVertexBuffer9** pp, UINT* offset, UINT* stride) {
  if (n >= kMaxStreams || !pp || !offset || !stride) return D3DERR_INVALIDCALL;
  *pp = m_streams[n].buffer.Get();
  if (*pp) (*pp)->AddRef();
  *offset = m_streams[n].offset;
  *stride = m_streams[n].stride;
  return D3D_OK;
}

HRESULT CDevice::SetStreamSourceFreq(UINT n, UINT setting) {
  if (n >= kMaxStreams) return Fail("SetStreamSourceFreq", D3DERR_INVALIDCALL, "stream out of range");
  if (m_recording) {
    m_recording->streamFreq[n] = setting;
    m_recording->mask.streamFreq |= 1u << n;
    return D3D_OK;
  }
  // Frequency settings are stored per stream and read by the vertex input setup through the dirty
  // group marked next.
  m_streams[n].freq = setting;
  m_dirty |= kDirtyVertexInput;
  return D3D_OK;
}

HRESULT CDevice::GetStreamSourceFreq(UINT n, UINT* setting) {
  if (n >= kMaxStreams || !setting) return D3DERR_INVALIDCALL;
  *setting = m_streams[n].freq;
  return D3D_OK;
}

HRESULT CDevice::SetIndices(IDirect3DIndexBuffer9* pIb) {
  auto* ib = pIb ? dynamic_cast<CIndexBuffer*>(pIb) : nullptr;
  if (pIb && !ib) return Fail("SetIndices", D3DERR_INVALIDCALL, "not a buffer of this device");
  if (m_recording) {
    Hold(m_recording->indices, pIb);
    m_recording->mask.indices = true;
    return D3D_OK;
  }
  // No dirty bit is set; the index buffer is read from m_indices at draw time.
  m_indices.Reset(ib);
  return D3D_OK;
}

HRESULT CDevice::GetIndices(IDirect3DIndexBuffer9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_indices.Get();
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

HRESULT CDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  std::vector<D3DVERTEXELEMENT9> parsed;
  // Parse fills the element list; a list that is empty or malformed creates no object and leaves
  // *pp null.
  if (!CVertexDeclaration::Parse(elements, parsed))
    return Fail("CreateVertexDeclaration", D3DERR_INVALIDCALL, "empty or malformed element list");
  *pp = new CVertexDeclaration(this, std::move(parsed), 0);
  return D3D_OK;
}

// Declarations built from FVF codes are cached per code, so repeated SetFVF calls with one value
// reuse one object instead of building it again.
CVertexDeclaration* CDevice::DeclForFvf(DWORD fvf) {
  auto it = m_fvfDecls.find(fvf);
  if (it != m_fvfDecls.end()) return it->second;
  std::vector<D3DVERTEXELEMENT9> elements;
  // FromFvf fails for codes it cannot express, and the caller turns that into an error.
  if (!CVertexDeclaration::FromFvf(fvf, elements)) return nullptr;
  auto* decl = new CVertexDeclaration(this, std::move(elements), fvf, 0);
  decl->Bind();
  m_fvfDecls.emplace(fvf, decl);
  return decl;
}

HRESULT CDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
  auto* decl = pDecl ? dynamic_cast<CVertexDeclaration*>(pDecl) : nullptr;
  if (pDecl && !decl) return Fail("SetVertexDeclaration", D3DERR_INVALIDCALL, "not a declaration of this device");
  if (m_recording) {
    Hold(m_recording->decl, pDecl);
    // The recorded format follows the declaration, and 0 when the declaration is cleared.
    m_recording->plain.fvf = decl ? decl->Fvf() : 0;
    m_recording->mask.decl = true;
    return D3D_OK;
  }
  m_decl.Reset(decl);
  // GetFVF reports the declaration's format from here on.
  m_s.fvf = decl ? decl->Fvf() : 0;
  m_dirty |= kDirtyVertexInput | kDirtyKeys;
  return D3D_OK;
}

HRESULT CDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_decl.Get();
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

HRESULT CDevice::SetFVF(DWORD fvf) {
  // A zero code needs no declaration; any other code must produce one, or the call fails before
  // touching state.
  CVertexDeclaration* decl = fvf ? DeclForFvf(fvf) : nullptr;
  if (fvf && !decl) return Fail("SetFVF", D3DERR_INVALIDCALL, "invalid vertex format");
  if (m_recording) {
    // A zero format keeps the declaration (the one recorded, else the device's).
    if (!decl && !m_recording->mask.decl) Hold<IDirect3DVertexDeclaration9>(m_recording->decl, m_decl.Get());
    if (decl) Hold<IDirect3DVertexDeclaration9>(m_recording->decl, decl);
    m_recording->plain.fvf = fvf;
    m_recording->mask.decl = true;
    return D3D_OK;
  }
  // A zero format only clears the reported FVF; the current declaration stays bound and no group
  // is marked dirty.
  if (fvf == 0) {
    m_s.fvf = 0;
    return D3D_OK;
  }
  // A nonzero format binds its cached declaration in place of any declaration set before.
  m_decl.Reset(decl);
  m_s.fvf = fvf;
  m_dirty |= kDirtyVertexInput | kDirtyKeys;
  return D3D_OK;
}

HRESULT CDevice::GetFVF(DWORD* pFVF) {
  if (!pFVF) return D3DERR_INVALIDCALL;
  *pFVF = m_s.fvf;
  return D3D_OK;
}

CVertexDeclaration* CDevice::CurrentDecl() { return m_decl.Get(); }

// ---------------------------------------------------------------------------
// Shaders and constants
// ---------------------------------------------------------------------------

namespace {
// Longest token stream accepted (a stream must end within it).
constexpr size_t kMaxShaderTokens = 1u << 20;

HRESULT CreateShaderTokens(const char* where, const DWORD* function, bool pixel, std::vector<DWORD>& tokens,
                           d3d9shader::GlslShader& info) {
  if (!function) return Fail(where, D3DERR_INVALIDCALL, "no shader code");
  // The high word of the first token is the version prefix, 0xFFFF for pixel shaders and 0xFFFE
  // for vertex shaders, so a vertex shader passed to CreatePixelShader is refused here.
  const DWORD kind = function[0] & 0xFFFF0000u;
  if (kind != (pixel ? 0xFFFF0000u : 0xFFFE0000u)) return Fail(where, D3DERR_INVALIDCALL, "wrong shader type");
  // The stream length is found by scanning for the end token within kMaxShaderTokens; zero means
  // none was found within that limit.
  const size_t length = d3d9shader::TokenStreamLength(function, kMaxShaderTokens);
  if (length == 0) return Fail(where, D3DERR_INVALIDCALL, "the shader has no end token");
  // The tokens are copied, so the caller's buffer is not needed after creation.
  tokens.assign(function, function + length);
  d3d9shader::SamplerKinds kinds{};
  // The translation result is stored in info; on failure its error text is logged and the creation
  // fails.
  info = d3d9shader::TranslateToGlsl(tokens.data(), tokens.size(), kinds);
  if (!info.ok) {
    platform::Log("Direct3D: %s: the shader cannot be translated: %s", where, info.error.c_str());
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}
}  // namespace

HRESULT CDevice::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  std::vector<DWORD> tokens;
  d3d9shader::GlslShader info;
  // On failure *pp stays null, as set above.
  const HRESULT hr = CreateShaderTokens("CreateVertexShader", function, false, tokens, info);
  if (FAILED(hr)) return hr;
  *pp = new CVertexShader(this, std::move(tokens), std::move(info));
  return D3D_OK;
}

HRESULT CDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  std::vector<DWORD> tokens;
  d3d9shader::GlslShader info;
  const HRESULT hr = CreateShaderTokens("CreatePixelShader", function, true, tokens, info);
  if (FAILED(hr)) return hr;
  *pp = new CPixelShader(this, std::move(tokens), std::move(info));
  return D3D_OK;
}

HRESULT CDevice::SetVertexShader(IDirect3DVertexShader9* pShader) {
  auto* vs = pShader ? dynamic_cast<CVertexShader*>(pShader) : nullptr;
  if (pShader && !vs) return Fail("SetVertexShader", D3DERR_INVALIDCALL, "not a shader of this device");
  if (m_recording) {
    Hold(m_recording->vs, pShader);
    m_recording->mask.vs = true;
    return D3D_OK;
  }
  // Setting the shader that is already bound changes nothing and marks nothing dirty.
  if (m_vs.Get() == vs) return D3D_OK;
  m_vs.Reset(vs);
  // Switching vertex shaders changes the shader key, how vertex inputs are bound and how clip
  // planes apply.
  m_dirty |= kDirtyKeys | kDirtyVertexInput | kDirtyClipPlanes;
  return D3D_OK;
}

HRESULT CDevice::GetVertexShader(IDirect3DVertexShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_vs.Get();
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

HRESULT CDevice::SetPixelShader(IDirect3DPixelShader9* pShader) {
  auto* ps = pShader ? dynamic_cast<CPixelShader*>(pShader) : nullptr;
  if (pShader && !ps) return Fail("SetPixelShader", D3DERR_INVALIDCALL, "not a shader of this device");
  if (m_recording) {
    Hold(m_recording->ps, pShader);
    m_recording->mask.ps = true;
    return D3D_OK;
  }
  if (m_ps.Get() == ps) return D3D_OK;
  m_ps.Reset(ps);
  m_dirty |= kDirtyKeys;
  return D3D_OK;
}

HRESULT CDevice::GetPixelShader(IDirect3DPixelShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_ps.Get();
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

namespace {
template <class T, size_t N, size_t M>
HRESULT SetRegisters(const char* where, T (&file)[N][M], UINT start, const T* data, UINT count) {
  if (count == 0) return D3D_OK;
  // The check is written as count > N - start so start + count cannot overflow: with N 256, start
  // 250 and count 10, 10 > 6 is refused, and a huge count fails the same way.
  if (!data || start >= N || count > N - start) return Fail(where, D3DERR_INVALIDCALL, "registers out of range");
  // Registers of a file are contiguous rows of M values, so count registers are one memcpy of
  // count × M elements.
  std::memcpy(file[start], data, sizeof(T) * M * count);
  return D3D_OK;
}

template <class T, size_t N, size_t M>
HRESULT GetRegisters(const char* where, const T (&file)[N][M], UINT start, T* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (!data || start >= N || count > N - start) return Fail(where, D3DERR_INVALIDCALL, "registers out of range");
  std::memcpy(data, file[start], sizeof(T) * M * count);
  return D3D_OK;
}

template <size_t N>
HRESULT SetBools(const char* where, BOOL (&file)[N], UINT start, const BOOL* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (!data || start >= N || count > N - start) return Fail(where, D3DERR_INVALIDCALL, "registers out of range");
  std::memcpy(file + start, data, sizeof(BOOL) * count);
  return D3D_OK;
}

template <size_t N>
HRESULT GetBools(const char* where, const BOOL (&file)[N], UINT start, BOOL* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (!data || start >= N || count > N - start) return Fail(where, D3DERR_INVALIDCALL, "registers out of range");
  std::memcpy(data, file + start, sizeof(BOOL) * count);
  return D3D_OK;
}
}  // namespace

namespace {
// Marks registers start..start+count-1 of a block.
template <size_t N>
void MarkRegisters(std::bitset<N>& bits, UINT start, UINT count) {
  // Callers run this only after the range check succeeded, so start + i is always below N.
  for (UINT i = 0; i < count; ++i) bits.set(start + i);
}
// Integer and boolean register masks are 32-bit words, so their files must stay at or below 32
// registers for these shifts.
void MarkRegisters(uint32_t& bits, UINT start, UINT count) {
  for (UINT i = 0; i < count; ++i) bits |= 1u << (start + i);
}
}  // namespace

// While recording, registers go into the block (after the same checks).
HRESULT CDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  const HRESULT hr =
      SetRegisters("SetVertexShaderConstantF", m_recording ? m_recording->plain.vsF : m_s.vsF, start, data, count);
  // A zero count succeeds without writing or marking anything, and a failed check changes nothing.
  if (FAILED(hr) || !count) return hr;
  if (m_recording) MarkRegisters(m_recording->mask.vsF, start, count);
  else ++m_vsConstVersion;
  return hr;
}
HRESULT CDevice::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  // Reads always come from the device state, even while a block is recording.
  return GetRegisters("GetVertexShaderConstantF", m_s.vsF, start, data, count);
}
HRESULT CDevice::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  const HRESULT hr =
      SetRegisters("SetVertexShaderConstantI", m_recording ? m_recording->plain.vsI : m_s.vsI, start, data, count);
  if (FAILED(hr) || !count) return hr;
  if (m_recording) MarkRegisters(m_recording->mask.vsI, start, count);
  else ++m_vsConstVersion;
  return hr;
}
HRESULT CDevice::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
  return GetRegisters("GetVertexShaderConstantI", m_s.vsI, start, data, count);
}
HRESULT CDevice::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  const HRESULT hr =
      SetBools("SetVertexShaderConstantB", m_recording ? m_recording->plain.vsB : m_s.vsB, start, data, count);
  if (FAILED(hr) || !count) return hr;
  if (m_recording) MarkRegisters(m_recording->mask.vsB, start, count);
  else ++m_vsConstVersion;
  return hr;
}
HRESULT CDevice::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
  return GetBools("GetVertexShaderConstantB", m_s.vsB, start, data, count);
}
HRESULT CDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  const HRESULT hr =
      SetRegisters("SetPixelShaderConstantF", m_recording ? m_recording->plain.psF : m_s.psF, start, data, count);
  if (FAILED(hr) || !count) return hr;
  if (m_recording) MarkRegisters(m_recording->mask.psF, start, count);
  else ++m_psConstVersion;
  return hr;
}
HRESULT CDevice::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  return GetRegisters("GetPixelShaderConstantF", m_s.psF, start, data, count);
}
HRESULT CDevice::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  const HRESULT hr =
      SetRegisters("SetPixelShaderConstantI", m_recording ? m_recording->plain.psI : m_s.psI, start, data, count);
  if (FAILED(hr) || !count) return hr;
  if (m_recording) MarkRegisters(m_recording->mask.psI, start, count);
  else ++m_psConstVersion;
  return hr;
}
HRESULT CDevice::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
  return GetRegisters("GetPixelShaderConstantI", m_s.psI, start, data, count);
}
HRESULT CDevice::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  const HRESULT hr =
      SetBools("SetPixelShaderConstantB", m_recording ? m_recording->plain.psB : m_s.psB, start, data, count);
  if (FAILED(hr) || !count) return hr;
  if (m_recording) MarkRegisters(m_recording->mask.psB, start, count);
  else ++m_psConstVersion;
  return hr;
}
HRESULT CDevice::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
  return GetBools("GetPixelShaderConstantB", m_s.psB, start, data, count);
}

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

HRESULT CDevice::ValidateDevice(DWORD* pNumPasses) {
  if (!pNumPasses) return D3DERR_INVALIDCALL;
  *pNumPasses = 0;
  // A forced result, when set to a failure, takes precedence over every other check.
  if (FAILED(m_forcedValidate)) return m_forcedValidate;
  if (m_lost) return D3DERR_DEVICELOST;
  // The stage checks apply only to the fixed-function path; with a pixel shader bound the stage
  // states are not used for drawing.
  if (!m_ps) {
    // An argument passes when its register select is at most D3DTA_CONSTANT and no bit above 0x3F
    // is set, so the complement and alpha-replicate modifiers are allowed.
    auto argOk = [](DWORD a) { return (a & D3DTA_SELECTMASK) <= D3DTA_CONSTANT && (a & ~0x3Fu) == 0; };
    for (int s = 0; s < kMaxStages; ++s) {
      const DWORD* t = m_s.tss[s];
      // Stages after the first disabled color operation are not used, so they are not checked.
      if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
      if (t[D3DTSS_COLOROP] < D3DTOP_DISABLE || t[D3DTSS_COLOROP] > D3DTOP_LERP) return D3DERR_UNSUPPORTEDCOLOROPERATION;
      if (t[D3DTSS_ALPHAOP] < D3DTOP_DISABLE || t[D3DTSS_ALPHAOP] > D3DTOP_LERP) return D3DERR_UNSUPPORTEDALPHAOPERATION;
      // Operations from MODULATEALPHA_ADDCOLOR to BUMPENVMAPLUMINANCE are refused for the alpha
      // channel.
      if ((t[D3DTSS_ALPHAOP] >= D3DTOP_MODULATEALPHA_ADDCOLOR && t[D3DTSS_ALPHAOP] <= D3DTOP_BUMPENVMAPLUMINANCE))
        return D3DERR_UNSUPPORTEDALPHAOPERATION;
      if (!argOk(t[D3DTSS_COLORARG0]) || !argOk(t[D3DTSS_COLORARG1]) || !argOk(t[D3DTSS_COLORARG2]))
        return D3DERR_UNSUPPORTEDCOLORARG;
      if (!argOk(t[D3DTSS_ALPHAARG0]) || !argOk(t[D3DTSS_ALPHAARG1]) || !argOk(t[D3DTSS_ALPHAARG2]))
        return D3DERR_UNSUPPORTEDALPHAARG;
      // Results may only go to the current register or the temporary one.
      if (t[D3DTSS_RESULTARG] != D3DTA_CURRENT && t[D3DTSS_RESULTARG] != D3DTA_TEMP) return D3DERR_UNSUPPORTEDCOLORARG;
      const bool bump = t[D3DTSS_COLOROP] == D3DTOP_BUMPENVMAP || t[D3DTSS_COLOROP] == D3DTOP_BUMPENVMAPLUMINANCE;
      // A bump operation perturbs the coordinates of the next stage, so it cannot sit on the last
      // stage.
      if (bump && s == kMaxStages - 1) return D3DERR_UNSUPPORTEDCOLOROPERATION;
    }
  }
  // Only the pixel sampler slots are checked, not the displacement or vertex samplers.
  for (int i = 0; i < kMaxSamplers; ++i) {
    const DWORD* v = m_s.samp[i];
    for (int a = D3DSAMP_ADDRESSU; a <= D3DSAMP_ADDRESSW; ++a) {
      if (v[a] < D3DTADDRESS_WRAP || v[a] > D3DTADDRESS_MIRRORONCE) return D3DERR_UNSUPPORTEDTEXTUREFILTER;
    }
    if (v[D3DSAMP_MAGFILTER] > D3DTEXF_ANISOTROPIC || v[D3DSAMP_MINFILTER] > D3DTEXF_ANISOTROPIC ||
        v[D3DSAMP_MIPFILTER] > D3DTEXF_LINEAR)
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  const DWORD blends[] = {m_s.rs[D3DRS_SRCBLEND], m_s.rs[D3DRS_DESTBLEND], m_s.rs[D3DRS_SRCBLENDALPHA],
                          m_s.rs[D3DRS_DESTBLENDALPHA]};
  for (DWORD b : blends) {
    // Every blend factor must lie between D3DBLEND_ZERO and D3DBLEND_INVBLENDFACTOR.
    if (b < D3DBLEND_ZERO || b > D3DBLEND_INVBLENDFACTOR) return D3DERR_CONFLICTINGRENDERSTATE;
  }
  *pNumPasses = 1;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// State blocks and queries
// ---------------------------------------------------------------------------

// A block created with a type holds the documented states of that type;
// D3DSBT_ALL holds every state. Pixel and vertex state share a few entries
// (fog start, end and density, the local viewer and material sources, the
// coordinate index and transform flags).
StateMask StateSnapshot::MaskFor(D3DSTATEBLOCKTYPE type) {
  StateMask m;
  const bool all = type == D3DSBT_ALL;
  const bool pixel = all || type == D3DSBT_PIXELSTATE;
  const bool vertex = all || type == D3DSBT_VERTEXSTATE;
  // Only the non-register parts are filled here; for D3DSBT_ALL the pixel and vertex branches
  // below also run and add the shader registers, shaders, declaration, lights and stream
  // frequencies.
  if (all) {
    m.rs.set();
    for (auto& t : m.tss) t = ~0ull;
    for (auto& t : m.samp) t = ~0u;
    m.transforms.set();
    // Every slot bit is set, covering pixel, displacement and vertex samplers, so kSamplerSlots
    // must stay below 32 for this shift.
    m.textures = (1u << kSamplerSlots) - 1u;
    m.streams = (1u << kMaxStreams) - 1u;
    m.clipPlanes = (1u << kMaxClipPlanes) - 1u;
    m.material = m.viewport = m.scissor = m.indices = true;
  }
  if (pixel) {
    static const D3DRENDERSTATETYPE kPixelRs[] = {
        D3DRS_ZENABLE, D3DRS_SPECULARENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE,
        D3DRS_ALPHATESTENABLE, D3DRS_LASTPIXEL, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF,
        D3DRS_ALPHAFUNC, D3DRS_DITHERENABLE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_ALPHABLENDENABLE,
        D3DRS_DEPTHBIAS, D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS,
        D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR,
        D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_WRAP4, D3DRS_WRAP5, D3DRS_WRAP6, D3DRS_WRAP7,
        D3DRS_WRAP8, D3DRS_WRAP9, D3DRS_WRAP10, D3DRS_WRAP11, D3DRS_WRAP12, D3DRS_WRAP13, D3DRS_WRAP14, D3DRS_WRAP15,
        D3DRS_LOCALVIEWER, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE,
        D3DRS_SPECULARMATERIALSOURCE, D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP, D3DRS_SCISSORTESTENABLE,
        D3DRS_SLOPESCALEDEPTHBIAS, D3DRS_ANTIALIASEDLINEENABLE, D3DRS_TWOSIDEDSTENCILMODE, D3DRS_CCW_STENCILFAIL,
        D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS, D3DRS_CCW_STENCILFUNC, D3DRS_COLORWRITEENABLE1,
        D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3, D3DRS_BLENDFACTOR, D3DRS_SRGBWRITEENABLE,
        D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA};
    static const D3DTEXTURESTAGESTATETYPE kPixelTss[] = {
        D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2,
        D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11, D3DTSS_TEXCOORDINDEX,
        D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTSS_COLORARG0,
        D3DTSS_ALPHAARG0, D3DTSS_RESULTARG};
    // Each listed state is set in the bitset; states listed in both the pixel and vertex lists are
    // simply set twice.
    for (D3DRENDERSTATETYPE r : kPixelRs) m.rs.set(r);
    for (auto& t : m.tss)
      for (D3DTEXTURESTAGESTATETYPE x : kPixelTss) t |= 1ull << x;
    // Every sampler state but the displacement-map offset.
    for (auto& t : m.samp)
      for (DWORD x = D3DSAMP_ADDRESSU; x <= D3DSAMP_ELEMENTINDEX; ++x) t |= 1u << x;
    m.psF.set();
    // 16 integer and 16 boolean registers, one bit each.
    m.psI = m.psB = 0xFFFFu;
    m.ps = true;
  }
  if (vertex) {
    static const D3DRENDERSTATETYPE kVertexRs[] = {
        D3DRS_CULLMODE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY,
        D3DRS_RANGEFOGENABLE, D3DRS_AMBIENT, D3DRS_COLORVERTEX, D3DRS_FOGVERTEXMODE, D3DRS_CLIPPING, D3DRS_LIGHTING,
        D3DRS_LOCALVIEWER, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE,
        D3DRS_SPECULARMATERIALSOURCE, D3DRS_VERTEXBLEND, D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN,
        D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE, D3DRS_POINTSCALE_A, D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C,
        D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK, D3DRS_PATCHEDGESTYLE, D3DRS_POINTSIZE_MAX,
        D3DRS_INDEXEDVERTEXBLENDENABLE, D3DRS_TWEENFACTOR, D3DRS_POSITIONDEGREE, D3DRS_NORMALDEGREE,
        D3DRS_MINTESSELLATIONLEVEL, D3DRS_MAXTESSELLATIONLEVEL, D3DRS_ADAPTIVETESS_X, D3DRS_ADAPTIVETESS_Y,
        D3DRS_ADAPTIVETESS_Z, D3DRS_ADAPTIVETESS_W, D3DRS_ENABLEADAPTIVETESSELLATION};
    for (D3DRENDERSTATETYPE r : kVertexRs) m.rs.set(r);
    // Only the coordinate index and transform flags of each stage belong to vertex state.
    for (auto& t : m.tss) t |= (1ull << D3DTSS_TEXCOORDINDEX) | (1ull << D3DTSS_TEXTURETRANSFORMFLAGS);
    for (auto& t : m.samp) t |= 1u << D3DSAMP_DMAPOFFSET;
    m.vsF.set();
    m.vsI = m.vsB = 0xFFFFu;
    // allLights makes capture record every light rather than only those already in the block.
    m.vs = m.decl = m.nPatch = m.allLights = true;
    m.streamFreq = (1u << kMaxStreams) - 1u;
  }
  return m;
}

namespace {
template <size_t N, class T, size_t M>
void CopyRegisters(const std::bitset<N>& mask, T (&to)[N][M], const T (&from)[N][M]) {
  // N is deduced from the bitset's size, so the mask and register arrays must agree in size or the
  // call fails to compile.
  for (size_t i = 0; i < N; ++i)
    if (mask.test(i)) std::memcpy(to[i], from[i], sizeof to[i]);
}
template <class T, size_t N, size_t M>
void CopyRegisters(uint32_t mask, T (&to)[N][M], const T (&from)[N][M]) {
  for (size_t i = 0; i < N; ++i)
    if (mask & (1u << i)) std::memcpy(to[i], from[i], sizeof to[i]);
}
template <size_t N>
void CopyBools(uint32_t mask, BOOL (&to)[N], const BOOL (&from)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (mask & (1u << i)) to[i] = from[i];
}
}  // namespace

void CDevice::CaptureState(StateSnapshot& s) {
  const StateMask& m = s.mask;
  PlainState& p = s.plain;
  // Only entries whose mask bit is set are refreshed; everything else in the block keeps its
  // recorded value.
  for (size_t i = 0; i < 256; ++i)
    if (m.rs.test(i)) p.rs[i] = m_s.rs[i];
  for (int st = 0; st < kMaxStages; ++st)
    for (int t = 1; t < kTssCount; ++t)
      if (m.tss[st] & (1ull << t)) p.tss[st][t] = m_s.tss[st][t];
  for (int i = 0; i < kSamplerSlots; ++i)
    for (int t = 1; t < kSampCount; ++t)
      if (m.samp[i] & (1u << t)) p.samp[i][t] = m_s.samp[i][t];
  for (int i = 0; i < kTransformSlots; ++i)
    if (m.transforms.test(static_cast<size_t>(i))) p.transforms[i] = m_s.transforms[i];
  if (m.material) p.material = m_s.material;
  if (m.viewport) p.viewport = m_s.viewport;
  if (m.scissor) p.scissor = m_s.scissor;
  for (int i = 0; i < kMaxClipPlanes; ++i)
    if (m.clipPlanes & (1u << i)) std::memcpy(p.clipPlanes[i], m_s.clipPlanes[i], sizeof p.clipPlanes[i]);
  CopyRegisters(m.vsF, p.vsF, m_s.vsF);
  CopyRegisters(m.vsI, p.vsI, m_s.vsI);
  CopyBools(m.vsB, p.vsB, m_s.vsB);
  CopyRegisters(m.psF, p.psF, m_s.psF);
  CopyRegisters(m.psI, p.psI, m_s.psI);
  CopyBools(m.psB, p.psB, m_s.psB);
  if (m.nPatch) s.nPatch = m_nPatchSegments;
  // A block that holds all lights drops its records and takes every light the device knows, with
  // light and enable both marked present.
  if (m.allLights) {
    s.lights.clear();
    for (const auto& [index, slot] : m_lights) s.lights[index] = {slot.light, slot.enabled, true, true};
  } else {
    // A recorded block refreshes only the lights and fields it recorded; a light it names that the
    // device never set keeps its recorded values.
    for (auto& [index, record] : s.lights) {
      auto it = m_lights.find(index);
      if (it == m_lights.end()) continue;
      if (record.hasLight) record.light = it->second.light;
      if (record.hasEnable) record.enabled = it->second.enabled;
    }
  }
  for (int i = 0; i < kSamplerSlots; ++i) {
    if (!(m.textures & (1u << i))) continue;
    CBaseTextureImpl* t = m_textures[i].Get();
    // The texture slot holds the implementation type, so it is cast back to the interface the
    // block holds a reference to.
    Hold(s.textures[i], t ? dynamic_cast<IDirect3DBaseTexture9*>(t) : nullptr);
  }
  for (int i = 0; i < kMaxStreams; ++i) {
    if (m.streams & (1u << i)) {
      Hold<IDirect3DVertexBuffer9>(s.streams[i], m_streams[i].buffer.Get());
      s.streamOffset[i] = m_streams[i].offset;
      s.streamStride[i] = m_streams[i].stride;
    }
    if (m.streamFreq & (1u << i)) s.streamFreq[i] = m_streams[i].freq;
  }
  if (m.indices) Hold<IDirect3DIndexBuffer9>(s.indices, m_indices.Get());
  if (m.decl) {
    Hold<IDirect3DVertexDeclaration9>(s.decl, m_decl.Get());
    // The FVF is captured with the declaration, so a block restores both together.
    p.fvf = m_s.fvf;
  }
  if (m.vs) Hold<IDirect3DVertexShader9>(s.vs, m_vs.Get());
  if (m.ps) Hold<IDirect3DPixelShader9>(s.ps, m_ps.Get());
}

void CDevice::ApplyState(const StateSnapshot& s) {
  const StateMask& m = s.mask;
  const PlainState& p = s.plain;
  for (DWORD i = 0; i < 256; ++i)
    if (m.rs.test(i)) SetRenderState(static_cast<D3DRENDERSTATETYPE>(i), p.rs[i]);
  for (DWORD st = 0; st < kMaxStages; ++st)
    for (DWORD t = 1; t < kTssCount; ++t)
      if (m.tss[st] & (1ull << t)) SetTextureStageState(st, static_cast<D3DTEXTURESTAGESTATETYPE>(t), p.tss[st][t]);
  for (int i = 0; i < kSamplerSlots; ++i)
    for (DWORD t = 1; t < kSampCount; ++t)
      if (m.samp[i] & (1u << t)) SetSamplerState(SlotSampler(i), static_cast<D3DSAMPLERSTATETYPE>(t), p.samp[i][t]);
  for (int i = 0; i < kTransformSlots; ++i) {
    if (m.transforms.test(static_cast<size_t>(i))) {
      // Transforms are written directly and take the same dirty groups that SetTransform marks.
      m_s.transforms[i] = p.transforms[i];
      m_dirty |= TransformDirty(i);
    }
  }
  if (m.material) SetMaterial(&p.material);
  // Viewport and scissor go back as held, whatever the render target now is.
  if (m.viewport) {
    m_s.viewport = p.viewport;
    m_dirty |= kDirtyViewport | kDirtyCommon;
  }
  if (m.scissor) {
    m_s.scissor = p.scissor;
    m_dirty |= kDirtyScissor;
  }
  for (DWORD i = 0; i < kMaxClipPlanes; ++i)
    if (m.clipPlanes & (1u << i)) SetClipPlane(i, p.clipPlanes[i]);
  // Registers are copied without the setters' range checks, since masks and arrays have the same
  // bounds; the version counts are bumped once below rather than once per register.
  CopyRegisters(m.vsF, m_s.vsF, p.vsF);
  CopyRegisters(m.vsI, m_s.vsI, p.vsI);
  CopyBools(m.vsB, m_s.vsB, p.vsB);
  CopyRegisters(m.psF, m_s.psF, p.psF);
  CopyRegisters(m.psI, m_s.psI, p.psI);
  CopyBools(m.psB, m_s.psB, p.psB);
  if (m.vsF.any() || m.vsI || m.vsB) ++m_vsConstVersion;
  if (m.psF.any() || m.psI || m.psB) ++m_psConstVersion;
  if (m.nPatch) m_nPatchSegments = s.nPatch;
  // Each light's parameters go in before its enable, so a light enabled by the block already has
  // the block's parameters; the enable still obeys LightEnable's limit.
  for (const auto& [index, record] : s.lights) {
    if (record.hasLight) SetLight(index, &record.light);
    if (record.hasEnable) LightEnable(index, record.enabled ? TRUE : FALSE);
  }
  for (int i = 0; i < kSamplerSlots; ++i)
    if (m.textures & (1u << i)) SetTexture(SlotSampler(i), s.textures[i]);
  for (UINT i = 0; i < kMaxStreams; ++i) {
    if (m.streams & (1u << i)) SetStreamSource(i, s.streams[i], s.streamOffset[i], s.streamStride[i]);
    if (m.streamFreq & (1u << i)) SetStreamSourceFreq(i, s.streamFreq[i]);
  }
  if (m.indices) SetIndices(s.indices);
  if (m.decl) {
    // The declaration and FVF are restored as a pair directly, so a block recorded with SetFVF(0)
    // brings back both the declaration and the zero code, which neither setter could do alone.
    m_decl.Reset(s.decl ? dynamic_cast<CVertexDeclaration*>(s.decl) : nullptr);
    m_s.fvf = p.fvf;
    m_dirty |= kDirtyVertexInput | kDirtyKeys;
  }
  if (m.vs) SetVertexShader(s.vs);
  if (m.ps) SetPixelShader(s.ps);
}

HRESULT CDevice::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Only the three documented types, D3DSBT_ALL to D3DSBT_VERTEXSTATE, are accepted.
  if (type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE) return D3DERR_INVALIDCALL;
  // Capturing while recording would mix live state into the recording, so it is refused.
  if (m_recording) return Fail("CreateStateBlock", D3DERR_INVALIDCALL, "a state block is being recorded");
  auto* block = new CStateBlock(this, type);
  // The mask chosen by the type decides what CaptureState copies now and what ApplyState restores
  // later.
  block->Snapshot().mask = StateSnapshot::MaskFor(type);
  CaptureState(block->Snapshot());
  *pp = block;
  return D3D_OK;
}

HRESULT CDevice::BeginStateBlock() {
  if (m_recording) return Fail("BeginStateBlock", D3DERR_INVALIDCALL, "already recording");
  // Each setter checks m_recording and writes into this snapshot until EndStateBlock takes it
  // away.
  m_recording = std::make_unique<StateSnapshot>();
  return D3D_OK;
}

HRESULT CDevice::EndStateBlock(IDirect3DStateBlock9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (!m_recording) return Fail("EndStateBlock", D3DERR_INVALIDCALL, "not recording");
  // The block holds what was set while recording, with the values set.
  auto* block = new CStateBlock(this, D3DSBT_ALL);
  block->Snapshot() = std::move(*m_recording);
  // Resetting stops recording, so later setters act on the device again.
  m_recording.reset();
  *pp = block;
  return D3D_OK;
}

HRESULT CDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** pp) {
  if (!CQuery::Supported(type)) {
    if (pp) *pp = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  // A null pointer with a supported type reports support without creating a query.
  if (!pp) return D3D_OK;  // a support check
  *pp = new CQuery(this, type);
  return D3D_OK;
}

}  // namespace bqd3d9
