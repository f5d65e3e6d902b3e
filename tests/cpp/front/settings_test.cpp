/*
 * Tests how a Geometry records mesh settings and turns them into tet::MeshParams. The setters
 * (set_maxh_on, set_tol_on, name, periodic) either record a setting or refuse with an Invalid
 * error and an exact text, leaving the state untouched. params() combines builder-wide values,
 * per-run Overrides and recorded settings into id-ordered lists, and resolve() answers a Scope
 * against the current model. Most tests start from two unit boxes and find face ids by position
 * through face_id, so the expected lists do not depend on how the model numbers its faces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "front/builder.hpp"
#include "front/geometry.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {
namespace {

using namespace testing;
using geom::Vec3;

// Non-finite inputs for the filter fields, which every setter must refuse before any comparison
// uses them.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A scope with all three filters empty. Per the Params tests, such a scope sets a builder-wide
// value instead of recording a setting.
Scope without_filters(Scope::Level level) { return Scope{level, std::nullopt, std::nullopt, std::nullopt}; }

// Filters by region number only; two_boxes puts its solids in regions 1 and 2.
Scope region_scope(std::uint32_t region) { return Scope{Scope::Level::Region, region, std::nullopt, std::nullopt}; }

// Two unit boxes three apart along x: solid 0 in region 1, solid 1 in region 2.
Geometry two_boxes(std::optional<double> first_size = std::nullopt, std::optional<double> second_size = std::nullopt) {
  Geometry g;
  // The optional size is passed to add_box; the region-size test relies on second_size appearing
  // as region 2's first size in maxh_regions.
  add_box(g, {0, 0, 0}, {1, 1, 1}, first_size);
  add_box(g, {3, 0, 0}, {4, 1, 1}, second_size);
  return g;
}

// Resolves a face_near scope and insists on exactly one id, throwing otherwise. A test then fails
// outright instead of comparing against the wrong face.
std::uint32_t face_id(const Geometry& g, const Vec3& near) {
  const auto ids = ok(g.resolve(face_near(near)));
  if (ids.size() != 1) throw std::runtime_error("no single face there");
  return ids[0];
}

// One refused setter call. name labels the test through PrintTo and the instantiation's name
// generator, run makes the call on a fresh two_boxes model, and message is the exact error text
// expected.
struct SetterCase {
  const char* name;
  std::function<std::expected<void, Error>(Geometry&)> run;
  std::string message;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

// Keeps only the error of a std::expected<T>, so periodic, which returns its shift, fits the
// expected<void> signature of SetterCase::run.
template <class T>
std::expected<void, Error> drop(std::expected<T, Error> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

class SetterErrors : public ::testing::TestWithParam<SetterCase> {};

// Besides the kind and text, a refusal must leave settings, names and pairings empty and tol_surf
// at 0.05, the value a fresh model has here.
TEST_P(SetterErrors, RefuseWithTheirTextAndRecordNothing) {
  Geometry g = two_boxes();
  auto r = GetParam().run(g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Invalid);
  EXPECT_EQ(r.error().message(), GetParam().message);
  EXPECT_TRUE(g.state().settings.empty());
  EXPECT_TRUE(g.state().names.empty());
  EXPECT_TRUE(g.state().pairings.empty());
  EXPECT_EQ(g.state().tol_surf, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SetterErrors,
    ::testing::Values(
        SetterCase{"tolerance_on_a_region", [](Geometry& g) { return g.set_tol_on(region_scope(1), 0.01); },
                   "regions have no tolerance (volume follows the surface)"},
        SetterCase{"tolerance_on_all_regions",
                   [](Geometry& g) { return g.set_tol_on(without_filters(Scope::Level::Region), 0.01); },
                   "regions have no tolerance (volume follows the surface)"},
        SetterCase{"name_of_a_region", [](Geometry& g) { return g.name(region_scope(1), "x"); },
                   "name regions with label_solid(solid, name)"},
        SetterCase{"name_of_nothing", [](Geometry& g) { return g.name(faces_of_role(kMinusX, 9), "in\"let"); },
                   "the selection for \"in\\\"let\" matches no surf"},
        SetterCase{"name_of_no_edge",
                   [](Geometry& g) {
                     brep::EdgeFilter e;
                     // Edge id 999 matches no edge of the two boxes, which resolve to 24 edges in
                     // total.
                     e.id = 999;
                     return g.name(Scope{Scope::Level::Edge, {}, {}, e}, "rim");
                   },
                   "the selection for \"rim\" matches no edge"},
        SetterCase{"periodic_of_a_region",
                   [](Geometry& g) { return drop(g.periodic(faces_of_role(0), region_scope(1), std::nullopt)); },
                   "periodic takes two face selections (surf scopes)"},
        SetterCase{"periodic_of_no_face",
                   [](Geometry& g) { return drop(g.periodic(faces_of_role(0), faces_of_role(0, 7), std::nullopt)); },
                   "a periodic selection matches no face"},
        SetterCase{"periodic_slave_without_master",
                   [](Geometry& g) {
                     // The shift of 3 maps the master face at x = 0 onto x = 3. The slave
                     // selection also holds the face at x = 0, which no master face maps onto.
                     return drop(g.periodic(faces_of_role(kMinusX, 0), faces_of_role(kMinusX), Vec3{3, 0, 0}));
                   },
                   "the slave selection has faces that are no image of a master face"},
        // A filter number that no comparison can use would select every face or edge.
        SetterCase{"size_on_a_nan_normal",
                   [](Geometry& g) {
                     brep::FaceFilter f;
                     // A single NaN component is enough to refuse the normal; the message prints
                     // every component.
                     f.normal = Vec3{kNan, 0, 1};
                     return g.set_maxh_on(surf(f), 0.1);
                   },
                   "surf filter \"normal\" must be finite, got [NaN, 0.0, 1.0]"},
        SetterCase{"tolerance_on_an_infinite_normal_tol",
                   [](Geometry& g) {
                     brep::FaceFilter f;
                     f.normal = Vec3{0, 0, 1};
                     // The normal itself is valid, so only the tolerance is refused, and the text
                     // shows the sign of the infinity.
                     f.normal_tol = -kInf;
                     return g.set_tol_on(surf(f), 0.01);
                   },
                   "surf filter \"normal_tol\" must be finite, got -inf"},
        SetterCase{"periodic_near_infinity",
                   [](Geometry& g) {
                     // The infinite point sits in the slave scope, and the error names the near
                     // filter rather than the periodic pairing.
                     return drop(g.periodic(faces_of_role(kMinusX), face_near({kInf, 0, 0}), std::nullopt));
                   },
                   "surf filter \"near\" must be finite, got [inf, 0.0, 0.0]"},
        SetterCase{"name_of_the_edge_near_nan",
                   [](Geometry& g) {
                     brep::EdgeFilter e;
                     e.near = Vec3{kNan, 0, 0};
                     return g.name(Scope{Scope::Level::Edge, {}, {}, e}, "rim");
                   },
                   "edge filter \"near\" must be finite, got [NaN, 0.0, 0.0]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetterErrors, PeriodicNamesTheMasterFaceWithoutImage) {
  Geometry g = two_boxes();
  // Both -x faces shifted by 3: the second lands where no slave face is.
  EXPECT_EQ(error_of(g.periodic(faces_of_role(kMinusX), faces_of_role(kMinusX, 1), Vec3{3, 0, 0})),
            format("face {} has no image among the slave faces", face_id(g, {3, 0.5, 0.5})));
  // A refused pairing records nothing, even though the first master face did have an image.
  EXPECT_TRUE(g.state().pairings.empty());
}

TEST(SetterErrors, NameOfARegionDoesNotAssembleTheModel) {
  Geometry g;
  // The broken box is accepted when added; assembly happens only when a call needs the model.
  ok(g.add_faceted(broken_box(), {}, std::nullopt, false));
  // A region scope is refused from the scope alone, so the broken solid never gets assembled.
  EXPECT_EQ(error_of(g.name(region_scope(1), "x")), "name regions with label_solid(solid, name)");
  // A face scope needs the model, so the assembly error of solid 0 comes back instead of a naming
  // error.
  EXPECT_EQ(error_of(g.name(faces_of_role(0), "x")), "solid 0 does not assemble: a coordinate is not finite");
}

TEST(Periodic, FindsTheTranslationBetweenTheSelectionsAndPairsFaceByFace) {
  Geometry g = two_boxes();
  // With no shift given, periodic derives the translation between the two selections: from the
  // face at x = 0 to the face at x = 3 gives (3, 0, 0).
  const Vec3 shift = ok(g.periodic(faces_of_role(kMinusX, 0), faces_of_role(kMinusX, 1), std::nullopt));
  EXPECT_EQ(shift, (Vec3{3, 0, 0}));
  const std::uint32_t m = face_id(g, {0, 0.5, 0.5}), s = face_id(g, {3, 0.5, 0.5});
  // Each pair lists the shift, the master face id and the slave face id.
  EXPECT_EQ(ok(g.periodic_pairs()), (std::vector<tet::PeriodicPair>{{{3, 0, 0}, m, s}}));
  ASSERT_EQ(g.state().pairings.size(), 1u);
  EXPECT_EQ(g.state().pairings[0].shift, shift);
}

TEST(Periodic, ALaterSceneChangeIsCheckedAgainstTheRecordedShift) {
  Geometry g = two_boxes();
  ok(g.periodic(faces_of_role(kMinusX, 0), faces_of_role(kMinusX, 1), std::nullopt));
  // Moving solid 1 by +1 puts its -x face at x = 4. The recorded shift of 3 still maps the master
  // face at x = 0 onto x = 3, where nothing is now, so the check happens when periodic_pairs is
  // called, not when periodic was.
  ok(g.transform(Object::solid(2, 1), {Transform::Translate{{1, 0, 0}}}));
  EXPECT_EQ(error_of(g.periodic_pairs()),
            format("face {} has no image among the slave faces", face_id(g, {0, 0.5, 0.5})));
}

TEST(Periodic, MatchesCentroidsWithinAMillionthOfTheModelScaleAndAtLeastOfOne) {
  // Every centroid of this model lies within a unit box, so the scale is 1.
  Geometry g;
  add_box(g, {0, 0, 0}, {0.1, 0.1, 0.1});
  const Scope left = face_near({0, 0.05, 0.05}), right = face_near({0.1, 0.05, 0.05});
  // The tolerance is a millionth of the scale with the scale at least 1, here 1e-6. An offset of
  // 5e-7 is inside it; 2e-6 is outside.
  EXPECT_TRUE(g.pair_faces(left, right, Vec3{0.1 + 5e-7, 0, 0}));
  EXPECT_FALSE(g.pair_faces(left, right, Vec3{0.1 + 2e-6, 0, 0}));
  // A model ten thousand units long allows a hundredth.
  Geometry big;
  add_box(big, {0, 0, 0}, {1e4, 1, 1});
  const Scope far_left = face_near({0, 0.5, 0.5}), far_right = face_near({1e4, 0.5, 0.5});
  // With a scale of 1e4 the tolerance is 1e-2: an offset of 5e-3 pairs and 2e-2 does not.
  EXPECT_TRUE(big.pair_faces(far_left, far_right, Vec3{1e4 + 5e-3, 0, 0}));
  EXPECT_FALSE(big.pair_faces(far_left, far_right, Vec3{1e4 + 2e-2, 0, 0}));
}

TEST(Params, ScopesWithoutFiltersSetBuilderWideValuesAndAreNotRecorded) {
  Geometry g = two_boxes();
  // At the region level the value lands in maxh_vol, at the surf level in maxh_surf, and at the
  // edge level in maxh_edge.
  ok(g.set_maxh_on(without_filters(Scope::Level::Region), 0.7));
  ok(g.set_maxh_on(without_filters(Scope::Level::Surf), 0.6));
  ok(g.set_maxh_on(without_filters(Scope::Level::Edge), 0.5));
  // set_tol fills tol_edge (0.01 below); tol_surf comes only from the surf-level call that
  // follows.
  ok(g.set_tol(0.01));
  ok(g.set_tol_on(without_filters(Scope::Level::Surf), 0.02));
  EXPECT_TRUE(g.state().settings.empty());
  const tet::MeshParams p = ok(g.params({}));
  EXPECT_EQ(p.maxh_vol, 0.7);
  EXPECT_EQ(p.maxh_surf, 0.6);
  EXPECT_EQ(p.maxh_edge, 0.5);
  EXPECT_EQ(p.tol_edge, 0.01);
  EXPECT_EQ(p.tol_surf, 0.02);
  // The overall maxh and the grading keep the defaults of a plain Geometry: infinity and 0.5.
  EXPECT_EQ(p.maxh, kInf);
  EXPECT_EQ(p.grading, 0.5);
}

TEST(Params, TheRunsOverridesReplaceBuilderWideValuesForThatRunOnly) {
  // make's two arguments become the builder-wide maxh (2.0) and grading (0.4), as the checks below
  // show.
  Geometry g = ok(Geometry::make(2.0, 0.4));
  add_box(g, {0, 0, 0}, {1, 1, 1});
  Overrides o;
  o.maxh = 0.3;
  o.tol_surf = 0.001;
  o.maxh_vol = 0.2;
  const tet::MeshParams p = ok(g.params(o));
  EXPECT_EQ(p.maxh, 0.3);
  EXPECT_EQ(p.tol_surf, 0.001);
  EXPECT_EQ(p.maxh_vol, 0.2);
  EXPECT_EQ(p.grading, 0.4);
  // Fields the overrides leave unset keep the builder's value; tol_edge is still the default 0.05.
  EXPECT_EQ(p.tol_edge, 0.05);
  // Overrides apply to the one params call only; a later call without them sees maxh 2.0 again.
  EXPECT_EQ(ok(g.params({})).maxh, 2.0);
  // The run fields keep their neutral values.
  EXPECT_TRUE(p.periodic.empty());
  EXPECT_EQ(p.max_points, tet::kNoPointLimit);
  EXPECT_EQ(p.min_h_surf, 0.0);
  EXPECT_EQ(p.min_angle, 0.0);
  EXPECT_EQ(p.target_triangles, 0u);
  EXPECT_EQ(p.cells_across, 0.0);
  // An invalid override is refused when params is called, with the same text a setter would give.
  o.maxh = 0.0;
  EXPECT_EQ(error_of(g.params(o)), "maxh must be a positive finite size, got 0");
}

TEST(Params, TheLaterOfTwoOverlappingSettingsDecidesWhateverTheValues) {
  // Runs both orders, so the result cannot depend on which value is finer. The later setting
  // decides face b, while face a is covered only by the 0.3 setting.
  for (const bool fine_first : {true, false}) {
    Geometry g = two_boxes();
    const Scope both = faces_of_role(kMinusX), one = face_near({3, 0.5, 0.5});
    if (fine_first) {
      ok(g.set_maxh_on(one, 0.1));
      ok(g.set_maxh_on(both, 0.3));
    } else {
      ok(g.set_maxh_on(both, 0.3));
      ok(g.set_maxh_on(one, 0.1));
    }
    const std::uint32_t a = face_id(g, {0, 0.5, 0.5}), b = face_id(g, {3, 0.5, 0.5});
    tet::IdList want{{a, 0.3}, {b, fine_first ? 0.3 : 0.1}};
    // maxh_faces comes back in ascending face id, so the expected list is sorted the same way.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ok(g.params({})).maxh_faces, want) << fine_first;
  }
}

TEST(Params, SettingsGoToTheListOfTheirKnobAndLevelInIdOrder) {
  Geometry g = two_boxes();
  brep::EdgeFilter e;
  e.between = std::array<std::uint32_t, 2>{2, 0};
  const Scope edges{Scope::Level::Edge, std::nullopt, std::nullopt, e};
  ok(g.set_tol_on(faces_of_role(kMinusX, 1), 0.01));
  ok(g.set_maxh_on(edges, 0.2));
  ok(g.set_tol_on(edges, 0.003));
  const tet::MeshParams p = ok(g.params({}));
  const auto edge_ids = ok(g.resolve(edges));
  // This between filter resolves to 12 edges here, and resolve returns them sorted.
  ASSERT_EQ(edge_ids.size(), 12u);
  EXPECT_TRUE(std::is_sorted(edge_ids.begin(), edge_ids.end()));
  ASSERT_EQ(p.maxh_edges.size(), 12u);
  ASSERT_EQ(p.tol_edges.size(), 12u);
  for (std::size_t i = 0; i < edge_ids.size(); ++i) {
    // Each knob gets its own list: one edge setting expands to one entry per resolved id, in the
    // same id order in both lists.
    EXPECT_EQ(p.maxh_edges[i], (std::pair{edge_ids[i], 0.2}));
    EXPECT_EQ(p.tol_edges[i], (std::pair{edge_ids[i], 0.003}));
  }
  EXPECT_EQ(p.tol_faces, (tet::IdList{{face_id(g, {3, 0.5, 0.5}), 0.01}}));
  // An edge-level maxh setting does not spill into the face list.
  EXPECT_TRUE(p.maxh_faces.empty());
}

TEST(Params, ARegionSettingReplacesTheFirstSizeOfItsRegion) {
  // The second box was added with a size; a region scope then gives region 2 another.
  Geometry g = two_boxes(std::nullopt, 0.5);
  ok(g.set_maxh_on(region_scope(2), 0.25));
  ok(g.set_maxh_on(region_scope(1), 0.75));
  // Region 2 already had 0.5 from add_box, so 0.25 replaces that entry where it stands, first.
  // Region 1 had no size, so 0.75 is appended after it.
  EXPECT_EQ(ok(g.params({})).maxh_regions, (tet::IdList{{2, 0.25}, {1, 0.75}}));

  // After a union both sizes stay listed under the surviving region; a setting replaces
  // only the first.
  Geometry u = two_boxes(0.4, 0.6);
  const SolidRef both[] = {{1, 0}, {2, 1}};
  // After the union, both solids' sizes, 0.4 and 0.6, stay listed under the surviving region 1.
  ok(u.unite(both));
  EXPECT_EQ(ok(u.params({})).maxh_regions, (tet::IdList{{1, 0.4}, {1, 0.6}}));
  ok(u.set_maxh_on(region_scope(1), 0.1));
  EXPECT_EQ(ok(u.params({})).maxh_regions, (tet::IdList{{1, 0.1}, {1, 0.6}}));
}

TEST(Params, CopyTheSheetSolidAndPointSizes) {
  Geometry g = two_boxes();
  ok(g.add_sheet(Sheet{Sheet::Rect{{0, 0, 5}, {1, 0, 0}, {0, 1, 0}}}, 9, 0.3));
  ok(g.add_sheet(Sheet{Sheet::Rect{{0, 0, 6}, {1, 0, 0}, {0, 1, 0}}}, 2, 0.4));
  ok(g.refine_surface(1, 0.5));
  ok(g.refine_surface(0, 0.8));
  // Solid 0 gets two sizes, 0.8 and then 0.9; the params keep 0.8.
  ok(g.refine_surface(0, 0.9));
  const Vec3 p[] = {{1, 2, 3}};
  const double h[] = {0.05};
  ok(g.add_size_points(p, h));
  const tet::MeshParams params = ok(g.params({}));
  // Sheets added as 9 and then 2 come out sorted by id.
  EXPECT_EQ(params.maxh_sheets, (tet::IdList{{2, 0.4}, {9, 0.3}}));
  EXPECT_EQ(params.maxh_solids, (tet::IdList{{0, 0.8}, {1, 0.5}}));
  EXPECT_EQ(params.size_points, (std::vector<tet::SizePoint>{{{1, 2, 3}, 0.05}}));
}

TEST(Params, WithoutSettingsNoModelIsNeeded) {
  Geometry g;
  ok(g.add_faceted(broken_box(), {}, std::nullopt, false));
  // With no recorded setting, params never assembles the broken solid and succeeds.
  EXPECT_TRUE(g.params({}));
  ok(g.set_maxh_on(faces_of_role(0), 0.1));
  // A single face setting makes params resolve it against the model, so the assembly error
  // appears.
  EXPECT_EQ(error_of(g.params({})), "solid 0 does not assemble: a coordinate is not finite");
}

TEST(Resolve, AnswersAtTheScopesLevelAgainstTheCurrentModel) {
  Geometry g = two_boxes();
  EXPECT_EQ(ok(g.resolve(without_filters(Scope::Level::Region))), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(ok(g.resolve(region_scope(2))), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(ok(g.resolve(without_filters(Scope::Level::Surf))).size(), 12u);
  EXPECT_EQ(ok(g.resolve(without_filters(Scope::Level::Edge))).size(), 24u);
  // The two boxes give 2 regions, 12 faces and 24 edges; topology() agrees with resolve on the
  // face count.
  EXPECT_EQ(ok(g.topology()).faces.size(), 12u);
}

}  // namespace
}  // namespace tolvex::front
