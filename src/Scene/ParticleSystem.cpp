// ParticleSystem: construction, array sizing, the sub-stepped update with
// emission, motion, drift and slow-down, and the camera-facing draw.
#include "ParticleSystem.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Effects/ControlEffect.h"
#include "Graphics/D3DHelpers.h"
#include "Graphics/DeviceStateManager.h"
#include "Graphics/PixelFormat.h"
#include "Graphics/TexMap.h"
#include "Object.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

namespace {

// Fixed sub-step length in seconds. Update splits frame time into steps of this size.
constexpr float kStep = 0.1f;
// Longest stretch of simulated time one Update runs (600 steps).
constexpr float kMaxCatchUp = 60.0f;
constexpr float kParticlePi = 3.1415927f;

// Case-insensitive test of the last three characters: "smoke.JPG" and plain "jpg" both match.
bool EndsWithJpgIgnoringCase(const std::string& name) {
  if (name.size() < 3) return false;
  std::string end = name.substr(name.size() - 3);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == "jpg";
}

// trunc(x) as a count: 0 for negative or not-a-number values.
uint32_t CountOf(double x) {
  // The negated test also catches NaN. Example: 2.9 gives 2, -1 gives 0, and values from
  // 4294967295 up give 4294967295.
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(x);
}

// Adds the noise scaled by one RandomSigned draw. A noise of 0 returns base unchanged.
float WithNoise(float base, float noise) { return base + noise * RandomSigned(); }

}  // namespace

// The two unnamed counts are ignored, and construction goes to the other constructor.
ParticleSystem::ParticleSystem(IDirect3DDevice9* device, const std::string& textureName, uint32_t, uint32_t,
                               float particlesPerSecond, const D3DXMATRIX& startTransform,
                               const D3DXMATRIX& startVelocity, const D3DXMATRIX& acceleration, float liveTime,
                               float birthTime, float hideTime)
    : ParticleSystem(device, textureName, particlesPerSecond, startTransform, startVelocity, acceleration, liveTime,
                     birthTime, hideTime) {}

ParticleSystem::ParticleSystem(IDirect3DDevice9* device, const std::string& textureName, float particlesPerSecond,
                               const D3DXMATRIX& startTransform, const D3DXMATRIX& startVelocity,
                               const D3DXMATRIX& acceleration, float liveTime, float birthTime, float hideTime)
    : m_particlesPerSecond(particlesPerSecond),
      m_startTransform(startTransform),
      m_startVelocityTransform(startVelocity),
      m_accelerationTransform(acceleration),
      m_liveTime(liveTime),
      m_birthTime(birthTime),
      m_hideTime(hideTime),
      m_device(device) {
  D3DXMatrixIdentity(&m_emitterTransform);
  // The texture is loaded as A8R8G8B8. JPEG files carry no alpha, so theirs is made from the
  // image's intensity. If loading fails, the map gets no texture but the effect is still built.
  m_texture =
      LoadTextureFromStorageEx(textureName.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_A8R8G8B8, nullptr);
  if (m_texture && EndsWithJpgIgnoringCase(textureName)) SetTextureAlphaFromIntensity(m_texture);
  m_particleMap = std::make_unique<DiffuseAlphaMap>();
  m_particleMap->SetAlpha(255);
  if (m_texture) m_particleMap->AddTexture(m_texture);
  m_effect = std::make_unique<CDiffuseEffect>(device, m_particleMap.get());
  // Capacity is rate times life: 20 particles/s living 3 s gives room for 60, cut to
  // kMaxParticleLimit if larger.
  ParticleSystem::SetMaxParticles(CountOf(static_cast<double>(particlesPerSecond) * liveTime));
}

ParticleSystem::~ParticleSystem() {
  // The effect was built with a raw pointer to the map, so it goes first. The texture's reference
  // from loading is released last.
  m_effect.reset();
  m_particleMap.reset();
  if (m_texture) m_texture->Release();
}

// ---------------------------------------------------------------------------
// Sizing
// ---------------------------------------------------------------------------

uint32_t ParticleSystem::LimitedCount(uint32_t count) {
  if (count <= kMaxParticleLimit) return count;
  // Counts above the limit are cut to it, and the message is logged only once per system.
  if (!m_limitLogged) {
    m_limitLogged = true;
    LogMessage(GetProgramLog(), "ParticleSystem: %u particles asked for; at most %u are kept\n", count,
               kMaxParticleLimit);
  }
  return kMaxParticleLimit;
}

