// Smoke: a particle system drawn as vertex-coloured quads from a store of
// its own, in three blend variants: additive (Render, for sparks and the
// fire emitter), alpha-blended with the texture's alpha (RenderBlended) and
// alpha-blended fading in while the particles grow (RenderFaded, for smoke
// columns). With the shrink flag the particles fade out over their hide time
// instead of shrinking.
#pragma once

#include "ParticleSystem.h"

struct SmokeVertex {
  float x, y, z;
  D3DCOLOR diffuse;
  D3DCOLOR specular;
  float u, v;
};
static_assert(sizeof(SmokeVertex) == 28);
constexpr DWORD kSmokeVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;  // 0x1c2

class Smoke : public ParticleSystem {
 public:
  using ParticleSystem::ParticleSystem;
  ~Smoke();

  // Sizes the smoke store (and the indices); set before the first draw, or
  // the first draw sizes the store for the current maximum.
  void SetMaxParticles(uint32_t count) override;
  void Render() override;
  virtual void RenderBlended();
  virtual void RenderFaded();

  void SetColor(float r, float g, float b, float a);
  const std::vector<SmokeVertex>& GetStore() const { return m_store; }

 private:
  enum class Variant { Additive, Blended, Faded };
  void Draw(Variant variant);

  float m_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<SmokeVertex> m_store;
};
