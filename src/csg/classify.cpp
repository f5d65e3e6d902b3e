#include "csg/classify.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <cmath>
#include <limits>

#include "csg/tri_tri.hpp"
#include "exact/expansion.hpp"
#include "exact/orient.hpp"
#include "exact/point.hpp"
#include "exact/proj.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

namespace detail {

namespace {
thread_local bool plain_queries = false;
}

PlainQueries::PlainQueries() : was_(plain_queries) { plain_queries = true; }
PlainQueries::~PlainQueries() { plain_queries = was_; }
bool PlainQueries::active() { return plain_queries; }

}  // namespace detail

namespace {

constexpr double kBig = std::numeric_limits<double>::max();
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr std::uint32_t kRayAttempts = 32;

// A cell index along one axis, clamped to the grid; NaN falls to cell 0.
std::int64_t cell_of(double v, double origin, double size) {
  return tolvex::saturating_cast<std::int64_t>(std::floor((v - origin) / size));
}

std::size_t clamp_cell(std::int64_t i, std::size_t k) {
  if (i < 0) return 0;
  return std::min(static_cast<std::size_t>(i), k - 1);
}

// The sub-cell of coordinate v among k of width w from o along one axis, clamped: one
// formula for the triangles filed in a split cell and the points looked up in it.
std::size_t sub_cell(double v, double o, double w, std::uint32_t k) { return clamp_cell(cell_of(v, o, w), k); }

Sign orient3d_sign(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  return exact::sign_of(tolvex::orient3d(a.data(), b.data(), c.data(), d.data()));
}

// The query point of one classification. When it is the centroid of three points of
// which some are constructed, those are prepared once: the filters seldom place such a
// centroid from its own interval form, and its exact form is large, so its orientation is
// first read off the signs at its three points (the determinant is affine in the query
// point: equal signs settle it), and a point built on the plane at hand is known to lie
// on it without any arithmetic.
struct Query {
  const exact::Prepared3& q;
  std::array<std::optional<exact::Prepared3>, 3> corners{};
  bool split = false;
  // With split, q's side of each triangle's plane asked so far, by triangle index: the
  // crossings of every ray and the layers around q ask the same triangles near q, whose
  // planes pass closest to it and need exact arithmetic most.
  mutable std::unordered_map<std::uint32_t, Sign> sides{};

  static Query plain(const exact::Prepared3& q) { return Query{q}; }
  static Query of(const exact::Prepared3& q) {
    Query out{q};
    const Point3::Centroid* cen = q.point.centroid();
    if (!cen || detail::PlainQueries::active()) return out;
    for (const Point3& p : cen->pts) {
      // A point without position keeps the plain path, which reports it.
      if (!p.is_explicit() && p.w_sign() == Sign::Zero) return out;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (!cen->pts[i].is_explicit()) out.corners[i] = exact::Prepared3::prepare(cen->pts[i]);
    }
    out.split = true;
    return out;
  }
};

// Whether the construction of p puts it on the plane of a, b, c: an Lpi whose plane or
// whose line lies in it, a Tpi with it among its three planes.
bool built_on_plane(const Vec3& a, const Vec3& b, const Vec3& c, const Point3& p) {
  const auto on = [&](const Vec3& x) { return orient3d_sign(a, b, c, x) == Sign::Zero; };
  if (const Point3::Lpi* l = p.lpi()) return (on(l->r) && on(l->s) && on(l->t)) || (on(l->p) && on(l->q));
  if (const Point3::Tpi* t = p.tpi()) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (on(t->planes[3 * i]) && on(t->planes[3 * i + 1]) && on(t->planes[3 * i + 2])) return true;
    }
  }
  return false;
}

