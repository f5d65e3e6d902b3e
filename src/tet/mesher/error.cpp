#include "tet/mesher/error.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "geom/vec.hpp"
#include "tet/curve/curve.hpp"
#include "tet/mesher/facets_across_gap.hpp"
#include "tet/mesher/walls_apart.hpp"

namespace tolvex::tet {
namespace {

using surface::BoundaryError;

std::string point_text(const std::array<double, 3>& p) {
  return format("({:.6}, {:.6}, {:.6})", p[0], p[1], p[2]);
}

// Whether a grazing contact is told as a crossing at its angle: below a hundredth of a
// degree, walls that touch and walls that cross by a hair are not told apart.
bool crosses_visibly(const geom::GrazingContact& c) { return c.met && c.degrees >= 0.01; }

std::string_view kind_name(const brep::Brep& brep, std::uint32_t face) {
  if (face >= brep.faces.size()) return "?";
  const std::uint32_t carrier = brep.faces[face].carrier;
  if (carrier >= brep.surfaces.size()) return "?";
  return brep.surfaces[carrier].name();
}

// "face {} ({})" and " near " the place where its mesh fails when the surface mesher knows
// it, else, when the face has facets, the centroid of its first one.
std::string describe_face(const brep::Model& model, std::uint32_t face,
                          const std::optional<std::array<double, 3>>& at = std::nullopt) {
  std::string text = format("face {} ({})", face, kind_name(model.brep, face));
  if (at) return text + " near " + point_text(*at);
  if (face >= model.brep.faces.size() || model.brep.faces[face].facets.empty()) return text;
  const std::uint32_t facet = model.brep.faces[face].facets.front();
  if (facet >= model.plc.triangles.size()) return text;
  std::array<double, 3> c{};
  for (std::uint32_t v : model.plc.triangles[facet]) {
    if (v >= model.plc.vertices.size()) return text;
    for (int k = 0; k < 3; ++k) c[k] += model.plc.vertices[v][k];
  }
  for (double& x : c) x /= 3.0;
  return text + " near " + point_text(c);
}

// How much less than its solids enclose a region's mesh holds, in per cent.
double short_percent(const MeshError::VolumeShort& e) {
  return e.enclosed > 0.0 ? 100.0 * (e.enclosed - e.meshed) / e.enclosed : 0.0;
}

// What a finished mesh holds that it must not, in the short text.
std::string_view fault_text(MeshError::NotFinished::Fault fault) {
  switch (fault) {
    case MeshError::NotFinished::Fault::SharedTriangle: return "triangles on more than two tetrahedra";
    case MeshError::NotFinished::Fault::Overlap: return "triangles with both tetrahedra on one side";
    case MeshError::NotFinished::Fault::SharedEdge: return "edges on more than two boundary triangles";
    case MeshError::NotFinished::Fault::Unmatched: return "boundary triangles its tetrahedra do not match";
    case MeshError::NotFinished::Fault::Crossing:
      return "triangles towards the outside that cross faces of another region";
    case MeshError::NotFinished::Fault::Folded: return "triangles towards the outside that cross its own walls";
    case MeshError::NotFinished::Fault::Covered:
      return "triangles towards the outside that lie inside other tetrahedra";
    case MeshError::NotFinished::Fault::Flat: break;
  }
  return "flat or inverted tetrahedra left by finishing";
}

// Of two faces whose surfaces cross, the one on a tube of a solid of the library's shapes:
// a helix or a sweep, each segment a tube round a chord of its path, so that the tube's
// surface strays off the curve the path follows by the chords' sag.
std::optional<std::uint32_t> tube_face(const brep::Model& model, const std::vector<bool>& from_file,
                                       const FacetsAcrossGap& cause) {
  if (!cause.surfaces_cross) return std::nullopt;
  for (const std::uint32_t f : {cause.face, cause.other}) {
    if (f >= model.brep.faces.size()) continue;
    const brep::Face& face = model.brep.faces[f];
    const bool shape = face.owner < from_file.size() && !from_file[face.owner];
    if (shape && face.carrier < model.brep.surfaces.size() &&
        model.brep.surfaces[face.carrier].tag() == brep::Surface::kTube) {
      return f;
    }
  }
  return std::nullopt;
}

// Why two walls whose facets stray across the narrow space between their surfaces cannot
// be meshed, and what to change: the space is a gap of the outside, or the two solids
// overlap there (a rod a hair wider than its bore), and the two are told apart.
std::string walls_text(const brep::Model& model, const std::vector<bool>& from_file, const FacetsAcrossGap& cause) {
  const std::string face = format("face {} ({})", cause.face, kind_name(model.brep, cause.face));
  const std::string other = format("face {} ({})", cause.other, kind_name(model.brep, cause.other));
  const std::string at = point_text(cause.at);
  std::string what;
  switch (cause.between) {
    case FacetsAcrossGap::Between::Gap:
      what = format("The gap of {:.3e} between {} and {} near {} is narrower than the facets of face {} stray from "
                    "its surface: they cross face {} where the surfaces keep apart",
                    cause.gap, face, other, at, cause.other, cause.face);
      break;
    case FacetsAcrossGap::Between::Overlap:
      what = format("{} and {} overlap by {:.3e} near {}, less than the facets of face {} stray from its surface: "
                    "they fall short of face {} where the two solids overlap",
                    face, other, cause.gap, at, cause.other, cause.face);
      break;
    case FacetsAcrossGap::Between::Unknown:
      what = format("{} and {} lie {:.3e} apart near {}, closer than the facets of face {} stray from its surface: "
                    "they pass face {} on the other side from its surface",
                    face, other, cause.gap, at, cause.other, cause.face);
      break;
  }
  // The text of a sentence of its own: the face descriptions begin in lower case.
  what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
  // Where a tube's surface crosses the other's, more segments round either wall leave the
  // surfaces crossing as they do: the tube keeps to the curve of its path only with more
  // points along it (a helix's wire dipping into the rod it winds round between them).
  const auto tube = tube_face(model, from_file, cause);
  const std::string give = tube ? format("Give the solid of face {} more points along its path (a helix's "
                                         "points_per_turn, a sweep's path)",
                                         *tube)
                                : format("Give the solid of face {} more segments", cause.other);
  return format("{}, which no size on the faces mends. {}, make the two meet exactly, or keep the faces further apart.",
                what, give);
}

std::string body_name(bool sheet, std::uint32_t index) { return format("{} {}", sheet ? "sheet" : "solid", index); }

// A wall of a body, the complex's surface kind `surface`, as the face of the model that
// stands for it at p (wall_face): "face {} ({}) of solid {}"; where the body keeps no face
// of that kind, as "the {} wall of solid {} (it keeps no face: {} covers it)", the other
// body named.
std::string describe_wall(const brep::Model& model, std::uint32_t surface, geom::SurfaceKind::Tag kind,
                          const std::array<double, 3>& p, std::string_view body, std::string_view other) {
  const auto face = wall_face(model, surface, kind, p);
  if (!face) return format("the {} wall of {} (it keeps no face: {} covers it)", wall_kind_name(kind), body, other);
  return format("face {} ({}) of {}", *face, kind_name(model.brep, *face), body);
}

// Why walls of two bodies a hair apart, or a corner a hair through a wall, are not meshed,
// and what would mesh them: the two made to meet, kept at least so far apart, or a size at
// which a mesh follows the hair; where the facets of a solid of the library's shapes stray
// across the hair, more of them instead of a size. Closed solids of the library's shapes
// and solids from files alike: only their dimensions tell whether the two were meant to be
// one or to stand apart.
std::string walls_apart_text(const brep::Model& model, const std::vector<bool>& from_file,
                             const MeshError::WallsApart& e) {
  using Between = geom::WallsApart::Between;
  const geom::WallsApart& w = e.walls;
  const std::string body = body_name(w.sheet[0], w.solid);
  const std::string other = body_name(w.sheet[1], w.other);
  const std::string one = describe_wall(model, w.surface, w.kind, w.at, body, other);
  const std::string place = point_text(w.at);
  const std::string_view why = w.rounding ? "what the rounding of coordinates so far out asks" : "1e-9 of the model's size";
  const bool own = !w.corner && w.solid == w.other && w.sheet[0] == w.sheet[1];
  const std::string rule =
      w.corner ? format("a corner within {:.3e} of the wall of another body ({}) is laid onto it, and this one lies "
                        "further {}",
                        w.joined, why, w.short_of ? "off" : "in")
      : own    ? format("a solid whose walls lie within {:.3e} of each other all over ({}) has no thickness at the "
                        "model's size and is left out, and this one is thicker there",
                        w.joined, why)
      : w.facing ? format("walls of two bodies within {:.3e} of each other ({}) are taken for one wall, and these lie "
                          "further apart",
                          w.joined, why)
               : format("walls of two bodies on one {} within {:.3e} of each other ({}) are taken for one wall, and "
                        "these lie further apart",
                        wall_kind_name(w.kind), w.joined, why);
  const bool by_other = w.across_by == 1;
  const bool facets = w.across > 0.0;
  std::string follow;
  std::string size_advice;
  if (facets) {
    follow = format("narrower than the facets of {} stray from its surface ({:.3e}), which no size on the faces mends",
                    by_other ? other : body, w.across);
    const std::uint32_t solid = by_other ? w.other : w.solid;
    const bool shape = !w.sheet[by_other ? 1 : 0] && !(solid < from_file.size() && from_file[solid]);
    if (shape) size_advice = format(", or give {} more segments", by_other ? other : body);
  } else if (e.follows > 0.0) {
    follow = format("too {} for a mesh of size {:.3e} there to follow",
                    w.between == Between::Step ? "low" : w.corner && !w.short_of ? "shallow" : "thin", e.size);
    if (e.fitting > 0.0) size_advice = format(", or give the faces there a size of {:.3e} or less", e.fitting);
  } else {
    follow = format("too thin for a mesh of any size to follow where the walls bend more sharply than that");
  }
  // "keep them at least {} apart" closes the list where no size follows the hair.
  const auto list = [&](std::string_view meet, std::string_view keep, std::string_view by) {
    if (!(e.enough > 0.0)) return format("{}{}.", meet, size_advice);
    return format("{}{} {} {:.3e} {}{}.", meet, size_advice.empty() ? ", or" : ",", keep, e.enough, by, size_advice);
  };
  if (w.corner && w.short_of) {
    // A corner a hair off the wall with a region between: the layer the mesh would follow.
    return format("cannot mesh: a corner of {} near {} lies only {:.3e} off {}, the layer of region {} between them a "
                  "hair {}: {}. {}",
                  other, place, w.apart, one, w.region, follow, rule,
                  list("Lay the corner on the face exactly", "keep it at least", "off it"));
  }
  if (w.corner) {
    return format("cannot mesh: a corner of {} near {} reaches {:.3e} into {}, a hair {}: {}. {}", other, place,
                  w.apart, one, follow, rule,
                  list("Lay the corner on the face exactly or off it", "let it reach at least", "into it"));
  }
  const std::string two = describe_wall(model, w.other_surface, other_kind(w), w.at, other, body);
  switch (w.between) {
    case Between::Gap:
      return format("cannot mesh: the gap of {:.3e} between {} and {} near {} is a hair, {}: {}. {}", w.apart, one, two,
                    place, follow, rule, list("Make the two meet exactly", "keep them at least", "apart"));
    case Between::Step:
      return format("cannot mesh: {} and {} meet side by side near {} in a step {:.3e} high, a hair {}: {}. {}", one, two,
                    place, w.apart, follow, rule, list("Make the two level", "make the step at least", "high"));
    case Between::Thin: {
      const std::string layer = w.thin == 1   ? body
                                : w.thin == 2 ? other
                                              : format("the layer of region {}", w.region);
      return format("cannot mesh: {} is only {:.3e} thick between {} and {} near {}, a hair {}: {}. {}", layer, w.apart,
                    one, two, place, follow, rule, list("Make the two meet exactly", "keep them at least", "apart"));
    }
    case Between::Overlap: break;
  }
  return format("cannot mesh: {} and {} overlap by {:.3e} near {}, a hair {}: {}. {}", one, two, w.apart, place, follow,
                rule, list("Make the two meet exactly", "let one reach at least", "into the other"));
}

// Whether every face of the region belongs to a solid built from the library's shapes,
// which are closed whatever their dimensions: a region of such solids whose surface mesh
// leaves edges open has no gap in its input to repair.
bool closed_solids(const brep::Model& model, const std::vector<bool>& from_file, std::uint32_t region) {
  bool any = false;
  for (const brep::Face& f : model.brep.faces) {
    if (f.region_front != region && f.region_back != region) continue;
    if (f.owner == brep::kNone || f.owner >= from_file.size() || from_file[f.owner]) return false;
    any = true;
  }
  return any;
}

struct Explain {
  const brep::Model& model;
  const std::vector<bool>& from_file;

