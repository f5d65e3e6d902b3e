#include "csg/arrange.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <variant>

#include "csg/arrange_internal.hpp"
#include "csg/triangulate_store.hpp"
#include "csg/tri_tri.hpp"
#include "exact/order.hpp"
#include "exact/range.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

namespace {

// Below this many items a subtree is built, and its pairs listed, on one thread.
constexpr std::size_t kSerialItems = 4096;

double centre(const Box6& b, int axis) { return (b[axis] + b[axis + 3]) * 0.5; }

Box6 union_box(std::span<const std::uint32_t> items, const std::vector<Box6>& boxes) {
  constexpr double big = std::numeric_limits<double>::infinity();
  Box6 u{big, big, big, -big, -big, -big};
  for (std::uint32_t i : items) {
    const Box6& b = boxes[i];
    for (int d = 0; d < 3; ++d) {
      u[d] = std::fmin(u[d], b[d]);
      u[d + 3] = std::fmax(u[d + 3], b[d + 3]);
    }
  }
  return u;
}

Sign along(const Point3& p, const Point3& q, const Point3& a, const Point3& b) {
  const auto s = exact::cmp_along(p, q, a, b);
  if (!s) throw InternalError("valid");
  return *s;
}

// The same tree as build_bvh, laid out flat for the pair search: nodes in preorder in one
// array, every node's items a range of one item array that carries the items' box
// centres (and, once built, a copy of their boxes in that order), so that building and
// traversal read memory in order instead of following item indices. The splits, the leaves' item order and the traversal are build_bvh's,
// self_pairs' and cross_pairs', so the pairs come in the same order.
// With `groups` (one per item), pairs of items of one group are left out, and so are the
// subtrees and pairs of subtrees that hold one group alone: a facet's own triangles are
// never tested against each other, and a fan of them (a cap about its centre) has every
// pair of boxes meet.
class FlatBvh {
 public:
  explicit FlatBvh(const std::vector<Box6>& boxes, std::span<const std::uint32_t> groups = {}) : groups_(groups) {
    const std::size_t n = boxes.size();
    if (!groups_.empty() && groups_.size() != n) throw InternalError("one group per item");
    // The arrays are first written on the pool (filling them on one thread first cost
    // more than the work).
    items_ = std::make_unique_for_overwrite<Item[]>(n);
    tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        Item& it = items_[i];
        for (int d = 0; d < 3; ++d) it.centre[d] = centre(boxes[i], d);
        it.index = static_cast<std::uint32_t>(i);
      }
    }, 4096);
    // Node counts of subtrees by item count: each level has at most two sizes.
    for (std::vector<std::size_t> level{n}; !level.empty();) {
      std::vector<std::size_t> next;
      for (std::size_t m : level) {
        if (std::find_if(sizes_.begin(), sizes_.end(), [&](const auto& e) { return e.first == m; }) != sizes_.end())
          continue;
        sizes_.push_back({m, 0});
        if (m > 4) {
          next.push_back(m / 2);
          next.push_back(m - m / 2);
        }
      }
      level = std::move(next);
    }
    for (auto it = sizes_.rbegin(); it != sizes_.rend(); ++it)
      it->second = it->first <= 4 ? 1 : 1 + subtree_nodes(it->first / 2) + subtree_nodes(it->first - it->first / 2);
    nodes_ = std::make_unique_for_overwrite<Node[]>(subtree_nodes(n));
    // The boxes in item order for the traversal, written by the leaves, whose items are
    // in their final order when they are reached.
    box_ = std::make_unique_for_overwrite<Box6[]>(n);
    build(0, 0, n, boxes);
  }

  // f(pairs) on the pool for the pairs of each job of the search, results in the jobs'
  // order; the jobs' pairs in that order are those of pairs(). A caller that works through
  // the pairs at once needs no list of them all.
  template <class F>
  auto map_pairs(F&& f) const {
    std::vector<Job> jobs;
    plan_self(0, jobs);
    return tolvex::parallel_map(jobs.size(), [&](std::size_t j) {
      std::vector<ItemPair> part;
      if (jobs[j].q == kNoNode) {
        self(jobs[j].p, part);
      } else {
        cross(jobs[j].p, jobs[j].q, part);
      }
      return f(std::as_const(part));
    });
  }

  void pairs(std::vector<ItemPair>& out) const {
    auto parts = map_pairs([](const std::vector<ItemPair>& part) { return part; });
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    out.reserve(out.size() + total);
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  }

 private:
  static constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
  struct Item {
    std::array<double, 3> centre;
    std::uint32_t index;
  };
  struct Node {
    Box6 box;
    std::uint32_t lo, hi;               // the node's items
    std::uint32_t second;               // the first child follows the node; kNoNode: a leaf
    std::uint32_t group;                // the group of all its items; kMixed: several or none given
    bool leaf() const { return second == kNoNode; }
  };
  static constexpr std::uint32_t kMixed = std::numeric_limits<std::uint32_t>::max();

  // Items s and t (positions in the item array) form a pair the search lists.
  bool apart(std::uint32_t s, std::uint32_t t) const {
    return groups_.empty() || groups_[items_[s].index] != groups_[items_[t].index];
  }
  bool one_group(const Node& a, const Node& b) const { return a.group != kMixed && a.group == b.group; }
  struct Job {
    std::uint32_t p, q;  // q = kNoNode: the pairs under p; else the pairs across p and q
  };

  std::size_t subtree_nodes(std::size_t m) const {
    for (const auto& [size, count] : sizes_)
      if (size == m) return count;
    throw InternalError("subtree size listed");
  }

  void build(std::size_t id, std::size_t lo, std::size_t hi, const std::vector<Box6>& boxes) {
    Node& node = nodes_[id];
    node.lo = static_cast<std::uint32_t>(lo);
    node.hi = static_cast<std::uint32_t>(hi);
    const std::size_t n = hi - lo;
    Item* const first = items_.get() + lo;
    Item* const last = items_.get() + hi;
    node.second = kNoNode;
    // Boxes are folded by plain comparisons, which pass over a NaN bound as std::fmin and
    // std::fmax do; the sign of a zero bound does not change a comparison of boxes.
    node.group = kMixed;
    if (n <= 4) {
      constexpr double big = std::numeric_limits<double>::infinity();
      node.box = {big, big, big, -big, -big, -big};
      if (!groups_.empty() && first != last) {
        node.group = groups_[first->index];
        for (auto it = first; it != last; ++it)
          if (groups_[it->index] != node.group) node.group = kMixed;
      }
      for (auto it = first; it != last; ++it) {
        const Box6& b = box_[static_cast<std::size_t>(it - items_.get())] = boxes[it->index];
        for (int d = 0; d < 3; ++d) {
          if (b[d] < node.box[d]) node.box[d] = b[d];
          if (b[d + 3] > node.box[d + 3]) node.box[d + 3] = b[d + 3];
        }
      }
      return;
    }
    // The extent of the centres, folded in registers (a NaN, refused below, is passed
    // over as std::min and std::max would).
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo0 = inf, lo1 = inf, lo2 = inf, hi0 = -inf, hi1 = -inf, hi2 = -inf;
    bool nan = false;
    for (auto it = first; it != last; ++it) {
      const double x = it->centre[0], y = it->centre[1], z = it->centre[2];
      nan |= std::isnan(x) || std::isnan(y) || std::isnan(z);
      lo0 = x < lo0 ? x : lo0;
      lo1 = y < lo1 ? y : lo1;
      lo2 = z < lo2 ? z : lo2;
      hi0 = hi0 < x ? x : hi0;
      hi1 = hi1 < y ? y : hi1;
      hi2 = hi2 < z ? z : hi2;
    }
    if (nan) throw InternalError("finite");
    const std::array<double, 3> clo{lo0, lo1, lo2}, chi{hi0, hi1, hi2};
    int axis = 0;
    for (int d = 1; d < 3; ++d)
      if (chi[d] - clo[d] >= chi[axis] - clo[axis]) axis = d;
    const auto before = [axis](const Item& x, const Item& y) {
      return x.centre[axis] < y.centre[axis] || (x.centre[axis] == y.centre[axis] && x.index < y.index);
    };
    const std::size_t half = n / 2;
    const auto mid = first + static_cast<std::ptrdiff_t>(half);
    detail::select_nth(first, mid, last, axis, before);
    if (half <= 4) std::sort(first, mid, before);
    if (n - half <= 4) std::sort(mid, last, before);
    const std::size_t a = id + 1;
    const std::size_t b = a + subtree_nodes(half);
    node.second = static_cast<std::uint32_t>(b);
    if (n > kSerialItems) {
      tolvex::parallel_invoke([&] { build(a, lo, lo + half, boxes); }, [&] { build(b, lo + half, hi, boxes); });
    } else {
      build(a, lo, lo + half, boxes);
      build(b, lo + half, hi, boxes);
    }
    if (one_group(nodes_[a], nodes_[b])) node.group = nodes_[a].group;
    const Box6& x = nodes_[a].box;
    const Box6& y = nodes_[b].box;
    for (int d = 0; d < 3; ++d) {
      node.box[d] = y[d] < x[d] ? y[d] : x[d];
      node.box[d + 3] = y[d + 3] > x[d + 3] ? y[d + 3] : x[d + 3];
    }
  }

  // The jobs of self_pairs and cross_pairs in their order, large subtrees split.
  void plan_self(std::uint32_t p, std::vector<Job>& jobs) const {
    const Node& n = nodes_[p];
    if (n.group != kMixed) return;
    if (n.leaf() || n.hi - n.lo <= kSerialItems) {
      jobs.push_back({p, kNoNode});
      return;
    }
    plan_self(p + 1, jobs);
    plan_self(n.second, jobs);
    plan_cross(p + 1, n.second, jobs);
  }
  void plan_cross(std::uint32_t p, std::uint32_t q, std::vector<Job>& jobs) const {
    const Node& a = nodes_[p];
    const Node& b = nodes_[q];
    if (!boxes_meet(a.box, b.box) || one_group(a, b)) return;
    if ((a.hi - a.lo) + (b.hi - b.lo) <= kSerialItems) {
      jobs.push_back({p, q});
    } else if (!a.leaf()) {
      plan_cross(p + 1, q, jobs);
      plan_cross(a.second, q, jobs);
    } else if (!b.leaf()) {
      plan_cross(p, q + 1, jobs);
      plan_cross(p, b.second, jobs);
    } else {
      jobs.push_back({p, q});
    }
  }

  void self(std::uint32_t p, std::vector<ItemPair>& out) const {
    const Node& n = nodes_[p];
    if (n.group != kMixed) return;
    if (!n.leaf()) {
      self(p + 1, out);
      self(n.second, out);
      cross(p + 1, n.second, out);
      return;
    }
    for (std::uint32_t s = n.lo; s < n.hi; ++s)
      for (std::uint32_t t = s + 1; t < n.hi; ++t)
        if (boxes_meet(box_[s], box_[t]) && apart(s, t))
          out.emplace_back(std::min(items_[s].index, items_[t].index), std::max(items_[s].index, items_[t].index));
  }
  void cross(std::uint32_t p, std::uint32_t q, std::vector<ItemPair>& out) const {
    while (boxes_meet(nodes_[p].box, nodes_[q].box) && !one_group(nodes_[p], nodes_[q])) {
      const Node& a = nodes_[p];
      const Node& b = nodes_[q];
      if (!a.leaf()) {
        cross(p + 1, q, out);
        p = a.second;
      } else if (!b.leaf()) {
        cross(p, q + 1, out);
        q = b.second;
      } else {
        for (std::uint32_t s = a.lo; s < a.hi; ++s)
          for (std::uint32_t t = b.lo; t < b.hi; ++t)
            if (boxes_meet(box_[s], box_[t]) && apart(s, t))
              out.emplace_back(std::min(items_[s].index, items_[t].index), std::max(items_[s].index, items_[t].index));
        return;
      }
    }
  }

  std::span<const std::uint32_t> groups_;
  std::unique_ptr<Item[]> items_;
  std::unique_ptr<Box6[]> box_;
  std::unique_ptr<Node[]> nodes_;
  std::vector<std::pair<std::size_t, std::size_t>> sizes_;
};

