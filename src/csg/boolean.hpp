#pragma once
// Union, intersection and difference of two closed, consistently oriented triangle
// meshes. Both are arranged together, so that every piece of every input triangle lies
// wholly inside, outside or on the other solid; one point per piece decides which pieces
// are kept, reversed or dropped. Kept corners share indices through a VertexPool.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/tri.hpp"

namespace tolvex::csg {

struct BooleanResult {
  std::vector<Point3> points;
  // Oriented as the input triangle each piece came from; B's pieces kept by a difference
  // are reversed.
  std::vector<std::array<std::size_t, 3>> tris;
  // Per triangle: the position, in A followed by B, of the input triangle it was cut from.
  std::vector<std::size_t> sources;
};

// Operation codes; any other value acts as a difference.
inline constexpr std::uint8_t kUnion = 0;
inline constexpr std::uint8_t kIntersection = 1;
inline constexpr std::uint8_t kDifference = 2;

std::expected<BooleanResult, ArrangeError> boolean(const std::vector<Tri>& a, const std::vector<Tri>& b,
                                                   std::uint8_t op);

}  // namespace tolvex::csg
