// Import of binary STL files of one million triangles, written to a temporary file by
// the benchmark itself: a finely tessellated torus (closed, one smooth face, so the
// import also builds a discrete surface of a million facets) and a box whose six sides
// are fine grids (six plane faces: the reading and welding alone). Each is read as a soup,
// welded into a faceted solid and checked for closedness; prints triangles per second
// per stage, the best of three runs.

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "geom/io/import.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using F3 = std::array<float, 3>;
using FTri = std::array<F3, 3>;

// A torus of nu x nv quads, two triangles each, outward.
std::vector<FTri> torus(int nu, int nv) {
  auto point = [&](int i, int j) {
    const double u = 2 * std::numbers::pi * (i % nu) / nu, v = 2 * std::numbers::pi * (j % nv) / nv;
    const double r = 1.0 + 0.3 * std::cos(v);
    return F3{float(r * std::cos(u)), float(r * std::sin(u)), float(0.3 * std::sin(v))};
  };
  std::vector<FTri> out;
  for (int i = 0; i < nu; ++i) {
    for (int j = 0; j < nv; ++j) {
      out.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1)});
      out.push_back({point(i, j), point(i + 1, j + 1), point(i, j + 1)});
    }
  }
  return out;
}

// The box [0, m]^3 with every side an m x m grid on the integer lattice, outward.
std::vector<FTri> grid_box(int m) {
  std::vector<FTri> out;
  // Side k: fixed axis k at 0 (facing -k) or at m (facing +k).
  for (int k = 0; k < 3; ++k) {
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    for (const int level : {0, m}) {
      auto p = [&](int i, int j) {
        F3 q{};
        q[k] = float(level);
        q[u] = float(i);
        q[v] = float(j);
        return q;
      };
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
          const FTri t1{p(i, j), p(i + 1, j), p(i + 1, j + 1)}, t2{p(i, j), p(i + 1, j + 1), p(i, j + 1)};
          if (level == m) {
            out.push_back(t1);
            out.push_back(t2);
          } else {
            out.push_back({t1[0], t1[2], t1[1]});
            out.push_back({t2[0], t2[2], t2[1]});
          }
        }
      }
    }
  }
  return out;
}

std::string write_stl(const std::vector<FTri>& tris) {
  const auto count = static_cast<std::uint32_t>(tris.size());
  std::vector<char> bytes(84 + 50 * std::size_t{count}, 0);
  std::memcpy(bytes.data() + 80, &count, 4);
  char* rec = bytes.data() + 84;
  for (const FTri& t : tris) {
    std::memcpy(rec + 12, t.data(), 36);
    rec += 50;
  }
  char path[] = "/tmp/tolvex_import_bench_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    std::perror("mkstemp");
    std::exit(1);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror("write");
      std::exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void bench(const char* name, const std::vector<FTri>& mesh) {
  const std::string path = write_stl(mesh);
  double best_read = 1e300, best_weld = 1e300, best_check = 1e300, best_total = 1e300;
  std::size_t tris = 0, faces = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    auto soup = tolvex::geom::read_stl_tris(path);
    const auto t1 = Clock::now();
    if (!soup) {
      std::fprintf(stderr, "%s\n", soup.error().display().c_str());
      std::exit(1);
    }
    tris = soup->size();
    const tolvex::geom::Faceted solid = tolvex::geom::faceted_from_tris(std::move(*soup), 40.0);
    const auto t2 = Clock::now();
    const auto closed = tolvex::geom::validate_closed(solid);
    const auto t3 = Clock::now();
    if (!closed) {
      std::fprintf(stderr, "%s\n", closed.error().display().c_str());
      std::exit(1);
    }
    faces = solid.surfaces.size();
    best_read = std::fmin(best_read, seconds(t0, t1));
    best_weld = std::fmin(best_weld, seconds(t1, t2));
    best_check = std::fmin(best_check, seconds(t2, t3));
    best_total = std::fmin(best_total, seconds(t0, t2));
  }
  ::unlink(path.c_str());
  std::printf("binary STL import, %s: %zu triangles, %zu face(s)\n", name, tris, faces);
  std::printf("  read soup        %8.3f s  %10.3g triangles/s\n", best_read, tris / best_read);
  std::printf("  faceted_from_tris%8.3f s  %10.3g triangles/s\n", best_weld, tris / best_weld);
  std::printf("  import_stl total %8.3f s  %10.3g triangles/s\n", best_total, tris / best_total);
  std::printf("  validate_closed  %8.3f s  %10.3g triangles/s\n", best_check, tris / best_check);
}

}  // namespace

int main() {
  bench("grid box", grid_box(289));
  bench("torus", torus(1000, 500));
  return 0;
}
