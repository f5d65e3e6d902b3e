/*
 * Works on polygons in the plane, taking coordinates as doubles but making sign decisions through
 * orientation predicates. polygon_orientation sums the shoelace terms in an exact expansion.
 * ring_contact sweeps the rings' edge boxes along x and tests each overlapping pair with meet.
 * ring_side counts windings with the same orient helper. triangulate_polygon constrains every ring
 * edge inside a large container triangle and triangulates it. It keeps the triangles whose
 * centroid a ray-parity test finds inside, then maps their corners back to input indices by bit
 * pattern.
 */
#include "geom/build/polygon.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "csg/constraint.hpp"
#include "csg/triangulate.hpp"
#include "exact/expansion.hpp"
#include "exact/orient.hpp"
#include "exact/point.hpp"
#include "platform/predicates.hpp"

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
    // Example: the square (0,0), (1,0), (1,1), (0,1) gives terms 0, 1, 1, 0, a sum of 2 and so
    // Positive. An empty ring sums to zero.
    sum = sum + (Expansion::from_f64(a[0]) * Expansion::from_f64(b[1]) -
                 Expansion::from_f64(b[0]) * Expansion::from_f64(a[1]));
  }
  return sum.sign();
}

namespace {

double orient(const Point2& a, const Point2& b, const Point2& c) {
  return tolvex::orient2d(a.data(), b.data(), c.data());
}

// Whether p, on the line through a and b, lies within the segment's box (so on it).
bool within(const Point2& a, const Point2& b, const Point2& p) {
  // The box test is enough only because callers first establish that p is on the line through a
  // and b.
  return std::fmin(a[0], b[0]) <= p[0] && p[0] <= std::fmax(a[0], b[0]) && std::fmin(a[1], b[1]) <= p[1] &&
         p[1] <= std::fmax(a[1], b[1]);
}

// Where segments a-b and c-d meet; none when they do not. `shared` says that b is c,
// the corner of two consecutive edges, where meeting is no contact unless the edges
// overlap beyond it.
std::optional<std::pair<bool, Point2>> meet(const Point2& a, const Point2& b, const Point2& c, const Point2& d,
                                            bool shared) {
  if (shared) {
    // Consecutive edges share b = c; they only meet again when d turns straight back
    // along a-b, or a lies along c-d.
    if (orient(a, b, d) != 0.0) return std::nullopt;
    const double back = (a[0] - b[0]) * (d[0] - b[0]) + (a[1] - b[1]) * (d[1] - b[1]);
    if (back > 0.0) return std::pair{false, b};
    return std::nullopt;
  }
  const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  // A proper crossing needs strictly opposite signs on both lines, which also rules out parallel
  // edges and so keeps denom nonzero. The point itself is computed in doubles along a–b.
  if (((o1 < 0.0 && o2 > 0.0) || (o1 > 0.0 && o2 < 0.0)) && ((o3 < 0.0 && o4 > 0.0) || (o3 > 0.0 && o4 < 0.0))) {
    const double denom = (b[0] - a[0]) * (d[1] - c[1]) - (b[1] - a[1]) * (d[0] - c[0]);
    const double t = ((c[0] - a[0]) * (d[1] - c[1]) - (c[1] - a[1]) * (d[0] - c[0])) / denom;
    return std::pair{true, Point2{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])}};
  }
  // Touching cases report the endpoint that lies on the other edge, checked in the order c, d, a,
  // b.
  if (o1 == 0.0 && within(a, b, c)) return std::pair{false, c};
  if (o2 == 0.0 && within(a, b, d)) return std::pair{false, d};
  if (o3 == 0.0 && within(c, d, a)) return std::pair{false, a};
  if (o4 == 0.0 && within(c, d, b)) return std::pair{false, b};
  return std::nullopt;
}

