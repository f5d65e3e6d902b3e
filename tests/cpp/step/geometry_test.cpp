#include "step/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "step/step_fixtures.hpp"

namespace tolvex::step {
namespace {

using testing::distance;
constexpr double kPi = std::numbers::pi;

Axes tilted() { return Axes::make({1.0, -2.0, 0.5}, {1.0, 1.0, 1.0}, P3{1.0, 0.0, 0.0}); }

TEST(StepAxes, CompleteARightHandedOrthonormalFrame) {
  Axes a = Axes::make({0, 0, 0}, {1, 0, 0}, std::nullopt);
  EXPECT_EQ(a.x, (P3{0, 1, 0}));
  EXPECT_EQ(a.y, (P3{0, 0, 1}));
  Axes b = Axes::make({0, 0, 0}, {0, 0, 3}, std::nullopt);
  EXPECT_EQ(b.z, (P3{0, 0, 1}));
  EXPECT_EQ(b.x, (P3{1, 0, 0}));
  Axes t = tilted();
  const double s = 1.0 / std::sqrt(3.0);
  EXPECT_NEAR(t.z[0], s, 1e-15);
  auto dot = [](const P3& p, const P3& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  EXPECT_NEAR(dot(t.x, t.z), 0.0, 1e-15);
  EXPECT_NEAR(dot(t.x, t.x), 1.0, 1e-15);
  EXPECT_NEAR(dot(t.y, t.y), 1.0, 1e-15);
}

TEST(StepCurve, ParamInvertsEvalForEveryAnalyticKind) {
  const Curve curves[] = {
      Curve{Curve::Line{{1, 2, 3}, {0, 2, 0}}},
      Curve{Curve::Circle{2.0, tilted()}},
      Curve{Curve::Ellipse{3.0, 1.0, tilted()}},
      Curve{Curve::Hyperbola{2.0, 1.5, tilted()}},
      Curve{Curve::Parabola{0.7, tilted()}},
  };
  for (const auto& c : curves) {
    for (double t : {-1.3, -0.2, 0.0, 0.4, 1.1, 2.5}) {
      const double back = c.param(c.eval(t));
      EXPECT_NEAR(back, t, 1e-9) << c.kind.index() << " at " << t;
    }
  }
  // A point off the curve goes to the nearest curve point.
  Curve circle{Curve::Circle{1.0, Axes{}}};
  EXPECT_DOUBLE_EQ(circle.param({-3.0, 0.0, 5.0}), kPi);
  Curve line{Curve::Line{{0, 0, 0}, {2, 0, 0}}};
  EXPECT_DOUBLE_EQ(line.param({3.0, 7.0, 0.0}), 1.5);
}

std::shared_ptr<const geom::NurbsCurve<3>> spline(std::vector<geom::Vec3> pts, std::size_t degree) {
  const std::size_t n = pts.size();
  std::vector<double> knots(degree + 1, 0.0);
  for (std::size_t i = 1; i < n - degree; ++i) knots.push_back(static_cast<double>(i) / static_cast<double>(n - degree));
  knots.insert(knots.end(), degree + 1, 1.0);
  auto c = geom::NurbsCurve<3>::try_from_parts(degree, knots, std::move(pts), std::vector<double>(n, 1.0));
  EXPECT_TRUE(c) << c.error().message;
  return std::make_shared<const geom::NurbsCurve<3>>(std::move(*c));
}

TEST(StepCurve, SplineParamFindsTheNearestPointAndPeriodNeedsClosure) {
  Curve open{Curve::Spline{spline({{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 0}, {5, 1, 0}}, 3)}};
  for (double t : {0.0, 0.13, 0.5, 0.77, 1.0}) EXPECT_NEAR(open.param(open.eval(t)), t, 1e-9);
  EXPECT_EQ(open.period(), std::nullopt);

  const double e = 2.0;  // largest distance of a control point from the first
  auto ring = [&](double gap) {
    return Curve{Curve::Spline{spline({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {1, -1, 0}, {gap, 0, 0}}, 2)}};
  };
  EXPECT_EQ(ring(1e-12 * e).period(), 1.0);
  EXPECT_EQ(ring(1e-6 * e).period(), std::nullopt);
  EXPECT_EQ((Curve{Curve::Circle{1.0, Axes{}}}.period()), 2.0 * kPi);
  EXPECT_EQ((Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}.period()), std::nullopt);
}

TEST(StepCurve2, CirclesTurnTheirXDirectionAQuarterForY) {
  Curve2 c{Curve2::Circle{{1, 1}, {0, 1}, 2.0}};
  auto p = c.eval(kPi / 2);
  EXPECT_NEAR(p[0], -1.0, 1e-15);  // y direction (-1, 0)
  EXPECT_NEAR(p[1], 1.0, 1e-15);
  Curve2 e{Curve2::Ellipse{{0, 0}, {1, 0}, 3.0, 1.0}};
  EXPECT_NEAR(e.eval(kPi / 2)[1], 1.0, 1e-15);
  Curve2 l{Curve2::Line{{1, 2}, {3, 4}}};
  EXPECT_EQ(l.eval(2.0), (P2{7, 10}));
}

TEST(StepSurface, ParamInvertsEvalForEveryAnalyticKind) {
  const Surface surfaces[] = {
      Surface{Surface::Plane{tilted()}},
      Surface{Surface::Cylinder{1.5, tilted()}},
      Surface{Surface::Cone{1.0, 0.3, tilted()}},
      Surface{Surface::Sphere{2.0, tilted()}},
      Surface{Surface::Torus{3.0, 1.0, tilted()}},
  };
  for (const auto& s : surfaces) {
    for (P2 uv : {P2{0.3, 0.2}, P2{-2.0, -0.5}, P2{2.9, 1.2}}) {
      const P2 back = s.param(s.eval(uv));
      EXPECT_NEAR(back[0], uv[0], 1e-9) << s.kind.index();
      EXPECT_NEAR(back[1], uv[1], 1e-9) << s.kind.index();
    }
  }
}

// Past a cone's apex, and on the inner (lemon) sheet of a torus whose minor radius
// exceeds its major radius, the formula's radius is negative: the point lies at the
// opposite angle. Its parameters must still lead back to it, with the same normal
// (du x dv), or a face there is meshed on the wrong sheet.
TEST(StepSurface, ParamFindsPointsWhereTheFormulasRadiusIsNegative) {
  const Surface cone{Surface::Cone{1.0, 0.3, tilted()}};
  const Surface spindle{Surface::Torus{1.0, 5.0, tilted()}};
  const struct {
    const Surface& surface;
    P2 uv;
  } cases[] = {
      {cone, {0.3, -5.0}},      // radius 1 + v tan(0.3) < 0: the far nappe
      {cone, {-2.9, -40.0}},
      {spindle, {0.3, 2.2}},    // 1 + 5 cos(v) < 0: the lemon sheet
      {spindle, {-2.0, -2.6}},
      {spindle, {2.9, 3.1}},
      {cone, {0.3, 2.0}},       // and the near sheets stay as they were
      {spindle, {0.3, 0.5}},
  };
  const auto normal = [](const Surface& s, const P2& uv) {
    const double h = 1e-6;
    const P3 pu = s.eval({uv[0] + h, uv[1]}), mu = s.eval({uv[0] - h, uv[1]});
    const P3 pv = s.eval({uv[0], uv[1] + h}), mv = s.eval({uv[0], uv[1] - h});
    const P3 a{pu[0] - mu[0], pu[1] - mu[1], pu[2] - mu[2]}, b{pv[0] - mv[0], pv[1] - mv[1], pv[2] - mv[2]};
    return P3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  for (const auto& c : cases) {
    const P3 p = c.surface.eval(c.uv);
    const P2 back = c.surface.param(p);
    EXPECT_NEAR(distance(c.surface.eval(back), p), 0.0, 1e-9) << c.uv[0] << " " << c.uv[1];
    const P3 n0 = normal(c.surface, c.uv), n1 = normal(c.surface, back);
    EXPECT_GT(n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2], 0.0) << c.uv[0] << " " << c.uv[1];
  }
}

TEST(StepSurface, PeriodsAndPolesOfTheAnalyticKinds) {
  Surface sphere{Surface::Sphere{2.0, Axes{}}};
  auto poles = sphere.poles();
  ASSERT_EQ(poles.size(), 2u);
  EXPECT_EQ(poles[0].axis, 1);
  EXPECT_DOUBLE_EQ(poles[0].value, -kPi / 2);
  EXPECT_NEAR(poles[0].point[2], -2.0, 1e-15);
  EXPECT_NEAR(poles[1].point[2], 2.0, 1e-15);
  EXPECT_EQ(sphere.periods(), (std::pair<std::optional<double>, std::optional<double>>{2 * kPi, std::nullopt}));

  EXPECT_TRUE((Surface{Surface::Cone{2.0, 0.0, Axes{}}}.poles().empty()));
  auto apex = Surface{Surface::Cone{2.0, kPi / 4, Axes{}}}.poles();
  ASSERT_EQ(apex.size(), 1u);
  EXPECT_NEAR(apex[0].value, -2.0, 1e-12);
  EXPECT_NEAR(distance(apex[0].point, {0, 0, -2}), 0.0, 1e-12);

  EXPECT_EQ((Surface{Surface::Torus{3, 1, Axes{}}}.periods()),
            (std::pair<std::optional<double>, std::optional<double>>{2 * kPi, 2 * kPi}));
  EXPECT_EQ((Surface{Surface::Plane{Axes{}}}.periods()),
            (std::pair<std::optional<double>, std::optional<double>>{std::nullopt, std::nullopt}));
  EXPECT_TRUE((Surface{Surface::Cylinder{1, Axes{}}}.poles().empty()));
}

// The rational sphere of radius 1: a full circle of nine points swept along a half circle of five.
std::shared_ptr<const geom::NurbsSurface> nurbs_sphere() {
  const double w = std::sqrt(0.5);
  const std::vector<std::array<double, 3>> circle = {{1, 0, 1},  {1, 1, w},   {0, 1, 1},  {-1, 1, w}, {-1, 0, 1},
                                                     {-1, -1, w}, {0, -1, 1}, {1, -1, w}, {1, 0, 1}};
  const std::vector<std::array<double, 3>> half = {{0, -1, 1}, {1, -1, w}, {1, 0, 1}, {1, 1, w}, {0, 1, 1}};
  std::vector<geom::Vec3> controls;
  std::vector<double> weights;
  for (const auto& c : circle) {      // u: around the axis
    for (const auto& h : half) {      // v: from the south pole to the north pole
      controls.push_back({c[0] * h[0], c[1] * h[0], h[1]});
      weights.push_back(c[2] * h[2]);
    }
  }
  std::vector<double> ku = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  std::vector<double> kv = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
  auto s = geom::NurbsSurface::try_new({2, 2}, {ku, kv}, {9, 5}, controls, weights);
  EXPECT_TRUE(s) << s.error().message;
  return std::make_shared<const geom::NurbsSurface>(std::move(*s));
}

TEST(StepSurface, ANurbsSurfaceOfRevolutionIsPeriodicWithPolesOnTheAxis) {
  Surface s{Surface::Nurbs{nurbs_sphere()}};
  auto [pu, pv] = s.periods();
  EXPECT_EQ(pu, 1.0);
  EXPECT_EQ(pv, std::nullopt);
  auto poles = s.poles();
  ASSERT_EQ(poles.size(), 2u);
  EXPECT_EQ(poles[0].axis, 1);
  EXPECT_EQ(poles[0].value, 0.0);
  EXPECT_NEAR(distance(poles[0].point, {0, 0, -1}), 0.0, 1e-12);
  EXPECT_EQ(poles[1].value, 1.0);
  EXPECT_NEAR(distance(poles[1].point, {0, 0, 1}), 0.0, 1e-12);
  // Points on it invert through the surface's own closest-point search.
  const P3 p = s.eval({0.3, 0.4});
  EXPECT_NEAR(distance(s.eval(s.param(p)), p), 0.0, 1e-9);
}

TEST(StepSurface, ParamFindsTheSheetThatHoldsThePoint) {
  // A cone's nappe beyond its apex (r + v tan a < 0) and a spindle torus's inner part
  // (R + r cos v < 0) hold their points at the angle half a turn from the point's own.
  const Surface cone{Surface::Cone{1.0, kPi / 4, tilted()}};
  const Surface spindle{Surface::Torus{1.0, 3.0, tilted()}};
  const Surface ring{Surface::Torus{3.0, 1.0, tilted()}};
  struct Case {
    const char* what;
    const Surface* s;
    P2 uv;
  };
  const Case cases[] = {
      {"cone, near nappe", &cone, {0.7, 2.0}},    {"cone, beyond the apex", &cone, {0.7, -3.0}},
      {"cone, beyond, other side", &cone, {-2.5, -1.5}}, {"spindle torus, outer", &spindle, {1.0, 0.5}},
      {"spindle torus, inner", &spindle, {1.0, 2.2}}, {"spindle torus, inner below", &spindle, {-2.0, -2.0}},
      {"ring torus, inside", &ring, {0.4, 2.5}},
  };
  for (const Case& c : cases) {
    const P3 p = c.s->eval(c.uv);
    EXPECT_NEAR(distance(c.s->eval(c.s->param(p)), p), 0.0, 1e-9) << c.what;
  }
}

TEST(StepSurface, BendAtACollapsedNurbsEndMeasuresTheSurfaceNotItsClamp) {
  // The flat triangle (0,0,0), (4,0,0), (0,4,0) as a bilinear patch whose side u = 1 is
  // collapsed into one corner: no normal there, and a stencil past the domain's end
  // would read the clamp as a second difference of about |S_u| / h.
  auto patch = geom::NurbsSurface::try_new({1, 1}, {std::vector<double>{0, 0, 1, 1}, std::vector<double>{0, 0, 1, 1}},
                                           {2, 2}, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 4, 0}}, {1, 1, 1, 1});
  ASSERT_TRUE(patch);
  const Surface s{Surface::Nurbs{std::make_shared<const geom::NurbsSurface>(std::move(*patch))}};
  for (const P2& corner : {P2{1.0, 1.0}, P2{1.0, 0.0}, P2{1.0, 0.5}}) {
    const auto b = s.bend(corner, {1e-4, 1e-4});
    EXPECT_LT(b[2], 1e-6) << corner[0] << ", " << corner[1];
    EXPECT_LT(b[3], 1e-6) << corner[0] << ", " << corner[1];
    EXPECT_LT(b[4], 1e-6) << corner[0] << ", " << corner[1];
  }
}

