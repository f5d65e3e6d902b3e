#include "tet/finish/shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "geom/index/tube.hpp"
#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "tet/curve/kinds.hpp"

namespace tolvex::tet::finish {

namespace {

// Tables of more segments than this get a box tree for their nearest-point look-ups.
constexpr std::size_t kTreeSegments = 1024;

using geom::vec::V3;
using geom::vec::add;
using geom::vec::cross;
using geom::vec::dist;
using geom::vec::dot;
using geom::vec::norm;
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
  // A curve that two curved faces cut at a grazing angle is drawn by a chain of many
  // facet points, and vertex moves ask for the nearest point of its table time and again.
  std::optional<geom::Bvh> segments;
  if (table.size() > kTreeSegments) {
    std::vector<geom::Box> boxes(table.size() - 1);
    std::vector<Point> centres(table.size() - 1);
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
      const Point& a = table[i].point;
      const Point& b = table[i + 1].point;
      for (int k = 0; k < 3; ++k) {
        boxes[i].min[k] = std::fmin(a[k], b[k]);
        boxes[i].max[k] = std::fmax(a[k], b[k]);
      }
      centres[i] = scale(add(a, b), 0.5);
    }
    segments = geom::Bvh::build(std::move(boxes), centres);
  }
  return BrepShape::EdgeCurve{std::move(c), std::move(table), std::move(segments)};
}

// The point of the segment from table[i] to table[i + 1] nearest to p, with its squared
// distance.
std::pair<Point, double> nearest_on_segment(std::span<const curve::ArcSample> table, std::size_t i, const Point& p) {
  const Point& a = table[i].point;
  const Point d = sub(table[i + 1].point, a);
  const double len2 = dot(d, d);
  double t = len2 > 0.0 ? dot(sub(p, a), d) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const Point c = add(a, scale(d, t));
  const Point off = sub(p, c);
  return {c, dot(off, off)};
}

}  // namespace

BrepShape::BrepShape(const brep::Brep& brep) : brep_(&brep) {
  edges_ = parallel_map(brep.edges.size(), [&](std::size_t e) { return make_edge_curve(brep, brep.edges[e]); });
  smooth_.resize(brep.edges.size());
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const brep::Edge& edge = brep.edges[e];
    smooth_[e] = curve::PolylineCurve::make(edge.points).has_value() && edge.curve.tag() != brep::Curve::kPolyline;
  }
  // A model vertex is a point of the complex where faces meet on the facets, as far off
  // the exact surfaces as the facets sag wherever curved faces cross; it goes where
  // their carriers meet. Edges whose curves the carriers do not draw (a sheet's rim, a
  // circle handed down with the complex) hold it where too few faces meet.
  std::vector<Point> corners;
  corners.reserve(brep.vertices.size());
  for (const brep::Vertex& v : brep.vertices) corners.push_back(v.point);
  const double side = geom::vec::longest_side(corners, 0.0);
  constexpr double kMax = std::numeric_limits<double>::max();
  V3 lo{kMax, kMax, kMax};
  V3 hi{-kMax, -kMax, -kMax};
  for (const Point& p : corners) geom::vec::grow(lo, hi, p);
  scale_ = std::fmax(side, corners.empty() ? 0.0 : geom::vec::reach(lo, hi));
  meetings_.resize(brep.vertices.size());
  for (std::size_t v = 0; v < brep.vertices.size(); ++v) {
    for (const brep::FaceId f : brep.vertices[v].faces) {
      if (f < brep.faces.size() && brep.faces[f].carrier < brep.surfaces.size()) {
        meetings_[v].carriers.push_back(brep.faces[f].carrier);
      }
    }
  }
  // A line is its chain of complex vertices: it holds a vertex only where those lie on
  // the surfaces of its faces. Where a flat face runs into a round one at a tangent, the
  // facets cross the round face's rim in a chord, whose crossing with the exact rim is
  // a guess far along it.
  const auto exact_line = [&](const brep::Edge& edge) {
    if (edge.curve.tag() != brep::Curve::kLine) return true;
    for (const brep::CoEdgeId c : edge.coedges) {
      if (c >= brep.coedges.size()) return false;
      const brep::FaceId f = brep.coedges[c].face;
      if (f >= brep.faces.size() || brep.faces[f].carrier >= brep.surfaces.size()) return false;
      const brep::Surface& s = brep.surfaces[brep.faces[f].carrier];
      for (const Point& p : edge.points) {
        if (!(dist(s.closest(p).first, p) <= 1e-7 * scale_)) return false;
      }
    }
    return true;
  };
  const std::vector<char> holds = parallel_map(brep.edges.size(), [&](std::size_t e) -> char {
    return smooth_[e] && edges_[e] && exact_line(brep.edges[e]) ? 1 : 0;
  });
  std::vector<double> longest(brep.vertices.size(), 0.0);
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const brep::Edge& edge = brep.edges[e];
    double length = 0.0;
    for (std::size_t i = 1; i < edge.points.size(); ++i) length += dist(edge.points[i - 1], edge.points[i]);
    for (const std::uint32_t v : {edge.start, edge.end}) {
      if (v >= meetings_.size()) continue;
      longest[v] = std::fmax(longest[v], length);
      Meeting& m = meetings_[v];
      if (const auto* x = edge.curve.as<brep::Curve::Intersection>()) {
        for (const brep::FaceId f : {x->face_a, x->face_b}) {
          if (f < brep.faces.size() && brep.faces[f].carrier < brep.surfaces.size()) {
            m.carriers.push_back(brep.faces[f].carrier);
          }
        }
      } else if (holds[e] != 0 && (m.edges.empty() || m.edges.back() != e)) {
        m.edges.push_back(static_cast<std::uint32_t>(e));
      }
    }
  }
  // Where a plane meets a curved face along a closed curve, the curve's one vertex goes
  // onto the curve with the edge's other points, unless the surfaces of its faces move it
  // further than their rounding. A vertex already on them within rounding (as a file's
  // coordinates leave it) gets no place of its own from them, but still lands where the
  // rim's other points do.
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
  for (std::size_t v = 0; v < meetings_.size(); ++v) {
    std::vector<std::uint32_t>& c = meetings_[v].carriers;
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    meetings_[v].reach = longest[v];
  }
}

