// The product's application class: the screensaver layer with the product's
// names and built-in scene pack, and the product's own animation of the
// room: flames and fire bed, sparks, smoke and crack bursts, heat haze,
// clock, candle, noise modifiers, sounds, chimes and music, the reaction to
// tuning changes and the hardware-dependent defaults. Its definitions are
// split by concern: BrasmoreQuellinApp.cpp (scene load and clean-up),
// ProductFrame.cpp, ProductFireBed.cpp, ProductParticles.cpp,
// ProductSounds.cpp, ProductTuning.cpp and ProductDefaults.cpp.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AirRefractionGrid.h"
#include "FlameSet.h"
#include "GeomObject.h"
#include "NoiseModifiers.h"
#include "RangeAttenuationNoise.h"
#include "RenderToTexture.h"
#include "ScreensaverApp.h"

class CRenderToTexture;
class Material;
class GeomObject;
class Light;
class Smoke;
class SoundObject;
class TextureMixer;

class CBrasmoreQuellinApp;
class Node;

class CBrasmoreQuellinApp : public CScreensaverApp {
 public:
  explicit CBrasmoreQuellinApp(const std::string& commandLine);

  // The per-frame step: the start-up fade of picture, sounds and music, the
  // music started on the first frame.
  HRESULT FrameMove() override;
  // The pack, then the scene set up for the product, step by step (each
  // step below in the order LoadScene takes them). E_FAIL when the pack held
  // nothing, E_ABORT when the program is ending before the set-up.
  HRESULT LoadScene() override;
  // The pack with the loading progress and the mesh-optimisation hook.
  HRESULT LoadProductPack();
  // The scene and capture cameras' aspect ratios and the scene camera's
  // field of view; returns the scene camera (null when the pack has none).
  Camera* SetUpSceneCameras();
  // The heat-haze sheet hidden and, when the settings enable it, the grid
  // that takes its place, drawn with camera's projection.
  void SetUpHeatHaze(Camera* camera);
  void CreateHeatHazeTarget();
  void SetUpCandleGlow();
  // The product's lit bump effects on every bump-mapped material, with the
  // "SpecularPowGeneral" highlight where the material has a specular colour.
  void SetUpBumpMaterials();
  void SetUpClockShadows();
  void SetUpPicture();
  // The fire loop, the ticking clock, the ambient loop, the chime, the ten
  // crackles, and the music play list.
  HRESULT InitSounds() override;
  // The framework's update; the three loops start on the first call.
  void UpdateSounds() override;
  // The clock's chime at every full hour, the music and the ambient loop
  // fading out before it and back in after it.
  void UpdateChimes();
  // The chime schedule: the volume at s seconds into the hour for a chime
  // of l whole seconds and the level p.
  static int ChimeVolume(int s, int l, int p);

  // The base defaults, then the product's for this machine's adapter.
  void ApplySettingDefaults() override;
  // The settings, then the software rasteriser's workload for them (taken
  // when the first screen opens): the heat haze's pass costs about half a
  // picture's rasterising again.
  int ReadSettings() override;
  // Deletes the particle systems, the lava mixer and the heat-haze target
  // (each logged, also when it was never made).
  void DeleteSceneResources() override;
  void UpdateScene() override;

  // Noise modifiers of the loaded scene, from the tuning leaves named after
  // each object: every light moves ("NoisePosition<name>_...") and flickers
  // ("NoiseRange<name>_..."); "Socks..", "Thread.." and "Bow.." sway
  // ("NoiseRotation<name>_..."); every "Tree.." sways and drifts by the
  // shared "NoiseRotationTree_..." and "NoiseTranslationTree_..." leaves.
  void SetUpNoisePositionModifiers();
  void SetUpNoiseRotationModifiers();
  void SetUpTreeNoise();
  // Gives every tree modifier the current tree leaves.
  void UpdateTreeNoise();
  // Fills the two flame sets from the scene ("Flamesmall\d\d" with the
  // "FS..." leaves, "Flamebig\d\d" with "FB..."), configures them and runs
  // them for a minute of flame time, so the first frame shows a burning fire.
  void SetUpFlameSets();

  // Switches the "Bump" and "EnvironmentAlpha" maps of every material of the
  // scene's geometry off (shaders disabled in the settings).
  void DisableShaderMaps();
  // The nine fireplace metal objects, drawn early each frame by
  // DrawFireplaceObjects ("SpecularPowMetal" on their materials).
  void CollectFireplaceObjects();
  void DrawFireplaceObjects();

