#pragma once
// Small analytic edges for the edge-curve tests: circles, ellipses, NURBS arcs and the
// curve where a cylinder meets a plane, each with its exact points and arc lengths.

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "brep/brep.hpp"
#include "brep/surface.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "tet/curve/curve.hpp"

namespace curve_fixtures {

using tolvex::tet::curve::V3;
constexpr double kPi = std::numbers::pi;

inline V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 mul(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(const V3& a) { return std::sqrt(dot(a, a)); }
inline double dist(const V3& a, const V3& b) { return norm(sub(a, b)); }
inline V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline V3 unit(const V3& a) { return mul(a, 1.0 / norm(a)); }

inline tolvex::brep::Edge edge_of(std::vector<V3> points, tolvex::brep::Curve curve) {
  tolvex::brep::Edge e;
  e.points = std::move(points);
  e.curve = std::move(curve);
  e.start = 0;
  e.end = 1;
  return e;
}

// Composite Simpson over [a, b] with n (even) intervals: the reference arc lengths.
inline double simpson(const std::function<double(double)>& f, double a, double b, int n = 20000) {
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  for (int i = 1; i < n; ++i) sum += f(a + h * i) * (i % 2 == 1 ? 4.0 : 2.0);
  return sum * h / 3.0;
}

// A tilted frame: centre, and an orthonormal pair (e, w) spanning the circle's plane
// with normal n, w = n x e.
struct Frame {
  V3 centre{1.0, -2.0, 0.5};
  V3 n = unit({1.0, 1.0, 1.0});
  V3 e = unit({1.0, -1.0, 0.0});
  V3 w = cross(n, e);
};

// The point at angle t of the ellipse with semi-axes a along e and b along w.
inline V3 on_ellipse(const Frame& f, double a, double b, double t) {
  return add(f.centre, add(mul(f.e, a * std::cos(t)), mul(f.w, b * std::sin(t))));
}

// count points at equal angle steps from t0 to t1, both included.
inline std::vector<V3> ellipse_points(const Frame& f, double a, double b, double t0, double t1, int count) {
  std::vector<V3> pts;
  for (int k = 0; k < count; ++k) pts.push_back(on_ellipse(f, a, b, t0 + (t1 - t0) * k / (count - 1)));
  return pts;
}

// The rational quadratic quarter circle of radius r about the origin from (r, 0) to (0, r)
// in the plane, and in space at height z.
inline std::shared_ptr<const tolvex::geom::NurbsCurve<2>> quarter_circle_2d(double r) {
  const double w = std::sqrt(0.5);
  return std::make_shared<const tolvex::geom::NurbsCurve<2>>(*tolvex::geom::NurbsCurve<2>::try_from_parts(
      2, {0, 0, 0, 1, 1, 1}, {{r, 0}, {r, r}, {0, r}}, {1, w, 1}));
}
inline std::shared_ptr<const tolvex::geom::NurbsCurve<3>> quarter_circle_3d(double r, double z) {
  const double w = std::sqrt(0.5);
  return std::make_shared<const tolvex::geom::NurbsCurve<3>>(*tolvex::geom::NurbsCurve<3>::try_from_parts(
      2, {0, 0, 0, 1, 1, 1}, {{r, 0, z}, {r, r, z}, {0, r, z}}, {1, w, 1}));
}

// A wavy cubic space curve with an interior double knot.
inline std::shared_ptr<const tolvex::geom::NurbsCurve<3>> wavy_space_curve() {
  return std::make_shared<const tolvex::geom::NurbsCurve<3>>(*tolvex::geom::NurbsCurve<3>::try_from_parts(
      3, {0, 0, 0, 0, 0.3, 0.6, 0.6, 1, 1, 1, 1},
      {{0, 0, 0}, {1, 2, 0.5}, {2, -1, 1}, {3, 1, -0.5}, {4, 3, 0}, {5, 0, 1}, {6, 1, 2}},
      {1, 1, 1.5, 1, 0.8, 1, 1}));
}

// The cylinder x^2 + y^2 = 1 (axis z) and the plane z = x, as carriers of faces 0 and 1;
// they meet in the ellipse (cos t, sin t, cos t).
inline std::vector<tolvex::brep::Surface> cylinder_and_slanted_plane() {
  using S = tolvex::brep::Surface;
  const double h = std::sqrt(0.5);
  return {S(S::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}),
          S(S::Plane{{0, 0, 0}, {h, 0, h}, {0, 1, 0}, {-h, 0, h}})};
}
inline V3 on_slanted_ellipse(double t) { return {std::cos(t), std::sin(t), std::cos(t)}; }
inline double slanted_speed(double t) { return std::sqrt(1.0 + std::sin(t) * std::sin(t)); }

}  // namespace curve_fixtures
