#include "tet/mesher/walls_apart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "geom/index/discrete.hpp"
#include "geom/scene/hair_widths.hpp"
#include "geom/vec.hpp"
#include "platform/memory.hpp"
#include "tet/measures.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/facing_walls.hpp"
#include "tet/params.hpp"
#include "tet/sizing/budget.hpp"
#include "tet/sizing/domain.hpp"

namespace tolvex::tet {

namespace {

using Between = geom::WallsApart::Between;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The angle between two directions, in radians; 0 where either is of no length.
double turn(const Point& u, const Point& v) {
  const double l = geom::vec::norm(u) * geom::vec::norm(v);
  if (!(l > 0.0)) return 0.0;
  return std::atan2(geom::vec::norm(geom::vec::cross(u, v)), geom::vec::dot(u, v));
}

// The curved edges of the two walls' faces where they run along the hair, within its width
// of both walls (a rod's rim a hair off its bore's floor, the rims of two rods end to end):
// their smallest radius of curvature, +inf where none runs along it or they run straight,
// and the longest segment of their chains there. A circle's radius is its own, an
// ellipse's the smallest of its bends; another curve's is the length of its chain along
// the hair over the angle the chain turns through there, which the corners that the
// complex adds on the chords of its facets leave as it is.
struct Rims {
  double radius = kInf;
  double chord = 0.0;
};

Rims rims_of(const brep::Model& model, const geom::WallsApart& w) {
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  const auto index = model.index();
  const double reach = w.apart * (1.0 + 1e-6) + 1e-3 * w.joined;
  const auto near_wall = [&](const Point& p, std::uint32_t surface) {
    const auto hit = index->nearest_where(
        p, [&](std::uint32_t t) { return t < plc.surfaces.size() && plc.surfaces[t] == surface; });
    return hit && hit->value <= reach;
  };
  const auto in_hair = [&](const Point& p) { return near_wall(p, w.surface) && near_wall(p, w.other_surface); };
  Rims out;
  std::vector<bool> seen(brep.edges.size(), false);
  for (const brep::Face& face : brep.faces) {
    if (face.surface != w.surface && face.surface != w.other_surface) continue;
    for (const brep::Loop& loop : face.loops) {
      for (const brep::CoEdgeId c : loop.coedges) {
        if (c >= brep.coedges.size()) continue;
        const std::uint32_t e = brep.coedges[c].edge;
        if (e >= seen.size() || seen[e]) continue;
        seen[e] = true;
        const brep::Edge& edge = brep.edges[e];
        if (edge.curve.tag() == brep::Curve::kLine) continue;
        const std::vector<Point>& line = edge.points;
        const std::size_t n = line.size();
        const bool closed = n > 2 && line.front() == line.back();
        double length = 0.0;
        double turned = 0.0;
        double chord = 0.0;
        for (std::size_t k = 0; k + 1 < n; ++k) {
          if (!in_hair(line[k]) || !in_hair(line[k + 1])) continue;
          const double l = geom::vec::dist(line[k], line[k + 1]);
          length += l;
          chord = std::fmax(chord, l);
          if (k > 0 || closed) {
            const Point& before = k > 0 ? line[k - 1] : line[n - 2];
            turned += turn(geom::vec::sub(line[k], before), geom::vec::sub(line[k + 1], line[k]));
          }
        }
        if (!(length > 0.0)) continue;
        double radius = turned > 0.0 ? length / turned : kInf;
        if (const auto* circle = edge.curve.as<brep::Curve::Circle>()) radius = circle->radius;
        if (const auto* ellipse = edge.curve.as<brep::Curve::Ellipse>()) {
          radius = ellipse->minor_radius * ellipse->minor_radius / ellipse->major_radius;
        }
        if (!std::isfinite(radius)) continue;
        out.radius = std::fmin(out.radius, radius);
        out.chord = std::fmax(out.chord, chord);
      }
    }
  }
  return out;
}

// Whether every plane among the two walls' surfaces lies square to a coordinate axis, so
// that the corners the mesh lays on it lie on it exactly.
bool square_to_axes(const brep::Model& model, const geom::WallsApart& w) {
  for (const std::uint32_t s : {w.surface, w.other_surface}) {
    if (s >= model.plc.surface_kinds.size()) continue;
    const auto plane = model.plc.surface_kinds[s].plane();
    if (!plane) continue;
    const auto& n = plane->second;
    const int zeros = (n[0] == 0.0) + (n[1] == 0.0) + (n[2] == 0.0);
    if (zeros != 2) return false;
  }
  return true;
}

// What a hair asks of the size at its middle: the sizes asked there that a mesh follows it
// at (up to `limit`, and from `coarse` up to `cap` where that is not empty; none where
// `limit` is 0 and the range is empty), and the bend that sets the size where its walls or
// edges are curved.
struct Rule {
  double limit = 0.0;
  double coarse = kInf;
  double cap = 0.0;
  double radius = kInf;
  bool gap = false;
  // A hair written as a round number (a rod 1e-4 off its floor) is measured to its
  // rounding either side of it: a millionth more keeps it on the side it was written.
  bool follows(double h) const {
    constexpr double kSlack = 1.0 + 1e-6;
    return h <= limit * kSlack || (coarse <= h && h <= cap * kSlack);
  }
};

// None where the hair is not judged: past the hair of walls of every kind, only a gap
// (between two curved walls, or with a face in it) and a layer are, an overlap or a step
// that far apart the mesher meets as it stands.
// With `every`, the rule of any hair, as the judged ones are ruled; with `strict`, curved
// edges along a gap narrow the sizes that follow it however short their facets.
std::optional<Rule> rule_of(const brep::Model& model, const geom::WallsApart& w, bool surface_only,
                            bool every = false, bool strict = false) {
  if (!every && !w.hair && w.between != Between::Gap && w.between != Between::Thin) return std::nullopt;
  // A corner found on the complex reaching into a wall is the volume fill's to follow: the
  // surface meshes of a cone's tip sunk 3.5e-6 to 3e-4 into a ball keep apart as they stand.
  if (surface_only && w.facing && w.corner) return std::nullopt;
  // So is a solid's corner a hair short of a plane with a region between: the surface
  // meshes of the corner and the plane keep apart as they stand.
  if (surface_only && w.hovers) return std::nullopt;
  // A corner of a curved wall touching a plane (a ball sunk a hair into a plate) asks the
  // chords of that wall to sag no more than a gap between two curved walls does: they
  // meet the plane at a grazing angle, and where they sag past it the two meshes cross.
  const bool bent = std::isfinite(w.radius);
  Rule rule;
  rule.gap = bent && !w.corner && w.between == Between::Gap;
  // A gap between curved walls written at the bound is met as it stands, as one past it:
  // there the chords the rule asks for are far finer than the meshes need (a ball 1e-4 of
  // the size smaller than its seat meshes at 19 degrees, a torus so in its seat at 15). A
  // run that fails beside it is refused naming it, as for any hair met as it stands.
  if (!every && rule.gap && w.bound) return std::nullopt;
  // So is an edge or several corners written at the bound over a plane: some poses mesh
  // standing there (a cube's edge over a plate at 1.8 degrees), others lie flat, which the
  // mesh made tells (sunk_flat).
  if (!every && w.corner && w.bound) return std::nullopt;
  // The facets of one wall stray across the hair: the complex holds the two in the other
  // order there, and no size mends that. Where the walls bend more sharply than the hair
  // is wide (at the apex of a cone), no chord keeps two meshes of them apart.
  if (w.across > 0.0 || (bent && !(w.radius > w.apart))) return rule;
  // Curved edges along the hair matter to the fill and the finishing of a volume run, where
  // a face lies in the hair beside them (the side of a bore between its floor and a rod's
  // end), which folds over their chords; a surface mesh keeps them apart, and a layer that
  // a region fills has no such face.
  Rims rims = w.corner || surface_only || w.between != Between::Gap ? Rims{} : rims_of(model, w);
  // Nor do they where their facets are short beside the size that follows the hair along
  // them: each facet then sags no more than kRimFacets squared times the hair off its
  // circle, and the face beside the hair is meshed at any size as it stands (a rod of
  // twenty sides 1.5e-4 off its bore's floor meshes at every size; one 1.25e-4 off it has
  // that face folded over the chords at 0.03 and 0.04).
  if (!strict && rims.chord <= kRimFacets * kSagHair * std::sqrt(2.0 * rims.radius * w.apart)) rims = Rims{};
  rule.radius = std::fmin(bent ? w.radius : kInf, rims.radius);
  // The size whose chords sag a quarter of the hair where the walls or their edges are
  // curved: two meshes of them then keep half of it between them.
  const double sagging = std::isfinite(rule.radius) ? std::sqrt(2.0 * rule.radius * w.apart) : kInf;
  if (rule.gap) {
    rule.limit = kSagHair * sagging;
    return rule;
  }
  // A corner found on the complex reaching a hair into a wall is followed no further than
  // a layer on a turned plane: a cone's tip 1e-4 into a plate was refused after seconds at
  // 700 and 1000 times its depth, and meshed at 200 and 500. Both are the volume fill's
  // limits: the surface meshes of a cube 1e-4 over a turned plate keep apart at 1000.
  const bool square = surface_only || (square_to_axes(model, w) && !(w.facing && w.corner));
  rule.cap = (square ? kFollowHair : kFollowTurned) * w.apart;
  // A layer that a region fills between flat walls, or a solid that thin, or that an edge
  // or several corners of a solid leave over a plane, is met by tetrahedra standing across
  // it on the triangles of its faces, which lie flatter than a degree where the size is much
  // past kLayerStands times its width. Not the overlap one body keeps of another, which
  // holds no face across it.
  const bool layer = w.corner ? w.hovers && !w.alone : w.thin == 0 || w.solid == w.other;
  if (w.between == Between::Thin && layer && !bent && !surface_only) {
    rule.cap = std::fmin(rule.cap, kLayerStands * w.apart);
  }
  rule.limit = std::fmin(rule.cap, kSagHair * sagging);
  // Flat walls whose curved edges run along the hair in chains no longer than the size
  // are meshed on those chains' corners, which the two walls share: nothing sags between
  // them, and up to the cap the size follows the hair as along straight edges.
  if (!bent && rims.chord > 0.0) rule.coarse = rims.chord;
  return rule;
}

}  // namespace

std::string_view wall_kind_name(geom::SurfaceKind::Tag kind) {
  switch (kind) {
    case geom::SurfaceKind::kCylinder: return "cylinder";
    case geom::SurfaceKind::kSphere: return "sphere";
    case geom::SurfaceKind::kCone: return "cone";
    case geom::SurfaceKind::kTorus: return "torus";
    case geom::SurfaceKind::kExtrusion: return "extruded";
    case geom::SurfaceKind::kRevolution: return "revolved";
    case geom::SurfaceKind::kNurbs: return "nurbs";
    case geom::SurfaceKind::kDiscrete: return "discrete";
    case geom::SurfaceKind::kTube: return "tube";
    default: return "plane";
  }
}

geom::SurfaceKind::Tag other_kind(const geom::WallsApart& w) { return w.facing ? w.other_kind : w.kind; }

std::optional<std::uint32_t> wall_face(const brep::Model& model, std::uint32_t surface, geom::SurfaceKind::Tag kind,
                                       const std::array<double, 3>& p) {
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  const std::uint32_t owner = surface < plc.surface_solids.size() ? plc.surface_solids[surface] : brep::kNone;
  const auto named = [&](std::uint32_t f) {
    const std::uint32_t carrier = brep.faces[f].carrier;
    return carrier < brep.surfaces.size() && brep.surfaces[carrier].name() == wall_kind_name(kind);
  };
  for (const bool own : {true, false}) {
    std::optional<std::uint32_t> best;
    double least = kInf;
    for (std::uint32_t f = 0; f < brep.faces.size(); ++f) {
      // A sliver of the wall that the B-rep gave to a face of another kind is no name for it.
      if (!named(f)) continue;
      for (const std::uint32_t t : brep.faces[f].facets) {
        if (t >= plc.surfaces.size()) continue;
        const std::uint32_t s = plc.surfaces[t];
        const bool of_body = owner != brep::kNone && s < plc.surface_solids.size() && plc.surface_solids[s] == owner;
        if (own ? s != surface : !of_body) continue;
        const auto& k = plc.triangles[t];
        if (k[0] >= plc.vertices.size() || k[1] >= plc.vertices.size() || k[2] >= plc.vertices.size()) continue;
        const double d = geom::vec::dist2(
            p, geom::closest_on_triangle(p, plc.vertices[k[0]], plc.vertices[k[1]], plc.vertices[k[2]]));
        if (d < least) {
          least = d;
          best = f;
        }
      }
      if (best) break;
    }
    if (best) return best;
  }
  return std::nullopt;
}

namespace {

// Every hair of the model: those the assembly told, then those found on the complex.
std::vector<geom::WallsApart> hairs_of(const brep::Model& model, std::vector<geom::WallsApart>& stood) {
  std::vector<geom::WallsApart> out = model.plc.apart;
  std::vector<geom::WallsApart> facing = facing_walls(model, &stood);
  out.insert(out.end(), facing.begin(), facing.end());
  return out;
}

// The rule of every hair, in its order.
std::vector<std::optional<Rule>> rules_of(const brep::Model& model, const std::vector<geom::WallsApart>& hairs,
                                          bool surface_only) {
  std::vector<std::optional<Rule>> out;
  out.reserve(hairs.size());
  for (const geom::WallsApart& w : hairs) out.push_back(rule_of(model, w, surface_only));
  return out;
}

// Every hair of the model and its rule, found once per model and kind of run: the run,
// each rescale of a run towards a target and the mesher behind them judge the same.
struct Judged {
  std::vector<geom::WallsApart> hairs;
  std::vector<std::optional<Rule>> rules;
  // The corners where a lens met as it stands ends, met with it: no rule sizes the run by
  // them, and only the mesh made tells whether it stands there (sunk_flat).
  std::vector<geom::WallsApart> stood;
};

const Judged& judged(const brep::Model& model, bool surface_only) {
  return model.kept<Judged>(surface_only ? 1 : 0, [&] {
    Judged out;
    out.hairs = hairs_of(model, out.stood);
    out.rules = rules_of(model, out.hairs, surface_only);
    return out;
  });
}

// The first hair that a mesh of `params` cannot follow: its record, its rule and the size
// asked at it.
struct Unfollowed {
  const geom::WallsApart* walls = nullptr;
  Rule rule;
  double size = 0.0;
};

std::optional<Unfollowed> first_unfollowed(const brep::Model& model, const MeshParams& params,
                                           const std::vector<geom::WallsApart>& hairs,
                                           const std::vector<std::optional<Rule>>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!rules[i]) continue;
    const geom::WallsApart& w = hairs[i];
    const std::array<std::uint32_t, 2> surfaces{w.surface, w.other_surface};
    const double h = asked_size(model, params, w.at, surfaces);
    if (!rules[i]->follows(h)) return Unfollowed{&w, *rules[i], h};
  }
  return std::nullopt;
}

