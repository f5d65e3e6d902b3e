#include "tet/sizing/tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace {

using tolvex::tet::build_node;
using tolvex::tet::DomainTree;
using tolvex::tet::ParentInfo;
using tolvex::tet::Point;
using tolvex::tet::SizeHints;
using tolvex::tet::SizingContext;

constexpr double kInf = std::numeric_limits<double>::infinity();

double dist(const Point& a, const Point& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// A field graded away from a cloud of points, standing in for facets: size 0.01 at a point
// growing by 0.5 per unit distance, region 1 inside the unit ball.
struct CloudField {
  std::vector<Point> points;
  SizingContext context(double min_half) const {
    SizingContext ctx;
    ctx.region_at = [](const Point& p) { return dist(p, {0, 0, 0}) < 1 ? 1u : 0u; };
    ctx.facet_distance = [this](const Point& p, double cutoff) {
      double best = cutoff;
      for (const Point& q : points) best = std::fmin(best, dist(p, q));
      return best;
    };
    ctx.graded_size = [this](const Point& p, std::uint32_t region, const SizeHints& hints, double step) {
      double best = hints[0] ? *hints[0] + 0.5 * step : kInf;
      for (const Point& q : points) best = std::fmin(best, 0.01 + 0.5 * dist(p, q));
      const double v = region == 1 ? 0.3 : 0.6;
      return std::pair<double, SizeHints>{std::fmin(best, v), SizeHints{best, std::nullopt}};
    };
    ctx.target_min = [](const Point&, double) { return 0.05; };
    ctx.min_half = min_half;
    return ctx;
  }
};

DomainTree leaf_tree(double size, const Point& lo, const Point& hi) {
  DomainTree t;
  t.root.size = size;
  t.min = lo;
  t.max = hi;
  return t;
}

DomainTree build(const Point& lo, const Point& hi, const SizingContext& ctx) {
  DomainTree t;
  t.min = lo;
  t.max = hi;
  t.root = build_node(t.centre(), 0, ctx, ParentInfo{}, t.root_half(), t.groups);
  return t;
}

TEST(SizingTree, CoincidentVerticesGiveASingleLeaf) {
  CloudField f{{{1, 2, 3}}};
  const DomainTree t = build({1, 2, 3}, {1, 2, 3}, f.context(1e-9));
  EXPECT_EQ(t.root_half(), 0.0);
  EXPECT_EQ(t.node_count(), 1u);
  EXPECT_EQ(t.size_at({1, 2, 3}), t.size_at({-50, 7, 1e9}));
}

TEST(SizingTree, TheSameTreeForOneThreadAndMany) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> g(0.0, 1.0);
  CloudField f;
  for (int k = 0; k < 120; ++k) {
    Point p{g(rng), g(rng), g(rng)};
    const double n = dist(p, {0, 0, 0});
    f.points.push_back({p[0] / n, p[1] / n, p[2] / n});  // on the unit sphere
  }
  const SizingContext ctx = f.context(0.005);
  DomainTree one;
  {
    tolvex::ThreadLimit limit(1);
    one = build({-1, -1, -1}, {1, 1, 1}, ctx);
  }
  const DomainTree many = build({-1, -1, -1}, {1, 1, 1}, ctx);
  EXPECT_GT(one.node_count(), 64u * 8);
  EXPECT_GE(one.depth(), 5u);
  EXPECT_TRUE(one == many);
  // Sizes follow the field: the direct target at a facet, the region bound inside.
  EXPECT_LE(one.size_at(f.points[0]), 0.05);
  EXPECT_LE(one.size_at({0, 0, 0}), 0.3);
}

TEST(SizingTree, AMoveCarriesTheWholeTreeOverTheOneItReplaces) {
  // Deep enough that the groups of the tree fill several chunks of their stores.
  CloudField f{{{0.5, 0.5, 0.5}, {-0.7, 0.1, 0.2}}};
  const SizingContext ctx = f.context(0.002);
  const DomainTree expected = build({-1, -1, -1}, {1, 1, 1}, ctx);
  ASSERT_GE(expected.depth(), 5u);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
    std::optional<tolvex::ThreadLimit> limit;
    if (threads != 0) limit.emplace(threads);
    DomainTree moved = build({-1, -1, -1}, {1, 1, 1}, ctx);
    DomainTree target = build({-2, -1, 0}, {3, 1, 2}, f.context(0.004));
    target = std::move(moved);
    EXPECT_TRUE(target == expected) << threads;
    {
      const DomainTree constructed(std::move(target));
      EXPECT_TRUE(constructed == expected) << threads;
      // A tree moved from builds afresh into a store of its own, not into the chunks it
      // gave up, which go with the tree that took them.
      moved.root = build_node(moved.centre(), 0, ctx, ParentInfo{}, moved.root_half(), moved.groups);
    }
    EXPECT_TRUE(moved == expected) << threads;
  }
}

