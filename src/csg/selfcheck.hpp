#pragma once
// Triangles of an indexed mesh that meet where the connectivity says they should not, and
// triangles of zero area. Two triangles may touch only at their shared vertices and along
// a shared edge that is not folded back onto itself; every other contact is improper.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "csg/tri.hpp"

namespace tolvex::csg {

// Sorted, distinct pairs [i, j]: i < j for triangles that meet improperly, [t, t] for a
// triangle of zero area. Throws InternalError when an index is not below points.size().
std::vector<std::array<std::uint32_t, 2>> improper_pairs(std::span<const Vec3> points,
                                                         std::span<const std::array<std::uint32_t, 3>> tris);

namespace detail {

// The same; the pairs of meeting boxes are found by a sweep along one axis when by_sweep
// (as always for a box with a non-finite bound), else by the arrangement's box tree.
std::vector<std::array<std::uint32_t, 2>> improper_pairs(std::span<const Vec3> points,
                                                         std::span<const std::array<std::uint32_t, 3>> tris,
                                                         bool by_sweep);

}  // namespace detail

}  // namespace tolvex::csg
