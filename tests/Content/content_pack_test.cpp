// The scene pack "brasmore.sss" as the build makes it, opened through the
// main storage and parsed by the pack reader: every reference resolves, and
// every name, count and convention the product code relies on holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ContentPack.h"

namespace {

using namespace contenttest;

// Names must be unique among images and among materials. Each texture map must be one of the known
// kinds, list at least one image, and list only images in the pack.
TEST(ContentPack, EveryReferenceResolvesAndEveryMeshIsWellFormed) {
  const ScenePack::Scene& pack = Pack();
  std::set<std::string> images;
  for (const auto& i : pack.textureimage()) EXPECT_TRUE(images.insert(i.name()).second) << "image twice: " << i.name();
  const std::set<std::string> kinds = {"Diffuse", "Alpha", "Bump", "Light", "DiffuseAlpha", "EnvAlpha"};
  std::set<std::string> materials;
  for (const auto& m : pack.material()) {
    EXPECT_TRUE(materials.insert(m.name()).second) << "material twice: " << m.name();
    for (const auto& map : m.texturemap()) {
      EXPECT_TRUE(kinds.count(map.typename_())) << m.name() << ": map kind " << map.typename_();
      EXPECT_FALSE(map.texture().empty()) << m.name() << ": " << map.typename_() << " map without an image";
      for (const auto& t : map.texture()) EXPECT_TRUE(images.count(t)) << m.name() << ": no image " << t;
    }
  }
  std::set<std::string> names;
  // One check serves geometry, lights and cameras, so no name can appear twice across the three
  // lists. An ASSERT inside the lambda leaves only the lambda, so the next object is still
  // checked.
  auto object = [&](const ScenePack::ObjectProperties& o) {
    EXPECT_TRUE(names.insert(o.name()).second) << "object name twice: " << o.name();
    ASSERT_GE(o.matrixframe_size(), 1) << o.name();
    // Starting from -1 requires the first frame time to be zero or more, and each later time to be
    // strictly greater.
    int last = -1;
    for (const auto& f : o.matrixframe()) {
      // Sixteen values: a full 4 by 4 matrix per frame.
      EXPECT_EQ(f.matrix().values_size(), 16) << o.name();
      EXPECT_GT(f.time(), last) << o.name() << ": frames not in ascending time";
      last = f.time();
    }
  };
  for (const auto& g : pack.geomobject()) object(g.object());
  for (const auto& l : pack.light()) object(l.object());
  for (const auto& c : pack.camera()) object(c.object());
  // A parent must be the literal "Scene Root" or a name gathered above, so this runs only after
  // all three lists were visited.
  for (const auto* props : AllObjects()) {
    const std::string& parent = props->parentname();
    EXPECT_TRUE(parent == "Scene Root" || names.count(parent)) << props->name() << ": parent " << parent;
  }
  for (const auto& g : pack.geomobject()) {
    // Every mesh frame must have as many meshes as frame 0, and each mesh as many vertices as its
    // counterpart there.
    for (int f = 0; f < g.meshframe_size(); ++f) {
      const auto& frame = g.meshframe(f);
      ASSERT_EQ(frame.mesh_size(), g.meshframe(0).mesh_size()) << g.object().name();
      for (int i = 0; i < frame.mesh_size(); ++i) {
        const ScenePack::Mesh& mesh = frame.mesh(i);
        const std::string where = g.object().name() + " mesh " + std::to_string(i);
        const int stride = VertexStride(mesh.vertexformat());
        ASSERT_GT(stride, 0) << where << ": vertex format " << mesh.vertexformat();
        // The vertex count must fit the two-byte indices that the size check below assumes.
        EXPECT_LE(mesh.numvertices(), 65535) << where;
        // Vertex bytes must equal the count times the stride VertexStride gives for the format;
        // 100 vertices at a stride of 32 need 3200 bytes.
        EXPECT_EQ(mesh.vertices().size(), static_cast<size_t>(mesh.numvertices()) * stride) << where;
        EXPECT_EQ(mesh.numvertices(), g.meshframe(0).mesh(i).numvertices()) << where << " frame " << f;
        // Materials and indices are checked on frame 0 only; later frames are checked above for
        // shape alone.
        if (f > 0) continue;
        EXPECT_TRUE(materials.count(mesh.materialname())) << where << ": material " << mesh.materialname();
        EXPECT_GT(mesh.numindices(), 0) << where;
        // Indices must form whole triangles of three, take two bytes each, and each must name an
        // existing vertex.
        EXPECT_EQ(mesh.numindices() % 3, 0) << where;
        ASSERT_EQ(mesh.indices().size(), static_cast<size_t>(mesh.numindices()) * 2) << where;
        for (int k = 0; k < mesh.numindices(); ++k)
          ASSERT_LT(Index(mesh, k), mesh.numvertices()) << where << " index " << k;
      }
    }
  }
  // The pack must carry an environment block with an ambient value.
  EXPECT_TRUE(pack.has_environment() && pack.environment().has_ambient());
  // What the loading screen counts.
  std::printf("pack items: %d images, %d materials, %d objects, %d lights, %d cameras\n", pack.textureimage_size(),
              pack.material_size(), pack.geomobject_size(), pack.light_size(), pack.camera_size());
}

// Names in the first list need at least one mesh frame. The dummies, lights and cameras below need
// only be found by name.
TEST(ContentPack, HoldsEveryObjectTheProductLooksUp) {
  // Geometry with meshes, geometry of any kind (dummies), lights and cameras.
  const char* meshes[] = {"Airplane01", "Halo01", "Candle_flame01", "Arrow_hour01", "Arrow_min01", "Arrow_sec01",
                          "Arrow_hour_shadow01", "Arrow_min_shadow01", "Arrow_sec_shadow01", "Ball03", "Ugli01",
                          "Ugolek01", "Stonesplaneback01", "Poleno01", "Poleno02", "Poleno03", "Lava01", "Lava02",
                          "Lava03", "Ugli_blink01", "Ugolek_blink01", "Socks01", "Socks02", "Socks03", "Socks04",
                          "Thread01", "Thread02", "Thread03", "Bow01", "Tree01", "Rebro01_01", "Rebro01_02", "Rebro02",
                          "Rebro03", "Rebro04", "Okantovka01", "Okantovka02", "Okantovka_top01", "Firescreen01"};
  for (const char* name : meshes) {
    const ScenePack::GeomObject* g = Geom(name);
    ASSERT_NE(g, nullptr) << name;
    EXPECT_GE(g->meshframe_size(), 1) << name << " has no mesh";
  }
  std::vector<std::string> dummies = {"Dummy_meter01", "Dummy_meter02", "Dummy01", "Dummy02", "Dummy_flame01",
                                      "Dummy_sparcle01"};
  char name[32];
  // The comma operator runs snprintf into name and then yields name, so i = 1 adds
  // "Dummy_smoke01".
  for (int i = 1; i <= 5; ++i) dummies.push_back((std::snprintf(name, sizeof name, "Dummy_smoke%02i", i), name));
  for (int i = 1; i <= 19; ++i) dummies.push_back((std::snprintf(name, sizeof name, "Dummy_crack%02i", i), name));
  for (const auto& d : dummies) EXPECT_NE(Geom(d), nullptr) << d;
  // Omni01 to Omni09 are found by the same two-digit pattern.
  for (int i = 1; i <= 9; ++i) EXPECT_NE(Light((std::snprintf(name, sizeof name, "Omni%02i", i), name)), nullptr) << name;
  EXPECT_NE(Camera("Camera01"), nullptr);
  EXPECT_NE(Camera("Camera01_rt"), nullptr);
  EXPECT_NE(MaterialByName("Baby 01"), nullptr);
  // Trees sway by the pattern "Tree..": only two-character suffixes count.
  EXPECT_NE(Geom("Tree01"), nullptr);
}

TEST(ContentPack, FlameCardsAndTheFireBedList) {
  // regex_match must cover the whole name, so "Flamebig07" matches and "Flamebig100" does not.
  // Material names use the same pattern with a space before the digits.
  const std::regex bigObject("Flamebig\\d\\d"), smallObject("Flamesmall\\d\\d");
  const std::regex bigMaterial("Flamebig \\d\\d"), smallMaterial("Flamesmall \\d\\d");
  int big = 0, small = 0;
  for (const auto& g : Pack().geomobject()) {
    // A match converts to 1, so each sum counts its family.
    big += std::regex_match(g.object().name(), bigObject);
    small += std::regex_match(g.object().name(), smallObject);
  }
  // The flames must be numbered from 01 without gaps, as the lookup loop below requires.
  EXPECT_EQ(big, 50);
  EXPECT_EQ(small, 59);
  // The fire-bed list: six scene objects, six placeholders, then every flame
  // by "Flamebig%02i" and "Flamesmall%02i" (a missing one would log "Can't find flame object").
  int entries = 6;
  for (const char* n : {"Ugli01", "Ugolek01", "Stonesplaneback01", "Poleno01", "Poleno02", "Poleno03"})
    ASSERT_NE(Geom(n), nullptr) << n;
  // The six placeholder entries need no object in the pack.
  entries += 6;
  const FireboxBounds box;
  char name[32];
  for (int family = 0; family < 2; ++family) {
    // Each flame must exist, use a material of its own family on its first mesh, and stand inside
    // the firebox.
    for (int i = 1; i <= (family ? 59 : 50); ++i) {
      std::snprintf(name, sizeof name, family ? "Flamesmall%02i" : "Flamebig%02i", i);
      const ScenePack::GeomObject* g = Geom(name);
      ASSERT_NE(g, nullptr) << "Can't find flame object: " << name;
      ++entries;
      ASSERT_GE(g->meshframe_size(), 1) << name;
      const std::string& material = g->meshframe(0).mesh(0).materialname();
      EXPECT_TRUE(std::regex_match(material, family ? smallMaterial : bigMaterial)) << name << ": " << material;
      // The foot of each flame (its pivot) stands inside the firebox.
      const V3 foot = Origin(World(name));
      EXPECT_TRUE(box.Contains(foot)) << name << " at " << foot.x << ", " << foot.y << ", " << foot.z;
    }
  }
  // 6 + 6 + 50 + 59 gives the 121 entries.
  EXPECT_EQ(entries, 121);
  int bigSources = 0, smallSources = 0;
  for (const auto& m : Pack().material()) {
    const bool isBig = std::regex_match(m.name(), bigMaterial), isSmall = std::regex_match(m.name(), smallMaterial);
    // Only materials named like flame materials count. Each needs exactly one DiffuseAlpha map
    // with at least two frames.
    if (!isBig && !isSmall) continue;
    (isBig ? bigSources : smallSources)++;
    ASSERT_EQ(m.texturemap_size(), 1) << m.name();
    EXPECT_EQ(m.texturemap(0).typename_(), "DiffuseAlpha") << m.name();
    EXPECT_GE(m.texturemap(0).texture_size(), 2) << m.name() << ": the flame needs animation frames";
    // Alpha comes from brightness: the frames are JPEG images.
    for (const auto& t : m.texturemap(0).texture()) EXPECT_EQ(t.substr(t.size() - 4), ".jpg") << t;
  }
  EXPECT_GE(bigSources, 1);
  EXPECT_GE(smallSources, 1);
}

TEST(ContentPack, LavaAndCoalGlowMaterials) {
  struct Case {
    const char* material;
    const char* carrier;
    int carrierFormat;
  } cases[] = {{"Lava 01", "Lava01", 0x212},
               {"Lava 02", "Lava02", 0x212},
               {"Lava 03", "Lava03", 0x212},
               {"Ugli_blink 01", "Ugli_blink01", 0x212},
               {"Ugolek_blink 01", "Ugolek_blink01", 0x112}};
  // Each glow material needs a Diffuse map followed by an Alpha map. Its carrier object's first
  // mesh must use that material with the expected vertex format.
  for (const auto& c : cases) {
    const ScenePack::Material* m = MaterialByName(c.material);
    ASSERT_NE(m, nullptr) << c.material;
    ASSERT_EQ(m->texturemap_size(), 2) << c.material;
    // A Diffuse map then an Alpha map, kept apart (bit 1 of the Diffuse map clear).
    EXPECT_EQ(m->texturemap(0).typename_(), "Diffuse") << c.material;
    EXPECT_EQ(m->texturemap(0).addressmodes() & 2, 0) << c.material;
    EXPECT_EQ(m->texturemap(1).typename_(), "Alpha") << c.material;
    const ScenePack::GeomObject* g = Geom(c.carrier);
    ASSERT_NE(g, nullptr) << c.carrier;
    ASSERT_GE(g->meshframe_size(), 1) << c.carrier;
    EXPECT_EQ(g->meshframe(0).mesh(0).materialname(), c.material);
    EXPECT_EQ(g->meshframe(0).mesh(0).vertexformat(), c.carrierFormat) << c.carrier;
  }
  // Lava 01's Diffuse map must list exactly one image.
  EXPECT_EQ(MaterialByName("Lava 01")->texturemap(0).texture_size(), 1) << "the mixer source";
  const ScenePack::Material* baby = MaterialByName("Baby 01");
  ASSERT_NE(baby, nullptr);
  std::set<std::string> kinds;
  // Gathered as a set: Baby 01 must have Diffuse and Bump maps and no other kind, though a kind
  // may appear more than once.
  for (const auto& map : baby->texturemap()) kinds.insert(map.typename_());
  EXPECT_EQ(kinds, (std::set<std::string>{"Diffuse", "Bump"}));
}

TEST(ContentPack, HazeSheetIsA91By71GridBetweenTheCorners) {
  const ScenePack::GeomObject* g = Geom("Airplane01");
  ASSERT_NE(g, nullptr);
  const ScenePack::Mesh& mesh = g->meshframe(0).mesh(0);
  // 6461 vertices are 91 columns by 71 rows; 37800 indices are 90 by 70 cells of two triangles of
  // three indices each.
  ASSERT_EQ(mesh.numvertices(), 6461);
  EXPECT_EQ(mesh.numindices(), 37800);
  const std::vector<V3> p = Positions(mesh);
  // Vertices are stored row by row, so vertex (r, c) is at r * 91 + c. Each row shares one z, x
  // increases along it, and z falls from one row to the next.
  float low = 1e9f, high = -1e9f;
  for (int r = 0; r < 71; ++r)
    for (int c = 0; c < 91; ++c) {
      const V3 v = p[r * 91 + c];
      EXPECT_FLOAT_EQ(v.z, p[r * 91].z) << "row " << r << " is not one row";
      if (c > 0) {
        EXPECT_GT(v.x, p[r * 91 + c - 1].x) << "row " << r;
      }
      if (r > 0 && c == 0) {
        EXPECT_LT(v.z, p[(r - 1) * 91].z) << "rows run from the top down";
      }
      low = std::min(low, v.y), high = std::max(high, v.y);
    }
  // y carries the haze shape and must span more than 10 units.
  EXPECT_GT(high - low, 10.0f) << "the haze shape is flat";
  // The rim is the highest (no shimmer), so the sheet has no seam at its edge.
  for (int i : {0, 90, 70 * 91, 70 * 91 + 90}) EXPECT_FLOAT_EQ(p[i].y, high);
  // Dummy01 and Dummy02 mark opposite corners at one height. They must lie outside the firebox
  // bounds on x and z, and below its front y.
  const V3 a = Origin(World("Dummy01")), b = Origin(World("Dummy02"));
  EXPECT_FLOAT_EQ(a.y, b.y);
  // Right to left and bottom to top: the grid's triangles face the camera.
  EXPECT_GT(a.x, b.x);
  EXPECT_LT(a.z, b.z);
  // The sheet covers the firebox opening, where the fire bed shows.
  const FireboxBounds box;
  EXPECT_GE(a.x, box.xMax);
  EXPECT_LE(b.x, box.xMin);
  EXPECT_LE(a.z, box.zMin);
  EXPECT_GE(b.z, box.zMax);
  EXPECT_LT(a.y, box.yFront);
}

TEST(ContentPack, MetreMarkersLightsAndCameras) {
  const V3 a = Origin(World("Dummy_meter01")), b = Origin(World("Dummy_meter02"));
  // The two metre markers must lie 1000 units apart, within 0.01.
  EXPECT_NEAR(Length(b - a), 1000.0f, 0.01f);
  char name[16];
  // Omni01 to Omni09 must be point lights with positive linear attenuation and range. The first
  // eight must lie within 800 units of (0, -400, 450).
  for (int i = 1; i <= 9; ++i) {
    std::snprintf(name, sizeof name, "Omni%02i", i);
    const ScenePack::Light* l = Light(name);
    ASSERT_NE(l, nullptr) << name;
    EXPECT_EQ(l->type(), ScenePack::Light::POINT) << name;
    EXPECT_GT(l->attenlinear(), 0.0f) << name;
    EXPECT_GT(l->range(), 0.0f) << name;
    const V3 at = Origin(World(name));
    if (i <= 8) {
      EXPECT_LT(Length(at - V3{0, -400, 450}), 800.0f) << name << " is not at the fire";
    }
  }
  // Omni09 is instead parented to the candle flame's dummy.
  EXPECT_EQ(Light("Omni09")->object().parentname(), "Dummy_flame01");
  ASSERT_GE(Pack().camera_size(), 2);
  EXPECT_EQ(Pack().camera(0).object().name(), "Camera01") << "the first camera becomes current";
  const ScenePack::Camera* c = Camera("Camera01");
  const ScenePack::Camera* rt = Camera("Camera01_rt");
  // Camera01_rt must match Camera01's first transform and its projection, value by value.
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(rt->object().matrixframe(0).matrix().values(i), c->object().matrixframe(0).matrix().values(i));
    EXPECT_FLOAT_EQ(rt->projectionmatrix().values(i), c->projectionmatrix().values(i));
  }
  EXPECT_FLOAT_EQ(c->projectionmatrix().values(11), 1.0f);  // perspective: _34 = 1, _44 = 0
  EXPECT_FLOAT_EQ(c->projectionmatrix().values(15), 0.0f);
}

