/*
 * Tests Unroll, which flattens a carrier surface (cylinder, cone, torus, extrusion or tube) onto a
 * plane chart and maps points back. Unroll::of either builds the record or returns nothing. The
 * tests then set its public fields (start, full_turn, kind, scale, ring_radius) before calling
 * lift and to_chart, so each result depends on those fields. The round-trip test samples a chart
 * grid, lifts each point into space and checks that it lands on the surface and maps back. Other
 * tests check known chart positions, refused carriers, extrusion profiles, Profile::map, tube
 * frames, conformal torus heights and cap.
 */
#include "tet/surface/unroll.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "curved_fixtures.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::surface {
namespace {

using testing::dist;
using testing::kPi;
using testing::V3;

// A carrier, how its record is set up, and the chart rectangle (or polar sector, for a
// cone) inside which every chart point stands for exactly one surface point.
struct RoundTrip {
  std::string name;
  brep::Surface surface;
  // Applied to the record after Unroll::of and before any sampling, so it decides seam, turn mode
  // and mapping kind.
  std::function<void(Unroll&)> setup;
  double x0, x1, y0, y1;  // chart box; for a cone: polar angle x, radius y
  // When set, a box point (x, y) becomes the chart point (y cos x, y sin x).
  bool polar = false;
  // Relative: each check multiplies it by max(1, distance of the chart point from the origin).
  double tol = 1e-9;
};

std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> cases;
  // Builds a setup that only moves the seam and picks half turns or a full turn; both values are
  // captured by copy.
  auto seam = [](double start, bool full) {
    return [=](Unroll& u) {
      u.start = start;
      u.full_turn = full;
    };
  };
  const double tw = 2 * kPi;
  // Chart x is radius times angle from the seam, so ±2π on radius 2 covers angles ±π either side
  // of the seam.
  cases.push_back({"cylinder half turns", testing::cylinder(2), seam(0.3, false), -2 * kPi, 2 * kPi, -3, 3});
  // A full turn on radius 2 spans 0 to 2π·2 = 4π in chart x.
  cases.push_back({"cylinder full turn", testing::cylinder(2), seam(-2.9, true), 0, 2 * tw, -3, 3});
  const double s30 = 0.5;
  // The sector angle is sin 30° = 0.5 times the surface angle, so ±π·0.5 covers ±π around the
  // cone. Radii from 0.2 keep the samples off the apex.
  cases.push_back({"cone 30 half turns", testing::cone(kPi / 6), seam(1.0, false), -kPi * s30, kPi * s30, 0.2, 3, true});
  cases.push_back({"cone 30 full turn", testing::cone(kPi / 6), seam(1.0, true), 0, tw * s30, 0.2, 3, true});
  const double s60 = std::sin(kPi / 3);
  cases.push_back({"cone 60 full turn", testing::cone(kPi / 3), seam(-0.7, true), 0, tw * s60, 0.2, 3, true});
  cases.push_back({"torus", testing::torus(3, 1), seam(2.0, true), 0, tw * 3, 0, tw * 1});
  cases.push_back({"torus conformal", testing::torus(3, 1),
                   [](Unroll& u) {
                     // The conformal kind gets its own scale, 3 + cos 0.4, and the box width below
                     // is one turn at that scale.
                     u.kind = Unroll::TorusConformal{3, 1, 0.4};
                     u.scale = 3 + std::cos(0.4);
                     u.start = 0.5;
                     u.full_turn = true;
                   },
                   0, tw * (3 + std::cos(0.4)), -3.0, 3.0});
  cases.push_back({"closed extrusion", testing::extrusion(testing::circle2(1.5, 24)), seam(0.2, true), 0.0, 0.0, -1, 1});
  cases.push_back({"open extrusion", testing::extrusion({{0, 0}, {1, 0.5}, {2, 0}, {3, 1}}), seam(0.5, false), 0.0, 0.0,
                   -1, 1});
  // Radius 0.5 tube along z from 0 to 5: ±π·0.5 is half a turn either side, and heights stay 0.1
  // inside both path ends.
  cases.push_back({"straight tube", testing::tube(0.5, {{0, 0, 0}, {0, 0, 2}, {0, 0, 5}}), seam(0.3, false), -kPi * 0.5,
                   kPi * 0.5, 0.1, 4.9});
  return cases;
}

