#include "geom/scene/tjunction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "geom/scene/assemble_internal.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {
namespace {

using Tri3 = std::array<std::uint32_t, 3>;

struct Lists {
  std::vector<Tri3> tris;
  std::vector<FaceTag> tags;
  std::vector<SurfaceRef> surfaces;
  std::vector<std::array<RegionTag, 2>> regions;

  // Triangle k gets tag 10 + k, surface 20 + k and regions (k, k + 1).
  explicit Lists(std::vector<Tri3> t) : tris(std::move(t)) {
    for (std::uint32_t k = 0; k < tris.size(); ++k) {
      tags.push_back(10 + k);
      surfaces.push_back(20 + k);
      regions.push_back({k, k + 1});
    }
  }
  std::expected<void, TJunctionError> repair(const std::vector<Vec3>& v, double tol) {
    return repair_t_junctions(v, tol, tris, tags, surfaces, regions);
  }
};

// Every undirected edge of the list is run once each way: no T-junction is left on a
// surface that was closed or two-sided along its interior edges.
std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed_edges(const std::vector<Tri3>& tris) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> m;
  for (const Tri3& t : tris) {
    for (int i = 0; i < 3; ++i) ++m[{t[i], t[(i + 1) % 3]}];
  }
  return m;
}

double signed_area_z(const std::vector<Vec3>& v, const Tri3& t) {
  const Vec3 &a = v[t[0]], &b = v[t[1]], &c = v[t[2]];
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Two triangles over the square's diagonal (0, 2), counterclockwise seen from +z.
const std::vector<Vec3> kSquare{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<Tri3> kSquareTris{{0, 1, 2}, {0, 2, 3}};

TEST(TJunction, ConformingListAndEmptyInputsStayAsTheyAre) {
  Lists l(kSquareTris);
  ASSERT_TRUE(l.repair(kSquare, 1e-9));
  EXPECT_EQ(l.tris, kSquareTris);
  EXPECT_EQ(l.tags, (std::vector<FaceTag>{10, 11}));

  Lists none({});
  ASSERT_TRUE(none.repair(kSquare, 1e-9));
  EXPECT_TRUE(none.tris.empty());

  // No vertices: nothing is looked at, not even the (here meaningless) triangle ids.
  Lists orphan({{0, 1, 2}});
  ASSERT_TRUE(orphan.repair({}, 1e-9));
  EXPECT_EQ(orphan.tris.size(), 1u);
}

TEST(TJunction, VertexNearAnEdgeMiddleSplitsBothTrianglesKeepingOrientationAndValues) {
  const double tol = 1e-9;
  std::vector<Vec3> v = kSquare;
  // On the diagonal, off it by tol / 2 across.
  v.push_back({0.5 + tol / 2 / 1.4142135623730951, 0.5 - tol / 2 / 1.4142135623730951, 0.0});
  // A third triangle uses vertex 4, so it is a vertex of the complex.
  v.push_back({2, 0, 0});
  Lists l({{0, 1, 2}, {0, 2, 3}, {1, 5, 4}});
  ASSERT_TRUE(l.repair(v, tol));
  ASSERT_EQ(l.tris.size(), 5u);
  for (std::size_t k = 0; k < l.tris.size(); ++k) {
    EXPECT_GT(signed_area_z(v, l.tris[k]), 0.0) << k;
  }
  // The first two triangles became two each, in place, with their values.
  EXPECT_EQ(l.tags, (std::vector<FaceTag>{10, 10, 11, 11, 12}));
  EXPECT_EQ(l.surfaces, (std::vector<SurfaceRef>{20, 20, 21, 21, 22}));
  EXPECT_EQ(l.regions[1], (std::array<RegionTag, 2>{0, 1}));
  EXPECT_EQ(l.regions[3], (std::array<RegionTag, 2>{1, 2}));
  const auto m = directed_edges(l.tris);
  EXPECT_EQ(m.count({0, 4}) + m.count({4, 0}), 2u);
  EXPECT_EQ(m.count({0, 2}) + m.count({2, 0}), 0u);
}

// A fan of long spokes: every edge passes near every vertex at the median edge length, so
// the index refines its cells; the vertex at a spoke's middle is still found.
TEST(TJunction, VertexOnASpokeOfACrowdedFanSplitsItsTwoTriangles) {
  const double tol = 1e-9;
  const int n = 200;
  std::vector<Vec3> v{{0, 0, 0}};
  for (int i = 0; i <= n; ++i) {
    const double a = 0.005 * i;
    v.push_back({10 * std::cos(a), 10 * std::sin(a), 0});
  }
  std::vector<Tri3> tris;
  for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(n); ++i) tris.push_back({0, i, i + 1});
  const std::uint32_t k = 77;  // the spoke to vertex k
  const auto mid = static_cast<std::uint32_t>(v.size());
  v.push_back({v[k][0] / 2, v[k][1] / 2, 0});
  v.push_back({v[k][0] / 2, v[k][1] / 2, 1});
  v.push_back({v[k][0] / 2 + 1, v[k][1] / 2, 1});
  tris.push_back({mid, mid + 1, mid + 2});
  Lists l(tris);
  ASSERT_TRUE(l.repair(v, tol));
  ASSERT_EQ(l.tris.size(), tris.size() + 2);
  std::size_t at_mid = 0;
  for (const Tri3& t : l.tris) at_mid += std::count(t.begin(), t.end(), mid);
  EXPECT_EQ(at_mid, 5u);
  const auto m = directed_edges(l.tris);
  EXPECT_EQ(m.count({0, k}) + m.count({k, 0}), 0u);
}

TEST(TJunction, ProjectionWithinTolOfAnEdgeEndIsNotOnTheEdge) {
  const double tol = 1e-3;
  std::vector<Vec3> v = kSquare;
  v.push_back({0.0004, 0.0004, 0.0});  // t * |d| = 0.00057 < tol from vertex 0
  v.push_back({-1, 0.5, 0});
  Lists l({{0, 1, 2}, {0, 2, 3}, {0, 4, 5}});
  const auto before = l.tris;
  ASSERT_TRUE(l.repair(v, tol));
  EXPECT_EQ(l.tris, before);
}

TEST(TJunction, CloseVerticesOnAnEdgeMergeIntoTheSmallerAndSplitLater) {
  const double tol = 1e-6;
  std::vector<Vec3> v = kSquare;
  v.push_back({0.5, 0.5, 0.0});        // 4
  v.push_back({0.5 + 3e-7, 0.5 + 3e-7, 0.0});  // 5, closer than tol to 4
  v.push_back({2, 0, 0});              // 6
  v.push_back({2, 1.5, 0});            // 7
  // Vertex 4 and 5 each belong to a triangle outside the square.
  Lists l({{0, 1, 2}, {0, 2, 3}, {1, 6, 4}, {6, 7, 5}});
  ASSERT_TRUE(l.repair(v, tol));
  for (const Tri3& t : l.tris) {
    for (const std::uint32_t x : t) EXPECT_NE(x, 5u);
  }
  // Both square triangles now share the merged vertex 4 on the diagonal.
  const auto m = directed_edges(l.tris);
  EXPECT_EQ(m.count({0, 4}), 1u);
  EXPECT_EQ(m.count({4, 0}), 1u);
  EXPECT_EQ(m.count({2, 4}) + m.count({4, 2}), 2u);
  EXPECT_EQ(l.tris.size(), 6u);
  EXPECT_EQ(l.tris.size(), l.tags.size());
  EXPECT_EQ(l.tris.size(), l.regions.size());
}

TEST(TJunction, SliverWithItsThirdCornerOnItsOwnEdgeIsRemoved) {
  const double tol = 1e-6;
  std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0.5, 1e-7, 0}, {0.5, -1, 0}};
  // The sliver (0, 1, 2) and a proper triangle below its edge (0, 1).
  Lists l({{0, 1, 2}, {1, 0, 3}});
  ASSERT_TRUE(l.repair(v, tol));
  // The sliver went; the lower triangle is split at vertex 2.
  ASSERT_EQ(l.tris.size(), 2u);
  EXPECT_EQ(l.tags, (std::vector<FaceTag>{11, 11}));
  for (const Tri3& t : l.tris) EXPECT_GT(signed_area_z(v, t), 0.0);
  const auto m = directed_edges(l.tris);
  EXPECT_EQ(m.count({1, 2}) + m.count({2, 0}), 2u);
}