// Whether a mesh with the size `size` set on the two faces that the refusal of `w` names
// (as set_maxh_on on them sets it) follows the hair and asks for no more than a few times
// the mesh of the run's own sizes: within what a run can hold (no more elements than
// their ids can name, and half the memory this process can use, the tetrahedra that grade
// away from the faces, which the estimate leaves out, beside it), and ending in a few
// times that run's time.
// Only a hair whose sizes no bend narrows is advised so: where the walls bend, or curved
// edges run along a gap, a size on the two faces alone leaves the faces beside them at
// the run's, whose chords stray across the hair (a ball in its pocket and a torus in its
// seat were refused after 20 s or more, or not answered, with the size advised).
bool advisable(const brep::Model& model, const MeshParams& params, const std::vector<geom::WallsApart>& hairs,
               const std::vector<std::optional<Rule>>& rules, const geom::WallsApart& w, const Rule& rule,
               double size) {
  if (std::isfinite(rule.radius)) return false;
  // Nor is a corner, whose refusal names only the face it reaches: a size there leaves the
  // corner's own faces as they were (a cone's tip 1e-4 into a plate, the plate's face at the
  // size advised, was refused after 47 s).
  if (w.corner) return false;
  // Nor a layer that a region fills between walls square to the axes: the fill follows it up
  // to kFollowHair times its width with the few elements across it that the run's sizes
  // lay, and failed, or ran on for minutes, with the thousands that a size on its faces lays
  // there, at a hundred to five hundred times (two rods' ends 1e-6, 1e-5 and 1e-4 apart, a
  // rod sunk 1e-6 into its bore's floor). A layer on a turned plane, advised at
  // kFollowTurned's share, meshes so (a box 1e-4 off a wedge's face at a size of 0.05).
  if ((w.between == Between::Thin || w.between == Between::Overlap) && square_to_axes(model, w)) return false;
  MeshParams followed = params;
  const auto set = [&](std::optional<std::uint32_t> face) {
    if (face) lower(followed.maxh_faces, *face, size);
  };
  set(wall_face(model, w.surface, w.kind, w.at));
  if (!w.corner) set(wall_face(model, w.other_surface, other_kind(w), w.at));
  // Nor where another hair is then left that the run's sizes cannot follow (the next side
  // of a polygon rod in its hole): that advice, followed, is only refused again.
  if (first_unfollowed(model, followed, hairs, rules)) return false;
  const SizingEstimate estimate = estimate_sizing(model, followed);
  const double own = std::fmax(estimate_sizing(model, params).triangles, kAdvisedFloor);
  if (!(estimate.triangles <= kAdvisedGrowth * own)) return false;
  return !estimate.over_budget() && estimate.bytes(false) <= 0.5 * usable_memory();
}

