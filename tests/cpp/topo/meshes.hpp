#pragma once
// Small meshes shared by the topology tests and the sample program that writes files for
// the independent readers (tests/python/test_topo_files.py, which knows these layouts).

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tet/mesh.hpp"
#include "topo/export.hpp"

namespace tolvex::topo::testing {

using tet::EdgeSegment;
using tet::PointClass;
using tet::SurfaceFace;

// (p1 - p0) . ((p2 - p0) x (p3 - p0)): negative for a finished (orient3d-positive) tetrahedron.
inline double usual_volume6(const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
  const Point b{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const Point c{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  const Point d{p3[0] - p0[0], p3[1] - p0[1], p3[2] - p0[2]};
  return b[0] * (c[1] * d[2] - c[2] * d[1]) - b[1] * (c[0] * d[2] - c[2] * d[0]) + b[2] * (c[0] * d[1] - c[1] * d[0]);
}

// One finished tetrahedron (0, 1, 2, 3) in region 1, every point interior.
inline tet::TetMesh one_tet() {
  tet::TetMesh m;
  m.points = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  m.tets = {{0, 1, 2, 3}};
  m.tet_regions = {1};
  m.point_class.assign(4, PointClass::interior());
  return m;
}

// The cube [0, 1]^3 on a 3 x 3 x 3 point grid (point i + 3j + 9k at (i, j, k) / 2), each
// of its eight sub-cubes cut into Kuhn's six tetrahedra around the (0,0,0)-(1,1,1)
// diagonal, oriented as finished meshes are. Region 1 is x < 0.5, region 2 x > 0.5.
// Model faces: 0..5 the sides x=0, x=1, y=0, y=1, z=0, z=1, 6 the interface x = 0.5;
// tags 1 (x sides), 2 (y sides), none (z sides), 3 (interface). Model vertices: the
// corners, id (i + 2j + 4k) / 2; model edges: along x 0..3 by (j, k), along y 4..7 by
// (i, k), along z 8..11 by (i, j), each sampled at its midpoint.
struct Cube {
  tet::TetMesh mesh;
  tet::SurfaceMesh surface;  // the six sides, outward, surface-mesher order
};

inline int cube_side(const std::array<int, 3>& a, const std::array<int, 3>& b, const std::array<int, 3>& c) {
  for (int axis = 0; axis < 3; ++axis) {
    for (int end = 0; end < 2; ++end) {
      const int v = 2 * end;
      if (a[axis] == v && b[axis] == v && c[axis] == v) return 2 * axis + end;
    }
  }
  if (a[0] == 1 && b[0] == 1 && c[0] == 1) return 6;
  return -1;
}

inline Cube cube() {
  auto id = [](int i, int j, int k) { return static_cast<std::uint64_t>(i + 3 * j + 9 * k); };
  Cube out;
  tet::TetMesh& m = out.mesh;
  std::vector<std::array<int, 3>> grid;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        grid.push_back({i, j, k});
        m.points.push_back({i * 0.5, j * 0.5, k * 0.5});
        const int on = (i != 1) + (j != 1) + (k != 1);
        PointClass c = PointClass::interior();
        if (on == 3) {
          c = PointClass::vertex(static_cast<std::uint32_t>((i / 2) + 2 * (j / 2) + 4 * (k / 2)));
        } else if (on == 2) {
          if (i == 1) c = PointClass::edge(static_cast<std::uint32_t>(0 + (j / 2) + 2 * (k / 2)));
          if (j == 1) c = PointClass::edge(static_cast<std::uint32_t>(4 + (i / 2) + 2 * (k / 2)));
          if (k == 1) c = PointClass::edge(static_cast<std::uint32_t>(8 + (i / 2) + 2 * (j / 2)));
        } else if (on == 1) {
          if (i != 1) c = PointClass::face(static_cast<std::uint32_t>(i / 2));
          if (j != 1) c = PointClass::face(static_cast<std::uint32_t>(2 + j / 2));
          if (k != 1) c = PointClass::face(static_cast<std::uint32_t>(4 + k / 2));
        } else {
          c = PointClass::face(6);  // the centre lies on the interface
        }
        m.point_class.push_back(c);
      }
  static constexpr int kPerm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        for (const auto& perm : kPerm) {
          std::array<int, 3> at{i, j, k};
          std::array<std::uint64_t, 4> t{};
          t[0] = id(at[0], at[1], at[2]);
          for (int s = 0; s < 2; ++s) {
            ++at[perm[s]];
            t[s + 1] = id(at[0], at[1], at[2]);
          }
          t[3] = id(i + 1, j + 1, k + 1);
          if (usual_volume6(m.points[t[0]], m.points[t[1]], m.points[t[2]], m.points[t[3]]) > 0) std::swap(t[2], t[3]);
          m.tets.push_back(t);
          m.tet_regions.push_back(i == 0 ? 1 : 2);
        }
      }
  static constexpr std::uint32_t kTag[7] = {1, 1, 2, 2, 0, 0, 3};
  std::set<std::array<std::uint64_t, 3>> seen;
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    const auto& v = m.tets[t];
    for (const auto& f : kTetFaces) {
      std::array<std::uint64_t, 3> tri{v[f[0]], v[f[1]], v[f[2]]};
      const int side = cube_side(grid[tri[0]], grid[tri[1]], grid[tri[2]]);
      if (side < 0) continue;
      // Local faces turn outward on usual-positive tetrahedra; these turn the other way.
      const std::array<std::uint64_t, 3> outward{tri[0], tri[2], tri[1]};
      std::sort(tri.begin(), tri.end());
      if (!seen.insert(tri).second) continue;
      SurfaceFace rec;
      rec.tri = tri;
      rec.face = static_cast<std::uint32_t>(side);
      rec.tag = kTag[side];
      rec.surface = 0;
      rec.regions = side == 6 ? std::array<std::uint32_t, 2>{1, 2}
                              : std::array<std::uint32_t, 2>{0, m.tet_regions[t]};
      m.faces.push_back(rec);
      if (side != 6) {
        SurfaceFace s = rec;
        s.tri = outward;
        out.surface.faces.push_back(s);
      }
    }
  }
  for (std::uint32_t e = 0; e < 12; ++e) {
    const int axis = static_cast<int>(e / 4);
    const int p = 2 * static_cast<int>(e % 2);
    const int q = 2 * static_cast<int>((e / 2) % 2);
    std::array<int, 3> a{}, mid{}, b{};
    for (int s = 0, o = 0; s < 3; ++s) {
      if (s == axis) {
        a[s] = 0, mid[s] = 1, b[s] = 2;
      } else {
        a[s] = mid[s] = b[s] = o++ == 0 ? p : q;
      }
    }
    m.edge_segments.push_back({id(a[0], a[1], a[2]), id(mid[0], mid[1], mid[2]), e});
    m.edge_segments.push_back({id(mid[0], mid[1], mid[2]), id(b[0], b[1], b[2]), e});
  }
  std::stable_sort(out.surface.faces.begin(), out.surface.faces.end(),
                   [](const SurfaceFace& x, const SurfaceFace& y) { return x.face < y.face; });
  out.surface.points = m.points;
  out.surface.point_class = m.point_class;
  out.surface.edge_segments = m.edge_segments;
  return out;
}

