#include "tet/surface/remesh/remesh_internal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "geom/index/hash_grid.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::surface::remesh {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

using Key = geom::CellKey<3>;
using Grid = geom::HashGrid<std::uint32_t, 3>;

constexpr double kSplitAbove = 1.3333333333333333;  // 4/3
constexpr double kCollapseBelow = 0.8;
constexpr double kInf = std::numeric_limits<double>::infinity();

void after(const Check& check, const Mesh& mesh, std::string_view pass) {
  if (check) check(mesh, pass);
}

// A point's identity by the bits of its coordinates (0.0 and -0.0 differ).
using Bits = std::array<std::uint64_t, 3>;
Bits bits_of(const Point& p) {
  return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]), std::bit_cast<std::uint64_t>(p[2])};
}
struct BitsHash {
  std::size_t operator()(const Bits& b) const noexcept {
    return geom::CellKeyHash{}(Key{static_cast<std::int64_t>(b[0]), static_cast<std::int64_t>(b[1]),
                                   static_cast<std::int64_t>(b[2])});
  }
};
using PointMap = std::unordered_map<Bits, std::uint32_t, BitsHash>;

PointMap point_map(const Mesh& mesh) {
  PointMap map;
  map.reserve(mesh.n_points());
  for (std::uint32_t v = 0; v < mesh.n_points(); ++v) map.insert_or_assign(bits_of(mesh.point(v)), v);
  return map;
}

Point midpoint(const Point& a, const Point& b) { return scale(add(a, b), 0.5); }
Point centroid(const Point& a, const Point& b, const Point& c) { return scale(add(add(a, b), c), 1.0 / 3.0); }
Facet corners(const Mesh& mesh, const Tri& t) { return {mesh.point(t[0]), mesh.point(t[1]), mesh.point(t[2])}; }
double dist(const Point& a, const Point& b) { return norm(sub(a, b)); }

Key shifted(const Key& k, std::int64_t d) {
  Key out;
  for (std::size_t a = 0; a < 3; ++a) out[a] = saturating_add(k[a], d);
  return out;
}

// ---------------------------------------------------------------------------------------
// Set-up: reference, welded starting mesh, outline and seams, model points, outline clean.

Mesh starting_mesh(const Input& in) {
  std::vector<Facet> facets(in.facets.begin(), in.facets.end());
  std::vector<Point> points;
  std::vector<Tri> tris;
  PointMap map;
  for (const Facet& f : facets) {
    Tri t;
    for (int i = 0; i < 3; ++i) {
      const auto [it, fresh] = map.try_emplace(bits_of(f[i]), static_cast<std::uint32_t>(points.size()));
      if (fresh) {
        if (points.size() >= std::numeric_limits<std::uint32_t>::max()) {
          throw InternalError("remeshing ids fit 32 bits");
        }
        points.push_back(f[i]);
      }
      t[i] = it->second;
    }
    if (t[0] != t[1] && t[1] != t[2] && t[2] != t[0]) tris.push_back(t);
  }
  return Mesh(Reference(std::move(facets), in.surface), std::move(points), std::move(tris));
}

