// Geometry objects on the recording device: the mesh-frame look-up and the
// events of the mesh animation, morphing between pack frames, parts and
// their render groups, excluded lights and the light range test, the
// refusal of parent loops, and picking through the object-information
// overlay.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "DeviceStateManager.h"
#include "Effects/Material.h"
#include "GeomObject.h"
#include "Light.h"
#include "LightSet.h"
#include "Mesh.h"
#include "ObjectInformation.h"
#include "geom_test_util.h"
#include "scene_test_util.h"

namespace {

using geomtest::MakeQuad;
using geomtest::QuadObject;

class GeomObjectTest : public scenetest::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    scene_.AddFlatMaterial();
  }
  void TearDown() override {
    // Bound buffers hold the device: unbind what a draw left.
    for (UINT stream = 0; stream < 3; ++stream) device_->SetStreamSource(stream, nullptr, 0, 0);
    device_->SetIndices(nullptr);
    DeviceStateManager::GetInstance()->SetCurrentLightSet(nullptr);
    scene_.materials.clear();
    SceneTest::TearDown();
  }

  // An object with the given key times (s) whose mesh animation plays from
  // startTime for duration with the timer at t.
  static void Play(GeomObject& object, float startTime, float duration, int loops, float t) {
    GeomObject::MeshAnimation& a = object.GetMeshAnimation();
    a.startTime = startTime;
    a.duration = duration;
    a.loopCount = loops;
    a.playing = true;
    a.timer.SetSpeed(1.0f);
    a.timer.SetTime(t);
  }

  geomtest::TestScene scene_;
};

TEST_F(GeomObjectTest, MeshFrameLookupFindsTheIntervalFromItsGuess) {
  GeomObject object("Frames");
  for (float t : {0.0f, 1.0f, 2.0f}) object.AddMeshFrameTime(t);
  struct Case {
    float time;
    int frame;
    float fraction;
  };
  // The guess lands on the last index for 2 and 2.5; outside the key times
  // (3, -1) and before the first key (-0.4: guess 0, stepping down) give 0.
  const Case cases[] = {{0.25f, 0, 0.25f}, {1.5f, 1, 0.5f}, {2.0f, 1, 1.0f}, {2.5f, 1, 1.0f},
                        {3.0f, 0, 0.0f},   {-1.0f, 0, 0.0f}, {-0.4f, 0, 0.0f}, {0.5f, 0, 0.5f}};
  for (const Case& c : cases) {
    Play(object, 0.0f, 10.0f, -1, c.time);
    int k = -1;
    float f = -1.0f, T = -1.0f;
    object.LookupMeshFrame(&k, &f, &T);
    EXPECT_EQ(k, c.frame) << "T = " << c.time;
    EXPECT_FLOAT_EQ(f, c.fraction) << "T = " << c.time;
    EXPECT_FLOAT_EQ(T, c.time);
  }

  // Two loops of 4 s from 0.5 s: at timer 8 the animation ends at the end,
  // or at the start with stopAtStart.
  for (bool atStart : {false, true}) {
    Play(object, 0.5f, 4.0f, 2, 8.0f);
    object.GetMeshAnimation().stopAtStart = atStart;
    int k = 0;
    float f = 0, T = 0;
    object.LookupMeshFrame(&k, &f, &T);
    EXPECT_FALSE(object.IsMeshAnimationPlaying());
    EXPECT_FLOAT_EQ(T, atStart ? 0.5f : 4.5f);
  }

  // Not playing: k = 0, the rest untouched.
  int k = 5;
  float f = 7.0f, T = 9.0f;
  object.LookupMeshFrame(&k, &f, &T);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(T, 9.0f);

  EXPECT_EQ(object.GetFirstMeshFrameTimeMs(), 0);
  EXPECT_EQ(object.GetLastMeshFrameTimeMs(), 2000);
  EXPECT_EQ(GeomObject("Empty").GetLastMeshFrameTimeMs(), 0);
}