void ParticleSystem::SizeIndices(uint32_t count) {
  // Six indices per particle make two triangles over its four vertices. Particle 2 has base 8 and
  // gets 8,9,10 and 10,9,11.
  m_indices.resize(static_cast<size_t>(count) * 6);
  for (uint32_t k = 0; k < count; ++k) {
    const auto base = static_cast<uint16_t>(4 * k);
    uint16_t* i = &m_indices[static_cast<size_t>(k) * 6];
    i[0] = base, i[1] = static_cast<uint16_t>(base + 1), i[2] = static_cast<uint16_t>(base + 2);
    i[3] = static_cast<uint16_t>(base + 2), i[4] = static_cast<uint16_t>(base + 1),
    i[5] = static_cast<uint16_t>(base + 3);
  }
}

void ParticleSystem::SetMaxParticles(uint32_t count) {
  count = LimitedCount(count);
  // Capacity only grows: a smaller or equal count is ignored once the vertex array exists. Growing
  // rewrites every vertex but keeps the live particles.
  if (count <= m_maxParticles && !m_vertices.empty()) return;
  m_maxParticles = count;
  m_vertices.assign(static_cast<size_t>(count) * 4, ParticleVertex{0, 0, 0, 0, 0, 1, 0, 0});
  SizeIndices(count);
  m_particles.reserve(count);
}

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

void ParticleSystem::Reset() {
  // Drops every particle and any emission time owed, and draws a fresh rate for fixed-rate
  // emission.
  m_particles.clear();
  m_emissionAccumulator = 0.0f;
  m_currentRate = WithNoise(m_particlesPerSecond, m_particlesPerSecondNoise);
}

void ParticleSystem::SetStartPosition(float x, float y, float z) {
  // Only the translation row is written. Emit reads it as the spawn point unless an emitter object
  // is set.
  m_startTransform._41 = x;
  m_startTransform._42 = y;
  m_startTransform._43 = z;
}

void ParticleSystem::SetStartVelocity(float x, float y, float z) {
  // Emit reads this as each new particle's base velocity, adding noise per axis.
  m_startVelocityTransform._41 = x;
  m_startVelocityTransform._42 = y;
  m_startVelocityTransform._43 = z;
}

void ParticleSystem::SetAcceleration(float x, float y, float z) {
  // Emit reads this as each new particle's base acceleration, adding noise per axis.
  m_accelerationTransform._41 = x;
  m_accelerationTransform._42 = y;
  m_accelerationTransform._43 = z;
}

void ParticleSystem::SetStartTransform(const float matrix[16]) { m_startTransform = D3DXMATRIX(matrix); }

void ParticleSystem::SetTimes(float liveTime, float birthTime, float hideTime) {
  // Particles already alive keep the times Emit gave them. Render, however, compares every
  // particle's age with m_birthTime.
  m_liveTime = liveTime;
  m_birthTime = birthTime;
  m_hideTime = hideTime;
}

void ParticleSystem::GetTimes(float* liveTime, float* birthTime, float* hideTime) const {
  // Null pointers are skipped, so a caller can ask for only some of the values.
  if (liveTime) *liveTime = m_liveTime;
  if (birthTime) *birthTime = m_birthTime;
  if (hideTime) *hideTime = m_hideTime;
}

void ParticleSystem::SetStretchPulse(bool on, float phase, float amplitude, float frequency) {
  m_stretchPulseOn = on ? 1 : 0;
  m_stretchPulsePhase = phase;
  m_stretchPulseAmplitude = amplitude;
  m_stretchPulseFrequency = frequency;
}

void ParticleSystem::SetDrift(bool on, const D3DXVECTOR3& amplitude, const D3DXVECTOR3& frequency) {
  m_driftOn = on ? 1 : 0;
  SetTriple(m_driftAmplitude, amplitude.x, amplitude.y, amplitude.z);
  SetTriple(m_driftFrequency, frequency.x, frequency.y, frequency.z);
}