// One result of a pair test: an extra point or a constraint for one item.
struct Emit {
  std::uint32_t item;
  std::variant<Point3, Constraint> what;
};

// Clips the edges of `from` against the coplanar triangle `into` (item `target`).
void clip_edges(const Tri& into, const Tri& from, std::uint32_t target, std::vector<Emit>& out) {
  const Vec3* v[3] = {&from.a, &from.b, &from.c};
  for (int e = 0; e < 3; ++e) {
    const Vec3& e0 = *v[e];
    const Vec3& e1 = *v[(e + 1) % 3];
    auto r = clip_coplanar_edge(into, e0, e1);
    if (!r) continue;
    if (Point3::coincides(r->first, r->second)) {
      out.push_back({target, std::move(r->first)});
    } else {
      out.push_back({target, Constraint::on_line(e0, e1, std::move(r->first), std::move(r->second))});
    }
  }
}

// Whether p is given by its coordinates and they are those of a corner of t.
bool is_corner(const Tri& t, const Point3& p) {
  const Vec3* e = p.explicit_coords();
  return e && (*e == t.a || *e == t.b || *e == t.c);
}

void test_pair(std::span<const Tri> tris, std::uint32_t i, std::uint32_t j, std::vector<Emit>& out) {
  const Tri& a = tris[i];
  const Tri& b = tris[j];
  // The skip test works out b's sides of a's plane as the intersection does: once.
  std::array<Sign, 3> sides;
  if (detail::skip_with_sides(a, b, sides)) return;
  // Their common point would be the shared corner, which neither is sent (below).
  if (detail::meet_only_at_a_shared_corner(a, b)) return;
  TriTriIsect x = tri_tri_intersection(a, b, sides);
  switch (x.kind) {
    case TriTriIsect::Kind::None:
      return;
    case TriTriIsect::Kind::Point:
      // Neighbours of a nearly flat surface often meet only at their shared corner. A
      // corner adds nothing to its own triangle's triangulation (it is a seed point
      // there), so it is not sent: the triangle then stays uncut.
      if (!is_corner(a, x.a)) out.push_back({i, x.a});
      if (!is_corner(b, x.a)) out.push_back({j, std::move(x.a)});
      return;
    case TriTriIsect::Kind::Segment:
      out.push_back({i, Constraint::on_plane(b.a, b.b, b.c, x.a, x.b)});
      out.push_back({j, Constraint::on_plane(a.a, a.b, a.c, std::move(x.a), std::move(x.b))});
      return;
    case TriTriIsect::Kind::Coplanar:
      clip_edges(a, b, i, out);
      clip_edges(b, a, j, out);
      return;
  }
}

}  // namespace

