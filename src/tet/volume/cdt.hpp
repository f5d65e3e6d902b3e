#pragma once
// The constrained tetrahedralization of one region: tetrahedra that fill the region and
// have every boundary triangle among their faces. An advancing front seeded with the
// boundary triangles takes the Delaunay tetrahedra of the boundary points wherever they
// fit, and searches apexes only around the boundary triangles that the Delaunay
// tetrahedralization misses, adding Steiner points along a face's inward normal where no
// existing point fits.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tet/volume/face_table_internal.hpp"
#include "tet/volume/points.hpp"
#include "tet/volume/region.hpp"

namespace tolvex::tet::volume {

using Point = std::array<double, 3>;
using Tet4 = std::array<std::uint32_t, 4>;

// Output ids of Steiner points: this bit plus the point's index among the Steiner points.
inline constexpr std::uint32_t kSteinerTag = 0x40000000u;

struct Filled {
  std::vector<Tet4> tets;  // output ids, each tetrahedron positive, in the order made
  std::vector<Point> steiner_points;
};

// A front face that could not be closed, in output ids and front orientation, and the
// position of its first vertex.
struct CdtError {
  FaceIds face{};
  Point at{};
  // "no apex for the open face [17, 4, 9] at [0.5, 1.0, 2.25]"
  std::string display() const;
};

// Fills the region bounded by `faces` (ids into `points`, each with the region on its
// open side, where orient(a, b, c, p) > 0) with tetrahedra that keep every face. `kept`,
// the region check's tetrahedralization of the region's vertices, is reused when its
// points are exactly the region's vertices. Records the debug event "volume.cdt"
// "{n} points, ..." and, on success, the statistic "volume.cdt_searched".
std::expected<Filled, CdtError> tetrahedralize_on(std::span<const Point> points, std::span<const FaceIds> faces,
                                                  std::optional<Kept> kept);

// Whether the segment (p, q) meets the closed triangle `tri` (ids into `points`), decided
// exactly; contact only at a vertex shared by segment and triangle does not count.
bool seg_meets_tri(std::span<const Point> points, std::uint32_t p, std::uint32_t q, const FaceIds& tri);
// Whether the triangle F passes through the tetrahedron t (ids into `coords`): an edge of
// t meets F, an edge of F meets a face of t, or a corner of F lies inside t. A t that has
// F as a face is not crossed.
bool crossed_by(std::span<const Point> coords, const Tet4& t, const FaceIds& F);
// Whether x lies in the open interior of the positive tetrahedron `tet` (always false for
// a tetrahedron that is not positive).
bool strictly_inside(const std::array<Point, 4>& tet, const Point& x);

// The tetrahedra at each vertex: those of vertex v are list[start[v] .. start[v + 1]).
struct Incidence {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> list;
  Incidence() = default;
  Incidence(std::span<const Tet4> tets, std::size_t n);
  std::span<const std::uint32_t> of(std::uint32_t v) const {
    return {list.data() + start[v], list.data() + start[v + 1]};
  }
};

// The key of an oriented triangle: its rotation with the smallest id first, so that two
// triangles share a key exactly when they have the same vertices and orientation.
inline FaceIds face_key(const FaceIds& f) {
  if (f[1] < f[0] && f[1] < f[2]) return {f[1], f[2], f[0]};
  if (f[2] < f[0] && f[2] < f[1]) return {f[2], f[0], f[1]};
  return f;
}
inline FaceIds reversed(const FaceIds& f) { return {f[0], f[2], f[1]}; }

// The advancing front of one region's constrained tetrahedralization: open faces (each
// open on the side where orient(face, p) > 0), a grid of the open faces for the validity
// test (a closed face's entries are unlinked when a test next meets them), the kept
// Delaunay tetrahedra and their removed flags, the cavities of removed tetrahedra, and the
// point tree for the apex search. Local numbers: the region's n vertices, then the Steiner
// points in the order added.
class Wrap {
 public:
  // Steiner tries per face, cavity size searched exhaustively, batch size of the tree
  // search.
  static constexpr int kSteinerTries = 24;
  static constexpr std::size_t kCavityLimit = 256;
  static constexpr std::size_t kBatch = 16;
  // Batches a tree search validates before it gives the face up to a Steiner point.
  static constexpr std::size_t kSearchBatches = 32;
  // The work budget per region point.
  static constexpr std::uint64_t kWorkPerPoint = 4096;
  // Steiner points in one chain, each placed on a face that has the one before as a
  // corner, past which a face of the chain gets no further point once the fill has spent
  // 1 / kChainWorkShare of its work budget, or sooner when its last kSteinerChain Steiner
  // points came with tetrahedra that cost more than kWorkPerPoint each.
  static constexpr std::uint32_t kSteinerChain = 32;
  static constexpr std::uint64_t kChainWorkShare = 4;

