/*
 * Turns points and vertex-index triangles into a searchable surface. The constructor checks
 * indices and computes each facet's unit normal, centroid and bounding box. It estimates a
 * curvature radius per facet from the bend across each edge shared by two facets, then builds a
 * Bvh over the facet boxes split by centroid. closest_facet searches that Bvh with the exact
 * squared distance from closest_on_triangle, then recomputes the point on the winning facet.
 */
#include "geom/index/discrete.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "geom/vec.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

namespace {

using P3 = std::array<double, 3>;

using vec::dot;
using vec::norm;
using vec::sub;
P3 axpy(const P3& a, const P3& d, double t) { return {a[0] + d[0] * t, a[1] + d[1] * t, a[2] + d[2] * t}; }

}  // namespace

// Tests, in order, the regions of a, b, edge ab, c, edge ac and edge bc, then the interior, and
// returns at the first match.
P3 closest_on_triangle(const P3& q, const P3& a, const P3& b, const P3& c) {
  const P3 ab = sub(b, a);
  const P3 ac = sub(c, a);
  const P3 ap = sub(q, a);
  const double d1 = dot(ab, ap);
  const double d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const P3 bp = sub(q, b);
  const double d3 = dot(ab, bp);
  const double d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  // Example: with a (0,0,0), b (2,0,0) and q (1,−1,0), d1 = 2 and d3 = −2, so t = 2/4 = 0.5, the
  // midpoint (1,0,0).
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return axpy(a, ab, d1 / (d1 - d3));
  const P3 cp = sub(q, c);
  const double d5 = dot(ab, cp);
  const double d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return axpy(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    return axpy(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  // Example: triangle (0,0,0), (1,0,0), (0,1,0) with q (0.25, 0.25, 5) gives va 0.5, vb 0.25 and
  // vc 0.25, so s = 1 and the result is (0.25, 0.25, 0).
  const double s = va + vb + vc;
  return axpy(axpy(a, ab, vb / s), ac, vc / s);
}

DiscreteSurface::DiscreteSurface(std::vector<P3> points, std::vector<Tri> triangles)
    : points_(std::move(points)), triangles_(std::move(triangles)) {
  const std::size_t nf = triangles_.size();
  for (std::size_t f = 0; f < nf; ++f) {
    for (const std::uint32_t v : triangles_[f]) {
      // Every index is checked before any corner is read below.
      if (v >= points_.size()) {
        throw InternalError(tolvex::format("discrete surface facet {} names vertex {} of {}", f, v, points_.size()));
      }
    }
  }
  normals_.resize(nf);
  std::vector<P3> centroids(nf);
  std::vector<Box> boxes(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    const P3& a = points_[triangles_[f][0]];
    const P3& b = points_[triangles_[f][1]];
    const P3& c = points_[triangles_[f][2]];
    const P3 e1 = sub(b, a);
    const P3 e2 = sub(c, a);
    // The cross product e1 × e2, so the normal's side follows the vertex order.
    P3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len2 = dot(n, n);
    // A zero-area facet keeps the zero vector as its normal.
    if (len2 > 0.0) {
      const double len = std::sqrt(len2);
      n = {n[0] / len, n[1] / len, n[2] / len};
    }
    normals_[f] = n;
    for (int k = 0; k < 3; ++k) {
      centroids[f][k] = (a[k] + b[k] + c[k]) / 3.0;
      boxes[f].min[k] = std::fmin(std::fmin(a[k], b[k]), c[k]);
      boxes[f].max[k] = std::fmax(std::fmax(a[k], b[k]), c[k]);
    }
  }

  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  radii_.assign(nf, std::numeric_limits<double>::infinity());
  // An ordered map keeps the pass over edges independent of hashing; the minimum per facet
  // does not depend on the order anyway.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<std::uint32_t, 2>> edges;
  for (std::size_t f = 0; f < nf; ++f) {
    const Tri& t = triangles_[f];
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t u = t[e];
      const std::uint32_t v = t[(e + 1) % 3];
      // The smaller index goes first, so an edge met as (u, v) and as (v, u) shares one key. The
      // first facet fills slot 0 and each later one overwrites slot 1.
      auto [it, fresh] = edges.try_emplace({std::min(u, v), std::max(u, v)}, std::array{kNone, kNone});
      if (fresh) {
        it->second[0] = static_cast<std::uint32_t>(f);
      } else {
        it->second[1] = static_cast<std::uint32_t>(f);
      }
    }
  }
  // Radius from the bend between neighbours: centroid distance over the normal angle. No
  // floor of a few facet sizes: a coarse tessellation bends as much per facet as the curve
  // it stands for, and a radius raised past that lets the mesh cut across the facets (a
  // shaft of eight facets around meshed as a square); the sizing bounds the size from below.
  for (const auto& [key, slots] : edges) {
    // An edge with a single facet is skipped, so a facet with no shared edges keeps radius +inf.
    if (slots[0] == kNone || slots[1] == kNone) continue;
    // The clamp keeps acos inside its domain when rounding pushes the dot product past ±1.
    // Example: centroids 1 apart and normals 90° apart give r = 1 / (π/2) ≈ 0.64.
    const double cosang = std::clamp(dot(normals_[slots[0]], normals_[slots[1]]), -1.0, 1.0);
    const double angle = std::acos(cosang);
    // Near-coplanar pairs are skipped, since dividing by an angle near zero would give a huge
    // radius.
    if (angle <= 1e-9) continue;
    const double r = norm(sub(centroids[slots[0]], centroids[slots[1]])) / angle;
    radii_[slots[0]] = std::fmin(radii_[slots[0]], r);
    radii_[slots[1]] = std::fmin(radii_[slots[1]], r);
  }
  // The boxes are moved only here, after the loops that read them.
  bvh_ = Bvh::build(std::move(boxes), centroids);
}

DiscreteSurface::Hit DiscreteSurface::closest_facet(const P3& q) const {
  auto corner = [this](std::uint32_t f, int k) -> const P3& { return points_[triangles_[f][k]]; };
  if (!bvh_.nodes().empty()) {
    const Bvh::Best best = bvh_.nearest(q, [&](std::uint32_t f) {
      const P3 p = closest_on_triangle(q, corner(f, 0), corner(f, 1), corner(f, 2));
      const P3 d = sub(p, q);
      return dot(d, d);
    });
    if (best.found) {
      const std::uint32_t f = best.item;
      // nearest returns only the item and its squared distance, so the point is computed again for
      // the winner.
      return {closest_on_triangle(q, corner(f, 0), corner(f, 1), corner(f, 2)), normals_[f], f};
    }
  }
  return {q, {0.0, 0.0, 1.0}, 0};
}

}  // namespace tolvex::geom
