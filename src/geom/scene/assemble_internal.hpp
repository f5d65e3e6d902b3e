#pragma once
// Helpers shared by the scene assembly's files in this folder.

#include <cstddef>
#include <optional>
#include <vector>

#include "geom/scene/scene.hpp"

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom::detail {

// An index that the complex's own invariants keep in range; leaving it is a broken
// invariant, reported in the words of a bounds-checked access.
[[noreturn]] inline void index_out_of_range(std::size_t len, std::size_t index) {
  throw InternalError(tolvex::format("index out of bounds: the len is {} but the index is {}", len, index));
}

template <class V>
decltype(auto) checked(V& v, std::size_t i) {
  if (i >= v.size()) index_out_of_range(v.size(), i);
  return v[i];
}

// The first solid or sheet holding a coordinate that is not finite, as its error: no
// exact decision can be taken about such a point, so the scene is refused before
// anything is snapped or cut.
std::optional<AssembleError> non_finite_input(const Scene& scene);

}  // namespace tolvex::geom::detail