TEST(Unroll, ChartPointsLiftOntoTheSurfaceAndBack) {
  // Taken by copy because the extrusion cases rewrite x0 and x1 below.
  for (RoundTrip c : round_trips()) {
    SCOPED_TRACE(c.name);
    auto u = Unroll::of(c.surface);
    ASSERT_TRUE(u.has_value());
    c.setup(*u);
    if (u->profile) {
      // The chart of an extrusion spans the profile's length, less a margin at an open end.
      const double L = u->profile->length();
      if (u->profile->closed) {
        c.x1 = L;
      } else {
        // The chart of an open profile begins at −start·scale. A 1% margin is cut at each end, and
        // the width is 98% of L.
        c.x0 = -u->start * u->scale + 0.01 * L;
        c.x1 = c.x0 + 0.98 * L;
      }
    }
    // Samples sit at cell midpoints, (i + 0.5) / n, so none lies on the box edge or the seam.
    const int n = 23;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const double s = c.x0 + (c.x1 - c.x0) * (i + 0.5) / n;
        const double t = c.y0 + (c.y1 - c.y0) * (j + 0.5) / n;
        const P2 q0 = c.polar ? P2{t * std::cos(s), t * std::sin(s)} : P2{s, t};
        const V3 p0 = u->lift(q0);
        const double size = std::fmax(1.0, std::hypot(q0[0], q0[1]));
        // Checks, in order: the lifted point is on the surface, it maps back to the same chart
        // point, and lifting that point again gives the same space point.
        EXPECT_LE(dist(c.surface.closest(p0).first, p0), c.tol * size) << "off the surface at " << s << ", " << t;
        const P2 q1 = u->to_chart(p0);
        EXPECT_LE(std::hypot(q1[0] - q0[0], q1[1] - q0[1]), c.tol * size) << "chart moved at " << s << ", " << t;
        EXPECT_LE(dist(u->lift(q1), p0), c.tol * size) << "space moved at " << s << ", " << t;
      }
    }
  }
}

