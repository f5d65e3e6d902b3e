// Repair of bad tetrahedra: the three flips on the smallest configurations that call for
// them, peels, stuck marks, vertex moves, and whole meshes with planted slivers whose
// smallest angle rises while regions, faces and orientations stay intact.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>

#include "tet/finish/finish.hpp"
#include "tet/finish/finish_fixtures.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/tiny_fixtures.hpp"

namespace tolvex::tet::finish {
namespace {

using testing::add_positive;
using testing::FlatShape;

// Adds every triangle of the complex's tetrahedra that lies in only one of them as a face
// with the given label, wound out of its tetrahedron.
void add_hull_faces(Complex& c, std::uint32_t label = kNoId) {
  std::map<std::array<std::uint32_t, 3>, std::pair<int, std::array<std::uint32_t, 3>>> uses;
  for (const auto& k : c.tets) {
    for (int j = 0; j < 4; ++j) {
      // Face j wound so that its normal (b - a) x (c - a) points away from corner j.
      std::array<std::uint32_t, 3> f{k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4]};
      if (j % 2 == 0) std::swap(f[1], f[2]);
      auto key = f;
      std::sort(key.begin(), key.end());
      auto& u = uses[key];
      ++u.first;
      u.second = f;
    }
  }
  for (const auto& [key, u] : uses) {
    if (u.first == 1) c.faces.push_back({{0, 1}, u.second, label});
  }
}

// The base triangle of radius 1 on z = 0 (points 0, 1, 2) and apexes p = (px, 0, h) and
// q = (0, 0, -h) (points 3 and 4): two tetrahedra on the base, or three around pq.
Complex double_pyramid(double h, std::size_t tets, double px = 0.0) {
  Complex c;
  for (int i = 0; i < 3; ++i) {
    const double a = 2 * std::numbers::pi * i / 3;
    c.points.push_back({std::cos(a), std::sin(a), 0});
  }
  c.points.push_back({px, 0, h});
  c.points.push_back({0, 0, -h});
  if (tets == 2) {
    add_positive(c, {0, 1, 2, 3});
    add_positive(c, {0, 1, 2, 4});
  } else {
    for (std::uint32_t i = 0; i < 3; ++i) add_positive(c, {i, (i + 1) % 3, 3, 4});
  }
  c.point_class.assign(c.points.size(), PointClass::interior());
  add_hull_faces(c);
  return c;
}

// A rhombus with diagonals 4 and 2w on z = 0 (points 0..3) and a = (0, 0, h),
// b = (0, 0, -h) (4 and 5): four tetrahedra around the edge ab, which the short
// diagonal replaces well and the long one badly.
Complex octahedron(double w, double h) {
  Complex c;
  c.points = {{2, 0, 0}, {0, w, 0}, {-2, 0, 0}, {0, -w, 0}, {0, 0, h}, {0, 0, -h}};
  for (std::uint32_t i = 0; i < 4; ++i) add_positive(c, {4, 5, i, (i + 1) % 4});
  c.point_class.assign(c.points.size(), PointClass::interior());
  add_hull_faces(c);
  return c;
}

struct FlipCase {
  const char* name;
  Complex (*build)();
  FlipKind kind;
  std::size_t live_after;
};

const FlipCase kFlips[] = {
    {"TwoThree", [] { return double_pyramid(0.2, 2); }, FlipKind::TwoThree, 3},
    {"ThreeTwo", [] { return double_pyramid(1.0, 3, 0.7); }, FlipKind::ThreeTwo, 2},
    {"FourFour", [] { return octahedron(0.3, 1.0); }, FlipKind::FourFour, 4},
};

class Flip : public ::testing::TestWithParam<FlipCase> {};

TEST_P(Flip, RemovesTheBadTetrahedraOfItsConfiguration) {
  Complex c = GetParam().build();
  ASSERT_EQ(validate(c), std::nullopt);
  const double before = testing::min_dihedral(c);
  ASSERT_LT(before, kBadDeg);
  const FlatShape shape;
  Improver imp(c, shape, {});
  imp.repair(true);
  ASSERT_EQ(imp.validate(), std::nullopt);
  std::array<std::uint64_t, 3> expected{};
  expected[static_cast<std::size_t>(GetParam().kind)] = 1;
  EXPECT_EQ(imp.flips(), expected);
  std::size_t live = 0;
  double after = 180;
  for (std::uint32_t t = 0; t < c.tets.size(); ++t) {
    if (!imp.tet_alive(t)) continue;
    ++live;
    after = std::fmin(after, imp.quality(t));
  }
  EXPECT_EQ(live, GetParam().live_after);
  EXPECT_GT(after, before + 0.001);
  imp.compact();
  EXPECT_EQ(validate(c), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Flip, ::testing::ValuesIn(kFlips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Flip, ATwoThreeReusesTheFreedSlotsLastKilledFirst) {
  Complex c = double_pyramid(0.2, 2);
  const FlatShape shape;
  Improver imp(c, shape, {});
  const auto plan = imp.plan_flip(0);
  ASSERT_TRUE(plan);
  const auto& r = std::get<Plan::Replace>(plan->v);
  ASSERT_EQ(r.old.size(), 2u);
  EXPECT_TRUE(imp.apply(0, *plan));
  // Slots 0 and 1 were freed in the order of `old`; the first new tetrahedron takes the
  // last freed, the second the other, the third a new slot at the end.
  EXPECT_EQ(c.tets[r.old[1]], r.made[0].corners);
  EXPECT_EQ(c.tets[r.old[0]], r.made[1].corners);
  EXPECT_EQ(c.tets[2], r.made[2].corners);
  EXPECT_TRUE(imp.dead_tets().empty());
  EXPECT_EQ(c.tet_regions, (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(imp.validate(), std::nullopt);
}

TEST(Flip, AThreeTwoLeavesTheFirstFreedSlotFree) {
  Complex c = double_pyramid(1.0, 3, 0.7);
  const FlatShape shape;
  Improver imp(c, shape, {});
  std::optional<Plan> plan;
  std::uint32_t t = 0;
  for (; t < 3 && !plan; ++t) plan = imp.plan_flip(t);
  ASSERT_TRUE(plan);
  const auto& r = std::get<Plan::Replace>(plan->v);
  EXPECT_EQ(r.kind, FlipKind::ThreeTwo);
  EXPECT_TRUE(imp.apply(t - 1, *plan));
  EXPECT_EQ(imp.dead_tets(), std::vector<std::uint32_t>{r.old[0]});
  EXPECT_EQ(imp.validate(), std::nullopt);
}

TEST(Flip, NeverJoinsTetrahedraOfDifferentRegionsNorRemovesAFace) {
  struct Case {
    const char* name;
    void (*spoil)(Complex&);
  };
  const Case cases[] = {
      // The shared face is an interface between regions 1 and 2.
      {"interface",
       [](Complex& c) {
         c.tet_regions[1] = 2;
         c.faces.push_back({{1, 2}, {0, 1, 2}, 7});
       }},
      // The same face lies on a sheet inside one region.
      {"embedded face", [](Complex& c) { c.faces.push_back({{1, 1}, {0, 1, 2}, 7}); }},
      // Different regions without a face between them: still never joined.
      {"regions without a face", [](Complex& c) { c.tet_regions[1] = 2; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Complex c = double_pyramid(0.2, 2);
    k.spoil(c);
    const FlatShape shape;
    Improver imp(c, shape, {});
    EXPECT_FALSE(imp.plan_flip(0));
    EXPECT_FALSE(imp.plan_flip(1));
  }
}

TEST(Flip, FeatureEdgesAreNeverRemoved) {
  Complex c = double_pyramid(1.0, 3, 0.7);
  c.edge_segments.push_back({3, 4, 0});
  const FlatShape shape;
  Improver imp(c, shape, {});
  for (std::uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(imp.plan_flip(t));
}

TEST(Crosses, AllowsZerosOnlyWhereTheCallerSays) {
  // Triangle (0, 1, 2) on z = 0; segments from above to below.
  Complex c;
  c.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1}, {1, 0, 1}, {1, 0, -1}, {3, 3, 1},
              {3, 3, -1}, {0.5, 0.5, 2}};
  c.point_class.assign(c.points.size(), PointClass::interior());
  const FlatShape shape;
  Improver imp(c, shape, {});
  const std::array<std::uint32_t, 3> tri{0, 1, 2};
  EXPECT_TRUE(imp.crosses(3, 4, tri, 0));   // through the interior
  EXPECT_FALSE(imp.crosses(5, 6, tri, 0));  // through the inside of side 01
  EXPECT_TRUE(imp.crosses(5, 6, tri, 1));
  EXPECT_FALSE(imp.crosses(7, 8, tri, 1));  // past the triangle
  EXPECT_FALSE(imp.crosses(3, 9, tri, 1));  // both ends above
}

TEST(Repair, ReturnsAtOnceWhenNothingWasTouched) {
  Complex c = double_pyramid(0.2, 2);
  const Complex before = c;
  const FlatShape shape;
  Improver imp(c, shape, {});
  imp.repair(false);
  EXPECT_EQ(imp.flips(), (std::array<std::uint64_t, 3>{}));
  EXPECT_TRUE(c == before);
}

// A flat sliver t = (a1, a2, e1, e2) under two boundary faces towards `above`, with two
// tetrahedra below through the bottom apex d; the edge a1 a2 is a feature edge, so no
// flip removes t. Points: a1 0, a2 1, e1 2, e2 3, d 4, and u 5 over the top when `above`
// is a region.
Complex ridge(std::uint32_t above) {
  Complex c;
  c.points = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0.1}, {1, 0, 0.1}, {0, 0, -1}, {0, 0, 1}};
  add_positive(c, {0, 1, 2, 3});
  add_positive(c, {0, 1, 2, 4});
  add_positive(c, {0, 1, 3, 4});
  if (above != 0) {
    add_positive(c, {1, 2, 3, 5}, above);
    add_positive(c, {0, 2, 3, 5}, above);
  }
  c.point_class.assign(c.points.size(), PointClass::interior());
  c.point_class[0] = c.point_class[1] = PointClass::edge(1);
  c.edge_segments.push_back({0, 1, 1});
  // The two top faces of t lie on face 0 (z = 0 for the shape), wound upwards.
  c.faces.push_back({{above, 1}, {1, 2, 3}, 0});
  c.faces.push_back({{above, 1}, {0, 3, 2}, 0});
  Complex hull = c;
  hull.faces.clear();
  add_hull_faces(hull);
  for (const Face& f : hull.faces) {
    auto k = f.vertices;
    std::sort(k.begin(), k.end());
    if (k != std::array<std::uint32_t, 3>{1, 2, 3} && k != std::array<std::uint32_t, 3>{0, 2, 3}) c.faces.push_back(f);
  }
  return c;
}

// Face 0 is the plane through four points of a real part's planar face (x - y = const
// for no representable const): points rounded onto it are off it by rounding only.
class TiltedShape final : public Shape {
 public:
  static constexpr Point kNormal{-0.94388333013622, 0.33027906195516, 0.0};
  static constexpr Point kOn{302.8158087634372, -518.7365750279043, 204.9549287630336};
  std::optional<Point> project(PointClass e, const Point& p) const override {
    if (e.kind != PointClass::Face || e.id != 0) return std::nullopt;
    const double n2 = dot(kNormal, kNormal);
    const double s = (dot(kNormal, p) - dot(kNormal, kOn)) / n2;
    return Point{p[0] - s * kNormal[0], p[1] - s * kNormal[1], p[2] - s * kNormal[2]};
  }
  std::optional<Point> project_near(PointClass e, const Point& p) const override { return project(e, p); }
  std::optional<Uv> param(PointClass, const Point&) const override { return std::nullopt; }
  std::optional<Found> project_from(PointClass e, const Point& p, Uv seed) const override {
    const auto q = project(e, p);
    if (!q) return std::nullopt;
    return Found{*q, seed};
  }
  bool smooth(PointClass e) const override { return e.kind == PointClass::Face && e.id == 0; }

 private:
  static double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
};

// Four points of that plane, a convex quad split both ways: the sliver t between the two
// splits (slot 0) is flat within rounding, with its two faces on the plane's side away from
// the apex d (point 4) as boundary faces of face 0, and the two tetrahedra from the other
// split to d below it. A merged complex held such slivers where a region's fill met a
// planar face.
Complex flat_ridge() {
  Complex c;
  // a1 0, a2 1 (one diagonal), e1 2, e2 3 (the other).
  c.points = {{302.8158087634372, -518.7365750279043, 204.9549287630336},
              {294.1933922444333, -543.3780257183755, 247.16488356044204},
              {310.8061385194174, -495.9015245233695, 248.84027463063117},
              {288.6781701939043, -559.1396247904659, 190.36070984076133}};
  const auto& p = c.points;
  const double s = orient3d(p[0].data(), p[1].data(), p[2].data(), p[3].data());
  // d lies on the side of the plane (a1, a2, e1) away from e2.
  Point m{};
  for (const Point& q : p) {
    for (int k = 0; k < 3; ++k) m[k] += 0.25 * q[k];
  }
  const Point& n = TiltedShape::kNormal;
  const Point u = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const Point w = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  const double along = (u[1] * w[2] - u[2] * w[1]) * n[0] + (u[2] * w[0] - u[0] * w[2]) * n[1];
  const double side = (s > 0) == (along > 0) ? 20.0 : -20.0;
  c.points.push_back({m[0] + side * n[0], m[1] + side * n[1], m[2] + side * n[2]});
  add_positive(c, {0, 1, 2, 3});
  add_positive(c, {0, 1, 2, 4});
  add_positive(c, {0, 1, 3, 4});
  c.point_class.assign(c.points.size(), PointClass::interior());
  for (std::uint32_t v = 0; v < 4; ++v) c.point_class[v] = PointClass::face(0);
  add_hull_faces(c);
  for (Face& f : c.faces) {
    if (std::ranges::find(f.vertices, 4u) == f.vertices.end()) f.label = 0;
  }
  return c;
}

TEST(Repair, TakesOffASliverFlatWithinRounding) {
  Complex c = flat_ridge();
  ASSERT_EQ(validate(c), std::nullopt);
  ASSERT_EQ(unsound_tets(c).count, 1u);
  // The boundary faces on the plane face away from the apex, before and after.
  auto away = [&](const Face& f) {
    const auto& p = c.points;
    return orient3d(p[f.vertices[0]].data(), p[f.vertices[1]].data(), p[f.vertices[2]].data(), p[4].data()) > 0;
  };
  const TiltedShape shape;
  Improver imp(c, shape, {});
  EXPECT_LT(imp.quality(0), 1e-3);
  imp.repair(true);
  EXPECT_FALSE(imp.tet_alive(0));
  EXPECT_EQ(imp.validate(), std::nullopt);
  imp.compact();
  EXPECT_EQ(validate(c), std::nullopt);
  EXPECT_EQ(unsound_tets(c).count, 0u);
  EXPECT_EQ(c.tets.size(), 2u);
  int on_plane = 0;
  for (const Face& f : c.faces) {
    if (f.label != 0) continue;
    ++on_plane;
    EXPECT_TRUE(away(f)) << f.vertices[0] << " " << f.vertices[1] << " " << f.vertices[2];
  }
  EXPECT_EQ(on_plane, 2);
}

TEST(Unsound, CountsFlatAndInvertedTetrahedraAndNamesTheFirst) {
  Complex c = flat_ridge();  // slot 0 flat within rounding, slots 1 and 2 sound
  c.points.push_back({0, 0, 0});
  c.points.push_back({1, 0, 0});
  c.points.push_back({0, 1, 0});
  c.points.push_back({0, 0, 1});
  c.point_class.resize(c.points.size(), PointClass::interior());
  std::array<std::uint32_t, 4> inverted{5, 6, 7, 8};
  if (orient3d(c.points[5].data(), c.points[6].data(), c.points[7].data(), c.points[8].data()) > 0)
    std::swap(inverted[2], inverted[3]);
  c.tets.push_back(inverted);
  c.tet_regions.push_back(1);
  EXPECT_EQ(unsound_tets(c).count, 2u);
  EXPECT_EQ(unsound_tets(c).first, 0u);
  std::swap(c.tets[0], c.tets[1]);
  EXPECT_EQ(unsound_tets(c).first, 1u);
  c.tets.erase(c.tets.begin() + 1);
  c.tet_regions.pop_back();
  EXPECT_EQ(unsound_tets(c).count, 1u);
  EXPECT_EQ(unsound_tets(c).first, 2u);
}

TEST(Peel, TakesASliverWithTwoFacesTowardsTheOutsideOffTheBoundary) {
  Complex c = ridge(0);
  ASSERT_EQ(validate(c), std::nullopt);
  const FlatShape shape;
  Improver imp(c, shape, {});
  ASSERT_TRUE(imp.may_peel(0));
  ASSERT_FALSE(imp.plan_flip(0));
  EXPECT_EQ(imp.plan_batch(std::vector<std::uint32_t>{0}), std::vector<Plan>{Plan{Plan::Peel{}}});
  const std::size_t faces = c.faces.size();
  EXPECT_TRUE(imp.apply(0, Plan{Plan::Peel{}}));
  EXPECT_FALSE(imp.tet_alive(0));
  EXPECT_FALSE(imp.face_alive(0));
  EXPECT_FALSE(imp.face_alive(1));
  ASSERT_EQ(c.faces.size(), faces + 2);
  for (std::size_t f = faces; f < faces + 2; ++f) {
    EXPECT_EQ(c.faces[f].label, 0u);
    EXPECT_EQ(c.faces[f].regions, (std::array<std::uint32_t, 2>{0, 1}));
  }
  EXPECT_EQ(imp.flips(), (std::array<std::uint64_t, 3>{}));
  EXPECT_EQ(imp.moves(), 0u);
  EXPECT_EQ(imp.validate(), std::nullopt);
  imp.compact();
  EXPECT_EQ(validate(c), std::nullopt);
  EXPECT_EQ(c.tets.size(), 2u);
}

TEST(Peel, TowardsAnotherRegionStandsWhenTheSliverFlipsAwayThere) {
  Complex c = ridge(2);
  ASSERT_EQ(validate(c), std::nullopt);
  const FlatShape shape;
  Improver imp(c, shape, {});
  EXPECT_TRUE(imp.apply(0, Plan{Plan::Peel{}}));
  EXPECT_EQ(imp.flips()[static_cast<std::size_t>(FlipKind::ThreeTwo)], 1u);
  EXPECT_EQ(imp.validate(), std::nullopt);
}

TEST(Peel, RefusesFacesOfDifferentModelFacesOrWithoutALabel) {
  for (std::uint32_t second_label : {5u, kNoId}) {
    Complex c = ridge(0);
    c.faces[1].label = second_label;
    const Complex before = c;
    const FlatShape shape;
    Improver imp(c, shape, {});
    // Every corner is fixed, so the fallback finds no move either.
    EXPECT_FALSE(imp.apply(0, Plan{Plan::Peel{}}));
    EXPECT_TRUE(c == before);
  }
}

TEST(Stuck, MarksTheFourCornersUntilTheyChange) {
  Complex c = testing::pyramid({0.9, 0.0, 0.0});
  classify_surface_points(c);
  const FlatShape shape;
  Improver imp(c, shape, {});
  ASSERT_EQ(imp.mobility(0), Mobility::OnFace);
  ASSERT_TRUE(imp.plan_move(0));
  const std::uint32_t t = imp.tets_of(0).front();
  EXPECT_FALSE(imp.apply(t, Plan{Plan::Stuck{}}));
  const auto& k = c.tets[t];
  const std::uint64_t mark = imp.stuck_seq(k[0]);
  EXPECT_GT(mark, 0u);
  for (std::uint32_t v : k) EXPECT_EQ(imp.stuck_seq(v), mark);
  EXPECT_FALSE(imp.plan_move(0));
  imp.touch(0);
  EXPECT_TRUE(imp.plan_move(0));
}

TEST(Move, RaisesTheWorstAngleOfTheStarAndIsAppliedAsPlanned) {
  Complex c = testing::pyramid({0.9, 0.0, 0.0});
  classify_surface_points(c);
  const FlatShape shape;
  Improver imp(c, shape, {});
  std::vector<std::uint32_t> star(imp.tets_of(0).begin(), imp.tets_of(0).end());
  double worst = 180;
  for (std::uint32_t t : star) worst = std::fmin(worst, imp.quality(t));
  auto plan = imp.plan_move(0);
  ASSERT_TRUE(plan);
  const auto& m = std::get<Plan::Move>(plan->v);
  EXPECT_EQ(m.vertex, 0u);
  EXPECT_EQ(m.target[2], 0.0);  // still on its face
  ASSERT_EQ(m.tets.size(), star.size());
  for (std::size_t i = 1; i < m.tets.size(); ++i) {
    EXPECT_FALSE(imp.quality(m.tets[i].first) < imp.quality(m.tets[i - 1].first));  // worst first
  }
  double planned = 180;
  for (const auto& [t, q] : m.tets) planned = std::fmin(planned, q);
  EXPECT_GT(planned, worst + 0.001);
  EXPECT_TRUE(imp.apply(star.front(), *plan));
  EXPECT_EQ(c.points[0], m.target);
  EXPECT_EQ(imp.moves(), 1u);
  EXPECT_EQ(imp.validate(), std::nullopt);
}

TEST(Move, HeldFoldsRefuseAPointWalkedPastItsNeighboursOnItsFace) {
  Complex c = testing::pyramid({0.3, 0.0, 0.0});
  classify_surface_points(c);
  const FlatShape shape;
  Improver imp(c, shape, {});
  // Past the rim of its fan on the plane, point 0 lays a triangle over its neighbours.
  const Point past{1.5, 0.2, 0.0};
  const Point within{0.1, 0.1, 0.0};
  EXPECT_FALSE(imp.folds(0, past));
  imp.hold_folds(true);
  EXPECT_TRUE(imp.folds(0, past));
  EXPECT_FALSE(imp.folds(0, within));
}

// Two model faces of one region meeting along the x axis at under six degrees, the
// outside in the wedge between them: face 0 on z = 0, face 1 rising by 0.1 over each
// unit away from the axis. No tetrahedron stands in the wedge to keep point P of face 0
// from being lifted through face 1.
Complex groove(double rise) {
  Complex c;
  c.points = {{0, 0, 0},     {1, 0, 0},     {2, 0, 0},                          // 0-2 on the axis
              {1, 0.6, 0},   {0.2, 1.2, 0}, {1, 1.4, 0}, {1.8, 1.2, 0},          // 3 P, 4-6 on face 0
              {0.5, 0.8, 0.8 * rise}, {1.5, 0.8, 0.8 * rise}};                  // 7-8 on face 1
  c.point_class = {PointClass::edge(0), PointClass::edge(0), PointClass::edge(0),
                   PointClass::face(0), PointClass::face(0), PointClass::face(0),
                   PointClass::face(0), PointClass::face(1), PointClass::face(1)};
  for (const std::array<std::uint32_t, 3> t : {std::array<std::uint32_t, 3>{0, 1, 3}, {1, 2, 3}, {0, 3, 4},
                                               {3, 5, 4}, {3, 6, 5}, {2, 6, 3}}) {
    c.faces.push_back({{1, 0}, t, 0});
  }
  for (const std::array<std::uint32_t, 3> t : {std::array<std::uint32_t, 3>{1, 0, 7}, {1, 7, 8}, {2, 1, 8}}) {
    c.faces.push_back({{0, 1}, t, 1});
  }
  c.edge_segments = {{0, 1, 0}, {1, 2, 0}};
  return c;
}

TEST(Move, WallsOfASharpGrooveAreHeldFromCrossing) {
  Complex c = groove(0.1);
  const FlatShape shape;
  const Improver imp(c, shape, {});
  ASSERT_TRUE(imp.near_groove(3));
  const Point through{1, 0.6, 0.1};  // above face 1, which rises to 0.06 there
  const Point within{1, 0.5, 0.03};
  EXPECT_TRUE(imp.crosses_groove(3, through));
  EXPECT_FALSE(imp.crosses_groove(3, within));
  EXPECT_FALSE(imp.star_quality(3, {}, through, 0.0));
  EXPECT_TRUE(imp.star_quality(3, {}, within, 0.0));
  // The points of face 1 beside the axis are held alike.
  EXPECT_TRUE(imp.near_groove(7));
  EXPECT_TRUE(imp.crosses_groove(7, {0.5, 0.8, -0.05}));
}

TEST(Move, FacesMeetingAtAWideAngleAreNoGroove) {
  Complex c = groove(1.0);
  const FlatShape shape;
  const Improver imp(c, shape, {});
  for (std::uint32_t v = 0; v < c.points.size(); ++v) EXPECT_FALSE(imp.near_groove(v)) << v;
  EXPECT_FALSE(imp.crosses_groove(3, {1, 0.6, 2.0}));
}

TEST(Move, FixedPointsAndInteriorPointsOnBoundariesDoNotMove) {
  Complex c = testing::pyramid({0.9, 0.0, 0.0});
  classify_surface_points(c);
  const FlatShape shape;
  Improver pinned(c, shape, std::vector<std::uint32_t>{0});
  EXPECT_FALSE(pinned.plan_move(0));
  EXPECT_FALSE(pinned.place(0, {0, 0, 0}));
  Improver free(c, shape, {});
  EXPECT_FALSE(free.plan_move(7));  // the apex lies on unlabelled faces
  EXPECT_EQ(free.place(0, {0.2, 0.3, 0.5}), (Point{0.2, 0.3, 0.0}));
}

// Per region its volume, per label its area.
std::pair<std::map<std::uint32_t, double>, std::map<std::uint32_t, double>> measures(const Complex& c) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::norm;
  using geom::vec::sub;
  std::map<std::uint32_t, double> volume;
  std::map<std::uint32_t, double> area;
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    const auto& k = c.tets[t];
    const auto& p = c.points;
    const double six = dot(sub(p[k[1]], p[k[0]]), cross(sub(p[k[2]], p[k[0]]), sub(p[k[3]], p[k[0]])));
    volume[c.tet_regions[t]] += std::fabs(six) / 6;
  }
  for (const Face& f : c.faces) {
    const auto& p = c.points;
    area[f.label] += norm(cross(sub(p[f.vertices[1]], p[f.vertices[0]]), sub(p[f.vertices[2]], p[f.vertices[0]]))) / 2;
  }
  return {volume, area};
}

TEST(Repair, RaisesTheSmallestAngleOfPlantedSliversAndKeepsRegionsAndFaces) {
  auto m = testing::lattice_boxes(6);
  ASSERT_GT(testing::plant_slivers(m.complex, 2), 20u);
  const double before = testing::min_dihedral(m.complex);
  ASSERT_LT(before, 5.0);
  const auto [volume, area] = measures(m.complex);
  const BrepShape shape(m.model->brep);
  const FinishCounts counts = finish(m.complex, shape, {});
  EXPECT_EQ(validate(m.complex), std::nullopt);
  EXPECT_GT(counts.bad_before, 20u);
  EXPECT_LT(counts.bad_after, counts.bad_before / 4);
  EXPECT_GT(counts.flips_two_three + counts.flips_three_two + counts.flips_four_four + counts.moves, 0u);
  EXPECT_GT(testing::min_dihedral(m.complex), before + 10.0);
  // Flips and moves on flat faces change neither a region's volume nor a face's area.
  const auto [volume_after, area_after] = measures(m.complex);
  ASSERT_EQ(volume_after.size(), volume.size());
  for (const auto& [r, v] : volume) EXPECT_NEAR(volume_after.at(r), v, 1e-9) << r;
  ASSERT_EQ(area_after.size(), area.size());
  for (const auto& [l, a] : area) EXPECT_NEAR(area_after.at(l), a, 1e-9) << l;
}

TEST(Repair, MendsTheSliversOfASnappedSphere) {
  auto m = testing::convex_solid(geom::icosphere({0, 0, 0}, 2, 1.0).value(), 0.3);
  const double before = testing::min_dihedral(m.complex);
  const BrepShape shape(m.model->brep);
  const FinishCounts counts = finish(m.complex, shape, {});
  EXPECT_EQ(validate(m.complex), std::nullopt);
  EXPECT_LT(counts.bad_after, counts.bad_before / 4);
  EXPECT_GT(testing::min_dihedral(m.complex), before + 10.0);
}

}  // namespace
}  // namespace tolvex::tet::finish
