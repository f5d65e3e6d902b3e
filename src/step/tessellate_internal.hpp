#pragma once

// Shared between the two halves of the face tessellation only.

#include <array>
#include <optional>

#include "step/tessellate.hpp"

namespace tolvex::step {

// The border of a closed surface's whole parameter domain as one loop, or none when the
// surface does not close (each direction must be periodic or end in a pole at both
// ends, and one must be periodic). A periodic direction d spans [start[d], start[d] +
// period), start[d] being the domain's own start when it is NaN.
std::optional<Loop> whole_surface(const Surface& s, double chord, std::array<double, 2> start);

}  // namespace tolvex::step