void mark_outline_and_seams(Mesh& mesh, const Input& in) {
  // Every side of every triangle with its triangle, grouped by edge in triangle order.
  std::vector<std::pair<Edge, std::uint32_t>> sides;
  sides.reserve(3 * mesh.n_tris());
  for (std::uint32_t t = 0; t < mesh.n_tris(); ++t) {
    const Tri& c = mesh.tri(t);
    for (int i = 0; i < 3; ++i) sides.emplace_back(edge_of(c[i], c[(i + 1) % 3]), t);
  }
  std::sort(sides.begin(), sides.end());
  auto groups = [&](auto&& f) {
    for (std::size_t i = 0; i < sides.size();) {
      std::size_t j = i + 1;
      while (j < sides.size() && sides[j].first == sides[i].first) ++j;
      f(i, j);
      i = j;
    }
  };
  groups([&](std::size_t i, std::size_t j) {
    if (j - i == 1) mesh.mark_outline(sides[i].first.first, sides[i].first.second);
  });
  // The given model edges, wherever they run along facet edges.
  const PointMap map = point_map(mesh);
  for (const auto& line : in.polylines) {
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      const auto a = map.find(bits_of(line[i]));
      const auto b = map.find(bits_of(line[i + 1]));
      if (a == map.end() || b == map.end() || a->second == b->second) continue;
      if (!mesh.on_edge(a->second, b->second).empty()) mesh.mark_outline(a->second, b->second);
    }
  }
  // Creases: a turn of 60 degrees or more, or of 30 to 60 degrees whose radius of
  // curvature is below half the target size there.
  std::vector<Edge> seams;
  groups([&](std::size_t i, std::size_t j) {
    const Edge e = sides[i].first;
    if (j - i != 2 || mesh.outline().contains(e.first, e.second)) return;
    const Tri& t0 = mesh.tri(sides[i].second);
    const Tri& t1 = mesh.tri(sides[i + 1].second);
    const double c = dot(unit_or_up(mesh.tri_normal(t0)), unit_or_up(mesh.tri_normal(t1)));
    if (c >= 0.8660254037844387) return;
    bool seam = c < 0.5000000000000001;
    if (!seam) {
      const Point g0 = centroid(mesh.point(t0[0]), mesh.point(t0[1]), mesh.point(t0[2]));
      const Point g1 = centroid(mesh.point(t1[0]), mesh.point(t1[1]), mesh.point(t1[2]));
      const double theta = std::acos(std::clamp(c, -1.0, 1.0));
      seam = dist(g0, g1) / theta < 0.5 * in.size(midpoint(g0, g1));
    }
    if (seam) seams.push_back(e);
  });
  for (const auto& [a, b] : seams) mesh.mark_seam(a, b);
}

// The outline edges in a grid of cells twice their mean length. A long edge is listed
// along its length rather than in every cell of its box, which a diagonal edge many
// cells long would fill by the cube of its length; the cells near the edge are the same.
struct OutlineGrid {
  std::vector<Edge> edges;
  Grid grid{{0.0, 0.0, 0.0}, 1.0};

  explicit OutlineGrid(const Mesh& mesh) : edges(mesh.outline().sorted()) {
    double total = 0.0;
    for (const auto& [a, b] : edges) total += dist(mesh.point(a), mesh.point(b));
    const double mean = total / static_cast<double>(std::max<std::size_t>(edges.size(), 1));
    grid = Grid({0.0, 0.0, 0.0}, std::fmax(2.0 * mean, 1e-300));
    for (std::uint32_t i = 0; i < edges.size(); ++i) {
      const Point& pa = mesh.point(edges[i].first);
      const Point& pb = mesh.point(edges[i].second);
      bool finite = true;
      for (int a = 0; a < 3; ++a) finite = finite && std::isfinite(pa[a]) && std::isfinite(pb[a]);
      if (!finite) continue;
      const double pieces = std::ceil(dist(pa, pb) / grid.cell());
      const std::size_t n = pieces > 4.0 ? saturating_cast<std::size_t>(pieces) : 1;
      Key last_lo{};
      Key last_hi{};
      for (std::size_t k = 0; k < n; ++k) {
        auto along = [&](std::size_t i) {
          if (i == 0) return pa;
          if (i == n) return pb;
          return add(pa, scale(sub(pb, pa), static_cast<double>(i) / static_cast<double>(n)));
        };
        const Point p = along(k);
        const Point q = along(k + 1);
        Key lo = grid.key_of({std::min(p[0], q[0]), std::min(p[1], q[1]), std::min(p[2], q[2])});
        Key hi = grid.key_of({std::max(p[0], q[0]), std::max(p[1], q[1]), std::max(p[2], q[2])});
        geom::keys<3>(lo, hi, [&](const Key& key) {
          // Cells of the previous piece already list the edge.
          bool listed = k > 0;
          for (std::size_t a = 0; a < 3 && listed; ++a) listed = key[a] >= last_lo[a] && key[a] <= last_hi[a];
          if (!listed) grid.at_mut(key).push_back(i);
        });
        last_lo = lo;
        last_hi = hi;
      }
    }
  }
};

// How many outline edges end at v.
std::size_t outline_degree(const Mesh& mesh, std::uint32_t v) {
  std::size_t n = 0;
  for (const std::uint32_t w : mesh.neighbours(v)) n += mesh.outline().contains(v, w);
  return n;
}

