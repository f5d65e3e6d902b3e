#include "tet/mesher/facing_walls.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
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

// How many times the hair of walls of every kind a corner where a lens met as it stands
// ends must reach in to be met with it: a rod's end or a cone's side sunk 1e-5 of the
// model's size into a cylinder's side meshed so at 2 degrees and more, a cone's side sunk
// 2e-6 to 5e-6 at half a degree and 1e-6 at 0.02.
constexpr double kLensCorners = 10.0;

// How far the normals of two walls' surfaces may turn apart where they cross for the two
// to meet at a grazing angle, leaving a lens between them: as far as those of a curved
// wall touching a plane may (half a facet's turn of a wall a few dozen facets round).
constexpr double kGrazing = 0.1;

// How many times its narrowest a hair between two faces may widen where they face each
// other: a seat scaled a hair wider than its plug keeps its gap within twice that.
constexpr double kSteady = 10.0;

// How far from the facet's normal the way across to the other wall may turn for the two
// to face each other rather than meet side by side or at an edge.
constexpr double kAcross = 0.5;

// The faces of the model that are walls of a solid (a region on each side, one of them a
// solid's), read as groups: each face alone (ids below the number of faces), and all the
// wall faces of one surface of a solid together, where the complex cut that wall into
// pieces (added by `group`). A group's facets' tree, their stray from its surface and its
// points are read when first asked for.
class Walls {
 public:
  explicit Walls(const brep::Model& model) : model_(model) {
    const auto& plc = model.plc;
    face_of_.assign(plc.triangles.size(), brep::kNone);
    for (std::uint32_t f = 0; f < model.brep.faces.size(); ++f) {
      for (const std::uint32_t t : model.brep.faces[f].facets) {
        if (t < face_of_.size()) face_of_[t] = f;
      }
      groups_.push_back(Group{{f}});
    }
  }

  // A group of faces on one surface; its id.
  std::uint32_t group(std::vector<std::uint32_t> faces) {
    groups_.push_back(Group{std::move(faces)});
    return static_cast<std::uint32_t>(groups_.size() - 1);
  }

  const brep::Face& face(std::uint32_t f) const { return model_.brep.faces[f]; }
  std::uint32_t face_of(std::uint32_t t) const { return face_of_[t]; }
  // The first face of a group, which stands for its surface, solid and role.
  std::uint32_t first(std::uint32_t g) const { return groups_[g].faces.front(); }

  // The solid a face is of; none for a sheet's.
  std::optional<std::uint32_t> solid(std::uint32_t f) const {
    const auto& plc = model_.plc;
    const std::uint32_t s = face(f).surface;
    if (face(f).tag != 0 || s >= plc.surface_solids.size() || plc.surface_solids[s] == geom::kNoSolid) return std::nullopt;
    return plc.surface_solids[s];
  }
  bool wall(std::uint32_t f) const {
    return face(f).region_front != face(f).region_back && solid(f).has_value() &&
           face(f).carrier < model_.brep.surfaces.size();
  }

  const brep::Surface& surface(std::uint32_t g) const { return model_.brep.surfaces[face(first(g)).carrier]; }

