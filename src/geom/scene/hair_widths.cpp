/*
 * Builds each width from the corners' box diagonal and floors it at the one before, so the snap's
 * tolerance bounds them all from below.
 */
#include "geom/scene/hair_widths.hpp"

#include <cmath>

#include "geom/scene/assemble_internal.hpp"
#include "geom/vec.hpp"

namespace tolvex::geom {

HairWidths hair_widths(const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  // An inverted or NaN corner counts as empty, so size is zero and every width rests on the
  // tolerance alone.
  const bool empty = !(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2]);
  const double size = empty ? 0.0 : vec::dist(lo, hi);
  HairWidths w;
  w.tol = detail::snap_tolerance(lo, hi);
  w.size = size;
  w.one = std::fmax(kOneWall * size, w.tol);
  w.rounding = w.one > kOneWall * size;
  w.hair = std::fmax(kHair * size, w.one);
  w.bound = std::fmax(kMeasured * size, w.hair);
  w.measured = w.bound + w.one;
  return w;
}

}  // namespace tolvex::geom
