// The loader on packs built in code, on the recording device: deep parent
// chains and loops of parent names, the "no change" transform key, mesh
// frames that lay out their vertices unlike the first, and packs refused
// whole (cut short, required fields missing, bytes after the end).
#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>
#include <string>

#include "GeomObject.h"
#include "Graphics/DeviceStateManager.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"
#include "ScenePackIO.h"
#include "scene_pack_fixture.h"
#include "scene_test_util.h"

namespace {

using scenetest::Translation;

class SceneLoadTest : public scenetest::SceneTest {
 protected:
  void TearDown() override {
    scene_.reset();
    SceneTest::TearDown();
  }
  // Serves the pack under "test.sss" and loads it into a new scene; returns
  // the item count of the parse.
  unsigned Load(const ScenePack::Scene& pack) { return LoadBytes(ScenePack::WriteScene(pack)); }
  unsigned LoadBytes(const std::string& bytes) {
    storage_.Add("test.sss", bytes);
    scene_ = std::make_unique<Scene>(device_);
    const unsigned items = scene_->ParseSceneFile("test.sss");
    scene_->Load("test.sss", nullptr);
    return items;
  }
  static ScenePack::GeomObject* AddNode(ScenePack::Scene& pack, const std::string& name, const std::string& parent,
                                        const D3DXMATRIX& local) {
    ScenePack::GeomObject* object = pack.add_geomobject();
    scenepack::SetProperties(object->mutable_object(), name, parent, {{0, local}});
    return object;
  }

