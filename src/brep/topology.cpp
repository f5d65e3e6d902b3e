/*
 * Builds the Topology summary from a tagged PLC and a B-rep, then answers selections against it.
 * extract_topology first groups co-edges by face. It then measures each face from its facets
 * (area, area-weighted centroid, area-vector normal, box) and each edge from its polyline (length,
 * arc-length midpoint, faces, box). Last, it collects the nonzero regions and grows their boxes
 * from their faces' boxes. The resolve methods walk ids in ascending order through on_region and
 * face_passes, and nearest_of narrows the result to one id when a near point is set.
 */
#include "brep/topology.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brep/model.hpp"
#include "brep/vec_internal.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::brep {

using namespace vec;  // NOLINT

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Indexed by the EdgeKind value, so this order must match the enum's; edge_kind_name and
// parse_edge_kind both rely on it.
constexpr std::string_view kKindNames[] = {"line", "circle", "profile", "intersection", "polyline", "ellipse", "spline"};


bool has_nan(const V3& p) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// Tests 2 to 4 of a face filter: id, labels and normal.
bool face_passes(const FaceTopo& f, FaceId id, const FaceFilter& filter) {
  if (filter.id && *filter.id != id) return false;
  if (filter.tag && *filter.tag != f.tag) return false;
  if (filter.solid && *filter.solid != f.owner) return false;
  if (filter.role && *filter.role != f.role) return false;
  if (filter.normal) {
    const V3& n = *filter.normal;
    // The face normal is not rescaled, so curved faces score lower: a face normal of length 0.8
    // along a unit filter direction gives c = 0.8 and fails the default tolerance of 0.9.
    const double c = dot(n, f.normal) / std::fmax(norm(n), 1e-30);
    // A NaN cosine (from a NaN filter normal) passes.
    if (!std::isnan(c) && !(c >= filter.normal_tol)) return false;
  }
  return true;
}

bool on_region(const FaceTopo& f, std::uint32_t r) { return f.region_front == r || f.region_back == r; }

// The kept id whose point is nearest to `near` by squared distance, the lower id on ties. A
// near point with a NaN coordinate measures nothing and is ignored.
template <class PointOf>
std::vector<std::uint32_t> nearest_of(std::vector<std::uint32_t> kept, const V3& near, PointOf point_of) {
  // An empty list or a NaN near point comes back unchanged, so more than one id can be returned
  // here.
  if (kept.empty() || has_nan(near)) return kept;
  std::uint32_t best = kept[0];
  double best_d = dist2(point_of(kept[0]), near);
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const double d = dist2(point_of(kept[i]), near);
    // A NaN distance (a point at infinity) never wins against a number.
    if (d < best_d || (std::isnan(best_d) && !std::isnan(d))) {
      best = kept[i];
      best_d = d;
    }
  }
  return {best};
}

}  // namespace

// The enum value indexes kKindNames directly, so it must be one of the seven enumerators.
std::string_view edge_kind_name(EdgeKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<EdgeKind> parse_edge_kind(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKindNames); ++i) {
    if (kKindNames[i] == text) return static_cast<EdgeKind>(i);
  }
  return std::nullopt;
}

// Maps by tag name rather than by number, because Curve's tag order differs from EdgeKind's
// (Ellipse and Intersection sit at different places).
EdgeKind edge_kind_of(const Curve& curve) {
  switch (curve.tag()) {
    case Curve::kLine:
      return EdgeKind::Line;
    case Curve::kCircle:
      return EdgeKind::Circle;
    case Curve::kProfile:
      return EdgeKind::Profile;
    case Curve::kEllipse:
      return EdgeKind::Ellipse;
    case Curve::kIntersection:
      return EdgeKind::Intersection;
    case Curve::kSpline:
      return EdgeKind::Spline;
    case Curve::kPolyline:
      return EdgeKind::Polyline;
  }
  throw InternalError("curve of an unknown kind");
}

Topology extract_topology(const Model& model) { return extract_topology(model.plc, model.brep); }

