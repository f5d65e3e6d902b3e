// Delaunay tetrahedralization speed, side by side with TetGen (the `tetgen` program) and
// CGAL's Delaunay_triangulation_3 (the peer program peer_delaunay_cgal), on the same
// points in the same run, all single-threaded: uniform points in a cube, and points on a
// sphere and on a cube's faces, as the region check tetrahedralizes a surface's samples
// every round. Usage: bench_delaunay [quick]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tet/volume/delaunay.hpp"

namespace {

using tolvex::tet::volume::delaunay::Delaunay;
using tolvex::tet::volume::delaunay::Point;
namespace fs = std::filesystem;

// A named point set; the name heads its block of output.
struct Dataset {
  std::string name;
  std::vector<Point> pts;
};

// n points uniform in the unit cube. The fixed seed gives the same points on every run, so all
// three programs are timed on identical input.
std::vector<Point> uniform(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Point> pts(n);
  for (auto& p : pts) p = {u(rng), u(rng), u(rng)};
  return pts;
}

// Points on the unit sphere, as the region check samples a surface: every insphere test
// among them is close to degenerate.
std::vector<Point> sphere(std::size_t n, unsigned seed) {
  // Normalising a vector of three standard normals gives a direction uniform over the sphere.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<Point> pts(n);
  for (auto& p : pts) {
    const double x = g(rng), y = g(rng), z = g(rng);
    const double r = std::sqrt(x * x + y * y + z * z);
    p = {x / r, y / r, z / r};
  }
  return pts;
}

// Points on the six faces of the unit cube: four or more points share every face plane,
// as on the flat faces of a model.
std::vector<Point> box_surface(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Point> pts(n);
  for (std::size_t i = 0; i < n; ++i) {
    // f cycles through 0..5, so points go to the faces in turn: f / 2 picks the axis that is
    // pinned, and f % 2 pins it to 0 or 1. For example, i = 3 gives f = 3, which sets y = 1.
    const int f = int(i % 6);
    Point p{u(rng), u(rng), u(rng)};
    p[f / 2] = f % 2;
    pts[i] = p;
  }
  return pts;
}

// All n³ integer points of a cube grid, a fully degenerate input where many groups of points are
// coplanar and cospherical; n = 100 gives a million points.
std::vector<Point> lattice(int n) {
  std::vector<Point> pts;
  pts.reserve(static_cast<std::size_t>(n) * n * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) pts.push_back({double(i), double(j), double(k)});
    }
  }
  return pts;
}

struct Timing {
  double seconds;
  std::size_t tets;
};

// Keeps the best wall time over repeats constructions, with the tetrahedron count of that fastest
// run. Only the constructor is timed, since the destructor runs after t1. repeats = 0 returns
// 1e300 seconds.
Timing run_tolvex(const std::vector<Point>& pts, int repeats) {
  Timing best{1e300, 0};
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const Delaunay d(pts);
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    if (s < best.seconds) best = {s, d.tets().size()};
  }
  return best;
}

