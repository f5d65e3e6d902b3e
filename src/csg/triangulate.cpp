/*
 * Triangulates one facet in its 2D projection. Seed triangles are linked across shared edges. Each
 * added point, and each crossing of two constraint segments, is inserted by splitting the triangle
 * that holds it. Each constraint is then cut at the points lying on it, and each piece is made an
 * edge by flips. A Delaunay pass finally flips the unconstrained edges. Run holds the point pool
 * and triangle store for one call, and run() takes the steps in the order they need: insertion
 * needs linked seeds, and recovery needs every point inserted. Bad input returns a
 * TriangulateError, while broken internal rules throw InternalError.
 */
#include "csg/triangulate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "csg/triangulate_store.hpp"
#include "exact/order.hpp"
#include "exact/proj.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::csg {

namespace {

using exact::Sign;

// The identity of a constraint's carrier, compared bit for bit.
struct CarrierKey {
  Constraint::CarrierKind kind;
  // The carrier's coordinates as raw bits: six words for a line, nine for a plane, with unused
  // words left 0. Keys are therefore equal only for bit-identical doubles, so -0.0 and +0.0
  // differ.
  std::array<std::uint64_t, 9> words;
  friend bool operator==(const CarrierKey&, const CarrierKey&) = default;
  friend auto operator<=>(const CarrierKey&, const CarrierKey&) = default;
};

CarrierKey carrier_key(const Constraint& c) {
  CarrierKey k{c.kind, {}};
  // The kind is part of the key, so a line and a plane sharing their first six words still get
  // different keys.
  const std::size_t n = c.kind == Constraint::CarrierKind::Line ? 2 : 3;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < 3; ++j) k.words[3 * i + j] = std::bit_cast<std::uint64_t>(c.carrier[i][j]);
  }
  return k;
}

// Per constraint the id of its carrier, ids numbering the distinct carriers in order of
// first appearance. Sorted rather than hashed: most facets hold a few constraints.
std::vector<LineId> carrier_ids(const std::vector<Constraint>& constraints) {
  const std::size_t n = constraints.size();
  std::vector<std::pair<CarrierKey, std::size_t>> keyed;
  keyed.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keyed.emplace_back(carrier_key(constraints[i]), i);
  std::sort(keyed.begin(), keyed.end());
  // Each run of equal keys starts at its first appearance; runs in order of that index
  // take ids 0, 1, ...
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // (first index, start in keyed)
  // Ties in keyed sort by index, so each run's first entry holds its key's first appearance.
  // Example: keys K1, K0, K1, K2 at indices 0 to 3 sort to (K0,1), (K1,0), (K1,2), (K2,3). The
  // runs (1,0), (0,1), (3,3) sort to (0,1), (1,0), (3,3), so out is [0, 1, 0, 2].
  for (std::size_t k = 0; k < n; ++k) {
    if (k == 0 || !(keyed[k].first == keyed[k - 1].first)) runs.emplace_back(keyed[k].second, k);
  }
  std::sort(runs.begin(), runs.end());
  std::vector<LineId> out(n);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t k = runs[r].second; k < n && keyed[k].first == keyed[runs[r].second].first; ++k) {
      out[keyed[k].second] = static_cast<LineId>(r);
    }
  }
  return out;
}

struct PairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
    return RoundedKeyHash{}({p.first, p.second, 0});
  }
};

using Edge = std::pair<std::size_t, std::size_t>;

