/*
 * Builds each particle's quad on the CPU in the smoke store and draws the batch with one indexed
 * user-pointer call. SetMaxParticles sizes the store at four vertices per particle. Draw, shared
 * by the three public render calls, fills the first quads and sets its variant's blend states
 * inside a pushed state level of the device-state cache. The quads face the viewer through right
 * and up vectors taken from the emitter-times-view matrix.
 */
#include "Smoke.h"

#include <algorithm>
#include <cmath>

#include "Effects/ControlEffect.h"
#include "Graphics/DeviceStateManager.h"

namespace {

// Clamps to [0,1] and rounds to a byte: 0.5 gives 127.5 + 0.5, truncated to 128.
DWORD Channel(float c) { return static_cast<DWORD>(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

Smoke::~Smoke() { m_store.clear(); }

void Smoke::SetColor(float r, float g, float b, float a) {
  m_color[0] = r;
  m_color[1] = g;
  m_color[2] = b;
  m_color[3] = a;
}

// The store only grows: after 100, a request for 50 keeps the 100-particle store, and a smaller
// count is taken only while the store is empty.
void Smoke::SetMaxParticles(uint32_t count) {
  count = LimitedCount(count);
  if (count <= m_maxParticles && !m_store.empty()) return;
  m_maxParticles = count;
  m_store.assign(static_cast<size_t>(count) * 4, SmokeVertex{});
  SizeIndices(count);
  m_particles.reserve(count);
}

void Smoke::Render() { Draw(Variant::Additive); }
void Smoke::RenderBlended() { Draw(Variant::Blended); }
void Smoke::RenderFaded() { Draw(Variant::Faded); }

void Smoke::Draw(Variant variant) {
  if (!m_device) return;
  // World and view straight on the device (the cache's world is not
  // updated).
  m_device->SetTransform(D3DTS_WORLD, &m_emitterTransform);
  D3DMATRIX deviceView{};
  m_device->GetTransform(D3DTS_VIEW, &deviceView);
  const D3DXMATRIX v = m_emitterTransform * D3DXMATRIX(deviceView);
  D3DXVECTOR3 right(v._11, v._21, v._31), up(v._12, v._22, v._32), axis;
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Normalize(&up, &up);
  D3DXVec3Cross(&axis, &right, &up);
  if (m_particles.empty()) return;
  if (m_store.size() < static_cast<size_t>(m_maxParticles) * 4) {
    // Drawn before SetMaxParticles: size the store for the maximum now.
    m_store.assign(static_cast<size_t>(m_maxParticles) * 4, SmokeVertex{});
  }
  // The batch is capped by the particles, the store's room (four vertices each) and the indices
  // (six each), so whichever is shortest decides.
  const size_t count = std::min({m_particles.size(), m_store.size() / 4, m_indices.size() / 6});
  if (count == 0) return;

  for (size_t i = 0; i < count; ++i) {
    const Particle& p = m_particles[i];
    D3DXVECTOR3 r, u;
    QuadVectors(p, right, up, axis, &r, &u);
    float alpha = 1.0f;
    // During the birth time the quad grows with age: birthTime 2 and age 0.5 give a quarter-size
    // quad, and in the faded variant alpha 0.25, byte 64.
    if (p.birthTime > 0.0f && p.birthTime > p.age) {
      const float grow = p.age / p.birthTime;
      r *= grow;
      u *= grow;
      if (variant == Variant::Faded) alpha = grow;
    }
    const float remaining = p.liveTime - p.age;
    // Runs after the birth fade and replaces its alpha: liveTime 10, age 9 and hideTime 2 leave 1
    // of 2, so alpha 0.5.
    if (m_shrink && remaining < p.hideTime) alpha = std::max(0.0f, remaining / p.hideTime);
    D3DXVECTOR3 position(&p.M._41);
    if (variant == Variant::Additive && m_driftOn) position += D3DXVECTOR3(p.driftOffset);
    const D3DCOLOR color =
        (Channel(alpha) << 24) | (Channel(m_color[0]) << 16) | (Channel(m_color[1]) << 8) | Channel(m_color[2]);
    // Particle i owns store entries 4i to 4i+3, matching the draw's 4n vertices.
    SmokeVertex* q = &m_store[i * 4];
    const D3DXVECTOR3 corners[4] = {position - r, position + u, position - u, position + r};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int c = 0; c < 4; ++c) q[c] = {corners[c].x, corners[c].y, corners[c].z, color, 0, uv[c][0], uv[c][1]};
  }

  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  SetParticleMaterial();
  m_effect->Apply(m_device, 0);
  // The states set through the cache below belong to this level, which is popped after the draw.
  cache->PushStateLevel();
  switch (variant) {
    case Variant::Additive:
      cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
      cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      cache->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
      m_device->SetPixelShader(nullptr);
      break;
    case Variant::Blended:
      cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      break;
    case Variant::Faded:
      cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      break;
  }
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Depth writes are off so that overlapping translucent quads do not hide each other, and the
  // vertex colour feeds diffuse, ambient and emissive lighting.
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  cache->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
  cache->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
  m_device->SetFVF(kSmokeVertexFvf);
  m_device->SetVertexShader(nullptr);
  const auto n = static_cast<UINT>(count);
  // n quads are drawn as 4n vertices and 2n triangles, with 16-bit indices, straight from the
  // store.
  m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4 * n, 2 * n, m_indices.data(), D3DFMT_INDEX16,
                                   m_store.data(), sizeof(SmokeVertex));
  cache->PopStateLevel();
}
