/*
 * Round-trips scene packs through the ScenePack writer and reader, and checks which packs the
 * reader refuses. Scenes are built either with the ScenePack helpers or by setting message fields
 * directly. They become bytes through WriteScene or SerializeAsString and are handed to
 * ParseScene, which fills a Scene and, when given a string, writes the reason for a refusal.
 * GoodScene supplies one pack that passes every check; the rule test copies it, breaks one thing
 * per case, and expects a fixed reason and an empty result. The last tests pin the vertex size of
 * each format and show that matrix values read the same whether stored packed or not.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ScenePackIO.h"

namespace {

TEST(ScenePackFormat, WrittenPackReadsBackItsTextureRecords) {
  ScenePack::RegisterDescriptors();
  ScenePack::Scene scene;
  // The image bytes contain a zero, so the length 4 is passed explicitly; the check after reading
  // shows that the zero survives the round trip.
  ScenePack::AddTextureImage(scene, "fire.jpg", std::string("\xFF\xD8\x00\x01", 4));
  ScenePack::Material* m = ScenePack::AddMaterial(scene, "Logs");
  // After the file list come, in order, the address modes, the texture coordinate channel, the
  // width and the height, as the checks after reading confirm.
  ScenePack::AddTextureMap(*m, "Diffuse", {"fire.jpg", "fire2.jpg"}, 0x16, 1, 256, 128);
  // Given only a type name and no files, so its numeric fields stay unset.
  ScenePack::AddTextureMap(*m, "Alpha", {});
  const std::string bytes = ScenePack::WriteScene(scene);
  ASSERT_FALSE(bytes.empty());

  ScenePack::Scene back;
  ASSERT_TRUE(ScenePack::ParseScene(bytes.data(), bytes.size(), back));
  ASSERT_EQ(back.textureimage_size(), 1);
  EXPECT_EQ(back.textureimage(0).data(), std::string("\xFF\xD8\x00\x01", 4));
  const auto& map = back.material(0).texturemap(0);
  EXPECT_EQ(map.typename_(), "Diffuse");
  EXPECT_EQ(map.addressmodes(), 0x16);
  EXPECT_EQ(map.texcoordchannel(), 1);
  EXPECT_EQ(map.width(), 256);
  EXPECT_EQ(map.height(), 128);
  ASSERT_EQ(map.texture_size(), 2);
  EXPECT_EQ(map.texture(1), "fire2.jpg");
  // Absent optional numbers read as 0.
  const auto& alpha = back.material(0).texturemap(1);
  EXPECT_EQ(alpha.addressmodes(), 0);
  EXPECT_EQ(alpha.width(), 0);
  EXPECT_EQ(alpha.texture_size(), 0);
}

TEST(ScenePackFormat, ParseOutcomes) {
  // A light with type 3 counts as missing its required type.
  ScenePack::Scene withBadLight;
  // Every other field the reader needs is filled, so the only fault left is the type value patched
  // below.
  ScenePack::Light* light = withBadLight.add_light();
  light->mutable_object()->set_name("L");
  for (auto* c : {light->mutable_diffuse(), light->mutable_specular(), light->mutable_ambient()}) {
    c->set_r(0), c->set_g(0), c->set_b(0), c->set_a(0);
  }
  light->set_type(ScenePack::Light::POINT);
  std::string badLight = withBadLight.SerializeAsString();
  const auto pos = badLight.find(std::string("\x10\x00", 2));  // field 2, varint 0
  ASSERT_NE(pos, std::string::npos);
  // Overwrites the value byte that follows the tag, turning 0 into 3 without re-encoding anything;
  // both values fit in one varint byte, so no length in the message changes.
  badLight[pos + 1] = 3;

  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"empty pack", "", true},
      {"garbage", std::string("\xFF\xFF\xFF\xFF\x0F\x01", 6), false},
      {"image without data", std::string("\x0A\x03\x0A\x01x", 5), false},
      {"unknown field skipped", std::string("\xF8\x07\x01", 3), true},
      {"light type 3", badLight, false},
  };
  // Each case parses into a fresh Scene, so an earlier result cannot leak into the next one; an
  // empty byte string reads as a valid, empty pack.
  for (const auto& c : cases) {
    ScenePack::Scene s;
    EXPECT_EQ(ScenePack::ParseScene(c.bytes.data(), c.bytes.size(), s), c.ok) << c.what;
  }
}

// A small pack that keeps every rule: one object with a triangle, a light
// and a camera.
ScenePack::Scene GoodScene() {
  ScenePack::Scene scene;
  // Gives each object a name and one transform frame at time 0. Its 16 values are 1 where i % 5 ==
  // 0 (indices 0, 5, 10 and 15) and 0 elsewhere, which is the identity matrix.
  auto frame = [](ScenePack::ObjectProperties* o, const char* name) {
    o->set_name(name);
    ScenePack::MatrixFrame* f = o->add_matrixframe();
    f->set_time(0);
    for (int i = 0; i < 16; ++i) f->mutable_matrix()->add_values(i % 5 == 0 ? 1.0f : 0.0f);
  };
  ScenePack::GeomObject* g = scene.add_geomobject();
  frame(g->mutable_object(), "Log");
  ScenePack::MeshFrame* mf = g->add_meshframe();
  mf->set_time(0);
  ScenePack::Mesh* mesh = mf->add_mesh();
  mesh->set_vertexformat(0x112);
  mesh->set_numvertices(3);
  // Three vertices of 32 bytes each, the size VertexSizesOfFormats expects for 0x112, so 96 bytes
  // in all.
  mesh->set_vertices(std::string(3 * 32, '\0'));
  mesh->set_numindices(3);
  // Six bytes for three indices at two bytes each, which matches numindices.
  mesh->set_indices(std::string("\x00\x00\x01\x00\x02\x00", 6));
  ScenePack::Light* light = scene.add_light();
  frame(light->mutable_object(), "Lamp");
  light->set_type(ScenePack::Light::SPOT);
  for (auto* c : {light->mutable_diffuse(), light->mutable_specular(), light->mutable_ambient()}) {
    c->set_r(1), c->set_g(1), c->set_b(1), c->set_a(1);
  }
  ScenePack::Camera* camera = scene.add_camera();
  frame(camera->mutable_object(), "View");
  for (int i = 0; i < 16; ++i) camera->mutable_projectionmatrix()->add_values(1.0f);
  return scene;
}

TEST(ScenePackFormat, APackIsConsumedWholeAndKeepsItsReadersRules) {
  ScenePack::RegisterDescriptors();
  const std::string good = GoodScene().SerializeAsString();
  ScenePack::Scene parsed;
  std::string reason;
  // The reason string is filled only on refusal; streaming it here shows why, should the good pack
  // ever be rejected.
  ASSERT_TRUE(ScenePack::ParseScene(good.data(), good.size(), parsed, &reason)) << reason;
  EXPECT_EQ(parsed.geomobject_size(), 1);

  using Change = void (*)(ScenePack::Scene&);
  // Each entry breaks one rule of GoodScene and names the exact reason. Popping a byte leaves 95
  // of the 96 vertex bytes, and writing 3 into byte 4 changes the third index. For 70000 vertices
  // the count reason wins even though the 96-byte data no longer fits either, so the count is
  // checked before the data size.
  const struct {
    const char* what;
    Change change;
    const char* reason;
  } broken[] = {
      {"short vertex data", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->mutable_vertices()->pop_back(); },
       "object Log: vertex data of 95 bytes for 3 vertices"},
      {"index past the end", [](ScenePack::Scene& s) { (*s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->mutable_indices())[4] = 3; },
       "object Log: index 3 past the last vertex"},
      {"indices not in threes", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->set_numindices(2); },
       "object Log: 2 indices in 6 bytes"},
      {"no position", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->set_vertexformat(0x110); },
       "object Log: vertex format without a position"},
      {"too many vertices", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->set_numvertices(70000); },
       "object Log: 70000 vertices"},
      {"15-value matrix", [](ScenePack::Scene& s) { s.mutable_light(0)->mutable_object()->mutable_matrixframe(0)->mutable_matrix()->mutable_values()->RemoveLast(); },
       "object Lamp: a matrix of 15 values"},
      {"no transform frame", [](ScenePack::Scene& s) { s.mutable_camera(0)->mutable_object()->clear_matrixframe(); },
       "object View: no transform frame"},
      {"later frame with another vertex count", [](ScenePack::Scene& s) {
         // Adds a second frame at time 100 whose mesh has 2 vertices in 64 bytes (2 × 32), while
         // frame 0 has 3. Each frame is consistent on its own, so only the comparison across
         // frames can refuse it.
         ScenePack::Mesh* m = s.mutable_geomobject(0)->add_meshframe()->add_mesh();
         s.mutable_geomobject(0)->mutable_meshframe(1)->set_time(100);
         m->set_vertexformat(0x112), m->set_numvertices(2), m->set_vertices(std::string(64, '\0'));
       },
       "object Log: mesh frame 1 has another vertex count"},
      {"zero texture width", [](ScenePack::Scene& s) { ScenePack::AddTextureMap(*ScenePack::AddMaterial(s, "M"), "Diffuse", {"a.jpg"}, 0, 0, -4, 16); },
       "material M: texture size -4x16"},
  };
  for (const auto& c : broken) {
    // A fresh copy per case, so each pack breaks exactly one rule.
    ScenePack::Scene scene = GoodScene();
    c.change(scene);
    const std::string bytes = scene.SerializeAsString();
    ScenePack::Scene s;
    EXPECT_FALSE(ScenePack::ParseScene(bytes.data(), bytes.size(), s, &reason)) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_EQ(s.geomobject_size() + s.light_size() + s.camera_size(), 0) << c.what;  // nothing half-checked is kept
  }

  // A zero byte ends the message early: what follows must not be ignored.
  std::string zeroThenGarbage(1, '\0');
  zeroThenGarbage.append(1000, '\xFF');
  EXPECT_FALSE(ScenePack::ParseScene(zeroThenGarbage.data(), zeroThenGarbage.size(), parsed, &reason));
  EXPECT_EQ(reason, "bytes after the end of the pack at offset 1");
  // The same rule at the end of a valid pack: a zero followed by more bytes is refused.
  const std::string goodThenZero = good + std::string("\0\x0A\x01", 3);
  EXPECT_FALSE(ScenePack::ParseScene(goodThenZero.data(), goodThenZero.size(), parsed));

  // Random files are refused.
  std::mt19937 random(1234);
  // The fixed seed 1234 yields the same 50 files of 4096 bytes on every run.
  for (int i = 0; i < 50; ++i) {
    std::string bytes(4096, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    EXPECT_FALSE(ScenePack::ParseScene(bytes.data(), bytes.size(), parsed)) << "random file " << i;
  }
}

TEST(ScenePackFormat, VertexSizesOfFormats) {
  const struct {
    uint32_t fvf;
    size_t size;
  } cases[] = {{0x112, 32}, {0x212, 40}, {0x002, 12}, {0x142, 24}, {0x1C2, 28}, {0x00C, 28},
               {0x100C, 28}, {0x10112, 36}, {0x4002, 16}, {0x010, 0}, {0x000, 0}};
  // The format is streamed in hex, so a failure names it as written in the table; 0x010 and 0x000
  // both expect size 0.
  for (const auto& c : cases) EXPECT_EQ(ScenePack::VertexSizeOfFormat(c.fvf), c.size) << std::hex << c.fvf;
}

TEST(ScenePackFormat, PackedAndUnpackedMatrixValuesAgree) {
  // Field 1 of Matrix as two separate floats, then as one packed run.
  const std::string unpacked("\x0D\x00\x00\x80\x3F\x0D\x00\x00\x00\x40", 10);
  // Both encodings of the repeated float field must give the same two values, because protobuf
  // readers accept packed and unpacked forms alike.
  const std::string packed("\x0A\x08\x00\x00\x80\x3F\x00\x00\x00\x40", 10);
  for (const auto& bytes : {unpacked, packed}) {
    ScenePack::Matrix m;
    ASSERT_TRUE(m.ParseFromString(bytes));
    ASSERT_EQ(m.values_size(), 2);
    EXPECT_EQ(m.values(0), 1.0f);
    EXPECT_EQ(m.values(1), 2.0f);
  }
}

}  // namespace
