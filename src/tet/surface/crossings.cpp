/*
 * Finds the segments of a planar picture that cross another by placing each segment's bounding box
 * in a grid whose cell is near the median segment length. Only the pairs the grid reports are
 * tested, with exact orientations: proper crossings, an end point strictly inside the other
 * segment, and collinear overlaps all count. Hits are flagged per segment and returned in
 * ascending order.
 */
#include "tet/surface/crossings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/surface/box_grid_internal.hpp"

namespace tolvex::tet::surface {

using exact::Sign;
using geom::P2;

namespace {

bool finite(const P2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Whether c lies strictly between a and b, given that it lies on their line.
bool strictly_between(const P2& a, const P2& b, const P2& c) {
  const double ex = b[0] - a[0], ey = b[1] - a[1];
  // t is the dot product of c−a with b−a, so c lies strictly between the ends when 0 < t < |b−a|²;
  // for a=(0,0), b=(2,0), c=(1,0), t is 2 and the bound is 4.
  const double t = ex * (c[0] - a[0]) + ey * (c[1] - a[1]);
  return 0 < t && t < ex * ex + ey * ey;
}

bool opposite(Sign s, Sign t) {
  return (s == Sign::Negative && t == Sign::Positive) || (s == Sign::Positive && t == Sign::Negative);
}

bool cross(const P2& a, const P2& b, const P2& c, const P2& d) {
  const Sign o1 = geom::orient(a, b, c), o2 = geom::orient(a, b, d);
  const Sign o3 = geom::orient(c, d, a), o4 = geom::orient(c, d, b);
  // Strictly opposite signs on both lines mean a proper crossing; any remaining hit needs a zero
  // orientation, checked next.
  if (opposite(o1, o2) && opposite(o3, o4)) return true;
  return (o1 == Sign::Zero && strictly_between(a, b, c)) || (o2 == Sign::Zero && strictly_between(a, b, d)) ||
         (o3 == Sign::Zero && strictly_between(c, d, a)) || (o4 == Sign::Zero && strictly_between(c, d, b));
}

}  // namespace

std::vector<std::size_t> crossings(std::span<const P2> points,
                                   std::span<const std::pair<std::size_t, std::size_t>> segments) {
  for (const auto& [a, b] : segments) {
    if (a >= points.size() || b >= points.size()) {
      throw InternalError(
          tolvex::format("crossing segment {}-{} names a point beyond the {} points", a, b, points.size()));
    }
  }
  const std::size_t m = segments.size();
  if (m < 2) return {};
  if (m >= UINT32_MAX) throw InternalError("too many segments for 32-bit segment ids");

  // The median length as the cell: a segment then spans few cells and a cell holds few
  // segments.
  std::vector<double> lengths(m);
  for (std::size_t i = 0; i < m; ++i) {
    const P2& a = points[segments[i].first];
    const P2& b = points[segments[i].second];
    lengths[i] = std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  std::sort(lengths.begin(), lengths.end(), total_less);
  const double median = lengths[m / 2];
  // std::max with a NaN first argument returns NaN, so a NaN median needs its own check; both
  // cases and a zero median end at the tiny floor, so the cell is never zero or NaN.
  const double cell = std::isnan(median) ? 1e-300 : std::max(median, 1e-300);

  BoxGrid grid(cell);
  for (std::size_t i = 0; i < m; ++i) {
    const P2& a = points[segments[i].first];
    const P2& b = points[segments[i].second];
    // A segment with a non-finite end never enters the grid, so it is never paired.
    if (!finite(a) || !finite(b)) continue;
    grid.insert(static_cast<std::uint32_t>(i), grid.key_of(std::min(a[0], b[0]), std::min(a[1], b[1])),
                grid.key_of(std::max(a[0], b[0]), std::max(a[1], b[1])));
  }

  std::vector<std::uint8_t> hit(m, 0);
  grid.pairs([&](std::uint32_t i, std::uint32_t j) {
    // When both segments are already flagged, the test could change nothing, so it is skipped.
    if (i == j || (hit[i] && hit[j])) return;
    const auto [a, b] = segments[i];
    const auto [c, d] = segments[j];
    // Segments sharing an end point index always touch there, so they are never compared.
    if (a == c || a == d || b == c || b == d) return;
    if (cross(points[a], points[b], points[c], points[d])) hit[i] = hit[j] = 1;
  });
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < m; ++i) {
    if (hit[i]) out.push_back(i);
  }
  return out;
}

}  // namespace tolvex::tet::surface
