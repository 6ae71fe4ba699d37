// The scene-graph node: name, parent and children, local and world matrices,
// per-frame modifiers and a key-frame animation of the local matrix.
//
//   construction   by name, as a copy under the source's parent, from a pack
//                  object (tick table, metadata)
//   hierarchy      AddChild, RemoveChild, UpdateHierarchy, ForEachDescendant
//   transform      UpdateTransform with the three billboard modes, static
//                  objects, positions and FastSqrt distances
//   modifiers      AddModifier, AddModifierDeferred, FindModifier ...
//   animation      PlayAnimation(Blended), StopAnimation, callbacks, key
//                  events, key frames and their reversal
//   free routines  ColorFromPack, MatrixFromPack, MatrixLerp, DecomposeMatrix,
//                  LogMatrix
//
// Matrices are row-vector matrices (translation in _41 _42 _43); a world
// matrix is local x parent world. Once per frame the scene calls
// UpdateHierarchy on its root: each object's modifiers run, then for every
// child its animation step, its world matrix and its own subtree. The root's
// own matrices are never recomputed.
//
// Key-frame playback finds the current key through a tick table built once
// from the pack's frame times (one look-up, no search). Pack content is
// checked while the table is built: a missing or short matrix, frame times
// that do not increase and a track end the table does not cover are logged
// and survived (see Object.cpp).
//
// Render thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sound/WorldPositionSource.h"
#include "Utils/JsonValue.h"
#include "Utils/Timer.h"

namespace ScenePack {
class Color;
class Matrix;
class ObjectProperties;
}  // namespace ScenePack

class Camera;
class ObjectModifier;
class CLog;

class alignas(16) Object : public CWorldPositionSource {
 public:
  // Object::GetType values.
  enum Type { kGeomObject = 0, kLight = 1, kCamera = 2, kObject = 3 };

  using KeyEvent = std::pair<int, std::function<void()>>;
  using AnimationCallbackFunction = std::function<void(int value, Object* object, float time)>;
  struct AnimationCallback {
    float time;  // seconds
    AnimationCallbackFunction callback;
    int value;
  };

  // Identity matrices, no key frames, a fresh clock; every flag clear but
  // animated; frameTime 0; metadata null.
  explicit Object(const std::string& name);
  // A copy of every field of source (key frames shared with it) under a new
  // name, without children or modifiers, attached under source's parent
  // (left unattached when source has none).
  Object(Object& source, const std::string& name);
  // From a pack object: name, parent name, key frames and tick table,
  // billboard flags of "bb3" names, metadata.
  explicit Object(const ScenePack::ObjectProperties& properties);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // ---- virtual operations
  virtual int GetType() { return kObject; }
  virtual bool IsGeometry() { return false; }
  virtual bool IsTranslucent() { return false; }
  // The animation step, world = local x parentWorld, then the billboard turn.
  virtual void UpdateTransform(const D3DXMATRIX& parentWorld);
  // Runs before UpdateTransform of each child; nothing for a plain object.
  virtual void Animate() {}
  virtual ~Object();
  virtual bool IsVisible() { return true; }
  // The world translation (_41, _42, _43), inside the object.
  const float* GetWorldPosition() override { return &m_world._41; }
  virtual const float* GetLocalPosition() { return &m_local._41; }
  // Clears isStatic here and in the whole subtree (LeaveStaticSet on each).
  virtual void MakeDynamic();
  virtual bool SetShowDebugInfo(bool show);
  virtual bool GetShowDebugInfo() { return m_showDebugInfo; }

  // ---- hierarchy
  // Moves child under this object. A child that is this object or one of its
  // ancestors would close a loop: that is refused with a log line.
  void AddChild(Object* child);
  // AddChild without the loop check, for a caller that has ruled loops out
  // itself (the scene loader checks a whole pack at once).
  void AttachChild(Object* child);
  // Detaches child; returns whether children remain.
  bool RemoveChild(Object* child);
  void UpdateHierarchy();
  // Each child in order, then each child's descendants in the same way.
  void ForEachDescendant(const std::function<void(Object*)>& function);
  void DumpHierarchy(const std::string& indent);
  Object* GetParent() const { return m_parent; }
  const std::vector<Object*>& GetChildren() const { return m_children; }
  bool HasChildren() const { return m_hasChildren; }