std::string ArrangeError::display() const { return tolvex::format("facet {}: {}", facet, message); }

Box6 tri_box(const Tri& t) {
  Box6 b;
  for (int d = 0; d < 3; ++d) {
    b[d] = std::fmin(std::fmin(t.a[d], t.b[d]), t.c[d]);
    b[d + 3] = std::fmax(std::fmax(t.a[d], t.b[d]), t.c[d]);
  }
  return b;
}

Bvh build_bvh(std::span<std::uint32_t> items, const std::vector<Box6>& boxes) {
  if (items.empty()) throw InternalError("non-empty");
  Bvh node;
  node.box = union_box(items, boxes);
  const std::size_t n = items.size();
  if (n <= 4) {
    node.items.assign(items.begin(), items.end());
    return node;
  }
  std::array<double, 3> lo{}, hi{};
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  for (std::uint32_t i : items) {
    for (int d = 0; d < 3; ++d) {
      const double c = centre(boxes[i], d);
      if (std::isnan(c)) throw InternalError("finite");
      lo[d] = std::min(lo[d], c);
      hi[d] = std::max(hi[d], c);
    }
  }
  int axis = 0;
  for (int d = 1; d < 3; ++d)
    if (hi[d] - lo[d] >= hi[axis] - lo[axis]) axis = d;
  // Ties go to the lower index, so the order is total: the halves are the same sets as
  // after a full sort, and a half that becomes a leaf is sorted as the full sort leaves it.
  const auto before = [&](std::uint32_t x, std::uint32_t y) {
    const double cx = centre(boxes[x], axis), cy = centre(boxes[y], axis);
    return cx < cy || (cx == cy && x < y);
  };
  const std::size_t half = n / 2;
  std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(half), items.end(), before);
  if (half <= 4) std::sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(half), before);
  if (n - half <= 4) std::sort(items.begin() + static_cast<std::ptrdiff_t>(half), items.end(), before);
  auto build_first = [&] { node.first = std::make_unique<Bvh>(build_bvh(items.first(half), boxes)); };
  auto build_second = [&] { node.second = std::make_unique<Bvh>(build_bvh(items.subspan(half), boxes)); };
  if (n > kSerialItems) {
    tolvex::parallel_invoke(build_first, build_second);
  } else {
    build_first();
    build_second();
  }
  return node;
}