  // What to do about a face that is degenerate, folds or crosses itself: a face drawn in a
  // CAD program is repaired there; a face of a solid built from the library's shapes, or
  // of a sheet, has no CAD behind it, only the fields it was built from and its size.
  std::string_view repair(std::uint32_t face) const {
    if (face < model.brep.faces.size()) {
      const std::uint32_t owner = model.brep.faces[face].owner;
      if (owner < from_file.size() && from_file[owner]) return "check it in the CAD";
      if (owner == brep::kNone) return "change the sheet there, or give the face a smaller size (set_maxh_on)";
    }
    return "change the solid's dimensions there, or give the face a smaller size (set_maxh_on)";
  }

  std::string operator()(const BoundaryError::Curved& e) const {
    return format("cannot mesh {}: {}. The face is degenerate or folds over its surface: {}.",
                  describe_face(model, e.face, e.at), e.reason, repair(e.face));
  }
  std::string operator()(const BoundaryError::Empty& e) const {
    return format(
        "cannot mesh {}: its mesh is empty. The face is degenerate (no area at the mesh size): remove it or merge it "
        "into its neighbour.",
        describe_face(model, e.face));
  }
  std::string operator()(const BoundaryError::Periodic& e) const {
    return format(
        "cannot mesh {}: it does not match its periodic partner. The two faces must be exact moved copies of each "
        "other.",
        describe_face(model, e.face));
  }
  std::string operator()(const BoundaryError::Broken& e) const {
    if (const auto near = other_solid_near(e)) {
      return format(
          "cannot mesh {}: its mesh has {} open edges, {} edges on more than two triangles and {} boundary segments "
          "left out. It lies {:.3e} from face {} ({}) there, closer than the mesh can keep apart: make the two meet "
          "exactly or keep them further apart.",
          describe_face(model, e.face, e.at), e.open, e.overused, e.left_out, near->second, near->first,
          kind_name(model.brep, near->first));
    }
    return format(
        "cannot mesh {}: its mesh has {} open edges, {} edges on more than two triangles and {} boundary segments "
        "left out. The face crosses itself or is degenerate: {}.",
        describe_face(model, e.face, e.at), e.open, e.overused, e.left_out, repair(e.face));
  }

