#pragma once
// Conversions and orderings of doubles that stay defined for every input.

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace tolvex {

// Double to integer, truncating toward zero, saturating at the integer's range; NaN gives 0.
// A plain static_cast of an out-of-range double is undefined behaviour.
template <std::integral T>
constexpr T saturating_cast(double v) noexcept {
  using L = std::numeric_limits<T>;
  if (v != v) return 0;
  // 2^digits is exactly representable, unlike L::max() for 64-bit types.
  constexpr double upper = 2.0 * static_cast<double>(std::uint64_t{1} << (L::digits - 1));
  if (v >= upper) return L::max();
  if constexpr (L::is_signed) {
    if (v <= -upper) return L::min();
  } else {
    if (v <= 0.0) return 0;
  }
  return static_cast<T>(v);
}

// a + b clamped to the range of T instead of overflowing (cell keys one step beyond a
// saturated key stay at the end of the range).
template <std::signed_integral T>
constexpr T saturating_add(T a, T b) noexcept {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// IEEE 754 total order key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
constexpr std::int64_t total_key(double v) noexcept {
  auto bits = std::bit_cast<std::int64_t>(v);
  // Negative values have their magnitude bits flipped so that they order downwards.
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

// A strict weak order on all doubles, NaN included: safe as a std::sort comparator.
constexpr bool total_less(double a, double b) noexcept { return total_key(a) < total_key(b); }

// -1, 0 or 1 as a is below, equal to or above b in the total order.
constexpr int total_cmp(double a, double b) noexcept {
  auto ka = total_key(a), kb = total_key(b);
  return (ka > kb) - (ka < kb);
}

// Key of a double for hashing and equality: its bit pattern, so that -0.0 and +0.0 and
// the NaN payloads stay apart.
constexpr std::uint64_t bits_key(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }

// The same key with -0.0 folded onto +0.0, for the rules that merge the two zeros.
constexpr std::uint64_t bits_key_zero_merged(double v) noexcept {
  return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
}

}  // namespace tolvex
