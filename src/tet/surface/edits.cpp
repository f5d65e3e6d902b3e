#include "tet/surface/edits.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/index/discrete.hpp"
#include "geom/index/hash_grid.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/facing_internal.hpp"
#include "tet/surface/strays.hpp"

namespace tolvex::tet::surface {

namespace {

using FaceEdge = volume::Check::FaceEdge;
using geom::vec::add;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

// The largest that a flip test may turn the two opposite angles of an edge: pi + 1e-9.
constexpr double kFlipAngles = 3.141592654589793;
// Flip tests around one vertex inserted in place.
constexpr int kFlipTests = 256;

std::array<std::uint64_t, 3> bits_of(const Point& p) {
  return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]), std::bit_cast<std::uint64_t>(p[2])};
}

double angle_at(const Point& apex, const Point& p, const Point& q) {
  const Point a = sub(p, apex);
  const Point b = sub(q, apex);
  const double c = dot(a, b) / std::fmax(norm(a) * norm(b), 1e-300);
  return std::acos(std::fmin(std::fmax(c, -1.0), 1.0));
}

// The smallest coordinates of the points, and a grid cell that follows their density.
Point grid_origin(std::span<const Point> points) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Point lo{kMax, kMax, kMax};
  for (const Point& p : points) {
    for (int d = 0; d < 3; ++d) lo[d] = std::fmin(lo[d], p[d]);
  }
  return lo;
}
double grid_cell(std::span<const Point> points) {
  const double side = geom::vec::longest_side(points, 1e-300);
  const double n = static_cast<double>(std::max<std::size_t>(points.size(), 1));
  return std::fmax(side / std::cbrt(n), side * 1e-12);
}

// The deepest boundary point strictly inside the diametral sphere of a segment, found
// through a grid whose cell follows the point density.
class Encroach {
 public:
  explicit Encroach(std::span<const Point> points)
      : points_(points), grid_(grid_origin(points), grid_cell(points)) {
    for (std::size_t i = 0; i < points.size(); ++i) grid_.insert(points[i], static_cast<std::uint32_t>(i));
  }

  // The points strictly inside the diametral sphere of the segment a, b, deepest first
  // (ties by id).
  std::vector<std::uint32_t> within(std::uint32_t a, std::uint32_t b) const {
    std::vector<std::pair<double, std::uint32_t>> found;
    inside_sphere(a, b, [&](std::uint32_t q, double inside) { found.emplace_back(-inside, q); });
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> out;
    out.reserve(found.size());
    for (const auto& [depth, q] : found) out.push_back(q);
    return out;
  }

  // Where in the segment a, b to put its new sample, as a fraction from a.
  double fraction(std::uint32_t a, std::uint32_t b) const {
    std::optional<std::uint32_t> deepest;
    double depth = 0.0;
    inside_sphere(a, b, [&](std::uint32_t q, double inside) {
      if (!deepest || inside > depth) {
        deepest = q;
        depth = inside;
      }
    });
    if (!deepest) return 0.5;
    const Point& A = points_[a];
    const Point ab = sub(points_[b], A);
    const double f = dot(ab, sub(points_[*deepest], A)) / std::fmax(dot(ab, ab), 1e-300);
    return std::fmin(std::fmax(f, 0.2), 0.8);
  }

 private:
  // Calls visit(q, depth) for every point q but a and b strictly inside the diametral
  // sphere of the segment a, b, depth being the squared radius less q's squared distance
  // from the centre.
  template <class Visit>
  void inside_sphere(std::uint32_t a, std::uint32_t b, Visit&& visit) const {
    const Point& A = checked(points_, a);
    const Point& B = checked(points_, b);
    const Point m = scale(add(A, B), 0.5);
    const Point ab = sub(B, A);
    const double r2 = dot(ab, ab) / 4.0;
    const double r = std::sqrt(r2);
    const auto lo = grid_.key_of(sub(m, {r, r, r}));
    const auto hi = grid_.key_of(add(m, {r, r, r}));
    grid_.visit_box(lo, hi, [&](std::span<const std::uint32_t> c) {
      for (const std::uint32_t q : c) {
        if (q == a || q == b) continue;
        const Point d = sub(points_[q], m);
        const double inside = r2 - dot(d, d);
        if (inside > 0.0) visit(q, inside);
      }
      return true;
    });
  }

  std::span<const Point> points_;
  geom::HashGrid<std::uint32_t, 3> grid_;
};

// Flips edges around the vertex v just inserted into a face mesh until the two angles
// opposite each tested edge sum to at most pi (Lawson 1977), testing at most 256 edges;
// only edges with a free end are flipped, so that no boundary segment moves.
template <class Keeps>
void restore_delaunay(FaceMesh& mesh, std::size_t v, std::span<const Point> points, Keeps&& keeps) {
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (const std::size_t t : checked(mesh.around, v)) {
    std::vector<std::size_t> others;
    for (const std::size_t c : mesh.tris[t]) {
      if (c != v) others.push_back(c);
    }
    if (others.size() == 2) stack.emplace_back(others[0], others[1]);
  }
  for (int tests = 0; tests < kFlipTests && !stack.empty(); ++tests) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    std::vector<std::size_t> on;
    for (const std::size_t t : checked(mesh.around, x)) {
      const auto& c = mesh.tris[t];
      if (c[0] == y || c[1] == y || c[2] == y) on.push_back(t);
    }
    if (on.size() != 2) continue;
    std::array<std::size_t, 2> opposite{};
    bool found = true;
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& c = mesh.tris[on[i]];
      const auto it = std::find_if(c.begin(), c.end(), [&](std::size_t k) { return k != x && k != y; });
      if (it == c.end()) found = false;
      else opposite[i] = *it;
    }
    if (!found || (opposite[0] != v && opposite[1] != v)) continue;
    const std::size_t w = opposite[0] == v ? opposite[1] : opposite[0];
    if (mesh.kept[x].tag != Kept::Free && mesh.kept[y].tag != Kept::Free) continue;
    const Point V = mesh.pos(v, points);
    const Point W = mesh.pos(w, points);
    const Point X = mesh.pos(x, points);
    const Point Y = mesh.pos(y, points);
    if (angle_at(V, X, Y) + angle_at(W, X, Y) > kFlipAngles && keeps(X, Y, V, W) && flip_local(mesh, x, y, points)) {
      stack.emplace_back(x, w);
      stack.emplace_back(w, y);
    }
  }
}

