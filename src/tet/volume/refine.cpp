#include "tet/volume/refine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>

#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "tet/measures.hpp"
#include "tet/predicates_internal.hpp"
#include "tet/volume/refine_internal.hpp"

namespace tolvex::tet::volume {
namespace {

using geom::vec::sub;
using predicates::orient_from_differences;
using predicates::orient_inline;
using tets::FACES;
using tets::kNone;

using Ids3 = std::array<std::uint32_t, 3>;

// How many queue entries ahead the refinement asks for a slot's data and its corners.
constexpr std::size_t kPrefetchData = 8;
constexpr std::size_t kPrefetchCorners = 3;

Ids3 sorted3(Ids3 f) {
  if (f[0] > f[1]) std::swap(f[0], f[1]);
  if (f[1] > f[2]) std::swap(f[1], f[2]);
  if (f[0] > f[1]) std::swap(f[0], f[1]);
  return f;
}

using geom::vec::dist2;

// The in-sphere decision with the filtered determinant in place; only exact zeros pay for
// the call into the symbolic rule.
inline bool in_sphere(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  const double det = tolvex::insphere(a.data(), b.data(), c.data(), d.data(), p.data());
  if (det > 0) return true;
  if (det < 0) return false;
  return predicates::inside_on_sphere(a, b, c, d, p);
}

}  // namespace

Mesh::Mesh(std::vector<Point> points, std::span<const Tet4> tets, std::span<const Ids3> faces,
           std::span<const std::uint32_t> beyond)
    : points_(std::move(points)), store_(tets::Tets::from_list(tets)) {
  const std::size_t n = points_.size();
  sizes_.assign(n, std::numeric_limits<double>::infinity());
  for (const Tet4& t : tets) {
    for (std::uint32_t v : t) {
      if (v >= n) throw tolvex::InternalError(tolvex::format("refine: tet vertex {} beyond {} points", v, n));
    }
  }
  if (beyond.size() != faces.size()) {
    throw tolvex::InternalError(tolvex::format("refine: {} faces with {} regions beyond", faces.size(), beyond.size()));
  }
  constraints_.reserve(faces.size());
  beyond_.reserve(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (std::uint32_t v : faces[i]) {
      if (v >= n) throw tolvex::InternalError(tolvex::format("refine: boundary vertex {} beyond {} points", v, n));
    }
    const Ids3 key = sorted3(faces[i]);
    constraints_.put(key, 1);
    beyond_.put(key, beyond[i]);
  }
  cflags_.assign(store_.size(), 0);
  for (std::uint32_t t = 0; t < store_.size(); ++t) {
    const Tet4& v = store_.tets[t];
    for (std::uint32_t k = 0; k < 4; ++k) {
      if (constraints_.contains(sorted3({v[FACES[k][0]], v[FACES[k][1]], v[FACES[k][2]]}))) cflags_[t] |= 1u << k;
    }
  }
}

void Mesh::grade_from_fine_boundary(std::span<const Ids3> faces, const Sizing& sizing) {
  // The longest boundary edge at a vertex is the coarsest spacing around it.
  std::vector<double> longest(faces.empty() ? 0 : points_.size(), 0.0);
  for (const Ids3& f : faces) {
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t a = f[j], b = f[(j + 1) % 3];
      const double len = std::sqrt(dist2(points_[a], points_[b]));
      longest[a] = std::fmax(longest[a], len);
      longest[b] = std::fmax(longest[b], len);
    }
  }
  for (std::size_t v = 0; v < longest.size(); ++v) {
    // Only a patch far finer than the field asks; a surface that follows the field leaves
    // the field alone. A NaN field gives way to the spacing.
    if (longest[v] > 0 && !(longest[v] >= kFineBoundaryShare * sizing.at(points_[v]))) sizes_[v] = longest[v];
  }
}

bool Mesh::is_constraint(Ids3 face) const { return constraints_.contains(sorted3(face)); }

std::optional<std::uint32_t> Mesh::beyond(const Ids3& sorted) const {
  if (const std::uint32_t* b = beyond_.find(sorted)) return *b;
  return std::nullopt;
}

void Mesh::next_stamp() {
  if (++stamp_ == 0) {
    std::fill(store_.stamps.begin(), store_.stamps.end(), 0u);
    stamp_ = 1;
  }
}