// Undirected edge key, used wherever direction does not matter: the flip queues and the
// constrained list.
Edge sorted_edge(std::size_t a, std::size_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

std::string approx_text(const std::optional<exact::Vec3>& p) {
  // A point without a rounded form prints as empty text, so the error message can still be built.
  if (!p) return {};
  return tolvex::format("{:?}", std::vector<double>{(*p)[0], (*p)[1], (*p)[2]});
}

// One triangulation. tris_.verts holds corner triples in the facet's orientation. tris_.nbrs[t][k]
// is the triangle across the edge from corner k to corner k+1, or kNoTri on the facet's border.
// Points are pool_ indices, seed points first.
class Run {
 public:
  Run(Axis axis, Sign orientation, const Tri& plane, bool exact_delaunay, const LpiRounding* rounding)
      : pool_(axis, rounding),
        axis_(axis),
        orientation_(orientation),
        outside_(exact::flip(orientation)),
        plane_(plane),
        exact_delaunay_(exact_delaunay) {}

  std::expected<FacetTriangulation, TriangulateError> run(std::vector<Point3> seed_points,
                                                          std::vector<TriCorners> seeds,
                                                          const std::vector<Point3>& points,
                                                          const std::vector<Constraint>& constraints);

 private:
  Sign orient(std::size_t i, std::size_t j, std::size_t k) const { return pool_.orient(i, j, k); }
  bool differ_strictly(Sign s, Sign t) const { return s != Sign::Zero && t != Sign::Zero && s != t; }
  // Segments p-q and r-s cross at one point interior to both.
  bool cross_strictly(std::size_t p, std::size_t q, std::size_t r, std::size_t s) const {
    // Both pairs of ends must lie strictly on opposite sides. A touch, or a collinear overlap,
    // yields a Zero and is not a crossing.
    return differ_strictly(orient(p, q, r), orient(p, q, s)) && differ_strictly(orient(r, s, p), orient(r, s, q));
  }
  // tris_.edge is asked for a directed edge, and an undirected edge exists when either direction
  // is present.
  bool has_edge(std::size_t a, std::size_t b) const { return tris_.edge(a, b) || tris_.edge(b, a); }

  void build_seed_store(std::vector<TriCorners> seeds);
  std::optional<TriangulateError> insert(std::size_t p);
  std::vector<Edge> pieces(const std::vector<std::array<std::size_t, 3>>& segments) const;
  std::optional<TriangulateError> recover(std::size_t a, std::size_t b);
  // constrained: the constraint edges, each as sorted_edge, in ascending order.
  std::optional<TriangulateError> delaunay_pass(const std::vector<Edge>& constrained);
  bool lex_less(std::size_t a, std::size_t b) const;

  Pool pool_;
  Tris tris_;
  Axis axis_;
  Sign orientation_;
  // The orientation that (edge start, edge end, p) has when p is beyond that edge. A point inside
  // a triangle sees orientation_ from all three edges.
  Sign outside_;
  Tri plane_;
  // Chooses the exact incircle test or the filtered one. The filtered test skips an edge it cannot
  // decide and leaves it unflipped.
  bool exact_delaunay_;
};

// Pairs each directed edge from→to with a later to→from and makes the two triangles neighbours
// across it. An edge never matched keeps kNoTri and forms the facet's border.
void Run::build_seed_store(std::vector<TriCorners> seeds) {
  tris_.verts = std::move(seeds);
  tris_.nbrs.assign(tris_.verts.size(), TriCorners{kNoTri, kNoTri, kNoTri});
  // Each insertion adds at most two triangles.
  tris_.verts.reserve(tris_.verts.size() + 2 * (pool_.size() + 1));
  tris_.nbrs.reserve(tris_.verts.capacity());
  tris_.vert_tri.reserve(pool_.size());
  if (tris_.verts.size() <= 16) {
    // A handful of seeds (one triangle for a cut facet): a list scan does what the map
    // below does, without hashing.
    struct Open {
      Edge e;
      std::size_t t;
      int k;
    };
    std::vector<Open> open;
    for (std::size_t t = 0; t < tris_.verts.size(); ++t) {
      const TriCorners& c = tris_.verts[t];
      for (int k = 0; k < 3; ++k) {
        const std::size_t from = c[k], to = c[(k + 1) % 3];
        auto back = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.e == Edge{to, from}; });
        if (back != open.end()) {
          tris_.nbrs[t][k] = back->t;
          tris_.nbrs[back->t][back->k] = t;
          open.erase(back);
        } else if (auto same = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.e == Edge{from, to}; });
                   same != open.end()) {
          same->t = t;
          same->k = k;
        } else {
          open.push_back({{from, to}, t, k});
        }
      }
    }
    for (std::size_t t = 0; t < tris_.verts.size(); ++t) tris_.touch(t);
    // The first walk in insert starts from triangle 0.
    tris_.last = 0;
    return;
  }
  std::unordered_map<Edge, std::pair<std::size_t, int>, PairHash> open;
  for (std::size_t t = 0; t < tris_.verts.size(); ++t) {
    const TriCorners& c = tris_.verts[t];
    for (int k = 0; k < 3; ++k) {
      const std::size_t from = c[k], to = c[(k + 1) % 3];
      if (auto it = open.find(Edge{to, from}); it != open.end()) {
        const auto [u, l] = it->second;
        tris_.nbrs[t][k] = u;
        tris_.nbrs[u][l] = t;
        open.erase(it);
      } else {
        open[Edge{from, to}] = {t, k};
      }
    }
  }
  for (std::size_t t = 0; t < tris_.verts.size(); ++t) tris_.touch(t);
  tris_.last = 0;
}

