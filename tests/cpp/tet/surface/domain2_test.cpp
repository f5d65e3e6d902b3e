#include "tet/surface/domain2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tolvex::tet::surface {
namespace {

using Seg = std::pair<std::size_t, std::size_t>;

TEST(Domain2, OneSlotMergesWithinTheToleranceAndSplitsAcrossASeam) {
  Domain2 d;
  const Slot a = Slot::model(7);
  EXPECT_EQ(d.add_point(a, {0.25, 0.5}), 0u);
  EXPECT_EQ(d.add_point(a, {0.25, 0.5}), 0u);
  // Both sides of a seam: the same slot far apart gives a second point, and a third
  // position near the second reuses it, not the first.
  EXPECT_EQ(d.add_point(a, {6.25, 0.5}), 1u);
  EXPECT_EQ(d.add_point(a, {6.25 + 1e-12, 0.5}), 1u);
  // Another slot at an identical position is another point.
  EXPECT_EQ(d.add_point(Slot::made(0), {0.25, 0.5}), 2u);
  d.made.push_back({0, 0, 0});
  EXPECT_EQ(d.by_slot.at(a), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(d.by_slot.at(Slot::made(0)), (std::vector<std::size_t>{2}));
  EXPECT_EQ(d.slots, (std::vector<Slot>{a, a, Slot::made(0)}));
  EXPECT_EQ(d.validate(), std::nullopt);
  // A NaN coordinate never matches, not even itself.
  EXPECT_EQ(d.add_point(Slot::model(9), {NAN, 0}), 3u);
  EXPECT_EQ(d.add_point(Slot::model(9), {NAN, 0}), 4u);
}

// The tolerance follows the extent of the picture drawn so far, not the magnitude of the
// positions compared: a model vertex at the chart's origin, drawn from its loop a rounding
// error off it and then alone exactly on it, is one point.
TEST(Domain2, TheExtentDrawnSoFarEntersTheMergeTolerance) {
  struct Case {
    std::vector<P2> before;
    P2 a, b;
    bool merged;
  };
  const std::vector<Case> cases{
      {{{1000, 0}}, {0, 0}, {5e-7, 0}, true},
      {{{0, 0}}, {0, 0}, {5e-7, 0}, false},
      {{{0, 0}, {0, 7}, {-22, 7}}, {-2.2e-15, 0}, {0, 0}, true},
      {{{0, 0}, {0, 7}, {-22, 7}}, {-2.2e-15, 0}, {1e-7, 0}, false},
  };
  for (const Case& c : cases) {
    Domain2 d;
    for (std::size_t k = 0; k < c.before.size(); ++k) d.add_point(Slot::model(static_cast<std::uint32_t>(k + 10)), c.before[k]);
    const std::size_t i = d.add_point(Slot::model(1), c.a);
    const std::size_t j = d.add_point(Slot::model(1), c.b);
    EXPECT_EQ(i == j, c.merged) << c.a[0] << " then " << c.b[0] << " after " << c.before.size() << " points";
  }
}

TEST(Domain2, SegmentsAreStoredOnceAndNeverJoinAPointToItself) {
  Domain2 d;
  for (int k = 0; k < 6; ++k) d.add_point(Slot::model(static_cast<std::uint32_t>(k)), {double(k), 0});
  d.add_segment(3, 3);
  EXPECT_TRUE(d.segments.empty());
  d.add_segment(2, 5);
  d.add_segment(5, 2);
  EXPECT_EQ(d.sorted_segments(), (std::vector<Seg>{{2, 5}}));
  EXPECT_EQ(d.validate(), std::nullopt);
}

TEST(Domain2, LoopsAndChainsAddPointsSegmentsAndPolygons) {
  struct Case {
    const char* name;
    std::vector<SlotPoint> items;
    bool loop;
    std::size_t points;
    std::vector<Seg> segments;
  };
  const Slot s0 = Slot::model(0), s1 = Slot::model(1), s2 = Slot::model(2);
  const std::vector<Case> cases = {
      {"triangle loop", {{s0, {0, 0}}, {s1, {1, 0}}, {s2, {0, 1}}}, true, 3, {{0, 1}, {0, 2}, {1, 2}}},
      {"two-point loop", {{s0, {0, 0}}, {s1, {1, 0}}}, true, 2, {{0, 1}}},
      {"one-point loop", {{s0, {0, 0}}}, true, 1, {}},
      {"empty loop", {}, true, 0, {}},
      {"loop merged into one point", {{s0, {1, 1}}, {s0, {1 + 1e-12, 1}}, {s0, {1, 1 - 1e-12}}}, true, 1, {}},
      {"open chain", {{s0, {0, 0}}, {s1, {1, 0}}, {s2, {0, 1}}}, false, 3, {{0, 1}, {1, 2}}},
      {"one-item chain", {{s0, {0, 0}}}, false, 1, {}},
  };
  for (const Case& c : cases) {
    Domain2 d;
    if (c.loop) {
      d.add_loop(c.items);
    } else {
      d.add_chain(c.items);
    }
    EXPECT_EQ(d.points.size(), c.points) << c.name;
    EXPECT_EQ(d.sorted_segments(), c.segments) << c.name;
    EXPECT_EQ(d.validate(), std::nullopt) << c.name;
    if (c.loop) {
      // The polygon keeps the positions as passed, not those of reused points.
      ASSERT_EQ(d.loops.size(), 1u) << c.name;
      std::vector<P2> expected;
      for (const auto& item : c.items) expected.push_back(item.second);
      EXPECT_EQ(d.loops[0], expected) << c.name;
    } else {
      EXPECT_TRUE(d.loops.empty()) << c.name;
    }
  }
}

TEST(Domain2, ValidateNamesABrokenInvariant) {
  Domain2 d;
  d.add_loop({{Slot::model(0), {0, 0}}, {Slot::model(1), {1, 0}}, {Slot::made(0), {0, 1}}});
  EXPECT_NE(d.validate(), std::nullopt);  // Made(0) has no position yet
  d.made.push_back({0, 1, 0});
  EXPECT_EQ(d.validate(), std::nullopt);
  d.segments.insert({1, 7});
  EXPECT_NE(d.validate(), std::nullopt);
}

}  // namespace
}  // namespace tolvex::tet::surface
