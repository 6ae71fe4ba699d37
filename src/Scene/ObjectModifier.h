// The interface of per-frame object modifiers. An object lists its modifiers
// and applies them once per frame, after its own world matrix is computed
// and before its children use it; it never owns them.
#pragma once

#include <string>

class Object;

class ObjectModifier {
 public:
  virtual void Apply(Object* object) = 0;
  virtual std::string GetName() { return "Undefined"; }
  // Whoever created a modifier deletes it, possibly through this interface.
  virtual ~ObjectModifier() = default;
};