// The facet corner that a model point stands for although their bits differ: a vertex
// pinned onto its axis-aligned plane, or evaluated on its edge's curve, moves by a few
// units in the last place, which matters inside a face (a vertex at the junction of a
// composite's members) where no outline edge can take it. Within a millionth of the
// corner's shortest edge, as an outline point is taken within a millionth of its edge;
// a corner that already stands for a model point is not taken again. The grid of the
// corners is built on the first such point.
class NearCorners {
 public:
  std::optional<std::uint32_t> near(const Mesh& mesh, const Point& p) {
    if (!grid_) build(mesh);
    const Key k = grid_->key_of(p);
    std::optional<std::uint32_t> best;
    double best_d = kInf;
    for (const std::uint32_t v : grid_->cells(shifted(k, -1), shifted(k, 1))) {
      if (mesh.slot(v) || mesh.around(v).empty()) continue;
      const double d = dist(mesh.point(v), p);
      if (d < best_d && d <= 1e-6 * shortest_edge(mesh, v)) {
        best = v;
        best_d = d;
      }
    }
    return best;
  }

 private:
  static double shortest_edge(const Mesh& mesh, std::uint32_t v) {
    double s = kInf;
    for (const std::uint32_t n : mesh.neighbours(v)) s = std::fmin(s, dist(mesh.point(v), mesh.point(n)));
    return s;
  }
  void build(const Mesh& mesh) {
    double total = 0.0;
    const std::vector<Edge> edges = mesh.edges();
    for (const auto& [a, b] : edges) total += dist(mesh.point(a), mesh.point(b));
    const double mean = total / static_cast<double>(std::max<std::size_t>(edges.size(), 1));
    grid_.emplace(Point{0.0, 0.0, 0.0}, std::fmax(mean, 1e-300));
    for (std::uint32_t v = 0; v < mesh.n_points(); ++v) {
      if (!mesh.around(v).empty()) grid_->insert(mesh.point(v), v);
    }
  }
  std::optional<Grid> grid_;
};

std::expected<void, PlacedReason> embed(Mesh& mesh, const Input& in) {
  std::vector<std::pair<std::uint32_t, Point>> model;
  auto take = [&](std::span<const std::vector<std::uint32_t>> lists) {
    for (const auto& list : lists) {
      for (const std::uint32_t id : list) model.emplace_back(id, checked(in.points, id));
    }
  };
  take(in.loops);
  take(in.chains);
  for (const std::uint32_t id : in.vertices) model.emplace_back(id, checked(in.points, id));
  std::sort(model.begin(), model.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  model.erase(std::unique(model.begin(), model.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
              model.end());

  const PointMap map = point_map(mesh);
  const OutlineGrid outline(mesh);
  NearCorners corners;
  struct OnEdge {
    double t;
    std::uint32_t id;
    Point p;
  };
  std::vector<std::vector<OnEdge>> on(outline.edges.size());
  for (const auto& [id, p] : model) {
    if (const auto it = map.find(bits_of(p)); it != map.end()) {
      mesh.set_slot(it->second, Slot::model(id));
      continue;
    }
    const Key k = outline.grid.key_of(p);
    std::size_t best = outline.edges.size();
    double best_d = kInf;
    geom::keys<3>(shifted(k, -1), shifted(k, 1), [&](const Key& key) {
      for (const std::uint32_t i : outline.grid.at(key)) {
        const Point& a = mesh.point(outline.edges[i].first);
        const Point& b = mesh.point(outline.edges[i].second);
        const Point ab = sub(b, a);
        double l2 = dot(ab, ab);
        if (l2 <= 1e-300) l2 = 1e-300;
        const double s = std::clamp(dot(sub(p, a), ab) / l2, 0.0, 1.0);
        const double d = dist(p, add(a, scale(ab, s)));
        if (d < best_d) {
          best = i;
          best_d = d;
        }
      }
    });
    const bool on_outline = [&] {
      if (best == outline.edges.size()) return false;
      const Point& a = mesh.point(outline.edges[best].first);
      const double len = norm(sub(mesh.point(outline.edges[best].second), a));
      return best_d <= 1e-6 * (len <= 1e-300 ? 1e-300 : len);
    }();
    // A point within rounding of a corner takes it where no outline edge can take it
    // (inside the face), and where more than two outline edges meet (a model edge running
    // into the face from its boundary): split next to such a junction, the corner would
    // then merge away along the wrong one of its edges.
    if (const auto v = corners.near(mesh, p); v && (!on_outline || outline_degree(mesh, *v) > 2)) {
      mesh.set_slot(*v, Slot::model(id));
      mesh.move(*v, p);
      continue;
    }
    if (!on_outline) return std::unexpected(PlacedReason{std::string(kSampleOffFacets), p});
    const Point& a = mesh.point(outline.edges[best].first);
    const Point ab = sub(mesh.point(outline.edges[best].second), a);
    double l2 = dot(ab, ab);
    if (l2 <= 1e-300) l2 = 1e-300;
    on[best].push_back({dot(sub(p, a), ab) / l2, id, p});
  }
  for (std::size_t i = 0; i < on.size(); ++i) {
    auto& list = on[i];
    if (list.empty()) continue;
    std::stable_sort(list.begin(), list.end(), [](const OnEdge& x, const OnEdge& y) { return total_less(x.t, y.t); });
    std::uint32_t v = outline.edges[i].first;
    const std::uint32_t b = outline.edges[i].second;
    for (const OnEdge& r : list) v = mesh.split(v, b, r.p, Slot::model(r.id));
  }
  return {};
}

// Whether merging a into b would leave a triangle facing against the face. The merge test
// only bounds how far each triangle turns from where it was, which lets a triangle that
// was already tilted on a tightly curved face turn over.
bool merge_turns_over(const Mesh& mesh, std::uint32_t a, std::uint32_t b) {
  for (const std::uint32_t t : mesh.around(a)) {
    Tri moved = mesh.tri(t);
    if (moved[0] == b || moved[1] == b || moved[2] == b) continue;
    for (std::uint32_t& c : moved) c = c == a ? b : c;
    if (mesh.reference().faces_against(corners(mesh, moved))) return true;
  }
  return false;
}

// The facet corners on the outline that stand for no model point.
std::vector<std::uint32_t> strays(const Mesh& mesh) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t v = 0; v < mesh.n_points(); ++v) {
    if (!mesh.slot(v) && !mesh.around(v).empty() && mesh.on_outline(v)) out.push_back(v);
  }
  return out;
}

