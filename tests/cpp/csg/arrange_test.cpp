#include "csg/arrange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "csg/arrange_internal.hpp"
#include "csg/tri_tri.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {
namespace {

using Kind = Constraint::CarrierKind;

std::size_t n_points(const Arrangement& r, std::size_t i) { return r.triangulations[i].points.size(); }

TEST(Arrange, EmptySoupGivesAnEmptyArrangement) {
  const auto r = arrange({});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->triangulations.empty());
  EXPECT_TRUE(r->constraints.empty());
}

TEST(Arrange, TrianglesCrossingAlongASegmentCutEachOtherOnTheOthersPlane) {
  const Tri a{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const Tri b{{1, 1, -1}, {1, 1, 1}, {2, -1, 0}};
  const auto r = arrange({a, b});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->constraints[0].size(), 1u);
  ASSERT_EQ(r->constraints[1].size(), 1u);
  EXPECT_EQ(r->constraints[0][0].kind, Kind::Plane);
  EXPECT_EQ(r->constraints[0][0].carrier, (std::array<Vec3, 3>{b.a, b.b, b.c}));
  EXPECT_EQ(r->constraints[1][0].carrier, (std::array<Vec3, 3>{a.a, a.b, a.c}));
  // The cut splits each triangle; every piece keeps the input's orientation.
  EXPECT_GE(r->triangulations[0].tris.size(), 3u);
  EXPECT_EQ(r->triangulations[0].orientation, a.projection_axis().second);
}

TEST(Arrange, VertexTouchingAnInteriorAddsThePointToBoth) {
  const Tri a{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const Tri b{{3, 3, 2}, {1, 1, 0}, {3, 0, 2}};
  const auto r = arrange({a, b});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->constraints[0].empty());
  EXPECT_TRUE(r->constraints[1].empty());
  EXPECT_EQ(n_points(*r, 0), 4u);
  EXPECT_EQ(r->triangulations[0].tris.size(), 3u);
  // b's own corner: the point merges with it.
  EXPECT_EQ(n_points(*r, 1), 3u);
}

TEST(Arrange, CoplanarOverlapGivesLineConstraintsForTheOthersEdges) {
  const Tri a{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const Tri b{{1, 1, 0}, {5, 1, 0}, {1, 5, 0}};
  const auto r = arrange({a, b});
  ASSERT_TRUE(r.has_value());
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(r->constraints[i].empty());
    for (const auto& c : r->constraints[i]) EXPECT_EQ(c.kind, Kind::Line);
  }
  // b's edges (1,1)-(5,1) and (1,5)-(1,1) lie partly in a, the hypotenuse is outside.
  EXPECT_EQ(r->constraints[0].size(), 2u);
}

TEST(Arrange, CoplanarEdgeTouchingAtOnePointAddsAPoint) {
  const Tri a{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const Tri b{{2, 2, 0}, {5, 5, 0}, {2, 6, 0}};  // touches a's hypotenuse at (2, 2)
  const auto r = arrange({a, b});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->constraints[0].empty());
  EXPECT_EQ(n_points(*r, 0), 4u);
}

struct SkipCase {
  const char* name;
  Tri a, b;
  bool skip;
};

