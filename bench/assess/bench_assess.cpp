// Speed of the assessment of a finished mesh on a model with many curved faces: a plate
// pattern of n × n small upright cylinders (n² curved side faces) meshed through the
// volume pipeline, then
//  - the nearest-carrier distances the diagnosis needs (every distinct corner and every
//    centroid of the triangles on curved faces against all curved surfaces), by the index
//    and by the scan that asks every surface about every point, which must agree;
//  - the whole diagnosis and the boundary-fidelity measure.
// Each on one thread and on the whole pool.
// Usage: bench_assess [n = 32] [maxh = 0.2] [scan = 1]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"
#include "platform/parallel.hpp"
#include "tet/carrier_index_internal.hpp"
#include "tet/diagnostics.hpp"
#include "tet/fidelity.hpp"
#include "tet/mesher/pipeline.hpp"

using namespace tolvex;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The query points of the diagnosis: distinct corners, then centroids, of the faces on
// curved surfaces.
std::vector<tet::Point> queries(const tet::TetMesh& m) {
  std::vector<std::uint64_t> corners;
  std::vector<tet::Point> centroids;
  for (const tet::SurfaceFace& f : m.faces) {
    if (m.surfaces[f.surface].is_flat()) continue;
    tet::Point c{};
    for (std::uint64_t v : f.tri) {
      corners.push_back(v);
      for (int k = 0; k < 3; ++k) c[k] += m.points[v][k];
    }
    centroids.push_back({c[0] / 3, c[1] / 3, c[2] / 3});
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  std::vector<tet::Point> out;
  for (std::uint64_t v : corners) out.push_back(m.points[v]);
  out.insert(out.end(), centroids.begin(), centroids.end());
  return out;
}

template <class F>
void both(const char* what, F&& f) {
  double t[2];
  for (int pass = 0; pass < 2; ++pass) {
    std::optional<ThreadLimit> limit;
    if (pass == 0) limit.emplace(1);
    const auto t0 = Clock::now();
    f();
    t[pass] = seconds_since(t0);
  }
  std::printf("%-40s %10.3f s %10.3f s\n", what, t[0], t[1]);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 32;
  const double maxh = argc > 2 ? std::atof(argv[2]) : 0.2;
  const bool scan = argc > 3 ? std::atoi(argv[3]) != 0 : true;

  geom::Scene scene;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      scene.solids.push_back(geom::frustum({1.5 * i, 1.5 * j, 0}, {0, 0, 1}, 24, 0.4, 0.4).value());
      scene.regions.push_back(static_cast<std::uint32_t>(i * n + j + 1));
    }
  }
  auto t0 = Clock::now();
  auto plc = scene.try_assemble();
  if (!plc) {
    std::printf("assembly failed: %s\n", plc.error().display().c_str());
    return 1;
  }
  brep::Brep b = brep::build::from_plc(*plc);
  const brep::Model model(std::move(*plc), std::move(b));
  const double t_model = seconds_since(t0);
  tet::MeshParams params;
  params.maxh = maxh;
  t0 = Clock::now();
  auto mesh = tet::mesh_scene(scene, model, params);
  if (!mesh) {
    std::printf("meshing failed: %s\n", mesh.error().display().c_str());
    return 1;
  }
  const double t_mesh = seconds_since(t0);
  std::size_t curved = 0;
  for (const auto& f : model.brep.faces) curved += model.plc.surface_kinds[f.surface].is_flat() ? 0 : 1;
  std::vector<brep::Surface> carriers;
  for (const auto& k : mesh->surfaces) {
    if (!k.is_flat()) carriers.push_back(brep::Surface::from_kind(k, {}));
  }
  const std::vector<tet::Point> pts = queries(*mesh);
  std::printf("%d x %d cylinders: %zu model faces (%zu curved), %zu curved surfaces; model %.2f s, mesh %.2f s\n", n, n,
              model.brep.faces.size(), curved, carriers.size(), t_model, t_mesh);
  std::printf("mesh: %zu points, %zu tetrahedra, %zu boundary faces; %zu distance queries (all threads = %u)\n",
              mesh->points.size(), mesh->tets.size(), mesh->faces.size(), pts.size(),
              std::thread::hardware_concurrency());
  std::printf("%-40s %12s %12s\n", "", "1 thread", "all threads");

  std::vector<double> indexed, scanned;
  both("nearest-carrier distances, index", [&] { indexed = tet::nearest_carrier_distances(carriers, pts); });
  if (scan) {
    both("nearest-carrier distances, scan", [&] { scanned = tet::nearest_carrier_distances_by_scan(carriers, pts); });
    std::printf("index and scan agree: %s\n", indexed == scanned ? "yes" : "NO");
  }
  tet::Diagnosis d;
  both("diagnose", [&] { d = tet::diagnose(*mesh); });
  tet::Fidelity f;
  both("fidelity measure", [&] { f = tet::measure(*mesh, model); });
  std::printf("diagnosis: watertight %d, %zu straddlers, %zu bridge faces, max deviation %.3e, %zu defects\n",
              d.watertight ? 1 : 0, d.n_straddlers, d.n_bridge_faces, d.max_surface_deviation, d.defects.size());
  std::printf("fidelity: mesh_to_plc %.3f, plc_to_mesh %.3f, feature_dev %.3f, %zu defects\n", f.mesh_to_plc,
              f.plc_to_mesh, f.feature_dev, f.defects.size());
  return 0;
}