// The smallest barycentric share that a point inserted into a triangle must have of
// each corner: nearer an edge or a corner, the triangle is left as it is.
constexpr double kInsideShare = 0.05;

// Walls that face each other across a void run parallel beside a tangent contact, while
// walls that meet at an angle keep it however near their meeting: those whose normals lie
// within about 18 degrees of opposite count as the walls of a contact (see edit_inside).
constexpr double kParallelWalls = -0.95;

// Inserts p into the triangle near the local vertices a and b (within two rings of them)
// whose plane it projects into deepest, when it projects at least kInsideShare inside,
// then restores the Delaunay property around it. Returns whether it inserted.
template <class Keeps>
bool insert_near(FaceMesh& mesh, std::size_t a, std::size_t b, const Point& p, std::span<const Point> points,
                 Keeps&& keeps) {
  std::vector<std::size_t> ring{a, b};
  for (const std::size_t v : {a, b}) {
    for (const std::size_t t : checked(mesh.around, v)) ring.insert(ring.end(), mesh.tris[t].begin(), mesh.tris[t].end());
  }
  std::sort(ring.begin(), ring.end());
  ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
  std::vector<std::size_t> tris;
  for (const std::size_t v : ring) {
    const auto& around = checked(mesh.around, v);
    tris.insert(tris.end(), around.begin(), around.end());
  }
  std::sort(tris.begin(), tris.end());
  tris.erase(std::unique(tris.begin(), tris.end()), tris.end());
  std::optional<std::size_t> best;
  double share = kInsideShare;
  for (const std::size_t t : tris) {
    const auto& c = mesh.tris[t];
    const Point A = mesh.pos(c[0], points);
    const Point B = mesh.pos(c[1], points);
    const Point C = mesh.pos(c[2], points);
    const Point n = geom::vec::cross(sub(B, A), sub(C, A));
    const double nn = dot(n, n);
    if (!(nn > 0.0)) continue;
    // Shares of the corners in the projection of p onto the triangle's plane.
    const double wa = dot(geom::vec::cross(sub(B, p), sub(C, p)), n) / nn;
    const double wb = dot(geom::vec::cross(sub(C, p), sub(A, p)), n) / nn;
    const double w = std::fmin(std::fmin(wa, wb), 1.0 - wa - wb);
    if (w > share) {
      best = t;
      share = w;
    }
  }
  if (!best || !split_triangle_as(mesh, *best, p, points, Kept::free_point(static_cast<std::uint32_t>(mesh.free.size())))) {
    return false;
  }
  restore_delaunay(mesh, mesh.kept.size() - 1, points, keeps);
  return true;
}

// The arc length of the point of a polyline between the arc lengths t0 and t1 nearest p.
double nearest_arc(const curve::PolylineCurve& curve, double t0, double t1, const Point& p) {
  const auto& pts = curve.points();
  const auto& at = curve.lengths();
  double best = t0;
  double closest = std::numeric_limits<double>::infinity();
  for (std::size_t i = curve::PolylineCurve::seg(at, t0); i + 1 < pts.size() && at[i] <= t1; ++i) {
    const double len = at[i + 1] - at[i];
    if (!(len > 0.0)) continue;
    const Point d = sub(pts[i + 1], pts[i]);
    const double s = std::clamp(at[i] + len * dot(sub(p, pts[i]), d) / dot(d, d), std::fmax(t0, at[i]),
                                std::fmin(t1, at[i + 1]));
    const Point q = add(pts[i], scale(d, (s - at[i]) / len));
    const Point e = sub(p, q);
    if (dot(e, e) < closest) {
      closest = dot(e, e);
      best = s;
    }
  }
  return best;
}

// A missing segment of a model edge whose diametral sphere holds a point of a wall facing
// a face along the edge across a thin void gets its new sample where the edge faces that
// point (the deepest such point's, when it falls between a tenth and nine tenths of the
// segment): two edges that leave a vertex at no angle, as the rims of a crescent do, are
// then sampled at the same distances from it, and neither segment holds the other's
// sample (see facing_internal.hpp).
std::optional<double> facing_fraction(const Rounds& rounds, std::span<const Point> points, const FacingWalls& walls,
                                      const Encroach& encroach, std::pair<std::size_t, std::size_t> segment,
                                      std::uint32_t a, std::uint32_t b) {
  const auto [e, k] = segment;
  const auto& curve = checked(rounds.curves, e);
  if (!curve) return std::nullopt;
  const auto& s = checked(rounds.samples, e);
  const double t0 = k == 0 ? 0.0 : (k - 1 < s.size() ? s[k - 1] : curve->length());
  const double t1 = k < s.size() ? s[k] : curve->length();
  if (!(t1 > t0)) return std::nullopt;
  std::vector<std::size_t> faces = checked(rounds.edge_faces, e);
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  for (const std::uint32_t q : encroach.within(a, b)) {
    const double at = nearest_arc(*curve, t0, t1, checked(points, q));
    const double f = (at - t0) / (t1 - t0);
    if (!(f >= 0.1 && f <= 0.9)) continue;
    const Point foot = curve->point_at(at);
    for (const std::size_t face : faces) {
      const auto normal = walls.normal_on(face, a, b);
      if (normal && walls.across(face, *normal, foot, q)) return f;
    }
  }
  return std::nullopt;
}

