#include "csg/selfcheck.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "csg/arrange.hpp"
#include "csg/arrange_internal.hpp"
#include "csg/cell_grid.hpp"
#include "csg/tri_tri.hpp"
#include "exact/log.hpp"
#include "exact/order.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

namespace {

using Index3 = std::array<std::uint32_t, 3>;

Sign o2(const Vec3& a, const Vec3& b, const Vec3& c, Axis axis) { return orient2d_dropped_axis_aware(a, b, c, axis); }

bool lex_less(const Vec3& x, const Vec3& y) {
  if (x[0] != y[0]) return x[0] < y[0];
  if (x[1] != y[1]) return x[1] < y[1];
  return x[2] < y[2];
}

// Whether the closed segments a0-a1 and b0-b1 of one plane meet (projected with axis).
bool edges_meet(const Vec3& a0, const Vec3& a1, const Vec3& b0, const Vec3& b1, Axis axis) {
  const Sign o1 = o2(a0, a1, b0, axis);
  const Sign o2_ = o2(a0, a1, b1, axis);
  if (o1 == Sign::Zero && o2_ == Sign::Zero) {
    const Vec3& amin = lex_less(a1, a0) ? a1 : a0;
    const Vec3& amax = lex_less(a1, a0) ? a0 : a1;
    const Vec3& bmin = lex_less(b1, b0) ? b1 : b0;
    const Vec3& bmax = lex_less(b1, b0) ? b0 : b1;
    return !(lex_less(bmax, amin) || lex_less(amax, bmin));
  }
  const Sign o3 = o2(b0, b1, a0, axis);
  const Sign o4 = o2(b0, b1, a1, axis);
  if (o1 != Sign::Zero && o1 == o2_) return false;
  if (o3 != Sign::Zero && o3 == o4) return false;
  return true;
}

// Whether b lies in the closed angle at p between the rays to x and y, where s1 is
// o2(p, x, y): a fan of thin triangles around p asks this of every two of them, and
// most fail on the first ray.
bool in_angle(const Vec3& p, const Vec3& x, const Vec3& y, Sign s1, const Vec3& b, Axis axis) {
  const Sign s2 = o2(p, x, b, axis);
  if (s2 != Sign::Zero && s2 != s1) return false;
  const Sign s3 = o2(p, b, y, axis);
  return s3 == Sign::Zero || s3 == s1;
}

// What a triangle's candidate pairs ask of it alone, worked out once: whether it has zero
// area (then it meets nothing improperly), and its projection_axis() when its
// coordinates are moderate (any other's is asked, and may stop, where needed).
struct Alone {
  bool degenerate = false;
  std::optional<std::pair<Axis, Sign>> proj;
  std::pair<Axis, Sign> projection(const Tri& t) const { return proj ? *proj : t.projection_axis(); }
};

thread_local bool every_edge_pair = false;

// every_pair: the general form, all pairs of edges also where an edge's line parts them.
bool improper(const Index3& ia, const Tri& a, const Alone& la, const Index3& ib, const Tri& b, const Alone& lb,
              bool every_pair) {
  if (la.degenerate || lb.degenerate) return false;
  const auto& pa = la.proj;
  const auto& pb = lb.proj;
  const Vec3 av[3] = {a.a, a.b, a.c};
  const Vec3 bv[3] = {b.a, b.b, b.c};
  auto in_b = [&](std::uint32_t v) { return v == ib[0] || v == ib[1] || v == ib[2]; };
  int shared_a[3];
  int k = 0;
  for (int i = 0; i < 3; ++i)
    if (in_b(ia[i])) shared_a[k++] = i;
  if (k == 3) return true;
  if (k == 2) {
    const Vec3& p = av[shared_a[0]];
    const Vec3& q = av[shared_a[1]];
    const Vec3& ra = av[3 - shared_a[0] - shared_a[1]];
    int rb = 0;
    while (ib[rb] == ia[shared_a[0]] || ib[rb] == ia[shared_a[1]]) ++rb;
    const Vec3& rbv = bv[rb];
    if (plane_side(a, rbv) != Sign::Zero) return false;
    const Axis axis = la.projection(a).first;
    return o2(p, q, ra, axis) == o2(p, q, rbv, axis);
  }
  const std::array<Sign, 3> sides = plane_signs(a, b, pa);
  // Every corner of b in a's plane, both with area: one plane, where the intersection is
  // Coplanar without a look and no corner of a lies off b's plane. The fans of a cap meet
  // so at its centre by the million.
  const bool flat = !every_pair && sides[0] == Sign::Zero && sides[1] == Sign::Zero && sides[2] == Sign::Zero;
  if (k == 1 && !flat) {
    // The other two corners of one strictly on one side of the other's plane: the two
    // meet only at the shared corner, which is proper. The intersection below says the same.
    int sb = 0;
    while (ib[sb] != ia[shared_a[0]]) ++sb;
    if (sides[(sb + 1) % 3] != Sign::Zero && sides[(sb + 1) % 3] == sides[(sb + 2) % 3]) return false;
    if (detail::meet_only_at_a_shared_corner(a, b, pb)) return false;
  }
  const TriTriIsect x = flat ? TriTriIsect::coplanar() : tri_tri_intersection(a, b, sides, pa, pb);
  if (x.kind == TriTriIsect::Kind::None) return false;
  if (k == 1) {
    const int sa = shared_a[0];
    const Vec3& p = av[sa];
    if (x.kind == TriTriIsect::Kind::Point) {
      const auto c = exact::lex_cmp(x.a, Point3(p));
      if (!c) throw InternalError("valid");
      return *c != std::strong_ordering::equal;
    }
    if (x.kind == TriTriIsect::Kind::Segment) return true;
    const auto [axis, s_a] = la.projection(a);
    int sb = 0;
    while (ib[sb] != ia[sa]) ++sb;
    // The other two points of each triangle, in its vertex order.
    const Vec3& a1 = sa == 0 ? av[1] : av[0];
    const Vec3& a2 = sa == 2 ? av[1] : av[2];
    const Vec3& b1 = bv[sb == 0 ? 1 : 0];
    const Vec3& b2 = bv[sb == 2 ? 1 : 2];
    // p a1 a2 is a's own order turned, or for a middle p swapped, and the sign of a
    // projection's turn is exact: the projection's sign gives it without a test.
    const Sign turn_a = every_pair ? o2(p, a1, a2, axis) : sa == 1 ? exact::flip(s_a) : s_a;
    if (in_angle(p, a1, a2, turn_a, b1, axis) || in_angle(p, a1, a2, turn_a, b2, axis)) return true;
    const Sign turn_b = !every_pair && pb && pb->first == axis ? (sb == 1 ? exact::flip(pb->second) : pb->second)
                                                               : o2(p, b1, b2, axis);
    return in_angle(p, b1, b2, turn_b, a1, axis) || in_angle(p, b1, b2, turn_b, a2, axis);
  }
  if (x.kind != TriTriIsect::Kind::Coplanar) return true;
  const auto [axis, s_a] = la.projection(a);
  const Sign s_b = o2(b.a, b.b, b.c, axis);
  // Whether the other's corners o all lie strictly beyond the line of one edge of t,
  // whose corners turn `inner`: then the two are apart, and the nine pairs of edges and
  // the containments below find nothing. Neighbours in a finely split plane mostly are.
  const auto beyond_an_edge = [&](const Vec3* t, Sign inner, const Vec3* o) {
    if (inner == Sign::Zero) return false;
    for (int i = 0; i < 3; ++i) {
      bool all = true;
      for (int j = 0; j < 3 && all; ++j) {
        const Sign side = o2(t[i], t[(i + 1) % 3], o[j], axis);
        all = side != Sign::Zero && side != inner;
      }
      if (all) return true;
    }
    return false;
  };
  if (!every_pair && (beyond_an_edge(av, s_a, bv) || beyond_an_edge(bv, s_b, av))) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (edges_meet(av[i], av[(i + 1) % 3], bv[j], bv[(j + 1) % 3], axis)) return true;
  return b.contains_coplanar(Point3(a.a), axis, s_b) || a.contains_coplanar(Point3(b.a), axis, s_a);
}

// The pairs of meeting boxes, by a sweep along the axis of the largest extent.
std::vector<std::array<std::uint32_t, 2>> swept_pairs(const std::vector<Box6>& boxes, const Box6& all) {
  const std::size_t n = boxes.size();
  int axis = 0;
  for (int d = 1; d < 3; ++d)
    if (!tolvex::total_less(all[d + 3] - all[d], all[axis + 3] - all[axis])) axis = d;
  std::vector<std::uint32_t> order(n);
  for (std::size_t t = 0; t < n; ++t) order[t] = static_cast<std::uint32_t>(t);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t x, std::uint32_t y) { return tolvex::total_less(boxes[x][axis], boxes[y][axis]); });

  auto overlap = [&](const std::array<double, 6>& p, const std::array<double, 6>& q) {
    return p[0] <= q[3] && q[0] <= p[3] && p[1] <= q[4] && q[1] <= p[4] && p[2] <= q[5] && q[2] <= p[5];
  };
  // The sweep runs in blocks of positions on the pool; each block lists its pairs in
  // position order, so the joined list is the sequential sweep's.
  return detail::concat(detail::map_blocks(n, 1024, [&](std::size_t b, std::size_t e) {
    std::vector<std::array<std::uint32_t, 2>> out;
    for (std::size_t k = b; k < e; ++k) {
      const std::uint32_t i = order[k];
      for (std::size_t m = k + 1; m < n; ++m) {
        const std::uint32_t j = order[m];
        if (boxes[i][axis + 3] < boxes[j][axis]) break;
        if (overlap(boxes[i], boxes[j])) out.push_back({std::min(i, j), std::max(i, j)});
      }
    }
    return out;
  }));
}