Sign orient_q(const Vec3& a, const Vec3& b, const Vec3& c, const Query& query) {
  if (query.split) {
    // The points that cost nothing first (explicit ones, those built on the plane), then
    // the others until two signs disagree.
    const Point3::Centroid* cen = query.q.point.centroid();
    int pos = 0, neg = 0;
    std::array<std::size_t, 3> rest{};
    std::size_t n_rest = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const Point3& p = cen->pts[i];
      if (const Vec3* e = p.explicit_coords()) {
        const Sign s = orient3d_sign(a, b, c, *e);
        pos += s == Sign::Positive;
        neg += s == Sign::Negative;
      } else if (!built_on_plane(a, b, c, p)) {
        rest[n_rest++] = i;
      }
    }
    for (std::size_t k = 0; k < n_rest && (pos == 0 || neg == 0); ++k) {
      const auto r = exact::orient3d_explicit(a, b, c, *query.corners[rest[k]]);
      if (!r) throw InternalError("valid");
      pos += *r == Sign::Positive;
      neg += *r == Sign::Negative;
    }
    if (pos == 0 || neg == 0) return pos > 0 ? Sign::Positive : neg > 0 ? Sign::Negative : Sign::Zero;
  }
  // A point p + s (q - p) + t (r - p) with p, q, r in an axis plane x_k = c that holds a,
  // b, c lies in it too: settled on the coordinates, where the exact test would run the
  // adaptive one on exactly coplanar points, at its slowest.
  if (const Point3::TriParam* tp = query.q.point.tri_param()) {
    for (int k = 0; k < 3; ++k) {
      const double v = a[k];
      if (b[k] != v || c[k] != v) continue;
      if (tp->a[k] == v && tp->b[k] == v && tp->c[k] == v) return Sign::Zero;
      break;
    }
  }
  const auto s = exact::orient3d_explicit(a, b, c, query.q);
  if (!s) throw InternalError("valid");
  return *s;
}

// q's side of the plane of triangle i (t), remembered for a centroid query, whose tests
// are the costly ones.
Sign side_of(const Query& q, std::uint32_t i, const Tri& t) {
  if (!q.split) return orient_q(t.a, t.b, t.c, q);
  const auto [it, fresh] = q.sides.try_emplace(i, Sign::Zero);
  if (fresh) it->second = orient_q(t.a, t.b, t.c, q);
  return it->second;
}

// Whether q lies in the closed triangle i (t): its plane first, then the projected test.
bool holds_point(const Tri& t, std::uint32_t i, const Query& q) {
  if (side_of(q, i, t) != Sign::Zero) return false;
  const auto [axis, s] = t.projection_axis();
  return t.contains_coplanar(q.q.point, axis, s);
}

// The crossing of signed_crossing, with q's side of t's plane given.
std::pair<bool, int> crossing_given(const Query& q, Sign sq, const Vec3& target, const Tri& t) {
  if (sq == Sign::Zero) return {true, 0};
  const Sign st = orient3d_sign(t.a, t.b, t.c, target);
  if (st == Sign::Zero) return {false, 0};
  if (st == sq) return {true, 0};
  const Sign d1 = orient_q(target, t.a, t.b, q);
  const Sign d2 = orient_q(target, t.b, t.c, q);
  const Sign d3 = orient_q(target, t.c, t.a, q);
  if (d1 == Sign::Zero || d2 == Sign::Zero || d3 == Sign::Zero) return {false, 0};
  if (d1 == d2 && d2 == d3) return {true, sq == Sign::Positive ? 1 : -1};
  return {true, 0};
}

std::pair<bool, int> crossing_of(const Query& q, std::uint32_t i, const Vec3& target, const Tri& t) {
  return crossing_given(q, side_of(q, i, t), target, t);
}

// The sum of crossings of the segment from q to target over the candidates; none when a
// crossing is not generic.
std::optional<std::int64_t> crossing_sum(const Query& q, const Vec3& target,
                                         const std::vector<std::uint32_t>& candidates, const std::vector<Tri>& tris) {
  std::int64_t sum = 0;
  for (std::uint32_t i : candidates) {
    const auto [generic, c] = crossing_of(q, i, target, tris[i]);
    if (!generic) return std::nullopt;
    sum += c;
  }
  return sum;
}

// Whether t lies in the plane of f, decided on the explicit corners alone. plane_side
// settles a shared corner or a shared axis plane without the adaptive test, which is at
// its slowest on exactly such coplanar points.
bool in_plane_of(const Tri& f, const Tri& t) {
  return plane_side(f, t.a) == Sign::Zero && plane_side(f, t.b) == Sign::Zero && plane_side(f, t.c) == Sign::Zero;
}

// crossing_sum for a q known to lie in f's plane. A candidate in that plane holds q in its
// own plane, so its crossing is the generic 0 that signed_crossing would give; settling
// it on the explicit corners spares the exact evaluation of q's orientation, which the
// filters cannot settle for a point on the plane and which dominates faces made of many
// coplanar triangles.
std::optional<std::int64_t> crossing_sum_beside(const Query& q, const Tri& f, const Vec3& target,
                                                const std::vector<std::uint32_t>& candidates,
                                                const std::vector<Tri>& tris) {
  std::int64_t sum = 0;
  for (std::uint32_t i : candidates) {
    if (in_plane_of(f, tris[i])) continue;
    const auto [generic, c] = crossing_of(q, i, target, tris[i]);
    if (!generic) return std::nullopt;
    sum += c;
  }
  return sum;
}

