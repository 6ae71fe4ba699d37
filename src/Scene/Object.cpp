// Object: construction (pack, tick table, metadata), hierarchy, transform
// and billboards, modifiers, key-frame playback, debug drawing, free
// routines.
#include "Object.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "Graphics/D3DHelpers.h"
#include "Graphics/DeviceStateManager.h"
#include "ObjectModifier.h"
#include "ScenePack/Scene.pb.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

namespace {

// One camera is shared by all objects. SetBillboardCamera sets it and UpdateTransform reads it;
// while it is null, no billboard turns.
Camera* g_billboardCamera = nullptr;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// One tick at 30 frames per second, as a float (1000 / 30).
constexpr float kThirtyFpsTick = 33.333332f;
// Longest tick table a pack track may ask for (about nine hours at 30
// frames per second); longer tracks find their keys by time instead.
constexpr int64_t kMaxTicks = 1 << 20;

// Reads a pack matrix over m, which holds what a short matrix keeps (the
// previous key, or the identity for the first). A matrix without values
// repeats m silently: that is how packs say "no change".
void ReadPackMatrix(const ScenePack::Matrix& source, D3DXMATRIX& m, const std::string& object, int frame) {
  // MatrixFromPack copies at most 16 values into m and returns how many the pack held, so a short
  // matrix leaves the tail of m as it was.
  const int n = MatrixFromPack(source, &m._11);
  // An empty first frame is logged. Empty later frames repeat the previous key without any
  // message.
  if (n == 0 && frame == 0) {
    LogMessage(GetProgramLog(), "Object %s: the matrix of its first frame has no values; identity used\n",
               object.c_str());
  } else if (n > 0 && n < 16) {
    LogMessage(GetProgramLog(),
               "Object %s: the matrix of frame %d has %d values instead of 16; the rest kept from the %s\n",
               object.c_str(), frame, n, frame == 0 ? "identity" : "previous key");
  } else if (n > 16) {
    LogMessage(GetProgramLog(), "Object %s: the matrix of frame %d has %d values; the first 16 used\n", object.c_str(),
               frame, n);
  }
}

// In D3DX row-vector matrices, rows 0 to 2 hold the local x, y and z axes in world space.
D3DXVECTOR3 Row(const D3DXMATRIX& m, int row) { return D3DXVECTOR3(m.m[row][0], m.m[row][1], m.m[row][2]); }

D3DXVECTOR3 UnitVector(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

// The rotation whose rows are x, y and z.
D3DXMATRIX RotationFromRows(const D3DXVECTOR3& x, const D3DXVECTOR3& y, const D3DXVECTOR3& z) {
  return D3DXMATRIX(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Object::Object(const std::string& name)
    : m_local(Identity()),
      m_world(Identity()),
      m_savedPose(Identity()),
      m_clock(1.0f, 0.0f, GetGlobalTimer()),
      m_name(name),
      m_keyMatrices(std::make_shared<std::vector<D3DXMATRIX>>()),
      m_keyTimes(std::make_shared<std::vector<float>>()) {}

// Copies the state, but the key matrices and key times stay shared with source through shared_ptr
// until DetachKeyFrames. Children and modifiers are not copied, and the parent is joined through
// AddChild.
Object::Object(Object& source, const std::string& name)
    : m_local(source.m_local),
      m_world(source.m_world),
      m_savedPose(source.m_savedPose),
      m_playing(source.m_playing),
      m_repeatCount(source.m_repeatCount),
      m_duration(source.m_duration),
      m_startTime(source.m_startTime),
      m_returnToStart(source.m_returnToStart),
      m_lastClockTime(source.m_lastClockTime),
      m_clock(source.m_clock),
      m_animated(source.m_animated),
      m_blending(source.m_blending),
      m_blendDuration(source.m_blendDuration),
      m_isStatic(source.m_isStatic),
      m_name(name),
      m_parentName(source.m_parentName),
      m_animTimeStart(source.m_animTimeStart),
      m_animTimeEnd(source.m_animTimeEnd),
      m_keyMatrices(source.m_keyMatrices),
      m_keyTimes(source.m_keyTimes),
      m_tickInterval(source.m_tickInterval),
      m_tickTable(source.m_tickTable),
      m_keyEvents(source.m_keyEvents),
      m_billboard(source.m_billboard),
      m_viewAligned(source.m_viewAligned),
      m_billboardUp(source.m_billboardUp),
      m_frameTime(source.m_frameTime),
      m_previousTime(source.m_previousTime),
      m_callbacks(source.m_callbacks),
      m_keysReversed(source.m_keysReversed),
      m_showDebugInfo(source.m_showDebugInfo),
      m_metadata(source.m_metadata) {
  // AddChild sets m_parent and overwrites the copied m_parentName with the parent's name.
  if (source.m_parent) source.m_parent->AddChild(this);
}

Object::Object(const ScenePack::ObjectProperties& properties) : Object(properties.name()) {
  m_frameTime = 1.0f / 30.0f;
  m_parentName = properties.parentname();
  m_viewAligned = true;
  m_previousTime = 0.0f;
  // rfind at position 0 is a prefix test, so any name starting with "bb3" becomes a billboard that
  // follows the camera's up direction.
  if (m_name.rfind("bb3", 0) == 0) {
    m_billboard = true;
    m_billboardUp = true;
  }
  // Negative times have no meaning for a track; they are read as 0.
  const int32_t start = properties.animtimestart();
  const int32_t end = properties.animtimeend();
  if (start < 0 || end < 0) {
    LogMessage(GetProgramLog(), "Object %s: negative animation times (%d, %d) read as 0\n", m_name.c_str(), start, end);
  }
  // Clamping before the cast keeps a negative int32 from wrapping to a huge uint32.
  m_animTimeStart = static_cast<uint32_t>(std::max(start, 0));
  m_animTimeEnd = static_cast<uint32_t>(std::max(end, 0));
  ReadKeyFrames(properties);
  ReadMetadata(properties);
}

// Fills the shared key matrices, the key times (in seconds from frame 0) and the tick table, which
// gives for each tick the key at or before it.
void Object::ReadKeyFrames(const ScenePack::ObjectProperties& properties) {
  std::vector<D3DXMATRIX>& keys = *m_keyMatrices;
  std::vector<float>& times = *m_keyTimes;
  const int count = properties.matrixframe_size();
  // With no frames there is a single identity key at time 0, so playback and FindKey always find a
  // key.
  if (count == 0) {
    LogMessage(GetProgramLog(), "Object %s has no transform frames; it rests at the identity\n", m_name.c_str());
    keys.assign(1, Identity());
    times.assign(1, 0.0f);
    m_tickTable.assign(1, 0);
    return;
  }

  // Frames whose time does not follow the previous frame's would make a
  // zero (or negative) step: they are left out.
  std::vector<int> frames{0};
  // Each frame is compared with the last frame kept, not with its neighbour, so times 0, 40, 20,
  // 80 keep 0, 40 and 80.
  for (int i = 1; i < count; ++i) {
    const int32_t t = properties.matrixframe(i).time();
    const int32_t previous = properties.matrixframe(frames.back()).time();
    if (t > previous) {
      frames.push_back(i);
    } else {
      LogMessage(GetProgramLog(), "Object %s: frame %d at %d ms does not follow %d ms; ignored\n", m_name.c_str(), i, t,
                 previous);
    }
  }
  const size_t n = frames.size();
  auto frameTime = [&](size_t k) { return static_cast<int64_t>(properties.matrixframe(frames[k]).time()); };

  // Every key starts as the identity, and keys[0] is read over it, so a short first matrix keeps
  // identity values for what is missing.
  keys.assign(n, Identity());
  times.assign(n, 0.0f);
  ReadPackMatrix(properties.matrixframe(0).matrix(), keys[0], m_name, 0);
  // The object rests at its first key until playback starts.
  m_local = keys[0];
  m_tickTable.assign(1, 0);
  // A single kept frame needs nothing more, because the table { 0 } already names key 0.
  if (n < 2) return;

  // The smallest gap between kept frames sets the tick. Gaps of 32, 33 or 34 ms are taken as 30
  // frames per second.
  int64_t smallest = INT64_MAX;
  for (size_t i = 1; i < n; ++i) smallest = std::min(smallest, frameTime(i) - frameTime(i - 1));
  const float tick =
      std::fabs(static_cast<float>(smallest) - 33.0f) < 2.0f ? kThirtyFpsTick : static_cast<float>(smallest);
  // Gives how many ticks gap i spans, rounded and at least 1. At the 33.333 ms tick, gaps of 33
  // and 67 ms give 1 and 2 steps.
  auto stepsOf = [&](size_t i) {
    const float steps = std::round(static_cast<float>(frameTime(i) - frameTime(i - 1)) / tick);
    return std::max<int64_t>(1, static_cast<int64_t>(steps));
  };
  // One entry for key 0 plus each gap's steps. The loop stops as soon as the count passes
  // kMaxTicks, so a huge track cannot overflow the counter.
  int64_t ticks = 1;
  for (size_t i = 1; i < n && ticks <= kMaxTicks; ++i) ticks += stepsOf(i);

  if (ticks > kMaxTicks) {
    // No table: playback finds the key by its time, which here is the
    // frame's own time.
    LogMessage(GetProgramLog(), "Object %s: key-frame track of more than %lld ticks; keys found by time\n",
               m_name.c_str(), static_cast<long long>(kMaxTicks));
    // A zero interval makes FindKey and UpdateAnimationTime skip the table and search the key
    // times instead.
    m_tickInterval = 0.0f;
    for (size_t i = 1; i < n; ++i) {
      // Each key starts as a copy of the previous one, so a short matrix keeps the values it lacks
      // from the earlier key.
      keys[i] = keys[i - 1];
      ReadPackMatrix(properties.matrixframe(frames[i]).matrix(), keys[i], m_name, frames[i]);
      times[i] = static_cast<float>(frameTime(i) - frameTime(0)) / 1000.0f;
    }
    return;
  }

  // Only a smallest gap of exactly 33 ms keeps the 30 fps tick. Otherwise the ticks are spread
  // evenly over the track end: an end of 1000 ms with 11 ticks gives 100 ms each. Here ticks is at
  // least 2, so the division is defined.
  if (smallest == 33) {
    m_tickInterval = tick;
  } else {
    m_tickInterval = static_cast<float>(m_animTimeEnd) / static_cast<float>(ticks - 1);
    if (!(m_tickInterval > 0.0f)) {
      // Without a track end the ticks would all sit at 0 ms.
      LogMessage(GetProgramLog(), "Object %s: no animation end for its %d frames; ticks of %g ms used\n",
                 m_name.c_str(), static_cast<int>(n), static_cast<double>(tick));
      m_tickInterval = tick;
    }
  }

  // position walks the ticks. The steps - 1 ticks inside a gap name the earlier key, and the gap's
  // last tick names key i. Steps 1 and 2 give the table {0, 1, 1, 2}.
  m_tickTable.assign(static_cast<size_t>(ticks), 0);
  size_t position = 1;
  // accumulated tracks the current tick's time in ms, so key i lands at its tick index times
  // m_tickInterval, rounded to whole ms. Key times therefore follow the tick grid, not the pack's
  // frame times.
  float accumulated = m_tickInterval;
  for (size_t i = 1; i < n; ++i) {
    const int64_t steps = stepsOf(i);
    for (int64_t s = 1; s < steps; ++s) {
      m_tickTable[position++] = static_cast<int>(i - 1);
      accumulated += m_tickInterval;
    }
    m_tickTable[position] = static_cast<int>(i);
    keys[i] = keys[i - 1];
    ReadPackMatrix(properties.matrixframe(frames[i]).matrix(), keys[i], m_name, frames[i]);
    times[i] = std::round(accumulated) / 1000.0f;
    ++position;
    accumulated += m_tickInterval;
  }
}

// Only a JSON object is kept. Parse errors and non-object values are logged and leave m_metadata
// unchanged.
void Object::ReadMetadata(const ScenePack::ObjectProperties& properties) {
  if (!properties.has_metadata()) return;
  try {
    nlohmann::json parsed = nlohmann::json::parse(properties.metadata());
    if (!parsed.is_object()) {
      LogMessage(GetProgramLog(), "metadata of %s ignored: not a JSON object\n", m_name.c_str());
      return;
    }
    m_metadata = std::move(parsed);
  } catch (const nlohmann::json::exception& e) {
    LogMessage(GetProgramLog(), "metadata of %s ignored: %s\n", m_name.c_str(), e.what());
  }
}

Object::~Object() = default;

bool Object::SetShowDebugInfo(bool show) {
  m_showDebugInfo = show;
  return true;
}

// ---------------------------------------------------------------------------
// Hierarchy
// ---------------------------------------------------------------------------

void Object::AddChild(Object* child) {
  // Walks up from this object to the root. If child is this object or one of its ancestors,
  // attaching it would make a cycle, so it is refused.
  if (!child) return;
  for (Object* o = this; o; o = o->m_parent) {
    if (o == child) {
      LogMessage(GetProgramLog(), "Object %s cannot take %s as a child: it would be its own ancestor\n", m_name.c_str(),
                 child->m_name.c_str());
      return;
    }
  }
  AttachChild(child);
}

// If child is already one of this object's children, it is erased first and then appended, so it
// moves to the end instead of appearing twice. m_hasChildren is kept in step because
// UpdateHierarchy checks it before the list.
void Object::AttachChild(Object* child) {
  if (child->m_parent) {
    Object* old = child->m_parent;
    auto& list = old->m_children;
    list.erase(std::remove(list.begin(), list.end(), child), list.end());
    old->m_hasChildren = !list.empty();
  }
  m_hasChildren = true;
  child->m_parent = this;
  child->m_parentName = m_name;
  m_children.push_back(child);
}

// Returns whether this object still has children, not whether child was found. The child's parent
// is cleared only if it pointed here.
bool Object::RemoveChild(Object* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it != m_children.end()) {
    m_children.erase(it);
    if (child->m_parent == this) child->m_parent = nullptr;
  }
  m_hasChildren = !m_children.empty();
  return m_hasChildren;
}

// Modifiers added with AddModifierDeferred during this loop are appended only after it ends, so
// they first run on the next update.
void Object::UpdateSelf() {
  if (m_showDebugInfo) DrawDebugInfo();
  // By index: a modifier may add another one while it runs.
  for (size_t i = 0; i < m_modifiers.size(); ++i) m_modifiers[i]->Apply(this);
  if (!m_pendingModifiers.empty()) {
    m_modifiers.insert(m_modifiers.end(), m_pendingModifiers.begin(), m_pendingModifiers.end());
    m_pendingModifiers.clear();
  }
}

// This object's own transform is not recomputed here; only its modifiers run. Each child animates,
// builds its world from the parent's final world (with the parent's modifiers already applied),
// runs its own modifiers, and only then are its children visited.
void Object::UpdateHierarchy() {
  // Depth first, each child's subtree before its next sibling, with a stack
  // of our own: a pack may chain its objects arbitrarily deep.
  struct Level {
    Object* object;
    size_t next;
  };
  UpdateSelf();
  std::vector<Level> stack{{this, 0}};
  while (!stack.empty()) {
    Object* parent = stack.back().object;
    // Children are read by index: a modifier may add one while it runs.
    if (!parent->m_hasChildren || stack.back().next >= parent->m_children.size()) {
      stack.pop_back();
      continue;
    }
    Object* child = parent->m_children[stack.back().next++];
    child->Animate();
    child->UpdateTransform(parent->m_world);
    child->UpdateSelf();
    stack.push_back({child, 0});
  }
}

// Children are pushed in reverse so the first child is visited first. When visit returns false,
// that object's descendants are skipped but not its siblings.
template <class Visit>
void Object::VisitSubtree(Visit visit) {
  // Pre-order without recursion; visit returns whether to go below the
  // object it was given.
  std::vector<Object*> stack{this};
  while (!stack.empty()) {
    Object* object = stack.back();
    stack.pop_back();
    if (!visit(object)) continue;
    for (auto it = object->m_children.rbegin(); it != object->m_children.rend(); ++it) stack.push_back(*it);
  }
}

// Calls function once on each descendant, when its parent is reached. With children A and B, and C
// under A, the order is A, B, C.
void Object::ForEachDescendant(const std::function<void(Object*)>& function) {
  // Each object's children first, then each child's own descendants in the
  // same way.
  struct Level {
    Object* object;
    size_t next;
  };
  for (Object* child : m_children) function(child);
  std::vector<Level> stack{{this, 0}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.object->m_children.size()) {
      stack.pop_back();
      continue;
    }
    Object* child = top.object->m_children[top.next++];
    for (Object* grandchild : child->m_children) function(grandchild);
    stack.push_back({child, 0});
  }
}

// Pre-order with one tab per depth after indent. Children are pushed in reverse so they print in
// list order.
void Object::DumpHierarchy(const std::string& indent) {
  std::vector<std::pair<Object*, size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    // The entry is copied out, not bound by reference, because pop_back would leave a reference
    // dangling.
    const auto [object, depth] = stack.back();
    stack.pop_back();
    LogMessage(GetProgramLog(), "%s%s%s\n", indent.c_str(), std::string(depth, '\t').c_str(), object->m_name.c_str());
    for (auto it = object->m_children.rbegin(); it != object->m_children.rend(); ++it)
      stack.emplace_back(*it, depth + 1);
  }
}

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------

void Object::SetBillboardCamera(Camera* camera) { g_billboardCamera = camera; }
Camera* Object::GetBillboardCamera() { return g_billboardCamera; }

// A static object keeps its world matrix and skips animation time entirely. Otherwise the
// key-frame pose is brought up to date before world = local × parentWorld, and only then does a
// billboard turn.
void Object::UpdateTransform(const D3DXMATRIX& parentWorld) {
  if (m_isStatic) return;
  UpdateAnimationTime();
  D3DXMatrixMultiply(&m_world, &m_local, &parentWorld);
  if (m_billboard && g_billboardCamera) TurnTowardCamera(g_billboardCamera);
}

void Object::TurnTowardCamera(Camera* camera) {
  const D3DXVECTOR3 cameraPosition(camera->GetWorldPosition());
  if (m_billboardUp) {
    // Turn about the local z axis so that local -y follows the camera's up
    // direction as seen in the object's xy plane.
    D3DXMATRIX inverse;
    // A singular world matrix, for example one with zero scale, leaves the object unturned.
    if (!D3DXMatrixInverse(&inverse, nullptr, &m_world)) return;
    const D3DXMATRIX& view = camera->GetViewMatrix();
    // Column 2 of a D3DX view matrix holds the camera's up axis in world space.
    const D3DXVECTOR3 up(view._12, view._22, view._32);
    // The point above the camera sits at the camera's distance from the origin. Both points are
    // taken into object space, and their difference gives the up direction there.
    const D3DXVECTOR3 above = cameraPosition + up * D3DXVec3Length(&cameraPosition);
    D3DXVECTOR3 c, a;
    D3DXVec3TransformCoord(&c, &cameraPosition, &inverse);
    D3DXVec3TransformCoord(&a, &above, &inverse);
    const D3DXVECTOR3 d = UnitVector(a - c);
    // x is d turned 90 degrees in the xy plane, and y is x turned again, which is -d. The z part
    // of d is dropped, so the turn stays about local z.
    const D3DXVECTOR3 x = UnitVector(D3DXVECTOR3(-d.y, d.x, 0.0f));
    const D3DXVECTOR3 y = UnitVector(D3DXVECTOR3(-x.y, x.x, 0.0f));
    const D3DXMATRIX r = RotationFromRows(x, y, D3DXVECTOR3(0, 0, 1));
    m_world = r * m_world;
  } else if (m_viewAligned) {
    // Turn about the local z axis so that local y points at the camera.
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m_world)) return;
    D3DXVECTOR3 c;
    D3DXVec3TransformCoord(&c, &cameraPosition, &inverse);
    // x is y turned -90 degrees, so x × y = +z and the frame stays right-handed.
    const D3DXVECTOR3 y = UnitVector(D3DXVECTOR3(c.x, c.y, 0.0f));
    const D3DXVECTOR3 x = UnitVector(D3DXVECTOR3(c.y, -c.x, 0.0f));
    const D3DXMATRIX r = RotationFromRows(x, y, D3DXVECTOR3(0, 0, 1));
    m_world = r * m_world;
  } else {
    // Keep position and scale, drop the own rotation, local y at the camera.
    const D3DXVECTOR3 position(&m_world._41);
    // f points from the object to the camera. x = f × up and z = x × f then give an orthonormal
    // frame with f as local y.
    const D3DXVECTOR3 f = UnitVector(cameraPosition - position);
    const D3DXVECTOR3 u = camera->GetUpVector();
    D3DXVECTOR3 x, z;
    D3DXVec3Cross(&x, &f, &u);
    x = UnitVector(x);
    D3DXVec3Cross(&z, &x, &f);
    z = UnitVector(z);
    D3DXMATRIX t, s;
    // Only translation and per-axis scale are kept. With row vectors, R × S × T turns a point,
    // scales it and then moves it to the object's position.
    DecomposeMatrix(m_world, &t, &s, nullptr);
    m_world = RotationFromRows(x, f, z) * s * t;
  }
}