Topology extract_topology(const geom::TaggedPlc& plc, const Brep& brep) {
  Topology topo;
  const std::size_t nf = brep.faces.size();
  // Edge ids per face, gathered through the co-edges; an edge seen twice on one face is
  // deduplicated after sorting below.
  std::vector<std::vector<EdgeId>> face_edges(nf);
  for (const CoEdge& c : brep.coedges) {
    if (c.face >= nf) throw InternalError(format("co-edge names missing face {}", c.face));
    face_edges[c.face].push_back(c.edge);
  }
  topo.faces.reserve(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    const Face& face = brep.faces[f];
    FaceTopo t;
    V3 area_vec{};
    V3 weighted{};
    double area = 0.0;
    // A face without facets keeps this inverted, infinite box.
    V3 lo{kInf, kInf, kInf};
    V3 hi{-kInf, -kInf, -kInf};
    for (std::uint32_t id : face.facets) {
      if (id >= plc.triangles.size()) throw InternalError(format("face {} names missing triangle {}", f, id));
      const auto& tri = plc.triangles[id];
      for (std::uint32_t v : tri) {
        if (v >= plc.vertices.size()) throw InternalError(format("triangle {} names missing vertex {}", id, v));
      }
      const V3& a = plc.vertices[tri[0]];
      const V3& b = plc.vertices[tri[1]];
      const V3& c = plc.vertices[tri[2]];
      // Half the cross product has the triangle's area as its length and points along its normal.
      // On a flat face all of these align, so the summed vector's length equals `area` and the
      // normal comes out unit.
      const V3 av = scale(cross(sub(b, a), sub(c, a)), 0.5);
      const double ar = norm(av);
      area_vec = add(area_vec, av);
      area += ar;
      // Adds the facet centroid (a+b+c)/3 weighted by the facet area.
      weighted = axpy(weighted, add(add(a, b), c), ar / 3.0);
      grow(lo, hi, a);
      grow(lo, hi, b);
      grow(lo, hi, c);
    }
    // A zero total area means every weight was zero, so `weighted` is still the origin and becomes
    // the centroid.
    t.centroid = area > 0.0 ? scale(weighted, 1.0 / area) : weighted;
    // The tiny floor avoids dividing by zero; the normal is then the zero vector.
    t.normal = scale(area_vec, 1.0 / std::fmax(area, 1e-300));
    t.area = area;
    t.region_front = face.region_front;
    t.region_back = face.region_back;
    t.tag = face.tag;
    t.surface = face.surface;
    t.owner = face.owner;
    t.role = face.role;
    auto& ids = face_edges[f];
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    t.edge_ids = std::move(ids);
    t.bbox_min = lo;
    t.bbox_max = hi;
    topo.faces.push_back(std::move(t));
  }

  topo.edges.reserve(brep.edges.size());
  for (const Edge& edge : brep.edges) {
    EdgeTopo t;
    const auto& pts = edge.points;
    if (!pts.empty()) {
      t.p0 = pts.front();
      t.p1 = pts.back();
      // Falling back to the first point covers one-point polylines and all-degenerate ones, where
      // the loop below never breaks.
      t.midpoint = pts.front();
    }
    for (std::size_t i = 1; i < pts.size(); ++i) t.length += dist(pts[i - 1], pts[i]);
    const double half = 0.5 * t.length;
    double run = 0.0;
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const double seg = dist(pts[i - 1], pts[i]);
      // Zero-length and NaN segments are skipped, which also keeps the division below finite.
      if (!(seg > 0.0)) continue;
      if (run + seg >= half) {
        // Example: half 5, run 3 and seg 4 give s = 0.5, the middle of this segment; the clamp
        // only absorbs rounding.
        const double s = std::fmin(std::fmax((half - run) / seg, 0.0), 1.0);
        t.midpoint = axpy(pts[i - 1], sub(pts[i], pts[i - 1]), s);
        break;
      }
      run += seg;
    }
    t.kind = edge_kind_of(edge.curve);
    for (CoEdgeId c : edge.coedges) {
      if (c >= brep.coedges.size()) throw InternalError(format("edge names missing co-edge {}", c));
      // An edge reaches its faces only through its co-edges; a face met twice is deduplicated
      // after sorting.
      t.face_ids.push_back(brep.coedges[c].face);
    }
    std::sort(t.face_ids.begin(), t.face_ids.end());
    t.face_ids.erase(std::unique(t.face_ids.begin(), t.face_ids.end()), t.face_ids.end());
    t.bbox_min = {kInf, kInf, kInf};
    t.bbox_max = {-kInf, -kInf, -kInf};
    for (const V3& p : pts) grow(t.bbox_min, t.bbox_max, p);
    topo.edges.push_back(std::move(t));
  }

  for (const FaceTopo& f : topo.faces) {
    // Region 0 is never collected, so a face side with region 0 gets no box.
    if (f.region_front != 0) topo.regions.push_back(f.region_front);
    if (f.region_back != 0) topo.regions.push_back(f.region_back);
  }
  std::sort(topo.regions.begin(), topo.regions.end());
  topo.regions.erase(std::unique(topo.regions.begin(), topo.regions.end()), topo.regions.end());
  topo.region_boxes.assign(topo.regions.size(), {V3{kInf, kInf, kInf}, V3{-kInf, -kInf, -kInf}});
  for (const FaceTopo& f : topo.faces) {
    for (std::uint32_t r : {f.region_front, f.region_back}) {
      const auto it = std::lower_bound(topo.regions.begin(), topo.regions.end(), r);
      // Skips sides whose region was not collected, that is region 0.
      if (it == topo.regions.end() || *it != r) continue;
      auto& [lo, hi] = topo.region_boxes[static_cast<std::size_t>(it - topo.regions.begin())];
      grow(lo, hi, f.bbox_min);
      grow(lo, hi, f.bbox_max);
    }
  }
  return topo;
}

