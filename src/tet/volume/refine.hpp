#pragma once
// Delaunay refinement of one region after its constrained tetrahedralization (after
// Chew 1989 and Shewchuk 1998): circumcentres of tetrahedra too large for the sizing
// field are inserted worst first, then the slivers among the region's first vertices get
// one point each near their centroid, pushed away from the boundary. Boundary triangles
// are never split and no cavity crosses one; a point too close to an existing vertex is
// refused.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geom/vec.hpp"
#include "platform/prefetch.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/volume/face_table_internal.hpp"
#include "tet/volume/tets.hpp"

namespace tolvex::tet::volume {

using Point = std::array<double, 3>;
using Tet4 = std::array<std::uint32_t, 4>;

// Output ids of refinement points: this bit plus the point's index among the new points.
inline constexpr std::uint32_t kNewTag = 0x80000000u;

// A tetrahedron is refined when its circumradius exceeds this share of the target size.
inline constexpr double kRadiusShare = 0.9;
// How fast the size a boundary vertex asks for grows with the distance from it. The
// surface may come out finer than the sizing field in places (edges split to keep them in
// the tetrahedralization, a face mesher's own choices); the inside grows from such a patch
// at this rate, the default grading of the field, instead of meeting it with tetrahedra
// ten times its size, whose long inner edges see its short edges under a few degrees and
// which no flip or vertex move mends.
inline constexpr double kBoundaryGrowth = 0.5;
// A boundary vertex asks for a size only where its longest boundary edge is under this
// share of the field: a surface meshed for the field keeps the field's refinement as it is.
inline constexpr double kFineBoundaryShare = 0.25;
// A tetrahedron whose circumradius exceeds this many times the target size gets its point
// even where the cavity must be cut back to what the point sees.
inline constexpr double kCutBackShare = 4.0;
// Tetrahedra among the first vertices with a smaller dihedral angle (degrees) are slivers.
inline constexpr double kSliverAngle = 15.0;

struct Refined {
  std::vector<Point> new_points;
  // Ids of the caller's point list (the shared one or the tagged), or kNewTag + the index
  // in new_points.
  std::vector<Tet4> tets;
};

// A region's own points kept apart from the shared list: the ids from `tag` on (above
// every shared id and below kNewTag) name points[id - tag]. Refinement numbers a region's
// vertices by their ids' order, so that a region refines alike whether its own points are
// tagged or appended to the shared list in the same order.
struct Tagged {
  std::span<const Point> points;
  std::uint32_t tag = kNewTag;
};

// The target size at a point: the sizing field capped, a NaN on either side ignored. The
// field is read through a reader of the tree over the box lo..hi, where nearly every point
// asked for lies; one per thread.
class Sizing {
 public:
  Sizing(const DomainTree& tree, double cap, const Point& lo = {0, 0, 0}, const Point& hi = {0, 0, 0})
      : reader_(tree, lo, hi), cap_(cap) {}
  double at(const Point& p) const {
    // std::fmin without the library call: a NaN on either side gives the other.
    const double s = reader_.size_at(p);
    if (cap_ != cap_) return s;
    return s < cap_ ? s : cap_;
  }

 private:
  mutable DomainTree::Reader reader_;
  double cap_;
};

// The working mesh of one region's refinement, in local vertex numbers: the region's first
// vertices, then every inserted point.
class Mesh {
 public:
  // The tetrahedra (local ids, each positive) over `points`, with the boundary triangles
  // (local ids) and the region beyond each.
  Mesh(std::vector<Point> points, std::span<const Tet4> tets, std::span<const std::array<std::uint32_t, 3>> faces,
       std::span<const std::uint32_t> beyond);

