#include "tet/volume/delaunay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "exact/range.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "tet/predicates.hpp"
#include "tet/predicates_internal.hpp"
#include "tet/volume/delaunay_internal.hpp"

namespace tolvex::tet::volume::delaunay {

using tets::FACES;
using tets::kNone;

namespace {

// Spreads the low ten bits of x to every third bit.
inline std::uint64_t spread10(std::uint32_t x) {
  std::uint64_t v = x & 0x3ffu;
  v = (v | (v << 16)) & 0x030000FFu;
  v = (v | (v << 8)) & 0x0300F00Fu;
  v = (v | (v << 4)) & 0x030C30C3u;
  v = (v | (v << 2)) & 0x09249249u;
  return v;
}

inline bool has_super_vertex(const Tet& t) { return t[0] < 4 || t[1] < 4 || t[2] < 4 || t[3] < 4; }

}  // namespace

std::optional<tolvex::Error> out_of_range(std::span<const Point> points, std::string_view what) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (const double x : points[i]) {
      if (auto bad = exact::coordinate_problem(x)) {
        return tolvex::Error::invalid(tolvex::format("delaunay: {} {}: {}", what, i, *bad));
      }
    }
  }
  return std::nullopt;
}

void check_point_count(std::size_t n) {
  if (n > kMaxPoints) {
    throw tolvex::InternalError(tolvex::format("delaunay: {} points exceed the limit of {} vertex ids", n, kMaxPoints));
  }
}

std::uint64_t morton_key(const Point& p, const Point& m, const Point& M) {
  std::uint64_t key = 0;
  for (int a = 0; a < 3; ++a) {
    double t = (p[a] - m[a]) / std::fmax(M[a] - m[a], 1e-300) * 1023.0;
    if (!(t >= 0.0)) t = 0.0;  // also catches NaN
    if (t > 1023.0) t = 1023.0;
    key |= spread10(tolvex::saturating_cast<std::uint32_t>(t)) << a;
  }
  return key;
}

std::array<Point, 4> super_tetrahedron(const Point& m, const Point& M, double margin) {
  double extent = 1e-300;
  for (int a = 0; a < 3; ++a) extent = std::fmax(extent, M[a] - m[a]);
  const Point c{(m[0] + M[0]) / 2, (m[1] + M[1]) / 2, (m[2] + M[2]) / 2};
  // The corners must differ from the centre after rounding on every axis, or the
  // tetrahedron is flat: copies of one point away from the origin span no box at all, and
  // a box that is thin beside a large centre coordinate rounds away likewise. 2^-48 of
  // the largest centre coordinate is at least 16 of its units in the last place.
  for (int a = 0; a < 3; ++a) extent = std::fmax(extent, std::fabs(c[a]) * 0x1p-48);
  const double h = margin * extent;
  return {{{c[0] - h, c[1] - h, c[2] - h},
           {c[0] + 3 * h, c[1] - h, c[2] - h},
           {c[0] - h, c[1] + 3 * h, c[2] - h},
           {c[0] - h, c[1] - h, c[2] + 3 * h}}};
}

Delaunay::Delaunay(std::span<const Point> input) : Delaunay(input, kSuperMargin) {}

std::expected<Delaunay, tolvex::Error> Delaunay::make(std::span<const Point> input) {
  if (input.size() > kMaxPoints) {
    return tolvex::invalid(tolvex::format("delaunay: {} points exceed the limit of {}", input.size(), kMaxPoints));
  }
  if (auto bad = out_of_range(input, "point")) return std::unexpected(std::move(*bad));
  return Delaunay(input);
}

