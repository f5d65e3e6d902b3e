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
//   bench_assemble [--reps N] [--only NAME] [--stl PATH] [--step PATH] [--threads N] [--large] [--topology]
//
// --threads runs at that one thread count only (for an instruction count under a profiler).
// --large adds two parts of about a million facets, each read as an STL import reads its
// soup (every triangle a facet of its own): "drilled1m", a plate drilled with 400 holes, and
// "torus1m", a smooth torus of 1000 x 500 quads. --only NAME runs one of them alone, and
// also one of two slower ones left out of --large (minutes each): "gear1m", a gear of 100
// teeth whose caps fan out from their centres, and "pair1m", two drilled plates of half a
// million facets stacked, touching over a face that each tessellates its own way.
// --topology prints, per case and on one thread, the CPU seconds of what a first topology()
// call runs (assembly, B-rep rebuild, topology views) with every stage the log timed, and
// the hashes of the complex and of the B-rep.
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

#include <sys/resource.h>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "brep/topology.hpp"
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

// Closed triangle soups of about a million facets, as an STL file of a finely tessellated
// part gives them: every triangle its own facet, welded into faces by their bend. Built
// here, in code, so that no large file is kept.
using Soup = std::vector<tolvex::csg::Tri>;
using tolvex::exact::Vec3;

// Two triangles over the quad a b c d, turning as the quad does.
void quad(Soup& out, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  out.push_back({a, b, c});
  out.push_back({a, c, d});
}

// A torus of nu x nv quads (major radius 1, minor 0.3), as a numpy script writes one.
Soup torus_soup(int nu, int nv) {
  const double pi = 3.14159265358979323846;
  std::vector<Vec3> p(static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv));
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2.0 * pi * i / nu, v = 2.0 * pi * j / nv;
      p[static_cast<std::size_t>(i) * nv + j] = {(1.0 + 0.3 * std::cos(v)) * std::cos(u),
                                                 (1.0 + 0.3 * std::cos(v)) * std::sin(u), 0.3 * std::sin(v)};
    }
  const auto at = [&](int i, int j) -> const Vec3& { return p[static_cast<std::size_t>(i % nu) * nv + j % nv]; };
  Soup out;
  out.reserve(2 * p.size());
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) quad(out, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
  return out;
}

// A plate of nx x ny unit cells, [0, nx] x [0, ny] x [z0, z0 + 1], drilled through at every
// cell's centre (radius 0.3, 4m segments). Each cell's top and bottom are k rings from the
// hole out to the cell's square, whose m points a side the neighbours share; the walls have
// `layers` rows.
Soup drilled_soup(int nx, int ny, int m, int k, int layers, double z0) {
  const double pi = 3.14159265358979323846;
  const int n = 4 * m;
  Soup out;
  const auto lattice = [&](int x, int y, double z) { return Vec3{double(x) / m, double(y) / m, z}; };
  // Sample i of the square of cell (cx, cy), counterclockwise from its lower left corner.
  const auto square = [&](int cx, int cy, int i, double z) {
    const int s = (i % n) / m, j = (i % n) % m, x = cx * m, y = cy * m;
    if (s == 0) return lattice(x + j, y, z);
    if (s == 1) return lattice(x + m, y + j, z);
    if (s == 2) return lattice(x + m - j, y + m, z);
    return lattice(x, y + m - j, z);
  };
  const auto circle = [&](int cx, int cy, int i, double z) {
    const double a = -0.75 * pi + 2.0 * pi * (i % n) / n;
    return Vec3{cx + 0.5 + 0.3 * std::cos(a), cy + 0.5 + 0.3 * std::sin(a), z};
  };
  const auto ring = [&](int cx, int cy, int r, int i, double z) {
    if (r == k) return square(cx, cy, i, z);
    const Vec3 c = circle(cx, cy, i, z), q = square(cx, cy, i, z);
    const double s = double(r) / k;
    return Vec3{c[0] + s * (q[0] - c[0]), c[1] + s * (q[1] - c[1]), z};
  };
  const double z1 = z0 + 1.0;
  const auto level = [&](int l) { return l == layers ? z1 : z0 + double(l) / layers; };
  for (int cx = 0; cx < nx; ++cx)
    for (int cy = 0; cy < ny; ++cy) {
      for (int r = 0; r < k; ++r)
        for (int i = 0; i < n; ++i) {
          quad(out, ring(cx, cy, r, i, z1), ring(cx, cy, r + 1, i, z1), ring(cx, cy, r + 1, i + 1, z1),
               ring(cx, cy, r, i + 1, z1));
          quad(out, ring(cx, cy, r, i, z0), ring(cx, cy, r, i + 1, z0), ring(cx, cy, r + 1, i + 1, z0),
               ring(cx, cy, r + 1, i, z0));
        }
      for (int l = 0; l < layers; ++l)
        for (int i = 0; i < n; ++i)
          quad(out, circle(cx, cy, i, level(l)), circle(cx, cy, i, level(l + 1)), circle(cx, cy, i + 1, level(l + 1)),
               circle(cx, cy, i + 1, level(l)));
    }
  // The outline, counterclockwise seen from above, on the lattice.
  std::vector<std::array<int, 2>> outline;
  for (int x = 0; x < nx * m; ++x) outline.push_back({x, 0});
  for (int y = 0; y < ny * m; ++y) outline.push_back({nx * m, y});
  for (int x = nx * m; x > 0; --x) outline.push_back({x, ny * m});
  for (int y = ny * m; y > 0; --y) outline.push_back({0, y});
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const auto& a = outline[i];
    const auto& b = outline[(i + 1) % outline.size()];
    for (int l = 0; l < layers; ++l)
      quad(out, lattice(a[0], a[1], level(l)), lattice(b[0], b[1], level(l)), lattice(b[0], b[1], level(l + 1)),
           lattice(a[0], a[1], level(l + 1)));
  }
  return out;
}