// The refusal of the hair `w` that a mesh of `params`, asking for the size h there, cannot
// follow by its rule.
// Where a tetrahedron of `mesh` lies and how far it reaches: its centroid and its longest
// edge, against which the checks of flat tetrahedra weigh how near it lies to a wall.
struct Reach {
  Point middle;
  double longest = 0.0;
};

Reach reach_of(const TetMesh& mesh, const std::array<std::uint64_t, 4>& t) {
  const std::array<Point, 4> p{mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]], mesh.points[t[3]]};
  Reach out;
  for (int j = 0; j < 4; ++j) {
    for (int m = j + 1; m < 4; ++m) out.longest = std::fmax(out.longest, geom::vec::dist(p[j], p[m]));
  }
  out.middle = geom::vec::scale(geom::vec::add(geom::vec::add(p[0], p[1]), geom::vec::add(p[2], p[3])), 0.25);
  return out;
}

// How far p lies from the complex's triangles of one of its surfaces (a wall of a hair).
double off_wall(const brep::Model& model, const Point& p, std::uint32_t surface) {
  const auto& plc = model.plc;
  const auto hit = model.index()->nearest_where(
      p, [&](std::uint32_t t) { return t < plc.surfaces.size() && plc.surfaces[t] == surface; });
  return hit ? hit->value : kInf;
}

