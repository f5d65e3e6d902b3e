#pragma once
// The checks a shape record passes before its builder runs: every value in its kind's
// range, refused with the kind, the field and the rule ("sphere: `radius` must be
// positive, got -1"), and the rings of a prism made simple.

#include <expected>
#include <vector>

#include "front/shapes.hpp"
#include "platform/error.hpp"

namespace tolvex::front {

// The first field of the record (in the kind's field order) whose value lies outside what
// its kind's builder takes. Prism rings are prism_rings' business.
std::expected<void, Error> check_ranges(const Shape::Kind& kind);

// A prism's outline and holes as its builder takes them: a ring that repeats its first
// point at its end is read as the closed ring without the repeat. Refused: a ring of
// fewer than three points, one that repeats any other point, crosses or touches itself or
// encloses no area; a hole that is not strictly inside the outline, or that overlaps
// another hole. Each text names the ring (`points`, `holes[i]`) and the point.
struct PrismRings {
  std::vector<Point2> outer;
  std::vector<Ring> holes;
};
std::expected<PrismRings, Error> prism_rings(const Shape::Prism& prism);

}  // namespace tolvex::front
