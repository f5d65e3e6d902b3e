// Bringing a kept Delaunay tetrahedralization up to date with a changed point set: each
// removed vertex's star is re-filled with the tetrahedra of the Delaunay tetrahedralization
// of its link that conflict with the vertex (Devillers 2002), then new points are inserted.

#include <algorithm>
#include <expected>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/predicates.hpp"
#include "tet/volume/delaunay.hpp"
#include "tet/volume/delaunay_internal.hpp"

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

bool Delaunay::remove_vertex(std::uint32_t v) {
  const std::uint32_t t0 = locate(v);
  const Tet& first = store.tets[t0];
  // A vertex in no live tetrahedron (an input duplicate whose place a later equal point
  // took) has no star: re-filling one around the tetrahedron the walk found would
  // release it and leave a hole.
  if (!store.alive[t0] || std::find(first.begin(), first.end(), v) == first.end()) return false;

  const Point p = points[v];
  next_stamp();
  cavity.clear();
  cavity.push_back(t0);
  store.stamps[t0] = stamp;
  // Per link face: the reference across it and the attempt that last used it.
  struct LinkFace {
    std::uint32_t ref;
    std::uint32_t used;
  };
  std::unordered_map<FaceKey, LinkFace, FaceKeyHash> link;
  std::vector<std::uint32_t> link_vertices;
  for (std::size_t i = 0; i < cavity.size(); ++i) {
    const std::uint32_t t = cavity[i];
    const Tet tv = store.tets[t];
    for (int k = 0; k < 4; ++k) {
      if (tv[k] == v) {
        link.emplace(sorted_face(tv, k), LinkFace{store.nbrs[t][k], 0});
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
  constexpr double big = std::numeric_limits<double>::max();
  Point lo{big, big, big}, hi{-big, -big, -big};
  for (const Point& q : link_points) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], q[a]);
      hi[a] = std::fmax(hi[a], q[a]);
    }
  }

  // The star is re-filled with the tetrahedra of the link's Delaunay tetrahedralization
  // whose circumspheres hold v (Devillers 2002). That tetrahedralization is built inside
  // an enclosing tetrahedron of its own, which drops every tetrahedron whose circumsphere
  // holds one of its corners, and a filling tetrahedron can have an arbitrarily large
  // circumsphere (four link vertices near one plane that v lies just off), so the usual
  // margin is not enough for every star. What comes out is always a set of true Delaunay
  // tetrahedra of the link, a subset of the true filling, and it is all of it exactly
  // when every link face is used once and every inner face is paired (a proper subset
  // leaves a face unpaired where it meets the rest). Until then the corners move out.
  std::vector<Tet> kept;
  // Per face of a kept tetrahedron: the outside reference when it is a link face (with
  // is_link set), else the position kept index * 4 + face of its partner.
  std::vector<std::uint32_t> across;
  std::vector<std::uint8_t> is_link;
  double margin = kSuperMargin;
  for (std::uint32_t attempt = 1;; ++attempt) {
    kept.clear();
    for (const Tet& t : Delaunay(link_points, margin).tets()) {
      const Tet mapped{link_vertices[t[0]], link_vertices[t[1]], link_vertices[t[2]], link_vertices[t[3]]};
      const std::array<Point, 4> c{points[mapped[0]], points[mapped[1]], points[mapped[2]], points[mapped[3]]};
      if (predicates::inside(c, p)) kept.push_back(mapped);
    }
    across.assign(kept.size() * 4, kNone);
    is_link.assign(kept.size() * 4, 0);
    std::unordered_map<FaceKey, std::uint32_t, FaceKeyHash> inner;
    std::size_t link_used = 0;
    bool tiles = !kept.empty();
    for (std::uint32_t i = 0; i < kept.size() && tiles; ++i) {
      for (std::uint32_t k = 0; k < 4; ++k) {
        const FaceKey key = sorted_face(kept[i], static_cast<int>(k));
        const std::uint32_t r = i * 4 + k;
        if (auto it = link.find(key); it != link.end()) {
          tiles = it->second.used != attempt;
          it->second.used = attempt;
          across[r] = it->second.ref;
          is_link[r] = 1;
          ++link_used;
        } else if (auto jt = inner.find(key); jt != inner.end()) {
          across[r] = jt->second;
          across[jt->second] = r;
          inner.erase(jt);
        } else {
          inner.emplace(key, r);
        }
      }
    }
    if (tiles && inner.empty() && link_used == link.size()) break;
    // Circumspheres through finite points are finite, so a large enough margin holds
    // them all; one that no reasonable margin holds means the store around v was not
    // Delaunay. The cap keeps the corners far from overflowing the predicates.
    margin *= 16;
    bool finite = margin <= 0x1p100;
    for (const Point& q : super_tetrahedron(lo, hi, margin)) {
      finite = finite && std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
    }
    if (!finite) {
      throw tolvex::InternalError(
          kept.empty() ? tolvex::format("delaunay update: no tetrahedron fills the star of {}", v)
                       : tolvex::format("delaunay update: the re-filled star of vertex {} does not match its link", v));
    }
  }

  for (const std::uint32_t t : cavity) store.release(t);
  std::vector<std::uint32_t> slots(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) slots[i] = store.alloc(kept[i]);
  for (std::uint32_t i = 0; i < kept.size(); ++i) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t a = across[i * 4 + k];
      const std::uint32_t r = slots[i] * 4 + k;
      if (is_link[i * 4 + k]) {
        store.nbrs[slots[i]][k] = a;
        if (a != kNone) store.nbrs[a >> 2][a & 3] = r;
      } else {
        store.nbrs[slots[i]][k] = slots[a >> 2] * 4 + (a & 3);
      }
    }
  }
  last = slots.back();
  return true;
}

