#include "tet/finish/shape.hpp"

#include <algorithm>

#include "geom/index/tube.hpp"
#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "tet/curve/kinds.hpp"

namespace tolvex::tet::finish {

namespace {

using geom::vec::add;
using geom::vec::dot;
using geom::vec::scale;
using geom::vec::sub;

std::optional<BrepShape::EdgeCurve> make_edge_curve(const brep::Brep& brep, const brep::Edge& edge) {
  if (!curve::PolylineCurve::make(edge.points)) return std::nullopt;
  std::unique_ptr<curve::Curve> c = curve::edge_curve(brep.surfaces, edge);
  if (!c) return std::nullopt;
  const double length = c->length();
  const std::size_t n = std::max<std::size_t>(edge.points.size(), 16);
  const std::size_t steps = 4 * n;
  std::vector<curve::ArcSample> table;
  table.reserve(steps + 1);
  // Every entry, the last included, is computed as L i / 4n so that the table's arc
  // lengths are the same numbers wherever they are rebuilt.
  for (std::size_t i = 0; i <= steps; ++i) {
    const double s = (length * static_cast<double>(i)) / static_cast<double>(steps);
    table.push_back({s, c->point_at(s)});
  }
  return BrepShape::EdgeCurve{std::move(c), std::move(table)};
}

}  // namespace

BrepShape::BrepShape(const brep::Brep& brep) : brep_(&brep) {
  edges_ = parallel_map(brep.edges.size(), [&](std::size_t e) { return make_edge_curve(brep, brep.edges[e]); });
  smooth_.resize(brep.edges.size());
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const brep::Edge& edge = brep.edges[e];
    smooth_[e] = curve::PolylineCurve::make(edge.points).has_value() && edge.curve.tag() != brep::Curve::kPolyline;
  }
  // Where a plane meets a curved face along a closed curve, the curve's one vertex is a
  // point of the complex on the facets, as far off the curve as the facets sag; it goes
  // onto the curve with the edge's other points.
  constexpr std::uint32_t kMany = kNoId - 1;
  closing_.assign(brep.vertices.size(), kNoId);
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const brep::Edge& edge = brep.edges[e];
    const bool closed = edge.start == edge.end && smooth_[e] && edges_[e].has_value();
    for (const std::uint32_t v : {edge.start, edge.end}) {
      if (v >= closing_.size()) continue;
      closing_[v] = closing_[v] == kNoId && closed ? static_cast<std::uint32_t>(e) : kMany;
      if (edge.start == edge.end) break;
    }
  }
  for (std::uint32_t& e : closing_) {
    if (e == kMany) e = kNoId;
  }
}

const brep::Surface* BrepShape::carrier(PointClass entity) const {
  if (entity.kind != PointClass::Face || entity.id >= brep_->faces.size()) return nullptr;
  const std::uint32_t c = brep_->faces[entity.id].carrier;
  return c < brep_->surfaces.size() ? &brep_->surfaces[c] : nullptr;
}

std::optional<Point> BrepShape::project(PointClass entity, const Point& p) const {
  if (entity.kind == PointClass::Vertex) {
    if (entity.id >= closing_.size() || closing_[entity.id] == kNoId) return std::nullopt;
    return project(PointClass{PointClass::Edge, closing_[entity.id]}, p);
  }
  if (entity.kind == PointClass::Edge) {
    if (entity.id >= edges_.size() || !edges_[entity.id]) return std::nullopt;
    const EdgeCurve& ec = *edges_[entity.id];
    return ec.curve->point_at(curve::closest_arc(*ec.curve, ec.table, p));
  }
  if (const brep::Surface* s = carrier(entity)) return s->closest(p).first;
  return std::nullopt;
}

std::optional<Point> BrepShape::project_near(PointClass entity, const Point& p) const {
  if (entity.kind != PointClass::Edge) return project(entity, p);
  if (entity.id >= edges_.size() || !edges_[entity.id] || edges_[entity.id]->table.size() < 2) return std::nullopt;
  const auto& table = edges_[entity.id]->table;
  std::optional<Point> best;
  double best_d2 = 0.0;
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    const Point& a = table[i].point;
    const Point d = sub(table[i + 1].point, a);
    const double len2 = dot(d, d);
    double t = len2 > 0.0 ? dot(sub(p, a), d) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const Point c = add(a, scale(d, t));
    const Point off = sub(p, c);
    const double d2 = dot(off, off);
    // Strictly nearer only: the first of equally near candidates stays.
    if (!best || d2 < best_d2) {
      best = c;
      best_d2 = d2;
    }
  }
  return best;
}

std::optional<Uv> BrepShape::param(PointClass entity, const Point& p) const {
  const brep::Surface* s = carrier(entity);
  if (!s) return std::nullopt;
  switch (s->tag()) {
    case brep::Surface::kExtrusion:
    case brep::Surface::kRevolution:
    case brep::Surface::kNurbs:
      return s->project_uv(p);
    case brep::Surface::kTube: {
      const auto& path = s->as<brep::Surface::Tube>()->path;
      if (!path) return std::nullopt;
      return Uv{static_cast<double>(path->closest_with_segment(p).segment), 0.0};
    }
    default:
      return std::nullopt;
  }
}

std::optional<Shape::Found> BrepShape::project_from(PointClass entity, const Point& p, Uv seed) const {
  if (entity.kind == PointClass::Face) {
    const brep::Surface* s = carrier(entity);
    if (!s) return std::nullopt;
    const brep::Surface::Near hit = s->closest_near(p, seed, false);
    return Found{hit.point, hit.uv};
  }
  const std::optional<Point> q = project(entity, p);
  if (!q) return std::nullopt;
  return Found{*q, seed};
}

bool BrepShape::smooth(PointClass entity) const {
  if (entity.kind == PointClass::Edge) return entity.id < smooth_.size() && smooth_[entity.id];
  const brep::Surface* s = carrier(entity);
  return s != nullptr && s->tag() != brep::Surface::kDiscrete;
}

}  // namespace tolvex::tet::finish
