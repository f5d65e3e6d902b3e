// Welding of triangle soups into faceted solids: faces are the connected sets of
// triangles whose normals turn by no more than the crease angle across shared edges,
// with short open crease chains (stray creases of a noisy scan or a coarse export)
// smoothed away.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "geom/index/discrete.hpp"
#include "geom/io/import.hpp"
#include "geom/io/import_internal.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/parallel.hpp"
#include "platform/union_find.hpp"

namespace tolvex::geom {

namespace {

using import_detail::IdTable;

struct Crease {
  std::uint32_t a, b;    // corner numbers, a < b
  std::uint32_t t0, t1;  // the two triangles, t0 < t1
  friend auto operator<=>(const Crease&, const Crease&) = default;
};

// A crease chain of at most this many edges that ends somewhere is ignored.
constexpr std::size_t kShortChain = 7;

using vec::dot;

Vec3 unit_normal(const csg::Tri& t) {
  Vec3 n = vec::cross(vec::sub(t.b, t.a), vec::sub(t.c, t.a));
  const double len2 = dot(n, n);
  if (len2 > 0.0) {
    const double len = std::sqrt(len2);
    for (double& c : n) c /= len;
  }
  return n;
}

// 1e-9 of the corners' box diagonal: the flatness tolerance of a face and the reach of the
// corner weld. Relative to the soup alone, so that a part drawn in metres welds as the same
// part drawn in millimetres does.
double tolerance_of(const std::vector<Vec3>& corners) {
  if (corners.empty()) return 0.0;
  Vec3 lo = corners[0];
  Vec3 hi = corners[0];
  for (const Vec3& p : corners) vec::grow(lo, hi, p);
  const double diag = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                (hi[2] - lo[2]) * (hi[2] - lo[2]));
  return 1e-9 * diag;
}

struct Weld {
  std::vector<Vec3> points;       // the welded corners, numbered in order of first appearance
  std::vector<std::uint32_t> of;  // per input corner, its welded corner
};

// Every corner joins the nearest welded corner within tol (the lower number on a tie),
// or starts a new one; corners are taken in their order, so an earlier corner keeps its
// position and the result does not depend on hashing. Welded corners are filed in cubic
// cells 8 tol wide; a corner looks in its own cell and, on each axis where it lies within
// tol of a cell wall, in the cell beyond that wall, so most corners look in one cell only.
Weld weld_corners(const std::vector<Vec3>& corners, double tol) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  Weld out;
  out.of.resize(corners.size());
  const double cell = 8.0 * tol;
  if (!(tol > 0.0) || !std::isfinite(cell)) {
    // Without a finite reach only identical corners are one (they are already).
    out.points = corners;
    for (std::size_t i = 0; i < corners.size(); ++i) out.of[i] = static_cast<std::uint32_t>(i);
    return out;
  }
  using Key = std::array<std::int64_t, 3>;
  IdTable<Key> cells(corners.size());
  std::vector<std::uint32_t> head;  // per cell, its last welded corner
  std::vector<std::uint32_t> next;  // per welded corner, the one filed before it in its cell
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Vec3& p = corners[i];
    Key key;
    std::array<std::int64_t, 3> lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
      const double f = std::floor(p[a] / cell);
      key[a] = saturating_cast<std::int64_t>(f);
      // Within tol of the lower or upper wall; at the ends of the key range nothing lies beyond.
      const double inside = p[a] - f * cell;
      if (inside <= tol && key[a] > std::numeric_limits<std::int64_t>::min()) lo[a] = -1;
      if (inside >= cell - tol && key[a] < std::numeric_limits<std::int64_t>::max()) hi[a] = 1;
    }
    std::uint32_t best = kNone;
    double best_d = 0.0;
    for (std::int64_t dx = lo[0]; dx <= hi[0]; ++dx) {
      for (std::int64_t dy = lo[1]; dy <= hi[1]; ++dy) {
        for (std::int64_t dz = lo[2]; dz <= hi[2]; ++dz) {
          const auto c = cells.find(Key{key[0] + dx, key[1] + dy, key[2] + dz});
          if (!c) continue;
          for (std::uint32_t w = head[*c]; w != kNone; w = next[w]) {
            // Measured in units of tol, so that no square overflows or underflows.
            const Vec3& q = out.points[w];
            const double x = (q[0] - p[0]) / tol, y = (q[1] - p[1]) / tol, z = (q[2] - p[2]) / tol;
            const double d = x * x + y * y + z * z;
            if (d <= 1.0 && (best == kNone || d < best_d || (d == best_d && w < best))) {
              best = w;
              best_d = d;
            }
          }
        }
      }
    }
    if (best == kNone) {
      best = static_cast<std::uint32_t>(out.points.size());
      out.points.push_back(p);
      const auto [c, fresh] = cells.insert(key);
      if (fresh) head.push_back(kNone);
      next.push_back(head[c]);
      head[c] = best;
    }
    out.of[i] = best;
  }
  return out;
}

}  // namespace