std::expected<void, tolvex::Error> Delaunay::update(std::span<const std::uint32_t> gone, std::span<const Point> added) {
  if (points.size() < 4) throw tolvex::InternalError("delaunay update: the point list lacks the super vertices");
  const std::size_t n_old = points.size() - 4;
  for (std::size_t i = 0; i < gone.size(); ++i) {
    if (gone[i] >= n_old || (i > 0 && gone[i] < gone[i - 1])) {
      throw tolvex::InternalError(
          tolvex::format("delaunay update: gone index {} out of order or beyond {} points", gone[i], n_old));
    }
  }
  if (auto bad = out_of_range(added, "new point")) return std::unexpected(std::move(*bad));
  // Insertions start inside the enclosing tetrahedron of the first build; a point beyond
  // it would be found outside only after the removals had changed the record.
  for (std::size_t i = 0; i < added.size(); ++i) {
    const Point p = without_negative_zero(added[i]);
    const bool positive = predicates::orient(points[0], points[1], points[2], points[3]) > 0;
    for (int k = 0; k < 4; ++k) {
      const auto& f = FACES[k];
      int o = predicates::orient(points[f[0]], points[f[1]], points[f[2]], p);
      if (!positive) o = -o;
      if (o < 0) {
        return tolvex::invalid(tolvex::format(
            "delaunay: new point {} ({:?}, {:?}, {:?}) lies outside the enclosing tetrahedron of the first build", i,
            p[0], p[1], p[2]));
      }
    }
  }

  // Checked before anything changes, so that a refused update leaves the record intact.
  std::size_t distinct_gone = 0;
  for (std::size_t i = 0; i < gone.size(); ++i) distinct_gone += (i == 0 || gone[i] != gone[i - 1]);
  check_point_count(n_old - distinct_gone + added.size());

  // Where a removed vertex had input duplicates that stay (earlier copies whose place it
  // took, in no tetrahedron), the place is now empty although the point set still holds
  // it; a fresh build would show the last surviving copy there.
  std::vector<Point> vacated;
  for (const std::uint32_t i : gone) {
    if (remove_vertex(i + 4)) vacated.push_back(points[i + 4]);
  }
  std::sort(vacated.begin(), vacated.end());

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
  std::vector<std::uint8_t> in_mesh(vacated.empty() ? 0 : next, 0);
  for (std::size_t s = 0; s < store.size(); ++s) {
    if (!store.alive[s]) continue;
    for (std::uint32_t& id : store.tets[s]) {
      if (id < 4) continue;
      const std::uint32_t m = map[id - 4];
      if (m == kNone) {
        throw tolvex::InternalError(tolvex::format("delaunay update: live tet {} keeps removed vertex {}", s, id));
      }
      id = m + 4;
      if (!in_mesh.empty()) in_mesh[m] = 1;
    }
  }
  // The surviving copies at an emptied place go back in ascending order, so that the last
  // one keeps the place, as in a fresh build.
  for (std::uint32_t m = 0; m < in_mesh.size(); ++m) {
    if (!in_mesh[m] && std::binary_search(vacated.begin(), vacated.end(), points[m + 4])) insert(m + 4);
  }

  const auto base = static_cast<std::uint32_t>(points.size());
  for (const Point& p : added) points.push_back(without_negative_zero(p));
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    keyed[i] = {morton_key(points[base + i], box_min, box_max), static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end());
  for (const auto& [key, i] : keyed) insert(base + i);
  return {};
}

}  // namespace tolvex::tet::volume::delaunay
