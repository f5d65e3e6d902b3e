#pragma once
// Helpers shared by the scene assembly's files in this folder.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <optional>
#include <span>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/cell_grid.hpp"
#include "csg/classify.hpp"
#include "csg/planar.hpp"
#include "csg/tri_tri.hpp"
#include "geom/index/bvh.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene/sides.hpp"

#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "platform/prefetch.hpp"

namespace tolvex::geom::detail {

// Indexes that the complex's own invariants keep in range.
using tolvex::checked;
using tolvex::index_out_of_range;

// While one lives, the T-junction repairs started on this thread file their edges'
// cells under the cells' keys themselves instead of packed into one word: the general
// form that tests hold the packing to.
class UnpackedEdgeKeys {
 public:
  UnpackedEdgeKeys();
  ~UnpackedEdgeKeys();
  UnpackedEdgeKeys(const UnpackedEdgeKeys&) = delete;
  UnpackedEdgeKeys& operator=(const UnpackedEdgeKeys&) = delete;
  static bool active();

 private:
  bool was_;
};

// While one lives, the T-junction repairs started on this thread test every vertex of a
// cell against every edge near it, crowded cells too: the general form that tests hold
// the tree of a crowded cell's vertices to.
class EachVertexAgainstEachEdge {
 public:
  EachVertexAgainstEachEdge();
  ~EachVertexAgainstEachEdge();
  EachVertexAgainstEachEdge(const EachVertexAgainstEachEdge&) = delete;
  EachVertexAgainstEachEdge& operator=(const EachVertexAgainstEachEdge&) = delete;
  static bool active();

 private:
  bool was_;
};

// The first solid or sheet with a coordinate that is not finite ("a coordinate is not
// finite"), else the first the kernel cannot take (range_problem: a coordinate too large,
// a box too small), as its error: the scene is refused before
// anything is snapped or cut, as the snap's and the weld's tolerances and every rounded
// measure hold their meaning only inside the kernel's range (exact/range.hpp).
std::optional<AssembleError> out_of_range_input(const Scene& scene);

// The nearest doubles of the point a + s (b - a) + t (c - a) (a piece's lifted centroid)
// when every difference, product and sum of it is exact in doubles, so that it is its own
// nearest double, as Point3::approx() gives it; none otherwise, and approx() decides.
std::optional<Vec3> exact_tri_param(const exact::Point3::TriParam& tp);

// While one lives, assemblies started on this thread have every piece ask for its own
// solid's winding numbers instead of once per patch of clean triangles, and walk every
// solid's box instead of the grid of boxes: the general form that tests hold the patches
// and the grid to.
class PieceByPiece {
 public:
  PieceByPiece();
  ~PieceByPiece();
  PieceByPiece(const PieceByPiece&) = delete;
  PieceByPiece& operator=(const PieceByPiece&) = delete;
  static bool active();

