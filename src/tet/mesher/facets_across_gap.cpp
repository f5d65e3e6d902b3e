#include "tet/mesher/facets_across_gap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "tet/sizing/domain.hpp"

namespace tolvex::tet {

namespace vec = geom::vec;
using P3 = std::array<double, 3>;

std::vector<std::uint32_t> facet_faces(const brep::Model& model) {
  std::vector<std::uint32_t> face_of(model.plc.triangles.size(), brep::kNone);
  for (std::uint32_t f = 0; f < model.brep.faces.size(); ++f) {
    for (const std::uint32_t t : model.brep.faces[f].facets) {
      if (t < face_of.size()) face_of[t] = f;
    }
  }
  return face_of;
}

namespace {

// How far off a surface a point on it may lie by the rounding of its coordinates: 1e-9 of
// the model's extent.
double rounding_of(const brep::Model& model) {
  P3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity()};
  P3 hi = vec::neg(lo);
  for (const auto& p : model.plc.vertices) vec::grow(lo, hi, p);
  return 1e-9 * std::fmax(vec::reach(lo, hi), std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2])));
}

}  // namespace

namespace {

// Per pair of faces near a place (the one whose points are asked, the other): whether those
// points lie inside the other's surface, outside it, the first that lies beyond its facets
// on the wrong side, and the one that lies so the farthest from that surface.
struct Sides {
  bool inside = false, outside = false;
  std::optional<FacetsAcrossGap> wrong;
  std::optional<FacetsAcrossGap> deepest;
};

// With `only`, the points of its first face all over (its facets' corners and the middles
// of their sides) against its second face alone, wherever they lie.
using FacePair = std::pair<std::uint32_t, std::uint32_t>;
std::map<FacePair, Sides> sides_near(const brep::Model& model, const std::vector<bool>& from_file, const P3& at,
                                     std::optional<FacePair> only = std::nullopt) {
  std::map<FacePair, Sides> pairs;
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  // Points on a surface lie on it but for the rounding of their coordinates.
  const double rounding = rounding_of(model);

  const std::vector<std::uint32_t> face_of = facet_faces(model);
  const auto carrier = [&](std::uint32_t f) -> const brep::Surface* {
    const std::uint32_t c = brep.faces[f].carrier;
    if (c >= brep.surfaces.size()) return nullptr;
    const brep::Surface& s = brep.surfaces[c];
    return s.tag() == brep::Surface::kPlane || s.tag() == brep::Surface::kDiscrete ? nullptr : &s;
  };
  const auto of_shapes = [&](std::uint32_t f) {
    const std::uint32_t owner = brep.faces[f].owner;
    return owner < from_file.size() && !from_file[owner];
  };
  const std::shared_ptr<const brep::FacetBvh> index = model.index();
  // What lies between the two surfaces, from a point p on that of face f to its foot on
  // that of the other face (`v` = foot - p), as a face between a region and the outside
  // tells it: the outside on its side towards the other surface is a gap, a region there
  // an overlap of the two solids. Each face is read at its facet at the point (of f's
  // facets there, the one that turns most squarely to v: a face may reach round an edge).
  // A face between two regions (where one solid's facets reach into the other, which is
  // the fault itself) tells nothing, and two faces that disagree leave it unknown.
  const auto between = [&](std::span<const std::uint32_t> own, std::uint32_t other, const P3& v) {
    using Between = FacetsAcrossGap::Between;
    const auto normal = [&](std::uint32_t t) {
      const auto& k = plc.triangles[t];
      const P3 n = vec::cross(vec::sub(plc.vertices[k[1]], plc.vertices[k[0]]),
                              vec::sub(plc.vertices[k[2]], plc.vertices[k[0]]));
      const double len = vec::norm(n);
      return len > 0.0 ? vec::scale(n, 1.0 / len) : P3{0.0, 0.0, 0.0};
    };
    const auto told = [&](std::uint32_t t, const P3& d) -> std::optional<Between> {
      if (t >= plc.regions.size()) return std::nullopt;
      const auto& r = plc.regions[t];
      if ((r[0] == 0) == (r[1] == 0)) return std::nullopt;
      const double side = vec::dot(normal(t), d);
      if (!(side != 0.0)) return std::nullopt;
      return r[side > 0.0 ? 0 : 1] == 0 ? Between::Gap : Between::Overlap;
    };
    std::optional<std::uint32_t> square;
    double best = -1.0;
    for (const std::uint32_t t : own) {
      const double c = std::fabs(vec::dot(normal(t), v));
      if (c > best) {
        best = c;
        square = t;
      }
    }
    const auto a = square ? told(*square, v) : std::nullopt;
    const auto b = told(other, vec::neg(v));
    if (a && b && *a != *b) return Between::Unknown;
    return a ? *a : b ? *b : Between::Unknown;
  };
  // The crossing meshes lie within a mesh size of where the facets cross, and those
  // facets are as long as the nearest one.
  const auto nearest = index->nearest(at);
  if (!nearest) return pairs;
  double reach = nearest->value;
  for (int k = 0; k < 3; ++k) {
    const auto& t = index->triangles()[nearest->facet];
    reach = std::fmax(reach, nearest->value + vec::dist(t[k], t[(k + 1) % 3]));
  }
  if (!(reach > 0.0) || !std::isfinite(reach)) return pairs;
  if (only) reach = std::numeric_limits<double>::infinity();

  const double reach2 = reach * reach;
  for (std::uint32_t f = 0; f < brep.faces.size(); ++f) {
    const brep::Surface* own = carrier(f);
    if (own == nullptr || brep.faces[f].owner == brep::kNone || (only && f != only->first)) continue;
    // Each point with the facets of f it was taken from, a pair per facet.
    std::vector<std::pair<P3, std::uint32_t>> points;
    for (const std::uint32_t t : brep.faces[f].facets) {
      if (t >= plc.triangles.size()) continue;
      const auto& k = plc.triangles[t];
      for (int j = 0; j < 3; ++j) {
        const P3& a = plc.vertices[k[j]];
        const P3& b = plc.vertices[k[(j + 1) % 3]];
        if (vec::dist2(a, at) <= reach2) points.emplace_back(a, t);
        const P3 ab = vec::sub(b, a);
        const double l2 = vec::dot(ab, ab);
        if (!(l2 > 0.0)) continue;
        const double s = only ? 0.5 : std::clamp(vec::dot(vec::sub(at, a), ab) / l2, 0.0, 1.0);
        const P3 q = vec::add(a, vec::scale(ab, s));
        if (s > 0.0 && s < 1.0 && vec::dist2(q, at) <= reach2) points.emplace_back(q, t);
      }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<std::uint32_t> at_p;
    for (std::size_t i = 0, j = 0; i < points.size(); i = j) {
      const P3& p = points[i].first;
      at_p.clear();
      for (j = i; j < points.size() && points[j].first == p; ++j) at_p.push_back(points[j].second);
      if (!(vec::dist(own->closest(p).first, p) <= rounding)) continue;
      const auto hit = index->nearest_where(p, [&](std::uint32_t id) {
        const std::uint32_t g = face_of[id];
        if (only) return g == only->second;
        return g != brep::kNone && brep.faces[g].owner != brep.faces[f].owner && carrier(g) != nullptr && of_shapes(g);
      });
      if (!hit || !(hit->value <= reach)) continue;
      const std::uint32_t g = face_of[hit->facet];
      const auto& tri = index->triangles()[hit->facet];
      // All over the face, the facet's own sides bound where its foot may lie.
      const double bound = only ? hit->value + std::fmax(vec::dist(tri[0], tri[1]),
                                                         std::fmax(vec::dist(tri[1], tri[2]), vec::dist(tri[2], tri[0])))
                                : reach;
      P3 normal = vec::cross(vec::sub(tri[1], tri[0]), vec::sub(tri[2], tri[0]));
      const double len = vec::norm(normal);
      if (!(len > 0.0) || !std::isfinite(len)) continue;
      normal = vec::scale(normal, 1.0 / len);
      const P3 c = geom::closest_on_triangle(p, tri[0], tri[1], tri[2]);
      const P3 foot = carrier(g)->closest(p).first;
      // A foot far from the facet lies on the surface beyond the face's bounds.
      if (!(vec::dist(foot, c) <= bound)) continue;
      const double d = vec::dist(p, foot);
      const double by_facets = vec::dot(vec::sub(p, c), normal);
      const double by_surface = vec::dot(vec::sub(p, foot), normal) >= 0.0 ? d : -d;
      Sides& sides = pairs[{f, g}];
      if (by_surface > rounding) sides.outside = true;
      if (by_surface < -rounding) sides.inside = true;
      const bool wrong = (by_surface > rounding && by_facets < -rounding) || (by_surface < -rounding && by_facets > rounding);
      if (!wrong) continue;
      const FacetsAcrossGap cause{f, g, d, between(at_p, hit->facet, vec::sub(foot, p)), p, foot};
      if (!sides.wrong) sides.wrong = cause;
      if (!sides.deepest || d > sides.deepest->gap) sides.deepest = cause;
    }
  }
  return pairs;
}

// Whether the two faces meet along an edge of the model.
bool share_edge(const brep::Model& model, std::uint32_t f, std::uint32_t g) {
  const auto& brep = model.brep;
  for (const brep::Loop& loop : brep.faces[f].loops) {
    for (const brep::CoEdgeId c : loop.coedges) {
      if (c >= brep.coedges.size() || brep.coedges[c].edge >= brep.edges.size()) continue;
      for (const brep::CoEdgeId u : brep.edges[brep.coedges[c].edge].coedges) {
        if (u < brep.coedges.size() && brep.coedges[u].face == g) return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<FacetsAcrossGap> facets_across_gap(const brep::Model& model, const std::vector<bool>& from_file,
                                                 const P3& at) {
  // Points of one face on both sides of the other's surface tell surfaces that cross,
  // whose facets cross beside them by their sag in any case.
  for (const auto& [faces, sides] : sides_near(model, from_file, at)) {
    if (sides.wrong && !(sides.inside && sides.outside)) return sides.wrong;
  }
  return std::nullopt;
}

std::optional<FacetsAcrossGap> surfaces_across(const brep::Model& model, const std::vector<bool>& from_file,
                                               const P3& at) {
  for (const auto& [faces, sides] : sides_near(model, from_file, at)) {
    if (!sides.deepest || !sides.inside || !sides.outside || share_edge(model, faces.first, faces.second)) continue;
    // Told by the farthest the face strays past the other's surface anywhere, not only
    // beside the place where the two cross.
    const auto all = sides_near(model, from_file, at, faces);
    const auto whole = all.find(faces);
    auto cause = whole != all.end() && whole->second.deepest && whole->second.deepest->gap > sides.deepest->gap
                     ? whole->second.deepest
                     : sides.deepest;
    cause->surfaces_cross = true;
    return cause;
  }
  return std::nullopt;
}

bool on_one_surface(const brep::Model& model, std::uint32_t face, std::uint32_t other) {
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  if (face >= brep.faces.size() || other >= brep.faces.size()) return false;
  const std::uint32_t cf = brep.faces[face].carrier, cg = brep.faces[other].carrier;
  if (cf >= brep.surfaces.size() || cg >= brep.surfaces.size()) return false;
  const double rounding = rounding_of(model);
  // Over every facet of the complex on the surface of each face's solid (as its solid
  // made it, whatever faces the assembly cut it into): the farthest a corner on that
  // surface lies from the other face's carrier, and the farthest a facet's centroid strays
  // from its own carrier.
  double apart = 0.0, sag = 0.0;
  const auto measure = [&](std::uint32_t f, std::uint32_t g) {
    const brep::Surface& own = brep.surfaces[brep.faces[f].carrier];
    const brep::Surface& far = brep.surfaces[brep.faces[g].carrier];
    const auto& facets = brep.faces[f].facets;
    if (facets.empty() || facets.front() >= plc.surfaces.size()) return;
    const std::uint32_t surface = plc.surfaces[facets.front()];
    for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
      if (plc.surfaces[t] != surface) continue;
      const auto& k = plc.triangles[t];
      const P3 c = vec::centroid(plc.vertices[k[0]], plc.vertices[k[1]], plc.vertices[k[2]]);
      sag = std::fmax(sag, vec::dist(own.closest(c).first, c));
      for (const std::uint32_t v : k) {
        const P3& p = plc.vertices[v];
        if (!(vec::dist(own.closest(p).first, p) <= rounding)) continue;
        apart = std::fmax(apart, vec::dist(far.closest(p).first, p));
      }
    }
  };
  measure(face, other);
  measure(other, face);
  return std::isfinite(apart) && apart <= sag;
}

std::optional<FacetsAcrossGap> walls_across(const brep::Model& model, const std::vector<bool>& from_file,
                                            const std::array<double, 3>& at) {
  auto cause = facets_across_gap(model, from_file, at);
  if (cause && on_one_surface(model, cause->face, cause->other)) return cause;
  return std::nullopt;
}

std::optional<FacetsAcrossGap> facets_across_layer(const brep::Model& model, const std::vector<bool>& from_file,
                                                   const MeshParams& params) {
  const auto& brep = model.brep;
  const auto curved = [&](std::uint32_t f) {
    const std::uint32_t c = brep.faces[f].carrier;
    if (c >= brep.surfaces.size()) return false;
    const auto tag = brep.surfaces[c].tag();
    return tag != brep::Surface::kPlane && tag != brep::Surface::kDiscrete;
  };
  // Most models have no two solids with curved faces, one of the library's shapes: they are
  // not asked for their layers.
  std::optional<std::uint32_t> shaped;
  bool two = false;
  for (std::uint32_t f = 0; f < brep.faces.size() && !two; ++f) {
    const std::uint32_t owner = brep.faces[f].owner;
    if (owner == brep::kNone || !curved(f)) continue;
    if (owner < from_file.size() && !from_file[owner]) {
      if (shaped && *shaped != owner) two = true;
      shaped = owner;
    }
  }
  if (!shaped) return std::nullopt;
  for (std::uint32_t f = 0; f < brep.faces.size() && !two; ++f) {
    const std::uint32_t owner = brep.faces[f].owner;
    two = owner != brep::kNone && owner != *shaped && curved(f);
  }
  if (!two) return std::nullopt;

  const auto owner_of = [&](std::uint32_t f) { return f < brep.faces.size() ? brep.faces[f].owner : brep::kNone; };
  std::set<std::pair<std::uint32_t, std::uint32_t>> asked;
  for (const ThinLayer& layer : thin_layers(model, params)) {
    const std::uint32_t a = owner_of(layer.face), b = owner_of(layer.other);
    if (a == brep::kNone || b == brep::kNone || a == b) continue;
    if (!asked.insert(std::minmax(layer.face, layer.other)).second) continue;
    const auto& tri = model.plc.triangles[layer.facet];
    const auto& v = model.plc.vertices;
    const P3 centroid = vec::centroid(v[tri[0]], v[tri[1]], v[tri[2]]);
    const auto cause = walls_across(model, from_file, centroid);
    if (cause && std::minmax(owner_of(cause->face), owner_of(cause->other)) == std::minmax(a, b)) return cause;
  }
  return std::nullopt;
}

}  // namespace tolvex::tet