Delaunay::Delaunay(std::span<const Point> input, double margin) {
  check_point_count(input.size());
  constexpr double big = std::numeric_limits<double>::max();
  Point m{big, big, big}, M{-big, -big, -big};
  for (std::size_t i = 0; i < input.size(); ++i) {
    const Point& q = input[i];
    if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) {
      throw tolvex::InternalError(
          tolvex::format("delaunay: point {} is not finite: ({:?}, {:?}, {:?})", i, q[0], q[1], q[2]));
    }
    const Point p = without_negative_zero(q);
    for (int a = 0; a < 3; ++a) {
      m[a] = std::fmin(m[a], p[a]);
      M[a] = std::fmax(M[a], p[a]);
    }
  }
  const auto super = super_tetrahedron(m, M, margin);
  for (const Point& s : super) {
    if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) {
      throw tolvex::InternalError("delaunay: the points span too large a box for an enclosing tetrahedron");
    }
  }
  points.reserve(input.size() + 4);
  points.assign(super.begin(), super.end());
  // A Delaunay tetrahedralization of n points has about 6.5 n tetrahedra.
  const std::size_t expect = input.size() * 7 + 16;
  store.tets.reserve(expect);
  store.nbrs.reserve(expect);
  store.alive.reserve(expect);
  store.stamps.reserve(expect);
  if (predicates::orient(super[0], super[1], super[2], super[3]) < 0) {
    store.alloc({0, 1, 3, 2});
  } else {
    store.alloc({0, 1, 2, 3});
  }
  box_min = m;
  box_max = M;
  choose_grid(input, m, M);

  // Sorting (key, index) pairs orders equal keys by index, as a stable sort would.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    keyed[i] = {morton_key(without_negative_zero(input[i]), m, M), static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end());
  // While building, vertex 4 + r is the point of Morton rank r, so that the coordinates
  // of nearby vertices sit nearby in memory; the ids are mapped back to input order at
  // the end. Every predicate sees the same coordinates in the same order as an insertion
  // by input ids would, so the store comes out the same.
  for (const auto& [key, i] : keyed) points.push_back(without_negative_zero(input[i]));
  bool delaunay = true;
  for (std::size_t r = 0; r < keyed.size(); ++r) {
    const auto v = static_cast<std::uint32_t>(r + 4);
    if (delaunay) {
      delaunay = insert_assuming_symbolic_delaunay(v);
    } else {
      insert(v);
    }
  }
  std::vector<std::uint32_t> to_input(keyed.size() + 4);
  for (std::uint32_t v = 0; v < 4; ++v) to_input[v] = v;
  for (std::size_t r = 0; r < keyed.size(); ++r) to_input[r + 4] = keyed[r].second + 4;
  for (Tet& t : store.tets) {
    for (std::uint32_t& v : t) v = to_input[v];
  }
  points.resize(4);
  for (const Point& p : input) points.push_back(without_negative_zero(p));
}

void Delaunay::choose_grid(std::span<const Point> input, const Point& m, const Point& M) {
  on_grid_ = false;
  const double extent = std::fmax(std::fmax(M[0] - m[0], M[1] - m[1]), M[2] - m[2]);
  if (!(extent > 0.0)) return;
  int e = 0;
  std::frexp(extent, &e);  // extent < 2^e
  // Far from the ends of the exponent range, so that no product of five differences
  // underflows or overflows.
  if (e < -100 || e > 100) return;
  grid_unit_ = std::ldexp(1.0, e - 9);
  grid_inv_unit_ = std::ldexp(1.0, 9 - e);
  grid_lo_ = m;
  grid_hi_ = M;
  for (const Point& q : input) {
    if (!fits_grid(without_negative_zero(q))) return;
  }
  on_grid_ = true;
}

bool Delaunay::fits_grid(const Point& p) const {
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] >= grid_lo_[a] && p[a] <= grid_hi_[a]) || (p[a] == 0.0 && std::signbit(p[a]))) return false;
    // Scaling by powers of two is exact unless it leaves the normal range, which the
    // check of the scaled-back value catches.
    const double x = p[a] * grid_inv_unit_;
    if (!(std::fabs(x) < 0x1p53) || x != std::trunc(x) || x * grid_unit_ != p[a]) return false;
  }
  return true;
}

void Delaunay::next_stamp() {
  if (++stamp == 0) {
    std::fill(store.stamps.begin(), store.stamps.end(), 0u);
    stamp = 1;
  }
}

std::array<Point, 4> Delaunay::corners(std::uint32_t slot) const {
  const Tet& t = store.tets[slot];
  return {points[t[0]], points[t[1]], points[t[2]], points[t[3]]};
}

