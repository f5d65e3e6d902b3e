#pragma once
// Open flat sheets: a disc, a rectangle and a polygon with holes. Each has one plane kind
// and one flat facet covering all its triangles, wound counter-clockwise about the plane
// normal, and keeps its corner points (where its outline turns sharply) in `points`.

#include <cstdint>
#include <expected>
#include <span>

#include "geom/faceted.hpp"
#include "geom/build/polygon.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

// A disc about c spanned by the perpendicular radius vectors a and b; normal a × b.
std::expected<Faceted, Error> sheet_disk(const Vec3& c, const Vec3& a, const Vec3& b, std::uint64_t segments);
// The parallelogram c, c + e_u, c + e_u + e_v, c + e_v; its four corners are its points.
Faceted sheet_rect(const Vec3& c, const Vec3& e_u, const Vec3& e_v);
// A polygon with holes in the plane o + x·u + y·v; normal u × v.
std::expected<Faceted, Error> sheet_polygon(std::span<const Point2> outer, std::span<const Ring> holes,
                                            const Vec3& o, const Vec3& u, const Vec3& v);

}  // namespace tolvex::geom
