// Snapping boundary points onto the exact model: faceted spheres and cylinders end on
// their carriers without a tetrahedron turning over, and the step-halving rules of a
// single point hold on hand-made complexes.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "platform/parallel.hpp"
#include "tet/finish/finish.hpp"
#include "tet/finish/finish_fixtures.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/tiny_fixtures.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::add_positive;
using testing::convex_solid;
using testing::FlatShape;

std::vector<std::uint32_t> all_points(const Complex& c) {
  std::vector<std::uint32_t> v(c.points.size());
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

struct SolidCase {
  const char* name;
  testing::Meshed (*build)();
  // How far a point of the class may lie from its carrier after snapping (none when the
  // class is not checked).
  double (*gap)(const Point& p, PointClass pc, const brep::Brep& b);
};

double sphere_gap(const Point& p, PointClass pc, const brep::Brep&) {
  return pc.kind == PointClass::Face ? std::fabs(std::hypot(p[0], p[1], p[2]) - 1.0) : 0.0;
}

double cylinder_gap(const Point& p, PointClass pc, const brep::Brep& b) {
  const double r = std::hypot(p[0], p[1]);
  if (pc.kind == PointClass::Edge) return std::fabs(r - 1.0) + std::fmin(std::fabs(p[2]), std::fabs(p[2] - 2.0));
  if (pc.kind != PointClass::Face) return 0.0;
  if (b.surfaces[b.faces[pc.id].carrier].tag() == brep::Surface::kCylinder) return std::fabs(r - 1.0);
  return std::fmin(std::fabs(p[2]), std::fabs(p[2] - 2.0));
}

const SolidCase kSolids[] = {
    {"sphere", [] { return convex_solid(geom::icosphere({0, 0, 0}, 2, 1.0).value(), 0.3); }, sphere_gap},
    {"cylinder", [] { return convex_solid(geom::frustum({0, 0, 0}, {0, 0, 2}, 24, 1.0, 1.0).value(), 0.3); },
     cylinder_gap},
};

class SnapSolid : public ::testing::TestWithParam<SolidCase> {};

TEST_P(SnapSolid, BoundaryPointsEndOnTheirCarriersAndNoTetrahedronTurns) {
  auto m = GetParam().build();
  ASSERT_EQ(validate(m.complex), std::nullopt);
  classify_surface_points(m.complex);
  const brep::Brep& b = m.model->brep;
  std::size_t off_before = 0;
  for (std::size_t v = 0; v < m.complex.points.size(); ++v) {
    if (GetParam().gap(m.complex.points[v], m.complex.point_class[v], b) > 1e-4) ++off_before;
  }
  ASSERT_GT(off_before, 50u);
  const BrepShape shape(b);
  Improver imp(m.complex, shape, {});
  const auto left = imp.snap(all_points(m.complex));
  ASSERT_EQ(imp.validate(), std::nullopt);
  std::size_t reached = 0;
  for (std::size_t v = 0; v < m.complex.points.size(); ++v) {
    const double gap = GetParam().gap(m.complex.points[v], m.complex.point_class[v], b);
    if (std::ranges::find(left, v) != left.end()) continue;
    EXPECT_LT(gap, 1e-12) << v;
    ++reached;
  }
  // Most points get all the way at the first try; the others are reported. (The
  // fixtures' random interior makes slivers at the boundary, which hold some back.)
  EXPECT_LT(left.size(), off_before);
  EXPECT_GT(reached, off_before);
}

// On many threads a pass moves its points in waves of points that share no tetrahedron;
// it must end exactly as snapping the points one at a time, edge points first, marks and
// touched list included, on one thread and on many.
TEST_P(SnapSolid, SnapsAListExactlyAsItsPointsOneAfterAnother) {
  auto one_by_one = GetParam().build();
  classify_surface_points(one_by_one.complex);
  const BrepShape shape(one_by_one.model->brep);
  const Complex& c1 = one_by_one.complex;
  Improver single(one_by_one.complex, shape, {});
  std::vector<std::uint32_t> left_single;
  for (const bool edge_pass : {true, false}) {
    for (std::uint32_t v : all_points(c1)) {
      if ((c1.point_class[v].kind == PointClass::Edge) != edge_pass) continue;
      const std::uint32_t one[] = {v};
      for (std::uint32_t l : single.snap(one)) left_single.push_back(l);
    }
  }
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    ThreadLimit limit(threads);
    auto listed = GetParam().build();
    classify_surface_points(listed.complex);
    Improver whole(listed.complex, shape, {});
    const std::vector<std::uint32_t> left = whole.snap(all_points(listed.complex));
    EXPECT_EQ(left, left_single) << threads;
    EXPECT_TRUE(listed.complex == one_by_one.complex) << threads;
    for (std::uint32_t v = 0; v < c1.points.size(); ++v) {
      ASSERT_EQ(whole.change_seq(v), single.change_seq(v)) << threads << " " << v;
    }
    EXPECT_EQ(whole.touched(), single.touched()) << threads;
    EXPECT_EQ(whole.validate(), std::nullopt);
  }
}

