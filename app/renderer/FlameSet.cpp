/*
 * Animates a pool of flame objects. Each FlameInstance fades in, holds and fades out over its own
 * random times, scales with noise, and writes its fade into its material's alpha. FlameSet gathers
 * scene objects and source materials and clones the sources into a pool. StartFlame pairs a random
 * hidden flame with a random pooled clone, and FlameSet::Update steps every instance, returning a
 * finished flame's clone to the pool. AddMatchingObjects must come before SetCount and SetNoise,
 * which act only on what it has gathered.
 */
#include "FlameSet.h"

#include <algorithm>

#include "Effects/Material.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

namespace {
// Shared by every FlameSet in the process; each start adds 100, so successive flames read the
// noise 100 units apart.
int32_t g_nFlameSeed = 0;

Material* FirstMeshMaterial(GeomObject* object) {
  Mesh* mesh = object && object->GetMeshCount() > 0 ? object->GetMesh(0) : nullptr;
  return mesh ? mesh->GetMaterial() : nullptr;
}
}  // namespace

int32_t GetFlameSeedCounter() { return g_nFlameSeed; }

// ---------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------

bool FlameInstance::Update(float dt) {
  m_fTime += dt;
  m_pObject->SetVisible(m_bVisible, true);
  // A hidden flame reports true, so only the step that ends a flame returns false and
  // FlameSet::Update frees its material once.
  if (!m_bVisible) return true;
  const float t = m_fTime, S = m_fShowTime, L = m_fLifeTime, H = m_fHideTime;
  bool finished = false;
  // With S=1, L=2 and H=1, t=0.5 gives a fade of 0.5, t=2 gives 1, t=3.5 gives 0.5, and t=4 ends
  // the flame; a zero S or H skips that phase without dividing.
  if (t < S)
    m_fFade = t / S;
  else if (t < S + L)
    m_fFade = 1.0f;
  else if (t < S + L + H)
    m_fFade = 1.0f - (t - S - L) / H;
  else {
    m_bVisible = false;
    m_fFade = 1.0f;
    finished = true;
  }
  m_fFade = std::clamp(m_fFade, 0.0f, 1.0f);
  if (finished) return false;

  const float n = PerlinNoise3(0.0f, 0.0f, static_cast<float>(m_nNoiseSeed) + t * m_fScalingNoiseFrequency);
  // With start scale 0.3, fade 0.5 and noise 0, the scale is 0.3 + 0.7*0.5 = 0.65; the noise term
  // can push it below 0, which is floored.
  const float s = std::max(0.0f, n * m_fScalingNoiseAmplitude + m_fStartScale + (1.0f - m_fStartScale) * m_fFade);
  D3DXMATRIX scaling;
  D3DXMatrixScaling(&scaling, s, s, s);
  // Built from the transform taken when the flame was added, so scales do not compound from step
  // to step.
  D3DXMatrixMultiply(&m_pObject->GetLocalMatrix(), &scaling, &m_BaseTransform);
  if (m_pObject->IsStatic()) m_pObject->MakeDynamic();
  if (Material* material = FirstMeshMaterial(m_pObject))
    material->GetDiffuseAlphaMap().SetAlpha(static_cast<uint8_t>(static_cast<int>(m_fFade * 255.0f) & 0xFF));
  return true;
}

// ---------------------------------------------------------------------------
// Set
// ---------------------------------------------------------------------------

FlameSet::FlameSet() = default;
FlameSet::~FlameSet() = default;

void FlameSet::AddMatchingObjects(Scene* scene, const std::string& objectPattern,
                                  const std::string& materialPattern) {
  if (!scene) return;
  scene->ForEachObjectMatching(
      objectPattern,
      [this](Object* object, int) {
        if (object && object->GetType() == Object::kGeomObject) AddFlameObject(static_cast<GeomObject*>(object));
      },
      0);
  scene->ForEachMaterialMatching(materialPattern, m_SourceMaterials);
}

void FlameSet::AddFlameObject(GeomObject* object) {
  if (!object) return;
  object->SetVisible(false, true);
  object->SetZWrite(FALSE);
  object->SetSrcBlendOverride(D3DBLEND_SRCALPHA);
  object->SetDestBlendOverride(D3DBLEND_ONE);
  auto flame = std::make_unique<FlameInstance>();
  // A fresh flame draws its first lifetime from 0 rather than from the minimum, so the first
  // flames end at staggered times.
  flame->m_bFresh = true;
  flame->m_bVisible = false;
  flame->m_pObject = object;
  flame->m_BaseTransform = object->GetLocalMatrix();
  flame->m_pRotation = std::make_unique<CNoiseRotation>();
  object->AddModifier(flame->m_pRotation.get());
  m_Flames.push_back(std::move(flame));
}

