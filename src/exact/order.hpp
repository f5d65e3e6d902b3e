#pragma once
// Exact ordering of points of any kinds: along a direction, lexicographically, and the
// collinearity of three points. None means that an implicit point involved has weight
// exactly zero.

#include <array>
#include <compare>
#include <optional>

#include "exact/expansion.hpp"
#include "exact/interval.hpp"
#include "exact/point.hpp"
#include "exact/sign.hpp"

namespace tolvex::exact {

// The sign of (q - p) . (b - a): Positive when a comes before b travelling from p
// towards q, Zero when both lie in one plane perpendicular to q - p.
std::optional<Sign> cmp_along(const Point3& p, const Point3& q, const Point3& a, const Point3& b);

// A point's homogeneous forms worked out once for many comparisons: the interval forms at
// once, the exact ones on first need. It refers to its point, which must outlive it, and
// belongs to one thread at a time.
class HomForms {
 public:
  explicit HomForms(const Point3& p) : point_(&p), intervals_(p.hom<Interval>()) {}
  const Point3& point() const { return *point_; }
  const std::array<Interval, 4>& intervals() const { return intervals_; }
  const std::array<Expansion, 4>& expansions() const {
    if (!expansions_) expansions_ = point_->hom<Expansion>();
    return *expansions_;
  }

 private:
  const Point3* point_;
  std::array<Interval, 4> intervals_;
  mutable std::optional<std::array<Expansion, 4>> expansions_;
};

// cmp_along over prepared forms: sorting points along a line compares each of them many
// times, and equal points leave the interval filter undecided every time.
std::optional<Sign> cmp_along(const HomForms& p, const HomForms& q, const HomForms& a, const HomForms& b);

// a against b by x, then y, then z.
std::optional<std::strong_ordering> lex_cmp(const Point3& a, const Point3& b);

// Whether the three points lie on one line.
std::optional<bool> collinear(const Point3& a, const Point3& b, const Point3& c);
// The same over prepared forms: one point tested against many segments, as the pieces of
// a facet's constraints are found, is prepared once.
std::optional<bool> collinear(const HomForms& a, const HomForms& b, const HomForms& c);

}  // namespace tolvex::exact
