/*
 * Stores the points and triangles of one triangulation run. Pool keeps each point's projection,
 * its nearest doubles, any exactly known plain 2D coordinates and the constraint lines through it,
 * and merges a new point into an earlier one it coincides with; candidates come from a linear scan
 * while the pool is small and from chains of equal rounded doubles once it passes kScanPoints.
 * LpiRounding is a sorted table of line-plane points with their doubles, built once so that runs
 * sharing a point round it alike. Tris holds corner triples with one neighbour per edge slot and
 * one triangle per vertex; star walks, edge look-ups and flips all rely on slot k naming the edge
 * from corner k to corner k+1, with the neighbour holding that edge reversed.
 */
#include "csg/triangulate_store.hpp"

#include <algorithm>
#include <bit>

#include "exact/proj.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

using exact::Point3;
using exact::Sign;

void Pool::reserve(std::size_t n) {
  projected_.reserve(n);
  plain_uv_.reserve(n);
  lines_.reserve(n);
  approx_.reserve(n);
  next_in_bucket_.reserve(n);
}

// The line's two points go smaller first, so both orders of one line give one key; the line's
// points and the plane's three points then fill the fifteen words with their bit patterns, so two
// keys are equal only when all fifteen doubles have equal bits.
LpiKey lpi_key(const Point3::Lpi& l) {
  LpiKey k;
  const bool swap = std::lexicographical_compare(l.q.begin(), l.q.end(), l.p.begin(), l.p.end());
  const exact::Vec3* v[5] = {swap ? &l.q : &l.p, swap ? &l.p : &l.q, &l.r, &l.s, &l.t};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 3; ++j) k.words[3 * i + j] = std::bit_cast<std::uint64_t>((*v[i])[j]);
  }
  return k;
}

std::size_t LpiKeyHash::operator()(const LpiKey& k) const noexcept {
  // Each word is mixed into the running value with shifts, an add and a multiply, and the high
  // bits are folded into the low ones at the end.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t w : k.words) {
    h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xbf58476d1ce4e5b9ULL;
  }
  return static_cast<std::size_t>(h ^ (h >> 31));
}

// Points that are not line-plane points are skipped; after sorting, repeats of a key are dropped,
// so keys_ is strictly increasing, which the binary search in find needs.
LpiRounding LpiRounding::make(const std::vector<const Point3*>& pts) {
  LpiRounding r;
  std::vector<std::pair<LpiKey, const Point3*>> keyed;
  keyed.reserve(pts.size());
  for (const Point3* p : pts) {
    if (const Point3::Lpi* l = p->lpi()) keyed.emplace_back(lpi_key(*l), p);
  }
  tolvex::parallel_sort(keyed, [](const auto& x, const auto& y) { return x.first < y.first; });
  keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
              keyed.end());
  r.keys_.resize(keyed.size());
  r.approx_.resize(keyed.size());
  // Equal keys define one exact point, so whichever copy is rounded gives the same doubles.
  tolvex::parallel_for(keyed.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      r.keys_[i] = keyed[i].first;
      r.approx_[i] = keyed[i].second->approx();
    }
  }, 256);
  return r;
}

// Returns the stored doubles for key, or null when the table lacks it.
const std::optional<exact::Vec3>* LpiRounding::find(const LpiKey& key) const {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return nullptr;
  return &approx_[static_cast<std::size_t>(it - keys_.begin())];
}

// Every per-point array grows by one here, so all stay index aligned. When the pool first holds
// more than kScanPoints points, chaining is switched on and every point so far is chained in index
// order; after that each new point is chained as it arrives.
std::size_t Pool::append(exact::Projected p, std::optional<exact::Vec3> approx) {
  const std::size_t n = projected_.size();
  projected_.push_back(std::move(p));
  plain_uv_.push_back(plain_uv(projected_.back()));
  lines_.emplace_back();
  next_in_bucket_.push_back(kNoTri);
  if (!approx) no_position_.push_back(n);
  approx_.push_back(approx);
  if (chained_) {
    chain(n);
  } else if (n + 1 > kScanPoints) {
    chained_ = true;
    for (std::size_t i = 0; i <= n; ++i) chain(i);
  }
  return n;
}

