#include "tet/mesher/thin_walls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/region_volumes.hpp"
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
// The least share of the wall's thickness that a chord of the size sags where the
// finished mesh's volume is asked whether the wall cost it.
constexpr double kJudgedSag = 0.5;
// The share of the wall's thickness that a chord of the size offered sags: half of where
// the volume is judged, so that a face meshed at it is not judged.
constexpr double kFittingSag = 0.25;
// The share of a gap of the outside that the chords of a wall beside it may sag: the two
// walls' meshes then stay half of the gap apart, also where both are bent towards it.
constexpr double kGapSag = 0.25;
// The least share of the sizing field's size that a narrow gap asks for: towards a
// contact the gap closes to nothing, and the size with it.
constexpr double kLeastGapSize = 0.0625;

// The face of every facet of the model, or none when no face is curved (neither a plane
// nor discrete): such a model has no curved wall to look at.
std::optional<std::vector<std::uint32_t>> curved_facet_faces(const brep::Model& model) {
  const brep::Brep& brep = model.brep;
  std::vector<std::uint32_t> facet_face(model.plc.triangles.size(), kNoFace);
  bool curved = false;
  for (std::size_t f = 0; f < brep.faces.size(); ++f) {
    for (const std::uint32_t t : brep.faces[f].facets) checked(facet_face, t) = static_cast<std::uint32_t>(f);
    const auto tag = checked(brep.surfaces, brep.faces[f].carrier).tag();
    curved = curved || (tag != brep::Surface::kPlane && tag != brep::Surface::kDiscrete);
  }
  if (!curved) return std::nullopt;
  return facet_face;
}

}  // namespace

std::vector<ThinWall> thin_curved_walls(const brep::Model& model, const DomainTree& tree) {
  const brep::Brep& brep = model.brep;
  const auto& plc = model.plc;
  const std::optional<std::vector<std::uint32_t>> faces_of = curved_facet_faces(model);
  if (!faces_of) return {};
  const std::vector<std::uint32_t>& facet_face = *faces_of;
  const auto index = model.index();
  const auto& facets = index->triangles();

  // Whether face f is a face of a solid that region r was given.
  const auto own_face = [&](std::size_t f, std::uint32_t r) {
    const std::uint32_t solid = brep.faces[f].owner;
    return solid < plc.solid_regions.size() && plc.solid_regions[solid] == r;
  };
  const auto per_face = parallel_map(brep.faces.size(), [&](std::size_t f) -> std::optional<ThinWall> {
    const brep::Face& face = brep.faces[f];
    const brep::Surface& surface = checked(brep.surfaces, face.carrier);
    if (surface.tag() == brep::Surface::kPlane || surface.tag() == brep::Surface::kDiscrete) return std::nullopt;
    std::optional<ThinWall> worst;
    double area = 0.0;
    double thin = 0.0;
    double near = 0.0;
    for (const std::uint32_t i : face.facets) {
      const brep::Triangle& t = checked(facets, i);
      const Point centroid = scale(add(add(t[0], t[1]), t[2]), 1.0 / 3.0);
      const Point n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
      const double length = norm(n);
      if (!(length > 0.0)) continue;
      area += 0.5 * length;
      const double h = tree.floored_size_at(centroid);
      bool counted = false;
      bool counted_near = false;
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
        // the sag beyond the judged thickness is measured between the two surfaces.
        if (!(sag > 0.0) || !std::isfinite(sag) || !(across->value <= 2.0 * sag / kJudgedSag)) continue;
        const Point x = add(centroid, scale(d, across->value));
        const brep::Surface& far = checked(brep.surfaces, brep.faces[facet_face[across->facet]].carrier);
        const Point p = surface.closest(centroid).first;
        const double thickness = norm(sub(far.tag() == brep::Surface::kDiscrete ? x : far.closest(x).first, p));
        if (!(kJudgedSag * thickness <= sag)) continue;
        if (!counted_near) near += 0.5 * length;
        counted_near = true;
        if (thickness < sag && !counted) thin += 0.5 * length;
        counted = counted || thickness < sag;
        if (!worst || sag / thickness > worst->sag / worst->thickness) {
          const std::uint32_t g = facet_face[across->facet];
          worst = ThinWall{static_cast<std::uint32_t>(f), thickness, h, sag, std::sqrt(8.0 * kFittingSag * thickness / k->first),
                           region, g, !own_face(f, region) && !own_face(g, region)};
        }
      }
    }
    // A wall thin at a spot, as where two spheres cut each other at a small angle or a
    // hole passes close by a side, costs the region only a sliver there.
    if (!(near >= kThinShare * area)) return std::nullopt;
    worst->through = thin >= kThinShare * area;
    return worst;
  });
  std::vector<ThinWall> out;
  for (const auto& w : per_face) {
    if (w) out.push_back(*w);
  }
  return out;
}

