#pragma once
// The last check of a run, on the mesh it is about to hand out as a success: whatever went
// wrong upstream (faces of touching solids that cross instead of meeting, above all), a mesh
// whose tetrahedra overlap, whose regions do not close, whose faces are not those of its
// tetrahedra or whose faces towards the outside cross others or lie inside tetrahedra must
// come back as a failure that says where, never as a mesh. The checks are combinatorial, so exact, and linear in
// the mesh: every use of a triangle or an edge is met in the list of its smallest corner.
// Only the last two are geometric (exact too): of faces that cross, which reads the faces
// alone, and of faces that lie inside tetrahedra, which reads every tetrahedron once.

#include <optional>

#include "tet/finish/complex.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/error.hpp"

namespace tolvex::tet {

// The first fault of a finished complex whose tetrahedra are all positive (unsound_tets
// finds none; their orientation is decided exactly there), in this order:
// - a triangle on more than two tetrahedra (NotFinished, fault SharedTriangle, at the
//   triangle's centroid, the region of its first tetrahedron in slot order);
// - a triangle whose two tetrahedra lie on the same side of it, so that they overlap: two
//   positive tetrahedra that turn it the same way (NotFinished, fault Overlap, likewise);
// - an open region: its faces (those between two different regions, counted for each side
//   but the outside) use an edge an odd number of times (NotClosed, at the smaller point
//   of the edge);
// - a face that does not lie on one tetrahedron of each region on its sides and on none
//   else (none of the outside; two of a region on both sides), or a triangle on one
//   tetrahedron or between tetrahedra of two regions that no face lists (NotFinished,
//   fault Unmatched, at the triangle's centroid, the region that misses it, else the
//   region of a tetrahedron holding it): a region with a hole there, or tetrahedra that
//   end where no face says so.
// - when none of those is found, the fault of crossing_fault, then that of covered_fault.
// Among faults of one kind the first is the one whose smallest point id is least; its
// count is that of its region. None for a sound complex.
std::optional<MeshError> finished_fault(const finish::Complex& complex);

// The faces towards the outside (a region on one side, the outside on the other) that meet
// a face of another region, or another face towards the outside of their own region,
// improperly, decided exactly: anywhere but at shared corners and along a shared edge that
// does not fold back (csg::improper_pairs). Two regions pressed through each other across a
// gap between them cross so, and so do the walls of one region folded over each other,
// while the faces of a sound complex meet only properly. NotFinished, fault Crossing where
// a face crosses one of another region, else fault Folded, at the centroid of the first
// such face by its corners in ascending order, its count that of the faces of that region
// crossing so. Expects a complex that finished_fault's other checks pass, whose triangles
// towards the outside are all faces.
std::optional<MeshError> crossing_fault(const finish::Complex& complex);

// The faces towards the outside whose centroid lies strictly inside a tetrahedron, decided
// exactly: a triangle on one tetrahedron with another on its outer side, where the two
// overlap. The walls of a narrow pocket of the outside that passed each other, each meshed
// onto its own surface, do not cross, yet leave the pocket covered by the tetrahedra of both
// its sides.
// A centroid on the boundary of another tetrahedron is no fault here: the two touch
// without overlapping. NotFinished, fault Covered, at the centroid of the first such face
// by its corners in ascending order, its count that of the faces of that region covered
// so. Expects a complex that finished_fault's other checks pass.
std::optional<MeshError> covered_fault(const finish::Complex& complex);

// The faults of a surface-only mesh, in this order: a region whose faces use an edge more
// than twice where its wedges round the edge overlap (NotFinished, fault SharedEdge, at the
// smaller point of the edge; where the region's faces touch along a line, as at a tangent
// contact, and its wedges there only meet, the edge lies on four of its triangles, as in
// a volume mesh of the region), then an odd number of times (NotClosed), counted as for a
// complex; then faces that meet others
// improperly (csg::improper_pairs): NotFinished, fault Crossing where a face crosses one
// between other regions, else fault Folded, at the centroid of the first such face, its
// count that of the faces of its region crossing so (a face's region is its first side
// that is one).
std::optional<MeshError> surface_fault(const SurfaceMesh& mesh);

}  // namespace tolvex::tet
