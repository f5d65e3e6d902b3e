// The checks of shape records that run beside their builders: values a builder would only
// assert on, triangle indices, and the rings of prisms.

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "front/shapes_internal.hpp"
#include "geom/build/polygon.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

std::expected<void, Error> Rules::positive(std::string_view field, double x) const {
  if (x > 0.0) return {};
  return fail(field, format("must be positive, got {}", x));
}

std::expected<void, Error> Rules::at_least(std::string_view field, std::uint64_t n, std::uint64_t least) const {
  if (n >= least) return {};
  return fail(field, format("must be at least {}, got {}", least, n));
}

std::unexpected<Error> Rules::fail(std::string_view field, std::string_view rule) const {
  return std::unexpected(Error::invalid(format("{}: `{}` {}", kind_, field, rule)));
}

std::expected<void, Error> check_indices(const Shape::Triangles& s) {
  const Rules r("triangles");
  for (std::size_t i = 0; i < s.tris.size(); ++i) {
    for (const std::uint32_t k : s.tris[i]) {
      if (k >= s.verts.size()) {
        return r.fail("tris", format("must name points of `verts`: triangle {} names point {}, but there are only {}",
                                     i, k, s.verts.size()));
      }
    }
  }
  return {};
}

namespace {

std::string point_text(const Point2& p) { return format("({}, {})", p[0], p[1]); }

// -0 and 0 are one point.
bool same_point(const Point2& a, const Point2& b) { return a[0] == b[0] && a[1] == b[1]; }

// The ring without a closing repeat of its first point, checked on its own. It encloses
// some area (the builder's check, run first), so it keeps at least three points.
std::expected<Ring, Error> simple_ring(const Rules& r, std::string_view name, std::span<const Point2> given) {
  Ring ring(given.begin(), given.end());
  if (ring.size() > 1 && same_point(ring.front(), ring.back())) ring.pop_back();
  // The repeat with the smallest later index, named with the first point it repeats.
  std::vector<std::size_t> order(ring.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Point2 p{ring[a][0] + 0.0, ring[a][1] + 0.0}, q{ring[b][0] + 0.0, ring[b][1] + 0.0};
    return p < q;
  });
  std::optional<std::pair<std::size_t, std::size_t>> repeat;
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (!same_point(ring[order[k - 1]], ring[order[k]])) continue;
    // Sorted by position, then by index: the group's first index is its earliest point.
    std::size_t first = k - 1;
    while (first > 0 && same_point(ring[order[first - 1]], ring[order[k]])) --first;
    const std::pair pair{order[first], order[k]};
    if (!repeat || pair.second < repeat->second) repeat = pair;
  }
  if (repeat) {
    return r.fail(name, format("repeats its point {} {} as point {}", repeat->first, point_text(ring[repeat->first]),
                               repeat->second));
  }
  const Ring rings[] = {ring};
  if (const auto c = geom::ring_contact(rings, [](std::size_t, std::size_t) { return true; })) {
    return r.fail(name, format("{} itself at {}, where its edges {} and {} meet", c->crossing ? "crosses" : "touches",
                               point_text(c->at), c->edge_a, c->edge_b));
  }
  return ring;
}

std::string hole_name(std::size_t i) { return format("holes[{}]", i); }

}  // namespace

std::expected<PrismRings, Error> prism_rings(const Shape::Prism& prism) {
  const Rules r("prism");
  PrismRings out;
  auto outer = simple_ring(r, "points", prism.points);
  if (!outer) return std::unexpected(outer.error());
  out.outer = std::move(*outer);
  for (std::size_t i = 0; i < prism.holes.size(); ++i) {
    auto hole = simple_ring(r, hole_name(i), prism.holes[i]);
    if (!hole) return std::unexpected(hole.error());
    out.holes.push_back(std::move(*hole));
  }
  // Ring 0 the outline, ring i + 1 hole i.
  std::vector<Ring> rings{out.outer};
  rings.insert(rings.end(), out.holes.begin(), out.holes.end());
  // A hole must lie strictly inside the outline: meeting it anywhere, even at a point,
  // pinches the solid's wall into an edge that it cannot close around.
  if (const auto c = geom::ring_contact(rings, [](std::size_t a, std::size_t b) { return a == 0 && b > 0; })) {
    return r.fail(hole_name(c->ring_b - 1), format("is not inside `points`: it meets it at {}", point_text(c->at)));
  }
  for (std::size_t i = 0; i < out.holes.size(); ++i) {
    if (geom::ring_side(out.outer, out.holes[i].front()) < 0) {
      return r.fail(hole_name(i), format("is not inside `points`: its point 0 {} lies outside",
                                         point_text(out.holes[i].front())));
    }
  }
  // Holes may touch, but not cross or lie in one another.
  if (const auto c = geom::ring_contact(rings, [](std::size_t a, std::size_t b) { return a > 0 && a != b; }, true)) {
    return r.fail(hole_name(c->ring_b - 1), format("overlaps `{}` at {}", hole_name(c->ring_a - 1), point_text(c->at)));
  }
  std::vector<std::array<double, 4>> boxes;  // per hole: min x, max x, min y, max y
  for (const Ring& hole : out.holes) {
    std::array<double, 4> b{hole[0][0], hole[0][0], hole[0][1], hole[0][1]};
    for (const Point2& p : hole) {
      b = {std::fmin(b[0], p[0]), std::fmax(b[1], p[0]), std::fmin(b[2], p[1]), std::fmax(b[3], p[1])};
    }
    boxes.push_back(b);
  }
  for (std::size_t i = 0; i < out.holes.size(); ++i) {
    for (std::size_t j = 0; j < out.holes.size(); ++j) {
      const auto &bi = boxes[i], &bj = boxes[j];
      if (i == j || bj[1] < bi[0] || bi[1] < bj[0] || bj[3] < bi[2] || bi[3] < bj[2]) continue;
      const auto& inner = out.holes[j];
      const auto in = std::find_if(inner.begin(), inner.end(), [&](const Point2& p) {
        return geom::ring_side(out.holes[i], p) > 0;
      });
      if (in != inner.end()) {
        const std::size_t later = std::max(i, j), earlier = std::min(i, j);
        return r.fail(hole_name(later), format("overlaps `{}` at {}", hole_name(earlier), point_text(*in)));
      }
    }
  }
  return out;
}

}  // namespace tolvex::front