// The point of a face nearest a given point: on its carrier, or on its own facets where
// the carrier does not give it.
//
// A face that left its chart for its facets has edges that stray from its carrier:
// the carrier's nearest point can lie far off the face there, and a split at it would
// raise a cliff that every later split only steepens. Nor is the chord's middle on the
// face where the face bends: across a sliver the face folds through, that middle lies
// off the sliver, and each split there leaves the next chord further off the face.
// Such a face is split at the nearest point of its own facets. So is a composite where
// its representative's carrier does not give the composite's nearest point: that
// carrier is the surface of one member only, and its nearest point lies off the
// composite, or on a far member, wherever another member bends away (a plane joined
// with the strips of a curved wall gets points inside the wall).
class OnFace {
 public:
  explicit OnFace(const Rounds& rounds)
      : rounds_(rounds),
        groups_(rounds.composites.any() ? rounds.composites.groups() : std::vector<std::vector<std::size_t>>{}) {}

  Point operator()(std::size_t face, const Point& p) {
    if (checked(rounds_.on_facets, face)) return own_facets(face).closest_facet(p).point;
    const brep::Brep& brep = rounds_.model.brep;
    const brep::Surface& surface = checked(brep.surfaces, checked(brep.faces, face).carrier);
    Point c = surface.closest(p).first;
    if (composite(face)) {
      const geom::DiscreteSurface& own = own_facets(face);
      const Point F = own.closest_facet(p).point;
      const double tol = 1e-9 * rounds_.extent;
      if (norm(sub(own.closest_facet(c).point, c)) > tol || norm(sub(c, p)) > norm(sub(F, p)) + tol) c = F;
      return c;
    }
    if (!strays_) strays_.emplace(rounds_.model);
    return strays_->settle(face, c);
  }

 private:
  bool composite(std::size_t face) const { return !groups_.empty() && !checked(groups_, face).empty(); }

  std::optional<Strays> strays_;

  const geom::DiscreteSurface& own_facets(std::size_t face) {
    auto it = facets_.find(face);
    if (it == facets_.end()) {
      brep::Face all = checked(rounds_.model.brep.faces, face);
      if (composite(face)) {
        all.facets.clear();
        for (const std::size_t g : groups_[face]) {
          const auto& more = checked(rounds_.model.brep.faces, g).facets;
          all.facets.insert(all.facets.end(), more.begin(), more.end());
        }
      }
      it = facets_.emplace(face, brep::facet_surface(rounds_.model.plc, all)).first;
    }
    return it->second;
  }

  const Rounds& rounds_;
  std::vector<std::vector<std::size_t>> groups_;
  std::map<std::size_t, geom::DiscreteSurface> facets_;  // built once per face
};

// The smallest cosine between a face's normal and a wall it meets for the wall to face
// the face across a region or a void, not run along it: 60 degrees.
constexpr double kFacing = 0.5;

// Whether flipping an edge of a curved face keeps the face on its wall. A flip trades the
// edge a-b for c-d across the same four points; on a curved face the new edge can stand
// further off the surface than the old one did, by as much as the two triangles fold.
// Where the wall behind the face is thick that is no harm, but where it is thinner than
// that, the face's triangles reach deep into the wall or out of it, and the region's
// volume swells or shrinks by the difference: a thin tube's bore, flipped to the
// diagonals its Delaunay tetrahedralization has across the bore, sagged five times the
// wall's thickness into it. So a flip that moves the face further off its surface than
// it stood is refused, and the edge split instead, where a wall of another face lies
// closer than that along the face's normal either way from the face's point nearest the
// new edge's middle; walls the normal meets at a glancing angle run along the face, as
// its neighbours across its edges do, and are no wall behind it.
//
// Nor may the flip break the face off its wall, as flip_keeps_to_wall says.
class FlipGauge {
 public:
  FlipGauge(const Rounds& rounds, OnFace& on_face) : rounds_(rounds), on_face_(on_face) {}