TEST_F(GeomObjectTest, AnimationEventsFireOnceAcrossTheWrap) {
  GeomObject object("Events");
  for (float t : {0.0f, 2.0f, 4.0f}) object.AddMeshFrameTime(t);
  std::vector<std::pair<int, float>> fired;
  auto record = [&](int value, GeomObject* source, float time) {
    EXPECT_EQ(source, &object);
    fired.emplace_back(value, time);
  };
  object.AddAnimationEvent(100, record, 1);   // inside the wrapped interval
  object.AddAnimationEvent(2000, record, 2);  // passed on the way up
  object.AddAnimationEvent(3950, record, 3);  // inside the wrapped interval, before the end
  object.AddAnimationEvent(9000, record, 4);  // outside the range: never

  Play(object, 0.0f, 4.0f, -1, 0.05f);
  object.Animate();  // (0, 0.05]: nothing
  EXPECT_TRUE(fired.empty());
  Play(object, 0.0f, 4.0f, -1, 1.0f);
  object.Animate();  // (0.05, 1]: event 1
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 1);
  fired.clear();
  Play(object, 0.0f, 4.0f, -1, 3.9f);
  object.Animate();  // (1, 3.9]: event 2
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 2);
  fired.clear();

  Play(object, 0.0f, 4.0f, -1, 4.2f);  // wraps to 0.2
  object.Animate();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].first, 1);
  EXPECT_EQ(fired[1].first, 3);
  EXPECT_NEAR(fired[0].second, 0.2f, 1e-5f);
  fired.clear();

  // An event exactly at the current time fires, also when the previous
  // time was the same.
  Play(object, 0.0f, 4.0f, -1, 2.0f);
  object.Animate();
  object.Animate();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].first, 2);
  EXPECT_EQ(fired[1].first, 2);

  // A static object does not animate.
  fired.clear();
  object.SetStatic(true);
  Play(object, 0.0f, 4.0f, -1, 4.15f);
  object.Animate();
  EXPECT_TRUE(fired.empty());
}

TEST_F(GeomObjectTest, PackFramesMorphTheDeviceMesh) {
  // Three frames of one quad at z = 0, 2 and 6.
  GeomObject object(QuadObject("Morph", 2.0f, {0.0f, 2.0f, 6.0f}), &scene_);
  ASSERT_EQ(object.GetMeshCount(), 1);
  EXPECT_EQ(object.GetMeshFrameCount(), 3);
  EXPECT_EQ(object.GetMeshFrameTimeCount(), 3);
  EXPECT_EQ(object.GetLastMeshFrameTimeMs(), 2000);

  auto z0 = [&] {
    const DeformableGeometry::MeshVertices v = object.GetMeshVertices(0, false);
    return reinterpret_cast<const float*>(v.data)[2];
  };
  Play(object, 0.0f, 2.0f, -1, 1.5f);  // frame 1, halfway: z = 4
  object.Animate();
  EXPECT_NEAR(z0(), 4.0f, 1e-4f);
  Play(object, 0.0f, 2.0f, -1, 2.25f);  // wrapped to 0.25: a quarter of frame 0 -> 1
  object.Animate();
  EXPECT_NEAR(z0(), 0.5f, 1e-4f);

  // A later frame with another mesh count is logged; the morph covers the
  // meshes both frames have.
  ScenePack::GeomObject uneven = QuadObject("Uneven", 2.0f, {0.0f, 2.0f});
  *uneven.mutable_meshframe(1)->add_mesh() = geomtest::QuadMesh(1.0f, 8.0f);
  GeomObject morphed(uneven, &scene_);
  EXPECT_NE(NewLog().find("Object Uneven: mesh frame 1 has 2 meshes, the first has 1"), std::string::npos);
  Play(morphed, 0.0f, 1.0f, -1, 0.5f);
  morphed.Animate();
  EXPECT_NEAR(reinterpret_cast<const float*>(morphed.GetMeshVertices(0, false).data)[2], 1.0f, 1e-4f);

  // A single frame: no key times, nothing to animate.
  GeomObject still(QuadObject("Still", 2.0f), &scene_);
  EXPECT_EQ(still.GetMeshFrameCount(), 0);
  EXPECT_EQ(still.GetMeshFrameTimeCount(), 0);
  still.PlayMeshAnimation(0.0f, 1.0f, 1.0f, 0.0f);
  EXPECT_FALSE(still.IsMeshAnimationPlaying());
}

