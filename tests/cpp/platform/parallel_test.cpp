#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/error.hpp"

namespace tolvex {
namespace {

class ParallelThreads : public ::testing::TestWithParam<std::size_t> {
 protected:
  ThreadLimit limit_{GetParam()};
};

TEST_P(ParallelThreads, MapKeepsInputOrderAndNestsLoops) {
  auto out = parallel_map(10000, [](std::size_t i) {
    // A nested loop inside an item must run to completion on the same pool.
    auto inner = parallel_map(50, [i](std::size_t j) { return i * j; });
    return std::accumulate(inner.begin(), inner.end(), std::size_t{0});
  });
  ASSERT_EQ(out.size(), 10000u);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * (49 * 50 / 2));
}

TEST_P(ParallelThreads, MapOfMoveOnlyResults) {
  auto out = parallel_map(100, [](std::size_t i) { return std::make_unique<std::size_t>(i); });
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(*out[i], i);
}

TEST_P(ParallelThreads, SortIsStableAndThreadIndependent) {
  std::mt19937 rng(7);
  std::vector<std::pair<int, int>> v(100000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = {static_cast<int>(rng() % 100), static_cast<int>(i)};
  auto expected = v;
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(expected.begin(), expected.end(), by_key);
  parallel_sort(v, by_key);
  EXPECT_EQ(v, expected);
}

TEST_P(ParallelThreads, FallibleMapStopsAndReportsAFailure) {
  std::atomic<std::size_t> started{0};
  auto r = try_parallel_map(100000, [&](std::size_t i) -> std::expected<int, std::string> {
    started.fetch_add(1);
    if (i % 1000 == 999) return std::unexpected("item " + std::to_string(i));
    return static_cast<int>(i);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("item ", 0), 0u);
  EXPECT_LT(started.load(), 100000u);

  auto ok = try_parallel_map(1000, [](std::size_t i) -> std::expected<std::size_t, std::string> { return i * 2; });
  ASSERT_TRUE(ok.has_value());
  for (std::size_t i = 0; i < ok->size(); ++i) ASSERT_EQ((*ok)[i], 2 * i);
}

TEST_P(ParallelThreads, ExceptionsInItemsReachTheCaller) {
  EXPECT_THROW(parallel_for_each(1000,
                                 [](std::size_t i) {
                                   if (i == 500) throw InternalError("broken");
                                 }),
               InternalError);
  EXPECT_THROW(parallel_invoke([] {}, [] { throw std::runtime_error("x"); }), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(OneAndMany, ParallelThreads, ::testing::Values(1u, 4u));

TEST(Parallel, ExplicitGrainBoundsRanges) {
  std::atomic<std::size_t> widest{0};
  parallel_for(
      1000,
      [&](std::size_t b, std::size_t e) {
        std::size_t w = e - b, cur = widest.load();
        while (w > cur && !widest.compare_exchange_weak(cur, w)) {
        }
      },
      16);
  EXPECT_LE(widest.load(), 16u);
}

}  // namespace
}  // namespace tolvex
