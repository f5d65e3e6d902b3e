// One mesh() call of the library front on a user's file, as Python makes it but without the
// interpreter, so that a profiler sees the whole run with its symbols: a STEP file (read as
// import_step reads it) or an STL/OBJ file (as add_solid("import") reads it), meshed with the
// global size given (0: the builder's default) on the thread count given (0: all).
// Prints the tetrahedron count, the seconds of the call, a hash of the mesh and every stage
// timing of its run log.
// Usage: bench_front FILE [maxh] [threads]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "front/geometry.hpp"
#include "geom/io/import.hpp"
#include "platform/parallel.hpp"
#include "step/read.hpp"

namespace {

using namespace tolvex;

int fail(const std::string& text) {
  std::fprintf(stderr, "bench_front: %s\n", text.c_str());
  return 1;
}

// A hash of the mesh's points, tetrahedra and regions: equal hashes show that a faster build
// gave the same mesh.
std::uint64_t mesh_hash(const tet::TetMesh& m) {
  bench::Hash h;
  h.add_all(std::span(m.points));
  h.add_all(std::span(m.tets));
  h.add_all(std::span(m.tet_regions));
  return h.h;
}

bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = s[s.size() - tail.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != tail[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: bench_front FILE [maxh] [threads]");
  const std::string path = argv[1];
  const double h = argc > 2 ? std::atof(argv[2]) : 0.0;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  std::optional<ThreadLimit> limit;
  if (threads > 0) limit.emplace(static_cast<std::size_t>(threads));

  auto g = front::Geometry::make(h > 0.0 ? std::optional<double>(h) : std::nullopt, std::nullopt);
  if (!g) return fail(g.error().display());
  if (ends_with(path, ".step") || ends_with(path, ".stp")) {
    auto bytes = geom::read_file_bytes(path);
    if (!bytes) return fail(path + ": cannot be read");
    // The segment count of a full turn and the relative chord that import_step uses.
    auto read = step::read(std::string(bytes->begin(), bytes->end()), 12, 0.001);
    if (!read) return fail(path + ": " + read.error());
    std::vector<front::NamedBody> bodies;
    for (step::Body& b : read->bodies) bodies.push_back({std::move(b.name), std::move(b.faceted)});
    if (auto added = g->add_named_solids(std::move(bodies), std::nullopt); !added) return fail(added.error().display());
  } else {
    const auto fields = front::Value::dict({{"path", front::Value::text(path)}});
    if (auto added = g->add_solid("import", fields, std::nullopt, false); !added) return fail(added.error().display());
  }
  front::MeshOptions options;
  options.max_points = 50000000;
  const auto t0 = std::chrono::steady_clock::now();
  auto m = g->mesh(options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!m) return fail(m.error().display());
  std::printf("front %s maxh %g threads %d tets %zu seconds %.3f hash %016llx\n", path.c_str(), h, threads,
              m->mesh.tets.size(), seconds, static_cast<unsigned long long>(mesh_hash(m->mesh)));
  for (const auto& [name, s] : m->run.timings) std::printf("  %-28s %8.3f\n", name.c_str(), s);
  return 0;
}
