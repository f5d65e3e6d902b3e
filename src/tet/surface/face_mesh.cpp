/*
 * Holds the identities of face mesh vertices and the local edits of a FaceMesh. pos finds a
 * vertex's position in free, in pending or among the global points. on_edge goes from global ids
 * to local vertices through local, then to triangles through around. flip_local and the two splits
 * rewrite tris and keep around in step, and add_vertex grows kept, ids and around together. Each
 * edit checks its triangles' normals against the old ones before it changes anything, so a refusal
 * leaves the mesh as it was. validate checks the invariants these edits keep.
 */
#include "tet/surface/face_mesh.hpp"

#include <algorithm>
#include <bit>

#include "geom/index/hash_grid.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;

// Comparing bits makes 0.0 and -0.0 differ and a NaN equal to itself, so == and the hash agree.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// (q − p) × (r − p) of a triangle as stored.
Point normal(const Point& p, const Point& q, const Point& r) { return cross(sub(q, p), sub(r, p)); }

bool has_corner(const std::array<std::size_t, 3>& t, std::size_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// Whether the triangle meets x and then y going round its corners.
bool runs(const std::array<std::size_t, 3>& t, std::size_t x, std::size_t y) {
  for (std::size_t i = 0; i < 3; ++i) {
    // The (i + 1) % 3 wraps around, so with t = {4, 7, 2}, runs(t, 2, 4) is true at i = 2.
    if (t[i] == x && t[(i + 1) % 3] == y) return true;
  }
  return false;
}

// The first corner that is neither x nor y.
std::optional<std::size_t> other_corner(const std::array<std::size_t, 3>& t, std::size_t x, std::size_t y) {
  for (const std::size_t c : t) {
    // Gives none only when every corner is x or y.
    if (c != x && c != y) return c;
  }
  return std::nullopt;
}

// Variant and payload, the arc length by its bits and only for an edge sample, so that
// equal identities hash equal.
std::size_t identity_hash(std::uint8_t tag, std::uint32_t id, double at) {
  // The arc length is zeroed for non-Edge tags, because == ignores it there and equal values must
  // hash equal.
  const std::uint64_t t = tag == Kept::Edge ? bits(at) : 0;
  // The grid key hash mixes any three words.
  return geom::CellKeyHash{}(geom::CellKey<3>{tag, id, static_cast<std::int64_t>(t)});
}

// A split's new vertex of kind takes the next free index when it is free; anything else
// is a caller's bookkeeping fault.
void check_new_free(const FaceMesh& mesh, const Kept& kind) {
  // The id must equal free.size() because add_vertex appends the new position to free at exactly
  // that index.
  if (kind.tag == Kept::Free && kind.id != mesh.free.size()) {
    throw InternalError(format("a new free vertex takes index {}, not {}", mesh.free.size(), kind.id));
  }
}

// Adds the vertex p of kind at index mesh.kept.size(), used by no triangle yet.
void add_vertex(FaceMesh& mesh, const Point& p, const Kept& kind) {
  const std::size_t m = mesh.kept.size();
  mesh.kept.push_back(kind);
  if (kind.tag == Kept::Free) {
    mesh.free.push_back(p);
  } else {
    // A shared vertex has no global point yet, so its position waits in pending under its local
    // index, and ids gets kNoPoint.
    mesh.pending[m] = p;
  }
  mesh.ids.push_back(kNoPoint);
  mesh.around.emplace_back();
}

}  // namespace

bool operator==(const Fixed& a, const Fixed& b) {
  // at is compared only for Edge; a Vertex with a stray at still equals one with 0.
  return a.tag == b.tag && a.id == b.id && (a.tag != Fixed::Edge || bits(a.at) == bits(b.at));
}

bool operator==(const Kept& a, const Kept& b) {
  return a.tag == b.tag && a.id == b.id && (a.tag != Kept::Edge || bits(a.at) == bits(b.at));
}

std::optional<Fixed> Kept::fixed() const {
  if (tag == Free) return std::nullopt;
  // The cast holds because Vertex and Edge have the values 0 and 1 in both enums.
  return Fixed{static_cast<Fixed::Tag>(tag), id, tag == Edge ? at : 0.0};
}

Point FaceMesh::pos(std::size_t v, std::span<const Point> points) const {
  const Kept& k = checked(kept, v);
  if (k.tag == Kept::Free) return checked(free, k.id);
  // pending is checked before ids, because a vertex added by a split has kNoPoint as its id until
  // it is numbered.
  if (const auto it = pending.find(v); it != pending.end()) return it->second;
  return checked(points, checked(ids, v));
}

void FaceMesh::unlink(std::vector<std::vector<std::size_t>>& around, std::size_t v, std::size_t t) {
  // std::erase drops every copy of t, not just the first.
  std::erase(checked(around, v), t);
}

std::optional<FaceMesh::EdgeTris> FaceMesh::on_edge(std::uint32_t a, std::uint32_t b) const {
  const auto ia = local.find(a);
  const auto ib = local.find(b);
  if (ia == local.end() || ib == local.end()) return std::nullopt;
  EdgeTris out{ia->second, ib->second, {}};
  // Only around[a] is scanned, so the list keeps its order and is empty when a and b share no
  // triangle.
  for (const std::size_t t : checked(around, out.a)) {
    if (has_corner(checked(tris, t), out.b)) out.tris.push_back(t);
  }
  return out;
}

