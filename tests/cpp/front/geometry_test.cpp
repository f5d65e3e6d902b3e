/*
 * Tests the geometry builder in four areas. First, how added solids and sheets get their region
 * numbers, indexes and size records. Second, how union, intersect and extrude combine them, and
 * how size points and Dörfler marking add local sizes. Third, how the cached assembled model is
 * dropped by changes to solids or sheets and kept by settings, names and refused calls. Fourth,
 * that every refused argument leaves the builder unchanged. Small helpers build rectangle and disc
 * sheets and measure a body's bounding box. The tests read results through ok and error_of.
 */
#include "front/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "front/builder.hpp"
#include "front/shapes.hpp"
#include "front/values.hpp"

namespace tolvex::front {
namespace {

using namespace testing;
using geom::Faceted;
using geom::SurfaceKind;
using geom::Vec3;

// Infinity and NaN serve as the non-finite inputs that the builder must refuse, and kInf also
// seeds the bounding box below.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A rectangle sheet given by one corner and two edge vectors u and v.
Sheet rect_sheet(const Vec3& corner, const Vec3& u, const Vec3& v) { return Sheet{Sheet::Rect{corner, u, v}}; }

// A disc sheet of the given radius about center, lying across axis. Tests pass axes that are not
// unit length, such as {0, 0, 5}.
Sheet disc_sheet(double radius, const Vec3& center, const Vec3& axis) {
  return Sheet{Sheet::Disc{radius, center, axis, 24}};
}

// Takes the axis-aligned box over every triangle corner. Starting lo at +inf and hi at -inf lets
// the first corner set both. An empty body comes back as (inf, -inf).
std::pair<Vec3, Vec3> bounds(const Faceted& body) {
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const auto& t : body.tris) {
    for (const Vec3* p : {&t.a, &t.b, &t.c}) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::fmin(lo[a], (*p)[a]);
        hi[a] = std::fmax(hi[a], (*p)[a]);
      }
    }
  }
  return {lo, hi};
}

// Compares the three components one by one and names the failing component in the message.
void expect_near(const Vec3& a, const Vec3& b, double tol = 1e-9) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// SolidRef is read as {region, index}. A void solid gets region 0 and does not take a region
// number, so the non-void solids get 1 and 2. Only the non-void solid given a size, 0.25 in region
// 2, lands in region_maxh. The void's 0.5 and the unsized first box are not recorded.
TEST(AddFaceted, NumbersRegionsAndRecordsSizesOfNonVoidSolidsOnly) {
  Geometry g;
  EXPECT_EQ(ok(g.add_faceted(box({0, 0, 0}, {1, 1, 1}), kBoxRoles, std::nullopt, false)), (SolidRef{1, 0}));
  EXPECT_EQ(ok(g.add_faceted(box({0, 0, 0}, {1, 1, 1}), {"a"}, 0.5, true)), (SolidRef{0, 1}));
  EXPECT_EQ(ok(g.add_faceted(box({2, 0, 0}, {3, 1, 1}), {}, 0.25, false)), (SolidRef{2, 2}));
  const GeometryState& s = g.state();
  EXPECT_EQ(s.scene.regions, (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(s.scene.last_region, 2u);
  EXPECT_EQ(s.region_maxh, (std::vector<std::pair<std::uint32_t, double>>{{2, 0.25}}));
  const std::vector<SolidInfo> want{{kBoxRoles, std::nullopt, 1}, {{"a"}, std::nullopt, 0}, {{}, std::nullopt, 2}};
  EXPECT_EQ(s.solid_info, want);
}

// count meshes a unit sphere at a given size and returns its triangle count, so that each solid's
// tessellation can be matched to the size it was built with.
TEST(AddSolid, BuildsWithTheGivenSizeElseTheGlobalOneAndRecordsOnlyTheGivenOne) {
  const Value sphere = D({{"radius", F(1.0)}});
  auto count = [&](std::optional<double> maxh) {
    return ok(ok(Shape::of_kind("sphere", sphere)).faceted(maxh)).tris.size();
  };
  // The test only means something if the two sizes give different triangle counts.
  ASSERT_NE(count(0.05), count(std::nullopt));

  // The first sphere has no own size and is built with the global 0.05, which is not recorded. The
  // second is built with 1.0, which is recorded for its region 2.
  Geometry g = ok(Geometry::make(0.05, std::nullopt));
  ok(g.add_solid("sphere", sphere, std::nullopt, false));
  ok(g.add_solid("sphere", sphere, 1.0, false));
  Geometry unsized;
  ok(unsized.add_solid("sphere", sphere, std::nullopt, false));
  EXPECT_EQ(g.state().scene.solids[0].tris.size(), count(0.05));
  EXPECT_EQ(g.state().scene.solids[1].tris.size(), count(1.0));
  EXPECT_EQ(unsized.state().scene.solids[0].tris.size(), count(std::nullopt));
  EXPECT_EQ(g.state().region_maxh, (std::vector<std::pair<std::uint32_t, double>>{{2, 1.0}}));
  EXPECT_EQ(g.state().solid_info[0].roles, ok(Shape::of_kind("sphere", sphere)).role_names());
  // An unknown kind such as "Box" is refused with the kind quoted.
  EXPECT_EQ(error_of(g.add_solid("Box", D({}), std::nullopt, false)), "unknown shape \"Box\"");
}

// Uniting regions 2 and 4 first leaves region 2 with two solids. Uniting regions 1, 2 and 3 then
// has to move both of those solids, so all four end in region 1. Their region_maxh entries are
// relabelled in place rather than merged, so four entries remain.
TEST(Union, MovesEverySolidOfTheLaterRegionsIntoTheFirst) {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1}, 0.1);  // (1, 0)
  add_box(g, {2, 0, 0}, {3, 1, 1}, 0.2);  // (2, 1)
  add_box(g, {4, 0, 0}, {5, 1, 1}, 0.3);  // (3, 2)
  add_box(g, {6, 0, 0}, {7, 1, 1}, 0.4);  // (4, 3)
  const SolidRef first_pair[] = {{2, 1}, {4, 3}};
  ok(g.unite(first_pair));  // region 2 now holds two solids
  const SolidRef three[] = {{1, 0}, {2, 1}, {3, 2}};
  EXPECT_EQ(ok(g.unite(three)), (SolidRef{1, 0}));
  EXPECT_EQ(g.state().scene.regions, (std::vector<std::uint32_t>{1, 1, 1, 1}));
  for (const SolidInfo& info : g.state().solid_info) EXPECT_EQ(info.region, 1u);
  EXPECT_EQ(g.state().region_maxh,
            (std::vector<std::pair<std::uint32_t, double>>{{1, 0.1}, {1, 0.2}, {1, 0.3}, {1, 0.4}}));
}