// A morph onto position-only vertices (between two later frames that carry
// normals) writes the positions alone: the last vertex's normal would lie
// past the end of the 12-byte vertices.
TEST_F(GeomObjectTest, MorphOntoPositionOnlyVerticesStaysInsideThem) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Thin");
  scenetest::SetMatrix(message.mutable_object()->add_matrixframe()->mutable_matrix(), scenetest::Translation(0, 0, 0));
  for (int f = 0; f < 3; ++f) {
    ScenePack::MeshFrame* frame = message.add_meshframe();
    frame->set_time(f * 1000);
    ScenePack::Mesh* mesh = frame->add_mesh();
    mesh->set_materialname("Flat");
    std::vector<float> v;
    for (int i = 0; i < 3; ++i) {
      for (float c : {static_cast<float>(i), 0.0f, f * 10.0f}) v.push_back(c);
      if (f > 0)
        for (float c : {0.0f, 0.0f, 1.0f}) v.push_back(c);
    }
    mesh->set_vertexformat(f == 0 ? 0x002 : 0x012);  // normals from frame 1 on
    mesh->set_numvertices(3);
    mesh->set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
    if (f == 0) {
      mesh->set_numindices(3);
      mesh->set_indices(std::string("\0\0\1\0\2\0", 6));
    }
  }
  GeomObject object(message, &scene_);
  ASSERT_EQ(object.GetMeshCount(), 1);
  Play(object, 0.0f, 2.0f, -1, 1.5f);  // halfway from frame 1 to frame 2
  object.Animate();
  const DeformableGeometry::MeshVertices v = object.GetMeshVertices(0, false);
  ASSERT_EQ(v.stride, 12);
  const auto* floats = reinterpret_cast<const float*>(v.data);
  EXPECT_NEAR(floats[3 * 2 + 0], 2.0f, 1e-5f);  // the last vertex: x kept,
  EXPECT_NEAR(floats[3 * 2 + 2], 15.0f, 1e-5f);  // z halfway
}

TEST_F(GeomObjectTest, ParentLoopsAreRefusedAndRecursionStaysInTheTree) {
  auto a = std::make_unique<GeomObject>("A");
  auto b = std::make_unique<GeomObject>("B");
  auto c = std::make_unique<GeomObject>("C");
  auto camera = std::make_unique<Camera>("Cam");
  a->AddChild(b.get());
  b->AddChild(c.get());
  c->AddChild(camera.get());
  c->AddChild(a.get());  // would close a loop
  a->AddChild(a.get());  // its own parent
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_NE(NewLog().find("would be its own ancestor"), std::string::npos);

  a->SetVisible(false, true);
  EXPECT_FALSE(b->IsVisible());
  EXPECT_FALSE(c->IsVisible());
  b->SetVisible(true, false);
  EXPECT_TRUE(b->IsVisible());
  EXPECT_FALSE(c->IsVisible());
  a->SetStatic(true);
  c->SetStatic(true);
  a->MakeDynamic();
  EXPECT_FALSE(c->IsStatic());
  c->RemoveChild(camera.get());
}

