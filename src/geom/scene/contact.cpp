// Touching faces of different solids made to share their contact facets before the exact
// arrangement. Two solids placed off the model axes (a pin in its hole, flanges face to
// face, an assembly turned as a whole), or a solid flush inside another (a cylinder
// touching the inside of a larger one along a line, cut at the same angles, so that the
// facets beside the line lie in one plane), touch on faces whose facets agree only to the
// rounding: no double lies exactly on a skew plane, so neither the coordinate snap nor
// the weld can lay one solid's facets onto the other's, and the exact arrangement cuts
// the two nearly coplanar surfaces into slivers that cross (the complex is invalid, or
// the contact comes out as a gap). The same holds for solids that overlap flush, a face
// of one lying on a face of the other the same way round (a block sunk into a box level
// with its side): turned, the two sides cross in slivers of no thickness, which leave
// the regions there open or tangled. Here the facets of each contact are made one and
// the same for both solids: each solid takes the points of the other that lie on its
// facets within the assembly's tolerance, the overlap is triangulated once, and both
// solids carry those triangles, so that the arrangement sees them exactly coincident, as
// it sees the faces of solids that touch along the model axes, and places them by the
// same classification.
//
// Sheets take part as bodies of their own. A sheet laid on a solid's face (a tagged patch
// on a box, turned with it) shares the face's facets as a touching solid does, so that
// its part on the face is the face's own triangles under its tag. An edge of one body
// that lies on a facet of another, where one of the two is a sheet (a wall ending on
// the side of a box, a sheet through a box's edge), is made an edge of that facet's
// triangles: the facet takes the edge's ends and is triangulated anew with the edge in
// it, and the edge takes the points where it crosses the facet's outline, so that the
// arrangement finds the two meeting along one exact line, as it does along the axes;
// otherwise it cuts the facet along the two planes' exact crossing, a hair beside the
// edge, and the region there cannot be filled. A corner touching a facet (a disc standing
// on a face) is made a corner of the facet's triangles in the same way.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "csg/tri.hpp"
#include "csg/tri_tri.hpp"
#include "exact/point.hpp"
#include "geom/build/polygon.hpp"
#include "geom/cdt2.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/hash_grid.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/scene/sides.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/hash.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "platform/union_find.hpp"

namespace tolvex::geom::detail {

namespace {

using exact::Axis;
using exact::Sign;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A position by the bit patterns of its coordinates.
using PosKey = std::array<std::uint64_t, 3>;
using PosHash = tolvex::WordsHash;

PosKey pos_key(const Vec3& p) { return {tolvex::bits_key(p[0]), tolvex::bits_key(p[1]), tolvex::bits_key(p[2])}; }

// The solids of a scene and then its sheets, read in place: the bodies whose facets are
// shared.
using Bodies = std::vector<const Faceted*>;

Bodies bodies_of(const Scene& scene) {
  Bodies out;
  out.reserve(scene.solids.size() + scene.sheets.size());
  for (const Faceted& f : scene.solids) out.push_back(&f);
  for (const auto& [f, tag] : scene.sheets) out.push_back(&f);
  return out;
}

// One triangle of a body of the scene.
struct TriRef {
  std::uint32_t body = 0;
  std::uint32_t tri = 0;
  auto operator<=>(const TriRef&) const = default;
};

using Contact = std::vector<TriRef>;

Vec3 normal_of(const csg::Tri& t) { return vec::cross(vec::sub(t.b, t.a), vec::sub(t.c, t.a)); }

// The axis along which n is longest: dropping it projects a plane of normal n without fold.
Axis dominant_axis(const Vec3& n) {
  const double x = std::fabs(n[0]), y = std::fabs(n[1]), z = std::fabs(n[2]);
  if (x >= y && x >= z) return Axis::X;
  return y >= z ? Axis::Y : Axis::Z;
}

P2 project(const Vec3& p, Axis axis) {
  const auto [u, v] = exact::kept_axes(axis);
  return {p[static_cast<std::size_t>(u)], p[static_cast<std::size_t>(v)]};
}

// How a contact is laid flat to be triangulated: a plane contact by dropping an axis; a
// contact on a round surface (the walls of two solids on one cylinder, each cut at its own
// angles) by the map that takes the point at angle a and height h along the axis to
// e^(h/r) (cos a, sin a). That map keeps angles, lays the whole round of the surface out
// without a seam (a band becomes a ring about the origin), and sends the surface's rings
// and generators to circles and rays, so that the chords of both solids' facets fall as
// they lie on the surface. A cone of half-angle t unrolls into a sector of the plane whose
// turn is 2 pi sin t; raising the unrolled point, as a complex number, to the power
// 1 / sin t opens the sector to the whole plane: the point at angle a and height h above
// the apex goes to (h / h0)^(1 / sin t) (cos a, sin a), a map that keeps angles as well,
// with the rings and generators again circles and rays and the apex the origin. A point off
// the surface (a chord's inner point, where a boolean cut it or another wall's chord
// crosses it) goes as far out from the origin, against its height's circle, as it lies
// from the axis against the surface's radius there: each plane across the axis is laid
// down by a similarity, so that the rings' chords stay straight in the view and cross in
// it only where they cross.
struct View {
  Axis axis = Axis::Z;
  bool round = false;
  Vec3 origin{};  // on the axis, level with the middle of the contact; a cone's apex
  Vec3 along{};   // unit, along the axis (on a cone, from the apex into it)
  Vec3 x{};       // unit, across it: angle zero
  Vec3 y{};       // unit, along x turned a quarter about the axis
  double radius = 0.0;
  // On a cone: its radius gained per unit of height, the height h0 that the view lays on
  // the unit circle, and the power 1 / sin t. A slope of 0 is a cylinder.
  double slope = 0.0;
  double scale = 0.0;
  double power = 0.0;
  // On a cone: how near its apex a point goes to the middle of the view with it. Walls
  // on one cone a hair apart have apexes a hair apart, each at every angle at once.
  double at_apex = 0.0;
  // Heights between two rings that the view lays further apart than the map above does
  // (rings_apart): across each band a point goes further out by e^extra more, evenly in
  // height, so that each plane across the axis is still laid down by a similarity.
  struct Band {
    double lo = 0.0;
    double hi = 0.0;
    double extra = 0.0;
  };
  std::vector<Band> bands;
};

// How much further out the bands of the view lay a point at height h: the logarithm of
// the factor.
double banded(const View& view, double h) {
  double e = 0.0;
  for (const View::Band& b : view.bands) e += b.extra * std::clamp((h - b.lo) / (b.hi - b.lo), 0.0, 1.0);
  return e;
}

P2 flat(const Vec3& p, const View& view) {
  if (!view.round) return project(p, view.axis);
  const Vec3 d = vec::sub(p, view.origin);
  const double u = vec::dot(d, view.x), v = vec::dot(d, view.y);
  const double h = vec::dot(d, view.along);
  if (view.slope > 0.0) {
    // The apex lies at every angle at once: the middle of the view.
    if (!(h > 0.0) || vec::dot(d, d) <= view.at_apex * view.at_apex) return {0.0, 0.0};
    double s = std::pow(h / view.scale, view.power) / (view.slope * h);
    if (!view.bands.empty()) s *= std::exp(banded(view, h));
    return {s * u, s * v};
  }
  double s = std::exp(h / view.radius) / view.radius;
  if (!view.bands.empty()) s *= std::exp(banded(view, h));
  return {s * u, s * v};
}

Sign orient2(const P2& a, const P2& b, const P2& c) {
  return exact::sign_of(tolvex::orient2d(a.data(), b.data(), c.data()));
}

double area2(const P2& a, const P2& b, const P2& c) {
  return std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
}

// Whether every corner of `of` lies within tol of the plane of t (its normal n).
bool within_plane(const csg::Tri& t, const Vec3& n, const csg::Tri& of, double tol) {
  const double bound = tol * vec::norm(n);
  for (const Vec3* v : {&of.a, &of.b, &of.c}) {
    if (!(std::fabs(vec::dot(vec::sub(*v, t.a), n)) <= bound)) return false;
  }
  return true;
}

// Whether the open insides of two triangles laid flat meet, decided exactly: they are
// apart when the line of an edge of one leaves the other wholly on its outer side.
bool insides_meet(const std::array<P2, 3>& a, const std::array<P2, 3>& b) {
  const Sign sa = orient2(a[0], a[1], a[2]);
  const Sign sb = orient2(b[0], b[1], b[2]);
  if (sa == Sign::Zero || sb == Sign::Zero) return false;
  const auto apart = [](const std::array<P2, 3>& p, Sign s, const std::array<P2, 3>& q) {
    for (std::size_t k = 0; k < 3; ++k) {
      bool outside = true;
      for (const P2& x : q) outside = outside && orient2(p[k], p[(k + 1) % 3], x) != s;
      if (outside) return true;
    }
    return false;
  };
  return !apart(a, sa, b) && !apart(b, sb, a);
}

// The same for two triangles in one projection.
bool insides_meet(const csg::Tri& t, const csg::Tri& u, Axis axis) {
  return insides_meet({project(t.a, axis), project(t.b, axis), project(t.c, axis)},
                      {project(u.a, axis), project(u.b, axis), project(u.c, axis)});
}

// The part of the projection that two triangles cover both: b's outline cut by the inner
// side of each edge of a (Sutherland and Hodgman 1974), in doubles; empty where they do not
// overlap.
std::vector<P2> overlap_of(const std::array<P2, 3>& a, const std::array<P2, 3>& b) {
  std::vector<P2> ring(b.begin(), b.end()), next;
  const double turn = (a[1][0] - a[0][0]) * (a[2][1] - a[0][1]) - (a[2][0] - a[0][0]) * (a[1][1] - a[0][1]);
  for (std::size_t k = 0; k < 3 && !ring.empty(); ++k) {
    const P2& p = a[k];
    const P2& q = a[(k + 1) % 3];
    const auto side = [&](const P2& x) {
      return turn * ((q[0] - p[0]) * (x[1] - p[1]) - (q[1] - p[1]) * (x[0] - p[0]));
    };
    next.clear();
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const P2& x = ring[i];
      const P2& y = ring[(i + 1) % ring.size()];
      const double sx = side(x), sy = side(y);
      if (sx >= 0.0) next.push_back(x);
      if ((sx >= 0.0) != (sy >= 0.0)) {
        const double w = sx / (sx - sy);
        next.push_back({x[0] + w * (y[0] - x[0]), x[1] + w * (y[1] - x[1])});
      }
    }
    ring.swap(next);
  }
  return ring;
}

// Whether the planes of t and u lie within tol of each other over the part of the
// projection that both triangles cover. Inside its own triangle a plane strays from the
// surface no farther than its corners do, however thin the triangle; carried beyond it, a
// thin triangle's plane tilts by its corners' rounding over its width. Two thin triangles
// of a turned contact (a fan from a hole's rim across a plate) may each leave the other's
// corners far off their planes while lying on one another where they overlap.
bool close_over_overlap(const csg::Tri& t, const Vec3& nt, const csg::Tri& u, const Vec3& nu, Axis axis, double tol) {
  const std::vector<P2> ring = overlap_of({project(t.a, axis), project(t.b, axis), project(t.c, axis)},
                                          {project(u.a, axis), project(u.b, axis), project(u.c, axis)});
  if (ring.empty()) return false;
  // The overlap's corners lifted onto t's plane, measured from u's: the two planes' gap is
  // linear over the overlap, so its corners bound it.
  const auto [iu, iv] = exact::kept_axes(axis);
  const auto k = static_cast<std::size_t>(3 - iu - iv);
  const auto i0 = static_cast<std::size_t>(iu), i1 = static_cast<std::size_t>(iv);
  if (!(std::fabs(nt[k]) > 0.0)) return false;
  const double bound = tol * vec::norm(nu);
  for (const P2& x : ring) {
    Vec3 lifted{};
    lifted[i0] = x[0];
    lifted[i1] = x[1];
    lifted[k] = t.a[k] - (nt[i0] * (x[0] - t.a[i0]) + nt[i1] * (x[1] - t.a[i1])) / nt[k];
    if (!(std::fabs(vec::dot(vec::sub(lifted, u.a), nu)) <= bound)) return false;
  }
  return true;
}

// Whether two triangles of different bodies touch face to face within tol: turned against
// each other or the same way, their insides overlapping, and their planes within tol of
// each other where they overlap, every corner of one within a few dozen tolerances of the
// other's plane. A sliver of a solid's own faceting (its plane any plane through its long
// side) lies on a facet along one side of it, but does not meet the second bound: along a
// cylinder's generator it would join the facets on both sides of it into one contact.
bool touching(const csg::Tri& t, const csg::Tri& u, double tol) {
  const Vec3 nt = normal_of(t), nu = normal_of(u);
  if (!(std::fabs(vec::dot(nt, nu)) > 0.0)) return false;
  if (!within_plane(t, nt, u, 64.0 * tol) || !within_plane(u, nu, t, 64.0 * tol)) return false;
  const Axis axis = dominant_axis(vec::dot(nt, nt) >= vec::dot(nu, nu) ? nt : nu);
  if (!within_plane(t, nt, u, tol) && !within_plane(u, nu, t, tol) && !close_over_overlap(t, nt, u, nu, axis, tol))
    return false;
  return insides_meet(t, u, axis);
}

// Whether some corner of one triangle lies off the other's plane exactly: faces that lie
// exactly on one plane are cut by the arrangement as they are.
bool skew(const csg::Tri& t, const csg::Tri& u) {
  const auto off = [](const csg::Tri& p, const csg::Tri& q) {
    for (const Vec3* v : {&q.a, &q.b, &q.c}) {
      if (tolvex::orient3d(p.a.data(), p.b.data(), p.c.data(), v->data()) != 0.0) return true;
    }
    return false;
  };
  return off(t, u) || off(u, t);
}

// The points a body takes on the insides of the edges of its triangles, per body and
// edge (its two ends, the smaller key first).
using EdgeKey = std::pair<PosKey, PosKey>;
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& e) const noexcept {
    const std::array<std::uint64_t, 6> w{e.first[0], e.first[1], e.first[2], e.second[0], e.second[1], e.second[2]};
    return static_cast<std::size_t>(tolvex::hash_words(w));
  }
};
using Splits = std::vector<std::unordered_map<EdgeKey, std::vector<Vec3>, EdgeKeyHash>>;