// The fault a filleted box corner showed: a line with many points on it, and a sliver
// (a, b, w) whose corner w lies just off the line past b, so that b is on the sliver's
// edge (a, w) while its edge (a, b) holds the points too. Fanning the sliver at those
// points made triangles as flat as itself, whose edges held the points again; each round
// multiplied them until memory ran out. The sliver goes instead, and the complex closes
// over the line in one go. Above the line a fan covers [a, b] and a triangle [b, w];
// below it one triangle spans [a, w].
TEST(TJunction, FlatSliverPastItsEdgeGoesInsteadOfFeedingTheSplitting) {
  for (const std::uint32_t n : {1u, 5u, 30u}) {
    const double tol = 1e-9;
    // a, b, w, the apexes above [a, b] and [b, w] and below [a, w], then the points.
    std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {2, 1e-12, 0}, {0.5, 1, 0}, {1.5, 1, 0}, {1, -1, 0}};
    std::vector<std::uint32_t> line{0};
    for (std::uint32_t i = 1; i <= n; ++i) {
      line.push_back(static_cast<std::uint32_t>(v.size()));
      v.push_back({static_cast<double>(i) / (n + 1), 0, 0});
    }
    line.push_back(1);
    std::vector<Tri3> tris{{0, 1, 2}, {2, 0, 5}, {1, 2, 4}};
    for (std::size_t i = 0; i + 1 < line.size(); ++i) tris.push_back({line[i], line[i + 1], 3});
    Lists l(tris);
    ASSERT_TRUE(l.repair(v, tol)) << n;
    // The sliver went, the lower triangle became a fan over every point of the line, and
    // nothing else changed: a count bounded by the input, not a product of rounds.
    EXPECT_EQ(l.tris.size(), 2 * n + 4) << n;
    EXPECT_EQ(std::count(l.tags.begin(), l.tags.end(), 10u), 0) << n;
    EXPECT_EQ(std::count(l.tags.begin(), l.tags.end(), 11u), n + 2) << n;
    for (const Tri3& t : l.tris) EXPECT_GT(signed_area_z(v, t), 1e-13) << n;
    // Along the line every edge is run once each way.
    const auto m = directed_edges(l.tris);
    for (const auto& [e, count] : m) {
      EXPECT_EQ(count, 1) << n;
      if (v[e.first][1] == 0 && v[e.second][1] == 0) {
        EXPECT_EQ(m.count({e.second, e.first}), 1u) << n << ": " << e.first << "," << e.second;
      }
    }
  }
}

