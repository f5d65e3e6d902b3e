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

using geom::vec::cross;
using geom::vec::dot;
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

Point Strays::front_normal(std::uint32_t t) const {
  const brep::Triangle& c = index_->triangles()[t];
  const Point n = cross(sub(c[1], c[0]), sub(c[2], c[0]));
  const brep::Face& face = checked(model_.brep.faces, checked(face_of_, t));
  return checked(model_.plc.regions, t)[0] == face.region_front ? n : scale(n, -1.0);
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
  const auto other = [&](std::uint32_t u) { return checked(face_of_, u) != f; };
  if (index_->first_along(geom::vec::add(p, scale(dir, tol_)), dir, len - tol_, other)) return p;

  // Nor may q pass the carrier of a face g as near as its own facets, where g's points go:
  // q must lie on the side of g's surface that p lies on of g's facets.
  const auto beside = index_->nearest_where(q, other);
  if (!beside || beside->value > 2.0 * len) return q;
  const std::uint32_t g = checked(face_of_, beside->facet);
  const auto on_g = [&](std::uint32_t u) { return checked(face_of_, u) == g; };
  const auto from_p = index_->nearest_where(p, on_g);
  if (!from_p) return q;
  const brep::Triangle& tp = index_->triangles()[from_p->facet];
  const double side_p = dot(sub(p, geom::closest_on_triangle(p, tp[0], tp[1], tp[2])), front_normal(from_p->facet));
  const brep::Face& face_g = checked(model_.brep.faces, g);
  const auto [c, n] = checked(model_.brep.surfaces, face_g.carrier).closest(q);
  // Only where g's surface runs over g itself: beyond g's bounds it says nothing.
  const auto under = index_->nearest_where(c, on_g);
  if (!under || under->value > len) return q;
  const double turn = dot(n, front_normal(under->facet));
  const double side_q = dot(sub(q, c), n) * (turn < 0.0 ? -1.0 : 1.0);
  const double scale_p = norm(front_normal(from_p->facet));
  if (!(std::fabs(side_p) > tol_ * scale_p) || !(std::fabs(side_q) > tol_)) return q;
  return (side_p > 0.0) != (side_q > 0.0) ? p : q;
}

}  // namespace tolvex::tet::surface
