#pragma once
// The solids that are not straight extrusions: a ruled loft between two closed rings, a
// round pipe swept along a polyline with rotation-minimising frames and mitred bends, a
// helical wire built as such a pipe, and the revolve builder, which checks the user's
// arguments, picks the angular steps and leaves the sweep itself to revolve_at. Every solid comes back with the
// identity frame and outward triangles; a failed check comes back as an invalid-input
// error carrying its message, and nothing is built.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "geom/faceted.hpp"
#include "geom/build/polygon.hpp"
#include "geom/build/profile.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

// Vertex i of the first ring joined to vertex i of the second; the caps are fans about
// the rings' centroids, planes where the rings are flat.
std::expected<Faceted, Error> loft(std::span<const Vec3> first, std::span<const Vec3> second);

// A tube of `segments` points per cross-section circle of the given radius about the path,
// mitred at every bend. Its surfaces are one tube per segment, in path order, then the
// start and end caps.
std::expected<Faceted, Error> pipe(std::span<const Vec3> path, std::uint64_t segments, double radius);

// A wire of radius wire_radius along the helix about the +z axis through centre, starting
// in +x, turning counter-clockwise seen from +z and rising by pitch per turn.
std::expected<Faceted, Error> helix(const Vec3& centre, std::uint64_t points_per_turn, std::uint64_t tube_segments,
                                    double radius, double pitch, double turns, double wire_radius);

// The profile (x the distance from the axis, y the position along it) turned by `angle`
// radians about the axis through axis_point; a whole turn for angle 2π.
std::expected<Faceted, Error> revolve(std::span<const Point2> vertices, std::span<const ProfileEdge> edges,
                                      const Vec3& axis_point, const Vec3& axis_dir, std::optional<double> target_size,
                                      std::uint64_t min_segments, double angle, double tolerance);

}  // namespace tolvex::geom
