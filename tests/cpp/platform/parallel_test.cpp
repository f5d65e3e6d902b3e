#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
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

TEST_P(ParallelThreads, MapInOrderStartsItemsAsToldAndKeepsInputOrder) {
  // Items listed dearest first; every order gives the results of the plain map.
  const std::vector<std::size_t> reversed = [] {
    std::vector<std::size_t> v(300);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = v.size() - 1 - i;
    return v;
  }();
  std::vector<std::size_t> shuffled = reversed;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  const auto expected = parallel_map(300, [](std::size_t i) { return std::make_unique<std::size_t>(i * i); });
  for (const auto& order : {reversed, shuffled}) {
    std::mutex lock;
    std::vector<std::size_t> started;
    auto out = parallel_map_in_order(order, [&](std::size_t i) {
      {
        std::lock_guard guard(lock);
        started.push_back(i);
      }
      auto inner = parallel_map(20, [i](std::size_t j) { return i + j; });
      return std::make_unique<std::size_t>(i * i + inner[0] - i);
    });
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(*out[i], *expected[i]);
    // On one thread the items run exactly in the given order.
    if (GetParam() == 1) {
      EXPECT_EQ(started, order);
    }
  }
  EXPECT_TRUE(parallel_map_in_order({}, [](std::size_t i) { return i; }).empty());
}

TEST(DearestFirst, OrdersByFallingCostWithTiesInIndexOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> cost{3, 7, 3, -1, inf, 0, 7, nan, -0.0};
  EXPECT_EQ(dearest_first(cost), (std::vector<std::size_t>{7, 4, 1, 6, 0, 2, 5, 8, 3}));
  EXPECT_TRUE(dearest_first({}).empty());
}

TEST_P(ParallelThreads, MapInOrderStopsAfterAThrowAndRefusesABadOrder) {
  std::vector<std::size_t> order(1000);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::atomic<std::size_t> started{0};
  EXPECT_THROW(parallel_map_in_order(order,
                                     [&](std::size_t i) {
                                       started.fetch_add(1);
                                       if (i == 10) throw InternalError("broken");
                                       return i;
                                     }),
               InternalError);
  // On one thread nothing after the throwing item starts. On several, how many items the
  // other threads start before they see the failure depends on scheduling (a loaded
  // machine can run them all), so only the exception is checked there.
  if (GetParam() == 1) {
    EXPECT_EQ(started.load(), 11u);
  }
  for (const std::vector<std::size_t>& bad : {std::vector<std::size_t>{0, 0, 2}, std::vector<std::size_t>{0, 3, 1}}) {
    EXPECT_THROW(parallel_map_in_order(bad, [](std::size_t i) { return i; }), std::invalid_argument);
  }
}

// Prefaulting must never touch what the memory holds, at a ragged start and end or over
// pages already written; the resize that uses it must be a plain resize.
TEST_P(ParallelThreads, PrefaultKeepsContentsAndResizeMatchesPlainResize) {
  for (const std::size_t from : {std::size_t{0}, std::size_t{3}, std::size_t{700001}}) {
    for (const std::size_t to : {std::size_t{0}, std::size_t{5}, std::size_t{1} << 20, std::size_t{2500003}}) {
      std::vector<std::uint32_t> v(from), plain(from);
      std::iota(v.begin(), v.end(), 7u);
      std::iota(plain.begin(), plain.end(), 7u);
      if (v.size() > 2) prefault_on_pool(v.data() + 1, (v.size() - 2) * sizeof(v[0]));
      resize_prefaulted(v, to);
      plain.resize(to);
      EXPECT_EQ(v, plain) << from << " -> " << to;
    }
  }
}

TEST_P(ParallelThreads, IsolatedLoopsNeverTakeUpTheTasksAroundThem) {
  // An outer item that found its thread already inside another outer item would have been
  // started while that one waited for its inner loop: the way a task that blocks on other
  // tasks deadlocks.
  thread_local int inside = 0;
  std::atomic<int> nested_items{0};
  std::atomic<std::size_t> inner_sum{0};
  parallel_for_each(256, [&](std::size_t i) {
    if (inside != 0) nested_items.fetch_add(1);
    ++inside;
    isolated([&] {
      parallel_for_each(64, [&](std::size_t j) {
        volatile std::size_t spin = 0;
        for (std::size_t k = 0; k < 200; ++k) spin = spin + k;
        inner_sum.fetch_add(i * j);
      });
    });
    --inside;
  });
  EXPECT_EQ(nested_items.load(), 0);
  EXPECT_EQ(inner_sum.load(), (255u * 256u / 2) * (63u * 64u / 2));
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
