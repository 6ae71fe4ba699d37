// The fire bed: the lava and coal texture animations (scroll and wobble of
// their Diffuse maps), the list of the fire's objects drawn sorted by depth
// with the glow pass of the logs and coals, its depth alone for a heat-haze
// capture without the screen's depth, the two flame sets, and the lava
// texture mixer.
#include "BrasmoreQuellinApp.h"

#include <algorithm>
#include <string>

#include "DeviceStateManager.h"
#include "Effects/Material.h"
#include "GeomObject.h"
#include "LightSet.h"
#include "Mesh.h"
#include "Scene.h"
#include "Smoke.h"
#include "TextureMixer.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

namespace {

// Phases are Rand15 values scaled by 1000/32767; the amplitudes and frequencies are left for
// ApplyScrollAndWobble.
UVNoise NewUVNoise() {
  UVNoise noise;
  for (float& phase : noise.phase1) phase = static_cast<float>(Rand15()) / 32767.0f * 1000.0f;
  for (float& phase : noise.phase2) phase = static_cast<float>(Rand15()) / 32767.0f * 1000.0f;
  noise.reserved = 0;
  return noise;
}

// Names of the stand-ins of the particle systems in the fire-bed list.
const char* const kPlaceholders[6] = {"ps_Smoke1", "ps_Smoke2", "ps_Emitter1", "ps_Cracks01", "ps_Cracks02", "ps_Cracks03"};

}  // namespace

// Orders entries by falling key, the world Y set in SetUpFlames and refreshed in
// DrawFireBedObjects, so the highest entry draws first.
bool CompareByDistanceDescending(const CBrasmoreQuellinApp::FireBedEntry& a, const CBrasmoreQuellinApp::FireBedEntry& b) {
  return a.key > b.key;
}

void CBrasmoreQuellinApp::SetUpFlames() {
  if (!m_pMainScene) return;
  // Parallel arrays: the material names[i] takes its animation leaves from the prefix leaves[i],
  // so "Lava 01" reads "Lava01AnimX".
  const char* names[5] = {"Lava 01", "Lava 02", "Lava 03", "Ugli_blink 01", "Ugolek_blink 01"};
  const char* leaves[5] = {"Lava01", "Lava02", "Lava03", "Ugli_blink01", "Ugolek_blink01"};
  Material* materials[5];
  for (int i = 0; i < 5; ++i) materials[i] = m_pMainScene->FindMaterial(names[i]);
  // The lava and the glowing coals read their second texture-coordinate set.
  for (int i = 0; i < 4; ++i) {
    if (!materials[i]) continue;
    materials[i]->GetDiffuseMap().SetTexCoordIndex(1);
    materials[i]->GetAlphaMap().SetTexCoordIndex(1);
  }
  // New noise phases: first for the lava and the coals, then for the embers.
  UVNoise noises[5];
  for (UVNoise& noise : noises) noise = NewUVNoise();
  for (int i = 0; i < 5; ++i)
    if (materials[i]) ApplyScrollAndWobble(*materials[i], leaves[i], noises[i]);
  // The standalone lava and glowing-coal objects are hidden; their materials reach the screen
  // through DrawFireBedGlow on the logs and coals, as chosen by FireBedGlowMaterial.
  for (const char* name : {"Lava01", "Lava02", "Lava03", "Ugli_blink01", "Ugolek_blink01"})
    if (GeomObject* object = m_pMainScene->FindGeomObject(name)) object->SetVisible(false, true);

  // Rebuilt from scratch, so a repeated call does not duplicate entries.
  m_FireBed.clear();
  for (const char* name : {"Ugli01", "Ugolek01", "Stonesplaneback01", "Poleno01", "Poleno02", "Poleno03"})
    if (GeomObject* object = m_pMainScene->FindGeomObject(name)) m_FireBed.push_back({object, 0.0f});
  m_FireBedPlaceholders.clear();
  for (const char* name : kPlaceholders) {
    // Name-only objects owned by m_FireBedPlaceholders; they give each particle system a slot in
    // the depth sort, and DrawFireBedObjects finds them by name.
    m_FireBedPlaceholders.push_back(std::make_unique<GeomObject>(name));
    m_FireBed.push_back({m_FireBedPlaceholders.back().get(), 0.0f});
  }
  // Covers Flamebig01 to Flamebig50 and Flamesmall01 to Flamesmall59, where %02i turns 7 into
  // "Flamebig07"; a missing name is logged and skipped.
  for (const auto& [format, count] : {std::pair<const char*, int>{"Flamebig%02i", 50}, {"Flamesmall%02i", 59}}) {
    for (int i = 1; i <= count; ++i) {
      const std::string name = FormatString(format, i);
      if (GeomObject* object = m_pMainScene->FindGeomObject(name))
        m_FireBed.push_back({object, 0.0f});
      else
        LogMessage(GetProgramLog(), "Can't find flame object: %s\n", name.c_str());
    }
  }
  // _42 is the Y of the world translation; the keys read here for placeholders are replaced each
  // frame from their systems' start transforms.
  for (FireBedEntry& entry : m_FireBed) entry.key = entry.object->GetWorldMatrix()._42;
}

