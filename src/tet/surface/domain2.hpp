#pragma once
// One face drawn flat in its chart: the chart positions of its boundary loops, inner
// chains and prescribed points, the constraint segments between them, and for every
// point what it stands for in space. Every two-dimensional face mesher fills one and the
// planar mesher triangulates it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geom/cdt2.hpp"

namespace tolvex::tet::surface {

using P2 = geom::P2;

// What one domain point stands for: a global point of the caller's list (Model) or a
// point the parametrisation itself made, at made[id] of its domain (Made).
struct Slot {
  enum class Kind : std::uint8_t { Model, Made };
  Kind kind = Kind::Model;
  std::uint32_t id = 0;

  static constexpr Slot model(std::uint32_t id) { return {Kind::Model, id}; }
  static constexpr Slot made(std::uint32_t index) { return {Kind::Made, index}; }
  friend bool operator==(const Slot&, const Slot&) = default;
};

struct SlotHash {
  std::size_t operator()(const Slot& s) const noexcept;
};

// A (slot, chart position) pair of a loop or chain.
using SlotPoint = std::pair<Slot, P2>;

struct Domain2 {
  // Chart positions; the index is the domain point index.
  std::vector<P2> points;
  // The slot of each point, as long as `points`.
  std::vector<Slot> slots;
  // Positions in space of the Made slots; a builder appends here before adding the point.
  std::vector<std::array<double, 3>> made;
  // Every loop's polygon exactly as passed to add_loop, closed from its last vertex back
  // to its first.
  std::vector<std::vector<P2>> loops;
  // Constraint segments, each once as (smaller, larger) point index. Iterating it gives no
  // order: sort before the order can matter.
  geom::ConstrainedSet segments;
  // The points of each slot in order of creation: one, or two for a point drawn on both
  // sides of a seam.
  std::unordered_map<Slot, std::vector<std::size_t>, SlotHash> by_slot;

  // The largest coordinate magnitude of the points added through add_point so far.
  double magnitude = 0.0;

  // The point of `slot` at p: an existing point of the slot within the merge tolerance
  // (1e-9 times the largest coordinate magnitude of the two positions, of the first point
  // of the record and of every point added before, per axis) is reused, the first such in
  // creation order; otherwise a new point is appended.
  std::size_t add_point(const Slot& slot, const P2& p);
  // Records the segment a-b once; nothing for a == b. Throws InternalError for an index
  // beyond the points.
  void add_segment(std::size_t a, std::size_t b);
  // A closed boundary loop: its points, the segments of the ring, and its polygon.
  void add_loop(const std::vector<SlotPoint>& items);
  // An open chain: its points and the segments between consecutive ones.
  void add_chain(const std::vector<SlotPoint>& items);

  // The segments sorted ascending.
  std::vector<std::pair<std::size_t, std::size_t>> sorted_segments() const;

  // The first broken invariant: list lengths, indices within the points, segment order.
  std::optional<std::string> validate() const;
};

}  // namespace tolvex::tet::surface
