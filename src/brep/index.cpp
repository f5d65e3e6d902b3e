/*
 * Builds the facet index over a list of triangles and answers its queries. `FacetBvh::build`
 * copies the triangles, so a facet id is a triangle's position, and hands one box and one centroid
 * per triangle to `geom::Bvh`. The distance and target queries share one shape: `minimize_rec`
 * walks from node 0, using a per-node lower bound to prune and a per-facet value to improve a
 * shared `Best` that starts at the cut-off or cap. `Targets` stores one value per facet plus the
 * smallest value under each node; its sizes are checked against the index before use.
 * `Model::index` builds the index from the complex's vertices and triangles on first call.
 */
#include "brep/index.hpp"

#include <cmath>

#include "brep/model.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::brep {

namespace {

using P3 = std::array<double, 3>;
using Node = geom::Bvh::Node;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;

}  // namespace

std::optional<double> crossing_along(const P3& p, const P3& d, const Triangle& t) {
  const P3 e1 = sub(t[1], t[0]);
  const P3 e2 = sub(t[2], t[0]);
  const P3 q = cross(d, e2);
  const double det = dot(e1, q);
  // Negated so that a NaN determinant also returns none; det is zero when d lies parallel to the
  // triangle's plane.
  if (!(std::fabs(det) > 1e-300)) return std::nullopt;
  const P3 s = sub(p, t[0]);
  // u and v are the barycentric weights of t[1] and t[2] at the crossing.
  const double u = dot(s, q) / det;
  const P3 r = cross(s, e1);
  const double v = dot(d, r) / det;
  // Negated so NaN weights reject; the bounds are inclusive, so sides and corners count as hits.
  if (!(u >= 0.0 && v >= 0.0 && u + v <= 1.0)) return std::nullopt;
  const double at = dot(e2, r) / det;
  // A crossing at p itself (at = 0) or behind it is rejected.
  if (!(at > 0.0)) return std::nullopt;
  return at;
}

double point_tri_dist2(const P3& p, const Triangle& t) {
  const P3 q = geom::closest_on_triangle(p, t[0], t[1], t[2]);
  const double dx = p[0] - q[0];
  const double dy = p[1] - q[1];
  const double dz = p[2] - q[2];
  return dx * dx + dy * dy + dz * dz;
}

FacetBvh FacetBvh::build(std::span<const Triangle> triangles) {
  FacetBvh out;
  // Facet ids handed to the hierarchy are indices into this copy.
  out.triangles_.assign(triangles.begin(), triangles.end());
  std::vector<geom::Box> boxes(triangles.size());
  std::vector<P3> centroids(triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const Triangle& t = triangles[i];
    for (int k = 0; k < 3; ++k) {
      // fmin/fmax let a NaN coordinate yield to the other corners.
      boxes[i].min[k] = std::fmin(std::fmin(t[0][k], t[1][k]), t[2][k]);
      boxes[i].max[k] = std::fmax(std::fmax(t[0][k], t[1][k]), t[2][k]);
      // The centroid is the corner mean, e.g. x corners 0, 3 and 6 give 3.
      centroids[i][k] = (t[0][k] + t[1][k] + t[2][k]) / 3.0;
    }
  }
  out.bvh_ = geom::Bvh::build(std::move(boxes), centroids);
  return out;
}

std::optional<FacetBvh::Hit> FacetBvh::nearest(const P3& p) const {
  // An accept-all filter, so every facet is measured.
  return nearest_where(p, [](std::uint32_t) { return true; });
}

double FacetBvh::nearest_dist_within(const P3& p, double cutoff) const {
  if (!(cutoff < kInfinity)) {
    // +inf or NaN: an unrestricted search, capped by the cut-off (NaN caps nothing).
    const auto hit = nearest(p);
    // With a NaN cut-off fmin returns the hit's distance, or +inf when there is none; with +inf it
    // returns the hit's distance.
    return std::fmin(hit ? hit->value : kInfinity, cutoff);
  }
  // No distance lies below a negative cut-off; squaring it would pretend otherwise.
  if (cutoff < 0.0) return cutoff;
  geom::Bvh::Best best;
  // The search works in squared units, so a cut-off of 2 starts the best at 4 and only facets
  // strictly nearer can replace it.
  best.value = cutoff * cutoff;
  // An empty index has no node 0 to start from.
  if (bvh_.nodes().empty()) return cutoff;
  bvh_.minimize_rec(
      0, [&p](const Node& n) { return geom::Bvh::box_dist2(n, p); },
      [&](std::uint32_t id) { return point_tri_dist2(p, triangles_[id]); }, best);
  // A found value is squared, so it is turned back into a distance.
  return best.found ? std::sqrt(best.value) : cutoff;
}

