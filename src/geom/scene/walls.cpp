// Walls of two solids that lie on one plane, cylinder, cone or sphere, but for a hair. A plug
// a hair wider than its seat, a rod a hair off its bore's floor, a box sunk a hair into the
// plate it stands on, a ball a hair smaller than its pocket: the two walls were meant to be
// one, and the files and the user's arithmetic wrote them a few digits short. Left as they
// are, the exact arrangement keeps both: the faces where the walls end (the side of the rod
// between the two floors, the sides of the box inside the plate) come out a hair wide, and
// curved walls of two facetings cross each other all round, so that the hair is filled
// with slivers, or left as a void between facets, which no mesh can follow.
//
// Every pair of walls of two solids on one surface kind is measured once, by the farthest
// any corner of either lies from the other's surface, and one rule holds whatever the
// kind and whichever way the walls are off (radius, angle, apex, axis, a lift along the
// axis, a parallel plane):
// - within kOneWall snap tolerances (1e-9 of the model's size) the walls are one: every
//   corner of the later solid's wall moves onto the earlier one's surface (onto a corner of
//   it, where one lies as close), and the later wall takes that surface, so that the rest
//   of the assembly sees the two exactly on one surface, as it sees walls that were drawn
//   so;
// - within kHair of them (1e-6 of the size) the pair is kept, and once the complex is
//   built it is told (walls_apart) where a mesh would have to follow the hair: where a face
//   of the complex lies inside it, or the walls are curved and both still bound regions
//   there, so that the chords of their meshes stray across it;
// - further apart, the walls are left as they are.
// Walls that agree to the rounding are left to the snap and the shared contacts.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csg/classify.hpp"
#include "exact/orient.hpp"
#include "exact/point.hpp"
#include "geom/analytic.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/discrete.hpp"
#include "geom/index/hash_grid.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/vec.hpp"
#include "platform/hash.hpp"
#include "platform/union_find.hpp"

