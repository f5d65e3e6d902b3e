#pragma once
// The segments of a planar straight-line picture that cross or touch another of its
// segments, decided by exact orientations. A face drawn in a distorting chart can have
// boundary chords that cross although the curves they stand for do not; such a picture
// cannot be triangulated, and the caller decides what to do about the segments named.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "geom/cdt2.hpp"

namespace tolvex::tet::surface {

// Ascending indices, each once, of the segments that cross another one properly, have an
// end point strictly inside another (a T-junction) or overlap it collinearly. Segments
// sharing an end point index are never compared, and two that only meet at end points of
// equal coordinates but different indices do not cross. A segment with a non-finite end
// point crosses nothing. Throws InternalError for an index beyond the points.
std::vector<std::size_t> crossings(std::span<const geom::P2> points,
                                   std::span<const std::pair<std::size_t, std::size_t>> segments);

}  // namespace tolvex::tet::surface