std::optional<Point> Mesh::push_direction(std::uint32_t slot) const {
  const Tet4& v = store_.tets[slot];
  std::optional<std::uint32_t> towards;
  for (int k = 0; k < 4; ++k) {
    if (const auto b = beyond(sorted3({v[FACES[k][0]], v[FACES[k][1]], v[FACES[k][2]]}))) {
      if (towards && *towards != *b) return std::nullopt;
      towards = b;
    }
  }
  const auto p = corners(slot);
  Point d{0, 0, 0};
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (!flagged(slot, k)) continue;
    const Point& f0 = p[FACES[k][0]];
    const Point& f1 = p[FACES[k][1]];
    const Point& f2 = p[FACES[k][2]];
    const Point a{f1[0] - f0[0], f1[1] - f0[1], f1[2] - f0[2]};
    const Point b{f2[0] - f0[0], f2[1] - f0[1], f2[2] - f0[2]};
    const Point n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double len = std::fmax(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-300);
    // Turned towards the tetrahedron's fourth vertex.
    const double side = n[0] * (p[k][0] - f0[0]) + n[1] * (p[k][1] - f0[1]) + n[2] * (p[k][2] - f0[2]);
    const double sign = side > 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; ++j) d[j] += sign * n[j] / len;
  }
  const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(dl > 1e-12)) return std::nullopt;
  return Point{d[0] / dl, d[1] / dl, d[2] / dl};
}

std::optional<double> Mesh::badness(std::uint32_t slot, const Sizing& sizing) const {
  const auto m = measure(slot, sizing);
  if (m && m->ratio > kRadiusShare) return m->ratio;
  return std::nullopt;
}

std::optional<Mesh::Measure> Mesh::measure(std::uint32_t slot, const Sizing& sizing) const {
  const Tet4& t = store_.tets[slot];
  const Point& p0 = points_[t[0]];
  const auto c = tet_circumcenter(p0, points_[t[1]], points_[t[2]], points_[t[3]]);
  if (!c) return std::nullopt;
  const double r = std::sqrt(dist2(*c, p0));
  const double field = sizing.at(*c);
  double size = field;
  bool graded = false;
  for (const std::uint32_t v : t) {
    const double s = sizes_[v];
    if (s == std::numeric_limits<double>::infinity()) continue;
    const double asked = s + kBoundaryGrowth * std::sqrt(dist2(*c, points_[v]));
    // A NaN field gives way to any size asked for.
    if (!(asked >= size)) {
      size = asked;
      graded = true;
    }
  }
  // std::fmax(size, 1e-300) without the library call: a NaN size gives the floor.
  return Measure{r / (size > 1e-300 ? size : 1e-300), size, *c, graded};
}

std::pair<bool, std::uint32_t> Mesh::walk(std::uint32_t start, const Point& target) const {
  std::uint32_t steps = 0;
  return walk(start, target, steps);
}

