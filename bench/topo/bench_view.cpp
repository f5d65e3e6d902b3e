// The topology view that a result builds on its first sets(), topology() or quality call:
// faces, edges and their incidences, the per-tetrahedron geometry and the classification
// of boundary faces and model-edge segments, on a lattice cube split into six tetrahedra
// per cell with points and tetrahedra numbered at random (as refinement leaves them).
// Prints the seconds of each part (best of three) and a hash of everything built, so that a
// faster build can be shown to give the same view.
// Usage: bench_view [cells per side, default 46 (about 584k tetrahedra)]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "common/hash.hpp"
#include "tet/mesh.hpp"
#include "topo/classes.hpp"
#include "topo/tet.hpp"

namespace {

using tolvex::tet::TetMesh;
using namespace tolvex::topo;

TetMesh lattice(std::uint32_t n) {
  const std::uint32_t m = n + 1;
  auto id = [m](std::uint32_t i, std::uint32_t j, std::uint32_t k) { return (k * m + j) * m + i; };
  std::mt19937_64 rng(12345);
  std::vector<std::uint32_t> perm(std::size_t{m} * m * m);
  std::iota(perm.begin(), perm.end(), 0u);
  std::shuffle(perm.begin(), perm.end(), rng);
  TetMesh mesh;
  mesh.points.resize(perm.size());
  for (std::uint32_t k = 0; k < m; ++k)
    for (std::uint32_t j = 0; j < m; ++j)
      for (std::uint32_t i = 0; i < m; ++i) mesh.points[perm[id(i, j, k)]] = {double(i) / n, double(j) / n, double(k) / n};
  // Kuhn's six tetrahedra of a cube, all along its main diagonal 0-7.
  static const int kKuhn[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
  for (std::uint32_t k = 0; k < n; ++k)
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t i = 0; i < n; ++i) {
        std::array<std::uint32_t, 8> c{};
        for (int b = 0; b < 8; ++b) c[b] = perm[id(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1))];
        for (const auto& t : kKuhn) mesh.tets.push_back({c[t[0]], c[t[1]], c[t[2]], c[t[3]]});
      }
  std::shuffle(mesh.tets.begin(), mesh.tets.end(), rng);
  mesh.tet_regions.assign(mesh.tets.size(), 1);
  // The boundary faces, one tag per side of the cube, and the segments of the cube's edges.
  for (int axis = 0; axis < 3; ++axis)
    for (std::uint32_t side = 0; side < 2; ++side)
      for (std::uint32_t a = 0; a < n; ++a)
        for (std::uint32_t b = 0; b < n; ++b) {
          std::array<std::uint32_t, 4> q{};
          for (int c = 0; c < 4; ++c) {
            std::array<std::uint32_t, 3> x{};
            x[axis] = side * n;
            x[(axis + 1) % 3] = a + (c & 1);
            x[(axis + 2) % 3] = b + (c >> 1);
            q[c] = perm[id(x[0], x[1], x[2])];
          }
          const auto tag = static_cast<std::uint32_t>(2 * axis + side + 1);
          // Both halves of the square along the diagonal a Kuhn split uses somewhere; the
          // ones that are not tetrahedron faces are skipped by the classification.
          for (const auto& t : {std::array{q[0], q[1], q[3]}, std::array{q[0], q[3], q[2]}, std::array{q[0], q[1], q[2]},
                                std::array{q[1], q[3], q[2]}}) {
            tolvex::tet::SurfaceFace f;
            f.tri = {t[0], t[1], t[2]};
            f.regions = {1, tolvex::tet::kNoId};
            f.tag = tag;
            f.face = tag - 1;
            mesh.faces.push_back(f);
          }
        }
  for (std::uint32_t e = 0; e < 12; ++e) {
    const int axis = static_cast<int>(e / 4);
    for (std::uint32_t s = 0; s < n; ++s) {
      std::array<std::uint32_t, 3> x{}, y{};
      x[(axis + 1) % 3] = y[(axis + 1) % 3] = (e & 1) * n;
      x[(axis + 2) % 3] = y[(axis + 2) % 3] = ((e >> 1) & 1) * n;
      x[axis] = s;
      y[axis] = s + 1;
      mesh.edge_segments.push_back({perm[id(x[0], x[1], x[2])], perm[id(y[0], y[1], y[2])], e});
    }
  }
  return mesh;
}

template <class F>
double best_of(F&& f) {
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 46;
  const TetMesh mesh = lattice(n);
  TetTopology topo;
  TetGeometry geo;
  Classification cls;
  const double t_topo = best_of([&] { topo = TetTopology::make(mesh.tets, mesh.points.size()); });
  const double t_geo = best_of([&] { geo = TetGeometry::build(topo, mesh.points); });
  const double t_cls = best_of([&] { cls = Classification::build(mesh, topo); });
  tolvex::bench::Hash h;
  auto add = [&h](const auto& list) { h.add_all(std::span(list)); };
  add(topo.tets), add(topo.edges), add(topo.faces), add(topo.tet_edges), add(topo.tet_edge_sign);
  add(topo.tet_faces), add(topo.tet_face_sign), add(topo.tet_face_perm), add(topo.face_edges);
  add(topo.face_tets), add(topo.node_edges.offsets), add(topo.node_edges.columns);
  add(topo.node_tets.offsets), add(topo.node_tets.columns);
  add(geo.volume), add(geo.grad), add(geo.edge_length), add(geo.face_area), add(geo.face_normal), add(geo.face_centroid);
  add(cls.face_patch), add(cls.face_tag), add(cls.face_regions), add(cls.edge_curve);
  std::printf("view tets %zu faces %zu edges %zu topology %.3f s geometry %.3f s classes %.3f s hash %016llx\n",
              mesh.tets.size(), topo.faces.size(), topo.edges.size(), t_topo, t_geo, t_cls,
              static_cast<unsigned long long>(h.h));
}
