/*
 * Checks the bounding volume hierarchy against brute force. Random triangle soups are built into a
 * Bvh from per-triangle boxes and centroids. nearest, minimize_rec, along_segment and meeting are
 * each compared with a linear scan over every item. check_tree walks the flat node array and
 * asserts the layout the queries depend on. Empty, coincident, infinite-valued and mismatched
 * inputs, and the traversal stack, are tested on their own.
 */
#include "geom/index/bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geom/index/bvh_internal.hpp"
#include "geom/index/discrete.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {
namespace {

using P3 = std::array<double, 3>;
using Triangle = std::array<P3, 3>;

// Keeps the triangles beside their tree, so an item id returned by a query indexes tris directly.
struct Soup {
  std::vector<Triangle> tris;
  Bvh bvh;
};

Soup random_soup(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(-10.0, 10.0);
  std::uniform_real_distribution<double> off(-0.7, 0.7);
  Soup s;
  std::vector<Box> boxes;
  std::vector<P3> cents;
  for (std::size_t i = 0; i < n; ++i) {
    const P3 c{pos(rng), pos(rng), pos(rng)};
    Triangle t;
    for (P3& v : t) v = {c[0] + off(rng), c[1] + off(rng), c[2] + off(rng)};
    // The box starts inverted, so the first vertex sets both bounds through min and max.
    Box b{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
    P3 m{0, 0, 0};
    for (const P3& v : t) {
      for (int k = 0; k < 3; ++k) {
        b.min[k] = std::min(b.min[k], v[k]);
        b.max[k] = std::max(b.max[k], v[k]);
        // The centroid is summed as v/3 per vertex rather than divided at the end.
        m[k] += v[k] / 3.0;
      }
    }
    s.tris.push_back(t);
    boxes.push_back(b);
    cents.push_back(m);
  }
  // boxes is not used after this, so it is moved into the tree.
  s.bvh = Bvh::build(std::move(boxes), cents);
  return s;
}

// Serves both as the tree's item value and as the brute-force distance. Because both sides call
// the same function on the same inputs, EXPECT_EQ on the results is exact.
double tri_dist2(const Triangle& t, const P3& q) {
  const P3 p = closest_on_triangle(q, t[0], t[1], t[2]);
  return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
}

// Every tree invariant the queries rely on: pre-order, leaf sizes, perm a permutation,
// node boxes containing their items' boxes.
void check_tree(const Bvh& t) {
  const auto& nodes = t.nodes();
  std::vector<int> seen(t.boxes().size(), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Bvh::Node& n = nodes[i];
    // count 0 marks an inner node. In pre-order its left child is the next entry, and its right
    // child comes later but still inside the array.
    if (n.count == 0) {
      ASSERT_EQ(n.left, i + 1);
      ASSERT_GT(n.right, n.left);
      ASSERT_LT(n.right, nodes.size());
      continue;
    }
    // A leaf covers perm()[start .. start+count), with at most four items.
    ASSERT_LE(n.count, 4u);
    for (std::uint32_t k = n.start; k < n.start + n.count; ++k) {
      const Box& b = t.boxes()[t.perm()[k]];
      ++seen[t.perm()[k]];
      for (int c = 0; c < 3; ++c) {
        ASSERT_LE(n.min[c], b.min[c]);
        ASSERT_GE(n.max[c], b.max[c]);
      }
    }
  }
  // Every item lies in exactly one leaf, so perm is a permutation.
  for (int s : seen) ASSERT_EQ(s, 1);
}

TEST(Bvh, NearestMatchesBruteForceOnRandomTriangles) {
  const Soup s = random_soup(3000, 5);
  check_tree(s.bvh);
  std::mt19937 rng(9);
  // The query range is wider than the soup's, so some queries fall outside every box.
  std::uniform_real_distribution<double> pos(-14.0, 14.0);
  for (int i = 0; i < 300; ++i) {
    const P3 q{pos(rng), pos(rng), pos(rng)};
    const Bvh::Best best = s.bvh.nearest(q, [&](std::uint32_t id) { return tri_dist2(s.tris[id], q); });
    double brute = std::numeric_limits<double>::infinity();
    std::uint32_t arg = 0;
    for (std::uint32_t k = 0; k < s.tris.size(); ++k) {
      const double d = tri_dist2(s.tris[k], q);
      if (d < brute) {
        brute = d;
        arg = k;
      }
    }
    ASSERT_TRUE(best.found);
    EXPECT_EQ(best.value, brute);
    // Distances are compared rather than ids, since two triangles may lie equally near.
    EXPECT_EQ(tri_dist2(s.tris[best.item], q), tri_dist2(s.tris[arg], q));
  }
}

TEST(Bvh, MinimizeTakesTheCallersBoundWithNodeIndex) {
  // A graded minimum: value = target + distance, bound = smallest target below the node +
  // box distance; the index form of the bound reaches per-node data.
  const Soup s = random_soup(500, 21);
  std::vector<double> target(s.tris.size());
  for (std::size_t i = 0; i < target.size(); ++i) target[i] = 0.1 * double(i % 17);
  const auto& nodes = s.bvh.nodes();
  std::vector<double> node_min(nodes.size(), std::numeric_limits<double>::infinity());
  // Nodes are visited in reverse. In pre-order both children have larger indices than their
  // parent, so their node_min is ready first.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    const Bvh::Node& n = nodes[i];
    if (n.count > 0) {
      for (std::uint32_t k = n.start; k < n.start + n.count; ++k) node_min[i] = std::min(node_min[i], target[s.bvh.perm()[k]]);
    } else {
      node_min[i] = std::min(node_min[n.left], node_min[n.right]);
    }
  }
  const P3 q{1, 2, 3};
  Bvh::Best best;
  // The search starts at root 0 with an empty Best. The bound can never exceed the value of any
  // item under the node, since each target is at least node_min and the box distance is the lower
  // bound for the triangle distances.
  s.bvh.minimize_rec(
      0, [&](const Bvh::Node& n, std::uint32_t index) { return node_min[index] + std::sqrt(Bvh::box_dist2(n, q)); },
      [&](std::uint32_t id) { return target[id] + std::sqrt(tri_dist2(s.tris[id], q)); }, best);
  double brute = std::numeric_limits<double>::infinity();
  for (std::uint32_t k = 0; k < s.tris.size(); ++k) brute = std::min(brute, target[k] + std::sqrt(tri_dist2(s.tris[k], q)));
  ASSERT_TRUE(best.found);
  EXPECT_EQ(best.value, brute);
}

TEST(Bvh, SmallAndDegenerateItemSets) {
  const Bvh empty = Bvh::build({}, {});
  EXPECT_TRUE(empty.nodes().empty());
  const Bvh::Best none = empty.nearest({0, 0, 0}, [](std::uint32_t) { return 0.0; });
  EXPECT_FALSE(none.found);
  // When nothing is found, value stays at infinity.
  EXPECT_EQ(none.value, std::numeric_limits<double>::infinity());
  std::vector<std::uint32_t> out;
  empty.along_segment({0, 0, 0}, {1, 1, 1}, out, 0.0);
  EXPECT_TRUE(out.empty());

  // One to four items fit in a single leaf that is also the root.
  for (std::size_t n = 1; n <= 4; ++n) {
    std::vector<Box> boxes(n, Box{{0, 0, 0}, {1, 1, 1}});
    std::vector<P3> cents(n, P3{0.5, 0.5, 0.5});
    const Bvh t = Bvh::build(boxes, cents);
    ASSERT_EQ(t.nodes().size(), 1u);
    EXPECT_EQ(t.nodes()[0].count, n);
  }
  // 37 items sharing one centroid: no surface-area split, so median halving down to leaves.
  std::vector<Box> boxes(37, Box{{0, 0, 0}, {1, 1, 1}});
  std::vector<P3> cents(37, P3{0.5, 0.5, 0.5});
  const Bvh t = Bvh::build(boxes, cents);
  check_tree(t);
  // Both children of the root are inner nodes, because their counts sum to zero.
  EXPECT_EQ(t.nodes()[t.nodes()[0].left].count + t.nodes()[t.nodes()[0].right].count, 0u);
  // Halving 37 leaves at most 19, then 10, 5 and 3 items, which allows five levels of nodes.
  EXPECT_LE(t.depth(), 5u);
  // An item whose exact value is +inf is never found.
  EXPECT_FALSE(t.nearest({0, 0, 0}, [](std::uint32_t) { return std::numeric_limits<double>::infinity(); }).found);
  // Equal values: the first item met in traversal order stays.
  const Bvh::Best tie = t.nearest({0, 0, 0}, [](std::uint32_t) { return 1.0; });
  // With all values equal, the winner is perm()[0], the first item of the first leaf.
  EXPECT_EQ(tie.item, t.perm()[0]);

  // Three boxes against two centroids is refused.
  EXPECT_THROW(Bvh::build(std::vector<Box>(3), std::vector<P3>(2)), InternalError);
}

TEST(Bvh, AlongSegmentFindsExactlyTheCrossedPaddedBoxes) {
  const Soup s = random_soup(2000, 8);
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> pos(-12.0, 12.0);
  // A slab test on the box grown by pad on every side, clipping the segment parameter to [0, 1].
  // With a zero direction component the segment runs parallel to that slab, so its start must
  // already lie inside it.
  auto crosses = [](const Box& b, const P3& a, const P3& e, double pad) {
    double t0 = 0.0, t1 = 1.0;
    for (int k = 0; k < 3; ++k) {
      const double d = e[k] - a[k];
      const double lo = b.min[k] - pad, hi = b.max[k] + pad;
      if (d == 0.0) {
        if (a[k] < lo || a[k] > hi) return false;
        continue;
      }
      const double u = (lo - a[k]) / d, v = (hi - a[k]) / d;
      t0 = std::max(t0, std::min(u, v));
      t1 = std::min(t1, std::max(u, v));
      if (t0 > t1) return false;
    }
    return true;
  };
  for (int i = 0; i < 100; ++i) {
    const P3 a{pos(rng), pos(rng), pos(rng)};
    const P3 b = i % 10 == 0 ? a : P3{pos(rng), pos(rng), pos(rng)};  // a = b: point containment
    // pad cycles through 0, 0.1, 0.2 and 0.3.
    const double pad = 0.1 * (i % 4);
    std::vector<std::uint32_t> got;
    s.bvh.along_segment(a, b, got, pad);
    std::vector<std::uint32_t> want;
    for (std::uint32_t k = 0; k < s.tris.size(); ++k) {
      if (crosses(s.bvh.boxes()[k], a, b, pad)) want.push_back(k);
    }
    // want is built in ascending id, so got is sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  std::vector<std::uint32_t> out;
  // out is shared by both calls, so the check below shows that neither a negative nor a NaN pad
  // adds an item.
  s.bvh.along_segment({-20, 0, 0}, {20, 0, 0}, out, -1.0);
  s.bvh.along_segment({-20, 0, 0}, {20, 0, 0}, out, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(out.empty());
}

TEST(Bvh, MeetingFindsExactlyTheBoxesTheQueryMeets) {
  const Soup s = random_soup(2000, 9);
  std::mt19937 rng(78);
  std::uniform_real_distribution<double> pos(-12.0, 12.0);
  std::uniform_real_distribution<double> side(0.0, 3.0);
  for (int i = 0; i < 100; ++i) {
    const P3 lo{pos(rng), pos(rng), pos(rng)};
    // Every tenth query a point, and every tenth from the second on a box that only
    // touches an item's box, at its side of greatest x.
    Box q{lo, i % 10 == 0 ? lo : P3{lo[0] + side(rng), lo[1] + side(rng), lo[2] + side(rng)}};
    if (i % 10 == 1) {
      // For i = 1, 11, …, 91, the query starts exactly at item i's greatest x, so the two boxes
      // touch but do not overlap.
      const Box& b = s.bvh.boxes()[static_cast<std::size_t>(i)];
      q = Box{{b.max[0], b.min[1], b.min[2]}, {b.max[0] + 1.0, b.max[1], b.max[2]}};
    }
    std::vector<std::uint32_t> got;
    s.bvh.meeting(q, got);
    std::vector<std::uint32_t> want;
    for (std::uint32_t k = 0; k < s.tris.size(); ++k) {
      const Box& b = s.bvh.boxes()[k];
      bool meets = true;
      // The intervals are closed, so touching counts as meeting.
      for (int d = 0; d < 3; ++d) meets = meets && b.min[d] <= q.max[d] && q.min[d] <= b.max[d];
      if (meets) want.push_back(k);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  std::vector<std::uint32_t> out;
  // A default-constructed tree meets nothing.
  Bvh{}.meeting(Box{{0, 0, 0}, {1, 1, 1}}, out);
  EXPECT_TRUE(out.empty());
}

TEST(Bvh, TraversalStackGrowsPastSixtyFourEntries) {
  detail::NodeStack stack;
  // Pops must return the 1000 pushed values in reverse order.
  for (std::uint32_t i = 0; i < 1000; ++i) stack.push(i);
  for (std::uint32_t i = 1000; i-- > 0;) {
    ASSERT_FALSE(stack.empty());
    ASSERT_EQ(stack.pop(), i);
  }
  EXPECT_TRUE(stack.empty());
}

}  // namespace
}  // namespace tolvex::geom