inline Names cube_names() {
  Names n;
  n.regions = {{1, {1, "left"}}, {2, {2, "right"}}};
  n.tags = {{1, "ends"}, {3, "interface"}};
  n.groups = {{"floor", 20, 2, {4}}, {"rim", 21, 1, {0, 4}}};
  return n;
}

// The quadratic form of a volume mesh as the second-order builder gives it: corners
// turned to (c1 - c0) . ((c2 - c0) x (c3 - c0)) >= 0, one straight mid-edge node per edge.
struct SecondStore {
  std::vector<Point> points;
  std::vector<std::array<std::uint32_t, 10>> tets;
  std::vector<std::array<std::uint32_t, 6>> faces;
  SecondParts view() const { return {points, tets, faces}; }
};

inline SecondStore second_order(const tet::TetMesh& m) {
  SecondStore s;
  s.points = m.points;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mid;
  auto node = [&](std::uint32_t a, std::uint32_t b) {
    const auto key = std::minmax(a, b);
    auto [it, fresh] = mid.try_emplace({key.first, key.second}, 0);
    if (fresh) {
      it->second = static_cast<std::uint32_t>(s.points.size());
      const Point& p = m.points[a];
      const Point& q = m.points[b];
      s.points.push_back({0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])});
    }
    return it->second;
  };
  static constexpr int kPairs[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  for (const auto& t : m.tets) {
    std::array<std::uint32_t, 4> c{};
    for (int i = 0; i < 4; ++i) c[i] = static_cast<std::uint32_t>(t[i]);
    if (usual_volume6(m.points[c[0]], m.points[c[1]], m.points[c[2]], m.points[c[3]]) < 0) std::swap(c[1], c[2]);
    std::array<std::uint32_t, 10> q{c[0], c[1], c[2], c[3]};
    for (int k = 0; k < 6; ++k) q[4 + k] = node(c[kPairs[k][0]], c[kPairs[k][1]]);
    s.tets.push_back(q);
  }
  for (const auto& f : m.faces) {
    const auto a = static_cast<std::uint32_t>(f.tri[0]);
    const auto b = static_cast<std::uint32_t>(f.tri[1]);
    const auto c = static_cast<std::uint32_t>(f.tri[2]);
    s.faces.push_back({a, b, c, node(a, b), node(b, c), node(c, a)});
  }
  return s;
}

}  // namespace tolvex::topo::testing
