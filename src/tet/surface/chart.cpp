#include "tet/surface/chart.hpp"

#include "geom/vec.hpp"

namespace tolvex::tet::surface {

using geom::vec::dot;
using geom::vec::sub;

Chart Chart::plane(const brep::Surface::Plane& plane) {
  return Chart{plane.origin, plane.u, plane.v, plane.normal, plane.normal};
}

geom::P2 Chart::to_chart(const V3& p) const {
  const V3 d = sub(p, origin);
  return {dot(u, d), dot(v, d)};
}

Chart::V3 Chart::on_facets(double x, double y) const {
  return {origin[0] + x * u[0] + y * v[0], origin[1] + x * u[1] + y * v[1], origin[2] + x * u[2] + y * v[2]};
}

}  // namespace tolvex::tet::surface
