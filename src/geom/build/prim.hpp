#pragma once
// The closed parametric solids of the kernel (box, wedge, frustum, torus, icosphere and
// the iso-grid cylinder and frustum), the checks and orientation of a user's indexed
// mesh, and two small services the other builders share. Every solid comes back with the
// identity frame, outward triangles, one surface kind per face and one flat facet per
// planar face; a failed argument check comes back as an invalid-input error carrying the
// builder's message, and nothing is built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "csg/tri.hpp"
#include "geom/build/polygon.hpp"
#include "geom/faceted.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

// The most triangles one builder call makes: user counts (levels, segments, rows) are
// checked against it before anything is allocated.
inline constexpr double kMaxBuilderTriangles = 33554432.0;  // 2^25

// The peak memory of assembling a model, per triangle of its solids (an icosphere of
// 0.33 million triangles peaks at 1.8 KB each), with a margin.
inline constexpr double kAssemblyBytesPerTriangle = 4000.0;

// Triangles that cost the assembly more than their count: fans about one corner (a cap
// about its centre, a cone's side about its tip), whose long thin triangles every
// placement and classification crosses, and the pairs of fan triangles of different
// facets, whose boxes all meet at the corner and which the assembly tests one by one.
// Cylinders of 10^3 to 10^5 segments, two fans of n beside 2n side triangles, peak at
// 5 to 10 KB per triangle; cones of 10^3 and 2 10^3, with a tip of n facets, at 70 and 80
// KB per segment.
struct Fans {
  double triangles = 0.0;
  double pairs = 0.0;
};
inline constexpr double kFanBytesPerTriangle = 12000.0;
inline constexpr double kFanBytesPerPair = 64.0;

// The fans of caps of n triangles each, and of a tip of n facets when `tip`.
Fans fans_of(double n, int caps, bool tip);

// An invalid-input error when `triangles` exceeds kMaxBuilderTriangles (or is NaN), or when
// assembling them (and the `fans` among them) would take more memory than this process
// can use; the latter names the count to lower (`fewer`: "segments", "subdivisions", ...).
std::expected<void, Error> check_triangle_budget(std::string_view what, double triangles,
                                                 std::string_view fewer = "segments", const Fans& fans = {});

// An invalid-input error when a builder's finite coordinates (`points`) or lengths (radii,
// heights, axis and offset components) lie beyond exact::kMaxCoordinate in magnitude, or
// when the shape they span (the box of the points, widened to the largest length) is
// nonzero but smaller than exact::kMinExtent: the measures a builder takes in doubles
// (squared lengths, normals, parity rays) lose their meaning there, and the kernel would
// refuse the solid anyway. Values that are not finite are left to the builder's own checks.
std::expected<void, Error> check_builder_range(std::span<const Vec3> points, std::initializer_list<double> lengths);
// The plane points of a profile (and its holes) as (x, y, 0), for check_builder_range.
std::vector<Vec3> in_plane(std::span<const Point2> outer, std::span<const Ring> holes = {});

// Σ a · (b × c) / 6 over the triangles: positive for a closed set wound outward.
double signed_volume(std::span<const csg::Tri> tris);

// Two unit vectors (u, v) with (u, v, axis/|axis|) right-handed and orthonormal; u is
// built from the coordinate axis of the axis's smallest absolute component.
std::expected<std::pair<Vec3, Vec3>, Error> orthonormal_basis(const Vec3& axis);

std::expected<Faceted, Error> solid_box(const Vec3& min, const Vec3& max);
std::expected<Faceted, Error> wedge(const Vec3& origin, double dx, double dy, double dz, double top_x);
// A cone frustum from the bottom centre `base` along `axis` (its length the height);
// r1 = r2 is the plain cylinder, r2 = 0 a cone.
std::expected<Faceted, Error> frustum(const Vec3& base, const Vec3& axis, std::uint64_t segments, double r1,
                                      double r2);
std::expected<Faceted, Error> torus(const Vec3& centre, const Vec3& axis, std::uint64_t segments,
                                    std::uint64_t ring_segments, double major_radius, double minor_radius);
std::expected<Faceted, Error> icosphere(const Vec3& centre, std::uint64_t level, double radius);

// Cylinder and frustum whose side wall is a grid of `segments` columns by `rows` rings.
// Their check of the grid's counts, which comes before that of the radii, on its own for a
// caller that checks more before building.
std::expected<void, Error> check_iso_counts(std::size_t segments, std::size_t rows);
std::expected<Faceted, Error> cylinder_iso(const Vec3& base, const Vec3& axis, std::size_t segments,
                                           std::size_t rows, double radius);
std::expected<Faceted, Error> frustum_iso(const Vec3& base, const Vec3& axis, std::size_t segments, std::size_t rows,
                                          double r1, double r2);

// A user's indexed triangle mesh as a closed solid: every triangle turned outward by the
// sign of the total signed volume (never triangle by triangle), then welded and grouped
// into faces at a 40 degree crease. An index that names no point is invalid input.
std::expected<Faceted, Error> mesh_solid(std::span<const Vec3> points,
                                         std::span<const std::array<std::uint32_t, 3>> triangles);

}  // namespace tolvex::geom