std::pair<bool, std::uint32_t> Mesh::walk(std::uint32_t start, const Point& target, std::uint32_t& steps) const {
  steps = 0;
  const auto c = corners(start);
  Point o;
  for (int k = 0; k < 3; ++k) o[k] = (c[0][k] + c[1][k] + c[2][k] + c[3][k]) / 4.0;
  std::uint32_t t = start, previous = kNone;
  // Every orientation of the walk is taken against the target: those of the faces, and
  // those of the line test, orient(o, target, f, g) = orient(f, g, o, target) (an even
  // reordering). So each corner's difference from the target is formed once per step.
  const Point od = sub(o, target);
  auto through = [&](int k, const Point* q, const Point* qd) {
    const int i0 = FACES[k][0], i1 = FACES[k][1], i2 = FACES[k][2];
    const int a = orient_from_differences(qd[i0], qd[i1], od, q[i0], q[i1], o, target);
    const int b = orient_from_differences(qd[i1], qd[i2], od, q[i1], q[i2], o, target);
    const int d = orient_from_differences(qd[i2], qd[i0], od, q[i2], q[i0], o, target);
    return ((a >= 0 && b >= 0 && d >= 0) || (a <= 0 && b <= 0 && d <= 0)) && (a != 0 || b != 0 || d != 0);
  };
  for (;;) {
    const Tet4& tv = store_.tets[t];
    const Point q[4] = {points_[tv[0]], points_[tv[1]], points_[tv[2]], points_[tv[3]]};
    const Point qd[4] = {sub(q[0], target), sub(q[1], target), sub(q[2], target), sub(q[3], target)};
    auto beyond_face = [&](int k) {
      const int i0 = FACES[k][0], i1 = FACES[k][1], i2 = FACES[k][2];
      return orient_from_differences(qd[i0], qd[i1], qd[i2], q[i0], q[i1], q[i2], target) < 0;
    };
    int crossed = -1;
    if (previous == kNone) {
      for (int k = 0; k < 4 && crossed < 0; ++k) {
        if (beyond_face(k) && through(k, q, qd)) crossed = k;
      }
    } else {
      // The line from o through the target met the face the walk came through, with the
      // target strictly on this side of it; so it leaves this tetrahedron through a face
      // with the target strictly beyond: moving from that meeting point towards the
      // target, the first such face to be reached is reached inside its closed triangle,
      // while every other face is still not passed. Of the faces with the target beyond,
      // the last in order therefore needs no test of its own when the earlier ones fail
      // theirs (and the only one none at all).
      int beyond[3];
      int n = 0;
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t r = store_.nbrs[t][k];
        if (r != kNone && (r >> 2) == previous) continue;
        if (beyond_face(k)) beyond[n++] = k;
      }
      for (int i = 0; i < n && crossed < 0; ++i) {
        if (i + 1 == n || through(beyond[i], q, qd)) crossed = beyond[i];
      }
    }
    if (crossed < 0) return {true, t};
    const std::uint32_t r = store_.nbrs[t][crossed];
    if (flagged(t, static_cast<std::uint32_t>(crossed)) || r == kNone) return {false, t};
    previous = t;
    t = r >> 2;
    if (++steps == 4096) return {false, t};
  }
}

void Mesh::remember_refusal(std::uint32_t slot, std::uint32_t start, std::uint32_t steps) {
  if (steps == 0 && start == slot) {
    cflags_[slot] |= kRefusedInPlace;
    return;
  }
  if (steps != 1) return;
  for (std::uint8_t k = 0; k < 4; ++k) {
    const std::uint32_t r = store_.nbrs[slot][k];
    if (r == kNone || (r >> 2) != start) continue;
    if (refused_apex_.size() < store_.size()) refused_apex_.resize(store_.size());
    cflags_[slot] = static_cast<std::uint8_t>((cflags_[slot] & 15u) | kRefusedAcross | (k << kAcrossShift));
    refused_apex_[slot] = store_.tets[start][3];
    return;
  }
}