MeshError refusal(const brep::Model& model, const MeshParams& params, const std::vector<geom::WallsApart>& hairs,
                  const std::vector<std::optional<Rule>>& rules, const geom::WallsApart& w, const Rule& rule,
                  double h) {
  MeshError::WallsApart error{w, h, 0.0, 0.0, 0.0};
  error.follows = rule.limit > 0.0 || rule.coarse <= rule.cap ? std::fmax(rule.limit, rule.cap) : 0.0;
  // How far apart the two would have to lie for a mesh of the asked size to follow them:
  // where the facets stray across the hair, twice as far as they do; where the walls bend
  // more sharply than the hair is wide, as far as the size; otherwise as the size advised
  // follows the hair, its elements a tenth as thick as they are long (a layer as any thin
  // part of a region), its chords sagging a quarter of the hair.
  const double bent = std::isfinite(rule.radius) ? h * h / (2.0 * rule.radius) : 0.0;
  if (w.across > 0.0) {
    error.enough = 2.0 * w.across;
  } else if (error.follows == 0.0) {
    error.enough = h;
  } else if (rule.gap) {
    error.enough = bent;
  } else {
    error.enough = std::fmax(h / kAcrossHair, bent);
  }
  // A distance no wall of that bend can keep (a gap round a rod as wide as the rod) is no
  // advice: only the others are given.
  if (std::isfinite(rule.radius) && !(error.enough < rule.radius)) error.enough = 0.0;
  // The size advised is half the largest that follows: the slivers across a flat hair then
  // five hundred times as long as they are thick, the chords along a curved one sagging a
  // quarter of it; as much mesh as following the hair asks for, and no more.
  const double advised = kAdvisedShare * rule.limit;
  if (rule.limit > 0.0 && advisable(model, params, hairs, rules, w, rule, advised)) error.fitting = advised;
  return MeshError(std::move(error));
}

}  // namespace

