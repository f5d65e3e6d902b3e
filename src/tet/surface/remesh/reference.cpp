/*
 * Answers questions about the surface that remeshed triangles must stay on: whether a triangle
 * fits it, whether a triangle faces against it, and where a point projects onto it. When a carrier
 * surface is given, each answer comes from the surface's closest point and normal, with the
 * normal's sign matched to the facets once at construction. Otherwise the facets answer. Facets
 * sit in a hash grid whose cells are twice the mean edge length. Facets whose key span reaches
 * kWideCells in some axis are kept out of the grid and placed in a bounding-volume tree that
 * near_wide walks. fits and nearest_facet_point walk grid rings outward from the query's cell and
 * then take wide facets at their key distance.
 */
#include "tet/surface/remesh/reference.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::surface::remesh {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

using Key = geom::CellKey<3>;

Point centroid(const Facet& t) { return scale(add(add(t[0], t[1]), t[2]), 1.0 / 3.0); }

// The largest Chebyshev key distance from k to a cell of the grid's used key box: rings
// beyond it hold nothing.
std::uint64_t reach_of_used_cells(const geom::HashGrid<std::uint32_t, 3>& grid, const Key& k) {
  std::uint64_t reach = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    for (const std::int64_t end : {grid.min_key()[a], grid.max_key()[a]}) {
      const std::uint64_t d = end >= k[a] ? static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(k[a])
                                          : static_cast<std::uint64_t>(k[a]) - static_cast<std::uint64_t>(end);
      reach = std::max(reach, d);
    }
  }
  return reach;
}

}  // namespace

Point closest_on_tri(const Point& p, const Point& a, const Point& b, const Point& c) {
  return geom::closest_on_triangle(p, a, b, c);
}

// A zero, NaN or infinite length gives +z.
Point unit_or_up(const Point& k) {
  const double l = norm(k);
  if (!(l > 0.0) || !std::isfinite(l)) return {0.0, 0.0, 1.0};
  return {k[0] / l, k[1] / l, k[2] / l};
}

// The grid is built first with a placeholder cell and rebuilt once the mean edge length is known.
Reference::Reference(std::vector<Facet> facets, const brep::Surface* surface)
    : facets_(std::move(facets)), grid_({0.0, 0.0, 0.0}, 1.0) {
  if (facets_.empty()) throw InternalError("a remeshing reference has facets");
  if (facets_.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw InternalError("remeshing facet ids fit 32 bits");
  }
  normals_.reserve(facets_.size());
  double perimeter = 0.0;
  for (const Facet& f : facets_) {
    normals_.push_back(unit_or_up(cross(sub(f[1], f[0]), sub(f[2], f[0]))));
    perimeter += norm(sub(f[0], f[1])) + norm(sub(f[1], f[2])) + norm(sub(f[2], f[0]));
  }
  const double mean = perimeter / (3.0 * static_cast<double>(facets_.size()));
  // Example: a mean edge of 0.5 gives cells of size 1. fmax keeps the cell positive when every
  // facet is a point, and also when the mean is NaN.
  grid_ = geom::HashGrid<std::uint32_t, 3>({0.0, 0.0, 0.0}, std::fmax(2.0 * mean, 1e-300));
  std::vector<geom::Box> wide_boxes;
  std::vector<Point> wide_centres;
  for (std::uint32_t id = 0; id < facets_.size(); ++id) {
    const Facet& f = facets_[id];
    geom::Box box{f[0], f[0]};
    bool finite = true;
    for (const Point& p : f) {
      for (int a = 0; a < 3; ++a) {
        finite = finite && std::isfinite(p[a]);
        box.min[a] = std::min(box.min[a], p[a]);
        box.max[a] = std::max(box.max[a], p[a]);
      }
    }
    // A facet with a corner that is not finite is near no finite point: it is listed nowhere.
    if (!finite) continue;
    const Key lo = grid_.key_of(box.min);
    const Key hi = grid_.key_of(box.max);
    bool narrow = true;
    for (int a = 0; a < 3; ++a) narrow = narrow && hi[a] - lo[a] < kWideCells;
    if (narrow) {
      geom::keys<3>(lo, hi, [&](const Key& k) { grid_.at_mut(k).push_back(id); });
    } else {
      wide_.push_back(id);
      wide_keys_.push_back({lo, hi});
      wide_boxes.push_back(box);
      wide_centres.push_back(scale(add(box.min, box.max), 0.5));
    }
  }
  if (!wide_.empty()) wide_tree_ = geom::Bvh::build(std::move(wide_boxes), wide_centres);
  if (surface != nullptr) {
    // s sums the area-weighted facet normals dotted with the surface normal at each centroid's
    // closest point. A negative sum means the surface's normals point opposite to the facets, so
    // sign_ flips them.
    double s = -0.0;
    for (const Facet& f : facets_) {
      const Point k = cross(sub(f[1], f[0]), sub(f[2], f[0]));
      s += dot(k, surface->closest(centroid(f)).second);
    }
    sign_ = s < 0.0 ? -1.0 : 1.0;
    surface_ = *surface;
  }
}

