#include "platform/radix_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tolvex {
namespace {

using Pairs = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

struct Case {
  std::string name;
  std::size_t n;
  // Keys packed like cell keys (few bits varying, in three fields) or spread over all
  // 64 bits; items ascending (filled in item order), or drawn at random.
  bool packed;
  bool items_ascending;
};

class RadixSort : public ::testing::TestWithParam<Case> {};

// The radix passes skip shared digits and, for lists ascending by item, the item's
// digits: each shape must still come out exactly as std::sort orders it, duplicates kept.
TEST_P(RadixSort, OrdersAsStdSortDoes) {
  const Case& c = GetParam();
  std::mt19937_64 rng(c.n + 7);
  Pairs v(c.n);
  for (std::size_t i = 0; i < c.n; ++i) {
    std::uint64_t key = rng();
    if (c.packed) key = ((key % 37) << 42) | (((key >> 8) % 1100) << 21) | ((key >> 24) % 5);
    const std::uint32_t item = c.items_ascending ? static_cast<std::uint32_t>(i / 3) : static_cast<std::uint32_t>(rng() % 5000);
    v[i] = {key, item};
  }
  // Repeated pairs, and pairs equal in key alone.
  for (std::size_t i = 0; i + 10 < c.n; i += 10) v[i + 1] = v[i];
  for (std::size_t i = 5; i + 10 < c.n; i += 10) v[i + 1].first = v[i].first;
  Pairs expected = v;
  std::sort(expected.begin(), expected.end());
  radix_sort(v);
  EXPECT_EQ(v, expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RadixSort,
                         ::testing::Values(Case{"small", 100, false, false}, Case{"packed_in_item_order", 50000, true, true},
                                           Case{"packed_any_order", 50000, true, false},
                                           Case{"spread_in_item_order", 50000, false, true},
                                           Case{"spread_any_order", 50000, false, false}),
                         [](const auto& info) { return info.param.name; });

TEST(RadixSortEdges, EqualKeysAndEmptyLists) {
  Pairs empty;
  radix_sort(empty);
  EXPECT_TRUE(empty.empty());
  Pairs same(10000, {42, 7});
  same[5000].second = 3;
  Pairs expected = same;
  std::sort(expected.begin(), expected.end());
  radix_sort(same);
  EXPECT_EQ(same, expected);
}

}  // namespace
}  // namespace tolvex