  // `ids` names each of the n region points in output ids (for the run log); `kept` are
  // the Delaunay tetrahedra of the points in local numbers, `removed` one flag each.
  Wrap(std::vector<Point> points, std::vector<std::uint32_t> ids, std::vector<std::uint8_t> removed,
       std::vector<std::vector<std::uint32_t>> vertex_cavities, std::vector<std::vector<std::uint32_t>> cavities,
       std::vector<Tet4> kept);

  // Opens a face (replacing an open face with the same key) and lists it in the grid and
  // on the stack.
  void push(const FaceIds& face);
  // Closes F with the tetrahedron (F, d): F leaves the front, and each side face either
  // closes an open face against it or opens facing away from the tetrahedron.
  void close(const FaceIds& face, std::uint32_t d);
  // Whether the tetrahedron (face, d), positive by the caller's choice of d, lies clear
  // of every open face.
  bool valid(const FaceIds& face, std::uint32_t d);
  // The apex of F among the existing points: the kept tetrahedron's, the Delaunay one's,
  // or the first valid one of a search in in-sphere order.
  std::optional<std::uint32_t> apex(const FaceIds& face);
  // A Steiner point on F's open side whose tetrahedron with F is valid, added to the
  // points; none when the region's allowance is spent, a corner of F ends a chain of
  // kSteinerChain Steiner points in a fill past its share of work or making no headway,
  // F is degenerate or no try fits.
  std::optional<std::uint32_t> steiner_point(const FaceIds& face);
  // Sorts candidates (stably) so that each comes before those whose circumsphere with F
  // it lies inside.
  void sort(const FaceIds& face, std::vector<std::uint32_t>& candidates) const;

  // The stack of pushed faces; the driver takes faces from its end.
  std::vector<FaceIds>& stack() { return stack_; }
  bool is_open(const FaceIds& face) const { return front_.contains(face_key(face)); }
  std::size_t open_faces() const { return front_.size(); }
  const std::vector<Point>& points() const { return points_; }
  std::size_t n() const { return n_; }
  std::uint64_t searched() const { return searched_; }
  std::uint64_t work() const { return work_; }
  std::uint64_t budget() const { return budget_; }
  // The tetrahedra made: faces closed.
  std::uint64_t made() const { return made_; }
  // The grid's entries: each listed face once per cell it is listed in.
  std::size_t grid_entries() const { return entries_.size(); }
  const std::vector<std::uint32_t>& steiner() const { return steiner_; }
  // The output id of a local number.
  std::uint32_t output_id(std::uint32_t local) const;

  // The first broken invariant: lists of the wrong length, Steiner points out of their
  // numbers, a face with a vertex beyond the points, an open face off the stack, or a grid
  // list whose links leave it.
  std::optional<std::string> validate() const;

 private:
  bool candidate(const FaceIds& face, std::uint32_t p) const;
  // The apex of F by the cavity search, then the tree search and its refinement.
  std::optional<std::uint32_t> search(const FaceIds& face);
  // The first candidate of `list` in in-sphere order that is valid.
  std::optional<std::uint32_t> first_valid(const FaceIds& face, std::vector<std::uint32_t>& list);
  std::optional<std::uint32_t> tree_search(const FaceIds& face);
  std::uint32_t refine_apex(const FaceIds& face, std::uint32_t d0);
  const Point& at(std::uint32_t local) const;
  // The cell indices of a position, offset by 2^31 (saturating).
  std::uint32_t cell_index(double x, int axis) const;
  // Records a tetrahedron made by a search in the cells of its box.
  void mark_searched(const FaceIds& face, std::uint32_t d);
  // Whether the tetrahedron (face, d) may overlap one made by a search: one listed in the
  // cells of its box that no face plane of either separates from it.
  bool near_searched(const FaceIds& face, std::uint32_t d);
  // Lists a face in the grid cells its box touches, on the finest level where they are at
  // most kListCells.
  void list(const FaceIds& face);
  // The list of a cell of a level, made empty when the cell has none yet.
  std::uint32_t list_of(std::size_t level, const FaceIds& cell);
  // f(list) for every list of the level's cells that the box [lo, hi] touches, or for
  // every list of the level when that is fewer; stops at the first f that returns true and
  // says so.
  template <class F>
  bool any_list(std::size_t level, const Point& lo, const Point& hi, F&& f);

