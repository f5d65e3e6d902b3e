// Speed of the exact triangle-pair intersection and of the plane constrained Delaunay
// triangulation. The peer (the `triangle` package, Shewchuk's Triangle) runs from the
// driver run_cdt.py on the same point files; this program only times tolvex.
//
// Usage:
//   bench_cdt tritri [pairs]        triangle pairs per second, by kind and mixed
//   bench_cdt cdt FILE [repeats]    Cdt on the points in FILE (raw float64 x, y pairs);
//                                   prints "seconds <best> triangles <count>"
//   bench_cdt gen KIND N FILE       writes points: random | grid | grid-shuffled
//   bench_cdt hash                  a hash of the whole triangulation (every field, in
//                                   order) for a fixed set of inputs: a change made for
//                                   speed must leave every line unchanged
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "csg/tri_tri.hpp"
#include "geom/cdt2.hpp"

namespace {

using tolvex::geom::Cdt;
using tolvex::geom::P2;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ---- triangle pairs -------------------------------------------------------------------

using tolvex::csg::Tri;
using tolvex::csg::TriTriIsect;

// kind is the class the generator aimed for. The tally in run_tritri shows what the test actually
// returned for each pair.
struct Pair {
  Tri t1, t2;
  int kind;  // 0 disjoint, 1 crossing, 2 touching, 3 coplanar
};

std::vector<Pair> make_pairs(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto v3 = [&] { return tolvex::csg::Vec3{u(rng), u(rng), u(rng)}; };
  auto flat = [&](double z) { return tolvex::csg::Vec3{u(rng), u(rng), z}; };
  std::vector<Pair> out;
  out.reserve(n);
  while (out.size() < n) {
    // out.size() % 4 drives the rotation. A degenerate draw is dropped and redrawn with the same
    // kind, so n = 1000000 gives exactly 250000 pairs of each kind.
    const int kind = static_cast<int>(out.size() % 4);
    Pair p{{}, {}, kind};
    if (kind == 0) {
      // Separated along z, but with overlapping boxes in x and y.
      p.t1 = {v3(), v3(), v3()};
      p.t2 = {v3(), v3(), v3()};
      // After the shift, t2 lies in z ∈ [1.5, 2.5) and t1 in [0, 1), so at least 0.5 separates
      // them.
      for (auto* v : {&p.t2.a, &p.t2.b, &p.t2.c}) (*v)[2] += 1.5;
    } else if (kind == 1) {
      // A triangle in a tilted plane pierced by one with vertices on both sides.
      p.t1 = {{0.1 * u(rng), 0.1 * u(rng), 0.4 + 0.2 * u(rng)},
              {0.9 + 0.1 * u(rng), 0.1 * u(rng), 0.4 + 0.2 * u(rng)},
              {0.5 * u(rng), 0.9 + 0.1 * u(rng), 0.4 + 0.2 * u(rng)}};
      // t1's vertices have z in [0.4, 0.6]. t2 has one vertex below z = 0.1 and one above z = 0.9,
      // so it has vertices on both sides of t1's plane.
      p.t2 = {{0.3 + 0.2 * u(rng), 0.3 + 0.2 * u(rng), 0.1 * u(rng)},
              {0.3 + 0.2 * u(rng), 0.3 + 0.2 * u(rng), 0.9 + 0.1 * u(rng)},
              {u(rng), u(rng), u(rng)}};
    } else if (kind == 2) {
      // A vertex exactly on the other triangle (the plane z = 0 keeps it exact).
      p.t1 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
      // x and y are k/128 with k in 0..63; for example, k = 40 gives 0.3125. Both are below 0.5,
      // so x + y < 1 and (x, y, 0) lies inside t1, at values a double holds exactly.
      const double x = std::ldexp(std::floor(u(rng) * 64), -7), y = std::ldexp(std::floor(u(rng) * 64), -7);
      p.t2 = {{x, y, 0}, {u(rng), u(rng), 0.2 + u(rng)}, {u(rng), u(rng), 0.2 + u(rng)}};
    } else {
      // Both triangles lie in the plane z = 0.5 with x and y in [0, 1), so they may or may not
      // overlap.
      p.t1 = {flat(0.5), flat(0.5), flat(0.5)};
      p.t2 = {flat(0.5), flat(0.5), flat(0.5)};
    }
    if (p.t1.is_degenerate() || p.t2.is_degenerate()) continue;
    out.push_back(p);
  }
  return out;
}

int run_tritri(std::size_t n) {
  const std::vector<Pair> pairs = make_pairs(n, 7);
  static const char* names[] = {"disjoint", "crossing", "touching", "coplanar"};
  std::printf("tri_tri_intersection, %zu pairs (a quarter of each kind)\n", n);
  std::printf("%-10s %12s %14s   %s\n", "kind", "seconds", "pairs/s", "results none/point/segment/coplanar");
  double total = 0;
  // kind 0..3 times each class alone; kind 4 runs over all pairs for the mixed line.
  for (int kind = 0; kind <= 4; ++kind) {
    std::size_t count = 0, tally[4] = {0, 0, 0, 0};
    const auto t0 = Clock::now();
    for (const Pair& p : pairs) {
      if (kind < 4 && p.kind != kind) continue;
      const TriTriIsect r = tolvex::csg::tri_tri_intersection(p.t1, p.t2);
      // r.kind indexes tally in the order none, point, segment, coplanar, matching the header.
      ++tally[static_cast<int>(r.kind)];
      ++count;
    }
    const double s = seconds_since(t0);
    if (kind < 4) total += s;
    std::printf("%-10s %12.4f %14.0f   %zu/%zu/%zu/%zu\n", kind < 4 ? names[kind] : "mixed", s, count / s, tally[0],
                tally[1], tally[2], tally[3]);
  }
  return 0;
}

// ---- point sets -----------------------------------------------------------------------

std::vector<P2> random_points(std::size_t n, unsigned seed) {
  // Points are uniform in the unit square. The seed fixes the set, so the hash cases repeat
  // exactly.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<P2> pts(n);
  for (P2& p : pts) p = {u(rng), u(rng)};
  return pts;
}

// Row order: y outer, x inner.
std::vector<P2> grid_points(std::size_t side) {
  std::vector<P2> pts;
  pts.reserve(side * side);
  for (std::size_t j = 0; j < side; ++j) {
    for (std::size_t i = 0; i < side; ++i) pts.push_back({double(i), double(j)});
  }
  return pts;
}

// The vector is taken by value and the permuted copy is returned, leaving the caller's points
// unchanged. The same seed always gives the same order.
std::vector<P2> shuffled(std::vector<P2> pts, unsigned seed) {
  std::mt19937_64 rng(seed);
  // Fisher-Yates with our own index draw, so the order does not depend on the library.
  for (std::size_t i = pts.size(); i > 1; --i) std::swap(pts[i - 1], pts[rng() % i]);
  return pts;
}

// Writes raw P2 records in host byte order, the format read_points and the cdt mode read. A failed
// close also counts as failure.
bool write_points(const std::string& path, const std::vector<P2>& pts) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(pts.data(), sizeof(P2), pts.size(), f) == pts.size();
  return std::fclose(f) == 0 && ok;
}