// A closed surface stays closed: every edge is run once each way.
void expect_closed(const std::vector<Tri3>& tris) {
  const auto m = directed_edges(tris);
  for (const auto& [e, count] : m) {
    EXPECT_EQ(count, 1) << e.first << "," << e.second;
    EXPECT_EQ(m.count({e.second, e.first}), 1u) << e.first << "," << e.second;
  }
}

// Two needles across one edge from a far corner F, each with its third corner within tol
// of that edge near its other end P (points that the rounding of grazing intersections
// leaves a few tolerances apart). Each was taken for a sliver that goes while its
// neighbour is split, so both went and the surface opened between them. The patch lies in
// z = 0 and is closed by a cone to a point above it.
TEST(TJunction, TwoNeedlesAcrossOneEdgeKeepTheSurfaceClosed) {
  const double tol = 1e-9;
  // F, P, the corners above and below the edge near P, the patch's outer corners, apex.
  const std::vector<Vec3> v{{10, 0, 0}, {0, 0, 0},  {1e-7, 8e-10, 0}, {1.2e-7, -8e-10, 0},
                            {0, 1, 0},  {0, -1, 0}, {5, 0, 5}};
  std::vector<Tri3> tris{{1, 0, 2}, {0, 1, 3}, {0, 4, 2}, {1, 2, 4}, {3, 1, 5}, {0, 3, 5}};
  // The patch's outline F -> U -> P -> D -> F, coned.
  for (const Tri3& t : std::vector<Tri3>{{4, 0, 6}, {1, 4, 6}, {5, 1, 6}, {0, 5, 6}}) tris.push_back(t);
  expect_closed(tris);
  Lists l(tris);
  ASSERT_TRUE(l.repair(v, tol));
  expect_closed(l.tris);
  for (const Tri3& t : l.tris) EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]);
}

