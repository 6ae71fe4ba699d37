#include "ObjectTree.h"

#include "Object.h"

size_t CollectObjectTree(Object* object, std::vector<Object*>& list) {
  // The list grows while it is walked, so it is indexed rather than iterated.
  size_t next = list.size();
  list.push_back(object);
  for (; next < list.size(); ++next) {
    for (Object* child : list[next]->GetChildren()) list.push_back(child);
  }
  return list.size();
}