const brep::Surface* BrepShape::carrier(PointClass entity) const {
  if (entity.kind != PointClass::Face || entity.id >= brep_->faces.size()) return nullptr;
  const std::uint32_t c = brep_->faces[entity.id].carrier;
  return c < brep_->surfaces.size() ? &brep_->surfaces[c] : nullptr;
}

std::optional<Point> BrepShape::project(PointClass entity, const Point& p) const {
  if (entity.kind == PointClass::Vertex) {
    std::optional<Point> placed = project_vertex(entity.id, p);
    if ((!placed || *placed == p) && entity.id < closing_.size() && closing_[entity.id] != kNoId) {
      return project(PointClass{PointClass::Edge, closing_[entity.id]}, p);
    }
    return placed;
  }
  if (entity.kind == PointClass::Edge) {
    if (entity.id >= edges_.size() || !edges_[entity.id]) return std::nullopt;
    const EdgeCurve& ec = *edges_[entity.id];
    return ec.curve->point_at(curve::closest_arc(*ec.curve, ec.table, p));
  }
  if (const brep::Surface* s = carrier(entity)) return s->closest(p).first;
  return std::nullopt;
}

std::optional<Point> BrepShape::project_vertex(std::uint32_t v, const Point& p) const {
  if (v >= meetings_.size()) return std::nullopt;
  const Meeting& m = meetings_[v];
  if (m.carriers.empty() && m.edges.empty()) return std::nullopt;
  // Gauss-Newton on the tangent planes of the carriers at their nearest points (and the
  // normal planes of the curves): each round moves by the shortest step that lands on all
  // of them at once, as two surfaces' nearest common point is found for an intersection
  // curve. Normals within about 0.06 degrees of those already taken add nothing but
  // noise and are left out, so surfaces touching at the vertex count once.
  //
  // The point found is the vertex's place only where the facets explain the way there:
  // it lies on every surface and curve, fixed in as many directions as at the start (two
  // round faces crossing at the facets may meet only where the surfaces touch, far off),
  // each at least 2 degrees from the others, and no further off than twice the vertex's
  // distance from them over the sine of the least of those angles (the shift of a
  // crossing of planes moved by that distance). Where faces meet at a grazing angle (a
  // fillet running into its neighbour), the facets' rounding alone would move the point
  // a long way along them, and a vertex of crossing facets far from any meeting of the
  // surfaces would be carried off to one.
  constexpr int kRounds = 32;
  constexpr double kIndependent = 1e-6;
  constexpr double kFirm = 1.2e-3;  // sin^2 of 2 degrees
  Point q = p;
  int start_rank = -1;
  double start_off = 0.0;
  for (int round = 0; round < kRounds; ++round) {
    double off = 0.0;
    double least = 1.0;
    std::array<V3, 3> basis{};
    std::array<double, 3> go{};
    int rank = 0;
    const auto hold = [&](V3 n, double r) {
      off = std::fmax(off, std::fabs(r));
      if (rank == 3) return;
      for (int j = 0; j < rank; ++j) {
        const double c = dot(n, basis[j]);
        n = sub(n, scale(basis[j], c));
        r -= c * go[j];
      }
      const double l2 = dot(n, n);
      if (!(l2 > kIndependent)) return;
      least = std::fmin(least, l2);
      const double l = std::sqrt(l2);
      basis[rank] = scale(n, 1.0 / l);
      go[rank] = r / l;
      ++rank;
    };
    for (const std::uint32_t c : m.carriers) {
      const auto [foot, normal] = brep_->surfaces[c].closest(q);
      hold(normal, dot(normal, sub(foot, q)));
    }
    // Curves only where the surfaces leave the vertex free: a curve ends where the facets
    // put its end, and a vertex going past it would be held at that end.
    if (rank < 3) {
      for (const std::uint32_t e : m.edges) {
        const EdgeCurve& ec = *edges_[e];
        const curve::Ders d = ec.curve->ders_at(curve::closest_arc(*ec.curve, ec.table, q));
        const double tl = norm(d.d1);
        if (!(tl > 0.0)) continue;
        const V3 t = scale(d.d1, 1.0 / tl);
        // Two directions across the tangent, from the axis the tangent leans least on.
        const std::size_t k = std::fabs(t[0]) <= std::fabs(t[1]) ? (std::fabs(t[0]) <= std::fabs(t[2]) ? 0 : 2)
                                                                 : (std::fabs(t[1]) <= std::fabs(t[2]) ? 1 : 2);
        V3 axis{0.0, 0.0, 0.0};
        axis[k] = 1.0;
        const V3 a = cross(t, axis);
        const V3 u = scale(a, 1.0 / norm(a));
        const V3 w = cross(t, u);
        const V3 gap = sub(d.point, q);
        hold(u, dot(u, gap));
        hold(w, dot(w, gap));
      }
    }
    if (round == 0) {
      start_rank = rank;
      start_off = off;
    }
    V3 step{0.0, 0.0, 0.0};
    for (int j = 0; j < rank; ++j) step = add(step, scale(basis[j], go[j]));
    if (norm(step) >= 1e-12 * scale_) {
      q = add(q, step);
      continue;
    }
    // Within the model's own rounding (1e-9 of its extent) of them all, a vertex keeps its
    // very coordinates.
    const double moved = dist(q, p);
    if (!(moved > 1e-9 * scale_) && off <= 1e-9 * scale_) return p;
    const bool placed = off <= 1e-9 * scale_ && rank >= start_rank && least > kFirm &&
                        moved <= 2.0 * start_off / std::sqrt(least) && moved <= m.reach;
    if (!placed) return std::nullopt;
    return q;
  }
  return std::nullopt;
}

