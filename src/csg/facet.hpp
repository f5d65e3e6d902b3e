#pragma once
// A flat polygon with holes given by explicit points: the record of every flat face of a
// solid or sheet. Nothing here checks planarity or simplicity (the builders guarantee
// them); the axis it is projected along and its convexity are decided exactly.

#include <optional>
#include <utility>
#include <vector>

#include "csg/tri.hpp"

namespace tolvex::csg {

class PlanarFacet {
 public:
  // Throws InternalError when the outer loop has fewer than three points.
  explicit PlanarFacet(std::vector<Vec3> outer);
  // Also throws when a hole loop has fewer than three points (the outer loop is checked
  // first).
  static PlanarFacet with_holes(std::vector<Vec3> outer, std::vector<std::vector<Vec3>> holes);

  const std::vector<Vec3>& outer() const { return outer_; }
  const std::vector<std::vector<Vec3>>& holes() const { return holes_; }

  // Every loop listed backwards; the holes keep their order.
  PlanarFacet reversed() const;
  // The outer loop counterclockwise seen from the tip of dir, every hole clockwise.
  PlanarFacet wound_about(const Vec3& dir) const;
  // The axis to drop and the exact orientation of the outer loop with it dropped.
  std::pair<Axis, Sign> projection_axis() const;
  // No holes and no corner of the outer loop turning against the loop's orientation.
  bool is_convex() const;
  // The fan (p0, p_i, p_i+1) of the outer loop.
  std::vector<Tri> fan_tris() const;

  friend bool operator==(const PlanarFacet&, const PlanarFacet&) = default;

 private:
  PlanarFacet(std::vector<Vec3> outer, std::vector<std::vector<Vec3>> holes)
      : outer_(std::move(outer)), holes_(std::move(holes)) {}
  std::vector<Vec3> outer_;
  std::vector<std::vector<Vec3>> holes_;
};

namespace detail {

// The sign of the loop's area with the axis dropped, from doubles with an error bound;
// none when the bound does not settle it (near zero, overflow, NaN).
std::optional<Sign> loop_area_sign_filtered(const std::vector<Vec3>& loop, Axis axis);
// The same sign from exact sums.
Sign loop_area_sign_exact(const std::vector<Vec3>& loop, Axis axis);

}  // namespace detail

// Twice the area vector of a closed loop (Newell's method), summed in loop order with the
// closing edge last; zero for fewer than two points.
Vec3 newell_normal(const std::vector<Vec3>& loop);

}  // namespace tolvex::csg
