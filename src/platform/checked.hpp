#pragma once
// Indexing that an invariant of our own keeps in range: leaving the range is a broken
// invariant (InternalError), reported in the words of a bounds-checked access, never
// undefined behaviour.

#include <cstddef>

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex {

[[noreturn]] inline void index_out_of_range(std::size_t len, std::size_t index) {
  throw InternalError(format("index out of bounds: the len is {} but the index is {}", len, index));
}

// v[i] after checking i against v.size().
template <class V>
decltype(auto) checked(V& v, std::size_t i) {
  if (i >= v.size()) index_out_of_range(v.size(), i);
  return v[i];
}

}  // namespace tolvex
