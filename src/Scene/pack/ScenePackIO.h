// Scene pack helpers: descriptor registration, parsing with the pack's
// limits, and a small writer that builds packs (used by tests and tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ScenePack/Scene.pb.h"

namespace ScenePack {

// Registers the message types of Scene.proto with protobuf. Safe to call
// more than once.
void RegisterDescriptors();

// Largest pack the parser accepts, in bytes.
constexpr int kMaxPackBytes = 0x28000000;

// Parses a whole pack into `scene` (cleared first). False when the bytes are
// not a well-formed pack, a limit is reached or a required field is
// missing; `scene` then holds whatever was filled in. A pack must also be
// consumed to its last byte and keep the rules its readers rely on (see
// CheckScene); one that does not is refused and `scene` is left empty.
// `reason`, when given, receives why a pack was refused.
bool ParseScene(const void* data, size_t size, Scene& scene, std::string* reason = nullptr);

// The rules readers of a parsed pack rely on: every object has at least one
// transform frame; every matrix has exactly 16 values, but for a later
// transform frame's matrix without values (the "no change" key); a mesh
// holds exactly numVertices vertices of its format's size (at most 65535 of
// them) and numIndices 16-bit indices, a multiple of 3, each below
// numVertices; later mesh frames match the first in mesh count, vertex
// counts and the layout of position and normal; texture sizes, where given,
// are positive. False with the first broken rule.
bool CheckScene(const Scene& scene, std::string* reason);
// The same rules for one item of a pack.
bool CheckMaterial(const Material& material, std::string* reason);
bool CheckGeomObject(const GeomObject& object, std::string* reason);
bool CheckLight(const Light& light, std::string* reason);
bool CheckCamera(const Camera& camera, std::string* reason);

// Bytes of one vertex of a flexible vertex format; 0 for a format without a
// position.
size_t VertexSizeOfFormat(uint32_t fvf);

// Writer helpers.
TextureImage* AddTextureImage(Scene& scene, const std::string& name, const std::string& data);
Material* AddMaterial(Scene& scene, const std::string& name);
TextureMap* AddTextureMap(Material& material, const std::string& typeName, const std::vector<std::string>& textures,
                          int addressModes = 0, int texCoordChannel = 0, int width = 0, int height = 0);
// The serialized pack; empty when a required field is missing.
std::string WriteScene(const Scene& scene);

}  // namespace ScenePack
