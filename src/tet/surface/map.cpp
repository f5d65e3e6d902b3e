#include "tet/surface/map.hpp"

#include <cmath>
#include <limits>

namespace tolvex::tet::surface {

geom::P2 Map::to_chart(const V3& p) const {
  return std::visit([&](const auto& m) { return m.to_chart(p); }, kind);
}

Map::V3 Map::lift(const geom::P2& q) const {
  // A plane chart lifts onto its plane exactly as it reads the size field; the curved
  // charts lift onto their surfaces, where the size field is read too. A facet chart
  // reads the size on its facets and lifts from there onto the carrier surface.
  const Chart* c = chart();
  if (c != nullptr && c->has_facets()) return c->lift(q[0], q[1]);
  return size_point(q);
}

Map::V3 Map::size_point(const geom::P2& q) const {
  if (const Chart* c = chart()) return c->on_facets(q[0], q[1]);
  if (const auto* u = std::get_if<Unroll>(&kind)) return u->lift(q);
  return std::get<Stereo>(kind).lift(q);
}

double Map::stretch(const geom::P2& q) const {
  if (const Chart* c = chart()) {
    if (!c->has_facets()) return 1.0;
    // A facet seen at a slant in the chart shows its lengths shortened by its cosine; the
    // clamp keeps a facet seen nearly edge-on from asking for vanishing elements.
    const double cosine = (*c->facets)[c->locate_full(q[0], q[1]).facet].cosine;
    return std::fmin(std::fmax(cosine, 0.25), 1.0);
  }
  if (const auto* u = std::get_if<Unroll>(&kind)) return u->stretch(q);
  if (const auto* s = std::get_if<Stereo>(&kind)) return s->stretch(q);
  return 1.0;
}

bool Map::covers(const geom::P2& q) const {
  const Chart* c = chart();
  if (c == nullptr || !c->has_facets()) return true;
  return c->locate_full(q[0], q[1]).inside;
}

double Map::cap(const geom::P2& q) const {
  if (const auto* u = std::get_if<Unroll>(&kind)) return u->cap(q);
  return std::numeric_limits<double>::infinity();
}

}  // namespace tolvex::tet::surface
