// The pool helpers of finishing join their chunks in order: the same lists as a plain
// loop, on one thread and on many, around chunk borders.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolvex::tet::finish
