// The builder meshing through the library's own pipeline, end to end.

#include <gtest/gtest.h>

#include <cmath>

#include "builder.hpp"
#include "front/geometry.hpp"

namespace tolvex::front {
namespace {

using testing::add_box;
using testing::error_of;
using testing::ok;

double volume_of(const tet::TetMesh& m, std::uint32_t region) {
  double v = 0;
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    if (m.tet_regions[t] != region) continue;
    const auto& p = m.points;
    const auto& k = m.tets[t];
    double ax = p[k[1]][0] - p[k[0]][0], ay = p[k[1]][1] - p[k[0]][1], az = p[k[1]][2] - p[k[0]][2];
    double bx = p[k[2]][0] - p[k[0]][0], by = p[k[2]][1] - p[k[0]][1], bz = p[k[2]][2] - p[k[0]][2];
    double cx = p[k[3]][0] - p[k[0]][0], cy = p[k[3]][1] - p[k[0]][1], cz = p[k[3]][2] - p[k[0]][2];
    v += std::fabs(ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6.0;
  }
  return v;
}

TEST(BuilderPipeline, TwoTouchingBoxesMeshIntoTwoRegionsWithTheirVolumes) {
  Geometry g = ok(Geometry::make(0.25, std::nullopt));
  add_box(g, {0, 0, 0}, {1, 1, 1});
  add_box(g, {0, 0, 1}, {1, 1, 1.5});
  Mesh m = ok(g.mesh(MeshOptions{}));
  ASSERT_FALSE(m.mesh.tets.empty());
  EXPECT_NEAR(volume_of(m.mesh, 1), 1.0, 1e-9);
  EXPECT_NEAR(volume_of(m.mesh, 2), 0.5, 1e-9);
  EXPECT_EQ(m.quality.n_tets, m.mesh.tets.size());
  EXPECT_GT(m.quality.min_dihedral_deg, 0.0);
  bool interface = false;
  for (const auto& f : m.mesh.faces) interface |= f.regions == std::array<std::uint32_t, 2>{1, 2};
  EXPECT_TRUE(interface);
  bool timed = false;
  for (const auto& [name, seconds] : m.run.timings) timed |= name == "mesh.total";
  EXPECT_TRUE(timed);
}

TEST(BuilderPipeline, SurfaceOnlyMeshCoversEveryFace) {
  Geometry g = ok(Geometry::make(0.5, std::nullopt));
  add_box(g, {0, 0, 0}, {1, 1, 1});
  SurfaceMesh s = ok(g.surface_mesh(SurfaceOptions{}));
  EXPECT_FALSE(s.mesh.faces.empty());
  std::vector<bool> seen(6, false);
  for (const auto& f : s.mesh.faces) seen.at(f.face) = true;
  for (bool b : seen) EXPECT_TRUE(b);
}

}  // namespace
}  // namespace tolvex::front
