#pragma once
// The angles through which the ring of a circular edge turns; front-internal.

#include <span>
#include <vector>

#include "geom/faceted.hpp"

namespace tolvex::front {

// The angles of a ring tool about a circular edge, the axis it turns about and whether
// it closes.
struct Turn {
  std::vector<double> angles;
  geom::Vec3 axis{};
  bool closed = false;
};

// The turn of the ring along the edge samples `pts` of the circle about the unit axis `a`
// through `c` with radius `r`, angles counted from the unit direction `u0` (square to a)
// towards a × u0. A full circle (last sample equal to the first) turns through the
// samples' angles in [0, 2π), sorted and without repeats, about a. An arc follows its
// samples without jumps, turned so that the angles ascend (about −a when the samples run
// the other way), and reaches s / r beyond each end.
Turn ring_turn(std::span<const geom::Vec3> pts, const geom::Vec3& c, const geom::Vec3& a, double r,
               const geom::Vec3& u0, double s);

}  // namespace tolvex::front