TEST(SizingTree, StopsWhenTheCellsPassTheLimit) {
  CloudField f{{{0.5, 0.5, 0.5}, {-0.7, 0.1, 0.2}}};
  const std::uint64_t full = build({-1, -1, -1}, {1, 1, 1}, f.context(0.002)).node_count();
  ASSERT_GT(full, 64u * 8);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
    std::optional<tolvex::ThreadLimit> limit;
    if (threads != 0) limit.emplace(threads);
    for (const std::uint64_t max : {full, full - 1, std::uint64_t{100}}) {
      SizingContext ctx = f.context(0.002);
      std::atomic<std::uint64_t> nodes{1};
      ctx.nodes = &nodes;
      ctx.max_nodes = max;
      if (max >= full) {
        EXPECT_EQ(build({-1, -1, -1}, {1, 1, 1}, ctx).node_count(), full);
      } else {
        EXPECT_THROW(build({-1, -1, -1}, {1, 1, 1}, ctx), tolvex::tet::SizingTreeTooLarge) << max << " " << threads;
      }
    }
  }
}

TEST(SizingTree, AUniformSizeSplitsEvenlyWithoutQueriesAndCountsItsCells) {
  // 1 + 8 + 64 + 512 cells for a size a little above an eighth of the cube's edge. One
  // region fills the cube and no facet comes near its centre: the root asks its region and
  // its facet distance, and below it nothing is asked.
  SizingContext ctx;
  ctx.uniform_size = 0.3;
  ctx.min_half = 0.01;
  std::atomic<int> asked{0};
  auto fail = [](const Point&, auto&&...) -> double { throw std::logic_error("asked the field"); };
  ctx.region_at = [&](const Point&) {
    ++asked;
    return 1u;
  };
  ctx.facet_distance = [&](const Point&, double cutoff) {
    ++asked;
    return cutoff;
  };
  ctx.target_min = fail;
  ctx.graded_size = [&](const Point& p, std::uint32_t, const SizeHints&, double) {
    return std::pair<double, SizeHints>{fail(p), {}};
  };
  const std::uint64_t full = 1 + 8 + 64 + 512;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
    std::optional<tolvex::ThreadLimit> limit;
    if (threads != 0) limit.emplace(threads);
    for (const std::uint64_t max : {full, full - 1}) {
      std::atomic<std::uint64_t> nodes{1};
      ctx.nodes = &nodes;
      ctx.max_nodes = max;
      asked = 0;
      if (max >= full) {
        const DomainTree t = build({-1, -1, -1}, {1, 1, 1}, ctx);
        EXPECT_EQ(t.node_count(), full);
        EXPECT_EQ(t.depth(), 3u);
        EXPECT_EQ(t.size_at({0.3, -0.9, 0.99}), 0.3);
        EXPECT_EQ(asked, 2);
      } else {
        EXPECT_THROW(build({-1, -1, -1}, {1, 1, 1}, ctx), tolvex::tet::SizingTreeTooLarge) << threads;
      }
    }
  }
}

// A slab |z| <= 0.05 across the cube [-1, 1]^3, its two faces the only facets, at one size
// throughout: as a uniform field and as a general one that finds that size everywhere.
SizingContext slab(bool uniform, double size) {
  SizingContext ctx;
  constexpr double kHalf = 0.05;
  ctx.region_at = [](const Point& p) { return std::fabs(p[2]) <= kHalf ? 1u : 0u; };
  ctx.facet_distance = [](const Point& p, double cutoff) {
    return std::fmin(cutoff, std::fmin(std::fabs(p[2] - kHalf), std::fabs(p[2] + kHalf)));
  };
  ctx.graded_size = [size](const Point&, std::uint32_t, const SizeHints&, double) {
    return std::pair<double, SizeHints>{size, {}};
  };
  ctx.target_min = [](const Point&, double) { return kInf; };
  ctx.min_half = 1e-6;
  if (uniform) ctx.uniform_size = size;
  return ctx;
}