std::optional<TriangulateError> Run::insert(std::size_t p) {
  const std::size_t count = tris_.size();
  std::array<Sign, 3> o{};
  auto orients = [&](std::size_t t) {
    const TriCorners& c = tris_.verts[t];
    for (int k = 0; k < 3; ++k) o[k] = orient(c[k], c[(k + 1) % 3], p);
  };
  auto any_outside = [&] { return o[0] == outside_ || o[1] == outside_ || o[2] == outside_; };

  std::size_t t = kNoTri;
  if (count > 0) {
    // The walk starts at the triangle insert last wrote, clamped to an existing index.
    std::size_t cur = std::min(count - 1, tris_.last);
    std::size_t prev = kNoTri;
    std::size_t moves = 0;
    // The walk is capped at count + 7 moves. A walk that exhausts the cap or steps off the border
    // leaves t unset and falls back to the full scan, so a cycle costs time but cannot give a
    // wrong triangle.
    const std::size_t budget = count + 7;
    while (true) {
      // The first slot with p outside whose neighbour is not prev (the triangle just left,
      // or on the first step the facet's border). Orientations are asked in slot order up
      // to it only; across the edge just crossed p lies inside (the reverse of the outside
      // it was on), and one of the border is asked only when no slot is taken. The walk
      // goes where asking all three first would send it.
      const TriCorners& c = tris_.verts[cur];
      std::array<bool, 3> known{};
      int k = 0;
      for (; k < 3; ++k) {
        if (tris_.nbrs[cur][k] == prev) {
          if (prev != kNoTri) {
            o[k] = orientation_;
            known[k] = true;
          }
          continue;
        }
        o[k] = orient(c[k], c[(k + 1) % 3], p);
        known[k] = true;
        if (o[k] == outside_) break;
      }
      if (k == 3) {
        for (int j = 0; j < 3; ++j)
          if (!known[j]) o[j] = orient(c[j], c[(j + 1) % 3], p);
        // A border slot with p outside puts p beyond the facet there, so cur is not taken.
        if (!any_outside()) t = cur;
        break;
      }
      const std::size_t next = tris_.nbrs[cur][k];
      if (next == kNoTri || moves == budget) break;
      ++moves;
      prev = cur;
      cur = next;
    }
  }
  if (t == kNoTri) {
    // The first triangle where p is outside no edge; lying on an edge counts as inside.
    for (std::size_t s = 0; s < count; ++s) {
      orients(s);
      if (!any_outside()) {
        t = s;
        break;
      }
    }
  }
  if (t == kNoTri) {
    auto corner = [&](std::size_t i) { return i < pool_.size() ? approx_text(pool_.approx(i)) : std::string(); };
    return TriangulateError{tolvex::format(
        "vertex {} lies outside the facet\n  vertex: {} axis {} orientation {}\n  seed corners: {} | {} | {} ({} tris)",
        p, approx_text(pool_.approx(p)), axis_name(axis_), sign_name(orientation_), corner(0), corner(1), corner(2),
        count)};
  }
  orients(t);
  // zeros counts the edges whose line holds p: 0 means strictly inside, 1 means on that edge, and
  // 2 or more means at a corner, since two edge lines of a triangle with area meet only there.
  const int zeros = (o[0] == Sign::Zero) + (o[1] == Sign::Zero) + (o[2] == Sign::Zero);
  const TriCorners c = tris_.verts[t];
  const TriCorners nb = tris_.nbrs[t];
  const std::size_t n0 = count, n1 = count + 1;
  // Split in three. t keeps edge c0→c1, and n0 and n1 take c1→c2 and c2→c0, each closed at p. The
  // outer triangles across those two moved edges, slot 0 of n0 and n1, pointed at t before and
  // must now point at the new triangles.
  if (zeros == 0) {
    tris_.put(t, {c[0], c[1], p}, {nb[0], n0, n1});
    tris_.put(n0, {c[1], c[2], p}, {nb[1], n1, t});
    tris_.put(n1, {c[2], c[0], p}, {nb[2], t, n0});
    tris_.backlink(n0, 0);
    tris_.backlink(n1, 0);
  } else if (zeros == 1) {
    // s is the slot of the edge a→b that holds p, and op is t's corner opposite it.
    const int s = o[0] == Sign::Zero ? 0 : o[1] == Sign::Zero ? 1 : 2;
    const std::size_t a = c[s], b = c[(s + 1) % 3], op = c[(s + 2) % 3];
    const std::size_t u = nb[s], nbo = nb[(s + 1) % 3], noa = nb[(s + 2) % 3];
    // On the border only t is split, into a-p-op and p-b-op.
    if (u == kNoTri) {
      tris_.put(t, {a, p, op}, {kNoTri, n0, noa});
      tris_.put(n0, {p, b, op}, {kNoTri, nbo, t});
      tris_.backlink(n0, 1);
    } else {
      const TriCorners cu = tris_.verts[u];
      const TriCorners nu = tris_.nbrs[u];
      int l = -1;
      for (int k = 0; k < 3; ++k) {
        // l is u's slot for the same edge, which u holds reversed as b→a.
        if (cu[k] == b && cu[(k + 1) % 3] == a) l = k;
      }
      if (l < 0) throw InternalError("neighbours share their edge");
      // d is u's corner opposite the shared edge. Both t and u are split at p into four triangles
      // around it.
      const std::size_t d = cu[(l + 2) % 3], nad = nu[(l + 1) % 3], ndb = nu[(l + 2) % 3];
      tris_.put(t, {a, p, op}, {n1, n0, noa});
      tris_.put(n0, {p, b, op}, {u, nbo, t});
      tris_.put(u, {b, p, d}, {n0, n1, ndb});
      tris_.put(n1, {p, a, d}, {t, nad, u});
      tris_.backlink(n0, 1);
      tris_.backlink(n1, 1);
    }
  } else {
    // p falls on a corner of t, so it duplicates an existing vertex.
    return TriangulateError{tolvex::format("vertex {} coincides with a corner", p)};
  }
  tris_.last = t;
  return std::nullopt;
}

