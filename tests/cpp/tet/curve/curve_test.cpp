#include "tet/curve/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "tet/curve/kinds.hpp"
#include "tet/curve/curve_fixtures.hpp"

namespace {

using namespace curve_fixtures;  // NOLINT
using tolvex::tet::curve::ArcSample;
using tolvex::tet::curve::ArcTable;
using tolvex::tet::curve::CircleCurve;
using tolvex::tet::curve::closest_arc;
using tolvex::tet::curve::Curve;
using tolvex::tet::curve::PolylineCurve;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PolylineCurve, MakeDropsRepeatedPointsAndRefusesTooFewOrNonFinite) {
  struct Case {
    const char* name;
    std::vector<V3> points;
    std::optional<std::vector<double>> lengths;  // none: no curve
  };
  const std::vector<Case> cases{
      {"empty", {}, std::nullopt},
      {"one point", {{1, 2, 3}}, std::nullopt},
      {"two identical points", {{1, 2, 3}, {1, 2, 3}}, std::nullopt},
      {"a repeated first point", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, std::vector<double>{0, 1}},
      {"repeats inside and at the end", {{0, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 4, 0}, {3, 4, 0}},
       std::vector<double>{0, 3, 7}},
      {"a point within 1e-15 of the last kept one", {{0, 0, 0}, {1, 0, 0}, {1, 5e-16, 0}, {2, 0, 0}},
       std::vector<double>{0, 1, 2}},
      {"a closed ring keeps its repeated first point last", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}},
       std::vector<double>{0, 1, 2, 2 + std::sqrt(2.0)}},
      // Non-finite coordinates would give a NaN or infinite length and NaN points.
      {"a NaN coordinate", {{0, 0, 0}, {kNaN, 0, 0}, {1, 0, 0}}, std::nullopt},
      {"an infinite coordinate", {{0, 0, 0}, {kInf, 0, 0}, {1, 0, 0}}, std::nullopt},
      {"a length past the double range", {{-1.5e308, 0, 0}, {1.5e308, 0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto poly = PolylineCurve::make(c.points);
    ASSERT_EQ(poly.has_value(), c.lengths.has_value()) << c.name;
    if (!poly) continue;
    EXPECT_EQ(poly->lengths(), *c.lengths) << c.name;
    EXPECT_EQ(poly->points().size(), c.lengths->size()) << c.name;
    EXPECT_EQ(poly->length(), c.lengths->back()) << c.name;
    EXPECT_EQ(poly->points().front(), c.points.front()) << c.name;
  }
}

TEST(PolylineCurve, AnArcLengthAtAPointBelongsToTheSegmentEndingThere) {
  const std::vector<double> lengths{0, 1, 2, 3};
  struct Case {
    double s;
    std::size_t seg;
  };
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{0.5, 0}, Case{1, 0}, Case{1.0000001, 1}, Case{2, 1},
                       Case{2.5, 2}, Case{3, 2}, Case{7, 2}, Case{kNaN, 0}}) {
    EXPECT_EQ(PolylineCurve::seg(lengths, c.s), c.seg) << c.s;
  }
  // Equal lengths (a step too small to change the sum) never give an empty segment.
  EXPECT_EQ(PolylineCurve::seg(std::vector<double>{0, 1, 1, 2}, 1.0), 0u);
  EXPECT_THROW(PolylineCurve::seg(std::vector<double>{0}, 0.0), tolvex::InternalError);
}