// Worked example, the second cylinder case: angle 0.15 is 0.1 before the seam at 0.25, so half
// turns give 2·(−0.1) = −0.2. A full turn instead wraps to 2·(2π − 0.1).
TEST(Unroll, ChartPositionsOfKnownPoints) {
  struct Case {
    std::string name;
    brep::Surface surface;
    double start;
    bool full_turn;
    V3 point;
    P2 chart;
  };
  const double c30 = std::cos(kPi / 6);
  const std::vector<Case> cases = {
      // Radius 2: angle start + 0.5 at height 3.
      {"cylinder", testing::cylinder(2), 0.25, false, {2 * std::cos(0.75), 2 * std::sin(0.75), 3}, {1, 3}},
      {"cylinder just before the seam", testing::cylinder(2), 0.25, false, {2 * std::cos(0.15), 2 * std::sin(0.15), 0},
       {-0.2, 0}},
      {"cylinder just before the seam, full turn", testing::cylinder(2), 0.25, true,
       {2 * std::cos(0.15), 2 * std::sin(0.15), 0}, {(2 * kPi - 0.1) * 2, 0}},
      // Height 1 along the axis at the seam angle: slant length 1 / cos 30°.
      {"cone 30", testing::cone(kPi / 6), 0.0, false, {std::tan(kPi / 6), 0, 1}, {1 / c30, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = Unroll::of(c.surface);
    ASSERT_TRUE(u);
    u->start = c.start;
    u->full_turn = c.full_turn;
    const P2 q = u->to_chart(c.point);
    EXPECT_NEAR(q[0], c.chart[0], 1e-12);
    EXPECT_NEAR(q[1], c.chart[1], 1e-12);
    // Lifting the computed chart point must reproduce the space point exactly, to 1e-12.
    EXPECT_LE(dist(u->lift(q), c.point), 1e-12);
  }
}

TEST(Unroll, AFullTurnConeSectorReachesBelowTheAxisOnlyInsideItself) {
  // Half-angle 60 degrees: the developed sector spans 2π sin 60° ≈ 312 degrees.
  const brep::Surface s = testing::cone(kPi / 3);
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  u->start = 0.4;
  u->full_turn = true;
  const double scale = std::sin(kPi / 3);
  struct Case {
    double theta;  // polar angle of the chart point, in (−π, 0)
    double angle;  // surface angle it lifts to, from start
  };
  // The sector ends at polar angle 2π sin 60° ≈ 5.44, that is −0.84 below the axis.
  for (const Case c : {Case{-2.0, (2 * kPi - 2.0) / scale}, Case{-0.3, -0.3 / scale}}) {
    const V3 p = u->lift(2 * std::cos(c.theta), 2 * std::sin(c.theta));
    // The radius-2 chart point is slant distance 2, passed here as the surface's second parameter
    // 2 cos 60° = 1.
    const V3 expect = s.eval_uv({c.angle + 0.4, 2 * std::cos(kPi / 3)});
    EXPECT_LE(dist(p, expect), 1e-12) << c.theta;
  }
}

// Degenerate cones, closed tube paths, tube paths with a repeated node, a sphere, the default
// surface and a zero-radius cylinder are refused. A 45° cone and an open tube path are accepted.
TEST(Unroll, CarriersThatCannotBeUnrolled) {
  struct Case {
    std::string name;
    brep::Surface surface;
    bool unrolled;
  };
  const std::vector<Case> cases = {
      {"cone of half-angle 0", testing::cone(0.0), false},
      {"cone of half-angle 90 degrees", testing::cone(kPi / 2), false},
      {"cone of half-angle 45 degrees", testing::cone(kPi / 4), true},
      {"closed tube path", testing::tube(0.1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}), false},
      {"tube path with a repeated node", testing::tube(0.1, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}}), false},
      {"open tube path", testing::tube(0.1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), true},
      {"sphere", testing::sphere(1), false},
      {"plane", brep::Surface{}, false},
      {"cylinder of radius 0", testing::cylinder(0.0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Unroll::of(c.surface).has_value(), c.unrolled) << c.name;
}

TEST(Unroll, ExtrusionScaleFollowsWhetherTheProfileCloses) {
  const brep::Surface closed = testing::extrusion(testing::circle2(1, 16));
  const brep::Surface open = testing::extrusion({{0, 0}, {1, 1}, {2, 0}, {3, 1}});
  auto uc = Unroll::of(closed);
  auto uo = Unroll::of(open);
  ASSERT_TRUE(uc && uo);
  EXPECT_TRUE(uc->profile->closed);
  EXPECT_FALSE(uo->profile->closed);
  // The radius-1 circle profile is checked against 2π only to 1e-3.
  EXPECT_NEAR(uc->profile->length(), 2 * kPi, 1e-3);
  // A closed profile spreads its length over a full turn, while an open one spreads it over half a
  // turn (π).
  EXPECT_DOUBLE_EQ(uc->scale, uc->profile->length() / (2 * kPi));
  EXPECT_DOUBLE_EQ(uo->scale, uo->profile->length() / kPi);
  // The profile table holds 1025 entries, with arc length starting at 0.
  EXPECT_EQ(uc->profile->params.size(), 1025u);
  EXPECT_EQ(uc->profile->lengths.front(), 0.0);
}

TEST(Unroll, AClosedProfileLiftsModuloItsLength) {
  // A square of side 2.5 traced by a degree-1 curve: length 10 whatever the parameters.
  auto curve = geom::PlaneCurve::try_from_parts(1, {0, 0, 1, 2, 3, 4, 4},
                                                {{0, 0}, {2.5, 0}, {2.5, 2.5}, {0, 2.5}, {0, 0}}, {1, 1, 1, 1, 1});
  ASSERT_TRUE(curve);
  // The arguments are origin, profile x axis, profile y axis and extrusion direction, so chart
  // height becomes z.
  const brep::Surface s = brep::Surface::Extrusion{
      {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, std::make_shared<const geom::PlaneCurve>(std::move(*curve))};
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->profile->closed);
  // Side 2.5 times 4 sides gives length 10, hence scale 10 / 2π.
  EXPECT_NEAR(u->scale, 10 / (2 * kPi), 1e-12);
  u->full_turn = true;
  // Arc length 12 wraps to 2, on the first side; 3.5 is 1 along the second.
  const V3 p = u->lift(12, 0.5);
  EXPECT_LE(dist(p, {2, 0, 0.5}), 1e-9);
  const V3 q = u->lift(3.5, -1);
  EXPECT_LE(dist(q, {2.5, 1, -1}), 1e-9);
}

TEST(Profile, MapInterpolatesAndClampsBeyondTheTable) {
  const std::vector<double> from = {0, 1, 1, 3};
  const std::vector<double> to = {10, 20, 30, 50};
  EXPECT_EQ(Profile::map(from, to, -5), 10);
  EXPECT_EQ(Profile::map(from, to, 9), 50);
  // 0.5 lies halfway from (0, 10) to (1, 20), giving 15. At 2, between (1, 30) and (3, 50), it
  // gives 40.
  EXPECT_EQ(Profile::map(from, to, 0.5), 15);
  EXPECT_EQ(Profile::map(from, to, 2), 40);
  // At the repeated key 1 the later entry wins, giving 30 rather than 20.
  EXPECT_EQ(Profile::map(from, to, 1), 30);
  // A flat last step of the table gives its lower end's value, never a division by 0.
  EXPECT_EQ(Profile::map(std::vector<double>{0, 1, 1}, std::vector<double>{10, 20, 30}, 4), 20);
  // A one-entry table has no step to interpolate over and throws InternalError.
  EXPECT_THROW(Profile::map(std::vector<double>{1}, std::vector<double>{1}, 0), InternalError);
}

TEST(Unroll, TubeAnglesNearABendKeepTheirChartPosition) {
  // Bends of 45 degrees: a node's cross-section plane leans against both its segments.
  // Heights between the node planes are interpolated differently by the two directions
  // of the map; angles must not be, or faces twist near every bend.
  const brep::Surface s = testing::tube(0.25, {{0, 0, 0}, {0, 0, 2}, {1, 0, 3}, {1, 0.5, 5}});
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  u->start = 0.3;
  u->full_turn = true;
  const double width = 2 * kPi * u->scale;
  for (int i = 0; i < 16; ++i) {
    // j runs from 1 to 39 so no sample falls on either path end.
    for (int j = 1; j < 40; ++j) {
      const P2 q0{width * (i + 0.5) / 16, u->frames->lengths.back() * j / 40};
      const P2 q1 = u->to_chart(u->lift(q0));
      // Angles must return within 1e-3 of the chart width, but heights only within 0.1.
      EXPECT_NEAR(q1[0], q0[0], 1e-3 * width) << q0[0] << ", " << q0[1];
      EXPECT_NEAR(q1[1], q0[1], 0.1) << q0[0] << ", " << q0[1];
    }
  }
}

TEST(Frames, AreOrthonormalAndTurnNoMoreThanThePath) {
  const std::vector<V3> nodes = {{0, 0, 0}, {0, 0, 2}, {1, 0, 3}, {1, 0.5, 5}, {3, 1, 5}};
  const geom::TubePath path(nodes);
  auto f = Frames::of(path);
  ASSERT_TRUE(f);
  // Each node gets one (N, B) axis pair and one unit tangent, with arc length starting at 0.
  ASSERT_EQ(f->axes.size(), nodes.size());
  EXPECT_EQ(f->lengths.front(), 0.0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& [N, B] = f->axes[i];
    const V3& t = f->tangents[i];
    auto dot = [](const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    EXPECT_NEAR(dot(N, N), 1, 1e-12);
    EXPECT_NEAR(dot(B, B), 1, 1e-12);
    EXPECT_NEAR(dot(t, t), 1, 1e-12);
    EXPECT_NEAR(dot(N, t), 0, 1e-12);
    EXPECT_NEAR(dot(B, t), 0, 1e-12);
    EXPECT_NEAR(dot(N, B), 0, 1e-12);
    if (i > 0) {
      // Rotation-minimising: the normal turns by no more than the tangent does.
      const double tangent_turn = std::acos(std::fmin(dot(f->tangents[i - 1], t), 1.0));
      const double normal_turn = std::acos(std::fmin(dot(f->axes[i - 1].first, N), 1.0));
      EXPECT_LE(normal_turn, tangent_turn + 1e-9) << "node " << i;
    }
  }
}

TEST(Frames, PointsContinueStraightBeyondThePathEnds) {
  const brep::Surface s = testing::tube(0.5, {{0, 0, 0}, {0, 0, 2}, {2, 0, 2}});
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  const double L = u->frames->lengths.back();
  // The path has two legs of length 2 each, so its total length is 4.
  EXPECT_DOUBLE_EQ(L, 4.0);
  // (2.6, 0.5, 2) lies 0.6 past the last node along the final leg, so its height exceeds 4. (0.5,
  // 0, −0.7) lies below the first node, so its height is negative.
  EXPECT_GT(u->angle_height({2.6, 0.5, 2}).second, L);
  EXPECT_LT(u->angle_height({0.5, 0, -0.7}).second, 0.0);
  const V3 p = u->frames->point(0.3, -1.0, 0.5);
  // A height of −1 continues the first leg's z axis straight down to z = −1.
  EXPECT_NEAR(p[2], -1.0, 1e-12);
}

TEST(Unroll, ConformalTorusHeightStartsAtItsCentreAndGrowsWithTheMinorAngle) {
  const brep::Surface s = testing::torus(3, 1);
  auto u = Unroll::of(s);
  ASSERT_TRUE(u);
  const double psi0 = 2.5;  // centred near the inner equator, so the heights wrap past π
  u->kind = Unroll::TorusConformal{3, 1, psi0};
  u->scale = 3 + std::cos(psi0);
  EXPECT_NEAR(u->to_chart(s.eval_uv({0.0, psi0}))[1], 0.0, 1e-12);
  double last = -std::numeric_limits<double>::infinity();
  // ψ sweeps ψ0 ± 0.99π, one pass around the minor circle, over which the heights must rise
  // strictly.
  for (int k = -99; k <= 99; ++k) {
    const double psi = psi0 + kPi * k / 100.0;
    const double y = u->to_chart(s.eval_uv({0.0, psi}))[1];
    EXPECT_GT(y, last) << psi;
    last = y;
    // The chart stretch is the scale over the radius of the circle of latitude.
    EXPECT_NEAR(u->stretch({0.0, y}), u->scale / (3 + std::cos(psi)), 1e-9);
  }
}

TEST(Unroll, CapKeepsThreeElementsAroundTheClosedDirection) {
  auto cyl = Unroll::of(testing::cylinder(1.5));
  auto tor = Unroll::of(testing::torus(4, 1));
  auto con = Unroll::of(testing::cone(kPi / 6));
  auto open = Unroll::of(testing::extrusion({{0, 0}, {1, 1}, {2, 0}, {3, 1}}));
  ASSERT_TRUE(cyl && tor && con && open);
  // The cylinder cap is one third of the circumference, 2π·1.5/3.
  EXPECT_DOUBLE_EQ(cyl->cap({0, 0}), 2 * kPi * 1.5 / 3);
  EXPECT_DOUBLE_EQ(tor->cap({0, 0}), 2 * kPi * 1 / 3);
  // An open profile has no closed direction, so its cap is infinite.
  EXPECT_TRUE(std::isinf(open->cap({0, 0})));
  con->ring_radius = 0.5;
  // At chart radius 0.1, below ring_radius 0.5, the cap uses 0.5. At (3, 4) it uses radius 5. Both
  // are multiplied by the cone scale sin 30° = 0.5 and divided by 3.
  EXPECT_DOUBLE_EQ(con->cap({0.1, 0}), 2 * kPi * 0.5 * 0.5 / 3);
  EXPECT_DOUBLE_EQ(con->cap({3, 4}), 2 * kPi * 0.5 * 5 / 3);
  EXPECT_EQ(cyl->stretch({1, 2}), 1.0);
}

}  // namespace
}  // namespace tolvex::tet::surface