TEST(ContentPack, Camera01FramesTheFireplaceOn4By3AndOn16By9) {
  const ScenePack::Camera* c = Camera("Camera01");
  ASSERT_NE(c, nullptr);
  // values(5) is row 1, column 1 of the projection, the cotangent of half the vertical field of
  // view. That gives fov = 2 atan(1 / values(5)); a value of 1 gives 90 degrees.
  const float fov = 2 * std::atan(1 / c->projectionmatrix().values(5));
  const char* whole[] = {"Hearth01", "Mantel01", "Clock01", "Candle01", "Candle_flame01", "Halo01", "Ball03",
                         "Socks01", "Socks02", "Socks03", "Socks04", "Thread01", "Thread02", "Thread03", "Bow01",
                         "Poleno01", "Poleno02", "Poleno03", "Ugli01", "Stonesplaneback01", "Rebro01_01",
                         "Rebro01_02", "Rebro02", "Rebro03", "Rebro04", "Okantovka01", "Okantovka02",
                         "Okantovka_top01", "Firescreen01", "Arrow_hour01", "Arrow_min01", "Arrow_sec01"};
  const char* partly[] = {"Tree01", "Picture01", "Rug01"};
  // The 16:9 case narrows the field of view to 0.905 of the 4:3 one. At both aspects, every object
  // in whole must stay fully in frame, and each in partly must show more than 0.3 of itself.
  for (const auto& [aspect, scale] : {std::pair{4.0f / 3, 1.0f}, std::pair{16.0f / 9, 0.905f}}) {
    const CameraView view(*c, aspect, fov * scale);
    for (const char* name : whole) EXPECT_EQ(view.ShareInFrame(name), 1.0f) << name << " leaves the frame at aspect " << aspect;
    for (const char* name : partly) EXPECT_GT(view.ShareInFrame(name), 0.3f) << name << " at aspect " << aspect;
  }
}