// Generic directions in a projected plane, tried in turn; an irrational-looking slope
// keeps them off the edges that inputs usually have.
constexpr std::array<std::array<double, 2>, 8> kSlide{{{1.0, 0.7548776662466927},
                                                       {-0.5698402909980532, 1.0},
                                                       {0.3247179572447460, -1.0},
                                                       {-1.0, -0.1225611668766536},
                                                       {1.0, -0.4142135623730950},
                                                       {0.2360679774997897, 1.0},
                                                       {-1.0, 0.6180339887498949},
                                                       {-0.7320508075688772, -1.0}}};

// The sign of the 2D cross product (v - u) x d, exactly.
Sign cross_sign(double u0, double u1, double v0, double v1, const std::array<double, 2>& d) {
  using exact::Expansion;
  const Expansion e0 = Expansion::from_f64(v0) - Expansion::from_f64(u0);
  const Expansion e1 = Expansion::from_f64(v1) - Expansion::from_f64(u1);
  return (e0.scale(d[1]) - e1.scale(d[0])).sign();
}

// q's side of each edge line of t (a -> b, b -> c, c -> a) in the projection along axis,
// exactly: the signs that decide both whether t holds q and whether q slid off an edge
// stays in t.
std::array<Sign, 3> edge_sides(const Tri& t, const exact::Projected& q, Axis axis) {
  const exact::Projected corners[3] = {{Point3(t.a), axis}, {Point3(t.b), axis}, {Point3(t.c), axis}};
  std::array<Sign, 3> on{};
  for (int k = 0; k < 3; ++k) {
    const auto o = exact::orient2d(corners[k], corners[(k + 1) % 3], q);
    if (!o) throw InternalError("valid point");
    on[k] = *o;
  }
  return on;
}

// Whether q slid an infinitesimal step along d (in the plane projected along axis) lies
// inside t, which holds q and is coplanar with it, given q's sides of t's edges there;
// none when d runs along an edge that holds q, so that the answer would depend on the step.
std::optional<bool> holds_slid_point(const Tri& t, const std::array<Sign, 3>& on, Axis axis, Sign t_sign,
                                     const std::array<double, 2>& d) {
  const auto [u, v] = exact::kept_axes(axis);
  const Vec3* corners[3] = {&t.a, &t.b, &t.c};
  for (int k = 0; k < 3; ++k) {
    const Vec3& e0 = *corners[k];
    const Vec3& e1 = *corners[(k + 1) % 3];
    if (on[k] != Sign::Zero) continue;  // strictly inside this edge: a small step stays inside
    const Sign c = cross_sign(e0[u], e0[v], e1[u], e1[v], d);
    if (c == Sign::Zero) return std::nullopt;
    if (c != t_sign) return false;
  }
  return true;
}

// The triangles around q in f's plane that the winding correction counts: one per layer.
// A point on an edge or a vertex shared by coplanar triangles of one face lies in all of
// them, yet the face is one layer; sliding q off every edge by a generic step picks exactly
// one triangle of each layer. Triangles through q that are not coplanar with f keep the
// plain containment test. q is projected along f's axis once for every triangle.
std::vector<std::uint32_t> layers_at(const Query& query, const Vec3& p, const Tri& f, const std::vector<Tri>& tris,
                                     const TriBoxes& grid) {
  const exact::Prepared3& q = query.q;
  const auto [axis, f_sign] = f.projection_axis();
  (void)f_sign;
  std::optional<exact::Projected> q_axis;
  const auto projected = [&]() -> const exact::Projected& {
    if (!q_axis) q_axis.emplace(q.point, axis);
    return *q_axis;
  };
  struct Holder {
    std::uint32_t index;
    Sign sign;               // orientation in f's projection; Zero for a triangle off f's plane
    std::array<Sign, 3> on;  // with a sign: q's sides of its edges in f's projection
  };
  std::vector<Holder> holders;
  for (std::uint32_t i : grid.at(p)) {
    const Tri& t = tris[i];
    // A triangle in f's plane holds q in its plane (q lies in f's): only the projected
    // test is left, without the exact orientation of q that the filters cannot settle.
    if (in_plane_of(f, t)) {
      const auto [t_axis, t_sign] = t.projection_axis();
      std::array<Sign, 3> on{};
      if (t_axis == axis) {
        // contains_coplanar's test on the same signs.
        on = edge_sides(t, projected(), axis);
        if (std::any_of(on.begin(), on.end(), [&](Sign o) { return o != Sign::Zero && o != t_sign; })) continue;
        holders.push_back({i, t_sign, on});
      } else {
        if (!t.contains_coplanar(q.point, t_axis, t_sign)) continue;
        holders.push_back({i, orient2d_dropped(t.a, t.b, t.c, axis), edge_sides(t, projected(), axis)});
      }
    } else if (holds_point(t, i, query)) {
      holders.push_back({i, Sign::Zero, {}});
    }
  }
  for (const auto& d : kSlide) {
    std::vector<std::uint32_t> out;
    bool generic = true;
    for (const Holder& h : holders) {
      if (h.sign == Sign::Zero) {
        out.push_back(h.index);
        continue;
      }
      const auto inside = holds_slid_point(tris[h.index], h.on, axis, h.sign, d);
      if (!inside) {
        generic = false;
        break;
      }
      if (*inside) out.push_back(h.index);
    }
    if (generic) return out;
  }
  throw InternalError("no generic direction to slide off the coplanar edges");
}

