#pragma once
// Polygons in the plane: the exact orientation of a ring, the exact triangulation of a
// simple polygon with holes, and the union of any number of polygons with holes.

#include <array>
#include <cstddef>
#include <expected>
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
