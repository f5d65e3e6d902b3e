#include "geom/build/polygon.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "csg/constraint.hpp"
#include "csg/triangulate.hpp"
#include "exact/expansion.hpp"
#include "exact/orient.hpp"
#include "exact/point.hpp"

namespace tolvex::geom {

using exact::Axis;
using exact::Expansion;
using exact::Point3;
using exact::Sign;

Sign polygon_orientation(std::span<const Point2> ring) {
  const std::size_t n = ring.size();
  Expansion sum;
  for (std::size_t i = 0; i < n; ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % n];
    sum = sum + (Expansion::from_f64(a[0]) * Expansion::from_f64(b[1]) -
                 Expansion::from_f64(b[0]) * Expansion::from_f64(a[1]));
  }
  return sum.sign();
}

namespace {

// The parity targets: a fixed xorshift sequence (Marsaglia 2003) seeded by the golden
// ratio increment, so that every run tries the same targets.
std::pair<double, double> parity_offsets(std::uint64_t k) {
  std::uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ULL;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
  };
  const double u = next();
  const double v = next();
  return {u, v};
}

struct BitsHash {
  std::size_t operator()(const std::array<std::uint64_t, 2>& k) const noexcept {
    return std::hash<std::uint64_t>{}(k[0] * 0x9E3779B97F4A7C15ULL ^ k[1]);
  }
};

std::array<std::uint64_t, 2> bits_of(double x, double y) {
  // -0.0 and +0.0 are one position.
  return {std::bit_cast<std::uint64_t>(x + 0.0), std::bit_cast<std::uint64_t>(y + 0.0)};
}

}  // namespace

std::expected<std::vector<std::array<std::size_t, 3>>, Error> triangulate_polygon(std::span<const Point2> outer,
                                                                                  std::span<const Ring> holes) {
  if (outer.size() < 3) return std::unexpected(Error::invalid("polygon needs at least 3 vertices"));

  std::vector<Point2> pts(outer.begin(), outer.end());
  std::vector<std::pair<std::size_t, std::size_t>> ring_spans{{0, outer.size()}};
  for (const Ring& h : holes) {
    ring_spans.push_back({pts.size(), h.size()});
    pts.insert(pts.end(), h.begin(), h.end());
  }

  for (const Point2& p : pts) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      return std::unexpected(Error::invalid("polygon coordinates must be finite"));
  }

  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const Point2& p : pts) {
    min_x = std::fmin(min_x, p[0]);
    min_y = std::fmin(min_y, p[1]);
    max_x = std::fmax(max_x, p[0]);
    max_y = std::fmax(max_y, p[1]);
  }
  const double t = std::fmax(std::fmax(max_x - min_x, max_y - min_y), 1.0);
  const csg::Tri container{{min_x - t, min_y - t, 0.0}, {max_x + 3.0 * t, min_y - t, 0.0},
                           {min_x - t, max_y + 3.0 * t, 0.0}};

  // Every ring edge, outer ring first, as a constraint on its own line.
  std::vector<csg::Constraint> constraints;
  std::vector<std::pair<exact::Vec3, exact::Vec3>> segments;
  for (const auto& [start, len] : ring_spans) {
    for (std::size_t j = 0; j < len; ++j) {
      const Point2& a = pts[start + j];
      const Point2& b = pts[start + (j + 1) % len];
      const exact::Vec3 a3{a[0], a[1], 0.0}, b3{b[0], b[1], 0.0};
      segments.push_back({a3, b3});
      constraints.push_back(csg::Constraint::on_line(a3, b3, Point3(a3), Point3(b3)));
    }
  }

  auto tri = csg::triangulate_facet(container, {}, constraints);
  if (!tri) return std::unexpected(Error::invalid("a polygon's edges triangulate inside its container"));

  std::unordered_map<std::array<std::uint64_t, 2>, std::size_t, BitsHash> index_of;
  for (std::size_t i = 0; i < pts.size(); ++i) index_of.emplace(bits_of(pts[i][0], pts[i][1]), i);

  auto orient = [](const Point3& a, const Point3& b, const Point3& c) {
    const auto s = exact::orient2d(a, b, c, Axis::Z);
    if (!s) throw InternalError("triangulation points are valid");
    return *s;
  };

  std::vector<Point3> seg_a, seg_b;
  seg_a.reserve(segments.size());
  seg_b.reserve(segments.size());
  for (const auto& [a, b] : segments) {
    seg_a.emplace_back(a);
    seg_b.emplace_back(b);
  }

  // The targets lie beyond the box by at least its size and its largest coordinate, so
  // that the offsets survive rounding at any scale: a step of 1 vanished beside 2^127.
  const double reach = std::fmax(t, std::fmax(std::fabs(max_x), std::fabs(max_y)));
  std::vector<std::array<std::size_t, 3>> result;
  for (const auto& t3 : tri->tris) {
    const Point3 c(Point3::Centroid{{tri->points.at(t3[0]), tri->points.at(t3[1]), tri->points.at(t3[2])}});
    std::optional<bool> inside;
    for (std::uint64_t k = 0; k < 32 && !inside; ++k) {
      const auto [u, v] = parity_offsets(k);
      const Point3 target(max_x + reach * (1.0 + u), max_y + reach * (1.0 + v), 0.0);
      bool odd = false;
      bool generic = true;
      for (std::size_t s = 0; s < segments.size() && generic; ++s) {
        const Sign o1 = orient(seg_a[s], seg_b[s], c);
        if (o1 == Sign::Zero) continue;
        const Sign o2 = orient(seg_a[s], seg_b[s], target);
        const Sign o3 = orient(c, target, seg_a[s]);
        const Sign o4 = orient(c, target, seg_b[s]);
        if (o2 == Sign::Zero || o3 == Sign::Zero || o4 == Sign::Zero) {
          generic = false;
          break;
        }
        if (o1 != o2 && o3 != o4) odd = !odd;
      }
      if (generic) inside = odd;
    }
    if (!inside) return std::unexpected(Error::invalid("no generic parity target found in 32 attempts"));
    if (!*inside) continue;
    std::array<std::size_t, 3> out{};
    for (int j = 0; j < 3; ++j) {
      const exact::Vec3* p = tri->points.at(t3[j]).explicit_coords();
      const auto it = p ? index_of.find(bits_of((*p)[0], (*p)[1])) : index_of.end();
      if (it == index_of.end())
        return std::unexpected(Error::invalid("simple polygon input produces only explicit vertices"));
      out[j] = it->second;
    }
    result.push_back(out);
  }
  return result;
}

}  // namespace tolvex::geom