// The tree search is used only as a filter. A node returns 0 if its key box is within rings and
// infinity otherwise, which prunes it. f gets each wide facet within rings, together with its
// Chebyshev key distance, and returns true to stop.
template <class F>
void Reference::near_wide(const Key& k, std::uint64_t rings, F&& f) const {
  if (wide_.empty()) return;
  // Chebyshev key distance from k to a key box.
  auto distance = [&](const Key& lo, const Key& hi) {
    std::uint64_t d = 0;
    for (std::size_t a = 0; a < 3; ++a) {
      if (k[a] < lo[a]) d = std::max(d, static_cast<std::uint64_t>(lo[a]) - static_cast<std::uint64_t>(k[a]));
      if (k[a] > hi[a]) d = std::max(d, static_cast<std::uint64_t>(k[a]) - static_cast<std::uint64_t>(hi[a]));
    }
    return d;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  geom::Bvh::Best best;
  bool stopped = false;
  wide_tree_.minimize_rec(
      0,
      [&](const geom::Bvh::Node& n) {
        return distance(grid_.key_of(n.min), grid_.key_of(n.max)) <= rings ? 0.0 : kInf;
      },
      [&](std::uint32_t i) {
        // Once f asks to stop, the value 0 prunes every node left; the rest of a leaf is
        // skipped here.
        if (stopped) return 0.0;
        const std::uint64_t d = distance(wide_keys_[i][0], wide_keys_[i][1]);
        stopped = d <= rings && f(wide_[i], d);
        return stopped ? 0.0 : kInf;
      },
      best);
}

// A triangle fits if its centroid lies within r, a quarter of its longest edge, of the surface or
// of some facet, and its unit normal is within 60 degrees of the normal there (dot ≥ 0.5).
// Example: a longest edge of 2 gives r = 0.5. A degenerate triangle never fits.
bool Reference::fits(const Facet& tri) const {
  const auto& [a, b, c] = tri;
  const Point k = cross(sub(b, a), sub(c, a));
  const double l2 = dot(k, k);
  if (!(l2 > 0.0)) return false;
  const Point n = scale(k, 1.0 / std::sqrt(l2));
  const Point g = centroid(tri);
  const double r = 0.25 * std::max({norm(sub(a, b)), norm(sub(b, c)), norm(sub(c, a))});
  if (surface_) {
    const auto [q, m] = surface_->closest(g);
    if (norm(sub(g, q)) > r) return false;
    return dot(n, m) * sign_ >= 0.5;
  }
  // A triangle with a corner that is not finite lies on no facet (and would need
  // unboundedly many rings).
  if (!std::isfinite(r) || !std::isfinite(g[0]) || !std::isfinite(g[1]) || !std::isfinite(g[2])) return false;
  auto on_facet = [&](std::uint32_t f) {
    if (dot(normals_[f], n) < 0.5) return false;
    const Facet& t = facets_[f];
    return norm(sub(g, closest_on_tri(g, t[0], t[1], t[2]))) <= r;
  };
  const Key k0 = grid_.key_of(g);
  // Rings 0 to R + 1 reach at least r + cell from g, so every facet within r is seen;
  // rings past the used cells hold nothing and are not walked.
  const std::uint64_t rings = saturating_cast<std::uint64_t>(std::ceil(r / grid_.cell()) + 1.0);
  const std::uint64_t last = std::min(rings, reach_of_used_cells(grid_, k0));
  bool found = false;
  for (std::uint64_t i = 0; i <= last && !found; ++i) {
    grid_.visit_ring(k0, static_cast<std::int64_t>(i), [&](std::span<const std::uint32_t> ids) {
      for (const std::uint32_t f : ids) {
        if (on_facet(f)) {
          found = true;
          return false;
        }
      }
      return true;
    });
  }
  // Wide facets are searched only when the grid found nothing.
  if (!found) {
    near_wide(k0, rings, [&](std::uint32_t f, std::uint64_t) {
      found = on_facet(f);
      return found;
    });
  }
  return found;
}

// Returns the nearest point, and its distance, on any facet whose normal accept takes. The search
// covers rings 0 to 2 only, so a point farther from every accepted facet gets none.
template <class Accept>
std::optional<std::pair<Point, double>> Reference::nearest_facet_point(const Point& p, Accept&& accept) const {
  Point best = p;
  double best_d = std::numeric_limits<double>::infinity();
  auto consider = [&](std::uint32_t f) {
    if (!accept(normals_[f])) return;
    const Facet& t = facets_[f];
    const Point q = closest_on_tri(p, t[0], t[1], t[2]);
    const double d = norm(sub(p, q));
    if (d < best_d) {
      best = q;
      best_d = d;
    }
  };
  const Key k0 = grid_.key_of(p);
  // The wide facets within the three rings, each at the ring where its cells begin.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> wide;
  near_wide(k0, 2, [&](std::uint32_t f, std::uint64_t d) {
    wide.emplace_back(d, f);
    return false;
  });
  std::sort(wide.begin(), wide.end());
  auto next_wide = wide.begin();
  for (std::int64_t m = 0; m <= 2; ++m) {
    // A facet listed in several cells is considered again at each; only a strictly nearer
    // point replaces the best, so it counts where it first appears.
    grid_.visit_ring(k0, m, [&](std::span<const std::uint32_t> ids) {
      for (const std::uint32_t f : ids) consider(f);
      return true;
    });
    for (; next_wide != wide.end() && next_wide->first == static_cast<std::uint64_t>(m); ++next_wide) {
      consider(next_wide->second);
    }
    // This stops once the best distance is within m cells, the reach of the rings walked so far.
    if (best_d <= static_cast<double>(m) * grid_.cell()) break;
  }
  if (!(best_d < std::numeric_limits<double>::infinity())) return std::nullopt;
  return std::pair{best, best_d};
}

// With no surface, the triangle faces against when the nearest facet with an opposing normal is
// strictly nearer than the nearest facet with an agreeing one. On a tie, the agreeing facet wins.
// A degenerate triangle gives false.
bool Reference::faces_against(const Facet& tri) const {
  const auto& [a, b, c] = tri;
  const Point k = cross(sub(b, a), sub(c, a));
  if (!(dot(k, k) > 0.0)) return false;
  const Point g = centroid(tri);
  if (surface_) return dot(k, surface_->closest(g).second) * sign_ < 0.0;
  const auto with = nearest_facet_point(g, [&](const Point& n) { return dot(n, k) > 0.0; });
  const auto against = nearest_facet_point(g, [&](const Point& n) { return dot(n, k) < 0.0; });
  return against && (!with || against->second < with->second);
}

// n is read only without a surface. When no facet is accepted near p, p is returned unchanged.
Point Reference::project(const Point& p, const Point& n) const {
  if (surface_) return surface_->closest(p).first;
  const auto q = nearest_facet_point(p, [&](const Point& m) { return dot(m, n) > 0.0; });
  return q ? q->first : p;
}

}  // namespace tolvex::tet::surface::remesh