std::optional<MeshError> walls_apart_fault(const brep::Model& model, const MeshParams& params, bool surface_only) {
  [[maybe_unused]] const auto& [hairs, rules, stood] = judged(model, surface_only);
  if (hairs.empty()) return std::nullopt;
  const auto found = first_unfollowed(model, params, hairs, rules);
  if (!found) return std::nullopt;
  return refusal(model, params, hairs, rules, *found->walls, found->rule, found->size);
}

std::optional<MeshError> walls_apart_at_failure(const brep::Model& model, const MeshParams& params, const Point& at,
                                                double reach, bool surface_only) {
  if (!(reach > 0.0)) return std::nullopt;
  const auto& [hairs, rules, stood] = judged(model, surface_only);
  if (hairs.empty() && stood.empty()) return std::nullopt;
  // How far the place lies from a wall of the hair.
  const auto off = [&](std::uint32_t surface) { return off_wall(model, at, surface); };
  const geom::WallsApart* nearest = nullptr;
  Rule rule;
  double size = 0.0;
  double least = kInf;
  const auto consider = [&](const geom::WallsApart& w, const std::optional<Rule>& ruled) {
    if (!ruled) return;
    // A corner's hair is where the corner is; two walls', wherever both run by the place.
    const double d = w.corner ? geom::vec::dist(at, w.at) : std::fmax(off(w.surface), off(w.other_surface));
    if (!(d <= reach) || !(d < least)) return;
    const std::array<std::uint32_t, 2> surfaces{w.surface, w.other_surface};
    const double h = asked_size(model, params, w.at, surfaces);
    if (ruled->follows(h)) return;
    nearest = &w;
    rule = *ruled;
    size = h;
    least = d;
  };
  for (std::size_t i = 0; i < hairs.size(); ++i) {
    // A gap let through because the facets of the curved edges along it are short, as
    // they mostly are met as they stand, failed beside it for those edges: the mesh of the
    // face in the hair folded over their chords (a rod of twenty sides 1e-4 to 1.4e-4 off
    // its bore's floor, at some sizes from 0.03 to 0.04 and not at others).
    const geom::WallsApart& w = hairs[i];
    consider(w, rules[i] ? rule_of(model, w, surface_only, false, true) : rule_of(model, w, surface_only, true));
  }
  // A corner where a lens met as it stands ends, failed beside (a cone lying 1e-5 of the
  // size into a rod's side, its tetrahedra flat to within rounding by its rim towards a
  // small target).
  for (const geom::WallsApart& w : stood) consider(w, rule_of(model, w, surface_only, true));
  if (nearest == nullptr) return std::nullopt;
  return refusal(model, params, hairs, rules, *nearest, rule, size);
}

