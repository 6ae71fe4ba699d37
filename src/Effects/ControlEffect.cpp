// The class-wide set-up of the control effects and the Apply of each class.
#include "ControlEffect.h"

#include <sstream>

#include "Graphics/TexMap.h"
#include "Log.h"

namespace {

// Names looked up in the technique, listed in ControlVariable order so that Index(variable) picks
// the matching name; adding an enum value means adding its name at the same place here and raising
// kControlVariableCount.
const char* const kVariableNames[kControlVariableCount] = {
    "ATF", "Diff", "DTCC", "Alpha", "ATCC", "Light", "LTCC", "LightTCI", "Env", "EnvAlpha", "EATCC", "Projection",
};

// The enum value used as the position in kVariableNames and in the per-class arrays, so it is only
// correct while the enum and the name table keep the same order.
int Index(ControlVariable variable) { return static_cast<int>(variable); }

// Puts the map's alpha into the top byte of the texture factor and leaves the low 24 bits zero.
// For example, an alpha of 128 gives 0x80000000. Without a map the factor is 0.
uint32_t AlphaFactor(DiffuseMap* map) { return map ? static_cast<uint32_t>(map->GetAlpha()) << 24 : 0; }

using V = ControlVariable;

}  // namespace

// ---------------------------------------------------------------------------
// ControlEffectClass
// ---------------------------------------------------------------------------

ControlEffectClass::ControlEffectClass(ControlEffectKind kind, const char* logPrefix,
                                       std::vector<TextureVariable> textures)
    : m_kind(kind), m_logPrefix(logPrefix), m_textures(std::move(textures)) {
  // Reset gives the cached arrays defined values before any SetUp: every position and stage is 0
  // and no variable is cached.
  Reset();
}

void ControlEffectClass::Reset() {
  // A default technique is what SetUp treats as not chosen, so after this the next construction
  // parses and validates the template again.
  m_technique = ControlEffectTechnique();
  for (int i = 0; i < kControlVariableCount; ++i) {
    m_positions[i] = 0;  // the count of an empty technique: nothing is written
    m_stages[i] = 0;
    // With no cached variable, IsInPass is false for every variable until a SetUp succeeds.
    m_variables[i] = nullptr;
  }
}

// Each constructor calls this. Only the first call that finds a valid technique does any work.
void ControlEffectClass::SetUp(IDirect3DDevice9* device, bool excludeT0) {
  // Once a technique is chosen, later calls return here whatever excludeT0 they pass. The choice
  // made by the first successful instance holds for the class until Reset.
  if (m_technique.IsParsed()) return;
  ControlEffectTechniqueList list;
  // Puts the technique named "t0" in the list's excluded set, so SelectValidControlTechnique below
  // does not pick it.
  if (excludeT0) list.excluded.insert("t0");
  // The class's built-in template text for its kind is read through a stream, so the loader works
  // the same as it would on a file.
  std::istringstream text(ControlEffectTemplate(m_kind));
  LoadControlEffectTechniques(list, text);  // parse errors are not reported
  // Keeps the first technique in the list that validates on this device. An empty result leaves
  // IsReady false.
  m_technique = SelectValidControlTechnique(list, device);
  // On failure the class stays unready: CanApply rejects every pass and GetPassCount returns 0.
  // Positions and stages keep their earlier values, and the next construction tries again.
  if (!m_technique.IsParsed()) {
    for (const CVariable*& v : m_variables) v = nullptr;
    LogMessage(GetProgramLog(), "%s: no techniques were validated!\n", m_logPrefix);
    return;
  }
  // Stages are cached only for the texture variables in this class's list; every other variable
  // keeps stage 0. A name that is missing, or that is not a texture, is logged under its logName
  // and its stage is left unchanged.
  for (const TextureVariable& t : m_textures) {
    const CVariable* v = m_technique.FindVariable(kVariableNames[Index(t.variable)]);
    // The kind is checked first so that the static_cast to CVariableTexture is only made on a
    // texture variable.
    if (v && v->GetKind() == CVariable::kTexture)
      m_stages[Index(t.variable)] = static_cast<const CVariableTexture*>(v)->GetStage();
    else
      LogMessage(GetProgramLog(), "%s: Can't find \"%s\" variable\n", m_logPrefix, t.logName);
  }
  // Positions and variable pointers are cached for all twelve names, not only the class's
  // textures. This lets Apply address any variable by enum without further name lookups.
  for (int i = 0; i < kControlVariableCount; ++i) {
    m_positions[i] = m_technique.GetVariableIndex(kVariableNames[i]);
    m_variables[i] = m_technique.FindVariable(kVariableNames[i]);
  }
}