// A point without position has no rounded key and stays out of the buckets; searches reach it
// through no_position_ instead. New points go to the tail of their bucket, so each chain stays in
// increasing index order.
void Pool::chain(std::size_t i) {
  if (!approx_[i]) return;
  auto [it, fresh] = buckets_.try_emplace(rounded_key(*approx_[i]), Bucket{i, i});
  if (!fresh) {
    next_in_bucket_[it->second.last] = i;
    it->second.last = i;
  }
}

// Appends without looking for a coincident point, so the index returned is always a new one.
std::size_t Pool::push(Point3 p) {
  auto approx = p.approx();
  return append(exact::Projected(std::move(p), axis_), approx);
}

// Every point of a run lies in the facet's plane, which the run's axis keeps apart, so
// the projections tell coincidence; their forms are the ones every later predicate reads,
// worked out once for p and kept with each stored point, where a point compared with
// many others (touching solids give many points that round alike) would otherwise have
// its exact form worked out again for each.
bool Pool::matches(std::size_t i, const exact::Projected& p) const {
  const exact::Projected& q = projected_[i];
  if (q.point == p.point) return true;
  // A stored point without position follows the rule of zero weights.
  if (!approx_[i]) return Point3::coincides(q.point, p.point);
  return exact::coincide_in_plane(q, p);
}

// A line-plane point with a nonzero weight sign is first looked up by its key, so a repeat of the
// same inputs gets its earlier index without any coincidence test. Its doubles come from the
// shared rounding table when that holds the key, so equal points in different runs round alike.
std::size_t Pool::add(Point3 p) {
  const Point3::Lpi* lpi = p.lpi();
  std::optional<LpiKey> key;
  if (lpi && p.w_sign() != Sign::Zero) {
    key = lpi_key(*lpi);
    if (auto it = added_lpi_.find(*key); it != added_lpi_.end()) return it->second;
  }
  std::optional<exact::Vec3> approx;
  const std::optional<exact::Vec3>* known = key && rounding_ ? rounding_->find(*key) : nullptr;
  if (known) {
    approx = *known;
  } else {
    approx = p.approx();
  }
  const std::size_t i = add_new(std::move(p), approx);
  if (key) added_lpi_.try_emplace(*key, i);
  return i;
}

// Returns the smallest index of a stored point that coincides with p, appending p only when none
// does.
std::size_t Pool::add_new(Point3 p, std::optional<exact::Vec3> approx) {
  if (!approx) {
    // A point without position coincides with whatever its zero form allows: keep the
    // plain scan for this rare case.
    for (std::size_t i = 0; i < projected_.size(); ++i) {
      const exact::Projected& q = projected_[i];
      if (q.point == p || Point3::coincides(q.point, p)) return i;
    }
    return append(exact::Projected(std::move(p), axis_), approx);
  }
  exact::Projected pp(std::move(p), axis_);
  if (!chained_) {
    // The same candidates in the same order as the chains below.
    const RoundedKey key = rounded_key(*approx);
    for (std::size_t i = 0; i < projected_.size(); ++i) {
      if (approx_[i] && rounded_key(*approx_[i]) != key) continue;
      if (matches(i, pp)) return i;
    }
    return append(std::move(pp), approx);
  }
  // The candidates are the chain of equal nearest doubles and the points without position,
  // both in index order; merging them keeps the smallest matching index.
  std::size_t chain = kNoTri;
  if (auto it = buckets_.find(rounded_key(*approx)); it != buckets_.end()) chain = it->second.first;
  std::size_t k = 0;
  // Example: a bucket chain 3 then 9 and no_position_ holding 5 are visited as 3, 5, 9.
  while (chain != kNoTri || k < no_position_.size()) {
    std::size_t i;
    if (k < no_position_.size() && (chain == kNoTri || no_position_[k] < chain)) {
      i = no_position_[k++];
    } else {
      i = chain;
      chain = next_in_bucket_[chain];
    }
    if (matches(i, pp)) return i;
  }
  return append(std::move(pp), approx);
}

