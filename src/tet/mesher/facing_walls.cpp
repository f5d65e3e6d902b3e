#include "tet/mesher/facing_walls.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/discrete.hpp"
#include "geom/scene/hair_widths.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"

namespace tolvex::tet {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;
using V3 = std::array<double, 3>;
using Between = geom::WallsApart::Between;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// How far the normals of two walls' surfaces may turn apart where they cross for the two
// to meet at a grazing angle, leaving a lens between them: as far as those of a curved
// wall touching a plane may (half a facet's turn of a wall a few dozen facets round).
constexpr double kGrazing = 0.1;

// How far from the facet's normal the way across to the other wall may turn for the two
// to face each other rather than meet side by side or at an edge.
constexpr double kAcross = 0.5;

// The faces of the model that are walls of a solid (a region on each side, one of them a
// solid's), their facets' trees and their surfaces, each read when first asked for.
class Walls {
 public:
  explicit Walls(const brep::Model& model) : model_(model), trees_(model.brep.faces.size()), sag_(model.brep.faces.size(), -1.0) {
    const auto& plc = model.plc;
    face_of_.assign(plc.triangles.size(), brep::kNone);
    for (std::uint32_t f = 0; f < model.brep.faces.size(); ++f) {
      for (const std::uint32_t t : model.brep.faces[f].facets) {
        if (t < face_of_.size()) face_of_[t] = f;
      }
    }
  }

  const brep::Face& face(std::uint32_t f) const { return model_.brep.faces[f]; }
  std::uint32_t face_of(std::uint32_t t) const { return face_of_[t]; }

  // The solid a face is of; none for a sheet's.
  std::optional<std::uint32_t> solid(std::uint32_t f) const {
    const auto& plc = model_.plc;
    const std::uint32_t s = face(f).surface;
    if (face(f).tag != 0 || s >= plc.surface_solids.size() || plc.surface_solids[s] == geom::kNoSolid) return std::nullopt;
    return plc.surface_solids[s];
  }
  bool wall(std::uint32_t f) const { return face(f).region_front != face(f).region_back && solid(f).has_value(); }

  const brep::Surface& surface(std::uint32_t f) const { return model_.brep.surfaces[face(f).carrier]; }
  bool has_surface(std::uint32_t f) const { return face(f).carrier < model_.brep.surfaces.size(); }

  // The smaller radius of curvature of the face's surface at its point nearest p; +inf
  // where it is flat, and where its curvature is unknown (a discrete surface).
  double bend(std::uint32_t f, const V3& p) const {
    const auto k = surface(f).principal_curvatures(p);
    return k && k->first > 0.0 ? 1.0 / k->first : kInf;
  }

  std::array<V3, 3> corners(std::uint32_t t) const {
    const auto& plc = model_.plc;
    const auto& k = plc.triangles[t];
    return {checked(plc.vertices, k[0]), checked(plc.vertices, k[1]), checked(plc.vertices, k[2])};
  }
  V3 normal(std::uint32_t t) const {
    const auto [a, b, c] = corners(t);
    return cross(sub(b, a), sub(c, a));
  }

  // The face's facet nearest p, and its distance.
  std::pair<std::uint32_t, double> nearest(std::uint32_t f, const V3& p) {
    const auto& tris = face(f).facets;
    if (!trees_[f]) {
      std::vector<geom::Box> boxes;
      std::vector<V3> centres;
      for (const std::uint32_t t : tris) {
        geom::Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
        for (const V3& v : corners(t)) geom::vec::grow(b.min, b.max, v);
        centres.push_back(scale(add(b.min, b.max), 0.5));
        boxes.push_back(b);
      }
      trees_[f] = geom::Bvh::build(std::move(boxes), centres);
    }
    const geom::Bvh::Best best = trees_[f]->nearest(p, [&](std::uint32_t i) {
      const auto [a, b, c] = corners(tris[i]);
      return geom::vec::dist2(p, geom::closest_on_triangle(p, a, b, c));
    });
    return {best.found ? tris[best.item] : brep::kNone, best.found ? std::sqrt(best.value) : kInf};
  }

