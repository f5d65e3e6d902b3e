#pragma once
// The moves of builder objects, and the names by which the builder's callers hand objects
// back to it.

#include <cstdint>
#include <expected>
#include <variant>

#include "geom/faceted.hpp"
#include "platform/error.hpp"

namespace tolvex::front {

// A move of a solid or sheet. The order of the alternatives is the order of the kinds.
struct Transform {
  struct Translate {
    geom::Vec3 offset{};
  };
  // By `angle` radians, counter-clockwise about `axis` through `point`.
  struct Rotate {
    double angle = 0.0;
    geom::Vec3 axis{};
    geom::Vec3 point{};
  };
  // In the plane through `point` with normal `normal`.
  struct Mirror {
    geom::Vec3 normal{};
    geom::Vec3 point{};
  };
  // Componentwise by `factors` about `centre`.
  struct Stretch {
    geom::Vec3 factors{};
    geom::Vec3 centre{};
  };
  using Kind = std::variant<Translate, Rotate, Mirror, Stretch>;
  Kind kind = Translate{};

  // The moved point. Meant for the moves that apply() accepts.
  geom::Vec3 point(const geom::Vec3& p) const;

  // The moved body through the geometry kernel. Fails, with the body untouched, for a
  // rotation axis or mirror normal that is zero or not finite ("a rotation axis must be a
  // nonzero vector", "a mirror normal must be a nonzero vector"), stretch factors that
  // are zero or not finite ("stretch factors [2.0, 0.0, 1.0] must be finite and
  // nonzero"), and any other number that is not finite ("a rotation angle must be
  // finite, got NaN").
  std::expected<geom::Faceted, Error> apply(const geom::Faceted& body) const;

  // The checks of apply() alone.
  std::expected<void, Error> check() const;
};

// A solid named by (region, index) or a sheet by (index, tag), as the builder handed it
// out; only the index is used to find the object.
struct Object {
  bool is_sheet = false;
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  static Object solid(std::uint32_t region, std::uint32_t index) { return {false, region, index}; }
  static Object sheet(std::uint32_t index, std::uint32_t tag) { return {true, index, tag}; }
  friend bool operator==(const Object&, const Object&) = default;
};

}  // namespace tolvex::front