namespace tolvex::geom::detail {

namespace {

using vec::add;
using vec::dot;
using vec::scale;
using vec::sub;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// How many snap tolerances (1e-12 of the model's size) apart two walls on one surface are
// one wall: 1e-9 of the size, as the shared contacts take two round walls for one.
constexpr double kOneWall = 1000.0;
// How many apart they lie a hair apart: 1e-6 of the size. Within it a face a hair wide, or
// a hair between two curved meshes, asks for elements a millionth of the model across,
// which no mesh of a sensible number of them has.
constexpr double kHair = 1e6;

// Whether a surface kind is one whose walls are measured: a plane, cylinder, sphere or
// cone with a direction, a radius or a slope.
bool wall_kind(const SurfaceKind& k) {
  const auto nonzero = [](const Vec3& v) { return dot(v, v) > 0.0 && std::isfinite(dot(v, v)); };
  if (k.as<SurfaceKind::Plane>() != nullptr) return k.plane().has_value();
  if (const auto* c = k.as<SurfaceKind::Cylinder>()) return c->radius > 0.0 && nonzero(c->axis);
  if (const auto* s = k.as<SurfaceKind::Sphere>()) return s->radius > 0.0 && std::isfinite(s->radius);
  if (const auto* c = k.as<SurfaceKind::Cone>()) return c->slope > 0.0 && std::isfinite(c->slope) && nonzero(c->axis);
  return false;
}

double offset(const SurfaceKind& k, const Vec3& p) { return surface_offset(k, p).value_or(kInf); }

// The triangles of one solid on one of its plane, cylinder, sphere or cone kinds: their
// distinct corners, box, and how far their facets stray from the surface (at their edges'
// middles and centroids, where chords sag deepest).
struct Wall {
  std::uint32_t solid = 0;
  std::uint32_t surface = 0;
  std::vector<std::uint32_t> tris;
  std::vector<Vec3> corners;
  Box box{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
  double sag = 0.0;
};

const SurfaceKind& kind_of(const Scene& scene, const Wall& w) {
  return checked(checked(scene.solids, w.solid).surfaces, w.surface);
}

Wall wall_of(const Faceted& f, std::uint32_t solid, std::uint32_t surface, std::vector<std::uint32_t> tris) {
  Wall w;
  w.solid = solid;
  w.surface = surface;
  w.tris = std::move(tris);
  const SurfaceKind& kind = f.surfaces[surface];
  for (const std::uint32_t k : w.tris) {
    const csg::Tri& t = f.tris[k];
    for (const Vec3* v : {&t.a, &t.b, &t.c}) {
      w.corners.push_back(*v);
      vec::grow(w.box.min, w.box.max, *v);
    }
    for (const Vec3& x : {vec::centroid(t.a, t.b, t.c), scale(add(t.a, t.b), 0.5), scale(add(t.b, t.c), 0.5),
                          scale(add(t.c, t.a), 0.5)}) {
      w.sag = std::fmax(w.sag, std::fabs(offset(kind, x)));
    }
  }
  std::sort(w.corners.begin(), w.corners.end());
  w.corners.erase(std::unique(w.corners.begin(), w.corners.end()), w.corners.end());
  return w;
}

// The walls of solid s, by surface index; only that of `surface` where one is given.
void walls_of_solid(const Scene& scene, std::uint32_t s, std::optional<std::uint32_t> surface, std::vector<Wall>& out) {
  const Faceted& f = checked(scene.solids, s);
  std::map<std::uint32_t, std::vector<std::uint32_t>> on;
  for (std::size_t k = 0; k < f.tris.size(); ++k) {
    const std::uint32_t at = checked(f.tri_surface, k);
    if ((!surface || at == *surface) && wall_kind(checked(f.surfaces, at))) on[at].push_back(static_cast<std::uint32_t>(k));
  }
  for (auto& [at, tris] : on) out.push_back(wall_of(f, s, at, std::move(tris)));
}

Box padded(const Box& b, double pad) {
  return {{b.min[0] - pad, b.min[1] - pad, b.min[2] - pad}, {b.max[0] + pad, b.max[1] + pad, b.max[2] + pad}};
}

// The box tree of a wall's triangles, made when first asked for.
class WallTrees {
 public:
  WallTrees(const Scene& scene, const std::vector<Wall>& walls) : scene_(scene), walls_(walls), trees_(walls.size()) {}

  // The squared distance from p to the nearest triangle of wall w.
  double dist2(std::uint32_t w, const Vec3& p) {
    const Faceted& f = scene_.solids[walls_[w].solid];
    const auto& tris = walls_[w].tris;
    if (!trees_[w]) {
      std::vector<Box> boxes;
      std::vector<std::array<double, 3>> centres;
      for (const std::uint32_t k : tris) {
        Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
        for (const Vec3* v : {&f.tris[k].a, &f.tris[k].b, &f.tris[k].c}) vec::grow(b.min, b.max, *v);
        centres.push_back(scale(add(b.min, b.max), 0.5));
        boxes.push_back(b);
      }
      trees_[w] = Bvh::build(std::move(boxes), centres);
    }
    return trees_[w]
        ->nearest(p,
                  [&](std::uint32_t i) {
                    const csg::Tri& t = f.tris[tris[i]];
                    return vec::dist2(p, closest_on_triangle(p, t.a, t.b, t.c));
                  })
        .value;
  }

