#include "tet/finish/contact.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace tolvex::tet::finish::contact {

namespace {

using Triple = std::array<std::uint32_t, 3>;
using Tet = std::array<std::uint32_t, 4>;

constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
// -cos 30°: two interfaces face each other when their normals are within 30 degrees of
// opposite.
constexpr double kFacing = -0.8660254037844387;

// The faces of a tetrahedron (c0, c1, c2, c3) in this module's numbering: face j lies
// opposite corner j, its corners in this order.
constexpr std::array<std::array<int, 3>, 4> kFaceCorners{{{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}}};

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

struct TripleHash {
  std::size_t operator()(const Triple& k) const noexcept {
    return static_cast<std::size_t>(mix((std::uint64_t{k[0]} << 32 | k[1]) ^ mix(k[2])));
  }
};

Triple sorted(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  Triple t{a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

Triple face_of(const Tet& t, int j) {
  const auto& k = kFaceCorners[static_cast<std::size_t>(j)];
  return {t[k[0]], t[k[1]], t[k[2]]};
}

// The regions next to each point, 0 left out, ascending: one run of a flat list per point.
struct PointRegions {
  std::vector<std::uint64_t> start;  // n + 1 offsets
  std::vector<std::uint32_t> regions;

  std::span<const std::uint32_t> at(std::uint32_t p) const {
    return std::span(regions).subspan(start[p], start[p + 1] - start[p]);
  }
};

PointRegions point_regions(std::size_t n, const brep::Brep& brep, std::span<const PointClass> classes) {
  constexpr std::size_t kChunk = 4096;
  struct Piece {
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> regions;
  };
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  auto pieces = parallel_map(chunks, [&](std::size_t ci) {
    Piece piece;
    std::vector<std::uint32_t> buf;
    auto face = [&](std::uint32_t f) {
      const brep::Face& mf = checked(brep.faces, f);
      buf.push_back(mf.region_front);
      buf.push_back(mf.region_back);
    };
    for (std::size_t p = ci * kChunk; p < std::min(n, (ci + 1) * kChunk); ++p) {
      buf.clear();
      const PointClass c = p < classes.size() ? classes[p] : PointClass::interior();
      switch (c.kind) {
        case PointClass::Vertex:
          for (brep::FaceId f : checked(brep.vertices, c.id).faces) face(f);
          break;
        case PointClass::Edge:
          for (brep::CoEdgeId co : checked(brep.edges, c.id).coedges) face(checked(brep.coedges, co).face);
          break;
        case PointClass::Face:
          face(c.id);
          break;
        default:
          break;
      }
      std::erase(buf, 0u);
      std::sort(buf.begin(), buf.end());
      buf.erase(std::unique(buf.begin(), buf.end()), buf.end());
      piece.counts.push_back(static_cast<std::uint32_t>(buf.size()));
      piece.regions.insert(piece.regions.end(), buf.begin(), buf.end());
    }
    return piece;
  });
  PointRegions out;
  out.start.reserve(n + 1);
  out.start.push_back(0);
  for (const Piece& piece : pieces) {
    for (std::uint32_t c : piece.counts) out.start.push_back(out.start.back() + c);
    out.regions.insert(out.regions.end(), piece.regions.begin(), piece.regions.end());
  }
  return out;
}

bool contains(std::span<const std::uint32_t> list, std::uint32_t r) {
  return std::binary_search(list.begin(), list.end(), r);
}

// Interface normals are keyed by (point, region, other region).
struct SideKey {
  std::uint32_t point = 0;
  std::uint32_t region = 0;
  std::uint32_t other = 0;
  friend bool operator==(const SideKey&, const SideKey&) = default;
};
struct SideHash {
  std::size_t operator()(const SideKey& k) const noexcept {
    return static_cast<std::size_t>(mix((std::uint64_t{k.point} << 32 | k.region) ^ mix(k.other)));
  }
};

struct Gap {
  bool seed = false;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

class Filler {
 public:
  Filler(const Complex& complex, const PointRegions& regions) : c_(complex), pr_(regions) {}

  bool in_zone(std::size_t t) const {
    const std::uint32_t e = c_.tet_regions[t];
    for (std::uint32_t v : c_.tets[t]) {
      const auto list = pr_.at(v);
      if (std::all_of(list.begin(), list.end(), [&](std::uint32_t r) { return r == e; })) return false;
    }
    return true;
  }

  void add_normals() {
    for (const Face& f : c_.faces) {
      const auto [r0, r1] = f.regions;
      if (r0 == r1) continue;
      const auto& a = checked(c_.points, f.vertices[0]);
      const auto& b = checked(c_.points, f.vertices[1]);
      const auto& c = checked(c_.points, f.vertices[2]);
      const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const Point v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      for (std::uint32_t w : f.vertices) {
        Point& into = normals_[{w, r0, r1}];
        Point& back = normals_[{w, r1, r0}];
        for (int k = 0; k < 3; ++k) {
          into[k] += n[k];
          back[k] -= n[k];
        }
      }
    }
  }

  std::optional<Gap> gap(std::size_t t) const {
    const std::uint32_t e = c_.tet_regions[t];
    const Tet& k = c_.tets[t];
    std::array<std::vector<std::uint32_t>, 4> others;
    for (int i = 0; i < 4; ++i) {
      for (std::uint32_t r : pr_.at(k[i])) {
        if (r != e) others[i].push_back(r);
      }
      if (others[i].empty()) return std::nullopt;
    }
    // Against one region with all four corners: a boundary layer, not a gap.
    for (std::uint32_t r : others[0]) {
      if (contains(others[1], r) && contains(others[2], r) && contains(others[3], r)) return std::nullopt;
    }
    std::vector<std::uint32_t> all;
    for (const auto& o : others) all.insert(all.end(), o.begin(), o.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    Gap g{false, all[0], all[1]};
    for (int i = 0; i < 4 && !g.seed; ++i) {
      if (!contains(others[i], g.low) || !contains(others[i], g.high)) continue;
      const auto nl = normals_.find({k[i], e, g.low});
      const auto nh = normals_.find({k[i], e, g.high});
      if (nl == normals_.end() || nh == normals_.end()) continue;
      const Point& a = nl->second;
      const Point& b = nh->second;
      const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
      if (!(la > 0) || !(lb > 0)) continue;
      const double cosine = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
      g.seed = cosine < kFacing;
    }
    return g;
  }

 private:
  const Complex& c_;
  const PointRegions& pr_;
  // Looked up only; each entry sums its faces in face order.
  std::unordered_map<SideKey, Point, SideHash> normals_;
};

}  // namespace

std::pair<std::size_t, std::vector<std::uint64_t>> fill(Complex& complex, const brep::Brep& brep,
                                                        std::span<const PointClass> classes) {
  const std::size_t nt = complex.tets.size();
  if (complex.tet_regions.size() != nt) throw InternalError("contact: tetrahedron regions and tetrahedra differ in number");
  for (const Tet& t : complex.tets) {
    for (std::uint32_t v : t) checked(complex.points, v);
  }
  const PointRegions pr = point_regions(complex.points.size(), brep, classes);
  Filler filler(complex, pr);

  // A run without contact leaves here, before any map is built.
  std::atomic<bool> any{false};
  parallel_for(nt, [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e && !any.load(std::memory_order_relaxed); ++t) {
      if (filler.in_zone(t)) any.store(true, std::memory_order_relaxed);
    }
  }, 4096);
  if (!any.load()) return {0, {}};

  filler.add_normals();

  std::unordered_map<Triple, std::array<std::uint32_t, 2>, TripleHash> zone_faces;
  std::vector<std::uint8_t> zone(nt, 0);
  for (std::size_t t = 0; t < nt; ++t) {
    if (!filler.in_zone(t)) continue;
    zone[t] = 1;
    for (int j = 0; j < 4; ++j) {
      const Triple f = face_of(complex.tets[t], j);
      auto [it, fresh] = zone_faces.try_emplace(sorted(f[0], f[1], f[2]), std::array<std::uint32_t, 2>{kEmpty, kEmpty});
      (it->second[0] == kEmpty ? it->second[0] : it->second[1]) = static_cast<std::uint32_t>(t);
    }
  }

  std::vector<std::uint32_t> new_regions = complex.tet_regions;
  std::vector<std::uint32_t> moved;
  std::vector<std::uint8_t> visited(nt, 0);
  std::vector<std::uint32_t> stack;
  for (std::size_t t = 0; t < nt; ++t) {
    if (!zone[t] || visited[t]) continue;
    const auto g = filler.gap(t);
    if (!g || !g->seed) continue;
    visited[t] = 1;
    const std::uint32_t region = complex.tet_regions[t];
    stack.assign(1, static_cast<std::uint32_t>(t));
    while (!stack.empty()) {
      const std::uint32_t u = stack.back();
      stack.pop_back();
      new_regions[u] = g->low;
      moved.push_back(u);
      for (int j = 0; j < 4; ++j) {
        const Triple f = face_of(complex.tets[u], j);
        const auto it = zone_faces.find(sorted(f[0], f[1], f[2]));
        if (it == zone_faces.end()) continue;
        for (std::uint32_t x : it->second) {
          if (x == kEmpty || x == u || complex.tet_regions[x] != region || visited[x]) continue;
          const auto gx = filler.gap(x);
          if (!gx || gx->low != g->low || gx->high != g->high) continue;
          visited[x] = 1;
          stack.push_back(x);
        }
      }
    }
  }
  if (moved.empty()) return {0, {}};

  // Incidence only around the moved tetrahedra.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> vertex_tets;
  for (std::uint32_t u : moved) {
    for (std::uint32_t v : complex.tets[u]) vertex_tets.try_emplace(v);
  }
  for (std::size_t t = 0; t < nt; ++t) {
    for (std::uint32_t v : complex.tets[t]) {
      if (auto it = vertex_tets.find(v); it != vertex_tets.end()) it->second.push_back(static_cast<std::uint32_t>(t));
    }
  }
  std::unordered_map<Triple, std::size_t, TripleHash> face_index;
  for (std::size_t f = 0; f < complex.faces.size(); ++f) {
    const auto& v = complex.faces[f].vertices;
    face_index[sorted(v[0], v[1], v[2])] = f;
  }

  struct Made {
    Face face;
    bool fresh = false;
  };
  std::vector<Made> made;
  std::vector<std::uint8_t> stale(complex.faces.size(), 0);
  std::unordered_set<Triple, TripleHash> handled;
  auto model_regions = [&](std::uint32_t a, std::uint32_t r_u, std::uint32_t r_n) -> std::uint32_t {
    if (a >= classes.size() || classes[a].kind != PointClass::Face) return kNoId;
    const brep::Face& f = checked(brep.faces, classes[a].id);
    auto on = [&](std::uint32_t r) { return f.region_front == r || f.region_back == r; };
    return on(r_u) && on(r_n) ? classes[a].id : kNoId;
  };
  for (std::uint32_t u : moved) {
    const Tet& k = complex.tets[u];
    for (int j = 0; j < 4; ++j) {
      const Triple f = face_of(k, j);
      const std::uint32_t a = f[0], b = f[1], c = f[2];
      const Triple key = sorted(a, b, c);
      if (!handled.insert(key).second) continue;
      const auto inc = vertex_tets.find(a);
      if (inc == vertex_tets.end()) throw InternalError("contact: a moved corner has no incidence");
      std::uint32_t r_n = 0;
      for (std::uint32_t x : inc->second) {
        if (x == u) continue;
        const Tet& o = complex.tets[x];
        auto has = [&](std::uint32_t v) { return std::find(o.begin(), o.end(), v) != o.end(); };
        if (has(a) && has(b) && has(c)) {
          r_n = new_regions[x];
          break;
        }
      }
      const std::uint32_t r_u = new_regions[u];
      std::uint32_t label = kNoId;
      bool fresh = true;
      if (auto it = face_index.find(key); it != face_index.end()) {
        const Face& old = complex.faces[it->second];
        if (old.regions[0] == old.regions[1]) continue;
        stale[it->second] = 1;
        label = old.label;
        fresh = false;
      }
      if (r_u == r_n) continue;
      const Point& pa = complex.points[a];
      const Point& pb = complex.points[b];
      const Point& pc = complex.points[c];
      const Point& apex = complex.points[k[static_cast<std::size_t>(j)]];
      const Point u1{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
      const Point v1{pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
      const Point n{u1[1] * v1[2] - u1[2] * v1[1], u1[2] * v1[0] - u1[0] * v1[2], u1[0] * v1[1] - u1[1] * v1[0]};
      const double into = n[0] * (apex[0] - pa[0]) + n[1] * (apex[1] - pa[1]) + n[2] * (apex[2] - pa[2]);
      Face out;
      out.vertices = f;
      out.regions = into > 0 ? std::array<std::uint32_t, 2>{r_u, r_n} : std::array<std::uint32_t, 2>{r_n, r_u};
      if (fresh) {
        for (std::uint32_t v : f) {
          label = model_regions(v, r_u, r_n);
          if (label != kNoId) break;
        }
      }
      out.label = label;
      made.push_back({out, fresh});
    }
  }

  std::vector<Face> faces;
  faces.reserve(complex.faces.size() + made.size());
  for (std::size_t f = 0; f < complex.faces.size(); ++f) {
    if (!stale[f]) faces.push_back(complex.faces[f]);
  }
  std::vector<std::uint64_t> fresh;
  for (const Made& m : made) {
    if (m.fresh) fresh.push_back(faces.size());
    faces.push_back(m.face);
  }
  complex.faces = std::move(faces);
  complex.tet_regions = std::move(new_regions);
  return {moved.size(), std::move(fresh)};
}

}  // namespace tolvex::tet::finish::contact
