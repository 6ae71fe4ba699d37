// Object: tick tables from pack frames, playback (repeat, blend, callbacks,
// key events), hierarchy and static objects, modifiers, billboards, bad pack
// objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "Object.h"
#include "ObjectModifier.h"
#include "scene_test_util.h"

namespace {

using scenetest::MatrixNear;
using scenetest::Props;
using scenetest::Translation;

class ObjectTest : public scenetest::SceneTest {
 protected:
  // A root at the origin with `child` under it; one frame of the scene.
  void Frame(Object& root) { root.UpdateHierarchy(); }
};

TEST_F(ObjectTest, TickTablesFromFrameTimes) {
  struct Case {
    std::vector<int> times;
    int animTimeEnd;
    float tickInterval;
    std::vector<int> table;
    std::vector<float> keyTimes;
  };
  const Case cases[] = {
      {{0, 33, 66}, 66, 33.333332f, {0, 1, 2}, {0, 0.033f, 0.067f}},
      {{0, 100}, 100, 100, {0, 1}, {0, 0.1f}},
      {{0, 100, 300}, 300, 100, {0, 1, 1, 2}, {0, 0.1f, 0.3f}},
      {{0, 99, 199, 300}, 300, 100, {0, 1, 2, 3}, {0, 0.1f, 0.2f, 0.3f}},  // steps of 99 to 101 ms
  };
  for (const Case& c : cases) {
    ScenePack::ObjectProperties p = Props("Track", {}, c.animTimeEnd);
    for (size_t i = 0; i < c.times.size(); ++i) {
      ScenePack::MatrixFrame* f = p.add_matrixframe();
      f->set_time(c.times[i]);
      scenetest::SetMatrix(f->mutable_matrix(), Translation(static_cast<float>(i), 0, 0));
    }
    Object o(p);
    SCOPED_TRACE(c.times.back());
    EXPECT_FLOAT_EQ(o.GetTickInterval(), c.tickInterval);
    EXPECT_EQ(o.GetTickTable(), c.table);
    ASSERT_EQ(o.GetKeyTimes().size(), c.keyTimes.size());
    for (size_t i = 0; i < c.keyTimes.size(); ++i) EXPECT_FLOAT_EQ(o.GetKeyTimes()[i], c.keyTimes[i]);
    EXPECT_TRUE(MatrixNear(o.GetLocalMatrix(), Translation(0, 0, 0)));
    EXPECT_FLOAT_EQ(o.GetFrameTime(), 1.0f / 30.0f);
  }
  EXPECT_EQ(NewLog(), "");
}

TEST_F(ObjectTest, PlaybackBlendsKeysAndTheTableNamesTheEarlierKey) {
  Object root("Root");
  Object* o = new Object(
      Props("Mover", {{0, Translation(0, 0, 0)}, {100, Translation(10, 0, 0)}, {300, Translation(10, 20, 0)}}, 300));
  std::unique_ptr<Object> owner(o);
  root.AddChild(o);
  o->PlayAnimation(0, 0, 300, 1.0f, -1, false, false);
  struct Step {
    float clock;
    D3DXMATRIX expected;
  };
  const Step steps[] = {
      {0.05f, Translation(5, 0, 0)},   // the mean of keys 0 and 1
      {0.2f, Translation(10, 10, 0)},  // between 0.1 and 0.3 s the table names key 1
      {0.35f, Translation(5, 0, 0)},   // repeats forever: 0.05 s into the second pass
  };
  for (const Step& s : steps) {
    SetClock(s.clock);
    Frame(root);
    EXPECT_TRUE(MatrixNear(o->GetLocalMatrix(), s.expected)) << s.clock;
    EXPECT_TRUE(MatrixNear(o->GetWorldMatrix(), s.expected)) << s.clock;
  }
  EXPECT_TRUE(o->IsPlaying());
  EXPECT_NEAR(o->GetAnimationTime(), 50.0f, 0.01f);
  EXPECT_NEAR(o->GetAnimationProgress(), 50.0f / 300.0f, 1e-4f);
}

TEST_F(ObjectTest, RepeatCountEndsOnTheLastOrTheFirstPose) {
  for (bool returnToStart : {false, true}) {
    SetClock(0);
    Object root("Root");
    Object o(Props("Door", {{0, Translation(0, 0, 0)}, {100, Translation(10, 0, 0)}}, 100));
    root.AddChild(&o);
    o.PlayAnimation(0, 0, 100, 1.0f, 1, false, returnToStart);
    SetClock(0.05f);
    Frame(root);
    EXPECT_TRUE(o.IsAnimationPlaying());
    SetClock(0.15f);
    Frame(root);
    EXPECT_FALSE(o.IsAnimationPlaying());
    EXPECT_TRUE(MatrixNear(o.GetLocalMatrix(), returnToStart ? Translation(0, 0, 0) : Translation(10, 0, 0)))
        << returnToStart;
    SetClock(0.17f);
    Frame(root);  // stopped: the pose stays
    EXPECT_TRUE(MatrixNear(o.GetLocalMatrix(), returnToStart ? Translation(0, 0, 0) : Translation(10, 0, 0)));
    root.RemoveChild(&o);
  }
}

TEST_F(ObjectTest, BlendedStartMixesFromTheSavedPose) {
  Object root("Root");
  Object o(Props("Arm", {{0, Translation(0, 0, 0)}, {100, Translation(10, 0, 0)}}, 100));
  root.AddChild(&o);
  o.GetLocalMatrix() = Translation(0, 20, 0);
  o.PlayAnimationBlended(0, 0, 100, 1.0f, -1, false, false, 0.2f);
  SetClock(0.1f);
  Frame(root);
  // Half-way through the blend toward the key after the pass's start.
  EXPECT_TRUE(MatrixNear(o.GetLocalMatrix(), Translation(5, 10, 0)));
  SetClock(0.25f);
  Frame(root);
  // The blend is over; the clock went back by its length: 0.05 s in.
  EXPECT_TRUE(MatrixNear(o.GetLocalMatrix(), Translation(5, 0, 0)));
  root.RemoveChild(&o);
}

TEST_F(ObjectTest, CallbacksFireOnCrossingAlsoAcrossTheWrap) {
  Object root("Root");
  Object o(Props("Bell", {{0, Translation(0, 0, 0)}, {100, Translation(1, 0, 0)}}, 100));
  root.AddChild(&o);
  std::vector<float> fired;
  o.AddAnimationCallback(
      0.05f,
      [&](int value, Object* who, float t) {
        EXPECT_EQ(value, 7);
        EXPECT_EQ(who, &o);
        fired.push_back(t);
      },
      7);
  std::vector<int> keys;
  o.AddKeyEvent(0, [&] { keys.push_back(0); });
  o.PlayAnimation(0, 0, 100, 1.0f, -1, false, false);
  for (float clock : {0.02f, 0.06f, 0.09f, 0.12f, 0.16f, 0.16f}) {
    SetClock(clock);
    Frame(root);
  }
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_NEAR(fired[0], 0.06f, 1e-5f);
  EXPECT_NEAR(fired[1], 0.06f, 1e-5f);
  // The key event runs on every step that moved (the last clock repeats).
  EXPECT_EQ(keys.size(), 5u);
  root.RemoveChild(&o);
}

TEST_F(ObjectTest, ReversedKeysRunBackwards) {
  Object o(Props("Lid", {{0, Translation(0, 0, 0)}, {100, Translation(1, 0, 0)}, {300, Translation(3, 0, 0)}}, 300));
  o.SetKeyFramesReversed(true);
  EXPECT_TRUE(o.AreKeyFramesReversed());
  ASSERT_EQ(o.GetKeyFrameCount(), 3);
  EXPECT_EQ(o.GetKeyTimes(), (std::vector<float>{0, 0.3f - 0.1f, 0.3f}));
  EXPECT_TRUE(MatrixNear(o.GetKeyMatrices()[0], Translation(3, 0, 0)));
  o.SetKeyFramesReversed(false);
  EXPECT_TRUE(MatrixNear(o.GetKeyMatrices()[0], Translation(0, 0, 0)));
  EXPECT_NEAR(o.GetKeyTimes()[1], 0.1f, 1e-6f);
}

// Reversed keys play along their own tick table: between the first two keys
// the pose stays between them.
TEST_F(ObjectTest, ReversedKeysPlayBetweenTheirNeighbours) {
  Object root("Root");
  auto* o = new Object(
      Props("Lid", {{0, Translation(0, 0, 0)}, {100, Translation(1, 0, 0)}, {300, Translation(5, 0, 0)}}, 300));
  std::unique_ptr<Object> owner(o);
  root.AddChild(o);
  ASSERT_EQ(o->GetTickTable(), (std::vector<int>{0, 1, 1, 2}));
  o->SetKeyFramesReversed(true);  // x = 5 at 0 s, 1 at 0.2 s, 0 at 0.3 s
  EXPECT_EQ(o->GetTickTable(), (std::vector<int>{0, 0, 1, 2}));
  o->PlayAnimation(0, 0, 300, 1.0f, -1, false, false);
  for (auto [clock, x] : {std::pair{0.05f, 4.0f}, std::pair{0.15f, 2.0f}, std::pair{0.25f, 0.5f}}) {
    SetClock(clock);
    Frame(root);
    EXPECT_NEAR(o->GetLocalMatrix()._41, x, 1e-4f) << clock;
  }
  o->SetKeyFramesReversed(false);
  EXPECT_EQ(o->GetTickTable(), (std::vector<int>{0, 1, 1, 2}));
}

TEST_F(ObjectTest, HierarchyStaticObjectsAndReparenting) {
  Object root("Root"), a("A"), b("B"), c("C");
  root.AddChild(&a);
  a.AddChild(&b);
  b.AddChild(&c);
  a.GetLocalMatrix() = Translation(1, 0, 0);
  b.GetLocalMatrix() = Translation(0, 2, 0);
  c.GetLocalMatrix() = Translation(0, 0, 3);
  Frame(root);
  EXPECT_TRUE(MatrixNear(c.GetWorldMatrix(), Translation(1, 2, 3)));

  // A static object keeps its world matrix; its children follow the frozen one.
  b.SetStatic(true);
  a.GetLocalMatrix() = Translation(5, 0, 0);
  c.GetLocalMatrix() = Translation(0, 0, 4);
  Frame(root);
  EXPECT_TRUE(MatrixNear(b.GetWorldMatrix(), Translation(1, 2, 0)));
  EXPECT_TRUE(MatrixNear(c.GetWorldMatrix(), Translation(1, 2, 4)));
  a.MakeDynamic();
  EXPECT_FALSE(b.IsStatic());
  Frame(root);
  EXPECT_TRUE(MatrixNear(c.GetWorldMatrix(), Translation(5, 2, 4)));

  // Re-parenting leaves the old parent without children once the last leaves.
  root.AddChild(&c);
  EXPECT_FALSE(b.HasChildren());
  EXPECT_EQ(c.GetParent(), &root);
  EXPECT_EQ(c.GetParentName(), "Root");

  // A loop is refused.
  c.AddChild(&root);
  EXPECT_EQ(root.GetParent(), nullptr);
  EXPECT_NE(NewLog().find("Object C cannot take Root as a child"), std::string::npos);

  std::vector<std::string> order;
  root.ForEachDescendant([&](Object* o) { order.push_back(o->GetName()); });
  EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_NEAR(c.GetDistanceToWorldPosition(5, 2, 0), 4.0f, 0.01f);
  EXPECT_NEAR(c.GetDistanceToLocalPosition(3, 0, 0), 5.0f, 0.01f);
}

TEST_F(ObjectTest, RecursivePlaybackReachesAnimatedChildrenOnly) {
  Object root("Root");
  Object still(Props("Still", {{0, Translation(0, 0, 0)}}));
  Object on(Props("On", {{0, Translation(0, 0, 0)}, {100, Translation(1, 0, 0)}}, 100));
  Object off(Props("Off", {{0, Translation(0, 0, 0)}, {100, Translation(1, 0, 0)}}, 100));
  root.AddChild(&still);
  still.AddChild(&on);
  still.AddChild(&off);
  off.SetAnimated(false, false);
  still.PlayAnimation(0, 0, 100, 1, -1, true, false);
  EXPECT_FALSE(still.IsPlaying());
  EXPECT_TRUE(on.IsPlaying());
  EXPECT_FALSE(off.IsPlaying());
  EXPECT_TRUE(still.IsAnimationPlaying());
  still.SetAnimationSpeed(2.0f);
  EXPECT_FLOAT_EQ(on.GetAnimationSpeed(), 2.0f);
  still.StopAnimation(true, true);
  EXPECT_FALSE(root.IsAnimationPlaying());
}

class RecordingModifier : public ObjectModifier {
 public:
  RecordingModifier(std::string name, std::vector<std::string>* log, ObjectModifier* defer = nullptr)
      : m_name(std::move(name)), m_log(log), m_defer(defer) {}
  void Apply(Object* object) override {
    m_log->push_back(m_name);
    if (m_defer) {
      object->AddModifierDeferred(m_defer);
      m_defer = nullptr;
    }
  }
  std::string GetName() override { return m_name; }

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
  ObjectModifier* m_defer;
};

TEST_F(ObjectTest, DeferredModifierRunsFromTheNextFrame) {
  std::vector<std::string> log;
  RecordingModifier late("late", &log);
  RecordingModifier first("first", &log, &late);
  Object o("Flame");
  o.AddModifier(&first);
  o.UpdateHierarchy();
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  o.UpdateHierarchy();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "first", "late"}));
  EXPECT_EQ(o.FindModifier("late"), &late);
  EXPECT_EQ(o.GetModifier(2), nullptr);
  o.RemoveModifier(&first);
  EXPECT_EQ(o.GetModifierCount(), 1);
}

