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

// Whether the triangles a and b, with the point ids ia and ib, meet improperly, as
// improper_pairs decides for one pair: anywhere but at shared corners and along a shared
// edge that does not fold back. A triangle of zero area meets nothing.
bool meet_improperly(const std::array<std::uint32_t, 3>& ia, const Tri& a, const std::array<std::uint32_t, 3>& ib,
                     const Tri& b);

namespace detail {

// How improper_pairs finds the pairs of triangles to test: those of meeting boxes by the
// arrangement's box tree or by a sweep along one axis, or those filed under a common cell
// of a grid of the cells each triangle may meet (csg::CellGrid) whose boxes meet.
enum class PairSearch { Tree, Sweep, Cells };

// The same by the given search; a box with a non-finite bound is always swept, and a
// coordinate of 2^300 or more in magnitude makes the cells the tree.
std::vector<std::array<std::uint32_t, 2>> improper_pairs(std::span<const Vec3> points,
                                                         std::span<const std::array<std::uint32_t, 3>> tris,
                                                         PairSearch search);

// While one lives, improper_pairs called on this thread tests two coplanar triangles
// without a shared corner through all their pairs of edges, also where the line of an
// edge parts them, and two with one shared corner through the general intersection and
// turns measured anew: the general forms that tests hold the short cuts to.
class EveryEdgePair {
 public:
  EveryEdgePair();
  ~EveryEdgePair();
  EveryEdgePair(const EveryEdgePair&) = delete;
  EveryEdgePair& operator=(const EveryEdgePair&) = delete;

 private:
  bool was_;
};

}  // namespace detail

}  // namespace tolvex::csg
