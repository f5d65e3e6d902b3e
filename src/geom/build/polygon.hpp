#pragma once
// Polygons in the plane: the exact orientation of a ring, the exact triangulation of a
// simple polygon with holes, and the union of any number of polygons with holes.

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "exact/sign.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

using Point2 = std::array<double, 2>;
// A closed ring: the last point connects back to the first, which is not repeated.
using Ring = std::vector<Point2>;

// The exact sign of the ring's shoelace sum: Positive for a counter-clockwise ring,
// Zero for an empty or degenerate one.
exact::Sign polygon_orientation(std::span<const Point2> ring);

// A place where edges of closed rings meet, other than two consecutive edges of one ring
// at their shared corner (unless they fold back onto each other there). Edge k of a ring
// runs from its point k to its point k + 1, the last one back to point 0.
struct RingContact {
  std::size_t ring_a = 0;  // (ring_a, edge_a) < (ring_b, edge_b)
  std::size_t edge_a = 0;
  std::size_t ring_b = 0;
  std::size_t edge_b = 0;
  bool crossing = false;  // the edges cross at a point inside both
  Point2 at{};            // a point both edges hold; a crossing is rounded to doubles
};

// Of the contacts between edges of the rings `between(a, b)` admits (ring a <= ring b),
// only crossings when `crossings_only`, the first in the order of (ring_a, edge_a, ring_b,
// edge_b); decided exactly. Edges are compared only where their boxes overlap along a
// sweep over x.
std::optional<RingContact> ring_contact(std::span<const Ring> rings,
                                        const std::function<bool(std::size_t, std::size_t)>& between,
                                        bool crossings_only = false);

// Where p lies against a closed ring, decided exactly: -1 outside, 0 on an edge, 1 inside
// (by the winding number, Sunday 2001).
int ring_side(std::span<const Point2> ring, const Point2& p);

// A triangulation of a simple polygon with holes that keeps the input points as its
// only corners. Each triangle is three indices into the outer ring followed by the holes
// in order (index i < outer.size() is outer[i], the next ones the first hole's points, and
// so on), counter-clockwise in the plane whatever the orientation of the rings.
std::expected<std::vector<std::array<std::size_t, 3>>, Error> triangulate_polygon(std::span<const Point2> outer,
                                                                                  std::span<const Ring> holes);

// An outer ring and its holes.
struct PolygonWithHoles {
  Ring outer;
  std::vector<Ring> holes;
};

// The filled area of all polygons together (non-zero winding after each outer ring is
// turned counter-clockwise and each hole clockwise), as shapes: each a list of rings,
// the outer boundary first (counter-clockwise), then its holes (clockwise). Results lie
// on a grid of spacing 2^(e - 29), 2^e about half the larger side of the input box.
// Refuses non-finite coordinates.
std::expected<std::vector<std::vector<Ring>>, Error> polygon_union(std::span<const PolygonWithHoles> polygons);

}  // namespace tolvex::geom
