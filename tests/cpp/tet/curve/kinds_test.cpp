/*
 * Checks that edge_curve turns each brep edge record (circle, ellipse, spline, profile,
 * intersection, line, polyline) into a Curve of the expected kind, parametrised by arc length from
 * the edge's first point, or else into a polyline fallback or no curve at all. Each test builds an
 * edge with the fixtures' edge_of and exact references (Frame, ellipse_points, simpson), passes it
 * through make, and checks the result's kind with as. The last section gathers one curve of each
 * of six kinds in every_kind and checks what they all share: clamped arc lengths, arc-length
 * spacing, unit tangents along travel, curvature, and identical answers from one thread or many.
 */
#include "tet/curve/kinds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/parallel.hpp"
#include "tet/curve/curve_fixtures.hpp"

namespace {

using namespace curve_fixtures;  // NOLINT
using tolvex::brep::Surface;
using tolvex::tet::curve::CircleCurve;
using tolvex::tet::curve::Curve;
using tolvex::tet::curve::edge_curve;
using tolvex::tet::curve::EllipseCurve;
using tolvex::tet::curve::IntersectionCurve;
using tolvex::tet::curve::PolylineCurve;
using tolvex::tet::curve::ProfileCurve;
using tolvex::tet::curve::SplineCurve;
namespace brep = tolvex::brep;
using BCurve = tolvex::brep::Curve;

// Used both as unusable inputs (radii, parameter bounds, coordinates) and as arc lengths far
// outside a curve's range in the clamping checks.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The empty default is enough for records that need no carrier surfaces; intersection tests pass
// the two carriers, and the record's face numbers index into this list.
std::unique_ptr<Curve> make(const brep::Edge& edge, const std::vector<Surface>& surfaces = {}) {
  return edge_curve(surfaces, edge);
}

// Gives nullptr both when no curve was made and when it is of another kind, so one ASSERT_NE
// checks both.
template <class K>
const K* as(const std::unique_ptr<Curve>& c) {
  return dynamic_cast<const K*>(c.get());
}

// Takes its argument by value and returns a reversed copy: the same edge walked the other way.
std::vector<V3> reversed(std::vector<V3> v) { return {v.rbegin(), v.rend()}; }

// ---------------------------------------------------------------------------------------
// Circles

BCurve circle_record(const Frame& f, double r) { return BCurve::Circle{f.centre, f.n, r, f.e}; }

TEST(CircleCurve, QuarterTurnsBothWaysFollowTheDirectionOfTravel) {
  const Frame f;
  const double r = 2.0;
  // A start angle away from 0 so that the start is taken from the edge's first point and not from
  // the frame's e axis.
  const double t0 = 0.3;
  const std::vector<V3> ccw = ellipse_points(f, r, r, t0, t0 + kPi / 2, 9);
  struct Case {
    const char* name;
    std::vector<V3> points;
    double start;
    double sweep;
  };
  // The clockwise edge starts where the counter-clockwise one ends, at t0 + pi/2, and sweeps
  // -pi/2.
  const std::vector<Case> cases{{"counter-clockwise", ccw, t0, kPi / 2},
                                {"clockwise", reversed(ccw), t0 + kPi / 2, -kPi / 2}};
  for (const Case& c : cases) {
    const auto curve = make(edge_of(c.points, circle_record(f, r)));
    const auto* circle = as<CircleCurve>(curve);
    ASSERT_NE(circle, nullptr) << c.name;
    EXPECT_NEAR(circle->start(), c.start, 1e-14) << c.name;
    EXPECT_NEAR(circle->sweep(), c.sweep, 1e-14) << c.name;
    // Length is |sweep| times r whichever way the edge runs: pi/2 * 2 = pi, about 3.1416, in both
    // cases.
    EXPECT_NEAR(curve->length(), r * kPi / 2, 1e-14) << c.name;
    EXPECT_NEAR(dist(curve->point_at(0), c.points.front()), 0.0, 1e-14) << c.name;
    EXPECT_NEAR(dist(curve->point_at(curve->length()), c.points.back()), 0.0, 1e-14) << c.name;
    const double dir = c.sweep > 0 ? 1.0 : -1.0;
    for (double s : {0.0, 0.4, 1.7, curve->length()}) {
      // Arc length maps to angle start + dir * s / r; for example clockwise at s = 1.7 the angle
      // is 0.3 + pi/2 - 0.85, about 1.0208.
      const double a = c.start + dir * s / r;
      const V3 want = on_ellipse(f, r, r, a);
      const auto d = curve->ders_at(s);
      EXPECT_NEAR(dist(curve->point_at(s), want), 0.0, 1e-14) << c.name << " " << s;
      EXPECT_EQ(d.point, curve->point_at(s)) << c.name << " " << s;
      // The tangent runs along travel: dir times the counter-clockwise tangent.
      const V3 ccw_tangent = add(mul(f.e, -std::sin(a)), mul(f.w, std::cos(a)));
      EXPECT_NEAR(dist(d.d1, mul(ccw_tangent, dir)), 0.0, 1e-14) << c.name << " " << s;
      // The curvature vector points at the centre with length 1 / r.
      EXPECT_NEAR(dist(d.d2, mul(sub(f.centre, want), 1.0 / (r * r))), 0.0, 1e-14) << c.name << " " << s;
      EXPECT_EQ(curve->radius_at(s), r);
    }
    // The tangent at arc length 0 points towards the edge's second point, so the orientation comes
    // from the points, not from the record's normal.
    EXPECT_GT(dot(curve->ders_at(0).d1, sub(c.points[1], c.points[0])), 0.0) << c.name;
  }
}

TEST(CircleCurve, AClosedEdgeSweepsAFullTurnEitherWay) {
  const Frame f;
  std::vector<V3> ring = ellipse_points(f, 1.5, 1.5, 0.0, 2 * kPi, 33);
  // Replacing the rounded last point makes the ends equal bit for bit; with equal ends only the
  // interior points tell a full turn from the two-point "no sweep" case below.
  ring.back() = ring.front();
  for (const auto& pts : {ring, reversed(ring)}) {
    const auto curve = make(edge_of(pts, circle_record(f, 1.5)));
    ASSERT_NE(as<CircleCurve>(curve), nullptr);
    EXPECT_NEAR(std::fabs(as<CircleCurve>(curve)->sweep()), 2 * kPi, 1e-12);
    // A full turn of radius 1.5 is 2 pi * 1.5 = 3 pi, in both directions.
    EXPECT_NEAR(curve->length(), 3 * kPi, 1e-12);
    EXPECT_NEAR(dist(curve->point_at(curve->length()), pts.front()), 0.0, 1e-12);
  }
}

TEST(CircleCurve, DegenerateDescriptionsGiveNoCurve) {
  const Frame f;
  const std::vector<V3> arc = ellipse_points(f, 1, 1, 0, 1, 5);
  struct Case {
    const char* name;
    std::vector<V3> points;
    double radius;
  };
  const std::vector<Case> cases{
      {"zero radius", arc, 0.0},
      {"negative radius", arc, -1.0},
      {"NaN radius", arc, kNaN},
      {"infinite radius", arc, kInf},
      {"one point", {arc[0]}, 1.0},
      {"no sweep", {arc[0], arc[0]}, 1.0},
      {"a NaN point", {arc[0], {kNaN, 0, 0}}, 1.0},
  };
  // Circle records with an unusable radius give no curve at all, whereas ellipse records below
  // fall back to the polyline.
  for (const Case& c : cases) EXPECT_EQ(make(edge_of(c.points, circle_record(f, c.radius))), nullptr) << c.name;
}

// ---------------------------------------------------------------------------------------
// Ellipses

BCurve ellipse_record(const Frame& f, double a, double b) { return BCurve::Ellipse{f.centre, f.e, f.w, a, b}; }

TEST(EllipseCurve, LengthsPointsAndRadiiMatchTheEllipse) {
  const Frame f;
  const double a = 3.0;
  const double b = 1.5;
  // The speed |dP/dt| of P(t) = centre + a cos t e + b sin t w, the integrand of the reference
  // lengths.
  const auto speed = [&](double t) { return std::hypot(a * std::sin(t), b * std::cos(t)); };
  struct Case {
    const char* name;
    double t0;
    double t1;
  };
  // The backward case runs the parameter down from 2.0 to -1.0 with its points in that order.
  for (const Case& c : {Case{"forward", 0.2, 3.2}, Case{"backward", 2.0, -1.0}}) {
    const auto curve = make(edge_of(ellipse_points(f, a, b, c.t0, c.t1, 12), ellipse_record(f, a, b)));
    ASSERT_NE(as<EllipseCurve>(curve), nullptr) << c.name;
    // Simpson over the increasing interval, since the length is positive whichever way the edge
    // runs.
    const double want = simpson(speed, std::fmin(c.t0, c.t1), std::fmax(c.t0, c.t1));
    // The table sums chords of 512 angle steps: about 6e-6 short at most.
    EXPECT_NEAR(curve->length() / want, 1.0, 1e-5) << c.name;
    for (double t : {c.t0, c.t0 + (c.t1 - c.t0) * 0.3, c.t0 + (c.t1 - c.t0) * 0.77, c.t1}) {
      // The integral from t0 to t is negative on the backward case, hence the absolute value; 2000
      // intervals keep n even.
      const double s = std::fabs(simpson(speed, c.t0, t, 2000));
      EXPECT_NEAR(dist(curve->point_at(s), on_ellipse(f, a, b, t)), 0.0, 1e-4) << c.name << " " << t;
    }
  }
  // A full ellipse from the end of its major axis: Ramanujan's second perimeter formula
  // and the radii b^2 / a at the major and a^2 / b at the minor vertices.
  std::vector<V3> ring = ellipse_points(f, a, b, 0, 2 * kPi, 40);
  ring.back() = ring.front();
  const auto full = make(edge_of(ring, ellipse_record(f, a, b)));
  ASSERT_NE(as<EllipseCurve>(full), nullptr);
  const double h = (a - b) * (a - b) / ((a + b) * (a + b));
  // With a = 3 and b = 1.5, h = 1/9 and the formula gives pi * 4.5 * (1 + 0.3333 / 11.915), about
  // 14.53.
  const double perimeter = kPi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
  EXPECT_NEAR(full->length() / perimeter, 1.0, 1e-5);
  const double quarter = full->length() / 4;
  // Arc length 0 is the major vertex at t = 0: b^2 / a = 2.25 / 3 = 0.75; exact to 1e-12 since no
  // table lookup is needed there.
  EXPECT_NEAR(full->radius_at(0), b * b / a, 1e-12);
  // A quarter of the length reaches the minor vertex, radius a^2 / b = 9 / 1.5 = 6; the looser
  // bound allows for finding the arc length through the table.
  EXPECT_NEAR(full->radius_at(quarter), a * a / b, 1e-3);
  // Half the length is the other major vertex, again 0.75.
  EXPECT_NEAR(full->radius_at(2 * quarter), b * b / a, 1e-3);
}

TEST(EllipseCurve, ZeroOrUnusableRadiiFallBackToThePolyline) {
  const Frame f;
  const std::vector<V3> pts = ellipse_points(f, 3, 2, 0, 1, 6);
  struct Case {
    const char* name;
    double a;
    double b;
    std::vector<V3> points;
  };
  const std::vector<Case> cases{
      {"zero major radius", 0.0, 2.0, pts},
      {"zero minor radius", 3.0, 0.0, pts},
      {"negative radius", -3.0, 2.0, pts},
      {"NaN radius", kNaN, 2.0, pts},
      {"infinite radius", kInf, 2.0, pts},
      // Two points on one ray from the centre: the same angle.
      {"no sweep", 3.0, 2.0, {add(f.centre, f.e), add(f.centre, mul(f.e, 2.0))}},
  };
  for (const Case& c : cases) {
    const auto curve = make(edge_of(c.points, ellipse_record(f, c.a, c.b)));
    const auto* poly = as<PolylineCurve>(curve);
    // The fallback is the polyline through the edge's own points, ending exactly on both of them.
    ASSERT_NE(poly, nullptr) << c.name;
    EXPECT_EQ(poly->points().front(), c.points.front()) << c.name;
    EXPECT_EQ(poly->points().back(), c.points.back()) << c.name;
  }
  // With fewer than two distinct points not even the polyline exists.
  EXPECT_EQ(make(edge_of({pts[0]}, ellipse_record(f, 0, 2))), nullptr);
}

// ---------------------------------------------------------------------------------------
// Splines

TEST(SplineCurve, ARationalQuarterCircleIsParametrisedByArcLengthEitherWay) {
  const double r = 2.0;
  const double z = 0.5;
  const auto nurbs = quarter_circle_3d(r, z);
  const V3 first{r, 0, z};
  const V3 last{0, r, z};
  struct Case {
    const char* name;
    double t0;
    double t1;
    double angle0;
    double dir;
  };
  // The decreasing case walks the same NURBS from parameter 1 down to 0, starting at angle pi/2
  // with the edge points swapped.
  for (const Case& c : {Case{"increasing", 0.0, 1.0, 0.0, 1.0}, Case{"decreasing", 1.0, 0.0, kPi / 2, -1.0}}) {
    const std::vector<V3> pts = c.dir > 0 ? std::vector<V3>{first, last} : std::vector<V3>{last, first};
    const auto curve = make(edge_of(pts, BCurve::Spline{c.t0, c.t1, nurbs}));
    const auto* spline = as<SplineCurve>(curve);
    ASSERT_NE(spline, nullptr) << c.name;
    // The table stores parameters in the record's order, so in the decreasing case they fall from
    // 1 to 0.
    EXPECT_EQ(spline->table().params().front(), c.t0) << c.name;
    EXPECT_EQ(spline->table().params().back(), c.t1) << c.name;
    EXPECT_NEAR(curve->length(), r * kPi / 2, 1e-12) << c.name;
    for (double s : {0.0, 0.3, 1.1, 2.9, curve->length()}) {
      const double a = c.angle0 + c.dir * s / r;
      const V3 want{r * std::cos(a), r * std::sin(a), z};
      const auto d = curve->ders_at(s);
      // Linear interpolation of the parameter inside a table step: about 1e-6 relative.
      EXPECT_NEAR(dist(curve->point_at(s), want), 0.0, 1e-5) << c.name << " " << s;
      const V3 travel = mul(V3{-std::sin(a), std::cos(a), 0}, c.dir);
      EXPECT_NEAR(dist(d.d1, travel), 0.0, 1e-5) << c.name << " " << s;
      // The curvature vector points at the axis (0, 0, z) with length 1 / r in both directions of
      // travel.
      EXPECT_NEAR(dist(d.d2, V3{-std::cos(a) / r, -std::sin(a) / r, 0}), 0.0, 1e-6) << c.name << " " << s;
      EXPECT_NEAR(curve->radius_at(s), r, 1e-9) << c.name << " " << s;
    }
  }
}

TEST(SplineCurve, LengthMatchesAFinePolylineOfTheCurve) {
  const auto nurbs = wavy_space_curve();
  double fine = 0.0;
  const int n = 200000;
  // The reference: 200000 chords over the whole parameter range [0, 1].
  for (int i = 1; i <= n; ++i) fine += dist(nurbs->eval(double(i) / n), nurbs->eval(double(i - 1) / n));
  // The edge carries only its two ends; the length comes from the NURBS, not from these points.
  const auto curve = make(edge_of({nurbs->eval(0), nurbs->eval(1)}, BCurve::Spline{0.0, 1.0, nurbs}));
  ASSERT_NE(as<SplineCurve>(curve), nullptr);
  // Table steps that straddle a knot (0.3, and the double knot 0.6) integrate a speed
  // whose derivative jumps there, which costs the Gauss rule about 1e-7.
  EXPECT_NEAR(curve->length() / fine, 1.0, 5e-7);
  // A part walked backwards from 0.7 to 0.2, across the knots at 0.6 and 0.3; its start is exact
  // and its end within 1e-14.
  const auto part = make(edge_of({nurbs->eval(0.7), nurbs->eval(0.2)}, BCurve::Spline{0.7, 0.2, nurbs}));
  EXPECT_EQ(part->point_at(0), nurbs->eval(0.7));
  EXPECT_NEAR(dist(part->point_at(part->length()), nurbs->eval(0.2)), 0.0, 1e-14);
}

TEST(SplineCurve, EqualOrNonFiniteBoundsFallBackToThePolyline) {
  const auto nurbs = wavy_space_curve();
  const std::vector<V3> pts{nurbs->eval(0.1), nurbs->eval(0.5), nurbs->eval(0.9)};
  for (const auto& [t0, t1] : std::vector<std::pair<double, double>>{{0.4, 0.4}, {kNaN, 0.5}, {0.1, kInf}}) {
    const auto curve = make(edge_of(pts, BCurve::Spline{t0, t1, nurbs}));
    ASSERT_NE(as<PolylineCurve>(curve), nullptr) << t0 << " " << t1;
    // Three distinct points, so the fallback keeps every one of them.
    EXPECT_EQ(as<PolylineCurve>(curve)->points(), pts);
  }
}

// ---------------------------------------------------------------------------------------
// Profiles

struct PlacedProfile {
  // The profile's x runs along e, its y along w, and the plane sits height along n.
  Frame f;  // u = e, v = w, sweep direction = n
  double r = 1.5;
  double height = 0.75;
  // The quarter circle of radius 1.5 about the profile origin, from (1.5, 0) to (0, 1.5).
  std::shared_ptr<const tolvex::geom::NurbsCurve<2>> profile = quarter_circle_2d(r);
  BCurve record(double t0, double t1) const {
    return BCurve::Profile{f.centre, f.e, f.w, f.n, t0, t1, height, profile};
  }
  // Maps profile point (x, y) to centre + height n + x e + y w.
  V3 placed(double t) const {
    const auto xy = profile->eval(t);
    return add(add(f.centre, mul(f.n, height)), add(mul(f.e, xy[0]), mul(f.w, xy[1])));
  }
  // The profile circle's centre in space, the reference for distances and angles.
  V3 centre() const { return add(f.centre, mul(f.n, height)); }
};

TEST(ProfileCurve, ACrossSectionRunsFromItsSmallerParameter) {
  const PlacedProfile pp;
  struct Case {
    const char* name;
    double t0;
    double t1;
  };
  for (const Case& c : {Case{"increasing", 0.1, 0.9}, Case{"decreasing", 0.9, 0.1}}) {
    const auto curve = make(edge_of({pp.placed(c.t0), pp.placed(c.t1)}, pp.record(c.t0, c.t1)));
    ASSERT_NE(as<ProfileCurve>(curve), nullptr) << c.name;
    // Arc length 0 is at the smaller parameter: the edge's last point when t0 > t1.
    EXPECT_NEAR(dist(curve->point_at(0), pp.placed(0.1)), 0.0, 1e-15) << c.name;
    EXPECT_NEAR(dist(curve->point_at(curve->length()), pp.placed(0.9)), 0.0, 1e-14) << c.name;
    // The angle about the placed centre in the (e, w) plane; a rational quarter circle's parameter
    // is not proportional to angle, so angles are measured, not assumed.
    const auto angle = [&](double t) {
      const V3 d = sub(pp.placed(t), pp.centre());
      return std::atan2(dot(d, pp.f.w), dot(d, pp.f.e));
    };
    // Radius times swept angle, identical for both orders of the bounds.
    EXPECT_NEAR(curve->length(), pp.r * (angle(0.9) - angle(0.1)), 1e-12) << c.name;
    for (double s : {0.0, 0.5, 1.2, curve->length()}) {
      const V3 p = curve->point_at(s);
      // Every point stays on the placed circle of radius 1.5.
      EXPECT_NEAR(dist(p, pp.centre()), pp.r, 1e-12) << c.name << " " << s;
      EXPECT_NEAR(angle(0.1) + s / pp.r, std::atan2(dot(sub(p, pp.centre()), pp.f.w), dot(sub(p, pp.centre()), pp.f.e)),
                  1e-6)
          << c.name << " " << s;
      EXPECT_NEAR(curve->radius_at(s), pp.r, 1e-9) << c.name << " " << s;
      // The tangent points towards the larger parameter.
      EXPECT_GT(dot(curve->ders_at(s).d1, sub(curve->point_at(s + 0.01), curve->point_at(s - 0.01))), 0.0);
    }
  }
}

TEST(ProfileCurve, EqualOrNonFiniteBoundsGiveNoCurve) {
  const PlacedProfile pp;
  const std::vector<V3> pts{pp.placed(0.2), pp.placed(0.6)};
  // Unlike spline records, a profile record with equal or non-finite bounds on an open edge gives
  // no curve instead of a polyline.
  for (const auto& [t0, t1] : std::vector<std::pair<double, double>>{{0.4, 0.4}, {kNaN, 0.5}, {0.1, -kInf}}) {
    EXPECT_EQ(make(edge_of(pts, pp.record(t0, t1))), nullptr) << t0 << " " << t1;
  }
}

// Regression: both ends of a closed rim project to one profile parameter, and equal
// bounds used to leave every closed extruded profile without its exact curve.
TEST(ProfileCurve, AClosedRimRoundAClosedProfileTakesTheWholeProfile) {
  std::vector<std::array<double, 2>> ring;
  // Nine samples of an ellipse with semi-axes 1.3 and 1; the last is then set to the first so the
  // interpolated profile closes.
  for (int i = 0; i <= 8; ++i) ring.push_back({1.3 * std::cos(2 * kPi * i / 8), std::sin(2 * kPi * i / 8)});
  ring.back() = ring.front();
  const auto closed = std::make_shared<const tolvex::geom::NurbsCurve<2>>(*tolvex::geom::NurbsCurve<2>::interpolate(ring));
  // The same samples with the last point moved off the first, giving a profile that does not
  // close.
  ring.back() = {1.3, -0.2};
  const auto open = std::make_shared<const tolvex::geom::NurbsCurve<2>>(*tolvex::geom::NurbsCurve<2>::interpolate(ring));
  // Profile points placed at height 2 in the identity frame of the records below.
  const auto placed = [](const tolvex::geom::NurbsCurve<2>& c, double t) {
    const auto xy = c.eval(t);
    return V3{xy[0], xy[1], 2.0};
  };
  std::vector<V3> rim;
  // Thirteen samples starting at profile parameter 0.3; the last is then made equal to the first
  // so the rim closes exactly.
  for (int i = 0; i <= 12; ++i) rim.push_back(placed(*closed, 0.3 + i / 12.0));
  rim.back() = rim.front();
  // Both bounds equal 0.3, the case that gives no curve for an open rim.
  const double t = 0.3;
  const auto record = [&](std::shared_ptr<const tolvex::geom::NurbsCurve<2>> c) {
    return BCurve::Profile{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, t, t, 2.0, std::move(c)};
  };
  const auto curve = make(edge_of(rim, record(closed)));
  ASSERT_NE(as<ProfileCurve>(curve), nullptr);
  // The reference length runs over the profile's whole domain with 100000 chords.
  const auto [a, b] = closed->domain();
  double fine = 0.0;
  for (int i = 1; i <= 100000; ++i) {
    fine += dist(placed(*closed, a + (b - a) * i / 100000), placed(*closed, a + (b - a) * (i - 1) / 100000));
  }
  EXPECT_NEAR(curve->length() / fine, 1.0, 1e-8);
  // Arc length 0 lands exactly at the domain's start a, not at the record's bound 0.3.
  EXPECT_EQ(curve->point_at(0), placed(*closed, a));
  EXPECT_NEAR(dist(curve->point_at(curve->length()), placed(*closed, a)), 0.0, 1e-14);
  // An open rim, or a closed one round a profile that does not close, still has no arc.
  EXPECT_EQ(make(edge_of({rim[0], rim[3], rim[6]}, record(closed))), nullptr);
  EXPECT_EQ(make(edge_of(rim, record(open))), nullptr);
}

// ---------------------------------------------------------------------------------------
// Intersections

TEST(IntersectionCurve, ACylinderCutByAPlaneFollowsTheirEllipse) {
  const auto surfaces = cylinder_and_slanted_plane();
  const double t0 = 0.1;
  const double t1 = 2.6;
  std::vector<V3> pts;
  // Seventeen points on the slanted ellipse from t = 0.1 to t = 2.6.
  for (int k = 0; k <= 16; ++k) pts.push_back(on_slanted_ellipse(t0 + (t1 - t0) * k / 16));
  for (const auto& edge_pts : {pts, reversed(pts)}) {
    const auto curve = make(edge_of(edge_pts, BCurve::Intersection{0, 1}), surfaces);
    const auto* x = as<IntersectionCurve>(curve);
    ASSERT_NE(x, nullptr);
    // The polyline keeps the edge's own end points exactly, in either order.
    EXPECT_EQ(x->polyline().points().front(), edge_pts.front());
    EXPECT_EQ(x->polyline().points().back(), edge_pts.back());
    EXPECT_NEAR(curve->length() / simpson(slanted_speed, t0, t1), 1.0, 1e-4);
    // The same edge as the ellipse the two carriers cut.
    const double h = std::sqrt(0.5);
    // (cos t, sin t, cos t) = sqrt(2) cos t (h, 0, h) + sin t (0, 1, 0), so the cut is this
    // ellipse with semi-axes sqrt(2) and 1 about the origin.
    const auto ellipse = make(edge_of(edge_pts, BCurve::Ellipse{{0, 0, 0}, {h, 0, h}, {0, 1, 0}, std::sqrt(2.0), 1.0}));
    ASSERT_NE(as<EllipseCurve>(ellipse), nullptr);
    EXPECT_NEAR(curve->length() / ellipse->length(), 1.0, 1e-4);
    for (int i = 0; i <= 40; ++i) {
      const double s = curve->length() * i / 40;
      const V3 p = curve->point_at(s);
      // Points lie on both carriers to 1e-12: the unit cylinder and the plane z = x.
      EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-12) << s;
      EXPECT_NEAR(p[2], p[0], 1e-12) << s;
      // The two curves are compared at the same fraction of their lengths, since those differ by
      // up to 1e-4.
      EXPECT_NEAR(dist(p, ellipse->point_at(s * ellipse->length() / curve->length())), 0.0, 1e-3) << s;
      const auto d = curve->ders_at(s);
      EXPECT_EQ(d.point, p);
      EXPECT_NEAR(norm(d.d1), 1.0, 1e-12);
      EXPECT_GT(dot(d.d1, ellipse->ders_at(s * ellipse->length() / curve->length()).d1), 0.999) << s;
      // No curvature vector: d2 is zero for this kind.
      EXPECT_EQ(d.d2, (V3{0, 0, 0}));
    }
  }
}

