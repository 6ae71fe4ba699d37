// The product's noise modifiers (the lights' movement and flicker, the
// decorations' and trees' sway) set up from their tuning leaves, and the
// reaction to a tuning leaf changed on screen.
#include "BrasmoreQuellinApp.h"

#include <regex>
#include <string>

#include "GeomObject.h"
#include "Light.h"
#include "Scene.h"
#include "Smoke.h"
#include "TextureMixer.h"
#include "Utils/Log.h"

namespace {

// The scene's name index may hold several objects of one name; the maps
// keep one modifier per name, so only the first object of a name gets one
// (a second would leave the first one's modifier without an owner).
bool FirstOfName(const std::map<std::string, bool>& seen, const std::string& name, const char* kind) {
  // Reports whether the name is new to seen; a repeated name is logged and refused, and the caller
  // marks the name itself.
  if (!seen.count(name)) return true;
  LogMessage(GetProgramLog(), "Noise modifiers: a second %s \"%s\" gets none\n", kind, name.c_str());
  return false;
}

}  // namespace

// Reads the leaves p_Freq, p_Seed and p_StrengthX/Y/Z (for example NoisePositionOmni09_Freq) into
// a three-axis noise.
void CBrasmoreQuellinApp::ApplyNoiseLeaves(CNoiseCoord& noise, const std::string& p) {
  const float freq = Leaf(p + "_Freq"), seed = Leaf(p + "_Seed");
  const float x = Leaf(p + "_StrengthX"), y = Leaf(p + "_StrengthY"), z = Leaf(p + "_StrengthZ");
  noise.SetFrequency(freq);
  noise.SetSeed(seed);
  noise.SetStrength(x, y, z);
}

// The range noise takes one strength rather than three.
void CBrasmoreQuellinApp::ApplyRangeLeaves(CRangeAttenuationNoise& range, const std::string& p) {
  const float freq = Leaf(p + "_Freq"), seed = Leaf(p + "_Seed"), strength = Leaf(p + "_Strength");
  range.SetFrequency(freq);
  range.SetSeed(seed);
  range.SetStrength(strength);
}

// All trees share one set of leaves; either pointer may be null so that only the other one is set.
void CBrasmoreQuellinApp::ApplyTreeLeaves(CNoiseCoord* rotation, CNoiseCoord* translation) {
  if (rotation) {
    const float freq = Leaf("NoiseRotationTree_Frequency"), seed = Leaf("NoiseRotationTree_Seed");
    const float strength = Leaf("NoiseRotationTree_Strength");
    rotation->SetFrequency(freq);
    rotation->SetSeed(seed);
    rotation->SetStrength(0.0f, 0.0f, strength);  // the trees sway about z only
  }
  if (translation) {
    const float freq = Leaf("NoiseTranslationTree_Frequency"), seed = Leaf("NoiseTranslationTree_Seed");
    const float x = Leaf("NoiseTranslationTree_StrengthX"), y = Leaf("NoiseTranslationTree_StrengthY"),
                z = Leaf("NoiseTranslationTree_StrengthZ");
    translation->SetFrequency(freq);
    translation->SetSeed(seed);
    translation->SetStrength(x, y, z);
  }
}

// Every light matching ".*" gets, once per name, a position noise and a range noise built from its
// own NoisePosition and NoiseRange leaves. The maps keep the shared pointers by name, so the
// modifiers outlive this call while the lights hold raw pointers to them; the candle halo reads
// Omni09's range from these.
void CBrasmoreQuellinApp::SetUpNoisePositionModifiers() {
  if (!m_pMainScene) return;
  std::map<std::string, bool> seen;
  m_pMainScene->ForEachLight(".*", [&](Light* light) {
    const std::string& n = light->GetName();
    if (!FirstOfName(seen, n, "light")) return;
    seen[n] = true;
    m_NoiseLights.push_back(light);

    auto position = std::make_shared<CNoiseTranslation>();
    ApplyNoiseLeaves(position->GetNoise(), "NoisePosition" + n);
    m_NoiseTranslations[n] = position;
    light->AddModifier(position.get());

    auto range = std::make_shared<CRangeAttenuationNoise>();
    ApplyRangeLeaves(*range, "NoiseRange" + n);
    m_NoiseRanges[n] = range;
    light->AddModifier(range.get());
  });
}

// Socks, Thread and Bow objects get one rotation noise each, once per name, kept in
// m_NoiseRotations for the tuning reaction.
void CBrasmoreQuellinApp::SetUpNoiseRotationModifiers() {
  if (!m_pMainScene) return;
  std::map<std::string, bool> seen;
  m_pMainScene->ForEachGeomObject("(Socks|Thread|Bow)..", [&](GeomObject* object) {
    const std::string& n = object->GetName();
    if (!FirstOfName(seen, n, "object")) return;
    seen[n] = true;
    m_NoiseRotationObjects.push_back(object);
    auto rotation = std::make_shared<CNoiseRotation>();
    ApplyNoiseLeaves(rotation->GetNoise(), "NoiseRotation" + n);
    m_NoiseRotations[n] = rotation;
    object->AddModifier(rotation.get());
  });
}

