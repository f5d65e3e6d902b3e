/*
 * Implements the editable remeshing mesh as parallel lists (points, slots, per-point triangle
 * lists, triangles with alive flags) plus the outline and seam edge sets. Every triangle edit goes
 * through add and kill, which keep around_ in step with alive_. split, collapse and apply only
 * choose which triangles die and which are added, then carry the edge marks over. The tests
 * (collapse_ok, flip_candidate, flip_holds) read the same lists and change nothing. validate
 * checks the invariants these edits keep.
 */
#include "tet/surface/remesh/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::surface::remesh {

namespace {

using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

// Ids are uint32_t, so every list is capped here. Each append checks the size before pushing, so
// the new id, the old size, always fits.
constexpr std::size_t kMaxIds = std::numeric_limits<std::uint32_t>::max();

bool has(const Tri& t, std::uint32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// Whether t runs x then y in its (cyclic) corner order; `o` gets its third corner.
bool runs(const Tri& t, std::uint32_t x, std::uint32_t y, std::uint32_t& o) {
  for (int i = 0; i < 3; ++i) {
    if (t[i] == x && t[(i + 1) % 3] == y) {
      o = t[(i + 2) % 3];
      return true;
    }
  }
  return false;
}

}  // namespace

// The key holds the smaller id in its high half. The finaliser mixes that half into the low bits
// as well, so keys that differ only in the smaller id still hash apart.
std::size_t EdgeSet::Hash::operator()(std::uint64_t k) const noexcept {
  // splitmix64 finaliser (Steele, Lea & Flood 2014).
  k = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ull;
  k = (k ^ (k >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::size_t>(k ^ (k >> 31));
}

// Unpacking a key gives back (smaller, larger). Sorting fixes an order that the unordered set's
// iteration does not give.
std::vector<Edge> EdgeSet::sorted() const {
  std::vector<Edge> out;
  out.reserve(set_.size());
  for (const std::uint64_t k : set_) {
    out.emplace_back(static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k & 0xFFFFFFFFu));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The size check comes before any list is sized from points_ or tris_. around_ is filled by
// scanning every triangle. checked throws for a corner beyond the points, so a bad corner is
// caught here rather than later.
Mesh::Mesh(Reference reference, std::vector<Point> points, std::vector<Tri> tris)
    : reference_(std::move(reference)), points_(std::move(points)), tris_(std::move(tris)) {
  if (points_.size() > kMaxIds || tris_.size() > kMaxIds) throw InternalError("remeshing ids fit 32 bits");
  slots_.resize(points_.size());
  around_.resize(points_.size());
  alive_.assign(tris_.size(), 1);
  for (std::uint32_t t = 0; t < tris_.size(); ++t) {
    for (const std::uint32_t v : tris_[t]) checked(around_, v).push_back(t);
  }
}

// Returns v so that it can wrap an index inline, as move, set_slot and the mark functions do.
std::uint32_t Mesh::check_point(std::uint32_t v) const {
  if (v >= points_.size()) index_out_of_range(points_.size(), v);
  return v;
}

const Point& Mesh::point(std::uint32_t v) const { return checked(points_, v); }
const std::optional<Slot>& Mesh::slot(std::uint32_t v) const { return checked(slots_, v); }
const Tri& Mesh::tri(std::uint32_t t) const { return checked(tris_, t); }
bool Mesh::alive(std::uint32_t t) const { return checked(alive_, t) != 0; }
const std::vector<std::uint32_t>& Mesh::around(std::uint32_t v) const { return checked(around_, v); }

// Only live triangles are read, because around holds only those. Example: v in {v, 1, 2} and {v,
// 2, 3} gives {1, 2, 3}.
std::vector<std::uint32_t> Mesh::neighbours(std::uint32_t v) const {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t t : around(v)) {
    for (const std::uint32_t c : tris_[t]) {
      if (c != v) out.push_back(c);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// around(a) range-checks a; b is only compared against corners, so it is checked here explicitly.
std::vector<std::uint32_t> Mesh::on_edge(std::uint32_t a, std::uint32_t b) const {
  check_point(b);
  std::vector<std::uint32_t> out;
  for (const std::uint32_t t : around(a)) {
    if (has(tris_[t], b)) out.push_back(t);
  }
  return out;
}

// With marks filled, the answer is O(1). add_point appends a zero mark, so a later point still
// falls below the size and reads false. Before the marks are filled, the edges to v's neighbours
// are looked up, so a point with no live triangle reads false even if an outline edge names it.
bool Mesh::on_outline(std::uint32_t v) const {
  check_point(v);
  if (v < outline_marks_.size()) return outline_marks_[v] != 0;
  if (outline_.empty()) return false;
  for (const std::uint32_t n : neighbours(v)) {
    if (outline_.contains(v, n)) return true;
  }
  return false;
}

// The tests are ordered: a slot or outline contact wins over a seam, so a point on both is Fixed.
Mobility Mesh::mobility(std::uint32_t v) const {
  if (slot(v) || on_outline(v)) return Mobility::Fixed;
  if (!seams_.empty()) {
    for (const std::uint32_t n : neighbours(v)) {
      if (seams_.contains(v, n)) return Mobility::Seam;
    }
  }
  return Mobility::Free;
}

// Each interior edge is pushed once per triangle beside it; sorting then unique leaves it once.
// The min bounds the walk by both lists.
std::vector<Edge> Mesh::edges() const {
  std::vector<Edge> out;
  const std::size_t n = std::min(tris_.size(), alive_.size());
  for (std::size_t t = 0; t < n; ++t) {
    if (!alive_[t]) continue;
    const Tri& c = tris_[t];
    out.push_back(edge_of(c[0], c[1]));
    out.push_back(edge_of(c[1], c[2]));
    out.push_back(edge_of(c[2], c[0]));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The length of this vector is twice the triangle's area. checked throws for a corner beyond the
// span.
Point Mesh::tri_normal(std::span<const Point> points, const Tri& t) {
  const Point& p0 = checked(points, t[0]);
  return cross(sub(checked(points, t[1]), p0), sub(checked(points, t[2]), p0));
}

bool Mesh::collapse_ok(std::uint32_t a, std::uint32_t b, double min_cos, double max_len, double fit_tol) const {
  const std::vector<std::uint32_t> on = on_edge(a, b);
  if (on.empty()) return false;
  // Link condition: the common neighbours of a and b are exactly the third corners of the
  // triangles on a-b; otherwise the merge would fold or pinch the surface.
  std::vector<std::uint32_t> third;
  for (const std::uint32_t t : on) {
    for (const std::uint32_t c : tris_[t]) {
      if (c != a && c != b) third.push_back(c);
    }
  }
  std::sort(third.begin(), third.end());
  third.erase(std::unique(third.begin(), third.end()), third.end());
  const std::vector<std::uint32_t> na = neighbours(a);
  const std::vector<std::uint32_t> nb = neighbours(b);
  std::vector<std::uint32_t> common;
  std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(common));
  if (common != third) return false;

  // Triangles that already hold b are skipped, because collapse kills them. Every other triangle
  // of a is tested with a replaced by b.
  const bool fit = std::isfinite(fit_tol);
  const Point& pa = points_[a];
  const Point& pb = points_[b];
  double dmin = std::numeric_limits<double>::infinity();
  for (const std::uint32_t t : around_[a]) {
    const Tri& old = tris_[t];
    if (has(old, b)) continue;
    Tri moved = old;
    for (std::uint32_t& c : moved) c = c == a ? b : c;
    const Point n = tri_normal(old);
    const Point n2 = tri_normal(moved);
    const double l = norm(n);
    const double l2 = norm(n2);
    // This rejects a moved triangle whose area falls to 1e-12 of its old area or less.
    if (l2 <= 1e-12 * l) return false;
    // This compares the cosine of the angle between the old and new normals with min_cos. For
    // example, min_cos = 0.5 rejects any turn past 60 degrees.
    if (dot(n, n2) < min_cos * l * l2) return false;
    for (const std::uint32_t c : old) {
      // These are the edges b will have to a's other corners after the merge.
      if (c != a && norm(sub(points_[c], pb)) > max_len) return false;
    }
    const Facet corners{points_[moved[0]], points_[moved[1]], points_[moved[2]]};
    if (fit && !reference_.fits(corners)) return false;
    // dmin is the distance from a's old position to the nearest moved triangle. It bounds how far
    // the surface moves where a was.
    const double d = norm(sub(pa, closest_on_tri(pa, corners[0], corners[1], corners[2])));
    if (d < dmin) dmin = d;
  }
  // A NaN distance counts as within.
  return !fit || !(dmin > fit_tol);
}

// Runs the cheap connectivity test first, then the geometric one.
std::optional<Flip> Mesh::flip_of(std::uint32_t a, std::uint32_t b, double min_cos, double fit_tol) const {
  const std::optional<Flip> f = flip_candidate(a, b);
  if (!f || !flip_holds(a, b, *f, min_cos, fit_tol)) return std::nullopt;
  return f;
}

std::optional<Flip> Mesh::flip_candidate(std::uint32_t a, std::uint32_t b) const {
  if (outline_.contains(a, b) || seams_.contains(a, b)) return std::nullopt;
  const std::vector<std::uint32_t> on = on_edge(a, b);
  // An edge with one triangle (a border) or with three or more triangles has no flip.
  if (on.size() != 2) return std::nullopt;
  Flip f;
  std::uint32_t o0 = 0;
  std::uint32_t o1 = 0;
  // The two triangles must run a-b in opposite directions, that is, be consistently oriented.
  // Either may be stored first. Example: {a, b, c} and {b, a, d} give t_ab, t_ba, c, d, and the
  // flip makes {c, a, d} and {d, b, c}.
  if (runs(tris_[on[0]], a, b, o0) && runs(tris_[on[1]], b, a, o1)) {
    f = Flip{on[0], on[1], o0, o1};
  } else if (runs(tris_[on[1]], a, b, o1) && runs(tris_[on[0]], b, a, o0)) {
    f = Flip{on[1], on[0], o1, o0};
  } else {
    return std::nullopt;
  }
  // If c equals d, the pair covers the same three corners. If c-d is already an edge, the flip
  // would create it a second time.
  if (f.c == f.d) return std::nullopt;
  const std::vector<std::uint32_t> nc = neighbours(f.c);
  if (std::binary_search(nc.begin(), nc.end(), f.d)) return std::nullopt;
  return f;
}

bool Mesh::flip_holds(std::uint32_t a, std::uint32_t b, const Flip& f, double min_cos, double fit_tol) const {
  // m is the sum of the two old area-weighted normals, made unit length. It falls back to +z when
  // the sum is zero or not finite.
  Point m = geom::vec::add(tri_normal({a, b, f.c}), tri_normal({b, a, f.d}));
  const double lm2 = dot(m, m);
  m = lm2 > 0.0 && std::isfinite(std::sqrt(lm2)) ? scale(m, 1.0 / std::sqrt(lm2)) : Point{0.0, 0.0, 1.0};
  const std::array<Tri, 2> made{Tri{f.c, a, f.d}, Tri{f.d, b, f.c}};
  for (const Tri& t : made) {
    const Point n = tri_normal(t);
    // A new triangle whose normal is zero or NaN fails, because of the negated test. Otherwise it
    // must lie within arccos(min_cos) of m.
    if (!(dot(n, n) > 0.0) || dot(m, n) < min_cos * norm(n)) return false;
  }
  if (!std::isfinite(fit_tol)) return true;
  // The distance between the lines of the old and the new edge; skipped when parallel.
  const Point k = cross(sub(points_[b], points_[a]), sub(points_[f.d], points_[f.c]));
  const double lk2 = dot(k, k);
  if (lk2 > 0.0 && std::fabs(dot(sub(points_[f.c], points_[a]), k)) / std::sqrt(lk2) > fit_tol) return false;
  // Last, as the only test that asks the carrier surface.
  for (const Tri& t : made) {
    if (!reference_.fits({points_[t[0]], points_[t[1]], points_[t[2]]})) return false;
  }
  return true;
}

// The mark is pushed only when marks are in use, so the mark list keeps the points' length once
// filled and stays empty before.
std::uint32_t Mesh::add_point(const Point& p, std::optional<Slot> slot) {
  if (points_.size() >= kMaxIds) throw InternalError("remeshing ids fit 32 bits");
  points_.push_back(p);
  slots_.push_back(slot);
  around_.emplace_back();
  if (!outline_marks_.empty()) outline_marks_.push_back(0);
  return static_cast<std::uint32_t>(points_.size() - 1);
}

// All corners are checked before anything is pushed, so a throw leaves the lists unchanged.
void Mesh::add(const Tri& t) {
  if (tris_.size() >= kMaxIds) throw InternalError("remeshing ids fit 32 bits");
  for (const std::uint32_t v : t) check_point(v);
  const auto id = static_cast<std::uint32_t>(tris_.size());
  tris_.push_back(t);
  alive_.push_back(1);
  for (const std::uint32_t v : t) around_[v].push_back(id);
}

// The corners stay in tris_ as a tombstone. Killing a dead triangle again sets the flag to 0 and
// removes nothing.
void Mesh::kill(std::uint32_t t) {
  checked(alive_, t) = 0;
  for (const std::uint32_t v : tris_[t]) {
    auto& list = around_[v];
    list.erase(std::remove(list.begin(), list.end(), t), list.end());
  }
}

// on is collected before the new point is added.
std::uint32_t Mesh::split(std::uint32_t a, std::uint32_t b, const Point& p, std::optional<Slot> slot) {
  const std::vector<std::uint32_t> on = on_edge(a, b);
  const std::uint32_t m = add_point(p, slot);
  for (const std::uint32_t t : on) {
    // The triangle is copied, because add appends to tris_ and could move its storage.
    const Tri c = tris_[t];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t x = c[i];
      const std::uint32_t y = c[(i + 1) % 3];
      if ((x == a && y == b) || (x == b && y == a)) {
        const std::uint32_t o = c[(i + 2) % 3];
        kill(t);
        // (x, y, o) becomes (x, m, o) and (m, y, o), keeping the orientation. Example: {a, b, c}
        // becomes {a, m, c} and {m, b, c}.
        add({x, m, o});
        add({m, y, o});
        break;
      }
    }
  }
  for (EdgeSet* set : {&outline_, &seams_}) {
    if (set->erase(a, b)) {
      set->insert(a, m);
      set->insert(b, m);
    }
  }
  return m;
}

void Mesh::collapse(std::uint32_t a, std::uint32_t b) {
  // a's neighbours are taken before any kill, so that b and any corner reached only through a
  // dying triangle are still checked for a mark with a.
  const std::vector<std::uint32_t> n = neighbours(a);
  for (const std::uint32_t t : on_edge(a, b)) kill(t);
  // Moving the vector out leaves it in a valid but unspecified state; clear makes a's list empty.
  // The surviving triangles of a do not hold b, since those on a-b were just killed, so b gains no
  // duplicates.
  std::vector<std::uint32_t> moved = std::move(around_[a]);
  around_[a].clear();
  for (const std::uint32_t t : moved) {
    for (std::uint32_t& c : tris_[t]) c = c == a ? b : c;
    around_[b].push_back(t);
  }
  for (EdgeSet* set : {&outline_, &seams_}) {
    if (n.empty() || set->empty()) continue;
    std::vector<std::uint32_t> marked;
    for (const std::uint32_t o : n) {
      if (set->contains(a, o)) marked.push_back(o);
    }
    for (const std::uint32_t o : marked) {
      set->erase(a, o);
      // A mark on a-b itself is dropped rather than becoming b-b.
      if (o != b) set->insert(o, b);
    }
  }
}

// No test is made here. The flip is expected to come from flip_candidate or flip_of on the current
// mesh. The new triangles get fresh ids; the old ones stay as tombstones.
void Mesh::apply(std::uint32_t a, std::uint32_t b, const Flip& flip) {
  kill(flip.t_ab);
  kill(flip.t_ba);
  add({flip.c, a, flip.d});
  add({flip.d, b, flip.c});
}

// This moves the point only; folding or fit is not checked.
void Mesh::move(std::uint32_t v, const Point& p) { points_[check_point(v)] = p; }
void Mesh::set_slot(std::uint32_t v, std::optional<Slot> slot) { slots_[check_point(v)] = slot; }
void Mesh::mark_outline(std::uint32_t a, std::uint32_t b) { outline_.insert(check_point(a), check_point(b)); }
void Mesh::mark_seam(std::uint32_t a, std::uint32_t b) { seams_.insert(check_point(a), check_point(b)); }
bool Mesh::unmark_seam(std::uint32_t a, std::uint32_t b) { return seams_.erase(a, b); }

// These marks are a snapshot. A later mark_outline or split does not update them.
void Mesh::fill_outline_marks() {
  outline_marks_.assign(points_.size(), 0);
  for (const auto& [a, b] : outline_.sorted()) {
    outline_marks_[a] = 1;
    outline_marks_[b] = 1;
  }
}

// Lengths are checked first, so the indexing below stays in range. Dead triangles must still name
// existing points, but only live ones count toward uses and must have distinct corners.
std::optional<std::string> Mesh::validate() const {
  const std::size_t np = points_.size();
  if (slots_.size() != np || around_.size() != np) {
    return format("{} points but {} slots and {} triangle lists", np, slots_.size(), around_.size());
  }
  if (alive_.size() != tris_.size()) return format("{} triangles but {} alive flags", tris_.size(), alive_.size());
  if (!outline_marks_.empty() && outline_marks_.size() != np) {
    return format("{} points but {} outline marks", np, outline_marks_.size());
  }
  std::vector<std::size_t> uses(np, 0);
  for (std::size_t t = 0; t < tris_.size(); ++t) {
    const Tri& c = tris_[t];
    for (const std::uint32_t v : c) {
      if (v >= np) return format("triangle {} names point {} of {}", t, v, np);
    }
    if (!alive_[t]) continue;
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return format("live triangle {} repeats a corner", t);
    for (const std::uint32_t v : c) ++uses[v];
  }
  for (std::size_t v = 0; v < np; ++v) {
    const auto& list = around_[v];
    if (list.size() != uses[v]) {
      return format("point {} lists {} triangles but is a corner of {}", v, list.size(), uses[v]);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::uint32_t t = list[i];
      if (t >= tris_.size() || !alive_[t]) return format("point {} lists triangle {}, which is not live", v, t);
      if (!has(tris_[t], static_cast<std::uint32_t>(v))) return format("point {} lists triangle {} without it", v, t);
      const auto end = list.begin() + static_cast<std::ptrdiff_t>(i);
      // This checks the entries before i for a repeat, quadratic in the length of the list.
      if (std::find(list.begin(), end, t) != end) {
        return format("point {} lists triangle {} twice", v, t);
      }
    }
  }
  for (const auto& [name, set] : {std::pair<const char*, const EdgeSet*>{"outline", &outline_}, {"seam", &seams_}}) {
    for (const auto& [a, b] : set->sorted()) {
      // sorted gives (smaller, larger), so checking b covers both ends.
      if (a == b || b >= np) return format("{} edge ({}, {}) is not an edge of two points", name, a, b);
    }
  }
  return std::nullopt;
}

}  // namespace tolvex::tet::surface::remesh