Faceted faceted_from_tris(std::vector<csg::Tri> input, double crease_deg) {
  // Degenerate triangles go first; the exact test is the costly part, so run it in parallel.
  const std::vector<char> keep_flag = parallel_map(input.size(), [&](std::size_t i) -> char {
    return input[i].is_degenerate() ? 0 : 1;
  });
  std::vector<csg::Tri> kept;
  kept.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (keep_flag[i]) kept.push_back(input[i]);
  }
  input = {};
  const std::size_t n0 = kept.size();

  // Corners by the exact bits of their coordinates, numbered in order of first appearance.
  IdTable<import_detail::PointBits> corner_ids(n0 / 2 + 4);
  std::vector<Vec3> raw_corners;
  raw_corners.reserve(n0 / 2 + 4);
  std::vector<std::array<std::uint32_t, 3>> raw_idx(n0);
  for (std::size_t t = 0; t < n0; ++t) {
    const Vec3* p[3] = {&kept[t].a, &kept[t].b, &kept[t].c};
    for (int k = 0; k < 3; ++k) {
      const auto [id, fresh] = corner_ids.insert(import_detail::point_bits(*p[k]));
      if (fresh) raw_corners.push_back(*p[k]);
      raw_idx[t][k] = id;
    }
  }
  const double tol = tolerance_of(raw_corners);

  // Files written by CAD systems repeat a corner with round-off differences; welding by
  // the bits alone would leave such a surface open. Corners within tol of an earlier one
  // join it, and the triangles that this collapses are dropped.
  const Weld weld = weld_corners(raw_corners, tol);
  const std::vector<Vec3>& corners = weld.points;
  std::vector<csg::Tri> tris;
  std::vector<std::array<std::uint32_t, 3>> idx;
  tris.reserve(n0);
  idx.reserve(n0);
  for (std::size_t t = 0; t < n0; ++t) {
    const std::array<std::uint32_t, 3> w{weld.of[raw_idx[t][0]], weld.of[raw_idx[t][1]], weld.of[raw_idx[t][2]]};
    if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) continue;
    const csg::Tri moved{corners[w[0]], corners[w[1]], corners[w[2]]};
    if (!(moved == kept[t]) && moved.is_degenerate()) continue;
    tris.push_back(moved);
    idx.push_back(w);
  }
  kept = {};
  const std::size_t n = tris.size();

  const std::vector<Vec3> normals = parallel_map(n, [&](std::size_t t) { return unit_normal(tris[t]); });

  // Edge map: for each undirected edge its triangle count and first two triangles (in
  // increasing order, as triangles are visited in order); only two-triangle edges matter.
  IdTable<std::uint64_t> edge_ids(n * 3 / 2 + 4);
  struct EdgeUse {
    std::uint32_t count = 0;
    std::uint32_t t0 = 0, t1 = 0;
  };
  std::vector<EdgeUse> edges;
  edges.reserve(n * 3 / 2 + 4);
  for (std::size_t t = 0; t < n; ++t) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t u = idx[t][k], v = idx[t][(k + 1) % 3];
      const std::uint64_t key = (std::uint64_t{std::min(u, v)} << 32) | std::max(u, v);
      const auto [e, fresh] = edge_ids.insert(key);
      if (fresh) edges.emplace_back();
      EdgeUse& use = edges[e];
      if (use.count == 0) use.t0 = static_cast<std::uint32_t>(t);
      if (use.count == 1) use.t1 = static_cast<std::uint32_t>(t);
      if (use.count < std::numeric_limits<std::uint32_t>::max()) ++use.count;
    }
  }

  // Smooth joins; a NaN product fails the comparison and makes a crease.
  const double c = std::cos(crease_deg * std::numbers::pi / 180.0);
  UnionFind faces_dsu(n);
  std::vector<Crease> creases;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const EdgeUse& use = edges[e];
    if (use.count != 2) continue;
    if (dot(normals[use.t0], normals[use.t1]) >= c) {
      faces_dsu.join_low(use.t0, use.t1);
    } else {
      const std::uint64_t key = edge_ids.keys()[e];
      creases.push_back(Crease{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), use.t0, use.t1});
    }
  }
  std::sort(creases.begin(), creases.end());

  // Chains: crease edges joined through shared corners.
  const std::size_t m = creases.size();
  std::vector<std::uint32_t> degree(corners.size(), 0);
  std::vector<std::uint32_t> first_at(corners.size(), std::numeric_limits<std::uint32_t>::max());
  UnionFind chains(m);
  for (std::size_t i = 0; i < m; ++i) {
    for (const std::uint32_t v : {creases[i].a, creases[i].b}) {
      ++degree[v];
      if (first_at[v] == std::numeric_limits<std::uint32_t>::max()) {
        first_at[v] = static_cast<std::uint32_t>(i);
      } else {
        chains.join_low(first_at[v], static_cast<std::uint32_t>(i));
      }
    }
  }
  std::vector<std::uint32_t> chain_of(m);
  std::vector<std::size_t> chain_size(m, 0);
  std::vector<char> chain_open(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t r = chains.find(static_cast<std::uint32_t>(i));
    chain_of[i] = r;
    ++chain_size[r];
    if (degree[creases[i].a] == 1 || degree[creases[i].b] == 1) chain_open[r] = 1;
  }
  std::vector<char> ignored(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t r = chain_of[i];
    if (chain_open[r] && chain_size[r] <= kShortChain) {
      faces_dsu.join_low(creases[i].t0, creases[i].t1);
      ignored[i] = 1;
    }
  }

  // Faces by their lowest triangle: with the smallest member as root, a triangle that is
  // its own root opens the next face.
  std::vector<std::uint32_t> face_of(n);
  std::vector<std::uint32_t> face_size;
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t r = faces_dsu.find(static_cast<std::uint32_t>(t));
    if (r == t) {
      face_of[t] = static_cast<std::uint32_t>(face_size.size());
      face_size.push_back(0);
    } else {
      face_of[t] = face_of[r];
    }
    ++face_size[face_of[t]];
  }
  const std::size_t n_faces = face_size.size();

  std::vector<char> chain_bounds(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    if (face_of[creases[i].t0] != face_of[creases[i].t1]) chain_bounds[chain_of[i]] = 1;
  }

  Faceted out;
  for (std::size_t i = 0; i < m; ++i) {
    const Crease& cr = creases[i];
    if (face_of[cr.t0] == face_of[cr.t1] && !ignored[i] && chain_bounds[chain_of[i]]) {
      out.features.push_back({corners[cr.a], corners[cr.b]});
    }
  }

  // Triangles grouped by face, each face's in increasing order (a counting sort).
  std::vector<std::size_t> start(n_faces + 1, 0);
  for (std::size_t f = 0; f < n_faces; ++f) start[f + 1] = start[f] + face_size[f];
  std::vector<std::uint32_t> order(n);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < n; ++t) order[fill[face_of[t]]++] = static_cast<std::uint32_t>(t);
  }

  // Surface kinds per face; a curved face's discrete surface is built independently of
  // the others, so the faces run in parallel and land in face order.
  std::vector<SurfaceKind> kinds = parallel_map(n_faces, [&](std::size_t f) -> SurfaceKind {
    const std::uint32_t* begin = order.data() + start[f];
    const std::uint32_t* end = order.data() + start[f + 1];
    const Vec3& p0 = tris[*begin].a;
    const Vec3& n0 = normals[*begin];
    bool flat = true;
    for (const std::uint32_t* t = begin; flat && t != end; ++t) {
      for (const Vec3* p : {&tris[*t].a, &tris[*t].b, &tris[*t].c}) {
        const Vec3 d{(*p)[0] - p0[0], (*p)[1] - p0[1], (*p)[2] - p0[2]};
        if (!(std::fabs(dot(n0, d)) <= tol)) {
          flat = false;
          break;
        }
      }
    }
    if (flat) return SurfaceKind::Plane{p0, n0};
    // The face's own corners, numbered as its triangles are walked in order.
    std::vector<DiscreteSurface::P3> points;
    std::vector<DiscreteSurface::Tri> local;
    local.reserve(static_cast<std::size_t>(end - begin));
    IdTable<std::uint32_t> local_ids(static_cast<std::size_t>(end - begin) / 2 + 4);
    for (const std::uint32_t* t = begin; t != end; ++t) {
      DiscreteSurface::Tri lt{};
      for (int k = 0; k < 3; ++k) {
        const auto [id, fresh] = local_ids.insert(idx[*t][k]);
        if (fresh) points.push_back(corners[idx[*t][k]]);
        lt[k] = id;
      }
      local.push_back(lt);
    }
    return SurfaceKind::Discrete{std::make_shared<const DiscreteSurface>(std::move(points), std::move(local))};
  });

  out.tris.reserve(n);
  out.tri_surface.reserve(n);
  out.surfaces.reserve(n_faces);
  for (std::size_t f = 0; f < n_faces; ++f) {
    const std::uint32_t s = out.push_surface(std::move(kinds[f]));
    for (std::size_t k = start[f]; k < start[f + 1]; ++k) out.push_tri(tris[order[k]], s);
  }
  return out;
}

}  // namespace tolvex::geom