// Sizes the read from the file length found with ftell. A length that is not a whole number of
// records is refused. An empty file succeeds with no points.
bool read_points(const std::string& path, std::vector<P2>& pts) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (bytes < 0 || bytes % static_cast<long>(sizeof(P2)) != 0) {
    std::fclose(f);
    return false;
  }
  pts.resize(static_cast<std::size_t>(bytes) / sizeof(P2));
  const bool ok = std::fread(pts.data(), sizeof(P2), pts.size(), f) == pts.size();
  std::fclose(f);
  return ok;
}

// Keeps the fastest of repeats builds, each a fresh Cdt on the same points; count comes from the
// last build. With repeats of zero or less no build runs, and it prints 1e300 and 0.
int run_cdt(const std::string& path, int repeats) {
  std::vector<P2> pts;
  if (!read_points(path, pts)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  double best = 1e300;
  std::size_t count = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = Clock::now();
    const Cdt c(pts);
    best = std::min(best, seconds_since(t0));
    count = c.triangles().size();
  }
  std::printf("seconds %.6f triangles %zu\n", best, count);
  return 0;
}

// ---- result hashes --------------------------------------------------------------------

struct Hasher {
  // Each 64-bit word is fed one byte at a time, lowest byte first: the byte is xored into the
  // state, then the state is multiplied by a fixed constant. Both byte values and their order
  // change the result.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
};

