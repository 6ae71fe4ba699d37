// The texture mixer: renders one or two source textures into a render-target
// texture every frame with the fixed-function texture stages, scrolling (and
// optionally rotating) each source's texture coordinates over time, so that
// the target shows an endlessly moving blend.
//
//   MixerVertex          the quad's pre-transformed vertex (FVF 0x2C4)
//   TextureMixer         construction, target, settings, Mix
//
// The mixer owns neither its sources nor its target and holds no device
// resources: the quad is drawn from memory. It chooses one of five
// techniques once, on the first Mix after the choice was requested, by its
// mode and by what ValidateDevice accepts:
//
//   1  source 1 x source 2, alpha = factor           (mode 0)
//   2  source 2 x f + source 1 x (1 - f), two passes (mode 0, 1 refused)
//   3  source 2 x a1 + source 1 x (1 - a1)           (mode 0, current alpha)
//   4  as 2, validated as a MODULATE2X stage          (mode 1)
//   5  source 2 x (1 - f) + source 1 x f             (mode 2)
//
// with f = blend factor / 255 and a1 = source 1's alpha. A refused choice
// stays pending and is tried again on the next Mix.
//
// Main (render) thread only.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "Utils/Timer.h"

struct MixerVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  D3DCOLOR specular;
  float tu1, tv1;  // source 1
  float tu2, tv2;  // source 2
};
static_assert(sizeof(MixerVertex) == 40, "the quad is drawn with a 40-byte stride");

class TextureMixer {
 public:
  static constexpr DWORD kVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;  // 0x2C4

  // Stores the textures (not owned; source 2 may be null) and the extents of
  // the two sources' coordinates across the quad, and builds the quad at the
  // target's level-0 size when a target is given. The mixer's clock runs at
  // speed 1 over `clock` (the global frame clock unless a test gives one).
  TextureMixer(IDirect3DTexture9* source1, IDirect3DTexture9* source2, IDirect3DTexture9* target, float extent1,
               float extent2, CTimer* clock = GetGlobalTimer());
  ~TextureMixer();
  TextureMixer(const TextureMixer&) = delete;
  TextureMixer& operator=(const TextureMixer&) = delete;

  // Stores the target. The quad and viewport are rebuilt (the scroll and
  // rotation start again) only when the level-0 size differs from the one
  // stored or there is no quad yet. Called every frame before Mix with the
  // current render-target texture, which changes after a device reset.
  void SetTargetTexture(IDirect3DTexture9* target);
  // The name another caller uses for the same operation.
  void SetSourceTexture(IDirect3DTexture9* target) { SetTargetTexture(target); }

  // Advances the coordinates by the clock's frame time and renders the
  // sources into the target, restoring render target 0, the depth-stencil
  // surface, the viewport and every cached state afterwards. S_OK, or E_FAIL
  // (no quad or target, no technique validated, a device call failed; the
  // target is then left as it was).
  HRESULT Mix(IDirect3DDevice9* device);

  // ---- settings written by the owner
  // Scroll speeds in texture units per second.
  void SetSource1Scroll(float u, float v) {
    m_fScrollU1 = u;
    m_fScrollV1 = v;
  }
  void SetSource2Scroll(float u, float v) {
    m_fScrollU2 = u;
    m_fScrollV2 = v;
  }
  // Rotation speeds in radians per second; nothing rotates unless the speed
  // of source 1 is above 0.
  void SetRotationSpeeds(float source1, float source2) {
    m_fRotationSpeed1 = source1;
    m_fRotationSpeed2 = source2;
  }
  void SetSource1RotationCentre(float u, float v) {
    m_fCentreU1 = u;
    m_fCentreV1 = v;
  }
  void SetSource2RotationCentre(float u, float v) {
    m_fCentreU2 = u;
    m_fCentreV2 = v;
  }
  // The blend factor's alpha (0-255); 128 unless set.
  void SetBlendFactor(uint8_t factor) { m_BlendFactor = factor; }
  // Mode and current-alpha flag take effect only with a pending choice.
  void SetCurrentAlpha(bool useCurrentAlpha) { m_bCurrentAlpha = useCurrentAlpha ? 1 : 0; }
  void SetMode(int32_t mode) { m_nMode = mode; }
  // Makes the next Mix choose the technique again.
  void RequestTechniqueChoice() { m_bChoicePending = 1; }
  // Mode 1 with a pending choice.
  void SelectModulateMode() {
    m_nMode = 1;
    m_bChoicePending = 1;
  }