std::optional<std::vector<std::uint32_t>> Mesh::insert(std::uint32_t start, const Point& p, double min_dist,
                                                       double min_angle, bool cut_back) {
  if (start >= store_.size() || !store_.alive[start]) {
    throw tolvex::InternalError(tolvex::format("refine: insertion from slot {}, which is not live", start));
  }
  const auto v = static_cast<std::uint32_t>(points_.size());
  points_.push_back(p);
  sizes_.push_back(std::numeric_limits<double>::infinity());
  auto refuse = [&]() -> std::optional<std::vector<std::uint32_t>> {
    points_.pop_back();
    sizes_.pop_back();
    return std::nullopt;
  };
  if (near_corner(start, p, min_dist)) return refuse();

  // A neighbour that fails the in-sphere test once fails it from every side, so it gets a
  // stamp of its own and is tested once.
  next_stamp();
  const std::uint32_t rejected = stamp_;
  next_stamp();
  const std::uint32_t joined = stamp_;
  std::vector<std::uint32_t>& stamps = store_.stamps;
  cavity_.assign(1, start);
  stamps[start] = joined;
  // The border is known face by face as the search goes: a face on the hull or towards a
  // rejected neighbour stays on it, in the order of the cavity and its faces. A boundary
  // triangle is listed from every side the search reaches: the triangles of a sheet inside
  // the region have the region on both sides, and the search may come round the sheet's
  // free edge to the far side of one (see carve).
  boundary_.clear();
  std::size_t held = 0;
  for (std::size_t i = 0; i < cavity_.size(); ++i) {
    const std::uint32_t t = cavity_[i];
    const Tet4 r4 = store_.nbrs[t];
    // The neighbours' stamps and corners are scattered over the store; asking for all four
    // at once overlaps their cache misses, and asking for those of the next cavity
    // tetrahedron too gives them the time of this one's tests to come in.
    for (std::uint32_t k = 0; k < 4; ++k) {
      if (r4[k] == kNone) continue;
      prefetch_for_read(&stamps[r4[k] >> 2]);
      prefetch_for_read(&store_.tets[r4[k] >> 2]);
    }
    if (i + 1 < cavity_.size()) {
      for (const std::uint32_t r : store_.nbrs[cavity_[i + 1]]) {
        if (r == kNone) continue;
        prefetch_for_read(&stamps[r >> 2]);
        prefetch_for_read(&store_.tets[r >> 2]);
      }
    }
    const std::uint8_t flags = cflags_[t];
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t r = r4[k];
      if (r == kNone) {
        boundary_.push_back({t, k});
        continue;
      }
      if ((flags >> k) & 1u) {
        boundary_.push_back({t, k});
        held += 1;
        continue;
      }
      const std::uint32_t n = r >> 2;
      const std::uint32_t s = stamps[n];
      if (s == joined) continue;
      if (s != rejected) {
        const Tet4& q = store_.tets[n];
        if (in_sphere(points_[q[0]], points_[q[1]], points_[q[2]], points_[q[3]], p)) {
          if (near_corner(n, p, min_dist)) return refuse();
          stamps[n] = joined;
          cavity_.push_back(n);
          // Its neighbour references are read when the search comes to it, a few steps on.
          prefetch_for_read(&store_.nbrs[n]);
          continue;
        }
        stamps[n] = rejected;
      }
      boundary_.push_back({t, k});
    }
  }
  const bool both_sides = held > 0 && std::any_of(boundary_.begin(), boundary_.end(), [&](const tets::SlotFace& f) {
    const std::uint32_t r = store_.nbrs[f.slot][f.face];
    return r != kNone && stamps[r >> 2] == joined;
  });
  // The tetrahedra of a constrained fill that its apex search made are constrained
  // Delaunay within the stretch they fill but need not be with the Delaunay ones around
  // it, so that p may lie inside the circumsphere of a tetrahedron and behind a face it
  // shares with one whose circumsphere p lies outside. Such a cavity is not star-shaped
  // from p: it is refused, or with `cut_back` cut back to what p sees.
  const bool hidden = std::any_of(boundary_.begin(), boundary_.end(), [&](const tets::SlotFace& f) {
    const Tet4& tv = store_.tets[f.slot];
    const Point& f0 = points_[tv[FACES[f.face][0]]];
    const Point& f1 = points_[tv[FACES[f.face][1]]];
    const Point& f2 = points_[tv[FACES[f.face][2]]];
    return orient_from_differences(sub(f0, p), sub(f1, p), sub(f2, p), f0, f1, f2, p) <= 0;
  });
  if (hidden && !both_sides && !cut_back) return refuse();
  if ((both_sides || hidden) && !carve(start, p, joined, rejected)) return refuse();
  // Every vertex of the border lies on a cavity tetrahedron and so is far enough already,
  // and p sees every border face from inside.
  if (min_angle > 0) {
    for (const tets::SlotFace& f : boundary_) {
      const Tet4& tv = store_.tets[f.slot];
      const Point& f0 = points_[tv[FACES[f.face][0]]];
      const Point& f1 = points_[tv[FACES[f.face][1]]];
      const Point& f2 = points_[tv[FACES[f.face][2]]];
      if (!(tet_min_dihedral(f0, f1, f2, p) > min_angle)) return refuse();
    }
  }
  std::vector<std::uint32_t> fresh;
  fresh.reserve(boundary_.size());
  store_.cone(boundary_, v, fresh);
  if (cflags_.size() < store_.size()) cflags_.resize(store_.size(), 0);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    // The new tetrahedron's face 3 is the border face it stands on.
    cflags_[fresh[i]] = static_cast<std::uint8_t>(flagged(boundary_[i].slot, boundary_[i].face) ? 8u : 0u);
  }
  for (const std::uint32_t t : cavity_) store_.release(t);
  return fresh;
}