// Writes through the position cached at set-up. The value stays in the shared technique, so it is
// seen by every instance of the class until some Apply overwrites it.
void ControlEffectClass::SetValue(ControlVariable variable, uint32_t value) {
  m_technique.SetVariableValue(m_positions[Index(variable)], value);
}

void ControlEffectClass::SetTexture(ControlVariable variable, IDirect3DBaseTexture9* texture) {
  m_technique.SetVariableTexture(m_positions[Index(variable)], texture);
}

void ControlEffectClass::Bind(ControlVariable variable, Map* map) {
  // The frame texture of the base kind: an environment map's cube is bound
  // by its own rule.
  SetTexture(variable, map ? map->Map::GetTexture() : nullptr);
}

// Without a map nothing is written, so the variable keeps the value left by the last Apply of any
// instance of this class.
void ControlEffectClass::SetTexCoordIndex(ControlVariable variable, Map* map) {
  if (map) SetValue(variable, map->GetTexCoordIndex());
}

// The map is told the stage the template gave its variable. For a variable outside the class's
// texture list, that stage is 0.
void ControlEffectClass::UpdateMap(ControlVariable variable, Map* map, IDirect3DDevice9* device) {
  if (map) map->Update(device, m_stages[Index(variable)]);
}

// False before a successful SetUp, or when the template has no variable of that name. The Apply
// methods use this to touch only the maps the current pass uses.
bool ControlEffectClass::IsInPass(ControlVariable variable, int pass) const {
  const CVariable* v = m_variables[Index(variable)];
  return v && v->GetPass() == pass;
}

DWORD ControlEffectClass::GetStage(ControlVariable variable) const { return m_stages[Index(variable)]; }

// The environment map's cube texture chooses the path. When there is no map, or the map has no
// cube, the sphere path is taken.
void ControlEffectClass::BindCubeOrSphere(EnvironmentMap* environment, IDirect3DDevice9* device) {
  if (environment && environment->GetCubeTexture()) {
    // The map is updated at the Env stage before its cube is bound.
    UpdateMap(V::Env, environment, device);
    SetTexture(V::Env, environment->GetCubeTexture());
    return;
  }
  // A row-major matrix that maps x and y in [-1, 1] to texture coordinates in [0, 1]: u = 0.5x +
  // 0.5 and v = -0.5y + 0.5. So (1, 1) gives (1, 0) and (-1, -1) gives (0, 1); v is flipped.
  const D3DXMATRIX sphere(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f,
                          1.0f);
  // The transform slot is D3DTS_TEXTURE0 plus the cached Env stage; with stage 2, for example,
  // this is D3DTS_TEXTURE2. Without a device the matrix is skipped, but the texture is still set.
  if (device) device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + GetStage(V::Env)), &sphere);
  // On the sphere path the map is not updated, only its first texture is bound. With no map the
  // Env texture is cleared.
  SetTexture(V::Env, environment ? environment->GetFirstTexture() : nullptr);
}

// Sends the values and textures written above for this pass to the device. The Apply methods write
// the variables before calling this.
void ControlEffectClass::ApplyPass(IDirect3DDevice9* device, int pass) { m_technique.ApplyPass(device, pass); }

// ---------------------------------------------------------------------------
// The classes
// ---------------------------------------------------------------------------

// The class-wide state of each class, made on first use, and its pass count.
#define BQ_CONTROL_CLASS(Name, kind, prefix, ...)                                    \
  ControlEffectClass& Name::Class() {                                                \
    static ControlEffectClass state(ControlEffectKind::kind, prefix, {__VA_ARGS__}); \
    return state;                                                                    \
  }                                                                                  \
  int Name::GetPassCount() { return Class().GetPassCount(); }