  bool keeps(std::size_t face, const Point& A, const Point& B, const Point& C, const Point& D) {
    if (!flip_keeps_to_wall(A, B, C, D)) return false;
    const Point old_mid = scale(add(A, B), 0.5);
    const Point new_mid = scale(add(C, D), 0.5);
    const double before = norm(sub(on_face_(face, old_mid), old_mid));
    const Point P = on_face_(face, new_mid);
    const double after = norm(sub(P, new_mid));
    if (!(after > before)) return true;
    // The two diagonals span the quadrilateral: their cross product is its normal.
    const Point n = geom::vec::cross(sub(B, A), sub(D, C));
    const double length = norm(n);
    if (!(length > 0.0)) return true;
    if (facet_face_.empty()) {
      facet_face_.assign(rounds_.model.plc.triangles.size(), std::numeric_limits<std::size_t>::max());
      const auto& faces = rounds_.model.brep.faces;
      for (std::size_t f = 0; f < faces.size(); ++f) {
        for (const std::uint32_t t : faces[f].facets) checked(facet_face_, t) = checked(rounds_.composites.rep, f);
      }
      index_ = rounds_.model.index();
    }
    const std::size_t own = checked(rounds_.composites.rep, face);
    const auto& facets = index_->triangles();
    const double reach = after - before;
    for (const double side : {1.0, -1.0}) {
      const Point d = scale(n, side / length);
      const auto wall = index_->first_along(P, d, reach, [&](std::uint32_t t) {
        if (checked(facet_face_, t) == own) return false;
        const auto& w = facets[t];
        const Point m = geom::vec::cross(sub(w[1], w[0]), sub(w[2], w[0]));
        // A face the ray grazes runs along this one, as a neighbour across an edge does.
        return std::fabs(dot(m, d)) > kFacing * norm(m);
      });
      if (wall) return false;
    }
    return true;
  }

 private:
  const Rounds& rounds_;
  OnFace& on_face_;
  std::vector<std::size_t> facet_face_;
  std::shared_ptr<const brep::FacetBvh> index_;
};


// The gap between two walls closing in on each other, below which a point of one wall
// takes a partner on the other, as a share of the longest edge at the point: chords of
// that length sag far less than this off a surface they resolve.
constexpr double kHornGap = 0.1;
// How far a partner may stand from the other wall's point facing the point, as a share of
// the longest edge at the point, however near the walls come: beside a tangent contact a
// triangle's chord plane leaves its corner at half the angle its edge turns through, and a
// partner this far off stays clear of it where the walls part as the square of the distance
// from the contact and the chords turn by a few degrees.
constexpr double kPartnerSlack = 0.01;

// The normal of a face mesh at local vertex v, as the face orients it: the sum of those of
// the triangles around it, each as long as twice its area.
Point vertex_normal(const FaceMesh& mesh, std::size_t v, std::span<const Point> points) {
  Point n{0.0, 0.0, 0.0};
  for (const std::size_t t : checked(mesh.around, v)) {
    const auto& c = mesh.tris[t];
    const Point A = mesh.pos(c[0], points);
    n = add(n, geom::vec::cross(sub(mesh.pos(c[1], points), A), sub(mesh.pos(c[2], points), A)));
  }
  return n;
}

// The local vertices of a face mesh on a grid, for the vertex nearest a point.
class MeshVertices {
 public:
  MeshVertices(const FaceMesh& mesh, std::span<const Point> points) : mesh_(mesh), points_(points) {
    std::vector<Point> at(mesh.kept.size());
    for (std::size_t v = 0; v < at.size(); ++v) at[v] = mesh.pos(v, points);
    lo_ = grid_origin(at);
    constexpr double kMax = std::numeric_limits<double>::max();
    hi_ = {-kMax, -kMax, -kMax};
    for (const Point& p : at) {
      for (int d = 0; d < 3; ++d) hi_[d] = std::fmax(hi_[d], p[d]);
    }
    grid_.emplace(lo_, grid_cell(at));
    for (std::size_t v = 0; v < at.size(); ++v) grid_->insert(at[v], v);
    built_ = at.size();
  }

  // Whether p lies within `reach` of the box of the vertices.
  bool near_box(const Point& p, double reach) const {
    for (int d = 0; d < 3; ++d) {
      if (p[d] < lo_[d] - reach || p[d] > hi_[d] + reach) return false;
    }
    return true;
  }

  // The vertex nearest p within `reach`, vertices added since the grid was built included.
  std::optional<std::size_t> nearest(const Point& p, double reach) const {
    std::optional<std::size_t> best;
    double least = reach * reach;
    const auto visit = [&](std::size_t v) {
      const Point d = sub(mesh_.pos(v, points_), p);
      if (dot(d, d) <= least) {
        least = dot(d, d);
        best = v;
      }
    };
    grid_->visit_box(grid_->key_of(sub(p, {reach, reach, reach})), grid_->key_of(add(p, {reach, reach, reach})),
                     [&](std::span<const std::size_t> c) {
                       for (const std::size_t v : c) visit(v);
                       return true;
                     });
    for (std::size_t v = built_; v < mesh_.kept.size(); ++v) visit(v);
    return best;
  }

 private:
  const FaceMesh& mesh_;
  std::span<const Point> points_;
  Point lo_{};
  Point hi_{};
  std::optional<geom::HashGrid<std::size_t, 3>> grid_;
  std::size_t built_ = 0;
};

struct Split {
  std::size_t edge;
  std::array<std::uint32_t, 2> segment;
  double at;
  Point point;
};


