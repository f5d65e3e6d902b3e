// Speed, quality and memory of volume meshing end to end (sizing field, surface mesh,
// per-region tetrahedralization and refinement, merge, output) on one model at one size.
// One run per process, so that the peak memory belongs to that run alone; the driver
// run_mesher.py runs it beside Gmsh on the same geometry and size.
//
// Usage: bench_mesher MODEL H THREADS
//   MODEL   box, lprism, two, cylinder or cylbox (see models.hpp)
//   H       the global size
//   THREADS 0 for the whole pool, else that many
// Prints one line of "key value" pairs: model, h, threads, tets, points, seconds,
// tets_per_s, min_dihedral, slivers, peak_mb, then "stage.NAME seconds" per run-log stage.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/scene/scene.hpp"
#include "models.hpp"
#include "platform/parallel.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/params.hpp"
#include "tet/quality.hpp"

namespace {

using namespace tolvex;
using Clock = std::chrono::steady_clock;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_mesher box|lprism|two|cylinder|cylbox H THREADS\n");
    return 2;
  }
  const std::string name = argv[1];
  const double h = std::atof(argv[2]);
  const int threads = std::atoi(argv[3]);
  auto scene = bench::scene_of(name);
  if (!scene || !(h > 0) || threads < 0) {
    std::fprintf(stderr, "bench_mesher: bad arguments\n");
    return 2;
  }
  std::optional<ThreadLimit> limit;
  if (threads > 0) limit.emplace(static_cast<std::size_t>(threads));

  auto built = bench::model_of(*scene);
  if (!built) {
    std::fprintf(stderr, "bench_mesher: %s\n", built.error().display().c_str());
    return 1;
  }
  const brep::Model& model = **built;
  tet::MeshParams params;
  params.maxh = h;

  exact::log::clear();
  const auto t0 = Clock::now();
  auto mesh = tet::mesh_scene(*scene, model, params);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  auto log = exact::log::take();
  if (!mesh) {
    std::fprintf(stderr, "bench_mesher: %s\n", mesh.error().explain(model).c_str());
    return 1;
  }
  const tet::QualityStats q = tet::quality_stats(*mesh);
  std::printf("model %s h %g threads %zu tets %zu points %zu seconds %.4f tets_per_s %.0f min_dihedral %.3f "
              "slivers %zu peak_mb %.1f",
              name.c_str(), h, pool_concurrency(), mesh->tets.size(), mesh->points.size(), seconds,
              static_cast<double>(mesh->tets.size()) / seconds, q.min_dihedral_deg, q.slivers.size(), peak_mb());
  for (const auto& [stage, s] : log.timings) std::printf(" stage.%s %.4f", stage.c_str(), s);
  std::printf("\n");
  return 0;
}
