/*
 * Builds a flat bounding-volume hierarchy over item boxes and answers segment and box queries over
 * it. Bvh::build checks the counts and fills an identity permutation. BvhBuild::node then appends
 * nodes in pre-order and reorders perm so that each leaf's items sit together. Each inner split
 * first tries a 16-bin surface-area cost over the centroid extent, and falls back to a median
 * split on the widest axis. along_segment and meeting walk the finished nodes with an explicit
 * stack: they drop subtrees whose box fails the test, then test each item box in the leaves they
 * reach.
 */
#include "geom/index/bvh.hpp"
#include "geom/index/bvh_internal.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "exact/interval.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

namespace {

// Number of equal-width centroid bins per axis in sah_split, giving 15 candidate planes.
constexpr int kBins = 16;
// From this depth on, sah_split gives up and every split is a median split.
constexpr int kSahDepth = 40;
// A range of at most this many items becomes a leaf.
constexpr std::uint32_t kLeafMax = 4;
constexpr double kInf = std::numeric_limits<double>::infinity();

using P3 = std::array<double, 3>;

// Half the surface area of a box; extents below zero (empty boxes) count as zero.
double half_area(const P3& lo, const P3& hi) {
  // Example: a box 1 by 2 by 3 gives 2 + 3 + 6 = 11.
  const double ex = std::fmax(hi[0] - lo[0], 0.0);
  const double ey = std::fmax(hi[1] - lo[1], 0.0);
  const double ez = std::fmax(hi[2] - lo[2], 0.0);
  return ex * ey + ex * ez + ey * ez;
}

// fmin and fmax return the numeric operand when the other is NaN, so a NaN coordinate in b leaves
// that bound unchanged.
void grow(P3& lo, P3& hi, const Box& b) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::fmin(lo[k], b.min[k]);
    hi[k] = std::fmax(hi[k], b.max[k]);
  }
}

}  // namespace

// Holds references into the tree being built: node() reorders perm and appends to nodes, while
// boxes and centroids are only read.
struct BvhBuild {
  const std::vector<Box>& boxes;
  std::span<const P3> centroids;
  std::vector<std::uint32_t>& perm;
  std::vector<Bvh::Node>& nodes;

  // Maps a centroid to bin 0..15 by its place in [lo, hi]. Example: lo 0, hi 8, c 3 gives
  // floor(6.0) = 6, and c = hi gives 16, clamped to 15. A negative or NaN result falls to bin 0.
  static int bin_of(double c, double lo, double hi) {
    const double v = std::floor(((c - lo) / (hi - lo)) * kBins);
    if (!(v >= 0.0)) return 0;
    return v > kBins - 1 ? kBins - 1 : static_cast<int>(v);
  }

  // Returns the partition point of the cheapest plane over all axes, or nullopt past the depth
  // limit or when no plane leaves items on both sides, as when all centroids coincide. On equal
  // cost the first plane met, earlier axis first, is kept.
  std::optional<std::uint32_t> sah_split(std::uint32_t start, std::uint32_t end, const P3& cmin, const P3& cmax,
                                         int depth) {
    if (depth >= kSahDepth) return std::nullopt;
    bool found = false;
    double best_cost = 0.0;
    int best_axis = 0;
    int best_plane = 0;
    for (int axis = 0; axis < 3; ++axis) {
      // An axis with no centroid extent is skipped, since bin_of would divide by zero there.
      if (!(cmax[axis] > cmin[axis])) continue;
      std::array<P3, kBins> lo;
      std::array<P3, kBins> hi;
      std::array<std::uint32_t, kBins> cnt{};
      lo.fill({kInf, kInf, kInf});
      hi.fill({-kInf, -kInf, -kInf});
      for (std::uint32_t i = start; i < end; ++i) {
        const std::uint32_t id = perm[i];
        const int b = bin_of(centroids[id][axis], cmin[axis], cmax[axis]);
        grow(lo[b], hi[b], boxes[id]);
        ++cnt[b];
      }
      // Right-side sweeps: areas and counts of bins k..15.
      std::array<double, kBins> right_area{};
      std::array<std::uint32_t, kBins> right_cnt{};
      P3 rlo{kInf, kInf, kInf};
      P3 rhi{-kInf, -kInf, -kInf};
      std::uint32_t rc = 0;
      // Suffix sweep: right_area[k] and right_cnt[k] cover bins k..15. Bin 0 is never on the right
      // of any plane.
      for (int k = kBins - 1; k >= 1; --k) {
        grow(rlo, rhi, Box{lo[k], hi[k]});
        rc += cnt[k];
        right_area[k] = half_area(rlo, rhi);
        right_cnt[k] = rc;
      }
      P3 llo{kInf, kInf, kInf};
      P3 lhi{-kInf, -kInf, -kInf};
      std::uint32_t lc = 0;
      // Plane k puts bins 0..k-1 on the left; the left box and count grow one bin per step.
      for (int k = 1; k < kBins; ++k) {
        grow(llo, lhi, Box{lo[k - 1], hi[k - 1]});
        lc += cnt[k - 1];
        // Skipping planes with an empty side keeps both children non-empty, so the recursion
        // always shrinks.
        if (lc == 0 || right_cnt[k] == 0) continue;
        // Example: left half-area 2 with 3 items and right half-area 5 with 1 item cost 6 + 5 =
        // 11.
        const double cost = half_area(llo, lhi) * lc + right_area[k] * right_cnt[k];
        if (!found || cost < best_cost) {
          found = true;
          best_cost = cost;
          best_axis = axis;
          best_plane = k;
        }
      }
    }
    if (!found) return std::nullopt;
    // Partitions perm in place with the same bin_of arithmetic used for the binning, so taken ends
    // at start plus the chosen plane's left count. Order within each side is not kept.
    std::uint32_t taken = start;
    for (std::uint32_t i = start; i < end; ++i) {
      if (bin_of(centroids[perm[i]][best_axis], cmin[best_axis], cmax[best_axis]) < best_plane) {
        std::swap(perm[i], perm[taken]);
        ++taken;
      }
    }
    return taken;
  }