// A spur gear of `teeth` trapezoid teeth (root radius 10, tip 11, height 2), `samples`
// points a tooth on its outline, `layers` rows up its side and caps of k rings.
Soup gear_soup(int teeth, int samples, int layers, int k) {
  const double pi = 3.14159265358979323846;
  const int n = teeth * samples;
  std::vector<Vec3> outline(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double phase = double(i % samples) / samples;
    double r = 10.0;
    if (phase >= 0.25 && phase < 0.4) r = 10.0 + (phase - 0.25) / 0.15;
    else if (phase >= 0.4 && phase < 0.6) r = 11.0;
    else if (phase >= 0.6 && phase < 0.75) r = 11.0 - (phase - 0.6) / 0.15;
    const double a = 2.0 * pi * i / n;
    outline[static_cast<std::size_t>(i)] = {r * std::cos(a), r * std::sin(a), 0.0};
  }
  const auto at = [&](int r, int i, double z) {
    const Vec3& o = outline[static_cast<std::size_t>(i % n)];
    if (r == k) return Vec3{o[0], o[1], z};
    const double s = double(r) / k;
    return Vec3{s * o[0], s * o[1], z};
  };
  const auto level = [&](int l) { return l == layers ? 2.0 : 2.0 * l / layers; };
  Soup out;
  for (int i = 0; i < n; ++i) {
    out.push_back({Vec3{0.0, 0.0, 2.0}, at(1, i, 2.0), at(1, i + 1, 2.0)});
    out.push_back({Vec3{0.0, 0.0, 0.0}, at(1, i + 1, 0.0), at(1, i, 0.0)});
    for (int r = 1; r < k; ++r) {
      quad(out, at(r, i, 2.0), at(r + 1, i, 2.0), at(r + 1, i + 1, 2.0), at(r, i + 1, 2.0));
      quad(out, at(r, i, 0.0), at(r, i + 1, 0.0), at(r + 1, i + 1, 0.0), at(r + 1, i, 0.0));
    }
    for (int l = 0; l < layers; ++l)
      quad(out, at(k, i, level(l)), at(k, i + 1, level(l)), at(k, i + 1, level(l + 1)), at(k, i, level(l + 1)));
  }
  return out;
}

// The closed soup as an STL import reads it, with the import's default crease angle.
Faceted from_soup(Soup soup) {
  if (auto closed = tolvex::geom::validate_closed(soup); !closed) throw std::runtime_error(closed.error().display());
  if (!(tolvex::geom::signed_volume(soup) > 0.0)) throw std::runtime_error("a generated soup faces inward");
  return tolvex::geom::faceted_from_tris(std::move(soup), 40.0);
}

Scene torus1m() {
  Scene s;
  add(s, from_soup(torus_soup(1000, 500)), 1);
  return s;
}

Scene drilled1m() {
  Scene s;
  add(s, from_soup(drilled_soup(20, 20, 16, 8, 4, 0.0)), 1);
  return s;
}

Scene gear1m() {
  Scene s;
  add(s, from_soup(gear_soup(100, 40, 100, 13)), 1);
  return s;
}

