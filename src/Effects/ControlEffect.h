// Fixed-function control effects: one class per combination of texture
// maps, each drawing through its built-in template (ControlEffectTables.h)
// and filling the template's variables from its maps before every pass.
//
//   CControlEffect               the interface: Apply(device, pass),
//                                GetPassCount
//   ControlEffectClass           the class-wide state of one class: its
//                                chosen technique and the variable positions
//                                and stages cached at set-up
//   the twelve classes           CDiffuseEffect ... CDiffuseLightProjectionEffect
//
// The first construction of a class parses its template and keeps the first
// technique that validates on the device; that choice then holds for every
// later instance. Until a construction succeeds, instances draw nothing and
// each new construction tries again. Instances hold only the maps they were
// given (not owned; they must outlive the effect).
//
// Template variables: ATF (texture factor), Diff, Alpha, Light, Env,
// EnvAlpha, Projection (textures) and DTCC, ATCC, LTCC, LightTCI, EATCC
// (texture-coordinate indices).
//
// Render thread only: the class technique is shared by all instances.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "ControlEffectTables.h"
#include "ControlEffectTechnique.h"

class Map;
class DiffuseMap;
class EnvironmentMap;

class CControlEffect {
 public:
  virtual ~CControlEffect() = default;
  // Fills the variables from the maps and applies the pass (below
  // GetPassCount; others are ignored).
  virtual void Apply(IDirect3DDevice9* device, int pass) = 0;
  // 0 while the class has no technique.
  virtual int GetPassCount() = 0;
};

enum class ControlVariable { ATF, Diff, DTCC, Alpha, ATCC, Light, LTCC, LightTCI, Env, EnvAlpha, EATCC, Projection };
constexpr int kControlVariableCount = 12;

class ControlEffectClass {
 public:
  struct TextureVariable {
    ControlVariable variable;
    const char* logName;  // the name the "Can't find" line gives
  };

  ControlEffectClass(ControlEffectKind kind, const char* logPrefix, std::vector<TextureVariable> textures);
  ControlEffectClass(const ControlEffectClass&) = delete;
  ControlEffectClass& operator=(const ControlEffectClass&) = delete;

  // Parses and validates the template unless a technique was chosen before.
  // With excludeT0 the technique "t0" is not chosen.
  void SetUp(IDirect3DDevice9* device, bool excludeT0);
  bool IsReady() const { return m_technique.IsParsed(); }
  int GetPassCount() const { return IsReady() ? m_technique.GetPassCount() : 0; }
  const ControlEffectTechnique& GetTechnique() const { return m_technique; }
  // Back to the empty start: the next construction sets the class up again.
  void Reset();

  // ---- used by Apply
  void SetValue(ControlVariable variable, uint32_t value);
  void SetTexture(ControlVariable variable, IDirect3DBaseTexture9* texture);
  // The texture of map's current frame (none when the frame is not in its
  // list, or without a map).
  void Bind(ControlVariable variable, Map* map);
  // The map's texture-coordinate index (nothing without a map).
  void SetTexCoordIndex(ControlVariable variable, Map* map);
  // Map::Update with the variable's cached stage.
  void UpdateMap(ControlVariable variable, Map* map, IDirect3DDevice9* device);
  // The variable exists and belongs to the pass.
  bool IsInPass(ControlVariable variable, int pass) const;
  DWORD GetStage(ControlVariable variable) const;
  // With a cube texture: update the map and bind the cube. Otherwise the
  // sphere-map texture matrix goes straight to the device for the Env stage
  // and the map's first texture is bound, without an update.
  void BindCubeOrSphere(EnvironmentMap* environment, IDirect3DDevice9* device);
  void ApplyPass(IDirect3DDevice9* device, int pass);

 private:
  ControlEffectKind m_kind;
  const char* m_logPrefix;
  std::vector<TextureVariable> m_textures;
  ControlEffectTechnique m_technique;
  int m_positions[kControlVariableCount];
  DWORD m_stages[kControlVariableCount];
  const CVariable* m_variables[kControlVariableCount];
};

// Returns every control-effect class to its empty start (for tests).
void ResetControlEffectClasses();

class CDiffuseEffect : public CControlEffect {
 public:
  CDiffuseEffect(IDirect3DDevice9* device, DiffuseMap* diffuse);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
};

class CDiffuseAlphaEffect : public CControlEffect {
 public:
  CDiffuseAlphaEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* alpha);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  Map* m_alpha;
};

class CDiffuseLightEffect : public CControlEffect {
 public:
  CDiffuseLightEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* light);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  Map* m_light;
};

class CDiffuseEnvironmentEffect : public CControlEffect {
 public:
  // Without a cube texture in environment, the first set-up never takes t0.
  CDiffuseEnvironmentEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, EnvironmentMap* environment);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  EnvironmentMap* m_environment;
};

class CEnvironmentEffect : public CControlEffect {
 public:
  CEnvironmentEffect(IDirect3DDevice9* device, EnvironmentMap* environment);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  EnvironmentMap* m_environment;
};

class CDiffuseEnvironmentAlphaEffect : public CControlEffect {
 public:
  CDiffuseEnvironmentAlphaEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, EnvironmentMap* environment,
                                 Map* environmentAlpha);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  EnvironmentMap* m_environment;
  Map* m_environmentAlpha;
};

class CDiffuseProjectionEffect : public CControlEffect {
 public:
  CDiffuseProjectionEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* projection);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  Map* m_projection;
};

class CAlphaProjectionEffect : public CControlEffect {
 public:
  CAlphaProjectionEffect(IDirect3DDevice9* device, Map* alpha, Map* projection);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  Map* m_alpha;
  Map* m_projection;
};

class CProjectionEffect : public CControlEffect {
 public:
  CProjectionEffect(IDirect3DDevice9* device, Map* projection);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  Map* m_projection;
};

class CDiffuseProjectionEnvironmentAlphaEffect : public CControlEffect {
 public:
  // Without a cube texture in environment, the first set-up never takes t0.
  CDiffuseProjectionEnvironmentAlphaEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* projection,
                                           EnvironmentMap* environment, Map* environmentAlpha);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  Map* m_projection;
  EnvironmentMap* m_environment;
  Map* m_environmentAlpha;
};

class CDiffuseLightEnvironmentEffect : public CControlEffect {
 public:
  CDiffuseLightEnvironmentEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* light,
                                 EnvironmentMap* environment);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  Map* m_light;
  EnvironmentMap* m_environment;
};

class CDiffuseLightProjectionEffect : public CControlEffect {
 public:
  CDiffuseLightProjectionEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* light, Map* projection);
  void Apply(IDirect3DDevice9* device, int pass) override;
  int GetPassCount() override;
  static ControlEffectClass& Class();

 private:
  DiffuseMap* m_diffuse;
  Map* m_light;
  Map* m_projection;
};
