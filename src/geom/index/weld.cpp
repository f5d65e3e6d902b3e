#include "geom/index/weld.hpp"

#include <cmath>
#include <limits>

#include "geom/index/hash_grid.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/chain_table.hpp"
#include "platform/parallel.hpp"

namespace tolvex::geom {

namespace {

using VertexGrid = HashGrid<std::uint32_t, 3>;

constexpr std::int64_t kKeyMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kKeyMax = std::numeric_limits<std::int64_t>::max();

// Whether the 27 cells around a key can be addressed without leaving the key range.
bool inner_key(const VertexGrid::Key& c) {
  for (const std::int64_t k : c) {
    if (k == kKeyMin || k == kKeyMax) return false;
  }
  return true;
}

VertexGrid::Key cell_of(const Vec3& p, double c) {
  return {tolvex::saturating_cast<std::int64_t>(std::floor(p[0] / c)),
          tolvex::saturating_cast<std::int64_t>(std::floor(p[1] / c)),
          tolvex::saturating_cast<std::int64_t>(std::floor(p[2] / c))};
}

using vec::dist2;

}  // namespace

std::vector<std::uint32_t> weld_points(std::span<const Vec3> points, double tol, std::vector<Vec3>& vertices,
                                       const std::function<bool(std::size_t)>& claims_first) {
  constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> remap(points.size(), kUnset);
  const double tol2 = tol * tol;
  const double cell = 2.0 * tol;
  const std::vector<VertexGrid::Key> cell_keys =
      parallel_map(points.size(), [&](std::size_t i) { return cell_of(points[i], cell); });
  // The vertices made are kept by buckets of 32^3 cells: the 27 cells around a point lie
  // in one bucket but where they straddle a bucket's side, so most points cost one look-up
  // instead of 27 (a million points were seconds of hashing, nearly all of it for cells that
  // hold nothing). Of the vertices within tol in those cells, the one the cell-by-cell scan
  // meets first is taken: the lowest rank of its cell (dx outermost, dz innermost), then the
  // one made first, which has the lower id: the least (rank, id), whatever the order in
  // which a bucket's chain is walked. A bucket files its vertices by number (id - base).
  constexpr int kShift = 5;
  ChainTable<std::int64_t> buckets;
  buckets.reserve(points.size());
  const std::size_t base = vertices.size();
  std::vector<VertexGrid::Key> made;  // the cell of each vertex made here, by id - base
  made.reserve(points.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (remap[i] != kUnset || (pass == 0 && !claims_first(i))) continue;
      const Vec3& p = points[i];
      const VertexGrid::Key& c = cell_keys[i];
      if (inner_key(c)) {
        std::uint32_t best = kUnset;
        int best_rank = 27;
        VertexGrid::Key lo, hi;
        for (std::size_t a = 0; a < 3; ++a) {
          lo[a] = (c[a] - 1) >> kShift;
          hi[a] = (c[a] + 1) >> kShift;
        }
        keys<3>(lo, hi, [&](const VertexGrid::Key& b) {
          for (std::uint32_t m = buckets.first(b); m != ChainTable<std::int64_t>::kEnd; m = buckets.next(m)) {
            const auto w = static_cast<std::uint32_t>(base + m);
            const VertexGrid::Key& k = made[m];
            const std::int64_t dx = k[0] - c[0], dy = k[1] - c[1], dz = k[2] - c[2];
            if (dx < -1 || dx > 1 || dy < -1 || dy > 1 || dz < -1 || dz > 1) continue;
            const int rank = static_cast<int>((dx + 1) * 9 + (dy + 1) * 3 + (dz + 1));
            if (rank > best_rank || (rank == best_rank && w > best)) continue;
            if (dist2(vertices[w], p) <= tol2) {
              best = w;
              best_rank = rank;
            }
          }
        });
        remap[i] = best;
      }
      if (remap[i] == kUnset) {
        const auto id = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back(p);
        made.push_back(c);
        VertexGrid::Key b;
        for (std::size_t a = 0; a < 3; ++a) b[a] = c[a] >> kShift;
        buckets.add(b);
        remap[i] = id;
      }
    }
  }
  return remap;
}

}  // namespace tolvex::geom
