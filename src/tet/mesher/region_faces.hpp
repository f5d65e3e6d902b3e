#pragma once
// The boundary triangles of one volume region, turned to face into it, each with the
// region on its other side.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "brep/brep.hpp"
#include "tet/finish/complex.hpp"
#include "tet/mesh.hpp"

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

// The faces of a complex as the regions' fills took them. Where two faces hold one
// triangle and a region lies on the far side of each towards the other (the pair that
// region_faces_beyond cancels for it), the region has no thickness there and no
// tetrahedron of it holds the triangle: the regions beyond the two faces meet there, as
// where two solids touch. The pair becomes one face between those two regions, turned and
// labelled as the first of the two; it goes when they are one region (which fills through
// it, as it cancels the pair too) or when each face has the other's far region behind it.
// Two faces hold one triangle only where its three corners are model vertices or edge
// samples (`classes`, indexed by point id); a triangle held by more than two faces stays
// as it is.
void join_coincident_faces(std::vector<finish::Face>& faces, std::span<const PointClass> classes);

}  // namespace tolvex::tet
