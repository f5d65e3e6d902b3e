// Stage times of the scene assembly at one thread and at the pool's full width, on two
// crossing 64-segment cylinders, a 10 x 10 x 10 block of touching unit cubes (one region
// each, so every shared face is kept), a plate pierced by 100 void boxes, a lone torus of
// 200 000 facets (a large imported solid stands alone in most scenes) and a unit box
// with every edge filleted at 0.4 at a global size of 0.02, whose fillets and trimmed
// faces nearly coincide and leave many slivers. Prints one
// JSON line per scene and thread count; each figure is the best of --reps runs. The
// "hash" of a line covers the whole complex (vertex bits, triangles, tags, surfaces,
// regions, features, corners), so that a faster assembly can be checked to give the same.
//
//   bench_assemble [--reps N] [--only cylinders|cubes|plate|torus|fillet|stl|step] [--stl PATH] [--step PATH]
//                  [--threads N]
//
// --threads runs at that one thread count only (for an instruction count under a profiler).
// --stl adds the case "stl": the closed solid of an STL file, read as an import reads it.
// --step adds the case "step": every solid of a STEP file, read as Geometry.import_step reads it.

#include <algorithm>
#include <bit>
#include <chrono>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "exact/log.hpp"
#include "front/features.hpp"
#include "front/geometry.hpp"
#include "geom/build/prim.hpp"
#include "geom/io/import.hpp"
#include "geom/scene/scene.hpp"
#include "platform/hash.hpp"
#include "platform/parallel.hpp"
#include "step/read.hpp"

using tolvex::geom::Faceted;
using tolvex::geom::Scene;