// The pairs of triangles filed under a common cell of the grid whose boxes meet, each
// once: two triangles that meet share a point, and both are filed under a cell that holds it.
// Long thin triangles side by side whose boxes hug them (the walls of a prism of a hundred
// thousand sides) are filed under a whole row of cells each, every cell of the row lists
// hundreds of them, and the same pair turns up again in each: those that would look at
// many entries so find each other through a tree of their boxes instead, which hands each
// the few whose boxes meet its own. The triangles whose boxes reach far past them (the
// spokes of a fanned cap) stay with the cells, which leave out the pairs whose boxes meet
// far from either; such a triangle pairs with a long one in the cells they share.
std::vector<std::array<std::uint32_t, 2>> cell_pairs(std::span<const Tri> tris, const std::vector<Box6>& boxes) {
  const CellGrid grid(tris, boxes, true);
  auto overlap = [&](const Box6& p, const Box6& q) {
    return p[0] <= q[3] && q[0] <= p[3] && p[1] <= q[4] && q[1] <= p[4] && p[2] <= q[5] && q[2] <= p[5];
  };
  constexpr std::size_t kLongAfter = 512;
  const std::size_t n = tris.size();
  std::vector<char> long_one(n, 0);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) {
      const std::span<const std::uint32_t> cells = grid.cells_of(t);
      std::size_t entries = 0;
      for (const std::uint32_t c : cells) entries += grid.items(c).size();
      long_one[t] = entries > kLongAfter && grid.box_cells(boxes[t]) <= 4 * cells.size();
    }
  }, 4096);
  std::vector<std::uint32_t> longs;
  for (std::size_t t = 0; t < n; ++t)
    if (long_one[t]) longs.push_back(static_cast<std::uint32_t>(t));
  // The cells that list a long triangle: there a short one looks at the whole list, the
  // long ones before it too, where elsewhere it looks only past itself.
  std::vector<char> holds_long(longs.empty() ? 0 : grid.cell_count(), 0);
  for (const std::uint32_t t : longs)
    for (const std::uint32_t c : grid.cells_of(t)) holds_long[c] = 1;
  auto out = detail::concat(detail::map_blocks(n, 1024, [&](std::size_t b, std::size_t e) {
    std::vector<std::array<std::uint32_t, 2>> out;
    for (std::size_t t = b; t < e; ++t) {
      if (long_one[t]) continue;
      const auto i = static_cast<std::uint32_t>(t);
      LookupMarks& paired = LookupMarks::start(n);
      for (const std::uint32_t c : grid.cells_of(t)) {
        const std::span<const std::uint32_t> items = grid.items(c);
        auto it = items.begin();
        if (!holds_long.empty() && holds_long[c]) {
          for (; it != items.end() && *it < i; ++it)
            if (long_one[*it] && overlap(boxes[i], boxes[*it]) && !paired.seen(*it)) out.push_back({*it, i});
        } else {
          it = std::upper_bound(items.begin(), items.end(), i);
        }
        for (; it != items.end(); ++it)
          if (*it != i && overlap(boxes[i], boxes[*it]) && !paired.seen(*it)) out.push_back({i, *it});
      }
    }
    return out;
  }));
  if (!longs.empty()) {
    std::vector<Box6> long_boxes(longs.size());
    for (std::size_t k = 0; k < longs.size(); ++k) long_boxes[k] = boxes[longs[k]];
    for (const auto& [p, q] : candidate_pairs(long_boxes)) out.push_back({longs[p], longs[q]});
  }
  return out;
}

}  // namespace

