#include "csg/selfcheck.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace tolvex::csg {
namespace {

using Pairs = std::vector<std::array<std::uint32_t, 2>>;
using Tris = std::vector<std::array<std::uint32_t, 3>>;

struct SelfCase {
  const char* name;
  std::vector<Vec3> points;
  Tris tris;
  Pairs want;
};

const SelfCase kCases[] = {
    {"closed_tetrahedron",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
     {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}},
     {}},
    {"shared_edge_folded_in_one_plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 0, 3}}, {{0, 1}}},
    {"shared_edge_unfolded", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, -1, 0}}, {{0, 1, 2}, {1, 0, 3}}, {}},
    {"shared_edge_bent", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.5, 1}}, {{0, 1, 2}, {1, 0, 3}}, {}},
    {"shared_vertex_crossing_elsewhere",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 1}, {1, 0, -1}},
     {{0, 1, 2}, {0, 3, 4}},
     {{0, 1}}},
    {"shared_vertex_touching_only_there",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 1}, {-1, 2, 3}},
     {{0, 1, 2}, {0, 3, 4}},
     {}},
    // The second crosses the first's plane, the first stays on one side of the second's:
    // they meet only at the shared corner, in either order.
    {"shared_vertex_one_stays_on_one_side",
     {{0, 0, 0}, {1, 1, 1}, {1, -1, 1}, {2, 0.5, 0}, {-1, 2, 0}},
     {{0, 1, 2}, {0, 3, 4}},
     {}},
    {"shared_vertex_one_stays_on_one_side_swapped",
     {{0, 0, 0}, {1, 1, 1}, {1, -1, 1}, {2, 0.5, 0}, {-1, 2, 0}},
     {{0, 3, 4}, {0, 1, 2}},
     {}},
    {"coplanar_fan_around_a_vertex", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}, {}},
    {"coplanar_at_a_vertex_with_edges_pointing_one_way",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, -1, 0}},
     {{0, 1, 2}, {0, 3, 4}},
     {{0, 1}}},
    {"coplanar_overlapping_at_a_vertex",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0}, {3, 0.5, 0}},
     {{0, 1, 2}, {0, 4, 3}},
     {{0, 1}}},
    {"unconnected_touching_at_one_point",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 1}, {2, 1, 0}},
     {{0, 1, 2}, {3, 4, 5}},
     {{0, 1}}},
    {"unconnected_coplanar_nested",
     {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}},
     {{0, 1, 2}, {3, 4, 5}},
     {{0, 1}}},
    {"unconnected_coplanar_apart",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}},
     {{0, 1, 2}, {3, 4, 5}},
     {}},
    {"unconnected_coplanar_collinear_edges_touching",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {1, -1, 0}},
     {{0, 1, 2}, {3, 4, 5}},
     {{0, 1}}},
    {"listed_twice", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 0, 1}}, {{0, 1}}},
    {"zero_area", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {{0, 1, 3}, {0, 1, 2}}, {{1, 1}}},
};

class ImproperPairs : public ::testing::TestWithParam<SelfCase> {};

