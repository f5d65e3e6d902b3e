#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/improve.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

namespace {

using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;

}  // namespace

std::optional<double> Improver::star_quality(std::uint32_t v, std::span<const std::uint32_t> tets,
                                             const Point& position, double threshold) const {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::uint32_t t : tets) {
    const auto q = corners_with(t, v, position);
    if (!(orient3d(q[0].data(), q[1].data(), q[2].data(), q[3].data()) > 0.0)) return std::nullopt;
    const double m = tet_min_dihedral(q[0], q[1], q[2], q[3]);
    if (!(m > threshold)) return std::nullopt;
    smallest = std::fmin(smallest, m);
  }
  // No boundary triangle of v may turn over, whatever the tetrahedra say: a face without
  // a tetrahedron behind it (a sheet outside every solid) has only this test.
  const Complex& c = *complex_;
  for (std::uint32_t f : checked(faces_of_, v)) {
    if (!face_alive_[f]) continue;
    const auto& fv = c.faces[f].vertices;
    const Point& a = c.points[fv[0]];
    const Point& b = c.points[fv[1]];
    const Point& d = c.points[fv[2]];
    const Point& a2 = fv[0] == v ? position : a;
    const Point& b2 = fv[1] == v ? position : b;
    const Point& d2 = fv[2] == v ? position : d;
    if (!(dot(cross(sub(b, a), sub(d, a)), cross(sub(b2, a2), sub(d2, a2))) > 0.0)) return std::nullopt;
  }
  return smallest;
}

}  // namespace tolvex::tet::finish