std::vector<std::array<std::uint32_t, 2>> improper_pairs(std::span<const Vec3> points, std::span<const Index3> tris) {
  return detail::improper_pairs(points, tris, detail::PairSearch::Cells);
}

bool meet_improperly(const Index3& ia, const Tri& a, const Index3& ib, const Tri& b) {
  const auto alone = [](const Tri& t) {
    Alone out;
    out.degenerate = t.is_degenerate();
    // As improper_pairs: a projection asked ahead only of moderate coordinates.
    bool moderate = true;
    for (const Vec3* v : {&t.a, &t.b, &t.c})
      for (const double x : *v) moderate = moderate && std::fabs(x) < 0x1p500;
    if (!out.degenerate && moderate) out.proj = t.projection_axis();
    return out;
  };
  return improper(ia, a, alone(a), ib, b, alone(b), every_edge_pair);
}

namespace detail {

EveryEdgePair::EveryEdgePair() : was_(every_edge_pair) { every_edge_pair = true; }
EveryEdgePair::~EveryEdgePair() { every_edge_pair = was_; }

std::vector<std::array<std::uint32_t, 2>> improper_pairs(std::span<const Vec3> points, std::span<const Index3> tris,
                                                         PairSearch search) {
  const std::size_t n = tris.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) throw InternalError("triangle count fits 32 bits");
  for (std::size_t t = 0; t < n; ++t)
    for (std::uint32_t v : tris[t])
      if (v >= points.size())
        throw InternalError(tolvex::format("triangle {} refers to point {} of {}", t, v, points.size()));

