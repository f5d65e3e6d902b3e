// Speed of the mesher's edge curves, per kind:
//  - edge_curve construction (the arc-length tables, or the densified and projected
//    polyline of an intersection), in microseconds per edge;
//  - point_at, ders_at and closest_arc (with the finishing's table of 4 x 64 + 1 samples)
//    queries per second, on one thread and on the whole pool.
// Usage: bench_curve [queries]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/parallel.hpp"
#include "tet/curve/kinds.hpp"

using namespace tolvex;
using tet::curve::ArcSample;
using tet::curve::Curve;
using tet::curve::V3;
using BCurve = brep::Curve;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kPi = std::numbers::pi;

// Wall-clock seconds elapsed on the steady clock since t0, used for both the build and the query
// timings.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One benchmarked curve kind: the edge handed to edge_curve (its sample points plus its curve
// geometry) and the surfaces passed alongside it, which only the intersection kind fills.
struct Kind {
  std::string name;
  brep::Edge edge;
  std::vector<brep::Surface> surfaces;
};

// Samples n points of the arc x = a cos t, y = b sin t, with t stepping evenly from 0.2 to 3.0 and
// z = z_of_x · x, so a nonzero z_of_x tilts the arc into the plane z = z_of_x · x. n must be at
// least 2 because the step divides by n − 1; for n = 64 the step in t is 2.8 / 63 ≈ 0.044.
std::vector<V3> arc_points(int n, double a, double b, double z_of_x) {
  std::vector<V3> pts;
  for (int i = 0; i < n; ++i) {
    const double t = 0.2 + 2.8 * i / (n - 1);
    pts.push_back({a * std::cos(t), b * std::sin(t), z_of_x * a * std::cos(t)});
  }
  return pts;
}