[[noreturn]] void no_target() {
  throw InternalError(tolvex::format("no generic ray target found in {} attempts", kRayAttempts));
}

}  // namespace

TriBoxes TriBoxes::build(const std::vector<Tri>& tris, double pad) {
  TriBoxes g;
  const std::size_t n = tris.size();
  if (n == 0) {
    g.cell_start.assign(2, 0);
    return g;
  }
  g.boxes.reserve(n);
  Box6 uni{kBig, kBig, kBig, -kBig, -kBig, -kBig};
  for (const Tri& t : tris) {
    // Folded by comparisons, which pass over a NaN as std::fmin and std::fmax do (the
    // bounds start finite); the library calls cost more than the rest of the loop.
    Box6 b{kBig, kBig, kBig, -kBig, -kBig, -kBig};
    for (const Vec3* v : {&t.a, &t.b, &t.c}) {
      for (int d = 0; d < 3; ++d) {
        const double lo = (*v)[d] - pad, hi = (*v)[d] + pad;
        b[d] = lo < b[d] ? lo : b[d];
        b[d + 3] = hi > b[d + 3] ? hi : b[d + 3];
      }
    }
    for (int d = 0; d < 3; ++d) {
      uni[d] = b[d] < uni[d] ? b[d] : uni[d];
      uni[d + 3] = b[d + 3] > uni[d + 3] ? b[d + 3] : uni[d + 3];
    }
    g.boxes.push_back(b);
  }
  std::size_t k = static_cast<std::size_t>(std::ceil(std::cbrt(static_cast<double>(n))));
  k = std::clamp<std::size_t>(k, 1, 64);
  g.dims = {k, k, k};
  for (int d = 0; d < 3; ++d) {
    g.origin[d] = uni[d];
    g.cell_size[d] = std::fmax((uni[d + 3] - uni[d]) / static_cast<double>(k), kSmallestNormal);
  }
  // Counted per cell, then filled in triangle order, so that every cell's list ascends.
  const auto each_cell = [&](std::size_t i, auto&& f) {
    const Box6& b = g.boxes[i];
    std::array<std::size_t, 3> lo{}, hi{};
    for (int d = 0; d < 3; ++d) {
      lo[d] = clamp_cell(cell_of(b[d], g.origin[d], g.cell_size[d]), k);
      hi[d] = clamp_cell(cell_of(b[d + 3], g.origin[d], g.cell_size[d]), k);
    }
    for (std::size_t x = lo[0]; x <= hi[0]; ++x)
      for (std::size_t y = lo[1]; y <= hi[1]; ++y)
        for (std::size_t z = lo[2]; z <= hi[2]; ++z) f(x + k * (y + k * z));
  };
  g.cell_start.assign(k * k * k + 1, 0);
  for (std::size_t i = 0; i < n; ++i) each_cell(i, [&](std::size_t c) { ++g.cell_start[c + 1]; });
  for (std::size_t c = 0; c < k * k * k; ++c) g.cell_start[c + 1] += g.cell_start[c];
  g.cell_items.resize(g.cell_start.back());
  std::vector<std::size_t> next(g.cell_start.begin(), g.cell_start.end() - 1);
  for (std::size_t i = 0; i < n; ++i)
    each_cell(i, [&](std::size_t c) { g.cell_items[next[c]++] = static_cast<std::uint32_t>(i); });
  g.build_subgrids();
  return g;
}