const SkipCase kSkipCases[] = {
    {"closed_mesh_neighbours", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}, true},
    {"coplanar_on_opposite_sides_of_the_shared_edge",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
     {{1, 0, 0}, {0, 0, 0}, {0, -1, 0}},
     true},
    {"coplanar_folded_onto_the_shared_edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 0}, {1, 1, 0}}, false},
    {"shared_vertex_rest_above", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 1, 1}, {-1, 2, 3}}, true},
    {"shared_vertex_crossing", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 0, 0}, {1, 1, 1}, {1, 0, -1}}, false},
    {"separated_by_the_plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 2}, {0, 1, 1}}, true},
    {"same_triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, false},
    // Neighbours across an edge in the tilted plane x + y + z = 1, where orient3d's filter
    // cannot place the third corner: exactly in the plane, and just off it on either side
    // of the shared edge (meeting only along it, whichever side).
    {"tilted_coplanar_on_opposite_sides", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 0}, {1, 0, 0}, {1, 1, -1}}, true},
    {"tilted_coplanar_folded", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 0}, {1, 0, 0}, {0.25, 0.25, 0.5}}, false},
    {"tilted_just_off_the_plane_on_the_opposite_side",
     {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
     {{0, 1, 0}, {1, 0, 0}, {1, 1, -1 + 0x1p-52}},
     true},
    {"tilted_just_off_the_plane_folded",
     {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
     {{0, 1, 0}, {1, 0, 0}, {0.25, 0.25, 0.5 + 0x1p-53}},
     true},
};

class AdjacencySkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(AdjacencySkip, SettlesPairsThatMeetOnlyAtSharedVertices) {
  EXPECT_EQ(adjacency_skip(GetParam().a, GetParam().b), GetParam().skip);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdjacencySkip, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The quick answer for triangles that share one corner, beside the full intersection:
// where the quick test says they meet only at the corner, the intersection says the same,
// and the arrangement leaves both uncut.
TEST(Arrange, PairsMeetingOnlyAtASharedCornerAgreeWithTheFullIntersection) {
  struct Case {
    const char* name;
    Tri a, b;
    bool only_corner;
  };
  const Case cases[] = {
      {"other_corners_of_a_above_b", {{0, 0, 0}, {1, 1, 1}, {-1, 2, 3}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true},
      {"b_crosses_a_plane_but_a_stays_above_b", {{0, 0, 0}, {1, 1, 1}, {1, -1, 1}}, {{0, 0, 0}, {2, 0.5, 0}, {-1, 2, 0}}, true},
      {"a_crosses_b", {{0, 0, 0}, {1, 1, 1}, {1, 0, -1}}, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, false},
      {"a_corner_in_b_plane", {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, false},
      {"shared_edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
      {"nothing_shared", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
      {"negative_zero_corner", {{-0.0, 0, 0}, {1, 1, 1}, {-1, 2, 3}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::meet_only_at_a_shared_corner(c.a, c.b), c.only_corner) << c.name;
    if (!c.only_corner) continue;
    for (bool swapped : {false, true}) {
      const TriTriIsect x = swapped ? tri_tri_intersection(c.b, c.a) : tri_tri_intersection(c.a, c.b);
      ASSERT_EQ(x.kind, TriTriIsect::Kind::Point) << c.name;
      ASSERT_TRUE(x.a.is_explicit()) << c.name;
      EXPECT_EQ(*x.a.explicit_coords(), (Vec3{0, 0, 0})) << c.name;
      const auto r = swapped ? arrange({c.b, c.a}) : arrange({c.a, c.b});
      ASSERT_TRUE(r.has_value()) << c.name;
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(n_points(*r, i), 3u) << c.name;
        EXPECT_TRUE(r->constraints[i].empty()) << c.name;
      }
    }
  }
}

// The pair tests with the triangles' projections given (the arrangements work them out
// once per triangle) beside the same tests working them out: triangles on a small grid, in
// the axis planes (where the plane sides come from comparisons) and tilted, so that corners
// are shared, lie in the other's plane, on its edges and across it.
TEST(Arrange, PairTestsWithKnownProjectionsAgreeWithTheGeneralOnes) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> grid(0, 3);
  auto point = [&] { return Vec3{double(grid(rng)), double(grid(rng)), double(grid(rng))}; };
  auto triangle = [&](int flat) {
    for (;;) {
      Tri t{point(), point(), point()};
      if (flat < 3) t.a[flat] = t.b[flat] = t.c[flat] = double(grid(rng));
      if (!t.is_degenerate()) return t;
    }
  };
  std::vector<Tri> tris;
  for (int k = 0; k < 240; ++k) tris.push_back(triangle(k % 4));
  std::size_t flat_sides = 0, met = 0;
  for (const Tri& a : tris) {
    const auto pa = a.projection_axis();
    for (const Tri& b : tris) {
      const auto pb = b.projection_axis();
      const std::array<Sign, 3> general = plane_signs(a, b);
      ASSERT_EQ(plane_signs(a, b, pa), general) << debug_text(a) << debug_text(b);
      for (int v = 0; v < 3; ++v) {
        const Vec3& q = v == 0 ? b.a : v == 1 ? b.b : b.c;
        ASSERT_EQ(general[v], exact::sign_of(tolvex::orient3d(a.a.data(), a.b.data(), a.c.data(), q.data())));
      }
      flat_sides += a.a[int(pa.first)] == a.b[int(pa.first)] && a.a[int(pa.first)] == a.c[int(pa.first)];
      std::array<Sign, 3> s0, s1;
      const bool skip = detail::skip_with_sides(a, b, s0);
      ASSERT_EQ(detail::skip_with_sides(a, b, s1, pa), skip) << debug_text(a) << debug_text(b);
      ASSERT_EQ(s0, s1);
      if (skip) continue;
      const TriTriIsect x = tri_tri_intersection(a, b, s0);
      const TriTriIsect y = tri_tri_intersection(a, b, s0, pa, pb);
      ASSERT_EQ(x.kind, y.kind) << debug_text(a) << debug_text(b);
      ASSERT_TRUE(x.a == y.a && x.b == y.b) << debug_text(a) << debug_text(b);
      met += x.kind == TriTriIsect::Kind::Point || x.kind == TriTriIsect::Kind::Segment;
    }
  }
  EXPECT_GT(flat_sides, 10000u);
  EXPECT_GT(met, 5000u);
}

TEST(Arrange, ClipCoplanarEdgeReturnsThePartInsideAlongTheSegment) {
  const Tri t{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  auto r = clip_coplanar_edge(t, {-1, 1, 0}, {5, 1, 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r->first.approx(), (Vec3{0, 1, 0}));
  EXPECT_EQ(*r->second.approx(), (Vec3{3, 1, 0}));
  // Reversed direction, reversed ends.
  r = clip_coplanar_edge(t, {5, 1, 0}, {-1, 1, 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r->first.approx(), (Vec3{3, 1, 0}));
  // Along an edge of the triangle: the shared part, ends as vertices.
  r = clip_coplanar_edge(t, {-2, 0, 0}, {2, 0, 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(Point3::coincides(r->first, Point3(0, 0, 0)));
  EXPECT_TRUE(Point3::coincides(r->second, Point3(2, 0, 0)));
  EXPECT_FALSE(clip_coplanar_edge(t, {5, 5, 0}, {6, 7, 0}).has_value());
}

TEST(Arrange, PairSearchListsEveryMeetingPairOnce) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::vector<Box6> boxes(300);
  for (auto& b : boxes) {
    for (int d = 0; d < 3; ++d) {
      b[d] = u(rng);
      b[d + 3] = b[d] + u(rng) * 0.15;
    }
  }
  boxes[5] = boxes[17];  // identical boxes meet
  auto pairs = candidate_pairs(boxes);
  std::vector<ItemPair> want;
  for (std::uint32_t i = 0; i < boxes.size(); ++i)
    for (std::uint32_t j = i + 1; j < boxes.size(); ++j)
      if (boxes_meet(boxes[i], boxes[j])) want.emplace_back(i, j);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, want);
}

// Later stages number the pieces of the arrangement by the order of the candidate pairs,
// so the order is part of the result, not only the set.
TEST(Arrange, PairSearchListsPairsInTheTreesTraversalOrder) {
  // Eight unit-high boxes along x, each meeting only its neighbours, given out of order:
  // the root splits them into the four lowest and the four highest centres, and a leaf
  // keeps its items by centre. Pairs: the first leaf's (s outer, t inner), the second
  // leaf's, then the pairs across the two leaves.
  const double x_of[8] = {5, 2, 7, 0, 3, 6, 1, 4};
  std::vector<Box6> boxes;
  for (double x : x_of) boxes.push_back({x, 0, 0, x + 1.5, 1, 1});
  const std::vector<ItemPair> want{{3, 6}, {1, 6}, {1, 4}, {0, 7}, {0, 5}, {2, 5}, {4, 7}};
  EXPECT_EQ(candidate_pairs(boxes), want);
}

TEST(Arrange, FlatPairSearchKeepsTheOrderOfTheOwnedTreeAtAnyThreadCount) {
  // The flat tree of the arrangement beside the owned tree of build_bvh and self_pairs:
  // the same pairs in the same order, also with many equal centres and above the size
  // from which the search runs in parallel pieces.
  for (const std::size_t n : {std::size_t{37}, std::size_t{3000}, std::size_t{20000}}) {
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    std::uniform_int_distribution<int> grid(0, 40);
    std::vector<Box6> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
      Box6& b = boxes[i];
      for (int d = 0; d < 3; ++d) {
        // Every third box on a coarse grid, so that centres tie on every axis.
        b[d] = i % 3 == 0 ? 0.25 * grid(rng) : u(rng);
        b[d + 3] = b[d] + (i % 3 == 0 ? 0.3 : u(rng) * 0.04 * std::cbrt(20000.0 / static_cast<double>(n)));
      }
    }
    std::vector<std::uint32_t> items(n);
    for (std::uint32_t i = 0; i < n; ++i) items[i] = i;
    const Bvh root = build_bvh(items, boxes);
    std::vector<ItemPair> want;
    self_pairs(root, boxes, want);
    ASSERT_FALSE(want.empty());
    for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      ThreadLimit limit(threads);
      EXPECT_EQ(candidate_pairs(boxes), want) << n << " boxes, " << threads << " threads";
    }
  }
}

TEST(Arrange, PairSearchWithGroupsLeavesOutPairsOfOneGroupInTheSameOrder) {
  // Groups that fill whole subtrees (slabs along x, fans whose boxes all meet at their
  // centre) are pruned as subtrees, the rest pair by pair: either way the pairs left are
  // those of the search without groups, in its order.
  for (const std::size_t n : {std::size_t{37}, std::size_t{3000}, std::size_t{20000}}) {
    std::mt19937_64 rng(n + 1);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    std::vector<Box6> boxes(n);
    std::vector<std::uint32_t> groups(n);
    for (std::size_t i = 0; i < n; ++i) {
      Box6& b = boxes[i];
      if (i % 2 == 0) {
        // A fan about (5, 5, z) for z = 0 or 10: each box spans from the centre to its rim.
        const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
        const double z = i % 4 == 0 ? 0.0 : 10.0;
        b = {std::fmin(5.0, 5 + 4 * std::cos(a)), std::fmin(5.0, 5 + 4 * std::sin(a)), z,
             std::fmax(5.0, 5 + 4 * std::cos(a)), std::fmax(5.0, 5 + 4 * std::sin(a)), z};
        groups[i] = z == 0.0 ? 100 : 101;
      } else {
        for (int d = 0; d < 3; ++d) {
          b[d] = u(rng);
          b[d + 3] = b[d] + u(rng) * 0.05;
        }
        groups[i] = i % 7 == 0 ? static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(b[0] / 2.5);
      }
    }
    std::vector<ItemPair> want;
    for (const ItemPair& p : candidate_pairs(boxes)) {
      if (groups[p.first] != groups[p.second]) want.push_back(p);
    }
    ASSERT_FALSE(want.empty());
    for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      ThreadLimit limit(threads);
      EXPECT_EQ(candidate_pairs(boxes, groups), want) << n << " boxes, " << threads << " threads";
    }
  }
}

TEST(Arrange, BrokenBoxesStopWithTheirMessages) {
  std::vector<std::uint32_t> none;
  std::vector<Box6> boxes;
  try {
    build_bvh(none, boxes);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "non-empty");
  }
  const double nan = std::nan("");
  std::vector<Tri> soup;
  for (int i = 0; i < 6; ++i) soup.push_back({{double(i), 0, 0}, {i + 1.0, 0, 0}, {double(i), 1, 0}});
  soup[3] = {{nan, 0, 0}, {nan, 0, 0}, {nan, 1, 0}};
  // A soup outside the kernel's range is the caller's input, refused before any box.
  const auto r = arrange(soup);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "facet 3: coordinate NaN is not a finite number");
}

TEST(Arrange, RangeErrorNamesTheFirstRefusedFacetOfALongSoup) {
  // Long enough to be checked in many blocks; the refused facets sit in later blocks.
  std::vector<Tri> soup;
  for (int i = 0; i < 40000; ++i) soup.push_back({{double(i), 0, 0}, {i + 1.0, 0, 0}, {double(i), 1, 0}});
  EXPECT_FALSE(range_error(soup).has_value());
  std::vector<Tri> bad = soup;
  bad[33000].c[2] = std::nan("");
  bad[17000].b[1] = 1e300;
  bad[25000].a[0] = -std::numeric_limits<double>::infinity();
  const auto r = range_error(bad);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->facet, 17000u);
  EXPECT_NE(r->message.find("is beyond 2^128"), std::string::npos) << r->message;
  // A box too small for the kernel, however many facets span it.
  std::vector<Tri> tiny;
  for (int i = 0; i < 40000; ++i) tiny.push_back({{i * 0x1p-160, 0, 0}, {0, 0x1p-160, 0}, {0, 0, 0}});
  const auto small = range_error(tiny);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->facet, 0u);
  EXPECT_EQ(small->message.rfind("the model spans only", 0), 0u) << small->message;
}

TEST(Arrange, ErrorShowsTheFacetThenTheMessage) {
  EXPECT_EQ((ArrangeError{"vertex 3 coincides with a corner", 12}.display()), "facet 12: vertex 3 coincides with a corner");
}

// Two interpenetrating finely split surfaces: a fan of thin triangles crossing a grid of
// triangles gives hundreds of crossings.
std::vector<Tri> crossing_model() {
  std::vector<Tri> out;
  const int n = 24;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = i, y = j;
      out.push_back({{x, y, 0.1 * i}, {x + 1, y, 0.1 * i}, {x, y + 1, 0.1 * i}});
      out.push_back({{x + 1, y, 0.1 * i}, {x + 1, y + 1, 0.1 * i}, {x, y + 1, 0.1 * i}});
    }
  for (int k = 0; k < 40; ++k) {
    const double a = 0.07 * k + 0.013;
    out.push_back({{12.2, 11.7, -3}, {12.2 + 16 * std::cos(a), 11.7 + 16 * std::sin(a), 4}, {12.1, 11.9, 5.3}});
  }
  return out;
}