// Trees are not checked for repeated names. Each tree gets its own rotation and translation, kept
// in the two lists, and all of them are fed from the shared tree leaves.
void CBrasmoreQuellinApp::SetUpTreeNoise() {
  if (!m_pMainScene) return;
  m_pMainScene->ForEachGeomObject("Tree..", [&](GeomObject* object) {
    auto rotation = std::make_shared<CNoiseRotation>();
    ApplyTreeLeaves(&rotation->GetNoise(), nullptr);
    object->AddModifier(rotation.get());
    m_TreeRotations.push_back(rotation);

    auto translation = std::make_shared<CNoiseTranslation>();
    ApplyTreeLeaves(nullptr, &translation->GetNoise());
    object->AddModifier(translation.get());
    m_TreeTranslations.push_back(translation);
  });
}

// Re-reads the shared tree leaves into every tree's modifiers.
void CBrasmoreQuellinApp::UpdateTreeNoise() {
  for (const auto& rotation : m_TreeRotations) ApplyTreeLeaves(&rotation->GetNoise(), nullptr);
  for (const auto& translation : m_TreeTranslations) ApplyTreeLeaves(nullptr, &translation->GetNoise());
}

// The changed value itself is not used, because each branch re-reads its leaves. The prefixes are
// tested in order, and the first match returns.
void CBrasmoreQuellinApp::OnTuningValueChanged(const std::string& path, float& value) {
  (void)value;
  auto starts = [&](const char* prefix) { return path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; };
  if (starts("FS")) {
    ApplyFlameLeaves(m_SmallFlames, "FS");
    return;
  }
  if (starts("FB")) {
    ApplyFlameLeaves(m_BigFlames, "FB");
    return;
  }
  if (starts("Lava0")) {
    ApplyBedAnimation({{"Lava 01", "Lava01"}, {"Lava 02", "Lava02"}, {"Lava 03", "Lava03"}});
    return;
  }
  if (starts("Ugli_blink01")) {
    ApplyBedAnimation({{"Ugli_blink 01", "Ugli_blink01"}});
    return;
  }
  if (starts("Ugolek_blink01")) {
    ApplyBedAnimation({{"Ugolek_blink 01", "Ugolek_blink01"}});
    return;
  }
  if (starts("FP1")) {
    if (m_pEmitter1) ApplyParticleLeaves(*m_pEmitter1, "FP1", true);
    return;
  }
  if (starts("LavaMixerTex")) {
    if (m_pLavaTexMixer) {
      const float u1 = Leaf("LavaMixerTex1AnimX"), v1 = Leaf("LavaMixerTex1AnimY");
      m_pLavaTexMixer->SetSource1Scroll(u1, v1);
      const float u2 = Leaf("LavaMixerTex2AnimX"), v2 = Leaf("LavaMixerTex2AnimY");
      m_pLavaTexMixer->SetSource2Scroll(u2, v2);
    }
    return;
  }
  if (starts("SP1")) {
    if (m_pSmoke1) ApplyParticleLeaves(*m_pSmoke1, "SP1", false);
    return;
  }
  if (starts("CP1")) {
    for (Smoke* crack : {m_pCracks01, m_pCracks02, m_pCracks03})
      if (crack) ApplyParticleLeaves(*crack, "CP1", true);
    return;
  }

  // Compiled once. The name is the run of letters and digits before an underscore, so
  // NoisePositionOmni09_Freq gives Omni09; a path with no underscore after that run does not match
  // and changes nothing.
  static const std::regex position("^NoisePosition([[:alnum:]]+)_.*$");
  static const std::regex rotation("^NoiseRotation([[:alnum:]]+)_.*$");
  static const std::regex range("^NoiseRange([[:alnum:]]+)_.*$");
  std::smatch match;
  if (starts("NoisePosition")) {
    if (!std::regex_match(path, match, position)) return;
    const std::string n = match[1];
    auto it = m_NoiseTranslations.find(n);
    // A name missing from the map changes nothing.
    if (it == m_NoiseTranslations.end()) return;
    ApplyNoiseLeaves(it->second->GetNoise(), "NoisePosition" + n);
  } else if (starts("NoiseRotation")) {
    if (!std::regex_match(path, match, rotation)) return;
    const std::string n = match[1];
    // NoiseRotationTree_ leaves reach all trees at once through UpdateTreeNoise.
    if (n == "Tree") {
      UpdateTreeNoise();
      return;
    }
    auto it = m_NoiseRotations.find(n);
    if (it == m_NoiseRotations.end()) return;
    ApplyNoiseLeaves(it->second->GetNoise(), "NoiseRotation" + n);
  } else if (starts("NoiseRange")) {
    if (!std::regex_match(path, match, range)) return;
    const std::string n = match[1];
    auto it = m_NoiseRanges.find(n);
    if (it == m_NoiseRanges.end()) return;
    // The halo holds this same range object for Omni09, so a change here also reaches the halo's
    // scale.
    ApplyRangeLeaves(*it->second, "NoiseRange" + n);
  }
}
