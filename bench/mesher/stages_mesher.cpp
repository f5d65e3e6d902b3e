// CPU seconds of the two largest stages of volume meshing, each repeated on the same
// input: the per-region fill (constrained tetrahedralization and refinement) and the
// finishing passes, on one thread; or of the final check of the finished complex beside
// them. Repetition and the process's own CPU clock make small
// changes to either stage visible on a machine that is busy with other work, where the
// wall-clock stage times of bench_mesher vary by more than the change.
//
// Usage: bench_mesher_stages MODEL H K [fill|finish|both|check]
//   MODEL H as in bench_mesher; K repetitions; fill times only the fill (K times), finish
//   runs the fill once and times the finishing K times, both (the default) times each K
//   times, check runs the fill and the finishing once and times the final check of the
//   finished complex (finished_fault) K times.
// Prints the sizing tree's size, then "MODEL H tets N fill min S med S [finish min S med S]
// [check min S med S]", N the tetrahedra of the fill, S seconds.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "brep/model.hpp"
#include "models.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/finish.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/mesher/soundness.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"

namespace {

using namespace tolvex;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: bench_mesher_stages MODEL H K [fill|finish|both]\n");
    return 2;
  }
  const std::string name = argv[1];
  const double h = std::atof(argv[2]);
  const int k = std::atoi(argv[3]);
  const std::string what = argc > 4 ? argv[4] : "both";
  auto scene = bench::scene_of(name);
  if (!scene || !(h > 0) || k < 1 || (what != "fill" && what != "finish" && what != "both" && what != "check")) {
    std::fprintf(stderr, "bench_mesher_stages: bad arguments\n");
    return 2;
  }
  ThreadLimit limit(1);
  auto built = bench::model_of(*scene);
  if (!built) {
    std::fprintf(stderr, "bench_mesher_stages: %s\n", built.error().display().c_str());
    return 1;
  }
  const brep::Model& model = **built;
  tet::MeshParams params;
  params.maxh = h;
  const tet::MeshParams capped = params.with_thickness_caps(model.plc);
  const tet::DomainTree tree = tet::build_sizing_domain(model, capped);
  std::printf("tree nodes %zu depth %u\n", tree.node_count(), tree.depth());
  auto surface = tet::surface::boundary_keeping(model, tree, capped);
  if (!surface) {
    std::fprintf(stderr, "bench_mesher_stages: the surface mesh failed\n");
    return 1;
  }
  std::vector<double> fill, finish, check;
  std::optional<tet::finish::Complex> filled;
  const bool once = what == "finish" || what == "check";
  for (int i = 0; i < (once ? 1 : k); ++i) {
    auto kept = surface->second;
    const double t0 = cpu_seconds();
    auto c = tet::fill_regions(model, surface->first, std::move(kept), tree, capped);
    fill.push_back(cpu_seconds() - t0);
    if (!c) {
      std::fprintf(stderr, "bench_mesher_stages: the fill failed\n");
      return 1;
    }
    if (i == 0) filled = std::move(*c);
  }
  std::optional<tet::finish::Complex> finished;
  if (what != "fill") {
    for (int i = 0; i < (what == "check" ? 1 : k); ++i) {
      auto c = *filled;
      const double t0 = cpu_seconds();
      tet::finish::finish_classified(c, model, capped);
      finish.push_back(cpu_seconds() - t0);
      if (i == 0) finished = std::move(c);
    }
  }
  if (what == "check") {
    for (int i = 0; i < k; ++i) {
      const double t0 = cpu_seconds();
      const auto fault = tet::finished_fault(*finished);
      check.push_back(cpu_seconds() - t0);
      if (fault) {
        std::fprintf(stderr, "bench_mesher_stages: the check failed: %s\n", fault->display().c_str());
        return 1;
      }
    }
  }
  std::sort(fill.begin(), fill.end());
  std::sort(finish.begin(), finish.end());
  std::sort(check.begin(), check.end());
  std::printf("%s %g tets %zu fill min %.3f med %.3f", name.c_str(), h, filled->tets.size(), fill[0],
              fill[fill.size() / 2]);
  if (!finish.empty()) std::printf(" finish min %.3f med %.3f", finish[0], finish[finish.size() / 2]);
  if (!check.empty()) std::printf(" check min %.4f med %.4f", check[0], check[check.size() / 2]);
  std::printf("\n");
  return 0;
}
