#pragma once
// The editable triangle mesh of isotropic remeshing on the facets. It holds the points
// and triangles of the face being remeshed with the reference they must stay on, keeps
// per point the live triangles around it, and marks two edge sets: the outline (edges of
// one triangle, and edges along the model edges handed to the remesher), which must
// survive, and the seams (sharp creases of the facets), which are never flipped and hold
// their points to the crease. It offers the local edits (split, collapse, flip) and the
// tests behind them; which edits to make is the remeshing driver's business.
//
// Ids are never reused: a killed triangle stays as a tombstone and a point merged away
// keeps its position with no triangle left, so ids a caller holds stay valid.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tet/surface/domain2.hpp"
#include "tet/surface/remesh/reference.hpp"

namespace tolvex::tet::surface::remesh {

using Tri = std::array<std::uint32_t, 3>;
// An edge as (smaller id, larger id).
using Edge = std::pair<std::uint32_t, std::uint32_t>;

inline Edge edge_of(std::uint32_t a, std::uint32_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

// A set of edges keyed by their unordered end points. Iterating it gives no order; the
// sorted list does.
class EdgeSet {
 public:
  bool contains(std::uint32_t a, std::uint32_t b) const { return set_.contains(key(a, b)); }
  void insert(std::uint32_t a, std::uint32_t b) { set_.insert(key(a, b)); }
  // Whether the edge was there.
  bool erase(std::uint32_t a, std::uint32_t b) { return set_.erase(key(a, b)) > 0; }
  bool empty() const { return set_.empty(); }
  std::size_t size() const { return set_.size(); }
  // Every edge as (smaller, larger), ascending.
  std::vector<Edge> sorted() const;

 private:
  struct Hash {
    std::size_t operator()(std::uint64_t k) const noexcept;
  };
  static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
    const Edge e = edge_of(a, b);
    return (static_cast<std::uint64_t>(e.first) << 32) | e.second;
  }
  std::unordered_set<std::uint64_t, Hash> set_;
};

// The flip of an edge a-b: t_ab runs a then b in its corner order with third corner c,
// t_ba runs b then a with third corner d; flipping replaces them by (c, a, d), (d, b, c).
struct Flip {
  std::uint32_t t_ab = 0;
  std::uint32_t t_ba = 0;
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  friend bool operator==(const Flip&, const Flip&) = default;
};

// How freely a point may move.
enum class Mobility : std::uint8_t { Free = 0, Seam = 1, Fixed = 2 };

class Mesh {
 public:
  // The mesh of the given triangles, all alive, every point without a slot, no outline,
  // no seams and no outline marks. Throws InternalError for a corner beyond the points or
  // more points or triangles than 32-bit ids can name.
  Mesh(Reference reference, std::vector<Point> points, std::vector<Tri> tris);

  const Reference& reference() const { return reference_; }
  std::size_t n_points() const { return points_.size(); }
  std::size_t n_tris() const { return tris_.size(); }
  const std::vector<Point>& points() const { return points_; }
  const Point& point(std::uint32_t v) const;
  const std::optional<Slot>& slot(std::uint32_t v) const;
  const Tri& tri(std::uint32_t t) const;
  bool alive(std::uint32_t t) const;
  // The live triangles with corner v, in the order they were linked.
  const std::vector<std::uint32_t>& around(std::uint32_t v) const;
  const EdgeSet& outline() const { return outline_; }
  const EdgeSet& seams() const { return seams_; }
  // Per point whether it ended an outline edge when the marks were filled; empty before.
  const std::vector<std::uint8_t>& outline_marks() const { return outline_marks_; }

  // The other corners of v's triangles, ascending, each once.
  std::vector<std::uint32_t> neighbours(std::uint32_t v) const;
  // The triangles of around(a) that have b as a corner, in around(a)'s order.
  std::vector<std::uint32_t> on_edge(std::uint32_t a, std::uint32_t b) const;
  // Once the marks are filled, v's mark (false for a point made later); before, whether
  // some edge of v is in the outline.
  bool on_outline(std::uint32_t v) const;
  // Fixed for a point with a slot or on the outline, Seam for one with a seam edge, else Free.
  Mobility mobility(std::uint32_t v) const;
  // Every edge of every live triangle once, as (smaller, larger), ascending.
  std::vector<Edge> edges() const;
  // (p1 − p0) × (p2 − p0): twice the area along the normal.
  static Point tri_normal(std::span<const Point> points, const Tri& t);
  Point tri_normal(const Tri& t) const { return tri_normal(points_, t); }

