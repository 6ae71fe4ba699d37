// The room as the generator builds it, before it is written as a scene pack:
// textures (kept as images for the preview renderer), materials, objects
// with their meshes and animation, lights and cameras.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Geometry.h"
#include "Image.h"

namespace content {

struct TextureDef {
  std::string name;  // file name with extension, as materials refer to it
  Image image;
  int quality = 88;  // JPEG quality
  std::string bytes; // the encoded file
};

struct MapDef {
  std::string type;  // "Diffuse", "Alpha", "Bump", "DiffuseAlpha" ...
  int addressModes = 0;
  int channel = 0;
  std::vector<std::string> textures;
};

struct MaterialDef {
  std::string name;
  Color diffuse{1, 1, 1, 1}, ambient{1, 1, 1, 1}, specular{0, 0, 0, 1}, emissive{0, 0, 0, 1};
  float power = 0;
  bool twoSided = false;
  int alphaRef = 0;
  std::vector<MapDef> maps;
  // How the preview draws it: additive (flames, halo) or not at all.
  bool additive = false;
};

struct ObjectDef {
  std::string name;
  std::string parent = "Scene Root";
  std::vector<std::pair<int, M4>> keys;                    // local transform frames (ms); the first is the rest pose
  std::vector<std::pair<int, std::vector<Mesh>>> frames;   // mesh frames (ms), meshes in local space
  bool previewHidden = false;                              // hidden at load, or drawn by the product itself
};

struct LightDef {
  std::string name;
  std::string parent = "Scene Root";
  M4 local;
  Color diffuse;
  float range = 5000, attenConst = 0, attenLinear = 0, attenQuad = 0;
};

struct CameraDef {
  std::string name;
  M4 world;
  float fovY = 0.8f, aspect = 4.0f / 3.0f, zNear = 50, zFar = 20000;
};

struct SceneModel {
  std::vector<TextureDef> textures;
  std::vector<MaterialDef> materials;
  std::vector<ObjectDef> objects;
  std::vector<LightDef> lights;
  std::vector<CameraDef> cameras;
  Color ambient{0, 0, 0, 1};

  const TextureDef* FindTexture(const std::string& name) const;
  const MaterialDef* FindMaterial(const std::string& name) const;
  const ObjectDef* FindObject(const std::string& name) const;
  // World matrix of an object or light by following parents (lights and
  // objects share the name space).
  M4 World(const std::string& name) const;
};

// Builds the whole room.
void BuildRoom(SceneModel& scene);
// Encodes every texture (in parallel).
void EncodeTextures(SceneModel& scene);
// The serialized scene pack.
std::string WritePack(const SceneModel& scene);
// A software rendering of a camera's view, for the preview still.
Image RenderPreview(const SceneModel& scene, const std::string& camera, int width, int height, int supersample);

}  // namespace content