  // Whether the face's ids, in any order, form a boundary triangle.
  bool is_constraint(std::array<std::uint32_t, 3> face) const;
  // The ratio of the circumradius of the tetrahedron in `slot` to the target size at its
  // circumcentre when it exceeds kRadiusShare; none otherwise or without a circumcentre.
  std::optional<double> badness(std::uint32_t slot, const Sizing& sizing) const;
  struct Measure {
    double ratio;  // of the circumradius to the size
    double size;   // the target size at the circumcentre
    Point centre;  // the circumcentre
    bool graded;   // the size is the one the corners ask for, below the field's
  };
  // What `badness` measures, bad or not; none without a circumcentre.
  std::optional<Measure> measure(std::uint32_t slot, const Sizing& sizing) const;
  // Where a sliver's point is pushed: the unit sum of the inward normals of its boundary
  // faces; none when they lie towards two or more different regions beyond, or cancel.
  std::optional<Point> push_direction(std::uint32_t slot) const;
  // A straight walk from the centroid of `start` towards the target that never crosses a
  // boundary triangle: found and the tetrahedron holding the target, or not found and
  // where the walk stopped (at a boundary triangle, the hull, or after 4096 steps).
  std::pair<bool, std::uint32_t> walk(std::uint32_t start, const Point& target) const;
  // The same walk, counting its steps into `steps`.
  std::pair<bool, std::uint32_t> walk(std::uint32_t start, const Point& target, std::uint32_t& steps) const;
  // Whether a corner of the tetrahedron in `slot` lies closer to p than min_dist: the first
  // refusal of `insert` from that slot.
  bool near_corner(std::uint32_t slot, const Point& p, double min_dist) const {
    for (std::uint32_t x : store_.tets[slot]) {
      if (std::sqrt(geom::vec::dist2(points_[x], p)) < min_dist) return true;
    }
    return false;
  }
  // Inserts p by growing its cavity from `start` within the boundary, every boundary
  // triangle kept; refused (none, and the mesh as it was) when a cavity vertex lies closer
  // than min_dist, when p does not see a border face from inside (with `cut_back`, when
  // cutting the cavity back to what p sees would take `start`), or (min_angle > 0) when
  // a new tetrahedron's smallest dihedral angle would not exceed min_angle. Otherwise the
  // slots of the new tetrahedra.
  std::optional<std::vector<std::uint32_t>> insert(std::uint32_t start, const Point& p, double min_dist,
                                                   double min_angle, bool cut_back = false);

  const std::vector<Point>& points() const { return points_; }
  const tets::Tets& store() const { return store_; }
  // The region beyond the boundary triangle with these sorted ids, if it is one.
  std::optional<std::uint32_t> beyond(const std::array<std::uint32_t, 3>& sorted) const;
  // Asks for the slot's data and corners to be brought into the cache.
  void prefetch(std::uint32_t slot) const {
    prefetch_for_read(&store_.alive[slot]);
    prefetch_for_read(&store_.tets[slot]);
    prefetch_for_read(&store_.nbrs[slot]);
    prefetch_for_read(&cflags_[slot]);
  }
  // The second step, once `prefetch` has brought the slot in: asks for its corners and,
  // when a refusal across a face is remembered, for the neighbour it names; otherwise
  // for the neighbours, into one of which the walk to the circumcentre often steps.
  void prefetch_corners(std::uint32_t slot) const {
    const Tet4& t = store_.tets[slot];
    for (std::uint32_t v : t) prefetch_for_read(&points_[v]);
    const std::uint8_t f = cflags_[slot];
    if (f & kRefusedAcross) {
      const std::uint32_t r = store_.nbrs[slot][f >> kAcrossShift];
      if (r != tets::kNone) prefetch_for_read(&store_.tets[r >> 2]);
      prefetch_for_read(&refused_apex_[slot]);
    } else if (!(f & kRefusedInPlace)) {
      for (const std::uint32_t r : store_.nbrs[slot]) {
        if (r == tets::kNone) continue;
        prefetch_for_read(&store_.tets[r >> 2]);
        prefetch_for_read(&store_.nbrs[r >> 2]);
      }
    }
  }
  // Lets each boundary vertex (of `faces`) whose spacing is far under the field ask for it
  // around it (see sizes_).
  void grade_from_fine_boundary(std::span<const std::array<std::uint32_t, 3>> faces, const Sizing& sizing);
  // Sets the size vertex v asks for around it (see sizes_).
  void set_vertex_size(std::uint32_t v, double size) { sizes_[v] = size; }
  // The four corners of the tetrahedron in `slot` (which must be below store().size()).
  std::array<Point, 4> corners(std::uint32_t slot) const {
    const Tet4& t = store_.tets[slot];
    return {points_[t[0]], points_[t[1]], points_[t[2]], points_[t[3]]};
  }

