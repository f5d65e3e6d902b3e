#pragma once
// What the front checks of a shape record beside its builders: values a builder would
// only assert on, named by kind, field and rule ("sphere: `radius` must be positive, got
// -1"), triangle indices before any is read, and the rings of a prism made simple. Each
// runs where the builder's own check would, so that the builders' other refusals keep
// their words and their order.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "front/shapes.hpp"
#include "platform/error.hpp"

namespace tolvex::front {

// The range errors of one kind: "{kind}: `{field}` {rule}".
class Rules {
 public:
  explicit Rules(std::string_view kind) : kind_(kind) {}

  // "must be positive, got {x}" unless x > 0 (NaN fails).
  std::expected<void, Error> positive(std::string_view field, double x) const;
  // "must be at least {least}, got {n}".
  std::expected<void, Error> at_least(std::string_view field, std::uint64_t n, std::uint64_t least) const;
  std::unexpected<Error> fail(std::string_view field, std::string_view rule) const;

 private:
  std::string_view kind_;
};

// Every index of `tris` names a point of `verts`: "triangles: `tris` must name points of
// `verts`: triangle {} names point {}, but there are only {}".
std::expected<void, Error> check_indices(const Shape::Triangles& s);

// A prism's outline and holes as its builder takes them: a ring that repeats its first
// point at its end is read as the closed ring without the repeat. Refused, after the
// builder's own checks of the frame and of rings without area (geom::check_extrusion,
// which the caller runs first): a ring that repeats any other point or crosses or
// touches itself; a hole that is not strictly inside the outline, or that overlaps
// another hole. Each text names the ring (`points`, `holes[i]`) and the point.
struct PrismRings {
  std::vector<Point2> outer;
  std::vector<Ring> holes;
};
std::expected<PrismRings, Error> prism_rings(const Shape::Prism& prism);

}  // namespace tolvex::front
