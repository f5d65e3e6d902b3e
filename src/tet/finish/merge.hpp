#pragma once
// Merging of points that lie on one another. Where two walls touch along a line (a ring
// round a ball or a rod), the meshes of both can each put a point of their own at one
// place of the line, apart only by the rounding of their surfaces' evaluations. The region
// in the wedge between the walls then reaches down to the two with an edge as short as
// that rounding, and every tetrahedron around the edge is flat: no flip or move mends it.
// Made one point, the two walls meet there, as they do at the line, and the tetrahedra
// around the edge go.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tet/finish/complex.hpp"

namespace tolvex::tet::finish {

// Contracts every edge of the complex no longer than `tolerance` whose contraction keeps
// the complex sound, edge by edge in ascending order of the smaller and then the larger
// end: one end (the one that goes) is replaced by the other in every tetrahedron and face,
// and the tetrahedra holding both are removed, keeping the order of the rest. An edge is
// contracted only when
// - no face of the complex holds both ends;
// - the end that goes is a face or interior point, not in `pinned` (ascending) and on no
//   edge segment; of two such ends the larger id goes;
// - the stars of the two ends share nothing but the star of the edge (the link condition
//   of Dey, Edelsbrunner, Guha and Nekhayev, 1999, with the outside as one more point), so
//   that no two tetrahedra or faces become one and no region pinches off;
// - no face of the end that goes becomes one of the other's;
// - every tetrahedron that takes the end that stays in place of the other stays positive.
// Points are never removed: the one that goes stays in the list, used by nothing. Answers
// the number of contracted edges.
std::size_t merge_coincident(Complex& complex, std::span<const std::uint32_t> pinned, double tolerance);

// The tolerance finishing merges at: 1e-12 of the diagonal of the points' box, below which
// the assembly of the model holds no two points apart.
double coincidence_tolerance(const Complex& complex);

}  // namespace tolvex::tet::finish