// Each refused union must leave both the regions and the cached model as they were. Comparing the
// model checks that the cache was not dropped either.
TEST(Union, RefusesNothingVoidsAndUnknownRegionsLeavingTheBuilderAsItWas) {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});      // (1, 0)
  add_box(g, {0, 0, 0}, {2, 2, 2});      // (2, 1)
  add_box(g, {5, 5, 5}, {6, 6, 6}, std::nullopt, true);  // (0, 2)
  const auto model = ok(g.model());
  const SolidRef void_later[] = {{1, 0}, {0, 2}};
  const SolidRef void_first[] = {{0, 2}, {1, 0}};
  const SolidRef unknown[] = {{1, 0}, {7, 1}};
  // An empty list, a void in any position and a region with no solid are all refused.
  EXPECT_EQ(error_of(g.unite({})), "union needs at least one solid");
  EXPECT_EQ(error_of(g.unite(void_later)), "union takes solids, not voids (region 0)");
  EXPECT_EQ(error_of(g.unite(void_first)), "union takes solids, not voids (region 0)");
  EXPECT_EQ(error_of(g.unite(unknown)), "no solid is in region 7");
  EXPECT_EQ(g.state().scene.regions, (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_EQ(ok(g.model()), model);
  // A single solid changes nothing, not even the model.
  const SolidRef single[] = {{2, 1}};
  // The result is the lone solid's own reference.
  EXPECT_EQ(ok(g.unite(single)), (SolidRef{2, 1}));
  EXPECT_EQ(ok(g.model()), model);
}

// [0,2]^3 cut by [1,3]x[0,2]x[0,2] and by [0,2]x[1,3]x[0,2] leaves [1,2]x[1,2]x[0,2]. The tools
// become empty bodies with an identity frame. They stay in the list so that solid indexes, regions
// and role records do not shift.
TEST(Intersect, KeepsTheCommonPartAndEmptiesTheToolsInPlace) {
  Geometry g;
  add_box(g, {0, 0, 0}, {2, 2, 2});
  add_box(g, {1, 0, 0}, {3, 2, 2});
  add_box(g, {0, 1, 0}, {2, 3, 2});
  const SolidRef tools[] = {{2, 1}, {3, 2}};
  EXPECT_EQ(ok(g.intersect({1, 0}, tools)), (SolidRef{1, 0}));
  const auto [lo, hi] = bounds(g.state().scene.solids[0]);
  expect_near(lo, {1, 1, 0});
  expect_near(hi, {2, 2, 2});
  ASSERT_EQ(g.state().scene.solids.size(), 3u);
  for (int i = 1; i < 3; ++i) {
    const Faceted& tool = g.state().scene.solids[i];
    EXPECT_TRUE(tool.tris.empty() && tool.surfaces.empty() && tool.points.empty());
    EXPECT_EQ(tool.frame.rows, geom::Frame::identity().rows);
  }
  EXPECT_EQ(g.state().scene.regions, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(g.state().solid_info[2].roles, kBoxRoles);
}

// Each check must happen before the target is touched. The target keeps its triangle count, and
// the tool is not emptied.
TEST(Intersect, RefusesBadIndexesBeforeAnyChange) {
  Geometry g;
  add_box(g, {0, 0, 0}, {2, 2, 2});
  add_box(g, {1, 0, 0}, {3, 2, 2});
  const auto before = g.state().scene.solids[0].tris;
  const SolidRef own[] = {{2, 1}, {1, 0}};
  const SolidRef missing[] = {{2, 1}, {2, 5}};
  // The target also listed among its tools is refused.
  EXPECT_EQ(error_of(g.intersect({1, 0}, own)), "a solid cannot be its own tool");
  EXPECT_EQ(error_of(g.intersect({1, 0}, missing)), "no solid 5");
  EXPECT_EQ(error_of(g.intersect({1, 9}, {})), "no solid 9");
  EXPECT_EQ(g.state().scene.solids[0].tris.size(), before.size());
  EXPECT_FALSE(g.state().scene.solids[1].tris.empty());
}

// The box takes region 1, so the extruded solid gets the next region, 2, at index 1. The sheet's
// tag 7 plays no part in its region. The 1 by 1 rectangle swept by 2 along z fills
// [0,1]x[0,1]x[0,2]. The sheet itself is kept.
TEST(Extrude, SweepsARectangleIntoTheNextRegionWithBottomAndTop) {
  Geometry g;
  add_box(g, {5, 5, 5}, {6, 6, 6});
  EXPECT_EQ(ok(g.add_sheet(rect_sheet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 7, std::nullopt)), (SheetRef{0, 7}));
  EXPECT_EQ(ok(g.extrude(0, {0, 0, 2}, 0.3)), (SolidRef{2, 1}));
  EXPECT_EQ(g.state().solid_info[1].roles, (std::vector<std::string>{"bottom", "top"}));
  EXPECT_EQ(g.state().region_maxh, (std::vector<std::pair<std::uint32_t, double>>{{2, 0.3}}));
  EXPECT_EQ(g.state().scene.sheets.size(), 1u);
  const auto [lo, hi] = bounds(g.state().scene.solids[1]);
  expect_near(lo, {0, 0, 0});
  expect_near(hi, {1, 1, 2});
}

// The cylinder side surface of a solid, if it has one.
const SurfaceKind::Cylinder* cylinder_of(const Faceted& body) {
  // Returns the first cylinder surface found.
  for (const SurfaceKind& k : body.surfaces) {
    if (const auto* c = k.as<SurfaceKind::Cylinder>()) return c;
  }
  return nullptr;
}

// One stretch to apply to the disc. name becomes the test's name.
struct DiscCase {
  const char* name;
  Vec3 factors;
};

// Lets googletest print a case by its name instead of its bytes.
void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }

class ExtrudeMovedDisc : public ::testing::TestWithParam<DiscCase> {};

// Disc radius 0.5 at (1,0,0) about z. After the quarter turn its axis lies along y. Stretching by
// factors of size 2 gives radius 1 and centre (f0,0,0). The sweep by (0,3,0) runs along that axis.
TEST_P(ExtrudeMovedDisc, GivesTheCylinderWhereTheMovesTookTheDisc) {
  Geometry g;
  ok(g.add_sheet(disc_sheet(0.5, {1, 0, 0}, {0, 0, 3}), 1, std::nullopt));
  // A quarter turn about x takes the axis to -y and the centre stays; the stretch by
  // factors of size 2 about the origin doubles the radius and moves the centre.
  ok(g.transform(Object::sheet(0, 1), Transform{Transform::Rotate{std::acos(0.0), {1, 0, 0}, {0, 0, 0}}}));
  ok(g.transform(Object::sheet(0, 1), Transform{Transform::Stretch{GetParam().factors, {0, 0, 0}}}));
  // Both moves are kept on the sheet's record.
  EXPECT_EQ(g.state().sheet_records[0].moves.size(), 2u);
  ok(g.extrude(0, {0, 3, 0}, std::nullopt));
  const SurfaceKind::Cylinder* side = cylinder_of(g.state().scene.solids.at(0));
  ASSERT_NE(side, nullptr);
  EXPECT_DOUBLE_EQ(side->radius, 1.0);
  // The axis is normalised, and its components are compared by absolute value, because a negative
  // factor may flip its sign.
  const double l = std::sqrt(side->axis[0] * side->axis[0] + side->axis[1] * side->axis[1] +
                             side->axis[2] * side->axis[2]);
  // Whatever the signs of the factors, the axis must end up along y.
  expect_near({std::fabs(side->axis[0]) / l, std::fabs(side->axis[1]) / l, std::fabs(side->axis[2]) / l}, {0, 1, 0});
  const Vec3& f = GetParam().factors;
  expect_near(side->origin, {f[0], 0, 0});
}

// Three factor sets: all negative, all positive, and one negative component. The last lambda names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(Stretches, ExtrudeMovedDisc,
                         ::testing::Values(DiscCase{"regression_negative_stretch_gives_a_positive_radius",
                                                    {-2, -2, -2}},
                                           DiscCase{"uniform_two", {2, 2, 2}},
                                           DiscCase{"reflecting_stretch", {2, -2, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each refusal is checked on the sheet that triggers it. Afterwards no solid exists and no region
// number was spent.
TEST(Extrude, RefusesWhatDoesNotSweepIntoACylinderOrASolid) {
  Geometry g;
  ok(g.add_sheet(disc_sheet(1, {0, 0, 0}, {0, 0, 1}), 1, std::nullopt));  // sheet 0
  ok(g.add_sheet(disc_sheet(1, {0, 0, 5}, {0, 0, 1}), 2, std::nullopt));  // sheet 1
  // Factors (1,1,2) are uneven, which the extrusion of this disc refuses.
  ok(g.transform(Object::sheet(1, 2), Transform{Transform::Stretch{{1, 1, 2}, {0, 0, 0}}}));
  // A bilinear patch with one corner raised to z = 1, so the sheet is not flat.
  const Value patch = D({{"ctrl", L({L({P(0, 0, 0), P(0, 1, 0)}), L({P(1, 0, 0), P(1, 1, 1)})})},
                         {"degree", L({I(1), I(1)})}});
  ok(g.add_sheet("nurbs", patch, 3, std::nullopt));  // sheet 2
  EXPECT_EQ(error_of(g.extrude(3, {0, 0, 1}, std::nullopt)), "no sheet 3");
  // (1,0,1) is not along the disc's z axis.
  EXPECT_EQ(error_of(g.extrude(0, {1, 0, 1}, std::nullopt)),
            "a disc extrudes along its axis only (an oblique sweep is an elliptic cylinder)");
  EXPECT_EQ(error_of(g.extrude(1, {0, 0, 1}, std::nullopt)),
            "a disc stretched unevenly is an ellipse; it does not extrude");
  EXPECT_EQ(error_of(g.extrude(2, {0, 0, 1}, std::nullopt)), "a NURBS sheet does not extrude (it is not flat)");
  EXPECT_EQ(error_of(g.extrude(0, {0, 0, 0}, std::nullopt)), "an extrusion needs a nonzero vector");
  EXPECT_EQ(error_of(g.extrude(0, {0, kNaN, 1}, std::nullopt)), "vector must be finite, got [0.0, NaN, 1.0]");
  EXPECT_TRUE(g.state().scene.solids.empty());
  EXPECT_EQ(g.state().scene.last_region, 0u);
}

// The disc of radius 2 at (1,1,1) about z spans [-1,3] in x and y at z = 1. sheet_sizes keeps the
// smallest size per tag. Tag 4 sees 0.5, 0.8 and 0.2 and keeps 0.2. Tag 9 keeps 0.8.
TEST(AddSheet, BuildsADiscAboutItsAxisAndKeepsTheSmallestSizeOfATag) {
  Geometry g;
  EXPECT_EQ(ok(g.add_sheet(disc_sheet(2, {1, 1, 1}, {0, 0, 5}), 4, 0.5)), (SheetRef{0, 4}));
  EXPECT_EQ(ok(g.add_sheet(rect_sheet({0, 0, 3}, {1, 0, 0}, {0, 1, 0}), 4, 0.8)), (SheetRef{1, 4}));
  EXPECT_EQ(ok(g.add_sheet(rect_sheet({0, 0, 4}, {1, 0, 0}, {0, 1, 0}), 9, 0.8)), (SheetRef{2, 9}));
  ok(g.add_sheet(rect_sheet({0, 0, 5}, {1, 0, 0}, {0, 1, 0}), 4, 0.2));
  EXPECT_EQ(g.state().sheet_sizes, (std::map<std::uint32_t, double>{{4, 0.2}, {9, 0.8}}));
  const auto [lo, hi] = bounds(g.state().scene.sheets[0].first);
  expect_near(lo, {-1, -1, 1}, 1e-12);
  expect_near(hi, {3, 3, 1}, 1e-12);
  // The two refused discs add no sheet, so four remain.
  EXPECT_EQ(error_of(g.add_sheet(disc_sheet(1, {0, 0, 0}, {0, 0, 0}), 1, std::nullopt)), "axis must be nonzero");
  EXPECT_EQ(error_of(g.add_sheet(disc_sheet(1, {0, kInf, 0}, {0, 0, 1}), 1, std::nullopt)),
            "disc: `center` must be finite, got [0.0, inf, 0.0]");
  EXPECT_EQ(g.state().scene.sheets.size(), 4u);
}

// Empty lists are accepted and add nothing. Lengths must match, every point must be finite and
// every size positive and finite. A refused call adds none of its points, so the count stays 2.
TEST(SizePoints, AppendInOrderAndRefuseUnequalListsAndBadValues) {
  Geometry g;
  ok(g.add_size_points({}, {}));
  EXPECT_TRUE(g.state().size_points.empty());
  const Vec3 two[] = {{0, 0, 0}, {1, 2, 3}};
  const double sizes[] = {0.1, 0.2};
  ok(g.add_size_points(two, sizes));
  EXPECT_EQ(g.state().size_points, (std::vector<tet::SizePoint>{{{0, 0, 0}, 0.1}, {{1, 2, 3}, 0.2}}));
  EXPECT_EQ(error_of(g.add_size_points(std::span(two, 1), sizes)), "1 points but 2 sizes");
  const Vec3 bad_point[] = {{0, 0, 0}, {kInf, 0, 0}};
  EXPECT_EQ(error_of(g.add_size_points(bad_point, sizes)), "points[1] must be finite, got [inf, 0.0, 0.0]");
  const double zero[] = {0.1, 0.0};
  EXPECT_EQ(error_of(g.add_size_points(two, zero)), "hs[1] must be a positive finite size, got 0");
  EXPECT_EQ(g.state().size_points.size(), 2u);
}

// Two triangles forming the unit square in z = 0. Triangle 0, (0,1,2), has two legs of 1 and a
// hypotenuse of sqrt 2.
tet::SurfaceMesh two_triangles() {
  tet::SurfaceMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  tet::SurfaceFace a, b;
  a.tri = {0, 1, 2};
  b.tri = {1, 3, 2};
  m.faces = {a, b};
  return m;
}

// All of the indicator sits on triangle 0, so a fraction of 0.5 marks it alone. It gets a size
// point at its centroid (1/3, 1/3, 0) with size (1 + 1 + sqrt 2) / 3 / 2, about 0.569: the mean
// edge length divided by the factor 2. All-zero indicators mark nothing.
TEST(MarkDorfler, AddsASizePointAtEachMarkedTriangle) {
  Geometry g;
  const double eta[] = {1.0, 0.0};
  EXPECT_EQ(ok(g.mark_dorfler(two_triangles(), eta, 0.5, 2.0, 0.0)), (std::vector<std::uint32_t>{0}));
  ASSERT_EQ(g.state().size_points.size(), 1u);
  expect_near(g.state().size_points[0].point, {1.0 / 3, 1.0 / 3, 0}, 1e-15);
  EXPECT_DOUBLE_EQ(g.state().size_points[0].size, (2.0 + std::sqrt(2.0)) / 3.0 / 2.0);
  const double zeros[] = {0.0, 0.0};
  EXPECT_TRUE(ok(g.mark_dorfler(two_triangles(), zeros, 0.5, 2.0, 0.0)).empty());
  EXPECT_EQ(g.state().size_points.size(), 1u);
}

// Every refusal must come before any size point is added.
TEST(MarkDorfler, RefusesBadArgumentsAndZeroSizesBeforeAddingAnything) {
  Geometry g;
  const double one[] = {1.0};
  const double eta[] = {1.0, 0.0};
  EXPECT_EQ(error_of(g.mark_dorfler(two_triangles(), one, 0.5, 2.0, 0.0)), "1 indicators for 2 triangles");
  EXPECT_EQ(error_of(g.mark_dorfler(two_triangles(), eta, 0.5, 0.0, 0.0)),
            "factor must be a positive finite number, got 0");
  EXPECT_EQ(error_of(g.mark_dorfler(two_triangles(), eta, 0.5, 2.0, -1.0)),
            "h_min must be a finite size of 0 or more, got -1");
  // Collapsing triangle 0 to one point makes its size 0, which is refused. With h_min 0.1 the same
  // call passes, and the size is raised to 0.1.
  tet::SurfaceMesh collapsed = two_triangles();
  collapsed.points[1] = collapsed.points[2] = collapsed.points[0];
  EXPECT_EQ(error_of(g.mark_dorfler(collapsed, eta, 0.5, 2.0, 0.0)),
            "the size at triangle 0 must be a positive finite size, got 0");
  EXPECT_TRUE(g.state().size_points.empty());
  ok(g.mark_dorfler(collapsed, eta, 0.5, 2.0, 0.1));
  EXPECT_EQ(g.state().size_points.at(0).size, 0.1);
}

// The operations that change solids or sheets, each on a builder with three boxes
// (regions 1 to 3) and two sheets, the first a disc.
struct Change {
  // Shown in failure messages.
  const char* name;
  // Runs the operation and returns only its success or error.
  std::function<std::expected<void, Error>(Geometry&)> run;
};

// Drops a result's value and keeps its error, so operations with different return types fit one
// signature.
template <class T>
std::expected<void, Error> drop(std::expected<T, Error> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Each entry must succeed on the fixture and leave a different model. The list covers adding,
// extruding, intersecting, uniting, moving and copying solids and sheets, and cutting edges on box
// 3 either as solid or as void.
const Change kDiscarding[] = {
    {"add_faceted", [](Geometry& g) { return drop(g.add_faceted(box({9, 9, 9}, {10, 10, 10}), {}, {}, false)); }},
    {"add_solid", [](Geometry& g) { return drop(g.add_solid("box", D({{"size", P(1, 1, 1)}}), {}, true)); }},
    {"add_sheet", [](Geometry& g) { return drop(g.add_sheet(rect_sheet({0, 0, 9}, {1, 0, 0}, {0, 1, 0}), 5, {})); }},
    {"extrude", [](Geometry& g) { return drop(g.extrude(0, {0, 0, 1}, {})); }},
    {"intersect",
     [](Geometry& g) {
       const SolidRef tools[] = {{2, 1}};
       return drop(g.intersect({1, 0}, tools));
     }},
    {"union",
     [](Geometry& g) {
       const SolidRef two[] = {{1, 0}, {3, 2}};
       return drop(g.unite(two));
     }},
    {"transform_solid",
     [](Geometry& g) { return g.transform(Object::solid(1, 0), {Transform::Translate{{0, 0, 1}}}); }},
    {"transform_sheet",
     [](Geometry& g) { return g.transform(Object::sheet(1, 8), {Transform::Translate{{0, 0, 1}}}); }},
    {"copy_solid", [](Geometry& g) { return drop(g.copy(Object::solid(3, 2))); }},
    {"copy_sheet", [](Geometry& g) { return drop(g.copy(Object::sheet(1, 8))); }},
    {"cut_edges",
     [](Geometry& g) {
       const EdgePick edge[] = {EdgePick::between(1, 3)};
       return drop(g.cut_edges({3, 2}, edge, CutKind::Chamfer, 0.1, false));
     }},
    {"void_cut_edges",
     [](Geometry& g) {
       const EdgePick edge[] = {EdgePick::between(1, 3)};
       return drop(g.cut_edges({3, 2}, edge, CutKind::Fillet, 0.1, true));
     }},
};

// Each entry either changes only settings, names, labels or size points, or is refused. The
// refusals are: no solid 7, an oblique sweep of the disc, a zero rotation axis, no solid 3, no
// sheet 2, EdgePick::between(1, 1), and a target that is its own tool. The periodic pair picks box
// 3's faces at x = 5 and x = 6.
const Change kKeeping[] = {
    {"set_maxh_on", [](Geometry& g) { return g.set_maxh_on(faces_of_role(kMinusX), 0.1); }},
    {"set_tol_on", [](Geometry& g) { return g.set_tol_on(faces_of_role(kMinusX), 0.01); }},
    {"name", [](Geometry& g) { return g.name(faces_of_role(kMinusX), "inlet"); }},
    {"periodic",
     [](Geometry& g) { return drop(g.periodic(face_near({5, 0.5, 0.5}), face_near({6, 0.5, 0.5}), std::nullopt)); }},
    {"label_and_refine",
     [](Geometry& g) {
       // These two labels return nothing, so the case reports the refinement's result.
       g.label_solid(0, "W");
       g.label_tag(8, "wall");
       return g.refine_surface(0, 0.2);
     }},
    {"size_points",
     [](Geometry& g) {
       const Vec3 p[] = {{0, 0, 0}};
       const double h[] = {0.1};
       return g.add_size_points(p, h);
     }},
    {"settings", [](Geometry& g) { return g.set_tol(0.01); }},
    {"failed_transform",
     [](Geometry& g) { return g.transform(Object::solid(1, 7), {Transform::Translate{{1, 0, 0}}}); }},
    {"failed_extrude", [](Geometry& g) { return drop(g.extrude(0, {1, 0, 1}, {})); }},
    {"failed_rotate",
     [](Geometry& g) { return g.transform(Object::solid(1, 0), {Transform::Rotate{1.0, {0, 0, 0}, {0, 0, 0}}}); }},
    {"failed_copy_solid", [](Geometry& g) { return drop(g.copy(Object::solid(1, 3))); }},
    {"failed_copy_sheet", [](Geometry& g) { return drop(g.copy(Object::sheet(2, 8))); }},
    {"failed_cut_edges",
     [](Geometry& g) {
       const EdgePick edge[] = {EdgePick::between(1, 1)};
       return drop(g.cut_edges({3, 2}, edge, CutKind::Chamfer, 0.1, false));
     }},
    {"failed_intersect",
     [](Geometry& g) {
       const SolidRef own[] = {{1, 0}};
       return drop(g.intersect({1, 0}, own));
     }},
};

// Boxes 1 and 2 overlap and box 3 stands apart. Sheet 0 is a disc tagged 7 and sheet 1 a rectangle
// tagged 8.
Geometry three_boxes_two_sheets() {
  Geometry g;
  add_box(g, {0, 0, 0}, {2, 2, 2});
  add_box(g, {1, 0, 0}, {3, 2, 2});
  add_box(g, {5, 0, 0}, {6, 1, 1});
  ok(g.add_sheet(disc_sheet(0.5, {0, 5, 0}, {0, 0, 1}), 7, std::nullopt));
  ok(g.add_sheet(rect_sheet({0, 8, 0}, {1, 0, 0}, {0, 1, 0}), 8, std::nullopt));
  return g;
}

// model returns a shared pointer, so the comparisons compare identity. A second read must hand
// back the same cached model. After the change, a different one must be built.
TEST(ModelCache, EveryChangeOfSolidsOrSheetsDiscardsTheModel) {
  for (const Change& c : kDiscarding) {
    Geometry g = three_boxes_two_sheets();
    const auto before = ok(g.model());
    ASSERT_EQ(ok(g.model()), before) << c.name;
    ok(c.run(g));
    EXPECT_NE(ok(g.model()), before) << c.name;
  }
}

// The result is ignored because half of these cases fail by design. Only the model must survive.
TEST(ModelCache, SettingsNamesAndFailedChangesKeepTheModel) {
  for (const Change& c : kKeeping) {
    Geometry g = three_boxes_two_sheets();
    const auto before = ok(g.model());
    (void)c.run(g);
    EXPECT_EQ(ok(g.model()), before) << c.name;
  }
}

// Six threads make the first read of a const builder at once. All must get the same pointer, so
// only one assembly is kept. value_or(nullptr) turns a failed read into null, which the first
// assertion catches.
TEST(ModelCache, ConcurrentFirstReadersShareOneAssembly) {
  const Geometry g = three_boxes_two_sheets();
  std::vector<std::shared_ptr<const brep::Model>> seen(6);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&g, &seen, i] { seen[i] = g.model().value_or(nullptr); });
  }
  for (std::thread& t : readers) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(ok(g.model()), seen[0]);
}

// The copy shares the cached model. Adding a box to g replaces only g's model, and the copy still
// returns the old one.
TEST(ModelCache, ACopyOfTheBuilderSharesTheModelUntilOneOfThemChanges) {
  Geometry g = three_boxes_two_sheets();
  const Geometry copy = g;
  const auto shared = ok(g.model());
  EXPECT_EQ(ok(copy.model()), shared);
  add_box(g, {9, 9, 9}, {10, 10, 10});
  EXPECT_NE(ok(g.model()), shared);
  EXPECT_EQ(ok(copy.model()), shared);
}

TEST(ModelCache, AFailedAssemblyIsReportedByEveryReaderUntilTheSceneChanges) {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  ok(g.add_sheet(rect_sheet({1, 0, 2}, {1, 0, 0}, {0, 1, 0}), 42, std::nullopt));
  // Finite factors that take the sheet's coordinates beyond the doubles.
  ok(g.transform(Object::sheet(0, 42), {Transform::Stretch{{1e308, 1, 1}, {0, 0, 0}}}));
  // Scaling x by 1e308 takes the sheet's x = 2 corners past the largest double, so the coordinate
  // becomes infinite.
  const std::string text = "sheet 42 does not assemble: a coordinate is not finite";
  auto failed = g.model();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(failed.error().message(), text);
  // Every call that needs the model fails with the same cached message, including naming and
  // periodic pairing.
  EXPECT_EQ(error_of(g.topology()), text);
  EXPECT_EQ(error_of(g.resolve(faces_of_role(0))), text);
  EXPECT_EQ(error_of(g.name(faces_of_role(0), "x")), text);
  EXPECT_EQ(error_of(g.periodic(faces_of_role(0), faces_of_role(1), std::nullopt)), text);
  EXPECT_EQ(error_of(g.model()), text);
  // A new solid discards the failure: the next reader assembles again and meets the
  // broken solid first.
  ok(g.add_faceted(broken_box(), {}, std::nullopt, false));
  // The message now names solid 1 rather than sheet 42.
  EXPECT_EQ(error_of(g.topology()), "solid 1 does not assemble: a coordinate is not finite");
}

// Each box is placed first in turn. When A = [0,2]^3 is first, region 1 keeps [0,1]x[0,2]x[0,2].
// When B = [1,3]x[0,2]x[0,2] is first, region 1 keeps [2,3]x[0,2]x[0,2]. Region 2 is whole in both
// cases.
TEST(ModelCache, TheLaterOfTwoOverlappingSolidsOwnsTheOverlapInEitherOrder) {
  const Vec3 a_lo{0, 0, 0}, a_hi{2, 2, 2}, b_lo{1, 0, 0}, b_hi{3, 2, 2};
  for (const bool a_first : {true, false}) {
    Geometry g;
    add_box(g, a_first ? a_lo : b_lo, a_first ? a_hi : b_hi);
    add_box(g, a_first ? b_lo : a_lo, a_first ? b_hi : a_hi);
    const brep::Topology topo = ok(g.topology());
    ASSERT_EQ(topo.regions, (std::vector<std::uint32_t>{1, 2})) << a_first;
    // Region 1 keeps only what region 2 does not cover.
    expect_near(topo.region_boxes[0].first, a_first ? Vec3{0, 0, 0} : Vec3{2, 0, 0});
    expect_near(topo.region_boxes[0].second, a_first ? Vec3{1, 2, 2} : Vec3{3, 2, 2});
    expect_near(topo.region_boxes[1].first, a_first ? b_lo : a_lo);
    expect_near(topo.region_boxes[1].second, a_first ? b_hi : a_hi);
  }
}

// The parts of the builder a refused operation must leave alone.
struct Snapshot {
  // Counts only. Comparing the contents of these lists is left to other tests.
  std::size_t solids, sheets, size_points, settings, region_maxh;
  std::optional<double> maxh;
  double grading, tol_edge, tol_surf, maxh_vol;
  std::map<std::uint32_t, double> solid_surface_sizes, sheet_sizes;
  // The defaulted comparison checks every field, so any change made by a refused call shows up.
  bool operator==(const Snapshot&) const = default;
};

// Copies the listed counts, sizes and settings out of the builder's state.
Snapshot snapshot(const Geometry& g) {
  const GeometryState& s = g.state();
  return {s.scene.solids.size(), s.scene.sheets.size(), s.size_points.size(), s.settings.size(), s.region_maxh.size(),
          s.maxh,                s.grading,              s.tol_edge,          s.tol_surf,        s.maxh_vol,
          s.solid_surface_sizes, s.sheet_sizes};
}

struct RangeCase {
  const char* name;
  std::function<std::expected<void, Error>(Geometry&)> run;
  std::string message;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class SizeRange : public ::testing::TestWithParam<RangeCase> {};

// The refused call must give the expected message and leave every snapshot field equal.
TEST_P(SizeRange, RefusesTheValueBeforeAnyChange) {
  Geometry g = three_boxes_two_sheets();
  const Snapshot before = snapshot(g);
  EXPECT_EQ(error_of(GetParam().run(g)), GetParam().message);
  EXPECT_TRUE(snapshot(g) == before);
}

// Numbers print plainly, as in "got 0" or "got -0.1", and vectors as "[0.0, NaN, 0.0]".
// set_maxh_on with no filters still checks its value.
INSTANTIATE_TEST_SUITE_P(
    Builder, SizeRange,
    ::testing::Values(
        RangeCase{"set_maxh_zero", [](Geometry& g) { return g.set_maxh(0.0); },
                  "maxh must be a positive finite size, got 0"},
        RangeCase{"set_maxh_negative", [](Geometry& g) { return g.set_maxh(-1.0); },
                  "maxh must be a positive finite size, got -1"},
        RangeCase{"set_tol_zero", [](Geometry& g) { return g.set_tol(0.0); },
                  "tol must be a positive finite tolerance, got 0"},
        RangeCase{"refine_surface_nan", [](Geometry& g) { return g.refine_surface(0, kNaN); },
                  "h must be a positive finite size, got NaN"},
        RangeCase{"add_faceted_size_zero",
                  [](Geometry& g) { return drop(g.add_faceted(box({0, 0, 0}, {1, 1, 1}), {}, 0.0, false)); },
                  "maxh must be a positive finite size, got 0"},
        RangeCase{"add_solid_size_infinite",
                  [](Geometry& g) { return drop(g.add_solid("box", D({{"size", P(1, 1, 1)}}), kInf, false)); },
                  "maxh must be a positive finite size, got inf"},
        RangeCase{"add_sheet_size_negative",
                  [](Geometry& g) { return drop(g.add_sheet(rect_sheet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 1, -2.0)); },
                  "maxh must be a positive finite size, got -2"},
        RangeCase{"extrude_size_zero", [](Geometry& g) { return drop(g.extrude(0, {0, 0, 1}, 0.0)); },
                  "maxh must be a positive finite size, got 0"},
        RangeCase{"set_maxh_on_zero", [](Geometry& g) { return g.set_maxh_on(faces_of_role(0), 0.0); },
                  "h must be a positive finite size, got 0"},
        RangeCase{"set_maxh_on_without_filters_infinite",
                  [](Geometry& g) { return g.set_maxh_on(Scope{Scope::Level::Region, {}, {}, {}}, kInf); },
                  "h must be a positive finite size, got inf"},
        RangeCase{"set_tol_on_negative", [](Geometry& g) { return g.set_tol_on(faces_of_role(0), -0.1); },
                  "tol must be a positive finite tolerance, got -0.1"},
        RangeCase{"periodic_shift_nan",
                  [](Geometry& g) { return drop(g.periodic(faces_of_role(0), faces_of_role(1), Vec3{0, kNaN, 0})); },
                  "shift must be finite, got [0.0, NaN, 0.0]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero global size and an infinite grading are refused. A default builder has no global size,
// grading 0.5, edge tolerance 0.05 and an infinite surface size.
TEST(Make, RefusesABadGlobalSizeOrGrading) {
  EXPECT_EQ(error_of(Geometry::make(0.0, std::nullopt)), "maxh must be a positive finite size, got 0");
  EXPECT_EQ(error_of(Geometry::make(std::nullopt, kInf)), "grading must be finite, got inf");
  // A NaN grading is taken: the sizing reads it as 0.5.
  EXPECT_TRUE(std::isnan(ok(Geometry::make(std::nullopt, kNaN)).state().grading));
  const Geometry g = ok(Geometry::make(2.0, 0.3));
  EXPECT_EQ(g.state().maxh, 2.0);
  EXPECT_EQ(g.state().grading, 0.3);
  const Geometry d;
  EXPECT_EQ(d.state().maxh, std::nullopt);
  EXPECT_EQ(d.state().grading, 0.5);
  EXPECT_EQ(d.state().tol_edge, 0.05);
  EXPECT_EQ(d.state().maxh_surf, kInf);
}

}  // namespace
}  // namespace tolvex::front