// The same on the hole of a bracket whose vertex lies 2.5e-11 inside a rod's facet that
// grazes it (STEP assembly): the intersections rounded to doubles leave a cluster of
// points a few tolerances apart at the hole's vertex, fanned by needles from the far
// corners of the hole's facets. Removing one sliver left its neighbour, itself a sliver
// on another edge, to go in the same round without the split that closes over it. The
// bracket's triangles there, as welded, closed by a cone.
TEST(TJunction, ClusterOfRoundedIntersectionsAtAHoleVertexKeepsTheSurfaceClosed) {
  const double tol = 2.3886397802933787e-10;
  const std::vector<Vec3> v{
      {175, 75.711145366810285, 64.949171033008469},
      {175, 76.061544227931464, 64.886016981808808},
      {175, 75.356587119780059, 64.987268888952187},
      {175, 73.938333007773394, 64.885986518176452},
      {175, 74.288725459905265, 64.949151869498579},
      {175, 74.643275335020633, 64.987259443518568},
      {165, 125, 80},
      {165, 25, 80},
      {165, 75, 64.999999999975003},
      {170.00000000000006, 73.302806532438595, 64.651403266214473},
      {165, 72.999999999925706, 64.499999999957765},
      {165, 73.833333333343361, 64.833333333334565},
      {165.00000000654023, 74.999999999766686, 64.999999999966676},
      {165.00000000492429, 74.999999999649745, 64.999999999949964},
      {165.00000000663871, 74.999999999295184, 64.999999999899316},
      {165.00002525997235, 74.99999999982596, 64.999999999975131},
      {171.20645346752724, 74.12296782849215, 64.874709689784439},
      {170.00000000000006, 76.697193922444271, 64.65140303877304},
      {165, 77.000000000074309, 64.499999999957751},
      {167.01128765771753, 76.878193974750488, 64.560903012619775},
      {171.20646047638201, 75.877031844427961, 64.874709736510141},
      {175, 75.000022456502677, 64.999996791928183},
      {165.000000006542, 75.000000000233285, 64.999999999966676},
      {165.00000000663644, 75.000000000704489, 64.999999999899359},
      {165.0000000049242, 75.000000000350184, 64.999999999949978},
      {165, 76.166666666656624, 64.833333333334565},
      {170, 75, 100}};
  const std::vector<Tri3> tris{{18, 19, 23}, {19, 17, 23}, {23, 20, 1}, {20, 23, 17}, {23, 8, 18}, {0, 24, 23}, {23, 1, 0}, {24, 8, 23}, {22, 24, 0}, {0, 2, 22}, {22, 8, 24}, {15, 22, 21}, {15, 8, 22}, {2, 21, 22}, {5, 12, 15}, {12, 8, 15}, {4, 13, 12}, {12, 5, 4}, {13, 8, 12}, {10, 8, 14}, {9, 10, 14}, {14, 16, 9}, {16, 14, 3}, {14, 13, 4}, {4, 3, 14}, {14, 8, 13}, {8, 11, 7}, {11, 8, 10}, {7, 6, 8}, {18, 8, 25}, {25, 8, 6}, {19, 18, 26}, {17, 19, 26}, {1, 20, 26}, {20, 17, 26}, {0, 1, 26}, {2, 0, 26}, {15, 21, 26}, {21, 2, 26}, {5, 15, 26}, {4, 5, 26}, {10, 9, 26}, {9, 16, 26}, {16, 3, 26}, {3, 4, 26}, {7, 11, 26}, {11, 10, 26}, {6, 7, 26}, {18, 25, 26}, {25, 6, 26}};
  expect_closed(tris);
  Lists l(tris);
  ASSERT_TRUE(l.repair(v, tol));
  expect_closed(l.tris);
  for (const Tri3& t : l.tris) EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]);
}

