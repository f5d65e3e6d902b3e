#pragma once
// Measures shared by the element geometries of both mesh kinds.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvex::topo {

struct EdgeGeom {
  std::vector<double> lengths;
  std::vector<std::array<double, 3>> midpoints;
};

// Length and midpoint of every edge (a, b), in order. An id not below the point count is
// a broken invariant.
EdgeGeom edge_geom(std::span<const std::array<std::uint32_t, 2>> edges, std::span<const std::array<double, 3>> points);

}  // namespace tolvex::topo