TEST_F(GeomObjectTest, ExcludedLightsAndOutOfRangeLightsAreOffWhileTheMeshDraws) {
  DeviceStateManager* dsm = DeviceStateManager::GetInstance();
  auto makeLight = [](const std::string& name, float range, float x) {
    ScenePack::Light message;
    message.mutable_object()->set_name(name);
    message.set_type(ScenePack::Light::POINT);
    for (auto* color : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()}) {
      color->set_r(1);
      color->set_g(1);
      color->set_b(1);
      color->set_a(1);
    }
    message.set_range(range);
    auto light = std::make_unique<Light>(message);
    D3DXMatrixTranslation(&light->GetWorldMatrix(), x, 0, 0);
    light->Enable();
    return light;
  };
  auto near = makeLight("Near", 100.0f, 5.0f);
  auto far = makeLight("Far", 5.0f, 50.0f);
  auto excluded = makeLight("Excluded", 100.0f, 0.0f);
  auto high = makeLight("High", 100.0f, 0.0f);  // device index 9: no device slot
  near->SetDeviceIndex(0);
  far->SetDeviceIndex(1);
  excluded->SetDeviceIndex(2);
  high->SetDeviceIndex(9);
  LightSet set;
  for (Light* l : {near.get(), far.get(), excluded.get(), high.get()}) set.AddLight(l, false);
  dsm->SetCurrentLightSet(&set);
  for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(dsm->LightEnable(i, TRUE), D3D_OK);

  auto object = MakeQuad(scene_, "Lit", 2.0f, 0, 0, 0);
  object->AddExcludedLight(excluded.get());
  object->AddExcludedLight(high.get());

  // The default material does not light in several passes: no range test.
  std::vector<Light*> off;
  object->DisableExcludedLights(off);
  EXPECT_EQ(off, (std::vector<Light*>{excluded.get(), high.get()}));
  EXPECT_TRUE(dsm->IsLightEnabled(0));
  EXPECT_TRUE(dsm->IsLightEnabled(1));
  EXPECT_FALSE(dsm->IsLightEnabled(2));
  EXPECT_EQ(dsm->GetEnabledLightCount(), 2);
  ASSERT_EQ(dsm->LightEnable(2, TRUE), D3D_OK);

  // Without a material every mesh qualifies: the far light's range misses
  // the quad, the near one's reaches it.
  object->GetMesh(0)->SetMaterial(nullptr);
  off.clear();
  object->DisableExcludedLights(off);
  EXPECT_EQ(off, (std::vector<Light*>{excluded.get(), high.get(), far.get()}));
  EXPECT_TRUE(dsm->IsLightEnabled(0));
  EXPECT_FALSE(dsm->IsLightEnabled(1));
  ASSERT_EQ(dsm->LightEnable(1, TRUE), D3D_OK);
  ASSERT_EQ(dsm->LightEnable(2, TRUE), D3D_OK);
  object->SetLightRangeTest(false);
  off.clear();
  object->DisableExcludedLights(off);
  EXPECT_EQ(off.size(), 2u);
  ASSERT_EQ(dsm->LightEnable(2, TRUE), D3D_OK);
  object->SetLightRangeTest(true);

  // Drawn: the lights are off around the draw call and on again after it;
  // index 9 is never switched.
  object->GetMesh(0)->SetCullable(false);
  object->GetMesh(0)->SetUseMaterial(false);
  device_->ClearCalls();
  object->RenderMesh(device_, 0);
  std::vector<std::string> sequence;
  for (const auto& call : device_->Calls()) {
    if (call.method == "LightEnable") sequence.push_back("L" + std::to_string(call.args[0]) + (call.args[1] ? "+" : "-"));
    if (call.method == "DrawIndexedPrimitive") sequence.push_back("draw");
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"L2-", "L1-", "draw", "L2+", "L1+"}));
  EXPECT_EQ(dsm->GetEnabledLightCount(), 3);
  EXPECT_EQ(GeomObject::GetDrawnObject(), object.get());
  EXPECT_EQ(dsm->GetStateLevel(), 0u);
}

TEST_F(GeomObjectTest, PartsSortByDistanceAndGroupByVertexBuffer) {
  Camera camera("Eye");
  camera.Apply(device_);
  auto a = MakeQuad(scene_, "A", 2.0f, 0, 0, -10);
  auto b = MakeQuad(scene_, "B", 2.0f, 0, 0, -5);
  ASSERT_EQ(a->GetPartCount(), 1);
  EXPECT_EQ(a->GetPart(1), nullptr);
  GeomObjectPart* pa = a->GetPart(0);
  GeomObjectPart* pb = b->GetPart(0);
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(a->GetPart(0), pa);  // kept
  EXPECT_EQ(pa->GetSortGroup(), GeomObjectPart::kOpaqueGroup);
  pa->UpdateSortKey();
  pb->UpdateSortKey();
  EXPECT_NEAR(pa->GetSortDistance(), 10.0f, 1e-4f);
  // Both meshes live in one pooled buffer: one group.
  EXPECT_TRUE(pa->IsGroupAssigned());
  EXPECT_EQ(pa->GetSortGroup(), pb->GetSortGroup());
  EXPECT_GE(pa->GetSortGroup(), GeomObjectPart::kOpaqueGroup);

  pb->SetTranslucent(true);
  pb->UpdateSortKey();
  EXPECT_NEAR(pb->GetSortDistance(), -5.0f, 1e-4f);
}