EdgeKey edge_key(const Vec3& p, const Vec3& q) {
  const PosKey a = pos_key(p), b = pos_key(q);
  return a < b ? EdgeKey{a, b} : EdgeKey{b, a};
}

// Whether x was new to the edge.
bool add_split(Splits& splits, std::uint32_t body, const Vec3& p, const Vec3& q, const Vec3& x) {
  auto& list = splits[body][edge_key(p, q)];
  if (std::find(list.begin(), list.end(), x) != list.end()) return false;
  list.push_back(x);
  return true;
}

// A point that a body took on an edge, to be given back.
struct Taken {
  std::uint32_t body = 0;
  EdgeKey edge;
  Vec3 at{};
};

void give_back(Splits& splits, const std::vector<Taken>& taken) {
  for (const Taken& t : taken) {
    const auto it = splits[t.body].find(t.edge);
    if (it == splits[t.body].end()) continue;
    std::erase(it->second, t.at);
    if (it->second.empty()) splits[t.body].erase(it);
  }
}

// Whether v lies on the inside of the segment p-q within tol: farther than tol from either
// end along it and within tol of its line (the test of the T-junction repair).
bool on_edge(const Vec3& v, const Vec3& p, const Vec3& q, double tol) {
  const Vec3 d = vec::sub(q, p);
  const double l2 = vec::dot(d, d);
  if (!(l2 > 0.0)) return false;
  const Vec3 w = vec::sub(v, p);
  const double t = vec::dot(w, d) / l2;
  const double e = tol / std::sqrt(l2);
  if (!(t > e && t < 1.0 - e)) return false;
  const Vec3 c = vec::cross(w, d);
  return vec::dot(c, c) / l2 <= tol * tol;
}

// The points a body takes on its edge p-q, ordered from p to q.
std::vector<Vec3> points_along(const Splits& splits, std::uint32_t body, const Vec3& p, const Vec3& q) {
  const auto& map = splits[body];
  const auto it = map.find(edge_key(p, q));
  if (it == map.end()) return {};
  const Vec3 d = vec::sub(q, p);
  std::vector<std::pair<double, Vec3>> order;
  for (const Vec3& x : it->second) order.emplace_back(vec::dot(vec::sub(x, p), d), x);
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return tolvex::total_less(x.first, y.first);
    return pos_key(x.second) < pos_key(y.second);
  });
  std::vector<Vec3> out;
  out.reserve(order.size());
  for (const auto& [t, x] : order) out.push_back(x);
  return out;
}

// The projection in which a contact is triangulated: that of its largest triangle, whose
// corners fix its plane best.
std::optional<Axis> contact_axis(const Contact& contact, const Bodies& bodies) {
  double best = 0.0;
  std::optional<Axis> axis;
  for (const TriRef& r : contact) {
    const Vec3 n = normal_of(bodies[r.body]->tris[r.tri]);
    if (vec::dot(n, n) > best) {
      best = vec::dot(n, n);
      axis = dominant_axis(n);
    }
  }
  return axis;
}

// The view of a plane contact: its projection.
std::optional<View> plane_view(const Contact& contact, const Bodies& bodies) {
  const std::optional<Axis> axis = contact_axis(contact, bodies);
  if (!axis) return std::nullopt;
  return View{*axis};
}

// One body's part of a contact: its triangles' turn in the projection, their area there,
// and their outline (the edges that no other of its triangles in the contact shares, as
// they run in its triangles, cut at the points it takes on them).
struct Part {
  std::uint32_t body = 0;
  // On a round surface a body takes part with each of its faces there (a cylinder in two
  // halves) on its own: each keeps its outline and its surface.
  std::uint32_t surface = 0;
  Sign sign = Sign::Zero;
  double area = 0.0;
  std::vector<std::array<Vec3, 2>> outline;
  // Points it takes on edges inside the part.
  std::vector<Vec3> inner;
};

// Whether the triangle r of a contact belongs to the part: the part's body's, and on a
// round surface on the part's surface too.
bool in_part(const TriRef& r, const Part& part, const Bodies& bodies, const View& view) {
  return r.body == part.body && (!view.round || bodies[r.body]->tri_surface[r.tri] == part.surface);
}

// The parts of a contact's bodies (on a round surface, of their faces there), in the order
// they first appear; none when a part's triangles turn both ways in the projection or an
// edge has more than two of them.
std::optional<std::vector<Part>> parts_of(const Contact& contact, const Bodies& bodies, const Splits& splits,
                                          const View& view) {
  std::vector<Part> parts;
  for (const TriRef& r : contact) {
    if (std::none_of(parts.begin(), parts.end(), [&](const Part& p) { return in_part(r, p, bodies, view); })) {
      parts.push_back(Part{r.body, view.round ? bodies[r.body]->tri_surface[r.tri] : 0u, Sign::Zero, 0.0, {}, {}});
    }
  }
  for (Part& part : parts) {
    std::map<EdgeKey, int> uses;
    std::vector<std::array<Vec3, 2>> runs;
    for (const TriRef& r : contact) {
      if (!in_part(r, part, bodies, view)) continue;
      const csg::Tri& t = bodies[r.body]->tris[r.tri];
      const P2 a = flat(t.a, view), b = flat(t.b, view), c = flat(t.c, view);
      const Sign s = orient2(a, b, c);
      if (s == Sign::Zero || (part.sign != Sign::Zero && s != part.sign)) return std::nullopt;
      part.sign = s;
      part.area += area2(a, b, c);
      for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
        ++uses[edge_key(*p, *q)];
        runs.push_back({*p, *q});
      }
    }
    for (const auto& [p, q] : runs) {
      const int n = uses.at(edge_key(p, q));
      if (n > 2) return std::nullopt;
      const std::vector<Vec3> along = points_along(splits, part.body, p, q);
      if (n == 2) {
        part.inner.insert(part.inner.end(), along.begin(), along.end());
        continue;
      }
      Vec3 from = p;
      for (const Vec3& x : along) {
        part.outline.push_back({from, x});
        from = x;
      }
      part.outline.push_back({from, q});
      // A round view lays the points an edge takes off its straight image (the chord's
      // points go to the surface's angle at them), and a ring's chord takes points of the
      // surface off its line where another wall's generators pass it (generator_points):
      // the part covers what lies between the edge and the run through them as well, or
      // loses it. Counted where the run leaves the part's side of the edge, less where it
      // enters it.
      if (!along.empty()) {
        std::vector<P2> run{flat(p, view)};
        for (const Vec3& x : along) run.push_back(flat(x, view));
        run.push_back(flat(q, view));
        // About the run's first point: a plane view far from the origin lays its points
        // out at their own coordinates, whose products would drown the area in their
        // rounding.
        double twice = 0.0;
        for (std::size_t i = 1; i + 1 < run.size(); ++i) {
          const P2 u{run[i][0] - run[0][0], run[i][1] - run[0][1]};
          const P2 w{run[i + 1][0] - run[0][0], run[i + 1][1] - run[0][1]};
          twice += u[0] * w[1] - w[0] * u[1];
        }
        part.area += (part.sign == Sign::Positive ? twice : -twice) / 2.0;
      }
    }
  }
  return parts;
}

// Where two walls of a round contact end at rings a little apart along the axis (a rod
// standing 1e-3 above its blind bore's floor), the chords of one ring may pass in the view
// beyond the corners of the other: the view lays the middle of a chord of turn phi nearer
// its own middle, by -log cos(phi / 2) in the logarithm of the distance, while it lays rings
// h apart only h / r apart (on a cone, 1 / sin t times the logarithm of their heights'
// ratio). The two outlines then cross in the view though they lie apart on the surface, no
// triangulation of the view keeps both, and the walls stood as they were, the facets of
// each crossing the other's all along. Yet a faceting between two rings is sound however
// near they lie: its triangles run from the one ring to the other in the order of their
// angles, and a triangle turning less than half a round about the axis stays within the
// wedge of its corners' angles, so that no two cross. So where rings of two parts cross in
// the view, the bands returned lay every two rings nearer in it than twice the deeper sag
// of their chords that far apart; a contact whose rings do not cross keeps its view.
std::vector<View::Band> rings_apart(const Contact& contact, const Bodies& bodies, const View& view, double tol) {
  if (!view.round || contact.empty()) return {};
  // The parts' outlines as their triangles' edges run, before any points are taken on them.
  std::uint32_t last = 0;
  for (const TriRef& r : contact) last = std::max(last, r.body);
  const std::optional<std::vector<Part>> parts = parts_of(contact, bodies, Splits(last + std::size_t{1}), view);
  if (!parts) return {};
  const bool cone = view.slope > 0.0;
  const auto height = [&](const Vec3& p) { return vec::dot(vec::sub(p, view.origin), view.along); };
  // The logarithm of the distance from the middle at which the view lays the surface at
  // height h.
  const auto log_out = [&](double h) { return cone ? view.power * std::log(h / view.scale) : h / view.radius; };
  // The outline pieces that lie across the axis, laid flat, each with its part and the
  // depth of its sag in the view.
  struct Ring {
    double h = 0.0;
    std::size_t part = 0;
    P2 a{}, b{};
    double sag = 0.0;
  };
  std::vector<Ring> rings;
  for (std::size_t k = 0; k < parts->size(); ++k) {
    for (const auto& [p, q] : (*parts)[k].outline) {
      const double hp = height(p), hq = height(q);
      if (!(std::fabs(hp - hq) <= tol) || (cone && !(std::fmin(hp, hq) > view.at_apex))) continue;
      const P2 a = flat(p, view), b = flat(q, view);
      const double turn = std::atan2(std::fabs(a[0] * b[1] - a[1] * b[0]), a[0] * b[0] + a[1] * b[1]);
      rings.push_back({std::fmin(hp, hq), k, a, b, -std::log(std::cos(turn / 2.0))});
    }
  }
  std::stable_sort(rings.begin(), rings.end(), [](const Ring& x, const Ring& y) { return x.h < y.h; });
  // The rings' levels: pieces chained within tol in height.
  struct Level {
    std::size_t first = 0, end = 0;
    double lo = 0.0, hi = 0.0, sag = 0.0;
  };
  std::vector<Level> levels;
  std::vector<std::size_t> level_of(rings.size());
  for (std::size_t i = 0; i < rings.size(); ++i) {
    if (levels.empty() || !(rings[i].h - levels.back().hi <= tol)) levels.push_back({i, i, rings[i].h, rings[i].h, 0.0});
    level_of[i] = levels.size() - 1;
    Level& l = levels.back();
    l.end = i + 1;
    l.hi = rings[i].h;
    l.sag = std::fmax(l.sag, rings[i].sag);
  }
  const auto cross = [](const Ring& x, const Ring& y) {
    const Sign sa = orient2(x.a, x.b, y.a), sb = orient2(x.a, x.b, y.b);
    const Sign sc = orient2(y.a, y.b, x.a), sd = orient2(y.a, y.b, x.b);
    return sa != Sign::Zero && sb != Sign::Zero && sc != Sign::Zero && sd != Sign::Zero && sa != sb && sc != sd;
  };
  std::vector<View::Band> bands;
  bool crossed = false;
  // Runs of levels each nearer the next than twice their sag: a chord crosses another
  // ring's only within one.
  for (std::size_t i = 0; i < levels.size();) {
    std::size_t j = i;
    for (; j + 1 < levels.size(); ++j) {
      const Level &a = levels[j], &b = levels[j + 1];
      const double want = 2.0 * std::fmax(a.sag, b.sag);
      const double gap = log_out(b.lo) - log_out(a.hi);
      if (!(gap < want)) break;
      bands.push_back({a.hi, b.lo, want - gap});
    }
    for (std::size_t x = levels[i].first; x < levels[j].end && !crossed; ++x) {
      for (std::size_t y = x + 1; y < levels[j].end && !crossed; ++y) {
        crossed = rings[x].part != rings[y].part && level_of[x] != level_of[y] && cross(rings[x], rings[y]);
      }
    }
    i = j + 1;
  }
  if (!crossed) return {};
  return bands;
}

