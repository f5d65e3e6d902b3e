#pragma once

// Shared between the files of the entity decoder only.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "step/entities.hpp"

namespace tolvex::step {

// The product names and absolute placements of the file's shape representations,
// built once before the solid walk.
struct Decoder::Tables {
  std::unordered_map<std::uint32_t, std::string> names;
  std::unordered_map<std::uint32_t, geom::Frame> frames;
};

}  // namespace tolvex::step