TEST(IntersectionCurve, SegmentsAreCutIntoPiecesOfAtMostAn256thOfTheEdge) {
  // Two planes meeting along the x axis; the edge points lie on it, so every piece stays.
  using S = Surface;
  const std::vector<Surface> planes{S(S::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
                                    S(S::Plane{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}})};
  // Length 256: a segment of 2.5 pieces gives 3, one far shorter than a piece gives 1, the
  // rest (253.4999 pieces) 254; and the last point is appended.
  const std::vector<V3> pts{{0, 0, 0}, {2.5, 0, 0}, {2.5001, 0, 0}, {256, 0, 0}};
  const auto curve = make(edge_of(pts, BCurve::Intersection{1, 0}), planes);
  const auto* x = as<IntersectionCurve>(curve);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->polyline().points().size(), 3u + 1u + 254u + 1u);
  // Index 3 is the second edge point, kept exactly: the first segment's three pieces occupy
  // indices 0 to 2.
  EXPECT_EQ(x->polyline().points()[3], pts[1]);
  // The short segment contributes one piece, so the third edge point follows at index 4.
  EXPECT_EQ(x->polyline().points()[4], pts[2]);
  EXPECT_EQ(curve->length(), 256.0);
  // The tolerance scales with the length: 256 * 1e-12 = 2.56e-10.
  EXPECT_EQ(x->tol(), 256.0 * 1e-12);
}

