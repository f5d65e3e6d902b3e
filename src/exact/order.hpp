#pragma once
// Exact ordering of points of any kinds: along a direction, lexicographically, and the
// collinearity of three points. None means that an implicit point involved has weight
// exactly zero.

#include <compare>
#include <optional>

#include "exact/point.hpp"
#include "exact/sign.hpp"

namespace tolvex::exact {

// The sign of (q - p) . (b - a): Positive when a comes before b travelling from p
// towards q, Zero when both lie in one plane perpendicular to q - p.
std::optional<Sign> cmp_along(const Point3& p, const Point3& q, const Point3& a, const Point3& b);

// a against b by x, then y, then z.
std::optional<std::strong_ordering> lex_cmp(const Point3& a, const Point3& b);

// Whether the three points lie on one line.
std::optional<bool> collinear(const Point3& a, const Point3& b, const Point3& c);

}  // namespace tolvex::exact