std::vector<GapWall> narrow_gaps(const brep::Model& model, const DomainTree& tree, bool own_region) {
  const brep::Brep& brep = model.brep;
  const auto& plc = model.plc;
  const std::optional<std::vector<std::uint32_t>> faces_of = curved_facet_faces(model);
  if (!faces_of) return {};
  const std::vector<std::uint32_t>& facet_face = *faces_of;
  const auto index = model.index();
  const auto& facets = index->triangles();
  // A facet between a region and the outside; its region, or 0.
  const auto beside_outside = [&](std::size_t t) -> std::uint32_t {
    const auto& r = checked(plc.regions, t);
    return (r[0] == 0) != (r[1] == 0) ? r[0] + r[1] : 0;
  };

  const auto per_facet = parallel_map(plc.triangles.size(), [&](std::size_t i) -> std::optional<GapWall> {
    const std::uint32_t f = facet_face[i];
    const std::uint32_t region = beside_outside(i);
    if (f == kNoFace || region == 0) return std::nullopt;
    const brep::Surface& surface = checked(brep.surfaces, brep.faces[f].carrier);
    if (surface.tag() == brep::Surface::kPlane || surface.tag() == brep::Surface::kDiscrete) return std::nullopt;
    const brep::Triangle& t = checked(facets, i);
    const Point centroid = geom::vec::centroid(t[0], t[1], t[2]);
    const Point n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
    const double length = norm(n);
    if (!(length > 0.0)) return std::nullopt;
    // The facet's normal points to the side of its first region.
    const Point d = scale(n, (plc.regions[i][0] == 0 ? 1.0 : -1.0) / length);
    const double h = tree.floored_size_at(centroid);
    const auto k = surface.principal_curvatures(centroid);
    if (!k || !(k->first > 0.0)) return std::nullopt;
    const double sag = k->first * h * h / 8.0;
    if (!(sag > 0.0) || !std::isfinite(sag)) return std::nullopt;
    // In the outside, the first wall the ray meets bounds the gap. Both walls' facets
    // stand off their surfaces by their faceting: a wall up to twice the judged width away
    // is measured between the two surfaces.
    const auto across = index->first_along(centroid, d, 2.0 * sag / kGapSag, [&](std::uint32_t j) {
      return j != i && checked(facet_face, j) != kNoFace && beside_outside(j) != 0;
    });
    if (!across) return std::nullopt;
    const std::uint32_t j = across->facet;
    if ((beside_outside(j) == region) != own_region) return std::nullopt;
    const brep::Triangle& w = facets[j];
    const Point m = cross(sub(w[1], w[0]), sub(w[2], w[0]));
    const double mm = norm(m);
    // The far wall's normal into the outside, against d.
    if (!(mm > 0.0 && (plc.regions[j][0] == 0 ? 1.0 : -1.0) * dot(m, d) / mm < kFacing)) return std::nullopt;
    const Point x = add(centroid, scale(d, across->value));
    const brep::Surface& far = checked(brep.surfaces, brep.faces[facet_face[j]].carrier);
    const Point p = surface.closest(centroid).first;
    const Point q = far.tag() == brep::Surface::kDiscrete ? x : far.closest(x).first;
    const double gap = dot(sub(q, p), d);
    if (!(gap > 0.0) || !(kGapSag * gap < sag)) return std::nullopt;
    // The chord whose sag on this curvature is the share of the gap.
    const double fitting = std::fmax(std::sqrt(8.0 * kGapSag * gap / k->first), kLeastGapSize * h);
    if (!(fitting < h)) return std::nullopt;
    return GapWall{f, static_cast<std::uint32_t>(i), gap, h, fitting};
  });
  std::vector<GapWall> out;
  for (const auto& w : per_facet) {
    if (w) out.push_back(*w);
  }
  return out;
}

namespace {

// What the wall is: "face 3 (cylinder) is a curved wall 4.000e-1 thick", or for a gap that
// a region fills between two other solids "face 8 (sphere) lies 5.598e-3 from face 3
// (cylinder) across a gap that region 3 fills,".
std::string wall_words(const brep::Model& model, const ThinWall& w) {
  if (w.gap) {
    return format("face {} ({}) lies {:.3e} from face {} ({}) across a gap that region {} fills,", w.face,
                  surface::face_kind(model.brep, w.face), w.thickness, w.far, surface::face_kind(model.brep, w.far),
                  w.region);
  }
  return format("face {} ({}) is a curved wall {:.3e} thick", w.face, surface::face_kind(model.brep, w.face),
                w.thickness);
}

}  // namespace

void warn_thin_curved_walls(const brep::Model& model, std::span<const ThinWall> walls) {
  for (const ThinWall& w : walls) {
    if (!w.through) continue;
    exact::log::event(exact::log::Level::Warn, "mesher.walls",
                      format("{} where chords of the size {:.3e} sag {:.3e} off it: its triangles cannot follow the "
                             "{} and the region's volume comes out wrong; a size of at most {:.3e} on the face "
                             "(set_maxh_on, or maxh) keeps them within it",
                             wall_words(model, w), w.size, w.sag, w.gap ? "gap" : "wall", w.fitting));
  }
}

void warn_walls_off_volume(const brep::Model& model, std::span<const ThinWall> walls, const TetMesh& mesh) {
  if (walls.empty()) return;
  std::set<std::uint32_t> regions;
  for (const ThinWall& w : walls) regions.insert(w.region);
  // Per region, the volume between its boundary triangles and their curved surfaces on the
  // far side from the region: the volume it lacks.
  const auto meshed = meshed_regions(model, mesh, &regions);
  for (const ThinWall& w : walls) {
    const auto got = meshed.find(w.region);
    if (got == meshed.end() || !(got->second.volume > 0.0)) continue;
    const double lack = got->second.lacking;
    const double off = -lack / (got->second.volume + lack);
    // Both sides' chords sag the same way: meshed alike, their errors cancel to well
    // under this; a larger share is the wall's own.
    if (!(std::fabs(off) > 0.01)) continue;
    exact::log::event(exact::log::Level::Warn, "mesher.walls",
                      format("{} where chords of the size {:.3e} sag {:.3e} off it: its triangles do not follow the "
                             "{} and region {} came out {:.1} % {} its volume; a size of at most {:.3e} on the face "
                             "(set_maxh_on, or maxh) keeps them within it",
                             wall_words(model, w), w.size, w.sag, w.gap ? "gap" : "wall", w.region,
                             100.0 * std::fabs(off), off > 0.0 ? "above" : "below", w.fitting));
  }
}

}  // namespace tolvex::tet
