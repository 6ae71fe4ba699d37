// The breadth-first walk over an object's subtree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Object.h"
#include "ObjectTree.h"

namespace {

// Joins the names with single spaces, so a whole walk can be compared as one string.
std::string Names(const std::vector<Object*>& list) {
  std::string names;
  for (Object* o : list) names += (names.empty() ? "" : " ") + o->GetName();
  return names;
}

TEST(CollectObjectTree, LevelByLevelAfterWhatTheListHeld) {
  Object root("root"), a("a"), b("b"), a1("a1"), a2("a2"), b1("b1"), a11("a11"), other("other");
  root.AddChild(&a);
  root.AddChild(&b);
  a.AddChild(&a1);
  a.AddChild(&a2);
  b.AddChild(&b1);
  a1.AddChild(&a11);

  // The list already holds an unrelated object; the walk appends after it and leaves it in place.
  std::vector<Object*> list{&other};
  // The result is 8, the list's new size, which counts "other" plus the seven subtree objects
  // taken level by level: root; a, b; a1, a2, b1; a11.
  EXPECT_EQ(CollectObjectTree(&root, list), 8u);
  EXPECT_EQ(Names(list), "other root a b a1 a2 b1 a11");

  // A leaf given an empty list yields only itself.
  std::vector<Object*> leaf;
  EXPECT_EQ(CollectObjectTree(&a11, leaf), 1u);
  EXPECT_EQ(Names(leaf), "a11");

}

}  // namespace
