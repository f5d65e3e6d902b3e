#include "geom/cdt2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/error.hpp"
#include "platform/predicates.hpp"

namespace tolvex::geom {
namespace {

using exact::Sign;

// Every alive edge that is not constrained has no neighbour corner strictly inside the
// circumcircle of its triangle.
void expect_constrained_delaunay(const Cdt& c, const ConstrainedSet& set) {
  ASSERT_EQ(c.validate(), std::nullopt);
  for (std::size_t t = 0; t < c.tris.size(); ++t) {
    if (!c.alive[t]) continue;
    for (int k = 0; k < 3; ++k) {
      const std::size_t u = c.nbrs[t][k];
      if (u == Cdt::kNone) continue;
      const std::size_t x = c.tris[t][k], y = c.tris[t][(k + 1) % 3];
      if (set.contains({std::min(x, y), std::max(x, y)})) continue;
      std::size_t h = Cdt::kNone;
      for (std::size_t v : c.tris[u]) {
        if (v != x && v != y) h = v;
      }
      const auto& p = c.points;
      EXPECT_LE(tolvex::incircle(p[c.tris[t][0]].data(), p[c.tris[t][1]].data(), p[c.tris[t][2]].data(), p[h].data()),
                0.0)
          << "edge " << x << "-" << y;
    }
  }
}

std::vector<P2> random_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<P2> pts(n);
  for (P2& p : pts) p = {u(rng), u(rng)};
  return pts;
}

TEST(Cdt, DegenerateInputsGiveNoTriangles) {
  const Cdt empty({});
  EXPECT_EQ(empty.tris.size(), 1u);
  EXPECT_TRUE(empty.triangles().empty());
  for (std::size_t n : {0u, 1u, 2u}) EXPECT_TRUE(delaunay2(random_points(n, 1)).empty());
  const Cdt line({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  EXPECT_EQ(line.validate(), std::nullopt);
  EXPECT_TRUE(line.triangles().empty());
}

TEST(Cdt, RepeatedAndNonFinitePointsAreNoVertices) {
  const double inf = std::numeric_limits<double>::infinity();
  const Cdt c({{0, 0}, {1, 0}, {0, 1}, {1, 0}, {inf, 0}, {std::nan(""), 1}, {1, 1}});
  ASSERT_EQ(c.validate(), std::nullopt);
  std::vector<std::size_t> out;
  for (std::size_t v : {3u, 4u, 5u}) {
    EXPECT_EQ(c.vert_tri[v], Cdt::kNone);
    EXPECT_FALSE(c.star(v, out));
  }
  const auto tris = c.triangles();
  EXPECT_EQ(tris.size(), 2u);
  for (const auto& t : tris) {
    for (std::size_t v : t) EXPECT_TRUE(v == 0 || v == 1 || v == 2 || v == 6);
  }
  // The super-triangle stays near the finite points.
  EXPECT_TRUE(std::isfinite(c.points[7][0]) && std::isfinite(c.points[9][1]));
}

TEST(Cdt, RandomPointsAreDelaunayAndStarsCloseAroundInteriorVertices) {
  const auto pts = random_points(2000, 7);
  const Cdt c(pts);
  expect_constrained_delaunay(c, {});
  // Euler: an interior vertex's star is a closed fan whose triangles all hold it.
  std::vector<std::size_t> out;
  std::size_t total = 0;
  for (std::size_t v = 0; v < pts.size(); ++v) {
    ASSERT_TRUE(c.star(v, out));
    for (std::size_t t : out) EXPECT_NE(std::find(c.tris[t].begin(), c.tris[t].end(), v), c.tris[t].end());
    total += out.size();
  }
  // Each alive triangle is counted once per corner (super corners excluded).
  std::size_t corners = 0;
  for (std::size_t t = 0; t < c.tris.size(); ++t) {
    if (!c.alive[t]) continue;
    for (std::size_t v : c.tris[t]) corners += v < pts.size();
  }
  EXPECT_EQ(total, corners);
}

TEST(Cdt, ForcedEdgesSurviveTheDelaunayRestoration) {
  // A long thin constraint across a random cloud, plus a short one, never crossing.
  auto pts = random_points(500, 3);
  pts.push_back({-1.5, -0.01});
  pts.push_back({1.5, 0.013});
  pts.push_back({-0.9, 0.9});
  pts.push_back({-0.2, 0.95});
  const std::size_t n = pts.size();
  const std::vector<std::pair<std::size_t, std::size_t>> segs{{n - 4, n - 3}, {n - 2, n - 1}};
  const auto [c, set] = Cdt::new_constrained(pts, segs);
  EXPECT_EQ(c.n_unforced, 0u);
  for (const auto& [a, b] : segs) {
    if (c.has_edge(a, b)) continue;
    // A segment through a point is there as parts: every part recorded and present.
    for (const auto& [x, y] : set) EXPECT_TRUE(c.has_edge(x, y) || (x == std::min(a, b) && y == std::max(a, b)));
  }
  expect_constrained_delaunay(c, set);
}

TEST(Cdt, SegmentThroughAnInputPointIsForcedAsItsTwoHalves) {
  // Point 1 lies exactly on 0-2; the triangulation around it is made so that 0-2 is no edge.
  const std::vector<P2> pts{{0, 0}, {2, 0}, {4, 0}, {2, 1}, {2, -1}, {1, 3}, {3, -3}};
  auto [c, set] = Cdt::new_constrained(pts, {{0, 2}});
  EXPECT_TRUE(c.has_edge(0, 1));
  EXPECT_TRUE(c.has_edge(1, 2));
  EXPECT_FALSE(c.has_edge(0, 2));
  EXPECT_EQ(set, (ConstrainedSet{{0, 2}, {0, 1}, {1, 2}}));
  EXPECT_EQ(c.n_unforced, 0u);
  expect_constrained_delaunay(c, set);
}

TEST(Cdt, AnEdgeThatCannotBeForcedIsCountedNotRaised) {
  // Index 3 repeats point 1 and so is no vertex: no edge can end there.
  const std::vector<P2> pts{{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
  auto [c, set] = Cdt::new_constrained(pts, {{3, 2}});
  EXPECT_EQ(c.n_unforced, 1u);
  EXPECT_FALSE(c.has_edge(3, 2));
  EXPECT_TRUE(set.contains({2, 3}));
  EXPECT_THROW((void)Cdt::new_constrained(pts, {{0, 5}}), InternalError);
}

TEST(Cdt, ConstrainedNonDelaunayDiagonalIsKept) {
  // A flat rhombus: the Delaunay diagonal is the short one (2-3); force the long one.
  const std::vector<P2> pts{{-2, 0}, {2, 0}, {0, 0.5}, {0, -0.5}};
  const Cdt plain(pts);
  EXPECT_TRUE(plain.has_edge(2, 3));
  auto [c, set] = Cdt::new_constrained(pts, {{0, 1}});
  EXPECT_TRUE(c.has_edge(0, 1));
  EXPECT_FALSE(c.has_edge(2, 3));
  c.restore_delaunay(set);
  EXPECT_TRUE(c.has_edge(0, 1));
  EXPECT_EQ(c.validate(), std::nullopt);
}

TEST(Cdt, CocircularSquareKeepsWhicheverDiagonalIsPresent) {
  for (bool other : {false, true}) {
    const std::vector<P2> pts{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Cdt c(pts);
    const bool d02 = c.has_edge(0, 2);
    EXPECT_NE(d02, c.has_edge(1, 3));
    if (other) {
      // Force the other diagonal in, then drop the constraint: restoration keeps it.
      ConstrainedSet set;
      if (d02) {
        c.force_edge(1, 3, set);
      } else {
        c.force_edge(0, 2, set);
      }
      ASSERT_NE(c.has_edge(0, 2), d02);
      c.restore_delaunay({});
      EXPECT_NE(c.has_edge(0, 2), d02);
    } else {
      c.restore_delaunay({});
      EXPECT_EQ(c.has_edge(0, 2), d02);
    }
    EXPECT_EQ(c.validate(), std::nullopt);
  }
}

TEST(Cdt, FlipKeepsNeighbourLinksConsistent) {
  const auto pts = random_points(300, 11);
  Cdt c(pts);
  std::size_t flips = 0;
  for (std::size_t t = 0; t < c.tris.size() && flips < 100; ++t) {
    if (!c.alive[t]) continue;
    for (int k = 0; k < 3; ++k) {
      if (c.flippable(t, k)) {
        c.flip(t, k);
        ++flips;
        ASSERT_EQ(c.validate(), std::nullopt) << "after flip " << flips;
        break;
      }
    }
  }
  EXPECT_EQ(flips, 100u);
  c.restore_delaunay({});
  expect_constrained_delaunay(c, {});
}

TEST(Cdt, GridWithCollinearAndCocircularPointsStaysValid) {
  std::vector<P2> pts;
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 30; ++j) pts.push_back({double(i), double(j)});
  }
  std::mt19937 rng(5);
  std::shuffle(pts.begin(), pts.end(), rng);
  const Cdt c(pts);
  expect_constrained_delaunay(c, {});
  EXPECT_EQ(c.triangles().size(), 2u * 29 * 29);
}

TEST(Cdt, OrientIsExact) {
  EXPECT_EQ(orient({0, 0}, {1, 0}, {0, 1}), Sign::Positive);
  EXPECT_EQ(orient({0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}), Sign::Zero);
  EXPECT_EQ(orient({0, 0}, {1, 1e-300}, {2, 2e-300}), Sign::Zero);
  EXPECT_EQ(orient({0, 0}, {1, 0}, {2, -1e-300}), Sign::Negative);
}

}  // namespace
}  // namespace tolvex::geom
