#include "geom/cdt2.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>

#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/hash.hpp"
#include "platform/predicates.hpp"

namespace tolvex::geom {

using exact::Sign;

std::size_t EdgePairHash::operator()(const std::pair<std::size_t, std::size_t>& e) const noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(e.first) * 0x9e3779b97f4a7c15ULL;
  h ^= static_cast<std::uint64_t>(e.second) + 0x7f4a7c159e3779b9ULL + (h << 6) + (h >> 2);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

Sign orient(const P2& a, const P2& b, const P2& c) { return exact::sign_of(tolvex::orient2d(a.data(), b.data(), c.data())); }

namespace {

bool finite(const P2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

bool differ_strictly(Sign s, Sign t) { return s != Sign::Zero && t != Sign::Zero && s != t; }

int corner(const CdtTri& t, std::size_t v) {
  if (t[0] == v) return 0;
  if (t[1] == v) return 1;
  if (t[2] == v) return 2;
  return -1;
}

// The slot of t holding the directed edge a->b, or -1.
int slot_of(const CdtTri& t, std::size_t a, std::size_t b) {
  for (int k = 0; k < 3; ++k) {
    if (t[k] == a && t[(k + 1) % 3] == b) return k;
  }
  return -1;
}

// The box of the finite points (min_x, min_y and the longer side, extent) and its centre.
struct Frame {
  double min_x, min_y, extent, cx, cy;
};

Frame frame_of(const std::vector<P2>& input) {
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool any = false;
  for (const P2& p : input) {
    if (!finite(p)) continue;
    if (!any) {
      min_x = max_x = p[0];
      min_y = max_y = p[1];
      any = true;
    }
    min_x = std::fmin(min_x, p[0]);
    max_x = std::fmax(max_x, p[0]);
    min_y = std::fmin(min_y, p[1]);
    max_y = std::fmax(max_y, p[1]);
  }
  const double cx = (min_x + max_x) * 0.5, cy = (min_y + max_y) * 0.5;
  // The super-triangle is sized by the points' own extent, so that it holds them alike at
  // any scale; points that all coincide take 1e-12 of their distance from the origin (or of
  // 1), enough for the triangle's corners to stand apart in doubles.
  double extent = std::fmax(max_x - min_x, max_y - min_y);
  if (!(extent > 0.0)) extent = 1e-12 * std::fmax(std::fmax(std::fabs(cx), std::fabs(cy)), 1.0);
  return {min_x, min_y, extent, cx, cy};
}

// Hints for point location: the last vertex inserted into each cell of a few nested
// grids over the input box. A walk from a nearby vertex is short whatever the input
// order; the hints only choose where the walk starts, never what it finds (see Builder).
class Hints {
 public:
  Hints(double min_x, double min_y, double extent, std::size_t n) : min_x_(min_x), min_y_(min_y), extent_(extent) {
    std::size_t g = static_cast<std::size_t>(std::sqrt(static_cast<double>(n) / 2.0)) + 1;
    while (true) {
      levels_.push_back({g, std::vector<std::size_t>(g * g, Cdt::kNone)});
      if (g == 1) break;
      g = std::max<std::size_t>(1, g / 4);
    }
  }
  std::size_t find(const P2& p) const {
    for (const Level& l : levels_) {
      const std::size_t v = l.cells[cell(l, p)];
      if (v != Cdt::kNone) return v;
    }
    return Cdt::kNone;
  }
  void record(const P2& p, std::size_t v) {
    for (Level& l : levels_) l.cells[cell(l, p)] = v;
  }

 private:
  struct Level {
    std::size_t g;
    std::vector<std::size_t> cells;
  };
  std::size_t cell(const Level& l, const P2& p) const {
    auto idx = [&](double x, double lo) {
      const double f = (x - lo) / extent_ * static_cast<double>(l.g);
      if (!(f > 0)) return std::size_t{0};
      return std::min(l.g - 1, static_cast<std::size_t>(std::min(f, 1e15)));
    };
    return idx(p[1], min_y_) * l.g + idx(p[0], min_x_);
  }
  double min_x_, min_y_, extent_;
  std::vector<Level> levels_;
};

// The position of cell (x, y) along the Hilbert curve over a grid of 2^bits cells a side
// (Hilbert 1891): cells adjacent on the curve are adjacent in the plane.
std::uint64_t hilbert_index(std::uint32_t x, std::uint32_t y, int bits) {
  const std::uint32_t last = (std::uint32_t{1} << bits) - 1;
  std::uint64_t d = 0;
  for (std::uint32_t s = std::uint32_t{1} << (bits - 1); s > 0; s >>= 1) {
    const std::uint32_t rx = (x & s) != 0 ? 1 : 0, ry = (y & s) != 0 ? 1 : 0;
    d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = last - x;
        y = last - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// The spread order of the finite points: a biased randomised insertion order (Amenta,
// Choi & Rote 2003), rounds of growing size, each sorted along a Hilbert curve that runs
// the other way in the next round. A face's samples come as long sorted runs along its
// edges and then its fill in rows; inserted so, each point of a row lies in the
// circumcircles of the slivers that the edges' points make across the face, and the
// cavities grow with the point count. Random rounds bound the expected cavity to a few
// triangles, the curve keeps each walk short.
//
// A point's round is drawn from the bits of its coordinates, not its index, so the order
// is fixed by the points alone, the same every run. Copies of one point fall in the same
// round and cell and keep index order there: the first stays the vertex.
template <class I>
std::vector<I> brio_order(const std::vector<P2>& pts, std::size_t n, double min_x, double min_y, double extent) {
  constexpr int kBits = 29;
  // The first round keeps at least about 64 points; each later one doubles the total.
  int top = 0;
  while (top < 32 && (n >> (top + 7)) > 0) ++top;
  const double scale = std::ldexp(1.0, kBits) / extent;
  const double last = std::ldexp(1.0, kBits) - 1;
  auto cell = [&](double v, double lo) {
    const double f = (v - lo) * scale;
    return static_cast<std::uint32_t>(f > 0 ? std::fmin(f, last) : 0.0);
  };
  // Round (larger first), then position on the curve, then index.
  std::vector<std::pair<std::uint64_t, I>> keyed;
  keyed.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    const P2& q = pts[p];
    if (!finite(q)) continue;
    const std::uint64_t h =
        hash_words(std::array<std::uint64_t, 2>{bits_key_zero_merged(q[0]), bits_key_zero_merged(q[1])});
    // Round r (counted from the last) holds each point with probability 2^-(r+1).
    const int round = std::min(std::countr_one(h), top);
    std::uint64_t along = hilbert_index(cell(q[0], min_x), cell(q[1], min_y), kBits);
    if (round % 2 == 1) along = (std::uint64_t{1} << (2 * kBits)) - 1 - along;
    keyed.emplace_back((static_cast<std::uint64_t>(top - round) << (2 * kBits)) | along, I(p));
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<I> order(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
  return order;
}

// Bowyer-Watson insertion (Bowyer 1981, Watson 1981) on a compact working copy: corners,
// neighbours and the cavity stamp of a triangle share one cache line, and indices are 32
// bits wide whenever the point count allows, which halves the memory a walk or a cavity
// touches. Slots are numbered and reused exactly as in the public lists, which are
// written once at the end; every triangle is alive then, since each insertion frees
// m slots and fills m + 2.
template <class I>
class Builder {
 public:
  static constexpr I kNil = std::numeric_limits<I>::max();

  explicit Builder(Cdt& c) : c_(c), pts_(c.points) {}

  // Inserts the points of `order` (finite, each once) and writes the result; gives up,
  // writing nothing, once the triangles its walks crossed and its cavities removed pass
  // `budget`.
  bool run(double min_x, double min_y, double extent, const std::vector<I>& order, std::size_t budget) {
    const std::size_t n = c_.n_input;
    nodes_.reserve(2 * n + 1);
    const CdtTri& t0 = c_.tris[0];
    nodes_.push_back({{I(t0[0]), I(t0[1]), I(t0[2])}, {kNil, kNil, kNil}, 0, 0});
    vert_tri_.assign(n + 3, kNil);
    vert_tri_[n] = vert_tri_[n + 1] = vert_tri_[n + 2] = 0;
    Hints hints(min_x, min_y, extent, n);
    I start = 0;
    for (const I p : order) {
      const std::size_t hv = hints.find(pts_[p]);
      const I found = locate(I(p), start, hv == Cdt::kNone ? kNil : vert_tri_[hv]);
      if (!in_circle(found, I(p))) continue;  // p coincides with a corner
      start = insert(I(p), found);
      hints.record(pts_[p], p);
      work_ += cavity_.size();
      if (work_ > budget) return false;
    }
    const std::size_t m = nodes_.size();
    c_.tris.resize(m);
    c_.nbrs.resize(m);
    c_.alive.assign(m, 1);
    auto wide = [](I v) { return v == kNil ? Cdt::kNone : static_cast<std::size_t>(v); };
    for (std::size_t t = 0; t < m; ++t) {
      const Node& nd = nodes_[t];
      c_.tris[t] = {nd.v[0], nd.v[1], nd.v[2]};
      c_.nbrs[t] = {wide(nd.n[0]), wide(nd.n[1]), wide(nd.n[2])};
    }
    for (std::size_t v = 0; v < vert_tri_.size(); ++v) c_.vert_tri[v] = wide(vert_tri_[v]);
    return true;
  }

 private:
  struct Node {
    I v[3];
    I n[3];
    I stamp;
    I pad;
  };
  struct Boundary {
    I a, b, outer;
  };
  // One entry of the pending-edge map: an edge with p at one end, keyed by its other end.
  struct Pending {
    I key;
    I t;
    I round;
    I k;  // the slot, or kNil once the entry has been matched
  };

  const double* at(I v) const { return pts_[v].data(); }
  Sign orient3(I a, I b, I p) const { return exact::sign_of(tolvex::orient2d(at(a), at(b), at(p))); }
  bool in_circle(I t, I p) const {
    const Node& nd = nodes_[t];
    return tolvex::incircle(at(nd.v[0]), at(nd.v[1]), at(nd.v[2]), at(p)) > 0;
  }

  // The visibility walk: at each triangle, cross the first edge (in slot order) that has
  // p strictly on its far side. The edge a walk came in through has p strictly on this
  // side, so its orientation is known without a test. Returns kNil when the move budget
  // runs out; `strict` tells whether p lies strictly inside the triangle found.
  I walk(I t, I p, std::size_t budget, bool& strict) const {
    std::size_t moves = 0;
    int entry = -1;
    while (true) {
      const Node& nd = nodes_[t];
      // The next triangle is one of the two neighbours beyond the entry edge: ask for
      // both while the orientations are computed, which hides most of the memory wait of
      // a long walk.
      for (int k = 0; k < 3; ++k) {
        if (k != entry && nd.n[k] != kNil) __builtin_prefetch(&nodes_[nd.n[k]]);
      }
      int move = -1;
      strict = true;
      for (int k = 0; k < 3; ++k) {
        if (k == entry) continue;
        const Sign o = orient3(nd.v[k], nd.v[k == 2 ? 0 : k + 1], p);
        if (o == Sign::Negative && nd.n[k] != kNil) {
          move = k;
          break;
        }
        if (o != Sign::Positive) strict = false;
      }
      if (move < 0) return t;
      if (moves == budget) return kNil;
      ++moves;
      ++work_;
      // The neighbour holds the edge reversed: it starts at the far end of ours.
      const I from = nd.v[move == 2 ? 0 : move + 1];
      t = nd.n[move];
      const Node& next = nodes_[t];
      entry = next.v[0] == from ? 0 : next.v[1] == from ? 1 : 2;
    }
  }

  // A point strictly inside a triangle has one answer whatever the path, so a walk from
  // the hint settles it; a point on an edge (two candidate triangles) repeats the walk
  // from `start`, so that the choice is always the one of the walk from the last new
  // triangle, and when that walk runs out of moves, the first triangle in index order
  // that holds p.
  I locate(I p, I start, I hint) const {
    const std::size_t count = nodes_.size();
    const std::size_t budget = 2 * count + 15;
    bool strict = false;
    if (hint != kNil && hint != start) {
      const I t = walk(hint, p, budget, strict);
      if (t != kNil && strict) return t;
    }
    const I t = walk(start, p, budget, strict);
    if (t != kNil) return t;
    for (std::size_t s = 0; s < count; ++s) {
      const Node& nd = nodes_[s];
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) ok = orient3(nd.v[k], nd.v[(k + 1) % 3], p) != Sign::Negative;
      if (ok) return I(s);
    }
    return start;
  }

  Pending* pending(std::vector<Pending>& table, I key) {
    const std::size_t mask = table.size() - 1;
    std::size_t h = (static_cast<std::size_t>(key) * 0x9e3779b97f4a7c15ULL) >> 20;
    while (true) {
      Pending& e = table[h & mask];
      if (e.round != round_ || e.key == key) return &e;
      ++h;
    }
  }

  // Cavity, removal and re-triangulation for p, with the found triangle as the seed.
  // Returns the last triangle created.
  I insert(I p, I found) {
    ++round_;
    cavity_.clear();
    boundary_.clear();
    stack_.clear();
    nodes_[found].stamp = round_;
    cavity_.push_back(found);
    stack_.push_back(found);
    while (!stack_.empty()) {
      const I t = stack_.back();
      stack_.pop_back();
      for (int k = 0; k < 3; ++k) {
        if (nodes_[t].n[k] != kNil) __builtin_prefetch(&nodes_[nodes_[t].n[k]]);
      }
      for (int k = 0; k < 3; ++k) {
        const Node& nd = nodes_[t];
        const I u = nd.n[k];
        const I a = nd.v[k], b = nd.v[k == 2 ? 0 : k + 1];
        if (u == kNil) {
          boundary_.push_back({a, b, kNil});
        } else if (nodes_[u].stamp == round_) {
        } else if (in_circle(u, p)) {
          nodes_[u].stamp = round_;
          cavity_.push_back(u);
          stack_.push_back(u);
        } else {
          boundary_.push_back({a, b, u});
        }
      }
    }
    // The pending-edge maps hold at most one entry per boundary edge; keep them at most
    // a quarter full so that probes stay short.
    std::size_t cap = 64;
    while (cap < 4 * boundary_.size()) cap *= 2;
    if (to_p_.size() < cap) {
      to_p_.assign(cap, Pending{0, 0, 0, 0});
      from_p_.assign(cap, Pending{0, 0, 0, 0});
    }
    // Freed slots are taken back most recent first, then new ones appended.
    std::size_t reuse = cavity_.size();
    I last = kNil;
    for (const Boundary& e : boundary_) {
      I t;
      if (reuse > 0) {
        t = cavity_[--reuse];
        Node& nd = nodes_[t];
        nd.v[0] = e.a;
        nd.v[1] = e.b;
        nd.v[2] = p;
        nd.n[0] = e.outer;
        nd.n[1] = nd.n[2] = kNil;
      } else {
        t = I(nodes_.size());
        nodes_.push_back({{e.a, e.b, p}, {e.outer, kNil, kNil}, round_, 0});
      }
      if (e.outer != kNil) {
        Node& o = nodes_[e.outer];
        const int l = o.v[0] == e.b && o.v[1] == e.a ? 0 : o.v[1] == e.b && o.v[2] == e.a ? 1 : o.v[2] == e.b && o.v[0] == e.a ? 2 : -1;
        if (l < 0) throw InternalError("shared edge is reversed in the neighbour");
        o.n[l] = t;
      }
      // Edge (b, p) in slot 1 meets the edge (p, b) of another new triangle, and (p, a)
      // in slot 2 meets (a, p).
      Pending* f = pending(from_p_, e.b);
      if (f->round == round_ && f->k != kNil) {
        nodes_[t].n[1] = f->t;
        nodes_[f->t].n[f->k] = t;
        f->k = kNil;
      } else {
        *pending(to_p_, e.b) = {e.b, t, round_, 1};
      }
      Pending* g = pending(to_p_, e.a);
      if (g->round == round_ && g->k != kNil) {
        nodes_[t].n[2] = g->t;
        nodes_[g->t].n[g->k] = t;
        g->k = kNil;
      } else {
        *pending(from_p_, e.a) = {e.a, t, round_, 2};
      }
      vert_tri_[e.a] = vert_tri_[e.b] = vert_tri_[p] = t;
      last = t;
    }
    // Slots of a cavity larger than its boundary would stay free; that needs a cavity
    // that is no disk, which exact predicates never build.
    if (reuse > 0) throw InternalError("cavity has fewer boundary edges than triangles");
    return last;
  }

  Cdt& c_;
  const std::vector<P2>& pts_;
  std::vector<Node> nodes_;
  std::vector<I> vert_tri_;
  std::vector<I> cavity_, stack_;
  std::vector<Boundary> boundary_;
  std::vector<Pending> to_p_, from_p_;
  I round_ = 0;
  // Triangles crossed by walks and removed by cavities, the cost a budget bounds; the
  // walks that count are const.
  mutable std::size_t work_ = 0;
};

}  // namespace

bool Cdt::in_circle(const CdtTri& t, std::size_t p) const {
  return tolvex::incircle(points[t[0]].data(), points[t[1]].data(), points[t[2]].data(), points[p].data()) > 0;
}

namespace {

// The adaptive order keeps the points as they come while their build visits at most this
// many triangles (walk steps and cavity triangles) per point, some four times the seven
// that the spread order takes, plus a fixed allowance of some ten milliseconds of work,
// below which no triangulation is worth renumbering.
constexpr std::size_t kGivenVisitsPerPoint = 32;
constexpr std::size_t kGivenAllowance = std::size_t{1} << 20;

template <class I>
void build(Cdt& c, Cdt::Order order, double min_x, double min_y, double extent) {
  const std::size_t n = c.n_input;
  if (order != Cdt::Order::spread) {
    std::vector<I> given;
    given.reserve(n);
    for (std::size_t p = 0; p < n; ++p) {
      if (finite(c.points[p])) given.push_back(I(p));
    }
    const std::size_t budget = order == Cdt::Order::given ? std::numeric_limits<std::size_t>::max()
                                                          : kGivenVisitsPerPoint * n + kGivenAllowance;
    if (Builder<I>(c).run(min_x, min_y, extent, given, budget)) return;
  }
  // The points as they came made cavities that grow with the count (sorted runs along a
  // face's edges, then its fill in rows): build afresh, at a cost bounded by the budget.
  Builder<I>(c).run(min_x, min_y, extent, brio_order<I>(c.points, n, min_x, min_y, extent),
                    std::numeric_limits<std::size_t>::max());
}

}  // namespace

Cdt::Cdt(const std::vector<P2>& input, Order order) : points(input), n_input(input.size()) {
  const std::size_t n = n_input;
  const auto [min_x, min_y, extent, cx, cy] = frame_of(input);
  const double s = extent * 1000.0;
  points.push_back({cx - s, cy - s});
  points.push_back({cx + s, cy - s});
  points.push_back({cx, cy + s});
  tris.push_back(orient_idx(n, n + 1, n + 2) == Sign::Negative ? CdtTri{n, n + 2, n + 1} : CdtTri{n, n + 1, n + 2});
  nbrs.push_back({kNone, kNone, kNone});
  alive.push_back(1);
  vert_tri.assign(n + 3, kNone);
  vert_tri[n] = vert_tri[n + 1] = vert_tri[n + 2] = 0;
  if (n == 0) return;
  // 32-bit indices hold every point and triangle (at most 2n + 1) with the all-ones
  // value left over for "none".
  if (2 * n + 3 < std::numeric_limits<std::uint32_t>::max()) {
    build<std::uint32_t>(*this, order, min_x, min_y, extent);
  } else {
    build<std::size_t>(*this, order, min_x, min_y, extent);
  }
}

std::vector<std::size_t> Cdt::spread_order(const std::vector<P2>& input) {
  const Frame f = frame_of(input);
  return brio_order<std::size_t>(input, input.size(), f.min_x, f.min_y, f.extent);
}

std::pair<Cdt, ConstrainedSet> Cdt::new_constrained(const std::vector<P2>& input,
                                                    const std::vector<std::pair<std::size_t, std::size_t>>& segments) {
  for (const auto& [i, j] : segments) {
    if (i >= input.size() || j >= input.size()) {
      throw InternalError(tolvex::format("constraint segment {}-{} names a point beyond the {} points", i, j,
                                         input.size()));
    }
  }
  Cdt cdt(input);
  ConstrainedSet set;
  for (const auto& [i, j] : segments) cdt.force_edge(i, j, set);
  cdt.restore_delaunay(set);
  return {std::move(cdt), std::move(set)};
}

bool Cdt::has_edge(std::size_t a, std::size_t b) const {
  std::vector<std::size_t> st;
  if (!star(a, st)) return false;
  for (std::size_t t : st) {
    if (corner(tris[t], b) >= 0) return true;
  }
  return false;
}

bool Cdt::force_edge_walk(std::size_t a, std::size_t b, std::vector<std::pair<std::size_t, int>>& crossed) const {
  std::vector<std::size_t> st;
  star(a, st);
  std::size_t t = kNone;
  int w = -1;
  for (std::size_t s : st) {
    const int e = corner(tris[s], a);
    const std::size_t n = tris[s][(e + 1) % 3], q = tris[s][(e + 2) % 3];
    if (proper_cross(points, a, b, n, q)) {
      t = s;
      w = (e + 1) % 3;
      break;
    }
  }
  if (t == kNone) return false;
  for (std::size_t steps = 0; steps <= tris.size(); ++steps) {
    crossed.push_back({t, w});
    const std::size_t e = tris[t][w], f = tris[t][(w + 1) % 3];
    const std::size_t u = nbrs[t][w];
    if (u == kNone || corner(tris[u], b) >= 0) return true;
    const int g = slot_of(tris[u], f, e);
    if (g < 0) return false;
    const std::size_t s = tris[u][(g + 2) % 3];
    // u runs f -> e -> s: its other edges are e -> s (slot g+1) and s -> f (slot g+2).
    if (proper_cross(points, a, b, e, s)) {
      t = u;
      w = (g + 1) % 3;
    } else if (proper_cross(points, a, b, s, f)) {
      t = u;
      w = (g + 2) % 3;
    } else {
      return false;
    }
  }
  return false;
}

bool Cdt::force_edge(std::size_t a, std::size_t b, ConstrainedSet& set) {
  // The parts of a segment through collinear input points are forced depth first, first
  // part before second, from a stack rather than by recursion: a segment along a line of
  // tens of thousands of samples would otherwise recurse once per sample and overflow the
  // thread's stack.
  std::vector<std::pair<std::size_t, std::size_t>> parts{{a, b}};
  bool all = true;
  while (!parts.empty()) {
    const auto [p, q] = parts.back();
    parts.pop_back();
    all = force_piece(p, q, set, parts) && all;
  }
  return all;
}

bool Cdt::force_piece(std::size_t a, std::size_t b, ConstrainedSet& set,
                      std::vector<std::pair<std::size_t, std::size_t>>& parts) {
  if (a >= points.size() || b >= points.size()) {
    throw InternalError(tolvex::format("constraint edge {}-{} names a point beyond the {} points", a, b,
                                       points.size()));
  }
  if (a == b) return true;
  set.insert({std::min(a, b), std::max(a, b)});
  if (has_edge(a, b)) return true;

  std::vector<std::pair<std::size_t, int>> crossed;
  if (!force_edge_walk(a, b, crossed)) {
    if (n_input == 0) {
      ++n_unforced;
      return false;
    }
    const P2& pa = points[a];
    const P2& pb = points[b];
    const int axis = std::fabs(pb[0] - pa[0]) > std::fabs(pb[1] - pa[1]) ? 0 : 1;
    for (std::size_t i = 0; i < n_input; ++i) {
      if (i == a || i == b) continue;
      if (orient_idx(a, b, i) != Sign::Zero) continue;
      const double f = (points[i][axis] - pa[axis]) / (pb[axis] - pa[axis]);
      if (f > 0 && f < 1) {
        parts.emplace_back(i, b);
        parts.emplace_back(a, i);
        return true;
      }
    }
    ++n_unforced;
    return false;
  }

  std::deque<std::pair<std::size_t, int>> queue(crossed.begin(), crossed.end());
  std::size_t budget = 50 * crossed.size() + 100;
  auto push_crossing = [&](std::size_t t) {
    if (t == kNone || !alive[t]) return;
    for (int j = 0; j < 3; ++j) {
      if (proper_cross(points, a, b, tris[t][j], tris[t][(j + 1) % 3])) queue.push_back({t, j});
    }
  };
  while (!queue.empty() && budget > 0) {
    --budget;
    const auto [t, k] = queue.front();
    queue.pop_front();
    if (!alive[t] || nbrs[t][k] == kNone || !proper_cross(points, a, b, tris[t][k], tris[t][(k + 1) % 3])) continue;
    if (flippable(t, k)) {
      flip(t, k);
      push_crossing(t);
      push_crossing(nbrs[t][2]);
    } else {
      queue.push_back({t, k});
    }
  }
  if (has_edge(a, b)) return true;
  ++n_unforced;
  return false;
}

namespace {

void check_slot(const Cdt& c, std::size_t t, int k) {
  if (t >= c.tris.size() || k < 0 || k > 2) {
    throw InternalError(tolvex::format("slot {} of triangle {} of {} triangles", k, t, c.tris.size()));
  }
}

}  // namespace

bool Cdt::flippable(std::size_t t, int k) const {
  check_slot(*this, t, k);
  const std::size_t u = nbrs[t][k];
  if (u == kNone) return false;
  const std::size_t a = tris[t][k], b = tris[t][(k + 1) % 3];
  const int l = slot_of(tris[u], b, a);
  if (l < 0) return false;
  const std::size_t g = tris[t][(k + 2) % 3], m = tris[u][(l + 2) % 3];
  return differ_strictly(orient_idx(g, m, a), orient_idx(g, m, b));
}

void Cdt::flip(std::size_t t, int k) {
  check_slot(*this, t, k);
  const std::size_t a = tris[t][k], b = tris[t][(k + 1) % 3], g = tris[t][(k + 2) % 3];
  const std::size_t d = nbrs[t][k];
  const int h = d == kNone ? -1 : slot_of(tris[d], b, a);
  if (h < 0) throw InternalError("shared edge is reversed in the neighbour");
  const std::size_t m = tris[d][(h + 2) % 3];
  const CdtTri nt = nbrs[t], nd = nbrs[d];
  const std::size_t across_ga = nt[(k + 2) % 3], across_bg = nt[(k + 1) % 3];
  const std::size_t across_am = nd[(h + 1) % 3], across_mb = nd[(h + 2) % 3];
  tris[t] = {g, a, m};
  nbrs[t] = {across_ga, across_am, d};
  tris[d] = {g, m, b};
  nbrs[d] = {t, across_mb, across_bg};
  auto repoint = [&](std::size_t n, std::size_t from, std::size_t to) {
    if (n == kNone) return;
    for (int j = 0; j < 3; ++j) {
      if (nbrs[n][j] == from) {
        nbrs[n][j] = to;
        return;
      }
    }
  };
  repoint(across_bg, t, d);
  repoint(across_am, d, t);
  vert_tri[a] = vert_tri[g] = t;
  vert_tri[m] = vert_tri[b] = d;
}

namespace {

// Lawson's flips (Lawson 1977) in passes over a compact working copy: a triangle's
// corners, neighbours, alive flag and the marks of its edges share one cache line, with
// 32-bit indices when the counts allow. The passes, their visits, tests and flips are
// exactly those of the public lists, which are written back at the end.
//
// An edge found not to flip keeps that answer while neither of its two triangles is
// rewritten: the in-circle, convexity and constraint tests read only its four corners,
// and they answer alike from either side (the in-circle determinant of the other triangle
// and corner is an even permutation of this one). So each edge is tested once per change,
// not once from each side in every pass; the flips, their order and the passes stay those
// of testing everything. A tested edge is marked on both its sides; a flip clears the
// marks of the two triangles it rewrites and of the edges their neighbours share with
// them. A marked edge is passed over without reading the triangle across it, which in a
// large triangulation is a cache miss.
template <class I>
class Restorer {
 public:
  static constexpr I kNil = std::numeric_limits<I>::max();

  Restorer(Cdt& c, const ConstrainedSet& set) : c_(c), set_(set) {}

  void run() {
    const std::size_t count = c_.tris.size();
    std::vector<Node> nodes(count);
    auto narrow = [](std::size_t v) { return v == Cdt::kNone ? kNil : static_cast<I>(v); };
    for (std::size_t t = 0; t < count; ++t) {
      const CdtTri& v = c_.tris[t];
      const CdtTri& n = c_.nbrs[t];
      nodes[t] = {{narrow(v[0]), narrow(v[1]), narrow(v[2])},
                  {narrow(n[0]), narrow(n[1]), narrow(n[2])},
                  static_cast<std::uint8_t>(c_.alive[t] != 0 ? 1 : 0),
                  0,
                  {0, 0, 0}};
    }
    nodes_ = nodes.data();
    const std::size_t limit = 40 * count + 200;
    constexpr std::size_t kAhead = 8;
    std::size_t visits = 0;
    bool any = false;
    while (true) {
      bool flipped = false;
      for (std::size_t t = 0; t < count; ++t) {
        if (t + kAhead < count) {
          const Node& ahead = nodes_[t + kAhead];
          for (int j = 0; j < 3; ++j) {
            if (!ahead.tested[j] && ahead.n[j] != kNil) __builtin_prefetch(&nodes_[ahead.n[j]]);
          }
        }
        Node& nt = nodes_[t];
        if (!nt.alive) continue;
        ++visits;
        for (int j = 0; j < 3; ++j) {
          if (nt.tested[j]) continue;
          const I x = nt.v[j], y = nt.v[j == 2 ? 0 : j + 1];
          const I u = nt.n[j];
          if (u == kNil || !nodes_[u].alive) continue;
          Node& nu = nodes_[u];
          const int l = slot_of(nu, y, x);
          if (l < 0) continue;
          if (nu.tested[l]) continue;
          const I h = nu.v[l == 0 ? 2 : l - 1];
          // The tests are pure, so their order only sets the cost: most edges pass the
          // in-circle test, and the set is asked about the few that fail it.
          if (in_circle(nt, h) && !set_.contains({std::min<std::size_t>(x, y), std::max<std::size_t>(x, y)}) &&
              flippable(nt, j, nu, l)) {
            flip(static_cast<I>(t), j, u, l);
            flipped = any = true;
          } else {
            nt.tested[j] = nu.tested[l] = 1;
          }
        }
      }
      if (!flipped || visits >= limit) break;
    }
    if (!any) return;
    auto wide = [](I v) { return v == kNil ? Cdt::kNone : static_cast<std::size_t>(v); };
    for (std::size_t t = 0; t < count; ++t) {
      const Node& nd = nodes_[t];
      if (!nd.written) continue;
      c_.tris[t] = {wide(nd.v[0]), wide(nd.v[1]), wide(nd.v[2])};
      c_.nbrs[t] = {wide(nd.n[0]), wide(nd.n[1]), wide(nd.n[2])};
    }
  }

 private:
  struct Node {
    I v[3];
    I n[3];
    std::uint8_t alive;
    std::uint8_t written;    // corners or neighbours rewritten by a flip
    std::uint8_t tested[3];  // the edge of the slot tested as no flip since its last rewrite
  };

  static int slot_of(const Node& nd, I a, I b) {
    for (int k = 0; k < 3; ++k) {
      if (nd.v[k] == a && nd.v[k == 2 ? 0 : k + 1] == b) return k;
    }
    return -1;
  }
  const double* at(I v) const { return c_.points[v].data(); }
  bool in_circle(const Node& nd, I p) const {
    return tolvex::incircle(at(nd.v[0]), at(nd.v[1]), at(nd.v[2]), at(p)) > 0;
  }
  Sign orient3(I a, I b, I p) const { return exact::sign_of(tolvex::orient2d(at(a), at(b), at(p))); }
  // Cdt::flippable on slot k of nt, whose neighbour nu holds the edge reversed in slot l.
  bool flippable(const Node& nt, int k, const Node& nu, int l) const {
    const I a = nt.v[k], b = nt.v[(k + 1) % 3], g = nt.v[(k + 2) % 3], m = nu.v[(l + 2) % 3];
    return differ_strictly(orient3(g, m, a), orient3(g, m, b));
  }
  // Clears the marks of n's edges shared with t or d.
  void unmark(I n, I t, I d) {
    if (n == kNil) return;
    Node& nn = nodes_[n];
    for (int j = 0; j < 3; ++j) {
      if (nn.n[j] == t || nn.n[j] == d) nn.tested[j] = 0;
    }
  }
  // Cdt::flip of slot k of t, whose neighbour d holds the edge reversed in slot h.
  void flip(I t, int k, I d, int h) {
    Node& nt = nodes_[t];
    Node& nd = nodes_[d];
    const I a = nt.v[k], b = nt.v[(k + 1) % 3], g = nt.v[(k + 2) % 3];
    const I m = nd.v[(h + 2) % 3];
    const I across_ga = nt.n[(k + 2) % 3], across_bg = nt.n[(k + 1) % 3];
    const I across_am = nd.n[(h + 1) % 3], across_mb = nd.n[(h + 2) % 3];
    nt.v[0] = g, nt.v[1] = a, nt.v[2] = m;
    nt.n[0] = across_ga, nt.n[1] = across_am, nt.n[2] = d;
    nd.v[0] = g, nd.v[1] = m, nd.v[2] = b;
    nd.n[0] = t, nd.n[1] = across_mb, nd.n[2] = across_bg;
    nt.written = nd.written = 1;
    for (int j = 0; j < 3; ++j) nt.tested[j] = nd.tested[j] = 0;
    auto repoint = [&](I n, I from, I to) {
      if (n == kNil) return;
      Node& nn = nodes_[n];
      for (int j = 0; j < 3; ++j) {
        if (nn.n[j] == from) {
          nn.n[j] = to;
          nn.written = 1;
          return;
        }
      }
    };
    repoint(across_bg, t, d);
    repoint(across_am, d, t);
    for (const I n : {across_ga, across_am, across_mb, across_bg}) unmark(n, t, d);
    c_.vert_tri[a] = c_.vert_tri[g] = t;
    c_.vert_tri[m] = c_.vert_tri[b] = d;
  }

  Cdt& c_;
  const ConstrainedSet& set_;
  Node* nodes_ = nullptr;
};

}  // namespace

void Cdt::restore_delaunay(const ConstrainedSet& set) {
  if (nbrs.size() != tris.size() || alive.size() != tris.size()) {
    throw InternalError("triangle lists differ in length");
  }
  // 32-bit indices when every triangle and point index and "none" fit.
  if (tris.size() < std::numeric_limits<std::uint32_t>::max() && points.size() < std::numeric_limits<std::uint32_t>::max()) {
    Restorer<std::uint32_t>(*this, set).run();
  } else {
    Restorer<std::size_t>(*this, set).run();
  }
}

bool Cdt::star(std::size_t v, std::vector<std::size_t>& out) const {
  out.clear();
  if (v >= vert_tri.size()) return false;
  const std::size_t s = vert_tri[v];
  if (s == kNone || !alive[s] || corner(tris[s], v) < 0) return false;
  out.push_back(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int e = corner(tris[out[i]], v);
    if (e < 0) throw InternalError("star triangle holds v");
    for (std::size_t n : {nbrs[out[i]][e], nbrs[out[i]][(e + 2) % 3]}) {
      if (n != kNone && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
  }
  return true;
}

bool Cdt::proper_cross(const std::vector<P2>& pts, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  return differ_strictly(orient(pts[a], pts[b], pts[c]), orient(pts[a], pts[b], pts[d])) &&
         differ_strictly(orient(pts[c], pts[d], pts[a]), orient(pts[c], pts[d], pts[b]));
}

std::vector<CdtTri> Cdt::triangles() const {
  std::vector<CdtTri> out;
  for (std::size_t t = 0; t < tris.size(); ++t) {
    if (alive[t] && tris[t][0] < n_input && tris[t][1] < n_input && tris[t][2] < n_input) out.push_back(tris[t]);
  }
  return out;
}

std::optional<std::string> Cdt::validate() const {
  if (nbrs.size() != tris.size() || alive.size() != tris.size()) return "triangle lists differ in length";
  if (vert_tri.size() != points.size()) return "vertex list and point list differ in length";
  for (std::size_t t = 0; t < tris.size(); ++t) {
    if (!alive[t]) continue;
    const CdtTri& c = tris[t];
    for (std::size_t v : c) {
      if (v >= points.size()) return tolvex::format("triangle {} names a missing point", t);
    }
    if (orient_idx(c[0], c[1], c[2]) != Sign::Positive) return tolvex::format("triangle {} is not counterclockwise", t);
    for (int k = 0; k < 3; ++k) {
      const std::size_t u = nbrs[t][k];
      if (u == kNone) continue;
      if (u >= tris.size() || !alive[u]) return tolvex::format("triangle {} slot {} names a dead triangle", t, k);
      const int l = slot_of(tris[u], c[(k + 1) % 3], c[k]);
      if (l < 0 || nbrs[u][l] != t) return tolvex::format("triangle {} slot {}: neighbour {} does not point back", t, k, u);
    }
  }
  for (std::size_t v = 0; v < vert_tri.size(); ++v) {
    const std::size_t t = vert_tri[v];
    if (t == kNone) continue;
    if (t >= tris.size() || !alive[t] || corner(tris[t], v) < 0) {
      return tolvex::format("vertex {} names a triangle that does not hold it", v);
    }
  }
  return std::nullopt;
}

std::vector<CdtTri> delaunay2(const std::vector<P2>& points) {
  if (points.size() < 3) return {};
  return Cdt(points).triangles();
}

}  // namespace tolvex::geom