  scenepack::PackStorage storage_;
  std::unique_ptr<Scene> scene_;
};

// Runs function on a thread with a small stack: a walk that recurses once
// per level of the tree runs out of it.
void RunOnSmallStack(void (*function)(void*), void* argument) {
  struct Call {
    void (*function)(void*);
    void* argument;
  } call{function, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->function(c->argument);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// 20,000 objects without meshes, each the parent of the next, named root
// first: loaded, linked and updated without recursion.
TEST_F(SceneLoadTest, DeepParentChainLoadsAndUpdates) {
  constexpr int kDepth = 20000;
  ScenePack::Scene pack;
  auto name = [](int i) {
    std::string digits = std::to_string(i);
    return "n" + std::string(6 - digits.size(), '0') + digits;
  };
  for (int i = 0; i < kDepth; ++i) AddNode(pack, name(i), i == 0 ? "Scene Root" : name(i - 1), Translation(1, 0, 0));
  storage_.Add("test.sss", ScenePack::WriteScene(pack));
  scene_ = std::make_unique<Scene>(device_);
  RunOnSmallStack(
      [](void* s) {
        auto* scene = static_cast<Scene*>(s);
        scene->ParseSceneFile("test.sss");
        scene->Load("test.sss", nullptr);
        scene->GetRootObject()->UpdateHierarchy();
        scene->GetRootObject()->MakeDynamic();
        scene->GetRootObject()->SetAnimated(true, true);
        auto* root = static_cast<GeomObject*>(scene->GetRootObject());
        root->SetVisible(false, true);
        D3DXVECTOR3 corner;
        root->GetWorldBoundsMax(&corner, true);
      },
      scene_.get());
  Object* deepest = scene_->FindObject(name(kDepth - 1), Object::kObject);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->GetParent(), scene_->FindObject(name(kDepth - 2), Object::kObject));
  EXPECT_FLOAT_EQ(deepest->GetWorldMatrix()._41, static_cast<float>(kDepth));
  EXPECT_FALSE(static_cast<GeomObject*>(deepest)->IsVisible());
  EXPECT_EQ(NewLog().find("would close a loop"), std::string::npos);
}

// Parent names that form loops: the object that would close each loop goes
// under the root, everything else keeps its parent.
TEST_F(SceneLoadTest, LoopsOfParentNamesAreBrokenWhereTheyClose) {
  ScenePack::Scene pack;
  const D3DXMATRIX m = Translation(0, 0, 0);
  AddNode(pack, "A", "B", m);
  AddNode(pack, "B", "C", m);
  AddNode(pack, "C", "A", m);  // closes A -> B -> C -> A
  AddNode(pack, "D", "D", m);  // its own parent
  AddNode(pack, "E", "C", m);  // hangs from the loop
  Load(pack);
  Object* root = scene_->GetRootObject();
  const struct {
    const char* object;
    const char* parent;
  } cases[] = {{"A", "B"}, {"B", "C"}, {"C", nullptr}, {"D", nullptr}, {"E", "C"}};
  for (const auto& c : cases) {
    Object* object = scene_->FindObject(c.object, Object::kObject);
    ASSERT_NE(object, nullptr) << c.object;
    EXPECT_EQ(object->GetParent(), c.parent ? scene_->FindObject(c.parent, Object::kObject) : root) << c.object;
  }
  const std::string log = NewLog();
  EXPECT_NE(log.find("Scene pack: object \"C\" under \"A\" would close a loop; placed under the root"),
            std::string::npos);
  EXPECT_NE(log.find("Scene pack: object \"D\" under \"D\" would close a loop; placed under the root"),
            std::string::npos);
}

// A later transform frame without values is the "no change" key: the object
// loads and that key repeats the previous one.
TEST_F(SceneLoadTest, EmptyLaterTransformFrameRepeatsThePreviousKey) {
  ScenePack::Scene pack;
  ScenePack::GeomObject* object = AddNode(pack, "Door", "Scene Root", Translation(1, 0, 0));
  ScenePack::ObjectProperties* properties = object->mutable_object();
  ScenePack::MatrixFrame* still = properties->add_matrixframe();
  still->set_time(100);
  still->mutable_matrix();  // no values
  scenepack::SetMatrix(properties->add_matrixframe()->mutable_matrix(), Translation(3, 0, 0));
  properties->mutable_matrixframe(2)->set_time(200);
  properties->set_animtimeend(200);
  Load(pack);
  Object* door = scene_->FindObject("Door", Object::kObject);
  ASSERT_NE(door, nullptr) << NewLog();
  ASSERT_EQ(door->GetKeyFrameCount(), 3);
  EXPECT_TRUE(scenetest::MatrixNear(door->GetKeyMatrices()[1], Translation(1, 0, 0)));
  EXPECT_TRUE(scenetest::MatrixNear(door->GetKeyMatrices()[2], Translation(3, 0, 0)));
}

// Mesh frames whose vertices place position and normal unlike the first
// frame's are refused with the object; alike ones morph.
TEST_F(SceneLoadTest, MeshFramesOfAnotherLayoutAreRefused) {
  auto addMorph = [](ScenePack::Scene& pack, const std::string& name, int firstFormat, int laterFormat) {
    ScenePack::GeomObject* object = AddNode(pack, name, "Scene Root", Translation(0, 0, 0));
    for (int f = 0; f < 2; ++f) {
      ScenePack::MeshFrame* frame = object->add_meshframe();
      frame->set_time(f * 100);
      ScenePack::Mesh* mesh = frame->add_mesh();
      const int format = f == 0 ? firstFormat : laterFormat;
      mesh->set_vertexformat(format);
      mesh->set_numvertices(3);
      mesh->set_vertices(std::string(3 * ScenePack::VertexSizeOfFormat(format), '\0'));
      if (f == 0) {
        mesh->set_numindices(3);
        mesh->set_indices(std::string("\0\0\1\0\2\0", 6));
      }
    }
  };
  ScenePack::Scene pack;
  ScenePack::AddMaterial(pack, "");
  addMorph(pack, "PositionsThenNormals", 0x002, 0x012);  // 12-byte vertices, then 24-byte ones
  addMorph(pack, "NormalsThenPositions", 0x112, 0x002);
  addMorph(pack, "Alike", 0x012, 0x012);
  Load(pack);
  EXPECT_EQ(scene_->FindObject("PositionsThenNormals", Object::kObject), nullptr);
  EXPECT_EQ(scene_->FindObject("NormalsThenPositions", Object::kObject), nullptr);
  EXPECT_NE(NewLog().find("Scene pack: object \"PositionsThenNormals\" skipped: object PositionsThenNormals: mesh "
                          "frame 1 lays out positions and normals unlike the first frame"),
            std::string::npos);
  auto* alike = scene_->FindGeomObject("Alike");
  ASSERT_NE(alike, nullptr);
  EXPECT_EQ(alike->GetMeshFrameCount(), 2);
}

// A pack that cannot be read whole is refused whole, with the reason: none
// of its objects loads.
TEST_F(SceneLoadTest, BrokenPacksAreRefusedWithTheReason) {
  ScenePack::Scene pack = scenepack::BuildSmallPack();
  const std::string bytes = ScenePack::WriteScene(pack);
  ASSERT_FALSE(bytes.empty());
  ScenePack::Scene unnamed = pack;
  unnamed.mutable_geomobject(0)->mutable_object()->clear_name();
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut short", bytes.substr(0, bytes.size() / 2), "the file is cut short or damaged"},
      {"zero tag", bytes + std::string(1, '\0') + bytes.substr(0, 10), "the pack ends at byte"},
      {"required field missing", unnamed.SerializePartialAsString(), "required fields are missing"},
  };
  for (const auto& c : cases) {
    const size_t mark = GetProgramLog()->GetText().size();
    EXPECT_EQ(LoadBytes(c.bytes), 0u) << c.what;
    EXPECT_EQ(scene_->FindObject("Floor", Object::kObject), nullptr) << c.what;
    const std::string log = GetProgramLog()->GetText().substr(mark);
    EXPECT_NE(log.find("FAILED to parse scene file: test.sss"), std::string::npos) << c.what;
    EXPECT_NE(log.find("Scene pack test.sss refused: "), std::string::npos) << c.what;
    EXPECT_NE(log.find(c.reason), std::string::npos) << c.what << "\n" << log;
  }
  EXPECT_GT(LoadBytes(bytes), 0u);  // the whole pack still loads
  EXPECT_NE(scene_->FindObject("Floor", Object::kObject), nullptr);
}

// Switched off, occlusion culling hides nothing: the volumes of the last
// view do not stay behind.
TEST_F(SceneLoadTest, OcclusionSwitchedOffHidesNothing) {
  ScenePack::Scene pack = scenepack::BuildSmallPack();
  scenepack::AddSquareObject(pack, "WallOccluder", "White", Translation(0, 0, -20), 20.0f);
  scenepack::AddSquareObject(pack, "Target", "White", Translation(0, 0, -40), 1.0f);
  Load(pack);
  auto* target = scene_->FindGeomObject("Target");
  ASSERT_NE(target, nullptr);
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  auto hidden = [&] {
    scene_->PrepareFrame();
    cache->SetTransform(D3DTS_WORLD, &target->GetWorldMatrix());
    return target->GetMesh(0)->IsOccluded(device_);
  };
  EXPECT_TRUE(hidden());
  scene_->SetOcclusionCullingEnabled(false);
  EXPECT_FALSE(hidden());
  scene_->SetOcclusionCullingEnabled(true);
  EXPECT_TRUE(hidden());
}

}  // namespace
