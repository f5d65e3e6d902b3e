// Speed of the sizing field: building the octree from a model (per-facet targets, curved
// feature edges, the region query and the parallel octree) on one thread and on the whole
// pool, checking that both trees are identical, and DomainTree::size_at queries per
// second. The model is a solid torus (major radius 3, minor 1) on its exact surface kind,
// tessellated into about n triangles, with k random size points. The blocks benchmark's
// models (box, multi) at a global size H are built through the library front, and their
// sizing trees are timed best of R runs on 1 and on T threads (0: the whole pool), with a
// hash of each tree, which must not depend on the thread count.
// Usage: bench_sizing [quick | facets points | box|multi H [T [R]]]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "common/hash.hpp"
#include "brep/brep.hpp"
#include "front/geometry.hpp"
#include "front/mesh.hpp"
#include "geom/build/prim.hpp"
#include "brep/model.hpp"
#include "geom/scene/plc.hpp"
#include "platform/parallel.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"

namespace {

using tolvex::tet::DomainTree;
using tolvex::tet::MeshParams;
using tolvex::tet::Point;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::shared_ptr<const tolvex::brep::Model> torus_model(std::size_t n) {
  const int around = static_cast<int>(std::sqrt(n / 2.0 * 3.0));
  const int tube = std::max(3, static_cast<int>(n / 2 / around));
  tolvex::geom::TaggedPlc plc;
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < tube; ++j) {
      const double a = 2 * std::numbers::pi * i / around;
      const double b = 2 * std::numbers::pi * j / tube;
      plc.vertices.push_back({(3 + std::cos(b)) * std::cos(a), (3 + std::cos(b)) * std::sin(a), std::sin(b)});
    }
  }
  auto id = [&](int i, int j) { return static_cast<std::uint32_t>((i % around) * tube + (j % tube)); };
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < tube; ++j) {
      // Wound so that (b - a) × (c - a) points out of the tube.
      plc.triangles.push_back({id(i, j), id(i, j + 1), id(i + 1, j + 1)});
      plc.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i + 1, j)});
    }
  }
  const std::size_t m = plc.triangles.size();
  plc.tags.assign(m, 0);
  plc.surfaces.assign(m, 0);
  plc.regions.assign(m, {0, 1});
  plc.surface_kinds.push_back(tolvex::geom::SurfaceKind::Torus{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 3.0, 1.0});
  plc.surface_solids.push_back(0);
  plc.surface_roles.push_back(0);
  tolvex::brep::Brep brep;
  brep.faces.resize(1);
  for (std::size_t t = 0; t < m; ++t) brep.faces[0].facets.push_back(static_cast<std::uint32_t>(t));
  return std::make_shared<const tolvex::brep::Model>(std::move(plc), std::move(brep));
}

MeshParams params_with_points(std::size_t k) {
  MeshParams p;
  p.tol_surf = 1e-3;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> xy(-4, 4), z(-1, 1);
  for (std::size_t i = 0; i < k; ++i) p.size_points.push_back({{xy(rng), xy(rng), z(rng)}, 0.02});
  return p;
}

void hash_node(tolvex::bench::Hash& h, const DomainTree::Node& n, std::size_t& leaves) {
  if (n.is_leaf()) {
    ++leaves;
    h.add(n.size);
    return;
  }
  h.add(std::uint64_t{8});
  for (const auto& c : *n.children) hash_node(h, c, leaves);
}

