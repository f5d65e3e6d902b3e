#include "tet/surface/fill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tet/surface/level_grid.hpp"
#include "tet/surface/planar_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using fixtures::Picture;

Box2 box_of(const std::vector<P2>& pts) {
  Box2 b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const P2& p : pts) {
    b.min_x = std::min(b.min_x, p[0]);
    b.min_y = std::min(b.min_y, p[1]);
    b.max_x = std::max(b.max_x, p[0]);
    b.max_y = std::max(b.max_y, p[1]);
  }
  return b;
}

TEST(CvtFill, ASizeFarAboveTheExtentPlacesNothing) {
  const Picture pic = fixtures::sampled({fixtures::rectangle_loop(0, 0, 3, 2)}, [](const P2&) { return 1.0; });
  const PipRows rows = PipRows::build(pic.loops);
  const auto fill = cvt_fill(pic.points, box_of(pic.points), 1.0, [](const P2&) { return 1e3; },
                             [&](const P2& q) { return rows.contains(q); });
  EXPECT_TRUE(fill.empty());
}

// With a constant size every leaf is one h0 cell, so the candidates are the lattice nodes
// (i, j) with 1 <= i < nx and 1 <= j < ny, placed in (i, j) order when they keep half a
// size from every boundary point; an inside test that admits only lattice nodes keeps the
// relaxation from moving them.
TEST(CvtFill, ConstantSizePlacesTheLatticeNodesInIndexOrder) {
  Picture pic = fixtures::sampled({fixtures::rectangle_loop(0, 0, 10, 6)}, [](const P2&) { return 1.0; });
  // Node (3, 2) lies exactly half a size from the first extra point and stays; node
  // (6, 3) lies 0.4 from the second and goes.
  pic.points.push_back({3.5, 2});
  pic.points.push_back({6.4, 3});
  const PipRows rows = PipRows::build(pic.loops);
  const auto on_lattice = [&](const P2& q) {
    return rows.contains(q) && q[0] == std::floor(q[0]) && q[1] == std::floor(q[1]);
  };
  const auto fill = cvt_fill(pic.points, box_of(pic.points), 1.0, [](const P2&) { return 1.0; }, on_lattice);
  std::vector<P2> expected;
  for (int i = 1; i < 10; ++i) {
    for (int j = 1; j < 6; ++j) {
      if (!(i == 6 && j == 3)) expected.push_back({double(i), double(j)});
    }
  }
  EXPECT_EQ(fill, expected);
}

// Whatever the relaxation does, a fill point is inside, and with a constant size h at
// least h / 2 from every boundary point and every other fill point.
TEST(CvtFill, PointsStayInsideAndSpacedAroundHolesAndConcaveCorners) {
  struct Case {
    const char* name;
    std::vector<fixtures::Loop> polygons;
    double h;
  };
  const std::vector<Case> cases = {
      {"square with a square hole", {fixtures::rectangle_loop(0, 0, 10, 10), fixtures::rectangle_loop(3, 3, 7, 7)}, 0.7},
      {"L-shape", {{{{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}}, false}}, 0.5},
      {"annulus", {fixtures::circle(0, 0, 5), fixtures::circle(0.5, 0, 2)}, 0.4},
  };
  for (const Case& c : cases) {
    const Picture pic = fixtures::sampled(c.polygons, [&](const P2&) { return c.h; });
    const PipRows rows = PipRows::build(pic.loops);
    const auto fill = cvt_fill(pic.points, box_of(pic.points), c.h, [&](const P2&) { return c.h; },
                               [&](const P2& q) { return rows.contains(q); });
    // About one point per h x h cell of the area, less the band along the boundary.
    EXPECT_GT(static_cast<double>(fill.size()), 0.4 * pic.area / (c.h * c.h)) << c.name;
    EXPECT_LT(static_cast<double>(fill.size()), 1.2 * pic.area / (c.h * c.h)) << c.name;
    for (std::size_t k = 0; k < fill.size(); ++k) {
      const P2& p = fill[k];
      ASSERT_TRUE(rows.contains(p)) << c.name << ": fill point " << k;
      for (const P2& b : pic.points) ASSERT_GE(std::hypot(p[0] - b[0], p[1] - b[1]), 0.5 * c.h) << c.name;
      for (std::size_t l = 0; l < k; ++l) {
        ASSERT_GE(std::hypot(p[0] - fill[l][0], p[1] - fill[l][1]), 0.5 * c.h) << c.name << ": " << k << ", " << l;
      }
    }
  }
}

// A size growing away from one corner gives denser points there.
TEST(CvtFill, GradedSizeGivesDenserPointsWhereTheSizeIsSmall) {
  const auto size = [](const P2& p) { return 0.2 + 0.15 * std::hypot(p[0], p[1]); };
  const Picture pic = fixtures::sampled({fixtures::rectangle_loop(0, 0, 10, 10)}, size);
  const PipRows rows = PipRows::build(pic.loops);
  const auto fill = cvt_fill(pic.points, box_of(pic.points), 0.2, size, [&](const P2& q) { return rows.contains(q); });
  std::size_t near = 0, far = 0;
  for (const P2& p : fill) {
    ASSERT_TRUE(rows.contains(p));
    if (p[0] < 5 && p[1] < 5) ++near;
    if (p[0] >= 5 && p[1] >= 5) ++far;
  }
  EXPECT_GT(near, 3 * far);
  EXPECT_GT(far, 0u);
}

// A diamond in its box, with the size of a fine edge beyond it (as the field gives beyond
// a face whose chart box is twice its area): given the segments, the quadtree leaves the
// outside unrefined and asks the size there far less, and the points are those of the
// search over the whole box.
TEST(CvtFill, SegmentsSpareTheBoxOutsideTheDomainAndKeepThePoints) {
  const double h0 = 0.004;
  const fixtures::Loop diamond{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, false};
  const Picture pic = fixtures::sampled({diamond}, [&](const P2&) { return h0; });
  const PipRows rows = PipRows::build(pic.loops);
  const auto inside = [&](const P2& q) { return rows.contains(q); };
  std::size_t asked = 0;
  const auto size = [&](const P2& q) {
    ++asked;
    const double d = 1 - std::fabs(q[0]) - std::fabs(q[1]);
    return d < 0 ? h0 : std::fmin(h0 + 0.5 * d, 0.2);
  };
  const auto whole = cvt_fill(pic.points, box_of(pic.points), h0, size, inside);
  const std::size_t asked_whole = asked;
  asked = 0;
  const auto spared = cvt_fill(pic.points, box_of(pic.points), h0, size, inside, pic.segments);
  EXPECT_EQ(spared, whole);
  EXPECT_LT(asked * 4, asked_whole) << asked << " of " << asked_whole;
}

}  // namespace
}  // namespace tolvex::tet::surface
