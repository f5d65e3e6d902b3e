#include "platform/chain_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace tolvex {
namespace {

// Keys from a small range, so that many items share a key, and with the extreme words
// (negative, the ends of the range), filed through several growths of the table: every
// key's chain must list exactly its items, latest first, as a map of lists does.
TEST(ChainTable, ChainsHoldEachKeysItemsLatestFirstThroughGrowth) {
  using Table = ChainTable<std::int64_t>;
  Table table;
  std::map<Table::Key, std::vector<std::uint32_t>> want;
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  const auto word = [&]() -> std::int64_t {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    switch (x % 8) {
      case 0: return std::numeric_limits<std::int64_t>::min();
      case 1: return std::numeric_limits<std::int64_t>::max();
      default: return static_cast<std::int64_t>(x % 23) - 11;
    }
  };
  for (std::uint32_t item = 0; item < 5000; ++item) {
    const Table::Key k{word(), word(), word()};
    ASSERT_EQ(table.add(k), item);
    want[k].insert(want[k].begin(), item);
  }
  EXPECT_GT(want.size(), 1000u);
  for (const auto& [k, items] : want) {
    std::vector<std::uint32_t> got;
    for (std::uint32_t i = table.first(k); i != Table::kEnd; i = table.next(i)) got.push_back(i);
    EXPECT_EQ(got, items);
  }
  EXPECT_EQ(table.first({0, 0, 12}), Table::kEnd);
  table.clear();
  EXPECT_EQ(table.first(want.begin()->first), Table::kEnd);
  EXPECT_EQ(table.add({1, 2, 3}), 0u);
}

}  // namespace
}  // namespace tolvex
