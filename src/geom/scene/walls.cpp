// Walls of two bodies that lie on one plane, cylinder, cone, sphere or torus, but for a
// hair, and corners of one body on the wall of another. A plug a hair wider than its seat,
// a rod a hair off its bore's floor, a box sunk a hair into the plate it stands on, a ball
// a hair smaller than its pocket, a sheet laid a hair off a face, a cone standing on its
// tip a hair into a plate: the two were meant to meet, and the files and the user's
// arithmetic wrote them a few digits short. Left as they are, the exact arrangement keeps
// both: the faces where the walls end (the side of the rod between the two floors, the
// sides of the box inside the plate) come out a hair wide, curved walls of two facetings
// cross each other all round, and a tip leaves a hole a hair wide in the face below it, so
// that the hair is filled with slivers, or left as a void between facets, which no mesh of
// a sensible size can follow.
//
// One rule holds whatever the kind and whichever way the walls are off (radius, angle,
// apex, axis, a lift along the axis, a parallel or tilted plane). Every pair of walls of
// two bodies on one surface kind is measured where they face each other, by the farthest
// a corner of either that faces the other (its foot on the other's surface lies on the
// other wall) lies from the other's surface; every corner of a body that faces the wall of
// another is measured likewise. Against the model's size alone, wherever it stands:
// - within kOneWall of it (1e-9) the two are one: the corners of the later wall move onto
//   the earlier one's surface (onto a corner of it, where one lies as close), and the
//   later wall takes that surface, so that the rest of the assembly sees the two exactly
//   on one surface, as it sees walls that were drawn so; where only parts of the two face
//   each other, the corners of each part move onto the other's surface; a corner moves
//   onto the wall;
// - within kMeasured of it (1e-4, and walls written at it whichever way their rounding
//   puts them; corners within kHair, 1e-6) the pair is kept, and once
//   the complex is built it is told (walls_apart) where a mesh would have to follow the
//   hair: a face of the complex lies inside it, a region fills it between walls that both
//   bound regions, or two curved walls both bound regions there, so that the chords of
//   their meshes stray across it. Whether a mesh of the asked sizes can follow it is the
//   mesher's to judge (within kHair every such hair; further, a gap or a layer);
// - further apart, the walls are left as they are.
// The widths never fall below the snap's tolerance, which is what the rounding of the
// coordinates needs far from the origin. Walls that agree to it are left to the snap and
// the shared contacts.
//
// The same holds for two walls of one solid that face each other across it (a slab a hair
// thick: within one wall's width all over it has no thickness and goes), for a corner a
// hair off a wall with a region between (a sheet's edge just above a face), and for the
// corners of a curved wall where it touches a plane (a rod or a torus lying on a plate, a
// sheet along a rod), measured up to kMeasured where they reach across the plane.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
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
#include "geom/scene/hair_widths.hpp"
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

// The scene's solids, then its sheets: the bodies whose walls are measured.
class Bodies {
 public:
  explicit Bodies(const Scene& scene) : scene_(scene) {
    std::uint32_t first = 0;
    for (std::uint32_t b = 0; b < size(); ++b) {
      first_surface_.push_back(first);
      first += static_cast<std::uint32_t>((*this)[b].surfaces.size());
    }
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(scene_.solids.size() + scene_.sheets.size()); }
  std::uint32_t solids() const { return static_cast<std::uint32_t>(scene_.solids.size()); }
  bool sheet(std::uint32_t b) const { return b >= solids(); }
  const Faceted& operator[](std::uint32_t b) const {
    return b < solids() ? checked(scene_.solids, b) : checked(scene_.sheets, b - solids()).first;
  }
  // The index in the complex's surface kinds of body b's surface kind `role`.
  SurfaceRef surface(std::uint32_t b, std::uint32_t role) const { return checked(first_surface_, b) + role; }
  const Scene& scene() const { return scene_; }

 private:
  const Scene& scene_;
  std::vector<std::uint32_t> first_surface_;
};

// Whether a surface kind is one whose walls are measured: a plane, cylinder, sphere, cone
// or torus with a direction, a radius or a slope.
bool wall_kind(const SurfaceKind& k) {
  const auto nonzero = [](const Vec3& v) { return dot(v, v) > 0.0 && std::isfinite(dot(v, v)); };
  if (k.as<SurfaceKind::Plane>() != nullptr) return k.plane().has_value();
  if (const auto* c = k.as<SurfaceKind::Cylinder>()) return c->radius > 0.0 && nonzero(c->axis);
  if (const auto* s = k.as<SurfaceKind::Sphere>()) return s->radius > 0.0 && std::isfinite(s->radius);
  if (const auto* c = k.as<SurfaceKind::Cone>()) return c->slope > 0.0 && std::isfinite(c->slope) && nonzero(c->axis);
  if (const auto* t = k.as<SurfaceKind::Torus>()) {
    return t->minor_radius > 0.0 && t->major_radius > 0.0 && std::isfinite(t->major_radius) && nonzero(t->axis);
  }
  return false;
}

double offset(const SurfaceKind& k, const Vec3& p) { return surface_offset(k, p).value_or(kInf); }

// The smaller radius of curvature of a wall's surface at p: its bend across the hair, on
// which the sag of a chord of a given length depends. +inf for a plane.
double bend_radius(const SurfaceKind& k, const Vec3& p) {
  if (const auto* c = k.as<SurfaceKind::Cylinder>()) return c->radius;
  if (const auto* s = k.as<SurfaceKind::Sphere>()) return s->radius;
  if (const auto* t = k.as<SurfaceKind::Torus>()) return t->minor_radius;
  if (const auto* c = k.as<SurfaceKind::Cone>()) {
    // Across the generators the wall bends as its ring does, seen along the normal.
    const double r = vec::norm(about_axis(p, c->origin, c->axis).radial);
    return r * std::sqrt(1.0 + c->slope * c->slope);
  }
  return kInf;
}