TEST(PolylineCurve, PointsTangentsAndRadiiAlongAnLShape) {
  const auto poly = *PolylineCurve::make(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ASSERT_EQ(poly.length(), 2.0);
  struct Case {
    double s;
    V3 point;
    V3 tangent;
    double radius;
  };
  const double corner = std::sqrt(2.0) / 2.0;
  for (const Case& c : {Case{-3, {0, 0, 0}, {1, 0, 0}, kInf}, Case{0, {0, 0, 0}, {1, 0, 0}, kInf},
                        Case{0.4, {0.4, 0, 0}, {1, 0, 0}, kInf}, Case{0.9, {0.9, 0, 0}, {1, 0, 0}, corner},
                        Case{1, {1, 0, 0}, {1, 0, 0}, corner}, Case{1.1, {1, 0.1, 0}, {0, 1, 0}, corner},
                        Case{1.6, {1, 0.6, 0}, {0, 1, 0}, kInf}, Case{2, {1, 1, 0}, {0, 1, 0}, kInf},
                        Case{9, {1, 1, 0}, {0, 1, 0}, kInf}}) {
    const auto d = poly.ders_at(c.s);
    EXPECT_NEAR(dist(poly.point_at(c.s), c.point), 0.0, 1e-15) << c.s;
    EXPECT_EQ(d.point, poly.point_at(c.s)) << c.s;
    EXPECT_EQ(d.d1, c.tangent) << c.s;
    EXPECT_EQ(d.d2, (V3{0, 0, 0})) << c.s;
    if (std::isinf(c.radius)) {
      EXPECT_EQ(poly.radius_at(c.s), kInf) << c.s;
    } else {
      EXPECT_NEAR(poly.radius_at(c.s), c.radius, 1e-15) << c.s;
    }
  }
  const auto straight = *PolylineCurve::make(std::vector<V3>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  for (double s : {0.0, 1.0, 1.8, 2.7, straight.length()}) EXPECT_EQ(straight.radius_at(s), kInf) << s;
}

TEST(ArcTable, MapsArcLengthBackToTheParameterAndClamps) {
  const ArcTable table({2.0, 1.5, 1.0}, {0.0, 3.0, 4.0});
  struct Case {
    double s;
    double t;
  };
  for (const Case c : {Case{0, 2.0}, Case{-1, 2.0}, Case{kNaN, 2.0}, Case{1.5, 1.75}, Case{3, 1.5}, Case{3.5, 1.25},
                       Case{4, 1.0}, Case{100, 1.0}}) {
    EXPECT_DOUBLE_EQ(table.t(c.s), c.t) << c.s;
  }
  // A flat stretch of the table (equal lengths) answers its first parameter.
  EXPECT_EQ(ArcTable({0.0, 1.0, 2.0}, {0.0, 0.0, 1.0}).t(0.0), 0.0);
  EXPECT_THROW(ArcTable({0.0}, {0.0}), tolvex::InternalError);
  EXPECT_THROW(ArcTable({0.0, 1.0}, {0.0}), tolvex::InternalError);
}

// A full circle of radius 2 in the tilted frame, starting at angle 0, and its table of
// 65 samples (the last equal to the first).
struct ClosedCircle {
  Frame f;
  CircleCurve curve{f.centre, f.e, f.w, 2.0, 0.0, 2.0 * kPi};
  std::vector<ArcSample> table;
  ClosedCircle() {
    const int n = 64;
    for (int i = 0; i <= n; ++i) {
      const double s = curve.length() * i / n;
      table.push_back({s, curve.point_at(s)});
    }
    // The seam's two entries share one point, so the first is the nearest of the two.
    table.back().point = table.front().point;
  }
};

TEST(ClosestArc, FindsTheNearestCurvePoint) {
  const ClosedCircle c;
  const double len = c.curve.length();
  struct Case {
    const char* name;
    double angle;   // of the query point about the centre
    double offset;  // its distance from the curve, outwards (negative: inwards)
    double want;    // arc length
  };
  const std::vector<Case> cases{
      {"between samples, outside", 1.0, 0.3, 2.0},
      {"between samples, inside", 2.5, -0.7, 5.0},
      {"on a sample", 2.0 * kPi * 10 / 64, 0.0, len * 10 / 64},
      {"just after the seam", 0.01, 0.2, 0.02},
      // The nearest sample is the first one, yet the nearest curve point lies at the far
      // end of the parametrisation.
      {"just before the seam", -0.01, 0.2, len - 0.02},
  };
  for (const Case& k : cases) {
    const V3 p = on_ellipse(c.f, 2.0 + k.offset, 2.0 + k.offset, k.angle);
    EXPECT_NEAR(closest_arc(c.curve, c.table, p), k.want, 1e-9) << k.name;
  }
}

TEST(ClosestArc, OpenCurveStaysInsideItsRange) {
  const Frame f;
  const CircleCurve quarter(f.centre, f.e, f.w, 1.0, 0.0, kPi / 2);
  std::vector<ArcSample> table;
  for (int i = 0; i <= 16; ++i) table.push_back({quarter.length() * i / 16, quarter.point_at(quarter.length() * i / 16)});
  // Beyond either end the nearest point is that end; an open curve has no seam to cross.
  EXPECT_EQ(closest_arc(quarter, table, on_ellipse(f, 1.5, 1.5, -0.3)), 0.0);
  EXPECT_EQ(closest_arc(quarter, table, on_ellipse(f, 1.5, 1.5, kPi / 2 + 0.3)), quarter.length());
  EXPECT_NEAR(closest_arc(quarter, table, on_ellipse(f, 0.5, 0.5, 0.7)), 0.7, 1e-9);
}

TEST(ClosestArc, TrivialTablesAndBadOnes) {
  const ClosedCircle c;
  const V3 p = on_ellipse(c.f, 3.0, 3.0, 1.0);
  EXPECT_EQ(closest_arc(c.curve, {}, p), 0.0);
  const std::vector<ArcSample> one{{1.25, c.curve.point_at(1.25)}};
  EXPECT_EQ(closest_arc(c.curve, one, p), 1.25);
  // A query point that is not a number has no nearest entry: the first one stands.
  EXPECT_EQ(closest_arc(c.curve, c.table, V3{kNaN, 0, 0}), 0.0);
  std::vector<ArcSample> reversed(c.table.rbegin(), c.table.rend());
  EXPECT_THROW(closest_arc(c.curve, reversed, c.table[20].point), tolvex::InternalError);
}

TEST(ClosestArc, OnAPolylineCorner) {
  const auto poly = *PolylineCurve::make(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  std::vector<ArcSample> table;
  for (int i = 0; i <= 8; ++i) table.push_back({poly.length() * i / 8, poly.point_at(poly.length() * i / 8)});
  EXPECT_NEAR(closest_arc(poly, table, V3{0.3, -0.5, 0}), 0.3, 1e-12);
  EXPECT_NEAR(closest_arc(poly, table, V3{1.4, 0.8, 0}), 1.8, 1e-12);
  EXPECT_NEAR(closest_arc(poly, table, V3{2, -1, 0}), 1.0, 1e-12);
}

}  // namespace
