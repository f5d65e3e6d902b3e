#pragma once
// Periodic face pairs: a slave face whose mesh is its master's mesh moved by a shift. For
// the two meshes to meet their neighbours, the edges of the two faces must carry samples
// that correspond exactly. Classes records, once per run, which edges correspond (a class
// of edges with one root and a map of arc lengths from the root to every member) and
// which face is a shifted copy of which; sync makes every member's samples the image of
// its root's. PointIndex finds a boundary point again near a shifted position.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geom/index/hash_grid.hpp"
#include "tet/curve/curve.hpp"
#include "tet/params.hpp"
#include "tet/surface/face_mesh.hpp"

namespace tolvex::brep {
struct Brep;
}

namespace tolvex::tet::surface {

// How one model edge follows the root edge of its class: a root arc length t lies at
// scale * t + offset on this edge (taken modulo the edge's length for a closed class).
struct EdgeClass {
  enum Kind : std::uint8_t { Open = 0, Closed = 1, None = 2 };
  std::size_t target = 0;  // the root edge of the class; the edge itself for a root
  double scale = 1.0;      // +1 or -1: with or against the root
  double offset = 0.0;     // the arc length on this edge of the root's arc length 0
  Kind kind = None;
  friend bool operator==(const EdgeClass&, const EdgeClass&) = default;
};

// A slave face: its mesh is the mesh of `original` moved by `shift`.
struct FaceClass {
  std::size_t original = 0;
  Point shift{};
  friend bool operator==(const FaceClass&, const FaceClass&) = default;
};

// x modulo |length|, in [0, |length|) for finite inputs (a negative remainder plus |length|).
double wrap_arc(double x, double length);

// The sample normalisation applied to every sample list that sync rewrote: (samples,
// curve length) -> nothing.
using CleanSamples = std::function<void(std::vector<double>&, double)>;

struct Classes {
  std::vector<EdgeClass> edges;                 // one per model edge
  std::vector<std::optional<FaceClass>> faces;  // one per model face; set for a slave

  // The classes of the parameters' periodic pairs, in their order. Edges of a master and
  // of its slave correspond when their lengths agree within 1e-7 * extent (and both are
  // open or both closed) and five points along the master, moved by the shift, lie within
  // that distance of the slave's points at the same fractions, from either end (open) or
  // from the slave's arc length nearest the master's start (closed). Corresponding edges
  // share one class, rooted at its smallest edge id. A slave named by several pairs takes
  // the last. Throws InternalError for a pair naming a face outside the model.
  static Classes make(std::span<const PeriodicPair> pairs, std::span<const std::vector<std::size_t>> face_edges,
                      std::span<const std::optional<curve::PolylineCurve>> curves, const brep::Brep& brep,
                      double extent);

  // No classes: every edge without class, no face a copy.
  static Classes none(std::size_t n_edges, std::size_t n_faces);

  // Whether some edge is in a class.
  bool any_edge_class() const;
  // Whether some face is a periodic copy.
  bool any_copy() const;

  // Makes the samples of every member the exact image of its root's samples. The seam of
  // every closed member joins its root's samples, and the image of the root's own seam
  // joins every closed member's samples, so that the end vertex of each closed edge of a
  // class has a counterpart on every other. Each rewritten list goes through `clean`.
  void sync(std::vector<std::vector<double>>& samples, std::span<const std::optional<curve::PolylineCurve>> curves,
            const CleanSamples& clean) const;

  // Where a sample asked at arc length t of edge e goes: the root of e's class at the
  // root's arc length (wrapped by e's own length for a closed class), or e itself at t.
  std::pair<std::size_t, double> carry(std::size_t e, double t,
                                       std::span<const std::optional<curve::PolylineCurve>> curves) const;

  // The edges whose class root is among `roots` (roots included when in a class).
  std::vector<std::size_t> members_of(std::span<const std::size_t> roots) const;

  // The first broken invariant, or none: one record per edge and face, targets and
  // originals in range, every target a root of its own class, scales of +1 or -1.
  std::optional<std::string> validate(std::size_t n_edges, std::size_t n_faces) const;
};

// The boundary points hashed into cubic cells, for finding a point again near a given
// position.
class PointIndex {
 public:
  // Every point, in order, into cells of side `cell` with their origin at (0, 0, 0). A
  // cell that is not positive and finite is taken as 1e-300.
  static PointIndex over(std::span<const Point> points, double cell);

  // The first point met within distance tol of q, scanning the 27 cells around q's cell
  // (x slowest, z fastest) and each cell's points in insertion order; none when there is
  // none or the index is empty. A NaN distance never matches. The cell side should be at
  // least tol so that every point within tol of q is scanned.
  std::optional<std::uint32_t> find(const Point& q, std::span<const Point> positions, double tol) const;

 private:
  explicit PointIndex(double cell) : grid_({0.0, 0.0, 0.0}, cell) {}
  geom::HashGrid<std::uint32_t, 3> grid_;
};

}  // namespace tolvex::tet::surface