TEST(IntersectionCurve, ShortEdgesFallBackAndUnknownFacesAreRefused) {
  const auto surfaces = cylinder_and_slanted_plane();
  const V3 p = on_slanted_ellipse(0.3);
  EXPECT_EQ(make(edge_of({p}, BCurve::Intersection{0, 1}), surfaces), nullptr);
  EXPECT_EQ(make(edge_of({p, p}, BCurve::Intersection{0, 1}), surfaces), nullptr);
  // Face index 2 names no surface in a list of two, which is an internal error rather than a
  // missing curve.
  EXPECT_THROW(make(edge_of({p, on_slanted_ellipse(0.5)}, BCurve::Intersection{0, 2}), surfaces),
               tolvex::InternalError);
}

TEST(IntersectionCurve, TangentSurfacesFallBackToThePolylineTangent) {
  // A cylinder and the plane touching it along the ruling x = 1: their normals agree, so
  // the cross product gives no tangent.
  using S = Surface;
  const std::vector<Surface> touching{S(S::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}),
                                      S(S::Plane{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}})};
  // An edge of length 2 along the ruling from (1, 0, 0) to (1, 0, 2).
  const auto curve = make(edge_of({{1, 0, 0}, {1, 0, 2}}, BCurve::Intersection{0, 1}), touching);
  ASSERT_NE(as<IntersectionCurve>(curve), nullptr);
  const auto d = curve->ders_at(0.7);
  EXPECT_NEAR(dist(d.point, V3{1, 0, 0.7}), 0.0, 1e-12);
  // The tangent is the polyline's segment direction.
  EXPECT_EQ(d.d1, (V3{0, 0, 1}));
}

