#include "tet/volume/points.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using tolvex::tet::volume::points::Point;
using tolvex::tet::volume::points::PointTree;

std::vector<std::uint32_t> brute(const std::vector<Point>& pts, const Point& lo, const Point& hi) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < pts.size(); ++i) {
    const Point& p = pts[i];
    bool in = true;
    for (int k = 0; k < 3; ++k) in = in && lo[k] <= p[k] && p[k] <= hi[k];
    if (in) out.push_back(i);
  }
  return out;
}

std::vector<std::uint32_t> query(const PointTree& t, const std::vector<Point>& pts, const Point& lo, const Point& hi) {
  std::vector<std::uint32_t> out;
  t.in_box(pts, lo, hi, out);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PointTree, LeavesHoldAtMostEightPoints) {
  std::vector<Point> pts;
  for (int i = 0; i < 9; ++i) pts.push_back({double(i), 0, 0});
  const PointTree eight = PointTree::over(std::span(pts).first(8));
  ASSERT_EQ(eight.nodes.size(), 1u);
  EXPECT_EQ(eight.nodes[0].kind, 1u);
  const PointTree nine = PointTree::over(pts);
  ASSERT_EQ(nine.nodes.size(), 3u);
  EXPECT_EQ(nine.nodes[0].kind, 0u);
  EXPECT_EQ(nine.nodes[1].b - nine.nodes[1].a, 4u);
  EXPECT_EQ(nine.nodes[2].b - nine.nodes[2].a, 5u);
  // The split is along x at the median: the left leaf holds x = 0..3.
  EXPECT_EQ(nine.nodes[1].max[0], 3.0);
}

// Many equal coordinates put equal points on both sides of splits; every query must
// still report each point in the box exactly once, closed bounds included.
TEST(PointTree, BoxQueriesMatchBruteForceOnHeavilyRepeatedCoordinates) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coord(0, 4);
  std::vector<Point> pts;
  for (int i = 0; i < 500; ++i) pts.push_back({double(coord(rng)), double(coord(rng)), double(coord(rng)) * 0.5});
  pts.push_back({NAN, 1, 1});
  pts.push_back({1, 1, 1});
  const PointTree tree = PointTree::over(pts);
  for (int n = 0; n < 200; ++n) {
    Point lo{double(coord(rng)), double(coord(rng)), double(coord(rng)) * 0.5};
    Point hi = lo;
    for (int k = 0; k < 3; ++k) hi[k] += coord(rng) % 3;
    ASSERT_EQ(query(tree, pts, lo, hi), brute(pts, lo, hi));
  }
  // A degenerate box at an existing point returns it and all its copies.
  const auto at = query(tree, pts, {1, 1, 1}, {1, 1, 1});
  EXPECT_EQ(at, brute(pts, {1, 1, 1}, {1, 1, 1}));
  EXPECT_TRUE(std::binary_search(at.begin(), at.end(), 501u));
  // The point with a NaN coordinate is in no box, even the whole space.
  const auto all = query(tree, pts, {-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY});
  EXPECT_EQ(all.size(), pts.size() - 1);
  EXPECT_FALSE(std::binary_search(all.begin(), all.end(), 500u));
}

}  // namespace
