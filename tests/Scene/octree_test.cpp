// The static-object octree: collection, node verdicts against the frustum
// (a box touching a plane from outside is outside), depth 0, leaving the
// tree, the switch, exclusions and the dump.
#include <gtest/gtest.h>

#include <memory>

#include "Camera.h"
#include "Effects/Material.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Octree.h"
#include "geom_test_util.h"
#include "scene_test_util.h"

namespace {

using geomtest::MakeQuad;

class OctreeTest : public scenetest::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    scene_.AddFlatMaterial();
    root_ = std::make_unique<GeomObject>("SceneRoot");
    scene_.root = root_.get();
    camera_ = std::make_unique<Camera>("Eye");  // at the origin looking along -z
    // Two quads ahead, one far to the side (outside the view), one behind;
    // each fits in one octant of the first split.
    for (auto [name, x, y, z] :
         {std::tuple{"Ahead", 0.0f, 0.0f, -50.0f}, std::tuple{"AheadLeft", -20.0f, 0.0f, -60.0f},
          std::tuple{"Aside", 500.0f, 10.0f, -50.0f}, std::tuple{"Behind", 0.0f, 0.0f, 50.0f}}) {
      objects_.push_back(MakeQuad(scene_, name, 4.0f, x, y, z));
      root_->AddChild(objects_.back().get());
      scene_.objects.push_back(objects_.back().get());
    }
  }
  void TearDown() override {
    objects_.clear();
    root_.reset();
    camera_.reset();
    scene_.materials.clear();
    SceneTest::TearDown();
  }
  GeomObject* Get(int i) { return objects_[i].get(); }

  geomtest::TestScene scene_;
  std::unique_ptr<GeomObject> root_;
  std::unique_ptr<Camera> camera_;
  std::vector<std::unique_ptr<GeomObject>> objects_;
};

TEST_F(OctreeTest, CullMarksObjectsOutsideTheViewAndTheSwitchClearsThem) {
  COctreeManager octree(&scene_);
  octree.AddExcludedStaticObject("Nobody");
  EXPECT_NE(NewLog().find("Error at function COctreeManager::AddExcludedStaticObject no object with name Nobody"),
            std::string::npos);
  octree.AddExcludedStaticObject("Behind");
  octree.Build(OctreeNode::kOctree, 3);
  ASSERT_EQ(octree.GetStaticEntries().size(), 3u);  // "Behind" is excluded
  EXPECT_TRUE(Get(0)->IsStatic());
  EXPECT_FALSE(Get(3)->IsStatic());
  EXPECT_EQ(Get(0)->GetOctreeManager(), &octree);
  EXPECT_EQ(octree.GetRoot()->GetChildren().size(), 8u);

  camera_->Apply(device_);
  octree.Cull();
  EXPECT_FALSE(Get(0)->IsCulled());
  EXPECT_FALSE(Get(1)->IsCulled());
  EXPECT_TRUE(Get(2)->IsCulled());
  EXPECT_EQ(octree.CountCulled(), 1);

  // A culled object draws nothing.
  device_->ClearCalls();
  Get(2)->GetMesh(0)->SetCullable(false);
  Get(2)->GetMesh(0)->SetUseMaterial(false);
  Get(2)->RenderMesh(device_, 0);
  EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), 0u);

  // Made dynamic: out of the tree, no longer culled.
  Get(2)->MakeDynamic();
  EXPECT_EQ(octree.GetStaticEntries().size(), 2u);
  EXPECT_FALSE(Get(2)->IsCulled());
  for (const auto& child : octree.GetRoot()->GetChildren())
    for (StaticObjectEntry* e : child->GetEntries()) EXPECT_NE(e->object, Get(2));

  Get(1)->SetCulled(true);
  octree.SetEnabled(false);
  EXPECT_EQ(octree.CountCulled(), 0);
  octree.Cull();  // switched off: nothing
  EXPECT_EQ(octree.CountCulled(), 0);
}

