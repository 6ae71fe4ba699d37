// Particle systems: textured, camera-facing quads born at a rate with random
// spread around an emitter, moving under a start velocity and a constant
// acceleration, optionally drifting on noise and slowed below a height,
// growing in and shrinking (or, for smoke, fading) out, dying after their
// live time. Drawn with one user-pointer draw through a CDiffuseEffect.
//
//   construction     texture through the main storage, the diffuse effect
//   SetMaxParticles  sizes the vertex and index arrays (at most 16,383
//                    particles: the indices are 16-bit)
//   Update           steps of at most 0.1 s: emission, motion, drift
//   Render           additive quads facing the cached view
//   setters          the values the product binds to tuning leaves
//
// "With noise" below means base + noise x r, r a new RandomSigned draw each
// time. Render thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDiffuseEffect;
class DiffuseAlphaMap;
class Object;

struct Particle {
  float age;
  float liveTime;
  float birthTime;
  float hideTime;
  float size;
  float angle;
  float angularVelocity;
  D3DXMATRIX M;    // position in the translation row
  D3DXMATRIX dM;   // velocity
  D3DXMATRIX ddM;  // acceleration
  float driftPhase[9];
  float driftOffset[3];
};

struct ParticleVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
static_assert(sizeof(ParticleVertex) == 32);
constexpr DWORD kParticleVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x112

class ParticleSystem {
 public:
  // Four vertices a particle and 16-bit indices.
  static constexpr uint32_t kMaxParticleLimit = 16383;

  // The transforms' translation rows give the base start position, start
  // velocity and acceleration; times in seconds.
  ParticleSystem(IDirect3DDevice9* device, const std::string& textureName, float particlesPerSecond,
                 const D3DXMATRIX& startTransform, const D3DXMATRIX& startVelocity, const D3DXMATRIX& acceleration,
                 float liveTime, float birthTime, float hideTime);
  // The same with two values the system ignores.
  ParticleSystem(IDirect3DDevice9* device, const std::string& textureName, uint32_t ignored1, uint32_t ignored2,
                 float particlesPerSecond, const D3DXMATRIX& startTransform, const D3DXMATRIX& startVelocity,
                 const D3DXMATRIX& acceleration, float liveTime, float birthTime, float hideTime);
  ParticleSystem(const ParticleSystem&) = delete;
  ParticleSystem& operator=(const ParticleSystem&) = delete;
  // Destroyed through its own type.
  ~ParticleSystem();

  // Grows the arrays to count particles (never shrinks them once sized).
  virtual void SetMaxParticles(uint32_t count);
  virtual void Update(float seconds);
  virtual void Render();

  // Removes every particle and draws a new current rate; the pending count
  // stays.
  void Reset();

  // ---- setters and getters
  void SetStartPosition(float x, float y, float z);
  void SetStartPositionNoise(float x, float y, float z) { SetTriple(m_startPositionNoise, x, y, z); }
  void SetStartVelocityNoise(float x, float y, float z) { SetTriple(m_startVelocityNoise, x, y, z); }
  void SetGravityNoise(float x, float y, float z) { SetTriple(m_gravityNoise, x, y, z); }
  void SetParticleSizeNoise(float value) { m_particleSizeNoise = value; }
  void SetParticlesPerSecondNoise(float value) { m_particlesPerSecondNoise = value; }
  void SetLiveTimeNoise(float value) { m_liveTimeNoise = value; }
  void SetBirthTimeNoise(float value) { m_birthTimeNoise = value; }
  void SetHideTimeNoise(float value) { m_hideTimeNoise = value; }
  D3DXVECTOR3 GetStartPositionNoise() const { return D3DXVECTOR3(m_startPositionNoise); }
  D3DXVECTOR3 GetStartVelocityNoise() const { return D3DXVECTOR3(m_startVelocityNoise); }
  D3DXVECTOR3 GetGravityNoise() const { return D3DXVECTOR3(m_gravityNoise); }
  float GetParticleSizeNoise() const { return m_particleSizeNoise; }
  float GetParticlesPerSecondNoise() const { return m_particlesPerSecondNoise; }
  float GetLiveTimeNoise() const { return m_liveTimeNoise; }
  float GetBirthTimeNoise() const { return m_birthTimeNoise; }
  void SetParticleSize(uint32_t size) { m_particleSize = size; }
  uint32_t GetParticleSize() const { return m_particleSize; }
  void SetParticlesPerSecond(float rate) { m_particlesPerSecond = rate; }
  float GetParticlesPerSecond() const { return m_particlesPerSecond; }
  float GetCurrentRate() const { return m_currentRate; }
  // The rate the next emission steps use until a new one is drawn.
  void SetCurrentRate(float rate) { m_currentRate = rate; }
  void SetTimes(float liveTime, float birthTime, float hideTime);
  void GetTimes(float* liveTime, float* birthTime, float* hideTime) const;
  void SetStartTransform(const float matrix[16]);
  // Its fourth row is the emission point.
  const D3DXMATRIX& GetStartTransform() const { return m_startTransform; }
  void SetStartVelocity(float x, float y, float z);
  void SetAcceleration(float x, float y, float z);
  void SetEmitterTransform(const D3DXMATRIX& transform) { m_emitterTransform = transform; }
  void SetPendingCount(int32_t count) { m_pendingCount = count; }
  int32_t GetPendingCount() const { return m_pendingCount; }
  uint32_t GetMaxParticles() const { return m_maxParticles; }
  void SetEmitterObject(Object* object) { m_emitterObject = object; }
  void ClearEmitterObject() { m_emitterObject = nullptr; }
  void SetStretchPulse(bool on, float phase, float amplitude, float frequency);
  void SetDrift(bool on, const D3DXVECTOR3& amplitude, const D3DXVECTOR3& frequency);
  // Below height (z) the particles' velocity is multiplied by the factors at
  // every step.
  void SetSlowDown(float height, float factorX, float factorY, float factorZ);
  void SetAngles(uint32_t range, float minimumVelocity, float maximumVelocity);
  void SetShrink(bool shrink) { m_shrink = shrink; }
  void SetFixedRate(bool fixed) { m_fixedRate = fixed; }
  void SetEmission(bool on) { m_emission = on; }
  bool IsEmitting() const { return m_emission; }
  // The particle map's alpha byte (the effect's texture factor).
  void SetAlpha(uint8_t alpha);
  uint8_t GetAlpha() const;
  // Loads an image whose colour intensity becomes the particle texture's
  // alpha.
  void SetAlphaImage(const std::string& fileName);