std::optional<MeshError> graded_corner_flat(const brep::Model& model, const MeshParams& params, const TetMesh& mesh) {
  const auto lone = [](const geom::WallsApart& w) { return w.alone; };
  if (std::none_of(model.plc.apart.begin(), model.plc.apart.end(), lone)) return std::nullopt;
  // The assembly's hairs lead the judged ones, in its order: a lone corner's rule is there.
  [[maybe_unused]] const auto& [hairs, rules, stood] = judged(model, false);
  // The run's own sizes: those asked, without the points graded down to the corners, at
  // whatever size a run towards a target has scaled them to with the rest.
  MeshParams own = params;
  std::erase_if(own.size_points, [&](const SizePoint& p) {
    return std::any_of(model.plc.apart.begin(), model.plc.apart.end(),
                       [&](const geom::WallsApart& w) { return w.alone && p.point == w.at; });
  });
  for (std::size_t i = 0; i < model.plc.apart.size(); ++i) {
    const geom::WallsApart& w = hairs[i];
    if (!w.alone || !rules[i]) continue;
    const std::array<std::uint32_t, 2> surfaces{w.surface, w.other_surface};
    const double h = asked_size(model, own, w.at, surfaces);
    if (rules[i]->follows(h)) continue;
    const double reach = 4.0 * kPointGraded * w.apart;
    const auto near = [&](std::uint64_t v) { return v < mesh.points.size() && geom::vec::dist(mesh.points[v], w.at) <= reach; };
    for (const auto& t : mesh.tets) {
      if (!near(t[0]) && !near(t[1]) && !near(t[2]) && !near(t[3])) continue;
      if (tet_min_dihedral(mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]], mesh.points[t[3]]) < kStandsDeg) {
        return refusal(model, own, hairs, rules, w, *rules[i], h);
      }
    }
  }
  return std::nullopt;
}

namespace {

// The tetrahedra of `mesh` that stand less than kStandsDeg, in their order: the checks of
// flat tetrahedra across a hair look only at these, and share one pass over the mesh.
std::vector<std::size_t> flat_tets(const TetMesh& mesh) {
  std::vector<std::size_t> flat;
  for (std::size_t i = 0; i < mesh.tets.size(); ++i) {
    const auto& t = mesh.tets[i];
    const double d = tet_min_dihedral(mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]], mesh.points[t[3]]);
    if (d < kStandsDeg) flat.push_back(i);
  }
  return flat;
}

std::optional<MeshError> sunk_flat_among(const brep::Model& model, const MeshParams& params, const TetMesh& mesh,
                                         const std::vector<std::size_t>& flat) {
  const auto& [hairs, rules, stood] = judged(model, false);
  const auto& plc = model.plc;
  // The hairs met as they stand between two parallel planes: the width is the same all
  // along them.
  struct Slab {
    std::size_t hair;
    Point normal;
    double a, b;
  };
  std::vector<Slab> slabs;
  for (std::size_t i = 0; i < hairs.size(); ++i) {
    const geom::WallsApart& w = hairs[i];
    if (rules[i] || w.surface >= plc.surface_kinds.size()) continue;
    const auto a = plc.surface_kinds[w.surface].plane();
    if (!a) continue;
    const double at = geom::vec::dot(a->second, a->first);
    if (w.corner) {
      // An edge or corners written at the bound over a plane: the slab between the plane
      // and the parallel one through them, on their side.
      if (!w.bound) continue;
      const double side = geom::vec::dot(a->second, w.at) - at;
      slabs.push_back({i, a->second, at, at + std::copysign(w.apart, side)});
      continue;
    }
    if (w.between != Between::Overlap && w.between != Between::Step) continue;
    if (w.other_surface >= plc.surface_kinds.size()) continue;
    const auto b = plc.surface_kinds[w.other_surface].plane();
    if (!b || geom::vec::norm(geom::vec::cross(a->second, b->second)) > 1e-9) continue;
    slabs.push_back({i, a->second, at, geom::vec::dot(a->second, b->first)});
  }
  if (slabs.empty() && stood.empty()) return std::nullopt;
  const auto off = [&](const Point& p, std::uint32_t surface) { return off_wall(model, p, surface); };
  for (const Slab& s : slabs) {
    const geom::WallsApart& w = hairs[s.hair];
    const double tol = 1e-3 * w.apart + w.joined;
    // A tetrahedron within the slab between the two planes, a corner on each, and by both
    // walls: it stands across the hair.
    const auto across = [&](const std::array<std::uint64_t, 4>& t) {
      bool on_a = false;
      bool on_b = false;
      for (int j = 0; j < 4; ++j) {
        const double h = geom::vec::dot(s.normal, mesh.points[t[j]]);
        if (h < std::fmin(s.a, s.b) - tol || h > std::fmax(s.a, s.b) + tol) return false;
        on_a = on_a || std::fabs(h - s.a) <= tol;
        on_b = on_b || std::fabs(h - s.b) <= tol;
      }
      if (!on_a || !on_b) return false;
      const auto [c, longest] = reach_of(mesh, t);
      return off(c, w.surface) <= longest && (w.corner || off(c, w.other_surface) <= longest);
    };
    if (std::none_of(flat.begin(), flat.end(), [&](std::size_t f) { return across(mesh.tets[f]); })) continue;
    auto ruled = rule_of(model, w, false, true);
    if (!ruled) continue;
    // Met by tetrahedra standing across it as a layer is, it is followed as far as a layer:
    // a step 1e-4 high still lay at 0.6 degrees with a size of 0.05 on its two faces.
    ruled->cap = std::fmin(ruled->cap, kLayerStands * w.apart);
    ruled->limit = std::fmin(ruled->limit, ruled->cap);
    const std::array<std::uint32_t, 2> surfaces{w.surface, w.other_surface};
    return refusal(model, params, hairs, rules, w, *ruled, asked_size(model, params, w.at, surfaces));
  }
  // A corner where a lens met as it stands ends stands with it at most sizes and tolerances
  // (a cone lying 1e-5 of the size into a rod's side at 1.5 to 6 degrees); where chords
  // coarser than the lens is deep lie across it there, its tetrahedra lie flat (0.07 degrees
  // at a surface tolerance of 0.2, or towards a small target), and the corner is refused as
  // one that reaches in alone is.
  for (const geom::WallsApart& w : stood) {
    const auto by = [&](const std::array<std::uint64_t, 4>& t) {
      const auto [c, longest] = reach_of(mesh, t);
      return geom::vec::dist(c, w.at) <= longest && off(c, w.surface) <= longest;
    };
    if (std::none_of(flat.begin(), flat.end(), [&](std::size_t f) { return by(mesh.tets[f]); })) continue;
    const auto ruled = rule_of(model, w, false, true);
    if (!ruled) continue;
    const std::array<std::uint32_t, 2> surfaces{w.surface, w.other_surface};
    return refusal(model, params, hairs, rules, w, *ruled, asked_size(model, params, w.at, surfaces));
  }
  return std::nullopt;
}