// A cavity that came round the free edge of a sheet inside the region holds both sides of
// one of its triangles, and a cone over its border would drop that triangle from the mesh;
// one that took a tetrahedron beside a stretch that is not Delaunay has a border face that
// p sees from outside, and a cone over it would not be positive. The cavity is cut back
// instead, as an insertion into a constrained Delaunay
// tetrahedralization takes only the tetrahedra that p sees (Shewchuk 1998): a tetrahedron
// leaves it while p does not see one of its border faces strictly from inside, a boundary
// triangle counting as border from each side (so the tetrahedron behind it goes), until p
// sees every border face. A cavity whose every border face p sees from inside is
// star-shaped from p, and the cone fills it with positive tetrahedra.
bool Mesh::carve(std::uint32_t start, const Point& p, std::uint32_t joined, std::uint32_t left) {
  std::vector<std::uint32_t>& stamps = store_.stamps;
  auto on_border = [&](std::uint32_t t, std::uint32_t k) {
    const std::uint32_t r = store_.nbrs[t][k];
    return r == kNone || stamps[r >> 2] != joined || flagged(t, k);
  };
  auto seen = [&](std::uint32_t t, std::uint32_t k) {
    const Tet4& tv = store_.tets[t];
    const Point& f0 = points_[tv[FACES[k][0]]];
    const Point& f1 = points_[tv[FACES[k][1]]];
    const Point& f2 = points_[tv[FACES[k][2]]];
    return orient_from_differences(sub(f0, p), sub(f1, p), sub(f2, p), f0, f1, f2, p) > 0;
  };
  for (bool carved = true; carved;) {
    carved = false;
    for (const std::uint32_t t : cavity_) {
      for (std::uint32_t k = 0; k < 4; ++k) {
        if (!on_border(t, k) || seen(t, k)) continue;
        if (t == start) return false;
        stamps[t] = left;
        carved = true;
        break;
      }
    }
    std::erase_if(cavity_, [&](std::uint32_t t) { return stamps[t] != joined; });
  }
  boundary_.clear();
  for (const std::uint32_t t : cavity_) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      if (on_border(t, k)) boundary_.push_back({t, k});
    }
  }
  return true;
}

std::optional<std::string> Mesh::validate() const {
  if (auto bad = store_.validate()) return bad;
  if (cflags_.size() < store_.size()) return tolvex::format("{} boundary flags for {} slots", cflags_.size(), store_.size());
  for (std::uint32_t s = 0; s < store_.size(); ++s) {
    if (!store_.alive[s]) continue;
    const Tet4& t = store_.tets[s];
    for (std::uint32_t id : t) {
      if (id >= points_.size()) return tolvex::format("tet {} has vertex {} beyond {} points", s, id, points_.size());
    }
    if (orient_inline(points_[t[0]], points_[t[1]], points_[t[2]], points_[t[3]]) <= 0) {
      return tolvex::format("tet {} ({}, {}, {}, {}) is not positive", s, t[0], t[1], t[2], t[3]);
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
      if (flagged(s, k) != is_constraint({t[FACES[k][0]], t[FACES[k][1]], t[FACES[k][2]]})) {
        return tolvex::format("tet {} face {} is flagged {} as a boundary face", s, k, flagged(s, k));
      }
    }
    if (cflags_[s] & kRefusedAcross) {
      const std::uint32_t k = cflags_[s] >> kAcrossShift;
      if (flagged(s, k) || store_.nbrs[s][k] == kNone) {
        return tolvex::format("tet {} remembers a refusal across face {}, which it cannot walk through", s, k);
      }
    }
  }
  return std::nullopt;
}

Refined refine(std::span<const Tet4> tets, std::span<const Point> points, std::span<const Ids3> faces,
               std::span<const std::uint32_t> beyond, const DomainTree& tree, double cap, std::uint64_t limit,
               Tagged tagged) {
  return refine_remembering(tets, points, faces, beyond, tree, cap, limit, true, tagged);
}

