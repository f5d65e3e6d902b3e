/*
 * Checks that checked gives a writable reference for a valid index, and throws an InternalError
 * naming the length and the index when the index equals the size.
 */
#include "platform/checked.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex {
namespace {

TEST(Checked, InRangeGivesTheElementForWriting) {
  std::vector<int> v{1, 2, 3};
  checked(v, 2) = 7;
  EXPECT_EQ(v[2], 7);
}

TEST(Checked, OutOfRangeIsABrokenInvariantWithTheLengthAndIndex) {
  const std::vector<int> v{1, 2, 3};
  std::string what;
  try {
    (void)checked(v, 3);
  } catch (const InternalError& e) {
    what = e.what();
  }
  EXPECT_EQ(what, "index out of bounds: the len is 3 but the index is 3");
}

}  // namespace
}  // namespace tolvex
