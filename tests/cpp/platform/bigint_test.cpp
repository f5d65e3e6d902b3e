/*
 * Checks BigUint against GMP. The small struct Z imports a BigUint's limbs into an mpz_t, so each
 * result can be compared with GMP's arithmetic on the same operands. Random operands built from
 * whole 64-bit limbs, many of them zero or all ones, drive thousands of sums, products, shifts,
 * differences and comparisons. Every nonzero result must also keep a nonzero top limb.
 */
#include "platform/bigint.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/error.hpp"

namespace tolvex {
namespace {

// Reference values through GMP's integer type.
struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  explicit Z(const BigUint& b) {
    mpz_init(v);
    const auto& l = b.limbs();
    // Limbs are imported least significant first (order -1), one 64-bit word each in native byte
    // order; an empty limb list leaves GMP's zero.
    if (!l.empty()) mpz_import(v, l.size(), -1, sizeof(std::uint64_t), 0, 0, l.data());
  }
  // Copying is deleted because a copy would share the mpz_t's storage, and both destructors would
  // then clear it.
  Z(const Z&) = delete;
  ~Z() { mpz_clear(v); }
  bool operator==(const Z& o) const { return mpz_cmp(v, o.v) == 0; }
};

// Builds a number of 0 to 5 limbs by shifting in one limb at a time, most significant first, so a
// leading zero limb gives a shorter value.
BigUint random_big(std::mt19937_64& rng) {
  const int limbs = std::uniform_int_distribution<int>(0, 5)(rng);
  BigUint r;
  for (int i = 0; i < limbs; ++i) {
    std::uint64_t limb = rng();
    if (rng() % 4 == 0) limb = 0;  // runs of zero limbs
    if (rng() % 4 == 0) limb = ~std::uint64_t{0};
    r = (r << 64) + BigUint(limb);
  }
  return r;
}

TEST(BigUint, SmallValues) {
  EXPECT_TRUE(BigUint().is_zero());
  EXPECT_TRUE(BigUint(0).is_zero());
  EXPECT_EQ(BigUint(12).trailing_zeros(), 2u);
  EXPECT_EQ(BigUint(12).bit_length(), 4u);
  EXPECT_EQ(BigUint().bit_length(), 0u);
  EXPECT_EQ(BigUint(5) - BigUint(5), BigUint());
  EXPECT_EQ((BigUint(1) << 200) >> 200, BigUint(1));
  EXPECT_EQ((BigUint(1) << 200).bit_length(), 201u);
  EXPECT_EQ((BigUint(1) << 200).trailing_zeros(), 200u);
  EXPECT_EQ((BigUint(3) << 130).leading_u64(), std::uint64_t{3} << 62);
  EXPECT_EQ(BigUint(3).leading_u64(), 3u);
  // 2^130+1 has 131 bits, so its top 64 bits are a 1 followed by 63 zeros, and the low 1 falls
  // below them.
  EXPECT_EQ(((BigUint(1) << 130) + BigUint(1)).leading_u64(), std::uint64_t{1} << 63);
  EXPECT_EQ(BigUint(7) >> 3, BigUint());
  EXPECT_EQ(BigUint(7) >> 1000, BigUint());
  EXPECT_LT(BigUint(7), BigUint(1) << 64);
  EXPECT_EQ(compare(BigUint(9), BigUint(9)), 0);
  EXPECT_THROW(BigUint(3) - BigUint(4), InternalError);
}

TEST(BigUint, RandomOperationsMatchGmp) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 3000; ++i) {
    const BigUint a = random_big(rng), b = random_big(rng);
    const std::uint64_t n = rng() % 300;
    Z za(a), zb(b), want;
    mpz_add(want.v, za.v, zb.v);
    ASSERT_TRUE(Z(a + b) == want);
    mpz_mul(want.v, za.v, zb.v);
    ASSERT_TRUE(Z(a * b) == want);
    mpz_mul_2exp(want.v, za.v, n);
    ASSERT_TRUE(Z(a << n) == want);
    mpz_fdiv_q_2exp(want.v, za.v, n);
    ASSERT_TRUE(Z(a >> n) == want);
    const int c = mpz_cmp(za.v, zb.v);
    ASSERT_EQ(compare(a, b), (c > 0) - (c < 0));
    // Subtraction is checked only when a >= b, because a smaller minuend throws.
    if (c >= 0) {
      mpz_sub(want.v, za.v, zb.v);
      ASSERT_TRUE(Z(a - b) == want);
    }
    ASSERT_EQ(a.bit_length(), a.is_zero() ? 0u : mpz_sizeinbase(za.v, 2));
    if (!a.is_zero()) { ASSERT_EQ(a.trailing_zeros(), mpz_scan1(za.v, 0)); }
    // want may hold the difference by now, so a >> n is computed again before its low limb is
    // compared with bits_from(n).
    mpz_fdiv_q_2exp(want.v, za.v, n);
    ASSERT_EQ(a.bits_from(n), mpz_getlimbn(want.v, 0)) << "low limb of a >> n";
    // No leading zero limb survives any operation.
    for (const BigUint& r : {a + b, a * b, a << n, a >> n}) {
      if (!r.is_zero()) { ASSERT_NE(r.limbs().back(), 0u); }
    }
  }
}

}  // namespace
}  // namespace tolvex
