#pragma once
// The open sheets a caller describes by a kind name and a field mapping (internal walls,
// tagged patches): a parallelogram, a planar polygon with holes, a disc, or a NURBS
// patch, read by field name. The builder makes the faceted sheet from the record; only
// the NURBS patch's surface is built here, as it is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "front/value.hpp"
#include "geom/build/polygon.hpp"
#include "geom/faceted.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "platform/error.hpp"

namespace tolvex::front {

struct Sheet {
  // The points corner + s·u + t·v for s, t in [0, 1].
  struct Rect {
    geom::Vec3 corner{};
    geom::Vec3 u{};
    geom::Vec3 v{};
  };
  // The rings' point (x, y) lies at position + (x, y, 0).
  struct Polygon {
    std::vector<geom::Point2> points;
    geom::Vec3 position{};
    std::vector<geom::Ring> holes;
  };
  struct Disc {
    double radius = 0.0;
    geom::Vec3 center{};
    geom::Vec3 axis{0.0, 0.0, 1.0};
    std::uint64_t segments = 24;
  };
  // The surface and the sample counts per parameter direction for its tessellation.
  struct Nurbs {
    std::shared_ptr<const geom::NurbsSurface> surface;
    std::array<std::size_t, 2> samples{};
  };

  std::variant<Rect, Polygon, Disc, Nurbs> kind;

  // The record of kind "rect", "polygon", "disc" or "nurbs" read from `fields` by field
  // name. Every failure is invalid input: "unknown sheet \"Rect\"", "{kind}: {message}"
  // with the reader's message (every number must be finite), or for "nurbs" the message of
  // Sheet::nurbs without a prefix.
  static std::expected<Sheet, Error> of_kind(std::string_view kind, const Value& fields);

  // The NURBS patch of a control net (rows along the first parameter), its two degrees,
  // optional weights (one row per net row) and optional knot vectors (clamped uniform
  // when absent).
  static std::expected<Sheet, Error> nurbs(const std::vector<std::vector<geom::Vec3>>& ctrl,
                                           std::array<std::uint64_t, 2> degree,
                                           const std::optional<std::vector<std::vector<double>>>& weights,
                                           const std::optional<std::array<std::vector<double>, 2>>& knots);
};

}  // namespace tolvex::front