std::optional<Point> BrepShape::project_near(PointClass entity, const Point& p) const {
  if (entity.kind != PointClass::Edge) return project(entity, p);
  if (entity.id >= edges_.size() || !edges_[entity.id] || edges_[entity.id]->table.size() < 2) return std::nullopt;
  const EdgeCurve& edge = *edges_[entity.id];
  return nearest_on_polyline(edge.table, edge.segments ? &*edge.segments : nullptr, p);
}

std::optional<Point> nearest_on_polyline(std::span<const curve::ArcSample> table, const geom::Bvh* segments,
                                         const Point& p) {
  if (table.size() < 2) return std::nullopt;
  std::optional<Point> best;
  double best_d2 = 0.0;
  std::size_t best_i = 0;
  // Strictly nearer only: the first of equally near segments in table order stays.
  const auto consider = [&](std::size_t i) {
    const auto [c, d2] = nearest_on_segment(table, i, p);
    if (!best || d2 < best_d2 || (d2 == best_d2 && i < best_i)) {
      best = c;
      best_d2 = d2;
      best_i = i;
    }
  };
  if (segments == nullptr || segments->nodes().empty()) {
    for (std::size_t i = 0; i + 1 < table.size(); ++i) consider(i);
    return best;
  }
  // The same answer through the tree: a node is passed over only when its box lies
  // further than the best so far by more than the rounding of any distance measured
  // here, so that every segment as near as the best, or nearer, is still met.
  double magnitude = 0.0;
  for (int k = 0; k < 3; ++k) {
    magnitude = std::fmax(magnitude, std::fabs(p[k]));
    magnitude = std::fmax(magnitude, std::fmax(std::fabs(segments->nodes()[0].min[k]),
                                               std::fabs(segments->nodes()[0].max[k])));
  }
  const double slack = 1e-12 * magnitude;
  const auto& nodes = segments->nodes();
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const geom::Bvh::Node& n = nodes[stack.back()];
    stack.pop_back();
    if (best && std::sqrt(geom::Bvh::box_dist2(n, p)) > std::sqrt(best_d2) + slack) continue;
    if (n.count > 0) {
      for (std::uint32_t k = n.start; k < n.start + n.count; ++k) consider(segments->perm()[k]);
      continue;
    }
    // The nearer child last on the stack, so that it is searched first.
    const bool left_first = geom::Bvh::box_dist2(nodes[n.left], p) <= geom::Bvh::box_dist2(nodes[n.right], p);
    stack.push_back(left_first ? n.right : n.left);
    stack.push_back(left_first ? n.left : n.right);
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
