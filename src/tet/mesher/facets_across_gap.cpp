#include "tet/mesher/facets_across_gap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"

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

std::optional<FacetsAcrossGap> facets_across_gap(const brep::Model& model, const std::vector<bool>& from_file,
                                                 const P3& at) {
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  // Points on a surface lie on it but for the rounding of their coordinates.
  P3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity()};
  P3 hi = vec::neg(lo);
  for (const auto& p : plc.vertices) vec::grow(lo, hi, p);
  const double rounding = 1e-9 * std::fmax(vec::reach(lo, hi), std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2])));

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
  // The crossing meshes lie within a mesh size of where the facets cross, and those
  // facets are as long as the nearest one.
  const auto nearest = index->nearest(at);
  if (!nearest) return std::nullopt;
  double reach = nearest->value;
  for (int k = 0; k < 3; ++k) {
    const auto& t = index->triangles()[nearest->facet];
    reach = std::fmax(reach, nearest->value + vec::dist(t[k], t[(k + 1) % 3]));
  }
  if (!(reach > 0.0) || !std::isfinite(reach)) return std::nullopt;

  // Per pair of faces (the one whose points are asked, the other): whether those points
  // lie inside the other's surface, outside it, and the first that lies beyond its facets
  // on the wrong side.
  struct Sides {
    bool inside = false, outside = false;
    std::optional<FacetsAcrossGap> wrong;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Sides> pairs;
  const double reach2 = reach * reach;
  for (std::uint32_t f = 0; f < brep.faces.size(); ++f) {
    const brep::Surface* own = carrier(f);
    if (own == nullptr || brep.faces[f].owner == brep::kNone) continue;
    std::vector<P3> points;
    for (const std::uint32_t t : brep.faces[f].facets) {
      if (t >= plc.triangles.size()) continue;
      const auto& k = plc.triangles[t];
      for (int j = 0; j < 3; ++j) {
        const P3& a = plc.vertices[k[j]];
        const P3& b = plc.vertices[k[(j + 1) % 3]];
        if (vec::dist2(a, at) <= reach2) points.push_back(a);
        const P3 ab = vec::sub(b, a);
        const double l2 = vec::dot(ab, ab);
        if (!(l2 > 0.0)) continue;
        const double s = std::clamp(vec::dot(vec::sub(at, a), ab) / l2, 0.0, 1.0);
        const P3 q = vec::add(a, vec::scale(ab, s));
        if (s > 0.0 && s < 1.0 && vec::dist2(q, at) <= reach2) points.push_back(q);
      }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (const P3& p : points) {
      if (!(vec::dist(own->closest(p).first, p) <= rounding)) continue;
      const auto hit = index->nearest_where(p, [&](std::uint32_t id) {
        const std::uint32_t g = face_of[id];
        return g != brep::kNone && brep.faces[g].owner != brep.faces[f].owner && carrier(g) != nullptr && of_shapes(g);
      });
      if (!hit || !(hit->value <= reach)) continue;
      const std::uint32_t g = face_of[hit->facet];
      const auto& tri = index->triangles()[hit->facet];
      P3 normal = vec::cross(vec::sub(tri[1], tri[0]), vec::sub(tri[2], tri[0]));
      const double len = vec::norm(normal);
      if (!(len > 0.0) || !std::isfinite(len)) continue;
      normal = vec::scale(normal, 1.0 / len);
      const P3 c = geom::closest_on_triangle(p, tri[0], tri[1], tri[2]);
      const P3 foot = carrier(g)->closest(p).first;
      // A foot far from the facet lies on the surface beyond the face's bounds.
      if (!(vec::dist(foot, c) <= reach)) continue;
      const double d = vec::dist(p, foot);
      const double by_facets = vec::dot(vec::sub(p, c), normal);
      const double by_surface = vec::dot(vec::sub(p, foot), normal) >= 0.0 ? d : -d;
      Sides& sides = pairs[{f, g}];
      if (by_surface > rounding) sides.outside = true;
      if (by_surface < -rounding) sides.inside = true;
      const bool wrong = (by_surface > rounding && by_facets < -rounding) || (by_surface < -rounding && by_facets > rounding);
      if (wrong && !sides.wrong) sides.wrong = FacetsAcrossGap{f, g, d};
    }
  }
  // Points of one face on both sides of the other's surface tell surfaces that cross,
  // whose facets cross beside them by their sag in any case.
  for (const auto& [faces, sides] : pairs) {
    if (sides.wrong && !(sides.inside && sides.outside)) return sides.wrong;
  }
  return std::nullopt;
}

}  // namespace tolvex::tet