// Hashes the triangle count, then for each triangle its three vertices, three neighbours and alive
// flag, then vert_tri and n_unforced. Changing any of these, or the order of the triangles,
// changes the value.
std::uint64_t hash_of(const Cdt& c) {
  Hasher h;
  h.add(c.tris.size());
  for (std::size_t t = 0; t < c.tris.size(); ++t) {
    for (int k = 0; k < 3; ++k) h.add(c.tris[t][k]);
    for (int k = 0; k < 3; ++k) h.add(c.nbrs[t][k]);
    h.add(c.alive[t]);
  }
  for (std::size_t v : c.vert_tri) h.add(v);
  h.add(c.n_unforced);
  return h.h;
}

// The pairs are copied and sorted first, so the value depends only on which segments the set
// holds, not on the order it yields them.
std::uint64_t hash_of(const tolvex::geom::ConstrainedSet& set) {
  std::vector<std::pair<std::size_t, std::size_t>> e(set.begin(), set.end());
  std::sort(e.begin(), e.end());
  Hasher h;
  for (const auto& [a, b] : e) {
    h.add(a);
    h.add(b);
  }
  return h.h;
}

// Integer points on circles of radii with many representations as sums of two squares.
std::vector<P2> cocircular(unsigned seed) {
  std::vector<P2> pts;
  for (long r2 : {25L, 325L, 5525L, 5525L * 4}) {
    // r is one more than the integer root, enough to scan every lattice point with x² + y² = r2.
    // For r2 = 25 the scan finds 12 points: (±3, ±4), (±4, ±3), (±5, 0) and (0, ±5). Since 22100 =
    // 4·5525 forces both coordinates even, every point on the last circle is twice a point on the
    // previous circle, in line with the centre.
    const long r = static_cast<long>(std::sqrt(static_cast<double>(r2))) + 1;
    for (long x = -r; x <= r; ++x) {
      for (long y = -r; y <= r; ++y) {
        if (x * x + y * y == r2) pts.push_back({double(x), double(y)});
      }
    }
  }
  pts.push_back({0, 0});
  // Seed 0 keeps the scan order, sorted by x then y within each circle, with the centre last.
  return seed == 0 ? pts : shuffled(pts, seed);
}

// Coarse coordinates: duplicates, long collinear runs and many points on edges.
std::vector<P2> coarse(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<P2> pts(n);
  // x takes 33 values (0, 1/8, …, 4) and y takes 29 (0, …, 3.5). That is only 957 places, so 3000
  // points repeat many times.
  for (P2& p : pts) p = {double(rng() % 33) / 8.0, double(rng() % 29) / 8.0};
  return pts;
}

std::vector<P2> triangular_lattice(std::size_t side) {
  std::vector<P2> pts;
  for (std::size_t j = 0; j < side; ++j) {
    // Odd rows shift right by 1. Points in a row are 2 apart and rows are 1.5 apart.
    for (std::size_t i = 0; i < side; ++i) pts.push_back({double(2 * i + (j % 2)), double(j) * 1.5});
  }
  return pts;
}