TEST(SizingTree, CellsWhollyOutsideTheModelStayLeavesAndTheCubesCountItsVolume) {
  constexpr double kSize = 0.1;
  // The even split of the whole cube: leaves of edge 2/32 below the size.
  const std::uint64_t whole = 1 + 8 + 64 + 512 + 4096 + 32768;
  DomainTree want;
  for (const bool uniform : {false, true}) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
      std::optional<tolvex::ThreadLimit> limit;
      if (threads != 0) limit.emplace(threads);
      DomainTree t;
      t.min = {-1, -1, -1};
      t.max = {1, 1, 1};
      t.root = build_node(t.centre(), 0, slab(uniform, kSize), ParentInfo{}, t.root_half(), t.groups, t.cubes);
      // The split follows the slab and the cells within two of their half-diagonals of it.
      EXPECT_LT(t.node_count(), whole / 3) << uniform;
      EXPECT_EQ(t.size_at({0.9, -0.9, 0.0}), kSize);
      EXPECT_EQ(t.size_at({0.1, 0.2, -0.9}), kSize);
      // The slab holds 0.4 / 0.1^3 = 400 cubes of the size; the leaves whose centres lie
      // in it, two layers of edge 1/16, hold 500.
      EXPECT_NEAR(t.cubes, 400.0, 120.0) << uniform;
      if (!uniform && threads == 1) {
        want = std::move(t);
      } else {
        EXPECT_TRUE(t == want) << uniform << " " << threads;
      }
    }
  }
  // Far from the slab the cells are coarse: a point there lies in a leaf of edge 1/4, where
  // the even split would have gone down to 1/16.
  std::size_t depth = 0;
  Point c = want.centre();
  double h = want.root_half();
  const DomainTree::Node* node = &want.root;
  const Point far{0.6, 0.6, 0.8};
  while (!node->is_leaf()) {
    node = &(*node->children)[static_cast<std::size_t>(DomainTree::step_toward(far, c, h))];
    ++depth;
  }
  EXPECT_EQ(depth, 3u);
}

TEST(SizingTree, WhereRegionsSizeNothingTheyAreAskedLessForTheSameTree) {
  // The unit sphere as the only facet, sizes graded from 0.02 on it up to 0.3, the same in
  // every region: the region matters only to cells that the sphere does not reach.
  auto to_sphere = [](const Point& p) { return std::fabs(dist(p, {0, 0, 0}) - 1); };
  std::array<std::uint64_t, 2> asked{};
  std::array<DomainTree, 2> trees;
  for (const bool sized : {true, false}) {
    SizingContext ctx;
    std::atomic<std::uint64_t> count{0};
    ctx.region_at = [&count](const Point& p) {
      ++count;
      return dist(p, {0, 0, 0}) < 1 ? 1u : 0u;
    };
    ctx.facet_distance = [&](const Point& p, double cutoff) { return std::fmin(cutoff, to_sphere(p)); };
    ctx.graded_size = [&](const Point& p, std::uint32_t, const SizeHints&, double) {
      return std::pair<double, SizeHints>{std::fmin(0.3, 0.02 + 0.5 * to_sphere(p)), {}};
    };
    ctx.target_min = [](const Point&, double) { return kInf; };
    ctx.min_half = 0.001;
    ctx.regions_size = sized;
    trees[sized] = build({-1, -1, -1}, {1, 1, 1}, ctx);
    asked[sized] = count;
  }
  EXPECT_TRUE(trees[0] == trees[1]);
  EXPECT_GT(trees[1].node_count(), 10000u);
  EXPECT_LT(asked[0], asked[1] / 2) << asked[1];
}

