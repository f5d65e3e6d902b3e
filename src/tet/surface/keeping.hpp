#pragma once
// The surface mesher: from a B-rep model to a boundary triangle mesh that every volume
// region can keep. Every model edge is sampled, every face meshed, and then rounds
// repeat in which each region whose boundary changed checks it against its Delaunay
// tetrahedralization, the boundary is edited where edges are missing, and the faces
// whose edges changed are meshed again, until no region misses an edge, 40 rounds of
// edits have passed, a round's edits change no face, a check finds the very edges missing
// that the check before it found, or the misses grow three checks running.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/surface/checks.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {
struct MeshParams;
class DomainTree;
}  // namespace tolvex::tet

namespace tolvex::tet::surface {

// The edges a successful run still leaves missing: the error to tell when a region that
// misses them cannot be filled (Missing with its places, `stalled` unless the misses
// grew), and those regions ascending.
struct Unmended {
  BoundaryError::Missing error;
  std::vector<std::uint32_t> regions;
};

// Each checked region's tetrahedralization, by region id.
using KeptRegions = std::map<std::uint32_t, volume::Kept>;

// The boundary of all faces and the tetrahedralization that each checked region (every
// region other than 0 next to a face) kept, for the constrained tetrahedralization of
// the regions to start from. Records the stages "surface.faces" and
// "surface.segment_check" per pass, a debug event "surface.round" per pass, and at
// success the statistics "surface.split_rounds" and "surface.segments_missing".
// Fails with an error of a face mesher (Curved, Empty, Periodic, or Samples once 8
// rounds of extra samples are spent) or with Broken from the broken-face test.
//
// A success may still hand on regions that miss edges: the rounds end when a round's
// edits change no face (no later check could find anything new), when a check finds the
// same edges missing as the check before it (the edits between mended none; info event
// "surface.stalled"), after 40 rounds, or when the count of missing edges grew at three
// checks in a row, and the constrained fill can
// often close such a region all the same. `unmended`, when given, then receives where
// they are (Missing, `stalled` unless the count grew), so that a region that cannot be
// filled is told as the surface fault it comes from. With `flip_splits` (and not
// `past_growth`), the first time the count grows so the rounds go on with the splits
// inside faces flipping their neighbours (Rounds::flip_splits, info event
// "surface.flip_splits"), and end at the next such growth. With `past_growth` the rounds
// run on through growing misses, to the round limit or until no edit is left: misses near
// a thin wall often grow for a few rounds before they fall; misses that grew at three
// checks in a row to more than four times the fewest of the run end it as growth all the
// same, since edits that feed them make every round dearer. With `inside_walls` the walls
// of a thin part of a region take partners across it (see facing_internal.hpp), as the
// walls of a thin void always do; with `horn_pairs` too, every point of two walls that
// close in on each other at a tangent contact gets its partner on the other wall,
// conflicting or not (round_edits).
std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> boundary_keeping(
    const brep::Model& model, const DomainTree& tree, const MeshParams& params,
    std::optional<Unmended>* unmended = nullptr, bool past_growth = false, bool inside_walls = false,
    bool horn_pairs = false, bool flip_splits = false);

}  // namespace tolvex::tet::surface
