// Look-ups of the scene model, texture encoding and the scene pack writer.
#include "SceneModel.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "ScenePackIO.h"

namespace content {

// Linear search by name that returns the first match, or nullptr when none matches; the pointer
// refers into the textures vector, so it is invalidated if that vector reallocates.
const TextureDef* SceneModel::FindTexture(const std::string& name) const {
  for (const auto& t : textures)
    if (t.name == name) return &t;
  return nullptr;
}

const MaterialDef* SceneModel::FindMaterial(const std::string& name) const {
  for (const auto& m : materials)
    if (m.name == name) return &m;
  return nullptr;
}

const ObjectDef* SceneModel::FindObject(const std::string& name) const {
  for (const auto& o : objects)
    if (o.name == name) return &o;
  return nullptr;
}

// Objects are searched before lights, so an object wins over a light of the same name. The local
// matrix is the first key (the rest pose), so each object reached needs at least one key. Any
// unknown name, including the default parent "Scene Root", yields a default M4 and ends the
// recursion.
M4 SceneModel::World(const std::string& name) const {
  for (const auto& o : objects)
    if (o.name == name) return Mul(o.keys.front().second, World(o.parent));
  for (const auto& l : lights)
    if (l.name == name) return Mul(l.local, World(l.parent));
  return M4{};  // the root
}


void EncodeTextures(SceneModel& scene) {
  // Shared work counter: each thread claims the next index with a post-increment, so every texture
  // is encoded by exactly one thread.
  std::atomic<size_t> next{0};
  auto work = [&] {
    // With 3 textures and 4 threads, indices 0, 1 and 2 are claimed, and every later claim gets 3
    // or more, so that thread stops.
    for (size_t i; (i = next++) < scene.textures.size();) {
      TextureDef& t = scene.textures[i];
      t.bytes = EncodeJpeg(t.image, t.quality);
    }
  };
  // hardware_concurrency() may return 0; min then gives 0 and max raises it to 1. The count is
  // capped at 4.
  const unsigned n = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(work);
  // All threads are joined before returning, so every texture's bytes are set before WritePack
  // reads them.
  for (auto& t : threads) t.join();
}

namespace {

void SetColor(ScenePack::Color* c, const Color& v) {
  c->set_r(v.r);
  c->set_g(v.g);
  c->set_b(v.b);
  c->set_a(v.a);
}

void SetMatrix(ScenePack::Matrix* out, const M4& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->add_values(m.m[i][j]);
}

void AppendFloat(std::string& s, float f) {
  char b[4];
  std::memcpy(b, &f, 4);  // the pack is little-endian, as this machine
  s.append(b, 4);
}

void FillMesh(ScenePack::Mesh* out, const Mesh& mesh, bool withIndices) {
  out->set_materialname(mesh.material);
  out->set_vertexformat(mesh.twoUV ? 0x212 : 0x112);
  out->set_numvertices(static_cast<int>(mesh.vertices.size()));
  std::string v;
  // 8 floats of 4 bytes give 32 bytes per vertex; the second UV pair adds 8 bytes, for 40.
  v.reserve(mesh.vertices.size() * (mesh.twoUV ? 40 : 32));
  for (const auto& x : mesh.vertices) {
    for (float f : {x.p.x, x.p.y, x.p.z, x.n.x, x.n.y, x.n.z, x.u, x.v}) AppendFloat(v, f);
    if (mesh.twoUV) {
      AppendFloat(v, x.u2);
      AppendFloat(v, x.v2);
    }
  }
  out->set_vertices(v);
  // Callers pass true only for an object's first mesh frame, so later frames carry vertices but no
  // indices.
  if (!withIndices) return;
  out->set_numindices(static_cast<int>(mesh.indices.size()));
  std::string i;
  // Each 16-bit index is stored low byte first, e.g. 0x0102 becomes 0x02 then 0x01.
  for (uint16_t x : mesh.indices) {
    i.push_back(static_cast<char>(x & 0xFF));
    i.push_back(static_cast<char>(x >> 8));
  }
  out->set_indices(i);
}

void FillObject(ScenePack::ObjectProperties* out, const std::string& name, const std::string& parent,
                const std::vector<std::pair<int, M4>>& keys) {
  out->set_name(name);
  out->set_parentname(parent);
  // The animation time range is set only when there are at least two keys; a lone rest key still
  // becomes one matrix frame below.
  if (keys.size() > 1) {
    out->set_animtimestart(keys.front().first);
    out->set_animtimeend(keys.back().first);
  }
  for (const auto& [time, m] : keys) {
    ScenePack::MatrixFrame* f = out->add_matrixframe();
    f->set_time(time);
    SetMatrix(f->mutable_matrix(), m);
  }
}

}  // namespace

std::string WritePack(const SceneModel& scene) {
  ScenePack::Scene pack;
  for (const auto& t : scene.textures) ScenePack::AddTextureImage(pack, t.name, t.bytes);
  for (const auto& m : scene.materials) {
    ScenePack::Material* out = ScenePack::AddMaterial(pack, m.name);
    SetColor(out->mutable_diffuse(), m.diffuse);
    SetColor(out->mutable_ambient(), m.ambient);
    SetColor(out->mutable_specular(), m.specular);
    SetColor(out->mutable_emissive(), m.emissive);
    out->set_power(m.power);
    out->set_twosided(m.twoSided);
    if (m.alphaRef) out->set_alpharef(m.alphaRef);
    // Each map states the size of its (first) image, as made here: the
    // renderer's lower texture quality loads the maps at half that size.
    for (const auto& map : m.maps) {
      // A map with no textures, or whose first texture name is not found, is written with size
      // 0×0.
      const TextureDef* first = map.textures.empty() ? nullptr : scene.FindTexture(map.textures.front());
      const int width = first ? first->image.Width() : 0, height = first ? first->image.Height() : 0;
      ScenePack::AddTextureMap(*out, map.type, map.textures, map.addressModes, map.channel, width, height);
    }
  }
  for (const auto& o : scene.objects) {
    ScenePack::GeomObject* out = pack.add_geomobject();
    FillObject(out->mutable_object(), o.name, o.parent, o.keys);
    // Marks the first mesh frame, the only one whose meshes get index data.
    bool first = true;
    for (const auto& [time, meshes] : o.frames) {
      ScenePack::MeshFrame* f = out->add_meshframe();
      f->set_time(time);
      for (const auto& mesh : meshes) FillMesh(f->add_mesh(), mesh, first);
      first = false;
    }
  }
  for (const auto& l : scene.lights) {
    ScenePack::Light* out = pack.add_light();
    // A light has no animation: its local matrix becomes a single frame at time 0.
    FillObject(out->mutable_object(), l.name, l.parent, {{0, l.local}});
    out->set_type(ScenePack::Light::POINT);
    SetColor(out->mutable_diffuse(), l.diffuse);
    // Specular reuses the diffuse colour, and ambient is fixed to opaque black.
    SetColor(out->mutable_specular(), l.diffuse);
    SetColor(out->mutable_ambient(), Color{0, 0, 0, 1});
    out->set_range(l.range);
    out->set_attenconst(l.attenConst);
    out->set_attenlinear(l.attenLinear);
    out->set_attenquad(l.attenQuad);
  }
  for (const auto& c : scene.cameras) {
    ScenePack::Camera* out = pack.add_camera();
    // Cameras are always parented to "Scene Root", with their world matrix as the only frame.
    FillObject(out->mutable_object(), c.name, "Scene Root", {{0, c.world}});
    // Left-handed perspective with a vertical field of view.
    const float ys = 1 / std::tan(c.fovY / 2), xs = ys / c.aspect;
    M4 p;
    p.m[0][0] = xs;
    p.m[1][1] = ys;
    // With zNear 50 and zFar 20000, m22 ≈ 1.0025 and m32 ≈ −50.125. Because m23 = 1 makes w equal
    // to z, z = 50 maps to depth 0 and z = 20000 maps to 1.
    p.m[2][2] = c.zFar / (c.zFar - c.zNear);
    p.m[2][3] = 1;
    p.m[3][2] = -c.zNear * c.zFar / (c.zFar - c.zNear);
    p.m[3][3] = 0;
    SetMatrix(out->mutable_projectionmatrix(), p);
  }
  SetColor(pack.mutable_environment()->mutable_ambient(), scene.ambient);
  std::string bytes = ScenePack::WriteScene(pack);
  // An empty result from WriteScene is turned into an exception, so callers never receive an empty
  // pack.
  if (bytes.empty()) throw std::runtime_error("the scene pack misses a required field");
  return bytes;
}

}  // namespace content
