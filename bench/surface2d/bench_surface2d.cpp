// Speed and quality of the constrained planar mesher on a square plate with a round hole,
// with a uniform and a graded size. The peer (the `triangle` package, Shewchuk's Triangle)
// runs from the driver run_surface2d.py on the same domain; this program only times tolvex.
//
// Usage:
//   bench_surface2d gen uniform|graded SCALE FILE   writes the domain: sampled boundary,
//                                                   segments, hole point and size
//   bench_surface2d mesh FILE [repeats]             mesh_constrained on it; prints
//                                                   "seconds S triangles T points P min_angle A
//                                                   hash H", H a hash of the points' bit
//                                                   patterns and the triangles in order
//
// Domain file (text): "size uniform H" or "size graded HMIN G CX CY HMAX" (h = min(HMAX,
// HMIN + G * |p - (CX, CY)|)), "points N" and N lines "x y", "segments M" and M lines
// "i j", "holes K" and K lines "x y".
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tet/surface/constrained.hpp"
#include "tet/surface/level_grid.hpp"

namespace {

using tolvex::tet::surface::P2;
using Clock = std::chrono::steady_clock;

struct Size {
  bool graded = false;
  double h = 1, hmin = 1, g = 0, cx = 0, cy = 0, hmax = 1;
  double operator()(const P2& p) const {
    if (!graded) return h;
    return std::min(hmax, hmin + g * std::hypot(p[0] - cx, p[1] - cy));
  }
};

struct Domain {
  Size size;
  std::vector<P2> points;
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  std::vector<P2> holes;
  std::vector<std::vector<P2>> loops;
};

// Points along a curve c(t) from t = 0 up to, not including, t = 1 at equal steps of the
// integral of 1/size: at least `parts` of them.
template <class C>
std::vector<P2> sample(C curve, const Size& size, int parts) {
  constexpr int kFine = 20000;
  std::vector<double> cum(kFine + 1, 0.0);
  for (int k = 0; k < kFine; ++k) {
    const P2 a = curve(double(k) / kFine), b = curve(double(k + 1) / kFine);
    cum[k + 1] = cum[k] + std::hypot(b[0] - a[0], b[1] - a[1]) / size({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2});
  }
  const int n = std::max(parts, static_cast<int>(std::lround(cum.back())));
  std::vector<P2> out;
  for (int k = 0, s = 0; k < n; ++k) {
    const double want = cum.back() * k / n;
    while (cum[s + 1] < want) ++s;
    out.push_back(curve((s + (want - cum[s]) / (cum[s + 1] - cum[s])) / kFine));
  }
  return out;
}

// A 10 x 10 plate with a hole of radius 2 off its centre; corners of the plate stay samples.
Domain make_domain(const Size& size) {
  Domain d;
  d.size = size;
  const P2 corners[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<P2> outer;
  for (int e = 0; e < 4; ++e) {
    const P2 a = corners[e], b = corners[(e + 1) % 4];
    const auto side = sample([&](double t) { return P2{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])}; }, size, 1);
    outer.insert(outer.end(), side.begin(), side.end());
  }
  std::vector<P2> hole = sample(
      [](double t) {
        return P2{5.5 + 2 * std::cos(-2 * M_PI * t), 5 + 2 * std::sin(-2 * M_PI * t)};
      },
      size, 3);
  for (const std::vector<P2>* loop : {&outer, &hole}) {
    const std::size_t first = d.points.size();
    for (std::size_t i = 0; i < loop->size(); ++i) {
      d.points.push_back((*loop)[i]);
      const std::size_t j = first + (i + 1) % loop->size();
      d.segments.push_back({std::min(first + i, j), std::max(first + i, j)});
    }
    d.loops.push_back(*loop);
  }
  std::sort(d.segments.begin(), d.segments.end());
  d.holes.push_back({5.5, 5});
  return d;
}

bool write_domain(const std::string& path, const Domain& d) {
  std::ofstream f(path);
  f << std::setprecision(17);
  if (d.size.graded) {
    f << "size graded " << d.size.hmin << ' ' << d.size.g << ' ' << d.size.cx << ' ' << d.size.cy << ' ' << d.size.hmax
      << '\n';
  } else {
    f << "size uniform " << d.size.h << '\n';
  }
  f << "points " << d.points.size() << '\n';
  for (const P2& p : d.points) f << p[0] << ' ' << p[1] << '\n';
  f << "segments " << d.segments.size() << '\n';
  for (const auto& [a, b] : d.segments) f << a << ' ' << b << '\n';
  f << "holes " << d.holes.size() << '\n';
  for (const P2& p : d.holes) f << p[0] << ' ' << p[1] << '\n';
  return bool(f);
}