// The point where the open segments a-b and c-d cross in the projection; none where they
// do not cross there. The two lie in one plane to the tolerance; the point is taken on
// the segment whose lower end (by its coordinates' bits) is the lowest, from that end, so
// that the same two segments give the same point whichever way they run.
std::optional<Vec3> crossing(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Axis axis) {
  if (pos_key(b) < pos_key(a)) std::swap(a, b);
  if (pos_key(d) < pos_key(c)) std::swap(c, d);
  if (pos_key(c) < pos_key(a) || (pos_key(c) == pos_key(a) && pos_key(d) < pos_key(b))) {
    std::swap(a, c);
    std::swap(b, d);
  }
  const P2 pa = project(a, axis), pb = project(b, axis), pc = project(c, axis), pd = project(d, axis);
  const Sign sc = orient2(pa, pb, pc), sd = orient2(pa, pb, pd);
  const Sign sa = orient2(pc, pd, pa), sb = orient2(pc, pd, pb);
  if (sc == Sign::Zero || sd == Sign::Zero || sa == Sign::Zero || sb == Sign::Zero || sc == sd || sa == sb) {
    return std::nullopt;
  }
  // The share of a-b before the crossing, from the areas that c-d cuts off its two ends.
  const double wa = area2(pc, pd, pa), wb = area2(pc, pd, pb);
  const double t = wa / (wa + wb);
  if (!(t > 0.0 && t < 1.0)) return std::nullopt;
  return vec::add(a, vec::scale(vec::sub(b, a), t));
}

// Where, in a round view, the chord of a ring (a piece lying across the axis, where a wall
// ends) and a seam (a piece running along the surface: an edge between two faces of one
// wall, or where it ends on another face) cross: the point of the chord at the seam's angle.
// The two cross only in the view, the chord passing inside the surface and the seam on it,
// so the seam is cut there, bent in to the chord by its sag: in the view it keeps its line,
// and the two meet. None where neither or both lie across the axis, where they do not cross
// in the view, or where the point lies within tol of an end of either.
std::optional<Vec3> ring_across_seam(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const View& view,
                                     double tol) {
  const auto height = [&](const Vec3& p) { return vec::dot(vec::sub(p, view.origin), view.along); };
  const bool ring_first = std::fabs(height(a) - height(b)) <= tol;
  if (ring_first == (std::fabs(height(c) - height(d)) <= tol)) return std::nullopt;
  const Vec3& p = ring_first ? a : c;
  const Vec3& q = ring_first ? b : d;
  const Vec3& s0 = ring_first ? c : a;
  const Vec3& s1 = ring_first ? d : b;
  const P2 fp = flat(p, view), fq = flat(q, view), f0 = flat(s0, view), f1 = flat(s1, view);
  const Sign s0_side = orient2(fp, fq, f0), s1_side = orient2(fp, fq, f1);
  const Sign p_side = orient2(f0, f1, fp), q_side = orient2(f0, f1, fq);
  if (s0_side == Sign::Zero || s1_side == Sign::Zero || p_side == Sign::Zero || q_side == Sign::Zero ||
      s0_side == s1_side || p_side == q_side) {
    return std::nullopt;
  }
  // The seam's point at the ring's height, and the chord's point on the half-plane from the
  // axis through it.
  const double h = height(p), h0 = height(s0), h1 = height(s1);
  const Vec3 at = vec::add(s0, vec::scale(vec::sub(s1, s0), std::clamp((h - h0) / (h1 - h0), 0.0, 1.0)));
  const auto across = [&](const Vec3& x) {
    const Vec3 v = vec::sub(x, view.origin);
    return P2{vec::dot(v, view.x), vec::dot(v, view.y)};
  };
  const P2 u = across(at), ap = across(p), aq = across(q);
  const double cp = u[0] * ap[1] - u[1] * ap[0], cq = u[0] * aq[1] - u[1] * aq[0];
  if (!(cp != cq)) return std::nullopt;
  const double t = cp / (cp - cq);
  if (!(t > 0.0 && t < 1.0)) return std::nullopt;
  const Vec3 x = vec::add(p, vec::scale(vec::sub(q, p), t));
  for (const Vec3* e : {&a, &b, &c, &d}) {
    if (vec::dist2(*e, x) <= tol * tol) return std::nullopt;
  }
  return x;
}

// Where the view of a round contact holds two rings apart (rings_apart), the ring at which
// one wall ends inside the other (a rod's foot a little above its bore's floor) would keep
// its chords, which sag inside the other wall's corners on the ring just below: the strip
// of the other wall between the two rings would lean in over the end face below it, a
// crack as thin as the rings lie apart, which the mesh of that face and of the strip
// cannot both follow at any sensible size (a plug cut coarser than its countersink, 1e-4
// above its floor, was refused for edges that could not be made Delaunay). Such a ring
// takes instead the points
// where the other wall's generators pass its level, on the surface as the generators are:
// its end face grows out to them, flat, as the end faces of two walls ending level grow out
// to each other's corners, and the strip runs out from the other wall's ring to this one.
// Each point comes with the outline piece of the ring and the generator (its ends ordered
// by their keys, so that its two triangles give one point) it lies on.
struct RingOnGenerator {
  std::size_t ring_part = 0;
  std::array<Vec3, 2> piece{};
  std::size_t generator_part = 0;
  std::array<Vec3, 2> generator{};
  Vec3 at{};
};

std::vector<RingOnGenerator> generator_points(const Contact& contact, const Bodies& bodies,
                                              const std::vector<Part>& parts, const View& view, double tol,
                                              double apart) {
  std::vector<RingOnGenerator> out;
  if (view.bands.empty()) return out;
  const auto height = [&](const Vec3& p) { return vec::dot(vec::sub(p, view.origin), view.along); };
  const auto across = [&](const Vec3& p) {
    const Vec3 d = vec::sub(p, view.origin);
    return P2{vec::dot(d, view.x), vec::dot(d, view.y)};
  };
  const auto at_band = [&](double h) {
    return std::any_of(view.bands.begin(), view.bands.end(), [&](const View::Band& b) {
      return std::fabs(h - b.lo) <= tol || std::fabs(h - b.hi) <= tol;
    });
  };
  // Per part, its generators: edges of its triangles whose ends lie at one angle about the
  // axis, each once.
  std::vector<std::vector<std::array<Vec3, 2>>> generators(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::set<EdgeKey> seen;
    for (const TriRef& r : contact) {
      if (!in_part(r, parts[k], bodies, view)) continue;
      const csg::Tri& t = bodies[r.body]->tris[r.tri];
      for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
        const P2 u = across(*p), w = across(*q);
        const double turn = u[0] * w[1] - u[1] * w[0];
        if (!(std::fabs(turn) <= tol * (std::hypot(u[0], u[1]) + std::hypot(w[0], w[1]))) ||
            !(u[0] * w[0] + u[1] * w[1] > 0.0) || !seen.insert(edge_key(*p, *q)).second) {
          continue;
        }
        generators[k].push_back(pos_key(*p) < pos_key(*q) ? std::array<Vec3, 2>{*p, *q} : std::array<Vec3, 2>{*q, *p});
      }
    }
  }
  const P2 middle{0.0, 0.0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (const auto& [a, b] : parts[i].outline) {
      const double h = 0.5 * (height(a) + height(b));
      if (!(std::fabs(height(a) - height(b)) <= tol) || !at_band(h)) continue;
      const P2 fa = flat(a, view), fb = flat(b, view);
      const Sign turn = orient2(middle, fa, fb);
      if (turn == Sign::Zero) continue;
      for (std::size_t j = 0; j < parts.size(); ++j) {
        if (parts[j].body == parts[i].body) continue;
        for (const auto& [g0, g1] : generators[j]) {
          const double h0 = height(g0), h1 = height(g1);
          if (!((h0 < h - tol && h1 > h + tol) || (h1 < h - tol && h0 > h + tol))) continue;
          const Vec3 x = vec::add(g0, vec::scale(vec::sub(g1, g0), (h - h0) / (h1 - h0)));
          const P2 fx = flat(x, view);
          if (orient2(middle, fa, fx) != turn || orient2(middle, fx, fb) != turn) continue;
          if (vec::dist2(x, a) <= apart * apart || vec::dist2(x, b) <= apart * apart) continue;
          out.push_back({i, {a, b}, j, {g0, g1}, x});
        }
      }
    }
  }
  return out;
}

// New triangles of one body in a contact, with the body's orientation.
struct Retriangulated {
  std::uint32_t body = 0;
  std::uint32_t surface = 0;  // on a round surface, the part's face there
  std::vector<csg::Tri> tris;
};

// Whether the corners of a triangle on a round surface lie less than a quarter turn apart
// about its axis, so that the chords between them stay close to the surface (a map that
// lays the whole round out may join points across it).
bool within_quarter(const P2& a, const P2& b, const P2& c) {
  // A cone's apex, at the origin, lies at every angle: it parts no two corners.
  const auto apart = [](const P2& p, const P2& q) {
    const bool apex = (p[0] == 0.0 && p[1] == 0.0) || (q[0] == 0.0 && q[1] == 0.0);
    return !apex && p[0] * q[0] + p[1] * q[1] <= 0.0;
  };
  return !apart(a, b) && !apart(b, c) && !apart(c, a);
}

// The triangles of a contact (of one body or several, all within the tolerance of one
// plane) triangulated anew in that plane, once for all its bodies: the points are the
// triangles' corners and the points their bodies take on their edges; each body's
// outline is kept, so that the body stays closed against its triangles outside the
// contact, and so is every segment of `seams` (edges of other bodies lying on the
// contact, inside the parts). Each body gets the triangles inside its outline, and where
// two bodies' parts overlap they get the same triangles. None when the contact does not
// lie flat in its projection, when outlines or seams cross, or when a body's part comes
// out other than the area its triangles covered. On a round surface the same holds in the
// view that lays it flat, and none where a new triangle would reach a quarter turn round.
std::optional<std::vector<Retriangulated>> retriangulate(const Contact& contact, const Bodies& bodies,
                                                         const Splits& splits,
                                                         const std::vector<std::array<Vec3, 2>>& seams,
                                                         const View& view) {
  const std::optional<std::vector<Part>> parts = parts_of(contact, bodies, splits, view);
  if (!parts) return std::nullopt;

  std::vector<Vec3> points;
  std::unordered_map<PosKey, std::size_t, PosHash> index;
  const auto point_of = [&](const Vec3& p) {
    const auto [it, fresh] = index.try_emplace(pos_key(p), points.size());
    if (fresh) points.push_back(p);
    return it->second;
  };
  for (const TriRef& r : contact) {
    const csg::Tri& t = bodies[r.body]->tris[r.tri];
    for (const Vec3* v : {&t.a, &t.b, &t.c}) point_of(*v);
  }
  // Per part, its outline as point indices.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> outlines(parts->size());
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  std::set<std::pair<std::size_t, std::size_t>> segment_set;
  for (std::size_t k = 0; k < parts->size(); ++k) {
    const Part& part = (*parts)[k];
    for (const Vec3& x : part.inner) point_of(x);
    for (const auto& [p, q] : part.outline) {
      const std::size_t i = point_of(p), j = point_of(q);
      outlines[k].emplace_back(i, j);
      if (segment_set.insert({std::min(i, j), std::max(i, j)}).second) segments.emplace_back(i, j);
    }
  }
  for (const auto& [p, q] : seams) {
    const std::size_t i = point_of(p), j = point_of(q);
    if (i != j && segment_set.insert({std::min(i, j), std::max(i, j)}).second) segments.emplace_back(i, j);
  }

  std::vector<P2> laid(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) laid[k] = flat(points[k], view);
  const auto [cdt, constrained] = Cdt::new_constrained(laid, segments);
  // Two points on one spot of the projection, or outlines that cross, leave a point or
  // a segment out.
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (cdt.vert_tri[k] == Cdt::kNone) return std::nullopt;
  }
  if (cdt.n_unforced != 0) return std::nullopt;
  for (const auto& [i, j] : segments) {
    if (!cdt.has_edge(i, j)) return std::nullopt;
  }

  // The triangles among the points, each counterclockwise, and which has each directed edge.
  std::vector<CdtTri> tris;
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, EdgePairHash> owner;
  for (std::size_t t = 0; t < cdt.tris.size(); ++t) {
    const CdtTri& c = cdt.tris[t];
    if (!cdt.alive[t] || c[0] >= cdt.n_input || c[1] >= cdt.n_input || c[2] >= cdt.n_input) continue;
    for (std::size_t k = 0; k < 3; ++k) owner.emplace(std::pair{c[k], c[(k + 1) % 3]}, tris.size());
    tris.push_back(c);
  }

  std::vector<Retriangulated> out;
  std::vector<std::uint8_t> inside;
  std::vector<std::size_t> stack;
  for (std::size_t k = 0; k < parts->size(); ++k) {
    const Part& part = (*parts)[k];
    std::set<std::pair<std::size_t, std::size_t>> barrier;
    for (const auto& [i, j] : outlines[k]) barrier.insert({std::min(i, j), std::max(i, j)});
    // The part lies to the left of its outline where its triangles turn counterclockwise,
    // to the right otherwise; it spreads from there up to its outline.
    inside.assign(tris.size(), 0);
    stack.clear();
    const auto reach = [&](std::size_t a, std::size_t b) {
      const auto it = owner.find({a, b});
      if (it == owner.end()) return false;
      if (!inside[it->second]) {
        inside[it->second] = 1;
        stack.push_back(it->second);
      }
      return true;
    };
    for (const auto& [i, j] : outlines[k]) {
      if (!(part.sign == Sign::Positive ? reach(i, j) : reach(j, i))) return std::nullopt;
    }
    while (!stack.empty()) {
      const CdtTri c = tris[stack.back()];
      stack.pop_back();
      for (std::size_t e = 0; e < 3; ++e) {
        const std::size_t a = c[e], b = c[(e + 1) % 3];
        // Spilling past the points' hull: the outline does not close.
        if (!barrier.count({std::min(a, b), std::max(a, b)}) && !reach(b, a)) return std::nullopt;
      }
    }
    Retriangulated r{part.body, part.surface, {}};
    double area = 0.0;
    for (std::size_t t = 0; t < tris.size(); ++t) {
      if (!inside[t]) continue;
      const CdtTri& c = tris[t];
      // An outline with the part on both sides of it is no outline.
      for (std::size_t e = 0; e < 3; ++e) {
        const std::size_t a = c[e], b = c[(e + 1) % 3];
        if (!barrier.count({std::min(a, b), std::max(a, b)})) continue;
        const auto it = owner.find({b, a});
        if (it != owner.end() && inside[it->second]) return std::nullopt;
      }
      if (view.round && !within_quarter(laid[c[0]], laid[c[1]], laid[c[2]])) return std::nullopt;
      area += area2(laid[c[0]], laid[c[1]], laid[c[2]]);
      if (part.sign == Sign::Positive) {
        r.tris.push_back({points[c[0]], points[c[1]], points[c[2]]});
      } else {
        r.tris.push_back({points[c[0]], points[c[2]], points[c[1]]});
      }
    }
    // Triangles of the part folded over each other in the projection cover less than
    // their areas.
    if (!(std::fabs(area - part.area) <= 1e-6 * part.area)) return std::nullopt;
    out.push_back(std::move(r));
  }
  return out;
}