// Cuts each constraint segment at the pool points lying strictly between its ends, in their order
// along it. The pieces then join up from a to b.
std::vector<Edge> Run::pieces(const std::vector<std::array<std::size_t, 3>>& segments) const {
  auto valid = [](std::optional<Sign> s) {
    if (!s) throw InternalError("valid");
    return *s;
  };
  // Points sorted by their first rounded coordinate: the box search reads one range.
  std::vector<std::size_t> by_x(pool_.size());
  for (std::size_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
  // Zeros folded so that -0.0 sorts with +0.0; NaN goes to the ends and never fits a box.
  auto key = [&](std::size_t i) { return (*pool_.approx(i))[0] + 0.0; };
  std::sort(by_x.begin(), by_x.end(), [&](std::size_t i, std::size_t j) {
    const double xi = key(i), xj = key(j);
    return tolvex::total_less(xi, xj) || (xi == xj && i < j);
  });
  // Each point's homogeneous forms, worked out on its first test: a point near many
  // constraints (where a folded surface stacks them) is tested against each of them.
  std::vector<std::optional<exact::HomForms>> forms(pool_.size());
  const auto form = [&](std::size_t i) -> const exact::HomForms& {
    if (!forms[i]) forms[i].emplace(pool_.point(i));
    return *forms[i];
  };
  std::vector<Edge> out;
  std::vector<std::size_t> cand;
  for (const auto& [a, b, id] : segments) {
    const exact::Vec3& pa = *pool_.approx(a);
    const exact::Vec3& pb = *pool_.approx(b);
    const double len = std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]);
    // The box grows by 1e-9 of the segment's length; a segment of length 2 gets 2e-9. The floor
    // keeps the width positive when the ends coincide. The box only gathers candidates, and the
    // exact tests below decide.
    const double tol = std::max(len, 2.2250738585072014e-308) * 1e-9;
    exact::Vec3 lo, hi;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(pa[k], pb[k]) - tol;
      hi[k] = std::max(pa[k], pb[k]) + tol;
    }
    cand.clear();
    // +0.0 folds a -0.0 bound into the same order that key uses for the points.
    auto first = std::lower_bound(by_x.begin(), by_x.end(), lo[0] + 0.0,
                                  [&](std::size_t i, double x) { return tolvex::total_less(key(i), x); });
    for (auto it = first; it != by_x.end() && key(*it) <= hi[0]; ++it) {
      const std::size_t m = *it;
      if (m == a || m == b) continue;
      const exact::Vec3& q = *pool_.approx(m);
      if (!(q[1] >= lo[1] && q[1] <= hi[1] && q[2] >= lo[2] && q[2] <= hi[2])) continue;
      cand.push_back(m);
    }
    std::sort(cand.begin(), cand.end());
    const exact::HomForms& A = form(a);
    const exact::HomForms& B = form(b);
    std::vector<std::size_t> between;
    for (std::size_t m : cand) {
      // A point recorded on this carrier (an end or a crossing) is taken as on it without the
      // exact collinearity test.
      bool on = pool_.is_on(m, static_cast<LineId>(id));
      if (!on) {
        const auto col = exact::collinear(A, B, form(m));
        if (!col) throw InternalError("valid");
        on = *col;
      }
      if (!on) continue;
      // Only points strictly between A and B along A→B are kept, as cmp_along's Positive orders
      // them here. The ends themselves were already skipped.
      if (valid(exact::cmp_along(A, B, A, form(m))) == Sign::Positive &&
          valid(exact::cmp_along(A, B, form(m), B)) == Sign::Positive) {
        between.push_back(m);
      }
    }
    std::stable_sort(between.begin(), between.end(), [&](std::size_t x, std::size_t y) {
      return valid(exact::cmp_along(A, B, form(x), form(y))) == Sign::Positive;
    });
    // Example: between = [m1, m2] gives pieces a-m1, m1-m2, m2-b. An empty list gives just a-b.
    std::size_t from = a;
    for (std::size_t m : between) {
      out.push_back({from, m});
      from = m;
    }
    out.push_back({from, b});
  }
  return out;
}

