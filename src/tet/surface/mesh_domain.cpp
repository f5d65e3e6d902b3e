#include "tet/surface/mesh_domain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "brep/surface.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "tet/params.hpp"
#include "tet/predicates.hpp"
#include "tet/surface/constrained.hpp"
#include "tet/surface/crossings.hpp"
#include "tet/surface/level_grid.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;
using Tri = std::array<std::size_t, 3>;
using Edge = std::pair<std::size_t, std::size_t>;

constexpr double kInf = std::numeric_limits<double>::infinity();

Edge edge_of(std::size_t a, std::size_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

// Whether the four points share one coordinate value exactly: the orientation of such a
// set is decided as flat by the in-sphere code's own rule, so the flips treat it so too.
bool share_coordinate(const Point& a, const Point& b, const Point& c, const Point& d) {
  for (int k = 0; k < 3; ++k) {
    if (a[k] == b[k] && a[k] == c[k] && a[k] == d[k]) return true;
  }
  return false;
}

// The size at a chart point: the face's size at the unprojected point of space, times
// the chart's stretch there, then held below the cap of a closed direction but never
// below a thousandth of itself.
double chart_size(const FaceCtx& ctx, const Map& map, const P2& q) {
  const double v = ctx.size(map.size_point(q)) * map.stretch(q);
  return std::fmin(v, std::fmax(map.cap(q), v * 0.001));
}

// The edge map of the flip pass: per edge the triangles on it, in the order they met it.
// A segment of a seam, which an unrolled face draws on both of its sides: both its ends
// are drawn twice, and their other copies are joined by its twin.
struct SeamSegment {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t twin_a = 0;
  std::size_t twin_b = 0;
};

std::vector<SeamSegment> seam_segments(const Domain2& domain) {
  const auto twin = [&](std::size_t i) -> std::optional<std::size_t> {
    const auto it = domain.by_slot.find(domain.slots[i]);
    if (it == domain.by_slot.end() || it->second.size() != 2) return std::nullopt;
    return it->second[0] == i ? it->second[1] : it->second[0];
  };
  std::vector<SeamSegment> out;
  for (const auto& [a, b] : domain.sorted_segments()) {
    const auto ta = twin(a);
    const auto tb = twin(b);
    if (ta && tb && domain.segments.contains({std::min(*ta, *tb), std::max(*ta, *tb)})) out.push_back({a, b, *ta, *tb});
  }
  return out;
}

// Where q lies strictly inside the segment a-b, decided exactly: its share of the way
// from a; none elsewhere.
std::optional<double> share_along(const P2& a, const P2& b, const P2& q) {
  if (orient2d(a.data(), b.data(), q.data()) != 0.0) return std::nullopt;
  const double along = (q[0] - a[0]) * (b[0] - a[0]) + (q[1] - a[1]) * (b[1] - a[1]);
  const double len2 = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]);
  if (!(along > 0.0 && along < len2)) return std::nullopt;
  return along / len2;
}

