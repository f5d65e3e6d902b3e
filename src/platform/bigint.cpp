/*
 * Implements BigUint arithmetic by passing the limb vectors' storage straight to GMP's low-level
 * mpn routines, which the static_assert makes valid by requiring GMP limbs to match 64-bit words.
 * Each operator sizes a fresh result for the worst case, lets mpn fill it, then trims leading zero
 * limbs. Keeping no leading zero limb is what lets comparison and equality order values by limb
 * count before looking at any limb.
 */
#include "platform/bigint.hpp"

#include <gmp.h>

#include <algorithm>
#include <bit>

#include "platform/error.hpp"

namespace tolvex {

static_assert(sizeof(mp_limb_t) == sizeof(std::uint64_t) && GMP_NUMB_BITS == 64,
              "the limb layout assumes 64-bit GMP limbs without nails");

namespace {

const mp_limb_t* ptr(const std::vector<std::uint64_t>& v) {
  return reinterpret_cast<const mp_limb_t*>(v.data());
}
mp_limb_t* ptr(std::vector<std::uint64_t>& v) { return reinterpret_cast<mp_limb_t*>(v.data()); }

// Ordering by length first holds only for trimmed operands. The empty check stands before mpn_cmp,
// which is given the shared length, and its sign is folded to -1, 0 or 1.
int cmp_limbs(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (a.empty()) return 0;
  int c = mpn_cmp(ptr(a), ptr(b), static_cast<mp_size_t>(a.size()));
  return (c > 0) - (c < 0);
}

}  // namespace

void BigUint::trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

std::uint64_t BigUint::bit_length() const {
  if (limbs_.empty()) return 0;
  // For limbs {x, 5}: 64 * 1 + (64 - 61) = 67.
  return 64 * (limbs_.size() - 1) + (64 - std::countl_zero(limbs_.back()));
}

std::uint64_t BigUint::trailing_zeros() const {
  if (limbs_.empty()) return 0;
  // A trimmed non-zero value ends in a non-zero limb, so mpn_scan1 always finds a set bit.
  return mpn_scan1(ptr(limbs_), 0);
}

std::uint64_t BigUint::bits_from(std::uint64_t shift) const {
  const std::uint64_t limb = shift / 64;
  const unsigned bit = static_cast<unsigned>(shift % 64);
  if (limb >= limbs_.size()) return 0;
  std::uint64_t v = limbs_[limb] >> bit;
  // The bit != 0 test keeps the shift by 64 - bit below 64, since a shift by 64 is undefined.
  // Shift 70 reads limb 1 from bit 6, topped up from limb 2.
  if (bit != 0 && limb + 1 < limbs_.size()) v |= limbs_[limb + 1] << (64 - bit);
  return v;
}

std::uint64_t BigUint::leading_u64() const {
  const std::uint64_t bits = bit_length();
  // With 67 bits this reads bits_from(3), the top 64 bits.
  return bits_from(bits > 64 ? bits - 64 : 0);
}

BigUint operator+(const BigUint& a, const BigUint& b) {
  // mpn_add needs its first operand at least as long as its second.
  const BigUint& big = a.limbs_.size() >= b.limbs_.size() ? a : b;
  const BigUint& small = a.limbs_.size() >= b.limbs_.size() ? b : a;
  if (small.limbs_.empty()) return big;
  BigUint r;
  // The extra limb takes the final carry and is trimmed away when that carry is 0.
  r.limbs_.resize(big.limbs_.size() + 1);
  mp_limb_t carry = mpn_add(ptr(r.limbs_), ptr(big.limbs_), static_cast<mp_size_t>(big.limbs_.size()),
                            ptr(small.limbs_), static_cast<mp_size_t>(small.limbs_.size()));
  r.limbs_.back() = carry;
  r.trim();
  return r;
}

BigUint operator-(const BigUint& a, const BigUint& b) {
  // After this check a has at least as many limbs as b, as mpn_sub requires, and no borrow is left
  // over.
  if (cmp_limbs(a.limbs_, b.limbs_) < 0) throw InternalError("big integer subtraction below zero");
  if (b.limbs_.empty()) return a;
  BigUint r;
  r.limbs_.resize(a.limbs_.size());
  mpn_sub(ptr(r.limbs_), ptr(a.limbs_), static_cast<mp_size_t>(a.limbs_.size()), ptr(b.limbs_),
          static_cast<mp_size_t>(b.limbs_.size()));
  r.trim();
  return r;
}

BigUint operator*(const BigUint& a, const BigUint& b) {
  if (a.limbs_.empty() || b.limbs_.empty()) return BigUint();
  const BigUint& big = a.limbs_.size() >= b.limbs_.size() ? a : b;
  const BigUint& small = a.limbs_.size() >= b.limbs_.size() ? b : a;
  BigUint r;
  // A product needs at most the sum of the operands' lengths. mpn_mul also wants the longer
  // operand first.
  r.limbs_.resize(big.limbs_.size() + small.limbs_.size());
  mpn_mul(ptr(r.limbs_), ptr(big.limbs_), static_cast<mp_size_t>(big.limbs_.size()), ptr(small.limbs_),
          static_cast<mp_size_t>(small.limbs_.size()));
  r.trim();
  return r;
}

BigUint operator<<(const BigUint& a, std::uint64_t n) {
  if (a.limbs_.empty() || n == 0) return a;
  const std::uint64_t whole = n / 64;
  const unsigned bit = static_cast<unsigned>(n % 64);
  BigUint r;
  // The low whole limbs stay zero, and one extra limb catches the bits pushed out of the top.
  r.limbs_.assign(whole + a.limbs_.size() + 1, 0);
  if (bit == 0) {
    std::copy(a.limbs_.begin(), a.limbs_.end(), r.limbs_.begin() + static_cast<std::ptrdiff_t>(whole));
  } else {
    mp_limb_t out = mpn_lshift(ptr(r.limbs_) + whole, ptr(a.limbs_), static_cast<mp_size_t>(a.limbs_.size()), bit);
    r.limbs_[whole + a.limbs_.size()] = out;
  }
  r.trim();
  return r;
}

BigUint operator>>(const BigUint& a, std::uint64_t n) {
  if (n == 0) return a;
  const std::uint64_t whole = n / 64;
  // Shifting out every limb leaves zero.
  if (whole >= a.limbs_.size()) return BigUint();
  const unsigned bit = static_cast<unsigned>(n % 64);
  const std::size_t len = a.limbs_.size() - whole;
  BigUint r;
  r.limbs_.resize(len);
  if (bit == 0) {
    std::copy(a.limbs_.begin() + static_cast<std::ptrdiff_t>(whole), a.limbs_.end(), r.limbs_.begin());
  } else {
    mpn_rshift(ptr(r.limbs_), ptr(a.limbs_) + whole, static_cast<mp_size_t>(len), bit);
  }
  r.trim();
  return r;
}

std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) {
  int c = cmp_limbs(a.limbs_, b.limbs_);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

int compare(const BigUint& a, const BigUint& b) { return cmp_limbs(a.limbs(), b.limbs()); }

}  // namespace tolvex
