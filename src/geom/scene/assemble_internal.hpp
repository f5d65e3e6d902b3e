#pragma once
// Helpers shared by the scene assembly's files in this folder.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <optional>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/planar.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene/sides.hpp"

#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom::detail {

// Indexes that the complex's own invariants keep in range.
using tolvex::checked;
using tolvex::index_out_of_range;

// The first solid or sheet with a coordinate that is not finite ("a coordinate is not
// finite"), else the first the kernel cannot take (range_problem: a coordinate too large,
// a box too small), as its error: the scene is refused before
// anything is snapped or cut, as the snap's and the weld's tolerances and every rounded
// measure hold their meaning only inside the kernel's range (exact/range.hpp).
std::optional<AssembleError> out_of_range_input(const Scene& scene);

// While one lives, assemblies started on this thread have every piece ask for its own
// solid's winding numbers instead of once per patch of clean triangles, and walk every
// solid's box instead of the grid of boxes: the general form that tests hold the patches
// and the grid to.
class PieceByPiece {
 public:
  PieceByPiece();
  ~PieceByPiece();
  PieceByPiece(const PieceByPiece&) = delete;
  PieceByPiece& operator=(const PieceByPiece&) = delete;
  static bool active();

 private:
  bool was_;
};

// Per arrangement input, the winding numbers of its own solid beside it where a patch of
// clean triangles settles them for all its members at once; none elsewhere.
std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> own_windings_by_patch(
    const std::vector<csg::PlanarInput>& inputs, const std::vector<Src>& srcs, const csg::Arrangement& arr,
    const SideInputs& in);

}  // namespace tolvex::geom::detail
