// Surface-only meshing: the faces of a model in face order, its self-check, and the
// re-runs towards a face-count target.

#include "tet/mesher/surface_only.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "exact/log_contents.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet {
namespace {

namespace log = exact::log;
using surface::testing::box;
using surface::testing::l_prism;
using surface::testing::sized;

using exact::testing::events_of;
using exact::testing::stats_named;

// Meshes the L prism at size 0.3, then builds the sizing domain and runs boundary_keeping directly
// on the same model and params to compare. Walking the model's faces by index, and each face's
// triangles in order, the k-th SurfaceFace must carry that triangle, the face's front and back
// regions, its index, its tag and its surface.
TEST(SurfaceMesh, HoldsEveryFaceInFaceOrderWithTheSurfaceMeshersTriangles) {
  auto model = l_prism();
  ASSERT_TRUE(model);
  const MeshParams params = sized(0.3);
  // Clearing the log first means take() returns only this run's stats and events.
  log::clear();
  auto got = surface_mesh(*model, params);
  auto logged = log::take();
  ASSERT_TRUE(got.has_value()) << got.error().display();
  const SurfaceMesh& m = *got;

  // The same run through the surface mesher alone gives the same triangles, in order.
  const DomainTree tree = build_sizing_domain(*model, params);
  auto direct = surface::boundary_keeping(*model, tree, params);
  ASSERT_TRUE(direct.has_value());
  const Boundary& b = direct->first;
  EXPECT_EQ(m.points, b.points);
  // k is the position in the flat list of surface faces and runs on across every model face.
  std::size_t k = 0;
  for (std::size_t f = 0; f < model->brep.faces.size(); ++f) {
    const brep::Face& face = model->brep.faces[f];
    for (const auto& t : b.face_tris[f]) {
      // Checking k before indexing makes a shorter face list fail the test instead of reading past
      // its end.
      ASSERT_LT(k, m.faces.size());
      const SurfaceFace& sf = m.faces[k++];
      EXPECT_EQ(sf.tri, (std::array<std::uint64_t, 3>{t[0], t[1], t[2]}));
      EXPECT_EQ(sf.regions, (std::array<std::uint32_t, 2>{face.region_front, face.region_back}));
      EXPECT_EQ(sf.face, f);
      EXPECT_EQ(sf.tag, face.tag);
      EXPECT_EQ(sf.surface, face.surface);
    }
  }
  // After the walk, k is the total of the mesher's triangles, so this rules out any extra faces in
  // the result.
  EXPECT_EQ(k, m.faces.size());

  // Each model vertex i keeps point i and is classed as that vertex.
  for (std::uint32_t i = 0; i < model->brep.vertices.size(); ++i) EXPECT_EQ(m.point_class[i], PointClass::vertex(i));
  EXPECT_EQ(m.point_class.size(), m.points.size());
  // The edge ids of the segments must come to as many distinct edges as the model has.
  std::set<std::uint32_t> edges;
  for (const EdgeSegment& s : m.edge_segments) edges.insert(s.edge);
  EXPECT_EQ(edges.size(), model->brep.edges.size());
  EXPECT_EQ(m.surfaces.size(), model->plc.surface_kinds.size());
  EXPECT_EQ(m.surface_owners, model->plc.surface_solids);

  // The self-check logs one improper_pairs stat per run, so this means a single run that found no
  // pairs, and no warning event was logged.
  EXPECT_EQ(stats_named(logged, "mesher.improper_pairs"), std::vector<double>{0});
  EXPECT_TRUE(events_of(logged, "mesher").empty());
}

TEST(SurfaceMesh, MeetsATargetFromAboveAndFromBelow) {
  auto model = box({0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(model);
  MeshParams params = sized(0.05);
  log::clear();
  // The untargeted face count is the reference that each target below is set against.
  const std::size_t untargeted = surface_mesh(*model, params)->faces.size();
  log::take();
  ASSERT_GT(untargeted, 1000u);

  struct Case {
    std::uint64_t target;
    std::size_t min_runs, max_runs;
  };
  // For example, untargeted * 100 / 104 is about 3.8 % below the count, inside the 6 % band, so
  // the first run is kept; a target of 1 cannot be met, and the runs stop at the cap of six.
  const std::vector<Case> cases = {
      {untargeted, 1, 1},              // met at once
      {untargeted * 100 / 104, 1, 1},  // within 6 % above it
      {untargeted * 104 / 100, 1, 1},  // within 6 % below it
      {untargeted * 3, 2, 6},          // refined
      {untargeted / 4, 2, 6},          // coarsened
      {1, 6, 6},                       // out of reach: six runs in all
  };
  for (const Case& c : cases) {
    params.target_triangles = c.target;
    log::clear();
    auto got = surface_mesh(*model, params);
    auto logged = log::take();
    ASSERT_TRUE(got.has_value()) << c.target;
    // Each run logs one improper_pairs stat, so the number of stats is the number of runs.
    const std::size_t runs = stats_named(logged, "mesher.improper_pairs").size();
    EXPECT_GE(runs, c.min_runs) << c.target;
    EXPECT_LE(runs, c.max_runs) << c.target;
    const double ratio = static_cast<double>(got->faces.size()) / static_cast<double>(c.target);
    // Only a sequence that stopped before the cap must land within 6 % of the target.
    if (runs < 6) {
      EXPECT_LT(std::fabs(ratio - 1.0), 0.06) << c.target;
    }
    // One run leaves the sizes as asked and gives the same count; after more runs, the count must
    // have moved towards the target.
    if (runs == 1) {
      EXPECT_EQ(got->faces.size(), untargeted) << c.target;
    } else if (c.target < untargeted) {
      EXPECT_LT(got->faces.size(), untargeted) << c.target;
    } else {
      EXPECT_GT(got->faces.size(), untargeted) << c.target;
    }
  }
}

// With no global size set, the target alone must size the mesh to within 6 % in fewer than six
// runs, for both a coarse target and a fine one.
TEST(SurfaceMesh, WithoutAGlobalSizeATargetSetsTheSizes) {
  auto model = box({0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(model);
  for (const std::uint64_t target : {300u, 3000u}) {
    MeshParams params;
    params.target_triangles = target;
    log::clear();
    auto got = surface_mesh(*model, params);
    const auto logged = log::take();
    ASSERT_TRUE(got.has_value()) << target;
    EXPECT_LT(stats_named(logged, "mesher.improper_pairs").size(), 6u) << target;
    const double ratio = static_cast<double>(got->faces.size()) / static_cast<double>(target);
    EXPECT_LT(std::fabs(ratio - 1.0), 0.06) << target << " " << got->faces.size();
  }
}

TEST(ImproperPairs, AreCountedAndTheFirstPairNamed) {
  Boundary b;
  // The segment from point 3 to point 4 runs along z at x = y = 0.5 and crosses z = 0 inside face
  // 0's triangle; point 6 is used only by the second check.
  b.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, -1}, {0.5, 0.5, 1}, {1.5, 0.5, 1}, {9, 9, 9}};
  // Face 0's triangle is pierced by face 1's; face 1's second triangle touches nothing.
  b.face_tris = {{{0, 1, 2}}, {{3, 4, 5}}};
  log::clear();
  report_improper_pairs(b);
  auto logged = log::take();
  EXPECT_EQ(stats_named(logged, "mesher.improper_pairs"), std::vector<double>{1});
  ASSERT_EQ(logged.events.size(), 1u);
  EXPECT_EQ(logged.events[0].level, log::Level::Warn);
  EXPECT_EQ(logged.events[0].stage, "mesher");
  // The message lists each triangle of the first pair as its point indices with their coordinates,
  // face 0's triangle first.
  EXPECT_EQ(logged.events[0].message,
            "faces meet: [(0, [0.0, 0.0, 0.0]), (1, [2.0, 0.0, 0.0]), (2, [0.0, 2.0, 0.0])] and "
            "[(3, [0.5, 0.5, -1.0]), (4, [0.5, 0.5, 1.0]), (5, [1.5, 0.5, 1.0])]");

  // Points 4, 5 and 6 all have z of at least 1, so face 1 no longer meets face 0: the count is 0
  // and no warning is logged.
  b.face_tris[1] = {{4, 5, 6}};
  log::clear();
  report_improper_pairs(b);
  logged = log::take();
  EXPECT_EQ(stats_named(logged, "mesher.improper_pairs"), std::vector<double>{0});
  EXPECT_TRUE(logged.events.empty());
}

}  // namespace
}  // namespace tolvex::tet
