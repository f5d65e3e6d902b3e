#pragma once
// Flat bounding-volume hierarchy over axis-aligned item boxes, built once by a binned
// surface-area heuristic (Wald 2007, "On fast construction of SAH-based bounding volume
// hierarchies") and then only read. The queries take the caller's lower bound on a node
// and exact value of an item, so one tree serves nearest-point, capped-distance and
// graded-minimum searches alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace tolvex::geom {

struct Box {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
};

class Bvh {
 public:
  // Nodes are stored in pre-order (a node, its left subtree, its right subtree); a leaf has
  // 1 to 4 items in perm[start, start + count); count == 0 marks an inner node.
  struct Node {
    std::array<double, 3> min{};
    std::array<double, 3> max{};
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
  };

  struct Best {
    bool found = false;
    std::uint32_t item = 0;
    double value = std::numeric_limits<double>::infinity();
  };

  Bvh() = default;

  // Item i has box boxes[i] and split position centroids[i]; throws tolvex::InternalError
  // when the counts differ or do not fit 32-bit item ids.
  static Bvh build(std::vector<Box> boxes, std::span<const std::array<double, 3>> centroids);

  // The item with the smallest exact(item) (the caller's squared distance to q), pruned by
  // the squared distance from q to node boxes. Found only when that value is below +inf.
  template <class Exact>
  Best nearest(const std::array<double, 3>& q, Exact&& exact) const {
    Best best;
    if (nodes_.empty()) return best;
    minimize_rec(0, [&q](const Node& n) { return box_dist2(n, q); }, exact, best);
    return best;
  }

  // Branch and bound from `node`: bound(node) (or bound(node, index)) must not exceed the
  // exact value of any item below the node. Nearer children first, the left one on ties;
  // among equal values the first item met stays.
  template <class Bound, class Exact>
  void minimize_rec(std::uint32_t node, Bound&& bound, Exact&& exact, Best& best) const {
    while (true) {
      const Node& n = nodes_[node];
      if (best.value <= call_bound(bound, node)) return;
      if (n.count > 0) {
        for (std::uint32_t k = n.start; k < n.start + n.count; ++k) {
          const std::uint32_t id = perm_[k];
          const double v = exact(id);
          if (v < best.value) best = Best{true, id, v};
        }
        return;
      }
      const double lbl = call_bound(bound, n.left);
      const double lbr = call_bound(bound, n.right);
      if (lbr >= lbl) {
        minimize_rec(n.left, bound, exact, best);
        node = n.right;
      } else {
        minimize_rec(n.right, bound, exact, best);
        node = n.left;
      }
    }
  }

  // Appends every item whose box, grown by pad on all sides, the segment a-b crosses; items
  // in traversal order (left subtree first, perm order inside a leaf). Nothing for a pad
  // that is negative or NaN.
  void along_segment(const std::array<double, 3>& a, const std::array<double, 3>& b, std::vector<std::uint32_t>& out,
                     double pad) const;

  // Appends every item whose box meets the closed box q (touching counts), in traversal
  // order as along_segment.
  void meeting(const Box& q, std::vector<std::uint32_t>& out) const;

  // Squared distance from q to a node box (0 inside).
  static double box_dist2(const Node& n, const std::array<double, 3>& q) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
      double e = n.min[k] - q[k];
      const double f = q[k] - n.max[k];
      if (f > e) e = f;
      if (e > 0.0) s += e * e;
    }
    return s;
  }

  const std::vector<Box>& boxes() const { return boxes_; }
  const std::vector<std::uint32_t>& perm() const { return perm_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  // Number of node levels (0 without nodes); for tests and diagnostics.
  std::size_t depth() const;

 private:
  template <class Bound>
  double call_bound(Bound& bound, std::uint32_t index) const {
    if constexpr (std::is_invocable_v<Bound&, const Node&, std::uint32_t>) {
      return bound(nodes_[index], index);
    } else {
      return bound(nodes_[index]);
    }
  }

  friend struct BvhBuild;

  std::vector<Box> boxes_;
  std::vector<std::uint32_t> perm_;
  std::vector<Node> nodes_;
};

}  // namespace tolvex::geom
