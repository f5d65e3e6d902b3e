#pragma once
// Delaunay tetrahedralization by incremental insertion (Bowyer 1981, Watson 1981) inside
// an enclosing super tetrahedron, with exact predicates throughout: the orientation test
// is exact and points on a circumsphere are decided by the symbolic rule of
// `predicates::inside`, so coplanar and cospherical input needs no special case.
// Points are inserted in Morton order, each point location starting from the tetrahedron
// created last.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "tet/volume/tets.hpp"

namespace tolvex::tet::volume::delaunay {

using Point = std::array<double, 3>;
using tets::Tet;

// Later stages tag vertex ids with bit 30 (Steiner points) and bit 31 (new points), so
// every vertex id of a tetrahedralization, input index + 4, stays below 2^30.
inline constexpr std::size_t kMaxPoints = (std::size_t{1} << 30) - 4;

// Stops with an internal error when n points would not fit below the tag bits.
void check_point_count(std::size_t n);

// The Morton (Z-order) key of p over the box (m, M): ten bits per axis, interleaved
// x, y, z from bit 0; points outside the box are clamped onto it.
std::uint64_t morton_key(const Point& p, const Point& m, const Point& M);

// The size of the enclosing tetrahedron in box extents (see super_tetrahedron).
inline constexpr double kSuperMargin = 50.0;

// The four vertices of the corner-shaped tetrahedron that encloses the box (m, M) with a
// wide margin: with h = margin times the largest box extent, vertex 0 lies h below the
// box centre on every axis, and vertex a (1..3) 3h above it on axis a - 1 and h below it on
// the other two. The extent counts as at least 1e-300 and at least 2^-48 of the largest
// centre coordinate, so that the vertices stay apart after rounding (a box of one point).
std::array<Point, 4> super_tetrahedron(const Point& m, const Point& M, double margin = kSuperMargin);

struct Delaunay {
  // Entries 0..3 are the super tetrahedron; input point i is vertex i + 4. Coordinates
  // are stored with -0.0 as +0.0, so that points at one place are duplicates.
  std::vector<Point> points;
  tets::Tets store;
  // Current visit stamp of cavity searches in `store`.
  std::uint32_t stamp = 0;
  // Scratch lists of one insertion, kept only for their memory.
  std::vector<std::uint32_t> cavity;
  std::vector<tets::SlotFace> boundary;
  std::vector<std::uint32_t> fresh;
  // The box of the input points of the construction; orders later insertions too.
  Point box_min{};
  Point box_max{};
  // Where the next point location starts.
  std::uint32_t last = 0;

  // The Delaunay tetrahedralization of `input` (which must be finite and hold at most
  // kMaxPoints points).
  explicit Delaunay(std::span<const Point> input);
  // The same for a caller's points, which may be anything: an invalid-input error names
  // the first point that is not finite or lies beyond exact::kMaxCoordinate in magnitude
  // (the enclosing tetrahedron reaches 150 extents beyond the points and must stay
  // finite), or too many points. Every decision is exact at any extent, down to copies
  // of one point.
  static std::expected<Delaunay, tolvex::Error> make(std::span<const Point> input);

  // Inserts vertex v, whose coordinates are already at points[v] (a -0.0 there becomes
  // +0.0).
  void insert(std::uint32_t v);
  // A slot whose closed tetrahedron contains points[v] (a visibility walk from `last`).
  std::uint32_t locate(std::uint32_t v) const;

  // The live tetrahedra without a super vertex, ids shifted back to input indices, in
  // slot order.
  std::vector<Tet> tets() const;
  // The same tetrahedra and, per face k, the position of the tetrahedron across it in
  // that list, or kNone.
  std::pair<std::vector<Tet>, std::vector<Tet>> tets_and_neighbours() const;

  // Removes the vertices of the caller indices `gone` (ascending), drops their points,
  // then inserts `added`. The point list becomes: super vertices, survivors in their old
  // order, added points in the given order. A place emptied by a removal that still holds
  // surviving duplicates goes to the last of them, as in a fresh build. An added point
  // that is not finite, lies beyond exact::kMaxCoordinate in magnitude or outside the
  // enclosing tetrahedron gives an invalid-input error before anything changes; gone
  // indices out of order or beyond the points are the caller's broken invariant.
  std::expected<void, tolvex::Error> update(std::span<const std::uint32_t> gone, std::span<const Point> added);

