#include "tet/surface/strays.hpp"

#include <cmath>
#include <limits>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

constexpr std::uint32_t kNoFace = std::numeric_limits<std::uint32_t>::max();

}  // namespace

Strays::Strays(const brep::Model& model)
    : model_(model),
      index_(model.index()),
      face_of_(model.plc.triangles.size(), kNoFace),
      tol_(1e-9 * geom::vec::longest_side(model.plc.vertices, std::numeric_limits<double>::min())) {
  const auto& faces = model.brep.faces;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (const std::uint32_t t : faces[f].facets) checked(face_of_, t) = static_cast<std::uint32_t>(f);
  }
}

Point Strays::settle(std::size_t f, const Point& q) const {
  const auto own = [&](std::uint32_t t) { return checked(face_of_, t) == f; };
  const auto near = index_->nearest_where(q, own);
  if (!near) return q;
  const brep::Triangle& t = index_->triangles()[near->facet];
  const Point p = geom::closest_on_triangle(q, t[0], t[1], t[2]);
  const Point way = sub(q, p);
  const double len = norm(way);
  if (!(len > 2.0 * tol_)) return q;
  // Started a hair off p, so that a neighbour's facet meeting f's at p's own edge does
  // not count as passed through.
  const Point dir = scale(way, 1.0 / len);
  const auto other = [&](std::uint32_t t) { return checked(face_of_, t) != f; };
  return index_->first_along(geom::vec::add(p, scale(dir, tol_)), dir, len - tol_, other) ? p : q;
}

}  // namespace tolvex::tet::surface
