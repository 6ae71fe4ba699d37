// The noise source on the test clock, the world-matrix noise modifiers and
// the vertex noise on a stand-in geometry object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Camera.h"
#include "DeformableGeometry.h"
#include "MaxNoiseModifier.h"
#include "NoiseCoord.h"
#include "NoiseModifiers.h"
#include "Object.h"
#include "Utils/Utils.h"
#include "VertexJitter.h"
#include "scene_test_util.h"

namespace scenetest {
namespace {

using NoiseTest = SceneTest;

// Both sources share position, axis scale and seed, and each enables only y (a signed strength or
// a lower limit), so x and z show what a disabled component yields.
TEST_F(NoiseTest, OnlyComponentsWithStrengthAreComputed) {
  CNoiseCoord signedNoise, limitedNoise;
  for (CNoiseCoord* n : {&signedNoise, &limitedNoise}) {
    n->SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
    n->SetAxisScales(0.5f);
    n->SetSeed(0.3f);
  }
  signedNoise.SetStrength(0.0f, 0.2f, 0.0f);
  limitedNoise.SetLimits(D3DXVECTOR3(0.0f, 0.2f, 0.0f), D3DXVECTOR3(0.0f, 0.0f, 0.0f));
  SetClock(1.25f);

  // Worked: y samples noise at (x 1 × scale 0.5, clock 1.25 + seed 0.3, z 3 × scale 0.5), so at
  // (0.5, 1.55, 1.5); the position's y does not enter.
  const float expectedNoise = PerlinNoise3(1.0f * 0.5f, 1.25f + 0.3f, 3.0f * 0.5f);
  // A zero sample would let the y check pass even if y were never computed.
  ASSERT_NE(expectedNoise, 0.0f);
  const float* v = signedNoise.Evaluate();
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_FLOAT_EQ(v[1], expectedNoise * 0.2f);
  EXPECT_EQ(v[2], 0.0f);

  // Unsigned: the disabled components read the middle of [0, 1].
  limitedNoise.FadeAmplitude(0.5f, 0.0f);
  // A zero-length fade to 0.5 halves the amplitude at once. Worked: x reads the middle 0.5 ×
  // amplitude 0.5 = 0.25; y maps the noise from [-1, 1] to [0, 1], then scales by the 0.2 limit
  // span and the 0.5 amplitude.
  v = limitedNoise.Evaluate();
  EXPECT_FLOAT_EQ(v[0], 0.25f);
  EXPECT_FLOAT_EQ(v[1], (expectedNoise + 1.0f) * 0.5f * 0.2f * 0.5f);
  EXPECT_FLOAT_EQ(v[2], 0.25f);
}

// The strength is set and then zeroed, so the test expects every output to be exactly zero rather
// than a small noise value.
TEST_F(NoiseTest, ZeroStrengthKeepsTheComponentOnAndOutputsZero) {
  CNoiseCoord n;
  n.SetSeed(0.7f);
  n.SetStrength(0.3f);
  n.SetStrength(0.0f);
  SetClock(2.1f);
  const float* v = n.Evaluate();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], 0.0f);
}

TEST_F(NoiseTest, AmplitudeFadesLinearlyAndStops) {
  CNoiseCoord n;
  n.SetStrength(1.0f);
  n.SetSeed(0.4f);
  // Same strength and seed but never faded, so it gives the full-amplitude value to compare
  // against.
  CNoiseCoord twin;  // the same noise at full amplitude
  twin.SetStrength(1.0f);
  twin.SetSeed(0.4f);

  SetClock(0.5f);
  // Fades from amplitude 1 to 0 over 2 clock units starting at 0.5. At clock 1.5, one unit has
  // passed, so the amplitude is 0.5.
  n.FadeAmplitude(0.0f, 2.0f);
  SetClock(1.5f);
  const float half = n.Evaluate()[1];
  EXPECT_FLOAT_EQ(n.GetAmplitude(), 0.5f);
  EXPECT_FLOAT_EQ(half, twin.Evaluate()[1] * 0.5f);
  EXPECT_TRUE(n.IsFading());

  // The fade ended at 2.5, so by 2.6 the amplitude holds at 0, fading has stopped and all outputs
  // are zero.
  SetClock(2.6f);
  const float* v = n.Evaluate();
  EXPECT_EQ(n.GetAmplitude(), 0.0f);
  EXPECT_FALSE(n.IsFading());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], 0.0f);
}

