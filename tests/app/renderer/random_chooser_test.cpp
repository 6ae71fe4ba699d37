// RandomChooser: least-used picks in random order, no repeat of the last pick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "RandomChooser.h"

namespace {

TEST(RandomChooser, EveryElementOnceBeforeAnyTwiceAndNeverTheSameTwiceInARow) {
  for (unsigned seed : {1u, 7u, 12345u}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    RandomChooser<int> chooser;
    for (int v : {10, 20, 30, 40}) chooser.Add(v);
    int last = -1;
    for (int round = 0; round < 25; ++round) {
      std::set<int> seen;
      for (int i = 0; i < 4; ++i) {
        const int v = chooser.Next();
        EXPECT_NE(v, last);
        seen.insert(v);
        last = v;
      }
      EXPECT_EQ(seen.size(), 4u) << "round " << round;
    }
    EXPECT_EQ(chooser.UseCounts(), (std::vector<int32_t>{25, 25, 25, 25}));
  }
}

TEST(RandomChooser, OneElementEmptyChooserAndLateAdditions) {
  RandomChooser<std::string> one;
  one.Add("only");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(one.Next(), "only");
  EXPECT_EQ(one.UseCounts(), (std::vector<int32_t>{3}));

  RandomChooser<int> empty;
  EXPECT_EQ(empty.Next(), 0);
  EXPECT_EQ(empty.PickIndex(), 0);
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_TRUE(empty.UseCounts().empty());

  // An element added to a chooser in use starts at count 0: once every older
  // element has been picked, it is the next pick.
  std::srand(3);
  RandomChooser<int> chooser;
  for (int v : {1, 2, 3}) chooser.Add(v);
  for (int i = 0; i < 3; ++i) chooser.Next();
  chooser.Add(4);
  EXPECT_EQ(chooser.CurrentIndex(), -1);
  EXPECT_EQ(chooser.Next(), 4);
}

TEST(RandomChooser, CandidatesAreTheLeastUsedOutsideTheLastPick) {
  std::srand(5);
  RandomChooser<int> chooser;
  for (int v : {0, 1, 2}) chooser.Add(v);
  EXPECT_EQ(chooser.LeastUsedCandidates({2, 1, 1}), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(chooser.LeastUsedCandidates({3, 0, 5, 0}), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(chooser.RecordPick(), (std::vector<int32_t>{0, 1, 2}));  // just added: nothing excluded
  const int32_t first = chooser.PickIndex();                           // not counted
  EXPECT_EQ(chooser.UseCounts(), (std::vector<int32_t>{0, 0, 0}));
  const std::vector<int32_t> next = chooser.RecordPick();
  EXPECT_EQ(next.size(), 2u);
  for (int32_t i : next) EXPECT_NE(i, first);
}

}  // namespace