// Each Class() builds its ControlEffectClass on first call, as a function-local static, from the
// kind, the log prefix and the texture list that SetUp uses for stage lookup. Its GetPassCount
// forwards to that state.
BQ_CONTROL_CLASS(CDiffuseEffect, Diffuse, "DiffuseEffect", {V::Diff, "Diffuse"})
BQ_CONTROL_CLASS(CDiffuseAlphaEffect, DiffuseAlpha, "DiffuseAlphaEffect", {V::Diff, "Diffuse"}, {V::Alpha, "Alpha"})
BQ_CONTROL_CLASS(CDiffuseLightEffect, DiffuseLight, "DiffuseLightEffect", {V::Diff, "Diffuse"}, {V::Light, "Light"})
BQ_CONTROL_CLASS(CDiffuseEnvironmentEffect, DiffuseEnvironment, "DiffuseEnvironmentEffect", {V::Diff, "Diffuse"},
                 {V::Env, "Environment"})
BQ_CONTROL_CLASS(CEnvironmentEffect, Environment, "EnvironmentEffect", {V::Env, "Environment"})
BQ_CONTROL_CLASS(CDiffuseEnvironmentAlphaEffect, DiffuseEnvironmentAlpha, "DiffuseEnvironmentAlphaEffect",
                 {V::Diff, "Diffuse"}, {V::EnvAlpha, "EnvAlpha"}, {V::Env, "Environment"})
BQ_CONTROL_CLASS(CDiffuseProjectionEffect, DiffuseProjection, "DiffuseProjectionEffect", {V::Diff, "Diffuse"},
                 {V::Projection, "Projection"})
BQ_CONTROL_CLASS(CAlphaProjectionEffect, AlphaProjection, "AlphaProjectionEffect", {V::Alpha, "Alpha"},
                 {V::Projection, "Projection"})
BQ_CONTROL_CLASS(CProjectionEffect, Projection, "ProjectionEffect", {V::Projection, "Projection"})
BQ_CONTROL_CLASS(CDiffuseProjectionEnvironmentAlphaEffect, DiffuseProjectionEnvironmentAlpha,
                 "DiffuseProjectionEnvironmentAlphaEffect", {V::Diff, "Diffuse"}, {V::Projection, "Projection"},
                 {V::EnvAlpha, "EnvAlpha"}, {V::Env, "Environment"})
BQ_CONTROL_CLASS(CDiffuseLightEnvironmentEffect, DiffuseLightEnvironment, "CDiffuseLightEnvironmentEffect",
                 {V::Diff, "Diffuse"}, {V::Light, "Light"}, {V::Env, "Environment"})
BQ_CONTROL_CLASS(CDiffuseLightProjectionEffect, DiffuseLightProjection, "DiffuseLightProjectionEffect",
                 {V::Diff, "Diffuse"}, {V::Light, "Light"}, {V::Projection, "Projection"})

#undef BQ_CONTROL_CLASS

void ResetControlEffectClasses() {
  // Each Class() call creates its static state if it does not exist yet. After these twelve calls
  // every class exists and is back to the empty start.
  CDiffuseEffect::Class().Reset();
  CDiffuseAlphaEffect::Class().Reset();
  CDiffuseLightEffect::Class().Reset();
  CDiffuseEnvironmentEffect::Class().Reset();
  CEnvironmentEffect::Class().Reset();
  CDiffuseEnvironmentAlphaEffect::Class().Reset();
  CDiffuseProjectionEffect::Class().Reset();
  CAlphaProjectionEffect::Class().Reset();
  CProjectionEffect::Class().Reset();
  CDiffuseProjectionEnvironmentAlphaEffect::Class().Reset();
  CDiffuseLightEnvironmentEffect::Class().Reset();
  CDiffuseLightProjectionEffect::Class().Reset();
}

namespace {

// Apply's common start: nothing without a technique or for a pass out of
// range.
bool CanApply(const ControlEffectClass& c, int pass) { return c.IsReady() && pass >= 0 && pass < c.GetPassCount(); }

}  // namespace

// ---------------------------------------------------------------------------
// CDiffuseEffect
// ---------------------------------------------------------------------------

CDiffuseEffect::CDiffuseEffect(IDirect3DDevice9* device, DiffuseMap* diffuse) : m_diffuse(diffuse) {
  // A failed set-up still yields an instance; its Apply does nothing until some later construction
  // of this class succeeds.
  Class().SetUp(device, false);
}

