// A fingerprint of whole volume meshes, for speed work that must not change a result:
// meshes each model at each size end to end (as bench_mesher does) and prints a hash of
// every field of the mesh (the bit patterns of the coordinates, every tetrahedron in
// order, regions, faces, point classes, segments, periodic pairs) beside the seconds.
// Two builds that print the same hashes made the same meshes.
//
// Usage: bench_mesher_hash THREADS [MODEL H]...
//   THREADS 0 for the whole pool, else that many
//   MODEL H pairs as in bench_mesher; without any, a fixed list of five models at two or
//           three sizes each, the last near a million tetrahedra.
// Prints per case "model h threads tets points seconds sizing hash points tets regions
// faces classes all" (sizing: the seconds of the sizing tree), the hashes in hex, and at
// the end the hash over every case.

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
#include "brep/model.hpp"
#include "exact/log.hpp"
#include "models.hpp"
#include "platform/parallel.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/params.hpp"

namespace {

using namespace tolvex;

using bench::Hash;

struct Print {
  std::uint64_t points, tets, regions, faces, classes, all;
};

Print fingerprint(const tet::TetMesh& m) {
  Hash p, t, r, f, c, a;
  p.add(std::uint64_t{m.points.size()});
  for (const auto& q : m.points) {
    for (double x : q) p.add(x);
  }
  t.add(std::uint64_t{m.tets.size()});
  for (const auto& q : m.tets) {
    for (std::uint64_t v : q) t.add(v);
  }
  r.add(std::uint64_t{m.tet_regions.size()});
  for (std::uint32_t x : m.tet_regions) r.add(std::uint64_t{x});
  f.add(std::uint64_t{m.faces.size()});
  for (const auto& q : m.faces) {
    for (std::uint64_t v : q.tri) f.add(v);
    f.add(std::uint64_t{q.regions[0]} << 32 | q.regions[1]);
    f.add(std::uint64_t{q.tag} << 32 | q.face);
    f.add(std::uint64_t{q.surface});
  }
  for (const auto& s : m.surfaces) f.add(static_cast<std::uint64_t>(s.tag()));
  for (std::uint32_t o : m.surface_owners) f.add(std::uint64_t{o});
  for (std::uint64_t e : m.exempt_faces) f.add(e);
  c.add(std::uint64_t{m.point_class.size()});
  for (const auto& q : m.point_class) c.add(std::uint64_t{q.kind} << 32 | q.id);
  for (const auto& s : m.edge_segments) {
    c.add(s.a);
    c.add(s.b);
    c.add(std::uint64_t{s.edge});
  }
  for (const auto& q : m.periodic_points) {
    c.add(q[0]);
    c.add(q[1]);
  }
  c.add(m.plc_points);
  for (std::uint64_t x : {p.h, t.h, r.h, f.h, c.h}) a.add(x);
  return {p.h, t.h, r.h, f.h, c.h, a.h};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: bench_mesher_hash THREADS [MODEL H]...\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  std::vector<std::pair<std::string, double>> cases;
  for (int i = 2; i + 1 < argc; i += 2) cases.emplace_back(argv[i], std::atof(argv[i + 1]));
  if (cases.empty()) {
    cases = {{"box", 0.1},      {"box", 0.05},     {"lprism", 0.12},   {"lprism", 0.07}, {"two", 0.1},
             {"two", 0.06},     {"cylinder", 0.1}, {"cylinder", 0.05}, {"cylbox", 0.2},  {"cylbox", 0.1},
             {"cylbox", 0.06},  {"box", 0.0186}};
  }
  if (threads < 0) {
    std::fprintf(stderr, "bench_mesher_hash: bad thread count\n");
    return 2;
  }
  std::optional<ThreadLimit> limit;
  if (threads > 0) limit.emplace(static_cast<std::size_t>(threads));

  Hash total;
  for (const auto& [name, h] : cases) {
    auto scene = bench::scene_of(name);
    if (!scene || !(h > 0)) {
      std::fprintf(stderr, "bench_mesher_hash: bad case %s %g\n", name.c_str(), h);
      return 2;
    }
    auto built = bench::model_of(*scene);
    if (!built) {
      std::fprintf(stderr, "bench_mesher_hash: %s\n", built.error().display().c_str());
      return 1;
    }
    const brep::Model& model = **built;
    tet::MeshParams params;
    params.maxh = h;
    exact::log::clear();
    const auto t0 = std::chrono::steady_clock::now();
    auto mesh = tet::mesh_scene(*scene, model, params);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const exact::log::Contents log = exact::log::take();
    double sizing = 0.0;
    for (const auto& [stage, t] : log.timings) {
      if (stage == "mesher.sizing") sizing = t;
    }
    if (!mesh) {
      std::printf("model %s h %g failed: %s\n", name.c_str(), h, mesh.error().explain(model).c_str());
      total.add(std::uint64_t{0xDEAD});
      continue;
    }
    const Print f = fingerprint(*mesh);
    std::printf("model %s h %g threads %zu tets %zu points %zu seconds %.3f sizing %.4f hash %016llx %016llx %016llx %016llx "
                "%016llx all %016llx\n",
                name.c_str(), h, pool_concurrency(), mesh->tets.size(), mesh->points.size(), seconds, sizing,
                static_cast<unsigned long long>(f.points), static_cast<unsigned long long>(f.tets),
                static_cast<unsigned long long>(f.regions), static_cast<unsigned long long>(f.faces),
                static_cast<unsigned long long>(f.classes), static_cast<unsigned long long>(f.all));
    std::fflush(stdout);
    total.add(f.all);
  }
  std::printf("total %016llx\n", static_cast<unsigned long long>(total.h));
  return 0;
}
