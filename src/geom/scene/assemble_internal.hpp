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

// The first solid or sheet holding a coordinate that is not finite, as its error: no
// exact decision can be taken about such a point, so the scene is refused before
// anything is snapped or cut.
std::optional<AssembleError> non_finite_input(const Scene& scene);

}  // namespace tolvex::geom::detail