std::vector<Kind> kinds() {
  std::vector<Kind> out;
  const auto edge = [](std::vector<V3> pts, BCurve c) {
    brep::Edge e;
    e.points = std::move(pts);
    e.curve = std::move(c);
    return e;
  };
  // Each edge's points follow its geometry: radius 2 here, and semi-axes 3 and 1.5 for the ellipse
  // below.
  out.push_back({"circle", edge(arc_points(64, 2, 2, 0), BCurve::Circle{{0, 0, 0}, {0, 0, 1}, 2.0, {1, 0, 0}}), {}});
  out.push_back(
      {"ellipse", edge(arc_points(64, 3, 1.5, 0), BCurve::Ellipse{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 3.0, 1.5}), {}});
  std::vector<std::array<double, 2>> wave;
  // 25 samples of a sine wave, with x running from 0 to 6 in steps of 0.25, for the interpolating
  // planar NURBS to pass through.
  for (int i = 0; i <= 24; ++i) wave.push_back({0.25 * i, 0.4 * std::sin(0.7 * i)});
  auto profile = std::make_shared<const geom::NurbsCurve<2>>(*geom::NurbsCurve<2>::interpolate(wave));
  out.push_back({"profile",
                 edge(arc_points(64, 1, 1, 0),
                      BCurve::Profile{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.0, 1.0, 0.5, profile}),
                 {}});
  std::vector<V3> ctrl;
  for (int i = 0; i < 24; ++i) ctrl.push_back({0.3 * i, std::sin(0.9 * i), std::cos(0.6 * i)});
  // A clamped cubic knot vector: 4 zeros, 20 interior knots i/21, then 4 ones. That makes 28
  // knots, which equals 24 control points plus degree 3 plus 1, as a B-spline requires.
  std::vector<double> knots(4, 0.0);
  for (int i = 1; i < 21; ++i) knots.push_back(i / 21.0);
  knots.insert(knots.end(), 4, 1.0);
  auto space = std::make_shared<const geom::NurbsCurve<3>>(
      *geom::NurbsCurve<3>::try_from_parts(3, knots, ctrl, std::vector<double>(24, 1.0)));
  out.push_back({"spline", edge(arc_points(64, 1, 1, 0), BCurve::Spline{0.0, 1.0, space}), {}});
  using S = brep::Surface;
  // With h = √0.5 the three plane vectors are unit length and mutually orthogonal. The arc points
  // (radius 1, z = x) lie both on the unit cylinder about z and in the plane spanned by (h, 0, h)
  // and (0, 1, 0).
  const double h = std::sqrt(0.5);
  out.push_back({"intersection", edge(arc_points(64, 1, 1, 1), BCurve::Intersection{0, 1}),
                 {S(S::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0}),
                  S(S::Plane{{0, 0, 0}, {h, 0, h}, {0, 1, 0}, {-h, 0, h}})}});
  out.push_back({"polyline", edge(arc_points(64, 1, 1, 1), BCurve::Polyline{}), {}});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t queries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  std::printf("%-13s %10s %12s %12s %12s %14s %14s\n", "kind", "build us", "point/s", "ders/s", "closest/s",
              "point/s pool", "closest/s pool");
  for (const Kind& k : kinds()) {
    // Intersection edges are built 50 times rather than 500 because their construction densifies
    // and projects a polyline; the printed time is per build either way.
    const int builds = k.name == "intersection" ? 50 : 500;
    auto t0 = Clock::now();
    std::unique_ptr<Curve> curve;
    // Each assignment replaces the previous curve, so only the last build is kept for the queries.
    for (int i = 0; i < builds; ++i) curve = tet::curve::edge_curve(k.surfaces, k.edge);
    const double build_us = seconds_since(t0) / builds * 1e6;
    const double len = curve->length();
    std::vector<ArcSample> table;
    // 257 samples at equal arc length i · len / 256 for i = 0..256: the 4 × 64 + 1 table that
    // closest_arc is given.
    for (int i = 0; i <= 256; ++i) table.push_back({len * i / 256, curve->point_at(len * i / 256)});
    // Cycles through 9973 arc positions spread over [0, len] inclusive: i = 9972 gives len, and i
    // = 9973 wraps back to 0.
    const auto s_of = [&](std::size_t i) { return len * static_cast<double>(i % 9973) / 9972.0; };
    // A query point near the curve: the curve point at s_of(7i), shifted by up to 0.05 in x and y.
    // This gives closest_arc a real distance to minimise, and its inputs do not run in step with
    // s_of(i).
    const auto off = [&](std::size_t i) {
      V3 p = curve->point_at(s_of(i * 7));
      p[0] += 0.05 * std::sin(double(i));
      p[1] += 0.05 * std::cos(double(i));
      return p;
    };
    // Every result is summed here and tested at the end, so the timed calls cannot be discarded as
    // unused.
    double sink = 0.0;
    // Sequential calls per second over n calls of body.
    const auto rate = [&](std::size_t n, auto&& body) {
      const auto t = Clock::now();
      for (std::size_t i = 0; i < n; ++i) sink += body(i);
      return double(n) / seconds_since(t);
    };
    // The intersection kind gets a twentieth of the queries, and closest_arc then takes a tenth of
    // that.
    const std::size_t slow = k.name == "intersection" ? queries / 20 : queries;
    const double point_rate = rate(slow, [&](std::size_t i) { return curve->point_at(s_of(i))[0]; });
    const double ders_rate = rate(slow, [&](std::size_t i) { return curve->ders_at(s_of(i)).d1[0]; });
    const double closest_rate = rate(slow / 10, [&](std::size_t i) { return tet::curve::closest_arc(*curve, table, off(i)); });
    // The same rate, but the n calls run through parallel_map; summing its results on this thread
    // falls inside the timed span.
    const auto pool_rate = [&](std::size_t n, auto&& body) {
      const auto t = Clock::now();
      const auto r = parallel_map(n, body);
      for (double x : r) sink += x;
      return double(n) / seconds_since(t);
    };
    const double point_pool = pool_rate(slow, [&](std::size_t i) { return curve->point_at(s_of(i))[0]; });
    const double closest_pool =
        pool_rate(slow / 10, [&](std::size_t i) { return tet::curve::closest_arc(*curve, table, off(i)); });
    std::printf("%-13s %10.1f %12.3g %12.3g %12.3g %14.3g %14.3g\n", k.name.c_str(), build_us, point_rate, ders_rate,
                closest_rate, point_pool, closest_pool);
    // Reads sink so that its value is observable; the print itself does not matter.
    if (sink == 42.0) std::printf(" ");
  }
  return 0;
}
