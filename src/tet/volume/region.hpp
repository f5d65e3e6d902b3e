#pragma once
// A region's boundary points kept tetrahedralized from one surface round to the next.

#include <array>
#include <vector>

#include "tet/volume/delaunay.hpp"

namespace tolvex::tet::volume {

// The Delaunay tetrahedralization of a region's boundary points as the last region check
// left it; the vertex of points[i] is i + 4.
struct Kept {
  std::vector<std::array<double, 3>> points;
  delaunay::Delaunay delaunay{std::span<const std::array<double, 3>>{}};
};

}  // namespace tolvex::tet::volume