// Built a second time, the tree still holds one entry per object: made
// dynamic, an object leaves it and is no longer culled.
TEST_F(OctreeTest, SecondBuildKeepsOneEntryPerObject) {
  COctreeManager octree(&scene_);
  octree.Build(OctreeNode::kOctree, 2);
  octree.Build(OctreeNode::kOctree, 2);
  EXPECT_EQ(octree.GetStaticEntries().size(), 4u);
  EXPECT_EQ(octree.GetRoot()->GetEntries().size(), 4u);
  Get(2)->MakeDynamic();  // "Aside", outside the view
  EXPECT_EQ(octree.GetStaticEntries().size(), 3u);
  camera_->Apply(device_);
  octree.Cull();
  EXPECT_FALSE(Get(2)->IsCulled());
  EXPECT_TRUE(Get(3)->IsCulled());  // "Behind" stays in the tree and is culled
}

TEST_F(OctreeTest, DepthZeroSharesTheRootVerdict) {
  COctreeManager octree(&scene_);
  octree.Build(OctreeNode::kQuadtree, 0);
  EXPECT_TRUE(octree.GetRoot()->GetChildren().empty());
  camera_->Apply(device_);
  octree.Cull();
  // The root box reaches into the view without lying inside it: partly
  // visible, and with no children every object stays drawn.
  EXPECT_TRUE(octree.GetRoot()->IsVisible());
  EXPECT_FALSE(octree.GetRoot()->IsFullyInside());
  EXPECT_EQ(octree.CountCulled(), 0);
}

TEST(OctreeNodeTest, ABoxTouchingAPlaneFromOutsideIsOutside) {
  // Inside: x > 0; the other planes take everything (d = 1).
  D3DXPLANE planes[6] = {D3DXPLANE(1, 0, 0, 0)};
  for (int i = 1; i < 6; ++i) planes[i] = D3DXPLANE(0, 0, 0, 1);
  struct Case {
    float minX, maxX;
    bool visible, fullyInside;
  };
  const Case cases[] = {{-2.0f, 0.0f, false, false}, {-2.0f, 0.5f, true, false}, {0.0f, 1.0f, true, false},
                        {0.5f, 1.0f, true, true}};
  for (const Case& c : cases) {
    GeomObject object("Box");
    StaticObjectEntry entry(&object);
    entry.boundsMin = D3DXVECTOR3(c.minX, -1, -1);
    entry.boundsMax = D3DXVECTOR3(c.maxX, 1, 1);
    OctreeNode root;
    root.Build({&entry}, OctreeNode::kOctree, nullptr, 1);
    root.TestVisibility(planes);
    EXPECT_EQ(root.IsVisible(), c.visible) << c.minX << " .. " << c.maxX;
    EXPECT_EQ(root.IsFullyInside(), c.fullyInside) << c.minX << " .. " << c.maxX;
    root.Cull(planes);
    EXPECT_EQ(object.IsCulled(), !c.visible);
  }

  // Child boxes: octant 0 is (lo x, hi y, hi z); quadrant 3 is (hi x, lo y)
  // over the whole z range.
  OctreeNode node;
  node.SetMin(D3DXVECTOR3(0, 0, 0));
  node.SetMax(D3DXVECTOR3(2, 4, 6));
  D3DXVECTOR3 mn, mx;
  node.ComputeChildBox(OctreeNode::kOctree, 0, &mn, &mx);
  EXPECT_EQ(mn, D3DXVECTOR3(0, 2, 3));
  EXPECT_EQ(mx, D3DXVECTOR3(1, 4, 6));
  node.ComputeChildBox(OctreeNode::kQuadtree, 3, &mn, &mx);
  EXPECT_EQ(mn, D3DXVECTOR3(1, 0, 0));
  EXPECT_EQ(mx, D3DXVECTOR3(2, 2, 6));
  EXPECT_EQ(OctreeNode::GetChildCount(5), 0);
}

TEST_F(OctreeTest, DumpListsTheStaticObjects) {
  COctreeManager octree(&scene_);
  octree.DumpStaticObjects();
  const std::string line(50, '=');
  EXPECT_NE(NewLog().find(line + "\n"), std::string::npos);
  EXPECT_NE(NewLog().find("= Scene static objects (0)\n"), std::string::npos);
  octree.Build(OctreeNode::kOctree, 1);
  octree.DumpStaticObjects();
  EXPECT_NE(NewLog().find("(   1) Static object: \"Ahead\"\n"), std::string::npos);
  EXPECT_NE(NewLog().find("= Scene static objects (4)\n"), std::string::npos);
}

}  // namespace