// Two walls of one region (or of a void) that meet tangentially at a model edge close in
// on each other as the square of the distance from the edge: there every point of one
// wall needs its partner on the other, the other wall's point facing it, or a chord of one
// wall cuts through the other (facing_internal.hpp). The edits pair the points that the
// region check finds in conflict; these pairs complete the rest of the horn, where the
// walls stand closer than a tenth of the longest edge at a point, so that no point of one
// wall lies beyond the chords of the other. Each free point of a face there, whose normal
// turned to the region is within about 25 degrees of opposite that of the curved face
// facing it, gets that face's point nearest it: the nearest free vertex of that face, when
// it lies within a fifth of the edge length, moves there if every triangle round it keeps
// its side; otherwise the point is inserted into the triangle it falls in. A vertex moved
// off an earlier partner is paired again at the next round: the walls' nearest points are
// each other's to the second order in the distance from the contact, so the pairs settle.
// Returns the faces edited.
std::vector<std::size_t> pair_horns(Rounds& rounds, std::span<const Point> points, const std::vector<bool>& editable,
                                    OnFace& on_face, FlipGauge& gauge) {
  const brep::Brep& brep = rounds.model.brep;
  const std::size_t n_faces = brep.faces.size();
  std::vector<std::size_t> out;
  std::map<std::size_t, MeshVertices> grids;
  const auto grid_of = [&](std::size_t g) -> MeshVertices& {
    auto it = grids.find(g);
    if (it == grids.end()) it = grids.emplace(g, MeshVertices(*rounds.meshes[g], points)).first;
    return it->second;
  };
  // The faces at each model vertex, ascending.
  std::vector<std::vector<std::size_t>> vertex_faces;
  for (std::size_t f = 0; f < n_faces; ++f) {
    for (const std::uint32_t v : checked(rounds.face_vertices, f)) {
      if (v >= vertex_faces.size()) vertex_faces.resize(std::size_t{v} + 1);
      vertex_faces[v].push_back(f);
    }
  }
  // The side of face f (+1 front, -1 back) on which region r lies, 0 when r is on both
  // or neither.
  const auto side_of = [&](std::size_t f, std::uint32_t r) {
    const brep::Face& face = brep.faces[f];
    if (face.region_front == face.region_back) return 0.0;
    if (face.region_front == r) return 1.0;
    if (face.region_back == r) return -1.0;
    return 0.0;
  };
  for (std::size_t f = 0; f < n_faces; ++f) {
    if (!rounds.meshes[f] || checked(rounds.composites.rep, f) != f) continue;
    // Pairs of faces closing in on each other, with the region between them.
    std::vector<std::size_t> touching;
    for (const std::uint32_t v : checked(rounds.face_vertices, f)) {
      touching.insert(touching.end(), vertex_faces[v].begin(), vertex_faces[v].end());
    }
    std::sort(touching.begin(), touching.end());
    touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
    std::vector<std::pair<std::size_t, std::uint32_t>> facing;
    const brep::Face& face = brep.faces[f];
    for (const std::size_t g : touching) {
      if (g == f || !editable[g] || !rounds.meshes[g]) continue;
      for (const std::uint32_t r : {face.region_front, face.region_back}) {
        if (side_of(f, r) != 0.0 && side_of(g, r) != 0.0) facing.emplace_back(g, r);
      }
    }
    if (facing.empty()) continue;
    const FaceMesh& mesh = *rounds.meshes[f];
    for (std::size_t v = 0; v < mesh.kept.size(); ++v) {
      if (mesh.kept[v].tag != Kept::Free || checked(mesh.around, v).empty()) continue;
      const Point V = mesh.pos(v, points);
      double longest = 0.0;
      for (const std::size_t t : mesh.around[v]) {
        for (const std::size_t c : mesh.tris[t]) longest = std::fmax(longest, norm(sub(mesh.pos(c, points), V)));
      }
      const Point nv = vertex_normal(mesh, v, points);
      const double nn = norm(nv);
      if (!(nn > 0.0) || !(longest > 0.0)) continue;
      const double reach = kHornGap * longest;
      for (const auto& [g, r] : facing) {
        MeshVertices& near = grid_of(g);
        // A wall whose nearest vertex lies further than two edges off is no nearer than
        // the reach: its surface point is not looked for.
        if (!near.near_box(V, reach) || !near.nearest(V, reach + 2.0 * longest)) continue;
        const Point W = on_face(g, V);
        const Point gap = sub(W, V);
        const double width = norm(gap);
        // Walls that coincide need no partners; beyond the reach they part enough.
        if (!(width > 0.0) || width >= reach) continue;
        const Point toward = scale(nv, side_of(f, r) / nn);
        if (!(dot(gap, toward) > 0.0)) continue;
        FaceMesh& other = *rounds.meshes[g];
        const auto u = near.nearest(W, 0.2 * longest);
        if (u && norm(sub(other.pos(*u, points), W)) <= std::fmax(width, kPartnerSlack * longest)) continue;
        // The other wall's normal, turned to r, facing this one's.
        std::optional<std::size_t> at = u;
        if (!at) at = near.nearest(W, 2.0 * longest);
        if (!at) continue;
        const Point ng = vertex_normal(other, *at, points);
        if (!(norm(ng) > 0.0) || !(dot(scale(ng, side_of(g, r) / norm(ng)), toward) < -0.9)) continue;
        const auto keeps = [&](const Point& X, const Point& Y, const Point& P, const Point& Q) {
          return gauge.keeps(g, X, Y, P, Q);
        };
        bool done = false;
        if (u && other.kept[*u].tag == Kept::Free) {
          // Moved where it keeps every triangle round it on its side.
          const std::size_t i = other.kept[*u].id;
          const Point old = other.free[i];
          std::vector<Point> before;
          for (const std::size_t t : other.around[*u]) {
            const auto& c = other.tris[t];
            const Point A = other.pos(c[0], points);
            before.push_back(geom::vec::cross(sub(other.pos(c[1], points), A), sub(other.pos(c[2], points), A)));
          }
          other.free[i] = W;
          bool kept_sides = true;
          for (std::size_t k = 0; k < other.around[*u].size(); ++k) {
            const auto& c = other.tris[other.around[*u][k]];
            const Point A = other.pos(c[0], points);
            const Point n = geom::vec::cross(sub(other.pos(c[1], points), A), sub(other.pos(c[2], points), A));
            if (!(dot(n, before[k]) > 0.0)) kept_sides = false;
          }
          if (kept_sides) {
            auto& list = checked(rounds.inside, g);
            const auto bits = bits_of(old);
            bool replaced = false;
            for (Point& p : list) {
              if (bits_of(p) == bits) {
                p = W;
                replaced = true;
              }
            }
            if (!replaced) list.push_back(W);
            done = true;
          } else {
            other.free[i] = old;
          }
        }
        if (!done && insert_near(other, *at, *at, W, points, keeps)) {
          checked(rounds.inside, g).push_back(W);
          done = true;
        }
        if (done) out.push_back(g);
      }
    }
  }
  return out;
}
}  // namespace

