// The data of the fixed-function control effects: the state-name and value
// keyword tables of the template language, and the twelve built-in template
// texts, one per control-effect class.
//
// Names are held in capital letters and looked up with the upper-cased
// token, so matching ignores case. These tables serve the control-effect
// templates only; effect files have their own (EffectStateTables.h).
// Everything is built once and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ControlStateName {
  std::string name;
  uint32_t state;
};

// The state of a keyword that answers every state.
constexpr uint32_t kAnyControlState = 0xFFFFFFFFu;

struct ControlValueKeyword {
  std::string name;
  uint32_t state;  // a state number, compared whatever the kind of state, or kAnyControlState
  uint32_t value;
};

// Searched in table order.
const std::vector<ControlStateName>& ControlRenderStateNames();
const std::vector<ControlStateName>& ControlTextureStageStateNames();
// Looked up by name.
const std::unordered_map<std::string, uint32_t>& ControlSamplerStateNames();
// 107 entries searched in order; the first whose name matches and whose
// state is the statement's (or any) gives the value.
const std::vector<ControlValueKeyword>& ControlStateValueKeywords();

// Look-ups with an upper-cased name; false when the name is not there.
bool FindControlRenderState(const std::string& upperName, uint32_t* state);
bool FindControlTextureStageState(const std::string& upperName, uint32_t* state);
bool FindControlSamplerState(const std::string& upperName, uint32_t* state);
bool FindControlValueKeyword(const std::string& upperName, uint32_t state, uint32_t* value);

// The template texts, in the order of the control-effect family.
enum class ControlEffectKind {
  Diffuse,
  DiffuseAlpha,
  DiffuseLight,
  DiffuseEnvironment,
  Environment,
  DiffuseEnvironmentAlpha,
  DiffuseProjection,
  AlphaProjection,
  Projection,
  DiffuseProjectionEnvironmentAlpha,
  DiffuseLightEnvironment,
  DiffuseLightProjection,
};
constexpr int kControlEffectKindCount = 12;

// No line breaks; one space after each `tech` and `pass`, tabs elsewhere.
const char* ControlEffectTemplate(ControlEffectKind kind);