  auto tri_of = [&](std::size_t t) { return Tri{points[tris[t][0]], points[tris[t][1]], points[tris[t][2]]}; };
  constexpr double big = std::numeric_limits<double>::max();
  std::vector<Box6> boxes(n);
  std::array<double, 6> all{big, big, big, -big, -big, -big};
  for (std::size_t t = 0; t < n; ++t) {
    const Tri tr = tri_of(t);
    auto& b = boxes[t];
    for (int d = 0; d < 3; ++d) {
      b[d] = std::fmin(std::fmin(tr.a[d], tr.b[d]), tr.c[d]);
      b[d + 3] = std::fmax(std::fmax(tr.a[d], tr.b[d]), tr.c[d]);
      all[d] = std::fmin(all[d], b[d]);
      all[d + 3] = std::fmax(all[d + 3], b[d + 3]);
      if (!std::isfinite(b[d]) || !std::isfinite(b[d + 3])) search = PairSearch::Sweep;
      if (search == PairSearch::Cells && !(std::fabs(b[d]) < 0x1p300 && std::fabs(b[d + 3]) < 0x1p300))
        search = PairSearch::Tree;
    }
  }
  // The result is sorted below, so the order in which the pairs are found does not matter.
  // The box tree suits any shape; the sweep, which long thin triangles along its axis
  // make quadratic, serves boxes the tree cannot order (a non-finite bound). The cells
  // leave out the pairs of thin triangles whose boxes meet far from either (the spokes
  // of a fanned cap, whose boxes cover much of it); their separating-axis tests take
  // products of three coordinate differences, which stay finite below 2^300.
  std::vector<std::array<std::uint32_t, 2>> candidates;
  if (search == PairSearch::Sweep) {
    candidates = swept_pairs(boxes, all);
  } else if (search == PairSearch::Cells) {
    std::vector<Tri> all_tris(n);
    for (std::size_t t = 0; t < n; ++t) all_tris[t] = tri_of(t);
    candidates = cell_pairs(all_tris, boxes);
  } else {
    const std::vector<ItemPair> found = candidate_pairs(boxes);
    candidates.reserve(found.size());
    for (const auto& [i, j] : found) candidates.push_back({i, j});
  }

  std::vector<Alone> alone(n);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) {
      const Tri tr = tri_of(t);
      alone[t].degenerate = tr.is_degenerate();
      // Below 2^500 in magnitude the normal's products stay finite, so projection_axis()
      // of a triangle with area answers without stopping.
      bool moderate = true;
      for (const Vec3* v : {&tr.a, &tr.b, &tr.c})
        for (const double x : *v) moderate = moderate && std::fabs(x) < 0x1p500;
      if (!alone[t].degenerate && moderate) alone[t].proj = tr.projection_axis();
    }
  }, 4096);
  std::vector<std::array<std::uint32_t, 2>> result;
  const bool every_pair = every_edge_pair;
  exact::log::in_batches(candidates.size(), "triangle pairs checked", [&](std::size_t b0, std::size_t b1) {
    auto part = concat(map_blocks(b1 - b0, 256, [&](std::size_t b, std::size_t e) {
      std::vector<std::array<std::uint32_t, 2>> out;
      for (std::size_t k = b0 + b; k < b0 + e; ++k) {
        const auto [i, j] = candidates[k];
        if (improper(tris[i], tri_of(i), alone[i], tris[j], tri_of(j), alone[j], every_pair)) out.push_back({i, j});
      }
      return out;
    }));
    result.insert(result.end(), part.begin(), part.end());
    return true;
  });
  for (std::size_t t = 0; t < n; ++t)
    if (alone[t].degenerate) result.push_back({static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t)});
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

}  // namespace detail

}  // namespace tolvex::csg