  // Put that source's coordinates of the four vertices back to their start
  // (0 or the extent) and add offset to each, in u and v.
  void SetSource1Offset(float offset);
  void SetSource2Offset(float offset);

  // Draws the target texture as a pre-transformed quad at (600, 0), twice
  // the target's size, into the current render target (culling, Z, Z writes
  // and blending off), for looking at the mix. E_FAIL without a target.
  HRESULT DrawTargetPreview(IDirect3DDevice9* device);

  // A one-pass MODULATE2X drawing of the quad into the current render target:
  // source 1 on stage 0, stage 1 source 2 MODULATE2X the current colour with
  // stage 0's alpha, the mix's states in a save level of its own.
  HRESULT RenderModulate2x(IDirect3DDevice9* device);

  // ---- read back
  int32_t GetTechnique() const { return m_nTechnique; }  // 0 while none is chosen
  bool IsChoicePending() const { return m_bChoicePending != 0; }
  int32_t GetMode() const { return m_nMode; }
  const D3DVIEWPORT9& GetViewport() const { return m_Viewport; }
  const std::vector<MixerVertex>& GetVertices() const { return m_Vertices; }

 private:
  void BuildQuad(UINT width, UINT height);
  void Scroll(float dt);
  void Rotate(float dt);

  // Technique choice: true once a technique validated.
  bool ChooseTechnique();
  // One technique's validation (1-5) against its device; logs a refusal.
  bool ValidateTechnique(int technique);
  HRESULT ValidateOn(IDirect3DDevice9* device, int technique, int check);

  // The passes of each drawing, inside Mix's save level.
  HRESULT Draw(IDirect3DDevice9* device);
  HRESULT DrawModulate(IDirect3DDevice9* device);                    // technique 1
  HRESULT DrawFactorBlend(IDirect3DDevice9* device, bool inverted);  // 2, 4 and 5
  HRESULT DrawCurrentAlpha(IDirect3DDevice9* device);                // technique 3
  HRESULT DrawQuad(IDirect3DDevice9* device);

  CLocalTimer m_Timer;
  IDirect3DTexture9* m_pSource1;
  IDirect3DTexture9* m_pSource2;
  IDirect3DTexture9* m_pTarget;
  D3DVIEWPORT9 m_Viewport{0, 0, 0, 0, 0.0f, 1.0f};
  std::vector<MixerVertex> m_Vertices;
  uint32_t m_nVertexCount = 0;
  std::vector<uint16_t> m_Indices;
  uint32_t m_nIndexCount = 0;
  float m_fScrollU1 = 0.0f, m_fScrollV1 = 0.0f, m_fScrollU2 = 0.0f, m_fScrollV2 = 0.0f;
  float m_fRotationSpeed1 = 0.0f, m_fRotationSpeed2 = 0.0f;
  float m_fCentreU1 = 0.0f, m_fCentreV1 = 0.0f, m_fCentreU2 = 0.0f, m_fCentreV2 = 0.0f;
  float m_fExtent1;
  float m_fExtent2;
  uint8_t m_BlendFactor = 128;
  uint8_t m_bCurrentAlpha = 0;
  uint8_t m_bChoicePending = 1;
  int32_t m_nTechnique = 0;
  int32_t m_nMode = 0;
};
