// Surface-only meshing of whole models (every face meshed in its chart by the planar
// mesher, with the edge sampling and region rounds of a volume run), timed and
// fingerprinted: a hash of every field of the surface mesh beside the seconds, so that
// faster planar meshing can be shown to give the same meshes at any thread count.
//
// Usage: bench_surface_model THREADS [repeats] [MODEL H]...
//   THREADS 0 for the whole pool, else that many
//   MODEL H pairs naming the models of bench/mesher (box, lprism, two, cylinder, cylbox);
//           without any, the box and the cylinder at a fine size.
// Prints per case "model h threads faces points seconds S faces_s F hash H", S the best
// of the repeats, F the run log's "surface.faces" stage of that run, and at the end the
// hash over every case.

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "../mesher/models.hpp"
#include "brep/model.hpp"
#include "exact/log.hpp"
#include "platform/parallel.hpp"
#include "tet/mesher/surface_only.hpp"
#include "tet/params.hpp"

namespace {

using namespace tolvex;

using bench::Hash;

std::uint64_t fingerprint(const tet::SurfaceMesh& m) {
  Hash a;
  a.add(std::uint64_t{m.points.size()});
  for (const auto& q : m.points) {
    for (double x : q) a.add(x);
  }
  a.add(std::uint64_t{m.faces.size()});
  for (const auto& f : m.faces) {
    for (std::uint64_t v : f.tri) a.add(v);
    a.add(std::uint64_t{f.regions[0]} << 32 | f.regions[1]);
    a.add(std::uint64_t{f.tag} << 32 | f.face);
    a.add(std::uint64_t{f.surface});
  }
  for (std::uint32_t o : m.surface_owners) a.add(std::uint64_t{o});
  for (const auto& s : m.edge_segments) {
    a.add(s.a);
    a.add(s.b);
    a.add(std::uint64_t{s.edge});
  }
  for (const auto& c : m.point_class) a.add(std::uint64_t{c.kind} << 32 | c.id);
  return a.h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_surface_model THREADS [repeats] [MODEL H]...\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  int first = 2, repeats = 1;
  if (argc % 2 == 1) {
    repeats = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  std::vector<std::pair<std::string, double>> cases;
  for (int i = first; i + 1 < argc; i += 2) cases.emplace_back(argv[i], std::atof(argv[i + 1]));
  if (cases.empty()) cases = {{"box", 0.02}, {"cylinder", 0.02}};
  if (threads < 0) {
    std::fprintf(stderr, "bench_surface_model: bad thread count\n");
    return 2;
  }
  std::optional<ThreadLimit> limit;
  if (threads > 0) limit.emplace(static_cast<std::size_t>(threads));

  Hash total;
  for (const auto& [name, h] : cases) {
    auto scene = bench::scene_of(name);
    if (!scene || !(h > 0)) {
      std::fprintf(stderr, "bench_surface_model: bad case %s %g\n", name.c_str(), h);
      return 2;
    }
    auto built = bench::model_of(*scene);
    if (!built) {
      std::fprintf(stderr, "bench_surface_model: %s\n", built.error().display().c_str());
      return 1;
    }
    const brep::Model& model = **built;
    tet::MeshParams params;
    params.maxh = h;
    double best = 1e300, faces_s = 0;
    std::uint64_t print = 0;
    std::size_t nfaces = 0, npoints = 0;
    for (int r = 0; r < repeats; ++r) {
      exact::log::clear();
      const auto t0 = std::chrono::steady_clock::now();
      auto mesh = tet::surface_mesh(model, params);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      auto log = exact::log::take();
      if (!mesh) {
        std::printf("model %s h %g failed: %s\n", name.c_str(), h, mesh.error().display().c_str());
        total.add(std::uint64_t{0xDEAD});
        break;
      }
      print = fingerprint(*mesh);
      nfaces = mesh->faces.size();
      npoints = mesh->points.size();
      if (seconds < best) {
        best = seconds;
        faces_s = 0;
        for (const auto& [stage, s] : log.timings) {
          if (stage == "surface.faces") faces_s += s;
        }
      }
    }
    std::printf("model %s h %g threads %zu faces %zu points %zu seconds %.4f faces_s %.4f hash %016llx\n",
                name.c_str(), h, pool_concurrency(), nfaces, npoints, best, faces_s,
                static_cast<unsigned long long>(print));
    std::fflush(stdout);
    total.add(print);
  }
  std::printf("total %016llx\n", static_cast<unsigned long long>(total.h));
  return 0;
}
