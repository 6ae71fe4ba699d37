// FlameSet: drives one family of the fire's pre-modelled flame objects. It
// keeps a changing random selection of them visible; each shown flame fades
// in, holds and fades out over random times, grows from a start scale with a
// noise wobble, turns by a noise rotation, and draws with its own clone of
// the family's animated material at a frame rate from a RandomChooser.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NoiseModifiers.h"
#include "RandomChooser.h"

class GeomObject;
class Material;
class Scene;

struct FlameInstance {
  float m_fTime = 0.0f;
  GeomObject* m_pObject = nullptr;
  D3DXMATRIX m_BaseTransform;
  // In the object's modifier list by plain pointer; the object never owns
  // its modifiers, the record does.
  std::unique_ptr<CNoiseRotation> m_pRotation;
  bool m_bFresh = true;
  bool m_bVisible = false;
  float m_fShowTime = 0.0f, m_fHideTime = 0.0f, m_fLifeTime = 0.0f;
  float m_fScalingNoiseAmplitude = 0.0f, m_fScalingNoiseFrequency = 0.0f;
  uint32_t m_nNoiseSeed = 0;
  float m_fFade = 0.0f;
  float m_fStartScale = 0.0f;

  // One step; false only when the flame finished in this call.
  bool Update(float dt);
};

class FlameSet {
 public:
  FlameSet();
  FlameSet(const FlameSet&) = delete;
  FlameSet& operator=(const FlameSet&) = delete;
  ~FlameSet();

  // Every scene object whose whole name matches objectPattern becomes a
  // flame, every material matching materialPattern a source material.
  void AddMatchingObjects(Scene* scene, const std::string& objectPattern, const std::string& materialPattern);
  void AddFlameObject(GeomObject* object);

  void SetLifeTime(float min, float max) { m_fLifeTime[0] = min, m_fLifeTime[1] = max; }
  void SetShowTime(float min, float max) { m_fShowTime[0] = min, m_fShowTime[1] = max; }
  void SetHideTime(float min, float max) { m_fHideTime[0] = min, m_fHideTime[1] = max; }
  void SetScalingNoise(float amplitude, float frequency) {
    m_fScalingNoiseAmplitude = amplitude;
    m_fScalingNoiseFrequency = frequency;
  }
  void SetStartScale(float scale) { m_fStartScale = scale; }
  // Adds every whole frame rate from min to max (min alone when max < min).
  void SetAnimationFPSRange(uint32_t min, uint32_t max);
  // Flames shown at once when none is visible, and at most; refills the
  // material pool with MaxNum clones of each source material.
  void SetCount(int32_t minNum, int32_t maxNum);
  void SetNoise(float frequency, float scale, float seed, float x, float y, float z);

  // Starts one more flame when fewer than MaxNum are visible.
  void ShowNextFlame();
  void Update(float dt);

  const std::vector<std::unique_ptr<FlameInstance>>& Flames() const { return m_Flames; }
  uint32_t VisibleCount() const { return m_nVisible; }
  size_t MaterialPoolSize() const { return m_MaterialPool.size(); }
  const std::vector<Material*>& MaterialPool() const { return m_MaterialPool; }
  const RandomChooser<int32_t>& FrameRates() const { return m_FrameRates; }

  int32_t MinNum = 0;
  int32_t MaxNum = 0;

 private:
  void StartFlame();

  std::vector<std::unique_ptr<FlameInstance>> m_Flames;
  RandomChooser<int32_t> m_FrameRates;
  std::vector<Material*> m_SourceMaterials;  // the scene's
  std::vector<Material*> m_MaterialPool;     // clones not drawn by a visible flame
  // Every clone ever made: a flame still showing may draw with a clone that
  // a later SetCount dropped from the pool.
  std::vector<std::unique_ptr<Material>> m_OwnedMaterials;
  float m_fLifeTime[2] = {0, 0};
  float m_fShowTime[2] = {0, 0};
  float m_fHideTime[2] = {0, 0};
  float m_fAnimationFPS[2] = {0, 0};
  float m_fStartScale = 0.0f;
  float m_fScalingNoiseAmplitude = 0.0f, m_fScalingNoiseFrequency = 0.0f;
  uint32_t m_nVisible = 0;
};

// The process-wide flame seed counter: each flame start adds 100.
int32_t GetFlameSeedCounter();