  // The smaller radius of curvature of the group's surface at its point nearest p; +inf
  // where it is flat, and where its curvature is unknown (a discrete surface).
  double bend(std::uint32_t g, const V3& p) const {
    const auto k = surface(g).principal_curvatures(p);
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

  // The group's facet nearest p, and its distance.
  std::pair<std::uint32_t, double> nearest(std::uint32_t g, const V3& p) {
    Group& group = groups_[g];
    if (!group.tree) {
      std::vector<geom::Box> boxes;
      std::vector<V3> centres;
      for (const std::uint32_t f : group.faces) {
        for (const std::uint32_t t : face(f).facets) {
          geom::Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
          for (const V3& v : corners(t)) geom::vec::grow(b.min, b.max, v);
          group.facets.push_back(t);
          centres.push_back(scale(add(b.min, b.max), 0.5));
          boxes.push_back(b);
        }
      }
      group.tree = geom::Bvh::build(std::move(boxes), centres);
    }
    const geom::Bvh::Best best = group.tree->nearest(p, [&](std::uint32_t i) {
      const auto [a, b, c] = corners(group.facets[i]);
      return geom::vec::dist2(p, geom::closest_on_triangle(p, a, b, c));
    });
    return {best.found ? group.facets[best.item] : brep::kNone, best.found ? std::sqrt(best.value) : kInf};
  }

  // How far the group's facets stray from its surface, at their centroids and edge middles.
  double sag(std::uint32_t g) {
    Group& group = groups_[g];
    if (group.sag < 0.0) {
      double s = 0.0;
      for (const std::uint32_t f : group.faces) {
        for (const std::uint32_t t : face(f).facets) {
          const auto [a, b, c] = corners(t);
          for (const V3& x : {geom::vec::centroid(a, b, c), scale(add(a, b), 0.5), scale(add(b, c), 0.5),
                              scale(add(c, a), 0.5)}) {
            s = std::fmax(s, geom::vec::dist(x, surface(g).closest(x).first));
          }
        }
      }
      group.sag = s;
    }
    return group.sag;
  }

  // The group's distinct corners, then its facets' centroids, laid on its surface: the
  // points where it may face another wall, measured surface to surface. Corners of an
  // edge that a file wrote to its own uncertainty (where a solid written as fragments
  // crosses another) stray from both surfaces that meet there, which lie on one another.
  const std::vector<V3>& samples(std::uint32_t g) {
    Group& group = groups_[g];
    if (!group.samples) {
      std::vector<V3> out;
      for (const std::uint32_t f : group.faces) {
        for (const std::uint32_t t : face(f).facets) {
          for (const V3& v : corners(t)) out.push_back(v);
        }
      }
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      for (const std::uint32_t f : group.faces) {
        for (const std::uint32_t t : face(f).facets) {
          const auto [a, b, c] = corners(t);
          out.push_back(geom::vec::centroid(a, b, c));
        }
      }
      for (V3& p : out) p = surface(g).closest(p).first;
      group.samples = std::move(out);
    }
    return *group.samples;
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
  struct Group {
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> facets;
    std::optional<geom::Bvh> tree;
    double sag = -1.0;
    std::optional<std::vector<V3>> samples;
  };
  const brep::Model& model_;
  std::vector<std::uint32_t> face_of_;
  std::vector<Group> groups_;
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
// and its foot, and the nearest; none where one that faces it lies beyond `limit`, or none
// faces it.
struct Farthest {
  double apart = 0.0;
  V3 from{};
  V3 foot{};
  double nearest = kInf;
};

std::optional<Farthest> farthest_facing(Walls& walls, std::uint32_t from, std::uint32_t to, double limit,
                                        double slack) {
  const std::vector<V3>& points = walls.samples(from);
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
      const double nearest = out ? std::fmin(out->nearest, d) : d;
      if (!out || d > out->apart) out = Farthest{d, p, foot, nearest};
      out->nearest = nearest;
    }
  }
  return out;
}

// The record of a hair between walls f (a group of the earlier solid) and g, `apart` wide,
// whose middle is `at`.
geom::WallsApart record(const brep::Model& model, const Walls& walls, std::uint32_t f, std::uint32_t g, double apart,
                        const V3& at, const geom::HairWidths& w) {
  const auto& plc = model.plc;
  geom::WallsApart r;
  r.solid = *walls.solid(walls.first(f));
  r.role = walls.face(walls.first(f)).role;
  r.other = *walls.solid(walls.first(g));
  r.other_role = walls.face(walls.first(g)).role;
  r.surface = walls.face(walls.first(f)).surface;
  r.other_surface = walls.face(walls.first(g)).surface;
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

std::vector<geom::WallsApart> facing_walls(const brep::Model& model, std::vector<geom::WallsApart>* stood) {
  std::vector<geom::WallsApart> out;
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  if (plc.vertices.empty()) return out;
  V3 lo{kMax, kMax, kMax}, hi{-kMax, -kMax, -kMax};
  for (const V3& v : plc.vertices) geom::vec::grow(lo, hi, v);
  const geom::HairWidths w = geom::hair_widths(lo, hi);
  Walls walls(model);
  std::vector<std::uint8_t> is_wall(brep.faces.size(), 0);
  std::set<std::uint32_t> owners;
  // The wall faces of each surface, as one group.
  std::map<std::uint32_t, std::vector<std::uint32_t>> on_surface;
  for (std::uint32_t f = 0; f < brep.faces.size(); ++f) {
    is_wall[f] = walls.wall(f) ? 1 : 0;
    if (!is_wall[f]) continue;
    owners.insert(*walls.solid(f));
    on_surface[walls.face(f).surface].push_back(f);
  }
  if (owners.size() < 2) return out;
  std::map<std::uint32_t, std::uint32_t> group_of_surface;
  for (auto& [s, faces] : on_surface) group_of_surface[s] = walls.group(std::move(faces));
  const auto own_region = [&](std::uint32_t solid) -> std::optional<std::uint32_t> {
    if (solid >= plc.solid_regions.size()) return std::nullopt;
    return plc.solid_regions[solid];
  };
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
        q.min[d] -= w.bound;
        q.max[d] += w.bound;
      }
      met.clear();
      bvh.meeting(q, met);
      const std::uint32_t f = walls.face_of(tris[i]);
      for (const std::uint32_t j : met) {
        const std::uint32_t g = walls.face_of(tris[j]);
        if (!of_two(f, g)) continue;
        const std::uint32_t a = group_of_surface[walls.face(f).surface];
        const std::uint32_t b = group_of_surface[walls.face(g).surface];
        if (a < b) near.emplace(a, b);
      }
    }
  }

  // Walls (all the faces of a surface of a solid) that face each other a hair apart all
  // over where they do: not the pieces the complex cut them into, which may take a stretch
  // of a tapering gap for a hair.
  for (const auto& [f, g] : near) {
    const auto one = farthest_facing(walls, f, g, w.bound, w.one);
    if (!one) continue;
    const auto two = farthest_facing(walls, g, f, w.bound, w.one);
    if (!two) continue;
    const Farthest& far = two->apart > one->apart ? *two : *one;
    // A hair runs along the two, no wider anywhere than kSteady times its narrowest: walls
    // that touch where they face each other (a rod resting inside a bore) part from there
    // as a tapering gap, which a mesh fills as it stands.
    const double narrowest = std::fmin(one->nearest, two->nearest);
    if (!(far.apart > w.one) || !(narrowest > w.one) || far.apart > kSteady * narrowest) continue;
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
    const bool first = *walls.solid(walls.first(f)) < *walls.solid(walls.first(g));
    geom::WallsApart r = record(model, walls, first ? f : g, first ? g : f, far.apart, middle, w);
    r.region = *r_own;
    r.between = *r_own == 0 ? Between::Gap : Between::Thin;
    out.push_back(r);
  }

  // Faces of one solid that reach into another where they cross its wall, no deeper than
  // the measured width: the face between the two solids' regions and the wall it crosses,
  // which share an edge and a region.
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  // The lenses met as they stand (deeper than the hair), by reaching face and the surface
  // of the wall it reaches into; and the corners told, by their place in `out`, reaching
  // face and wall surface.
  std::set<std::pair<std::uint32_t, std::uint32_t>> lenses;
  struct Corner {
    std::size_t at;
    std::uint32_t face;
    std::uint32_t wall;
  };
  std::vector<Corner> corners;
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
        // The reaching face bounds its own solid's region against the other's, which the
        // wall bounds: the face between two solids a file wrote as fragments may bound a
        // third's.
        const std::uint32_t beyond = shared == fi.region_front ? fi.region_back : fi.region_front;
        if (n != 1 || shared == 0 || shared != own_region(*walls.solid(g)) || beyond != own_region(*walls.solid(i))) {
          continue;
        }
        // A region fills the wedge outside both where they cross, which a mesh has to follow
        // down to the hair; in the open, the two solids' meshes meet there as they stand (a
        // cone's tip 1e-4 into a plate, balls sunk 1e-5 into each other).
        const std::uint32_t outside = shared == fg.region_front ? fg.region_back : fg.region_front;
        if (outside == 0) continue;
        // Points whose foot on the wall's surface lies on its facets face the wall there.
        const double reach = walls.sag(g) + w.one;
        // The deepest point of the reaching face's surface inside the other solid, under
        // the wall's surface: the surfaces of two walls that only touch (a ring round a
        // rod), whose facets overlap between their corners, stay outside each other.
        double depth = 0.0;
        V3 deepest{};
        V3 foot{};
        bool within = true;
        for (const V3& v : walls.samples(i)) {
          const V3 q = walls.surface(g).closest(v).first;
          const double d = geom::vec::dist(v, q);
          if (d > w.bound) {
            within = false;
            break;
          }
          if (!(d > depth)) continue;
          // The foot of a tip lies in the hole it cuts in the wall, as far off its facets as
          // the tip reaches in, or less.
          const auto [t, off] = walls.nearest(g, q);
          if (t == brep::kNone || off > reach + d || walls.side(t, q, v) != shared) continue;
          depth = d;
          deepest = v;
          foot = q;
        }
        if (!within || !(depth > w.one)) continue;
        // And whose surface comes out of the other solid further along: two walls that
        // touch, one inside the other (a rod resting in a bore), have facets that cross
        // each other's beside the line where they touch, and their surfaces do not.
        bool out_again = false;
        for (std::uint32_t f = 0; f < brep.faces.size() && !out_again; ++f) {
          if (f == i || !is_wall[f] || walls.face(f).surface != fi.surface) continue;
          for (const V3& v : walls.samples(f)) {
            const V3 q = walls.surface(g).closest(v).first;
            if (!(geom::vec::dist(v, q) > w.one)) continue;
            const auto [t, off] = walls.nearest(g, q);
            if (t != brep::kNone && off <= reach && walls.side(t, q, v) != shared) {
              out_again = true;
              break;
            }
          }
        }
        if (!out_again) continue;
        // At the crossing's middle, or where the face reaches in at least half as deep as it
        // does: a cone lying along a cylinder's line crosses its facets steeply round its
        // apex, the middle of their crossing, and lies along the cylinder where it reaches in.
        const auto grazes = [&](const V3& p, const V3& q) {
          const V3 ni = walls.surface(i).closest(p).second;
          const V3 ng = walls.surface(g).closest(q).second;
          return norm(cross(ni, ng)) <= kGrazing * norm(ni) * norm(ng);
        };
        const V3 m = edge.points[edge.points.size() / 2];
        bool grazing = grazes(m, m);
        for (const V3& v : walls.samples(i)) {
          if (grazing) break;
          const V3 q = walls.surface(g).closest(v).first;
          if (!(geom::vec::dist(v, q) >= 0.5 * depth)) continue;
          const auto [t, off] = walls.nearest(g, q);
          if (t == brep::kNone || off > reach + depth || walls.side(t, q, v) != shared) continue;
          grazing = grazes(v, q);
        }
        const V3 middle = scale(add(deepest, foot), 0.5);
        const double bend_g = walls.bend(g, foot);
        const double bend_i = walls.bend(i, deepest);
        geom::WallsApart r;
        if (grazing && (std::isfinite(bend_g) || std::isfinite(bend_i))) {
          // A lens the two curved walls overlap by, judged within the hair of walls of every
          // kind as the assembly judges an overlap; deeper, it is meshed as it stands (two
          // rods crossing 1e-6 into each other at 0.5 degrees, balls 1e-5 at 1.6).
          if (depth > w.hair) {
            lenses.emplace(i, fg.surface);
            continue;
          }
          const bool first = *walls.solid(g) < *walls.solid(i);
          r = record(model, walls, first ? g : i, first ? i : g, depth, middle, w);
          r.between = Between::Overlap;
          r.region = shared;
        } else if (!grazing && (std::isfinite(bend_g) || (walls.surface(i).tag() != brep::Surface::kDiscrete &&
                                                          !walls.surface(i).principal_curvatures(deepest)))) {
          // A corner reaching into a curved wall, whose chords sag across it; or a tip, where
          // the reaching wall's surface has no bend of its own (a cone's apex; a discrete
          // surface tells none anywhere), into any.
          r = record(model, walls, g, i, depth, middle, w);
          r.corner = true;
          r.between = Between::Thin;
          r.region = shared;
          r.radius = bend_g;
          r.other_role = 0;
          r.other_surface = r.surface;
          r.other_kind = r.kind;
          corners.push_back(Corner{out.size(), i, fg.surface});
        } else {
          continue;
        }
        out.push_back(r);
      }
    }
  }
  // A corner where a lens met as it stands ends (a rod's end sunk into a cylinder's side,
  // its rim's corners at the lens's ends) is met with it from kLensCorners hairs deep on.
  // Only a corner reaching in alone (a cone's tip) asks the fill to follow it further.
  const auto ends_lens = [&](const Corner& c) {
    for (const brep::Loop& loop : walls.face(c.face).loops) {
      for (const brep::CoEdgeId k : loop.coedges) {
        if (k >= brep.coedges.size() || brep.coedges[k].edge >= brep.edges.size()) continue;
        for (const brep::CoEdgeId u : brep.edges[brep.coedges[k].edge].coedges) {
          if (u >= brep.coedges.size()) continue;
          const std::uint32_t j = brep.coedges[u].face;
          if (j != c.face && lenses.count({j, c.wall}) != 0) return true;
        }
      }
    }
    return false;
  };
  std::vector<bool> drop(out.size(), false);
  for (const Corner& c : corners) drop[c.at] = out[c.at].apart * (1.0 + 1e-6) >= kLensCorners * w.hair && ends_lens(c);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (!drop[k]) {
      out[kept++] = out[k];
    } else if (stood != nullptr) {
      stood->push_back(out[k]);
    }
  }
  out.resize(kept);
  return out;
}

}  // namespace tolvex::tet