  // ---- transform
  void SetLocalPosition(float x, float y, float z);
  void SetBillboard();
  void ClearViewAligned() { m_viewAligned = false; }
  bool IsBillboard() const { return m_billboard; }
  bool IsViewAligned() const { return m_viewAligned; }
  bool IsBillboardUp() const { return m_billboardUp; }
  const std::string& GetParentName() const { return m_parentName; }
  void SetWorldMatrix(const D3DXMATRIX& world);
  void SetStatic(bool isStatic) { m_isStatic = isStatic; }
  bool IsStatic() const { return m_isStatic; }
  float GetDistanceToWorldPosition(float x, float y, float z) const;
  float GetDistanceToLocalPosition(float x, float y, float z) const;
  void SetName(const std::string& name) { m_name = name; }
  const std::string& GetName() const { return m_name; }
  // The matrices; writing the local matrix is how callers pose an object,
  // writing the world matrix is how modifiers shake it for one frame.
  D3DXMATRIX& GetLocalMatrix() { return m_local; }
  const D3DXMATRIX& GetLocalMatrix() const { return m_local; }
  // Poses the object; a static object becomes dynamic (it moves from now on).
  void SetLocalMatrix(const D3DXMATRIX& local) {
    m_local = local;
    if (m_isStatic) MakeDynamic();
  }
  D3DXMATRIX& GetWorldMatrix() { return m_world; }
  const D3DXMATRIX& GetWorldMatrix() const { return m_world; }
  // The camera billboards turn toward, published by the scene each frame.
  static void SetBillboardCamera(Camera* camera);
  static Camera* GetBillboardCamera();

  // ---- modifiers (not owned)
  void AddModifier(ObjectModifier* modifier);
  // Queued; joins the list after the next modifier pass.
  void AddModifierDeferred(ObjectModifier* modifier);
  void RemoveModifier(ObjectModifier* modifier);
  int GetModifierCount() const { return static_cast<int>(m_modifiers.size()); }
  ObjectModifier* GetModifier(int index) const;
  ObjectModifier* FindModifier(const std::string& name) const;

  // ---- key-frame animation
  // Plays the key frames from startMs to endMs (ms; a start after the end
  // plays to the last key less the difference). timeOffsetMs sets the clock.
  void PlayAnimation(float timeOffsetMs, int startMs, int endMs, float speed, int repeatCount, bool recursive,
                     bool returnToStart);
  // The same, blending from the current pose to the track over blendSeconds.
  void PlayAnimationBlended(float timeOffsetMs, int startMs, int endMs, float speed, int repeatCount, bool recursive,
                            bool returnToStart, float blendSeconds);
  void StopAnimation(bool recursive, bool backToFirstKey);
  // This object or any descendant.
  bool IsAnimationPlaying();
  bool IsPlaying() const { return m_playing; }
  // This object and every descendant.
  void SetAnimationSpeed(float speed);
  float GetAnimationSpeed() { return static_cast<float>(m_clock.GetSpeed()); }
  // Milliseconds into the track while playing, else 0.
  float GetAnimationTime();
  // 0 to 1 through the current pass.
  float GetAnimationProgress();
  void SetAnimated(bool animated, bool recursive);
  bool IsAnimated() const { return m_animated; }
  void AddAnimationCallback(float timeSeconds, AnimationCallbackFunction callback, int value);
  void ClearAnimationCallbacks() { m_callbacks.clear(); }
  void AddKeyEvent(int keyIndex, std::function<void()> event);
  // Appends a key (the tick table is left as it is; playback then finds the
  // key by its time).
  void AddKeyFrame(int timeMs, const D3DXMATRIX& matrix);
  void ClearKeyFrames();
  int GetKeyFrameCount() const { return static_cast<int>(m_keyMatrices->size()); }
  bool HasKeyFrameAnimation() const { return m_keyMatrices->size() >= 2; }
  // (time in seconds, matrix) of key 0; (0, identity) without keys.
  std::pair<float, D3DXMATRIX> GetFirstKeyFrame() const;
  void SetKeyFramesReversed(bool reversed);
  bool AreKeyFramesReversed() const { return m_keysReversed; }
  // Own copies of the key frames, no longer shared with copies.
  void DetachKeyFrames();
  float GetFrameTime() const { return m_frameTime; }
  const std::vector<D3DXMATRIX>& GetKeyMatrices() const { return *m_keyMatrices; }
  const std::vector<float>& GetKeyTimes() const { return *m_keyTimes; }
  const std::vector<int>& GetTickTable() const { return m_tickTable; }
  float GetTickInterval() const { return m_tickInterval; }
  uint32_t GetAnimTimeStart() const { return m_animTimeStart; }
  uint32_t GetAnimTimeEnd() const { return m_animTimeEnd; }
  float GetStartTime() const { return m_startTime; }
  float GetDuration() const { return m_duration; }
  CTimer* GetAnimationClock() { return &m_clock; }

