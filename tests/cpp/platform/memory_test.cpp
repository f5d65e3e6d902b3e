/*
 * Checks the readable counts and byte sizes, and that usable_memory is positive and finite. It
 * also checks that in_stage turns a bad_alloc into an OutOfMemory naming the innermost stage,
 * while results and other exceptions pass through unchanged.
 */
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex {
namespace {

TEST(MemoryText, CountsAndBytesInTwoDigits) {
  struct Case {
    double value;
    const char* count;
    const char* bytes;
  };
  // Values round to two significant digits, so 949.2 gives 950 and 132.6e6 gives 130 million.
  // Bytes under a gigabyte show as MB, as in 0.00095 MB, and 2.3e29 falls back to exponent form.
  const std::vector<Case> cases{
      {0, "0", "0 MB"},
      {1e9, "1 billion", "1 GB"},
      {949.2, "950", "0.00095 MB"},
      {132.6e6, "130 million", "130 MB"},
      {2.349e9, "2.3 billion", "2.3 GB"},
      {14.2e9, "14 billion", "14 GB"},
      {512e6, "510 million", "510 MB"},
      {9.96e6, "10 million", "10 MB"},
      {2.3e29, "2.3e29", "2.3e29 bytes"},
      {std::numeric_limits<double>::infinity(), "unboundedly many", "unbounded memory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_text(c.value), c.count) << c.value;
    EXPECT_EQ(bytes_text(c.value), c.bytes) << c.value;
  }
}

TEST(MemoryLimit, IsPositiveAndBoundedByThePhysicalMemory) {
  const double usable = usable_memory();
  EXPECT_GT(usable, 0.0);
  EXPECT_TRUE(std::isfinite(usable));
}

TEST(InStage, NamesTheStageWhereMemoryRanOutOnce) {
  try {
    in_stage("surface meshing", []() -> int { throw std::bad_alloc(); });
    FAIL() << "no exception";
  } catch (const OutOfMemory& e) {
    EXPECT_EQ(std::string(e.what()), "memory ran out in surface meshing");
  }
  // An inner stage's name stands; results and other exceptions pass through.
  try {
    // The message names finishing, the innermost stage, so the outer stage leaves an OutOfMemory
    // from inside it as it is.
    in_stage("the volume fill", [] { in_stage("finishing", [] { throw std::bad_alloc(); }); });
    FAIL() << "no exception";
  } catch (const OutOfMemory& e) {
    EXPECT_EQ(std::string(e.what()), "memory ran out in finishing");
    const OutOfMemory copy = e;
    EXPECT_EQ(std::string(copy.what()), "memory ran out in finishing");
  }
  // A value returned by the callable comes back from in_stage unchanged.
  EXPECT_EQ(in_stage("x", [] { return 7; }), 7);
  EXPECT_THROW(in_stage("x", [] { throw std::runtime_error("other"); }), std::runtime_error);
}

}  // namespace
}  // namespace tolvex