// seededLate receives its seed only after it has already evaluated once. The test therefore
// expects it to match the never-seeded source, not the one seeded up front.
TEST_F(NoiseTest, SeedsTakeEffectOnlyBeforeTheFirstEvaluation) {
  CNoiseCoord seededFirst, seededLate, unseeded;
  for (CNoiseCoord* n : {&seededFirst, &seededLate, &unseeded}) n->SetStrength(1.0f);
  seededFirst.SetSeed(5.3f);
  SetClock(0.2f);
  seededLate.Evaluate();
  unseeded.Evaluate();
  seededLate.SetSeed(5.3f);
  SetClock(0.9f);
  // Each vector is built from two Evaluate calls at the same clock, so the test takes both calls
  // to return the same three-float buffer.
  const std::vector<float> late(seededLate.Evaluate(), seededLate.Evaluate() + 3);
  const std::vector<float> none(unseeded.Evaluate(), unseeded.Evaluate() + 3);
  const std::vector<float> first(seededFirst.Evaluate(), seededFirst.Evaluate() + 3);
  EXPECT_EQ(late, none);
  EXPECT_NE(late, first);
}

// Both descendants start static, so the test can see the rotation clear the flag below the object
// it turns.
TEST_F(NoiseTest, RotationTurnsTheObjectAboutItsOwnAxesAndMakesItDynamic) {
  Object root("root");
  Object* child = new Object("child");
  Object* grandChild = new Object("grandChild");
  root.AddChild(child);
  child->AddChild(grandChild);
  child->SetStatic(true);
  grandChild->SetStatic(true);
  child->SetWorldMatrix(Translation(10.0f, 0.0f, 0.0f));

  CNoiseRotation rotation;
  CNoiseCoord twin;
  // The twin gets the same settings plus the child's world origin (10, 0, 0). It should then yield
  // the same three angles the rotation derives for the child.
  for (CNoiseCoord* n : {&rotation.GetNoise(), &twin}) {
    n->SetStrength(0.5f, 0.4f, 0.3f);
    n->SetSeeds(1.7f, 2.9f, 0.35f);
    n->SetAxisScales(0.01f);
  }
  twin.SetPosition(D3DXVECTOR3(10.0f, 0.0f, 0.0f));
  SetClock(0.8f);
  rotation.Apply(child);
  const float* a = twin.Evaluate();
  D3DXMATRIX rx, ry, rz;
  D3DXMatrixRotationX(&rx, a[0]);
  D3DXMatrixRotationY(&ry, a[1]);
  D3DXMatrixRotationZ(&rz, a[2]);
  // Expected: yaw, then pitch, then roll, all applied before the translation, so the turn happens
  // about the object's own axes.
  EXPECT_TRUE(MatrixNear(child->GetWorldMatrix(), ry * rx * rz * Translation(10.0f, 0.0f, 0.0f), 1e-5f));
  // Turned in place: the origin stays.
  EXPECT_NEAR(child->GetWorldMatrix()._41, 10.0f, 1e-4f);
  EXPECT_FALSE(child->IsStatic());
  EXPECT_FALSE(grandChild->IsStatic());
  EXPECT_EQ(rotation.GetName(), "NoiseRotation");
  // Objects do not own their children.
  root.RemoveChild(child);
  delete grandChild;
  delete child;
}