void self_pairs(const Bvh& node, const std::vector<Box6>& boxes, std::vector<ItemPair>& out) {
  if (!node.is_leaf()) {
    self_pairs(*node.first, boxes, out);
    self_pairs(*node.second, boxes, out);
    cross_pairs(*node.first, *node.second, boxes, out);
    return;
  }
  const auto& it = node.items;
  for (std::size_t s = 0; s < it.size(); ++s)
    for (std::size_t t = s + 1; t < it.size(); ++t)
      if (boxes_meet(boxes[it[s]], boxes[it[t]])) out.emplace_back(std::min(it[s], it[t]), std::max(it[s], it[t]));
}

void cross_pairs(const Bvh& p0, const Bvh& q0, const std::vector<Box6>& boxes, std::vector<ItemPair>& out) {
  const Bvh* p = &p0;
  const Bvh* q = &q0;
  while (boxes_meet(p->box, q->box)) {
    if (!p->is_leaf()) {
      cross_pairs(*p->first, *q, boxes, out);
      p = p->second.get();
    } else if (!q->is_leaf()) {
      cross_pairs(*p, *q->first, boxes, out);
      q = q->second.get();
    } else {
      for (std::uint32_t a : p->items)
        for (std::uint32_t b : q->items)
          if (boxes_meet(boxes[a], boxes[b])) out.emplace_back(std::min(a, b), std::max(a, b));
      return;
    }
  }
}

