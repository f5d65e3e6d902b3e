#include "tet/surface/map.hpp"

#include <limits>

namespace tolvex::tet::surface {

geom::P2 Map::to_chart(const V3& p) const {
  return std::visit([&](const auto& m) { return m.to_chart(p); }, kind);
}

Map::V3 Map::lift(const geom::P2& q) const {
  // A plane chart lifts onto its plane exactly as it reads the size field.
  return size_point(q);
}

Map::V3 Map::size_point(const geom::P2& q) const {
  return std::visit([&](const auto& m) { return m.on_facets(q[0], q[1]); }, kind);
}

double Map::stretch(const geom::P2&) const { return 1.0; }

double Map::cap(const geom::P2&) const { return std::numeric_limits<double>::infinity(); }

}  // namespace tolvex::tet::surface