// Three quads behind one another in front of the camera, one beside them.
TEST_F(GeomObjectTest, OverlayPicksCycleThroughObjectsBehindOneAnother) {
  Camera camera("Eye");
  camera.Apply(device_);  // at the origin, looking along -z, 800 x 600
  auto nearQuad = MakeQuad(scene_, "Near", 4.0f, 0, 0, -20);
  auto middle = MakeQuad(scene_, "Middle", 4.0f, 0, 0, -30);
  auto farQuad = MakeQuad(scene_, "Far", 40.0f, 0, 0, -40);
  auto aside = MakeQuad(scene_, "Aside", 4.0f, 60, 0, -100);
  for (GeomObject* o : {nearQuad.get(), middle.get(), farQuad.get(), aside.get()}) ASSERT_TRUE(o->IsInFrustum(true));

  float distance = 0.0f;
  ASSERT_TRUE(middle->Pick(400, 300, &distance));
  EXPECT_NEAR(distance, 30.0f, 1e-3f);
  EXPECT_FALSE(aside->Pick(400, 300, &distance));

  CObjectInformationOverlay* overlay = GetObjectInformationOverlay();
  const size_t listed = overlay->GetObjects().size();
  EXPECT_GE(listed, 4u);
  std::vector<std::string> picked;
  for (int i = 0; i < 4; ++i) {
    overlay->HandleInput(CObjectInformationOverlay::kPick, 400, 300);
    ASSERT_NE(overlay->GetSelected(), nullptr);
    picked.push_back(overlay->GetSelected()->GetName());
  }
  EXPECT_EQ(picked, (std::vector<std::string>{"Near", "Middle", "Far", "Near"}));
  EXPECT_EQ(nearQuad->GetDebugFlags(), 0x3Fu);
  EXPECT_EQ(farQuad->GetDebugFlags(), 0u);

  // A new point starts with the nearest there; picking the lone object
  // again deselects it.
  overlay->HandleInput(CObjectInformationOverlay::kPick, 400, 200);  // above Near and Middle, on Far
  ASSERT_NE(overlay->GetSelected(), nullptr);
  EXPECT_EQ(overlay->GetSelected(), farQuad.get());
  overlay->HandleInput(CObjectInformationOverlay::kPick, 400, 200);
  EXPECT_EQ(overlay->GetSelected(), nullptr);
  EXPECT_EQ(farQuad->GetDebugFlags(), 0u);

  // Toggle: the selection and its geometry children.
  overlay->SetSelected(middle.get());
  middle->AddChild(aside.get());
  overlay->HandleInput(CObjectInformationOverlay::kToggleVisibility, 0, 0);
  EXPECT_FALSE(middle->IsVisible());
  EXPECT_FALSE(aside->IsVisible());
  middle->RemoveChild(aside.get());

  // A destroyed object leaves the list (and the selection) at once.
  middle.reset();
  EXPECT_EQ(overlay->GetObjects().size(), listed - 1);
  EXPECT_EQ(overlay->GetSelected(), nullptr);
}

TEST_F(GeomObjectTest, ClonesCopyMaterialsAndSubtreesIntoTheScene) {
  auto parent = MakeQuad(scene_, "Lamp", 2.0f, 0, 0, -10);
  auto shade = MakeQuad(scene_, "Shade", 1.0f, 0, 1, 0);
  Camera camera("NotCloned");
  parent->AddChild(shade.get());
  parent->AddChild(&camera);
  parent->SetAmbientOverride(0xFF102030);
  GeomObject holder("Holder");

  GeomObject* copy = parent->Clone("_2", &scene_, &holder, true, false, true, true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetName(), "Lamp_2");
  EXPECT_EQ(copy->GetParent(), &holder);
  EXPECT_TRUE(copy->HasAmbientOverride());
  ASSERT_EQ(copy->GetChildren().size(), 1u);  // the camera stays behind
  auto* shadeCopy = static_cast<GeomObject*>(copy->GetChildren()[0]);
  EXPECT_EQ(shadeCopy->GetName(), "Shade_2");
  // One material copy for both meshes, entered in the scene.
  ASSERT_NE(scene_.FindMaterial("Flat_2"), nullptr);
  EXPECT_EQ(copy->GetMesh(0)->GetMaterial(), scene_.FindMaterial("Flat_2"));
  EXPECT_EQ(shadeCopy->GetMesh(0)->GetMaterial(), scene_.FindMaterial("Flat_2"));
  EXPECT_EQ(parent->GetMesh(0)->GetMaterial(), scene_.FindMaterial("Flat"));
  // Without own buffers the copy draws from the source's vertices.
  EXPECT_EQ(copy->GetMesh(0)->GetVertexBuffer(), parent->GetMesh(0)->GetVertexBuffer());
  EXPECT_EQ(copy->GetMesh(0)->GetOwner(), copy);
  EXPECT_EQ(scene_.objects.size(), 2u);  // both copies registered

  GeomObject* own = parent->Clone("_3", nullptr, nullptr, false, true, false, false);
  EXPECT_NE(own->GetMesh(0)->GetVertexBuffer(), parent->GetMesh(0)->GetVertexBuffer());
  EXPECT_TRUE(own->GetChildren().empty());
  delete own;
  delete shadeCopy;
  delete copy;
  parent->RemoveChild(&camera);
}