bool read_domain(const std::string& path, Domain& d) {
  std::ifstream f(path);
  std::string word, kind;
  if (!(f >> word >> kind) || word != "size") return false;
  if (kind == "graded") {
    d.size.graded = true;
    f >> d.size.hmin >> d.size.g >> d.size.cx >> d.size.cy >> d.size.hmax;
  } else {
    f >> d.size.h;
  }
  std::size_t n = 0;
  f >> word >> n;
  d.points.resize(n);
  for (P2& p : d.points) f >> p[0] >> p[1];
  f >> word >> n;
  d.segments.resize(n);
  for (auto& [a, b] : d.segments) f >> a >> b;
  f >> word >> n;
  d.holes.resize(n);
  for (P2& p : d.holes) f >> p[0] >> p[1];
  if (!f) return false;
  // Loops from the segments: the boundary is stored loop after loop, each closed by its
  // segment from the last point back to the first.
  std::size_t first = 0;
  for (std::size_t i = 0; i < d.points.size(); ++i) {
    const std::pair<std::size_t, std::size_t> closing{first, i};
    if (std::binary_search(d.segments.begin(), d.segments.end(), closing) && i > first + 1) {
      d.loops.emplace_back(d.points.begin() + long(first), d.points.begin() + long(i) + 1);
      first = i + 1;
    }
  }
  return true;
}

double min_angle(const std::vector<P2>& pts, const std::vector<tolvex::geom::CdtTri>& tris) {
  double worst = 180;
  for (const auto& t : tris) {
    for (int k = 0; k < 3; ++k) {
      const P2& o = pts[t[k]];
      const P2& a = pts[t[(k + 1) % 3]];
      const P2& b = pts[t[(k + 2) % 3]];
      const double c = ((a[0] - o[0]) * (b[0] - o[0]) + (a[1] - o[1]) * (b[1] - o[1])) /
                       (std::hypot(a[0] - o[0], a[1] - o[1]) * std::hypot(b[0] - o[0], b[1] - o[1]));
      worst = std::min(worst, std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI);
    }
  }
  return worst;
}

// A hash of the mesh (points by bit pattern, triangles in order), so that faster code
// can be shown to make the same mesh.
std::uint64_t fingerprint(const std::vector<P2>& pts, const std::vector<tolvex::geom::CdtTri>& tris) {
  std::uint64_t h = 0x243F6A8885A308D3ULL;
  const auto add = [&](std::uint64_t w) {
    h ^= w + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  };
  add(pts.size());
  for (const P2& p : pts) {
    add(std::bit_cast<std::uint64_t>(p[0]));
    add(std::bit_cast<std::uint64_t>(p[1]));
  }
  add(tris.size());
  for (const auto& t : tris) {
    for (const std::size_t v : t) add(v);
  }
  return h;
}

int run_mesh(const std::string& path, int repeats) {
  Domain d;
  if (!read_domain(path, d)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  double best = 1e300;
  tolvex::tet::surface::PlanarMesh m;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = Clock::now();
    const auto rows = tolvex::tet::surface::PipRows::build(d.loops);
    double h0 = INFINITY;
    for (const P2& p : d.points) h0 = std::fmin(h0, d.size(p));
    m = tolvex::tet::surface::mesh_constrained(h0, 28, d.points, d.segments, d.size,
                                               [&](const P2& q) { return rows.contains(q); });
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("seconds %.6f triangles %zu points %zu min_angle %.3f hash %016llx\n", best, m.triangles.size(),
              m.points.size(), min_angle(m.points, m.triangles),
              static_cast<unsigned long long>(fingerprint(m.points, m.triangles)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc > 4) {
    const double scale = std::atof(argv[3]);
    Size size;
    if (std::strcmp(argv[2], "graded") == 0) {
      // Fine around the hole, coarse towards the plate's corners.
      size = {true, 0, 0.02 * scale, 0.08, 5.5, 5, 0.5 * scale};
    } else if (std::strcmp(argv[2], "uniform") == 0) {
      size.h = 0.1 * scale;
    } else {
      std::fprintf(stderr, "unknown size %s\n", argv[2]);
      return 2;
    }
    return write_domain(argv[4], make_domain(size)) ? 0 : 1;
  }
  if (mode == "mesh" && argc > 2) return run_mesh(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
  std::fprintf(stderr, "usage: bench_surface2d gen uniform|graded SCALE FILE | mesh FILE [repeats]\n");
  return 2;
}
