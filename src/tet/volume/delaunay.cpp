#include "tet/volume/delaunay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

}  // namespace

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
  const double h = margin * extent;
  const Point c{(m[0] + M[0]) / 2, (m[1] + M[1]) / 2, (m[2] + M[2]) / 2};
  return {{{c[0] - h, c[1] - h, c[2] - h},
           {c[0] + 3 * h, c[1] - h, c[2] - h},
           {c[0] - h, c[1] + 3 * h, c[2] - h},
           {c[0] - h, c[1] - h, c[2] + 3 * h}}};
}

Delaunay::Delaunay(std::span<const Point> input) : Delaunay(input, kSuperMargin) {}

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
      delaunay = insert_into_delaunay(v);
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
    int taken = -1;
    for (std::uint32_t j = 1; j <= 4; ++j) {
      const std::uint32_t k = (g + j) & 3;
      if (k == entry) continue;
      const auto& f = FACES[k];
      if (predicates::orient_inline(points[tv[f[0]]], points[tv[f[1]]], points[tv[f[2]]], p) < 0) {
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
      bool join = in_sphere(points[nv[0]], points[nv[1]], points[nv[2]], points[nv[3]], p);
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
bool Delaunay::insert_into_delaunay(std::uint32_t v) {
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
        if (in_sphere(pt[q[0]], pt[q[1]], pt[q[2]], pt[q[3]], p)) {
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
  if (directed_edges_.size() < kMax * kMax) directed_edges_.resize(kMax * kMax);
  if (++local_gen_ >= (1u << (32 - kLocalBits))) {
    std::fill(local_number_.begin(), local_number_.end(), 0u);
    local_gen_ = 1;
  }
  const std::uint32_t tag = local_gen_ << kLocalBits;
  std::uint32_t count = 0;
  for (const tets::SlotFace& f : boundary) {
    const Tet& b = store.tets[f.slot];
    for (const int j : FACES[f.face]) {
      std::uint32_t& local = local_number_[b[j]];
      if ((local & ~kMask) != tag) {
        if (count == kMax) return false;
        local = tag | count++;
      }
    }
  }
  std::uint32_t* const edges = directed_edges_.data();
  for (const tets::SlotFace& f : boundary) {
    const std::uint32_t e = store.nbrs[f.slot][f.face];
    const Tet b = store.tets[f.slot];
    const auto& fv = FACES[f.face];
    const std::uint32_t x = b[fv[0]], y = b[fv[1]], z = b[fv[2]];
    const std::uint32_t n = store.alloc({x, y, z, v});
    fresh.push_back(n);
    store.nbrs[n][3] = e;
    if (e != kNone) store.nbrs[e >> 2][e & 3] = n * 4 + 3;
    const std::uint32_t lx = local_number_[x] & kMask, ly = local_number_[y] & kMask, lz = local_number_[z] & kMask;
    // Edge (x, y) lies in the side face opposite z (local 2), (y, z) opposite x, (z, x) opposite y.
    edges[lx * kMax + ly] = n * 4 + 2;
    edges[ly * kMax + lz] = n * 4 + 0;
    edges[lz * kMax + lx] = n * 4 + 1;
  }
  for (const std::uint32_t n : fresh) {
    Tet& nb = store.nbrs[n];
    const Tet& t = store.tets[n];
    const std::uint32_t lx = local_number_[t[0]] & kMask, ly = local_number_[t[1]] & kMask;
    const std::uint32_t lz = local_number_[t[2]] & kMask;
    nb[2] = edges[ly * kMax + lx];
    nb[0] = edges[lz * kMax + ly];
    nb[1] = edges[lx * kMax + lz];
  }
  return true;
}

void Delaunay::fill_cavity(std::uint32_t v, bool manifold) {
  fresh.clear();
  if (!manifold || !cone_by_local_numbers(v)) store.cone(boundary, v, fresh);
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