  // Refusals remembered by the refinement. Most circumcentres tried are refused because
  // they lie too close to a corner of the tetrahedron the walk ends in, and most are tried
  // again and again (every entry that comes up names a slot, and the slot's present
  // tetrahedron is tried). When the walk ended in the tetrahedron itself or in its
  // neighbour across one face, the refusal depends on those two tetrahedra alone (and on
  // the minimum distance, which its caller fixes per tetrahedron): it is remembered until
  // either of them is replaced.
  //
  // Records that the circumcentre of the tetrahedron in `slot`, walked to in `steps` steps
  // from it, lies too close to a corner of the tetrahedron in `start`.
  void remember_refusal(std::uint32_t slot, std::uint32_t start, std::uint32_t steps);
  // Whether such a refusal of the tetrahedron in `slot` is remembered and still holds.
  bool refused_before(std::uint32_t slot) const {
    const std::uint8_t f = cflags_[slot];
    if (f & kRefusedInPlace) return true;
    if (!(f & kRefusedAcross)) return false;
    const std::uint32_t r = store_.nbrs[slot][f >> kAcrossShift];
    return r != tets::kNone && store_.tets[r >> 2][3] == refused_apex_[slot];
  }

  // The first broken invariant: the store's own, vertex ids beyond the points, a live
  // tetrahedron that is not positive, a boundary flag that disagrees with the boundary,
  // or a refusal remembered across a boundary face or the hull.
  std::optional<std::string> validate() const;

 private:
  // Bits of cflags_ above the four boundary flags: a refusal in the tetrahedron itself,
  // and one across the face numbered by the top two bits.
  static constexpr std::uint8_t kRefusedInPlace = 16;
  static constexpr std::uint8_t kRefusedAcross = 32;
  static constexpr int kAcrossShift = 6;

  bool flagged(std::uint32_t slot, std::uint32_t face) const { return (cflags_[slot] >> face) & 1u; }
  // Cuts the cavity of `insert` (its slots stamped `joined`) back to what p sees: the
  // tetrahedra taken out are stamped `left`, and the border is listed anew with every
  // boundary triangle of the cavity on it. False when the start would have to go.
  bool carve(std::uint32_t start, const Point& p, std::uint32_t joined, std::uint32_t left);
  void next_stamp();

  std::vector<Point> points_;
  // Per vertex, the size it asks for around it, infinite for none: a boundary vertex its
  // longest boundary edge where that is far finer than the field, an inserted point the
  // size it was inserted for when that came from its corners rather than from the field.
  std::vector<double> sizes_;
  tets::Tets store_;
  std::uint32_t stamp_ = 0;
  FaceTable<std::uint8_t> constraints_;
  FaceTable<std::uint32_t> beyond_;
  // Per slot, bit k set when face k is a boundary triangle: the boundary as the cavity
  // search sees it, kept through every insertion (a boundary face always lies on a
  // cavity's border, where the new tetrahedron over it inherits it as its face 3).
  std::vector<std::uint8_t> cflags_;
  // Per slot with a refusal remembered across a face: the apex (last vertex) of the
  // neighbour it was refused in. A later tetrahedron in a slot has a later apex than any
  // vertex of the ones before it, so the apex tells whether the neighbour is still there.
  std::vector<std::uint32_t> refused_apex_;
  // Scratch of `insert`, kept for its memory.
  std::vector<std::uint32_t> cavity_;
  std::vector<tets::SlotFace> boundary_;
};

// Refines one region: `tets` (ids of `points`, each positive) with the boundary triangles
// `faces` and the region beyond each (`beyond`, parallel to faces), to the target size
// min(sizing.size_at, cap), inserting at most `limit` points over both passes. Near a
// boundary far finer than that, the target is the boundary's spacing growing away from it at
// kBoundaryGrowth.
Refined refine(std::span<const Tet4> tets, std::span<const Point> points,
               std::span<const std::array<std::uint32_t, 3>> faces, std::span<const std::uint32_t> beyond,
               const DomainTree& sizing, double cap, std::uint64_t limit, Tagged tagged = {});

}  // namespace tolvex::tet::volume