  // How far the face's facets stray from its surface, at their centroids and edge middles.
  double sag(std::uint32_t f) {
    if (sag_[f] < 0.0) {
      double s = 0.0;
      for (const std::uint32_t t : face(f).facets) {
        const auto [a, b, c] = corners(t);
        for (const V3& x : {geom::vec::centroid(a, b, c), scale(add(a, b), 0.5), scale(add(b, c), 0.5), scale(add(c, a), 0.5)}) {
          s = std::fmax(s, geom::vec::dist(x, surface(f).closest(x).first));
        }
      }
      sag_[f] = s;
    }
    return sag_[f];
  }

  // The face's distinct corners, then its facets' centroids, laid on its surface: the
  // points where it may face another wall, measured surface to surface. Corners of an
  // edge that a file wrote to its own uncertainty (where a solid written as fragments
  // crosses another) stray from both surfaces that meet there, which lie on one another.
  std::vector<V3> samples(std::uint32_t f) const {
    std::vector<V3> out;
    for (const std::uint32_t t : face(f).facets) {
      for (const V3& v : corners(t)) out.push_back(v);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    for (const std::uint32_t t : face(f).facets) {
      const auto [a, b, c] = corners(t);
      out.push_back(geom::vec::centroid(a, b, c));
    }
    for (V3& p : out) p = surface(f).closest(p).first;
    return out;
  }

  // The region on the side of facet t that the way from p to q leaves by; none where it
  // runs along the facet. By the way, not by q against the facet's plane: across a hair
  // narrower than the facets' sag, q lies beyond the chords of a wall curving towards it.
  std::optional<std::uint32_t> side(std::uint32_t t, const V3& p, const V3& q) const {
    const double s = dot(normal(t), sub(q, p));
    if (s == 0.0) return std::nullopt;
    const auto& r = checked(model_.plc.regions, t);
    return s > 0.0 ? r[0] : r[1];
  }

 private:
  const brep::Model& model_;
  std::vector<std::uint32_t> face_of_;
  std::vector<std::optional<geom::Bvh>> trees_;
  std::vector<double> sag_;
};

// Whether the way from p to q runs within kAcross of the normal of facet t, either way.
bool across(const Walls& walls, std::uint32_t t, const V3& p, const V3& q) {
  const V3 n = walls.normal(t);
  const V3 d = sub(q, p);
  const double l = norm(n) * norm(d);
  return l > 0.0 && std::fabs(dot(n, d)) >= (1.0 - kAcross) * l;
}

// Face `from` measured against the surface of face `to`: the farthest a point of `from`
// that faces `to` (its foot on the surface lies on `to`'s facets) lies from it, that point
// and its foot; none where one that faces it lies beyond `limit`, or none faces it.
struct Farthest {
  double apart = 0.0;
  V3 from{};
  V3 foot{};
};

std::optional<Farthest> farthest_facing(Walls& walls, std::uint32_t from, std::uint32_t to, double limit,
                                        double slack) {
  const std::vector<V3> points = walls.samples(from);
  const double reach = walls.sag(to) + slack;
  std::optional<Farthest> out;
  // Every sixteenth point first: walls that only come close in a place part by far more
  // than the limit elsewhere, which a few points tell.
  constexpr std::size_t kStride = 16;
  for (const std::size_t pass : {0, 1}) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if ((i % kStride == 0) != (pass == 0)) continue;
      const V3& p = points[i];
      const V3 foot = walls.surface(to).closest(p).first;
      if (walls.nearest(to, foot).second > reach) continue;
      const double d = geom::vec::dist(p, foot);
      if (d > limit) return std::nullopt;
      if (!out || d > out->apart) out = Farthest{d, p, foot};
    }
  }
  return out;
}