// The padded boxes of the bodies (by tol on every side), min x, y, z then max x, y, z.
std::vector<csg::Box6> body_boxes(const Bodies& bodies, double tol) {
  std::vector<csg::Box6> out(bodies.size());
  for (std::size_t s = 0; s < bodies.size(); ++s) {
    csg::Box6 b{kMax, kMax, kMax, -kMax, -kMax, -kMax};
    for (const csg::Tri& t : bodies[s]->tris) {
      for (const Vec3* v : {&t.a, &t.b, &t.c}) {
        for (int d = 0; d < 3; ++d) {
          b[d] = std::fmin(b[d], (*v)[d] - tol);
          b[d + 3] = std::fmax(b[d + 3], (*v)[d] + tol);
        }
      }
    }
    out[s] = b;
  }
  return out;
}

Box padded_box(std::initializer_list<const Vec3*> points, double pad) {
  Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
  for (const Vec3* v : points) vec::grow(b.min, b.max, *v);
  for (std::size_t d = 0; d < 3; ++d) {
    b.min[d] -= pad;
    b.max[d] += pad;
  }
  return b;
}

bool boxes_apart(const Box& a, const auto& b) {
  for (std::size_t d = 0; d < 3; ++d) {
    if (a.max[d] < b.min[d] || a.min[d] > b.max[d]) return true;
  }
  return false;
}

// Every item of the tree whose box meets `box`, in the tree's order. No item is ever taken
// as found, so nothing is pruned but boxes apart from the query's.
template <class F>
void each_meeting(const Bvh& bvh, const Box& box, F&& f) {
  Bvh::Best none;
  bvh.minimize_rec(
      0, [&](const Bvh::Node& n) { return boxes_apart(box, n) ? kInf : 0.0; },
      [&](std::uint32_t m) {
        if (!boxes_apart(box, bvh.boxes()[m])) f(m);
        return kInf;
      },
      none);
}

// The contacts of a scene: sets of triangles of different bodies joined by pairs that
// touch face to face within tol, keeping those with a pair off the exact plane and whose
// triangles lie within a few tolerances of one plane (not a chain of pairs along a gently
// curved surface); each in the order of its bodies and triangles.
std::vector<Contact> find_contacts(const Bodies& bodies, double tol) {
  const std::size_t n_bodies = bodies.size();
  const auto tri_of = [&](const TriRef& r) -> const csg::Tri& { return bodies[r.body]->tris[r.tri]; };
  // Only triangles in the padded box of another body are looked at.
  const SolidBoxes grid = SolidBoxes::build(body_boxes(bodies, tol));
  std::vector<TriRef> cands;
  std::vector<Box> boxes;
  std::vector<std::array<double, 3>> centres;
  std::vector<std::uint32_t> meeting;
  for (std::size_t s = 0; s < n_bodies; ++s) {
    const auto& tris = bodies[s]->tris;
    for (std::size_t k = 0; k < tris.size(); ++k) {
      const Box b = padded_box({&tris[k].a, &tris[k].b, &tris[k].c}, tol);
      grid.meeting(b.min, b.max, meeting);
      if (std::all_of(meeting.begin(), meeting.end(), [&](std::uint32_t i) { return i == s; })) continue;
      cands.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(k)});
      centres.push_back(vec::scale(vec::add(b.min, b.max), 0.5));
      boxes.push_back(b);
    }
  }
  if (cands.empty()) return {};
  const Bvh bvh = Bvh::build(boxes, centres);
  // Per candidate, the candidates of later bodies it touches, each with whether the two
  // lie off each other's plane.
  const auto found = tolvex::parallel_map(cands.size(), [&](std::size_t k) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    each_meeting(bvh, boxes[k], [&](std::uint32_t m) {
      if (cands[m].body > cands[k].body && touching(tri_of(cands[k]), tri_of(cands[m]), tol)) {
        out.emplace_back(m, skew(tri_of(cands[k]), tri_of(cands[m])));
      }
    });
    std::sort(out.begin(), out.end());
    return out;
  });

  tolvex::UnionFind sets(cands.size());
  std::vector<std::uint8_t> paired(cands.size(), 0);
  for (std::size_t k = 0; k < cands.size(); ++k) {
    for (const auto& [m, off] : found[k]) {
      sets.join_low(static_cast<std::uint32_t>(k), m);
      paired[k] = paired[m] = 1;
    }
  }
  std::vector<std::uint8_t> wanted(cands.size(), 0);
  for (std::size_t k = 0; k < cands.size(); ++k) {
    for (const auto& [m, off] : found[k]) {
      if (off) wanted[sets.find(static_cast<std::uint32_t>(k))] = 1;
    }
  }
  std::map<std::uint32_t, Contact> by_root;
  for (std::size_t k = 0; k < cands.size(); ++k) {
    const std::uint32_t root = sets.find(static_cast<std::uint32_t>(k));
    if (paired[k] && wanted[root]) by_root[root].push_back(cands[k]);
  }
  std::vector<Contact> out;
  for (auto& [root, contact] : by_root) {
    const csg::Tri* ref = nullptr;
    double best = 0.0;
    for (const TriRef& r : contact) {
      const Vec3 n = normal_of(tri_of(r));
      if (vec::dot(n, n) > best) {
        best = vec::dot(n, n);
        ref = &tri_of(r);
      }
    }
    if (ref == nullptr) continue;
    const Vec3 n = normal_of(*ref);
    if (std::all_of(contact.begin(), contact.end(),
                    [&](const TriRef& r) { return within_plane(*ref, n, tri_of(r), 4.0 * tol); })) {
      out.push_back(std::move(contact));
    }
  }
  return out;
}

// The area of a triangle laid flat.
double tri_area(const std::array<P2, 3>& a) { return area2(a[0], a[1], a[2]); }

// The area two triangles laid flat have in common.
double overlap_area(const std::array<P2, 3>& a, const std::array<P2, 3>& b) {
  const std::vector<P2> ring = overlap_of(a, b);
  double twice = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const P2& x = ring[i];
    const P2& y = ring[(i + 1) % ring.size()];
    twice += x[0] * y[1] - y[0] * x[1];
  }
  return std::fabs(twice) / 2.0;
}

// How many of the snap's tolerances (1e-12 of the model's size) apart two walls on one
// cylinder or one cone may lie: 1e-9 of the size.
constexpr double kOneSurface = 1000.0;

// Two triangles of round faces overlap when they have more than this share of the smaller
// one's area in common; far less is the rounding of a line they share.
constexpr double kOverlapShare = 1e-9;

// A cylinder or cone face of a solid (the triangles of one of its cylinder or cone surface
// kinds) whose corners all lie on the surface's faceting: its axis frame, its radius (a
// cone's: its slope), the farthest any of its corners lies along the axis from the origin,
// and its triangles.
struct RoundFace {
  std::uint32_t body = 0;
  std::uint32_t surface = 0;
  Vec3 origin{};  // on a cylinder's axis; a cone's apex
  Vec3 along{};
  Vec3 x{};
  Vec3 y{};
  double radius = 0.0;
  double slope = 0.0;  // a cone's radius gained per unit of height; 0 on a cylinder
  double reach = 0.0;
  bool tip = false;  // whether a corner lies at a cone's apex
  std::vector<std::uint32_t> tris;
};

bool is_cone(const RoundFace& f) { return f.slope > 0.0; }

// The radius of the surface of f at height h along its axis.
double radius_at(const RoundFace& f, double h) { return is_cone(f) ? f.slope * h : f.radius; }

// Whether p lies on the faceting of the surface of f: no farther out than `slack` (square
// to the surface), and no deeper in than the chords of a quarter turn sag, or than `slack`
// (a cone's apex a hair above that of f lies inside its surface there). Not every corner
// of a round surface's facets lies on it: a boolean cuts its chords where they cross
// another solid's faces.
bool on_faceting(const RoundFace& f, const Vec3& p, double slack) {
  // 1 - cos 45°: how deep a chord of a quarter turn reaches at its middle.
  constexpr double kDeepest = 0.2928932188134524;
  const Vec3 d = vec::sub(p, f.origin);
  const double h = vec::dot(d, f.along);
  const double r = vec::norm(vec::sub(d, vec::scale(f.along, h)));
  const double wall = radius_at(f, h);
  const double off = slack * std::sqrt(1.0 + f.slope * f.slope);
  return r <= wall + off && r >= std::fmin((1.0 - kDeepest) * wall, wall - off);
}

std::vector<RoundFace> round_faces(const Bodies& bodies, std::size_t n_solids, double slack) {
  std::vector<RoundFace> out;
  for (std::size_t s = 0; s < n_solids; ++s) {
    const Faceted& f = *bodies[s];
    std::map<std::uint32_t, std::vector<std::uint32_t>> on;
    for (std::size_t k = 0; k < f.tris.size(); ++k) {
      const auto tag = f.surfaces[f.tri_surface[k]].tag();
      if (tag == SurfaceKind::kCylinder || tag == SurfaceKind::kCone) {
        on[f.tri_surface[k]].push_back(static_cast<std::uint32_t>(k));
      }
    }
    for (auto& [surface, tris] : on) {
      RoundFace face{static_cast<std::uint32_t>(s), surface, {}, {}, {}, {}, 0.0, 0.0, 0.0, false, std::move(tris)};
      Vec3 axis{}, reference{};
      if (const auto* c = f.surfaces[surface].as<SurfaceKind::Cylinder>()) {
        if (!(c->radius > 0.0)) continue;
        face.origin = c->origin;
        face.radius = c->radius;
        axis = c->axis;
        reference = c->reference;
      } else {
        const auto* k = f.surfaces[surface].as<SurfaceKind::Cone>();
        if (!(k->slope > 0.0) || !std::isfinite(k->slope)) continue;
        face.origin = k->origin;
        face.slope = k->slope;
        axis = k->axis;
        reference = k->reference;
      }
      const double l = vec::norm(axis);
      if (!(l > 0.0)) continue;
      face.along = vec::scale(axis, 1.0 / l);
      // The reference direction made square to the axis.
      const Vec3 x = vec::sub(reference, vec::scale(face.along, vec::dot(reference, face.along)));
      if (!(vec::norm(x) > 0.0)) continue;
      face.x = vec::scale(x, 1.0 / vec::norm(x));
      face.y = vec::cross(face.along, face.x);
      bool on_it = true;
      for (const std::uint32_t k : face.tris) {
        const csg::Tri& t = f.tris[k];
        for (const Vec3* v : {&t.a, &t.b, &t.c}) {
          on_it = on_it && on_faceting(face, *v, slack);
          face.reach = std::fmax(face.reach, std::fabs(vec::dot(vec::sub(*v, face.origin), face.along)));
          face.tip = face.tip || (is_cone(face) && vec::dist2(*v, face.origin) <= slack * slack);
        }
      }
      if (on_it) out.push_back(std::move(face));
    }
  }
  return out;
}

// How far the triangle t reaches inside the surface of f: the most by which a point of it
// lies inside the surface's radius at its height (that of a point of an edge nearest the
// axis, as a facet runs along the axis or nearly so).
double depth_inside(const RoundFace& f, const csg::Tri& t) {
  const auto from = [&](const Vec3& p) { return vec::sub(p, f.origin); };
  const auto across = [&](const Vec3& d) { return vec::sub(d, vec::scale(f.along, vec::dot(d, f.along))); };
  const std::array<Vec3, 3> d{from(t.a), from(t.b), from(t.c)};
  double deepest = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    const Vec3 p = across(d[k]);
    const Vec3 e = vec::sub(across(d[(k + 1) % 3]), p);
    const double l2 = vec::dot(e, e);
    const double s = l2 > 0.0 ? std::clamp(-vec::dot(p, e) / l2, 0.0, 1.0) : 0.0;
    const double h = vec::dot(vec::add(d[k], vec::scale(vec::sub(d[(k + 1) % 3], d[k]), s)), f.along);
    deepest = std::fmax(deepest, radius_at(f, h) - vec::norm(vec::add(p, vec::scale(e, s))));
  }
  return deepest;
}