bool all_positive(const Complex& c) {
  for (const auto& k : c.tets) {
    const auto& p = c.points;
    if (!(orient3d(p[k[0]].data(), p[k[1]].data(), p[k[2]].data(), p[k[3]].data()) > 0)) return false;
  }
  return true;
}

// The cylinder's rim points that snapping leaves off their circles find other feet on
// them, without a tetrahedron turning over or the worst one getting worse.
TEST(SlideOntoCurves, RimPointsLeftShortLandOnTheirCirclesWithoutWorseTetrahedra) {
  auto m = kSolids[1].build();
  classify_surface_points(m.complex);
  const brep::Brep& b = m.model->brep;
  const BrepShape shape(b);
  Improver imp(m.complex, shape, {});
  const auto snapped = imp.snap(all_points(m.complex));
  std::vector<std::uint32_t> rim;
  for (const std::uint32_t v : snapped) {
    if (m.complex.point_class[v].kind == PointClass::Edge) rim.push_back(v);
  }
  ASSERT_FALSE(rim.empty());
  const double q0 = testing::min_dihedral(m.complex);
  const auto left = imp.slide_onto_curves(snapped);
  EXPECT_EQ(imp.validate(), std::nullopt);
  std::size_t landed = 0;
  for (const std::uint32_t v : rim) {
    if (std::ranges::find(left, v) != left.end()) continue;
    EXPECT_LT(cylinder_gap(m.complex.points[v], m.complex.point_class[v], b), 1e-12) << v;
    ++landed;
  }
  EXPECT_GT(landed, 0u);
  // Face points are not its business: they stay listed.
  for (const std::uint32_t v : snapped) {
    if (m.complex.point_class[v].kind != PointClass::Edge) EXPECT_NE(std::ranges::find(left, v), left.end()) << v;
  }
  EXPECT_TRUE(all_positive(m.complex));
  EXPECT_GE(testing::min_dihedral(m.complex), q0);
}

INSTANTIATE_TEST_SUITE_P(Solids, SnapSolid, ::testing::ValuesIn(kSolids),
                         [](const auto& info) { return std::string(info.param.name); });

// Ring of six points at radius 1 on z = 0, point 0 at the origin of class Face 1 (whose
// carrier is z = 1), apexes at (0, 0, top) and (0, 0, -1); the hull faces carry no label.
Complex bipyramid(double top) {
  Complex c;
  c.points.push_back({0, 0, 0});
  for (int i = 0; i < 6; ++i) {
    const double a = i * std::numbers::pi / 3;
    c.points.push_back({std::cos(a), std::sin(a), 0});
  }
  c.points.push_back({0, 0, top});
  c.points.push_back({0, 0, -1});
  for (std::uint32_t i = 1; i <= 6; ++i) {
    const std::uint32_t j = i % 6 + 1;
    for (std::uint32_t apex : {7u, 8u}) {
      add_positive(c, {0, i, j, apex});
      c.faces.push_back({{0, 1}, {i, j, apex}, kNoId});
    }
  }
  c.point_class.assign(c.points.size(), PointClass::interior());
  c.point_class[0] = PointClass::face(1);
  return c;
}

struct StepCase {
  const char* name;
  double top;         // height of the upper apex
  double end_z;       // where point 0 ends
  bool reported;      // whether it is in the list of points left short
};

class SnapStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SnapStep, MovesAsFarAsTheTetrahedraAllow) {
  Complex c = bipyramid(GetParam().top);
  const FlatShape shape;
  Improver imp(c, shape, {});
  const std::vector<std::uint32_t> one{0};
  const auto left = imp.snap(one);
  EXPECT_EQ(c.points[0], (Point{0, 0, GetParam().end_z}));
  EXPECT_EQ(left, GetParam().reported ? one : std::vector<std::uint32_t>{});
  EXPECT_EQ(imp.validate(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapStep,
                         ::testing::Values(StepCase{"AllTheWay", 2.0, 1.0, false},
                                           // Past the apex the upper tetrahedra turn over.
                                           StepCase{"HalfWay", 0.9, 0.5, true},
                                           // A sixteenth of the way already reaches it.
                                           StepCase{"Stays", 0.05, 0.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Snap, RefusesAStepThatDropsTheSmallestAngleBelowTheFloor) {
  // With the apex at 0.3 the quarter step stays positive but flattens the upper
  // tetrahedra: a step must also keep their smallest dihedral angle at min(current, 10).
  const double q0 = testing::min_dihedral(bipyramid(0.3));
  Complex c = bipyramid(0.3);
  const FlatShape shape;
  Improver imp(c, shape, {});
  const auto left = imp.snap(std::vector<std::uint32_t>{0});
  ASSERT_EQ(left, std::vector<std::uint32_t>{0});
  const double z = c.points[0][2];
  EXPECT_GT(z, 0.0);
  EXPECT_GE(testing::min_dihedral(c), std::fmin(q0, 10.0));
  // The step twice as long would have been positive but below the floor.
  Complex bigger = bipyramid(0.3);
  bigger.points[0][2] = 2 * z;
  EXPECT_TRUE(all_positive(bigger));
  EXPECT_LT(testing::min_dihedral(bigger), std::fmin(q0, 10.0));
}

TEST(Snap, PointsAtTheirFootStayAndPointsWithoutTetrahedraMoveAllTheWay) {
  Complex c = bipyramid(2.0);
  // Point 9 lies on no tetrahedron: it goes to its foot at once. Point 10 is at its foot.
  c.points.push_back({0.3, 0.4, 0.7});
  c.points.push_back({5.0, 5.0, 0.0});
  c.point_class.push_back(PointClass::face(0));
  c.point_class.push_back(PointClass::face(0));
  const FlatShape shape;
  Improver imp(c, shape, {});
  const auto left = imp.snap(std::vector<std::uint32_t>{9, 10});
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(c.points[9], (Point{0.3, 0.4, 0.0}));
  EXPECT_EQ(c.points[10], (Point{5.0, 5.0, 0.0}));
  EXPECT_EQ(imp.touched(), std::vector<std::uint32_t>{9});
}

TEST(Snap, EdgePointsGoFirstWhateverTheirPlaceInTheList) {
  Complex c = bipyramid(2.0);
  c.points.push_back({0.3, 0.4, 0.7});
  c.points.push_back({0.3, 0.4, 0.7});
  c.point_class.push_back(PointClass::face(0));
  c.point_class.push_back(PointClass::edge(0));
  const FlatShape shape;
  Improver imp(c, shape, {});
  imp.snap(std::vector<std::uint32_t>{9, 0, 10});
  EXPECT_EQ(imp.touched(), (std::vector<std::uint32_t>{10, 9, 0}));
  EXPECT_EQ(c.points[10], (Point{0.3, 0.0, 0.0}));
}

TEST(ClassifySurfacePoints, GivesInteriorPointsTheirOneLabel) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> labels;  // of the faces around point 0
    PointClass before;
    PointClass after;
  };
  const Case cases[] = {
      {"one label", {3, 3}, PointClass::interior(), PointClass::face(3)},
      {"two labels", {3, 4}, PointClass::interior(), PointClass::interior()},
      {"an unlabelled face", {3, kNoId}, PointClass::interior(), PointClass::interior()},
      {"the label below none", {kNoId - 1, 3}, PointClass::interior(), PointClass::interior()},
      {"an edge point", {3}, PointClass::edge(9), PointClass::edge(9)},
      {"a face point", {3}, PointClass::face(5), PointClass::face(5)},
      {"no face", {}, PointClass::interior(), PointClass::interior()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Complex c;
    c.points.assign(4, Point{});
    c.point_class.assign(4, PointClass::interior());
    c.point_class[0] = k.before;
    for (std::uint32_t label : k.labels) c.faces.push_back({{0, 1}, {1, 0, 2}, label});
    classify_surface_points(c);
    EXPECT_EQ(c.point_class[0], k.after);
  }
}

}  // namespace
}  // namespace tolvex::tet::finish