  // Takes the axis of widest centroid extent, the later axis on ties. nth_element then puts the
  // median at mid. Example: start 10 and end 17 give mid 13, with 3 items left and 4 right.
  std::uint32_t median_split(std::uint32_t start, std::uint32_t end, const P3& cmin, const P3& cmax) {
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (!tolvex::total_less(cmax[k] - cmin[k], cmax[axis] - cmin[axis])) axis = k;
    }
    const std::uint32_t mid = start + (end - start) / 2;
    std::nth_element(perm.begin() + start, perm.begin() + mid, perm.begin() + end,
                     [&](std::uint32_t x, std::uint32_t y) {
                       return tolvex::total_less(centroids[x][axis], centroids[y][axis]);
                     });
    return mid;
  }

  // Appends the node before its children, so its index is its pre-order position. A range above
  // kLeafMax items is split, and the node is turned into an inner node.
  std::uint32_t node(std::uint32_t start, std::uint32_t end, int depth) {
    constexpr double kBig = std::numeric_limits<double>::max();
    Bvh::Node n;
    n.min = {kBig, kBig, kBig};
    n.max = {-kBig, -kBig, -kBig};
    for (std::uint32_t i = start; i < end; ++i) grow(n.min, n.max, boxes[perm[i]]);
    n.start = start;
    n.count = end - start;
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(n);
    if (n.count <= kLeafMax) return index;

    P3 cmin{kInf, kInf, kInf};
    P3 cmax{-kInf, -kInf, -kInf};
    for (std::uint32_t i = start; i < end; ++i) {
      const P3& c = centroids[perm[i]];
      for (int k = 0; k < 3; ++k) {
        cmin[k] = std::fmin(cmin[k], c[k]);
        cmax[k] = std::fmax(cmax[k], c[k]);
      }
    }
    std::uint32_t mid = 0;
    if (auto s = sah_split(start, end, cmin, cmax, depth)) {
      mid = *s;
    } else {
      mid = median_split(start, end, cmin, cmax);
    }
    // Count 0 marks an inner node; the queries test count > 0.
    nodes[index].start = 0;
    nodes[index].count = 0;
    const std::uint32_t left = node(start, mid, depth + 1);
    const std::uint32_t right = node(mid, end, depth + 1);
    // Written through the index after both calls, because the children's push_back may reallocate
    // nodes and leave a reference taken earlier dangling.
    nodes[index].left = left;
    nodes[index].right = right;
    return index;
  }
};

