/*
 * Reads, checks, builds and writes scene packs with protobuf. ParseScene parses a byte buffer
 * under a size limit, refuses trailing bytes and then runs CheckScene. CheckScene walks materials,
 * geometry objects, lights and cameras, stops at the first problem and writes its text to the
 * optional reason; on a refusal after parsing the scene is cleared. The Add helpers append
 * messages with fixed defaults, and WriteScene serializes.
 */
#include "ScenePackIO.h"

#include <google/protobuf/io/coded_stream.h>

namespace ScenePack {

void RegisterDescriptors() {
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  // Touching the root descriptor builds the file's descriptors once.
  (void)Scene::descriptor();
}

namespace {

// Stores the text only when a reason pointer is given and always returns false, so callers can
// write return Refuse(...).
bool Refuse(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return false;
}

bool CheckMatrix(const Matrix& m, const std::string& owner, std::string* reason) {
  if (m.values_size() != 16)
    return Refuse(reason, owner + ": a matrix of " + std::to_string(m.values_size()) + " values");
  return true;
}

bool CheckObject(const ObjectProperties& o, std::string* reason) {
  // Only the first frame must carry all 16 values; later frames may be empty but never partial.
  if (o.matrixframe_size() == 0) return Refuse(reason, "object " + o.name() + ": no transform frame");
  for (int i = 0; i < o.matrixframe_size(); ++i) {
    // A later frame without values is the pack's "no change" key: it
    // repeats the previous one.
    if (i > 0 && o.matrixframe(i).matrix().values_size() == 0) continue;
    if (!CheckMatrix(o.matrixframe(i).matrix(), "object " + o.name(), reason)) return false;
  }
  return true;
}

// The bits of a vertex format that place the position and the normal.
uint32_t MorphLayout(int32_t format) { return static_cast<uint32_t>(format) & (0x400Eu | 0x010u | 0x1000u); }

bool CheckMesh(const Mesh& mesh, const std::string& owner, bool firstFrame, std::string* reason) {
  const size_t vertexSize = VertexSizeOfFormat(static_cast<uint32_t>(mesh.vertexformat()));
  if (vertexSize == 0) return Refuse(reason, owner + ": vertex format without a position");
  // The upper bound keeps every vertex reachable by a 16-bit index.
  if (mesh.numvertices() < 0 || mesh.numvertices() > 65535)
    return Refuse(reason, owner + ": " + std::to_string(mesh.numvertices()) + " vertices");
  // The byte size must match exactly: three vertices of format 0x112, 32 bytes each, need 96
  // bytes.
  if (mesh.vertices().size() != static_cast<size_t>(mesh.numvertices()) * vertexSize)
    return Refuse(reason, owner + ": vertex data of " + std::to_string(mesh.vertices().size()) + " bytes for " +
                              std::to_string(mesh.numvertices()) + " vertices");
  if (!firstFrame) return true;  // later frames give positions and normals only
  // Indices are two bytes each and form whole triangles: 6 indices need 12 bytes.
  if (mesh.numindices() < 0 || mesh.numindices() % 3 != 0 ||
      mesh.indices().size() != static_cast<size_t>(mesh.numindices()) * 2)
    return Refuse(reason, owner + ": " + std::to_string(mesh.numindices()) + " indices in " +
                              std::to_string(mesh.indices().size()) + " bytes");
  const auto* bytes = reinterpret_cast<const uint8_t*>(mesh.indices().data());
  for (size_t i = 0; i < mesh.indices().size(); i += 2) {
    // Little-endian: bytes 0x05 and 0x01 give index 261, which is refused for a mesh of at most
    // 261 vertices.
    const int index = bytes[i] | (bytes[i + 1] << 8);
    if (index >= mesh.numvertices())
      return Refuse(reason, owner + ": index " + std::to_string(index) + " past the last vertex");
  }
  return true;
}

}  // namespace

// Returns 0 for a position type outside the table or for more than eight texture sets. For
// example, 0x1c2 is a 12-byte position plus diffuse, specular and one two-float set: 12+4+4+8 = 28
// bytes.
size_t VertexSizeOfFormat(uint32_t fvf) {
  size_t size = 0;
  switch (fvf & 0x400E) {
    case 0x002: size = 12; break;     // XYZ
    case 0x004: size = 16; break;     // XYZRHW
    case 0x006: size = 16; break;     // XYZB1
    case 0x008: size = 20; break;     // XYZB2
    case 0x00A: size = 24; break;     // XYZB3
    case 0x00C: size = 28; break;     // XYZB4
    case 0x00E: size = 32; break;     // XYZB5
    case 0x4002: size = 16; break;    // XYZW
    default: return 0;
  }
  if (fvf & 0x010) size += 12;  // normal
  if (fvf & 0x020) size += 4;   // point size
  if (fvf & 0x040) size += 4;   // diffuse
  if (fvf & 0x080) size += 4;   // specular
  // Bits 8 to 11 give the set count, and set i's size comes from the two bits at 16+2i, where 0
  // means two floats.
  const uint32_t sets = (fvf >> 8) & 0xF;
  if (sets > 8) return 0;
  for (uint32_t i = 0; i < sets; ++i) {
    static const size_t kCoordBytes[4] = {8, 12, 16, 4};
    size += kCoordBytes[(fvf >> (16 + 2 * i)) & 3];
  }
  return size;
}

bool CheckMaterial(const Material& m, std::string* reason) {
  for (const TextureMap& map : m.texturemap()) {
    // Only sizes that are present are checked, so an absent width or height passes.
    if ((map.has_width() && map.width() <= 0) || (map.has_height() && map.height() <= 0))
      return Refuse(reason, "material " + m.name() + ": texture size " + std::to_string(map.width()) + "x" +
                                std::to_string(map.height()));
  }
  return true;
}

bool CheckGeomObject(const GeomObject& g, std::string* reason) {
  if (!CheckObject(g.object(), reason)) return false;
  const std::string owner = "object " + g.object().name();
  for (int f = 0; f < g.meshframe_size(); ++f) {
    const MeshFrame& frame = g.meshframe(f);
    // Every frame needs frame 0's mesh count and, mesh by mesh, its vertex count; only frame 0's
    // indices are checked.
    if (f > 0 && frame.mesh_size() != g.meshframe(0).mesh_size())
      return Refuse(reason, owner + ": mesh frame " + std::to_string(f) + " has another mesh count");
    for (int i = 0; i < frame.mesh_size(); ++i) {
      if (!CheckMesh(frame.mesh(i), owner, f == 0, reason)) return false;
      if (f > 0 && frame.mesh(i).numvertices() != g.meshframe(0).mesh(i).numvertices())
        return Refuse(reason, owner + ": mesh frame " + std::to_string(f) + " has another vertex count");
      // Morphing writes each frame's positions and normals over the first
      // frame's vertices: the frames must lay both out alike.
      if (f > 0 && MorphLayout(frame.mesh(i).vertexformat()) != MorphLayout(g.meshframe(0).mesh(i).vertexformat()))
        return Refuse(reason, owner + ": mesh frame " + std::to_string(f) +
                                  " lays out positions and normals unlike the first frame");
    }
  }
  return true;
}

bool CheckLight(const Light& l, std::string* reason) { return CheckObject(l.object(), reason); }

bool CheckCamera(const Camera& c, std::string* reason) {
  if (!CheckObject(c.object(), reason)) return false;
  // The projection needs all 16 values, with no empty-frame exception.
  return CheckMatrix(c.projectionmatrix(), "camera " + c.object().name(), reason);
}

bool CheckScene(const Scene& scene, std::string* reason) {
  for (const Material& m : scene.material())
    if (!CheckMaterial(m, reason)) return false;
  for (const GeomObject& g : scene.geomobject())
    if (!CheckGeomObject(g, reason)) return false;
  for (const Light& l : scene.light())
    if (!CheckLight(l, reason)) return false;
  for (const Camera& c : scene.camera())
    if (!CheckCamera(c, reason)) return false;
  return true;
}

bool ParseScene(const void* data, size_t size, Scene& scene, std::string* reason) {
  // Cleared first, so an early refusal leaves an empty scene; the refusals after parsing clear it
  // again.
  scene.Clear();
  // Compared as size_t before the int cast below, so a buffer past the limit is never turned into
  // a shorter length.
  if (size > static_cast<size_t>(kMaxPackBytes)) return Refuse(reason, "larger than the pack limit");
  google::protobuf::io::CodedInputStream in(static_cast<const uint8_t*>(data), static_cast<int>(size));
  in.SetTotalBytesLimit(kMaxPackBytes);
  if (!scene.ParseFromCodedStream(&in)) return Refuse(reason, "not a well-formed pack");
  // A zero tag ends a message early; whatever follows it would be ignored.
  if (static_cast<size_t>(in.CurrentPosition()) != size) {
    scene.Clear();
    return Refuse(reason, "bytes after the end of the pack at offset " + std::to_string(in.CurrentPosition()));
  }
  if (!CheckScene(scene, reason)) {
    scene.Clear();
    return false;
  }
  return true;
}

TextureImage* AddTextureImage(Scene& scene, const std::string& name, const std::string& data) {
  TextureImage* image = scene.add_textureimage();
  image->set_name(name);
  image->set_data(data);
  return image;
}

Material* AddMaterial(Scene& scene, const std::string& name) {
  Material* m = scene.add_material();
  m->set_name(name);
  // Each of the four colours starts as opaque white, with power 0 and one-sided.
  for (Color* c : {m->mutable_diffuse(), m->mutable_ambient(), m->mutable_specular(), m->mutable_emissive()}) {
    c->set_r(1);
    c->set_g(1);
    c->set_b(1);
    c->set_a(1);
  }
  m->set_power(0);
  m->set_twosided(false);
  return m;
}

TextureMap* AddTextureMap(Material& material, const std::string& typeName, const std::vector<std::string>& textures,
                          int addressModes, int texCoordChannel, int width, int height) {
  TextureMap* map = material.add_texturemap();
  map->set_typename_(typeName);
  // A zero address mode, width or height leaves the field unset, so has_width stays false and
  // CheckMaterial accepts the map; the channel is always set.
  if (addressModes) map->set_addressmodes(addressModes);
  map->set_texcoordchannel(texCoordChannel);
  if (width) map->set_width(width);
  if (height) map->set_height(height);
  for (const auto& t : textures) map->add_texture(t);
  return map;
}

std::string WriteScene(const Scene& scene) {
  std::string out;
  // A message missing required fields gives an empty string, which is also what a scene with no
  // fields set serializes to.
  if (!scene.IsInitialized() || !scene.SerializeToString(&out)) return {};
  return out;
}

}  // namespace ScenePack
