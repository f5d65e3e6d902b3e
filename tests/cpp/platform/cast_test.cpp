/*
 * Exercises conversions and orderings at their edges. Out-of-range and infinite doubles clamp to
 * the target type's ends, and NaN converts to zero. Every double, including both NaNs and both
 * zeros, gets a place in a total order. Integer sums stop at the type's limits instead of
 * wrapping.
 */
#include "platform/cast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tolvex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, ClampsAndTurnsNaNIntoZero) {
  using I64 = std::numeric_limits<std::int64_t>;
  using I32 = std::numeric_limits<std::int32_t>;
  EXPECT_EQ(saturating_cast<std::int64_t>(kNaN), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(kInf), I64::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-kInf), I64::min());
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), I64::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18), I64::min());
  // This is the largest double below 2^63 and it converts exactly; 9.3e18, just above that range,
  // clamps to the maximum.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(saturating_cast<std::int32_t>(3e9), I32::max());
  // Fractions are cut toward zero, so -2.7 gives -2 and 2.7 gives 2.
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.7), -2);
  EXPECT_EQ(saturating_cast<std::int32_t>(2.7), 2);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-5.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(5e9), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
}

TEST(TotalOrder, SortsEveryDoubleIncludingNaNAndSignedZeros) {
  // NaNs are placed by their sign bit, so -NaN sorts below -infinity, NaN sorts above infinity,
  // and -0.0 sorts before 0.0.
  std::vector<double> v = {1.0, kNaN, -0.0, -kInf, 0.0, -kNaN, kInf, -1.0, 5e-324};
  std::sort(v.begin(), v.end(), total_less);
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -kInf);
  EXPECT_EQ(v[2], -1.0);
  EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
  EXPECT_EQ(v[5], 5e-324);
  EXPECT_EQ(v[6], 1.0);
  EXPECT_EQ(v[7], kInf);
  EXPECT_TRUE(std::isnan(v[8]) && !std::signbit(v[8]));
  EXPECT_EQ(total_cmp(-0.0, 0.0), -1);
  EXPECT_EQ(total_cmp(kNaN, kNaN), 0);
}

TEST(BitsKey, KeepsOrMergesTheTwoZeros) {
  // bits_key keeps the two zeros apart by their bit patterns, while the merged key treats them as
  // one; other values get the same key either way.
  EXPECT_NE(bits_key(-0.0), bits_key(0.0));
  EXPECT_EQ(bits_key_zero_merged(-0.0), bits_key_zero_merged(0.0));
  EXPECT_EQ(bits_key(1.5), bits_key_zero_merged(1.5));
  EXPECT_NE(bits_key(1.0), bits_key(std::nextafter(1.0, 2.0)));
}

TEST(SaturatingAdd, ClampsAtEitherEndInsteadOfWrapping) {
  using I64 = std::numeric_limits<std::int64_t>;
  struct Case {
    std::int64_t a, b, sum;
  };
  // The max plus min case shows that mixed signs add exactly, because their true sum fits.
  for (const Case& c : {Case{2, 3, 5}, Case{-2, -3, -5}, Case{I64::max(), 1, I64::max()},
                        Case{I64::max() - 1, 1, I64::max()}, Case{I64::min(), -1, I64::min()},
                        Case{I64::min(), 1, I64::min() + 1}, Case{I64::max(), I64::min(), -1},
                        Case{1, I64::max(), I64::max()}}) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  }
  EXPECT_EQ(saturating_add<std::int32_t>(std::numeric_limits<std::int32_t>::max(), 7),
            std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace tolvex
