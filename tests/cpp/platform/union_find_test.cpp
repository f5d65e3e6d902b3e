/*
 * Checks the sequential and concurrent union-find. join_low reports whether two sets merged and
 * leaves the least id as root, join_into puts the first set under the second's root, and find
 * throws InternalError for an id at or past the size.
 */
#include "platform/union_find.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/parallel.hpp"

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
    // Every order joins {3, 4, 5, 7} and {1, 2}, so the roots are the least members 3 and 1, while
    // 0 and 6 stay alone.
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

TEST(ConcurrentUnionFind, JoinsOnThePoolGiveTheSetsAndRootsOfJoinsInOrder) {
  // Chains, stars and long-range joins over many ids, joined from many threads at once.
  constexpr std::uint32_t n = 200000;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> joins;
  std::uint64_t x = 88172645463325252ull;
  // A xorshift generator makes the joins reproducible; every third join pairs a with a / 2,
  // building chains toward low ids.
  for (std::uint32_t i = 0; i < 150000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const auto a = static_cast<std::uint32_t>(x % n);
    const auto b = static_cast<std::uint32_t>((x >> 32) % n);
    joins.push_back(i % 3 == 0 ? std::pair{a, a / 2} : std::pair{a, b});
  }
  UnionFind one(n);
  for (const auto& [a, b] : joins) one.join_low(a, b);
  ConcurrentUnionFind many(n);
  tolvex::parallel_for(joins.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) many.join_low(joins[i].first, joins[i].second);
  }, 64);
  // Since join_low should keep the least id as root, the roots must not depend on how threads
  // interleave, so the sequential run is the reference.
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(many.find(i), one.find(i)) << i;
  EXPECT_FALSE(many.join_low(joins[0].first, joins[0].second));
  EXPECT_THROW(many.find(n), InternalError);
}

}  // namespace
}  // namespace tolvex