// ---------------------------------------------------------------------------------------
// Lines and polylines

TEST(EdgeCurve, LinesAndPolylinesFollowTheEdgePoints) {
  // The repeated first point is dropped, leaving lengths 0, 1 and 3.
  const std::vector<V3> pts{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 2, 0}};
  // A line record gives the same polyline through all edge points, bend included.
  for (const BCurve& record : {BCurve(BCurve::Line{{0, 0, 0}, {1, 0, 0}}), BCurve(BCurve::Polyline{})}) {
    const auto curve = make(edge_of(pts, record));
    const auto* poly = as<PolylineCurve>(curve);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->lengths(), (std::vector<double>{0, 1, 3}));
    // Two identical points leave fewer than two distinct points, hence no curve.
    EXPECT_EQ(make(edge_of({pts[0], pts[1]}, record)), nullptr);
  }
}

// ---------------------------------------------------------------------------------------
// What every kind shares

struct Named {
  std::string name;
  // Shared, so the list can be copied and read by many threads at once.
  std::shared_ptr<const Curve> curve;
  // How far a short step's chord may differ from its arc length: the tabled kinds
  // interpolate their parameter linearly inside a table step, where the speed varies.
  double step_tol;
};

std::vector<Named> every_kind() {
  const Frame f;
  std::vector<Named> out;
  const auto add_curve = [&](const char* name, std::unique_ptr<Curve> c, double step_tol) {
    // Fails loudly on a missing curve rather than storing a null pointer for later tests to
    // dereference.
    if (!c) throw std::runtime_error(std::string("no curve for ") + name);
    out.push_back({name, std::shared_ptr<const Curve>(std::move(c)), step_tol});
  };
  // The reversed points make this circle run clockwise, from angle 2.0 down to 0.3.
  add_curve("circle", make(edge_of(reversed(ellipse_points(f, 2, 2, 0.3, 2.0, 7)), circle_record(f, 2))), 1e-6);
  add_curve("ellipse", make(edge_of(ellipse_points(f, 3, 1.5, -0.5, 2.5, 9), ellipse_record(f, 3, 1.5))), 3e-3);
  const auto wavy = wavy_space_curve();
  // The spline runs backwards from 0.9 to 0.05, across both interior knots.
  add_curve("spline", make(edge_of({wavy->eval(0.9), wavy->eval(0.05)}, BCurve::Spline{0.9, 0.05, wavy})), 3e-2);
  const PlacedProfile pp;
  add_curve("profile", make(edge_of({pp.placed(0.05), pp.placed(0.95)}, pp.record(0.05, 0.95))), 1e-2);
  std::vector<V3> cut;
  for (int k = 0; k <= 12; ++k) cut.push_back(on_slanted_ellipse(-1.0 + 0.25 * k));
  // Faces are named 1, 0, the carriers in reverse order of the list.
  add_curve("intersection", make(edge_of(cut, BCurve::Intersection{1, 0}), cylinder_and_slanted_plane()), 1e-3);
  // Gentle bends, so that a step across a vertex stays close to its arc length.
  add_curve("polyline",
            make(edge_of({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0.1, 0}, {3, 0.1, 0.1}, {3, 0.1, 0.1}},
                         BCurve::Polyline{})),
            3e-3);
  return out;
}

