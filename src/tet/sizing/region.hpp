#pragma once
// Which volume region holds a point, from the tagged complex alone: a ray from the point
// out of the model's box crosses each region's boundary an odd number of times exactly
// for the regions around the point. The sizing octree asks it at most once per cell.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvex::brep {
class FacetBvh;
}

namespace tolvex::tet {

using Point = std::array<double, 3>;

// The walls between regions: per triangle of the complex its two sides' regions (0 for
// none), and the model's facet index, whose facet ids are those triangle ids.
struct Walls {
  std::vector<std::array<std::uint32_t, 2>> sides;
  std::shared_ptr<const brep::FacetBvh> index;
};

// The region containing p (the smallest id crossed an odd number of times), 0 when none;
// box_min and box_max bound the model. Rays that graze an edge, a vertex or end on a
// facet's plane are thrown away; after 32 such rays it throws tolvex::InternalError
// "no generic ray target found in 32 attempts". Safe to call from many threads.
std::uint32_t region_at(const Walls& walls, const Point& box_min, const Point& box_max, const Point& p);

}  // namespace tolvex::tet