// Plain doubles are known only for explicit coordinates, or for a line-plane point whose line has
// equal kept coordinates at both ends: that line projects to one 2D point, which is then the
// intersection's. Otherwise known stays false and predicates use the exact form.
Pool::PlainUv Pool::plain_uv(const exact::Projected& q) {
  if (q.explicit_uv) return {*q.explicit_uv, true};
  const Point3::Lpi* l = q.point.lpi();
  // A weight away from zero: the point exists, on its line.
  if (!l || !q.hom[2].excludes_zero()) return {};
  const auto [iu, iv] = exact::kept_axes(q.axis);
  const auto u = static_cast<std::size_t>(iu), v = static_cast<std::size_t>(iv);
  if (l->p[u] != l->q[u] || l->p[v] != l->q[v]) return {};
  return {{l->p[u], l->p[v]}, true};
}

// True when the four points, in any order, are the corners of an axis-aligned rectangle in plain
// 2D coordinates; with explicit_only each also needs explicit coordinates. Example: (0,0), (1,1),
// (1,0), (0,1) pass, while (0,0), (1,0), (2,1), (0,1) fail on u, since 2 is a third value there.
bool Pool::axis_rectangle(std::size_t a, std::size_t b, std::size_t c, std::size_t d, bool explicit_only) const {
  const std::size_t idx[4] = {a, b, c, d};
  std::array<std::array<double, 2>, 4> p{};
  for (int m = 0; m < 4; ++m) {
    const PlainUv& q = plain_uv_[idx[m]];
    if (!q.known || (explicit_only && !projected_[idx[m]].explicit_uv)) return false;
    p[static_cast<std::size_t>(m)] = q.uv;
  }
  // Per coordinate two values, each held by two corners; with the four pairs distinct
  // they are the four corners of the rectangle.
  for (std::size_t k = 0; k < 2; ++k) {
    int same = 0;
    for (std::size_t m = 1; m < 4; ++m) same += p[m][k] == p[0][k];
    if (same != 1) return false;
    // If p[1] is the one match for p[0], p[2] must differ from it, so other is always the second
    // value.
    const double other = p[1][k] == p[0][k] ? p[2][k] : p[1][k];
    for (std::size_t m = 1; m < 4; ++m) {
      if (p[m][k] != p[0][k] && p[m][k] != other) return false;
    }
  }
  for (std::size_t m = 0; m < 4; ++m) {
    for (std::size_t n = m + 1; n < 4; ++n) {
      if (p[m] == p[n]) return false;
    }
  }
  return true;
}

// Repeated indices and three points on one recorded constraint line are collinear without
// arithmetic. Three exactly known plain coordinates go to the platform's orient2d on doubles;
// otherwise the exact test on the projections decides.
Sign Pool::orient(std::size_t i, std::size_t j, std::size_t k) const {
  if (i == j || j == k || i == k) return Sign::Zero;
  const LineSet& li = lines_[i];
  const LineSet& lj = lines_[j];
  const LineSet& lk = lines_[k];
  for (std::uint32_t m = 0; m < li.n; ++m) {
    const LineId id = m < 2 ? li.first[m] : li.rest[m - 2];
    if (lj.contains(id) && lk.contains(id)) return Sign::Zero;
  }
  const PlainUv& ui = plain_uv_[i];
  const PlainUv& uj = plain_uv_[j];
  const PlainUv& uk = plain_uv_[k];
  if (ui.known && uj.known && uk.known) return exact::sign_of(tolvex::orient2d(ui.uv.data(), uj.uv.data(), uk.uv.data()));
  const auto s = exact::orient2d(projected_[i], projected_[j], projected_[k]);
  // An empty exact result is treated as an internal error, not as a sign.
  if (!s) throw InternalError("all triangulation points are valid");
  return *s;
}

std::vector<LineId> Pool::lines(std::size_t i) const {
  const LineSet& l = lines_[i];
  std::vector<LineId> out(l.first.begin(), l.first.begin() + std::min<std::uint32_t>(l.n, 2));
  out.insert(out.end(), l.rest.begin(), l.rest.end());
  return out;
}

// Recording an id twice does nothing; the first two ids sit inline in first, later ones in rest,
// and n counts them all, the layout that orient and lines read back.
void Pool::on_line(std::size_t i, LineId id) {
  LineSet& l = lines_[i];
  if (l.contains(id)) return;
  if (l.n < 2) {
    l.first[l.n] = id;
  } else {
    l.rest.push_back(id);
  }
  ++l.n;
}