bool flip_keeps_to_wall(const Point& a, const Point& b, const Point& c, const Point& d) {
  const auto along = [](const Point& m, const Point& n) {
    return std::fabs(dot(m, n)) >= kFacing * norm(m) * norm(n);
  };
  const Point old_a = geom::vec::cross(sub(b, a), sub(c, a));
  const Point old_b = geom::vec::cross(sub(a, b), sub(d, b));
  // A pair folded more than 60 degrees has no one wall to keep to: each new triangle lies
  // along one side of the fold, as far from the pair's mean as the fold is sharp.
  if (!along(old_a, old_b)) return true;
  for (const Point& corner : {a, b}) {
    const Point m = geom::vec::cross(sub(d, c), sub(corner, c));
    if (!along(m, old_a) && !along(m, old_b)) return false;
  }
  return true;
}

SegmentKey segment_key(const Point& a, const Point& b) {
  const auto ka = bits_of(a);
  const auto kb = bits_of(b);
  const bool swap = kb < ka;
  const auto& first = swap ? kb : ka;
  const auto& second = swap ? ka : kb;
  return {first[0], first[1], first[2], second[0], second[1], second[2]};
}

std::vector<std::size_t> edit_inside(Rounds& rounds, const Boundary& boundary, std::span<const FaceEdge> inside,
                                     std::span<const std::size_t> new_faces, const std::vector<bool>& curved,
                                     const PointIndex* index) {
  const brep::Brep& brep = rounds.model.brep;
  const std::size_t n_faces = brep.faces.size();
  const auto& points = boundary.points;
  std::vector<bool> again(n_faces, false);
  for (const std::size_t f : new_faces) checked(again, f) = true;
  std::vector<std::size_t> out;
  OnFace on_face(rounds);
  FlipGauge gauge(rounds, on_face);
  // Built on first need, for the walls facing each other across a void.
  std::optional<Encroach> encroach;
  std::optional<FacingWalls> walls;
  for (const FaceEdge& record : inside) {
    std::size_t face = record.face;
    std::uint32_t a = record.a;
    std::uint32_t b = record.b;
    // An edge of a periodic copy is an edge of its original, moved; a copy of a copy
    // leads on to the first original.
    bool lost = false;
    for (std::size_t hops = 0; index != nullptr && checked(rounds.classes.faces, face) && hops < n_faces; ++hops) {
      const FaceClass& copy = *rounds.classes.faces[face];
      const double tol = 1e-7 * rounds.extent;
      const auto ia = index->find(sub(checked(points, a), copy.shift), points, tol);
      const auto ib = index->find(sub(checked(points, b), copy.shift), points, tol);
      if (!ia || !ib) {
        lost = true;
        break;
      }
      face = copy.original;
      a = *ia;
      b = *ib;
    }
    if (lost) continue;
    if (checked(again, face) && !checked(curved, face)) continue;
    auto& slot = checked(rounds.meshes, face);
    if (!slot) continue;
    FaceMesh& mesh = *slot;
    const Point A = checked(points, a);
    const Point B = checked(points, b);

    if (record.diagonal && !rounds.segments_seen.contains(segment_key(A, B))) {
      const auto edge = mesh.on_edge(a, b);
      std::optional<std::pair<std::size_t, std::size_t>> across;
      if (edge && edge->tris.size() == 2) {
        const auto other = [&](std::size_t t) {
          const auto& c = mesh.tris[t];
          return *std::find_if(c.begin(), c.end(), [&](std::size_t k) { return k != edge->a && k != edge->b; });
        };
        across = std::pair{other(edge->tris[0]), other(edge->tris[1])};
      }
      if (across && gauge.keeps(face, A, B, mesh.pos(across->first, points), mesh.pos(across->second, points))) {
        if (const auto flipped = flip_local(mesh, edge->a, edge->b, points)) {
          rounds.segments_seen.insert(segment_key(mesh.pos(flipped->first, points), mesh.pos(flipped->second, points)));
          out.push_back(face);
          continue;
        }
      }
    }

    const Point m = scale(add(A, B), 0.5);
    const Point C = on_face(face, m);
    const double h = rounds.tree.floored_size_at(C);
    const Point ab = sub(A, B);
    if (dot(ab, ab) <= (0.2 * h) * (0.2 * h)) continue;

    // Points of a wall facing this face across a thin void, inside the edge's diametral
    // sphere, get their partners on this face instead of a split: a split here only
    // moves the conflict nearer the contact (see facing_internal.hpp). A mesh of periodic
    // copies is left to the splits, which its copies follow.
    if (index == nullptr) {
      const auto edge = mesh.on_edge(a, b);
      if (!walls) walls.emplace(boundary, brep, rounds.face_vertices, rounds.inside_walls);
      const auto normal = walls->normal_on(face, a, b);
      if (edge && normal) {
        if (!encroach) encroach.emplace(points);
        bool paired = false;
        // The cosine between this face's normal and that of the wall least nearly
        // opposite among the partners' walls.
        double least_opposite = -1.0;
        for (const std::uint32_t q : encroach->within(a, b)) {
          // A point on a model edge faces the edge along this face, which the segment
          // edits pair; its foot here would stand beyond the face's chords.
          if (mesh.local.contains(q) || walls->chained(q)) continue;
          const Point foot = on_face(face, checked(points, q));
          const auto cosine = walls->facing(face, *normal, foot, q);
          if (!cosine) continue;
          const auto keeps = [&](const Point& X, const Point& Y, const Point& V, const Point& W) {
            return gauge.keeps(face, X, Y, V, W);
          };
          if (insert_near(mesh, edge->a, edge->b, foot, points, keeps)) {
            checked(rounds.inside, face).push_back(foot);
            paired = true;
            least_opposite = std::fmax(least_opposite, *cosine);
          }
        }
        // A partner that landed in a triangle away from the edge leaves the edge as it
        // was, and the next round would only pile more partners beside it: the edge is
        // then split as well, where the walls run parallel as they do beside a tangent
        // contact. Walls that meet at an angle (a ramp under the roof of an undercut)
        // are a wedge that the next round meshes as it meshes any corner; a split there
        // only adds a point.
        if (paired) {
          const auto still = mesh.on_edge(a, b);
          if (!still || still->tris.empty() || !(least_opposite < kParallelWalls)) {
            out.push_back(face);
            continue;
          }
        }
      }
    }

    const auto free_kind = [&] { return Kept::free_point(static_cast<std::uint32_t>(mesh.free.size())); };
    std::optional<Point> used;
    if (split_kept_as(mesh, a, b, C, points, free_kind(), 2)) {
      used = C;
    } else if (split_kept_as(mesh, a, b, m, points, free_kind(), 2)) {
      used = m;
    }
    if (used) {
      // Once the misses grow, the split's neighbours are flipped as a segment split's are.
      // A face kept in place and split edge by edge, with no flip after, keeps long edges
      // beside the new points that hold them inside their circles, missing in turn; split
      // in their turn, they crowd the points closer until the edges fall below the splits'
      // floor: a thin conical shell was handed on with scores of edges missing that no edit
      // mended, and the fill could close the shell or not as its point order fell. Where the
      // splits alone bring the misses down, the meshes stay as they were.
      if (rounds.flip_splits) {
        const auto keeps = [&](const Point& X, const Point& Y, const Point& V, const Point& W) {
          return gauge.keeps(face, X, Y, V, W);
        };
        restore_delaunay(mesh, mesh.kept.size() - 1, points, keeps);
      }
      checked(rounds.inside, face).push_back(*used);
      out.push_back(face);
      continue;
    }
    std::optional<std::size_t> on;
    if (const auto edge = mesh.on_edge(a, b)) on = edge->tris.size();
    exact::log::event(exact::log::Level::Debug, "surface.split",
                      format("face {} ({}): edge {}-{} on {} triangles kept no split", face, face_kind(brep, face), a,
                             b, on));
  }
  return out;
}

