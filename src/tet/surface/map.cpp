#include "tet/surface/map.hpp"

#include <limits>

namespace tolvex::tet::surface {

geom::P2 Map::to_chart(const V3& p) const {
  return std::visit([&](const auto& m) { return m.to_chart(p); }, kind);
}

Map::V3 Map::lift(const geom::P2& q) const {
  // A plane chart lifts onto its plane exactly as it reads the size field; the curved
  // charts lift onto their surfaces, where the size field is read too.
  return size_point(q);
}

Map::V3 Map::size_point(const geom::P2& q) const {
  if (const Chart* c = chart()) return c->on_facets(q[0], q[1]);
  if (const auto* u = std::get_if<Unroll>(&kind)) return u->lift(q);
  return std::get<Stereo>(kind).lift(q);
}

double Map::stretch(const geom::P2& q) const {
  if (const auto* u = std::get_if<Unroll>(&kind)) return u->stretch(q);
  if (const auto* s = std::get_if<Stereo>(&kind)) return s->stretch(q);
  return 1.0;
}

double Map::cap(const geom::P2& q) const {
  if (const auto* u = std::get_if<Unroll>(&kind)) return u->cap(q);
  return std::numeric_limits<double>::infinity();
}

}  // namespace tolvex::tet::surface
