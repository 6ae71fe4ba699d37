/*
 * Builds ScenePack::Scene messages in code for the scene tests. SetMatrix, SetColor and
 * SetProperties fill single fields. AddSquareObject, AddLight and AddCamera each append one record
 * to a scene and name it and place it through SetProperties. BuildSmallPack and BuildLargePack put
 * these together into fixed scenes. PackStorage keeps serialized scenes in its in-memory file map
 * by name, and registers itself with the main storage from construction until destruction.
 */
#include "scene_pack_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ScenePackIO.h"

namespace scenepack {

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m) {
  out->clear_values();
  // The values are cleared first, so writing a matrix twice still leaves 16 values and not 32.
  // They are copied in memory order, _11 through _44, one row after another, which depends on
  // D3DXMATRIX holding its 16 floats contiguously.
  for (int i = 0; i < 16; ++i) out->add_values((&m._11)[i]);
}

void SetColor(ScenePack::Color* out, float r, float g, float b, float a) {
  out->set_r(r);
  out->set_g(g);
  out->set_b(b);
  out->set_a(a);
}

void SetProperties(ScenePack::ObjectProperties* out, const std::string& name, const std::string& parentName,
                   const std::vector<std::pair<int, D3DXMATRIX>>& frames) {
  out->set_name(name);
  out->set_parentname(parentName);
  for (const auto& [time, matrix] : frames) {
    ScenePack::MatrixFrame* frame = out->add_matrixframe();
    frame->set_time(time);
    SetMatrix(frame->mutable_matrix(), matrix);
  }
  // The animation range is set only when there are at least two frames, and it is taken from the
  // first and last entries, so frames must be passed in time order. Spinner's frames {0, 1000}
  // give start 0 and end 1000. A single frame leaves both unset.
  if (frames.size() > 1) {
    out->set_animtimestart(frames.front().first);
    out->set_animtimeend(frames.back().first);
  }
}

ScenePack::GeomObject* AddSquareObject(ScenePack::Scene& pack, const std::string& name, const std::string& material,
                                       const D3DXMATRIX& matrix, float size, int cells,
                                       const std::string& parentName) {
  ScenePack::GeomObject* object = pack.add_geomobject();
  // One frame at time 0, so SetProperties sets no animation range for a static square.
  SetProperties(object->mutable_object(), name, parentName, {{0, matrix}});
  ScenePack::MeshFrame* frame = object->add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh* mesh = frame->add_mesh();
  mesh->set_materialname(material);
  mesh->set_vertexformat(0x112);
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  // There are side x side vertices and 6 indices per quad. With cells = 1 that gives 4 vertices
  // and 6 indices; with cells = 3 it gives 16 vertices and 54 indices. Indices are 16-bit, so side
  // x side must stay at or below 65536.
  const int side = cells + 1;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const float u = static_cast<float>(i) / cells, v = static_cast<float>(j) / cells;
      // Positions run from -size/2 to +size/2. Because v grows downward in y, v = 0 is the top
      // edge (y = +size/2), and u = 0 is the left edge.
      vertices.push_back({(u - 0.5f) * size, (0.5f - v) * size, 0.0f, 0.0f, 0.0f, 1.0f, u, v});
    }
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // a is the top-left corner of quad (i, j), b is to its right, c is below it and d is below
      // and to the right.
      const auto a = static_cast<uint16_t>(j * side + i);
      const auto b = static_cast<uint16_t>(a + 1), c = static_cast<uint16_t>(a + side),
                 d = static_cast<uint16_t>(a + side + 1);
      // Clockwise seen from +z, where the normal points.
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  mesh->set_numvertices(static_cast<int>(vertices.size()));
  // Vertex data is the raw struct bytes, 8 floats (32 bytes) per vertex, in the order declared in
  // Vertex above.
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
  mesh->set_numindices(static_cast<int>(indices.size()));
  // The index data is 2 bytes per uint16_t index.
  mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
  return object;
}

ScenePack::Light* AddLight(ScenePack::Scene& pack, const std::string& name, ScenePack::Light::Type type,
                           const D3DXMATRIX& matrix, float r, float g, float b) {
  ScenePack::Light* light = pack.add_light();
  // Lights and cameras are always parented to "Scene Root".
  SetProperties(light->mutable_object(), name, "Scene Root", {{0, matrix}});
  light->set_type(type);
  // Diffuse and specular share the given colour with alpha 1, and ambient is black. Constant
  // attenuation 1 with zero linear and quadratic terms means there is no falloff with distance
  // inside the 1000-unit range.
  SetColor(light->mutable_diffuse(), r, g, b);
  SetColor(light->mutable_specular(), r, g, b);
  SetColor(light->mutable_ambient(), 0, 0, 0);
  light->set_range(1000.0f);
  light->set_attenconst(1.0f);
  light->set_attenlinear(0.0f);
  light->set_attenquad(0.0f);
  return light;
}