std::optional<TriangulateError> Run::recover(std::size_t a, std::size_t b) {
  if (has_edge(a, b)) return std::nullopt;
  std::size_t entry = kNoTri;
  // Finds a triangle around a whose far edge a-b crosses strictly. If there is none and a-b is not
  // an edge, the check at the end reports the constraint absent.
  tris_.for_star(a, [&](std::size_t t, int e) {
    const TriCorners& c = tris_.verts[t];
    const std::size_t n = c[(e + 1) % 3], q = c[(e + 2) % 3];
    if (!cross_strictly(a, b, n, q)) return false;
    entry = t;
    return true;
  });
  if (entry != kNoTri) {
    std::deque<Edge> queue;
    std::size_t t = entry;
    const int e = corner_of(tris_.verts[t], a);
    std::size_t u = tris_.verts[t][(e + 1) % 3], w = tris_.verts[t][(e + 2) % 3];
    // Walks from a toward b and collects each crossed edge u-w. The walk stops when the next
    // triangle's far corner is b, and more steps than there are triangles means it is cycling.
    for (std::size_t steps = 0;; ++steps) {
      if (steps > tris_.size()) throw InternalError("the walk along a constraint does not end");
      queue.push_back(sorted_edge(u, w));
      const TriCorners& c = tris_.verts[t];
      int slot = -1;
      for (int k = 0; k < 3; ++k) {
        if (c[k] == u && c[(k + 1) % 3] == w) slot = k;
      }
      if (slot < 0) throw InternalError("edge of the triangle");
      const std::size_t next = tris_.nbrs[t][slot];
      if (next == kNoTri) return TriangulateError{tolvex::format("constraint {}-{} leaves the facet", a, b)};
      const TriCorners& cn = tris_.verts[next];
      std::size_t x = kNoTri;
      for (std::size_t v : cn) {
        if (v != u && v != w) x = v;
      }
      if (x == kNoTri) throw InternalError("third vertex");
      if (x == b) break;
      // When a-b strictly crosses u-x, the next crossed edge is u-x, so x replaces w; otherwise it
      // is x-w, so x replaces u.
      if (differ_strictly(orient(a, b, u), orient(a, b, x)) && differ_strictly(orient(u, x, a), orient(u, x, b))) {
        w = x;
      } else {
        u = x;
      }
      t = next;
    }
    std::size_t stall = 0;
    while (!queue.empty()) {
      const auto [x, y] = queue.front();
      queue.pop_front();
      const auto exy = tris_.edge(x, y);
      const auto eyx = tris_.edge(y, x);
      // The edge may already have been flipped away by an earlier flip.
      if (!exy || !eyx) continue;
      const auto [t1, s1] = *exy;
      const auto [t2, s2] = *eyx;
      const std::size_t g = tris_.verts[t1][(s1 + 2) % 3];
      const std::size_t h = tris_.verts[t2][(s2 + 2) % 3];
      // The quad x-g-y-h is convex only when g-h strictly separates x and y, and only then may the
      // edge be flipped. A new edge that still crosses a-b is queued again.
      if (differ_strictly(orient(g, h, x), orient(g, h, y))) {
        tris_.flip(t1, t2, x, y);
        stall = 0;
        const Edge ne = sorted_edge(g, h);
        if (cross_strictly(a, b, ne.first, ne.second)) queue.push_back(ne);
      } else {
        ++stall;
        // A non-convex quad goes to the back of the queue. More refusals in a row than edges
        // waiting means no flip can make progress, and that is reported.
        if (stall > queue.size()) {
          return TriangulateError{tolvex::format("edge recovery stalled for constraint {}-{}", a, b)};
        }
        queue.push_back({x, y});
      }
    }
  }
  if (!has_edge(a, b)) {
    return TriangulateError{tolvex::format("constraint edge {}-{} is absent after recovery", a, b)};
  }
  return std::nullopt;
}

