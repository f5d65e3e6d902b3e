#pragma once
// The classification inside the boolean, open to the tests.

#include <cstdint>
#include <expected>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/tri.hpp"

namespace tolvex::csg::detail {

enum class Where : std::uint8_t { Inside, Outside, OnSame, OnOpposite };

// Where each piece of the arrangement of A followed by B lies relative to the other
// solid, pieces numbered through the triangulations in order: by connected groups (as
// the boolean does) or piece by piece.
std::expected<std::vector<Where>, ArrangeError> piece_places(const std::vector<Tri>& a, const std::vector<Tri>& b,
                                                             bool by_groups);

}  // namespace tolvex::csg::detail