TEST_F(ObjectTest, CopySharesKeysUntilDetached) {
  Object root("Root");
  Object source(Props("Src", {{0, Translation(0, 0, 0)}, {100, Translation(1, 0, 0)}}, 100));
  root.AddChild(&source);
  Object copy(source, "Copy");
  EXPECT_EQ(copy.GetParent(), &root);
  EXPECT_EQ(&copy.GetKeyMatrices(), &source.GetKeyMatrices());
  copy.DetachKeyFrames();
  copy.AddKeyFrame(200, Translation(2, 0, 0));
  EXPECT_EQ(copy.GetKeyFrameCount(), 3);
  EXPECT_EQ(source.GetKeyFrameCount(), 2);
  copy.ClearKeyFrames();
  EXPECT_FALSE(copy.HasKeyFrameAnimation());
  EXPECT_TRUE(MatrixNear(copy.GetFirstKeyFrame().second, Translation(0, 0, 0)));
  EXPECT_EQ(source.GetFirstKeyFrame().first, 0.0f);
}

TEST_F(ObjectTest, KeysAddedAtRunTimeAreFoundByTime) {
  Object root("Root");
  Object o("Made");
  root.AddChild(&o);
  o.AddKeyFrame(0, Translation(0, 0, 0));
  o.AddKeyFrame(100, Translation(4, 0, 0));
  o.AddKeyFrame(200, Translation(4, 8, 0));
  o.PlayAnimation(0, 0, 200, 1, -1, false, false);
  SetClock(0.15f);
  Frame(root);
  EXPECT_TRUE(MatrixNear(o.GetLocalMatrix(), Translation(4, 4, 0)));
  root.RemoveChild(&o);
}