bool Run::lex_less(std::size_t a, std::size_t b) const {
  const auto c = exact::lex_cmp(pool_.point(a), pool_.point(b));
  if (!c) throw InternalError("valid");
  // An exact lexicographic order, used only to break ties between cocircular points consistently.
  return *c < 0;
}

std::optional<TriangulateError> Run::delaunay_pass(const std::vector<Edge>& constrained) {
  std::deque<Edge> queue;
  for (const TriCorners& c : tris_.verts) {
    for (int k = 0; k < 3; ++k) {
      // Each interior edge is queued once, since its two triangles hold it in opposite directions.
      // Border edges are skipped later because they have no reverse.
      if (c[k] < c[(k + 1) % 3]) queue.push_back({c[k], c[(k + 1) % 3]});
    }
  }
  const std::uint64_t count = tris_.size();
  // 64 T^2 + 1000, saturating: a run never gets near it unless the pass cycles.
  const std::uint64_t limit = count > (1ULL << 28) ? ~0ULL : 64 * count * count + 1000;
  std::uint64_t taken = 0;
  while (!queue.empty()) {
    if (taken == limit) return TriangulateError{"the Delaunay pass did not converge"};
    ++taken;
    const auto [x, y] = queue.front();
    queue.pop_front();
    if (std::binary_search(constrained.begin(), constrained.end(), sorted_edge(x, y))) continue;
    const auto exy = tris_.edge(x, y);
    if (!exy) continue;
    const auto eyx = tris_.edge(y, x);
    if (!eyx) continue;
    const std::size_t g = tris_.verts[exy->first][(exy->second + 2) % 3];
    const std::size_t h = tris_.verts[eyx->first][(eyx->second + 2) % 3];
    std::optional<Sign> s;
    const auto& px = pool_.projected(x);
    const auto& py = pool_.projected(y);
    const auto& pg = pool_.projected(g);
    const auto& ph = pool_.projected(h);
    if (pool_.axis_rectangle(x, y, g, h, !exact_delaunay_)) {
      // The corners of an axis-aligned rectangle (box faces split in two) lie on one
      // circle: the exact test's Zero without its adaptive stages. Without exact_delaunay
      // only explicit corners, whose filter answers exactly too.
      s = Sign::Zero;
    } else if (exact_delaunay_) {
      s = exact::incircle2d(px, py, pg, ph);
      if (!s) throw InternalError("all triangulation points are valid");
    } else {
      s = exact::incircle2d_filtered(px, py, pg, ph);
      if (!s) continue;
    }
    // Triangle x, y, g carries orientation_. Under the usual incircle convention, a sign equal to
    // orientation_ puts h strictly inside its circle.
    bool want = *s == orientation_;
    // On a common circle the diagonal is chosen to hold the least of the four corners. The same
    // four points then settle on the same diagonal whichever edge was queued, and no flip undoes
    // the previous one.
    if (!want && *s == Sign::Zero) {
      const std::size_t m1 = lex_less(y, x) ? y : x;
      const std::size_t m2 = lex_less(h, g) ? h : g;
      const std::size_t m = lex_less(m2, m1) ? m2 : m1;
      want = m == g || m == h;
    }
    // A flip also needs a convex quad, checked the same way as in recover.
    if (!want || !differ_strictly(orient(g, h, x), orient(g, h, y))) continue;
    tris_.flip(exy->first, eyx->first, x, y);
    // The quad's four outer edges may no longer be Delaunay and are queued again.
    queue.push_back(sorted_edge(x, g));
    queue.push_back(sorted_edge(x, h));
    queue.push_back(sorted_edge(y, h));
    queue.push_back(sorted_edge(y, g));
  }
  return std::nullopt;
}