TEST(Arrange, SameArrangementOnOneThreadAndMany) {
  const auto soup = crossing_model();
  std::optional<Arrangement> one;
  {
    tolvex::ThreadLimit limit(1);
    auto r = arrange(soup);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    one = std::move(*r);
  }
  const auto many = arrange(soup);
  ASSERT_TRUE(many.has_value());
  std::size_t n_constraints = 0;
  for (std::size_t i = 0; i < soup.size(); ++i) {
    const auto& x = one->triangulations[i];
    const auto& y = many->triangulations[i];
    ASSERT_TRUE(x.points == y.points);
    ASSERT_EQ(x.tris, y.tris);
    ASSERT_EQ(one->constraints[i].size(), many->constraints[i].size());
    for (std::size_t k = 0; k < one->constraints[i].size(); ++k) {
      EXPECT_EQ(one->constraints[i][k].carrier, many->constraints[i][k].carrier);
      EXPECT_TRUE(one->constraints[i][k].a == many->constraints[i][k].a);
    }
    n_constraints += many->constraints[i].size();
  }
  EXPECT_GT(n_constraints, 400u);
}

TEST(Arrange, CutItemsAloneAreTriangulatedAsInTheFullArrangement) {
  // The arrangement of the cut items alone beside the full one of the same soup: the
  // items left out are exactly those whose full triangulation is the triangle itself,
  // and every other item's triangulation and constraints are the same.
  const auto soup = crossing_model();
  const auto full = arrange(soup);
  ASSERT_TRUE(full.has_value());
  for (const bool keep : {false, true}) {
    const auto lean = detail::arrange_cut(soup, keep);
    ASSERT_TRUE(lean.has_value());
    ASSERT_EQ(lean->slot.size(), soup.size());
    std::size_t n_uncut = 0, next = 0;
    for (std::size_t i = 0; i < soup.size(); ++i) {
      const auto& f = full->triangulations[i];
      const bool whole = f.points.size() == 3 && f.tris.size() == 1 && full->constraints[i].empty();
      if (whole) {
        ASSERT_EQ(lean->slot[i], detail::CutArrangement::kUncut) << i;
        ++n_uncut;
        EXPECT_TRUE(f.points[0] == Point3(soup[i].a) && f.points[1] == Point3(soup[i].b) && f.points[2] == Point3(soup[i].c));
        EXPECT_EQ(f.tris[0], (std::array<std::size_t, 3>{0, 1, 2}));
        continue;
      }
      // The cut items in item order.
      ASSERT_EQ(lean->slot[i], next) << i;
      const auto& l = lean->triangulations[next];
      EXPECT_TRUE(l.points == f.points) << i;
      EXPECT_EQ(l.tris, f.tris) << i;
      if (keep) {
        ASSERT_EQ(lean->constraints[next].size(), full->constraints[i].size()) << i;
        for (std::size_t k = 0; k < full->constraints[i].size(); ++k)
          EXPECT_TRUE(lean->constraints[next][k].a == full->constraints[i][k].a);
      }
      ++next;
    }
    EXPECT_EQ(lean->triangulations.size(), next);
    EXPECT_EQ(lean->constraints.size(), keep ? next : 0);
    EXPECT_GT(n_uncut, 100u);
    EXPECT_GT(next, 40u);
  }
}

