#include "geom/index/hash_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tolvex::geom {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(HashGrid, KeyBoundsStartInvertedAndWidenOnWritesOnly) {
  HashGrid<std::uint32_t, 2> g({0, 0}, 1.0);
  EXPECT_EQ(g.min_key(), (CellKey<2>{kMax, kMax}));
  EXPECT_EQ(g.max_key(), (CellKey<2>{kMin, kMin}));
  EXPECT_TRUE(g.at({5, 5}).empty());
  EXPECT_EQ(g.min_key(), (CellKey<2>{kMax, kMax}));
  std::vector<std::uint32_t>& cell = g.at_mut({2, -1});
  EXPECT_TRUE(cell.empty());
  cell.push_back(4);
  EXPECT_EQ(g.min_key(), (CellKey<2>{2, -1}));
  EXPECT_EQ(g.max_key(), (CellKey<2>{2, -1}));
  EXPECT_EQ(&g.at_mut({2, -1}), &cell);
  ASSERT_EQ(g.at({2, -1}).size(), 1u);
  g.at_mut({-3, 7});
  EXPECT_EQ(g.min_key(), (CellKey<2>{-3, -1}));
  EXPECT_EQ(g.max_key(), (CellKey<2>{2, 7}));
}

TEST(HashGrid, KeysRoundDownSaturateAndSendNanToZero) {
  HashGrid<int, 3> g({1, 1, 1}, 0.5);
  struct Case {
    std::array<double, 3> p;
    CellKey<3> key;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {{1.5, 1.0, 0.9}, {1, 0, -1}},    // a point on a boundary goes to the cell above it
      {{2.26, -1.0, 1.24}, {2, -4, 0}},
      {{1e300, -1e300, inf}, {kMax, kMin, kMax}},
      {{-inf, nan, 1.0}, {kMin, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(g.key_of(c.p), c.key);
  g.insert({nan, 1.0, 1.0}, 7);
  ASSERT_EQ(g.at({0, 0, 0}).size(), 1u);
  g.insert({inf, 1.0, 1.0}, 8);
  ASSERT_EQ(g.at({kMax, 0, 0}).size(), 1u);
}

TEST(HashGrid, InsertBoxCoversCellsInKeyOrderAndRefusesNonFiniteBoxes) {
  HashGrid<std::uint32_t, 2> g({0, 0}, 1.0);
  ASSERT_TRUE(g.insert_box(9, {0.5, 0.5}, {1.0, 2.5}));  // x keys 0..1 (1.0 is on a boundary), y keys 0..2
  EXPECT_EQ(g.cell_map().size(), 6u);
  for (std::int64_t i = 0; i <= 1; ++i) {
    for (std::int64_t j = 0; j <= 2; ++j) ASSERT_EQ(g.at({i, j}).size(), 1u);
  }
  ASSERT_TRUE(g.insert_box(3, {4.2, 4.2}, {4.2, 4.2}));
  EXPECT_EQ(g.at({4, 4}).size(), 1u);
  const auto before = g.cell_map().size();
  ASSERT_TRUE(g.insert_box(5, {2.0, 0.0}, {1.0, 3.0}));  // empty x range
  EXPECT_EQ(g.cell_map().size(), before);
  EXPECT_EQ(g.max_key(), (CellKey<2>{4, 4}));

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(g.insert_box(1, {0, 0}, {inf, 1}));
  EXPECT_FALSE(g.insert_box(1, {-inf, 0}, {1, 1}));
  EXPECT_FALSE(g.insert_box(1, {0, nan}, {1, 1}));
  EXPECT_EQ(g.cell_map().size(), before);
  EXPECT_EQ(g.min_key(), (CellKey<2>{0, 0}));
}

TEST(HashGrid, InsertBoxRefusesFiniteBoxesOverMoreCellsThanItsCap) {
  // Finite but huge against the cells: refused at once instead of filling about 1e600
  // cells, up to the whole 64-bit key range.
  HashGrid<std::uint32_t, 2> g({0, 0}, 1e-3);
  struct Case {
    std::array<double, 2> min, max;
    std::uint64_t cap;
    bool taken;
  };
  for (const Case& c : {Case{{0, 0}, {1e300, 1e300}, kMaxBoxCells, false},
                        Case{{-1e300, 0}, {1e300, 0}, kMaxBoxCells, false},
                        Case{{-1e18, -1e18}, {1e18, 1e18}, kMaxBoxCells, false},
                        Case{{0, 0}, {0.0095, 0.0095}, 100, true},    // 10 x 10 cells, the cap exactly
                        Case{{0, 0}, {0.0095, 0.0105}, 100, false},   // 10 x 11
                        Case{{0, 0}, {0.9995, 0.0005}, 100, false},   // 1000 x 1
                        Case{{0, 0}, {0.2555, 0.2555}, kMaxBoxCells, true}}) {  // 256 x 256
    const auto before = g.cell_map().size();
    const auto lo = g.min_key(), hi = g.max_key();
    EXPECT_EQ(g.insert_box(7, c.min, c.max, c.cap), c.taken) << c.max[0];
    if (!c.taken) {
      EXPECT_EQ(g.cell_map().size(), before);
      EXPECT_EQ(g.min_key(), lo);
      EXPECT_EQ(g.max_key(), hi);
    }
  }
  EXPECT_EQ(g.cell_map().size(), std::size_t{256} * 256);

  // The visiting order of a 2 x 3 block: x outer, y inner.
  std::vector<CellKey<2>> order;
  keys<2>(CellKey<2>{0, 0}, CellKey<2>{1, 2}, [&](const CellKey<2>& k) { order.push_back(k); });
  EXPECT_EQ(order, (std::vector<CellKey<2>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(HashGrid, CellsAndRingsWalkKeysInOrder) {
  HashGrid<int, 3> g({0, 0, 0}, 1.0);
  int id = 0;
  for (std::int64_t i = -2; i <= 2; ++i) {
    for (std::int64_t j = -2; j <= 2; ++j) {
      for (std::int64_t k = -2; k <= 2; ++k) g.at_mut({i, j, k}).push_back(id++);
    }
  }
  EXPECT_EQ(g.ring({0, 0, 0}, 0), std::vector<int>{62});
  const std::vector<int> r1 = g.ring({0, 0, 0}, 1);
  EXPECT_EQ(r1.size(), 26u);
  EXPECT_EQ(std::count(r1.begin(), r1.end(), 62), 0);
  EXPECT_TRUE(std::is_sorted(r1.begin(), r1.end()));
  EXPECT_EQ(g.ring({0, 0, 0}, 2).size(), 125u - 27u);
  EXPECT_TRUE(g.ring({0, 0, 0}, -1).empty());
  EXPECT_EQ(g.cells({1, 1, 1}, {2, 2, 2}), (std::vector<int>{93, 94, 98, 99, 118, 119, 123, 124}));
  EXPECT_TRUE(g.cells({1, 1, 1}, {0, 2, 2}).empty());
  // Key walks at the ends of the 64-bit range neither overflow nor loop.
  g.at_mut({kMax, kMax, kMax}).push_back(-1);
  EXPECT_EQ(g.cells({kMax - 1, kMax - 1, kMax - 1}, {kMax, kMax, kMax}), std::vector<int>{-1});
  EXPECT_EQ(g.ring({kMax, kMax, kMax}, 1).size(), 0u);
  EXPECT_EQ(g.ring({kMax - 1, kMax - 1, kMax - 1}, 1), std::vector<int>{-1});
}

// The box walk against every key of the box looked up one by one: boxes inside the used
// keys (walked key by key), wider than them (cut to them) and with more keys than the grid
// has cells (which walks the cells); and a box of 1e18 keys over a few cells, which a walk
// key by key would not finish.
TEST(HashGrid, BoxWalkVisitsTheCellsOfEveryKeyInKeyOrderWhateverTheBoxsWidth) {
  HashGrid<int, 3> g({0, 0, 0}, 1.0);
  int id = 0;
  for (const CellKey<3>& k : std::vector<CellKey<3>>{{3, -1, 0}, {0, 0, 0}, {-2, 5, 1}, {0, 0, 1}, {1, -4, -4}}) {
    g.at_mut(k).push_back(id++);
    g.at_mut(k).push_back(id++);
  }
  for (const auto& [lo, hi] : std::vector<std::pair<CellKey<3>, CellKey<3>>>{
           {{0, 0, 0}, {0, 0, 1}}, {{-1, -1, -1}, {3, 3, 3}}, {{-9, -9, -9}, {9, 9, 9}}, {{1, 1, 1}, {0, 9, 9}}}) {
    std::vector<int> one_by_one;
    keys<3>(lo, hi, [&](const CellKey<3>& k) {
      const std::span<const int> c = g.at(k);
      one_by_one.insert(one_by_one.end(), c.begin(), c.end());
    });
    EXPECT_EQ(g.cells(lo, hi), one_by_one);
  }
  std::vector<int> stopped;
  EXPECT_FALSE(g.visit_box({kMin, kMin, kMin}, {kMax, kMax, kMax}, [&](std::span<const int> c) {
    stopped.insert(stopped.end(), c.begin(), c.end());
    return stopped.size() < 4;
  }));
  EXPECT_EQ(stopped, (std::vector<int>{4, 5, 2, 3}));
  EXPECT_EQ(g.cells({-1000000, -1000000, -1000000}, {1000000, 1000000, 1000000}).size(), 10u);
}

// The shell walk against every key of the box filtered by its distance, in 2D and 3D,
// for centres inside, beside and far from the used cells and at the ends of the range.
template <std::size_t D>
void expect_shells_match_the_filtered_box(const std::vector<CellKey<D>>& centres) {
  for (const CellKey<D>& c : centres) {
    for (std::int64_t r = 0; r <= 4; ++r) {
      std::vector<CellKey<D>> walked;
      shell_keys<D>(c, r, [&](const CellKey<D>& k) {
        walked.push_back(k);
        return true;
      });
      std::vector<CellKey<D>> filtered;
      CellKey<D> lo;
      CellKey<D> hi;
      for (std::size_t a = 0; a < D; ++a) {
        lo[a] = c[a] < kMin + r ? kMin : c[a] - r;
        hi[a] = c[a] > kMax - r ? kMax : c[a] + r;
      }
      keys<D>(lo, hi, [&](const CellKey<D>& k) {
        if (key_distance<D>(k, c) == static_cast<std::uint64_t>(r)) filtered.push_back(k);
      });
      EXPECT_EQ(walked, filtered) << "radius " << r;
    }
  }
}

TEST(HashGrid, ShellWalkVisitsExactlyTheRingInKeyOrder) {
  expect_shells_match_the_filtered_box<2>({{0, 0}, {-3, 7}, {kMax - 1, 2}, {kMin, kMax}});
  expect_shells_match_the_filtered_box<3>({{0, 0, 0}, {5, -2, 1}, {kMax, kMax - 2, 0}, {kMin + 1, 0, kMax}});
  // A stopped walk reports it and visits no further key.
  int seen = 0;
  EXPECT_FALSE(shell_keys<3>({0, 0, 0}, 2, [&](const CellKey<3>&) { return ++seen < 5; }));
  EXPECT_EQ(seen, 5);
  HashGrid<int, 3> g({0, 0, 0}, 1.0);
  g.at_mut({1, 0, 0}).push_back(1);
  g.at_mut({0, -1, 1}).push_back(2);
  g.at_mut({3, 3, 3}).push_back(3);
  std::vector<int> got;
  EXPECT_FALSE(g.visit_ring({0, 0, 0}, 1, [&](std::span<const int> c) {
    got.insert(got.end(), c.begin(), c.end());
    return false;
  }));
  EXPECT_EQ(got, std::vector<int>{2});
}

}  // namespace
}  // namespace tolvex::geom