void TriBoxes::build_subgrids() {
  std::vector<std::uint32_t> crowded;
  for (std::size_t c = 0; c < n_cells(); ++c) {
    if (cell(c).size() > kCrowdedCell) crowded.push_back(static_cast<std::uint32_t>(c));
  }
  subgrid_of.assign(n_cells(), kNoSubgrid);
  if (crowded.empty()) return;
  struct Built {
    std::uint32_t k;
    std::vector<std::size_t> start;  // k^3 + 1 offsets into items
    std::vector<std::uint32_t> items;
  };
  const auto built = tolvex::parallel_map(crowded.size(), [&](std::size_t j) {
    const std::size_t c = crowded[j];
    const std::array<std::size_t, 3> at{c % dims[0], (c / dims[0]) % dims[1], c / (dims[0] * dims[1])};
    const std::span<const std::uint32_t> list = cell(c);
    // About four triangles a sub-cell; fewer sub-cells where the triangles span many of
    // them (long slivers through the cell), so that the lists stay within about eight
    // times the cell's own.
    auto k = static_cast<std::uint32_t>(
        std::clamp(std::ceil(std::cbrt(static_cast<double>(list.size()) / 4.0)), 2.0, double{kMaxSubdivision}));
    const auto range = [&](std::uint32_t i, std::uint32_t kk, int d) {
      const Box6& b = boxes[i];
      return std::pair{sub_index(b[d], at[static_cast<std::size_t>(d)], kk, d),
                       sub_index(b[d + 3], at[static_cast<std::size_t>(d)], kk, d)};
    };
    // The entries a split into kk a side would file, told from at most 64 of the
    // triangles spread over the list: a cell that a cap of 10^5 sides fans across holds
    // all of them, and counting them all at every kk tried cost minutes.
    const std::size_t stride = (list.size() + 63) / 64;
    const auto entries = [&](std::uint32_t kk) {
      std::size_t total = 0, seen = 0;
      for (std::size_t j = 0; j < list.size(); j += stride, ++seen) {
        std::size_t m = 1;
        for (int d = 0; d < 3; ++d) {
          const auto [lo, hi] = range(list[j], kk, d);
          m *= hi - lo + 1;
        }
        total += m;
      }
      return static_cast<double>(total) * static_cast<double>(list.size()) / static_cast<double>(seen);
    };
    double filed = entries(k);
    while (k > 2 && filed > 8.0 * static_cast<double>(list.size())) filed = entries(k /= 2);
    // Where the triangles span most sub-cells even so, a sub-cell lists most of the
    // cell's: the cell's own list serves as well, at an eighth of the entries.
    if (filed > 0.5 * static_cast<double>(list.size()) * k * k * k) return Built{0, {}, {}};
    Built out{k, std::vector<std::size_t>(std::size_t{k} * k * k + 1, 0), {}};
    // Each triangle's block of sub-cells, worked out once for the count and the filing:
    // a cell that the walls of a prism of 10^5 sides cross lists thousands. The sub-cells'
    // corner and width along each axis are sub_index's, taken once for the whole list.
    std::array<double, 3> o{}, w{};
    for (std::size_t d = 0; d < 3; ++d) {
      o[d] = sub_origin(at[d], static_cast<int>(d));
      w[d] = cell_size[d] / static_cast<double>(k);
    }
    std::vector<std::array<std::uint8_t, 6>> blocks(list.size());
    for (std::size_t j = 0; j < list.size(); ++j) {
      const Box6& b = boxes[list[j]];
      for (std::size_t d = 0; d < 3; ++d) {
        blocks[j][d] = static_cast<std::uint8_t>(sub_cell(b[d], o[d], w[d], k));
        blocks[j][d + 3] = static_cast<std::uint8_t>(sub_cell(b[d + 3], o[d], w[d], k));
      }
    }
    static_assert(kMaxSubdivision <= 256, "sub-cell indices fit a byte");
    const auto each_sub = [&](std::size_t j, auto&& f) {
      const std::array<std::uint8_t, 6>& b = blocks[j];
      for (std::size_t x = b[0]; x <= b[3]; ++x)
        for (std::size_t y = b[1]; y <= b[4]; ++y)
          for (std::size_t z = b[2]; z <= b[5]; ++z) f(x + k * (y + k * z));
    };
    for (std::size_t j = 0; j < list.size(); ++j) each_sub(j, [&](std::size_t s) { ++out.start[s + 1]; });
    for (std::size_t s = 0; s + 1 < out.start.size(); ++s) out.start[s + 1] += out.start[s];
    out.items.resize(out.start.back());
    std::vector<std::size_t> fill(out.start.begin(), out.start.end() - 1);
    for (std::size_t j = 0; j < list.size(); ++j) each_sub(j, [&](std::size_t s) { out.items[fill[s]++] = list[j]; });
    return out;
  });
  subgrids.reserve(crowded.size());
  for (std::size_t j = 0; j < crowded.size(); ++j) {
    const Built& b = built[j];
    if (b.k == 0) continue;
    subgrid_of[crowded[j]] = static_cast<std::uint32_t>(subgrids.size());
    subgrids.push_back({b.k, sub_start.size()});
    const std::size_t base = sub_items.size();
    for (std::size_t s = 0; s + 1 < b.start.size(); ++s) sub_start.push_back(base + b.start[s]);
    sub_items.insert(sub_items.end(), b.items.begin(), b.items.end());
  }
  sub_start.push_back(sub_items.size());
}