TEST(SizingTree, DepthStopsAtEighteen) {
  // The size vanishes at one point: cells around it split until the depth limit.
  SizingContext ctx;
  const Point x0{0.3, 0.3, 0.3};
  ctx.region_at = [](const Point&) { return 1u; };
  ctx.facet_distance = [](const Point&, double cutoff) { return cutoff; };
  ctx.graded_size = [&](const Point& p, std::uint32_t, const SizeHints&, double) {
    return std::pair<double, SizeHints>{dist(p, x0), {}};
  };
  ctx.target_min = [](const Point&, double) { return 0.0; };
  ctx.min_half = 0.0;
  const DomainTree t = build({0, 0, 0}, {1, 1, 1}, ctx);
  EXPECT_EQ(t.depth(), tolvex::tet::kMaxTreeDepth);
  // The deepest leaf at x0 kept a graded size below its cell edge.
  const double edge = 2 * t.root_half() / (1 << 18);
  EXPECT_LT(t.size_at(x0), edge);
}

TEST(SizingTree, OnlyLeavesAFacetMayReachTakeTheDirectTargets) {
  for (const double facet_at : {0.5, 0.99, 1.01, 3.0}) {  // times the half-diagonal
    SizingContext ctx;
    const double h = leaf_tree(0.0, {0, 0, 0}, {1, 1, 1}).root_half();
    const double r = h * std::sqrt(3.0);
    ctx.region_at = [](const Point&) { return 0u; };
    ctx.facet_distance = [&](const Point&, double cutoff) { return std::fmin(cutoff, facet_at * r); };
    ctx.graded_size = [](const Point&, std::uint32_t, const SizeHints&, double) {
      return std::pair<double, SizeHints>{10.0, {}};  // above the cell edge: a leaf
    };
    ctx.target_min = [](const Point&, double) { return 0.25; };
    const DomainTree t = build({0, 0, 0}, {1, 1, 1}, ctx);
    ASSERT_EQ(t.node_count(), 1u);
    EXPECT_EQ(t.size_at({0.5, 0.5, 0.5}), facet_at <= 1 ? 0.25 : 10.0) << facet_at;
  }
}