std::optional<std::string> FaceMesh::validate() const {
  const std::size_t n = kept.size();
  for (std::size_t v = 0; v < n; ++v) {
    // Free indices are checked first, so every later check can rely on them being in range.
    if (kept[v].tag == Kept::Free && kept[v].id >= free.size()) {
      return format("vertex {} names free point {} of {}", v, kept[v].id, free.size());
    }
  }
  for (std::size_t t = 0; t < tris.size(); ++t) {
    const auto& c = tris[t];
    for (const std::size_t v : c) {
      if (v >= n) return format("triangle {} names vertex {} of {}", t, v, n);
    }
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return format("triangle {} repeats a corner", t);
  }
  // A face mesh as the face mesher returns it has no numbering yet.
  if (ids.empty() && around.empty() && local.empty() && pending.empty()) return std::nullopt;
  if (ids.size() != n) return format("{} global ids for {} vertices", ids.size(), n);
  if (around.size() != n) return format("{} triangle lists for {} vertices", around.size(), n);
  std::vector<std::size_t> uses(n, 0);
  for (const auto& c : tris) {
    // The first loop has already bounded every corner below n, so uses[v] is in range.
    for (const std::size_t v : c) ++uses[v];
  }
  for (std::size_t v = 0; v < n; ++v) {
    const auto& list = around[v];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t t = list[i];
      if (t >= tris.size()) return format("vertex {} lists triangle {} of {}", v, t, tris.size());
      if (!has_corner(tris[t], v)) return format("vertex {} lists triangle {}, which does not use it", v, t);
      // This searches only the earlier entries, which catches each repeat once.
      if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), t) !=
          list.begin() + static_cast<std::ptrdiff_t>(i)) {
        return format("vertex {} lists triangle {} twice", v, t);
      }
    }
    // With every entry valid and distinct, an equal count means around[v] lists exactly the
    // triangles that use v.
    if (list.size() != uses[v]) return format("vertex {} lists {} of its {} triangles", v, list.size(), uses[v]);
  }
  std::size_t numbered = 0;
  std::size_t waiting = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const bool has_pending = pending.contains(v);
    if (ids[v] != kNoPoint) {
      ++numbered;
      const auto it = local.find(ids[v]);
      if (it == local.end() || it->second != v) return format("global point {} does not lead back to vertex {}", ids[v], v);
      if (has_pending) return format("vertex {} has a global point and a pending position", v);
    } else if (kept[v].tag == Kept::Free) {
      if (has_pending) return format("free vertex {} has a pending position", v);
    } else if (!has_pending) {
      return format("shared vertex {} has neither a global point nor a pending position", v);
    }
    waiting += has_pending ? 1 : 0;
  }
  // A count mismatch means local or pending holds entries for vertices that are not waiting or not
  // numbered.
  if (local.size() != numbered) return format("{} local entries for {} numbered vertices", local.size(), numbered);
  if (pending.size() != waiting) return format("{} pending positions for {} vertices waiting", pending.size(), waiting);
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> flip_local(FaceMesh& mesh, std::size_t a, std::size_t b,
                                                              std::span<const Point> points) {
  std::vector<std::size_t> on;
  for (const std::size_t t : checked(mesh.around, a)) {
    if (has_corner(checked(mesh.tris, t), b)) on.push_back(t);
  }
  // A boundary edge on one triangle, or an edge on three or more, cannot be flipped.
  if (on.size() != 2) return std::nullopt;
  const std::size_t t0 = on[0];
  const std::size_t t1 = on[1];
  const auto old0 = mesh.tris[t0];
  const auto old1 = mesh.tris[t1];
  const auto oc = other_corner(old0, a, b);
  const auto od = other_corner(old1, a, b);
  // oc == od would mean both triangles have the same three corners.
  if (!oc || !od || *oc == *od) return std::nullopt;
  const std::size_t c = *oc;
  const std::size_t d = *od;
  // If c and d already share a triangle, the flip would make a second copy of the edge (c, d).
  for (const std::size_t t : checked(mesh.around, c)) {
    if (has_corner(checked(mesh.tris, t), d)) return std::nullopt;
  }
  std::array<std::size_t, 3> new0;
  std::array<std::size_t, 3> new1;
  // Example: old0 = (a, b, c) and old1 = (b, a, d) give new0 = (c, a, d) and new1 = (d, b, c), so
  // each keeps the cyclic order of the one it replaces.
  if (runs(old0, a, b)) {
    new0 = {c, a, d};
    new1 = {d, b, c};
  } else {
    new0 = {c, d, a};
    new1 = {d, c, b};
  }
  const auto at = [&](std::size_t v) { return mesh.pos(v, points); };
  const auto tri_normal = [&](const std::array<std::size_t, 3>& t) { return normal(at(t[0]), at(t[1]), at(t[2])); };
  const Point n = geom::vec::add(tri_normal(old0), tri_normal(old1));
  // The test is written as !(x > 0.0), so a zero or NaN dot product also refuses the flip.
  if (!(dot(tri_normal(new0), n) > 0.0) || !(dot(tri_normal(new1), n) > 0.0)) return std::nullopt;
  mesh.tris[t0] = new0;
  mesh.tris[t1] = new1;
  // t0 now has corners c, a, d and t1 has d, b, c, so a leaves t1, b leaves t0, c joins t1 and d
  // joins t0.
  FaceMesh::unlink(mesh.around, a, t1);
  FaceMesh::unlink(mesh.around, b, t0);
  checked(mesh.around, c).push_back(t1);
  checked(mesh.around, d).push_back(t0);
  return std::pair{c, d};
}