std::vector<ItemPair> candidate_pairs(const std::vector<Box6>& boxes, std::span<const std::uint32_t> groups) {
  std::vector<ItemPair> pairs;
  if (boxes.empty()) return pairs;
  if (boxes.size() > std::numeric_limits<std::uint32_t>::max()) throw InternalError("item count fits 32 bits");
  FlatBvh tree(boxes, groups);
  tree.pairs(pairs);
  return pairs;
}

bool adjacency_skip(const Tri& a, const Tri& b) {
  std::array<Sign, 3> sides;
  return detail::skip_with_sides(a, b, sides);
}

namespace detail {

bool skip_with_sides(const Tri& a, const Tri& b, std::array<Sign, 3>& s) { return skip_with_sides(a, b, s, std::nullopt); }

bool skip_with_sides(const Tri& a, const Tri& b, std::array<Sign, 3>& s, const std::optional<std::pair<Axis, Sign>>& proj_a) {
  const Vec3* av[3] = {&a.a, &a.b, &a.c};
  const Vec3* bv[3] = {&b.a, &b.b, &b.c};
  auto in_a = [&](const Vec3& v) { return v == a.a || v == a.b || v == a.c; };
  auto in_b = [&](const Vec3& v) { return v == b.a || v == b.b || v == b.c; };
  bool shared[3];
  int k = 0;
  for (int i = 0; i < 3; ++i) {
    shared[i] = in_a(*bv[i]);
    k += shared[i] ? 1 : 0;
  }
  // Coplanar neighbours across a shared edge are separated by it when their third
  // corners lie strictly on its two sides (in a's projection): the edge the search below
  // would accept.
  const auto split_by_shared_edge = [&](Axis axis) {
    int third_b = 0;
    while (shared[third_b]) ++third_b;
    const Vec3& u = *bv[(third_b + 1) % 3];
    const Vec3& w = *bv[(third_b + 2) % 3];
    const Vec3* third_a = nullptr;
    for (const Vec3* v : av)
      if (!(*v == u || *v == w)) third_a = v;
    if (!third_a) return false;
    const Sign sa = orient2d_dropped(u, w, *third_a, axis);
    const Sign sb = orient2d_dropped(u, w, *bv[third_b], axis);
    return sa != Sign::Zero && sb != Sign::Zero && sa != sb;
  };
  if (k == 2) {
    // Neighbours across an edge meet only along it when b's third corner lies off a's
    // plane (the verdict below for two shared corners), and when it lies in the plane
    // and the edge splits them. So the pair is settled either way when the filter of
    // orient3d places the corner, or when the edge splits them in projection whatever
    // the exact side: the exact stage of orient3d, at its slowest on the exactly planar
    // quads of many meshes, is left for the pairs that need it.
    int third_b = 0;
    while (shared[third_b]) ++third_b;
    const Vec3& q = *bv[third_b];
    const double ad[3] = {a.a[0] - q[0], a.a[1] - q[1], a.a[2] - q[2]};
    const double bd[3] = {a.b[0] - q[0], a.b[1] - q[1], a.b[2] - q[2]};
    const double cd[3] = {a.c[0] - q[0], a.c[1] - q[1], a.c[2] - q[2]};
    if (tolvex::predicates_detail::orient3d_stage_a(ad, bd, cd).decided) return true;
    if (split_by_shared_edge(proj_a ? proj_a->first : a.projection_axis().first)) return true;
  }
  // A shared vertex lies in A's plane: plane_signs answers Zero for it without the
  // (costly, because exactly degenerate) adaptive test.
  s = plane_signs(a, b, proj_a);
  if (s[0] == Sign::Zero && s[1] == Sign::Zero && s[2] == Sign::Zero) {
    // (Two shared corners were tried for a split above.)
    const Axis axis = proj_a ? proj_a->first : a.projection_axis().first;
    const Vec3* edges[6][2] = {{av[0], av[1]}, {av[1], av[2]}, {av[2], av[0]},
                               {bv[0], bv[1]}, {bv[1], bv[2]}, {bv[2], bv[0]}};
    // Whether each corner is one of the other triangle's too (in_a && in_b of it).
    bool shared_a[3];
    for (int i = 0; i < 3; ++i) shared_a[i] = in_b(*av[i]);
    for (const auto& e : edges) {
      const Vec3& e0 = *e[0];
      const Vec3& e1 = *e[1];
      bool usable = true;
      // The side of each triangle: Zero while unknown; Positive+Negative mixed marks -1.
      int side[2] = {0, 0};
      for (int t = 0; t < 2 && usable; ++t) {
        const Vec3* const* verts = t == 0 ? av : bv;
        const bool* both = t == 0 ? shared_a : shared;
        for (int i = 0; i < 3; ++i) {
          // An end of the edge itself lies on its line and counts for neither side.
          if (verts[i] == e[0] || verts[i] == e[1]) continue;
          const Vec3& v = *verts[i];
          const Sign o = orient2d_dropped(e0, e1, v, axis);
          if (o == Sign::Zero) {
            const bool neutral = v == e0 || v == e1 || both[i];
            if (!neutral) {
              usable = false;
              break;
            }
            continue;
          }
          const int sv = o == Sign::Positive ? 1 : 2;
          if (side[t] == 0) {
            side[t] = sv;
          } else if (side[t] != sv) {
            side[t] = -1;
          }
        }
      }
      if (usable && side[0] > 0 && side[1] > 0 && side[0] != side[1]) return true;
    }
    return false;
  }
  switch (k) {
    case 0:
      return (s[0] == Sign::Negative && s[1] == Sign::Negative && s[2] == Sign::Negative) ||
             (s[0] == Sign::Positive && s[1] == Sign::Positive && s[2] == Sign::Positive);
    case 1: {
      Sign un[2];
      int m = 0;
      for (int i = 0; i < 3; ++i)
        if (!shared[i]) un[m++] = s[i];
      return un[0] != Sign::Zero && un[0] == un[1];
    }
    case 2:
      for (int i = 0; i < 3; ++i)
        if (!shared[i]) return s[i] != Sign::Zero;
      return false;
    default:
      return false;
  }
}

bool meet_only_at_a_shared_corner(const Tri& a, const Tri& b, const std::optional<std::pair<Axis, Sign>>& proj_b) {
  const Vec3* av[3] = {&a.a, &a.b, &a.c};
  int shared = -1;
  for (int i = 0; i < 3; ++i) {
    if (*av[i] == b.a || *av[i] == b.b || *av[i] == b.c) {
      if (shared >= 0) return false;
      shared = i;
    }
  }
  if (shared < 0) return false;
  const std::array<Sign, 3> s = plane_signs(b, a, proj_b);
  const Sign u = s[(shared + 1) % 3], w = s[(shared + 2) % 3];
  return u != Sign::Zero && u == w;
}

}  // namespace detail