Bvh Bvh::build(std::vector<Box> boxes, std::span<const std::array<double, 3>> centroids) {
  if (centroids.size() != boxes.size()) throw InternalError("bvh build needs one centroid per box");
  // Keeping n below the uint32 maximum lets every index and end value fit 32-bit ids.
  if (boxes.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw InternalError("bvh build has more items than 32-bit ids can name");
  }
  Bvh t;
  t.boxes_ = std::move(boxes);
  const auto n = static_cast<std::uint32_t>(t.boxes_.size());
  t.perm_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) t.perm_[i] = i;
  if (n == 0) return t;
  // Only a capacity estimate; further push_back calls still grow the vector.
  t.nodes_.reserve(2 * (n / kLeafMax) + 1);
  BvhBuild b{t.boxes_, centroids, t.perm_, t.nodes_};
  // The root lands at index 0, where both queries start.
  b.node(0, n, 0);
  return t;
}

// Slab test of the segment a + t(b − a), t in [0, 1], against each padded box. Example: a (0,0,0),
// b (10,0,0), x-range [2, 4] and pad 0 give t in [0.2, 0.4], so the box is crossed.
void Bvh::along_segment(const std::array<double, 3>& a, const std::array<double, 3>& b,
                        std::vector<std::uint32_t>& out, double pad) const {
  if (!(pad >= 0.0) || nodes_.empty()) return;
  const P3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const P3 inv{1.0 / d[0], 1.0 / d[1], 1.0 / d[2]};
  auto crosses = [&](const P3& bmin, const P3& bmax) {
    double t_min = 0.0;
    double t_max = 1.0;
    for (int k = 0; k < 3; ++k) {
      const double lo = bmin[k] - pad;
      const double hi = bmax[k] + pad;
      // With no motion on this axis the segment crosses only if a already lies inside the slab;
      // this branch also avoids the infinite inv[k].
      if (d[k] == 0.0) {
        if (a[k] < lo || a[k] > hi) return false;
        continue;
      }
      const double t1 = (lo - a[k]) * inv[k];
      const double t2 = (hi - a[k]) * inv[k];
      // minNum and maxNum inline: the C library's fmin and fmax are calls here, in the
      // innermost loop of every ray cast of the sizing.
      t_min = exact::detail::max_num(t_min, exact::detail::min_num(t1, t2));
      t_max = exact::detail::min_num(t_max, exact::detail::max_num(t1, t2));
      if (t_min > t_max) return false;
    }
    return true;
  };
  detail::NodeStack stack;
  stack.push(0);
  while (!stack.empty()) {
    const Node& n = nodes_[stack.pop()];
    if (!crosses(n.min, n.max)) continue;
    // A leaf's box only bounds its items, so each item box is tested on its own.
    if (n.count > 0) {
      for (std::uint32_t k = n.start; k < n.start + n.count; ++k) {
        const Box& bx = boxes_[perm_[k]];
        if (crosses(bx.min, bx.max)) out.push_back(perm_[k]);
      }
      continue;
    }
    // The right child is pushed first so the left one pops first, giving left-subtree-first order.
    stack.push(n.right);
    stack.push(n.left);
  }
}

// Both comparisons are strict, so boxes that only touch still meet.
void Bvh::meeting(const Box& q, std::vector<std::uint32_t>& out) const {
  if (nodes_.empty()) return;
  auto meets = [&q](const P3& lo, const P3& hi) {
    for (int k = 0; k < 3; ++k) {
      if (lo[k] > q.max[k] || q.min[k] > hi[k]) return false;
    }
    return true;
  };
  detail::NodeStack stack;
  stack.push(0);
  while (!stack.empty()) {
    const Node& n = nodes_[stack.pop()];
    if (!meets(n.min, n.max)) continue;
    if (n.count > 0) {
      for (std::uint32_t k = n.start; k < n.start + n.count; ++k) {
        const Box& bx = boxes_[perm_[k]];
        if (meets(bx.min, bx.max)) out.push_back(perm_[k]);
      }
      continue;
    }
    stack.push(n.right);
    stack.push(n.left);
  }
}

// Explicit stack of (node, level) with the root at level 1; a tree that is a single leaf gives 1.
std::size_t Bvh::depth() const {
  if (nodes_.empty()) return 0;
  std::size_t deepest = 0;
  std::vector<std::pair<std::uint32_t, std::size_t>> todo{{0, 1}};
  while (!todo.empty()) {
    const auto [i, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    if (nodes_[i].count == 0) {
      todo.push_back({nodes_[i].left, d + 1});
      todo.push_back({nodes_[i].right, d + 1});
    }
  }
  return deepest;
}

}  // namespace tolvex::geom
