#include "tet/surface/fill.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>

#include "geom/index/bvh.hpp"
#include "platform/cast.hpp"
#include "tet/surface/level_grid.hpp"

namespace tolvex::tet::surface {

namespace {

// Quadtree node counts are capped far below the 64-bit range, so that node sides and
// indices never overflow; a box that many units wide is not meshable anyway.
constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 62;

std::uint64_t cells_along(double length, double h0) {
  const auto n = saturating_cast<std::uint64_t>(std::ceil(length / h0));
  return std::clamp<std::uint64_t>(n, 1, kMaxCells);
}

struct Leaf {
  std::uint64_t i, j;
  double h;
};

}  // namespace

std::vector<P2> cvt_fill(std::span<const P2> boundary, const Box2& box, double h0, const SizeFn& size,
                         const InsideFn& inside, std::span<const std::pair<std::size_t, std::size_t>> segments) {
  const double w = box.max_x - box.min_x, ht = box.max_y - box.min_y;
  const std::uint64_t nx = cells_along(w, h0), ny = cells_along(ht, h0);
  const double ext = std::fmax(w, ht);
  // Floors relative to the box, so that a domain fills alike at any scale.
  const double unit = std::fmax(ext, std::numeric_limits<double>::min());
  const double r0 = std::fmax(0.5 * h0, 1e-9 * unit);
  // Enough levels that the largest cell covers the whole box.
  std::size_t levels = 40;
  for (std::size_t l = 1; l <= 39; ++l) {
    if (std::ldexp(r0, static_cast<int>(l) - 1) >= ext) {
      levels = l;
      break;
    }
  }
  const LevelGrid::Box near{box.min_x, box.min_y, box.max_x, box.max_y};
  LevelGrid bgrid(r0, levels, near);
  for (const P2& p : boundary) bgrid.insert(p);

  // The segments in a box tree: a node that none of them comes near meets no segment,
  // and lies wholly inside the domain or wholly outside. Outside, the size is that of
  // whatever lies beyond the face (the field's cells along a fine edge of a face whose
  // chart box is far larger than the face), and refining there to it would only make
  // leaves that the inside test then drops. The tree answers with the segments' exact
  // distances, whatever their lengths against the smallest size (points sampled along them
  // at that size ran to millions where a sliver face beside the face asks a size a
  // millionth of the box).
  std::vector<std::pair<P2, P2>> walls;
  for (const auto& [a, b] : segments) {
    if (a < boundary.size() && b < boundary.size()) walls.emplace_back(boundary[a], boundary[b]);
  }
  geom::Bvh wall_tree;
  if (!walls.empty()) {
    std::vector<geom::Box> boxes;
    std::vector<std::array<double, 3>> centres;
    boxes.reserve(walls.size());
    centres.reserve(walls.size());
    for (const auto& [p, q] : walls) {
      boxes.push_back({{std::fmin(p[0], q[0]), std::fmin(p[1], q[1]), 0.0},
                       {std::fmax(p[0], q[0]), std::fmax(p[1], q[1]), 0.0}});
      centres.push_back({0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.0});
    }
    wall_tree = geom::Bvh::build(std::move(boxes), centres);
  }
  // The squared distance from c to the segment p-q.
  const auto to_wall = [](const P2& c, const P2& p, const P2& q) {
    const double ex = q[0] - p[0], ey = q[1] - p[1];
    const double l2 = ex * ex + ey * ey;
    const double t = l2 > 0.0 ? std::clamp(((c[0] - p[0]) * ex + (c[1] - p[1]) * ey) / l2, 0.0, 1.0) : 0.0;
    const double dx = p[0] + t * ex - c[0], dy = p[1] + t * ey - c[1];
    return dx * dx + dy * dy;
  };
  // The closed square of a node of side `side` about c lies within its half-diagonal of c;
  // the margins cover the rounding of the distances.
  auto outside = [&](const P2& c, double side) {
    if (walls.empty() || inside(c)) return false;
    const double reach = side * 0.7071067811865476 * (1.0 + 1e-9) + 1e-12 * unit;
    geom::Bvh::Best hit;
    hit.value = reach * reach;
    const std::array<double, 3> at{c[0], c[1], 0.0};
    wall_tree.minimize_rec(
        0, [&](const geom::Bvh::Node& n) { return geom::Bvh::box_dist2(n, at); },
        [&](std::uint32_t k) { return to_wall(c, walls[k].first, walls[k].second); }, hit);
    return !hit.found;
  };

  // Quadtree over the h0 cells: a node is refined until its side is at most half the
  // size at its centre. Leaves on the lower or left side of the box lie on its boundary
  // and are never used.
  std::vector<Leaf> leaves;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> stack{{0, 0, std::bit_ceil(std::max(nx, ny))}};
  while (!stack.empty()) {
    const auto [i, j, s] = stack.back();
    stack.pop_back();
    if (i >= nx || j >= ny) continue;
    const std::uint64_t half = s / 2;
    const P2 centre{box.min_x + h0 * static_cast<double>(i + half), box.min_y + h0 * static_cast<double>(j + half)};
    if (s > 1 && outside(centre, h0 * static_cast<double>(s))) continue;
    const double h = size(centre);
    if (s <= 1 || h0 * static_cast<double>(s) <= 0.5 * h) {
      if (i != 0 && j != 0) leaves.push_back({i, j, h});
      continue;
    }
    stack.push_back({i, j, half});
    stack.push_back({i + half, j, half});
    stack.push_back({i, j + half, half});
    stack.push_back({i + half, j + half, half});
  }
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) { return std::tie(a.i, a.j) < std::tie(b.i, b.j); });

  LevelGrid fgrid(r0, levels, near);
  std::vector<P2> fill;
  for (const Leaf& leaf : leaves) {
    const P2 p{box.min_x + h0 * static_cast<double>(leaf.i), box.min_y + h0 * static_cast<double>(leaf.j)};
    if (!inside(p)) continue;
    const double r2 = (0.5 * leaf.h) * (0.5 * leaf.h);
    if (bgrid.clear(p, r2, std::nullopt) && fgrid.clear(p, r2, std::nullopt)) {
      fgrid.insert(p);
      fill.push_back(p);
    }
  }

  // Relaxation: each fill point moves to the weighted mean of the centroids of its
  // Delaunay triangles when that keeps it inside and spaced; targets come from the
  // triangulation at the start of the iteration, spacing from the points as moved so far.
  // The size at a fill point is taken again only after it moved (size is pure), and the
  // triangles are read from the triangulation in index order, as delaunay2 lists them.
  const std::size_t nb = boundary.size();
  std::vector<double> hb(nb);
  for (std::size_t k = 0; k < nb; ++k) hb[k] = size(boundary[k]);
  std::vector<P2> all;
  std::vector<double> hs, wsum;
  std::vector<P2> sum;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint8_t> moved(fill.size(), 1);
  hs.resize(fill.size());
  for (int iteration = 0; iteration < 4 && !fill.empty(); ++iteration) {
    all.assign(boundary.begin(), boundary.end());
    all.insert(all.end(), fill.begin(), fill.end());
    for (std::size_t k = 0; k < fill.size(); ++k) {
      if (moved[k]) hs[k] = size(fill[k]);
      moved[k] = 0;
    }
    const auto h_of = [&](std::size_t v) { return v < nb ? hb[v] : hs[v - nb]; };
    sum.assign(all.size(), {0.0, 0.0});
    wsum.assign(all.size(), 0.0);
    if (all.size() >= 3) {
      const geom::Cdt cdt(all);
      const std::size_t count = all.size();
      for (std::size_t s = 0; s < cdt.tris.size(); ++s) {
        const geom::CdtTri& t = cdt.tris[s];
        if (!cdt.alive[s] || t[0] >= count || t[1] >= count || t[2] >= count) continue;
        const P2 &a = all[t[0]], &b = all[t[1]], &c = all[t[2]];
        const double area = std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
        const P2 g{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3};
        const double hm = std::fmax((h_of(t[0]) + h_of(t[1]) + h_of(t[2])) / 3, 1e-12 * unit);
        const double wt = area / (hm * hm);
        for (const std::size_t v : t) {
          sum[v][0] += wt * g[0];
          sum[v][1] += wt * g[1];
          wsum[v] += wt;
        }
      }
    }
    fgrid.reset();
    ids.resize(fill.size());
    for (std::size_t k = 0; k < fill.size(); ++k) ids[k] = fgrid.insert(fill[k]);
    for (std::size_t k = 0; k < fill.size(); ++k) {
      const std::size_t v = nb + k;
      if (wsum[v] == 0) continue;
      const P2 c{sum[v][0] / wsum[v], sum[v][1] / wsum[v]};
      const double r2 = (0.5 * hs[k]) * (0.5 * hs[k]);
      if (!inside(c) || !bgrid.clear(c, r2, std::nullopt) || !fgrid.clear(c, r2, ids[k])) continue;
      fgrid.set_alive(ids[k], false);
      ids[k] = fgrid.insert(c);
      fill[k] = c;
      moved[k] = 1;
    }
  }
  return fill;
}

}  // namespace tolvex::tet::surface