class EdgeMap {
 public:
  explicit EdgeMap(const std::vector<Tri>& tris) {
    map_.reserve(tris.size() * 2);
    for (std::size_t t = 0; t < tris.size(); ++t) link(tris[t], t);
  }
  const std::vector<std::size_t>* find(const Edge& e) const {
    const auto it = map_.find(e);
    return it == map_.end() ? nullptr : &it->second;
  }
  void link(const Tri& t, std::size_t id) {
    for (int i = 0; i < 3; ++i) map_[edge_of(t[i], t[(i + 1) % 3])].push_back(id);
  }
  void unlink(const Tri& t, std::size_t id) {
    for (int i = 0; i < 3; ++i) {
      const auto it = map_.find(edge_of(t[i], t[(i + 1) % 3]));
      if (it == map_.end()) continue;
      auto& list = it->second;
      list.erase(std::remove(list.begin(), list.end(), id), list.end());
    }
  }
  void erase(const Edge& e) { map_.erase(e); }
  // Every edge on exactly two triangles, ascending.
  std::vector<Edge> interior() const {
    std::vector<Edge> out;
    for (const auto& [e, list] : map_) {
      if (list.size() == 2) out.push_back(e);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::unordered_map<Edge, std::vector<std::size_t>, geom::EdgePairHash> map_;
};

// Whether triangle t runs from a to b in its cyclic corner order.
bool runs(const Tri& t, std::size_t a, std::size_t b) {
  for (int i = 0; i < 3; ++i) {
    if (t[i] == a && t[(i + 1) % 3] == b) return true;
  }
  return false;
}

std::size_t other(const Tri& t, std::size_t a, std::size_t b) {
  for (const std::size_t c : t) {
    if (c != a && c != b) return c;
  }
  return t[0];  // not reached for a triangle with three distinct corners
}

}  // namespace

void delaunay_flips(std::vector<Tri>& tris, std::span<const Point> pos, const Point& up,
                    const geom::ConstrainedSet& segments) {
  const double up_len = std::fmax(norm(up), 1e-300);
  EdgeMap edges(tris);
  std::vector<Edge> work;
  for (const Edge& e : edges.interior()) {
    if (!segments.contains(e)) work.push_back(e);
  }
  const std::size_t limit = 64 * (tris.size() + 1);
  std::size_t taken = 0;
  while (!work.empty() && taken < limit) {
    const auto [a, b] = work.back();
    work.pop_back();
    ++taken;
    const auto* list = edges.find({a, b});
    if (list == nullptr || list->size() != 2) continue;
    const std::size_t t0 = (*list)[0];
    const std::size_t t1 = (*list)[1];
    const std::size_t c = other(tris[t0], a, b);
    const std::size_t d = other(tris[t1], a, b);
    const Point& A = checked(pos, a);
    const Point& B = checked(pos, b);
    const Point& C = checked(pos, c);
    const Point& D = checked(pos, d);
    // An apex off the triangle's plane on the side `up` points to, far enough that the
    // orientation tests below are not near-degenerate.
    double ext = 0.0;
    for (int k = 0; k < 3; ++k) ext = std::fmax(ext, std::fabs(B[k] - C[k]) + std::fabs(A[k] - C[k]));
    const Point apex = add(scale(add(add(A, B), C), 1.0 / 3.0), scale(up, ext / up_len));
    if (share_coordinate(A, B, C, apex)) continue;
    const int s = predicates::orient(A, B, C, apex);
    if (c == d || s == 0) continue;
    const Point& P = s < 0 ? B : A;
    const Point& Q = s < 0 ? A : B;
    // The quadrilateral a c b d must be strictly convex around the edge.
    if (predicates::orient(C, A, D, apex) != s || predicates::orient(D, B, C, apex) != s) continue;
    if (predicates::orient(P, Q, C, apex) <= 0) continue;
    if (!predicates::inside(P, Q, C, apex, D)) continue;
    const Tri old0 = tris[t0];
    const Tri old1 = tris[t1];
    edges.unlink(old0, t0);
    edges.unlink(old1, t1);
    edges.erase({a, b});
    if (runs(old0, a, b)) {
      tris[t0] = {c, a, d};
      tris[t1] = {d, b, c};
    } else {
      tris[t0] = {c, d, a};
      tris[t1] = {d, c, b};
    }
    edges.link(tris[t0], t0);
    edges.link(tris[t1], t1);
    const Edge cd = edge_of(c, d);
    for (const std::size_t t : {t0, t1}) {
      for (int i = 0; i < 3; ++i) {
        const Edge e = edge_of(tris[t][i], tris[t][(i + 1) % 3]);
        if (e != cd && !segments.contains(e)) work.push_back(e);
      }
    }
  }
}

std::expected<FaceOut, BoundaryError> mesh_domain(const FaceCtx& ctx, const Map& map, Domain2 domain,
                                                  std::span<const Point> extra) {
  const std::string_view kind = ctx.surface.name();
  const PipRows rows = PipRows::build(domain.loops);
  const bool has_loops = !domain.loops.empty();
  // A plane chart covers the whole plane, a facet chart its facets; loops, where there
  // are any, bound the face.
  auto inside = [&](const P2& q) { return has_loops ? rows.contains(q) : map.covers(q); };

  std::vector<SeamSegment> seams;
  if (!extra.empty()) seams = seam_segments(domain);
  for (const Point& p : extra) {
    const P2 q = map.to_chart(p);
    const double h = ctx.size(p);
    const bool near = std::any_of(domain.points.begin(), domain.points.end(),
                                  [&](const P2& d) { return std::hypot(d[0] - q[0], d[1] - q[1]) <= 0.1 * h; });
    if (near || !inside(q)) continue;
    domain.made.push_back(p);
    const Slot slot = Slot::made(static_cast<std::uint32_t>(domain.made.size() - 1));
    // A point on a seam (a split of one of its segments, kept for the face's next mesh)
    // would split the segment on one side of the seam only, and the face would open along
    // it: it goes onto both sides, each segment cut in two.
    const auto on_seam = std::find_if(seams.begin(), seams.end(), [&](const SeamSegment& s) {
      return share_along(domain.points[s.a], domain.points[s.b], q).has_value();
    });
    if (on_seam == seams.end()) {
      domain.add_point(slot, q);
      continue;
    }
    const SeamSegment s = *on_seam;
    const double t = *share_along(domain.points[s.a], domain.points[s.b], q);
    const P2 ta = domain.points[s.twin_a];
    const P2 tb = domain.points[s.twin_b];
    const std::size_t k = domain.add_point(slot, q);
    const std::size_t twin = domain.add_point(slot, {ta[0] + t * (tb[0] - ta[0]), ta[1] + t * (tb[1] - ta[1])});
    domain.segments.erase({std::min(s.a, s.b), std::max(s.a, s.b)});
    domain.segments.erase({std::min(s.twin_a, s.twin_b), std::max(s.twin_a, s.twin_b)});
    domain.add_segment(s.a, k);
    domain.add_segment(k, s.b);
    domain.add_segment(s.twin_a, twin);
    domain.add_segment(twin, s.twin_b);
    seams = seam_segments(domain);
  }

  const SizeFn size = [&](const P2& q) { return chart_size(ctx, map, q); };
  double h0 = kInf;
  for (const P2& q : domain.points) h0 = std::fmin(h0, size(q));
  const double min_angle = ctx.params.min_angle > 0.0 ? ctx.params.min_angle : 28.0;
  const auto segs = domain.sorted_segments();

  // Boundary chords that cross in the chart: the gaps of edge chains among them get a
  // sample in their middle, and the face is meshed again once the samples exist.
  std::vector<std::pair<std::uint32_t, double>> items;
  for (const std::size_t k : crossings(domain.points, segs)) {
    const auto [i, j] = segs[k];
    const Slot& si = domain.slots[i];
    const Slot& sj = domain.slots[j];
    if (si.kind != Slot::Kind::Model || sj.kind != Slot::Kind::Model) continue;
    if (const auto it = ctx.segment_edges.find(id_pair(si.id, sj.id)); it != ctx.segment_edges.end()) {
      items.push_back(it->second);
    }
  }
  if (!items.empty()) {
    exact::log::event(exact::log::Level::Debug, "surface.refine",
                      format("face {} ({}): {} crossing chords of {} in its chart", ctx.face, kind, items.size(),
                             segs.size()));
    return std::unexpected(BoundaryError::Samples{std::move(items)});
  }

  const std::size_t n = domain.points.size();
  PlanarMesh planar = mesh_constrained(h0, min_angle, domain.points, segs, size, inside);
  if (planar.triangles.empty()) {
    exact::log::event(exact::log::Level::Debug, "surface.empty",
                      format("face {} ({}): no triangle inside its {} loops of {} points", ctx.face, kind,
                             domain.loops.size(), n));
    return std::unexpected(BoundaryError::Empty{ctx.face});
  }

  FaceOut out;
  out.slots = std::move(domain.slots);
  out.made = std::move(domain.made);
  const std::size_t m0 = out.made.size();
  for (std::size_t k = n; k < planar.points.size(); ++k) {
    out.made.push_back(map.lift(planar.points[k]));
    out.slots.push_back(Slot::made(static_cast<std::uint32_t>(m0 + k - n)));
  }
  auto position = [&](const Slot& s) -> const Point& {
    return s.kind == Slot::Kind::Model ? checked(ctx.points, s.id) : checked(out.made, s.id);
  };

  if (map.is_plane_chart()) {
    // A face lying in an axis plane keeps every new point exactly in that plane.
    for (int k = 0; k < 3; ++k) {
      std::optional<double> common;
      bool same = true;
      for (const Slot& s : out.slots) {
        if (s.kind != Slot::Kind::Model) continue;
        const double x = checked(ctx.points, s.id)[k];
        if (!common) {
          common = x;
        } else if (x != *common) {
          same = false;
          break;
        }
      }
      if (!common || !same) continue;
      for (std::size_t i = m0; i < out.made.size(); ++i) out.made[i][k] = *common;
    }
  }

  out.tris.reserve(planar.triangles.size());
  for (const auto& t : planar.triangles) {
    Tri tri = t;
    if (orient2d(planar.points[tri[0]].data(), planar.points[tri[1]].data(), planar.points[tri[2]].data()) < 0) {
      std::swap(tri[1], tri[2]);
    }
    out.tris.push_back(tri);
  }

  // Orient as the face: the chart's facing for a chart; for the other maps the carrier's
  // normal at each triangle, turned by the face's sign.
  const Chart* chart = map.chart();
  double turn = 0.0;
  for (const Tri& t : out.tris) {
    const Point& A = position(out.slots[t[0]]);
    const Point& B = position(out.slots[t[1]]);
    const Point& C = position(out.slots[t[2]]);
    Point up;
    if (chart != nullptr) {
      up = chart->facing;
    } else {
      const Point g = scale(add(add(A, B), C), 1.0 / 3.0);
      up = scale(ctx.surface.closest(g).second, ctx.sign);
    }
    turn += dot(up, cross(sub(B, A), sub(C, A)));
  }
  if (turn < 0) {
    for (Tri& t : out.tris) std::swap(t[1], t[2]);
  }

  // Delaunay in space for a planar face, whose lifted points are rounded off the chart;
  // in the chart for every other map.
  std::vector<Point> pos(out.slots.size());
  Point up{0.0, 0.0, 1.0};
  if (map.is_plane_chart()) {
    for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = position(out.slots[i]);
    up = ctx.front;
  } else {
    for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = {planar.points[i][0], planar.points[i][1], 0.0};
  }
  delaunay_flips(out.tris, pos, up, domain.segments);
  return out;
}

}  // namespace tolvex::tet::surface