// Clears m_isStatic on this object only. MakeDynamic would clear the whole subtree as well.
void Object::SetLocalPosition(float x, float y, float z) {
  m_local._41 = x;
  m_local._42 = y;
  m_local._43 = z;
  m_isStatic = false;
}

void Object::SetBillboard() { m_billboard = true; }

// Because MakeDynamic clears m_isStatic, the next UpdateTransform rebuilds m_world from m_local
// and the parent, so the matrix set here holds only until then.
void Object::SetWorldMatrix(const D3DXMATRIX& world) {
  m_world = world;
  if (m_isStatic) MakeDynamic();
}

// A moving object changes every descendant's world in UpdateHierarchy, so the whole subtree leaves
// the static set.
void Object::MakeDynamic() {
  VisitSubtree([](Object* object) {
    object->LeaveStaticSet();
    object->m_isStatic = false;
    return true;
  });
}

float Object::GetDistanceToWorldPosition(float x, float y, float z) const {
  const float dx = m_world._41 - x, dy = m_world._42 - y, dz = m_world._43 - z;
  return FastSqrt(dx * dx + dy * dy + dz * dz);
}

float Object::GetDistanceToLocalPosition(float x, float y, float z) const {
  const float dx = m_local._41 - x, dy = m_local._42 - y, dz = m_local._43 - z;
  return FastSqrt(dx * dx + dy * dy + dz * dz);
}