  // Whether merging a into b is acceptable: a and b share a triangle, the link condition
  // holds (their common neighbours are exactly the third corners of the triangles on
  // a-b), no moved triangle of a turns by more than arccos(min_cos) or shrinks to 1e-12 of
  // its area, no edge at b grows beyond max_len, and, with a finite fit_tol, every moved
  // triangle fits the reference and a stays within fit_tol of one of them (a point whose
  // triangles all hold b passes only with an infinite fit_tol).
  bool collapse_ok(std::uint32_t a, std::uint32_t b, double min_cos, double max_len, double fit_tol) const;
  // The flip of a-b when acceptable: not an outline or seam edge, exactly two triangles of
  // opposite runs along it, distinct unjoined opposite corners, both new triangles within
  // arccos(min_cos) of the pair's mean normal and, with a finite fit_tol, fitting the
  // reference with the new edge's line within fit_tol of the old one's. Changes nothing.
  std::optional<Flip> flip_of(std::uint32_t a, std::uint32_t b, double min_cos, double fit_tol) const;
  // flip_of in its two halves: the flip that the mesh's connectivity allows on a-b (not an
  // outline or seam edge, two triangles of opposite runs, distinct unjoined opposite
  // corners), and whether its new triangles pass the normal and fit tests. A pass that only
  // takes flips which improve some measure of the corners asks the measure between the
  // two: the fit test asks the carrier surface, which costs more than any measure.
  std::optional<Flip> flip_candidate(std::uint32_t a, std::uint32_t b) const;
  bool flip_holds(std::uint32_t a, std::uint32_t b, const Flip& f, double min_cos, double fit_tol) const;

  // Appends a point; with outline marks in use its mark is false.
  std::uint32_t add_point(const Point& p, std::optional<Slot> slot);
  // Appends a live triangle and links it at its three corners.
  void add(const Tri& t);
  // Kills triangle t and unlinks it from its corners; its corners stay in the list.
  void kill(std::uint32_t t);
  // A new point at p on edge a-b: every triangle on the edge becomes two of the same
  // orientation, and an outline or seam mark of a-b passes to both halves.
  std::uint32_t split(std::uint32_t a, std::uint32_t b, const Point& p, std::optional<Slot> slot);
  // Merges a into b (b stays put): the triangles on a-b die, a's others take b in its
  // place, and a's marked edges move to b (a-b's mark is dropped). No test: ask
  // collapse_ok first.
  void collapse(std::uint32_t a, std::uint32_t b);
  // Kills the flip's two triangles and adds (c, a, d), then (d, b, c).
  void apply(std::uint32_t a, std::uint32_t b, const Flip& flip);

  // Direct edits of the set-up and the relaxation.
  void move(std::uint32_t v, const Point& p);
  void set_slot(std::uint32_t v, std::optional<Slot> slot);
  void mark_outline(std::uint32_t a, std::uint32_t b);
  void mark_seam(std::uint32_t a, std::uint32_t b);
  bool unmark_seam(std::uint32_t a, std::uint32_t b);
  // One mark per point, set for the end points of every outline edge; from here on
  // on_outline answers from the marks.
  void fill_outline_marks();

  // The first broken invariant, or none: list lengths, corners in range and distinct for
  // live triangles, around[v] listing exactly the live triangles with corner v once each,
  // edge marks on existing points.
  std::optional<std::string> validate() const;

 private:
  std::uint32_t check_point(std::uint32_t v) const;

  Reference reference_;
  std::vector<Point> points_;
  std::vector<std::optional<Slot>> slots_;
  std::vector<Tri> tris_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::vector<std::uint32_t>> around_;
  std::vector<std::uint8_t> outline_marks_;
  EdgeSet outline_;
  EdgeSet seams_;
};

}  // namespace tolvex::tet::surface::remesh