// The y of the clock's dial face.
float DialY() {
  // The height comes from the first vertex of Clock01's mesh in material "Dial 01", moved into
  // world space. Without such a mesh the test fails and 0 is returned so the callers can go on.
  for (const auto& mesh : Geom("Clock01")->meshframe(0).mesh())
    if (mesh.materialname() == "Dial 01") return TransformPoint(Positions(mesh)[0], World("Clock01")).y;
  ADD_FAILURE() << "Clock01 has no dial";
  return 0;
}

TEST(ContentPack, ClockHandsPointAt12AndTurnClockwise) {
  const ScenePack::Camera* c = Camera("Camera01");
  const CameraView view(*c, 4.0f / 3, 2 * std::atan(1 / c->projectionmatrix().values(5)));
  // eye is the camera's position in its first frame; the view uses the 4:3 aspect and the camera's
  // own field of view.
  const V3 eye = Origin(ObjectMatrix(c->object()));
  for (const char* name : {"Arrow_hour01", "Arrow_min01", "Arrow_sec01", "Arrow_hour_shadow01", "Arrow_min_shadow01",
                           "Arrow_sec_shadow01"}) {
    const M4 rest = World(name);
    // Row 1 of the world matrix is the hand's local Y axis in world space, and row 2 its local Z.
    // A Y axis with z above 0.99 points almost straight up world z, at 12.
    const V3 axisY = Row(rest, 1), axisZ = Row(rest, 2), origin = Origin(rest);
    EXPECT_GT(axisY.z, 0.99f) << name << ": the rest pose does not point at 12";
    EXPECT_GT(Dot(axisZ, Normalize(eye - origin)), 0.9f) << name << ": local Z is not the dial normal";
    // The hand's own shape runs along its local +Y.
    float top = -1e9f, bottom = 1e9f;
    for (const V3& v : Positions(Geom(name)->meshframe(0).mesh(0))) top = std::max(top, v.y), bottom = std::min(bottom, v.y);
    // The tip must reach more than twice as far along +Y as the tail along -Y: top 30 with bottom
    // -10 passes, since 30 > 20.
    EXPECT_GT(top, -2 * bottom) << name;
    // A quarter turn as the product applies it, RotationZ(-angle) before the
    // rest matrix, moves the tip to the right on the screen: clockwise.
    const V3 tip{0, top, 0};
    // -1.5707964 is minus a quarter turn in radians.
    const M4 quarter = Mul(RotationZ(-1.5707964f), rest);
    const V3 at12 = view.Project(TransformPoint(tip, rest)), at3 = view.Project(TransformPoint(tip, quarter));
    EXPECT_GT(at3.x, at12.x + 0.01f) << name;
    EXPECT_LT(at3.y, at12.y - 0.01f) << name << " (screen y up)";
  }
  // Each shadow lies between its hand and the dial, in a material of its own.
  for (const char* h : {"hour", "min", "sec"}) {
    const std::string hand = std::string("Arrow_") + h + "01", shadow = std::string("Arrow_") + h + "_shadow01";
    // Each height comes from the first vertex of the object's first mesh, in world space. The
    // shadow's y must lie between the hand's and the dial's.
    const float handY = TransformPoint(Positions(Geom(hand)->meshframe(0).mesh(0))[0], World(hand)).y;
    const float shadowY = TransformPoint(Positions(Geom(shadow)->meshframe(0).mesh(0))[0], World(shadow)).y;
    EXPECT_GT(shadowY, handY) << shadow << " is not behind " << hand;
    EXPECT_LT(shadowY, DialY()) << shadow << " is behind the dial";
    EXPECT_NE(Geom(shadow)->meshframe(0).mesh(0).materialname(), Geom(hand)->meshframe(0).mesh(0).materialname());
  }
}