bool split_kept_as(FaceMesh& mesh, std::uint32_t a, std::uint32_t b, const Point& p, std::span<const Point> points,
                   Kept kind, std::size_t expected) {
  const auto edge = mesh.on_edge(a, b);
  // An edge on no triangle is no edge of the face: a split would leave a vertex that no
  // triangle uses.
  if (!edge || edge->tris.size() != expected || edge->tris.empty()) return false;
  check_new_free(mesh, kind);
  const std::size_t la = edge->a;
  const std::size_t lb = edge->b;
  const std::size_t m = mesh.kept.size();
  struct Half {
    std::size_t t, s, e, o;
  };
  std::vector<Half> halves;
  halves.reserve(edge->tris.size());
  for (const std::size_t t : edge->tris) {
    const auto& c = mesh.tris[t];
    const bool forward = runs(c, la, lb);
    const std::size_t s = forward ? la : lb;
    const std::size_t e = forward ? lb : la;
    const auto o = other_corner(c, la, lb);
    if (!o) return false;
    const Point S = mesh.pos(s, points);
    const Point E = mesh.pos(e, points);
    const Point O = mesh.pos(*o, points);
    const Point n = normal(S, E, O);
    // Both halves, (S, p, O) and (p, E, O), must turn the same way as the old triangle; this holds
    // only when p lies strictly between S and E as seen from O.
    if (!(dot(n, cross(sub(p, S), sub(O, S))) > 0.0) || !(dot(n, cross(sub(E, p), sub(O, p))) > 0.0)) return false;
    halves.push_back({t, s, e, *o});
  }
  add_vertex(mesh, p, kind);
  for (const Half& h : halves) {
    // t keeps s and o and becomes (s, m, o); the half (m, e, o) is appended as u, so e moves from
    // t to u.
    mesh.tris[h.t] = {h.s, m, h.o};
    const std::size_t u = mesh.tris.size();
    mesh.tris.push_back({m, h.e, h.o});
    FaceMesh::unlink(mesh.around, h.e, h.t);
    checked(mesh.around, h.e).push_back(u);
    checked(mesh.around, h.o).push_back(u);
    // around[m] exists because add_vertex appended an empty list for it.
    mesh.around[m].push_back(h.t);
    mesh.around[m].push_back(u);
  }
  return true;
}

bool split_triangle_as(FaceMesh& mesh, std::size_t t, const Point& p, std::span<const Point> points, Kept kind) {
  const auto c = checked(mesh.tris, t);
  check_new_free(mesh, kind);
  const Point n = normal(mesh.pos(c[0], points), mesh.pos(c[1], points), mesh.pos(c[2], points));
  for (std::size_t i = 0; i < 3; ++i) {
    // Each sub-triangle (c[i], c[i+1], p) must agree with n; this holds only when p lies strictly
    // inside the triangle as projected along n.
    if (!(dot(normal(mesh.pos(c[i], points), mesh.pos(c[(i + 1) % 3], points), p), n) > 0.0)) return false;
  }
  const std::size_t m = mesh.kept.size();
  add_vertex(mesh, p, kind);
  // The old triangle keeps its first edge; the other two edges get a triangle each.
  mesh.tris[t] = {c[0], c[1], m};
  const std::size_t u = mesh.tris.size();
  mesh.tris.push_back({c[1], c[2], m});
  const std::size_t w = mesh.tris.size();
  mesh.tris.push_back({c[2], c[0], m});
  // c[0] and c[1] stay on t; c[2] moves to the two new triangles.
  FaceMesh::unlink(mesh.around, c[2], t);
  checked(mesh.around, c[1]).push_back(u);
  checked(mesh.around, c[2]).push_back(u);
  checked(mesh.around, c[2]).push_back(w);
  checked(mesh.around, c[0]).push_back(w);
  mesh.around[m] = {t, u, w};
  return true;
}

}  // namespace tolvex::tet::surface

namespace surface = tolvex::tet::surface;

std::size_t std::hash<surface::Fixed>::operator()(const surface::Fixed& f) const noexcept {
  // Fixed and Kept share tag values, so a Kept converted from a Fixed hashes the same as that
  // Fixed.
  return surface::identity_hash(f.tag, f.id, f.at);
}

std::size_t std::hash<surface::Kept>::operator()(const surface::Kept& k) const noexcept {
  return surface::identity_hash(k.tag, k.id, k.at);
}