TEST_P(ImproperPairs, ReportsContactsTheConnectivityDoesNotAllow) {
  const SelfCase& c = GetParam();
  EXPECT_EQ(improper_pairs(c.points, c.tris), c.want);
  // The verdict does not depend on which triangle comes first.
  Tris swapped(c.tris.rbegin(), c.tris.rend());
  Pairs want;
  const auto last = static_cast<std::uint32_t>(c.tris.size() - 1);
  for (auto [i, j] : c.want) want.push_back({std::min(last - i, last - j), std::max(last - i, last - j)});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(improper_pairs(c.points, swapped), want);
  detail::EveryEdgePair general;
  EXPECT_EQ(improper_pairs(c.points, c.tris), c.want);
  // A pair asked on its own, either way round, gets the verdict it gets in the mesh.
  if (c.tris.size() == 2) {
    const auto tri = [&](std::size_t t) {
      return Tri{c.points[c.tris[t][0]], c.points[c.tris[t][1]], c.points[c.tris[t][2]]};
    };
    const bool want = std::find(c.want.begin(), c.want.end(), std::array<std::uint32_t, 2>{0, 1}) != c.want.end();
    EXPECT_EQ(meet_improperly(c.tris[0], tri(0), c.tris[1], tri(1)), want);
    EXPECT_EQ(meet_improperly(c.tris[1], tri(1), c.tris[0], tri(0)), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImproperPairs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The box tree and the sweep find the same pairs of meeting boxes, so the same result, on
// a soup of random triangles that meet in every way.
TEST(SelfCheck, BoxTreeAndSweepAgree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 4.0);
  std::uniform_int_distribution<std::uint32_t> pick(0, 59);
  std::vector<Vec3> points;
  for (int i = 0; i < 60; ++i) points.push_back({u(rng), u(rng), std::floor(u(rng))});
  Tris tris;
  for (int t = 0; t < 300; ++t) tris.push_back({pick(rng), pick(rng), pick(rng)});
  const Pairs tree = detail::improper_pairs(points, tris, detail::PairSearch::Tree);
  EXPECT_GT(tree.size(), 100u);
  EXPECT_EQ(tree, detail::improper_pairs(points, tris, detail::PairSearch::Sweep));
  EXPECT_EQ(tree, detail::improper_pairs(points, tris, detail::PairSearch::Cells));
  detail::EveryEdgePair general;
  EXPECT_EQ(tree, improper_pairs(points, tris));
  EXPECT_EQ(tree, improper_pairs(points, tris));
}

TEST(SelfCheck, EmptyMeshHasNoPairs) { EXPECT_TRUE(improper_pairs({}, {}).empty()); }

TEST(SelfCheck, IndexBeyondThePointsStops) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_THROW(improper_pairs(pts, Tris{{0, 1, 3}}), InternalError);
}

// A grid of unit squares with a second, tilted grid passing through it: many crossings,
// plus duplicates listed in both orders.
TEST(SelfCheck, SortedDistinctAndTheSameOnOneThreadAndMany) {
  std::vector<Vec3> pts;
  Tris tris;
  const int n = 20;
  auto grid = [&](double tilt, double dz) {
    const auto base = static_cast<std::uint32_t>(pts.size());
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) pts.push_back({double(i), double(j), dz + tilt * i});
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const std::uint32_t v = base + static_cast<std::uint32_t>(j * (n + 1) + i);
        tris.push_back({v, v + 1, v + n + 2});
        tris.push_back({v, v + n + 2, v + n + 1});
      }
  };
  grid(0.0, 0.0);
  grid(0.05, -0.4);
  tris.push_back(tris[7]);
  tris.push_back({tris[9][2], tris[9][0], tris[9][1]});
  Pairs one;
  {
    tolvex::ThreadLimit limit(1);
    one = improper_pairs(pts, tris);
  }
  const Pairs many = improper_pairs(pts, tris);
  EXPECT_EQ(one, many);
  EXPECT_GT(many.size(), 100u);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
  EXPECT_TRUE(std::adjacent_find(many.begin(), many.end()) == many.end());
  EXPECT_TRUE(std::binary_search(many.begin(), many.end(), std::array<std::uint32_t, 2>{7, 2 * 2 * n * n}));
}

// Discs fanned out from their centres through a ring of quads, the spokes thin enough
// that their boxes cover much of a disc: one alone, one overlapping it in its plane, one
// tilted through both, and one whose spokes are repeated the other way round. The grid
// of the cells each triangle may meet finds the pairs that the box tree finds.
TEST(SelfCheck, CellsFindTheBoxTreesPairsOnFannedDiscs) {
  std::vector<Vec3> pts;
  Tris tris;
  const double pi = 3.14159265358979323846;
  const auto disc = [&](const Vec3& centre, int n, double radius, double tilt, bool twice) {
    const auto base = static_cast<std::uint32_t>(pts.size());
    pts.push_back(centre);
    for (int ring = 1; ring <= 2; ++ring)
      for (int i = 0; i < n; ++i) {
        const double a = 2.0 * pi * i / n;
        const double r = radius * ring / 2.0 * (i % 3 == 0 ? 1.1 : 1.0);
        pts.push_back({centre[0] + r * std::cos(a), centre[1] + r * std::sin(a), centre[2] + tilt * r * std::cos(a)});
      }
    const auto at = [&](int ring, int i) { return base + 1 + static_cast<std::uint32_t>((ring - 1) * n + i % n); };
    for (int i = 0; i < n; ++i) {
      tris.push_back({base, at(1, i), at(1, i + 1)});
      if (twice) tris.push_back({base, at(1, i + 1), at(1, i)});
      tris.push_back({at(1, i), at(2, i), at(2, i + 1)});
      tris.push_back({at(1, i), at(2, i + 1), at(1, i + 1)});
    }
  };
  disc({0, 0, 0}, 64, 1.0, 0.0, false);
  EXPECT_TRUE(detail::improper_pairs(pts, tris, detail::PairSearch::Tree).empty());
  EXPECT_TRUE(detail::improper_pairs(pts, tris, detail::PairSearch::Cells).empty());
  disc({0.6, 0.2, 0}, 48, 0.9, 0.0, false);
  disc({-0.3, 0.1, 0}, 40, 0.8, 0.7, false);
  disc({0.2, -0.9, 0.5}, 36, 0.5, 0.0, true);
  const Pairs tree = detail::improper_pairs(pts, tris, detail::PairSearch::Tree);
  EXPECT_GT(tree.size(), 1000u);
  EXPECT_EQ(tree, detail::improper_pairs(pts, tris, detail::PairSearch::Cells));
  EXPECT_EQ(tree, improper_pairs(pts, tris));
  // The same with every pair of coplanar triangles tested through all their edges.
  detail::EveryEdgePair general;
  EXPECT_EQ(tree, improper_pairs(pts, tris));
}