std::uint32_t Delaunay::walk(const Point& p, bool& outside) const {
  outside = false;
  const bool grid = on_grid_ && fits_grid(p);
  std::uint32_t t = last;
  if (t >= store.size()) throw tolvex::InternalError(tolvex::format("delaunay: start slot {} beyond the store", t));
  // The face tested first rotates with every step so that the walk cannot cycle.
  std::uint32_t g = 4;
  // The face the walk came in through has p strictly on this side (its orientation is
  // the negative of the one that made the walk cross it), so it is never taken and need
  // not be tested.
  std::uint32_t entry = 4;
  for (;;) {
    const Tet& tv = store.tets[t];
    const bool plain = grid && !has_super_vertex(tv);
    int taken = -1;
    for (std::uint32_t j = 1; j <= 4; ++j) {
      const std::uint32_t k = (g + j) & 3;
      if (k == entry) continue;
      const auto& f = FACES[k];
      const Point& a = points[tv[f[0]]];
      const Point& b = points[tv[f[1]]];
      const Point& c = points[tv[f[2]]];
      if ((plain ? predicates::orient_on_grid(a, b, c, p) : predicates::orient_inline(a, b, c, p)) < 0) {
        taken = static_cast<int>(k);
        break;
      }
    }
    if (taken < 0) return t;
    const std::uint32_t r = store.nbrs[t][taken];
    if (r == kNone) {
      outside = true;
      return t;
    }
    ++g;
    t = r >> 2;
    entry = r & 3;
  }
}

std::uint32_t Delaunay::locate(std::uint32_t v) const {
  if (v >= points.size()) throw tolvex::InternalError(tolvex::format("delaunay: vertex {} beyond {}", v, points.size()));
  bool outside;
  return walk(points[v], outside);
}

namespace {

// The in-sphere decision with the filtered determinant evaluated in place; only exact
// zeros pay for the call into the symbolic rule.
inline bool in_sphere(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  const double det = tolvex::insphere(a.data(), b.data(), c.data(), d.data(), p.data());
  if (det > 0) return true;
  if (det < 0) return false;
  return predicates::inside_on_sphere(a, b, c, d, p);
}

// `in_sphere` for five grid vertices (see `Delaunay::on_grid_`).
inline bool in_sphere_on_grid(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  const double det = predicates::insphere_on_grid(a, b, c, d, p);
  if (det > 0) return true;
  if (det < 0) return false;
  return predicates::inside_on_sphere_grid(a, b, c, d, p);
}

}  // namespace

std::uint32_t Delaunay::start_of(std::uint32_t v) const {
  if (v >= points.size()) throw tolvex::InternalError(tolvex::format("delaunay: vertex {} beyond {}", v, points.size()));
  bool outside;
  const std::uint32_t t0 = walk(points[v], outside);
  if (outside) {
    throw tolvex::InternalError(tolvex::format("delaunay: vertex {} lies outside the enclosing tetrahedron", v));
  }
  return t0;
}

void Delaunay::insert(std::uint32_t v) {
  if (v < points.size()) points[v] = without_negative_zero(points[v]);
  const std::uint32_t t0 = start_of(v);
  const Point p = points[v];
  if (on_grid_ && !fits_grid(p)) on_grid_ = false;
  const bool grid = on_grid_;
  next_stamp();
  cavity.clear();
  cavity.push_back(t0);
  store.stamps[t0] = stamp;
  for (std::size_t i = 0; i < cavity.size(); ++i) {
    const std::uint32_t t = cavity[i];
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t r = store.nbrs[t][k];
      if (r == kNone) continue;
      const std::uint32_t n = r >> 2;
      if (store.stamps[n] == stamp) continue;
      // A neighbour joins when p is in its circumsphere, and unconditionally when p lies
      // on or beyond the shared face, which keeps the cavity star-shaped from p even when
      // the store is not Delaunay (after a removal that could not be checked). Both tests
      // are pure, so their order does not matter; the in-sphere test decides most cases.
      const Tet& nv = store.tets[n];
      bool join = (grid && !has_super_vertex(nv))
                      ? in_sphere_on_grid(points[nv[0]], points[nv[1]], points[nv[2]], points[nv[3]], p)
                      : in_sphere(points[nv[0]], points[nv[1]], points[nv[2]], points[nv[3]], p);
      if (!join) {
        const Tet& tv = store.tets[t];
        const auto& f = FACES[k];
        join = predicates::orient(points[tv[f[0]]], points[tv[f[1]]], points[tv[f[2]]], p) <= 0;
      }
      if (join) {
        store.stamps[n] = stamp;
        cavity.push_back(n);
      }
    }
  }
  boundary.clear();
  for (const std::uint32_t t : cavity) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t r = store.nbrs[t][k];
      if (r == kNone || store.stamps[r >> 2] != stamp) boundary.push_back({t, k});
    }
  }
  fill_cavity(v);
}

