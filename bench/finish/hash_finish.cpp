// Finishing alone on a large complex, for speed work on the finishing passes that must not
// change a result: the complex is made once (sizing, block split, surface and fill, on
// PREP threads, as the mesher makes it), then finished and contact-filled once per listed
// thread count, each on a copy. Per run it prints the finishing stages of the run log, the
// process CPU seconds of the run, the CPU seconds of the calling thread (on a busy machine
// a steadier sign of the serial share than the wall clock), and a hash of every field of the finished complex (the bit
// patterns of the coordinates, the tetrahedra in order, regions, faces, point classes,
// segments, the counts and the contact result). Equal hashes over thread counts show that
// finishing does not depend on them; equal hashes over two builds, that they finish alike.
//
// Usage: bench_finish_hash MODEL H PREP THREADS...
//   MODEL box, two, cylbox (as bench_mesher) or multi (the unit cube and its neighbour
//         [1, 2] x [0, 1]^2, with a cylinder of radius 0.3 and height 0.6 about the cube's
//         centre as a third region, as bench_blocks)
//   PREP  the threads the complex is made on (0 for the whole pool); it decides the blocks
//   THREADS the thread counts finishing runs on, in order

#include <time.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "exact/log.hpp"
#include "mesher/models.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/contact.hpp"
#include "tet/finish/finish.hpp"
#include "tet/mesher/blocks.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"

namespace {

using namespace tolvex;

using bench::Hash;

double cpu_seconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::optional<geom::Scene> scene(const std::string& name) {
  if (name != "multi") return bench::scene_of(name);
  geom::Scene s;
  s.solids.push_back(geom::solid_box({0, 0, 0}, {1, 1, 1}).value());
  s.regions.push_back(1);
  s.solids.push_back(geom::solid_box({1, 0, 0}, {2, 1, 1}).value());
  s.regions.push_back(2);
  s.solids.push_back(geom::frustum({0.5, 0.5, 0.2}, {0, 0, 0.6}, 64, 0.3, 0.3).value());
  s.regions.push_back(3);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_finish_hash MODEL H PREP THREADS...\n");
    return 2;
  }
  const std::string name = argv[1];
  const double h = std::atof(argv[2]);
  const int prep = std::atoi(argv[3]);
  auto sc = scene(name);
  if (!sc || !(h > 0) || prep < 0) {
    std::fprintf(stderr, "bench_finish_hash: bad arguments\n");
    return 2;
  }
  auto built = bench::model_of(*sc);
  if (!built) {
    std::fprintf(stderr, "bench_finish_hash: %s\n", built.error().display().c_str());
    return 1;
  }
  const brep::Model& model = **built;
  tet::MeshParams params;
  params.maxh = h;
  const tet::MeshParams capped = params.with_thickness_caps(model.plc);

  std::optional<tet::finish::Complex> filled;
  std::size_t blocks = 1;
  {
    std::optional<ThreadLimit> limit;
    if (prep > 0) limit.emplace(static_cast<std::size_t>(prep));
    const tet::DomainTree tree = tet::build_sizing_domain(model, capped);
    auto split = tet::mesh_in_blocks(*sc, model, tree);
    const brep::Model& meshed = split ? *split->second.model : model;
    const tet::MeshParams cut = split ? split->second.params(capped) : capped;
    auto surface = tet::surface::boundary_keeping(meshed, tree, cut);
    if (!surface) {
      std::fprintf(stderr, "bench_finish_hash: the surface mesh failed\n");
      return 1;
    }
    auto c = tet::fill_regions(meshed, surface->first, std::move(surface->second), tree, cut);
    if (!c) {
      std::fprintf(stderr, "bench_finish_hash: the fill failed\n");
      return 1;
    }
    if (split) {
      tet::blocks::to_model(split->second, static_cast<std::uint32_t>(model.brep.vertices.size()), *c);
      blocks = split->second.regions.size() - 1;
    }
    filled = std::move(*c);
  }
  std::printf("model %s h %g blocks %zu tets %zu points %zu\n", name.c_str(), h, blocks, filled->tets.size(),
              filled->points.size());

  for (int i = 4; i < argc; ++i) {
    const int threads = std::atoi(argv[i]);
    std::optional<ThreadLimit> limit;
    if (threads > 0) limit.emplace(static_cast<std::size_t>(threads));
    tet::finish::Complex c = *filled;
    const std::vector<tet::PointClass> formed = c.point_class;
    exact::log::clear();
    const double cpu0 = cpu_seconds();
    const double main0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    const tet::finish::FinishCounts counts = tet::finish::finish_classified(c, model, capped);
    auto [moved, made] = tet::finish::contact::fill(c, model.brep, formed);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    const double main_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main0;
    const exact::log::Contents log = exact::log::take();

    Hash hash;
    for (const auto& p : c.points) {
      for (double x : p) hash.add(x);
    }
    for (const auto& t : c.tets) {
      for (std::uint32_t v : t) hash.add(std::uint64_t{v});
    }
    for (std::uint32_t r : c.tet_regions) hash.add(std::uint64_t{r});
    for (const auto& f : c.faces) {
      hash.add(std::uint64_t{f.regions[0]} << 32 | f.regions[1]);
      for (std::uint32_t v : f.vertices) hash.add(std::uint64_t{v});
      hash.add(std::uint64_t{f.label});
    }
    for (const auto& q : c.point_class) hash.add(std::uint64_t{q.kind} << 32 | q.id);
    for (const auto& s : c.edge_segments) {
      for (std::uint32_t v : s) hash.add(std::uint64_t{v});
    }
    for (std::uint64_t x : {counts.flips_two_three, counts.flips_three_two, counts.flips_four_four, counts.moves,
                            counts.bad_before, counts.bad_after, counts.snap_left, std::uint64_t{moved}})
      hash.add(x);
    for (std::uint64_t f : made) hash.add(f);

    std::printf("threads %zu tets %zu wall %.3f cpu %.3f main_cpu %.3f hash %016llx", pool_concurrency(),
                c.tets.size(), wall, cpu, main_cpu,
                static_cast<unsigned long long>(hash.h));
    for (const auto& [stage, s] : log.timings) {
      if (stage.starts_with("finish.")) std::printf(" %s %.3f", stage.c_str() + 7, s);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
