// The range checks of the shape records and the rings of prisms, made before any builder
// runs, so that a value the builder cannot take is named by its kind and field.

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exact/sign.hpp"
#include "front/shapes_internal.hpp"
#include "front/vec_internal.hpp"
#include "geom/build/polygon.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"

namespace tolvex::front {

namespace {

using Checked = std::expected<void, Error>;

// One kind's checks, each naming the kind, the field and the rule.
class Rules {
 public:
  explicit Rules(std::string_view kind) : kind_(kind) {}

  Checked positive(std::string_view field, double x) const {
    if (x > 0.0) return {};
    return fail(field, format("must be positive, got {}", x));
  }
  Checked not_negative(std::string_view field, double x) const {
    if (x >= 0.0) return {};
    return fail(field, format("must be 0 or more, got {}", x));
  }
  Checked nonzero(std::string_view field, double x) const {
    if (x > 0.0 || x < 0.0) return {};
    return fail(field, format("must be nonzero, got {}", x));
  }
  // A vector that has a direction.
  Checked nonzero(std::string_view field, const Vec3& v) const {
    if (unit_vector(v)) return {};
    return fail(field, format("must be nonzero, got {}", list(v)));
  }
  Checked positive(std::string_view field, const Vec3& v) const {
    if (v[0] > 0.0 && v[1] > 0.0 && v[2] > 0.0) return {};
    return fail(field, format("must be positive in every direction, got {}", list(v)));
  }
  Checked at_least(std::string_view field, std::uint64_t n, std::uint64_t least) const {
    if (n >= least) return {};
    return fail(field, format("must be at least {}, got {}", least, n));
  }
  Checked points(std::string_view field, std::size_t n, std::size_t least) const {
    if (n >= least) return {};
    return fail(field, format("must have at least {} points, got {}", least, n));
  }
  std::unexpected<Error> fail(std::string_view field, std::string_view rule) const {
    return std::unexpected(Error::invalid(format("{}: `{}` {}", kind_, field, rule)));
  }