  // The first broken invariant: the store's own, vertex ids beyond the point list, or a
  // live tetrahedron that is not positive.
  std::optional<std::string> validate() const;

  // Raises the stamp for a new search (restarting all stamps if the counter wraps).
  void next_stamp();
  // The four points of the tetrahedron in `slot`.
  std::array<Point, 4> corners(std::uint32_t slot) const;

 private:
  // The construction inside an enclosing tetrahedron of the given margin (see
  // super_tetrahedron); a removal enlarges it for the tetrahedralization of a link.
  Delaunay(std::span<const Point> input, double margin);
  // The walk of `locate`; sets `outside` when it stops at a hull face it would cross.
  std::uint32_t walk(const Point& p, bool& outside) const;
  // The tetrahedron where the insertion of v starts; stops when v lies outside the store.
  std::uint32_t start_of(std::uint32_t v) const;
  // `insert` assuming that the store is the Delaunay tetrahedralization of its vertices
  // under the symbolic in-sphere rule (as during construction), so that the cavity is
  // exactly the conflict region. Returns false when the store may no longer be Delaunay
  // afterwards.
  bool insert_assuming_symbolic_delaunay(std::uint32_t v);
  // Cones `boundary` to v, releases `cavity` and moves `last`. `manifold` promises that
  // every boundary edge lies in exactly two boundary faces, in opposite directions (the
  // cavity is strictly star-shaped from v), which lets cones pair faces without the
  // edge map.
  void fill_cavity(std::uint32_t v, bool manifold = false);
  // Which filler `fill_cavity` uses on a manifold boundary: the fastest that applies (local
  // numbers, edge lists past 64 boundary vertices), or one forced, so that a test can run
  // all three on the same cavities. A forced local numbering still falls back to edge lists
  // on a boundary too large for it.
  enum class Filler : std::uint8_t { Fastest, StoreCone, LocalNumbers, EdgeLists };
  Filler filler_ = Filler::Fastest;
  friend struct FillerProbe;
  bool cone_by_local_numbers(std::uint32_t v);
  void cone_by_edge_lists(std::uint32_t v);
  // Re-fills the star of v without it; false when v lies in no live tetrahedron.
  bool remove_vertex(std::uint32_t v);

  // Whether every vertex but the super vertices lies on one grid of spacing 2^g inside the
  // box grid_lo_..grid_hi_, whose extent stays below 2^(9+g) on every axis: the in-sphere
  // and orientation tests among such vertices are then exact in plain doubles (lattices).
  // Cleared for good by the first insertion of a point off the grid.
  bool on_grid_ = false;
  double grid_unit_ = 0.0;
  double grid_inv_unit_ = 0.0;
  Point grid_lo_{};
  Point grid_hi_{};
  // Sets the grid from the box m..M of `input` and checks every input point against it.
  void choose_grid(std::span<const Point> input, const Point& m, const Point& M);
  bool fits_grid(const Point& p) const;

  // Scratch of `cone_by_local_numbers`: per vertex its local number in the current cone,
  // tagged with the cone's generation in the bits above kLocalBits, and the table of
  // directed edges between local numbers.
  static constexpr std::uint32_t kLocalBits = 8;
  std::vector<std::uint32_t> local_number_;
  std::vector<std::uint32_t> directed_edges_;
  std::uint32_t local_gen_ = 0;
  // Scratch of `cone_by_edge_lists`: per vertex the cone that numbered it last and its
  // number there; per local vertex the start of its directed edges in edge_to_/edge_ref_.
  std::vector<std::uint32_t> list_gen_;
  std::vector<std::uint32_t> list_number_;
  std::vector<std::uint32_t> edge_start_;
  std::vector<std::uint32_t> edge_to_;
  std::vector<std::uint32_t> edge_ref_;
  std::uint32_t list_stamp_ = 0;
  // Per boundary face of the current cone: its vertices and their local numbers.
  struct ConeFace {
    std::uint32_t v[3];
    std::uint32_t local[3];
  };
  std::vector<ConeFace> cone_faces_;
};

}  // namespace tolvex::tet::volume::delaunay
