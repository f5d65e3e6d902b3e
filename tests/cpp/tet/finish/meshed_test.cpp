// Finishing of complexes made by the volume pipeline from curved models: boundary points
// end on their carriers, the smallest angle never drops below min(its start, 10 degrees),
// every pass leaves a valid record, and one thread gives what many give.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "geom/build/profile.hpp"
#include "geom/build/sweep.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/finish.hpp"
#include "tet/finish/finish_fixtures.hpp"
#include "tet/finish/improve.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"

namespace tolvex::tet::finish {
namespace {

struct Case {
  std::string name;
  std::function<std::unique_ptr<brep::Model>()> model;
  double h;
};

std::vector<Case> cases() {
  using testing::model_of;
  return {
      {"cylinder", [] { return model_of({{geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 1).value(), 1}}); }, 0.3},
      {"hemisphere",
       [] {
         return model_of({{geom::icosphere({0, 0, 0}, 3, 1).value(), 1},
                          {geom::solid_box({-2, -2, -2}, {2, 2, 0}).value(), 0}});
       },
       0.3},
      {"extruded_wing",
       [] {
         const auto section = geom::naca0012_profile(40, 1.0).value();
         return model_of(
             {{geom::extrude_spline_profile(section, 80, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.5}).value(), 1}});
       },
       0.1},
      {"bent_pipe",
       [] {
         const std::vector<geom::Vec3> path = {{0, 0, 0}, {0, 0, 1}, {0.4, 0, 1.8}, {1, 0.2, 2.2}};
         return model_of({{geom::pipe(path, 32, 0.2).value(), 1}});
       },
       0.1},
      {"cylinder_on_a_box",
       [] {
         return model_of({{geom::solid_box({-2, -2, -1}, {2, 2, 0}).value(), 1},
                          {geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 1).value(), 2}});
       },
       0.4},
  };
}

struct Unfinished {
  std::unique_ptr<brep::Model> model;
  Complex complex;
};

Unfinished unfinished(const Case& k) {
  Unfinished out{k.model(), {}};
  MeshParams params;
  params.maxh = k.h;
  const DomainTree tree = build_sizing_domain(*out.model, params);
  auto surface = surface::boundary_keeping(*out.model, tree, params);
  if (!surface) throw std::runtime_error(surface.error().display());
  auto complex = fill_regions(*out.model, surface->first, std::move(surface->second), tree, params);
  if (!complex) throw std::runtime_error(complex.error().display());
  out.complex = std::move(*complex);
  return out;
}

class Meshed : public ::testing::TestWithParam<Case> {};

TEST_P(Meshed, EveryPassKeepsTheRecordValidAndTheSmallestAngleUpToItsFloor) {
  Unfinished u = unfinished(GetParam());
  ASSERT_EQ(validate(u.complex), std::nullopt);
  const double before = testing::min_dihedral(u.complex);
  classify_surface_points(u.complex);
  const BrepShape shape(u.model->brep);
  Improver imp(u.complex, shape, {});
  ASSERT_EQ(imp.validate(), std::nullopt);
  std::vector<std::uint32_t> all(u.complex.points.size());
  std::iota(all.begin(), all.end(), 0u);
  const std::vector<std::uint32_t> left = imp.snap(all);
  ASSERT_EQ(imp.validate(), std::nullopt) << "snap";
  const std::size_t bad_before = imp.count_bad();
  imp.repair(true);
  ASSERT_EQ(imp.validate(), std::nullopt) << "repair";
  imp.snap(left);
  imp.repair(false);
  ASSERT_EQ(imp.validate(), std::nullopt) << "resnap";
  imp.relax_surface(kBadDeg);
  ASSERT_EQ(imp.validate(), std::nullopt) << "relax";
  EXPECT_LE(imp.count_bad(), bad_before);
  imp.compact();
  ASSERT_EQ(validate(u.complex), std::nullopt) << "compact";
  // Snapping keeps every star at min(its worst, 10 degrees), relaxation every tetrahedron
  // at min(its quality, 25), and flips and moves only raise the worst they touch.
  EXPECT_GE(testing::min_dihedral(u.complex), std::fmin(before, 10.0));
}

TEST_P(Meshed, BoundaryPointsEndOnTheirModelEntities) {
  Unfinished u = unfinished(GetParam());
  const BrepShape shape(u.model->brep);
  const FinishCounts counts = finish(u.complex, shape, {});
  const double size = GetParam().h;
  std::size_t off = 0;
  std::size_t on = 0;
  for (std::size_t v = 0; v < u.complex.points.size(); ++v) {
    const PointClass pc = u.complex.point_class[v];
    const Point& p = u.complex.points[v];
    const auto foot = shape.project(pc, p);
    if (!foot) continue;
    const double gap = geom::vec::norm(geom::vec::sub(*foot, p));
    (gap > 1e-9 * size ? off : on) += 1;
  }
  EXPECT_GT(on, 0u);
  // Only the points reported short may stay off.
  EXPECT_LE(off, counts.snap_left);
}

TEST_P(Meshed, GivesTheSameResultOnOneThreadAndOnMany) {
  Unfinished one = unfinished(GetParam());
  Unfinished many = unfinished(GetParam());
  ASSERT_TRUE(one.complex == many.complex);
  const BrepShape shape_one(one.model->brep);
  const BrepShape shape_many(many.model->brep);
  FinishCounts c1;
  {
    ThreadLimit limit(1);
    c1 = finish(one.complex, shape_one, {});
  }
  const FinishCounts cn = finish(many.complex, shape_many, {});
  EXPECT_EQ(c1, cn);
  EXPECT_TRUE(one.complex == many.complex);
}

INSTANTIATE_TEST_SUITE_P(Models, Meshed, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvex::tet::finish

namespace tolvex::tet::finish {
namespace {

// The surface of a box meshed at `surface_h` and its inside filled and refined for the
// field of `volume_h`, then finished: the surface finer than the field, as where the
// surface rounds split edges to keep them.
double finished_min_dihedral(double surface_h, double volume_h) {
  auto model = testing::model_of({{geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), 1}});
  MeshParams fine;
  fine.maxh = surface_h;
  const DomainTree fine_tree = build_sizing_domain(*model, fine);
  auto surface = surface::boundary_keeping(*model, fine_tree, fine);
  if (!surface) throw std::runtime_error(surface.error().display());
  MeshParams coarse;
  coarse.maxh = volume_h;
  const DomainTree coarse_tree = build_sizing_domain(*model, coarse);
  auto complex = fill_regions(*model, surface->first, std::move(surface->second), coarse_tree, coarse);
  if (!complex) throw std::runtime_error(complex.error().display());
  const BrepShape shape(model->brep);
  finish(*complex, shape, {});
  EXPECT_EQ(validate(*complex), std::nullopt);
  return testing::min_dihedral(*complex);
}

struct Sizes {
  std::string name;
  double surface_h, volume_h;
};

class MeshedFineSurface : public ::testing::TestWithParam<Sizes> {};

// Tetrahedra ten times the surface's spacing used to meet it, their long inner edges
// seeing its short edges under a few degrees, and no flip or move could mend them.
TEST_P(MeshedFineSurface, TheInsideGrowsFromItWithoutSlivers) {
  EXPECT_GT(finished_min_dihedral(GetParam().surface_h, GetParam().volume_h), 15.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeshedFineSurface,
                         ::testing::Values(Sizes{"eight_times_finer", 0.05, 0.4},
                                           Sizes{"twelve_times_finer", 0.02, 0.25}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvex::tet::finish
