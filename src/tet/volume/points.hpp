#pragma once
// A static bounding-box tree over a point set that lists the points inside a box.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvex::tet::volume::points {

using Point = std::array<double, 3>;

struct Node {
  Point min;
  Point max;
  std::uint32_t kind;  // 1 leaf, 0 inner node
  // A leaf: the range [a, b) of `order`; an inner node: its left and right children.
  std::uint32_t a;
  std::uint32_t b;
};

struct PointTree {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> order;

  // The tree over all of `points` (root at node 0).
  static PointTree over(std::span<const Point> points);

  // Builds the subtree over order[first, end) and returns its node index. Leaves hold at
  // most 8 points; a split puts the median along the widest axis in place by selection.
  std::uint32_t build(std::span<const Point> points, std::size_t first, std::size_t end);

  // Appends to `out` every point p with lo <= p <= hi on all axes, each once; points with
  // a coordinate that is not a number are in no box.
  void in_box(std::span<const Point> points, const Point& lo, const Point& hi, std::vector<std::uint32_t>& out) const;
};

}  // namespace tolvex::tet::volume::points
