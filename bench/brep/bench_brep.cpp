// Speed of the B-rep model:
//  - carrier closest-point queries per second for each carrier kind, on one thread and on
//    the whole pool.
//  - build::from_plc on a complex of about 1e6 triangles: twenty capped cylinders, each with
//    a side of 25,000 triangles and two fan caps (60 faces, 40 circular rims).
// Usage: bench_brep [queries] [triangles]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brep/build.hpp"
#include "brep/surface.hpp"
#include "exact/log.hpp"
#include "geom/index/discrete.hpp"
#include "geom/index/tube.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "platform/parallel.hpp"

using namespace tolvex;
using brep::Surface;
using K = geom::SurfaceKind;
using P3 = std::array<double, 3>;
using Clock = std::chrono::steady_clock;

namespace {

// Wall-clock seconds from t0, measured on the steady clock so a change to the system time does not
// skew the figures.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The extruded and revolved cases each call this and get their own curve. It interpolates 25
// points in order, with y rising from 0 to 6 in steps of 0.25 while x swings between 1.6 and 2.4.
std::shared_ptr<const geom::NurbsCurve<2>> wavy_profile() {
  std::vector<std::array<double, 2>> pts;
  for (int i = 0; i <= 24; ++i) pts.push_back({2.0 + 0.4 * std::sin(0.7 * i), 0.25 * i});
  return std::make_shared<const geom::NurbsCurve<2>>(*geom::NurbsCurve<2>::interpolate(pts));
}

// Builds an n by n control net over x and y from 0 to 6(n-1)/n, with heights sin(1.7i)·cos(1.1j)
// in [-1, 1] and every weight 1. For n = 12 the net spans 0 to 5.5.
std::shared_ptr<const geom::NurbsSurface> wavy_surface(std::size_t n) {
  std::vector<geom::Vec3> ctrl;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      ctrl.push_back({double(i) * 6.0 / double(n), double(j) * 6.0 / double(n), std::sin(1.7 * i) * std::cos(1.1 * j)});
    }
  }
  // Clamped cubic knots: four 0s, then i/(n-3) for i = 1..n-4, then four 1s. That is n + 4 values,
  // as n control points of degree 3 need. For n = 12 they are 0,0,0,0, 1/9 … 8/9, 1,1,1,1.
  std::vector<double> k(4, 0.0);
  for (std::size_t i = 1; i + 3 < n; ++i) k.push_back(double(i) / double(n - 3));
  k.insert(k.end(), 4, 1.0);
  return std::make_shared<const geom::NurbsSurface>(
      geom::NurbsSurface::make({3, 3}, {k, k}, {n, n}, std::move(ctrl), std::vector<double>(n * n, 1.0)));
}

// A sphere of radius 3 tessellated into about n triangles.
std::shared_ptr<const geom::DiscreteSurface> sphere_facets(int n) {
  // There are rings bands of rings quads with two triangles each, so 2·rings² ≈ n. For n = 20000,
  // rings = 100, which gives 20000 triangles over 101·100 = 10100 points.
  const int rings = static_cast<int>(std::sqrt(n / 2.0));
  std::vector<P3> pts;
  std::vector<std::array<std::uint32_t, 3>> tris;
  const double pi = std::numbers::pi;
  for (int i = 0; i <= rings; ++i) {
    for (int j = 0; j < rings; ++j) {
      // Row i = 0 is the south pole and row i = rings the north pole, so each of those rows holds
      // rings copies of one pole point.
      const double lat = -pi / 2 + pi * i / rings, lon = 2 * pi * j / rings;
      pts.push_back({3 * std::cos(lat) * std::cos(lon), 3 * std::cos(lat) * std::sin(lon), 3 * std::sin(lat)});
    }
  }
  // j % rings maps column rings back to column 0, which closes the seam at longitude 2π without
  // extra points.
  auto id = [&](int i, int j) { return static_cast<std::uint32_t>(i * rings + (j % rings)); };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < rings; ++j) {
      tris.push_back({id(i, j), id(i, j + 1), id(i + 1, j + 1)});
      tris.push_back({id(i, j), id(i + 1, j + 1), id(i + 1, j)});
    }
  }
  return std::make_shared<const geom::DiscreteSurface>(std::move(pts), std::move(tris));
}