std::size_t TriBoxes::cell_index(double v, int d) const {
  return clamp_cell(cell_of(v, origin[d], cell_size[d]), dims[d]);
}

// The sub-cells of a cell start at its own lower corner, as the cells do at the origin;
// one formula for triangles and queries keeps a triangle's box and every point in it in
// sub-cells that agree, whatever the rounding.
std::size_t TriBoxes::sub_index(double v, std::size_t c_d, std::uint32_t k, int d) const {
  return sub_cell(v, sub_origin(c_d, d), cell_size[d] / static_cast<double>(k), k);
}

double TriBoxes::sub_origin(std::size_t c_d, int d) const { return origin[d] + cell_size[d] * static_cast<double>(c_d); }

std::span<const std::uint32_t> TriBoxes::items_at(const std::array<std::size_t, 3>& c, const Vec3& p) const {
  const std::size_t at = c[0] + dims[0] * (c[1] + dims[1] * c[2]);
  const std::uint32_t g = subgrid_of.empty() ? kNoSubgrid : subgrid_of[at];
  if (g == kNoSubgrid) return cell(at);
  const Subgrid& sg = subgrids[g];
  const std::size_t s = sg.first + sub_index(p[0], c[0], sg.k, 0) +
                        sg.k * (sub_index(p[1], c[1], sg.k, 1) + sg.k * sub_index(p[2], c[2], sg.k, 2));
  return {sub_items.data() + sub_start[s], sub_items.data() + sub_start[s + 1]};
}

std::vector<std::uint32_t> TriBoxes::at(const Vec3& p) const {
  std::vector<std::uint32_t> out;
  any_at(p, [&](std::uint32_t i) {
    out.push_back(i);
    return false;
  });
  return out;
}

bool TriBoxes::near_cells(const Vec3& lo, const Vec3& hi, std::array<std::size_t, 3>& first,
                          std::array<std::size_t, 3>& last) const {
  for (int d = 0; d < 3; ++d) {
    first[d] = clamp_cell(cell_of(lo[d], origin[d], cell_size[d]), dims[d]);
    const std::int64_t raised = std::max<std::int64_t>(cell_of(hi[d], origin[d], cell_size[d]), 0);
    if (static_cast<std::size_t>(raised) < first[d]) return false;
    last[d] = std::min(static_cast<std::size_t>(raised), dims[d] - 1);
  }
  return true;
}