namespace {

void add(Scene& s, Faceted f, std::uint32_t region) {
  s.solids.push_back(std::move(f));
  s.regions.push_back(region);
}

Scene cylinders() {
  Scene s;
  add(s, tolvex::geom::frustum({-2, 0, 0}, {4, 0, 0}, 64, 1, 1).value(), 1);
  add(s, tolvex::geom::frustum({0.1, -2, 0.05}, {0, 4, 0}, 64, 0.9, 0.9).value(), 2);
  return s;
}

Scene cubes() {
  Scene s;
  std::uint32_t r = 0;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      for (int k = 0; k < 10; ++k)
        add(s, tolvex::geom::solid_box({double(i), double(j), double(k)}, {i + 1.0, j + 1.0, k + 1.0}).value(), ++r);
  return s;
}

Scene plate() {
  Scene s;
  add(s, tolvex::geom::solid_box({0, 0, 0}, {10, 10, 1}).value(), 1);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      add(s, tolvex::geom::solid_box({i + 0.3, j + 0.3, -0.5}, {i + 0.7, j + 0.7, 1.5}).value(), 0);
  return s;
}

Scene torus() {
  Scene s;
  add(s, tolvex::geom::torus({0, 0, 0}, {0, 0, 1}, 400, 250, 1.0, 0.3).value(), 1);
  return s;
}

Scene fillet() {
  auto made = tolvex::front::Geometry::make(0.02, std::nullopt);
  if (!made) throw std::runtime_error(made.error().message());
  tolvex::front::Geometry g = std::move(*made);
  auto box = tolvex::geom::solid_box({0, 0, 0}, {1, 1, 1}).value();
  const auto solid = g.add_faceted(std::move(box), {"-z", "+z", "-y", "+y", "-x", "+x"}, std::nullopt, false);
  if (!solid) throw std::runtime_error(solid.error().message());
  const tolvex::front::EdgePick all[] = {tolvex::front::EdgePick::all()};
  const auto cut = g.cut_edges(*solid, all, tolvex::front::CutKind::Fillet, 0.4, false);
  if (!cut) throw std::runtime_error(cut.error().message());
  return g.state().scene;
}

std::string g_stl;

Scene stl_file() {
  Scene s;
  auto body = tolvex::geom::import_stl(g_stl, 40.0);
  if (!body) throw std::runtime_error(body.error().display());
  add(s, std::move(*body), 1);
  return s;
}

std::string g_step;

// The segment count and chord tolerance that Geometry.import_step reads with.
Scene step_file() {
  std::ifstream in(g_step, std::ios::binary);
  if (!in) throw std::runtime_error(g_step + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  auto read = tolvex::step::read(text.str(), 12, 0.001);
  if (!read) throw std::runtime_error(read.error());
  std::vector<tolvex::front::NamedBody> bodies;
  for (auto& b : read->bodies) bodies.push_back({std::move(b.name), std::move(b.faceted)});
  auto made = tolvex::front::Geometry::make(std::nullopt, std::nullopt);
  if (!made) throw std::runtime_error(made.error().message());
  tolvex::front::Geometry g = std::move(*made);
  const auto added = g.add_named_solids(std::move(bodies), std::nullopt);
  if (!added) throw std::runtime_error(added.error().message());
  return g.state().scene;
}

struct Figures {
  double total = std::numeric_limits<double>::infinity();
  std::map<std::string, double> stages;
  std::size_t vertices = 0, triangles = 0, warnings = 0;
  std::uint64_t hash = 0;
};

std::uint64_t hash_of(const tolvex::geom::TaggedPlc& plc) {
  std::vector<std::uint64_t> w;
  w.push_back(plc.vertices.size());
  for (const auto& p : plc.vertices)
    for (double c : p) w.push_back(std::bit_cast<std::uint64_t>(c));
  w.push_back(plc.triangles.size());
  for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
    for (auto v : plc.triangles[t]) w.push_back(v);
    w.push_back(plc.tags[t]);
    w.push_back(plc.surfaces[t]);
    w.push_back(plc.regions[t][0]);
    w.push_back(plc.regions[t][1]);
  }
  w.push_back(plc.features.size());
  for (const auto& f : plc.features) w.insert(w.end(), f.begin(), f.end());
  w.push_back(plc.corners.size());
  w.insert(w.end(), plc.corners.begin(), plc.corners.end());
  w.push_back(plc.surface_kinds.size());
  w.insert(w.end(), plc.surface_solids.begin(), plc.surface_solids.end());
  w.insert(w.end(), plc.surface_roles.begin(), plc.surface_roles.end());
  return tolvex::hash_words(w);
}

Figures run(const Scene& s, int reps) {
  Figures best;
  for (int r = 0; r < reps; ++r) {
    tolvex::exact::log::clear();
    const auto t0 = std::chrono::steady_clock::now();
    auto plc = s.try_assemble();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto log = tolvex::exact::log::take();
    if (!plc) {
      std::fprintf(stderr, "%s\n", plc.error().display().c_str());
      std::exit(1);
    }
    if (total < best.total) {
      best.total = total;
      best.stages.clear();
      for (const auto& [name, sec] : log.timings) best.stages[name] = sec;
      best.vertices = plc->vertices.size();
      best.triangles = plc->triangles.size();
      best.hash = hash_of(*plc);
      best.warnings = static_cast<std::size_t>(std::count_if(log.events.begin(), log.events.end(), [](const auto& e) {
        return e.level == tolvex::exact::log::Level::Warn;
      }));
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::string only;
  std::size_t threads_only = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--stl") && i + 1 < argc) g_stl = argv[++i];
    else if (!std::strcmp(argv[i], "--step") && i + 1 < argc) g_step = argv[++i];
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads_only = std::max(1, std::atoi(argv[++i]));
  }
  const std::size_t wide = tolvex::pool_concurrency();
  std::vector<std::pair<std::string, Scene (*)()>> scenes{
      {"cylinders", cylinders}, {"cubes", cubes}, {"plate", plate}, {"torus", torus}, {"fillet", fillet}};
  if (!g_stl.empty()) scenes.emplace_back("stl", stl_file);
  if (!g_step.empty()) scenes.emplace_back("step", step_file);
  for (const auto& [name, make] : scenes) {
    if (!only.empty() && only != name) continue;
    const Scene s = make();
    const std::vector<std::size_t> counts =
        threads_only != 0 ? std::vector<std::size_t>{threads_only} : std::vector<std::size_t>{1, wide};
    for (const std::size_t threads : counts) {
      Figures f;
      {
        tolvex::ThreadLimit limit(threads);
        f = run(s, reps);
      }
      std::printf("{\"case\": \"%s\", \"threads\": %zu, \"total_s\": %.4f", name.c_str(), threads, f.total);
      for (const char* st : {"assemble.arrange", "assemble.classify_emit", "assemble.check"}) {
        std::printf(", \"%s\": %.4f", st, f.stages.count(st) ? f.stages[st] : 0.0);
      }
      std::printf(", \"vertices\": %zu, \"triangles\": %zu, \"warnings\": %zu, \"hash\": \"%016llx\"}\n", f.vertices,
                  f.triangles, f.warnings, static_cast<unsigned long long>(f.hash));
      std::fflush(stdout);
    }
  }
  return 0;
}