// Two drilled plates stacked, their holes in line, touching over the whole of a face
// that each tessellates its own way (8 and 7 rings a cell).
Scene pair1m() {
  Scene s;
  add(s, from_soup(drilled_soup(14, 14, 16, 8, 4, 0.0)), 1);
  add(s, from_soup(drilled_soup(14, 14, 16, 7, 4, 1.0)), 2);
  return s;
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

std::uint64_t hash_of(const tolvex::brep::Brep& b) {
  std::vector<std::uint64_t> w;
  const auto point = [&](const tolvex::brep::V3& p) {
    for (double c : p) w.push_back(std::bit_cast<std::uint64_t>(c));
  };
  w.push_back(b.vertices.size());
  for (const auto& v : b.vertices) {
    w.insert(w.end(), v.faces.begin(), v.faces.end());
    point(v.point);
  }
  w.push_back(b.edges.size());
  for (const auto& e : b.edges) {
    w.push_back(e.points.size());
    for (const auto& p : e.points) point(p);
    w.insert(w.end(), e.coedges.begin(), e.coedges.end());
    w.push_back(e.curve.tag());
    w.push_back(e.start);
    w.push_back(e.end);
  }
  w.push_back(b.coedges.size());
  for (const auto& c : b.coedges) w.insert(w.end(), {c.edge, c.face, std::uint64_t(c.forward)});
  w.push_back(b.faces.size());
  for (const auto& f : b.faces) {
    w.push_back(f.loops.size());
    for (const auto& l : f.loops) {
      w.push_back(l.coedges.size());
      w.insert(w.end(), l.coedges.begin(), l.coedges.end());
    }
    w.push_back(f.facets.size());
    w.insert(w.end(), f.facets.begin(), f.facets.end());
    w.insert(w.end(), {f.region_front, f.region_back, f.carrier, f.tag, f.surface, f.owner, f.role});
  }
  w.push_back(b.surfaces.size());
  for (const auto& s : b.surfaces) w.push_back(s.tag());
  return tolvex::hash_words(w);
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// What a first topology() call costs on one thread: the assembly, the B-rep rebuild and
// the topology views, in CPU seconds of the process, with every stage the log timed.
void topology_run(const std::string& name, const Scene& s) {
  tolvex::ThreadLimit limit(1);
  tolvex::exact::log::clear();
  const double c0 = cpu_seconds();
  auto plc = s.try_assemble();
  const double c1 = cpu_seconds();
  if (!plc) {
    std::fprintf(stderr, "%s\n", plc.error().display().c_str());
    std::exit(1);
  }
  const std::uint64_t plc_hash = hash_of(*plc);
  const double c2 = cpu_seconds();
  tolvex::brep::Brep brep = tolvex::brep::build::from_plc(*plc);
  const double c3 = cpu_seconds();
  const std::uint64_t brep_hash = hash_of(brep);
  const double c4 = cpu_seconds();
  const auto model = std::make_shared<const tolvex::brep::Model>(std::move(*plc), std::move(brep));
  const tolvex::brep::Topology topo = tolvex::brep::extract_topology(*model);
  const double c5 = cpu_seconds();
  const auto log = tolvex::exact::log::take();
  std::printf("{\"case\": \"%s\", \"topology_cpu_s\": %.3f, \"assemble_cpu_s\": %.3f, \"brep_cpu_s\": %.3f, "
              "\"views_cpu_s\": %.3f, \"triangles\": %zu, \"faces\": %zu, \"plc_hash\": \"%016llx\", "
              "\"brep_hash\": \"%016llx\", \"stages\": {",
              name.c_str(), (c1 - c0) + (c3 - c2) + (c5 - c4), c1 - c0, c3 - c2, c5 - c4, model->plc.triangles.size(),
              model->brep.faces.size(), static_cast<unsigned long long>(plc_hash),
              static_cast<unsigned long long>(brep_hash));
  bool first = true;
  for (const auto& [stage, sec] : log.timings) {
    std::printf("%s\"%s\": %.3f", first ? "" : ", ", stage.c_str(), sec);
    first = false;
  }
  std::printf("}}\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::string only;
  std::size_t threads_only = 0;
  bool large = false, topology = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--stl") && i + 1 < argc) g_stl = argv[++i];
    else if (!std::strcmp(argv[i], "--step") && i + 1 < argc) g_step = argv[++i];
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads_only = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--large")) large = true;
    else if (!std::strcmp(argv[i], "--topology")) topology = true;
  }
  const std::size_t wide = tolvex::pool_concurrency();
  std::vector<std::pair<std::string, Scene (*)()>> scenes{
      {"cylinders", cylinders}, {"cubes", cubes}, {"plate", plate}, {"torus", torus}, {"fillet", fillet}};
  if (!g_stl.empty()) scenes.emplace_back("stl", stl_file);
  if (!g_step.empty()) scenes.emplace_back("step", step_file);
  // The last two only by name: minutes each.
  const std::vector<std::pair<std::string, Scene (*)()>> millions{
      {"drilled1m", drilled1m}, {"torus1m", torus1m}, {"gear1m", gear1m}, {"pair1m", pair1m}};
  for (std::size_t i = 0; i < millions.size(); ++i) {
    if ((large && i < 2) || only == millions[i].first) scenes.push_back(millions[i]);
  }
  for (const auto& [name, make] : scenes) {
    if (!only.empty() && only != name) continue;
    const Scene s = make();
    if (topology) {
      topology_run(name, s);
      continue;
    }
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
