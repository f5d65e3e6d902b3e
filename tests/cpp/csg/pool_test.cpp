/*
 * Checks that VertexPool gives one index per exact position, whatever the point's kind (plain
 * doubles, a line-plane crossing or a triangle parameter). New positions get consecutive indices
 * in order of first insertion. Points whose rounded doubles match but whose exact positions differ
 * keep separate indices. A point with no position throws InternalError.
 */
#include "csg/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/error.hpp"

namespace tolvex::csg {
namespace {

using exact::Point3;

TEST(VertexPool, OnePositionOneIndexWhateverItsDescription) {
  VertexPool pool;
  EXPECT_EQ(pool.insert(Point3(1, 0, 2)), 0u);
  EXPECT_EQ(pool.insert(Point3(1, 0, 2)), 0u);
  EXPECT_EQ(pool.insert(Point3(0, 0.0, 1)), 1u);
  // -0.0 and 0.0 are one position, so this is index 1 again.
  EXPECT_EQ(pool.insert(Point3(-0.0, -0.0, 1)), 1u);
  // (1, 0, 2) as the crossing of a line with a plane, and as a point of a triangle.
  EXPECT_EQ(pool.insert(Point3(Point3::Lpi{{1, 0, -5}, {1, 0, 5}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}})), 0u);
  // a + 0.5·(b − a) + 0·(c − a) = (1, 0, 2), so index 0.
  EXPECT_EQ(pool.insert(Point3(Point3::TriParam{{0, 0, 2}, {2, 0, 2}, {0, 2, 2}, 0.5, 0.0})), 0u);
  EXPECT_EQ(pool.size(), 2u);
}

TEST(VertexPool, DistinctPointsThatRoundAlikeKeepTheirOwnIndices) {
  VertexPool pool;
  // Its y is 1e-300 · 1e-300, which rounds to 0 though it is not exactly zero.
  const Point3 off(Point3::TriParam{{0, 0, 0}, {1, 0, 0}, {0, 1e-300, 0}, 0.5, 1e-300});
  ASSERT_EQ(off.approx(), (exact::Vec3{0.5, 0, 0}));
  EXPECT_EQ(pool.insert(Point3(0.5, 0, 0)), 0u);
  EXPECT_EQ(pool.insert(off), 1u);
  EXPECT_EQ(pool.insert(off), 1u);
  EXPECT_EQ(pool.insert(Point3(0.5, -0.0, 0)), 0u);
}

TEST(VertexPool, PointWithoutPositionIsRefused) {
  VertexPool pool;
  // A line parallel to the plane: weight zero.
  const Point3 none(Point3::Lpi{{0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_THROW(pool.insert(none), InternalError);
}

TEST(VertexPool, ManyPointsKeepFirstInsertionOrder) {
  VertexPool pool;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> u(0, 30);
  std::vector<std::array<int, 3>> seen;
  for (int i = 0; i < 3000; ++i) {
    const std::array<int, 3> p{u(rng), u(rng), u(rng)};
    auto it = std::find(seen.begin(), seen.end(), p);
    // The index of the earlier equal point, or the next new index if there is none.
    const std::size_t want = it == seen.end() ? seen.size() : static_cast<std::size_t>(it - seen.begin());
    if (it == seen.end()) seen.push_back(p);
    ASSERT_EQ(pool.insert(Point3(p[0], p[1], p[2])), want);
  }
  EXPECT_EQ(pool.points().size(), seen.size());
}

}  // namespace
}  // namespace tolvex::csg