// The record of a hair between walls f (of the earlier solid) and g, `apart` wide, whose
// middle is `at`.
geom::WallsApart record(const brep::Model& model, const Walls& walls, std::uint32_t f, std::uint32_t g, double apart,
                        const V3& at, const geom::HairWidths& w) {
  const auto& plc = model.plc;
  geom::WallsApart r;
  r.solid = *walls.solid(f);
  r.role = walls.face(f).role;
  r.other = *walls.solid(g);
  r.other_role = walls.face(g).role;
  r.surface = walls.face(f).surface;
  r.other_surface = walls.face(g).surface;
  r.kind = checked(plc.surface_kinds, r.surface).tag();
  r.other_kind = checked(plc.surface_kinds, r.other_surface).tag();
  r.apart = apart;
  r.at = at;
  r.joined = w.one;
  r.rounding = w.rounding;
  r.hair = apart <= w.hair;
  r.radius = std::fmin(walls.bend(f, at), walls.bend(g, at));
  r.facing = true;
  return r;
}

// Whether the assembly told a hair between the two surfaces already.
bool told(const geom::TaggedPlc& plc, std::uint32_t s, std::uint32_t t) {
  return std::any_of(plc.apart.begin(), plc.apart.end(), [&](const geom::WallsApart& w) {
    return (w.surface == s && w.other_surface == t) || (w.surface == t && w.other_surface == s);
  });
}

}  // namespace

