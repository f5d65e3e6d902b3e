#pragma once
// Axis-aligned boxes as tagged complexes and as boundary meshes, for the mesher core's
// tests: every face of a box is split into an n x n grid of squares, two triangles each,
// wound outwards, the regions (outside, inside) on their two sides.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "geom/scene/plc.hpp"

namespace tolvex::tet::testing {

using V3 = std::array<double, 3>;

// The six faces as (fixed axis, side, first in-face axis, second in-face axis), the two
// in-face axes ordered so that their cross product points out of the box.
struct BoxFace {
  int axis;
  int side;
  int u;
  int v;
};
inline constexpr std::array<BoxFace, 6> kBoxFaces{{
    {0, 0, 2, 1}, {0, 1, 1, 2}, {1, 0, 0, 2}, {1, 1, 2, 0}, {2, 0, 1, 0}, {2, 1, 0, 1}}};

struct BoxSurface {
  std::vector<V3> points;
  std::vector<std::array<std::uint32_t, 3>> tris;
  std::vector<std::uint32_t> face_of;  // 0..5 per triangle, in kBoxFaces order
};

// The boundary of [lo, hi] with n x n squares per face; grid points are shared between
// faces, so the surface is closed.
inline BoxSurface box_surface(const V3& lo, const V3& hi, int n) {
  BoxSurface s;
  std::map<std::array<int, 3>, std::uint32_t> ids;
  auto point = [&](std::array<int, 3> g) {
    auto [it, fresh] = ids.try_emplace(g, static_cast<std::uint32_t>(s.points.size()));
    if (fresh) {
      V3 p;
      for (int d = 0; d < 3; ++d) p[d] = lo[d] + (hi[d] - lo[d]) * g[d] / n;
      s.points.push_back(p);
    }
    return it->second;
  };
  for (std::uint32_t f = 0; f < 6; ++f) {
    const BoxFace& bf = kBoxFaces[f];
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        std::array<std::uint32_t, 4> q;
        const int du[4] = {0, 1, 1, 0};
        const int dv[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k) {
          std::array<int, 3> g{};
          g[bf.axis] = bf.side * n;
          g[bf.u] = i + du[k];
          g[bf.v] = j + dv[k];
          q[k] = point(g);
        }
        s.tris.push_back({q[0], q[1], q[2]});
        s.tris.push_back({q[0], q[2], q[3]});
        s.face_of.push_back(f);
        s.face_of.push_back(f);
      }
    }
  }
  return s;
}

// Appends a box to a tagged complex as solid `solid` in region `region`, one plane
// surface kind per face.
inline void add_box(geom::TaggedPlc& plc, const V3& lo, const V3& hi, std::uint32_t region, std::uint32_t solid,
                    int n = 1) {
  const BoxSurface s = box_surface(lo, hi, n);
  const auto base = static_cast<std::uint32_t>(plc.vertices.size());
  const auto surf0 = static_cast<std::uint32_t>(plc.surface_kinds.size());
  for (const V3& p : s.points) plc.vertices.push_back(p);
  for (std::uint32_t f = 0; f < 6; ++f) {
    const BoxFace& bf = kBoxFaces[f];
    V3 origin{};
    V3 normal{};
    origin[bf.axis] = bf.side ? hi[bf.axis] : lo[bf.axis];
    normal[bf.axis] = bf.side ? 1.0 : -1.0;
    plc.surface_kinds.push_back(geom::SurfaceKind::Plane{origin, normal});
    plc.surface_solids.push_back(solid);
    plc.surface_roles.push_back(f);
  }
  for (std::size_t t = 0; t < s.tris.size(); ++t) {
    plc.triangles.push_back({base + s.tris[t][0], base + s.tris[t][1], base + s.tris[t][2]});
    plc.tags.push_back(0);
    plc.surfaces.push_back(surf0 + s.face_of[t]);
    plc.regions.push_back({0, region});
  }
}

}  // namespace tolvex::tet::testing
