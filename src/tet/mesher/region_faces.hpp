#pragma once
// The boundary triangles of one volume region, turned to face into it, each with the
// region on its other side.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "brep/brep.hpp"

namespace tolvex::tet {

using RegionFace = std::pair<std::array<std::uint32_t, 3>, std::uint32_t>;

// The triangles of every face that bounds `region`, in face order, each with the region
// on its open side: a face's triangles as stored where the region is its back, reversed
// where it is its front, both ways (reversed first) where it is both. Each comes with the
// region beyond it. Two triangles over the same three points from two different faces,
// in opposite orientations, cancel: the region lies on both sides of that place. Faces
// beyond the shorter of the two lists are not read.
std::vector<RegionFace> region_faces_beyond(std::span<const brep::Face> faces,
                                            std::span<const std::vector<std::array<std::uint32_t, 3>>> face_tris,
                                            std::uint32_t region);

}  // namespace tolvex::tet