 private:
  bool was_;
};

// Whether the winding numbers of the solid beside a facet of it (rep its plane) are the
// same all over the facet's open inside: every triangle of the solid near it lies in its
// plane, off it, or on one side of it touching it only along one edge of its loops (so
// that no triangle meets the open inside but those that leave the winding numbers beside
// the plane alone). A triangle through the plane near the facet answers no.
bool facet_uniform(const csg::PlanarInput& facet, const csg::Tri& rep, const std::vector<csg::Tri>& tris,
                   const csg::TriBoxes& grid);

// The snap's tolerance for points in the box [lo, hi]: 1e-12 of the box's diagonal, or of
// its reach when the points lie farther out than the box is wide. Parts that an assembly
// places far from the origin touch only to their coordinates' last written digits, a
// relative 1e-13 of the reach: 1e5 out, two parts' faces that meet at the origin lie 1e-8
// apart, far more than 1e-12 of a part a few hundred across. The weld of the rounded
// points takes it too.
double snap_tolerance(const Vec3& lo, const Vec3& hi);

// The box (min, max) of every triangle corner of the scene's solids and sheets; min above
// max for a scene without triangles.
std::pair<Vec3, Vec3> corner_box(const Scene& scene);

// The scene with the faces of different solids or sheets that touch face to face or lie
// flush on one another, on one plane only to the rounding, made to share their contact
// facets: each takes the corners of the other that lie on its facets within the snap's
// tolerance (a corner within it of the other's corner takes that corner's place), and the
// overlap is triangulated once for both, so that the arrangement sees the two faces
// exactly coincident. Likewise an edge or corner of a sheet lying on a facet of another
// body, or of a solid lying on a sheet, becomes an edge or corner of that facet's
// triangles. None where no contact lies off the exact plane (the scene then assembles as
// it stands), or where a body is finer than the tolerance at a contact.
std::optional<Scene> shared_contacts(const Scene& scene);

// The scene with every closed ring of one solid's corners that lies on the cylinder or
// cone of a solid of another region, where the two surfaces touch tangentially along that
// circle about its axis, taken by the cylinder or cone as a row of its own corners: the
// band of its triangles that the circle crosses is faceted anew between the rows beside it
// and the ring. A wall whose facets hold the ring's corners and chords already (cut at the
// ring's angles) keeps them. None where no wall took a ring.
std::optional<Scene> tangent_rings(const Scene& scene);

// Whether two plane, cylinder, sphere, cone or torus kinds are one surface: their
// definitions agree within tol (a distance), their directions within tol over the model's
// size. Walls of two bodies on one surface are one wall wherever they meet, however far
// their corners stray from it: pieces of one surface that continue one another across an
// edge where a third surface cuts it (an assembly written as fragments) have their
// corners along that edge where the file's spline puts it, off the surface within the
// file's uncertainty, and no hair lies between them.
bool one_surface(const SurfaceKind& a, const SurfaceKind& b, double tol, double size);

// Walls of two bodies (solids, then sheets, counted from 0) on one plane, cylinder, cone,
// sphere or torus, or a corner of one body on the wall of another, that lie further apart
// than one wall's tolerance (`joined`) where they face each other, and within a hair (see
// one_walls): the earlier body and its wall's surface index, the later body and its
// wall's (none for a corner), how far apart they lie where they face each other at most,
// and the corner (of either wall, or the corner itself) that lies so far off.
struct NearWalls {
  std::uint32_t body = 0;
  std::uint32_t surface = 0;
  std::uint32_t other = 0;
  std::uint32_t other_surface = 0;
  double apart = 0.0;
  Vec3 at{};
  double joined = 0.0;
  bool corner = false;
  bool at_other = false;  // `at` is a corner of the later body's wall
  bool rounding = false;  // `joined` is the rounding's, above 1e-9 of the model's size
  double hair = 0.0;      // the hair of walls of any kind
  // For a corner of a curved wall told as it touches a plane: whether the two touch there,
  // and whether the corner reaches across the plane (the curved wall's normal at it points
  // the way it lies off the plane).
  bool touching = false;
  bool across = false;
  // The curved wall's smaller radius of curvature at the corner, where it touches; +inf
  // otherwise.
  double bend = std::numeric_limits<double>::infinity();
  // For a corner: whether it is the only corner of its body within the hair of the wall (a
  // tip, a cube standing on a corner), not one of an edge's or a face's.
  bool alone = false;
  // Whether they lie past 1e-4 of the model's size, told only as the rounding of walls
  // written at that bound may put them either side of it.
  bool bound = false;
};

// The scene with the walls of two bodies on one plane, cylinder, cone, sphere or torus
// whose surfaces agree within 1e-9 of the model's size where they face each other made
// one: the later body's wall takes the earlier's surface and its corners move onto it (onto
// the earlier's corners where they lie as close), or where only parts of the two face each
// other, the corners of each that face the other move onto its surface; a corner of one
// body that close to the wall of another moves onto it (of an earlier body too where its
// curved wall touches the other's plane there); a solid whose walls lie that close all over
// is left out. None where nothing moved. Pairs further apart where they face each other,
// within 1e-4 of the size (two walls of one solid too), and corners within 1e-6 (within
// 1e-4 those of a curved wall reaching across a plane it touches), are appended to `near`.
std::optional<Scene> one_walls(const Scene& scene, std::vector<NearWalls>* near);

// The scene with the walls of two bodies on surfaces one_walls does not measure (a spline
// revolved or extruded, a tube, a NURBS or discrete surface) whose facets lie on one
// another within 1e-9 of the model's size, corner by corner, made one: the later wall's
// corners move onto the earlier's, and it takes the earlier's surface. A spline plug
// 3.5e-10 narrower than its seat, faceted as the seat is, meshes as the exact scene. None
// where nothing moved.
std::optional<Scene> twin_walls(const Scene& scene);

// Of the `near` walls, those that a mesh of the assembled complex would have to follow
// across the hair between them: planes with a face of the complex inside the hair or a
// region filling it between walls that both bound regions, curved walls that both keep
// triangles between two regions there, corners with a face of the complex inside the hair
// or a region filling it, and curved walls reaching across a plane they touch. What the
// hair holds where they face each other, by the bodies holding its middle. Every one, in
// the order of `near`.
std::vector<WallsApart> walls_apart(const Scene& scene, const TaggedPlc& plc, const std::vector<NearWalls>& near);

// The scene with the curved facets of solids of one region that pass within their sag of
// each other's facets, in another order than their surfaces further from where those cross
// than a fraction of the facets' size, bisected, their new corners on the exact surfaces,
// until they keep the surfaces' order (statistic "assemble.grazing_facets": the facets
// added). None where no facet needs it. Where only facets many times finer than the solids'
// own would do, the facets stay as they are and the place is appended to `unplaced`.
// With `across_regions`, solids of two regions are refined alike; their places left as
// they are are not appended, as the contacts told are those of walls of one region.
std::optional<Scene> refined_grazing(const Scene& scene, std::vector<GrazingContact>* unplaced = nullptr,
                                     bool across_regions = false);

// Whether the open segment (u, v), lying in the plane of t and not an edge of t, misses
// the closed triangle t, decided exactly in t's projection (`proj`, t's
// projection_axis()); false where the tests cannot tell.
bool coplanar_apart(const csg::Tri& t, const std::pair<exact::Axis, exact::Sign>& proj, const Vec3& u, const Vec3& v);

// Whether the triangle t meets the open edge (u, v) of the solid that holds it, decided
// exactly on the explicit corners; a meeting the tests cannot rule out counts. `proj()`
// gives t's projection_axis(), asked only when t lies in the edge's plane.
template <class Proj>
bool meets_open_edge(const csg::Tri& t, const Vec3& u, const Vec3& v, Proj&& proj) {
  // plane_side settles a corner of t and a point of t's axis plane without the adaptive
  // test, which is at its slowest on such exact zeros (every neighbour of the edge has
  // one of its ends for a corner).
  const exact::Sign su = csg::plane_side(t, u), sv = csg::plane_side(t, v);
  if (su == sv && su != exact::Sign::Zero) return false;                      // both ends on one side of t's plane
  if ((su == exact::Sign::Zero) != (sv == exact::Sign::Zero)) return false;  // the plane meets the segment at an end only
  if (su == exact::Sign::Zero) return !coplanar_apart(t, proj(), u, v);
  const auto sign = [](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const double r = tolvex::orient3d(a.data(), b.data(), c.data(), d.data());
    return (r > 0.0) - (r < 0.0);
  };
  const int s0 = sign(u, v, t.a, t.b), s1 = sign(u, v, t.b, t.c), s2 = sign(u, v, t.c, t.a);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

// The triangles of one solid filed under the cells of a uniform grid that they may meet
// (csg::CellGrid): the look-up for a segment visits the cells that the segment may meet
// alone, where a grid of boxes hands every edge of a cap fanned out from its centre
// hundreds of triangles that it misses.
class EdgeGrid {
 public:
  // boxes[i] is tris[i]'s padded box, which the look-up compares with the segment's box.
  EdgeGrid(const std::vector<csg::Tri>& tris, const std::vector<csg::Box6>& boxes);
  // f(i) for the triangles whose box meets the box of the segment u v, each once, in no
  // order, until f returns true; whether it did. Every one that meets the closed segment
  // or has no certain area is among them.
  template <class F>
  bool any_near(const Vec3& u, const Vec3& v, F&& f) const {
    std::vector<std::size_t> cells;
    cells_met(u, v, std::numeric_limits<std::size_t>::max(), cells);
    return any_in(cells, u, v, f);
  }
  // The same triangles, each once, ascending.
  void near(const Vec3& u, const Vec3& v, std::vector<std::uint32_t>& out) const;
  // The cells that the segment u v may meet, into `cells`, and the entries they list:
  // what any_near(u, v) looks at. Counting stops at `enough`, and `cells` is whole only
  // below it.
  std::size_t cells_met(const Vec3& u, const Vec3& v, std::size_t enough, std::vector<std::size_t>& cells) const;
  // any_near(u, v, f) over the whole list of cells that cells_met gave for u v.
  template <class F>
  bool any_in(std::span<const std::size_t> cells, const Vec3& u, const Vec3& v, F&& f) const {
    const Vec3 lo{std::fmin(u[0], v[0]), std::fmin(u[1], v[1]), std::fmin(u[2], v[2])};
    const Vec3 hi{std::fmax(u[0], v[0]), std::fmax(u[1], v[1]), std::fmax(u[2], v[2])};
    // A triangle listed in several of the segment's cells is handed over at the first.
    csg::LookupMarks& handed = csg::LookupMarks::start(boxes_->size());
    const csg::Box6* boxes = boxes_->data();
    for (const std::size_t c : cells) {
      const std::span<const std::uint32_t> items = cells_.items(c);
      // A triangle along the segment is listed in most of its cells: the marks, which are
      // at hand, are asked before the box, which lies far off in memory and is fetched a
      // few entries ahead of its test.
      for (std::size_t j = 0; j < std::min<std::size_t>(csg::kBoxPrefetch, items.size()); ++j)
        tolvex::prefetch_for_read(boxes + items[j]);
      for (std::size_t j = 0; j < items.size(); ++j) {
        if (j + csg::kBoxPrefetch < items.size()) tolvex::prefetch_for_read(boxes + items[j + csg::kBoxPrefetch]);
        const std::uint32_t i = items[j];
        if (handed.seen(i)) continue;
        const csg::Box6& b = boxes[i];
        if (!(b[0] <= hi[0] && b[1] <= hi[1] && b[2] <= hi[2] && b[3] >= lo[0] && b[4] >= lo[1] && b[5] >= lo[2]))
          continue;
        if (f(i)) return true;
      }
    }
    return false;
  }

 private:
  const std::vector<csg::Box6>* boxes_;
  csg::CellGrid cells_;
};

// A tree of the triangles' padded boxes (boxes[i] is triangle i's), which a segment walks
// along its length: beside long thin triangles side by side, as the walls and caps of a
// prism of many thousand sides, it hands an edge the few whose boxes it crosses, where
// each grid lists thousands in every cell the edge meets.
Bvh box_tree(const std::vector<csg::Box6>& boxes);

// No patch.
inline constexpr std::uint32_t kNoLeader = 0xFFFFFFFFu;

// Per arrangement input, the input whose first piece asks for the winding numbers of
// their solid for every piece of a patch that sees the same numbers: a patch of clean
// triangles, or a facet of which no piece sees others than the rest (its own leader);
// kNoLeader where each piece asks for itself.
std::vector<std::uint32_t> patch_leaders(const std::vector<csg::PlanarInput>& inputs, const std::vector<Src>& srcs,
                                         const csg::Arrangement& arr, const SideInputs& in);

}  // namespace tolvex::geom::detail
