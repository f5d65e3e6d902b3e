#pragma once
// A NURBS surface sampled into an open sheet, and a flat sheet swept along a vector into a
// closed solid with a bottom cap, a top cap and side walls.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>

#include "geom/faceted.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

class NurbsSurface;

// The surface's domain cut into segments[0] × segments[1] cells, two triangles a cell (a
// cell collapsed at a pole keeps only its non-degenerate triangle); its one surface kind
// holds a copy of the surface, and its points are the distinct images of the domain's
// corners.
std::expected<Faceted, Error> sheet_nurbs(const NurbsSurface& surface, std::array<std::size_t, 2> segments);

// The sheet's flat facets swept by `vector`, both caps and all walls facing outward. The
// outer loops' walls take `side` as their surface when it is given (the cylinder of a
// disc swept along its axis); every other wall gets its own plane. The frame is the
// sheet's; points are each sheet point and its copy moved by the vector.
std::expected<Faceted, Error> extrude_sheet(const Faceted& sheet, const Vec3& vector, std::optional<SurfaceKind> side);

}  // namespace tolvex::geom