TEST_F(GeomObjectTest, DescriptionOfTheSelectionGoesToTheDebugLog) {
  auto object = MakeQuad(scene_, "Described", 2.0f, 1, 2, 3);
  CObjectInformationOverlay* overlay = GetObjectInformationOverlay();
  overlay->SetSelected(object.get());
  FormatObjectInformation();
  std::string text;
  for (const std::string& line : GetDebugInfo()->GetLogLines()) text += line + "|";
  EXPECT_NE(text.find("Object: Described|Position: 1.000000, 2.000000, 3.000000|Animation time: 0.000000|"
                      "Visible: true|Mesh 0: [faces: 2   vertices: 4   material: Flat   maps: |"
                      "   effect: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   format: S: POSITION NORMAL \n|   material props: (D 1.00 1.00 1.00 1.00, A "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   metadata: ]|"), std::string::npos) << text;
  overlay->SetSelected(nullptr);
}

TEST_F(GeomObjectTest, ScreenRectangleIsClippedToTheView) {
  Camera camera("Eye");  // 90 degrees high, 4:3, on an 800 x 600 viewport
  camera.Apply(device_);
  float x0, y0, x1, y1;
  auto inside = MakeQuad(scene_, "Inside", 4.0f, 0, 0, -20);
  inside->GetScreenRect(&camera, &x0, &y0, &x1, &y1);
  EXPECT_NEAR(x0, 370.0f, 0.01f);
  EXPECT_NEAR(x1, 430.0f, 0.01f);
  EXPECT_NEAR(y0, 270.0f, 0.01f);
  EXPECT_NEAR(y1, 330.0f, 0.01f);

  // Reaching past the right edge: the edges are cut at the side plane and
  // the rectangle ends at the viewport.
  auto across = MakeQuad(scene_, "Across", 20.0f, 20, 0, -20);
  across->GetScreenRect(&camera, &x0, &y0, &x1, &y1);
  EXPECT_NEAR(x0, 550.0f, 0.01f);
  EXPECT_NEAR(x1, 800.0f, 0.01f);
  EXPECT_NEAR(y0, 150.0f, 0.01f);
  EXPECT_NEAR(y1, 450.0f, 0.01f);
}

TEST_F(GeomObjectTest, DebugDrawingRunsForHiddenObjectsToo) {
  auto object = MakeQuad(scene_, "Marked", 2.0f, 0, 0, -10);
  object->SetVisible(false, false);
  object->SetDebugFlags(GeomObject::kDebugAxes | GeomObject::kDebugBox);
  GeomObject::SetDebugAxisLength(5.0f);
  device_->ClearCalls();
  object->RenderMesh(device_, 0);
  EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), 0u);
  const auto& lines = GetDebugInfo()->GetLines().GetVertices();
  ASSERT_EQ(lines.size(), 2u * (3 + 12));
  // The x axis: from the position, 5 units along world x.
  EXPECT_FLOAT_EQ(lines[1].x - lines[0].x, 5.0f);
  EXPECT_FLOAT_EQ(lines[0].z, -10.0f);
  GeomObject::SetDebugAxisLength(30.0f);
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
}

TEST(ObjectInformationText, VertexFormatAndColours) {
  EXPECT_EQ(VertexFormatFlagsToText(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2),
            "S: POSITION NORMAL TEXCOORD0(2) TEXCOORD1(2) ");
  EXPECT_EQ(VertexFormatFlagsToText(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1 |
                                    D3DFVF_TEXCOORDSIZE3(0)),
            "S: POSITION_RHW COLOR0 COLOR1 TEXCOORD0(3) ");
  EXPECT_EQ(VertexFormatFlagsToText(D3DFVF_XYZW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0)),
            "S: POSITION_W TEXCOORD0(1) ");
  EXPECT_EQ(FormatColor4(1.0f, 0.5f, 0.25f, 0.125f), "1.00 0.50 0.25 0.12");
}

}  // namespace