// The parity targets: a fixed xorshift sequence (Marsaglia 2003) seeded by the golden
// ratio increment, so that every run tries the same targets.
std::pair<double, double> parity_offsets(std::uint64_t k) {
  // Multiplying k + 1 by an odd constant never gives a zero state for these small k, and a zero
  // state would stay zero under xorshift.
  std::uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ULL;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The top 53 bits scaled by 2^-53 give a double in [0, 1).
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

std::optional<RingContact> ring_contact(std::span<const Ring> rings,
                                        const std::function<bool(std::size_t, std::size_t)>& between,
                                        bool crossings_only) {
  // Each edge's bounding box, with the ring and edge it came from.
  struct Edge {
    double lo_x, hi_x, lo_y, hi_y;
    std::size_t ring, edge;
  };
  std::vector<Edge> edges;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const Ring& ring = rings[r];
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const Point2& a = ring[k];
      const Point2& b = ring[(k + 1) % ring.size()];
      edges.push_back(
          {std::fmin(a[0], b[0]), std::fmax(a[0], b[0]), std::fmin(a[1], b[1]), std::fmax(a[1], b[1]), r, k});
    }
  }
  // The sweep order decides nothing but which pairs are looked at; the contact kept is
  // the first by its indices.
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    return x.lo_x < y.lo_x || (x.lo_x == y.lo_x && (x.ring < y.ring || (x.ring == y.ring && x.edge < y.edge)));
  });
  std::optional<RingContact> first;
  auto key = [](const RingContact& c) { return std::array{c.ring_a, c.edge_a, c.ring_b, c.edge_b}; };
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // Because edges are sorted by lo_x, the inner loop stops at the first edge starting beyond e's
    // right side. Only pairs whose x ranges overlap are examined, and then only if their y ranges
    // overlap too.
    for (std::size_t j = i + 1; j < edges.size() && edges[j].lo_x <= edges[i].hi_x; ++j) {
      const Edge* e = &edges[i];
      const Edge* f = &edges[j];
      if (f->hi_y < e->lo_y || e->hi_y < f->lo_y) continue;
      // Ordering the pair by (ring, edge) makes between() see ring a <= ring b and makes the
      // contact's fields follow RingContact's order.
      if (std::pair{f->ring, f->edge} < std::pair{e->ring, e->edge}) std::swap(e, f);
      if (!between(e->ring, f->ring)) continue;
      const Ring& re = rings[e->ring];
      const Ring& rf = rings[f->ring];
      const std::size_t n = re.size();
      Point2 a = re[e->edge], b = re[(e->edge + 1) % n];
      Point2 c = rf[f->edge], d = rf[(f->edge + 1) % rf.size()];
      bool shared = false;
      if (e->ring == f->ring) {
        // Consecutive edges, the second starting where the first ends: f after e, or the
        // closing edge before edge 0.
        if (f->edge == e->edge + 1) {
          shared = true;
        } else if (e->edge == 0 && f->edge == n - 1) {
          std::swap(a, c);
          std::swap(b, d);
          shared = true;
        }
      }
      const auto met = meet(a, b, c, d, shared);
      if (!met || (crossings_only && !met->first)) continue;
      const RingContact contact{e->ring, e->edge, f->ring, f->edge, met->first, met->second};
      // std::array compares lexicographically, so the contact kept is the least by (ring_a,
      // edge_a, ring_b, edge_b).
      if (!first || key(contact) < key(*first)) first = contact;
    }
  }
  return first;
}

int ring_side(std::span<const Point2> ring, const Point2& p) {
  long long winding = 0;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const Point2& a = ring[k];
    const Point2& b = ring[(k + 1) % ring.size()];
    const double o = orient(a, b, p);
    // Any edge holding p returns 0 at once, before the winding is finished.
    if (o == 0.0 && within(a, b, p)) return 0;
    // Following Sunday's rule, an upward edge with p strictly left adds one, and a downward edge
    // with p strictly right subtracts one. Example: for the counter-clockwise unit square and p =
    // (0.5, 0.5), only the right edge counts, giving winding 1 and so inside.
    if (a[1] <= p[1]) {
      if (b[1] > p[1] && o > 0.0) ++winding;
    } else if (b[1] <= p[1] && o < 0.0) {
      --winding;
    }
  }
  return winding != 0 ? 1 : -1;
}

std::expected<std::vector<std::array<std::size_t, 3>>, Error> triangulate_polygon(std::span<const Point2> outer,
                                                                                  std::span<const Ring> holes) {
  if (outer.size() < 3) return std::unexpected(Error::invalid("polygon needs at least 3 vertices"));

  std::vector<Point2> pts(outer.begin(), outer.end());
  // Each entry is (start, length) of a ring in pts; the outer ring is at 0.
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
  // t is the box's larger side, at least 1, and sets the container triangle's margin beyond the
  // box.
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

  // The only inputs are the container and the ring edges; no extra points are given.
  auto tri = csg::triangulate_facet(container, {}, constraints);
  if (!tri) return std::unexpected(Error::invalid("a polygon's edges triangulate inside its container"));

  std::unordered_map<std::array<std::uint64_t, 2>, std::size_t, BitsHash> index_of;
  // emplace keeps the first index when two input points have the same coordinates, so a repeated
  // point always maps to its first occurrence.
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
    // Up to 32 targets are tried for each triangle. A segment whose line holds the centroid is
    // skipped. A target is abandoned when it lies on a segment's line, or when a segment endpoint
    // lies on the centroid–target line, since parity is not decided there.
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
        // A crossing is counted when the centroid and the target lie on opposite sides of the
        // segment's line and the segment's ends lie on opposite sides of the centroid–target line.
        if (o1 != o2 && o3 != o4) odd = !odd;
      }
      if (generic) inside = odd;
    }
    if (!inside) return std::unexpected(Error::invalid("no generic parity target found in 32 attempts"));
    if (!*inside) continue;
    std::array<std::size_t, 3> out{};
    for (int j = 0; j < 3; ++j) {
      // A triangulation point without explicit coordinates cannot match any input point, so the
      // triangle is refused rather than given a corner outside the input.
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