// Draws every fire-bed mesh with colour writes off, so only depth changes; PushStateLevel and
// PopStateLevel put the states back.
void CBrasmoreQuellinApp::DrawFireBedDepth() {
  // Falls back to the global DeviceStateManager when the app has none; with neither, nothing is
  // drawn.
  DeviceStateManager* dsm = m_pStateManager ? m_pStateManager : DeviceStateManager::GetInstance();
  if (!dsm) return;
  dsm->PushStateLevel();
  dsm->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  for (const FireBedEntry& entry : m_FireBed)
    for (int i = 0; i < entry.object->GetMeshCount(); ++i) entry.object->RenderMesh(m_pd3dDevice, i);
  dsm->PopStateLevel();
}

void CBrasmoreQuellinApp::DrawFireBedObjects() {
  DeviceStateManager* dsm = m_pStateManager ? m_pStateManager : DeviceStateManager::GetInstance();
  if (!dsm || !m_pMainScene) return;
  dsm->PushStateLevel();
  // The alpha test is on only for the glow pass below; the device's
  // default states have it on (with reference 0), which with reference 254
  // would discard every smoke, spark and flame texel that is not opaque.
  dsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // Function and reference are set for DrawFireBedGlow, which turns the test on: with GREATER 254
  // only alpha 255 passes.
  dsm->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  dsm->SetRenderState(D3DRS_ALPHAREF, 254);
  dsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Indexed like kPlaceholders, so the index found by name picks the system; a null system leaves
  // its placeholder with no particles drawn.
  Smoke* const systems[6] = {m_pSmoke1, m_pSmoke2, m_pEmitter1, m_pCracks01, m_pCracks02, m_pCracks03};
  auto placeholder = [&](const std::string& name) {
    for (int i = 0; i < 6; ++i)
      if (name == kPlaceholders[i]) return i;
    return -1;
  };
  // Placeholder keys follow their system's start transform Y each frame; other entries keep the
  // keys from SetUpFlames.
  for (FireBedEntry& entry : m_FireBed) {
    const int p = placeholder(entry.object->GetName());
    if (p >= 0 && systems[p]) entry.key = systems[p]->GetStartTransform()._42;
  }
  std::sort(m_FireBed.begin(), m_FireBed.end(), CompareByDistanceDescending);
  if (LightSet* lights = m_pMainScene->GetLightSet()) lights->Apply();
  // The texture factor comes from three leaves with alpha 255; each channel is truncated and
  // masked, so 300.7 becomes 300 & 255 = 44.
  const DWORD factor = D3DCOLOR_ARGB(255, static_cast<int>(Leaf("TFactorR")) & 255,
                                     static_cast<int>(Leaf("TFactorG")) & 255, static_cast<int>(Leaf("TFactorB")) & 255);
  for (FireBedEntry& entry : m_FireBed) {
    GeomObject* object = entry.object;
    const std::string& name = object->GetName();
    // Each object begins with stage 0's texture transform off, whatever the previous object or
    // system left.
    dsm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    for (int i = 0; i < object->GetMeshCount(); ++i) object->RenderMesh(m_pd3dDevice, i);
    const int p = placeholder(name);
    if (p >= 0 && systems[p]) {
      // The first two systems, m_pSmoke1 and m_pSmoke2, draw through RenderBlended; the rest draw
      // through Render.
      if (p < 2)
        systems[p]->RenderBlended();
      else
        systems[p]->Render();
    }
    // The glow is drawn right after its object and system, before the next entry in sorted order.
    if (Material* glow = FireBedGlowMaterial(name)) DrawFireBedGlow(*object, *glow, factor);
  }
  dsm->PopStateLevel();
}

Material* CBrasmoreQuellinApp::FireBedGlowMaterial(const std::string& name) const {
  // "Poleno02" gives "Lava 02": the two characters after the six-letter prefix pick the lava
  // material.
  if (name.rfind("Poleno", 0) == 0) return m_pMainScene->FindMaterial("Lava " + name.substr(6, 2));
  if (name == "Ugli01") return m_pMainScene->FindMaterial("Ugli_blink 01");
  if (name == "Ugolek01") return m_pMainScene->FindMaterial("Ugolek_blink 01");
  return nullptr;
}