TEST_F(ObjectTest, BillboardModes) {
  Camera camera("Eye");
  camera.GetWorldMatrix() = Translation(10, 0, 0);
  Object::SetBillboardCamera(&camera);
  Object root("Root");

  // "bb_" style (view-aligned, as pack objects are): turns about its z axis,
  // y toward the camera.
  Object aligned(Props("bb_Leaf", {{0, Translation(0, 0, 0)}}));
  aligned.SetBillboard();
  root.AddChild(&aligned);
  // "bb2_" style: keeps position and scale, y toward the camera.
  Object facing(Props("bb2_Glow", {{0, Translation(0, 0, 0)}}));
  facing.SetBillboard();
  facing.ClearViewAligned();
  D3DXMATRIX scale;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  facing.GetLocalMatrix() = scale * Translation(0, 0, 0);
  root.AddChild(&facing);
  Frame(root);
  EXPECT_NEAR(aligned.GetWorldMatrix()._21, 1.0f, 1e-5f);
  EXPECT_NEAR(aligned.GetWorldMatrix()._22, 0.0f, 1e-5f);
  EXPECT_NEAR(facing.GetWorldMatrix()._21, 2.0f, 1e-5f);
  EXPECT_NEAR(facing.GetWorldMatrix()._22, 0.0f, 1e-5f);

  // "bb3" (up-locked): local -y follows the camera's up seen in the xy plane.
  Camera above("Above");
  above.GetWorldMatrix() = Translation(0, 0, -10);
  Object::SetBillboardCamera(&above);
  ScenePack::ObjectProperties p = Props("bb3Smoke", {{0, Translation(0, 0, 0)}});
  Object up(p);
  EXPECT_TRUE(up.IsBillboardUp());
  root.AddChild(&up);
  Frame(root);
  EXPECT_NEAR(up.GetWorldMatrix()._21, 0.0f, 1e-5f);
  EXPECT_NEAR(up.GetWorldMatrix()._22, -1.0f, 1e-5f);
  EXPECT_NEAR(up.GetWorldMatrix()._11, -1.0f, 1e-5f);
  for (Object* o : {&aligned, &facing, &up}) root.RemoveChild(o);
}