TEST(TJunction, TwoJunctionEdgesOfOneTriangleAreSplitInTurn) {
  const double tol = 1e-9;
  // Triangle (0, 1, 2) with midpoints of its edges 0-1 and 1-2 used by outside triangles.
  std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}, {2, 2, 0}};
  Lists l({{0, 1, 2}, {0, 5, 3}, {3, 5, 1}, {1, 6, 4}, {4, 6, 2}});
  ASSERT_TRUE(l.repair(v, tol));
  // The big triangle is now three triangles using both midpoints.
  std::size_t from_first = 0;
  for (std::size_t k = 0; k < l.tris.size(); ++k) {
    if (l.tags[k] == 10) {
      ++from_first;
      EXPECT_GT(signed_area_z(v, l.tris[k]), 0.0);
    }
  }
  EXPECT_EQ(from_first, 3u);
  const auto m = directed_edges(l.tris);
  for (const auto& [e, count] : m) {
    EXPECT_EQ(count, 1) << e.first << "," << e.second;
  }
  // Every interior edge is run both ways.
  EXPECT_EQ(m.count({3, 1}), 1u);
  EXPECT_EQ(m.count({1, 3}), 1u);
  EXPECT_EQ(m.count({4, 1}), 1u);
  EXPECT_EQ(m.count({1, 4}), 1u);
}

TEST(TJunction, ShortAttributeListIsABrokenInvariant) {
  std::vector<Tri3> tris{{0, 1, 2}};
  std::vector<FaceTag> tags;  // one short
  std::vector<SurfaceRef> surfaces{0};
  std::vector<std::array<RegionTag, 2>> regions{{0, 1}};
  EXPECT_THROW((void)repair_t_junctions(kSquare, 1e-9, tris, tags, surfaces, regions), InternalError);
  std::vector<Tri3> bad{{0, 1, 9}};
  std::vector<FaceTag> tags1{0};
  EXPECT_THROW((void)repair_t_junctions(kSquare, 1e-9, bad, tags1, surfaces, regions), InternalError);
}

// Long edges laid over one another along a line crowded with points: every edge holds
// every point, so one round would find (and split at) the product of the two counts. The
// repair gives up with its message before holding more than its budget, the lists as
// they came in.
TEST(TJunction, CrowdOfOverlappingEdgesGivesUpWithinItsBudget) {
  constexpr std::uint32_t kEdges = 100, kPoints = 200;
  std::vector<Vec3> v;
  std::vector<Tri3> tris;
  for (std::uint32_t k = 0; k < kEdges; ++k) {
    const auto id = static_cast<std::uint32_t>(v.size());
    v.push_back({-1.0 - 0.001 * k, 0, 0});
    v.push_back({2.0 + 0.001 * k, 0, 0});
    v.push_back({0.5, 1.0 + k, 0});
    tris.push_back({id, id + 1, id + 2});
  }
  for (std::uint32_t i = 1; i <= kPoints; ++i) {
    const auto id = static_cast<std::uint32_t>(v.size());
    const double x = static_cast<double>(i) / (kPoints + 1);
    v.push_back({x, 0, 0});
    v.push_back({x, 0, 1});
    v.push_back({x + 0.001, 0, 1});
    tris.push_back({id, id + 1, id + 2});
  }
  Lists l(tris);
  const Lists before = l;
  const auto r = l.repair(v, 1e-9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "T-junction repair gave up: it would hold more than 16384 triangles or findings for "
                                 "300 triangles");
  EXPECT_EQ(l.tris, before.tris);
  EXPECT_EQ(l.tags, before.tags);
  EXPECT_EQ(l.regions, before.regions);
}

// Each round's split makes the next T-junction: p(k+1) lies on the edge from a corner x
// to p(k) that the split of round k creates, so a list of n such points needs n rounds.
// Every point is also the corner of a small triangle standing off the plane, so that it
// counts as used from the start. With s near 1 the points do not crowd together.
struct Chain {
  std::vector<Vec3> v;
  std::vector<Tri3> tris;
};

Chain junction_chain(int points) {
  Chain c;
  const Vec3 A{0, 0, 0}, B{4, 0, 0}, C{0, 4, 0};
  c.v = {A, B, C};
  c.tris.push_back({0, 1, 2});
  // After the split of the edge (A, B) at p1 the new edge (C, p1) has A and B opposite;
  // after each further split at p(k+1) on (x, p(k)), the next edge runs from one of
  // the former opposite corners (y) to p(k+1) and has x opposite.
  Vec3 x = C, y = A, p{2, 0, 0};
  const double s = 0.98;
  for (int k = 0; k < points; ++k) {
    const auto id = static_cast<std::uint32_t>(c.v.size());
    c.v.push_back(p);
    c.v.push_back({p[0], p[1], 1.0});
    c.v.push_back({p[0] + 0.01, p[1], 1.0});
    c.tris.push_back({id, id + 1, id + 2});
    const Vec3 next{x[0] + s * (p[0] - x[0]), x[1] + s * (p[1] - x[1]), 0.0};
    const Vec3 old_x = x;
    x = y;
    y = old_x;
    p = next;
  }
  return c;
}