// While the store is the Delaunay tetrahedralization of its vertices under the symbolic
// rule (which perturbs every lifted point consistently, so the lifted points are in general
// position), the conflict region alone is the cavity: the lifted tetrahedra form a convex
// lower hull, so across a face shared by t and n, n's sphere contains the part of t's
// sphere on n's side of the face plane, the plane included. A neighbour of a conflicting
// tetrahedron with p on or beyond their shared face is therefore in conflict itself, and
// the star-shape test of `insert` never adds a tetrahedron that the in-sphere test rejects,
// provided the start tetrahedron, which holds p in its closure, is in conflict. It is:
// off the vertices the paraboloid lies below the lifted tetrahedron, and a p equal to a
// vertex is decided by that vertex's term of the symbolic rule, which says inside. That
// last step needs bit-equal coordinates; a p that matched a vertex but for the sign of a
// zero would be ranked apart from it and lifted above the lower hull, which is why the
// coordinates are stored without -0.0. The check below keeps the fast path honest all
// the same: a p at a vertex and not in conflict goes through `insert`, which forces it in
// through the star-shape test, after which the store need not be Delaunay. Two more savings
// follow: a rejected neighbour stays rejected, so it is marked with a stamp of its own and
// tested once however many cavity faces it shares, and each boundary face is known the
// moment its neighbour is rejected, in the order of `insert`'s boundary pass.
bool Delaunay::insert_assuming_symbolic_delaunay(std::uint32_t v) {
  const std::uint32_t t0 = start_of(v);
  const Point p = points[v];
  {
    // Only a p equal to a vertex can miss the start tetrahedron's sphere: elsewhere in the
    // closed tetrahedron the paraboloid lies strictly below the lifted tetrahedron.
    const Tet& q = store.tets[t0];
    const bool at_vertex = points[q[0]] == p || points[q[1]] == p || points[q[2]] == p || points[q[3]] == p;
    if (at_vertex && !in_sphere(points[q[0]], points[q[1]], points[q[2]], points[q[3]], p)) {
      insert(v);
      return false;
    }
  }
  const bool grid = on_grid_;
  next_stamp();
  const std::uint32_t rejected = stamp;
  next_stamp();
  const std::uint32_t joined = stamp;
  std::uint32_t* const stamps = store.stamps.data();
  const Tet* const tv = store.tets.data();
  const Tet* const nb = store.nbrs.data();
  const Point* const pt = points.data();
  cavity.clear();
  boundary.clear();
  cavity.push_back(t0);
  stamps[t0] = joined;
  for (std::size_t i = 0; i < cavity.size(); ++i) {
    const std::uint32_t t = cavity[i];
    const Tet r4 = nb[t];
    // The neighbours' stamps and corners are scattered over the store; asking for all
    // four at once overlaps their cache misses.
    for (std::uint32_t k = 0; k < 4; ++k) {
      if (r4[k] == kNone) continue;
      __builtin_prefetch(&stamps[r4[k] >> 2]);
      __builtin_prefetch(&tv[r4[k] >> 2]);
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t r = r4[k];
      if (r == kNone) {
        boundary.push_back({t, k});
        continue;
      }
      const std::uint32_t n = r >> 2;
      const std::uint32_t s = stamps[n];
      if (s == joined) continue;
      if (s != rejected) {
        const Tet& q = tv[n];
        const bool conflict = (grid && !has_super_vertex(q))
                                  ? in_sphere_on_grid(pt[q[0]], pt[q[1]], pt[q[2]], pt[q[3]], p)
                                  : in_sphere(pt[q[0]], pt[q[1]], pt[q[2]], pt[q[3]], p);
        if (conflict) {
          stamps[n] = joined;
          cavity.push_back(n);
          continue;
        }
        stamps[n] = rejected;
      }
      boundary.push_back({t, k});
    }
  }
  // Every boundary face is strictly visible from p (see above), so the boundary is a
  // sphere seen from inside.
  fill_cavity(v, true);
  return true;
}