TEST(ContentPack, CandleFlameFramesAndItsLightDummyCoverTheThreeRanges) {
  const ScenePack::GeomObject* flame = Geom("Candle_flame01");
  ASSERT_NE(flame, nullptr);
  ASSERT_GE(flame->meshframe_size(), 2);
  // The flame's mesh frames must start at time 0, rise strictly, and end at 2666 or later.
  EXPECT_EQ(flame->meshframe(0).time(), 0);
  EXPECT_GE(flame->meshframe(flame->meshframe_size() - 1).time(), 2666);
  for (int i = 1; i < flame->meshframe_size(); ++i) EXPECT_GT(flame->meshframe(i).time(), flame->meshframe(i - 1).time());
  // The product adds a second texture-coordinate set to the flame's format.
  EXPECT_EQ(flame->meshframe(0).mesh(0).vertexformat() & 0xF00, 0x100);
  // The frames differ: the flame moves.
  EXPECT_NE(flame->meshframe(0).mesh(0).vertices(), flame->meshframe(5).mesh(0).vertices());
  // Dummy_flame01's matrix keys must start at time 0 and, like its animation end, reach at least
  // 2666.
  const ScenePack::GeomObject* dummy = Geom("Dummy_flame01");
  ASSERT_NE(dummy, nullptr);
  const auto& keys = dummy->object().matrixframe();
  ASSERT_GE(keys.size(), 2);
  EXPECT_EQ(keys.Get(0).time(), 0);
  EXPECT_GE(keys.Get(keys.size() - 1).time(), 2666);
  EXPECT_GE(dummy->object().animtimeend(), 2666);
}