void ParticleSystem::SetSlowDown(float height, float factorX, float factorY, float factorZ) {
  // The factors multiply a particle's velocity once per Step while it is below this height in z.
  m_slowDownOn = true;
  m_slowDownHeight = height;
  SetTriple(m_slowDownFactor, factorX, factorY, factorZ);
}

void ParticleSystem::SetAngles(uint32_t range, float minimumVelocity, float maximumVelocity) {
  m_angleRange = range;
  m_angularVelocityMin = minimumVelocity;
  m_angularVelocityMax = maximumVelocity;
}

void ParticleSystem::SetAlpha(uint8_t alpha) { m_particleMap->SetAlpha(alpha); }
uint8_t ParticleSystem::GetAlpha() const { return m_particleMap->GetAlpha(); }

void ParticleSystem::SetAlphaImage(const std::string& fileName) {
  IDirect3DTexture9* alpha = LoadTextureFromStorage(fileName.c_str());
  // If loading fails, the failure is logged and the particle texture stays as it was.
  if (!alpha) {
    LogMessage(GetProgramLog(), "ParticleSystem: alpha image %s not loaded\n", fileName.c_str());
    return;
  }
  SetTextureAlphaFromIntensity(alpha);
  // The alpha image keeps its alpha and takes the particle texture's colour;
  // the combination then becomes the particle texture.
  if (m_texture && CopyTextureLevels(alpha, m_texture)) {
    m_particleMap->ClearTextures();
    m_particleMap->AddTexture(alpha);
    // The old texture's reference is given up; the map and m_texture now share the alpha image's
    // reference.
    m_texture->Release();
    m_texture = alpha;
    return;
  }
  LogMessage(GetProgramLog(), "Can't combine two textures: '%s' and '%s'. \n", m_particleMap->GetName().c_str(),
             fileName.c_str());
  // With no particle texture, or when the copy fails, the alpha image is dropped and nothing
  // changes.
  alpha->Release();
}

// ---------------------------------------------------------------------------
// Update
// ---------------------------------------------------------------------------

void ParticleSystem::Update(float seconds) {
  if (!(seconds > 0.0f)) return;  // nothing for 0 (nor for a clock going back)
  // A long stall (or an endless frame time) is caught up only as far as it
  // changes anything: once the longest life a particle can have has passed,
  // every particle alive before has died and the emission has started
  // afresh. Never more than kMaxCatchUp seconds of steps in one call.
  const float longestLife = m_liveTime + std::fabs(m_liveTimeNoise) + kStep;
  const float limit = std::min(kMaxCatchUp, std::max(kStep, longestLife));
  if (seconds > limit) {
    if (!m_catchUpLogged) {
      LogMessage(GetProgramLog(), "Particle system: a frame time of %g s is caught up as %g s\n",
                 static_cast<double>(seconds), static_cast<double>(limit));
      m_catchUpLogged = true;
    }
    seconds = limit;
  }
  // Example: 0.25 s runs as Step(0.1), Step(0.1), then Step(0.05) for the rest.
  while (seconds > kStep) {
    Step(kStep);
    seconds -= kStep;
  }
  Step(seconds);
}

void ParticleSystem::Emit(int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    Particle p{};
    p.liveTime = WithNoise(m_liveTime, m_liveTimeNoise);
    p.birthTime = WithNoise(m_birthTime, m_birthTimeNoise);
    p.hideTime = WithNoise(m_hideTime, m_hideTimeNoise);
    float velocity[3], position[3], gravity[3];
    for (int k = 0; k < 3; ++k) velocity[k] = WithNoise((&m_startVelocityTransform._41)[k], m_startVelocityNoise[k]);
    // An emitter object's current world position overrides the start transform's translation.
    const float* base = m_emitterObject ? m_emitterObject->GetWorldPosition() : &m_startTransform._41;
    for (int k = 0; k < 3; ++k) position[k] = WithNoise(base[k], m_startPositionNoise[k]);
    if (m_driftOn) {
      // Drift phases are drawn only when drift is on; otherwise they stay zero from
      // value-initialization.
      for (float& phase : p.driftPhase) phase = RandomSigned() * 10000.0f;
    }
    p.angularVelocity = RandomFloat(m_angularVelocityMin, m_angularVelocityMax);
    for (int k = 0; k < 3; ++k) gravity[k] = WithNoise((&m_accelerationTransform._41)[k], m_gravityNoise[k]);
    p.size = WithNoise(static_cast<float>(m_particleSize), m_particleSizeNoise);
    p.angle = RandomSigned() * static_cast<float>(m_angleRange);
    p.age = 0.0f;
    // Only the translation rows are filled, and the rest of each matrix stays zero, matching what
    // Step assumes.
    for (int k = 0; k < 3; ++k) {
      (&p.M._41)[k] = position[k];
      (&p.dM._41)[k] = velocity[k];
      (&p.ddM._41)[k] = gravity[k];
    }
    m_particles.push_back(p);
  }
}

