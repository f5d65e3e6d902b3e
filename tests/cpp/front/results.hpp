#pragma once
// Results to read back: a unit box meshed once per test binary (volume and surface-only),
// and small hand-made records whose every entry a test can name.

#include <optional>

#include "builder.hpp"
#include "front/geometry.hpp"
#include "front/mesh.hpp"

namespace tolvex::front::testing {

// The unit box at size 0.5, its faces with the box's role names.
inline const Mesh& unit_box_mesh() {
  static const Mesh m = [] {
    Geometry g = ok(Geometry::make(0.5, std::nullopt));
    add_box(g, {0, 0, 0}, {1, 1, 1});
    return ok(g.mesh(MeshOptions{}));
  }();
  return m;
}

inline const SurfaceMesh& unit_box_surface() {
  static const SurfaceMesh m = [] {
    Geometry g = ok(Geometry::make(0.5, std::nullopt));
    add_box(g, {0, 0, 0}, {1, 1, 1});
    return ok(g.surface_mesh(SurfaceOptions{}));
  }();
  return m;
}

inline tet::SurfaceFace face_record(std::array<std::uint64_t, 3> tri, std::uint32_t tag,
                                    std::array<std::uint32_t, 2> regions = {0, 1}, std::uint32_t face = 0,
                                    std::uint32_t surface = 0) {
  tet::SurfaceFace f;
  f.tri = tri;
  f.tag = tag;
  f.regions = regions;
  f.face = face;
  f.surface = surface;
  return f;
}

// One tetrahedron (0, 1, 2, 3) in region 1 over the corners of the unit simplex.
inline Mesh one_tet() {
  Mesh m;
  m.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.mesh.tets = {{0, 1, 2, 3}};
  m.mesh.tet_regions = {1};
  return m;
}

}  // namespace tolvex::front::testing
