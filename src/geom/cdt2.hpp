#pragma once
// Delaunay triangulation of points in the plane with forced constraint edges, every
// decision taken by exact predicates (Shewchuk's adaptive orient2d and incircle), so the
// structure never depends on rounding. Construction is Bowyer-Watson insertion inside a
// large super-triangle, in input order while that stays cheap, else in an order drawn
// from the points alone (randomised rounds, each along a space-filling curve), so that it
// takes n log n time whatever order the points come in; constraints are forced in by
// flipping the edges they cross and the Delaunay property is then restored by Lawson
// flips everywhere except across constrained edges.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "exact/sign.hpp"

namespace tolvex::geom {

using P2 = std::array<double, 2>;
using CdtTri = std::array<std::size_t, 3>;

struct EdgePairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& e) const noexcept;
};
// Constrained edges as (smaller index, larger index).
using ConstrainedSet = std::unordered_set<std::pair<std::size_t, std::size_t>, EdgePairHash>;

// The exact orientation of a, b, c: Positive when they turn counterclockwise.
exact::Sign orient(const P2& a, const P2& b, const P2& c);

class Cdt {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // The input points in input order, then the three super-triangle corners.
  std::vector<P2> points;
  // Counterclockwise corner triples; slot k of nbrs is the triangle across corner k to
  // corner k+1 (positions modulo 3), kNone on the super-triangle's boundary.
  std::vector<CdtTri> tris;
  std::vector<CdtTri> nbrs;
  // False for a triangle removed by an insertion whose slot was not reused.
  std::vector<std::uint8_t> alive;
  // An alive triangle at each point, kNone for a point that is not a vertex (a duplicate,
  // or a point with a non-finite coordinate).
  std::vector<std::size_t> vert_tri;
  std::size_t n_input = 0;
  // How many constraint edges (or parts of them between collinear input points) were
  // given up by force_edge and are absent: they pass through a vertex that splits them
  // nowhere, touch a point that is no vertex, or their flips ran out of budget.
  std::size_t n_unforced = 0;

  // The order of insertion, which picks one of the Delaunay triangulations where several
  // exist (cocircular points) and sets the numbering: `given` inserts the points as they
  // come, `spread` in spread_order, `adaptive` as they come unless that visits more than
  // a few dozen triangles per point, and then afresh in spread_order.
  enum class Order { adaptive, given, spread };

  // The Delaunay triangulation of the points inside a super-triangle. Points with a
  // non-finite coordinate are left out (they are no vertex), like exact duplicates.
  explicit Cdt(const std::vector<P2>& input, Order order = Order::adaptive);
  // The spread order: the finite points in rounds drawn from their coordinates, each
  // along a space-filling curve. It depends on the points, not on the order they come in,
  // except that copies of a point and points within 2^-29 of the extent keep their index
  // order.
  static std::vector<std::size_t> spread_order(const std::vector<P2>& input);

  // Builds, forces every segment in order, then restores the Delaunay property. A segment
  // that cannot be forced stays in the set but is no edge: see n_unforced.
  // Throws InternalError for a segment index beyond the points.
  static std::pair<Cdt, ConstrainedSet> new_constrained(const std::vector<P2>& input,
                                                         const std::vector<std::pair<std::size_t, std::size_t>>& segments);

  // Makes a-b an edge by flips, through the input points that lie exactly on it; records
  // (min, max) in the set either way. Returns whether a-b (or each of its parts through
  // collinear points) is an edge afterwards.
  bool force_edge(std::size_t a, std::size_t b, ConstrainedSet& set);
  // Lawson flips of every non-constrained edge whose opposite corner lies strictly inside
  // the circumcircle, in passes, until a pass flips nothing (or the pass limit).
  void restore_delaunay(const ConstrainedSet& set);
  // The alive triangles around v (breadth-first from vert_tri[v]); false when v is no vertex.
  bool star(std::size_t v, std::vector<std::size_t>& out) const;
  // Replaces the edge in slot k of t by the other diagonal of the two triangles.
  void flip(std::size_t t, int k);
  // Whether the two triangles across slot k of t form a strictly convex quadrilateral.
  bool flippable(std::size_t t, int k) const;
  static bool proper_cross(const std::vector<P2>& pts, std::size_t a, std::size_t b, std::size_t c, std::size_t d);
  // The alive triangles with all corners among the input points, in index order.
  std::vector<CdtTri> triangles() const;

  // Whether a-b is an edge of an alive triangle (either direction).
  bool has_edge(std::size_t a, std::size_t b) const;
  // The first broken invariant (neighbour symmetry, orientation, vertex references).
  std::optional<std::string> validate() const;

 private:
  exact::Sign orient_idx(std::size_t a, std::size_t b, std::size_t c) const {
    return orient(points[a], points[b], points[c]);
  }
  bool in_circle(const CdtTri& t, std::size_t p) const;
  bool force_edge_walk(std::size_t a, std::size_t b, std::vector<std::pair<std::size_t, int>>& crossed) const;
  // One piece of force_edge: forced, or its two parts through a collinear input point
  // pushed onto `parts` (the first part on top), answering true for them.
  bool force_piece(std::size_t a, std::size_t b, ConstrainedSet& set,
                   std::vector<std::pair<std::size_t, std::size_t>>& parts);
};

// The Delaunay triangles of the points (Cdt then triangles); empty for fewer than three.
std::vector<CdtTri> delaunay2(const std::vector<P2>& points);

}  // namespace tolvex::geom