  // A face of another solid that passes within a hair of the place where the face's mesh
  // broke, without meeting it there (face, distance): the two faces' meshes tangled in the
  // sliver between them, and the face itself may be sound. A hair is 1e-5 of the model's
  // extent, far below any size the mesh could take there.
  std::optional<std::pair<std::uint32_t, double>> other_solid_near(const BoundaryError::Broken& e) const {
    const auto& faces = model.brep.faces;
    if (!e.at || e.face >= faces.size() || model.plc.vertices.empty()) return std::nullopt;
    const double hair = 1e-5 * geom::vec::longest_side(model.plc.vertices, 0.0);
    const std::vector<std::uint32_t> face_of = facet_faces(model);
    const std::uint32_t owner = faces[e.face].owner;
    const auto hit = model.index()->nearest_where(*e.at, [&](std::uint32_t t) {
      return t < face_of.size() && face_of[t] != brep::kNone && faces[face_of[t]].owner != owner;
    });
    if (!hit || !(hit->value > 0.0) || !(hit->value <= hair)) return std::nullopt;
    return std::pair{face_of[hit->facet], hit->value};
  }
  // A face whose boundary keeps crossing itself because two of its edges run a hair
  // apart: a band a hair wide between the walls of two bodies (a revolved body sunk a hair
  // into a floor leaves its side a band that wide below it), whose arcs, sampled on a
  // curved surface, bow across each other at any spacing the mesh takes there. Its width,
  // the faces across the two edges (of another surface than the face's) and where. A hair
  // is up to 1e-4 of the model's size, the widest the rule of walls a hair apart judges.
  struct Band {
    double width = 0.0;
    std::array<std::uint32_t, 2> walls{};
    std::array<double, 3> at{};
  };
  std::optional<Band> narrow_band(std::uint32_t face) const {
    const brep::Brep& brep = model.brep;
    if (face >= brep.faces.size() || model.plc.vertices.empty()) return std::nullopt;
    std::vector<std::uint32_t> edges;
    for (const brep::Loop& loop : brep.faces[face].loops) {
      for (const std::uint32_t c : loop.coedges) {
        if (c < brep.coedges.size() && brep.coedges[c].edge < brep.edges.size()) edges.push_back(brep.coedges[c].edge);
      }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    const double hair = 1e-4 * geom::vec::longest_side(model.plc.vertices, 0.0);
    // The edges' polylines are measured point to segment both ways; a face of edges too
    // long for that (millions of pairs) keeps the plain text.
    constexpr double kMostPairs = 1e7;
    std::optional<Band> best;
    std::array<std::uint32_t, 2> pair{};
    for (std::size_t i = 0; i < edges.size(); ++i) {
      for (std::size_t j = i + 1; j < edges.size(); ++j) {
        const brep::Edge& a = brep.edges[edges[i]];
        const brep::Edge& b = brep.edges[edges[j]];
        // Edges that meet at a vertex come together there.
        if (a.start == b.start || a.start == b.end || a.end == b.start || a.end == b.end) continue;
        if (static_cast<double>(a.points.size()) * static_cast<double>(b.points.size()) > kMostPairs) continue;
        for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
          for (const auto& p : from->points) {
            for (std::size_t k = 0; k + 1 < to->points.size(); ++k) {
              const double d = geom::vec::dist_to_segment(p, to->points[k], to->points[k + 1]);
              if (d > 0.0 && d <= hair && (!best || d < best->width)) {
                best = Band{d, {}, p};
                pair = {edges[i], edges[j]};
              }
            }
          }
        }
      }
    }
    if (!best) return std::nullopt;
    // Across each edge, a face on another surface than this one's.
    for (int k = 0; k < 2; ++k) {
      std::optional<std::uint32_t> across;
      for (const std::uint32_t c : brep.edges[pair[static_cast<std::size_t>(k)]].coedges) {
        if (c >= brep.coedges.size()) continue;
        const std::uint32_t f = brep.coedges[c].face;
        if (f < brep.faces.size() && f != face && brep.faces[f].surface != brep.faces[face].surface) {
          across = f;
          break;
        }
      }
      if (!across) return std::nullopt;
      best->walls[static_cast<std::size_t>(k)] = *across;
    }
    return best;
  }
  std::string face_of_body(std::uint32_t face) const {
    const std::uint32_t owner = model.brep.faces[face].owner;
    const std::string text = format("face {} ({})", face, kind_name(model.brep, face));
    return owner == brep::kNone ? text : format("{} of solid {}", text, owner);
  }