// Places n points on a helix of radius 3 about z, with t stepping by 0.05 and z rising 0.1 per
// radian. With n = 2000, t ends at 99.95, about 15.9 turns, near z = 10.
std::shared_ptr<const geom::TubePath> helix_path(int n) {
  std::vector<P3> pts;
  for (int i = 0; i < n; ++i) {
    const double t = 0.05 * i;
    pts.push_back({3 * std::cos(t), 3 * std::sin(t), 0.1 * t});
  }
  return std::make_shared<const geom::TubePath>(std::move(pts));
}

// Capped cylinders side by side, written straight into a tagged complex (the scene
// assembly has its own benchmark); `per` triangles on each side wall.
geom::TaggedPlc cylinders(std::size_t count, std::size_t per) {
  geom::TaggedPlc plc;
  // A ring has about sqrt(2·per) points (at least 8) and there are per / (2·around) bands, so the
  // wall gets 2·around·rows ≈ per triangles. For per = 50000: around = 316, rows = 79, and the
  // wall has 49928 triangles.
  const std::size_t around = std::max<std::size_t>(8, static_cast<std::size_t>(std::sqrt(per / 2.0 * 4.0)));
  const std::size_t rows = std::max<std::size_t>(1, per / 2 / around);
  const double pi = std::numbers::pi;
  for (std::size_t k = 0; k < count; ++k) {
    // Cylinders sit in rows of five, 3 apart, so with radius 1 neighbours leave a gap of 1. Twenty
    // of them form a 5 by 4 block.
    const P3 base{3.0 * double(k % 5), 3.0 * double(k / 5), 0.0};
    // Each cylinder gets three surfaces starting at s0: the side, the top plane at z = 4 facing
    // +z, and the bottom plane at z = 0 facing -z. surface_solids and surface_roles get one entry
    // each, with roles 0, 1, 2 in that order.
    const auto s0 = static_cast<std::uint32_t>(plc.surface_kinds.size());
    plc.surface_kinds.push_back(K::cylinder(base, {0, 0, 4}, 1.0));
    plc.surface_kinds.push_back(K::Plane{{base[0], base[1], 4.0}, {0, 0, 1}});
    plc.surface_kinds.push_back(K::Plane{base, {0, 0, -1}});
    for (std::uint32_t r = 0; r < 3; ++r) {
      plc.surface_solids.push_back(static_cast<std::uint32_t>(k));
      plc.surface_roles.push_back(r);
    }
    plc.frames.push_back(geom::Frame::identity());
    const auto v0 = static_cast<std::uint32_t>(plc.vertices.size());
    for (std::size_t j = 0; j <= rows; ++j) {
      for (std::size_t i = 0; i < around; ++i) {
        const double a = 2 * pi * double(i) / double(around);
        plc.vertices.push_back({base[0] + std::cos(a), base[1] + std::sin(a), 4.0 * double(j) / double(rows)});
      }
    }
    // i % around wraps the last column onto the first so the wall closes. The vertex index is v0 +
    // j·around + i.
    auto at = [&](std::size_t i, std::size_t j) { return v0 + static_cast<std::uint32_t>(j * around + i % around); };
    auto push = [&](std::array<std::uint32_t, 3> t, std::uint32_t s) {
      plc.triangles.push_back(t);
      plc.surfaces.push_back(s);
      plc.tags.push_back(0);
      // Every triangle of cylinder k carries the region pair {k+1, 0}, so cylinders are numbered
      // from 1 and all have 0 in the second slot.
      plc.regions.push_back({static_cast<std::uint32_t>(k + 1), 0});
    };
    for (std::size_t j = 0; j < rows; ++j) {
      for (std::size_t i = 0; i < around; ++i) {
        // Both wall triangles run counterclockwise seen from outside, so their normals point away
        // from the axis.
        push({at(i, j), at(i + 1, j), at(i + 1, j + 1)}, s0);
        push({at(i, j), at(i + 1, j + 1), at(i, j + 1)}, s0);
      }
    }
    // Each cap is a fan of around triangles from one centre vertex. The top fan runs
    // counterclockwise seen from +z and the bottom fan the other way, matching the plane normals.
    const auto top = static_cast<std::uint32_t>(plc.vertices.size());
    plc.vertices.push_back({base[0], base[1], 4.0});
    const auto bottom = top + 1;
    plc.vertices.push_back(base);
    for (std::size_t i = 0; i < around; ++i) {
      push({top, at(i, rows), at(i + 1, rows)}, s0 + 1);
      push({bottom, at(i + 1, 0), at(i, 0)}, s0 + 2);
    }
  }
  return plc;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 400000 queries and 1000000 triangles. With these, the complex below has 20·(49928
  // + 2·316) = 1011200 triangles.
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400000;
  const std::size_t n_tris = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  const P3 o{0.5, -0.25, 0.125};
  const P3 axis{0.2, 0.3, 0.9};
  struct Case {
    const char* name;
    K kind;
  };
  const std::vector<Case> cases{
      {"plane", K::Plane{o, axis}},
      {"cylinder", K::Cylinder{o, axis, {1, 0, 0}, 2.0}},
      {"sphere", K::Sphere{o, axis, {1, 0, 0}, 2.0}},
      {"cone", K::Cone{o, axis, {1, 0, 0}, 0.5}},
      {"torus", K::Torus{o, axis, {1, 0, 0}, 3.0, 1.0}},
      {"extruded", K::Extrusion{o, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, wavy_profile()}},
      {"revolved", K::Revolution{o, axis, {1, 0, 0}, wavy_profile()}},
      {"nurbs", K::Nurbs{wavy_surface(12)}},
      {"discrete (20k facets)", K::Discrete{sphere_facets(20000)}},
      {"tube (2k segments)", K::Tube{0.3, helix_path(2000)}},
  };
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> pos(-4.0, 4.0);
  std::vector<P3> pts(n);
  // The seed is fixed, so every run and every carrier sees the same points: x and y in [-4, 4),
  // and z in [-2, 6) after the +2 shift.
  for (P3& p : pts) p = {pos(rng), pos(rng), pos(rng) + 2.0};

  const unsigned all = std::thread::hardware_concurrency();
  std::printf("carrier closest queries per second (%zu queries; all threads = %u)\n", n, all);
  std::printf("%-24s %14s %14s\n", "kind", "1 thread", "all threads");
  for (const Case& c : cases) {
    const Surface s = Surface::from_kind(c.kind, {});
    s.closest(pts[0]);  // builds the NURBS seed cache outside the timing
    double rate[2];
    // Pass 0 holds a ThreadLimit of 1 until the optional is destroyed at the end of the iteration.
    // Pass 1 leaves the optional empty.
    for (int pass = 0; pass < 2; ++pass) {
      std::optional<ThreadLimit> limit;
      if (pass == 0) limit.emplace(1);
      double sink = 0.0;
      const auto t0 = Clock::now();
      // Only the first coordinate of each closest result is kept. It is summed after dt is taken,
      // so the summing is not timed.
      const auto out = parallel_map(pts.size(), [&](std::size_t i) { return s.closest(pts[i]).first[0]; });
      const double dt = seconds_since(t0);
      for (double v : out) sink += v;
      // For example, 400000 queries in 0.25 s gives a rate of 1600000 per second.
      rate[pass] = double(n) / dt;
      // The comparison makes the output depend on every result, so the computed values count as
      // used.
      if (sink == 12345.678) std::printf(" ");
    }
    std::printf("%-24s %14.0f %14.0f\n", c.name, rate[0], rate[1]);
  }

  const geom::TaggedPlc plc = cylinders(20, n_tris / 20);
  std::printf("\nfrom_plc over %zu triangles, %zu vertices\n", plc.triangles.size(), plc.vertices.size());
  for (int pass = 0; pass < 2; ++pass) {
    std::optional<ThreadLimit> limit;
    if (pass == 0) limit.emplace(1);
    // The log is cleared before each build so that the second pass does not begin with what the
    // first recorded.
    exact::log::clear();
    const auto t0 = Clock::now();
    const brep::Brep b = brep::build::from_plc(plc);
    const double dt = seconds_since(t0);
    std::printf("%-12s %8.3f s  (%zu faces, %zu edges, %zu vertices)\n", pass == 0 ? "1 thread" : "all threads", dt,
                b.faces.size(), b.edges.size(), b.vertices.size());
  }
  return 0;
}