TEST(SizingTree, QueriesDescendToTheUpperChildOnACentrePlane) {
  // A root split once, child i holding size i.
  DomainTree t;
  t.min = {0, 0, 0};
  t.max = {2, 2, 2};
  t.root.children = std::make_unique<std::array<DomainTree::Node, 8>>();
  for (int i = 0; i < 8; ++i) (*t.root.children)[i].size = i;
  struct Case {
    Point p;
    double want;
  };
  const std::vector<Case> cases{
      {{1, 1, 1}, 7},            // on all three centre planes
      {{0.999, 1, 1}, 6},        // below on x only
      {{1.5, 0.5, 1.5}, 5},      // upper x and z
      {{-100, 1e9, -1}, 2},      // outside the box: the boundary cell the comparisons pick
      {{5, -5, 5}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(t.size_at(c.p), c.want) << c.p[0] << " " << c.p[1] << " " << c.p[2];
  EXPECT_EQ(t.floored_size_at({0, 0, 0}), 0.0);
  t.floor = 0.5;
  (*t.root.children)[1].size = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(t.floored_size_at({0, 0, 0}), 0.5);
  EXPECT_EQ(t.floored_size_at({1.5, 0, 0}), 0.5);
  EXPECT_EQ(t.floored_size_at({1.5, 1.5, 1.5}), 7.0);
}

TEST(SizingTree, AFailingFieldOperationEndsTheBuild) {
  CloudField f{{{0.5, 0.5, 0.5}}};
  SizingContext ctx = f.context(0.01);
  ctx.region_at = [](const Point& p) -> std::uint32_t {
    if (p[0] > 0.6) throw tolvex::InternalError("no generic ray target found in 32 attempts");
    return 1;
  };
  EXPECT_THROW(build({0, 0, 0}, {1, 1, 1}, ctx), tolvex::InternalError);
}

}  // namespace

namespace {

// A tree split along one corner down to `levels` levels, deeper than the build makes for
// levels > 18: at each level child 0 splits again and the others are leaves, one of them
// a subtree of one size, one holding -0.0 beside +0.0 (equal, but not the same bits) and
// one two NaNs of the same bits.
DomainTree corner_chain(int levels) {
  DomainTree t;
  t.min = {0, 0, 0};
  t.max = {1, 1, 1};
  DomainTree::Node* node = &t.root;
  for (int level = 0; level < levels; ++level) {
    node->children = std::make_unique<std::array<DomainTree::Node, 8>>();
    auto& c = *node->children;
    for (int i = 1; i < 8; ++i) c[i].size = 0.1 * level + 0.01 * i;
    auto split = [](DomainTree::Node& n, std::array<double, 8> sizes) {
      n.children = std::make_unique<std::array<DomainTree::Node, 8>>();
      for (int i = 0; i < 8; ++i) (*n.children)[i].size = sizes[i];
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    split(c[3], {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
    split(c[5], {0.0, 0.0, -0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    split(c[6], {nan, nan, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2});
    node = &c[0];
  }
  node->size = 0.001;
  return t;
}

struct ReaderCase {
  const char* name;
  std::function<DomainTree()> tree;
  Point lo, hi;  // the reader's box
};

class SizingTreeReader : public ::testing::TestWithParam<ReaderCase> {};

// The reader is a shortcut only: for every point, in runs of nearby points and scattered
// ones, inside its box and out, it gives the bits size_at gives.
TEST_P(SizingTreeReader, GivesTheBitsOfSizeAt) {
  const ReaderCase& c = GetParam();
  const DomainTree t = c.tree();
  DomainTree::Reader reader(t, c.lo, c.hi);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  std::normal_distribution<double> step(0.0, 0.002);
  std::vector<Point> points;
  for (int run = 0; run < 300; ++run) {
    Point p{u(rng), u(rng), u(rng)};
    if (run % 10 == 0) p = {1e-6 * run, 1e-6 * run, 1e-6 * run};  // deep along the corner
    for (int i = 0; i < 12; ++i) {
      points.push_back(p);
      for (double& x : p) x += step(rng);
    }
  }
  // A run into the lowest corner of the root cell, through leaves below the depth of the
  // kept path.
  const Point m = t.centre();
  for (int k = 400; k > 0; --k) {
    const double x = m[0] - t.root_half() + k * 1e-9;
    points.push_back({x, x, x});
  }
  // Centre planes of the root and of deeper cells, and points that compare false.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Point& p : {m, Point{m[0], 0.1, 0.9}, Point{m[0] / 2, m[1] / 4, m[2] / 8}, Point{nan, 0.3, 0.3},
                         Point{nan, nan, nan}, Point{-1e300, 1e300, 0.5}}) {
    points.push_back(p);
  }
  std::size_t checked = 0;
  for (const Point& p : points) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(reader.size_at(p)), std::bit_cast<std::uint64_t>(t.size_at(p)))
        << c.name << " at " << p[0] << " " << p[1] << " " << p[2];
    ++checked;
  }
  EXPECT_EQ(checked, points.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizingTreeReader,
    ::testing::Values(
        ReaderCase{"graded_over_the_whole_box",
                   [] {
                     CloudField f{{{0.2, 0.3, 0.4}, {0.8, 0.1, 0.5}}};
                     return build({0, 0, 0}, {1, 1, 1}, f.context(0.005));
                   },
                   {0, 0, 0},
                   {1, 1, 1}},
        ReaderCase{"graded_over_a_corner",
                   [] {
                     CloudField f{{{0.2, 0.3, 0.4}, {0.8, 0.1, 0.5}}};
                     return build({0, 0, 0}, {1, 1, 1}, f.context(0.005));
                   },
                   {0.1, 0.1, 0.1},
                   {0.4, 0.5, 0.3}},
        ReaderCase{"graded_over_no_box", [] {
                     CloudField f{{{0.5, 0.5, 0.5}}};
                     return build({0, 0, 0}, {1, 1, 1}, f.context(0.01));
                   },
                   {2, 2, 2}, {1, 1, 1}},
        ReaderCase{"a_single_leaf", [] { return leaf_tree(0.25, {0, 0, 0}, {1, 1, 1}); }, {0, 0, 0},
                   {1, 1, 1}},
        ReaderCase{"a_chain_within_the_path", [] { return corner_chain(12); }, {0, 0, 0}, {1, 1, 1}},
        ReaderCase{"a_chain_below_the_path", [] { return corner_chain(24); }, {0, 0, 0}, {1, 1, 1}},
        ReaderCase{"a_chain_outside_the_box", [] { return corner_chain(24); }, {0.6, 0.6, 0.6}, {0.9, 0.9, 0.9}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
