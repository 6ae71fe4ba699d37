// What geometry objects and the static-object octree need of the scene that
// holds them, beyond what their meshes need: its root, its objects in
// registration-map order, its material map and its object registration.
#pragma once

#include <functional>
#include <string>

#include "MeshSeams.h"

class Material;
class Object;

class GeometryScene : public MeshScene {
 public:
  // The root of the object tree ("SceneRoot").
  virtual Object* GetRootObject() = 0;
  // Every registered object, in the scene's object-map order.
  virtual void ForEachObject(const std::function<void(Object*)>& function) = 0;
  // Enters a material under name (the scene owns it from then on).
  virtual void AddMaterial(const std::string& name, Material* material) = 0;
  // Registers an object with the scene (its parts join the render list).
  virtual void AddObject(Object* object) = 0;

 protected:
  ~GeometryScene() = default;
};