// The contacts of solids whose walls lie on one cylinder or one cone, each cut at its own
// angles (a rod in a bore of its own radius whose facets were sampled otherwise, a shaft
// beside a fillet sampled finer, a countersunk head in its seat): the two solids' chords
// cross one another all round, and the exact arrangement cuts the wall into slivers of the
// one solid beyond the other and gaps between them as thick as the chords sag, which no
// mesh of the surface can tell apart. Their facets are made one and the same as those of a
// plane contact are, laid flat by the round view. Each contact is a set of triangles of
// cylinder or cone faces of different solids on one surface (their radii, or apexes, axes
// and slopes, within `kOneSurface` tolerances, and every corner of each on the other's
// faceting) joined by pairs that overlap in the view, kept where
// some pair lies on different planes (faces cut at the same angles share their facets as
// plane contacts, or as they stand), where no triangle reaches a quarter turn round, and
// where the contact is not so long against its radius that the view cannot hold it. Each
// comes with its view, centred on the middle of its length.
std::vector<std::pair<Contact, View>> find_round_contacts(const Bodies& bodies, std::size_t n_solids, double tol) {
  // A wall's own corners lie on its faceting as far off as another wall's may: the corners
  // it shares with another wall but for a hair (an apex) are moved onto that wall's first.
  const std::vector<RoundFace> faces = round_faces(bodies, n_solids, kOneSurface * tol);
  // Faces of different solids on one cylinder or one cone: their radii agree, a cone's
  // walls (by its apex, axis and slope over the length of the faces), and each face's
  // corners lie on the other's faceting, within 1e-9 of the model's size, as the STEP
  // reader takes two cylinders for one. Files write radii and placements to a dozen digits
  // or fewer (a bore of 0.3 and a rod of 0.3 + 1e-9 in it), and walls kept apart by less
  // cross each other all the same, their chords sagging far deeper. Apexes a hair apart
  // part the walls by less: moved along the axis, by the sine of the half-angle (a plug a
  // hair wider than its countersink, where the radius grows half as fast as the height,
  // has its apex twice the hair off). Two walls that both reach their apexes have them
  // within the tolerance, as corners of both.
  const double apart = kOneSurface * tol;
  const auto same = [&](const RoundFace& f, const RoundFace& g) {
    if (is_cone(f) != is_cone(g)) return false;
    if (!is_cone(f) && !(std::fabs(f.radius - g.radius) <= apart)) return false;
    if (is_cone(f)) {
      const double reach = std::fmax(f.reach, g.reach);
      const Vec3 d = vec::sub(g.origin, f.origin);
      const double along = vec::dot(d, f.along);
      const double across = vec::norm(vec::sub(d, vec::scale(f.along, along)));
      const double gap = (std::fabs(along) * f.slope + across) / std::sqrt(1.0 + f.slope * f.slope);
      if (!(gap <= apart) || (f.tip && g.tip && !(vec::dist(f.origin, g.origin) <= apart)) ||
          !(std::fabs(f.slope - g.slope) * reach <= apart) ||
          !(vec::norm(vec::cross(f.along, g.along)) * reach <= apart) || !(vec::dot(f.along, g.along) > 0.0)) {
        return false;
      }
    }
    for (const auto& [a, b] : {std::pair{&f, &g}, std::pair{&g, &f}}) {
      for (const std::uint32_t k : b->tris) {
        const csg::Tri& t = bodies[b->body]->tris[k];
        for (const Vec3* v : {&t.a, &t.b, &t.c}) {
          if (!on_faceting(*a, *v, apart)) return false;
        }
      }
    }
    return true;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < faces.size(); ++i) {
    for (std::uint32_t j = i + 1; j < faces.size(); ++j) {
      if (faces[i].body != faces[j].body && same(faces[i], faces[j])) pairs.emplace_back(i, j);
    }
  }
  if (pairs.empty()) return {};

  // The triangles of the paired faces, each with its face.
  std::vector<std::uint32_t> paired_face(faces.size(), 0);
  for (const auto& [i, j] : pairs) paired_face[i] = paired_face[j] = 1;
  std::vector<TriRef> cands;
  std::vector<std::uint32_t> face_of;
  std::vector<Box> boxes;
  std::vector<std::array<double, 3>> centres;
  for (std::uint32_t i = 0; i < faces.size(); ++i) {
    if (!paired_face[i]) continue;
    for (const std::uint32_t k : faces[i].tris) {
      const csg::Tri& t = bodies[faces[i].body]->tris[k];
      cands.push_back({faces[i].body, k});
      face_of.push_back(i);
      // The two walls' chords sag by their own depths: where one's facet touches the
      // cylinder the other's chord may pass wholly inside it, its box apart from the
      // facet's. Each box reaches out to the part of the surface its triangle covers in
      // the view (twice its depth: the view's straight edges stray off the chords' arcs
      // by about as much again).
      boxes.push_back(padded_box({&t.a, &t.b, &t.c}, tol + 2.0 * depth_inside(faces[i], t)));
      centres.push_back(vec::scale(vec::add(boxes.back().min, boxes.back().max), 0.5));
    }
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> pair_set(pairs.begin(), pairs.end());
  const auto tri_of = [&](std::size_t k) -> const csg::Tri& { return bodies[cands[k].body]->tris[cands[k].tri]; };
  const auto view_of = [&](const RoundFace& f) {
    View v;
    v.round = true;
    v.origin = f.origin;
    v.along = f.along;
    v.x = f.x;
    v.y = f.y;
    v.radius = f.radius;
    v.slope = f.slope;
    // 1 / sin t, t the half-angle: sin t = slope / sqrt(1 + slope^2).
    if (is_cone(f)) {
      v.power = std::sqrt(1.0 + f.slope * f.slope) / f.slope;
      v.at_apex = apart;
    }
    return v;
  };
  const auto height = [](const RoundFace& f, const Vec3& p) { return vec::dot(vec::sub(p, f.origin), f.along); };
  const auto laid = [](const csg::Tri& t, const View& v) {
    return std::array<P2, 3>{flat(t.a, v), flat(t.b, v), flat(t.c, v)};
  };
  const Bvh bvh = Bvh::build(boxes, centres);
  // Per candidate, the candidates of later faces paired with its face whose insides it
  // meets in its face's view, each with whether the two lie on different planes.
  const auto found = tolvex::parallel_map(cands.size(), [&](std::size_t k) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    const RoundFace& f = faces[face_of[k]];
    // Centred on the triangle, so that the view stays near the unit round it.
    View v = view_of(f);
    const csg::Tri& t = tri_of(k);
    if (is_cone(f)) {
      v.scale = std::fmax(height(f, t.a), std::fmax(height(f, t.b), height(f, t.c)));
      if (!(v.scale > 0.0)) return out;
    } else {
      v.origin = vec::add(f.origin, vec::scale(f.along, height(f, t.a)));
    }
    const std::array<P2, 3> a = laid(t, v);
    each_meeting(bvh, boxes[k], [&](std::uint32_t m) {
      if (face_of[m] <= face_of[k] || !pair_set.count({face_of[k], face_of[m]})) return;
      const std::array<P2, 3> b = laid(tri_of(m), v);
      // Faces cut at the same angles meet along their generators, which the rounding may
      // leave a hair across one another.
      if (insides_meet(a, b) && overlap_area(a, b) > kOverlapShare * std::fmin(tri_area(a), tri_area(b))) {
        out.emplace_back(m, !touching(t, tri_of(m), tol));
      }
    });
    std::sort(out.begin(), out.end());
    return out;
  });

  tolvex::UnionFind sets(cands.size());
  std::vector<std::uint8_t> joined(cands.size(), 0), wanted(cands.size(), 0);
  for (std::size_t k = 0; k < cands.size(); ++k) {
    for (const auto& [m, off] : found[k]) {
      sets.join_into(m, static_cast<std::uint32_t>(k));
      joined[k] = joined[m] = 1;
    }
  }
  for (std::size_t k = 0; k < cands.size(); ++k) {
    for (const auto& [m, off] : found[k]) {
      if (off) wanted[sets.find(static_cast<std::uint32_t>(k))] = 1;
    }
  }
  std::map<std::uint32_t, std::vector<std::size_t>> by_root;
  for (std::size_t k = 0; k < cands.size(); ++k) {
    const std::uint32_t root = sets.find(static_cast<std::uint32_t>(k));
    if (joined[k] && wanted[root]) by_root[root].push_back(k);
  }
  // A view can hold a contact up to this many radii long: e^(h/r) stays well within the
  // doubles' range; on a cone, up to heights whose ratio raised to the view's power is as
  // large. The apex itself (and another wall's apex a hair from it) goes to the origin at
  // any power.
  constexpr double kLongest = 200.0;
  std::vector<std::pair<Contact, View>> out;
  for (const auto& [root, members] : by_root) {
    const RoundFace& f = faces[face_of[members.front()]];
    double lo = kMax, hi = -kMax;
    for (const std::size_t k : members) {
      const csg::Tri& t = tri_of(k);
      for (const Vec3* p : {&t.a, &t.b, &t.c}) {
        const double h = height(f, *p);
        if (!is_cone(f) || (h > tol && vec::dist2(*p, f.origin) > apart * apart)) lo = std::fmin(lo, h);
        hi = std::fmax(hi, h);
      }
    }
    View v = view_of(f);
    if (is_cone(f)) {
      if (!(lo <= hi) || !(v.power * std::log(hi / lo) <= kLongest)) continue;
      v.scale = std::sqrt(lo * hi);
    } else {
      if (!(hi - lo <= kLongest * f.radius)) continue;
      v.origin = vec::add(f.origin, vec::scale(f.along, 0.5 * (lo + hi)));
    }
    bool narrow = true;
    Contact contact;
    for (const std::size_t k : members) {
      const std::array<P2, 3> a = laid(tri_of(k), v);
      narrow = narrow && within_quarter(a[0], a[1], a[2]);
      contact.push_back(cands[k]);
    }
    if (!narrow) continue;
    std::sort(contact.begin(), contact.end());
    v.bands = rings_apart(contact, bodies, v, tol);
    out.emplace_back(std::move(contact), v);
  }
  return out;
}

// Per body, the triangles on each of its edges, made when first asked for.
using EdgeTris = std::vector<std::optional<std::unordered_map<EdgeKey, std::vector<std::uint32_t>, EdgeKeyHash>>>;

// The surfaces of a round part's new triangles. Where the two walls end at one ring (a half
// rod in a bore, both ending level with the bore's end), each part's new triangles run
// along the ring through the corners of both, and those between its own chords there and
// the other's corners lie flat across the axis, in the plane of the face the wall ends on.
// Such a triangle takes the surface of that face (of the body's triangle across the part's
// edge on the ring there), so that the face reaches the ring's corners as the wall does;
// with the cylinder's surface it would be a face of its own a chord's sag wide, which no
// mesh of the cylinder can cover. Every other triangle keeps the part's surface.
std::vector<std::uint32_t> round_part_surfaces(const Contact& contact, const Bodies& bodies, const Retriangulated& r,
                                               const View& view, double tol, EdgeTris& edge_tris) {
  std::vector<std::uint32_t> out(r.tris.size(), r.surface);
  const auto height = [&](const Vec3& p) { return vec::dot(vec::sub(p, view.origin), view.along); };
  const auto level = [&](const csg::Tri& t) -> std::optional<double> {
    const double a = height(t.a), b = height(t.b), c = height(t.c);
    if (!(std::fmax(a, std::fmax(b, c)) - std::fmin(a, std::fmin(b, c)) <= tol)) return std::nullopt;
    return a;
  };
  std::vector<std::optional<double>> levels;
  for (const csg::Tri& t : r.tris) levels.push_back(level(t));
  if (std::none_of(levels.begin(), levels.end(), [](const auto& h) { return h.has_value(); })) return out;

  const Faceted& body = *bodies[r.body];
  auto& on_edge_of = edge_tris[r.body];
  if (!on_edge_of) {
    on_edge_of.emplace();
    for (std::uint32_t k = 0; k < body.tris.size(); ++k) {
      const csg::Tri& t = body.tris[k];
      for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
        (*on_edge_of)[edge_key(*p, *q)].push_back(k);
      }
    }
  }
  // The level and surface of each face across the part's edges on a ring that lies flat
  // at that level.
  std::vector<std::pair<double, std::uint32_t>> ends;
  for (const TriRef& g : contact) {
    if (g.body != r.body || body.tri_surface[g.tri] != r.surface) continue;
    const csg::Tri& t = body.tris[g.tri];
    for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
      if (!(std::fabs(height(*p) - height(*q)) <= tol)) continue;
      const auto it = on_edge_of->find(edge_key(*p, *q));
      if (it == on_edge_of->end()) continue;
      for (const std::uint32_t k : it->second) {
        if (body.tri_surface[k] == r.surface) continue;
        const std::optional<double> h = level(body.tris[k]);
        if (h && std::fabs(*h - height(*p)) <= tol) ends.emplace_back(*h, body.tri_surface[k]);
      }
    }
  }
  for (std::size_t i = 0; i < r.tris.size(); ++i) {
    if (!levels[i]) continue;
    std::optional<std::uint32_t> surface;
    bool one = true;
    for (const auto& [h, s] : ends) {
      if (!(std::fabs(h - *levels[i]) <= tol)) continue;
      one = one && (!surface || *surface == s);
      surface = s;
    }
    // Two faces at one level: which one the triangle lies on is not told here.
    if (surface && one) out[i] = *surface;
  }
  return out;
}

