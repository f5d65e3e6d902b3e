// The pool helpers of finishing join their chunks in order: the same lists as a plain
// loop, on one thread and on many, around chunk borders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/parallel.hpp"
#include "tet/finish/parallel_internal.hpp"

namespace tolvex::tet::finish {
namespace {

bool kept(std::size_t i) { return (i * 2654435761u) % 7 < 3; }

TEST(FinishParallel, AscendingWhereAndSortUniqueMatchAPlainLoop) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 5 * kChunk + 17}) {
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < n; ++i) {
      if (kept(i)) expected.push_back(static_cast<std::uint32_t>(i));
    }
    // Each kept index three times, in a scrambled order.
    std::vector<std::uint32_t> repeated(expected.rbegin(), expected.rend());
    for (int r = 0; r < 3; ++r) {
      for (std::size_t i = 0; i < expected.size(); ++i) repeated.push_back(expected[(i * 7919 + r) % expected.size()]);
    }
    for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      ThreadLimit limit(threads);
      EXPECT_EQ(ascending_where(n, kept), expected) << n << " " << threads;
      std::vector<std::uint32_t> sorted = repeated;
      sort_unique(sorted);
      EXPECT_EQ(sorted, expected) << n << " " << threads;
    }
  }
}

// Compaction in place moves runs down over chunk borders, onto room earlier runs left:
// small chunks put many borders and empty or full chunks in a short list.
TEST(FinishParallel, CompactionInPlaceKeepsTheKeptItemsInOrder) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{50}, std::size_t{1000}}) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, kChunk}) {
      // Kept items, long dropped stretches and a full chunk at the end.
      auto keep = [&](std::size_t i) { return (kept(i) && (i / 40) % 3 != 1) || i + 8 >= n; };
      std::vector<std::uint64_t> expected;
      for (std::size_t i = 0; i < n; ++i) {
        if (keep(i)) expected.push_back(i * 1000 + 7);
      }
      for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
        ThreadLimit limit(threads);
        std::vector<std::uint64_t> items(n);
        for (std::size_t i = 0; i < n; ++i) items[i] = i * 1000 + 7;
        const std::size_t count = compact_in_place(
            n, keep,
            [&](std::size_t from, std::size_t to, std::size_t size) {
              ASSERT_LT(to, from);
              std::copy_n(items.begin() + static_cast<std::ptrdiff_t>(from), size,
                          items.begin() + static_cast<std::ptrdiff_t>(to));
            },
            chunk);
        ASSERT_EQ(count, expected.size()) << n << " " << chunk << " " << threads;
        items.resize(count);
        EXPECT_EQ(items, expected) << n << " " << chunk << " " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace tolvex::tet::finish
