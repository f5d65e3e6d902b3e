// Peer for the Delaunay benchmark: CGAL's 3D Delaunay triangulation (sequential) of the
// points in a binary file (a u64 count, then x, y, z doubles per point). Prints the
// insertion time in seconds and the number of finite tetrahedra.
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using DT = CGAL::Delaunay_triangulation_3<K>;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s points.bin\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  std::uint64_t n = 0;
  if (std::fread(&n, sizeof n, 1, f) != 1) return 2;
  std::vector<double> xyz(3 * n);
  if (std::fread(xyz.data(), sizeof(double), xyz.size(), f) != xyz.size()) return 2;
  std::fclose(f);
  std::vector<K::Point_3> pts;
  pts.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) pts.emplace_back(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  const auto t0 = std::chrono::steady_clock::now();
  DT dt;
  dt.insert(pts.begin(), pts.end());  // spatially sorted insertion
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("seconds %.6f tets %zu\n", std::chrono::duration<double>(t1 - t0).count(),
              static_cast<std::size_t>(dt.number_of_finite_cells()));
  return 0;
}
