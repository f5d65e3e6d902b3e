#pragma once
// The edits of one boundary round: where a region's Delaunay tetrahedralization lacks a
// boundary segment, the segment's model edge gets a new sample inside it; where it lacks
// an edge inside a face, the edge is flipped or split in the face mesh. Faces along edges
// that got samples are meshed again, or, when curved, get the sample inserted into their
// mesh in place, so that the next check can succeed.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/surface/checks.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/periodic.hpp"
#include "tet/surface/rounds.hpp"

namespace tolvex::tet::surface {

// The key of a segment: its two end points in a fixed order (by the bit patterns of x,
// then y, then z, the smaller first), coordinates by their bits.
SegmentKey segment_key(const Point& a, const Point& b);

// Whether flipping the edge a-b of the triangles (a, b, c) and (b, a, d) to c-d keeps the
// face along its wall: false when the pair lies along one wall (its triangles within 60
// degrees of each other) and a new triangle turns more than 60 degrees from both. Beside a
// rim, two triangles that meet at a rim point each reach up the wall, and their flip joins
// the rim points on either side of it in a triangle of three rim points, which lies across
// the face beyond the rim (a cylinder's bottom) instead of on the wall.
bool flip_keeps_to_wall(const Point& a, const Point& b, const Point& c, const Point& d);

// The inside edits: for each missing edge inside a face, in order, a flip in the face
// mesh when the check marked the edge for one, no earlier flip of these edits made it,
// and the flip keeps the face on its wall (it moves the face no further off its surface
// than a wall of another face lies behind or before it: on a thin curved wall the other
// diagonal can sag through the wall); otherwise, when the edge is longer than a fifth of
// the size at its middle, a split at the carrier surface's point nearest its middle (or,
// when that folds a triangle, at the middle itself), whose point joins the face's inside
// points (with Rounds::flip_splits, its neighbours are then flipped to the Delaunay
// property as an in-place segment split's are). In place of that split, the points inside
// the edge's diametral sphere that lie on a wall facing the face across a thin void
// (facing_internal.hpp), away from model edges, get their partners: the face's points
// nearest them, inserted into the triangles they fall in and joining the inside points;
// when none of them can be inserted, the edge is split. An edge of a periodic copy is
// edited on the original's mesh (found through `index`, which exists whenever some face
// is a copy); an edge of a face in `new_faces` that is not `curved` is left alone, since
// the face is meshed again. A split that cannot be made records the debug event
// "surface.split". Returns the faces edited, in order of editing (repeats possible).
std::vector<std::size_t> edit_inside(Rounds& rounds, const Boundary& boundary,
                                     std::span<const volume::Check::FaceEdge> inside,
                                     std::span<const std::size_t> new_faces, const std::vector<bool>& curved,
                                     const PointIndex* index);

// The round edits: a new sample in every missing segment of a model edge, where the edge
// faces the deepest point inside the segment's diametral sphere that lies on a wall facing
// a face along the edge across a thin void (when that falls within [0.1, 0.9] of the
// segment), else at the projection of the point deepest inside the sphere (clamped to
// [0.2, 0.8] of the segment) or at its middle; samples re-spaced and periodic classes synchronised;
// the inside edits; in-place splits (with local Delaunay flips that keep each face on
// its wall) in curved faces when no periodic class exists; with Rounds::horn_pairs (and no
// periodic class), partners for every free point of two curved walls that close in on each
// other at a tangent contact, where they stand closer than a tenth of the edge length.
// Returns the faces to mesh again and the faces edited in place, and forgets the missing
// counts of their regions.
Edited round_edits(const Boundary& boundary, const Missed& missed, Rounds& rounds);

}  // namespace tolvex::tet::surface
