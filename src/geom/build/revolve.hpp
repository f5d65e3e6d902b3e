#pragma once
// Closed plane profiles swept about an axis through a list of angles. Every triangle keeps
// the exact surface of the profile piece it comes from: a line gives a plane, cylinder or
// cone, an arc a sphere or torus, a spline a surface of revolution; a partial sweep is
// closed by two flat end caps.
//
// A profile point (r, z) at angle θ sits at O + z·A + r·(cos θ·X + sin θ·Y), Y = A × X; a
// point with r = 0 is O + z·A at every angle, so the axis is never split into copies.

#include <expected>
#include <optional>
#include <span>

#include "geom/faceted.hpp"
#include "geom/build/polygon.hpp"
#include "geom/build/profile.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

// The profile swept through ascending `angles` (radians); with `full` the last angle joins
// back to the first. The sampling settings go to profile_pieces unchanged. The result has
// the identity frame and is wound outward whichever way the profile runs.
std::expected<Faceted, Error> revolve_at(std::span<const Point2> vertices, std::span<const ProfileEdge> edges,
                                         const Vec3& origin, const Vec3& axis, const Vec3& reference,
                                         std::span<const double> angles, bool full,
                                         std::optional<double> target_size, double tolerance);

}  // namespace tolvex::geom
