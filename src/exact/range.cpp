/*
 * Checks values against the accepted window: each coordinate or length must be finite and at most
 * 2^128 in magnitude, and the extent of everything recorded must be zero or at least 2^-128.
 * RangeCheck records points and lengths one at a time, keeping the first refused value's message,
 * the box of the points and the longest length, and problem() reports that message before any
 * extent check.
 */
#include "exact/range.hpp"

#include <cmath>

#include "platform/fmt.hpp"

namespace tolvex::exact {

bool within_range(double x) { return std::fabs(x) <= kMaxCoordinate; }

std::optional<std::string> magnitude_problem(double x, std::string_view what) {
  // The finiteness test comes first, so a NaN or infinity, which within_range also refuses, gets
  // the not-finite message.
  if (!std::isfinite(x)) return tolvex::format("{} {:?} is not a finite number", what, x);
  if (!within_range(x)) {
    return tolvex::format(
        "{} {:?} is beyond 2^128 (about 3.4e38) in magnitude, where the kernel's arithmetic does not reach: scale "
        "the model down",
        what, x);
  }
  return std::nullopt;
}

std::optional<std::string> coordinate_problem(double x) {
  if (within_range(x)) return std::nullopt;
  return magnitude_problem(x, "coordinate");
}

std::optional<std::string> extent_problem(double extent) {
  if (extent > 0.0 && extent < kMinExtent) {
    return tolvex::format(
        "spans only {:?} (the largest side of its box), below 2^-128 (about 2.9e-39), where the kernel's "
        "arithmetic does not reach: scale the model up",
        extent);
  }
  return std::nullopt;
}

void RangeCheck::add(const Vec3& p) {
  for (int k = 0; k < 3; ++k) {
    // The message is made only for a refused coordinate; a NaN fails both comparisons
    // below, as std::fmin and std::fmax pass it over.
    if (!first_ && !within_range(p[k])) first_ = coordinate_problem(p[k]);
    if (p[k] < lo_[k]) lo_[k] = p[k];
    if (p[k] > hi_[k]) hi_[k] = p[k];
  }
  any_ = true;
}

void RangeCheck::add_length(double x) {
  if (!first_) first_ = magnitude_problem(x, "length");
  longest_ = std::fmax(longest_, std::fabs(x));
}

std::optional<std::string> RangeCheck::problem(std::string_view subject) const {
  if (first_) return first_;
  double extent = longest_;
  if (any_) {
    // Without any point the box still holds its inverted starting bounds, so only the longest
    // length counts; for points (0,0,0) and (1,2,0) the extent is 2.
    for (int k = 0; k < 3; ++k) extent = std::fmax(extent, hi_[k] - lo_[k]);
  }
  if (auto small = extent_problem(extent)) return tolvex::format("{} {}", subject, *small);
  return std::nullopt;
}

std::optional<std::string> range_problem(std::span<const Vec3> points, std::string_view subject) {
  RangeCheck check;
  for (const Vec3& p : points) check.add(p);
  return check.problem(subject);
}

}  // namespace tolvex::exact