void ParticleSystem::Step(float dt) {
  if (dt == 0.0f) return;
  m_emissionAccumulator += dt;
  // A pending count is worked out only when none is owed. With m_fixedRate, the rate drawn at the
  // last emission is used; otherwise a fresh noisy rate is drawn each step.
  if (m_pendingCount == 0 && m_emission) {
    const float rate = m_fixedRate ? m_currentRate : WithNoise(m_particlesPerSecond, m_particlesPerSecondNoise);
    // Example: rate 25 after one 0.1 s step gives 2.5, truncated to 2.
    m_pendingCount = static_cast<int32_t>(std::min<uint32_t>(CountOf(static_cast<double>(m_emissionAccumulator) * rate),
                                                             static_cast<uint32_t>(INT32_MAX)));
  }
  const int64_t room = static_cast<int64_t>(m_maxParticles) - static_cast<int64_t>(m_particles.size());
  // The count is cut to the free room. While the list is full nothing is emitted and the
  // accumulator keeps growing, so the first step with room emits up to that room at once.
  m_pendingCount = static_cast<int32_t>(std::min<int64_t>(m_pendingCount, std::max<int64_t>(room, 0)));
  if (m_pendingCount > 0) {
    const float r = RandomSigned();
    // The accumulator resets on emission, so any fraction left over (0.5 in the example) is lost.
    m_emissionAccumulator = 0.0f;
    m_currentRate = m_particlesPerSecond + m_particlesPerSecondNoise * r;
    Emit(m_pendingCount);
    m_pendingCount = 0;
  }

  // In list order, keeping the order of the survivors.
  size_t kept = 0;
  for (size_t i = 0; i < m_particles.size(); ++i) {
    Particle& p = m_particles[i];
    // The age check comes before aging, so a particle is dropped on the step after its age passes
    // its life.
    if (p.age > p.liveTime) continue;
    // Velocity is updated before position, so the new velocity already moves the particle this
    // step.
    p.age += dt;
    // Only the translation rows of the three matrices are ever non-zero.
    for (int k = 12; k < 16; ++k) {
      (&p.dM._11)[k] += (&p.ddM._11)[k] * dt;
      (&p.M._11)[k] += (&p.dM._11)[k] * dt;
    }
    if (m_driftOn) {
      // Drift is recomputed from age each step rather than accumulated. Render adds it to the
      // position without ever moving M.
      const float t = p.age * 1000.1f;
      for (int k = 0; k < 3; ++k) {
        p.driftOffset[k] =
            PerlinNoise3(p.driftPhase[k], p.driftPhase[3 + k], t * m_driftFrequency[k] + p.driftPhase[6 + k]) *
            m_driftAmplitude[k];
      }
    }
    // Below the height in z, velocity shrinks by the factors every step. A factor of 0.9 at ten
    // steps per second leaves about 0.35 of the speed after one second.
    if (m_slowDownOn && m_slowDownHeight > p.M._43) {
      for (int k = 0; k < 3; ++k) (&p.dM._41)[k] *= m_slowDownFactor[k];
    }
    // Survivors are packed toward the front in place, and the tail is then cut off.
    if (kept != i) m_particles[kept] = p;
    ++kept;
  }
  m_particles.resize(kept);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void ParticleSystem::QuadVectors(const Particle& p, const D3DXVECTOR3& right, const D3DXVECTOR3& up,
                                 const D3DXVECTOR3& axis, D3DXVECTOR3* r, D3DXVECTOR3* u) const {
  // The quad spans half the size along the camera's right and up, turned around the facing axis by
  // the start angle plus angular velocity times age.
  const float half = p.size * 0.5f;
  *r = right * half;
  *u = up * half;
  const float angle = p.angle + p.angularVelocity * p.age;
  if (angle != 0.0f) {
    D3DXMATRIX turn;
    D3DXMatrixRotationAxis(&turn, &axis, angle);
    D3DXVECTOR3 a, b;
    D3DXVec3TransformNormal(&a, r, &turn);
    D3DXVec3TransformNormal(&b, u, &turn);
    *r = a;
    *u = b;
  }
}

void ParticleSystem::SetParticleMaterial() {
  D3DMATERIAL9 material{};
  material.Diffuse = material.Ambient = material.Specular = material.Emissive = {1.0f, 1.0f, 1.0f, 0.0f};
  material.Power = 0.0f;
  // The material is white in every channel with zero alpha. Without a device, nothing is set.
  if (m_device) m_device->SetMaterial(&material);
}

void ParticleSystem::Render() {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->SetTransform(D3DTS_WORLD, &m_emitterTransform);
  // The columns of emitter times view give the camera's right and up axes in emitter space.
  // Normalizing drops any scale, and their cross product is the axis that sprites spin around.
  const D3DXMATRIX v = m_emitterTransform * *cache->GetTransform(D3DTS_VIEW);
  D3DXVECTOR3 right(v._11, v._21, v._31), up(v._12, v._22, v._32), axis;
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Normalize(&up, &up);
  D3DXVec3Cross(&axis, &right, &up);
  // Particles beyond the vertex capacity are not drawn. With nothing to draw or no device, only
  // the world transform is set.
  const size_t count = std::min(m_particles.size(), m_vertices.size() / 4);
  if (count == 0 || !m_device) return;

  for (size_t i = 0; i < count; ++i) {
    const Particle& p = m_particles[i];
    D3DXVECTOR3 r, u;
    QuadVectors(p, right, up, axis, &r, &u);
    // During the system's birth time, a particle grows as age over its own birth time: age 0.25
    // with birth time 0.5 draws at half size.
    if (m_birthTime > p.age && p.birthTime > 0.0f) {
      const float grow = p.age / p.birthTime;
      r *= grow;
      u *= grow;
    }
    const float span = p.liveTime - p.birthTime;
    // f is the share of the post-birth life still left: life 3, birth 1 and age 2 give 0.5. A span
    // of zero or less gives 0.
    const float f = span > 0.0f ? 1.0f - (p.age - p.birthTime) / span : 0.0f;
    if (m_shrink && p.age > p.birthTime) {
      r *= f;
      u *= f;
    }
    if (m_stretchPulseOn) {
      // Only up is stretched, by 1 + amplitude·sin(x) while x lies in (0, π). With phase 0 and
      // frequency 1, the peak is at f = 0.5.
      const float x = (f + m_stretchPulsePhase) * m_stretchPulseFrequency * kParticlePi;
      if (x > 0.0f && x < kParticlePi) u *= 1.0f + m_stretchPulseAmplitude * std::sin(x);
    }
    D3DXVECTOR3 position(&p.M._41);
    if (m_driftOn) position += D3DXVECTOR3(p.driftOffset);
    ParticleVertex* q = &m_vertices[i * 4];
    // The four vertices sit at the tips of ±r and ±u, in the order the SizeIndices triangles
    // expect.
    const D3DXVECTOR3 corners[4] = {position - r, position + u, position - u, position + r};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int c = 0; c < 4; ++c) q[c] = {corners[c].x, corners[c].y, corners[c].z, 0.0f, 0.0f, 1.0f, uv[c][0], uv[c][1]};
  }

  SetParticleMaterial();
  m_effect->Apply(m_device, 0);
  // The pushed state level lets PopStateLevel undo the blend, cull and depth-write changes.
  // Source-alpha plus one adds particles onto the scene, cull none draws either face, and with
  // depth writes off particles do not hide each other.
  cache->PushStateLevel();
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m_device->SetFVF(kParticleVertexFvf);
  m_device->SetVertexShader(nullptr);
  const auto n = static_cast<UINT>(count);
  // Vertices and indices are read from memory on each call: 4n vertices and 2n triangles.
  m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4 * n, 2 * n, m_indices.data(), D3DFMT_INDEX16,
                                   m_vertices.data(), sizeof(ParticleVertex));
  cache->PopStateLevel();
}