  // The fire bed: the lava and coal texture animations, those objects kept
  // out of the scene's own draw, and the list of the fire's objects (coals,
  // logs, back stone, flames, particle stand-ins) drawn sorted by depth.
  void SetUpFlames();
  void DrawFireBedObjects();
  // A log's or the coals' glow material (null for the other objects), and
  // the glow pass that multiplies it onto what the object's own pass drew.
  Material* FireBedGlowMaterial(const std::string& objectName) const;
  void DrawFireBedGlow(GeomObject& object, Material& glow, DWORD textureFactor);
  // The fire bed's depth only (no colour), for a heat-haze capture that
  // could not share the screen's depth.
  void DrawFireBedDepth();
  // The fire's sparks (FP1, run for 3 s so the first frame has them) and the
  // three crack-burst systems (CP1, fired by the crack logic), from the
  // "FP1..." and "CP1..." leaves.
  void SetUpParticleSystems();
  // The lava texture mixer: one lava texture blended with itself at two
  // scroll speeds into a 128 x 128 target that the lava and coal materials
  // show.
  void SetUpLavaMixer();
  // Gives the lava materials the mixer target's texture.
  void ApplyLavaMixerTexture();
  // Moves, grows and shrinks the two smoke columns between the smoke dummies
  // ("Smoke1..." and "SP<n>..." leaves); only sets their parameters.
  void UpdateSmokeEmitters(float dt);
  // Now and then each crack system bursts at a crack dummy (and a crackle
  // plays there); then the three systems advance.
  void UpdateCracks();
  // The next crackle sound, in even rotation.
  SoundObject* NextCrackleSound();

  struct FireBedEntry {
    GeomObject* object;
    float key;
  };

  // The clock's hands (and their shadows) at the local time of day, the
  // second hand in steps of 0.2 s; nothing when a hand is missing.
  void UpdateClockHands();
  // The hour, minute and second hand angles (radians) at that time of day;
  // `seconds` is the running second count of the second hand.
  static void ClockHandAngles(int hour, int minute, int second, double seconds, float angles[3]);
  // The candle halo breathes with the candle light's range flicker.
  void UpdateCandleHalo();
  // The candle flame plays one of three ranges of its mesh frames at a time
  // ("CandleFlameAnimSpeed"), the first with a chance of 1/5, the others of
  // 2/5 each; its dummy (and the candle light under it) follows each range
  // but the first.
  void AnimateCandleFlames();
  // Plays the candle flame's mesh frames from start to end (ms) once at
  // speed; nothing with fewer than two frames or when start >= end.
  void PlayFlameAnimationRange(uint32_t start, uint32_t end, float speed);
  // The range index for a draw of rand() (0 to 4): 0, 1, 2, 1, 2.
  static int CandleRangeIndex(int draw) { return draw > 2 ? draw - 2 : draw; }

  // A tuning leaf changed: re-applies the family of leaves it belongs to
  // (the flame sets, the noise of one object or of the trees).
  void OnTuningValueChanged(const std::string& path, float& value) override;

 protected:
  // The value of a tuning leaf, created (as 0) when missing.
  float Leaf(const std::string& name);
  // A noise source's frequency, seed and strengths from prefix + "_Freq",
  // "_Seed", "_StrengthX" ..; a range flicker's from "_Freq", "_Seed",
  // "_Strength"; the trees' from the shared tree leaves (either may be null).
  void ApplyNoiseLeaves(CNoiseCoord& noise, const std::string& prefix);
  void ApplyRangeLeaves(CRangeAttenuationNoise& range, const std::string& prefix);
  void ApplyTreeLeaves(CNoiseCoord* rotation, CNoiseCoord* translation);
  // Steps 2 to 9 of a flame set's configuration from the leaves prefix + ...
  void ApplyFlameLeaves(FlameSet& flames, const std::string& prefix);
  // A particle system's values from the leaves prefix + ... ("FP1", "CP1" or
  // "SP<n>"); with startPosition also its emission point from "StartPos...".
  void ApplyParticleLeaves(Smoke& system, const std::string& prefix, bool startPosition);
  // The scroll and wobble of the Diffuse maps of the named materials, from
  // the leaves <object name>AnimX ... (new noise phases each time).
  void ApplyBedAnimation(const std::vector<std::pair<const char*, const char*>>& materials);
  // One glowing material's Diffuse map: the scroll from <leaves>AnimX/Y and
  // the wobble from <leaves>AnimNoiseAmpX/Y and ..FreqX/Y with the given
  // noise phases.
  void ApplyScrollAndWobble(Material& material, const std::string& leaves, UVNoise noise);

