/*
 * Builds a bounding-box tree over a point list and answers box queries with it. `over` fills
 * `order` with every point index and `build` recursively splits index ranges at the median along
 * the widest axis. Each node records the box of its points and either a leaf range of `order`
 * (kind 1, at most 8 points) or two child node indices. `in_box` walks the nodes with an explicit
 * stack, skips nodes whose box misses the query, and appends the ids of points inside the closed
 * query box. The tree holds only indices, so a query must pass the same point span the tree was
 * built over.
 */
#include "tet/volume/points.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::volume::points {

PointTree PointTree::over(std::span<const Point> points) {
  if (points.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw tolvex::InternalError(tolvex::format("point tree: {} points exceed 32-bit ids", points.size()));
  }
  PointTree tree;
  tree.order.resize(points.size());
  std::iota(tree.order.begin(), tree.order.end(), 0u);
  if (!points.empty()) tree.nodes.reserve(points.size() / 4 + 1);
  tree.build(points, 0, points.size());
  return tree;
}

std::uint32_t PointTree::build(std::span<const Point> points, std::size_t first, std::size_t end) {
  if (first > end || end > order.size()) {
    throw tolvex::InternalError(tolvex::format("point tree: range [{}, {}) beyond {}", first, end, order.size()));
  }
  constexpr double big = std::numeric_limits<double>::max();
  // The box starts inverted so that the fmin/fmax loop below replaces it with the true bounds of
  // the range's points.
  Node node{{big, big, big}, {-big, -big, -big}, 1, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
  for (std::size_t i = first; i < end; ++i) {
    const std::uint32_t id = order[i];
    if (id >= points.size()) throw tolvex::InternalError(tolvex::format("point tree: id {} beyond {}", id, points.size()));
    for (int k = 0; k < 3; ++k) {
      node.min[k] = std::fmin(node.min[k], points[id][k]);
      node.max[k] = std::fmax(node.max[k], points[id][k]);
    }
  }
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(node);
  if (end - first <= 8) return index;

  const double ex = node.max[0] - node.min[0], ey = node.max[1] - node.min[1], ez = node.max[2] - node.min[2];
  // The widest axis wins, with ties going to z, then y; for example ex = 2, ey = 5, ez = 5 gives
  // exy = 5 and axis 2.
  const double exy = tolvex::total_less(ex, ey) ? ey : ex;
  int axis = 0;
  if (!tolvex::total_less(ez, exy)) {
    axis = 2;
  } else if (!tolvex::total_less(ey, ex)) {
    axis = 1;
  }
  const std::size_t mid = (first + end) / 2;
  // Places the median id at mid with no larger coordinate before it; a range [0, 20) splits into
  // [0, 10) and [10, 20).
  std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(mid),
                   order.begin() + static_cast<std::ptrdiff_t>(end), [&](std::uint32_t a, std::uint32_t b) {
                     return tolvex::total_less(points[a][axis], points[b][axis]);
                   });
  const std::uint32_t left = build(points, first, mid);
  const std::uint32_t right = build(points, mid, end);
  // Written through nodes[index] because the recursive push_back calls may have moved the vector
  // and invalidated any earlier reference.
  nodes[index].kind = 0;
  nodes[index].a = left;
  nodes[index].b = right;
  return index;
}

void PointTree::in_box(std::span<const Point> points, const Point& lo, const Point& hi,
                       std::vector<std::uint32_t>& out) const {
  if (nodes.empty()) return;
  // A median-split tree is at most 32 levels deep, and the stack holds at most one
  // pending sibling per level.
  std::uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  auto push = [&](std::uint32_t n) {
    if (top == 128 || n >= nodes.size()) throw tolvex::InternalError("point tree: malformed node links");
    stack[top++] = n;
  };
  while (top > 0) {
    const std::uint32_t ni = stack[--top];
    const Node& n = nodes[ni];
    bool disjoint = false;
    for (int k = 0; k < 3; ++k) {
      // Bounds are closed, so a node whose box only touches the query box is still searched.
      if (n.max[k] < lo[k] || n.min[k] > hi[k]) disjoint = true;
    }
    if (disjoint) continue;
    if (n.kind == 1) {
      for (std::uint32_t i = n.a; i < n.b; ++i) {
        const Point& p = points[order[i]];
        if (lo[0] <= p[0] && p[0] <= hi[0] && lo[1] <= p[1] && p[1] <= hi[1] && lo[2] <= p[2] && p[2] <= hi[2]) {
          out.push_back(order[i]);
        }
      }
    } else {
      push(n.a);
      push(n.b);
    }
  }
}

}  // namespace tolvex::tet::volume::points