// Why the outline would not clear. A corner that will not merge into either outline
// neighbour, even with the edges around it flipped, is one that the chord between the
// model points around it would leave on the wrong side of the face's own points (a
// small feature between the corner and the chord): only a sample of its edge at the
// corner mends that, as crossing chords in a chart ask for samples. Each remaining corner
// that lies on a model edge asks for one at its place, once; with none, the reason, at the
// first remaining corner.
Failure stuck_failure(const Mesh& mesh, const Input& in) {
  SampleRequests requests;
  const std::vector<std::uint32_t> stray = strays(mesh);
  if (in.place) {
    for (const std::uint32_t v : stray) {
      if (const auto at = in.place(mesh.point(v))) requests.push_back(*at);
    }
  }
  std::sort(requests.begin(), requests.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : total_less(x.second, y.second);
  });
  requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
  if (requests.empty() && !stray.empty()) return PlacedReason{std::string(kOutlineStuck), mesh.point(stray.front())};
  if (requests.empty()) return std::string(kOutlineStuck);
  return requests;
}

// Facet corners left on the outline without a model slot are merged into an outline
// neighbour, so that the outline runs from model point to model point; a point that
// will not merge has the interior edges around it flipped and is tried again. A merge
// that would turn a triangle over is taken only when no other outline neighbour will do:
// no later pass of the remeshing turns the triangle back, so that the face's mesh would
// fold through itself and no tetrahedralization could keep it.
std::expected<void, Failure> clear_outline(Mesh& mesh, const Input& in, const Check& check) {
  for (int pass = 1;; ++pass) {
    const std::vector<std::uint32_t> stray = strays(mesh);
    if (stray.empty()) return {};
    std::vector<std::uint32_t> failed;
    for (const std::uint32_t v : stray) {
      if (mesh.around(v).empty()) continue;
      std::optional<std::uint32_t> into;
      std::optional<std::uint32_t> turning;
      for (const std::uint32_t n : mesh.neighbours(v)) {
        if (!mesh.outline().contains(v, n) || !mesh.collapse_ok(v, n, 0.0, kInf, kInf)) continue;
        if (!merge_turns_over(mesh, v, n)) {
          into = n;
          break;
        }
        if (!turning) turning = n;
      }
      if (!into) into = turning;
      if (into) {
        mesh.collapse(v, *into);
      } else {
        failed.push_back(v);
      }
    }
    for (const std::uint32_t v : failed) {
      if (mesh.around(v).empty()) continue;
      for (const std::uint32_t n : mesh.neighbours(v)) {
        if (const auto f = mesh.flip_of(v, n, 0.0, kInf)) mesh.apply(v, n, *f);
      }
    }
    after(check, mesh, "outline");
    if (pass == 16) return std::unexpected(stuck_failure(mesh, in));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Inside points.

void insert_inside(Mesh& mesh, const Input& in, std::vector<Point>& made) {
  std::vector<double> lengths;
  for (const auto& [a, b] : mesh.edges()) lengths.push_back(dist(mesh.point(a), mesh.point(b)));
  double cell = 1.0;
  if (!lengths.empty()) {
    std::sort(lengths.begin(), lengths.end(), total_less);
    cell = std::fmax(lengths[lengths.size() / 2], 1e-300);
  }
  Grid grid({0.0, 0.0, 0.0}, cell);
  for (std::uint32_t v = 0; v < mesh.n_points(); ++v) {
    if (!mesh.around(v).empty()) grid.insert(mesh.point(v), v);
  }
  for (const Point& q : in.inside) {
    const double r = 0.1 * in.size(q);
    const Key k = grid.key_of(q);
    const auto reach = saturating_cast<std::int64_t>(std::ceil(r / cell));
    bool near_fixed = false;
    grid.visit_box(shifted(k, -reach), shifted(k, reach), [&](std::span<const std::uint32_t> ids) {
      for (const std::uint32_t v : ids) {
        if (mesh.slot(v) && !mesh.around(v).empty() && dist(mesh.point(v), q) <= r) {
          near_fixed = true;
          return false;
        }
      }
      return true;
    });
    if (near_fixed) continue;
    std::vector<std::uint32_t> candidates;
    for (const std::uint32_t v : grid.cells(shifted(k, -2), shifted(k, 2))) {
      for (const std::uint32_t t : mesh.around(v)) candidates.push_back(t);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::uint32_t best = 0;
    double best_d = kInf;
    bool any = false;
    for (const std::uint32_t t : candidates) {
      if (!mesh.alive(t)) continue;
      const Facet c = corners(mesh, mesh.tri(t));
      const double d = dist(q, closest_on_tri(q, c[0], c[1], c[2]));
      if (!any || total_less(d, best_d)) {
        best = t;
        best_d = d;
        any = true;
      }
    }
    if (!any) continue;
    const Tri tri = mesh.tri(best);
    const Point k_t = mesh.tri_normal(tri);
    const Point n_t = unit_or_up(k_t);
    const Point p = mesh.reference().project(q, n_t);
    const double lk = norm(k_t);
    const auto index = static_cast<std::uint32_t>(made.size());
    bool on_side = false;
    bool dropped = false;
    for (int i = 0; i < 3 && !on_side; ++i) {
      const std::uint32_t x = tri[i];
      const std::uint32_t y = tri[(i + 1) % 3];
      const Point& px = mesh.point(x);
      const Point& py = mesh.point(y);
      const Point e = sub(py, px);
      const double le = norm(e);
      const double s = dot(k_t, cross(e, sub(p, px))) / std::fmax(lk, 1e-300) / std::fmax(le, 1e-300);
      const double height = 2.0 * lk / std::fmax(2.0 * le, 1e-300);
      if (!(s < 0.2 * height)) continue;
      on_side = true;
      const std::vector<std::uint32_t> on = mesh.on_edge(x, y);
      if (mesh.outline().contains(x, y) || on.size() != 2) {
        dropped = true;
        break;
      }
      const double u = std::clamp(dot(sub(p, px), e) / std::fmax(dot(e, e), 1e-300), 0.1, 0.9);
      const Point m = mesh.reference().project(add(px, scale(e, u)), n_t);
      for (const std::uint32_t t : on) {
        const Tri& c = mesh.tri(t);
        const Point kt = mesh.tri_normal(c);
        for (int j = 0; j < 3; ++j) {
          const std::uint32_t ea = c[j];
          const std::uint32_t fb = c[(j + 1) % 3];
          if (!((ea == x && fb == y) || (ea == y && fb == x))) continue;
          const std::uint32_t o = c[(j + 2) % 3];
          for (const Facet& half : {Facet{mesh.point(ea), m, mesh.point(o)}, Facet{m, mesh.point(fb), mesh.point(o)}}) {
            const Point kh = cross(sub(half[1], half[0]), sub(half[2], half[0]));
            if (!(dot(kh, kt) > 0.0) || !mesh.reference().fits(half)) dropped = true;
          }
          break;
        }
      }
      if (dropped) break;
      const std::uint32_t v = mesh.split(x, y, m, Slot::made(index));
      grid.insert(m, v);
      made.push_back(m);
    }
    if (on_side || dropped) continue;
    const Point& pa = mesh.point(tri[0]);
    const Point& pb = mesh.point(tri[1]);
    const Point& pc = mesh.point(tri[2]);
    if (!mesh.reference().fits({pa, pb, p}) || !mesh.reference().fits({pb, pc, p}) ||
        !mesh.reference().fits({pc, pa, p})) {
      continue;
    }
    const std::uint32_t v = mesh.add_point(p, Slot::made(index));
    grid.insert(p, v);
    mesh.kill(best);
    mesh.add({tri[0], tri[1], v});
    mesh.add({tri[1], tri[2], v});
    mesh.add({tri[2], tri[0], v});
    made.push_back(p);
  }
}

// ---------------------------------------------------------------------------------------
// The remeshing passes.

void split_pass(Mesh& mesh, const SizeFn& size) {
  for (const auto& [a, b] : mesh.edges()) {
    if (mesh.outline().contains(a, b)) continue;
    const Point m = midpoint(mesh.point(a), mesh.point(b));
    const double h = size(m);
    if (!(dist(mesh.point(a), mesh.point(b)) > kSplitAbove * h)) continue;
    const std::vector<std::uint32_t> on = mesh.on_edge(a, b);
    if (on.empty()) continue;
    Point at = m;
    // A crease keeps its straight edge.
    if (!mesh.seams().contains(a, b)) {
      Point k{};
      for (const std::uint32_t t : on) k = add(k, mesh.tri_normal(mesh.tri(t)));
      at = mesh.reference().project(m, unit_or_up(k));
      // The nearest facet point facing the edge's triangles can lie across a fold of the
      // face narrower than the target size (a low band seen edge-on from the floor beside
      // it). Taken there, the halves would span the fold facing against the face, and the
      // next passes only split them further; such an edge waits for its neighbours' edits.
      if (dist(at, m) > 0.5 * dist(mesh.point(a), mesh.point(b))) continue;
    }
    mesh.split(a, b, at, std::nullopt);
  }
}

void collapse_pass(Mesh& mesh, const SizeFn& size) {
  for (const auto& [a, b] : mesh.edges()) {
    if (mesh.outline().contains(a, b) || mesh.around(a).empty() || mesh.around(b).empty()) continue;
    const double h = size(midpoint(mesh.point(a), mesh.point(b)));
    if (!(dist(mesh.point(a), mesh.point(b)) < kCollapseBelow * h)) continue;
    const bool seam = mesh.seams().contains(a, b);
    // Free points merge across the surface, seam points only along their seam.
    auto may_move = [&](std::uint32_t x) {
      const Mobility m = mesh.mobility(x);
      return (m == Mobility::Free && !seam) || (m == Mobility::Seam && seam);
    };
    std::uint32_t x = a;
    std::uint32_t y = b;
    if (!may_move(a)) {
      if (!may_move(b)) continue;
      std::swap(x, y);
    }
    if (mesh.collapse_ok(x, y, 0.5, kSplitAbove * h, 0.1 * h)) mesh.collapse(x, y);
  }
}

void valence_pass(Mesh& mesh, const SizeFn& size) {
  for (const auto& [a, b] : mesh.edges()) {
    const auto f = mesh.flip_candidate(a, b);
    if (!f) continue;
    auto deviation = [&](std::uint32_t v) {
      const auto ideal = mesh.on_outline(v) ? 4 : 6;
      return static_cast<std::int64_t>(mesh.neighbours(v).size()) - ideal;
    };
    const std::int64_t da = deviation(a);
    const std::int64_t db = deviation(b);
    const std::int64_t dc = deviation(f->c);
    const std::int64_t dd = deviation(f->d);
    const std::int64_t before = da * da + db * db + dc * dc + dd * dd;
    const std::int64_t later = (da - 1) * (da - 1) + (db - 1) * (db - 1) + (dc + 1) * (dc + 1) + (dd + 1) * (dd + 1);
    if (later < before && mesh.flip_holds(a, b, *f, 0.5, 0.1 * size(mesh.point(a)))) mesh.apply(a, b, *f);
  }
}

void relax_pass(Mesh& mesh) {
  const auto n = static_cast<std::uint32_t>(mesh.n_points());
  std::vector<Point> before;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (mesh.around(v).empty() || mesh.mobility(v) != Mobility::Free) continue;
    const std::vector<std::uint32_t>& ring = mesh.around(v);
    double w_sum = 0.0;
    Point weighted{};
    Point k_sum{};
    before.clear();
    for (const std::uint32_t t : ring) {
      const Tri& c = mesh.tri(t);
      const Point k = mesh.tri_normal(c);
      const double w = norm(k);
      w_sum += w;
      weighted = add(weighted, scale(centroid(mesh.point(c[0]), mesh.point(c[1]), mesh.point(c[2])), w));
      k_sum = add(k_sum, k);
      before.push_back(k);
    }
    if (!(w_sum > 0.0)) continue;
    const Point n_v = unit_or_up(k_sum);
    const Point old = mesh.point(v);
    const Point d = sub(scale(weighted, 1.0 / w_sum), old);
    const Point step = sub(d, scale(n_v, dot(d, n_v)));
    for (const double factor : {1.0, 0.5, 0.25}) {
      mesh.move(v, mesh.reference().project(add(old, scale(step, factor)), n_v));
      bool good = true;
      for (std::size_t i = 0; i < ring.size() && good; ++i) {
        const Point& k = before[i];
        const Point k2 = mesh.tri_normal(mesh.tri(ring[i]));
        const double l = norm(k);
        const double l2 = norm(k2);
        // At most 60 degrees of tilt, no collapse to a sliver,
        good = l2 > 1e-12 * l && dot(k, k2) >= 0.5 * l * l2;
      }
      // and still on the face, asked last since it asks the carrier surface.
      for (std::size_t i = 0; i < ring.size() && good; ++i) good = mesh.reference().fits(corners(mesh, mesh.tri(ring[i])));
      if (good) break;
      mesh.move(v, old);
    }
  }
}

namespace {

// The angle at o between the sides to x and y.
double angle_at(const Point& o, const Point& x, const Point& y) {
  const Point s1 = sub(x, o);
  const Point s2 = sub(y, o);
  return std::acos(std::clamp(dot(s1, s2) / std::fmax(std::sqrt(dot(s1, s1) * dot(s2, s2)), 1e-300), -1.0, 1.0));
}

// The smallest corner angle of a triangle in degrees; 0 with a zero-length side.
double min_angle(const Mesh& mesh, const Tri& t) {
  double least = kInf;
  for (int i = 0; i < 3; ++i) {
    const Point s1 = sub(mesh.point(t[(i + 1) % 3]), mesh.point(t[i]));
    const Point s2 = sub(mesh.point(t[(i + 2) % 3]), mesh.point(t[i]));
    const double q = dot(s1, s1) * dot(s2, s2);
    if (!(q > 0.0)) return 0.0;
    least = std::fmin(least, std::acos(std::clamp(dot(s1, s2) / std::sqrt(q), -1.0, 1.0)) * 57.29577951308232);
  }
  return least;
}

}  // namespace

bool angle_flip_pass(Mesh& mesh, const SizeFn& size) {
  bool flipped = false;
  for (const auto& [a, b] : mesh.edges()) {
    const auto f = mesh.flip_candidate(a, b);
    if (!f) continue;
    const double alpha = angle_at(mesh.point(f->c), mesh.point(a), mesh.point(b));
    const double beta = angle_at(mesh.point(f->d), mesh.point(a), mesh.point(b));
    // Not locally Delaunay, by more than rounding.
    if (alpha + beta > 3.141592654589793 && mesh.flip_holds(a, b, *f, 0.9, 0.1 * size(mesh.point(a)))) {
      mesh.apply(a, b, *f);
      flipped = true;
    }
  }
  return flipped;
}

bool cap_pass(Mesh& mesh, const SizeFn& size) {
  bool changed = false;
  const auto n = static_cast<std::uint32_t>(mesh.n_tris());
  for (std::uint32_t t = 0; t < n; ++t) {
    if (!mesh.alive(t)) continue;
    const Tri c = mesh.tri(t);
    bool bad = false;
    for (int i = 0; i < 3; ++i) {
      const Point s1 = sub(mesh.point(c[(i + 1) % 3]), mesh.point(c[i]));
      const Point s2 = sub(mesh.point(c[(i + 2) % 3]), mesh.point(c[i]));
      // A corner below 10 degrees.
      if (!(dot(s1, s2) <= std::sqrt(dot(s1, s1) * dot(s2, s2)) * 0.984807753012208)) bad = true;
    }
    if (!bad) continue;
    std::array<Edge, 3> sides{Edge{c[0], c[1]}, Edge{c[1], c[2]}, Edge{c[2], c[0]}};
    auto length = [&](const Edge& e) { return dist(mesh.point(e.first), mesh.point(e.second)); };
    std::stable_sort(sides.begin(), sides.end(),
                     [&](const Edge& x, const Edge& y) { return total_less(length(x), length(y)); });
    const double h = size(mesh.point(c[0]));
    const auto [u, v] = sides[2];
    // A crease may give way to a flip that removes the needle.
    const bool was_seam = mesh.unmark_seam(u, v);
    const auto f = mesh.flip_candidate(u, v);
    if (was_seam) mesh.mark_seam(u, v);
    if (f) {
      const double old_min = std::fmin(min_angle(mesh, {u, v, f->c}), min_angle(mesh, {v, u, f->d}));
      const double new_min = std::fmin(min_angle(mesh, {f->c, u, f->d}), min_angle(mesh, {f->d, v, f->c}));
      if (new_min > old_min + 1e-9 && mesh.flip_holds(u, v, *f, 0.5, 0.1 * h)) {
        mesh.unmark_seam(u, v);
        mesh.apply(u, v, *f);
        changed = true;
        continue;
      }
    }
    const auto [x, y] = sides[0];
    auto movable = [&](std::uint32_t p) {
      return !mesh.slot(p) && !(p < mesh.outline_marks().size() && mesh.outline_marks()[p] != 0);
    };
    if (movable(x) && mesh.collapse_ok(x, y, 0.5, 2.0 * h, 0.1 * h)) {
      mesh.collapse(x, y);
      changed = true;
    } else if (movable(y) && mesh.collapse_ok(y, x, 0.5, 2.0 * h, 0.1 * h)) {
      mesh.collapse(y, x);
      changed = true;
    }
  }
  return changed;
}

std::expected<Mesh, Failure> set_up(const Input& in, const Check& check) {
  if (in.facets.empty()) return std::unexpected(std::string(kNoFacets));
  Mesh mesh = starting_mesh(in);
  after(check, mesh, "weld");
  mark_outline_and_seams(mesh, in);
  after(check, mesh, "outline");
  if (auto e = embed(mesh, in); !e) return std::unexpected(std::move(e.error()));
  after(check, mesh, "embed");
  if (auto e = clear_outline(mesh, in, check); !e) return std::unexpected(std::move(e.error()));
  mesh.fill_outline_marks();
  return mesh;
}

std::expected<Run, Failure> run(const Input& in, const Check& check) {
  auto mesh = set_up(in, check);
  if (!mesh) return std::unexpected(std::move(mesh.error()));
  Run r{std::move(*mesh), {}};
  Mesh& m = r.mesh;
  if (!in.inside.empty()) {
    insert_inside(m, in, r.made);
    after(check, m, "inside");
  }
  for (int iteration = 0; iteration < 8; ++iteration) {
    split_pass(m, in.size);
    after(check, m, "split");
    collapse_pass(m, in.size);
    after(check, m, "collapse");
    valence_pass(m, in.size);
    after(check, m, "valence");
    relax_pass(m);
    after(check, m, "relax");
  }
  for (int pass = 0; pass < 8; ++pass) {
    const bool flipped = angle_flip_pass(m, in.size);
    after(check, m, "angle");
    if (!flipped) break;
  }
  for (int pass = 0; pass < 4; ++pass) {
    const bool changed = cap_pass(m, in.size);
    after(check, m, "cap");
    if (!changed) break;
  }
  return r;
}

FaceOut output(const Mesh& mesh, std::vector<Point> made) {
  FaceOut out;
  out.made = std::move(made);
  constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> index(mesh.n_points(), kUnset);
  for (std::uint32_t t = 0; t < mesh.n_tris(); ++t) {
    if (!mesh.alive(t)) continue;
    std::array<std::size_t, 3> tri{};
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t v = mesh.tri(t)[i];
      if (index[v] == kUnset) {
        index[v] = out.slots.size();
        if (const auto& s = mesh.slot(v)) {
          out.slots.push_back(*s);
        } else {
          out.slots.push_back(Slot::made(static_cast<std::uint32_t>(out.made.size())));
          out.made.push_back(mesh.point(v));
        }
      }
      tri[i] = index[v];
    }
    out.tris.push_back(tri);
  }
  return out;
}

std::expected<FaceOut, Failure> remesh(const Input& in) {
  auto r = run(in);
  if (!r) return std::unexpected(std::move(r.error()));
  return output(r->mesh, std::move(r->made));
}

}  // namespace tolvex::tet::surface::remesh