// The triangles of a flat face given up, when they were only cut at points taken on its
// outline and hold a corner inside it (a cap fanned from its centre): its polygon, those
// points put into its loops, triangulated with no corner but the loops'. None otherwise
// (the face's triangles go as they were cut). Two such caps lying on one another, a rod's
// end and its bore's, their centres a hair apart (a rod set 1e-9 off its bore's axis),
// would cut each other's fans into a cloud of points about the centres, which the weld's
// repair of T-junctions cannot settle.
std::optional<std::vector<csg::Tri>> outline_triangles(const FlatFacet& ff, const Faceted& f,
                                                       const std::vector<std::uint8_t>& settled, const Splits& splits,
                                                       std::uint32_t body) {
  std::set<PosKey> on_loops;
  for (const Vec3& p : ff.polygon.outer()) on_loops.insert(pos_key(p));
  for (const std::vector<Vec3>& hole : ff.polygon.holes()) {
    for (const Vec3& p : hole) on_loops.insert(pos_key(p));
  }
  bool inside = false;
  std::set<EdgeKey> edges;
  Vec3 n{};
  for (std::size_t k = ff.first; k < ff.end; ++k) {
    if (settled[k]) return std::nullopt;
    const csg::Tri& t = f.tris[k];
    n = vec::add(n, normal_of(t));
    for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
      inside = inside || !on_loops.count(pos_key(*p));
      edges.insert(edge_key(*p, *q));
    }
  }
  if (!inside) return std::nullopt;
  const Axis axis = dominant_axis(n);
  std::vector<Vec3> points;
  const auto cut = [&](const std::vector<Vec3>& loop) {
    Ring ring;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Vec3& p = loop[i];
      const Vec3& q = loop[(i + 1) % loop.size()];
      std::vector<Vec3> run{p};
      const std::vector<Vec3> along = points_along(splits, body, p, q);
      run.insert(run.end(), along.begin(), along.end());
      for (const Vec3& x : run) {
        points.push_back(x);
        ring.push_back(project(x, axis));
      }
      edges.erase(edge_key(p, q));
    }
    return ring;
  };
  const Ring outer = cut(ff.polygon.outer());
  std::vector<Ring> holes;
  for (const std::vector<Vec3>& hole : ff.polygon.holes()) holes.push_back(cut(hole));
  // A point taken on an edge inside the face (a seam lying on it) must stay a corner.
  for (const EdgeKey& e : edges) {
    if (splits[body].count(e) > 0) return std::nullopt;
  }
  const auto made = triangulate_polygon(outer, holes);
  if (!made) return std::nullopt;
  std::vector<csg::Tri> out;
  for (const auto& [i, j, k] : *made) {
    csg::Tri t{points[i], points[j], points[k]};
    const double turn = vec::dot(normal_of(t), n);
    if (!(turn != 0.0)) return std::nullopt;
    if (turn < 0.0) std::swap(t.b, t.c);
    out.push_back(t);
  }
  return out;
}

// An edge of one body lying on a triangle of another: its ends (the smaller key first) and
// the triangle; a corner of the body lying on it where the two ends are one.
struct Seam {
  std::uint32_t body = 0;
  Vec3 p{};
  Vec3 q{};
  TriRef on;
  auto operator<=>(const Seam& o) const {
    if (auto c = body <=> o.body; c != 0) return c;
    if (auto c = pos_key(p) <=> pos_key(o.p); c != 0) return c;
    if (auto c = pos_key(q) <=> pos_key(o.q); c != 0) return c;
    return on <=> o.on;
  }
  bool operator==(const Seam& o) const { return (*this <=> o) == 0; }
};

// Whether the segment p-q (a point where p = q) meets the closed triangle t in the
// projection dropping `axis`: it misses t when the line of an edge of t leaves both ends
// on its outer side, or the segment's line leaves all of t's corners strictly on one side.
bool segment_meets(const csg::Tri& t, const Vec3& p, const Vec3& q, Axis axis) {
  const std::array<P2, 3> a{project(t.a, axis), project(t.b, axis), project(t.c, axis)};
  const P2 pp = project(p, axis), pq = project(q, axis);
  const Sign s = orient2(a[0], a[1], a[2]);
  if (s == Sign::Zero || (pp == pq && p != q)) return false;
  const Sign out = s == Sign::Positive ? Sign::Negative : Sign::Positive;
  for (std::size_t k = 0; k < 3; ++k) {
    if (orient2(a[k], a[(k + 1) % 3], pp) == out && orient2(a[k], a[(k + 1) % 3], pq) == out) return false;
  }
  if (pp == pq) return true;
  const Sign s0 = orient2(pp, pq, a[0]);
  return !(s0 != Sign::Zero && orient2(pp, pq, a[1]) == s0 && orient2(pp, pq, a[2]) == s0);
}

// Whether x lies strictly inside t in the projection dropping `axis`.
bool strictly_inside(const csg::Tri& t, const Vec3& x, Axis axis) {
  const P2 a = project(t.a, axis), b = project(t.b, axis), c = project(t.c, axis), p = project(x, axis);
  const Sign s = orient2(a, b, c);
  return s != Sign::Zero && orient2(a, b, p) == s && orient2(b, c, p) == s && orient2(c, a, p) == s;
}

// The edges and corners of one body that lie on a triangle of another within tol, off its
// exact plane. Without `contacts`, where one of the two bodies is a sheet (bodies from
// n_solids on): a sheet's edge on a solid's face or on another sheet, a solid's edge on a
// sheet, a disc touching a face with one corner. With them, where both are solids and
// neither triangle lies in one of those contacts: a cube standing on its edge on a plate,
// or a cone on its tip, the two turned (the contacts' walls share their facets, which
// settles their edges). An edge or corner beside which the body's own triangle lies in the
// other's plane is left to the contacts (it bounds a face-to-face contact, or lies inside
// one). Sorted, without repeats.
std::vector<Seam> find_seams(const Bodies& bodies, std::size_t n_solids, double tol,
                             const std::set<TriRef>* contacts = nullptr) {
  const std::size_t n_bodies = bodies.size();
  if (n_bodies < 2 || (contacts == nullptr && n_solids >= n_bodies) || (contacts != nullptr && n_solids < 2)) return {};
  const auto wanted = [&](const TriRef& from, const TriRef& on) {
    if (from.body == on.body) return false;
    if (contacts == nullptr) return from.body >= n_solids || on.body >= n_solids;
    return from.body < n_solids && on.body < n_solids && contacts->count(from) == 0 && contacts->count(on) == 0;
  };
  // Every edge of every body, with the triangle it comes from; only those in the padded
  // box of another body can lie on its triangles.
  std::vector<Box> body_box;
  std::vector<std::array<double, 3>> body_centres;
  for (const csg::Box6& b : body_boxes(bodies, tol)) {
    body_box.push_back(Box{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}});
    body_centres.push_back(vec::scale(vec::add(body_box.back().min, body_box.back().max), 0.5));
  }
  const Bvh body_tree = Bvh::build(body_box, body_centres);
  std::vector<std::uint32_t> met;
  // Whether an edge of body s in the box b may lie on a triangle of another body that the
  // pass looks at.
  const auto in_another = [&](std::size_t s, const Box& b) {
    met.clear();
    body_tree.meeting(b, met);
    return std::any_of(met.begin(), met.end(), [&](std::uint32_t o) {
      return o != s && (contacts == nullptr ? s >= n_solids || o >= n_solids : s < n_solids && o < n_solids);
    });
  };
  std::vector<Box> edge_boxes;
  std::vector<std::array<double, 3>> edge_centres;
  std::vector<std::pair<TriRef, std::uint8_t>> edges;
  // The triangles that may hold another body's edge or corner.
  std::vector<TriRef> all;
  for (std::size_t s = 0; s < n_bodies; ++s) {
    const auto& tris = bodies[s]->tris;
    // Between two solids, the edges inside a flat face (a box face's diagonal) lie on
    // another body's triangle only where the face crosses or lies in its plane, which the
    // arrangement and the contacts settle.
    std::unordered_set<EdgeKey, EdgeKeyHash> inner;
    if (contacts != nullptr) {
      for (const FlatFacet& ff : bodies[s]->flats) {
        std::unordered_set<EdgeKey, EdgeKeyHash> seen;
        for (std::size_t k = ff.first; k < ff.end && k < tris.size(); ++k) {
          const csg::Tri& t = tris[k];
          for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
            if (!seen.insert(edge_key(*p, *q)).second) inner.insert(edge_key(*p, *q));
          }
        }
      }
    }
    for (std::size_t k = 0; k < tris.size(); ++k) {
      const csg::Tri& t = tris[k];
      const TriRef r{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(k)};
      if (contacts != nullptr && contacts->count(r) != 0) continue;
      if (in_another(s, padded_box({&t.a, &t.b, &t.c}, tol))) all.push_back(r);
      const std::array<const Vec3*, 3> v{&t.a, &t.b, &t.c};
      for (std::uint8_t e = 0; e < 3; ++e) {
        if (!inner.empty() && inner.count(edge_key(*v[e], *v[(e + 1) % 3])) != 0) continue;
        const Box b = padded_box({v[e], v[(e + 1) % 3]}, tol);
        if (!in_another(s, b)) continue;
        edges.emplace_back(r, e);
        edge_boxes.push_back(b);
        edge_centres.push_back(vec::scale(vec::add(b.min, b.max), 0.5));
      }
    }
  }
  if (edges.empty()) return {};
  const Bvh edge_tree = Bvh::build(edge_boxes, edge_centres);

  // An edge of the triangle `from`, or its first end, that lies on a triangle `on` of
  // another body (within a few tol of its plane and meeting it in the projection), off its
  // exact plane, where `from` does not lie in that plane too (that edge or end is the
  // contacts': it bounds a face-to-face contact, or lies inside one).
  const auto plane_of = [&](const TriRef& on) {
    const csg::Tri& u = bodies[on.body]->tris[on.tri];
    const Vec3 n = normal_of(u);
    return std::pair{n, 4.0 * tol * vec::norm(n)};
  };
  const auto near_plane = [&](const TriRef& on, const Vec3& n, const Vec3& x, double b) {
    return std::fabs(vec::dot(vec::sub(x, bodies[on.body]->tris[on.tri].a), n)) <= b;
  };
  const auto test = [&](const TriRef& from, std::uint8_t e, const TriRef& on, std::vector<Seam>& out) {
    const csg::Tri& t = bodies[from.body]->tris[from.tri];
    const csg::Tri& u = bodies[on.body]->tris[on.tri];
    const std::array<const Vec3*, 3> v{&t.a, &t.b, &t.c};
    Vec3 p = *v[e], q = *v[(e + 1) % 3];
    const Vec3& r = *v[(e + 2) % 3];
    const auto [n, bound] = plane_of(on);
    const auto near = [&](const Vec3& x, double b) { return near_plane(on, n, x, b); };
    if (!(bound > 0.0) || !near(p, bound) || (near(q, 16.0 * bound) && near(r, 16.0 * bound))) return;
    // Off the exact plane; a corner of u, or a point of the axis plane u lies in, without
    // the adaptive test, which is at its slowest on such exact zeros.
    const auto off = [&](const Vec3& x) { return csg::plane_side(u, x) != Sign::Zero; };
    const bool edge = near(q, bound);
    const bool p_off = off(p), q_off = edge && off(q);
    if (!p_off && !q_off) return;
    const Axis axis = dominant_axis(n);
    if (p_off && segment_meets(u, p, p, axis)) out.push_back(Seam{from.body, p, p, on});
    if (!edge || !segment_meets(u, p, q, axis)) return;
    if (pos_key(q) < pos_key(p)) std::swap(p, q);
    out.push_back(Seam{from.body, p, q, on});
  };
  const auto found = tolvex::parallel_map(all.size(), [&](std::size_t i) {
    std::vector<Seam> out;
    const TriRef r = all[i];
    const csg::Tri& t = bodies[r.body]->tris[r.tri];
    // Other bodies' edges on this triangle.
    each_meeting(edge_tree, padded_box({&t.a, &t.b, &t.c}, tol), [&](std::uint32_t m) {
      const auto& [from, e] = edges[m];
      if (wanted(from, r)) test(from, e, r, out);
    });
    return out;
  });
  std::vector<Seam> seams;
  for (const auto& list : found) seams.insert(seams.end(), list.begin(), list.end());
  std::sort(seams.begin(), seams.end());
  seams.erase(std::unique(seams.begin(), seams.end()), seams.end());
  // An edge or end lies on a triangle only where no triangle of its body beside it (with that
  // edge, or at that end) lies in the triangle's plane.
  std::vector<Seam> out;
  for (const Seam& seam : seams) {
    const auto [n, bound] = plane_of(seam.on);
    bool flat = false;
    each_meeting(edge_tree, padded_box({&seam.p}, tol), [&](std::uint32_t m) {
      const auto& [from, e] = edges[m];
      if (flat || from.body != seam.body || !wanted(from, seam.on)) return;
      const csg::Tri& t = bodies[from.body]->tris[from.tri];
      const std::array<const Vec3*, 3> v{&t.a, &t.b, &t.c};
      const Vec3 &a = *v[e], &b = *v[(e + 1) % 3], &c = *v[(e + 2) % 3];
      if (seam.p == seam.q) {
        flat = a == seam.p && near_plane(seam.on, n, b, 16.0 * bound) && near_plane(seam.on, n, c, 16.0 * bound);
      } else {
        flat = ((a == seam.p && b == seam.q) || (a == seam.q && b == seam.p)) && near_plane(seam.on, n, c, 16.0 * bound);
      }
    });
    if (!flat) out.push_back(seam);
  }
  return out;
}

}  // namespace

