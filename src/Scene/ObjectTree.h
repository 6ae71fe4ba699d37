// Walks over a scene object's subtree.
#pragma once

#include <cstddef>
#include <vector>

class Object;

// Appends object, then every descendant level by level (breadth first,
// children in their order). Returns the list's length, counting entries
// that were in it before the call.
size_t CollectObjectTree(Object* object, std::vector<Object*>& list);