  std::vector<Point> points_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint8_t> removed_;
  std::vector<std::vector<std::uint32_t>> vertex_cavities_;
  std::vector<std::vector<std::uint32_t>> cavities_;
  points::PointTree tree_;
  std::vector<std::uint32_t> steiner_;
  // Per Steiner point, the length of the chain it ends: one more than the longest chain
  // ending at a Steiner corner of the face it was placed on.
  std::vector<std::uint32_t> chain_;
  // Per Steiner point, the fill's work and the tetrahedra made when it was placed.
  struct Placed {
    std::uint64_t work;
    std::uint64_t made;
  };
  std::vector<Placed> placed_;
  std::vector<FaceIds> stack_;
  // The kept tetrahedra and, per vertex, those at it (offsets into one list): a face's
  // kept tetrahedron is found among those at its first vertex.
  std::vector<Tet4> kept_;
  Incidence at_vertex_;
  struct KeptFace {
    std::uint32_t apex;
    std::uint32_t tet;
  };
  // The kept tetrahedron on the open side of the face, if any.
  std::optional<KeptFace> kept_face(const FaceIds& face) const;
  // The open faces by key, each with the validity test that last examined it.
  FaceTable<std::uint32_t> front_;
  // The grid: per level and cell (its three indices, offset by 2^31 and shifted right by
  // the level) the list of face keys listed there, chained through `entries_` in push
  // order; entries of closed faces stay until a validity test walks past them. Only the
  // cells of level 0 list the tetrahedra made by searches.
  struct Entry {
    FaceIds key;
    std::uint32_t next;
  };
  struct CellList {
    std::uint32_t head;
    std::uint32_t tail;
    // The first link of the tetrahedra made by a search (not Delaunay ones) whose box
    // touches the cell, or none (all bits set).
    std::uint32_t searched;
  };
  // The tetrahedra made by searches, each as its face and apex, and the links of the cells'
  // lists of them, with the near test that last met each.
  struct MadeLink {
    std::uint32_t made;
    std::uint32_t next;
  };
  std::vector<Tet4> searched_tets_;
  std::vector<MadeLink> made_links_;
  std::vector<std::uint32_t> made_seen_;
  std::uint32_t near_calls_ = 0;
  struct Level {
    FaceTable<std::uint32_t> cells;    // cell -> index into cell_lists_
    std::vector<std::uint32_t> lists;  // the level's lists in the order made
  };
  std::vector<Level> levels_;
  std::vector<CellList> cell_lists_;
  std::vector<FaceIds> cell_keys_;  // the cell of each list, for visits by list
  std::vector<Entry> entries_;
  // Faces pushed before the first validity test: the grid is filled only when first read,
  // so that a region the Delaunay tetrahedra fill alone never builds it.
  std::vector<FaceIds> unlisted_;
  bool listed_ = false;
  Point origin_{};
  double cell_ = 1.0;
  // Passes that shrink the cells, and the points an occupied cell may hold on average
  // before they do.
  static constexpr int kCellPasses = 4;
  static constexpr double kPointsPerCell = 8.0;
  // The most cells a face is listed in.
  static constexpr std::uint64_t kListCells = 64;
  std::size_t searched_cells_ = 0;
  std::uint32_t valid_calls_ = 0;

  std::size_t n_ = 0;
  std::uint64_t searched_ = 0;
  std::uint64_t work_ = 0;
  std::uint64_t made_ = 0;
  std::uint64_t budget_ = 0;
  std::size_t steiner_limit_ = 64;
  bool logged_ = false;
};

}  // namespace tolvex::tet::volume