std::optional<Scene> shared_contacts(const Scene& scene) {
  const std::size_t n_solids = scene.solids.size();
  const std::size_t n_bodies = n_solids + scene.sheets.size();
  if (n_bodies < 2) return std::nullopt;

  // The snap's tolerance, from the box of every triangle corner.
  const auto [lo, hi] = corner_box(scene);
  const double tol = snap_tolerance(lo, hi);

  // The contacts, the plane ones and then the round ones, each with its view (none for a
  // plane contact without a projection). A round contact that a seam lies on stays as it
  // is.
  std::vector<Contact> contacts;
  std::vector<std::optional<View>> views;
  const auto find_all = [&](const Bodies& bodies, const std::vector<Seam>& seams) {
    contacts.clear();
    views.clear();
    std::set<TriRef> on_seam;
    for (const Seam& seam : seams) on_seam.insert(seam.on);
    std::vector<std::pair<Contact, View>> rounds = find_round_contacts(bodies, n_solids, tol);
    std::erase_if(rounds, [&](const auto& c) {
      return std::any_of(c.first.begin(), c.first.end(), [&](const TriRef& r) { return on_seam.count(r) > 0; });
    });
    for (Contact& contact : find_contacts(bodies, tol)) {
      views.push_back(plane_view(contact, bodies));
      contacts.push_back(std::move(contact));
    }
    for (auto& [contact, view] : rounds) {
      contacts.push_back(std::move(contact));
      views.emplace_back(view);
    }
  };
  // Then the seams of two solids, away from the contacts.
  const auto add_solid_seams = [&](const Bodies& bodies, std::vector<Seam>& seams) {
    std::set<TriRef> in;
    for (const Contact& contact : contacts) in.insert(contact.begin(), contact.end());
    const std::vector<Seam> more = find_seams(bodies, n_solids, tol, &in);
    if (more.empty()) return;
    seams.insert(seams.end(), more.begin(), more.end());
    std::sort(seams.begin(), seams.end());
  };
  std::vector<Seam> seams = find_seams(bodies_of(scene), n_solids, tol);
  find_all(bodies_of(scene), seams);
  add_solid_seams(bodies_of(scene), seams);
  if (contacts.empty() && seams.empty()) return std::nullopt;

  // 1. The corners of the contacts and seams closer than tol move together: a corner of a
  // later body onto an earlier one's, and the corners of one body that its own faceting
  // put that close (a boolean's rounding) onto one of them, wherever the body has them.
  // Walls on one round surface agree only to kOneSurface tolerances (a head a hair wider
  // than its seat, or off its axis): a corner of such a wall moves onto the nearest corner
  // of another body's wall on that surface within as much, so that corners the two share
  // but for that hair (a cone's apex, the ends of generators at the same angle) are one and
  // the same; left two, they lie so close in the round view that no triangulation of the
  // contact keeps both walls' outlines. The triangles such a move collapses go, as the
  // weld would take them later.
  const Bodies given = bodies_of(scene);
  const double apart = kOneSurface * tol;
  std::vector<std::vector<Vec3>> corners(n_bodies), round_corners(n_bodies);
  for (std::size_t c = 0; c < contacts.size(); ++c) {
    const bool round = views[c] && views[c]->round;
    for (const TriRef& r : contacts[c]) {
      const csg::Tri& t = given[r.body]->tris[r.tri];
      corners[r.body].insert(corners[r.body].end(), {t.a, t.b, t.c});
      if (round) round_corners[r.body].insert(round_corners[r.body].end(), {t.a, t.b, t.c});
    }
  }
  for (const Seam& seam : seams) {
    const csg::Tri& u = given[seam.on.body]->tris[seam.on.tri];
    corners[seam.body].insert(corners[seam.body].end(), {seam.p, seam.q});
    corners[seam.on.body].insert(corners[seam.on.body].end(), {u.a, u.b, u.c});
  }
  HashGrid<Vec3, 3> taken(lo, 2.0 * tol);
  HashGrid<std::pair<Vec3, std::uint32_t>, 3> taken_round(lo, 2.0 * apart);
  // The nearest point of the grid within `radius` of p (the least by its coordinates among
  // the nearest) whose item `keep` accepts.
  const auto nearest = [](const auto& grid, const Vec3& p, double radius, const auto& point_of, const auto& keep) {
    const auto c = grid.key_of(p);
    const CellKey<3> from{c[0] - 1, c[1] - 1, c[2] - 1}, to{c[0] + 1, c[1] + 1, c[2] + 1};
    std::optional<Vec3> near;
    double near_d2 = radius * radius;
    geom::keys<3>(from, to, [&](const CellKey<3>& key) {
      for (const auto& item : grid.at(key)) {
        if (!keep(item)) continue;
        const Vec3& w = point_of(item);
        const double dd = vec::dist2(w, p);
        if (dd <= near_d2 && (!near || dd < near_d2 || w < *near)) {
          near = w;
          near_d2 = dd;
        }
      }
    });
    return near;
  };
  std::vector<std::unordered_map<PosKey, Vec3, PosHash>> moves(n_bodies);
  for (std::size_t s = 0; s < n_bodies; ++s) {
    std::vector<Vec3>& mine = corners[s];
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    std::vector<Vec3>& round = round_corners[s];
    std::sort(round.begin(), round.end());
    round.erase(std::unique(round.begin(), round.end()), round.end());
    const auto body = static_cast<std::uint32_t>(s);
    for (const Vec3& p : mine) {
      const bool on_round = std::binary_search(round.begin(), round.end(), p);
      std::optional<Vec3> near = nearest(
          taken, p, tol, [](const Vec3& w) -> const Vec3& { return w; }, [](const Vec3&) { return true; });
      if (!near && on_round) {
        near = nearest(
            taken_round, p, apart, [](const auto& item) -> const Vec3& { return item.first; },
            [&](const auto& item) { return item.second != body; });
      }
      if (near) {
        if (*near != p) moves[s].emplace(pos_key(p), *near);
      } else {
        taken.insert(p, p);
        if (on_round) taken_round.insert(p, {p, body});
      }
    }
  }
  Scene out;
  out.regions = scene.regions;
  out.last_region = scene.last_region;
  out.solids.reserve(n_solids);
  out.sheets.reserve(scene.sheets.size());
  bool moved = false;
  for (std::size_t s = 0; s < n_bodies; ++s) {
    const Faceted& f = *given[s];
    Faceted g = moves[s].empty() ? f : f.with_points([&map = moves[s]](const Vec3& p) {
      const auto it = map.find(pos_key(p));
      return it == map.end() ? p : it->second;
    });
    moved = moved || !moves[s].empty();
    if (s < n_solids) {
      out.solids.push_back(std::move(g));
    } else {
      out.sheets.emplace_back(std::move(g), scene.sheets[s - n_solids].second);
    }
  }
  const Bodies bodies = bodies_of(out);
  const auto body_of = [&](std::size_t s) -> Faceted& {
    return s < n_solids ? out.solids[s] : out.sheets[s - n_solids].first;
  };
  // The contacts and seams among the moved corners.
  if (moved) {
    seams = find_seams(bodies, n_solids, tol);
    find_all(bodies, seams);
    add_solid_seams(bodies, seams);
  }

  // 2. Each body takes, on the insides of the edges of its triangles in a contact, the
  // corners of the other bodies there that lie on them, and the points where its outline
  // there crosses another body's: each body's part of the contact is then bounded by
  // points of both. Likewise a seam and the triangle it lies on take each other's ends
  // and the points where the seam crosses the triangle's edges.
  Splits splits(n_bodies);
  for (std::size_t c_index = 0; c_index < contacts.size(); ++c_index) {
    const Contact& contact = contacts[c_index];
    // On a round surface a corner of the other wall lies as far off an edge as the walls
    // lie apart.
    const double near_edge = views[c_index] && views[c_index]->round ? apart : tol;
    std::map<PosKey, std::pair<Vec3, std::set<std::uint32_t>>> at;
    for (const TriRef& r : contact) {
      const csg::Tri& t = bodies[r.body]->tris[r.tri];
      for (const Vec3* v : {&t.a, &t.b, &t.c}) {
        auto& e = at[pos_key(*v)];
        e.first = *v;
        e.second.insert(r.body);
      }
    }
    // The corners in cells about as large as the contact's middle edge, so that each edge
    // looks at the corners near it only (a long edge across many cells, at all of them).
    std::vector<const std::pair<Vec3, std::set<std::uint32_t>>*> entries;
    for (const auto& [key, entry] : at) entries.push_back(&entry);
    std::vector<double> lengths;
    for (const TriRef& r : contact) {
      const csg::Tri& t = bodies[r.body]->tris[r.tri];
      lengths.insert(lengths.end(), {vec::dist(t.a, t.b), vec::dist(t.b, t.c), vec::dist(t.c, t.a)});
    }
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2), lengths.end());
    const double cell = std::fmax(lengths[lengths.size() / 2], 4.0 * near_edge);
    HashGrid<std::uint32_t, 3> near(lo, cell);
    for (std::size_t i = 0; i < entries.size(); ++i) near.insert(entries[i]->first, static_cast<std::uint32_t>(i));
    for (const TriRef& r : contact) {
      const csg::Tri& t = bodies[r.body]->tris[r.tri];
      for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
        const auto test = [&](std::uint32_t i) {
          const auto& [v, holders] = *entries[i];
          if (!holders.count(r.body) && on_edge(v, *p, *q, near_edge)) add_split(splits, r.body, *p, *q, v);
        };
        Vec3 from = *p, to = *p;
        vec::grow(from, to, *q);
        const auto k0 = near.key_of(vec::sub(from, {near_edge, near_edge, near_edge}));
        const auto k1 = near.key_of(vec::add(to, {near_edge, near_edge, near_edge}));
        double cells = 1.0;
        for (std::size_t d = 0; d < 3; ++d) cells *= static_cast<double>(k1[d] - k0[d]) + 1.0;
        if (!(cells <= 4.0 * static_cast<double>(entries.size()))) {
          for (std::uint32_t i = 0; i < entries.size(); ++i) test(i);
          continue;
        }
        geom::keys<3>(k0, k1, [&](const CellKey<3>& key) {
          for (const std::uint32_t i : near.at(key)) test(i);
        });
      }
    }
  }
  for (const Seam& seam : seams) {
    const csg::Tri& u = bodies[seam.on.body]->tris[seam.on.tri];
    for (const auto& [a, b] : {std::pair{&u.a, &u.b}, std::pair{&u.b, &u.c}, std::pair{&u.c, &u.a}}) {
      for (const Vec3* v : {&seam.p, &seam.q}) {
        if (on_edge(*v, *a, *b, tol)) add_split(splits, seam.on.body, *a, *b, *v);
      }
    }
    for (const Vec3* w : {&u.a, &u.b, &u.c}) {
      if (on_edge(*w, seam.p, seam.q, tol)) add_split(splits, seam.body, seam.p, seam.q, *w);
    }
  }
  // Where another crossing already cut either edge within tol of x (a third edge through
  // the same spot), that point serves both.
  // The points newly taken are listed in `taken` when it is given.
  const auto split_both = [&](std::uint32_t s, const std::array<Vec3, 2>& es, std::uint32_t t,
                              const std::array<Vec3, 2>& et, const Vec3& x, std::vector<Taken>* taken = nullptr) {
    Vec3 at = x;
    for (const auto& [body, e] : {std::pair{s, &es}, std::pair{t, &et}}) {
      const auto found = splits[body].find(edge_key((*e)[0], (*e)[1]));
      if (found == splits[body].end()) continue;
      for (const Vec3& y : found->second) {
        if (vec::dist2(y, x) <= tol * tol) at = y;
      }
    }
    for (const auto& [body, e] : {std::pair{s, &es}, std::pair{t, &et}}) {
      if (add_split(splits, body, (*e)[0], (*e)[1], at) && taken != nullptr) {
        taken->push_back({body, edge_key((*e)[0], (*e)[1]), at});
      }
    }
  };
  // Per round contact, where the chords of its walls' rings cross: taken only where the
  // contact is then triangulated once, so that a contact left as it is keeps its facets.
  struct Crossing {
    std::uint32_t s = 0;
    std::array<Vec3, 2> es{};
    std::uint32_t t = 0;
    std::array<Vec3, 2> et{};
    Vec3 x{};
  };
  std::map<std::size_t, std::vector<Crossing>> ring_crossings;
  for (std::size_t c_index = 0; c_index < contacts.size(); ++c_index) {
    const Contact& contact = contacts[c_index];
    const std::optional<View>& view = views[c_index];
    // On a round surface two outlines that cross (seams of the two walls at other angles)
    // cross only in the view: the rings' chords pass inside the surface, the generators on
    // it, and no point lies on both. Such a contact is not triangulated once, and stays as
    // it is. But where both walls end at one ring (a rod level with the end of its bore),
    // their chords there cross in the ring's plane, as those of two faces in a plane
    // contact do: cut at those points, each wall's ring runs through the other's, bulging
    // past it between them, and the view holds the two apart. And where a wall of two half
    // faces runs past the other's ring, or ends level with it, its seams cross that ring's
    // chords in the view: each seam is cut where it passes the chord (ring_across_seam),
    // bent in to it by the chord's sag, so that the two meet there (a boss standing on a
    // blind bore's floor and running past its top).
    if (!view) continue;
    const auto height = [&](const Vec3& p) { return vec::dot(vec::sub(p, view->origin), view->along); };
    const auto level = [&](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
      const double h = height(a);
      return std::fabs(height(b) - h) <= tol && std::fabs(height(c) - h) <= tol && std::fabs(height(d) - h) <= tol;
    };
    const Axis axis = view->round ? dominant_axis(view->along) : view->axis;
    const std::optional<std::vector<Part>> parts = parts_of(contact, bodies, splits, *view);
    if (!parts) continue;
    // Each outline piece with the original edge it lies on, to cut the edge where the
    // piece is crossed.
    const auto edge_of = [&](const Part& part) {
      std::map<std::pair<PosKey, PosKey>, std::array<Vec3, 2>> of;
      for (const TriRef& r : contact) {
        if (r.body != part.body) continue;
        const csg::Tri& t = bodies[r.body]->tris[r.tri];
        for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
          Vec3 from = *p;
          for (const Vec3& x : points_along(splits, part.body, *p, *q)) {
            of[{pos_key(from), pos_key(x)}] = {*p, *q};
            from = x;
          }
          of[{pos_key(from), pos_key(*q)}] = {*p, *q};
        }
      }
      return of;
    };
    std::vector<std::map<std::pair<PosKey, PosKey>, std::array<Vec3, 2>>> edges;
    for (const Part& part : *parts) edges.push_back(edge_of(part));
    // The outline pieces between two parts of one body (a wall of two half faces): those
    // a ring's chord may bend, as the contact triangulates both sides of them. A seam
    // along another face (the flat side of a half rod) stays straight, and so does the
    // chord it crosses.
    std::map<std::pair<std::uint32_t, EdgeKey>, int> outline_uses;
    for (const Part& part : *parts) {
      for (const auto& [p, q] : part.outline) ++outline_uses[{part.body, edge_key(p, q)}];
    }
    const auto between_parts = [&](std::uint32_t body, const Vec3& p, const Vec3& q) {
      const auto it = outline_uses.find({body, edge_key(p, q)});
      return it != outline_uses.end() && it->second > 1;
    };
    for (std::size_t i = 0; i < parts->size(); ++i) {
      for (std::size_t j = i + 1; j < parts->size(); ++j) {
        for (const auto& [a, b] : (*parts)[i].outline) {
          for (const auto& [c, d] : (*parts)[j].outline) {
            // A ring's chord passes inside the surface, as far as its sag from the seam it
            // meets in the view: less than half its length.
            const double pad = view->round ? tol + 0.5 * std::fmax(vec::dist(a, b), vec::dist(c, d)) : tol;
            bool near = true;
            for (std::size_t k = 0; k < 3; ++k) {
              near = near && std::fmax(c[k], d[k]) >= std::fmin(a[k], b[k]) - pad &&
                     std::fmin(c[k], d[k]) <= std::fmax(a[k], b[k]) + pad;
            }
            if (!near) continue;
            std::optional<Vec3> x;
            if (!view->round || level(a, b, c, d)) {
              x = crossing(a, b, c, d, axis);
            } else if (std::fabs(height(a) - height(b)) <= tol ? between_parts((*parts)[j].body, c, d)
                                                                : between_parts((*parts)[i].body, a, b)) {
              x = ring_across_seam(a, b, c, d, *view, tol);
            }
            if (!x) continue;
            const std::array<Vec3, 2>& ei = edges[i].at({pos_key(a), pos_key(b)});
            const std::array<Vec3, 2>& ej = edges[j].at({pos_key(c), pos_key(d)});
            if (view->round) {
              ring_crossings[c_index].push_back({(*parts)[i].body, ei, (*parts)[j].body, ej, *x});
            } else {
              split_both((*parts)[i].body, ei, (*parts)[j].body, ej, *x);
            }
          }
        }
      }
    }
    for (const RingOnGenerator& g : generator_points(contact, bodies, *parts, *view, tol, apart)) {
      const std::array<Vec3, 2>& ei = edges[g.ring_part].at({pos_key(g.piece[0]), pos_key(g.piece[1])});
      ring_crossings[c_index].push_back({(*parts)[g.ring_part].body, ei, (*parts)[g.generator_part].body,
                                         g.generator, g.at});
    }
  }
  // A seam crossing an edge of its triangle: not where either passes within tol of an end
  // of the other, which took that end above.
  for (const Seam& seam : seams) {
    const csg::Tri& u = bodies[seam.on.body]->tris[seam.on.tri];
    const Axis axis = dominant_axis(normal_of(u));
    for (const auto& [a, b] : {std::pair{&u.a, &u.b}, std::pair{&u.b, &u.c}, std::pair{&u.c, &u.a}}) {
      const std::optional<Vec3> x = crossing(seam.p, seam.q, *a, *b, axis);
      if (!x) continue;
      const std::array<const Vec3*, 4> ends{&seam.p, &seam.q, a, b};
      if (std::any_of(ends.begin(), ends.end(), [&](const Vec3* e) { return vec::dist2(*e, *x) <= tol * tol; })) continue;
      split_both(seam.body, {seam.p, seam.q}, seam.on.body, {*a, *b}, *x);
    }
  }

  // The pieces of the seams, cut at the points they took, that lie inside their
  // triangles: segments their triangles' new triangulation keeps.
  std::map<TriRef, std::vector<std::array<Vec3, 2>>> inside;
  for (const Seam& seam : seams) {
    const csg::Tri& u = bodies[seam.on.body]->tris[seam.on.tri];
    const Axis axis = dominant_axis(normal_of(u));
    Vec3 from = seam.p;
    std::vector<Vec3> along = points_along(splits, seam.body, seam.p, seam.q);
    along.push_back(seam.q);
    for (const Vec3& x : along) {
      if (strictly_inside(u, vec::scale(vec::add(from, x), 0.5), axis)) inside[seam.on].push_back({from, x});
      from = x;
    }
  }
  // Triangles with seam pieces and in no contact make contacts of their own.
  std::map<TriRef, std::size_t> contact_of;
  for (std::size_t c = 0; c < contacts.size(); ++c) {
    for (const TriRef& r : contacts[c]) contact_of.emplace(r, c);
  }
  std::vector<std::vector<std::array<Vec3, 2>>> seams_in(contacts.size());
  for (auto& [r, pieces] : inside) {
    const auto it = contact_of.find(r);
    if (it == contact_of.end()) {
      contacts.push_back({r});
      views.push_back(plane_view(contacts.back(), bodies));
      seams_in.push_back(std::move(pieces));
    } else {
      auto& list = seams_in[it->second];
      list.insert(list.end(), pieces.begin(), pieces.end());
    }
  }

  // 3. Each contact triangulated once for all its bodies. Where that fails its triangles
  // are only cut at the points taken on their edges, below, so that every body stays
  // closed either way. The round contacts go first: one that is triangulated settles the
  // plane contacts among its triangles too (two walls on one cylinder may lie flat on one
  // another in places), while one that is not leaves them to be triangulated as they are.
  std::vector<std::unordered_map<std::uint32_t, std::vector<csg::Tri>>> replaced(n_bodies);
  // Per body, the surfaces of new triangles that do not take the surface of the triangle
  // they replace, by that triangle.
  std::vector<std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>> resurfaced(n_bodies);
  EdgeTris edge_tris(n_bodies);
  std::vector<std::vector<std::uint8_t>> settled(n_bodies);
  for (std::size_t s = 0; s < n_bodies; ++s) settled[s].assign(bodies[s]->tris.size(), 0);
  std::vector<std::size_t> order;
  for (const bool round : {true, false}) {
    for (std::size_t c = 0; c < contacts.size(); ++c) {
      if (views[c] && views[c]->round == round) order.push_back(c);
    }
  }
  for (const std::size_t c : order) {
    const Contact& contact = contacts[c];
    const View& view = *views[c];
    if (std::any_of(contact.begin(), contact.end(), [&](const TriRef& r) { return settled[r.body][r.tri] != 0; })) {
      continue;
    }
    // The new triangles of a body take its surface: one per body in a plane contact, one
    // per part on a round one.
    std::map<std::uint32_t, std::uint32_t> surface;
    bool one_surface = true;
    for (const TriRef& r : contact) {
      const std::uint32_t s = bodies[r.body]->tri_surface[r.tri];
      one_surface = one_surface && surface.try_emplace(r.body, s).first->second == s;
    }
    std::vector<Taken> taken;
    if (const auto it = ring_crossings.find(c); it != ring_crossings.end()) {
      for (const Crossing& x : it->second) split_both(x.s, x.es, x.t, x.et, x.x, &taken);
    }
    const auto made =
        one_surface || view.round ? retriangulate(contact, bodies, splits, seams_in[c], view) : std::nullopt;
    if (!made) {
      give_back(splits, taken);
      continue;
    }
    for (const Retriangulated& r : *made) {
      // The part's first triangle in the contact stands for all of them.
      bool first = true;
      for (const TriRef& g : contact) {
        if (g.body != r.body || (view.round && bodies[g.body]->tri_surface[g.tri] != r.surface)) continue;
        settled[g.body][g.tri] = 1;
        replaced[g.body][g.tri] = first ? r.tris : std::vector<csg::Tri>{};
        if (first && view.round) {
          std::vector<std::uint32_t> surfaces = round_part_surfaces(contact, bodies, r, view, tol, edge_tris);
          if (std::any_of(surfaces.begin(), surfaces.end(), [&](std::uint32_t s) { return s != r.surface; })) {
            resurfaced[g.body][g.tri] = std::move(surfaces);
          }
        }
        first = false;
      }
    }
  }

  // 4. Every other triangle with points taken on its edges is cut at them.
  for (std::uint32_t s = 0; s < n_bodies; ++s) {
    if (splits[s].empty()) continue;
    const auto& tris = bodies[s]->tris;
    for (std::uint32_t k = 0; k < tris.size(); ++k) {
      if (settled[s][k]) continue;
      const csg::Tri& t = tris[k];
      bool cut = false;
      for (const auto& [p, q] : {std::pair{&t.a, &t.b}, std::pair{&t.b, &t.c}, std::pair{&t.c, &t.a}}) {
        cut = cut || splits[s].count(edge_key(*p, *q)) > 0;
      }
      if (!cut) continue;
      const Contact alone{{s, k}};
      const std::optional<View> view = plane_view(alone, bodies);
      const auto made = view ? retriangulate(alone, bodies, splits, {}, *view) : std::nullopt;
      if (!made || made->size() != 1) return std::nullopt;
      replaced[s][k] = made->front().tris;
    }
  }

  // 5. The bodies rebuilt, the new triangles in place of the old; a flat face that lost a
  // triangle is given up, and its triangles go to the arrangement one by one.
  for (std::size_t s = 0; s < n_bodies; ++s) {
    if (replaced[s].empty()) continue;
    const Faceted& f = *bodies[s];
    std::vector<std::size_t> first_new(f.tris.size() + 1, 0);
    std::vector<std::uint8_t> changed(f.tris.size(), 0);
    // The flat faces given up whose triangles are made anew from their outlines, by their
    // first triangle.
    std::map<std::size_t, std::pair<std::size_t, std::vector<csg::Tri>>> anew;
    for (const FlatFacet& ff : f.flats) {
      bool cut = false;
      for (std::size_t k = ff.first; k < ff.end; ++k) cut = cut || replaced[s].count(static_cast<std::uint32_t>(k)) > 0;
      if (!cut) continue;
      if (std::optional<std::vector<csg::Tri>> tris = outline_triangles(ff, f, settled[s], splits, s)) {
        anew.emplace(ff.first, std::pair{ff.end, std::move(*tris)});
      }
    }
    Faceted g = f;
    g.tris.clear();
    g.tri_surface.clear();
    g.flats.clear();
    for (std::size_t k = 0; k < f.tris.size(); ++k) {
      first_new[k] = g.tris.size();
      if (const auto a = anew.find(k); a != anew.end()) {
        for (const csg::Tri& t : a->second.second) g.push_tri(t, f.tri_surface[k]);
        for (std::size_t i = k; i < a->second.first; ++i) {
          first_new[i] = first_new[k];
          changed[i] = 1;
        }
        k = a->second.first - 1;
        continue;
      }
      const auto it = replaced[s].find(static_cast<std::uint32_t>(k));
      if (it == replaced[s].end()) {
        g.push_tri(f.tris[k], f.tri_surface[k]);
        continue;
      }
      changed[k] = 1;
      const auto own = resurfaced[s].find(static_cast<std::uint32_t>(k));
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        g.push_tri(it->second[i], own == resurfaced[s].end() ? f.tri_surface[k] : own->second[i]);
      }
    }
    first_new[f.tris.size()] = g.tris.size();
    for (const FlatFacet& ff : f.flats) {
      const auto from = changed.begin() + static_cast<std::ptrdiff_t>(ff.first);
      const auto to = changed.begin() + static_cast<std::ptrdiff_t>(ff.end);
      if (std::any_of(from, to, [](std::uint8_t c) { return c != 0; })) continue;
      FlatFacet kept = ff;
      kept.first = first_new[ff.first];
      kept.end = first_new[ff.end];
      g.flats.push_back(std::move(kept));
    }
    body_of(s) = std::move(g);
  }
  return out;
}

}  // namespace tolvex::geom::detail
