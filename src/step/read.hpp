#pragma once

// The one entry of the STEP import: the text of an exchange file read into faceted
// bodies, one per solid, every failure of any stage told in one line.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "step/tessellate.hpp"

namespace tolvex::step {

struct Reading {
  std::vector<Body> bodies;   // in file units: no coordinate is scaled
  double length_unit = 0.001; // metres per file length unit
};

// Parses, decodes and tessellates. The message is "at byte {}: {}" for a syntax error,
// "#{}: {}" (instance id, reason) for a decoding or tessellation error, and "no solid
// (MANIFOLD_SOLID_BREP) in the file" when no solid with a face is found.
std::expected<Reading, std::string> read(std::string_view text, std::size_t segments, double chord);

}  // namespace tolvex::step