  // Keyed by object name; the objects hold the modifiers by plain pointer.
  std::map<std::string, std::shared_ptr<CNoiseTranslation>> m_NoiseTranslations;
  std::map<std::string, std::shared_ptr<CRangeAttenuationNoise>> m_NoiseRanges;
  std::vector<Light*> m_NoiseLights;
  std::map<std::string, std::shared_ptr<CNoiseRotation>> m_NoiseRotations;
  std::vector<GeomObject*> m_NoiseRotationObjects;
  std::vector<std::shared_ptr<CNoiseRotation>> m_TreeRotations;
  std::vector<std::shared_ptr<CNoiseTranslation>> m_TreeTranslations;
  FlameSet m_SmallFlames;
  FlameSet m_BigFlames;
  std::vector<GeomObject*> m_FireplaceMetalObjects;
  // Particle systems, lava mixer and heat-haze capture of the fire (null
  // until they are made).
  Smoke* m_pEmitter1 = nullptr;
  Smoke* m_pCracks01 = nullptr;
  Smoke* m_pCracks02 = nullptr;
  Smoke* m_pCracks03 = nullptr;
  Smoke* m_pSmoke1 = nullptr;
  Smoke* m_pSmoke2 = nullptr;
  TextureMixer* m_pLavaTexMixer = nullptr;
  CRenderToTexture* m_pAirTexture = nullptr;
  // The heat haze: off for the rest of the run once its capture failed.
  bool m_bAirRefractionFailed = false;
  std::unique_ptr<AirRefractionGrid> m_pAirRefractionGrid;
  std::vector<FireBedEntry> m_FireBed;
  CRenderToTexture m_LavaMixerTarget;
  std::vector<Material*> m_LavaMaterials;
  IDirect3DTexture9* m_pLavaMixerTexture = nullptr;
  std::vector<std::unique_ptr<GeomObject>> m_FireBedPlaceholders;
  // The painting and bump map given to "Baby 01" (released with the scene).
  std::array<IDirect3DTexture9*, 2> m_PictureTextures{};
  // The share of the loading progress kept for the sounds.
  static constexpr unsigned kSoundLoadingSteps = 191;

 protected:
  struct SmokeChannel {
    float time = 0.0f;
    float cycleLength = -1.0f;
    float fadeLength = 0.0f;
    bool firstCycle = true;
    bool fadeIn = false;
    bool fadeOut = false;
    std::string prefix;
  };
  SmokeChannel m_SmokeA, m_SmokeB;
  // The product's sounds (owned by the framework's sound list).
  SoundObject* m_pFireSound = nullptr;
  SoundObject* m_pClockSound = nullptr;
  SoundObject* m_pAmbientSound = nullptr;
  SoundObject* m_pChimeSound = nullptr;
  std::vector<SoundObject*> m_CrackleSounds;
  bool m_bLoopsStarted = false;
  struct Chimes {
    bool started = false;
    int64_t previous = 0;
    bool pending = false;
    bool played = false;
  } m_Chimes;
  struct Cracks {
    bool filled = false;
    std::unique_ptr<CAdjustableLocalTimer> timers[3];
    float intervals[3] = {0, 0, 0};
    RandomChooser<Object*> dummies;
    RandomChooser<SoundObject*> sounds;
  } m_Cracks;
  RandomChooser<Object*> m_SmokeDummies;
  bool m_bSmokeFirstCall = true;

 private:
  void MoveSmoke(SmokeChannel& channel, Smoke& system);
  void FadeSmoke(const SmokeChannel& channel, Smoke& system, float k);

  bool m_bFullVolumePending = true;
  bool m_bMusicStartPending = true;
  struct ClockHands {
    bool looked = false;
    bool found = false;
    GeomObject* hands[6] = {};
    D3DXMATRIX rest[6];
    double base = 0.0;
    double start = 0.0;
    int startSecond = 0;
    bool synchronised = false;
  } m_Clock;
  struct CandleFlames {
    bool looked = false;
    bool first = true;
    GeomObject* flame = nullptr;
    Object* dummy = nullptr;
    uint32_t ranges[3][2] = {};
    int index = 0;
  } m_Candle;
  struct CandleHalo {
    bool looked = false;
    GeomObject* halo = nullptr;
    D3DXMATRIX rest;
    CRangeAttenuationNoise* range = nullptr;
  } m_Halo;
};

// Deletes a particle system (through its own type) and clears the pointer.
void DeleteSmoke(Smoke*& system);

// The fire-bed sort: the entry with the larger key (farther back) first.
bool CompareByDistanceDescending(const CBrasmoreQuellinApp::FireBedEntry& a, const CBrasmoreQuellinApp::FireBedEntry& b);
