#pragma once
// Small models for the sizing tests: convex solids as tagged complexes (every triangle
// wound outwards, regions (outside, inside)), wrapped into B-rep models whose faces are
// the surface groups of the complex.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "brep/brep.hpp"
#include "brep/model.hpp"
#include "geom/scene/plc.hpp"

namespace tolvex::tet::testing {

using V3 = std::array<double, 3>;

// Appends a convex solid given by its points and triangles (any winding) with one surface
// kind per triangle group; triangles are turned to face away from the points' mean.
inline void add_convex(geom::TaggedPlc& plc, const std::vector<V3>& pts,
                       const std::vector<std::array<std::uint32_t, 3>>& tris,
                       const std::vector<std::uint32_t>& group_of_tri, const std::vector<geom::SurfaceKind>& kinds,
                       std::uint32_t region, std::uint32_t solid) {
  const auto base = static_cast<std::uint32_t>(plc.vertices.size());
  const auto surf0 = static_cast<std::uint32_t>(plc.surface_kinds.size());
  V3 mean{};
  for (const V3& p : pts) {
    for (int d = 0; d < 3; ++d) mean[d] += p[d] / static_cast<double>(pts.size());
  }
  for (const V3& p : pts) plc.vertices.push_back(p);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    plc.surface_kinds.push_back(kinds[k]);
    plc.surface_solids.push_back(solid);
    plc.surface_roles.push_back(static_cast<std::uint32_t>(k));
  }
  for (std::size_t t = 0; t < tris.size(); ++t) {
    auto [a, b, c] = tris[t];
    const V3 &pa = pts[a], &pb = pts[b], &pc = pts[c];
    const V3 u{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const V3 v{pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const V3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const V3 out{pa[0] - mean[0], pa[1] - mean[1], pa[2] - mean[2]};
    if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0) std::swap(b, c);
    plc.triangles.push_back({base + a, base + b, base + c});
    plc.tags.push_back(0);
    plc.surfaces.push_back(surf0 + group_of_tri[t]);
    plc.regions.push_back({0, region});
  }
}

// The half cylinder x² + y² <= rho², y >= 0, 0 <= z <= height, its arc in n segments:
// surface groups side (cylinder), cut face y = 0, bottom and top caps (planes).
inline void add_half_cylinder(geom::TaggedPlc& plc, double rho, double height, int n, std::uint32_t region,
                              std::uint32_t solid) {
  std::vector<V3> pts;
  for (int level = 0; level < 2; ++level) {
    for (int k = 0; k <= n; ++k) {
      const double a = std::numbers::pi * k / n;
      pts.push_back({rho * std::cos(a), rho * std::sin(a), level * height});
    }
  }
  const auto m = static_cast<std::uint32_t>(n + 1);
  std::vector<std::array<std::uint32_t, 3>> tris;
  std::vector<std::uint32_t> group;
  for (std::uint32_t k = 0; k < m - 1; ++k) {
    tris.push_back({k, k + 1, m + k + 1});
    tris.push_back({k, m + k + 1, m + k});
    group.insert(group.end(), {0, 0});
  }
  tris.push_back({0, m - 1, 2 * m - 1});
  tris.push_back({0, 2 * m - 1, m});
  group.insert(group.end(), {1, 1});
  for (std::uint32_t k = 1; k + 1 < m; ++k) {
    tris.push_back({0, k, k + 1});
    tris.push_back({m, m + k, m + k + 1});
    group.insert(group.end(), {2, 3});
  }
  const std::vector<geom::SurfaceKind> kinds{
      geom::SurfaceKind::cylinder({0, 0, 0}, {0, 0, 1}, rho), geom::SurfaceKind::Plane{{0, 0, 0}, {0, -1, 0}},
      geom::SurfaceKind::Plane{{0, 0, 0}, {0, 0, -1}}, geom::SurfaceKind::Plane{{0, 0, height}, {0, 0, 1}}};
  add_convex(plc, pts, tris, group, kinds, region, solid);
}

// The icosahedron inscribed in the sphere of radius rho about c, on that sphere's kind.
inline void add_icosphere(geom::TaggedPlc& plc, const V3& c, double rho, std::uint32_t region, std::uint32_t solid) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  const double s = rho / std::sqrt(1 + t * t);
  std::vector<V3> pts{{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                      {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (V3& p : pts) p = {c[0] + s * p[0], c[1] + s * p[1], c[2] + s * p[2]};
  const std::vector<std::array<std::uint32_t, 3>> tris{
      {0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
      {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  geom::SurfaceKind::Sphere sphere{c, {0, 0, 1}, {1, 0, 0}, rho};
  add_convex(plc, pts, tris, std::vector<std::uint32_t>(tris.size(), 0), {sphere}, region, solid);
}

// A model whose faces are the surface groups of the complex (face k = surface k) and
// whose edges carry the given polylines.
inline std::shared_ptr<const brep::Model> model_of(geom::TaggedPlc plc, std::vector<std::vector<V3>> edges = {}) {
  brep::Brep b;
  b.faces.resize(plc.surface_kinds.size());
  for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
    auto& f = b.faces[plc.surfaces[t]];
    f.facets.push_back(static_cast<std::uint32_t>(t));
    f.surface = plc.surfaces[t];
    f.region_front = plc.regions[t][0];
    f.region_back = plc.regions[t][1];
  }
  for (auto& polyline : edges) {
    brep::Edge e;
    e.points = std::move(polyline);
    b.edges.push_back(std::move(e));
  }
  return std::make_shared<const brep::Model>(std::move(plc), std::move(b));
}

}  // namespace tolvex::tet::testing
