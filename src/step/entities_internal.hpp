#pragma once

// Shared between the files of the entity decoder only.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "step/entities.hpp"

namespace tolvex::step {

// The product names and absolute placements of the file's shape representations,
// built once before the solid walk.
struct Decoder::Tables {
  std::unordered_map<std::uint32_t, std::string> names;
  // Every placement of a representation in the assembly root, one per occurrence: a part
  // used several times (bolts, nuts) is placed by several transformed relationships.
  std::unordered_map<std::uint32_t, std::vector<geom::Frame>> frames;
  // Placements beyond kMaxOccurrences that were left out, by representation.
  std::unordered_map<std::uint32_t, std::size_t> dropped;
};

// The most placements one representation gets: a chain of parts each used twice
// doubles the count per level, and a file must not multiply its solids without end.
inline constexpr std::size_t kMaxOccurrences = 4096;

}  // namespace tolvex::step