  std::string operator()(const BoundaryError::Samples& e) const {
    if (e.faces.empty()) {
      return format("cannot mesh: {} (an internal error, please report it with the input)", BoundaryError(e).display());
    }
    if (const auto band = narrow_band(e.faces.front())) {
      return format(
          "cannot mesh {}: it is only {:.3e} wide between {} and {} near {}, a hair too narrow for its boundary, "
          "sampled on its curved surface, to keep from crossing itself: make the two meet exactly or keep them further "
          "apart.",
          describe_face(model, e.faces.front()), band->width, face_of_body(band->walls[0]),
          face_of_body(band->walls[1]), point_text(band->at));
    }
    // The first request is the first asking face's, on one of its own edges.
    std::string where;
    if (!e.samples.empty() && e.samples.front().first < model.brep.edges.size()) {
      const auto& [edge, at] = e.samples.front();
      if (const auto curve = curve::PolylineCurve::make(model.brep.edges[edge].points)) {
        where = format(" at {}", point_text(curve->point_at(at)));
      }
    }
    return format(
        "cannot mesh {}: its boundary still crosses itself{} however finely its edges are sampled. Its edges stray "
        "from its surface or it folds over itself: {}.",
        describe_face(model, e.faces.front()), where, repair(e.faces.front()));
  }
  std::string operator()(const BoundaryError::Missing& e) const {
    std::string text =
        format("cannot mesh: {} edges of the surface mesh cannot be made Delaunay; {}", e.missing,
               e.stalled ? "no split or flip mends them" : "splitting them only makes more");
    bool first = true;
    for (const surface::Near& n : e.near) {
      // A NaN on either side falls to the plain size clause.
      const std::string clause =
          n.shortest < n.size
              ? format(", whose shortest edge {:.3e} is below the mesh size {:.3e} there", n.shortest, n.size)
              : format(", at a mesh size of {:.3e} there", n.size);
      text += format("{} at {} on face {} ({}){}", first ? ", worst" : "; also", point_text(n.at), n.face, n.kind,
                     clause);
      first = false;
    }
    return text +
           ". The geometry there is finer than the mesh can follow (tiny edges, sliver faces, faces meeting at a "
           "grazing angle or nearly touching): repair it, or give the faces there a smaller size.";
  }
};

}  // namespace

std::string MeshError::display() const {
  if (const auto* e = as<SurfaceFailed>()) return e->error.display();
  if (const auto* e = as<NotClosed>()) {
    return format("region {} is not closed ({} open edges, one at {})", e->region, e->open_edges,
                  std::span<const double>(e->at));
  }
  if (const auto* e = as<NotFinished>(); e != nullptr && e->fault != NotFinished::Fault::Flat) {
    return format("region {}: {} {}, one at {}", e->region, e->count, fault_text(e->fault),
                  std::span<const double>(e->at));
  }
  if (const auto* e = as<NotFinished>()) {
    return format("region {}: {} flat or inverted tetrahedra left by finishing, one at {}", e->region, e->count,
                  std::span<const double>(e->at));
  }
  if (const auto* e = as<WallsCross>()) {
    return format("faces {} and {} of two solids lie {:.3e} apart, closer than the facets of face {} stray from its "
                  "surface, at {}",
                  e->cause.face, e->cause.other, e->cause.gap, e->cause.other, std::span<const double>(e->cause.at));
  }
  if (const auto* e = as<GrazingWalls>()) {
    const geom::GrazingContact& c = e->contact;
    if (crosses_visibly(c)) {
      return format("solids {} and {} of region {} cross at {:.3} degrees at {}, too grazing for their facets", c.solid,
                    c.other, c.region, c.degrees, std::span<const double>(c.at));
    }
    return format("solids {} and {} of region {} touch or nearly touch at {}, too close for their facets", c.solid,
                  c.other, c.region, std::span<const double>(c.at));
  }
  if (const auto* e = as<WallsApart>()) {
    const geom::WallsApart& w = e->walls;
    using Between = geom::WallsApart::Between;
    if (w.corner) {
      return format("a corner of {} lies {:.3e} into the {} wall of {} at {}", body_name(w.sheet[1], w.other), w.apart,
                    wall_kind_name(w.kind), body_name(w.sheet[0], w.solid), std::span<const double>(w.at));
    }
    const std::string_view held = w.between == Between::Gap       ? "a gap"
                                  : w.between == Between::Overlap ? "an overlap"
                                  : w.between == Between::Thin    ? "a thin layer"
                                                                  : "a step";
    if (w.facing) {
      return format("the {} wall of {} and the {} wall of {} lie {:.3e} apart at {}, {}", wall_kind_name(w.kind),
                    body_name(w.sheet[0], w.solid), wall_kind_name(w.other_kind), body_name(w.sheet[1], w.other),
                    w.apart, std::span<const double>(w.at), held);
    }
    return format("walls of {} and {} on one {} lie {:.3e} apart at {}, {}", body_name(w.sheet[0], w.solid),
                  body_name(w.sheet[1], w.other), wall_kind_name(w.kind), w.apart, std::span<const double>(w.at), held);
  }
  if (const auto* e = as<VolumeShort>()) {
    return format("region {} (solid {}) holds {:.3e} of the {:.3e} its solids enclose, {:.1} % less, near {}", e->region,
                  e->solid, e->meshed, e->enclosed, short_percent(*e), std::span<const double>(e->at));
  }
  if (const auto* e = as<ThinWalls>(); e != nullptr && !e->walls.empty()) {
    const ThinWall& w = e->walls.front();
    return format("faces {} and {} lie {:.3e} apart across region {}, where chords of the size {:.3e} sag {:.3e}: {}",
                  w.face, w.far, w.thickness, w.region, w.size, w.sag, e->failure);
  }
  if (const auto* e = as<ThinWalls>()) return e->failure;
  const auto& e = std::get<NotFilled>(kind);
  return format("region {}: {}", e.region, e.cause.display());
}

std::string MeshError::explain(const brep::Model& model, const std::vector<bool>& from_file) const {
  if (const auto* e = as<SurfaceFailed>()) return std::visit(Explain{model, from_file}, e->error.kind);
  if (const auto* e = as<GrazingWalls>()) {
    const geom::GrazingContact& c = e->contact;
    if (crosses_visibly(c)) {
      return format(
          "cannot mesh: the walls of solids {} and {} of region {} cross at {:.3} degrees near {}, too grazing an "
          "angle for their facets to follow where they cross, and the mesh fails there. Make them cross at a wider "
          "angle, or keep them apart.",
          c.solid, c.other, c.region, c.degrees, point_text(c.at));
    }
    return format(
        "cannot mesh: the walls of solids {} and {} of region {} touch or nearly touch near {}, too close for their "
        "facets to follow, and the mesh fails there. Keep them apart, or make them cross at a wider angle.",
        c.solid, c.other, c.region, point_text(c.at));
  }
  if (const auto* e = as<WallsApart>()) return walls_apart_text(model, from_file, *e);
  if (const auto* e = as<ThinWalls>(); e != nullptr && !e->walls.empty()) {
    // The size advised keeps every wall named within its layer, on all their faces.
    const ThinWall& w = e->walls.front();
    std::vector<std::uint32_t> faces;
    double fitting = w.fitting;
    for (const ThinWall& t : e->walls) {
      faces.push_back(t.face);
      faces.push_back(t.far);
      fitting = std::fmin(fitting, t.fitting);
    }
    std::ranges::sort(faces);
    const auto [last, end] = std::ranges::unique(faces);
    faces.erase(last, end);
    std::string named;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      named += format("{}{}", i == 0 ? "" : i + 1 == faces.size() ? " and " : ", ", faces[i]);
    }
    const std::string layer = w.gap ? format("the gap that region {} fills", w.region) : format("region {}", w.region);
    return format("cannot mesh: {} is only {:.3e} thick between face {} ({}) and face {} ({}) near {}, where chords of "
                  "the mesh size {:.3e} there sag {:.3e} off the curved face, through it: {}. Give face{} {} a size "
                  "of at most {:.3e} (set_maxh_on, or maxh), or {}.",
                  layer, w.thickness, w.face, kind_name(model.brep, w.face), w.far, kind_name(model.brep, w.far),
                  point_text(e->at), w.size, w.sag,
                  e->flat ? format("the tetrahedra by it lie flat, down to {:.3e} degrees", *e->flat)
                          : std::string("the triangles of the two faces cannot follow it, and the mesh fails there"),
                  faces.size() == 1 ? "" : "s", named, fitting,
                  w.gap ? "keep the two further apart" : "make the wall thicker");
  }
  if (const auto* e = as<ThinWalls>()) return "cannot mesh: " + e->failure;
  if (const auto* e = as<VolumeShort>()) {
    using Cause = VolumeShort::Cause;
    using Run = VolumeShort::Run;
    const std::string_view why =
        e->cause == Cause::Thin
            ? "its curved walls lie closer together there than the chords of the sizes asked sag, and the mesh "
              "flattens it."
        : e->cause == Cause::Lost
            ? "it lacks more there than the chords of its curved walls cut off, and the mesh loses that part of it."
            : "the solids beside it took it in the assembly: it is thinner there than their facets and its own "
              "sag.";
    std::string text = format(
        "cannot mesh: the mesh of region {} (solid {}) holds {:.1} % less than its solids enclose ({:.3e} of {:.3e}) "
        "near {}: {}",
        e->region, e->solid, short_percent(*e), e->meshed, e->enclosed, point_text(e->at), why);
    if (!(e->size > 0.0)) {
      if (e->cause != Cause::Given) return text + " Repair the solid there, or give its faces a smaller size.";
      const bool file = e->solid < from_file.size() && from_file[e->solid];
      return text + (file ? " No size mends that: repair the solids there, making it thicker or leaving it out."
                          : " No size mends that: raise `segments` on the solids there, or make it thicker.");
    }
    if (e->run == Run::NotMade) {
      return text + format(" A size of at most {:.3e} on {} (set_maxh_on) keeps it, which asks for more mesh than a "
                           "run again may make: set it, or a smaller size there, yourself.",
                           e->size, describe_face(model, e->face));
    }
    if (e->run == Run::Refused) {
      return text + format(" Meshed again with a size of {:.3e} on {}, the run was refused ({}): repair the solid "
                           "there, or give its faces a smaller size.",
                           e->size, describe_face(model, e->face), e->refusal);
    }
    return text + format(" Meshed again with a size of {:.3e} on {}, it did not keep it: repair the solid there, or "
                         "give its faces a smaller size.",
                         e->size, describe_face(model, e->face));
  }
  if (const auto* e = as<WallsCross>()) {
    std::string text = walls_text(model, from_file, e->cause);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "cannot mesh: " + text;
  }
  if (const auto* e = as<NotClosed>(); e != nullptr && closed_solids(model, from_file, e->region)) {
    return format(
        "cannot mesh: the surface mesh of region {} does not close up ({} open edges, one at {}), though its solids "
        "are closed (an internal error, please report it with the input). A smaller size on the faces there, or "
        "faces kept further apart, may avoid it.",
        e->region, e->open_edges, point_text(e->at));
  }
  if (const auto* e = as<NotClosed>()) {
    return format(
        "cannot mesh: region {} is not closed ({} open edges, one at {}). Its solids have gaps, or faces that "
        "overlap without meeting exactly: repair the input there.",
        e->region, e->open_edges, point_text(e->at));
  }
  if (const auto* e = as<NotFinished>(); e != nullptr && e->fault == NotFinished::Fault::Unmatched) {
    return format(
        "cannot mesh: the mesh of region {} has {} boundary triangles that its tetrahedra do not match, one near {} "
        "(an internal error, please report it with the input). A smaller size on the faces there may avoid it.",
        e->region, e->count, point_text(e->at));
  }
  if (const auto* e = as<NotFinished>(); e != nullptr && e->fault == NotFinished::Fault::Crossing) {
    // Where a solid of the library's shapes has facets that cross the gap to another face,
    // the assembly already joined the two there: no size mends that, only finer facets.
    if (const auto cause = facets_across_gap(model, from_file, e->at)) {
      return format("cannot mesh: the mesh of region {} has {} triangles towards the outside that cross faces of "
                    "another region, one near {}. {}",
                    e->region, e->count, point_text(e->at), walls_text(model, from_file, *cause));
    }
    // Faces of two parts that nearly touch, a gap far below the size apart, are each meshed
    // as a boundary; snapping both onto the model can carry them through each other.
    return format(
        "cannot mesh: the mesh of region {} has {} triangles towards the outside that cross faces of another region, "
        "one near {}. Faces there nearly touch, closer than the mesh can keep apart, and their meshes cross the gap "
        "between them: make them meet exactly, keep them further apart, or give the faces there a smaller size.",
        e->region, e->count, point_text(e->at));
  }
  if (const auto* e = as<NotFinished>(); e != nullptr && e->fault == NotFinished::Fault::Covered) {
    const std::string what = format(
        "cannot mesh: the mesh of region {} has {} triangles towards the outside that lie inside other tetrahedra, "
        "one near {}.",
        e->region, e->count, point_text(e->at));
    // As for walls that cross: the facets of a solid of the library's shapes that stray
    // across the narrow space to another face leave pockets there that no size mends.
    if (const auto cause = facets_across_gap(model, from_file, e->at)) {
      return what + " " + walls_text(model, from_file, *cause);
    }
    // Walls a narrow space of the outside apart, each meshed onto its own surface, can be
    // carried past each other without crossing: the tetrahedra of both sides then cover
    // the space between them twice.
    return what +
           " Walls there face each other across a space narrower than the mesh can follow, and their meshes passed "
           "each other, so that the tetrahedra on both sides cover that space twice: make the faces meet exactly, keep "
           "them further apart, or give the faces there a smaller size.";
  }
  if (const auto* e = as<NotFinished>(); e != nullptr && e->fault == NotFinished::Fault::Folded) {
    // Walls of one region that nearly touch across the outside (a slot narrower than the
    // sag of its chords), or a curved wall folded back over its edge, cross each other.
    return format(
        "cannot mesh: the mesh of region {} has {} triangles towards the outside that cross its own walls, one near "
        "{}. Its walls there fold over each other or nearly touch, closer than the mesh can keep apart: give the faces "
        "there a smaller size, or keep them further apart.",
        e->region, e->count, point_text(e->at));
  }
  if (const auto* e = as<NotFinished>(); e != nullptr && e->fault != NotFinished::Fault::Flat) {
    // The mesh came out overlapping itself: the faces of solids that touch or cross there
    // did not meet exactly, which the assembly's warnings "meet improperly" tell.
    std::string_view what = "triangles on more than two tetrahedra";
    if (e->fault == NotFinished::Fault::Overlap) what = "triangles whose two tetrahedra overlap";
    if (e->fault == NotFinished::Fault::SharedEdge) what = "boundary edges on more than two of its triangles";
    return format(
        "cannot mesh: the mesh of region {} has {} {}, one near {}. Faces of solids that touch or cross there do "
        "not meet exactly (at a skew angle, or nearly on one another): make them meet exactly or keep them apart "
        "there.",
        e->region, e->count, what, point_text(e->at));
  }
  if (const auto* e = as<NotFinished>()) {
    // A tetrahedron flat across an edge a thousand times shorter than the size comes from
    // faces or edges of the model that nearly touch there: no fault of the mesher.
    if (e->shortest > 0.0 && e->shortest < 1e-3 * e->size) {
      return format(
          "cannot mesh: region {} keeps {} tetrahedra flat to within rounding, one near {}, whose shortest edge {:.3e} "
          "is far below the mesh size {:.3e} there. The geometry there is finer than the mesh can follow (tiny edges, "
          "sliver faces, faces meeting at a grazing angle or nearly touching): repair it, or give the faces there a "
          "smaller size.",
          e->region, e->count, point_text(e->at), e->shortest, e->size);
    }
    // Not inverted but flat, with edges as long as the size: it spans faces that nearly
    // touch or meet at a grazing angle, closer than any tetrahedron of that size can fill.
    if (e->thickness > 0.0 && e->thickness < 1e-3 * e->size) {
      return format(
          "cannot mesh: region {} keeps {} tetrahedra flat to within rounding, one near {}, only {:.3e} thick where the "
          "mesh size is {:.3e}. Faces there nearly touch or meet at a grazing angle, closer than the mesh can follow: "
          "make them meet exactly, keep them further apart, or give the faces there a smaller size.",
          e->region, e->count, point_text(e->at), e->thickness, e->size);
    }
    return format(
        "cannot mesh: region {} keeps {} flat or inverted tetrahedra that finishing could not mend, one near {} (an "
        "internal error, please report it with the input). A smaller size on the faces there may avoid it.",
        e->region, e->count, point_text(e->at));
  }
  const auto& e = std::get<NotFilled>(kind);
  return format(
      "cannot mesh: region {} cannot be filled near {}: its surface mesh is not Delaunay there, which comes from "
      "geometry far below the mesh size. Repair it there, or give the faces there a smaller size.",
      e.region, point_text(e.cause.at));
}

void format_value(std::string& out, const MeshError& error, const FormatSpec& spec) {
  pad_into(out, error.display(), spec, false);
}

}  // namespace tolvex::tet