TEST_F(ObjectTest, DebugDrawingQueuesAxesNameAndPath) {
  Object root("Root");
  Object o(Props("Shown", {{0, Translation(0, 0, 0)}, {100, Translation(1, 0, 0)}, {200, Translation(2, 0, 0)}}, 200));
  root.AddChild(&o);
  EXPECT_TRUE(o.SetShowDebugInfo(true));
  o.UpdateHierarchy();
  CDebugInfo* info = GetDebugInfo();
  EXPECT_GT(info->GetTriangles().GetVertices().size(), 0u);  // three arrows
  EXPECT_EQ(info->GetLines().GetVertices().size(), 4u);      // two path segments
  ASSERT_EQ(info->GetTextBatch().GetEntries().size(), 1u);   // the name
  // Identity view and projection put the object in the camera's plane: not
  // in front, so the name goes to the screen edge in its off-screen colour.
  EXPECT_FLOAT_EQ(info->GetTextBatch().GetEntries()[0].color[1], 0.7f);
  root.RemoveChild(&o);
}

TEST_F(ObjectTest, BadPackObjectsAreLoggedAndSurvived) {
  // No frames at all.
  ScenePack::ObjectProperties none = Props("Empty", {});
  Object empty(none);
  EXPECT_EQ(empty.GetKeyFrameCount(), 1);
  EXPECT_TRUE(MatrixNear(empty.GetLocalMatrix(), Translation(0, 0, 0)));

  // A short first matrix, a repeated frame time, a later short matrix,
  // broken metadata.
  ScenePack::ObjectProperties p =
      Props("Broken", {{0, Translation(7, 0, 0)}, {0, Translation(9, 9, 9)}, {100, Translation(1, 2, 3)}}, 100);
  scenetest::SetMatrix(p.mutable_matrixframe(0)->mutable_matrix(), Translation(7, 0, 0), 5);
  scenetest::SetMatrix(p.mutable_matrixframe(2)->mutable_matrix(), Translation(1, 2, 3), 14);
  p.set_metadata("{\"diffuseMixMode\": ");
  Object broken(p);
  ASSERT_EQ(broken.GetKeyFrameCount(), 2);
  EXPECT_TRUE(MatrixNear(broken.GetKeyMatrices()[0], Translation(0, 0, 0)));  // _41 is value 13: not given
  EXPECT_TRUE(MatrixNear(broken.GetKeyMatrices()[1], Translation(1, 2, 0)));  // _43 and _44 from key 0
  EXPECT_EQ(broken.GetTickTable(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(broken.GetMetadata().is_null());

  // Only equal times: one key, playback refuses.
  Object flat(Props("Flat", {{50, Translation(0, 0, 0)}, {50, Translation(1, 0, 0)}}));
  EXPECT_EQ(flat.GetKeyFrameCount(), 1);
  flat.PlayAnimation(0, 0, 100, 1, -1, false, false);
  EXPECT_FALSE(flat.IsPlaying());

  // Metadata of the wrong type, and good metadata.
  ScenePack::ObjectProperties typed = Props("Typed", {{0, Translation(0, 0, 0)}});
  typed.set_metadata("[1, 2]");
  EXPECT_TRUE(Object(typed).GetMetadata().is_null());
  typed.set_metadata("{\"speed\": 2}");
  EXPECT_EQ(Object(typed).GetMetadata().value("speed", 0), 2);

  const std::string log = NewLog();
  for (const char* line :
       {"Object Empty has no transform frames", "Object Broken: the matrix of frame 0 has 5 values instead of 16",
        "Object Broken: frame 1 at 0 ms does not follow 0 ms; ignored",
        "Object Broken: the matrix of frame 2 has 14 values instead of 16", "metadata of Broken ignored:",
        "Object Flat: frame 1 at 50 ms does not follow 50 ms", "metadata of Typed ignored: not a JSON object"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(ObjectTest, TrackEndBeyondTheTableHoldsTheLastKey) {
  // 33 ms frames take their tick from the frame rate, so an end of 1 s
  // reaches far past the three-entry table.
  Object root("Root");
  Object o(Props("Long", {{0, Translation(0, 0, 0)}, {33, Translation(1, 0, 0)}, {66, Translation(2, 0, 0)}}, 1000));
  root.AddChild(&o);
  ASSERT_EQ(o.GetTickTable().size(), 3u);
  o.PlayAnimation(0, 0, 1000, 1, -1, false, false);
  SetClock(0.5f);
  Frame(root);
  EXPECT_TRUE(MatrixNear(o.GetLocalMatrix(), Translation(2, 0, 0)));

  // A range whose start lies after its end by more than the track: no pass.
  o.StopAnimation(false, true);
  o.PlayAnimation(0, 500, 100, 1, -1, false, false);
  EXPECT_FALSE(o.IsPlaying());
  EXPECT_NE(NewLog().find("animation range 500..100 ms has no length"), std::string::npos);
  root.RemoveChild(&o);
}

}  // namespace
