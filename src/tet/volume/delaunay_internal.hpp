#pragma once
// Helpers shared by the construction and the update of a Delaunay tetrahedralization.

#include <optional>
#include <span>
#include <string_view>

#include "tet/volume/delaunay.hpp"

namespace tolvex::tet::volume::delaunay {

// p with every -0.0 turned into +0.0 (adding +0.0 does exactly that under round to
// nearest and leaves every other value as it is). The symbolic in-sphere rule ranks
// coordinates in the IEEE total order, where -0.0 lies below +0.0, so without this two
// points at one place would count as distinct points and the later one would be forced
// into the mesh beside the earlier one, leaving a cavity that is not star-shaped. With it,
// points at one place are duplicates and the later takes the earlier one's place.
inline Point without_negative_zero(const Point& p) { return {p[0] + 0.0, p[1] + 0.0, p[2] + 0.0}; }

// The invalid-input error of the first of the points (named "{what} {index}") with a
// coordinate that is not finite or beyond exact::kMaxCoordinate, if any.
std::optional<tolvex::Error> out_of_range(std::span<const Point> points, std::string_view what);

}  // namespace tolvex::tet::volume::delaunay