std::vector<std::uint32_t> Topology::resolve_regions(std::optional<std::uint32_t> region) const {
  // No region gives every region; a region the topology lacks gives an empty list.
  if (!region) return regions;
  if (std::binary_search(regions.begin(), regions.end(), *region)) return {*region};
  return {};
}

std::vector<FaceId> Topology::resolve_faces(std::optional<std::uint32_t> region, const FaceFilter& face) const {
  std::vector<FaceId> kept;
  for (FaceId id = 0; id < faces.size(); ++id) {
    const FaceTopo& f = faces[id];
    if (region && !on_region(f, *region)) continue;
    if (face_passes(f, id, face)) kept.push_back(id);
  }
  if (!face.near) return kept;
  return nearest_of(std::move(kept), *face.near, [&](std::uint32_t id) { return faces[id].centroid; });
}

std::vector<EdgeId> Topology::resolve_edges(std::optional<std::uint32_t> region, const std::optional<FaceFilter>& face,
                                            const EdgeFilter& edge) const {
  const auto face_at = [&](FaceId f) -> const FaceTopo& {
    // Edge face ids are checked here, since the faces were never validated against the edges'
    // co-edges.
    if (f >= faces.size()) throw InternalError(format("edge names missing face {}", f));
    return faces[f];
  };
  std::vector<EdgeId> kept;
  for (EdgeId id = 0; id < edges.size(); ++id) {
    const EdgeTopo& e = edges[id];
    // An edge stays if any one of its faces lies on the region.
    if (region && std::none_of(e.face_ids.begin(), e.face_ids.end(),
                               [&](FaceId f) { return on_region(face_at(f), *region); })) {
      continue;
    }
    // Face filters apply to the edge's faces; one passing face keeps the edge.
    if (face && std::none_of(e.face_ids.begin(), e.face_ids.end(),
                             [&](FaceId f) { return face_passes(face_at(f), f, *face); })) {
      continue;
    }
    if (edge.id && *edge.id != id) continue;
    if (edge.kind && *edge.kind != e.kind) continue;
    if (edge.between) {
      const auto [a, b] = *edge.between;
      const auto touches = [&](std::uint32_t r) {
        return std::any_of(e.face_ids.begin(), e.face_ids.end(), [&](FaceId f) { return on_region(face_at(f), r); });
      };
      // Each region needs some face touching it, possibly the same face for both, so a equal to b
      // also works.
      if (!touches(a) || !touches(b)) continue;
    }
    kept.push_back(id);
  }
  if (!edge.near) return kept;
  return nearest_of(std::move(kept), *edge.near, [&](std::uint32_t id) { return edges[id].midpoint; });
}

std::vector<std::uint32_t> Topology::resolve(const Scope& scope) const {
  switch (scope.level) {
    case Scope::Level::Region:
      return resolve_regions(scope.region);
    case Scope::Level::Surf:
      // A scope without face filters uses a FaceFilter with nothing set, whose `normal` is empty,
      // so every face on the region passes.
      return resolve_faces(scope.region, scope.face.value_or(FaceFilter{}));
    case Scope::Level::Edge:
      return resolve_edges(scope.region, scope.face, scope.edge.value_or(EdgeFilter{}));
  }
  // Reached only for a level value outside the three enumerators.
  throw InternalError("scope of an unknown level");
}

}  // namespace tolvex::brep