// The object is first turned 1 rad about z. The check expects the turn kept and the noise offsets
// added straight onto the world position (1, 2, 3).
TEST_F(NoiseTest, TranslationMovesAlongTheWorldAxes) {
  Object object("o");
  D3DXMATRIX turned;
  D3DXMatrixRotationZ(&turned, 1.0f);
  object.SetWorldMatrix(turned * Translation(1.0f, 2.0f, 3.0f));
  CNoiseTranslation translation;
  CNoiseCoord twin;
  for (CNoiseCoord* n : {&translation.GetNoise(), &twin}) {
    n->SetStrength(4.0f, 5.0f, 6.0f);
    n->SetSeeds(0.1f, 0.2f, 0.3f);
  }
  SetClock(1.1f);
  translation.Apply(&object);
  const float* d = twin.Evaluate();
  EXPECT_TRUE(MatrixNear(object.GetWorldMatrix(), turned * Translation(1.0f + d[0], 2.0f + d[1], 3.0f + d[2])));
  EXPECT_EQ(translation.GetName(), "NoiseTranslation");
}

// A geometry object whose one mesh is a plain vertex array (stride 32).
class FakeGeometry : public Object, public DeformableGeometry {
 public:
  // Each vertex takes 32 bytes, the size of a position, normal and uv vertex. Only the first 12
  // bytes (the position) are filled; the rest stay zero.
  explicit FakeGeometry(std::vector<D3DXVECTOR3> positions) : Object("geometry"), bytes(positions.size() * 32) {
    for (size_t i = 0; i < positions.size(); ++i) std::memcpy(&bytes[i * 32], &positions[i], 12);
  }
  int GetType() override { return kGeomObject; }
  int GetDeformableMeshCount() override { return 1; }
  // Counts the switches to a dynamic buffer, so tests can check it happens once per capture
  // sequence.
  void MakeMeshBufferDynamic(int) override { ++dynamicCalls; }
  // Counts only the requests that mark the vertices changed. The vertex count is the byte size
  // divided by the 32-byte stride.
  MeshVertices GetMeshVertices(int, bool markChanged) override {
    if (markChanged) ++marks;
    return {bytes.data(), static_cast<int>(bytes.size() / 32), 32};
  }
  D3DXVECTOR3 Position(size_t i) const {
    D3DXVECTOR3 p;
    std::memcpy(&p, &bytes[i * 32], 12);
    return p;
  }
  std::vector<uint8_t> bytes;
  int dynamicCalls = 0;
  int marks = 0;
};

// By the expected values below, the settings are coordinate scale 0.5, time frequency 2 and phase
// 0.25, with per-axis strengths (0.1, 0.2, 0.3) and no distance weighting.
TEST_F(NoiseTest, VertexNoiseMovesEachAxisByNoiseOfTheOtherTwo) {
  FakeGeometry geometry({{0, 0, 0}, {1.0f, 2.0f, 0.5f}, {2.0f, 0.0f, 0.0f}});
  MaxNoiseModifier noise;
  noise.SetNoise(0.5f, 2.0f, 0.25f, D3DXVECTOR3(0.1f, 0.2f, 0.3f), false);
  noise.SetDrift(D3DXVECTOR3(1.0f, 0.0f, 2.0f), 0.5f);
  SetClock(0.0f);
  // The first Apply stores the rest positions and switches the buffer to dynamic. Vertex 1 stays
  // where it was.
  noise.Apply(&geometry);  // captures; the clock has not moved yet
  EXPECT_TRUE(noise.IsCaptured());
  EXPECT_EQ(geometry.dynamicCalls, 1);
  EXPECT_EQ(geometry.Position(1), D3DXVECTOR3(1.0f, 2.0f, 0.5f));

  SetClock(1.0f);
  noise.Apply(&geometry);
  // The noise time is the timer's frame time × frequency 2 + phase 0.25.
  const float frame = static_cast<float>(GetGlobalTimer()->GetFrameTime());
  const float t = frame * 2.0f + 0.25f;
  // Worked: drift (1, 0, 2) × 0.5 per step gives (0.5, 0, 1) after one step.
  const D3DXVECTOR3 o(0.5f, 0.0f, 1.0f);  // one drift step
  EXPECT_EQ(noise.GetOffset(), o);
  const D3DXVECTOR3 r(1.0f, 2.0f, 0.5f);
  // Worked for vertex 1: (1, 2, 0.5) × 0.5 + offset gives X = 1.0, Y = 1.0, Z = 1.25.
  const float X = 0.5f * r.x + o.x, Y = 0.5f * r.y + o.y, Z = 0.5f * r.z + o.z;
  const D3DXVECTOR3 p = geometry.Position(1);
  // Each axis moves by noise sampled at the other two scaled coordinates and time, times that
  // axis's strength, added to the captured rest value.
  EXPECT_FLOAT_EQ(p.x, r.x + PerlinNoise3(Y, Z, t) * 0.1f);
  EXPECT_FLOAT_EQ(p.y, r.y + PerlinNoise3(X, Z, t) * 0.2f);
  EXPECT_FLOAT_EQ(p.z, r.z + PerlinNoise3(X, Y, t) * 0.3f);
  EXPECT_GT(geometry.marks, 0);

  // A phase change captures the current (deformed) positions again; the
  // buffer is not switched a second time.
  noise.SetPhase(0.5f);
  EXPECT_FALSE(noise.IsCaptured());
  SetClock(2.0f);
  noise.Apply(&geometry);
  // Recapturing reuses the already dynamic buffer, so the count stays at 1.
  EXPECT_EQ(geometry.dynamicCalls, 1);
}