// Writes the factor, texture and coordinate index into the shared technique, applies the pass, and
// only then advances the diffuse map at its cached stage.
void CDiffuseEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // The diffuse map's alpha goes to the top byte of ATF; without a diffuse map, ATF is 0.
  c.SetValue(V::ATF, AlphaFactor(m_diffuse));
  c.Bind(V::Diff, m_diffuse);
  c.SetTexCoordIndex(V::DTCC, m_diffuse);
  c.ApplyPass(device, pass);
  c.UpdateMap(V::Diff, m_diffuse, device);
}

// ---------------------------------------------------------------------------
// CDiffuseAlphaEffect
// ---------------------------------------------------------------------------

CDiffuseAlphaEffect::CDiffuseAlphaEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* alpha)
    : m_diffuse(diffuse), m_alpha(alpha) {
  Class().SetUp(device, false);
}

void CDiffuseAlphaEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  c.SetValue(V::ATF, AlphaFactor(m_diffuse));
  c.Bind(V::Diff, m_diffuse);
  c.SetTexCoordIndex(V::DTCC, m_diffuse);
  c.Bind(V::Alpha, m_alpha);
  // The alpha map's coordinate index goes to ATCC, apart from the diffuse map's DTCC. Each map is
  // updated at its own cached stage after the pass.
  c.SetTexCoordIndex(V::ATCC, m_alpha);
  c.ApplyPass(device, pass);
  c.UpdateMap(V::Diff, m_diffuse, device);
  c.UpdateMap(V::Alpha, m_alpha, device);
}

// ---------------------------------------------------------------------------
// CDiffuseLightEffect
// ---------------------------------------------------------------------------

CDiffuseLightEffect::CDiffuseLightEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* light)
    : m_diffuse(diffuse), m_light(light) {
  Class().SetUp(device, false);
}

void CDiffuseLightEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // The light map is bound and indexed first; the diffuse variables follow. Both maps are updated
  // only after ApplyPass.
  c.Bind(V::Light, m_light);
  c.SetTexCoordIndex(V::LTCC, m_light);
  c.SetValue(V::ATF, AlphaFactor(m_diffuse));
  c.Bind(V::Diff, m_diffuse);
  c.SetTexCoordIndex(V::DTCC, m_diffuse);
  c.ApplyPass(device, pass);
  c.UpdateMap(V::Light, m_light, device);
  c.UpdateMap(V::Diff, m_diffuse, device);
}

// ---------------------------------------------------------------------------
// CDiffuseEnvironmentEffect
// ---------------------------------------------------------------------------

CDiffuseEnvironmentEffect::CDiffuseEnvironmentEffect(IDirect3DDevice9* device, DiffuseMap* diffuse,
                                                     EnvironmentMap* environment)
    : m_diffuse(diffuse), m_environment(environment) {
  // t0 is excluded only when this first instance has no cube texture. After one successful set-up,
  // later instances keep that choice whatever their map holds.
  Class().SetUp(device, !(environment && environment->GetCubeTexture()));
}

void CDiffuseEnvironmentEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  c.SetValue(V::ATF, AlphaFactor(m_diffuse));
  c.Bind(V::Diff, m_diffuse);
  c.SetTexCoordIndex(V::DTCC, m_diffuse);
  // Done before ApplyPass so that the Env texture, and on the sphere path the texture matrix, are
  // in place for this pass. Only the cube path updates the environment map.
  c.BindCubeOrSphere(m_environment, device);
  c.ApplyPass(device, pass);
  c.UpdateMap(V::Diff, m_diffuse, device);
}

// ---------------------------------------------------------------------------
// CEnvironmentEffect
// ---------------------------------------------------------------------------

CEnvironmentEffect::CEnvironmentEffect(IDirect3DDevice9* device, EnvironmentMap* environment)
    : m_environment(environment) {
  Class().SetUp(device, false);
}

void CEnvironmentEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // Only the cube texture is bound here, without the sphere fallback; with no cube texture the Env
  // texture is cleared. The map is updated before the pass, not after.
  c.SetTexture(V::Env, m_environment ? m_environment->GetCubeTexture() : nullptr);
  c.UpdateMap(V::Env, m_environment, device);
  c.ApplyPass(device, pass);
}

// ---------------------------------------------------------------------------
// CDiffuseEnvironmentAlphaEffect
// ---------------------------------------------------------------------------