// Moves the points out and resets every per-point structure, chaining included, so the pool can be
// filled again; axis_ and rounding_ are left as they are.
std::vector<Point3> Pool::take_points() {
  std::vector<Point3> out;
  out.reserve(projected_.size());
  for (auto& q : projected_) out.push_back(std::move(q.point));
  projected_.clear();
  plain_uv_.clear();
  lines_.clear();
  approx_.clear();
  buckets_.clear();
  chained_ = false;
  next_in_bucket_.clear();
  no_position_.clear();
  added_lpi_.clear();
  return out;
}

// A vertex that is not one of the three corners is an internal error.
int corner_of(const TriCorners& c, std::size_t v) {
  if (c[0] == v) return 0;
  if (c[1] == v) return 1;
  if (c[2] == v) return 2;
  throw InternalError("vertex of the triangle");
}

void throw_star_loop() { throw InternalError("the fan around a vertex does not close"); }

// t is either an existing triangle, overwritten, or the current count, appended; touch then points
// each corner's vertex entry at t.
void Tris::put(std::size_t t, const TriCorners& corners, const TriCorners& neighbours) {
  if (t == verts.size()) {
    verts.push_back(corners);
    nbrs.push_back(neighbours);
  } else {
    verts[t] = corners;
    nbrs[t] = neighbours;
  }
  touch(t);
}

// Growth fills new entries with kNoTri, meaning that vertex is in no triangle yet.
void Tris::touch(std::size_t t) {
  for (std::size_t v : verts[t]) {
    if (vert_tri.size() <= v) vert_tri.resize(v + 1, kNoTri);
    vert_tri[v] = t;
  }
}

// The neighbour across slot k holds the edge reversed, from corner k+1 to corner k; its slot for
// that edge is set to name t.
void Tris::backlink(std::size_t t, int k) {
  const std::size_t n = nbrs[t][k];
  if (n == kNoTri) return;
  const std::size_t from = verts[t][(k + 1) % 3];
  const std::size_t to = verts[t][k];
  for (int l = 0; l < 3; ++l) {
    if (verts[n][l] == from && verts[n][(l + 1) % 3] == to) {
      nbrs[n][l] = t;
      return;
    }
  }
  throw InternalError("neighbours share their edge");
}

std::vector<std::size_t> Tris::star(std::size_t v) const {
  std::vector<std::size_t> out;
  for_star(v, [&](std::size_t t, int) {
    out.push_back(t);
    return false;
  });
  return out;
}

// A vertex in no triangle starts with the walk already finished.
Tris::StarWalk::StarWalk(const Tris& tris, std::size_t v)
    : tris_(&tris), v_(v), start_(v < tris.vert_tri.size() ? tris.vert_tri[v] : kNoTri), t_(start_) {
  if (start_ == kNoTri) phase_ = 3;
}