  const std::vector<Particle>& GetParticles() const { return m_particles; }
  size_t GetParticleCount() const { return m_particles.size(); }
  float GetEmissionAccumulator() const { return m_emissionAccumulator; }
  const std::vector<ParticleVertex>& GetVertices() const { return m_vertices; }
  const std::vector<uint16_t>& GetIndices() const { return m_indices; }
  IDirect3DTexture9* GetTexture() const { return m_texture; }
  CDiffuseEffect* GetEffect() const { return m_effect.get(); }

 protected:
  static void SetTriple(float* out, float x, float y, float z) { out[0] = x, out[1] = y, out[2] = z; }
  // The count limited to what 16-bit indices can address (logged once).
  uint32_t LimitedCount(uint32_t count);
  void SizeIndices(uint32_t count);
  void Step(float dt);
  void Emit(int32_t count);
  // The two half-diagonals of a particle's quad, turned and grown (shared by
  // the particle and smoke drawing); false when it is not drawn at all.
  void QuadVectors(const Particle& p, const D3DXVECTOR3& right, const D3DXVECTOR3& up, const D3DXVECTOR3& axis,
                   D3DXVECTOR3* r, D3DXVECTOR3* u) const;
  void SetParticleMaterial();

  D3DXMATRIX m_emitterTransform;
  std::vector<Particle> m_particles;
  std::vector<ParticleVertex> m_vertices;
  std::vector<uint16_t> m_indices;
  uint32_t m_maxParticles = 0;
  int32_t m_pendingCount = 0;
  std::unique_ptr<DiffuseAlphaMap> m_particleMap;
  std::unique_ptr<CDiffuseEffect> m_effect;
  IDirect3DTexture9* m_texture = nullptr;  // owned: the map does not own its frames
  float m_emissionAccumulator = 0.0f;
  uint32_t m_angleRange = 360;
  float m_angularVelocityMin = 0.0f;
  float m_angularVelocityMax = 0.0f;
  bool m_shrink = false;
  uint32_t m_particleSize = 15;
  float m_particlesPerSecond;
  float m_currentRate = 0.0f;
  D3DXMATRIX m_startTransform;
  D3DXMATRIX m_startVelocityTransform;
  D3DXMATRIX m_accelerationTransform;
  float m_liveTime;
  float m_birthTime;
  float m_hideTime;
  float m_startPositionNoise[3] = {0, 0, 0};
  float m_startVelocityNoise[3] = {0, 0, 0};
  float m_gravityNoise[3] = {0, 0, 0};
  float m_particleSizeNoise = 0.0f;
  float m_particlesPerSecondNoise = 0.0f;
  float m_liveTimeNoise = 0.0f;
  // Whether a capped catch-up has been logged (once per system).
  bool m_catchUpLogged = false;
  float m_birthTimeNoise = 0.0f;
  float m_hideTimeNoise = 0.0f;
  uint32_t m_stretchPulseOn = 0;
  float m_stretchPulsePhase = 0.0f;
  float m_stretchPulseAmplitude = 0.0f;
  float m_stretchPulseFrequency = 0.0f;
  uint32_t m_driftOn = 0;
  float m_driftAmplitude[3] = {0, 0, 0};
  float m_driftFrequency[3] = {0, 0, 0};
  Object* m_emitterObject = nullptr;
  bool m_slowDownOn = false;
  float m_slowDownHeight = 0.0f;
  float m_slowDownFactor[3] = {1, 1, 1};
  IDirect3DDevice9* m_device;
  bool m_fixedRate = false;
  bool m_emission = true;
  bool m_limitLogged = false;
};