TEST(EdgeCurve, EveryKindClampsItsArcLength) {
  for (const Named& k : every_kind()) {
    const Curve& c = *k.curve;
    const double len = c.length();
    ASSERT_TRUE(len > 0.0 && std::isfinite(len)) << k.name;
    for (const auto& [outside, inside] :
         std::vector<std::pair<double, double>>{{-1.0, 0.0}, {-kInf, 0.0}, {kNaN, 0.0}, {len + 1, len}, {kInf, len}}) {
      // Exact equality: clamping must give the very same bits as the end value.
      EXPECT_EQ(c.point_at(outside), c.point_at(inside)) << k.name << " " << outside;
      EXPECT_EQ(c.ders_at(outside).d1, c.ders_at(inside).d1) << k.name << " " << outside;
      EXPECT_EQ(c.radius_at(outside), c.radius_at(inside)) << k.name << " " << outside;
    }
  }
}

TEST(EdgeCurve, EveryKindIsParametrisedByArcLength) {
  for (const Named& k : every_kind()) {
    const Curve& c = *k.curve;
    const double len = c.length();
    const int n = 2048;
    double walked = 0.0;
    V3 prev = c.point_at(0);
    for (int i = 1; i <= n; ++i) {
      // 2048 equal steps in arc length; each chord should be about ds long within the kind's
      // tolerance.
      const double ds = len / n;
      const V3 p = c.point_at(len * i / n);
      const double step = dist(p, prev);
      EXPECT_NEAR(step / ds, 1.0, k.step_tol) << k.name << " " << i;
      walked += step;
      prev = p;
    }
    // The summed chords must come within 2e-5 of the reported length for every kind.
    EXPECT_NEAR(walked / len, 1.0, 2e-5) << k.name;
  }
}

