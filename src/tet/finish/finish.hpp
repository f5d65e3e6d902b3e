#pragma once
// Finishing of the merged tetrahedral complex of one meshing run: boundary points are
// snapped onto the exact model, bad tetrahedra repaired, the surface relaxed and dead
// records compacted away. The volume pipeline calls `finish_classified` once per run.

#include <cstdint>
#include <span>
#include <vector>

#include "brep/model.hpp"
#include "tet/finish/complex.hpp"
#include "tet/finish/shape.hpp"
#include "tet/params.hpp"

namespace tolvex::tet::finish {

struct FinishCounts {
  std::uint64_t flips_two_three = 0;
  std::uint64_t flips_three_two = 0;
  std::uint64_t flips_four_four = 0;
  std::uint64_t moves = 0;
  std::uint64_t bad_before = 0;  // live tetrahedra below 25 degrees after the first snap
  std::uint64_t bad_after = 0;   // the same before compaction
  std::uint64_t snap_left = 0;   // vertices still short of their model entity
  friend bool operator==(const FinishCounts&, const FinishCounts&) = default;
};

// Gives every `Interior` point whose boundary faces all carry one label the class `Face`
// of that label; a point on a face without a label, or on faces of different labels,
// keeps its class.
void classify_surface_points(Complex& complex);

// The vertices of every face lying on a face of a periodic pair, ascending, each once:
// they stay where they are so that the two meshes of a pair keep matching.
std::vector<std::uint32_t> pinned_vertices(const Complex& complex, std::span<const PeriodicPair> periodic);

// Finishes the complex in place: classification of surface points, merging of points
// that lie on one another (merge_coincident), snapping, repair, re-snapping of the points
// left short, relaxation and compaction, each timed as a "finish.*" stage of the run log.
// The number of points and the edge segments do not change: a merged point stays in the
// list, used by nothing. `pinned` is ascending without repeats. The points still short of their model
// entity at the end go to `left_out` when it is given. `hold` is what moves and peels are
// held to (see Hold).
FinishCounts finish(Complex& complex, const Shape& shape, std::span<const std::uint32_t> pinned,
                    std::vector<std::uint32_t>* left_out = nullptr, Hold hold = Hold::Nothing);

// The volume pipeline's finishing step: builds the model's shape (stage "finish.shape")
// and the pinned list, finishes, warns of points left off the model by more than the
// tolerances of `params` ("finish.snap"), and records the stage "finish.improve" (shape
// included) and the statistics "finish.snap_left", "finish.improve_flips",
// "finish.improve_moves", "finish.improve_bad_before" and "finish.improve_bad_after".
FinishCounts finish_classified(Complex& complex, const brep::Model& model, const MeshParams& params,
                               Hold hold = Hold::Nothing);

}  // namespace tolvex::tet::finish