ScenePack::Camera* AddCamera(ScenePack::Scene& pack, const std::string& name, const D3DXMATRIX& matrix,
                             float fieldOfView, float aspect, float nearPlane, float farPlane) {
  ScenePack::Camera* camera = pack.add_camera();
  SetProperties(camera->mutable_object(), name, "Scene Root", {{0, matrix}});
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, fieldOfView, aspect, nearPlane, farPlane);
  SetMatrix(camera->mutable_projectionmatrix(), projection);
  return camera;
}

ScenePack::Scene BuildSmallPack() {
  ScenePack::Scene pack;
  ScenePack::AddMaterial(pack, "White");
  ScenePack::Material* glass = ScenePack::AddMaterial(pack, "Glass");
  glass->mutable_diffuse()->set_a(0.5f);

  AddSquareObject(pack, "Floor", "White", Translation(0, -3, -10), 8.0f);
  ScenePack::GeomObject* spinner = AddSquareObject(pack, "Spinner", "White", Translation(-2, 0, -10), 2.0f);
  ScenePack::ObjectProperties* props = spinner->mutable_object();
  // AddSquareObject has already written one frame at time 0. Clearing that frame leaves Spinner
  // with exactly the two frames below instead of three.
  props->clear_matrixframe();
  SetProperties(props, "Spinner", "Scene Root", {{0, Translation(-2, 0, -10)}, {1000, Translation(2, 0, -10)}});
  // cells is passed explicitly only to reach the parentName argument.
  AddSquareObject(pack, "SpinnerCap", "White", Translation(0, 1, 0), 1.0f, 1, "Spinner");
  AddSquareObject(pack, "Pane", "Glass", Translation(0, 0, -6), 4.0f);

  AddLight(pack, "Lamp01", ScenePack::Light::POINT, Translation(0, 5, -5), 1.0f, 0.8f, 0.6f);
  ScenePack::Light* cool = AddLight(pack, "Lamp02", ScenePack::Light::DIRECTIONAL, Translation(0, 0, 0), 0.3f, 0.4f, 0.8f);
  cool->add_excludedobject("Floor");
  AddCamera(pack, "Camera01", Translation(0, 0, 0));

  ScenePack::Environment* environment = pack.mutable_environment();
  SetColor(environment->mutable_ambient(), 0.5f, 0.25f, 0.0f, 0.3f);
  environment->add_ambientexcludedobject("Pane");
  return pack;
}

ScenePack::Scene BuildLargePack(int objects, int triangles) {
  ScenePack::Scene pack;
  static const float kColors[8][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                      {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
  for (int i = 0; i < 8; ++i) {
    ScenePack::Material* m = ScenePack::AddMaterial(pack, "Colour" + std::to_string(i));
    SetColor(m->mutable_diffuse(), kColors[i][0], kColors[i][1], kColors[i][2]);
  }
  // Each object a square of cells x cells quads, two triangles a quad.
  const int perObject = std::max(2, triangles / std::max(1, objects));
  const int cells = std::max(1, static_cast<int>(std::lround(std::sqrt(perObject / 2.0))));
  // The grid is near square: 100 objects give 10 columns, and 10 objects give 4 columns.
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(objects))));
  for (int n = 0; n < objects; ++n) {
    // Tiles are 3 units apart, so the 2.5-unit squares leave a 0.5 gap between them. They are
    // centred on the origin: with 4 columns, x takes the values -6, -3, 0 and 3. Every tile sits
    // at z = -40.
    const float x = static_cast<float>(n % columns - columns / 2) * 3.0f;
    const float y = static_cast<float>(n / columns - columns / 2) * 3.0f;
    AddSquareObject(pack, "Tile" + std::to_string(n), "Colour" + std::to_string(n % 8), Translation(x, y, -40), 2.5f,
                    cells);
  }
  AddLight(pack, "Sun", ScenePack::Light::DIRECTIONAL, Translation(0, 0, 0), 1, 1, 1);
  // A quarter-turn field of view with a 4:3 aspect.
  AddCamera(pack, "Camera01", Translation(0, 0, 0), 1.5707964f, 4.0f / 3.0f);
  return pack;
}

PackStorage::PackStorage() { Storage::GetMainStorage()->AddStorage(this, true); }

PackStorage::~PackStorage() { Storage::GetMainStorage()->RemoveStorage(this); }

void PackStorage::Add(const std::string& name, const ScenePack::Scene& pack) {
  // The partial serializer writes the bytes even when required fields are unset.
  files[name] = pack.SerializePartialAsString();
}

}  // namespace scenepack