 private:
  static std::vector<double> list(const Vec3& v) { return {v[0], v[1], v[2]}; }
  std::string_view kind_;
};

// The first failing check of a list, in order.
Checked first_of(std::initializer_list<Checked> checks) {
  for (const Checked& c : checks) {
    if (!c) return c;
  }
  return {};
}

// A uniform wall's rows are checked only where they are used.
Checked rows_of(const Rules& r, bool uniform, const std::optional<std::uint64_t>& rows) {
  if (uniform && rows) return r.at_least("rows", *rows, 1);
  return {};
}

Checked check(const Shape::Box& s) { return Rules("box").positive("size", s.size); }

Checked check(const Shape::Cylinder& s) {
  const Rules r("cylinder");
  return first_of({r.nonzero("axis", s.axis), r.positive("radius", s.radius), r.nonzero("height", s.height),
                   r.at_least("segments", s.segments, 3), rows_of(r, s.uniform, s.rows)});
}

Checked check(const Shape::Sphere& s) { return Rules("sphere").positive("radius", s.radius); }

Checked check(const Shape::Icosphere& s) { return Rules("icosphere").positive("radius", s.radius); }

Checked check(const Shape::Naca0012& s) {
  const Rules r("naca0012");
  if (auto ok = first_of({r.nonzero("span_axis", s.span_axis), r.nonzero("chord", s.chord), r.nonzero("span", s.span),
                          r.at_least("n_per_side", s.n_per_side, 4), r.at_least("n_seg", s.n_seg, 2)});
      !ok) {
    return ok;
  }
  // The section lies in the xy plane and is swept along the span: the sweep must leave
  // the plane upwards for the solid to face outwards.
  if (!(s.span_axis[2] * s.span > 0.0)) {
    return r.fail("span_axis", format("times `span` must point up (positive z), got {} times {}",
                                      std::vector<double>{s.span_axis[0], s.span_axis[1], s.span_axis[2]}, s.span));
  }
  return {};
}

Checked check(const Shape::Cone& s) {
  const Rules r("cone");
  return first_of({r.nonzero("axis", s.axis), r.positive("r1", s.r1), r.not_negative("r2", s.r2),
                   r.nonzero("height", s.height), r.at_least("segments", s.segments, 3),
                   rows_of(r, s.uniform, s.rows)});
}

Checked check(const Shape::Prism& s) { return Rules("prism").positive("height", s.height); }

Checked check(const Shape::Torus& s) {
  const Rules r("torus");
  if (auto ok = first_of({r.nonzero("axis", s.axis), r.positive("minor_radius", s.minor_radius)}); !ok) return ok;
  if (!(s.major_radius > s.minor_radius)) {
    return r.fail("major_radius", format("must be above `minor_radius` ({}), got {}", s.minor_radius, s.major_radius));
  }
  return first_of({r.at_least("segments", s.segments, 3), r.at_least("tube_segments", s.tube_segments, 3)});
}

Checked check(const Shape::Wedge& s) {
  const Rules r("wedge");
  if (auto ok = r.positive("size", s.size); !ok) return ok;
  if (!(0.0 <= s.top_x && s.top_x <= s.size[0])) {
    return r.fail("top_x", format("must lie from 0 to the x size {}, got {}", s.size[0], s.top_x));
  }
  return {};
}

Checked check(const Shape::Sweep& s) {
  const Rules r("sweep");
  return first_of({r.points("path", s.path.size(), 2), r.positive("radius", s.radius),
                   r.at_least("segments", s.segments, 3)});
}

Checked check(const Shape::Helix& s) {
  const Rules r("helix");
  return first_of({r.positive("turns", s.turns), r.positive("wire_radius", s.wire_radius),
                   r.at_least("points_per_turn", s.points_per_turn, 8), r.at_least("segments", s.segments, 3)});
}

Checked check(const Shape::Loft& s) {
  const Rules r("loft");
  if (auto ok = r.points("profile_a", s.profile_a.size(), 3); !ok) return ok;
  if (s.profile_b.size() != s.profile_a.size()) {
    return r.fail("profile_b", format("must have as many points as `profile_a` ({}), got {}", s.profile_a.size(),
                                      s.profile_b.size()));
  }
  return {};
}

Checked check(const Shape::Revolve& s) {
  const Rules r("revolve");
  if (auto ok = r.points("points", s.points.size(), 2); !ok) return ok;
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    // The profile's x is its distance from the axis.
    if (!(s.points[i][0] >= 0.0)) {
      return r.fail("points", format("must have x 0 or more (the distance from the axis), got ({}, {}) at point {}",
                                     s.points[i][0], s.points[i][1], i));
    }
  }
  if (!s.edges.empty() && s.edges.size() != s.points.size()) {
    return r.fail("edges", format("must have one edge per point ({}), got {}", s.points.size(), s.edges.size()));
  }
  if (!(s.angle > 0.0 && s.angle <= 360.0)) {
    return r.fail("angle", format("must be above 0 and at most 360 degrees, got {}", s.angle));
  }
  return r.nonzero("axis", s.axis);
}

Checked check(const Shape::Triangles& s) {
  const Rules r("triangles");
  if (s.tris.empty()) return r.fail("tris", "must hold at least one triangle, got none");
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

Checked check(const Shape::Import&) { return {}; }

std::string point_text(const Point2& p) { return format("({}, {})", p[0], p[1]); }

// -0 and 0 are one point.
bool same_point(const Point2& a, const Point2& b) { return a[0] == b[0] && a[1] == b[1]; }

// The ring without a closing repeat of its first point, checked on its own.
std::expected<Ring, Error> simple_ring(const Rules& r, std::string_view name, std::span<const Point2> given) {
  Ring ring(given.begin(), given.end());
  if (ring.size() > 1 && same_point(ring.front(), ring.back())) ring.pop_back();
  if (auto ok = r.points(name, ring.size(), 3); !ok) return std::unexpected(ok.error());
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
  // Points on one line enclose nothing, whichever way they run.
  const bool on_a_line = std::all_of(ring.begin(), ring.end(), [&](const Point2& p) {
    return orient2d(ring[0].data(), ring[1].data(), p.data()) == 0.0;
  });
  if (on_a_line) return r.fail(name, "encloses no area");
  const Ring rings[] = {ring};
  if (const auto c = geom::ring_contact(rings, [](std::size_t, std::size_t) { return true; })) {
    return r.fail(name, format("{} itself at {}, where its edges {} and {} meet", c->crossing ? "crosses" : "touches",
                               point_text(c->at), c->edge_a, c->edge_b));
  }
  if (geom::polygon_orientation(ring) == exact::Sign::Zero) return r.fail(name, "encloses no area");
  return ring;
}

std::string hole_name(std::size_t i) { return format("holes[{}]", i); }

}  // namespace

std::expected<void, Error> check_ranges(const Shape::Kind& kind) {
  return std::visit([](const auto& s) { return check(s); }, kind);
}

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