std::optional<FacetBvh::Hit> FacetBvh::graded_min_within(const Targets& targets, const P3& p, double grade,
                                                        double cap) const {
  if (bvh_.nodes().empty()) return std::nullopt;
  const auto& mins = targets.node_minima();
  const auto& values = targets.values();
  // The sizes are the only link between targets and index; a mismatch would index past either
  // array.
  if (mins.size() != bvh_.nodes().size() || values.size() != triangles_.size()) {
    throw InternalError("targets made for another facet index");
  }
  geom::Bvh::Best best;
  // The cap is the starting best, so only values under it can be reported.
  best.value = cap;
  bvh_.minimize_rec(
      0,
      [&](const Node& n, std::uint32_t index) { return mins[index] + grade * std::sqrt(geom::Bvh::box_dist2(n, p)); },
      [&](std::uint32_t id) { return values[id] + grade * std::sqrt(point_tri_dist2(p, triangles_[id])); }, best);
  if (!best.found) return std::nullopt;
  return Hit{best.item, best.value};
}

std::optional<FacetBvh::Hit> FacetBvh::min_target_within(const Targets& targets, const P3& p, double radius) const {
  // Negated so a NaN radius also returns none; a negative radius holds no facet.
  if (bvh_.nodes().empty() || !(radius >= 0.0)) return std::nullopt;
  const auto& mins = targets.node_minima();
  const auto& values = targets.values();
  if (mins.size() != bvh_.nodes().size() || values.size() != triangles_.size()) {
    throw InternalError("targets made for another facet index");
  }
  const double r2 = radius * radius;
  geom::Bvh::Best best;
  bvh_.minimize_rec(
      0,
      [&](const Node& n, std::uint32_t index) {
        // Boxes beyond the radius are pruned by +inf; others are bounded by their smallest target.
        return geom::Bvh::box_dist2(n, p) > r2 ? kInfinity : mins[index];
      },
      [&](std::uint32_t id) {
        // The distance is measured only for a facet that would improve the best.
        if (!(values[id] < best.value)) return kInfinity;
        return point_tri_dist2(p, triangles_[id]) <= r2 ? values[id] : kInfinity;
      },
      best);
  if (!best.found) return std::nullopt;
  return Hit{best.item, best.value};
}

Targets::Targets(const FacetBvh& index, std::vector<double> values) : values_(std::move(values)) {
  if (values_.size() != index.triangles().size()) throw InternalError("one value per facet");
  const auto& nodes = index.bvh().nodes();
  const auto& perm = index.bvh().perm();
  node_min_.assign(nodes.size(), kInfinity);
  // Children are stored after their parent, so one backward pass sees every child first.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    const Node& n = nodes[i];
    double m = kInfinity;
    if (n.count > 0) {
      // A leaf holds the facets perm[start..start+count); fmin lets a NaN value yield to its
      // neighbours.
      for (std::uint32_t k = n.start; k < n.start + n.count; ++k) m = std::fmin(m, values_[perm[k]]);
    } else {
      if (n.left >= nodes.size() || n.right >= nodes.size()) throw InternalError("facet index node out of range");
      m = std::fmin(node_min_[n.left], node_min_[n.right]);
    }
    node_min_[i] = m;
  }
}

std::shared_ptr<const FacetBvh> Model::index() const {
  // If the build throws, std::call_once leaves the flag unset, so a later caller tries again.
  std::call_once(index_once_, [this] {
    const auto& verts = plc.vertices;
    std::vector<Triangle> tris(plc.triangles.size());
    for (std::size_t t = 0; t < tris.size(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t v = plc.triangles[t][k];
        // A bad vertex index throws, naming triangle and vertex, instead of reading past the
        // vertex list.
        if (v >= verts.size()) throw InternalError(format("triangle {} names missing vertex {}", t, v));
        tris[t][k] = verts[v];
      }
    }
    facet_index_ = std::make_shared<const FacetBvh>(FacetBvh::build(tris));
  });
  return facet_index_;
}

}  // namespace tolvex::brep
