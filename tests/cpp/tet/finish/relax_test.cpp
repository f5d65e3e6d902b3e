// Relaxation of the surface: points move towards the middle of their boundary fans on the
// model, only when the fan's smallest angle grows and the tetrahedra around stay valid.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>

#include "tet/finish/finish.hpp"
#include "tet/finish/finish_fixtures.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/tiny_fixtures.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::add_positive;
using testing::FlatShape;
using testing::pyramid;

double smallest_face_angle(const Complex& c) {
  double m = 180;
  for (const Face& f : c.faces) {
    m = std::fmin(m, tri_min_angle(c.points[f.vertices[0]], c.points[f.vertices[1]], c.points[f.vertices[2]]));
  }
  return m;
}

TEST(Relax, AnOffCentrePointMovesTowardsTheMiddleOfItsFan) {
  Complex c = pyramid({0.35, 0.1, 0.0});
  classify_surface_points(c);
  const FlatShape shape;
  Improver imp(c, shape, {});
  ASSERT_EQ(imp.mobility(0), Mobility::OnFace);
  const double before = smallest_face_angle(c);
  EXPECT_GE(imp.relax_surface(kBadDeg), 1u);
  EXPECT_EQ(imp.validate(), std::nullopt);
  EXPECT_EQ(c.points[0][2], 0.0);
  EXPECT_LT(std::hypot(c.points[0][0], c.points[0][1]), 0.1);
  EXPECT_GT(smallest_face_angle(c), before);
}

TEST(Relax, PinnedPointsAndPointsThatCannotSlideAreNeverRelaxed) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> pinned;
    std::size_t fan;  // fan faces kept around point 0
    PointClass cls;   // of point 0 (after classification)
    bool moves = false;
  };
  const Case cases[] = {
      {"free to move", {}, 6, PointClass::face(0), true},
      {"pinned", {0}, 6, PointClass::face(0)},
      {"two faces", {}, 2, PointClass::face(0)},
      {"a model vertex", {}, 6, PointClass::vertex(0)},
      {"a surface that does not slide", {}, 6, PointClass::face(7)},
      {"an edge fitted as a polyline", {}, 6, PointClass::edge(1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Complex c = pyramid({0.35, 0.1, 0.0});
    std::size_t fan = 0;
    std::erase_if(c.faces, [&](const Face& f) { return f.label == 0 && fan++ >= k.fan; });
    c.point_class[0] = k.cls;
    const FlatShape shape;
    Improver imp(c, shape, k.pinned);
    EXPECT_EQ(imp.plan_relax(0, kBadDeg).has_value(), k.moves);
  }
}

// Points a = (-1, 0, 0), v = (x, 0, 0), b = (1, 0, 0) on the x axis (edge 0), c = (0, 1, 0)
// on z = 0, d = (0, 0, 1); tetrahedra (a, v, c, d) and (v, b, c, d). The segments of
// edge 0 give v the listed neighbours.
Complex wedge(double x, std::vector<std::array<std::uint32_t, 3>> segments) {
  Complex c;
  c.points = {{-1, 0, 0}, {x, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  add_positive(c, {0, 1, 3, 4});
  add_positive(c, {1, 2, 3, 4});
  c.faces = {{{0, 1}, {0, 1, 3}, 0},     {{0, 1}, {1, 2, 3}, 0},     {{0, 1}, {1, 0, 4}, kNoId},
             {{0, 1}, {2, 1, 4}, kNoId}, {{0, 1}, {0, 3, 4}, kNoId}, {{0, 1}, {3, 2, 4}, kNoId}};
  c.point_class.assign(5, PointClass::interior());
  for (std::uint32_t v : {0u, 1u, 2u}) c.point_class[v] = PointClass::edge(0);
  c.edge_segments = std::move(segments);
  return c;
}

TEST(Relax, AnEdgePointMovesTowardsTheMidpointOfItsTwoNeighbours) {
  Complex c = wedge(0.4, {{0, 1, 0}, {1, 2, 0}});
  const FlatShape shape;
  Improver imp(c, shape, {});
  ASSERT_EQ(imp.mobility(1), Mobility::OnEdge);
  const auto target = imp.plan_relax(1, kBadDeg);
  ASSERT_TRUE(target);
  EXPECT_EQ((*target)[1], 0.0);
  EXPECT_EQ((*target)[2], 0.0);
  EXPECT_LT(std::fabs((*target)[0]), 0.4);
  EXPECT_GE(imp.relax_surface(kBadDeg), 1u);
  EXPECT_EQ(imp.validate(), std::nullopt);
}

// The qualities a plan measures at its target are the ones a move recomputes there: the
// relaxation records them in place of measuring the tetrahedra again.
TEST(Relax, ThePlansQualitiesAreThoseOfTheTetrahedraOnceMoved) {
  Complex c = wedge(0.4, {{0, 1, 0}, {1, 2, 0}});
  const FlatShape shape;
  Improver imp(c, shape, {});
  std::vector<double> measured;
  const auto target = imp.plan_relax(1, kBadDeg, measured);
  ASSERT_TRUE(target);
  const std::vector<std::uint32_t> star(imp.tets_of(1).begin(), imp.tets_of(1).end());
  ASSERT_EQ(measured.size(), star.size());
  imp.commit_move(1, star, *target);
  for (std::size_t i = 0; i < star.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(imp.quality(star[i])), std::bit_cast<std::uint64_t>(measured[i])) << i;
  }
}

TEST(Relax, AnEdgePointWithOneOrThreeNeighboursStays) {
  const std::vector<std::array<std::uint32_t, 3>> one{{0, 1, 0}};
  // A third segment from v to c on the same edge gives v three neighbours.
  const std::vector<std::array<std::uint32_t, 3>> three{{0, 1, 0}, {1, 2, 0}, {1, 3, 0}};
  for (const auto& segments : {one, three}) {
    Complex c = wedge(0.4, segments);
    const FlatShape shape;
    Improver imp(c, shape, {});
    EXPECT_FALSE(imp.plan_relax(1, kBadDeg));
  }
}

TEST(Relax, KeepsSphereFacePointsOnTheSphereAndNeverLowersTheSmallestFaceAngle) {
  auto m = testing::convex_solid(geom::icosphere({0, 0, 0}, 2, 1.0).value(), 0.3);
  classify_surface_points(m.complex);
  const BrepShape shape(m.model->brep);
  Improver imp(m.complex, shape, {});
  std::vector<std::uint32_t> all(m.complex.points.size());
  std::iota(all.begin(), all.end(), 0u);
  const auto left = imp.snap(all);
  const double before = smallest_face_angle(m.complex);
  const auto before_points = m.complex.points;
  EXPECT_GT(imp.relax_surface(kBadDeg), 10u);
  ASSERT_EQ(imp.validate(), std::nullopt);
  EXPECT_GE(smallest_face_angle(m.complex), before);
  for (std::size_t v = 0; v < m.complex.points.size(); ++v) {
    if (m.complex.points[v] == before_points[v]) continue;
    EXPECT_EQ(m.complex.point_class[v].kind, PointClass::Face);
    EXPECT_NEAR(std::hypot(m.complex.points[v][0], m.complex.points[v][1], m.complex.points[v][2]), 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace tolvex::tet::finish
