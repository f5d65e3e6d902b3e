#pragma once
// Private helpers of the NURBS modules; never included from outside src/geom.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geom/nurbs/nurbs_error.hpp"

namespace tolvex::geom::detail {

// Two doubles side by side: each lane gets exactly the IEEE operations its scalar would,
// since nothing here may fuse or reorder them (no contraction, no fast math).
typedef double Pair __attribute__((vector_size(16)));

// The checks of NurbsSurface::try_new in their order; none when the arguments make a
// valid surface.
std::optional<NurbsError> check_surface(const std::array<std::size_t, 2>& degrees,
                                        const std::array<std::vector<double>, 2>& knots,
                                        const std::array<std::size_t, 2>& counts, std::size_t n_controls,
                                        std::span<const double> weights);

}  // namespace tolvex::geom::detail