std::optional<std::pair<Point3, Point3>> clip_coplanar_edge(const Tri& t, const Vec3& p, const Vec3& q) {
  const Point3 P(p), Q(q);
  const auto [axis, sign] = t.projection_axis();
  std::vector<Point3> cand;
  if (t.contains_coplanar(P, axis, sign)) cand.push_back(P);
  if (t.contains_coplanar(Q, axis, sign)) cand.push_back(Q);
  const Vec3* v[3] = {&t.a, &t.b, &t.c};
  for (int e = 0; e < 3; ++e) {
    const Vec3& e0 = *v[e];
    const Vec3& e1 = *v[(e + 1) % 3];
    const Point3 E0(e0), E1(e1);
    if (auto x = Point3::lli_coplanar(p, q, e0, e1)) {
      if (along(P, Q, P, *x) != Sign::Negative && along(P, Q, *x, Q) != Sign::Negative &&
          along(E0, E1, E0, *x) != Sign::Negative && along(E0, E1, *x, E1) != Sign::Negative)
        cand.push_back(std::move(*x));
    }
    const bool collinear = orient2d_dropped(p, q, e0, Axis::X) == Sign::Zero &&
                           orient2d_dropped(p, q, e0, Axis::Y) == Sign::Zero &&
                           orient2d_dropped(p, q, e0, Axis::Z) == Sign::Zero;
    if (collinear && along(P, Q, P, E0) != Sign::Negative && along(P, Q, E0, Q) != Sign::Negative) cand.push_back(E0);
  }
  if (cand.empty()) return std::nullopt;
  std::size_t first = 0, last = 0;
  for (std::size_t c = 1; c < cand.size(); ++c) {
    if (along(P, Q, cand[c], cand[first]) == Sign::Positive) first = c;
    if (along(P, Q, cand[last], cand[c]) == Sign::Positive) last = c;
  }
  return std::pair<Point3, Point3>(cand[first], cand[last]);
}