// The blocks benchmark's model and parameters, as its mesh run hands them to the sizing.
int run_blocks_model(const std::string& name, double h, std::size_t threads, int reps) {
  using namespace tolvex;
  auto g = front::Geometry::make(h, std::nullopt);
  if (!g) return 1;
  auto add = [&](std::expected<geom::Faceted, Error> body, std::size_t roles) {
    return body && g->add_faceted(std::move(*body), std::vector<std::string>(roles), std::nullopt, false).has_value();
  };
  bool ok = add(geom::solid_box({0, 0, 0}, {1, 1, 1}), 6);
  if (name == "multi") {
    ok = ok && add(geom::solid_box({1, 0, 0}, {2, 1, 1}), 6);
    ok = ok && add(geom::frustum({0.5, 0.5, 0.2}, {0, 0, 0.6}, 64, 0.3, 0.3), 3);
  }
  if (!ok) {
    std::fprintf(stderr, "bench_sizing: the model cannot be built\n");
    return 1;
  }
  const auto model = g->model();
  front::MeshOptions options;
  const auto params = g->params(options.overrides());
  if (!model || !params) {
    std::fprintf(stderr, "bench_sizing: the model cannot be built\n");
    return 1;
  }
  const MeshParams capped = params->with_thickness_caps((*model)->plc);
  (*model)->index();
  for (const std::size_t t : {std::size_t{1}, threads}) {
    double best = 1e300;
    DomainTree tree;
    double drop = 1e300;
    for (int r = 0; r < reps; ++r) {
      std::optional<ThreadLimit> limit;
      if (t > 0) limit.emplace(t);
      auto t0 = Clock::now();
      tree = DomainTree{};
      if (r > 0) drop = std::min(drop, seconds_since(t0));
      t0 = Clock::now();
      tree = tet::build_sizing_domain(**model, capped);
      best = std::min(best, seconds_since(t0));
    }
    bench::Hash hash;
    std::size_t leaves = 0;
    hash_node(hash, tree.root, leaves);
    std::printf("%s h %g threads %zu best_of %d %.4f s drop %.4f s nodes %zu leaves %zu depth %u hash %016llx\n",
                name.c_str(), h, t == 0 ? pool_concurrency() : t, reps, best, reps > 1 ? drop : 0.0, tree.node_count(),
                leaves, tree.depth(), static_cast<unsigned long long>(hash.h));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && (std::strcmp(argv[1], "box") == 0 || std::strcmp(argv[1], "multi") == 0)) {
    return run_blocks_model(argv[1], std::atof(argv[2]), argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0,
                            argc > 4 ? std::atoi(argv[4]) : 3);
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
  std::vector<std::size_t> facet_counts = quick ? std::vector<std::size_t>{10000}
                                                : std::vector<std::size_t>{10000, 100000, 1000000};
  std::vector<std::size_t> point_counts = quick ? std::vector<std::size_t>{0, 100}
                                                : std::vector<std::size_t>{0, 100, 10000};
  if (argc > 2) {
    facet_counts = {std::strtoull(argv[1], nullptr, 10)};
    point_counts = {std::strtoull(argv[2], nullptr, 10)};
  }
  std::printf("pool threads: %zu\n", tolvex::pool_concurrency());
  std::printf("%9s %7s %9s %6s %10s %10s %8s %9s %13s %17s\n", "facets", "points", "nodes", "depth", "1 thread s",
              "pool s", "speedup", "same", "size_at/s", "tree hash");
  for (const std::size_t n : facet_counts) {
    const auto model = torus_model(n);
    model->index();  // built once per model, outside the timings
    for (const std::size_t k : point_counts) {
      const MeshParams p = params_with_points(k);
      DomainTree one;
      auto t0 = Clock::now();
      {
        tolvex::ThreadLimit limit(1);
        one = tolvex::tet::build_sizing_domain(*model, p);
      }
      const double t_one = seconds_since(t0);
      t0 = Clock::now();
      const DomainTree many = tolvex::tet::build_sizing_domain(*model, p);
      const double t_many = seconds_since(t0);

      std::mt19937_64 rng(7);
      std::uniform_real_distribution<double> xy(-4, 4), z(-1, 1);
      std::vector<Point> queries(1000000);
      for (auto& q : queries) q = {xy(rng), xy(rng), z(rng)};
      t0 = Clock::now();
      double sum = 0;
      for (const Point& q : queries) sum += many.size_at(q);
      const double t_query = seconds_since(t0);
      tolvex::bench::Hash hash;
      std::size_t leaves = 0;
      hash_node(hash, many.root, leaves);
      std::printf("%9zu %7zu %9zu %6u %10.3f %10.3f %8.2f %9s %13.3e %017llx%s\n", model->plc.triangles.size(), k,
                  many.node_count(), many.depth(), t_one, t_many, t_one / t_many, one == many ? "yes" : "NO",
                  queries.size() / t_query, static_cast<unsigned long long>(hash.h), sum > 0 ? "" : " (empty)");
    }
  }
  return 0;
}