TEST(EdgeCurve, EveryKindHasAUnitTangentAlongTravelAndItsCurvature) {
  for (const Named& k : every_kind()) {
    const Curve& c = *k.curve;
    const double len = c.length();
    for (int i = 1; i < 20; ++i) {
      // i + 0.37 over 20.5 keeps samples between about 0.067 and 0.945 of the length, so s +- h
      // below stays inside the curve.
      const double s = len * (i + 0.37) / 20.5;
      const auto d = c.ders_at(s);
      EXPECT_NEAR(dist(d.point, c.point_at(s)), 0.0, 1e-14) << k.name << " " << s;
      EXPECT_NEAR(norm(d.d1), 1.0, 1e-12) << k.name << " " << s;
      const double h = len * 1e-4;
      const V3 chord = unit(sub(c.point_at(s + h), c.point_at(s - h)));
      // The tangent agrees with a central-difference chord, so it runs along travel.
      EXPECT_GT(dot(d.d1, chord), 0.999) << k.name << " " << s;
      const double r = c.radius_at(s);
      // Both kinds report a zero d2, so the curvature relation below cannot hold for them.
      if (k.name == "polyline" || k.name == "intersection") continue;
      // The curvature vector is normal to the tangent with length 1 / radius.
      EXPECT_NEAR(dot(d.d1, d.d2), 0.0, 1e-9) << k.name << " " << s;
      EXPECT_NEAR(norm(d.d2) * r, 1.0, 1e-9) << k.name << " " << s;
    }
  }
}