// `Tets::cone` without the edge map, for cavities whose boundary has at most 64 vertices:
// the vertices get local numbers, every new side face is written under its directed edge
// (as its face lists it), and then each reads its partner under the reversed edge. On a
// closed, consistently oriented boundary every directed edge occurs exactly once, so the
// pairs are those the edge map would find, without its hard-to-predict branches.
bool Delaunay::cone_by_local_numbers(std::uint32_t v) {
  constexpr std::uint32_t kMax = 1u << kLocalBits;
  constexpr std::uint32_t kMask = kMax - 1;
  // A closed triangulated sphere with V vertices has 2V - 4 faces.
  if (boundary.size() > 2 * kMax - 4) return false;
  if (local_number_.size() < points.size()) local_number_.resize(points.size(), 0);
  if (++local_gen_ >= (1u << (32 - kLocalBits))) {
    std::fill(local_number_.begin(), local_number_.end(), 0u);
    local_gen_ = 1;
  }
  const std::uint32_t tag = local_gen_ << kLocalBits;
  std::uint32_t count = 0;
  // Each face's vertices and their local numbers, read once.
  cone_faces_.resize(boundary.size());
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const tets::SlotFace& f = boundary[i];
    const Tet& b = store.tets[f.slot];
    ConeFace& c = cone_faces_[i];
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t x = b[FACES[f.face][j]];
      std::uint32_t& local = local_number_[x];
      if ((local & ~kMask) != tag) {
        if (count == kMax) return false;
        local = tag | count++;
      }
      c.v[j] = x;
      c.local[j] = local & kMask;
    }
  }
  // Rows only as wide as the cone needs: the table of a small cone stays in few cache
  // lines, and a store that never sees a large cone (such as the small tetrahedralizations
  // of a removal) never allocates the large table.
  const int w = std::bit_width(count > 0 ? count - 1 : 0u);
  if (directed_edges_.size() < (std::size_t{1} << (2 * w))) directed_edges_.resize(std::size_t{1} << (2 * w));
  std::uint32_t* const edges = directed_edges_.data();
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const tets::SlotFace& f = boundary[i];
    const ConeFace& c = cone_faces_[i];
    const std::uint32_t e = store.nbrs[f.slot][f.face];
    const std::uint32_t n = store.alloc({c.v[0], c.v[1], c.v[2], v});
    fresh.push_back(n);
    store.nbrs[n][3] = e;
    if (e != kNone) store.nbrs[e >> 2][e & 3] = n * 4 + 3;
    const std::uint32_t lx = c.local[0], ly = c.local[1], lz = c.local[2];
    // Edge (x, y) lies in the side face opposite z (local 2), (y, z) opposite x, (z, x) opposite y.
    edges[(lx << w) + ly] = n * 4 + 2;
    edges[(ly << w) + lz] = n * 4 + 0;
    edges[(lz << w) + lx] = n * 4 + 1;
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    Tet& nb = store.nbrs[fresh[i]];
    const ConeFace& c = cone_faces_[i];
    const std::uint32_t lx = c.local[0], ly = c.local[1], lz = c.local[2];
    nb[2] = edges[(ly << w) + lx];
    nb[0] = edges[(lz << w) + ly];
    nb[1] = edges[(lx << w) + lz];
  }
  return true;
}

// The same pairing for cavities of any size (lattices give boundaries of thousands of
// vertices): each local vertex lists its outgoing directed edges, about six, and a side
// face finds its partner by scanning the list of the reversed edge's tail.
void Delaunay::cone_by_edge_lists(std::uint32_t v) {
  if (list_gen_.size() < points.size()) {
    list_gen_.resize(points.size(), 0);
    list_number_.resize(points.size(), 0);
  }
  if (++list_stamp_ == 0) {
    std::fill(list_gen_.begin(), list_gen_.end(), 0u);
    list_stamp_ = 1;
  }
  // Local numbers, and each vertex's out-degree (one edge per boundary face at it),
  // counted in edge_start_[number + 1]; each face's vertices and their numbers, read once.
  edge_start_.assign(1, 0);
  cone_faces_.resize(boundary.size());
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const tets::SlotFace& f = boundary[i];
    const Tet& b = store.tets[f.slot];
    ConeFace& c = cone_faces_[i];
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t x = b[FACES[f.face][j]];
      if (list_gen_[x] != list_stamp_) {
        list_gen_[x] = list_stamp_;
        list_number_[x] = static_cast<std::uint32_t>(edge_start_.size() - 1);
        edge_start_.push_back(0);
      }
      c.v[j] = x;
      c.local[j] = list_number_[x];
      ++edge_start_[c.local[j] + 1];
    }
  }
  for (std::size_t i = 1; i < edge_start_.size(); ++i) edge_start_[i] += edge_start_[i - 1];
  edge_to_.resize(edge_start_.back());
  edge_ref_.resize(edge_start_.back());
  // edge_start_[x] serves as the fill position of x's list and ends at the start of x + 1's.
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint32_t ref) {
    const std::uint32_t at = edge_start_[x]++;
    edge_to_[at] = y;
    edge_ref_[at] = ref;
  };
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const tets::SlotFace& f = boundary[i];
    const ConeFace& c = cone_faces_[i];
    const std::uint32_t e = store.nbrs[f.slot][f.face];
    const std::uint32_t n = store.alloc({c.v[0], c.v[1], c.v[2], v});
    fresh.push_back(n);
    store.nbrs[n][3] = e;
    if (e != kNone) store.nbrs[e >> 2][e & 3] = n * 4 + 3;
    const std::uint32_t lx = c.local[0], ly = c.local[1], lz = c.local[2];
    put(lx, ly, n * 4 + 2);
    put(ly, lz, n * 4 + 0);
    put(lz, lx, n * 4 + 1);
  }
  // After the fill, x's list is [edge_start_[x - 1], edge_start_[x]).
  auto find = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t begin = x == 0 ? 0 : edge_start_[x - 1];
    for (std::uint32_t i = begin; i < edge_start_[x]; ++i) {
      if (edge_to_[i] == y) return edge_ref_[i];
    }
    throw tolvex::InternalError(tolvex::format("delaunay: cavity of vertex {} has an unpaired boundary edge", v));
  };
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    Tet& nb = store.nbrs[fresh[i]];
    const ConeFace& c = cone_faces_[i];
    const std::uint32_t lx = c.local[0], ly = c.local[1], lz = c.local[2];
    nb[2] = find(ly, lx);
    nb[0] = find(lz, ly);
    nb[1] = find(lx, lz);
  }
}

