#include "platform/union_find.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolvex {
namespace {

TEST(UnionFind, JoinLowMakesTheLeastIdTheRootWhateverTheOrder) {
  using Join = std::pair<std::uint32_t, std::uint32_t>;
  const std::vector<std::vector<Join>> orders = {
      {{5, 3}, {3, 7}, {7, 4}, {1, 2}}, {{7, 4}, {4, 3}, {2, 1}, {5, 7}}, {{4, 7}, {1, 2}, {7, 5}, {5, 3}}};
  for (const auto& joins : orders) {
    UnionFind uf(8);
    for (const auto& [a, b] : joins) EXPECT_TRUE(uf.join_low(a, b));
    EXPECT_FALSE(uf.join_low(7, 3));
    const std::array<std::uint32_t, 8> want = {0, 1, 1, 3, 3, 3, 6, 3};
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(uf.find(x), want[x]) << x;
  }
}

TEST(UnionFind, JoinIntoHangsTheFirstSetUnderTheSecond) {
  UnionFind uf(5);
  EXPECT_TRUE(uf.join_into(0, 4));
  EXPECT_TRUE(uf.join_into(4, 2));
  EXPECT_FALSE(uf.join_into(0, 2));
  for (std::uint32_t x : {0u, 2u, 4u}) EXPECT_EQ(uf.find(x), 2u);
  EXPECT_EQ(uf.find(1), 1u);
  EXPECT_EQ(uf.find(3), 3u);
  EXPECT_THROW(uf.find(5), InternalError);
}

}  // namespace
}  // namespace tolvex
