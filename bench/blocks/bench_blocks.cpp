// Large models through the builder's mesh run, where block splitting gives the volume
// pipeline its parallelism: one model at one size on a given number of threads, one run
// per process, so that the peak memory belongs to that run alone. The driver
// run_blocks.py runs it at 1, 2, 4 and 8 threads beside Gmsh's HXT on the same geometry.
//
// Usage: bench_blocks MODEL H THREADS [OUT.msh]
//   MODEL   box (the unit cube) or multi (the unit cube and its neighbour [1, 2] x [0, 1]²
//           as regions 1 and 2, and a cylinder of radius 0.3 and height 0.6 about the
//           cube's centre as region 3)
//   H       the global size
//   THREADS 0 for the whole pool, else that many
//   OUT.msh where to write the mesh (MSH 4.1, regions and faces named), to look at it
// Prints one line of "key value" pairs: model, h, threads, tets, points, seconds (the
// run-log stage "mesh.total"), tets_per_s, min_dihedral, slivers, blocks (the statistic
// "mesher.blocks"), peak_mb, then "stage.NAME seconds" per run-log stage.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "front/geometry.hpp"
#include "geom/build/prim.hpp"
#include "platform/parallel.hpp"
#include "topo/export.hpp"

namespace {

using namespace tolvex;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

bool add(front::Geometry& g, std::expected<geom::Faceted, Error> body, std::size_t roles) {
  if (!body) return false;
  return g.add_faceted(std::move(*body), std::vector<std::string>(roles), std::nullopt, false).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: bench_blocks box|multi H THREADS [OUT.msh]\n");
    return 2;
  }
  const std::string name = argv[1];
  const double h = std::atof(argv[2]);
  const int threads = std::atoi(argv[3]);
  if (!(h > 0) || threads < 0 || (name != "box" && name != "multi")) {
    std::fprintf(stderr, "bench_blocks: bad arguments\n");
    return 2;
  }
  std::optional<ThreadLimit> limit;
  if (threads > 0) limit.emplace(static_cast<std::size_t>(threads));

  auto g = front::Geometry::make(h, std::nullopt);
  if (!g) return 1;
  bool ok = add(*g, geom::solid_box({0, 0, 0}, {1, 1, 1}), 6);
  if (name == "multi") {
    ok = ok && add(*g, geom::solid_box({1, 0, 0}, {2, 1, 1}), 6);
    ok = ok && add(*g, geom::frustum({0.5, 0.5, 0.2}, {0, 0, 0.6}, 64, 0.3, 0.3), 3);
  }
  if (!ok) {
    std::fprintf(stderr, "bench_blocks: the model cannot be built\n");
    return 1;
  }
  front::MeshOptions options;
  options.max_points = ~std::uint64_t{0};
  auto mesh = g->mesh(options);
  if (!mesh) {
    std::fprintf(stderr, "bench_blocks: %s\n", mesh.error().message().c_str());
    return 1;
  }
  double seconds = 0, blocks = 0;
  for (const auto& [stage, s] : mesh->run.timings) {
    if (stage == "mesh.total") seconds = s;
  }
  for (const auto& [stat, v] : mesh->run.stats) {
    if (stat == "mesher.blocks") blocks = v;
  }
  std::printf("model %s h %g threads %zu tets %zu points %zu seconds %.4f tets_per_s %.0f min_dihedral %.3f "
              "slivers %zu blocks %.0f peak_mb %.1f",
              name.c_str(), h, pool_concurrency(), mesh->mesh.tets.size(), mesh->mesh.points.size(), seconds,
              static_cast<double>(mesh->mesh.tets.size()) / seconds, mesh->quality.min_dihedral_deg,
              mesh->quality.slivers.size(), blocks, peak_mb());
  for (const auto& [stage, s] : mesh->run.timings) std::printf(" stage.%s %.4f", stage.c_str(), s);
  std::printf("\n");
  if (argc == 5) {
    auto names = mesh->labels.msh_names(true, mesh->mesh.faces);
    auto written = names ? topo::write_msh_file(argv[4], topo::Parts::of(mesh->mesh), *names)
                         : std::expected<void, Error>(std::unexpected(names.error()));
    if (!written) {
      std::fprintf(stderr, "bench_blocks: %s\n", written.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
