/*
 * Finds the region around a point by casting rays from it toward targets from csg::ray_target. The
 * facet index supplies the candidate facets near each ray, and each crossed wall flips the parity
 * of the regions on its two sides. The regions left crossed an odd number of times are the ones
 * around the point, and the smallest id is returned. A ray that meets a facet non-generically is
 * dropped, and the next target is tried.
 */
#include "tet/sizing/region.hpp"

#include <algorithm>
#include <cmath>

#include "brep/index.hpp"
#include "csg/classify.hpp"
#include "csg/tri.hpp"
#include "exact/orient.hpp"
#include "exact/point.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet {

namespace {

// The number of ray targets tried before giving up.
constexpr std::uint32_t kAttempts = 32;

// Adds id to the set when absent, removes it when present.
void toggle(std::vector<std::uint32_t>& set, std::uint32_t id) {
  const auto it = std::find(set.begin(), set.end(), id);
  if (it == set.end()) {
    set.push_back(id);
  } else {
    set.erase(it);
  }
}

}  // namespace

std::uint32_t region_at(const Walls& walls, const Point& box_min, const Point& box_max, const Point& p) {
  const brep::FacetBvh& index = *walls.index;
  const auto& facets = index.triangles();
  const csg::Box6 box{box_min[0], box_min[1], box_min[2], box_max[0], box_max[1], box_max[2]};
  // Facet boxes are widened a little so that rounding in the box test never drops a facet
  // the exact crossing test would count.
  const double pad = 1e-9 * csg::longest_side(box);
  const exact::Prepared3 q = exact::Prepared3::prepare(exact::Point3(p));
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint32_t> odd;
  for (std::uint32_t k = 0; k < kAttempts; ++k) {
    const Point target = csg::ray_target(k, p, box);
    candidates.clear();
    index.bvh().along_segment(p, target, candidates, pad);
    // No facet comes near the ray, so no wall is crossed and no region encloses p.
    if (candidates.empty()) return 0;
    odd.clear();
    bool generic = true;
    for (const std::uint32_t f : candidates) {
      const auto [r0, r1] = checked(walls.sides, f);
      // A facet with the same region on both sides is no wall, since crossing it changes no
      // parity.
      if (r0 == r1) continue;
      const auto& t = checked(facets, f);
      const auto [is_generic, sign] = csg::signed_crossing(q, target, csg::Tri{t[0], t[1], t[2]});
      if (!is_generic) {
        generic = false;
        break;
      }
      // A zero sign counts as no crossing.
      if (sign == 0) continue;
      // Region 0 means none, so it is never toggled.
      if (r0 != 0) toggle(odd, r0);
      if (r1 != 0) toggle(odd, r1);
    }
    // For example, crossing walls (1,2) and (2,0) toggles 1 and 2 in, then 2 out, leaving odd={1},
    // so the result is 1.
    if (generic) return odd.empty() ? 0 : *std::min_element(odd.begin(), odd.end());
  }
  throw InternalError(format("no generic ray target found in {} attempts", kAttempts));
}

}  // namespace tolvex::tet
