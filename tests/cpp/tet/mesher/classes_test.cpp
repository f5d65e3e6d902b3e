#include "tet/mesher/classes.hpp"

#include <gtest/gtest.h>

#include "platform/parallel.hpp"

namespace {

using tolvex::tet::Boundary;
using tolvex::tet::classes;
using tolvex::tet::PointClass;
using tolvex::tet::to_tet_mesh;
namespace finish = tolvex::tet::finish;

TEST(PointClasses, LaterFacesAndEdgesWinAndVerticesAlwaysWin) {
  Boundary b;
  b.points.resize(8);
  // Point 5 lies on faces 0 and 2, point 6 on the chains of edges 0 and 1, point 7 on face 1 only.
  b.face_tris = {{{0, 5, 4}}, {{1, 7, 6}}, {{5, 2, 3}}};
  b.chains = {{0, 6, 1}, {1, 6, 4, 2}, {3}};
  auto got = classes(b, 2);
  EXPECT_EQ(got.classes[0], PointClass::vertex(0));
  EXPECT_EQ(got.classes[1], PointClass::vertex(1));
  EXPECT_EQ(got.classes[2], PointClass::edge(1));
  EXPECT_EQ(got.classes[3], PointClass::edge(2));
  EXPECT_EQ(got.classes[5], PointClass::face(2));
  EXPECT_EQ(got.classes[6], PointClass::edge(1));
  EXPECT_EQ(got.classes[7], PointClass::face(1));
  // An edge whose chain has fewer than two points adds no segment.
  std::vector<std::array<std::uint32_t, 3>> want{{0, 6, 0}, {6, 1, 0}, {1, 6, 1}, {6, 4, 1}, {4, 2, 1}};
  EXPECT_EQ(got.segments, want);
  Boundary lone;
  lone.points = {{0, 0, 0}};
  EXPECT_EQ(classes(lone, 0).classes[0], PointClass::interior());
}

TEST(PointClasses, AnIdBeyondThePointsIsABrokenInvariant) {
  Boundary b;
  b.points.resize(2);
  b.face_tris = {{{0, 1, 2}}};
  EXPECT_THROW(classes(b, 0), tolvex::InternalError);
}

// Faces far larger than the runs they are read in, sharing points at random: every point
// still takes the last face holding it, on one thread or many; the room after the boundary
// points stays interior and no chain may name it.
TEST(PointClasses, ManyLargeFacesGiveEveryPointItsLastFaceOnOneThreadAndMany) {
  constexpr std::uint32_t kPoints = 50000, kRoom = 60000;
  Boundary b;
  b.points.resize(kPoints);
  std::vector<PointClass> want(kRoom, PointClass::interior());
  std::uint64_t x = 12345;
  auto next = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((x >> 33) % kPoints);
  };
  b.face_tris.resize(40);
  for (std::uint32_t f = 0; f < 40; ++f) {
    for (int t = 0; t < 5000; ++t) {
      b.face_tris[f].push_back({next(), next(), next()});
      for (std::uint32_t v : b.face_tris[f].back()) want[v] = PointClass::face(f);
    }
  }
  for (const std::size_t threads : {1u, 4u}) {
    tolvex::ThreadLimit limit(threads);
    EXPECT_EQ(classes(b, 0, kRoom).classes, want) << threads << " threads";
  }
  b.chains = {{1, kPoints + 5}};
  EXPECT_THROW(classes(b, 0, kRoom), tolvex::InternalError);
}

TEST(ComplexOutput, FacesSortTheirVerticesAndRegionsAndLabelsPickTagAndSurface) {
  tolvex::geom::TaggedPlc plc;
  plc.surface_kinds.resize(3);
  plc.surface_solids = {0, 0, 1};
  tolvex::brep::Brep brep;
  brep.vertices.resize(2);
  brep.faces.resize(1);
  brep.faces[0].tag = 7;
  brep.faces[0].surface = 2;
  tolvex::brep::Model model(std::move(plc), std::move(brep));

  finish::Complex c;
  c.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5},
              {6, 6, 6}};
  c.point_class.assign(10, PointClass::interior());
  c.tets = {{0, 1, 2, 3}};
  c.tet_regions = {1};
  c.faces = {finish::Face{{5, 2}, {9, 4, 7}, 0}, finish::Face{{0, 3}, {1, 2, 3}, tolvex::tet::kNoId},
             finish::Face{{1, 0}, {3, 2, 1}, 4}};
  c.edge_segments = {{0, 1, 3}};
  auto mesh = to_tet_mesh(c, model, {{1, 2}}, {2});
  ASSERT_EQ(mesh.faces.size(), 3u);
  EXPECT_EQ(mesh.faces[0].tri, (std::array<std::uint64_t, 3>{4, 7, 9}));
  EXPECT_EQ(mesh.faces[0].regions, (std::array<std::uint32_t, 2>{2, 5}));
  EXPECT_EQ(mesh.faces[0].tag, 7u);
  EXPECT_EQ(mesh.faces[0].surface, 2u);
  EXPECT_EQ(mesh.faces[1].regions, (std::array<std::uint32_t, 2>{0, 3}));
  EXPECT_EQ(mesh.faces[1].face, tolvex::tet::kNoId);
  EXPECT_EQ(mesh.faces[1].tag, 0u);
  EXPECT_EQ(mesh.faces[1].surface, 0u);
  EXPECT_EQ(mesh.faces[2].face, 4u);  // a label beyond the model's faces keeps no tag
  EXPECT_EQ(mesh.faces[2].tag, 0u);
  EXPECT_EQ(mesh.tets[0], (std::array<std::uint64_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(mesh.surface_owners, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(mesh.surfaces.size(), 3u);
  EXPECT_EQ(mesh.edge_segments[0], (tolvex::tet::EdgeSegment{0, 1, 3}));
  EXPECT_EQ(mesh.plc_points, 2u);
  EXPECT_EQ(mesh.exempt_faces, (std::vector<std::uint64_t>{2}));
}

}  // namespace
