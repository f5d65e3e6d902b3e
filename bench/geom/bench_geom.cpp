// Speed of the geometry kernel's spatial queries:
//  - Bvh nearest-triangle queries per second over a 1e6-triangle surface;
//  - NurbsSurface::closest_param, first call (seed cache built) and warm calls.
// Usage: bench_geom [triangles] [queries]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "geom/index/bvh.hpp"
#include "geom/index/discrete.hpp"
#include "geom/nurbs/nurbs_surface.hpp"

using namespace tolvex::geom;
using P3 = std::array<double, 3>;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A bumpy closed torus tessellated into about n triangles: realistic spatial coherence.
std::vector<std::array<P3, 3>> torus(std::size_t n) {
  // Sizes the grid for about n triangles with the ring about three times as finely divided as the
  // tube, matching the radii 3 and 1. For n = 1e6: around = int(sqrt(1.5e6)) = 1224, tube = 500000
  // / 1224 = 408, giving 2 * 1224 * 408 = 998784 triangles.
  const int around = static_cast<int>(std::sqrt(n / 2.0 * 3.0));
  const int tube = std::max(3, static_cast<int>(n / 2 / around));
  const double pi = std::acos(-1.0);
  auto at = [&](int i, int j) {
    // The modulo wraps index around and tube back to 0, so the last row and column reuse the first
    // ones' exact coordinates and the surface closes without a seam.
    const double a = 2 * pi * (i % around) / around, b = 2 * pi * (j % tube) / tube;
    // Bumps the tube radius by up to 0.05 with 7 waves around the ring and 5 around the tube.
    const double r = 1.0 + 0.05 * std::sin(7 * a) * std::cos(5 * b);
    return P3{(3 + r * std::cos(b)) * std::cos(a), (3 + r * std::cos(b)) * std::sin(a), r * std::sin(b)};
  };
  std::vector<std::array<P3, 3>> tris;
  tris.reserve(2 * std::size_t(around) * tube);
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < tube; ++j) {
      tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return tris;
}

NurbsSurface wavy(std::size_t n) {
  std::vector<Vec3> ctrl;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) ctrl.push_back({double(i), double(j), std::sin(1.7 * i) * std::cos(1.1 * j)});
  }
  // Builds a clamped cubic knot vector of n + 4 knots: four zeros, n - 4 evenly spaced interior
  // knots and four ones. For n = 8 the interior knots are 1/5, 2/5, 3/5 and 4/5. It needs n >= 4.
  std::vector<double> k(4, 0.0);
  for (std::size_t i = 1; i + 3 < n; ++i) k.push_back(double(i) / double(n - 3));
  k.insert(k.end(), 4, 1.0);
  // With every weight 1, the surface is a plain bicubic B-spline over the n x n control net.
  return NurbsSurface::make({3, 3}, {k, k}, {n, n}, std::move(ctrl), std::vector<double>(n * n, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n_tris = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::size_t n_queries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;

  const auto tris = torus(n_tris);
  std::vector<Box> boxes(tris.size());
  std::vector<P3> cents(tris.size());
  // Each triangle gets its bounding box and centroid, which are the inputs that Bvh::build takes.
  for (std::size_t i = 0; i < tris.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      boxes[i].min[k] = std::min({tris[i][0][k], tris[i][1][k], tris[i][2][k]});
      boxes[i].max[k] = std::max({tris[i][0][k], tris[i][1][k], tris[i][2][k]});
      cents[i][k] = (tris[i][0][k] + tris[i][1][k] + tris[i][2][k]) / 3.0;
    }
  }
  auto t0 = Clock::now();
  const Bvh bvh = Bvh::build(std::move(boxes), cents);
  const double build_s = seconds_since(t0);

  // The fixed seed makes every run draw the same queries, so checksums from two builds can be
  // compared.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> pos(-5.0, 5.0);
  std::uniform_int_distribution<std::size_t> pick(0, tris.size() - 1);
  std::normal_distribution<double> jitter(0.0, 0.05);
  std::printf("bvh: %zu triangles, %zu nodes, depth %zu, build %.3f s\n", tris.size(), bvh.nodes().size(), bvh.depth(),
              build_s);
  // Two query sets: points near the surface (the sizing field's and the fidelity check's
  // typical case) and points spread over the bounding box, down to the torus centre,
  // where a whole ring of triangles lies at nearly the same distance.
  for (int set = 0; set < 2; ++set) {
    std::vector<P3> queries(n_queries);
    for (P3& q : queries) {
      if (set == 0) {
        const P3& c = cents[pick(rng)];
        q = {c[0] + jitter(rng), c[1] + jitter(rng), c[2] + jitter(rng)};
      } else {
        // The scaled z range is [-2, 2], while the torus spans about ±1.05 in z.
        q = {pos(rng), pos(rng), pos(rng) * 0.4};
      }
    }
    double checksum = 0.0;
    t0 = Clock::now();
    for (const P3& q : queries) {
      // The callback returns the squared distance from q to the candidate triangle. Summing
      // b.value over all queries makes any change in the results show up in the checksum.
      const Bvh::Best b = bvh.nearest(q, [&](std::uint32_t id) {
        const P3 p = closest_on_triangle(q, tris[id][0], tris[id][1], tris[id][2]);
        return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
      });
      checksum += b.value;
    }
    const double query_s = seconds_since(t0);
    std::printf("bvh nearest (%s): %zu queries in %.3f s = %.0f queries/s (checksum %.6e)\n",
                set == 0 ? "near the surface" : "spread over the box", n_queries, query_s, n_queries / query_s,
                checksum);
  }

  for (std::size_t n : {8u, 24u, 64u}) {
    const NurbsSurface s = wavy(n);
    t0 = Clock::now();
    // Times the first query alone, apart from the warm loop.
    const auto first = s.closest_param({1.3, 2.1, 0.7});
    const double first_s = seconds_since(t0);
    const std::size_t warm = 20000;
    // The x and y ranges cover the control net's span of 0 to n - 1 with a margin, so some queries
    // fall beyond the surface's edge.
    std::uniform_real_distribution<double> u(-1.0, double(n));
    double sum = first[0];
    t0 = Clock::now();
    for (std::size_t i = 0; i < warm; ++i) sum += s.closest_param({u(rng), u(rng), pos(rng) * 0.3})[0];
    const double warm_s = seconds_since(t0);
    // Dividing warm_s by the 20000 calls and multiplying by 1e6 gives microseconds per call.
    std::printf("nurbs closest_param %zux%zu bicubic: first %.3f ms (%zu patches), warm %.2f us/call (sum %.3f)\n", n,
                n, first_s * 1e3, s.pieces().size(), warm_s / warm * 1e6, sum);
  }
  return 0;
}