std::vector<geom::WallsApart> facing_walls(const brep::Model& model) {
  std::vector<geom::WallsApart> out;
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  if (plc.vertices.empty()) return out;
  V3 lo{kMax, kMax, kMax}, hi{-kMax, -kMax, -kMax};
  for (const V3& v : plc.vertices) geom::vec::grow(lo, hi, v);
  const geom::HairWidths w = geom::hair_widths(lo, hi);
  Walls walls(model);
  std::vector<std::uint8_t> is_wall(brep.faces.size(), 0);
  std::size_t solids = 0;
  std::set<std::uint32_t> owners;
  for (std::uint32_t f = 0; f < brep.faces.size(); ++f) {
    is_wall[f] = walls.wall(f) && walls.has_surface(f) ? 1 : 0;
    if (is_wall[f]) owners.insert(*walls.solid(f));
  }
  solids = owners.size();
  if (solids < 2) return out;
  const auto of_two = [&](std::uint32_t f, std::uint32_t g) {
    return f != g && is_wall[f] && is_wall[g] && *walls.solid(f) != *walls.solid(g) &&
           !told(plc, walls.face(f).surface, walls.face(g).surface);
  };

  // The pairs of faces of two solids whose facets come within the measured width.
  std::set<std::pair<std::uint32_t, std::uint32_t>> near;
  {
    std::vector<std::uint32_t> tris;
    std::vector<geom::Box> boxes;
    std::vector<V3> centres;
    for (std::uint32_t t = 0; t < plc.triangles.size(); ++t) {
      const std::uint32_t f = walls.face_of(t);
      if (f == brep::kNone || !is_wall[f]) continue;
      geom::Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
      for (const V3& v : walls.corners(t)) geom::vec::grow(b.min, b.max, v);
      tris.push_back(t);
      centres.push_back(scale(add(b.min, b.max), 0.5));
      boxes.push_back(b);
    }
    const geom::Bvh bvh = geom::Bvh::build(boxes, centres);
    std::vector<std::uint32_t> met;
    for (std::size_t i = 0; i < tris.size(); ++i) {
      geom::Box q = boxes[i];
      for (int d = 0; d < 3; ++d) {
        q.min[d] -= w.measured;
        q.max[d] += w.measured;
      }
      met.clear();
      bvh.meeting(q, met);
      const std::uint32_t f = walls.face_of(tris[i]);
      for (const std::uint32_t j : met) {
        const std::uint32_t g = walls.face_of(tris[j]);
        if (f < g && of_two(f, g)) near.emplace(f, g);
      }
    }
  }

  // Faces that face each other a hair apart all over where they do.
  for (const auto& [f, g] : near) {
    const auto one = farthest_facing(walls, f, g, w.measured, w.one);
    if (!one) continue;
    const auto two = farthest_facing(walls, g, f, w.measured, w.one);
    if (!two) continue;
    const Farthest& far = two->apart > one->apart ? *two : *one;
    if (!(far.apart > w.one)) continue;
    // Facing each other across the hair, the same region on both sides of it.
    const std::uint32_t own = two->apart > one->apart ? g : f;
    const std::uint32_t faced = own == f ? g : f;
    const std::uint32_t t = walls.nearest(own, far.from).first;
    const std::uint32_t u = walls.nearest(faced, far.foot).first;
    if (t == brep::kNone || u == brep::kNone || !across(walls, t, far.from, far.foot) ||
        !across(walls, u, far.foot, far.from)) {
      continue;
    }
    const auto r_own = walls.side(t, far.from, far.foot);
    const auto r_faced = walls.side(u, far.foot, far.from);
    if (!r_own || !r_faced || *r_own != *r_faced) continue;
    const V3 middle = scale(add(far.from, far.foot), 0.5);
    const bool flat = !std::isfinite(walls.bend(f, middle)) && !std::isfinite(walls.bend(g, middle));
    // Flat walls with nothing between keep apart as they stand.
    if (flat && *r_own == 0) continue;
    const bool first = *walls.solid(f) < *walls.solid(g);
    geom::WallsApart r = record(model, walls, first ? f : g, first ? g : f, far.apart, middle, w);
    r.region = *r_own;
    r.between = *r_own == 0 ? Between::Gap : Between::Thin;
    out.push_back(r);
  }

  // Faces of one solid that reach into another where they cross its wall, no deeper than
  // the measured width: the face between the two solids' regions and the wall it crosses,
  // which share an edge and a region.
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const brep::Edge& edge : brep.edges) {
    std::vector<std::uint32_t> on;
    for (const brep::CoEdgeId c : edge.coedges) {
      if (c < brep.coedges.size()) on.push_back(brep.coedges[c].face);
    }
    for (const std::uint32_t i : on) {
      for (const std::uint32_t g : on) {
        if (!of_two(i, g) || !seen.emplace(i, g).second) continue;
        const brep::Face& fi = walls.face(i);
        const brep::Face& fg = walls.face(g);
        std::uint32_t shared = 0;
        int n = 0;
        for (const std::uint32_t a : {fi.region_front, fi.region_back}) {
          if (a == fg.region_front || a == fg.region_back) {
            shared = a;
            ++n;
          }
        }
        if (n != 1 || shared == 0) continue;
        // The deepest point of the reaching face's surface under the wall's.
        double depth = 0.0;
        V3 deepest{};
        V3 foot{};
        bool within = true;
        for (const V3& v : walls.samples(i)) {
          const V3 q = walls.surface(g).closest(v).first;
          const double d = geom::vec::dist(v, q);
          if (d > w.measured) {
            within = false;
            break;
          }
          if (d > depth) {
            depth = d;
            deepest = v;
            foot = q;
          }
        }
        if (!within || !(depth > w.one)) continue;
        const V3 m = edge.points[edge.points.size() / 2];
        const V3 ni = walls.surface(i).closest(m).second;
        const V3 ng = walls.surface(g).closest(m).second;
        const bool grazing = norm(cross(ni, ng)) <= kGrazing * norm(ni) * norm(ng);
        const V3 middle = scale(add(deepest, foot), 0.5);
        const double bend_g = walls.bend(g, foot);
        const double bend_i = walls.bend(i, deepest);
        geom::WallsApart r;
        if (grazing && (std::isfinite(bend_g) || std::isfinite(bend_i))) {
          // A lens the two curved walls overlap by.
          const bool first = *walls.solid(g) < *walls.solid(i);
          r = record(model, walls, first ? g : i, first ? i : g, depth, middle, w);
          r.between = Between::Overlap;
          r.region = shared;
        } else if (!grazing && std::isfinite(bend_g)) {
          // A corner reaching into a curved wall, whose chords sag across it.
          r = record(model, walls, g, i, depth, middle, w);
          r.corner = true;
          r.between = Between::Thin;
          r.region = shared;
          r.radius = bend_g;
          r.other_role = 0;
          r.other_surface = r.surface;
          r.other_kind = r.kind;
        } else {
          continue;
        }
        out.push_back(r);
      }
    }
  }
  return out;
}

}  // namespace tolvex::tet