// Each line gives a name, the hash, the point count and the seconds. Between builds that keep the
// results, only the time may differ.
int run_hash() {
  struct Case {
    std::string name;
    std::vector<P2> pts;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"three-collinear", {{0, 0}, {1, 1}, {2, 2}}});
  cases.push_back({"random-20000", random_points(20000, 1)});
  cases.push_back({"random-100000", random_points(100000, 2)});
  cases.push_back({"grid-150-rows", grid_points(150)});
  {
    // Swapping coordinates turns row order into column order: x outer, y inner.
    std::vector<P2> cols = grid_points(150);
    for (P2& p : cols) std::swap(p[0], p[1]);
    cases.push_back({"grid-150-columns", cols});
  }
  for (unsigned s : {1u, 2u, 3u}) cases.push_back({"grid-150-shuffled-" + std::to_string(s), shuffled(grid_points(150), s)});
  // 316² = 99856 points.
  cases.push_back({"grid-316-shuffled", shuffled(grid_points(316), 4)});
  {
    std::vector<P2> rev = grid_points(120);
    // Reversed row order: y and x both descend.
    std::reverse(rev.begin(), rev.end());
    cases.push_back({"grid-120-reversed", rev});
  }
  cases.push_back({"cocircular-sorted", cocircular(0)});
  for (unsigned s : {1u, 2u, 3u}) cases.push_back({"cocircular-shuffled-" + std::to_string(s), cocircular(s)});
  for (unsigned s : {1u, 2u, 3u, 4u}) cases.push_back({"coarse-" + std::to_string(s), coarse(3000, s)});
  cases.push_back({"trilattice-shuffled", shuffled(triangular_lattice(100), 5)});
  {
    // 500 random points plus a NaN, copies of points 3 and 10, a far point at (1e6, -1e-3) and an
    // infinite x, for 505 points in all.
    std::vector<P2> odd = random_points(500, 9);
    odd.push_back({std::nan(""), 0});
    odd.push_back(odd[3]);
    odd.push_back({1e6, -1e-3});
    odd.push_back({std::numeric_limits<double>::infinity(), 1});
    odd.push_back(odd[10]);
    cases.push_back({"duplicates-nonfinite-wide", odd});
  }
  for (const Case& c : cases) {
    const auto t0 = Clock::now();
    const Cdt cdt(c.pts);
    const double s = seconds_since(t0);
    std::printf("%-28s %016llx  (%zu points, %.3f s)\n", c.name.c_str(), static_cast<unsigned long long>(hash_of(cdt)),
                c.pts.size(), s);
  }

  // Constrained cases: every field after forcing and restoring, and the set.
  struct CCase {
    std::string name;
    std::vector<P2> pts;
    std::vector<std::pair<std::size_t, std::size_t>> segs;
  };
  std::vector<CCase> ccases;
  {
    std::vector<P2> pts = random_points(3000, 11);
    std::vector<std::pair<std::size_t, std::size_t>> segs;
    // A polyline through the first 200 points in index order, which makes 199 segments.
    for (std::size_t i = 0; i + 1 < 200; ++i) segs.push_back({i, i + 1});
    ccases.push_back({"random-polyline", pts, segs});
  }
  {
    std::vector<P2> pts = shuffled(grid_points(60), 12);
    std::vector<std::pair<std::size_t, std::size_t>> segs;
    // Linear search for the point at (x, y). Every coordinate asked for below lies in the 60 by 60
    // grid.
    auto index_of = [&](double x, double y) {
      for (std::size_t i = 0; i < pts.size(); ++i) {
        if (pts[i][0] == x && pts[i][1] == y) return i;
      }
      return std::size_t{0};
    };
    // Diagonals through many collinear points, a long row, and a crossing pair.
    segs.push_back({index_of(0, 0), index_of(59, 59)});
    segs.push_back({index_of(0, 59), index_of(59, 0)});
    segs.push_back({index_of(0, 30), index_of(59, 30)});
    segs.push_back({index_of(3, 0), index_of(5, 59)});
    segs.push_back({index_of(10, 1), index_of(50, 58)});
    ccases.push_back({"grid-diagonals", pts, segs});
  }
  {
    std::vector<P2> pts = coarse(2000, 13);
    std::vector<std::pair<std::size_t, std::size_t>> segs;
    // Segments run from i to i + 3 for i = 0, 3, …, 396, giving 133 segments.
    for (std::size_t i = 0; i + 3 < 400; i += 3) segs.push_back({i, i + 3});
    ccases.push_back({"coarse-segments", pts, segs});
  }
  for (const CCase& c : ccases) {
    // Both the triangulation after forcing and the constrained set are hashed, and the printed
    // pair must stay the same.
    const auto [cdt, set] = Cdt::new_constrained(c.pts, c.segs);
    std::printf("%-28s %016llx %016llx\n", c.name.c_str(), static_cast<unsigned long long>(hash_of(cdt)),
                static_cast<unsigned long long>(hash_of(set)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the mode is empty, which falls through to the usage line and exit code 2.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tritri") return run_tritri(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000);
  if (mode == "cdt" && argc > 2) return run_cdt(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
  if (mode == "hash") return run_hash();
  if (mode == "gen" && argc > 4) {
    const std::string kind = argv[2];
    const std::size_t n = std::strtoull(argv[3], nullptr, 10);
    // For the grid kinds, N is rounded to a square side: N = 1000 gives side 32 and 1024 points.
    // random uses N as given.
    const std::size_t side = static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(n))));
    std::vector<P2> pts;
    if (kind == "random") {
      pts = random_points(n, 1);
    } else if (kind == "grid") {
      pts = grid_points(side);
    } else if (kind == "grid-shuffled") {
      pts = shuffled(grid_points(side), 1);
    } else {
      std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
      return 2;
    }
    // Exit code 1 means the file could not be written; an unknown kind returned 2 above.
    return write_points(argv[4], pts) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: bench_cdt tritri [pairs] | cdt FILE [repeats] | gen random|grid|grid-shuffled N FILE | hash\n");
  return 2;
}