// Yields the start triangle, then turns one way across the edge entering v (slot corner+2) until
// it returns to the start, which closes the fan. Meeting a border instead restarts at the start
// and turns the other way across the edge leaving v (slot corner) up to the other border. More
// steps than there are triangles means the walk is circling without closing, and it throws.
std::optional<std::pair<std::size_t, int>> Tris::StarWalk::next() {
  const auto& verts = tris_->verts;
  const auto& nbrs = tris_->nbrs;
  if (phase_ == 0) {
    phase_ = 1;
    return std::pair{t_, corner_of(verts[t_], v_)};
  }
  if (phase_ == 1) {
    const std::size_t n = nbrs[t_][(corner_of(verts[t_], v_) + 2) % 3];
    if (n == start_) {
      phase_ = 3;
      return std::nullopt;
    }
    if (n != kNoTri) {
      if (++steps_ > verts.size()) throw_star_loop();
      t_ = n;
      return std::pair{t_, corner_of(verts[t_], v_)};
    }
    phase_ = 2;
    t_ = start_;
  }
  if (phase_ == 2) {
    const std::size_t n = nbrs[t_][corner_of(verts[t_], v_)];
    if (n == kNoTri) {
      phase_ = 3;
      return std::nullopt;
    }
    if (++steps_ > verts.size()) throw_star_loop();
    t_ = n;
    return std::pair{t_, corner_of(verts[t_], v_)};
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, int>> Tris::edge(std::size_t a, std::size_t b) const {
  // The edge lies in the stars of both its ends, which are walked in turns: a look-up
  // costs the smaller star, where a cap fanned out from its centre puts the centre on
  // every triangle and walking its star for each rim edge is quadratic.
  StarWalk from_a(*this, a), from_b(*this, b);
  while (true) {
    const auto x = from_a.next();
    // The triangle holding the directed edge from a to b lies in both stars, so either star ending
    // without a hit proves that the edge is absent.
    if (!x) return std::nullopt;
    if (verts[x->first][(x->second + 1) % 3] == b) return x;
    const auto y = from_b.next();
    if (!y) return std::nullopt;
    // In b's star, a at the corner before b means slot corner+2 runs from a to b.
    const int slot = (y->second + 2) % 3;
    if (verts[y->first][slot] == a) return std::pair{y->first, slot};
  }
}

// Replaces the diagonal, a to b in t and b to a in u, with the one joining g and h, the corners
// opposite it. Example: t = {a,b,g} and u = {b,a,h} become t = {g,a,h} and u = {h,b,g}.
void Tris::flip(std::size_t t, std::size_t u, std::size_t a, std::size_t b) {
  int f = -1, l = -1;
  for (int k = 0; k < 3; ++k) {
    if (verts[t][k] == a && verts[t][(k + 1) % 3] == b) f = k;
    if (verts[u][k] == b && verts[u][(k + 1) % 3] == a) l = k;
  }
  if (f < 0) throw InternalError("edge of the left triangle");
  if (l < 0) throw InternalError("edge of the right triangle");
  const std::size_t g = verts[t][(f + 2) % 3];
  const std::size_t h = verts[u][(l + 2) % 3];
  // Copies, since put overwrites both rows before these are read.
  const TriCorners nt = nbrs[t];
  const TriCorners nu = nbrs[u];
  put(t, {g, a, h}, {nt[(f + 2) % 3], nu[(l + 1) % 3], u});
  put(u, {h, b, g}, {nu[(l + 2) % 3], nt[(f + 1) % 3], t});
  // Only slot 1 of each triangle changed owner (edge a to h came from u, edge b to g from t), so
  // only those outer neighbours need pointing back; put has already moved a's vertex entry to t
  // and b's to u, since each has left the other triangle.
  backlink(t, 1);
  backlink(u, 1);
}

// Returns the first rule found broken, or nothing: equal list lengths, three distinct corners,
// each neighbour slot holding its edge reversed and naming t back, and each vertex entry naming a
// triangle that has that vertex.
std::optional<std::string> Tris::validate() const {
  if (nbrs.size() != verts.size()) return "neighbour list and triangle list differ in length";
  for (std::size_t t = 0; t < verts.size(); ++t) {
    const TriCorners& c = verts[t];
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return tolvex::format("triangle {} repeats a corner", t);
    for (int k = 0; k < 3; ++k) {
      const std::size_t n = nbrs[t][k];
      if (n == kNoTri) continue;
      if (n >= verts.size()) return tolvex::format("triangle {} slot {} names a missing triangle", t, k);
      bool back = false;
      for (int l = 0; l < 3; ++l) {
        if (verts[n][l] == c[(k + 1) % 3] && verts[n][(l + 1) % 3] == c[k]) back = nbrs[n][l] == t;
      }
      if (!back) return tolvex::format("triangle {} slot {}: neighbour {} does not hold the edge back", t, k, n);
    }
  }
  for (std::size_t v = 0; v < vert_tri.size(); ++v) {
    const std::size_t t = vert_tri[v];
    if (t == kNoTri) continue;
    if (t >= verts.size()) return tolvex::format("vertex {} names a missing triangle", v);
    const TriCorners& c = verts[t];
    if (c[0] != v && c[1] != v && c[2] != v) return tolvex::format("vertex {} names triangle {} without it", v, t);
  }
  return std::nullopt;
}

}  // namespace tolvex::csg