std::optional<MeshError> layer_flat_among(const brep::Model& model, const MeshParams& params, const TetMesh& mesh,
                                          const std::vector<std::size_t>& flat) {
  const auto& plc = model.plc;
  if (plc.vertices.empty() || flat.empty()) return std::nullopt;
  Point lo{kInf, kInf, kInf};
  Point hi{-kInf, -kInf, -kInf};
  for (const Point& v : plc.vertices) geom::vec::grow(lo, hi, v);
  const geom::HairWidths widths = geom::hair_widths(lo, hi);
  const auto index = model.index();
  // The plane of the complex's surface a point lies on, where it lies on one.
  const auto plane_at = [&](const Point& p) -> std::optional<std::uint32_t> {
    const auto hit = index->nearest(p);
    if (!hit || !(hit->value <= widths.one) || hit->facet >= plc.surfaces.size()) return std::nullopt;
    const std::uint32_t s = plc.surfaces[hit->facet];
    if (s >= plc.surface_kinds.size() || s >= plc.surface_solids.size() || !plc.surface_kinds[s].plane()) {
      return std::nullopt;
    }
    return s;
  };
  for (const std::size_t i : flat) {
    const auto& t = mesh.tets[i];
    const std::array<Point, 4> p{mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]], mesh.points[t[3]]};
    std::array<std::optional<std::uint32_t>, 4> on;
    for (int j = 0; j < 4; ++j) on[j] = plane_at(p[j]);
    const auto [mid, longest] = reach_of(mesh, t);
    for (int j = 0; j < 4; ++j) {
      for (int m = 0; m < 4; ++m) {
        if (!on[j] || !on[m] || *on[j] >= *on[m]) continue;
        const std::uint32_t sa = *on[j];
        const std::uint32_t sb = *on[m];
        const std::uint32_t body_a = plc.surface_solids[sa];
        const std::uint32_t body_b = plc.surface_solids[sb];
        // A layer between two bodies: one body's own thin parts, and two faces side by side
        // (a step), are told by the hairs' own checks.
        if (body_a == body_b || body_a == geom::kNoSolid || body_b == geom::kNoSolid) continue;
        const auto a = plc.surface_kinds[sa].plane();
        const auto b = plc.surface_kinds[sb].plane();
        if (geom::vec::norm(geom::vec::cross(a->second, b->second)) > 1e-9) continue;
        const double at_a = geom::vec::dot(a->second, a->first);
        const double at_b = geom::vec::dot(a->second, b->first);
        const double apart = std::fabs(at_b - at_a);
        // Only a layer much thinner than the tetrahedron across it lays it flat; a wider
        // one is met as any two walls that far apart.
        if (!(apart > widths.one) || !(apart * kAcrossHair < longest)) continue;
        const double tol = 1e-3 * apart + widths.one;
        bool between = true;
        bool by_a = false;
        bool by_b = false;
        for (const Point& q : p) {
          const double h = geom::vec::dot(a->second, q);
          between = between && h >= std::fmin(at_a, at_b) - tol && h <= std::fmax(at_a, at_b) + tol;
          by_a = by_a || std::fabs(h - at_a) <= tol;
          by_b = by_b || std::fabs(h - at_b) <= tol;
        }
        if (!between || !by_a || !by_b) continue;
        // A layer of a region of neither body, outside both walls (their planes face out of
        // their solids): a body that thin itself, resting on another, is followed as a body
        // a hair thick is, and an overlap holds no face across it.
        if (!(geom::vec::dot(a->second, geom::vec::sub(mid, a->first)) > 0.0) ||
            !(geom::vec::dot(b->second, geom::vec::sub(mid, b->first)) > 0.0)) {
          continue;
        }
        // Named as the hairs are, the earlier body first: one the assembly told between the
        // two surfaces where there is one, else the layer as it is found here.
        [[maybe_unused]] const auto& [hairs, rules, stood] = judged(model, false);
        const auto told = std::find_if(hairs.begin(), hairs.end(), [&](const geom::WallsApart& w) {
          return !w.corner && ((w.surface == sa && w.other_surface == sb) || (w.surface == sb && w.other_surface == sa));
        });
        geom::WallsApart w;
        if (told != hairs.end()) {
          w = *told;
        } else {
          const bool first_a = body_a < body_b;
          w.surface = first_a ? sa : sb;
          w.other_surface = first_a ? sb : sa;
          w.solid = plc.surface_solids[w.surface];
          w.other = plc.surface_solids[w.other_surface];
          w.role = w.surface < plc.surface_roles.size() ? plc.surface_roles[w.surface] : 0;
          w.other_role = w.other_surface < plc.surface_roles.size() ? plc.surface_roles[w.other_surface] : 0;
          w.kind = geom::SurfaceKind::kPlane;
          w.other_kind = geom::SurfaceKind::kPlane;
          w.apart = apart;
          w.at = mid;
          w.between = Between::Thin;
          w.joined = widths.one;
          w.rounding = widths.rounding;
          w.hair = apart <= widths.hair;
          w.radius = kInf;
          w.region = i < mesh.tet_regions.size() ? mesh.tet_regions[i] : 0;
        }
        auto ruled = rule_of(model, w, false, true);
        if (!ruled) continue;
        const std::array<std::uint32_t, 2> surfaces{w.surface, w.other_surface};
        const double size = asked_size(model, params, w.at, surfaces);
        // Met by tetrahedra this flat, the layer is followed no further than a layer's
        // tetrahedra stand, nor at the size that laid them so.
        ruled->cap = std::fmin(ruled->cap, kLayerStands * w.apart);
        if (!(size > ruled->cap)) ruled->cap = 0.5 * size;
        ruled->limit = std::fmin(ruled->limit, ruled->cap);
        return refusal(model, params, hairs, rules, w, *ruled, size);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<MeshError> sunk_flat(const brep::Model& model, const MeshParams& params, const TetMesh& mesh) {
  return sunk_flat_among(model, params, mesh, flat_tets(mesh));
}

std::optional<MeshError> layer_flat(const brep::Model& model, const MeshParams& params, const TetMesh& mesh) {
  return layer_flat_among(model, params, mesh, flat_tets(mesh));
}

std::optional<MeshError> flat_at_hairs(const brep::Model& model, const MeshParams& params, const TetMesh& mesh) {
  if (auto flat = graded_corner_flat(model, params, mesh)) return flat;
  const std::vector<std::size_t> flat = flat_tets(mesh);
  if (auto sunk = sunk_flat_among(model, params, mesh, flat)) return sunk;
  return layer_flat_among(model, params, mesh, flat);
}

double following_scale(const brep::Model& model, const MeshParams& params, double from, double to,
                       bool surface_only) {
  [[maybe_unused]] const auto& [hairs, rules, stood] = judged(model, surface_only);
  if (hairs.empty()) return to;
  const auto follows = [&](double s) { return !first_unfollowed(model, params.scaled(s), hairs, rules); };
  if (!(to > from) || follows(to)) return to;
  // The size asked at a hair grows with the scale: halve the bracket until it is tight.
  double lo = from;
  double hi = to;
  for (int i = 0; i < 60 && hi - lo > 1e-9 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (follows(mid) ? lo : hi) = mid;
  }
  return lo;
}

}  // namespace tolvex::tet