CDiffuseEnvironmentAlphaEffect::CDiffuseEnvironmentAlphaEffect(IDirect3DDevice9* device, DiffuseMap* diffuse,
                                                               EnvironmentMap* environment, Map* environmentAlpha)
    : m_diffuse(diffuse), m_environment(environment), m_environmentAlpha(environmentAlpha) {
  Class().SetUp(device, false);
}

void CDiffuseEnvironmentAlphaEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // Only the variables of the current pass are filled and updated, and each map is updated before
  // ApplyPass. Variables of other passes keep their last values.
  if (c.IsInPass(V::Diff, pass)) {
    c.Bind(V::Diff, m_diffuse);
    c.SetTexCoordIndex(V::DTCC, m_diffuse);
    c.UpdateMap(V::Diff, m_diffuse, device);
  }
  if (c.IsInPass(V::EnvAlpha, pass)) {
    // Every byte of the factor is 0x7F (127), whatever the diffuse alpha. It is written only in
    // the pass that holds EnvAlpha.
    c.SetValue(V::ATF, 0x7F7F7F7Fu);
    c.Bind(V::EnvAlpha, m_environmentAlpha);
    c.SetTexCoordIndex(V::EATCC, m_environmentAlpha);
    c.UpdateMap(V::EnvAlpha, m_environmentAlpha, device);
  }
  if (c.IsInPass(V::Env, pass)) c.BindCubeOrSphere(m_environment, device);
  c.ApplyPass(device, pass);
}

// ---------------------------------------------------------------------------
// CDiffuseProjectionEffect
// ---------------------------------------------------------------------------

CDiffuseProjectionEffect::CDiffuseProjectionEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* projection)
    : m_diffuse(diffuse), m_projection(projection) {
  Class().SetUp(device, false);
}

// Unlike CDiffuseEffect, both maps are updated before ApplyPass. The projection gets no coordinate
// index.
void CDiffuseProjectionEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  c.SetValue(V::ATF, AlphaFactor(m_diffuse));
  c.Bind(V::Diff, m_diffuse);
  c.SetTexCoordIndex(V::DTCC, m_diffuse);
  c.Bind(V::Projection, m_projection);
  c.UpdateMap(V::Diff, m_diffuse, device);
  c.UpdateMap(V::Projection, m_projection, device);
  c.ApplyPass(device, pass);
}

// ---------------------------------------------------------------------------
// CAlphaProjectionEffect
// ---------------------------------------------------------------------------

CAlphaProjectionEffect::CAlphaProjectionEffect(IDirect3DDevice9* device, Map* alpha, Map* projection)
    : m_alpha(alpha), m_projection(projection) {
  Class().SetUp(device, false);
}

void CAlphaProjectionEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // A fixed factor of 0x7F (127) in every byte, since this class has no diffuse map to take an
  // alpha from.
  c.SetValue(V::ATF, 0x7F7F7F7Fu);
  c.Bind(V::Alpha, m_alpha);
  c.SetTexCoordIndex(V::DTCC, m_alpha);
  c.Bind(V::Projection, m_projection);
  c.UpdateMap(V::Alpha, m_alpha, device);
  c.UpdateMap(V::Projection, m_projection, device);
  c.ApplyPass(device, pass);
}

// ---------------------------------------------------------------------------
// CProjectionEffect
// ---------------------------------------------------------------------------

CProjectionEffect::CProjectionEffect(IDirect3DDevice9* device, Map* projection) : m_projection(projection) {
  Class().SetUp(device, false);
}

void CProjectionEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // Only the texture is bound; the projection has no coordinate-index variable here.
  c.Bind(V::Projection, m_projection);
  c.UpdateMap(V::Projection, m_projection, device);
  c.ApplyPass(device, pass);
}

// ---------------------------------------------------------------------------
// CDiffuseProjectionEnvironmentAlphaEffect
// ---------------------------------------------------------------------------

CDiffuseProjectionEnvironmentAlphaEffect::CDiffuseProjectionEnvironmentAlphaEffect(IDirect3DDevice9* device,
                                                                                   DiffuseMap* diffuse, Map* projection,
                                                                                   EnvironmentMap* environment,
                                                                                   Map* environmentAlpha)
    : m_diffuse(diffuse), m_projection(projection), m_environment(environment), m_environmentAlpha(environmentAlpha) {
  Class().SetUp(device, !(environment && environment->GetCubeTexture()));
}

void CDiffuseProjectionEnvironmentAlphaEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // Pass 0 sets up diffuse and projection, and pass 1 sets up the environment and its alpha. Any
  // later pass in range only sets ATF and applies.
  if (pass == 0) {
    D3DXMATRIX identity;
    // The diffuse stage's texture transform is set back to identity before pass 0; without a
    // device this is skipped.
    D3DXMatrixIdentity(&identity);
    if (device)
      device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + c.GetStage(V::Diff)), &identity);
    c.Bind(V::Diff, m_diffuse);
    c.SetTexCoordIndex(V::DTCC, m_diffuse);
    c.Bind(V::Projection, m_projection);
    c.UpdateMap(V::Projection, m_projection, device);
    c.UpdateMap(V::Diff, m_diffuse, device);
  } else if (pass == 1) {
    c.Bind(V::EnvAlpha, m_environmentAlpha);
    c.SetTexCoordIndex(V::EATCC, m_environmentAlpha);
    c.UpdateMap(V::EnvAlpha, m_environmentAlpha, device);
    c.BindCubeOrSphere(m_environment, device);
  }
  // Written on every pass, after the pass's bindings: the top byte is 0xFF (255) and the others
  // are 0x7F (127).
  c.SetValue(V::ATF, 0xFF7F7F7Fu);
  c.ApplyPass(device, pass);
}

// ---------------------------------------------------------------------------
// CDiffuseLightEnvironmentEffect
// ---------------------------------------------------------------------------

CDiffuseLightEnvironmentEffect::CDiffuseLightEnvironmentEffect(IDirect3DDevice9* device, DiffuseMap* diffuse,
                                                               Map* light, EnvironmentMap* environment)
    : m_diffuse(diffuse), m_light(light), m_environment(environment) {
  Class().SetUp(device, false);
}

void CDiffuseLightEnvironmentEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  c.SetValue(V::ATF, AlphaFactor(m_diffuse));
  // Only the cube texture is bound, with no sphere fallback; a missing cube leaves Env cleared.
  c.SetTexture(V::Env, m_environment ? m_environment->GetCubeTexture() : nullptr);
  c.Bind(V::Diff, m_diffuse);
  c.SetTexCoordIndex(V::DTCC, m_diffuse);
  c.Bind(V::Light, m_light);
  // The light map's coordinate index goes to LightTCI here, not LTCC.
  c.SetTexCoordIndex(V::LightTCI, m_light);
  // All textures are bound on every pass, but a map is updated only when its variable belongs to
  // the current pass, and always before ApplyPass.
  if (c.IsInPass(V::Env, pass)) c.UpdateMap(V::Env, m_environment, device);
  if (c.IsInPass(V::Light, pass)) c.UpdateMap(V::Light, m_light, device);
  if (c.IsInPass(V::Diff, pass)) c.UpdateMap(V::Diff, m_diffuse, device);
  c.ApplyPass(device, pass);
}

// ---------------------------------------------------------------------------
// CDiffuseLightProjectionEffect
// ---------------------------------------------------------------------------

CDiffuseLightProjectionEffect::CDiffuseLightProjectionEffect(IDirect3DDevice9* device, DiffuseMap* diffuse, Map* light,
                                                             Map* projection)
    : m_diffuse(diffuse), m_light(light), m_projection(projection) {
  Class().SetUp(device, false);
}

void CDiffuseLightProjectionEffect::Apply(IDirect3DDevice9* device, int pass) {
  ControlEffectClass& c = Class();
  if (!CanApply(c, pass)) return;
  // As in CDiffuseLightEnvironmentEffect, every variable is written on every pass, while the
  // updates below are limited to the maps of the current pass.
  c.SetValue(V::ATF, AlphaFactor(m_diffuse));
  c.Bind(V::Diff, m_diffuse);
  c.SetTexCoordIndex(V::DTCC, m_diffuse);
  c.Bind(V::Light, m_light);
  c.SetTexCoordIndex(V::LTCC, m_light);
  c.Bind(V::Projection, m_projection);
  if (c.IsInPass(V::Diff, pass)) c.UpdateMap(V::Diff, m_diffuse, device);
  if (c.IsInPass(V::Light, pass)) c.UpdateMap(V::Light, m_light, device);
  if (c.IsInPass(V::Projection, pass)) c.UpdateMap(V::Projection, m_projection, device);
  c.ApplyPass(device, pass);
}