TEST(TJunction, RepairThatNeedsMoreThan64RoundsStopsWithItsMessageAndParallelLists) {
  for (const int points : {40, 80}) {
    const Chain c = junction_chain(points);
    Lists l(c.tris);
    const auto r = l.repair(c.v, 1e-9);
    ASSERT_EQ(r.has_value(), points < kTJunctionRounds) << points;
    if (!r) {
      EXPECT_EQ(r.error().display(), "T-junction repair did not converge in 64 rounds");
    }
    // The lists as the last round left them: still parallel, every triangle proper and
    // carrying a value of the triangle it came from.
    ASSERT_EQ(l.tags.size(), l.tris.size());
    ASSERT_EQ(l.surfaces.size(), l.tris.size());
    ASSERT_EQ(l.regions.size(), l.tris.size());
    std::size_t from_big = 0;
    for (std::size_t k = 0; k < l.tris.size(); ++k) {
      const Tri3& t = l.tris[k];
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]);
      EXPECT_EQ(l.surfaces[k], l.tags[k] + 10);
      if (l.tags[k] == 10) ++from_big;
    }
    // Every round but the last splits the two triangles on one edge into four.
    const std::size_t rounds = std::min<std::size_t>(static_cast<std::size_t>(points), kTJunctionRounds);
    EXPECT_EQ(from_big, 2 + 2 * (rounds - 1)) << points;
  }
}

// Two triangles from a rounded assembly (as1-oc-214.stp), corners a few nanometres apart
// at a tolerance of 2.6e-10: the split that one round makes the next round undoes, for
// ever. The rounds stop as soon as the lists repeat, with the message and the lists that
// all 64 rounds would have left (the second of the two states of the cycle).
TEST(TJunction, RoundsThatCycleStopWithTheListsTheLastRoundWouldLeave) {
  const std::vector<Vec3> v{{46.940735500424971, 66.929724011489185, 21.500000000000007},
                            {47.499999999311768, 67.009618939901671, 21.500000000000007},
                            {47.499999999311768, 67.009618939901671, 21.499999995821469},
                            {47.499999997087315, 67.00961893984244, 21.500000045897792},
                            {47.49996137890863, 67.009617911427569, 20}};
  Lists l({{0, 1, 2}, {2, 3, 4}});
  const auto r = l.repair(v, 2.6373471519691907e-10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "T-junction repair did not converge in 64 rounds");
  EXPECT_EQ(l.tris, (std::vector<Tri3>{{0, 1, 2}, {3, 4, 2}, {3, 2, 1}}));
  EXPECT_EQ(l.tags, (std::vector<FaceTag>{10, 11, 11}));
  EXPECT_EQ(l.regions, (std::vector<std::array<RegionTag, 2>>{{0, 1}, {1, 2}, {1, 2}}));
}

// A thousand slivers a micrometre across make the median edge tiny beside one triangle a
// kilometre long, whose edges, sampled every half median, would take billions of cells.
// The cells grow until the samples stay within a few dozen per edge, and the vertex on
// the long edge is still found.
TEST(TJunction, TinyMedianEdgeBesideLongEdgesKeepsTheIndexSmall) {
  std::vector<Vec3> v{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {500, 0, 0}, {500, -1, 0}};
  std::vector<Tri3> tris{{0, 1, 2}, {3, 4, 1}};
  for (std::uint32_t k = 0; k < 1000; ++k) {
    const double x = 10.0 + k, y = 10.0;
    const auto id = static_cast<std::uint32_t>(v.size());
    v.push_back({x, y, 1.0});
    v.push_back({x + 1e-6, y, 1.0});
    v.push_back({x, y + 1e-6, 1.0});
    tris.push_back({id, id + 1, id + 2});
  }
  Lists l(tris);
  ASSERT_TRUE(l.repair(v, 1e-9));
  EXPECT_EQ(l.tris.size(), tris.size() + 1);
  EXPECT_EQ(std::count(l.tris.begin(), l.tris.end(), Tri3{0, 3, 2}) + std::count(l.tris.begin(), l.tris.end(), Tri3{2, 0, 3}) +
                std::count(l.tris.begin(), l.tris.end(), Tri3{3, 2, 0}),
            1);
}