std::vector<std::uint32_t> TriBoxes::near(const Vec3& lo, const Vec3& hi) const {
  std::vector<std::uint32_t> out;
  any_near(lo, hi, [&](std::uint32_t i) {
    out.push_back(i);
    return false;
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::vector<std::uint32_t>> TriBoxes::at_all(const Vec3& lo, const Vec3& hi) const {
  std::vector<std::uint32_t> out;
  if (boxes.empty()) return out;
  // Per axis, whether every p of the box lies on the grid, none does, or some do.
  bool mixed = false;
  std::array<std::size_t, 3> c{};
  for (int d = 0; d < 3; ++d) {
    const double end = origin[d] + cell_size[d] * static_cast<double>(dims[d]);
    if (hi[d] < origin[d] || lo[d] > end) return out;
    if (lo[d] < origin[d] || hi[d] > end) {
      mixed = true;
      continue;
    }
    c[d] = clamp_cell(cell_of(lo[d], origin[d], cell_size[d]), dims[d]);
    if (clamp_cell(cell_of(hi[d], origin[d], cell_size[d]), dims[d]) != c[d]) mixed = true;
  }
  if (mixed) return std::nullopt;
  for (std::uint32_t i : cell(c[0] + dims[0] * (c[1] + dims[1] * c[2]))) {
    const Box6& b = boxes[i];
    if (b[0] <= lo[0] && hi[0] <= b[3] && b[1] <= lo[1] && hi[1] <= b[4] && b[2] <= lo[2] && hi[2] <= b[5]) {
      out.push_back(i);
    } else if (!(b[3] < lo[0] || b[0] > hi[0] || b[4] < lo[1] || b[1] > hi[1] || b[5] < lo[2] || b[2] > hi[2])) {
      return std::nullopt;  // the box's side crosses [lo, hi]
    }
  }
  return out;
}

std::pair<bool, int> signed_crossing(const exact::Prepared3& q, const Vec3& target, const Tri& t) {
  const Query query = Query::plain(q);
  return crossing_given(query, orient_q(t.a, t.b, t.c, query), target, t);
}

namespace {

// Three numbers in [0, 1) for attempt k: xorshift64 (Marsaglia 2003) seeded by a
// golden-ratio multiple of the attempt number, so that every run draws the same targets.
std::array<double, 3> draw3(std::uint32_t k) {
  std::uint64_t s = (std::uint64_t{k} + 1) * 0x9E3779B97F4A7C15ull;
  std::array<double, 3> u{};
  for (double& ui : u) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    ui = static_cast<double>(s >> 11) * 0x1p-53;
  }
  return u;
}

}  // namespace

double longest_side(const Box6& box) {
  return std::fmax(std::fmax(std::fmax(box[3] - box[0], 0.0), box[4] - box[1]), box[5] - box[2]);
}

namespace {

// How far rays reach around box: its longest side, or 1 when it has none, so that a ray
// from a point solid still leaves it.
double reach(const Box6& box) {
  const double e = longest_side(box);
  return e > 0.0 ? e : 1.0;
}

}  // namespace

Vec3 ray_target(std::uint32_t k, const Vec3& p, const Box6& box) {
  const std::array<double, 3> u = draw3(k);
  const double e = reach(box);
  return {box[3] + e * (u[0] + 0.5), p[1] + 0.02 * e * (u[1] - 0.5), p[2] + 0.02 * e * (u[2] - 0.5)};
}

std::pair<bool, std::size_t> on_solid_boundary(const exact::Prepared3& q, const Vec3& p, const std::vector<Tri>& tris,
                                               const TriBoxes& grid) {
  const Query query = Query::of(q);
  for (std::uint32_t i : grid.at(p)) {
    if (holds_point(tris[i], i, query)) return {true, i};
  }
  return {false, 0};
}

std::optional<std::pair<bool, std::size_t>> on_solid_boundary_within(const exact::Prepared3& q, const Vec3& lo,
                                                                     const Vec3& hi, const std::vector<Tri>& tris,
                                                                     const TriBoxes& grid) {
  const auto candidates = grid.at_all(lo, hi);
  if (!candidates) return std::nullopt;
  const Query query = Query::of(q);
  for (std::uint32_t i : *candidates) {
    if (holds_point(tris[i], i, query)) return std::pair<bool, std::size_t>{true, i};
  }
  return std::pair<bool, std::size_t>{false, 0};
}

bool point_inside_solid(const exact::Prepared3& q, const Vec3& p, const std::vector<Tri>& tris, const TriBoxes& grid,
                        const Box6& box) {
  const Query query = Query::of(q);
  for (std::uint32_t k = 0; k < kRayAttempts; ++k) {
    const Vec3 target = ray_target(k, p, box);
    const Vec3 lo{std::fmin(p[0], target[0]), std::fmin(p[1], target[1]), std::fmin(p[2], target[2])};
    const Vec3 hi{std::fmax(p[0], target[0]), std::fmax(p[1], target[1]), std::fmax(p[2], target[2])};
    const auto candidates = grid.near(lo, hi);
    if (candidates.empty()) return false;
    if (const auto sum = crossing_sum(query, target, candidates, tris)) return *sum >= 1;
  }
  no_target();
}

namespace {

// The winding number W just beside f on the target's side from the first generic ray
// that reaches beyond the solid, with that side; none when every target of `target_of`
// (k = 0 .. attempts - 1) gives a ray that is not generic.
template <class TargetOf>
std::optional<std::pair<std::int64_t, Sign>> first_winding(const Query& q, const Vec3& p, const Tri& f,
                                                           const std::vector<Tri>& tris, const TriBoxes& grid,
                                                           std::uint32_t attempts, TargetOf&& target_of) {
  for (std::uint32_t k = 0; k < attempts; ++k) {
    const Vec3 target = target_of(k);
    const Sign side = orient3d_sign(f.a, f.b, f.c, target);
    if (side == Sign::Zero) continue;
    const Vec3 lo{std::fmin(p[0], target[0]), std::fmin(p[1], target[1]), std::fmin(p[2], target[2])};
    const Vec3 hi{std::fmax(p[0], target[0]), std::fmax(p[1], target[1]), std::fmax(p[2], target[2])};
    if (const auto w = crossing_sum_beside(q, f, target, grid.near(lo, hi), tris)) return std::pair{*w, side};
  }
  return std::nullopt;
}

// The pair of winding_beside from W on the given side of f, corrected by the layers
// around q in f's plane: each is crossed when leaving the facet to one side and not to
// the other, with the sign of its facing relative to f.
std::pair<std::int64_t, std::int64_t> both_sides(const Query& q, const Vec3& p, const Tri& f,
                                                 const std::vector<Tri>& tris, const TriBoxes& grid,
                                                 std::pair<std::int64_t, Sign> w) {
  std::int64_t n = 0;
  for (std::uint32_t i : layers_at(q, p, f, tris, grid)) n += coplanar_same_normal(f, tris[i]) ? 1 : -1;
  if (w.second == Sign::Positive) return {w.first - n, w.first};
  return {w.first, w.first + n};
}

constexpr std::uint32_t kShortAttempts = 8;

// The target of short ray attempt k from p: across f's plane along the axis its normal
// leans on most, toward the nearer side of box and a little beyond it, tilted by less
// than half a grid cell in the two other axes. Such a ray meets few triangles: it leaves
// the solid by the shortest way the axis allows, its box covers one column of cells,
// and it never runs along f's plane, where the triangles of a large flat face or of a
// surface tangent to it would each need exact orientations of q.
Vec3 short_target(std::uint32_t k, const Vec3& p, Axis axis, const Box6& box, const TriBoxes& grid) {
  const std::array<double, 3> u = draw3(k);
  const auto a = static_cast<std::size_t>(axis);
  const double beyond = 0.01 * reach(box) * (1.0 + u[0]);
  Vec3 t = p;
  t[a] = box[a + 3] - p[a] <= p[a] - box[a] ? box[a + 3] + beyond : box[a] - beyond;
  std::size_t j = 1;
  for (std::size_t d = 0; d < 3; ++d) {
    if (d == a) continue;
    t[d] = p[d] + 0.5 * grid.cell_size[d] * (u[j++] - 0.5);
  }
  return t;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> winding_beside(const exact::Prepared3& q, const Vec3& p, const Tri& f,
                                                     const std::vector<Tri>& tris, const TriBoxes& grid,
                                                     const Box6& box) {
  // For a closed solid the winding number beside q does not depend on the ray, so a
  // short one across f's plane answers as the far one does; the far targets stay the
  // fallback when no short ray is generic.
  const Query query = Query::of(q);
  const Axis axis = f.projection_axis().first;
  auto w = first_winding(query, p, f, tris, grid, kShortAttempts,
                         [&](std::uint32_t k) { return short_target(k, p, axis, box, grid); });
  if (!w) {
    w = first_winding(query, p, f, tris, grid, kRayAttempts, [&](std::uint32_t k) { return ray_target(k, p, box); });
  }
  if (!w) no_target();
  return both_sides(query, p, f, tris, grid, *w);
}

std::pair<std::int64_t, std::int64_t> winding_beside_far(const exact::Prepared3& q, const Vec3& p, const Tri& f,
                                                         const std::vector<Tri>& tris, const TriBoxes& grid,
                                                         const Box6& box) {
  const Query query = Query::of(q);
  const auto w =
      first_winding(query, p, f, tris, grid, kRayAttempts, [&](std::uint32_t k) { return ray_target(k, p, box); });
  if (!w) no_target();
  return both_sides(query, p, f, tris, grid, *w);
}

bool coplanar_same_normal(const Tri& t1, const Tri& t2) {
  const auto [axis, s] = t1.projection_axis();
  return orient2d_dropped(t2.a, t2.b, t2.c, axis) == s;
}

}  // namespace tolvex::csg