std::optional<ArrangeError> range_error(std::span<const Tri> tris) {
  // Blocks of triangles in parallel: whether each holds a refused coordinate, and its
  // box by the check's own comparisons. Folded in block order, the blocks give the box
  // of one pass in order; a block with a refused coordinate sends the whole list
  // through the check one point after another, for its message.
  struct Part {
    bool refused = false;
    Vec3 lo{exact::kMaxCoordinate, exact::kMaxCoordinate, exact::kMaxCoordinate};
    Vec3 hi{-exact::kMaxCoordinate, -exact::kMaxCoordinate, -exact::kMaxCoordinate};
  };
  const auto parts = detail::map_blocks(tris.size(), 8192, [&](std::size_t b, std::size_t e) {
    Part part;
    for (std::size_t i = b; i < e; ++i)
      for (const Vec3* p : {&tris[i].a, &tris[i].b, &tris[i].c})
        for (int k = 0; k < 3; ++k) {
          const double x = (*p)[k];
          if (!exact::within_range(x)) part.refused = true;
          if (x < part.lo[k]) part.lo[k] = x;
          if (x > part.hi[k]) part.hi[k] = x;
        }
    return part;
  });
  if (std::none_of(parts.begin(), parts.end(), [](const Part& part) { return part.refused; })) {
    if (tris.empty()) return std::nullopt;
    Part all;
    for (const Part& part : parts)
      for (int k = 0; k < 3; ++k) {
        if (part.lo[k] < all.lo[k]) all.lo[k] = part.lo[k];
        if (part.hi[k] > all.hi[k]) all.hi[k] = part.hi[k];
      }
    exact::RangeCheck check;
    check.add(all.lo);
    check.add(all.hi);
    if (auto bad = check.problem("the model")) return ArrangeError{std::move(*bad), 0};
    return std::nullopt;
  }
  exact::RangeCheck check;
  for (std::size_t i = 0; i < tris.size(); ++i) {
    for (const Vec3* p : {&tris[i].a, &tris[i].b, &tris[i].c}) {
      for (const double x : *p) {
        if (auto bad = exact::coordinate_problem(x)) return ArrangeError{std::move(*bad), i};
      }
      check.add(*p);
    }
  }
  if (auto bad = check.problem("the model")) return ArrangeError{std::move(*bad), 0};
  return std::nullopt;
}

std::expected<Arrangement, ArrangeError> arrange(const std::vector<Tri>& tris) {
  if (auto bad = range_error(tris)) return std::unexpected(std::move(*bad));
  auto cut = detail::arrange_cut(tris, true);
  if (!cut) return std::unexpected(std::move(cut.error()));
  // Every item's own triangulation: an uncut triangle is its own (what the constrained
  // triangulation returns for it).
  Arrangement out;
  out.triangulations.resize(tris.size());
  out.constraints.resize(tris.size());
  tolvex::parallel_for(tris.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::uint32_t k = cut->slot[i];
      if (k != detail::CutArrangement::kUncut) {
        out.triangulations[i] = std::move(cut->triangulations[k]);
        out.constraints[i] = std::move(cut->constraints[k]);
        continue;
      }
      const auto [axis, orientation] = tris[i].projection_axis();
      out.triangulations[i] =
          FacetTriangulation{{Point3(tris[i].a), Point3(tris[i].b), Point3(tris[i].c)}, {{0, 1, 2}}, axis, orientation, {}};
    }
  }, 1024);
  return out;
}

