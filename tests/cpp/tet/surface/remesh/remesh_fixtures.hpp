#pragma once
// Facet soups for the remeshing tests: an icosphere, a bumpy open patch with its boundary
// as a loop of global points, a creased roof, and a smooth NURBS patch.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brep/surface.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "tet/surface/remesh/remesh.hpp"

namespace tolvex::tet::surface::remesh::testing {

using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

// The icosahedron subdivided `levels` times, every point on the sphere of radius r about
// the origin, facets facing outward.
inline std::vector<Facet> icosphere(int levels, double r = 1.0) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Point> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<std::size_t, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  auto onto = [&](const Point& q) { return scale(q, r / norm(q)); };
  for (auto& q : p) q = onto(q);
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> mid;
    auto middle = [&](std::size_t a, std::size_t b) {
      const auto key = std::minmax(a, b);
      const auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      p.push_back(onto(scale(geom::vec::add(p[a], p[b]), 0.5)));
      mid[key] = p.size() - 1;
      return p.size() - 1;
    };
    std::vector<std::array<std::size_t, 3>> next;
    for (const auto& [a, b, c] : f) {
      const std::size_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      next.push_back({a, ab, ca});
      next.push_back({b, bc, ab});
      next.push_back({c, ca, bc});
      next.push_back({ab, bc, ca});
    }
    f = std::move(next);
  }
  std::vector<Facet> out;
  for (const auto& [a, b, c] : f) out.push_back({p[a], p[b], p[c]});
  return out;
}

// An open patch over [0, 1]² cut into n × n squares of two facets each (alternating
// diagonals), lifted to z(x, y); facing +z. Its boundary, counterclockwise from (0, 0),
// is the loop of global points 0, 1, ...: every grid corner on the boundary, and between
// consecutive ones `extra` further points on the boundary facet edge (edge samples that
// are no facet corners).
struct Patch {
  std::vector<Facet> facets;
  std::vector<Point> points;                  // global points
  std::vector<std::vector<std::uint32_t>> loops;  // the one boundary loop
};

inline double bump(double x, double y) {
  return 0.15 * std::sin(std::numbers::pi * x) * std::sin(std::numbers::pi * y);
}

inline Patch patch(int n, int extra, const std::function<double(double, double)>& z = bump, bool alternate = true) {
  auto at = [&](int i, int j) {
    const double x = static_cast<double>(i) / n;
    const double y = static_cast<double>(j) / n;
    return Point{x, y, z(x, y)};
  };
  Patch out;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const Point a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (!alternate || (i + j) % 2 == 0) {
        out.facets.push_back({a, b, c});
        out.facets.push_back({a, c, d});
      } else {
        out.facets.push_back({a, b, d});
        out.facets.push_back({b, c, d});
      }
    }
  }
  std::vector<std::pair<int, int>> ring;
  for (int i = 0; i < n; ++i) ring.emplace_back(i, 0);
  for (int j = 0; j < n; ++j) ring.emplace_back(n, j);
  for (int i = n; i > 0; --i) ring.emplace_back(i, n);
  for (int j = n; j > 0; --j) ring.emplace_back(0, j);
  std::vector<std::uint32_t> loop;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const Point a = at(ring[k].first, ring[k].second);
    const auto& nx = ring[(k + 1) % ring.size()];
    const Point b = at(nx.first, nx.second);
    loop.push_back(static_cast<std::uint32_t>(out.points.size()));
    out.points.push_back(a);
    for (int e = 1; e <= extra; ++e) {
      const double s = static_cast<double>(e) / (extra + 1);
      loop.push_back(static_cast<std::uint32_t>(out.points.size()));
      out.points.push_back(geom::vec::add(a, scale(sub(b, a), s)));
    }
  }
  out.loops.push_back(std::move(loop));
  return out;
}

// The patch's loop replaced by its four corners and `per_side` evenly spaced samples on
// each side between them (the sides must be straight lines along x and y).
inline Patch resampled(Patch p, int per_side) {
  const std::array<Point, 4> corners{p.facets.front()[0], Point{1, 0, 0}, Point{1, 1, 0}, Point{0, 1, 0}};
  p.points.clear();
  std::vector<std::uint32_t> loop;
  for (int c = 0; c < 4; ++c) {
    const Point a = corners[c];
    const Point b = corners[(c + 1) % 4];
    for (int k = 0; k <= per_side; ++k) {
      loop.push_back(static_cast<std::uint32_t>(p.points.size()));
      const double s = static_cast<double>(k) / (per_side + 1);
      p.points.push_back(k == 0 ? a : geom::vec::add(a, scale(sub(b, a), s)));
    }
  }
  p.loops = {loop};
  return p;
}

// A bicubic NURBS patch over [0, 1]² with a smooth bump, all weights 1.
inline std::shared_ptr<const geom::NurbsSurface> bumpy_nurbs() {
  std::vector<geom::Vec3> c;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double x = i / 3.0, y = j / 3.0;
      c.push_back({x, y, (i == 1 || i == 2) && (j == 1 || j == 2) ? 0.3 : 0.0});
    }
  }
  const std::vector<double> k{0, 0, 0, 0, 1, 1, 1, 1};
  return std::make_shared<const geom::NurbsSurface>(
      geom::NurbsSurface::make({3, 3}, {k, k}, {4, 4}, std::move(c), std::vector<double>(16, 1.0)));
}

// The patch's facets sampled on the NURBS surface, with its grid boundary as the loop.
inline Patch nurbs_patch(const geom::NurbsSurface& s, int n) {
  return patch(n, 0, [&s](double x, double y) { return s.eval(x, y)[2]; });
}

// An input over a patch with a constant size.
inline Input input_of(const Patch& p, double h, const brep::Surface* surface = nullptr) {
  Input in;
  in.facets = p.facets;
  in.loops = p.loops;
  in.points = p.points;
  in.size = [h](const Point&) { return h; };
  in.surface = surface;
  return in;
}

// The distance from q to the nearest of the facets.
inline double to_facets(const std::vector<Facet>& facets, const Point& q) {
  double best = std::numeric_limits<double>::infinity();
  for (const Facet& f : facets) best = std::fmin(best, norm(sub(q, closest_on_tri(q, f[0], f[1], f[2]))));
  return best;
}

// Every pass leaves a valid, manifold and consistently oriented mesh.
inline void expect_sound(const Mesh& m, std::string_view pass) {
  ASSERT_EQ(m.validate(), std::nullopt) << "after " << pass;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
  for (std::uint32_t t = 0; t < m.n_tris(); ++t) {
    if (!m.alive(t)) continue;
    const Tri& c = m.tri(t);
    for (int i = 0; i < 3; ++i) ++directed[{c[i], c[(i + 1) % 3]}];
  }
  for (const auto& [e, n] : directed) {
    ASSERT_EQ(n, 1) << "directed edge " << e.first << "-" << e.second << " used " << n << " times after " << pass;
  }
}

}  // namespace tolvex::tet::surface::remesh::testing