  // The pack's metadata (a JSON object), or null.
  const nlohmann::json& GetMetadata() const { return m_metadata.get(); }

  // Draws the axes, the name and the key-frame path through the debug
  // overlay.
  void DrawDebugInfo();

 protected:
  // The key-frame step; may rewrite the local matrix.
  void UpdateAnimationTime();
  // Called on each object of a subtree that MakeDynamic makes dynamic.
  virtual void LeaveStaticSet() {}

  D3DXMATRIX m_local;
  D3DXMATRIX m_world;
  D3DXMATRIX m_savedPose;
  bool m_playing = false;
  int m_repeatCount = -1;
  float m_duration = 0.0f;
  float m_startTime = 0.0f;
  bool m_returnToStart = false;
  float m_lastClockTime = 0.0f;
  CLocalTimer m_clock;
  bool m_animated = true;
  bool m_blending = false;
  float m_blendDuration = 0.0f;
  std::vector<Object*> m_children;
  bool m_isStatic = false;
  std::string m_name;
  std::vector<ObjectModifier*> m_modifiers;
  std::vector<ObjectModifier*> m_pendingModifiers;
  Object* m_parent = nullptr;
  std::string m_parentName;
  uint32_t m_animTimeStart = 0;
  uint32_t m_animTimeEnd = 0;
  std::shared_ptr<std::vector<D3DXMATRIX>> m_keyMatrices;
  std::shared_ptr<std::vector<float>> m_keyTimes;
  float m_tickInterval = 0.0f;
  std::vector<int> m_tickTable;
  std::vector<KeyEvent> m_keyEvents;
  bool m_hasChildren = false;
  bool m_billboard = false;
  bool m_viewAligned = false;
  bool m_billboardUp = false;
  float m_frameTime = 0.0f;
  float m_previousTime = 0.0f;
  std::vector<AnimationCallback> m_callbacks;
  bool m_keysReversed = false;
  bool m_showDebugInfo = false;
  JsonValue m_metadata;

 private:
  void ReadKeyFrames(const ScenePack::ObjectProperties& properties);
  // The tick table for the key frames in reversed order.
  void ReverseTickTable();
  // Debug drawing, modifiers and pending modifiers of this object alone.
  void UpdateSelf();
  template <class Visit>
  void VisitSubtree(Visit visit);
  void ReadMetadata(const ScenePack::ObjectProperties& properties);
  // The key whose interval holds t (seconds).
  int FindKey(float t) const;
  void StartPlayback(float timeOffsetMs, int startMs, int endMs, float speed, int repeatCount, bool returnToStart);
  void TurnTowardCamera(Camera* camera);
};

// ---------------------------------------------------------------------------
// Free routines
// ---------------------------------------------------------------------------

D3DCOLORVALUE ColorFromPack(const ScenePack::Color& color);
// Copies the message's values in order into out (row by row, _11 first), at
// most 16; returns how many the message has.
int MatrixFromPack(const ScenePack::Matrix& matrix, float out[16]);
// a (1 - w) + b w, element by element.
D3DXMATRIX MatrixLerp(const D3DXMATRIX& a, const D3DXMATRIX& b, float w);
// Splits m into translation, scale (the lengths of the first three columns)
// and rotation (those columns normalised).
void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* translation, D3DXMATRIX* scale, D3DXMATRIX* rotation);
// Four "%f %f %f %f\n" lines.
void LogMatrix(CLog* log, const D3DXMATRIX& m);