void Delaunay::fill_cavity(std::uint32_t v, bool manifold) {
  fresh.clear();
  if (!manifold || filler_ == Filler::StoreCone) {
    store.cone(boundary, v, fresh);
  } else if (filler_ == Filler::EdgeLists || !cone_by_local_numbers(v)) {
    cone_by_edge_lists(v);
  }
  if (fresh.empty()) throw tolvex::InternalError(tolvex::format("delaunay: cavity of vertex {} has no boundary", v));
  for (const std::uint32_t t : cavity) store.release(t);
  last = fresh.back();
}

std::vector<Tet> Delaunay::tets() const {
  std::vector<Tet> out;
  const std::size_t n = std::min(store.tets.size(), store.alive.size());
  for (std::size_t s = 0; s < n; ++s) {
    if (!store.alive[s]) continue;
    const Tet& t = store.tets[s];
    if (t[0] > 3 && t[1] > 3 && t[2] > 3 && t[3] > 3) out.push_back({t[0] - 4, t[1] - 4, t[2] - 4, t[3] - 4});
  }
  return out;
}

std::pair<std::vector<Tet>, std::vector<Tet>> Delaunay::tets_and_neighbours() const {
  const std::size_t n = std::min(store.tets.size(), store.alive.size());
  std::vector<std::uint32_t> number(n, kNone);
  std::vector<Tet> out;
  std::vector<std::uint32_t> slots;
  for (std::size_t s = 0; s < n; ++s) {
    if (!store.alive[s]) continue;
    const Tet& t = store.tets[s];
    if (t[0] > 3 && t[1] > 3 && t[2] > 3 && t[3] > 3) {
      number[s] = static_cast<std::uint32_t>(out.size());
      out.push_back({t[0] - 4, t[1] - 4, t[2] - 4, t[3] - 4});
      slots.push_back(static_cast<std::uint32_t>(s));
    }
  }
  std::vector<Tet> nb(out.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t r = store.nbrs[slots[i]][k];
      nb[i][k] = (r == kNone || (r >> 2) >= n) ? kNone : number[r >> 2];
    }
  }
  return {std::move(out), std::move(nb)};
}

std::optional<std::string> Delaunay::validate() const {
  if (auto bad = store.validate()) return bad;
  if (points.size() < 4) return tolvex::format("point list of {} entries lacks the super vertices", points.size());
  for (std::size_t s = 0; s < store.size(); ++s) {
    if (!store.alive[s]) continue;
    const Tet& t = store.tets[s];
    for (std::uint32_t id : t) {
      if (id >= points.size()) return tolvex::format("tet {} has vertex {} beyond {} points", s, id, points.size());
    }
    if (predicates::orient(points[t[0]], points[t[1]], points[t[2]], points[t[3]]) <= 0) {
      return tolvex::format("tet {} ({}, {}, {}, {}) is not positive", s, t[0], t[1], t[2], t[3]);
    }
  }
  if (last >= store.size() || !store.alive[last]) return tolvex::format("start slot {} is not live", last);
  return std::nullopt;
}

}  // namespace tolvex::tet::volume::delaunay