// A prism of many sides, its wall of long slivers side by side and its caps fanned, with a
// second such wall sunk through one cap, a tilted plane cut through both walls and a
// sliver repeated the other way round: the slivers that find each other through the tree
// of their boxes, beside the fanned caps that the cells serve, give the box tree's pairs.
TEST(SelfCheck, CellsFindTheBoxTreesPairsOnTheWallsOfAFinePrism) {
  std::vector<Vec3> pts;
  Tris tris;
  const double pi = 3.14159265358979323846;
  const auto prism = [&](int n, double radius, double z0, double z1) {
    const auto base = static_cast<std::uint32_t>(pts.size());
    pts.push_back({0, 0, z0});
    pts.push_back({0, 0, z1});
    for (int i = 0; i < n; ++i) {
      const double a = 2.0 * pi * i / n;
      pts.push_back({radius * std::cos(a), radius * std::sin(a), z0});
      pts.push_back({radius * std::cos(a), radius * std::sin(a), z1});
    }
    const auto low = [&](int i) { return base + 2 + 2 * static_cast<std::uint32_t>(i % n); };
    for (int i = 0; i < n; ++i) {
      tris.push_back({low(i), low(i + 1), low(i + 1) + 1});
      tris.push_back({low(i), low(i + 1) + 1, low(i) + 1});
      tris.push_back({base, low(i + 1), low(i)});
      tris.push_back({base + 1, low(i) + 1, low(i + 1) + 1});
    }
  };
  prism(600, 1.0, 0.0, 1.0);
  const Pairs clean = detail::improper_pairs(pts, tris, detail::PairSearch::Tree);
  EXPECT_TRUE(clean.empty());
  EXPECT_EQ(clean, detail::improper_pairs(pts, tris, detail::PairSearch::Cells));
  prism(500, 0.999, 0.5, 1.5);
  const auto base = static_cast<std::uint32_t>(pts.size());
  pts.insert(pts.end(), {{-2, -2, 0.2}, {2, -2, 0.9}, {2, 2, 0.9}, {-2, 2, 0.2}});
  tris.push_back({base, base + 1, base + 2});
  tris.push_back({base, base + 2, base + 3});
  tris.push_back({tris[40][1], tris[40][0], tris[40][2]});
  const Pairs tree = detail::improper_pairs(pts, tris, detail::PairSearch::Tree);
  EXPECT_GT(tree.size(), 1000u);
  EXPECT_EQ(tree, detail::improper_pairs(pts, tris, detail::PairSearch::Cells));
  detail::EveryEdgePair general;
  EXPECT_EQ(tree, improper_pairs(pts, tris));
}

// Coplanar fans around one centre, in an axis plane and a tilted one, the centre first,
// middle or last among a triangle's corners and the spokes of some fans crossing others':
// the turns taken from the projections and the intersection skipped in one plane give
// the pairs that the general intersection and turns measured anew give.
TEST(SelfCheck, SharedCornerInOnePlaneAgreesWithTheGeneralForm) {
  const double pi = 3.14159265358979323846;
  for (const double tilt : {0.0, 0.3}) {
    std::vector<Vec3> pts{{0.5, -0.25, 1.0}};
    Tris tris;
    const int n = 24;
    for (int i = 0; i < n; ++i) {
      const double a = 2.0 * pi * i / n, r = i % 2 == 0 ? 1.0 : 0.7;
      pts.push_back({0.5 + r * std::cos(a), -0.25 + r * std::sin(a), 1.0 + tilt * r * std::cos(a)});
    }
    const auto at = [&](int i) { return 1 + static_cast<std::uint32_t>(i % n); };
    for (int i = 0; i < n; ++i) {
      // Neighbours, then wider fans that overlap their neighbours, either way round.
      const std::uint32_t c = 0, u = at(i), v = at(i + 1), w = at(i + 3);
      const Tris more{{c, u, v}, {u, c, v}, {u, v, c}, {c, w, u}, {w, c, u}, {u, w, c}};
      tris.insert(tris.end(), more.begin() + (i % 3), more.begin() + (i % 3) + 1);
      tris.insert(tris.end(), more.begin() + 3 + (i % 3), more.begin() + 4 + (i % 3));
    }
    const Pairs fast = improper_pairs(pts, tris);
    EXPECT_GT(fast.size(), 10u);
    detail::EveryEdgePair general;
    EXPECT_EQ(fast, improper_pairs(pts, tris));
  }
}

}  // namespace
}  // namespace tolvex::csg
