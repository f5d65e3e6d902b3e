#include "geom/index/weld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geom/index/hash_grid.hpp"

namespace tolvex::geom {
namespace {

// The weld as its contract reads: each point scans the 27 cells around its own, cell by
// cell (dx outermost, dz innermost), each in the order its vertices were made, and joins
// the first within tol.
std::vector<std::uint32_t> cell_by_cell(std::span<const Vec3> points, double tol, std::vector<Vec3>& vertices,
                                        const std::function<bool(std::size_t)>& claims_first) {
  constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> remap(points.size(), kUnset);
  HashGrid<std::uint32_t, 3> grid({0.0, 0.0, 0.0}, 2.0 * tol);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (remap[i] != kUnset || (pass == 0 && !claims_first(i))) continue;
      const Vec3& p = points[i];
      const auto c = grid.key_of(p);
      for (std::int64_t dx = -1; dx <= 1 && remap[i] == kUnset; ++dx) {
        for (std::int64_t dy = -1; dy <= 1 && remap[i] == kUnset; ++dy) {
          for (std::int64_t dz = -1; dz <= 1 && remap[i] == kUnset; ++dz) {
            for (const std::uint32_t w : grid.at({c[0] + dx, c[1] + dy, c[2] + dz})) {
              const double x = vertices[w][0] - p[0], y = vertices[w][1] - p[1], z = vertices[w][2] - p[2];
              if (x * x + y * y + z * z <= tol * tol) {
                remap[i] = w;
                break;
              }
            }
          }
        }
      }
      if (remap[i] == kUnset) {
        remap[i] = static_cast<std::uint32_t>(vertices.size());
        grid.at_mut(c).push_back(remap[i]);
        vertices.push_back(p);
      }
    }
  }
  return remap;
}

// Clusters of points a few tolerances wide, scattered so that many straddle the sides of
// the weld's buckets (on both sides of zero), some points claiming their place first: the
// weld joins them exactly as the cell-by-cell scan does, vertex for vertex.
TEST(WeldPoints, JoinsAsTheCellByCellScanDoes) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> centre(-3e-9, 3e-9), jitter(-1.5, 1.5);
  const double tol = 1e-11;
  for (int round = 0; round < 20; ++round) {
    std::vector<Vec3> points;
    for (int cluster = 0; cluster < 200; ++cluster) {
      const Vec3 c{centre(rng), centre(rng), centre(rng)};
      const int n = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < n; ++k) points.push_back({c[0] + jitter(rng) * tol, c[1] + jitter(rng) * tol, c[2] + jitter(rng) * tol});
    }
    auto claims = [&](std::size_t i) { return (i * 2654435761u) % 3 == 0; };
    std::vector<Vec3> want_vertices{{1.0, 2.0, 3.0}}, got_vertices = want_vertices;
    const auto want = cell_by_cell(points, tol, want_vertices, claims);
    const auto got = weld_points(points, tol, got_vertices, claims);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_vertices, want_vertices);
    EXPECT_LT(want_vertices.size(), points.size() + 1);  // some points did join
  }
}

}  // namespace
}  // namespace tolvex::geom
