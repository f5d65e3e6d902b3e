#include "tet/mesher/thin_walls.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::tet {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

constexpr std::uint32_t kNoFace = std::numeric_limits<std::uint32_t>::max();
// The largest cosine between two walls' normals into the region they face each other
// across: 60 degrees off opposite.
constexpr double kFacing = -0.5;
// The least share of a face's area where the wall is thin for the face to be reported.
constexpr double kThinShare = 0.25;

}  // namespace

std::vector<ThinWall> thin_curved_walls(const brep::Model& model, const DomainTree& tree) {
  const brep::Brep& brep = model.brep;
  const auto& plc = model.plc;
  std::vector<std::uint32_t> facet_face(plc.triangles.size(), kNoFace);
  bool curved = false;
  for (std::size_t f = 0; f < brep.faces.size(); ++f) {
    for (const std::uint32_t t : brep.faces[f].facets) checked(facet_face, t) = static_cast<std::uint32_t>(f);
    const auto tag = checked(brep.surfaces, brep.faces[f].carrier).tag();
    curved = curved || (tag != brep::Surface::kPlane && tag != brep::Surface::kDiscrete);
  }
  if (!curved) return {};
  const auto index = model.index();
  const auto& facets = index->triangles();

  const auto per_face = parallel_map(brep.faces.size(), [&](std::size_t f) -> std::optional<ThinWall> {
    const brep::Face& face = brep.faces[f];
    const brep::Surface& surface = checked(brep.surfaces, face.carrier);
    if (surface.tag() == brep::Surface::kPlane || surface.tag() == brep::Surface::kDiscrete) return std::nullopt;
    std::optional<ThinWall> worst;
    double area = 0.0;
    double thin = 0.0;
    for (const std::uint32_t i : face.facets) {
      const brep::Triangle& t = checked(facets, i);
      const Point centroid = scale(add(add(t[0], t[1]), t[2]), 1.0 / 3.0);
      const Point n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
      const double length = norm(n);
      if (!(length > 0.0)) continue;
      area += 0.5 * length;
      const double h = tree.floored_size_at(centroid);
      bool counted = false;
      for (int side = 0; side < 2; ++side) {
        const auto region = checked(plc.regions, i)[side];
        if (region == 0) continue;
        const Point d = scale(n, (side == 0 ? 1.0 : -1.0) / length);
        // No chord of the size sags as far as the size: a wall no nearer costs nothing
        // more, and most facets are done here without asking their surface anything.
        const auto across = index->first_along(centroid, d, h, [&](std::uint32_t j) {
          const auto& other = checked(plc.regions, j);
          if (j == i || checked(facet_face, j) == kNoFace || (other[0] != region && other[1] != region)) return false;
          const brep::Triangle& w = facets[j];
          const Point m = cross(sub(w[1], w[0]), sub(w[2], w[0]));
          const double mm = norm(m);
          // The far wall's normal into the region, against d.
          return mm > 0.0 && (other[0] == region ? 1.0 : -1.0) * dot(m, d) / mm < kFacing;
        });
        if (!across) continue;
        const auto k = surface.principal_curvatures(centroid);
        if (!k || !(k->first > 0.0)) break;
        const double sag = k->first * h * h / 8.0;
        // Both walls' facets stand off their surfaces by their faceting: a wall up to twice
        // the sag away is measured between the two surfaces.
        if (!(sag > 0.0) || !std::isfinite(sag) || !(across->value <= 2.0 * sag)) continue;
        const Point x = add(centroid, scale(d, across->value));
        const brep::Surface& far = checked(brep.surfaces, brep.faces[facet_face[across->facet]].carrier);
        const Point p = surface.closest(centroid).first;
        const double thickness = norm(sub(far.tag() == brep::Surface::kDiscrete ? x : far.closest(x).first, p));
        if (!(thickness < sag)) continue;
        if (!counted) thin += 0.5 * length;
        counted = true;
        if (!worst || sag / thickness > worst->sag / worst->thickness) {
          worst = ThinWall{static_cast<std::uint32_t>(f), thickness, h, sag, std::sqrt(4.0 * thickness / k->first)};
        }
      }
    }
    // A wall thin at a spot, as where two spheres cut each other at a small angle or a
    // hole passes close by a side, costs the region only a sliver there.
    if (!(thin >= kThinShare * area)) return std::nullopt;
    return worst;
  });
  std::vector<ThinWall> out;
  for (const auto& w : per_face) {
    if (w) out.push_back(*w);
  }
  return out;
}

void warn_thin_curved_walls(const brep::Model& model, const DomainTree& tree) {
  for (const ThinWall& w : thin_curved_walls(model, tree)) {
    exact::log::event(exact::log::Level::Warn, "mesher.walls",
                      format("face {} ({}) is a curved wall {:.3e} thick where chords of the size {:.3e} sag {:.3e} "
                             "off it: its triangles cannot follow the wall and the region's volume comes out "
                             "wrong; a size of at most {:.3e} on the face (set_maxh_on, or maxh) keeps them within it",
                             w.face, surface::face_kind(model.brep, w.face), w.thickness, w.size, w.sag, w.fitting));
  }
}

}  // namespace tolvex::tet