 private:
  const Scene& scene_;
  const std::vector<Wall>& walls_;
  std::vector<std::optional<Bvh>> trees_;
};

// Two walls of different solids on one surface kind, the earlier solid's first: how far
// apart they lie at most (the farthest any corner of either lies from the other's
// surface), and that corner.
struct Pair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  double apart = 0.0;
  Vec3 at{};
};

// The pairs of walls further apart than `tol` and within `hair` of each other's surfaces
// that face or touch each other: a corner of one lies within their distance, and the
// other's facets' stray, of the other's triangles. In the order of the later wall, then
// the earlier.
std::vector<Pair> pairs_of(const Scene& scene, const std::vector<Wall>& walls, double tol, double one, double hair) {
  std::vector<Pair> out;
  if (walls.size() < 2) return out;
  std::vector<Box> boxes;
  std::vector<std::array<double, 3>> centres;
  for (const Wall& w : walls) {
    boxes.push_back(padded(w.box, hair));
    centres.push_back(scale(add(w.box.min, w.box.max), 0.5));
  }
  const Bvh bvh = Bvh::build(boxes, centres);
  WallTrees trees(scene, walls);
  std::vector<std::uint32_t> met;
  for (std::uint32_t j = 0; j < walls.size(); ++j) {
    const Wall& wj = walls[j];
    const SurfaceKind& kj = kind_of(scene, wj);
    met.clear();
    bvh.meeting(boxes[j], met);
    std::sort(met.begin(), met.end());
    for (const std::uint32_t i : met) {
      const Wall& wi = walls[i];
      const SurfaceKind& ki = kind_of(scene, wi);
      if (!(wi.solid < wj.solid) || ki.tag() != kj.tag()) continue;
      // Cones opening opposite ways are two surfaces, wherever their apexes lie.
      if (const auto* c = ki.as<SurfaceKind::Cone>(); c != nullptr && !(dot(c->axis, kj.as<SurfaceKind::Cone>()->axis) > 0.0)) {
        continue;
      }
      Pair pair{i, j, 0.0, {}};
      const auto measure = [&](const Wall& from, const SurfaceKind& onto) {
        for (const Vec3& c : from.corners) {
          const double o = std::fabs(offset(onto, c));
          if (!(o <= pair.apart)) {
            pair.apart = o;
            pair.at = c;
            if (!(o <= hair)) return false;
          }
        }
        return true;
      };
      // Walls that agree to the rounding are the snap's and the shared contacts'.
      if (!measure(wj, ki) || !measure(wi, kj) || !(pair.apart > tol)) continue;
      const auto near = [&](const Wall& from, std::uint32_t to) {
        const double reach = pair.apart + walls[to].sag + one;
        const Box within = padded(walls[to].box, reach);
        for (const Vec3& c : from.corners) {
          bool inside = true;
          for (int d = 0; d < 3; ++d) inside = inside && within.min[d] <= c[d] && c[d] <= within.max[d];
          if (inside && trees.dist2(to, c) <= reach * reach) return true;
        }
        return false;
      };
      if (near(wj, i) || near(wi, j)) out.push_back(pair);
    }
  }
  return out;
}

// p moved onto the surface of a plane, cylinder, sphere or cone: a plane's along its
// normal (onto its exact coordinate where the normal is an axis), a cylinder's and a
// sphere's straight out from the axis or centre, a cone's across its axis at p's height
// where it rises at least as fast as it widens, else along the axis at p's offset, so that
// a cap square to the axis, or a wall round it, keeps its corners. A point on the axis
// stays as it is.
Vec3 onto(const SurfaceKind& kind, const Vec3& p) {
  if (const auto plane = kind.plane()) {
    const auto& [origin, n] = *plane;
    for (int d = 0; d < 3; ++d) {
      if (std::fabs(n[d]) == 1.0) {
        Vec3 q = p;
        q[d] = origin[d];
        return q;
      }
    }
    return sub(p, scale(n, dot(sub(p, origin), n)));
  }
  if (const auto* c = kind.as<SurfaceKind::Cone>()) {
    const auto [a, z, radial] = about_axis(p, c->origin, c->axis);
    const double r = vec::norm(radial);
    if (!(r > 0.0)) return p;
    if (c->slope <= 1.0) {
      if (!(z > 0.0)) return p;
      return add(add(c->origin, scale(a, z)), scale(radial, c->slope * z / r));
    }
    return add(add(c->origin, scale(a, r / c->slope)), radial);
  }
  return surface_foot(kind, p).value_or(p);
}

// The point of the surface of a plane, cylinder, sphere or cone nearest p: its foot, or
// where that is not one point (p on the axis or at the centre), the point in the kind's
// reference direction; a cone's apex for a point beyond it.
Vec3 nearest_on(const SurfaceKind& kind, const Vec3& p) {
  if (const auto f = surface_foot(kind, p)) return *f;
  const auto about = [&](const Vec3& origin, const Vec3& axis, const Vec3& reference) {
    return std::pair{about_axis(p, origin, axis), vec::unit_or(reference, Vec3{0.0, 0.0, 0.0})};
  };
  if (const auto* c = kind.as<SurfaceKind::Cylinder>()) {
    const auto [at, x] = about(c->origin, c->axis, c->reference);
    return add(add(c->origin, scale(at.axis, at.height)), scale(x, c->radius));
  }
  if (const auto* s = kind.as<SurfaceKind::Sphere>()) {
    return add(s->origin, scale(vec::unit_or(s->reference, Vec3{1.0, 0.0, 0.0}), s->radius));
  }
  if (const auto* c = kind.as<SurfaceKind::Cone>()) {
    const auto [at, x] = about(c->origin, c->axis, c->reference);
    if (!(at.height > 0.0)) return c->origin;
    // From a point of the axis inside the cone, square across to a meridian line.
    const double along = at.height / (1.0 + c->slope * c->slope);
    return add(add(c->origin, scale(at.axis, along)), scale(x, along * c->slope));
  }
  return p;
}

// The kind of the earlier wall for a later wall that lies on it: a plane keeps the side
// its own normal faces.
SurfaceKind taken_kind(const SurfaceKind& from, const SurfaceKind& own) {
  SurfaceKind out = from;
  if (auto* p = out.as<SurfaceKind::Plane>()) {
    const auto* q = own.as<SurfaceKind::Plane>();
    if (dot(p->normal, q->normal) < 0.0) p->normal = vec::neg(p->normal);
  }
  return out;
}

// The side of the solid that the surface's normal points to at a wall: +1 out of it, -1
// into it, by the area of the wall's triangles.
double outward(const Scene& scene, const Wall& w) {
  const Faceted& f = scene.solids[w.solid];
  const SurfaceKind& kind = kind_of(scene, w);
  double sum = 0.0;
  for (const std::uint32_t k : w.tris) {
    const csg::Tri& t = f.tris[k];
    const Vec3 n = vec::cross(sub(t.b, t.a), sub(t.c, t.a));
    if (const auto s = surface_normal(kind, vec::centroid(t.a, t.b, t.c))) sum += dot(n, *s);
  }
  return sum < 0.0 ? -1.0 : 1.0;
}

}  // namespace

std::optional<Scene> one_walls(const Scene& scene, std::vector<NearWalls>* near) {
  if (scene.solids.size() < 2) return std::nullopt;
  const auto [lo, hi] = corner_box(scene);
  const double tol = snap_tolerance(lo, hi);
  const double one = kOneWall * tol;
  const double hair = kHair * tol;

  std::vector<Wall> walls;
  for (std::uint32_t s = 0; s < scene.solids.size(); ++s) walls_of_solid(scene, s, std::nullopt, walls);
  const std::vector<Pair> pairs = pairs_of(scene, walls, tol, one, hair);
  if (pairs.empty()) return std::nullopt;

  // The walls that are one, each set under its earliest wall, whose surface the others
  // take. Walls that agree to the rounding are left as they stand.
  tolvex::UnionFind sets(walls.size());
  bool joined = false;
  for (const Pair& p : pairs) {
    if (p.apart <= one) joined = sets.join_low(p.a, p.b) || joined;
    if (p.apart > one && near != nullptr) {
      const Wall& a = walls[p.a];
      const Wall& b = walls[p.b];
      near->push_back(NearWalls{a.solid, a.surface, b.solid, b.surface, p.apart, p.at, one});
    }
  }
  if (!joined) return std::nullopt;

  // Per solid, the sets its moving walls belong to, and per corner of those walls its sets.
  std::vector<std::uint32_t> set_of(walls.size());
  for (std::uint32_t w = 0; w < walls.size(); ++w) set_of[w] = sets.find(w);
  // The corners already in place on each set's surface: a later corner within `one` of
  // one of its sets' takes it (a cone's apex, the corners of two walls faceted alike).
  HashGrid<std::pair<Vec3, std::uint32_t>, 3> placed(lo, 2.0 * one);
  const auto nearest_placed = [&](const Vec3& p, const std::vector<std::uint32_t>& in) {
    const auto c = placed.key_of(p);
    std::optional<Vec3> best;
    double best_d2 = one * one;
    geom::keys<3>({c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1}, [&](const CellKey<3>& key) {
      for (const auto& [w, set] : placed.at(key)) {
        if (!std::binary_search(in.begin(), in.end(), set)) continue;
        const double d2 = vec::dist2(w, p);
        if (d2 <= best_d2 && (!best || d2 < best_d2 || w < *best)) {
          best = w;
          best_d2 = d2;
        }
      }
    });
    return best;
  };
  std::vector<std::uint8_t> heads(walls.size(), 0);
  for (std::uint32_t w = 0; w < walls.size(); ++w) {
    if (set_of[w] != w) heads[set_of[w]] = 1;
  }
  for (std::uint32_t w = 0; w < walls.size(); ++w) {
    if (!heads[w]) continue;
    for (const Vec3& c : walls[w].corners) placed.insert(c, {c, w});
  }

  Scene out;
  bool changed = false;
  out.regions = scene.regions;
  out.last_region = scene.last_region;
  out.sheets = scene.sheets;
  out.solids.reserve(scene.solids.size());
  std::size_t first = 0;
  for (std::uint32_t s = 0; s < scene.solids.size(); ++s) {
    std::size_t end = first;
    while (end < walls.size() && walls[end].solid == s) ++end;
    std::map<Vec3, std::vector<std::uint32_t>> corners;
    for (std::size_t w = first; w < end; ++w) {
      if (set_of[w] == w) continue;
      for (const Vec3& c : walls[w].corners) corners[c].push_back(set_of[w]);
    }
    std::unordered_map<std::array<std::uint64_t, 3>, Vec3, tolvex::WordsHash> moves;
    struct Placed {
      Vec3 from;
      Vec3 to;
      std::uint32_t set;
    };
    std::vector<Placed> now_placed;
    for (auto& [p, in] : corners) {
      std::sort(in.begin(), in.end());
      in.erase(std::unique(in.begin(), in.end()), in.end());
      Vec3 q = p;
      if (const auto taken = nearest_placed(p, in)) {
        q = *taken;
      } else {
        double off = 0.0;
        for (const std::uint32_t set : in) off = std::fmax(off, std::fabs(offset(kind_of(scene, walls[set]), p)));
        // A corner on two surfaces (where a rod's side meets its end) goes onto both: each
        // move leaves it off the other by the square of the angle it makes with it.
        for (int round = 0; round < 2 && off > tol; ++round) {
          for (const std::uint32_t set : in) q = onto(kind_of(scene, walls[set]), q);
        }
      }
      if (q != p) {
        moves.emplace(std::array<std::uint64_t, 3>{tolvex::bits_key(p[0]), tolvex::bits_key(p[1]), tolvex::bits_key(p[2])},
                      q);
      }
      for (const std::uint32_t set : in) now_placed.push_back({p, q, set});
    }

    const Faceted& f = scene.solids[s];
    const auto moved = [&moves](const Vec3& p) {
      const auto it =
          moves.find(std::array<std::uint64_t, 3>{tolvex::bits_key(p[0]), tolvex::bits_key(p[1]), tolvex::bits_key(p[2])});
      return it == moves.end() ? p : it->second;
    };
    // A solid thinner than the hair it would close (a box a billionth thick against
    // another's face) is no wall to move: its own triangles would fold or vanish.
    const bool folds = std::any_of(f.tris.begin(), f.tris.end(), [&](const csg::Tri& t) {
      const csg::Tri u{moved(t.a), moved(t.b), moved(t.c)};
      if (u.a == t.a && u.b == t.b && u.c == t.c) return false;
      const Vec3 n = vec::cross(sub(t.b, t.a), sub(t.c, t.a));
      return u.is_degenerate() || !(dot(n, vec::cross(sub(u.b, u.a), sub(u.c, u.a))) > 0.0);
    });
    for (const Placed& c : now_placed) {
      const Vec3& q = folds ? c.from : c.to;
      placed.insert(q, {q, c.set});
    }
    if (moves.empty() || folds) {
      out.solids.push_back(f);
    } else {
      changed = true;
      Faceted g = f.with_points(moved);
      for (std::size_t w = first; w < end; ++w) {
        if (set_of[w] == w) continue;
        g.surfaces[walls[w].surface] = taken_kind(kind_of(scene, walls[set_of[w]]), f.surfaces[walls[w].surface]);
      }
      out.solids.push_back(std::move(g));
    }
    first = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::vector<WallsApart> walls_apart(const Scene& scene, const TaggedPlc& plc, const std::vector<NearWalls>& near) {
  std::vector<WallsApart> out;
  // The triangle boxes of the solids asked whether they hold a point, made when first asked.
  std::vector<std::optional<csg::TriBoxes>> grids(scene.solids.size());
  std::vector<csg::Box6> bounds(scene.solids.size());
  const auto inside_faceted = [&](std::size_t s, const Vec3& p) {
    const Faceted& f = scene.solids[s];
    if (!grids[s]) {
      csg::Box6 b{kMax, kMax, kMax, -kMax, -kMax, -kMax};
      for (const csg::Tri& t : f.tris) {
        for (const Vec3* v : {&t.a, &t.b, &t.c}) {
          for (int d = 0; d < 3; ++d) {
            b[d] = std::fmin(b[d], (*v)[d]);
            b[d + 3] = std::fmax(b[d + 3], (*v)[d]);
          }
        }
      }
      const double pad = 1e-9 * std::fmax(csg::longest_side(b), std::numeric_limits<double>::min());
      for (int d = 0; d < 3; ++d) {
        b[d] -= pad;
        b[d + 3] += pad;
      }
      bounds[s] = b;
      grids[s] = csg::TriBoxes::build(f.tris, pad);
    }
    const csg::Box6& b = bounds[s];
    for (int d = 0; d < 3; ++d) {
      if (!(b[d] <= p[d] && p[d] <= b[d + 3])) return false;
    }
    const exact::Prepared3 q = exact::Prepared3::prepare(exact::Point3(p));
    return csg::point_inside_solid(q, p, f.tris, *grids[s], b);
  };

  for (const NearWalls& n : near) {
    if (out.size() >= 8) break;
    std::vector<Wall> walls;
    walls_of_solid(scene, n.solid, n.surface, walls);
    walls_of_solid(scene, n.other, n.other_surface, walls);
    if (walls.size() != 2) continue;
    const Wall* wa = &walls[0];
    const Wall* wb = &walls[1];
    const SurfaceKind& ka = kind_of(scene, *wa);
    const SurfaceKind& kb = kind_of(scene, *wb);

    // Over where they face each other: whether a face of the complex lies strictly between
    // two planes (where they end, the sides of the solids across the hair), and whether
    // each wall keeps triangles between two regions there.
    Box facing{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
    const Box ba = padded(wa->box, n.apart + wa->sag), bb = padded(wb->box, n.apart + wb->sag);
    for (int d = 0; d < 3; ++d) {
      facing.min[d] = std::fmax(ba.min[d], bb.min[d]);
      facing.max[d] = std::fmin(ba.max[d], bb.max[d]);
    }
    const auto surface_of = [&](std::uint32_t solid, std::uint32_t role) {
      for (std::uint32_t k = 0; k < plc.surface_solids.size() && k < plc.surface_roles.size(); ++k) {
        if (plc.surface_solids[k] == solid && plc.surface_roles[k] == role) return k;
      }
      return kNoSolid;
    };
    const std::uint32_t sa = surface_of(n.solid, n.surface), sb = surface_of(n.other, n.other_surface);
    const bool planes = ka.tag() == SurfaceKind::kPlane;
    const double along = planes && dot(ka.plane()->second, kb.plane()->second) < 0.0 ? -1.0 : 1.0;
    const double eps = n.apart / 8.0;
    const auto strictly_between = [&](const Vec3& x) {
      const double xa = offset(ka, x), xb = along * offset(kb, x);
      return (xa > eps && xb < -eps) || (xa < -eps && xb > eps);
    };
    bool kept_a = false, kept_b = false, inside = false;
    for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
      const auto& r = checked(plc.regions, t);
      if (r[0] == r[1]) continue;
      const auto& k = plc.triangles[t];
      const Vec3& a = checked(plc.vertices, k[0]);
      const Vec3& b = checked(plc.vertices, k[1]);
      const Vec3& c = checked(plc.vertices, k[2]);
      bool meets = true;
      for (int d = 0; d < 3; ++d) {
        meets = meets && std::fmin(a[d], std::fmin(b[d], c[d])) <= facing.max[d] &&
                std::fmax(a[d], std::fmax(b[d], c[d])) >= facing.min[d];
      }
      if (!meets) continue;
      const std::uint32_t on = checked(plc.surfaces, t);
      kept_a = kept_a || on == sa;
      kept_b = kept_b || on == sb;
      if (planes && !inside) {
        for (const Vec3& x : {a, b, c, vec::centroid(a, b, c), scale(add(a, b), 0.5), scale(add(b, c), 0.5),
                              scale(add(c, a), 0.5)}) {
          inside = inside || strictly_between(x);
        }
      }
    }
    // Planes a hair apart keep apart as they stand, two meshes of them with nothing between
    // (a box a hair above the plate it stands over); curved walls that both bound regions
    // there are meshed on their surfaces, whose chords sag far across the hair.
    const bool followed = planes ? inside : kept_a && kept_b;
    if (!followed) continue;
    const double side_a = outward(scene, *wa), side_b = outward(scene, *wb);
    // The region at p: that of the last solid holding it (a void's is 0), the two walls'
    // solids told by the side of their surfaces, which their facets only stand for.
    const auto region_at = [&](const Vec3& p) -> RegionTag {
      for (std::size_t s = scene.solids.size(); s-- > 0;) {
        bool in = false;
        if (s == n.solid) {
          in = side_a * offset(ka, p) < 0.0;
        } else if (s == n.other) {
          in = side_b * offset(kb, p) < 0.0;
        } else {
          in = inside_faceted(s, p);
        }
        if (in) return checked(scene.regions, s);
      }
      return 0;
    };
    // A point in the middle of the hair where the two walls face each other, nearest the
    // place where they lie farthest apart: from the centroid of a facet of one wall laid
    // onto its surface across to the other's surface, where that lies on the other wall
    // (within its facets' stray of them). Not from a corner, which may lie on the edge
    // where two walls meet side by side; none where they only meet so. Walls a hair off
    // each other's axis or centre face each other with a gap on one side and an overlap on
    // the other: the place tells which it names.
    WallTrees trees(scene, walls);
    std::optional<Vec3> middle;
    double nearest = kInf;
    const auto face_across = [&](std::uint32_t to, const Vec3& from_point, const SurfaceKind& kf) {
      const Vec3 on = nearest_on(kf, from_point);
      const Vec3 foot = nearest_on(kind_of(scene, walls[to]), on);
      const double reach = walls[to].sag + n.joined;
      const double d2 = vec::dist2(on, n.at);
      if (d2 < nearest && trees.dist2(to, foot) <= reach * reach) {
        middle = scale(add(on, foot), 0.5);
        nearest = d2;
      }
    };
    for (std::uint32_t to = 0; to < 2; ++to) {
      const Wall& from = walls[1 - to];
      const SurfaceKind& kf = kind_of(scene, from);
      for (const std::uint32_t k : from.tris) {
        const csg::Tri& t = scene.solids[from.solid].tris[k];
        face_across(to, vec::centroid(t.a, t.b, t.c), kf);
      }
    }
    using Between = WallsApart::Between;
    const Between held = !middle ? Between::Step : region_at(*middle) == 0 ? Between::Gap : Between::Overlap;

    out.push_back(WallsApart{n.solid, n.surface, n.other, n.other_surface, ka.tag(), n.apart, n.at, held,
                             n.joined});
  }
  return out;
}

}  // namespace tolvex::geom::detail