// The repair with the edges' cells filed under keys packed into one word and under the
// keys themselves: the same lists, on a strip of squares whose two rows split their
// shared line two ways (a junction at every other vertex of it), alone and beside a far
// triangle that spreads the model over more cells than the packing holds.
TEST(TJunction, PackedCellKeysRepairAsTheKeysThemselves) {
  for (const bool far : {false, true}) {
    const int n = 300;
    std::vector<Vec3> v;
    for (int row = 0; row < 3; ++row)
      for (int i = 0; i <= 2 * n; ++i) v.push_back({0.5 * i, 0.7 * row, row == 2 ? 0.01 * (i % 3) : 0.0});
    const auto at = [&](int row, int i) { return static_cast<std::uint32_t>(row * (2 * n + 1) + i); };
    std::vector<Tri3> tris;
    for (int i = 0; i < 2 * n; i += 2) {
      tris.push_back({at(0, i), at(0, i + 2), at(1, i + 2)});
      tris.push_back({at(0, i), at(1, i + 2), at(1, i)});
    }
    for (int i = 0; i < 2 * n; ++i) {
      tris.push_back({at(1, i), at(1, i + 1), at(2, i + 1)});
      tris.push_back({at(1, i), at(2, i + 1), at(2, i)});
    }
    if (far) {
      const auto id = static_cast<std::uint32_t>(v.size());
      v.push_back({1e7, 0, 0});
      v.push_back({1e7 + 1, 0, 0});
      v.push_back({1e7, 1, 0});
      tris.push_back({id, id + 1, id + 2});
    }
    Lists packed(tris);
    ASSERT_TRUE(packed.repair(v, 1e-9));
    EXPECT_GE(packed.tris.size(), tris.size() + n);
    Lists plain(tris);
    {
      detail::UnpackedEdgeKeys guard;
      ASSERT_TRUE(plain.repair(v, 1e-9));
    }
    EXPECT_EQ(packed.tris, plain.tris) << far;
    EXPECT_EQ(packed.tags, plain.tags) << far;
    EXPECT_EQ(packed.surfaces, plain.surfaces) << far;
    EXPECT_EQ(packed.regions, plain.regions) << far;
  }
}

// The repair with the vertices of crowded cells found from the edges' side, through a
// tree of the cell's vertices, and with every vertex tested against every edge: the same
// lists, on a fan of thousands of spokes whose rim crowds each cell, with a second fan of
// half the radius on every other spoke, each of its rim vertices on a spoke of the first.
TEST(TJunction, CrowdedCellsFoundThroughATreeRepairAsEachVertexAgainstEachEdge) {
  const std::uint32_t n = 6000;
  const double pi = 3.14159265358979323846;
  std::vector<Vec3> v{{0, 0, 0}};
  for (std::uint32_t i = 0; i < n; ++i) {
    const double a = 2.0 * pi * i / n;
    v.push_back({std::cos(a), std::sin(a), 0.0});
  }
  for (std::uint32_t i = 0; i < n; i += 2) {
    const double a = 2.0 * pi * i / n;
    v.push_back({0.5 * std::cos(a), 0.5 * std::sin(a), 0.0});
  }
  std::vector<Tri3> tris;
  for (std::uint32_t i = 0; i < n; ++i) tris.push_back({0, 1 + i, 1 + (i + 1) % n});
  for (std::uint32_t i = 0; i < n / 2; ++i) tris.push_back({0, 1 + n + (i + 1) % (n / 2), 1 + n + i});
  Lists tree(tris);
  ASSERT_TRUE(tree.repair(v, 1e-9));
  EXPECT_GE(tree.tris.size(), tris.size() + n);
  Lists plain(tris);
  {
    detail::EachVertexAgainstEachEdge guard;
    ASSERT_TRUE(plain.repair(v, 1e-9));
  }
  EXPECT_EQ(tree.tris, plain.tris);
  EXPECT_EQ(tree.tags, plain.tags);
  EXPECT_EQ(tree.surfaces, plain.surfaces);
  EXPECT_EQ(tree.regions, plain.regions);
}

}  // namespace
}  // namespace tolvex::geom
