/*
 * Loads the scene pack once into a function-local static and serves the content tests with
 * lookups, world matrices, vertex positions and a camera projection. Every lookup goes through
 * Pack(), which reads and parses the file on its first call and returns that same scene
 * afterwards. World matrices chain an object's rest matrix with its parents' by name, in
 * row-vector order. CameraView turns a camera's rest matrix and stored projection into a view, and
 * ShareInFrame measures how much of an object lands inside that view.
 */
#include "ContentPack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Storage.h"

namespace contenttest {

const ScenePack::Scene& Pack() {
  static std::unique_ptr<ScenePack::Scene> pack;
  // The scene is created before the read, so a failed read is reported once and every later call
  // gets the same empty scene.
  if (pack) return *pack;
  pack = std::make_unique<ScenePack::Scene>();
  ScenePack::RegisterDescriptors();
  // As the scene loader opens it: by name through the main storage, which
  // finds the program resource "BRASMORE.SSS" whatever the letter case.
  Storage::IStorageFile* file = GetMainStorage()->OpenFile("brasmore.sss");
  if (!file) {
    ADD_FAILURE() << "brasmore.sss not found through the main storage";
    return *pack;
  }
  std::vector<uint8_t> bytes(file->GetSize());
  const uint32_t read = file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  GetMainStorage()->CloseFile(file);
  EXPECT_EQ(read, bytes.size());
  EXPECT_TRUE(ScenePack::ParseScene(bytes.data(), bytes.size(), *pack)) << "the pack does not parse";
  return *pack;
}

std::vector<const ScenePack::ObjectProperties*> AllObjects() {
  std::vector<const ScenePack::ObjectProperties*> out;
  for (const auto& g : Pack().geomobject()) out.push_back(&g.object());
  for (const auto& l : Pack().light()) out.push_back(&l.object());
  for (const auto& c : Pack().camera()) out.push_back(&c.object());
  return out;
}

const ScenePack::GeomObject* Geom(const std::string& name) {
  for (const auto& g : Pack().geomobject())
    if (g.object().name() == name) return &g;
  return nullptr;
}

const ScenePack::Light* Light(const std::string& name) {
  for (const auto& l : Pack().light())
    if (l.object().name() == name) return &l;
  return nullptr;
}

const ScenePack::Camera* Camera(const std::string& name) {
  for (const auto& c : Pack().camera())
    if (c.object().name() == name) return &c;
  return nullptr;
}

const ScenePack::Material* MaterialByName(const std::string& name) {
  for (const auto& m : Pack().material())
    if (m.name() == name) return &m;
  return nullptr;
}

int VertexStride(int fvf) {
  switch (fvf) {
    case 0x112: return 32;  // position, normal, one texture-coordinate set
    case 0x212: return 40;  // two sets
    default: return 0;
  }
}

// Indices are 16-bit little-endian and are built byte by byte; bytes 0x34 then 0x12 give 0x1234.
int Index(const ScenePack::Mesh& mesh, int k) {
  const auto* p = reinterpret_cast<const uint8_t*>(mesh.indices().data()) + 2 * k;
  return p[0] | p[1] << 8;
}

M4 Mul(const M4& a, const M4& b) {
  M4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// With row vectors, a = pi/2 turns the point (1, 0, 0) into (0, 1, 0).
M4 RotationZ(float a) {
  M4 r;
  r.m[0][0] = std::cos(a), r.m[0][1] = std::sin(a);
  r.m[1][0] = -std::sin(a), r.m[1][1] = std::cos(a);
  return r;
}

// The point is a row vector times the upper 3x3, plus row 3 as the translation; w is taken as 1
// and the fourth column is ignored.
V3 TransformPoint(V3 p, const M4& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

M4 ObjectMatrix(const ScenePack::ObjectProperties& object) {
  M4 r;
  // An object with no frames, or a matrix without exactly 16 values, gets the identity.
  if (object.matrixframe_size() == 0 || object.matrixframe(0).matrix().values_size() != 16) return r;
  for (int i = 0; i < 16; ++i) r.m[i / 4][i % 4] = object.matrixframe(0).matrix().values(i);
  return r;
}

M4 World(const std::string& name) {
  for (const auto* o : AllObjects())
    if (o->name() == name) return Mul(ObjectMatrix(*o), World(o->parentname()));
  return M4{};  // the scene root
}

std::vector<V3> Positions(const ScenePack::Mesh& mesh) {
  std::vector<V3> out;
  const int stride = VertexStride(mesh.vertexformat());
  if (!stride) return out;
  const char* data = mesh.vertices().data();
  // Only whole vertices are read, and trailing bytes are dropped; the position is each vertex's
  // first 12 bytes.
  for (size_t at = 0; at + stride <= mesh.vertices().size(); at += stride) {
    V3 v;
    std::memcpy(&v, data + at, 12);
    out.push_back(v);
  }
  return out;
}

CameraView::CameraView(const ScenePack::Camera& camera, float aspect, float fovY) {
  // The view is the inverse of the world matrix with its third row negated
  // (the camera looks along its local -Z); the rotation is orthonormal.
  M4 w = ObjectMatrix(camera.object());
  for (int j = 0; j < 3; ++j) w.m[2][j] = -w.m[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m_View.m[i][j] = w.m[j][i];
  const V3 t = Origin(w);
  // For a rigid transform, the inverse translation is minus the origin dotted with each column of
  // the transposed rotation.
  for (int j = 0; j < 3; ++j) m_View.m[3][j] = -(t.x * m_View.m[0][j] + t.y * m_View.m[1][j] + t.z * m_View.m[2][j]);
  m_fYScale = 1 / std::tan(fovY / 2);
  m_fXScale = m_fYScale / aspect;
  const auto& p = camera.projectionmatrix();
  // With entry 10 = f/(f-n) and entry 14 = -nf/(f-n), these give f and then n. For example, n 1
  // and f 101 store 1.01 and -1.01, which give back 101 and then 1.
  const float zf = p.values(14) / (1 - p.values(10));
  m_fNear = (1 - 1 / p.values(10)) * zf;
}

V3 CameraView::Project(V3 world) const {
  const V3 v = TransformPoint(world, m_View);
  // Dividing by the depth puts the frame edges at x and y of ±1.
  return {v.x * m_fXScale / v.z, v.y * m_fYScale / v.z, v.z};
}

float CameraView::ShareInFrame(const std::string& name) const {
  const ScenePack::GeomObject* g = Geom(name);
  if (!g || g->meshframe_size() == 0) {
    ADD_FAILURE() << name << " has no geometry";
    return 0;
  }
  const M4 world = World(name);
  int inside = 0, total = 0;
  for (const auto& mesh : g->meshframe(0).mesh())
    for (const V3& v : Positions(mesh)) {
      const V3 s = Project(TransformPoint(v, world));
      ++total;
      // A vertex counts only when it is beyond the near plane and inside both edges.
      inside += s.z > m_fNear && std::fabs(s.x) <= 1 && std::fabs(s.y) <= 1;
    }
  // An object with meshes but no readable vertices gives 0.
  return total ? static_cast<float>(inside) / total : 0;
}

}  // namespace contenttest