// The two modifiers are identical except for distance weighting, so the plain one supplies the
// unweighted displacement.
TEST_F(NoiseTest, DistanceWeightingLeavesTheOriginStillAndMovesTheFarthestFully) {
  FakeGeometry weighted({{0, 0, 0}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}});
  FakeGeometry plain({{0, 0, 0}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}});
  MaxNoiseModifier a, b;
  a.SetNoise(0.7f, 1.0f, 0.3f, D3DXVECTOR3(0.5f, 0.5f, 0.5f), true);
  b.SetNoise(0.7f, 1.0f, 0.3f, D3DXVECTOR3(0.5f, 0.5f, 0.5f), false);
  SetClock(1.0f);
  a.Apply(&weighted);
  b.Apply(&plain);
  EXPECT_EQ(weighted.Position(0), D3DXVECTOR3(0, 0, 0));
  const D3DXVECTOR3 full = plain.Position(2) - D3DXVECTOR3(2, 0, 0);
  const D3DXVECTOR3 quarter = plain.Position(1) - D3DXVECTOR3(1, 0, 0);
  ASSERT_GT(D3DXVec3Length(&full), 1e-4f);
  const D3DXVECTOR3 w2 = weighted.Position(2) - D3DXVECTOR3(2, 0, 0);
  const D3DXVECTOR3 w1 = weighted.Position(1) - D3DXVECTOR3(1, 0, 0);
  // The weight is the squared ratio of a vertex's distance to the farthest vertex's distance.
  // Vertex 2 (distance 2 of 2) gets 1; vertex 1 (distance 1 of 2) gets 0.25.
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ((&w2.x)[k], (&full.x)[k]);
    EXPECT_NEAR((&w1.x)[k], (&quarter.x)[k] * 0.25f, 1e-6f);  // (1/2) squared
  }
}