void FlameSet::SetAnimationFPSRange(uint32_t min, uint32_t max) {
  m_fAnimationFPS[0] = static_cast<float>(min);
  m_fAnimationFPS[1] = static_cast<float>(max);
  // Counted in 64 bits, so max = UINT32_MAX still ends the loop; min 10 and max 12 add 10, 11 and
  // 12 to the rates already there.
  for (uint64_t v = min; v <= max; ++v) m_FrameRates.Add(static_cast<int32_t>(v));
  if (max < min) m_FrameRates.Add(static_cast<int32_t>(min));
}

void FlameSet::SetCount(int32_t minNum, int32_t maxNum) {
  MinNum = minNum;
  MaxNum = maxNum;
  if (static_cast<uint32_t>(MaxNum) > m_Flames.size()) LogMessage(GetProgramLog(), "WARNING: MaxNum > m_Flames.size()\n");
  if (static_cast<uint32_t>(MinNum) > m_Flames.size()) LogMessage(GetProgramLog(), "WARNING: MinNum > m_Flames.size()\n");
  // Dropped clones stay owned in m_OwnedMaterials; two sources with MaxNum 3 give six new clones.
  m_MaterialPool.clear();
  for (Material* source : m_SourceMaterials) {
    for (int32_t i = 0; i < MaxNum; ++i) {
      auto clone = std::make_unique<Material>(*source, FormatString("%s new %i", source->GetName().c_str(), i));
      m_MaterialPool.push_back(clone.get());
      m_OwnedMaterials.push_back(std::move(clone));
    }
  }
}

void FlameSet::SetNoise(float frequency, float scale, float seed, float x, float y, float z) {
  for (const auto& flame : m_Flames) {
    CNoiseCoord& noise = flame->m_pRotation->GetNoise();
    noise.SetFrequency(frequency);
    noise.SetAxisScales(scale);
    noise.SetSeed(seed);
    noise.SetStrength(x, y, z);
  }
}

void FlameSet::StartFlame() {
  const size_t hidden = m_Flames.size() - std::min<size_t>(m_nVisible, m_Flames.size());
  if (hidden == 0 || m_MaterialPool.empty()) return;
  // Takes the k-th hidden flame in list order: with flames 1 and 3 hidden, k = 1 picks flame 3.
  const size_t k = static_cast<size_t>(Rand15()) % hidden;
  FlameInstance* flame = nullptr;
  size_t seen = 0;
  for (const auto& f : m_Flames) {
    if (f->m_bVisible) continue;
    if (seen++ == k) {
      flame = f.get();
      break;
    }
  }
  if (!flame) return;
  const size_t m = static_cast<size_t>(Rand15()) % m_MaterialPool.size();
  Material* material = m_MaterialPool[m];
  // A clone drawn by a shown flame stays out of the pool until that flame finishes, so the pool's
  // size bounds how many flames show at once.
  m_MaterialPool.erase(m_MaterialPool.begin() + static_cast<std::ptrdiff_t>(m));

  flame->m_fLifeTime = RandomFloat(flame->m_bFresh ? 0.0f : m_fLifeTime[0], m_fLifeTime[1]);
  flame->m_fHideTime = RandomFloat(m_fHideTime[0], m_fHideTime[1]);
  flame->m_fShowTime = RandomFloat(m_fShowTime[0], m_fShowTime[1]);
  const int32_t frameRate = m_FrameRates.Size() ? m_FrameRates.Next() : 0;
  g_nFlameSeed += 100;
  flame->m_nNoiseSeed = static_cast<uint32_t>(g_nFlameSeed);
  flame->m_fScalingNoiseAmplitude = m_fScalingNoiseAmplitude;
  flame->m_fScalingNoiseFrequency = m_fScalingNoiseFrequency;
  flame->m_fStartScale = m_fStartScale;
  flame->m_bFresh = false;

  if (flame->m_pObject->GetMeshCount() > 0) {
    if (Mesh* mesh = flame->m_pObject->GetMesh(0)) mesh->SetMaterial(material);
  }
  material->SetMapAnimationSpeed(static_cast<unsigned>(std::max(0, frameRate)), 7);
  material->GetDiffuseAlphaMap().SetAlpha(0);
  flame->m_bVisible = true;
  flame->m_fTime = 0.0f;
  ++m_nVisible;
}

void FlameSet::ShowNextFlame() {
  // Compared as signed 64-bit, so a MaxNum of 0 or less never starts a flame.
  if (static_cast<int64_t>(m_nVisible) >= MaxNum) return;
  StartFlame();
}

void FlameSet::Update(float dt) {
  // When nothing shows, MinNum flames start at once; otherwise at most one more starts per call,
  // through ShowNextFlame.
  if (m_nVisible == 0)
    for (int32_t i = 0; i < MinNum; ++i) StartFlame();
  ShowNextFlame();
  for (const auto& flame : m_Flames) {
    if (!flame->Update(dt)) {
      if (m_nVisible > 0) --m_nVisible;
      if (Material* material = FirstMeshMaterial(flame->m_pObject)) m_MaterialPool.push_back(material);
    }
  }
}
