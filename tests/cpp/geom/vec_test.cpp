/*
 * Table test of longest_side: an empty set or a box thinner than the floor gives the floor, and
 * NaN coordinates are skipped.
 */
#include "geom/vec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tolvex::geom::vec {
namespace {

TEST(LongestSide, TakesTheLongestAxisOfTheBoxIgnoringNaNAndKeepsTheFloor) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<V3> points;
    double floor;
    double want;
  };
  // In nan_coordinate_ignored only finite values count: x spans 0 to 1, y spans 0 to 2 and z spans
  // 0 to 0.5, so y's 2 is the longest side.
  const Case cases[] = {
      {"empty", {}, 1e-12, 1e-12},
      {"one_point", {{5, 5, 5}}, 0.0, 0.0},
      {"longest_axis", {{0, 0, 0}, {1, -3, 2}}, 0.0, 3.0},
      {"nan_coordinate_ignored", {{0, 0, 0}, {1, nan, 0.5}, {nan, 2, 0}}, 0.0, 2.0},
      {"floor_above_the_box", {{0, 0, 0}, {1e-20, 0, 0}}, 1e-12, 1e-12},
  };
  for (const Case& c : cases) EXPECT_EQ(longest_side(c.points, c.floor), c.want) << c.name;
}

}  // namespace
}  // namespace tolvex::geom::vec
