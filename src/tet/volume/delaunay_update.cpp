// Bringing a kept Delaunay tetrahedralization up to date with a changed point set: each
// removed vertex's star is re-filled with the tetrahedra of the Delaunay tetrahedralization
// of its link that conflict with the vertex (Devillers 2002), then new points are inserted.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/predicates.hpp"
#include "tet/volume/delaunay.hpp"

namespace tolvex::tet::volume::delaunay {

using tets::FACES;
using tets::kNone;

namespace {

struct FaceKey {
  std::array<std::uint32_t, 3> v;
  bool operator==(const FaceKey&) const = default;
};

struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    std::uint64_t h = (std::uint64_t{k.v[0]} << 32 | k.v[1]) ^ (std::uint64_t{k.v[2]} * 0x9e3779b97f4a7c15ULL);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

FaceKey sorted_face(const Tet& t, int k) {
  FaceKey key{{t[FACES[k][0]], t[FACES[k][1]], t[FACES[k][2]]}};
  std::sort(key.v.begin(), key.v.end());
  return key;
}

}  // namespace

void Delaunay::remove_vertex(std::uint32_t v) {
  const std::uint32_t t0 = locate(v);
  const Tet& first = store.tets[t0];
  // A vertex in no live tetrahedron (an input duplicate whose place a later equal point
  // took) has no star: re-filling one around the tetrahedron the walk found would
  // release it and leave a hole.
  if (!store.alive[t0] || std::find(first.begin(), first.end(), v) == first.end()) return;

  const Point p = points[v];
  next_stamp();
  cavity.clear();
  cavity.push_back(t0);
  store.stamps[t0] = stamp;
  std::unordered_map<FaceKey, std::uint32_t, FaceKeyHash> link;
  std::vector<std::uint32_t> link_vertices;
  for (std::size_t i = 0; i < cavity.size(); ++i) {
    const std::uint32_t t = cavity[i];
    const Tet tv = store.tets[t];
    for (int k = 0; k < 4; ++k) {
      if (tv[k] == v) {
        link.emplace(sorted_face(tv, k), store.nbrs[t][k]);
        for (int j : FACES[k]) link_vertices.push_back(tv[j]);
        continue;
      }
      const std::uint32_t r = store.nbrs[t][k];
      if (r == kNone || store.stamps[r >> 2] == stamp) continue;
      store.stamps[r >> 2] = stamp;
      cavity.push_back(r >> 2);
    }
  }
  std::sort(link_vertices.begin(), link_vertices.end());
  link_vertices.erase(std::unique(link_vertices.begin(), link_vertices.end()), link_vertices.end());

  std::vector<Point> link_points;
  link_points.reserve(link_vertices.size());
  for (std::uint32_t id : link_vertices) link_points.push_back(points[id]);
  std::vector<Tet> kept;
  for (const Tet& t : Delaunay(link_points).tets()) {
    const Tet mapped{link_vertices[t[0]], link_vertices[t[1]], link_vertices[t[2]], link_vertices[t[3]]};
    const std::array<Point, 4> c{points[mapped[0]], points[mapped[1]], points[mapped[2]], points[mapped[3]]};
    if (predicates::inside(c, p)) kept.push_back(mapped);
  }
  if (kept.empty()) throw tolvex::InternalError(tolvex::format("delaunay update: no tetrahedron fills the star of {}", v));

  for (const std::uint32_t t : cavity) store.release(t);
  std::unordered_map<FaceKey, std::uint32_t, FaceKeyHash> inner;
  std::size_t link_used = 0;
  std::uint32_t slot = kNone;
  for (const Tet& t : kept) {
    slot = store.alloc(t);
    for (int k = 0; k < 4; ++k) {
      const FaceKey key = sorted_face(t, k);
      const std::uint32_t r = slot * 4 + static_cast<std::uint32_t>(k);
      if (auto it = link.find(key); it != link.end()) {
        const std::uint32_t o = it->second;
        store.nbrs[slot][k] = o;
        if (o != kNone) store.nbrs[o >> 2][o & 3] = r;
        ++link_used;
      } else if (auto jt = inner.find(key); jt != inner.end()) {
        const std::uint32_t q = jt->second;
        store.nbrs[slot][k] = q;
        store.nbrs[q >> 2][q & 3] = r;
        inner.erase(jt);
      } else {
        inner.emplace(key, r);
      }
    }
  }
  // The kept tetrahedra must tile the star exactly: every link face used once and every
  // inner face paired. Anything else would leave a hole or an overlap.
  if (!inner.empty() || link_used != link.size()) {
    throw tolvex::InternalError(tolvex::format("delaunay update: the re-filled star of vertex {} does not match its link", v));
  }
  last = slot;
}

void Delaunay::update(std::span<const std::uint32_t> gone, std::span<const Point> added) {
  if (points.size() < 4) throw tolvex::InternalError("delaunay update: the point list lacks the super vertices");
  const std::size_t n_old = points.size() - 4;
  for (std::size_t i = 0; i < gone.size(); ++i) {
    if (gone[i] >= n_old || (i > 0 && gone[i] < gone[i - 1])) {
      throw tolvex::InternalError(
          tolvex::format("delaunay update: gone index {} out of order or beyond {} points", gone[i], n_old));
    }
  }
  for (std::size_t i = 0; i < added.size(); ++i) {
    const Point& p = added[i];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      throw tolvex::InternalError(
          tolvex::format("delaunay update: new point {} is not finite: ({:?}, {:?}, {:?})", i, p[0], p[1], p[2]));
    }
  }

  // Checked before anything changes, so that a refused update leaves the record intact.
  std::size_t distinct_gone = 0;
  for (std::size_t i = 0; i < gone.size(); ++i) distinct_gone += (i == 0 || gone[i] != gone[i - 1]);
  check_point_count(n_old - distinct_gone + added.size());

  for (const std::uint32_t i : gone) remove_vertex(i + 4);

  // Compaction: survivors keep their relative order.
  std::vector<std::uint32_t> map(n_old, kNone);
  std::size_t gi = 0;
  std::uint32_t next = 0;
  std::vector<Point> kept_points(points.begin(), points.begin() + 4);
  for (std::size_t i = 0; i < n_old; ++i) {
    while (gi < gone.size() && gone[gi] < i) ++gi;
    if (gi < gone.size() && gone[gi] == i) continue;
    map[i] = next++;
    kept_points.push_back(points[i + 4]);
  }
  points = std::move(kept_points);
  for (std::size_t s = 0; s < store.size(); ++s) {
    if (!store.alive[s]) continue;
    for (std::uint32_t& id : store.tets[s]) {
      if (id < 4) continue;
      const std::uint32_t m = map[id - 4];
      if (m == kNone) {
        throw tolvex::InternalError(tolvex::format("delaunay update: live tet {} keeps removed vertex {}", s, id));
      }
      id = m + 4;
    }
  }

  const auto base = static_cast<std::uint32_t>(points.size());
  points.insert(points.end(), added.begin(), added.end());
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    keyed[i] = {morton_key(added[i], box_min, box_max), static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end());
  for (const auto& [key, i] : keyed) insert(base + i);
}

}  // namespace tolvex::tet::volume::delaunay
