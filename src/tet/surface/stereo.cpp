#include "tet/surface/stereo.hpp"

#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "tet/surface/curved_internal.hpp"

namespace tolvex::tet::surface {

using namespace geom::vec;  // NOLINT

std::optional<Stereo> Stereo::of(const brep::Surface::Sphere& sphere, std::span<const std::array<Point, 3>> facets,
                                 std::span<const std::vector<Point>> loops) {
  // A whole ball whose facets leave a gap (a fan of a few wide facets about a point where
  // another face touches it) would otherwise find its pole in the gap and a chart of the
  // whole plane, which no mesh fills.
  if (loops.empty()) return std::nullopt;
  const Point& c = sphere.centre;
  std::vector<Point> dirs;
  dirs.reserve(facets.size());
  Point sum{0.0, 0.0, 0.0};
  for (const auto& f : facets) {
    const Point g = sub(scale(add(add(f[0], f[1]), f[2]), 1.0 / 3.0), c);
    if (const auto u = unit(g)) {
      dirs.push_back(*u);
      sum = add(sum, *u);
    }
  }
  std::vector<Point> candidates;
  if (const auto u = unit(sum)) candidates.push_back(neg(*u));
  for (const std::vector<Point>& loop : loops) {
    Point mean{0.0, 0.0, 0.0};
    for (const Point& p : loop) mean = add(mean, p);
    if (!loop.empty()) mean = scale(mean, 1.0 / static_cast<double>(loop.size()));
    if (const auto u = unit(sub(mean, c))) {
      candidates.push_back(*u);
      candidates.push_back(neg(*u));
    }
  }
  if (candidates.empty()) return std::nullopt;

  // The pole whose nearest facet is farthest away; an earlier candidate keeps ties.
  std::optional<Point> pole;
  double best = 0.0;
  for (const Point& d : candidates) {
    double worst = -std::numeric_limits<double>::infinity();
    for (const Point& g : dirs) worst = std::fmax(worst, dot(d, g));
    if (!pole || total_less(worst, best)) {
      pole = d;
      best = worst;
    }
  }
  // cos 15°: a facet nearer the pole than that would be stretched too far in the chart.
  if (!(best <= 0.9659258262890683)) return std::nullopt;

  const auto e1 = unit(cross(*pole, smallest_axis(*pole)));
  if (!e1) return std::nullopt;
  return Stereo{c, sphere.radius, *e1, cross(*pole, *e1), *pole};
}

geom::P2 Stereo::to_chart(const Point& p) const {
  const Point off = sub(p, centre);
  const Point d = unit(off).value_or(neg(pole));
  const double k = std::fmax(1.0 - dot(pole, d), 1e-300);
  const double f = 2.0 * radius / k;
  return {f * dot(e1, d), f * dot(e2, d)};
}

Point Stereo::lift(double x, double y) const {
  const double sx = x / (2.0 * radius);
  const double sy = y / (2.0 * radius);
  const double t = sx * sx + sy * sy;
  const double X = 2.0 * sx / (t + 1.0);
  const double Y = 2.0 * sy / (t + 1.0);
  const double Z = (t - 1.0) / (t + 1.0);
  return add(centre, scale(add(add(scale(pole, Z), scale(e1, X)), scale(e2, Y)), radius));
}

double Stereo::stretch(const geom::P2& q) const {
  return 1.0 + (q[0] * q[0] + q[1] * q[1]) / (4.0 * radius * radius);
}

}  // namespace tolvex::tet::surface