std::expected<FacetTriangulation, TriangulateError> Run::run(std::vector<Point3> seed_points,
                                                             std::vector<TriCorners> seeds,
                                                             const std::vector<Point3>& points,
                                                             const std::vector<Constraint>& constraints) {
  const std::size_t n_seed = seed_points.size();
  for (const TriCorners& c : seeds) {
    for (std::size_t v : c) {
      // Seed corners index seed_points, which become pool indices 0 to n_seed - 1.
      if (v >= n_seed) throw InternalError(tolvex::format("seed triangle corner {} of {} seed points", v, n_seed));
    }
  }
  // Room for the seeds, the points, and both ends of each constraint; crossings may add more.
  pool_.reserve(n_seed + points.size() + 2 * constraints.size());
  for (Point3& p : seed_points) pool_.push(std::move(p));
  for (const Point3& p : points) pool_.add(p);

  const std::vector<LineId> line_of = carrier_ids(constraints);
  std::vector<Edge> ends(constraints.size());
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    // add returns an index for the point, and both ends of one constraint may get the same index.
    // Marking the ends on their carrier lets pieces skip the collinearity test for them.
    ends[i] = {pool_.add(constraints[i].a), pool_.add(constraints[i].b)};
    pool_.on_line(ends[i].first, line_of[i]);
    pool_.on_line(ends[i].second, line_of[i]);
  }
  std::vector<std::array<std::size_t, 3>> segments;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    // A constraint whose ends share an index gives no segment to recover.
    if (ends[i].first != ends[i].second) segments.push_back({ends[i].first, ends[i].second, line_of[i]});
  }

  // Crossings. Exact segments that cross have overlapping exact boxes, and rounding to
  // nearest is monotone, so boxes of the rounded ends reject the rest safely.
  {
    struct Box {
      exact::Vec3 lo, hi;
      bool valid;
    };
    std::vector<Box> boxes(constraints.size());
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      const auto& p = pool_.approx(ends[i].first);
      const auto& q = pool_.approx(ends[i].second);
      boxes[i].valid = p && q;
      if (!boxes[i].valid) continue;
      for (int k = 0; k < 3; ++k) {
        boxes[i].lo[k] = std::min((*p)[k], (*q)[k]);
        boxes[i].hi[k] = std::max((*p)[k], (*q)[k]);
      }
    }
    auto overlap = [&](std::size_t i, std::size_t j) {
      // A box whose end has no rounded form cannot reject anything, so the exact crossing test
      // decides.
      if (!boxes[i].valid || !boxes[j].valid) return true;
      for (int k = 0; k < 3; ++k) {
        if (boxes[i].hi[k] < boxes[j].lo[k] || boxes[j].hi[k] < boxes[i].lo[k]) return false;
      }
      return true;
    };
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      for (std::size_t j = i + 1; j < constraints.size(); ++j) {
        // Two segments on one carrier share a line and can never cross strictly.
        if (line_of[i] == line_of[j] || !overlap(i, j)) continue;
        const auto [p, q] = ends[i];
        const auto [r, s] = ends[j];
        if (!cross_strictly(p, q, r, s)) continue;
        auto x = constraints[i].line_intersection(constraints[j], plane_);
        if (!x) throw InternalError("strictly crossing constraints have intersecting lines");
        const std::size_t k = pool_.add(std::move(*x));
        // The crossing is put on both carriers so that pieces cuts both segments there.
        pool_.on_line(k, line_of[i]);
        pool_.on_line(k, line_of[j]);
      }
    }
  }

  build_seed_store(std::move(seeds));
  // Every point after the seeds is inserted, including the constraint ends and the crossings added
  // above.
  const std::size_t to_insert = pool_.size();
  for (std::size_t p = n_seed; p < to_insert; ++p) {
    if (auto err = insert(p)) return std::unexpected(std::move(*err));
  }
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    // pieces and the Delaunay pass read each point's rounded form unchecked.
    if (!pool_.approx(i)) throw InternalError("valid");
  }

  const std::vector<Edge> piece_list = pieces(segments);
  for (const auto& [a, b] : piece_list) {
    if (auto err = recover(a, b)) return std::unexpected(std::move(*err));
  }
  // A sorted list: most facets hold a few constraints, where a hash set's nodes cost more
  // than the searches.
  std::vector<Edge> constrained;
  constrained.reserve(piece_list.size());
  for (const auto& [a, b] : piece_list) {
    // Recovering one piece flips edges, so every piece is checked again once all have been
    // recovered.
    if (!has_edge(a, b)) {
      return std::unexpected(
          TriangulateError{tolvex::format("constraint edge {}-{} is missing after recovery", a, b)});
    }
    constrained.push_back(sorted_edge(a, b));
  }
  // Sorted for the binary search in delaunay_pass.
  std::sort(constrained.begin(), constrained.end());
  if (auto err = delaunay_pass(constrained)) return std::unexpected(std::move(*err));

  FacetTriangulation out;
  out.axis = axis_;
  out.orientation = orientation_;
  // The store and pool are moved out, which leaves this Run spent.
  out.tris = std::move(tris_.verts);
  out.approx = pool_.take_approx();
  out.points = pool_.take_points();
  return out;
}

}  // namespace

std::expected<FacetTriangulation, TriangulateError> triangulate_seeded(
    Axis axis, Sign orientation, const Tri& plane, std::vector<Point3> seed_points,
    std::vector<std::array<std::size_t, 3>> seeds, const std::vector<Point3>& points,
    const std::vector<Constraint>& constraints, bool exact_delaunay, const LpiRounding* rounding) {
  Run run(axis, orientation, plane, exact_delaunay, rounding);
  return run.run(std::move(seed_points), std::move(seeds), points, constraints);
}

std::expected<FacetTriangulation, TriangulateError> triangulate_facet(const Tri& tri, const std::vector<Point3>& points,
                                                                      const std::vector<Constraint>& constraints,
                                                                      const LpiRounding* rounding) {
  const auto [axis, orientation] = tri.projection_axis();
  std::vector<Point3> seed_points{Point3(tri.a), Point3(tri.b), Point3(tri.c)};
  // The facet seeds itself as a single triangle, indices 0, 1, 2, with its own projection axis and
  // orientation, and always uses the exact Delaunay test.
  return triangulate_seeded(axis, orientation, tri, std::move(seed_points), {{0, 1, 2}}, points, constraints, true, rounding);
}

}  // namespace tolvex::csg
