#include "geom/index/weld.hpp"

#include <cmath>
#include <limits>

#include "geom/index/hash_grid.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"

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
  VertexGrid grid({0.0, 0.0, 0.0}, cell);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (remap[i] != kUnset || (pass == 0 && !claims_first(i))) continue;
      const Vec3& p = points[i];
      const VertexGrid::Key c = cell_of(p, cell);
      if (inner_key(c)) {
        [&] {
          for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
              for (std::int64_t dz = -1; dz <= 1; ++dz) {
                for (const std::uint32_t w : grid.at({c[0] + dx, c[1] + dy, c[2] + dz})) {
                  if (dist2(vertices[w], p) <= tol2) {
                    remap[i] = w;
                    return;
                  }
                }
              }
        }();
      }
      if (remap[i] == kUnset) {
        const auto id = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back(p);
        grid.at_mut(c).push_back(id);
        remap[i] = id;
      }
    }
  }
  return remap;
}

}  // namespace tolvex::geom