Refined refine_remembering(std::span<const Tet4> tets, std::span<const Point> points, std::span<const Ids3> faces,
                           std::span<const std::uint32_t> beyond, const DomainTree& tree, double cap,
                           std::uint64_t limit, bool remember, Tagged tagged) {
  if (!tagged.points.empty() && (points.size() > tagged.tag || tagged.tag >= kNewTag ||
                                 tagged.points.size() > std::size_t{kNewTag - tagged.tag})) {
    throw tolvex::InternalError(tolvex::format("refine: {} points tagged from {} after {} shared ones",
                                               tagged.points.size(), tagged.tag, points.size()));
  }
  auto known = [&](std::uint32_t v) {
    return v < points.size() || (v >= tagged.tag && v - tagged.tag < tagged.points.size());
  };
  auto at = [&](std::uint32_t v) -> const Point& {
    return v < points.size() ? points[v] : tagged.points[v - tagged.tag];
  };
  // Local numbers: the region's vertices ascending.
  std::vector<std::uint32_t> verts;
  verts.reserve(tets.size() * 4);
  for (const Tet4& t : tets) {
    for (std::uint32_t v : t) {
      if (!known(v)) throw tolvex::InternalError(tolvex::format("refine: vertex {} beyond {} points", v, points.size()));
      verts.push_back(v);
    }
  }
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  const std::size_t n0 = verts.size();
  if (n0 >= kNewTag) throw tolvex::InternalError(tolvex::format("refine: {} vertices exceed the id range", n0));
  auto local = [&](std::uint32_t id) {
    const auto it = std::lower_bound(verts.begin(), verts.end(), id);
    if (it == verts.end() || *it != id) {
      throw tolvex::InternalError(tolvex::format("refine: boundary vertex {} is no vertex of the region's tets", id));
    }
    return static_cast<std::uint32_t>(it - verts.begin());
  };
  std::vector<Point> coords;
  coords.reserve(n0);
  for (std::uint32_t id : verts) coords.push_back(at(id));
  std::vector<Tet4> ltets(tets.size());
  for (std::size_t i = 0; i < tets.size(); ++i) {
    for (int j = 0; j < 4; ++j) ltets[i][j] = local(tets[i][j]);
  }
  std::vector<Ids3> lfaces(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (int j = 0; j < 3; ++j) lfaces[i][j] = local(faces[i][j]);
  }
  Mesh mesh(std::move(coords), ltets, lfaces, beyond);
  // The box of the region's vertices, over which the reader copies the sizing tree.
  Point lo = mesh.points().empty() ? Point{0, 0, 0} : mesh.points().front(), hi = lo;
  for (const Point& q : mesh.points()) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], q[k]);
      hi[k] = std::fmax(hi[k], q[k]);
    }
  }
  const Sizing sizing(tree, cap, lo, hi);
  mesh.grade_from_fine_boundary(lfaces, sizing);
  std::uint64_t inserted = 0;

  // Pass 1: circumcentres of tetrahedra too large for the field, worst first (equal
  // ratios: the greater slot first).
  BadQueue heap;
  // Per slot, the circumcentre of the tetrahedron in it and the target size there (a NaN
  // centre when it has none). Most entries that come up name a slot whose tetrahedron has
  // gone and whose slot a later one has taken; that one is tried instead, and its centre
  // and size were found when it was made.
  struct Centre {
    Point c;
    double size;
    bool graded;
  };
  std::vector<Centre> centre_of(mesh.store().size());
  auto push = [&](std::uint32_t t) {
    if (t >= centre_of.size()) centre_of.resize(std::max<std::size_t>(t + 1, centre_of.size() * 2));
    const auto m = mesh.measure(t, sizing);
    if (!m) {
      centre_of[t].c[0] = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    centre_of[t] = {m->centre, m->size, m->graded};
    if (m->ratio > kRadiusShare) heap.push(m->ratio, t);
  };
  for (std::uint32_t t = 0; t < mesh.store().size(); ++t) push(t);
  while (!heap.empty()) {
    const BadQueue::Entry top = heap.pop();
    // The entries that come up next name scattered slots: their data are asked for some
    // pops ahead, their corners a few pops ahead, once the data have come in.
    if (const auto far = heap.peek(kPrefetchData)) {
      mesh.prefetch(*far);
      if (*far < centre_of.size()) prefetch_for_read(&centre_of[*far]);
    }
    if (const auto near = heap.peek(kPrefetchCorners)) mesh.prefetch_corners(*near);
    if (inserted >= limit) break;
    if (!mesh.store().alive[top.slot]) continue;
    if (remember && mesh.refused_before(top.slot)) continue;
    const Centre& centre = centre_of[top.slot];
    if (centre.c[0] != centre.c[0]) continue;
    const Point c = centre.c;
    const double min_dist = kRadiusShare * centre.size;
    std::uint32_t steps = 0;
    const auto [found, s] = mesh.walk(top.slot, c, steps);
    if (!found) continue;
    if (remember && mesh.near_corner(s, c, min_dist)) {
      mesh.remember_refusal(top.slot, s, steps);
      continue;
    }
    // A tetrahedron far over its size is split though its cavity must be cut back: where
    // a constrained fill's searches left a stretch that is not Delaunay on a ball's
    // boundary, every point of the first rounds had the whole region in its cavity and
    // was refused. A ball dented by a lens refused 38 000 points, each after a cavity of
    // nine thousand tetrahedra, for half a minute, and kept its first tetrahedra, edges
    // ten times the size long, under 2 degrees. Points refused beside such a stretch
    // otherwise are at most a little over the size, and are left as they were.
    const double radius = std::sqrt(dist2(c, mesh.points()[mesh.store().tets[top.slot][0]]));
    const auto fresh = mesh.insert(s, c, min_dist, 0.0, radius > kCutBackShare * centre.size);
    if (!fresh) continue;
    ++inserted;
    // The point passes on the size its corners asked for, so that the inside keeps
    // growing from a fine boundary at the same rate.
    if (centre.graded) mesh.set_vertex_size(static_cast<std::uint32_t>(mesh.points().size() - 1), centre.size);
    for (std::uint32_t t : *fresh) push(t);
  }

  // Pass 2: slivers among the first vertices, one point each near the centroid, pushed
  // away from the boundary triangles they stand on.
  std::vector<std::uint32_t> slivers;
  for (std::uint32_t t = 0; t < mesh.store().size(); ++t) {
    if (!mesh.store().alive[t]) continue;
    const Tet4& v = mesh.store().tets[t];
    if (v[0] >= n0 || v[1] >= n0 || v[2] >= n0 || v[3] >= n0) continue;
    const auto p = mesh.corners(t);
    if (tet_min_dihedral(p[0], p[1], p[2], p[3]) < kSliverAngle) slivers.push_back(t);
  }
  for (const std::uint32_t t : slivers) {
    if (inserted >= limit) break;
    if (!mesh.store().alive[t]) continue;
    const auto u = mesh.push_direction(t);
    if (!u) continue;
    const auto p = mesh.corners(t);
    double shortest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) shortest = std::fmin(shortest, dist2(p[i], p[j]));
    }
    const double L = std::sqrt(shortest);
    Point g;
    for (int k = 0; k < 3; ++k) g[k] = (p[0][k] + p[1][k] + p[2][k] + p[3][k]) / 4.0;
    const double md = tet_min_dihedral(p[0], p[1], p[2], p[3]);
    const double angle = std::fmin(2.0 * md, kSliverAngle);
    const double h = sizing.at(g);
    bool done = false;
    for (double share : {0.5, 0.3, 0.8}) {
      const Point q{g[0] + share * h * (*u)[0], g[1] + share * h * (*u)[1], g[2] + share * h * (*u)[2]};
      const auto [found, s] = mesh.walk(t, q);
      if (found && mesh.insert(s, q, 0.2 * h, angle)) {
        done = true;
        break;
      }
    }
    if (!done) done = mesh.insert(t, g, 0.2 * L, angle).has_value();
    inserted += done;
  }

  Refined out;
  out.new_points.assign(mesh.points().begin() + static_cast<std::ptrdiff_t>(n0), mesh.points().end());
  const auto& store = mesh.store();
  for (std::uint32_t s = 0; s < store.size(); ++s) {
    if (!store.alive[s]) continue;
    Tet4 t = store.tets[s];
    for (std::uint32_t& id : t) id = id < n0 ? verts[id] : kNewTag + (id - static_cast<std::uint32_t>(n0));
    out.tets.push_back(t);
  }
  return out;
}

}  // namespace tolvex::tet::volume
