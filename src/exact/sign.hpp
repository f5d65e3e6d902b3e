#pragma once
// The answer of every exact predicate, and the axis a planar problem drops.

#include <cstdint>
#include <optional>

namespace tolvex::exact {

enum class Sign : std::uint8_t { Negative = 0, Zero = 1, Positive = 2 };

// Zero when either is Zero; Positive when equal; Negative otherwise.
constexpr Sign operator*(Sign a, Sign b) {
  if (a == Sign::Zero || b == Sign::Zero) return Sign::Zero;
  return a == b ? Sign::Positive : Sign::Negative;
}

// Exchanges Negative and Positive, keeps Zero.
constexpr Sign flip(Sign s) {
  return s == Sign::Negative ? Sign::Positive : s == Sign::Positive ? Sign::Negative : Sign::Zero;
}

// The sign of a double: above 0 Positive, below 0 Negative, otherwise (zeros, NaN) Zero.
constexpr Sign sign_of(double x) {
  return x > 0 ? Sign::Positive : x < 0 ? Sign::Negative : Sign::Zero;
}

enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };

}  // namespace tolvex::exact