// The glow texture, its alpha choosing between it and the texture factor,
// multiplied twice onto what the first pass drew; the blend and the first
// stage's transform are left as DrawFireBedObjects draws the next object.
void CBrasmoreQuellinApp::DrawFireBedGlow(GeomObject& object, Material& glow, DWORD factor) {
  if (object.GetMeshCount() == 0 || !object.GetMesh(0)) return;
  DeviceStateManager* dsm = m_pStateManager ? m_pStateManager : DeviceStateManager::GetInstance();
  Mesh* first = object.GetMesh(0);
  // The first mesh's material is set aside for this pass and put back after the draw.
  Material* kept = first->GetMaterial();
  first->SetMaterial(nullptr);
  glow.GetDiffuseMap().Update(m_pd3dDevice, 0);
  glow.GetAlphaMap().Update(m_pd3dDevice, 1);
  m_pd3dDevice->SetTexture(0, glow.GetDiffuseMap().GetFirstTexture());
  m_pd3dDevice->SetTexture(1, glow.GetAlphaMap().GetFirstTexture());
  // Source times destination plus destination times source: a glow of 0.5 over 0.6 on screen gives
  // 0.6.
  dsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  dsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
  dsm->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  dsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  dsm->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  for (DWORD sampler : {0u, 1u}) {
    dsm->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    dsm->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  dsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dsm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dsm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  // Stage 1 mixes stage 0's glow colour with the texture factor by the alpha map's alpha: alpha 1
  // gives the glow, alpha 0 the factor, and 0.25 a quarter glow.
  dsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
  dsm->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  // Alpha passes through from the diffuse glow texture, and the alpha test below keeps only texels
  // whose alpha is 255.
  dsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dsm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dsm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  dsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // Depth writes are off during the glow so it does not change the depth the first pass wrote;
  // they are turned back on right after.
  object.SetZWrite(0);
  for (int i = 0; i < object.GetMeshCount(); ++i) object.RenderMesh(m_pd3dDevice, i);
  object.SetZWrite(1);
  // Alpha test off and ordinary alpha blending again, the states the next object's first pass
  // expects.
  dsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  first->SetMaterial(kept);
  dsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dsm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// Each pair names a material and its leaf prefix; a material not in the scene is skipped, and each
// one found gets fresh phases.
void CBrasmoreQuellinApp::ApplyBedAnimation(const std::vector<std::pair<const char*, const char*>>& materials) {
  if (!m_pMainScene) return;
  for (const auto& [material, leaves] : materials)
    if (Material* m = m_pMainScene->FindMaterial(material)) ApplyScrollAndWobble(*m, leaves, NewUVNoise());
}

// Scroll rates, wobble amplitudes and wobble frequencies come from leaves under the prefix, such
// as "Lava01AnimNoiseAmpX"; the phases arrive in the copy of the noise passed in.
void CBrasmoreQuellinApp::ApplyScrollAndWobble(Material& material, const std::string& leaves, UVNoise noise) {
  UVAnimation animation;
  animation.scrollU = Leaf(leaves + "AnimX");
  animation.scrollV = Leaf(leaves + "AnimY");
  material.GetDiffuseMap().SetUVAnimation(animation, 0.0f);
  noise.amplitudeU = Leaf(leaves + "AnimNoiseAmpX");
  noise.amplitudeV = Leaf(leaves + "AnimNoiseAmpY");
  noise.frequencyU = Leaf(leaves + "AnimNoiseFreqX");
  noise.frequencyV = Leaf(leaves + "AnimNoiseFreqY");
  material.GetDiffuseMap().SetUVTransform(noise);
}

// Every leaf is the prefix plus a fixed name, such as "FS" + "LifeTimeMin". Run it after
// AddMatchingObjects, since SetCount clones only the source materials already gathered and
// SetNoise reaches only flames already added.
void CBrasmoreQuellinApp::ApplyFlameLeaves(FlameSet& flames, const std::string& x) {
  const float lifeMin = Leaf(x + "LifeTimeMin"), lifeMax = Leaf(x + "LifeTimeMax");
  flames.SetLifeTime(lifeMin, lifeMax);
  const float showMin = Leaf(x + "ShowTimeMin"), showMax = Leaf(x + "ShowTimeMax");
  flames.SetShowTime(showMin, showMax);
  const float hideMin = Leaf(x + "HideTimeMin"), hideMax = Leaf(x + "HideTimeMax");
  flames.SetHideTime(hideMin, hideMax);
  // Frame rates and counts below 0 or beyond the integer range are kept to
  // 0 .. 1000: the leaf range allows any number.
  auto whole = [](float v) { return static_cast<int32_t>(std::clamp(v, 0.0f, 1000.0f)); };
  const float fpsMin = Leaf(x + "MapAnimationFPSMin"), fpsMax = Leaf(x + "MapAnimationFPSMax");
  // whole turns 24.9 into 24 and -5 into 0 before the unsigned cast.
  flames.SetAnimationFPSRange(static_cast<uint32_t>(whole(fpsMin)), static_cast<uint32_t>(whole(fpsMax)));
  const float numMin = Leaf(x + "NumSimultaneousFlamesMin"), numMax = Leaf(x + "NumSimultaneousFlamesMax");
  flames.SetCount(whole(numMin), whole(numMax));
  const float amplitude = Leaf(x + "ScalingNoiseAmplitude"), frequency = Leaf(x + "ScalingNoiseFrequency");
  flames.SetScalingNoise(amplitude, frequency);
  flames.SetStartScale(Leaf(x + "StartScale"));
  const float nFreq = Leaf(x + "RotationNoiseFrequency"), nScale = Leaf(x + "RotationNoiseScale"),
              nSeed = Leaf(x + "RotationNoiseSeed"), nx = Leaf(x + "RotationNoiseAmplitudeX"),
              ny = Leaf(x + "RotationNoiseAmplitudeY"), nz = Leaf(x + "RotationNoiseAmplitudeZ");
  flames.SetNoise(nFreq, nScale, nSeed, nx, ny, nz);
}

// The object pattern has no space while the material pattern has one, matching objects such as
// Flamesmall01 and materials such as Flamesmall 01.
void CBrasmoreQuellinApp::SetUpFlameSets() {
  if (!m_pMainScene) return;
  struct Family {
    FlameSet* set;
    const char* objects;
    const char* materials;
    const char* prefix;
  } families[] = {{&m_SmallFlames, "Flamesmall\\d\\d", "Flamesmall \\d\\d", "FS"},
                  {&m_BigFlames, "Flamebig\\d\\d", "Flamebig \\d\\d", "FB"}};
  for (const Family& f : families) {
    f.set->AddMatchingObjects(m_pMainScene, f.objects, f.materials);
    ApplyFlameLeaves(*f.set, f.prefix);
    // About 600 steps of 0.1 s run a minute of the cycle ahead, so the set starts with flames at
    // staggered stages.
    for (float remaining = 60.0f; remaining > 0.0f; remaining -= 0.1f) f.set->Update(0.1f);
  }
}

void CBrasmoreQuellinApp::SetUpLavaMixer() {
  if (!m_pMainScene) return;
  // An earlier mixer is deleted and the material list cleared, so the call can run again; if the
  // 128 x 128 target cannot be made, it returns with neither.
  delete m_pLavaTexMixer;
  m_pLavaTexMixer = nullptr;
  m_LavaMaterials.clear();
  if (FAILED(m_LavaMixerTarget.Initialize(m_pd3dDevice, 128, 128, false, false))) return;
  m_pLavaMixerTexture = m_LavaMixerTarget.GetTexture();
  Material* lava = m_pMainScene->FindMaterial("Lava 01");
  // Both mixer sources are the first diffuse texture of "Lava 01", or null when that material is
  // missing.
  IDirect3DTexture9* source = lava ? lava->GetDiffuseMap().GetFirstTexture() : nullptr;
  m_pLavaTexMixer = new TextureMixer(source, source, m_pLavaMixerTexture, 1.0f, -2.0f);
  const float u1 = Leaf("LavaMixerTex1AnimX"), v1 = Leaf("LavaMixerTex1AnimY");
  m_pLavaTexMixer->SetSource1Scroll(u1, v1);
  const float u2 = Leaf("LavaMixerTex2AnimX"), v2 = Leaf("LavaMixerTex2AnimY");
  m_pLavaTexMixer->SetSource2Scroll(u2, v2);
  m_pLavaTexMixer->SelectModulateMode();
  // The same five materials as in SetUpFlames; ApplyLavaMixerTexture switches each to the mixer's
  // output.
  for (const char* name : {"Lava 01", "Lava 02", "Lava 03", "Ugli_blink 01", "Ugolek_blink 01"})
    if (Material* material = m_pMainScene->FindMaterial(name)) m_LavaMaterials.push_back(material);
  ApplyLavaMixerTexture();
}

void CBrasmoreQuellinApp::ApplyLavaMixerTexture() {
  for (Material* material : m_LavaMaterials) {
    // Any diffuse textures the material had are dropped, leaving the mixer's target as its only
    // diffuse texture.
    material->GetDiffuseMap().ClearTextures();
    material->GetDiffuseMap().AddTexture(m_LavaMixerTarget.GetTexture());
  }
}