Edited round_edits(const Boundary& boundary, const Missed& missed, Rounds& rounds) {
  const brep::Brep& brep = rounds.model.brep;
  const std::size_t n_faces = brep.faces.size();
  const auto& points = boundary.points;
  const auto& chains = boundary.chains;

  // Split requests: (edge, chain position) -> fraction of the segment.
  std::map<std::pair<std::size_t, std::size_t>, double> requests;
  if (!missed.segments.empty()) {
    std::unordered_map<IdPair, std::pair<std::size_t, std::size_t>, IdPairHash> segment_index;
    for (std::size_t e = 0; e < chains.size(); ++e) {
      for (std::size_t k = 0; k + 1 < chains[e].size(); ++k) {
        segment_index.insert_or_assign(id_pair(chains[e][k], chains[e][k + 1]), std::pair{e, k});
      }
    }
    const Encroach encroach(points);
    std::optional<FacingWalls> walls;
    for (const auto& [a, b] : missed.segments) {
      const auto it = segment_index.find(id_pair(a, b));
      if (it == segment_index.end()) continue;
      if (!walls) walls.emplace(boundary, brep, rounds.face_vertices, rounds.inside_walls);
      const auto facing = facing_fraction(rounds, points, *walls, encroach, it->second, a, b);
      requests.insert_or_assign(it->second, facing ? *facing : encroach.fraction(a, b));
    }
  }

  // New samples, all placed in the samples as they stood before this round: a later
  // request on an edge must not read the samples an earlier one appended.
  const bool classless = !rounds.classes.any_edge_class();
  struct Added {
    std::size_t target;
    double at;
  };
  std::vector<Added> added;
  std::vector<Split> splits;
  for (const auto& [key, f] : requests) {
    const auto [e, k] = key;
    const auto& curve = checked(rounds.curves, e);
    // An edge without curve has no arc length to place a sample at.
    if (!curve) continue;
    const double length = curve->length();
    const auto& s = rounds.samples[e];
    const std::size_t n = s.size();
    const double t0 = k == 0 ? 0.0 : (k - 1 < n ? s[k - 1] : length);
    const double t1 = k < n ? s[k] : length;
    if (!(t1 - t0 > 2.0 * rounds.tol)) continue;
    const double t = t0 + f * (t1 - t0);
    const auto [target, at] = rounds.classes.carry(e, t, rounds.curves);
    added.push_back({target, at});
    if (classless) splits.push_back({e, {chains[e][k], chains[e][k + 1]}, t, curve->point_at(t)});
  }
  std::map<std::size_t, std::vector<double>> before;  // touched edge -> its samples before
  for (const Added& x : added) before.try_emplace(x.target, checked(rounds.samples, x.target));
  for (const Added& x : added) rounds.samples[x.target].push_back(x.at);
  std::vector<std::size_t> touched;
  for (const auto& [e, old] : before) touched.push_back(e);

  rounds.respace(touched);
  rounds.sync_classes();
  // Whether re-spacing kept every sample of an edge, old and new: a face mesh split in
  // place names its edge's samples, which must all still be samples.
  std::set<std::size_t> thinned;
  for (const auto& [e, old] : before) {
    std::unordered_set<std::uint64_t> now;
    for (const double t : rounds.samples[e]) now.insert(std::bit_cast<std::uint64_t>(t));
    const auto kept = [&](double t) { return now.contains(std::bit_cast<std::uint64_t>(t)); };
    bool all = std::all_of(old.begin(), old.end(), kept);
    for (const Added& x : added) all = all && (x.target != e || kept(x.at));
    if (!all) thinned.insert(e);
  }

  std::vector<std::size_t> changed = rounds.classes.members_of(touched);
  changed.insert(changed.end(), touched.begin(), touched.end());
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  std::vector<std::size_t> new_faces;
  for (const std::size_t e : changed) {
    const auto& along = checked(rounds.edge_faces, e);
    new_faces.insert(new_faces.end(), along.begin(), along.end());
  }

  // Curved faces keep their meshes and take new samples in place, unless some face is a
  // periodic copy, whose mesh must stay its original's moved.
  std::vector<bool> curved(n_faces, false);
  std::optional<PointIndex> index;
  if (!rounds.classes.any_copy()) {
    for (const std::size_t g : new_faces) {
      const auto tag = checked(brep.surfaces, checked(brep.faces, g).carrier).tag();
      curved[g] = rounds.meshes[g].has_value() && tag != brep::Surface::kPlane && tag != brep::Surface::kDiscrete;
    }
  } else {
    index = PointIndex::over(points, 4e-7 * rounds.extent);
  }

  std::vector<std::size_t> edited = edit_inside(rounds, boundary, missed.inside, new_faces, curved,
                                                index ? &*index : nullptr);

  OnFace on_face(rounds);
  FlipGauge gauge(rounds, on_face);
  std::vector<bool> remesh(n_faces, false);
  for (const Split& split : splits) {
    for (const std::size_t g : checked(rounds.edge_faces, split.edge)) {
      if (!curved[g] || remesh[g]) continue;
      auto& slot = rounds.meshes[g];
      if (!slot || thinned.contains(split.edge) ||
          !split_kept_as(*slot, split.segment[0], split.segment[1], split.point, points,
                         Kept::edge(static_cast<std::uint32_t>(split.edge), split.at), 1)) {
        remesh[g] = true;
        continue;
      }
      const auto keeps = [&](const Point& X, const Point& Y, const Point& V, const Point& W) {
        return gauge.keeps(g, X, Y, V, W);
      };
      restore_delaunay(*slot, slot->kept.size() - 1, points, keeps);
    }
  }

  if (rounds.horn_pairs && !index) {
    std::vector<bool> editable(n_faces, false);
    for (std::size_t g = 0; g < n_faces; ++g) {
      const auto tag = checked(brep.surfaces, checked(brep.faces, g).carrier).tag();
      const bool again = std::find(new_faces.begin(), new_faces.end(), g) != new_faces.end();
      editable[g] = tag != brep::Surface::kPlane && tag != brep::Surface::kDiscrete && (!again || (curved[g] && !remesh[g]));
    }
    const auto paired = pair_horns(rounds, points, editable, on_face, gauge);
    edited.insert(edited.end(), paired.begin(), paired.end());
  }

  Edited out;
  for (const std::size_t g : new_faces) {
    if (!curved[g] || remesh[g]) out.faces.push_back(g);
  }
  out.edited = std::move(edited);
  for (std::size_t g = 0; g < n_faces; ++g) {
    if (curved[g] && !remesh[g]) out.edited.push_back(g);
  }
  // A periodic copy is made again from its original's edited mesh, so its regions are
  // checked again too; copies of copies follow.
  std::vector<bool> in_edited(n_faces, false);
  for (const std::size_t g : out.edited) in_edited[g] = true;
  for (bool grew = !out.edited.empty() && rounds.classes.any_copy(); grew;) {
    grew = false;
    for (std::size_t g = 0; g < n_faces; ++g) {
      const auto& copy = rounds.classes.faces[g];
      if (copy && !in_edited[g] && in_edited[copy->original]) {
        in_edited[g] = true;
        out.edited.push_back(g);
        grew = true;
      }
    }
  }
  for (auto* list : {&out.faces, &out.edited}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
    for (const std::size_t g : *list) {
      const brep::Face& face = brep.faces[g];
      rounds.region_missing.erase(face.region_front);
      rounds.region_missing.erase(face.region_back);
    }
  }
  return out;
}

}  // namespace tolvex::tet::surface