namespace detail {

std::expected<CutArrangement, ArrangeError> arrange_cut(std::span<const Tri> tris, bool keep_constraints) {
  const std::size_t n = tris.size();
  std::vector<Box6> boxes(n);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) boxes[i] = tri_box(tris[i]);
  }, 4096);
  if (n > std::numeric_limits<std::uint32_t>::max()) throw InternalError("item count fits 32 bits");

  // The exact pair tests are independent; each job of the pair search tests its pairs at
  // once, and the results are distributed below in pair order, so every item's lists are
  // as a sequential pass would build them.
  std::vector<std::vector<Emit>> emitted;
  if (n > 0) {
    emitted = FlatBvh(boxes).map_pairs([&](const std::vector<ItemPair>& pairs) {
      std::vector<Emit> out;
      for (const auto& [i, j] : pairs) test_pair(tris, i, j, out);
      return out;
    });
  }
  // Each item's emits, in pair order, found by a counting pass over pointers; the moves
  // into the lists of the cut items (those with emits) then run per item on the pool,
  // each item's in that order. Nearly every item of a large soup is uncut: it gets no
  // lists and no triangulation.
  CutArrangement out;
  out.slot.resize(n);
  std::vector<Emit*> named;
  std::vector<std::size_t> first(n + 1, 0);
  std::vector<std::uint32_t> cut_items;
  {
    std::size_t total = 0;
    for (const auto& block : emitted) total += block.size();
    std::vector<Emit*> flat;
    flat.reserve(total);
    for (auto& block : emitted)
      for (Emit& x : block) {
        flat.push_back(&x);
        ++first[x.item + 1];
      }
    for (std::size_t i = 0; i < n; ++i) {
      if (first[i + 1] != 0) {
        out.slot[i] = static_cast<std::uint32_t>(cut_items.size());
        cut_items.push_back(static_cast<std::uint32_t>(i));
      } else {
        out.slot[i] = CutArrangement::kUncut;
      }
      first[i + 1] += first[i];
    }
    named.resize(total);
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (Emit* x : flat) named[next[x->item]++] = x;
  }
  const std::size_t m = cut_items.size();
  std::vector<std::vector<Point3>> extra(m);
  std::vector<std::vector<Constraint>> constraints(m);
  tolvex::parallel_for(m, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) {
      const std::size_t i = cut_items[c];
      for (std::size_t k = first[i]; k < first[i + 1]; ++k) {
        Emit& x = *named[k];
        if (auto* p = std::get_if<Point3>(&x.what)) {
          extra[c].push_back(std::move(*p));
        } else {
          constraints[c].push_back(std::move(std::get<Constraint>(x.what)));
        }
      }
    }
  }, 64);
  std::vector<Emit*>().swap(named);
  tolvex::parallel_for(emitted.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) std::vector<Emit>().swap(emitted[k]);
  });

  // A point cut from an edge meets up to three triangulations: round it once for all.
  LpiRounding rounding;
  {
    std::vector<const Point3*> cut;
    for (std::size_t c = 0; c < m; ++c) {
      for (const Point3& p : extra[c]) cut.push_back(&p);
      for (const Constraint& k : constraints[c]) {
        cut.push_back(&k.a);
        cut.push_back(&k.b);
      }
    }
    rounding = LpiRounding::make(cut);
  }
  // An uncut triangle still has its projection worked out, so that a zero-area one
  // stops the arrangement as a cut one does.
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      if (out.slot[i] == CutArrangement::kUncut) (void)tris[i].projection_axis();
  }, 4096);
  auto triangulated = tolvex::try_parallel_map(m, [&](std::size_t c) -> std::expected<FacetTriangulation, ArrangeError> {
    const std::size_t i = cut_items[c];
    auto r = triangulate_facet(tris[i], extra[c], constraints[c], &rounding);
    // An item's input is freed by the thread that used it, spread over the pool's work.
    std::vector<Point3>().swap(extra[c]);
    if (!keep_constraints) std::vector<Constraint>().swap(constraints[c]);
    if (!r) return std::unexpected(ArrangeError{std::move(r.error().message), i});
    return std::move(*r);
  });
  if (!triangulated) return std::unexpected(std::move(triangulated.error()));
  out.triangulations = std::move(*triangulated);
  if (keep_constraints) out.constraints = std::move(constraints);
  return out;
}

}  // namespace detail

}  // namespace tolvex::csg
