/*
 * Measures each edge of a list in order, giving the straight-line length between its two end
 * points and their midpoint, in vectors parallel to the edge list.
 */
#include "topo/math.hpp"

#include <cmath>

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::topo {

EdgeGeom edge_geom(std::span<const std::array<std::uint32_t, 2>> edges, std::span<const std::array<double, 3>> points) {
  EdgeGeom out;
  out.lengths.resize(edges.size());
  out.midpoints.resize(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto [a, b] = edges[e];
    // Both ends are checked before any coordinate is read, so a bad id throws instead of reading
    // past the points.
    if (a >= points.size() || b >= points.size()) {
      throw_internal(format("index out of range: edge ({}, {}) with {} points", a, b, points.size()));
    }
    const auto& pa = points[a];
    const auto& pb = points[b];
    const double dx = pb[0] - pa[0];
    const double dy = pb[1] - pa[1];
    const double dz = pb[2] - pa[2];
    out.lengths[e] = std::sqrt(dx * dx + dy * dy + dz * dz);
    out.midpoints[e] = {(pa[0] + pb[0]) * 0.5, (pa[1] + pb[1]) * 0.5, (pa[2] + pb[2]) * 0.5};
  }
  return out;
}

}  // namespace tolvex::topo