TEST(ContentPack, DecorationsHangFromTheirPivotsAndTreesStandOnTheirs) {
  // Each decoration's local vertices must stay below z 25 and reach below -40, so the object hangs
  // from its pivot.
  for (const char* name : {"Socks01", "Socks02", "Socks03", "Socks04", "Thread01", "Thread02", "Thread03", "Bow01"}) {
    float top = -1e9f, bottom = 1e9f;
    for (const auto& mesh : Geom(name)->meshframe(0).mesh())
      for (const V3& v : Positions(mesh)) top = std::max(top, v.z), bottom = std::min(bottom, v.z);
    EXPECT_LT(top, 25.0f) << name << " hangs from below its pivot";
    EXPECT_LT(bottom, -40.0f) << name;
  }
  // The tree's local z must start within 1 of 0 and rise above 1000, and its pivot must sit within
  // 1 of world z 0.
  float bottom = 1e9f, top = -1e9f;
  for (const auto& mesh : Geom("Tree01")->meshframe(0).mesh())
    for (const V3& v : Positions(mesh)) top = std::max(top, v.z), bottom = std::min(bottom, v.z);
  EXPECT_NEAR(bottom, 0.0f, 1.0f);
  EXPECT_GT(top, 1000.0f);
  EXPECT_NEAR(Origin(World("Tree01")).z, 0.0f, 1.0f) << "the tree stands on the floor";
}

}  // namespace