// ---------------------------------------------------------------------------
// Modifiers
// ---------------------------------------------------------------------------

void Object::AddModifier(ObjectModifier* modifier) {
  // A null modifier is ignored. The same modifier can be added twice and then runs twice per
  // update.
  if (modifier) m_modifiers.push_back(modifier);
}

void Object::AddModifierDeferred(ObjectModifier* modifier) {
  if (modifier) m_pendingModifiers.push_back(modifier);
}

// Removes every occurrence from both the active and the pending list.
void Object::RemoveModifier(ObjectModifier* modifier) {
  for (auto* list : {&m_modifiers, &m_pendingModifiers})
    list->erase(std::remove(list->begin(), list->end(), modifier), list->end());
}

// Indexes only the active modifiers, not those still pending.
ObjectModifier* Object::GetModifier(int index) const {
  if (index < 0 || index >= static_cast<int>(m_modifiers.size())) return nullptr;
  return m_modifiers[index];
}

// Returns the first active modifier whose GetName matches.
ObjectModifier* Object::FindModifier(const std::string& name) const {
  for (ObjectModifier* m : m_modifiers)
    if (m->GetName() == name) return m;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Key-frame animation
// ---------------------------------------------------------------------------

int Object::FindKey(float t) const {
  // Returns the index of the key at or before t seconds.
  const std::vector<float>& times = *m_keyTimes;
  const int count = static_cast<int>(times.size());
  // The table serves the keys it was built for; keys added or cleared at
  // run time are found by their time.
  if (m_tickInterval > 0.0f && !m_tickTable.empty() && m_tickTable.back() == count - 1) {
    // The tick is t in ms over the interval: 0.25 s at 33.333 ms gives floor(7.5) = 7. Values that
    // are negative or NaN map to tick 0, and ticks past the end map to the last.
    const float q = std::floor(t * 1000.0f / m_tickInterval);
    const float last = static_cast<float>(m_tickTable.size() - 1);
    const size_t index = !(q > 0.0f) ? 0 : q >= last ? m_tickTable.size() - 1 : static_cast<size_t>(q);
    return m_tickTable[index];
  }
  // This search needs ascending times. upper_bound finds the first key after t and the one before
  // it is returned: times {0, 0.5, 1} with t = 0.7 give 1. A t before the first key clamps to 0.
  const auto it = std::upper_bound(times.begin(), times.end(), t);
  return std::max(0, static_cast<int>(it - times.begin()) - 1);
}

// Turns the playback clock into a local pose in this order: the blend phase, looping within the
// range, callbacks crossed since the last call, interpolation between keys, and key events.
void Object::UpdateAnimationTime() {
  if (!m_playing) return;
  const std::vector<D3DXMATRIX>& keys = *m_keyMatrices;
  const std::vector<float>& times = *m_keyTimes;
  if (keys.empty()) return;

  float now = static_cast<float>(m_clock.GetTime());
  // If the clock has not moved by more than 0.01 ms, nothing runs, so a paused clock never fires
  // the t == c callbacks again.
  if (!(std::fabs(m_lastClockTime - now) > 0.00001f)) return;
  m_lastClockTime = now;

  // When the blend ends, the clock is pulled back by the blend length, so the looped range starts
  // at offset 0.
  if (m_blending && now > m_blendDuration) {
    m_clock.SetTime(now - m_blendDuration);
    m_blending = false;
    m_blendDuration = 0.0f;
    D3DXMatrixIdentity(&m_savedPose);
    now = static_cast<float>(m_clock.GetTime());
    m_lastClockTime = now;
  }

  float offset = 0.0f;
  if (!m_blending) {
    // fmod keeps the sign of now, so a negative clock is brought into [0, duration): now = -0.5
    // with a duration of 2 gives 1.5.
    offset = std::fmod(now, m_duration);
    if (offset < 0.0f) offset += m_duration;
    // A repeatCount of -1 loops forever. With repeatCount 2 and duration 1, playing stops at now =
    // 2.1 because floor gives 2. A repeatCount of 0 stops at the first update.
    if (m_repeatCount != -1 && std::floor(now / m_duration) >= static_cast<float>(m_repeatCount)) {
      m_playing = false;
      offset = m_returnToStart ? 0.0f : m_duration;
    }
  }
  const float t = m_startTime + offset;

  // A callback inside the range fires if t has passed its time since the last update, forward or
  // across a wrap. With the previous time at 1.9 and t at 0.2 in the range [0, 2], callbacks at
  // 1.95 and 0.1 fire and one at 1.0 does not.
  for (size_t i = 0; i < m_callbacks.size(); ++i) {
    const AnimationCallback& cb = m_callbacks[i];
    const float c = cb.time;
    if (c < m_startTime || c > m_startTime + m_duration) continue;
    const bool forward = t > m_previousTime && c > m_previousTime && t >= c;
    const bool wrapped = m_previousTime > t && (c > m_previousTime || t >= c);
    if (forward || wrapped || t == c) {
      if (cb.callback) cb.callback(cb.value, this, t);
    }
  }
  m_previousTime = t;

  // Tracks built at run time end at their last key.
  const bool tableTrack =
      m_tickInterval > 0.0f && !m_tickTable.empty() && m_tickTable.back() == static_cast<int>(keys.size()) - 1;
  const float end = tableTrack ? static_cast<float>(m_animTimeEnd) / 1000.0f : times.back();
  // At or past the end the last key is held, and no key event fires on this path.
  if (t >= end) {
    m_local = keys.back();
    return;
  }

  const int last = static_cast<int>(keys.size()) - 1;
  // min guards against a tick table that names a key beyond the current key count.
  const int k = std::min(FindKey(t), last);
  if (k == last) {
    m_local = keys.back();
  } else if (m_blending) {
    const float w = std::clamp(now / m_blendDuration, 0.0f, 1.0f);
    m_local = MatrixLerp(m_savedPose, keys[k + 1], w);
  } else {
    const float span = times[k + 1] - times[k];
    // Equal key times would give a span of zero, so that case snaps to the later key.
    const float w = span > 0.0f ? (t - times[k]) / span : 1.0f;
    m_local = MatrixLerp(keys[k], keys[k + 1], w);
  }

  // A key event fires on every update while its key is current, not just once per key.
  for (size_t i = 0; i < m_keyEvents.size(); ++i) {
    if (m_keyEvents[i].first == k && m_keyEvents[i].second) m_keyEvents[i].second();
  }
}

void Object::StartPlayback(float timeOffsetMs, int startMs, int endMs, float speed, int repeatCount,
                           bool returnToStart) {
  const std::vector<float>& times = *m_keyTimes;
  // Without a forward range, the duration is the last key time minus (start − end): start 500 and
  // end 200 with the last key at 2 s give 1.7 s. An empty m_keyTimes must not reach here.
  const float duration = startMs < endMs ? static_cast<float>(endMs - startMs) / 1000.0f
                                         : times.back() - static_cast<float>(startMs - endMs) / 1000.0f;
  if (!(duration > 0.0f)) {
    // A pass of no length cannot be played (and would divide by zero).
    LogMessage(GetProgramLog(), "Object %s: animation range %d..%d ms has no length; not played\n", m_name.c_str(),
               startMs, endMs);
    return;
  }
  m_repeatCount = repeatCount;
  m_startTime = static_cast<float>(startMs) / 1000.0f;
  m_duration = duration;
  m_clock.SetSpeed(speed);
  m_playing = true;
  m_clock.SetTime(timeOffsetMs / 1000.0f);
  m_returnToStart = returnToStart;
  // Setting the previous time to the range start makes callbacks count from the beginning of the
  // pass.
  m_previousTime = m_startTime;
  // PlayAnimationBlended sets m_blending again after this call.
  m_blending = false;
}

// Objects with fewer than two keys, or an empty range, are not started but still become dynamic.
// When recursive is false, only this object is visited.
void Object::PlayAnimation(float timeOffsetMs, int startMs, int endMs, float speed, int repeatCount, bool recursive,
                           bool returnToStart) {
  // Below this object only animated children, and theirs, take part.
  VisitSubtree([&](Object* object) {
    if (object != this && !object->m_animated) return false;
    if (object->m_keyMatrices->size() >= 2 && startMs != endMs)
      object->StartPlayback(timeOffsetMs, startMs, endMs, speed, repeatCount, returnToStart);
    if (object->m_isStatic) object->MakeDynamic();
    return recursive;
  });
}

void Object::PlayAnimationBlended(float timeOffsetMs, int startMs, int endMs, float speed, int repeatCount,
                                  bool recursive, bool returnToStart, float blendSeconds) {
  // Blends shorter than 5 ms play directly.
  if (blendSeconds < 0.005f) {
    PlayAnimation(timeOffsetMs, startMs, endMs, speed, repeatCount, recursive, returnToStart);
    return;
  }
  VisitSubtree([&](Object* object) {
    if (object != this && !object->m_animated) return false;
    if (object->m_keyMatrices->size() >= 2 && startMs != endMs) {
      object->StartPlayback(timeOffsetMs, startMs, endMs, speed, repeatCount, returnToStart);
      // StartPlayback may refuse a range of no length. The saved pose is m_local, which
      // StartPlayback leaves unchanged.
      if (object->m_playing) {
        object->m_savedPose = object->m_local;
        object->m_blending = true;
        object->m_blendDuration = blendSeconds;
      }
    }
    if (object->m_isStatic) object->MakeDynamic();
    return recursive;
  });
}

// Unlike the play calls, this visits non-animated objects too. Objects keep their current pose
// unless backToFirstKey is set.
void Object::StopAnimation(bool recursive, bool backToFirstKey) {
  VisitSubtree([&](Object* object) {
    if (object->m_keyMatrices->size() >= 2) {
      if (backToFirstKey) {
        object->m_local = object->m_keyMatrices->front();
        if (object->m_isStatic) object->MakeDynamic();
      }
      object->m_playing = false;
    }
    return recursive;
  });
}

bool Object::IsAnimationPlaying() {
  bool playing = false;
  // Returning !playing stops descending once a playing object is found, and the || leaves playing
  // true for any entries still on the stack.
  VisitSubtree([&](Object* object) {
    playing = playing || object->m_playing;
    return !playing;
  });
  return playing;
}

void Object::SetAnimationSpeed(float speed) {
  // Applies to the whole subtree, whether or not an object is animated.
  VisitSubtree([speed](Object* object) {
    object->m_clock.SetSpeed(speed);
    return true;
  });
}

float Object::GetAnimationTime() {
  // Reads the clock with no regard to the blend or the repeat stop: clock 3.5 s, duration 2 and
  // start 1 give (1.5 + 1) × 1000 = 2500 ms.
  if (!m_playing || !(m_duration > 0.0f)) return 0.0f;
  return (std::fmod(static_cast<float>(m_clock.GetTime()), m_duration) + m_startTime) * 1000.0f;
}

float Object::GetAnimationProgress() {
  if (!(m_duration > 0.0f)) return 0.0f;
  // When not playing, GetAnimationTime returns 0, so for a non-negative start the progress clamps
  // to 0.
  const float t = GetAnimationTime() / 1000.0f;
  return std::clamp((t - m_startTime) / m_duration, 0.0f, 1.0f);
}

void Object::SetAnimated(bool animated, bool recursive) {
  VisitSubtree([&](Object* object) {
    object->m_animated = animated;
    return recursive;
  });
}

void Object::AddAnimationCallback(float timeSeconds, AnimationCallbackFunction callback, int value) {
  m_callbacks.push_back({timeSeconds, std::move(callback), value});
}

void Object::AddKeyEvent(int keyIndex, std::function<void()> event) {
  m_keyEvents.emplace_back(keyIndex, std::move(event));
}

// Appends to the shared vectors, so every object sharing them sees the new key. Times must keep
// rising for FindKey's search.
void Object::AddKeyFrame(int timeMs, const D3DXMATRIX& matrix) {
  m_keyMatrices->push_back(matrix);
  m_keyTimes->push_back(static_cast<float>(timeMs) / 1000.0f);
}

// Empties the vectors for every sharer, and UpdateAnimationTime then returns early.
void Object::ClearKeyFrames() {
  m_keyMatrices->clear();
  m_keyTimes->clear();
  m_keysReversed = false;
}

std::pair<float, D3DXMATRIX> Object::GetFirstKeyFrame() const {
  if (m_keyMatrices->empty()) return {0.0f, Identity()};
  return {m_keyTimes->front(), m_keyMatrices->front()};
}

void Object::SetKeyFramesReversed(bool reversed) {
  if (reversed != m_keysReversed && !m_keyTimes->empty()) {
    std::reverse(m_keyMatrices->begin(), m_keyMatrices->end());
    const float last = m_keyTimes->back();
    std::reverse(m_keyTimes->begin(), m_keyTimes->end());
    // Times are mirrored about the last one: {0, 0.5, 2} becomes {0, 1.5, 2}.
    for (float& t : *m_keyTimes) t = last - t;
    ReverseTickTable();
  }
  m_keysReversed = reversed;
}

void Object::ReverseTickTable() {
  // The table names, for each tick, the key at or before it. Reversed, key i
  // becomes key n-1-i and tick p becomes tick J-1-p; the table is filled
  // again from the keys' new tick positions.
  const int keys = static_cast<int>(m_keyMatrices->size());
  const size_t ticks = m_tickTable.size();
  if (ticks == 0 || m_tickTable.back() != keys - 1) return;  // not a table of these keys
  std::vector<size_t> position(static_cast<size_t>(keys), ticks);
  // Scanning down from the end leaves each key's first tick in position.
  for (size_t p = ticks; p-- > 0;) {
    const int k = m_tickTable[p];
    if (k >= 0 && k < keys) position[static_cast<size_t>(k)] = p;  // ends at the first tick of key k
  }
  // With the table {0, 1, 1, 2}, keys sit at ticks 0, 1 and 3. Reversed, they sit at ticks 0, 2
  // and 3, and filling gives {0, 0, 1, 2}.
  std::vector<int> table(ticks, 0);
  for (int k = 0; k < keys; ++k) {
    const size_t old = position[static_cast<size_t>(keys - 1 - k)];
    if (old >= ticks) return;  // a key without a tick: leave the table alone
    table[ticks - 1 - old] = k;
  }
  // Between keys the table names the earlier key.
  int current = 0;
  std::vector<bool> isKeyTick(ticks, false);
  for (int k = 0; k < keys; ++k) isKeyTick[ticks - 1 - position[static_cast<size_t>(keys - 1 - k)]] = true;
  for (size_t p = 0; p < ticks; ++p) {
    if (isKeyTick[p]) current = table[p];
    table[p] = current;
  }
  m_tickTable = std::move(table);
}

void Object::DetachKeyFrames() {
  // Gives this object its own copies, so later edits no longer reach objects that share the
  // vectors through the copy constructor.
  m_keyMatrices = std::make_shared<std::vector<D3DXMATRIX>>(*m_keyMatrices);
  m_keyTimes = std::make_shared<std::vector<float>>(*m_keyTimes);
}

// ---------------------------------------------------------------------------
// Debug drawing
// ---------------------------------------------------------------------------

void Object::DrawDebugInfo() {
  // Draws axis arrows 10 units long in red, green and blue, the object's name, and a line through
  // its key positions.
  CDebugInfo* info = GetDebugInfo();
  const D3DXVECTOR3 position(&m_world._41);
  static const D3DXCOLOR kAxisColors[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(0, 0, 1, 1)};
  for (int i = 0; i < 3; ++i) info->AddArrow(position, position + UnitVector(Row(m_world, i)) * 10.0f, kAxisColors[i]);

  // The name at its screen position, or at the screen edge toward the
  // object when it is off screen or behind the camera.
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  D3DVIEWPORT9 viewport{};
  // Without a device the viewport stays zero, so both text branches fail and the name is not
  // drawn.
  if (IDirect3DDevice9* device = cache->GetDevice()) device->GetViewport(&viewport);
  const float width = static_cast<float>(viewport.Width);
  const float height = static_cast<float>(viewport.Height);
  const D3DXVECTOR3 screen = ProjectToScreen(position);
  if (screen.z > 0.0f && screen.x >= 0.0f && screen.x < width && screen.y >= 0.0f && screen.y < height) {
    info->AddText(static_cast<uint32_t>(screen.x), static_cast<uint32_t>(screen.y), m_name, D3DXCOLOR(1, 1, 1, 1));
  } else if (width > 0.0f && height > 0.0f) {
    D3DXVECTOR3 eye;
    D3DXVec3TransformCoord(&eye, &position, cache->GetTransform(D3DTS_VIEW));
    // Y is negated because screen y grows downward.
    const float dx = eye.x, dy = -eye.y;
    const float cx = width * 0.5f, cy = height * 0.5f;
    float k = 0.0f;
    // k stretches the direction from the screen centre to the nearer edge. On 800×600 with the
    // direction (2, 1), kx = 200 and ky = 300, so k = 200 and the point is (800, 500), which is
    // then clamped so the text fits.
    if (dx != 0.0f || dy != 0.0f) {
      const float kx = dx != 0.0f ? cx / std::fabs(dx) : 3.0e38f;
      const float ky = dy != 0.0f ? cy / std::fabs(dy) : 3.0e38f;
      k = std::min(kx, ky);
    }
    const float textWidth = static_cast<float>(info->GetTextWidth(m_name));
    const float lineHeight = static_cast<float>(info->GetLineHeight());
    float x = cx + dx * k, y = cy + dy * k;
    // Falls back to the centre if the result is not finite.
    if (!std::isfinite(x) || !std::isfinite(y)) x = cx, y = cy;
    x = std::clamp(x, 0.0f, std::max(0.0f, width - textWidth));
    y = std::clamp(y, 0.0f, std::max(0.0f, height - lineHeight));
    info->AddText(static_cast<uint32_t>(x), static_cast<uint32_t>(y), m_name, D3DXCOLOR(1.0f, 0.7f, 0.7f, 1.0f));
  }

  const std::vector<D3DXMATRIX>& keys = *m_keyMatrices;
  if (keys.size() >= 2) {
    // Key translations are local, so they go through the parent's current world; an object with no
    // parent uses the identity.
    const D3DXMATRIX parentWorld = m_parent ? m_parent->m_world : Identity();
    D3DXVECTOR3 previous;
    for (size_t i = 0; i < keys.size(); ++i) {
      const D3DXVECTOR3 local(&keys[i]._41);
      D3DXVECTOR3 p;
      D3DXVec3TransformCoord(&p, &local, &parentWorld);
      if (i > 0) info->AddLine(previous, p, D3DXCOLOR(1.0f, 1.0f, 1.0f, 0.5f));
      previous = p;
    }
  }
}

// ---------------------------------------------------------------------------
// Free routines
// ---------------------------------------------------------------------------

D3DCOLORVALUE ColorFromPack(const ScenePack::Color& color) {
  return D3DCOLORVALUE{color.r(), color.g(), color.b(), color.a()};
}

int MatrixFromPack(const ScenePack::Matrix& matrix, float out[16]) {
  // Returns the pack's own count even above 16, so callers can log the surplus; only the first 16
  // values are copied.
  const int n = matrix.values_size();
  for (int i = 0; i < n && i < 16; ++i) out[i] = matrix.values(i);
  return n;
}

// Works element by element: w = 0 gives a and w = 1 gives b. In general, a blend of two rotations
// is not a pure rotation.
D3DXMATRIX MatrixLerp(const D3DXMATRIX& a, const D3DXMATRIX& b, float w) {
  D3DXMATRIX r;
  const float* pa = &a._11;
  const float* pb = &b._11;
  float* pr = &r._11;
  for (int i = 0; i < 16; ++i) pr[i] = pa[i] * (1.0f - w) + pb[i] * w;
  return r;
}

void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* translation, D3DXMATRIX* scale, D3DXMATRIX* rotation) {
  // The scales are the lengths of the first three columns of the 3×3 part, and the rotation puts
  // those columns back normalized. Any output pointer may be null.
  const D3DXVECTOR3 c1(m._11, m._21, m._31), c2(m._12, m._22, m._32), c3(m._13, m._23, m._33);
  if (translation) D3DXMatrixTranslation(translation, m._41, m._42, m._43);
  if (scale) D3DXMatrixScaling(scale, D3DXVec3Length(&c1), D3DXVec3Length(&c2), D3DXVec3Length(&c3));
  if (rotation) {
    const D3DXVECTOR3 n1 = UnitVector(c1), n2 = UnitVector(c2), n3 = UnitVector(c3);
    *rotation = D3DXMATRIX(n1.x, n2.x, n3.x, 0, n1.y, n2.y, n3.y, 0, n1.z, n2.z, n3.z, 0, 0, 0, 0, 1);
  }
}

void LogMatrix(CLog* log, const D3DXMATRIX& m) {
  for (int r = 0; r < 4; ++r)
    LogMessage(log, "%f %f %f %f\n", static_cast<double>(m.m[r][0]), static_cast<double>(m.m[r][1]),
               static_cast<double>(m.m[r][2]), static_cast<double>(m.m[r][3]));
}