// The triangles of one body on one of its wall kinds: their distinct corners, box, and how
// far their facets stray from the surface (at their edges' middles and centroids, where
// chords sag deepest).
struct Wall {
  std::uint32_t body = 0;
  std::uint32_t surface = 0;
  std::vector<std::uint32_t> tris;
  std::vector<Vec3> corners;
  Box box{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
  double sag = 0.0;
};

const SurfaceKind& kind_of(const Bodies& bodies, const Wall& w) { return checked(bodies[w.body].surfaces, w.surface); }

Wall wall_of(const Faceted& f, std::uint32_t body, std::uint32_t surface, std::vector<std::uint32_t> tris) {
  Wall w;
  w.body = body;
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

// The walls of body b, by surface index.
void walls_of_body(const Bodies& bodies, std::uint32_t b, std::vector<Wall>& out) {
  const Faceted& f = bodies[b];
  std::map<std::uint32_t, std::vector<std::uint32_t>> on;
  for (std::size_t k = 0; k < f.tris.size(); ++k) {
    const std::uint32_t at = checked(f.tri_surface, k);
    if (wall_kind(checked(f.surfaces, at))) on[at].push_back(static_cast<std::uint32_t>(k));
  }
  for (auto& [at, tris] : on) out.push_back(wall_of(f, b, at, std::move(tris)));
}

Box padded(const Box& b, double pad) {
  return {{b.min[0] - pad, b.min[1] - pad, b.min[2] - pad}, {b.max[0] + pad, b.max[1] + pad, b.max[2] + pad}};
}

bool holds(const Box& b, const Vec3& p) {
  for (int d = 0; d < 3; ++d) {
    if (!(b.min[d] <= p[d] && p[d] <= b.max[d])) return false;
  }
  return true;
}

// The box tree of a wall's triangles, made when first asked for.
class WallTrees {
 public:
  WallTrees(const Bodies& bodies, const std::vector<Wall>& walls) : bodies_(bodies), walls_(walls), trees_(walls.size()) {}

  // The squared distance from p to the nearest triangle of wall w.
  double dist2(std::uint32_t w, const Vec3& p) { return nearest_of(w, p).value; }

  // The triangle of wall w nearest p, by its index in the body.
  std::uint32_t nearest(std::uint32_t w, const Vec3& p) { return walls_[w].tris[nearest_of(w, p).item]; }

  // Whether p, lying `off` from wall w's surface, faces the wall: its foot on the surface
  // lies on the wall's triangles, within their stray from the surface and `slack`.
  bool faces(std::uint32_t w, const Vec3& p, double off, double slack) {
    const double reach = std::fabs(off) + walls_[w].sag + slack;
    return holds(padded(walls_[w].box, reach), p) && dist2(w, p) <= reach * reach;
  }

 private:
  // The wall's triangle nearest p (the item, an index into its `tris`) and its squared
  // distance.
  Bvh::Best nearest_of(std::uint32_t w, const Vec3& p) {
    const Faceted& f = bodies_[walls_[w].body];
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
    return trees_[w]->nearest(p, [&](std::uint32_t i) {
      const csg::Tri& t = f.tris[tris[i]];
      return vec::dist2(p, closest_on_triangle(p, t.a, t.b, t.c));
    });
  }

  const Bodies& bodies_;
  const std::vector<Wall>& walls_;
  std::vector<std::optional<Bvh>> trees_;
};

using Widths = HairWidths;

// How far apart two directions of two walls on one surface may turn: walls a hair apart
// over any stretch of a sensible length lie far closer to parallel.
constexpr double kTurn = 1e-3;

// How far apart the normals of a curved wall at a corner and of a plane may turn for the
// wall to touch the plane there: a ring or generator of a wall of a few dozen facets round
// lies within half a facet's turn of where the surface touches.
constexpr double kTouching = 0.1;

// Whether two walls of one kind lie along one another: planes parallel, the axes of
// cylinders, cones and tori parallel (a sphere has none).
bool aligned(const SurfaceKind& a, const SurfaceKind& b) {
  const auto parallel = [](const Vec3& u, const Vec3& v) {
    const double l = vec::norm(u) * vec::norm(v);
    return l > 0.0 && vec::norm(vec::cross(u, v)) <= kTurn * l;
  };
  if (const auto pa = a.plane()) return b.plane() && parallel(pa->second, b.plane()->second);
  if (const auto* c = a.as<SurfaceKind::Cylinder>()) return parallel(c->axis, b.as<SurfaceKind::Cylinder>()->axis);
  if (const auto* c = a.as<SurfaceKind::Cone>()) return parallel(c->axis, b.as<SurfaceKind::Cone>()->axis);
  if (const auto* t = a.as<SurfaceKind::Torus>()) return parallel(t->axis, b.as<SurfaceKind::Torus>()->axis);
  return true;
}

// How near the surface of a curved wall comes to a plane through o with unit normal n
// from the side `side` points to (+1: the side n points to), where it comes nearest:
// negative where it reaches across. None for a surface that runs on across the plane (a
// cylinder whose axis is not parallel to it, a cone opening towards it).
std::optional<double> nearest_to_plane(const SurfaceKind& k, const Vec3& o, const Vec3& n, double side) {
  const auto d = [&](const Vec3& p) { return side * dot(sub(p, o), n); };
  // The part of n square to an axis, in length.
  const auto across = [&](const Vec3& axis) {
    const Vec3 a = vec::unit_or(axis, Vec3{0.0, 0.0, 0.0});
    return vec::norm(sub(n, scale(a, dot(n, a))));
  };
  if (const auto* s = k.as<SurfaceKind::Sphere>()) return d(s->origin) - s->radius;
  if (const auto* c = k.as<SurfaceKind::Cylinder>()) {
    // A ring of the tube round a line: its nearest point lies the radius nearer than the
    // line, which must run along the plane.
    if (!(across(c->axis) >= 1.0 - kTurn)) return std::nullopt;
    return d(c->origin) - c->radius;
  }
  if (const auto* t = k.as<SurfaceKind::Torus>()) {
    // A tube round a circle: the circle's nearest point, the minor radius nearer.
    return d(t->origin) - t->major_radius * across(t->axis) - t->minor_radius;
  }
  if (const auto* c = k.as<SurfaceKind::Cone>()) {
    // From the apex along the generators a + slope u: none turns towards the plane.
    const Vec3 a = vec::unit_or(c->axis, Vec3{0.0, 0.0, 0.0});
    const double turn = (side * dot(n, a) - c->slope * across(c->axis)) / std::sqrt(1.0 + c->slope * c->slope);
    if (!(turn >= -kTurn)) return std::nullopt;
    return d(c->origin);
  }
  return std::nullopt;
}

// Two walls of different bodies on one surface kind, the earlier body's first: the
// farthest any corner of either lies from the other's surface, the farthest a corner of
// either that faces the other does, that corner, and the corners of each that face the
// other within one wall's width.
struct Pair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  double all = 0.0;
  double facing = 0.0;
  Vec3 at{};
  bool at_b = false;
  bool b_all_facing = true;
  bool one_surface = false;  // on one surface: neither joined nor measured
  std::vector<Vec3> a_facing;
  std::vector<Vec3> b_facing;
};

// The pairs of walls further apart than the snap's tolerance that face each other within
// kMeasured where they face: some corner of one faces the other, and every corner that faces
// it lies within that of it. In the order of the later wall, then the earlier. With `own`,
// the pairs of walls of one solid instead (the top and bottom of a slab), the earlier
// surface first.
std::vector<Pair> pairs_of(const Bodies& bodies, const std::vector<Wall>& walls, WallTrees& trees, const Widths& w,
                           bool own = false) {
  std::vector<Pair> out;
  if (walls.size() < 2) return out;
  std::vector<Box> boxes;
  std::vector<std::array<double, 3>> centres;
  for (const Wall& x : walls) {
    boxes.push_back(padded(x.box, w.measured));
    centres.push_back(scale(add(x.box.min, x.box.max), 0.5));
  }
  const Bvh bvh = Bvh::build(boxes, centres);
  std::vector<std::uint32_t> met;
  for (std::uint32_t j = 0; j < walls.size(); ++j) {
    const Wall& wj = walls[j];
    const SurfaceKind& kj = kind_of(bodies, wj);
    met.clear();
    bvh.meeting(boxes[j], met);
    std::sort(met.begin(), met.end());
    for (const std::uint32_t i : met) {
      const Wall& wi = walls[i];
      const SurfaceKind& ki = kind_of(bodies, wi);
      if (!(own ? wi.body == wj.body && i < j && !bodies.sheet(wi.body) : wi.body < wj.body) || ki.tag() != kj.tag()) {
        continue;
      }
      // Cones opening opposite ways are two surfaces, wherever their apexes lie; and walls
      // whose planes or axes turn apart are no one surface, however small one of them is
      // (the side of a layer a hair thick standing on the plate).
      if (const auto* c = ki.as<SurfaceKind::Cone>(); c != nullptr && !(dot(c->axis, kj.as<SurfaceKind::Cone>()->axis) > 0.0)) {
        continue;
      }
      if (!aligned(ki, kj)) continue;
      Pair pair;
      pair.a = i;
      pair.b = j;
      // Walls on one surface are one, whatever their corners' stray from it: the corners
      // of either body on the other's wall are theirs, not a corner's through a wall.
      if (one_surface(ki, kj, w.tol, w.size)) {
        pair.one_surface = true;
        out.push_back(std::move(pair));
        continue;
      }
      const double limit = w.measured;
      bool any = false;
      // Every corner of `from` against the surface of `to`: false as soon as one that faces
      // `to` lies beyond the limit. Corners that far off are asked whether they face `to`
      // before the others, so that walls that only meet at an angle are dropped at once.
      const auto measure = [&](const Wall& from, std::uint32_t to, const SurfaceKind& onto, bool is_b) {
        std::vector<double> offs(from.corners.size());
        for (std::size_t k = 0; k < from.corners.size(); ++k) {
          offs[k] = std::fabs(offset(onto, from.corners[k]));
          pair.all = std::fmax(pair.all, offs[k]);
        }
        for (std::size_t k = 0; k < from.corners.size(); ++k) {
          if (offs[k] > limit && trees.faces(to, from.corners[k], offs[k], w.one)) return false;
        }
        for (std::size_t k = 0; k < from.corners.size(); ++k) {
          const Vec3& c = from.corners[k];
          if (offs[k] > limit) {
            if (is_b) pair.b_all_facing = false;
            continue;
          }
          if (!trees.faces(to, c, offs[k], w.one)) {
            if (is_b) pair.b_all_facing = false;
            continue;
          }
          any = true;
          if (offs[k] > pair.facing) {
            pair.facing = offs[k];
            pair.at = c;
            pair.at_b = is_b;
          }
          if (offs[k] <= w.one && offs[k] > w.tol) (is_b ? pair.b_facing : pair.a_facing).push_back(c);
        }
        return true;
      };
      if (!measure(wj, i, ki, true) || !measure(wi, j, kj, false)) continue;
      // Walls that agree to the rounding are the snap's and the shared contacts'.
      if (!any || !(pair.all > w.tol)) continue;
      out.push_back(std::move(pair));
    }
  }
  return out;
}

// p moved onto the surface of a plane, cylinder, sphere, cone or torus: a plane's along
// its normal (onto its exact coordinate where the normal is an axis), a cylinder's and a
// sphere's straight out from the axis or centre, a cone's across its axis at p's height
// where it rises at least as fast as it widens, else along the axis at p's offset, so that
// a cap square to the axis, or a wall round it, keeps its corners; a torus's straight out
// from its tube's centre circle. A point on the axis stays as it is.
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

// The point of the surface of a wall kind nearest p: its foot, or where that is not one
// point (p on the axis or at the centre), the point in the kind's reference direction; a
// cone's apex for a point beyond it.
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
  if (const auto* t = kind.as<SurfaceKind::Torus>()) {
    // Off the tube's centre circle in the reference direction, towards p.
    const Vec3 x = about(t->origin, t->axis, t->reference).second;
    const Vec3 centre = add(t->origin, scale(x, t->major_radius));
    return add(centre, scale(vec::unit_or(sub(p, centre), x), t->minor_radius));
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

// The side of the body that the surface's normal points to at a wall: +1 out of it, -1
// into it, by the area of the wall's triangles.
double outward(const Bodies& bodies, const Wall& w) {
  const Faceted& f = bodies[w.body];
  const SurfaceKind& kind = kind_of(bodies, w);
  double sum = 0.0;
  for (const std::uint32_t k : w.tris) {
    const csg::Tri& t = f.tris[k];
    const Vec3 n = vec::cross(sub(t.b, t.a), sub(t.c, t.a));
    if (const auto s = surface_normal(kind, vec::centroid(t.a, t.b, t.c))) sum += dot(n, *s);
  }
  return sum < 0.0 ? -1.0 : 1.0;
}

using PosKey = std::array<std::uint64_t, 3>;
PosKey pos_key(const Vec3& p) { return {tolvex::bits_key(p[0]), tolvex::bits_key(p[1]), tolvex::bits_key(p[2])}; }

// Where a corner of a body goes: onto the surfaces of the join sets it belongs to (whose
// placed corners it may take), and onto further surfaces of walls it faces.
struct Target {
  std::vector<std::uint32_t> sets;
  std::vector<const SurfaceKind*> kinds;
};

}  // namespace

std::optional<Scene> one_walls(const Scene& scene, std::vector<NearWalls>* near) {
  const Bodies bodies(scene);
  if (bodies.size() < 2) return std::nullopt;
  const auto [lo, hi] = corner_box(scene);
  const Widths w = hair_widths(lo, hi);

  std::vector<Wall> walls;
  for (std::uint32_t b = 0; b < bodies.size(); ++b) walls_of_body(bodies, b, walls);
  WallTrees trees(bodies, walls);
  const std::vector<Pair> pairs = pairs_of(bodies, walls, trees, w);

  // The walls that are one all over, each set under its earliest wall, whose surface the
  // others take; where only parts of two walls face each other, those parts' corners move
  // onto the other's surface. Pairs further apart are told.
  tolvex::UnionFind sets(walls.size());
  std::vector<std::map<Vec3, std::vector<const SurfaceKind*>>> extra(bodies.size());
  // Walls of two bodies measured as a pair, by (wall, other body): a corner of the one body
  // on the other's wall is then the pair's, not a corner's of its own.
  std::set<std::pair<std::uint32_t, std::uint32_t>> paired;
  // Walls on one surface are one wall only where they lie: the corners of each are the
  // pair's against the other, and every other corner of the body is measured against it
  // as any corner is (a keel of a body standing on a plate, reaching into the plate).
  std::set<std::pair<std::uint32_t, Vec3>> on_one;
  bool moved = false;
  for (const Pair& p : pairs) {
    if (p.one_surface) {
      for (const Vec3& c : walls[p.b].corners) on_one.insert({p.a, c});
      for (const Vec3& c : walls[p.a].corners) on_one.insert({p.b, c});
      continue;
    }
    paired.insert({p.a, walls[p.b].body});
    paired.insert({p.b, walls[p.a].body});
    const Wall& a = walls[p.a];
    const Wall& b = walls[p.b];
    if (p.all <= w.one || (p.facing <= w.one && p.b_all_facing)) {
      moved = sets.join_low(p.a, p.b) || moved;
    } else if (p.facing <= w.one) {
      for (const Vec3& c : p.b_facing) extra[b.body][c].push_back(&kind_of(bodies, a));
      for (const Vec3& c : p.a_facing) extra[a.body][c].push_back(&kind_of(bodies, b));
      moved = moved || !p.a_facing.empty() || !p.b_facing.empty();
    } else if (near != nullptr) {
      NearWalls n{a.body, a.surface, b.body, b.surface, p.facing, p.at, w.one, false, p.at_b, w.rounding, w.hair};
      n.bound = p.facing > w.bound;
      near->push_back(n);
    }
  }

  // Walls of one solid a hair apart where they face each other: the solid, or a part of
  // it, is a hair thick (a slab), or a slot a hair wide runs into it. A solid that lies
  // within one wall's width of one of its walls all over has no thickness at the model's
  // size: its walls are one and it goes, as the layer between two bodies a hair apart
  // goes when their walls are made one. Any other such pair is told.
  // A wall paired with another body's already tells the hair (a layer lying on a plate).
  std::vector<std::uint8_t> in_pair(walls.size(), 0);
  for (const Pair& p : pairs) in_pair[p.a] = in_pair[p.b] = 1;
  std::vector<std::uint8_t> gone(bodies.size(), 0);
  for (const Pair& p : pairs_of(bodies, walls, trees, w, true)) {
    const Wall& a = walls[p.a];
    const Wall& b = walls[p.b];
    if (gone[a.body] || in_pair[p.a] || in_pair[p.b]) continue;
    // Only walls turned against each other there, as the two sides of a slab or of a slot
    // are: two faces of one surface turned alike (a cone the file split in two, a hair
    // apart) continue each other.
    const auto normal_at = [&](std::uint32_t wall) {
      const csg::Tri& t = bodies[walls[wall].body].tris[trees.nearest(wall, p.at)];
      return vec::cross(sub(t.b, t.a), sub(t.c, t.a));
    };
    if (!(dot(normal_at(p.a), normal_at(p.b)) < 0.0)) continue;
    if (p.all <= w.one) {
      const SurfaceKind& kind = kind_of(bodies, a);
      const auto& tris = bodies[a.body].tris;
      // Every corner on one curved surface does not make a solid flat: a rod whose side the
      // file split in two, its caps fanned from their rims, or a ball or a torus split so,
      // has all its corners on its side and is as thick as it is wide. Only one that also
      // encloses no more than a wall's width times its area has no thickness.
      // About a corner of the solid, so that one far from the origin keeps its digits.
      const Vec3 o = tris.empty() ? Vec3{} : tris.front().a;
      double volume = 0.0;
      double area = 0.0;
      for (const csg::Tri& t : tris) {
        const Vec3 n = vec::cross(sub(t.b, t.a), sub(t.c, t.a));
        volume += dot(sub(t.a, o), n) / 6.0;
        area += vec::norm(n) / 2.0;
      }
      const bool flat = 2.0 * std::fabs(volume) <= w.one * area &&
                        std::all_of(tris.begin(), tris.end(), [&](const csg::Tri& t) {
                          return std::fabs(offset(kind, t.a)) <= w.one && std::fabs(offset(kind, t.b)) <= w.one &&
                                 std::fabs(offset(kind, t.c)) <= w.one;
                        });
      if (flat) {
        gone[a.body] = 1;
        moved = true;
        continue;
      }
    }
    // Walls on one surface are one wall: nothing lies between them to tell.
    if (p.one_surface) continue;
    if (near != nullptr) {
      NearWalls n{a.body, a.surface, b.body, b.surface, p.facing, p.at, w.one, false, p.at_b, w.rounding, w.hair};
      n.bound = p.facing > w.bound;
      near->push_back(n);
    }
  }

  // Per wall, its join set; the corners of the walls that move with a set, and of the
  // earliest walls that the sets move onto, are the sets'.
  std::vector<std::uint32_t> set_of(walls.size());
  for (std::uint32_t i = 0; i < walls.size(); ++i) set_of[i] = sets.find(i);
  std::vector<std::uint8_t> heads(walls.size(), 0);
  for (std::uint32_t i = 0; i < walls.size(); ++i) {
    if (set_of[i] != i) heads[set_of[i]] = 1;
  }
  std::vector<std::set<Vec3>> taken(bodies.size());
  for (std::uint32_t i = 0; i < walls.size(); ++i) {
    if (set_of[i] != i || heads[i]) taken[walls[i].body].insert(walls[i].corners.begin(), walls[i].corners.end());
  }
  for (std::uint32_t b = 0; b < bodies.size(); ++b) {
    for (const auto& [c, kinds] : extra[b]) taken[b].insert(c);
  }

  // A corner of one body facing the wall of another, not a corner of a wall measured with
  // it: within one wall's width it moves onto the wall; within a hair it is told, the
  // farthest such corner of a body once per wall. A corner of a curved wall that touches a
  // plane there (a cylinder or a torus lying on a plate, a ball on it, a sheet along a
  // rod's side: the curved wall's normal at the corner along the plane's) is told up to
  // kMeasured, as walls of one kind are, where it reaches across the plane: the two then
  // leave a lens between them whose edges meet at a grazing angle (one stopping short of
  // it leaves a layer tapering to nothing, which a mesh fills with its slivers); and within
  // one wall's width it moves onto the plane whichever body came first, since the plane
  // does not move and the curved wall keeps its surface but for the corner.
  std::vector<Box> boxes;
  std::vector<std::array<double, 3>> centres;
  for (const Wall& x : walls) {
    boxes.push_back(padded(x.box, w.measured));
    centres.push_back(scale(add(x.box.min, x.box.max), 0.5));
  }
  if (!walls.empty()) {
    const Bvh bvh = Bvh::build(boxes, centres);
    std::vector<std::uint32_t> met;
    // Each body's corners, gathered when a corner of another first lies near one of its
    // planes.
    std::vector<std::optional<std::set<Vec3>>> corners_of(bodies.size());
    const auto has_corner = [&](std::uint32_t body, const Vec3& c) {
      std::optional<std::set<Vec3>>& own = corners_of[body];
      if (!own) {
        own.emplace();
        for (const csg::Tri& t : bodies[body].tris) own->insert({t.a, t.b, t.c});
      }
      return own->count(c) != 0;
    };
    std::vector<std::size_t> first_of(bodies.size() + 1, walls.size());
    for (std::size_t i = walls.size(); i-- > 0;) first_of[walls[i].body] = i;
    for (std::size_t b = bodies.size(); b-- > 0;) first_of[b] = std::min(first_of[b], first_of[b + 1]);
    // Whether a solid other than b has the corner c and a wall on `plane` as well: the lens
    // between b's curved wall and the plane is then that solid, as where solids written as
    // fragments share their faces.
    const auto lens_solid = [&](std::uint32_t b, const Vec3& c, const SurfaceKind& plane) {
      for (std::uint32_t k = 0; k < bodies.solids(); ++k) {
        if (k == b || !has_corner(k, c)) continue;
        for (std::size_t i = first_of[k]; i < first_of[k + 1]; ++i) {
          if (kind_of(bodies, walls[i]).tag() != SurfaceKind::kPlane) continue;
          const std::vector<Vec3>& on = walls[i].corners;
          if (std::all_of(on.begin(), on.end(), [&](const Vec3& x) { return std::fabs(offset(plane, x)) <= w.one; })) {
            return true;
          }
        }
      }
      return false;
    };
    std::size_t first_wall = 0;
    for (std::uint32_t b = 0; b < bodies.size(); ++b) {
      const Faceted& f = bodies[b];
      std::size_t end_wall = first_wall;
      while (end_wall < walls.size() && walls[end_wall].body == b) ++end_wall;
      // The curved walls of the body at each of their corners, gathered when a corner first
      // lies near another body's plane.
      std::optional<std::map<Vec3, std::vector<std::uint32_t>>> curved;
      const auto curved_at = [&, from = first_wall, to = end_wall](const Vec3& c) -> const std::vector<std::uint32_t>* {
        if (!curved) {
          curved.emplace();
          for (std::size_t i = from; i < to; ++i) {
            if (kind_of(bodies, walls[i]).tag() == SurfaceKind::kPlane) continue;
            for (const Vec3& x : walls[i].corners) (*curved)[x].push_back(static_cast<std::uint32_t>(i));
          }
        }
        const auto it = curved->find(c);
        return it == curved->end() ? nullptr : &it->second;
      };
      first_wall = end_wall;
      std::vector<Vec3> corners;
      corners.reserve(3 * f.tris.size());
      for (const csg::Tri& t : f.tris) corners.insert(corners.end(), {t.a, t.b, t.c});
      std::sort(corners.begin(), corners.end());
      corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
      struct Farthest {
        double off = 0.0;
        Vec3 at{};
        bool touching = false;
        bool across = false;
        double bend = kInf;
        // How many of the body's corners lie within the hair of the wall.
        int corners = 0;
      };
      std::map<std::uint32_t, Farthest> farthest;
      // The same past the hair: told only for a wall that none within it is near, and for
      // more than one corner.
      std::map<std::uint32_t, Farthest> farther;
      for (const Vec3& c : corners) {
        if (taken[b].count(c) != 0) continue;
        met.clear();
        bvh.meeting(Box{c, c}, met);
        std::sort(met.begin(), met.end());
        for (const std::uint32_t i : met) {
          const Wall& x = walls[i];
          if (x.body == b || paired.count({i, b}) != 0 || on_one.count({i, c}) != 0) continue;
          const SurfaceKind& kind = kind_of(bodies, x);
          const double signed_off = offset(kind, c);
          const double off = std::fabs(signed_off);
          if (!(off > w.tol) || !(off <= w.measured)) continue;
          // Whether the corner's curved wall touches the plane there, and reaches across it:
          // the corner lies beyond the plane the way the curved wall's normal points.
          // Where the curved surface itself touches the plane, to one wall's width, and the
          // corner lies off it no farther than the wall's facets stray (a fillet resting on
          // a plate, a corner of its facets beside the line where it touches), the hair is
          // the facets' and not the geometry's: no hair at all (a corner within one wall's
          // width of it still moves onto it).
          bool touching = false, across = false, facets_only = false;
          double bend = kInf;
          // The distance the geometry keeps there: the curved surface's own nearest approach
          // to the plane, where it stops short of it nearer than the corner does (a fillet
          // a hair above a plate, its facets' corners beside the line farther off).
          double apart = off;
          const auto plane = kind.plane();
          if (const std::vector<std::uint32_t>* own = plane ? curved_at(c) : nullptr) {
            for (const std::uint32_t k : *own) {
              const SurfaceKind& curved = kind_of(bodies, walls[k]);
              const auto n = surface_normal(curved, c);
              if (!n || !(vec::norm(vec::cross(*n, plane->second)) <= kTouching * vec::norm(*n))) continue;
              touching = true;
              across = across || (dot(*n, plane->second) > 0.0) == (signed_off > 0.0);
              bend = std::fmin(bend, bend_radius(curved, c));
              const Vec3 unit = vec::unit_or(plane->second, Vec3{0.0, 0.0, 0.0});
              const auto gap = nearest_to_plane(curved, plane->first, unit, signed_off > 0.0 ? 1.0 : -1.0);
              facets_only = facets_only || (gap && std::fabs(*gap) <= w.one && off > w.one && off <= walls[k].sag + w.one);
              if (gap && *gap > w.one && off <= walls[k].sag + *gap) apart = std::fmin(apart, *gap);
            }
          }
          if (facets_only) continue;
          // Where the lens between the curved wall and the plane is a solid of its own that
          // has the corner too (fragments: the lens a rod lying a little into a box face
          // leaves, bounded by the box's groove and the plane, which meet at its edges
          // exactly), the corner lies off the plane by that solid's own thickness, not
          // across a hair between two bodies.
          const bool lens = touching && across && !lens_solid(b, c, kind);
          // Past the hair, a solid's corners between flat walls only, over another solid's
          // plane, are measured on to kMeasured as well: two or more of them there (a cube
          // standing on an edge) leave a layer between them and the plane that the
          // tetrahedra meet lying flat.
          const bool past = !(off <= w.hair || lens);
          if (past && (!plane || curved_at(c) != nullptr || bodies.sheet(b) || bodies.sheet(x.body))) continue;
          if (!trees.faces(i, c, off, w.one)) continue;
          if (off <= w.one) {
            // The later body's corner moves onto the earlier's wall, as the later wall moves
            // onto the earlier; an earlier corner keeps its place, lest the walls beside it
            // turn off the surfaces they were drawn on, unless its curved wall touches the
            // plane there.
            if (x.body < b || touching) {
              extra[b][c].push_back(&kind);
              moved = true;
            }
          } else {
            Farthest& far = (past ? farther : farthest)[i];
            const int corners = far.corners + 1;
            if (apart > far.off) far = Farthest{apart, c, touching, across, bend};
            far.corners = corners;
          }
        }
      }
      if (near == nullptr) continue;
      for (const auto& [i, found] : farther) {
        if (found.corners > 1 && farthest.count(i) == 0) farthest.emplace(i, found);
      }
      for (const auto& [i, found] : farthest) {
        // Past the bound only the rounding of an edge or corners written at it puts them:
        // told as such, for the mesh to meet as it stands. A lone corner there is not.
        const bool bound = found.off > w.bound;
        if (bound && found.corners == 1) continue;
        const Wall& x = walls[i];
        // The wall is named first; the corner's body is the other.
        NearWalls n{x.body, x.surface, b, 0, found.off, found.at, w.one, true, true, w.rounding, w.hair};
        n.touching = found.touching;
        n.across = found.across;
        n.bend = found.bend;
        n.alone = found.corners == 1;
        n.bound = bound;
        near->push_back(n);
      }
    }
  }
  if (!moved) return std::nullopt;

  // The corners already in place on each set's surface: a later corner within one wall's
  // width of one of its sets' takes it (a cone's apex, the corners of two walls faceted
  // alike).
  HashGrid<std::pair<Vec3, std::uint32_t>, 3> placed(lo, 2.0 * w.one);
  const auto nearest_placed = [&](const Vec3& p, const std::vector<std::uint32_t>& in) {
    const auto c = placed.key_of(p);
    std::optional<Vec3> best;
    double best_d2 = w.one * w.one;
    geom::keys<3>({c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1}, [&](const CellKey<3>& key) {
      for (const auto& [x, set] : placed.at(key)) {
        if (!std::binary_search(in.begin(), in.end(), set)) continue;
        const double d2 = vec::dist2(x, p);
        if (d2 <= best_d2 && (!best || d2 < best_d2 || x < *best)) {
          best = x;
          best_d2 = d2;
        }
      }
    });
    return best;
  };
  for (std::uint32_t i = 0; i < walls.size(); ++i) {
    if (!heads[i]) continue;
    for (const Vec3& c : walls[i].corners) placed.insert(c, {c, i});
  }

  Scene out;
  bool changed = false;
  out.regions = scene.regions;
  out.last_region = scene.last_region;
  out.solids.reserve(scene.solids.size());
  out.sheets.reserve(scene.sheets.size());
  std::size_t first = 0;
  for (std::uint32_t b = 0; b < bodies.size(); ++b) {
    std::size_t end = first;
    while (end < walls.size() && walls[end].body == b) ++end;
    std::map<Vec3, Target> corners;
    for (std::size_t i = first; i < end; ++i) {
      if (set_of[i] == i) continue;
      for (const Vec3& c : walls[i].corners) corners[c].sets.push_back(set_of[i]);
    }
    for (const auto& [c, kinds] : extra[b]) {
      auto& t = corners[c];
      t.kinds.insert(t.kinds.end(), kinds.begin(), kinds.end());
    }
    std::unordered_map<PosKey, Vec3, tolvex::WordsHash> moves;
    struct Placed {
      Vec3 from;
      Vec3 to;
      std::uint32_t set;
    };
    std::vector<Placed> now_placed;
    for (auto& [p, target] : corners) {
      auto& in = target.sets;
      std::sort(in.begin(), in.end());
      in.erase(std::unique(in.begin(), in.end()), in.end());
      std::vector<const SurfaceKind*> kinds;
      for (const std::uint32_t set : in) kinds.push_back(&kind_of(bodies, walls[set]));
      kinds.insert(kinds.end(), target.kinds.begin(), target.kinds.end());
      Vec3 q = p;
      if (const auto found = in.empty() ? std::nullopt : nearest_placed(p, in)) {
        q = *found;
      } else {
        double off = 0.0;
        for (const SurfaceKind* k : kinds) off = std::fmax(off, std::fabs(offset(*k, p)));
        // A corner on two surfaces (where a rod's side meets its end) goes onto both: each
        // move leaves it off the other by the square of the angle it makes with it.
        for (int round = 0; round < 2 && off > w.tol; ++round) {
          for (const SurfaceKind* k : kinds) q = onto(*k, q);
        }
        // On two planes of the sets, onto the line through the corners of their earliest
        // walls that lie on both (the edge where a polygon hole's sides meet), which it
        // then continues exactly wherever that edge runs along an axis: the planes' own
        // crossing, found as above, strays from that edge by the rounding, and the two
        // edges would bound a sliver face that many times thinner.
        if (q != p && in.size() >= 2 && std::all_of(kinds.begin(), kinds.end(), [](const SurfaceKind* k) {
              return k->plane().has_value();
            })) {
          std::vector<Vec3> on_all;
          for (const std::uint32_t set : in) {
            for (const Vec3& c : walls[set].corners) {
              const bool on = std::all_of(kinds.begin(), kinds.end(),
                                          [&](const SurfaceKind* k) { return std::fabs(offset(*k, c)) <= w.tol; });
              if (on) on_all.push_back(c);
            }
          }
          if (!on_all.empty()) {
            const Vec3 a = on_all.front();
            Vec3 b = a;
            for (const Vec3& c : on_all) {
              if (vec::dist2(c, a) > vec::dist2(b, a)) b = c;
            }
            const Vec3 ab = sub(b, a);
            if (dot(ab, ab) > 0.0) q = add(a, scale(ab, dot(sub(p, a), ab) / dot(ab, ab)));
          }
        }
      }
      if (q != p) moves.emplace(pos_key(p), q);
      for (const std::uint32_t set : in) now_placed.push_back({p, q, set});
    }

    const Faceted& f = bodies[b];
    if (gone[b]) {
      // Its surfaces stay, so that the surfaces of later bodies keep their places.
      changed = true;
      Faceted g;
      g.surfaces = f.surfaces;
      g.frame = f.frame;
      out.solids.push_back(std::move(g));
      first = end;
      continue;
    }
    const auto moved_to = [&moves](const Vec3& p) {
      const auto it = moves.find(pos_key(p));
      return it == moves.end() ? p : it->second;
    };
    // A body thinner than the hair it would close (a box a billionth thick against
    // another's face) is no wall to move: its own triangles would fold or vanish.
    const bool folds = std::any_of(f.tris.begin(), f.tris.end(), [&](const csg::Tri& t) {
      const csg::Tri u{moved_to(t.a), moved_to(t.b), moved_to(t.c)};
      if (u.a == t.a && u.b == t.b && u.c == t.c) return false;
      const Vec3 n = vec::cross(sub(t.b, t.a), sub(t.c, t.a));
      return u.is_degenerate() || !(dot(n, vec::cross(sub(u.b, u.a), sub(u.c, u.a))) > 0.0);
    });
    for (const Placed& c : now_placed) {
      const Vec3& q = folds ? c.from : c.to;
      placed.insert(q, {q, c.set});
    }
    Faceted g = f;
    if (!moves.empty() && !folds) {
      changed = true;
      g = f.with_points(moved_to);
      // A cone whose apex moved (a tip laid on a wall) keeps it as its apex: its facets'
      // apex and its surface's must be one point for its faces to be meshed about it.
      for (SurfaceKind& k : g.surfaces) {
        if (auto* c = k.as<SurfaceKind::Cone>()) c->origin = moved_to(c->origin);
      }
      for (std::size_t i = first; i < end; ++i) {
        if (set_of[i] == i) continue;
        g.surfaces[walls[i].surface] = taken_kind(kind_of(bodies, walls[set_of[i]]), f.surfaces[walls[i].surface]);
      }
    }
    if (bodies.sheet(b)) {
      out.sheets.emplace_back(std::move(g), scene.sheets[b - bodies.solids()].second);
    } else {
      out.solids.push_back(std::move(g));
    }
    first = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::vector<WallsApart> walls_apart(const Scene& scene, const TaggedPlc& plc, const std::vector<NearWalls>& near) {
  std::vector<WallsApart> out;
  const Bodies bodies(scene);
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

  // The box tree of the complex's walls (triangles between two regions, or of a sheet),
  // made when first asked for: each hair looks at those about it alone.
  std::optional<Bvh> complex_tree;
  std::vector<std::uint32_t> complex_walls;
  std::vector<std::uint32_t> met;
  const auto walls_meeting = [&](const Box& box) -> const std::vector<std::uint32_t>& {
    if (!complex_tree) {
      std::vector<Box> boxes;
      std::vector<std::array<double, 3>> centres;
      for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
        const auto& r = checked(plc.regions, t);
        if (r[0] == r[1] && checked(plc.tags, t) == 0) continue;
        Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
        for (const std::uint32_t v : plc.triangles[t]) vec::grow(b.min, b.max, checked(plc.vertices, v));
        complex_walls.push_back(static_cast<std::uint32_t>(t));
        centres.push_back(scale(add(b.min, b.max), 0.5));
        boxes.push_back(b);
      }
      complex_tree = Bvh::build(std::move(boxes), centres);
    }
    met.clear();
    complex_tree->meeting(box, met);
    std::sort(met.begin(), met.end());
    for (std::uint32_t& m : met) m = complex_walls[m];
    return met;
  };

  // Per body, its triangles by wall surface, gathered when first asked for: a body with
  // many hairs is read once.
  std::map<std::uint32_t, std::map<std::uint32_t, std::vector<std::uint32_t>>> on_walls;
  const auto add_wall = [&](std::uint32_t b, std::uint32_t surface, std::vector<Wall>& out) {
    auto it = on_walls.find(b);
    if (it == on_walls.end()) {
      it = on_walls.emplace(b, std::map<std::uint32_t, std::vector<std::uint32_t>>{}).first;
      const Faceted& f = bodies[b];
      for (std::size_t k = 0; k < f.tris.size(); ++k) {
        const std::uint32_t at = checked(f.tri_surface, k);
        if (wall_kind(checked(f.surfaces, at))) it->second[at].push_back(static_cast<std::uint32_t>(k));
      }
    }
    const auto found = it->second.find(surface);
    if (found != it->second.end()) out.push_back(wall_of(bodies[b], b, surface, found->second));
  };

  for (const NearWalls& n : near) {
    std::vector<Wall> walls;
    add_wall(n.body, n.surface, walls);
    if (!n.corner) add_wall(n.other, n.other_surface, walls);
    if (walls.size() != (n.corner ? 1u : 2u)) continue;
    const Wall& wa = walls[0];
    const SurfaceKind& ka = kind_of(bodies, wa);
    const SurfaceKind* kb = n.corner ? nullptr : &kind_of(bodies, walls[1]);
    const bool planes = ka.tag() == SurfaceKind::kPlane;

    // Over where they face each other: whether a face of the complex lies strictly between
    // the two surfaces (where they end: the sides of the solids across the hair, the tip of
    // a cone through a face), and whether each wall keeps triangles between two regions, or
    // of a sheet, there.
    Box facing{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
    if (n.corner) {
      facing = padded(Box{n.at, n.at}, 8.0 * n.apart + n.joined);
    } else {
      // Padded by one wall's width too: the two boxes of planes a hair apart meet in a slab
      // exactly the hair thick, which the rounding of the pads may close.
      const double pad = n.apart + n.joined;
      const Box ba = padded(wa.box, pad + wa.sag), bb = padded(walls[1].box, pad + walls[1].sag);
      for (int d = 0; d < 3; ++d) {
        facing.min[d] = std::fmax(ba.min[d], bb.min[d]);
        facing.max[d] = std::fmin(ba.max[d], bb.max[d]);
      }
    }
    const SurfaceRef sa = bodies.surface(n.body, n.surface);
    const SurfaceRef sb = n.corner ? sa : bodies.surface(n.other, n.other_surface);
    const double along = kb != nullptr && planes && dot(ka.plane()->second, kb->plane()->second) < 0.0 ? -1.0 : 1.0;
    const double eps = n.apart / 8.0;
    // The corner's own offset from the wall, with its sign: the hair lies between the wall
    // and the parallel surface through the corner.
    const double corner_off = n.corner ? offset(ka, n.at) : 0.0;
    const auto strictly_between = [&](const Vec3& x) {
      const double xa = offset(ka, x);
      if (n.corner) return corner_off > 0.0 ? xa > eps && xa < corner_off - eps : xa < -eps && xa > corner_off + eps;
      const double xb = along * offset(*kb, x);
      return (xa > eps && xb < -eps) || (xa < -eps && xb > eps);
    };
    // And for a corner, whether it stays a corner of the complex's walls (not inside a
    // solid of its own region, whose walls there the complex drops).
    bool kept_a = false, kept_b = false, inside = false, kept_corner = false;
    for (const std::uint32_t t : walls_meeting(facing)) {
      const auto& k = plc.triangles[t];
      const Vec3& a = checked(plc.vertices, k[0]);
      const Vec3& b = checked(plc.vertices, k[1]);
      const Vec3& c = checked(plc.vertices, k[2]);
      if (n.corner && !kept_corner) {
        for (const Vec3* v : {&a, &b, &c}) kept_corner = kept_corner || vec::dist(*v, n.at) <= n.joined;
      }
      bool meets = true;
      for (int d = 0; d < 3; ++d) {
        meets = meets && std::fmin(a[d], std::fmin(b[d], c[d])) <= facing.max[d] &&
                std::fmax(a[d], std::fmax(b[d], c[d])) >= facing.min[d];
      }
      if (!meets) continue;
      const std::uint32_t on = checked(plc.surfaces, t);
      kept_a = kept_a || on == sa;
      kept_b = kept_b || on == sb;
      if ((planes || n.corner) && !inside && on != sa) {
        for (const Vec3& x : {a, b, c, vec::centroid(a, b, c), scale(add(a, b), 0.5), scale(add(b, c), 0.5),
                              scale(add(c, a), 0.5)}) {
          inside = inside || strictly_between(x);
        }
      }
    }

    // The middle of the hair where they lie farthest apart: between that corner and its foot
    // on the other's surface. Walls a hair off each other's axis or centre face each other
    // with a gap on one side and an overlap on the other: the place tells which it names.
    const SurfaceKind& beyond = n.corner || n.at_other ? ka : *kb;
    const Vec3 middle = scale(add(n.at, nearest_on(beyond, n.at)), 0.5);

    // Whether the walls face each other, or only meet side by side (two coplanar tops, one a
    // hair higher): from the centroid of a facet of one wall laid onto its surface across to
    // the other's surface, where that lies on the other wall (within its facets' stray of
    // them). Not from a corner, which may lie on the edge where the two meet.
    WallTrees trees(bodies, walls);
    bool face_to_face = n.corner;
    if (!n.corner) {
      for (std::uint32_t to = 0; to < 2 && !face_to_face; ++to) {
        const Wall& from = walls[1 - to];
        const SurfaceKind& kf = kind_of(bodies, from);
        for (const std::uint32_t k : from.tris) {
          const csg::Tri& t = bodies[from.body].tris[k];
          const Vec3 on = nearest_on(kf, vec::centroid(t.a, t.b, t.c));
          const Vec3 foot = nearest_on(kind_of(bodies, walls[to]), on);
          const double reach = walls[to].sag + n.joined;
          if (trees.dist2(to, foot) <= reach * reach) {
            face_to_face = true;
            break;
          }
        }
      }
    }

    // The bodies holding the middle: the two by the side of their surfaces (the corner's by
    // its facets), which their facets only stand for; any other by its facets. The last
    // solid holding a point owns it (a void's is no region).
    const double side_a = outward(bodies, wa);
    const double side_b = n.corner ? 0.0 : outward(bodies, walls[1]);
    const auto held_by = [&](std::uint32_t s, const Vec3& p) {
      if (bodies.sheet(s)) return false;
      // Two walls of one solid: within both.
      if (s == n.body && s == n.other && !n.corner) return side_a * offset(ka, p) < 0.0 && side_b * offset(*kb, p) < 0.0;
      if (s == n.body) return side_a * offset(ka, p) < 0.0;
      if (s == n.other && !n.corner) return side_b * offset(*kb, p) < 0.0;
      return inside_faceted(s, p);
    };
    const auto owner = [&](const Vec3& p, std::optional<std::uint32_t> skip) -> std::optional<std::uint32_t> {
      for (std::size_t s = scene.solids.size(); s-- > 0;) {
        if (skip && s == *skip) continue;
        if (held_by(static_cast<std::uint32_t>(s), p)) return static_cast<std::uint32_t>(s);
      }
      return std::nullopt;
    };
    const bool in_a = held_by(n.body, middle), in_b = held_by(n.other, middle);
    const auto region_of = [&](std::optional<std::uint32_t> s) { return s ? checked(scene.regions, *s) : RegionTag{0}; };
    using Between = WallsApart::Between;
    Between held = Between::Gap;
    std::uint8_t thin = 0;
    const RegionTag region = region_of(owner(middle, std::nullopt));
    // Two walls of one solid that only meet side by side are one wall.
    if (n.body == n.other && !n.corner && !face_to_face) continue;
    if (!face_to_face) {
      held = Between::Step;
    } else if (n.body == n.other && !n.corner) {
      // A solid a hair thick there, or a slot a hair wide in it, empty or held by another.
      held = region == 0 ? Between::Gap : Between::Thin;
      thin = in_a ? 1 : 0;
    } else if (region == 0) {
      held = Between::Gap;
    } else if (in_a && in_b) {
      held = Between::Overlap;
    } else if (in_a != in_b && !bodies.sheet(n.body) && !bodies.sheet(n.other)) {
      // One of the two holds the hair: it overlaps what lies beyond the other's wall there
      // (a plug a hair wider than its seat overlaps the block round the seat), or, where
      // nothing does, it is itself a hair thick there (a layer lying on a plate).
      const std::uint32_t holder = in_a ? n.body : n.other;
      if (region_of(owner(middle, holder)) != 0) {
        held = Between::Overlap;
      } else {
        held = Between::Thin;
        thin = in_a ? 1 : 2;
      }
    } else {
      held = Between::Thin;
      thin = in_a ? 1 : in_b ? 2 : 0;
    }
    // A curved wall reaching a hair across a plane it touches leaves a lens between the two,
    // of whichever body holds it there: a layer of it that tapers to nothing.
    if (n.touching && n.across && held == Between::Overlap) {
      held = Between::Thin;
      const std::optional<std::uint32_t> holder = owner(middle, std::nullopt);
      thin = holder == n.body ? 1 : holder == n.other ? 2 : 0;
    }

    // Planes a hair apart keep apart as they stand, two meshes of them with nothing between
    // (a box a hair above the plate it stands over), unless a face ends in the hair or a
    // region fills it between the two; curved walls that both bound regions there are meshed
    // on their surfaces, whose chords sag far across the hair; a corner matters where the
    // complex has a face in the hair, the tip reaching through the wall.
    bool followed = false;
    bool hovers = false;
    if (n.corner) {
      // And where a region fills the hair between the corner, a corner of the complex, and
      // the wall as a layer: under a sheet's edge a hair above a face, inside a box, the
      // region wraps round the edge through the hair; beside a curved wall touching a plane
      // it tapers along the line where they touch. Or where a curved wall reaches across a
      // plane it touches. A solid's tip or edge a hair off a wall that it turns away from
      // (a cone's tip over a ball, a torus resting on another) leaves the region a gap that
      // opens at once beside the point or the line, which a mesh fills as it stands; over a
      // plane the gap opens no faster than the solid's own walls leave it, and the
      // tetrahedra between the corner and the plane's triangles lie flat.
      // Two solids of the region that fills it are one solid there, whose walls cross
      // at a grazing angle as their facets do (told as grazing contacts).
      // A cylinder is straight along its rulings: beside a ring or an edge a hair off it, not
      // a lone tip, the gap opens along them no faster than over a plane, and a torus round a
      // rod a hair off its side leaves tetrahedra as flat between its inner ring and the
      // rod's triangles.
      const auto of_region = [&](std::uint32_t b) { return !bodies.sheet(b) && checked(scene.regions, b) == region; };
      const bool straight = planes || (ka.tag() == SurfaceKind::kCylinder && !n.alone);
      const bool layer = region != 0 && kept_corner && !(of_region(n.body) && of_region(n.other)) &&
                         (bodies.sheet(n.other) || n.touching || straight);
      followed = inside || layer || (n.touching && n.across);
      hovers = layer && !inside && !bodies.sheet(n.other) && !n.touching;
    } else if (planes) {
      followed = inside || (held != Between::Gap && held != Between::Step && kept_a && kept_b);
    } else {
      followed = kept_a && kept_b;
    }
    if (!followed) continue;
    // Corners measured past the hair over a plane they do not touch are told only as the
    // layer they leave.
    if (n.corner && !n.touching && n.apart > n.hair && !hovers) continue;

    // Where curved walls face each other, whether a point of the facets of one lies on the
    // other side of the other's nearest facet than its own surface there lies of the other's
    // surface, beyond the rounding: the facets stray across the hair, and the complex, which
    // follows them, holds the two walls in the other order there. Corners, edge middles and
    // centroids: two facetings cross between their corners as often as at them.
    double across = 0.0;
    std::uint8_t across_by = 0;
    // Beyond the rounding: the snap's tolerance, a thousandth of one wall's width at the
    // origin.
    const double rounding = 1e-3 * n.joined;
    if (!n.corner && !planes) {
      for (std::uint32_t to = 0; to < 2; ++to) {
        const Wall& from = walls[1 - to];
        const SurfaceKind& kf = kind_of(bodies, from);
        const SurfaceKind& kt = kind_of(bodies, walls[to]);
        const Faceted& ff = bodies[from.body];
        const Faceted& ft = bodies[walls[to].body];
        bool crossed = false;
        for (std::size_t i = 0; i < from.tris.size() && !crossed; ++i) {
          const csg::Tri& u = ff.tris[from.tris[i]];
          for (const Vec3& x : {u.a, u.b, u.c, vec::centroid(u.a, u.b, u.c), scale(add(u.a, u.b), 0.5),
                                scale(add(u.b, u.c), 0.5), scale(add(u.c, u.a), 0.5)}) {
            const double off = offset(kt, nearest_on(kf, x));
            if (!(std::fabs(off) > rounding) || !trees.faces(to, x, offset(kt, x), n.joined)) continue;
            const csg::Tri& t = ft.tris[trees.nearest(to, x)];
            Vec3 normal = vec::cross(sub(t.b, t.a), sub(t.c, t.a));
            const double len = vec::norm(normal);
            const auto out_of = surface_normal(kt, vec::centroid(t.a, t.b, t.c));
            if (!(len > 0.0) || !out_of) continue;
            if (dot(normal, *out_of) < 0.0) normal = vec::neg(normal);
            const double side = dot(sub(x, t.a), normal) / len;
            if ((side > rounding && off < 0.0) || (side < -rounding && off > 0.0)) {
              crossed = true;
              break;
            }
          }
        }
        // Named by the wall whose facets stray the more: finer facets there would mend it.
        if (crossed) {
          const double stray = std::fmax(from.sag, walls[to].sag);
          if (stray > across) {
            across = stray;
            across_by = static_cast<std::uint8_t>(from.sag > walls[to].sag ? 1 - to : to);
          }
        }
      }
    }

    WallsApart record;
    record.solid = bodies.sheet(n.body) ? n.body - bodies.solids() : n.body;
    record.role = n.surface;
    record.other = bodies.sheet(n.other) ? n.other - bodies.solids() : n.other;
    record.other_role = n.corner ? 0 : n.other_surface;
    record.kind = ka.tag();
    record.apart = n.apart;
    record.at = middle;
    record.between = held;
    record.joined = n.joined;
    record.surface = sa;
    record.other_surface = n.corner ? sa : sb;
    record.region = region;
    record.thin = thin;
    record.sheet = {bodies.sheet(n.body), bodies.sheet(n.other)};
    record.corner = n.corner;
    record.radius = n.corner ? n.bend : std::fmin(bend_radius(ka, middle), bend_radius(*kb, middle));
    record.across = across;
    record.across_by = across_by;
    record.rounding = n.rounding;
    record.hair = n.apart <= n.hair;
    record.short_of = n.corner && (n.touching ? !n.across : !inside);
    record.hovers = hovers;
    record.alone = hovers && n.alone;
    record.bound = n.bound;
    out.push_back(record);
  }
  return out;
}

}  // namespace tolvex::geom::detail