TEST(EdgeCurve, QueriesFromManyThreadsMatchOneThread) {
  const std::vector<Named> kinds = every_kind();
  // 997 samples per kind, evenly spaced from 0 to the full length inclusive.
  const std::size_t per = 997;
  const auto run = [&] {
    return tolvex::parallel_map(kinds.size() * per, [&](std::size_t i) {
      const Curve& c = *kinds[i / per].curve;
      const double s = c.length() * static_cast<double>(i % per) / (per - 1);
      const auto d = c.ders_at(s);
      return std::array<double, 10>{c.point_at(s)[0], c.point_at(s)[1], c.point_at(s)[2], d.d1[0], d.d1[1],
                                    d.d1[2],          d.d2[0],          d.d2[1],          d.d2[2], c.radius_at(s)};
    });
  };
  std::vector<std::array<double, 10>> one;
  {
    // Scoped, so only the first run is held to one thread.
    tolvex::ThreadLimit limit(1);
    one = run();
  }
  const auto many = run();
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    for (std::size_t j = 0; j < 10; ++j) {
      // Compared as bits, so NaN results and signed zeros must match too, which comparing doubles
      // with == would not require.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one[i][j]), std::bit_cast<std::uint64_t>(many[i][j])) << i << " " << j;
    }
  }
}

}  // namespace