TEST(StepSurface, BendMeasuresCurvatureAcrossTheNormal) {
  auto flat = Surface{Surface::Plane{tilted()}}.bend({0.2, 0.3}, {1e-3, 1e-3});
  EXPECT_NEAR(flat[0], 1.0, 1e-9);
  EXPECT_NEAR(flat[1], 1.0, 1e-9);
  EXPECT_NEAR(flat[2], 0.0, 1e-6);
  EXPECT_NEAR(flat[3], 0.0, 1e-6);
  EXPECT_NEAR(flat[4], 0.0, 1e-6);
  auto round = Surface{Surface::Sphere{1.0, Axes{}}}.bend({0.5, 0.0}, {1e-4, 1e-4});
  EXPECT_NEAR(round[2], 1.0, 1e-5);
  EXPECT_NEAR(round[3], 1.0, 1e-5);
  EXPECT_NEAR(round[4], 0.0, 1e-5);
  // At the pole the normal is undefined; the raw lengths stand instead.
  auto pole = Surface{Surface::Sphere{1.0, Axes{}}}.bend({0.0, kPi / 2}, {1e-3, 1e-3});
  EXPECT_NEAR(pole[0], 0.0, 1e-12);
  EXPECT_GT(pole[3], 0.5);
}

}  // namespace
}  // namespace tolvex::step