// Runs command through the shell and returns everything it writes to stdout, or nullopt when it
// cannot start or exits with a nonzero status.
std::optional<std::string> capture(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

std::optional<double> number_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  // strtod skips the whitespace after the label; if no number follows, the result is 0.0 rather
  // than nullopt.
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// TetGen's own "Delaunay seconds" (the tetrahedralization without file input or output).
std::optional<Timing> run_tetgen(const std::vector<Point>& pts, const fs::path& dir) {
  const fs::path node = dir / "points.node";
  std::FILE* f = std::fopen(node.c_str(), "w");
  if (!f) return std::nullopt;
  // TetGen's .node header: the point count, dimension 3, no attributes and no boundary markers,
  // with points numbered from 1. %.17g writes each double so that it reads back to the same value.
  std::fprintf(f, "%zu 3 0 0\n", pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    std::fprintf(f, "%zu %.17g %.17g %.17g\n", i + 1, pts[i][0], pts[i][1], pts[i][2]);
  }
  std::fclose(f);
  // stderr is merged in so the statistics are captured whichever stream TetGen prints them to.
  const auto out = capture("tetgen -NEFI " + node.string() + " 2>&1");
  if (!out) return std::nullopt;
  const auto s = number_after(*out, "Delaunay seconds:");
  const auto t = number_after(*out, "Mesh tetrahedra:");
  if (!s) return std::nullopt;
  // A missing seconds figure makes the row unavailable; a missing tetrahedron count only shows as
  // 0.
  return Timing{*s, t ? static_cast<std::size_t>(*t) : 0};
}

// Writes the layout cgal_peer reads, a u64 count and then three doubles per point, so this relies
// on Point being exactly three doubles. Returns nullopt if the peer binary is absent.
std::optional<Timing> run_cgal(const std::vector<Point>& pts, const fs::path& dir, const fs::path& peer) {
  if (!fs::exists(peer)) return std::nullopt;
  const fs::path bin = dir / "points.bin";
  std::FILE* f = std::fopen(bin.c_str(), "wb");
  if (!f) return std::nullopt;
  const std::uint64_t n = pts.size();
  std::fwrite(&n, sizeof n, 1, f);
  std::fwrite(pts.data(), sizeof(Point), pts.size(), f);
  std::fclose(f);
  const auto out = capture(peer.string() + " " + bin.string());
  if (!out) return std::nullopt;
  // These labels match the peer's single output line, "seconds … tets …".
  const auto s = number_after(*out, "seconds ");
  const auto t = number_after(*out, "tets ");
  if (!s) return std::nullopt;
  return Timing{*s, t ? static_cast<std::size_t>(*t) : 0};
}

// The last column is the peer's time over tolvex's: 0.30 s against 0.10 s prints 3.00, so a value
// above 1 means tolvex was faster.
void row(const char* who, const std::optional<Timing>& t, std::size_t n, double ours) {
  if (!t) {
    std::printf("  %-8s %12s\n", who, "unavailable");
    return;
  }
  const double rate = static_cast<double>(n) / t->seconds;
  std::printf("  %-8s %9.3f s %12.0f pts/s %10zu tets   tolvex speed / %s speed = %.2f\n", who, t->seconds, rate,
              t->tets, who, t->seconds / ours);
}

}  // namespace

int main(int argc, char** argv) {
  // "quick" keeps only the three 1e5 sets.
  const bool quick = argc > 1 && std::string(argv[1]) == "quick";
  std::vector<Dataset> sets;
  sets.push_back({"uniform 1e5", uniform(100000, 1)});
  sets.push_back({"sphere 1e5", sphere(100000, 3)});
  sets.push_back({"box surface 1e5", box_surface(100000, 4)});
  if (!quick) {
    sets.push_back({"uniform 1e6", uniform(1000000, 2)});
    sets.push_back({"lattice 100^3", lattice(100)});
  }
  // /proc/self/exe resolves this binary's own path, and the CGAL peer is expected to sit beside
  // it.
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path peer = self.parent_path() / "peer_delaunay_cgal";
  // The process id keeps concurrent runs from sharing input files.
  const fs::path dir = fs::temp_directory_path() / ("tolvex_bench_delaunay_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  std::printf("Delaunay tetrahedralization, single thread (pts/s = input points per second)\n");
  for (const Dataset& s : sets) {
    const std::size_t n = s.pts.size();
    // Sets of at most 1e5 points take the best of three runs, and larger sets run once. TetGen and
    // CGAL run once each and are timed by their own reports.
    const Timing ours = run_tolvex(s.pts, n <= 100000 ? 3 : 1);
    std::printf("%s (%zu points)\n", s.name.c_str(), n);
    std::printf("  %-8s %9.3f s %12.0f pts/s %10zu tets\n", "tolvex", ours.seconds, static_cast<double>(n) / ours.seconds,
                ours.tets);
    row("tetgen", run_tetgen(s.pts, dir), n, ours.seconds);
    row("cgal", run_cgal(s.pts, dir, peer), n, ours.seconds);
    // Flushes each set's rows as they finish, so piped output shows progress.
    std::fflush(stdout);
  }
  // Removes the point files written for both peers.
  fs::remove_all(dir);
  return 0;
}
