// The builder meshing through the library's own pipeline, end to end.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "builder.hpp"
#include "front/geometry.hpp"
#include "front/values.hpp"
#include "tet/mesher/tet_checks.hpp"

namespace tolvex::front {
namespace {

using testing::add_box;
using testing::error_of;
using testing::ok;

// Sums |det|/6 over the tetrahedra whose entry in tet_regions equals region; the absolute value
// makes the sum independent of corner order.
double volume_of(const tet::TetMesh& m, std::uint32_t region) {
  double v = 0;
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    if (m.tet_regions[t] != region) continue;
    const auto& p = m.points;
    const auto& k = m.tets[t];
    double ax = p[k[1]][0] - p[k[0]][0], ay = p[k[1]][1] - p[k[0]][1], az = p[k[1]][2] - p[k[0]][2];
    double bx = p[k[2]][0] - p[k[0]][0], by = p[k[2]][1] - p[k[0]][1], bz = p[k[2]][2] - p[k[0]][2];
    double cx = p[k[3]][0] - p[k[0]][0], cy = p[k[3]][1] - p[k[0]][1], cz = p[k[3]][2] - p[k[0]][2];
    // The scalar triple product a·(b×c) of the three edges from corner 0 is six times the signed
    // volume.
    v += std::fabs(ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6.0;
  }
  return v;
}

// The boxes meet on the plane z=1. They come out as region 1 (volume 1) and region 2 (volume 0.5),
// in the order they were added.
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
  // At least one face record must carry the region pair {1, 2} in that order, which marks the
  // shared wall.
  for (const auto& f : m.mesh.faces) interface |= f.regions == std::array<std::uint32_t, 2>{1, 2};
  EXPECT_TRUE(interface);
  bool timed = false;
  // The run's timings must include an entry named "mesh.total".
  for (const auto& [name, seconds] : m.run.timings) timed |= name == "mesh.total";
  EXPECT_TRUE(timed);
}

TEST(BuilderPipeline, SurfaceOnlyMeshCoversEveryFace) {
  Geometry g = ok(Geometry::make(0.5, std::nullopt));
  add_box(g, {0, 0, 0}, {1, 1, 1});
  SurfaceMesh s = ok(g.surface_mesh(SurfaceOptions{}));
  EXPECT_FALSE(s.mesh.faces.empty());
  std::vector<bool> seen(6, false);
  // seen.at throws on a face index of 6 or more, so a stray face id fails the test rather than
  // writing out of range.
  for (const auto& f : s.mesh.faces) seen.at(f.face) = true;
  for (bool b : seen) EXPECT_TRUE(b);
}

// A pipe bent at a corner used to come out pinched there, on a tube surface whose
// closest points folded over inside the bend, and its region could not be filled.
struct BentSweep {
  const char* name;
  std::vector<geom::Vec3> path;
  double maxh;
};

// The maxh is printed as well because two cases share each name.
void PrintTo(const BentSweep& c, std::ostream* os) { *os << c.name << " at " << c.maxh; }

class BentSweepMesh : public ::testing::TestWithParam<BentSweep> {};

TEST_P(BentSweepMesh, FillsWithTheVolumeOfTheSectionAlongThePath) {
  const BentSweep& c = GetParam();
  constexpr double kPi = 3.141592653589793;
  // Section radius; the expected volume is pi·r²·length. For the single xy corner, length 2 gives
  // 0.02·pi ≈ 0.0628.
  const double r = 0.1;
  Geometry g = ok(Geometry::make(c.maxh, std::nullopt));
  std::vector<Value> points;
  double length = 0.0;
  for (std::size_t i = 0; i < c.path.size(); ++i) {
    points.push_back(testing::P(c.path[i][0], c.path[i][1], c.path[i][2]));
    // Sums the straight segment lengths of the polyline. This ignores the overlap or gap at the
    // corners that the 5% tolerance absorbs.
    if (i > 0) length += std::hypot(c.path[i][0] - c.path[i - 1][0], c.path[i][1] - c.path[i - 1][1],
                                    c.path[i][2] - c.path[i - 1][2]);
  }
  ok(g.add_solid("sweep", testing::D({{"path", Value::list(points)}, {"radius", testing::F(r)}}), std::nullopt,
                 false));
  const Mesh m = ok(g.mesh(MeshOptions{}));
  // The tetrahedra must be conforming before their volumes are compared.
  tet::testing::expect_conforming(m.mesh);
  const auto volumes = tet::testing::region_volumes(m.mesh);
  // A single sweep gives exactly one region, keyed 1.
  ASSERT_EQ(volumes.size(), 1u);
  // Sixteen chords around the section and the mesh's own chords on the walls take a few
  // percent; a pinch at the bends would take a sixth.
  const double exact = kPi * r * r * length;
  EXPECT_NEAR(volumes.at(1), exact, 0.05 * exact);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, BentSweepMesh,
    ::testing::Values(BentSweep{"sweep_corner_in_xy", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.05},
                      BentSweep{"sweep_corner_in_xy", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.03},
                      BentSweep{"sweep_corner_in_xz", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, 0.03},
                      BentSweep{"sweep_two_corners", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}, 0.1},
                      BentSweep{"sweep_two_corners", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}, 0.05},
                      BentSweep{"sweep_two_corners_in_space", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, 0.05}),
    [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.index); });

}  // namespace
}  // namespace tolvex::front
