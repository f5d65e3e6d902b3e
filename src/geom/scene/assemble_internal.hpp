#pragma once
// Helpers shared by the scene assembly's files in this folder.

#include <cstddef>
#include <optional>
#include <vector>

#include "geom/scene/scene.hpp"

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

}  // namespace tolvex::geom::detail
