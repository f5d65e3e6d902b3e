#pragma once
// Arbitrary-precision unsigned integers: the mantissas of the exact binary numbers that
// take over when a floating-point expansion would leave the safe exponent range. The
// limb arithmetic is GMP's; only bigint.cpp sees it.

#include <compare>
#include <cstdint>
#include <vector>

namespace tolvex {

class BigUint {
 public:
  BigUint() = default;
  explicit BigUint(std::uint64_t v) {
    if (v != 0) limbs_.push_back(v);
  }

  bool is_zero() const { return limbs_.empty(); }
  // Number of significant bits; 0 for zero.
  std::uint64_t bit_length() const;
  // Number of zero bits below the lowest set bit; 0 for zero.
  std::uint64_t trailing_zeros() const;
  // The low 64 bits of this >> shift.
  std::uint64_t bits_from(std::uint64_t shift) const;
  // The leading (up to) 64 bits: this >> max(bit_length - 64, 0).
  std::uint64_t leading_u64() const;

  // Little-endian 64-bit limbs, no leading zero limb (zero has none).
  const std::vector<std::uint64_t>& limbs() const { return limbs_; }

  friend BigUint operator+(const BigUint& a, const BigUint& b);
  // a - b; requires a >= b.
  friend BigUint operator-(const BigUint& a, const BigUint& b);
  friend BigUint operator*(const BigUint& a, const BigUint& b);
  friend BigUint operator<<(const BigUint& a, std::uint64_t n);
  friend BigUint operator>>(const BigUint& a, std::uint64_t n);
  friend std::strong_ordering operator<=>(const BigUint& a, const BigUint& b);
  friend bool operator==(const BigUint& a, const BigUint& b) { return a.limbs_ == b.limbs_; }

 private:
  std::vector<std::uint64_t> limbs_;
  void trim();
};

// Three-way comparison of magnitudes, for callers that want -1, 0, 1.
int compare(const BigUint& a, const BigUint& b);

}  // namespace tolvex