// Four objects sit at 0, 50, 100 and 150 from a camera at the origin, each fading over the 0 to
// 100 range with identical noise.
TEST_F(NoiseTest, CameraFadeScalesWithDistanceAndFreezesAtTheFarEnd) {
  Camera camera("camera");
  camera.SetWorldMatrix(Translation(0.0f, 0.0f, 0.0f));
  MaxNoiseModifier::SetCamera(&camera);
  const std::vector<float> distances = {0.0f, 50.0f, 100.0f, 150.0f};
  std::vector<FakeGeometry*> objects;
  std::vector<MaxNoiseModifier*> modifiers;
  for (float d : distances) {
    objects.push_back(new FakeGeometry({{0.3f, 0.7f, 1.9f}}));
    objects.back()->SetWorldMatrix(Translation(d, 0.0f, 0.0f));
    modifiers.push_back(new MaxNoiseModifier());
    modifiers.back()->SetNoise(1.0f, 1.0f, 0.6f, D3DXVECTOR3(1.0f, 1.0f, 1.0f), false);
    modifiers.back()->SetCameraFade(true, 0.0f, 100.0f);
  }
  SetClock(1.0f);
  for (size_t i = 0; i < objects.size(); ++i) modifiers[i]->Apply(objects[i]);
  const D3DXVECTOR3 rest(0.3f, 0.7f, 1.9f);
  const D3DXVECTOR3 full = objects[0]->Position(0) - rest;
  const D3DXVECTOR3 half = objects[1]->Position(0) - rest;
  ASSERT_GT(D3DXVec3Length(&full), 1e-4f);
  // At 50, halfway through the range, the displacement is half the full one. At 100 and beyond,
  // the vertices stay at rest.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((&half.x)[k], (&full.x)[k] * 0.5f, 1e-6f);
  EXPECT_EQ(objects[2]->Position(0), rest);
  EXPECT_EQ(objects[3]->Position(0), rest);

  // Without a published camera the faded modifier does nothing.
  MaxNoiseModifier::SetCamera(nullptr);
  SetClock(2.0f);
  const D3DXVECTOR3 before = objects[0]->Position(0);
  // With no camera set, a camera-faded Apply leaves the vertices exactly as they were.
  modifiers[0]->Apply(objects[0]);
  EXPECT_EQ(objects[0]->Position(0), before);
  for (size_t i = 0; i < objects.size(); ++i) {
    delete modifiers[i];
    delete objects[i];
  }
}

// Reports itself as a plain object while keeping a usable vertex array. This shows the type check
// alone keeps the modifier away.
TEST_F(NoiseTest, VertexNoiseLeavesNonGeometryAlone) {
  struct AsPlainObject : FakeGeometry {
    using FakeGeometry::FakeGeometry;
    int GetType() override { return kObject; }
  } plain({{1.0f, 2.0f, 3.0f}});
  MaxNoiseModifier noise;
  noise.SetStrength(D3DXVECTOR3(1.0f, 1.0f, 1.0f));
  SetClock(1.0f);
  noise.Apply(&plain);
  EXPECT_FALSE(noise.IsCaptured());
  EXPECT_EQ(plain.Position(0), D3DXVECTOR3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(plain.dynamicCalls, 0);
}

// Only x jitters, and each range is collapsed to one value, so every vertex's path is fixed.
TEST_F(NoiseTest, JitterRunsEachVertexToItsTargetAndTurnsRound) {
  FakeGeometry geometry({{0, 0, 0}, {2.0f, 0.0f, 0.0f}});
  VertexJitter jitter;
  jitter.SetAxes(true, false, false);
  jitter.SetAmplitudeRange(1.0f, 1.0f);
  jitter.SetSpeedRange(0.02f, 0.02f);  // per millisecond
  const float frameMs = static_cast<float>(GetGlobalTimer()->GetFrameTime()) * 1000.0f;
  ASSERT_GT(frameMs, 0.0f);
  // Worked: the step per frame is 0.02 × frameMs. At 16 ms that is 0.32, and ceil(1 / 0.32) = 4
  // frames reach amplitude 1.
  const int toTarget = static_cast<int>(std::ceil(1.0f / (0.02f * frameMs)));
  for (int i = 0; i < toTarget; ++i) jitter.Apply(&geometry);
  // Vertex 1 is the farthest, so it has full weight and stops exactly at 2 + 1.
  EXPECT_FLOAT_EQ(geometry.Position(1).x, 3.0f);  // stopped at rest + amplitude
  jitter.Apply(&geometry);
  // One frame later it has reversed and moved back by a single step.
  EXPECT_NEAR(geometry.Position(1).x, 3.0f - 0.02f * frameMs, 1e-5f);  // on its way back
  EXPECT_EQ(geometry.Position(1).y, 0.0f);
  EXPECT_EQ(geometry.Position(0), D3DXVECTOR3(0, 0, 0));  // weight 0 at the origin
  // All frames together switched the buffer to dynamic once.
  EXPECT_EQ(geometry.dynamicCalls, 1);
}

}  // namespace
}  // namespace scenetest