TEST(Arrange, AZeroAreaTriangleThatNothingCutStopsTheArrangement) {
  // An uncut triangle gets no triangulation but is still checked.
  std::vector<Tri> soup = crossing_model();
  soup.push_back({{100, 100, 100}, {101, 101, 101}, {102, 102, 102}});
  for (const bool full : {false, true}) {
    try {
      if (full) {
        (void)arrange(soup);
      } else {
        (void)detail::arrange_cut(soup, false);
      }
      ADD_FAILURE() << "no error";
    } catch (const InternalError& e) {
      EXPECT_NE(std::string(e.what()).find("degenerate (zero-area) triangle"), std::string::npos) << e.what();
    }
  }
}

// The box tree's branch-free selection must leave what std::nth_element leaves: the nth
// item of the total order in place, the ones before it below and the rest above, on the
// orders that trouble quickselect (ties, sorted runs, organ pipes) and at every size
// around its cut-over to std::nth_element.
TEST(BoxTreeSelect, LeavesTheNthItemOfTheOrderWithTheLesserOnesBefore) {
  struct Item {
    std::array<double, 3> centre;
    std::uint32_t index;
  };
  const auto fill = [](int shape, std::size_t n, std::mt19937& rng) {
    std::vector<Item> v(n);
    std::uniform_real_distribution<double> u(-1, 1);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(i);
      double c = 0;
      switch (shape) {
        case 0: c = u(rng); break;                                       // random
        case 1: c = 0.5; break;                                          // all tied
        case 2: c = x; break;                                            // sorted
        case 3: c = -x; break;                                           // reversed
        case 4: c = std::min(x, static_cast<double>(n) - x); break;      // organ pipe
        case 5: c = static_cast<double>(i % 3); break;                   // few values
      }
      v[i] = {{u(rng), c, u(rng)}, static_cast<std::uint32_t>((i * 7919) % n)};
    }
    return v;
  };
  std::mt19937 rng(5);
  const int axis = 1;
  const auto before = [axis](const Item& x, const Item& y) {
    return x.centre[axis] < y.centre[axis] || (x.centre[axis] == y.centre[axis] && x.index < y.index);
  };
  for (int shape = 0; shape < 6; ++shape) {
    for (const std::size_t n : {1u, 2u, 32u, 33u, 34u, 100u, 4097u}) {
      for (const std::size_t k : {std::size_t{0}, n / 2, n - 1}) {
        SCOPED_TRACE(testing::Message() << "shape " << shape << " n " << n << " k " << k);
        std::vector<Item> v = fill(shape, n, rng);
        std::vector<Item> sorted = v;
        std::sort(sorted.begin(), sorted.end(), before);
        detail::select_nth(v.data(), v.data() + k, v.data() + n, axis, before);
        ASSERT_EQ(v[k].index, sorted[k].index);
        for (std::size_t i = 0; i < k; ++i) ASSERT_TRUE(before(v[i], v[k])) << i;
        for (std::size_t i = k + 1; i < n; ++i) ASSERT_FALSE(before(v[i], v[k])) << i;
      }
    }
  }
}

}  // namespace
}  // namespace tolvex::csg
