/*
 * Checks exact membership in a set of paths when adding and looking up alternate. A lookup between
 * two rounds of Add must not hide paths added later.
 */
#include "engine/check/PathSet.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {

namespace {

// Paths added between lookups are found as well as those sorted before.
TEST(PathSetTest, FindsExactlyThePathsAddedWhenever) {
  PathSet set;
  EXPECT_FALSE(set.Contains("a"));
  for (const char* path : {"data/b.pak", "a.dll", "data/a.pak"}) set.Add(path);
  EXPECT_TRUE(set.Contains("a.dll"));
  // A prefix of a stored path is not a member.
  EXPECT_FALSE(set.Contains("a"));
  EXPECT_FALSE(set.Contains("a.dll2"));
  // Counting down adds these out of sorted order.
  for (int i = 99; i >= 0; --i) set.Add("late/" + std::to_string(i));
  set.Add("");
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(set.Contains("late/" + std::to_string(i))) << i;
  for (const char* path : {"data/b.pak", "a.dll", "data/a.pak", ""}) EXPECT_TRUE(set.Contains(path)) << path;
  EXPECT_FALSE(set.Contains("late/100"));
  EXPECT_FALSE(set.Contains("data"));
}

}  // namespace

}  // namespace updater
