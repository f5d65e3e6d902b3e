#include "geom/build/polygon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tolvex::geom {
namespace {

using exact::Sign;

double area2(const Point2& a, const Point2& b, const Point2& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

double ring_area(const Ring& r) {
  double s = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Point2& a = r[i];
    const Point2& b = r[(i + 1) % r.size()];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s / 2.0;
}

TEST(PolygonOrientation, DecidesNearlyDegenerateRingsExactly) {
  EXPECT_EQ(polygon_orientation(Ring{{0, 0}, {1, 0}, {0, 1}}), Sign::Positive);
  EXPECT_EQ(polygon_orientation(Ring{{0, 1}, {1, 0}, {0, 0}}), Sign::Negative);
  EXPECT_EQ(polygon_orientation(Ring{{0, 0}, {1, 1}, {2, 2}}), Sign::Zero);
  EXPECT_EQ(polygon_orientation(Ring{}), Sign::Zero);
  // A point a few ulps off a long diagonal: the plain shoelace sum rounds this to zero or
  // the wrong side, the exact one does not.
  const double e = std::ldexp(1.0, -50);
  EXPECT_EQ(polygon_orientation(Ring{{0.1, 0.1}, {1e8 + 0.3, 1e8 + 0.3}, {0.5, 0.5 + e}}), Sign::Positive);
  EXPECT_EQ(polygon_orientation(Ring{{0.1, 0.1}, {1e8 + 0.3, 1e8 + 0.3}, {0.5, 0.5 - e}}), Sign::Negative);
}

// The side of a point against a concave ring, decided exactly: on an edge, at a corner,
// a few ulps off an edge, and in the notch.
TEST(RingSide, IsExactOnEdgesCornersAndInNotches) {
  const Ring notch{{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
  const double e = std::ldexp(1.0, -50);
  EXPECT_EQ(ring_side(notch, {1, 0.5}), 1);
  EXPECT_EQ(ring_side(notch, {2, 3}), -1);  // in the notch
  EXPECT_EQ(ring_side(notch, {2, 0}), 0);
  EXPECT_EQ(ring_side(notch, {4, 4}), 0);
  EXPECT_EQ(ring_side(notch, {5, 0}), -1);
  // On the notch's edge (4, 4)-(2, 1), and an ulp below it (inside) or above it (in the notch).
  EXPECT_EQ(ring_side(notch, {3, 2.5}), 0);
  EXPECT_EQ(ring_side(notch, {3, 2.5 - e}), 1);
  EXPECT_EQ(ring_side(notch, {3, 2.5 + e}), -1);
  // Along the edge (0, 0)-(4, 0) by an ulp either side.
  EXPECT_EQ(ring_side(notch, {1, e}), 1);
  EXPECT_EQ(ring_side(notch, {1, -e}), -1);
}

// Contacts are found exactly, the first by its indices; with crossings only, touches are
// passed over.
TEST(RingContact, FindsTheFirstCrossingOrTouchBetweenTheRingsAsked) {
  const auto all = [](std::size_t, std::size_t) { return true; };
  const auto apart = [](std::size_t a, std::size_t b) { return a != b; };
  const Ring square{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const Ring touching{{2, 2}, {3, 2}, {3, 3}};         // at the square's corner
  const Ring crossing{{1, 1}, {3, 1}, {3, 1.5}};        // through the square's right side
  const Ring skimming{{0, 2 + 1e-15}, {1, 3}, {-1, 3}};  // just above the square's top corner
  EXPECT_FALSE(ring_contact(std::vector<Ring>{square}, all));
  EXPECT_FALSE(ring_contact(std::vector<Ring>{square, skimming}, apart));
  const auto touch = ring_contact(std::vector<Ring>{square, touching}, apart);
  ASSERT_TRUE(touch);
  EXPECT_EQ((std::array{touch->ring_a, touch->edge_a, touch->ring_b, touch->edge_b}),
            (std::array<std::size_t, 4>{0, 1, 1, 0}));
  EXPECT_FALSE(touch->crossing);
  EXPECT_EQ(touch->at, (Point2{2, 2}));
  EXPECT_FALSE(ring_contact(std::vector<Ring>{square, touching}, apart, true));
  const auto cross = ring_contact(std::vector<Ring>{square, touching, crossing}, apart, true);
  ASSERT_TRUE(cross);
  EXPECT_EQ((std::array{cross->ring_a, cross->edge_a, cross->ring_b, cross->edge_b}),
            (std::array<std::size_t, 4>{0, 1, 2, 0}));
  EXPECT_EQ(cross->at, (Point2{2, 1}));
  // Consecutive edges meet at their corner without a contact, unless one folds back.
  EXPECT_FALSE(ring_contact(std::vector<Ring>{{{0, 0}, {1, 0}, {2, 0}, {1, 1}}}, all));
  const auto fold = ring_contact(std::vector<Ring>{{{0, 0}, {2, 0}, {1, 0}, {1, 1}}}, all);
  ASSERT_TRUE(fold);
  EXPECT_EQ((std::array{fold->edge_a, fold->edge_b}), (std::array<std::size_t, 2>{0, 1}));
}

struct TriangulateCase {
  const char* name;
  Ring outer;
  std::vector<Ring> holes;
  double area;
};

class TriangulatePolygon : public ::testing::TestWithParam<TriangulateCase> {};

TEST_P(TriangulatePolygon, TilesThePolygonCounterClockwiseWithInputCornersOnly) {
  const auto& c = GetParam();
  const auto tris = triangulate_polygon(c.outer, c.holes);
  ASSERT_TRUE(tris.has_value()) << tris.error().message();
  std::vector<Point2> pts = c.outer;
  for (const Ring& h : c.holes) pts.insert(pts.end(), h.begin(), h.end());
  double total = 0.0;
  for (const auto& t : *tris) {
    for (const std::size_t i : t) ASSERT_LT(i, pts.size());
    const double a = area2(pts[t[0]], pts[t[1]], pts[t[2]]);
    EXPECT_GT(a, 0.0);
    total += a / 2.0;
    // No triangle sits inside a hole: its centroid is outside every hole's box interior.
    const Point2 m{(pts[t[0]][0] + pts[t[1]][0] + pts[t[2]][0]) / 3.0,
                   (pts[t[0]][1] + pts[t[1]][1] + pts[t[2]][1]) / 3.0};
    for (const Ring& h : c.holes) {
      double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
      for (const Point2& p : h) {
        lo_x = std::min(lo_x, p[0]), lo_y = std::min(lo_y, p[1]);
        hi_x = std::max(hi_x, p[0]), hi_y = std::max(hi_y, p[1]);
      }
      EXPECT_FALSE(m[0] > lo_x && m[0] < hi_x && m[1] > lo_y && m[1] < hi_y) << "triangle inside a hole";
    }
  }
  EXPECT_NEAR(total, c.area, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TriangulatePolygon,
    ::testing::Values(TriangulateCase{"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, 1.0},
                      TriangulateCase{"square_clockwise", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {}, 1.0},
                      TriangulateCase{"square_with_hole",
                                      {{0, 0}, {4, 0}, {4, 4}, {0, 4}},
                                      {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}},
                                      12.0},
                      TriangulateCase{"l_shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {}, 3.0},
                      TriangulateCase{"two_holes",
                                      {{0, 0}, {6, 0}, {6, 3}, {0, 3}},
                                      {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}, {{4, 1}, {5, 1}, {5, 2}, {4, 2}}},
                                      16.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TriangulatePolygonErrors, RefusesTooFewPointsNonFiniteAndCrossingRings) {
  const auto two = triangulate_polygon(Ring{{0, 0}, {1, 0}}, {});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "polygon needs at least 3 vertices");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto bad = triangulate_polygon(Ring{{0, 0}, {1, 0}, {nan, 1}}, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "polygon coordinates must be finite");

  // A bow tie: its edges cross, so the triangulation makes a corner no ring holds.
  const auto bow = triangulate_polygon(Ring{{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {});
  ASSERT_FALSE(bow.has_value());
  EXPECT_EQ(bow.error().message(), "simple polygon input produces only explicit vertices");
}

TEST(TriangulatePolygonErrors, BadRingsGiveAnErrorOrABestEffortNeverACrash) {
  const Ring outer{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<std::vector<Ring>> cases{
      {{{10, 10}, {11, 10}, {11, 11}, {10, 11}}},                              // hole outside
      {{{3, 1}, {6, 1}, {6, 3}, {3, 3}}},                                      // hole crossing the outline
      {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}, {{2, 2}, {3.5, 2}, {3.5, 3.5}, {2, 3.5}}},  // holes crossing
      {{{1, 1}, {1, 1}, {1, 1}}},                                              // a hole on one point
  };
  for (const auto& holes : cases) {
    const auto r = triangulate_polygon(outer, holes);
    if (!r) {
      EXPECT_FALSE(r.error().message().empty());
    }
  }
}

Ring square(double x0, double y0, double s) { return {{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}}; }

TEST(PolygonUnion, MergesOverlappingAndTouchingShapesAndKeepsOpenHoles) {
  {
    const std::vector<PolygonWithHoles> in{{square(0, 0, 2), {}}, {square(1, 1, 2), {}}};
    const auto out = polygon_union(in);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    ASSERT_EQ((*out)[0].size(), 1u);
    EXPECT_NEAR(ring_area((*out)[0][0]), 7.0, 1e-6);
  }
  {
    const std::vector<PolygonWithHoles> in{{square(0, 0, 1), {}}, {square(3, 0, 1), {}}};
    const auto out = polygon_union(in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 2u);
  }
  {  // two squares sharing an edge join into one rectangle
    const std::vector<PolygonWithHoles> in{{square(0, 0, 1), {}}, {square(1, 0, 1), {}}};
    const auto out = polygon_union(in);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    ASSERT_EQ((*out)[0].size(), 1u);
    EXPECT_NEAR(ring_area((*out)[0][0]), 2.0, 1e-9);
  }
  {  // a hole stays open (clockwise) while nothing covers it, and is filled otherwise
    const std::vector<PolygonWithHoles> holed{{square(0, 0, 4), {square(1, 1, 2)}}};
    const auto open = polygon_union(holed);
    ASSERT_TRUE(open.has_value());
    ASSERT_EQ(open->size(), 1u);
    ASSERT_EQ((*open)[0].size(), 2u);
    EXPECT_GT(ring_area((*open)[0][0]), 0.0);
    EXPECT_NEAR(ring_area((*open)[0][1]), -4.0, 1e-9);

    std::vector<PolygonWithHoles> filled = holed;
    filled.push_back({square(1, 1, 2), {}});
    const auto out = polygon_union(filled);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].size(), 1u);
    EXPECT_NEAR(ring_area((*out)[0][0]), 16.0, 1e-9);
  }
}

TEST(PolygonUnion, TurnsRingsToTheirRoleAndDropsShortOuterRingsWithTheirHoles) {
  Ring cw = square(0, 0, 1);
  std::reverse(cw.begin(), cw.end());
  const std::vector<PolygonWithHoles> in{{cw, {}}, {Ring{{5, 5}, {6, 5}}, {square(5, 5, 1)}}};
  const auto out = polygon_union(in);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 1u);
  EXPECT_NEAR(ring_area((*out)[0][0]), 1.0, 1e-9);
  EXPECT_TRUE(polygon_union(std::vector<PolygonWithHoles>{})->empty());
}

struct RingsWithoutArea {
  const char* name;
  std::vector<PolygonWithHoles> in;
  std::vector<double> areas;  // of the rings of the one shape left, none when nothing is
};

class PolygonUnionDrops : public ::testing::TestWithParam<RingsWithoutArea> {};

TEST_P(PolygonUnionDrops, RingsThatEncloseNothingAndNeverFails) {
  const auto out = polygon_union(GetParam().in);
  ASSERT_TRUE(out.has_value());
  const std::vector<double>& areas = GetParam().areas;
  ASSERT_EQ(out->size(), areas.empty() ? 0u : 1u);
  if (areas.empty()) return;
  ASSERT_EQ((*out)[0].size(), areas.size());
  for (std::size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(ring_area((*out)[0][i]), areas[i], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Degenerate, PolygonUnionDrops,
    ::testing::Values(
        RingsWithoutArea{"collinear", {{Ring{{0, 0}, {1, 0}, {2, 0}}, {}}}, {}},
        RingsWithoutArea{"one_point", {{Ring{{1, 1}, {1, 1}, {1, 1}}, {}}}, {}},
        RingsWithoutArea{"first_points_equal", {{Ring{{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}}}, {1.0}},
        // A hole is never filled for an outline that encloses nothing.
        RingsWithoutArea{"collinear_outline_with_a_hole", {{Ring{{0, 0}, {4, 0}, {2, 0}}, {square(1, 1, 1)}}}, {}},
        RingsWithoutArea{"beside_a_square", {{square(0, 0, 1), {}}, {Ring{{5, 5}, {6, 6}, {7, 7}}, {}}}, {1.0}},
        RingsWithoutArea{"collinear_hole", {{square(0, 0, 4), {Ring{{1, 1}, {2, 1}, {3, 1}}}}}, {16.0}},
        // Thin triangles far apart collapse on the grid of their common box.
        RingsWithoutArea{"slivers_below_the_grid",
                         {{Ring{{0, 0}, {1e-9, 0}, {0, 1e-20}}, {}},
                          {Ring{{1e6, 0}, {1e6 + 1e-9, 0}, {1e6, 1e-20}}, {}}},
                         {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PolygonUnion, PutsResultsOnTheScaledIntegerGrid) {
  // Half side 1, so e = 0 and the grid spacing is 2^-29 about the box centre (0.5, 0.5).
  const std::vector<PolygonWithHoles> in{{Ring{{0, 0}, {2, 0}, {2, 1}, {0.3, 1}}, {}}};
  const auto out = polygon_union(in);
  ASSERT_TRUE(out.has_value());
  for (const Point2& p : (*out)[0][0]) {
    const double gx = std::ldexp(p[0] - 1.0, 29), gy = std::ldexp(p[1] - 0.5, 29);
    EXPECT_EQ(gx, std::round(gx));
    EXPECT_EQ(gy, std::round(gy));
  }
}

TEST(PolygonUnion, RefusesNonFiniteCoordinates) {
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const std::vector<PolygonWithHoles> in{{Ring{{0, 0}, {1, 0}, {1, bad}}, {}}};
    const auto out = polygon_union(in);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "polygon coordinates must be finite");
  }
}

}  // namespace
}  // namespace tolvex::geom
